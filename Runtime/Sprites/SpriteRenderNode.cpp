#include "Runtime/Sprites/SpriteRenderNode.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Runtime/Sprites/SpriteVertexTransform.h"

namespace
{
enum : uint32_t
{
    kSpriteChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0),
};

const GfxStencilStateDesc kMaskStencil[3] = {
    {0, 0xFF, 0xFF, 0, 8, 0, 0, 0, 8, 0, 0, 0},
    {1, 0xFF, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0},
    {1, 0xFF, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0},
};
const DeviceStencilState* s_MaskStates[3] = {};
GfxDevice* s_MaskDevice = nullptr;

float ToLinear(float c)
{
    if (c <= 0.04045f)
        return c / 12.92f;
    if (c < 1.0f)
        return std::pow((c + 0.055f) / 1.055f, 2.4f);
    if (c == 1.0f)
        return 1.0f;
    return std::pow(c, 2.2f);
}

void SpriteRenderNodeCleanup(RenderNode& node)
{
    SpriteNodeData* data = static_cast<SpriteNodeData*>(node.customData);
    if (data == nullptr)
        return;
    MeshSharedDataRelease(data->mesh);
    MeshBuffersRelease(data->buffers);
    // The record itself lives in the queue's pages.
    data->~SpriteNodeData();
    node.customData = nullptr;
}

// What a node's vertices look like in the batch buffer.
struct SpriteLayout
{
    const SharedMeshData* mesh;
    StrideIterator positions;
    // The extra record's first vertex (texture coordinates, and a batched mesh's own colour), or null.
    const uint8_t* extra;
    // The mesh's own normals and tangents within a position's record; -1 where it has none there.
    int32_t normalOffset, tangentOffset;
    BatchExtraRecord record;
    uint32_t vertexCount, indexCount;
    uint32_t options;
    uint32_t stride;
    uint32_t channels;
    // Where each channel lands in the written vertex, for the draw's declaration.
    VertexChannelsInfo output;
};

struct SpriteShaderNames
{
    ShaderPropertyName rendererColor = kShaderPropertyNameUnset;
    ShaderPropertyName flip = kShaderPropertyNameUnset;
};
// Resolved by the registration at start-up; render jobs only read them.
const SpriteShaderNames& GetSpriteShaderNames()
{
    static const SpriteShaderNames names = [] {
        SpriteShaderNames n;
        ShaderPropertyNameInit(n.rendererColor, "_RendererColor");
        ShaderPropertyNameInit(n.flip, "_Flip");
        return n;
    }();
    return names;
}

// The normal and tangent a pass reads are written with the vertices: sprites have neither.
uint32_t RequestedSpriteChannels()
{
    const int32_t applied = GetAppliedPassChannels();
    return applied >= 0 ? static_cast<uint32_t>(applied) : 0u;
}

// What the draw binds: the pass's channels, so that the device's default streams stand in for those the
// sprite neither has nor gets written; with no pass recorded, what was written.
uint32_t BoundSpriteChannels(uint32_t requested, uint32_t written) { return GetAppliedPassChannels() >= 0 ? requested : written; }

// The written vertex: position, normal, the renderer colour, the extra record, tangent, as the copy orders them.
VertexChannelsInfo SpriteOutputLayout(const SpriteLayout& l, const VertexData& vd)
{
    VertexChannelsInfo out = {};
    const uint32_t options = BatchWrittenOptions(l.record, l.options);
    const bool synthesis = (options & kBatchSynthesisOptions) != 0;
    uint32_t offset = 0;
    auto put = [&](int32_t channel, uint8_t format, uint8_t dimension, uint32_t bytes) {
        out.channels[channel] = VertexChannelDesc{0, static_cast<uint8_t>(offset), format, dimension};
        offset += bytes;
    };
    put(kShaderChannelVertex, kVertexFormatFloat32, 3, 12);
    if (l.normalOffset >= 0 || (synthesis && (options & kBatchSynthesizeNormal)))
        put(kShaderChannelNormal, kVertexFormatFloat32, 3, 12);
    if (synthesis && (options & kBatchWriteColor))
    {
        const ChannelInfo& own = vd.GetChannel(kShaderChannelColor);
        put(kShaderChannelColor, l.record.colorApart ? own.format : uint8_t(kVertexFormatColor32), l.record.colorApart ? own.dimension : uint8_t(4),
            l.record.colorApart ? BatchApartColorBytes(l.record) : 4u);
    }
    if (l.record.colorAt >= 0)
    {
        const ChannelInfo& colour = vd.GetChannel(kShaderChannelColor);
        out.channels[kShaderChannelColor] =
            VertexChannelDesc{0, static_cast<uint8_t>(offset + l.record.colorAt), static_cast<uint8_t>(colour.format), static_cast<uint8_t>(colour.dimension)};
    }
    if (l.record.uvAt >= 0)
        out.channels[kShaderChannelTexCoord0] = VertexChannelDesc{0, static_cast<uint8_t>(offset + l.record.uvAt), kVertexFormatFloat32, 2};
    offset += l.record.size;
    if (l.tangentOffset >= 0 || (synthesis && (options & kBatchSynthesizeTangent)))
        put(kShaderChannelTangent, kVertexFormatFloat32, 4, 16);
    return out;
}

