#include "Runtime/GfxDevice/DynamicVBO.h"

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <atomic>

namespace
{
struct FrameSet
{
    std::atomic<uint32_t> frame{0};
    std::atomic<uint32_t> chunks{0};
};
// The main thread and the render thread take chunks independently, each numbering them in its own set.
FrameSet s_MainSet, s_RenderSet;
constexpr uint32_t kRenderThreadStamp = 0x80000000u;
constexpr uint32_t kFrameBits = 0x7FFFFFFFu;
constexpr int32_t kMaxStackRanges = 62;

// Quad k (a, b, c, d) as the triangles a, b, c, a, c, d; without corner indices the quads are the vertices
// 4k to 4k + 3.
void WriteQuadTriangleIndices(uint16_t* out, const uint16_t* corners, uint32_t quads)
{
    for (uint32_t k = 0; k < quads; ++k, out += 6)
    {
        const uint16_t a = corners ? corners[4 * k] : static_cast<uint16_t>(4 * k);
        const uint16_t b = corners ? corners[4 * k + 1] : static_cast<uint16_t>(a + 1);
        const uint16_t c = corners ? corners[4 * k + 2] : static_cast<uint16_t>(a + 2);
        const uint16_t d = corners ? corners[4 * k + 3] : static_cast<uint16_t>(a + 3);
        out[0] = a, out[1] = b, out[2] = c, out[3] = a, out[4] = c, out[5] = d;
    }
}

DynamicVBOChunkHandle NewHandle(FrameSet& set, uint32_t stamp)
{
    DynamicVBOChunkHandle handle;
    handle.chunk = static_cast<int32_t>(set.chunks.fetch_add(1) & kFrameBits);
    handle.frame = (set.frame.load() & kFrameBits) | stamp;
    return handle;
}
} // namespace

uint32_t DynamicVBOBeginMainFrame()
{
    s_MainSet.chunks.store(0);
    return s_MainSet.frame.fetch_add(1);
}

DynamicVBOChunkHandle NewMainThreadChunkHandle() { return NewHandle(s_MainSet, 0); }

DynamicVBO::DynamicVBO(GfxDevice* device) : DynamicVBO(device, !CurrentThreadIsMainThread()) {}

DynamicVBO::DynamicVBO(GfxDevice* device, bool renderThreadUser) : m_Device(device), m_OffMainThread(renderThreadUser) {}

DynamicVBO::~DynamicVBO() = default;

DynamicVBOChunkHandle DynamicVBO::NewChunkHandle()
{
    return m_OffMainThread ? NewHandle(s_RenderSet, kRenderThreadStamp) : NewHandle(s_MainSet, 0);
}

bool DynamicVBO::IsChunkValid(const DynamicVBOChunkHandle& handle) const
{
    // The stamp's frame bits alone: bit 31 only tells which set numbered the chunk.
    const FrameSet& set = m_OffMainThread ? s_RenderSet : s_MainSet;
    return handle.chunk >= 0 && ((handle.frame ^ set.frame.load()) & kFrameBits) == 0;
}

void DynamicVBO::ResetFrameUsage(uint32_t frame)
{
    s_RenderSet.chunks.store(0);
    s_RenderSet.frame.store(frame + 1);
}

DynamicVBOChunkInfo* DynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle&, bool) { return nullptr; }

