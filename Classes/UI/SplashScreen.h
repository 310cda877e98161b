#pragma once
// What the window shows from launch until the game view: a copy of the system's launch screen (the launch
// nib's view, else the launch image chosen the way the system chooses it), oriented as the system showed
// it, with an optional activity indicator over it. Main thread only.
#include <memory>
#include <string>

#include "Classes/UI/OrvixViewController.h"
#include "Host/Platform/Image.h"

namespace host
{
class Window;
}

// The launch decisions: Info.plist's supported orientations and what the device and its screen call for.
struct SplashSettings
{
    bool portrait = false, upsideDown = false, landscapeRight = false, landscapeLeft = false;
    bool oriented = false;    // follows the device orientation
    bool storyboard = false;  // the launch nib is shown
    int defaultOrientation = 1;
};
// Steps 1-4 of the splash's creation from the bundle, the device and the main screen.
SplashSettings ReadSplashSettings();
// The flags as a supported-orientation mask (portrait 2, upside down 4, landscape right 8, left 16).
unsigned SplashOrientationMask(const SplashSettings& settings);
std::string SplashOrientationSuffix(const SplashSettings& settings, int orientation);
// The asset-catalog image the system would pick first ("" when the system is older than 7.0).
std::string LaunchImageAssetName();
// The bundle PNG's name (without ".png") tried after it.
std::string LaunchImageFileName(const SplashSettings& settings, int orientation);

class SplashScreen : public host::ImageView
{
public:
    explicit SplashScreen(const host::Rect& frame) : host::ImageView(frame) {}
    static SplashScreen* Instance();
    void UpdateOrientation(int orientation);
    void LayoutSubviews() override;
    void FreeSubviews();
    host::ImageView* LaunchImageView() const { return m_ImageView.get(); }
    host::View* XibView() const { return m_XibView.get(); }

private:
    std::shared_ptr<host::ImageView> m_ImageView;
    std::shared_ptr<host::View> m_XibView;
};

class SplashScreenController : public OrvixViewControllerBase
{
public:
    static SplashScreenController* Instance();
    void Create(host::Window& window);
    bool ShouldAutorotate() const override { return true; }
    unsigned SupportedInterfaceOrientations() const override;
    void WillRotateToInterfaceOrientation(int orientation, double duration) override;
    void DidRotateFromInterfaceOrientation(int from) override;
    void ViewWillTransitionToSize(host::Size size, host::TransitionCoordinator& coordinator) override;
};

void ShowSplashScreen(host::Window& window);
void HideSplashScreen();
const SplashSettings& CurrentSplashSettings();

class ActivityIndicator : public host::ActivityIndicatorView
{
public:
    using host::ActivityIndicatorView::ActivityIndicatorView;
    void Show(host::View* parent);
    void LayoutSubviews() override;

private:
    host::View* m_Parent = nullptr;
};
// A negative style shows none; so does a second call while one is shown.
void ShowActivityIndicator(host::View* parent, int style);
void HideActivityIndicator();
ActivityIndicator* CurrentActivityIndicator();
// "Orvix_LoadingActivityIndicatorStyle" of Info.plist: -1 when absent or not a number.
int LoadingActivityIndicatorStyle();
