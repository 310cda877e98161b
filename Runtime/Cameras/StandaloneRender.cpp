#include "Runtime/Cameras/StandaloneRender.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraPropertyNames.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// The camera's depth texture names, whose values a scripted render keeps for its caller.
ShaderPropertyName BackupTextureName(int32_t i)
{
    const CameraRenderPropertyNames& n = GetCameraRenderPropertyNames();
    return i == 0 ? n.depthTexture : n.depthNormalsTexture;
}
} // namespace

void RenderStateBackupSave(RenderStateBackup& b)
{
    GfxDevice& device = GetGfxDevice();
    b.viewport = device.GetViewport();
    b.scissorEnabled = device.IsScissorEnabled();
    b.scissor = device.GetScissorRect();
    RenderTexture* active = RenderTextureGetActive(0);
    b.activeRenderTexture = active ? active->GetInstanceID() : 0;
    b.sRGBWrite = device.GetSRGBWrite();
    Camera* current = GetRenderManager().GetCurrentCamera();
    b.camera = current ? current->GetInstanceID() : 0;
    b.stack = GetCurrentCameraStackState();
    b.world = device.GetWorldMatrix();
    b.view = device.GetViewMatrix();
    b.projection = device.GetProjectionMatrix();
    const ShaderPropertySheet& globals = GetCameraShaderProperties();
    for (int32_t i = 0; i < 2; ++i)
    {
        const int32_t index = globals.Find(BackupTextureName(i), kShaderPropTexture);
        b.hasDepthTexture[i] = index >= 0;
        if (index >= 0)
            b.depthTextures[i] = globals.GetTexture(index);
    }
}

void RenderStateBackupRestore(const RenderStateBackup& b)
{
    GfxDevice& device = GetGfxDevice();
    Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(b.camera));
    GetRenderManager().SetCurrentCamera(camera);
    SetCurrentCameraStackState(b.stack);
    if (camera)
    {
        // The interrupted render goes on in its own target's encoding, whatever the render made meanwhile
        // drew into.
        CameraSetTargetHDR(*camera, camera->m_CurrentTargetTexture);
        CameraSetupShaderParameters(*camera);
    }
    RenderTexture* active = dynamic_object_cast<RenderTexture>(PPtrGetObject(b.activeRenderTexture));
    RenderTextureSetActive(active, 0, -1, 0, kRTSwitchKeepViewport);
    device.SetSRGBWrite(b.sRGBWrite);
    device.SetViewport(b.viewport);
    if (b.scissorEnabled)
        device.SetScissorRect(b.scissor);
    else
        device.DisableScissor();
    device.SetProjectionMatrix(b.projection);
    device.SetViewMatrix(b.view);
    device.SetWorldMatrix(b.world);
    SetCameraClipPlanesFromDevice(device);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    for (int32_t i = 0; i < 2; ++i)
    {
        const ShaderPropertyName name = BackupTextureName(i);
        if (b.hasDepthTexture[i])
            globals.SetTextureRecord(name, b.depthTextures[i]);
        else if (const int32_t index = globals.Find(name, kShaderPropTexture); index >= 0)
        {
            // There was none before: the render's own, back in the pool now, is not left behind.
            SheetTexture none = globals.GetTexture(index);
            none.textureID = 0;
            globals.SetTextureRecord(name, none);
        }
    }
}

BeforeCameraRenderCallbackList& GetBeforeCameraRenderCallbacks()
{
    static BeforeCameraRenderCallbackList list;
    return list;
}

void CameraStandaloneRender(Camera& camera) { CameraStandaloneRender(camera, nullptr, 0); }

void CameraStandaloneRender(Camera& camera, Shader* replacement, int32_t tagName)
{
    if (camera.m_IsStandaloneRendering)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    camera.m_IsStandaloneRendering = true;
    // Brought up to date without starting a frame of their own: what moved this frame keeps its motion.
    GetRenderManager().UpdateRendererState();
    // The canvases this camera draws are placed and rebuilt, then emitted into its list.
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    if (hooks.CanvasLayout)
        hooks.CanvasLayout();
    if (hooks.CanvasWillRenderSend)
        hooks.CanvasWillRenderSend();
    GetBeforeCameraRenderCallbacks().Invoke(camera);
    RenderStateBackup backup;
    RenderStateBackupSave(backup);
    GetRenderManager().SetCurrentCamera(&camera);
    if (camera.HasImplicitAspect())
        camera.ResetAspect();
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
        device->BeginFrame();
    // Culling holds the renderer scene's changes back; what this render held back applies when it ends,
    // unless it runs inside a render that holds them itself.
    RendererScene& scene = GetRendererScene();
    const bool sceneWasHeld = scene.IsCulling();
    if (device->IsValidState())
    {
        // A stack of its own, whatever stack the frame is in; the backup puts the frame's back.
        CameraStackState stack;
        stack.BeginLoneCamera(camera);
        SetCurrentCameraStackState(&stack);
        camera.UpdateVelocity();
        if (IsScriptablePipelineActive())
            CameraRenderThroughPipeline(camera, kRenderFlagBindTargets | kRenderFlagEvenIfDisabled);
        else
        {
            CullingResults results;
            CameraCullWithReplacement(camera, replacement, tagName, results, kCullEvenIfCameraIsDisabled);
            // A scripted render draws the camera whole, also when it is disabled.
            const uint32_t flags = kRenderFlagBindTargets | kRenderFlagEvenIfDisabled | (replacement ? kRenderFlagReplacement : 0u);
            CameraRenderDefault(camera, results, GetDefaultPassContext(), flags);
            results.Clear();
            ClearCameraIntermediateRenderers(camera.GetInstanceID());
        }
        stack.ReleaseTemporaries();
    }
    if (!sceneWasHeld)
        scene.EndCulling();
    if (beganFrame)
        device->EndFrame();
    RenderStateBackupRestore(backup);
    camera.m_IsStandaloneRendering = false;
}
