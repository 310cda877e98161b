/*
 * Hands out equal-sized elements under a mutex, reusing a freed one first and otherwise advancing
 * a cursor through the newest block. Free elements and blocks are both chained through a pointer
 * stored in their own first bytes. Init must come before Allocate and Free, and Destroy releases
 * every block, including those with elements still in use.
 */
#include "Runtime/Objects/Core/FixedBlockAllocator.h"

#include <cstring>

namespace
{
size_t RoundUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
}

void FixedBlockAllocatorInit(FixedBlockAllocator& a, MemoryLabel label, const char* name, size_t elementSize,
    size_t blockSize, size_t alignment)
{
    memset(&a, 0, sizeof(a));
    a.label = label;
    a.name = name;
    a.alignment = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    // A free element stores the list link, so it needs room for a pointer, and rounding keeps its
    // neighbours aligned. Size 20 with alignment 8 gives 24. RoundUp works only for powers of two.
    a.elementSize = RoundUp(elementSize < sizeof(void*) ? sizeof(void*) : elementSize, a.alignment);
    // Each block starts with the link to the previous block, padded to the element alignment.
    size_t header = RoundUp(sizeof(void*), a.alignment);
    a.blockSize = blockSize < header + a.elementSize ? header + a.elementSize : blockSize;
    a.mutex = OrvixNew<Mutex>(label);
}

void* FixedBlockAllocatorAllocate(FixedBlockAllocator& a)
{
    Mutex::AutoLock lock(*a.mutex);
    void* element = a.freeList;
    if (element)
    {
        a.freeList = *static_cast<void**>(element);
    }
    else
    {
        if (a.cursor == nullptr || a.cursor + a.elementSize > a.cursorEnd)
        {
            char* block = static_cast<char*>(AllocateWithLabel(a.blockSize, a.alignment, a.label, kAllocateOptionNone, a.name, __LINE__));
            if (block == nullptr)
                return nullptr;
            *reinterpret_cast<void**>(block) = a.blocks;
            a.blocks = block;
            a.cursor = block + RoundUp(sizeof(void*), a.alignment);
            a.cursorEnd = block + a.blockSize;
        }
        element = a.cursor;
        a.cursor += a.elementSize;
    }
    ++a.liveCount;
    return element;
}

void FixedBlockAllocatorFree(FixedBlockAllocator& a, void* element)
{
    if (element == nullptr)
        return;
    Mutex::AutoLock lock(*a.mutex);
    *static_cast<void**>(element) = a.freeList;
    a.freeList = element;
    --a.liveCount;
}

void FixedBlockAllocatorDestroy(FixedBlockAllocator& a)
{
    if (a.mutex == nullptr)
        return;
    for (void* block = a.blocks; block;)
    {
        void* previous = *static_cast<void**>(block);
        FreeWithLabel(block, a.label);
        block = previous;
    }
    OrvixDelete(a.mutex, a.label);
    // The mutex pointer is null from here on, so a second Destroy returns at once.
    memset(&a, 0, sizeof(a));
}
