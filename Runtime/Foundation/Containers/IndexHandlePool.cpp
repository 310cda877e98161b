/*
 * Hands out versioned slot handles from one array that is also its own free list. Allocation takes
 * the slot at firstFree, or first appends one when firstFree equals the array size; release puts a
 * slot back at the head, so the one freed last is reused first. IndexHandlePoolInit must run
 * before the first allocation and again after IndexHandlePoolClear.
 */
#include "Runtime/Foundation/Containers/IndexHandlePool.h"

#include "Runtime/Foundation/Logging/LogAssert.h"

// Versions start over here, so a handle from before this call can match a new one; callers must
// drop the old ones.
void IndexHandlePoolInit(IndexHandlePool& pool, MemoryLabel label)
{
    pool.entries.clear();
    pool.entries.set_label(label);
    pool.entries.push_back(kIndexHandleIndexMask);
    pool.firstFree = 1;
}

uint32_t IndexHandlePoolAllocate(IndexHandlePool& pool)
{
    if (pool.firstFree == kIndexHandlePoolCleared)
    {
        ErrorString("A handle was requested from an index handle pool that was cleared.");
        return kInvalidIndexHandle;
    }
    const uint32_t count = static_cast<uint32_t>(pool.entries.size());
    if (pool.firstFree == count)
    {
        // Index 0x00FFFFFF would read as the sentinel's link; the index space ends below it.
        if (count >= kIndexHandleIndexMask)
        {
            ErrorStringFormat("An index handle pool is full (%u slots live); no handle was given.", count - 1);
            return kInvalidIndexHandle;
        }
        const size_t before = pool.entries.size();
        pool.entries.push_back((count + 1) & kIndexHandleIndexMask);
        // firstFree has not moved yet, so a failed append leaves the pool as it was.
        if (pool.entries.size() == before)
            return kInvalidIndexHandle; // out of memory, reported by the memory manager
    }
    const uint32_t index = pool.firstFree;
    const uint32_t entry = pool.entries[index];
    pool.firstFree = entry & kIndexHandleIndexMask;
    // The version rises with each allocation of the slot and wraps from 255 to 0. The first handle
    // of a new pool is 0x01000001; after a release, slot 1 comes back as 0x02000001.
    const uint32_t version = ((entry >> kIndexHandleVersionShift) + 1) & 0xFFu;
    const uint32_t handle = index | (version << kIndexHandleVersionShift);
    pool.entries[index] = handle;
    return handle;
}

uint32_t IndexHandlePoolAllocateIndex(IndexHandlePool& pool)
{
    return IndexHandlePoolAllocate(pool) & kIndexHandleIndexMask;
}

bool IndexHandlePoolIsValid(const IndexHandlePool& pool, uint32_t handle)
{
    const uint32_t index = handle & kIndexHandleIndexMask;
    // One comparison checks liveness and version together, since a free slot's low bits never hold
    // its own index.
    return index != 0 && index < pool.entries.size() && pool.entries[index] == handle;
}

namespace
{
bool IsLiveIndex(const IndexHandlePool& pool, uint32_t index)
{
    return index != 0 && index < pool.entries.size() && (pool.entries[index] & kIndexHandleIndexMask) == index;
}

// The slot must be live, or the free list would hold it twice. Its version stays in the top bits
// for the next allocation to raise.
void ReleaseLive(IndexHandlePool& pool, uint32_t index)
{
    pool.entries[index] = pool.firstFree | (pool.entries[index] & kIndexHandleVersionMask);
    pool.firstFree = index;
}
} // namespace

void IndexHandlePoolRelease(IndexHandlePool& pool, uint32_t handle)
{
    // Releasing a stale handle would link a free slot twice and hand it out twice later.
    if (!IndexHandlePoolIsValid(pool, handle))
    {
        ErrorStringFormat("Handle 0x%08X is not live in its index handle pool; it was not released.", handle);
        return;
    }
    ReleaseLive(pool, handle & kIndexHandleIndexMask);
}

void IndexHandlePoolReleaseIndex(IndexHandlePool& pool, uint32_t index)
{
    if (!IsLiveIndex(pool, index))
    {
        ErrorStringFormat("Index %u is not live in its index handle pool; it was not released.", index);
        return;
    }
    ReleaseLive(pool, index);
}

void IndexHandlePoolReleaseAll(IndexHandlePool& pool)
{
    const uint32_t count = static_cast<uint32_t>(pool.entries.size());
    // Slots and their versions are kept; going upwards leaves the highest released index first in
    // line for reuse.
    for (uint32_t index = 1; index < count; ++index)
        if (IsLiveIndex(pool, index))
            ReleaseLive(pool, index);
}

void IndexHandlePoolClear(IndexHandlePool& pool)
{
    const MemoryLabel label = pool.entries.get_label();
    dynamic_array<uint32_t, 4> empty(label);
    pool.entries.swap(empty);
    pool.firstFree = kIndexHandlePoolCleared;
}
