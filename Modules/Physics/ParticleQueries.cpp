// The particle systems' batch queries: bounding boxes narrow the candidate shapes, then one sphere sweep
// per particle path. Everything here only reads the scene and keeps its working data on its own, so
// several particle jobs may run these at once (never during a step).
#include <algorithm>
#include <cmath>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicsQueries.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace
{
// Widens both the batch box and each candidate's box, so that shapes which only just touch, or are
// completely flat, are not lost to rounding before the exact sweep.
const float kBoundsSlack = 1e-5f;
// ClosestHit reads the normal and the distance, so both are requested. eMTD makes a sweep that
// starts in overlap report its penetration as a distance of zero or less, which ClosestHit tells
// apart by sign.
const uint32_t kSweepFlags = PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eMTD;

// Axis-aligned, with extents as half sizes measured from the centre.
struct Box
{
    Vector3f centre;
    Vector3f extents;
};

// Touching faces count: centres 3 apart on an axis with extents 1 and 2 pass here (3 <= 3) but
// fail in OverlapsStrict. A NaN on any axis makes either test false.
bool OverlapsInclusive(const Box& a, const Box& b)
{
    return std::fabs(a.centre.x - b.centre.x) <= a.extents.x + b.extents.x && std::fabs(a.centre.y - b.centre.y) <= a.extents.y + b.extents.y &&
        std::fabs(a.centre.z - b.centre.z) <= a.extents.z + b.extents.z;
}

bool OverlapsStrict(const Box& a, const Box& b)
{
    return std::fabs(a.centre.x - b.centre.x) < a.extents.x + b.extents.x && std::fabs(a.centre.y - b.centre.y) < a.extents.y + b.extents.y &&
        std::fabs(a.centre.z - b.centre.z) < a.extents.z + b.extents.z;
}

Vector3f Previous(const ParticleCollisionPacket& p, int lane) { return Vector3f(p.previousX[lane], p.previousY[lane], p.previousZ[lane]); }
Vector3f Current(const ParticleCollisionPacket& p, int lane) { return Vector3f(p.currentX[lane], p.currentY[lane], p.currentZ[lane]); }

// Encloses the whole sphere along its path. Moving from (0,0,0) to (4,0,0) with radius 0.5 gives
// centre (2,0,0) and extents (2.5,0.5,0.5).
Box PathBox(const ParticleCollisionPacket& p, int lane)
{
    const Vector3f a = Previous(p, lane), b = Current(p, lane);
    const float r = p.radius[lane];
    return Box{(a + b) * 0.5f, Abs(b - a) * 0.5f + Vector3f(r, r, r)};
}

// One box around every path in the batch, grown by the largest radius. All four lanes count,
// including those BatchCollide later skips by index. The count must not be zero: lo and hi would
// stay infinite and the centre would be NaN, which is why both callers return early on an empty
// batch.
Box BatchBounds(const ParticleCollisionPacket* packets, size_t stride, uint32_t count)
{
    Vector3f lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
    float radius = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Steps by the caller's stride, not by the size of ParticleCollisionPacket, because
        // BatchIntersectColliders passes an array of ParticleIntersectPacket.
        const ParticleCollisionPacket& p = *reinterpret_cast<const ParticleCollisionPacket*>(reinterpret_cast<const uint8_t*>(packets) + i * stride);
        for (int lane = 0; lane < 4; ++lane)
        {
            lo = Min(lo, Min(Previous(p, lane), Current(p, lane)));
            hi = Max(hi, Max(Previous(p, lane), Current(p, lane)));
            radius = std::max(radius, p.radius[lane]);
        }
    }
    const float grow = radius + kBoundsSlack;
    return Box{(lo + hi) * 0.5f, (hi - lo) * 0.5f + Vector3f(grow, grow, grow)};
}

// A shape's geometry as the kit keeps it, whatever its kind.
struct ShapeGeometry
{
    PxBoxGeometry box;
    PxCapsuleGeometry capsule;
    PxConvexMeshGeometry convex;
    PxTriangleMeshGeometry triangles;
    // Points at whichever member above was filled, or stays null if no getter accepted the shape.
    // The object must be used where it was built: a copy would still point into the source.
    const PxGeometry* geometry = nullptr;

    explicit ShapeGeometry(const PxShape& shape)
    {
        if (shape.getBoxGeometry(box))
            geometry = &box;
        else if (shape.getCapsuleGeometry(capsule))
            geometry = &capsule;
        else if (shape.getConvexMeshGeometry(convex))
            geometry = &convex;
        else if (shape.getTriangleMeshGeometry(triangles))
            geometry = &triangles;
    }
};

