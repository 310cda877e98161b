/*
 * Hands out vertex and index chunks either from the real device's dynamic VBO or from staging
 * memory, depending on whether the client is recording. When it isn't, calls go straight to the
 * real object. When it is, GetChunk sizes the staging arrays, the caller fills them, ReleaseChunk
 * records their contents as a command and frees them, and DrawChunk records a draw naming the same
 * handle. The counts kept between these calls describe just the latest chunk, so each chunk is
 * released before the next is requested.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include <algorithm>

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

ThreadedDynamicVBO::ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client), m_OwnerThread(CurrentThreadId()) {}

bool ThreadedDynamicVBO::Serialising() const { return m_Client.Records(kGfxWhen_RT); }

// Null without a real device: GetChunk then fails with a blank handle, and release and draw do
// nothing.
DynamicVBO* ThreadedDynamicVBO::Real() const
{
    GfxDevice* real = m_Client.GetRealDevice();
    return real ? real->GetDynamicVBO() : nullptr;
}

// Swapping with an empty temporary gives the memory back at once. Zeroed capacities make a
// repeated ReleaseChunk clamp to 0 and record nothing.
void ThreadedDynamicVBO::FreeStaging()
{
    dynamic_array<uint8_t>(kMemTempAlloc).swap(m_Vertices);
    dynamic_array<uint16_t>(kMemTempAlloc).swap(m_Indices);
    m_VertexCapacity = m_IndexCapacity = 0;
}

bool ThreadedDynamicVBO::GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle)
{
    if (!Serialising())
    {
        DynamicVBO* real = Real();
        if (!real)
        {
            *handle = DynamicVBOChunkHandle();
            return false;
        }
        return real->GetChunk(stride, vertexCount, indexCount, primitiveType, handle);
    }
    m_Stride = stride;
    m_PrimitiveType = primitiveType;
    *handle = ReserveChunkHandle();
    bool ok = true;
    // Multiplied in 64 bits: stride 64 with 67108864 vertices would wrap to 0 in 32 bits and pass
    // the limit below.
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * vertexCount;
    if (vertexCount != 0)
    {
        if (vertexBytes > 0x7FFFFFFFu)
            ok = false;
        else
        {
            m_Vertices.resize_uninitialized(static_cast<size_t>(vertexBytes));
            ok = m_Vertices.size() == vertexBytes && m_Vertices.data() != nullptr;
            handle->vertices = ok ? m_Vertices.data() : nullptr;
        }
    }
    if (ok && indexCount != 0)
    {
        m_Indices.resize_uninitialized(indexCount);
        ok = m_Indices.size() == indexCount && m_Indices.data() != nullptr;
        handle->indices = ok ? m_Indices.data() : nullptr;
    }
    // After a failure both capacities are 0, so a ReleaseChunk that follows anyway is dropped.
    m_VertexCapacity = ok ? vertexCount : 0;
    m_IndexCapacity = ok ? indexCount : 0;
    m_ChunkAcquired = ok;
    return ok;
}

void ThreadedDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten)
{
    if (!Serialising())
    {
        if (DynamicVBO* real = Real())
            real->ReleaseChunk(handle, verticesWritten, indicesWritten);
        return;
    }
    // A caller that overstates what it wrote must not make the stream read past the staging memory.
    verticesWritten = std::min(verticesWritten, m_VertexCapacity);
    indicesWritten = std::min(indicesWritten, m_IndexCapacity);
    m_VerticesWritten = verticesWritten;
    m_IndicesWritten = indicesWritten;
    m_ChunkAcquired = false;
    // Non-empty index staging marks an indexed chunk, which is dropped when no indices were
    // written; a chunk without indices needs only vertices.
    if (verticesWritten == 0 || (indicesWritten == 0 && !m_Indices.empty()))
    {
        FreeStaging();
        return;
    }
    GfxCmdDynamicVBOReleaseChunk payload = {{m_Stride, verticesWritten, indicesWritten, m_PrimitiveType, handle}, m_Vertices.data(), m_Indices.data()};
    m_Client.Write(kGfxCmdDynamicVBOReleaseChunk, payload);
    m_Client.Publish();
    // Must come after the write, since the payload points into the staging arrays.
    FreeStaging();
}

void ThreadedDynamicVBO::DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
    VertexDeclaration* declaration, const DynamicVBODrawRange* params, int32_t paramCount)
{
    if (!Serialising())
    {
        if (DynamicVBO* real = Real())
        {
            // Batch jobs may still be filling the chunk on the real device.
            m_Client.GetRealDevice()->FinishDynamicVBOJob();
            real->DrawChunk(handle, requiredChannels, availableChannels, GfxResolve(declaration), params, paramCount);
        }
        return;
    }
    m_Client.BeforeDrawCall();
    if (!params || paramCount <= 0)
    {
        // Without ranges, the count from the last ReleaseChunk decides whether there is anything
        // to draw.
        if (m_VerticesWritten == 0)
            return;
        params = nullptr;
        paramCount = 0;
    }
    else if (params[0].vertexCount == 0)
        return;
    // The declaration is recorded unresolved, unlike in the direct path above.
    GfxCmdDynamicVBODrawChunk payload = {{requiredChannels, availableChannels, declaration, handle, paramCount}, params};
    m_Client.Write(kGfxCmdDynamicVBODrawChunk, payload);
    m_Client.Publish();
}

// The real chunk doesn't exist yet while recording, so the handle is made on the main thread and
// the worker links it to the real one.
DynamicVBOChunkHandle ThreadedDynamicVBO::ReserveChunkHandle() { return NewMainThreadChunkHandle(); }
