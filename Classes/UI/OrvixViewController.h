/*
 * Splits the work so that the base class handles the status bar, system gestures, notifications
 * and rotation, while subclasses choose the allowed orientations. The base's size-transition
 * handler tests its target against SupportedInterfaceOrientations, so that override also decides
 * whether such a rotation reaches the application controller. The fixed controllers also hand over
 * their own orientation when they are about to appear.
 */
#pragma once
// The root view controllers: one autorotating and four fixed-orientation ones, all posting the view
// notifications and turning rotations into the application controller's orientation calls.
#include "Host/Platform/ViewController.h"

class OrvixViewControllerBase : public host::ViewController
{
public:
    // Rotation is not refused here; the limits come from SupportedInterfaceOrientations.
    bool ShouldAutorotate() const override { return true; }
    bool PrefersStatusBarHidden() const override;
    int PreferredStatusBarStyle() const override;
    unsigned PreferredScreenEdgesDeferringSystemGestures() const override;
    bool PrefersHomeIndicatorAutoHidden() const override;

    void ViewWillLayoutSubviews() override;
    void ViewDidLayoutSubviews() override;
    void ViewWillAppear(bool animated) override;
    void ViewDidAppear(bool animated) override;
    void ViewWillDisappear(bool animated) override;
    void ViewDidDisappear(bool animated) override;

    // The rotation handlers (systems before 8.0, and the size transition of later ones).
    void WillRotateToInterfaceOrientation(int orientation, double duration) override;
    void DidRotateFromInterfaceOrientation(int from) override;
    // The controller has to be owned by a shared_ptr: the completion reaches its view through a
    // weak reference, which would otherwise be empty and skip the relayout.
    void ViewWillTransitionToSize(host::Size size, host::TransitionCoordinator& coordinator) override;
};

class OrvixDefaultViewController : public OrvixViewControllerBase
{
public:
    unsigned SupportedInterfaceOrientations() const override;
};

// A controller fixed to one orientation (1-4).
class OrvixFixedOrientationViewController : public OrvixViewControllerBase
{
public:
    // Stored unchecked and used as a shift count below, so the caller has to keep to the range
    // given above.
    explicit OrvixFixedOrientationViewController(int orientation) : m_Orientation(orientation) {}
    // A single bit at the orientation's position: 3 gives 8.
    unsigned SupportedInterfaceOrientations() const override { return 1u << m_Orientation; }
    void ViewWillAppear(bool animated) override;
    int Orientation() const { return m_Orientation; }

private:
    int m_Orientation;
};

// This class and the three after it differ only in the number they pass, which lets each be
// created without arguments.
class OrvixPortraitOnlyViewController : public OrvixFixedOrientationViewController
{
public:
    OrvixPortraitOnlyViewController() : OrvixFixedOrientationViewController(1) {}
};
class OrvixPortraitUpsideDownOnlyViewController : public OrvixFixedOrientationViewController
{
public:
    OrvixPortraitUpsideDownOnlyViewController() : OrvixFixedOrientationViewController(2) {}
};
class OrvixLandscapeRightOnlyViewController : public OrvixFixedOrientationViewController
{
public:
    OrvixLandscapeRightOnlyViewController() : OrvixFixedOrientationViewController(3) {}
};
class OrvixLandscapeLeftOnlyViewController : public OrvixFixedOrientationViewController
{
public:
    OrvixLandscapeLeftOnlyViewController() : OrvixFixedOrientationViewController(4) {}
};

// Notification names the controllers post (object: the root view controller).
extern const char* const kOrvixViewWillLayoutSubviews;
// The source file needs these declarations as well: without extern, a const pointer at namespace
// scope is private to the file that defines it.
extern const char* const kOrvixViewDidLayoutSubviews;
extern const char* const kOrvixViewWillDisappear;
extern const char* const kOrvixViewDidDisappear;
extern const char* const kOrvixViewWillAppear;
extern const char* const kOrvixViewDidAppear;
extern const char* const kOrvixInterfaceWillChangeOrientation;
extern const char* const kOrvixInterfaceDidChangeOrientation;
