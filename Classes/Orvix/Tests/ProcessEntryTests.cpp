/*
 * Exercises the steps of process start-up one by one: version flags, the safe-area method added on
 * older systems, the log hook, the uncaught-exception handler and the autorelease pool.
 * ShellInitialize acts on the current device profile and the state of standard output, so tests
 * arrange those before calling it. Handlers and descriptors are process-wide and are put back by
 * the fixture or the test, while the paths that end the process run in a death test's child.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Classes/Orvix/ProcessEntry.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/AutoreleasePool.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/Tests/PlatformTestSupport.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"

namespace
{
TEST(SystemVersionFlagsTest, EachFlagIsSetFromItsVersionOn)
{
    struct Case
    {
        const char* version;
        bool v7_0, v8_0, v9_0, v9_1, v10_3, v11_0;
    };
    // Versions compare by number, part by part: "10.3.3" counts as past 9.1 and 10.3, though as
    // text it would sort before "9.1".
    const Case cases[] = {
        {"7.1", true, false, false, false, false, false},
        {"10.3.3", true, true, true, true, true, false},
        {"11.0", true, true, true, true, true, true},
        {"", false, false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SystemVersionFlags f = ComputeSystemVersionFlags(c.version);
        EXPECT_EQ(f.v7_0, c.v7_0) << c.version;
        EXPECT_EQ(f.v8_0, c.v8_0) << c.version;
        EXPECT_EQ(f.v9_0, c.v9_0) << c.version;
        EXPECT_EQ(f.v9_1, c.v9_1) << c.version;
        EXPECT_EQ(f.v10_3, c.v10_3) << c.version;
        EXPECT_EQ(f.v11_0, c.v11_0) << c.version;
    }
}

class ProcessEntryTest : public HostTest
{
protected:
    void TearDown() override
    {
        EngineSetLogCallback(nullptr);
        host::SetUncaughtExceptionHandler(nullptr);
        HostTest::TearDown();
    }
    // The screen has the same insets whatever the system, 44 at the top and 34 at the bottom, so a
    // zero answer can only come from the version. The profile is set before Launch and the window,
    // so that both are made on that system.
    std::shared_ptr<host::Window> NotchedWindow(const char* system)
    {
        host::DeviceProfile profile;
        profile.systemVersion = system;
        profile.screen.safeAreaPortrait = {44, 0, 34, 0};
        host::Device::Current().SetProfile(profile);
        host::Application::Launch(std::make_unique<host::ApplicationDelegate>(), {}, {});
        auto window = std::make_shared<host::Window>(host::Screen::Main()->Bounds());
        window->MakeKeyAndVisible();
        return window;
    }
};

TEST_F(ProcessEntryTest, SafeAreaQueriesAnswerZeroOnSystemsWithoutThemAndTheScreensInsetsOnNewerOnes)
{
    auto window = NotchedWindow("12.1");
    ShellInitialize();
    auto view = std::make_shared<host::View>(window->Bounds());
    window->AddSubview(view);
    EXPECT_EQ(view->SafeAreaInsets().top, 44);
    EXPECT_EQ(view->SafeAreaInsets().bottom, 34);

    window = NotchedWindow("10.3");
    ShellInitialize();
    // On 10.3 the method is there because ShellInitialize added it; the death test below makes the
    // same query without that call.
    ASSERT_TRUE(host::View::RespondsToSafeAreaInsets());
    view = std::make_shared<host::View>(window->Bounds());
    window->AddSubview(view);
    EXPECT_EQ(view->SafeAreaInsets(), host::EdgeInsets());
    EXPECT_EQ(window->SafeAreaInsets(), host::EdgeInsets());
}

TEST_F(ProcessEntryTest, TheLogHookIsInstalledOnlyWhenStandardOutputIsUnusable)
{
    ShellInitialize();
    EXPECT_FALSE(ShellLogHookInstalled());

    // Earlier output is flushed while the descriptor still works, or it would be lost in the swap.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    // A descriptor opened for reading only: writes to standard output fail.
    const int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    dup2(readOnly, STDOUT_FILENO);
    close(readOnly);
    ShellInitialize();
    // The answer is kept and checked after standard output is restored: a failure reported before
    // that could not be printed, and an early return would leave the descriptor replaced. clearerr
    // removes the error mark a failed write leaves on the stream.
    const bool installed = ShellLogHookInstalled();
    clearerr(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_TRUE(installed);
}

// At namespace scope, so that the handler lambda can reach it without a capture.
std::vector<std::string> s_PreviousSaw;

TEST_F(ProcessEntryTest, AnUncaughtExceptionIsLoggedAndThePreviousHandlerStillRuns)
{
    s_PreviousSaw.clear();
    host::SetUncaughtExceptionHandler([](const host::Exception& e) { s_PreviousSaw.push_back(e.name + ": " + e.reason); });
    InstallUncaughtExceptionHandler();
    // Installing twice must not make the handler its own predecessor.
    InstallUncaughtExceptionHandler();
    ASSERT_EQ(host::GetUncaughtExceptionHandler(), &UncaughtExceptionHandler);
    host::GetUncaughtExceptionHandler()(host::Exception{"TestException", "went wrong", {"frame 0", "frame 1"}});
    // One entry shows that the earlier handler ran exactly once, even after two installs.
    EXPECT_EQ(s_PreviousSaw, (std::vector<std::string>{"TestException: went wrong"}));
}

TEST(ProcessEntryDeathTest, ASafeAreaQueryOnAnOldSystemWithoutTheAddedMethodEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            host::DeviceProfile profile;
            profile.systemVersion = "10.3";
            host::Device::Current().SetProfile(profile);
            host::View view(host::Rect(0, 0, 10, 10));
            view.SafeAreaInsets();
        },
        "NSInvalidArgumentException.*safeAreaInsets.*unrecognized selector");
}
// Start-up runs inside the process's own autorelease pool: the child ends right after the runtime's
// initialisation with the depth of the pools open there.
void StartAndExitWithThePoolDepth()
{
    static char name[] = "skivdorn";
    static char* argv[] = {name, nullptr};
    // _exit ends the child on the spot with the depth as its exit code, before any pool can close.
    // The expected code 1 therefore means exactly one open pool; 0 would mean none.
    ShellMain(1, argv, [] { _exit(host::AutoreleasePoolDepth()); });
}

TEST(ProcessEntryDeathTest, StartUpRunsInsideAnAutoreleasePool)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartAndExitWithThePoolDepth(), ::testing::ExitedWithCode(1), "");
}
} // namespace
