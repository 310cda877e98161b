/*
 * Runs the trigger module against a fake raycast service whose volume is a simple limit on x, so
 * the expected hits can be worked out by hand. The fixture installs the fake and puts one collider
 * entry in the job's module data; a pass then sends particle paths to the fake and turns the
 * answers into kills or list entries. Enter and exit also depend on what earlier passes
 * remembered, so the order of passes matters in those tests. The record tests cover the stored
 * form, the bindings and the remapping of references.
 */
#include <gtest/gtest.h>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleModules/TriggerModule.h"
#include "Modules/Particles/ParticleModules/UVModule.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"

namespace
{
// A volume filling x < 1 (world space), tested on the swept path's end.
class VolumeRaycast final : public IRaycast
{
public:
    void BatchCollide(const ParticleCollisionContext&, const ParticleCollisionPacket*, uint32_t, uint32_t, const ParticleCollideSettings&,
        dynamic_array<ParticleCollisionHit>&, dynamic_array<ParticleCollisionForce>&) override {}
    void ApplyCollisionForces(const ParticleCollisionForce*, uint32_t) override {}
    // A packet carries four particles, one per lane. A lane hits when the smaller of its two x
    // values is below 1, so either end of the path can count: 0.5 to 1.5 is a hit, 1.4 to 1.5 is
    // not. With no colliders no lane hits.
    void BatchIntersectColliders(ParticleIntersectPacket* packets, uint32_t packetCount, Component* const*, uint32_t colliderCount) override
    {
        ++calls;
        for (uint32_t g = 0; g < packetCount; ++g)
            for (int k = 0; k < 4; ++k)
                packets[g].result[k] = colliderCount > 0 && std::min(packets[g].previousX[k], packets[g].currentX[k]) < 1.0f ? 1 : 0;
    }
    bool ServiceRaycast(const PhysicsRay&, int32_t, int32_t, RaycastHit&, float) override { return false; }
    void ServiceRaycastAll(const PhysicsRay&, int32_t, int32_t, dynamic_array<RaycastHit>&, float) override {}
    GameObject* HitGameObject(const RaycastHit&) override { return nullptr; }
    int calls = 0;
};

struct TriggerFixture : ::testing::Test
{
    void SetUp() override
    {
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
        // World space lets the fake compare particle x with its limit directly.
        settings.simulationSpace = kParticleSimulationWorld;
        TriggerModuleResetToDefaults(modules.trigger);
        modules.trigger.enabled = true;
        SetRaycastInterface(&raycast);
        // The fake never looks at the colliders; one entry stands for a resolved volume.
        GetParticleModuleJobData(job).triggerColliders.push_back(reinterpret_cast<Component*>(&raycast));
    }
    void TearDown() override
    {
        ReleaseParticleModuleJob(job);
        // The interface points at a fixture member, so it must be dropped before the fixture is
        // destroyed.
        SetRaycastInterface(nullptr);
    }
    // Particles at x = 0, 2, 0.5, 3 (inside, outside, inside, outside).
    void Spawn(std::vector<float> xs = {0.0f, 2.0f, 0.5f, 3.0f})
    {
        ASSERT_TRUE(particles.Resize(xs.size()));
        for (size_t i = 0; i < xs.size(); ++i)
        {
            particles.positionX[i] = xs[i], particles.positionY[i] = particles.positionZ[i] = 0.0f;
            // Zero velocities shrink the swept path to a point, so position alone decides inside
            // or outside unless a test sets a speed.
            particles.velocityX[i] = particles.velocityY[i] = particles.velocityZ[i] = 0.0f;
            particles.animatedVelocityX[i] = particles.animatedVelocityY[i] = particles.animatedVelocityZ[i] = 0.0f;
            particles.sizeX[i] = 0.1f;
            particles.ageNormalised[i] = 10.0f;
        }
    }
    std::vector<uint32_t> List(int which) const
    {
        return std::vector<uint32_t>(particles.triggerLists[which].begin(), particles.triggerLists[which].end());
    }
    void Pass() { TriggerModuleUpdate(job, particles, 0, particles.GetParticleCount(), nullptr, 0.02f); }

    VolumeRaycast raycast;
    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
};
} // namespace

