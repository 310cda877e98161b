/*
 * Finds where particles hit planes or world colliders during a step and bounces, ages or kills
 * them. Planes are sampled from transforms in world space, then moved into simulation space before
 * the update tests particles against them. World collisions go through batched physics queries;
 * above quality 0 a budget limits the queries per pass and a cache of earlier hits answers for the
 * other particles. Both routes fill one hit list, which a single resolve step applies to the
 * particle storage. Pushes on colliders are queued in the playback state and handed to physics
 * later.
 */
#include "Modules/Particles/ParticleModules/CollisionModule.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Containers/CollisionCache.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace collision_module_detail
{
// The paths under which the module's values can be animated. Settings without a row, such as type,
// quality and voxelSize, are not reachable through this table.
const ParticleBindingRow kCollisionModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(CollisionModule, collision),
    PARTICLE_BIND_CURVE("CollisionModule.m_Dampen", collision.m_Dampen),
    PARTICLE_BIND_CURVE("CollisionModule.m_Bounce", collision.m_Bounce),
    PARTICLE_BIND_CURVE("CollisionModule.m_EnergyLossOnCollision", collision.m_EnergyLossOnCollision),
    PARTICLE_BIND_FLOAT("CollisionModule.minKillSpeed", collision.minKillSpeed),
    PARTICLE_BIND_FLOAT("CollisionModule.maxKillSpeed", collision.maxKillSpeed),
    PARTICLE_BIND_BOOL("CollisionModule.collidesWithDynamic", collision.collidesWithDynamic),
    PARTICLE_BIND_FLOAT("CollisionModule.radiusScale", collision.radiusScale),
    PARTICLE_BIND_FLOAT("CollisionModule.colliderForce", collision.colliderForce),
};

// Serialized names of the plane slots, indexed in step with CollisionModule::planes. If kMaxPlanes
// grows without a new name here, the extra entries are null pointers that Transfer would pass on.
const char* const kPlaneNames[CollisionModule::kMaxPlanes] = {"plane0", "plane1", "plane2", "plane3", "plane4", "plane5"};

struct CollisionFields
{
    // One template serves reading and writing alike, so the order and names of these calls are the
    // data format: a field that is moved or renamed no longer matches data already written.
    template<class TransferFunction>
    static void Transfer(CollisionModule& m, TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(m.type, "type");
        transfer.Transfer(m.collisionMode, "collisionMode");
        transfer.Transfer(m.colliderForce, "colliderForce");
        transfer.Transfer(m.multiplyColliderForceByParticleSize, "multiplyColliderForceByParticleSize");
        transfer.Transfer(m.multiplyColliderForceByParticleSpeed, "multiplyColliderForceByParticleSpeed");
        transfer.Transfer(m.multiplyColliderForceByCollisionAngle, "multiplyColliderForceByCollisionAngle");
        transfer.Align();
        for (int i = 0; i < CollisionModule::kMaxPlanes; ++i)
            transfer.Transfer(m.planes[i], kPlaneNames[i]);
        transfer.Transfer(m.m_Dampen, "m_Dampen");
        transfer.Transfer(m.m_Bounce, "m_Bounce");
        transfer.Transfer(m.m_EnergyLossOnCollision, "m_EnergyLossOnCollision");
        if constexpr (TransferFunction::IsConvertingRead())
        {
            // Version 1 kept plain floats where the curves are now.
            if (transfer.IsVersionSmallerOrEqual(1))
            {
                // A float that was found replaces only the curve's scalar, and Rebuild then brings
                // the rest of the curve into line with it. When the old property is absent, the
                // curve stays as the transfers above left it.
                MinMaxCurve* curves[3] = {&m.m_Dampen, &m.m_Bounce, &m.m_EnergyLossOnCollision};
                const char* names[3] = {"dampen", "bounce", "energyLossOnCollision"};
                for (int c = 0; c < 3; ++c)
                {
                    float value = curves[c]->scalar;
                    transfer.Transfer(value, names[c]);
                    if (transfer.DidReadLastProperty())
                    {
                        curves[c]->scalar = value;
                        curves[c]->Rebuild();
                    }
                }
            }
        }
        transfer.Transfer(m.minKillSpeed, "minKillSpeed");
        transfer.Transfer(m.maxKillSpeed, "maxKillSpeed");
        transfer.Transfer(m.radiusScale, "radiusScale");
        transfer.Transfer(m.collidesWith, "collidesWith");
        transfer.Transfer(m.maxCollisionShapes, "maxCollisionShapes");
        transfer.Transfer(m.quality, "quality");
        transfer.Transfer(m.voxelSize, "voxelSize");
        transfer.Transfer(m.collisionMessages, "collisionMessages");
        transfer.Transfer(m.collidesWithDynamic, "collidesWithDynamic");
        transfer.Transfer(m.interiorCollisions, "interiorCollisions");
        transfer.Align();
        // This has to come after type, collisionMode and radiusScale have been transferred: it
        // tests the first two and overwrites the third.
        if constexpr (TransferFunction::IsConvertingRead())
        {
            // Up to version 2 world collision used the particle's full size.
            if (transfer.IsVersionSmallerOrEqual(2) && m.type == 1 && m.collisionMode == 0)
                m.radiusScale = 0.01f;
        }
    }
};

