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
    MR_FIELD(m_Collider, mr::kFieldPrivate);
    MR_FIELD(m_Rigidbody, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(get_collider);
    MR_METHOD(get_rigidbody);
    MR_METHOD(get_transform);
    MR_METHOD(get_gameObject);
}
MR_DESCRIBE(Physics, kPhysicsModule, "OrvixEngine")
{
    MR_METHOD(get_gravity);
    MR_METHOD(INTERNAL_get_gravity);
}
} // namespace OrvixEngine
