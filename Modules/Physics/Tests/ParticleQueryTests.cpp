#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Modules/Physics/PhysicsQueries.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace
{
// A packet whose lanes all sit still far from everything, but the ones a test sets.
ParticleCollisionPacket IdlePacket(int32_t firstIndex)
{
    ParticleCollisionPacket p;
    for (int lane = 0; lane < 4; ++lane)
    {
        p.particleIndex[lane] = firstIndex + lane;
        p.previousX[lane] = p.currentX[lane] = 50.0f + 3.0f * static_cast<float>(lane);
        p.previousY[lane] = p.currentY[lane] = 50.0f;
        p.previousZ[lane] = p.currentZ[lane] = 50.0f;
        p.radius[lane] = 0.1f;
    }
    return p;
}

void SetLane(ParticleCollisionPacket& p, int lane, const Vector3f& from, const Vector3f& to, float radius = 0.1f)
{
    p.previousX[lane] = from.x;
    p.previousY[lane] = from.y;
    p.previousZ[lane] = from.z;
    p.currentX[lane] = to.x;
    p.currentY[lane] = to.y;
    p.currentZ[lane] = to.z;
    p.radius[lane] = radius;
}

ParticleCollideSettings Settings(float force = 0.0f)
{
    return ParticleCollideSettings{-1, 16, force, 1, 0, 0, 0};
}

class ParticleQueryTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        raycast = GetRaycastInterface();
        ASSERT_TRUE(raycast);
    }
    void TearDown() override
    {
        SetWorldPlayingFlag(true);
        PhysicsTest::TearDown();
    }
    // A 2-unit cube with its top face at y = 1.
    BoxCollider* Crate(const char* name, const Vector3f& at = Vector3f::zero)
    {
        GameObject* go = Make(name);
        TransformSetWorldPosition(T(go), at);
        return Box(go, Vector3f(2, 2, 2));
    }
    void Collide(const ParticleCollisionPacket& packet, uint32_t validCount, const ParticleCollideSettings& settings,
        ParticleCollisionContext context = ParticleCollisionContext{{0.02f, 0.02f, 0.02f, 0.02f}})
    {
        hits.clear();
        forces.clear();
        raycast->BatchCollide(context, &packet, 1, validCount, settings, hits, forces);
    }

    IRaycast* raycast = nullptr;
    dynamic_array<ParticleCollisionHit> hits{kMemTempAlloc};
    dynamic_array<ParticleCollisionForce> forces{kMemTempAlloc};
};
} // namespace

TEST_F(ParticleQueryTest, PathsHitTheFirstSurfaceAndSpheresInsideArePushedOut)
{
    BoxCollider* crate = Crate("crate");
    ParticleCollisionPacket packet = IdlePacket(0);
    SetLane(packet, 0, Vector3f(0, 3, 0), Vector3f(0, 0.5f, 0));
    SetLane(packet, 2, Vector3f(0.3f, 0.8f, 0), Vector3f(0.3f, 0.9f, 0));
    Collide(packet, 4, Settings());
    ASSERT_EQ(hits.size(), 2u);
    const ParticleCollisionHit& falling = hits[0];
    EXPECT_EQ(falling.particleIndex, 0);
    EXPECT_EQ(falling.colliderInstanceID, crate->GetInstanceID());
    EXPECT_EQ(falling.bodyInstanceID, crate->GetInstanceID());
    EXPECT_NEAR(falling.direction.y, -1.0f, 1e-5f);
    // The particle's centre where its sphere meets the top face.
    EXPECT_NEAR(falling.position.y, 1.1f, 0.01f);
    EXPECT_NEAR(falling.normal.y, 1.0f, 1e-3f);
    // Started 0.2 below the top inside the box: out through the nearest face, normal facing out.
    const ParticleCollisionHit& inside = hits[1];
    EXPECT_EQ(inside.particleIndex, 2);
    EXPECT_NEAR(inside.normal.y, 1.0f, 1e-3f);
    EXPECT_NEAR(inside.position.y, 0.8f + 0.2f + 0.1f * 0.849f, 0.01f);
}

