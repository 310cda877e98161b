#pragma once
// The application delegate: owns the window, the game view, the root view controllers, the main display
// and the display link; turns every lifecycle event into engine calls in a fixed order; chooses the
// rendering API; drives one engine frame per permitted display refresh; and handles orientation changes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Classes/Orvix/DisplaySurface.h"
#include "Classes/Orvix/RenderPluginDelegate.h"
#include "Classes/Orvix/ShellPaths.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/NotificationCenter.h"

namespace host
{
class DisplayLink;
class EAGLContext;
class View;
class ViewController;
class Window;
}
class DisplayConnection;
class OrvixView;

// Process-wide shell flags (main thread; the two atomic ones are also read on the present path).
struct ShellFlags
{
    bool engineInitialized = false;
    bool graphicsInitialized = false;
    bool wasPausedAtResign = false;
    std::atomic<bool> suppressPresent{false};
    std::atomic<bool> didResignActive{false};
    bool startScheduled = false;
};
ShellFlags& GetShellFlags();


class OrvixAppController : public host::ApplicationDelegate
{
public:
    OrvixAppController();
    ~OrvixAppController() override;

    // Hooks for subclasses. A render plug-in's delegate is asked for once graphics are up, just before its
    // first message; there is none by default.
    virtual std::shared_ptr<RenderPluginDelegate> CreateRenderDelegate() { return nullptr; }
    virtual void PreStartOrvix() {}
    virtual void WillTransitionToViewController(host::ViewController*, host::ViewController*) {}
    virtual std::shared_ptr<host::View> CreateSnapshotView() { return nullptr; }
    virtual std::shared_ptr<OrvixView> CreateOrvixView();
    virtual std::shared_ptr<host::ViewController> CreateOrvixViewControllerDefault();
    virtual std::shared_ptr<host::ViewController> CreateOrvixViewControllerForOrientation(int orientation);

    // Lifecycle.
    bool DidFinishLaunching(host::Application& application);
    void DidBecomeActive(host::Application& application);
    void WillResignActive(host::Application& application);
    void DidEnterBackground(host::Application& application);
    void WillEnterForeground(host::Application& application);
    void DidReceiveMemoryWarning(host::Application& application);
    void WillTerminate(host::Application& application);
    void StartOrvix();

    // Rendering.
    void SelectRenderingAPI();
    int RenderingAPI() const;
    // The selection without the check (0 before it).
    int SelectedAPI() const { return m_SelectedAPI; }
    void CreateDisplayLink();
    void RepaintDisplayLink();
    void Repaint();
    void ProcessTouchEvents();
    void CallbackGfxInited();
    void CallbackPresent(const void* frameStats);
    void CallbackFramerateChange(int framesPerSecond);
    const std::shared_ptr<host::EAGLContext>& SelectionContext() const { return m_SelectionContext; }
    bool ProcessTouchEventsEnabled() const { return m_ProcessTouchEventsEnabled; }

    // Views and controllers.
    std::shared_ptr<host::ViewController> CreateRootViewControllerForOrientation(int orientation);
    std::shared_ptr<host::ViewController> CreateRootViewController();
    std::shared_ptr<host::ViewController> CreateSecondaryAutorotatingViewController();
    void WillStartWithViewController(host::ViewController* controller);
    void CreateUI();
    void ShowGameUI();
    void TransitionToViewController(const std::shared_ptr<host::ViewController>& controller);
    host::ViewController* TopMostController() const;
    void ExecuteForEveryViewController(const std::function<void(host::ViewController&)>& block) const;

    // Orientation.
    void UpdateAppOrientation(int orientation);
    void InterfaceWillChangeOrientationTo(int orientation);
    void InterfaceDidChangeOrientationFrom(int orientation);
    void OrientInterface(int orientation);
    // The name plug-ins know it by.
    void OrientOrvix(int orientation) { OrientInterface(orientation); }
    void CheckOrientationRequest();
    bool IsCurrentInterfaceOrientationEnabled() const;
    void ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded();

    // Render delegate messages, sent when a delegate is attached.
    void RenderDelegateBeforeMainSurfaceRecreate(RenderingSurfaceParams& params);
    void RenderDelegateAfterMainSurfaceRecreate();
    RenderPluginDelegate* GetRenderDelegate() const { return m_RenderDelegate.get(); }

    // Properties.
    bool Paused() const;
    void SetPaused(bool paused);
    host::Window* GetWindow() const { return m_Window.get(); }
    void SetWindow(const std::shared_ptr<host::Window>&) {}
    OrvixView* GetOrvixView() const { return m_OrvixView.get(); }
    host::View* RootView() const { return m_RootView.get(); }
    host::ViewController* RootViewController() const { return m_RootController.get(); }
    DisplayConnection* MainDisplay() const { return m_MainDisplay; }
    int InterfaceOrientation() const { return m_CurOrientation; }
    host::DisplayLink* GetDisplayLink() const { return m_DisplayLink.get(); }
    host::ViewController* ViewControllerForOrientation(int index) const { return m_ViewControllerForOrientation[index].get(); }
    void SetQuitHandler(std::function<void()> handler) { m_QuitHandler = std::move(handler); }
    const std::function<void()>& QuitHandler() const { return m_QuitHandler; }

private:
    void RemoveSnapshotView();

