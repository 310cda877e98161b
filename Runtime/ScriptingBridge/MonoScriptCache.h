#pragma once
// The run-time record shared by every object of one managed script class: its classification, the table of
// the methods the engine calls by role (found once, checked against the expected signatures), its
// execution order and its field command lists. It is reference counted: the MonoManager's cache registry
// holds one reference from creation, every script component and script asset that uses the class holds one
// more, and the record is freed when the count reaches 0. Counts change on the main thread and on the
// loading thread, so they are atomic.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class Object;
struct FieldCommandListSet;

// Script types: valid ones are 0 (behaviour), 1 (scriptable object) and 2 (treated like 1).
enum ScriptType : int32_t
{
    kScriptTypeMonoBehaviour = 0,
    kScriptTypeScriptableObject = 1,
    kScriptTypeEditorScriptableObject = 2,
    kScriptTypeNotInitialized = -1,
    kScriptTypeClassNotDerived = -2,
    kScriptTypeClassMissing = -3,
    kScriptTypeClassIsAbstract = -4,
    kScriptTypeClassIsInterface = -5,
    kScriptTypeClassIsGeneric = -6,
    kScriptTypeScriptMissing = -7,
};

// The fixed method slots; engine messages follow from kScriptMethodSlotCount on.
enum ScriptMethodSlot : int32_t
{
    kSlotUpdate = 0,
    kSlotLateUpdate = 1,
    kSlotFixedUpdate = 2,
    kSlotAwake = 3,
    kSlotInternalAwake = 4,
    kSlotStartCheck = 5,
    kSlotMainCheck = 6,
    kSlotOnRenderObject = 7,
    kSlotOnEnable = 8,
    kSlotOnDisable = 9,
    kSlotOnDisableInternal = 10,
    kSlotStart = 11,
    kSlotMain = 12,
    kSlotOnRenderImage = 13,
    kSlotOnDrawGizmos = 14,
    kSlotOnGUI = 15,
    kSlotOnValidate = 16,
    kSlotOnSerializeNetworkView = 17,
    kSlotOnNetworkInstantiate = 18,
    kSlotOnDestroy = 19,
    kSlotOnAudioFilterRead = 20,
    kSlotOnDidApplyAnimationProperties = 21,
    kScriptMethodSlotCount = 29,
};

struct MonoScriptCache
{
    std::atomic<int32_t> referenceCount;
    ScriptingClassPtr klass;
    dynamic_array<ScriptingMethodPtr> methods;
    int32_t scriptType;
    // The registry key: the bitwise complement of the class handle.
    uint64_t key;
    bool isStateMachineBehaviour;
    bool isSharedBetweenAnimators;
    int32_t executionOrder;
    std::atomic<FieldCommandListSet*> fieldCommands;

    MonoScriptCache();
    ScriptingMethodPtr Method(int32_t slot) const { return slot >= 0 && static_cast<size_t>(slot) < methods.size() ? methods[slot] : nullptr; }
};

uint64_t MonoScriptCacheKeyForClass(ScriptingClassPtr klass);

// A fixed slot the core leaves free, filled for a module's messages: the method of the name (derived classes
// first) that the check accepts, null when it refuses it; a refusal it logs names the owner. Records built before the registration keep their
// slots; false for a slot the core fills or one taken by another name.
typedef ScriptingMethodPtr (*ScriptMethodSlotCheck)(ScriptingMethodPtr candidate, ScriptingClassPtr klass, Object* owner);
bool RegisterScriptMethodSlot(int32_t slot, const char* name, ScriptMethodSlotCheck check);

// Told of every record that reached its method table, last in its building: the animation module marks its
// state-machine classes here. Main thread or loading thread, as the record is built.
typedef void (*ScriptCacheCreatedCallback)(MonoScriptCache& cache);
void RegisterScriptCacheCreatedCallback(ScriptCacheCreatedCallback callback);
void UnregisterScriptCacheCreatedCallback(ScriptCacheCreatedCallback callback);

// True when the method takes exactly `count` parameters, each the expected class or a base of it
// (System.Object takes anything); otherwise the refusal is logged against the owner.
bool CheckScriptMethodSignature(ScriptingMethodPtr method, ScriptingClassPtr klass, const ScriptingClassPtr* expected, int32_t count, Object* owner);

// Builds the record for the class (classification, methods, execution order) with its single reference
// (the registry's, once registered); label ScriptManager. Errors about rejected methods name the owner.
MonoScriptCache* MonoScriptCacheCreate(ScriptingClassPtr klass, Object* owner = nullptr, int32_t executionOrder = 0);
// The registry's record of the class (taking the order when it is not 0), else a new one; neither adds a
// reference for the caller.
MonoScriptCache* MonoScriptCacheLookupOrCreate(ScriptingClassPtr klass, Object* owner, int32_t executionOrder);
// One more reference, and the record registered under its key when no record is there yet.
void MonoScriptCacheAcquire(MonoScriptCache& cache);
// One reference less. When references remain the MonoManager is told, so that it drops its own reference
// when it holds the last one; at 0 the record is freed.
void MonoScriptCacheRelease(MonoScriptCache* cache);
// One reference less without telling the MonoManager; true when that freed the record.
bool MonoScriptCacheDropReference(MonoScriptCache* cache);

bool IsValidScriptType(int32_t type);
CoreString ScriptTypeErrorMessage(int32_t type, const char* className);
