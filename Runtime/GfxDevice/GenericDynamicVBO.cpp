#include "Runtime/GfxDevice/GenericDynamicVBO.h"

#include <algorithm>
#include <atomic>

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
struct FrameSet
{
    std::atomic<uint32_t> frame{0};
    std::atomic<uint32_t> chunks{0};
};
// Two process-wide sets: chunks of buffers made on the main thread and of those made on the render thread.
FrameSet s_MainSet, s_RenderSet;
constexpr uint32_t kRenderThreadStamp = 0x80000000u;
constexpr int32_t kMaxStackRanges = 62;

uint32_t NextPowerOfTwo(uint32_t v)
{
    uint32_t p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p < v ? v : p;
}

} // namespace

DynamicVBOChunkHandle NewMainThreadChunkHandle()
{
    DynamicVBOChunkHandle handle;
    handle.chunk = static_cast<int32_t>(s_MainSet.chunks.fetch_add(1) & 0x7FFFFFFFu);
    handle.frame = s_MainSet.frame.load() & 0x7FFFFFFFu;
    return handle;
}

void AdvanceMainThreadChunkFrame(uint32_t frameFence)
{
    s_MainSet.chunks.store(0);
    s_MainSet.frame.store(frameFence + 1);
}

// The device's default streams after the chunk's own, once per kind, in channel order: the order in which
// vertex declarations number the streams of channels a layout lacks (normal and tangent share kind 1).
int32_t AppendDefaultStreams(GfxDevice& device, VertexStreamSource* streams, int32_t count, uint32_t needed, uint32_t present, uint32_t vertexCount)
{
    const uint32_t missing = needed & ~present & static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask) & 0xFFu;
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
    : m_Device(device), m_BufferMode(bufferMode), m_OffMainThread(!CurrentThreadIsMainThread())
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

uint32_t GenericDynamicVBO::CurrentFrame() const
{
    return m_OffMainThread ? (s_RenderSet.frame.load() & 0x7FFFFFFFu) | kRenderThreadStamp : s_MainSet.frame.load() & 0x7FFFFFFFu;
}

bool GenericDynamicVBO::IsChunkValid(const DynamicVBOChunkHandle& handle) const
{
    // The stamp's frame bits alone: bit 31 only tells which record list holds the chunk.
    return handle.chunk >= 0 && ((handle.frame ^ CurrentFrame()) & 0x7FFFFFFFu) == 0;
}

DynamicVBOChunkHandle GenericDynamicVBO::NewChunkHandle()
{
    DynamicVBOChunkHandle handle;
    FrameSet& set = m_OffMainThread ? s_RenderSet : s_MainSet;
    handle.chunk = static_cast<int32_t>(set.chunks.fetch_add(1) & 0x7FFFFFFFu);
    handle.frame = CurrentFrame();
    return handle;
}

dynamic_array<DynamicVBOChunkRecord>& GenericDynamicVBO::RecordList(uint32_t frame)
{
    return (frame & kRenderThreadStamp) ? m_Records[2] : m_Records[frame & 1u];
}

DynamicVBOChunkRecord* GenericDynamicVBO::Record(const DynamicVBOChunkHandle& handle, bool create)
{
    if (handle.chunk < 0)
        return nullptr;
    dynamic_array<DynamicVBOChunkRecord>& list = RecordList(handle.frame);
    const size_t needed = static_cast<size_t>(handle.chunk) + 1;
    if (list.size() < needed)
    {
        if (!create)
            return nullptr;
        // Grown by doubling only when full: chunk numbers rise by one, so growing on every new chunk would
        // double the reservation each time.
        if (list.capacity() < needed)
            list.reserve(std::max(needed, list.capacity() * 2));
        list.resize(needed);
    }
    return &list[static_cast<size_t>(handle.chunk)];
}

const DynamicVBOChunkRecord* GenericDynamicVBO::GetChunkRecord(const DynamicVBOChunkHandle& handle) const
{
    return const_cast<GenericDynamicVBO*>(this)->Record(handle, false);
}