// Applies the shape's local pose inside the actor's pose. The local offset is turned by the
// actor's rotation before it is added, and the quaternion order is actor first, then local;
// swapping either misplaces shapes that are offset on a rotated actor. The shape must be attached
// to an actor.
PxTransform ShapeWorldPose(const PxShape& shape)
{
    const PxTransform actor = shape.getActor()->getGlobalPose();
    const PxTransform local = shape.getLocalPose();
    const Quaternionf qa(actor.q.x, actor.q.y, actor.q.z, actor.q.w), ql(local.q.x, local.q.y, local.q.z, local.q.w);
    const Vector3f p = Vector3f(actor.p.x, actor.p.y, actor.p.z) + RotateVectorByQuat(qa, Vector3f(local.p.x, local.p.y, local.p.z));
    const Quaternionf q = qa * ql;
    return PxTransform(PxVec3(p.x, p.y, p.z), PxQuat(q.x, q.y, q.z, q.w));
}

// Pose and bounds are worked out once per batch and reused for every particle, so a candidate
// holds good only while the scene stands still. The shape pointer is borrowed.
struct Candidate
{
    PxShape* shape;
    PxTransform pose;
    Box bounds;
};

// Returns false and leaves out untouched when the shape's geometry could not be read.
bool MakeCandidate(PxShape* shape, Candidate& out)
{
    ShapeGeometry g(*shape);
    if (!g.geometry)
        return false;
    out.shape = shape;
    out.pose = ShapeWorldPose(*shape);
    // The factor 1.0 keeps the kit's bounds tight; the margin comes from kBoundsSlack below
    // instead.
    const PxBounds3 b = PxGeometryQuery::getWorldBounds(*g.geometry, out.pose, 1.0f);
    out.bounds.centre = Vector3f((b.minimum.x + b.maximum.x) * 0.5f, (b.minimum.y + b.maximum.y) * 0.5f, (b.minimum.z + b.maximum.z) * 0.5f);
    out.bounds.extents = Vector3f((b.maximum.x - b.minimum.x) * 0.5f + kBoundsSlack, (b.maximum.y - b.minimum.y) * 0.5f + kBoundsSlack,
        (b.maximum.z - b.minimum.z) * 0.5f + kBoundsSlack);
    return true;
}

// The candidates' bounds as the box test takes them: centre and extents, six floats each.
dynamic_array<float> CandidateBounds(const dynamic_array<Candidate>& candidates)
{
    dynamic_array<float> bounds(kMemTempAlloc);
    bounds.reserve(candidates.size() * 6);
    for (const Candidate& c : candidates)
        for (float v : {c.bounds.centre.x, c.bounds.centre.y, c.bounds.centre.z, c.bounds.extents.x, c.bounds.extents.y, c.bounds.extents.z})
            bounds.push_back(v);
    return bounds;
}

// The four lanes' path boxes against every candidate's bounds (six floats each) in one four-lane test.
bool PacketMeetsAny(const ParticleCollisionPacket& p, const dynamic_array<float>& candidateBounds)
{
    float centre[3][4], extent[3][4];
    for (int lane = 0; lane < 4; ++lane)
    {
        const Box path = PathBox(p, lane);
        for (int axis = 0; axis < 3; ++axis)
        {
            centre[axis][lane] = path.centre[axis];
            extent[axis][lane] = path.extents[axis];
        }
    }
    return AnyBoxOverlapsQuad(centre[0], centre[1], centre[2], extent[0], extent[1], extent[2], candidateBounds.data(),
        static_cast<int>(candidateBounds.size() / 6));
}

// Moves a sphere from origin along direction, which the kit expects to be a unit vector. The
// geometry is read from the shape on each call, since Candidate keeps only the pointer, while the
// pose is the stored one.
bool Sweep(const Candidate& c, const Vector3f& origin, const Vector3f& direction, float length, float radius, uint32_t flags, PxSweepHit& hit)
{
    ShapeGeometry g(*c.shape);
    if (!g.geometry)
        return false;
    return PxGeometryQuery::sweep(PxVec3(direction.x, direction.y, direction.z), length, PxSphereGeometry(radius),
        PxTransform(PxVec3(origin.x, origin.y, origin.z), PxQuat()), *g.geometry, c.pose, hit, flags, 0.0f);
}

// Meaningful only when ClosestHit returns true; the fields may already have been written when it
// returns false.
struct ClosestResult
{
    Vector3f position;
    Vector3f normal;
    Collider* collider = nullptr;
};