TEST_F(ParticleQueryTest, TriggersAndLanesPastTheValidCountAreNotCollided)
{
    BoxCollider* zone = Crate("zone");
    zone->SetTrigger(true);
    ParticleIntersectPacket packet;
    static_cast<ParticleCollisionPacket&>(packet) = IdlePacket(0);
    SetLane(packet, 1, Vector3f(0, 3, 0), Vector3f(0, -3, 0));
    for (int lane = 0; lane < 4; ++lane)
        packet.result[lane] = 7;
    Collide(packet, 4, Settings());
    EXPECT_TRUE(hits.empty());
    // The intersect form counts triggers, and answers every lane.
    Component* colliders[] = {zone};
    raycast->BatchIntersectColliders(&packet, 1, colliders, 1);
    EXPECT_EQ(packet.result[0], 0);
    EXPECT_EQ(packet.result[1], 1);
    EXPECT_EQ(packet.result[2], 0);

    zone->SetTrigger(false);
    Collide(packet, 1, Settings());
    EXPECT_TRUE(hits.empty()) << "lane 1 is past the valid count";
    Collide(packet, 2, Settings());
    EXPECT_EQ(hits.size(), 1u);
}

TEST_F(ParticleQueryTest, OnlyMovingBodiesOfAPlayingWorldTakeForces)
{
    GameObject* go = Make("target");
    Box(go, Vector3f(2, 2, 2));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    ParticleCollisionPacket packet = IdlePacket(0);
    SetLane(packet, 0, Vector3f(0, 3, 0), Vector3f(0, 0.5f, 0));
    struct Case
    {
        float force;
        bool kinematic;
        bool playing;
        size_t forces;
    } cases[] = {{0.0f, false, true, 0}, {5.0f, true, true, 0}, {5.0f, false, false, 0}, {5.0f, false, true, 1}};
    for (const Case& c : cases)
    {
        body->SetIsKinematic(c.kinematic);
        SetWorldPlayingFlag(c.playing);
        Collide(packet, 4, Settings(c.force));
        EXPECT_EQ(hits.size(), 1u);
        EXPECT_EQ(forces.size(), c.forces) << c.force << " " << c.kinematic << " " << c.playing;
    }
    ASSERT_EQ(forces.size(), 1u);
    EXPECT_EQ(hits[0].bodyInstanceID, body->GetInstanceID());
    EXPECT_NEAR(forces[0].force.y, -5.0f, 1e-4f);
    // By speed, each lane's speed comes from the time its own lane moved: 2.5 units in 0.5 s.
    ParticleCollideSettings bySpeed = Settings(5.0f);
    bySpeed.multiplyBySpeed = 1;
    Collide(packet, 4, bySpeed, ParticleCollisionContext{{0.5f, 0.02f, 0.02f, 0.02f}});
    ASSERT_EQ(forces.size(), 1u);
    EXPECT_NEAR(forces[0].force.y, -25.0f, 1e-3f);
    raycast->ApplyCollisionForces(forces.data(), static_cast<uint32_t>(forces.size()));
    Step(1);
    EXPECT_LT(body->GetVelocity().y, 0.0f);
}

// The force scales by the share of the path into the surface and by the particle's volume: a path at 45
// degrees onto the top face gives 1/sqrt(2), a radius of 0.1 gives (4/3) pi 0.001.
TEST_F(ParticleQueryTest, ColliderForceScalesByCollisionAngleAndParticleSize)
{
    GameObject* go = Make("target");
    Box(go, Vector3f(2, 2, 2));
    Add<Rigidbody>(go)->SetUseGravity(false);
    ParticleCollisionPacket packet = IdlePacket(0);
    SetLane(packet, 0, Vector3f(-1, 2.5f, 0), Vector3f(1, 0.5f, 0));
    const float angle = std::sqrt(0.5f), volume = 4.1887903f * 0.001f;
    struct Case
    {
        bool byAngle;
        bool bySize;
        float magnitude;
    } cases[] = {{false, false, 5.0f}, {true, false, 5.0f * angle}, {false, true, 5.0f * volume}, {true, true, 5.0f * angle * volume}};
    for (const Case& c : cases)
    {
        ParticleCollideSettings settings = Settings(5.0f);
        settings.multiplyByCollisionAngle = c.byAngle;
        settings.multiplyBySize = c.bySize;
        Collide(packet, 4, settings);
        ASSERT_EQ(forces.size(), 1u);
        // Along the particle's heading, applied where its sphere met the face.
        EXPECT_NEAR(forces[0].force.x, c.magnitude * angle, 1e-4f * c.magnitude) << c.byAngle << " " << c.bySize;
        EXPECT_NEAR(forces[0].force.y, -c.magnitude * angle, 1e-4f * c.magnitude) << c.byAngle << " " << c.bySize;
        EXPECT_NEAR(forces[0].position.y, 1.0f + 0.0849f + 0.0151f * angle, 1e-4f);
    }
}

