/*
 * Turns host controller callbacks into notifications, engine queries and application controller
 * calls. A rotation arrives either as the WillRotate and DidRotate pair or as one
 * ViewWillTransitionToSize, whose completion does the closing half. Both routes open by setting
 * the animation switch from the engine and starting the keyboard's reorientation, and close by
 * finishing it and enabling animations again, so the two halves have to stay paired.
 * AppControllerInstance is tested for null before each use.
 */
#include "Classes/UI/OrvixViewController.h"

#include <string>

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/UI/KeyboardDelegate.h"
#include "Classes/UI/OrientationSupport.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/View.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"

const char* const kOrvixViewWillLayoutSubviews = "kOrvixViewWillLayoutSubviews";
const char* const kOrvixViewDidLayoutSubviews = "kOrvixViewDidLayoutSubviews";
const char* const kOrvixViewWillDisappear = "kOrvixViewWillDisappear";
const char* const kOrvixViewDidDisappear = "kOrvixViewDidDisappear";
const char* const kOrvixViewWillAppear = "kOrvixViewWillAppear";
const char* const kOrvixViewDidAppear = "kOrvixViewDidAppear";
const char* const kOrvixInterfaceWillChangeOrientation = "kOrvixInterfaceWillChangeOrientation";
const char* const kOrvixInterfaceDidChangeOrientation = "kOrvixInterfaceDidChangeOrientation";

// The lambda runs once and its answer is kept for the life of the process, so the Info.plist is
// consulted a single time. A missing key hides the bar.
bool OrvixViewControllerBase::PrefersStatusBarHidden() const
{
    static const bool hidden = [] {
        const host::Value value = host::Bundle::Main().ObjectForInfoDictionaryKey("UIStatusBarHidden");
        return value.IsNull() ? true : value.BoolValue();
    }();
    return hidden;
}

int OrvixViewControllerBase::PreferredStatusBarStyle() const
{
    static const int style = [] {
        const host::Value value = host::Bundle::Main().ObjectForInfoDictionaryKey("UIStatusBarStyle");
        // Only this exact string selects the light style; a missing key, another type or other
        // text gives the default.
        return value.IsString() && value.String() == "UIStatusBarStyleLightContent" ? host::kStatusBarStyleLightContent : host::kStatusBarStyleDefault;
    }();
    return style;
}

// Asks the engine on each call instead of caching, so a changed setting counts the next time the
// host asks. Edges combine: top and left give kRectEdgeTop | kRectEdgeLeft.
unsigned OrvixViewControllerBase::PreferredScreenEdgesDeferringSystemGestures() const
{
    unsigned edges = 0;
    if (EngineDeferSystemGesturesTopEdge())
        edges |= host::kRectEdgeTop;
    if (EngineDeferSystemGesturesLeftEdge())
        edges |= host::kRectEdgeLeft;
    if (EngineDeferSystemGesturesBottomEdge())
        edges |= host::kRectEdgeBottom;
    if (EngineDeferSystemGesturesRightEdge())
        edges |= host::kRectEdgeRight;
    return edges;
}

bool OrvixViewControllerBase::PrefersHomeIndicatorAutoHidden() const { return EngineHideHomeButton(); }

void OrvixViewControllerBase::ViewWillLayoutSubviews() { PostViewControllerNotification(kOrvixViewWillLayoutSubviews); }
void OrvixViewControllerBase::ViewDidLayoutSubviews() { PostViewControllerNotification(kOrvixViewDidLayoutSubviews); }
void OrvixViewControllerBase::ViewWillAppear(bool) { PostViewControllerNotification(kOrvixViewWillAppear); }
void OrvixViewControllerBase::ViewDidAppear(bool) { PostViewControllerNotification(kOrvixViewDidAppear); }
void OrvixViewControllerBase::ViewWillDisappear(bool) { PostViewControllerNotification(kOrvixViewWillDisappear); }
void OrvixViewControllerBase::ViewDidDisappear(bool) { PostViewControllerNotification(kOrvixViewDidDisappear); }