// NaN needs its own test because its comparisons are all false, so std::clamp would hand it back
// unchanged. Here it becomes the lower bound.
inline float Clamp(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// One draw of the module's four-lane generator.
void DrawRandom4(ParticleRandom4& r, float out[4])
{
    // These bits are the float just above 2^-23. The largest 23-bit draw, 8388607, therefore
    // rounds to exactly 1, so this range includes both 0 and 1, unlike that of
    // ParticleRandom::NextFloat.
    const uint32_t scaleBits = 0x34000001u;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof(scale));
    for (int k = 0; k < 4; ++k)
    {
        const uint32_t t = r.x[k] ^ (r.x[k] << 11);
        r.x[k] = r.y[k];
        r.y[k] = r.z[k];
        r.z[k] = r.w[k];
        r.w[k] = r.w[k] ^ (r.w[k] >> 19) ^ t ^ (t >> 8);
        out[k] = static_cast<float>(r.w[k] & 0x7FFFFFu) * scale;
    }
}

// The size used for collision is one number, the largest axis of a particle with 3D size, so a
// particle of size (1, 3, 2) collides as if its size were 3. Current sizes take precedence over
// the base sizes when the storage has them.
inline float ParticleSize(const ParticleStorage& p, size_t i)
{
    const bool animated = p.hasCurrentSize;
    const float x = animated ? p.currentSizeX[i] : p.sizeX[i];
    if (!p.has3DSize)
        return x;
    const float y = animated ? p.currentSizeY[i] : p.sizeY[i];
    const float z = animated ? p.currentSizeZ[i] : p.sizeZ[i];
    return std::max(x, std::max(y, z));
}

inline Vector3f Position(const ParticleStorage& p, size_t i) { return Vector3f(p.positionX[i], p.positionY[i], p.positionZ[i]); }
// Collision works with the sum of the particle's own and its animated velocity, since both move
// it. ResolveCollisions has to undo this sum when it stores a velocity.
inline Vector3f TotalVelocity(const ParticleStorage& p, size_t i)
{
    return Vector3f(p.velocityX[i] + p.animatedVelocityX[i], p.velocityY[i] + p.animatedVelocityY[i], p.velocityZ[i] + p.animatedVelocityZ[i]);
}

// Scales v to unit length after dropping the components of magnitude 1e-5 or less, dividing by the largest
// component first so that neither tiny nor huge vectors overflow; returns the factor applied. Nothing left
// gives (0, 1, 0) and factor 0.
float NormalizeWithScale(Vector3f& v, float epsilon)
{
    // The negated comparison also turns a NaN component into 0.
    for (int axis = 0; axis < 3; ++axis)
        if (!(std::fabs(v[axis]) > epsilon))
            v[axis] = 0.0f;
    const float largest = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    if (largest == 0.0f)
    {
        v = Vector3f(0, 1, 0);
        return 0.0f;
    }
    // For (0, 3, 4) the largest component is 4, the scaled vector (0, 0.75, 1) has length 1.25,
    // the result is (0, 0.6, 0.8) and the factor is 1 / (4 * 1.25) = 0.2.
    const Vector3f scaled = v / largest;
    const float length = Magnitude(scaled);
    v = scaled / length;
    return 1.0f / (largest * length);
}

// Normalises the plane's normal and scales its distance by the same factor.
inline void NormalizePlane(Vector3f& n, float& d) { d *= NormalizeWithScale(n, 1e-5f); }

// Here count is the index past the last particle, not a number of particles. A particle gets at
// most one hit: the planes are tried in order and the first one that it touches, and is not moving
// parallel to, ends the search.
void CollideWithPlanes(const ParticleModuleJobData& data, const ParticleStorage& p, size_t first, size_t count, float radiusFactor,
    dynamic_array<ParticleCollisionHit>& hits)
{
    for (size_t i = first; i < count; ++i)
    {
        const float radius = ParticleSize(p, i) * radiusFactor;
        const Vector3f position = Position(p, i);
        const Vector3f v = TotalVelocity(p, i);
        for (const CollisionPlaneSample& plane : data.planes)
        {
            const float dist = Dot(plane.normal, position) + plane.distance;
            if (dist > radius)
                continue;
            const float vn = Dot(plane.normal, v);
            if (vn == 0.0f)
                continue;
            // The time from the present position to the moment the sphere just touches the plane.
            // With the plane y = 0, radius 0.5, height 0.2 and vertical speed -3, t is -0.1, so
            // the contact lies at height 0.5. The contact is thus the particle's centre at touch,
            // not a point on the plane.
            const float t = -(dist - radius) / vn;
            hits.push_back(ParticleCollisionHit{static_cast<int32_t>(i), position, v, plane.normal, position + v * t, plane.instanceID, plane.instanceID});
            break;
        }
    }
}

