#pragma once
// The two components that draw a mesh: the filter names it, the renderer draws it with its materials,
// follows the mesh's change messages and derives its bounds from it.
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Meshes/Renderer.h"

class MeshFilter : public Component
{
    ORVIX_DECLARE_OBJECT(MeshFilter, Component)
public:
    ~MeshFilter() override;
    static void InitializeClass();
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void WillDestroyComponent() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t GetSharedMeshID() const { return m_Mesh.GetInstanceID(); }
    void SetSharedMesh(int32_t meshID);
    // The filter's own copy of its mesh, made on the first call (or a new empty mesh when it has none).
    Mesh* GetInstanceMesh();
    // Pushes the filter's mesh to a renderer on the same game object and tells the components.
    void SyncRenderer();

private:
    PPtr<Mesh> m_Mesh;
};

class MeshRenderer : public Renderer
{
    ORVIX_DECLARE_OBJECT(MeshRenderer, Renderer)
public:
    ~MeshRenderer() override;
    static void InitializeClass();
    static void CleanupClass();
    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    AABB ComputeLocalAABB() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t GetMeshID() const { return m_MeshID; }
    void SetMeshID(int32_t meshID);
    void SetAdditionalVertexStreams(int32_t meshID);
    void UpdateMeshes();
    Mesh* GetMesh() const { return m_CachedMesh; }
    Mesh* GetAdditionalMesh() const { return m_CachedAdditional; }
    // Where both mesh pointers lie, for warming them before they are read.
    const void* GetMeshPointers() const { return &m_CachedMesh; }
    // Its own realtime-lightmap scale-offset counts only while it has an additional vertex-streams mesh.
    void SetOwnDynamicLightmapST(bool use, const Vector4f& scaleOffset);
    bool GetOwnDynamicLightmapST(Vector4f& scaleOffset) const override;
    // The mesh's id for a statically batched renderer, else 0.
    int32_t GetStaticBatchData() const override;

    // Fills render data for one draw: false when the renderer has no mesh. Uploads pending edits first.
    bool PrepareRenderData(MeshRenderData& data);
    void OnMeshChanged();
    void OnMeshDeleted();

private:
    Mesh* m_CachedMesh = nullptr;
    Mesh* m_CachedAdditional = nullptr;
    MeshUserNode m_MeshNode;
    MeshUserNode m_AdditionalNode;
    int32_t m_MeshID = 0;
    PPtr<Mesh> m_AdditionalVertexStreams;
    bool m_UseOwnDynamicLightmapST = false;
    Vector4f m_OwnDynamicLightmapST = Vector4f(1, 1, 0, 0);
};

extern MessageIdentifier kMeshFilterChanged;

template<class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh");
}

template<class TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AdditionalVertexStreams, "m_AdditionalVertexStreams", 1);
}
