#include "Runtime/Loading/GlobalCallbacks.h"

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"

namespace
{
RuntimeStatic<GlobalCallbacks> s_GlobalCallbacks(kMemManager, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
StaticModuleRegistration s_StaticModuleRegistration = nullptr;
} // namespace

GlobalCallbacks& GetGlobalCallbacks() { return *s_GlobalCallbacks; }

void SetStaticModuleRegistration(StaticModuleRegistration registration) { s_StaticModuleRegistration = registration; }

void InitializeModulesOnce(GlobalCallbacks& callbacks)
{
    if (callbacks.initialized)
        return;
    if (s_StaticModuleRegistration)
        s_StaticModuleRegistration();
    ExecuteRuntimeInitializations();
    callbacks.modulesInitialized.Invoke(&callbacks);
    callbacks.initialized = true;
}

void InvokeGlobalInitializeCallbacks()
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    InitializeModulesOnce(callbacks);
    callbacks.initialize.Invoke();
}

void InvokeGlobalCleanupCallbacks()
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    InitializeModulesOnce(callbacks);
    callbacks.cleanup.Invoke();
}
