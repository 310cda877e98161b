#include "Runtime/Cameras/IntermediateRenderers.h"

#include <map>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"

namespace
{
struct Lists
{
    IntermediateRendererList scene;
    std::map<int32_t, IntermediateRendererList> cameras;
};
Lists* s_Lists = nullptr;

Lists& GetLists()
{
    if (s_Lists == nullptr)
        s_Lists = OrvixNew<Lists>(kMemRenderer);
    return *s_Lists;
}

void DestroyLists(void*)
{
    if (s_Lists)
        OrvixDelete(s_Lists, kMemRenderer);
    s_Lists = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_Cleanup(nullptr, &DestroyLists);
} // namespace

IntermediateRenderer::~IntermediateRenderer() { m_RendererFlags.visible = 0; }

void IntermediateRendererInit(IntermediateRenderer& renderer, const Matrix4x4f& matrix, const AABB& localBounds, int32_t material, int32_t layer,
    uint64_t sceneMask, uint32_t castShadows, bool receiveShadows)
{
    renderer.m_Material = material;
    renderer.m_Layer = layer < 0 || layer > 31 ? 0 : layer;
    renderer.m_SceneMask = sceneMask;
    renderer.m_RendererFlags.castShadows = castShadows & 3u;
    renderer.m_RendererFlags.receiveShadows = receiveShadows ? 1 : 0;
    renderer.m_WorldMatrix = renderer.m_PreviousWorldMatrix = matrix;
    renderer.m_LocalAABB = localBounds;
    TransformAABB(localBounds, matrix, renderer.m_WorldAABB);
    renderer.BecameVisible();
}

void IntermediateRendererList::Add(IntermediateRenderer* renderer)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.cullingMask = renderer->GetSceneMask();
    node.rendererType = static_cast<uint8_t>(renderer->GetRendererType());
    node.flags = static_cast<uint32_t>(renderer->GetRendererFlags().castShadows) << kSceneNodeCastShadowsShift;
    nodes.push_back(node);
    bounds.push_back(renderer->m_WorldAABB);
}

void IntermediateRendererList::Resize(size_t count)
{
    if (count >= nodes.size())
    {
        nodes.resize(count);
        bounds.resize(count);
        return;
    }
    for (size_t i = count; i < nodes.size(); ++i)
        delete static_cast<IntermediateRenderer*>(nodes[i].renderer);
    nodes.resize(count);
    bounds.resize(count);
}

IntermediateRendererList& GetSceneIntermediateRenderers() { return GetLists().scene; }

IntermediateRendererList& GetCameraIntermediateRenderers(int32_t cameraInstanceID) { return GetLists().cameras[cameraInstanceID]; }

IntermediateRendererList* FindCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    if (s_Lists == nullptr)
        return nullptr;
    auto it = s_Lists->cameras.find(cameraInstanceID);
    return it == s_Lists->cameras.end() ? nullptr : &it->second;
}

void ClearCameraIntermediateRenderers(int32_t cameraInstanceID)
{
    if (IntermediateRendererList* list = FindCameraIntermediateRenderers(cameraInstanceID))
        list->Resize(0);
}

void ClearSceneIntermediateRenderers()
{
    if (s_Lists)
        s_Lists->scene.Resize(0);
}

void ClearAllIntermediateRenderers()
{
    if (s_Lists == nullptr)
        return;
    s_Lists->scene.Resize(0);
    for (auto& entry : s_Lists->cameras)
        entry.second.Resize(0);
}