bool GenericDynamicVBO::EnsureBuffer(Space& space, int32_t index, uint32_t size)
{
    const uint32_t wanted = m_BufferMode == 1 ? size : NextPowerOfTwo(size);
    GfxBuffer* existing = static_cast<size_t>(index) < space.buffers.size() ? space.buffers[static_cast<size_t>(index)] : nullptr;
    if (existing && (m_BufferMode == 1 ? existing->GetBufferSize() == size : existing->GetBufferSize() >= size))
        return true;
    if (existing)
        m_Device.DeleteBuffer(existing);
    const GfxBufferDesc desc = {wanted, space.target, m_BufferMode, 0};
    GfxBuffer* created = m_Device.CreateBuffer(desc, nullptr, 0);
    if (static_cast<size_t>(index) < space.buffers.size())
        space.buffers[static_cast<size_t>(index)] = created;
    else
        space.buffers.push_back(created);
    return created && created->GetBufferSize() >= size;
}

void* GenericDynamicVBO::AllocateSpace(Space& space, uint32_t bytes, uint32_t stride, GfxBuffer*& out)
{
    if (m_BufferMode != 2)
    {
        ++space.cursor;
        space.offset = 0;
    }
    else if (space.cursor == -1)
        space.cursor = 0;
    else
    {
        if (stride != 0)
            space.offset = (space.offset + stride - 1) / stride * stride;
        const GfxBuffer* current = space.buffers[static_cast<size_t>(space.cursor)];
        if (current == nullptr || static_cast<uint64_t>(space.offset) + bytes >= current->GetBufferSize())
        {
            ++space.cursor;
            space.offset = 0;
        }
    }
    if (!EnsureBuffer(space, space.cursor, std::max(bytes, space.minimumSize)))
        return nullptr;
    out = space.buffers[static_cast<size_t>(space.cursor)];
    return m_Device.BeginBufferWrite(out, space.offset, bytes);
}

void GenericDynamicVBO::ReleaseChunkSpace(DynamicVBOChunkRecord& record, uint32_t vertices, uint32_t indices)
{
    record.vertexByteOffset = m_Vertices.offset;
    m_Vertices.offset += record.stride * vertices;
    record.indexByteOffset = m_Indices.offset;
    m_Indices.offset += 2 * indices;
    if (record.vertexBuffer)
        m_Device.EndBufferWrite(record.vertexBuffer, static_cast<size_t>(record.stride) * vertices);
    if (record.indexBuffer)
        m_Device.EndBufferWrite(record.indexBuffer, 2u * indices);
}

bool GenericDynamicVBO::GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle)
{
    // Chunks still being written (by batch jobs or immediate-mode drawing) are released before the space
    // after them is handed out.
    m_Device.EndPendingDynamicChunk();
    if (!IsChunkValid(*handle))
        *handle = NewChunkHandle();
    DynamicVBOChunkRecord& record = *Record(*handle, true);
    record = DynamicVBOChunkRecord();
    record.stride = stride;
    record.vertexCount = vertexCount;
    record.indexCount = indexCount;
    record.topology = primitiveType;
    record.indexed = indexCount != 0;
    handle->vertices = nullptr;
    handle->indices = nullptr;
    const uint32_t vertexBytes = stride * vertexCount;
    uint32_t indexBytes = indexCount * 2;
    bool ok = true;
    if (primitiveType == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        m_QuadScratch.resize_uninitialized(indexCount);
        handle->indices = indexCount ? m_QuadScratch.data() : nullptr;
        indexBytes = 0;
        ok = indexCount == 0 || m_QuadScratch.size() == indexCount;
    }
    if (ok && vertexBytes != 0)
        ok = (handle->vertices = AllocateSpace(m_Vertices, vertexBytes, stride, record.vertexBuffer)) != nullptr;
    if (ok && indexBytes != 0)
        ok = (handle->indices = static_cast<uint16_t*>(AllocateSpace(m_Indices, indexBytes, stride, record.indexBuffer))) != nullptr;
    if (!ok)
    {
        ReleaseChunkSpace(record, 0, 0);
        handle->vertices = nullptr;
        handle->indices = nullptr;
    }
    else
    {
        if (vertexBytes != 0)
            m_Device.GetFrameStats().AddBufferUpload(1u, vertexBytes);
        if (indexCount != 0)
            m_Device.GetFrameStats().AddBufferUpload(2u, 2u * indexCount);
    }
    m_LastChunkSucceeded = ok;
    return ok;
}

void GenericDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t verticesWritten, uint32_t indicesWritten)
{
    // A handle of an earlier frame would name a record that now belongs to another chunk.
    DynamicVBOChunkRecord* record = IsChunkValid(handle) ? Record(handle, false) : nullptr;
    if (record == nullptr)
        return;
    record->vertexCount = verticesWritten;
    record->indexCount = indicesWritten;
    if (record->topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        // The device draws no quads: whole groups of four become two triangles each.
        const uint32_t n = record->indexed ? record->indexCount : record->vertexCount;
        const uint32_t quads = n / 4;
        uint16_t* out = nullptr;
        if (quads)
            handle.indices = out = static_cast<uint16_t*>(AllocateSpace(m_Indices, quads * 12, record->stride, record->indexBuffer));
        if (out && record->indexed)
            ExpandQuadIndices(out, m_QuadScratch.data(), quads * 4);
        else if (out)
            for (uint32_t q = 0; q < quads; ++q)
            {
                const uint16_t a = static_cast<uint16_t>(4 * q);
                const uint16_t tri[6] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 2), a, static_cast<uint16_t>(a + 2),
                    static_cast<uint16_t>(a + 3)};
                std::copy(tri, tri + 6, out + 6 * q);
            }
        if (n != 0)
        {
            record->indexed = true;
            record->indexCount = out ? 6 * quads : 0;
            record->topology = kPrimitiveTriangles;
        }
        dynamic_array<uint16_t>(kMemTempAlloc).swap(m_QuadScratch);
    }
    ReleaseChunkSpace(*record, record->vertexCount, record->indexCount);
}

void GenericDynamicVBO::DrawChunk(DynamicVBOChunkHandle& handle, uint32_t requiredChannels, uint32_t availableChannels, VertexDeclaration* declaration,
    const DrawParams* params, int32_t paramCount)
{
    // A chunk that batch jobs fill is drawn only once they are done and it is released.
    m_Device.EndPendingDynamicChunk();
    const DynamicVBOChunkRecord* record = IsChunkValid(handle) ? Record(handle, false) : nullptr;
    if (record == nullptr || (record->indexed && record->indexCount == 0) || record->vertexCount == 0)
        return;
    const DrawParams whole = {record->stride, 0, record->vertexCount, 0, record->indexCount};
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
    const uint32_t stride = params[0].value;
    uint32_t highestVertex = 0;
    for (int32_t i = 0; i < paramCount; ++i)
    {
        const DrawParams& p = params[i];
        DrawBuffersRange& r = ranges[i];
        r = DrawBuffersRange();
        r.topology = record->topology;
        r.vertexCount = p.vertexCount;
        if (record->indexBuffer)
        {
            r.firstIndexByte = p.firstIndex + record->indexByteOffset;
            r.indexCount = p.indexCount;
            r.baseVertex = stride ? (stride - 1 + record->vertexByteOffset + p.firstVertex) / stride : 0;
        }
        else
            r.firstVertex = stride ? (stride - 1 + record->vertexByteOffset + p.firstVertex) / stride : 0;
        highestVertex = std::max(highestVertex, r.baseVertex + r.firstVertex + r.vertexCount);
    }
    VertexStreamSource streams[4] = {{record->vertexBuffer, stride, 0}};
    const int32_t streamCount = AppendDefaultStreams(m_Device, streams, 1, requiredChannels, availableChannels, highestVertex);
    m_Device.DrawBuffers(record->indexBuffer, streams, streamCount, ranges, paramCount, declaration, requiredChannels);
}

void GenericDynamicVBO::NewFrame(uint32_t frameFence)
{
    if (m_OffMainThread)
    {
        s_RenderSet.chunks.store(0);
        s_RenderSet.frame.store(frameFence + 1);
    }
    else
        AdvanceMainThreadChunkFrame(frameFence);
    m_Records[frameFence & 1u].clear();
    m_Records[2].clear();
    for (Space* space : {&m_Vertices, &m_Indices})
    {
        if (space->cursor != -1)
            space->cursor = 0;
        space->offset = 0;
    }
}
