/*
 * Keeps one record per chunk number and uses it to link allocation to drawing. A record has to be
 * created first; Allocate then fills its vertex or index region from the pool, and DrawChunkRanges
 * reads both regions back to shift the caller's ranges and issue the draw. A failed allocation
 * leaves an empty region, which the draw later checks for.
 */
#include "Runtime/GfxDevice/metal/DynamicVBOMetal.h"

#include <algorithm>

#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

MetalDynamicVBO::MetalDynamicVBO(GfxDeviceMetal& device, MetalScratchBuffer& pool) : DynamicVBO(&device, true), m_Device(device), m_Pool(pool)
{
    m_Records.reserve(64);
}

MetalDynamicVBO::~MetalDynamicVBO() { m_Records.clear(); }

void MetalDynamicVBO::ResetFrameUsage(uint32_t frame)
{
    DynamicVBO::ResetFrameUsage(frame);
    m_Records.clear();
}

// The chunk number is the array index, so chunk 5 needs six records. The returned pointer goes
// into the array and can dangle once a later create grows it.
DynamicChunkRecord* MetalDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create)
{
    if (handle.chunk < 0)
        return nullptr;
    const size_t needed = static_cast<size_t>(handle.chunk) + 1;
    if (m_Records.size() < needed)
    {
        if (!create)
            return nullptr;
        m_Records.resize(needed);
    }
    DynamicChunkRecord& record = m_Records[static_cast<size_t>(handle.chunk)];
    // Taken again: the regions of the chunk before are let go.
    if (create)
        record = DynamicChunkRecord();
    return &record;
}

// Index data is aligned to the vertex stride too: both kinds share the pool's chunks.
uint8_t* MetalDynamicVBO::Allocate(uint32_t bytes, const DynamicVBOChunkHandle& handle, bool vertices)
{
    DynamicChunkRecord* record = GetChunkRecord(handle, false);
    if (record == nullptr)
        return nullptr;
    BufferRegion& region = vertices ? record->vertices : record->indices;
    // The record's stride is passed as the alignment, so it must be set before memory is
    // requested.
    uint8_t* memory = m_Pool.Allocate(bytes, &region, record->stride);
    if (!memory)
    {
        // Clearing the region keeps a failed request from leaving an earlier one's buffer to be
        // drawn.
        region = BufferRegion();
        return nullptr;
    }
    m_Device.CountDynamicAllocation(!vertices, bytes);
    return memory;
}

void* MetalDynamicVBO::AllocateVertexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) { return Allocate(bytes, handle, true); }

void* MetalDynamicVBO::AllocateIndexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) { return Allocate(bytes, handle, false); }

// Rewrites the caller's ranges in place, so passing the same array again would add the region
// offsets twice.
void MetalDynamicVBO::DrawChunkRanges(const DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
    VertexDeclaration* declaration, DrawBuffersRange* ranges, int32_t count, uint32_t stride)
{
    const DynamicChunkRecord* record = GetChunkRecord(handle, false);
    if (record == nullptr || !record->vertices.buffer || (record->indexed && !record->indices.buffer))
        return;
    // The wrappers name the regions and own nothing; the draws carry the regions' offsets.
    BufferMetal vertexWrapper(m_Device.GetScratchContext(), record->vertices);
    BufferMetal indexWrapper(m_Device.GetScratchContext(), record->indices);
    const bool indexed = record->indices.buffer != nullptr;
    uint32_t highestVertex = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        DrawBuffersRange& r = ranges[i];
        if (indexed)
        {
            // Index positions are in bytes: a range at byte 12 in a region at offset 256 starts at
            // 268.
            r.firstIndexByte += record->indices.offset;
            r.baseVertex = stride ? (record->vertices.offset + stride - 1 + r.baseVertex) / stride : 0;
        }
        else
            r.firstVertex = stride ? (record->vertices.offset + stride - 1 + r.firstVertex) / stride : 0;
        highestVertex = std::max(highestVertex, r.firstVertex + r.baseVertex + r.vertexCount);
    }
    // The stream offset stays 0 because the ranges already include the region's start.
    VertexStreamSource streams[4] = {{&vertexWrapper, stride, 0}};
    const int32_t streamCount = AppendDefaultStreams(m_Device, streams, 1, requiredChannels, availableChannels, highestVertex);
    m_Device.DrawBuffers(indexed ? &indexWrapper : nullptr, streams, streamCount, ranges, count, declaration, requiredChannels);
}