// The rotation of m made orthonormal, identity when a column is too short.
Matrix4x4f Orthonormalised(const Matrix4x4f& m)
{
    Vector3f a = m.GetAxisX(), b = m.GetAxisY();
    const float la = Magnitude(a);
    if (la <= 1e-15f)
        return Matrix4x4f::identity;
    a = a / la;
    // Removing the part of b along a makes the two axes perpendicular, even when m contains shear.
    b = b - a * Dot(a, b);
    const float lb = Magnitude(b);
    if (lb <= 1e-15f)
        return Matrix4x4f::identity;
    b = b / lb;
    // The third axis comes from the cross product and m's own Z column is not read, so the result
    // is a pure rotation even when m mirrors.
    const Vector3f c = Cross(a, b);
    Matrix4x4f r = Matrix4x4f::identity;
    const Vector3f axes[3] = {a, b, c};
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            r.Get(row, column) = axes[column][row];
    return r;
}

// The time particle i has moved in this pass: its own lane's share for a group of new particles, else the step.
struct PassTime
{
    const float* lanes;
    size_t first;
    float step;
    // Lanes count from the first particle of the pass, not from index 0: with first = 10, particle
    // 13 uses lane 3.
    float operator()(size_t i) const { return lanes != nullptr ? lanes[(i - first) & 3] : step; }
};

// Packs the window [from, to) into four-lane groups and queries physics, each lane over the time its particle
// moved (a group of new particles is one window, so the lanes' own shares of the step reach the query).
void QueryWorld(ParticleUpdateJobData& job, CollisionModule& m, IRaycast& raycast, const ParticleStorage& p, size_t from, size_t to,
    const PassTime& time, float radiusFactor, bool cached, dynamic_array<ParticleCollisionHit>& hits)
{
    const size_t end = to;
    ParticlePlaybackState& state = *job.state;
    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    const Matrix4x4f& toWorld = state.simulationToWorld;
    // For a positive voxel size this is four voxels, so a voxelSize of 0.5 gives rays 2 units
    // long.
    const float length = std::max(m.voxelSize, 4.0f * m.voxelSize);
    // Rounds up to whole groups: 6 particles need 2 packets, and the last two lanes of the second
    // are padding.
    const size_t groups = (to - from + 3) / 4;
    dynamic_array<ParticleCollisionPacket> packets(groups, ParticleCollisionPacket{}, kMemTempJobAlloc);
    for (size_t g = 0; g < groups; ++g)
    {
        ParticleCollisionPacket& packet = packets[g];
        for (int k = 0; k < 4; ++k)
        {
            const size_t i = from + g * 4 + k;
            const bool inside = i < to;
            // A padding lane repeats the geometry of its group's first particle, so it holds valid
            // numbers, while its particle index below is set to the end of the window.
            const size_t source = inside ? i : from + g * 4;
            const Vector3f position = Position(p, source);
            // The particles have already moved when collision runs, so the start of the path is
            // found by stepping back along the velocity.
            Vector3f previous = position - TotalVelocity(p, source) * time(source);
            Vector3f target = position;
            if (cached)
            {
                // A cached query looks along the movement for the fixed length instead of stopping
                // at the particle, so its hit can serve later steps too. The hit may therefore lie
                // beyond this step, which is why ResolveCollisions tests the crossing again. A
                // particle that hardly moved gets a zero-length ray, avoiding a division by zero.
                const Vector3f moved = position - previous;
                const float moved2 = SqrMagnitude(moved);
                target = moved2 <= 1e-30f ? previous : previous + moved * (length / std::sqrt(moved2));
            }
            // Physics is queried in world space, so local paths are converted here, after the ray
            // length has been applied in simulation units.
            if (!world)
            {
                previous = toWorld.MultiplyPoint3(previous);
                target = toWorld.MultiplyPoint3(target);
            }
            packet.particleIndex[k] = static_cast<int32_t>(inside ? i : end);
            packet.previousX[k] = previous.x, packet.previousY[k] = previous.y, packet.previousZ[k] = previous.z;
            packet.currentX[k] = target.x, packet.currentY[k] = target.y, packet.currentZ[k] = target.z;
            packet.radius[k] = ParticleSize(p, source) * radiusFactor;
        }
    }
    ParticleCollideSettings settings;
    settings.layerMask = static_cast<int32_t>(m.collidesWith.m_Bits);
    settings.maximumShapes = m.maxCollisionShapes;
    settings.colliderForce = m.colliderForce;
    // Dynamic colliders take part only at quality 0, where hits do not go into the cache.
    settings.includeDynamic = m.quality == 0 && m.collidesWithDynamic ? 1 : 0;
    settings.multiplyBySize = m.multiplyColliderForceByParticleSize ? 1 : 0;
    settings.multiplyBySpeed = m.multiplyColliderForceByParticleSpeed ? 1 : 0;
    settings.multiplyByCollisionAngle = m.multiplyColliderForceByCollisionAngle ? 1 : 0;
    dynamic_array<ParticleCollisionForce> forces(kMemTempJobAlloc);
    ParticleCollisionContext context;
    // The context has just four times for the whole batch. That is enough because the times differ
    // only within a group of new particles; otherwise each lane has the same step. Lanes past the
    // window take the first particle's time.
    for (size_t k = 0; k < 4; ++k)
        context.deltaTime[k] = time(from + k < to ? from + k : from);
    raycast.BatchCollide(context, packets.data(), static_cast<uint32_t>(groups), static_cast<uint32_t>(end), settings, hits, forces);
    if (!forces.empty())
    {
        // Handed to physics on the main thread once every system has updated.
        dynamic_array<uint8_t>& queue = state.physicsQueryBatch;
        // The queue is raw bytes, and several systems' passes or repeated calls may find it filled
        // already, so the records are appended at the old end. CollisionModuleApplyForces reads
        // them back as whole records.
        const size_t at = queue.size();
        queue.resize_uninitialized(at + forces.size() * sizeof(ParticleCollisionForce));
        std::memcpy(queue.data() + at, forces.data(), forces.size() * sizeof(ParticleCollisionForce));
    }
}

