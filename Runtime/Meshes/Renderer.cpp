#include "Runtime/Meshes/Renderer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <cstring>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"

MessageIdentifier kBecameVisible("OnBecameVisible", kMessageScriptsReceive);
MessageIdentifier kBecameInvisible("OnBecameInvisible", kMessageScriptsReceive);
MessageIdentifier kWillRenderObject("OnWillRenderObject", kMessageScriptsReceive | kMessageTrackedInMask);

namespace
{
int32_t s_FrameCounter = 0;

// Registered renderers in node order, for the per-frame update.
dynamic_array<Renderer*>& RegisteredRenderers()
{
    static dynamic_array<Renderer*> s_Renderers(kMemRenderer);
    return s_Renderers;
}

uint32_t MessageBit(const MessageIdentifier& message)
{
    return message.messageID >= 0 && message.messageID < 32 ? 1u << message.messageID : 0u;
}
} // namespace

BaseRenderer::BaseRenderer(uint32_t type)
{
    std::memset(&m_RendererFlags, 0, sizeof(m_RendererFlags));
    m_RendererFlags.type = type & 63u;
    m_RendererFlags.castShadows = 1;
    m_RendererFlags.receiveShadows = 1;
    m_RendererFlags.motionVectors = 1;
    m_RendererFlags.dynamicOccludee = 1;
}

BaseRenderer::~BaseRenderer()
{
    if (m_PropertySheet)
        m_PropertySheet->Release();
}

void BaseRenderer::InvokeWillRenderCallbacks(const CameraRenderData& camera)
{
    BaseRenderer* self = this;
    InvokeRendererBeforeRender(GetRendererType(), &self, 1, camera);
}

Renderer::Renderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(0, label, mode) {}

Renderer::Renderer(uint32_t type, MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), BaseRenderer(type), m_Materials(label)
{
    m_RendererFlags.reflectionProbeUsage = 1;
    m_RendererFlags.lightProbeUsage = 1;
}

Renderer::~Renderer()
{
    // Deactivation took the renderer out of the scene already; a renderer destroyed without it still leaves.
    if (IsInScene())
        RemoveFromScene();
}

void Renderer::InitializeClass() {}

ShaderPropertySheet& Renderer::GetWritablePropertySheet()
{
    if (m_PropertySheet == nullptr)
        m_PropertySheet = OrvixNew<ShaderPropertySheet>(kMemRenderer, kMemRenderer);
    else if (m_PropertySheet->GetRefCount() != 1)
    {
        // Render nodes of frames still drawing hold the sheet: they keep the values they were prepared with.
        ShaderPropertySheet* copy = OrvixNew<ShaderPropertySheet>(kMemRenderer, kMemRenderer, *m_PropertySheet);
        m_PropertySheet->Release();
        m_PropertySheet = copy;
    }
    return *m_PropertySheet;
}

void Renderer::ClearPropertySheet()
{
    if (m_PropertySheet)
        m_PropertySheet->Release();
    m_PropertySheet = nullptr;
}

void Renderer::ReleaseBeforeDestroy()
{
    // The group would otherwise keep a dangling entry in its levels.
    if (m_LODGroup)
    {
        for (LODLevel& level : m_LODGroup->levels)
            LODRemoveRenderer(level.renderers, this);
        m_LODGroup = nullptr;
    }
    Super::ReleaseBeforeDestroy();
}

void Renderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    RefreshSceneNode();
}

void Renderer::Reset()
{
    Super::Reset();
    SetMaterialCount(1);
}

void Renderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_StaticBatchInfo.subMeshCount > m_Materials.size())
        m_StaticBatchInfo.subMeshCount = static_cast<uint16_t>(m_Materials.size());
}

bool Renderer::ShouldBeInScene() const
{
    const GameObject* go = GetGameObjectPtr();
    return m_Enabled && m_OwnerActive && go && go->IsActive();
}

void Renderer::UpdateSceneRegistration()
{
    const bool belongs = ShouldBeInScene();
    if (belongs && !IsInScene())
        AddToScene();
    else if (!belongs && IsInScene())
        RemoveFromScene();
}

