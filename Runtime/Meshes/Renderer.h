#pragma once
// The component base of every drawn object on a game object: its materials, its enable and owner
// switches, its node in the renderer scene, the visibility messages, the sort key and the transform
// data culling reads.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

class Material;
class Transform;
struct LODGroupData;
struct MessageIdentifier;
struct RendererJobData;
struct TransformAccess;

class Renderer : public Component, public BaseRenderer
{
    ORVIX_DECLARE_OBJECT(Renderer, Component)
protected:
    Renderer(uint32_t type, MemoryLabel label, ObjectCreationMode mode);

public:
    ~Renderer() override;
    static void InitializeClass();
    // Makes the identity transform, once the classes are set up.
    static void PostInitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void ReleaseBeforeDestroy() override;
    void Reset() override;
    void CheckConsistency() override;
    void Deactivate(int32_t mode) override;
    void SupportedMessagesDidChange(uint32_t mask) override;
    bool HasEnabledProperty() const override { return true; }
    bool GetEnabled() const override { return m_Enabled != 0; }
    void SetEnabled(bool enabled) override;

    // BaseRenderer.
    void BecameVisible() override;
    void BecameInvisible() override;
    uint32_t GetLayer() const override;
    // Final: node preparation reads them through the renderer itself, without a virtual call.
    int32_t GetMaterialCount() const final { return static_cast<int32_t>(m_Materials.size()); }
    int32_t GetMaterialInstanceID(int32_t index) const final { return m_Materials[static_cast<size_t>(index)].GetInstanceID(); }
    int32_t GetSubMeshIndexForMaterial(int32_t index) const final
    {
        const int32_t count = m_StaticBatchInfo.subMeshCount;
        return m_StaticBatchInfo.firstSubMesh + ((count != 0 && index >= count) ? count - 1 : index);
    }
    void RefreshSceneNode() override;
    void SetSceneHandle(int32_t handle) override { m_SceneHandle = handle; }
    void SendWillRenderMessage() override;
    int32_t GetRendererInstanceID() const final { return GetInstanceID(); }

    virtual void OnAddedToScene() {}
    virtual void OnRemovedFromScene() {}
    void SetOwnerActive(bool active);
    virtual void UpdateSortKey();
    // Local bounds of the drawn geometry; each renderer type fills them.
    virtual AABB ComputeLocalAABB() { return ZeroAABB; }
    // The transform kind bits the type keeps in its transform type.
    virtual uint32_t GetTransformTypeMask() const { return ~0u; }

    // The renderer's own shader values, drawn over its materials'; made on first write.
    ShaderPropertySheet& GetWritablePropertySheet();
    const ShaderPropertySheet* GetPropertySheet() const { return m_PropertySheet; }
    // Drops every per-renderer property.
    void ClearPropertySheet();

    void SetMaterialCount(int32_t count);
    void SetMaterial(int32_t index, PPtr<Material> material) { m_Materials[static_cast<size_t>(index)] = material; }
    PPtr<Material> GetMaterial(int32_t index) const { return m_Materials[static_cast<size_t>(index)]; }
    const dynamic_array<PPtr<Material>>& GetMaterials() const { return m_Materials; }

    void SetStaticBatchInfo(uint16_t firstSubMesh, uint16_t subMeshCount);
    void ClearStaticBatchInfo();
    void SetStaticBatchRoot(int32_t transformInstanceID) { m_StaticBatchRoot = transformInstanceID; }
    // The batch root's transform for statically batched renderers (the identity transform when it is not
    // loaded), otherwise the game object's.
    Transform* GetBatchTransform() const;

    void SetSortingLayer(int16_t layer, int32_t uniqueID);
    void SetSortingOrder(int16_t order);
    // Shadow casting mode (0 off, 1 on, 2 two-sided, 3 shadows only) and dynamic occlusion: the scene
    // node carries both, so a renderer already in the scene rewrites its node.
    void SetCastShadows(uint32_t mode);
    void SetDynamicOccludee(bool occludee);
    int16_t GetSortingOrder() const { return m_SortingOrder; }
    int16_t GetSortingLayer() const { return m_SortingLayer; }
    int32_t GetSortingLayerID() const { return m_SortingLayerID; }

