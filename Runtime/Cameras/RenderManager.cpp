/*
 * Keeps cameras as instance ids in two depth-sorted lists, one for those with a target texture and
 * one for the rest, and renders them stack by stack. RenderOffscreenCameras and RenderCameras set
 * m_Rendering and run RenderList, which takes one camera at a time through the shared stack state
 * and the renderer scene. While that flag is set, AddCamera and RemoveCamera only queue ids;
 * ApplyPendingCameraChanges replays them once it is cleared. With a scripted pipeline active,
 * RenderCameras hands it the display's cameras instead. Ids are resolved at each use, so the code
 * here has to expect null.
 */
#include "Runtime/Cameras/RenderManager.h"

#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/ScriptablePipelineHooks.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/LightHalos.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
RuntimeStatic<RenderManager> s_RenderManager(kMemRenderer, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);

// Drops the first match only and keeps the order of the rest, which the depth-sorted lists depend
// on. An id that is not in the list changes nothing, so callers erase without looking first.
void Erase(dynamic_array<int32_t>& list, int32_t id)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i] == id)
        {
            list.erase(list.begin() + i);
            return;
        }
    }
}

Camera* ResolveCamera(int32_t id) { return dynamic_object_cast<Camera>(PPtrGetObject(id)); }

bool IsActiveAndEnabled(Camera* camera)
{
    GameObject* go = camera ? camera->GetGameObjectPtr() : nullptr;
    return go && go->IsActive() && camera->GetEnabled();
}
} // namespace

RenderManager& GetRenderManager() { return *s_RenderManager; }

RenderManager::RenderManager() : m_Halos(OrvixNew<HaloList>(kMemRenderer)) {}
RenderManager::~RenderManager() { OrvixDelete(m_Halos, kMemRenderer); }

// The current camera is held by id, with 0 for none, so no pointer to it is kept between calls.
Camera* RenderManager::GetCurrentCamera() const { return ResolveCamera(m_CurrentCamera); }
void RenderManager::SetCurrentCamera(Camera* camera) { m_CurrentCamera = camera ? camera->GetInstanceID() : 0; }

void RenderManager::AddProjector(uint32_t key, ProjectorNodeFunction addNode, void* projector)
{
    // Stops at the first key not below the new one. With keys 10, 20, 30, adding 20 stops at index
    // 1 and replaces that entry, while adding 25 stops at index 2 and is inserted before 30.
    size_t i = 0;
    while (i < m_Projectors.size() && m_Projectors[i].key < key)
        ++i;
    if (i < m_Projectors.size() && m_Projectors[i].key == key)
        m_Projectors[i] = {key, addNode, projector};
    else
        m_Projectors.insert(m_Projectors.begin() + i, ProjectorEntry{key, addNode, projector});
}

void RenderManager::RemoveProjector(uint32_t key)
{
    for (size_t i = 0; i < m_Projectors.size(); ++i)
        if (m_Projectors[i].key == key)
        {
            m_Projectors.erase(m_Projectors.begin() + i);
            return;
        }
}

Camera* RenderManager::AddCamera(Camera* camera)
{
    Camera* previous = GetCurrentCamera();
    const int32_t id = camera->GetInstanceID();
    if (m_Rendering)
    {
        // The latest request wins: an addition cancels a waiting removal of the same camera, just
        // as RemoveCameraID cancels a waiting addition.
        Erase(m_ToRemove, id);
        m_ToAdd.push_back(id);
        return previous;
    }
    // Taking the id out of every list first makes a repeated add a move: the camera is sorted in
    // again by its present depth, and changes lists if it gained or lost its target texture.
    Erase(m_ToAdd, id);
    Erase(m_ToRemove, id);
    Erase(m_Onscreen, id);
    Erase(m_Offscreen, id);
    dynamic_array<int32_t>& list = camera->HasTargetTexture() ? m_Offscreen : m_Onscreen;
    // Inserts before the first strictly deeper camera, or at the end if there is none. Adding
    // depth 1 to depths 0, 1, 1, 5 gives index 3, behind its equals. Ids that no longer resolve
    // are passed over.
    size_t at = list.size();
    for (size_t i = 0; i < list.size(); ++i)
    {
        Camera* other = ResolveCamera(list[i]);
        if (other && other->GetDepth() > camera->GetDepth())
        {
            at = i;
            break;
        }
    }
    list.insert(list.begin() + at, id);
    return previous;
}

