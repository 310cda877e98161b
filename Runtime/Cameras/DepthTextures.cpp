/*
 * Fills a camera's depth and depth-normals textures from its culled objects and publishes them to
 * shaders. CameraRenderDepthTextures gives back the last render's textures, works out which ones
 * this render needs, and takes both through the same steps: a cleared pooled target, stereo
 * matrices, the before event, the object pass, state reset, publishing, the after event.
 * AddForwardObjectsToDepthTextures later draws more objects over those results without clearing
 * them. The camera's two references own the pooled textures between renders, so a texture is
 * stored there as soon as it is obtained and the reference is cleared when it goes back.
 */
#include "Runtime/Cameras/DepthTextures.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraPropertyNames.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
constexpr int32_t kRTFormatARGB32 = 0;
// Command-buffer events around the two textures.
enum : int32_t
{
    kEventBeforeDepthTexture = 0,
    kEventAfterDepthTexture = 1,
    kEventBeforeDepthNormalsTexture = 2,
    kEventAfterDepthNormalsTexture = 3,
};

// The reference is cleared even when it no longer resolves to a texture or no pool exists. A
// second call then finds it empty, so one texture cannot go back to the pool twice.
void ReleaseToPool(PPtr<RenderTexture>& reference)
{
    if (RenderTexture* texture = reference)
        if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
            pool->Release(texture);
    reference = PPtr<RenderTexture>();
}

// A pooled texture of the camera's size (in stereo its viewport's share of the VR eye textures, an eye per
// slice for arrays), bound, cleared and set up with the camera's matrices.
RenderTexture* BeginDepthTarget(Camera& camera, GfxDevice& device, int32_t depthFormat, int32_t colorFormat, const char* name, const ColorRGBA& clear)
{
    // Outside stereo the -1 goes on to the pool request and stands for the camera's size; only the
    // stereo branch works out pixels itself.
    int32_t width = -1, height = -1, slices = 1;
    uint32_t flags = 0;
    if (VRDevice* vr = GetActiveVRDevice(); vr && camera.IsStereoEnabled())
    {
        const RenderTextureDesc eye = vr->GetEyeTextureDescriptor();
        const Rectf viewport = camera.GetNormalizedViewportRect();
        // Adding a half before the floor rounds to the nearest pixel: half of an eye texture 1001
        // wide is 500.5, which becomes 501.
        width = static_cast<int32_t>(std::floor(viewport.width * static_cast<float>(eye.width) + 0.5f));
        height = static_cast<int32_t>(std::floor(viewport.height * static_cast<float>(eye.height) + 0.5f));
        // An array eye texture needs a matching array target, so that each eye draws into its own
        // slice. Other eye textures keep the single slice and no flags.
        if (eye.dimension == 5)
        {
            slices = 2;
            flags = kTempRT2DArray;
        }
    }
    RenderTexture* texture = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), width, height, depthFormat, colorFormat, flags, slices, 1, 1, 0);
    if (texture == nullptr)
        return nullptr;
    texture->SetName(name);
    texture->SetFilterMode(0);
    if (!RenderTextureSetActive(texture, 0, -1, 0, 0))
        return texture;
    // The size is read back from the texture, because width and height may still be -1 here.
    device.SetViewport(RectInt{0, 0, texture->GetWidth(), texture->GetHeight()});
    device.Clear(kGfxClearAll, clear, 1.0f, 0);
    // The camera's matrices and values with the texture bound: its passes see its orientation.
    CameraSetupShaderParameters(camera);
    return texture;
}

// Without a replacement shader the materials' lit passes draw; a replacement shader draws lit only when
// some sub-shader of it has a vertex-lit, forward or prepass pass.
bool DrawsShadowReceivers(Shader* replacement)
{
    // A replacement without a runtime form counts as drawing nothing lit, so it never causes a
    // depth texture to be made for shadows alone.
    if (replacement == nullptr)
        return true;
    const RoziroVerShader* form = replacement->GetRuntimeForm();
    return form != nullptr && form->hasLitPath;
}

// Null without graphics settings or with the setting's mode at 0. Both callers take null to mean
// that the depth-normals pass is skipped.
Shader* DepthNormalsShader()
{
    if (!GraphicsSettingsExists())
        return nullptr;
    const BuiltinShaderSettings& setting = GetGraphicsSettings().GetBuiltinShaderSetting(kBuiltinShaderDepthNormals);
    return setting.m_Mode != 0 ? GetBuiltinShaderSettingShader(setting) : nullptr;
}
} // namespace

// Either reference may already be empty, which lets the render call this without checking what the
// last one made.
void CameraReleaseDepthTextures(Camera& camera)
{
    ReleaseToPool(camera.m_DepthTexture);
    ReleaseToPool(camera.m_DepthNormalsTexture);
}

