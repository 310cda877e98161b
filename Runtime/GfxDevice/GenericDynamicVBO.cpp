#include "Runtime/GfxDevice/GenericDynamicVBO.h"

#include <algorithm>
#include <bit>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
uint32_t NextPowerOfTwo(uint32_t v)
{
    // Past the highest power of two a size stays as it is.
    return v > 0x80000000u ? v : std::bit_ceil(v);
}

} // namespace

// The device's default streams after the chunk's own, once per kind, in channel order: the order in which
// vertex declarations number the streams of channels a layout lacks (normal and tangent share kind 1).
int32_t AppendDefaultStreams(GfxDevice& device, VertexStreamSource* streams, int32_t count, uint32_t needed, uint32_t present, uint32_t vertexCount)
{
    // A chunk that has every channel asked for needs no default stream, whatever the device supports.
    if ((needed & ~present & 0xFFu) == 0)
        return count;
    const uint32_t missing = needed & ~present & static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask) & 0xFFu;
    if (missing == 0)
        return count;
    bool added[2] = {};
    for (int32_t c = 0; c < 8 && count < 4; ++c)
    {
        if ((missing & (1u << c)) == 0)
            continue;
        const int32_t kind = c == 1 || c == 7 ? 1 : 0;
        if (added[kind])
            continue;
        added[kind] = true;
        streams[count++] = device.GetDefaultVertexBuffer(kind, static_cast<int32_t>(std::min<uint32_t>(vertexCount, 0x7FFFFFFFu)));
    }
    return count;
}

GenericDynamicVBO::GenericDynamicVBO(GfxDevice& device, int32_t bufferMode, uint32_t minVertexBufferBytes, uint32_t minIndexBufferBytes)
    : DynamicVBO(&device), m_Device(device), m_BufferMode(bufferMode)
{
    m_Vertices.minimumSize = minVertexBufferBytes;
    m_Vertices.target = kGfxBufferVertex;
    m_Vertices.buffers.reserve(8);
    m_Indices.minimumSize = minIndexBufferBytes;
    m_Indices.target = kGfxBufferIndex;
    m_Indices.buffers.reserve(8);
    for (dynamic_array<DynamicVBOChunkRecord>& list : m_Records)
    {
        list.set_label(kMemRenderer);
        list.reserve(64);
    }
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    for (Space* space : {&m_Vertices, &m_Indices})
        for (GfxBuffer* buffer : space->buffers)
            if (buffer)
                m_Device.DeleteBuffer(buffer);
}

dynamic_array<DynamicVBOChunkRecord>& GenericDynamicVBO::RecordList(uint32_t frame)
{
    return (frame & 0x80000000u) ? m_Records[2] : m_Records[frame & 1u];
}

DynamicVBOChunkRecord* GenericDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& handle, bool create)
{
    // The found record answers most lookups: they pay for nothing of the search.
    if (!create && handle.chunk >= 0 && handle.chunk == m_FoundChunk && handle.frame == m_FoundFrame)
        return m_FoundRecord;
    return SearchRecord(handle, create);
}

DynamicVBOChunkRecord* GenericDynamicVBO::SearchRecord(const DynamicVBOChunkHandle& handle, bool create)
{
    if (handle.chunk < 0)
        return nullptr;
    dynamic_array<DynamicVBOChunkRecord>& list = RecordList(handle.frame);
    const size_t needed = static_cast<size_t>(handle.chunk) + 1;
    bool fresh = false;
    if (list.size() < needed)
    {
        if (!create)
            return nullptr;
        // Grown by doubling only when full: chunk numbers rise by one, so growing on every new chunk would
        // double the reservation each time.
        if (list.capacity() < needed)
            list.reserve(std::max(needed, list.capacity() * 2));
        // The usual case, the next chunk number, appends its record; a number further on fills the records
        // before it too. Either way the chunk's record is a new one.
        if (list.size() + 1 == needed && list.capacity() >= needed)
            list.emplace_back();
        else
            list.resize(needed);
        fresh = true;
    }
    DynamicVBOChunkRecord& record = list[static_cast<size_t>(handle.chunk)];
    // Taken again: the buffers and offsets of the chunk before must not be drawn from.
    if (create && !fresh)
        record = DynamicVBOChunkRecord();
    // Growing a list moves its records, and only a lookup with creation grows one: this one is kept.
    m_FoundChunk = handle.chunk;
    m_FoundFrame = handle.frame;
    m_FoundRecord = &record;
    return &record;
}

const DynamicVBOChunkRecord* GenericDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& handle) const
{
    return const_cast<GenericDynamicVBO*>(this)->GetChunkRecord(handle, false);
}

bool GenericDynamicVBO::EnsureBuffer(Space& space, int32_t index, uint32_t size)
{
    // Buffers settle after the first frames: the one in place mostly fits, which costs a comparison.
    GfxBuffer* existing = static_cast<size_t>(index) < space.buffers.size() ? space.buffers[static_cast<size_t>(index)] : nullptr;
    if (existing && (m_BufferMode == 1 ? existing->GetBufferSize() == size : existing->GetBufferSize() >= size))
        return true;
    return ReplaceBuffer(space, index, size, existing);
}

