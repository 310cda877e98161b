// The cameras' classes, their stored forms, the built-in render node types and the frame entries through
// which the player loop renders.
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraFrame.h"
#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Cameras/ScriptablePipelineHooks.h"
#include "Runtime/Cameras/ShaderWarmup.h"
#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/RenderTargetClear.h"
#include "Runtime/Textures/RenderTexture.h"

ORVIX_REGISTER_OBJECT_TRANSFER(GraphicsSettings)
ORVIX_REGISTER_OBJECT_TRANSFER(QualitySettings)
ORVIX_REGISTER_OBJECT_TRANSFER(Camera)
ORVIX_REGISTER_OBJECT_TRANSFER(FlareLayer)
ORVIX_REGISTER_OBJECT_TRANSFER(GUILayer)

void RegisterBuiltinRenderNodeTypes();
void InstallMaterialPasses();

void RenderManagerRenderDisplay(int32_t index)
{
    RenderManager& manager = GetRenderManager();
    GfxDevice& device = GetGfxDevice();
    // A display no camera draws into shows the shell's clear colour.
    bool anyCamera = false;
    for (int32_t id : manager.GetOnscreenCameras())
        if (Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(id)))
            anyCamera = anyCamera || (camera->GetTargetDisplay() == index && camera->GetEnabled());
    // A scripted pipeline takes every display over, with or without cameras for it.
    if (!anyCamera && !IsScriptablePipelineActive())
    {
        device.SetBackBufferActive();
        device.Clear(kGfxClearAll, GetGfxDisplayClearColor(), 1.0f, 0);
    }
    else
        manager.RenderCameras(index);
    if (index != 0)
        return;
    // Renderers added for this frame are drawn by every display's cameras, then go; so do those made for a
    // camera that did not render (disabled, or on a display not drawn), which would pile up otherwise.
    ClearAllIntermediateRenderers();
}

bool RenderManagerWantsPreviousMatrices() { return GetRenderManager().AnyCameraNeedsMotionVectors(); }
void RenderManagerStorePreviousMatrices() { GetRenderManager().StorePreviousMatrices(); }
void RenderManagerUpdateCameraAspects() { GetRenderManager().UpdateCameraAspects(); }

int32_t QualityVSyncCount()
{
    QualitySettings* q = GetQualitySettingsIfExists();
    return q && !q->GetLevels().empty() ? q->GetCurrent().vSyncCount : -1;
}

void QualityApplyCurrent()
{
    if (QualitySettings* q = GetQualitySettingsIfExists())
        QualitySettingsApply(*q, -1, false);
}

bool QualityAsyncUploadSettings(int32_t* timeSlice, int32_t* bufferSize)
{
    QualitySettings* q = GetQualitySettingsIfExists();
    if (!q || q->GetLevels().empty())
        return false;
    *timeSlice = q->GetCurrent().asyncUploadTimeSlice;
    *bufferSize = q->GetCurrent().asyncUploadBufferSize;
    return true;
}

bool QualityAntiAliasing(int32_t* samples)
{
    QualitySettings* q = GetQualitySettingsIfExists();
    if (!q || q->GetLevels().empty())
        return false;
    *samples = q->GetCurrent().antiAliasing;
    return true;
}

void RendererSceneEndFrameVisibility()
{
    if (IsRenderingEnabled())
        GetRendererScene().EndFrameVisibility();
}

void DrawSplashOverlay()
{
    if (SplashScreenGetState() != kSplashNotStarted || SplashScreenIsEnabled())
        SplashScreenDrawFrame(GetTimeSinceStartup());
}

