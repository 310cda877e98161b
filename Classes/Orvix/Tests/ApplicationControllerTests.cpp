#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "Classes/Orvix/CVTextureCache.h"
#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/MetalHelper.h"
#include "Classes/Orvix/FullScreenMovie.h"
#include "Classes/Orvix/GLESHelper.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/Orvix/Sensors.h"
#include "Classes/Orvix/ShellPaths.h"
#include "Classes/Orvix/Tests/LaunchedPlayerSupport.h"
#include "Classes/UI/KeyboardDelegate.h"
#include "Classes/UI/OrvixView.h"
#include "Classes/UI/OrvixViewController.h"
#include "Host/GL/GL.h"
#include "Host/Media/CoreVideo.h"
#include "Classes/UI/SplashScreen.h"
#include "Host/Metal/Metal.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Host/Platform/AutoreleasePool.h"
#include "Host/Platform/GameController.h"
#include "Host/Platform/MotionManager.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/Platform.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Config/ShellPathServices.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/InMemoryPersistentManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Host/Platform/Device.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"
#include "Runtime/Textures/LowerResBlitTexture.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/SensorInput.h"
#include "Runtime/Platform/Services/TouchInput.h"
#include "Testing/TestFolder.h"

namespace
{
// A 64 x 48 screen beside the device's own; the engine's first size query of it makes its surface.
std::shared_ptr<host::Screen> ConnectExternalScreen()
{
    host::ScreenDescription tv;
    tv.portraitSize = {64, 48};
    tv.scale = tv.nativeScale = 1;
    std::shared_ptr<host::Screen> external = host::Screen::Connect(tv);
    int32_t width = -1, height = -1;
    GetDisplayRenderingSize(external.get(), &width, &height);
    return external;
}

// The whole player, launched once per process (the engine starts once per process): tests run one a
// process under CTest; a second test in the same process is skipped.
class LaunchedPlayer : public ::testing::Test
{
protected:
    // Settings the test wants before launch.
    virtual void Configure(PlatformPlayerSettings&) {}
    // The launch fills the shell's record from the loaded player settings; a test's own values go in after.
    virtual void ConfigureLaunched(PlatformPlayerSettings&) {}
    virtual std::unique_ptr<OrvixAppController> MakeController() { return std::make_unique<OrvixAppController>(); }
    // Between the launch (with its first activation) and the run loop's first pass.
    virtual void AfterLaunch() {}

    void SetUp() override
    {
        if (!launched_player::FirstToStartTheEngine())
            GTEST_SKIP() << "the engine starts once per process";
        // A death test's child gets a folder inside its parent's, which the parent removes: the child
        // ends the process before its TearDown.
        m_Root = orvix_test::MakeFolder("shell");
        ASSERT_FALSE(m_Root.empty());
        ASSERT_TRUE(host::Sandbox::Initialize(m_Root));
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        SetConsoleHook(&launched_player::CaptureConsole);
        Configure(GetPlatformPlayerSettings());
        SetPersistentManagerFactory(&launched_player::kManagers);
        static const char* const kArguments[] = {"skivdorn"};
        EngineRuntimeInit(1, kArguments);
        EngineSetDataFolder("mem:/Data");
        m_App = host::Application::Launch(MakeController(), {"skivdorn"}, host::Dictionary());
        ASSERT_NE(m_App, nullptr);
        AfterLaunch();
        ASSERT_TRUE(host::RunLoop::Main().RunUntil([] { return AppControllerInstance && AppControllerInstance->GetDisplayLink(); }));
        ConfigureLaunched(GetPlatformPlayerSettings());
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

    host::DisplayLink& Link() { return *AppControllerInstance->GetDisplayLink(); }

    // Runs the main loop until the display link has called back n more times.
    void RunCallbacks(uint64_t n)
    {
        const uint64_t target = Link().CallbackCount() + n;
        ASSERT_TRUE(host::RunLoop::Main().RunUntil([&] { return Link().CallbackCount() >= target; }));
    }

    std::vector<std::string> LifecycleLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : launched_player::s_Lines)
            if (line.find("-> application") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    host::Application* m_App = nullptr;
    std::string m_Root;
};

// The engine starts on a later pass of the main run loop in its default mode, once, however often the
// application becomes active before; until then activity changes only move the shell's flags.
class PlayerActivatedBeforeItStarts : public LaunchedPlayer
{
protected:
    void AfterLaunch() override
    {
        host::RunLoop::Main().RunOnce(host::kRunLoopTrackingMode, false);
        startedInTrackingPass = GetShellFlags().engineInitialized;
        m_App->SimulateResignActive();
        resignedFlag = GetShellFlags().didResignActive;
        m_App->SimulateBecomeActive();
        pausedBeforeStart = EngineIsPaused();
    }
    bool startedInTrackingPass = true, resignedFlag = false, pausedBeforeStart = true;
};

TEST_F(PlayerActivatedBeforeItStarts, StartsOnceOnTheNextDefaultPass)
{
    EXPECT_FALSE(startedInTrackingPass);
    EXPECT_TRUE(resignedFlag);
    EXPECT_FALSE(pausedBeforeStart);
    EXPECT_TRUE(GetShellFlags().engineInitialized);
    EXPECT_FALSE(GetShellFlags().didResignActive);
    // Started once: showing the game view ran its two frames.
    EXPECT_EQ(EngineFrameCount(), 2u);
}

TEST_F(LaunchedPlayer, FramesFollowTheDisplayLinkAndStopWhileResigned)
{
    // Showing the game view runs two frames; the display link then runs one per callback at 30 per second.
    EXPECT_EQ(EngineFrameCount(), 2u);
    EXPECT_EQ(Link().FrameInterval(), 2);
    RunCallbacks(3);
    EXPECT_EQ(EngineFrameCount(), 5u);

    // Resigning runs one more frame (it delivers the pause message), then pauses; callbacks run no frame.
    m_App->SimulateResignActive();
    EXPECT_EQ(EngineFrameCount(), 6u);
    EXPECT_TRUE(EngineIsPaused());
    RunCallbacks(4);
    EXPECT_EQ(EngineFrameCount(), 6u);

    m_App->SimulateBecomeActive();
    EXPECT_FALSE(EngineIsPaused());
    RunCallbacks(2);
    EXPECT_EQ(EngineFrameCount(), 8u);

    m_App->SimulateTerminate();
    const std::vector<std::string> expected = {"-> applicationDidFinishLaunching()", "-> applicationDidBecomeActive()",
        "-> applicationWillResignActive()", "-> applicationDidBecomeActive()", "-> applicationWillTerminate()"};
    EXPECT_EQ(LifecycleLines(), expected);
    host::Application::Destroy();
    m_App = nullptr;
}

// A movie shown while the application went away: becoming active again asks it to go on, and only then.
TEST_F(LaunchedPlayer, BecomingActiveResumesAMovieThatWasShowingWhenTheApplicationLeft)
{
    struct Movie : FullScreenMovie
    {
        int resumes = 0;
        void TryResume() override { ++resumes; }
        void Finish() override {}
    };
    auto movie = std::make_shared<Movie>();
    SetCurrentFullScreenMovie(kFullScreenMovieAVKit, movie);
    m_App->SimulateResignActive();
    m_App->SimulateBecomeActive();
    EXPECT_EQ(movie->resumes, 0) << "the engine was running when the application left";
    EnginePause(1); // a movie pauses the engine while it shows
    m_App->SimulateResignActive();
    m_App->SimulateBecomeActive();
    EXPECT_EQ(movie->resumes, 1);
    ClearCurrentFullScreenMovie(kFullScreenMovieAVKit);
    m_App->SimulateResignActive();
    m_App->SimulateBecomeActive();
    EXPECT_EQ(movie->resumes, 1) << "no movie, nothing to resume";
}

TEST_F(LaunchedPlayer, TheFrameIntervalFollowsTheTargetFrameRate)
{
    struct Case
    {
        int32_t target;
        int processors;
        int interval;
        bool pumpsInput;
    };
    const Case cases[] = {
        {60, 4, 1, true}, {60, 1, 1, false}, {45, 4, 1, true}, {30, 4, 2, false}, {25, 4, 2, false},
        {20, 4, 3, false}, {120, 4, 1, true}, {0, 4, 2, false}, {-1, 4, 2, false}, {1, 4, 60, false},
    };
    for (const Case& c : cases)
    {
        host::Device::Current().SetProcessorCountOverride(c.processors);
        ResetDeviceIdentity();
        SetTargetFrameRate(c.target);
        EXPECT_EQ(Link().FrameInterval(), c.interval) << c.target;
        EXPECT_EQ(AppControllerInstance->ProcessTouchEventsEnabled(), c.pumpsInput) << c.target << " on " << c.processors;
    }
    host::Device::Current().SetProcessorCountOverride(0);
}

// The launch reads the loaded player settings into the shell's record: the built-in settings ask for
// autorotation where the record's own default is a fixed portrait.
TEST_F(LaunchedPlayer, TheShellRecordHoldsTheLoadedPlayerSettings)
{
    const PlayerSettings& loaded = GetPlayerSettings();
    const PlatformPlayerSettings& shell = GetPlatformPlayerSettings();
    EXPECT_EQ(loaded.defaultScreenOrientation, 4);
    EXPECT_EQ(shell.defaultScreenOrientation, loaded.defaultScreenOrientation);
    EXPECT_EQ(shell.accelerometerFrequency, loaded.accelerometerFrequency);
    EXPECT_EQ(shell.useOSAutorotation, loaded.useOSAutorotation);
}

// The engine's folders, backup switch and digests are the shell's own, from launch until termination.
TEST_F(LaunchedPlayer, TheEngineAsksTheShellForItsFoldersUntilTheApplicationTerminates)
{
    const ShellPathServices* services = GetShellPathServices();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->bundlePath, &GetBundlePath);
    EXPECT_EQ(services->documentsPath, &GetDocumentsPath);
    EXPECT_EQ(services->libraryPath, &GetLibraryPath);
    EXPECT_EQ(services->cachesPath, &GetCachesPath);
    EXPECT_EQ(services->setExcludeFromBackup, &SetExcludeFromBackup);
    EXPECT_EQ(services->computeSHA1Hex, &ComputeSHA1Hex);
    LocalFileSystemHandler* local = FileSystemGetLocalHandler();
    ASSERT_NE(local, nullptr);
    EXPECT_STREQ(local->GetApplicationContentsPath().c_str(), GetBundlePath());
    EXPECT_STREQ(local->GetLibraryFolder().c_str(), GetLibraryPath());
    EXPECT_STREQ(local->GetCachesFolder().c_str(), GetCachesPath());
    EXPECT_STREQ(EngineDocumentsPath().c_str(), GetDocumentsPath());

