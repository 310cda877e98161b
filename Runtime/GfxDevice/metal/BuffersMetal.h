#pragma once
// The scratch buffer: CPU-written memory for constants and dynamic data, carved linearly out of large
// chunks. A chunk goes back into use only after the GPU completed the last frame that used it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Host/Metal/Metal.h"

struct ScratchAllocation
{
    host::MTLBuffer* buffer = nullptr;
    size_t offset = 0;
    uint8_t* cpu = nullptr;
};

class ScratchBufferMetal
{
public:
    ScratchBufferMetal(host::MTLDevice* device, size_t minimumChunkSize, size_t keptChunks);
    // Null buffer when the device could not make a chunk. Alignment is a power of two.
    ScratchAllocation Allocate(size_t size, size_t alignment, uint32_t frame, uint32_t lastCompletedFrame)
    {
        const size_t at = (m_Position + alignment - 1) & ~(alignment - 1);
        if (m_Current >= 0 && at + size <= m_Capacity)
        {
            m_Position = at + size;
            m_UseFrame = frame;
            return ScratchAllocation{m_Buffer, at, m_Base + at};
        }
        return AllocateFromNewChunk(size, alignment, frame, lastCompletedFrame);
    }
    // The chunk in use is done with for this frame at its write position (the command buffer commits).
    void EndFrame(uint32_t frame);
    size_t GetChunkCount() const { return m_Chunks.size(); }

private:
    ScratchAllocation AllocateFromNewChunk(size_t size, size_t alignment, uint32_t frame, uint32_t lastCompletedFrame);
    struct Chunk
    {
        host::Strong<host::MTLBuffer> buffer;
        size_t position = 0;
        uint32_t lastFrame = 0;
        bool inUse = false;
    };
    host::MTLDevice* m_Device;
    size_t m_MinimumChunkSize;
    size_t m_KeptChunks;
    std::vector<Chunk> m_Chunks;
    int32_t m_Current = -1;
    // The current chunk's, for the fast path.
    host::MTLBuffer* m_Buffer = nullptr;
    uint8_t* m_Base = nullptr;
    size_t m_Position = 0;
    size_t m_Capacity = 0;
    uint32_t m_UseFrame = 0; // the last frame that took memory from the current chunk
};
