#include "Runtime/Cameras/DepthTextures.h"

#include <algorithm>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
constexpr int32_t kRTFormatDepth = 1;
constexpr int32_t kMaxCasterPasses = 4;

struct DepthNames
{
    ShaderPropertyName depth = kShaderPropertyNameUnset, lastDepth = kShaderPropertyNameUnset;
};
const DepthNames& Names()
{
    static const DepthNames names = [] {
        DepthNames n;
        ShaderPropertyNameInit(n.depth, "_CameraDepthTexture");
        ShaderPropertyNameInit(n.lastDepth, "_LastCameraDepthTexture");
        return n;
    }();
    return names;
}
} // namespace

void CameraReleaseDepthTextures(Camera& camera)
{
    if (camera.m_DepthTexture)
        if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
            pool->Release(camera.m_DepthTexture);
    camera.m_DepthTexture = nullptr;
}

void CameraRenderDepthTextures(Camera& camera, CullingResults& results, const dynamic_array<RenderObjectEntry>& opaque, GfxDevice& device,
    ShaderPropertySheet& globals)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if ((camera.GetDepthTextureMode() & kDepthTextureModeDepth) == 0 || !GetGraphicsCaps().hasDepthTextures || materials == nullptr ||
        !camera.IsValidToRender())
        return;
    CameraReleaseDepthTextures(camera);
    RenderTexture* texture =
        GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), -1, -1, kDepthFormat24Stencil, kRTFormatDepth, 0, 1, 1, 1, 0);
    if (texture == nullptr)
        return;
    texture->SetName("Camera DepthTexture");
    texture->SetFilterMode(0);
    camera.m_DepthTexture = texture;
    if (!RenderTextureSetActive(texture, 0, -1, 0, 0))
        return;
    device.SetViewport(RectInt{0, 0, texture->GetWidth(), texture->GetHeight()});
    device.Clear(kGfxClearAll, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    device.SetProjectionMatrix(camera.GetProjectionMatrix());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());

    // Front to back, then material slot: the order the depth test rejects most in.
    dynamic_array<const RenderObjectEntry*> order(kMemTempAlloc);
    order.reserve(opaque.size());
    for (const RenderObjectEntry& entry : opaque)
        order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(), [](const RenderObjectEntry* a, const RenderObjectEntry* b) {
        if (a->sortDistance != b->sortDistance)
            return a->sortDistance > b->sortDistance;
        return a->materialSlot < b->materialSlot;
    });
    {
        BatchRenderer batches(results.GetQueue(), device, true);
        int32_t batchMaterial = 0, batchPass = -1;
        for (const RenderObjectEntry* entry : order)
        {
            const RenderNode& node = results.GetQueue().GetNode(entry->nodeIndex);
            // Shadows-only renderers cast into shadow maps, not into the camera's depth.
            if (!node.drawCallback || node.rendererFlags.castShadows == 3)
                continue;
            int32_t passes[kMaxCasterPasses];
            const int32_t count = materials->findPasses(entry->materialID, kLightModeShadowCaster, passes, kMaxCasterPasses);
            if (count <= 0)
                continue;
            if (node.propertySheet)
            {
                batches.Flush();
                batches.DrawSingle(entry->materialID, passes[0], globals, entry->nodeIndex, entry->subsetIndex);
                batchPass = -1;
                continue;
            }
            if (entry->materialID != batchMaterial || passes[0] != batchPass)
            {
                batches.BeginPass(entry->materialID, passes[0], globals, false);
                batchMaterial = entry->materialID;
                batchPass = passes[0];
            }
            batches.Add(entry->nodeIndex, entry->subsetIndex);
        }
    }
    device.SetWorldMatrix(Matrix4x4f::identity);
    texture->SetProperty(Names().depth, globals);
    texture->SetProperty(Names().lastDepth, globals);
}