bool ClosestHit(const Vector3f& origin, const Vector3f& direction, float length, float radius, const Box& path, const dynamic_array<Candidate>& candidates,
    ClosestResult& out)
{
    // Sweeps a slightly smaller sphere a little further, then takes the difference off the
    // distance, so a particle resting against a surface does not start in overlap. With radius 1
    // and a wall 5 ahead, the 0.849 sphere hits at 4.151, and less 0.151 that is 4.0, where the
    // full sphere touches.
    const float e = 0.151f * radius;
    // The floor keeps the radius above zero, which the kit needs of a sphere, even for particles
    // of radius 0.
    const float swept = std::max(radius - e, 1e-6f);
    float best = INFINITY;
    bool found = false;
    for (const Candidate& c : candidates)
    {
        if (!OverlapsInclusive(path, c.bounds))
            continue;
        PxSweepHit hit;
        if (!Sweep(c, origin, direction, length + e, swept, kSweepFlags, hit))
            continue;
        Collider* collider = static_cast<Collider*>(c.shape->userData);
        // Triggers and shapes without a collider never stop a particle. The negated comparison
        // also turns away a NaN distance, and on a tie the earlier candidate stays.
        if (!collider || (collider->AcceptsTrigger() && collider->IsTrigger()) || !(hit.distance - e < best))
            continue;
        const Vector3f normal(hit.normal.x, hit.normal.y, hit.normal.z);
        if (hit.distance > 0.0f)
        {
            // This can be slightly negative: with radius 1 and a wall 0.9 ahead, the hit at 0.051
            // gives -0.1, so the particle is set back behind its origin until the full sphere just
            // touches.
            best = hit.distance - e;
            out.position = origin + direction * best;
            out.normal = normal;
            out.collider = collider;
            found = true;
            continue;
        }
        // Starting inside a shape ends the search: pushed out along the depenetration normal, facing out.
        if (hit.distance == 0.0f)
            return false;
        // The distance is below zero here, so -0.2 moves the position 0.2 against hit.normal, the
        // same way the reported normal points.
        out.position = origin + normal * hit.distance;
        out.normal = -normal;
        out.collider = collider;
        return true;
    }
    return found;
}

// Answers only yes or no, so it sweeps the full radius without hit flags and stops at the first
// candidate met. Triggers are not filtered out, unlike in ClosestHit.
bool AnyHit(const ParticleCollisionPacket& p, int lane, const dynamic_array<Candidate>& candidates)
{
    const Vector3f origin = Previous(p, lane);
    const Vector3f displacement = Current(p, lane) - origin;
    const float length = Magnitude(displacement);
    // A particle that hardly moved has no usable direction, but the sweep needs a unit vector.
    // With so short a length any axis serves, and the sweep amounts to an overlap test at the
    // start.
    const Vector3f direction = length < 1e-6f ? Vector3f(0, 1, 0) : displacement / length;
    const Box path = PathBox(p, lane);
    for (const Candidate& c : candidates)
    {
        PxSweepHit hit;
        if (OverlapsInclusive(path, c.bounds) && Sweep(c, origin, direction, length, p.radius[lane], 0, hit))
            return true;
    }
    return false;
}
} // namespace

