/*
 * Draws a stereo camera by culling once for both eyes or once per eye, then handing each eye's
 * results to the caller's render function. CameraRenderStereo drives the sequence and stores the
 * eye matrices in the camera. In the single-pass modes it adds a render flag, by which
 * CameraSetupStereoMatrices knows to load those stored matrices and the eye viewports into the
 * device, and CameraEndStereo to undo the mode. The camera's matrices, viewport and target are
 * changed along the way and put back at the end.
 */
#include "Runtime/Cameras/StereoRender.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Bit of each eye in the camera's target eye mask: 1 selects eye 0, 2 selects eye 1, 3 both.
constexpr int32_t kEyeBits[2] = {1, 2};

// The eye's matrices derive from the camera's own, not from those an earlier eye or the culling left.
void UseEyeMatrices(Camera& camera, const Camera::SavedMatrices& own, VRDevice& device, int32_t eye)
{
    camera.RestoreMatrices(own);
    // Both matrices are fetched before either is set, so the device sees the camera's own matrices
    // in both calls.
    const Matrix4x4f view = device.GetEyeViewMatrix(camera, eye);
    const Matrix4x4f projection = device.GetEyeProjectionMatrix(camera, eye);
    camera.SetWorldToCameraMatrix(view);
    camera.SetProjectionMatrix(projection);
}
} // namespace

bool Camera::IsStereoEnabled() const
{
    // A camera with a target texture renders flat, unless it is already inside its stereo render.
    return GetActiveVRDevice() != nullptr && m_TargetEye != 0 && (!HasTargetTexture() || m_IsRenderingStereo);
}

// The camera's own targets use its screen viewport rectangle; another current target gives its
// full size, apart from the eye texture case below.
RectInt Camera::GetCameraTargetRect() const
{
    RenderTexture* current = m_CurrentTargetTexture;
    if (current && current->GetInstanceID() != m_TargetTexture && current->GetInstanceID() != m_TargetBufferOwners[0])
    {
        // An eye texture holds more than this camera's eye: its rectangle is the eye's part of it.
        const bool eyeTexture = (current->GetFlags() & kRTFlagEyeTexture) != 0;
        if (!eyeTexture || !m_IsRenderingStereo || NativePluginGraphicsQuery(kVRQueryEyeTextureKeepsFullCameraRect, 1))
            return RectInt{0, 0, current->GetWidth(), current->GetHeight()};
    }
    return GetScreenViewportRectInt();
}

// Target eye mask 3 shares a cull even when the eyes are then drawn in turn; a mask of 1 or 2 does
// so only under a single-pass layout.
bool CameraRendersEyesFromOneCull(const Camera& camera)
{
    VRDevice* device = GetActiveVRDevice();
    return camera.IsStereoEnabled() && device && (camera.GetTargetEye() == 3 || device->IsSinglePassLayout());
}

// A path the graphics caps don't support falls back to 0, where the eyes are drawn one after the
// other; path 2 never falls back to 1.
int32_t CameraGetSinglePassStereoMode(const Camera& camera)
{
    VRDevice* device = GetActiveVRDevice();
    if (!device || !CameraRendersEyesFromOneCull(camera) || !device->IsSinglePassLayout())
        return 0;
    const GraphicsCaps& caps = GetGraphicsCaps();
    switch (GetStereoRenderingPath())
    {
    case 1:
        return caps.stereoMode != 0 ? 1 : 0;
    case 2:
        return caps.hasSinglePassStereo ? 2 : 0;
    default:
        return 0;
    }
}

// Modes other than 2 and 3, 0 included, get the double-wide keyword.
int32_t GetSinglePassStereoKeyword(int32_t mode)
{
    constexpr int32_t kKeywordStereoInstancing = 29, kKeywordStereoMultiview = 30;
    return mode == 2 ? kKeywordStereoInstancing : mode == 3 ? kKeywordStereoMultiview : kKeywordSinglePassStereo;
}

namespace
{
// Flag 2 wins if both stereo flags are set.
int32_t StereoKeyword(uint32_t renderFlags) { return GetSinglePassStereoKeyword((renderFlags & 2) ? 1 : 2); }
} // namespace