// batched: the layout a dynamic batch writes, which writes the renderer colour only where the pass reads a
// colour the mesh lacks and carries a mesh's own colour instead; a single draw always writes the renderer's.
// False for a batch where the mesh's colour cannot be read.
bool DescribeSprite(const SpriteNodeData* data, SpriteLayout& out, uint32_t requested, bool batched = false)
{
    if (data == nullptr || data->mesh == nullptr)
        return false;
    const SharedMeshData& mesh = *data->mesh;
    const VertexData& vd = mesh.vertexData;
    out.mesh = &mesh;
    out.vertexCount = vd.GetVertexCount();
    out.indexCount = mesh.GetIndexCount();
    out.positions = vd.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3);
    if (out.positions.pointer == nullptr || out.vertexCount == 0 || out.indexCount == 0)
        return false;
    out.options = kBatchNegateSynthesized | kBatchWriteColor;
    if (data->flipX)
        out.options |= kBatchMirrorX;
    if (data->flipY)
        out.options |= kBatchMirrorY;
    const uint32_t meshChannels = vd.GetChannelMask();
    constexpr uint32_t kColor = 1u << kShaderChannelColor;
    // Only what the device can make up is added.
    requested &= static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask);
    // A batch writes the renderer colour only where the pass reads a colour the mesh lacks (without a
    // reported pass the colour is kept); a mesh's own colour rides along in the extra record instead.
    const bool unread = batched && GetAppliedPassChannels() >= 0 && !(requested & kColor);
    const bool ownColor = batched && (meshChannels & kColor);
    if (ownColor || unread)
        out.options &= ~kBatchWriteColor;
    // Texture coordinates (and that colour) ride along as the extra record, from whichever stream holds them.
    const DynamicBatchVertexData source = GetDynamicBatchVertexData(vd, out.vertexCount);
    if (!DescribeBatchExtraRecord(source, ownColor, out.record))
    {
        // A colour the copy cannot read (a format of no known size, or vertices that do not hold it) gives
        // way to the renderer's, as a single draw has it.
        if (!ownColor || !DescribeBatchExtraRecord(source, false, out.record))
            return false;
        if (!unread)
            out.options |= kBatchWriteColor;
    }
    out.extra = nullptr;
    if (out.record.channel >= 0)
    {
        const uint8_t* records = BatchStreamVertices(source, out.record.channel, 0, out.vertexCount);
        if (records == nullptr)
            return false;
        out.extra = records + out.record.offset;
    }
    out.channels = 1u << kShaderChannelVertex;
    if ((out.options & kBatchWriteColor) || out.record.colorAt >= 0 || out.record.colorApart)
        out.channels |= kColor;
    if (out.record.uvAt >= 0)
        out.channels |= 1u << kShaderChannelTexCoord0;
    // Normals and tangents the mesh holds ride along with their positions; only missing ones are made up.
    const ptrdiff_t positionOffset = vd.GetChannel(kShaderChannelVertex).offset;
    auto offsetInRecord = [&](int32_t channel, uint32_t dimension) {
        const StrideIterator it = vd.GetChannelChecked(channel, kVertexFormatFloat32, dimension);
        const ptrdiff_t offset = it.pointer - out.positions.pointer;
        return it.pointer && it.stride == out.positions.stride && offset >= 12 && positionOffset + offset + 4 * dimension <= out.positions.stride
            ? static_cast<int32_t>(offset)
            : -1;
    };
    out.normalOffset = offsetInRecord(kShaderChannelNormal, 3);
    out.tangentOffset = offsetInRecord(kShaderChannelTangent, 4);
    if (out.normalOffset >= 0)
        out.channels |= 1u << kShaderChannelNormal;
    if (out.tangentOffset >= 0)
        out.channels |= 1u << kShaderChannelTangent;
    if ((requested & (1u << kShaderChannelNormal)) && !(meshChannels & (1u << kShaderChannelNormal)))
    {
        out.options |= kBatchSynthesizeNormal;
        out.channels |= 1u << kShaderChannelNormal;
    }
    if ((requested & (1u << kShaderChannelTangent)) && !(meshChannels & (1u << kShaderChannelTangent)))
    {
        out.options |= kBatchSynthesizeTangent;
        out.channels |= 1u << kShaderChannelTangent;
    }
    out.stride = BatchWrittenVertexSize(out.normalOffset >= 0, out.tangentOffset >= 0, out.record, out.options);
    out.output = SpriteOutputLayout(out, vd);
    return true;
}