Camera* RenderManager::RemoveCamera(Camera* camera)
{
    // Read before the removal, which may itself choose another current camera.
    Camera* previous = GetCurrentCamera();
    RemoveCameraID(camera->GetInstanceID());
    return previous;
}

// By reference alone: a camera destroyed while the cameras rendered is gone by the time its removal applies.
void RenderManager::RemoveCameraID(int32_t id)
{
    Erase(m_ToAdd, id);
    Erase(m_ToRemove, id);
    if (m_Rendering)
    {
        m_ToRemove.push_back(id);
        return;
    }
    Erase(m_Onscreen, id);
    Erase(m_Offscreen, id);
    // The first on-screen camera, the one of lowest depth, takes over; with none left the current
    // camera becomes 0.
    if (m_CurrentCamera == id)
        m_CurrentCamera = m_Onscreen.empty() ? 0 : m_Onscreen[0];
}

void RenderManager::ApplyPendingCameraChanges()
{
    // The waiting ids move into locals because RemoveCameraID and AddCamera erase from the member
    // lists while these loops run. m_Rendering must be false by now, or both would only queue the
    // ids again.
    dynamic_array<int32_t> removed(kMemTempAlloc), added(kMemTempAlloc);
    removed.swap(m_ToRemove);
    added.swap(m_ToAdd);
    for (int32_t id : removed)
        RemoveCameraID(id);
    // A camera destroyed while its addition waited no longer resolves and is dropped.
    for (int32_t id : added)
        if (Camera* camera = ResolveCamera(id))
            AddCamera(camera);
}

void DefaultPerformEyeRenderFunction::operator()(Camera* camera, CullingResults* results, uint32_t renderFlags)
{
    if (camera == nullptr || results == nullptr)
        return;
    CameraRender(*camera, *results, GetDefaultPassContext(), renderFlags, Camera::DefaultPerformRenderFunction::GetInstance());
}

void RenderManager::RenderList(const dynamic_array<int32_t>& source, int32_t targetDisplay, bool onscreen)
{
    // Callbacks may add or remove cameras meanwhile: those wait, and the stacks keep their own copy. The
    // records are the manager's, one set per list, taken for the pass, so that a frame reuses the last
    // one's storage; a pass run inside this one finds none and builds its own.
    dynamic_array<CameraStack>& kept = m_Stacks[onscreen ? 1 : 0];
    dynamic_array<CameraStack> stacks(kMemRenderer);
    stacks.swap(kept);
    BuildCameraStacks(source, stacks);
    RendererScene& scene = GetRendererScene();
    DefaultPerformEyeRenderFunction eyeRender;
    for (size_t s = 0; s < stacks.size(); ++s)
    {
        m_StackState.Reset();
        SetCurrentCameraStackState(&m_StackState);
        m_StackState.BeginStack(stacks[s], s == 0);
        for (int32_t id : stacks[s].cameras)
        {
            Camera* camera = ResolveCamera(id);
            // Covers null as well, so an id whose camera is gone is skipped like a disabled
            // camera.
            if (!IsActiveAndEnabled(camera))
                continue;
            // The display matters to on-screen passes only; cameras with a target texture render
            // whatever targetDisplay says.
            if (onscreen && (camera->GetTargetDisplay() != targetDisplay || !EngineIsMainDisplay(targetDisplay)))
                continue;
            scene.EndCulling();
            m_StackState.SetCurrentCamera(camera);
            SetCurrentCamera(camera);
            if (camera->IsStereoEnabled())
            {
                // A stereo camera culls and renders its eyes itself, and only while the device lets it.
                if (VRDevice* vr = GetCurrentVRDevice(); vr && vr->IsRenderingAllowed())
                    CameraRenderStereo(*camera, 4, 0, eyeRender);
                ClearCameraIntermediateRenderers(id);
                scene.EndCulling();
                continue;
            }
            CullingResults results;
            if (IsActiveAndEnabled(camera))
                CameraCullForFrame(*camera, results);
            // Asked again because culling may have switched the camera off; its intermediate
            // renderers and culling results are still released below.
            if (IsActiveAndEnabled(camera))
            {
                camera->UpdateVelocity();
                CameraRenderDefault(*camera, results, GetDefaultPassContext());
            }
            ClearCameraIntermediateRenderers(id);
            // The results go before the scene applies what waited, so removed renderers outlive their nodes.
            results.Clear();
            scene.EndCulling();
        }
        m_StackState.EndStack();
        m_StackState.ReleaseTemporaries();
        // Unset after every stack, so the global pointer to m_StackState does not outlast the
        // pass.
        SetCurrentCameraStackState(nullptr);
    }
    stacks.swap(kept);
}

