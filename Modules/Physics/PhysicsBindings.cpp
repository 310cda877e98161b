// The internal calls of the managed physics classes. Value types cross by address; an instance call's
// object is required (a missing one raises NullReferenceException with an empty message).
#include <algorithm>
#include <cmath>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/PhysicsQueries.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// The managed hit: the native record with a managed collider in its last field.
struct ManagedRaycastHit
{
    Vector3f point;
    Vector3f normal;
    int32_t faceIndex;
    float distance;
    float u, v;
    ScriptingObjectPtr collider;
};
// Two 12-byte vectors, then four 4-byte fields, put the collider at 24 + 16 = 40, and its 8-byte
// pointer ends the record at 48. Managed array elements are written straight through this layout,
// so a field added or moved here must change on the managed side too.
static_assert(sizeof(ManagedRaycastHit) == 48 && offsetof(ManagedRaycastHit, collider) == 40, "RaycastHit is 48 bytes, collider at 40");

// Copies field by field because the last field differs: the native hit holds a collider pointer,
// the managed one the scripting object that stands for it.
void ToManaged(const RaycastHit& hit, ManagedRaycastHit& out)
{
    out.point = hit.point;
    out.normal = hit.normal;
    out.faceIndex = hit.faceIndex;
    out.distance = hit.distance;
    out.u = hit.u;
    out.v = hit.v;
    out.collider = ScriptingObjectForNative(hit.collider);
}

// False for directions too short to normalise (NaN included).
bool MakeRay(const Vector3f* origin, const Vector3f* direction, PhysicsRay& ray)
{
    const float length = Magnitude(*direction);
    // Written as a negated comparison so that a NaN length, for which every comparison is false,
    // is refused too. On false the ray is left unset and must not be used.
    if (!(length > 0.00001f))
        return false;
    ray.origin = *origin;
    // A direction of (0, 0, 2) has length 2 and becomes (0, 0, 1), so maxDistance is measured in
    // world units whatever length the script passed.
    ray.direction = *direction / length;
    return true;
}

ScriptingClassPtr RaycastHitClass()
{
    // From the module's table, which is built again when managed code is set up again.
    return GetPhysicsModuleScriptingClasses().raycastHit;
}

void Physics_INTERNAL_get_gravity(Vector3f* value)
{
    // Without a manager the script reads zero gravity instead of failing.
    PhysicsManager* manager = GetPhysicsManagerPtr();
    *value = manager ? manager->GetGravity() : Vector3f::zero;
}

// A fresh managed array of the hits in their order, each collider as its managed object.
ScriptingArrayPtr ToManagedRaycastHits(const dynamic_array<RaycastHit>& hits)
{
    const int32_t count = static_cast<int32_t>(hits.size());
    ScriptingArrayPtr array = ScriptingArrayCreate(RaycastHitClass(), sizeof(ManagedRaycastHit), count);
    // The array test is part of the loop condition: if no array could be created nothing is
    // written and the null array is returned.
    for (int32_t i = 0; array && i < count; ++i)
        ToManaged(hits[i], *static_cast<ManagedRaycastHit*>(ScriptingArrayElementPtr(array, i, sizeof(ManagedRaycastHit))));
    return array;
}

ScriptingArrayPtr Physics_INTERNAL_CALL_RaycastAll(const Vector3f* origin, const Vector3f* direction, float maxDistance, int32_t layerMask,
    int32_t triggerRule)
{
    PhysicsRay ray;
    // A direction that gives no ray yields an empty array, not null, so the managed caller can
    // read its length without a check.
    if (!MakeRay(origin, direction, ray))
        return ToManagedRaycastHits(dynamic_array<RaycastHit>(kMemTempAlloc));
    return ToManagedRaycastHits(RaycastAll(ray, layerMask, triggerRule, maxDistance));
}