uint8_t* WriteSprite(uint8_t* vertices, const SpriteNodeData& data, const SpriteLayout& l, const Matrix4x4f& matrix)
{
    TransformVerticesForBatch(vertices, matrix, l.vertexCount, l.positions.pointer, l.normalOffset, l.tangentOffset, l.positions.stride, l.extra,
        BatchExtraLayout(l.record.size, l.record.stride), BatchOptionsAndColor(l.options, SpriteColorToDeviceColor(data.color)));
    return vertices + static_cast<size_t>(l.stride) * l.vertexCount;
}

// The sprite's texture rides in the high half of the node's batch key.
int32_t NodeTextureID(const RenderNode& node) { return static_cast<int32_t>(node.batchingFlags >> 32); }

// The four sprite layouts are kept as static formats; another channel set (no texture coordinates in the
// positions' stream) takes a format of its own.
MeshVertexFormat* SpriteChunkFormat(uint32_t channels)
{
    const bool spriteLayout = (channels & ~((1u << kShaderChannelNormal) | (1u << kShaderChannelTangent))) == kSpriteChannels;
    return spriteLayout ? GetSpriteVertexFormat(channels) : MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(channels));
}

// A batch's vertices as written: the sprite format of their channels where they are laid out as it packs
// them, else one of their own (a mesh's colour in its own format, or after the texture coordinates).
MeshVertexFormat* BatchFormat(const SpriteLayout& l)
{
    const VertexChannelsInfo packed = VertexChannelLayoutFromMask(l.channels);
    return std::memcmp(&packed, &l.output, sizeof(packed)) == 0 ? SpriteChunkFormat(l.channels) : MeshVertexFormatManagerGetFormat(l.output);
}

// The renderer's own values (its sprite's texture among them) land on the pass already applied; a node
// without them has the sprite's texture bound in the material's place. Then the chunk is drawn.
void DrawSpriteChunk(GfxDevice& device, DynamicVBO& vbo, DynamicVBOChunkHandle& chunk, const SpriteNodeData& data, uint32_t channels,
    uint32_t requested, const RenderNode& node)
{
    const ShaderPropertySheet* sheet = node.propertySheet;
    if (sheet)
        device.SetShaderPropertiesCopied(*sheet);
    else if (const int32_t textureID = NodeTextureID(node))
    {
        const GfxTextureParam texture = {0, 0, textureID};
        device.SetTextures(kShaderFragment, 1, &texture);
    }
    if (data.maskInteraction != kSpriteMaskNone)
        SetSpriteMaskStencilState(device, GetSpriteMaskStencilState(device, data.maskInteraction));
    MeshVertexFormat* format = SpriteChunkFormat(channels);
    const uint32_t bound = BoundSpriteChannels(requested, channels);
    VertexDeclaration* declaration = format ? format->GetVertexDeclaration(device, bound, nullptr) : nullptr;
    vbo.DrawChunk(chunk, bound, data.mesh->vertexData.GetChannelMask(), declaration, nullptr, 0);
    if (data.maskInteraction != kSpriteMaskNone)
        SetSpriteMaskStencilState(device, GetSpriteMaskStencilState(device, kSpriteMaskNone));
}

void SpriteRenderNodeDraw(const RenderNode& node, int32_t, GfxDevice& device)
{
    const SpriteNodeData* data = static_cast<const SpriteNodeData*>(node.customData);
    SpriteLayout l;
    const uint32_t requested = RequestedSpriteChannels();
    if (!DescribeSprite(data, l, requested))
        return;
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    if (vbo == nullptr || !vbo->GetChunk(l.stride, l.vertexCount, l.indexCount, kPrimitiveTriangles, &chunk) || !chunk.vertices || !chunk.indices)
        return;
    std::memcpy(chunk.indices, l.mesh->GetIndices(), static_cast<size_t>(l.indexCount) * 2);
    WriteSprite(static_cast<uint8_t*>(chunk.vertices), *data, l, Matrix4x4f::identity);
    vbo->ReleaseChunk(chunk, l.vertexCount, l.indexCount);
    DrawSpriteChunk(device, *vbo, chunk, *data, l.channels, requested, node);
}

