#pragma once
// The managed faces of the physics module: the calls the game makes on bodies, colliders and materials,
// the world's gravity and its ray queries. Everything is a bound call into Modules/Physics.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
class PhysicMaterial : public Object
{
    MR_CLASS(PhysicMaterial, Object)
    void set_bounciness(float value) { MR_INTERNAL_CALL(set_bounciness, this, value); }
};

class Collider : public Component
{
    MR_CLASS(Collider, Component)
    void set_enabled(bool value) { MR_INTERNAL_CALL(set_enabled, this, value); }
};

// The shaped colliders: their managed faces add nothing to the base yet, but a script that asks for one by
// class gets the component of that shape.
class BoxCollider : public Collider
{
    MR_CLASS(BoxCollider, Collider)
};

class CapsuleCollider : public Collider
{
    MR_CLASS(CapsuleCollider, Collider)
};

class MeshCollider : public Collider
{
    MR_CLASS(MeshCollider, Collider)
};

class SphereCollider : public Collider
{
    MR_CLASS(SphereCollider, Collider)
};

// What a character controller's move hands its scripts about a collider it ran into. Nothing here reads
// it; its controller field is what keeps it from crossing to native code by platform invocation.
class ControllerColliderHit : public System::Object
{
    MR_CLASS(ControllerColliderHit, System::Object)
    Ref<Collider> m_Controller;
};

class Rigidbody : public Component
{
    MR_CLASS(Rigidbody, Component)
    void set_velocity(Vector3 value) { INTERNAL_set_velocity(value); }
    void set_drag(float value) { MR_INTERNAL_CALL(set_drag, this, value); }
    void set_isKinematic(bool value) { MR_INTERNAL_CALL(set_isKinematic, this, value); }
    void INTERNAL_set_velocity(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_set_velocity, this, value); }
};

// One point of a contact, as the engine fills it; the normal faces the receiver.
struct ContactPoint
{
    Vector3 m_Point;
    Vector3 m_Normal;
    int32_t m_ThisColliderInstanceID;
    int32_t m_OtherColliderInstanceID;
    float m_Separation;

    Vector3 get_point() const { return m_Point; }
    Vector3 get_normal() const { return m_Normal; }
    float get_separation() const { return m_Separation; }
};
static_assert(sizeof(ContactPoint) == 36, "a contact point is 36 bytes, as the engine writes it");

// What a contact message hands over, seen from the receiver: made by the engine for each message.
class Collision : public System::Object
{
    MR_CLASS(Collision, System::Object)
    Vector3 m_Impulse;
    Vector3 m_RelativeVelocity;
    Ref<Rigidbody> m_Rigidbody;
    Ref<Collider> m_Collider;
    Ref<System::Array<ContactPoint>> m_Contacts;
    Ref<Collider> get_collider() { return m_Collider; }
    Ref<Rigidbody> get_rigidbody() { return m_Rigidbody; }
    Vector3 get_impulse() { return m_Impulse; }
    Vector3 get_relativeVelocity() { return m_RelativeVelocity; }
    Ref<System::Array<ContactPoint>> get_contacts() { return m_Contacts; }
    Ref<Transform> get_transform() { return m_Collider->get_transform(); }
    Ref<GameObject> get_gameObject() { return m_Collider->get_gameObject(); }
};

// A ray's hit as the engine fills it: the managed collider rides in the last field.
struct RaycastHit
{
    Vector3 m_Point;
    Vector3 m_Normal;
    int32_t m_FaceID;
    float m_Distance;
    Vector2 m_UV;
    Ref<Collider> m_Collider;

    Vector3 get_point() const { return m_Point; }
    Vector3 get_normal() const { return m_Normal; }
    float get_distance() const { return m_Distance; }
    Ref<Collider> get_collider() const { return m_Collider; }
};
static_assert(sizeof(RaycastHit) == 48 && offsetof(RaycastHit, m_Collider) == 40, "a raycast hit is 48 bytes, the collider at 40");

// Whether a query reports trigger colliders: as the physics settings say (0), never (1) or always (2).
enum class QueryTriggerInteraction : int32_t
{
    UseGlobal = 0,
    Ignore = 1,
    Collide = 2,
};

class Physics : public System::Object
{
    MR_CLASS(Physics, System::Object)
    typedef QueryTriggerInteraction Triggers;
    // The layer mask of the default overloads: every layer but "Ignore Raycast".
    static constexpr int32_t DefaultRaycastLayers = ~4;
    static constexpr float kUnlimited = INFINITY;