// The hits that fit into results, in the order the world reports them.
int32_t Physics_INTERNAL_CALL_RaycastNonAlloc(const Vector3f* origin, const Vector3f* direction, ScriptingArrayPtr results, float maxDistance,
    int32_t layerMask, int32_t triggerRule)
{
    // Checked before the ray is built, so a null array raises even when the direction is unusable.
    if (results == nullptr)
        RaiseArgumentNullException("results");
    PhysicsRay ray;
    if (!MakeRay(origin, direction, ray))
        return 0;
    const dynamic_array<RaycastHit>& hits = RaycastAll(ray, layerMask, triggerRule, maxDistance);
    // The smaller of the two counts bounds the writes: 10 hits into an array of 4 fill 4 elements
    // and return 4. With 2 hits, elements 2 and 3 keep their old contents, so the caller has to go
    // by the returned count.
    const int32_t count = std::min(static_cast<int32_t>(hits.size()), ScriptingArrayLength(results));
    for (int32_t i = 0; i < count; ++i)
        ToManaged(hits[i], *static_cast<ManagedRaycastHit*>(ScriptingArrayElementPtr(results, i, sizeof(ManagedRaycastHit))));
    return count;
}

bool Physics_INTERNAL_CALL_Internal_Raycast(const Vector3f* origin, const Vector3f* direction, ManagedRaycastHit* hit, float maxDistance, int32_t layerMask,
    int32_t triggerRule)
{
    // Cleared before anything can return, so a miss leaves no collider from an earlier call in the
    // caller's record. The other fields are written on a hit alone.
    hit->collider = nullptr;
    PhysicsRay ray;
    RaycastHit native;
    // The query is skipped when no ray could be made; both cases read as a miss to the script.
    if (!MakeRay(origin, direction, ray) || !RaycastClosest(ray, native, layerMask, triggerRule, maxDistance))
        return false;
    ToManaged(native, *hit);
    return true;
}

bool Physics_INTERNAL_CALL_Internal_RaycastTest(const Vector3f* origin, const Vector3f* direction, float maxDistance, int32_t layerMask, int32_t triggerRule)
{
    PhysicsRay ray;
    // Answers yes or no without filling a hit record, so nothing has to be converted for the
    // managed side.
    return MakeRay(origin, direction, ray) && RaycastAny(ray, layerMask, triggerRule, maxDistance);
}

void Rigidbody_INTERNAL_set_velocity(ScriptingObjectPtr self, const Vector3f* value)
{
    const Vector3f v = *value;
    NativeSelf<Rigidbody>(self).SetVelocity(v);
}

void Rigidbody_set_drag(ScriptingObjectPtr self, float value) { NativeSelf<Rigidbody>(self).SetDrag(value); }
void Rigidbody_set_isKinematic(ScriptingObjectPtr self, bool value) { NativeSelf<Rigidbody>(self).SetIsKinematic(value != 0); }
void Collider_set_enabled(ScriptingObjectPtr self, bool value) { NativeSelf<Collider>(self).SetEnabled(value != 0); }
void PhysicMaterial_set_bounciness(ScriptingObjectPtr self, float value) { NativeSelf<PhysicMaterial>(self).SetBounciness(value); }

void RegisterPhysicsBindings()
{
    // Ties each managed class and method name to its native function. The names are matched as
    // text, so renaming a managed method means changing its string here as well.
    static const InternalCallEntry kPhysicsCalls[] = {
        ORVIX_ICALL("OrvixEngine.Physics::INTERNAL_get_gravity", Physics_INTERNAL_get_gravity),
        ORVIX_ICALL("OrvixEngine.Physics::INTERNAL_CALL_RaycastAll", Physics_INTERNAL_CALL_RaycastAll),
        ORVIX_ICALL("OrvixEngine.Physics::INTERNAL_CALL_Internal_Raycast", Physics_INTERNAL_CALL_Internal_Raycast),
        ORVIX_ICALL("OrvixEngine.Physics::INTERNAL_CALL_RaycastNonAlloc", Physics_INTERNAL_CALL_RaycastNonAlloc),
        ORVIX_ICALL("OrvixEngine.Physics::INTERNAL_CALL_Internal_RaycastTest", Physics_INTERNAL_CALL_Internal_RaycastTest),
        ORVIX_ICALL("OrvixEngine.Rigidbody::INTERNAL_set_velocity", Rigidbody_INTERNAL_set_velocity),
        ORVIX_ICALL("OrvixEngine.Rigidbody::set_drag", Rigidbody_set_drag),
        ORVIX_ICALL("OrvixEngine.Rigidbody::set_isKinematic", Rigidbody_set_isKinematic),
        ORVIX_ICALL("OrvixEngine.Collider::set_enabled", Collider_set_enabled),
        ORVIX_ICALL("OrvixEngine.PhysicMaterial::set_bounciness", PhysicMaterial_set_bounciness),
    };
    RegisterInternalCallTable(kPhysicsCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterPhysicsBindings)
} // namespace