// The channels a batch carries: those the pass asks for, with every one between the lowest and the highest
// of channels 2 to 6 added.
uint32_t BatchChannels(uint32_t channels)
{
    const uint32_t middle = channels & 0x7Cu;
    if (middle != 0)
    {
        const int lowest = std::countr_zero(middle), highest = 31 - std::countl_zero(middle);
        for (int c = lowest; c <= highest; ++c)
            channels |= 1u << c;
    }
    return channels;
}

// Only small sprites merge: large ones cost more to copy than their draw call saves.
bool MayStartBatch(const SpriteLayout& l, uint32_t batchChannels)
{
    const uint32_t perVertex = static_cast<uint32_t>(std::popcount(batchChannels));
    return l.vertexCount <= 300 && l.indexCount > 0 && perVertex * l.vertexCount <= 900 && l.indexCount * 2 < 64000;
}

// A node joins a group only when the carried channels read alike from its vertices as from the first's.
bool SameBatchLayout(const SpriteLayout& a, const SpriteLayout& b, uint32_t batchChannels)
{
    const VertexData& va = a.mesh->vertexData;
    const VertexData& vb = b.mesh->vertexData;
    if ((va.GetChannelMask() & batchChannels) != (vb.GetChannelMask() & batchChannels))
        return false;
    for (int32_t c = 2; c <= 6; ++c)
        if ((batchChannels & (1u << c)) &&
            (va.GetChannel(c).format != vb.GetChannel(c).format || va.GetChannel(c).dimension != vb.GetChannel(c).dimension))
            return false;
    return true;
}
constexpr uint32_t kMaxBatchVertices = 65535;
constexpr uint32_t kMaxBatchIndices = 32000;

// A group through the device's dynamic batching, with colour and flips baked into the vertices. The device
// copies the vertices where it runs (the render thread, when there is one), so every mesh is held for it
// until then. False when the group's layout has no vertex format: its nodes then draw alone.
bool DrawSpriteGroup(GfxDevice& device, const RenderNodeQueue& queue, const RenderNodeDrawEntry* entries, int32_t first, int32_t end,
    const SpriteLayout& lead, uint32_t requested, uint32_t vertices, uint32_t indices)
{
    const RenderNode& leadNode = queue.GetNode(entries[first].nodeIndex);
    const SpriteNodeData& leadData = *static_cast<const SpriteNodeData*>(leadNode.customData);
    MeshVertexFormat* format = BatchFormat(lead);
    if (format == nullptr)
        return false;
    const uint32_t bound = BoundSpriteChannels(requested, lead.channels);
    VertexDeclaration* declaration = format->GetVertexDeclaration(device, bound, nullptr);
    // The run's first node applied its values already; one without them has its sprite's texture bound.
    if (leadNode.propertySheet == nullptr)
        if (const int32_t textureID = NodeTextureID(leadNode))
        {
            const GfxTextureParam texture = {0, 0, textureID};
            device.SetTextures(kShaderFragment, 1, &texture);
        }
    if (leadData.maskInteraction != kSpriteMaskNone)
        SetSpriteMaskStencilState(device, GetSpriteMaskStencilState(device, leadData.maskInteraction));
    device.BeginDynamicBatching(bound, leadData.mesh->vertexData.GetChannelMask(), lead.stride, declaration, vertices, indices, kPrimitiveTriangles);
    for (int32_t i = first; i < end; ++i)
    {
        const RenderNode& node = queue.GetNode(entries[i].nodeIndex);
        const SpriteNodeData& d = *static_cast<const SpriteNodeData*>(node.customData);
        SpriteLayout l;
        DescribeSprite(&d, l, requested, true);
        RetainSharedMeshData(d.mesh);
        device.DynamicBatchMesh(node.worldMatrix, GetDynamicBatchVertexData(l.mesh->vertexData, l.vertexCount), 0, l.vertexCount, l.mesh->GetIndices(), l.indexCount, l.options,
            SpriteColorToDeviceColor(d.color));
    }
    device.EndDynamicBatching(0);
    for (int32_t i = first; i < end; ++i)
        device.ReleaseSharedMeshData(static_cast<const SpriteNodeData*>(queue.GetNode(entries[i].nodeIndex).customData)->mesh);
    if (leadData.maskInteraction != kSpriteMaskNone)
        SetSpriteMaskStencilState(device, GetSpriteMaskStencilState(device, kSpriteMaskNone));
    return true;
}

