/*
 * Draws meshes and bufferless geometry through the device, and binds an object's lightmaps, shadow
 * mask and occlusion channel. Mesh draws share a one-entry cache per thread that holds the last
 * vertex binding: a hit goes straight to the draw, a miss builds the streams and declaration and
 * may replace the entry. Calls that take a Mesh first upload its pending edits, while those that
 * take MeshRenderData use the buffers as given. The lighting functions change keywords and builtin
 * slots together and must run before the draw that reads them; they switch keywords off as well as
 * on, since the set carries over from the previous object.
 */
#include "Runtime/Cameras/DrawUtilities.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
constexpr uint16_t kNoLightmap = 0xFFFE;
constexpr int32_t kKeywordDirLightmapCombined = 12;
constexpr int32_t kKeywordDynamicLightmapOn = 13;
constexpr int32_t kKeywordLightmapShadowMixing = 14;
constexpr int32_t kKeywordShadowsShadowMask = 15;
constexpr int32_t kTexture2DDimension = 2;
// Besides Metal, the one other renderer whose meshes draw from the dynamic vertex buffer.
constexpr int32_t kDynamicBufferMeshRenderer = 18;

// 0xFFFE and 0xFFFF both mean no lightmap. 0xFFFD is still an index, and Entry turns it into the
// defaults when the table is shorter.
bool IsNone(uint16_t index) { return index >= kNoLightmap; }

void SetKeyword(ShaderKeywordSet& keywords, int32_t keyword, bool on)
{
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

// A slot of -1 means the parameter was not found. BindTexture skips such a slot, and the vector
// users test for it themselves.
struct BuiltinSlots
{
    int32_t lightmap = -1, lightmapInd = -1, shadowMask = -1, dynamicLightmap = -1, dynamicDirectionality = -1, occlusionSelector = -1;
};
// The names are looked up on the first call only, so one that is not found then keeps its -1 from
// there on.
const BuiltinSlots& Slots()
{
    static BuiltinSlots slots;
    static bool found = false;
    if (!found)
    {
        FindBuiltinTexture("orvix_Lightmap", &slots.lightmap);
        FindBuiltinTexture("orvix_LightmapInd", &slots.lightmapInd);
        FindBuiltinTexture("orvix_ShadowMask", &slots.shadowMask);
        FindBuiltinTexture("orvix_DynamicLightmap", &slots.dynamicLightmap);
        FindBuiltinTexture("orvix_DynamicDirectionality", &slots.dynamicDirectionality);
        FindBuiltinVector("orvix_OcclusionMaskSelector", &slots.occlusionSelector);
        found = true;
    }
    return slots;
}

void BindTexture(GfxDevice& device, int32_t slot, uint32_t texture)
{
    if (slot >= 0)
        device.SetBuiltinTexture(slot, static_cast<int32_t>(texture), kTexture2DDimension);
}

// The index is widened to a signed int for the comparison, so a count of 0 gives the fallback
// without touching the table, which may then be null. With a count of 3, index 2 reads the table
// and index 5 the fallback.
const LightmapTextureTriple& Entry(const LightmapTextureTriple* table, int32_t count, uint16_t index, const LightmapTextureTriple& fallback)
{
    return index < count ? table[index] : fallback;
}

// What a draw binds, as the device takes it (the first streamCount streams are set).
struct MeshDrawStreams
{
    // The pointers are borrowed: the struct neither keeps the buffers or the declaration alive nor
    // releases them.
    GfxBuffer* indexBuffer;
    VertexStreamSource streams[kMaxVertexStreams];
    int32_t streamCount;
    VertexDeclaration* declaration;
};

// The binding of the last mesh drawn on this thread, by the version of the buffers it was made from: the
// next draw of those buffers with the same channels binds alike without its declaration being looked up
// again. Bindings with the device's default streams are not kept (the device may replace those buffers).
struct LastMeshBinding
{
    // Every field here is part of the key except bound. The null device marks an entry that was
    // never filled; CachedBinding wants a non-null device, so such an entry cannot match even
    // where version and channels are 0.
    const GfxDevice* device = nullptr;
    // The generation of the vertex declarations when the entry was made. Once it moves on, the
    // stored declaration pointer must not be used any more.
    uint32_t generation = 0;
    uint32_t channels = 0;
    uint64_t version = 0;
    MeshDrawStreams bound = {};
};
thread_local LastMeshBinding t_LastBinding;

void StoreBinding(const MeshDrawBinding& binding, MeshDrawStreams& out)
{
    out.indexBuffer = binding.indexBuffer;
    out.streamCount = static_cast<int32_t>(binding.streamCount);
    for (uint32_t i = 0; i < binding.streamCount; ++i)
        out.streams[i] = VertexStreamSource{binding.streams[i].buffer, binding.streams[i].stride, 0};
    out.declaration = binding.declaration;
}

// The cached binding when it was made from these buffers for these channels, else null. Inline: every
// node drawn alone asks.
__attribute__((always_inline)) inline const MeshDrawStreams* CachedBinding(const MeshRenderData& data, uint32_t channels)
{
    const GfxDevice* device = GetGfxDevicePtr();
    const LastMeshBinding& last = t_LastBinding;
    // Additional buffers rule out a hit because the version covers only the mesh's own buffers.
    // The device is compared too, so a binding made for one device is not used on another.
    if (data.buffers && data.additionalBuffers == nullptr && last.version == data.buffers->version && last.device == device && device &&
        last.channels == channels && last.generation == GetVertexDeclarationGeneration())
        return &last.bound;
    return nullptr;
}

// Keeps a binding of one mesh's own streams (no second mesh, no default streams) for the next draw.
const MeshDrawStreams* KeepBinding(const MeshRenderData& data, uint32_t channels, const MeshDrawStreams& made)
{
    const GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || data.additionalBuffers != nullptr)
        return &made;
    // Counts the mesh's streams up to the first empty one. A binding with a different number holds
    // something else too: with one stream of its own and two bound, the second is a default
    // stream, and the binding is not kept.
    int32_t own = 0;
    while (own < static_cast<int32_t>(kMaxVertexStreams) && data.buffers->streams[own].buffer)
        ++own;
    if (made.streamCount != own)
        return &made;
    LastMeshBinding& last = t_LastBinding;
    last.device = device;
    last.generation = GetVertexDeclarationGeneration();
    last.channels = channels;
    last.version = data.buffers->version;
    last.bound = made;
    return &last.bound;
}

