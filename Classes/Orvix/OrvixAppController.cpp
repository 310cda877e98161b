/*
 * Drives the application from launch to termination and passes calls between the platform and the
 * engine. Launch readies the engine without graphics, picks a rendering API and builds the window;
 * the first activation queues StartOrvix, which brings up graphics, loads the first scene and
 * starts the display link. From then on a tick runs Repaint, which settles orientation and surface
 * before ShellFrame runs the engine. The engine calls back through ShellCallbacks, whose entries
 * find the controller in AppControllerInstance. The flags from GetShellFlags decide whether a tick
 * draws and whether a finished frame is presented. The rest swaps root view controllers for
 * orientation changes and registers listeners for notifications.
 */
#include "Classes/Orvix/OrvixAppController.h"

#include <cstdio>
#include <cstdlib>

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/FullScreenMovie.h"
#include "Classes/Orvix/GLESHelper.h"
#include "Classes/Orvix/Joysticks.h"
#include "Classes/Orvix/MetalHelper.h"
#include "Classes/Orvix/ProcessEntry.h"
#include "Classes/Orvix/Sensors.h"
#include "Classes/Orvix/ShellPaths.h"
#include "Classes/UI/KeyboardDelegate.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/OrvixView.h"
#include "Classes/UI/OrvixViewController.h"
#include "Classes/UI/SplashScreen.h"
#include "Host/GL/EAGL.h"
#include "Host/Platform/AutoreleasePool.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/DisplayLink.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Modules/GameCenter/GameCenter.h"
#include "Runtime/Foundation/Config/ShellPathServices.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"

OrvixAppController* AppControllerInstance = nullptr;

const char* const kOrvixDidReceiveLocalNotification = "kOrvixDidReceiveLocalNotification";
const char* const kOrvixOnOpenURL = "kOrvixOnOpenURL";
const char* const kOrvixDidRegisterForRemoteNotificationsWithDeviceToken = "kOrvixDidRegisterForRemoteNotificationsWithDeviceToken";
const char* const kOrvixDidFailToRegisterForRemoteNotificationsWithError = "kOrvixDidFailToRegisterForRemoteNotificationsWithError";
const char* const kOrvixDidReceiveRemoteNotification = "kOrvixDidReceiveRemoteNotification";

// A function-local static, built on the first call, so the flags are ready however early they are
// asked for. Callers get a reference to the one shared record, and a write is seen at once by the
// display link tick and by CallbackPresent.
ShellFlags& GetShellFlags()
{
    static ShellFlags flags;
    return flags;
}

namespace
{
void PrintLifecycleLine(const char* line) { ConsolePrint("%s\n", line); }

// Gives null when a link of the chain is absent: no controller, no main display, or a display
// without a surface. Callers must test the result.
OrvixDisplaySurfaceBase* MainSurface()
{
    DisplayConnection* main = AppControllerInstance ? AppControllerInstance->MainDisplay() : nullptr;
    return main ? main->Surface() : nullptr;
}

// Filled by position, so the order here must follow the order of the fields in ShellPathServices.
// The table is static because the engine is handed its address, which has to stay valid until
// SetShellPathServices(nullptr).
const ShellPathServices kShellPathServices = {
    &GetBundlePath, &GetDocumentsPath, &GetLibraryPath, &GetCachesPath, &SetExcludeFromBackup, &ComputeSHA1Hex,
};

// The shell's answers to the engine, through the engine's record of shell callbacks.
void InstallShellCallbacks()
{
    SetShellPathServices(&kShellPathServices);
    ShellCallbacks& c = GetShellCallbacks();
    // The lambdas capture nothing and look up AppControllerInstance when they are called. A call
    // that comes before the controller exists or after its destructor has cleared the pointer
    // therefore does nothing or gives a neutral answer, instead of reaching a dead object.
    c.notifyGfxInited = [] {
        if (AppControllerInstance)
            AppControllerInstance->CallbackGfxInited();
    };
    c.presentFrame = [](const void* stats) {
        if (AppControllerInstance)
            AppControllerInstance->CallbackPresent(stats);
    };
    c.framerateChanged = [](int32_t fps) {
        if (AppControllerInstance)
            AppControllerInstance->CallbackFramerateChange(fps);
    };
    c.selectedRenderingAPI = [] { return AppControllerInstance ? static_cast<int32_t>(AppControllerInstance->SelectedAPI()) : 0; };
    c.initMainDisplayRendering = [] {
        DisplayConnection* main = AppControllerInstance ? AppControllerInstance->MainDisplay() : nullptr;
        if (!main)
            return;
        main->InitRendering();
        // Metal has no notion of a current context, so only a GLES display has its context made
        // current here, once InitRendering has run.
        if (!main->IsMetal())
            SetCurrentEAGLContext(main->SurfaceGLES()->context);
    };
    c.selectionContext = [] { return ShellSelectionEAGLContext(); };
    c.mainDisplayContext = [] { return GetMainDisplayGLContext(); };
    c.mainSurfaceColorBuffer = [] { return MainSurface() ? MainSurface()->engineColorBuffer : nullptr; };
    c.mainSurfaceDepthBuffer = [] { return MainSurface() ? MainSurface()->engineDepthBuffer : nullptr; };
    c.setMainSurfaceAsBackbuffer = [] {
        if (OrvixDisplaySurfaceBase* surface = MainSurface())
            SetActiveRenderBuffers(surface->engineColorBuffer, surface->engineDepthBuffer);
    };
    c.quit = [] {
        // Set before the handler runs, because with a quit handler the process may live on: from
        // here RepaintDisplayLink skips its drawing and CallbackPresent drops frames. Without a
        // handler the process exits with code 0.
        GetShellFlags().didResignActive = true;
        if (AppControllerInstance && AppControllerInstance->QuitHandler())
            AppControllerInstance->QuitHandler()();
        else
            exit(0);
    };
    c.crashImmediately = &CrashImmediately;
    c.enabledOrientationsChanged = [] {
        if (AppControllerInstance)
            AppControllerInstance->ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded();
    };
    c.displayRenderingSize = [](const void* display, int32_t* width, int32_t* height) {
        GetDisplayRenderingSize(display, width, height);
        return true;
    };
    c.displaySystemSize = [](const void* display, int32_t* width, int32_t* height) {
        GetDisplaySystemSize(display, width, height);
        return true;
    };
    c.makeDisplayCurrent = &MakeDisplayCurrent;
    c.isMultipleTouchEnabled = [] { return AppControllerInstance && AppControllerInstance->GetOrvixView() && AppControllerInstance->GetOrvixView()->IsMultipleTouchEnabled(); };
    c.destroyAllDisplayEngineBuffers = &DestroyAllDisplayEngineBuffers;
    InstallKeyboardCallbacks();
    InstallJoystickCallbacks();
    c.startMotionSensors = &StartMotionSensors;
    c.updateMotionSensors = &UpdateMotionSensors;
    c.isGyroAvailable = &IsGyroAvailable;
    c.rootViewController = &GetRootViewController;
    c.fallbackFontNames = &GetShellFallbackFontNames;
    // The Metal device is made from the shell's device and queue, before the graphics are announced.
    InitRenderingMTL();
}
} // namespace

