/*
 * Checks the arithmetic that turns interface orientations into transforms and back, then the view
 * controllers' rotation handlers built on it. Orientations are the numbers 1 to 4, with 0 for
 * unknown. The handler test changes process-wide state, namely the player settings, the
 * notification observers and the animation switch, and puts the first two back at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/OrvixViewController.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/View.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"

namespace
{
TEST(Orientation, RightAngleRotationsMoveEachOrientationByTheTable)
{
    struct Case
    {
        int from, to;
        int content, expected;
    };
    // Read the orientations as angles: 1 is 0, 3 is +90, 4 is -90 and 2 is 180 degrees. The
    // content's angle grows by that of "to" minus that of "from". For {2, 3, 4, 2} that is 90 -
    // 180 = -90, added to -90 gives -180, which is orientation 2.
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
    // b is the sine and a the cosine of the angle, so the sign of b tells the two landscapes
    // apart.
    EXPECT_EQ(TransformForOrientation(3).b, 1.0);
    EXPECT_EQ(TransformForOrientation(4).b, -1.0);
    EXPECT_EQ(TransformForOrientation(2).a, -1.0);
    // Only a number outside 0 to 4 falls back to portrait; 0 is kept as unknown.
    EXPECT_EQ(ClampOrientation(5), 1);
    EXPECT_EQ(ClampOrientation(4), 4);
    EXPECT_EQ(ClampOrientation(0), 0);
}

TEST(Orientation, AnOrientationOutsideTheFourIsReportedAndKept)
{
    // The message gives the transform's angle in degrees, and the orientation comes back as it was
    // passed in.
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrientationAfterTransform(0, TransformForOrientation(3)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rotation unhandled: 90\n");
}

// The controllers' rotation handlers hold view animations as the player settings ask until the rotation is
// over. Only the older system's pair posts the interface notifications; a size transition to an orientation
// the controller does not support changes nothing.
TEST(Orientation, RotationHandlersBracketTheTurnAndOnlyTheOlderPairPostsNotifications)
{
    // The interface is in portrait; the controller supports landscape right (+90 degrees) only.
    auto controller = std::make_shared<OrvixFixedOrientationViewController>(3);
    // The later steps depend on this start: from portrait, the transform of orientation 4 leads to
    // 4 and that of 3 leads to 3.
    ASSERT_EQ(ViewControllerOrientation(controller.get()), 1);
    PlatformPlayerSettings& settings = GetPlatformPlayerSettings();
    const bool useOSAutorotation = settings.useOSAutorotation;
    settings.useOSAutorotation = false;
    std::vector<std::string> posted;
    int token = 0;
    // The observer writes into a local vector by reference, so it has to be removed under the same
    // token before the test returns.
    for (const char* name : {kOrvixInterfaceWillChangeOrientation, kOrvixInterfaceDidChangeOrientation})
        host::NotificationCenter::Default().AddObserver(&token, name, nullptr, [&posted](const host::Notification& n) { posted.push_back(n.name); });
    host::View::SetAnimationsEnabled(true);

    host::TransitionCoordinator refused(TransformForOrientation(4));
    controller->ViewWillTransitionToSize(host::Size{1334, 750}, refused);
    EXPECT_TRUE(host::View::AreAnimationsEnabled());

    host::TransitionCoordinator accepted(TransformForOrientation(3));
    controller->ViewWillTransitionToSize(host::Size{1334, 750}, accepted);
    EXPECT_FALSE(host::View::AreAnimationsEnabled());
    // Animations stay held through the turn itself; the completion step is what releases them.
    accepted.RunAnimations();
    accepted.RunCompletions();
    EXPECT_TRUE(host::View::AreAnimationsEnabled());
    EXPECT_TRUE(posted.empty());

    controller->WillRotateToInterfaceOrientation(3, 0.0);
    EXPECT_FALSE(host::View::AreAnimationsEnabled());
    controller->DidRotateFromInterfaceOrientation(1);
    EXPECT_TRUE(host::View::AreAnimationsEnabled());
    EXPECT_EQ(posted, (std::vector<std::string>{kOrvixInterfaceWillChangeOrientation, kOrvixInterfaceDidChangeOrientation}));

    host::NotificationCenter::Default().RemoveObserver(&token);
    settings.useOSAutorotation = useOSAutorotation;
}

TEST(OrientationDeathTest, AnAngleThatIsNotARightAngleFailsTheAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The angle is in radians, here 45 degrees. The pattern is matched against the failed
    // condition's text on standard error, so renaming that variable breaks this check.
    EXPECT_DEATH(OrientationAfterTransform(1, host::AffineTransform::Rotation(M_PI / 4)), "rotDeg == 0");
}
} // namespace