struct InstancedSpriteRun
{
    const RenderNodeQueue* queue;
    const RenderNodeDrawEntry* entries;
    const InstancingNode* nodes;
    GfxDevice* device;
};

bool SpriteInstancedGeometry(void* user, const InstancingNode& node, int32_t, InstancedGeometry& out)
{
    const InstancedSpriteRun& run = *static_cast<const InstancedSpriteRun*>(user);
    const RenderNode& source = run.queue->GetNode(run.entries[&node - run.nodes].nodeIndex);
    const SpriteNodeData* data = static_cast<const SpriteNodeData*>(source.customData);
    // The channels the applied pass reads; without a recorded pass, those the sprite's buffers hold.
    if (data == nullptr || data->buffers == nullptr || data->buffers->vertexFormat == nullptr)
        return false;
    const int32_t applied = GetAppliedPassChannels();
    const uint32_t channels = applied >= 0 ? static_cast<uint32_t>(applied) : data->buffers->vertexFormat->GetChannelMask();
    return SpriteRenderNodeFillInstancedDraw(*data, channels, *run.device, out);
}

// The run draws from the sprites' own buffers: colour and flips reach the shader through the instance
// arrays, not the vertices. The run shares the first node's texture (its batch key).
void DrawSpritesInstanced(const RenderNodeQueue& queue, const RenderNodeDrawEntry* entries, int32_t count, const InstancingProps& instancing,
    GfxDevice& device)
{
    std::vector<InstancingNode> nodes(static_cast<size_t>(count));
    std::vector<InstancingListEntry> list(static_cast<size_t>(count));
    const SharedMeshData* previousMesh = nullptr;
    for (int32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = queue.GetNode(entries[i].nodeIndex);
        InstancingNode& out = nodes[static_cast<size_t>(i)];
        SpriteRenderNodeInstancingNode(node, out);
        list[static_cast<size_t>(i)] = InstancingListEntry{i, 0};
        // Neighbours drawing one sprite share a draw; a sliced or tiled renderer draws a mesh of its own
        // under its sprite's identifier, so it is told apart from a neighbour with other geometry (sprite
        // identifiers stay below bit 24).
        const SpriteNodeData* data = static_cast<const SpriteNodeData*>(node.customData);
        const SharedMeshData* mesh = data ? data->mesh : nullptr;
        if (i > 0)
        {
            const uint32_t previousKey = nodes[static_cast<size_t>(i - 1)].meshKey;
            if (mesh == previousMesh)
                out.meshKey = previousKey;
            else if ((out.meshKey & 0x7FFFFFFFu) == (previousKey & 0x7FFFFFFFu))
                out.meshKey = previousKey ^ 0x80000000u;
        }
        previousMesh = mesh;
    }
    const RenderNode& first = queue.GetNode(entries[0].nodeIndex);
    const SpriteNodeData* data = static_cast<const SpriteNodeData*>(first.customData);
    if (first.propertySheet == nullptr && data && NodeTextureID(first) != 0)
    {
        const GfxTextureParam texture = {0, 0, NodeTextureID(first)};
        device.SetTextures(kShaderFragment, 1, &texture);
    }
    InstancedSpriteRun run = {&queue, entries, nodes.data(), &device};
    DrawInstancedNodes(device, instancing, nodes.data(), list.data(), count, &SpriteInstancedGeometry, &run);
}