// The instance pointer is set first because the callbacks installed next find the controller
// through it. The handlers below that capture this are valid only as long as the controller lives.
OrvixAppController::OrvixAppController()
{
    AppControllerInstance = this;
    InstallShellCallbacks();
    willFinishLaunchingWithOptions = [](host::Application&, const host::Dictionary&) { return true; };
    didFinishLaunchingWithOptions = [this](host::Application& app, const host::Dictionary&) { return DidFinishLaunching(app); };
    applicationDidBecomeActive = [this](host::Application& app) { DidBecomeActive(app); };
    applicationWillResignActive = [this](host::Application& app) { WillResignActive(app); };
    applicationDidEnterBackground = [this](host::Application& app) { DidEnterBackground(app); };
    applicationWillEnterForeground = [this](host::Application& app) { WillEnterForeground(app); };
    applicationDidReceiveMemoryWarning = [this](host::Application& app) { DidReceiveMemoryWarning(app); };
    applicationWillTerminate = [this](host::Application& app) { WillTerminate(app); };
    didReceiveLocalNotification = [](host::Application&, const host::Dictionary& notification) {
        AppControllerPostNotification(kOrvixDidReceiveLocalNotification, notification);
    };
    openURL = [](host::Application&, const std::string& url, const std::string& source, const host::Value& annotation) {
        // A key is set only for a part that was given, so an observer must check for it. A URL
        // opened with no source and a null annotation posts a dictionary holding "url" alone.
        host::Dictionary info;
        if (!url.empty())
            info.Set("url", host::Value(url));
        if (!source.empty())
            info.Set("sourceApplication", host::Value(source));
        if (!annotation.IsNull())
            info.Set("annotation", annotation);
        AppControllerPostNotification(kOrvixOnOpenURL, info);
        return true;
    };
    supportedInterfaceOrientationsForWindow = [](host::Application&, host::Window* window) -> unsigned {
        // The answer is left to the window's root controller, so swapping the root also changes
        // the allowed orientations. With no window or no root the mask is 0.
        return window && window->RootViewController() ? window->RootViewController()->SupportedInterfaceOrientations() : 0u;
    };
}

// The display link is stopped first so that no tick arrives while the interface is taken down. The
// global pointer and the path services are cleared only if they still belong to this controller;
// one created later keeps its own.
OrvixAppController::~OrvixAppController()
{
    if (m_DisplayLink)
        m_DisplayLink->Invalidate();
    KeyboardDelegate::Destroy();
    HideActivityIndicator();
    HideSplashScreen();
    if (AppControllerInstance == this)
    {
        AppControllerInstance = nullptr;
        SetShellPathServices(nullptr);
    }
}

std::shared_ptr<OrvixView> OrvixAppController::CreateOrvixView() { return OrvixView::CreateFromMainScreen(); }

std::shared_ptr<host::ViewController> OrvixAppController::CreateOrvixViewControllerDefault() { return std::make_shared<OrvixDefaultViewController>(); }

