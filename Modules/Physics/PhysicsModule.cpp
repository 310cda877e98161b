#include "Modules/Physics/PhysicsModule.h"

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/Rigidbody.h"
#include "Modules/Physics/PhysicsGlue.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"

ORVIX_REGISTER_OBJECT_TRANSFER(PhysicsManager)
ORVIX_REGISTER_OBJECT_TRANSFER(PhysicMaterial)
ORVIX_REGISTER_OBJECT_TRANSFER(Collider)
ORVIX_REGISTER_OBJECT_TRANSFER(BoxCollider)
ORVIX_REGISTER_OBJECT_TRANSFER(Rigidbody)

namespace
{
void StoreVector(const Vector3f& v, float out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

class PhysicsModule : public IPhysics
{
public:
    bool GetColliderShapeDescription(Component* component, PhysicsShapeDescription& out) override
    {
        BoxCollider* box = dynamic_object_cast<BoxCollider>(component);
        if (!box || !box->GetGameObjectPtr())
            return false;
        Transform& transform = *box->GetGameObject().QueryComponent<Transform>();
        out.collider = box;
        out.kind = 1;
        StoreVector(box->WorldCenter(), out.position);
        const Quaternionf q = TransformGetWorldRotation(transform);
        out.rotation[0] = q.x;
        out.rotation[1] = q.y;
        out.rotation[2] = q.z;
        out.rotation[3] = q.w;
        StoreVector(box->ComputeHalfExtents(Vector3f::one) * 2.0f, out.size);
        out.mesh = nullptr;
        return true;
    }
    void CollectCollidersInChildren(GameObject& gameObject, bool includeInactive, bool includeDisabled, dynamic_array<Component*>& out) override
    {
        CollectComponentsInChildren(gameObject, includeInactive, TypeOf(Collider), out);
        if (includeDisabled)
            return;
        for (size_t i = 0; i < out.size();)
        {
            if (static_cast<Collider*>(out[i])->GetEnabled())
            {
                ++i;
                continue;
            }
            out[i] = out.back();
            out.pop_back();
        }
    }
    void SetRigidbodyState(Component* component, const RigidbodyState& state) override
    {
        Rigidbody* body = dynamic_object_cast<Rigidbody>(component);
        if (!body)
            return;
        body->SetWorldPosition(Vector3f(state.position[0], state.position[1], state.position[2]));
        body->SetWorldRotation(Quaternionf(state.rotation[0], state.rotation[1], state.rotation[2], state.rotation[3]));
        body->SetVelocity(Vector3f(state.velocity[0], state.velocity[1], state.velocity[2]));
        body->SetAngularVelocity(Vector3f(state.angularVelocity[0], state.angularVelocity[1], state.angularVelocity[2]));
    }
    void GetRigidbodyState(Component* component, RigidbodyState& out) override
    {
        Rigidbody* body = dynamic_object_cast<Rigidbody>(component);
        if (!body)
            return;
        StoreVector(body->GetWorldPosition(), out.position);
        const Quaternionf q = body->GetWorldRotation();
        out.rotation[0] = q.x;
        out.rotation[1] = q.y;
        out.rotation[2] = q.z;
        out.rotation[3] = q.w;
        StoreVector(body->GetVelocity(), out.velocity);
        StoreVector(body->GetAngularVelocity(), out.angularVelocity);
    }
    void* CreateKitMeshFromBytes(bool convex, const void* bytes, uint32_t size) override
    {
        PxPhysics* physics = GetKitPhysics();
        if (!physics)
            return nullptr;
        MemoryStream stream(bytes, size, kMemPhysics);
        return convex ? static_cast<void*>(physics->createConvexMesh(stream)) : static_cast<void*>(physics->createTriangleMesh(stream));
    }
    void FreeCookedBytes(void* bytes) override
    {
        if (bytes)
            ::operator delete(bytes);
    }
    void GetRigidbodyVelocity(Component* component, Vector3f& out) override
    {
        Rigidbody* body = dynamic_object_cast<Rigidbody>(component);
        out = body ? body->GetVelocity() : Vector3f::zero;
    }
    void GetSceneGravity(Vector3f& out) override
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        out = manager ? manager->GetGravity() : Vector3f::zero;
    }
    bool IsRigidbodyKinematic(Component* component) override
    {
        Rigidbody* body = dynamic_object_cast<Rigidbody>(component);
        return body && body->GetIsKinematic();
    }
    int32_t GetColliderMaterialID(Component* component) override
    {
        Collider* collider = dynamic_object_cast<Collider>(component);
        return collider ? collider->GetMaterial().GetInstanceID() : 0;
    }
    void SyncTransformsIfAuto() override
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->SyncTransformsIfAuto();
    }
    bool GetAutoSyncTransforms() override
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        return manager && manager->GetAutoSyncTransforms();
    }
    void SetAutoSyncTransforms(bool value) override
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->SetAutoSyncTransforms(value);
    }
};

void CreatePhysicsModule() { SetPhysicsInterface(OrvixNew<PhysicsModule>(kMemPhysics)); }

void DestroyPhysicsModule()
{
    if (IPhysics* module = GetPhysicsInterface())
        OrvixDelete(static_cast<PhysicsModule*>(module), kMemPhysics);
    SetPhysicsInterface(nullptr);
}

void NoModuleWork() {}
} // namespace

void RegisterPhysicsModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreatePhysicsModule);
    callbacks.perModuleHook.Register(&NoModuleWork);
    callbacks.cleanup.Register(&DestroyPhysicsModule);
}
