#pragma once
// Scene queries: the raycast hit record, the query filters and the raycast service other subsystems use.
#include "Host/Physics/Physics.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Modules/Physics/PhysicsManager.h"

class Collider;
class GameObject;
class PhysicsManager;

struct PhysicsRay
{
    Vector3f origin;
    Vector3f direction;
};

// Trigger rule: 0 the project setting, 1 never hit triggers, 2 always (other values act as 0).
class CastFilter : public PxQueryFilterCallback
{
public:
    CastFilter(PxQueryHitType::Enum hitKind, int32_t layerMask, int32_t triggerRule);
    PxQueryHitType::Enum preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor, uint32_t& queryFlags) override;
    PxQueryHitType::Enum postFilter(const PxFilterData& filterData, const PxQueryHit& hit) override;

    PxQueryHitType::Enum hitKind;
    const PxRigidActor* ignoredActor = nullptr;
    int32_t layerMask;
    bool hitTriggers;
};

bool RaycastAny(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, float maxDistance);
bool RaycastClosest(const PhysicsRay& ray, RaycastHit& out, int32_t layerMask, int32_t triggerRule, float maxDistance);
const dynamic_array<RaycastHit>& RaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, float maxDistance);

class PhysXRaycast : public IRaycast
{
public:
    bool ServiceRaycast(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, RaycastHit& out, float maxDistance);
    void ServiceRaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, dynamic_array<RaycastHit>& out, float maxDistance);
    GameObject* HitGameObject(const RaycastHit& hit);
};
