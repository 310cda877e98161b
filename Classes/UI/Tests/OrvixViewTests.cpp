#include <gtest/gtest.h>

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/UI/OrvixView.h"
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
} // namespace
