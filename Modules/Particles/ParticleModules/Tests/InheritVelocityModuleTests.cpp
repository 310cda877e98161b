#include <gtest/gtest.h>

#include <cmath>

#include "Modules/Particles/ParticleModules/InheritVelocityModules.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/WindManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace
{
struct MotionFixture : ::testing::Test
{
    void SetUp() override
    {
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
        settings.simulationSpace = kParticleSimulationWorld;
        state.boundsMin = Vector3f(-10, -10, -10);
        state.boundsMax = Vector3f(10, 10, 10);
    }
    void TearDown() override
    {
        ReleaseParticleModuleJob(job);
        for (WindZone* zone : zones)
        {
            GetWindManager().RemoveZone(zone);
            delete zone;
        }
    }
    void Spawn(std::initializer_list<Vector3f> positions, float age = 50.0f)
    {
        ASSERT_TRUE(particles.Resize(positions.size()));
        size_t i = 0;
        for (const Vector3f& p : positions)
        {
            particles.positionX[i] = p.x, particles.positionY[i] = p.y, particles.positionZ[i] = p.z;
            particles.velocityX[i] = particles.velocityY[i] = particles.velocityZ[i] = 0.0f;
            particles.animatedVelocityX[i] = particles.animatedVelocityY[i] = particles.animatedVelocityZ[i] = 0.0f;
            particles.ageNormalised[i] = age;
            particles.randomSeed[i] = 7 + uint32_t(i);
            ++i;
        }
    }
    void AddZone(int32_t kind, Vector3f position, float radius, Vector3f wind, float weight, float pulse = 0.0f,
        const GameObject* owner = nullptr)
    {
        zones.push_back(new WindZone{kind, position, radius, wind, weight, pulse, 1.0f, owner});
        GetWindManager().AddZone(zones.back());
    }
    void Blow(float dt)
    {
        PrepareParticleModuleJob(job);
        ExternalForcesModuleUpdate(job, particles, 0, particles.GetParticleCount(), nullptr, dt);
    }

    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
    std::vector<WindZone*> zones;
};
} // namespace

TEST_F(MotionFixture, InheritedVelocityBySpaceModeAndCurve)
{
    InheritVelocityModule& m = modules.inheritVelocity;
    m.enabled = true;
    state.emitterVelocity = Vector3f(3, 0, 0);
    struct Case
    {
        int32_t space, mode;
        bool fading; // curve from 1 to 0, else constant 1
        float expectX;
    } cases[] = {
        {kParticleSimulationWorld, 1, false, 3.0f},  // follows the emitter now
        {kParticleSimulationWorld, 0, false, 0.0f},  // applied at birth, not per step
        {kParticleSimulationWorld, 0, true, 1.0f},   // birth velocity 2 times (1 - 0.5)
        {kParticleSimulationLocal, 1, false, 0.0f},  // only world-space simulations inherit
        {kParticleSimulationWorld, 7, true, 0.0f},   // unknown modes do nothing
    };
    for (const Case& c : cases)
    {
        settings.simulationSpace = c.space;
        m.mode = c.mode;
        if (c.fading)
            ParticleTestCurve(m.curve, 1.0f, {Keyframe{0.0f, 1.0f, 0.0f, 0.0f}, Keyframe{1.0f, 0.0f, 0.0f, 0.0f}});
        else
            ResetMinMaxCurve(m.curve, kMinMaxCurveScalar, 1.0f);
        Spawn({Vector3f(0, 0, 0)});
        particles.EnsureBirthEmitterVelocity();
        particles.birthEmitterVelocityX[0] = 2.0f;
        particles.birthEmitterVelocityY[0] = particles.birthEmitterVelocityZ[0] = 0.0f;
        InheritVelocityModuleUpdate(job, particles, 0, 4);
        EXPECT_NEAR(particles.animatedVelocityX[0], c.expectX, 1e-4f) << c.space << " " << c.mode;
    }
}

