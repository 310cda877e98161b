#pragma once
// Private last-in-first-out buffer of one thread for `TempAlloc`. Requests that do not fit go to the
// allocator of the overflow label.
#include "Runtime/Foundation/Memory/BaseAllocator.h"

class StackAllocator final : public BaseAllocator
{
public:
    StackAllocator(uint64_t size, MemoryLabel overflowLabel, const char* name);
    ~StackAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override { TryDeallocate(ptr); }
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    void FrameMaintenance(bool cleanup) override;
    // Every live block costs its header.
    uint64_t GetAllocatorOverhead() const override { return uint64_t(GetNumberOfAllocations()) * kHeaderSize; }

    // Bump allocation in the buffer; null when the request does not fit.
    void* AllocateInBuffer(uint64_t size, uint64_t alignment)
    {
        if (alignment < 8)
            alignment = 8;
        char* start = AlignUp(m_TopEnd, alignment);
        uint64_t gap = AlignUp(uintptr_t(kHeaderSize), alignment);
        char* end = m_Buffer + m_BufferSize;
        if (size > kMaxBlockSize || start < m_Buffer || start >= end || uint64_t(end - start) < AlignUp(size + gap, alignment))
            return nullptr;
        char* block = start + gap;
        Header* header = HeaderOf(block);
        header->previous = m_Top;
        header->sizeWord = static_cast<uint32_t>(size * 2);
        m_Top = block;
        m_TopEnd = block + size;
        CountBlock(size);
        return block;
    }
    // Frees the top block; false (nothing done) for any other pointer.
    bool TryFreeTop(void* ptr)
    {
        if (ptr != m_Top || ptr == nullptr)
            return false;
        Header* header = HeaderOf(m_Top);
        UncountBlock(header->sizeWord >> 1);
        header->sizeWord |= 1;
        PopFreedBlocks();
        return true;
    }
    bool InBuffer(const void* ptr) const { return ptr >= m_Buffer && ptr < m_Buffer + m_BufferSize; }
    bool IsEmpty() const { return m_Top == nullptr; }
    MemoryLabel GetOverflowLabel() const { return m_OverflowLabel; }
    uint64_t GetBufferSize() const { return m_BufferSize; }

    static constexpr uint64_t kHeaderSize = 16;
    // Sizes are kept doubled in a u32 beside the freed flag.
    static constexpr uint64_t kMaxBlockSize = 0x7FFFFFFFu;

private:
    static uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
    static char* AlignUp(char* p, uint64_t alignment) { return reinterpret_cast<char*>(AlignUp(reinterpret_cast<uintptr_t>(p), alignment)); }
    struct Header
    {
        char* previous;
        uint32_t sizeWord; // size * 2 + freed flag
        uint32_t unused;
    };
    static Header* HeaderOf(const void* block) { return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block)) - kHeaderSize); }
    static uint64_t BlockSize(const void* block) { return HeaderOf(block)->sizeWord >> 1; }
    char* TopEnd() const { return m_TopEnd; }
    void PopFreedBlocks()
    {
        while (m_Top != nullptr && (HeaderOf(m_Top)->sizeWord & 1))
            m_Top = HeaderOf(m_Top)->previous;
        m_TopEnd = m_Top ? m_Top + BlockSize(m_Top) : m_Buffer;
    }
    // Statistics of the owning thread only: plain stores, read atomically by reports.
    void CountBlock(uint64_t size)
    {
        m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        uint64_t allocated = m_AllocatedBytes.load(std::memory_order_relaxed) + size;
        m_AllocatedBytes.store(allocated, std::memory_order_relaxed);
        if (allocated > m_PeakAllocatedBytes.load(std::memory_order_relaxed))
            m_PeakAllocatedBytes.store(allocated, std::memory_order_relaxed);
    }
    void UncountBlock(uint64_t size)
    {
        m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        Sub(m_AllocatedBytes, size);
    }
    void Release(char* block);
    BaseAllocator* OverflowAllocator() const;

    char* m_Buffer;
    uint64_t m_BufferSize;
    uint64_t m_TargetSize;
    MemoryLabel m_OverflowLabel;
    char* m_Top;
    char* m_TopEnd; // end of the top block, or the buffer start
};
