/*
 * Turns two sets of clip samples, at the previous and the current time, into the motion of one
 * step, and builds the human pose that goes with it. Motion comes from the clip's motion curves,
 * or is derived from the root when it has none. EvaluateClipRootMotion runs first:
 * EvaluateClipHumanPose takes its root from the resulting MotionOutput, and
 * SubtractClipReferencePose then uses that same output to turn the pose into a difference. The
 * first two place time in the cycle alike, so loop blending weights root, feet and pose equally.
 */
#include "Modules/Animation/Kinetra/ClipRootMotion.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/ClipValues.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/RootMotion.h"

namespace kinetra
{
namespace
{
constexpr float kRootMotionPi = 3.14159265358979323846f;

struct ClipCycleTimes
{
    float t;
    int32_t loops;
};

// The position within the cycle of a time in cycles; the +1 for negative times tests `signTime`.
ClipCycleTimes ClipCycleTime(const ClipMuscleConstant& m, const ClipMuscleInput& in, float time, float signTime)
{
    // Looping example with zero offsets: time 2.25 gives loops 2 and position 0.25; time -0.25
    // leaves a fraction of -0.25, which the +1 turns into 0.75.
    const float shifted = m.m_CycleOffset + in.m_CycleOffset + time;
    const float whole = std::isfinite(shifted) ? std::trunc(shifted) : 0.0f;
    const float fraction = std::isfinite(shifted) ? shifted - whole : 0.0f;
    ClipCycleTimes c{0.0f, 0};
    if (m.m_LoopTime)
    {
        c.t = fraction;
        // Bounded before the cast, since converting a float outside the range of int32_t is
        // undefined.
        c.loops = int32_t(std::clamp(whole, -1048576.0f, 1048576.0f));
        if (signTime < 0.0f)
            c.t += 1.0f;
    }
    else
        c.t = std::isnan(time) ? 0.0f : std::clamp(time, 0.0f, 1.0f);
    // The sign bit is tested, so a speed of -0 also plays backwards: position 0.25 becomes 0.75,
    // while loops stays as it was.
    if (std::signbit(in.m_Speed))
        c.t = 1.0f - c.t;
    return c;
}

xform InverseX(const xform& x) { return XformInvMul(x, xform()); }

// Rigid a^-1 o b: rotation and translation only.
xform RigidInvMul(const xform& a, const xform& b)
{
    // The scale keeps its default of one, so neither operand's scale reaches the result. The
    // conjugate is an inverse only for unit quaternions.
    xform r;
    const float4 ci = QuatConj(a.q);
    r.t = QuatRotate(ci, Sub(b.t, a.t));
    r.q = QuatMul(ci, b.q);
    return r;
}

// For a unit rotation, weight 0 gives no translation or turn and weight 1 gives x back. The scale
// is not weighted.
xform WeightedX(const xform& x, float w)
{
    xform r;
    r.t = Scale(x.t, w);
    r.q = QuatWeight(x.q, w);
    r.s = x.s;
    return r;
}

// Keeps the turn about the vertical and drops the tilt: a pure 90 degree pitch about x comes out
// as the identity. When q points up straight down, the correcting quaternion is zero and
// normalises to the identity, so the result stays finite.
float4 YawOnly(const float4& q)
{
    const float3 u = QuatRotate(q, float3{0.0f, 1.0f, 0.0f, 0.0f});
    const float length = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    // The shortest rotation taking u to vertical, then what is left is a turn about the vertical.
    const float4 a = QuatNormalize(float4{-u.z, 0.0f, u.x, u.y + length});
    const float4 r = QuatMul(a, q);
    return QuatNormalize(float4{0.0f, r.y, 0.0f, r.w});
}

// Reflects across the plane x = 0: the x translation and the turns about y and z change sign, the
// turn about x does not.
void MirrorMotionX(xform& x)
{
    x.t.x = -x.t.x;
    x.q = float4{x.q.x, -x.q.y, -x.q.z, x.q.w};
}

float LowerFootHeight(const xform& body, const xform& left, const xform& right)
{
    return std::min(XformMul(body, left).t.y, XformMul(body, right).t.y);
}

float RootMotionLength3(const float3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Keeps the divisions by w finite for a half turn, where w is 0. Tiny negative values become
// positive too.
float RootMotionSafeW(float w) { return std::fabs(w) < 1e-6f ? 1e-6f : w; }
} // namespace

void EvaluateClipRootMotion(const ClipMuscleConstant& m, const ClipMuscleInput& in, const float* previous,
                            const float* current, MotionOutput& out, bool human)
{
    const bool hasMotion = ClipHasMotionCurves(m);
    const bool hasRoot = ClipHasRootCurves(m) || human;
    // Done before the early return, so a clip with neither kind of curve leaves a reset output
    // rather than the last step's values.
    ResetMotionOutput(out);
    if (!hasMotion && !hasRoot)
        return;
    const ClipCycleTimes now = ClipCycleTime(m, in, in.m_Time, in.m_Time);
    // Passes m_Time as the sign for the previous time too, so both positions get the +1 or neither
    // does. Going from 0.1 to -0.1 without offsets gives 1.1 and 0.9, which keeps the step
    // continuous.
    const ClipCycleTimes before = ClipCycleTime(m, in, in.m_PreviousTime, in.m_Time);
    // Two set flags cancel out: a mirrored clip played with the mirror input on is left
    // unmirrored.
    const bool mirror = human && (m.m_Mirror != in.m_Mirror);

    // Indices 0, 7, 14 and 21 select the motion, root, left foot and right foot in the samples.
    const xform previousRoot = ClipSampleX(m, previous, 7), currentRoot = ClipSampleX(m, current, 7);
    xform currentLeft, currentRight, previousLeft, previousRight;
    if (human)
    {
        currentLeft = ClipSampleX(m, current, 14);
        currentRight = ClipSampleX(m, current, 21);
        previousLeft = ClipSampleX(m, previous, 14);
        previousRight = ClipSampleX(m, previous, 21);
    }

    xform start, stop, currentMotion, previousMotion;
    // Motion curves are used as they are; the offsets and bake options below apply only to motion
    // derived from the root.
    if (hasMotion)
    {
        start = ClipStartX(m, 0);
        stop = ClipStopX(m, 0);
        currentMotion = ClipSampleX(m, current, 0);
        previousMotion = ClipSampleX(m, previous, 0);
    }
    else
    {
        // The motion follows the root on the ground and turns only about the vertical.
        start = ClipStartX(m, 7);
        stop = ClipStopX(m, 7);
        currentMotion = currentRoot;
        previousMotion = previousRoot;
        for (xform* x : {&start, &stop, &currentMotion, &previousMotion})
            x->q = YawOnly(x->q);
        if (human && m.m_HeightFromFeet)
        {
            start.t.y = LowerFootHeight(m.m_StartX, m.m_LeftFootStartX, m.m_RightFootStartX);
            // The feet at the stop are rebuilt from the start feet by undoing the goal offsets of
            // m_DeltaPose.
            stop.t.y = std::min(XformMul(XformMul(m.m_StopX, m.m_LeftFootStartX), InverseX(m.m_DeltaPose.m_GoalArray[0].m_X)).t.y,
                                XformMul(XformMul(m.m_StopX, m.m_RightFootStartX), InverseX(m.m_DeltaPose.m_GoalArray[1].m_X)).t.y);
            currentMotion.t.y = LowerFootHeight(currentRoot, currentLeft, currentRight);
            previousMotion.t.y = LowerFootHeight(previousRoot, previousLeft, previousRight);
        }
        float3 offset{0.0f, m.m_Level, 0.0f, 0.0f};
        // Reads start.t.y after the feet may have replaced it. A level of 0.1 and a start height
        // of 0.9 give -0.8.
        if (m.m_KeepOriginalPositionY)
            offset.y = m.m_Level - start.t.y;
        if (m.m_KeepOriginalPositionXZ)
        {
            offset.x = -start.t.x;
            offset.z = -start.t.z;
        }
        float angle = std::isfinite(m.m_OrientationOffsetY) ? m.m_OrientationOffsetY * kRootMotionPi / 180.0f : 0.0f;
        // Wraps the angle into -pi up to pi: 270 degrees becomes -90, and halfTurns below is then
        // -0.125.
        angle = angle - 2.0f * kRootMotionPi * std::floor((angle + kRootMotionPi) / (2.0f * kRootMotionPi));
        // The half angle in turns, through the runtime's own sine like every other rotation it builds.
        const float halfTurns = angle * 0.5f / (2.0f * kRootMotionPi);
        float4 turn{0.0f, FastSinTurns(halfTurns), 0.0f, FastCosTurns(halfTurns)};
        // The inverse start heading applies first and cancels it, then the offset turn is added.
        if (m.m_KeepOriginalOrientation)
            turn = QuatNormalize(QuatMul(turn, QuatConj(start.q)));
        // start is baked first, against a copy of itself, because the other three are then baked
        // with the finished start as their reference.
        const xform startReference = start;
        ApplyRootMotionBakeOptions(start, offset, turn, startReference, false, false, m.m_LoopBlendPositionXZ);
        for (xform* x : {&stop, &currentMotion, &previousMotion})
            ApplyRootMotionBakeOptions(*x, offset, turn, start, m.m_LoopBlendOrientation, m.m_LoopBlendPositionY,
                                       m.m_LoopBlendPositionXZ);
        out.m_FeetPivotFactor = m.m_LoopBlendPositionXZ ? 0.0f : 1.0f;
    }

    // Needs the baked motion transforms: whatever baking took out of the motion stays in the root
    // relative to it.
    xform currentRootInMotion = RigidInvMul(currentMotion, currentRoot);
    xform previousRootInMotion = RigidInvMul(previousMotion, previousRoot);
    const bool loopBlend = m.m_LoopTime && m.m_LoopBlend;
    if (loopBlend)
    {
        const xform startLocal = XformInvMul(start, m.m_StartX), stopLocal = XformInvMul(stop, m.m_StopX);
        // d leads from the stop pose to the start pose, each relative to its own motion. If the
        // root ends at height 0.95 and starts at 1.0, d adds 0.025 at position 0.5 and 0.05 at 1,
        // so the end of the cycle meets its start.
        const xform d = XformInvMul(stopLocal, startLocal);
        currentRootInMotion = XformMul(currentRootInMotion, WeightedX(d, now.t));
        previousRootInMotion = XformMul(previousRootInMotion, WeightedX(d, before.t));
    }
    if (human)
    {
        // The sampled feet are relative to the root; this brings them into the motion's space,
        // with the root's loop blend included.
        currentLeft = XformMul(currentRootInMotion, currentLeft);
        currentRight = XformMul(currentRootInMotion, currentRight);
        previousLeft = XformMul(previousRootInMotion, previousLeft);
        previousRight = XformMul(previousRootInMotion, previousRight);
        if (loopBlend)
        {
            currentLeft = XformMul(currentLeft, WeightedX(m.m_DeltaPose.m_GoalArray[0].m_X, now.t));
            currentRight = XformMul(currentRight, WeightedX(m.m_DeltaPose.m_GoalArray[1].m_X, now.t));
            previousLeft = XformMul(previousLeft, WeightedX(m.m_DeltaPose.m_GoalArray[0].m_X, before.t));
            previousRight = XformMul(previousRight, WeightedX(m.m_DeltaPose.m_GoalArray[1].m_X, before.t));
        }
    }

    xform delta;
    // Going from time 1.9 to 2.1 passes one crossed cycle. Without it, the delta would run from
    // near the clip's end back to near its start. A clip that does not loop keeps an identity
    // delta when the times are equal.
    if (m.m_LoopTime)
        delta = XformInvMul(previousMotion,
                            LoopCrossingMotion(currentMotion, start, stop, now.loops - before.loops, in.m_Speed));
    else if (in.m_PreviousTime != in.m_Time)
        delta = XformInvMul(previousMotion, currentMotion);
    if (!hasMotion)
    {
        float4 q = delta.q;
        // Dividing by w gives half-angle tangents. Clearing x and z leaves a turn about the
        // vertical, and normalising (0, y/w, 0, 1) restores a unit quaternion: (0, 0.5, 0, 0.866)
        // comes back unchanged.
        float3 v{q.x / RootMotionSafeW(q.w), q.y / RootMotionSafeW(q.w), q.z / RootMotionSafeW(q.w), 0.0f};
        v.x = v.z = 0.0f;
        if (m.m_LoopBlendOrientation)
            v.y = 0.0f;
        delta.q = QuatNormalize(float4{v.x, v.y, v.z, 1.0f});
        if (m.m_LoopBlendPositionY)
            delta.t.y = 0.0f;
        if (m.m_LoopBlendPositionXZ)
            delta.t.x = delta.t.z = 0.0f;
    }
    // Must follow the delta, which already counts the crossed cycles from a motion lying within
    // one cycle.
    if (m.m_LoopTime && in.m_AccumulateCycles)
        currentMotion = LoopCrossingMotion(currentMotion, start, stop, now.loops, 0.0f);

    if (mirror)
    {
        for (xform* x : {&delta, &currentMotion, &previousMotion, &start, &stop, &currentRootInMotion, &previousRootInMotion})
            MirrorMotionX(*x);
        // A reflected left foot is a right foot, so the sides swap before each is mirrored and
        // given a half turn about its own y axis.
        std::swap(currentLeft, currentRight);
        std::swap(previousLeft, previousRight);
        for (xform* x : {&currentLeft, &currentRight, &previousLeft, &previousRight})
        {
            MirrorMotionX(*x);
            x->q = QuatMul(x->q, float4{0.0f, 1.0f, 0.0f, 0.0f});
        }
    }

    const float length = m.m_StopTime - m.m_StartTime;
    // Converts cycles to clip time and takes out the playback speed: 0.1 cycles of a clip of
    // length 2 at speed 2 give 0.1. The result is negative when time runs backwards.
    out.m_DT = in.m_Speed != 0.0f ? (in.m_Time - in.m_PreviousTime) * length / std::fabs(in.m_Speed) : 0.0f;
    if (!std::isfinite(out.m_DT))
        out.m_DT = 0.0f;
    DeltaXToMotionVelocity(out, delta);

    out.m_RootInMotionX = currentRootInMotion;
    // m_RootInMotionX needs no such change, being relative to the motion already.
    if (in.m_RelativeToStart)
    {
        out.m_MotionX = XformInvMul(start, currentMotion);
        out.m_MotionStartX = xform();
        out.m_MotionStopX = XformInvMul(start, stop);
    }
    else
    {
        out.m_MotionX = currentMotion;
        out.m_MotionStartX = start;
        out.m_MotionStopX = stop;
    }
    if (human)
    {
        out.m_LeftFootX = currentLeft;
        out.m_RightFootX = currentRight;
        // With no elapsed time the foot deltas and speeds keep their reset values, which avoids
        // dividing by zero.
        if (out.m_DT != 0.0f)
        {
            auto footDelta = [&](const xform& before, const xform& after, xform& d, float& speedT, float& speedQ) {
                // delta carries the current motion space into the previous one, so d is the foot's
                // movement seen from its previous place. A planted foot gives the identity.
                d = XformMul(XformInvMul(before, delta), after);
                speedT = RootMotionLength3(d.t) / out.m_DT;
                const float w = RootMotionSafeW(d.q.w);
                const float3 angles{2.0f * FastAtan(d.q.x / w), 2.0f * FastAtan(d.q.y / w), 2.0f * FastAtan(d.q.z / w), 0.0f};
                speedQ = RootMotionLength3(angles) / out.m_DT;
            };
            footDelta(previousLeft, currentLeft, out.m_LeftFootDeltaX, out.m_LeftFootSpeedT, out.m_LeftFootSpeedQ);
            footDelta(previousRight, currentRight, out.m_RightFootDeltaX, out.m_RightFootSpeedT, out.m_RightFootSpeedQ);
        }
    }
}

// output must come from EvaluateClipRootMotion for the same clip and input with human set, since
// otherwise its root was not mirrored along with the pose.
void EvaluateClipHumanPose(const ClipMuscleConstant& m, const ClipMuscleInput& in, const float* current,
                           const MotionOutput& output, HumanPose& pose)
{
    const ClipCycleTimes now = ClipCycleTime(m, in, in.m_Time, in.m_Time);
    ClipSamplesToHumanPose(m, current, pose);
    if (m.m_LoopTime && m.m_LoopBlend)
    {
        HumanPose weighted, composed;
        WeightHumanPose(weighted, m.m_DeltaPose, now.t);
        ComposeHumanPose(composed, pose, weighted);
        pose = composed;
    }
    if (m.m_Mirror != in.m_Mirror)
        MirrorHumanPose(pose);
    // Replaces the root after mirroring, because m_RootInMotionX is already blended and mirrored
    // and would otherwise be reflected twice. The goals then move from root space into motion
    // space.
    pose.m_RootX = output.m_RootInMotionX;
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_X = XformMul(pose.m_RootX, goal.m_X);
}

void SubtractClipReferencePose(const ClipMuscleConstant& m, const MotionOutput& output, HumanPose& pose)
{
    HumanPose reference;
    // A clip without a stored reference pose is measured against its start.
    if (m.m_ValueArrayReferencePoseCount == 0)
        ClipDeltaStartsToHumanPose(m, reference);
    else
        ClipReferenceToHumanPose(m, reference);
    if (m.m_Mirror)
        MirrorHumanPose(reference);
    // The pose's root stands in its motion; the reference's in the clip's own space.
    HumanPose current = pose;
    current.m_RootX = XformMul(output.m_MotionX, current.m_RootX);
    HumanPoseDifference(pose, current, reference);
    // The difference carries no goal transforms; each goal is set to the identity.
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_X = xform();
}
} // namespace kinetra
