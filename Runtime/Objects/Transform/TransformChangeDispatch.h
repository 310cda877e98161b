#pragma once
// Which transforms changed since a system last looked. Every node of a hierarchy block carries one bit
// per registered system (at most 64); setters mark the bits of the systems interested in the kind of
// change, and a system gathers and clears them later. Hierarchies with bits for systems other than the
// direct-query ones sit in one list, so gathering visits only those. Structural changes (rebuilt,
// reparented, children changed, destroyed) are called back at once to up to 31 hierarchy-change systems.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"

enum TransformChangeKind : int32_t
{
    kTransformChangePosition = 0,
    kTransformChangeRotation = 1,
    kTransformChangeScale = 2,
    kTransformChangeOwnerMarked = 3,
    kTransformChangeParent = 4,
    kTransformChangeSiblingOrder = 5,
    kTransformChangeAnimationFlush = 6,
    kTransformChangeKindCount = 7,
};

enum : uint32_t
{
    kTransformKindsPosition = 1u << kTransformChangePosition,
    kTransformKindsRotation = 1u << kTransformChangeRotation,
    kTransformKindsScale = 1u << kTransformChangeScale,
    kTransformKindsTRS = kTransformKindsPosition | kTransformKindsRotation | kTransformKindsScale,
    kTransformKindsParent = 1u << kTransformChangeParent,
    kTransformKindsSiblingOrder = 1u << kTransformChangeSiblingOrder,
    kTransformKindsReparent = kTransformKindsTRS | kTransformKindsParent,
};

enum TransformHierarchyChangeKind : uint32_t
{
    kHierarchyRebuilt = 1,
    kHierarchyChildrenChanged = 2,
    kHierarchyReparentedInBlock = 4,
    kHierarchyMovedToOtherBlock = 5,
    kHierarchyWillDestroy = 8,
};

enum : int32_t
{
    kMaxTransformChangeSystems = 64,
    kMaxTransformHierarchyChangeSystems = 31,
    kTransformChangeBatchSize = 32,
};

struct TransformChangeDispatch
{
    uint64_t changedSummary;
    dynamic_array<TransformHierarchy*> changedHierarchies;
    uint64_t kindMasks[kTransformChangeKindCount];
    uint64_t usedSystems;
    uint64_t directQuerySystems;

    TransformChangeDispatch() : changedSummary(0), changedHierarchies(kMemDynamicArray), kindMasks(), usedSystems(0), directQuerySystems(0) {}
};

// The dispatcher exists from its runtime initialisation step to its clean-up; null outside.
TransformChangeDispatch* GetTransformChangeDispatch();

int32_t TransformChangeDispatchRegisterSystem(uint32_t kinds);
void TransformChangeDispatchUnregisterSystem(int32_t& system);
uint64_t TransformChangeDispatchGetSystemsMask(uint32_t kinds);
// Bit of the has-changed system, which every new node starts with; 0 before it is registered.
uint64_t TransformChangeDispatchHasChangedSystemMask();
// The has-changed system's registration, done by the Transform class initialiser and clean-up.
void TransformChangeDispatchRegisterHasChangedSystem();
void TransformChangeDispatchUnregisterHasChangedSystem();
// A system read straight from its node bits (like has-changed) rather than gathered: hierarchies are not
// queued for it. Unregister with TransformChangeDispatchUnregisterSystem.
int32_t TransformChangeDispatchRegisterDirectQuerySystem(uint32_t kinds);
// A count that has grown between two reads when a transform moved, turned, scaled or was reparented, or a
// rect transform's rect changed, anywhere in between (on any thread): a snapshot of world geometry taken at
// one count holds while the count stays. It grows by at most one per read, however many changes there were.
uint64_t TransformGeometryChangeCount();
void TransformNoteGeometryChange();

void TransformHierarchySetSystemInterested(TransformHierarchy& hierarchy, int32_t node, int32_t system, bool interested);
bool TransformHierarchyIsSystemInterested(const TransformHierarchy& hierarchy, int32_t node, int32_t system);
void TransformChangeDispatchQueueHierarchy(TransformHierarchy& hierarchy);

// Per-batch callback of a gathering: (context, job index, nodes, their gathered bits, count <= 32). Runs on
// job threads when the job system has workers.
typedef void (*TransformChangeBatchCallback)(void* context, uint32_t jobIndex, const TransformAccess* nodes, const uint64_t* bits, uint32_t count);
typedef void (*TransformChangeCompletionCallback)(void* context);
void TransformChangeDispatchGatherChanges(uint64_t systemsMask, TransformChangeBatchCallback batch, void* batchContext,
    TransformChangeCompletionCallback completion, void* completionContext);
size_t TransformChangeDispatchGetChangedForSystem(int32_t system, dynamic_array<TransformAccess>& out);
size_t TransformChangeDispatchGetChangedForSystems(uint64_t systemsMask, dynamic_array<TransformAccess>& out, dynamic_array<uint64_t>& outBits);
bool TransformChangeDispatchConsumeAny(uint64_t systemsMask);

typedef void (*TransformHierarchyChangeCallback)(const TransformAccess* nodes, uint32_t count);
int32_t TransformHierarchyChangeDispatchRegisterSystem(uint32_t kinds, TransformHierarchyChangeCallback callback);
void TransformHierarchyChangeDispatchUnregisterSystem(int32_t& slot);
void TransformHierarchyChangeDispatchSetInterested(TransformHierarchy& hierarchy, int32_t node, int32_t slot, bool interested);
bool TransformHierarchyChangeDispatchIsInterested(const TransformHierarchy& hierarchy, int32_t node, int32_t slot);
void TransformHierarchyChangeDispatchNotifySubtree(TransformHierarchy& hierarchy, int32_t node, uint32_t kind);
void TransformHierarchyChangeDispatchNotifyPathToRoot(TransformHierarchy& hierarchy, int32_t node, uint32_t kind);
