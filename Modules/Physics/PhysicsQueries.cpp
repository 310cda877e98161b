/*
 * Answers questions about the scene: whether, where and what a ray hits, and which shapes lie
 * around a box. The ray casts and OverlapBoxWithCollector first call Prepare, which finds the
 * manager and scene and asks for a transform sync; CollectShapesInBox goes to the scene directly.
 * During a query the kit calls back into a filter object, which accepts hits or collects them
 * itself. Ray hits are turned into engine records, and those of RaycastAll stay in a buffer on the
 * manager that the next such call overwrites.
 */
#include "Modules/Physics/PhysicsQueries.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicsGlue.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
// The kit wants a finite length, so positive infinity becomes FLT_MAX; a distance such as 10
// passes through unchanged.
float KitDistance(float maxDistance) { return std::isinf(maxDistance) && maxDistance > 0.0f ? FLT_MAX : maxDistance; }

uint32_t HitFlags(const PhysicsManager& manager)
{
    return PxHitFlag::ePOSITION | PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eUV |
        (manager.GetQueriesHitBackfaces() ? PxHitFlag::eMESH_BOTH_SIDES : 0u);
}

RaycastHit ToRecord(const PxRaycastHit& hit)
{
    RaycastHit record;
    record.point = Vector3f(hit.position.x, hit.position.y, hit.position.z);
    record.normal = Vector3f(hit.normal.x, hit.normal.y, hit.normal.z);
    record.distance = hit.distance;
    record.u = hit.u;
    record.v = hit.v;
    record.collider = hit.shape ? static_cast<Collider*>(hit.shape->userData) : nullptr;
    record.faceIndex = -1;
    PxTriangleMeshGeometry triangles;
    // Cooking can reorder triangles, so the kit's index is mapped back to the source mesh: if
    // entry 5 of the remap is 12, face 5 is recorded as 12. The range test comes first, since an
    // index past the table must not be looked up; in that case, and for other shapes, -1 stays.
    if (hit.shape && hit.shape->getTriangleMeshGeometry(triangles) && triangles.triangleMesh && hit.faceIndex < triangles.triangleMesh->getNbTriangles())
        record.faceIndex = static_cast<int32_t>(triangles.triangleMesh->getTrianglesRemap()[hit.faceIndex]);
    return record;
}

class RaycastCallback : public PxRaycastCallback
{
public:
    explicit RaycastCallback(dynamic_array<RaycastHit>& results, PxRaycastHit* buffer, uint32_t size) : PxRaycastCallback(buffer, size), m_Results(results) {}
    bool processTouches(const PxRaycastHit* hits, uint32_t count) override
    {
        m_Results.reserve(m_Results.size() + count);
        for (uint32_t i = 0; i < count; ++i)
            m_Results.push_back(ToRecord(hits[i]));
        // True tells the kit to go on, so a full buffer is emptied into the results and the query
        // continues.
        return true;
    }

private:
    dynamic_array<RaycastHit>& m_Results;
};

bool Prepare(PhysicsManager*& manager, PxScene*& scene)
{
    manager = GetPhysicsManagerPtr();
    scene = GetKitScene();
    if (!manager || !scene)
        return false;
    manager->SyncTransformsIfAuto();
    return true;
}
} // namespace

CastFilter::CastFilter(PxQueryHitType::Enum kind, int32_t mask, int32_t triggerRule) : hitKind(kind), layerMask(mask)
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // Rule 2 takes triggers, 1 leaves them out, and another value follows the manager's setting,
    // or takes them when there is no manager.
    hitTriggers = triggerRule == 2 || (triggerRule != 1 && (!manager || manager->GetQueriesHitTriggers()));
}

// The kit runs this on a candidate shape before the exact test, and the first reason to refuse
// ends it. A shape that passes is given hitKind, so the same filter serves blocking and touching
// queries.
PxQueryHitType::Enum CastFilter::preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor, uint32_t&)
{
    if (actor == ignoredActor)
        return PxQueryHitType::eNONE;
    if ((shape->getFlags() & PxShapeFlag::eTRIGGER_SHAPE) && !hitTriggers)
        return PxQueryHitType::eNONE;
    if (Rigidbody* body = static_cast<Rigidbody*>(actor->userData); body && !body->GetCollisionsEnabled())
        return PxQueryHitType::eNONE;
    const PxFilterData data = shape->getQueryFilterData();
    Collider* querying = ColliderFromFilterData(filterData);
    if (querying && querying->IgnoresCollider(ColliderFromFilterData(data)))
        return PxQueryHitType::eNONE;
    // The low five bits of word0 are the layer, which keeps the shift within 0 to 31: layer 8
    // tests the bit worth 256 in the mask.
    return (static_cast<uint32_t>(layerMask) & (1u << (data.word0 & 31))) ? hitKind : PxQueryHitType::eNONE;
}