// Particle and flare jobs query the scene from worker threads at once: each thread's batch collisions,
// collider intersections and closest rays give what one thread alone gets. A grid of crates gives the
// broadphase a tree deep enough for traversals to overlap, and each thread casts its own rays.
TEST_F(ParticleQueryTest, ConcurrentBatchQueriesAndRaysGiveTheOneThreadResults)
{
    const int kGrid = 8;
    std::vector<BoxCollider*> crates;
    for (int i = 0; i < kGrid * kGrid; ++i)
        crates.push_back(Crate("crate", Vector3f(3.0f * static_cast<float>(i % kGrid), 0, 3.0f * static_cast<float>(i / kGrid))));
    BoxCollider* zone = Crate("zone", Vector3f(-6, 0, 0));
    ParticleCollisionPacket packet = IdlePacket(0);
    SetLane(packet, 0, Vector3f(0, 3, 0), Vector3f(0, 0.5f, 0));
    SetLane(packet, 1, Vector3f(3.5f, 3, 0.5f), Vector3f(3.5f, -3, 0.5f));
    // The packet's box spans the grid, so every crate is a candidate.
    const ParticleCollideSettings settings{-1, 128, 0.0f, 1, 0, 0, 0};
    Collide(packet, 4, settings);
    const size_t expectedHits = hits.size();
    ASSERT_EQ(expectedHits, 2u);
    // Over crate i a ray from above hits its top; half-way between two crates it hits nothing.
    auto over = [](int i, bool between) {
        const float x = 3.0f * static_cast<float>(i % kGrid) + (between ? 1.5f : 0.0f);
        return PhysicsRay{Vector3f(x, 10, 3.0f * static_cast<float>(i / kGrid)), Vector3f(0, -1, 0)};
    };

    const int kThreads = 4, kRounds = 100;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            // As the engine's worker threads start.
            MemoryManagerThreadInitialize(64 * 1024);
            {
                dynamic_array<ParticleCollisionHit> mine(kMemPhysics);
                dynamic_array<ParticleCollisionForce> myForces(kMemPhysics);
                Component* colliders[] = {zone};
                for (int round = 0; round < kRounds; ++round)
                {
                    mine.clear();
                    myForces.clear();
                    raycast->BatchCollide(ParticleCollisionContext{{0.02f, 0.02f, 0.02f, 0.02f}}, &packet, 1, 4, settings, mine, myForces);
                    ParticleIntersectPacket intersect;
                    static_cast<ParticleCollisionPacket&>(intersect) = IdlePacket(0);
                    SetLane(intersect, t % 4, Vector3f(-6, 3, 0), Vector3f(-6, -3, 0));
                    raycast->BatchIntersectColliders(&intersect, 1, colliders, 1);
                    bool wrong = mine.size() != expectedHits || intersect.result[t % 4] != 1;
                    for (int i = t; i < kGrid * kGrid; i += kThreads)
                    {
                        RaycastHit hit;
                        wrong |= !raycast->ServiceRaycast(over(i, false), -1, 0, hit, 100.0f) || hit.collider != crates[size_t(i)] ||
                                 std::fabs(hit.distance - 9.0f) > 1e-3f;
                        wrong |= i % kGrid != kGrid - 1 && raycast->ServiceRaycast(over(i, true), -1, 0, hit, 100.0f);
                    }
                    mismatches.fetch_add(wrong ? 1 : 0);
                }
            }
            MemoryManagerThreadCleanup();
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(mismatches.load(), 0);
}