bool DynamicVBO::GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle)
{
    // Immediate-mode drawing may still hold a chunk: it is released first, so this one comes after it.
    if (m_Device)
        m_Device->EndPendingDynamicChunk();
    if (!IsChunkValid(*handle))
        *handle = NewChunkHandle();
    handle->vertices = nullptr;
    handle->indices = nullptr;
    DynamicVBOChunkInfo* record = GetChunkRecord(*handle, true);
    if (record)
    {
        record->stride = stride;
        record->vertexCount = vertexCount;
        record->indexCount = indexCount;
        record->topology = primitiveType;
        record->indexed = indexCount != 0;
    }
    // A size past 32 bits would wrap to a small allocation that the caller then writes past.
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * vertexCount;
    uint64_t indexBytes = static_cast<uint64_t>(indexCount) * 2u;
    bool ok = record != nullptr && vertexBytes <= UINT32_MAX && indexBytes <= UINT32_MAX;
    if (ok && primitiveType == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        m_QuadScratch.resize_uninitialized(indexCount);
        handle->indices = indexCount ? m_QuadScratch.data() : nullptr;
        indexBytes = 0;
        ok = indexCount == 0 || (m_QuadScratch.size() == indexCount && m_QuadScratch.data() != nullptr);
    }
    if (ok && vertexBytes != 0)
        ok = (handle->vertices = AllocateVertexSpace(static_cast<uint32_t>(vertexBytes), *handle)) != nullptr;
    if (ok && indexBytes != 0)
        ok = (handle->indices = static_cast<uint16_t*>(AllocateIndexSpace(static_cast<uint32_t>(indexBytes), *handle))) != nullptr;
    if (!ok)
    {
        if (record)
        {
            ReleaseChunkSpace(*handle, 0, 0);
            // Nothing was written: a draw of this chunk draws nothing.
            record->vertexCount = record->indexCount = 0;
        }
        handle->vertices = nullptr;
        handle->indices = nullptr;
    }
    m_LastChunkSucceeded = ok;
    return ok;
}

void DynamicVBO::ConvertQuadList(DynamicVBOChunkHandle& handle, DynamicVBOChunkInfo& record)
{
    const uint32_t n = record.indexed ? record.indexCount : record.vertexCount;
    if (n == 0)
        return;
    const uint32_t quads = n / 4;
    uint16_t* out = quads ? static_cast<uint16_t*>(AllocateIndexSpace(quads * 12u, handle)) : nullptr;
    handle.indices = out;
    if (out)
        WriteQuadTriangleIndices(out, record.indexed ? m_QuadScratch.data() : nullptr, quads);
    record.indexed = true;
    record.indexCount = out ? 6 * quads : 0;
    record.topology = kPrimitiveTriangles;
}

void DynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten)
{
    // A handle of an earlier frame would name a record that now belongs to another chunk.
    DynamicVBOChunkInfo* record = IsChunkValid(handle) ? GetChunkRecord(handle, false) : nullptr;
    if (record == nullptr)
        return;
    record->vertexCount = verticesWritten;
    record->indexCount = indicesWritten;
    if (record->topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        ConvertQuadList(handle, *record);
        dynamic_array<uint16_t>(kMemTempAlloc).swap(m_QuadScratch);
    }
    ReleaseChunkSpace(handle, record->vertexCount, record->indexCount);
}

void DynamicVBO::DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
    VertexDeclaration* declaration, const DynamicVBODrawRange* params, int32_t paramCount)
{
    // Batch jobs or immediate-mode drawing may still be writing in front of this chunk.
    if (m_Device)
        m_Device->EndPendingDynamicChunk();
    const DynamicVBOChunkInfo* record = IsChunkValid(handle) ? GetChunkRecord(handle, false) : nullptr;
    if (record == nullptr || (record->indexed && record->indexCount == 0) || record->vertexCount == 0)
        return;
    const DynamicVBODrawRange whole = {record->stride, 0, record->vertexCount, 0, record->indexCount};
    if (params == nullptr || paramCount <= 0)
    {
        params = &whole;
        paramCount = 1;
    }
    DrawBuffersRange stackRanges[kMaxStackRanges];
    dynamic_array<DrawBuffersRange> heapRanges(kMemTempAlloc);
    DrawBuffersRange* ranges = stackRanges;
    if (paramCount > kMaxStackRanges)
    {
        heapRanges.resize_uninitialized(static_cast<size_t>(paramCount));
        ranges = heapRanges.data();
    }
    // Each range is stored once, whole, rather than cleared and then written again field by field.
    const bool indexed = record->indexed;
    for (int32_t i = 0; i < paramCount; ++i)
    {
        const DynamicVBODrawRange& p = params[i];
        ranges[i] = DrawBuffersRange{record->topology, indexed ? p.firstIndexByte : 0u, indexed ? p.indexCount : 0u, indexed ? p.firstVertexByte : 0u,
            indexed ? 0u : p.firstVertexByte, p.vertexCount, 0u, 0u};
    }
    DrawChunkRanges(handle, requiredChannels, availableChannels, declaration, ranges, paramCount, params[0].stride);
}
