// Kept apart: the module caches' header names the handle types untyped, the bridge's headers typed.
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"

namespace
{
const ScriptingLookupOps kModuleLookups = {
    &FindModuleClass,
    &FindModuleMethod,
    &RegisterModuleCallbackPair,
};
} // namespace

void InstallModuleLookups() { SetScriptingLookupOps(&kModuleLookups); }
void RemoveModuleLookups() { SetScriptingLookupOps(nullptr); }
