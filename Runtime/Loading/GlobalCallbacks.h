#pragma once
// The registry through which every engine module hands over its start-up and shut-down work: the engine
// runs the initialise list when it starts without graphics and the clean-up list at shutdown, each after
// the once-only module initialisation.
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

struct GlobalCallbacks;
typedef FixedCallbackList<void()> GlobalCallbackList;

struct GlobalCallbacks
{
    GlobalCallbackList initialize;
    // One entry per module; kept for the modules' bookkeeping, never invoked.
    GlobalCallbackList perModuleHook;
    GlobalCallbackList cleanup;
    FixedCallbackList<void(GlobalCallbacks*)> modulesInitialized;
    bool initialized = false;
};

// Created on first use (label Manager, 16-byte alignment); freed by the runtime clean-up.
GlobalCallbacks& GetGlobalCallbacks();

// The generated registration of the statically linked modules, run once by InitializeModulesOnce.
typedef void (*StaticModuleRegistration)();
void SetStaticModuleRegistration(StaticModuleRegistration registration);

// Runs the static module registration and the pending runtime initialisations, then tells the
// modules-initialised list; only the first call does anything.
void InitializeModulesOnce(GlobalCallbacks& callbacks);
void InvokeGlobalInitializeCallbacks();
void InvokeGlobalCleanupCallbacks();