void CollideWithWorld(ParticleUpdateJobData& job, CollisionModule& m, IRaycast& raycast, ParticleStorage& p, size_t first, size_t count,
    const PassTime& time, float radiusFactor, dynamic_array<ParticleCollisionHit>& hits)
{
    ParticlePlaybackState& state = *job.state;
    // Without a cache the module falls back to querying each particle of the pass, whatever its
    // quality. ResolveCollisions repeats this condition, and the two must agree, since it decides
    // how contacts are interpreted there.
    const bool cached = m.cache != nullptr && m.type == 1 && m.quality > 0;
    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    const Matrix4x4f& toWorld = state.simulationToWorld;
    const uint64_t budget = state.raycastBudget;
    const uint64_t cursor = state.worldCollisionCursor;
    // The window moves through the particles from pass to pass and starts again at first once the
    // cursor has run past the end. With 100 particles and a budget of 40 at each pass, the windows
    // are 0 to 40, 40 to 80 and 80 to 100, then 0 to 40 again.
    const size_t windowStart = cursor < count ? std::max<size_t>(cursor, first) : first;
    const size_t start = cached ? windowStart : first;
    const size_t end = cached ? std::min<size_t>(count, start + budget) : count;
    // The cursor runs on at full quality too, so a later switch to a cached quality starts where the
    // uncached frames left off rather than at a window of long ago.
    state.worldCollisionCursor = windowStart + budget;
    const uint64_t used = end - windowStart;
    // The unused budget stays in the state for a later pass, rounded up to whole four-lane groups:
    // 42 less 20 used leaves 22, stored as 24. It drops to 0 once the window has used it up.
    state.raycastBudget = budget > used ? ((budget - used) + 3) & ~uint64_t(3) : 0;

    if (end > start)
    {
        const size_t before = hits.size();
        QueryWorld(job, m, raycast, p, start, end, time, radiusFactor, cached, hits);
        if (!world && hits.size() > before)
        {
            // Normals are turned by the rotation alone, so that a scaled system does not change
            // their length; the reflection in ResolveCollisions relies on unit normals.
            const Matrix4x4f rotation = Orthonormalised(state.worldToSimulation);
            for (size_t h = before; h < hits.size(); ++h)
            {
                hits[h].position = state.worldToSimulation.MultiplyPoint3(hits[h].position);
                hits[h].normal = rotation.MultiplyVector3(hits[h].normal);
            }
        }
        // Insertion follows the conversion above, so the cache stores positions and normals in
        // simulation space. The lookups below can then use what they get without converting it.
        if (cached)
            for (size_t h = before; h < hits.size(); ++h)
                CollisionCacheInsert(*m.cache, hits[h].origin, hits[h].direction, hits[h].normal, hits[h].position, hits[h].colliderInstanceID,
                    hits[h].bodyInstanceID, m.voxelSize);
    }

    if (!cached)
        return;
    // The particles outside the window are answered from earlier hits.
    const size_t ranges[2][2] = {{first, start}, {end, count}};
    // Together with the window, these two ranges cover [first, count) exactly once, so no particle
    // is both queried and looked up.
    for (const auto& range : ranges)
        for (size_t i = range[0]; i < range[1]; ++i)
        {
            const Vector3f position = Position(p, i);
            Vector3f previous = position - TotalVelocity(p, i) * time(i);
            Vector3f moved = position - previous;
            if (!world)
            {
                // The lookup is made with the world-space start and movement, whatever the
                // simulation space. The movement is a direction, so it must not pick up the
                // matrix's translation.
                previous = toWorld.MultiplyPoint3(previous);
                moved = toWorld.MultiplyVector3(moved);
            }
            ParticleCollisionHit hit;
            // A miss adds no hit, so the particle passes through this step without colliding until
            // the window reaches it or the cache has an answer.
            if (CollisionCacheLookup(*m.cache, previous, moved, hit.normal, hit.position, hit.colliderInstanceID, hit.bodyInstanceID, m.voxelSize))
            {
                hit.particleIndex = static_cast<int32_t>(i);
                hit.origin = previous;
                hit.direction = moved;
                hits.push_back(hit);
            }
        }
}