// Sprites that share texture, mask and vertex layout draw as one chunk in world space; a run that would
// pass the batch's vertex or index limit, or a node that differs, starts the next group.
void SpriteRenderNodeDrawBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device)
{
    const RenderNodeDrawEntry* const entries = batch.entries;
    const int32_t count = batch.count;
    const InstancingProps* const instancing = batch.instancing;
    if (instancing && instancing->maxInstances > 0)
    {
        DrawSpritesInstanced(queue, entries, count, *instancing, device);
        return;
    }
    // As the loop sets up a node: its transform with its kind, and the sign the shaders flip by, which a
    // mirrored node drawn before the run may have left behind.
    auto setTransform = [&](const Matrix4x4f& matrix, uint32_t kind) {
        device.SetWorldMatrixAndType(matrix, static_cast<int32_t>(kind));
        SetOddNegativeScaleSign(device, (kind & kOddNegativeScaleTransform) != 0);
    };
    auto drawAlone = [&](int32_t i) {
        const RenderNode& node = queue.GetNode(entries[i].nodeIndex);
        setTransform(node.worldMatrix, node.transformKind);
        SpriteRenderNodeDraw(node, static_cast<int32_t>(entries[i].subset), device);
    };
    DynamicVBO* vbo = device.GetDynamicVBO();
    const uint32_t requested = RequestedSpriteChannels();
    const uint32_t batchChannels = BatchChannels(requested);
    // Colour and flips are baked into the vertices here: the shader's own multipliers stay neutral.
    const RenderNode& head = queue.GetNode(entries[0].nodeIndex);
    if (head.propertySheet)
        device.SetShaderPropertiesCopied(*head.propertySheet);
    ShaderPropertySheet neutral(kMemTempAlloc);
    const SpriteShaderNames& names = GetSpriteShaderNames();
    neutral.SetVector(names.rendererColor, Vector4f(1, 1, 1, 1), 0);
    neutral.SetVector(names.flip, Vector4f(1, 1, 0, 0), 0);
    device.SetShaderPropertiesCopied(neutral);
    for (int32_t first = 0; first < count;)
    {
        const RenderNode& leadNode = queue.GetNode(entries[first].nodeIndex);
        const SpriteNodeData* lead = static_cast<const SpriteNodeData*>(leadNode.customData);
        SpriteLayout leadLayout;
        if (!batch.dynamicBatching || vbo == nullptr || !DescribeSprite(lead, leadLayout, requested, true) || !MayStartBatch(leadLayout, batchChannels))
        {
            drawAlone(first++);
            continue;
        }
        int32_t end = first + 1;
        uint32_t vertices = leadLayout.vertexCount, indices = leadLayout.indexCount;
        for (; end < count; ++end)
        {
            const RenderNode& next = queue.GetNode(entries[end].nodeIndex);
            const SpriteNodeData* d = static_cast<const SpriteNodeData*>(next.customData);
            SpriteLayout l;
            if (!DescribeSprite(d, l, requested, true) || NodeTextureID(next) != NodeTextureID(leadNode) || d->maskInteraction != lead->maskInteraction || l.stride != leadLayout.stride ||
                l.channels != leadLayout.channels || std::memcmp(&l.output, &leadLayout.output, sizeof(l.output)) != 0 || !SameBatchLayout(leadLayout, l, batchChannels) || vertices + l.vertexCount > kMaxBatchVertices || indices + l.indexCount > kMaxBatchIndices)
                break;
            vertices += l.vertexCount;
            indices += l.indexCount;
        }
        // Set up as the loop sets up a node: the batch's vertices are in world space, mirrored ones included.
        setTransform(Matrix4x4f::identity, 0);
        if (!DrawSpriteGroup(device, queue, entries, first, end, leadLayout, requested, vertices, indices))
        {
            while (first < end)
                drawAlone(first++);
            continue;
        }
        first = end;
    }
}

// Both preparations, before the node's shared part: a renderer with nothing to draw loads and builds no
// materials. A job only reads: a renderer whose geometry is not ready or that has something to report goes
// back to the main thread, which uploads and reports. The mesh taken and the texture found wait in the
// context's gate data for the node, with the render data drawn.
bool SpriteNodeGate(BaseRenderer& base, RenderNodeJobContext& queue, bool inJob)
{
    SpriteRenderer& renderer = static_cast<SpriteRenderer&>(static_cast<Renderer&>(base));
    if (renderer.GetCachedSprite() == nullptr)
        return false;
    auto toMainThread = [&]() {
        queue.AddRendererEntry(base);
        return false;
    };
    if (renderer.GetMaterialCount() >= 2)
    {
        if (inJob)
            return toMainThread();
        GameObject* go = renderer.GetGameObjectPtr();
        WarningStringObject(FormatString("%s has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to reset the SpriteRenderer's "
                                         "material list.",
                                go ? go->GetName() : "")
                                .c_str(),
            renderer.GetInstanceID());
        return false;
    }
    // The main thread uploads what changed and fails while the texture is missing.
    if (inJob ? !renderer.PrepareForDrawing(true) : !renderer.PrepareForDrawing(false))
        return inJob ? toMainThread() : false;
    SpriteRenderData* rd = renderer.GetDrawnRenderData();
    if (rd == nullptr)
        return false;
    // A job never loads: a texture not in memory is the main thread's to find.
    Texture2D* texture = inJob ? dynamic_object_cast<Texture2D>(FindRegisteredObject(rd->texture.GetInstanceID())) : rd->texture.Get();
    if (inJob && texture == nullptr && rd->texture.GetInstanceID() != 0)
        return toMainThread();
    SharedMeshData* mesh = rd->AcquireMeshData();
    if (mesh == nullptr)
        return false;
    const bool complete = mesh->subMeshes.size() == 1 && mesh->indexBuffer.size() >= 2;
    if (!complete || mesh->vertexData.GetVertexCount() == 0)
    {
        MeshSharedDataRelease(mesh);
        if (!complete && inJob)
            return toMainThread();
        if (!complete)
            WarningStringObject("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite.", renderer.GetInstanceID());
        return false;
    }
    queue.gateData[0] = mesh;
    queue.gateData[1] = rd;
    queue.gateData[2] = texture;
    return true;
}
bool SpriteNodeGateOnMainThread(BaseRenderer& base, RenderNodeJobContext& queue) { return SpriteNodeGate(base, queue, false); }
bool SpriteNodeGateInJob(BaseRenderer& base, RenderNodeJobContext& queue) { return SpriteNodeGate(base, queue, true); }

