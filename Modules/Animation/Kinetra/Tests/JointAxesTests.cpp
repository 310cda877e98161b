/*
 * Checks the conversions between a node's local rotation and its per-axis joint values, and the
 * alignment of a bone's direction to a reference. Most tests wrap one set of axes in OneJoint,
 * whose two methods write to or read from the same bound pose, and then compare values, rotations
 * or both. Rotations are compared up to sign, while values that must come out exactly are compared
 * with EXPECT_EQ.
 */
#include "Modules/Animation/Kinetra/JointAxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

namespace joint_axes_tests
{
using namespace kinetra;
using kinetra::humanoid_test::AxisAngle;
using kinetra::humanoid_test::ExpectSameRotation;
using kinetra::humanoid_test::SkeletonFixture;

// One joint node under a root, with the axes given.
struct OneJoint
{
    // Owns the vectors behind the pose. The joint is node 1 because the root is added first.
    SkeletonFixture f;
    explicit OneJoint(const Axes& axes)
    {
        f.AddNode(-1, 0, 0, 0);
        f.AddNode(0, 0, 1, 0, f.AddAxes(axes));
        f.Bind();
    }
    // Bind made f.pose point at f.local, so writing the rotation here is enough for the conversion
    // to see it.
    float4 ToAxes(const float4& q)
    {
        f.local[1].q = q;
        return RotationToAxes(f.skeleton, f.pose, 1);
    }
    // The result is written through the pose into f.local[1] and stays there until the next call
    // of either method.
    float4 ToRotation(const float4& v)
    {
        AxesToRotation(f.skeleton, f.pose, v, 1);
        return f.local[1].q;
    }
};

Axes MakeAxes(uint32_t type)
{
    Axes a;
    a.m_Type = type;
    return a;
}

TEST(JointAxes, NodeWithoutAxesUsesHalfAngleTangents)
{
    SkeletonFixture f;
    f.AddNode(-1, 0, 0, 0);
    f.Bind();
    f.local[0].q = float4{1, 0, 0, 0};
    EXPECT_EQ(RotationToAxes(f.skeleton, f.pose, 0).x, 1000000.0f);
    // A tangent of 1 means a half angle of 45 degrees, hence the quarter turn expected below.
    AxesToRotation(f.skeleton, f.pose, float4{1, 0, 0, 0}, 0);
    ExpectSameRotation(f.local[0].q, AxisAngle(1, 0, 0, 1.57079637f), 1e-6f);
    float4 r = AxisAngle(0, 0, 1, 1.0f);
    const float4 before = r;
    AlignBoneAxis(f.skeleton, float4{0, 0, 0, 1}, r, 0);
    EXPECT_EQ(r.z, before.z);
    EXPECT_EQ(r.w, before.w);
}

TEST(JointAxes, LimitsMapAnglesOntoValues)
{
    // With default limits the value equals the angle in radians.
    OneJoint identity(MakeAxes(4));
    const float4 v = identity.ToAxes(AxisAngle(1, 0, 0, 0.5f));
    EXPECT_NEAR(v.x, 0.5f, 1e-6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);

    Axes limited = MakeAxes(4);
    limited.m_Limit.m_Min.x = -0.25f;
    limited.m_Limit.m_Max.x = 2.0f;
    OneJoint joint(limited);
    // A negative angle is scaled by the size of the minimum and a positive one by the maximum:
    // -0.5 / 0.25 = -2 and 0.5 / 2.0 = 0.25. The -2 also shows that values outside -1 to 1 are not
    // clamped.
    EXPECT_NEAR(joint.ToAxes(AxisAngle(1, 0, 0, -0.5f)).x, -2.0f, 1e-5f);
    EXPECT_NEAR(joint.ToAxes(AxisAngle(1, 0, 0, 0.5f)).x, 0.25f, 1e-6f);
    // A zero limit pins the axis.
    limited.m_Limit.m_Max.x = 0.0f;
    OneJoint pinned(limited);
    EXPECT_EQ(pinned.ToAxes(AxisAngle(1, 0, 0, 0.5f)).x, 0.0f);
}

TEST(JointAxes, SignFlipsEveryTypeButEuler)
{
    const uint32_t types[] = {1, 2, 3, 4};
    for (uint32_t type : types)
    {
        Axes a = MakeAxes(type);
        OneJoint plain(a);
        // The plain joint keeps its own copy of the axes, so changing the sign here affects only
        // the second fixture.
        a.m_Sgn.x = -1.0f;
        OneJoint flipped(a);
        const float4 q = AxisAngle(1, 0, 0, 0.4f);
        const float expected = type == 3 ? plain.ToAxes(q).x : -plain.ToAxes(q).x;
        EXPECT_NEAR(flipped.ToAxes(q).x, expected, 1e-6f) << "type " << type;
    }
}

TEST(JointAxes, ValuesRoundTripThroughEveryDecomposition)
{
    struct Case { uint32_t type; float4 values; };
    const Case cases[] = {
        {1, {0.3f, -0.4f, 0.5f, 0}}, {2, {-0.6f, 0.2f, 0.7f, 0}}, {4, {0.9f, 0.1f, -0.8f, 0}},
        {1, {0.95f, 0.9f, -0.9f, 0}}, {2, {0.0f, -0.99f, 0.0f, 0}},
    };
    for (const Case& c : cases)
    {
        Axes a = MakeAxes(c.type);
        a.m_PreQ = AxisAngle(0, 1, 0, 0.7f);
        // AxisAngle does not normalise its axis, so it has to be of unit length: 0.36 + 0.64 = 1.
        a.m_PostQ = AxisAngle(0.6f, 0, 0.8f, -1.1f);
        a.m_Sgn = float3{1, -1, 1, 0};
        // Minimum and maximum differ on each axis, so scaling a value with the wrong one on either
        // leg of the trip would show in the result.
        a.m_Limit.m_Min = float3{-1.5f, -2.0f, -1.0f, 0};
        a.m_Limit.m_Max = float3{1.0f, 1.2f, 2.5f, 0};
        OneJoint joint(a);
        const float4 back = joint.ToAxes(joint.ToRotation(c.values));
        EXPECT_NEAR(back.x, c.values.x, 2e-5f) << "type " << c.type;
        EXPECT_NEAR(back.y, c.values.y, 2e-5f) << "type " << c.type;
        EXPECT_NEAR(back.z, c.values.z, 2e-5f) << "type " << c.type;
        EXPECT_EQ(back.w, 0.0f);
    }
    // Euler values are radians and undo exactly what they make while the limits are the defaults.
    OneJoint euler(MakeAxes(3));
    const float4 v{0.4f, -0.3f, 1.2f, 0};
    const float4 back = euler.ToAxes(euler.ToRotation(v));
    EXPECT_NEAR(back.x, v.x, 1e-5f);
    EXPECT_NEAR(back.y, v.y, 1e-5f);
    EXPECT_NEAR(back.z, v.z, 1e-5f);
}

TEST(JointAxes, EulerAtAQuarterTurnFoldsIntoX)
{
    OneJoint euler(MakeAxes(3));
    // qy(90 deg) * qx(0.3): at the lock the x and z rotations are indistinguishable.
    const float4 qy = AxisAngle(0, 1, 0, 1.57079637f);
    const float4 qx = AxisAngle(1, 0, 0, 0.3f);
    // The product qy * qx written out, with the terms that are zero left out.
    const float4 q{qy.w * qx.x, qy.y * qx.w, -qy.y * qx.x, qy.w * qx.w};
    const float4 v = euler.ToAxes(q);
    // The whole remaining turn must be in x, with z exactly zero rather than merely small.
    EXPECT_EQ(v.z, 0.0f);
    // Near a quarter turn the sine is flat: an error of 1e-7 in it moves the angle by about
    // 4.5e-4. The angle therefore gets a wider tolerance than the rotation below.
    EXPECT_NEAR(v.y, 1.57079637f, 2e-3f);
    ExpectSameRotation(euler.ToRotation(v), q, 1e-5f);
    // The Euler branch's angles are the fast polynomial's.
    EXPECT_EQ(euler.ToAxes(AxisAngle(1, 0, 0, 0.5f)).x, 0x1.00000ap-1f);
}

TEST(JointAxes, ValuesWrapToAHalfTurn)
{
    OneJoint joint(MakeAxes(4));
    const float4 a = joint.ToRotation(float4{4.0f, 0, 0, 0});
    // 4.0 lies beyond half a turn and 4.0 - 6.28318548 = -2.28318548 is the same turn the other
    // way round. Their half angles differ by pi, so the quaternions may differ in sign.
    const float4 b = joint.ToRotation(float4{4.0f - 6.28318548f, 0, 0, 0});
    ExpectSameRotation(a, b, 1e-6f);
    // The half-angle clamp keeps a half turn finite.
    const float4 c = joint.ToRotation(float4{3.14159274f, 0, 0, 0});
    EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.w));
    ExpectSameRotation(c, float4{1, 0, 0, 0}, 1e-6f);
}

