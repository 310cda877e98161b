#include <gtest/gtest.h>

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/UI/OrvixView.h"
#include "Classes/UI/OrvixViewController.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/Tests/PlatformTestSupport.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"

namespace
{
class OrvixViewTest : public HostTest
{
protected:
    void TearDown() override
    {
        ResetEngineEntryPointState();
        ResetScreenRecord();
        HostTest::TearDown();
    }
};

// Before the graphics device exists a size change only marks the view; each name of the rebuild clears the
// mark without touching a surface.
TEST_F(OrvixViewTest, AViewMadeFromAFrameAloneReportsPointsAsPixelsAndASizeChangeIsForgottenBeforeGraphics)
{
    ASSERT_FALSE(GetShellFlags().graphicsInitialized);
    using Rebuild = void (OrvixView::*)();
    const Rebuild rebuilds[] = {&OrvixView::RecreateRenderingSurface, &OrvixView::RecreateGLESSurface,
                                &OrvixView::RecreateRenderingSurfaceIfNeeded, &OrvixView::RecreateGLESSurfaceIfNeeded};
    for (Rebuild rebuild : rebuilds)
    {
        OrvixView view(host::Rect(0, 0, 320, 480));
        EXPECT_EQ(view.ContentScaleFactor(), 1.0);
        EXPECT_EQ(GetScreenRecord().systemWidth, 320);
        EXPECT_EQ(GetScreenRecord().systemHeight, 480);
        EXPECT_FALSE(view.ShouldRecreateView());

        view.SetBounds(host::Rect(0, 0, 480, 320));
        view.LayoutSubviews();
        EXPECT_TRUE(view.ShouldRecreateView());
        EXPECT_EQ(GetScreenRecord().systemWidth, 480);
        (view.*rebuild)();
        EXPECT_FALSE(view.ShouldRecreateView());
    }
}

// The game view reports the part of itself outside the screen's insets, in pixels with the origin at the
// bottom left, whenever its insets change; a system before 11.0 knows no insets and reports the whole view.
TEST_F(OrvixViewTest, TheSafeAreaIsTheInsetPartOfTheViewInPixelsFromTheBottomLeft)
{
    struct Case
    {
        const char* system;
        float x, y, width, height;
    };
    // A 375 x 812 point screen with insets top 44, left 10, bottom 34, right 6, drawn at scale 3.
    const Case cases[] = {
        {"12.1", 30, 102, (375 - 16) * 3, (812 - 78) * 3},
        {"10.3", 0, 0, 375 * 3, 812 * 3},
    };
    for (const Case& c : cases)
    {
        host::DeviceProfile profile;
        profile.systemVersion = c.system;
        profile.screen.portraitSize = {375, 812};
        profile.screen.scale = 3;
        profile.screen.safeAreaPortrait = {44, 10, 34, 6};
        host::Device::Current().SetProfile(profile);
        host::Application::Launch(std::make_unique<host::ApplicationDelegate>(), {}, {});
        auto window = std::make_shared<host::Window>(host::Screen::Main()->Bounds());
        window->MakeKeyAndVisible();
        auto view = std::make_shared<OrvixView>(window->Bounds(), 3.0);
        GetScreenRecord().safeArea = {-1, -1, -1, -1};
        window->AddSubview(view);
        window->LayoutIfNeeded();
        const ScreenRect& r = GetScreenRecord().safeArea;
        EXPECT_EQ(r.x, c.x) << c.system;
        EXPECT_EQ(r.y, c.y) << c.system;
        EXPECT_EQ(r.width, c.width) << c.system;
        EXPECT_EQ(r.height, c.height) << c.system;
        host::Application::Destroy();
    }
    host::Device::Current().SetProfile(host::DeviceProfile());
}

// Each check of the root controllers is an assertion failure with its own text.
TEST(OrvixViewControllerDeathTest, BadOrientationsAndAFixedRequestWithTheAutorotatingControllerFailTheirAssertions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ResetScreenRecord();
    EXPECT_DEATH(
        {
            OrvixAppController app;
            app.CreateOrvixViewControllerForOrientation(7);
        },
        "reason: 'bad UIInterfaceOrientation provided'");
    EXPECT_DEATH(
        {
            OrvixAppController app;
            app.CreateRootViewControllerForOrientation(0);
        },
        "reason: 'Bad UIInterfaceOrientation provided'");
    EXPECT_DEATH(OrvixDefaultViewController().SupportedInterfaceOrientations(),
                 "reason: 'OrvixDefaultViewController should be used only if orvix is set to autorotate'");
}
} // namespace