    bool IsInScene() const { return m_SceneHandle != -1; }
    int32_t GetSceneHandle() const { return m_SceneHandle; }
    bool IsVisibleInScene() const { return m_RendererFlags.visible && IsInScene(); }
    // Something besides the transform (geometry, bounds) changed: the next transform step takes the data again.
    void MarkSceneDirty();
    // Marks the game object's transform changed for the renderer systems it is interested in and queues it,
    // so that the next step rewrites the renderer's bounds.
    void MarkTransformChanged();
    // Brings the world matrix and bounds up to date on demand, through the type's callback, when the
    // transform changed since the last step.
    void UpdateTransformInfo();
    // The transform step shared by the renderer types: world matrix, scale kind, bounds (into the job's
    // entry for this renderer) and the previous matrix, from the transform the renderer draws with.
    void ApplyTransformChange(RendererJobData& data);
    const Matrix4x4f& GetWorldMatrix();
    const AABB& GetWorldAABB();
    const AABB& GetLocalAABB();

    // The hidden transform that statically batched renderers whose batch root is not loaded draw with.
    static Transform* GetIdentityTransform();

    // Set and cleared by the level-of-detail group that lists the renderer.
    LODGroupData* GetLODGroup() const { return m_LODGroup; }
    void SetLODGroup(LODGroupData* group) { m_LODGroup = group; }
    // The scene node learns the group's record and the levels listing the renderer (none without a group).
    void RefreshLODMembership();

    // Whether the renderer belongs in the scene now (enabled, owner-active, on an active game object).
    bool ShouldBeInScene() const;
    void UpdateSceneRegistration();

    // The render loop's once-a-frame step: advances the frame counter, then the scene's transform step.
    static void UpdateSceneTransforms();
    // Later in the frame, before culling: the scene's transform step again, for renderers moved since
    // (by scripts, animation); previous matrices stay as the frame's step left them.
    static void RefreshSceneTransforms();
    static int32_t GetFrameCounter();
    static void AdvanceFrameCounter();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

protected:
    void WriteNodeFlags();

    dynamic_array<PPtr<Material>> m_Materials;
    int32_t m_SceneHandle = -1;
    // The game object the scene's renderer count holds this renderer under, 0 while out of the scene.
    int32_t m_CountedGameObject = 0;
    int32_t m_StaticBatchRoot = 0;
    LODGroupData* m_LODGroup = nullptr;
    uint8_t m_Enabled = 1;
    uint8_t m_OwnerActive = 1;
    int32_t m_SortingLayerID = 0;
    int16_t m_SortingOrder = 0;
    int16_t m_SortingLayer = 0;

private:
    void AddToScene();
    void RemoveFromScene();
    void SetTransformInterest(GameObject* go, bool interested);
};

// The transform-changed callback of the renderer types whose data follows from their transform and local
// bounds (meshes, sprites): every renderer in the scene on a changed transform's game object whose type's
// system is among the transform's changed bits.
void RendererTransformChanged(RendererJobData& data, const TransformAccess* nodes, const uint64_t* bits, uint32_t count);

// What the sort groups (a library above this one) do when a renderer in a group changes its sort key.
typedef void (*RendererSortKeyChangedFunction)(Renderer& renderer);
void SetRendererSortKeyChangedFunction(RendererSortKeyChangedFunction function);

// Renderers in the scene per game object (by instance id): the object's transform wants hierarchy
// changes while it has one.
int32_t GetSceneRendererCount(int32_t gameObjectInstanceID);

extern MessageIdentifier kBecameVisible;
extern MessageIdentifier kWillRenderObject;
extern MessageIdentifier kBecameInvisible;

// Stored forms of the renderer's fields.
struct StoredVector4f
{
    float x, y, z, w;
    static const char* GetTypeString() { return "Vector4f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

struct StoredStaticBatchInfo
{
    StaticBatchInfo* info;
    static const char* GetTypeString() { return "StaticBatchInfo"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(info->firstSubMesh, "firstSubMesh");
        transfer.Transfer(info->subMeshCount, "subMeshCount");
    }
};

// A reference stored under a class's reference type whose class lives in another library.
template<const char* TypeName>
struct StoredReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return TypeName; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtrInstanceID(instanceID, transfer); }
};
inline constexpr char kMaterialReferenceType[] = "PPtr<Material>";
inline constexpr char kTransformReferenceType[] = "PPtr<Transform>";
inline constexpr char kGameObjectReferenceType[] = "PPtr<GameObject>";
inline constexpr char kRendererReferenceType[] = "PPtr<Renderer>";