// Null when the mesh cannot be drawn.
const MeshDrawStreams* BindMesh(Mesh& mesh, uint32_t channels, MeshDrawStreams& scratch)
{
    // Uploading comes before the buffers are looked at, because the cache is keyed by their
    // version and an older one would match the binding from before the edit.
    if (mesh.CanUploadEdits() && (mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)))
        mesh.UploadToDevice();
    // Pending edits the mesh cannot upload leave its buffers behind its data: such a binding is not kept.
    const bool settled = (mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)) == 0 && mesh.GetVertexCount() != 0;
    // A temporary view that borrows the mesh's data and buffers, so that meshes and render data
    // share one lookup and one cache.
    MeshRenderData view;
    view.sharedData = &mesh.GetSharedData();
    view.buffers = &mesh.GetBuffers();
    view.rendererInstanceID = mesh.GetInstanceID();
    if (settled)
        if (const MeshDrawStreams* cached = CachedBinding(view, channels))
            return cached;
    MeshDrawBinding binding;
    if (!MeshRenderDataGetStreams(view, channels, binding) || binding.declaration == nullptr)
        return nullptr;
    StoreBinding(binding, scratch);
    return settled ? KeepBinding(view, channels, scratch) : &scratch;
}
} // namespace

namespace
{
// The property values go to the device before the empty range is tested, so they are applied even
// when there is nothing to draw.
__attribute__((always_inline)) inline void DrawBound(GfxDevice& device, const MeshDrawStreams& bound, const DrawBuffersRange& range, uint32_t channels, const ShaderPropertySheet* values)
{
    if (values)
        device.SetShaderPropertiesCopied(*values);
    if (range.indexCount == 0)
        return;
    device.DrawBuffers(bound.indexBuffer, bound.streams, bound.streamCount, &range, 1, bound.declaration, channels);
}

// A draw whose binding is not the thread's last one: looked up, then kept. Out of line, so that the draw of
// the kept binding needs no room for the lookup's streams.
__attribute__((noinline)) void DrawMeshRenderDataUnbound(
    GfxDevice& device, const MeshRenderData& data, uint32_t channels, int32_t subMesh, const ShaderPropertySheet* values)
{
    MeshDrawStreams scratch;
    DrawBuffersRange range;
    MeshDrawBinding binding;
    // A failed setup or a missing declaration returns before the property values are applied,
    // unlike an empty range.
    if (!MeshRenderDataGetDrawSetup(data, channels, subMesh, binding, range) || binding.declaration == nullptr)
        return;
    StoreBinding(binding, scratch);
    DrawBound(device, *KeepBinding(data, channels, scratch), range, channels, values);
}
} // namespace

