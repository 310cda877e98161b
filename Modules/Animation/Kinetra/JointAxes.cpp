/*
 * Brings a rotation into the joint's own frame with m_PreQ and m_PostQ, splits it into three
 * angles according to m_Type, and scales each angle by its limit. The way back runs the steps in
 * reverse order, so a change to one direction of the tangent types needs its mirror in the other.
 * The functions that take a node look up its Axes record first and fall back to bare half-angle
 * tangents without one.
 */
#include "Modules/Animation/Kinetra/JointAxes.h"

#include <cmath>

#include "Modules/Animation/Kinetra/JointAxesMath.h"

namespace kinetra
{
namespace joint_axes_detail
{
using namespace humanoid;

// Limit mapping of one angle onto a muscle value, and back. The default limits (min > 0, max < 0) make
// both the identity.
float AngleToValue(float angle, float mn, float mx)
{
    // Each side scales by its own limit and nothing is clamped: with mn = -0.5, an angle of -0.25
    // gives -0.5 and an angle of -1 gives -2. A limit of exactly zero locks that side to 0.
    if (angle < 0.0f)
        return mn < 0.0f ? angle / -mn : (mn > 0.0f ? angle : 0.0f);
    return mx > 0.0f ? angle / mx : (mx < 0.0f ? angle : 0.0f);
}

float ValueToAngle(float v, float mn, float mx)
{
    if (v < 0.0f)
        return mn < 0.0f ? v * -mn : (mn > 0.0f ? v : 0.0f);
    return mx > 0.0f ? v * mx : (mx < 0.0f ? v : 0.0f);
}

float SafeW(float w)
{
    // A half turn has w near zero; the substitute keeps the tangents large but finite.
    return std::fabs(w) < 1e-6f ? 1e-6f : w;
}

V4 EulerToQuat(V4 v)
{
    const V4 qx{TurnSin(0.5f * v.x), 0.0f, 0.0f, TurnCos(0.5f * v.x)};
    const V4 qy{0.0f, TurnSin(0.5f * v.y), 0.0f, TurnCos(0.5f * v.y)};
    const V4 qz{0.0f, 0.0f, TurnSin(0.5f * v.z), TurnCos(0.5f * v.z)};
    // Rotates about x first, then y, then z, the same order the type 3 extraction assumes.
    return QuatMul(qz, QuatMul(qy, qx));
}

const Axes* NodeAxes(const Skeleton& skeleton, int32_t node)
{
    const int32_t id = skeleton.m_Node[node].m_AxesId;
    if (id < 0 || static_cast<uint32_t>(id) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray[id];
}
} // namespace joint_axes_detail

float4 AxesRotationToValues(const Axes& axes, const float4& rotation)
{
    using namespace joint_axes_detail;
    // l is the rotation in the joint's frame: Conj(pre) * q * post, undone by pre * l *
    // Conj(post).
    const V4 l = Normalize(QuatMul(QuatMul(Conj(ToV4(axes.m_PreQ)), ToV4(rotation)), ToV4(axes.m_PostQ)));
    const float x = l.x, y = l.y, z = l.z, w = l.w;
    V4 angle{0.0f, 0.0f, 0.0f, 0.0f};
    if (axes.m_Type == 3)
    {
        // s is minus the sine of the y angle. Away from one, the x and z angles are independent
        // and the arc sine's divisor stays above zero.
        const float s = 2.0f * (x * z - w * y);
        if (s * s < 0.99999595f)
        {
            angle.x = FastAtan2(2.0f * (y * z + w * x), w * w - x * x - y * y + z * z);
            angle.y = -FastAsin(s);
            angle.z = FastAtan2(2.0f * (x * y + w * z), w * w + x * x - y * y - z * z);
        }
        else
        {
            // Gimbal lock: the rotations about x and z fold into x.
            angle.y = -FastAsin(std::fmin(std::fmax(s, -1.0f), 1.0f));
            // Only the difference x - z can be recovered at y = +90 degrees (the sum at -90), so z
            // stays 0: x = 50 and z = 20 degrees come back as x = 30.
            angle.x = FastAtan2(2.0f * x * w, w * w - x * x);
        }
    }
    else
    {
        const float d = SafeW(w);
        const float tx = x / d, ty = y / d, tz = z / d;
        V4 h{tx, ty, tz, 0.0f};
        // Inverts the product of swing and twist. For type 1 that product is (hx, hy + hx * hz, hz
        // - hx * hy, 1), so h = (1, 0.5, 0) arrives as t = (1, 0.5, -0.5), and (0.5 + 0.5) / 2
        // gives back y = 0.5. Type 2 multiplies in the other order, which flips the cross terms.
        if (axes.m_Type == 1)
            h = {tx, (ty - tx * tz) / (1.0f + tx * tx), (tz + tx * ty) / (1.0f + tx * tx), 0.0f};
        else if (axes.m_Type == 2)
            h = {tx, (ty + tx * tz) / (1.0f + tx * tx), (tz - tx * ty) / (1.0f + tx * tx), 0.0f};
        // Signs come before the limits here and after them on the way back, because the limits are
        // stated for the flipped angles.
        if (axes.m_Sgn.x < 0.0f)
            h.x = -h.x;
        if (axes.m_Sgn.y < 0.0f)
            h.y = -h.y;
        if (axes.m_Sgn.z < 0.0f)
            h.z = -h.z;
        angle = {2.0f * std::atan(h.x), 2.0f * std::atan(h.y), 2.0f * std::atan(h.z), 0.0f};
    }
    const Limit& limit = axes.m_Limit;
    return float4{AngleToValue(angle.x, limit.m_Min.x, limit.m_Max.x), AngleToValue(angle.y, limit.m_Min.y, limit.m_Max.y),
                  AngleToValue(angle.z, limit.m_Min.z, limit.m_Max.z), 0.0f};
}

float4 AxesValuesToRotation(const Axes& axes, const float4& values, float halfAngleLimit)
{
    using namespace joint_axes_detail;
    V4 l;
    if (axes.m_Type == 3)
    {
        // Euler values are radians as they stand: no limits, no signs, no range reduction.
        l = EulerToQuat(ToV4(values));
    }
    else
    {
        const Limit& limit = axes.m_Limit;
        // A value of 0.5 under a maximum of 0.8 becomes 0.4 radians, then the tangent of 0.2,
        // about 0.203.
        V4 h{HalfAngleTangent(ValueToAngle(values.x, limit.m_Min.x, limit.m_Max.x), halfAngleLimit),
             HalfAngleTangent(ValueToAngle(values.y, limit.m_Min.y, limit.m_Max.y), halfAngleLimit),
             HalfAngleTangent(ValueToAngle(values.z, limit.m_Min.z, limit.m_Max.z), halfAngleLimit), 0.0f};
        if (axes.m_Sgn.x < 0.0f)
            h.x = -h.x;
        if (axes.m_Sgn.y < 0.0f)
            h.y = -h.y;
        if (axes.m_Sgn.z < 0.0f)
            h.z = -h.z;
        const V4 twist = Normalize({h.x, 0.0f, 0.0f, 1.0f});
        const V4 swing = Normalize({0.0f, h.y, h.z, 1.0f});
        // Type 1 twists about x before swinging and type 2 swings first; the others put all three
        // tangents into one quaternion.
        if (axes.m_Type == 1)
            l = QuatMul(swing, twist);
        else if (axes.m_Type == 2)
            l = QuatMul(twist, swing);
        else
            l = Normalize({h.x, h.y, h.z, 1.0f});
    }
    return ToFloat4(Normalize(QuatMul(QuatMul(ToV4(axes.m_PreQ), l), Conj(ToV4(axes.m_PostQ)))));
}

float4 RotationToAxes(const Skeleton& skeleton, const SkeletonPose& pose, int32_t node)
{
    using namespace joint_axes_detail;
    const float4& q = pose.m_X[node].q;
    const Axes* axes = NodeAxes(skeleton, node);
    if (axes == nullptr)
    {
        const float d = SafeW(q.w);
        return float4{q.x / d, q.y / d, q.z / d, 0.0f};
    }
    return AxesRotationToValues(*axes, q);
}

void AxesToRotation(const Skeleton& skeleton, SkeletonPose& pose, const float4& values, int32_t node)
{
    using namespace joint_axes_detail;
    const Axes* axes = NodeAxes(skeleton, node);
    if (axes == nullptr)
    {
        // Dividing by w and normalising again are inverses up to the quaternion's sign, so a node
        // without axes keeps its rotation through both calls.
        pose.m_X[node].q = ToFloat4(Normalize({values.x, values.y, values.z, 1.0f}));
        return;
    }
    pose.m_X[node].q = AxesValuesToRotation(*axes, values);
}

void AlignBoneAxis(const Skeleton& skeleton, const float4& reference, float4& rotation, int32_t node)
{
    using namespace joint_axes_detail;
    const Axes* axes = NodeAxes(skeleton, node);
    if (axes == nullptr)
        return;
    const V4 post = ToV4(axes->m_PostQ);
    const V4 m = BoneAxis(Normalize(QuatMul(ToV4(reference), post)));
    const V4 n = BoneAxis(Normalize(QuatMul(ToV4(rotation), post)));
    const V4 c = Cross(n, m);
    // The shortest arc from n to m, applied on the left, so it adds no spin about the bone.
    // Exactly opposite axes give a zero quaternion, which normalises to the identity and leaves
    // the rotation as it was.
    const V4 a = Normalize({c.x, c.y, c.z, Dot3(n, m) + std::sqrt(Dot3(n, n) * Dot3(m, m))});
    rotation = ToFloat4(Normalize(QuatMul(a, ToV4(rotation))));
}
} // namespace kinetra
