/*
 * Allocates and frees the blocks that hold transform nodes, and moves nodes between a block's used
 * list and its free list by rewriting index links. The functions are small steps to be combined:
 * linking and unlinking leave subtree sizes alone, so a structural edit also needs
 * TransformHierarchyAddToAncestors. A range has to be unlinked before it is freed, or its old
 * neighbours would still point into the free list. A copied subtree comes out as a detached chain,
 * ready for TransformHierarchyLinkAfter, while the source nodes keep their slots until they are
 * freed.
 */
#include "Runtime/Objects/Transform/TransformHierarchy.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Memory/BatchedBlockAllocator.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
// Pops the head of the free list, which must not be empty: with firstFree at -1 the lookup would
// index before the array. The slot keeps its stale links, so the caller has to overwrite both.
int32_t TakeFreeSlot(TransformHierarchy& h)
{
    int32_t slot = h.firstFree;
    h.firstFree = h.nextIndices[slot];
    if (h.firstFree != -1)
        h.previousIndices[h.firstFree] = -1;
    return slot;
}

// Tests the sign bit, so -0.0 counts as negative, which a comparison with zero would miss.
bool SignBit(float value) { return std::signbit(value); }
} // namespace

// Mirroring is decided before uniformity: (-2, -2, -2) has three negative axes, an odd count, and
// is reported as mirrored although its axes are equal. (-1, -1, 1) has two, which amount to a
// rotation, and falls through to non-uniform.
TransformScaleKind TransformComputeScaleKind(const Vector3f& s)
{
    const float kEpsilon = 0.0001f;
    // The third comparison is needed because closeness does not carry over: 1.0, 1.00008 and
    // 1.00016 pass the first two tests, yet x and z differ by more than the tolerance.
    const bool uniform = std::fabs(s.x - s.y) <= kEpsilon && std::fabs(s.y - s.z) <= kEpsilon && std::fabs(s.x - s.z) <= kEpsilon;
    const int negatives = SignBit(s.x) + SignBit(s.y) + SignBit(s.z);
    if ((negatives & 1) != 0)
        return kNonUniformMirroredScaleTransform;
    if (!uniform)
        return kNonUniformScaleTransform;
    const bool allDifferFromOne = std::fabs(s.x - 1.0f) > kEpsilon && std::fabs(s.y - 1.0f) > kEpsilon && std::fabs(s.z - 1.0f) > kEpsilon;
    return allDifferFromOne ? kUniformScaleTransform : kNoScaleTransform;
}

Quaternionf TransformNormalizeRotation(const Quaternionf& q, float squaredThreshold)
{
    const float squared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A NaN component makes this comparison false, so such input also ends as the identity.
    if (squared > squaredThreshold)
        return q / std::sqrt(squared);
    return Quaternionf::identity;
}

