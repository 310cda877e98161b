/*
 * Gives the rest of the engine a way into physics through an interface of plain component and
 * object pointers. Many methods narrow the pointer with a dynamic cast, pass the work to the
 * collider, body or cooking code, and answer a wrong type with zero, false, null or no action.
 * CreateManagedCollision is the larger piece: it copies a stored Collision into a managed object
 * by writing at field offsets looked up by name. RegisterPhysicsModule hands over the create and
 * destroy functions, and the interface is published once the initialize callback runs.
 */
#include "Modules/Physics/PhysicsModule.h"

#include <cstring>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/MeshCollider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/Rigidbody.h"
#include "Modules/Physics/PhysicsGlue.h"
#include "Modules/Physics/PhysicsQueries.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

ORVIX_REGISTER_OBJECT_TRANSFER(PhysicsManager)
ORVIX_REGISTER_OBJECT_TRANSFER(PhysicMaterial)
ORVIX_REGISTER_OBJECT_TRANSFER(Collider)
ORVIX_REGISTER_OBJECT_TRANSFER(BoxCollider)
ORVIX_REGISTER_OBJECT_TRANSFER(MeshCollider)
ORVIX_REGISTER_OBJECT_TRANSFER(Rigidbody)

namespace
{
void StoreVector(const Vector3f& v, float out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// The managed contact point, as the engine writes it into the collision's array.
struct ManagedContactPoint
{
    // Elements are written straight into the managed array's memory, so the order and types here
    // have to match the managed struct.
    Vector3f point;
    Vector3f normal;
    int32_t thisCollider;
    int32_t otherCollider;
    float separation;
};
// The sum is 12 + 12 + 4 + 4 + 4 with no padding; a different size would shift the elements after
// the first.
static_assert(sizeof(ManagedContactPoint) == 36, "a contact point is 36 bytes");

// The managed Collision class and its field offsets; the classes come from the module's table, and the
// offsets are found again whenever managed code was set up anew (the table then holds other classes).
struct ManagedCollisionLayout
{
    // Set last, after the five offsets, so a non-null value also says that the offsets are valid.
    ScriptingClassPtr klass = nullptr;
    ScriptingClassPtr contactClass = nullptr;
    int32_t impulse = -1, relativeVelocity = -1, rigidbody = -1, collider = -1, contacts = -1;

    bool Find()
    {
        const PhysicsModuleScriptingClasses& classes = GetPhysicsModuleScriptingClasses();
        if (klass && klass == classes.collision && contactClass == classes.contactPoint)
            return true;
        // Cleared before the lookup, so a missing class or field leaves the layout marked as not
        // found, even if some offsets were already replaced, and the next call tries again.
        klass = nullptr;
        ScriptingClassPtr found = classes.collision;
        contactClass = classes.contactPoint;
        if (!found || !contactClass)
            return false;
        int32_t* offsets[] = {&impulse, &relativeVelocity, &rigidbody, &collider, &contacts};
        const char* names[] = {"m_Impulse", "m_RelativeVelocity", "m_Rigidbody", "m_Collider", "m_Contacts"};
        for (size_t i = 0; i < 5; ++i)
        {
            ScriptingFieldPtr field = ScriptingClassGetFieldByName(found, names[i]);
            if (!field)
                return false;
            *offsets[i] = ScriptingFieldGetOffset(field);
        }
        klass = found;
        return true;
    }
};

// Writes raw bytes at an offset from the start of the object. Nothing checks the type, so T must
// have the size and layout of the managed field: a Vector3f puts 12 bytes there.
template<class T>
void StoreField(ScriptingObjectPtr object, int32_t offset, const T& value)
{
    memcpy(reinterpret_cast<char*>(object) + offset, &value, sizeof(T));
}

class PhysicsModule final : public IPhysics
{
public:
    // The leading :: picks the free function; without it the name would find this method, which
    // would call itself.
    void OverlapBoxWithCollector(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& rotation, int32_t layerMask, int32_t triggerRule,
        PhysicsOverlapCollector& collector) override
    {
        ::OverlapBoxWithCollector(center, halfExtents, rotation, layerMask, triggerRule, collector);
    }
    // The receiver sees the other end: flipped 0 is the first object receiving.
    System::Object* CreateManagedCollision(const void* recordPointer) override
    {
        static ManagedCollisionLayout s_Layout;
        const Collision* record = static_cast<const Collision*>(recordPointer);
        if (!record || !s_Layout.Find())
            return nullptr;
        ScriptingObjectPtr managed = ScriptingObjectNew(s_Layout.klass);
        if (!managed)
            return nullptr;
        const bool second = record->flipped != 0;
        Collider* other = second ? record->collider0 : record->collider1;
        Rigidbody* otherBody = second ? record->body0 : record->body1;
        StoreField(managed, s_Layout.impulse, record->impulse);
        // The record holds the second receiver's view: (0, -5, 0) reaches it unchanged and reaches
        // the first as (0, 5, 0). The impulse above has the same sign for both.
        StoreField(managed, s_Layout.relativeVelocity, second ? record->relativeVelocity : -record->relativeVelocity);
        StoreField(managed, s_Layout.rigidbody, ScriptingObjectForNative(otherBody));
        StoreField(managed, s_Layout.collider, ScriptingObjectForNative(other));
        const int32_t count = static_cast<int32_t>(record->contacts.size());
        ScriptingArrayPtr contacts = ScriptingArrayCreate(s_Layout.contactClass, sizeof(ManagedContactPoint), count);
        // If the array could not be made, the loop does not run and the contacts field is set to
        // null.
        for (int32_t i = 0; contacts && i < count; ++i)
        {
            const ContactNode& node = record->contacts[i];
            ManagedContactPoint& point = *static_cast<ManagedContactPoint*>(ScriptingArrayElementPtr(contacts, i, sizeof(ManagedContactPoint)));
            point.point = node.point;
            point.normal = second ? -node.normal : node.normal;
            // Colliders are chosen per point, since the nodes carry their own pair, and a missing
            // one is written as ID 0.
            Collider* nodeMine = second ? node.collider1 : node.collider0;
            Collider* nodeOther = second ? node.collider0 : node.collider1;
            point.thisCollider = nodeMine ? nodeMine->GetInstanceID() : 0;
            point.otherCollider = nodeOther ? nodeOther->GetInstanceID() : 0;
            point.separation = node.separation;
        }
        StoreField(managed, s_Layout.contacts, contacts);
        return managed;
    }
    // Fills the description with kind 0 for a mesh and 1 for a box; another collider type gives
    // false. The collider and rotation are written before the later checks, so after false the
    // contents of out must not be used.
    bool GetColliderShapeDescription(Component* component, PhysicsShapeDescription& out) override
    {
        Collider* collider = dynamic_object_cast<Collider>(component);
        if (!collider || !collider->GetGameObjectPtr())
            return false;
        Transform& transform = *collider->GetGameObject().QueryComponent<Transform>();
        const Quaternionf q = TransformGetWorldRotation(transform);
        out.collider = collider;
        out.rotation[0] = q.x;
        out.rotation[1] = q.y;
        out.rotation[2] = q.z;
        out.rotation[3] = q.w;
        if (MeshCollider* meshCollider = dynamic_object_cast<MeshCollider>(collider))
        {
            Mesh* mesh = meshCollider->GetMesh().Get();
            if (!mesh)
                return false;
            out.kind = 0;
            StoreVector(TransformGetWorldPosition(transform), out.position);
            const Matrix3x3f m = TransformGetWorldRotationAndScale(transform);
            StoreVector(Vector3f(m.Get(0, 0), m.Get(1, 1), m.Get(2, 2)), out.size);
            out.mesh = mesh;
            return true;
        }
        BoxCollider* box = dynamic_object_cast<BoxCollider>(collider);
        if (!box)
            return false;
        out.kind = 1;
        // A box can be offset from its transform, so its own centre is used here, where a mesh
        // uses the transform's position.
        StoreVector(box->WorldCenter(), out.position);
        StoreVector(box->ComputeHalfExtents(Vector3f::one) * 2.0f, out.size);
        out.mesh = nullptr;
        return true;
    }
    void CollectCollidersInChildren(GameObject& gameObject, bool includeInactive, bool includeDisabled, dynamic_array<Component*>& out) override
    {
        CollectComponentsInChildren(gameObject, includeInactive, TypeOf(Collider), out);
        if (includeDisabled)
            return;
        // Takes out the disabled colliders in place by moving the last entry into the gap, so the
        // order is not kept. The index stays put after a removal because the moved entry is still
        // untested: from A, B (disabled), C, the C lands at 1 and is looked at next.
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
    // For something other than a Rigidbody, out is left as it was, so callers need values in it
    // beforehand; GetRigidbodyVelocity writes zero instead.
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
    // Reads the ID from the reference without asking for the mesh itself; a component that is no
    // MeshCollider gives 0.
    int32_t GetMeshColliderMeshID(Component* component) override
    {
        MeshCollider* collider = dynamic_object_cast<MeshCollider>(component);
        return collider ? collider->GetMesh().GetInstanceID() : 0;
    }
    void* CookToKitMesh(Object* object, bool convex, bool inflate, const Matrix4x4f& transform, int32_t transformFlags, float skinWidth) override
    {
        Mesh* mesh = dynamic_object_cast<Mesh>(object);
        return mesh ? ::CookToKitMesh(*mesh, convex, inflate, transform, transformFlags, skinWidth) : nullptr;
    }
    // The two results are different kit types behind a void pointer, so the caller must remember
    // convex to cast back correctly.
    void* GetSharedCollisionMesh(Object* object, bool convex) override
    {
        Mesh* mesh = dynamic_object_cast<Mesh>(object);
        if (mesh == nullptr)
            return nullptr;
        return convex ? static_cast<void*>(CachedConvexMesh(*mesh)) : static_cast<void*>(CachedTriangleMesh(*mesh));
    }
    bool CookToBytes(Object* object, bool convex, bool inflate, bool platformFlag, dynamic_array<uint8_t>& out) override
    {
        Mesh* mesh = dynamic_object_cast<Mesh>(object);
        if (!mesh)
        {
            // Emptied so that bytes from an earlier cooking are not taken for this result.
            out.clear();
            return false;
        }
        return ::CookToBytes(*mesh, convex, inflate, platformFlag, out);
    }
    void ReleaseKitObject(PxBase* object) override
    {
        if (object)
            object->release();
    }
    PxHeightField* CreateKitHeightField(const PxHeightFieldDesc& desc) override
    {
        PxPhysics* physics = GetKitPhysics();
        return physics ? physics->createHeightField(desc) : nullptr;
    }
    // The void pointer is cast unchecked, so it must really be a triangle mesh; convex meshes go
    // to ReleaseKitConvexMesh. Kit meshes are reference counted: release gives up one reference,
    // and shapes still using the mesh keep it alive.
    void ReleaseKitTriangleMesh(void* mesh) override
    {
        if (mesh)
            static_cast<PxTriangleMesh*>(mesh)->release();
    }
    void ReleaseKitConvexMesh(void* mesh) override
    {
        if (mesh)
            static_cast<PxConvexMesh*>(mesh)->release();
    }
    void* CreateKitMeshFromBytes(bool convex, const void* bytes, uint32_t size) override { return ::CreateKitMeshFromBytes(convex, bytes, size); }
    // Frees a raw block without running destructors, so the bytes have to come from the global
    // operator new.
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
    // Without a manager the answer is zero, which a caller cannot tell from a scene set to zero
    // gravity.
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
    // Only a capsule has a height to store, and the engine has box and mesh colliders only.
    void SetCapsuleHeight(Component*, float) override {}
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
    // The cast relies on the published object being the PhysicsModule that CreatePhysicsModule
    // made, and the label matches the one used there. With nothing published the delete is
    // skipped, so a repeated call deletes nothing.
    if (IPhysics* module = GetPhysicsInterface())
        OrvixDelete(static_cast<PhysicsModule*>(module), kMemPhysics);
    SetPhysicsInterface(nullptr);
}

// Gives the per-module hook something to call where physics has no work to do.
void NoPhysicsModuleWork() {}
} // namespace

void RegisterPhysicsModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreatePhysicsModule);
    callbacks.perModuleHook.Register(&NoPhysicsModuleWork);
    callbacks.cleanup.Register(&DestroyPhysicsModule);
}
