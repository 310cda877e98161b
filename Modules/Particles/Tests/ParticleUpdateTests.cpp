#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Testing/LogCapture.h"

namespace
{
// One system's blocks without a component, with fake module behaviour: new particles get a marker seed
// (1000 + their place in the emission), lifetime `lifetime`, direction `direction`.
struct UpdateFixture : ::testing::Test
{
    static inline float s_Lifetime = 10.0f;
    static inline float s_MaxParticles = 1000.0f;
    static inline Vector3f s_Direction = Vector3f(0.0f, 0.0f, 1.0f);
    static inline uint32_t s_NextMarker = 1000;

    static void FakeInitialize(ParticleUpdateJobData&, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float)
    {
        const Vector3f origin = emission.GetPosition();
        for (size_t i = first; i < p.GetParticleCount(); ++i)
        {
            p.positionX[i] = origin.x, p.positionY[i] = origin.y, p.positionZ[i] = origin.z;
            p.velocityX[i] = s_Direction.x, p.velocityY[i] = s_Direction.y, p.velocityZ[i] = s_Direction.z;
            p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
            p.rotationZ[i] = 0.0f;
            p.sizeX[i] = 1.0f;
            p.color[i] = 0xFFFFFFFFu;
            p.randomSeed[i] = s_NextMarker++;
            p.ageNormalised[i] = 0.0f;
            p.inverseStartLifetime[i] = 1.0f / s_Lifetime;
        }
    }
    static float FakeSetting(const ParticleSystemModuleSet&, ParticleModuleSetting which)
    {
        if (which == kParticleSettingMaxParticles)
            return s_MaxParticles;
        if (which == kParticleSettingTrailDieWithParticles)
            return s_TrailsDie ? 1.0f : 0.0f;
        return 0.0f;
    }
    static inline bool s_TrailsDie = true;

    void SetUp() override
    {
        s_Lifetime = 10.0f;
        s_MaxParticles = 1000.0f;
        s_Direction = Vector3f(0.0f, 0.0f, 1.0f);
        s_NextMarker = 1000;
        s_TrailsDie = true;
        ParticleModuleHooks hooks = {};
        hooks.initialize = &FakeInitialize;
        hooks.setting = &FakeSetting;
        SetParticleModuleHooks(&hooks);
        ResetMinMaxCurve(modules.initial.gravityModifier, kMinMaxCurveScalar, 0.0f);
        ResetMinMaxCurve(modules.initial.startSpeed, kMinMaxCurveScalar, 2.0f);
        ResetMinMaxCurve(modules.initial.startLifetime, kMinMaxCurveScalar, 5.0f);
        ResetMinMaxCurve(modules.initial.startSizeX, kMinMaxCurveScalar, 1.0f);
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
    }
    void TearDown() override { SetParticleModuleHooks(nullptr); }

    // n live particles emitted at once with no catch-up.
    void Live(size_t n)
    {
        state.emissionState.spacing = 0.0f;
        EmitParticles(job, particles, 0, static_cast<uint32_t>(n), 0.0f, 0.0f, 0.0f);
        ASSERT_EQ(particles.GetParticleCount(), n);
    }

    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
};
} // namespace

TEST_F(UpdateFixture, NewParticlesArePackedBehindTheLiveOnes)
{
    struct Case
    {
        size_t live;
        uint32_t emit;
        float maxParticles;
        size_t count;
        uint32_t order[7]; // emission index of the new particle in slots live.. count-1
    };
    const Case cases[] = {
        // Written into slots 8-12; the particles of slots 11 and 12 move into 6 and 7.
        {6, 5, 1000, 11, {3, 4, 0, 1, 2}},
        {8, 5, 10, 10, {0, 1}},
        {0, 3, 1000, 3, {0, 1, 2}},
        {4, 2, 1000, 6, {0, 1}},
        {3, 2, 1000, 5, {1, 0}},
        {5, 0, 1000, 5, {}},
    };
    for (const Case& c : cases)
    {
        TearDown();
        particles.Resize(0);
        SetUp();
        s_MaxParticles = c.maxParticles;
        Live(c.live);
        EmitParticles(job, particles, 0, c.emit, 0.0f, 0.0f, 0.0f);
        ASSERT_EQ(particles.GetParticleCount(), c.count) << c.live << " + " << c.emit;
        for (size_t i = 0; i < c.live; ++i)
            EXPECT_EQ(particles.randomSeed[i], 1000 + i);
        // The fake marks every slot it initialises, whole groups of four.
        const uint32_t firstNew = 1000 + static_cast<uint32_t>((c.live + 3) & ~size_t(3));
        for (size_t i = c.live; i < c.count; ++i)
            EXPECT_EQ(particles.randomSeed[i], firstNew + c.order[i - c.live]) << "slot " << i;
        EXPECT_EQ(particles.GetCapacity() % 32, 0u);
    }
}

