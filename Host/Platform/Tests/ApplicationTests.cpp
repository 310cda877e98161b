/*
 * Drives the application object through simulated lifecycle changes, a complete ApplicationMain
 * run, an uncaught assertion and an external screen. Delegate methods and notification observers
 * append names to local vectors, and the tests compare the collected sequences, so a missing,
 * repeated or reordered call fails as well as a wrong one. Requests that do not apply must leave
 * those sequences unchanged and show up in the log instead. Quitting is checked by exit code, and
 * the exception handler chain by what a dying child process prints.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/Exceptions.h"
#include "Host/Platform/Screen.h"
#include "PlatformTestSupport.h"

using namespace host;

namespace
{
// The shape the shell's controller takes: a delegate subclass that fills the methods it answers.
class RecordingDelegate : public ApplicationDelegate
{
public:
    explicit RecordingDelegate(std::vector<std::string>& log) : log(log)
    {
        // Inside the constructor a bare log would name the parameter, which these closures do not
        // capture; this->log reaches the member. That member is a reference, so the test's vector
        // has to outlive the delegate.
        didFinishLaunchingWithOptions = [this](Application& app, const Dictionary&) {
            this->log.push_back("launched");
            // The first activation schedules the start for the next pass, after it returned.
            RunLoop::Main().PerformAfterDelay(0, [this] { this->log.push_back("start"); });
            // Launching comes before activation: the state is still inactive here and has changed
            // by the time applicationDidBecomeActive is called.
            EXPECT_EQ(app.State(), ApplicationState::Inactive);
            return true;
        };
        applicationDidBecomeActive = [this](Application& app) {
            this->log.push_back("active");
            EXPECT_EQ(app.State(), ApplicationState::Active);
        };
        applicationWillResignActive = [this](Application&) { this->log.push_back("resign"); };
        applicationDidEnterBackground = [this](Application&) { this->log.push_back("background"); };
        applicationWillEnterForeground = [this](Application&) { this->log.push_back("foreground"); };
        applicationWillTerminate = [this](Application&) { this->log.push_back("terminate"); };
        // No memory-warning method: the notification still goes out.
    }
    std::vector<std::string>& log;
};
} // namespace

class ApplicationTest : public HostTest
{
};

TEST_F(ApplicationTest, LifecycleFollowsThePlatformOrderAndRefusesWhatDoesNotApply)
{
    std::vector<std::string> log;
    std::vector<std::string> notes;
    // One closure records all seven names into one vector, so the order between different
    // notifications can be checked. The address of notes identifies the observer.
    for (const char* name : {kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
                             kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                             kApplicationDidReceiveMemoryWarningNotification, kApplicationWillTerminateNotification})
        NotificationCenter::Default().AddObserver(&notes, name, nullptr, [&](const Notification& n) { notes.push_back(n.name); });

    RegisterDelegateClass("RecordingDelegate", [&] { return std::make_unique<RecordingDelegate>(log); });
    Application* app = Application::Launch(std::make_unique<RecordingDelegate>(log), {"skivdorn"}, {});
    ASSERT_NE(app, nullptr);
    // "start" is not here yet although its delay is zero: a zero delay still waits for a run loop
    // pass, which RunOnce supplies below.
    EXPECT_EQ(log, (std::vector<std::string>{"launched", "active"}));
    RunLoop::Main().RunOnce();
    EXPECT_EQ(log.back(), "start");

    log.clear();
    app->SimulateEnterBackground();  // resigns first
    app->SimulateEnterBackground();  // already there: reported
    app->SimulateBecomeActive();     // enters the foreground first
    app->SimulateEnterForeground();  // not in the background: reported
    app->SimulateMemoryWarning();
    // Five requests leave four entries: the first gives resign and background, the third
    // foreground and active. The two refused ones add nothing, and the memory warning has no
    // delegate method to record it.
    EXPECT_EQ(log, (std::vector<std::string>{"resign", "background", "foreground", "active"}));
    EXPECT_TRUE(Logged("cannot enter the background while it is in the background"));
    EXPECT_TRUE(Logged("cannot enter the foreground while it is active"));

    app->SimulateTerminate();
    EXPECT_EQ(log.back(), "terminate");
    EXPECT_FALSE(app->IsRunning());
    app->Run(); // returns at once after termination
    EXPECT_EQ(app->ExitCode(), 0);
    // Activation is listed twice, for the launch and for the return from the background. The
    // memory warning appears here although the delegate's log lacks it.
    EXPECT_EQ(notes, (std::vector<std::string>{kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
                                               kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                                               kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                                               kApplicationDidReceiveMemoryWarningNotification, kApplicationWillTerminateNotification}));
}

TEST_F(ApplicationTest, ApplicationMainRunsUntilQuitAndReturnsTheCode)
{
    std::vector<std::string> log;
    RegisterDelegateClass("Quitter", [&] {
        auto d = std::make_unique<ApplicationDelegate>();
        d->applicationDidBecomeActive = [&](Application& app) {
            log.push_back("active");
            // The quit comes from a timer, so ApplicationMain has to keep the loop running for
            // that second. The closure holds app by reference, which needs the application to
            // exist until the timer fires.
            RunLoop::Main().PerformAfterDelay(1.0, [&app] { app.Quit(3); });
        };
        return d;
    });
    char arg0[] = "skivdorn";
    // The same layout main receives: writable strings, then a null pointer that the count of 1
    // does not include.
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(ApplicationMain(1, argv, nullptr, "Quitter"), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"active"}));
    EXPECT_EQ(Application::Shared(), nullptr);
    // The delay of 1.0 is the whole run. Comparing it this closely works because host time here is
    // virtual, not elapsed wall time.
    EXPECT_DOUBLE_EQ(HostTimeSinceStartup(), 1.0);

    EXPECT_EQ(ApplicationMain(1, argv, nullptr, "NoSuchDelegate"), 1);
    EXPECT_TRUE(Logged("no class named NoSuchDelegate"));
}

namespace
{
// ChainedHandler is a plain function and can capture nothing, so the handler it replaced is kept
// here; null means there is no further one to call.
host::UncaughtExceptionHandler g_Previous = nullptr;
void ChainedHandler(const host::Exception& e)
{
    fprintf(stderr, "first: %s: %s (%zu frames)\n", e.name.c_str(), e.reason.c_str(), e.callStackSymbols.size());
    if (g_Previous)
        g_Previous(e);
}
void ReporterHandler(const host::Exception& e)
{
    fprintf(stderr, "reporter saw %s\n", e.reason.c_str());
}
} // namespace

TEST(ExceptionDeathTest, AssertionsReachTheHandlerChainAndEndTheProcess)
{
    // The block runs in a child process, so the handlers and g_Previous set in it do not reach
    // other tests. ReporterHandler is installed first and saved, then ChainedHandler prints its
    // own line before passing the exception on, which fixes the order of the two lines. In the
    // pattern the parentheses are escaped, and [1-9][0-9]* demands at least one stack frame.
    EXPECT_DEATH(
        {
            SetUncaughtExceptionHandler(ReporterHandler);
            g_Previous = GetUncaughtExceptionHandler();
            SetUncaughtExceptionHandler(ChainedHandler);
            RaiseAssertion("_window should be inited at this point");
        },
        "first: NSInternalInconsistencyException: _window should be inited at this point \\([1-9][0-9]* frames\\)\n"
        "reporter saw _window should be inited at this point");
}

TEST_F(ApplicationTest, ScreensConnectAndDisconnectWithNotifications)
{
    std::vector<std::string> notes;
    for (const char* name : {kScreenDidConnectNotification, kScreenDidDisconnectNotification})
        NotificationCenter::Default().AddObserver(&notes, name, nullptr, [&](const Notification& n) { notes.push_back(n.name); });
    ScreenDescription tv;
    tv.portraitSize = {1920, 1080};
    tv.scale = 1;
    tv.nativeScale = 1;
    auto external = Screen::Connect(tv);
    ASSERT_EQ(Screen::Screens().size(), 2u);
    EXPECT_EQ(Screen::Screens()[0], Screen::Main());
    EXPECT_EQ(Screen::Screens()[1], external);
    EXPECT_EQ(external->CurrentMode().size, (Size{1920, 1080}));
    // The second mode has half the width and height of the first: 1920 by 1080 becomes 960 by 540.
    external->SetCurrentMode(external->AvailableModes()[1]);
    EXPECT_EQ(external->CurrentMode().size, (Size{960, 540}));
    external->SetCurrentMode(ScreenMode{{123, 45}});
    EXPECT_TRUE(Logged("not one of the screen's modes"));
    Screen::Disconnect(external);
    // Repeated on purpose: the second call is only logged, and notes must still hold a single
    // disconnect at the end.
    Screen::Disconnect(external);
    EXPECT_TRUE(Logged("Only a connected external screen"));
    EXPECT_EQ(Screen::Screens().size(), 1u);
    EXPECT_EQ(notes, (std::vector<std::string>{kScreenDidConnectNotification, kScreenDidDisconnectNotification}));
}