void Renderer::WriteNodeFlags()
{
    SceneNode& node = GetRendererScene().GetNode(m_SceneHandle);
    uint32_t flags = node.flags & ~(kSceneNodeWantsWillRender | (3u << kSceneNodeCastShadowsShift));
    const GameObject* go = GetGameObjectPtr();
    if (go && (go->GetSupportedMessages() & MessageBit(kWillRenderObject)))
        flags |= kSceneNodeWantsWillRender;
    flags |= static_cast<uint32_t>(m_RendererFlags.castShadows) << kSceneNodeCastShadowsShift;
    node.flags = flags;
    node.dynamicOccludee = m_RendererFlags.dynamicOccludee;
}

void Renderer::AddToScene()
{
    RendererScene& scene = GetRendererScene();
    m_SceneHandle = scene.Add(this);
    if (m_SceneHandle == -1)
        return;
    WriteNodeFlags();
    SceneNode& node = scene.GetNode(m_SceneHandle);
    node.lodState = 0;
    node.lodMask = 0;
    node.flags &= ~kSceneNodeLODIndexMask;
    if (m_LODGroup)
    {
        uint32_t recordIndex = 0;
        node.lodMask = LODRendererMask(*m_LODGroup, this, recordIndex);
        node.flags |= recordIndex & kSceneNodeLODIndexMask;
    }
    node.layer = GetLayer();
    m_UpdateFrame = -1;
    RegisteredRenderers().push_back(this);
    UpdateTransformInfo();
    OnAddedToScene();
}

void Renderer::RemoveFromScene()
{
    const bool wasVisible = m_RendererFlags.visible;
    GetRendererScene().Remove(m_SceneHandle);
    m_SceneHandle = -1;
    dynamic_array<Renderer*>& registered = RegisteredRenderers();
    for (size_t i = 0; i < registered.size(); ++i)
        if (registered[i] == this)
        {
            registered[i] = registered.back();
            registered.pop_back();
            break;
        }
    if (wasVisible)
        BecameInvisible();
    OnRemovedFromScene();
}

void Renderer::RefreshSceneNode()
{
    UpdateSceneRegistration();
    UpdateSortKey();
    if (IsInScene())
        WriteNodeFlags();
}

void Renderer::Deactivate(int32_t mode)
{
    Super::Deactivate(mode);
    if (IsInScene())
        RemoveFromScene();
    else
        GetRendererScene().WithdrawPending(this);
}

void Renderer::SupportedMessagesDidChange(uint32_t mask)
{
    Super::SupportedMessagesDidChange(mask);
    if (IsInScene())
        WriteNodeFlags();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled ? 1 : 0;
    UpdateSceneRegistration();
}

void Renderer::SetOwnerActive(bool active)
{
    m_OwnerActive = active ? 1 : 0;
    UpdateSceneRegistration();
}

void Renderer::BecameVisible()
{
    m_RendererFlags.visible = 1;
    if (GameObject* go = GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kBecameVisible, data);
    }
}

void Renderer::SendWillRenderMessage()
{
    if (GameObject* go = GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kWillRenderObject, data);
    }
}

void Renderer::BecameInvisible()
{
    m_RendererFlags.visible = 0;
    if (GameObject* go = GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kBecameInvisible, data);
    }
}

uint32_t Renderer::GetLayer() const
{
    const GameObject* go = GetGameObjectPtr();
    return go ? go->GetLayer() : 0;
}

int32_t Renderer::GetSubMeshIndexForMaterial(int32_t index) const
{
    const int32_t count = m_StaticBatchInfo.subMeshCount;
    return m_StaticBatchInfo.firstSubMesh + ((count != 0 && index >= count) ? count - 1 : index);
}

void Renderer::UpdateSortKey()
{
    const uint32_t layer = static_cast<uint16_t>(m_SortingLayer) ^ 0x8000u;
    const uint32_t order = static_cast<uint16_t>(static_cast<int32_t>(m_SortingOrder) + 0x8000);
    m_SortKey = (layer << 16) | order;
}

void Renderer::SetSortingLayer(int16_t layer, int32_t uniqueID)
{
    m_SortingLayer = layer;
    m_SortingLayerID = uniqueID;
    UpdateSortKey();
}

