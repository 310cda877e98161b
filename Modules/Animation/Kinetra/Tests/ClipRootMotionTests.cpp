#include <cmath>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/ClipRootMotion.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"

using namespace kinetra;

namespace
{
// Motion curves 0-2 (MotionT) from (0,0,0) at the start to (4,0,0) at the stop of a one-second clip.
struct MotionClip
{
    ValueDelta deltas[3] = {{0.0f, 4.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    ClipMuscleConstant muscle;
    MotionClip()
    {
        for (int i = 0; i < 3; ++i)
            muscle.m_IndexArray[i] = i;
        muscle.m_ValueArrayDeltaCount = 3;
        muscle.m_ValueArrayDelta.Set(deltas);
        muscle.m_LoopTime = true;
        muscle.m_KeepOriginalPositionY = false;
    }
};

TEST(KinetraClipRootMotion, LoopCrossingVelocity)
{
    MotionClip clip;
    const float previous[3] = {3.6f, 0, 0}, current[3] = {0.8f, 0, 0};
    ClipMuscleInput in;
    in.m_PreviousTime = 0.9f;
    in.m_Time = 1.2f;
    MotionOutput out;
    EvaluateClipRootMotion(clip.muscle, in, previous, current, out, false);
    EXPECT_NEAR(out.m_DT, 0.3f, 1e-6f);
    EXPECT_NEAR(out.m_Velocity.x, 4.0f, 1e-4f);
    EXPECT_NEAR(out.m_MotionX.t.x, 0.8f, 1e-6f);
    EXPECT_NEAR(out.m_MotionStopX.t.x, 4.0f, 1e-6f);
    in.m_AccumulateCycles = true;
    EvaluateClipRootMotion(clip.muscle, in, previous, current, out, false);
    EXPECT_NEAR(out.m_MotionX.t.x, 4.8f, 1e-5f);
    // Played backwards over the same crossing, the cycle is taken off instead.
    in.m_AccumulateCycles = false;
    in.m_Speed = -1.0f;
    EvaluateClipRootMotion(clip.muscle, in, previous, current, out, false);
    EXPECT_NEAR(out.m_Velocity.x, (0.8f - 4.0f - 3.6f) / 0.3f, 1e-3f);
}

TEST(KinetraClipRootMotion, StillAndRelativeToStart)
{
    MotionClip clip;
    clip.muscle.m_LoopTime = false;
    clip.deltas[0] = {1.0f, 4.0f};
    const float values[3] = {2.0f, 0, 0};
    ClipMuscleInput in;
    in.m_PreviousTime = in.m_Time = 0.5f;
    MotionOutput out;
    EvaluateClipRootMotion(clip.muscle, in, values, values, out, false);
    EXPECT_FLOAT_EQ(out.m_Velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(out.m_AngularVelocity.y, 0.0f);
    in.m_RelativeToStart = true;
    EvaluateClipRootMotion(clip.muscle, in, values, values, out, false);
    EXPECT_FLOAT_EQ(out.m_MotionStartX.t.x, 0.0f);
    EXPECT_FLOAT_EQ(out.m_MotionX.t.x, 1.0f);
    EXPECT_FLOAT_EQ(out.m_MotionStopX.t.x, 3.0f);
    // A zero speed: no delta time, no velocity.
    in.m_Time = 0.75f;
    in.m_Speed = 0.0f;
    EvaluateClipRootMotion(clip.muscle, in, values, values, out, false);
    EXPECT_FLOAT_EQ(out.m_DT, 0.0f);
    EXPECT_FLOAT_EQ(out.m_Velocity.x, 0.0f);
}

// Without motion curves the motion follows the root: on the ground plane, turning about the vertical only.
TEST(KinetraClipRootMotion, RootDerivedMotion)
{
    ValueDelta deltas[7] = {};
    ClipMuscleConstant muscle;
    for (int i = 0; i < 7; ++i)
        muscle.m_IndexArray[7 + i] = i;
    deltas[6] = {1.0f, 1.0f};
    muscle.m_ValueArrayDeltaCount = 7;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_KeepOriginalPositionY = false;
    muscle.m_Level = 0.5f;
    const float tilt = std::sin(0.25f), tiltW = std::cos(0.25f); // 0.5 rad about x
    const float previous[7] = {0.0f, 1.0f, 0.0f, tilt, 0.0f, 0.0f, tiltW};
    const float current[7] = {0.5f, 1.0f, 0.0f, tilt, 0.0f, 0.0f, tiltW};
    ClipMuscleInput in;
    in.m_PreviousTime = 0.0f;
    in.m_Time = 0.5f;
    MotionOutput out;
    EvaluateClipRootMotion(muscle, in, previous, current, out, false);
    EXPECT_NEAR(out.m_MotionX.q.x, 0.0f, 1e-6f);                  // the tilt is not motion
    EXPECT_NEAR(out.m_RootInMotionX.q.x, tilt, 1e-5f);              // the body carries it
    EXPECT_NEAR(out.m_MotionX.t.y, 1.5f, 1e-5f);                    // lifted by the level
    EXPECT_NEAR(out.m_Velocity.x, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(out.m_FeetPivotFactor, 1.0f);
    muscle.m_LoopBlendPositionXZ = true;
    EvaluateClipRootMotion(muscle, in, previous, current, out, false);
    EXPECT_FLOAT_EQ(out.m_Velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(out.m_FeetPivotFactor, 0.0f);
    // Turned by 90 degrees: the rotations turn, the translations stay.
    muscle.m_LoopBlendPositionXZ = false;
    muscle.m_OrientationOffsetY = 90.0f;
    EvaluateClipRootMotion(muscle, in, previous, current, out, false);
    EXPECT_NEAR(out.m_MotionX.q.y, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(out.m_MotionX.t.x, 0.5f, 1e-5f);
}

TEST(KinetraClipRootMotion, NothingToMoveLeavesTheReset)
{
    ClipMuscleConstant muscle;
    const float values[1] = {0.0f};
    ClipMuscleInput in;
    in.m_Time = 0.5f;
    MotionOutput out;
    out.m_Velocity.x = 3.0f;
    EvaluateClipRootMotion(muscle, in, values, values, out, false);
    EXPECT_FLOAT_EQ(out.m_Velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(out.m_MotionX.q.w, 1.0f);
}

TEST(KinetraClipRootMotion, HumanPoseOnTheMotion)
{
    ClipMuscleConstant muscle;
    muscle.m_IndexArray[42] = 0; // the first muscle
    muscle.m_IndexArray[14] = 1; // left foot T.x
    const float values[2] = {0.25f, 2.0f};
    MotionOutput out;
    out.m_RootInMotionX.t = float3{0.0f, 1.0f, 0.0f, 0.0f};
    HumanPose pose;
    InitializeHumanPose(pose);
    EvaluateClipHumanPose(muscle, ClipMuscleInput(), values, out, pose);
    EXPECT_FLOAT_EQ(pose.m_DoFArray[0], 0.25f);
    EXPECT_FLOAT_EQ(pose.m_RootX.t.y, 1.0f);
    EXPECT_FLOAT_EQ(pose.m_GoalArray[0].m_X.t.x, 2.0f);
    EXPECT_FLOAT_EQ(pose.m_GoalArray[0].m_X.t.y, 1.0f); // goals in the root's frame
}

// A root-derived looping clip whose stop body stands 0.2 above its start body while the motion keeps the
// start's height: loop blending takes that step off the body in proportion to the cycle time, so the cycle
// closes. A negative time still blends by its position within the cycle.
TEST(KinetraClipRootMotion, LoopBlendSpreadsTheStopOffsetOverTheCycle)
{
    ValueDelta deltas[7] = {};
    deltas[1] = {1.0f, 1.2f}; // RootT.y
    deltas[6] = {1.0f, 1.0f}; // RootQ.w
    ClipMuscleConstant muscle;
    for (int i = 0; i < 7; ++i)
        muscle.m_IndexArray[7 + i] = i;
    muscle.m_ValueArrayDeltaCount = 7;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_StartX.t = float3{0.0f, 1.0f, 0.0f, 0.0f};
    muscle.m_StopX.t = float3{0.0f, 1.2f, 0.0f, 0.0f};
    muscle.m_KeepOriginalPositionY = false;
    muscle.m_LoopTime = true;
    muscle.m_LoopBlendPositionY = true;
    const float values[7] = {0.0f, 1.1f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const struct
    {
        float time;
        bool loopBlend;
        float bodyHeight; // of the body over the motion
    } cases[] = {
        {0.5f, false, 0.1f}, {0.5f, true, 0.0f}, {0.25f, true, 0.05f}, {1.5f, true, 0.0f}, {-0.5f, true, 0.0f},
    };
    for (const auto& c : cases)
    {
        muscle.m_LoopBlend = c.loopBlend;
        ClipMuscleInput in;
        in.m_PreviousTime = c.time - 0.1f;
        in.m_Time = c.time;
        MotionOutput out;
        EvaluateClipRootMotion(muscle, in, values, values, out, false);
        EXPECT_NEAR(out.m_RootInMotionX.t.y, c.bodyHeight, 1e-5f) << c.time << " blend " << c.loopBlend;
        EXPECT_NEAR(out.m_MotionX.t.y, 1.0f, 1e-6f) << c.time;
    }
}

// Mirroring applies to humanoid evaluation only: the motion's x flips, and the feet change sides, each
// mirrored and turned half about the vertical.
TEST(KinetraClipRootMotion, MirrorFlipsTheMotionAndSwapsTheFeet)
{
    ClipMuscleConstant muscle;
    muscle.m_IndexArray[0] = 0;  // MotionT.x
    muscle.m_IndexArray[14] = 1; // LeftFootT.x
    muscle.m_Mirror = true;
    const float previous[2] = {0.0f, 0.3f}, current[2] = {1.0f, 0.3f};
    const struct
    {
        bool human, inputMirror;
        float velocity, leftFoot, rightFoot;
        bool mirrored;
    } cases[] = {
        {false, false, 2.0f, 0.0f, 0.0f, false},
        {true, false, -2.0f, 1.0f, 0.7f, true},
        {true, true, 2.0f, -0.7f, -1.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "human " << c.human << " input mirror " << c.inputMirror);
        ClipMuscleInput in;
        in.m_Time = 0.5f;
        in.m_Mirror = c.inputMirror;
        MotionOutput out;
        EvaluateClipRootMotion(muscle, in, previous, current, out, c.human);
        EXPECT_NEAR(out.m_Velocity.x, c.velocity, 1e-5f);
        EXPECT_NEAR(out.m_MotionX.t.x, c.velocity / 2.0f, 1e-6f);
        if (!c.human)
            continue;
        EXPECT_NEAR(out.m_LeftFootX.t.x, c.leftFoot, 1e-6f);
        EXPECT_NEAR(out.m_RightFootX.t.x, c.rightFoot, 1e-6f);
        const float4 q = out.m_LeftFootX.q;
        EXPECT_FLOAT_EQ(q.y, c.mirrored ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(q.w, c.mirrored ? 0.0f : 1.0f);
        // The feet stand still in the world while the motion moves on.
        EXPECT_NEAR(out.m_LeftFootSpeedT, 0.0f, 1e-5f);
        EXPECT_NEAR(out.m_RightFootSpeedT, 0.0f, 1e-5f);
    }
}

// A humanoid clip whose motion takes its height from the lower foot: the body then stands above the motion
// by its height over that foot, and the feet are measured from there.
TEST(KinetraClipRootMotion, HeightFromFeetPutsTheMotionUnderTheLowerFoot)
{
    ClipMuscleConstant muscle;
    muscle.m_IndexArray[8] = 0;  // RootT.y
    muscle.m_IndexArray[15] = 1; // LeftFootT.y
    muscle.m_IndexArray[22] = 2; // RightFootT.y
    ValueDelta deltas[3] = {{1.0f, 1.0f}, {-0.9f, -0.9f}, {-0.95f, -0.95f}};
    muscle.m_ValueArrayDeltaCount = 3;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_KeepOriginalPositionY = false;
    muscle.m_StartX.t = muscle.m_StopX.t = float3{0.0f, 1.0f, 0.0f, 0.0f};
    muscle.m_LeftFootStartX.t = float3{0.0f, -0.9f, 0.0f, 0.0f};
    muscle.m_RightFootStartX.t = float3{0.0f, -0.95f, 0.0f, 0.0f};
    const float values[3] = {1.0f, -0.9f, -0.95f};
    const struct
    {
        bool heightFromFeet;
        float motion, body, leftFoot, rightFoot, start;
    } cases[] = {
        {false, 1.0f, 0.0f, -0.9f, -0.95f, 1.0f},
        {true, 0.05f, 0.95f, 0.05f, 0.0f, 0.05f},
    };
    for (const auto& c : cases)
    {
        muscle.m_HeightFromFeet = c.heightFromFeet;
        ClipMuscleInput in;
        in.m_PreviousTime = 0.25f;
        in.m_Time = 0.5f;
        MotionOutput out;
        EvaluateClipRootMotion(muscle, in, values, values, out, true);
        SCOPED_TRACE(testing::Message() << "height from feet " << c.heightFromFeet);
        EXPECT_NEAR(out.m_MotionX.t.y, c.motion, 1e-6f);
        EXPECT_NEAR(out.m_MotionStartX.t.y, c.start, 1e-6f);
        EXPECT_NEAR(out.m_RootInMotionX.t.y, c.body, 1e-6f);
        EXPECT_NEAR(out.m_LeftFootX.t.y, c.leftFoot, 1e-6f);
        EXPECT_NEAR(out.m_RightFootX.t.y, c.rightFoot, 1e-6f);
    }
}

// A root-derived clip's orientation offset turns its start by the offset wrapped into [-180, 180) degrees:
// 270 turns by -90 and 180 by -180, which is the same turn with the opposite quaternion sign.
TEST(KinetraClipRootMotion, OrientationOffsetWrapsAndUsesTheRuntimeSine)
{
    ValueDelta deltas[7] = {};
    deltas[6] = {1.0f, 1.0f}; // RootQ.w
    ClipMuscleConstant muscle;
    for (int i = 0; i < 7; ++i)
        muscle.m_IndexArray[7 + i] = i;
    muscle.m_ValueArrayDeltaCount = 7;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_KeepOriginalPositionY = false;
    const float values[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const struct
    {
        float degrees, wrapped;
    } cases[] = {{60.0f, 60.0f}, {-150.0f, -150.0f}, {270.0f, -90.0f}, {180.0f, -180.0f}};
    for (const auto& c : cases)
    {
        muscle.m_OrientationOffsetY = c.degrees;
        ClipMuscleInput in;
        in.m_Time = 0.5f;
        MotionOutput out;
        EvaluateClipRootMotion(muscle, in, values, values, out, false);
        const float half = c.wrapped * 3.14159265f / 360.0f;
        SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
        EXPECT_NEAR(out.m_MotionStartX.q.y, std::sin(half), 1e-6f);
        EXPECT_NEAR(out.m_MotionStartX.q.w, std::cos(half), 1e-6f);
    }
}

// A root-derived turn of a hair over half a turn: the delta's w, below 1e-6 in magnitude, is taken as +1e-6,
// so the rebuilt rotation and the angular velocity turn the positive way about the vertical.
TEST(KinetraClipRootMotion, HalfTurnDeltaTakesThePositiveSmallW)
{
    ValueDelta deltas[7] = {};
    deltas[6] = {1.0f, 1.0f};
    ClipMuscleConstant muscle;
    for (int i = 0; i < 7; ++i)
        muscle.m_IndexArray[7 + i] = i;
    muscle.m_ValueArrayDeltaCount = 7;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_KeepOriginalPositionY = false;
    const float previous[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const float current[7] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, -4e-7f};
    ClipMuscleInput in;
    in.m_PreviousTime = 0.25f;
    in.m_Time = 0.5f;
    MotionOutput out;
    EvaluateClipRootMotion(muscle, in, previous, current, out, false);
    EXPECT_NEAR(out.m_AngularVelocity.y, 3.14159265f / out.m_DT, 1e-3f);
}
} // namespace