    m_App->SimulateTerminate();
    EXPECT_EQ(GetShellPathServices(), nullptr);
    host::Application::Destroy();
    m_App = nullptr;
}

class PlayerThatRunsInTheBackground : public LaunchedPlayer
{
    void ConfigureLaunched(PlatformPlayerSettings& settings) override { settings.iosAppInBackgroundBehavior = 2; }
};

TEST_F(PlayerThatRunsInTheBackground, ResigningNeitherRunsAFrameNorPauses)
{
    const uint64_t frames = EngineFrameCount();
    m_App->SimulateResignActive();
    EXPECT_EQ(EngineFrameCount(), frames);
    EXPECT_FALSE(EngineIsPaused());
    RunCallbacks(2);
    EXPECT_EQ(EngineFrameCount(), frames);
    m_App->SimulateBecomeActive();
    RunCallbacks(1);
    EXPECT_EQ(EngineFrameCount(), frames + 1);
}

// The engine sizes its pools for the device the shell reports, not for the machine the player runs on.
class PlayerOnAThreeProcessorDevice : public LaunchedPlayer
{
    void Configure(PlatformPlayerSettings&) override
    {
        host::Device::Current().SetProcessorCountOverride(3);
        ResetDeviceIdentity();
    }
    void TearDown() override
    {
        LaunchedPlayer::TearDown();
        host::Device::Current().SetProcessorCountOverride(0);
        ResetDeviceIdentity();
    }
};

TEST_F(PlayerOnAThreeProcessorDevice, TheEngineCountsTheShellsProcessors)
{
    EXPECT_EQ(GetProcessorCount(), 3);
    EXPECT_EQ(GetJobQueueWorkerCount(), 2);
    host::Device::Current().SetProcessorCountOverride(1);
    ResetDeviceIdentity();
    EXPECT_EQ(GetProcessorCount(), 1);
}

// The engine asks the shell whether there is a gyroscope; the shell knows once its motion manager exists,
// which the graphics stage of the launch makes.
class PlayerOnAGyroscopeDevice : public LaunchedPlayer
{
    void Configure(PlatformPlayerSettings&) override
    {
        m_Saved = host::Device::Current().Profile();
        host::DeviceProfile profile = m_Saved;
        profile.gyroscopeAvailable = true;
        host::Device::Current().SetProfile(profile);
    }
    std::unique_ptr<OrvixAppController> MakeController() override
    {
        auto controller = std::make_unique<OrvixAppController>();
        m_AnsweredBeforeLaunch = EngineIsGyroAvailable();
        return controller;
    }
    void TearDown() override
    {
        LaunchedPlayer::TearDown();
        host::Device::Current().SetProfile(m_Saved);
    }

protected:
    host::DeviceProfile m_Saved;
    bool m_AnsweredBeforeLaunch = true;
};

TEST_F(PlayerOnAGyroscopeDevice, TheGyroscopeIsReportedOnceTheMotionManagerExists)
{
    EXPECT_FALSE(m_AnsweredBeforeLaunch);
    EXPECT_TRUE(EngineIsGyroAvailable());
}

class AutorotatingPlayer : public LaunchedPlayer
{
    void Configure(PlatformPlayerSettings& settings) override { settings.defaultScreenOrientation = 4; }
};

TEST_F(AutorotatingPlayer, RotationRebuildsTheSurfaceForTheNewSizeOnce)
{
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    ASSERT_NE(main->Surface(), nullptr);
    EXPECT_EQ(main->Surface()->systemWidth, 750u);
    EXPECT_EQ(main->Surface()->systemHeight, 1334u);
    const DisplayConnection::RebuildCounts before = main->Rebuilds();

    m_App->SimulateDeviceRotation(3);
    RunCallbacks(1);
    const DisplayConnection::RebuildCounts after = main->Rebuilds();
    EXPECT_EQ(main->Surface()->systemWidth, 1334u);
    EXPECT_EQ(main->Surface()->systemHeight, 750u);
    EXPECT_EQ(main->Surface()->targetWidth, 1334u);
    EXPECT_EQ(after.system, before.system + 1);
    EXPECT_EQ(after.target, before.target + 1);
    EXPECT_EQ(after.depth, before.depth + 1);
    EXPECT_EQ(after.engineBuffers, before.engineBuffers + 1);
    EXPECT_EQ(AppControllerInstance->InterfaceOrientation(), 3);
    EXPECT_EQ(GetContentOrientation(), 3);

    // Nothing changed since: further frames rebuild nothing.
    RunCallbacks(2);
    EXPECT_EQ(main->Rebuilds().system, after.system);
    EXPECT_EQ(main->Rebuilds().engineBuffers, after.engineBuffers);
}

// The engine's orientation requests are applied at the next repaint, each through the root controller it
// needs: a fixed one, the autorotating one, or a fresh autorotating one when the current orientation is
// disabled, so that the system asks for the enabled set again.
TEST_F(LaunchedPlayer, OrientationRequestsChooseTheRootControllerAtTheNextRepaint)
{
    OrvixAppController& app = *AppControllerInstance;
    ScreenManager& screen = GetScreenManager();
    screen.SetOrientationAllowed(kAutorotateToPortrait | kAutorotateToLandscapeLeft, true);
    screen.RequestOrientation(kPortrait);
    RunCallbacks(1);
    host::ViewController* const portrait = app.RootViewController();
    ASSERT_EQ(app.InterfaceOrientation(), 1);
    ASSERT_EQ(portrait, app.ViewControllerForOrientation(1));

    // The current orientation again under a fixed controller: nothing happens and the request is cleared.
    screen.RequestOrientation(kPortrait);
    RunCallbacks(1);
    EXPECT_EQ(app.RootViewController(), portrait);
    EXPECT_FALSE(EngineOrientationRequestPending());

    screen.RequestOrientation(kAutoRotation);
    RunCallbacks(1);
    host::ViewController* const autorotating = app.RootViewController();
    EXPECT_EQ(autorotating, app.ViewControllerForOrientation(0));
    EXPECT_EQ(app.InterfaceOrientation(), 1);

    // The same orientation while the autorotating controller is root: the fixed controller replaces it.
    screen.RequestOrientation(kPortrait);
    RunCallbacks(1);
    EXPECT_EQ(app.RootViewController(), portrait);

    screen.RequestOrientation(kAutoRotation);
    RunCallbacks(1);
    ASSERT_EQ(app.RootViewController(), autorotating);
    screen.SetOrientationAllowed(kAutorotateToPortrait, false);
    EXPECT_NE(app.RootViewController(), autorotating);
    EXPECT_EQ(app.RootViewController(), app.ViewControllerForOrientation(0));
}

// The OpenGL ES surface builds an off-screen target only for another size or a readable target, a
// multisampled buffer that resolves into the target or straight into the system framebuffer, and a depth
// buffer unless asked for none; every layout presents.
class OpenGLES3Player : public LaunchedPlayer
{
protected:
    void Configure(PlatformPlayerSettings&) override { SetPreferredGraphicsAPI(apiOpenGLES3); }
};

TEST_F(OpenGLES3Player, TheSurfaceBuildsTheLayersTheRequestAsksFor)
{
    ASSERT_EQ(OrvixSelectedRenderingAPI(), apiOpenGLES3);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    const RenderingSurfaceParams base = CurrentRenderingSurfaceParams();
    const struct
    {
        const char* what;
        int32_t samples, width, height, cache, noDepth;
        bool target, msaa, resolved, depth;
    } cases[] = {
        {"the screen's size", 1, 0, 0, 0, 0, false, false, false, true},
        {"a readable target of the screen's size", 1, 0, 0, 1, 0, true, false, false, true},
        {"multisampled on screen", 4, 0, 0, 0, 0, false, true, false, true},
        {"multisampled off screen", 4, 320, 240, 0, 0, true, true, true, true},
        {"a smaller readable target without depth", 1, 320, 240, 1, 1, true, false, false, false},
    };
    for (const auto& c : cases)
    {
        RenderingSurfaceParams params = base;
        params.msaaSampleCount = c.samples;
        params.renderWidth = c.width, params.renderHeight = c.height;
        params.useCVTextureCache = c.cache;
        params.disableDepthAndStencil = c.noDepth;
        main->RecreateSurface(params);
        const OrvixDisplaySurfaceGLES* s = main->SurfaceGLES();
        EXPECT_EQ(s->targetFramebuffer != 0, c.target) << c.what;
        EXPECT_EQ(s->targetColorTexture != 0, c.target) << c.what;
        EXPECT_EQ(s->msaaFramebuffer != 0, c.msaa) << c.what;
        EXPECT_EQ(s->resolvedColorBuffer != nullptr, c.resolved) << c.what;
        EXPECT_EQ(s->systemColorBuffer != nullptr, c.target || c.msaa) << c.what;
        EXPECT_EQ(s->depthRenderbuffer != 0, c.depth) << c.what;
        ASSERT_NE(s->engineDepthBuffer, nullptr) << c.what;
        EXPECT_EQ(s->cvTextureCache != nullptr, c.cache != 0) << c.what;
        EXPECT_EQ(s->cvPixelBuffer != nullptr, c.cache != 0) << c.what;
        if (c.cache)
        {
            // A readable target's texture is the cache's, over the pixel buffer the CPU reads.
            ASSERT_NE(s->cvTexture, nullptr) << c.what;
            EXPECT_EQ(GetGLTextureFromCVTextureCache(static_cast<std::shared_ptr<CVTextureCacheTexture>*>(s->cvTexture)->get()), s->targetColorTexture);
            EngineGLESBindFramebuffer(0, s->targetFramebuffer);
            glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            FlushCVTextureCache(static_cast<std::shared_ptr<CVTextureCache>*>(s->cvTextureCache)->get());
            const uint8_t* bgra = (*static_cast<std::shared_ptr<host::CVPixelBuffer>*>(s->cvPixelBuffer))->BaseAddress();
            EXPECT_EQ(bgra[0], 255) << c.what;
            EXPECT_EQ(bgra[2], 0) << c.what;
        }
        while (glGetError() != GL_NO_ERROR)
        {
        }
        main->Present();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
    }

    // Taking the target down twice releases nothing the second time.
    OrvixDisplaySurfaceGLES* surface = main->SurfaceGLES();
    DestroyEngineBuffersGLES(surface);
    DestroyTargetSurfaceGLES(surface);
    EXPECT_EQ(surface->cvTexture, nullptr);
    EXPECT_EQ(surface->cvTextureCache, nullptr);
    EXPECT_EQ(surface->targetColorTexture, 0u);
    DestroyTargetSurfaceGLES(surface);
    EXPECT_EQ(surface->targetFramebuffer, 0u);
    main->RecreateSurface(base);
    EXPECT_NE(main->SurfaceGLES()->engineColorBuffer, nullptr);
}

// An off-screen frame reaches the system buffers through the screen's blit texture: it names the frame's GL
// texture at the frame's size, rows bottom up. The system pair becomes the device's render target and the
// blit lands there.
TEST_F(OpenGLES3Player, PresentingAnOffScreenFrameDrawsItOntoTheSystemBuffersThroughTheBlitTexture)
{
    ASSERT_EQ(OrvixSelectedRenderingAPI(), apiOpenGLES3);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
    params.msaaSampleCount = 1;
    params.renderWidth = 200, params.renderHeight = 150;
    main->RecreateSurface(params);
    const OrvixDisplaySurfaceGLES* surface = main->SurfaceGLES();
    ASSERT_NE(surface->targetColorTexture, 0u);
    ASSERT_NE(surface->systemColorBuffer, nullptr);
    LowerResBlitTexture* blit = GetLowerResBlitTexture();
    ASSERT_NE(blit, nullptr);
    EngineGLESBindFramebuffer(0, surface->targetFramebuffer);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    PreparePresentGLES(main->SurfaceGLES());
    EXPECT_EQ(blit->GetDataWidth(), 200);
    EXPECT_EQ(blit->GetDataHeight(), 150);
    float x = 0, y = 0;
    blit->GetTexelSize(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f / 200);
    EXPECT_FLOAT_EQ(y, 1.0f / 150);
    EXPECT_EQ(GetGfxDevice().GetNativeTexturePointer(blit->GetTextureID()), static_cast<intptr_t>(surface->targetColorTexture));
    EXPECT_EQ(GfxDeviceActiveColor(), surface->systemColorBuffer);
    uint8_t rgba[4] = {};
    EngineGLESBindFramebuffer(1, surface->systemFramebuffer);
    glReadPixels(static_cast<GLint>(surface->systemWidth / 2), static_cast<GLint>(surface->systemHeight / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[2], 255);
    PresentGLES(main->SurfaceGLES());
}

// An external screen's engine buffers draw through the framebuffer the shell built for them. Framebuffers
// belong to one context, so the engine must learn them under the display's context, not under the one
// current while the display was made (the engine would then build a framebuffer of its own).
TEST_F(OpenGLES3Player, AnExternalScreenRendersIntoItsFramebufferInItsContext)
{
    std::shared_ptr<host::Screen> external = ConnectExternalScreen();
    DisplayConnection* display = DisplayManager::Instance().Display(external.get());
    ASSERT_NE(display, nullptr);
    const OrvixDisplaySurfaceGLES* surface = display->SurfaceGLES();
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->systemFramebuffer, 0u);
    EXPECT_EQ(GetCurrentEAGLContext(), GetMainDisplayGLContext());

    ASSERT_TRUE(MakeDisplayCurrent(external.get()));
    ASSERT_EQ(GetCurrentEAGLContext(), surface->context);
    GfxDeviceSetActiveRenderTarget(surface->engineColorBuffer, surface->engineDepthBuffer);
    GetGfxDevice().Clear(kGfxClearColor, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    GLint drawing = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawing);
    EXPECT_EQ(static_cast<uint32_t>(drawing), surface->systemFramebuffer);
    EngineGLESBindFramebuffer(1, surface->systemFramebuffer);
    uint8_t pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ASSERT_TRUE(MakeDisplayCurrent(nullptr));
    host::Screen::Disconnect(external);
}

// With its system framebuffer in place an OpenGL ES surface rebuilds only what a request changes: another
// colour space or range alone changes nothing, and a sample count is not kept where multisampling is
// unsupported. A resolution request waits for the display's next present; none (zero or negative) is the
// system size, and the request then reads back as the size it gave.
TEST_F(OpenGLES3Player, ASurfaceRequestRebuildsOnlyWhatItChangesAndAResolutionWaitsForThePresent)
{
    ASSERT_EQ(OrvixSelectedRenderingAPI(), apiOpenGLES3);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
    params.msaaSampleCount = 1;
    main->RecreateSurface(params);
    using Counts = DisplayConnection::RebuildCounts;
    auto delta = [&](const Counts& before) {
        const Counts& now = main->Rebuilds();
        return std::vector<int>{now.system - before.system, now.target - before.target, now.depth - before.depth, now.engineBuffers - before.engineBuffers};
    };
    SurfaceCapabilities& caps = GetSurfaceCapabilities();
    const bool multisampling = caps.multisampling;
    const struct
    {
        const char* what;
        void (*change)(RenderingSurfaceParams&);
        std::vector<int> rebuilt; // system, target, depth, engine buffers
    } cases[] = {
        {"the same request", [](RenderingSurfaceParams&) {}, {0, 0, 0, 0}},
        {"sRGB", [](RenderingSurfaceParams& p) { p.srgb = !p.srgb; }, {0, 0, 0, 0}},
        {"wide colour", [](RenderingSurfaceParams& p) { p.wideColor = !p.wideColor; }, {0, 0, 0, 0}},
        {"no depth and stencil", [](RenderingSurfaceParams& p) { p.disableDepthAndStencil = !p.disableDepthAndStencil; }, {0, 0, 1, 0}},
        {"a smaller target", [](RenderingSurfaceParams& p) { p.renderWidth = 375, p.renderHeight = 667; }, {0, 1, 1, 1}},
        {"four samples without multisampling",
            [](RenderingSurfaceParams& p) {
                GetSurfaceCapabilities().multisampling = false;
                p.msaaSampleCount = 4;
            },
            {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const Counts before = main->Rebuilds();
        c.change(params);
        main->RecreateSurface(params);
        EXPECT_EQ(delta(before), c.rebuilt) << c.what;
    }
    EXPECT_EQ(main->Surface()->msaaSamples, 0);
    caps.multisampling = multisampling;

    const OrvixDisplaySurfaceBase* s = main->Surface();
    const struct
    {
        host::Size request;
        uint32_t width, height;
    } requests[] = {
        {{0, 0}, s->systemWidth, s->systemHeight},
        {{200.9, 150.2}, 200, 150},
        {{-1, -3}, s->systemWidth, s->systemHeight},
    };
    for (const auto& r : requests)
    {
        SCOPED_TRACE(testing::Message() << r.request.width << " x " << r.request.height);
        const uint32_t width = s->targetWidth;
        main->RequestRenderingResolution(r.request);
        EXPECT_TRUE(main->NeedsRecreateSurface());
        EXPECT_EQ(s->targetWidth, width) << "rebuilt before the present";
        main->Present();
        EXPECT_FALSE(main->NeedsRecreateSurface());
        EXPECT_EQ(s->targetWidth, r.width);
        EXPECT_EQ(s->targetHeight, r.height);
        EXPECT_EQ(main->RequestedRenderingSize().width, r.width);
        EXPECT_EQ(main->RequestedRenderingSize().height, r.height);
        EXPECT_EQ(s->disableDepthAndStencil, params.disableDepthAndStencil);
    }
}

// With OpenGL ES a cache's texture is a GL name over a pixel buffer the CPU reads once the cache is flushed.
TEST_F(LaunchedPlayer, OpenGLESTextureCachesGiveGLNamesOverReadablePixelBuffers)
{
    ASSERT_NE(OrvixSelectedRenderingAPI(), apiMetal);
    RunCallbacks(1);
    std::shared_ptr<CVTextureCache> cache = CreateCVTextureCache();
    ASSERT_NE(cache, nullptr);
    std::shared_ptr<host::CVPixelBuffer> pixels;
    std::shared_ptr<CVTextureCacheTexture> texture = CreateReadableRTFromCVTextureCache(cache.get(), 8, 4, &pixels);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(pixels, nullptr);
    const uint32_t name = GetGLTextureFromCVTextureCache(texture.get());
    ASSERT_NE(name, 0u);
    EXPECT_EQ(GetTextureFromCVTextureCache(texture.get()), static_cast<uintptr_t>(name));

    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &framebuffer);
    FlushCVTextureCache(cache.get());
    const uint8_t* bgra = pixels->BaseAddress();
    EXPECT_EQ(bgra[0], 0);
    EXPECT_EQ(bgra[2], 255);
    EXPECT_EQ(bgra[3], 255);
}

class PlayerThatDefersGestures : public LaunchedPlayer
{
    void ConfigureLaunched(PlatformPlayerSettings& settings) override
    {
        settings.deferSystemGesturesMode = 5;
        settings.hideHomeButton = true;
    }
};

TEST_F(PlayerThatDefersGestures, TheGameViewIsTheRootControllersViewInTheWindowOnceTheSplashIsGone)
{
    OrvixAppController& app = *AppControllerInstance;
    host::ViewController* root = app.RootViewController();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, app.ViewControllerForOrientation(EngineAutorotationRequested() ? 0 : app.InterfaceOrientation()));
    EXPECT_EQ(app.GetWindow()->RootViewController().get(), root);
    EXPECT_EQ(app.RootView(), app.GetOrvixView());
    EXPECT_EQ(root->GetView().get(), app.RootView());
    EXPECT_EQ(app.RootView()->Superview(), app.GetWindow());
    EXPECT_EQ(app.RootView()->GetAutoresizingMask(), 18u);
    EXPECT_EQ(SplashScreen::Instance(), nullptr);
    EXPECT_EQ(CurrentActivityIndicator(), nullptr);
    EXPECT_EQ(app.TopMostController(), root);
    std::vector<host::ViewController*> visited;
    app.ExecuteForEveryViewController([&](host::ViewController& controller) { visited.push_back(&controller); });
    EXPECT_EQ(visited, std::vector<host::ViewController*>{root});

    // Bits 1 and 4 of the setting are the top and bottom edges.
    EXPECT_EQ(root->PreferredScreenEdgesDeferringSystemGestures(), static_cast<unsigned>(host::kRectEdgeTop | host::kRectEdgeBottom));
    EXPECT_TRUE(root->PrefersHomeIndicatorAutoHidden());
}

// One controller per fixed orientation, made on first use and kept: it allows only its orientation and
// turns the interface to it as it appears.
TEST_F(LaunchedPlayer, EachFixedOrientationHasOneKeptControllerThatTurnsTheInterfaceToItAsItAppears)
{
    OrvixAppController& app = *AppControllerInstance;
    struct Case
    {
        int orientation;
        unsigned mask;
        bool (*isItsClass)(host::ViewController*);
    };
    const Case cases[] = {
        {1, 2, [](host::ViewController* c) { return dynamic_cast<OrvixPortraitOnlyViewController*>(c) != nullptr; }},
        {2, 4, [](host::ViewController* c) { return dynamic_cast<OrvixPortraitUpsideDownOnlyViewController*>(c) != nullptr; }},
        {3, 8, [](host::ViewController* c) { return dynamic_cast<OrvixLandscapeRightOnlyViewController*>(c) != nullptr; }},
        {4, 16, [](host::ViewController* c) { return dynamic_cast<OrvixLandscapeLeftOnlyViewController*>(c) != nullptr; }},
    };
    for (const Case& c : cases)
    {
        const std::shared_ptr<host::ViewController> controller = app.CreateRootViewControllerForOrientation(c.orientation);
        EXPECT_TRUE(c.isItsClass(controller.get())) << c.orientation;
        EXPECT_EQ(app.CreateRootViewControllerForOrientation(c.orientation), controller) << c.orientation;
        EXPECT_EQ(app.ViewControllerForOrientation(c.orientation), controller.get()) << c.orientation;
        EXPECT_EQ(controller->SupportedInterfaceOrientations(), c.mask) << c.orientation;
        controller->ViewWillAppear(false);
        EXPECT_EQ(app.InterfaceOrientation(), c.orientation);
        EXPECT_EQ(app.GetOrvixView()->ContentOrientation(), c.orientation);
    }
}

TEST_F(LaunchedPlayer, TheMouseCountsAsInsideWhileTheInputManagersPositionIsOnTheScreen)
{
    ScreenManager& screen = GetScreenManager();
    const float width = static_cast<float>(screen.GetWidth()), height = static_cast<float>(screen.GetHeight());
    ASSERT_GT(width, 0.0f);
    struct Case
    {
        float x, y;
        bool inside;
    };
    const Case cases[] = {{0, 0, true}, {width, height, true}, {width / 2, height / 2, true}, {-1, 10, false}, {10, height + 1, false}, {width + 1, 0, false}};
    for (const Case& c : cases)
    {
        GetInputManager().SetMousePosition(c.x, c.y);
        screen.UpdateMouseInside();
        EXPECT_EQ(screen.GetMouseInside(), c.inside) << c.x << "," << c.y;
    }
}

TEST_F(LaunchedPlayer, EachFramePublishesTheTouchesWithTheirPhases)
{
    auto post = [](host::TouchPhase phase, double x, double y) {
        host::TouchInput input;
        input.finger = 1;
        input.phase = phase;
        input.location = {x, y};
        host::TouchRouter::Get().Post(input);
    };
    Touch touch;
    post(host::TouchPhase::Began, 100, 200);
    RunCallbacks(1);
    ASSERT_EQ(TouchTableActiveCount(), 1u);
    ASSERT_TRUE(TouchTableCopyRecord(0, &touch));
    EXPECT_EQ(touch.id, 0);
    EXPECT_EQ(touch.phase, kTouchBegan);
    EXPECT_FLOAT_EQ(touch.position[0], 200.0f);
    EXPECT_FLOAT_EQ(touch.position[1], 1334.0f - 400.0f);
    EXPECT_FLOAT_EQ(touch.rawPosition[1], 200.0f);

    post(host::TouchPhase::Moved, 110, 200);
    RunCallbacks(1);
    ASSERT_TRUE(TouchTableCopyRecord(0, &touch));
    EXPECT_EQ(touch.phase, kTouchMoved);
    EXPECT_FLOAT_EQ(touch.delta[0], 20.0f);

    RunCallbacks(1);
    ASSERT_TRUE(TouchTableCopyRecord(0, &touch));
    EXPECT_EQ(touch.phase, kTouchStationary);
    EXPECT_FLOAT_EQ(touch.delta[0], 0.0f);

    // A tap between two frames: began in one, ended in the next, then gone.
    post(host::TouchPhase::Ended, 110, 200);
    RunCallbacks(1);
    ASSERT_TRUE(TouchTableCopyRecord(0, &touch));
    EXPECT_EQ(touch.phase, kTouchEnded);
    post(host::TouchPhase::Began, 50, 50);
    post(host::TouchPhase::Ended, 50, 50);
    RunCallbacks(1);
    ASSERT_EQ(TouchTableActiveCount(), 1u);
    ASSERT_TRUE(TouchTableCopyRecord(0, &touch));
    EXPECT_EQ(touch.id, 0);
    EXPECT_EQ(touch.phase, kTouchBegan);
    RunCallbacks(1);
    ASSERT_TRUE(TouchTableCopyRecord(0, &touch));
    EXPECT_EQ(touch.phase, kTouchEnded);
    RunCallbacks(1);
    EXPECT_EQ(TouchTableActiveCount(), 0u);
    EXPECT_FALSE(TouchTableCopyRecord(0, &touch));
}
} // namespace