PxQueryHitType::Enum CastFilter::postFilter(const PxFilterData&, const PxQueryHit& hit)
{
    // The kit reports a distance of 0 when a cast starts inside a shape, and such hits are dropped
    // here. The cast to PxLocationHit fits ray and sweep hits; overlap hits carry no distance and
    // need a different override.
    return static_cast<const PxLocationHit&>(hit).distance > 0.0f ? hitKind : PxQueryHitType::eNONE;
}

// Passes the hit to the collector and then refuses it, so the kit stores nothing and a one-slot
// buffer is enough however many hits there are. Collect runs inside the query and must not change
// the scene.
PxQueryHitType::Enum PostFilteredUserCollector::postFilter(const PxFilterData&, const PxQueryHit& hit)
{
    m_Collector.Collect(hit.shape ? static_cast<Collider*>(hit.shape->userData) : nullptr, &static_cast<const PxOverlapHit&>(hit));
    return PxQueryHitType::eNONE;
}

CollectBroadphaseTerrain::CollectBroadphaseTerrain(int32_t layerMask, int32_t triggerRule, ShapeEntry* out, int32_t n)
    : CastFilter(PxQueryHitType::eTOUCH, layerMask, triggerRule), others(out), capacity(n)
{
    heightFields.reserve(static_cast<size_t>(n > 0 ? n : 0));
}

// Collects as a side effect and refuses every shape, so the kit does no exact test: the entries
// are candidates whose bounds meet the box, not proven overlaps. Height fields are kept apart, and
// what exceeds the capacity is dropped silently.
PxQueryHitType::Enum CollectBroadphaseTerrain::preFilter(const PxFilterData& filterData, const PxShape* shape, const PxRigidActor* actor, uint32_t& flags)
{
    if (CastFilter::preFilter(filterData, shape, actor, flags) == PxQueryHitType::eNONE)
        return PxQueryHitType::eNONE;
    const ShapeEntry entry{const_cast<PxRigidActor*>(actor), const_cast<PxShape*>(shape), 0};
    if (shape->getGeometryType() == PxGeometryType::eHEIGHTFIELD)
    {
        if (static_cast<int32_t>(heightFields.size()) < capacity)
            heightFields.push_back(entry);
    }
    else if (otherCount < capacity)
        others[otherCount++] = entry;
    return PxQueryHitType::eNONE;
}

int32_t CollectShapesInBox(const Vector3f& centre, const Vector3f& halfExtents, int32_t capacity, ShapeEntry* out, int32_t layerMask, bool includeDynamic,
    int32_t triggerRule)
{
    PxScene* scene = GetKitScene();
    if (!scene || capacity <= 0)
        return 0;
    CollectBroadphaseTerrain filter(layerMask, triggerRule, out, capacity);
    PxOverlapHit slot;
    PxOverlapBuffer buffer(&slot, 1);
    const PxQueryFilterData data(PxFilterData(), PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER | (includeDynamic ? PxQueryFlag::eDYNAMIC : 0u));
    scene->overlap(PxBoxGeometry(PxVec3(halfExtents.x, halfExtents.y, halfExtents.z)), PxTransform(PxVec3(centre.x, centre.y, centre.z), PxQuat()), buffer, data,
        &filter);
    const int32_t heightCount = static_cast<int32_t>(filter.heightFields.size());
    // Other shapes already fill out from the front; height fields go in from the back. With
    // capacity 4, three others and two height fields, total is 4 and the fields take indexes 3 and
    // 2, replacing the third of the others.
    const int32_t total = std::min(capacity, heightCount + filter.otherCount);
    for (int32_t i = 0; i < heightCount && total - 1 - i >= 0; ++i)
        out[total - 1 - i] = filter.heightFields[static_cast<size_t>(i)];
    return total;
}

void OverlapBoxWithCollector(const Vector3f& centre, const Vector3f& halfExtents, const Quaternionf& rotation, int32_t layerMask, int32_t triggerRule,
    PhysicsOverlapCollector& collector)
{
    PhysicsManager* manager;
    PxScene* scene;
    if (!Prepare(manager, scene))
        return;
    PostFilteredUserCollector filter(layerMask, triggerRule, collector);
    PxOverlapHit slot;
    PxOverlapBuffer buffer(&slot, 1);
    const PxQueryFilterData data(PxFilterData(), PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePOSTFILTER);
    scene->overlap(PxBoxGeometry(PxVec3(halfExtents.x, halfExtents.y, halfExtents.z)),
        PxTransform(PxVec3(centre.x, centre.y, centre.z), PxQuat(rotation.x, rotation.y, rotation.z, rotation.w)), buffer, data, &filter);
}