void ResolveCollisions(ParticleUpdateJobData& job, CollisionModule& m, ParticleStorage& p, const dynamic_array<ParticleCollisionHit>& hits,
    const PassTime& time)
{
    const size_t n = hits.size();
    // Curves are evaluated four lanes at a time, so each array needs room for a full last group: 5
    // hits take 8 floats per array, 24 in all. The stack block serves up to 164 hits (492 floats);
    // 165 hits pad to 168, need 504 and go to the heap.
    const size_t padded = (n + 3) & ~size_t(3);
    // The three factor arrays stay on the stack while they fit in 2000 bytes.
    constexpr size_t kStackFactors = 2000 / sizeof(float);
    float stackFactors[kStackFactors];
    dynamic_array<float> heapFactors(kMemTempJobAlloc);
    if (padded * 3 > kStackFactors)
        heapFactors.resize(padded * 3, 0.0f);
    float* reflect = padded * 3 > kStackFactors ? heapFactors.data() : stackFactors;
    float* loss = reflect + padded;
    float* keep = loss + padded;
    // Every collision reads its factors at normalised time 0, whatever the particle's age.
    const float zero[4] = {0, 0, 0, 0};
    for (size_t g = 0; g < n; g += 4)
    {
        // Each group of four hits takes three draws, for bounce, energy loss and dampen in that
        // order. Adding, dropping or swapping a draw changes the outcome of later collisions for
        // the same seed.
        float r[4], v[4];
        DrawRandom4(m.random, r);
        EvaluateMinMaxCurve(m.m_Bounce, zero, r, v);
        for (int k = 0; k < 4; ++k)
            reflect[g + k] = 1.0f - v[k];
        DrawRandom4(m.random, r);
        EvaluateMinMaxCurve(m.m_EnergyLossOnCollision, zero, r, loss + g);
        DrawRandom4(m.random, r);
        EvaluateMinMaxCurve(m.m_Dampen, zero, r, v);
        for (int k = 0; k < 4; ++k)
            keep[g + k] = 1.0f - v[k];
    }
    const bool cached = m.cache != nullptr && m.type == 1 && m.quality > 0;
    const float minKill2 = m.minKillSpeed * m.minKillSpeed, maxKill2 = m.maxKillSpeed * m.maxKillSpeed;
    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    const Matrix4x4f& toWorld = job.state->simulationToWorld;
    // Each hit is applied straight to the storage, so if two hits name the same particle, the
    // second one handled starts from the position and velocity that the first one left.
    for (size_t h = n; h-- > 0;)
    {
        const ParticleCollisionHit& hit = hits[h];
        const size_t i = static_cast<size_t>(hit.particleIndex);
        // Indices past the live particles are skipped. That includes the padding index of a window
        // that ran to the end of the storage, as it equals the particle count.
        if (i >= p.GetParticleCount())
            continue;
        const Vector3f position = Position(p, i);
        const Vector3f v = TotalVelocity(p, i);
        const Vector3f normal = hit.normal;
        Vector3f contact = hit.position;
        if (cached)
        {
            // A cached contact may come from another particle's path or lie beyond this step, so
            // only its plane is used. The hit counts if this step's movement goes against the
            // normal and crosses that plane. Moving from height 1 to -1 through a plane at height
            // 0 gives f = 0.5 and a new contact at height 0; an f outside 0 to 1 drops the hit.
            const Vector3f s = v * time(i);
            const float sn = Dot(normal, s);
            if (sn >= 0.0f || std::fabs(sn) < 1.1920929e-7f)
                continue;
            const float f = -(Dot(normal, position - s) - Dot(normal, contact)) / sn;
            if (!(f >= 0.0f && f <= 1.0f))
                continue;
            contact = (position - s) + s * f;
        }
        float& age = p.ageNormalised[i];
        // Age is kept in percent of the lifetime, so a loss of 0.25 adds 25.
        age += loss[h] * 100.0f;
        const float speed2 = SqrMagnitude(v);
        // The kill speeds are compared, squared, with the speed before the bounce. Killing only
        // sets an age just above 100; the particle still bounces, triggers its sub-emitters and
        // reports its event below.
        if (age > 100.0f || speed2 < minKill2 || speed2 > maxKill2)
            age = 100.00001f;

        const Vector3f q = position - contact;
        // The part of the path beyond the contact is mirrored at the plane and treated like the
        // velocity: keep scales all of it, then the normal part is reduced to the bounce share.
        // With an upward normal, dampen 0.5 and bounce 0.5, the velocity (3, -4, 0) mirrors to (3,
        // 4, 0), shrinks to (1.5, 2, 0) and ends as (1.5, 1, 0).
        const Vector3f q1 = (q - normal * (2.0f * Dot(q, normal))) * keep[h];
        const Vector3f placed = contact + q1 - normal * (reflect[h] * Dot(normal, q1));
        const Vector3f v1 = (v - normal * (2.0f * Dot(v, normal))) * keep[h];
        const Vector3f w = v1 - normal * (reflect[h] * Dot(normal, v1));
        p.positionX[i] = placed.x, p.positionY[i] = placed.y, p.positionZ[i] = placed.z;
        // w is the total velocity after the bounce. Storing it without the animated part keeps
        // that part from being counted twice when the two are summed again.
        p.velocityX[i] = w.x - p.animatedVelocityX[i];
        p.velocityY[i] = w.y - p.animatedVelocityY[i];
        p.velocityZ[i] = w.z - p.animatedVelocityZ[i];

        // Sub-emitters are triggered after the write-back, so the storage they are given already
        // holds the bounced position and velocity.
        if (!job.collision.empty())
            ParticleTriggerSubEmitters(job, p, job.collision, i, 0.0f);

        // Events are recorded in world space and carry the velocity from before the bounce. Hits
        // with a collider id of 0 bounce the particle but leave no event.
        if (p.recordCollisionEvents && hit.colliderInstanceID != 0)
        {
            const Vector3f c = world ? contact : toWorld.MultiplyPoint3(contact);
            const Vector3f nn = world ? normal : toWorld.MultiplyVector3(normal);
            const Vector3f vv = world ? v : toWorld.MultiplyVector3(v);
            const float cf[3] = {c.x, c.y, c.z}, nf[3] = {nn.x, nn.y, nn.z}, vf[3] = {vv.x, vv.y, vv.z};
            p.AddCollisionEvent(cf, nf, vf, hit.colliderInstanceID, hit.bodyInstanceID);
        }
    }
}
} // namespace collision_module_detail
using namespace collision_module_detail;