// The node's shared part failed (its materials are not ready): the mesh taken goes back.
void SpriteNodeAbandon(RenderNodeJobContext& queue)
{
    MeshSharedDataRelease(static_cast<SharedMeshData*>(queue.gateData[0]));
    queue.gateData[0] = queue.gateData[1] = queue.gateData[2] = nullptr;
}

// Both preparations, after the shared part: the node's data and callbacks.
bool SpriteRenderNodePrepare(BaseRenderer& base, RenderNode& node, RenderNodeJobContext& queue)
{
    SpriteRenderer& renderer = static_cast<SpriteRenderer&>(static_cast<Renderer&>(base));
    SharedMeshData* mesh = static_cast<SharedMeshData*>(queue.gateData[0]);
    SpriteRenderData* rd = static_cast<SpriteRenderData*>(queue.gateData[1]);
    const Texture2D* texture = static_cast<const Texture2D*>(queue.gateData[2]);
    queue.gateData[0] = queue.gateData[1] = queue.gateData[2] = nullptr;
    void* memory = queue.Allocate(sizeof(SpriteNodeData));
    if (memory == nullptr)
    {
        MeshSharedDataRelease(mesh);
        return false;
    }
    if (rd->buffers)
        rd->buffers->AddRef();
    SpriteNodeData* data = new (memory) SpriteNodeData{rd->buffers, mesh, renderer.GetColor(), static_cast<uint8_t>(renderer.GetFlipX()),
        static_cast<uint8_t>(renderer.GetFlipY()), renderer.GetMaskInteraction()};
    const int32_t textureID = texture ? texture->GetTextureID() : 0;
    node.customData = data;
    // Nodes drawing the same sprite compare equal.
    node.customValue = renderer.GetCachedSprite()->GetSpriteID();
    node.rendererInstanceID = renderer.GetInstanceID();
    RenderNodeDisableProbes(node);
    node.drawCallback = &SpriteRenderNodeDraw;
    node.drawBatchCallback = &SpriteRenderNodeDrawBatch;
    // Batchable and instanceable, keyed by the texture: runs of one texture reach the batch draw together.
    node.batchingFlags = 3u | (static_cast<uint64_t>(static_cast<uint32_t>(textureID)) << 32);
    node.cleanupCallback = &SpriteRenderNodeCleanup;
    return true;
}
} // namespace

bool SpriteRenderNodeFillInstancedDraw(const SpriteNodeData& data, uint32_t requestedChannels, GfxDevice& device, InstancedGeometry& out)
{
    const MeshBuffers* buffers = data.buffers;
    const SharedMeshData* mesh = data.mesh;
    if (buffers == nullptr || buffers->vertexFormat == nullptr || buffers->indexBuffer == nullptr || mesh == nullptr ||
        mesh->vertexData.GetVertexCount() == 0 || mesh->subMeshes.size() != 1)
        return false;
    out = InstancedGeometry();
    out.indexBuffer = buffers->indexBuffer;
    constexpr int32_t kStreams = static_cast<int32_t>(sizeof(out.streams) / sizeof(out.streams[0])) < static_cast<int32_t>(kMaxVertexStreams)
        ? static_cast<int32_t>(sizeof(out.streams) / sizeof(out.streams[0]))
        : static_cast<int32_t>(kMaxVertexStreams);
    for (int32_t i = 0; i < kStreams && buffers->streams[i].buffer != nullptr; ++i)
        out.streams[out.streamCount++] = {buffers->streams[i].buffer, buffers->streams[i].stride, 0};
    if (out.streamCount == 0)
        return false;
    // Channels the shader reads that the sprite lacks come from the device's default streams (floats for
    // normals and tangents), once per kind, in the order the declaration numbers them.
    const uint32_t missing = requestedChannels & ~buffers->vertexFormat->GetChannelMask() & static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask) &
        kShaderChannelsAll;
    bool added[3] = {};
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        if ((missing & (1u << c)) == 0)
            continue;
        const int32_t kind = DefaultStreamKind(c, true);
        if (added[kind] || out.streamCount == kStreams)
            continue;
        added[kind] = true;
        out.streams[out.streamCount++] = device.GetDefaultVertexBuffer(kind, static_cast<int32_t>(mesh->vertexData.GetVertexCount()));
    }
    out.declaration = buffers->vertexFormat->GetVertexDeclaration(device, requestedChannels, nullptr, true);
    out.channelMask = buffers->vertexFormat->GetChannelMask();
    const SubMesh& sub = mesh->subMeshes[0];
    const bool quads = sub.topology == kMeshTopologyQuadList;
    out.range.topology = quads ? kMeshTopologyTriangles : sub.topology;
    out.range.firstIndexByte = quads ? sub.triangulatedFirstByte : sub.firstByte;
    out.range.indexCount = quads ? sub.triangulatedIndexCount : sub.indexCount;
    out.range.firstVertex = sub.firstVertex;
    out.range.vertexCount = sub.vertexCount;
    return true;
}