// The numbers are the platform's interface orientations: 1 portrait, 2 upside down, 3 landscape
// right, 4 landscape left. Anything else, 0 included, raises. The default branch returns no value,
// so it depends on RaiseAssertion not returning.
std::shared_ptr<host::ViewController> OrvixAppController::CreateOrvixViewControllerForOrientation(int orientation)
{
    switch (orientation)
    {
    case 1:
        return std::make_shared<OrvixPortraitOnlyViewController>();
    case 2:
        return std::make_shared<OrvixPortraitUpsideDownOnlyViewController>();
    case 3:
        return std::make_shared<OrvixLandscapeRightOnlyViewController>();
    case 4:
        return std::make_shared<OrvixLandscapeLeftOnlyViewController>();
    default:
        host::RaiseAssertion("bad UIInterfaceOrientation provided");
    }
}

// The order matters. The engine must be up before its list of graphics APIs is read, the API must
// be known before the rendering view is set up for it, and window and view must exist before the
// main display and CreateUI use them. Graphics and the first scene wait for the first activation.
// If the engine fails to start, false is returned before a window is made.
bool OrvixAppController::DidFinishLaunching(host::Application&)
{
    PrintLifecycleLine("-> applicationDidFinishLaunching()");
    host::Device& device = host::Device::Current();
    if (!device.IsGeneratingDeviceOrientationNotifications())
        device.BeginGeneratingDeviceOrientationNotifications();
    if (!EngineInitWithoutGraphics(GetBundlePath()))
        return false;
    InitializeGameCenter();
    SelectRenderingAPI();
    OrvixRenderingView::InitializeForAPI(RenderingAPI());
    m_Window = std::make_shared<host::Window>(host::Screen::Main()->Bounds());
    m_OrvixView = CreateOrvixView();
    SetTouchGameView(m_OrvixView.get());
    DisplayManager::Initialize();
    m_MainDisplay = DisplayManager::Instance().MainDisplay();
    m_MainDisplay->CreateWithWindow(m_Window, m_OrvixView);
    CreateUI();
    PreStartOrvix();
    KeyboardDelegate::Initialize();
    // A recognizer that delays touches holds back the start of a touch until it has ruled out its
    // own gesture. Turning that off on the window lets the game view see touches as soon as they
    // begin.
    for (const std::shared_ptr<host::GestureRecognizer>& recognizer : m_Window->GestureRecognizers())
        recognizer->SetDelaysTouchesBegan(false);
    return true;
}

// Has two jobs, told apart by engineInitialized. Before the engine runs it schedules the start;
// afterwards it undoes what WillResignActive did. An engine that was already paused when the
// application resigned stays paused, since that pause was not made by the shell.
void OrvixAppController::DidBecomeActive(host::Application&)
{
    PrintLifecycleLine("-> applicationDidBecomeActive()");
    RemoveSnapshotView();
    ShellFlags& flags = GetShellFlags();
    if (flags.engineInitialized)
    {
        if (EngineIsPaused() && !flags.wasPausedAtResign)
        {
            EngineDidBecomeActive();
            EnginePause(0);
        }
        // A movie paused with the application goes on where it stopped.
        if (flags.wasPausedAtResign && FullScreenVideoIsPlaying())
            FullScreenVideoTryResume();
        EngineSetFocus(true);
    }
    else if (!flags.startScheduled)
    {
        // Raised before the call is queued, so a second activation that comes before StartOrvix
        // has run does not queue another start.
        flags.startScheduled = true;
        // The next pass of the main run loop in its default mode, after this activation has returned.
        host::RunLoop::Main().PerformAfterDelay(0.0, [] {
            if (AppControllerInstance)
                AppControllerInstance->StartOrvix();
        });
    }
    // Lowered last: until this line CallbackPresent still drops frames. It also tells a snapshot
    // block that is still waiting in the run loop that there is nothing left to cover.
    flags.didResignActive = false;
}

// Must run once, with launch finished. The display link is created after ShowGameUI, so the first
// frames are run there directly and no tick can come before the window has its root controller. If
// graphics cannot be initialised, neither scene, interface nor display link is set up.
void OrvixAppController::StartOrvix()
{
    if (GetShellFlags().engineInitialized)
        host::RaiseAssertion("[OrvixAppController startOrvix:] called after Orvix has been initialized");
    if (!EngineInitGraphics())
        return;
    DisplayManager::Instance().UpdateDisplayListInOrvix();
    EngineLoadFirstScene();
    ShowGameUI();
    CreateDisplayLink();
    EngineSetFocus(true);
}

