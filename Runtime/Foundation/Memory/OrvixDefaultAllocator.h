#pragma once
// System-heap allocator with a size header and an exact ownership map; serves most labels. One lock guards
// the counters and the map, whose tables are freed as soon as no recorded block lies below them, so the
// overhead falls back to nothing once every block is gone.
#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"
#include "Runtime/Foundation/Memory/AllocatorLock.h"

// Aligned to a cache line so that the counters and the lock, which every call writes, share one line, and
// the map's fields (read on every call, written only as tables come and go) lie on the next: two cores
// taking turns then pass one line between them per call, not three.
template<class LLAlloc>
class alignas(64) OrvixDefaultAllocator : public BaseAllocator
{
public:
    explicit OrvixDefaultAllocator(const char* name);
    ~OrvixDefaultAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    // A pointer the map does not hold is left alone: freeing it would hand the system heap a foreign block.
    void Deallocate(void* ptr) override;
    // The base's ownership test and free, under one hold of the lock.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;

    // Header and bookkeeping bytes each block costs, beside the map's tables.
    static constexpr uint64_t kBlockOverhead = 23;

    // Allocate and TryDeallocate for the manager's common request, alignment 16, inlined where it calls them
    // directly. The size must be below 2^47, so that no size check is needed.
    __attribute__((always_inline)) inline void* AllocatePlain(uint64_t size);
    __attribute__((always_inline)) inline bool TryDeallocatePlain(void* ptr);

private:
    // Records a placed block under the lock; frees it and answers null when the map cannot hold it.
    __attribute__((always_inline)) inline void* Enter(void* systemBlock, void* ptr, uint64_t size);
    __attribute__((noinline, cold)) void* RefuseUnrecorded(void* systemBlock);
    // The counters of one block in or out, the map's table change with them.
    inline void CountIn(uint64_t size, int64_t tableDelta);
    inline void CountOut(uint64_t size, int64_t tableDelta);

    // Under the lock: records a block and counts it; false (reported) when the map cannot hold it.
    __attribute__((always_inline)) inline bool EnterLocked(void* ptr, uint64_t size);
    // Under the lock: forgets a recorded block and uncounts it; false when the map does not hold it.
    bool RemoveLocked(void* ptr, uint64_t size);

    // Held for the map and the counters only; nothing under it calls back into the engine, so it is never
    // taken twice by one thread.
    AllocatorLock m_Mutex;
    AllocationOwnershipMap m_Map;
};

extern template class OrvixDefaultAllocator<LowLevelAllocator>;