void CameraSetupStereoMatrices(Camera& camera, GfxDevice& device, ShaderPassContext& context, uint32_t renderFlags, bool scaleByRenderScale)
{
    VRDevice* vr = GetActiveVRDevice();
    if (!(renderFlags & (2u | 0x100u)) || !vr)
        return;
    const int32_t kind = (renderFlags & 2) ? GetGraphicsCaps().stereoMode : 2;
    device.SetSinglePassStereo(kind);
    context.keywords.Enable(StereoKeyword(renderFlags));
    // The eyes' share of the target being drawn.
    const RenderTexture* active = RenderTextureGetActive(0);
    const ScreenManager* screen = GetScreenManagerPtr();
    const float targetWidth = active ? static_cast<float>(active->GetWidth()) : screen ? static_cast<float>(screen->GetWidth()) : 0.0f;
    const float targetHeight = active ? static_cast<float>(active->GetHeight()) : screen ? static_cast<float>(screen->GetHeight()) : 0.0f;
    // Multiplied in front of the view matrix, this negates view-space z: a point at z -5 comes out
    // at 5.
    Matrix4x4f flip = Matrix4x4f::identity;
    flip.Get(2, 2) = -1.0f;
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        if (!(camera.GetTargetEye() & kEyeBits[eye]))
            continue;
        const Matrix4x4f& view = camera.m_StereoViewMatrices[eye];
        const Matrix4x4f& projection = camera.m_StereoProjectionMatrices[eye];
        Matrix4x4f inverseProjection, cameraToWorld;
        // A matrix that can't be inverted leaves identity, so the device still receives a defined
        // value.
        if (!InvertMatrixFull(projection, inverseProjection))
            inverseProjection = Matrix4x4f::identity;
        const Matrix4x4f worldToCamera = MultiplyMatrices(flip, view);
        if (!InvertAffineMatrix(worldToCamera, cameraToWorld))
            cameraToWorld = Matrix4x4f::identity;
        device.SetStereoMatrix(eye, kStereoMatrixProjection, projection);
        device.SetStereoMatrix(eye, kStereoMatrixView, view);
        device.SetStereoMatrix(eye, kStereoMatrixCameraProjection, projection);
        device.SetStereoMatrix(eye, kStereoMatrixCameraInverseProjection, inverseProjection);
        device.SetStereoMatrix(eye, kStereoMatrixWorldToCamera, worldToCamera);
        device.SetStereoMatrix(eye, kStereoMatrixCameraToWorld, cameraToWorld);
        // Eye textures hold the camera's own rectangle; any other target holds the device's eye viewport.
        const RenderTexture* current = camera.m_CurrentTargetTexture;
        const Rectf toMap = !current || (current->GetFlags() & kRTFlagEyeTexture) ? camera.GetNormalizedViewportRect() : vr->GetEyeViewportRect(0);
        Rectf mapped;
        // Stays in use for this eye when the device maps no viewport.
        RectInt pixels = device.GetViewport();
        if (vr->MapEyeViewport(eye, kind, toMap, mapped))
        {
            Rectf r(mapped.x * targetWidth, mapped.y * targetHeight, mapped.width * targetWidth, mapped.height * targetHeight);
            // The test also keeps the division away from zero. With a 2000 x 1000 target, mapped
            // (0.5, 0, 0.25, 0.5) and scale 0.5, the 500 x 500 area at x 1000 grows to 1000 x
            // 1000.
            if (scaleByRenderScale && vr->GetEyeViewportScale() > 0.0f)
            {
                r.width /= vr->GetEyeViewportScale();
                r.height /= vr->GetEyeViewportScale();
            }
            r.width = std::min(std::ceil(r.width), targetWidth);
            r.height = std::min(std::ceil(r.height), targetHeight);
            pixels = RectfRoundToRectInt(r);
        }
        device.SetStereoViewport(eye, pixels);
    }
}

// Needs the same render flags as the setup call, since they choose which keyword is disabled. Does
// nothing if no single-pass mode is on.
void CameraEndStereo(GfxDevice& device, ShaderPassContext& context, uint32_t renderFlags)
{
    if (device.GetSinglePassStereo() == 0)
        return;
    device.SetSinglePassStereo(0);
    context.keywords.Disable(StereoKeyword(renderFlags));
}

