#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

GfxStreamReader::~GfxStreamReader()
{
    if (m_Scratch)
        ORVIX_FREE(kMemGfxThread, m_Scratch);
}

void* GfxStreamReader::Scratch(uint32_t size)
{
    if (size > m_ScratchSize)
    {
        m_Scratch = ORVIX_REALLOC(kMemGfxThread, m_Scratch, size);
        m_ScratchSize = size;
    }
    return m_Scratch;
}

const void* GfxStreamReader::Block(uint32_t size, bool byAddress)
{
    if (byAddress)
    {
        const void* address = nullptr;
        Item(address);
        return address;
    }
    if (m_Stream.GetMode() == ThreadedStreamBuffer::kModeThreaded && size > m_Stream.GetHalfSize())
        return Stream(size);
    return Bytes(size);
}

const void* GfxStreamReader::Stream(uint32_t size)
{
    void* target = Scratch(size > 0 ? size : 1);
    m_Stream.ReadStreamingData(target, size, 4, kGfxStreamChunk);
    return target;
}
