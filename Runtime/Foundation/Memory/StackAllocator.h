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

    // Bump allocation in the buffer; null when the request does not fit.
    void* AllocateInBuffer(uint64_t size, uint64_t alignment);
    bool InBuffer(const void* ptr) const { return ptr >= m_Buffer && ptr < m_Buffer + m_BufferSize; }
    bool IsEmpty() const { return m_Top == nullptr; }
    MemoryLabel GetOverflowLabel() const { return m_OverflowLabel; }
    uint64_t GetBufferSize() const { return m_BufferSize; }

    static constexpr uint64_t kHeaderSize = 16;

private:
    struct Header
    {
        char* previous;
        uint32_t sizeWord; // size * 2 + freed flag
        uint32_t unused;
    };
    static Header* HeaderOf(const void* block) { return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(block)) - kHeaderSize); }
    static uint64_t BlockSize(const void* block) { return HeaderOf(block)->sizeWord >> 1; }
    char* TopEnd() const { return m_Top ? m_Top + BlockSize(m_Top) : m_Buffer; }
    void Release(char* block);
    BaseAllocator* OverflowAllocator() const;

    char* m_Buffer;
    uint64_t m_BufferSize;
    uint64_t m_TargetSize;
    MemoryLabel m_OverflowLabel;
    char* m_Top;
};