    std::shared_ptr<OrvixView> m_OrvixView;
    std::shared_ptr<host::DisplayLink> m_DisplayLink;
    std::shared_ptr<host::Window> m_Window;
    std::shared_ptr<host::View> m_RootView;
    std::shared_ptr<host::ViewController> m_RootController;
    std::shared_ptr<host::View> m_SnapshotView;
    DisplayConnection* m_MainDisplay = nullptr;
    std::shared_ptr<host::ViewController> m_ViewControllerForOrientation[5];
    int m_CurOrientation = 0;
    std::shared_ptr<host::ViewController> m_SecondaryAutorotatingViewController;
    std::shared_ptr<RenderPluginDelegate> m_RenderDelegate;
    std::function<void()> m_QuitHandler;
    std::shared_ptr<host::EAGLContext> m_SelectionContext;
    int m_SelectedAPI = 0;
    bool m_ProcessTouchEventsEnabled = false;
};

// The one controller, set when it is made.
extern OrvixAppController* AppControllerInstance;

// Makes the application delegate. Hooks that were replaced are never called, so a subclass that still
// defines one fails here, naming what replaced it.
template<class Controller>
std::unique_ptr<Controller> MakeOrvixAppController()
{
    std::unique_ptr<Controller> controller = std::make_unique<Controller>();
    if constexpr (requires { &Controller::CreateOrvixViewImpl; })
        host::RaiseAssertion("createOrvixViewImpl is deprecated and will not be called. Override createOrvixView");
    if constexpr (requires { &Controller::CreateViewHierarchyImpl; })
        host::RaiseAssertion("createViewHierarchyImpl is deprecated and will not be called. Override willStartWithViewController");
    if constexpr (requires { &Controller::CreateViewHierarchy; })
        host::RaiseAssertion("createViewHierarchy is deprecated and will not be implemented. Use createUI");
    return controller;
}

// One engine frame inside the main surface's context: input, then the player loop.
void ShellFrame();
void AppControllerPostNotification(const char* name, const host::Dictionary& userInfo);
void PostViewControllerNotification(const char* name);
host::ViewController* GetRootViewController();
OrvixView* GetOrvixView();
int GetContentOrientation();
std::shared_ptr<host::EAGLContext> ShellSelectionEAGLContext();
void NotifyRenderDelegateFrameResolved();
// The surface request from the engine's current settings.
RenderingSurfaceParams CurrentRenderingSurfaceParams();
// Notification names the controller posts.
extern const char* const kOrvixDidReceiveLocalNotification;
extern const char* const kOrvixOnOpenURL;
// Listened for by application-delegate listeners; nothing here posts them.
extern const char* const kOrvixDidRegisterForRemoteNotificationsWithDeviceToken;
extern const char* const kOrvixDidFailToRegisterForRemoteNotificationsWithError;
extern const char* const kOrvixDidReceiveRemoteNotification;

// Native code (a plug-in) that follows the application delegate's events: each handler it answers is
// registered for its notification, and receives it (user info as posted).
class AppDelegateListener : public LifeCycleListener
{
public:
    enum Event
    {
        kDidRegisterForRemoteNotificationsWithDeviceToken,
        kDidFailToRegisterForRemoteNotificationsWithError,
        kDidReceiveRemoteNotification,
        kDidReceiveLocalNotification,
        kOnOpenURL,
        kApplicationDidReceiveMemoryWarning,
        kApplicationSignificantTimeChange,
        kApplicationWillChangeStatusBarFrame,
        kApplicationWillChangeStatusBarOrientation,
        kEventCount
    };
    virtual bool Answers(Event) const { return false; }
    virtual void Handle(Event, const host::Notification&) {}
};
// Its life-cycle handlers first, then the events above; unregister with UnregisterLifeCycleListener.
void RegisterAppDelegateListener(AppDelegateListener* listener);

// Native code that follows the root view controller's layout, appearance and orientation changes.
class ViewControllerListener
{
public:
    virtual ~ViewControllerListener() = default;
    enum Event
    {
        kViewWillLayoutSubviews,
        kViewDidLayoutSubviews,
        kViewWillDisappear,
        kViewDidDisappear,
        kViewWillAppear,
        kViewDidAppear,
        kInterfaceWillChangeOrientation,
        kInterfaceDidChangeOrientation,
        kEventCount
    };
    virtual bool Answers(Event) const { return false; }
    virtual void Handle(Event, const host::Notification&) {}
};
void RegisterViewControllerListener(ViewControllerListener* listener);
// Leaves all eight notifications, whichever were registered.
void UnregisterViewControllerListener(ViewControllerListener* listener);