void Renderer::SetSortingOrder(int16_t order)
{
    m_SortingOrder = order;
    UpdateSortKey();
}

void Renderer::SetMaterialCount(int32_t count)
{
    if (count < 0 || static_cast<size_t>(count) == m_Materials.size())
        return;
    if (static_cast<size_t>(count) > m_Materials.capacity())
        m_Materials.reserve(static_cast<size_t>(count));
    m_Materials.resize(static_cast<size_t>(count));
    if (m_StaticBatchInfo.subMeshCount > count)
        m_StaticBatchInfo.subMeshCount = static_cast<uint16_t>(count);
    MarkSceneDirty();
}

void Renderer::SetStaticBatchInfo(uint16_t firstSubMesh, uint16_t subMeshCount)
{
    m_StaticBatchInfo.firstSubMesh = firstSubMesh;
    m_StaticBatchInfo.subMeshCount = subMeshCount;
}

void Renderer::ClearStaticBatchInfo()
{
    m_StaticBatchInfo = StaticBatchInfo();
    MarkSceneDirty();
}

Transform* Renderer::GetBatchTransform() const
{
    if (m_StaticBatchInfo.subMeshCount != 0)
        return dynamic_object_cast<Transform>(FindRegisteredObject(m_StaticBatchRoot)); // null: the identity transform
    const GameObject* go = GetGameObjectPtr();
    return go ? const_cast<GameObject*>(go)->QueryComponent<Transform>() : nullptr;
}

void Renderer::MarkSceneDirty()
{
    if (IsInScene())
        UpdateTransformInfo();
}

void Renderer::UpdateTransformInfo()
{
    if (RendererTransformChangedCallback changed = GetRendererTransformChanged(GetRendererType()))
        if (Transform* own = GetBatchTransform(); own && m_StaticBatchInfo.subMeshCount == 0)
        {
            changed(GetRendererScene(), &own, 1);
            if (IsInScene())
                GetRendererScene().GetNode(m_SceneHandle).layer = GetLayer();
            return;
        }
    const Transform* transform = GetBatchTransform();
    m_WorldMatrix = transform ? TransformGetLocalToWorldMatrix(*transform) : Matrix4x4f::identity;
    m_TransformType = transform ? static_cast<uint32_t>(TransformGetWorldScaleKind(*transform)) : 0u;
    m_LocalAABB = ComputeLocalAABB();
    TransformAABB(m_LocalAABB, m_WorldMatrix, m_WorldAABB);
    if (IsInScene())
    {
        GetRendererScene().GetBounds(m_SceneHandle) = m_WorldAABB;
        GetRendererScene().GetNode(m_SceneHandle).layer = GetLayer();
    }
    // A renderer new to the scene has not moved yet.
    if (m_UpdateFrame == -1)
        m_PreviousWorldMatrix = m_WorldMatrix;
    m_UpdateFrame = s_FrameCounter;
}

const Matrix4x4f& Renderer::GetWorldMatrix()
{
    UpdateTransformInfo();
    return m_WorldMatrix;
}

const AABB& Renderer::GetWorldAABB()
{
    UpdateTransformInfo();
    return m_WorldAABB;
}

const AABB& Renderer::GetLocalAABB()
{
    UpdateTransformInfo();
    return m_LocalAABB;
}

void Renderer::UpdateSceneTransforms()
{
    for (Renderer* renderer : RegisteredRenderers())
    {
        renderer->m_PreviousWorldMatrix = renderer->m_WorldMatrix;
        renderer->UpdateTransformInfo();
    }
}

void Renderer::RefreshSceneTransforms()
{
    for (Renderer* renderer : RegisteredRenderers())
        renderer->UpdateTransformInfo();
}

int32_t Renderer::GetFrameCounter()
{
    return s_FrameCounter;
}

void Renderer::AdvanceFrameCounter()
{
    ++s_FrameCounter;
}

ORVIX_IMPLEMENT_CLASS_WITH(Renderer, &Renderer::InitializeClass, nullptr, nullptr, false)