void OrvixAppController::WillResignActive(host::Application&)
{
    PrintLifecycleLine("-> applicationWillResignActive()");
    ShellFlags& flags = GetShellFlags();
    if (flags.engineInitialized)
    {
        EngineSetFocus(false);
        // Records whether the engine was paused before the shell touches it; DidBecomeActive reads
        // this to decide whether to resume.
        flags.wasPausedAtResign = EngineIsPaused();
        if (!flags.wasPausedAtResign && EngineBackgroundBehavior() < 2)
        {
            EngineWillResignActive();
            // One last frame is drawn before the pause, since Repaint runs no engine frame once
            // the engine is paused. didResignActive is still false here, so CallbackPresent lets
            // that frame through.
            Repaint();
            EnginePause(1);
            // The snapshot is taken in a later pass of the run loop. By then the application may
            // be active again or the controller gone, so both are checked anew; without that a
            // stale picture could be laid over the running game.
            host::RunLoop::Main().PerformBlock([] {
                OrvixAppController* self = AppControllerInstance;
                if (!self || !GetShellFlags().didResignActive)
                    return;
                self->m_SnapshotView = self->CreateSnapshotView();
                if (self->m_SnapshotView && self->m_RootView)
                    self->m_RootView->AddSubview(self->m_SnapshotView);
            });
        }
    }
    flags.didResignActive = true;
}

// Queued on the run loop like the snapshot's creation, and it does nothing if no snapshot was
// made. Dropping the pointer as well keeps a second call from removing the same view again.
void OrvixAppController::RemoveSnapshotView()
{
    host::RunLoop::Main().PerformBlock([] {
        OrvixAppController* self = AppControllerInstance;
        if (self && self->m_SnapshotView)
        {
            self->m_SnapshotView->RemoveFromSuperview();
            self->m_SnapshotView.reset();
        }
    });
}

void OrvixAppController::DidEnterBackground(host::Application&) { PrintLifecycleLine("-> applicationDidEnterBackground()"); }

void OrvixAppController::WillEnterForeground(host::Application&)
{
    PrintLifecycleLine("-> applicationWillEnterForeground()");
    if (GetShellFlags().engineInitialized && m_OrvixView)
        m_OrvixView->RecreateRenderingSurfaceIfNeeded();
}

void OrvixAppController::DidReceiveMemoryWarning(host::Application&)
{
    PrintLifecycleLine("WARNING -> applicationDidReceiveMemoryWarning()");
    EngineLowMemory();
}

// The link is invalidated before the engine shuts down, so no tick can run a frame in a stopped
// engine. The path services stay in place until EngineShutdown has returned, and the pointer to
// the main display is dropped before its manager is destroyed.
void OrvixAppController::WillTerminate(host::Application&)
{
    PrintLifecycleLine("-> applicationWillTerminate()");
    if (m_DisplayLink)
        m_DisplayLink->Invalidate();
    ShutdownGameCenter();
    if (EngineIsInitializedWithoutGraphics())
        EngineShutdown();
    SetShellPathServices(nullptr);
    StopMotionSensors();
    // The displays' surfaces and windows go with the engine; nothing draws after termination.
    m_MainDisplay = nullptr;
    DisplayManager::Destroy();
}

// Walks the engine's list, at most three entries in order of preference, and keeps the first API
// that really works. With the list Metal, GLES 3, GLES 2 on system 7.1, Metal fails its 8.0 check,
// GLES 3 passes 7.0 and is chosen if its context can be created; GLES 2 is then not tried. If none
// works the selection stays 0, and RenderingAPI raises when launch asks for it.
void OrvixAppController::SelectRenderingAPI()
{
    if (m_SelectedAPI != 0)
        host::RaiseAssertion("[OrvixAppController selectRenderingApi] called twice");
    int32_t apis[3];
    const int32_t count = EngineGraphicsAPIList(3, apis);
    host::Device& device = host::Device::Current();
    for (int32_t i = 0; i < count && m_SelectedAPI == 0; ++i)
    {
        const int32_t api = apis[i];
        if (api == apiOpenGLES2 || (api == apiOpenGLES3 && device.SystemVersionAtLeast("7.0")))
        {
            m_SelectionContext = host::EAGLContext::Create(api == apiOpenGLES2 ? host::kEAGLRenderingAPIOpenGLES2 : host::kEAGLRenderingAPIOpenGLES3);
            // A context that could not be created leaves the selection at 0, which keeps the loop
            // going to the next entry.
            if (m_SelectionContext)
                m_SelectedAPI = api;
        }
        else if (api == apiMetal && device.SystemVersionAtLeast("8.0"))
        {
            // The framework must load and give a device; without either the choice moves on.
            host::MTLFrameworkBundle* metal = host::MTLFrameworkBundle::Get();
            if (metal && metal->load() && ShellMetalDevice())
                m_SelectedAPI = api;
            else if (metal)
                metal->unload();
        }
    }
}

int OrvixAppController::RenderingAPI() const
{
    if (m_SelectedAPI == 0)
        host::RaiseAssertion("[OrvixAppController renderingAPI] called before [OrvixAppController selectRenderingApi]");
    return m_SelectedAPI;
}

// The link is stored before CallbackFramerateChange, which sets the interval only on an existing
// link, and joins the run loop after that, so its first tick already has the right rate. The
// common modes keep it ticking while the platform tracks a gesture, such as scrolling.
void OrvixAppController::CreateDisplayLink()
{
    m_DisplayLink = host::DisplayLink::Create([](host::DisplayLink&) {
        if (AppControllerInstance)
            AppControllerInstance->RepaintDisplayLink();
    });
    CallbackFramerateChange(-1);
    m_DisplayLink->AddToRunLoop(host::RunLoop::Current(), host::kRunLoopCommonModes);
}

