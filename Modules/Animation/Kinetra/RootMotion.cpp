/*
 * Converts between the velocities of a motion output and the step they make over m_DT, and applies
 * that step to the avatar. ComputeFeetPivot corrects the step so that the pivot between the feet
 * holds its place, writes the corrected velocity back for later readers such as IntegrateAvatarX,
 * and keeps the new pivot in AvatarMemory for the next frame. The remaining functions work on clip
 * transforms: they carry a delta across loops and apply the bake options.
 */
#include "Modules/Animation/Kinetra/RootMotion.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/Kinetra/ClipValues.h"

namespace kinetra
{
namespace
{
constexpr float kAtanHalfPi = 1.5707963267948966f;

float FeetLength3(const float3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Gives null unless the avatar has a human with a skeleton of at least one node. IntegrateAvatarX
// then leaves out the human scale, and ComputeFeetPivot does nothing.
const Human* HumanWithNodes(const AvatarConstant& avatar)
{
    const Human* human = avatar.m_Human.Get();
    if (human == nullptr)
        return nullptr;
    const Skeleton* skeleton = human->m_Skeleton.Get();
    return skeleton != nullptr && skeleton->m_NodeCount >= 1 ? human : nullptr;
}

// a o b, rigid: translation a.t + rot(a.q, b.t), rotation a.q b.q, scale 1.
xform RigidMulX(const xform& a, const xform& b)
{
    xform r;
    r.t = Add(a.t, QuatRotate(a.q, b.t));
    r.q = QuatMul(a.q, b.q);
    return r;
}

// The conjugate is the inverse only of a unit rotation, so a.q must be normalised. Scale is
// ignored, as in RigidMulX.
xform RigidInverseX(const xform& a)
{
    xform r;
    r.q = QuatConj(a.q);
    r.t = Negate(QuatRotate(r.q, a.t));
    return r;
}
} // namespace

// The polynomial is used only for arguments within [-1, 1]; beyond that atan(u) = pi/2 - atan(1/u)
// for positive u, with the sign put back at the end. For u = 2 this is 1.5708 - 0.4636 = 1.1071.
// An infinite u gives exactly pi/2, which DeltaQToAngularVelocity needs for a half turn.
float FastAtan(float u)
{
    auto poly = [](float x) {
        const float x2 = x * x;
        return x * (0.99999946f + x2 * (-0.3332646f + x2 * (0.19881524f + x2 * (-0.13487266f +
                        x2 * (0.08387136f + x2 * (-0.037013143f + x2 * 0.007862508f))))));
    };
    if (std::fabs(u) <= 1.0f)
        return poly(u);
    const float r = kAtanHalfPi - poly(1.0f / std::fabs(u));
    return u < 0.0f ? -r : r;
}

float4 RotationVectorToQuaternion(const float3& r)
{
    const float theta = FeetLength3(r);
    // A zero vector has no axis and would divide by zero below.
    if (theta == 0.0f || !std::isfinite(theta))
        return IdentityQuaternion();
    // Half the angle in turns.
    const float turns = theta / (4.0f * 3.14159265358979323846f);
    // Dividing by theta here normalises the axis and applies the sine in one factor. A quarter
    // turn about y has theta 1.5708 and turns 0.125, which gives y = w = 0.7071.
    const float s = FastSinTurns(turns) / theta;
    return float4{r.x * s, r.y * s, r.z * s, FastCosTurns(turns)};
}

float3 MotionDeltaT(const MotionOutput& m) { return Scale(float3{m.m_Velocity.x, m.m_Velocity.y, m.m_Velocity.z, 0.0f}, m.m_DT); }

float4 MotionDeltaQ(const MotionOutput& m)
{
    const float3 r = Scale(float3{m.m_AngularVelocity.x, m.m_AngularVelocity.y, m.m_AngularVelocity.z, 0.0f}, m.m_DT);
    return RotationVectorToQuaternion(r);
}

xform MotionDeltaX(const MotionOutput& m)
{
    xform x;
    x.t = MotionDeltaT(m);
    x.q = MotionDeltaQ(m);
    return x;
}

// Takes the angle from sine over cosine of the half angle, then spreads it along the axis per unit
// of time. A quarter turn about y over 0.5 s has s = w = 0.7071, an angle of 1.571 and k = 4.443,
// so y becomes 3.1416 radians per second. At w = 0 the quotient is infinite and the angle is pi.
void DeltaQToAngularVelocity(MotionOutput& m, const float4& rotation)
{
    const float4 q = QuatNormalize(rotation);
    const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if (s == 0.0f || m.m_DT == 0.0f)
    {
        m.m_AngularVelocity = float3{};
        return;
    }
    // |w| makes (x, y, z, -w) the same rotation as (x, y, z, w).
    const float angle = 2.0f * FastAtan(s / std::fabs(q.w));
    const float k = angle / (s * m.m_DT);
    m.m_AngularVelocity = float3{q.x * k, q.y * k, q.z * k, 0.0f};
}

void DeltaXToMotionVelocity(MotionOutput& m, const xform& delta)
{
    const float dt = m.m_DT;
    m.m_Velocity = dt != 0.0f ? float3{delta.t.x / dt, delta.t.y / dt, delta.t.z / dt, 0.0f} : float3{};
    DeltaQToAngularVelocity(m, delta.q);
}

void IntegrateAvatarX(const AvatarConstant& avatar, AvatarMemory& memory, const AvatarOutput& output)
{
    if (output.m_MotionOutput == nullptr)
        return;
    const MotionOutput& m = *output.m_MotionOutput;
    float3 c = MotionDeltaT(m);
    if (const Human* human = HumanWithNodes(avatar))
        c = Scale(c, human->m_Scale);
    xform& x = memory.m_AvatarX;
    // The step is turned by the rotation from before this frame, so the translation must be
    // updated ahead of x.q.
    x.t = Add(x.t, QuatRotate(x.q, Mul(x.s, c)));
    x.q = QuatMul(x.q, MotionDeltaQ(m));
}

void ComputeFeetPivot(const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory, AvatarWorkspace& workspace,
                      AvatarOutput& output)
{
    const Human* human = HumanWithNodes(avatar);
    if (human == nullptr || output.m_MotionOutput == nullptr)
        return;
    MotionOutput& m = *output.m_MotionOutput;
    const float dt = m.m_DT;
    float3 d = MotionDeltaT(m);
    const float4 f = MotionDeltaQ(m);
    xform delta;
    delta.t = d;
    delta.q = f;
    const float left = dt != 0.0f ? FeetLength3(m.m_LeftFootDeltaX.t) / dt : 0.0f;
    const float right = dt != 0.0f ? FeetLength3(m.m_RightFootDeltaX.t) / dt : 0.0f;
    // On the first evaluation there is no stored pivot to hold on to.
    if (!memory.m_FirstEval)
    {
        // Keep last frame's pivot where it was: correct the horizontal displacement by how far it moved.
        const xform previousLeft = XformMul(m.m_LeftFootX, RigidInverseX(m.m_LeftFootDeltaX));
        const xform previousRight = XformMul(m.m_RightFootX, RigidInverseX(m.m_RightFootDeltaX));
        // Where the feet, taken back by this frame's foot deltas, end up after the uncorrected
        // root step. Their mix by last frame's weight is compared with last frame's pivot.
        const float3 ql = XformMul(delta, previousLeft).t, qr = XformMul(delta, previousRight).t;
        const float3 q = Add(ql, Scale(Sub(qr, ql), memory.m_PivotWeight));
        // Either factor at 0 turns the correction off. The correction has no y part, so height is
        // left alone.
        const float a = input.m_PivotSpeedFactor * m.m_FeetPivotFactor;
        const float3 correction{(memory.m_Pivot.x - q.x) * a, 0.0f, (memory.m_Pivot.z - q.z) * a, 0.0f};
        d = Add(d, QuatRotate(f, correction));
        m.m_Velocity = dt != 0.0f ? Scale(d, 1.0f / dt) : float3{};
    }
    // The pivot leans to the slower foot. With left speed 1, right speed 3 and a pivot factor of
    // 1, u = 0.25 - 0.5 = -0.25 and w = 0.25, nearer the left foot. Two resting feet, or a factor
    // of 0, give the midpoint 0.5.
    float u = left + right > 0.0f ? std::clamp(left / (left + right), 0.0f, 1.0f) - 0.5f : 0.0f;
    const float w = u * m.m_FeetPivotFactor + 0.5f;
    // Stored only now, because the correction above still reads last frame's weight and pivot.
    memory.m_PivotWeight = w;
    memory.m_Pivot = Add(m.m_LeftFootX.t, Scale(Sub(m.m_RightFootX.t, m.m_LeftFootX.t), w));
    const xform& x = memory.m_AvatarX;
    // The body is the avatar moved by the corrected step; m_AvatarX itself is not changed here.
    workspace.m_BodyX.t = Add(x.t, QuatRotate(x.q, Mul(x.s, Scale(d, human->m_Scale))));
    workspace.m_BodyX.q = QuatMul(x.q, f);
    workspace.m_BodyX.s = x.s;
}

// Once cleared, the flag is not set again here; it survives only while the weight is exactly 0.
void KeepFirstEvalWhileWeightZero(AvatarMemory& memory, float weight) { memory.m_FirstEval = memory.m_FirstEval && weight == 0.0f; }

xform RepeatDeltaX(const xform& delta, int32_t n)
{
    xform r;
    for (int32_t i = 0; i < n; ++i)
        r = RigidMulX(r, delta);
    return r;
}

// A delta measured across a loop lacks the cycles in between, so they are composed in front of it.
// If a clip travels from x = 0 to 2 and the time wraps from x = 1.8 to 0.3, the delta is -1.5, and
// one cycle makes it 2 - 1.5 = 0.5. The count is negated in 64 bits, since the lowest int32_t has
// no positive counterpart.
xform LoopCrossingMotion(const xform& delta, const xform& start, const xform& stop, int32_t a, float speed)
{
    if (a == 0)
        return delta;
    const bool backwards = (a < 0) != (speed < 0.0f);
    const xform cycle = backwards ? RigidMulX(start, RigidInverseX(stop)) : RigidMulX(stop, RigidInverseX(start));
    // Loop counts come from clip time; a count beyond any playable length is cut rather than looped forever.
    const int32_t n = std::min(a < 0 ? -int64_t(a) : int64_t(a), int64_t(1) << 16) & 0x7FFFFFFF;
    const xform p = RepeatDeltaX(cycle, n);
    xform r;
    r.t = Add(p.t, QuatRotate(p.q, delta.t));
    r.q = QuatMul(p.q, delta.q);
    r.s = delta.s;
    return r;
}

// The kept parts are written last, so they override the delta: with y = 1, a delta of 0.5 and a
// reference y of 0, keepY gives 0, not 1.5. The rotation turns only x.q, never the translation,
// and has no effect when the orientation is kept.
void ApplyRootMotionBakeOptions(xform& x, const float3& translationDelta, const float4& rotation, const xform& reference,
                                bool keepOrientation, bool keepY, bool keepXZ)
{
    x.t = Add(x.t, translationDelta);
    x.q = keepOrientation ? reference.q : QuatNormalize(QuatMul(rotation, x.q));
    if (keepY)
        x.t.y = reference.t.y;
    if (keepXZ)
    {
        x.t.x = reference.t.x;
        x.t.z = reference.t.z;
    }
}
} // namespace kinetra