TEST(JointAxes, AlignBoneAxisKeepsTwistAndTakesDirection)
{
    Axes a = MakeAxes(1);
    a.m_PostQ = AxisAngle(0, 0, 1, 0.3f);
    OneJoint joint(a);
    float4 same = AxisAngle(1, 0, 0, 0.8f);
    const float4 before = same;
    // Aligning a rotation to itself must change nothing.
    AlignBoneAxis(joint.f.skeleton, before, same, 1);
    ExpectSameRotation(same, before, 1e-7f);

    // A rotation about the bone axis of the reference composed with another direction takes the
    // reference's direction.
    const float4 reference = AxisAngle(0, 1, 0, 0.6f);
    float4 r = AxisAngle(0, 0, 1, -0.4f);
    AlignBoneAxis(joint.f.skeleton, reference, r, 1);
    using namespace kinetra::humanoid;
    const V4 post = ToV4(a.m_PostQ);
    // The bone's direction is read after the post rotation, so both sides are multiplied by it
    // before they are compared.
    const V4 want = BoneAxis(QuatMul(ToV4(reference), post));
    const V4 got = BoneAxis(QuatMul(ToV4(r), post));
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
    // Opposite axes have no unique turn; the result stays a finite unit rotation.
    float4 opposite = AxisAngle(0, 0, 1, 3.14159274f);
    AlignBoneAxis(joint.f.skeleton, float4{0, 0, 0, 1}, opposite, 1);
    EXPECT_TRUE(std::isfinite(opposite.x) && std::isfinite(opposite.w));
}
} // namespace joint_axes_tests
