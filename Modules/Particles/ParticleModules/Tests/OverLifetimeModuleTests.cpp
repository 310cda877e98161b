/*
 * Checks how the size, rotation and colour modules change particles over their life and by their
 * speed. The stage tests fill a ParticleModuleJob with a few particles, set curves, ranges or
 * gradients on its modules, run a stage over a half-open index range, and read the result back
 * from the job's particle streams. The colour tests do the same through a buffer of packed
 * colours. Other tests hold two routes to one result against each other, such as groups of four
 * lanes against single lanes. The rest cover what is stored and animated: round trips, binding
 * rows and the order of stored fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Runtime/Foundation/Math/Gradient.h"

namespace
{
// n particles of unit start size and a 2 s life at the given ages (percent), moving at the given speeds.
void Particles(ParticleModuleJob& j, std::initializer_list<float> ages, float speed = 0.0f)
{
    // Both streams are set up before Emit because the tests go on to read current sizes and
    // angular velocities of the emitted particles.
    j.particles.EnsureCurrentSize();
    j.particles.EnsureAngularVelocity();
    // The constant 2 s life turns a percentage into seconds for the tests that need it: 10 % is
    // 0.2 s and 50 % is 1 s.
    ResetMinMaxCurve(j.modules.initial.startLifetime, kMinMaxCurveScalar, 2.0f);
    j.Emit(ages.size());
    size_t i = 0;
    for (float age : ages)
    {
        // Age is kept in percent, 0 to 100, not as a fraction. Writing it after Emit replaces
        // whatever age emission gave, and the speed lies along x alone so that its magnitude is
        // easy to read.
        j.particles.ageNormalised[i] = age;
        j.particles.velocityX[i] = speed;
        j.particles.velocityZ[i] = 0.0f;
        ++i;
    }
}

TEST(SizeModules, ScaleTheStartSizeByAgeAndSpeed)
{
    struct Case
    {
        // Names the row in a failure message, since the loop runs all the rows inside one test.
        const char* what;
        bool size, bySpeed;
        float sizeConstant, speedConstant; // NaN: the default curve
        float speed;
        float expected[3];
    };
    const float curve = std::nanf("");
    // Start size is 1, so the expected values are the bare factors: constants 2 and 3 give 1 * 2 *
    // 3 = 6, and 3 alone gives 3. A negative constant ends at 0, not at a negative size. Speed 2
    // still reads the end value 1, so the place in the speed range is clamped.
    const Case cases[] = {
        {"default curve over life", true, false, curve, 0, 0, {0.0f, 0.5f, 1.0f}},
        {"negative constant", true, false, -2.0f, 0, 0, {0, 0, 0}},
        {"both constants", true, true, 2.0f, 3.0f, 0, {6, 6, 6}},
        {"speed alone from the start size", false, true, 0, 3.0f, 0, {3, 3, 3}},
        {"speed curve at rest", false, true, 0, curve, 0, {0, 0, 0}},
        {"speed curve above the range", false, true, 0, curve, 2.0f, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        Particles(j, {0.0f, 50.0f, 100.0f}, c.speed);
        j.modules.size.enabled = c.size;
        j.modules.sizeBySpeed.enabled = c.bySpeed;
        // NaN compares unequal even to itself, so the marker for "leave the default curve" has to
        // be tested with isnan. A 0 in the size column of the speed-only rows lands on a module
        // that is off and changes nothing.
        if (!std::isnan(c.sizeConstant))
            ResetMinMaxCurve(j.modules.size.x, kMinMaxCurveScalar, c.sizeConstant);
        if (!std::isnan(c.speedConstant))
            ResetMinMaxCurve(j.modules.sizeBySpeed.x, kMinMaxCurveScalar, c.speedConstant);
        // A first stage that multiplied the old current size would turn 99 into 297 under a factor
        // of 3, so the stale value shows whether the stage starts from the start size.
        for (size_t i = 0; i < 3; ++i)
            j.particles.currentSizeX[i] = 99.0f; // stale
        // Tells a stage whether an earlier one has already written current sizes. While false, the
        // stage works from the start size; once true, it multiplies what is there. With constants
        // 2 and 3 the first stage leaves 2 and the second makes it 6.
        bool wrote = false;
        for (ParticleSizeStage stage : {kParticleSizeStageSize, kParticleSizeStageSizeBySpeed})
            if (ParticleModuleOps::SizeStageOn(j.modules, stage) && ParticleModuleOps::SizeStage(stage, j.job, j.particles, 0, 3, wrote))
                wrote = true;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(j.particles.currentSizeX[i], c.expected[i], 1e-4f) << c.what << " particle " << i;
    }
}

// A step's size pass writes every particle's size, not only the range that the step moved (the catch-up
// steps of inherited particles move only the new ones).
TEST(SizeModules, StepSizePassCoversTheWholeBuffer)
{
    ParticleModuleJob j;
    // Eight particles, all at half their life, where the default size curve gives 0.5.
    Particles(j, {50.0f, 50.0f, 50.0f, 50.0f, 50.0f, 50.0f, 50.0f, 50.0f});
    j.modules.size.enabled = true;
    // A drag scaled by size needs sizes during the step.
    j.modules.clampVelocity.enabled = true;
    // Without a module that needs sizes in the middle of the step, this test would have no reason
    // to expect the step itself to write them.
    j.modules.clampVelocity.multiplyDragByParticleSize = true;
    ResetMinMaxCurve(j.modules.clampVelocity.drag, kMinMaxCurveScalar, 1.0f);
    ParticleStorage& p = j.particles;
    for (size_t i = 0; i < p.GetParticleCount(); ++i)
    {
        // Start size 2 times 0.5 is the expected 1. The 9 is a stale value that stays visible in
        // any particle the size pass leaves out.
        p.sizeX[i] = 2.0f;
        p.currentSizeX[i] = 9.0f;
    }
    // The step covers particles from index 4 on, so 0 to 3 lie outside the moved range and would
    // still hold 9 if the size pass kept to it.
    ModulePostUpdateChain(j.job, p, 4, 0.0f);
    for (size_t i = 0; i < p.GetParticleCount(); ++i)
        EXPECT_FLOAT_EQ(p.currentSizeX[i], 1.0f) << i;
}

TEST(SizeModules, ThreeDimensionalSizesTakeTheXCurveUnlessAxesAreSeparate)
{
    // 3-D sizes may come from the main module alone: every axis then follows the x curve.
    for (const bool bySpeed : {false, true})
        for (const bool separate : {false, true})
        {
            ParticleModuleJob j;
            // The y and z size streams have to exist before the particles are emitted and the
            // lines below write to them.
            j.particles.Ensure3DSize();
            Particles(j, {50.0f});
            // Start sizes 1, 2, 4 and constants 3, 4, 5 keep the outcomes apart: separate axes
            // give 3, 8, 20, while a shared x curve gives 3, 6, 12.
            j.particles.sizeX[0] = 1.0f;
            j.particles.sizeY[0] = 2.0f;
            j.particles.sizeZ[0] = 4.0f;
            (bySpeed ? j.modules.sizeBySpeed.enabled : j.modules.size.enabled) = true;
            (bySpeed ? j.modules.sizeBySpeed.separateAxes : j.modules.size.separateAxes) = separate;
            SizeBySpeedModule& m = j.modules.sizeBySpeed;
            SizeModule& s = j.modules.size;
            // Pointers to the three curves of whichever module is under test, so that one loop can
            // set both module types.
            MinMaxCurve* axes[3] = {bySpeed ? &m.x : &s.x, bySpeed ? &m.y : &s.y, bySpeed ? &m.z : &s.z};
            // The y and z curves are set even when the axes are not separate. A stage that read
            // them anyway would give 8 for y where 6 is expected.
            for (int a = 0; a < 3; ++a)
                ResetMinMaxCurve(*axes[a], kMinMaxCurveScalar, static_cast<float>(3 + a));
            const ParticleSizeStage stage = bySpeed ? kParticleSizeStageSizeBySpeed : kParticleSizeStageSize;
            // The last argument is false because no earlier stage wrote sizes, so the factors
            // apply to the start sizes above.
            ASSERT_TRUE(ParticleModuleOps::SizeStage(stage, j.job, j.particles, 0, 1, false));
            EXPECT_FLOAT_EQ(j.particles.currentSizeX[0], 3.0f);
            EXPECT_FLOAT_EQ(j.particles.currentSizeY[0], 2.0f * (separate ? 4.0f : 3.0f)) << bySpeed;
            EXPECT_FLOAT_EQ(j.particles.currentSizeZ[0], 4.0f * (separate ? 5.0f : 3.0f)) << bySpeed;
        }
}

TEST(ByspeedModules, StoredRangesAreMadeIncreasing)
{
    // The ranges are stored upside down, 5 to 1, and read back into a second job. Size and colour
    // keep the upper end and pull the lower one to 1 - 0.001 = 0.999; rotation keeps the lower end
    // and pushes the upper one to 5 + 0.001 = 5.001.
    ParticleModuleJob a, b;
    a.modules.sizeBySpeed.range = {5.0f, 1.0f};
    a.modules.colorBySpeed.range = {5.0f, 1.0f};
    a.modules.rotationBySpeed.range = {5.0f, 1.0f};
    ASSERT_TRUE(ParticleTestRoundTrip(a.modules.sizeBySpeed, b.modules.sizeBySpeed));
    ASSERT_TRUE(ParticleTestRoundTrip(a.modules.colorBySpeed, b.modules.colorBySpeed));
    ASSERT_TRUE(ParticleTestRoundTrip(a.modules.rotationBySpeed, b.modules.rotationBySpeed));
    EXPECT_FLOAT_EQ(b.modules.sizeBySpeed.range.x, 0.999f);
    EXPECT_FLOAT_EQ(b.modules.colorBySpeed.range.x, 0.999f);
    // Compared exactly, since the rotation module must leave this end untouched.
    EXPECT_EQ(b.modules.rotationBySpeed.range.x, 5.0f);
    EXPECT_FLOAT_EQ(b.modules.rotationBySpeed.range.y, 5.001f) << "rotation moves the upper end";
}

TEST(RotationModules, SpinByAgeAndSpeedWithTheMainModulesSign)
{
    struct Case
    {
        // Share of particles that spin the other way: 0 flips none and 1 flips all, so neither row
        // depends on a random draw.
        float flip;
        bool bySpeed, separate;
        float z, x;
    };
    // 0.7853982 is pi / 4, or 45 degrees, the z spin that each default curve adds. In the last row
    // both modules are on and their spins add up to pi / 2, while x gets 1.5 from the rotation
    // module alone.
    const Case cases[] = {
        {0.0f, false, false, 0.7853982f, 0.0f},
        {1.0f, false, false, -0.7853982f, 0.0f},
        {0.0f, true, true, 2 * 0.7853982f, 1.5f},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        j.particles.Ensure3DRotation();
        Particles(j, {10.0f, 20.0f, 30.0f, 40.0f});
        j.modules.initial.randomizeRotationDirection = c.flip;
        j.modules.rotation.enabled = true;
        j.modules.rotation.separateAxes = c.separate;
        // Set in every row, also where the axes are not separate. The expected x of 0 in those
        // rows shows that the curve is then ignored.
        ResetMinMaxCurve(j.modules.rotation.x, kMinMaxCurveScalar, 1.5f);
        j.modules.rotationBySpeed.enabled = c.bySpeed;
        ParticleModuleOps::initialUpdate(j.job, j.particles, 0, 4, nullptr, 0.1f);
        // Both stages add to the same angular velocity, so the second must not overwrite what the
        // first one left.
        for (ParticleRangeStage stage : {kParticleStageRotation, kParticleStageRotationBySpeed})
            if (ParticleModuleOps::StageOn(j.modules, stage))
                ParticleModuleOps::Stage(stage, j.job, j.particles, 0, 4, nullptr, 0.1f);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(j.particles.angularVelocityZ[i], c.z) << i;
            EXPECT_FLOAT_EQ(j.particles.angularVelocityX[i], c.x) << "x only with separate axes";
        }
    }
}

TEST(RotationModules, ClosedFormAddsTheAngleSweptSinceBirth)
{
    // The closed form works out the whole angle from the age instead of summing steps, which is
    // why the stage is called with a time step of 0. At 1 radian per second, 10 % and 50 % of 2 s
    // give 0.2 and 1.
    ParticleModuleJob j;
    Particles(j, {10.0f, 50.0f});
    j.modules.rotation.enabled = true;
    ResetMinMaxCurve(j.modules.rotation.z, kMinMaxCurveScalar, 1.0f);
    for (size_t i = 0; i < 2; ++i)
        j.particles.rotationZ[i] = 0.0f;
    ParticleModuleOps::Stage(kParticleStageRotationClosedForm, j.job, j.particles, 0, 2, nullptr, 0.0f);
    EXPECT_NEAR(j.particles.rotationZ[0], 0.2f, 1e-5f);
    EXPECT_NEAR(j.particles.rotationZ[1], 1.0f, 1e-5f);

    // A curve rising from 0 to 1 over the life sweeps t^2 / 2 of it.
    ParticleTestCurve(j.modules.rotation.z, 1.0f, {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}});
    // The stage adds to the stored angle, so the 1.0 from the first call has to be cleared. The
    // next call covers particle 1 only: at t = 0.5 the swept share is 0.5 * 0.5 / 2 = 0.125, and a
    // life of 2 s makes it 0.25.
    j.particles.rotationZ[1] = 0.0f;
    ParticleModuleOps::Stage(kParticleStageRotationClosedForm, j.job, j.particles, 1, 2, nullptr, 0.0f);
    EXPECT_NEAR(j.particles.rotationZ[1], 2.0f * 0.125f, 1e-4f);
}

TEST(ColorBySpeedModule, TintsByTheSpeedsPlaceInItsRange)
{
    struct Case
    {
        // Speed 3 in the range 2 to 4 sits halfway, and 0.5 * 255 rounds to 128. With ends that
        // meet, a speed above them does not always read the end of the gradient: 3 over 2 to 2
        // gives 0, while 1 over -1 to -1 gives 255.
        float rangeX, rangeY, speed;
        uint32_t red;
    };
    // Ends that meet (as an animated range may leave them) give an infinite scale: time 0 or 1, never NaN.
    const Case cases[] = {{0, 1, 0, 0}, {0, 1, 1.5f, 255}, {2, 4, 3, 128}, {2, 2, 3, 0}, {2, 2, 0, 0}, {-1, -1, 1, 255}};
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        Particles(j, {0.0f}, c.speed);
        ColorBySpeedModule& m = j.modules.colorBySpeed;
        m.enabled = true;
        m.range = {c.rangeX, c.rangeY};
        Gradient& g = MinMaxGradientGetMaxGradient(m.gradient);
        g.m_Keys[0] = ColorRGBA(0, 0, 0, 1);
        g.m_Keys[1] = ColorRGBA(1, 1, 1, 1);
        // Key times are 16-bit fractions of the gradient's length, so 0 is the start and 65535 the
        // end. Colour and alpha keys carry their own times and counts, and both have to be set.
        g.m_ColorTimes[0] = g.m_AlphaTimes[0] = 0;
        g.m_ColorTimes[1] = g.m_AlphaTimes[1] = 65535;
        g.m_NumColorKeys = g.m_NumAlphaKeys = 2;
        // One particle, but a full group of four slots, as the other colour buffers are also
        // rounded up to whole groups.
        uint32_t colors[4] = {0xFFFFFFFFu, 0, 0, 0};
        ParticleModuleOps::colorBySpeed(j.modules, j.particles, colors, 1, nullptr);
        EXPECT_NEAR(static_cast<int>(colors[0] & 0xFF), static_cast<int>(c.red), 1) << c.speed;
        // Alpha sits in the top byte and red in the lowest. Both keys have alpha 1, so only the
        // colour channels may change.
        EXPECT_EQ(colors[0] >> 24, 0xFFu);
    }
}

TEST(OverLifetimeBindings, TablesNameTheirCurvesAndRanges)
{
    struct Case
    {
        const ParticleTableBindings& bindings;
        size_t rows;
        // Checking the count together with the final path catches a row added, dropped or moved to
        // the end. Animation addresses rows by index, so their order matters.
        const char* last;
    };
    const Case cases[] = {
        {SizeModulePropertyBindings(), 7, "SizeModule.z.minScalar"},
        {SizeBySpeedModulePropertyBindings(), 9, "SizeBySpeedModule.range.y"},
        {RotationModulePropertyBindings(), 7, "RotationModule.curve.minScalar"},
        {RotationBySpeedModulePropertyBindings(), 9, "RotationBySpeedModule.range.y"},
        {ColorModulePropertyBindings(), 9, "ColorModule.gradient.maxColor.a"},
        {ColorBySpeedModulePropertyBindings(), 11, "ColorBySpeedModule.range.y"},
    };
    for (const Case& c : cases)
    {
        // Has to stop the test on a mismatch, because the next line indexes the table with the
        // expected count and would read past the end of a shorter one.
        ASSERT_EQ(c.bindings.GetRowCount(), c.rows) << c.last;
        EXPECT_EQ(std::string(c.bindings.GetRows()[c.rows - 1].path), c.last);
    }
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    // Colour by speed has 11 rows and ends with range.y at index 10, so index 9 is range.x.
    ColorBySpeedModulePropertyBindings().SetFloatValue(*system, 9, 3.0f);
    EXPECT_EQ(system->GetModules().colorBySpeed.range.x, 3.0f) << "no limit until the next transfer";
    // Animated ends are stored as they come, even when they meet or are NaN.
    struct RangeCase
    {
        const ParticleTableBindings& bindings;
        // Row of the range's lower end; the upper end is the row after it. The 9-row tables have
        // them at 7 and 8, the 11-row table at 9 and 10.
        int64_t lower;
        // A reference into the live system, so it shows each SetFloatValue without being fetched
        // again.
        const ParticleSpeedRange& range;
    };
    const ParticleSystemModuleSet& m = system->GetModules();
    for (const RangeCase& c : {RangeCase{SizeBySpeedModulePropertyBindings(), 7, m.sizeBySpeed.range},
             RangeCase{RotationBySpeedModulePropertyBindings(), 7, m.rotationBySpeed.range},
             RangeCase{ColorBySpeedModulePropertyBindings(), 9, m.colorBySpeed.range}})
    {
        c.bindings.SetFloatValue(*system, c.lower, 2.0f);
        c.bindings.SetFloatValue(*system, c.lower + 1, 2.0f);
        EXPECT_EQ(c.range.x, 2.0f);
        EXPECT_EQ(c.range.y, 2.0f);
        c.bindings.SetFloatValue(*system, c.lower + 1, std::nanf(""));
        EXPECT_TRUE(std::isnan(c.range.y));
    }
    // The checks since the system was made are EXPECTs, which carry on after a failure, so this
    // release is still reached.
    DestroyObjectAndFree(system);
}
} // namespace

// Whole groups of four take the vector path for curves in closed form; one particle at a time takes the
// general path. Both give the same bits, and a group holding a non-finite age falls back whole.
TEST(OverLifetimeModules, WholeGroupsMatchTheGeneralPathBitForBit)
{
    // Eleven ages make two whole groups and three left over. The NaN at index 5 sends the group 4
    // to 7 down the general path, and 100, 140 and 3 never fill a group. 49.9 and 50.1 lie on
    // either side of the middle key of the curves.
    const std::initializer_list<float> ages = {0.0f, 12.5f, 30.0f, 49.9f, 50.1f, std::nanf(""), 75.0f, 99.0f, 100.0f, 140.0f, 3.0f};
    auto configure = [&](ParticleModuleJob& j) {
        Particles(j, ages);
        // At 0.5 the spin direction can differ from particle to particle, so the sign has to be
        // applied lane by lane. Both jobs must also pick the same directions for the comparison to
        // hold.
        j.modules.initial.randomizeRotationDirection = 0.5f;
        j.modules.velocity.enabled = j.modules.rotation.enabled = j.modules.size.enabled = true;
        // The curve peaks at 3 halfway and ends at -1, so size also meets negative values near the
        // end of life.
        const std::initializer_list<Keyframe> keys = {Keyframe{0.0f, 1.0f, 0.0f, 0.0f}, Keyframe{0.5f, 3.0f, 0.0f, 0.0f}, Keyframe{1.0f, -1.0f, 0.0f, 0.0f}};
        ParticleTestCurve(j.modules.velocity.x, 2.0f, keys);
        ParticleTestCurve(j.modules.velocity.y, -1.0f, keys);
        ParticleTestCurve(j.modules.velocity.z, 0.5f, keys);
        ParticleTestCurve(j.modules.rotation.z, 4.0f, keys);
        ParticleTestCurve(j.modules.size.x, 1.5f, keys);
        // Start sizes run from 0.5 to 3.0 in steps of 0.25, all different, so lanes that were
        // swapped would show.
        for (size_t i = 0; i < j.particles.GetParticleCount(); ++i)
            j.particles.sizeX[i] = 0.5f + 0.25f * float(i);
    };
    ParticleModuleJob whole, single;
    configure(whole);
    configure(single);
    const size_t n = whole.particles.GetParticleCount();
    ParticleModuleOps::Stage(kParticleStageVelocity, whole.job, whole.particles, 0, n, nullptr, 0.1f);
    ParticleModuleOps::Stage(kParticleStageRotation, whole.job, whole.particles, 0, n, nullptr, 0.1f);
    ParticleModuleOps::SizeStage(kParticleSizeStageSize, whole.job, whole.particles, 0, n, false);
    // A range of one particle can never form a group of four, which forces the general path for
    // each stage.
    for (size_t i = 0; i < n; ++i)
    {
        ParticleModuleOps::Stage(kParticleStageVelocity, single.job, single.particles, i, i + 1, nullptr, 0.1f);
        ParticleModuleOps::Stage(kParticleStageRotation, single.job, single.particles, i, i + 1, nullptr, 0.1f);
        ParticleModuleOps::SizeStage(kParticleSizeStageSize, single.job, single.particles, i, i + 1, false);
    }
    for (size_t i = 0; i < n; ++i)
    {
        const ParticleStorage& a = whole.particles;
        const ParticleStorage& b = single.particles;
        // EXPECT_EQ fails for two NaNs, so these lines also require real numbers for the particle
        // whose age is NaN.
        EXPECT_EQ(a.animatedVelocityX[i], b.animatedVelocityX[i]) << i;
        EXPECT_EQ(a.animatedVelocityY[i], b.animatedVelocityY[i]) << i;
        EXPECT_EQ(a.animatedVelocityZ[i], b.animatedVelocityZ[i]) << i;
        EXPECT_EQ(a.angularVelocityZ[i], b.angularVelocityZ[i]) << i;
        EXPECT_EQ(a.currentSizeX[i], b.currentSizeX[i]) << i;
        EXPECT_TRUE(std::isfinite(a.currentSizeX[i])) << i;
    }
}

// Colour over lifetime takes whole groups of four finite ages through its gradient's sample table at once;
// a lane beside non-finite neighbours goes the one-lane way. Both give the same bytes, and the tint is
// TintRenderColorBytes of the particle's colour either way.
TEST(ColorModule, GroupsOfFourMatchOneLaneAtATime)
{
    ParticleModuleJob j;
    Gradient& g = MinMaxGradientGetMaxGradient(j.modules.color.gradient);
    MinMaxGradientReset(j.modules.color.gradient, kMinMaxGradientGradient);
    // The keys are written after the reset, so nothing the reset does can replace them.
    g.m_Keys[0] = ColorRGBA(1.0f, 0.2f, 0.1f, 1.0f);
    g.m_Keys[1] = ColorRGBA(0.2f, 1.0f, 0.3f, 0.6f);
    g.m_Keys[2] = ColorRGBA(0.1f, 0.3f, 1.0f, 0.0f);
    g.m_Keys[3] = ColorRGBA(0.9f, 0.9f, 0.0f, 0.5f);
    // 9000 / 65535 is about 0.1373 and 40000 / 65535 about 0.6104, so the ages 13.7 and 61 below
    // fall just short of the two inner keys, where picking the wrong segment is most likely to
    // show.
    g.m_ColorTimes[0] = g.m_AlphaTimes[0] = 0;
    g.m_ColorTimes[1] = g.m_AlphaTimes[1] = 9000;
    g.m_ColorTimes[2] = g.m_AlphaTimes[2] = 40000;
    g.m_ColorTimes[3] = g.m_AlphaTimes[3] = 65535;
    g.m_NumColorKeys = g.m_NumAlphaKeys = 4;
    j.modules.color.enabled = true;
    GradientSampleTable table;
    // The table is a snapshot of the gradient, so it can only be built once the keys, times and
    // counts are in place.
    GradientBuildSampleTable(g, table);

    const float nan = std::nanf("");
    // The first two groups are all finite, with 150 past the end of life. The third mixes -25, 30
    // and 75 with a NaN, and the last age is alone in its group.
    const std::vector<float> ages = {0.0f, 10.0f, 13.7f, 50.0f, 61.0f, 99.9f, 100.0f, 150.0f, -25.0f, 30.0f, nan, 75.0f, 0.01f};
    // Particles takes an initializer list and the ages are a vector, so it only sets up the
    // streams here; Resize then makes the particles.
    Particles(j, {});
    ASSERT_TRUE(j.particles.Resize(ages.size()));
    std::vector<uint32_t> colors(ages.size() + 4), start(ages.size());
    for (size_t i = 0; i < ages.size(); ++i)
    {
        j.particles.ageNormalised[i] = ages[i];
        // Each start colour differs from the last in every byte, so a tint applied to the wrong
        // particle or channel does not go unseen.
        start[i] = colors[i] = 0x80FF40C0u + static_cast<uint32_t>(i) * 0x01030507u;
    }
    GeometryScratch scratch;
    scratch.colors = colors.data();
    scratch.count = static_cast<uint32_t>(ages.size());
    // Slots are the count rounded up to a multiple of four: 13 particles give (13 + 3) & ~3 = 16.
    // The buffer has 17 entries, so the slots past the last particle are still inside it.
    scratch.slots = static_cast<uint32_t>((ages.size() + 3) & ~size_t(3));
    ComputeParticleRenderColors(&j.modules, j.particles, scratch);
    for (size_t i = 0; i < ages.size(); ++i)
    {
        // Three NaN neighbours keep the one finite age off the group path. The factor 0.01 turns
        // percent into the 0 to 1 time that the table takes.
        float alone[4] = {nan, nan, nan, nan};
        alone[0] = ages[i] * 0.01f;
        uint32_t one[4];
        EvaluateGradientSampleTable4(table, false, alone, one);
        EXPECT_EQ(colors[i], TintRenderColorBytes(start[i], one[0])) << "age " << ages[i];
    }
}

// The render tint is c * g / 255 rounded: white stays white, and a faint channel under half a tint keeps
// its step instead of dropping to 0.
TEST(ColorModule, RenderTintRoundsTheProduct)
{
    struct Case
    {
        float tint[4];
        uint32_t color, expected;
    };
    // 255 * 128 / 255 is 128, or 0x80. A channel of 1 under 128 gives 0.502, which rounds to 1. In
    // the last row, from red to alpha: 200 gives 100 (0x64), 128 stays 0x80, 255 gives 0x80, and
    // 128 gives 64 (0x40).
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, 0xFFFFFFFFu, 0xFF0080FFu},
        {{0.5f, 0.5f, 0.5f, 1.0f}, 0x01010101u, 0x01010101u},
        {{0.5f, 1.0f, 0.5f, 0.5f}, 0x80FF80C8u, 0x40808064u},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        Particles(j, {10.0f});
        j.modules.color.enabled = true;
        // A constant colour does not vary with time, so the age of the particle plays no part in
        // the result.
        MinMaxGradientReset(j.modules.color.gradient, kMinMaxGradientColor);
        j.modules.color.gradient.maxColor = ColorRGBA(c.tint[0], c.tint[1], c.tint[2], c.tint[3]);
        uint32_t colors[4] = {c.color, 0, 0, 0};
        GeometryScratch scratch;
        scratch.colors = colors;
        scratch.count = 1;
        scratch.slots = 4;
        ComputeParticleRenderColors(&j.modules, j.particles, scratch);
        EXPECT_EQ(colors[0], c.expected) << std::hex << c.color;
    }
}

// The one-particle forms read a particle record: the colour module at the unclamped fraction of life
// lived, colour by speed at the record's speed; both tint as c (g + 1) >> 8 and return the tint.
TEST(ColorModules, OneParticleFormsTintARecordsColour)
{
    struct Case
    {
        const char* what;
        bool bySpeed, ramp; // ramp: black to white over the gradient's time, else constant `tint`
        float tint, startLifetime, remaining, speed;
        uint32_t color, expectedTint, expected;
    };
    // 128 * 129 >> 8 is 64. With 1.5 s left of 2 s, 0.25 of the life is over, the tint is 64, and
    // 255 * 65 >> 8 is again 64. This form cuts off where the render tint rounds: a channel of 1
    // under 128 gives 129 >> 8 = 0 here, but 1 there.
    const Case cases[] = {
        {"255 by 255 stays 255", false, false, 1.0f, 2, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"128 by 128 gives 64", false, false, 0.5f, 2, 1, 0, 0x80808080u, 0xFF808080u, 0x80404040u},
        {"a quarter of the life", false, true, 0, 2, 1.5f, 0, 0xFFFFFFFFu, 0xFF404040u, 0xFF404040u},
        {"no lifetime reads time 0", false, true, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u},
        {"half the speed range", true, true, 0, 2, 1, 5, 0xFFFFFFFFu, 0xFF808080u, 0xFF808080u},
        {"past the speed range", true, true, 0, 2, 1, 50, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF0000FFu},
    };
    for (const Case& c : cases)
    {
        ColorModule color;
        ColorBySpeedModule bySpeed;
        MinMaxGradient& gradient = c.bySpeed ? bySpeed.gradient : color.gradient;
        bySpeed.range = {0.0f, 10.0f};
        MinMaxGradientReset(gradient, c.ramp ? kMinMaxGradientGradient : kMinMaxGradientColor);
        gradient.maxColor = ColorRGBA(c.tint, c.tint, c.tint, 1.0f);
        if (c.ramp)
        {
            Gradient& g = MinMaxGradientGetMaxGradient(gradient);
            g.m_Keys[0] = ColorRGBA(0, 0, 0, 1);
            g.m_Keys[1] = ColorRGBA(1, 1, 1, 1);
            g.m_ColorTimes[0] = g.m_AlphaTimes[0] = 0;
            g.m_ColorTimes[1] = g.m_AlphaTimes[1] = 65535;
            g.m_NumColorKeys = g.m_NumAlphaKeys = 2;
        }
        ParticleRecord particle = {};
        // The speed is split between the two velocities so that both must be added as vectors. For
        // speed 5 they are 3 along x and 4 along y, whose length is 5; reading the first alone
        // would give 3.
        particle.velocity[0] = 0.6f * c.speed;
        particle.animatedVelocity[1] = 0.8f * c.speed;
        particle.startLifetime = c.startLifetime;
        particle.remainingLifetime = c.remaining;
        particle.randomSeed = 12345;
        uint32_t out = c.color;
        // The colour is changed in place through the second argument, and the tint comes back as
        // the return value, so the two are checked apart.
        const uint32_t tint = c.bySpeed ? bySpeed.ApplyToParticleColor(particle, out) : color.ApplyToParticleColor(particle, out);
        EXPECT_EQ(tint, c.expectedTint) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// A gradient's stored mode other than blend evaluates fixed on every path of the colour modules: the
// sample tables of the bulk step (one gradient, two gradients), the general path and the one-particle form
// all give what mode 1 gives.
TEST(ColorModule, EveryModeButBlendEvaluatesFixed)
{
    // Two keys far apart make blend and fixed differ at every time between the ends.
    auto fill = [](Gradient& g, int32_t mode) {
        g.m_Keys[0] = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
        g.m_Keys[1] = ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f);
        g.m_ColorTimes[0] = g.m_AlphaTimes[0] = 0;
        g.m_ColorTimes[1] = g.m_AlphaTimes[1] = 65535;
        g.m_NumColorKeys = g.m_NumAlphaKeys = 2;
        g.m_Mode = mode;
    };
    // Seven ages give one whole group and three left over, so the bulk step is run on both kinds.
    const std::vector<float> ages = {0.0f, 20.0f, 40.0f, 60.0f, 80.0f, 99.0f, 35.0f};
    // Tints of white particles, then the one-particle form's tint at 40 % of a 2 s life.
    auto tints = [&](uint16_t state, int32_t mode) {
        ParticleModuleJob j;
        MinMaxGradient& gradient = j.modules.color.gradient;
        MinMaxGradientReset(gradient, state);
        // Both gradients get the same keys and mode, so a state that reads two gradients cannot
        // hide a mode that was honoured in only one of them.
        fill(MinMaxGradientGetMaxGradient(gradient), mode);
        fill(MinMaxGradientGetMinGradient(gradient), mode);
        j.modules.color.enabled = true;
        Particles(j, {});
        // An ASSERT only works in a function that returns void, and this lambda returns the
        // colours.
        EXPECT_TRUE(j.particles.Resize(ages.size()));
        // White times a tint, 255 * g / 255, is the tint itself, so the buffer can be read as a
        // list of tints.
        std::vector<uint32_t> colors(ages.size() + 4, 0xFFFFFFFFu);
        for (size_t i = 0; i < ages.size(); ++i)
        {
            j.particles.ageNormalised[i] = ages[i];
            // Different seeds let the random states choose differently per particle, yet the same
            // on every call, so runs with different modes stay comparable.
            j.particles.randomSeed[i] = 77u * static_cast<uint32_t>(i);
        }
        GeometryScratch scratch;
        scratch.colors = colors.data();
        scratch.count = static_cast<uint32_t>(ages.size());
        scratch.slots = static_cast<uint32_t>((ages.size() + 3) & ~size_t(3));
        ComputeParticleRenderColors(&j.modules, j.particles, scratch);
        // Drops the spare slots, whose contents are not part of the result, before the single
        // form's tint is added as the last entry.
        colors.resize(ages.size());
        ParticleRecord particle = {};
        particle.startLifetime = 2.0f;
        // 1 - 1.2 / 2 = 0.4 of the life is over.
        particle.remainingLifetime = 1.2f;
        uint32_t one = 0xFFFFFFFFu;
        colors.push_back(j.modules.color.ApplyToParticleColor(particle, one));
        return colors;
    };
    for (uint16_t state : {kMinMaxGradientGradient, kMinMaxGradientRandomBetweenGradients, kMinMaxGradientRandomColor})
    {
        const std::vector<uint32_t> fixed = tints(state, kGradientModeFixed);
        // Without this check the equalities below would also pass for keys on which blend and
        // fixed happen to agree.
        EXPECT_NE(tints(state, kGradientModeBlend), fixed) << "state " << state;
        for (int32_t mode : {2, 7, -1})
            EXPECT_EQ(tints(state, mode), fixed) << "state " << state << ", mode " << mode;
    }
}

// The stored layouts: fields in order with their types, the speed range marked as a small record, and the
// alignment after the bool runs (and none after the range).
TEST(OverLifetimeModules, StoredLayoutsNameTheirFieldsInOrder)
{
    struct Field
    {
        const char* name;
        const char* type;
        // Only these two bits are compared; other flags on a node are masked out below.
        uint32_t flags; // of 0x200000 and the align flag
    };
    const uint32_t align = kAlignBytesFlag, small = 0x200000u;
    ParticleModuleJob j;
    struct Case
    {
        TypeTree tree;
        std::vector<Field> fields;
    };
    // The names and the order differ between modules and must stay as they are stored. Size keeps
    // its x curve first under the name "curve", while rotation keeps its z curve last under that
    // name. Size by speed puts the range before separateAxes, rotation by speed after it.
    const Case cases[] = {
        {ParticleTestModuleTree(j.modules.color), {{"enabled", "bool", align}, {"gradient", "MinMaxGradient", 0}}},
        {ParticleTestModuleTree(j.modules.colorBySpeed),
            {{"enabled", "bool", align}, {"gradient", "MinMaxGradient", 0}, {"range", "Vector2f", small}}},
        {ParticleTestModuleTree(j.modules.size), {{"enabled", "bool", align}, {"curve", "MinMaxCurve", 0}, {"y", "MinMaxCurve", 0},
                                                     {"z", "MinMaxCurve", 0}, {"separateAxes", "bool", align}}},
        {ParticleTestModuleTree(j.modules.sizeBySpeed),
            {{"enabled", "bool", align}, {"curve", "MinMaxCurve", 0}, {"y", "MinMaxCurve", 0}, {"z", "MinMaxCurve", 0},
                {"range", "Vector2f", small}, {"separateAxes", "bool", align}}},
        {ParticleTestModuleTree(j.modules.rotation), {{"enabled", "bool", align}, {"x", "MinMaxCurve", 0}, {"y", "MinMaxCurve", 0},
                                                         {"curve", "MinMaxCurve", 0}, {"separateAxes", "bool", align}}},
        {ParticleTestModuleTree(j.modules.rotationBySpeed),
            {{"enabled", "bool", align}, {"x", "MinMaxCurve", 0}, {"y", "MinMaxCurve", 0}, {"curve", "MinMaxCurve", 0},
                {"separateAxes", "bool", align}, {"range", "Vector2f", small}}},
    };
    for (const Case& c : cases)
    {
        // Node 0 is the module itself and its children are the stored fields, walked side by side
        // with the expected list.
        TypeTreeIterator node = TypeTreeIterator(&c.tree, 0).FirstChild();
        const std::string module = TypeTreeIterator(&c.tree, 0).Name();
        for (const Field& f : c.fields)
        {
            // Stops the test when the fields run out early, since the lines below read from the
            // node.
            ASSERT_TRUE(node) << module << " lacks " << f.name;
            EXPECT_EQ(std::string(node.Name()), f.name) << module;
            EXPECT_EQ(std::string(node.Type()), f.type) << module << "." << f.name;
            EXPECT_EQ(node.MetaFlags() & (small | align), f.flags) << module << "." << f.name;
            if (std::string(f.type) == "Vector2f")
            {
                // The range must be stored as two 4-byte numbers, x first.
                ASSERT_EQ(node.ChildCount(), 2u) << module;
                EXPECT_EQ(std::string(node.FirstChild().Name()), "x");
                EXPECT_EQ(node.FirstChild().ByteSize(), 4);
            }
            node = node.Next();
        }
        // After the last expected field the iterator must be empty, which catches a field added at
        // the end.
        EXPECT_FALSE(node) << module << " has more fields";
    }
}
