#pragma once
// One block per root transform: a header followed by parallel per-node arrays in a single allocation.
// Node 0 is the root; the used nodes form one list in depth-first pre-order along the next links, so the
// subtree of node n is n and the following subtree-size(n) - 1 nodes of that list. Freed slots form a
// second list that starts at firstFree. World values are never stored: they are composed on demand by
// walking the parent indices.
#include <cstdint>

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class Transform;

struct alignas(16) TransformTRS
{
    Vector3f position;
    float positionPad;
    Quaternionf rotation;
    Vector3f scale;
    float scalePad;
};
static_assert(sizeof(TransformTRS) == 48, "a node's local record is 48 bytes");

enum TransformScaleKind : int32_t
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1,
    kNonUniformScaleTransform = 2,
    kOddNegativeScaleTransform = 4,
    kNonUniformMirroredScaleTransform = 6,
};

struct TransformHierarchy
{
    uint32_t capacity;
    int32_t firstFree;
    TransformTRS* localTRS;
    int32_t* parentIndices;
    uint32_t* subtreeSizes;
    uint32_t* handlerBits;
    Transform** transforms;
    uint8_t* pendingFlags;
    int32_t dispatchListPosition;
    uint64_t changedSummary;
    uint64_t positionSystems;
    uint64_t rotationSystems;
    uint64_t scaleSystems;
    uint64_t* changedSystems;
    uint64_t* interestedSystems;
    uint32_t* hierarchyChangeInterest;
    int32_t* scaleKinds;
    int32_t* nextIndices;
    int32_t* previousIndices;
    MemoryLabel memoryLabel;

    uint32_t UsedCount() const { return subtreeSizes[0]; }
    bool HasHandler(int32_t node) const { return (handlerBits[node >> 5] >> (node & 31)) & 1u; }
    void SetHandler(int32_t node, bool on)
    {
        if (on)
            handlerBits[node >> 5] |= 1u << (node & 31);
        else
            handlerBits[node >> 5] &= ~(1u << (node & 31));
    }
    // The node reached by stepping `steps` times along the next links.
    int32_t Advance(int32_t node, uint32_t steps) const
    {
        while (steps-- != 0)
            node = nextIndices[node];
        return node;
    }
    int32_t LastOfSubtree(int32_t node) const { return Advance(node, subtreeSizes[node] - 1); }
};

// (block, node) pair through which other systems read transform data.
struct TransformAccess
{
    TransformHierarchy* hierarchy;
    int32_t index;
};

enum TransformChangedFlags : uint32_t
{
    kPositionChanged = 0x01,
    kRotationChanged = 0x02,
    kScaleChanged = 0x08,
    kChangedThroughAncestor = 0x10,
    kAnimationFlushChanged = 0x40,
    kParentChanged = 0x80,
    kChangedByLoadOrLayout = 0x100,
    kSiblingOrderChanged = 0x200,
    kTRSChanged = kPositionChanged | kRotationChanged | kScaleChanged,
};

TransformScaleKind TransformComputeScaleKind(const Vector3f& scale);
// Normalised rotation; (0, 0, 0, 1) when the squared length is at most the threshold.
Quaternionf TransformNormalizeRotation(const Quaternionf& q, float squaredThreshold = 1e-30f);

// Creates a block with every slot free; the three kind masks are copied from the change dispatcher.
TransformHierarchy* TransformHierarchyCreate(uint32_t capacity, MemoryLabel label);
// Leaves the change dispatcher's list and frees the block.
void TransformHierarchyDestroy(TransformHierarchy* hierarchy);

void TransformHierarchyAddToAncestors(TransformHierarchy& hierarchy, int32_t node, int32_t delta);
// Links the node range first..last (already chained by next links) right after node `after`.
void TransformHierarchyLinkAfter(TransformHierarchy& hierarchy, int32_t after, int32_t first, int32_t last);
// Takes first..last out of the used list (the range stays chained).
void TransformHierarchyUnlinkRange(TransformHierarchy& hierarchy, int32_t first, int32_t last);
// Puts an unlinked range at the head of the free list.
void TransformHierarchyFreeRange(TransformHierarchy& hierarchy, int32_t first, int32_t last);
// Copies the subtree of source node `first` into free slots of `destination` in list order and hands every
// copied transform its new block and slot; the top node's parent becomes `parentSlot`. Returns the first
// and last destination slots. The destination must have room.
void TransformHierarchyCopySubtree(TransformHierarchy& destination, const TransformHierarchy& source, int32_t first, int32_t parentSlot,
    int32_t& outFirst, int32_t& outLast);