    // Each form fills the trailing arguments it leaves off with an unlimited distance, the default layers and
    // the settings' trigger rule; the ray forms cast from the ray's origin along its direction.
    static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return Internal_RaycastTest(origin, direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask) { return Raycast(origin, direction, maxDistance, layerMask, Triggers::UseGlobal); }
    static bool Raycast(Vector3 origin, Vector3 direction, float maxDistance) { return Raycast(origin, direction, maxDistance, DefaultRaycastLayers); }
    static bool Raycast(Vector3 origin, Vector3 direction) { return Raycast(origin, direction, kUnlimited); }

    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hitInfo, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return Internal_Raycast(origin, direction, hitInfo, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hitInfo, float maxDistance, int32_t layerMask)
    {
        return Raycast(origin, direction, hitInfo, maxDistance, layerMask, Triggers::UseGlobal);
    }
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hitInfo, float maxDistance) { return Raycast(origin, direction, hitInfo, maxDistance, DefaultRaycastLayers); }
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit& hitInfo) { return Raycast(origin, direction, hitInfo, kUnlimited); }

    static bool Raycast(Ray ray, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return Internal_RaycastTest(ray.m_Origin, ray.m_Direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool Raycast(Ray ray, float maxDistance, int32_t layerMask) { return Raycast(ray, maxDistance, layerMask, Triggers::UseGlobal); }
    static bool Raycast(Ray ray, float maxDistance) { return Raycast(ray, maxDistance, DefaultRaycastLayers); }
    static bool Raycast(Ray ray) { return Raycast(ray, kUnlimited); }

    static bool Raycast(Ray ray, RaycastHit& hitInfo, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return Internal_Raycast(ray.m_Origin, ray.m_Direction, hitInfo, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool Raycast(Ray ray, RaycastHit& hitInfo, float maxDistance, int32_t layerMask) { return Raycast(ray, hitInfo, maxDistance, layerMask, Triggers::UseGlobal); }
    static bool Raycast(Ray ray, RaycastHit& hitInfo, float maxDistance) { return Raycast(ray, hitInfo, maxDistance, DefaultRaycastLayers); }
    static bool Raycast(Ray ray, RaycastHit& hitInfo) { return Raycast(ray, hitInfo, kUnlimited); }

    static Ref<System::Array<RaycastHit>> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return INTERNAL_CALL_RaycastAll(origin, direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static Ref<System::Array<RaycastHit>> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask)
    {
        return RaycastAll(origin, direction, maxDistance, layerMask, Triggers::UseGlobal);
    }
    static Ref<System::Array<RaycastHit>> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance) { return RaycastAll(origin, direction, maxDistance, DefaultRaycastLayers); }
    static Ref<System::Array<RaycastHit>> RaycastAll(Vector3 origin, Vector3 direction) { return RaycastAll(origin, direction, kUnlimited); }
    static Ref<System::Array<RaycastHit>> RaycastAll(Ray ray, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return INTERNAL_CALL_RaycastAll(ray.m_Origin, ray.m_Direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static Ref<System::Array<RaycastHit>> RaycastAll(Ray ray, float maxDistance, int32_t layerMask) { return RaycastAll(ray, maxDistance, layerMask, Triggers::UseGlobal); }
    static Ref<System::Array<RaycastHit>> RaycastAll(Ray ray, float maxDistance) { return RaycastAll(ray, maxDistance, DefaultRaycastLayers); }
    static Ref<System::Array<RaycastHit>> RaycastAll(Ray ray) { return RaycastAll(ray, kUnlimited); }

    // Writes the hits that fit into results and answers how many it wrote.
    static int32_t RaycastNonAlloc(Ray ray, Ref<System::Array<RaycastHit>> results, float maxDistance, int32_t layerMask)
    {
        return INTERNAL_CALL_RaycastNonAlloc(ray.m_Origin, ray.m_Direction, results, maxDistance, layerMask, 0);
    }

    // The wrappers hand copies of origin and direction to their bound calls.
    static bool Internal_Raycast(Vector3 origin, Vector3 direction, RaycastHit& hitInfo, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return INTERNAL_CALL_Internal_Raycast(origin, direction, hitInfo, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool Internal_RaycastTest(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        return INTERNAL_CALL_Internal_RaycastTest(origin, direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool INTERNAL_CALL_Internal_Raycast(Vector3& origin, Vector3& direction, RaycastHit& hitInfo, float maxDistance, int32_t layerMask,
        Triggers queryTriggerInteraction)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_Raycast, origin, direction, hitInfo, maxDistance, layerMask, queryTriggerInteraction);
    }
    static bool INTERNAL_CALL_Internal_RaycastTest(Vector3& origin, Vector3& direction, float maxDistance, int32_t layerMask, Triggers queryTriggerInteraction)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_RaycastTest, origin, direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static Ref<System::Array<RaycastHit>> INTERNAL_CALL_RaycastAll(Vector3& origin, Vector3& direction, float maxDistance, int32_t layerMask,
        Triggers queryTriggerInteraction)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_RaycastAll, origin, direction, maxDistance, layerMask, queryTriggerInteraction);
    }
    static int32_t INTERNAL_CALL_RaycastNonAlloc(Vector3& origin, Vector3& direction, Ref<System::Array<RaycastHit>> results, float maxDistance,
        int32_t layerMask, int32_t queryTriggerInteraction)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_RaycastNonAlloc, origin, direction, results, maxDistance, layerMask, queryTriggerInteraction);
    }

    static Vector3 get_gravity()
    {
        Vector3 value{0, 0, 0};
        INTERNAL_get_gravity(value);
        return value;
    }
    static void INTERNAL_get_gravity(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_gravity, value); }
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::QueryTriggerInteraction)
MR_DECLARE_VALUE_TYPE(OrvixEngine::ContactPoint)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RaycastHit)
