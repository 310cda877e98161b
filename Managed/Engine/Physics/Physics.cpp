/*
 * Describes the managed physics types to the scripting runtime: materials, colliders, rigid
 * bodies, collision records and ray queries. It holds only descriptions, and the members it lists
 * are declared in the header, so a change there has to be followed here. Classes are described
 * inside the engine namespace and value types at global scope under their qualified names, which
 * is why the namespace is closed and reopened along the way.
 */
#include "Managed/Engine/Physics/Physics.h"

namespace OrvixEngine
{
namespace
{
// The value types further down spell this module name out as a literal, so a rename has to reach
// them too.
const char kPhysicsModule[] = "OrvixEngine.PhysicsModule.dll";
} // namespace

MR_DESCRIBE(PhysicMaterial, kPhysicsModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(set_bounciness);
}
MR_DESCRIBE(Collider, kPhysicsModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(set_enabled);
}
MR_DESCRIBE(BoxCollider, kPhysicsModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(CapsuleCollider, kPhysicsModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(MeshCollider, kPhysicsModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(SphereCollider, kPhysicsModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(ControllerColliderHit, kPhysicsModule, "OrvixEngine")
{
    MR_FIELD(m_Controller, mr::kFieldPrivate);
    MR_CTOR();
}
MR_DESCRIBE(Rigidbody, kPhysicsModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(set_velocity);
    MR_METHOD(set_drag);
    MR_METHOD(set_isKinematic);
    MR_METHOD(INTERNAL_set_velocity);
}
MR_DESCRIBE(Collision, kPhysicsModule, "OrvixEngine")
{
    // The stored fields carry the private flag, while the getters below are listed without one.
    MR_FIELD(m_Impulse, mr::kFieldPrivate);
    MR_FIELD(m_RelativeVelocity, mr::kFieldPrivate);
    MR_FIELD(m_Rigidbody, mr::kFieldPrivate);
    MR_FIELD(m_Collider, mr::kFieldPrivate);
    MR_FIELD(m_Contacts, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_collider);
    MR_METHOD(get_rigidbody);
    MR_METHOD(get_impulse);
    MR_METHOD(get_relativeVelocity);
    MR_METHOD(get_contacts);
    MR_METHOD(get_transform);
    MR_METHOD(get_gameObject);
}
} // namespace OrvixEngine

// The two collider instance IDs are described as fields only; no getter is listed for them.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::ContactPoint, "OrvixEngine.PhysicsModule.dll", "OrvixEngine")
{
    MR_FIELD(m_Point, mr::kFieldPrivate);
    MR_FIELD(m_Normal, mr::kFieldPrivate);
    MR_FIELD(m_ThisColliderInstanceID, mr::kFieldPrivate);
    MR_FIELD(m_OtherColliderInstanceID, mr::kFieldPrivate);
    MR_FIELD(m_Separation, mr::kFieldPrivate);
    MR_METHOD(get_point);
    MR_METHOD(get_normal);
    MR_METHOD(get_separation);
}

namespace OrvixEngine
{
MR_DESCRIBE(Physics, kPhysicsModule, "OrvixEngine")
{
    // These aliases only shorten the signatures below. They name the same types, so the overload
    // selected does not change.
    typedef QueryTriggerInteraction Q;
    typedef Ref<System::Array<RaycastHit>> Hits;
    MR_METHOD(get_gravity);
    MR_METHOD(INTERNAL_get_gravity);
    // Raycast has 16 overloads: two vectors or a Ray, each with or without a RaycastHit to fill,
    // and each of those four forms in four lengths that drop the trailing arguments one by one.
    // The signature selects the overload, so it must match a declared one exactly.
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, float, int32_t, Q));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, float, int32_t));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, float));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, RaycastHit&, float, int32_t, Q));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, RaycastHit&, float, int32_t));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, RaycastHit&, float));
    MR_STATIC_OVERLOAD(Raycast, bool(Vector3, Vector3, RaycastHit&));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, float, int32_t, Q));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, float, int32_t));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, float));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, RaycastHit&, float, int32_t, Q));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, RaycastHit&, float, int32_t));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, RaycastHit&, float));
    MR_STATIC_OVERLOAD(Raycast, bool(Ray, RaycastHit&));
    // RaycastAll follows the same pattern without the hit argument, which gives 8 overloads, and
    // returns its hits as an array.
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Vector3, Vector3, float, int32_t, Q));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Vector3, Vector3, float, int32_t));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Vector3, Vector3, float));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Vector3, Vector3));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Ray, float, int32_t, Q));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Ray, float, int32_t));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Ray, float));
    MR_STATIC_OVERLOAD(RaycastAll, Hits(Ray));
    // Listed by name alone, without a signature to choose between overloads. A second overload
    // would need the form used above.
    MR_METHOD(RaycastNonAlloc);
    // Private and static are passed together as one set of flags, unlike the INTERNAL_CALL entries
    // below, which pass none.
    MR_METHOD(Internal_Raycast, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_RaycastTest, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_Raycast);
    MR_METHOD(INTERNAL_CALL_Internal_RaycastTest);
    MR_METHOD(INTERNAL_CALL_RaycastAll);
    MR_METHOD(INTERNAL_CALL_RaycastNonAlloc);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::QueryTriggerInteraction, "OrvixEngine.PhysicsModule.dll", "OrvixEngine")
{
    // The names and numbers are written out by hand, so they have to be kept equal to the C++
    // enumerators.
    b.EnumValues({{"UseGlobal", 0}, {"Ignore", 1}, {"Collide", 2}});
}

namespace OrvixEngine
{
} // namespace OrvixEngine

// The record that Raycast fills by reference and RaycastAll returns in its array. The face ID and
// UV are described as fields although no getter is listed for them.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RaycastHit, "OrvixEngine.PhysicsModule.dll", "OrvixEngine")
{
    MR_FIELD(m_Point, mr::kFieldPrivate);
    MR_FIELD(m_Normal, mr::kFieldPrivate);
    MR_FIELD(m_FaceID, mr::kFieldPrivate);
    MR_FIELD(m_Distance, mr::kFieldPrivate);
    MR_FIELD(m_UV, mr::kFieldPrivate);
    MR_FIELD(m_Collider, mr::kFieldPrivate);
    MR_METHOD(get_point);
    MR_METHOD(get_normal);
    MR_METHOD(get_distance);
    MR_METHOD(get_collider);
}