TEST_F(UpdateFixture, ARecordAskingForABillionParticlesHoldsAtMostTheStorageCeiling)
{
    s_MaxParticles = 1e9f;
    EmitParticles(job, particles, 0, 1000000000u, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(particles.GetParticleCount(), ParticleStorage::kMaxParticles);
    EXPECT_LE(particles.GetCapacity(), ParticleStorage::kMaxParticles + 32);
    EmitParticles(job, particles, 0, 10, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(particles.GetParticleCount(), ParticleStorage::kMaxParticles) << "full: nothing more is emitted";
}

TEST_F(UpdateFixture, SpreadParticlesAreBornAlongTheInterval)
{
    settings.simulationSpace = kParticleSimulationWorld;
    state.emitterVelocity = Vector3f(1.0f, 0.0f, 0.0f);
    state.emissionState.spacing = 0.25f;
    state.emissionState.carry = 0.0f;
    EmitParticles(job, particles, 4, 4, 1.0f, 1.0f, 0.0f);
    ASSERT_EQ(particles.GetParticleCount(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const float f = 0.25f * static_cast<float>(i);
        EXPECT_FLOAT_EQ(particles.ageNormalised[i], f * 100.0f / s_Lifetime) << i;
        EXPECT_FLOAT_EQ(particles.positionZ[i], 2.0f * f) << i; // start speed 2 for the birth fraction
        EXPECT_FLOAT_EQ(particles.positionX[i], -f) << i;        // moved back along the emitter's motion
    }
    // Bursts beyond the spread count are born at the end of the interval.
    EmitParticles(job, particles, 0, 2, 1.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(particles.ageNormalised[5], 0.0f);
}

TEST_F(UpdateFixture, NewParticlesMeetTheTriggerOverTheirShareOfTheStep)
{
    struct Call
    {
        size_t from, to;
        std::vector<float> lanes;
    };
    static std::vector<Call> s_Calls;
    s_Calls.clear();
    ParticleModuleHooks hooks = {};
    hooks.initialize = &FakeInitialize;
    hooks.setting = &FakeSetting;
    hooks.stage[kParticleStageTrigger] = [](ParticleUpdateJobData&, ParticleStorage&, size_t from, size_t to, const float* laneDt, float) {
        s_Calls.push_back(Call{from, to, laneDt != nullptr ? std::vector<float>(laneDt, laneDt + 4) : std::vector<float>()});
    };
    SetParticleModuleHooks(&hooks);
    modules.trigger.enabled = true;
    state.emissionState.spacing = 0.25f;
    state.emissionState.carry = 0.0f;
    EmitParticles(job, particles, 6, 6, 1.0f, 2.0f, 0.0f);
    // One call per group of four new particles, each lane with the time it moved since its birth.
    ASSERT_EQ(s_Calls.size(), 2u);
    EXPECT_EQ(s_Calls[0].from, 0u);
    EXPECT_EQ(s_Calls[0].to, 4u);
    EXPECT_EQ(s_Calls[0].lanes, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
    EXPECT_EQ(s_Calls[1].from, 4u);
    EXPECT_EQ(s_Calls[1].to, 6u);
    ASSERT_EQ(s_Calls[1].lanes.size(), 4u);
    EXPECT_EQ(s_Calls[1].lanes[0], 2.0f);
    s_Calls.clear();
}

// While a module needs sizes within the step, the size step after the new particles' pass also sizes the
// older particles again: a bounce or a lifetime loss since their own size step shows in the next frame.
TEST_F(UpdateFixture, SizesDuringTheStepCoverEveryParticleAfterEmission)
{
    static std::vector<bool> s_Sized;
    s_Sized.clear();
    Live(6);
    ParticleModuleHooks hooks = {};
    hooks.initialize = &FakeInitialize;
    hooks.setting = &FakeSetting;
    hooks.size[kParticleSizeStageSize] = [](ParticleUpdateJobData&, ParticleStorage& p, size_t from, size_t to, bool) {
        s_Sized.resize(std::max(s_Sized.size(), p.GetParticleCount()), false);
        for (size_t i = from; i < to && i < s_Sized.size(); ++i)
            s_Sized[i] = true;
    };
    SetParticleModuleHooks(&hooks);
    modules.size.enabled = true;
    for (bool needed : {false, true})
    {
        modules.trigger.enabled = needed; // one of the modules that read sizes within the step
        s_Sized.clear();
        EmitParticles(job, particles, 0, 3, 0.0f, 0.0f, 0.0f);
        for (size_t i = 0; i < particles.GetParticleCount(); ++i)
            EXPECT_EQ(i < s_Sized.size() && s_Sized[i], needed) << "slot " << i;
    }
    s_Sized.clear();
}

TEST_F(UpdateFixture, NewParticlesRecordTheirFirstTrailPointInTheStepTheyAreBorn)
{
    struct Call
    {
        size_t from, to;
        float dt;
    };
    static std::vector<Call> s_Calls;
    s_Calls.clear();
    ParticleModuleHooks hooks = {};
    hooks.initialize = &FakeInitialize;
    hooks.setting = &FakeSetting;
    hooks.stage[kParticleStageTrail] = [](ParticleUpdateJobData&, ParticleStorage&, size_t from, size_t to, const float*, float dt) {
        s_Calls.push_back(Call{from, to, dt});
    };
    SetParticleModuleHooks(&hooks);
    modules.trail.enabled = true;
    state.emissionState.spacing = 0.25f;
    EmitParticles(job, particles, 6, 6, 1.0f, 2.0f, 0.0f);
    // One call per group of new particles, last in their pass, leaving the trail clock where it is.
    ASSERT_EQ(s_Calls.size(), 2u);
    EXPECT_EQ(s_Calls[0].from, 0u);
    EXPECT_EQ(s_Calls[0].to, 4u);
    EXPECT_EQ(s_Calls[1].from, 4u);
    EXPECT_EQ(s_Calls[1].to, 6u);
    EXPECT_EQ(s_Calls[0].dt, 0.0f);
    EXPECT_EQ(s_Calls[1].dt, 0.0f);
    s_Calls.clear();
}

// Each group of new particles collides over its own share of the step, before the trigger looks at it.
TEST_F(UpdateFixture, NewParticlesCollideBeforeTheTriggerInTheirBirthStep)
{
    struct Call
    {
        int stage;
        size_t from, to;
        float lane1;
    };
    static std::vector<Call> s_Calls;
    s_Calls.clear();
    ParticleModuleHooks hooks = {};
    hooks.initialize = &FakeInitialize;
    hooks.setting = &FakeSetting;
    hooks.stage[kParticleStageCollision] = [](ParticleUpdateJobData&, ParticleStorage&, size_t from, size_t to, const float* laneDt, float) {
        s_Calls.push_back(Call{kParticleStageCollision, from, to, laneDt != nullptr ? laneDt[1] : -1.0f});
    };
    hooks.stage[kParticleStageTrigger] = [](ParticleUpdateJobData&, ParticleStorage&, size_t from, size_t to, const float* laneDt, float) {
        s_Calls.push_back(Call{kParticleStageTrigger, from, to, laneDt != nullptr ? laneDt[1] : -1.0f});
    };
    SetParticleModuleHooks(&hooks);
    modules.collision.enabled = true;
    modules.trigger.enabled = true;
    state.emissionState.spacing = 0.25f;
    state.emissionState.carry = 0.0f;
    EmitParticles(job, particles, 6, 6, 1.0f, 2.0f, 0.0f);
    const Call expected[] = {
        {kParticleStageCollision, 0, 4, 0.5f},
        {kParticleStageTrigger, 0, 4, 0.5f},
        {kParticleStageCollision, 4, 6, 2.0f},
        {kParticleStageTrigger, 4, 6, 2.0f},
    };
    ASSERT_EQ(s_Calls.size(), std::size(expected));
    for (size_t c = 0; c < s_Calls.size(); ++c)
    {
        EXPECT_EQ(s_Calls[c].stage, expected[c].stage) << c;
        EXPECT_EQ(s_Calls[c].from, expected[c].from) << c;
        EXPECT_EQ(s_Calls[c].to, expected[c].to) << c;
        EXPECT_EQ(s_Calls[c].lane1, expected[c].lane1) << c;
    }
    s_Calls.clear();
}

TEST_F(UpdateFixture, ParticlesOutlivedByTheirCatchUpAreNotCounted)
{
    s_Lifetime = 0.3f;
    state.emissionState.spacing = 0.25f;
    EmitParticles(job, particles, 4, 4, 1.0f, 1.0f, 0.0f);
    // Birth fractions 0, 0.25 live; 0.5 and 0.75 outlast a 0.3 s life.
    EXPECT_EQ(particles.GetParticleCount(), 2u);
}

TEST_F(UpdateFixture, MaxParticleEstimate)
{
    ResetMinMaxCurve(modules.initial.startLifetime, kMinMaxCurveScalar, 5.0f);
    ResetMinMaxCurve(modules.emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
    ResetMinMaxCurve(modules.emission.rateOverDistance, kMinMaxCurveScalar, 0.0f);
    modules.emission.burstCount = 0;
    EXPECT_EQ(EstimateMaxParticleCount(modules), 50u);
    modules.emission.burstCount = 2;
    modules.emission.bursts[0].time = 0.0f;
    modules.emission.bursts[1].time = 2.0f;
    ResetMinMaxCurve(modules.emission.bursts[0].count, kMinMaxCurveScalar, 30.0f);
    ResetMinMaxCurve(modules.emission.bursts[1].count, kMinMaxCurveScalar, 30.0f);
    EXPECT_EQ(EstimateMaxParticleCount(modules), 110u);
    // Bursts further apart than a lifetime never overlap.
    modules.emission.bursts[1].time = 6.0f;
    EXPECT_EQ(EstimateMaxParticleCount(modules), 80u);
}

TEST_F(UpdateFixture, AgeingRemovesParticlesPastTheirLife)
{
    Live(6);
    const float ages[] = {50.0f, 90.0f, 95.0f, 99.0f, 10.0f, 20.0f};
    for (size_t i = 0; i < 6; ++i)
    {
        particles.ageNormalised[i] = ages[i];
        particles.inverseStartLifetime[i] = 1.0f;
        particles.velocityX[i] = 1.0f;
    }
    // A 0.1 s step ages everything by 10 percent: 90 reaches exactly 100 and stays, 95 and 99 die.
    AgeAndKillParticles(job, particles, 0, 0.1f, nullptr);
    ASSERT_EQ(particles.GetParticleCount(), 4u);
    float sum = 0.0f;
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_LE(particles.ageNormalised[i], 100.0f);
        EXPECT_FLOAT_EQ(particles.positionX[i], 0.1f);
        sum += particles.ageNormalised[i];
    }
    EXPECT_FLOAT_EQ(sum, 60.0f + 100.0f + 20.0f + 30.0f);
}

TEST_F(UpdateFixture, TrailsThatOutliveTheirParticleKeepIt)
{
    s_TrailsDie = false;
    modules.trail.enabled = true;
    Live(2);
    particles.EnsureTrails();
    particles.trailCount[0] = 2;
    for (size_t i = 0; i < 2; ++i)
    {
        particles.ageNormalised[i] = 100.0f;
        particles.velocityY[i] = 3.0f;
    }
    AgeAndKillParticles(job, particles, 0, 0.1f, nullptr);
    ASSERT_EQ(particles.GetParticleCount(), 1u);
    EXPECT_EQ(particles.randomSeed[0], 1000u);
    EXPECT_EQ(particles.velocityY[0], 0.0f);
}

TEST_F(UpdateFixture, DeferredBurstsAreRebuiltInClosedForm)
{
    LogCapture log;
    s_Direction = Vector3f(0.0f, 1.0f, 0.0f);
    ResetMinMaxCurve(modules.initial.gravityModifier, kMinMaxCurveScalar, 1.0f);
    DeferredEmitBatch batch = {0.0f, 0.5f, 0.0f, 0.0f, 3, 0};
    state.deferredEmitBatches.push_back(batch);
    for (int update = 0; update < 2; ++update)
    {
        SpawnDeferredEmitBatches(job, particles);
        ASSERT_EQ(particles.GetParticleCount(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(particles.positionY[i], 1.0f - 1.22625f, 1e-5f);
            EXPECT_NEAR(particles.velocityY[i], 2.0f - 9.81f * 0.5f, 1e-5f);
        }
    }
    // A batch older than its particles' life is dropped from the list.
    state.deferredEmitBatches[0].age = 20.0f;
    SpawnDeferredEmitBatches(job, particles);
    EXPECT_EQ(particles.GetParticleCount(), 0u);
}

// The shape places rebuilt particles from a generator started at the system's seed, whatever the module's
// own generator went through since, and leaves that one as it was.
TEST_F(UpdateFixture, DeferredPlacementDrawsFromTheSystemSeedEveryRebuild)
{
    LogCapture log;
    ParticleModuleHooks hooks = GetParticleModuleHooks();
    // A placement that spends one draw of every lane per group and writes what it drew.
    hooks.shapePlace = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t emitted, const Matrix4x4f&, uint32_t, float, float) {
        for (size_t g = first; g < first + emitted; g += 4)
        {
            uint32_t bits[4];
            ParticleRandom4Next(job.modules->shape.random, bits);
            for (size_t k = 0; k < 4 && g + k < first + emitted; ++k)
                p.positionX[g + k] = static_cast<float>(bits[k] & 0xFFFFu);
        }
    };
    SetParticleModuleHooks(&hooks);
    modules.shape.enabled = true;
    settings.randomSeed = 4321u;
    ResetMinMaxCurve(modules.initial.startSpeed, kMinMaxCurveScalar, 0.0f);
    state.deferredEmitBatches.push_back(DeferredEmitBatch{0.0f, 0.5f, 0.0f, 0.0f, 6, 0});

    ParticleRandom4 expected;
    expected.Seed(settings.randomSeed);
    float want[8];
    for (size_t g = 0; g < 8; g += 4)
    {
        uint32_t bits[4];
        ParticleRandom4Next(expected, bits);
        for (size_t k = 0; k < 4; ++k)
            want[g + k] = static_cast<float>(bits[k] & 0xFFFFu);
    }
    for (uint32_t running : {7u, 99u})
    {
        modules.shape.random.Seed(running);
        const ParticleRandom4 before = modules.shape.random;
        SpawnDeferredEmitBatches(job, particles);
        ASSERT_EQ(particles.GetParticleCount(), 6u);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(particles.positionX[i], want[i]) << "running seed " << running << ", particle " << i;
        EXPECT_EQ(std::memcmp(&modules.shape.random, &before, sizeof(before)), 0);
    }
}

TEST_F(UpdateFixture, ClosedFormBoundsCoverTheFarthestParticle)
{
    ParticleRendererInfo renderer;
    state.supportsProcedural = 1;
    ResetMinMaxCurve(modules.initial.startSpeed, kMinMaxCurveScalar, 2.0f);
    ComputeParticleBounds(settings, state, modules, particles, renderer);
    const Vector3f lo = state.boundsMin, hi = state.boundsMax;
    EXPECT_NEAR(lo.x, -0.71f, 1e-5f);
    EXPECT_NEAR(lo.z, -0.71f, 1e-5f);
    EXPECT_NEAR(hi.y, 0.71f, 1e-5f);
    EXPECT_NEAR(hi.z, 10.71f, 1e-5f);

    // From the particles: an empty system is a tiny box at the origin (local) or the emitter (world).
    state.proceduralInvalidated = 1;
    state.simulationToWorld.SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    for (int space : {kParticleSimulationLocal, kParticleSimulationWorld})
    {
        settings.simulationSpace = space;
        ComputeParticleBounds(settings, state, modules, particles, renderer);
        const float cx = space == kParticleSimulationWorld ? 5.0f : 0.0f;
        EXPECT_NEAR(state.boundsMin.x, cx - 1e-5f, 1e-6f);
        EXPECT_NEAR(state.boundsMax.x, cx + 1e-5f, 1e-6f);
    }

    // A stretched billboard standing still adds no tail.
    settings.simulationSpace = kParticleSimulationLocal;
    Live(1);
    particles.positionX[0] = particles.positionY[0] = particles.positionZ[0] = 0.0f;
    particles.velocityX[0] = particles.velocityY[0] = particles.velocityZ[0] = 0.0f;
    renderer.renderMode = 1;
    renderer.velocityScale = 1.0f;
    ComputeParticleBounds(settings, state, modules, particles, renderer);
    EXPECT_NEAR(state.boundsMax.z, 0.71f, 1e-5f);
    EXPECT_NEAR(state.boundsMin.z, -0.71f, 1e-5f);
    particles.velocityZ[0] = 1.0f;
    ComputeParticleBounds(settings, state, modules, particles, renderer);
    EXPECT_NEAR(state.boundsMin.z, -1.0f - 2.0f - 0.71f, 1e-5f); // velocity scale 1 plus size 1 x length scale 2
}

TEST_F(UpdateFixture, ClosedFormNeedsLocalSpaceAndFriendlyModules)
{
    struct Case
    {
        const char* what;
        void (*change)(ParticleSystemMainSettings&, ParticleSystemModuleSet&);
        bool procedural;
    };
    const Case cases[] = {
        {"defaults", [](ParticleSystemMainSettings&, ParticleSystemModuleSet&) {}, true},
        {"world space", [](ParticleSystemMainSettings& s, ParticleSystemModuleSet&) { s.simulationSpace = kParticleSimulationWorld; }, false},
        {"noise", [](ParticleSystemMainSettings&, ParticleSystemModuleSet& m) { m.noise.enabled = true; }, false},
        {"rate over distance", [](ParticleSystemMainSettings&, ParticleSystemModuleSet& m) { m.emission.rateOverDistance.scalar = -1.0f; }, false},
        {"per-frame force", [](ParticleSystemMainSettings&, ParticleSystemModuleSet& m) { m.force.enabled = m.force.randomizePerFrame = true; }, false},
        {"constant force", [](ParticleSystemMainSettings&, ParticleSystemModuleSet& m) { m.force.enabled = true; }, true},
    };
    for (const Case& c : cases)
    {
        ParticleSystemMainSettings s;
        ParticleSystemModuleSet m;
        ResetMinMaxCurve(m.emission.rateOverDistance, kMinMaxCurveScalar, 0.0f);
        c.change(s, m);
        EXPECT_EQ(ComputeSupportsProcedural(s, m), c.procedural) << c.what;
    }
}

// A keyed curve is bounded in closed form while its keys, plus one for each open end, number at most
// eight, and an open end does not wrap.
TEST(ParticleClosedFormCurves, KeysAndOpenEndsCountAgainstEightPieces)
{
    struct Case
    {
        const char* what;
        size_t keys;
        float first, last;
        int32_t wrap;
        bool friendly;
    };
    const Case cases[] = {
        {"eight keys over the whole life", 8, 0.0f, 1.0f, kCurveWrapClamp, true},
        {"nine keys over the whole life", 9, 0.0f, 1.0f, kCurveWrapClamp, false},
        {"six keys inside the life", 6, 0.1f, 0.9f, kCurveWrapClamp, true},
        {"seven keys inside the life", 7, 0.1f, 0.9f, kCurveWrapClamp, false},
        {"an open start that loops", 2, 0.1f, 1.0f, kCurveWrapRepeat, false},
        {"closed ends that loop", 2, 0.0f, 1.0f, kCurveWrapRepeat, true},
    };
    for (const Case& c : cases)
        for (uint16_t mode : {kMinMaxCurveCurve, kMinMaxCurveRandomBetweenCurves})
        {
            MinMaxCurve curve;
            ResetMinMaxCurve(curve, mode, 1.0f);
            // In mode 2 the min curve is the one tested; the max curve stays a friendly constant.
            AnimationCurve& keyed = mode == kMinMaxCurveCurve ? MinMaxCurveGetMaxCurve(curve).curve : MinMaxCurveGetMinCurve(curve).curve;
            keyed.m_Curve.clear();
            for (size_t k = 0; k < c.keys; ++k)
                keyed.m_Curve.push_back(Keyframe{c.first + (c.last - c.first) * static_cast<float>(k) / static_cast<float>(c.keys - 1), 1.0f, 0.0f, 0.0f});
            keyed.m_PreInfinity = keyed.m_PostInfinity = c.wrap;
            EXPECT_EQ(CurveIsClosedFormFriendly(curve), c.friendly) << c.what << ", mode " << mode;
        }
}

// The seam hands the collision and the velocity and force modules what the core keeps for them: the event
// list, recorded only while collision messages are on and ordered by collider, and the ranges of their
// curves' integrals for the closed-form bounds.
TEST_F(UpdateFixture, ModulesGetTheEventListAndTheCurveRangesFromTheCore)
{
    static bool s_Messages;
    static FloatRange s_Ranges[2][3];
    ParticleModuleHooks hooks = GetParticleModuleHooks();
    hooks.setting = [](const ParticleSystemModuleSet&, ParticleModuleSetting which) {
        return which == kParticleSettingCollisionMessages ? (s_Messages ? 1.0f : 0.0f) : ParticleModuleSettingDefault(which);
    };
    hooks.stage[kParticleStageCollision] = [](ParticleUpdateJobData&, ParticleStorage& p, size_t, size_t, const float*, float) {
        const float v[3] = {0.0f, 0.0f, 0.0f};
        for (int32_t collider : {9, 2, 5})
            if (p.recordCollisionEvents)
                p.AddCollisionEvent(v, v, v, collider, collider);
    };
    hooks.velocityBounds = [](const ParticleSystemModuleSet&, const Matrix4x4f&, float, const FloatRange* r, MinMaxBox&) { std::copy(r, r + 3, s_Ranges[0]); };
    hooks.forceBounds = [](const ParticleSystemModuleSet&, const Matrix4x4f&, float, const FloatRange* r, MinMaxBox&) { std::copy(r, r + 3, s_Ranges[1]); };
    SetParticleModuleHooks(&hooks);

    modules.collision.enabled = true;
    Live(4);
    for (bool messages : {true, false})
    {
        SCOPED_TRACE(messages);
        s_Messages = messages;
        ModulePostUpdateChain(job, particles, 0, 0.1f);
        std::vector<int32_t> colliders;
        for (const ParticleCollisionEvent& e : particles.collisionEvents)
            colliders.push_back(e.bodyInstanceID);
        EXPECT_EQ(colliders, messages ? std::vector<int32_t>({2, 5, 9}) : std::vector<int32_t>());
    }

    modules.velocity.enabled = modules.force.enabled = true;
    ResetMinMaxCurve(modules.velocity.x, kMinMaxCurveScalar, -2.0f);
    ResetMinMaxCurve(modules.force.y, kMinMaxCurveScalar, 3.0f);
    state.supportsProcedural = 1;
    ComputeParticleBounds(settings, state, modules, particles, ParticleRendererInfo());
    EXPECT_EQ(s_Ranges[0][0].min, -2.0f);
    EXPECT_EQ(s_Ranges[0][0].max, 0.0f);
    EXPECT_EQ(s_Ranges[1][1].min, 0.0f);
    EXPECT_EQ(s_Ranges[1][1].max, 1.5f);
}
