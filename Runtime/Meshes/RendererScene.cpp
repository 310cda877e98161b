#include "Runtime/Meshes/RendererScene.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Meshes/BaseRenderer.h"

namespace
{
RendererScene* s_Installed = nullptr;
// Made at start-up under the renderer label and gone at the runtime clean-up; code that runs without a
// start-up (a test) makes it on first use.
RuntimeStatic<RendererScene> s_Scene(kMemRenderer, "Renderer", "RendererScene", kRuntimeStaticCreateOnFirstUse, 0);
void CreateRendererScene(void*) { s_Scene.Get(); }
RuntimeInitializeAndCleanupRegistrar s_CreateAtStartUp(&CreateRendererScene, nullptr, 0);
} // namespace

RendererScene& GetRendererScene()
{
    return s_Installed ? *s_Installed : *s_Scene.Get();
}

void SetRendererScene(RendererScene* scene)
{
    s_Installed = scene;
}

RendererScene::RendererScene() { GetEngineCallbacks().afterCulling.Register(&RendererSceneNotifyVisible, this); }

RendererScene::~RendererScene() { GetEngineCallbacks().afterCulling.Unregister(&RendererSceneNotifyVisible, this); }

void RendererSceneNotifyVisible(void* scene, const VisibleIndexList* lists, const CullingListSource* sources)
{
    static_cast<RendererScene*>(scene)->NotifyVisible(lists, sources);
}

int32_t RendererScene::Add(BaseRenderer* renderer)
{
    if (m_Culling)
    {
        PendingAdd* entry = nullptr;
        for (size_t i = m_PendingAdd.size(); i-- > 0 && entry == nullptr;)
            if (m_PendingAdd[i].renderer == renderer)
                entry = &m_PendingAdd[i];
        if (entry == nullptr)
        {
            m_PendingAdd.push_back({renderer, true});
            entry = &m_PendingAdd.back();
        }
        entry->addNow = true;
        for (const PendingRemoval& removal : m_PendingRemove)
            if (removal.renderer == renderer)
                entry->addNow = false;
        return -1;
    }
    SceneNode node;
    node.renderer = renderer;
    node.rendererType = static_cast<uint8_t>(renderer->GetRendererType());
    m_Nodes.push_back(node);
    m_Bounds.push_back(ZeroAABB);
    m_Visibility.push_back(0);
    return static_cast<int32_t>(m_Nodes.size()) - 1;
}

void RendererScene::FreeNode(int32_t handle)
{
    const size_t last = m_Nodes.size() - 1;
    if (static_cast<size_t>(handle) != last)
    {
        m_Nodes[static_cast<size_t>(handle)] = m_Nodes[last];
        m_Bounds[static_cast<size_t>(handle)] = m_Bounds[last];
        m_Visibility[static_cast<size_t>(handle)] = m_Visibility[last];
        if (BaseRenderer* moved = m_Nodes[static_cast<size_t>(handle)].renderer)
            moved->SetSceneHandle(handle);
    }
    m_Nodes.pop_back();
    m_Bounds.pop_back();
    m_Visibility.pop_back();
}

BaseRenderer* RendererScene::Remove(int32_t handle)
{
    if (handle < 0 || handle >= GetNodeCount())
    {
        ErrorString("Invalid SceneHandle");
        return nullptr;
    }
    SceneNode& node = m_Nodes[static_cast<size_t>(handle)];
    BaseRenderer* const renderer = node.renderer;
    if (m_Culling)
    {
        // The renderer whose stored handle is this one is the node's own.
        for (PendingAdd& entry : m_PendingAdd)
            if (entry.renderer && entry.renderer == renderer)
            {
                entry.renderer = nullptr;
                break;
            }
        // The node stays for the culling jobs; its renderer is gone for everyone else.
        node.flags |= kSceneNodePendingRemoval;
        node.renderer = nullptr;
        const bool recorded = std::any_of(m_PendingRemove.begin(), m_PendingRemove.end(), [&](const PendingRemoval& r) { return r.handle == handle; });
        if (!recorded)
            m_PendingRemove.push_back({handle, renderer});
        return renderer;
    }
    FreeNode(handle);
    return renderer;
}

bool RendererScene::IsRemovalPending(const BaseRenderer* renderer) const
{
    return std::any_of(m_PendingRemove.begin(), m_PendingRemove.end(), [&](const PendingRemoval& r) { return r.renderer == renderer; });
}

