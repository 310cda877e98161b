#pragma once
// A render pipeline written in managed code: while the graphics settings name a pipeline asset, the engine
// hands every frame's cameras (and every scripted camera render) to the pipeline the asset creates, which
// renders them through the context's calls.
#include "Managed/Engine/Rendering/Camera.h"

namespace OrvixEngine::Experimental::Rendering
{
// The engine's render loop of one pipeline call; its calls act at once, on the main thread.
struct ScriptableRenderContext
{
    typedef ScriptableRenderContext Self;
    intptr_t m_Ptr;

    void ctor(intptr_t ptr) { m_Ptr = ptr; }
    // Binds the camera's target and viewport and publishes its matrices and screen values to shaders.
    void SetupCameraProperties(Ref<Camera> camera) { SetupCameraProperties_Internal(m_Ptr, camera); }
    // Clears the camera's rectangle as its clear flags say.
    void ClearCamera(Ref<Camera> camera) { ClearCamera_Internal(m_Ptr, camera); }
    // Culls the scene for the camera and draws what it sees, opaque objects first, then the transparent
    // ones over them.
    void DrawRenderers(Ref<Camera> camera) { DrawRenderers_Internal(m_Ptr, camera); }

    static void SetupCameraProperties_Internal(intptr_t ptr, Ref<Camera> camera) { MR_INTERNAL_CALL(SetupCameraProperties_Internal, ptr, camera); }
    static void ClearCamera_Internal(intptr_t ptr, Ref<Camera> camera) { MR_INTERNAL_CALL(ClearCamera_Internal, ptr, camera); }
    static void DrawRenderers_Internal(intptr_t ptr, Ref<Camera> camera) { MR_INTERNAL_CALL(DrawRenderers_Internal, ptr, camera); }
};

class IScriptedPipeline : public mr::Interface
{
    MR_INTERFACE(IScriptedPipeline, mr::Interface)
    virtual bool get_disposed() = 0;
    virtual void Render(ScriptableRenderContext renderContext, Ref<System::Array<Camera>> cameras) = 0;
};

class IScriptedPipelineAsset : public mr::Interface
{
    MR_INTERFACE(IScriptedPipelineAsset, mr::Interface)
    virtual void DestroyCreatedInstances() = 0;
    virtual Ref<IScriptedPipeline> CreatePipeline() = 0;
};

class RenderPipelineManager : public System::Object
{
    MR_CLASS(RenderPipelineManager, System::Object)
    static inline Ref<IScriptedPipelineAsset> s_CurrentPipelineAsset;
    static inline Ref<IScriptedPipeline> s_CurrentPipeline;

    static Ref<IScriptedPipeline> get_currentPipeline() { return s_CurrentPipeline; }
    static void set_currentPipeline(Ref<IScriptedPipeline> pipeline) { s_CurrentPipeline = pipeline; }

    // Called by the engine by name: the asset's instances go, and with them the current pipeline.
    static void CleanupRenderPipeline();
    // Called by the engine by name for each render it hands over.
    static void DoRenderLoop_Internal(Ref<IScriptedPipelineAsset> pipe, Ref<System::Array<Camera>> cameras, intptr_t loopPtr);
    // Makes the asset current (cleaning up a previous one) and creates its pipeline when there is none
    // or the last one was disposed.
    static void PrepareRenderPipeline(Ref<IScriptedPipelineAsset> pipe);
};
} // namespace OrvixEngine::Experimental::Rendering

MR_DECLARE_VALUE_TYPE(OrvixEngine::Experimental::Rendering::ScriptableRenderContext)
