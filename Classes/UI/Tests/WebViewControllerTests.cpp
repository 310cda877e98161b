/*
 * Drives WebViewController through the host platform's application, window and main run loop, with
 * one page from a temporary file and several addresses that fail to load. The controller tests
 * call Load, run the loop until the web view stops loading, then compare its content and check
 * whether the views are still on the window. The error page's escaping is tested by a direct call,
 * which needs no application and so no fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Classes/UI/WebViewController.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/Tests/PlatformTestSupport.h"
#include "Host/Platform/View.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Testing/TestFolder.h"

namespace
{
class WebViewControllerTest : public HostTest
{
protected:
    void SetUp() override
    {
        // Load looks up the shared application's key window, so the launch and the key window must
        // both come before a test's first Load.
        HostTest::SetUp();
        host::Application::Launch(std::make_unique<host::ApplicationDelegate>(), {}, {});
        window = std::make_shared<host::Window>(host::Screen::Main()->Bounds());
        window->MakeKeyAndVisible();
    }
    void TearDown() override
    {
        window.reset();
        host::Application::Destroy();
        HostTest::TearDown();
    }
    // Runs the main loop until the page has loaded or failed.
    static void WaitForPage(WebViewController& controller)
    {
        // A failed assertion returns from this helper only; the calling test still goes on to its
        // own checks.
        ASSERT_TRUE(host::RunLoop::Main().RunUntil([&] { return !controller.GetWebView()->IsLoading(); }));
    }
    std::shared_ptr<host::Window> window;
};

TEST_F(WebViewControllerTest, APageShowsOverTheWindowAndCloseTakesItAway)
{
    std::string name = orvix_test::FolderPath("page-XXXXXX");
    // mkstemp overwrites the X's in place, so path holds the real file name once it returns.
    char* path = name.data();
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string page = "<html>rings</html>";
    ASSERT_EQ(write(fd, page.data(), page.size()), static_cast<ssize_t>(page.size()));
    close(fd);

    WebViewController controller;
    controller.Load(std::string("file://") + path);
    EXPECT_EQ(controller.GetWebView()->Superview(), window.get());
    EXPECT_EQ(controller.GetCloseButton()->Superview(), window.get());
    EXPECT_FALSE(host::Application::Shared()->IsStatusBarHidden());
    WaitForPage(controller);
    EXPECT_EQ(controller.GetWebView()->Content(), page);

    // Pausing first gives the later kPlayerRunning check its meaning: only a change made by the
    // button's action can satisfy it.
    SetPlayerPause(kPlayerPaused, false);
    controller.GetCloseButton()->SimulateTouchUpInside();
    EXPECT_EQ(controller.GetWebView()->Superview(), nullptr);
    EXPECT_EQ(controller.GetCloseButton()->Superview(), nullptr);
    EXPECT_TRUE(host::Application::Shared()->IsStatusBarHidden());
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    remove(path);
}

TEST_F(WebViewControllerTest, AnAddressThatFailsShowsTheErrorPage)
{
    for (const char* url : {"ftp://example.invalid/page", "file:///no/such/page.html", "javascript:alert(1)"})
    {
        WebViewController controller;
        controller.Load(url);
        WaitForPage(controller);
        const std::string& content = controller.GetWebView()->Content();
        // rfind with position 0 can match only at the start, so this compares the prefix and
        // leaves the error text free to differ by address.
        EXPECT_EQ(content.rfind("<html><center><font size=+5 color='red'>An error occurred:<br>", 0), 0u) << url;
        controller.Action();
        EXPECT_EQ(controller.GetWebView()->Superview(), nullptr);
    }
}

TEST(WebViewErrorPage, TheErrorTextIsShownNotRun)
{
    EXPECT_EQ(WebViewErrorPage("<script>alert('x') & \"y\"</script>"),
        "<html><center><font size=+5 color='red'>An error occurred:<br>&lt;script&gt;alert(&#39;x&#39;) &amp; &quot;y&quot;&lt;/script&gt;</font></center></html>");
}
} // namespace