// The release comes before any early return, so a render that draws nothing leaves both references
// empty instead of pointing at the previous frame's textures. The two textures are independent:
// failing to get the depth target still lets the depth-normals one be tried.
void CameraRenderDepthTextures(Camera& camera, CullingResults& results, GfxDevice& device, ShaderPropertySheet& globals, uint32_t renderFlags)
{
    // Last render's textures go back first, also when this render asks for none.
    CameraReleaseDepthTextures(camera);
    ShaderPassContext& context = GetDefaultPassContext();
    const QualitySettings* quality = GetQualitySettingsIfExists();
    // An orthographic camera is ruled out here, whatever the quality level says.
    const bool softParticles = !camera.GetOrthographic() && quality != nullptr && quality->GetCurrent().softParticles;
    const bool deferred = results.renderingPath == kRenderingPathDeferred || results.renderingPath == kRenderingPathLegacyDeferred;
    // The keyword set is shared between renders, so the last camera's choice is cleared first. A
    // deferred camera turns it on at once; a forward one does so only after the early return
    // below, when a depth texture is really going to be requested.
    context.keywords.Disable(kKeywordSoftParticlesOn);
    if (deferred && softParticles)
        context.keywords.Enable(kKeywordSoftParticlesOn);
    // Other mode bits are masked off so that 0 means there is nothing to draw. A deferred camera
    // stops at the return below in either case: with depth textures its mode becomes 0, without
    // them the capability test ends it. The bit added for shadows lives only in this local copy,
    // while AddForwardObjectsToDepthTextures asks the camera's own mode.
    uint32_t mode = camera.GetDepthTextureMode() & (kDepthTextureModeDepth | kDepthTextureModeDepthNormals);
    // A deferred camera's G-buffer holds both: its depth where the device reads depth, and its normals.
    if (deferred)
        mode &= GetGraphicsCaps().hasDepthTextures ? 0u : uint32_t(kDepthTextureModeDepth);
    else if (const ForwardLightingOps* lighting = GetForwardLightingOps();
             DrawsShadowReceivers(results.replacementShader) && lighting && lighting->wantsShadowDepth && lighting->wantsShadowDepth(camera))
        mode |= kDepthTextureModeDepth; // the screen-space shadow mask rebuilds positions from it
    if (mode == 0 || !GetGraphicsCaps().hasDepthTextures || GetRenderMaterialOps() == nullptr || !camera.IsValidToRender())
        return;
    if ((mode & kDepthTextureModeDepth) && softParticles)
        context.keywords.Enable(kKeywordSoftParticlesOn);
    RenderNodeQueue& queue = results.GetQueue();
    // The caster passes draw the camera's own depth: the last shadow map's bias would move its surfaces.
    int32_t bias = -1;
    if (FindBuiltinVector("orvix_LightShadowBias", &bias))
        device.SetBuiltinVector(bias, Vector4fPacked{0, 0, 0, 0});
    if (mode & kDepthTextureModeDepth)
    {
        // Cleared to white and depth 1, the far end, so pixels that no object covers read as
        // infinitely far. Without a target the whole block is skipped, events and publishing
        // included.
        if (RenderTexture* texture =
                BeginDepthTarget(camera, device, kDepthFormat24Stencil, kRTFormatDepth, "Camera DepthTexture", ColorRGBA(1, 1, 1, 1)))
        {
            camera.m_DepthTexture = texture;
            // The depth texture is the eye texture's size whatever the eye viewport scale.
            CameraSetupStereoMatrices(camera, device, context, renderFlags, true);
            // Drawn before the objects, so that their passes can reject the pixels the headset
            // does not show.
            if (VRDevice* vr = GetCurrentVRDevice(); vr && camera.IsStereoEnabled())
                vr->DrawOcclusionMesh(camera.GetNormalizedViewportRect());
            ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeDepthTexture, ~0u, context, globals, queue);
            // Carries the camera's own replacement shader and tag, so the depth pass makes its
            // choice of objects from the same replacement as the camera. The shader is null when
            // the camera has none.
            ReplacementRecord replacement;
            replacement.shader = results.replacementShader;
            replacement.tagName = results.replacementTag;
            RenderDepthPassForNodes(queue, replacement, 0, camera.GetWorldToCameraMatrix(), device, globals, results.sharedRenderData);
            // Stereo ends and the backface mode and world matrix are reset before the after event,
            // so its command buffers do not start from whatever the last object drawn left behind.
            CameraEndStereo(device, context, renderFlags);
            device.SetUserBackfaceMode(false);
            device.SetWorldMatrix(Matrix4x4f::identity);
            // Published once the drawing is finished and before the after event, whose command
            // buffers can therefore already sample it. Both names refer to the same texture.
            texture->SetProperty(GetCameraRenderPropertyNames().depthTexture, globals);
            texture->SetProperty(GetCameraRenderPropertyNames().lastDepthTexture, globals);
            ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterDepthTexture, ~0u, context, globals, queue);
        }
    }
    Shader* depthNormals = (mode & kDepthTextureModeDepthNormals) ? DepthNormalsShader() : nullptr;
    if (depthNormals == nullptr)
        return;
    // Normals pointing at the viewer and the far depth where nothing draws.
    const VRDevice* vr = GetCurrentVRDevice();
    // The depth format follows the current VR device even when this camera does not draw in
    // stereo; without a device it is 24 bits with stencil.
    RenderTexture* texture = BeginDepthTarget(camera, device, vr ? vr->GetEyeTextureDepthFormat() : kDepthFormat24Stencil, kRTFormatARGB32,
        "Camera DepthNormalsTexture", ColorRGBA(0.5f, 0.5f, 1, 1));
    if (texture == nullptr)
        return;
    camera.m_DepthNormalsTexture = texture;
    CameraSetupStereoMatrices(camera, device, context, renderFlags, false);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeDepthNormalsTexture, ~0u, context, globals, queue);
    // The camera's replacement shader plays no part here: the depth-normals shader is itself the
    // replacement, and each object gets the sub-shader whose "RenderType" matches its own.
    RenderReplacementPassForNodes(queue, depthNormals, "RenderType", camera.GetWorldToCameraMatrix(), device, globals, results.sharedRenderData);
    CameraEndStereo(device, context, renderFlags);
    device.SetUserBackfaceMode(false);
    device.SetWorldMatrix(Matrix4x4f::identity);
    texture->SetProperty(GetCameraRenderPropertyNames().depthNormalsTexture, globals);
    texture->SetProperty(GetCameraRenderPropertyNames().lastDepthNormalsTexture, globals);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterDepthNormalsTexture, ~0u, context, globals, queue);
}