void DrawMeshRenderData(GfxDevice& device, const MeshRenderData& data, uint32_t channels, int32_t subMesh, const ShaderPropertySheet* values)
{
    // The empty list is refused here, which keeps the size minus one below from wrapping round.
    if (data.sharedData == nullptr || data.sharedData->subMeshes.empty())
        return;
    const MeshDrawStreams* bound = CachedBinding(data, channels);
    if (bound == nullptr)
    {
        DrawMeshRenderDataUnbound(device, data, channels, subMesh, values);
        return;
    }
    const dynamic_array<SubMesh>& subMeshes = data.sharedData->subMeshes;
    DrawBuffersRange range;
    // The index is clamped as unsigned, so with three sub-meshes 7 becomes 2, and -1, which turns
    // into 4294967295, becomes 2 as well. DrawMeshSubMesh instead takes a negative index as the
    // first one.
    MeshSubMeshDrawRangeForDevice(
        subMeshes[std::min<uint32_t>(static_cast<uint32_t>(subMesh), static_cast<uint32_t>(subMeshes.size()) - 1)], range, &device);
    DrawBound(device, *bound, range, channels, values);
}

void DrawMeshSubMesh(GfxDevice& device, Mesh& mesh, uint32_t channels, int32_t subMesh)
{
    const uint32_t count = mesh.GetSubMeshCount();
    if (count == 0)
        return;
    // Clamped at both ends: with three sub-meshes, -1 draws sub-mesh 0 and 7 draws sub-mesh 2.
    DrawMeshSubMeshInRange(device, mesh, channels, subMesh < 0 ? 0 : (static_cast<uint32_t>(subMesh) >= count ? count - 1 : static_cast<uint32_t>(subMesh)));
}

// The index is used unchecked, so the caller must keep it below the sub-mesh count, as
// DrawMeshSubMesh does by clamping.
void DrawMeshSubMeshInRange(GfxDevice& device, Mesh& mesh, uint32_t channels, uint32_t index)
{
    MeshDrawStreams scratch;
    const MeshDrawStreams* bound = BindMesh(mesh, channels, scratch);
    if (bound == nullptr)
        return;
    DrawBuffersRange range;
    MeshSubMeshDrawRangeForDevice(mesh.GetSubMesh(index), range, &device);
    if (range.indexCount == 0)
        return;
    device.DrawBuffers(bound->indexBuffer, bound->streams, bound->streamCount, &range, 1, bound->declaration, channels);
}

void DrawMesh(GfxDevice& device, Mesh& mesh, uint32_t channels, int32_t subMesh) { DrawMeshSubMesh(device, mesh, channels, subMesh); }

