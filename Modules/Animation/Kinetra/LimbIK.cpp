/*
 * Reads joint positions from the global pose and leaves its results in the local pose. Stretching
 * changes only local translations, and the last turn of the solve and of the hint updates only the
 * top joint, so the globals further down the chain are out of date after each step. The solve
 * refreshes the middle and end itself, but relies on the top joint's global being current on
 * entry.
 */
#include "Modules/Animation/Kinetra/LimbIK.h"

#include <cmath>

#include "Modules/Animation/Kinetra/JointAxes.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"

namespace kinetra
{
namespace limb_ik_detail
{
using namespace humanoid;

V4 Position(const SkeletonPose& pose, int32_t node)
{
    const float3& t = pose.m_X[node].t;
    return {t.x, t.y, t.z, 0.0f};
}

// Inner-angle cosine of the middle joint for an end distance d; a bone of no length gives a straight limb.
float InnerCosine(float l1, float l2, float d)
{
    // Law of cosines: two bones of length 1 with the ends 1 apart give 0.5, a 60 degree inner
    // angle. A distance beyond l1 + l2 falls below -1 and is clamped to a straight limb.
    const float c = (l1 * l1 + l2 * l2 - d * d) / (l1 * l2) / 2.0f;
    if (!(c > -1.0f))
        return std::isnan(c) ? 1.0f : -1.0f;
    return c < 1.0f ? c : 1.0f;
}
} // namespace limb_ik_detail

void StretchLimb(const Skeleton&, int32_t top, int32_t middle, int32_t end, const float4& target, float stretch,
                 SkeletonPose& local, SkeletonPose& global)
{
    using namespace limb_ik_detail;
    const V4 a = Position(global, top), b = Position(global, middle), c = Position(global, end);
    const float length = Length3(b - a) + Length3(c - b);
    if (!(length > 0.0f) || !(stretch > 0.0f))
        return;
    const float r = Length3(ToV4(target) - a) / length;
    if (!(r > 1.0f - stretch))
        return;
    // s runs from 0 at 1 - stretch to 1 at 1 + stretch, and squaring it makes the lengthening
    // start smoothly. With stretch 0.1 and the target at exactly the limb's length, s = 0.5 and
    // both bones grow by 2.5 percent.
    float s = (r - (1.0f - stretch)) / (2.0f * stretch);
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    const float f = 1.0f + stretch * s * s;
    local.m_X[middle].t = ToFloat3(ToV4(local.m_X[middle].t) * f);
    local.m_X[end].t = ToFloat3(ToV4(local.m_X[end].t) * f);
}

void SolveTwoBoneLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& goal,
                      SkeletonPose& local, SkeletonPose& global, float weight)
{
    using namespace limb_ik_detail;
    // Kept from before the pre-shape, so weight 0 returns both joints to the incoming pose.
    const float4 topStart = local.m_X[top].q;
    const float4 middleStart = local.m_X[middle].q;

    // Pre-shape the middle joint to a plain hinge before measuring it.
    float4 v = RotationToAxes(skeleton, local, middle);
    v = float4{v.x, 0.0f, 0.9f * v.z, 0.0f};
    AxesToRotation(skeleton, local, v, middle);
    // The lengths, distance and bend axis below must be measured on the pre-shaped limb.
    ChainToGlobal(skeleton, local, global, end, middle);

    const V4 p = ToV4(goal);
    V4 a = Position(global, top), b = Position(global, middle), c = Position(global, end);
    const float l1 = Length3(b - a), l2 = Length3(c - b);
    const float d = Length3(c - a), dg = Length3(p - a);
    // Present inner angle minus the one needed, so a positive theta bends further: unit bones
    // going from 120 to 60 degrees turn by 60.
    const float theta = FastAcos(InnerCosine(l1, l2, d)) - FastAcos(InnerCosine(l1, l2, dg));

    // A perfectly straight limb has no bend axis; the zero vector makes the bend an identity and
    // the limb stays straight.
    const V4 axis = Normalize3(Cross(b - a, c - b));
    const float half = 0.5f * theta;
    const float sine = TurnSin(half);
    const V4 bend{axis.x * sine, axis.y * sine, axis.z * sine, TurnCos(half)};
    global.m_X[middle].q = ToFloat4(Normalize(QuatMul(bend, ToV4(global.m_X[middle].q))));
    ChainToLocal(skeleton, global, local, middle, middle);
    local.m_X[middle].q = ToFloat4(Nlerp(ToV4(middleStart), ToV4(local.m_X[middle].q), weight));
    ChainToGlobal(skeleton, local, global, end, middle);

    // The weighted bend has moved the end, so it is read again before aiming; the top's position
    // is unaffected.
    c = Position(global, end);
    const V4 aim = ShortestRotation(c - a, p - a);
    global.m_X[top].q = ToFloat4(Normalize(QuatMul(aim, ToV4(global.m_X[top].q))));
    ChainToLocal(skeleton, global, local, top, top);
    // k is the share of the starting rotation: at weight 0.5 it is 0.0625, so the top is already
    // about 94 percent solved.
    const float k = FastPow(1.0f - weight, 4.0f);
    local.m_X[top].q = ToFloat4(Nlerp(ToV4(local.m_X[top].q), ToV4(topStart), k));
}

void ApplyLimbHint(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& hint,
                   SkeletonPose& local, SkeletonPose& global, float weight, float fraction)
{
    using namespace limb_ik_detail;
    const V4 a = Position(global, top), b = Position(global, middle), c = Position(global, end);
    const V4 axis = c - a;
    const float axisLength = Length3(axis);
    if (!(axisLength > 0.0f))
        return;
    const V4 u = axis * (1.0f / axisLength);
    const V4 offset = b - a;
    // Both directions are stripped of their part along the top-end line, so the turn runs about
    // that line and the end node stays in place.
    const V4 bend = offset - u * Dot3(offset, u);
    const float bendLength = Length3(bend);
    if (!(bendLength > 0.0f))
        return;
    const V4 toHint = ToV4(hint) - a;
    const V4 h = toHint - u * Dot3(u, toHint);
    const float hintLength = Length3(h);
    if (!(hintLength > 0.0f))
        return;
    const float epsilon = (Length3(offset) + Length3(c - b)) * fraction;
    if (bendLength <= epsilon)
        return;
    // The bend direction of a nearly straight limb is unreliable: fade the turn in between one and two epsilon.
    float k = weight;
    // With epsilon 0.02, a bend of 0.03 gets half the weight.
    if (!(bendLength > 2.0f * epsilon))
        k = weight * (1.0f - (2.0f * epsilon - bendLength) / (2.0f * epsilon - epsilon));
    // Scaling only the vector part scales the tangent of the half angle: for a hint 90 degrees
    // away, k = 0.5 turns about 53 degrees and k = 0 gives the identity.
    const V4 cr = Cross(bend, h) * k;
    const V4 turn = Normalize({cr.x, cr.y, cr.z, Dot3(bend, h) + bendLength * hintLength});
    global.m_X[top].q = ToFloat4(Normalize(QuatMul(turn, ToV4(global.m_X[top].q))));
    ChainToLocal(skeleton, global, local, top, top);
}
} // namespace kinetra