// The link is paused for the length of the tick because ProcessTouchEvents lets the run loop take
// input from inside it; a running link could otherwise start a second frame within the first.
void OrvixAppController::RepaintDisplayLink()
{
    m_DisplayLink->SetPaused(true);
    if (!GetShellFlags().didResignActive)
    {
        Repaint();
        ProcessTouchEvents();
    }
    if (m_DisplayLink)
        m_DisplayLink->SetPaused(false);
}

// Orientation comes first because it may change the root controller and the view's size; the
// surface is then rebuilt if needed, and only after that is a frame drawn into it. A paused engine
// still gets the first steps, but no frame.
void OrvixAppController::Repaint()
{
    CheckOrientationRequest();
    if (m_OrvixView)
        m_OrvixView->RecreateRenderingSurfaceIfNeeded();
    EngineRepaintHook();
    if (!EngineIsPaused())
        ShellFrame();
}

// Takes waiting input right after a frame instead of leaving it to the run loop's next pass. It is
// skipped while the application ignores interaction, and when CallbackFramerateChange has turned
// it off.
void OrvixAppController::ProcessTouchEvents()
{
    host::Application* app = host::Application::Shared();
    if (!m_ProcessTouchEventsEnabled || (app && app->IsIgnoringInteractionEvents()))
        return;
    // The system version cannot change while the process runs, so the mode is worked out once: the
    // default mode from 9.0, the common modes before.
    static const uint32_t mode = host::Device::Current().SystemVersionAtLeast("9.0") ? host::kRunLoopDefaultMode : host::kRunLoopCommonModes;
    host::RunLoop::Current().AcceptInput(mode);
}

// The render delegate is created and told of the main display before the surface is rebuilt, so it
// is in place for the messages around that first rebuild. The present hook is switched on
// afterwards, on the surface the display has by then.
void OrvixAppController::CallbackGfxInited()
{
    if (m_SelectedAPI == apiMetal)
        InitRenderingMTL();
    else
        InitRenderingGLES();
    GetShellFlags().graphicsInitialized = true;
    m_RenderDelegate = CreateRenderDelegate();
    if (m_RenderDelegate && m_MainDisplay && m_RenderDelegate->Answers(RenderPluginMessage::MainDisplayInited))
        m_RenderDelegate->MainDisplayInited(m_MainDisplay->Surface());
    m_OrvixView->RecreateRenderingSurface();
    if (OrvixDisplaySurfaceBase* surface = m_MainDisplay->Surface())
        surface->presentHookEnabled = 1;
}

// Presenting is dropped in two cases: while ShowGameUI runs its first frame with suppressPresent
// set, and while the application is not active. The engine's frame itself still runs.
void OrvixAppController::CallbackPresent(const void*)
{
    const ShellFlags& flags = GetShellFlags();
    if (flags.suppressPresent || flags.didResignActive)
        return;
    DisplayManager::Instance().Present();
}

// Zero or a negative rate means the engine is asked for its own; CreateDisplayLink passes -1 for
// that.
void OrvixAppController::CallbackFramerateChange(int framesPerSecond)
{
    if (framesPerSecond <= 0)
        framesPerSecond = EngineFramerateForDisplayLink();
    // The interval counts refreshes of a 60 Hz screen and is cut to a whole number: 60 gives 1, 30
    // gives 2, 25 gives 2.4 and so 2. A rate of 120 gives 0.5, cut to 0, and the link is then set
    // to 1. Touches are processed after the frame only at an interval of 0 or 1, and with more
    // than one processor.
    const int interval = static_cast<int>(60.0f / static_cast<float>(framesPerSecond));
    m_ProcessTouchEventsEnabled = interval <= 1 && DeviceProcessorCount() > 1;
    if (m_DisplayLink)
        m_DisplayLink->SetFrameInterval(interval < 1 ? 1 : interval);
}

// Slot 0 of the array belongs to the autorotating controller, so 0 is refused here; the fixed
// orientations use the slots of their own numbers. A controller is made on first use and kept, so
// going back to an orientation reuses the same object.
std::shared_ptr<host::ViewController> OrvixAppController::CreateRootViewControllerForOrientation(int orientation)
{
    if (orientation == 0)
        host::RaiseAssertion("Bad UIInterfaceOrientation provided");
    orientation = ClampOrientation(orientation);
    if (!m_ViewControllerForOrientation[orientation])
        m_ViewControllerForOrientation[orientation] = CreateOrvixViewControllerForOrientation(orientation);
    return m_ViewControllerForOrientation[orientation];
}