// A negative subMesh draws all of them in order, each as its own draw under the same matrix. The
// device's previous world matrix is put back at the end.
void DrawMeshWithMatrix(GfxDevice& device, Mesh& mesh, uint32_t channels, const Matrix4x4f& matrix, int32_t subMesh, int32_t transformKind)
{
    const Matrix4x4f saved = device.GetWorldMatrix();
    device.SetWorldMatrixAndType(matrix, transformKind);
    if (subMesh >= 0)
        DrawMeshSubMesh(device, mesh, channels, subMesh);
    else
        for (uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
            DrawMeshSubMesh(device, mesh, channels, static_cast<int32_t>(i));
    device.SetWorldMatrix(saved);
}

// Copies the mesh's vertices and all of its indices into a chunk of the dynamic buffer and draws
// them as one, with the topology of the first sub-mesh. Renderers other than the two tested draw
// sub-mesh 0 from the mesh's own buffers instead.
void DrawMeshThroughDynamicBuffer(GfxDevice& device, Mesh& mesh, uint32_t channels, MeshVertexFormat& format)
{
    const SharedMeshData& shared = mesh.GetSharedData();
    const uint32_t indexCount = shared.GetIndexCount();
    if (indexCount == 0)
        return;
    const int32_t renderer = device.GetRenderer();
    if (renderer != kGfxRendererMetal && renderer != kDynamicBufferMeshRenderer)
    {
        DrawMesh(device, mesh, channels, 0);
        return;
    }
    // The bytes of each vertex the requested channels reach in the format's interleaved stream 0.
    const VertexChannelsInfo& layout = format.GetLayout();
    // Channels the format does not have are dropped. The stride is then the furthest end of any
    // wanted channel: three 4-byte components at offset 0 end at 12 and two at offset 24 end at
    // 32, giving 32 even if the channel between them was not requested.
    const uint32_t wanted = channels & format.GetChannelMask();
    uint32_t stride = 0;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        if ((wanted & (1u << c)) && layout.channels[c].dimension != 0 && layout.channels[c].stream == 0)
            stride = std::max(stride, layout.channels[c].offset + VertexFormatComponentSize(layout.channels[c].format) * layout.channels[c].dimension);
    const VertexData& vertices = shared.vertexData;
    const uint32_t vertexCount = vertices.GetVertexCount();
    // The last vertex needs only the copied bytes, not a full source stride: 100 vertices 32 apart
    // with 20 bytes copied need 99 * 32 + 20 = 3188 bytes after the offset. The sum is made in 64
    // bits so that it cannot wrap, and the test for zero vertices comes before the subtraction of
    // one.
    const VertexStreamInfo& source = vertices.GetStream(0);
    // A format wider than the mesh's own stream would read past its vertices.
    if (stride == 0 || vertexCount == 0 || vertices.GetData() == nullptr || source.stride < stride ||
        source.offset + static_cast<uint64_t>(vertexCount - 1) * source.stride + stride > vertices.GetDataSize())
        return;
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    // A mesh without sub-meshes is drawn as triangles.
    const int32_t topology = shared.subMeshes.empty() ? kPrimitiveTriangles : shared.subMeshes[0].topology;
    if (vbo == nullptr || !vbo->GetChunk(stride, vertexCount, indexCount, topology, &chunk) || !chunk.vertices || !chunk.indices)
        return;
    uint8_t* to = static_cast<uint8_t*>(chunk.vertices);
    const uint8_t* from = vertices.GetData() + source.offset;
    // Vertices are copied one by one because the strides may differ: with a source stride of 32
    // and a chunk stride of 20, vertex 2 goes from byte 64 to byte 40. The bytes after the wanted
    // channels are left out.
    for (uint32_t v = 0; v < vertexCount; ++v)
        std::memcpy(to + static_cast<size_t>(v) * stride, from + static_cast<size_t>(v) * source.stride, stride);
    // Two bytes an index. The values need no change, since the vertices keep their order and start
    // at the chunk's first one.
    std::memcpy(chunk.indices, shared.GetIndices(), static_cast<size_t>(indexCount) * 2);
    // Releasing ends the writing and reports how much was filled, so it comes after both copies
    // and before the draw.
    vbo->ReleaseChunk(chunk, vertexCount, indexCount);
    vbo->DrawChunk(chunk, channels, format.GetChannelMask(), format.GetVertexDeclaration(device, channels, nullptr), nullptr, 0);
}

// Instancing support is needed only for more than one instance. False means that no draw was
// issued.
bool DrawProcedural(GfxDevice& device, int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    if (instanceCount > 1 && (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureInstancing) == 0)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return false;
    }
    GfxDeviceStats& stats = device.GetFrameStats();
    // Taken before the draw, since stats refers to the live statistics and the comparison
    // afterwards shows whether the device counted the draw itself.
    const uint32_t counted = stats.drawCalls;
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    // A device that counts its own draws has this one in the statistics already: it counts once.
    if (stats.drawCalls != counted)
        return true;
    // Six vertices in ten instances add one draw call, one batch and 60 vertices.
    ++stats.drawCalls;
    ++stats.batches;
    // Without buffers the topology's primitives are not known here: only the vertices count.
    stats.vertices += static_cast<uint32_t>(vertexCount) * static_cast<uint32_t>(instanceCount);
    return true;
}

bool CanDrawProceduralIndirect()
{
    const uint32_t needed = kShaderFeatureCompute | kShaderFeatureInstancing;
    // Both features must be present, hence the comparison with the whole mask and not just a test
    // for a nonzero result.
    return (GetGraphicsCaps().shaderFeatureBits & needed) == needed;
}

bool DrawProceduralIndirect(GfxDevice& device, int32_t topology, uint32_t argsBuffer, uint32_t argsOffset)
{
    if (!CanDrawProceduralIndirect())
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return false;
    }
    // A buffer ID of 0 stands for no buffer and is refused before the device sees it.
    if (argsBuffer == 0)
    {
        ErrorString("Graphics.DrawProceduralIndirect with invalid buffer");
        return false;
    }
    GfxDeviceStats& stats = device.GetFrameStats();
    const uint32_t counted = stats.drawCalls;
    device.DrawNullGeometryIndirect(topology, static_cast<ComputeBufferID>(argsBuffer), argsOffset);
    if (stats.drawCalls != counted)
        return true;
    // No vertices are added, because their number lies in the arguments buffer, which is not read
    // here.
    ++stats.drawCalls;
    ++stats.batches;
    return true;
}

