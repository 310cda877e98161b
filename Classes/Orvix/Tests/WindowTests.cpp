// The player with its game view shown in a window on a private virtual X server: a drag with mouse
// button 1 reaches the engine's touch table, and closing the window ends the application in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/Orvix/Tests/LaunchedPlayerSupport.h"
#include "Classes/UI/OrvixView.h"
#include "Host/GL/EAGL.h"
#include "Host/Platform/Platform.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Player/InMemoryPersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/TouchInput.h"

// After every other header: X11 defines macros that clash with them.
#include "Host/GL/Tests/VirtualDisplay.h"

namespace
{
// The engine starts once per process; CTest runs each test in its own.
class WindowedPlayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!launched_player::FirstToStartTheEngine())
            GTEST_SKIP() << "the engine starts once per process";
        std::string reason;
        if (!m_Server.Start(reason))
            GTEST_SKIP() << "No virtual X server can be started here: " << reason;
        if (!host::EAGLContext::Available(&reason))
            GTEST_SKIP() << "EGL is not available here: " << reason;
        setenv("DISPLAY", m_Server.Name().c_str(), 1);
        m_Client = std::make_unique<testx::Client>(m_Server.Name());
        ASSERT_NE(m_Client->display, nullptr);

        char pattern[] = "/tmp/orvix-window-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        ASSERT_TRUE(host::Sandbox::Initialize(m_Root));
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        SetConsoleHook(&launched_player::CaptureConsole);
        SetPersistentManagerFactory(&launched_player::kManagers);
        static const char* const kArguments[] = {"skivdorn"};
        EngineRuntimeInit(1, kArguments);
        EngineSetDataFolder("mem:/Data");
        m_App = host::Application::Launch(std::make_unique<OrvixAppController>(), {"skivdorn"}, host::Dictionary());
        ASSERT_NE(m_App, nullptr);
        ASSERT_TRUE(host::RunLoop::Main().RunUntil([] { return AppControllerInstance && AppControllerInstance->GetDisplayLink(); }));
        auto* layer = dynamic_cast<host::EAGLLayer*>(&GetOrvixView()->GetLayer());
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(layer->ShowInWindow(true));
        m_Window = m_Client->WaitForMappedWindow();
    }

    void TearDown() override
    {
        if (m_App)
        {
            m_App->SimulateTerminate();
            host::Application::Destroy();
        }
        SetConsoleHook(nullptr);
        if (!m_Root.empty())
        {
            EXPECT_EQ(system(("rm -rf '" + m_Root + "'").c_str()), 0);
        }
    }

    // Runs frames until the engine's touch table shows its first touch in the phase.
    Touch WaitForTouch(int32_t phase)
    {
        Touch touch = {};
        EXPECT_TRUE(host::RunLoop::Main().RunUntil([&] { return TouchTableCopyRecord(0, &touch) && touch.phase == phase; }))
            << "no touch in phase " << phase;
        return touch;
    }

    testx::VirtualDisplay m_Server;
    std::unique_ptr<testx::Client> m_Client;
    Window m_Window = 0;
    host::Application* m_App = nullptr;
    std::string m_Root;
};

TEST_F(WindowedPlayer, DragReachesTheTouchTableAndClosingEndsTheRun)
{
    // The window is the game view's pixels; the touch table counts screen pixels from the bottom.
    m_Client->Mouse(m_Window, ButtonPress, Button1, 200, 400);
    Touch touch = WaitForTouch(kTouchBegan);
    EXPECT_FLOAT_EQ(touch.position[0], 200.0f);
    EXPECT_FLOAT_EQ(touch.position[1], 1334.0f - 400.0f);
    m_Client->Mouse(m_Window, MotionNotify, Button1, 260, 400);
    touch = WaitForTouch(kTouchMoved);
    EXPECT_FLOAT_EQ(touch.position[0], 260.0f);
    EXPECT_FLOAT_EQ(touch.delta[0], 60.0f);
    m_Client->Mouse(m_Window, ButtonRelease, Button1, 300, 400);
    touch = WaitForTouch(kTouchEnded);
    EXPECT_FLOAT_EQ(touch.position[0], 300.0f);

    launched_player::s_Lines.clear();
    m_Client->Close(m_Window);
    EXPECT_TRUE(host::RunLoop::Main().RunUntil([&] { return !m_App->IsRunning(); }));
    EXPECT_EQ(m_App->ExitCode(), 0);
    std::string console;
    for (const std::string& line : launched_player::s_Lines)
        console += line;
    EXPECT_NE(console.find("-> applicationWillTerminate()"), std::string::npos) << console;
}
} // namespace
