#pragma once
// Equal-sized small elements carved from pages of at least 4096 bytes, with a last-in first-out free list
// threaded through the free elements. Blocks are released only when the allocator is destroyed.
// FixedSizeBlockAllocator* is not synchronised (its owner serialises access); FixedBlockAllocator* is the
// same allocator behind a lock of its own, with elements rounded up to the alignment.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Mutex;

struct FixedSizeBlockAllocator
{
    uint32_t elementSize = 0;
    uint32_t blockSize = 0;
    uint32_t elementsPerBlock = 0;
    dynamic_array<void*> blocks{kMemPoolAlloc};
    void* freeList = nullptr;
    bool growthEnabled = false;
    uint32_t blockAlignment = 16;
    MemoryLabel label = kMemPoolAlloc;
    const char* name = nullptr; // reported as the area of block allocations
    Mutex* mutex = nullptr;     // FixedBlockAllocator only
};
typedef FixedSizeBlockAllocator FixedBlockAllocator;

void FixedSizeBlockAllocatorInit(FixedSizeBlockAllocator& allocator, MemoryLabel label, int32_t elementSize, uint32_t blockSize, uint32_t alignment);
void* FixedSizeBlockAllocatorAllocate(FixedSizeBlockAllocator& allocator, uint32_t requestedSize);
void* FixedSizeBlockAllocatorAllocateElement(FixedSizeBlockAllocator& allocator);
void FixedSizeBlockAllocatorFree(FixedSizeBlockAllocator& allocator, void* pointer);
void FixedSizeBlockAllocatorFreeAll(FixedSizeBlockAllocator& allocator);
void FixedSizeBlockAllocatorDestroy(FixedSizeBlockAllocator& allocator);
// Registered allocators are destroyed and freed (label PoolAlloc) by the runtime clean-up step.
void FixedSizeBlockAllocatorRegister(FixedSizeBlockAllocator* allocator);

// The thread-safe form; null when memory runs out.
void FixedBlockAllocatorInit(FixedBlockAllocator& allocator, MemoryLabel label, const char* name, size_t elementSize,
    size_t blockSize, size_t alignment);
void* FixedBlockAllocatorAllocate(FixedBlockAllocator& allocator);
void FixedBlockAllocatorFree(FixedBlockAllocator& allocator, void* element);
void FixedBlockAllocatorDestroy(FixedBlockAllocator& allocator);