namespace
{
// Counts the frames whose image a plug-in would see resolved.
class FrameResolvedCounter : public RenderPluginDelegate
{
public:
    bool Answers(RenderPluginMessage m) const override { return m == RenderPluginMessage::FrameResolved; }
    void OnFrameResolved() override { ++frames; }
    int frames = 0;
};

class ControllerWithRenderDelegate : public OrvixAppController
{
public:
    std::shared_ptr<RenderPluginDelegate> CreateRenderDelegate() override { return counter; }
    std::shared_ptr<FrameResolvedCounter> counter = std::make_shared<FrameResolvedCounter>();
};

class PlayerWithARenderDelegate : public LaunchedPlayer
{
protected:
    std::unique_ptr<OrvixAppController> MakeController() override
    {
        auto controller = std::make_unique<ControllerWithRenderDelegate>();
        counter = controller->counter;
        return controller;
    }
    void CheckEveryPresentedFrameIsResolvedOnce()
    {
        const int before = counter->frames;
        const uint64_t frames = EngineFrameCount();
        RunCallbacks(3);
        EXPECT_EQ(EngineFrameCount() - frames, 3u);
        EXPECT_EQ(counter->frames - before, 3);
    }
    std::shared_ptr<FrameResolvedCounter> counter;
};

class MetalPlayerWithARenderDelegate : public PlayerWithARenderDelegate
{
protected:
    void Configure(PlatformPlayerSettings&) override { SetPreferredGraphicsAPI(apiMetal); }
};

TEST_F(PlayerWithARenderDelegate, EachPresentedFrameTellsTheDelegateItsImageIsResolved) { CheckEveryPresentedFrameIsResolvedOnce(); }

TEST_F(MetalPlayerWithARenderDelegate, EachPresentedFrameTellsTheDelegateItsImageIsResolved)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    CheckEveryPresentedFrameIsResolvedOnce();
}

