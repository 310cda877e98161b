// The OpenGL ES device's draws through vertex buffers: vertex declarations that keep their channel layout,
// vertex attributes set per draw through the GL layer's cache, and the draw statistics.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"

namespace
{
// A declaration is its layout; the attributes are set at draw time.
struct VertexDeclarationGLES
{
    // Channel index selects the entry here: SetupVertexAttributesGLES reads channels[channel] for
    // each bit set in the channel mask.
    VertexChannelsInfo layout;
};

// The cast holds because CreateVertexDeclaration in the cache below allocates a
// VertexDeclarationGLES and hands it out under the opaque VertexDeclaration type. A pointer made
// any other way must not be passed in.
const VertexDeclarationGLES* AsGLES(const VertexDeclaration* declaration) { return reinterpret_cast<const VertexDeclarationGLES*>(declaration); }

// Turns an element count (indices or vertices) into primitives for the statistics. Incomplete
// primitives are dropped: 7 triangle-list elements give 2, and a strip of 5 gives 3.
uint64_t PrimitiveCount(int32_t topology, uint64_t n)
{
    switch (topology)
    {
    case kPrimitiveTriangles: return n / 3;
    case kPrimitiveTriangleStrip: return n >= 2 ? n - 2 : 0;
    // A quad counts as two triangles, so 8 elements give 4.
    case kPrimitiveQuads: return (n / 4) * 2;
    case kPrimitiveLines: return n / 2;
    case kPrimitiveLineStrip: return n >= 1 ? n - 1 : 0;
    // Other topologies count one primitive per element.
    default: return n;
    }
}
// Default streams cover every vertex an item reaches, not only its count: an item from a later first or
// base vertex would read past a stream sized by counts alone.
size_t ReachedVertexCount(const DrawBuffersRange* ranges, int32_t count)
{
    // An empty range list leaves this at 0, which SetupVertexAttributesGLES takes as "bind no
    // default streams".
    size_t largest = 0;
    for (int32_t i = 0; i < count; ++i)
        largest = std::max<size_t>(largest, size_t(ranges[i].baseVertex) + ranges[i].firstVertex + ranges[i].vertexCount);
    return largest;
}
} // namespace

class VertexDeclarationCacheGLES : public VertexDeclarationCache
{
public:
    // Clearing has to happen in this destructor: once it has finished, virtual calls resolve to
    // the base class and no longer reach the DestroyVertexDeclaration override below.
    ~VertexDeclarationCacheGLES() override { ClearDeclarations(); }

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& key) override
    {
        VertexDeclarationGLES* declaration = OrvixNew<VertexDeclarationGLES>(kMemGfxDevice);
        // The layout is copied, so the declaration doesn't depend on the lifetime of the caller's
        // key.
        declaration->layout = key;
        return reinterpret_cast<VertexDeclaration*>(declaration);
    }
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override
    {
        // Cast back to the allocated type and use the same memory label as in
        // CreateVertexDeclaration; the two functions must change together.
        OrvixDelete(reinterpret_cast<VertexDeclarationGLES*>(declaration), kMemGfxDevice);
    }
};

// The cache class is defined only in this source file, and deleting needs the complete type, so
// code that merely has a forward declaration goes through this function.
void DeleteVertexDeclarationCacheGLES(VertexDeclarationCacheGLES* cache) { OrvixDelete(cache, kMemGfxDevice); }

