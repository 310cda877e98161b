#pragma once
// What the core module's attribute helper answers about a script class: the class (itself or a base) of
// which a game object holds one component at most, the components it requires, and its default execution
// order. Made at engine start-up, freed at shutdown; the helper's methods come from the core module's class
// table, not looked up per question. Main thread.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class ManagedAttributeManager
{
public:
    // Null when there is none (or the helper raised, which is logged).
    ScriptingClassPtr CallGetParentTypeDisallowingMultipleInclusion(ScriptingClassPtr klass);
    // The managed array of type objects, or null.
    ScriptingArrayPtr CallGetRequiredComponents(ScriptingClassPtr klass);
    // 0 without the attribute, and after a raise.
    int32_t CallGetDefaultExecutionOrderFor(ScriptingClassPtr klass);
};

void CreateManagedAttributeManager();
void DestroyManagedAttributeManager();
// Null before start-up and after shutdown.
ManagedAttributeManager* GetManagedAttributeManager();
