#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"

void GfxStreamWriter::Block(const void* data, uint32_t size, bool byAddress)
{
    // A block without bytes still carries the size it names, as zeroes: the reader reads that many.
    void* zeroes = nullptr;
    if (data == nullptr && size != 0)
    {
        zeroes = ORVIX_MALLOC(kMemTempAlloc, size);
        if (zeroes)
            memset(zeroes, 0, size);
        data = zeroes;
    }
    // A block publishes what comes before it and itself, so the render thread can start on the command
    // while the bytes are copied and has them as soon as they are there.
    if (byAddress && m_Stream.GetMode() == ThreadedStreamBuffer::kModeThreaded)
    {
        void* copy = ORVIX_MALLOC(kMemGfxThread, size > 0 ? size : 1);
        if (copy && data)
            memcpy(copy, data, size);
        Item(copy);
        Submit();
    }
    else if (BlockStreams(size))
        m_Stream.WriteStreamingData(data, size, 4, kGfxStreamChunk);
    else
    {
        Submit();
        Bytes(data, size);
        Submit();
    }
    if (zeroes)
        ORVIX_FREE(kMemTempAlloc, zeroes);
}

GfxStreamReader::~GfxStreamReader()
{
    FreeOwnedBlocks();
    if (m_Owned)
        ORVIX_FREE(kMemGfxThread, m_Owned);
    FreeScratch();
}

void GfxStreamReader::Release()
{
    m_Stream.ReadReleaseData();
    FreeOwnedBlocks();
}

void GfxStreamReader::FreeOwnedBlocks()
{
    for (uint32_t i = 0; i < m_OwnedCount; ++i)
        ORVIX_FREE(kMemGfxThread, m_Owned[i]);
    m_OwnedCount = 0;
}

void GfxStreamReader::EndBlock()
{
    Release();
    FreeScratch();
}

void GfxStreamReader::FreeScratch()
{
    if (m_Scratch)
        ORVIX_FREE(kMemDynamicArray, m_Scratch);
    m_Scratch = nullptr;
    m_ScratchSize = 0;
}

void* GfxStreamReader::Scratch(uint32_t size)
{
    if (size > m_ScratchSize)
    {
        // Nothing in it is kept: a fresh block spares the copy a reallocation would make.
        FreeScratch();
        m_Scratch = ORVIX_MALLOC(kMemDynamicArray, size);
        m_ScratchSize = size;
    }
    return m_Scratch;
}

const void* GfxStreamReader::Block(uint32_t size, bool byAddress)
{
    const bool ring = m_Stream.GetMode() == ThreadedStreamBuffer::kModeThreaded;
    if (byAddress && ring)
    {
        void* copy = nullptr;
        Item(copy);
        // The address is all the ring holds of the block; its bytes are the reader's.
        m_Stream.ReadReleaseData();
        if (copy == nullptr)
            return nullptr;
        if (m_OwnedCount == m_OwnedCapacity)
        {
            const uint32_t capacity = m_OwnedCapacity ? m_OwnedCapacity * 2 : 8;
            void** grown = static_cast<void**>(ORVIX_REALLOC(kMemGfxThread, m_Owned, capacity * sizeof(void*)));
            if (grown == nullptr)
            {
                ORVIX_FREE(kMemGfxThread, copy);
                return nullptr;
            }
            m_Owned = grown;
            m_OwnedCapacity = capacity;
        }
        m_Owned[m_OwnedCount++] = copy;
        return copy;
    }
    if (ring && size > m_Stream.GetHalfSize())
        return Stream(size);
    // The writer may be waiting for room for this very block: what was read before it is given up first.
    m_Stream.ReadReleaseData();
    return Bytes(size);
}

const void* GfxStreamReader::Stream(uint32_t size)
{
    void* target = Scratch(size > 0 ? size : 1);
    m_Stream.ReadStreamingData(target, size, 4, kGfxStreamChunk);
    return target;
}
