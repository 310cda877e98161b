#pragma once
// General heap over TLSF pools, with requests too large for a pool taken from the system as header blocks.
// The manager's fallback ("ALLOC_FALLBACK") is one: it serves every label before set-up and after shutdown,
// and `Bootstrap` in between. Ownership is exact: a pool records the start of every block it handed out,
// and large blocks are entered in an ownership map, so neither an interior pointer nor a foreign one is
// ever taken for a block of this heap.
#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"
#include "Runtime/Foundation/Memory/AllocatorLock.h"

struct TlsfControl;

template<class LLAlloc>
class DynamicHeapAllocator : public BaseAllocator
{
public:
    DynamicHeapAllocator(uint64_t poolSize, uint64_t smallRequestLimit, bool threadSafe, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    // Runs the pools' consistency checks and a walk of every block; reports what it finds and answers false
    // when anything is wrong.
    bool ValidateIntegrity() override;

    uint64_t GetPoolSize() const { return m_PoolSize; }
    // Pools holding memory.
    int GetPoolCount() const { return m_PoolCount; }
    bool IsThreadSafe() const { return m_ThreadSafe; }

    // Attempts at getting a large block from the system before giving up.
    static constexpr int kLargeBlockRetries = 4;
private:
    struct Pool;
    struct LargeBlock;
    // A list's pools, the front (the pool that last served) at the end.
    struct PoolList
    {
        Pool** pools = nullptr;
        int count = 0;
        int capacity = 0;
    };

    void Lock()
    {
        if (m_ThreadSafe)
            m_Lock.Lock();
    }
    void Unlock()
    {
        if (m_ThreadSafe)
            m_Lock.Unlock();
    }
    bool LockForQuery();

    void* AllocateFromPools(uint64_t size, uint64_t alignment, uint64_t rounded);
    void* TryPools(PoolList& list, uint64_t size, uint64_t alignment, uint64_t rounded);
    void* AllocateInPool(Pool* pool, uint64_t alignment, uint64_t rounded);
    Pool* CreatePool(int list, uint64_t size);
    void* PoolEmptied(Pool* pool);
    void* ReleasePool(Pool* pool);
    void* AllocateLargeBlock(uint64_t size, uint64_t alignment);
    Pool* FindPool(const void* ptr) const;
    Pool* FindLivePool(const void* ptr) const;
    LargeBlock* FindLargeBlock(const void* ptr) const;
    bool FreeLocked(void* ptr, void*& systemMemory);
    static bool Reserve(PoolList& list);
    static void Unlink(PoolList& list, Pool* pool);
    static void MoveToFront(PoolList& list, int at);

    uint64_t m_SmallRequestLimit;
    PoolList m_Pools[2]; // requests below the small-request limit, and the rest
    // Nothing under it calls back into the engine, so the lock is never taken twice by one thread.
    AllocatorLock m_Lock;
    bool m_ThreadSafe;
    uint64_t m_PoolSize;
    LargeBlock* m_LargeBlocks = nullptr;
    AllocationOwnershipMap m_LargeBlockMap;
    // Every pool's memory range, by address, for finding the pool of a pointer by binary search over one
    // contiguous array.
    struct PoolRange
    {
        const char* memory;
        const char* end;
        Pool* pool;
    };
    PoolRange* m_PoolIndex = nullptr;
    int m_PoolCount = 0;
    int m_PoolCapacity = 0;
};

extern template class DynamicHeapAllocator<LowLevelAllocator>;