bool RaycastAny(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, float maxDistance)
{
    PhysicsManager* manager;
    PxScene* scene;
    if (!Prepare(manager, scene))
        return false;
    CastFilter filter(PxQueryHitType::eBLOCK, layerMask, triggerRule);
    PxRaycastBuffer buffer;
    const PxQueryFilterData data(PxFilterData(), 31);
    scene->raycast(PxVec3(ray.origin.x, ray.origin.y, ray.origin.z), PxVec3(ray.direction.x, ray.direction.y, ray.direction.z), KitDistance(maxDistance), buffer, 0,
        data, &filter);
    return buffer.hasBlock;
}

bool RaycastClosest(const PhysicsRay& ray, RaycastHit& out, int32_t layerMask, int32_t triggerRule, float maxDistance)
{
    PhysicsManager* manager;
    PxScene* scene;
    if (!Prepare(manager, scene))
        return false;
    // Blocking hits make the kit keep just the nearest one; on a miss out is left untouched.
    CastFilter filter(PxQueryHitType::eBLOCK, layerMask, triggerRule);
    PxRaycastBuffer buffer;
    const PxQueryFilterData data(PxFilterData(), 15);
    scene->raycast(PxVec3(ray.origin.x, ray.origin.y, ray.origin.z), PxVec3(ray.direction.x, ray.direction.y, ray.direction.z), KitDistance(maxDistance), buffer,
        HitFlags(*manager), data, &filter);
    if (!buffer.hasBlock)
        return false;
    out = ToRecord(buffer.block);
    return true;
}

const dynamic_array<RaycastHit>& RaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, float maxDistance)
{
    static const dynamic_array<RaycastHit> s_None(kMemPhysics);
    PhysicsManager* manager;
    PxScene* scene;
    if (!Prepare(manager, scene))
        return s_None;
    dynamic_array<RaycastHit>& results = manager->GetQueryBuffers().hitRecords;
    results.clear();
    // Touching hits do not end the ray, so shapes behind others are found too; the results are not
    // sorted by distance.
    CastFilter filter(PxQueryHitType::eTOUCH, layerMask, triggerRule);
    dynamic_array<PxRaycastHit>& touches = manager->GetQueryBuffers().raycastHits;
    touches.resize_uninitialized(128);
    RaycastCallback callback(results, touches.data(), 128);
    const PxQueryFilterData data(PxFilterData(), 15);
    scene->raycast(PxVec3(ray.origin.x, ray.origin.y, ray.origin.z), PxVec3(ray.direction.x, ray.direction.y, ray.direction.z), KitDistance(maxDistance), callback,
        HitFlags(*manager), data, &filter);
    // Takes over whatever is still in the buffer when the query returns; with nbTouches at 0 it
    // adds nothing.
    callback.processTouches(callback.touches, callback.nbTouches);
    return results;
}

bool PhysXRaycast::ServiceRaycast(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, RaycastHit& out, float maxDistance)
{
    return RaycastClosest(ray, out, layerMask, triggerRule, maxDistance);
}

void PhysXRaycast::ServiceRaycastAll(const PhysicsRay& ray, int32_t layerMask, int32_t triggerRule, dynamic_array<RaycastHit>& out, float maxDistance)
{
    const dynamic_array<RaycastHit>& hits = RaycastAll(ray, layerMask, triggerRule, maxDistance);
    out.reserve(out.size() + hits.size());
    for (const RaycastHit& hit : hits)
        out.push_back(hit);
}

GameObject* PhysXRaycast::HitGameObject(const RaycastHit& hit)
{
    if (!hit.collider)
        return nullptr;
    // A collider attached to a body reports the body's object, so several child colliders under
    // one body give the same hit object.
    Rigidbody* body = hit.collider->AttachedRigidbody();
    return body ? body->GetGameObjectPtr() : hit.collider->GetGameObjectPtr();
}

void CreateRaycastInterface() { SetRaycastInterface(OrvixNew<PhysXRaycast>(kMemPhysics)); }

void DestroyRaycastInterface()
{
    if (PhysXRaycast* raycast = static_cast<PhysXRaycast*>(GetRaycastInterface()))
        OrvixDelete(raycast, kMemPhysics);
    SetRaycastInterface(nullptr);
}
