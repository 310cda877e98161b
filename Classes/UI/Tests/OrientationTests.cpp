#include <gtest/gtest.h>

#include <cmath>

#include "Classes/UI/OrientationSupport.h"

namespace
{
TEST(Orientation, RightAngleRotationsMoveEachOrientationByTheTable)
{
    struct Case
    {
        int from, to;
        int content, expected;
    };
    const Case cases[] = {
        {1, 3, 1, 3}, {3, 1, 3, 1}, {1, 4, 1, 4}, {1, 2, 1, 2}, {2, 1, 2, 1},
        {3, 4, 3, 4}, {4, 3, 4, 3}, {1, 1, 2, 2}, {2, 3, 4, 2}, {3, 2, 2, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrientationAfterTransform(c.content, TransformBetweenOrientations(c.from, c.to)), c.expected)
            << c.content << " turned from " << c.from << " to " << c.to;
}

TEST(Orientation, TransformsAndClamping)
{
    EXPECT_TRUE(TransformForOrientation(1).IsIdentity());
    EXPECT_TRUE(TransformForOrientation(0).IsIdentity());
    EXPECT_TRUE(TransformForOrientation(7).IsIdentity());
    EXPECT_EQ(TransformForOrientation(3).b, 1.0);
    EXPECT_EQ(TransformForOrientation(4).b, -1.0);
    EXPECT_EQ(TransformForOrientation(2).a, -1.0);
    EXPECT_EQ(ClampOrientation(5), 1);
    EXPECT_EQ(ClampOrientation(4), 4);
    EXPECT_EQ(ClampOrientation(0), 0);
}

TEST(Orientation, AnOrientationOutsideTheFourIsReportedAndKept)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrientationAfterTransform(0, TransformForOrientation(3)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rotation unhandled: 90\n");
}

TEST(OrientationDeathTest, AnAngleThatIsNotARightAngleFailsTheAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(OrientationAfterTransform(1, host::AffineTransform::Rotation(M_PI / 4)), "rotDeg == 0");
}
} // namespace
