#include "Runtime/Meshes/RendererTypeCallbacks.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/RendererScene.h"

namespace
{
constexpr uint32_t kTypeSlots = 16;
RendererBeforeRenderCallback s_Callbacks[kTypeSlots] = {};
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

void InvokeRendererTypesBeforeRender(RendererScene& scene, const int32_t* visible, size_t count, const Matrix4x4f& worldToCamera)
{
    for (uint32_t type = 0; type < kTypeSlots; ++type)
    {
        if (s_Callbacks[type] == nullptr)
            continue;
        dynamic_array<BaseRenderer*> renderers(kMemTempAlloc);
        for (size_t i = 0; i < count; ++i)
        {
            BaseRenderer* renderer = scene.GetNode(visible[i]).renderer;
            if (renderer && renderer->GetRendererType() == type)
                renderers.push_back(renderer);
        }
        if (!renderers.empty())
            s_Callbacks[type](renderers.data(), static_cast<int32_t>(renderers.size()), worldToCamera);
    }
}
