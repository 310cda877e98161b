/*
 * Checks the velocity, force and velocity limit modules by running single simulation stages on a
 * few hand-set particles and comparing with results worked out in the test. Most tests emit
 * particles into a job, overwrite ages, velocities and module curves, run one stage and read the
 * velocity or position back. The per-step stages take a step time, while the closed-form stages
 * move new particles by what their age has already earned them. Further tests cover the random
 * state of the force module, the bounds, the stored layout and the bindings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"

namespace
{
// The tolerance is absolute, 1e-4 on each component; the label names the failing table row.
void ExpectNear(const Vector3f& got, const Vector3f& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// One particle at rest with a 2 s life at `age` percent.
void OneParticle(ParticleModuleJob& j, float age = 0.0f)
{
    // The lifetime is set before Emit so that the new particle is born with it.
    ResetMinMaxCurve(j.modules.initial.startLifetime, kMinMaxCurveScalar, 2.0f);
    j.Emit(1);
    j.particles.ageNormalised[0] = age;
    // With no velocity of its own left, whatever a stage adds can be read off directly.
    j.particles.velocityZ[0] = 0.0f;
}

// A particle's total velocity is its own velocity plus the animated one. Velocity curves write to
// the animated part, forces to its own; both helpers read particle 0 only.
Vector3f Velocity(const ParticleStorage& p) { return Vector3f(p.velocityX[0], p.velocityY[0], p.velocityZ[0]); }
Vector3f Animated(const ParticleStorage& p) { return Vector3f(p.animatedVelocityX[0], p.animatedVelocityY[0], p.animatedVelocityZ[0]); }

TEST(VelocityModule, AddsItsCurvesToTheAnimatedVelocityInTheSimulationSpace)
{
    Matrix4x4f turnedAndScaled;
    // A quarter turn about z with scale 2: local x points along world y, and local y along world
    // -x.
    Matrix4x4SetTRS(turnedAndScaled, Vector3f(0, 0, 0), EulerToQuaternion(Vector3f(0, 0, 1.5707964f)), Vector3f(2, 2, 2));
    struct Case
    {
        const char* what;
        int32_t space;
        bool inWorld;
        Matrix4x4f transform;
        Vector3f emitterScale, value, added;
    };
    // In the turned local system world y is local x, and the scale 2 of the transform and of the
    // emitter cancel, so 5 stays 5. Local x in the world system turns to y and is scaled to 2. In
    // the custom space the value is neither turned nor scaled.
    const Case cases[] = {
        {"defaults", kParticleSimulationLocal, false, Matrix4x4f::identity, Vector3f(1, 1, 1), Vector3f(0, 0, 0), Vector3f(0, 0, 0)},
        {"world values in a turned local system", kParticleSimulationLocal, true, turnedAndScaled, Vector3f(2, 2, 2), Vector3f(0, 5, 0), Vector3f(5, 0, 0)},
        {"world values in a world system", kParticleSimulationWorld, true, Matrix4x4f::identity, Vector3f(1, 2, 1), Vector3f(1, 1, 1), Vector3f(1, 2, 1)},
        {"local values in a world system", kParticleSimulationWorld, false, turnedAndScaled, Vector3f(2, 2, 2), Vector3f(1, 0, 0), Vector3f(0, 2, 0)},
        {"custom space acts as local", kParticleSimulationCustom, false, turnedAndScaled, Vector3f(2, 2, 2), Vector3f(1, 0, 0), Vector3f(1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        OneParticle(j);
        j.settings.simulationSpace = c.space;
        j.state.latestSimulationToWorld = c.transform;
        j.state.systemScale = c.emitterScale;
        VelocityModule& m = j.modules.velocity;
        m.enabled = true;
        m.inWorldSpace = c.inWorld;
        ResetMinMaxCurve(m.x, kMinMaxCurveScalar, c.value.x);
        ResetMinMaxCurve(m.y, kMinMaxCurveScalar, c.value.y);
        ResetMinMaxCurve(m.z, kMinMaxCurveScalar, c.value.z);
        // The null pointer means there are no step times per lane, so 0.1 holds for the whole
        // range. The added velocity is not multiplied by it: a curve value of 5 arrives as 5.
        ParticleModuleOps::Stage(kParticleStageVelocity, j.job, j.particles, 0, 1, nullptr, 0.1f);
        ExpectNear(Animated(j.particles), c.added, c.what);
    }

    // The state of x decides for all three axes.
    ParticleModuleJob j;
    OneParticle(j, 50.0f);
    // x keeps its default constant state, so y gives its plain 3 although it is set to a curve and
    // the particle is halfway through its life.
    ResetMinMaxCurve(j.modules.velocity.y, kMinMaxCurveCurve, 3.0f);
    ParticleModuleOps::Stage(kParticleStageVelocity, j.job, j.particles, 0, 1, nullptr, 0.1f);
    EXPECT_EQ(j.particles.animatedVelocityY[0], 3.0f);
}

// A stored file can give the three axes different states; the step reads every axis the way x's state
// and the closed forms of all three say. Keys (0, 0) to (1, 1) with slopes 1 are the line t.
TEST(VelocityAndForce, TheStepReadsEveryAxisByTheStateOfX)
{
    // Copying an initializer list does not copy its elements. The keys live as long as these two
    // locals, which outlast every call of the setters below.
    const std::initializer_list<Keyframe> line = {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}};
    const std::initializer_list<Keyframe> zero = {Keyframe{0.0f, 0.0f, 0.0f, 0.0f}, Keyframe{1.0f, 0.0f, 0.0f, 0.0f}};
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, as the setters capture nothing and get both key
        // lists as arguments.
        void (*setY)(MinMaxCurve& y, std::initializer_list<Keyframe> line, std::initializer_list<Keyframe> zero);
        bool zKeyed;
        Vector3f result;
    };
    const Case cases[] = {
        // y and z lack a closed form, so every axis comes from its keys times its "scalar"; z has none.
        {"a constant axis under a curve reads its keys",
            [](MinMaxCurve& y, std::initializer_list<Keyframe> l, std::initializer_list<Keyframe>) {
                ParticleTestCurve(y, 4.0f, l);
                // Only the mode changes: the keys and the 4 stay, so at half the life y gives 4 x
                // 0.5 = 2. z has a 7 but no keys and gives 0.
                y.mode = kMinMaxCurveScalar;
                y.Rebuild();
            },
            false, Vector3f(1, 2, 0)},
        {"closed forms under a curve give each max curve",
            [](MinMaxCurve& y, std::initializer_list<Keyframe> l, std::initializer_list<Keyframe> z) {
                ParticleTestCurve(y, 4.0f, l);
                // x is in the state of a single curve, so y's zero minimum plays no part and the
                // maximum gives 4 x 0.5 = 2. z gives 6 x 0.5 = 3.
                y.mode = kMinMaxCurveRandomBetweenCurves;
                ParticleTestSetKeys(MinMaxCurveGetMinCurve(y).curve, z);
                y.Rebuild();
                // A failure here leaves only this lambda; the case still runs on.
                ASSERT_TRUE(y.IsOptimized());
            },
            true, Vector3f(1, 2, 3)},
    };
    for (const Case& c : cases)
        for (const bool force : {false, true})
        {
            ParticleModuleJob j;
            OneParticle(j, 50.0f);
            // The same curves go into either module. With a step of 1 s a force adds its own value
            // to the velocity, so one expected vector serves both.
            MinMaxCurve& x = force ? j.modules.force.x : j.modules.velocity.x;
            MinMaxCurve& y = force ? j.modules.force.y : j.modules.velocity.y;
            MinMaxCurve& z = force ? j.modules.force.z : j.modules.velocity.z;
            ParticleTestCurve(x, 2.0f, line);
            c.setY(y, line, zero);
            if (c.zKeyed)
                ParticleTestCurve(z, 6.0f, line);
            else
                ResetMinMaxCurve(z, kMinMaxCurveScalar, 7.0f);
            ParticleModuleOps::Stage(force ? kParticleStageForce : kParticleStageVelocity, j.job, j.particles, 0, 1, nullptr, 1.0f);
            ExpectNear(force ? Velocity(j.particles) : Animated(j.particles), c.result, c.what);
        }
}

TEST(VelocityAndForce, ClosedFormAdvanceNewParticlesByTheirAge)
{
    ParticleModuleJob j;
    OneParticle(j, 25.0f); // 0.5 s of a 2 s life
    ResetMinMaxCurve(j.modules.velocity.y, kMinMaxCurveScalar, 2.0f);
    // 0.5 s at speed 2 moves the particle by 1. The stage also leaves the 2 in the animated
    // velocity.
    ParticleModuleOps::Stage(kParticleStageVelocityClosedForm, j.job, j.particles, 0, 1, nullptr, 0.0f);
    EXPECT_NEAR(j.particles.positionY[0], 1.0f, 1e-5f);
    EXPECT_NEAR(j.particles.animatedVelocityY[0], 2.0f, 1e-5f);

    ParticleModuleJob f;
    OneParticle(f, 50.0f); // 1 s
    ResetMinMaxCurve(f.modules.force.y, kMinMaxCurveScalar, 2.0f);
    ParticleModuleOps::Stage(kParticleStageForceClosedForm, f.job, f.particles, 0, 1, nullptr, 0.0f);
    EXPECT_NEAR(f.particles.velocityY[0], 2.0f, 1e-5f) << "a t";
    EXPECT_NEAR(f.particles.positionY[0], 1.0f, 1e-5f) << "a t^2 / 2";

    // The same through a curve: a force rising from 0 to 2 over the life.
    ParticleModuleJob c;
    OneParticle(c, 50.0f);
    ParticleTestCurve(c.modules.force.y, 2.0f, {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}});
    // x decides how all axes are read, so it must be in the curve state too, or y's keys would be
    // ignored.
    c.modules.force.x.mode = c.modules.force.y.mode;
    ParticleModuleOps::Stage(kParticleStageForceClosedForm, c.job, c.particles, 0, 1, nullptr, 0.0f);
    // With T = 2 s, t = 0.5 and scale 2, the velocity is T x 2 x t^2 / 2 = 0.5 and the position
    // T^2 x 2 x t^3 / 6 = 1/6.
    EXPECT_NEAR(c.particles.velocityY[0], 2.0f * 2.0f * 0.125f, 1e-4f);
    EXPECT_NEAR(c.particles.positionY[0], 4.0f * 0.125f / 3.0f, 1e-4f);

    // x in the constant state rules y's curve out, as it does in the step: y's "scalar" 2 acts as a
    // constant, so the advance at emission matches the steps.
    for (const bool force : {false, true})
    {
        ParticleModuleJob k;
        OneParticle(k, 50.0f);
        MinMaxCurve& y = force ? k.modules.force.y : k.modules.velocity.y;
        ParticleTestCurve(y, 2.0f, {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}});
        ParticleModuleOps::Stage(force ? kParticleStageForceClosedForm : kParticleStageVelocityClosedForm, k.job, k.particles, 0, 1, nullptr, 0.0f);
        // Read as a curve, y would give 0.5 here, both as the velocity from a force and as the
        // position from a velocity, so the constant reading is easy to tell apart.
        if (force)
        {
            EXPECT_NEAR(k.particles.velocityY[0], 2.0f, 1e-5f) << "T t 2";
            EXPECT_NEAR(k.particles.positionY[0], 1.0f, 1e-5f) << "T^2 t^2 / 2 2";
        }
        else
            EXPECT_NEAR(k.particles.positionY[0], 2.0f, 1e-5f) << "T t 2";
    }
}

// While every axis carries its two-segment form the advance at emission integrates that form, as the steps
// evaluate it: a curve without keys is the zero polynomial there (its keyed form would be the constant
// "scalar"), and a curve with keys gives the same integrals either way.
TEST(VelocityAndForce, ClosedFormAdvanceIntegratesTheTwoSegmentFormsTheStepsUse)
{
    const std::initializer_list<Keyframe> rising = {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}};
    struct Case
    {
        const char* what;
        std::initializer_list<Keyframe> keys;
        // For the rising curve T = 2 and t = 0.5 give T x 2 x t^2 / 2 = 0.5 for the first two and
        // T^2 x 2 x t^3 / 6 = 1/6 for the last. Read as the constant 2, the case without keys
        // would give 2, 2 and 1.
        float velocityPosition, forceVelocity, forcePosition; // y after 1 s of a 2 s life, scalar 2
    };
    const Case cases[] = {
        {"no keys", {}, 0.0f, 0.0f, 0.0f},
        {"rising", rising, 0.5f, 0.5f, 1.0f / 6.0f},
    };
    for (const Case& c : cases)
        for (const bool force : {false, true})
        {
            ParticleModuleJob k;
            OneParticle(k, 50.0f);
            // All three axes get the curve, since a single axis without the two-segment form would
            // send the others through their keys.
            MinMaxCurve* const forceCurves[3] = {&k.modules.force.x, &k.modules.force.y, &k.modules.force.z};
            MinMaxCurve* const velocityCurves[3] = {&k.modules.velocity.x, &k.modules.velocity.y, &k.modules.velocity.z};
            for (MinMaxCurve* curve : force ? forceCurves : velocityCurves)
            {
                ParticleTestCurve(*curve, 2.0f, c.keys);
                ASSERT_TRUE(curve->IsOptimized()) << c.what;
            }
            ParticleModuleOps::Stage(force ? kParticleStageForceClosedForm : kParticleStageVelocityClosedForm, k.job, k.particles, 0, 1, nullptr, 0.0f);
            if (force)
            {
                EXPECT_NEAR(k.particles.velocityY[0], c.forceVelocity, 1e-5f) << c.what;
                EXPECT_NEAR(k.particles.positionY[0], c.forcePosition, 1e-5f) << c.what;
            }
            else
                EXPECT_NEAR(k.particles.positionY[0], c.velocityPosition, 1e-5f) << c.what;
        }
}

// Between two constants each particle's pick blends the constants' double integrals, and the lifetime
// scales the integrals before the module's space turns them, for every particle of the range.
TEST(ForceModule, ClosedFormAdvanceBlendsTheConstantsIntegralsAndScalesBeforeTurning)
{
    ParticleModuleJob j;
    // Six particles fill one group of four and part of a second, so both are covered.
    j.Emit(6);
    ParticleStorage& p = j.particles;
    const float ages[6] = {10.0f, 25.0f, 40.0f, 55.0f, 70.0f, 85.0f};
    const float lifetimes[6] = {3.0f, 1.7f, 0.9f, 2.3f, 5.1f, 1.3f};
    for (size_t i = 0; i < 6; ++i)
    {
        p.ageNormalised[i] = ages[i];
        // The stage reads the inverse lifetime, so it is written directly and each particle gets
        // its own.
        p.inverseStartLifetime[i] = 1.0f / lifetimes[i];
        // Emission may have given a place and a speed; from zero the stage's result is exactly
        // what it added.
        p.positionX[i] = p.positionY[i] = p.positionZ[i] = 0.0f;
        p.velocityX[i] = p.velocityY[i] = p.velocityZ[i] = 0.0f;
    }
    // World-space force in a turned, scaled local simulation: the matrix mixes the axes.
    Matrix4x4SetTRS(j.state.latestSimulationToWorld, Vector3f(0, 0, 0), EulerToQuaternion(Vector3f(0.3f, 0.0f, 0.7f)), Vector3f(1, 1, 1));
    j.state.systemScale = Vector3f(1.3f, 0.7f, 2.1f);
    ForceModule& m = j.modules.force;
    m.inWorldSpace = true;
    // Lower and upper constant for x, y and z.
    const float limits[3][2] = {{-4.0f, 7.3f}, {5.66198444f, 5.96880054f}, {-3.2955451f, 5.3645916f}};
    MinMaxCurve* const curves[3] = {&m.x, &m.y, &m.z};
    for (int a = 0; a < 3; ++a)
    {
        ResetMinMaxCurve(*curves[a], kMinMaxCurveRandomBetweenScalars, limits[a][1]);
        curves[a]->minScalar = limits[a][0];
    }
    Matrix3x3f M;
    // The matrix comes from the modules' own function, so this test checks how it is applied and
    // not how it is built.
    ComputeModuleToSimulationMatrix(j.job, true, M);
    ParticleModuleOps::Stage(kParticleStageForceClosedForm, j.job, p, 0, 6, nullptr, 0.0f);
    for (size_t i = 0; i < 6; ++i)
    {
        // T is taken back from the stored inverse and not from the table, because 1 / (1 / x) need
        // not give x exactly in floats and the comparison below is exact.
        const float t = ages[i] * 0.01f, T = 1.0f / p.inverseStartLifetime[i];
        float r[3];
        // One factor per axis from the particle's seed. The constant has to match the one the
        // module draws with, or every pick would differ.
        DrawParticleRandom3(p.randomSeed[i], 0x12460F3Bu, r);
        Vector3f I, J;
        for (int a = 0; a < 3; ++a)
        {
            const float low = limits[a][0], high = limits[a][1];
            // The velocity integral is the blended constant times t, whereas the position integral
            // below blends two finished integrals. Both ways are equal on paper but round
            // differently, so each line keeps its own order. For x at t = 0.1 the two position
            // integrals are -0.02 and 0.0365.
            I[a] = t * (low + r[a] * (high - low));
            const float jLow = 0.5f * t * t * low, jHigh = 0.5f * t * t * high;
            J[a] = jLow + r[a] * (jHigh - jLow);
        }
        // The scaling by T^2 and T happens inside the call, ahead of the matrix. Turning first
        // could change the last bits.
        const Vector3f position = M.MultiplyVector3(J * (T * T)), velocity = M.MultiplyVector3(I * T);
        EXPECT_EQ(p.positionX[i], position.x) << i;
        EXPECT_EQ(p.positionY[i], position.y) << i;
        EXPECT_EQ(p.positionZ[i], position.z) << i;
        EXPECT_EQ(p.velocityX[i], velocity.x) << i;
        EXPECT_EQ(p.velocityY[i], velocity.y) << i;
        EXPECT_EQ(p.velocityZ[i], velocity.z) << i;
    }
}

TEST(ForceModule, AcceleratesByTheStepAndDrawsPerStepFactorsWhenAsked)
{
    ParticleModuleJob j;
    OneParticle(j);
    ResetMinMaxCurve(j.modules.force.y, kMinMaxCurveScalar, 2.0f);
    // A force of 2 over 0.5 s adds 1 to the velocity.
    ParticleModuleOps::Stage(kParticleStageForce, j.job, j.particles, 0, 1, nullptr, 0.5f);
    EXPECT_FLOAT_EQ(j.particles.velocityY[0], 1.0f);

    ForceModule& m = j.modules.force;
    m.randomizePerFrame = true;
    m.random.Seed(3);
    for (MinMaxCurve* c : {&m.x, &m.y, &m.z})
    {
        ResetMinMaxCurve(*c, kMinMaxCurveRandomBetweenScalars, 1.0f);
        c->minScalar = 0.0f;
    }
    // A copy of the state before the step, from which the test can repeat the module's own draws.
    const ParticleRandom4 before = m.random;
    // Clears the 1 left by the first step, so that the next result is the random force alone.
    j.particles.velocityY[0] = 0.0f;
    ParticleModuleOps::Stage(kParticleStageForce, j.job, j.particles, 0, 1, nullptr, 1.0f);
    ParticleRandom4 expected = before;
    float lane[4];
    // One draw fills four lanes for one axis, in the order x, y, z. The second call overwrites the
    // first, leaving y's values, and lane 0 belongs to the only particle. Between 0 and 1 over 1 s
    // the velocity equals that value.
    ParticleRandom4Floats(expected, lane);
    ParticleRandom4Floats(expected, lane);
    EXPECT_FLOAT_EQ(j.particles.velocityY[0], lane[0]) << "the second of three per-step values drives y";
    // The third draw is z's. A group of one particle still uses up three whole draws.
    ParticleRandom4Floats(expected, lane);
    EXPECT_EQ(m.random.w[0], expected.w[0]);
}

// Awake and restart both reseed the per-step factors from the system's seed they are given; the steps go on
// from there.
TEST(ForceModule, AwakeAndRestartReseedThePerStepFactorsFromTheSystemSeed)
{
    for (const bool restart : {false, true})
    {
        ParticleModuleJob j;
        OneParticle(j);
        ForceModule& m = j.modules.force;
        m.randomizePerFrame = true;
        // Puts the state somewhere other than seed 41 leads to, so a call that did not reseed
        // would fail below.
        m.random.Seed(3);
        if (restart)
            ParticleModuleOps::restart(kParticleModuleForceModule, m, 41);
        else
            ParticleModuleOps::awake(kParticleModuleForceModule, m, 41);
        j.settings.randomSeed = 42; // the steps do not look at it
        ParticleModuleOps::Stage(kParticleStageForce, j.job, j.particles, 0, 1, nullptr, 1.0f);
        ParticleRandom4 expected;
        expected.Seed(41);
        float lane[4];
        // Three draws per step, one for each axis. The force curves are at their defaults here,
        // and the state moves on all the same.
        for (int draw = 0; draw < 3; ++draw)
            ParticleRandom4Floats(expected, lane);
        // Compares the first and the last lane, so seeding a single lane would not be enough.
        EXPECT_EQ(m.random.w[0], expected.w[0]) << restart;
        EXPECT_EQ(m.random.w[3], expected.w[3]) << restart;
        // The next step goes on from there.
        ParticleModuleOps::Stage(kParticleStageForce, j.job, j.particles, 0, 1, nullptr, 1.0f);
        // The expected state is carried over and not seeded again, so a step that restarted the
        // sequence would fail.
        for (int draw = 0; draw < 3; ++draw)
            ParticleRandom4Floats(expected, lane);
        EXPECT_EQ(m.random.w[0], expected.w[0]) << restart;
    }
}

// Random between two curves on every axis: the minimum curve is 0 and the maximum rises as s t, so a
// particle's force is r s t. With "randomizePerFrame" off each particle's r comes from its seed; on, lane k of
// each group of four takes the k-th values of three per-step draws, and every group advances the state.
// A curve with four keys has no two-segment form, which sends every axis through its keys.
struct RandomRisingForce
{
    // Three sizes and one negative sign, so that swapped axes or a lost sign would show.
    static constexpr float kScale[3] = {1.0f, -2.0f, 3.0f};
    ParticleModuleJob j;
    // Builds the job ready for a single stage. keyed gives z four keys; perFrame picks where the
    // factors come from.
    explicit RandomRisingForce(bool keyed, bool perFrame, size_t count)
    {
        const std::initializer_list<Keyframe> rising = {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}};
        // The two extra keys lie on the same line with the same slopes, so the values do not
        // change, only the way they are evaluated. Both settings can therefore share one expected
        // formula.
        const std::initializer_list<Keyframe> rising4 = {Keyframe{0.0f, 0.0f, 1.0f, 1.0f}, Keyframe{0.3f, 0.3f, 1.0f, 1.0f},
            Keyframe{0.6f, 0.6f, 1.0f, 1.0f}, Keyframe{1.0f, 1.0f, 1.0f, 1.0f}};
        const std::initializer_list<Keyframe> zero = {Keyframe{0.0f, 0.0f, 0.0f, 0.0f}, Keyframe{1.0f, 0.0f, 0.0f, 0.0f}};
        ForceModule& m = j.modules.force;
        m.randomizePerFrame = perFrame;
        m.random.Seed(77);
        MinMaxCurve* const curves[3] = {&m.x, &m.y, &m.z};
        for (int a = 0; a < 3; ++a)
        {
            ParticleTestCurve(*curves[a], kScale[a], keyed && a == 2 ? rising4 : rising);
            curves[a]->mode = kMinMaxCurveRandomBetweenCurves;
            ParticleTestSetKeys(MinMaxCurveGetMinCurve(*curves[a]).curve, zero);
            // The mode and the minimum keys were changed after the set-up, so the curve is
            // rebuilt; the check on z below depends on it.
            curves[a]->Rebuild();
        }
        EXPECT_EQ(m.z.IsOptimized(), !keyed);
        ResetMinMaxCurve(j.modules.initial.startLifetime, kMinMaxCurveScalar, 2.0f);
        j.Emit(count);
        for (size_t i = 0; i < count; ++i)
        {
            // Ages run 10, 23, 36 and so on. Up to seven particles stay within 100 percent; an
            // eighth would get 101.
            j.particles.ageNormalised[i] = 10.0f + 13.0f * static_cast<float>(i);
            j.particles.positionX[i] = j.particles.positionY[i] = j.particles.positionZ[i] = 0.0f;
            j.particles.velocityX[i] = j.particles.velocityY[i] = j.particles.velocityZ[i] = 0.0f;
        }
    }
};

TEST(ForceModule, AStepBlendsTheCurvesByEachParticlesOwnFactors)
{
    for (const bool keyed : {false, true})
        for (const bool perFrame : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "keyed " << keyed << " per frame " << perFrame);
            RandomRisingForce f(keyed, perFrame, 6);
            ParticleStorage& p = f.j.particles;
            // Copied after the constructor has seeded and emitted, right before the stage under
            // test.
            const ParticleRandom4 before = f.j.modules.force.random;
            ParticleRandom4 expectedState = before;
            // Indexed by group, axis and lane. The loops fill it in the order the module draws: x,
            // y and z for the first group, then the same for the second. Six particles make two
            // groups.
            float perStep[2][3][4];
            for (auto& group : perStep)
                for (auto& axis : group)
                    ParticleRandom4Floats(expectedState, axis);
            ParticleModuleOps::Stage(kParticleStageForce, f.j.job, p, 0, 6, nullptr, 0.5f);
            for (size_t i = 0; i < 6; ++i)
            {
                float r[3];
                DrawParticleRandom3(p.randomSeed[i], 0x12460F3Bu, r);
                if (perFrame)
                    for (int a = 0; a < 3; ++a)
                        r[a] = perStep[i / 4][a][i % 4];
                const float t = p.ageNormalised[i] * 0.01f;
                const float got[3] = {p.velocityX[i], p.velocityY[i], p.velocityZ[i]};
                // Step time x factor x scale x age: for particle 2 on z that is 0.5 x r x 3 x 0.36
                // = 0.54 r.
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(got[a], 0.5f * r[a] * RandomRisingForce::kScale[a] * t, 1e-5f) << "particle " << i << " axis " << a;
            }
            // Two groups, three values a lane each; untouched while the factors come from the seeds.
            EXPECT_EQ(std::memcmp(&f.j.modules.force.random, perFrame ? &expectedState : &before, sizeof before), 0);
        }
}

// Requested particles take their factors from their seeds even with per-step factors on, and the random pick
// blends the two curves' integrals: I = r s t^2 / 2, J = r s t^3 / 6, scaled by T and T^2.
TEST(ForceModule, AdvanceAtEmissionBlendsTheCurvesIntegralsByTheParticlesFactors)
{
    for (const bool keyed : {false, true})
        for (const bool perFrame : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "keyed " << keyed << " per frame " << perFrame);
            RandomRisingForce f(keyed, perFrame, 6);
            ParticleStorage& p = f.j.particles;
            const ParticleRandom4 before = f.j.modules.force.random;
            ParticleModuleOps::Stage(kParticleStageForceClosedForm, f.j.job, p, 0, 6, nullptr, 0.0f);
            for (size_t i = 0; i < 6; ++i)
            {
                // Drawn from the seed in both settings, unlike in the step test above, where the
                // per-step values replace these.
                float r[3];
                DrawParticleRandom3(p.randomSeed[i], 0x12460F3Bu, r);
                // T is the 2 s lifetime that the constructor set before emitting.
                const float t = p.ageNormalised[i] * 0.01f, T = 2.0f;
                const float velocity[3] = {p.velocityX[i], p.velocityY[i], p.velocityZ[i]};
                const float position[3] = {p.positionX[i], p.positionY[i], p.positionZ[i]};
                for (int a = 0; a < 3; ++a)
                {
                    const float s = RandomRisingForce::kScale[a];
                    // For particle 2 on z, t = 0.36 gives a velocity of 2 x r x 3 x 0.1296 / 2 =
                    // 0.3888 r and a position of 4 x r x 3 x 0.046656 / 6 = 0.0933 r.
                    EXPECT_NEAR(velocity[a], T * r[a] * s * t * t / 2.0f, 1e-5f) << "particle " << i << " axis " << a;
                    EXPECT_NEAR(position[a], T * T * r[a] * s * t * t * t / 6.0f, 1e-5f) << "particle " << i << " axis " << a;
                }
            }
            // The advance must not use up per-step values, even with randomizePerFrame on, or
            // emitting particles would shift the sequence of later steps.
            EXPECT_EQ(std::memcmp(&f.j.modules.force.random, &before, sizeof before), 0);
        }
}

// Each particle of a group accelerates by its own lane of the step time.
TEST(ForceModule, EachLaneAcceleratesByItsOwnStepTime)
{
    ParticleModuleJob j;
    ResetMinMaxCurve(j.modules.initial.startLifetime, kMinMaxCurveScalar, 2.0f);
    j.Emit(4);
    ResetMinMaxCurve(j.modules.force.y, kMinMaxCurveScalar, -10.0f);
    const float lanes[4] = {0.1f, 0.2f, 0.05f, 0.4f};
    for (size_t i = 0; i < 4; ++i)
        j.particles.velocityY[i] = 0.0f;
    // The lane times take the place of the last argument: with its 1 s every particle would reach
    // -10, while lane 1 with 0.2 s must reach -2.
    ParticleModuleOps::Stage(kParticleStageForce, j.job, j.particles, 0, 4, lanes, 1.0f);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(j.particles.velocityY[i], -10.0f * lanes[i]) << i;
}

TEST(ClampVelocityModule, LimitsAndDragAsTheirRulesSay)
{
    struct Case
    {
        const char* what;
        float dampen, magnitude;
        bool separate;
        float drag;
        Vector3f total;
        float dt;
        Vector3f result;
    };
    // Speed 5 is cut to 2, so every component is multiplied by 0.4. From 10 with limit 2 the
    // excess is 8 and half of it goes, leaving 6. Per axis each component is held to 1 by itself
    // and keeps its sign. Drag takes 2 x 0.1 = 0.2 off the speed, whatever the speed is, so 1
    // becomes 0.8 and 0.1 stops at 0.
    const Case cases[] = {
        {"speed limit", 1.0f, 2.0f, false, 0.0f, Vector3f(0, 3, 4), 0.1f, Vector3f(0, 1.2f, 1.6f)},
        {"half per 1/30 s", 0.5f, 2.0f, false, 0.0f, Vector3f(10, 0, 0), 1.0f / 30.0f, Vector3f(6, 0, 0)},
        {"no limit without dampen", 0.0f, 0.1f, false, 0.0f, Vector3f(10, 0, 0), 0.1f, Vector3f(10, 0, 0)},
        {"per axis", 1.0f, 1.0f, true, 0.0f, Vector3f(-5, 0.5f, 3), 0.1f, Vector3f(-1, 0.5f, 1)},
        {"plain drag", 0.0f, 1.0f, false, 2.0f, Vector3f(1, 0, 0), 0.1f, Vector3f(0.8f, 0, 0)},
        {"drag stops, never reverses", 0.0f, 1.0f, false, 2.0f, Vector3f(0.1f, 0, 0), 0.1f, Vector3f(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        OneParticle(j);
        ClampVelocityModule& m = j.modules.clampVelocity;
        m.dampen = c.dampen;
        m.separateAxis = c.separate;
        // With both multipliers off the drag coefficient acts exactly as the table gives it.
        m.multiplyDragByParticleSize = m.multiplyDragByParticleVelocity = false;
        ResetMinMaxCurve(m.magnitude, kMinMaxCurveScalar, c.magnitude);
        ResetMinMaxCurve(m.drag, kMinMaxCurveScalar, c.drag);
        // The total is split between the particle's own and the animated velocity. The limit has
        // to act on the sum, so the sum is what gets compared.
        j.particles.velocityX[0] = c.total.x - 0.5f;
        j.particles.velocityY[0] = c.total.y;
        j.particles.velocityZ[0] = c.total.z;
        j.particles.animatedVelocityX[0] = 0.5f;
        ParticleModuleOps::Stage(kParticleStageClampVelocity, j.job, j.particles, 0, 1, nullptr, c.dt);
        ExpectNear(Velocity(j.particles) + Animated(j.particles), c.result, c.what);
    }
}

TEST(ClampVelocityModule, APassThatDoesNotRunLeavesTheVelocityAsItWas)
{
    // 1e-8 + 1 - 1 is 0 in floats: writing the total back without a pass would lose the velocity.
    for (const float dampen : {0.0f, std::nanf("")})
    {
        ParticleModuleJob j;
        OneParticle(j);
        ClampVelocityModule& m = j.modules.clampVelocity;
        m.dampen = dampen;
        // With a limit of 0 a pass that did run would have something to take away.
        ResetMinMaxCurve(m.magnitude, kMinMaxCurveScalar, 0.0f);
        j.particles.velocityX[0] = 1e-8f;
        j.particles.animatedVelocityX[0] = 1.0f;
        ParticleModuleOps::Stage(kParticleStageClampVelocity, j.job, j.particles, 0, 1, nullptr, 0.1f);
        EXPECT_EQ(j.particles.velocityX[0], 1e-8f) << dampen;
    }
}

TEST(ClampVelocityModule, EveryParticleOfARangeGetsWhatItGetsAlone)
{
    // Six particles (a group of four and a part group), each with its own age, seed and lane time: the
    // range must give each the limit and drag it gets as the only particle.
    const float laneDt[4] = {0.02f, 0.03f, 0.04f, 0.05f};
    const float ages[6] = {10, 30, 50, 70, 90, 20};
    // Sets limit and drag either as curves over the life, which depend on the age, or as picks
    // between two constants, which depend on the seed.
    auto setUp = [](ClampVelocityModule& m, bool curves) {
        m.dampen = 0.7f;
        if (curves)
        {
            ParticleTestCurve(m.magnitude, 2.0f, {Keyframe{0.0f, 2.0f, 0.0f, 0.0f}, Keyframe{1.0f, 0.5f, 0.0f, 0.0f}});
            ParticleTestCurve(m.drag, 1.0f, {Keyframe{0.0f, 0.1f, 0.0f, 0.0f}, Keyframe{1.0f, 0.9f, 0.0f, 0.0f}});
        }
        else
        {
            ResetMinMaxCurve(m.magnitude, kMinMaxCurveRandomBetweenScalars, 3.0f);
            m.magnitude.minScalar = 1.0f;
            ResetMinMaxCurve(m.drag, kMinMaxCurveRandomBetweenScalars, 1.0f);
            m.drag.minScalar = 0.2f;
        }
    };
    for (const bool curves : {false, true})
    {
        ParticleModuleJob all;
        ResetMinMaxCurve(all.modules.initial.startLifetime, kMinMaxCurveScalar, 2.0f);
        all.Emit(6);
        setUp(all.modules.clampVelocity, curves);
        for (size_t i = 0; i < 6; ++i)
        {
            all.particles.ageNormalised[i] = ages[i];
            // Each particle starts faster than its limit, so the limit acts on all of them.
            // Particle 0 with curves has a speed of about 4.12 against a limit of about 3.92.
            all.particles.velocityX[i] = 0.0f, all.particles.velocityY[i] = 1.0f, all.particles.velocityZ[i] = 4.0f + i;
        }
        ParticleModuleOps::Stage(kParticleStageClampVelocity, all.job, all.particles, 0, 6, laneDt, 0.0f);
        for (size_t i = 0; i < 6; ++i)
        {
            ParticleModuleJob alone;
            OneParticle(alone, ages[i]);
            setUp(alone.modules.clampVelocity, curves);
            // Everything the result may depend on is copied over: the seed for the random picks,
            // the size for the drag, and below the same velocity.
            alone.particles.randomSeed[0] = all.particles.randomSeed[i];
            alone.particles.sizeX[0] = all.particles.sizeX[i];
            alone.particles.velocityY[0] = 1.0f, alone.particles.velocityZ[0] = 4.0f + i;
            // The lone particle sits in lane 0, whichever lane it had in the range, so all four
            // lanes carry its own time.
            const float dt = laneDt[i % 4], own[4] = {dt, dt, dt, dt};
            ParticleModuleOps::Stage(kParticleStageClampVelocity, alone.job, alone.particles, 0, 1, own, 0.0f);
            // Compared exactly: neither the lane nor the group a particle falls into may change
            // even the last bit.
            EXPECT_EQ(all.particles.velocityY[i], alone.particles.velocityY[0]) << curves << " particle " << i;
            EXPECT_EQ(all.particles.velocityZ[i], alone.particles.velocityZ[0]) << curves << " particle " << i;
        }
    }
}

TEST(ClampVelocityModule, DragBySizeTakesTheCrossSectionOfTheCurrentSize)
{
    struct Case
    {
        const char* what;
        // animated says whether the current size replaces the start size, threeD whether y and z
        // sizes count as well as x.
        bool animated, threeD;
        Vector3f start, current;
    };
    // Every case has a size of 2 where the drag looks, so the coefficient 2 becomes 2 pi.
    const Case cases[] = {
        {"start size", false, false, Vector3f(2, 0, 0), Vector3f(0, 0, 0)},
        {"largest start axis", false, true, Vector3f(1, 2, 0.5f), Vector3f(0, 0, 0)},
        {"animated size over the start size", true, false, Vector3f(1, 0, 0), Vector3f(2, 0, 0)},
        {"largest animated axis", true, true, Vector3f(3, 3, 3), Vector3f(0.5f, 1, 2)},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        // Both flags are set before the particle is emitted; the sizes follow afterwards, so that
        // emission cannot overwrite them.
        j.particles.hasCurrentSize = c.animated;
        j.particles.has3DSize = c.threeD;
        OneParticle(j);
        j.particles.sizeX[0] = c.start.x;
        if (c.threeD)
            j.particles.sizeY[0] = c.start.y, j.particles.sizeZ[0] = c.start.z;
        if (c.animated)
        {
            j.particles.currentSizeX[0] = c.current.x;
            if (c.threeD)
                j.particles.currentSizeY[0] = c.current.y, j.particles.currentSizeZ[0] = c.current.z;
        }
        ClampVelocityModule& m = j.modules.clampVelocity;
        // Only the multiplier by velocity is switched off. The one by size keeps its default,
        // which the expected 2 pi relies on.
        m.multiplyDragByParticleVelocity = false;
        ResetMinMaxCurve(m.drag, kMinMaxCurveScalar, 2.0f);
        j.particles.velocityX[0] = 10.0f;
        ParticleModuleOps::Stage(kParticleStageClampVelocity, j.job, j.particles, 0, 1, nullptr, 0.1f);
        // Drag lowers the speed by step time x coefficient: 10 - 0.1 x 2 pi is about 9.37.
        EXPECT_NEAR(j.particles.velocityX[0], 10.0f - 0.1f * 2.0f * 3.1415927f, 1e-4f) << c.what;
    }
}

TEST(ClampVelocityModule, PerAxisLimitsActInTheirOwnSpace)
{
    Matrix4x4f turned;
    Matrix4x4SetTRS(turned, Vector3f(0, 0, 0), EulerToQuaternion(Vector3f(0, 0, 1.5707964f)), Vector3f(1, 1, 1));
    struct Case
    {
        const char* what;
        int32_t space;
        bool inWorld;
        Vector3f total, result;
    };
    // Limits x 1, y 10, z 10 on the axes of the limit space; the transform is turned 90 degrees about Z.
    const Case cases[] = {
        {"local limits in a world system", kParticleSimulationWorld, false, Vector3f(0, 5, 0), Vector3f(0, 1, 0)},
        {"world limits in a local system", kParticleSimulationLocal, true, Vector3f(0, 5, 0), Vector3f(0, 1, 0)},
        {"world limits in a world system", kParticleSimulationWorld, true, Vector3f(0, 5, 0), Vector3f(0, 5, 0)},
        {"local limits in a custom system", kParticleSimulationCustom, false, Vector3f(0, 5, 0), Vector3f(0, 5, 0)},
    };
    for (const Case& c : cases)
    {
        ParticleModuleJob j;
        OneParticle(j);
        j.settings.simulationSpace = c.space;
        j.state.latestSimulationToWorld = turned;
        ClampVelocityModule& m = j.modules.clampVelocity;
        // A full share brings the velocity right down to the limit in one step, so the table can
        // hold plain numbers.
        m.dampen = 1.0f;
        m.separateAxis = true;
        m.inWorldSpace = c.inWorld;
        ResetMinMaxCurve(m.x, kMinMaxCurveScalar, 1.0f);
        ResetMinMaxCurve(m.y, kMinMaxCurveScalar, 10.0f);
        ResetMinMaxCurve(m.z, kMinMaxCurveScalar, 10.0f);
        j.particles.velocityX[0] = c.total.x;
        j.particles.velocityY[0] = c.total.y;
        j.particles.velocityZ[0] = c.total.z;
        ParticleModuleOps::Stage(kParticleStageClampVelocity, j.job, j.particles, 0, 1, nullptr, 0.1f);
        ExpectNear(Velocity(j.particles) + Animated(j.particles), c.result, c.what);
    }
}

TEST(ClampVelocityModule, LoadClampsDampenWhileTheBindingStoresItAsItComes)
{
    ParticleModuleJob a, b;
    a.modules.clampVelocity.dampen = 1.5f;
    ResetMinMaxCurve(a.modules.clampVelocity.magnitude, kMinMaxCurveScalar, -1.0f);
    // Writes a and reads it into b. The limits are applied on the way, so the 1.5 and the -1 come
    // out as 1 and 0.
    ASSERT_TRUE(ParticleTestRoundTrip(a.modules.clampVelocity, b.modules.clampVelocity));
    EXPECT_EQ(b.modules.clampVelocity.dampen, 1.0f);
    EXPECT_EQ(b.modules.clampVelocity.magnitude.scalar, 0.0f);

    const ParticleTableBindings& bindings = ClampVelocityModulePropertyBindings();
    ASSERT_EQ(bindings.GetRowCount(), 12u);
    // The rows are used by number below: 9 is dampen, and 10 is the scalar of the drag.
    EXPECT_EQ(std::string(bindings.GetRows()[9].path), "ClampVelocityModule.dampen");
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    // Two of the three values lie outside 0 to 1 and must come back unchanged from both the field
    // and the binding.
    for (float set : {0.25f, 1.5f, -3.0f})
    {
        bindings.SetFloatValue(*system, 9, set);
        EXPECT_EQ(system->GetModules().clampVelocity.dampen, set);
        EXPECT_EQ(bindings.GetFloatValue(*system, 9), set);
    }
    bindings.SetFloatValue(*system, 10, -2.0f);
    EXPECT_EQ(system->GetModules().clampVelocity.drag.scalar, -2.0f);
    DestroyObjectAndFree(system);

    // An animated share above 1 limits as a share of 1 does, and one that is not a number limits nothing:
    // neither turns the velocity into NaN.
    struct Case
    {
        float dampen;
        Vector3f result;
    };
    for (const Case& c : {Case{1.5f, Vector3f(0, 1.2f, 1.6f)}, Case{std::nanf(""), Vector3f(0, 3, 4)}})
    {
        ParticleModuleJob j;
        OneParticle(j);
        ClampVelocityModule& m = j.modules.clampVelocity;
        m.dampen = c.dampen;
        ResetMinMaxCurve(m.magnitude, kMinMaxCurveScalar, 2.0f);
        j.particles.velocityY[0] = 3.0f;
        j.particles.velocityZ[0] = 4.0f;
        // 1/45 s is two thirds of 1/30 s. Raising 1 - 1.5 = -0.5 to the power 2/3 gives NaN, so a
        // whole number of 1/30 s steps would not put this case to the test.
        ParticleModuleOps::Stage(kParticleStageClampVelocity, j.job, j.particles, 0, 1, nullptr, 1.0f / 45.0f);
        ExpectNear(Velocity(j.particles), c.result, "animated dampen");
    }
}

TEST(VelocityAndForce, BoundsScaleTheIntegralRangesByTheLifetime)
{
    ParticleModuleJob j;
    // Ranges of the integrals over normalised time for x, y and z. A velocity range is multiplied
    // by the lifetime, a force range by its square, here 2 and 4.
    const FloatRange ranges[3] = {{-3.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}};
    // A simulation turned a quarter turn about z: world x is the simulation's -y.
    Matrix4x4f worldToSimulation;
    QuaternionToMatrix(Quaternionf(0.0f, 0.0f, -0.70710678f, 0.70710678f), worldToSimulation);
    for (const bool world : {false, true})
    {
        SCOPED_TRACE(world);
        j.modules.velocity.inWorldSpace = j.modules.force.inWorldSpace = world;
        MinMaxBox velocity, force;
        ParticleModuleOps::velocityBounds(j.modules, worldToSimulation, 2.0f, ranges, velocity);
        ParticleModuleOps::forceBounds(j.modules, worldToSimulation, 2.0f, ranges, force);
        if (world)
        {
            // World x from -6 to 0 lands on the simulation's y as 0 to 6: the sign flips, so the
            // ends swap and have to be sorted again. World y from 0 to 2 lands on x. For the force
            // the same ranges are twice as large.
            ExpectNear(velocity.m_Min, Vector3f(0.0f, 0.0f, 0.0f), "velocity min");
            ExpectNear(velocity.m_Max, Vector3f(2.0f, 6.0f, 0.0f), "velocity max");
            ExpectNear(force.m_Max, Vector3f(4.0f, 12.0f, 0.0f), "force max");
        }
        else
        {
            // Without a turn the ranges are only scaled: -3 x 2 = -6 and 1 x 2 = 2 for the
            // velocity, -3 x 4 = -12 for the force.
            EXPECT_EQ(velocity.m_Min.x, -6.0f);
            EXPECT_EQ(velocity.m_Max.y, 2.0f);
            EXPECT_EQ(force.m_Min.x, -12.0f);
        }
    }
    EXPECT_EQ(ForceModulePropertyBindings().GetRowCount(), 8u);
    EXPECT_EQ(VelocityModulePropertyBindings().GetRowCount(), 7u);
}

// Stored order: the three curves, then the flags, padded to four bytes once after the last of them.
TEST(VelocityAndForce, StoredLayoutPadsOnceAfterTheFlags)
{
    ParticleModuleJob j;
    VelocityModule& velocity = j.modules.velocity;
    ForceModule& force = j.modules.force;
    EXPECT_EQ(ParticleTestTreeOutline(ParticleTestModuleTree(velocity)),
        "enabled bool align\nx MinMaxCurve\ny MinMaxCurve\nz MinMaxCurve\ninWorldSpace bool align\n");
    // Only the second flag carries the alignment mark, so the two flags lie side by side.
    EXPECT_EQ(ParticleTestTreeOutline(ParticleTestModuleTree(force)),
        "enabled bool align\nx MinMaxCurve\ny MinMaxCurve\nz MinMaxCurve\ninWorldSpace bool\nrandomizePerFrame bool align\n");

    velocity.enabled = force.enabled = true;
    velocity.inWorldSpace = force.inWorldSpace = force.randomizePerFrame = true;
    MinMaxCurve* const curves[6] = {&velocity.x, &velocity.y, &velocity.z, &force.x, &force.y, &force.z};
    for (int a = 0; a < 6; ++a)
    {
        // Every curve gets its own pair, from 1 and -1 up to 6 and -6, so two curves read in the
        // wrong order would show.
        ResetMinMaxCurve(*curves[a], kMinMaxCurveRandomBetweenScalars, 1.0f + a);
        curves[a]->minScalar = -1.0f - a;
    }
    dynamic_array<uint8_t> curve(kMemTempAlloc);
    // Measures the stored size of one curve. All six have the same state and differ only in their
    // constants, so this size holds for each of them.
    WriteValueToMemory(velocity.x, curve);
    const std::vector<uint8_t> velocityBytes = ParticleTestModuleBytes(velocity), forceBytes = ParticleTestModuleBytes(force);
    // Four bytes for enabled with its padding, three curves, and four for the flags with theirs.
    ASSERT_EQ(velocityBytes.size(), 4 + 3 * curve.size() + 4);
    // The second flag of the force module takes a byte that is padding in the velocity module, so
    // both records have the same length.
    ASSERT_EQ(forceBytes.size(), velocityBytes.size());
    EXPECT_EQ(std::vector<uint8_t>(velocityBytes.end() - 4, velocityBytes.end()), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(forceBytes.end() - 4, forceBytes.end()), (std::vector<uint8_t>{1, 1, 0, 0}));

    // Reads into a new job, so nothing that was set above can be mistaken for a value that was
    // read.
    ParticleModuleJob k;
    ASSERT_TRUE(ParticleTestReadModule(k.modules.velocity, velocityBytes));
    ASSERT_TRUE(ParticleTestReadModule(k.modules.force, forceBytes));
    EXPECT_TRUE(k.modules.velocity.enabled && k.modules.velocity.inWorldSpace);
    EXPECT_TRUE(k.modules.force.enabled && k.modules.force.inWorldSpace && k.modules.force.randomizePerFrame);
    const MinMaxCurve* const read[6] = {&k.modules.velocity.x, &k.modules.velocity.y, &k.modules.velocity.z, &k.modules.force.x,
        &k.modules.force.y, &k.modules.force.z};
    for (int a = 0; a < 6; ++a)
    {
        EXPECT_EQ(read[a]->mode, kMinMaxCurveRandomBetweenScalars) << a;
        EXPECT_EQ(read[a]->scalar, 1.0f + a) << a;
        EXPECT_EQ(read[a]->minScalar, -1.0f - a) << a;
    }
}

TEST(ForceModule, EveryPerStepLaneStartsFromTheSameState)
{
    // Built by its default constructor and not seeded by awake or restart. Lanes in the same state
    // draw the same numbers, so the particles of a group would share their factors until a seed is
    // given.
    const ForceModule m;
    for (int lane = 1; lane < 4; ++lane)
    {
        EXPECT_EQ(m.random.x[lane], m.random.x[0]);
        EXPECT_EQ(m.random.w[lane], m.random.w[0]);
    }
    // Pins the starting state to fixed numbers, so a changed default would be noticed here.
    EXPECT_EQ(m.random.z[0], 1812433254u);
    EXPECT_EQ(m.random.w[0], 1900727103u);
}
} // namespace
