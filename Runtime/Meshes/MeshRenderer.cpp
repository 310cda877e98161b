/*
 * Carries a mesh choice from a filter to the renderer on the same game object and keeps that
 * renderer's bounds and draw data in step with it. A filter stores a reference and pushes its
 * instance ID through SetMeshID; UpdateMeshes resolves the ID to a cached pointer and joins the
 * mesh's user list. Change messages from the mesh then arrive at OnMeshChanged, which recomputes
 * the local box and marks the scene dirty. PrepareRenderData works from the cached pointers, so a
 * newly set ID has no effect on drawing until UpdateMeshes has run.
 */
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

MessageIdentifier kMeshFilterChanged("OnMeshFilterChanged", kMessageScriptsReceive);

namespace
{
// Null both for a component outside a game object and for a game object without a mesh renderer,
// so callers test the result.
MeshRenderer* RendererOf(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go ? go->QueryComponent<MeshRenderer>() : nullptr;
}

void SendFilterChanged(MeshFilter& filter)
{
    if (GameObject* go = filter.GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, kMeshFilterChanged, data);
    }
}
} // namespace

// The filter.

MeshFilter::MeshFilter(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

MeshFilter::~MeshFilter() = default;

void MeshFilter::InitializeClass()
{
    // Data stored under the name m_LodMesh is read into m_Mesh.
    RegisterRenamedField("MeshFilter", "m_LodMesh", "m_Mesh");
    // Marking the mesh's ID keeps alive a mesh that nothing but this filter refers to.
    GCRegisterFastScan(TypeOf(MeshFilter), [](Object& object, bool persistent, GarbageCollectorThreadState& state) {
        if (persistent)
            GCMarkGameObjectOf(object, state);
        GCMarkInstanceID(static_cast<MeshFilter&>(object).m_Mesh.GetInstanceID(), state);
    });
    // A filter added beside an existing renderer hands over its mesh at once.
    GetMessageHandler().RegisterCallback(TypeOf(MeshFilter), kDidAddComponent,
        [](Component* receiver, int32_t, MessageData&) { static_cast<MeshFilter*>(receiver)->SyncRenderer(); }, nullptr);
}

void MeshFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SyncRenderer();
}

void MeshFilter::WillDestroyComponent()
{
    Super::WillDestroyComponent();
    // The renderer must not go on drawing a mesh whose filter is leaving. The test for 0 spares an
    // update when it has none.
    MeshRenderer* renderer = RendererOf(*this);
    if (renderer && renderer->GetMeshID() != 0)
        renderer->SetMeshID(0);
    SendFilterChanged(*this);
}

// The message goes out even when the renderer already had the right mesh; the ID comparison merely
// saves a needless UpdateMeshes. Outside a game object nothing happens.
void MeshFilter::SyncRenderer()
{
    if (GetGameObjectPtr() == nullptr)
        return;
    MeshRenderer* renderer = RendererOf(*this);
    if (renderer && renderer->GetMeshID() != m_Mesh.GetInstanceID())
        renderer->SetMeshID(m_Mesh.GetInstanceID());
    SendFilterChanged(*this);
}

// Unlike SyncRenderer this does not compare IDs, so setting the same mesh again still resolves it
// afresh and recomputes the renderer's bounds.
void MeshFilter::SetSharedMesh(int32_t meshID)
{
    m_Mesh = PPtr<Mesh>(meshID);
    if (MeshRenderer* renderer = RendererOf(*this))
        renderer->SetMeshID(meshID);
    SendFilterChanged(*this);
}

Mesh* MeshFilter::GetInstanceMesh()
{
    Mesh* shared = m_Mesh.Get();
    Mesh* result = nullptr;
    // The owner ID tells an instance made for this filter from an asset or another filter's
    // instance. Later calls therefore return the same copy instead of making a new one.
    if (shared && shared->GetOwnerFilterID() == GetInstanceID())
        return shared;
    // Informational: the instance is made all the same.
    if (!GetWorldPlayingFlag())
        ReportLogMessage("Instantiating mesh due to calling MeshFilter.mesh during edit mode. This will leak meshes. Please use MeshFilter.sharedMesh "
                         "instead.",
            0, __FILE__, __LINE__, kLogModeLog, GetInstanceID());
    if (shared && shared->GetVertexData().GetData() == nullptr)
    {
        // A copy of a mesh without CPU data would be empty, and adopting the asset would change it for
        // every other user: the shared mesh stays as it is.
        ErrorStringObject(FormatString("Mesh '%s' has no CPU data to copy for this MeshFilter; the shared mesh is kept. Make the mesh readable to "
                                       "edit it from scripts.",
                              shared->GetName())
                              .c_str(),
            GetInstanceID());
        return shared;
    }
    result = ObjectProduce<Mesh>(kMemBaseObject);
    if (shared)
    {
        // The name and owner are set after the copy, so they are not overwritten by the source's.
        // A mesh called Rock gives "Rock Instance".
        CopySerialized(*shared, *result);
        result->SetName(FormatString("%s Instance", shared->GetName()).c_str());
        result->SetOwnerFilterID(GetInstanceID());
    }
    else
    {
        // With no source to copy, the new mesh gets default values, takes the filter's name and is
        // woken here by hand.
        result->Reset();
        result->SetName(GetName());
        result->SetOwnerFilterID(GetInstanceID());
        result->AwakeFromLoad(kAwakeFromLoadQueue);
    }
    if (result->GetInstanceID() != m_Mesh.GetInstanceID())
    {
        MeshRenderer* renderer = RendererOf(*this);
        // A copy by value, taken before SetSharedMesh: swapping the mesh makes UpdateMeshes clear
        // the batch range. The instance has the same sub-meshes as its source, so the old range
        // still fits and is put back.
        const StaticBatchInfo kept = renderer ? renderer->GetStaticBatchInfo() : StaticBatchInfo();
        SetSharedMesh(result->GetInstanceID());
        if (renderer)
            renderer->SetStaticBatchInfo(kept.firstSubMesh, kept.subMeshCount);
    }
    return result;
}