// With autorotation the controller in slot 0 is used, otherwise the fixed one for the orientation
// the engine asks for. On the first call m_CurOrientation is still 0 and is taken from the chosen
// controller; this goes through m_OrvixView, so the view must exist already.
std::shared_ptr<host::ViewController> OrvixAppController::CreateRootViewController()
{
    std::shared_ptr<host::ViewController> controller;
    if (EngineAutorotationRequested())
    {
        if (!m_ViewControllerForOrientation[0])
            m_ViewControllerForOrientation[0] = CreateOrvixViewControllerDefault();
        controller = m_ViewControllerForOrientation[0];
    }
    if (!controller)
        controller = CreateRootViewControllerForOrientation(ClampOrientation(EngineRequestedOrientation()));
    if (m_CurOrientation == 0)
        UpdateAppOrientation(ViewControllerOrientation(controller.get()));
    return controller;
}

// Two autorotating controllers take turns. With A in slot 0, the first call makes B, swaps, and
// returns B, leaving A as the secondary; the next call returns A again. The window thus gets a
// different root each time, which makes the platform read the allowed orientations anew. The one
// in use must sit in slot 0, because CheckOrientationRequest and OrientInterface compare the root
// with that slot.
std::shared_ptr<host::ViewController> OrvixAppController::CreateSecondaryAutorotatingViewController()
{
    if (!m_SecondaryAutorotatingViewController)
        m_SecondaryAutorotatingViewController = CreateOrvixViewControllerDefault();
    std::swap(m_SecondaryAutorotatingViewController, m_ViewControllerForOrientation[0]);
    return m_ViewControllerForOrientation[0];
}

// Makes the game view the root view and gives it to m_RootController, which must therefore be set
// before the call. The content scale turns points into pixels: at scale 2, a view of 320 by 480
// points is drawn at 640 by 960.
void OrvixAppController::WillStartWithViewController(host::ViewController*)
{
    m_OrvixView->SetContentScaleFactor(host::Screen::Main()->Scale());
    m_OrvixView->SetAutoresizingMask(host::kAutoresizingFlexibleWidth | host::kAutoresizingFlexibleHeight);
    m_RootView = m_OrvixView;
    m_RootController->SetView(m_RootView);
}

// Shows the window with the splash screen while the engine is still loading; ShowGameUI puts the
// game view into the window later. Animations go off here and come back on at the end of
// ShowGameUI, so the changes between are not animated. The activity indicator is placed on the
// splash screen, which must be shown first.
void OrvixAppController::CreateUI()
{
    if (!m_OrvixView)
        host::RaiseAssertion("_orvixView should be inited at this point");
    if (!m_Window)
        host::RaiseAssertion("_window should be inited at this point");
    m_RootController = CreateRootViewController();
    WillStartWithViewController(m_RootController.get());
    if (!m_RootView)
        host::RaiseAssertion("_rootView  should be inited at this point");
    if (!m_RootController)
        host::RaiseAssertion("_rootController should be inited at this point");
    m_Window->MakeKeyAndVisible();
    host::View::SetAnimationsEnabled(false);
    ShowSplashScreen(*m_Window);
    ShowActivityIndicator(SplashScreen::Instance(), LoadingActivityIndicatorStyle());
}

void OrvixAppController::ShowGameUI()
{
    HideActivityIndicator();
    HideSplashScreen();
    CheckOrientationRequest();
    m_OrvixView->RecreateRenderingSurface();
    m_Window->AddSubview(m_RootView);
    m_Window->SetRootViewController(m_RootController);
    m_Window->BringSubviewToFront(m_RootView.get());
    ShellFlags& flags = GetShellFlags();
    flags.engineInitialized = true;
    // The first engine frame runs with its present held back, so the player does not see it. Once
    // the flag is lowered, Repaint draws the next frame, which may reach the screen.
    // engineInitialized is already set at this point, so a resignation from now on pauses the
    // engine.
    flags.suppressPresent = true;
    if (!EngineIsPaused())
        ShellFrame();
    flags.suppressPresent = false;
    Repaint();
    host::View::SetAnimationsEnabled(true);
}

// Moves the root view from one controller to another with the window hidden. The platform allows a
// view only one controller at a time, so the old one must give it up before the new one takes it.
// Clearing the window's root in between makes it drop the old controller fully.
void OrvixAppController::TransitionToViewController(const std::shared_ptr<host::ViewController>& controller)
{
    WillTransitionToViewController(controller.get(), m_RootController.get());
    m_Window->SetHidden(true);
    if (m_RootController)
        m_RootController->SetView(nullptr);
    m_Window->SetRootViewController(nullptr);
    m_RootController = controller;
    // The controller gets the root view before it becomes root, so the window shows the game view.
    m_RootController->SetView(m_RootView);
    m_Window->SetRootViewController(controller);
    m_Window->SetHidden(false);
    m_Window->MakeKeyAndVisible();
    m_Window->LayoutSubviews();
}

// Follows the chain of presented controllers to its end: if the root presents A and A presents B,
// the result is B. Null without a window or a root.
host::ViewController* OrvixAppController::TopMostController() const
{
    host::ViewController* controller = m_Window ? m_Window->RootViewController().get() : nullptr;
    while (controller && controller->PresentedViewController())
        controller = controller->PresentedViewController();
    return controller;
}

