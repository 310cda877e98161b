#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/ClipValues.h"

using namespace kinetra;

namespace
{
TEST(KinetraClipValues, FastSineAndCosine)
{
    for (float u = -2.0f; u <= 2.0f; u += 0.01f)
    {
        EXPECT_NEAR(FastSinTurns(u), std::sin(u * 6.2831853f), 2e-6f) << u;
        EXPECT_NEAR(FastCosTurns(u), std::cos(u * 6.2831853f), 2e-6f) << u;
    }
    // The polynomial is exact arithmetic: these are its own values, on every compiler.
    EXPECT_EQ(FastCosTurns(0.0f), 0.25f * (6.283185f - 41.34166f * 0.0625f + (81.60182f - 76.56862f * 0.0625f) * 0.00390625f +
                                           39.657032f * 0.0000152587890625f));
    EXPECT_EQ(FastSinTurns(0.25f), FastCosTurns(0.0f));
}

TEST(KinetraClipValues, EulerOrders)
{
    const float4 q = EulerToQuaternion(90.0f, 0.0f, 0.0f, 0);
    EXPECT_NEAR(q.x, 0.7071068f, 1e-5f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.7071068f, 1e-5f);
    // Each order is the product of the three axis rotations in its sequence.
    auto axis = [](float deg, int a) {
        float4 r{0, 0, 0, std::cos(deg * 3.14159265f / 360.0f)};
        (&r.x)[a] = std::sin(deg * 3.14159265f / 360.0f);
        return r;
    };
    const float x = 30.0f, y = -50.0f, z = 70.0f;
    const float4 qx = axis(x, 0), qy = axis(y, 1), qz = axis(z, 2);
    const float4 expected[6] = {QuatMul(QuatMul(qz, qy), qx), QuatMul(QuatMul(qy, qz), qx), QuatMul(QuatMul(qx, qz), qy),
                                QuatMul(QuatMul(qz, qx), qy), QuatMul(QuatMul(qy, qx), qz), QuatMul(QuatMul(qx, qy), qz)};
    for (uint32_t order = 0; order < 6; ++order)
    {
        const float4 r = EulerToQuaternion(x, y, z, order);
        EXPECT_NEAR(r.x, expected[order].x, 1e-5f) << order;
        EXPECT_NEAR(r.y, expected[order].y, 1e-5f) << order;
        EXPECT_NEAR(r.z, expected[order].z, 1e-5f) << order;
        EXPECT_NEAR(r.w, expected[order].w, 1e-5f) << order;
    }
}

TEST(KinetraClipValues, GroupsAndValueArrays)
{
    ClipMuscleConstant muscle;
    const float values[] = {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Root T from curves 0..2 and Q.w from curve 6; nothing else bound.
    muscle.m_IndexArray[7] = 0;
    muscle.m_IndexArray[8] = 1;
    muscle.m_IndexArray[9] = 2;
    muscle.m_IndexArray[13] = 6;
    const xform root = ClipSampleX(muscle, values, 7);
    EXPECT_FLOAT_EQ(root.t.z, 3.0f);
    EXPECT_FLOAT_EQ(root.q.w, 1.0f); // normalised
    const xform motion = ClipSampleX(muscle, values, 0); // no curves: the identity
    EXPECT_FLOAT_EQ(motion.t.x, 0.0f);
    EXPECT_FLOAT_EQ(motion.q.w, 1.0f);

    float3 positions[1];
    float4 rotations[2];
    float floats[1] = {9.0f};
    ValueArray out;
    out.m_PositionCount = 1;
    out.m_PositionValues.Set(positions);
    out.m_QuaternionCount = 2;
    out.m_QuaternionValues.Set(rotations);
    out.m_FloatCount = 1;
    out.m_FloatValues.Set(floats);
    const int16_t positionCurves[] = {0}, quaternionCurves[] = {3, -1}, eulerCurves[] = {-1, 7}, floatCurves[] = {-1};
    const int16_t orders[] = {0, 0};
    ClipValueBindings b;
    b.m_PositionCount = 1;
    b.m_PositionCurves = positionCurves;
    b.m_QuaternionCount = 2;
    b.m_QuaternionCurves = quaternionCurves;
    b.m_EulerCurves = eulerCurves;
    b.m_EulerOrders = orders;
    b.m_FloatCount = 1;
    b.m_FloatCurves = floatCurves;
    const float v[] = {1, 2, 3, 0, 0, 0, 0, 90, 0, 0}; // a zero quaternion, then Euler (90, 0, 0)
    ClipSamplesToValueArray(b, v, out, nullptr);
    EXPECT_FLOAT_EQ(positions[0].y, 2.0f);
    EXPECT_FLOAT_EQ(rotations[0].w, 1.0f); // zero quaternion: identity
    EXPECT_NEAR(rotations[1].x, 0.7071068f, 1e-5f);
    EXPECT_FLOAT_EQ(floats[0], 9.0f); // unbound: untouched
}

// Sampled rotations normalise to the same bits whether they go four at a time or one by one: 27 rotations,
// the 21st without a curve, so that five groups of four and then the rest alone are taken; zero and vanishing
// quaternions become the identity, and the unbound rotation is left alone.
TEST(KinetraClipValues, RotationsNormaliseAlikeInEveryLaneWidth)
{
    constexpr uint32_t kRotations = 27, kUnbound = 20;
    std::vector<float> v(4 * kRotations);
    for (uint32_t i = 0; i < 4 * kRotations; ++i)
        v[i] = 0.37f * float(i % 7) - 0.9f + 0.011f * float(i);
    for (uint32_t zero : {5u, 17u})
        for (uint32_t c = 0; c < 4; ++c)
            v[4 * zero + c] = 0.0f;
    v[4 * 9] = 1e-16f, v[4 * 9 + 1] = v[4 * 9 + 2] = v[4 * 9 + 3] = 0.0f;
    std::vector<int16_t> curves(kRotations), euler(kRotations, -1);
    for (uint32_t i = 0; i < kRotations; ++i)
        curves[i] = i == kUnbound ? int16_t(-1) : int16_t(4 * i);
    std::vector<float4> rotations(kRotations, float4{9.0f, 9.0f, 9.0f, 9.0f});
    std::vector<uint8_t> mask(kRotations, 0);
    ValueArray out;
    out.m_QuaternionCount = kRotations;
    out.m_QuaternionValues.Set(rotations.data());
    ValueArrayMask outMask;
    outMask.m_QuaternionCount = kRotations;
    outMask.m_QuaternionValues.Set(mask.data());
    ClipValueBindings b;
    b.m_QuaternionCount = kRotations;
    b.m_QuaternionCurves = curves.data();
    b.m_EulerCurves = euler.data();
    ClipSamplesToValueArray(b, v.data(), out, &outMask);
    for (uint32_t i = 0; i < kRotations; ++i)
    {
        if (i == kUnbound)
        {
            EXPECT_EQ(mask[i], 0) << i;
            EXPECT_EQ(rotations[i].x, 9.0f) << i; // untouched
            continue;
        }
        const float* q = &v[4 * i];
        const float lengthSquared = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
        const float inverse = 1.0f / std::sqrt(lengthSquared);
        const bool unit = lengthSquared > 1e-30f;
        EXPECT_EQ(mask[i], 1) << i;
        EXPECT_EQ(rotations[i].x, unit ? q[0] * inverse : 0.0f) << i;
        EXPECT_EQ(rotations[i].y, unit ? q[1] * inverse : 0.0f) << i;
        EXPECT_EQ(rotations[i].z, unit ? q[2] * inverse : 0.0f) << i;
        EXPECT_EQ(rotations[i].w, unit ? q[3] * inverse : 1.0f) << i;
    }
}

// Every human value index lands in its own field of the pose, from the sampled curves and from the curves'
// start values alike; fields without a curve read 0 (and the rotations the identity).
TEST(KinetraClipValues, HumanValuesFillTheirPoseFields)
{
    // Human value index k of this list drives field k below.
    const int32_t indices[9] = {
        8,   // RootT.y
        37,  // RightHandT.z
        42,  // the first muscle
        96,  // the last muscle
        97,  // LeftHand.Thumb.1 Stretched
        116, // LeftHand.Little.3 Stretched
        117, // RightHand.Thumb.1 Stretched
        138, // SpineTDOF.y
        160, // RightShoulderTDOF.z
    };
    auto field = [](const HumanPose& p, int32_t k) {
        switch (k)
        {
            case 0: return p.m_RootX.t.y;
            case 1: return p.m_GoalArray[3].m_X.t.z;
            case 2: return p.m_DoFArray[0];
            case 3: return p.m_DoFArray[54];
            case 4: return p.m_LeftHandPose.m_DoFArray[0];
            case 5: return p.m_LeftHandPose.m_DoFArray[19];
            case 6: return p.m_RightHandPose.m_DoFArray[0];
            case 7: return p.m_TDoFArray[0].y;
            default: return p.m_TDoFArray[7].z;
        }
    };
    ClipMuscleConstant muscle;
    float values[9];
    ValueDelta deltas[9];
    for (int32_t k = 0; k < 9; ++k)
    {
        muscle.m_IndexArray[indices[k]] = k;
        values[k] = 1.0f + float(k);
        deltas[k] = {-1.0f - float(k), 0.0f};
    }
    muscle.m_ValueArrayDeltaCount = 9;
    muscle.m_ValueArrayDelta.Set(deltas);
    HumanPose sampled, starts;
    for (HumanPose* p : {&sampled, &starts})
    {
        p->m_RootX.q = float4{1.0f, 0.0f, 0.0f, 0.0f};
        p->m_GoalArray[3].m_X.q = float4{1.0f, 0.0f, 0.0f, 0.0f};
        p->m_DoFArray[1] = p->m_LeftHandPose.m_DoFArray[1] = p->m_TDoFArray[0].x = 5.0f;
    }
    ClipSamplesToHumanPose(muscle, values, sampled);
    ClipDeltaStartsToHumanPose(muscle, starts);
    for (int32_t k = 0; k < 9; ++k)
    {
        EXPECT_EQ(field(sampled, k), values[k]) << indices[k];
        EXPECT_EQ(field(starts, k), deltas[k].m_Start) << indices[k];
    }
    for (const HumanPose* p : {&sampled, &starts})
    {
        EXPECT_EQ(p->m_RootX.q.w, 1.0f);
        EXPECT_EQ(p->m_GoalArray[3].m_X.q.w, 1.0f);
        EXPECT_EQ(p->m_DoFArray[1], 0.0f);
        EXPECT_EQ(p->m_LeftHandPose.m_DoFArray[1], 0.0f);
        EXPECT_EQ(p->m_TDoFArray[0].x, 0.0f);
    }
}
} // namespace
