#pragma once
// The game service tests' fixture: the kit's stand-in on the virtual clock, frames that deliver its
// answers and drain the queue, and the managed callbacks' answers in order.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdarg>
#include <cstdio>

#include <string>
#include <vector>

#include "Host/Platform/GameKit.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/ViewController.h"
#include "Managed/Engine/GameCenter/GameCenterPlatform.h"
#include "Modules/GameCenter/GameCenter.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace GameCenterTests
{
using mr::Ref;
using OrvixEngine::SocialPlatforms::SocialApi;
using OrvixEngine::SocialPlatforms::GameCenter::GameCenterPlatform;
using System::String;

// What the managed callbacks saw, in order.
inline std::vector<std::string> s_Answers;

// What the engine prints to its console (the kit's own report lines), while it lives.
class PrintCapture
{
public:
    PrintCapture() : m_Previous(GetConsoleHook())
    {
        s_Text.clear();
        SetConsoleHook(&Record);
    }
    ~PrintCapture() { SetConsoleHook(m_Previous); }
    bool Contains(const std::string& text) const { return s_Text.find(text) != std::string::npos; }

private:
    static bool Record(int32_t, const char* format, va_list args)
    {
        char line[1024];
        vsnprintf(line, sizeof(line), format, args);
        s_Text += line;
        return false;
    }
    static inline std::string s_Text;
    ConsoleHook m_Previous;
};

// The application's root controller as the shell answers it, while this lives.
class ShellRootController
{
public:
    explicit ShellRootController(std::shared_ptr<host::ViewController> root) : m_Previous(GetShellCallbacks().rootViewController)
    {
        s_Root = std::move(root);
        GetShellCallbacks().rootViewController = [] { return s_Root.get(); };
    }
    ~ShellRootController()
    {
        GetShellCallbacks().rootViewController = m_Previous;
        s_Root.reset();
    }

private:
    static inline std::shared_ptr<host::ViewController> s_Root;
    host::ViewController* (*m_Previous)();
};

// The application's window with its root controller, and after it an external display's window without one,
// which is then the key window: the kit's screens must still come up on the application's root.
struct ApplicationBehindAnExternalWindow
{
    std::shared_ptr<host::Window> window = std::make_shared<host::Window>(host::Rect(0, 0, 320, 480));
    std::shared_ptr<host::ViewController> root = std::make_shared<host::ViewController>();
    std::shared_ptr<host::Window> external = std::make_shared<host::Window>(host::Rect(0, 0, 64, 48));
    ShellRootController shellRoot{root};

    ApplicationBehindAnExternalWindow()
    {
        window->SetRootViewController(root);
        window->MakeKeyAndVisible();
        external->MakeKeyAndVisible();
    }
};

// A PNG of that size in memory.
inline std::vector<uint8_t> MakePng(uint32_t width, uint32_t height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(width * height * 4, 0x80);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

class GameCenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMainThreadId();
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        host::RunLoop::Main().RemoveAll();
        s_Answers.clear();
        // The platform's statics as its class initialisation leaves them.
        GameCenterPlatform::StaticClass()->EnsureInitialized();
        GameCenterPlatform::cctor();
        ResetGameCenterState();
    }
    void TearDown() override
    {
        host::GameKit::Get().Configure(host::GameKitSetup());
        GameCenterCallbackQueue::Get().Clear();
        host::RunLoop::Main().RemoveAll();
    }
    static void Configure(host::GameKitSetup::Mode mode, bool onWorkers = false)
    {
        host::GameKitSetup setup;
        setup.mode = mode;
        setup.localPlayer.alias = "Ringmaster";
        setup.localPlayer.playerID = "G:42";
        setup.completionsOnWorkers = onWorkers;
        host::GameKit::Get().Configure(setup);
    }
    static host::GameKitSetup SignedInSetup()
    {
        host::GameKitSetup setup;
        setup.mode = host::GameKitSetup::Mode::SignedIn;
        setup.localPlayer.alias = "Ringmaster";
        setup.localPlayer.playerID = "G:42";
        return setup;
    }
    // Signs the local player in with this set-up and forgets the answer.
    static void SignIn(const host::GameKitSetup& setup)
    {
        host::GameKit::Get().Configure(setup);
        Authenticate();
        for (int i = 0; i < 4 && s_Answers.empty(); ++i)
            Frame();
        ASSERT_EQ(s_Answers.size(), 1u);
        s_Answers.clear();
    }
    // Frames of the virtual clock: whatever the kit has due runs, then the social-platform step.
    static void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            host::HostClock::Get().AdvanceBy(16666667);
            host::RunLoop::Main().RunOnce(host::kRunLoopDefaultMode, false);
            DrainGameCenterCallback();
        }
    }
    static void Authenticate()
    {
        SocialApi::get_localUser()->Authenticate(System::Action<bool, Ref<String>>::Create([](bool ok, Ref<String> error) {
            s_Answers.push_back(std::string(ok ? "yes" : "no") + " " + (error ? error->ToUtf8() : std::string("<null>")));
        }));
    }
    static void ReportScore(int64_t value)
    {
        SocialApi::ReportScore(value, mr::Str("board"), System::Action<bool>::Create([](bool ok) { s_Answers.push_back(ok ? "reported" : "refused"); }));
    }
    // The virtual clock moves to the kit's next answer, which runs.
    static void NextAnswer()
    {
        host::RunLoop::Main().RunOnce(host::kRunLoopDefaultMode, true);
        host::RunLoop::Main().RunOnce(host::kRunLoopDefaultMode, false);
    }
    // One frame: the kit's next answer, then the player loop's social-platform step.
    static void Frame()
    {
        NextAnswer();
        DrainGameCenterCallback();
    }
};

} // namespace GameCenterTests
