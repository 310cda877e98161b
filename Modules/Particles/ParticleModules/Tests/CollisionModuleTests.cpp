/*
 * Drives the collision module's update directly on a few hand-placed particles and compares
 * velocities, positions, ages and events with values worked out by hand. The fixture owns the
 * settings, state, modules and storage that the job points to, so a test sets the module, spawns
 * particles, runs one update and reads the storage back. Plane tests put their planes in the job's
 * data, while world tests install a scripted raycast that reports floor hits and keeps the packets
 * it was given. Later tests cover budget and cache, reseeding, collider pushes, plane preparation,
 * loading and the stored layout. The last one runs a whole particle system against a wall in the
 * scene.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>

#include "Modules/Particles/ParticleModules/CollisionModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Containers/CollisionCache.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
// Answers every query lane with a hit on the floor y = 0 below the particle, and remembers the packets.
class ScriptedRaycast final : public IRaycast
{
public:
    // Packets hold four lanes each. validCount is compared with particle indices, so it acts as
    // the end index and not as a number of lanes: for an update of particles 4 to 6, lanes 4 and 5
    // answer and the padding lanes, which carry 6, are skipped. A hit for a padding lane would
    // name a particle that was not asked about.
    void BatchCollide(const ParticleCollisionContext& context, const ParticleCollisionPacket* packets, uint32_t packetCount, uint32_t validCount,
        const ParticleCollideSettings& settings, dynamic_array<ParticleCollisionHit>& hits, dynamic_array<ParticleCollisionForce>&) override
    {
        ++calls;
        lastSettings = settings;
        lastContext = context;
        // Replaces the packets of the previous query, so after several updates only the last one
        // can be inspected; `calls` keeps the running count. The copy lets a test read the packets
        // after the update has returned.
        seen.assign(packets, packets + packetCount);
        for (uint32_t g = 0; g < packetCount; ++g)
            for (int k = 0; k < 4; ++k)
            {
                const ParticleCollisionPacket& p = packets[g];
                if (p.particleIndex[k] >= static_cast<int32_t>(validCount) || !hitEverything)
                    continue;
                const Vector3f from(p.previousX[k], p.previousY[k], p.previousZ[k]);
                const Vector3f to(p.currentX[k], p.currentY[k], p.currentZ[k]);
                // The reported point is where the sphere's centre stands when it touches the
                // floor, hence a height equal to the radius and not 0. Sideways motion is ignored,
                // x and z being those of the path's start, and the answer is a hit even if the
                // path ends above the floor. In the world test the path runs from 1.5 to 1 and the
                // hit is still given at 0.5.
                hits.push_back(ParticleCollisionHit{p.particleIndex[k], from, Normalize(to - from), Vector3f(0, 1, 0),
                    Vector3f(from.x, p.radius[k], from.z), colliderID, bodyID});
            }
    }
    // Keeps the last batch only. A mode that never calls this leaves the list as it was, which is
    // why the push test clears it before each mode.
    void ApplyCollisionForces(const ParticleCollisionForce* forces, uint32_t count) override { applied.assign(forces, forces + count); }
    void BatchIntersectColliders(ParticleIntersectPacket*, uint32_t, Component* const*, uint32_t) override {}
    bool ServiceRaycast(const PhysicsRay&, int32_t, int32_t, RaycastHit&, float) override { return false; }
    void ServiceRaycastAll(const PhysicsRay&, int32_t, int32_t, dynamic_array<RaycastHit>&, float) override {}
    GameObject* HitGameObject(const RaycastHit&) override { return nullptr; }

    int calls = 0;
    bool hitEverything = true;
    int32_t colliderID = 11, bodyID = 22;
    ParticleCollideSettings lastSettings = {};
    ParticleCollisionContext lastContext = {};
    std::vector<ParticleCollisionPacket> seen;
    std::vector<ParticleCollisionForce> applied;
};

// The job holds plain pointers to the sibling members, so they must live as long as it does; all
// of them are rebuilt for each test. The helpers change only the particle storage and the job's
// plane list, and tests edit the module and the playback state directly.
struct CollisionFixture : ::testing::Test
{
    void SetUp() override
    {
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
        // In world space the coordinates given to Spawn and Floor already agree, so no test has to
        // convert planes or hits unless it switches to the local space itself.
        settings.simulationSpace = kParticleSimulationWorld;
        CollisionModuleResetToDefaults(modules.collision);
        modules.collision.enabled = true;
    }
    void TearDown() override
    {
        ReleaseParticleModuleJob(job);
        // The installed interface is an object on the test's own stack, gone by the time this
        // runs. Clearing the shared pointer keeps a later test from calling into it, and lets a
        // test start from the state of having no physics.
        SetRaycastInterface(nullptr);
    }
    // Particles stand one unit apart along x, so they stay distinct while meeting a floor in the
    // same way. Size is a diameter: the default 0.4 gives a radius of 0.2 at the default radius
    // scale. Age runs from 0 to 100, and a particle counts as dead above 100. The fields set here
    // are rewritten on every call, so a second Spawn in a test does not carry over what the
    // previous update left in them.
    void Spawn(size_t n, Vector3f position, Vector3f velocity, float size = 0.4f, float age = 10.0f)
    {
        ASSERT_TRUE(particles.Resize(n));
        for (size_t i = 0; i < n; ++i)
        {
            particles.positionX[i] = position.x + float(i), particles.positionY[i] = position.y, particles.positionZ[i] = position.z;
            particles.velocityX[i] = velocity.x, particles.velocityY[i] = velocity.y, particles.velocityZ[i] = velocity.z;
            particles.animatedVelocityX[i] = particles.animatedVelocityY[i] = particles.animatedVelocityZ[i] = 0.0f;
            particles.sizeX[i] = size;
            particles.ageNormalised[i] = age;
            particles.randomSeed[i] = uint32_t(i);
        }
    }
    // Appends the plane y = 0 to the job's data, where it stays for later updates until the job is
    // released. Calling it again without a release leaves two floors.
    void Floor(int32_t id = 5) { GetParticleModuleJobData(job).planes.push_back(CollisionPlaneSample{Vector3f(0, 1, 0), 0.0f, id}); }
    Vector3f Velocity(size_t i) const { return Vector3f(particles.velocityX[i], particles.velocityY[i], particles.velocityZ[i]); }
    Vector3f Position(size_t i) const { return Vector3f(particles.positionX[i], particles.positionY[i], particles.positionZ[i]); }

    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
};
} // namespace

// The particle is already 0.1 too deep, so the response goes back along its velocity to the
// contact: 0.1 / 2 = 0.05 of time, which puts x at -0.05. It then spends that time with the new
// velocity. With bounce 0.5 the velocity is (1, 1, 0) and the position (-0.05 + 0.05, 0.2 + 0.05,
// 0) = (0, 0.25, 0). With full dampening nothing moves and the particle stays at the contact.
TEST_F(CollisionFixture, PlaneResponseByBounceAndDampen)
{
    // A particle of radius 0.2 at height 0.1 moving (1, -2, 0): contact at (-0.05, 0.2, 0).
    struct Case
    {
        float bounce, dampen;
        Vector3f velocity, position;
    } cases[] = {
        {1.0f, 0.0f, Vector3f(1, 2, 0), Vector3f(0, 0.3f, 0)},
        {0.0f, 0.0f, Vector3f(1, 0, 0), Vector3f(0, 0.2f, 0)},
        {0.5f, 0.0f, Vector3f(1, 1, 0), Vector3f(0, 0.25f, 0)},
        {1.0f, 1.0f, Vector3f(0, 0, 0), Vector3f(-0.05f, 0.2f, 0)},
    };
    for (const Case& c : cases)
    {
        // Drops the floor of the previous case; otherwise each pass would add one more plane to
        // the list.
        ReleaseParticleModuleJob(job);
        Floor();
        ResetMinMaxCurve(modules.collision.m_Bounce, kMinMaxCurveScalar, c.bounce);
        ResetMinMaxCurve(modules.collision.m_Dampen, kMinMaxCurveScalar, c.dampen);
        Spawn(1, Vector3f(0, 0.1f, 0), Vector3f(1, -2, 0));
        CollisionModuleUpdate(job, particles, 0, 0.02f);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(Velocity(0)[axis], c.velocity[axis], 1e-5f) << c.bounce << " " << c.dampen;
            EXPECT_NEAR(Position(0)[axis], c.position[axis], 1e-5f) << c.bounce << " " << c.dampen;
        }
    }
}

// The response's factors live on the stack for small batches and in job memory past 2000 bytes.
TEST_F(CollisionFixture, EveryCollisionOfALargeBatchGetsItsFactors)
{
    Floor();
    ResetMinMaxCurve(modules.collision.m_Bounce, kMinMaxCurveScalar, 0.5f);
    ResetMinMaxCurve(modules.collision.m_EnergyLossOnCollision, kMinMaxCurveScalar, 0.25f);
    // With three float factors for each collision, 166 particles need 1992 bytes and 167 need
    // 2004, so the first two sizes fall on either side of the limit and 401 lies well beyond it.
    // Every particle is checked, because a wrong offset into the factors could spoil only some of
    // them. Expected values are a speed of 2 * 0.5 = 1 and an age of 10 + 0.25 * 100 = 35.
    for (size_t n : {size_t(166), size_t(167), size_t(401)})
    {
        Spawn(n, Vector3f(0, 0.1f, 0), Vector3f(1, -2, 0));
        CollisionModuleUpdate(job, particles, 0, 0.02f);
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR(particles.velocityY[i], 1.0f, 1e-5f) << n << " " << i;
            ASSERT_FLOAT_EQ(particles.ageNormalised[i], 35.0f) << n << " " << i;
        }
    }
}

TEST_F(CollisionFixture, PlaneTestIgnoresTheSideButNotParallelMotion)
{
    Floor();
    // Both particles are 0.1 above the floor with a radius of 0.2, so both overlap it. The first
    // moves up at 3 and is still reflected downwards, since the overlap decides and not the
    // direction. The second is changed to move along the plane, has no speed towards it to
    // reflect, and keeps its velocity.
    Spawn(2, Vector3f(0, 0.1f, 0), Vector3f(0, 3, 0));
    particles.velocityX[1] = 1.0f, particles.velocityY[1] = 0.0f;
    CollisionModuleUpdate(job, particles, 0, 0.02f);
    EXPECT_LT(particles.velocityY[0], 0.0f) << "moving away but within the radius still collides";
    EXPECT_EQ(particles.velocityX[1], 1.0f);
    EXPECT_EQ(particles.velocityY[1], 0.0f);
    // First index at the count: nothing, not even the event switch.
    modules.collision.collisionMessages = true;
    CollisionModuleUpdate(job, particles, 2, 0.02f);
    EXPECT_FALSE(particles.recordCollisionEvents);
}

TEST_F(CollisionFixture, KillSpeedsLifetimeLossAndFactorsAtTimeZero)
{
    Floor();
    modules.collision.minKillSpeed = 2.0f;
    modules.collision.maxKillSpeed = 3.0f;
    // Bounce is at its default of 1, so speeds pass through the collision unchanged and can be
    // read straight off the input: 2, 1, 3.5 and 3 against limits of 2 and 3. The first and last
    // sit exactly on a limit and survive, so both bounds are inclusive.
    Spawn(4, Vector3f(0, 0.1f, 0), Vector3f(0, -2, 0));
    particles.velocityY[1] = -1.0f; // too slow
    particles.velocityY[2] = -3.5f; // too fast
    particles.velocityY[3] = -3.0f; // exactly the upper bound lives
    CollisionModuleUpdate(job, particles, 0, 0.02f);
    const bool dead[4] = {false, true, true, false};
    // A kill shows as a normalised age above 100; the particle stays in the storage at its index,
    // which keeps the loop's indices valid.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(particles.ageNormalised[i] > 100.0f, dead[i]) << i;

    // Loss 1 kills a particle older than 0; dampen is read at time 0 whatever the age.
    ResetMinMaxCurve(modules.collision.m_EnergyLossOnCollision, kMinMaxCurveScalar, 1.0f);
    ParticleTestCurve(modules.collision.m_Dampen, 1.0f, {Keyframe{0.0f, 0.0f, 0.0f, 0.0f}, Keyframe{1.0f, 1.0f, 0.0f, 0.0f}});
    modules.collision.minKillSpeed = 0.0f;
    modules.collision.maxKillSpeed = 100.0f;
    // A loss of 1 adds 100 to the age. The first particle goes from 90 to 190 and is dead, while
    // the second goes from 0 to exactly 100, which is not yet past the end.
    Spawn(2, Vector3f(0, 0.1f, 0), Vector3f(0, -2, 0), 0.4f, 90.0f);
    particles.ageNormalised[1] = 0.0f;
    CollisionModuleUpdate(job, particles, 0, 0.02f);
    EXPECT_GT(particles.ageNormalised[0], 100.0f);
    EXPECT_FLOAT_EQ(particles.ageNormalised[1], 100.0f);
    EXPECT_NEAR(particles.velocityY[1], 2.0f, 1e-5f) << "no dampening at normalised time 0";
}

TEST_F(CollisionFixture, EventsCarryTheBodyAndSkipColliderZero)
{
    modules.collision.collisionMessages = true;
    Floor(77);
    // The wall x = 0 has collider id 0. The first particle lies on it but falls parallel to it, so
    // it meets only the floor. The second, at x = 0.1 and height 5, moves towards the wall and is
    // far from the floor. Each therefore has one collision, and the single event must belong to
    // the floor.
    GetParticleModuleJobData(job).planes.push_back(CollisionPlaneSample{Vector3f(1, 0, 0), 0.0f, 0});
    Spawn(2, Vector3f(0, 0.1f, 0), Vector3f(0, -2, 0));
    particles.positionX[1] = 0.1f, particles.positionY[1] = 5.0f, particles.velocityX[1] = -2.0f, particles.velocityY[1] = 0.0f;
    CollisionModuleUpdate(job, particles, 0, 0.02f);
    ASSERT_EQ(particles.collisionEvents.size(), 1u);
    EXPECT_EQ(particles.collisionEvents[0].colliderInstanceID, 77);
    EXPECT_EQ(particles.collisionEvents[0].bodyInstanceID, 77) << "a plane is its own body";
    EXPECT_GT(particles.velocityX[1], 0.0f) << "collider 0 still collides";
}

TEST_F(CollisionFixture, WorldQueriesThroughTheRaycastInterface)
{
    modules.collision.type = 1;
    Spawn(5, Vector3f(0, 1, 0), Vector3f(0, -10, 0), 1.0f);
    // Runs before any interface is installed. The update must leave the particles as they are,
    // which also means the next call starts from the same positions and velocities.
    CollisionModuleUpdate(job, particles, 0, 0.05f);
    EXPECT_EQ(particles.velocityY[0], -10.0f) << "no physics: nothing";

    ScriptedRaycast raycast;
    SetRaycastInterface(&raycast);
    modules.collision.maxCollisionShapes = 9;
    modules.collision.collidesWith.m_Bits = 0x30u;
    modules.collision.collisionMessages = true;
    CollisionModuleUpdate(job, particles, 0, 0.05f);
    ASSERT_EQ(particles.collisionEvents.size(), 5u);
    EXPECT_EQ(particles.collisionEvents[0].colliderInstanceID, 11) << "the event keeps the collider and its body apart";
    EXPECT_EQ(particles.collisionEvents[0].bodyInstanceID, 22);
    ASSERT_EQ(raycast.calls, 1);
    // Five particles fill one packet of four lanes and one lane of a second, so the last three
    // lanes of the second are padding.
    ASSERT_EQ(raycast.seen.size(), 2u);
    EXPECT_EQ(raycast.lastSettings.maximumShapes, 9);
    EXPECT_EQ(raycast.lastSettings.layerMask, 0x30);
    EXPECT_EQ(raycast.lastSettings.includeDynamic, 1);
    const ParticleCollisionPacket& tail = raycast.seen[1];
    EXPECT_EQ(tail.particleIndex[0], 4);
    EXPECT_EQ(tail.particleIndex[1], 5) << "padding lanes carry the end index";
    // Position 1 minus velocity -10 times 0.05 gives 1.5: the update treats the particle as having
    // already moved this step, and rebuilds the path behind it. The radius is half of size 1.
    EXPECT_FLOAT_EQ(raycast.seen[0].previousY[0], 1.5f) << "previous = position - velocity dt";
    EXPECT_FLOAT_EQ(raycast.seen[0].radius[0], 0.5f);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(particles.velocityY[i], 10.0f, 1e-4f) << i;
}

// A group of new particles is one query, each lane from where its particle was born and over its own share of
// the step (the padding lanes copy the first).
TEST_F(CollisionFixture, NewParticlesCollideOverTheirOwnShareOfTheStep)
{
    ScriptedRaycast raycast;
    SetRaycastInterface(&raycast);
    modules.collision.type = 1;
    Spawn(6, Vector3f(0, 1, 0), Vector3f(0, -10, 0), 1.0f);
    const float lanes[4] = {0.01f, 0.02f, 0.03f, 0.04f};
    // Only particles 4 and 5 are in the range, and they take the first two lane times. Born at 1 +
    // 10 * 0.01 = 1.1 and 1 + 10 * 0.02 = 1.2, they would both start from 2 if the full step of
    // 0.1 were used. The third and fourth lane times have no particle, so those lanes repeat the
    // first one's path and time under the end index 6.
    CollisionModuleUpdate(job, particles, 4, 6, lanes, 0.1f);
    EXPECT_EQ(raycast.calls, 1) << "the group shares one query";
    ASSERT_EQ(raycast.seen.size(), 1u);
    const int32_t index[4] = {4, 5, 6, 6};
    const float previousY[4] = {1.1f, 1.2f, 1.1f, 1.1f}, laneTime[4] = {0.01f, 0.02f, 0.01f, 0.01f};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(raycast.seen[0].particleIndex[k], index[k]) << k;
        EXPECT_FLOAT_EQ(raycast.seen[0].previousY[k], previousY[k]) << k;
        EXPECT_FLOAT_EQ(raycast.lastContext.deltaTime[k], laneTime[k]) << k;
    }
    // Particles before the range must keep their velocity, although the scripted floor would have
    // answered for them too.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(particles.velocityY[i], i < 4 ? -10.0f : 10.0f, 1e-4f) << i;
}

// A local simulation space turned a quarter about z and raised by 5: the world floor y = 0 is the local plane
// x = -5. Planes and world hits meet it where it is in the world, and the events report world space.
TEST_F(CollisionFixture, LocalSpaceCollidesWithTheWorldsSurfaces)
{
    settings.simulationSpace = kParticleSimulationLocal;
    const float toWorld[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
    const float toLocal[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, -5, 0, 0, 1};
    for (int k = 0; k < 16; ++k)
    {
        // The arrays are written column by column, so the index splits into row k % 4 and column k
        // / 4. A local point (x, y, z) becomes (-y, x + 5, z) in the world, and a world point (X,
        // Y, Z) becomes (Y - 5, -X, Z) in the local space. The two matrices must stay inverses of
        // each other, because the update uses both directions.
        state.simulationToWorld.Get(k % 4, k / 4) = toWorld[k];
        state.worldToSimulation.Get(k % 4, k / 4) = toLocal[k];
    }
    ScriptedRaycast raycast;
    for (int type : {0, 1})
    {
        // Removes the plane left by the first pass, so that the second pass is answered by the
        // raycast alone.
        ReleaseParticleModuleJob(job);
        modules.collision.type = type;
        modules.collision.collisionMessages = true;
        if (type == 0)
        {
            Floor(77);
            // Floor adds the plane in world space, and this moves the job's planes into the
            // simulation space. It has to come after the planes are added and before the update,
            // which compares them with local positions.
            CollisionModuleTransformPlanes(job);
        }
        else
            SetRaycastInterface(&raycast);
        Spawn(1, Vector3f(-4.9f, 0, 0), Vector3f(-1, 0, 0));
        particles.collisionEvents.clear(); // the update job empties the list at its start
        CollisionModuleUpdate(job, particles, 0, 0.1f);
        if (type == 1)
        {
            EXPECT_NEAR(raycast.seen.at(0).previousY[0], 0.2f, 1e-5f) << "the query runs in world space";
        }
        // Local (-4.9, 0, 0) is world (0, 0.1, 0), falling at 1 with a radius of 0.2. Contact is
        // at world height 0.2, local x = -4.8, reached 0.1 of time ago; bouncing back for that
        // time ends at -4.7.
        const Vector3f expected[] = {Vector3f(-4.7f, 0, 0), Vector3f(1, 0, 0)};
        ASSERT_EQ(particles.collisionEvents.size(), 1u) << type;
        const ParticleCollisionEvent& e = particles.collisionEvents[0];
        const Vector3f event[] = {Vector3f(e.intersection[0], e.intersection[1], e.intersection[2]),
            Vector3f(e.normal[0], e.normal[1], e.normal[2]), Vector3f(e.velocity[0], e.velocity[1], e.velocity[2])};
        // The event holds the contact point, the surface normal and the velocity before the
        // bounce, all in world space. That is why its velocity still points down while the
        // particle's own already points away.
        const Vector3f expectedEvent[] = {Vector3f(0, 0.2f, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0)};
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(Position(0)[axis], expected[0][axis], 1e-5f) << type;
            EXPECT_NEAR(Velocity(0)[axis], expected[1][axis], 1e-5f) << type;
            for (int v = 0; v < 3; ++v)
                EXPECT_NEAR(event[v][axis], expectedEvent[v][axis], 1e-5f) << type << " " << v;
        }
    }
}

TEST_F(CollisionFixture, CachedQualitiesAnswerOutsideTheBudgetFromEarlierHits)
{
    ScriptedRaycast raycast;
    SetRaycastInterface(&raycast);
    CollisionModule& m = modules.collision;
    m.type = 1;
    m.quality = 2;
    // Preparation creates the cache for the cached qualities, so it has to run after the quality
    // is set and before the first update that looks in the cache.
    CollisionModulePreparePlanes(m, job);
    ASSERT_NE(m.cache, nullptr);
    Spawn(4, Vector3f(0, 0.4f, 0), Vector3f(0, -10, 0), 1.0f);

    // With no budget each particle must be answered from the cache, and a miss counts as no
    // collision, so the particles pass on unchanged and the next update can reuse them.
    state.raycastBudget = 0;
    CollisionModuleUpdate(job, particles, 0, 0.05f);
    EXPECT_EQ(raycast.calls, 0);
    EXPECT_EQ(particles.velocityY[0], -10.0f) << "an empty cache finds nothing";

    state.raycastBudget = 4;
    // Four particles use up the budget of four, in one packet and one call, and each stores its
    // hit. The bounce moves them, so they have to be spawned again before the same paths can be
    // looked up.
    CollisionModuleUpdate(job, particles, 0, 0.05f);
    EXPECT_EQ(raycast.calls, 1);
    EXPECT_EQ(CollisionCacheSize(*m.cache), 4u);
    EXPECT_EQ(state.raycastBudget, 0u);
    EXPECT_GT(particles.velocityY[0], 0.0f);

    // No budget left: the same paths are answered from the cache.
    Spawn(4, Vector3f(0, 0.4f, 0), Vector3f(0, -10, 0), 1.0f);
    // The budget is still 0 from the update before. The call count staying at 1 shows that the
    // bounces come from the stored hits and not from a new query.
    CollisionModuleUpdate(job, particles, 0, 0.05f);
    EXPECT_EQ(raycast.calls, 1);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_GT(particles.velocityY[i], 0.0f) << i;
}

// Full-quality frames move the cursor on as well: back at a cached quality the window starts from the first
// particle, not where the last cached frame stopped.
TEST_F(CollisionFixture, FullQualityFramesMoveTheBudgetCursorOn)
{
    ScriptedRaycast raycast;
    SetRaycastInterface(&raycast);
    CollisionModule& m = modules.collision;
    m.type = 1;
    m.quality = 1;
    CollisionModulePreparePlanes(m, job);
    const struct
    {
        int32_t quality;
        uint64_t budget;
        int32_t firstQueried;
        // The numbers fit a window that starts at the cursor and is as long as the budget. The
        // second frame's window runs from 4 to 12 and only particles 4 to 7 exist in it, so 4 of
        // the budget of 8 remain, although the full-quality query itself starts at particle 0. In
        // the third frame 12 lies past the 8 particles, so the window starts over at 0.
        uint64_t cursor, left;
    } frames[] = {{1, 4, 0, 4, 0}, {0, 8, 0, 12, 4}, {1, 4, 0, 4, 0}};
    for (const auto& frame : frames)
    {
        m.quality = frame.quality;
        Spawn(8, Vector3f(0, 0.4f, 0), Vector3f(0, -10, 0), 1.0f);
        state.raycastBudget = frame.budget;
        CollisionModuleUpdate(job, particles, 0, 0.05f);
        ASSERT_FALSE(raycast.seen.empty());
        EXPECT_EQ(raycast.seen[0].particleIndex[0], frame.firstQueried) << frame.quality;
        EXPECT_EQ(state.worldCollisionCursor, frame.cursor) << frame.quality;
        EXPECT_EQ(state.raycastBudget, frame.left) << frame.quality;
    }
}

// The response draws repeat from play to play: awake and restart reseed the module from the seed they are
// given, and the next update goes on from there whatever the system's seed has become.
TEST_F(CollisionFixture, AwakeAndRestartReseedFromTheSystemSeed)
{
    ParticleRandom4 expected;
    expected.Seed(77);
    for (bool awake : {true, false})
    {
        uint32_t drawn[4];
        // Moves the generator off its current state first. Without this the restart pass would
        // begin with the state that awake had just set, and would succeed even if restart did
        // nothing.
        ParticleRandom4Next(modules.collision.random, drawn);
        if (awake)
            ParticleModuleOps::awake(kParticleModuleCollisionModule, modules.collision, 77);
        else
            ParticleModuleOps::restart(kParticleModuleCollisionModule, modules.collision, 77);
        EXPECT_EQ(std::memcmp(&modules.collision.random, &expected, sizeof(expected)), 0) << awake;
        settings.randomSeed = 78;
        // Preparation runs with the system's seed changed to 78 and must not touch the generator;
        // if it reseeded here, the draws would no longer repeat from play to play.
        CollisionModulePreparePlanes(modules.collision, job);
        EXPECT_EQ(std::memcmp(&modules.collision.random, &expected, sizeof(expected)), 0) << awake;
    }
}

// The queued pushes go to the physics of the collision mode: the three-dimensional bodies in mode 0; mode 1
// has no physics here, so its pushes reach no three-dimensional body.
TEST_F(CollisionFixture, ColliderPushesGoToThePhysicsOfTheCollisionMode)
{
    ScriptedRaycast raycast;
    SetRaycastInterface(&raycast);
    const char* components[] = {"Transform", "ParticleSystem", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Pushing", components);
    ParticleSystem& system = *go->QueryComponent<ParticleSystem>();
    ParticleCollisionForce force = {};
    force.force = Vector3f(0, 3, 0);
    force.position = Vector3f(1, 2, 3);
    for (int32_t mode : {1, 0})
    {
        raycast.applied.clear();
        system.GetModules().collision.collisionMode = mode;
        dynamic_array<uint8_t>& queue = system.GetState().physicsQueryBatch;
        // The queue is a plain byte array holding force records back to back, so its size has to
        // be a whole multiple of the record's size. Records are copied in as bytes.
        queue.resize_uninitialized(sizeof(force));
        std::memcpy(queue.data(), &force, sizeof(force));
        CollisionModuleApplyForces(system);
        queue.clear();
        ASSERT_EQ(raycast.applied.size(), mode == 0 ? 1u : 0u) << mode;
        if (mode == 0)
        {
            EXPECT_EQ(raycast.applied[0].force.y, 3.0f);
        }
    }
    DestroyGameObjectHierarchy(*go);
}

// A plane is its transform's up axis through its position; components within 1e-5 of 0 are dropped before the
// normal is made unit length, and the distance follows the same scale.
TEST_F(CollisionFixture, PlanesComeFromTheirTransformsUpAxis)
{
    const char* components[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Plane", components);
    Transform& t = *go->QueryComponent<Transform>();
    struct Case
    {
        float angleZ; // radians
        Vector3f position;
        Vector3f normal;
        float distance;
    } cases[] = {
        {0.0f, Vector3f(3, 2, 1), Vector3f(0, 1, 0), -2.0f},
        {5e-6f, Vector3f(3, 2, 1), Vector3f(0, 1, 0), -1.999985f}, // the distance is taken before the drop
        {1.5707964f, Vector3f(3, 2, 1), Vector3f(-1, 0, 0), 3.0f},
    };
    for (const Case& c : cases)
    {
        TransformSetPositionAndRotation(t, c.position, Quaternionf(0.0f, 0.0f, std::sin(c.angleZ * 0.5f), std::cos(c.angleZ * 0.5f)));
        for (PPtr<Transform>& plane : modules.collision.planes)
            plane = PPtr<Transform>();
        modules.collision.planes[2] = PPtr<Transform>(t.GetInstanceID());
        CollisionModulePreparePlanes(modules.collision, job);
        const ParticleModuleJobData* data = FindParticleModuleJobData(job);
        ASSERT_NE(data, nullptr);
        // Each case prepares the same job again and still finds one plane, so preparation rebuilds
        // the list and does not append to it.
        ASSERT_EQ(data->planes.size(), 1u) << "the unset references are skipped";
        const CollisionPlaneSample& plane = data->planes[0];
        EXPECT_EQ(plane.normal.x, c.normal.x) << c.angleZ;
        EXPECT_EQ(plane.normal.y, c.normal.y) << c.angleZ;
        EXPECT_EQ(plane.normal.z, c.normal.z) << c.angleZ;
        EXPECT_NEAR(plane.distance, c.distance, 1e-6f) << c.angleZ;
        EXPECT_EQ(plane.instanceID, t.GetInstanceID());
    }
    DestroyGameObjectHierarchy(*go);
}

TEST(CollisionModuleRecord, ClampsOldVersionsAndBindings)
{
    CollisionModule m;
    CollisionModuleResetToDefaults(m);
    EXPECT_EQ(m.m_Bounce.scalar, 1.0f);
    EXPECT_EQ(m.maxCollisionShapes, 256);
    EXPECT_EQ(m.collidesWith.m_Bits, 0xFFFFFFFFu);
    EXPECT_TRUE(m.multiplyColliderForceByCollisionAngle);

    m.m_Dampen.scalar = 3.0f, m.m_Bounce.scalar = -1.0f, m.m_EnergyLossOnCollision.scalar = NAN;
    // The limits depend on each other: the maximum kill speed is first raised from -4 to 0, and
    // the minimum of 2 is then held down to that maximum, so both end up at 0. The NaN energy loss
    // set above must load as 0, which a plain comparison against the bounds would not guarantee.
    m.maxKillSpeed = -4.0f, m.minKillSpeed = 2.0f, m.radiusScale = 0.0f, m.maxCollisionShapes = -3, m.colliderForce = -1.0f;
    m.voxelSize = -1.0f;
    CollisionModule read;
    CollisionModuleResetToDefaults(read);
    ASSERT_TRUE(ParticleTestReadModule(read, ParticleTestModuleBytes(m)));
    EXPECT_EQ(read.m_Dampen.scalar, 1.0f);
    EXPECT_EQ(read.m_Bounce.scalar, 0.0f);
    EXPECT_EQ(read.m_EnergyLossOnCollision.scalar, 0.0f);
    EXPECT_EQ(read.maxKillSpeed, 0.0f);
    EXPECT_EQ(read.minKillSpeed, 0.0f);
    EXPECT_EQ(read.radiusScale, 0.01f);
    EXPECT_EQ(read.maxCollisionShapes, 0);
    EXPECT_EQ(read.colliderForce, 0.0f);
    EXPECT_EQ(read.voxelSize, -1.0f) << "the voxel size is not checked on load";

    // Version 1: plain floats for the three factors, and world collision at full size.
    ParticleTestTree tree("CollisionModule", 1);
    tree.Add(0, "enabled", "bool", 1, 0x4000);
    tree.Add(0, "type", "int", 4);
    tree.Add(0, "collisionMode", "int", 4);
    tree.Add(0, "dampen", "float", 4);
    tree.Add(0, "bounce", "float", 4);
    tree.Add(0, "energyLossOnCollision", "float", 4);
    tree.Add(0, "radiusScale", "float", 4);
    CollisionModule old;
    CollisionModuleResetToDefaults(old);
    // The bytes follow the tree field by field: the bool with three bytes of padding, type 1, mode
    // 0, then the four floats. Changing the order or size of a field above means changing this
    // line as well.
    ParticleTestConvertModule(old, tree.tree, ParticleTestBytes().U8(1).U8(0).U8(0).U8(0).U32(1).U32(0).F32(0.25f).F32(0.5f).F32(0.75f).F32(3.0f).data);
    EXPECT_TRUE(old.enabled);
    EXPECT_EQ(old.m_Dampen.scalar, 0.25f);
    EXPECT_EQ(old.m_Bounce.scalar, 0.5f);
    EXPECT_EQ(old.m_EnergyLossOnCollision.scalar, 0.75f);
    // Only the scales come from the old floats: the lower constants keep their values.
    EXPECT_EQ(old.m_Dampen.minScalar, 0.0f);
    EXPECT_EQ(old.m_Bounce.minScalar, 1.0f);
    EXPECT_EQ(old.m_EnergyLossOnCollision.minScalar, 0.0f);
    EXPECT_EQ(old.radiusScale, 0.01f);

    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    const ParticleTableBindings& b = CollisionModulePropertyBindings();
    ASSERT_EQ(b.GetRowCount(), 12u);
    EXPECT_STREQ(b.GetRows()[9].path, "CollisionModule.collidesWithDynamic");
    EXPECT_STREQ(b.GetRows()[11].path, "CollisionModule.colliderForce");
    // The binding addresses properties by row number, and row 3 is the bounce. Inserting or
    // reordering rows shifts these indices, so the row count and the paths are checked along with
    // it.
    b.SetFloatValue(*system, 3, 5.0f);
    EXPECT_EQ(system->GetModules().collision.m_Bounce.scalar, 5.0f) << "no clamp through the binding";
    DestroyObjectAndFree(system);
}

// Until a wake-up seeds it from the system, the response generator holds the state of seed 0 in every lane.
TEST(CollisionModuleRecord, EveryResponseLaneStartsFromTheSameState)
{
    const CollisionModule m;
    // Each word is the one before it times 1812433253 plus 1, modulo 2^32, starting from the seed:
    // 0, 1, 1812433254, 1900727103.
    const uint32_t seedZero[4] = {0u, 1u, 1812433254u, 1900727103u};
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(m.random.x[lane], seedZero[0]) << lane;
        EXPECT_EQ(m.random.y[lane], seedZero[1]) << lane;
        EXPECT_EQ(m.random.z[lane], seedZero[2]) << lane;
        EXPECT_EQ(m.random.w[lane], seedZero[3]) << lane;
    }
}

// The stored layout of version 3: fields in order with their types, the layer mask as a bit field and the
// two alignment points after the bool runs.
TEST(CollisionModuleRecord, StoredLayoutNamesItsFieldsInOrder)
{
    CollisionModule m;
    CollisionModuleResetToDefaults(m);
    const TypeTree tree = ParticleTestModuleTree(m);
    EXPECT_EQ(TypeTreeIterator(&tree, 0).Version(), 3);
    std::string planes;
    for (int i = 0; i < 6; ++i)
        planes += "plane" + std::to_string(i) + " PPtr<Transform>\n  m_FileID int\n  m_PathID SInt64\n";
    // The outline is compared as one string, so a renamed, moved or retyped field fails here, as
    // does a lost alignment mark. Stored data is read by this layout, so a deliberate change also
    // needs the version number above to be looked at.
    EXPECT_EQ(ParticleTestTreeOutline(tree),
        "enabled bool align\n"
        "type int\n"
        "collisionMode int\n"
        "colliderForce float\n"
        "multiplyColliderForceByParticleSize bool\n"
        "multiplyColliderForceByParticleSpeed bool\n"
        "multiplyColliderForceByCollisionAngle bool align\n" +
            planes +
            "m_Dampen MinMaxCurve\n"
            "m_Bounce MinMaxCurve\n"
            "m_EnergyLossOnCollision MinMaxCurve\n"
            "minKillSpeed float\n"
            "maxKillSpeed float\n"
            "radiusScale float\n"
            "collidesWith BitField\n"
            "  m_Bits unsigned int\n"
            "maxCollisionShapes int\n"
            "quality int\n"
            "voxelSize float\n"
            "collisionMessages bool\n"
            "collidesWithDynamic bool\n"
            "interiorCollisions bool align\n");
}

// A running system meets a plane of the scene: the update's preparation resolves the plane's transform, the
// job moves it into the simulation space and every step bounces the particles that reach it, recording the
// plane as the body of each event. The emitter is turned and raised so that the local space is not the world.
TEST(CollisionModuleSystem, ARunningSystemBouncesOffAPlaneOfTheScene)
{
    LogCapture quiet; // the renderer the reset asks for is not linked here
    const char* planeComponents[] = {"Transform", nullptr};
    GameObject* wall = CreateGameObjectWithComponents("Wall", planeComponents);
    Transform& wallTransform = *wall->QueryComponent<Transform>();
    // Up axis turned to -x: the wall is the world plane x = 3, facing the emitter.
    TransformSetPositionAndRotation(wallTransform, Vector3f(3, 0, 0), Quaternionf(0.0f, 0.0f, 0.70710678f, 0.70710678f));
    const char* components[] = {"Transform", "ParticleSystem", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Bouncing", components);
    // The emitter's z axis points along world +x, from one unit above the floor.
    TransformSetPositionAndRotation(*go->QueryComponent<Transform>(), Vector3f(0, 1, 0), Quaternionf(0.0f, 0.70710678f, 0.0f, 0.70710678f));
    ParticleSystem* s = go->QueryComponent<ParticleSystem>();
    ParticleSystemModuleSet& m = s->GetModules();
    s->GetSettings().startDelay.scalar = 0.0f;
    s->GetSettings().simulationSpace = kParticleSimulationLocal;
    ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 10.0f);
    ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveScalar, 5.0f);
    ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 0.0f);
    // With the shape off, particles leave from the emitter's origin straight along its local z
    // axis. At speed 5 without gravity they cover the 3 units in 0.6 s, so those born early in the
    // simulated second have time to come back. The lifetime of 10 keeps any from dying of age
    // meanwhile.
    m.shape.enabled = false;
    m.emission.enabled = true;
    ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 20.0f);
    CollisionModule& collision = m.collision;
    collision.enabled = true;
    collision.collisionMessages = true;
    collision.planes[4] = PPtr<Transform>(wallTransform.GetInstanceID());

    ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 1.0f);

    const ParticleStorage& p = s->GetParticles();
    ASSERT_GT(p.GetParticleCount(), 10u);
    size_t bounced = 0;
    for (size_t i = 0; i < p.GetParticleCount(); ++i)
    {
        // Local z runs along world x: no particle got through the wall, two units and a half radius from it.
        EXPECT_LE(p.positionZ[i], 3.0f) << i;
        bounced += p.velocityZ[i] < 0.0f ? 1 : 0;
    }
    EXPECT_GT(bounced, 0u) << "the particles that reached the wall come back";
    EXPECT_FALSE(p.collisionEvents.empty());
    for (const ParticleCollisionEvent& e : p.collisionEvents)
    {
        // The normal and the contact point tell the spaces apart: the wall's normal is -x in the
        // world but -z in the emitter's local space, and the contact height is 1 in the world but
        // 0 locally.
        EXPECT_EQ(e.bodyInstanceID, wallTransform.GetInstanceID());
        EXPECT_NEAR(e.normal[0], -1.0f, 1e-5f) << "events report the world's normal";
        EXPECT_NEAR(e.intersection[1], 1.0f, 1e-4f) << "and world positions";
    }
    DestroyGameObjectHierarchy(*go);
    DestroyGameObjectHierarchy(*wall);
}
