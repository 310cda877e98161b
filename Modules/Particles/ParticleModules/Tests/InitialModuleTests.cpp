/*
 * Checks what new particles start with and how gravity is applied, from stored record to finished
 * arrays. The tests build a small job or a whole system, set fields of its initial module, run one
 * operation and read the result back. Emission and closed-form batches both draw from the module's
 * own generator, so the order of seeding, emitting and restarting decides the values.
 * Repeatability is therefore checked by giving two jobs the same seed, or by stepping a copy of
 * the generator by hand. Old records pass through a struct that writes the earlier layouts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <zlib.h>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Testing/LogCapture.h"

namespace
{
// The stored layouts of versions 1 and 2: the gravity modifier a single float, and in version 1 the
// inherited velocity still a float of this module.
struct InitialModuleVersion2
{
    ORVIX_DECLARE_SERIALIZE(InitialModule)
    InitialModule current;
    // Not the current default of 0, so a converted 0.5 can only have come from the record.
    float gravityModifier = 0.5f;
    // A variable, not a constant, so one struct can write both old layouts.
    int16_t version = 2;
    // Not zero, so a reader that skips the field can be told from one that takes it.
    float inheritVelocity = 0.75f;
    bool storesInheritVelocity = false; // a later layout with the old field left in
    // The type tree and the bytes are both made by this function, so they agree on order and
    // names. A field moved or renamed here would no longer describe the old layout.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(current.enabled, "enabled");
        transfer.Align();
        transfer.SetVersion(version);
        transfer.Transfer(current.startLifetime, "startLifetime");
        transfer.Transfer(current.startSpeed, "startSpeed");
        transfer.Transfer(current.startColor, "startColor");
        // The x size is stored under the plain name "startSize", as the z rotation is under
        // "startRotation". The strings belong to the stored format and do not follow the member
        // names.
        transfer.Transfer(current.startSizeX, "startSize");
        transfer.Transfer(current.startSizeY, "startSizeY");
        transfer.Transfer(current.startSizeZ, "startSizeZ");
        transfer.Transfer(current.startRotationX, "startRotationX");
        transfer.Transfer(current.startRotationY, "startRotationY");
        transfer.Transfer(current.startRotationZ, "startRotation");
        transfer.Transfer(current.randomizeRotationDirection, "randomizeRotationDirection");
        transfer.Transfer(current.maxNumParticles, "maxNumParticles");
        transfer.Transfer(current.size3D, "size3D");
        transfer.Transfer(current.rotation3D, "rotation3D");
        // Two one-byte flags come before this, and the float after them has to start on an aligned
        // offset.
        transfer.Align();
        // A bare number where the current module has a curve, so the conversion has to build a
        // scalar curve from it.
        transfer.Transfer(gravityModifier, "gravityModifier");
        if (version <= 1 || storesInheritVelocity)
            transfer.Transfer(inheritVelocity, "inheritVelocity");
    }
};

TEST(InitialModule, DefaultsRoundTripAndDamagedValuesLoadClamped)
{
    ParticleModuleJob a;
    InitialModule& m = a.modules.initial;
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.startLifetime.scalar, 5.0f);
    EXPECT_EQ(m.startSpeed.scalar, 5.0f);
    EXPECT_EQ(m.startSizeX.scalar, 1.0f);
    EXPECT_EQ(m.startColor.maxColor.a, 1.0f);
    EXPECT_EQ(m.maxNumParticles, 1000);
    EXPECT_EQ(m.gravityModifier.scalar, 0.0f);

    // Bad values in a record: each comes back within its limits, and "enabled" is always stored on.
    m.enabled = false;
    // Each value from here on lies outside its limits on purpose; a lifetime of 0 has to come back
    // as 0.05.
    m.startLifetime.scalar = 0.0f;
    m.startSpeed.scalar = -1e9f;
    m.startSizeY.scalar = -3.0f;
    // NaN compares false with everything, so a clamp made of plain comparisons can let it through.
    // It has to load as 0.
    m.startSizeZ.scalar = std::nanf("");
    m.randomizeRotationDirection = 7.0f;
    m.maxNumParticles = -5;
    m.gravityModifier.scalar = 1e9f;
    m.size3D = true;
    // The record is read into a second job, so the values checked below cannot be leftovers of the
    // one that wrote it.
    ParticleModuleJob b;
    ASSERT_TRUE(ParticleTestRoundTrip(m, b.modules.initial));
    const InitialModule& r = b.modules.initial;
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.startLifetime.scalar, 0.05f);
    EXPECT_EQ(r.startSpeed.scalar, -100000.0f);
    EXPECT_EQ(r.startSizeY.scalar, 0.0f);
    EXPECT_EQ(r.startSizeZ.scalar, 0.0f);
    EXPECT_EQ(r.randomizeRotationDirection, 1.0f);
    EXPECT_EQ(r.maxNumParticles, 0);
    EXPECT_EQ(r.gravityModifier.scalar, 100000.0f);
    EXPECT_TRUE(r.size3D);

    // A record of 0xFF bytes is refused or clamped, never read past.
    std::vector<uint8_t> junk(ParticleTestModuleBytes(m).size(), 0xFF);
    ParticleModuleJob c;
    // The result is not asserted, as refusing and clamping are both accepted. Taken raw, four 0xFF
    // bytes are -1 as an integer and NaN as a float, and both checks below would fail.
    ParticleTestReadModule(c.modules.initial, junk);
    EXPECT_GE(c.modules.initial.maxNumParticles, 0);
    EXPECT_GE(c.modules.initial.startLifetime.scalar, 0.05f);
}

TEST(InitialModule, VersionTwoGravityIsOneConstant)
{
    // Version 1 also hands its inherited velocity on for the system to move into its own module.
    // Only version 1 and older read the field, even where a later record still holds it.
    const std::pair<int16_t, bool> cases[] = {{int16_t(2), false}, {int16_t(1), false}, {int16_t(2), true}};
    for (const auto& [version, storesInheritVelocity] : cases)
    {
        InitialModuleVersion2 old;
        old.version = version;
        old.storesInheritVelocity = storesInheritVelocity;
        // The tree gives the old layout and the bytes give the values. Both are taken from the
        // same object, after its version is set, because the version decides whether the last
        // field is written.
        TypeTree tree;
        BuildTypeTree(old, "InitialModule", tree, 0);
        ParticleModuleJob j;
        ParticleTestConvertModule(j.modules.initial, tree, ParticleTestModuleBytes(old));
        // The mode is checked along with the number, since in another mode the same scalar would
        // not be the whole value of the curve.
        EXPECT_EQ(j.modules.initial.gravityModifier.mode, kMinMaxCurveScalar) << version;
        EXPECT_EQ(j.modules.initial.gravityModifier.scalar, 0.5f) << version;
        EXPECT_EQ(j.modules.initial.maxNumParticles, 1000) << version;
        // With version 2 and the old field left in, the bytes do hold 0.75, yet 0 is expected: the
        // version decides, not the presence of the field.
        EXPECT_EQ(j.modules.initial.legacyInheritVelocity, version == 1 ? 0.75f : 0.0f) << version;
    }
    ParticleModuleJob j;

    // The current layout names its version and the curve.
    TypeTree current = ParticleTestModuleTree(j.modules.initial);
    // Node 0 is the root of the tree and carries the version of the whole record. It has to be
    // above 2, or the old single-float layout could not be told from this one.
    EXPECT_EQ(current.Node(0).m_Version, 3);
}

TEST(InitialModule, StartValuesFollowTheModuleAndTheOverrides)
{
    // The fields down to inheritedSize are set on the module; the last three are what each
    // particle must show. In the second row a lifetime of 0 gives an inverse of 1e5, so it counts
    // as 1e-5 s and nothing is divided by zero.
    struct Case
    {
        float randomizeDirection, lifetime, rotation;
        bool threeAxes;
        uint32_t inheritedColor;
        float inheritedSize[3];
        float rotationSign, inverseLifetime;
        uint32_t color;
    };
    const Case cases[] = {
        {0.0f, 2.0f, 0.5f, false, 0xFFFFFFFFu, {1, 1, 1}, 1.0f, 0.5f, 0xFFFFFFFFu},
        {1.0f, 0.0f, 0.5f, true, 0x80FF4000u, {2, 3, 4}, -1.0f, 1e5f, 0x80FF4000u},
        {1.0f, 4.0f, -1.0f, true, 0xFFFFFFFFu, {1, 1, 1}, -1.0f, 0.25f, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        InitialModule& m = j.modules.initial;
        m.random.Seed(1234u); // as the system's awake seeds it before the first emission
        m.randomizeRotationDirection = c.randomizeDirection;
        ResetMinMaxCurve(m.startLifetime, kMinMaxCurveScalar, c.lifetime);
        ResetMinMaxCurve(m.startRotationZ, kMinMaxCurveScalar, c.rotation);
        ResetMinMaxCurve(m.startSizeX, kMinMaxCurveRandomBetweenScalars, 2.0f);
        m.startSizeX.minScalar = 1.0f;
        m.inheritedColor = c.inheritedColor;
        std::memcpy(m.inheritedSize, c.inheritedSize, sizeof(m.inheritedSize));
        if (c.threeAxes)
        {
            // These arrays are optional and must exist before the emission that fills them. The
            // checks on them below depend on the same flag.
            j.particles.Ensure3DSize();
            j.particles.Ensure3DRotation();
            j.particles.EnsureRotationAxis();
        }
        // Six is not a multiple of four, so the second group of lanes is only partly used.
        j.Emit(6);
        ParticleStorage& p = j.particles;
        for (size_t i = 0; i < 6; ++i)
        {
            // A randomize value of 1 turns the sign each time: 0.5 becomes -0.5, and in the third
            // row -1 becomes 1.
            EXPECT_EQ(p.rotationZ[i], c.rotationSign * c.rotation) << i;
            EXPECT_FLOAT_EQ(p.inverseStartLifetime[i], c.inverseLifetime) << i;
            EXPECT_EQ(p.color[i], c.color) << i;
            // The velocity has length 1 although the start speed is 5 by default, so what is seen
            // here is the direction without the speed.
            EXPECT_EQ(p.velocityZ[i], 1.0f);
            EXPECT_EQ(p.ageNormalised[i], 0.0f);
            // Dividing by the inherited size leaves the random draw, which must lie between the
            // curve's 1 and 2. With sizes {2, 3, 4} a draw of 1.5 gives 3, 4.5 and 6.
            const float drawn = p.sizeX[i] / c.inheritedSize[0];
            EXPECT_GE(drawn, 1.0f);
            EXPECT_LE(drawn, 2.0f);
            if (c.threeAxes)
            {
                EXPECT_FLOAT_EQ(p.sizeY[i], drawn * c.inheritedSize[1]) << "without 3-D sizes the axes share the draw";
                EXPECT_FLOAT_EQ(p.sizeZ[i], drawn * c.inheritedSize[2]);
                EXPECT_EQ(p.rotationX[i], 0.0f);
                EXPECT_EQ(p.rotationAxisZ[i], 1.0f);
            }
        }
        EXPECT_NE(p.randomSeed[0], p.randomSeed[1]) << "each lane draws its own seed";
    }
}

TEST(InitialModule, ANewParticleInAReusedSlotStartsAnEmptyTrail)
{
    ParticleModuleJob j;
    ParticleStorage& p = j.particles;
    p.EnsureTrails();
    j.Emit(4);
    // Four trails with rings of eight points each, so the last index of a ring is 7.
    p.ResizeTrails(4, 8);
    // The slot's last owner left mid-ring.
    p.trailHead[2] = 5;
    p.trailStart[2] = 3;
    p.trailCount[2] = 3;
    // Shrinking drops particles 2 and 3, and the next emission takes their slots again. Without a
    // reset there, slot 2 would go on with the old head, start and count.
    p.Resize(2);
    j.Emit(2);
    for (size_t i = 2; i < 4; ++i)
    {
        EXPECT_EQ(p.trailCount[i], 0u) << i;
        EXPECT_EQ(p.trailStart[i], 0u) << i;
        // The head is moved on before a point is written, so 7 leads to (7 + 1) mod 8 = 0.
        EXPECT_EQ(p.trailHead[i], 7u) << "the next point goes to the ring's start";
    }
}

TEST(InitialModule, StartValuesRepeatWithTheSeedAndTintExactly)
{
    ParticleModuleJob a, b;
    for (ParticleModuleJob* j : {&a, &b})
    {
        // Seeding comes before the emission, as the draws start from whatever state the generator
        // is in.
        j->modules.initial.random.Seed(42);
        j->modules.initial.inheritedColor = 0xFF7F01FFu;
        j->modules.initial.startColor.maxColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
        j->Emit(8, 0.3f);
    }
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(a.particles.randomSeed[i], b.particles.randomSeed[i]);
        EXPECT_EQ(a.particles.sizeX[i], b.particles.sizeX[i]);
        // A tint by c x g >> 8 would turn the channel of 1 into 1 x 255 >> 8 = 0, so white has to
        // count as a full factor.
        EXPECT_EQ(a.particles.color[i], 0xFF7F01FFu) << "white times a colour is that colour";
    }
}

// A batch spawned in closed form: candidate j of the rate has lived age + spacing (carry + j); a group whose
// four lanes are all past their life costs only its lifetime draw.
TEST(InitialModule, ClosedFormBatchesSkipDeadGroupsAndIgnoreTheOverrides)
{
    // The first four fields describe the batch and the rest what must come of it. The ages rise by
    // 0.1 s per candidate: from 0.65, candidate 3 is at 0.95 of a 1 s life and candidate 4 at
    // 1.05.
    struct Case
    {
        float lifetime, age;
        int32_t count;
        uint32_t spaced;
        size_t spawned;
        // A group that lives takes five steps and a dead one a single step: 5 + 5 = 10, 5 + 1 = 6,
        // 1 + 1 = 2.
        int draws; // steps of the generator
        // In percent of the lifetime, so 0.25 s of 1 s is 25.
        float firstAge;
    };
    const Case cases[] = {
        {1.0f, 0.25f, 8, 8, 8, 10, 25.0f},  // both groups alive
        {1.0f, 0.65f, 8, 8, 4, 6, 65.0f},   // the second group is dead from j = 4 on: lifetime draw only
        {1.0f, 0.65f, 8, 0, 8, 10, 65.0f},  // burst particles all share the batch's age
        {1.0f, 1.5f, 6, 0, 0, 2, 0.0f},     // nothing left of either group
        {0.0f, 0.0f, 3, 3, 3, 5, 0.0f},     // a lifetime of 0 lives 1e-6 s
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        InitialModule& m = j.modules.initial;
        ResetMinMaxCurve(m.startLifetime, kMinMaxCurveScalar, c.lifetime);
        m.startLifetime.scalar = c.lifetime; // below the stored limit on purpose
        m.startLifetime.Rebuild();
        // The overrides belong to sub-emitter emission and are not applied here.
        m.lifetimeMultiplier = 0.5f;
        m.inheritedSize[0] = 3.0f;
        m.inheritedColor = 0x80808080u;
        m.inheritedRotationAxis[0] = 1.0f;
        ParticleStorage& p = j.particles;
        p.EnsureRotationAxis();
        p.EnsureBirthEmitterVelocity();
        // Lanes are written four at a time, so 6 candidates need 8 slots and 3 need 4.
        p.Resize(ParticleRoundUp4(c.count));
        // A copy from before the batch, stepped by hand below to find where the generator must end
        // up.
        const ParticleRandom4 before = m.random;
        const DeferredEmitBatch batch = {2.0f, c.age, 0.0f, 0.1f, c.count, c.spaced};
        size_t spawned = 0;
        ParticleModuleOps::spawnBatch(j.job, p, Matrix4x4f::identity, Vector3f(1, 2, 3), batch, spawned, nullptr);
        // A group is kept whole while one lane lives. In the last row candidates 1 and 2 are 0.1
        // and 0.2 s old against a life of 1e-6 s, yet three are counted, and the padding lane is
        // not.
        EXPECT_EQ(spawned, c.spawned) << c.age;

        ParticleRandom4 expected = before;
        uint32_t skip[4];
        for (int d = 0; d < c.draws; ++d)
            ParticleRandom4Next(expected, skip);
        // Compares the whole generator state, so one step too many or too few fails even where the
        // particles look right.
        EXPECT_EQ(std::memcmp(&expected, &m.random, sizeof(expected)), 0) << c.age << " " << c.count;
        for (size_t i = 0; i < spawned; ++i)
        {
            const float lifetime = std::max(1e-6f, c.lifetime);
            EXPECT_FLOAT_EQ(p.inverseStartLifetime[i], 1.0f / lifetime) << i;
            // With the overrides applied, the size would be 3 and the colour 0x80808080.
            EXPECT_EQ(p.sizeX[i], 1.0f);
            EXPECT_EQ(p.color[i], 0xFFFFFFFFu);
            EXPECT_EQ(p.rotationAxisZ[i], 1.0f);
            EXPECT_EQ(p.birthEmitterVelocityY[i], 2.0f);
            EXPECT_EQ(p.velocityZ[i], 1.0f);
        }
        // The row with a lifetime of 0 is left out, since its ages would be measured against 1e-6
        // s.
        if (spawned > 1 && c.lifetime > 0.0f)
        {
            EXPECT_NEAR(p.ageNormalised[0], c.firstAge, 1e-3f);
            EXPECT_NEAR(p.ageNormalised[1], c.firstAge + (c.spaced > 1 ? 10.0f : 0.0f), 1e-3f);
        }
    }
}

// A closed-form rebuild keeps each particle at the age of the candidate it was drawn as, also after a group
// of candidates between them died: here rate candidates 4-7 are past their life, and the four burst
// particles behind them were emitted at the batch's own age.
TEST(InitialModule, ClosedFormRebuildAgesEachParticleAsItsCandidate)
{
    ParticleModuleJob j;
    ResetMinMaxCurve(j.modules.initial.startLifetime, kMinMaxCurveScalar, 1.0f);
    ResetMinMaxCurve(j.modules.initial.startSpeed, kMinMaxCurveScalar, 0.0f);
    j.settings.duration = 5.0f;
    // Twelve candidates, the first eight spaced by 0.3 s: 0, 0.3, 0.6 and 0.9 live, 1.2 to 2.1 are
    // dead, and the last four start at 0.
    j.state.deferredEmitBatches.push_back(DeferredEmitBatch{1.0f, 0.0f, 0.0f, 0.3f, 12, 8});
    SpawnDeferredEmitBatches(j.job, j.particles);
    ASSERT_EQ(j.particles.GetParticleCount(), 8u);
    std::vector<float> ages;
    for (size_t i = 0; i < 8; ++i)
        ages.push_back(j.particles.ageNormalised[i]);
    // Sorted because the order in storage is not part of the promise.
    std::sort(ages.begin(), ages.end());
    // Five zeros: the first rate candidate and the four burst particles. Aged by their slots
    // instead, the burst group would stand at 120 and more.
    const float expected[8] = {0, 0, 0, 0, 0, 30, 60, 90};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(ages[i], expected[i], 1e-3f) << i;
}

// A new play draws the same start values again from the system's seed, in step and in closed form.
TEST(InitialModule, RestartReseedsTheStartValuesFromTheSystemSeed)
{
    for (bool closedForm : {false, true})
    {
        ParticleModuleJob fresh, replayed;
        fresh.settings.randomSeed = replayed.settings.randomSeed = 0x5EEDu;
        fresh.modules.initial.random.Seed(0x5EEDu);
        // Moves this job's generator on, so the restart has something to undo; emptying the
        // storage alone does not touch it.
        replayed.Emit(8);
        replayed.particles.Resize(0);
        ParticleModuleOps::restart(kParticleModuleInitialModule, replayed.modules.initial, replayed.settings.randomSeed);
        for (ParticleModuleJob* j : {&fresh, &replayed})
        {
            if (closedForm)
            {
                // The batch writes into slots that must already be there, whereas Emit adds its
                // own.
                j->particles.Resize(4);
                size_t spawned = 0;
                ParticleModuleOps::spawnBatch(j->job, j->particles, Matrix4x4f::identity, Vector3f::zero, DeferredEmitBatch{0.0f, 0.0f, 0.0f, 0.0f, 4, 0}, spawned, nullptr);
            }
            else
                j->Emit(4);
        }
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(replayed.particles.randomSeed[i], fresh.particles.randomSeed[i]) << closedForm << " " << i;
    }
}

TEST(InitialModule, GravityAddsOnlyWithAModifierAndClearsAnimatedVelocity)
{
    // dy is gravity x modifier x dt: -9.81 x 2 x 0.5 = -9.81. The last row draws between 1 and 1,
    // which takes the random mode but keeps the result known.
    struct Case
    {
        uint16_t mode;
        float scalar, minScalar, dt, dy;
    };
    const Case cases[] = {
        {kMinMaxCurveScalar, 0.0f, 0.0f, 0.5f, 0.0f},
        {kMinMaxCurveScalar, 2.0f, 0.0f, 0.5f, -9.81f},
        {kMinMaxCurveRandomBetweenScalars, 1.0f, 1.0f, 0.25f, -9.81f * 0.25f},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        j.settings.simulationSpace = kParticleSimulationWorld;
        ResetMinMaxCurve(j.modules.initial.gravityModifier, c.mode, c.scalar);
        j.modules.initial.gravityModifier.minScalar = c.minScalar;
        j.Emit(4);
        // A leftover from an earlier step; it has to be cleared even in the row where the modifier
        // is 0 and no gravity is added.
        for (size_t i = 0; i < 4; ++i)
            j.particles.animatedVelocityY[i] = 3.0f;
        ParticleModuleOps::initialUpdate(j.job, j.particles, 0, 4, nullptr, c.dt);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(j.particles.velocityY[i], c.dy, 1e-5f) << c.scalar;
            EXPECT_EQ(j.particles.velocityZ[i], 1.0f);
            EXPECT_EQ(j.particles.animatedVelocityY[i], 0.0f);
        }
    }
}

TEST(InitialModule, SystemSettingsBindWithoutClampAndModuleRowsInOrder)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    const ParticleTableBindings& bindings = InitialModulePropertyBindings();
    // The setters below take a row number, so the order of the table is part of its contract; the
    // first and last of the 30 rows pin it down.
    EXPECT_EQ(std::string(bindings.GetRows()[0].path), "looping");
    EXPECT_EQ(std::string(bindings.GetRows()[29].path), "InitialModule.gravityModifier.minScalar");
    EXPECT_EQ(bindings.GetRowCount(), 30u);
    bindings.SetFloatValue(*system, 1, 500.0f);
    EXPECT_EQ(system->GetSimulationSpeed(), 500.0f) << "no clamp until the next transfer";
    // Row 2 is a curve, so the number set is read back by evaluating it.
    bindings.SetFloatValue(*system, 2, 1.5f);
    EXPECT_EQ(EvaluateMinMaxCurve(system->GetSettings().startDelay, 0.0f, 0.0f), 1.5f);
    bindings.SetFloatValue(*system, 27, 0.75f);
    EXPECT_EQ(system->GetModules().initial.randomizeRotationDirection, 0.75f);
    DestroyObjectAndFree(system);
}
} // namespace