void RendererScene::WithdrawPending(BaseRenderer* renderer)
{
    for (PendingAdd& entry : m_PendingAdd)
        if (entry.renderer == renderer)
            entry.renderer = nullptr;
}

void RendererScene::EndCulling()
{
    m_Culling = false;
    // Renderers that joined while the scene was held come first; they stay in the list (by index: a
    // refresh may withdraw a later entry) until those waiting for their earlier node's removal follow.
    for (size_t i = 0; i < m_PendingAdd.size(); ++i)
        if (m_PendingAdd[i].addNow && m_PendingAdd[i].renderer)
            m_PendingAdd[i].renderer->RefreshSceneNode();
    if (!m_PendingRemove.empty())
    {
        // Largest first, so moving the last node into a freed place never moves a node still to be freed.
        std::sort(m_PendingRemove.begin(), m_PendingRemove.end(), [](const PendingRemoval& a, const PendingRemoval& b) { return a.handle < b.handle; });
        for (size_t i = m_PendingRemove.size(); i-- > 0;)
            FreeNode(m_PendingRemove[i].handle);
        dynamic_array<PendingRemoval>(kMemDynamicArray).swap(m_PendingRemove);
    }
    for (size_t i = 0; i < m_PendingAdd.size(); ++i)
        if (!m_PendingAdd[i].addNow && m_PendingAdd[i].renderer)
            m_PendingAdd[i].renderer->RefreshSceneNode();
    dynamic_array<PendingAdd>(kMemDynamicArray).swap(m_PendingAdd);
}

void RendererScene::CopyPreviousMatrices(int32_t frame)
{
    for (SceneNode& node : m_Nodes)
        if (node.renderer && node.renderer->m_UpdateFrame == frame)
            node.renderer->m_PreviousWorldMatrix = node.renderer->m_WorldMatrix;
}

void RendererScene::NotifyVisible(const int32_t* handles, size_t count)
{
    // The renderers' messages may add or remove renderers: the scene holds still meanwhile. Only listed
    // nodes can be newly visible, so only they are looked at.
    const bool wasCulling = m_Culling;
    m_Culling = true;
    // Held still, the arrays stay where they are: read once rather than after every byte written.
    uint8_t* const visibilities = m_Visibility.data();
    const SceneNode* const nodes = m_Nodes.data();
    const size_t nodeCount = m_Nodes.size();
    for (size_t i = 0; i < count; ++i)
    {
        // A negative handle wraps past the count.
        const size_t handle = static_cast<size_t>(static_cast<uint32_t>(handles[i]));
        if (handle >= nodeCount)
            continue;
        uint8_t& visibility = visibilities[handle];
        visibility |= 1;
        if (visibility != 1)
            continue;
        visibility |= 4;
        if (BaseRenderer* renderer = nodes[handle].renderer)
            renderer->BecameVisible();
    }
    if (!wasCulling)
        EndCulling();
}

void RendererScene::NotifyVisible(const VisibleIndexList* lists, const CullingListSource* sources)
{
    const uint32_t staticCount = sources[0].count;
    // A scene installed in place of the engine's leaves both alive: the lists name the scene they were
    // culled from by its node array.
    const SceneNode* culled = staticCount > 0 ? sources[0].nodes : sources[1].nodes;
    if (culled == nullptr || culled != m_Nodes.data())
        return;
    if (staticCount == 0)
    {
        NotifyVisible(lists[1].indices, lists[1].count);
        return;
    }
    dynamic_array<int32_t> handles(kMemTempAlloc);
    handles.reserve(lists[0].count + lists[1].count);
    for (uint32_t i = 0; i < lists[0].count; ++i)
        handles.push_back(lists[0].indices[i]);
    for (uint32_t i = 0; i < lists[1].count; ++i)
        handles.push_back(lists[1].indices[i] + static_cast<int32_t>(staticCount));
    NotifyVisible(handles.data(), handles.size());
}

void RendererScene::EndFrameVisibility()
{
    const bool wasCulling = m_Culling;
    m_Culling = true;
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        if (m_Visibility[i] == 2)
            if (BaseRenderer* renderer = m_Nodes[i].renderer)
                renderer->BecameInvisible();
        m_Visibility[i] = static_cast<uint8_t>((m_Visibility[i] & 1) << 1);
    }
    if (!wasCulling)
        EndCulling();
}
