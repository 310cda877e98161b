#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
ManagedAttributeManager* s_AttributeManager = nullptr;

enum HelperQuery
{
    kHelperParentDisallowingMultiple,
    kHelperRequiredComponents,
    kHelperDefaultExecutionOrder,
    kHelperMethodCount
};
const char* const kHelperMethodNames[kHelperMethodCount] = {"GetParentTypeDisallowingMultipleInclusion", "GetRequiredComponents",
    "GetDefaultExecutionOrderFor"};
ScriptingMethodPtr s_HelperMethods[kHelperMethodCount] = {};
bool s_HelperMethodsFound = false;

// Scripting set up again: the handles come from the assemblies now loaded.
void ForgetHelperMethods() { s_HelperMethodsFound = false; }

ScriptingMethodPtr FindHelperMethod(HelperQuery which)
{
    if (!s_HelperMethodsFound)
    {
        for (int32_t i = 0; i < kHelperMethodCount; ++i)
            s_HelperMethods[i] = FindManagedMethod("OrvixEngine.CoreModule.dll", "OrvixEngine", "AttributeHelperEngine", kHelperMethodNames[i]);
        s_HelperMethodsFound = true;
    }
    return s_HelperMethods[which];
}

// A static call with the class's type object; a raise is logged by the call record and reads as none.
bool AskHelper(HelperQuery which, ScriptingClassPtr klass, ScriptCall& call)
{
    ScriptingMethodPtr method = klass ? FindHelperMethod(which) : nullptr;
    if (method == nullptr)
        return false;
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddObject(call, reinterpret_cast<ScriptingObjectPtr>(ScriptingClassGetTypeObject(klass)));
    return true;
}
} // namespace

ScriptingClassPtr ManagedAttributeManager::CallGetParentTypeDisallowingMultipleInclusion(ScriptingClassPtr klass)
{
    ScriptCall call;
    if (!AskHelper(kHelperParentDisallowingMultiple, klass, call))
        return nullptr;
    ScriptingObjectPtr type = ScriptCallInvoke(call, nullptr);
    return type ? ScriptingClassFromType(static_cast<ScriptingSystemTypeObjectPtr>(type)) : nullptr;
}

ScriptingArrayPtr ManagedAttributeManager::CallGetRequiredComponents(ScriptingClassPtr klass)
{
    ScriptCall call;
    if (!AskHelper(kHelperRequiredComponents, klass, call))
        return nullptr;
    return static_cast<ScriptingArrayPtr>(ScriptCallInvoke(call, nullptr));
}

int32_t ManagedAttributeManager::CallGetDefaultExecutionOrderFor(ScriptingClassPtr klass)
{
    ScriptCall call;
    if (!AskHelper(kHelperDefaultExecutionOrder, klass, call))
        return 0;
    return ScriptCallInvokeInt(call, nullptr);
}

void CreateManagedAttributeManager()
{
    if (s_AttributeManager != nullptr)
        return;
    s_AttributeManager = OrvixNew<ManagedAttributeManager>(kMemManagedAttributeManager);
    s_HelperMethodsFound = false;
    RegisterDidLoadScriptingCallback(&ForgetHelperMethods);
}

void DestroyManagedAttributeManager()
{
    if (s_AttributeManager == nullptr)
        return;
    UnregisterDidLoadScriptingCallback(&ForgetHelperMethods);
    OrvixDelete(s_AttributeManager, kMemManagedAttributeManager);
    s_AttributeManager = nullptr;
}

ManagedAttributeManager* GetManagedAttributeManager() { return s_AttributeManager; }