TEST_F(MotionFixture, WindZonesPushByKindStrengthAndReach)
{
    modules.externalForces.enabled = true;
    modules.externalForces.multiplier = 0.5f;
    Spawn({Vector3f(2, 0, 0), Vector3f(0, 0, 0)});
    Blow(0.1f);
    EXPECT_EQ(particles.velocityZ[0], 0.0f) << "no zones: nothing";

    ReleaseParticleModuleJob(job);
    AddZone(kWindZoneDirectional, Vector3f(5, 5, 5), 0.0f, Vector3f(0, 0, 1), 2.0f);
    Blow(0.1f);
    EXPECT_NEAR(particles.velocityZ[0], 0.1f, 1e-6f);
    EXPECT_NEAR(particles.velocityZ[1], 0.1f, 1e-6f);

    ReleaseParticleModuleJob(job);
    GetWindManager().RemoveZone(zones.back());
    modules.externalForces.multiplier = 1.0f;
    AddZone(kWindZoneSpherical, Vector3f(0, 0, 0), 4.0f, Vector3f(0, 0, 1), 1.0f);
    Spawn({Vector3f(2, 0, 0), Vector3f(0, 0, 0)});
    Blow(1.0f);
    EXPECT_NEAR(particles.velocityX[0], -0.75f, 1e-6f) << "towards the centre, 1 - (2/4)^2";
    EXPECT_EQ(particles.velocityX[1], 0.0f) << "no direction at the centre itself";

    // A sphere that misses the system's bounds touches nobody.
    ReleaseParticleModuleJob(job);
    state.boundsMin = Vector3f(100, 100, 100);
    state.boundsMax = Vector3f(101, 101, 101);
    Spawn({Vector3f(2, 0, 0)});
    Blow(1.0f);
    EXPECT_EQ(particles.velocityX[0], 0.0f);

    // A pulsing zone at wind time 0 blows at its crest: weight x (1 + magnitude x 0.999).
    ReleaseParticleModuleJob(job);
    GetWindManager().RemoveZone(zones.back());
    AddZone(kWindZoneDirectional, Vector3f(0, 0, 0), 0.0f, Vector3f(0, 0, 1), 2.0f, 0.5f);
    Spawn({Vector3f(2, 0, 0)});
    Blow(0.1f);
    EXPECT_NEAR(particles.velocityZ[0], 0.2f * 1.4995f, 1e-6f);
}

// A spherical zone meets the system's box as centre and extents: a box not yet computed (the first update)
// hides no zone. Outside world space the zone's place moves into the simulation space, its radius does not.
TEST_F(MotionFixture, SphericalZonesInTheSimulationSpace)
{
    modules.externalForces.enabled = true;
    AddZone(kWindZoneSpherical, Vector3f(4, 0, 0), 4.0f, Vector3f(0, 0, 1), 1.0f);
    Matrix4x4f shifted, halved;
    Matrix4x4SetTranslate(shifted, Vector3f(-4, 0, 0));
    Matrix4x4SetScale(halved, Vector3f(0.5f, 0.5f, 0.5f));
    const Vector3f computed[2] = {Vector3f(-10, -10, -10), Vector3f(10, 10, 10)};
    const Vector3f empty[2] = {Vector3f(INFINITY, INFINITY, INFINITY), Vector3f(-INFINITY, -INFINITY, -INFINITY)};
    struct Case
    {
        const char* what;
        int32_t space;
        const Matrix4x4f* worldToLocal;
        const Vector3f* box;
        Vector3f particle;
        float expectX;
    } cases[] = {
        {"box not yet computed", kParticleSimulationWorld, &Matrix4x4f::identity, empty, Vector3f(2, 0, 0), 0.75f},
        {"world space ignores the local matrix", kParticleSimulationWorld, &shifted, computed, Vector3f(2, 0, 0), 0.75f},
        {"local: the centre moves to (0, 0, 0)", kParticleSimulationLocal, &shifted, computed, Vector3f(2, 0, 0), -0.75f},
        {"local: centre (2, 0, 0), radius still 4", kParticleSimulationLocal, &halved, computed, Vector3f(0, 0, 0), 0.75f},
    };
    for (const Case& c : cases)
    {
        settings.simulationSpace = c.space;
        state.worldToSimulation = *c.worldToLocal;
        state.boundsMin = c.box[0];
        state.boundsMax = c.box[1];
        Spawn({c.particle});
        Blow(1.0f);
        ReleaseParticleModuleJob(job);
        EXPECT_NEAR(particles.velocityX[0], c.expectX, 1e-6f) << c.what;
    }
}

// The snapshot takes one sample per registered zone, in one block that exists also for no zones, and
// is freed with the update's data.
TEST_F(MotionFixture, SnapshotHoldsOneSamplePerZone)
{
    modules.externalForces.enabled = true;
    PrepareParticleModuleJob(job);
    const ParticleModuleJobData* data = FindParticleModuleJobData(job);
    ASSERT_TRUE(data != nullptr);
    EXPECT_EQ(data->windZoneCount, 0u);
    EXPECT_NE(data->windZoneSamples, nullptr);
    ReleaseParticleModuleJob(job);

    for (float weight : {1.0f, 2.0f, 3.0f})
        AddZone(kWindZoneDirectional, Vector3f::zero, 0.0f, Vector3f(0, 0, 1), weight);
    PrepareParticleModuleJob(job);
    data = FindParticleModuleJobData(job);
    ASSERT_TRUE(data != nullptr && data->windZoneCount == 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data->windZoneSamples) % 16, 0u);
    EXPECT_EQ(data->windZoneSamples[2].strength, 3.0f) << "registry order";
}

