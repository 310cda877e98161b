#include "Runtime/Meshes/RendererTypeCallbacks.h"

#include <cmath>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
constexpr uint32_t kTypeSlots = kRendererTypeCount;
RendererBeforeRenderCallback s_Callbacks[kTypeSlots] = {};
RendererTransformChangedCallback s_TransformChanged[kTypeSlots] = {};
int32_t s_TransformSystems[kTypeSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Moves, turns, scales and owner marks.
constexpr uint32_t kRendererTransformKinds = kTransformKindsTRS | (1u << kTransformChangeOwnerMarked);
} // namespace

bool RegisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback)
{
    if (rendererType >= kTypeSlots || (s_Callbacks[rendererType] && s_Callbacks[rendererType] != callback))
        return false;
    s_Callbacks[rendererType] = callback;
    return true;
}

void UnregisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback)
{
    if (rendererType < kTypeSlots && s_Callbacks[rendererType] == callback)
        s_Callbacks[rendererType] = nullptr;
}

bool HasRendererBeforeRender(uint32_t rendererType) { return rendererType < kTypeSlots && s_Callbacks[rendererType] != nullptr; }

void InvokeRendererBeforeRender(uint32_t rendererType, BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera)
{
    if (HasRendererBeforeRender(rendererType) && count > 0)
        s_Callbacks[rendererType](renderers, count, camera);
}

CameraRenderData MakeCameraRenderData(const Matrix4x4f& worldToCamera, const Matrix4x4f& projection, bool orthographic, const Vector3f& velocity)
{
    CameraRenderData data;
    data.worldToCamera = worldToCamera;
    data.velocity = velocity;
    data.orthographic = orthographic;
    const float vertical = projection.Get(1, 1);
    // A projection that cannot be read leaves a 60 degree view (or a size of 1).
    if (orthographic)
        data.sizeFactor = vertical != 0.0f && std::isfinite(vertical) ? 2.0f / std::fabs(vertical) : 2.0f;
    else
        data.projectionFactor = vertical != 0.0f && std::isfinite(vertical) ? std::fabs(vertical) : 1.7320508f;
    return data;
}

bool RegisterRendererTransformChanged(uint32_t rendererType, RendererTransformChangedCallback callback)
{
    if (rendererType >= kTypeSlots || (s_TransformChanged[rendererType] && s_TransformChanged[rendererType] != callback))
        return false;
    s_TransformChanged[rendererType] = callback;
    if (s_TransformSystems[rendererType] < 0)
        s_TransformSystems[rendererType] = TransformChangeDispatchRegisterSystem(kRendererTransformKinds);
    return true;
}

void UnregisterRendererTransformChanged(uint32_t rendererType, RendererTransformChangedCallback callback)
{
    if (rendererType < kTypeSlots && s_TransformChanged[rendererType] == callback)
    {
        s_TransformChanged[rendererType] = nullptr;
        if (s_TransformSystems[rendererType] >= 0)
            TransformChangeDispatchUnregisterSystem(s_TransformSystems[rendererType]);
    }
}

int32_t GetRendererTypeTransformSystem(uint32_t rendererType) { return rendererType < kTypeSlots ? s_TransformSystems[rendererType] : -1; }

int32_t RegisterRendererDefaultTransformSystem() { return TransformChangeDispatchRegisterSystem(kRendererTransformKinds); }

RendererTransformChangedCallback GetRendererTransformChanged(uint32_t rendererType)
{
    return rendererType < kTypeSlots ? s_TransformChanged[rendererType] : nullptr;
}
