/*
 * Shows a launch view and a loading indicator until they are hidden. ShowSplashScreen creates the
 * controller, whose Create reads the settings, builds the view and installs both in the window;
 * after that, rotations either refresh the content or turn the view back to a fixed orientation,
 * depending on s_Settings.oriented. Content comes from a nib if one is usable, then from an image
 * asset, then from a png file. The file-level pointers own the splash, its controller and the
 * indicator, and the hide functions clear them.
 */
#include "Classes/UI/SplashScreen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/UI/OrvixView.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/Screen.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"

namespace
{
std::shared_ptr<SplashScreen> s_Splash;
std::shared_ptr<SplashScreenController> s_Controller;
std::shared_ptr<ActivityIndicator> s_Indicator;
// Filled by Create and left in place by HideSplashScreen, so it can still be read after the splash
// is gone.
SplashSettings s_Settings;

bool IsPad() { return host::Device::Current().Idiom() == host::kIdiomPad; }
bool SystemAtLeast(const char* version) { return host::Device::Current().SystemVersionAtLeast(version); }
host::Size MainScreenPoints() { return host::Screen::Main()->Bounds().size; }
// Either side may match, so the answer is the same in portrait and landscape: 568 matches both
// 320x568 and 568x320.
bool ScreenIs(double points)
{
    const host::Size s = MainScreenPoints();
    return s.width == points || s.height == points;
}

// Null for other idioms, which makes UpdateOrientation go straight to the launch images.
const char* LaunchNibName()
{
    switch (host::Device::Current().Idiom())
    {
    case host::kIdiomPad:
        return "LaunchScreen-iPad";
    case host::kIdiomPhone:
        return "LaunchScreen-iPhone";
    default:
        return nullptr;
    }
}

// Flags are only ever switched on, so duplicate entries do no harm and unknown names are ignored.
// With the key missing or of another type, the flags keep their defaults.
void ReadSupportedOrientations(SplashSettings& s)
{
    const host::Value value = host::Bundle::Main().ObjectForInfoDictionaryKey("UISupportedInterfaceOrientations");
    if (value.IsNull())
        return;
    if (value.GetKind() != host::Value::Kind::Array)
    {
        host::Log(host::LogLevel::Warning, "UISupportedInterfaceOrientations in Info.plist is not an array; the splash supports no orientation.");
        return;
    }
    for (const host::Value& entry : value.GetArray())
    {
        if (!entry.IsString())
            continue;
        const std::string& name = entry.String();
        s.portrait |= name == "UIInterfaceOrientationPortrait";
        s.upsideDown |= name == "UIInterfaceOrientationPortraitUpsideDown";
        s.landscapeRight |= name == "UIInterfaceOrientationLandscapeRight";
        s.landscapeLeft |= name == "UIInterfaceOrientationLandscapeLeft";
    }
}
} // namespace

SplashSettings ReadSplashSettings()
{
    SplashSettings s;
    // Comes first because defaultOrientation below depends on the portrait flags.
    ReadSupportedOrientations(s);
    // Decides whether the splash follows rotations; otherwise it is held at defaultOrientation.
    s.oriented = ScreenIs(736) || host::Device::Current().Idiom() != host::kIdiomPhone || SystemAtLeast("11.0");
    const char* storyboard = EngineLaunchStoryboardName();
    // The engine's storyboard name has to equal the one for this idiom, and a null name is ruled
    // out before strcmp sees it.
    s.storyboard = storyboard != nullptr && SystemAtLeast("8.0") && strcmp(storyboard, IsPad() ? "LaunchScreen-iPad" : "LaunchScreen-iPhone") == 0;
    // 3 is chosen only for a storyboard without any portrait support; Create may still change it
    // to 4.
    s.defaultOrientation = !s.storyboard || s.portrait || s.upsideDown ? 1 : 3;
    return s;
}

