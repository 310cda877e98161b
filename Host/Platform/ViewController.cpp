/*
 * Manages the life of view controllers: loading views on demand, presenting and dismissing, and
 * swapping a window's root controller. A controller owns its view and the controller it presents,
 * while the pointers back are raw and have to be cleared when a link ends. Changes on screen
 * follow one order: the "will" hook, the change to the view tree, then the "did" hook. The
 * animated flag is only handed to those hooks; the work and the completion run before the call
 * returns.
 */
#include "Host/Platform/ViewController.h"

#include "Host/Platform/Application.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/View.h"

namespace host
{
bool TransitionCoordinator::AnimateAlongsideTransition(std::function<void(TransitionCoordinator&)> animation,
                                                       std::function<void(TransitionCoordinator&)> completion)
{
    if (animation)
        m_Animations.push_back(std::move(animation));
    if (completion)
        m_Completions.push_back(std::move(completion));
    return true;
}

void TransitionCoordinator::RunAnimations()
{
    // Moved out first, so a callback can register more without disturbing this loop. Each entry
    // runs once, and one added meanwhile waits for the next run.
    auto animations = std::move(m_Animations);
    for (auto& a : animations)
        a(*this);
}

void TransitionCoordinator::RunCompletions()
{
    auto completions = std::move(m_Completions);
    for (auto& c : completions)
        c(*this);
}

ViewController::ViewController() = default;

ViewController::~ViewController()
{
    // The view may outlive the controller, or may belong to another one by now, whose link must
    // stay.
    if (m_View && m_View->m_ViewController == this)
        m_View->m_ViewController = nullptr;
}

const std::shared_ptr<View>& ViewController::GetView()
{
    if (!m_View)
    {
        LoadView();
        if (!m_View)
            SetView(std::make_shared<View>(Screen::Main()->Bounds()));
        // Runs once m_View is set, so a GetView call inside it returns at once instead of loading
        // again.
        ViewDidLoad();
    }
    return m_View;
}

void ViewController::SetView(const std::shared_ptr<View>& view)
{
    if (m_View && m_View->m_ViewController == this)
        m_View->m_ViewController = nullptr;
    // Setting a view before the first GetView call means that neither LoadView nor ViewDidLoad
    // runs for it.
    m_View = view;
    if (m_View)
        m_View->m_ViewController = this;
}

void ViewController::LoadView()
{
    SetView(std::make_shared<View>(Screen::Main()->Bounds()));
}

unsigned ViewController::SupportedInterfaceOrientations() const
{
    return Device::Current().Idiom() == kIdiomPad ? kOrientationMaskAll : kOrientationMaskAllButUpsideDown;
}

int ViewController::InterfaceOrientation() const
{
    Application* app = Application::Shared();
    // Without an application object the screen's orientation stands in.
    return app ? app->StatusBarOrientation() : Screen::Main()->InterfaceOrientation();
}

void ViewController::PresentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion)
{
    if (!controller)
        return;
    if (m_Presented)
    {
        Log(LogLevel::Warning, "A view controller that already presents another cannot present a second one.");
        return;
    }
    m_Presented = controller;
    controller->m_Presenting = this;
    // Reads m_View directly so that presenting does not load this controller's own view. With no
    // window the new view is put in no tree, yet the hooks and the completion still run.
    View* base = m_View ? m_View.get() : nullptr;
    Window* window = base ? base->GetWindow() : nullptr;
    // Loads the view if needed, so ViewDidLoad comes before ViewWillAppear.
    const auto& view = controller->GetView();
    controller->ViewWillAppear(animated);
    if (window)
    {
        view->SetFrame(window->Bounds());
        window->AddSubview(view);
    }
    controller->ViewDidAppear(animated);
    if (completion)
        completion();
}

void ViewController::DismissViewController(bool animated, std::function<void()> completion)
{
    // Sent to a presented controller it dismisses itself, as the platform forwards it to the presenter.
    ViewController* presenter = m_Presented ? this : m_Presenting;
    // With nothing to dismiss, the completion still runs, so a caller waiting for it is not left
    // hanging.
    if (!presenter || !presenter->m_Presented)
    {
        if (completion)
            completion();
        return;
    }
    // Keeps the controller alive through its last hook and the completion, after the presenter has
    // let go of it.
    std::shared_ptr<ViewController> presented = presenter->m_Presented;
    presented->ViewWillDisappear(animated);
    if (presented->IsViewLoaded())
        presented->GetView()->RemoveFromSuperview();
    presented->ViewDidDisappear(animated);
    presented->m_Presenting = nullptr;
    presenter->m_Presented = nullptr;
    // Both links are already cleared, so the completion may present another controller.
    if (completion)
        completion();
}

void ViewController::SetNeedsStatusBarAppearanceUpdate()
{
    Application* app = Application::Shared();
    if (app)
        app->SetStatusBarHidden(PrefersStatusBarHidden());
}

void ViewController::AttemptRotationToDeviceOrientation()
{
    Application* app = Application::Shared();
    if (!app)
        return;
    int device = Device::Current().Orientation();
    // Device values outside 1 to 4 turn nothing, nor does one the interface already has.
    if (device >= 1 && device <= 4 && device != app->StatusBarOrientation())
        app->SimulateDeviceRotation(device);
}

namespace
{
// The orientation the interface takes for a controller: the current one when allowed, else the device's,
// else the first allowed one.
int AllowedOrientation(unsigned mask, int current)
{
    if (mask & OrientationMaskBit(current))
        return current;
    int device = Device::Current().Orientation();
    if (mask & OrientationMaskBit(device))
        return device;
    for (int o : {kOrientationPortrait, kOrientationLandscapeRight, kOrientationLandscapeLeft, kOrientationPortraitUpsideDown})
        if (mask & OrientationMaskBit(o))
            return o;
    // An empty mask allows nothing, so the interface stays as it is.
    return current;
}
} // namespace

void Window::SetRootViewController(const std::shared_ptr<ViewController>& controller)
{
    if (controller == m_RootViewController)
        return;
    // Taken once, so that the old and the new controller get their hooks by the same answer.
    bool visible = !IsHidden() && IsKeyWindow();
    std::shared_ptr<ViewController> old = m_RootViewController;
    if (old)
    {
        if (visible)
            old->ViewWillDisappear(false);
        // Only a loaded view still in this window is removed; asking for IsViewLoaded first avoids
        // loading one just to drop it.
        if (old->IsViewLoaded() && old->GetView()->Superview() == this)
            old->GetView()->RemoveFromSuperview();
        if (visible)
            old->ViewDidDisappear(false);
    }
    m_RootViewController = controller;
    if (!controller)
        return;
    Application* app = Application::Shared();
    if (app)
    {
        unsigned mask = controller->SupportedInterfaceOrientations();
        // The delegate can only narrow the controller's choice: an orientation needs both bits.
        if (app->Delegate() && app->Delegate()->supportedInterfaceOrientationsForWindow)
            mask &= app->Delegate()->supportedInterfaceOrientationsForWindow(*app, this);
        int target = AllowedOrientation(mask, app->StatusBarOrientation());
        if (target != app->StatusBarOrientation())
            app->RotateInterface(target, false);
    }
    // Comes after the turn, so a view first loaded here, and the bounds read below, belong to the
    // final orientation.
    const std::shared_ptr<View>& view = controller->GetView();
    if (visible)
        controller->ViewWillAppear(false);
    view->SetFrame(Bounds());
    AddSubview(view);
    SetNeedsLayout();
    if (visible)
        controller->ViewDidAppear(false);
}
} // namespace host
