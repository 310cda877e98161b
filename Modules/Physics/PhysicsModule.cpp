#include "Modules/Physics/PhysicsModule.h"

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"

ORVIX_REGISTER_OBJECT_TRANSFER(PhysicsManager)
ORVIX_REGISTER_OBJECT_TRANSFER(PhysicMaterial)
ORVIX_REGISTER_OBJECT_TRANSFER(Collider)
ORVIX_REGISTER_OBJECT_TRANSFER(BoxCollider)
ORVIX_REGISTER_OBJECT_TRANSFER(Rigidbody)

namespace
{
class PhysicsModule : public IPhysics
{
public:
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
