#pragma once
// Lays several arrays, possibly nested inside one another, out in one allocation and then sets every array
// pointer. The caller frees the block under the label it was committed with.
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

struct BatchedBlockItem
{
    uint64_t destination; // address of the pointer to set, or its offset inside the parent's array
    int32_t parentIndex;  // -1: destination is an address
    uint64_t offset;      // of the array in the block
    uint64_t copyBytes;   // copied from the array an absolute destination pointed to before; 0: none
};

struct BatchedBlockAllocator
{
    static constexpr int kMaxItems = 32;

    uint64_t totalSize = 0;
    uint64_t itemCount = 0;
    uint64_t largestAlignment = 4;
    BatchedBlockItem items[kMaxItems];
};

void BatchedBlockAllocatorInit(BatchedBlockAllocator& batch);
// Appends one array; returns its item index, or -1 (reported) for a bad alignment or parent, a full item
// table or a size that does not fit.
int32_t BatchedBlockAllocatorAdd(BatchedBlockAllocator& batch, uint64_t destination, int32_t parentIndex, uint64_t elementSize,
    uint64_t elementCount, uint64_t alignment, uint64_t copyBytes = 0);
// One allocation of the whole layout; every destination then points at its array. Null (destinations
// untouched) when the memory cannot be had.
void* BatchedBlockAllocatorCommit(BatchedBlockAllocator& batch, MemoryLabel label);

template<class T>
int32_t BatchedBlockAllocatorAdd(BatchedBlockAllocator& batch, T** destination, uint64_t count, uint64_t alignment = alignof(T))
{
    return BatchedBlockAllocatorAdd(batch, reinterpret_cast<uintptr_t>(destination), -1, sizeof(T), count, alignment);
}