// Visits only controllers that have been made so far; empty slots are passed over, and none is
// created for the visit.
void OrvixAppController::ExecuteForEveryViewController(const std::function<void(host::ViewController&)>& block) const
{
    for (const std::shared_ptr<host::ViewController>& controller : m_ViewControllerForOrientation)
        if (controller)
            block(*controller);
    if (m_SecondaryAutorotatingViewController)
        block(*m_SecondaryAutorotatingViewController);
}

// Sets the orientation without a turn from an earlier one, so the view is told 0 as the old
// orientation and gets both halves of the rotation at once.
void OrvixAppController::UpdateAppOrientation(int orientation)
{
    m_CurOrientation = orientation;
    m_OrvixView->WillRotateToOrientation(orientation, 0);
    m_OrvixView->DidRotate();
}

void OrvixAppController::InterfaceWillChangeOrientationTo(int orientation)
{
    const int old = m_CurOrientation;
    m_CurOrientation = orientation;
    m_OrvixView->WillRotateToOrientation(orientation, old);
}

void OrvixAppController::InterfaceDidChangeOrientationFrom(int) { m_OrvixView->DidRotate(); }

// Does nothing if the orientation is already right and the root is a fixed controller. An
// autorotating root is replaced even then: in orientation 3 under slot 0, a request for 3 installs
// the controller that allows only 3, and asking again returns early.
void OrvixAppController::OrientInterface(int orientation)
{
    if (orientation == m_CurOrientation && m_RootController != m_ViewControllerForOrientation[0])
        return;
    if (GetShellFlags().engineInitialized)
        EngineFinishRendering();
    KeyboardDelegate::StartReorientation();
    host::View::BeginTransaction();
    const int old = m_CurOrientation;
    InterfaceWillChangeOrientationTo(orientation);
    TransitionToViewController(CreateRootViewControllerForOrientation(orientation));
    InterfaceDidChangeOrientationFrom(old);
    if (host::Application* app = host::Application::Shared())
        app->SetStatusBarOrientation(orientation);
    host::View::CommitTransaction();
    KeyboardDelegate::FinishReorientation();
}

// Acts on a request of the engine's and clears it only at the end. If the autorotating controller
// is already root, it just has to take up the new set of orientations; otherwise it is made root
// and the platform is asked to turn to the device's position.
void OrvixAppController::CheckOrientationRequest()
{
    if (!EngineOrientationRequestPending())
        return;
    if (EngineAutorotationRequested())
    {
        if (m_RootController && m_RootController == m_ViewControllerForOrientation[0])
            ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded();
        else
        {
            TransitionToViewController(CreateRootViewController());
            host::ViewController::AttemptRotationToDeviceOrientation();
        }
    }
    else
        OrientInterface(ClampOrientation(EngineRequestedOrientation()));
    EngineClearOrientationRequest();
}

bool OrvixAppController::IsCurrentInterfaceOrientationEnabled() const
{
    // The mask has one bit for each orientation number: orientation 3 tests 1 << 3, which is 8, so
    // a mask of 24 allows 3 and 4 but not 1.
    return (EnabledInterfaceOrientationsMask() & (1u << m_CurOrientation)) != 0;
}

void OrvixAppController::ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded()
{
    // Before the interface exists there is nothing to refresh; the first root controller reads the set.
    if (!EngineAutorotationRequested() || !m_Window || !m_RootController)
        return;
    // If the present orientation is still allowed, the platform only has to check the device's
    // position. If not, the interface must leave it, and a fresh root controller brings that
    // about.
    if (IsCurrentInterfaceOrientationEnabled())
        host::ViewController::AttemptRotationToDeviceOrientation();
    else
        TransitionToViewController(CreateSecondaryAutorotatingViewController());
}

// The delegate is handed the caller's own parameters, so what it changes in them holds for the
// surface about to be built. It is called only if it answers this message.
void OrvixAppController::RenderDelegateBeforeMainSurfaceRecreate(RenderingSurfaceParams& params)
{
    if (m_RenderDelegate && m_RenderDelegate->Answers(RenderPluginMessage::BeforeMainDisplaySurfaceRecreate))
        m_RenderDelegate->OnBeforeMainDisplaySurfaceRecreate(&params);
}

void OrvixAppController::RenderDelegateAfterMainSurfaceRecreate()
{
    if (m_RenderDelegate && m_RenderDelegate->Answers(RenderPluginMessage::AfterMainDisplaySurfaceRecreate))
        m_RenderDelegate->OnAfterMainDisplaySurfaceRecreate();
}

bool OrvixAppController::Paused() const { return EngineIsPaused(); }
void OrvixAppController::SetPaused(bool paused) { EnginePause(paused ? 1 : 0); }

void ShellFrame()
{
    // What the frame autoreleases is given up when the frame ends, not when the run loop's pass does.
    host::AutoreleasePoolScope pool;
    // Declared after the pool and so destroyed before it: the context scope ends first, then the
    // pool lets go of its objects. Input is updated before the frame so that scripts see the state
    // of this frame, not of the last.
    EAGLContextScope scope(MainSurface());
    EngineUpdateInput();
    EngineRunFrame();
}