// Kill shows as age 100, callback as an index in the list for that condition. The callback case
// comes last so that the lists are full when the all-ignore pass has to empty them.
TEST_F(TriggerFixture, ActionsPerCondition)
{
    struct Case
    {
        int32_t inside, outside;
        float ages[4];
        std::vector<uint32_t> insideList, outsideList;
    } cases[] = {
        {kParticleTriggerKill, kParticleTriggerIgnore, {100, 10, 100, 10}, {}, {}},
        {kParticleTriggerIgnore, kParticleTriggerKill, {10, 100, 10, 100}, {}, {}},
        {kParticleTriggerCallback, kParticleTriggerCallback, {10, 10, 10, 10}, {0, 2}, {1, 3}},
    };
    for (const Case& c : cases)
    {
        modules.trigger.inside = c.inside;
        modules.trigger.outside = c.outside;
        Spawn();
        Pass();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(particles.ageNormalised[i], c.ages[i]) << c.inside << " " << c.outside << " " << i;
        EXPECT_EQ(List(kParticleTriggerInside), c.insideList);
        EXPECT_EQ(List(kParticleTriggerOutside), c.outsideList);
    }
    // All ignore: the lists are emptied and nothing is tested.
    modules.trigger.inside = modules.trigger.outside = kParticleTriggerIgnore;
    // The cases above have already made queries, so only the difference counts. Enter and exit
    // keep their defaults here, so the test also relies on those being ignore.
    const int before = raycast.calls;
    Pass();
    EXPECT_EQ(raycast.calls, before);
    EXPECT_TRUE(List(kParticleTriggerInside).empty());
}

TEST_F(TriggerFixture, NewParticlesAddToTheListsAndSweepTheirOwnTime)
{
    modules.trigger.inside = kParticleTriggerCallback;
    modules.trigger.outside = kParticleTriggerCallback;
    Spawn({0.0f, 2.0f, 0.5f, 3.0f, 1.5f, 1.5f, 0.5f, 4.0f});
    particles.velocityX[4] = particles.velocityX[5] = 10.0f;
    TriggerModuleUpdate(job, particles, 0, 4, nullptr, 0.02f);
    // A group of new particles: lane 0 crossed x = 1 within its 0.1 s, lane 1 was born past it.
    const float lanes[4] = {0.1f, 0.01f, 0.0f, 0.0f};
    // The path reaches back from the current position by velocity times the lane's time. Particle
    // 4 began at 1.5 - 10 * 0.1 = 0.5, inside; particle 5 at 1.5 - 10 * 0.01 = 1.4, outside. With
    // the shared 0.02 s particle 4 would begin at 1.3 and miss, so its entry shows that the lane
    // times win.
    TriggerModuleUpdate(job, particles, 4, 8, lanes, 0.02f);
    // Entries are storage indices, not lane numbers, and the second range appends to what the
    // first one wrote.
    EXPECT_EQ(List(kParticleTriggerInside), (std::vector<uint32_t>{0, 2, 4, 6}));
    EXPECT_EQ(List(kParticleTriggerOutside), (std::vector<uint32_t>{1, 3, 5, 7}));
}

TEST_F(TriggerFixture, EnterAndExitFollowTheRememberedState)
{
    // Inside defaults to kill, which would age particles 0 and 2 to 100 on the first pass.
    modules.trigger.inside = kParticleTriggerIgnore;
    modules.trigger.enter = kParticleTriggerCallback;
    modules.trigger.exit = kParticleTriggerCallback;
    Spawn();
    // Spawned particles count as outside until a pass finds them inside, so 0 and 2 enter at once.
    Pass();
    EXPECT_EQ(List(kParticleTriggerEnter), (std::vector<uint32_t>{0, 2}));
    // A pass does not empty the enter list, so an unchanged list means that nothing was appended.
    Pass();
    EXPECT_EQ(List(kParticleTriggerEnter), (std::vector<uint32_t>{0, 2})) << "no new entries";
    // With zero velocity the path is just x = 5 and does not reach back to 0.5. Only the
    // remembered state tells that the particle was inside.
    particles.positionX[2] = 5.0f;
    Pass();
    EXPECT_EQ(List(kParticleTriggerExit), (std::vector<uint32_t>{2}));

    // Every volume gone: the particles still remembered inside leave.
    particles.triggerLists[kParticleTriggerExit].clear();
    GetParticleModuleJobData(job).triggerColliders.clear();
    Pass();
    EXPECT_EQ(List(kParticleTriggerExit), (std::vector<uint32_t>{0}));
    Pass();
    EXPECT_EQ(List(kParticleTriggerExit), (std::vector<uint32_t>{0})) << "the memory was cleared";

    // Exit kill marks the particle for its next step.
    modules.trigger.exit = kParticleTriggerKill;
    GetParticleModuleJobData(job).triggerColliders.push_back(reinterpret_cast<Component*>(&raycast));
    Spawn({0.0f});
    // The exit needs two passes: this one remembers the particle inside at x = 0, and the next
    // finds it outside at x = 4 and applies the kill.
    Pass();
    particles.positionX[0] = 4.0f;
    Pass();
    EXPECT_EQ(particles.ageNormalised[0], 100.0f);
}

