#pragma once
// Plain system heap for operator new / delete ("IOS new_delete"). It keeps no statistics, but records every
// block it hands out: the system heap cannot be asked whether it owns a pointer, and blocks that operator new
// got from another allocator (before set-up) must never reach free().
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"

class IphoneNewLabelAllocator final : public BaseAllocator
{
public:
    explicit IphoneNewLabelAllocator(const char* name = "IOS new_delete");

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    // Ownership test and removal under one lock.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;

private:
    bool Enter(void* ptr);

    // Lock-free: operator new and delete come from every thread at once.
    ConcurrentOwnershipMap m_Map;
};