class MetalPlayer : public LaunchedPlayer
{
protected:
    void Configure(PlatformPlayerSettings&) override { SetPreferredGraphicsAPI(apiMetal); }
};

// The surface takes the current quality level's sample count, at most 4, at launch and at every rebuild
// (a Metal device always multisamples; an OpenGL ES 2 context needs the extension).
TEST_F(MetalPlayer, TheSurfaceIsMultisampledAsTheQualityLevelAsks)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    QualitySettings* quality = GetQualitySettingsIfExists();
    ASSERT_NE(quality, nullptr);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    ASSERT_NE(main->Surface(), nullptr);
    EXPECT_EQ(main->Surface()->msaaSamples, std::min(quality->GetCurrent().antiAliasing, 4));
    for (const int32_t samples : {8, 0, 2})
    {
        quality->GetCurrentForWrite().antiAliasing = samples;
        main->RecreateSurface(CurrentRenderingSurfaceParams());
        EXPECT_EQ(main->Surface()->msaaSamples, std::min(samples, 4)) << samples;
    }
}

// The display's buffers are named by engine texture identifiers, each naming the texture its buffer renders
// into; a rebuild keeps the identifier and renames the new texture.
TEST_F(MetalPlayer, TheDisplaysBuffersAreNamedByTextureIdentifiers)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
    params.renderWidth = 320, params.renderHeight = 240; // an off-screen target
    main->RecreateSurface(params);
    const OrvixDisplaySurfaceMTL* surface = main->SurfaceMTL();
    auto named = [](RenderSurfaceBase* buffer) {
        return GetGfxDevice().GetNativeTexturePointer(buffer->textureID) == reinterpret_cast<intptr_t>(static_cast<RenderSurfaceMetal*>(RealDisplaySurface(buffer))->texture);
    };
    for (RenderSurfaceBase* buffer : {surface->engineColorBuffer, surface->engineDepthBuffer})
    {
        ASSERT_NE(buffer->textureID, 0);
        EXPECT_TRUE(named(buffer)) << buffer->colorSurface;
    }
    const TextureID color = surface->engineColorBuffer->textureID;
    params.renderWidth = 160, params.renderHeight = 120;
    main->RecreateSurface(params);
    EXPECT_EQ(surface->engineColorBuffer->textureID, color);
    EXPECT_TRUE(named(surface->engineColorBuffer));
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(RealDisplaySurface(surface->engineColorBuffer))->texture->width(), 160u);
}