void CameraRenderStereo(Camera& camera, uint32_t renderFlags, uint32_t extraCullingFlags, Camera::PerformEyeRenderFunction& performEyeRender)
{
    VRDevice* device = GetActiveVRDevice();
    if (!device)
        return;
    // Set before the mode and cull queries: IsStereoEnabled would otherwise refuse a camera that
    // has a target texture.
    camera.m_IsRenderingStereo = true;
    const Camera::SavedMatrices saved = camera.SaveMatrices();
    const Rectf viewport = camera.GetNormalizedViewportRect();
    const int32_t targetEye = camera.GetTargetEye();
    const int32_t mode = CameraGetSinglePassStereoMode(camera);
    // The aspect comes from eye 0 if it is targeted, otherwise from eye 1.
    camera.SetAspect(device->GetEyeAspect(viewport, (targetEye & 1) ? 0 : 1, mode));
    const bool oneCull = CameraRendersEyesFromOneCull(camera);
    device->BeginCameraRender(camera, oneCull);
    // Filled for both eyes while the camera still has its own view, before the culling matrices
    // replace it. CameraSetupStereoMatrices reads these copies.
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        camera.m_StereoViewMatrices[eye] = device->GetEyeViewMatrix(camera, eye);
        camera.m_StereoProjectionMatrices[eye] = device->GetEyeProjectionMatrix(camera, eye);
    }

    // A shared cull fills only the first entry; separate culls fill the entry of each targeted
    // eye.
    CullingResults results[2];
    if (oneCull)
    {
        // One view and projection from the device stand in for both eyes during the shared cull.
        Matrix4x4f view, projection;
        float separation = 0.0f;
        device->GetStereoCullingMatrices(camera, view, projection, separation);
        camera.SetWorldToCameraMatrix(view);
        camera.SetProjectionMatrix(projection);
        CameraCullForFrame(camera, results[0], extraCullingFlags | kCullStereo);
    }
    else
    {
        // Stays false for the rest of this path, so GetCameraTargetRect gives an eye texture's
        // full size.
        camera.m_IsRenderingStereo = false;
        for (int32_t eye = 0; eye < 2; ++eye)
            if (targetEye & kEyeBits[eye])
            {
                UseEyeMatrices(camera, saved, *device, eye);
                CameraCullForFrame(camera, results[eye], extraCullingFlags);
            }
    }
    camera.UpdateVelocity();

    if (oneCull && mode != 0)
    {
        if (GfxDevice* gfx = GetGfxDevicePtr())
            gfx->SetActiveStereoEyes(static_cast<uint32_t>(targetEye));
        device->BeginEye(&camera, 0, mode);
        // Render flags 4 become 6 for double-wide or 0x104 for instanced.
        const uint32_t eyeFlags = renderFlags | (mode == 1 ? 2u : 0x100u);
        // The camera itself carries eye 0's matrices here, though one call draws the targeted
        // eyes.
        UseEyeMatrices(camera, saved, *device, 0);
        performEyeRender(&camera, &results[0], eyeFlags);
        device->EndEye(&camera, 0);
    }
    else
    {
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            if (!(targetEye & kEyeBits[eye]))
                continue;
            // The eye index itself travels in the pointer argument; it is not an address to read
            // from.
            void* eyeData = reinterpret_cast<void*>(static_cast<intptr_t>(eye));
            NativePluginGraphicsEvent(kVRPluginEventEyeBeginning, eyeData);
            device->BeginEye(&camera, eye, 0);
            NativePluginGraphicsEvent(kVRPluginEventEyeBegun, eyeData);
            UseEyeMatrices(camera, saved, *device, eye);
            // The second eye sees the same lights: the first one's shadow maps, kept to the end, serve it.
            performEyeRender(&camera, oneCull ? &results[0] : &results[eye], renderFlags);
            device->EndEye(&camera, eye);
            // The next eye starts from the viewport the camera came in with.
            camera.SetNormalizedViewportRect(viewport);
            if (camera.HasImplicitAspect())
                camera.ResetAspect();
        }
    }

    camera.m_IsRenderingStereo = false;
    ClearCameraIntermediateRenderers(camera.GetInstanceID());
    // Must precede the bind below, which would otherwise find the last eye's target still current.
    camera.m_CurrentTargetTexture = PPtr<RenderTexture>(camera.GetTargetTextureID());
    // What draws after the camera goes where the camera itself draws, not into the last eye's texture.
    CameraBindOwnTargets(camera);
    // The eyes are done with the maps they shared.
    if (const ShadowMapCacheOps* ops = GetShadowMapCacheOps(); ops && ops->release && camera.m_ShadowMapCache)
        ops->release(camera);
    camera.SetNormalizedViewportRect(viewport);
    // Undoes the culling and eye matrices set above.
    camera.RestoreMatrices(saved);
    camera.ResetAspect();
    results[0].Clear();
    results[1].Clear();
}