TEST(TriggerModuleRecord, StoredFormAndBindings)
{
    TriggerModule m;
    TriggerModuleResetToDefaults(m);
    m.exit = 2;
    m.radiusScale = -5.0f;
    TriggerModule read;
    ASSERT_TRUE(ParticleTestReadModule(read, ParticleTestModuleBytes(m)));
    EXPECT_EQ(read.exit, 2);
    EXPECT_EQ(read.inside, kParticleTriggerKill);
    EXPECT_EQ(read.radiusScale, 0.01f);

    // Unresolvable references give no volumes.
    ParticleModuleJobData data;
    TriggerModuleResolveVolumes(read, data);
    EXPECT_TRUE(data.triggerColliders.empty());

    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    const ParticleTableBindings& b = TriggerModulePropertyBindings();
    ASSERT_EQ(b.GetRowCount(), 2u);
    // Row 1 is the radius scale. The binding lets 0 through unchanged, while the stored form above
    // came back raised to 0.01.
    b.SetFloatValue(*system, 1, 0.0f);
    EXPECT_EQ(system->GetModules().trigger.radiusScale, 0.0f);
    DestroyObjectAndFree(system);
}

// The stored layout as files hold it: the six references first, then the actions and the radius scale.
TEST(TriggerModuleRecord, StoredLayoutNamesItsFieldsInOrder)
{
    TriggerModule m;
    TriggerModuleResetToDefaults(m);
    std::string want = "enabled bool align\n";
    // A reference expands into its file and path ids, indented by two spaces, so a change in their
    // type or order fails here too.
    for (int i = 0; i < TriggerModule::kMaxShapes; ++i)
        want += "collisionShape" + std::to_string(i) + " PPtr<Component>\n  m_FileID int\n  m_PathID SInt64\n";
    want += "inside int\noutside int\nenter int\nexit int\nradiusScale float\n";
    EXPECT_EQ(ParticleTestTreeOutline(ParticleTestModuleTree(m)), want);
}

// The reference-remap kind visits every stored reference of the two modules that hold them, in stored
// order, and stores the answer back.
TEST(TriggerModuleRecord, RemapVisitsTheVolumesAndTheSheetSprites)
{
    // Records ids in the order they are asked for and answers id + 100, so both the visiting order
    // and the writing back can be checked.
    struct Shift final : GenerateIDFunctor
    {
        std::vector<int32_t> seen;
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
        {
            seen.push_back(id);
            return id + 100;
        }
    };
    TriggerModule trigger;
    TriggerModuleResetToDefaults(trigger);
    for (int i = 0; i < TriggerModule::kMaxShapes; ++i)
        trigger.shapes[i] = PPtr<Component>(i + 1);
    UVModule uv;
    UVModuleResetToDefaults(uv);
    uv.sprites.clear();
    // The 0 in the middle checks that this id is handed to the functor too and not skipped.
    for (int32_t id : {7, 0, 9})
        uv.sprites.push_back(UVModuleSprite{id});

    Shift shift;
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&shift);
    remapper.Transfer(trigger, "TriggerModule");
    remapper.Transfer(uv, "UVModule");
    EXPECT_EQ(shift.seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 9}));
    for (int i = 0; i < TriggerModule::kMaxShapes; ++i)
        EXPECT_EQ(trigger.shapes[i].GetInstanceID(), i + 101);
    EXPECT_EQ(uv.sprites[0].spriteInstanceID, 107);
    EXPECT_EQ(uv.sprites[2].spriteInstanceID, 109);
}