// A rebuilt main surface is the device's back buffer and active target at once, not from the next frame on:
// the frame the rebuild runs itself draws into the new textures at the new size.
TEST_F(MetalPlayer, ARebuiltMainSurfaceIsTheDevicesActiveBackBufferAtOnce)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
    params.renderWidth = 320, params.renderHeight = 240; // an off-screen target of its own size
    main->RecreateSurface(params);
    const OrvixDisplaySurfaceMTL* surface = main->SurfaceMTL();
    EngineMainSurfaceRecreated(surface->engineColorBuffer, surface->engineDepthBuffer);
    // The device itself, behind the client.
    GfxDevice& device = GetRenderThreadGfxDevice();
    const auto* back = static_cast<const RenderSurfaceMetal*>(device.GetBackBufferColorSurface());
    const auto* backDepth = static_cast<const RenderSurfaceMetal*>(device.GetBackBufferDepthSurface());
    const auto* color = static_cast<const RenderSurfaceMetal*>(RealDisplaySurface(surface->engineColorBuffer));
    const auto* depth = static_cast<const RenderSurfaceMetal*>(RealDisplaySurface(surface->engineDepthBuffer));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 320);
    EXPECT_EQ(back->height, 240);
    EXPECT_EQ(back->texture, color->texture);
    EXPECT_EQ(back->resolveTexture, color->resolveTexture);
    EXPECT_EQ(backDepth->texture, depth->texture);
    EXPECT_EQ(device.GetActiveRenderColorSurface(0), device.GetBackBufferColorSurface());
    EXPECT_EQ(device.GetActiveRenderDepthSurface(), device.GetBackBufferDepthSurface());
    EXPECT_EQ(GetScreenRecord().screenWidth, 320);
}

// An off-screen frame reaches the drawable through the screen's blit texture: it shows the frame's
// textures at the frame's size, its rows sampled bottom up as Metal stores them top row first. The blit
// texture follows the frame also when the layer has no drawable to give (nothing is drawn then). Either
// way the system pair becomes the device's render target, neither of them loaded.
TEST_F(MetalPlayer, PresentingAnOffScreenFrameShowsItInTheScreensBlitTexture)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    struct Case
    {
        int32_t width, height;
        bool drawable;
    };
    for (const Case c : {Case{200, 150, false}, Case{320, 240, true}})
    {
        SCOPED_TRACE(c.drawable ? "with a drawable" : "without a drawable");
        DisplayConnection* main = AppControllerInstance->MainDisplay();
        RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
        params.renderWidth = c.width, params.renderHeight = c.height;
        main->RecreateSurface(params);
        OrvixDisplaySurfaceMTL* surface = main->SurfaceMTL();
        // The frame that is presented began with a frame start after the rebuild.
        StartFrameRenderingMTL(surface);
        LowerResBlitTexture* blit = GetLowerResBlitTexture();
        ASSERT_NE(blit, nullptr);
        host::CAMetalLayer* layer = surface->layer->GetMetalLayer();
        // The off-screen image is one colour; only a drawable receives it, never the proxy standing for one.
        const uint32_t green = 0xFF00FF00u, sw = surface->systemWidth, sh = surface->systemHeight;
        const std::vector<uint32_t> image(size_t(c.width) * c.height, green), blank(size_t(sw) * sh, 0u);
        ASSERT_NE(surface->targetColorRT, nullptr);
        surface->targetColorRT->replaceRegion(host::MTLRegionMake2D(0, 0, c.width, c.height), 0, image.data(), c.width * 4u);
        host::MTLTexture* proxy = static_cast<const RenderSurfaceMetal*>(RealDisplaySurface(surface->systemColorBuffer))->texture;
        ASSERT_NE(proxy, nullptr);
        proxy->replaceRegion(host::MTLRegionMake2D(0, 0, sw, sh), 0, blank.data(), sw * 4u);
        layer->SetDrawablesUnavailable(!c.drawable);
        PreparePresentMTL(surface);
        layer->SetDrawablesUnavailable(false);
        EXPECT_EQ(surface->drawable != nullptr, c.drawable);
        GetRenderThreadGfxDevice().FinishRendering();
        host::Strong<host::MTLCommandBuffer> after = surface->commandQueue->commandBuffer();
        after->commit();
        after->waitUntilCompleted();
        uint32_t centre = 1;
        (c.drawable ? surface->drawable->texture() : proxy)->getBytes(&centre, 4, host::MTLRegionMake2D(sw / 2, sh / 2, 1, 1), 0);
        EXPECT_EQ(centre, c.drawable ? green : 0u);
        EXPECT_EQ(blit->GetDataWidth(), c.width);
        EXPECT_EQ(blit->GetDataHeight(), c.height);
        float x = 0, y = 0;
        blit->GetTexelSize(x, y);
        EXPECT_FLOAT_EQ(x, 1.0f / c.width);
        EXPECT_FLOAT_EQ(y, -1.0f / c.height);
        const auto* color = static_cast<const RenderSurfaceMetal*>(RealDisplaySurface(surface->engineColorBuffer));
        EXPECT_EQ(GetGfxDevice().GetNativeTexturePointer(blit->GetTextureID()), reinterpret_cast<intptr_t>(color->texture));
        const RenderTargetSetup& active = static_cast<GfxDeviceMetal&>(GetRenderThreadGfxDevice()).GetActiveSetup();
        EXPECT_EQ(active.colorCount, 1);
        EXPECT_EQ(active.color[0], RealDisplaySurface(surface->systemColorBuffer));
        EXPECT_EQ(active.depth, RealDisplaySurface(surface->systemDepthBuffer));
        EXPECT_EQ(active.mipLevel, 0);
        EXPECT_EQ(active.cubemapFace, -1);
        EXPECT_EQ(active.colorLoadAction[0], 2);
        EXPECT_EQ(active.depthLoadAction, 2);
        EndFrameRenderingMTL(surface);
    }
}

// With a render thread the display's buffers are the main-thread device's surfaces, each with the device's
// own behind it, both described alike: a buffer the display hands proxies and drawables to is of the
// back-buffer kind, a buffer over the display's own textures carries their sample count.
class ThreadedMetalPlayer : public MetalPlayer
{
protected:
    static void BakeThreadedRendering() { GetPlayerSettings().mobileMTRenderingBaked = true; }
    void Configure(PlatformPlayerSettings& settings) override
    {
        MetalPlayer::Configure(settings);
        m_Requested = GetRequestedGfxThreading();
        SetRequestedGfxThreading(kGfxRequestThreaded);
        GetEngineCallbacks().afterEngineInitNoGraphics.Register(&BakeThreadedRendering);
    }
    void TearDown() override
    {
        MetalPlayer::TearDown();
        GetEngineCallbacks().afterEngineInitNoGraphics.Unregister(&BakeThreadedRendering);
        SetRequestedGfxThreading(m_Requested);
    }
    int32_t m_Requested = 0;
};

// With a render thread the device ends each frame there, and there the shell's entry makes the main
// display's buffers the real device's target (its back buffer).
std::atomic<int32_t> s_MainAsBackbufferCalls{0};
std::atomic<int32_t> s_MainAsBackbufferOffMain{0};
void (*s_ShellMainAsBackbuffer)() = nullptr;

TEST_F(ThreadedMetalPlayer, EachFrameEndMakesTheMainSurfaceTheTargetOnTheRenderThread)
{
    ASSERT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    ShellCallbacks& shell = GetShellCallbacks();
    s_ShellMainAsBackbuffer = shell.setMainSurfaceAsBackbuffer;
    ASSERT_NE(s_ShellMainAsBackbuffer, nullptr);
    s_MainAsBackbufferCalls = s_MainAsBackbufferOffMain = 0;
    shell.setMainSurfaceAsBackbuffer = [] {
        ++s_MainAsBackbufferCalls;
        if (!CurrentThreadIsMainThread())
            ++s_MainAsBackbufferOffMain;
        s_ShellMainAsBackbuffer();
    };
    RunCallbacks(3);
    GfxDevice& device = GetGfxDevice();
    device.AcquireThreadOwnership();
    shell.setMainSurfaceAsBackbuffer = s_ShellMainAsBackbuffer;
    GfxDevice& real = GetRenderThreadGfxDevice();
    EXPECT_EQ(real.GetActiveRenderColorSurface(0), real.GetBackBufferColorSurface());
    EXPECT_EQ(real.GetActiveRenderDepthSurface(), real.GetBackBufferDepthSurface());
    device.ReleaseThreadOwnership();
    EXPECT_GE(s_MainAsBackbufferCalls.load(), 2);
    EXPECT_EQ(s_MainAsBackbufferOffMain.load(), s_MainAsBackbufferCalls.load());
}

TEST_F(ThreadedMetalPlayer, TheDisplaysBuffersAreTheDevicesSurfacePairs)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    ASSERT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    QualitySettings* quality = GetQualitySettingsIfExists();
    ASSERT_NE(quality, nullptr);
    quality->GetCurrentForWrite().antiAliasing = 4;
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    main->RecreateSurface(CurrentRenderingSurfaceParams());
    const OrvixDisplaySurfaceMTL* surface = main->SurfaceMTL();
    const struct
    {
        RenderSurfaceBase* handle;
        uint8_t color;
        int32_t depth, samples;
        uint32_t flags;
    } cases[] = {
        {surface->engineColorBuffer, 1, 1, 4, 0},
        {surface->engineDepthBuffer, 0, 1, 4, 0},
        {surface->systemColorBuffer, 1, 0, 1, kSurfaceBackBufferKind},
        {surface->systemDepthBuffer, 0, 0, 1, kSurfaceBackBufferKind},
    };
    for (const auto& c : cases)
    {
        ASSERT_NE(c.handle, nullptr);
        RenderSurfaceBase* real = GetGfxDevice().GetRealRenderSurface(c.handle);
        ASSERT_NE(real, nullptr);
        EXPECT_NE(real, c.handle) << "the device's own surface stands behind the display's";
        EXPECT_EQ(RealDisplaySurface(c.handle), real);
        for (const RenderSurfaceBase* s : {c.handle, real})
        {
            EXPECT_EQ(s->colorSurface, c.color);
            EXPECT_EQ(s->depth, c.depth) << int(c.color) << c.flags;
            EXPECT_EQ(s->samples, c.samples) << int(c.color) << c.flags;
            EXPECT_EQ(s->flags, c.flags);
            EXPECT_EQ(s->dimension, 2);
            EXPECT_EQ(s->backBuffer, 1);
            EXPECT_EQ(s->width, static_cast<int32_t>(surface->systemWidth));
        }
    }
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(RealDisplaySurface(surface->engineColorBuffer))->texture, surface->targetAAColorRT);
}