namespace
{
// What render-target switches and the temporary pool ask of the camera being rendered.
bool CurrentCameraPixelSize(int32_t& width, int32_t& height)
{
    Camera* camera = GetRenderManager().GetCurrentCamera();
    if (!camera)
        return false;
    const Rectf r = camera->GetScreenViewportRect();
    width = static_cast<int32_t>(r.width);
    height = static_cast<int32_t>(r.height);
    return true;
}

bool CurrentCameraViewport(const RenderTexture* texture, bool pixelRect, int32_t targetWidth, int32_t targetHeight, RectInt& viewport)
{
    Camera* camera = GetRenderManager().GetCurrentCamera();
    if (!camera)
        return false;
    if (pixelRect)
        viewport = camera->GetScreenViewportRectInt();
    else
    {
        // Eye textures hold the camera's own rectangle; any other stereo target the device's eye viewport.
        VRDevice* vr = GetActiveVRDevice();
        const bool eyeTexture = texture == nullptr || (texture->GetFlags() & kRTFlagEyeTexture) != 0;
        const Rectf v = vr && !eyeTexture ? vr->GetEyeViewportRect(0) : camera->GetNormalizedViewportRect();
        const float w = static_cast<float>(targetWidth), h = static_cast<float>(targetHeight);
        viewport = RectfRoundToRectInt(Rectf(v.x * w, v.y * h, v.width * w, v.height * h));
    }
    return true;
}

void ScreenSize(int32_t& width, int32_t& height)
{
    ScreenManager* screen = GetScreenManagerPtr();
    width = screen ? screen->GetWidth() : 0;
    height = screen ? screen->GetHeight() : 0;
}

bool StereoEyeViewport(int32_t eye, bool cameraRect, Rectf& viewport)
{
    VRDevice* vr = GetActiveVRDevice();
    GfxDevice* device = GetGfxDevicePtr();
    if (!vr || !device)
        return false;
    Camera* camera = cameraRect ? GetRenderManager().GetCurrentCamera() : nullptr;
    return vr->MapEyeViewport(eye, device->GetSinglePassStereo(), camera ? camera->GetNormalizedViewportRect() : Rectf(0, 0, 1, 1), viewport);
}

const RenderTextureCameraOps kRenderTextureCameraOps = {&CurrentCameraPixelSize, &CurrentCameraViewport, &ScreenSize, &CameraOnRenderTextureReleased,
    &CameraOnRenderTextureDestroyed, &StereoEyeViewport};

void InitializeCameras(void*)
{
    // The manager (and the halo list it owns) exists from start-up, before any camera or light asks for it.
    GetRenderManager();
    SetRenderTextureCameraOps(&kRenderTextureCameraOps);
    // Partial clears draw the clear shader's quad; the textures below cannot reach the shaders.
    SetClearWithShaderFunction(&ClearViewportWithShader);
    InstallScriptablePipelineHooks();
    // Renderers made for this frame hold the device's buffers: a lost device takes them along.
    if (!GetGfxResourceReleaseCallbacks().IsRegistered(&ClearAllIntermediateRenderers))
        GetGfxResourceReleaseCallbacks().Register(&ClearAllIntermediateRenderers);
    RegisterBuiltinRenderNodeTypes();
    InstallMaterialPasses();
    // Texture uploads, below this library, take their budget from the current quality level.
    SetAsyncUploadSettingsSource(&QualityAsyncUploadSettings);
    // The shell builds its surfaces with the current level's multisampling.
    SetQualityAntiAliasingSource(&QualityAntiAliasing);
    // Cameras that follow the screen take its shape whenever the main surfaces are set up again.
    if (!GetEngineCallbacks().mainSurfaceSetUp.IsRegistered(&RenderManagerUpdateCameraAspects))
        GetEngineCallbacks().mainSurfaceSetUp.Register(&RenderManagerUpdateCameraAspects);
}

void CleanupCameras(void*)
{
    if (GetRenderTextureCameraOps() == &kRenderTextureCameraOps)
        SetRenderTextureCameraOps(nullptr);
    SetClearWithShaderFunction(nullptr);
    RemoveScriptablePipelineHooks();
    GetGfxResourceReleaseCallbacks().Unregister(&ClearAllIntermediateRenderers);
    GetEngineCallbacks().afterFirstSceneLoaded.Unregister(&WarmupPreloadedShaders);
    SetAsyncUploadSettingsSource(nullptr);
    SetQualityAntiAliasingSource(nullptr);
    GetEngineCallbacks().mainSurfaceSetUp.Unregister(&RenderManagerUpdateCameraAspects);
}
RuntimeInitializeAndCleanupRegistrar s_Cameras(&InitializeCameras, &CleanupCameras);
} // namespace