PARTICLE_DEFINE_MODULE_BINDINGS(CollisionModule, kCollisionModuleBindingRows)

CollisionModule::~CollisionModule()
{
    // The cache was built by placement new in a labelled block, so it is taken down in reverse:
    // its contents, the object, then the memory under the same label it was allocated with.
    if (cache != nullptr)
    {
        CollisionCacheDestroy(*cache);
        cache->~CollisionCache();
        FreeWithLabel(cache, kMemParticles);
    }
}

// Copying goes through operator= so that the new module does not take over the other's cache
// pointer, which both destructors would then free.
CollisionModule::CollisionModule(const CollisionModule& other) : ParticleSystemModule(other) { *this = other; }

CollisionModule& CollisionModule::operator=(const CollisionModule& other)
{
    if (this == &other)
        return *this;
    // The cache belongs to one module and is not part of its settings, so the target keeps its
    // own. The settings are copied by hand: a new field has to be added here as well as in the
    // reset and in Transfer.
    CollisionCache* own = cache;
    ParticleSystemModule::operator=(other);
    type = other.type, collisionMode = other.collisionMode, colliderForce = other.colliderForce;
    multiplyColliderForceByCollisionAngle = other.multiplyColliderForceByCollisionAngle;
    multiplyColliderForceByParticleSpeed = other.multiplyColliderForceByParticleSpeed;
    multiplyColliderForceByParticleSize = other.multiplyColliderForceByParticleSize;
    m_Dampen = other.m_Dampen, m_Bounce = other.m_Bounce, m_EnergyLossOnCollision = other.m_EnergyLossOnCollision;
    minKillSpeed = other.minKillSpeed, maxKillSpeed = other.maxKillSpeed, radiusScale = other.radiusScale;
    collidesWithDynamic = other.collidesWithDynamic, interiorCollisions = other.interiorCollisions;
    maxCollisionShapes = other.maxCollisionShapes, collidesWith = other.collidesWith, quality = other.quality;
    voxelSize = other.voxelSize, collisionMessages = other.collisionMessages;
    std::copy(other.planes, other.planes + kMaxPlanes, planes);
    // The generator state is copied too, so both modules draw the same numbers from here on until
    // one is reseeded.
    random = other.random;
    cache = own;
    return *this;
}