std::atomic<bool> s_FrameEndArmed{false}, s_FrameEndHeld{false}, s_FrameEndLeft{false}, s_RebuildReturned{false};
// A display whose surface must not appear while the frame end is held, and whether it did.
std::atomic<const DisplayConnection*> s_WatchedDisplay{nullptr};
std::atomic<bool> s_SurfaceMadeInsideFrame{false};

// The frame end, once armed, holds the render thread until the main thread says its change returned (or half
// a second passes), and notes whether it left before that.
void HoldArmedFrameEnds()
{
    ShellCallbacks& shell = GetShellCallbacks();
    s_ShellMainAsBackbuffer = shell.setMainSurfaceAsBackbuffer;
    shell.setMainSurfaceAsBackbuffer = [] {
        if (s_FrameEndArmed && !s_FrameEndHeld.exchange(true))
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!s_RebuildReturned && std::chrono::steady_clock::now() < until)
            {
                if (const DisplayConnection* watched = s_WatchedDisplay.load(); watched && watched->Surface())
                    s_SurfaceMadeInsideFrame = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            s_FrameEndLeft = true;
        }
        s_ShellMainAsBackbuffer();
    };
}

// The render thread drained, one frame of our own: its end is held while this thread is free.
bool HoldTheNextFrameEnd(GfxDevice& device)
{
    device.AcquireThreadOwnership();
    device.ReleaseThreadOwnership();
    s_FrameEndHeld = s_FrameEndLeft = s_RebuildReturned = false;
    s_FrameEndArmed = true;
    ShellFrame();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!s_FrameEndHeld && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s_FrameEndHeld;
}

void RestoreFrameEnds(GfxDevice& device)
{
    device.AcquireThreadOwnership();
    GetShellCallbacks().setMainSurfaceAsBackbuffer = s_ShellMainAsBackbuffer;
    device.ReleaseThreadOwnership();
}

// A rebuild on the main thread (a layout change) does not overlap the render thread's frame: the frame end
// it finds under way has finished before the rebuild touches the surface. The frame end waits for the
// rebuild to return, long enough for any rebuild that does not wait for it.
TEST_F(ThreadedMetalPlayer, AMainThreadRebuildWaitsForTheRenderThreadsFrame)
{
    ASSERT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    HoldArmedFrameEnds();
    GfxDevice& device = GetGfxDevice();
    RunCallbacks(2);
    ASSERT_TRUE(HoldTheNextFrameEnd(device));
    QualitySettings* quality = GetQualitySettingsIfExists();
    ASSERT_NE(quality, nullptr);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    const int32_t samples = main->Surface()->msaaSamples;
    quality->GetCurrentForWrite().antiAliasing = samples == 4 ? 2 : 4;
    main->RecreateSurface(CurrentRenderingSurfaceParams());
    const bool frameEndLeft = s_FrameEndLeft;
    s_RebuildReturned = true;
    EXPECT_TRUE(frameEndLeft) << "the rebuild ran inside the render thread's frame";
    EXPECT_NE(main->Surface()->msaaSamples, samples);
    RestoreFrameEnds(device);
}

// The render thread's frame end walks the display list: a screen that comes or goes on the main thread
// waits for the frame end under way, as a rebuild does (the same held frame end).
TEST_F(ThreadedMetalPlayer, AScreenComesAndGoesOnlyBetweenTheRenderThreadsFrames)
{
    ASSERT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    HoldArmedFrameEnds();
    GfxDevice& device = GetGfxDevice();
    RunCallbacks(2);
    host::ScreenDescription tv;
    tv.portraitSize = {64, 48};
    tv.scale = tv.nativeScale = 1;
    std::shared_ptr<host::Screen> external;
    bool hadSurface = false;
    const struct
    {
        const char* change;
        std::function<void()> run;
    } cases[] = {
        {"connect", [&] { external = host::Screen::Connect(tv); }},
        // The engine's first size query makes the screen's surface.
        {"disconnect", [&] {
             int32_t width = -1, height = -1;
             GetDisplayRenderingSize(external.get(), &width, &height);
             hadSurface = DisplayManager::Instance().Display(external.get())->Surface() != nullptr;
             host::Screen::Disconnect(external);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.change);
        ASSERT_TRUE(HoldTheNextFrameEnd(device));
        c.run();
        const bool frameEndLeft = s_FrameEndLeft;
        s_RebuildReturned = true;
        s_FrameEndArmed = false;
        EXPECT_TRUE(frameEndLeft) << "the display list changed inside the render thread's frame";
    }
    EXPECT_TRUE(hadSurface);
    EXPECT_EQ(DisplayManager::Instance().DisplayCount(), 1u);
    RestoreFrameEnds(device);
}

// The frame end presents, ends and starts every display that has a surface: a display's first surface comes
// into being on the main thread (the engine's first size query, here while the render thread's frame end is
// held) only once that frame end is over. The screen is known to the manager but not yet to the engine, so
// the frame that is held does not make the surface itself.
TEST_F(ThreadedMetalPlayer, ADisplaysFirstSurfaceIsMadeOnlyBetweenTheRenderThreadsFrames)
{
    ASSERT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    HoldArmedFrameEnds();
    GfxDevice& device = GetGfxDevice();
    RunCallbacks(2);
    host::ScreenDescription tv;
    tv.portraitSize = {64, 48};
    tv.scale = tv.nativeScale = 1;
    const auto screen = std::make_shared<host::Screen>(tv);
    device.AcquireThreadOwnership();
    DisplayManager::Instance().RegisterScreen(screen);
    device.ReleaseThreadOwnership();
    DisplayConnection* display = DisplayManager::Instance().Display(screen.get());
    ASSERT_NE(display, nullptr);
    s_SurfaceMadeInsideFrame = false;
    s_WatchedDisplay = display;
    ASSERT_TRUE(HoldTheNextFrameEnd(device));
    ASSERT_EQ(display->Surface(), nullptr);
    int32_t width = -1, height = -1;
    GetDisplayRenderingSize(screen.get(), &width, &height);
    s_RebuildReturned = true;
    s_FrameEndArmed = false;
    s_WatchedDisplay = nullptr;
    EXPECT_FALSE(s_SurfaceMadeInsideFrame) << "the surface was made inside the render thread's frame";
    ASSERT_NE(display->Surface(), nullptr);
    EXPECT_GT(width, 0);
    EXPECT_EQ(width, static_cast<int32_t>(display->Surface()->targetWidth));
    RestoreFrameEnds(device);
    host::NotificationCenter::Default().Post(host::kScreenDidDisconnectNotification, screen.get());
    EXPECT_FALSE(DisplayManager::Instance().DisplayAvailable(screen.get()));
}

// With a threaded device the present path runs on the render thread: the frame end that presents next takes
// up a display's resolution request and rebuilds its surface there.
TEST_F(ThreadedMetalPlayer, AResolutionRequestIsTakenUpByTheRenderThreadsPresent)
{
    ASSERT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    GfxDevice& device = GetGfxDevice();
    RunCallbacks(2);
    std::shared_ptr<host::Screen> external = ConnectExternalScreen();
    DisplayConnection* display = DisplayManager::Instance().Display(external.get());
    ASSERT_NE(display->Surface(), nullptr);
    device.AcquireThreadOwnership();
    const DisplayConnection::RebuildCounts before = display->Rebuilds();
    display->RequestRenderingResolution({32, 24});
    device.ReleaseThreadOwnership();
    RunCallbacks(2);
    device.AcquireThreadOwnership();
    EXPECT_FALSE(display->NeedsRecreateSurface());
    EXPECT_EQ(display->Surface()->targetWidth, 32u);
    EXPECT_EQ(display->Surface()->targetHeight, 24u);
    EXPECT_EQ(display->Rebuilds().target, before.target + 1);
    device.ReleaseThreadOwnership();
    host::Screen::Disconnect(external);
}

// A Metal surface rebuilds only the layers a request changes; a new colour space rebuilds the colour side,
// and a request between frames (no frame texture) the system surface. A rebuild starts no frame, so the
// request after a system rebuild, with no frame start in between, rebuilds the system surface again.
TEST_F(MetalPlayer, ASurfaceRequestRebuildsOnlyWhatItChanges)
{
    ASSERT_EQ(AppControllerInstance->RenderingAPI(), apiMetal);
    DisplayConnection* main = AppControllerInstance->MainDisplay();
    RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
    main->RecreateSurface(params);
    using Counts = DisplayConnection::RebuildCounts;
    auto delta = [&](const Counts& before) {
        const Counts& now = main->Rebuilds();
        return std::vector<int>{now.system - before.system, now.target - before.target, now.depth - before.depth, now.engineBuffers - before.engineBuffers};
    };
    const struct
    {
        const char* what;
        void (*change)(RenderingSurfaceParams&);
        std::vector<int> rebuilt; // system, target, depth, engine buffers
    } cases[] = {
        {"the same request", [](RenderingSurfaceParams&) {}, {0, 0, 0, 0}},
        {"the same request between frames, with no frame texture",
            [](RenderingSurfaceParams&) { EndFrameRenderingMTL(AppControllerInstance->MainDisplay()->SurfaceMTL()); }, {1, 0, 0, 1}},
        {"no depth and stencil, after a system rebuild", [](RenderingSurfaceParams& p) { p.disableDepthAndStencil = !p.disableDepthAndStencil; }, {1, 0, 1, 1}},
        {"no depth and stencil again, after a frame start",
            [](RenderingSurfaceParams& p) {
                StartFrameRenderingMTL(AppControllerInstance->MainDisplay()->SurfaceMTL());
                p.disableDepthAndStencil = !p.disableDepthAndStencil;
            },
            {0, 0, 1, 0}},
        {"sRGB", [](RenderingSurfaceParams& p) { p.srgb = !p.srgb; }, {1, 1, 0, 1}},
        {"a smaller target, after a system rebuild", [](RenderingSurfaceParams& p) { p.renderWidth = 375, p.renderHeight = 667; }, {1, 1, 1, 1}},
    };
    for (const auto& c : cases)
    {
        const Counts before = main->Rebuilds();
        c.change(params);
        main->RecreateSurface(params);
        EXPECT_EQ(delta(before), c.rebuilt) << c.what;
    }
    const OrvixDisplaySurfaceMTL* surface = main->SurfaceMTL();
    EXPECT_EQ(surface->colorFormat, SurfaceColorFormatMTL(false, params.srgb != 0));
    EXPECT_EQ(surface->targetWidth, 375u);
    // The device's queue shows a frame once it has drawn it, after the callback that committed it.
    const uint64_t presents = host::MetalViewLayer::TotalPresentCount();
    RunCallbacks(2);
    EXPECT_TRUE(host::RunLoop::Main().RunUntil([&] { return host::MetalViewLayer::TotalPresentCount() > presents; }));
}

// Another display's pair becomes the device's target as it is (one colour buffer, mip 0, no face); the
// shell's entry for the main display brings the device's back buffer back as the target.
TEST_F(MetalPlayer, TheMainSurfaceIsTheTargetAgainAfterAnotherDisplaysPair)
{
    std::shared_ptr<host::Screen> external = ConnectExternalScreen();
    const OrvixDisplaySurfaceMTL* surface = DisplayManager::Instance().Display(external.get())->SurfaceMTL();
    ASSERT_NE(surface, nullptr);
    GfxDevice& device = GetGfxDevice();

    SetActiveRenderBuffers(surface->engineColorBuffer, surface->engineDepthBuffer);
    EXPECT_EQ(device.GetActiveRenderColorSurface(0), surface->engineColorBuffer);
    EXPECT_EQ(device.GetActiveRenderDepthSurface(), surface->engineDepthBuffer);
    EXPECT_EQ(device.GetActiveMipLevel(), 0);
    EXPECT_EQ(device.GetActiveCubeFace(), -1);
    ShellSetMainSurfaceAsBackbuffer();
    EXPECT_EQ(device.GetActiveRenderColorSurface(0), device.GetBackBufferColorSurface());
    EXPECT_EQ(device.GetActiveRenderDepthSurface(), device.GetBackBufferDepthSurface());
    host::Screen::Disconnect(external);
}

// An external screen is listed at once and gets its window, view and surface at the engine's first size
// query, after which the main display's frame is set up again. A display once made stays made: a later
// query rebuilds nothing, even when its engine buffers are gone.
TEST_F(MetalPlayer, AnExternalScreenGetsItsSurfaceAtTheFirstSizeQuery)
{
    host::ScreenDescription tv;
    tv.portraitSize = {640, 480};
    tv.scale = tv.nativeScale = 1;
    std::shared_ptr<host::Screen> external = host::Screen::Connect(tv);
    DisplayConnection* display = DisplayManager::Instance().Display(external.get());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->Surface(), nullptr);
    EXPECT_EQ(GetDisplayCount(), 2);

    OrvixDisplaySurfaceMTL* main = AppControllerInstance->MainDisplay()->SurfaceMTL();
    ASSERT_NE(main, nullptr);
    // Between frames, as the device leaves the main display before it starts the next one.
    EndFrameRenderingMTL(main);
    ASSERT_EQ(main->drawableTexture, nullptr);
    int32_t width = -1, height = -1;
    GetDisplayRenderingSize(external.get(), &width, &height);
    ASSERT_NE(display->SurfaceMTL(), nullptr);
    EXPECT_EQ(width, static_cast<int32_t>(display->Surface()->systemWidth));
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_EQ(main->drawableTexture, main->proxyTextures[main->frameIndex % 3]) << "the main display's frame starts again";
    // Each record holds the shell's device and two queues of its own; the graphics device renders the main
    // display through the main record's first queue.
    const OrvixDisplaySurfaceMTL* tvSurface = display->SurfaceMTL();
    EXPECT_EQ(main->device, ShellMetalDevice());
    EXPECT_EQ(tvSurface->device, ShellMetalDevice());
    const std::set<const host::MTLCommandQueue*> queues = {main->commandQueue, main->drawableCommandQueue, tvSurface->commandQueue, tvSurface->drawableCommandQueue};
    EXPECT_EQ(queues.size(), 4u);
    EXPECT_EQ(queues.count(nullptr), 0u);
    RunCallbacks(1);
    GfxDeviceMetal* gfx = dynamic_cast<GfxDeviceMetal*>(&GetGfxDevice());
    ASSERT_NE(gfx, nullptr);
    EXPECT_EQ(gfx->GetCurrentCommandQueue(), main->commandQueue);

    const DisplayConnection::RebuildCounts before = display->Rebuilds();
    DestroyEngineBuffersMTL(display->SurfaceMTL());
    GetDisplaySystemSize(external.get(), &width, &height);
    EXPECT_EQ(display->Rebuilds().system, before.system);
    EXPECT_EQ(display->Rebuilds().engineBuffers, before.engineBuffers);
    EXPECT_EQ(display->Surface()->engineColorBuffer, nullptr);

    host::Screen::Disconnect(external);
    EXPECT_FALSE(DisplayManager::Instance().DisplayAvailable(external.get()));
    EXPECT_EQ(GetDisplayCount(), 1);
}
} // namespace

