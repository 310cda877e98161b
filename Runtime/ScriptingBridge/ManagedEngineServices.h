#pragma once
#include "Runtime/ScriptingBridge/ScriptingTypes.h"
// The managed side's entries of the engine services record (the frame's managed calls, the full
// collection, the scripting shutdown steps) and the look-ups behind the module script-class caches.

// When the runtime starts: the collection, the shutdown steps and the module look-ups.
void InstallManagedEngineServices();
// At scripting set-up, once the assemblies are open: the frame's calls into the managed engine interface,
// each entered only when its method exists there with the expected form.
void BindManagedEngineCalls();
// When the scripting manager goes: the managed calls are no longer made.
void UnbindManagedEngineCalls();
// When the runtime stops: every entry this file made is cleared.
void RemoveManagedEngineServices();

// The look-ups behind the module caches: a class by assembly, namespace and name, silently; a method,
// reporting when it is missing.
ScriptingClassPtr FindModuleClass(const char* assembly, const char* nameSpace, const char* name);
ScriptingMethodPtr FindModuleMethod(const char* assembly, const char* nameSpace, const char* className, const char* method);
// Hands the look-ups to the module caches, or takes them away.
void InstallModuleLookups();
void RemoveModuleLookups();