// The defaults describe a disabled module that collides with planes and bounces at full speed,
// without damping or loss of lifetime. The random state and the cache are left alone.
void CollisionModuleResetToDefaults(CollisionModule& m)
{
    m.enabled = false;
    m.type = 0;
    m.collisionMode = 0;
    m.colliderForce = 0.0f;
    m.multiplyColliderForceByCollisionAngle = true;
    m.multiplyColliderForceByParticleSpeed = false;
    m.multiplyColliderForceByParticleSize = false;
    ResetMinMaxCurve(m.m_Dampen, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(m.m_Bounce, kMinMaxCurveScalar, 1.0f);
    ResetMinMaxCurve(m.m_EnergyLossOnCollision, kMinMaxCurveScalar, 0.0f);
    m.minKillSpeed = 0.0f;
    m.maxKillSpeed = 10000.0f;
    m.radiusScale = 1.0f;
    m.collidesWithDynamic = true;
    m.interiorCollisions = false;
    m.maxCollisionShapes = 256;
    m.collidesWith.m_Bits = 0xFFFFFFFFu;
    m.quality = 0;
    m.voxelSize = 0.5f;
    m.collisionMessages = false;
    for (PPtr<Transform>& plane : m.planes)
        plane = PPtr<Transform>();
}

// Brings loaded or assigned values into the ranges that the update expects. A curve is rebuilt
// after its scalar changes, since its other data depends on it.
void CollisionModuleCheckConsistency(CollisionModule& m)
{
    m.m_Dampen.scalar = Clamp(m.m_Dampen.scalar, 0.0f, 1.0f);
    m.m_Dampen.Rebuild();
    m.m_Bounce.scalar = Clamp(m.m_Bounce.scalar, 0.0f, 2.0f);
    m.m_Bounce.Rebuild();
    m.m_EnergyLossOnCollision.scalar = Clamp(m.m_EnergyLossOnCollision.scalar, 0.0f, 1.0f);
    m.m_EnergyLossOnCollision.Rebuild();
    // The upper limit is settled first because the lower one is then held to it: a maximum of 5
    // with a minimum of 8 ends as 5 and 5, and a NaN minimum also takes the maximum.
    m.maxKillSpeed = std::isnan(m.maxKillSpeed) ? 0.0f : std::max(0.0f, m.maxKillSpeed);
    if (std::isnan(m.minKillSpeed) || m.maxKillSpeed < m.minKillSpeed)
        m.minKillSpeed = m.maxKillSpeed;
    m.radiusScale = std::isnan(m.radiusScale) ? 0.01f : std::max(0.01f, m.radiusScale);
    m.maxCollisionShapes = std::max(0, m.maxCollisionShapes);
    m.colliderForce = std::isnan(m.colliderForce) ? 0.0f : std::max(0.0f, m.colliderForce);
}

void CollisionModulePreparePlanes(CollisionModule& m, ParticleUpdateJobData& job)
{
    // The cache is created the first time world collision runs at a quality above 0. It is then
    // kept until the module is destroyed, even if the quality goes back to 0.
    if (m.cache == nullptr && m.type == 1 && m.quality > 0)
    {
        void* block = AllocateWithLabelDefaultOptions(sizeof(CollisionCache), kMemParticles, alignof(CollisionCache), __FILE__, __LINE__);
        m.cache = new (block) CollisionCache();
        CollisionCacheConstruct(*m.cache);
    }
    if (m.type != 0)
        return;
    ParticleModuleJobData& data = GetParticleModuleJobData(job);
    // The samples are rebuilt from the transforms at each call; without the clear, planes would
    // pile up. Empty or unresolved slots are skipped, so there may be fewer samples than slots.
    data.planes.clear();
    for (const PPtr<Transform>& reference : m.planes)
    {
        Transform* t = reference.Get();
        if (t == nullptr)
            continue;
        // The plane passes through the transform and faces along its up axis. An unrotated
        // transform at height 2 gives normal (0, 1, 0) and distance -2, so a point at height 5 is
        // 3 above the plane.
        Vector3f n = RotateVectorByQuat(TransformGetWorldRotation(*t), Vector3f(0, 1, 0));
        float d = -Dot(n, TransformGetWorldPosition(*t));
        NormalizePlane(n, d);
        data.planes.push_back(CollisionPlaneSample{n, d, t->GetInstanceID()});
    }
}

// Converts the samples in place, so it must run once after each CollisionModulePreparePlanes; a
// second run would transform them again. World-space systems keep the samples as they are.
void CollisionModuleTransformPlanes(ParticleUpdateJobData& job)
{
    const CollisionModule& m = job.modules->collision;
    ParticleModuleJobData* data = job.moduleData != nullptr ? static_cast<ParticleModuleJobData*>(job.moduleData) : nullptr;
    if (data == nullptr || m.type != 0 || job.settings->simulationSpace == kParticleSimulationWorld)
        return;
    const Matrix4x4f& toLocal = job.state->worldToSimulation;
    for (CollisionPlaneSample& plane : data->planes)
    {
        Vector3f n = toLocal.MultiplyVector3(plane.normal);
        // The normal times minus the distance is the point of the plane nearest the origin. It is
        // moved as a point, and the new distance is then measured from it, so translation and
        // scale are both accounted for.
        const Vector3f point = toLocal.MultiplyPoint3(plane.normal * -plane.distance);
        const float length = Magnitude(n);
        n = length > 1e-5f ? n / length : Vector3f(0, 0, 1);
        float d = -Dot(point, n);
        NormalizePlane(n, d);
        plane.normal = n;
        plane.distance = d;
    }
}

// Updates the particles from first to the end of the storage, all over the same step.
void CollisionModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, float dt)
{
    CollisionModuleUpdate(job, p, first, p.GetParticleCount(), nullptr, dt);
}

