#pragma once
// (Runtime/Objects/Core has its own thread-safe pool under the shorter name; this one keeps the
// registry released at shutdown and the LIFO free list.)
// Equal-sized small elements carved from pages of at least 4096 bytes, with a free list threaded through
// the free elements. Not synchronised: its owner serialises access.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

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
};

void FixedSizeBlockAllocatorInit(FixedSizeBlockAllocator& allocator, MemoryLabel label, int32_t elementSize, uint32_t blockSize, uint32_t alignment);
void* FixedSizeBlockAllocatorAllocate(FixedSizeBlockAllocator& allocator, uint32_t requestedSize);
void* FixedSizeBlockAllocatorAllocateElement(FixedSizeBlockAllocator& allocator);
void FixedSizeBlockAllocatorFree(FixedSizeBlockAllocator& allocator, void* pointer);
void FixedSizeBlockAllocatorFreeAll(FixedSizeBlockAllocator& allocator);
void FixedSizeBlockAllocatorDestroy(FixedSizeBlockAllocator& allocator);
// Registered allocators are destroyed and freed (label PoolAlloc) by the runtime clean-up step.
void FixedSizeBlockAllocatorRegister(FixedSizeBlockAllocator* allocator);
