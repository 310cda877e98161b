#include "Runtime/Cameras/RenderLoops/CameraRenderLoop.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopContext.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Shaders/GrabPass.h"

CameraRenderLoop* CreateCameraRenderLoop() { return new CameraRenderLoop(); }

void DestroyCameraRenderLoop(CameraRenderLoop* loop)
{
    if (loop == nullptr)
        return;
    // A camera destroyed from inside its own render lets go of the render's reference with it.
    if (loop->currentContext)
        GfxReleaseAsyncCommandArg(loop->currentContext);
    delete loop;
}

// The lists go after the shared data, transparent first (their order of declaration).
RenderLoopContext::~RenderLoopContext() { SharedRenderDataRelease(sharedRenderData); }

RenderLoopContext& PrepareRenderLoopContext(Camera& camera, SharedRenderData& shared, CameraRenderLoop& loop)
{
    // A render that never released its context (a render interrupted by its own camera) does not leak it.
    if (loop.currentContext)
        ReleaseRenderLoopContext(loop);
    RenderLoopContext* context = OrvixNew<RenderLoopContext>(kMemTempJobAlloc);
    context->label = kMemTempJobAlloc;
    context->camera = &camera;
    shared.referenceCount.fetch_add(1, std::memory_order_relaxed);
    context->sharedRenderData = &shared;
    context->nodeQueue = &shared.queue;
    context->secondNodeQueue = &shared.shadowQueue;
    if (const CameraStackState* stack = GetCurrentCameraStackState())
        context->cameraStackTargetType = stack->GetTargetType();
    loop.currentContext = context;
    return *context;
}

void BeginRenderLoopContextDispatch(RenderLoopContext& context, const CullingResults& results, ShadowMapCache* shadowMapCache)
{
    context.cullingParameters = results.parameters;
    context.shadowMapCache = shadowMapCache;
    Camera& camera = *context.camera;
    const TransparencySort sort = CameraTransparencySort(camera);
    context.viewMatrix = sort.view;
    const RectInt rect = camera.GetCameraTargetRect();
    context.cameraTargetRect = Rectf(static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width), static_cast<float>(rect.height));
    context.cameraPosition = sort.position;
    context.sortAxis = sort.axis;
    context.sortMode = sort.mode;
}

void ReleaseRenderLoopContext(CameraRenderLoop& loop)
{
    RenderLoopContext* context = loop.currentContext;
    if (context == nullptr)
        return;
    GrabPassReleaseAll();
    loop.currentContext = nullptr;
    GfxReleaseAsyncCommandArg(context);
}