// Uses the same bit positions as EnabledInterfaceOrientationsMask: portrait with landscape left
// gives 2 | 16 = 18.
unsigned SplashOrientationMask(const SplashSettings& s)
{
    return (s.portrait ? 2u : 0u) | (s.upsideDown ? 4u : 0u) | (s.landscapeRight ? 8u : 0u) | (s.landscapeLeft ? 16u : 0u);
}

std::string SplashOrientationSuffix(const SplashSettings& s, int orientation)
{
    if (!s.oriented)
        return "";
    const bool portrait = s.portrait || s.upsideDown;
    const bool landscape = s.landscapeRight || s.landscapeLeft;
    if ((orientation == 1 || orientation == 2) && portrait)
        return "-Portrait";
    if ((orientation == 3 || orientation == 4) && landscape)
        return "-Landscape";
    // Reached when the orientation is unknown or its side is unsupported, so the name follows what
    // is supported: orientation 3 in a portrait-only application gives "-Portrait". With both
    // sides supported, portrait wins.
    return portrait ? "-Portrait" : "-Landscape";
}

// An empty name tells UpdateOrientation to skip the asset lookup, as happens before 7.0. The
// screen sizes are tried for phones only.
std::string LaunchImageAssetName()
{
    if (!SystemAtLeast("7.0"))
        return "";
    const int idiom = host::Device::Current().Idiom();
    if (idiom == host::kIdiomPad)
        return "LaunchImage~iPad";
    if (idiom != host::kIdiomPhone)
        return "LaunchImage";
    if (ScreenIs(568))
        return "LaunchImage~568h";
    if (ScreenIs(667))
        return "LaunchImage~667h";
    if (ScreenIs(736))
        return "LaunchImage~736h";
    return "LaunchImage";
}

// Joins the parts in a fixed order, with the size part for phones only. A portrait iPad at scale 2
// on 9.0 gives "LaunchImage-700-Portrait@2x~ipad"; an oriented 736-point phone in portrait at
// scale 3 gives "LaunchImage-800-Portrait-736h@3x".
std::string LaunchImageFileName(const SplashSettings& s, int orientation)
{
    const double scale = host::Screen::Main()->Scale();
    const std::string suffix = SplashOrientationSuffix(s, orientation);
    std::string version = SystemAtLeast("7.0") ? "-700" : "";
    if (IsPad())
        return "LaunchImage" + version + suffix + (std::min(scale, 2.0) > 1 ? "@2x" : "") + "~ipad";
    std::string size, scaleText = std::min(scale, 3.0) > 2 ? "@3x" : (scale > 1 ? "@2x" : "");
    if (ScreenIs(568))
        size = "-568h";
    else if (ScreenIs(667))
    {
        // The 667-point phones' images are the "-800" set at twice the scale, whatever the screen's.
        size = "-667h";
        version = "-800";
        if (scale > 2)
            scaleText = "@2x";
    }
    else if (ScreenIs(736))
    {
        size = "-736h";
        version = "-800";
    }
    return "LaunchImage" + version + suffix + size + scaleText;
}

const SplashSettings& CurrentSplashSettings() { return s_Settings; }

// Null before the splash is shown and after it is hidden. The pointer does not own the view, so it
// must not be kept past HideSplashScreen.
SplashScreen* SplashScreen::Instance() { return s_Splash.get(); }

