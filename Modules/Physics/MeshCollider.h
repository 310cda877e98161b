#pragma once
// A collider shaped by a Mesh: its convex hull, or its triangles (static and kinematic bodies only).
// Colliders whose scale the kit's mesh scale can carry share the mesh's cooked meshes; the others cook a
// copy with the scale baked in and own it.
#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicsList.h"
#include "Runtime/Meshes/Mesh.h"

class MeshCollider : public Collider
{
    ORVIX_DECLARE_OBJECT(MeshCollider, Collider)
    ~MeshCollider() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void SetTrigger(bool trigger) override;
    void SetConvex(bool convex);
    bool GetConvex() const { return m_Convex; }
    void SetMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetMesh() const { return m_Mesh; }
    void SetSkinWidth(float width);
    float GetSkinWidth() const { return m_SkinWidth; }
    void SetInflateMesh(bool inflate) { m_InflateMesh = inflate; }
    bool GetInflateMesh() const { return m_InflateMesh; }
    bool UsesSharedMesh() const { return m_SharedMesh; }

    void CreateShape(Rigidbody* skip) override;
    void ReleaseShape() override;
    void OnScaleChanged() override;
    void OnPoseChanged(bool offsetChanged) override;

    void MarkNeedsRebuild() { m_NeedsRebuild = true; }
    bool IsWarningLinked() const { return m_NonConvexWarning.node.IsLinked(); }

    static void InitializeClass();

private:
    void* AcquireShapeMesh(PxMeshScale& scale, bool& shared);
    void CreateWithMesh(void* mesh, Rigidbody* skip, const PxMeshScale& scale);
    void UnlinkAll();

    PPtr<Mesh> m_Mesh;
    int32_t m_MeshInUse = 0;
    bool m_Convex = false;
    bool m_SharedMesh = false;
    bool m_NeedsRebuild = true;
    bool m_InflateMesh = false;
    bool m_InflationInUse = false;
    float m_SkinWidth = 0.01f;
    float m_SkinWidthInUse = 0.0f;
    MeshUserNode m_MeshUser;
    PhysicsListNode<Collider> m_BodyLink{this};
    PendingColliderWarning m_NonConvexWarning;
};

template<class TransferFunction>
void MeshCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Convex, "m_Convex");
    transfer.Transfer(m_InflateMesh, "m_InflateMesh");
    transfer.Align();
    transfer.Transfer(m_SkinWidth, "m_SkinWidth");
    transfer.Transfer(m_Mesh, "m_Mesh");
}

// Collision-mesh extraction and cooking. Extraction reports every failure (but an empty mesh) with the
// mesh's description; cooking a convex hull keeps to 256 vertices.
bool ExtractCollisionMesh(Mesh& mesh, dynamic_array<Vector3f>& vertices, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);
CoreString FormatMeshDescription(Mesh& mesh);
// Transform flags: non-zero applies the matrix to the vertices, bit value 4 flips the triangles.
bool CookMesh(Mesh& mesh, bool convex, bool inflate, const Matrix4x4f& transform, int32_t transformFlags, PxOutputStream& stream);
void* CookToKitMesh(Mesh& mesh, bool convex, bool inflate, const Matrix4x4f& transform, int32_t transformFlags, float skinWidth);
bool CookToBytes(Mesh& mesh, bool convex, bool inflate, bool platformFlag, dynamic_array<uint8_t>& out);
// A kit mesh from cooked bytes (null bytes: a zeroed buffer of that size), or null when the kit refuses them.
void* CreateKitMeshFromBytes(bool convex, const void* bytes, uint32_t size);

// The mesh's cache of cooked meshes at its own scale; released with the mesh or when the kit stops.
PxConvexMesh* CachedConvexMesh(Mesh& mesh);
PxTriangleMesh* CachedTriangleMesh(Mesh& mesh);
void ReleaseCookedMeshCache(Mesh& mesh);
void ReleaseAllCookedMeshCaches();
