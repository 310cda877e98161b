/*
 * Checks view geometry, layout, rotation and touch routing by recording what the host calls on
 * views and controllers. RecordingView counts layouts and logs touches as strings;
 * RecordingController installs such a view as its own and logs appearance, layout and rotation
 * calls in order. Most tests launch an application, attach these to a key window, feed in
 * rotations or touches through Application and TouchRouter, and compare the logs. A log is cleared
 * where the calls of the set-up would get in the way.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/Screen.h"
#include "Host/Platform/StoreKit.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "PlatformTestSupport.h"

using namespace host;

namespace
{
class RecordingView : public View
{
public:
    using View::View;
    void LayoutSubviews() override { ++layouts; }
    void SafeAreaInsetsDidChange() override { ++safeAreaChanges; }
    void TouchesBegan(const TouchSet& t, const Event& e) override { Record("began", t, e); }
    void TouchesMoved(const TouchSet& t, const Event& e) override { Record("moved", t, e); }
    void TouchesEnded(const TouchSet& t, const Event& e) override { Record("ended", t, e); }
    void TouchesCancelled(const TouchSet& t, const Event& e) override { Record("cancelled", t, e); }
    // Logs the first touch of the set in this view's own coordinates, with its tap count and the
    // number of touches in the whole event. A touch at 310,610 on a view placed at 300,600 reads
    // "began 10,10". The set must not be empty.
    void Record(const char* what, const TouchSet& t, const Event& e)
    {
        Point p = t[0]->LocationInView(this);
        events.push_back(std::string(what) + " " + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)) +
                         " taps=" + std::to_string(t[0]->TapCount()) + " all=" + std::to_string(e.AllTouches().size()));
        // Kept apart from the text so that times can be compared as doubles. An entry is added
        // along with each event.
        timestamps.push_back(t[0]->Timestamp());
    }
    int layouts = 0;
    int safeAreaChanges = 0;
    std::vector<std::string> events;
    std::vector<double> timestamps;
};

class RecordingController : public ViewController
{
public:
    explicit RecordingController(unsigned mask = kOrientationMaskAll) : mask(mask) {}
    // The view starts at 10 by 10, so a screen-sized view in a test got its size from the window.
    void LoadView() override { SetView(std::make_shared<RecordingView>(Rect(0, 0, 10, 10))); }
    unsigned SupportedInterfaceOrientations() const override { return mask; }
    void ViewWillLayoutSubviews() override { calls.push_back("willLayout"); }
    void ViewDidLayoutSubviews() override { calls.push_back("didLayout"); }
    void ViewWillAppear(bool) override { calls.push_back("willAppear"); }
    void ViewDidAppear(bool) override { calls.push_back("didAppear"); }
    void ViewWillDisappear(bool) override { calls.push_back("willDisappear"); }
    void ViewDidDisappear(bool) override { calls.push_back("didDisappear"); }
    void WillRotateToInterfaceOrientation(int o, double) override { calls.push_back("willRotate " + std::to_string(o)); }
    void DidRotateFromInterfaceOrientation(int o) override { calls.push_back("didRotate " + std::to_string(o)); }
    void ViewWillTransitionToSize(Size size, TransitionCoordinator& c) override
    {
        // Recovers the angle from the matrix: a quarter turn has a = 0 and b = 1, and atan2(1, 0)
        // is 90 degrees. Rounding removes the floating-point remainder.
        AffineTransform t = c.TargetTransform();
        int degrees = static_cast<int>(std::lround(std::atan2(t.b, t.a) * 180 / M_PI));
        calls.push_back("transition " + std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height)) +
                        " " + std::to_string(degrees) + " from " + std::to_string(InterfaceOrientation()));
        // The completion logs the orientation again. The entry above still has the old one, "from
        // 1", while the completion has the new one and the new width, "completion 3 667". It
        // captures this controller, which must outlive the transition.
        c.AnimateAlongsideTransition(nullptr, [this](TransitionCoordinator&) {
            calls.push_back("completion " + std::to_string(InterfaceOrientation()) + " " +
                            std::to_string(static_cast<int>(GetView()->Bounds().size.width)));
        });
    }
    unsigned mask;
    std::vector<std::string> calls;
};

std::unique_ptr<ApplicationDelegate> EmptyDelegate()
{
    return std::make_unique<ApplicationDelegate>();
}
} // namespace

class ViewTest : public HostTest
{
};

TEST_F(ViewTest, TransformedFramesAndConversionsAgree)
{
    auto root = std::make_shared<View>(Rect(0, 0, 400, 800));
    auto child = std::make_shared<View>(Rect(100, 200, 100, 50));
    root->AddSubview(child);
    EXPECT_EQ(child->Frame(), Rect(100, 200, 100, 50));

    // A quarter turn swaps the frame's sides around the same centre.
    child->SetTransform(AffineTransform::Rotation(M_PI / 2));
    // The centre stays at 150,225. Half of the swapped sides is 25 and 50, which puts the origin
    // at 125,175.
    EXPECT_EQ(child->Frame(), Rect(125, 175, 50, 100));
    EXPECT_EQ(child->Bounds().size, (Size{100, 50}));
    // The child's top-left corner turned to the top-right of its frame.
    Point corner = child->ConvertPointToView({0, 0}, root.get());
    // The corner lies 50 left of and 25 above the centre. The quarter turn takes that to 25 right
    // and 50 above, so 150 + 25 and 225 - 50 both give 175. The tolerance is there because the
    // cosine of a quarter turn is not exactly zero in doubles.
    EXPECT_NEAR(corner.x, 175, 1e-9);
    EXPECT_NEAR(corner.y, 175, 1e-9);
    Point back = child->ConvertPointFromView(corner, root.get());
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);

    // Setting the frame under a transform sizes the bounds untransformed.
    child->SetFrame(Rect(0, 0, 60, 200));
    // The quarter turn is still in place, so a frame 60 wide and 200 high means bounds 200 wide
    // and 60 high.
    EXPECT_EQ(child->Bounds().size, (Size{200, 60}));

    // A bounds origin scrolls the content.
    auto outer = std::make_shared<View>(Rect(0, 0, 400, 800));
    outer->AddSubview(root);
    auto grand = std::make_shared<View>(Rect(10, 10, 5, 5));
    root->AddSubview(grand);
    root->SetBounds(Rect(0, 100, 400, 800));
    // The point lies at 10,10 in root's coordinates, and root's bounds begin at y = 100, so it
    // appears at 10 - 100 = -90.
    EXPECT_EQ(grand->ConvertPointToView({0, 0}, outer.get()), (Point{10, -90}));
}

TEST_F(ViewTest, FlexibleSubviewsFollowTheirSuperviewAndLayerTracksScale)
{
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto fill = std::make_shared<View>(Rect(0, 0, 320, 480));
    fill->SetAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    auto margin = std::make_shared<View>(Rect(20, 20, 100, 100));
    margin->SetAutoresizingMask(kAutoresizingFlexibleLeftMargin);
    root->AddSubview(fill);
    root->AddSubview(margin);
    root->SetFrame(Rect(0, 0, 480, 320));
    EXPECT_EQ(fill->Frame(), Rect(0, 0, 480, 320));
    // The superview grew by 160 in width. The left margin is the one flexible part, so it takes
    // the whole change, 20 + 160 = 180, and the size stays. With nothing flexible vertically, y
    // stays at 20.
    EXPECT_EQ(margin->Frame(), Rect(180, 20, 100, 100));

    fill->SetContentScaleFactor(2);
    EXPECT_EQ(fill->GetLayer().PixelSize(), (Size{960, 640}));
    fill->SetBounds(Rect(0, 0, 100.75, 50.25));
    // The pixel size follows the bounds and drops fractions: 100.75 * 2 = 201.5 becomes 201, and
    // 50.25 * 2 = 100.5 becomes 100.
    EXPECT_EQ(fill->GetLayer().PixelSize(), (Size{201, 100}));
}

TEST_F(ViewTest, LayoutRunsOncePerRequestWithControllerCallsAndSafeAreaReports)
{
    DeviceProfile profile;
    profile.screen.portraitSize = {375, 812};
    profile.screen.scale = 3;
    profile.screen.safeAreaPortrait = {44, 0, 34, 0};
    profile.screen.safeAreaLandscape = {0, 44, 21, 44};
    // The profile is set before the launch and before the window takes its size from the screen,
    // so both use the 375 by 812 screen.
    Device::Current().SetProfile(profile);
    Application::Launch(EmptyDelegate(), {}, {});

    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    auto controller = std::make_shared<RecordingController>();
    window->MakeKeyAndVisible();
    window->SetRootViewController(controller);
    // The cast holds because LoadView creates a RecordingView.
    auto* view = static_cast<RecordingView*>(controller->GetView().get());
    auto banner = std::make_shared<RecordingView>(Rect(0, 700, 375, 112));
    view->AddSubview(banner);

    // The empty block gives the run loop something to do in one pass that does not wait. By the
    // end of it the layout has run once, without the test asking for it.
    RunLoop::Main().PerformBlock([] {});
    RunLoop::Main().RunOnce(kRunLoopDefaultMode, false);
    EXPECT_EQ(view->Bounds().size, (Size{375, 812}));
    EXPECT_EQ(view->layouts, 1);
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"willAppear", "didAppear", "willLayout", "didLayout"}));
    EXPECT_EQ(view->SafeAreaInsets(), (EdgeInsets{44, 0, 34, 0}));
    // The banner spans 700 to 812, down to the bottom edge, so it overlaps the bottom inset of 34.
    // It starts far below the top inset of 44 and reports 0 there.
    EXPECT_EQ(banner->SafeAreaInsets(), (EdgeInsets{0, 0, 34, 0}));
    EXPECT_EQ(view->safeAreaChanges, 1);

    // Nothing changed: no second layout.
    window->LayoutIfNeeded();
    EXPECT_EQ(view->layouts, 1);
    // A request marks the view, and the next LayoutIfNeeded on the window finds it further down
    // the tree.
    view->SetNeedsLayout();
    window->LayoutIfNeeded();
    EXPECT_EQ(view->layouts, 2);
}

TEST_F(ViewTest, RotationFollowsTheDeviceWhereTheRootControllerAllows)
{
    Application::Launch(EmptyDelegate(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    // The mask allows orientations 1, portrait, and 3, landscape right. Orientation 4, landscape
    // left, is the one refused below.
    auto controller = std::make_shared<RecordingController>(OrientationMaskBit(1) | OrientationMaskBit(3));
    window->MakeKeyAndVisible();
    window->SetRootViewController(controller);
    controller->calls.clear();
    Application& app = *Application::Shared();

    app.SimulateDeviceRotation(kOrientationLandscapeRight);
    // The layout falls between the transition call and its completion, so the completion already
    // sees the new size.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"transition 667x375 90 from 1", "willLayout", "didLayout", "completion 3 667"}));
    EXPECT_EQ(app.StatusBarOrientation(), 3);
    EXPECT_EQ(Screen::Main()->Bounds().size, (Size{667, 375}));
    EXPECT_EQ(window->Bounds().size, (Size{667, 375}));

    // Not supported: the device turns, the interface stays.
    controller->calls.clear();
    app.SimulateDeviceRotation(kOrientationLandscapeLeft);
    EXPECT_TRUE(controller->calls.empty());
    EXPECT_EQ(app.StatusBarOrientation(), 3);
    EXPECT_EQ(Device::Current().Orientation(), 4);

    // Back to portrait is a quarter turn the other way.
    app.SimulateDeviceRotation(kOrientationPortrait);
    // The device comes from orientation 4, but the interface had stayed at 3. The turn is reckoned
    // from the interface, hence "from 3".
    EXPECT_EQ(controller->calls.front(), "transition 375x667 -90 from 3");

    // A root controller that allows only landscape left turns the interface without rotation calls.
    auto fixed = std::make_shared<RecordingController>(OrientationMaskBit(4));
    window->SetRootViewController(fixed);
    EXPECT_EQ(app.StatusBarOrientation(), 4);
    // The view already has its landscape size, though no layout call has been logged yet; the
    // layout itself is still to come.
    EXPECT_EQ(fixed->GetView()->Bounds().size, (Size{667, 375}));
    EXPECT_EQ(fixed->calls, (std::vector<std::string>{"willAppear", "didAppear"}));
    EXPECT_EQ(controller->calls.back(), "didDisappear");
}

TEST_F(ViewTest, OldSystemsGetWillAndDidRotate)
{
    DeviceProfile profile;
    // With this version the controller gets the willRotate and didRotate pair in place of the size
    // transition.
    profile.systemVersion = "7.1";
    Device::Current().SetProfile(profile);
    Application::Launch(EmptyDelegate(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    auto controller = std::make_shared<RecordingController>();
    window->MakeKeyAndVisible();
    window->SetRootViewController(controller);
    controller->calls.clear();
    Application::Shared()->SimulateDeviceRotation(kOrientationPortraitUpsideDown);
    // The first call names the orientation being entered, 2, and the last the one that was left,
    // 1. The layout lies between them.
    EXPECT_EQ(controller->calls, (std::vector<std::string>{"willRotate 2", "willLayout", "didLayout", "didRotate 1"}));
}

TEST_F(ViewTest, TouchesReachTheHitViewWithPhasesTapsAndHostTime)
{
    Application::Launch(EmptyDelegate(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    window->MakeKeyAndVisible();
    // The window's recognizers would hold back the start of a touch, as the last test shows.
    // Turning that off lets it arrive at once.
    for (auto& g : window->GestureRecognizers())
        g->SetDelaysTouchesBegan(false);
    auto game = std::make_shared<RecordingView>(Screen::Main()->Bounds());
    game->SetMultipleTouchEnabled(true);
    auto button = std::make_shared<RecordingView>(Rect(300, 600, 50, 50));
    // Covers the whole screen and is added last, so it lies on top. Being hidden, it must let
    // touches through to the views below.
    auto hiddenOver = std::make_shared<RecordingView>(Rect(0, 0, 375, 667));
    hiddenOver->SetHidden(true);
    window->AddSubview(game);
    game->AddSubview(button);
    window->AddSubview(hiddenOver);

    TouchRouter& router = TouchRouter::Get();
    HostClock::Get().AdvanceBy(500000000);
    router.Post({1, TouchPhase::Began, {100, 200}});
    router.Post({2, TouchPhase::Began, {310, 610}});
    RunLoop::Main().AcceptInput();
    // Moves the clock between the two batches, so the first touches carry 0.5 seconds and the
    // later ones 0.516666667.
    HostClock::Get().AdvanceBy(16666667);
    router.Post({1, TouchPhase::Moved, {110, 190}});
    router.Post({1, TouchPhase::Ended, {110, 190}});
    router.Post({2, TouchPhase::Cancelled, {310, 610}});
    RunLoop::Main().AcceptInput();
    // The last number counts the touches live at that moment. Finger 1 begins alone, then moves
    // and ends while finger 2 is down. By the time finger 2 is cancelled, finger 1 has gone, so
    // the button logs 1.
    EXPECT_EQ(game->events, (std::vector<std::string>{"began 100,200 taps=1 all=1", "moved 110,190 taps=1 all=2", "ended 110,190 taps=1 all=2"}));
    EXPECT_EQ(button->events, (std::vector<std::string>{"began 10,10 taps=1 all=2", "cancelled 10,10 taps=1 all=1"}));
    EXPECT_DOUBLE_EQ(game->timestamps[0], 0.5);
    EXPECT_DOUBLE_EQ(game->timestamps[2], 0.516666667);
    EXPECT_EQ(router.LiveTouchCount(), 0u);

    // A quick second tap nearby counts two; a view without multiple touch refuses a second finger.
    game->events.clear();
    game->SetMultipleTouchEnabled(false);
    // Lands two points away, both across and down, from where finger 1 lifted, with no time passed
    // on the clock, so it counts as a second tap. Finger 4 also falls on the game view while
    // finger 3 is down, so neither its start nor its end is logged.
    router.Post({3, TouchPhase::Began, {112, 192}});
    router.Post({4, TouchPhase::Began, {50, 50}});
    router.Post({3, TouchPhase::Ended, {112, 192}});
    router.Post({4, TouchPhase::Ended, {50, 50}});
    RunLoop::Main().AcceptInput();
    EXPECT_EQ(game->events, (std::vector<std::string>{"began 112,192 taps=2 all=1", "ended 112,192 taps=2 all=1"}));
}

// The store's product sheet covers the game while it is up; only a tap on its top bar (its Done button)
// closes it, and the game's view gets touches again.
TEST_F(ViewTest, TheProductSheetTakesTheTouchesUntilItsDoneBarIsTapped)
{
    Application::Launch(EmptyDelegate(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    window->MakeKeyAndVisible();
    for (auto& g : window->GestureRecognizers())
        g->SetDelaysTouchesBegan(false);
    auto root = std::make_shared<RecordingController>();
    window->SetRootViewController(root);
    auto game = std::make_shared<RecordingView>(Screen::Main()->Bounds());
    // The game view goes straight into the window, beside the root controller's view. The sheet
    // therefore has to cover more than the view of the controller that presents it.
    window->AddSubview(game);
    auto sheet = std::make_shared<SKStoreProductViewController>();
    int finished = 0;
    // Counts the call and dismisses the sheet, so one tap on the bar should give exactly one
    // count.
    sheet->didFinish = [&](SKStoreProductViewController& s) {
        ++finished;
        s.DismissViewController(true, nullptr);
    };
    root->PresentViewController(sheet, true, nullptr);

    TouchRouter& router = TouchRouter::Get();
    // Posts the start and end of a tap together, then has the run loop take them in.
    auto tap = [&](int finger, Point at) {
        router.Post({finger, TouchPhase::Began, at});
        router.Post({finger, TouchPhase::Ended, at});
        RunLoop::Main().AcceptInput();
    };
    tap(1, {187, 500});
    // One point below the lower edge of the bar, the closest miss.
    tap(2, {187, SKStoreProductViewController::kBarHeight + 1});
    EXPECT_TRUE(game->events.empty());
    EXPECT_EQ(finished, 0);
    tap(3, {340, 30});
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(root->PresentedViewController(), nullptr);
    tap(4, {187, 500});
    // The same spot as the first tap. Now that the sheet has gone, the view logs the start and the
    // end.
    EXPECT_EQ(game->events.size(), 2u);
}

TEST_F(ViewTest, HeldTouchBeganArrivesWithTheNextEventAndIgnoredInteractionDropsTouches)
{
    Application::Launch(EmptyDelegate(), {}, {});
    auto window = std::make_shared<Window>(Screen::Main()->Bounds());
    window->MakeKeyAndVisible();
    auto game = std::make_shared<RecordingView>(Screen::Main()->Bounds());
    window->AddSubview(game);
    TouchRouter& router = TouchRouter::Get();
    // Deliver takes the time from its argument, so this test does not move the clock. The window's
    // recognizers keep their delay here, and the start is held back.
    router.Deliver({1, TouchPhase::Began, {5, 5}}, 1.0);
    EXPECT_TRUE(game->events.empty());
    router.Deliver({1, TouchPhase::Moved, {6, 6}}, 1.1);
    // The held start comes first and keeps its own place and time, 5,5 at 1.0, although it is
    // handed over together with the move at 1.1.
    EXPECT_EQ(game->events, (std::vector<std::string>{"began 5,5 taps=1 all=1", "moved 6,6 taps=1 all=1"}));
    EXPECT_DOUBLE_EQ(game->timestamps[0], 1.0);

    Application::Shared()->BeginIgnoringInteractionEvents();
    // The end is dropped, so the touch still counts as live. That is why resigning active later
    // cancels it at 6,6, its last known place.
    router.Deliver({1, TouchPhase::Ended, {6, 6}}, 1.2);
    EXPECT_EQ(game->events.size(), 2u);
    Application::Shared()->EndIgnoringInteractionEvents();
    // Resigning active cancels live touches.
    Application::Shared()->SimulateResignActive();
    EXPECT_EQ(game->events.back(), "cancelled 6,6 taps=1 all=1");
}