// A zone owned by a game object blows from its transform: the translation, and the z axis with its scale.
TEST_F(MotionFixture, ZonesOwnedByAGameObjectTakeTheirPlaceAndDirectionFromItsTransform)
{
    const char* components[] = {"Transform", nullptr};
    GameObject* owner = CreateGameObjectWithComponents("Wind", components);
    Transform& transform = *owner->QueryComponent<Transform>();
    TransformSetLocalTRS(transform, Vector3f(4, 0, 0), Quaternionf::identity, Vector3f(2, 2, 2));
    modules.externalForces.enabled = true;

    AddZone(kWindZoneDirectional, Vector3f(50, 50, 50), 0.0f, Vector3f(1, 0, 0), 1.0f, 0.0f, owner);
    Spawn({Vector3f(2, 0, 0)});
    Blow(0.1f);
    EXPECT_NEAR(particles.velocityZ[0], 0.2f, 1e-6f) << "z axis of a transform scaled by 2";
    EXPECT_EQ(particles.velocityX[0], 0.0f);

    ReleaseParticleModuleJob(job);
    GetWindManager().RemoveZone(zones.back());
    AddZone(kWindZoneSpherical, Vector3f(100, 100, 100), 4.0f, Vector3f(0, 0, 1), 1.0f, 0.0f, owner);
    Spawn({Vector3f(2, 0, 0)});
    Blow(1.0f);
    EXPECT_NEAR(particles.velocityX[0], 0.75f, 1e-6f) << "towards the transform's position at (4, 0, 0)";
    ReleaseParticleModuleJob(job);
    DestroyGameObjectHierarchy(*owner);
}

// The pulse follows the shaders' clock, which counts from the last scene load.
TEST_F(MotionFixture, PulseRunsOnTheClockSinceTheSceneLoad)
{
    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(true);
    SetGameManager(kTimeManagerSlot, time);
    time->Update();
    time->Update(); // a frame's worth of game time (the step after a reset) before the load
    time->OnSceneLoaded();
    time->Update();
    time->Update();
    const double sinceLoad = time->GetTimeSinceSceneLoad();
    ASSERT_GT(time->GetCurTimeDouble() - sinceLoad, 0.015) << "the offset must matter for this test";

    modules.externalForces.enabled = true;
    AddZone(kWindZoneDirectional, Vector3f::zero, 0.0f, Vector3f(0, 0, 1), 1.0f, 1.0f);
    zones.back()->pulseFrequency = 10.0f;
    PrepareParticleModuleJob(job);
    const ParticleModuleJobData* data = FindParticleModuleJobData(job);
    ASSERT_TRUE(data != nullptr && data->windZoneCount == 1);
    EXPECT_EQ(data->windTime, static_cast<float>(sinceLoad));
    EXPECT_FLOAT_EQ(data->windZoneSamples[0].strength, PulsedWindStrength(*zones.back(), static_cast<float>(sinceLoad)));
    EXPECT_NE(data->windZoneSamples[0].strength, PulsedWindStrength(*zones.back(), time->GetCurTime()));
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

TEST(ExternalForcesModule, PulseSwingsTheStrengthOverWindTime)
{
    struct Case
    {
        float weight, magnitude, frequency, time, expect;
    } cases[] = {
        {2.0f, 0.0f, 3.0f, 7.0f, 2.0f},              // no pulse: the weight
        {1.0f, 0.5f, 1.0f, 0.0f, 1.4995f},           // crest: the three cosines are 1
        {1.0f, 1.0f, 1.0f, 1.0f, 1.1233338f},        // a = pi: -1 + cos(0.375 pi) + cos(0.05 pi)
        {2.0f, 0.25f, 0.5f, 4.0f, 2.2071177f},       // a = 2 pi
    };
    for (const Case& c : cases)
    {
        const WindZone zone{kWindZoneDirectional, Vector3f::zero, 0.0f, Vector3f(0, 0, 1), c.weight, c.magnitude, c.frequency};
        EXPECT_NEAR(PulsedWindStrength(zone, c.time), c.expect, 2e-6f) << c.magnitude << " " << c.frequency << " " << c.time;
    }
}

// Birth velocities are kept per particle only for an initial-mode curve, which reads them over the lifetime.
TEST(InheritVelocityRecord, BirthVelocitiesAreKeptOnlyForACurve)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    InheritVelocityModule& m = system->GetModules().inheritVelocity;
    m.enabled = true;
    ResetMinMaxCurve(m.curve, kMinMaxCurveRandomBetweenScalars, 1.0f);
    UpdateRigidbodyVelocity(*system);
    EXPECT_FALSE(system->GetParticles().hasBirthEmitterVelocity);
    ResetMinMaxCurve(m.curve, kMinMaxCurveCurve, 1.0f);
    UpdateRigidbodyVelocity(*system);
    EXPECT_TRUE(system->GetParticles().hasBirthEmitterVelocity);
    DestroyObjectAndFree(system);
}