// Static and realtime lightmaps are handled separately, so an object may have either, both or
// none. Where one is absent its keyword goes off and its slots keep the previous object's
// textures.
void BindObjectLightmaps(GfxDevice& device, const LightmapBindingData& data, LightmapIndices indices, ShaderKeywordSet& keywords)
{
    const bool none = IsNone(indices.staticIndex) && IsNone(indices.realtimeIndex);
    // The combined directional variant needs at least one of the two lightmaps as well as the
    // matching modes, so an object without any turns it off.
    SetKeyword(keywords, kKeywordDirLightmapCombined, !none && data.directionalMode == 1 && data.lightmapsMode != 2);
    const BuiltinSlots& slots = Slots();
    SetKeyword(keywords, kKeywordLightmapOn, !IsNone(indices.staticIndex));
    if (!IsNone(indices.staticIndex))
    {
        // An index beyond the table binds the default textures while the keyword stays on, so the
        // shader still has something to sample.
        const LightmapTextureTriple& e = Entry(data.baked, data.bakedCount, indices.staticIndex, data.defaults);
        BindTexture(device, slots.lightmap, e.ids[0]);
        BindTexture(device, slots.lightmapInd, e.ids[1]);
    }
    SetKeyword(keywords, kKeywordDynamicLightmapOn, !IsNone(indices.realtimeIndex));
    if (!IsNone(indices.realtimeIndex))
    {
        const LightmapTextureTriple& e = Entry(data.realtime, data.realtimeCount, indices.realtimeIndex, data.defaults);
        BindTexture(device, slots.dynamicLightmap, e.ids[0]);
        if (data.realtimeDirectional)
            BindTexture(device, slots.dynamicDirectionality, e.ids[1]);
    }
}

void BindObjectShadowMask(GfxDevice& device, bool useShadowMask, const LightmapBindingData& data, LightmapIndices indices, ShaderKeywordSet& keywords)
{
    SetKeyword(keywords, kKeywordShadowsShadowMask, useShadowMask);
    // The slot gets a texture on every call. The default mask stays unless the mask is in use, the
    // object has a static lightmap and that lightmap's entry has a mask of its own, with a nonzero
    // ID.
    uint32_t texture = data.defaults.ids[2];
    if (useShadowMask && !IsNone(indices.staticIndex))
    {
        const LightmapTextureTriple& e = Entry(data.baked, data.bakedCount, indices.staticIndex, data.defaults);
        if (e.ids[2] != 0)
            texture = e.ids[2];
    }
    BindTexture(device, Slots().shadowMask, texture);
}

void BindLightOcclusionChannel(GfxDevice& device, bool mixedLighting, const LightBakingInfo& light, ShaderKeywordSet& keywords)
{
    const int32_t selector = Slots().occlusionSelector;
    if (light.occlusionMaskChannel >= 0 && light.occlusionMaskChannel < 4 && selector >= 0)
    {
        // One component is set to 1 by indexing on from x, which relies on the four floats lying
        // in a row: channel 2 gives (0, 0, 1, 0).
        Vector4fPacked unit = {0, 0, 0, 0};
        (&unit.x)[light.occlusionMaskChannel] = 1.0f;
        device.SetBuiltinVector(selector, unit);
    }
    // With a baked mask the selector set above stands, and mixing follows the caller's
    // mixedLighting.
    if (light.bakesShadowMask)
    {
        keywords.Enable(kKeywordShadowsShadowMask);
        SetKeyword(keywords, kKeywordLightmapShadowMixing, mixedLighting);
        return;
    }
    // Without a baked mask the selector goes to the first channel, replacing one set above. Mixing
    // then depends on the light alone and is on unless it is realtime only.
    if (selector >= 0)
        device.SetBuiltinVector(selector, Vector4fPacked{1, 0, 0, 0});
    keywords.Disable(kKeywordShadowsShadowMask);
    SetKeyword(keywords, kKeywordLightmapShadowMixing, !light.realtimeOnly);
}

void BindObjectLightingForLight(GfxDevice& device, bool mixedLighting, const LightBakingInfo& light, const LightmapBindingData& data,
    LightmapIndices indices, ShaderKeywordSet& keywords)
{
    // Both calls set the shadow mask keyword from the same bakesShadowMask, so they agree on it;
    // the second adds the texture that the selected channel is read from.
    BindLightOcclusionChannel(device, mixedLighting, light, keywords);
    BindObjectShadowMask(device, light.bakesShadowMask, data, indices, keywords);
}

bool GetQualitySoftVegetation()
{
    QualitySettings* quality = GetQualitySettingsIfExists();
    // The level list is tested first, so the current level is asked for only when there is one.
    // Without settings or levels the answer is false.
    return quality && !quality->GetLevels().empty() && quality->GetCurrent().softVegetation;
}
