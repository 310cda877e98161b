#include "Managed/Engine/Physics/Physics.h"

namespace OrvixEngine
{
namespace
{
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
    MR_METHOD(get_gravity);
    MR_METHOD(INTERNAL_get_gravity);
    MR_METHOD(Raycast);
    MR_METHOD(RaycastAll);
    MR_METHOD(RaycastNonAlloc);
    MR_METHOD(INTERNAL_CALL_Internal_Raycast);
    MR_METHOD(INTERNAL_CALL_RaycastAll);
    MR_METHOD(INTERNAL_CALL_RaycastNonAlloc);
}
} // namespace OrvixEngine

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
