#pragma once
#include <initializer_list>

class MonoManager;

// The managed runtime for the benchmarks that run managed code: started once for the whole executable (a
// scratch metadata file and an empty file of the engine's facade assembly), the calling thread attached.
bool EnsureBenchManagedRuntime();

// Makes the one script manager's assembly list exactly `names`, in this order; when that changes the list,
// the assemblies load and the corlib classes and the class maps are set up over them. Every benchmark
// calls it on entry, not once per executable: the manager is shared, and a list left by an earlier
// benchmark or appended to it leaves the facade "OrvixEngine.dll" off position 0, where alone the class
// lookups search through it, so a game object would have no managed class.
MonoManager& UseBenchAssemblies(std::initializer_list<const char*> names);

// The runtime with the UI assemblies, an 800×600 screen and the canvas manager the UI reads.
bool EnsureBenchUIRuntime();
