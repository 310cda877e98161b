#pragma once
// The state of one camera render that every render loop of it reads. The loops' graphics jobs may read it
// after the call that handed it to them returns, so it lives in job memory and is shared by reference
// count: the render holds one reference, a holder that outlives its call takes its own, and the last
// release destroys it (on whichever thread lets go last).
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderLoops/CameraRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class Camera;
struct CameraRenderTarget;
struct ShadowMapCache;
class RenderNodeQueue;

struct RenderLoopContext : GfxDeviceAsyncCommandArg
{
    RenderLoopContext() = default;
    RenderLoopContext(const RenderLoopContext&) = delete;
    RenderLoopContext& operator=(const RenderLoopContext&) = delete;
    // Drops the shared render data and frees the lists, transparent first.
    ~RenderLoopContext() override;

    Camera* camera = nullptr;
    CullingParameters cullingParameters;
    ShadowMapCache* shadowMapCache = nullptr;
    Matrix4x4f viewMatrix = Matrix4x4f::identity;
    // Where the forward loop keeps its per-light scissor rectangles.
    Rectf cameraTargetRect;
    Vector3f cameraPosition;
    Vector3f sortAxis;
    // 1 perspective, 2 orthographic, 3 custom axis; never 0 once the dispatch began.
    int32_t sortMode = 0;
    uint32_t cameraStackTargetType = 0;
    // A counted reference.
    SharedRenderData* sharedRenderData = nullptr;
    RenderNodeQueue* nodeQueue = nullptr;
    RenderNodeQueue* secondNodeQueue = nullptr;
    dynamic_array<RenderObjectEntry> opaque{kMemTempJobAlloc};
    dynamic_array<RenderObjectEntry> transparent{kMemTempJobAlloc};
    // Where the camera draws while its render hands the frame to its perform-render function; null
    // otherwise, and then the dispatch has nowhere to draw.
    CameraRenderTarget* renderTarget = nullptr;
};

// A new context (one reference, empty lists) in job memory, made the loop's current one, holding a
// reference on the shared render data and its two queues, and the current camera stack's target type.
RenderLoopContext& PrepareRenderLoopContext(Camera& camera, SharedRenderData& shared, CameraRenderLoop& loop);
// The dispatch's first steps: the culling parameters and shadow map cache it was handed, then the camera's
// view, target rectangle and position and the transparency sort as the graphics settings have it now.
void BeginRenderLoopContextDispatch(RenderLoopContext& context, const CullingResults& results, ShadowMapCache* shadowMapCache);
inline TransparencySort RenderLoopContextSort(const RenderLoopContext& context)
{
    return TransparencySort{context.viewMatrix, context.cameraPosition, context.sortAxis, context.sortMode};
}
// Ends the render: the frame's grab textures go back to the pool, the render's reference is dropped and
// the loop has no current context. Nothing happens without one.
void ReleaseRenderLoopContext(CameraRenderLoop& loop);
