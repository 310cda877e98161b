#include "Runtime/Objects/Player/FixedBlockPool.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
size_t RoundUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }
} // namespace

FixedBlockPool::FixedBlockPool(const char* name, size_t blockSize, size_t alignment, MemoryLabel label, size_t blocksPerChunk)
    : m_Label(label)
{
    const char* text = name ? name : "";
    const size_t length = strnlen(text, sizeof(m_Name) - 1);
    memcpy(m_Name, text, length);
    m_Name[length] = '\0';
    // A power of two, at least what a free-list link needs.
    m_Alignment = sizeof(void*);
    while (m_Alignment < alignment)
        m_Alignment *= 2;
    m_BlockSize = RoundUp(blockSize > sizeof(FreeBlock) ? blockSize : sizeof(FreeBlock), m_Alignment);
    m_BlocksPerChunk = blocksPerChunk > 0 ? blocksPerChunk : 1;
    m_HeaderSize = RoundUp(sizeof(Chunk), m_Alignment);
}

FixedBlockPool::~FixedBlockPool()
{
    if (m_Live != 0)
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "Memory pool \"%s\" destroyed with %zu blocks still in use.", m_Name, m_Live);
    while (Chunk* chunk = m_Chunks)
    {
        m_Chunks = chunk->next;
        FreeWithLabel(chunk, m_Label);
    }
}

void* FixedBlockPool::Allocate()
{
    if (m_Free == nullptr)
    {
        char* memory = static_cast<char*>(AllocateWithLabelDefaultOptions(m_HeaderSize + m_BlockSize * m_BlocksPerChunk, m_Label, m_Alignment, __FILE__, __LINE__));
        if (memory == nullptr)
            return nullptr;
        Chunk* chunk = reinterpret_cast<Chunk*>(memory);
        chunk->next = m_Chunks;
        m_Chunks = chunk;
        ++m_ChunkCount;
        // Linked back to front so that blocks are handed out in address order.
        for (size_t i = m_BlocksPerChunk; i-- > 0;)
        {
            FreeBlock* block = reinterpret_cast<FreeBlock*>(memory + m_HeaderSize + i * m_BlockSize);
            block->next = m_Free;
            m_Free = block;
        }
    }
    FreeBlock* block = m_Free;
    m_Free = block->next;
    ++m_Live;
    return block;
}

void FixedBlockPool::Deallocate(void* block)
{
    if (block == nullptr)
        return;
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->next = m_Free;
    m_Free = freed;
    --m_Live;
}
