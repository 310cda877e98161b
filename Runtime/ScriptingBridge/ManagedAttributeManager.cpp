/*
 * Puts three questions about a script class to static methods of a managed helper. Each call picks
 * its method from the core module's table, passes the class's type object as the only argument and
 * turns the result into a class, an array or a number. Nothing is remembered between calls, so
 * each question runs managed code again. The single manager object has no fields and exists
 * between the create and destroy calls.
 */
#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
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
    kHelperDefaultExecutionOrder
};

// The helper's methods come from the core module's table, which is found again when scripting is set up.
ScriptingMethodPtr FindHelperMethod(HelperQuery which)
{
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    switch (which)
    {
        case kHelperParentDisallowingMultiple: return core.attributeHelperEngineGetParentTypeDisallowingMultipleInclusion;
        case kHelperRequiredComponents: return core.attributeHelperEngineGetRequiredComponents;
        case kHelperDefaultExecutionOrder: return core.attributeHelperEngineGetDefaultExecutionOrderFor;
    }
    // Reached only by a value outside the enumeration; AskHelper treats it like a method that was
    // not found.
    return nullptr;
}

// A static call with the class's type object; a raise is logged by the call record and reads as none.
bool AskHelper(HelperQuery which, ScriptingClassPtr klass, ScriptCall& call)
{
    // A null class and a missing method end the same way: false, with the call record not set up.
    // The caller must then return its default without invoking it.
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
    // The helper answers with a type object, which is turned back into a class. Null stands both
    // for no such class and for a raise.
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
    // A second create keeps the existing manager, so pointers already handed out stay good.
    if (s_AttributeManager != nullptr)
        return;
    // An engine object's block: 16-byte aligned, whatever the object's own size.
    void* memory = AllocateWithLabel(sizeof(ManagedAttributeManager), 16, kMemManagedAttributeManager, kAllocateOptionNone, __FILE__, __LINE__);
    // If the allocation gives no memory, the pointer stays null and a later create tries again.
    s_AttributeManager = memory ? new (memory) ManagedAttributeManager() : nullptr;
}

void DestroyManagedAttributeManager()
{
    if (s_AttributeManager == nullptr)
        return;
    // The label must be the one the block was allocated with above.
    OrvixDelete(s_AttributeManager, kMemManagedAttributeManager);
    s_AttributeManager = nullptr;
}

ManagedAttributeManager* GetManagedAttributeManager() { return s_AttributeManager; }