void RenderManager::RenderOffscreenCameras()
{
    m_Rendering = true;
    RenderList(m_Offscreen, 0, false);
    // The reflection probes refresh here, so that the screen's cameras already see this frame's.
    if (CamerasRenderedFunction camerasRendered = GetCamerasRenderedFunction())
        camerasRendered();
    // The flag stays set through the callback above, so camera changes made there wait too. It has
    // to be cleared before the pending changes are applied.
    m_Rendering = false;
    ApplyPendingCameraChanges();
}

bool RenderManager::RenderCameras(int32_t targetDisplay)
{
    // A scripted pipeline renders the display's cameras its own way; only display 0 exists here. Once
    // the settings name no asset any more, the pipeline it made goes.
    const bool pipeline = IsScriptablePipelineActive();
    // True only on the first call after the pipeline went inactive: m_PipelineRendered is
    // overwritten just below, so the cleanup runs once per switch.
    if (m_PipelineRendered && !pipeline)
        CleanupManagedRenderPipeline();
    m_PipelineRendered = pipeline;
    if (pipeline)
    {
        // m_Rendering stays false on this path, so camera changes edit m_Onscreen at once; the
        // pipeline is given this separate array.
        dynamic_array<Camera*> cameras(kMemTempAlloc);
        for (int32_t id : m_Onscreen)
            if (Camera* camera = ResolveCamera(id); camera && camera->GetTargetDisplay() == targetDisplay && EngineIsMainDisplay(targetDisplay))
                cameras.push_back(camera);
        RendererScene& scene = GetRendererScene();
        scene.EndCulling();
        RenderWithScriptablePipeline(cameras.data(), static_cast<int32_t>(cameras.size()), nullptr, nullptr);
        scene.EndCulling();
        return true;
    }
    m_Rendering = true;
    RenderList(m_Onscreen, targetDisplay, true);
    m_Rendering = false;
    ApplyPendingCameraChanges();
    return false;
}

void RenderManager::UpdateCameraAspects()
{
    // Cameras with an aspect set explicitly keep it, and off-screen cameras are not visited.
    for (int32_t id : m_Onscreen)
        if (Camera* camera = ResolveCamera(id))
            if (camera->HasImplicitAspect())
                camera->ResetAspect();
}

void RenderManager::UpdateRendererState()
{
    // Particle jobs still write their systems' bounds and transforms: the scene takes them once done.
    if (IParticleSystem* particles = GetParticleSystemInterface())
        particles->SyncAll();
    Renderer::RefreshSceneTransforms();
    // The operations table and its callback may each be absent, as may those of the probe volumes;
    // the step is then skipped.
    if (const LightCullingOps* lights = GetLightCullingOps(); lights && lights->updateChangedLights)
        lights->updateChangedLights();
    if (const ProbeVolumeOps* volumes = GetProbeVolumeOps(); volumes && volumes->update)
        volumes->update();
}

bool RenderManager::AnyCameraNeedsMotionVectors() const
{
    for (const dynamic_array<int32_t>* list : {&m_Onscreen, &m_Offscreen})
        for (int32_t id : *list)
            if (Camera* camera = ResolveCamera(id))
                if (IsActiveAndEnabled(camera) && (camera->GetDepthTextureMode() & kDepthTextureModeMotionVectors))
                    return true;
    return false;
}

void RenderManager::StorePreviousMatrices()
{
    // Inactive and disabled cameras are shifted too, unlike in AnyCameraNeedsMotionVectors, which
    // counts only active and enabled ones.
    for (const dynamic_array<int32_t>* list : {&m_Onscreen, &m_Offscreen})
        for (int32_t id : *list)
            if (Camera* camera = ResolveCamera(id))
                camera->ShiftViewProjection();
}