TransformHierarchy* TransformHierarchyCreate(uint32_t capacity, MemoryLabel label)
{
    // Slot 0 has to exist, because firstFree starts at 0.
    if (capacity == 0)
        capacity = 1;
    // One block: the header, the TRS records, then the per-node arrays.
    TransformHierarchy* h = nullptr;
    TransformTRS* trs = nullptr;
    uint64_t* changed = nullptr;
    uint64_t* interested = nullptr;
    Transform** transforms = nullptr;
    int32_t* parents = nullptr;
    uint32_t* subtree = nullptr;
    uint32_t* handlers = nullptr;
    uint32_t* hierarchyInterest = nullptr;
    int32_t* scaleKinds = nullptr;
    int32_t* next = nullptr;
    int32_t* previous = nullptr;
    uint8_t* pending = nullptr;
    // Each Add registers the address of a local pointer, and the commit points it into the single
    // allocation. The locals are therefore usable only once the commit has succeeded.
    BatchedBlockAllocator batch;
    BatchedBlockAllocatorInit(batch);
    BatchedBlockAllocatorAdd(batch, &h, 1, 16);
    BatchedBlockAllocatorAdd(batch, &trs, capacity, 16);
    BatchedBlockAllocatorAdd(batch, &changed, capacity);
    BatchedBlockAllocatorAdd(batch, &interested, capacity);
    BatchedBlockAllocatorAdd(batch, &transforms, capacity);
    BatchedBlockAllocatorAdd(batch, &parents, capacity);
    BatchedBlockAllocatorAdd(batch, &subtree, capacity);
    // One bit per node, rounded up to whole words: 33 nodes need (33 + 31) / 32 = 2 words.
    BatchedBlockAllocatorAdd(batch, &handlers, (capacity + 31) / 32);
    BatchedBlockAllocatorAdd(batch, &hierarchyInterest, capacity);
    BatchedBlockAllocatorAdd(batch, &scaleKinds, capacity);
    BatchedBlockAllocatorAdd(batch, &next, capacity);
    BatchedBlockAllocatorAdd(batch, &previous, capacity);
    BatchedBlockAllocatorAdd(batch, &pending, capacity);
    void* memory = BatchedBlockAllocatorCommit(batch, label);
    if (memory == nullptr)
        return nullptr;
    h = new (memory) TransformHierarchy();
    h->localTRS = trs;
    h->parentIndices = parents;
    h->subtreeSizes = subtree;
    h->handlerBits = handlers;
    h->transforms = transforms;
    h->pendingFlags = pending;
    h->changedSystems = changed;
    h->interestedSystems = interested;
    h->hierarchyChangeInterest = hierarchyInterest;
    h->scaleKinds = scaleKinds;
    h->nextIndices = next;
    h->previousIndices = previous;
    h->capacity = capacity;
    h->firstFree = 0;
    h->dispatchListPosition = -1;
    h->changedSummary = 0;
    h->memoryLabel = label;
    memset(h->handlerBits, 0, sizeof(uint32_t) * ((capacity + 31) / 32));
    memset(h->pendingFlags, 0, capacity);
    // Chains every slot into the free list in ascending order. With capacity 3 the next links are
    // 1, 2, -1 and the previous links -1, 0, 1, so a fresh block hands out slot 0 first and its
    // first node becomes the root.
    for (uint32_t i = 0; i < capacity; ++i)
    {
        h->nextIndices[i] = i + 1 < capacity ? static_cast<int32_t>(i + 1) : -1;
        h->previousIndices[i] = static_cast<int32_t>(i) - 1;
        h->transforms[i] = nullptr;
        h->parentIndices[i] = -1;
        h->subtreeSizes[i] = 0;
        h->changedSystems[i] = 0;
        h->interestedSystems[i] = 0;
        h->hierarchyChangeInterest[i] = 0;
        h->scaleKinds[i] = kNoScaleTransform;
    }
    const uint64_t* masks = GetTransformChangeDispatch() ? GetTransformChangeDispatch()->kindMasks : nullptr;
    h->positionSystems = masks ? masks[kTransformChangePosition] : 0;
    h->rotationSystems = masks ? masks[kTransformChangeRotation] : 0;
    h->scaleSystems = masks ? masks[kTransformChangeScale] : 0;
    return h;
}

void TransformHierarchyDestroy(TransformHierarchy* hierarchy)
{
    if (hierarchy == nullptr)
        return;
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch && hierarchy->dispatchListPosition >= 0)
    {
        // Removal by swapping with the last entry: the moved block must learn its new position, or
        // its own later removal would miss. If this block is itself the last entry, the swap
        // changes nothing and the pop removes it.
        dynamic_array<TransformHierarchy*>& list = dispatch->changedHierarchies;
        const size_t position = static_cast<size_t>(hierarchy->dispatchListPosition);
        if (position < list.size() && list[position] == hierarchy)
        {
            TransformHierarchy* last = list.back();
            list[position] = last;
            last->dispatchListPosition = static_cast<int32_t>(position);
            list.pop_back();
        }
    }
    // The label lives inside the block, so it is copied out before the block is destroyed.
    const MemoryLabel label = hierarchy->memoryLabel;
    hierarchy->~TransformHierarchy();
    FreeWithLabel(hierarchy, label);
}

// Starts at the node itself, not at its parent. To account for a subtree of 3 nodes added under P,
// pass P and +3; pass -3 when it leaves.
void TransformHierarchyAddToAncestors(TransformHierarchy& h, int32_t node, int32_t delta)
{
    for (int32_t n = node; n != -1; n = h.parentIndices[n])
        h.subtreeSizes[n] = static_cast<uint32_t>(static_cast<int32_t>(h.subtreeSizes[n]) + delta);
}

