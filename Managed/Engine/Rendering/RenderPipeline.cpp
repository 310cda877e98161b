/*
 * Keeps one pipeline asset and the pipeline it created current from render to render, and hands
 * each render's cameras to that pipeline. DoRenderLoop_Internal first runs PrepareRenderPipeline,
 * which goes through CleanupRenderPipeline when the asset has changed, and then renders with
 * whatever pipeline the two static fields hold. The describe blocks give the managed runtime the
 * types and their members by name.
 */
#include "Managed/Engine/Rendering/RenderPipeline.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine::Experimental::Rendering
{
namespace
{
constexpr char kNamespace[] = "OrvixEngine.Experimental.Rendering";

// Compares identity, not content: two nulls are the same, two equal-looking assets are not.
bool SameAsset(const Ref<IScriptedPipelineAsset>& a, const Ref<IScriptedPipelineAsset>& b) { return mr::ObjectOf(a) == mr::ObjectOf(b); }
} // namespace

void RenderPipelineManager::CleanupRenderPipeline()
{
    // With no asset the call is skipped, but both fields are still cleared.
    if (Ref<IScriptedPipelineAsset> asset = s_CurrentPipelineAsset)
        asset->DestroyCreatedInstances();
    s_CurrentPipelineAsset = nullptr;
    s_CurrentPipeline = nullptr;
}

void RenderPipelineManager::PrepareRenderPipeline(Ref<IScriptedPipelineAsset> pipe)
{
    if (!SameAsset(pipe, s_CurrentPipelineAsset))
    {
        if (s_CurrentPipelineAsset)
            CleanupRenderPipeline();
        s_CurrentPipelineAsset = pipe;
    }
    // Also replaces a pipeline that was disposed while its asset stayed the same. With a null
    // asset nothing is created.
    if (s_CurrentPipelineAsset && (!s_CurrentPipeline || s_CurrentPipeline->get_disposed()))
        s_CurrentPipeline = s_CurrentPipelineAsset->CreatePipeline();
}

void RenderPipelineManager::DoRenderLoop_Internal(Ref<IScriptedPipelineAsset> pipe, Ref<System::Array<Camera>> cameras, intptr_t loopPtr)
{
    PrepareRenderPipeline(pipe);
    // No pipeline is left once a null asset has replaced the current one, or when CreatePipeline
    // returned null; such a call draws nothing.
    if (!s_CurrentPipeline)
        return;
    ScriptableRenderContext context;
    context.ctor(loopPtr);
    s_CurrentPipeline->Render(context, cameras);
}

MR_DESCRIBE(IScriptedPipeline, kCoreModule, kNamespace)
{
    MR_VIRTUAL(get_disposed);
    MR_VIRTUAL(Render);
}

MR_DESCRIBE(IScriptedPipelineAsset, kCoreModule, kNamespace)
{
    MR_VIRTUAL(DestroyCreatedInstances);
    MR_VIRTUAL(CreatePipeline);
}

MR_DESCRIBE(RenderPipelineManager, kCoreModule, kNamespace)
{
    MR_STATIC_FIELD(s_CurrentPipelineAsset, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_CurrentPipeline, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(get_currentPipeline);
    MR_METHOD(set_currentPipeline);
    MR_METHOD(CleanupRenderPipeline, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(DoRenderLoop_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(PrepareRenderPipeline, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine::Experimental::Rendering

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Experimental::Rendering::ScriptableRenderContext, kCoreModule, "OrvixEngine.Experimental.Rendering")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(intptr_t);
    MR_METHOD(SetupCameraProperties);
    MR_METHOD(ClearCamera);
    MR_METHOD(DrawRenderers);
    MR_METHOD(SetupCameraProperties_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ClearCamera_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(DrawRenderers_Internal, mr::kMethodPrivate | mr::kMethodStatic);
}