// The renderer.

MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererMesh, label, mode) {}

// The nodes live inside the renderer, so a mesh's user list must not still link to them once it is
// gone.
MeshRenderer::~MeshRenderer()
{
    m_MeshNode.Unlink();
    m_AdditionalNode.Unlink();
}

void MeshRenderer::CleanupClass() { RendererSceneUnregisterTypeCallbacks(kRendererMesh); }

void MeshRenderer::InitializeClass()
{
    // Every reference the renderer holds keeps its object: the materials, the batch root, the probe anchor,
    // the probe volume and the extra vertex streams.
    GCRegisterFastScan(TypeOf(MeshRenderer), [](Object& object, bool persistent, GarbageCollectorThreadState& state) {
        // The main mesh's ID is not marked here; a mesh that came from a filter is marked by the
        // filter's scan.
        MeshRenderer& renderer = static_cast<MeshRenderer&>(object);
        if (persistent)
            GCMarkGameObjectOf(object, state);
        for (const PPtr<Material>& material : renderer.m_Materials)
            GCMarkInstanceID(material.GetInstanceID(), state);
        for (int32_t id : {renderer.m_StaticBatchRoot, renderer.m_ProbeAnchor, renderer.m_LightProbeVolumeOverride,
                 renderer.m_AdditionalVertexStreams.GetInstanceID()})
            GCMarkInstanceID(id, state);
    });
    // Tied to the renderer kind, not to an object; CleanupClass takes the registration back.
    RendererSceneRegisterTypeCallbacks(kRendererMesh, &RendererTransformChanged, &RendererJobDataCreate, &RendererJobDataCreateForOne, &RendererJobDataRelease);
    MessageHandler& handler = GetMessageHandler();
    // Geometry and bounds messages share one handler, because OnMeshChanged rebuilds the box from
    // the mesh's current state either way.
    handler.RegisterCallback(TypeOf(MeshRenderer), kDidModifyMesh,
        [](Component* receiver, int32_t, MessageData&) { static_cast<MeshRenderer*>(receiver)->OnMeshChanged(); }, nullptr);
    handler.RegisterCallback(TypeOf(MeshRenderer), kDidModifyMeshBounds,
        [](Component* receiver, int32_t, MessageData&) { static_cast<MeshRenderer*>(receiver)->OnMeshChanged(); }, nullptr);
    handler.RegisterCallback(TypeOf(MeshRenderer), kDidModifyMeshDelete,
        [](Component* receiver, int32_t, MessageData&) { static_cast<MeshRenderer*>(receiver)->OnMeshDeleted(); }, TypeOf(Mesh));
}

void MeshRenderer::ReleaseBeforeDestroy()
{
    // Leaves both user lists before the base class lets go of its own state, so no mesh reaches a
    // half-released renderer through them.
    m_MeshNode.Unlink();
    m_AdditionalNode.Unlink();
    Super::ReleaseBeforeDestroy();
}

void MeshRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdateMeshes();
}

void MeshRenderer::SetMeshID(int32_t meshID)
{
    // The ID is kept even if it does not resolve yet; a later UpdateMeshes tries it again.
    m_MeshID = meshID;
    UpdateMeshes();
}

void MeshRenderer::SetAdditionalVertexStreams(int32_t meshID)
{
    m_AdditionalVertexStreams = PPtr<Mesh>(meshID);
    UpdateMeshes();
}

void MeshRenderer::SetOwnDynamicLightmapST(bool use, const Vector4f& scaleOffset)
{
    m_UseOwnDynamicLightmapST = use;
    m_OwnDynamicLightmapST = scaleOffset;
}

bool MeshRenderer::GetOwnDynamicLightmapST(Vector4f& scaleOffset) const
{
    // On false the caller's scaleOffset is left untouched.
    if (!m_CachedAdditional || !m_UseOwnDynamicLightmapST)
        return false;
    scaleOffset = m_OwnDynamicLightmapST;
    return true;
}