void SpriteRenderNodeInstancingNode(const RenderNode& node, InstancingNode& out)
{
    const SpriteNodeData* data = static_cast<const SpriteNodeData*>(node.customData);
    out = InstancingNode();
    out.world = node.worldMatrix;
    out.transformFlags = node.transformKind;
    out.sheet = node.propertySheet;
    out.meshKey = node.customValue;
    out.lodFade = node.lodFade;
    out.spriteColor = data ? data->color : ColorRGBA(1, 1, 1, 1);
    out.flipX = data ? data->flipX : 0;
    out.flipY = data ? data->flipY : 0;
}

void RegisterSpriteRenderNodeCallbacks()
{
    GetSpriteShaderNames();
    RegisterBatchVertexTransform();
    RegisterRenderNodeCallbacks(kRendererSprite, &PrepareGatedRenderNodesOnMainThread<&SpriteNodeGateOnMainThread, &SpriteNodeAbandon, &SpriteRenderNodePrepare>,
        &PrepareGatedRenderNodesInJob<&SpriteNodeGateInJob, &SpriteNodeAbandon, &SpriteRenderNodePrepare>);
}

uint32_t SpriteColorToDeviceColor(const ColorRGBA& color) { return SpriteColorToDeviceColor(color, GetActiveColorSpace() == 1); }

uint32_t SpriteColorToDeviceColor(const ColorRGBA& color, bool linear)
{
    ColorRGBA c = color;
    if (linear)
    {
        c.r = ToLinear(c.r);
        c.g = ToLinear(c.g);
        c.b = ToLinear(c.b);
    }
    // A script may set any float, NaN included: the shared conversion sends it to 0.
    const uint8_t bytes[4] = {NormalizedFloatToByte(c.r), NormalizedFloatToByte(c.g), NormalizedFloatToByte(c.b), NormalizedFloatToByte(c.a)};
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

namespace
{
// Sprite vertices without and with the normal and tangent a lit pass asks for.
StaticVertexFormat s_SpriteVertexFormats[4] = {StaticVertexFormat(0x0D), StaticVertexFormat(0x0F), StaticVertexFormat(0x8D), StaticVertexFormat(0x8F)};
} // namespace

MeshVertexFormat* GetSpriteVertexFormat(uint32_t requestedChannels)
{
    const uint32_t index = 2 * ((requestedChannels >> kShaderChannelTangent) & 1u) + ((requestedChannels >> kShaderChannelNormal) & 1u);
    return s_SpriteVertexFormats[index].Get();
}

const DeviceStencilState* GetSpriteMaskStencilState(GfxDevice& device, int32_t mode)
{
    if (mode < 0 || mode > 2)
        return nullptr;
    if (s_MaskDevice != &device)
    {
        ReleaseSpriteMaskStencilStates();
        s_MaskDevice = &device;
    }
    if (s_MaskStates[mode] == nullptr)
        s_MaskStates[mode] = device.CreateStencilState(kMaskStencil[mode]);
    return s_MaskStates[mode];
}

void SetSpriteMaskStencilState(GfxDevice& device, const DeviceStencilState* state)
{
    if (state)
        device.SetStencilState(state, 1);
}

void ReleaseSpriteMaskStencilStates()
{
    for (const DeviceStencilState*& state : s_MaskStates)
        state = nullptr;
    s_MaskDevice = nullptr;
}
