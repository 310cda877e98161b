#pragma once
// A named pool of equal-sized blocks, carved from chunks allocated under one memory label: many small
// records of one kind come and go without a trip to the general allocator each. Not thread-safe.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class FixedBlockPool
{
public:
    // The block size is rounded up to the alignment (itself at least pointer-sized).
    FixedBlockPool(const char* name, size_t blockSize, size_t alignment, MemoryLabel label, size_t blocksPerChunk = 64);
    // Frees every chunk; blocks still handed out are reported, since their memory goes with the chunks.
    ~FixedBlockPool();
    FixedBlockPool(const FixedBlockPool&) = delete;
    FixedBlockPool& operator=(const FixedBlockPool&) = delete;

    // Null (reported by the memory manager) when a new chunk cannot be allocated.
    void* Allocate();
    // Null is ignored.
    void Deallocate(void* block);

    const char* GetName() const { return m_Name; }
    size_t GetBlockSize() const { return m_BlockSize; }
    size_t GetAlignment() const { return m_Alignment; }
    MemoryLabel GetLabel() const { return m_Label; }
    size_t GetLiveBlockCount() const { return m_Live; }
    size_t GetChunkCount() const { return m_ChunkCount; }

private:
    struct FreeBlock
    {
        FreeBlock* next;
    };
    struct Chunk
    {
        Chunk* next;
    };

    char m_Name[32];
    size_t m_BlockSize;
    size_t m_Alignment;
    size_t m_BlocksPerChunk;
    size_t m_HeaderSize;
    MemoryLabel m_Label;
    FreeBlock* m_Free = nullptr;
    Chunk* m_Chunks = nullptr;
    size_t m_ChunkCount = 0;
    size_t m_Live = 0;
};
