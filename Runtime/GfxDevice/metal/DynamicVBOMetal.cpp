#include "Runtime/GfxDevice/metal/DynamicVBOMetal.h"

#include <algorithm>

#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

namespace
{
// Handles of the render thread's buffers carry this tag, so no main-thread handle is ever taken for one.
constexpr uint32_t kRenderThreadTag = 0x80000000u;
constexpr int32_t kMaxStackRanges = 62;
} // namespace

MetalDynamicVBO::MetalDynamicVBO(GfxDeviceMetal& device, MetalScratchBuffer& pool) : m_Device(device), m_Pool(pool), m_FrameTag(kRenderThreadTag)
{
    m_Records.reserve(64);
}

MetalDynamicVBO::~MetalDynamicVBO() { m_Records.clear(); }

void MetalDynamicVBO::ResetFrameUsage(uint32_t frame)
{
    m_NextChunk = 0;
    m_FrameTag = ((frame + 1) & 0x7FFFFFFFu) | kRenderThreadTag;
    m_Records.clear();
    dynamic_array<uint16_t>(kMemTempAlloc).swap(m_QuadScratch);
}

DynamicChunkRecord* MetalDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create)
{
    if (handle.chunk < 0 || handle.frame != m_FrameTag)
        return nullptr;
    const size_t needed = static_cast<size_t>(handle.chunk) + 1;
    if (m_Records.size() < needed)
    {
        if (!create)
            return nullptr;
        m_Records.resize(needed);
    }
    return &m_Records[static_cast<size_t>(handle.chunk)];
}

uint8_t* MetalDynamicVBO::Allocate(uint32_t bytes, uint32_t alignment, BufferRegion& region)
{
    uint8_t* memory = m_Pool.Allocate(bytes, &region, alignment);
    if (!memory)
        region = BufferRegion();
    return memory;
}

uint8_t* MetalDynamicVBO::AllocateVertices(uint32_t bytes, DynamicChunkRecord& record)
{
    uint8_t* memory = Allocate(bytes, record.stride, record.vertices);
    if (memory)
        m_Device.CountDynamicAllocation(false, bytes);
    return memory;
}

// Index data is aligned to the vertex stride too: both kinds share the pool's chunks.
uint8_t* MetalDynamicVBO::AllocateIndices(uint32_t bytes, DynamicChunkRecord& record)
{
    uint8_t* memory = Allocate(bytes, record.stride, record.indices);
    if (memory)
        m_Device.CountDynamicAllocation(true, bytes);
    return memory;
}

bool MetalDynamicVBO::GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle)
{
    m_Device.FinishDynamicVBOJob();
    if (handle->chunk < 0 || handle->frame != m_FrameTag)
    {
        handle->chunk = static_cast<int32_t>(m_NextChunk++ & 0x7FFFFFFFu);
        handle->frame = m_FrameTag;
    }
    DynamicChunkRecord& record = *GetChunkRecord(*handle, true);
    record = DynamicChunkRecord();
    record.stride = stride;
    record.vertexCount = vertexCount;
    record.indexCount = indexCount;
    record.primitiveMode = primitiveType;
    record.hasIndices = indexCount != 0;
    handle->vertices = nullptr;
    handle->indices = nullptr;
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * vertexCount;
    const uint64_t indexBytes = primitiveType == kPrimitiveQuads ? 0 : static_cast<uint64_t>(indexCount) * 2;
    bool ok = vertexBytes <= UINT32_MAX && indexBytes <= UINT32_MAX;
    if (ok && primitiveType == kPrimitiveQuads && indexCount != 0)
    {
        m_QuadScratch.resize_uninitialized(indexCount);
        handle->indices = m_QuadScratch.data();
    }
    if (ok && vertexBytes != 0)
        ok = (handle->vertices = AllocateVertices(static_cast<uint32_t>(vertexBytes), record)) != nullptr;
    if (ok && indexBytes != 0)
        ok = (handle->indices = reinterpret_cast<uint16_t*>(AllocateIndices(static_cast<uint32_t>(indexBytes), record))) != nullptr;
    if (!ok)
    {
        record = DynamicChunkRecord();
        handle->vertices = nullptr;
        handle->indices = nullptr;
    }
    return ok;
}

void MetalDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten)
{
    DynamicChunkRecord* record = GetChunkRecord(handle, false);
    if (!record)
        return;
    record->vertexCount = verticesWritten;
    record->indexCount = indicesWritten;
    if (record->primitiveMode != kPrimitiveQuads)
        return;
    // The device draws no quads: whole groups of four become two triangles each.
    const uint32_t n = record->hasIndices ? record->indexCount : record->vertexCount;
    const uint32_t quads = n / 4;
    uint16_t* out = quads ? reinterpret_cast<uint16_t*>(AllocateIndices(quads * 12, *record)) : nullptr;
    if (out && record->hasIndices)
        ExpandQuadIndices(out, m_QuadScratch.data(), quads * 4);
    else if (out)
        for (uint32_t q = 0; q < quads; ++q)
        {
            const uint16_t a = static_cast<uint16_t>(4 * q);
            const uint16_t tri[6] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 2), a, static_cast<uint16_t>(a + 2), static_cast<uint16_t>(a + 3)};
            std::copy(tri, tri + 6, out + 6 * q);
        }
    if (n != 0)
    {
        record->hasIndices = true;
        record->indexCount = out ? 6 * quads : 0;
        record->primitiveMode = kPrimitiveTriangles;
    }
    dynamic_array<uint16_t>(kMemTempAlloc).swap(m_QuadScratch);
}

void MetalDynamicVBO::DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
    const DrawParams* params, int32_t paramCount)
{
    m_Device.FinishDynamicVBOJob();
    const DynamicChunkRecord* record = GetChunkRecord(handle, false);
    if (!record || !record->vertices.buffer || record->vertexCount == 0 || (record->hasIndices && (record->indexCount == 0 || !record->indices.buffer)))
        return;
    const DrawParams whole = {record->stride, 0, record->vertexCount, 0, record->indexCount};
    if (!params || paramCount <= 0)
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
    // The wrappers name the regions and own nothing; the draws carry the regions' offsets.
    BufferMetal vertexWrapper(m_Device.GetScratchContext(), record->vertices);
    BufferMetal indexWrapper(m_Device.GetScratchContext(), record->indices);
    const bool indexed = record->hasIndices;
    const uint32_t stride = params[0].value;
    uint32_t highestVertex = 0;
    for (int32_t i = 0; i < paramCount; ++i)
    {
        const DrawParams& p = params[i];
        DrawBuffersRange& r = ranges[i];
        r = DrawBuffersRange();
        r.topology = record->primitiveMode;
        r.vertexCount = p.vertexCount;
        if (indexed)
        {
            r.firstIndexByte = p.firstIndex + record->indices.offset;
            r.indexCount = p.indexCount;
            r.baseVertex = stride ? (record->vertices.offset + stride - 1 + p.firstVertex) / stride : 0;
        }
        else
            r.firstVertex = stride ? (record->vertices.offset + stride - 1 + p.firstVertex) / stride : 0;
        highestVertex = std::max(highestVertex, r.firstVertex + r.baseVertex + r.vertexCount);
    }
    VertexStreamSource streams[4] = {{&vertexWrapper, stride, 0}};
    const int32_t streamCount = AppendDefaultStreams(m_Device, streams, 1, requiredChannels, availableChannels, highestVertex);
    m_Device.DrawBuffers(indexed ? &indexWrapper : nullptr, streams, streamCount, ranges, paramCount, declaration, requiredChannels);
}