namespace
{
// The device has the controller framework; the shell looks for it once, at its first poll.
class PlayerWithControllers : public LaunchedPlayer
{
protected:
    void Configure(PlatformPlayerSettings&) override { host::GCController::SetFrameworkAvailable(true); }
};

// Controllers reach the input manager every frame: an extended pad with motion, a basic pad, and a fifth
// controller whose pause presses have no toggle.
TEST_F(PlayerWithControllers, ConnectedControllersFeedTheJoystickAxesAndButtons)
{
    auto extended = std::make_shared<host::GCController>();
    extended->vendorName = "Ring Pad";
    extended->attachedToDevice = true;
    extended->extendedGamepad.emplace();
    extended->extendedGamepad->leftThumbstick.yAxis.value = 0.5f;
    extended->extendedGamepad->rightTrigger.Set(0.75f);
    extended->extendedGamepad->buttonA.Set(1);
    extended->motion.emplace();
    extended->motion->gravity = {0, 0, -1};
    extended->motion->attitude = {0.5, 0.5, 0.5, 0.5};
    auto basic = std::make_shared<host::GCController>();
    basic->vendorName = "Forwarded Remote";
    basic->gamepad.emplace();
    basic->gamepad->dpad.xAxis.value = -1;
    basic->gamepad->buttonX.Set(0.25f);
    host::GCController::Connect(extended);
    host::GCController::Connect(basic);
    for (int i = 0; i < 3; ++i)
        host::GCController::Connect(std::make_shared<host::GCController>());
    RunCallbacks(1);

    EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(1, 1), -0.5f);
    EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(1, 11), 0.75f);
    EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(1, 17), -1.0f);
    EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(1, 27), 0.5f);
    InputManager& input = GetInputManager();
    EXPECT_TRUE(input.GetKey(StringToKey("joystick 1 button 14")));
    EXPECT_TRUE(input.GetKey(StringToKey("joystick button 14")));
    EXPECT_TRUE(input.GetKey(StringToKey("joystick button 11")));
    // Without motion, axis 15 is button X's value; the basic pad has no triggers.
    EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(2, 0), -1.0f);
    EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(2, 15), 0.25f);
    EXPECT_FALSE(input.GetKey(StringToKey("joystick 2 button 11")));

    // Pause presses show as button 0 for one frame; the fifth controller's never do.
    extended->PressPause();
    host::GCController::Controllers()[4]->PressPause();
    RunCallbacks(1);
    EXPECT_TRUE(input.GetKey(StringToKey("joystick 1 button 0")));
    EXPECT_FALSE(input.GetKey(StringToKey("joystick 5 button 0")));
    RunCallbacks(1);
    EXPECT_FALSE(input.GetKey(StringToKey("joystick 1 button 0")));

    std::vector<std::string> names;
    GetJoystickNames(names);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "[extended,wired] joystick 1 by Ring Pad");
    EXPECT_EQ(names[1], "[basic,unknown] joystick 2 by Forwarded Remote");
    EXPECT_EQ(names[2], "[basic,wireless] joystick 3 by ");
    host::GCController::DisconnectAll();
}

TEST_F(LaunchedPlayer, AQuitRequestShutsTheEngineDownAfterTheFrameAndStopsFrames)
{
    static bool s_QuitHandled = false;
    AppControllerInstance->SetQuitHandler([] { s_QuitHandled = true; });
    // The file reader came up with the engine's start-up and goes down with its shutdown.
    EXPECT_TRUE(AsyncReadManagerIsRunning());
    EngineRequestQuit();
    RunCallbacks(1);
    EXPECT_TRUE(s_QuitHandled);
    EXPECT_FALSE(EngineIsInitializedWithoutGraphics());
    EXPECT_FALSE(AsyncReadManagerIsRunning());
    const uint64_t frames = EngineFrameCount();
    RunCallbacks(2);
    EXPECT_EQ(EngineFrameCount(), frames);
}

// Without a quit handler the process ends with exit code 0 once the engine has shut down.
TEST_F(LaunchedPlayer, AQuitRequestWithoutAHandlerEndsTheProcessAfterTheEngineShutDown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atexit([] { fputs(EngineIsInitializedWithoutGraphics() ? "engine up\n" : "engine down\n", stderr); });
            AppControllerInstance->SetQuitHandler(nullptr);
            EngineRequestQuit();
            RunCallbacks(1);
            _exit(3);
        },
        ::testing::ExitedWithCode(0), "engine down");
}

// The engine's graphics stage starts the shell's sensors: samples stream into the acceleration queue.
TEST_F(LaunchedPlayer, TheGraphicsStageStartsTheMotionSensors)
{
    EXPECT_EQ(GetShellCallbacks().startMotionSensors, &StartMotionSensors);
    host::MotionManager::InjectAcceleration(0, 0, -0.75);
    EXPECT_TRUE(host::RunLoop::Main().RunUntil([] {
        float latest[3] = {};
        GetLatestAcceleration(latest);
        return latest[2] == -0.75f;
    }));
}

// Each frame runs inside a pool of its own, one deeper than the run loop's pass that calls it.
TEST_F(LaunchedPlayer, EachFrameRunsInItsOwnAutoreleasePool)
{
    static int32_t s_InFrame, s_InPass;
    s_InFrame = s_InPass = -1;
    ShellCallbacks& shell = GetShellCallbacks();
    void (*const poll)() = shell.updateMotionSensors;
    shell.updateMotionSensors = [] { s_InFrame = host::AutoreleasePoolDepth(); };
    host::RunLoop::Main().PerformBlock([] { s_InPass = host::AutoreleasePoolDepth(); });
    RunCallbacks(1);
    shell.updateMotionSensors = poll;
    ASSERT_GE(s_InPass, 1);
    EXPECT_EQ(s_InFrame, s_InPass + 1);
}

