#pragma once
// Pool of equal-sized elements carved from labelled blocks; elements return to a free list and blocks
// are released only when the pool is destroyed. Thread-safe.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"

struct FixedBlockAllocator
{
    MemoryLabel label;
    const char* name;
    size_t elementSize;
    size_t blockSize;
    size_t alignment;
    void* freeList;
    void* blocks;
    char* cursor;
    char* cursorEnd;
    size_t liveCount;
    Mutex* mutex;
};

void FixedBlockAllocatorInit(FixedBlockAllocator& allocator, MemoryLabel label, const char* name, size_t elementSize,
    size_t blockSize, size_t alignment);
void* FixedBlockAllocatorAllocate(FixedBlockAllocator& allocator);
void FixedBlockAllocatorFree(FixedBlockAllocator& allocator, void* element);
void FixedBlockAllocatorDestroy(FixedBlockAllocator& allocator);
