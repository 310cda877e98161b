#pragma once
// The interface every allocator of the memory manager implements, with the statistics each one keeps.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class BaseAllocator
{
public:
    explicit BaseAllocator(const char* name);
    virtual ~BaseAllocator();
    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;

    virtual void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) = 0;
    virtual void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) = 0;
    virtual void Deallocate(void* ptr) = 0;
    virtual bool TryDeallocate(void* ptr);
    virtual bool Contains(const void* ptr) = 0;
    // The size the caller asked for.
    virtual uint64_t GetPtrSize(const void* ptr) = 0;
    // False when the calling thread has no allocator behind this one (thread-local allocators).
    virtual bool IsAssigned() const { return true; }
    virtual bool ValidateIntegrity() { return true; }

    virtual uint64_t GetAllocatedMemorySize() const { return m_AllocatedBytes.load(std::memory_order_relaxed); }
    virtual uint64_t GetReservedMemorySize() const { return m_ReservedBytes.load(std::memory_order_relaxed); }
    virtual uint64_t GetPeakAllocatedMemorySize() const { return m_PeakAllocatedBytes.load(std::memory_order_relaxed); }
    virtual uint64_t GetAllocatorOverhead() const { return m_OverheadBytes.load(std::memory_order_relaxed); }
    virtual int32_t GetNumberOfAllocations() const { return m_NumAllocations.load(std::memory_order_relaxed); }

    virtual void ReservedHook1() {}
    virtual void ReservedHook2() {}

    virtual void ThreadInitialize(BaseAllocator* threadAllocator) { (void)threadAllocator; }
    virtual void ThreadCleanup() {}
    virtual void FrameMaintenance(bool cleanup) { (void)cleanup; }

    virtual uint64_t ReservedQuery() const { return 0; }
    virtual bool ReservedFlag() const { return true; }

    // Past the interface's fixed slots: whether the block was freed and waits in this allocator's cache for
    // reuse, so that the manager neither frees it again nor takes it for a block of the system heap.
    virtual bool IsCachedBlock(const void* ptr)
    {
        (void)ptr;
        return false;
    }

    const char* GetName() const { return m_Name; }
    int32_t GetAllocatorIdentifier() const { return m_AllocatorIdentifier; }

protected:
    // Counter updates. Each allocator serialises its own writers (a lock, or a single owning thread), so a
    // plain load and store suffice; the counters are atomic only so that reports may read them from any thread.
    static void Add(std::atomic<uint64_t>& counter, uint64_t amount)
    {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    static void Sub(std::atomic<uint64_t>& counter, uint64_t amount)
    {
        counter.store(counter.load(std::memory_order_relaxed) - amount, std::memory_order_relaxed);
    }
    void RegisterAllocation(uint64_t size, uint64_t reserved, uint64_t overhead)
    {
        m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        Add(m_AllocatedBytes, size);
        Add(m_ReservedBytes, reserved);
        Add(m_OverheadBytes, overhead);
        UpdatePeak();
    }
    void RegisterDeallocation(uint64_t size, uint64_t reserved, uint64_t overhead)
    {
        m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        Sub(m_AllocatedBytes, size);
        Sub(m_ReservedBytes, reserved);
        Sub(m_OverheadBytes, overhead);
    }
    void UpdatePeak()
    {
        uint64_t allocated = m_AllocatedBytes.load(std::memory_order_relaxed);
        if (allocated > m_PeakAllocatedBytes.load(std::memory_order_relaxed))
            m_PeakAllocatedBytes.store(allocated, std::memory_order_relaxed);
    }

    const char* m_Name;
    int32_t m_AllocatorIdentifier;
    std::atomic<int32_t> m_NumAllocations {0};
    std::atomic<uint64_t> m_AllocatedBytes {0};
    std::atomic<uint64_t> m_ReservedBytes {0};
    std::atomic<uint64_t> m_PeakAllocatedBytes {0};
    std::atomic<uint64_t> m_OverheadBytes {0};
};