void AppControllerPostNotification(const char* name, const host::Dictionary& userInfo)
{
    host::NotificationCenter::Default().Post(name, AppControllerInstance, userInfo);
}

void PostViewControllerNotification(const char* name)
{
    host::NotificationCenter::Default().Post(name, GetRootViewController());
}

host::ViewController* GetRootViewController() { return AppControllerInstance ? AppControllerInstance->RootViewController() : nullptr; }
OrvixView* GetOrvixView() { return AppControllerInstance ? AppControllerInstance->GetOrvixView() : nullptr; }
int GetContentOrientation() { return GetOrvixView() ? GetOrvixView()->ContentOrientation() : 0; }

std::shared_ptr<host::EAGLContext> ShellSelectionEAGLContext()
{
    return AppControllerInstance ? AppControllerInstance->SelectionContext() : nullptr;
}

void NotifyRenderDelegateFrameResolved()
{
    RenderPluginDelegate* d = AppControllerInstance ? AppControllerInstance->GetRenderDelegate() : nullptr;
    if (d && d->Answers(RenderPluginMessage::FrameResolved))
        d->OnFrameResolved();
}

// Reads the engine's current settings into a zeroed record at each call, with flags as 1 or 0. It
// is a snapshot: a later change of a setting does not reach a record already handed out.
RenderingSurfaceParams CurrentRenderingSurfaceParams()
{
    RenderingSurfaceParams params = {};
    EngineRequestedRenderingSize(&params.renderWidth, &params.renderHeight);
    params.msaaSampleCount = GetRenderingMSAASamples(0);
    params.srgb = IsSRGBRendering() ? 1 : 0;
    params.wideColor = IsWideColorRendering() ? 1 : 0;
    params.framebufferOnly = GetFramebufferOnlySetting() ? 1 : 0;
    params.disableDepthAndStencil = GetDisableDepthAndStencilSetting() ? 1 : 0;
    params.useCVTextureCache = 0;
    return params;
}

void RegisterAppDelegateListener(AppDelegateListener* listener)
{
    RegisterLifeCycleListener(listener);
    // The index is the event's number, so the names must stand in the order of
    // AppDelegateListener's events; an inserted event needs its name at the same place, or
    // listeners get the wrong notification.
    const char* const names[AppDelegateListener::kEventCount] = {kOrvixDidRegisterForRemoteNotificationsWithDeviceToken,
        kOrvixDidFailToRegisterForRemoteNotificationsWithError, kOrvixDidReceiveRemoteNotification, kOrvixDidReceiveLocalNotification, kOrvixOnOpenURL,
        host::kApplicationDidReceiveMemoryWarningNotification, host::kApplicationSignificantTimeChangeNotification,
        host::kApplicationWillChangeStatusBarFrameNotification, host::kApplicationWillChangeStatusBarOrientationNotification};
    host::NotificationCenter& center = host::NotificationCenter::Default();
    for (int32_t i = 0; i < AppDelegateListener::kEventCount; ++i)
    {
        const auto event = static_cast<AppDelegateListener::Event>(i);
        // Only events the listener answers are observed, as asked at registration. The block holds
        // a bare pointer, so the listener has to live as long as it is registered.
        if (listener->Answers(event))
            center.AddObserver(listener, names[i], nullptr, [listener, event](const host::Notification& n) { listener->Handle(event, n); });
    }
}

namespace
{
// Used for both registering and unregistering, so the two cannot drift apart. The names follow the
// order of ViewControllerListener's events.
const char* const* ViewControllerNotificationNames()
{
    static const char* const names[ViewControllerListener::kEventCount] = {kOrvixViewWillLayoutSubviews, kOrvixViewDidLayoutSubviews,
        kOrvixViewWillDisappear, kOrvixViewDidDisappear, kOrvixViewWillAppear, kOrvixViewDidAppear, kOrvixInterfaceWillChangeOrientation,
        kOrvixInterfaceDidChangeOrientation};
    return names;
}
} // namespace

void RegisterViewControllerListener(ViewControllerListener* listener)
{
    host::NotificationCenter& center = host::NotificationCenter::Default();
    for (int32_t i = 0; i < ViewControllerListener::kEventCount; ++i)
    {
        const auto event = static_cast<ViewControllerListener::Event>(i);
        if (listener->Answers(event))
            center.AddObserver(listener, ViewControllerNotificationNames()[i], nullptr,
                [listener, event](const host::Notification& n) { listener->Handle(event, n); });
    }
}

// Goes through the whole list without asking what the listener answers, so the removal does not
// depend on its answers being the same as at registration. It must run before the listener is
// destroyed, as the observers keep a bare pointer to it.
void UnregisterViewControllerListener(ViewControllerListener* listener)
{
    host::NotificationCenter& center = host::NotificationCenter::Default();
    for (int32_t i = 0; i < ViewControllerListener::kEventCount; ++i)
        center.RemoveObserver(listener, ViewControllerNotificationNames()[i]);
}
