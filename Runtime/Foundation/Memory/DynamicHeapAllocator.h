#pragma once
// General heap for the manager's fallback ("ALLOC_FALLBACK"): it serves every label before set-up and after
// shutdown, and `Bootstrap` in between. Requests are taken from the system as header blocks recorded in an
// exact ownership map; pooled small blocks are a strategy the same interface can add.
#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

template<class LLAlloc>
class DynamicHeapAllocator : public BaseAllocator
{
public:
    DynamicHeapAllocator(uint64_t poolSize, uint64_t smallRequestLimit, bool threadSafe, const char* name);

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    bool ValidateIntegrity() override;

    uint64_t GetPoolSize() const { return m_PoolSize; }

    // Attempts at getting a large block from the system before giving up.
    static constexpr int kLargeBlockRetries = 4;

private:
    void Lock()
    {
        if (m_ThreadSafe)
            m_Mutex.Lock();
    }
    void Unlock()
    {
        if (m_ThreadSafe)
            m_Mutex.Unlock();
    }
    void* AllocateLargeBlock(uint64_t size, uint64_t alignment);

    uint64_t m_SmallRequestLimit;
    Mutex m_Mutex;
    bool m_ThreadSafe;
    uint64_t m_PoolSize;
    AllocationOwnershipMap m_LargeBlocks;
};

extern template class DynamicHeapAllocator<LowLevelAllocator>;
