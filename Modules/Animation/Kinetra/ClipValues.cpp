#include "Modules/Animation/Kinetra/ClipValues.h"

#include <algorithm>
#include <cmath>

namespace kinetra
{
namespace
{
float NearestInteger(float u)
{
    // Adding and taking away 2^23 rounds to the nearest integer in float arithmetic.
    const float big = std::copysign(8388608.0f, u);
    return (u + big) - big;
}

float FastSinePolynomial(float y)
{
    const float y2 = y * y;
    const float y4 = y2 * y2;
    const float y8 = y4 * y4;
    return y * (6.283185f - 41.34166f * y2 + (81.60182f - 76.56862f * y2) * y4 + 39.657032f * y8);
}

// Lane signs of the six Euler orders: q = A x P + B x Q.
struct EulerSigns
{
    float a[4];
    float b[4];
};
const EulerSigns kEulerOrderSigns[6] = {
    {{1, 1, 1, 1}, {-1, 1, -1, 1}}, {{1, 1, 1, 1}, {1, 1, -1, -1}}, {{1, -1, 1, 1}, {-1, 1, 1, 1}},
    {{1, 1, 1, 1}, {-1, 1, 1, -1}}, {{1, -1, 1, 1}, {1, 1, -1, 1}}, {{1, -1, 1, 1}, {1, 1, 1, -1}},
};

float IndexedValue(const ClipMuscleConstant& muscle, const float* values, int32_t index, float missing)
{
    const int32_t curve = muscle.m_IndexArray[index];
    return curve == -1 ? missing : values[curve];
}

template<class Read>
xform GroupX(Read read, int32_t g)
{
    xform x;
    x.t = float3{read(g, 0.0f), read(g + 1, 0.0f), read(g + 2, 0.0f), 0.0f};
    x.q = QuatNormalize(float4{read(g + 3, 0.0f), read(g + 4, 0.0f), read(g + 5, 0.0f), read(g + 6, 1.0f)});
    return x;
}

template<class Read>
void GroupsToHumanPose(Read read, HumanPose& pose)
{
    pose.m_RootX = GroupX(read, 7);
    for (int32_t i = 0; i < int32_t(human::kGoalCount); ++i)
    {
        const xform g = GroupX(read, 14 + 7 * i);
        pose.m_GoalArray[i].m_X.t = g.t;
        pose.m_GoalArray[i].m_X.q = g.q;
    }
    for (int32_t j = 0; j < int32_t(human::kDoFCount); ++j)
        pose.m_DoFArray[j] = read(42 + j, 0.0f);
    for (int32_t j = 0; j < int32_t(human::kHandDoFCount); ++j)
    {
        pose.m_LeftHandPose.m_DoFArray[j] = read(97 + j, 0.0f);
        pose.m_RightHandPose.m_DoFArray[j] = read(117 + j, 0.0f);
    }
    for (int32_t k = 0; k < int32_t(human::kTDoFCount); ++k)
        pose.m_TDoFArray[k] = float3{read(137 + 3 * k, 0.0f), read(138 + 3 * k, 0.0f), read(139 + 3 * k, 0.0f), 0.0f};
}

float DeltaValue(const ClipMuscleConstant& muscle, int32_t index, float missing, bool stop)
{
    const int32_t curve = muscle.m_IndexArray[index];
    if (curve < 0 || uint32_t(curve) >= muscle.m_ValueArrayDeltaCount)
        return missing;
    return stop ? muscle.m_ValueArrayDelta[curve].m_Stop : muscle.m_ValueArrayDelta[curve].m_Start;
}
} // namespace

float FastCosTurns(float u)
{
    return FastSinePolynomial(0.25f - std::fabs(u - NearestInteger(u)));
}

float FastSinTurns(float u)
{
    const float v = u - 0.25f;
    return FastSinePolynomial(0.25f - std::fabs(v - NearestInteger(v)));
}

float4 EulerToQuaternion(float x, float y, float z, uint32_t order)
{
    // Half angles in turns: degrees / 2 / 360.
    const float ux = x / 720.0f, uy = y / 720.0f, uz = z / 720.0f;
    const float sx = FastSinTurns(ux), cx = FastCosTurns(ux);
    const float sy = FastSinTurns(uy), cy = FastCosTurns(uy);
    const float sz = FastSinTurns(uz), cz = FastCosTurns(uz);
    const float p[4] = {sx * cy * cz, sx * cy * sz, cx * cy * sz, cx * cy * cz};
    const float q[4] = {cx * sy * sz, cx * sy * cz, sx * sy * cz, sx * sy * sz};
    const EulerSigns& s = kEulerOrderSigns[order < 6 ? order : 0];
    return float4{s.a[0] * p[0] + s.b[0] * q[0], s.a[1] * p[1] + s.b[1] * q[1], s.a[2] * p[2] + s.b[2] * q[2],
                  s.a[3] * p[3] + s.b[3] * q[3]};
}

xform ClipSampleX(const ClipMuscleConstant& muscle, const float* values, int32_t group)
{
    return GroupX([&](int32_t i, float missing) { return IndexedValue(muscle, values, i, missing); }, group);
}

xform ClipStartX(const ClipMuscleConstant& muscle, int32_t group)
{
    return GroupX([&](int32_t i, float missing) { return DeltaValue(muscle, i, missing, false); }, group);
}

xform ClipStopX(const ClipMuscleConstant& muscle, int32_t group)
{
    return GroupX([&](int32_t i, float missing) { return DeltaValue(muscle, i, missing, true); }, group);
}

void ClipSamplesToHumanPose(const ClipMuscleConstant& muscle, const float* values, HumanPose& pose)
{
    GroupsToHumanPose([&](int32_t i, float missing) { return IndexedValue(muscle, values, i, missing); }, pose);
}

void ClipDeltaStartsToHumanPose(const ClipMuscleConstant& muscle, HumanPose& pose)
{
    GroupsToHumanPose([&](int32_t i, float missing) { return DeltaValue(muscle, i, missing, false); }, pose);
}

void ClipSamplesToValueArray(const ClipValueBindings& b, const float* v, ValueArray& output, ValueArrayMask* mask)
{
    const uint32_t positions = std::min(b.m_PositionCount, output.m_PositionCount);
    float3* position = output.m_PositionValues.Get();
    for (uint32_t i = 0; i < positions; ++i)
        if (const int32_t k = b.m_PositionCurves[i]; k >= 0)
        {
            position[i] = float3{v[k], v[k + 1], v[k + 2], 0.0f};
            if (mask)
                mask->m_PositionValues[i] = 1;
        }
    const uint32_t rotations = std::min(b.m_QuaternionCount, output.m_QuaternionCount);
    float4* rotation = output.m_QuaternionValues.Get();
    for (uint32_t i = 0; i < rotations; ++i)
    {
        const int32_t k = b.m_QuaternionCurves[i];
        if (k >= 0)
        {
            const float4 q{v[k], v[k + 1], v[k + 2], v[k + 3]};
            const float lengthSquared = Dot4(q, q);
            rotation[i] = lengthSquared > 1e-30f ? Scale(q, 1.0f / std::sqrt(lengthSquared)) : IdentityQuaternion();
        }
        else if (b.m_EulerCurves != nullptr && b.m_EulerCurves[i] >= 0)
        {
            const int32_t e = b.m_EulerCurves[i];
            rotation[i] = EulerToQuaternion(v[e], v[e + 1], v[e + 2], b.m_EulerOrders ? b.m_EulerOrders[i] : 0);
        }
        else
            continue;
        if (mask)
            mask->m_QuaternionValues[i] = 1;
    }
    const uint32_t scales = std::min(b.m_ScaleCount, output.m_ScaleCount);
    float3* scale = output.m_ScaleValues.Get();
    for (uint32_t i = 0; i < scales; ++i)
        if (const int32_t k = b.m_ScaleCurves[i]; k >= 0)
        {
            scale[i] = float3{v[k], v[k + 1], v[k + 2], 0.0f};
            if (mask)
                mask->m_ScaleValues[i] = 1;
        }
    const uint32_t floats = std::min(b.m_FloatCount, output.m_FloatCount);
    float* f = output.m_FloatValues.Get();
    for (uint32_t i = 0; i < floats; ++i)
        if (const int32_t k = b.m_FloatCurves[i]; k >= 0)
        {
            f[i] = v[k];
            if (mask)
                mask->m_FloatValues[i] = 1;
        }
}
} // namespace kinetra