// Termination shuts the engine down first and the sensors after it: while the engine goes down, a sample
// still reaches it (in the failing case the wait below gives up after two seconds).
TEST_F(LaunchedPlayer, TerminationStopsTheSensorsAfterTheEngineShutDown)
{
    static bool s_Arrived = false;
    void (*const inject)() = [] {
        host::MotionManager::InjectAcceleration(0, 0, -0.25);
        for (int i = 0; i < 2000 && !s_Arrived; ++i)
        {
            float latest[3] = {};
            GetLatestAcceleration(latest);
            s_Arrived = latest[2] == -0.25f;
            if (!s_Arrived)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    GetEngineCallbacks().beforePlayerShutdown.Register(inject);
    m_App->SimulateTerminate();
    GetEngineCallbacks().beforePlayerShutdown.Unregister(inject);
    EXPECT_FALSE(EngineIsInitializedWithoutGraphics());
    EXPECT_TRUE(s_Arrived);
}

TEST_F(LaunchedPlayer, ShutdownLetsGoOfTheTouchesTheSensorsAndTheKeyboardAndStopsOrientationNotifications)
{
    host::TouchInput input;
    input.finger = 1;
    input.phase = host::TouchPhase::Began;
    input.location = {100, 200};
    host::TouchRouter::Get().Post(input);
    RunCallbacks(1);
    ASSERT_EQ(TouchTableActiveCount(), 1u);
    AddAccelerationEvent(0.5f, 0.0f, -1.0f, 1.0);
    ASSERT_TRUE(host::Device::Current().IsGeneratingDeviceOrientationNotifications());
    // An entry a script opened and never closed.
    ShowKeyboard(0, true, false, false, false, "name", "");
    KeyboardShow();
    ASSERT_TRUE(KeyboardIsActive());

    AppControllerInstance->SetQuitHandler([] {});
    EngineRequestQuit();
    RunCallbacks(1);
    ASSERT_FALSE(EngineIsInitializedWithoutGraphics());
    EXPECT_EQ(TouchTableActiveCount(), 0u);
    EXPECT_TRUE(GetAccelerationEvents().empty());
    EXPECT_FALSE(host::Device::Current().IsGeneratingDeviceOrientationNotifications());
    EXPECT_FALSE(KeyboardIsActive());
    EXPECT_FALSE(host::Keyboard::Get().IsVisible());
}
} // namespace

namespace
{
struct RecordingDelegateListener : AppDelegateListener
{
    bool AnswersDidBecomeActive() const override { return true; }
    void DidBecomeActive(const host::Notification&) override { heard.push_back("active"); }
    bool Answers(Event event) const override { return event == kOnOpenURL || event == kApplicationDidReceiveMemoryWarning; }
    void Handle(Event event, const host::Notification& n) override { heard.push_back(std::to_string(event) + " " + n.name); }
    std::vector<std::string> heard;
};

struct RecordingViewListener : ViewControllerListener
{
    bool Answers(Event event) const override { return event == kViewDidLayoutSubviews || event == kInterfaceDidChangeOrientation; }
    void Handle(Event event, const host::Notification& n) override { heard.push_back(std::to_string(event) + " " + n.name); }
    std::vector<std::string> heard;
};

struct LayoutFollower : host::View, OrvixViewLayoutFollower
{
    void OnOrvixUpdateViewLayout() override { ++updates; }
    int updates = 0;
};
} // namespace

// Native code registers for the application delegate's and the view controller's events and hears each it
// answers; the game view tells the subviews that follow its layout after every layout pass.
TEST_F(LaunchedPlayer, ListenersHearTheEventsTheyAnswerAndLayoutReachesTheFollowers)
{
    host::NotificationCenter& center = host::NotificationCenter::Default();
    RecordingDelegateListener app;
    RegisterAppDelegateListener(&app);
    center.Post(host::kApplicationDidBecomeActiveNotification);
    center.Post(kOrvixOnOpenURL);
    center.Post(host::kApplicationDidReceiveMemoryWarningNotification);
    center.Post(host::kApplicationSignificantTimeChangeNotification); // not answered
    UnregisterLifeCycleListener(&app);
    center.Post(kOrvixOnOpenURL);
    EXPECT_EQ(app.heard, (std::vector<std::string>{"active", "4 kOrvixOnOpenURL", std::string("5 ") + host::kApplicationDidReceiveMemoryWarningNotification}));

    RecordingViewListener view;
    RegisterViewControllerListener(&view);
    PostViewControllerNotification(kOrvixViewWillLayoutSubviews);
    PostViewControllerNotification(kOrvixViewDidLayoutSubviews);
    PostViewControllerNotification(kOrvixInterfaceDidChangeOrientation);
    UnregisterViewControllerListener(&view);
    PostViewControllerNotification(kOrvixViewDidLayoutSubviews);
    EXPECT_EQ(view.heard, (std::vector<std::string>{std::string("1 ") + kOrvixViewDidLayoutSubviews, std::string("7 ") + kOrvixInterfaceDidChangeOrientation}));

    OrvixView* game = GetOrvixView();
    ASSERT_NE(game, nullptr);
    auto follower = std::make_shared<LayoutFollower>();
    game->AddSubview(follower);
    game->LayoutSubviews();
    EXPECT_EQ(follower->updates, 1);
    follower->RemoveFromSuperview();
}

namespace
{
// Subclasses written for hooks that were replaced: each is refused as it is made, naming the replacement.
struct ControllerWithOldViewHook : OrvixAppController
{
    void CreateOrvixViewImpl() {}
};
struct ControllerWithOldHierarchyHook : OrvixAppController
{
    void CreateViewHierarchyImpl() {}
};
struct ControllerWithOldHierarchy : OrvixAppController
{
    void CreateViewHierarchy() {}
};

TEST(ApplicationControllerDeathTest, ASubclassDefiningAReplacedHookIsRefusedAsItIsMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(MakeOrvixAppController<ControllerWithOldViewHook>(), "reason: 'createOrvixViewImpl is deprecated and will not be called. Override createOrvixView'");
    EXPECT_DEATH(MakeOrvixAppController<ControllerWithOldHierarchyHook>(),
        "reason: 'createViewHierarchyImpl is deprecated and will not be called. Override willStartWithViewController'");
    EXPECT_DEATH(MakeOrvixAppController<ControllerWithOldHierarchy>(), "reason: 'createViewHierarchy is deprecated and will not be implemented. Use createUI'");
    EXPECT_EXIT(
        {
            MakeOrvixAppController<OrvixAppController>();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace

namespace
{
// The build settings' API codes a test lists, and the device the launch finds; both are put back after.
// A player test run before may have left its preferred API, which would go before the list.
std::vector<int32_t> s_ListedAPIs;
class RenderingAPIChoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetPreferredGraphicsAPI(apiNone);
        m_Profile = host::Device::Current().Profile();
        SetGraphicsAPIListSource([](const int32_t** codes) {
            *codes = s_ListedAPIs.data();
            return static_cast<int32_t>(s_ListedAPIs.size());
        });
    }
    void TearDown() override
    {
        SetGraphicsAPIListSource(nullptr);
        s_ListedAPIs.clear();
        host::Device::Current().SetProfile(m_Profile);
        host::MTLSetSystemDefaultDeviceConfig(host::MTLDeviceConfig(), true);
    }
    void UseDevice(const char* systemVersion, bool metal)
    {
        host::DeviceProfile profile = m_Profile;
        profile.systemVersion = systemVersion;
        host::Device::Current().SetProfile(profile);
        host::MTLSetSystemDefaultDeviceConfig(host::MTLDeviceConfig(), metal);
    }
    host::DeviceProfile m_Profile;
};

TEST_F(RenderingAPIChoice, TheFirstListedAPIThisSystemAndDeviceCanMakeIsChosen)
{
    struct Case
    {
        std::vector<int32_t> codes;
        const char* system;
        bool metal;
        int32_t expected;
    };
    const Case cases[] = {
        {{}, "12.1", true, apiOpenGLES2},             // no list: OpenGL ES 2
        {{4, 21}, "12.1", true, apiOpenGLES2},        // none of the three codes
        {{16, 11}, "12.1", true, apiMetal},
        {{16, 11}, "12.1", false, apiOpenGLES3},      // no Metal device: the next one
        {{16, 11}, "7.1", true, apiOpenGLES3},        // Metal needs 8.0
        {{16, 11, 8}, "6.1", true, apiOpenGLES2},     // and OpenGL ES 3 needs 7.0
        {{16, 8}, "8.0", true, apiMetal},
        {{8, 16}, "12.1", true, apiOpenGLES2},        // list order, not the best API
        {{4, 21, 30, 16}, "12.1", true, apiOpenGLES2}, // only the first three codes count
    };
    for (const Case& c : cases)
    {
        s_ListedAPIs = c.codes;
        UseDevice(c.system, c.metal);
        OrvixAppController controller;
        controller.SelectRenderingAPI();
        EXPECT_EQ(controller.RenderingAPI(), c.expected) << c.system << " metal " << c.metal << " first " << (c.codes.empty() ? 0 : c.codes[0]);
        // A context is kept only from an OpenGL ES choice; it is the one the device adopts.
        EXPECT_EQ(controller.SelectionContext() != nullptr, c.expected != apiMetal) << c.system;
    }
}

TEST_F(RenderingAPIChoice, NoAPIOrASecondChoiceIsAnAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    s_ListedAPIs = {16};
    UseDevice("7.1", true);
    EXPECT_DEATH(
        {
            OrvixAppController controller;
            controller.SelectRenderingAPI();
            controller.RenderingAPI();
        },
        "reason: '\\[OrvixAppController renderingAPI\\] called before \\[OrvixAppController selectRenderingApi\\]'");
    UseDevice("12.1", true);
    EXPECT_DEATH(
        {
            OrvixAppController controller;
            controller.SelectRenderingAPI();
            controller.SelectRenderingAPI();
        },
        "reason: '\\[OrvixAppController selectRenderingApi\\] called twice'");
}
} // namespace