// Reports the pixel size, orientation and safe area to the engine first, so that happens whichever
// content is found. It can be called again for each rotation: a loaded nib view stays, while the
// launch image is looked up anew because its name can depend on the orientation.
void SplashScreen::UpdateOrientation(int orientation)
{
    const float s = ScreenScale(host::Screen::Main().get());
    const host::Size size = Bounds().size;
    EngineSetScreenSize(static_cast<int32_t>(size.width * s), static_cast<int32_t>(size.height * s), orientation);
    ReportSafeArea(this);

    const char* nib = LaunchNibName();
    if (nib && s_Settings.storyboard && !host::Bundle::Main().PathForResource(nib, "nib").empty())
    {
        // Loaded once; later calls find the view and return below.
        if (!m_XibView)
        {
            std::vector<std::shared_ptr<host::View>> views = host::LoadNibNamed(host::Bundle::Main(), nib);
            if (!views.empty())
            {
                m_XibView = views.front();
                AddSubview(m_XibView);
            }
        }
        // A nib that cannot be read falls back to the launch images.
        if (m_XibView)
            return;
    }

    std::shared_ptr<host::Image> image;
    const std::string asset = LaunchImageAssetName();
    if (!asset.empty())
        image = host::Image::Named(asset);
    // The png file is tried only when there is no asset name or the asset gave no image.
    if (!image)
    {
        const std::string path = host::Bundle::Main().PathForResource(LaunchImageFileName(s_Settings, orientation), "png");
        // A missing or damaged image leaves the view without one.
        if (!path.empty())
            image = host::Image::WithContentsOfFile(path);
    }
    // Reuses the existing image view, so repeated rotations do not stack up subviews.
    if (m_ImageView)
        m_ImageView->SetImage(image);
    else
    {
        m_ImageView = std::make_shared<host::ImageView>(image);
        AddSubview(m_ImageView);
    }
}

void SplashScreen::LayoutSubviews()
{
    // The nib view takes precedence, as it does in UpdateOrientation.
    if (m_XibView)
        m_XibView->SetFrame(Bounds());
    else if (m_ImageView)
        m_ImageView->SetFrame(Bounds());
}

// Each view is detached while its pointer is still held. Afterwards both pointers are null, so a
// second call does nothing.
void SplashScreen::FreeSubviews()
{
    if (m_ImageView)
        m_ImageView->RemoveFromSuperview();
    if (m_XibView)
        m_XibView->RemoveFromSuperview();
    m_ImageView.reset();
    m_XibView.reset();
}

SplashScreenController* SplashScreenController::Instance() { return s_Controller.get(); }

// Reads the settings as Create left them, including the landscape flags it may have cleared.
unsigned SplashScreenController::SupportedInterfaceOrientations() const { return SplashOrientationMask(s_Settings); }

// Needs a shared_ptr to own the controller already, because shared_from_this is used below. The
// settings are read before the controller becomes the window's root, since the orientation mask is
// built from them.
void SplashScreenController::Create(host::Window& window)
{
    s_Settings = ReadSplashSettings();
    host::Screen& screen = *host::Screen::Main();
    s_Splash = std::make_shared<SplashScreen>(screen.Bounds());
    s_Splash->SetContentScaleFactor(screen.Scale());
    if (s_Settings.oriented)
    {
        // Host views always resize their subviews, so the mask is all it takes.
        s_Splash->SetAutoresizingMask(host::kAutoresizingFlexibleWidth | host::kAutoresizingFlexibleHeight);
    }
    else
    {
        // A splash that does not follow rotations settles on one side, and portrait wins. With a
        // storyboard and landscape only, both directions reduce to right and the default stays 3,
        // while left alone changes it to 4.
        if (s_Settings.portrait || s_Settings.upsideDown)
            s_Settings.landscapeRight = s_Settings.landscapeLeft = false;
        if (s_Settings.landscapeLeft && s_Settings.storyboard)
        {
            if (s_Settings.landscapeRight)
                s_Settings.landscapeLeft = false;
            else
                s_Settings.defaultOrientation = 4;
        }
    }
    SetView(s_Splash);
    window.AddSubview(s_Splash);
    window.SetRootViewController(shared_from_this());
    window.BringSubviewToFront(s_Splash.get());

    const int o = ClampOrientation(InterfaceOrientation());
    s_Splash->UpdateOrientation(o);
    // An oriented splash is turned to the current orientation, a fixed one to its default.
    OrientView(this, s_Splash.get(), s_Settings.oriented ? o : s_Settings.defaultOrientation);
}

void SplashScreenController::WillRotateToInterfaceOrientation(int orientation, double duration)
{
    if (s_Settings.oriented && s_Splash)
        s_Splash->UpdateOrientation(ClampOrientation(orientation));
    host::ViewController::WillRotateToInterfaceOrientation(orientation, duration);
}

