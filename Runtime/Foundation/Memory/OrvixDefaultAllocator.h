#pragma once
// System-heap allocator with a size header and an exact ownership map; serves most labels.
#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

template<class LLAlloc>
class OrvixDefaultAllocator : public BaseAllocator
{
public:
    explicit OrvixDefaultAllocator(const char* name);

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    // Ownership test and removal under one lock.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;

    // Header and bookkeeping bytes each block costs.
    static constexpr uint64_t kBlockOverhead = 23;

private:
    bool Enter(void* ptr, uint64_t size);
    bool Leave(void* ptr, uint64_t size);

    Mutex m_Mutex;
    AllocationOwnershipMap m_Map;
};

extern template class OrvixDefaultAllocator<LowLevelAllocator>;
