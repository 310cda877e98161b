// The layer's window on a private virtual X server: frames on screen, repaint after exposure, mouse
// button 1 as touches of the key window, and the close request ending the application.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Host/GL/GL.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Touch.h"
#include "Host/Platform/View.h"

// After the host headers: X11 defines macros that clash with them.
#include "VirtualDisplay.h"

namespace
{
// Shared by the whole suite. Null means there is no server, and SetUp then skips the test; the
// display-loss test may also leave it null.
testx::VirtualDisplay* g_Server = nullptr;
std::string g_NoServer;

// A view of 40×30 points at scale 2 that records the touches it gets.
class TouchView : public host::View
{
public:
    using host::View::View;
    void TouchesBegan(const host::TouchSet& t, const host::Event&) override { Note("began", t); }
    void TouchesMoved(const host::TouchSet& t, const host::Event&) override { Note("moved", t); }
    void TouchesEnded(const host::TouchSet& t, const host::Event&) override { Note("ended", t); }
    void TouchesCancelled(const host::TouchSet& t, const host::Event&) override { Note("cancelled", t); }
    std::vector<std::string> seen;

protected:
    // SetUp casts the view's layer to EAGLLayer without a check, which holds because of this
    // override.
    std::shared_ptr<host::Layer> CreateLayer() override { return std::make_shared<host::EAGLLayer>(); }

private:
    // Writes one entry per touch, such as "began 10,5"; fractions of a point are cut off, not
    // rounded.
    void Note(const char* phase, const host::TouchSet& touches)
    {
        for (const auto& t : touches)
        {
            host::Point p = t->LocationInView(nullptr);
            seen.push_back(std::string(phase) + " " + std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)));
        }
    }
};

