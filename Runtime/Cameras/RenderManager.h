#pragma once
// The ordered camera lists and the frame's camera renders: off-screen cameras (those with a target
// texture) first, then the on-screen cameras of each display, stack by stack. Each list is ordered by
// depth, equal depths keeping the order they were added in. While a render pass runs, additions and
// removals wait.
#include <cstdint>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

class Camera;
class HaloList;
class RenderNodeQueue;
struct RenderNode;

// A projector's part in a camera's node preparation: it may fill freeNode (appended after the renderers'
// nodes) as a callback node over the queued nodes it touches; false leaves no node.
typedef bool (*ProjectorNodeFunction)(void* projector, uint32_t key, RenderNode& freeNode, RenderNodeQueue& queue, const Camera& camera);
struct ProjectorEntry
{
    uint32_t key;
    ProjectorNodeFunction addNode;
    void* projector;
};

// What the manager hands every stereo camera it renders: each eye (or both at once) rendered as a frame
// camera is, with the global pass keyword context and the shared default perform-render function.
class DefaultPerformEyeRenderFunction : public Camera::PerformEyeRenderFunction
{
public:
    // Missing camera or culling results render nothing.
    void operator()(Camera* camera, CullingResults* results, uint32_t renderFlags) override;
};

class RenderManager
{
public:
    // The lights' halo list lives as long as the manager.
    RenderManager();
    ~RenderManager();
    RenderManager(const RenderManager&) = delete;
    RenderManager& operator=(const RenderManager&) = delete;
    HaloList& GetHalos() { return *m_Halos; }

    // The previous current camera.
    Camera* AddCamera(Camera* camera);
    Camera* RemoveCamera(Camera* camera);
    void ApplyPendingCameraChanges();
    void RenderOffscreenCameras();
    // False: no render pipeline took the display over.
    bool RenderCameras(int32_t targetDisplay);

    Camera* GetCurrentCamera() const;
    void SetCurrentCamera(Camera* camera);
    bool IsRendering() const { return m_Rendering; }
    void UpdateCameraAspects();
    // Before the frame's cameras cull: every renderer and light is brought up to date with where its
    // transform is now, and the probe volumes follow.
    void UpdateRendererState();
    bool AnyCameraNeedsMotionVectors() const;
    void StorePreviousMatrices();

    // Registered projectors in key order; a key registered again replaces its entry.
    void AddProjector(uint32_t key, ProjectorNodeFunction addNode, void* projector);
    void RemoveProjector(uint32_t key);
    const dynamic_array<ProjectorEntry>& GetProjectors() const { return m_Projectors; }

    // Cameras by instance id, resolved when used.
    const dynamic_array<int32_t>& GetOnscreenCameras() const { return m_Onscreen; }
    const dynamic_array<int32_t>& GetOffscreenCameras() const { return m_Offscreen; }

private:
    void RenderList(const dynamic_array<int32_t>& list, int32_t targetDisplay, bool onscreen);
    void RemoveCameraID(int32_t id);

    CameraStackState m_StackState;
    int32_t m_CurrentCamera = 0;
    dynamic_array<int32_t> m_Onscreen{kMemRenderer};
    dynamic_array<int32_t> m_Offscreen{kMemRenderer};
    dynamic_array<int32_t> m_ToAdd{kMemRenderer};
    dynamic_array<int32_t> m_ToRemove{kMemRenderer};
    dynamic_array<ProjectorEntry> m_Projectors{kMemRenderer};
    // The last passes' camera stacks, off-screen and on-screen, kept for their storage only: each pass
    // builds them afresh.
    dynamic_array<CameraStack> m_Stacks[2] = {dynamic_array<CameraStack>(kMemRenderer), dynamic_array<CameraStack>(kMemRenderer)};
    HaloList* m_Halos = nullptr;
    bool m_Rendering = false;
    // The last frame's cameras went to a scripted pipeline.
    bool m_PipelineRendered = false;
};

RenderManager& GetRenderManager();
