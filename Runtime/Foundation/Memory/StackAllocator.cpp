#include "Runtime/Foundation/Memory/StackAllocator.h"

#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"

StackAllocator::StackAllocator(uint64_t size, MemoryLabel overflowLabel, const char* name)
    : BaseAllocator(name), m_Buffer(static_cast<char*>(malloc(size))), m_BufferSize(m_Buffer ? size : 0), m_TargetSize(size),
      m_OverflowLabel(overflowLabel), m_Top(nullptr), m_TopEnd(m_Buffer)
{
    Add(m_ReservedBytes, m_BufferSize);
}

StackAllocator::~StackAllocator() { free(m_Buffer); }

BaseAllocator* StackAllocator::OverflowAllocator() const { return GetAllocatorForLabel(m_OverflowLabel); }

void* StackAllocator::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t options, const char* area, int32_t line)
{
    if (void* p = AllocateInBuffer(size, alignment))
        return p;
    BaseAllocator* overflow = OverflowAllocator();
    if (overflow == nullptr)
        return nullptr;
    return overflow->Allocate(size, AlignUp(alignment, 16), m_OverflowLabel, options, area, line);
}

void StackAllocator::Release(char* block)
{
    Header* header = HeaderOf(block);
    if (header->sizeWord & 1)
        return; // freed already
    UncountBlock(header->sizeWord >> 1);
    header->sizeWord |= 1;
}

bool StackAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    if (TryFreeTop(ptr))
        return true;
    char* block = static_cast<char*>(ptr);
    if (!InBuffer(block))
    {
        // Came from the overflow path, or from wherever the block was made before this thread's set-up.
        BaseAllocator* overflow = OverflowAllocator();
        if (overflow != nullptr && overflow->Contains(block))
            overflow->Deallocate(block);
        else
            MemoryManagerFreeByOwnership(block);
        return true;
    }
    // Freed out of order: its space comes back once every block above it is freed.
    Release(block);
    return true;
}

void* StackAllocator::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    char* block = static_cast<char*>(ptr);
    if (!InBuffer(block))
        return MemoryManagerReallocateMoving(OverflowAllocator(), ptr, size, AlignUp(alignment, 16), m_OverflowLabel);

    Header* header = HeaderOf(block);
    uint64_t oldSize = header->sizeWord >> 1;
    uint64_t room = oldSize + uint64_t(m_Buffer + m_BufferSize - TopEnd());
    bool aligned = reinterpret_cast<uintptr_t>(block) % (alignment < 8 ? 8 : alignment) == 0;
    if (aligned && (block == m_Top || size <= oldSize) && room > size && size <= kMaxBlockSize)
    {
        header->sizeWord = static_cast<uint32_t>(size * 2) | (header->sizeWord & 1);
        if (block == m_Top)
            m_TopEnd = block + size;
        if (size >= oldSize)
            Add(m_AllocatedBytes, size - oldSize);
        else
            Sub(m_AllocatedBytes, oldSize - size);
        UpdatePeak();
        return block;
    }
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    memcpy(fresh, block, oldSize < size ? oldSize : size);
    TryDeallocate(block);
    return fresh;
}

bool StackAllocator::Contains(const void* ptr)
{
    if (ptr == m_Top && ptr != nullptr)
        return true;
    if (GetNumberOfAllocations() > 0 && InBuffer(ptr))
        return true;
    BaseAllocator* overflow = OverflowAllocator();
    return overflow != nullptr && overflow->Contains(ptr);
}

uint64_t StackAllocator::GetPtrSize(const void* ptr)
{
    if (InBuffer(ptr))
        return BlockSize(ptr);
    BaseAllocator* overflow = OverflowAllocator();
    return overflow != nullptr ? overflow->GetPtrSize(ptr) : 0;
}

void StackAllocator::FrameMaintenance(bool)
{
    if (m_BufferSize == m_TargetSize || m_Top != nullptr)
        return;
    free(m_Buffer);
    Sub(m_ReservedBytes, m_BufferSize);
    m_Buffer = static_cast<char*>(malloc(m_TargetSize));
    m_BufferSize = m_Buffer ? m_TargetSize : 0;
    m_TopEnd = m_Buffer;
    Add(m_ReservedBytes, m_BufferSize);
}