// Compares resolved pointers, not IDs, so it also notices a mesh that has been loaded or has gone
// since the last call. Calling it again with nothing changed leaves the links alone and just
// refreshes the bounds.
void MeshRenderer::UpdateMeshes()
{
    Mesh* mesh = PPtr<Mesh>(m_MeshID).Get();
    if (mesh != m_CachedMesh)
    {
        // The range indexes the old mesh's sub-meshes and means nothing in another. With no
        // earlier mesh, as on the first update after loading, the range is kept.
        if (m_CachedMesh)
            SetStaticBatchInfo(0, 0);
        m_CachedMesh = mesh;
        // A node sits in one user list at a time, so it leaves the old mesh before joining the new
        // one.
        m_MeshNode.Unlink();
        if (mesh)
            mesh->AddUser(m_MeshNode, this);
    }
    Mesh* additional = m_AdditionalVertexStreams.Get();
    if (additional != m_CachedAdditional)
    {
        m_CachedAdditional = additional;
        m_AdditionalNode.Unlink();
        if (additional)
            additional->AddUser(m_AdditionalNode, this);
    }
    OnMeshChanged();
}

AABB MeshRenderer::ComputeLocalAABB()
{
    // No mesh gives a zero box, not the previous one.
    if (m_CachedMesh == nullptr)
        return ZeroAABB;
    const StaticBatchInfo& batch = GetStaticBatchInfo();
    const uint32_t subMeshes = m_CachedMesh->GetSubMeshCount();
    // Without a batch range, or with one that starts past the last sub-mesh, the whole mesh's box
    // is used.
    if (batch.subMeshCount == 0 || batch.firstSubMesh >= subMeshes)
        return m_CachedMesh->GetLocalAABB();
    // One sub-mesh gives its own box as stored: a round trip through its corners would round it.
    if (batch.subMeshCount == 1)
        return m_CachedMesh->GetSubMesh(batch.firstSubMesh).localAABB;
    // A range reaching past the last sub-mesh (a mesh replaced after loading) stops at it.
    const uint32_t last = std::min<uint32_t>(batch.firstSubMesh + batch.subMeshCount, subMeshes);
    // Starts from the first box and grows it corner by corner. With first 2, count 3 and a mesh of
    // 4 sub-meshes, last is min(5, 4) = 4, so sub-meshes 2 and 3 are merged.
    MinMaxBox box(m_CachedMesh->GetSubMesh(batch.firstSubMesh).localAABB.GetMin(), m_CachedMesh->GetSubMesh(batch.firstSubMesh).localAABB.GetMax());
    for (uint32_t s = batch.firstSubMesh + 1; s < last; ++s)
    {
        const AABB& b = m_CachedMesh->GetSubMesh(s).localAABB;
        const Vector3f lo = b.GetMin(), hi = b.GetMax();
        box.m_Min = Vector3f(std::min(box.m_Min.x, lo.x), std::min(box.m_Min.y, lo.y), std::min(box.m_Min.z, lo.z));
        box.m_Max = Vector3f(std::max(box.m_Max.x, hi.x), std::max(box.m_Max.y, hi.y), std::max(box.m_Max.z, hi.z));
    }
    return MinMaxBoxToAABB(box);
}

void MeshRenderer::OnMeshChanged()
{
    m_LocalAABB = ComputeLocalAABB();
    MarkSceneDirty();
}

void MeshRenderer::OnMeshDeleted()
{
    // The mesh empties its user list itself.
    m_CachedMesh = nullptr;
    // Both pointers are cleared before OnMeshChanged, so the bounds come out as the zero box and
    // the dying mesh is not read.
    m_CachedAdditional = nullptr;
    OnMeshChanged();
}

int32_t MeshRenderer::GetStaticBatchData() const
{
    return m_CachedMesh && GetStaticBatchInfo().subMeshCount != 0 ? m_CachedMesh->GetInstanceID() : 0;
}

bool MeshRenderer::PrepareRenderData(MeshRenderData& data)
{
    if (m_CachedMesh == nullptr)
        return false;
    // The same rule as the jobs' hand-back to the main thread: edits of a mesh that released its CPU copy stay
    // pending, so a job, which never hands such a mesh back, never uploads here.
    if (m_CachedMesh->CanUploadEdits() && (m_CachedMesh->GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)))
        m_CachedMesh->UploadToDevice();
    // Comes after the upload, so the references are taken on buffers that already hold the edits.
    data.Init(*m_CachedMesh, m_CachedAdditional, GetInstanceID());
    return true;
}

// The filter passes no cleanup function, while the renderer names one to undo its type callbacks.
ORVIX_IMPLEMENT_CLASS_WITH(MeshFilter, &MeshFilter::InitializeClass, nullptr, nullptr, false)
ORVIX_IMPLEMENT_CLASS_WITH(MeshRenderer, &MeshRenderer::InitializeClass, nullptr, &MeshRenderer::CleanupClass, false)
