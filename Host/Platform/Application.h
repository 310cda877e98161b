#pragma once
// The application object, its delegate and its states. ApplicationMain launches, runs the main run loop
// until the application terminates or quits, and returns the exit code. Lifecycle events that the system
// would send come from the automation script (or a test) through the Simulate calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/Value.h"

namespace host
{
class Application;
class Window;

enum class ApplicationState : int
{
    Active = 0,
    Inactive = 1,
    Background = 2
};

// Every method is optional: an empty function is a method the delegate does not answer.
class ApplicationDelegate
{
public:
    virtual ~ApplicationDelegate() = default;

    std::function<bool(Application&, const Dictionary& options)> willFinishLaunchingWithOptions;
    std::function<bool(Application&, const Dictionary& options)> didFinishLaunchingWithOptions;
    std::function<void(Application&)> applicationDidBecomeActive;
    std::function<void(Application&)> applicationWillResignActive;
    std::function<void(Application&)> applicationDidEnterBackground;
    std::function<void(Application&)> applicationWillEnterForeground;
    std::function<void(Application&)> applicationDidReceiveMemoryWarning;
    std::function<void(Application&)> applicationWillTerminate;
    std::function<void(Application&, const Dictionary& notification)> didReceiveLocalNotification;
    std::function<bool(Application&, const std::string& url, const std::string& sourceApplication, const Value& annotation)> openURL;
    std::function<unsigned(Application&, Window*)> supportedInterfaceOrientationsForWindow;
};

using DelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>()>;
// Delegate classes by name, as ApplicationMain receives them.
void RegisterDelegateClass(const std::string& name, DelegateFactory factory);

class Application
{
public:
    // Null before ApplicationMain (or Launch) and after it returns.
    static Application* Shared();

    ApplicationState State() const { return m_State; }
    ApplicationDelegate* Delegate() const { return m_Delegate.get(); }
    Window* KeyWindow() const;
    const std::vector<std::string>& Arguments() const { return m_Arguments; }

    bool IsIgnoringInteractionEvents() const { return m_IgnoringInteraction > 0; }
    void BeginIgnoringInteractionEvents() { ++m_IgnoringInteraction; }
    void EndIgnoringInteractionEvents();

    // Answers whether something handled the URL; here only the installed handler can (none: false).
    bool OpenURL(const std::string& url);
    void SetOpenURLHandler(std::function<bool(const std::string&)> handler) { m_OpenURLHandler = std::move(handler); }
    // A valid URL whose scheme belongs to an installed application, or any valid URL while a handler is
    // installed.
    bool CanOpenURL(const std::string& url) const;
    // The URL schemes of the other applications on the device (lower case).
    static void SetInstalledURLSchemes(std::vector<std::string> schemes);
    static bool IsURLSchemeInstalled(const std::string& url);

    int StatusBarOrientation() const { return m_InterfaceOrientation; }
    void SetStatusBarOrientation(int orientation);
    bool IsStatusBarHidden() const { return m_StatusBarHidden; }
    void SetStatusBarHidden(bool hidden) { m_StatusBarHidden = hidden; }
    bool IsIdleTimerDisabled() const { return m_IdleTimerDisabled; }
    void SetIdleTimerDisabled(bool disabled) { m_IdleTimerDisabled = disabled; }

    // System events. Each follows the platform's order: entering the background from active resigns
    // first, becoming active from the background enters the foreground first; an event that does not
    // apply in the current state is reported and ignored.
    void SimulateResignActive();
    void SimulateBecomeActive();
    void SimulateEnterBackground();
    void SimulateEnterForeground();
    void SimulateMemoryWarning();
    void SimulateTerminate();
    void SimulateLocalNotification(const Dictionary& notification);
    bool SimulateOpenURL(const std::string& url, const std::string& sourceApplication, const Value& annotation);
    // The device turns; the interface follows when the key window's root controller allows it.
    void SimulateDeviceRotation(int orientation);
    // Turns the interface now, with the rotation calls (or, with notify false, silently).
    void RotateInterface(int orientation, bool notify);

    // Ends the run loop; ApplicationMain returns the code.
    void Quit(int exitCode);
    bool IsRunning() const { return m_Running; }
    int ExitCode() const { return m_ExitCode; }

    // The steps of ApplicationMain for callers that drive the loop themselves (tests, tools).
    static Application* Launch(std::unique_ptr<ApplicationDelegate> delegate, const std::vector<std::string>& arguments, const Dictionary& options);
    void Run();
    static void Destroy();

private:
    Application() = default;
    void SetState(ApplicationState state) { m_State = state; }
    void LayoutWindows();

    ApplicationState m_State = ApplicationState::Inactive;
    std::unique_ptr<ApplicationDelegate> m_Delegate;
    std::vector<std::string> m_Arguments;
    int m_IgnoringInteraction = 0;
    std::function<bool(const std::string&)> m_OpenURLHandler;
    int m_InterfaceOrientation = 1;
    bool m_StatusBarHidden = true;
    bool m_IdleTimerDisabled = false;
    bool m_Running = false;
    bool m_Terminated = false;
    int m_ExitCode = 0;
    uint64_t m_LayoutObserver = 0;
};

// Launches with the named delegate class, runs, returns the exit code (1 when the class is unknown).
int ApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);

// The interface orientation's angle in degrees (portrait 0, landscape right 90, upside down 180,
// landscape left -90) and the rotation from one orientation to another.
double OrientationAngleDegrees(int orientation);
} // namespace host
