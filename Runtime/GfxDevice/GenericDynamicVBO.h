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

// A chunk handle without memory, numbered like the chunks of buffers made on the main thread.
DynamicVBOChunkHandle NewMainThreadChunkHandle();
// The main thread's numbering moves past the frame that ended.
void AdvanceMainThreadChunkFrame(uint32_t frameFence);

struct DynamicVBOChunkRecord
{
    bool indexed = false;
    uint32_t stride = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    int32_t topology = -1;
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

    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten) override;
    void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
        const DrawParams* params, int32_t paramCount) override;
    // The frame that ended: its chunks are forgotten and every buffer is reused from its start.
    void NewFrame(uint32_t frameFence) override;

    bool IsChunkValid(const DynamicVBOChunkHandle& handle) const;
    const DynamicVBOChunkRecord* GetChunkRecord(const DynamicVBOChunkHandle& handle) const;
    size_t GetVertexBufferCount() const { return m_Vertices.buffers.size(); }
    size_t GetIndexBufferCount() const { return m_Indices.buffers.size(); }
    bool LastChunkSucceeded() const { return m_LastChunkSucceeded; }

private:
    struct Space
    {
        dynamic_array<GfxBuffer*> buffers{kMemDefault};
        int32_t cursor = -1;
        uint32_t offset = 0;
        uint32_t minimumSize = 0;
        int32_t target = 0;
    };
    uint32_t CurrentFrame() const;
    DynamicVBOChunkHandle NewChunkHandle();
    dynamic_array<DynamicVBOChunkRecord>& RecordList(uint32_t frame);
    DynamicVBOChunkRecord* Record(const DynamicVBOChunkHandle& handle, bool create);
    void* AllocateSpace(Space& space, uint32_t bytes, uint32_t stride, GfxBuffer*& out);
    bool EnsureBuffer(Space& space, int32_t index, uint32_t size);
    void ReleaseChunkSpace(DynamicVBOChunkRecord& record, uint32_t vertices, uint32_t indices);

    GfxDevice& m_Device;
    int32_t m_BufferMode;
    bool m_OffMainThread;
    bool m_LastChunkSucceeded = false;
    Space m_Vertices;
    Space m_Indices;
    // Quad lists the device cannot draw are gathered here and written out as triangles on release.
    dynamic_array<uint16_t> m_QuadScratch{kMemTempAlloc};
    dynamic_array<DynamicVBOChunkRecord> m_Records[3];
};