void SplashScreenController::DidRotateFromInterfaceOrientation(int from)
{
    // Turns a fixed splash back once the interface has rotated. OrientView ignores a null view, so
    // s_Splash needs no test here.
    if (!s_Settings.oriented)
        OrientView(this, s_Splash.get(), s_Settings.defaultOrientation);
    host::ViewController::DidRotateFromInterfaceOrientation(from);
}

void SplashScreenController::ViewWillTransitionToSize(host::Size size, host::TransitionCoordinator& coordinator)
{
    const int target = OrientationAfterTransform(ClampOrientation(InterfaceOrientation()), coordinator.TargetTransform());
    if (s_Settings.oriented && s_Splash)
        s_Splash->UpdateOrientation(ClampOrientation(target));
    std::weak_ptr<host::ViewController> self = weak_from_this();
    coordinator.AnimateAlongsideTransition(nullptr, [self](host::TransitionCoordinator&) {
        std::shared_ptr<host::ViewController> controller = self.lock();
        // From 8.0 the turn is relative: with the default 1 and the interface now at 3, the view
        // is turned by -90. If the splash was hidden during the transition, OrientView gets null
        // and returns.
        if (controller && !s_Settings.oriented)
            OrientView(controller.get(), s_Splash.get(), s_Settings.defaultOrientation);
    });
    host::ViewController::ViewWillTransitionToSize(size, coordinator);
}

void ShowSplashScreen(host::Window& window)
{
    // Stored before Create runs, which gives the controller the owner that shared_from_this
    // requires.
    s_Controller = std::make_shared<SplashScreenController>();
    s_Controller->Create(window);
}

// Every pointer is tested, so calling this with no splash, or twice, does nothing. The controller
// lets go of its view before both pointers are dropped.
void HideSplashScreen()
{
    if (s_Splash)
    {
        s_Splash->RemoveFromSuperview();
        s_Splash->FreeSubviews();
    }
    if (s_Controller)
        s_Controller->SetView(nullptr);
    s_Splash.reset();
    s_Controller.reset();
}

void ActivityIndicator::Show(host::View* parent)
{
    // Has to be set before LayoutSubviews, which returns early without a parent. A null parent
    // leaves the indicator animating but neither attached nor centred.
    m_Parent = parent;
    if (parent)
        parent->AddSubview(shared_from_this());
    StartAnimating();
    LayoutSubviews();
}

void ActivityIndicator::LayoutSubviews()
{
    if (!m_Parent)
        return;
    const host::Rect bounds = m_Parent->Bounds();
    // Centres in the parent's own coordinates: 320x480 gives (160, 240).
    SetCenter(host::Point{bounds.size.width / 2, bounds.size.height / 2});
}

void ShowActivityIndicator(host::View* parent, int style)
{
    // A negative style means no indicator. One that already exists is kept, so a new style takes
    // effect only after HideActivityIndicator.
    if (style < 0 || s_Indicator)
        return;
    s_Indicator = std::make_shared<ActivityIndicator>(style);
    s_Indicator->SetContentScaleFactor(host::Screen::Main()->Scale());
    s_Indicator->Show(parent);
}

void HideActivityIndicator()
{
    if (!s_Indicator)
        return;
    s_Indicator->StopAnimating();
    s_Indicator->RemoveFromSuperview();
    s_Indicator.reset();
}

ActivityIndicator* CurrentActivityIndicator() { return s_Indicator.get(); }

// Returns -1, which ShowActivityIndicator ignores, when the key is missing or has an unusable
// type. Strings go through atoi, so "1" gives 1 and text without leading digits gives 0.
int LoadingActivityIndicatorStyle()
{
    const host::Value value = host::Bundle::Main().ObjectForInfoDictionaryKey("Orvix_LoadingActivityIndicatorStyle");
    if (value.IsNull())
        return -1;
    if (value.IsNumber())
        return value.IntValue();
    if (value.IsString())
        return atoi(value.String().c_str());
    host::Log(host::LogLevel::Warning, "Orvix_LoadingActivityIndicatorStyle in Info.plist is not a number; no activity indicator is shown.");
    return -1;
}
