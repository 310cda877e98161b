/*
 * Combines motion outputs field by field in four groups: root, left foot, right foot and human.
 * Each operation first asks MotionGroupsTaking which groups take part, and leaves the fields of
 * the others in the destination as they were. Averaging several sources takes a fixed order:
 * ResetMotionOutputAllZero, one AddWeightedMotionOutput per source, then NormalizeMotionOutput
 * with the sum of the weights. BlendMotionOutput instead moves a finished output part of the way
 * towards a second one, in place. None of the combining operations writes m_DT.
 */
#include "Modules/Animation/Kinetra/MotionOutput.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/Kinetra/HumanPoseOps.h"

namespace kinetra
{
namespace
{
// One flag per group of fields. MotionGroupsTaking fills it by position, so the order of the
// members matters.
struct MotionGroups
{
    bool root, left, right, human;
};

// The root group is taken for a node with motion even when it is not human, and for a human
// without motion when the mask has the root bit. The foot groups need both a human and their goal
// in the mask; the human group ignores the mask.
MotionGroups MotionGroupsTaking(bool hasMotion, bool isHuman, const HumanPoseMask& mask)
{
    return {hasMotion || (isHuman && HumanPoseMaskBit(mask, human::kMaskRootBit)),
            isHuman && HumanPoseMaskHasLeftFootGoal(mask), isHuman && HumanPoseMaskHasRightFootGoal(mask), isHuman};
}

// Visits the five root transforms in pairs, a to be changed and b to be read.
// NormalizeMotionOutput and ResetMotionOutputAllZero list the same five themselves, so a transform
// added here has to be added there too.
template<class F>
void ForEachMotionRootX(MotionOutput& a, const MotionOutput& b, F&& f)
{
    f(a.m_RootInMotionX, b.m_RootInMotionX);
    f(a.m_MotionX, b.m_MotionX);
    f(a.m_MotionStartX, b.m_MotionStartX);
    f(a.m_MotionStopX, b.m_MotionStopX);
    f(a.m_RootX, b.m_RootX);
}

// Rotations are summed as plain four-vectors and have no unit length until NormalizeMotionOutput.
// As q and -q are one rotation, the source is aligned with the sum first; opposite signs would
// cancel out. The scale is not accumulated and keeps its reset value.
void AddWeightedMotionX(xform& a, const xform& s, float w)
{
    a.t = Add(a.t, Scale(s.t, w));
    a.q = Add(a.q, Scale(QuatAlign(a.q, s.q), w));
}

// Unlike the weighted add, this blends scale as well and leaves a unit rotation, so no normalising
// pass follows.
void BlendMotionX(xform& d, const xform& s, float x)
{
    d.t = Add(d.t, Scale(Sub(s.t, d.t), x));
    d.s = Add(d.s, Scale(Sub(s.s, d.s), x));
    d.q = QuatNormalize(Add(d.q, Scale(Sub(QuatAlign(d.q, s.q), d.q), x)));
}

float LerpMotion(float d, float s, float x) { return d + x * (s - d); }
} // namespace

void CopyMotionOutput(MotionOutput& d, const MotionOutput& s, bool hasMotion, bool isHuman, const HumanPoseMask& mask)
{
    const MotionGroups g = MotionGroupsTaking(hasMotion, isHuman, mask);
    if (g.root)
    {
        d.m_Velocity = s.m_Velocity;
        d.m_AngularVelocity = s.m_AngularVelocity;
        d.m_GravityWeight = s.m_GravityWeight;
        ForEachMotionRootX(d, s, [](xform& a, const xform& b) { a = b; });
    }
    if (g.left)
    {
        d.m_LeftFootX = s.m_LeftFootX;
        d.m_LeftFootDeltaX = s.m_LeftFootDeltaX;
        d.m_LeftFootSpeedT = s.m_LeftFootSpeedT;
        d.m_LeftFootSpeedQ = s.m_LeftFootSpeedQ;
    }
    if (g.right)
    {
        d.m_RightFootX = s.m_RightFootX;
        d.m_RightFootDeltaX = s.m_RightFootDeltaX;
        d.m_RightFootSpeedT = s.m_RightFootSpeedT;
        d.m_RightFootSpeedQ = s.m_RightFootSpeedQ;
    }
    if (g.human)
        d.m_FeetPivotFactor = s.m_FeetPivotFactor;
}

void ResetMotionOutputAllZero(MotionOutput& o)
{
    // The weighted add never writes m_DT, so the accumulator's own value has to be carried over
    // the reset.
    const float dt = o.m_DT;
    o = MotionOutput();
    o.m_DT = dt;
    // A default xform holds the identity rotation, which would count in the sum like a source of
    // weight 1. Zero adds nothing.
    for (xform* x : {&o.m_RootInMotionX, &o.m_MotionX, &o.m_MotionStartX, &o.m_MotionStopX, &o.m_LeftFootX, &o.m_RightFootX,
                     &o.m_LeftFootDeltaX, &o.m_RightFootDeltaX, &o.m_RootX})
        x->q = float4{0.0f, 0.0f, 0.0f, 0.0f};
}

void ResetMotionOutputPartial(MotionOutput& o)
{
    // Saved by value, because the assignment below overwrites the whole record; m_DT is not among
    // the fields kept.
    const xform rootInMotion = o.m_RootInMotionX, motion = o.m_MotionX;
    const float gravity = o.m_GravityWeight, pivot = o.m_FeetPivotFactor;
    o = MotionOutput();
    o.m_RootInMotionX = rootInMotion;
    o.m_MotionX = motion;
    o.m_GravityWeight = gravity;
    o.m_FeetPivotFactor = pivot;
}

void AddWeightedMotionOutput(MotionOutput& a, const MotionOutput& s, bool hasMotion, bool isHuman, const HumanPoseMask& mask,
                             float w)
{
    const MotionGroups g = MotionGroupsTaking(hasMotion, isHuman, mask);
    if (g.root)
    {
        // Velocities are never divided by the weight sum: a single source of weight 0.5 ends with
        // half its velocity. The gravity weight is divided, so the same source gives back its full
        // value.
        a.m_Velocity = Add(a.m_Velocity, Scale(s.m_Velocity, w));
        a.m_AngularVelocity = Add(a.m_AngularVelocity, Scale(s.m_AngularVelocity, w));
        a.m_GravityWeight += w * s.m_GravityWeight;
        ForEachMotionRootX(a, s, [w](xform& x, const xform& y) { AddWeightedMotionX(x, y, w); });
    }
    if (g.left)
    {
        AddWeightedMotionX(a.m_LeftFootX, s.m_LeftFootX, w);
        AddWeightedMotionX(a.m_LeftFootDeltaX, s.m_LeftFootDeltaX, w);
        // Foot speeds take the largest value and ignore the weight: a source with speed 2 and
        // weight 0.1 raises an accumulated 1 to 2.
        a.m_LeftFootSpeedT = std::max(a.m_LeftFootSpeedT, s.m_LeftFootSpeedT);
        a.m_LeftFootSpeedQ = std::max(a.m_LeftFootSpeedQ, s.m_LeftFootSpeedQ);
    }
    if (g.right)
    {
        AddWeightedMotionX(a.m_RightFootX, s.m_RightFootX, w);
        AddWeightedMotionX(a.m_RightFootDeltaX, s.m_RightFootDeltaX, w);
        a.m_RightFootSpeedT = std::max(a.m_RightFootSpeedT, s.m_RightFootSpeedT);
        a.m_RightFootSpeedQ = std::max(a.m_RightFootSpeedQ, s.m_RightFootSpeedQ);
    }
    if (g.human)
        a.m_FeetPivotFactor += w * s.m_FeetPivotFactor;
}

void NormalizeMotionOutput(MotionOutput& a, bool hasMotion, bool isHuman, const HumanPoseMask& mask, float W)
{
    const MotionGroups g = MotionGroupsTaking(hasMotion, isHuman, mask);
    // With a weight sum of 0 nothing was added, and the value stays as it is instead of being
    // divided by zero.
    if (g.root && W > 0.0f)
        a.m_GravityWeight /= W;
    // What the weights did not cover is filled with the identity before normalising.
    const float4 c{0.0f, 0.0f, 0.0f, std::min(std::max(1.0f - W, 0.0f), 1.0f)};
    // With W = 0.6 this adds (0, 0, 0, 0.4) before normalising. With W = 0 after a full reset the
    // result is the identity, and from W = 1 up nothing is added.
    auto fill = [&c](xform& x) { x.q = QuatNormalize(Add(x.q, c)); };
    if (g.root)
        for (xform* x : {&a.m_RootInMotionX, &a.m_MotionX, &a.m_MotionStartX, &a.m_MotionStopX, &a.m_RootX})
            fill(*x);
    if (g.left)
    {
        fill(a.m_LeftFootX);
        fill(a.m_LeftFootDeltaX);
    }
    if (g.right)
    {
        fill(a.m_RightFootX);
        fill(a.m_RightFootDeltaX);
    }
    if (g.human && W > 0.0f)
        a.m_FeetPivotFactor /= W;
}

void BlendMotionOutput(MotionOutput& d, const MotionOutput& s, bool hasMotion, bool isHuman, const HumanPoseMask& mask, float x)
{
    // Written as a negation so that a NaN weight also copies. A copy gives the source's exact
    // values, foot speeds included, whereas below 1 the foot speeds become the larger of the two.
    if (!(x < 1.0f))
    {
        CopyMotionOutput(d, s, hasMotion, isHuman, mask);
        return;
    }
    const MotionGroups g = MotionGroupsTaking(hasMotion, isHuman, mask);
    if (g.root)
    {
        d.m_Velocity = Add(d.m_Velocity, Scale(Sub(s.m_Velocity, d.m_Velocity), x));
        d.m_AngularVelocity = Add(d.m_AngularVelocity, Scale(Sub(s.m_AngularVelocity, d.m_AngularVelocity), x));
        d.m_GravityWeight = LerpMotion(d.m_GravityWeight, s.m_GravityWeight, x);
        ForEachMotionRootX(d, s, [x](xform& a, const xform& b) { BlendMotionX(a, b, x); });
    }
    if (g.left)
    {
        BlendMotionX(d.m_LeftFootX, s.m_LeftFootX, x);
        BlendMotionX(d.m_LeftFootDeltaX, s.m_LeftFootDeltaX, x);
        d.m_LeftFootSpeedT = std::max(d.m_LeftFootSpeedT, s.m_LeftFootSpeedT);
        d.m_LeftFootSpeedQ = std::max(d.m_LeftFootSpeedQ, s.m_LeftFootSpeedQ);
    }
    if (g.right)
    {
        BlendMotionX(d.m_RightFootX, s.m_RightFootX, x);
        BlendMotionX(d.m_RightFootDeltaX, s.m_RightFootDeltaX, x);
        d.m_RightFootSpeedT = std::max(d.m_RightFootSpeedT, s.m_RightFootSpeedT);
        d.m_RightFootSpeedQ = std::max(d.m_RightFootSpeedQ, s.m_RightFootSpeedQ);
    }
    if (g.human)
        d.m_FeetPivotFactor = LerpMotion(d.m_FeetPivotFactor, s.m_FeetPivotFactor, x);
}
} // namespace kinetra
