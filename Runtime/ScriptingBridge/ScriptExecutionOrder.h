#pragma once
// Every object's execution order: a script component takes its script's, any other object its type's
// entry of the execution-order table, which also gives the loader a sort group per type. Beside it, the
// lazy method cache: one hierarchy search per (class, method name) for SendMessage and the animation
// bindings, misses remembered too. Main thread.
#include <cstdint>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

enum : int32_t
{
    // The loader derives the group from the type.
    kSortGroupFromType = 18,
};

// One entry per registered type, (kSortGroupFromType, 0) each; made by the engine's start-up once the
// runtime types exist, freed at shutdown.
void CreateScriptExecutionOrderTable();
void DestroyScriptExecutionOrderTable();
bool ScriptExecutionOrderTableExists();

// The object is resolved as a reference is (loaded when stored); 0 when nothing answers to the id.
int32_t GetObjectExecutionOrder(int32_t instanceID);
int32_t GetTypeExecutionOrder(int32_t instanceID, const Type* type);
// a runs before b.
bool CompareExecutionOrder(int32_t a, int32_t b);
int32_t GetTypeSortGroup(const Type* type);

// The first instance method of that name (any parameter count) in the class or its nearest base that has
// one; the answer, null included, is kept until scripting is set up again.
ScriptingMethodPtr FindScriptMethodCached(ScriptingClassPtr klass, const char* name);
// Forgets every kept answer (back to 32 empty buckets).
void ClearScriptMethodCache();
// The hash the cache keys a method name by.
uint32_t ScriptMethodNameHash(const char* name);