// Binds the channels in the mask to consecutive attribute locations, then disables the locations
// left over. firstVertex shifts every stream by whole vertices, for draws that can't pass a base
// vertex. A defaultStreamVertexCount of 0 turns default streams off.
void SetupVertexAttributesGLES(GLApi& api, uint32_t channelMask, const VertexChannelDesc channels[8], const VertexStreamSource* streams,
    uint32_t firstVertex, uint32_t streamCount, GfxDevice* device, size_t defaultStreamVertexCount)
{
    const int32_t maxAttributes = std::min(GetGraphicsCaps().gles.maxVertexAttributes, kGLMaxVertexAttributes);
    // One bit per location that received a buffer; the last loop disables the others so that no
    // earlier draw's attribute stays active there.
    uint32_t bound = 0;
    int32_t location = 0;
    // The second condition stops after the highest set bit of the mask.
    for (int32_t channel = 0; channel < 8 && (1u << channel) <= channelMask; ++channel)
    {
        // Channels outside the mask take no location, so locations are packed: mask 0b1011 puts
        // channels 0, 1 and 3 at locations 0, 1 and 2.
        if (!(channelMask & (1u << channel)))
            continue;
        const VertexChannelDesc& c = channels[channel];
        VertexStreamSource stream = {};
        // A stream index below streamCount is one of the caller's streams. An index equal to
        // streamCount, one past the last, stands for the device's default buffer. Anything else,
        // or a dimension of 0, leaves the stream empty.
        if (c.dimension != 0 && c.stream < streamCount)
            stream = streams[c.stream];
        else if (c.dimension != 0 && c.stream == streamCount && device && defaultStreamVertexCount != 0)
        {
            const int32_t kind = channel == 1 || channel == 7 ? 1 : 0;
            stream = device->GetDefaultVertexBuffer(kind, static_cast<int32_t>(std::min<size_t>(defaultStreamVertexCount, INT32_MAX)));
        }
        if (stream.buffer)
        {
            BufferGLES* buffer = static_cast<BufferGLES*>(stream.buffer);
            DataBufferGLES* data = buffer->GetDataBuffer();
            if (data && location < maxAttributes)
            {
                // Computed in 64 bits so that the multiplication can't wrap. Stream offset 256,
                // channel offset 12, first vertex 100 and stride 32 give 256 + 12 + 3200 = 3468.
                const uint64_t offset = static_cast<uint64_t>(stream.offset) + c.offset + static_cast<uint64_t>(firstVertex) * stream.stride;
                api.SetVertexAttribute(location, data->name, c.format, c.dimension, stream.stride, offset);
                bound |= 1u << location;
            }
            else if (data)
                ConsolePrint("OpenGL warning: Trying to bind too many vertex attributes (got %i max is %i).\n", location, maxAttributes);
        }
        // Advances even when nothing was bound, because a missing buffer must not shift the
        // locations of the channels after it.
        ++location;
    }
    // Starts at 1, so location 0 isn't disabled here even if nothing was bound to it.
    for (int32_t i = 1; i < maxAttributes; ++i)
        if (!(bound & (1u << i)))
            api.DisableVertexAttribute(i);
}

VertexDeclaration* GfxDeviceGLES::GetVertexDeclaration(const VertexChannelsInfo& channels)
{
    // Null until CreateVertexDeclarationCache has run; the draws that take a declaration return
    // early on null.
    return m_VertexDeclarations ? m_VertexDeclarations->GetVertexDeclaration(channels) : nullptr;
}

void GfxDeviceGLES::CreateVertexDeclarationCache()
{
    // Made with the device: the client looks declarations up from the main thread.
    if (!m_VertexDeclarations)
        m_VertexDeclarations = OrvixNew<VertexDeclarationCacheGLES>(kMemGfxDevice);
}

void GfxDeviceGLES::DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges,
    int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask)
{
    if (!declaration)
        return;
    const VertexChannelDesc* channels = AsGLES(declaration)->layout.channels;
    // A negative count becomes 0 here; cast directly, -1 would turn into 4294967295 streams.
    const uint32_t count = static_cast<uint32_t>(std::max(streamCount, 0));
    // With base-vertex draws, one setup from vertex 0 serves all items, since each draw passes its
    // own base vertex. Otherwise DrawItemsOnce sets the attributes up itself.
    if (GetGraphicsCaps().gles.hasDrawBaseVertex)
        SetupVertexAttributesGLES(m_Api, channelMask, channels, streams, 0, count, this, ReachedVertexCount(ranges, rangeCount));
    BeforeDrawCall();
    DrawItems(indexBuffer, streams, count, ranges, rangeCount, channels, channelMask);
    if (indexBuffer)
        static_cast<BufferGLES*>(indexBuffer)->MarkUsed();
    for (uint32_t s = 0; s < count; ++s)
        if (streams[s].buffer)
            static_cast<BufferGLES*>(streams[s].buffer)->MarkUsed();
    m_ConstantBuffers.MarkUsed();
    UpdateStereoInstancingConstants();
}

