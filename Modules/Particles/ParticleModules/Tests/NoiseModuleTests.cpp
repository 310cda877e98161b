/*
 * Checks the gradient noise sampler and the particle module built on it, from single lattice
 * lookups up to the stored record. The ParticleNoise tests sample four points at a time and
 * compare the slopes with a plain scalar noise, with values known at lattice points or with
 * weighted layers. The NoiseFixture tests fill a particle store with Spawn, run the module over it
 * with Step and read back noise samples, animated velocity, rotation and size. The fixture's job
 * only points at the fixture's own settings, state, modules and particles, so a change a test
 * makes to the module counts from its next step. The record tests cover clamping, field order,
 * property rows and reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleModules/NoiseModule.h"
#include "Modules/Particles/ParticleModules/ParticleNoise.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Testing/LogCapture.h"

namespace
{
// The noise value itself, written as the plain lattice blend, so that the derivatives the module uses can
// be checked against finite differences of it.
float Fade(float u) { return u * u * u * (u * (6 * u - 15) + 10); }

float NoiseValue2D(float x, float y)
{
    // Floor, not a cast, keeps the fraction in 0 to 1 for negative input: -3.45 gives cell -4 and
    // fraction 0.55, where truncation would give -3 and -0.45.
    const int i = int(std::floor(x)), j = int(std::floor(y));
    const float u = x - i, v = y - j;
    float n = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
        {
            // The mask wraps the cell to 0..255 for negative cells too (-4 becomes 252). The inner
            // lookup then reaches index 256 at most and the outer one 255 + 255 + 1 = 511, which
            // is why the table has to repeat its 256 entries.
            const float* g = kNoiseGradients2D[kNoisePermutation[kNoisePermutation[(i & 255) + a] + (j & 255) + b] & 7];
            // The weights of the four corners sum to 1, and a corner's weight is 1 when the point
            // lies on it, so the blend is continuous across cell borders.
            const float w = (a ? Fade(u) : 1 - Fade(u)) * (b ? Fade(v) : 1 - Fade(v));
            n += w * (g[0] * (u - a) + g[1] * (v - b));
        }
    return n;
}

// Works as the 2D version does, with a third table lookup for z, eight corners instead of four and
// a gradient picked from 16 entries instead of 8.
float NoiseValue3D(float x, float y, float z)
{
    const int i = int(std::floor(x)), j = int(std::floor(y)), l = int(std::floor(z));
    const float u = x - i, v = y - j, w = z - l;
    float n = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
            {
                const float* g = kNoiseGradients3D
                    [kNoisePermutation[kNoisePermutation[kNoisePermutation[(i & 255) + a] + (j & 255) + b] + (l & 255) + c] & 15];
                const float weight = (a ? Fade(u) : 1 - Fade(u)) * (b ? Fade(v) : 1 - Fade(v)) * (c ? Fade(w) : 1 - Fade(w));
                n += weight * (g[0] * (u - a) + g[1] * (v - b) + g[2] * (w - c));
            }
    return n;
}

// Turns four xyz rows into one array of four values per axis, the layout the sampler takes, so
// that row k of a test's table becomes lane k of the result.
NoisePoints4 Points(const float (&p)[4][3])
{
    NoisePoints4 out;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            out.c[c][k] = p[k][c];
    return out;
}
} // namespace

// Distinct entries make every value turn up once per period, and the identical second half lets
// the nested lookups add a cell index to an entry without masking again.
TEST(ParticleNoise, PermutationIsTheDoubledReferenceTable)
{
    const uint8_t start[8] = {151, 160, 137, 91, 90, 15, 131, 13};
    EXPECT_TRUE(std::equal(start, start + 8, kNoisePermutation));
    std::set<int> seen(kNoisePermutation, kNoisePermutation + 256);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_TRUE(std::equal(kNoisePermutation, kNoisePermutation + 256, kNoisePermutation + 256));
    EXPECT_EQ(kNoisePermutation[255], 180);
}

// Moving a position by d moves the noise coordinate by f * d, so by the chain rule the expected
// slope is the finite difference times f. Only the 2D result carries a further factor of
// 1.4142135. d1 is the slope along x and d2 the slope along y; z takes part in the 3D samples, but
// its slope is not compared.
TEST(ParticleNoise, DerivativesMatchFiniteDifferencesOfTheNoise)
{
    const float points[4][3] = {{0.3f, 1.7f, 2.2f}, {-4.6f, 0.45f, 9.1f}, {12.25f, -3.3f, 0.8f}, {100.9f, 7.05f, -0.6f}};
    const NoisePoints4 p = Points(points);
    // Near 75.7, the largest coordinate used, floats lie about 8e-6 apart. A much smaller h would
    // drown the difference in rounding, and a much larger one would no longer follow the local
    // slope.
    const float f = 0.75f, h = 1e-3f;
    NoiseDerivatives4 d2, d3;
    GradientNoiseDerivatives2D(p, f, d2);
    GradientNoiseDerivatives3D(p, f, d3);
    for (int k = 0; k < 4; ++k)
    {
        const float x = points[k][0] * f, y = points[k][1] * f, z = points[k][2] * f;
        const float fx2 = (NoiseValue2D(x + h, y) - NoiseValue2D(x - h, y)) / (2 * h);
        const float fy2 = (NoiseValue2D(x, y + h) - NoiseValue2D(x, y - h)) / (2 * h);
        EXPECT_NEAR(d2.d1[k], fx2 * f * 1.4142135f, 2e-3f) << k;
        EXPECT_NEAR(d2.d2[k], fy2 * f * 1.4142135f, 2e-3f) << k;
        const float fx3 = (NoiseValue3D(x + h, y, z) - NoiseValue3D(x - h, y, z)) / (2 * h);
        const float fy3 = (NoiseValue3D(x, y + h, z) - NoiseValue3D(x, y - h, z)) / (2 * h);
        EXPECT_NEAR(d3.d1[k], fx3 * f, 2e-3f) << k;
        EXPECT_NEAR(d3.d2[k], fy3 * f, 2e-3f) << k;
    }
}

TEST(ParticleNoise, OneDimensionalSlopeAtLatticePointsIsTheGradientTimesTwiceTheFrequency)
{
    // At a lattice point the fade and its slope are 0, leaving g0; entries 91 (index 3) and 90 (index 4)
    // are odd and even.
    const float f = 0.5f;
    // Dividing by f cancels the sampler's scaling, so the points land exactly on cells 3, 4, 259
    // and -253. The last two wrap to index 3 (259 - 256 and -253 + 256) and must give the slope of
    // the first.
    const float points[4][3] = {{3 / f, 0, 0}, {4 / f, 0, 0}, {(3 + 256) / f, 0, 0}, {-253 / f, 0, 0}};
    NoiseDerivatives4 d;
    GradientNoiseDerivatives1D(Points(points), f, d);
    const float expected[4] = {-2 * f, 2 * f, -2 * f, -2 * f};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ(d.d1[k], expected[k]) << k;
        EXPECT_EQ(d.d2[k], 0.0f);
    }
}

TEST(ParticleNoise, OctavesAreTheWeightedMeanOfTheLayers)
{
    const float points[4][3] = {{0.3f, 1.7f, 2.2f}, {-4.6f, 0.45f, 9.1f}, {12.25f, -3.3f, 0.8f}, {1.9f, 7.05f, -0.6f}};
    const NoisePoints4 p = Points(points);
    NoiseDerivatives4 sum, l0, l1, l2;
    // The 2.0 multiplies the frequency from layer to layer (0.5, 1, 2) and the 0.5 multiplies the
    // weight (1, 0.5, 0.25). Dividing by the weight sum, 1.75, keeps the result in the range of a
    // single layer.
    SampleNoiseOctaves(kNoise3D, p, 0.5f, 3, 2.0f, 0.5f, sum);
    GradientNoiseDerivatives3D(p, 0.5f, l0);
    GradientNoiseDerivatives3D(p, 1.0f, l1);
    GradientNoiseDerivatives3D(p, 2.0f, l2);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(sum.d1[k], (l0.d1[k] + 0.5f * l1.d1[k] + 0.25f * l2.d1[k]) / 1.75f, 1e-5f);
        EXPECT_NEAR(sum.d2[k], (l0.d2[k] + 0.5f * l1.d2[k] + 0.25f * l2.d2[k]) / 1.75f, 1e-5f);
    }
}

// In C++, converting a NaN or a float beyond the integer range to an integer is undefined, so a
// sampler that finds cells that way needs its own answer for such input. Lane 2 holds a huge but
// finite position, and its slope has to stay finite; d is overwritten on each pass, so the value
// checked is the 3D one.
TEST(ParticleNoise, NonFinitePositionsSampleWithoutFault)
{
    const float points[4][3] = {{NAN, 0, 0}, {INFINITY, -INFINITY, 1}, {3e30f, 0, 0}, {0, NAN, NAN}};
    NoiseDerivatives4 d;
    for (NoiseDimensions dims : {kNoise1D, kNoise2D, kNoise3D})
        GradientNoiseDerivatives(dims, Points(points), 1.0f, d);
    EXPECT_TRUE(std::isfinite(d.d1[2]));
}

// Far lattice points keep their own cell while it fits a 32-bit integer: cells 1500000128 and 2000000128
// (index 128, an even entry) slope up, the origin's cell (entry 151, odd) down.
TEST(ParticleNoise, FarCellsWithinTheIntegerRangeKeepTheirIndex)
{
    // Floats of this size are 128 apart, so the cells are exact and the fractions 0. The third
    // position is a multiple of 256 and takes entry 0, while 3e9 is above the 32-bit maximum and
    // is expected to slope as entry 0 does.
    const float points[4][3] = {{1500000128.0f, 0, 0}, {2000000128.0f, 0, 0}, {-2000000000.0f, 0, 0}, {3e9f, 0, 0}};
    NoiseDerivatives4 d;
    GradientNoiseDerivatives1D(Points(points), 1.0f, d);
    const float expected[4] = {2, 2, -2, -2};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(d.d1[k], expected[k]) << k;
}

// The expected steps are the count divided by the jobs, rounded up to a multiple of four so that
// no job starts inside a group of four particles: 1001 / 3 = 333.7 becomes 336. Three such steps
// cover 1008, so the last job has to stop at the count.
TEST(ParticleNoise, JobSplit)
{
    struct Case
    {
        size_t count, jobs, step;
    } cases[] = {{0, 0, 0}, {4, 1, 4}, {500, 1, 500}, {504, 2, 252}, {1004, 3, 336}, {1001, 3, 336}};
    for (const Case& c : cases)
    {
        const NoiseJobSplit split = SplitNoiseJobs(c.count);
        EXPECT_EQ(split.jobs, c.jobs) << c.count;
        EXPECT_EQ(split.step, c.step) << c.count;
        if (c.jobs > 0)
        {
            EXPECT_GE(split.step * c.jobs, c.count);
        }
    }
}

namespace
{
// Shared setup for the module tests. The job keeps addresses of the other members, which therefore
// have to live as long as it does. GoogleTest builds a new fixture for each test, so the scroll
// offset and curve changes carry over between steps of one test but not between tests.
struct NoiseFixture : ::testing::Test
{
    void SetUp() override
    {
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
        settings.randomSeed = 77;
        modules.noise.enabled = true;
    }
    void Spawn(size_t n)
    {
        // A failed assertion here returns from Spawn alone; the test that called it carries on.
        ASSERT_TRUE(particles.Resize(n));
        for (size_t i = 0; i < n; ++i)
        {
            // The positions differ from particle to particle, so neighbours sample different
            // noise, and the velocities and rotation start at 0, so whatever a step adds can be
            // read straight from them.
            particles.positionX[i] = 0.37f * float(i);
            particles.positionY[i] = 1.0f - 0.21f * float(i);
            particles.positionZ[i] = 0.13f * float(i * i % 7);
            particles.velocityX[i] = particles.velocityY[i] = particles.velocityZ[i] = 0.0f;
            particles.animatedVelocityX[i] = particles.animatedVelocityY[i] = particles.animatedVelocityZ[i] = 0.0f;
            particles.rotationZ[i] = 0.0f;
            particles.sizeX[i] = 2.0f;
            particles.randomSeed[i] = 1000 + uint32_t(i);
            particles.ageNormalised[i] = 30.0f;
            particles.inverseStartLifetime[i] = 1.0f;
        }
        // The tests read and write the noiseValue arrays directly, so they have to exist before
        // the first step.
        particles.EnsureNoiseValue();
    }
    // Runs the module over the whole store with the end rounded up to a multiple of four: 5 or 6
    // particles give a range of 8. Without laneDt the step is a regular one; with it, each
    // particle has its own time and the step counts as catch-up.
    void Step(float dt, const float* laneDt = nullptr)
    {
        NoiseModuleUpdate(job, particles, 0, (particles.GetParticleCount() + 3) & ~size_t(3), laneDt, dt);
    }

    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
};
} // namespace

TEST_F(NoiseFixture, DefaultsAndLoadClamps)
{
    NoiseModule& n = modules.noise;
    n.enabled = false;
    EXPECT_EQ(n.quality, 2);
    EXPECT_EQ(n.octaves, 1);
    EXPECT_FLOAT_EQ(n.frequency, 0.5f);
    EXPECT_TRUE(n.damping);
    EXPECT_FALSE(n.remapEnabled);
    EXPECT_EQ(n.strengthX.scalar, 1.0f);
    EXPECT_EQ(n.positionAmount.scalar, 1.0f);
    EXPECT_EQ(n.sizeAmount.scalar, 0.0f);
    // The default remap is the line from -1 to 1.
    EXPECT_EQ(n.remapX.mode, kMinMaxCurveCurve);
    EXPECT_NEAR(EvaluateMinMaxCurve(n.remapY, 0.0f, 1.0f), -1.0f, 1e-5f);
    EXPECT_NEAR(EvaluateMinMaxCurve(n.remapY, 0.5f, 1.0f), 0.0f, 1e-5f);
    EXPECT_NEAR(EvaluateMinMaxCurve(n.remapY, 1.0f, 1.0f), 1.0f, 1e-5f);

    // The first row lies at or below the lower limits except for its quality, the second at or
    // above the upper ones except for its quality, and the third lies inside and has to come back
    // unchanged.
    struct Case
    {
        int32_t quality, octaves;
        float frequency, multiplier, scale, strength;
        int32_t wantQuality, wantOctaves;
        float wantFrequency, wantMultiplier, wantScale, wantStrength;
    } cases[] = {
        {5, 0, 0.0f, -1.0f, 0.5f, -200000.0f, 2, 1, 0.0001f, 0.0f, 1.0f, -100000.0f},
        {-3, 9, 1e9f, 7.0f, 9.0f, 200000.0f, 0, 4, 100000.0f, 1.0f, 4.0f, 100000.0f},
        {1, 3, 2.0f, 0.25f, 3.0f, 4.0f, 1, 3, 2.0f, 0.25f, 3.0f, 4.0f},
    };
    for (const Case& c : cases)
    {
        n.quality = c.quality, n.octaves = c.octaves, n.frequency = c.frequency;
        n.octaveMultiplier = c.multiplier, n.octaveScale = c.scale, n.strengthY.scalar = c.strength;
        // Five times the limit on strength, yet it has to survive: the check clamps the strengths
        // but not the position amount.
        n.positionAmount.scalar = 500000.0f;
        NoiseModuleCheckConsistency(n);
        EXPECT_EQ(n.quality, c.wantQuality);
        EXPECT_EQ(n.octaves, c.wantOctaves);
        EXPECT_FLOAT_EQ(n.frequency, c.wantFrequency);
        EXPECT_FLOAT_EQ(n.octaveMultiplier, c.wantMultiplier);
        EXPECT_FLOAT_EQ(n.octaveScale, c.wantScale);
        EXPECT_FLOAT_EQ(n.strengthY.scalar, c.wantStrength);
        EXPECT_EQ(n.positionAmount.scalar, 500000.0f);
    }
}

TEST_F(NoiseFixture, ZeroStrengthLeavesParticlesAndWritesZeroSamples)
{
    Spawn(6);
    for (MinMaxCurve* s : {&modules.noise.strengthX, &modules.noise.strengthY, &modules.noise.strengthZ})
        ResetMinMaxCurve(*s, kMinMaxCurveScalar, 0.0f);
    // A stale sample shows that zero strength still writes the array. If the update merely
    // returned early, the 5 would stay and later passes that read the samples would use it.
    particles.noiseValueX[1] = 5.0f;
    Step(0.1f);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(particles.animatedVelocityX[i], 0.0f);
        EXPECT_EQ(particles.animatedVelocityY[i], 0.0f);
        EXPECT_EQ(particles.noiseValueX[i], 0.0f);
    }
}

TEST_F(NoiseFixture, OneDimensionalFieldsEachFollowOneAxis)
{
    // nX comes from y alone, nY from z, nZ from x: moving a particle along x changes only its Z noise.
    modules.noise.quality = 0;
    Spawn(2);
    // Spawn places the two particles apart on all three axes, so y and z are copied back to leave
    // x as the one difference.
    particles.positionX[1] = particles.positionX[0] + 0.61f;
    particles.positionY[1] = particles.positionY[0];
    particles.positionZ[1] = particles.positionZ[0];
    Step(0.1f);
    EXPECT_FLOAT_EQ(particles.noiseValueX[0], particles.noiseValueX[1]);
    EXPECT_FLOAT_EQ(particles.noiseValueY[0], particles.noiseValueY[1]);
    EXPECT_NE(particles.noiseValueZ[0], particles.noiseValueZ[1]);
    // The velocity takes N once (amount 1), without a time factor.
    EXPECT_FLOAT_EQ(particles.animatedVelocityZ[0], particles.noiseValueZ[0]);
}

// strengthY and strengthZ serve only with separateAxes; without it strength scales all three axes.
TEST_F(NoiseFixture, PerAxisStrengthsServeOnlyWithSeparateAxes)
{
    NoiseModule& n = modules.noise;
    ResetMinMaxCurve(n.strengthY, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(n.strengthZ, kMinMaxCurveScalar, 3.0f);
    for (int32_t quality : {0, 1, 2})
        for (int32_t octaves : {1, 3})
        {
            n.quality = quality, n.octaves = octaves;
            n.separateAxes = false;
            Spawn(5);
            // A step of zero time leaves the scroll offset alone, and the module adds to velocity
            // without moving positions. Both steps therefore sample the same points, and their
            // results differ only by the strengths.
            Step(0.0f);
            float shared[5][3];
            for (size_t i = 0; i < 5; ++i)
                shared[i][0] = particles.noiseValueX[i], shared[i][1] = particles.noiseValueY[i], shared[i][2] = particles.noiseValueZ[i];
            n.separateAxes = true;
            Step(0.0f);
            for (size_t i = 0; i < 5; ++i)
            {
                EXPECT_EQ(particles.noiseValueX[i], shared[i][0]) << quality << octaves << i;
                EXPECT_EQ(particles.noiseValueY[i], 0.0f) << quality << octaves << i;
                EXPECT_FLOAT_EQ(particles.noiseValueZ[i], 3.0f * shared[i][2]) << quality << octaves << i;
            }
        }
}

TEST_F(NoiseFixture, RemapWithTheDefaultLineKeepsNoiseInsideItsRange)
{
    Spawn(8);
    Step(0.1f);
    float plain[8][3];
    for (size_t i = 0; i < 8; ++i)
        plain[i][0] = particles.noiseValueX[i], plain[i][1] = particles.noiseValueY[i], plain[i][2] = particles.noiseValueZ[i];
    modules.noise.remapEnabled = true;
    Step(0.0f);
    // Damping on: N = n / f with |n| within 2f maps to itself.
    const float limit = 2.0f;
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(particles.noiseValueX[i], std::clamp(plain[i][0], -limit, limit), 1e-4f);
        EXPECT_NEAR(particles.noiseValueZ[i], std::clamp(plain[i][2], -limit, limit), 1e-4f);
    }
}

TEST_F(NoiseFixture, ScrollAdvancesOnRegularStepsOnlyAndCatchUpUsesLaneTimes)
{
    ResetMinMaxCurve(modules.noise.scrollSpeed, kMinMaxCurveScalar, 2.0f);
    ResetMinMaxCurve(modules.noise.rotationAmount, kMinMaxCurveScalar, 10.0f);
    Spawn(4);
    // The sum arrays are set up apart from the sample arrays, so this has to come before the loop
    // that writes them.
    particles.EnsureNoiseSum();
    for (size_t i = 0; i < 4; ++i)
        particles.noiseSumX[i] = 0.0f;
    Step(0.25f);
    // The offset grows by speed times step time, 2 x 0.25 = 0.5. The catch-up step below has to
    // leave it there, or the field would scroll twice for the same stretch of time.
    EXPECT_FLOAT_EQ(modules.noise.scrollOffset, 0.5f);
    const float lanes[4] = {0.0f, 0.1f, 0.2f, 0.4f};
    // Clears what the regular step added, so that the checks below see the catch-up step alone.
    for (size_t i = 0; i < 4; ++i)
        particles.noiseSumX[i] = particles.rotationZ[i] = 0.0f;
    Step(0.25f, lanes);
    EXPECT_FLOAT_EQ(modules.noise.scrollOffset, 0.5f);
    for (size_t i = 0; i < 4; ++i)
    {
        // The sum is the sample integrated over the lane's own time and not over the 0.25 passed
        // beside it, so lane 0, with no time, gains nothing. For a sample of 1, lane 2 adds 0.2 to
        // the sum and turns by 0.2 x 0.008726646 x 10, about 0.0175.
        EXPECT_NEAR(particles.noiseSumX[i], particles.noiseValueX[i] * lanes[i], 1e-6f) << i;
        EXPECT_NEAR(particles.rotationZ[i], lanes[i] * 0.008726646f * 10.0f * particles.noiseValueZ[i], 1e-6f) << i;
    }
}

// The scroll offset belongs to the module and not to a particle, so it has to advance even for the
// empty range 0 to 0. Otherwise the field would stand still while a system has no particles.
TEST_F(NoiseFixture, ScrollAdvancesOnRegularStepsWithoutParticles)
{
    ResetMinMaxCurve(modules.noise.scrollSpeed, kMinMaxCurveScalar, 2.0f);
    ModuleUpdateChain(job, particles, 0, 0, nullptr, 0.25f, true);
    EXPECT_FLOAT_EQ(modules.noise.scrollOffset, 0.5f);
    const float lanes[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    ModuleUpdateChain(job, particles, 0, 0, lanes, 0.25f, false);
    EXPECT_FLOAT_EQ(modules.noise.scrollOffset, 0.5f);
}

TEST_F(NoiseFixture, RotationAmountWithZeroScalarTurnsNothing)
{
    MinMaxCurve& amount = modules.noise.rotationAmount;
    ResetMinMaxCurve(amount, kMinMaxCurveRandomBetweenScalars, 0.0f);
    // The minimum of 5 has no effect: a scalar of 0 turns the rotation off in this mode too.
    amount.minScalar = 5.0f;
    Spawn(4);
    Step(0.5f);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(particles.rotationZ[i], 0.0f);
}

TEST_F(NoiseFixture, ManyParticlesGiveTheSameResultAsOneJobEach)
{
    Spawn(1004);
    Step(0.1f);
    std::vector<float> together(particles.noiseValueY.begin(), particles.noiseValueY.end());
    // By the JobSplit numbers, 1004 particles make three jobs starting at 0, 336 and 672, so these
    // groups of four fall one into each. Sampling them again on their own has to give exactly
    // equal values, meaning that a result does not depend on where its range began.
    for (size_t first : {size_t(0), size_t(500), size_t(1000)})
        NoiseModuleUpdate(job, particles, first, std::min<size_t>(first + 4, 1004), nullptr, 0.0f);
    for (size_t i : {size_t(0), size_t(3), size_t(501), size_t(1003)})
        EXPECT_EQ(particles.noiseValueY[i], together[i]) << i;
}

TEST_F(NoiseFixture, UnknownQualityReportsAndLeavesParticles)
{
    Spawn(4);
    // The consistency check would bring this down to 2, but it does not run here, so the value
    // reaches the update. The error is reported on every step, not once, hence two messages.
    modules.noise.quality = 3;
    LogCapture log;
    Step(0.1f);
    Step(0.1f);
    int errors = 0;
    for (const auto& m : log.Messages())
        errors += m.message == std::string("Unexpected number of dimensions passed to particle noise");
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(particles.animatedVelocityX[0], 0.0f);
}

TEST_F(NoiseFixture, SizeScalesByTheSampleAndNeverBelowZero)
{
    Spawn(4);
    particles.EnsureCurrentSize();
    ResetMinMaxCurve(modules.noise.sizeAmount, kMinMaxCurveScalar, 1.0f);
    const float samples[4] = {-2.0f, -4.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < 4; ++i)
    {
        particles.noiseValueX[i] = samples[i];
        particles.currentSizeX[i] = 3.0f;
    }
    // The last argument picks the size that gets scaled: false takes the start size of 2, true the
    // current size. The factor is 1 + 0.5 x amount x sample, held at 0 or above, so samples -2 and
    // -4 both give 0 and sample 1 gives 2 x 1.5 = 3.
    NoiseModuleApplySize(modules.noise, particles, 0, 4, false);
    const float fromStart[4] = {0.0f, 0.0f, 2.0f, 3.0f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(particles.currentSizeX[i], fromStart[i]) << i;
    for (size_t i = 0; i < 4; ++i)
        particles.currentSizeX[i] = 3.0f;
    NoiseModuleApplySize(modules.noise, particles, 0, 4, true);
    // The current size is scaled this time: 3 x 1.5 = 4.5. With an amount of 0, the call below has
    // to leave that value alone and not go back to the start size.
    EXPECT_FLOAT_EQ(particles.currentSizeX[3], 4.5f);
    ResetMinMaxCurve(modules.noise.sizeAmount, kMinMaxCurveScalar, 0.0f);
    NoiseModuleApplySize(modules.noise, particles, 0, 4, false);
    EXPECT_FLOAT_EQ(particles.currentSizeX[3], 4.5f);
}

TEST_F(NoiseFixture, SizePassRunsWhileTheModuleIsOnWhateverTheAmountsSign)
{
    Spawn(4);
    particles.EnsureCurrentSize();
    for (size_t i = 0; i < 4; ++i)
        particles.noiseValueX[i] = 1.0f;
    struct Case
    {
        float amount, expect;
    } cases[] = {{-1.0f, 1.0f}, {1.0f, 3.0f}, {0.0f, 7.0f}}; // start size 2 x (1 + 0.5 x amount x 1); 0 leaves it
    for (const Case& c : cases)
    {
        // 7 matches no computed result, so it shows whether the pass wrote at all. An amount of 1
        // gives 3 and not 10.5, because the chain scales the start size and not this value.
        for (size_t i = 0; i < 4; ++i)
            particles.currentSizeX[i] = 7.0f;
        ResetMinMaxCurve(modules.noise.sizeAmount, kMinMaxCurveScalar, c.amount);
        SizeChain(job, particles, 0, 4);
        EXPECT_FLOAT_EQ(particles.currentSizeX[0], c.expect) << c.amount;
    }
}

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"

TEST(NoiseModuleRecord, StoredValuesComeBackClampedAndMissingFieldsKeepDefaults)
{
    NoiseModule written;
    written.enabled = true;
    written.quality = 5;
    written.octaves = 9;
    written.frequency = 0.0f;
    written.separateAxes = true;
    written.remapEnabled = true;
    written.damping = false;
    ResetMinMaxCurve(written.strengthZ, kMinMaxCurveScalar, -200000.0f);
    ResetMinMaxCurve(written.sizeAmount, kMinMaxCurveScalar, 500000.0f);
    const std::vector<uint8_t> bytes = ParticleTestModuleBytes(written);

    NoiseModule read;
    ASSERT_TRUE(ParticleTestReadModule(read, bytes));
    EXPECT_TRUE(read.enabled && read.separateAxes && read.remapEnabled && !read.damping);
    EXPECT_EQ(read.quality, 2);
    EXPECT_EQ(read.octaves, 4);
    EXPECT_FLOAT_EQ(read.frequency, 0.0001f);
    EXPECT_EQ(read.strengthZ.scalar, -100000.0f);
    EXPECT_EQ(read.sizeAmount.scalar, 500000.0f);

    // A record holding only "enabled" leaves every other field at its default.
    ParticleTestTree tree("NoiseModule", 1);
    tree.Add(0, "enabled", "bool", 1, 0x4000);
    NoiseModule old;
    // One byte for the bool and three of padding, since the 0x4000 flag on the field aligns the
    // data after it to four bytes.
    ParticleTestConvertModule(old, tree.tree, ParticleTestBytes().U8(1).U8(0).U8(0).U8(0).data);
    EXPECT_TRUE(old.enabled);
    EXPECT_FALSE(old.remapEnabled);
    EXPECT_EQ(old.quality, 2);
    EXPECT_NEAR(EvaluateMinMaxCurve(old.remapX, 0.0f, 1.0f), -1.0f, 1e-5f);
}

// The stored layout: "enabled", then the eighteen fields in order, an alignment after every bool.
TEST(NoiseModuleRecord, TypeTreeListsTheFieldsInStoredOrder)
{
    NoiseModule n;
    const TypeTree tree = ParticleTestModuleTree(n);
    struct Field
    {
        const char* name;
        const char* type;
        bool aligned;
    } expected[] = {{"enabled", "bool", true}, {"strength", "MinMaxCurve", false}, {"strengthY", "MinMaxCurve", false},
        {"strengthZ", "MinMaxCurve", false}, {"separateAxes", "bool", true}, {"frequency", "float", false}, {"damping", "bool", true},
        {"octaves", "int", false}, {"octaveMultiplier", "float", false}, {"octaveScale", "float", false}, {"quality", "int", false},
        {"scrollSpeed", "MinMaxCurve", false}, {"remap", "MinMaxCurve", false}, {"remapY", "MinMaxCurve", false},
        {"remapZ", "MinMaxCurve", false}, {"remapEnabled", "bool", true}, {"positionAmount", "MinMaxCurve", false},
        {"rotationAmount", "MinMaxCurve", false}, {"sizeAmount", "MinMaxCurve", false}};
    size_t field = 0;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        const TypeTreeNode& node = tree.Node(i);
        // Level 1 holds the module's direct fields; deeper nodes are the insides of the curves and
        // are not part of this list.
        if (node.m_Level != 1)
            continue;
        // Stops before an extra field could index past the table; the count after the loop catches
        // a missing one.
        ASSERT_LT(field, std::size(expected));
        EXPECT_STREQ(tree.GetString(node.m_NameStrOffset), expected[field].name) << field;
        EXPECT_STREQ(tree.GetString(node.m_TypeStrOffset), expected[field].type) << field;
        EXPECT_EQ((node.m_MetaFlag & 0x4000) != 0, expected[field].aligned) << expected[field].name;
        ++field;
    }
    EXPECT_EQ(field, std::size(expected));
}

// Rows are addressed by number, so adding or moving one shifts the indices used here: 0 is
// enabled, 7 frequency, 8 damping, 13 the scalar of the first remap curve and 24 the last row.
TEST(NoiseModuleRecord, BindingRows)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    NoiseModule& n = system->GetModules().noise;
    const ParticleTableBindings& b = NoiseModulePropertyBindings();
    ASSERT_EQ(b.GetRowCount(), 25u);
    EXPECT_STREQ(b.GetRows()[8].path, "NoiseModule.damping");
    EXPECT_STREQ(b.GetRows()[24].path, "NoiseModule.sizeAmount.minScalar");

    n.damping = false;
    b.SetFloatValue(*system, 8, 0.0001f);
    EXPECT_TRUE(n.damping) << "damping turns on at any value but 0";
    b.SetFloatValue(*system, 8, 0.0f);
    EXPECT_FALSE(n.damping);
    n.enabled = true;
    EXPECT_EQ(b.GetFloatValue(*system, 0), 1.0f);
    // Enabled follows a different rule from damping: 0.0005 reads as off here, while 0.0001 was
    // enough to turn damping on.
    b.SetFloatValue(*system, 0, 0.0005f);
    EXPECT_FALSE(n.enabled);
    b.SetFloatValue(*system, 7, 0.0f);
    EXPECT_EQ(n.frequency, 0.0f) << "bindings do not clamp";
    b.SetFloatValue(*system, 13, 3.0f);
    EXPECT_EQ(n.remapX.scalar, 3.0f);
    // An index one past the last row reads as 0.
    EXPECT_EQ(b.GetFloatValue(*system, 25), 0.0f);
    DestroyObjectAndFree(system);
}

// A new system's modules are built once, by their resets (the noise module skips the defaults its own
// construction builds): they hold the defaults, and a second reset stores the same record.
TEST(NoiseModuleRecord, ANewSystemHoldsTheDefaultsBuiltByItsReset)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    const NoiseModule& n = system->GetModules().noise;
    EXPECT_EQ(n.quality, 2);
    EXPECT_EQ(n.strengthX.scalar, 1.0f);
    for (const MinMaxCurve* remap : {&n.remapX, &n.remapY, &n.remapZ})
    {
        EXPECT_TRUE(remap->mode == kMinMaxCurveCurve && remap->IsOptimized());
        // On the line from -1 to 1, time 0.25 gives -1 + 2 x 0.25 = -0.5.
        EXPECT_NEAR(EvaluateMinMaxCurve(*remap, 0.25f, 0.5f), -0.5f, 1e-6f);
    }
    dynamic_array<uint8_t> made(kMemTempAlloc), reset(kMemTempAlloc);
    // The whole system is written, not just the noise module, so a stored value that any module's
    // reset changes would show up in the comparison.
    ASSERT_TRUE(WriteValueToMemory(*system, made));
    system->GetModules().Reset();
    ASSERT_TRUE(WriteValueToMemory(*system, reset));
    // The sizes are compared first because std::equal takes its length from the first range alone
    // and would read past the end of a shorter second one.
    EXPECT_TRUE(made.size() == reset.size() && std::equal(made.begin(), made.end(), reset.begin()));
    DestroyObjectAndFree(system);
}
