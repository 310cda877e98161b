#pragma once
// Meshes built by hand for the tests, inside the object model.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"

// "OnBecameVisible" and "OnBecameInvisible" as a mesh filter received them, by name, in order; tests that
// read it clear it before and after.
std::vector<std::string>& ReceivedVisibilityMessages();

// A mesh of the channels with default formats; destroyed with DestroyObjectAndFree.
Mesh* MakeMesh(uint32_t vertexCount, uint32_t channels);
void SetPositions(Mesh& mesh, const std::vector<Vector3f>& positions);
// One sub-mesh over all indices.
void SetIndices(Mesh& mesh, const std::vector<uint16_t>& indices, int32_t topology);

struct MeshDeleter
{
    void operator()(Mesh* mesh) const { DestroyObjectAndFree(mesh); }
};

// A device that wants 32-bit vertex colours in its own byte order, for as long as the guard lives.
struct ScopedDeviceColorOrder
{
    explicit ScopedDeviceColorOrder(bool wanted) : saved(GetGraphicsCaps().usesDeviceVertexColorOrder)
    {
        GetGraphicsCaps().usesDeviceVertexColorOrder = wanted ? 1 : 0;
    }
    ~ScopedDeviceColorOrder() { GetGraphicsCaps().usesDeviceVertexColorOrder = saved; }
    uint8_t saved;
};

// The physics module as a loading mesh sees it: records, in order, the collision meshes the mesh asks the
// cache for, those it makes from baked bytes (bytes starting with 0 are refused) and those it releases.
class CollisionMeshRecorder : public IPhysics
{
public:
    void OverlapBoxWithCollector(const Vector3f&, const Vector3f&, const Quaternionf&, int32_t, int32_t, PhysicsOverlapCollector&) override {}
    bool GetColliderShapeDescription(Component*, PhysicsShapeDescription&) override { return false; }
    void CollectCollidersInChildren(GameObject&, bool, bool, dynamic_array<Component*>&) override {}
    void SetRigidbodyState(Component*, const RigidbodyState&) override {}
    void GetRigidbodyState(Component*, RigidbodyState&) override {}
    void GetRigidbodyVelocity(Component*, Vector3f&) override {}
    void GetSceneGravity(Vector3f&) override {}
    bool IsRigidbodyKinematic(Component*) override { return false; }
    void SetCapsuleHeight(Component*, float) override {}
    System::Object* CreateManagedCollision(const void*) override { return nullptr; }
    int32_t GetColliderMaterialID(Component*) override { return 0; }
    int32_t GetMeshColliderMeshID(Component*) override { return 0; }
    void* CookToKitMesh(Object*, bool, bool, const Matrix4x4f&, int32_t, float) override { return nullptr; }
    bool CookToBytes(Object*, bool, bool, bool, dynamic_array<uint8_t>&) override { return false; }
    void ReleaseKitObject(PxBase*) override {}
    PxHeightField* CreateKitHeightField(const PxHeightFieldDesc&) override { return nullptr; }
    void* GetSharedCollisionMesh(Object*, bool convex) override
    {
        asked += convex ? 'c' : 't';
        return nullptr;
    }
    void ReleaseKitTriangleMesh(void* mesh) override
    {
        if (mesh)
            released += 't';
    }
    void ReleaseKitConvexMesh(void* mesh) override
    {
        if (mesh)
            released += 'c';
    }
    // Kind letter, then the byte count; refused bytes make nothing.
    void* CreateKitMeshFromBytes(bool convex, const void* bytes, uint32_t size) override
    {
        made += (convex ? 'C' : 'T') + std::to_string(size);
        if (bytes == nullptr || static_cast<const uint8_t*>(bytes)[0] == 0)
            return nullptr;
        return convex ? static_cast<void*>(&convexToken) : static_cast<void*>(&triangleToken);
    }
    void FreeCookedBytes(void*) override {}
    void SyncTransformsIfAuto() override {}
    bool GetAutoSyncTransforms() override { return true; }
    void SetAutoSyncTransforms(bool) override {}

    std::string asked, made, released;
    int convexToken = 0, triangleToken = 0;
};

struct ScopedPhysicsInterface
{
    explicit ScopedPhysicsInterface(IPhysics* physics) : saved(GetPhysicsInterface()) { SetPhysicsInterface(physics); }
    ~ScopedPhysicsInterface() { SetPhysicsInterface(saved); }
    IPhysics* saved;
};
