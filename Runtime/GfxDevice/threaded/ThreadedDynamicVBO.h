#pragma once
// The client's dynamic vertex buffer. While the client records, a chunk is main-thread staging memory;
// its release ships the written vertices and indices through the stream to the real device's dynamic VBO
// on the render thread, and its draw is recorded against that. Otherwise every call goes to the real
// device's buffer at once. Used by the thread that drives the client.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

class GfxDeviceClient;

class ThreadedDynamicVBO final : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client);
    ~ThreadedDynamicVBO() override = default;

    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten) override;
    void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
        const DynamicVBODrawRange* params, int32_t paramCount) override;
    // The memory and the draws are the real buffer's: the proxy's hooks give and draw nothing.
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    // A chunk handle without memory, in the main thread's numbering, for batch jobs that write on the render thread: the worker links the
    // real chunk it gets to this handle's number, and a draw of the handle draws that chunk.
    DynamicVBOChunkHandle ReserveChunkHandle();
    // The thread that made the buffer, the one expected to use it.
    ThreadId GetOwnerThread() const { return m_OwnerThread; }

private:
    bool Serialising() const;
    DynamicVBO* Real() const;
    void FreeStaging();

    GfxDeviceClient& m_Client;
    dynamic_array<uint8_t> m_Vertices{kMemTempAlloc};
    dynamic_array<uint16_t> m_Indices{kMemTempAlloc};
    uint32_t m_VerticesWritten = 0;
    uint32_t m_IndicesWritten = 0;
    uint32_t m_Stride = 0;
    int32_t m_PrimitiveType = 0;
    // What the open chunk holds: a release never ships more than was handed out.
    uint32_t m_VertexCapacity = 0;
    uint32_t m_IndexCapacity = 0;
    bool m_ChunkAcquired = false;
    ThreadId m_OwnerThread;
};