class X11WindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_Server = new testx::VirtualDisplay;
        if (!g_Server->Start(g_NoServer))
        {
            delete g_Server;
            g_Server = nullptr;
        }
        else
            setenv("DISPLAY", g_Server->Name().c_str(), 1);
    }
    // Deleting the server also stops its process, and a null pointer is fine here when none was
    // started.
    static void TearDownTestSuite()
    {
        delete g_Server;
        g_Server = nullptr;
    }
    void SetUp() override
    {
        if (!g_Server)
            GTEST_SKIP() << "No virtual X server can be started here: " << g_NoServer;
        std::string reason;
        if (!host::EAGLContext::Available(&reason))
            GTEST_SKIP() << "EGL is not available here: " << reason;
        // The application, clock, run loop, notification centre and touch router are process-wide,
        // so whatever an earlier test left in them is cleared first.
        host::Application::Destroy();
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        host::RunLoop::Main().RemoveAll();
        host::NotificationCenter::Default().RemoveAll();
        host::TouchRouter::Get().Reset();
        host::SetLogSink([this](host::LogLevel, const char* text) { logs.push_back(text); });
        // Connected before the window is shown: the constructor starts listening for mapped
        // windows, and a window mapped earlier would leave WaitForMappedWindow blocked.
        client = std::make_unique<testx::Client>(g_Server->Name());
        ASSERT_NE(client->display, nullptr);

        context = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES2);
        ASSERT_TRUE(context && host::EAGLContext::SetCurrentContext(context));
        window = std::make_shared<host::Window>(host::Rect(0, 0, 40, 30));
        // The touch test expects "began" as soon as input is accepted, so no recogniser may hold
        // it back.
        for (auto& g : window->GestureRecognizers())
            g->SetDelaysTouchesBegan(false);
        view = std::make_shared<TouchView>(host::Rect(0, 0, 40, 30));
        // 40×30 points at scale 2 make the 80×60 pixels that Present and the size checks count on.
        view->SetContentScaleFactor(2);
        window->AddSubview(view);
        window->MakeKeyAndVisible();
        layer = static_cast<host::EAGLLayer*>(&view->GetLayer());
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        ASSERT_TRUE(context->RenderbufferStorage(GL_RENDERBUFFER, layer));
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);

        // Asserted before the wait below, which has no time limit and would hang if no window
        // came.
        ASSERT_TRUE(layer->ShowInWindow(true));
        shown = client->WaitForMappedWindow();
    }
    // GoogleTest runs this even when SetUp skipped or failed halfway, so the members may still be
    // null.
    void TearDown() override
    {
        // The window on screen is closed while the view that owns the layer is still alive.
        if (layer)
            layer->ShowInWindow(false);
        if (context)
        {
            // Deleting GL objects needs the context current, so it is released only after this.
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &color);
            host::EAGLContext::SetCurrentContext(nullptr);
        }
        view.reset();
        window.reset();
        context.reset();
        client.reset();
        host::Application::Destroy();
        host::RunLoop::Main().RemoveAll();
        host::NotificationCenter::Default().RemoveAll();
        host::SetLogSink(nullptr);
    }
    // Top half one colour, bottom half another, then presented.
    void Present(float top[3], float bottom[3])
    {
        glViewport(0, 0, 80, 60);
        glClearColor(top[0], top[1], top[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom, so scissor rows 0 to 29 are the lower half, seen on
        // screen as rows 30 to 59.
        glScissor(0, 0, 80, 30);
        glClearColor(bottom[0], bottom[1], bottom[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // A failed assertion here returns from Present alone; the calling test carries on.
        ASSERT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    }
    // Runs the main loop up to the window's next look at its events: on the virtual clock an idle pass
    // moves time to it, the next one fires it.
    void Pass()
    {
        host::RunLoop::Main().RunOnce();
        host::RunLoop::Main().RunOnce();
    }

    std::vector<std::string> logs;
    std::unique_ptr<testx::Client> client;
    std::shared_ptr<host::EAGLContext> context;
    std::shared_ptr<host::Window> window;
    std::shared_ptr<TouchView> view;
    // Borrowed from the view, which must outlive its use.
    host::EAGLLayer* layer = nullptr;
    GLuint color = 0, framebuffer = 0;
    ::Window shown = 0;
};
} // namespace

TEST_F(X11WindowTest, PresentedFramesAppearAtPixelSizeAndComeBackAfterExposure)
{
    EXPECT_EQ(client->Title(shown), "Skivdorn");
    float red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
    Present(red, green);
    // A local server maps the frame's memory: no copy of it travels through the connection.
    EXPECT_TRUE(layer->WindowSharesMemory());
    int width = 0, height = 0;
    client->Size(shown, width, height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
    // Top row first, as the frame reads.
    EXPECT_EQ(client->Pixel(shown, 0, 0), 0xFF0000ul);
    // Row 29 is the last of the top half and row 30 the first of the bottom half, so a frame that
    // is flipped or off by one row fails.
    EXPECT_EQ(client->Pixel(shown, 79, 29), 0xFF0000ul);
    EXPECT_EQ(client->Pixel(shown, 0, 30), 0x00FF00ul);
    EXPECT_EQ(client->Pixel(shown, 79, 59), 0x00FF00ul);
    Present(blue, blue);
    // No wait is needed: showing a frame ends with a round trip to the server, so the grab sees
    // it.
    EXPECT_EQ(client->Pixel(shown, 40, 10), 0x0000FFul);

    // Another window covers it and goes; without a new present the window draws its last frame again.
    Display* d = client->display;
    ::Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0xFFFFFF);
    XMapWindow(d, cover);
    // The client listens on the root window, so it is told of its own cover window too.
    client->WaitForMappedWindow();
    EXPECT_EQ(client->Pixel(shown, 40, 10), 0xFFFFFFul);
    XDestroyWindow(d, cover);
    // Makes sure the server has destroyed the cover, and so queued the exposure, before the window
    // looks at its events.
    XSync(d, False);
    Pass();
    EXPECT_EQ(client->Pixel(shown, 40, 10), 0x0000FFul);
    EXPECT_EQ(client->Pixel(shown, 40, 50), 0x0000FFul);
}

TEST_F(X11WindowTest, ButtonOneBecomesATouchInPointsOfTheKeyWindow)
{
    float grey[3] = {0.5f, 0.5f, 0.5f};
    Present(grey, grey);
    client->Mouse(shown, MotionNotify, 0, 5, 5); // no button down: no touch
    // Button 3 reaches the window but neither starts a touch here nor, when released below, ends
    // the one button 1 holds.
    client->Mouse(shown, ButtonPress, Button3, 5, 5);
    client->Mouse(shown, ButtonPress, Button1, 20, 10);
    client->Mouse(shown, MotionNotify, Button1, 40, 30);
    client->Mouse(shown, ButtonRelease, Button3, 40, 30);
    client->Mouse(shown, ButtonRelease, Button1, 60, 50);
    Pass();
    // Handling the window's events only posts the touches; the view gets them when the loop
    // accepts input.
    host::RunLoop::Main().AcceptInput();
    // Pixels are halved into points: the press at 20,10 becomes 10,5 and the release at 60,50
    // becomes 30,25.
    EXPECT_EQ(view->seen, (std::vector<std::string>{"began 10,5", "moved 20,15", "ended 30,25"}));
    EXPECT_EQ(host::TouchRouter::Get().LiveTouchCount(), 0u);

    // Events also come in with the next present, not only between frames.
    client->Mouse(shown, ButtonPress, Button1, 2, 2);
    // No pass of the loop comes in between: showing a frame handles the waiting events before it
    // draws.
    Present(grey, grey);
    host::RunLoop::Main().AcceptInput();
    ASSERT_EQ(view->seen.size(), 4u);
    EXPECT_EQ(view->seen[3], "began 1,1");
}

TEST_F(X11WindowTest, ClosingTheWindowTerminatesTheApplicationOnce)
{
    int terminations = 0;
    auto delegate = std::make_unique<host::ApplicationDelegate>();
    delegate->applicationWillTerminate = [&](host::Application&) { ++terminations; };
    host::Application* app = host::Application::Launch(std::move(delegate), {}, {});
    ASSERT_NE(app, nullptr);
    // A close request of another kind of client message is not a close.
    XEvent other;
    memset(&other, 0, sizeof other);
    other.xclient.type = ClientMessage;
    other.xclient.window = shown;
    // The data below still carries the delete atom, so the message type alone must make the window
    // ignore this event.
    other.xclient.message_type = XInternAtom(client->display, "SOMETHING_ELSE", False);
    other.xclient.format = 32;
    other.xclient.data.l[0] = static_cast<long>(XInternAtom(client->display, "WM_DELETE_WINDOW", False));
    XSendEvent(client->display, shown, False, NoEventMask, &other);
    XSync(client->display, False);
    Pass();
    Pass();
    EXPECT_EQ(terminations, 0);

    client->Close(shown);
    // The second request arrives while the first is being carried out; the window's closing flag
    // drops it.
    client->Close(shown);
    // Termination is queued as a block on the main loop, so it comes on a later pass rather than
    // while the events are read.
    EXPECT_TRUE(host::RunLoop::Main().RunUntil([&] { return terminations > 0; }));
    // Further passes give a wrongly queued second termination the chance to show up in the count.
    Pass();
    Pass();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(app->IsRunning());
    EXPECT_EQ(app->ExitCode(), 0);
}

TEST_F(X11WindowTest, LosingTheDisplayEndsTheApplicationInsteadOfTheProcess)
{
    int terminations = 0;
    auto delegate = std::make_unique<host::ApplicationDelegate>();
    delegate->applicationWillTerminate = [&](host::Application&) { ++terminations; };
    host::Application* app = host::Application::Launch(std::move(delegate), {}, {});
    ASSERT_NE(app, nullptr);
    // The client must close while the server still runs. The handler that survives a lost
    // connection is set for the window's own display alone; on this one, Xlib's default would end
    // the process.
    client.reset();
    // Stop also waits for the server to exit, so the window's next round trip finds the connection
    // broken.
    g_Server->Stop();
    EXPECT_TRUE(host::RunLoop::Main().RunUntil([&] { return terminations > 0; }));
    EXPECT_EQ(app->ExitCode(), 0);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& l) { return l.find("connection to the display was lost") != std::string::npos; }));
    // Presenting goes on without the window.
    float grey[3] = {0.5f, 0.5f, 0.5f};
    // The window sees the loss again but has already marked itself as closing, so the frame is
    // dropped and no second termination is queued.
    Present(grey, grey);
    EXPECT_EQ(terminations, 1);

    // A fresh server for the tests after this one in the same process.
    if (!g_Server->Start(g_NoServer))
    {
        // With the pointer null, the tests that follow skip instead of running against a dead
        // server.
        delete g_Server;
        g_Server = nullptr;
    }
    else
        setenv("DISPLAY", g_Server->Name().c_str(), 1);
}