void GfxDeviceGLES::DrawItems(GfxBuffer* indexBuffer, const VertexStreamSource* streams, uint32_t streamCount, const DrawBuffersRange* ranges,
    int32_t rangeCount, const VertexChannelDesc* channels, uint32_t channelMask)
{
    // Shared by reference across both eye passes, so a two-pass stereo draw adds one batch, though
    // its draw calls count for each eye.
    bool first = true;
    const int32_t mode = m_State.singlePassStereo;
    if (mode != 1)
    {
        DrawItemsOnce(indexBuffer, streams, streamCount, ranges, rangeCount, channels, channelMask, mode == 2, first);
        return;
    }
    // Two-pass stereo: this eye, then the other one when it is targeted too; the last eye drawn stays current.
    const uint32_t mask = GetActiveStereoEyes();
    // The query is made only when both eye bits are set. If it succeeds, the items are issued once
    // and no eye switch takes place.
    if ((mask & 3u) == 3u && QueryExtensions(kPluginQueryStereoDrawOnce, 1))
    {
        DrawItemsOnce(indexBuffer, streams, streamCount, ranges, rangeCount, channels, channelMask, false, first);
        return;
    }
    // Starting with the current eye saves a switch. With eye 1 current and mask 3, eye 1 is drawn,
    // then SwitchEye, then eye 0; with mask 1 only the switch and eye 0 remain.
    const int32_t eye = m_Stereo.currentEye == 1 ? 1 : 0;
    if (mask & (1u << eye))
        DrawItemsOnce(indexBuffer, streams, streamCount, ranges, rangeCount, channels, channelMask, false, first);
    if (mask & (1u << (1 - eye)))
    {
        SwitchEye();
        DrawItemsOnce(indexBuffer, streams, streamCount, ranges, rangeCount, channels, channelMask, false, first);
    }
}

void GfxDeviceGLES::CheckGeometryInputTopology(int32_t topology)
{
    // Reports at most once while the flag stays set, to avoid an error per draw. A negative input
    // primitive means there is nothing to compare.
    if (m_GeometryTopologyReported || !m_Program || m_Program->GetGeometryInputPrimitive() < 0 || m_Program->GetGeometryInputPrimitive() == topology)
        return;
    // The draw still happens; the driver decides what a mismatched primitive gives.
    m_GeometryTopologyReported = true;
    ErrorString("The given primitive topology does not match with the topology expected by the geometry shader");
}

void GfxDeviceGLES::DrawItemsOnce(GfxBuffer* indexBuffer, const VertexStreamSource* streams, uint32_t streamCount, const DrawBuffersRange* ranges,
    int32_t rangeCount, const VertexChannelDesc* channels, uint32_t channelMask, bool doubleInstances, bool& first)
{
    const bool baseVertex = GetGraphicsCaps().gles.hasDrawBaseVertex != 0;
    BufferGLES* indices = static_cast<BufferGLES*>(indexBuffer);
    DataBufferGLES* indexData = indices ? indices->GetDataBuffer() : nullptr;
    // A start value chosen to differ from ordinary base vertices, so the first item sets up its
    // attributes. Later items repeat the setup only when their base vertex changes.
    uint32_t lastBaseVertex = ~0u;
    for (int32_t i = 0; i < rangeCount; ++i)
    {
        const DrawBuffersRange& r = ranges[i];
        int32_t instances = static_cast<int32_t>(r.instanceCount);
        // Doubling treats 0 instances as one: 0 becomes 2 and 3 becomes 6. Without doubling, the
        // clamp below turns 0 into 1.
        if (doubleInstances)
            instances = instances == 0 ? 2 : instances * 2;
        instances = std::max(instances, 1);
        int32_t drawBaseVertex = static_cast<int32_t>(r.baseVertex);
        if (!baseVertex)
        {
            // Without base-vertex draws the attributes start at the base vertex instead.
            if (r.baseVertex != lastBaseVertex)
                SetupVertexAttributesGLES(m_Api, channelMask, channels, streams, r.baseVertex, streamCount, this, ReachedVertexCount(ranges, rangeCount));
            lastBaseVertex = r.baseVertex;
            drawBaseVertex = 0;
        }
        CheckGeometryInputTopology(r.topology);
        if (indexData)
        {
            m_Api.BindElementArrayBuffer(indexData->name);
            m_Api.DrawIndexed(r.topology, r.firstIndexByte, static_cast<int32_t>(r.indexCount), drawBaseVertex, instances);
        }
        else
            m_Api.DrawArrays(r.topology, static_cast<int32_t>(r.firstVertex), static_cast<int32_t>(r.vertexCount), instances);
        ++m_Stats.drawCalls;
        if (first)
            ++m_Stats.batches;
        first = false;
        // An indexed item with 36 triangle-list indices, 24 vertices and 2 instances adds 12 * 2 =
        // 24 primitives and 24 * 2 = 48 vertices.
        const uint32_t elements = indexData ? r.indexCount : r.vertexCount;
        const uint32_t primitives = static_cast<uint32_t>(PrimitiveCount(r.topology, elements)) * static_cast<uint32_t>(instances);
        m_Stats.triangles += primitives;
        m_Stats.primitives += primitives;
        m_Stats.vertices += r.vertexCount * static_cast<uint32_t>(instances);
    }
}

