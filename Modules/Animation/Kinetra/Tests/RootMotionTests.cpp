#include <cmath>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/RootMotion.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestRecords.h"

using namespace kinetra;
using namespace kinetra::test;

namespace
{
TEST(KinetraRootMotion, AngularVelocityRoundTrip)
{
    for (float u = -20.0f; u <= 20.0f; u += 0.37f)
        EXPECT_NEAR(FastAtan(u), std::atan(u), 2e-6f) << u;
    MotionOutput m;
    m.m_DT = 0.5f;
    EXPECT_FLOAT_EQ(MotionDeltaQ(m).w, 1.0f); // no angular velocity: the identity
    DeltaQToAngularVelocity(m, IdentityQuaternion());
    EXPECT_FLOAT_EQ(m.m_AngularVelocity.y, 0.0f);
    const float4 q = QuatNormalize(float4{0.0f, 0.3f, 0.0f, 0.95f});
    DeltaQToAngularVelocity(m, q);
    const float3 w = m.m_AngularVelocity;
    DeltaQToAngularVelocity(m, float4{q.x, q.y, q.z, -q.w}); // the same rotation
    EXPECT_FLOAT_EQ(m.m_AngularVelocity.y, w.y);
    EXPECT_NEAR(w.y, 2.0f * std::atan2(q.y, q.w) / 0.5f, 1e-5f);
    const float4 back = MotionDeltaQ(m);
    EXPECT_NEAR(back.y, q.y, 1e-5f);
    EXPECT_NEAR(back.w, q.w, 1e-5f);
    xform delta;
    delta.t = float3{1.0f, 0.0f, -2.0f, 0.0f};
    DeltaXToMotionVelocity(m, delta);
    EXPECT_FLOAT_EQ(m.m_Velocity.z, -4.0f);
    m.m_DT = 0.0f;
    DeltaXToMotionVelocity(m, delta);
    EXPECT_FLOAT_EQ(m.m_Velocity.x, 0.0f);
}

TEST(KinetraRootMotion, LoopCrossing)
{
    xform start, stop, delta;
    start.t = float3{1.0f, 0.0f, 0.0f, 0.0f};
    stop.t = float3{5.0f, 0.0f, 0.0f, 0.0f};
    delta.t = float3{0.5f, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(LoopCrossingMotion(delta, start, stop, 0, 1.0f).t.x, 0.5f);
    EXPECT_FLOAT_EQ(LoopCrossingMotion(delta, start, stop, 2, 1.0f).t.x, 8.5f);   // T o S^-1 twice
    EXPECT_FLOAT_EQ(LoopCrossingMotion(delta, start, stop, 1, -1.0f).t.x, -3.5f); // S o T^-1
    EXPECT_FLOAT_EQ(LoopCrossingMotion(delta, start, stop, -1, -1.0f).t.x, 4.5f); // T o S^-1
    EXPECT_FLOAT_EQ(LoopCrossingMotion(delta, start, stop, 1, -0.0f).t.x, 4.5f);  // a speed of -0 is not backwards
    EXPECT_FLOAT_EQ(RepeatDeltaX(delta, -3).t.x, 0.0f);
}

TEST(KinetraRootMotion, BakeOptions)
{
    xform x, reference;
    x.t = float3{1.0f, 2.0f, 3.0f, 0.0f};
    reference.t = float3{-1.0f, -2.0f, -3.0f, 0.0f};
    reference.q = QuatNormalize(float4{0.0f, 1.0f, 0.0f, 1.0f});
    xform a = x;
    ApplyRootMotionBakeOptions(a, float3{1.0f, 1.0f, 1.0f, 0.0f}, IdentityQuaternion(), reference, true, true, false);
    EXPECT_FLOAT_EQ(a.t.x, 2.0f);
    EXPECT_FLOAT_EQ(a.t.y, -2.0f);
    EXPECT_FLOAT_EQ(a.q.y, reference.q.y);
    xform b = x;
    ApplyRootMotionBakeOptions(b, float3{}, reference.q, reference, false, false, true);
    EXPECT_FLOAT_EQ(b.t.x, -1.0f);
    EXPECT_FLOAT_EQ(b.t.y, 2.0f);
    EXPECT_NEAR(b.q.y, reference.q.y, 1e-6f);
}

// The faster the left foot moves, the nearer the pivot lies to the right foot.
TEST(KinetraRootMotion, FeetPivot)
{
    Skeleton skeleton;
    skeleton.m_NodeCount = 1;
    Human human;
    human.m_Skeleton.Set(&skeleton);
    human.m_Scale = 2.0f;
    AvatarConstant avatar;
    avatar.m_Human.Set(&human);
    for (float factor : {1.0f, 0.0f})
    {
        MotionOutput m;
        m.m_DT = 1.0f;
        m.m_Velocity = float3{1.0f, 0.0f, 0.0f, 0.0f};
        m.m_FeetPivotFactor = factor;
        m.m_LeftFootX.t = float3{0.0f, 0.0f, 0.0f, 0.0f};
        m.m_RightFootX.t = float3{4.0f, 0.0f, 0.0f, 0.0f};
        m.m_LeftFootDeltaX.t = float3{0.2f, 0.0f, 0.0f, 0.0f};
        m.m_RightFootDeltaX.t = float3{0.0f, 0.6f, 0.0f, 0.0f};
        AvatarOutput out;
        out.m_MotionOutput = &m;
        AvatarMemory memory;
        memory.m_FirstEval = true;
        AvatarInput input;
        AvatarWorkspace ws;
        ComputeFeetPivot(avatar, input, memory, ws, out);
        EXPECT_FLOAT_EQ(memory.m_Pivot.x, factor == 1.0f ? 1.0f : 2.0f) << factor;
        EXPECT_FLOAT_EQ(m.m_Velocity.x, 1.0f); // first evaluation: as measured
        EXPECT_FLOAT_EQ(ws.m_BodyX.t.x, 2.0f); // scaled by the human's scale
        IntegrateAvatarX(avatar, memory, out);
        EXPECT_FLOAT_EQ(memory.m_AvatarX.t.x, 2.0f);
    }
    AvatarMemory memory;
    memory.m_FirstEval = true;
    KeepFirstEvalWhileWeightZero(memory, 0.0f);
    EXPECT_TRUE(memory.m_FirstEval);
    KeepFirstEvalWhileWeightZero(memory, 0.1f);
    EXPECT_FALSE(memory.m_FirstEval);
}

// After the first evaluation the body's horizontal step is corrected so that last frame's pivot, between
// the planted feet, stays where it was; the vertical step is left alone.
TEST(KinetraRootMotion, FeetPivotCorrectsTheHorizontalStep)
{
    Skeleton skeleton;
    skeleton.m_NodeCount = 1;
    Human human;
    human.m_Skeleton.Set(&skeleton);
    human.m_Scale = 2.0f;
    AvatarConstant avatar;
    avatar.m_Human.Set(&human);
    const struct
    {
        float pivotWeight, pivotX, pivotSpeed, feetPivotFactor;
        float velocity;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 1.0f, 1.0f},   // the pivot is where the left foot lands: nothing to correct
        {0.0f, 0.5f, 1.0f, 1.0f, 0.5f},   // it would move by 0.5: the step shrinks by that
        {0.0f, 0.5f, 0.5f, 1.0f, 0.75f},  // half of it by the avatar's pivot speed
        {0.0f, 0.5f, 1.0f, 0.0f, 1.0f},   // none of it for a clip without the pivot
        {0.5f, 1.5f, 1.0f, 1.0f, 0.5f},   // the pivot halfway between the feet
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pivot weight " << c.pivotWeight << " pivot x " << c.pivotX << " speed "
                                        << c.pivotSpeed << " factor " << c.feetPivotFactor);
        MotionOutput m;
        m.m_DT = 0.5f;
        m.m_Velocity = float3{2.0f, 1.0f, 0.0f, 0.0f}; // a step of (1, 0.5, 0)
        m.m_FeetPivotFactor = c.feetPivotFactor;
        m.m_RightFootX.t = float3{2.0f, 0.0f, 0.0f, 0.0f}; // both feet planted: no deltas
        AvatarOutput out;
        out.m_MotionOutput = &m;
        AvatarMemory memory;
        memory.m_FirstEval = false;
        memory.m_PivotWeight = c.pivotWeight;
        memory.m_Pivot = float3{c.pivotX, 5.0f, 0.0f, 0.0f};
        AvatarInput input;
        input.m_PivotSpeedFactor = c.pivotSpeed;
        AvatarWorkspace ws;
        ComputeFeetPivot(avatar, input, memory, ws, out);
        EXPECT_FLOAT_EQ(m.m_Velocity.x, c.velocity / 0.5f);
        EXPECT_FLOAT_EQ(m.m_Velocity.y, 1.0f);
        EXPECT_FLOAT_EQ(ws.m_BodyX.t.x, c.velocity * 2.0f);
        // Neither foot moves, so the next pivot lies halfway whatever the factor.
        EXPECT_FLOAT_EQ(memory.m_PivotWeight, 0.5f);
        EXPECT_FLOAT_EQ(memory.m_Pivot.x, 1.0f);
    }
}
} // namespace