// Handles [first, end), with end cut to the live particles. When laneDt is given, it holds four
// times, one per lane counted from first; otherwise dt applies to each particle.
void CollisionModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t end, const float* laneDt, float dt)
{
    end = std::min(end, p.GetParticleCount());
    if (first >= end)
        return;
    CollisionModule& m = job.modules->collision;
    p.SetRecordCollisionEvents(m.collisionMessages);
    // Size is a diameter, so half of it is the radius: size 2 with radiusScale 1 collides with
    // radius 1.
    const float radiusFactor = m.radiusScale * 0.5f;
    const PassTime time{laneDt, first, dt};
    dynamic_array<ParticleCollisionHit> hits(kMemTempJobAlloc);
    hits.reserve(std::min<size_t>(p.GetParticleCount(), 32));
    if (m.type == 0)
    {
        if (const ParticleModuleJobData* data = FindParticleModuleJobData(job))
            CollideWithPlanes(*data, p, first, end, radiusFactor, hits);
    }
    else if (m.collisionMode == 0)
    {
        // There is no two-dimensional physics here: that mode finds nothing.
        if (IRaycast* raycast = GetRaycastInterface())
            CollideWithWorld(job, m, *raycast, p, first, end, time, radiusFactor, hits);
    }
    // Events are sorted once, after all the hits have been resolved, as resolving adds them from
    // the last hit to the first.
    if (!hits.empty())
    {
        ResolveCollisions(job, m, p, hits, time);
        if (p.recordCollisionEvents)
            p.SortCollisionEvents();
    }
}

void CollisionModuleApplyForces(ParticleSystem& system)
{
    // Two-dimensional collisions push two-dimensional bodies, and this engine has no such physics: their
    // pushes are dropped rather than handed to the three-dimensional bodies.
    if (system.GetModules().collision.collisionMode != 0)
        return;
    dynamic_array<uint8_t>& queue = system.GetState().physicsQueryBatch;
    IRaycast* raycast = GetRaycastInterface();
    // The byte count is turned back into a number of the records that QueryWorld appended.
    const size_t count = queue.size() / sizeof(ParticleCollisionForce);
    if (raycast != nullptr && count > 0)
        raycast->ApplyCollisionForces(reinterpret_cast<const ParticleCollisionForce*>(queue.data()), static_cast<uint32_t>(count));
}

// Fills this module's slots in the hook tables. The casts to CollisionModule are valid because
// these entries are stored under this module's own id.
void InstallCollisionModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleCollisionModule] = [](ParticleSystemModule& m) { CollisionModuleResetToDefaults(static_cast<CollisionModule&>(m)); };
    hooks.checkConsistency[kParticleModuleCollisionModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        CollisionModuleCheckConsistency(static_cast<CollisionModule&>(m));
    };
    SetParticleModuleTransfer<CollisionModule, CollisionFields>(hooks);
    hooks.collisionPrepareUpdate = CollisionModuleTransformPlanes;
    // Awake and restart reseed alike, so playing again with the same seed starts the same sequence
    // of bounce, loss and dampen draws.
    auto reseed = [](ParticleSystemModule& m, uint32_t seed) { static_cast<CollisionModule&>(m).random.Seed(seed); };
    hooks.awake[kParticleModuleCollisionModule] = reseed;
    hooks.restart[kParticleModuleCollisionModule] = reseed;
    // The lambda picks the overload that takes an end index and lane times, as
    // CollisionModuleUpdate names two functions.
    hooks.stage[kParticleStageCollision] = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t end, const float* laneDt,
                                                float dt) { CollisionModuleUpdate(job, p, first, end, laneDt, dt); };
    hooks.flushPhysicsQueries = CollisionModuleApplyForces;
    RegisterParticleSettingReader(kParticleSettingCollisionType, [](const ParticleSystemModuleSet& m) { return float(m.collision.type); });
    RegisterParticleSettingReader(kParticleSettingCollisionMode, [](const ParticleSystemModuleSet& m) { return float(m.collision.collisionMode); });
    RegisterParticleSettingReader(kParticleSettingCollisionMessages,
        [](const ParticleSystemModuleSet& m) { return m.collision.collisionMessages ? 1.0f : 0.0f; });
}