// Shared first step of the indirect draws. It resolves the argument buffer, requests the barrier
// and marks the storage used; null means the ID is unknown, and callers then skip the draw.
DataBufferGLES* GfxDeviceGLES::PrepareIndirectArguments(ComputeBufferID argsBuffer)
{
    ComputeBufferGLES* arguments = FindComputeBuffer(argsBuffer);
    if (arguments == nullptr)
        return nullptr;
    DataBufferGLES* storage = EnsureComputeStorage(*arguments);
    // Arguments a shader wrote are waited for by the command barrier, which only an indirect draw observes.
    m_Barriers.NeedIfWrittenAfter(kBarrierCommand, arguments->lastWrite);
    m_Barriers.SetMask(kBarrierMaskIndirectDraw);
    GetBufferPool().MarkUsed(*storage);
    return storage;
}

void GfxDeviceGLES::DrawBuffersIndirect(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, VertexDeclaration* declaration,
    uint32_t channelMask, int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    DataBufferGLES* arguments = PrepareIndirectArguments(argsBuffer);
    if (arguments == nullptr || !declaration)
        return;
    const VertexChannelDesc* channels = AsGLES(declaration)->layout.channels;
    const uint32_t count = static_cast<uint32_t>(std::max(streamCount, 0));
    // Set up whether or not base-vertex draws exist: there are no items here to set it up per base vertex,
    // and without it the draw would read the previous draw's attributes.
    SetupVertexAttributesGLES(m_Api, channelMask, channels, streams, 0, count, this, 0);
    BeforeDrawCall();
    CheckGeometryInputTopology(topology);
    BufferGLES* indices = static_cast<BufferGLES*>(indexBuffer);
    DataBufferGLES* indexData = indices ? indices->GetDataBuffer() : nullptr;
    if (indexData)
    {
        m_Api.BindElementArrayBuffer(indexData->name);
        m_Api.DrawIndexedIndirect(topology, arguments->name, argsOffset);
    }
    else
        m_Api.DrawArraysIndirect(topology, arguments->name, argsOffset);
    if (indices)
        indices->MarkUsed();
    for (uint32_t s = 0; s < count; ++s)
        if (streams[s].buffer)
            static_cast<BufferGLES*>(streams[s].buffer)->MarkUsed();
    m_ConstantBuffers.MarkUsed();
    UpdateStereoInstancingConstants();
}

// Takes no declaration or streams and sets no vertex attributes; the counts come from the argument
// buffer, so m_Stats isn't updated here.
void GfxDeviceGLES::DrawNullGeometryIndirect(int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    DataBufferGLES* arguments = PrepareIndirectArguments(argsBuffer);
    if (arguments == nullptr)
        return;
    BeforeDrawCall();
    m_Api.DrawArraysIndirect(topology, arguments->name, argsOffset);
    UpdateStereoInstancingConstants();
}

void GfxDeviceGLES::DrawIndexedNullGeometryIndirect(int32_t topology, GfxBuffer* indexBuffer, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    DataBufferGLES* arguments = PrepareIndirectArguments(argsBuffer);
    if (arguments == nullptr)
        return;
    BeforeDrawCall();
    BufferGLES* indices = static_cast<BufferGLES*>(indexBuffer);
    DataBufferGLES* indexData = indices ? indices->GetDataBuffer() : nullptr;
    if (indexData)
    {
        m_Api.BindElementArrayBuffer(indexData->name);
        indices->MarkUsed();
    }
    m_Api.DrawIndexedIndirect(topology, arguments->name, argsOffset);
    UpdateStereoInstancingConstants();
}
