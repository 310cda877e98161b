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

// Hands every overlapping shape to a user collector and keeps none itself.
class PostFilteredUserCollector : public CastFilter
{
public:
    PostFilteredUserCollector(int32_t layerMask, int32_t triggerRule, PhysicsOverlapCollector& collector)
        : CastFilter(PxQueryHitType::eTOUCH, layerMask, triggerRule), m_Collector(collector) {}
    PxQueryHitType::Enum postFilter(const PxFilterData& filterData, const PxQueryHit& hit) override;

private:
    PhysicsOverlapCollector& m_Collector;
};

struct ShapeEntry
{
    PxRigidActor* actor;
    PxShape* shape;
    uint64_t reserved;
};

// Collects shapes by bounds only: the pre-filter gathers them and answers none, so no exact test runs.
class CollectBroadphaseTerrain : public CastFilter
{
public:
    CollectBroadphaseTerrain(int32_t layerMask, int32_t triggerRule, ShapeEntry* others, int32_t capacity);
    PxQueryHitType::Enum preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor, uint32_t& queryFlags) override;

    dynamic_array<ShapeEntry> heightFields{kMemTempAlloc};
    ShapeEntry* others;
    int32_t otherCount = 0;
    int32_t capacity;
};

// Shapes whose bounds meet the box, height fields last (the first one found in the last slot).
int32_t CollectShapesInBox(const Vector3f& centre, const Vector3f& halfExtents, int32_t capacity, ShapeEntry* out, int32_t layerMask, bool includeDynamic,
    int32_t triggerRule);
void OverlapBoxWithCollector(const Vector3f& centre, const Vector3f& halfExtents, const Quaternionf& rotation, int32_t layerMask, int32_t triggerRule,
    PhysicsOverlapCollector& collector);

bool RaycastAny(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, float maxDistance);
bool RaycastClosest(const PhysicsRay& ray, RaycastHit& out, int32_t layerMask, int32_t triggerRule, float maxDistance);
const dynamic_array<RaycastHit>& RaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, float maxDistance);

class PhysXRaycast : public IRaycast
{
public:
    void BatchCollide(const ParticleCollisionContext& context, const ParticleCollisionPacket* packets, uint32_t packetCount, uint32_t validCount,
        const ParticleCollideSettings& settings, dynamic_array<ParticleCollisionHit>& hits, dynamic_array<ParticleCollisionForce>& forces) override;
    void ApplyCollisionForces(const ParticleCollisionForce* forces, uint32_t count) override;
    void BatchIntersectColliders(ParticleIntersectPacket* packets, uint32_t packetCount, Component* const* colliders, uint32_t colliderCount) override;
    bool ServiceRaycast(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, RaycastHit& out, float maxDistance) override;
    void ServiceRaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, dynamic_array<RaycastHit>& out, float maxDistance) override;
    GameObject* HitGameObject(const RaycastHit& hit) override;
};
