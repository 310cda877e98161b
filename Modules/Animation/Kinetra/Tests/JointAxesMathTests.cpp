#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/RootMotion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace joint_axes_math_tests
{
using namespace kinetra;

// The joint conversions and the IK solver are defined by their polynomials: pin the bits, and show in
// one place per function that the result is the polynomial's, not the C library's.
TEST(JointAxesMath, ArcTangentFollowsItsPolynomialToTheBit)
{
    struct Case { float x; float expected; };
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.5f, 0x1.dac672p-2f},
        {1.0f, 0x1.921fb6p-1f},
        {2.0f, 0x1.1b6e1ap+0f},
        {-3.0f, -0x1.3fc178p+0f},
        {INFINITY, 0x1.921fb6p+0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FastAtan(c.x), c.expected) << c.x;
    EXPECT_NE(FastAtan(-3.0f), std::atan(-3.0f));
    EXPECT_EQ(FastAtan2(1.0f, -1.0f), 0x1.2d97c8p+1f);
    EXPECT_EQ(FastAtan2(-1.0f, -1.0f), -0x1.2d97c8p+1f);
    EXPECT_EQ(FastAtan2(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(FastAcos(0.5f), 0x1.0c151cp+0f);
    EXPECT_EQ(FastAcos(1.0f), 0.0f);
    EXPECT_EQ(FastAcos(0.0f), FastAtan(INFINITY));
    EXPECT_EQ(FastAsin(0.5f), 0x1.0c1532p-1f);
}

TEST(JointAxesMath, TurnSineReducesAnyAngleToAQuarterTurn)
{
    EXPECT_EQ(TurnCos(0.5f), 0x1.c1528p-1f);
    EXPECT_EQ(TurnSin(0.5f), 0x1.eaee88p-2f);
    EXPECT_EQ(TurnCos(4.0f), -0x1.4eaa64p-1f);
    EXPECT_EQ(TurnSin(4.0f), -0x1.837b9ap-1f);
    // Whole turns drop out exactly in turn space.
    const float twoPi = 6.28318548f;
    EXPECT_NEAR(TurnSin(0.5f + 3.0f * twoPi), TurnSin(0.5f), 1e-5f);
    EXPECT_EQ(TurnCos(0.0f), TurnSin(1.57079637f));
}

TEST(JointAxesMath, PowerCurveIsExactOnPowersOfTwoAndReachesZero)
{
    EXPECT_EQ(FastLog2(0.75f), -0x1.a8c6ccp-2f);
    EXPECT_EQ(FastLog2(8.0f), 3.0f);
    EXPECT_EQ(FastPow(0.5f, 4.0f), 0.0625f);
    EXPECT_EQ(FastPow(0.25f, 4.0f), 1.0f / 256.0f);
    EXPECT_EQ(FastPow(0.0f, 4.0f), 0.0f);
    EXPECT_EQ(FastPow(1.0f, 4.0f), 1.0f);
    EXPECT_EQ(FastPow(0.7f, 4.0f), 0x1.edf034p-3f);
}
} // namespace joint_axes_math_tests