void OrvixViewControllerBase::WillRotateToInterfaceOrientation(int orientation, double duration)
{
    host::View::SetAnimationsEnabled(EngineUseOSAutorotation());
    if (AppControllerInstance)
        AppControllerInstance->InterfaceWillChangeOrientationTo(orientation);
    KeyboardDelegate::StartReorientation();
    PostViewControllerNotification(kOrvixInterfaceWillChangeOrientation);
    host::ViewController::WillRotateToInterfaceOrientation(orientation, duration);
}

void OrvixViewControllerBase::DidRotateFromInterfaceOrientation(int from)
{
    // Lays the view out before the application controller hears that the rotation ended. For an
    // OrvixView this is where a changed size raises the rebuild flag that its DidRotate looks at.
    if (const std::shared_ptr<host::View>& view = GetView())
        view->LayoutSubviews();
    if (AppControllerInstance)
        AppControllerInstance->InterfaceDidChangeOrientationFrom(from);
    KeyboardDelegate::FinishReorientation();
    host::View::SetAnimationsEnabled(true);
    PostViewControllerNotification(kOrvixInterfaceDidChangeOrientation);
    host::ViewController::DidRotateFromInterfaceOrientation(from);
}

void OrvixViewControllerBase::ViewWillTransitionToSize(host::Size size, host::TransitionCoordinator& coordinator)
{
    const int current = ViewControllerOrientation(this);
    // The coordinator supplies a rotation, not an orientation: current 1 with a turn of 90 gives
    // 3. A resize without rotation gives the current orientation back and, if that is supported,
    // still takes the whole route below.
    const int target = ClampOrientation(OrientationAfterTransform(current, coordinator.TargetTransform()));
    // An unsupported target skips the reorientation work. The unknown orientation 0 ends here too,
    // because the masks of the default and fixed controllers do not set bit 0.
    if ((SupportedInterfaceOrientations() & (1u << target)) == 0)
    {
        host::ViewController::ViewWillTransitionToSize(size, coordinator);
        return;
    }
    host::View::SetAnimationsEnabled(EngineUseOSAutorotation());
    KeyboardDelegate::StartReorientation();
    if (AppControllerInstance)
        AppControllerInstance->InterfaceWillChangeOrientationTo(target);
    // Weak, so a pending transition does not keep the controller alive.
    std::weak_ptr<host::ViewController> self = weak_from_this();
    coordinator.AnimateAlongsideTransition(nullptr, [self, current](host::TransitionCoordinator&) {
        std::shared_ptr<host::ViewController> controller = self.lock();
        if (controller && controller->IsViewLoaded())
            controller->GetView()->SetNeedsLayout();
        // Kept outside the test of the controller, so the reorientation begun above is closed even
        // if the controller is gone by now.
        if (AppControllerInstance)
            AppControllerInstance->InterfaceDidChangeOrientationFrom(ClampOrientation(current));
        KeyboardDelegate::FinishReorientation();
        host::View::SetAnimationsEnabled(true);
    });
    host::ViewController::ViewWillTransitionToSize(size, coordinator);
}

unsigned OrvixDefaultViewController::SupportedInterfaceOrientations() const
{
    // Checked on every query, before the mask is built from the orientations the engine has
    // enabled.
    if (!EngineAutorotationRequested())
        host::RaiseAssertion("OrvixDefaultViewController should be used only if orvix is set to autorotate");
    return EnabledInterfaceOrientationsMask();
}

void OrvixFixedOrientationViewController::ViewWillAppear(bool animated)
{
    // Runs before the base posts the will-appear notification, so its observers find the
    // orientation already updated.
    if (AppControllerInstance)
        AppControllerInstance->UpdateAppOrientation(m_Orientation);
    OrvixViewControllerBase::ViewWillAppear(animated);
}