bool GenericDynamicVBO::ReplaceBuffer(Space& space, int32_t index, uint32_t size, GfxBuffer* existing)
{
    const uint32_t wanted = m_BufferMode == 1 ? size : NextPowerOfTwo(size);
    if (existing)
        m_Device.DeleteBuffer(existing);
    // The buffer mode goes in as the usage, with the second usage hint set for these streaming buffers.
    const GfxBufferDesc desc = {wanted, space.target, m_BufferMode, 0, 1, 0};
    GfxBuffer* created = m_Device.CreateBuffer(desc, nullptr, 0);
    if (static_cast<size_t>(index) < space.buffers.size())
        space.buffers[static_cast<size_t>(index)] = created;
    else
        space.buffers.push_back(created);
    return created && created->GetBufferSize() >= size;
}

void* GenericDynamicVBO::AllocateSpace(Space& space, uint32_t bytes, const DynamicVBOChunkHandle& handle, bool vertices)
{
    DynamicVBOChunkRecord* record = FindRecord(handle);
    if (record == nullptr)
        return nullptr;
    if (m_BufferMode != 2)
    {
        ++space.cursor;
        space.offset = 0;
    }
    else if (space.cursor == -1)
        space.cursor = 0;
    else
    {
        // Whole vertices of the chunk's stride before it, so its start is a vertex number.
        if (record->stride != 0)
            space.offset = (space.offset + record->stride - 1) / record->stride * record->stride;
        const GfxBuffer* current = space.buffers[static_cast<size_t>(space.cursor)];
        if (current == nullptr || static_cast<uint64_t>(space.offset) + bytes >= current->GetBufferSize())
        {
            ++space.cursor;
            space.offset = 0;
        }
    }
    if (!EnsureBuffer(space, space.cursor, std::max(bytes, space.minimumSize)))
        return nullptr;
    GfxBuffer* buffer = space.buffers[static_cast<size_t>(space.cursor)];
    (vertices ? record->vertexBuffer : record->indexBuffer) = buffer;
    void* memory = m_Device.BeginBufferWrite(buffer, space.offset, bytes);
    if (memory)
        m_Device.GetFrameStats().AddBufferUpload(vertices ? 1u : 2u, bytes);
    return memory;
}

void* GenericDynamicVBO::AllocateVertexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) { return AllocateSpace(m_Vertices, bytes, handle, true); }

void* GenericDynamicVBO::AllocateIndexSpace(uint32_t bytes, const DynamicVBOChunkHandle& handle) { return AllocateSpace(m_Indices, bytes, handle, false); }

void GenericDynamicVBO::ReleaseChunkSpace(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices)
{
    DynamicVBOChunkRecord* record = FindRecord(handle);
    if (record == nullptr)
        return;
    record->vertexByteOffset = m_Vertices.offset;
    m_Vertices.offset += record->stride * vertices;
    record->indexByteOffset = m_Indices.offset;
    m_Indices.offset += 2 * indices;
    if (record->vertexBuffer)
        m_Device.EndBufferWrite(record->vertexBuffer, static_cast<size_t>(record->stride) * vertices);
    if (record->indexBuffer)
        m_Device.EndBufferWrite(record->indexBuffer, 2u * indices);
}

void GenericDynamicVBO::DrawChunkRanges(const DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels,
    VertexDeclaration* declaration, DrawBuffersRange* ranges, int32_t count, uint32_t stride)
{
    const DynamicVBOChunkRecord* record = FindRecord(handle);
    if (record == nullptr)
        return;
    uint32_t highestVertex = 0;
    // Bytes to a vertex number, rounded up; a range at the buffer's start (a chunk's first, in a buffer of
    // its own) needs no division.
    auto vertexOf = [stride](uint32_t bytes) { return stride && bytes ? (stride - 1 + bytes) / stride : 0u; };
    for (int32_t i = 0; i < count; ++i)
    {
        DrawBuffersRange& r = ranges[i];
        if (record->indexBuffer)
        {
            r.firstIndexByte += record->indexByteOffset;
            r.baseVertex = vertexOf(record->vertexByteOffset + r.baseVertex);
        }
        else
            r.firstVertex = vertexOf(record->vertexByteOffset + r.firstVertex);
        highestVertex = std::max(highestVertex, r.baseVertex + r.firstVertex + r.vertexCount);
    }
    VertexStreamSource streams[4] = {{record->vertexBuffer, stride, 0}};
    const int32_t streamCount = AppendDefaultStreams(m_Device, streams, 1, requiredChannels, availableChannels, highestVertex);
    m_Device.DrawBuffers(record->indexBuffer, streams, streamCount, ranges, count, declaration, requiredChannels);
}

void GenericDynamicVBO::ResetFrameUsage(uint32_t frame)
{
    DynamicVBO::ResetFrameUsage(frame);
    ForgetFoundRecord();
    m_Records[frame & 1u].clear();
    m_Records[2].clear();
    for (Space* space : {&m_Vertices, &m_Indices})
    {
        if (space->cursor != -1)
            space->cursor = 0;
        space->offset = 0;
    }
}
