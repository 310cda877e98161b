#pragma once
// The dynamic vertex buffer over ordinary device buffers. Chunks live until the end of their frame: in
// mode 2 they are packed back to back into buffers of power-of-two sizes (a chunk's vertices, and its
// indices too, start at a multiple of its vertex stride); in mode 1 each chunk takes a buffer of its own.
// Buffers are reused every frame and only grow.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

class GfxDevice;
class GfxBuffer;
struct VertexStreamSource;

// Appends to streams[0, count) the device's default streams for channels the shader needs but the chunk
// lacks, sized for vertexCount vertices; returns the new count (at most 4).
int32_t AppendDefaultStreams(GfxDevice& device, VertexStreamSource* streams, int32_t count, uint32_t needed, uint32_t present, uint32_t vertexCount);

struct DynamicVBOChunkRecord : DynamicVBOChunkInfo
{
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    uint32_t vertexByteOffset = 0;
    uint32_t indexByteOffset = 0;
};

class GenericDynamicVBO final : public DynamicVBO
{
public:
    // Used by the thread that owns the device.
    GenericDynamicVBO(GfxDevice& device, int32_t bufferMode, uint32_t minVertexBufferBytes, uint32_t minIndexBufferBytes);
    ~GenericDynamicVBO() override;

    // The frame that ended: its chunks are forgotten and every buffer is reused from its start.
    void ResetFrameUsage(uint32_t frame) override;
    // A chunk taken again under the same handle starts from a fresh record.
    DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create) override;
    void* AllocateVertexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) override;
    void* AllocateIndexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) override;
    void DrawChunkRanges(const DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
        DrawBuffersRange* ranges, int32_t count, uint32_t stride) override;
    void ReleaseChunkSpace(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices) override;

    const DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& handle) const;
    size_t GetVertexBufferCount() const { return m_Vertices.buffers.size(); }
    size_t GetIndexBufferCount() const { return m_Indices.buffers.size(); }

private:
    struct Space
    {
        dynamic_array<GfxBuffer*> buffers{kMemDefault};
        int32_t cursor = -1;
        uint32_t offset = 0;
        uint32_t minimumSize = 0;
        int32_t target = 0;
    };
    dynamic_array<DynamicVBOChunkRecord>& RecordList(uint32_t frame);
    [[gnu::noinline]] DynamicVBOChunkRecord* SearchRecord(const DynamicVBOChunkHandle& handle, bool create);
    // A chunk's operations (take, write both kinds of space, release, draw) ask for its record one after
    // another: the record found last is kept with the handle that found it until records move or go.
    DynamicVBOChunkRecord* FindRecord(const DynamicVBOChunkHandle& handle)
    {
        if (handle.chunk == m_FoundChunk && handle.frame == m_FoundFrame)
            return m_FoundRecord;
        return GetChunkRecord(handle, false);
    }
    void ForgetFoundRecord()
    {
        m_FoundChunk = -1;
        m_FoundRecord = nullptr;
    }
    void* AllocateSpace(Space& space, uint32_t bytes, const DynamicVBOChunkHandle& handle, bool vertices);
    bool EnsureBuffer(Space& space, int32_t index, uint32_t size);
    [[gnu::noinline]] bool ReplaceBuffer(Space& space, int32_t index, uint32_t size, GfxBuffer* existing);

    GfxDevice& m_Device;
    int32_t m_BufferMode;
    Space m_Vertices;
    Space m_Indices;
    dynamic_array<DynamicVBOChunkRecord> m_Records[3];
    int32_t m_FoundChunk = -1; // -1: none kept
    uint32_t m_FoundFrame = 0;
    DynamicVBOChunkRecord* m_FoundRecord = nullptr;
};
