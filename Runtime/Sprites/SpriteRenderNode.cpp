#include "Runtime/Sprites/SpriteRenderNode.h"

#include <cmath>
#include <cstring>

#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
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

uint8_t ToByte(float v)
{
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

void SpriteRenderNodeCleanup(RenderNode& node)
{
    SpriteNodeData* data = static_cast<SpriteNodeData*>(node.customData);
    if (data == nullptr)
        return;
    MeshSharedDataRelease(data->mesh);
    MeshBuffersRelease(data->buffers);
    OrvixDelete(data, kMemTempAlloc);
    node.customData = nullptr;
}

void SpriteRenderNodeDraw(const RenderNode& node, int32_t, GfxDevice& device)
{
    const SpriteNodeData* data = static_cast<const SpriteNodeData*>(node.customData);
    if (data == nullptr || data->mesh == nullptr)
        return;
    const SharedMeshData& mesh = *data->mesh;
    const VertexData& vd = mesh.vertexData;
    const uint32_t vertexCount = vd.GetVertexCount(), indexCount = mesh.GetIndexCount();
    const StrideIterator positions = vd.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3);
    if (positions.pointer == nullptr || vertexCount == 0 || indexCount == 0)
        return;
    // Texture coordinates ride along as the extra record when they share the positions' stream.
    const StrideIterator uvs = vd.GetChannelChecked(kShaderChannelTexCoord0, kVertexFormatFloat32, 2);
    const bool sameStream = uvs.pointer && uvs.stride == positions.stride;
    const uint32_t outChannels = sameStream ? kSpriteChannels : kSpriteChannels & ~(1u << kShaderChannelTexCoord0);
    uint32_t options = kBatchNegateSynthesized | kBatchWriteColor;
    if (data->flipX)
        options |= kBatchMirrorX;
    if (data->flipY)
        options |= kBatchMirrorY;
    const uint32_t extraSize = sameStream ? 8 : 0;
    const uint32_t stride = BatchOutputVertexSize(false, false, extraSize, options);
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    if (vbo == nullptr || !vbo->GetChunk(stride, vertexCount, indexCount, kPrimitiveTriangles, &chunk) || !chunk.vertices || !chunk.indices)
        return;
    std::memcpy(chunk.indices, mesh.GetIndices(), static_cast<size_t>(indexCount) * 2);
    TransformVerticesForBatch(static_cast<uint8_t*>(chunk.vertices), Matrix4x4f::identity, vertexCount, positions.pointer, -1, -1, positions.stride,
        sameStream ? uvs.pointer : nullptr, BatchExtraLayout(extraSize, positions.stride), BatchOptionsAndColor(options, SpriteColorToDeviceColor(data->color)));
    vbo->ReleaseChunk(chunk, vertexCount, indexCount);
    // The pass bound the material's texture; the sprite's goes in its place.
    if (data->textureID != 0)
    {
        const GfxTextureParam texture = {0, 0, data->textureID};
        device.SetTextures(kShaderFragment, 1, &texture);
    }
    if (data->maskInteraction != kSpriteMaskNone)
        SetSpriteMaskStencilState(device, GetSpriteMaskStencilState(device, data->maskInteraction));
    MeshVertexFormat* format = MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(outChannels));
    VertexDeclaration* declaration = format ? format->GetVertexDeclaration(device, outChannels, nullptr) : nullptr;
    vbo->DrawChunk(chunk, outChannels, outChannels, declaration, nullptr, 0);
    if (data->maskInteraction != kSpriteMaskNone)
        SetSpriteMaskStencilState(device, GetSpriteMaskStencilState(device, kSpriteMaskNone));
}

bool SpriteRenderNodePrepare(BaseRenderer& base, RenderNode& node)
{
    SpriteRenderer& renderer = static_cast<SpriteRenderer&>(static_cast<Renderer&>(base));
    if (renderer.GetCachedSprite() == nullptr)
        return false;
    if (renderer.GetMaterialCount() >= 2)
    {
        GameObject* go = renderer.GetGameObjectPtr();
        WarningStringObject(FormatString("%s has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to reset the SpriteRenderer's "
                                         "material list.",
                                go ? go->GetName() : "")
                                .c_str(),
            renderer.GetInstanceID());
        return false;
    }
    // Uploads what changed; fails while the texture is missing.
    if (!renderer.PrepareForDrawing(false))
        return false;
    SpriteRenderData* rd = renderer.GetDrawnRenderData();
    if (rd == nullptr)
        return false;
    SharedMeshData* mesh = rd->AcquireMeshData();
    if (mesh == nullptr)
        return false;
    const bool complete = mesh->subMeshes.size() == 1 && mesh->indexBuffer.size() >= 2;
    if (!complete || mesh->vertexData.GetVertexCount() == 0)
    {
        if (!complete)
            WarningStringObject("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite.", renderer.GetInstanceID());
        MeshSharedDataRelease(mesh);
        return false;
    }
    if (rd->buffers)
        rd->buffers->AddRef();
    const Texture2D* texture = rd->texture.Get();
    SpriteNodeData* data = OrvixNew<SpriteNodeData>(kMemTempAlloc, SpriteNodeData{rd->buffers, mesh, renderer.GetColor(),
        static_cast<uint8_t>(renderer.GetFlipX()), static_cast<uint8_t>(renderer.GetFlipY()), renderer.GetMaskInteraction(),
        texture ? texture->GetTextureID() : 0});
    node.customData = data;
    // Nodes drawing the same sprite compare equal.
    node.customValue = renderer.GetCachedSprite()->GetSpriteID();
    node.rendererInstanceID = renderer.GetInstanceID();
    node.rendererFlags.reflectionProbeUsage = 0;
    node.rendererFlags.lightProbeUsage = 0;
    node.drawCallback = &SpriteRenderNodeDraw;
    node.cleanupCallback = &SpriteRenderNodeCleanup;
    return true;
}
} // namespace

void RegisterSpriteRenderNodeCallbacks() { RegisterRenderNodePrepareFunction(kRendererSprite, &SpriteRenderNodePrepare); }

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
    const uint8_t bytes[4] = {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

MeshVertexFormat* GetSpriteVertexFormat(uint32_t requestedChannels)
{
    static const uint32_t kMasks[4] = {0x0D, 0x0F, 0x8D, 0x8F};
    const uint32_t index = 2 * ((requestedChannels >> kShaderChannelTangent) & 1u) + ((requestedChannels >> kShaderChannelNormal) & 1u);
    return MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(kMasks[index]));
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