// Nothing is cleared and the viewport is kept, so the entries are added to what the textures
// already hold. A null depthTexture stops both passes, while skipDepth leaves out only the first.
void AddForwardObjectsToDepthTextures(Camera& camera, RenderTexture* target, RenderTexture* depthTexture, RenderTexture* depthNormalsTexture,
    const dynamic_array<RenderObjectEntry>& entries, const RenderNodeQueue& queue, bool depthBufferFlag, bool skipDepth, GfxDevice& device,
    ShaderPropertySheet& globals, SharedRenderData* shared)
{
    if (depthTexture == nullptr || entries.empty())
        return;
    // Without a target this stays an empty handle, and the passes below are bound with no camera
    // depth surface.
    const RenderSurfaceHandle cameraDepth = target ? target->GetDepthSurface() : RenderSurfaceHandle();
    const Matrix4x4f& view = camera.GetWorldToCameraMatrix();
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!skipDepth && caps.hasDepthStencilTextures && (camera.GetDepthTextureMode() & kDepthTextureModeDepth))
    {
        // With the flag the texture is bound with its own depth. Otherwise it is bound as a colour
        // target and the camera target's depth surface does the testing, so entries hidden behind
        // the scene already drawn leave it unchanged.
        if (depthBufferFlag)
            RenderTextureSetActive(depthTexture, 0, -1, 0, kRTSwitchKeepViewport);
        else
        {
            RenderSurfaceHandle color = depthTexture->GetColorSurface();
            RenderTexture* textures[1] = {depthTexture};
            SetActiveRenderTargets(1, &color, cameraDepth, textures, 0, -1, 0, kRTSwitchKeepViewport);
        }
        RenderDepthPassForEntries(entries, queue, ReplacementRecord(), 0, view, device, globals, shared);
        // The passes leave their own matrices and values behind.
        CameraSetupShaderParameters(camera);
    }
    // Looked up again instead of relying on the texture alone: the setting, the texture and the
    // camera's mode bit must all be present.
    Shader* depthNormals = DepthNormalsShader();
    if (depthNormalsTexture == nullptr || depthNormals == nullptr || !(camera.GetDepthTextureMode() & kDepthTextureModeDepthNormals))
        return;
    RenderSurfaceHandle color = depthNormalsTexture->GetColorSurface();
    RenderTexture* textures[1] = {depthNormalsTexture};
    SetActiveRenderTargets(1, &color, cameraDepth, textures, 0, -1, 0, kRTSwitchKeepViewport);
    ReplacementRecord replacement;
    replacement.shader = depthNormals;
    replacement.tagName = ShaderTagNameToId("RenderType");
    RenderReplacementPassForEntries(entries, queue, replacement, view, device, globals, shared);
    // As after the depth pass, the camera's values are put back for whatever draws next.
    CameraSetupShaderParameters(camera);
}