// The arrays go when the module stops reading them; when they come back, the particles alive then carry
// no birth velocity.
TEST(InheritVelocityRecord, BirthVelocitiesGoWithTheCurveAndReturnAtZero)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    InheritVelocityModule& m = system->GetModules().inheritVelocity;
    ParticleStorage& p = system->GetParticles();
    ASSERT_TRUE(p.Resize(5));
    m.enabled = true;
    ResetMinMaxCurve(m.curve, kMinMaxCurveCurve, 1.0f);
    EnsureOptionalArrays(*system);
    ASSERT_TRUE(p.hasBirthEmitterVelocity);
    for (size_t i = 0; i < 5; ++i)
        p.birthEmitterVelocityX[i] = p.birthEmitterVelocityY[i] = p.birthEmitterVelocityZ[i] = 5.0f;

    struct Step
    {
        bool enabled;
        int32_t mode;
        uint16_t curveMode;
        bool kept;
    } steps[] = {
        {true, 1, kMinMaxCurveCurve, false},
        {true, 0, kMinMaxCurveCurve, true},
        {true, 0, kMinMaxCurveScalar, false},
        {true, 0, kMinMaxCurveRandomBetweenCurves, true},
        {false, 0, kMinMaxCurveCurve, false},
        {true, 0, kMinMaxCurveCurve, true},
    };
    for (const Step& step : steps)
    {
        m.enabled = step.enabled;
        m.mode = step.mode;
        ResetMinMaxCurve(m.curve, step.curveMode, 1.0f);
        const bool had = p.hasBirthEmitterVelocity;
        EnsureOptionalArrays(*system);
        EXPECT_EQ(p.hasBirthEmitterVelocity, step.kept) << step.enabled << " " << step.mode << " " << step.curveMode;
        if (!step.kept || had)
            continue;
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_TRUE(p.birthEmitterVelocityX[i] == 0.0f && p.birthEmitterVelocityY[i] == 0.0f && p.birthEmitterVelocityZ[i] == 0.0f) << i;
        }
    }
    DestroyObjectAndFree(system);
}

TEST(InheritVelocityRecord, DefaultsClampsAndBindings)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    ParticleSystemModuleSet& m = system->GetModules();
    EXPECT_FALSE(m.inheritVelocity.enabled);
    EXPECT_EQ(m.inheritVelocity.curve.scalar, 0.0f);
    EXPECT_EQ(m.externalForces.multiplier, 1.0f);
    // The external forces defaults stream as the flag with its padding, then the multiplier 1.
    const std::vector<uint8_t> defaults = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "ExternalForcesDefaults.hex"));
    ASSERT_EQ(defaults.size(), 8u);
    EXPECT_EQ(ParticleTestModuleBytes(m.externalForces), defaults);

    // A module built on its own holds the same defaults.
    const InheritVelocityModule fresh;
    EXPECT_FALSE(fresh.enabled);
    EXPECT_EQ(fresh.mode, 0);
    EXPECT_EQ(fresh.curve.mode, kMinMaxCurveScalar);
    EXPECT_EQ(fresh.curve.scalar, 0.0f);
    EXPECT_EQ(fresh.curve.minScalar, 0.0f);

    m.inheritVelocity.mode = 1;
    ResetMinMaxCurve(m.inheritVelocity.curve, kMinMaxCurveScalar, 5e6f);
    InheritVelocityModule read;
    ASSERT_TRUE(ParticleTestReadModule(read, ParticleTestModuleBytes(m.inheritVelocity)));
    EXPECT_EQ(read.mode, 1);
    EXPECT_EQ(read.curve.scalar, 100000.0f);

    const ParticleTableBindings& inherit = InheritVelocityModulePropertyBindings();
    const ParticleTableBindings& wind = ExternalForcesModulePropertyBindings();
    ASSERT_EQ(inherit.GetRowCount(), 3u);
    ASSERT_EQ(wind.GetRowCount(), 2u);
    EXPECT_STREQ(inherit.GetRows()[2].path, "InheritVelocityModule.m_Curve.minScalar");
    EXPECT_STREQ(wind.GetRows()[1].path, "ExternalForcesModule.multiplier");
    inherit.SetFloatValue(*system, 1, 2e6f);
    EXPECT_EQ(m.inheritVelocity.curve.scalar, 2e6f) << "no clamp through the binding";
    wind.SetFloatValue(*system, 1, -3.0f);
    EXPECT_EQ(wind.GetFloatValue(*system, 1), -3.0f);
    EXPECT_EQ(wind.GetFloatValue(*system, 2), 0.0f);
    DestroyObjectAndFree(system);
}
