/*
 * Keeps one process-wide slot for each table of operations or single function that the render
 * loops call out through, so the loops need not link against the code that serves them. A setter
 * overwrites its slot and the matching getter hands back the same pointer, null until something is
 * installed. Nothing here calls through a slot, so the null check falls to whoever fetched the
 * pointer. The applied-pass channel mask is the exception: a plain value kept per thread.
 */
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"

namespace
{
// Only the table's address is kept, so the table has to outlive its installation. The slots are
// plain pointers without locks or atomics: install before starting any thread that may read them.
const RenderMaterialOps* s_MaterialOps = nullptr;
const ForwardLightingOps* s_LightingOps = nullptr;
const ShadowMapCacheOps* s_ShadowMapCacheOps = nullptr;
SkyboxDrawFunction s_DrawSkybox = nullptr;
SkyboxPresentFunction s_SkyboxPresent = nullptr;
CameraCullingGroupsFunction s_CullingGroups = nullptr;
CamerasRenderedFunction s_CamerasRendered = nullptr;
MaterialBatchingModeFunction s_BatchingMode = nullptr;
GUILayerRenderFunction s_GUILayerRender = nullptr;
const RealtimeGICameraOps* s_RealtimeGICameraOps = nullptr;
// Per thread: render jobs apply passes on devices of their own.
thread_local int32_t t_AppliedPassChannels = -1;

} // namespace

void SetRenderMaterialOps(const RenderMaterialOps* ops) { s_MaterialOps = ops; }
const RenderMaterialOps* GetRenderMaterialOps() { return s_MaterialOps; }
// Record on the thread that will issue the draws: a mask of 5 set on one thread leaves another
// thread reading its own value, still -1 if it never recorded one.
void SetAppliedPassChannels(int32_t channels) { t_AppliedPassChannels = channels; }
int32_t GetAppliedPassChannels() { return t_AppliedPassChannels; }
void SetForwardLightingOps(const ForwardLightingOps* ops) { s_LightingOps = ops; }
const ForwardLightingOps* GetForwardLightingOps() { return s_LightingOps; }
void SetShadowMapCacheOps(const ShadowMapCacheOps* ops) { s_ShadowMapCacheOps = ops; }
const ShadowMapCacheOps* GetShadowMapCacheOps() { return s_ShadowMapCacheOps; }
void SetGUILayerRenderFunction(GUILayerRenderFunction function) { s_GUILayerRender = function; }
GUILayerRenderFunction GetGUILayerRenderFunction() { return s_GUILayerRender; }
void SetRealtimeGICameraOps(const RealtimeGICameraOps* ops) { s_RealtimeGICameraOps = ops; }
const RealtimeGICameraOps* GetRealtimeGICameraOps() { return s_RealtimeGICameraOps; }
void SetSkyboxDrawFunction(SkyboxDrawFunction draw) { s_DrawSkybox = draw; }
SkyboxDrawFunction GetSkyboxDrawFunction() { return s_DrawSkybox; }
void SetSkyboxPresentFunction(SkyboxPresentFunction present) { s_SkyboxPresent = present; }
SkyboxPresentFunction GetSkyboxPresentFunction() { return s_SkyboxPresent; }
void SetCameraCullingGroupsFunction(CameraCullingGroupsFunction function) { s_CullingGroups = function; }
CameraCullingGroupsFunction GetCameraCullingGroupsFunction() { return s_CullingGroups; }
void SetCamerasRenderedFunction(CamerasRenderedFunction function) { s_CamerasRendered = function; }
CamerasRenderedFunction GetCamerasRenderedFunction() { return s_CamerasRendered; }
void SetMaterialBatchingModeFunction(MaterialBatchingModeFunction function) { s_BatchingMode = function; }
MaterialBatchingModeFunction GetMaterialBatchingModeFunction() { return s_BatchingMode; }

namespace
{
const RenderReplacementOps* s_ReplacementOps = nullptr;
}
// A caller still holding the pointer from an earlier get goes on using the old table after this.
void SetRenderReplacementOps(const RenderReplacementOps* ops) { s_ReplacementOps = ops; }
const RenderReplacementOps* GetRenderReplacementOps() { return s_ReplacementOps; }

namespace
{
const DeferredLightingOps* s_DeferredLightingOps = nullptr;
}
// Passing null uninstalls the table, and the getter then answers as it did before the first
// installation.
void SetDeferredLightingOps(const DeferredLightingOps* ops) { s_DeferredLightingOps = ops; }
const DeferredLightingOps* GetDeferredLightingOps() { return s_DeferredLightingOps; }

namespace
{
const DeferredReflectionOps* s_DeferredReflectionOps = nullptr;
}
void SetDeferredReflectionOps(const DeferredReflectionOps* ops) { s_DeferredReflectionOps = ops; }
const DeferredReflectionOps* GetDeferredReflectionOps() { return s_DeferredReflectionOps; }

namespace
{
LightmapBindingFunction s_LightmapBinding = nullptr;
}
// Holds a single function, so a second call replaces the first binding and does not chain to it.
void SetLightmapBindingFunction(LightmapBindingFunction function) { s_LightmapBinding = function; }
LightmapBindingFunction GetLightmapBindingFunction() { return s_LightmapBinding; }
