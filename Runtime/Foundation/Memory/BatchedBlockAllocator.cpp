#include "Runtime/Foundation/Memory/BatchedBlockAllocator.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

void BatchedBlockAllocatorInit(BatchedBlockAllocator& batch)
{
    batch.totalSize = 0;
    batch.itemCount = 0;
    batch.largestAlignment = 4;
}

int32_t BatchedBlockAllocatorAdd(BatchedBlockAllocator& batch, uint64_t destination, int32_t parentIndex, uint64_t elementSize,
    uint64_t elementCount, uint64_t alignment, uint64_t copyBytes)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
    {
        ErrorString("BatchedBlockAllocator: the alignment must be a power of two.");
        return -1;
    }
    if (parentIndex < -1 || parentIndex >= static_cast<int64_t>(batch.itemCount))
    {
        ErrorString("BatchedBlockAllocator: the parent must be an array added before.");
        return -1;
    }
    if (batch.itemCount >= BatchedBlockAllocator::kMaxItems)
    {
        ErrorString("BatchedBlockAllocator: too many arrays in one batch.");
        return -1;
    }
    uint64_t offset = (batch.totalSize + alignment - 1) & ~(alignment - 1);
    if (offset < batch.totalSize || (elementCount != 0 && elementSize > (UINT64_MAX - offset) / elementCount))
    {
        ErrorString("BatchedBlockAllocator: the batch is too large.");
        return -1;
    }
    BatchedBlockItem& item = batch.items[batch.itemCount];
    item.destination = destination;
    item.parentIndex = parentIndex;
    item.offset = offset;
    item.copyBytes = copyBytes;
    batch.totalSize = offset + elementSize * elementCount;
    if (alignment > batch.largestAlignment)
        batch.largestAlignment = alignment;
    return static_cast<int32_t>(batch.itemCount++);
}

void* BatchedBlockAllocatorCommit(BatchedBlockAllocator& batch, MemoryLabel label)
{
    char* block = static_cast<char*>(AllocateWithLabel(batch.totalSize, batch.largestAlignment, label, kAllocateOptionNone, "BatchedBlockAllocator", __LINE__));
    if (block == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < batch.itemCount; ++i)
    {
        const BatchedBlockItem& item = batch.items[i];
        char* destination = item.parentIndex < 0 ? reinterpret_cast<char*>(item.destination)
                                                 : block + batch.items[item.parentIndex].offset + item.destination;
        void* array = block + item.offset;
        // Only a caller's own pointer can name an old array; one inside the new block holds nothing yet.
        if (item.copyBytes != 0 && item.parentIndex < 0)
        {
            void* previous;
            memcpy(&previous, destination, sizeof(previous));
            if (previous != nullptr)
                memcpy(array, previous, item.copyBytes);
        }
        memcpy(destination, &array, sizeof(array));
    }
    return block;
}
