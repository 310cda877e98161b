#pragma once
#include "Runtime/ScriptingBridge/ScriptingTypes.h"
// What the player's frame, start-up and shutdown ask of managed code (the frame's managed calls, the full
// collection, the scripting shutdown steps), and the look-ups behind the module script-class caches.

// When the runtime starts: the collection, the shutdown steps and the module look-ups.
void InstallManagedEngineServices();
// At scripting set-up, once the assemblies are open: the frame's calls into the managed engine interface,
// each entered only when its method exists there with the expected form.
void BindManagedEngineCalls();
// When the scripting manager goes: the managed calls are no longer made.
void UnbindManagedEngineCalls();
// When the runtime stops: every entry this file made is cleared.
void RemoveManagedEngineServices();

// The frame's calls into the managed engine interface: each does nothing while its method is not bound.
void ManagedInvokeOnBeforeRender();
void ManagedCallLowMemory();
void ManagedExecuteSynchronizationContextTasks();
void ManagedSendMouseEvents(int32_t mode);
// The shell's display slots changed (free slots are null): the managed display list is rebuilt from them,
// then scripts hear of it, even when the rebuild raised (its exception is reported).
bool ManagedDisplayListBound();
void ManagedDisplaysUpdated(const void* const* displays, int32_t count);
// From the runtime's start to its stop; nothing otherwise.
void ManagedFullCollect();
// After every engine object is gone (the scripting manager with them): no more managed calls from the
// frame, and one full collection so that the wrappers' finalizers run while the runtime still stands.
void ShutdownScriptingHelpers();
void ShutdownScriptingManager();

// The look-ups behind the module caches: a class by assembly, namespace and name, silently; a method,
// reporting when it is missing.
ScriptingClassPtr FindModuleClass(const char* assembly, const char* nameSpace, const char* name);
ScriptingMethodPtr FindModuleMethod(const char* assembly, const char* nameSpace, const char* className, const char* method);
// Hands the look-ups to the module caches, or takes them away.
void InstallModuleLookups();
void RemoveModuleLookups();