void TransformHierarchyLinkAfter(TransformHierarchy& h, int32_t after, int32_t first, int32_t last)
{
    // Read before the link is overwritten, otherwise the rest of the list would be lost.
    const int32_t following = h.nextIndices[after];
    h.nextIndices[after] = first;
    h.previousIndices[first] = after;
    h.nextIndices[last] = following;
    if (following != -1)
        h.previousIndices[following] = last;
}

// Joins the two neighbours, then closes both ends of the range with -1. Parent indices and subtree
// sizes stay as they were.
void TransformHierarchyUnlinkRange(TransformHierarchy& h, int32_t first, int32_t last)
{
    const int32_t before = h.previousIndices[first];
    const int32_t after = h.nextIndices[last];
    if (before != -1)
        h.nextIndices[before] = after;
    if (after != -1)
        h.previousIndices[after] = before;
    h.previousIndices[first] = -1;
    h.nextIndices[last] = -1;
}

void TransformHierarchyFreeRange(TransformHierarchy& h, int32_t first, int32_t last)
{
    // The exit test sits after the reset so that the last node is cleared too and its next link is
    // never followed.
    for (int32_t n = first;; n = h.nextIndices[n])
    {
        h.transforms[n] = nullptr;
        h.parentIndices[n] = -1;
        h.subtreeSizes[n] = 0;
        h.changedSystems[n] = 0;
        h.interestedSystems[n] = 0;
        h.hierarchyChangeInterest[n] = 0;
        h.pendingFlags[n] = 0;
        h.SetHandler(n, false);
        if (n == last)
            break;
    }
    // The whole range is put in front of the free list with its inner links intact, so its first
    // slot is the next one taken.
    h.previousIndices[first] = -1;
    h.nextIndices[last] = h.firstFree;
    if (h.firstFree != -1)
        h.previousIndices[h.firstFree] = last;
    h.firstFree = first;
}

void TransformHierarchyCopySubtree(TransformHierarchy& dst, const TransformHierarchy& src, int32_t first, int32_t parentSlot, int32_t& outFirst,
    int32_t& outLast)
{
    // A used node counts itself, so the count is at least 1 and `previous` is a valid slot after
    // the loop.
    const uint32_t count = src.subtreeSizes[first];
    int32_t previous = -1;
    int32_t n = first;
    outFirst = -1;
    for (uint32_t i = 0; i < count; ++i, n = src.nextIndices[n])
    {
        const int32_t slot = TakeFreeSlot(dst);
        dst.localTRS[slot] = src.localTRS[n];
        dst.scaleKinds[slot] = src.scaleKinds[n];
        dst.subtreeSizes[slot] = src.subtreeSizes[n];
        dst.changedSystems[slot] = src.changedSystems[n];
        dst.interestedSystems[slot] = src.interestedSystems[n];
        dst.hierarchyChangeInterest[slot] = src.hierarchyChangeInterest[n];
        dst.pendingFlags[slot] = 0;
        dst.SetHandler(slot, src.HasHandler(n));
        Transform* transform = src.transforms[n];
        // The source block still maps old slots to transforms after SetHierarchyNode has run on
        // them, which is what lets the parent lookup translate an old parent index into a new
        // slot.
        dst.transforms[slot] = transform;
        // Parents come first in list order, so a parent's transform already holds its new slot.
        dst.parentIndices[slot] = i == 0 ? parentSlot : src.transforms[src.parentIndices[n]]->GetNodeIndex();
        transform->SetHierarchyNode(&dst, slot);
        // Pending change bits travel with the nodes, so the destination's summary has to include
        // them.
        dst.changedSummary |= dst.changedSystems[slot];
        if (previous == -1)
            outFirst = slot;
        else
        {
            dst.nextIndices[previous] = slot;
        }
        dst.previousIndices[slot] = previous;
        previous = slot;
    }
    // Cuts the link to the remaining free slots that the last taken slot still carries.
    dst.nextIndices[previous] = -1;
    outLast = previous;
}
