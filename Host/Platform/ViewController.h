#pragma once
// View controllers: own a view, answer the orientation and status-bar questions, and receive the layout,
// appearance and rotation calls.
#include <functional>
#include <memory>
#include <vector>

#include "Host/Platform/Geometry.h"

namespace host
{
class View;
class Window;

// Handed to ViewWillTransitionToSize: the rotation the interface is about to make.
class TransitionCoordinator
{
public:
    explicit TransitionCoordinator(const AffineTransform& target) : m_Target(target) {}
    AffineTransform TargetTransform() const { return m_Target; }
    double TransitionDuration() const { return 0.0; }
    // The animation runs with the change of size, the completion after it; both with this coordinator.
    bool AnimateAlongsideTransition(std::function<void(TransitionCoordinator&)> animation, std::function<void(TransitionCoordinator&)> completion);
    void RunAnimations();
    void RunCompletions();

private:
    AffineTransform m_Target;
    std::vector<std::function<void(TransitionCoordinator&)>> m_Animations, m_Completions;
};

enum StatusBarStyle : int
{
    kStatusBarStyleDefault = 0,
    kStatusBarStyleLightContent = 1
};

enum RectEdge : unsigned
{
    kRectEdgeNone = 0,
    kRectEdgeTop = 1,
    kRectEdgeLeft = 2,
    kRectEdgeBottom = 4,
    kRectEdgeRight = 8
};

class ViewController : public std::enable_shared_from_this<ViewController>
{
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Loads the view (LoadView, then ViewDidLoad) on first use.
    const std::shared_ptr<View>& GetView();
    // Null releases the view; the previous view forgets this controller.
    void SetView(const std::shared_ptr<View>& view);
    bool IsViewLoaded() const { return m_View != nullptr; }

    virtual void LoadView();
    virtual void ViewDidLoad() {}
    // Mask bits as OrientationMaskBit; default: all on a pad, all but upside down on a phone.
    virtual unsigned SupportedInterfaceOrientations() const;
    virtual bool ShouldAutorotate() const { return true; }
    virtual bool PrefersStatusBarHidden() const { return false; }
    virtual int PreferredStatusBarStyle() const { return kStatusBarStyleDefault; }
    virtual unsigned PreferredScreenEdgesDeferringSystemGestures() const { return kRectEdgeNone; }
    virtual bool PrefersHomeIndicatorAutoHidden() const { return false; }

    virtual void ViewWillLayoutSubviews() {}
    virtual void ViewDidLayoutSubviews() {}
    virtual void ViewWillAppear(bool) {}
    virtual void ViewDidAppear(bool) {}
    virtual void ViewWillDisappear(bool) {}
    virtual void ViewDidDisappear(bool) {}

    // Systems before 8.0 send these two around a rotation; later ones send ViewWillTransitionToSize.
    virtual void WillRotateToInterfaceOrientation(int, double) {}
    virtual void DidRotateFromInterfaceOrientation(int) {}
    virtual void ViewWillTransitionToSize(Size, TransitionCoordinator&) {}

    // The application's interface orientation.
    int InterfaceOrientation() const;

    ViewController* PresentedViewController() const { return m_Presented.get(); }
    ViewController* PresentingViewController() const { return m_Presenting; }
    void PresentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion);
    void DismissViewController(bool animated, std::function<void()> completion);

    void SetNeedsStatusBarAppearanceUpdate();
    // Rotates the interface to the device orientation when the key window's root controller now allows it.
    static void AttemptRotationToDeviceOrientation();

private:
    std::shared_ptr<View> m_View;
    std::shared_ptr<ViewController> m_Presented;
    ViewController* m_Presenting = nullptr;
};
} // namespace host
