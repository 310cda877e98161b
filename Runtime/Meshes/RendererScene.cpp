#include "Runtime/Meshes/RendererScene.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/BaseRenderer.h"

namespace
{
RendererScene* s_Installed = nullptr;
} // namespace

RendererScene& GetRendererScene()
{
    static RendererScene s_Default;
    return s_Installed ? *s_Installed : s_Default;
}

void SetRendererScene(RendererScene* scene)
{
    s_Installed = scene;
}

int32_t RendererScene::Add(BaseRenderer* renderer)
{
    if (m_Culling)
    {
        if (std::find(m_PendingAdd.begin(), m_PendingAdd.end(), renderer) == m_PendingAdd.end())
            m_PendingAdd.push_back(renderer);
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

void RendererScene::Remove(int32_t handle)
{
    if (handle < 0 || handle >= GetNodeCount())
    {
        ErrorString("Invalid SceneHandle");
        return;
    }
    if (m_Culling)
    {
        // The node stays for the culling jobs; its renderer is gone for everyone else.
        m_Nodes[static_cast<size_t>(handle)].flags |= kSceneNodePendingRemoval;
        m_Nodes[static_cast<size_t>(handle)].renderer = nullptr;
        m_PendingRemove.push_back(handle);
        return;
    }
    FreeNode(handle);
}

void RendererScene::WithdrawPending(BaseRenderer* renderer)
{
    auto found = std::find(m_PendingAdd.begin(), m_PendingAdd.end(), renderer);
    if (found != m_PendingAdd.end())
        m_PendingAdd.erase(found);
}

void RendererScene::EndCulling()
{
    m_Culling = false;
    // Highest first, so moving the last node into a freed place never moves a node still to be freed.
    std::sort(m_PendingRemove.begin(), m_PendingRemove.end(), [](int32_t a, int32_t b) { return a > b; });
    for (int32_t handle : m_PendingRemove)
        FreeNode(handle);
    m_PendingRemove.clear();
    dynamic_array<BaseRenderer*> pending(kMemTempAlloc);
    pending.swap(m_PendingAdd);
    for (BaseRenderer* renderer : pending)
        renderer->RefreshSceneNode();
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