template<class TransferFunction>
void TransferPackedBits(TransferFunction& transfer, uint32_t value, uint32_t bits, const char* name, uint32_t& out, uint32_t metaFlags = 0)
{
    uint8_t stored = static_cast<uint8_t>(value);
    transfer.Transfer(stored, name, metaFlags);
    if constexpr (TransferFunction::IsReading())
        out = stored & ((1u << bits) - 1u);
}

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // A "bool" node holding the byte itself.
    transfer.TransferWithTypeString(m_Enabled, "m_Enabled", "bool", 1);
    RendererFlags& f = m_RendererFlags;
    uint32_t castShadows = f.castShadows, receive = f.receiveShadows, occludee = f.dynamicOccludee, motion = f.motionVectors;
    uint32_t lightProbes = f.lightProbeUsage, reflectionProbes = f.reflectionProbeUsage;
    TransferPackedBits(transfer, castShadows, 2, "m_CastShadows", castShadows);
    TransferPackedBits(transfer, receive, 1, "m_ReceiveShadows", receive, 0x100);
    TransferPackedBits(transfer, occludee, 1, "m_DynamicOccludee", occludee, 0x100);
    TransferPackedBits(transfer, motion, 2, "m_MotionVectors", motion);
    TransferPackedBits(transfer, lightProbes, 2, "m_LightProbeUsage", lightProbes);
    TransferPackedBits(transfer, reflectionProbes, 2, "m_ReflectionProbeUsage", reflectionProbes);
    if constexpr (TransferFunction::IsReading())
    {
        f.castShadows = castShadows;
        f.receiveShadows = receive;
        f.dynamicOccludee = occludee;
        f.motionVectors = motion;
        f.lightProbeUsage = lightProbes;
        f.reflectionProbeUsage = reflectionProbes;
    }
    transfer.Align();
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", 0x800001);
    transfer.Transfer(m_DynamicLightmapIndex, "m_LightmapIndexDynamic", 0x800001);
    StoredVector4f st = {m_LightmapST.x, m_LightmapST.y, m_LightmapST.z, m_LightmapST.w};
    StoredVector4f dynamicST = {m_DynamicLightmapST.x, m_DynamicLightmapST.y, m_DynamicLightmapST.z, m_DynamicLightmapST.w};
    transfer.Transfer(st, "m_LightmapTilingOffset", 0x800001 | 0x200000);
    transfer.Transfer(dynamicST, "m_LightmapTilingOffsetDynamic", 0x800001 | 0x200000);
    if constexpr (TransferFunction::IsReading())
    {
        m_LightmapST = Vector4f(st.x, st.y, st.z, st.w);
        m_DynamicLightmapST = Vector4f(dynamicST.x, dynamicST.y, dynamicST.z, dynamicST.w);
    }
    // Filled for readers too: stored data without the list leaves the renderer's own.
    dynamic_array<StoredReference<kMaterialReferenceType>> materials(kMemTempAlloc);
    for (const PPtr<Material>& m : m_Materials)
        materials.push_back({m.GetInstanceID()});
    transfer.Transfer(materials, "m_Materials");
    transfer.Align();
    if constexpr (TransferFunction::IsReading() || TransferIsRemapping<TransferFunction>())
    {
        m_Materials.resize(materials.size());
        for (size_t i = 0; i < materials.size(); ++i)
            m_Materials[i] = PPtr<Material>(materials[i].instanceID);
    }
    StoredStaticBatchInfo batch = {&m_StaticBatchInfo};
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        // The node carries flag 1 but its two counts do not, as stored trees have them: the builder would
        // hand a flag given at the push down to the children, so it is set once they are described.
        const uint32_t node = transfer.GetTree().NodeCount();
        transfer.PushField("m_StaticBatchInfo", StoredStaticBatchInfo::GetTypeString(), &batch, 0);
        batch.Transfer(transfer);
        transfer.GetTree().Node(node).m_MetaFlag |= 1;
        transfer.PopField();
    }
    else
    {
        transfer.Transfer(batch, "m_StaticBatchInfo", 1);
    }
    StoredReference<kTransformReferenceType> root{m_StaticBatchRoot}, anchor{m_ProbeAnchor};
    StoredReference<kGameObjectReferenceType> volume{m_LightProbeVolumeOverride};
    transfer.Transfer(root, "m_StaticBatchRoot", 1);
    transfer.Transfer(anchor, "m_ProbeAnchor");
    transfer.Transfer(volume, "m_LightProbeVolumeOverride");
    m_StaticBatchRoot = root.instanceID;
    m_ProbeAnchor = anchor.instanceID;
    m_LightProbeVolumeOverride = volume.instanceID;
    transfer.Align();
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", 0x800001);
    transfer.Transfer(m_SortingLayer, "m_SortingLayer", 1);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", 1);
    transfer.Align();
}
