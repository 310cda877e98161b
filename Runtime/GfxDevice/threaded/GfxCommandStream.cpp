#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"

void GfxStreamWriter::Block(const void* data, uint32_t size, bool byAddress)
{
    // A block publishes what comes before it and itself, so the render thread can start on the command
    // while the bytes are copied and has them as soon as they are there.
    if (byAddress)
    {
        Item(data);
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
}

GfxStreamReader::~GfxStreamReader()
{
    if (m_Scratch)
        ORVIX_FREE(kMemGfxThread, m_Scratch);
}

void GfxStreamReader::Release() { m_Stream.ReadReleaseData(); }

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
        const void* data = nullptr;
        Item(data);
        return data;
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