// Collects shapes around the whole batch, discards packets that meet none of them, then finds the
// closest hit for each lane. Forces are only queued here, because applying them would change
// bodies while other jobs may be reading; ApplyCollisionForces does that afterwards.
void PhysXRaycast::BatchCollide(const ParticleCollisionContext& context, const ParticleCollisionPacket* packets, uint32_t packetCount, uint32_t validCount,
    const ParticleCollideSettings& settings, dynamic_array<ParticleCollisionHit>& hits, dynamic_array<ParticleCollisionForce>& forces)
{
    if (settings.maximumShapes <= 0 || packetCount == 0)
        return;
    const Box bounds = BatchBounds(packets, sizeof(ParticleCollisionPacket), packetCount);
    dynamic_array<ShapeEntry> entries(kMemTempAlloc);
    // Left uninitialized because only the first found entries are read below.
    entries.resize_uninitialized(static_cast<size_t>(settings.maximumShapes));
    const int32_t found =
        CollectShapesInBox(bounds.centre, bounds.extents, settings.maximumShapes, entries.data(), settings.layerMask, settings.includeDynamic != 0, 0);
    dynamic_array<Candidate> candidates(kMemTempAlloc);
    for (int32_t i = 0; i < found; ++i)
    {
        Candidate c;
        if (entries[static_cast<size_t>(i)].shape && MakeCandidate(entries[static_cast<size_t>(i)].shape, c))
            candidates.push_back(c);
    }
    if (candidates.empty())
        return;
    const dynamic_array<float> candidateBounds = CandidateBounds(candidates);
    const bool playing = GetWorldPlayingFlag();
    for (uint32_t i = 0; i < packetCount; ++i)
    {
        const ParticleCollisionPacket& p = packets[i];
        if (!PacketMeetsAny(p, candidateBounds))
            continue;
        for (int lane = 0; lane < 4; ++lane)
        {
            // Skips lanes without a live particle. With validCount 6, two packets hold eight
            // lanes, and indices 6 and 7 are passed over.
            if (p.particleIndex[lane] < 0 || static_cast<uint32_t>(p.particleIndex[lane]) >= validCount)
                continue;
            const Vector3f origin = Previous(p, lane);
            const Vector3f displacement = Current(p, lane) - origin;
            const float length = Magnitude(displacement);
            const Vector3f direction = length < 1e-6f ? Vector3f::zero : displacement / length;
            ClosestResult result;
            if (!ClosestHit(origin, direction, length, p.radius[lane], PathBox(p, lane), candidates, result))
                continue;
            Rigidbody* body = result.collider->AttachedRigidbody();
            ParticleCollisionHit record;
            record.particleIndex = p.particleIndex[lane];
            record.origin = origin;
            record.direction = direction;
            record.normal = result.normal;
            record.position = result.position;
            record.colliderInstanceID = result.collider->GetInstanceID();
            // Without a body the collider's own ID stands in, so this field is always filled.
            record.bodyInstanceID = body ? body->GetInstanceID() : record.colliderInstanceID;
            hits.push_back(record);
            const float dt = context.deltaTime[lane];
            // The hit is already recorded, so these conditions withhold only the force. Kinematic
            // bodies do not respond to forces, and the negated comparisons also reject NaN.
            if (!playing || !body || body->GetIsKinematic() || !(settings.colliderForce > 0.0f) || !(dt > 0.0f))
                continue;
            const Vector3f velocity = displacement / dt;
            const float speed = Magnitude(velocity);
            const Vector3f heading = speed > 0.0f ? velocity / speed : Vector3f::zero;
            // The enabled factors multiply up. With force 10, heading (0.8,-0.6,0) and normal
            // (0,1,0), the angle factor 0.6 gives 6; speed 3 makes it 18; radius 0.5 has a sphere
            // volume of about 0.524, leaving about 9.42.
            float magnitude = settings.colliderForce;
            if (settings.multiplyByCollisionAngle)
                magnitude *= std::max(0.0f, -Dot(heading, result.normal));
            if (settings.multiplyBySpeed)
                magnitude *= speed;
            if (settings.multiplyBySize)
                magnitude *= 4.1887903f * p.radius[lane] * p.radius[lane] * p.radius[lane];
            forces.push_back(ParticleCollisionForce{heading * magnitude, result.position, body});
        }
    }
}

// Changes bodies, so it must not run alongside the batch queries. The body pointers queued by
// BatchCollide are borrowed and must still be alive.
void PhysXRaycast::ApplyCollisionForces(const ParticleCollisionForce* forces, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (forces[i].body)
            forces[i].body->ApplyForceAtPosition(forces[i].force, forces[i].position, 0);
}

void PhysXRaycast::BatchIntersectColliders(ParticleIntersectPacket* packets, uint32_t packetCount, Component* const* colliders, uint32_t colliderCount)
{
    if (packetCount == 0)
        return;
    const Box bounds = BatchBounds(packets, sizeof(ParticleIntersectPacket), packetCount);
    dynamic_array<Candidate> candidates(kMemTempAlloc);
    for (uint32_t i = 0; i < colliderCount; ++i)
    {
        Collider* collider = dynamic_object_cast<Collider>(colliders[i]);
        Candidate c;
        // The order matters: the game object and the shape must exist before they are used, and
        // MakeCandidate fills the bounds that the last test reads.
        if (collider && collider->GetGameObjectPtr() && collider->GetGameObject().IsActive() && collider->GetShape() &&
            MakeCandidate(collider->GetShape(), c) && OverlapsStrict(c.bounds, bounds))
            candidates.push_back(c);
    }
    const dynamic_array<float> candidateBounds = CandidateBounds(candidates);
    for (uint32_t i = 0; i < packetCount; ++i)
    {
        ParticleIntersectPacket& p = packets[i];
        // A packet skipped here keeps the result values it arrived with.
        if (!PacketMeetsAny(p, candidateBounds))
            continue;
        for (int lane = 0; lane < 4; ++lane)
            p.result[lane] = AnyHit(p, lane, candidates) ? 1 : 0;
    }
}
