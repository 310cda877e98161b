#include "Host/Platform/Application.h"

#include <cctype>
#include <cmath>
#include <map>

#include "Host/Platform/Device.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/TextInput.h"
#include "Host/Platform/Touch.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"

namespace host
{
namespace
{
Application* g_Shared = nullptr;

std::map<std::string, DelegateFactory>& DelegateClasses()
{
    static std::map<std::string, DelegateFactory> classes;
    return classes;
}

const char* StateName(ApplicationState state)
{
    switch (state)
    {
    case ApplicationState::Active:
        return "active";
    case ApplicationState::Inactive:
        return "inactive";
    case ApplicationState::Background:
        return "in the background";
    }
    return "?";
}
} // namespace

void RegisterDelegateClass(const std::string& name, DelegateFactory factory)
{
    DelegateClasses()[name] = std::move(factory);
}

double OrientationAngleDegrees(int orientation)
{
    switch (orientation)
    {
    case kOrientationLandscapeRight:
        return 90;
    case kOrientationPortraitUpsideDown:
        return 180;
    case kOrientationLandscapeLeft:
        return -90;
    default:
        return 0;
    }
}

Application* Application::Shared()
{
    return g_Shared;
}

Window* Application::KeyWindow() const
{
    return Window::KeyWindow();
}

void Application::EndIgnoringInteractionEvents()
{
    if (m_IgnoringInteraction > 0)
        --m_IgnoringInteraction;
}

bool Application::OpenURL(const std::string& url)
{
    if (m_OpenURLHandler)
        return m_OpenURLHandler(url);
    Log(LogLevel::Info, "No application here opens the URL %s.", url.c_str());
    return false;
}

namespace
{
std::vector<std::string>& InstalledSchemes()
{
    static std::vector<std::string> s_Schemes;
    return s_Schemes;
}

// The scheme of a URL: a letter, then letters, digits, '+', '-' or '.', up to the colon; empty when the
// text does not start that way.
std::string SchemeOf(const std::string& url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::string();
    std::string scheme;
    for (size_t i = 0; i < colon; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::string();
        scheme += static_cast<char>(std::tolower(c));
    }
    for (size_t i = colon + 1; i < url.size(); ++i)
        if (std::isspace(static_cast<unsigned char>(url[i])) || url[i] < 0x20)
            return std::string();
    return scheme;
}
} // namespace

void Application::SetInstalledURLSchemes(std::vector<std::string> schemes) { InstalledSchemes() = std::move(schemes); }

bool Application::IsURLSchemeInstalled(const std::string& url)
{
    const std::string scheme = SchemeOf(url);
    if (scheme.empty())
        return false;
    for (const std::string& s : InstalledSchemes())
        if (s == scheme)
            return true;
    return false;
}

bool Application::CanOpenURL(const std::string& url) const
{
    if (SchemeOf(url).empty())
        return false;
    return IsURLSchemeInstalled(url) || static_cast<bool>(m_OpenURLHandler);
}

void Application::SetStatusBarOrientation(int orientation)
{
    if (orientation < 1 || orientation > 4)
    {
        Log(LogLevel::Warning, "Status bar orientation %d is not an interface orientation.", orientation);
        return;
    }
    if (orientation != m_InterfaceOrientation)
        RotateInterface(orientation, false);
}

void Application::SimulateResignActive()
{
    if (m_State != ApplicationState::Active)
    {
        Log(LogLevel::Warning, "The application cannot resign active while it is %s.", StateName(m_State));
        return;
    }
    m_State = ApplicationState::Inactive;
    TouchRouter::Get().CancelAll();
    if (m_Delegate && m_Delegate->applicationWillResignActive)
        m_Delegate->applicationWillResignActive(*this);
    NotificationCenter::Default().Post(kApplicationWillResignActiveNotification, this);
}

void Application::SimulateBecomeActive()
{
    if (m_State == ApplicationState::Background)
        SimulateEnterForeground();
    if (m_State != ApplicationState::Inactive)
    {
        Log(LogLevel::Warning, "The application cannot become active while it is %s.", StateName(m_State));
        return;
    }
    m_State = ApplicationState::Active;
    if (m_Delegate && m_Delegate->applicationDidBecomeActive)
        m_Delegate->applicationDidBecomeActive(*this);
    NotificationCenter::Default().Post(kApplicationDidBecomeActiveNotification, this);
}

void Application::SimulateEnterBackground()
{
    if (m_State == ApplicationState::Active)
        SimulateResignActive();
    if (m_State != ApplicationState::Inactive)
    {
        Log(LogLevel::Warning, "The application cannot enter the background while it is %s.", StateName(m_State));
        return;
    }
    m_State = ApplicationState::Background;
    if (m_Delegate && m_Delegate->applicationDidEnterBackground)
        m_Delegate->applicationDidEnterBackground(*this);
    NotificationCenter::Default().Post(kApplicationDidEnterBackgroundNotification, this);
}

void Application::SimulateEnterForeground()
{
    if (m_State != ApplicationState::Background)
    {
        Log(LogLevel::Warning, "The application cannot enter the foreground while it is %s.", StateName(m_State));
        return;
    }
    m_State = ApplicationState::Inactive;
    if (m_Delegate && m_Delegate->applicationWillEnterForeground)
        m_Delegate->applicationWillEnterForeground(*this);
    NotificationCenter::Default().Post(kApplicationWillEnterForegroundNotification, this);
}

void Application::SimulateMemoryWarning()
{
    if (m_Delegate && m_Delegate->applicationDidReceiveMemoryWarning)
        m_Delegate->applicationDidReceiveMemoryWarning(*this);
    NotificationCenter::Default().Post(kApplicationDidReceiveMemoryWarningNotification, this);
}

void Application::SimulateTerminate()
{
    if (m_Terminated)
        return;
    m_Terminated = true;
    if (m_Delegate && m_Delegate->applicationWillTerminate)
        m_Delegate->applicationWillTerminate(*this);
    NotificationCenter::Default().Post(kApplicationWillTerminateNotification, this);
    Quit(0);
}

void Application::SimulateLocalNotification(const Dictionary& notification)
{
    if (m_Delegate && m_Delegate->didReceiveLocalNotification)
        m_Delegate->didReceiveLocalNotification(*this, notification);
}

bool Application::SimulateOpenURL(const std::string& url, const std::string& sourceApplication, const Value& annotation)
{
    if (m_Delegate && m_Delegate->openURL)
        return m_Delegate->openURL(*this, url, sourceApplication, annotation);
    return false;
}

void Application::SimulateDeviceRotation(int orientation)
{
    Device& device = Device::Current();
    device.SetOrientation(orientation);
    if (device.IsGeneratingDeviceOrientationNotifications())
        NotificationCenter::Default().Post(kDeviceOrientationDidChangeNotification, &device);
    if (orientation < 1 || orientation > 4 || orientation == m_InterfaceOrientation)
        return;
    Window* window = Window::KeyWindow();
    ViewController* root = window ? window->RootViewController().get() : nullptr;
    if (!root || !root->ShouldAutorotate())
        return;
    unsigned mask = root->SupportedInterfaceOrientations();
    if (m_Delegate && m_Delegate->supportedInterfaceOrientationsForWindow)
        mask &= m_Delegate->supportedInterfaceOrientationsForWindow(*this, window);
    if (mask & OrientationMaskBit(orientation))
        RotateInterface(orientation, true);
}

void Application::RotateInterface(int orientation, bool notify)
{
    int from = m_InterfaceOrientation;
    if (orientation < 1 || orientation > 4 || orientation == from)
        return;
    if (notify)
    {
        Dictionary info;
        info.Set("UIApplicationStatusBarOrientationUserInfoKey", Value::Integer(orientation));
        NotificationCenter::Default().Post(kApplicationWillChangeStatusBarOrientationNotification, this, info);
    }
    Window* key = Window::KeyWindow();
    std::shared_ptr<ViewController> root = key ? key->RootViewController() : nullptr;
    bool modern = Device::Current().SystemVersionAtLeast("8.0");
    double turn = OrientationAngleDegrees(orientation) - OrientationAngleDegrees(from);
    if (turn > 180)
        turn -= 360;
    if (turn <= -180)
        turn += 360;
    TransitionCoordinator coordinator(AffineTransform::Rotation(turn * M_PI / 180.0));

    std::shared_ptr<Screen> screen = Screen::Main();
    Size target = screen->Bounds().size;
    if (IsLandscape(orientation) != IsLandscape(from))
        std::swap(target.width, target.height);
    if (notify && root)
    {
        if (modern)
            root->ViewWillTransitionToSize(target, coordinator);
        else
            root->WillRotateToInterfaceOrientation(orientation, 0.0);
    }
    m_InterfaceOrientation = orientation;
    screen->SetInterfaceOrientation(orientation);
    for (Window* window : Window::AllWindows())
        if (window->GetScreen() == screen)
            window->FitToScreen();
    if (notify)
        coordinator.RunAnimations();
    LayoutWindows();
    Keyboard::Get().InterfaceDidRotate();
    if (notify)
    {
        if (modern)
            coordinator.RunCompletions();
        else if (root)
            root->DidRotateFromInterfaceOrientation(from);
    }
}

void Application::LayoutWindows()
{
    for (Window* window : Window::AllWindows())
        window->LayoutIfNeeded();
}

void Application::Quit(int exitCode)
{
    m_ExitCode = exitCode;
    m_Running = false;
    RunLoop::Main().Stop();
}

Application* Application::Launch(std::unique_ptr<ApplicationDelegate> delegate, const std::vector<std::string>& arguments, const Dictionary& options)
{
    if (g_Shared)
    {
        Log(LogLevel::Error, "The application is already running.");
        return nullptr;
    }
    RunLoop::MarkMainThread();
    g_Shared = new Application;
    Application& app = *g_Shared;
    app.m_Delegate = std::move(delegate);
    app.m_Arguments = arguments;
    app.m_InterfaceOrientation = Screen::Main()->InterfaceOrientation();
    app.m_LayoutObserver = RunLoop::Main().AddPassObserver([] {
        if (g_Shared)
            g_Shared->LayoutWindows();
    });
    app.m_State = ApplicationState::Inactive;
    app.m_Running = true;
    ApplicationDelegate* d = app.m_Delegate.get();
    if (d && d->willFinishLaunchingWithOptions)
        d->willFinishLaunchingWithOptions(app, options);
    if (d && d->didFinishLaunchingWithOptions)
        d->didFinishLaunchingWithOptions(app, options);
    NotificationCenter::Default().Post(kApplicationDidFinishLaunchingNotification, &app);
    app.LayoutWindows();
    if (app.m_Running)
        app.SimulateBecomeActive();
    return &app;
}

void Application::Run()
{
    while (m_Running)
        RunLoop::Main().Run();
}

void Application::Destroy()
{
    if (!g_Shared)
        return;
    RunLoop::Main().RemovePassObserver(g_Shared->m_LayoutObserver);
    TouchRouter::Get().Reset();
    delete g_Shared;
    g_Shared = nullptr;
}

int ApplicationMain(int argc, char** argv, const char*, const char* delegateClassName)
{
    auto& classes = DelegateClasses();
    auto it = classes.find(delegateClassName ? delegateClassName : "");
    if (it == classes.end())
    {
        Log(LogLevel::Error, "Unable to instantiate the application delegate: no class named %s.", delegateClassName ? delegateClassName : "(null)");
        return 1;
    }
    std::vector<std::string> arguments(argv, argv + argc);
    Application* app = Application::Launch(it->second(), arguments, Dictionary());
    if (!app)
        return 1;
    app->Run();
    int code = app->ExitCode();
    Application::Destroy();
    return code;
}
} // namespace host
