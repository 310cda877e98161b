#pragma once
// The one registered allocator behind `TempAlloc`: it finds the calling thread's own allocator through a
// thread-local slot. Only one instance may exist, since the slot is shared by all instances.
#include <atomic>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

template<class ThreadAllocator>
class TLSAllocator final : public BaseAllocator
{
public:
    static constexpr int kMaxThreadAllocators = 128;

    explicit TLSAllocator(const char* name);
    ~TLSAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override
    {
        ThreadAllocator* a = Current();
        return a ? a->Allocate(size, alignment, label, options, area, line) : nullptr;
    }
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override
    {
        ThreadAllocator* a = Current();
        return a ? a->Reallocate(ptr, size, alignment, label, options, area, line) : nullptr;
    }
    // Callers free only blocks of their own thread here.
    void Deallocate(void* ptr) override
    {
        if (ThreadAllocator* a = Current())
            a->Deallocate(ptr);
    }
    bool TryDeallocate(void* ptr) override
    {
        ThreadAllocator* a = Current();
        return a ? a->TryDeallocate(ptr) : false;
    }
    bool Contains(const void* ptr) override
    {
        ThreadAllocator* a = Current();
        return a ? a->Contains(ptr) : false;
    }
    uint64_t GetPtrSize(const void* ptr) override
    {
        ThreadAllocator* a = Current();
        return a ? a->GetPtrSize(ptr) : 0;
    }
    bool IsAssigned() const override { return Current() != nullptr; }

    uint64_t GetAllocatedMemorySize() const override;
    uint64_t GetReservedMemorySize() const override;
    uint64_t GetAllocatorOverhead() const override;

    void ThreadInitialize(BaseAllocator* threadAllocator) override;
    void ThreadCleanup() override;
    void FrameMaintenance(bool cleanup) override
    {
        if (ThreadAllocator* a = Current())
            a->FrameMaintenance(cleanup);
    }

    static ThreadAllocator* Current() { return s_Current; }
    int GetRegisteredThreadAllocatorCount() const;

private:
    template<class Fn>
    uint64_t Sum(Fn fn) const;

    static inline constinit thread_local ThreadAllocator* s_Current = nullptr;
    static std::atomic<int> s_Instances;

    mutable Mutex m_TableMutex;
    ThreadAllocator* m_Table[kMaxThreadAllocators] = {};
};

class StackAllocator;
extern template class TLSAllocator<StackAllocator>;
