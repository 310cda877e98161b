/*
 * Builds a throwaway application bundle for each test and checks what the splash screen makes of
 * it: launch image names, the image or nib shown, the orientation settings and the activity
 * indicator. A test sets the device, fills the info dictionary and writes files, then calls Show,
 * which saves Info.plist, launches the application and puts up the splash. Device, bundle path,
 * splash and launch storyboard name are process-wide, so tests that show several splashes hide
 * each one before the next, and the fixture resets the rest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "Classes/UI/SplashScreen.h"
#include "Host/GL/EAGL.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/PropertyList.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/Tests/PlatformTestSupport.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"

namespace
{
namespace fs = std::filesystem;

// Starts from a default profile, so nothing set for one case carries over to the next. Width and
// height are in points with the device upright; idiom 0 is a phone and 1 a tablet.
void SetDevice(int idiom, double width, double height, double scale, const char* system)
{
    host::DeviceProfile profile;
    profile.idiom = idiom;
    profile.systemVersion = system;
    profile.screen.portraitSize = {width, height};
    profile.screen.scale = profile.screen.nativeScale = scale;
    profile.screen.userInterfaceIdiom = idiom;
    host::Device::Current().SetProfile(profile);
}

// A bundle folder of its own per test: Info.plist, launch images, nibs.
class SplashTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The process id keeps shuffled runs of this executable, which run side by side, out of each other's folders.
        bundle = fs::path(testing::TempDir()) /
                 ("splash-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died may have left a folder with the same process id and test name; stale
        // images in it would change which one is picked.
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Assets");
        info = host::Dictionary();
        // Each test's Info.plist is read anew: the launch storyboard's name is kept once read.
        ResetApplicationInfo();
    }
    // The indicator and the splash go before the window that holds them. The main bundle is then
    // pointed at a folder that still exists, since this test's own has just been removed.
    void TearDown() override
    {
        HideActivityIndicator();
        HideSplashScreen();
        window.reset();
        fs::remove_all(bundle);
        host::Bundle::SetMainBundlePath(testing::TempDir());
        ResetEngineEntryPointState();
        ResetApplicationInfo();
        HostTest::TearDown();
    }
    void Orientations(std::initializer_list<const char*> names)
    {
        host::Array a;
        for (const char* n : names)
            a.push_back(host::Value(n));
        info.Set("UISupportedInterfaceOrientations", host::Value(a));
    }
    // The size is in pixels, and each byte is the same because tests tell images apart by size
    // alone. The name may lead into a subfolder, but only Assets exists.
    void Png(const std::string& name, int w, int h)
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(w * h * 4), 0x80);
        ASSERT_TRUE(host::WritePNG((bundle / name).string(), w, h, rgba.data()));
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it. An existing file of that name is replaced.
    void File(const std::string& name, const std::string& text) { std::ofstream(bundle / name) << text; }
    // The order matters: Info.plist must be written before the bundle is opened, the device must
    // be set before the call because the window takes the screen's bounds, and the splash must
    // exist before the indicator, which is placed on it. Each call launches the application anew.
    SplashScreen* Show()
    {
        File("Info.plist", host::WritePropertyList(host::Value(info)));
        host::Bundle::SetMainBundlePath(bundle.string());
        host::Application::Launch(std::make_unique<host::ApplicationDelegate>(), {}, {});
        window = std::make_shared<host::Window>(host::Screen::Main()->Bounds());
        window->MakeKeyAndVisible();
        ShowSplashScreen(*window);
        ShowActivityIndicator(SplashScreen::Instance(), LoadingActivityIndicatorStyle());
        return SplashScreen::Instance();
    }

    fs::path bundle;
    host::Dictionary info;
    std::shared_ptr<host::Window> window;
};

TEST_F(SplashTest, LaunchImageNamesFollowTheDeviceTheSystemAndTheOrientations)
{
    struct Case
    {
        int idiom;
        double width, height, scale;
        const char* system;
        bool portrait, landscape;
        int orientation;
        const char* asset;
        const char* file;
    };
    // The name grows from parts. On a tablet with system 8.0 showing orientation 3, "-700",
    // "-Landscape", "@2x" and "~ipad" are joined to "LaunchImage"; on 6.1 at scale 1 the "-700"
    // and "@2x" drop out and the catalog name is empty. A scale of 3 does not always give "@3x":
    // the 667-point phone and the tablet stay at "@2x". An orientation the application does not
    // support is not used either: the portrait-only tablet asked for 3 still gets the Portrait
    // name.
    const Case cases[] = {
        {0, 375, 667, 3, "9.0", true, false, 1, "LaunchImage~667h", "LaunchImage-800-667h@2x"},
        {0, 375, 667, 2, "9.0", true, false, 1, "LaunchImage~667h", "LaunchImage-800-667h@2x"},
        {0, 320, 568, 2, "7.0", true, false, 1, "LaunchImage~568h", "LaunchImage-700-568h@2x"},
        {1, 768, 1024, 2, "8.0", false, true, 3, "LaunchImage~iPad", "LaunchImage-700-Landscape@2x~ipad"},
        {1, 768, 1024, 1, "6.1", true, true, 1, "", "LaunchImage-Portrait~ipad"},
        {1, 768, 1024, 3, "9.0", true, false, 3, "LaunchImage~iPad", "LaunchImage-700-Portrait@2x~ipad"},
        {0, 414, 736, 3, "10.0", true, true, 3, "LaunchImage~736h", "LaunchImage-800-Landscape-736h@3x"},
        {0, 375, 812, 3, "12.1", true, false, 1, "LaunchImage", "LaunchImage-700-Portrait@3x"},
        {0, 320, 480, 1, "6.0", true, false, 1, "", "LaunchImage"},
        {0, 320, 480, 2, "7.1", false, true, 4, "LaunchImage", "LaunchImage-700@2x"},
    };
    for (const Case& c : cases)
    {
        SetDevice(c.idiom, c.width, c.height, c.scale, c.system);
        info = host::Dictionary();
        if (c.portrait && c.landscape)
            Orientations({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft"});
        else
            Orientations({c.portrait ? "UIInterfaceOrientationPortrait" : "UIInterfaceOrientationLandscapeRight"});
        File("Info.plist", host::WritePropertyList(host::Value(info)));
        host::Bundle::SetMainBundlePath(bundle.string());
        // The names need only the device and the bundle, so no application is launched and no
        // window exists here.
        const SplashSettings settings = ReadSplashSettings();
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.scale) + " " + c.system;
        EXPECT_EQ(LaunchImageAssetName(), c.asset) << what;
        EXPECT_EQ(LaunchImageFileName(settings, c.orientation), c.file) << what;
    }
}

TEST_F(SplashTest, TheImageFromTheCatalogComesFirstThenTheBundleFileAndAMissingOneLeavesNone)
{
    SetDevice(0, 375, 667, 2, "9.0");
    Orientations({"UIInterfaceOrientationPortrait"});
    // The two images differ in width, 4 against 8 pixels, so the width read back tells which of
    // them was chosen.
    Png("Assets/LaunchImage~667h.png", 4, 6);
    Png("LaunchImage-800-667h@2x.png", 8, 12);
    SplashScreen* splash = Show();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(window->RootViewController().get(), SplashScreenController::Instance());
    EXPECT_EQ(SplashScreenController::Instance()->SupportedInterfaceOrientations(), 2u);
    ASSERT_NE(splash->LaunchImageView()->GetImage(), nullptr);
    EXPECT_EQ(splash->LaunchImageView()->GetImage()->PixelWidth(), 4u);
    // The engine knows the screen in pixels from the first moment.
    int32_t w = 0, h = 0;
    // The size is the screen in pixels, not the image's: 375 x 667 points at scale 2.
    EngineRequestedRenderingSize(&w, &h);
    EXPECT_EQ(w, 750);
    EXPECT_EQ(h, 1334);
    HideSplashScreen();
    EXPECT_EQ(SplashScreen::Instance(), nullptr);
    EXPECT_TRUE(window->Subviews().empty());

    fs::remove(bundle / "Assets/LaunchImage~667h.png");
    splash = Show();
    ASSERT_NE(splash->LaunchImageView()->GetImage(), nullptr);
    // The "@2x" in the file name sets the scale, so the 8 pixels count as 4 points.
    EXPECT_EQ(splash->LaunchImageView()->GetImage()->Scale(), 2);
    EXPECT_EQ(splash->LaunchImageView()->GetImage()->GetSize().width, 4);
    HideSplashScreen();

    // Damaged, then absent: an image view without an image.
    File("LaunchImage-800-667h@2x.png", "not a png");
    splash = Show();
    // The image view exists even when nothing could be loaded, so callers must check its image and
    // not just the view.
    ASSERT_NE(splash->LaunchImageView(), nullptr);
    EXPECT_EQ(splash->LaunchImageView()->GetImage(), nullptr);
    HideSplashScreen();
    fs::remove(bundle / "LaunchImage-800-667h@2x.png");
    splash = Show();
    EXPECT_EQ(splash->LaunchImageView()->GetImage(), nullptr);
}

TEST_F(SplashTest, ALaunchNibIsShownAndKeptAndADamagedOneFallsBackToTheImages)
{
    SetDevice(0, 375, 667, 2, "8.0");
    Orientations({"UIInterfaceOrientationPortrait"});
    info.Set("UILaunchStoryboardName", host::Value("LaunchScreen-iPhone"));
    File("LaunchScreen-iPhone.nib",
         "<plist><dict><key>class</key><string>UIView</string><key>frame</key><array><real>0</real><real>0</real><real>10</real><real>10</real></array></dict></plist>");
    // An image that would fit is present as well, so the nib is seen to win over it and not merely
    // to fill a gap.
    Png("LaunchImage-800-667h@2x.png", 2, 2);
    SplashScreen* splash = Show();
    ASSERT_NE(splash->XibView(), nullptr);
    EXPECT_EQ(splash->LaunchImageView(), nullptr);
    host::View* nib = splash->XibView();
    // Turning the splash must not load the nib again: the same view object is still there and no
    // image view joins it.
    splash->UpdateOrientation(1);
    EXPECT_EQ(splash->XibView(), nib);
    EXPECT_EQ(splash->LaunchImageView(), nullptr);
    splash->LayoutSubviews();
    // The nib's own frame is 10 x 10; layout stretches it over the whole splash.
    EXPECT_EQ(nib->Frame(), splash->Bounds());
    HideSplashScreen();

    // This is a well-formed property list, but an array in place of the dictionary that names a
    // class. It is logged and the launch image takes over.
    File("LaunchScreen-iPhone.nib", "<plist><array><string>UIView</string></array></plist>");
    splash = Show();
    EXPECT_EQ(splash->XibView(), nullptr);
    ASSERT_NE(splash->LaunchImageView(), nullptr);
    EXPECT_NE(splash->LaunchImageView()->GetImage(), nullptr);
    EXPECT_TRUE(Logged("names no view"));
    HideSplashScreen();

    // The storyboard's name is read from the Info.plist once per process: a later edit changes nothing.
    File("LaunchScreen-iPhone.nib",
         "<plist><dict><key>class</key><string>UIView</string><key>frame</key><array><real>0</real><real>0</real><real>10</real><real>10</real></array></dict></plist>");
    const char* kept = EngineLaunchStoryboardName();
    ASSERT_NE(kept, nullptr);
    // No nib called "Elsewhere" exists, so a nib on show proves that the earlier name is in use.
    // The pointers are compared too, since callers may hold on to the returned string.
    info.Set("UILaunchStoryboardName", host::Value("Elsewhere"));
    splash = Show();
    EXPECT_NE(splash->XibView(), nullptr);
    EXPECT_EQ(EngineLaunchStoryboardName(), kept);
    EXPECT_STREQ(kept, "LaunchScreen-iPhone");
}

TEST_F(SplashTest, TheDeviceTheSystemAndTheStoryboardDecideWhetherTheSplashTurnsAndWhichOrientationsItKeeps)
{
    struct Case
    {
        int idiom;
        double width, height;
        const char* system;
        std::vector<const char*> orientations;
        const char* storyboard;
        bool oriented, usesStoryboard;
        int defaultOrientation;
        unsigned mask;
    };
    const char* const portrait = "UIInterfaceOrientationPortrait";
    const char* const right = "UIInterfaceOrientationLandscapeRight";
    const char* const left = "UIInterfaceOrientationLandscapeLeft";
    // The mask adds 2 for portrait, 8 for landscape right and 16 for landscape left, so portrait
    // with left is 18. The storyboard column is the decision taken from the settings: no nib file
    // is written here, so it does not tell what is drawn. On 7.1 the storyboard is passed over,
    // and the default orientation stays 1 although only left is supported.
    const Case cases[] = {
        // A splash that does not turn keeps portrait alone when portrait is supported.
        {0, 375, 667, "10.0", {portrait, left}, nullptr, false, false, 1, 2},
        // With the storyboard and landscape only: left alone is shown left, both landscapes show right.
        {0, 375, 667, "10.0", {left}, "LaunchScreen-iPhone", false, true, 4, 16},
        {0, 375, 667, "10.0", {left, right}, "LaunchScreen-iPhone", false, true, 3, 8},
        {0, 375, 667, "7.1", {left}, "LaunchScreen-iPhone", false, false, 1, 16},
        // The 736-point phones, tablets and systems from 11.0 turn the splash and keep every orientation.
        {0, 414, 736, "10.0", {portrait, left}, nullptr, true, false, 1, 18},
        {1, 768, 1024, "9.0", {right}, "LaunchScreen-iPad", true, true, 3, 8},
        {0, 375, 667, "12.1", {left}, "LaunchScreen-iPad", true, false, 1, 16},
    };
    for (const Case& c : cases)
    {
        SetDevice(c.idiom, c.width, c.height, 2, c.system);
        info = host::Dictionary();
        host::Array names;
        for (const char* name : c.orientations)
            names.push_back(host::Value(name));
        info.Set("UISupportedInterfaceOrientations", host::Value(names));
        if (c.storyboard)
            info.Set("UILaunchStoryboardName", host::Value(c.storyboard));
        // Without this each row would go on with the storyboard name read in an earlier one, as
        // the name is kept once read.
        ResetApplicationInfo();
        SplashScreen* splash = Show();
        const std::string what = std::to_string(c.height) + " " + c.system + " " + (c.storyboard ? c.storyboard : "-");
        const SplashSettings& settings = CurrentSplashSettings();
        EXPECT_EQ(settings.oriented, c.oriented) << what;
        EXPECT_EQ(settings.storyboard, c.usesStoryboard) << what;
        EXPECT_EQ(settings.defaultOrientation, c.defaultOrientation) << what;
        EXPECT_EQ(SplashScreenController::Instance()->SupportedInterfaceOrientations(), c.mask) << what;
        // This 18 is not an orientation mask: it is flexible width (2) plus flexible height (16),
        // which lets a turning splash follow its window's size.
        EXPECT_EQ(splash->GetAutoresizingMask(), c.oriented ? 18u : 0u) << what;
        EXPECT_EQ(window->RootViewController().get(), SplashScreenController::Instance()) << what;
        HideActivityIndicator();
        HideSplashScreen();
    }
}

TEST_F(SplashTest, TheActivityIndicatorStyleComesFromInfoPlist)
{
    SetDevice(0, 375, 667, 2, "12.1");
    struct Case
    {
        host::Value style;
        bool shown;
    };
    // A number given as a string is accepted, so "2" shows an indicator. An absent key and an
    // array both read as -1, the same as an explicit -1, and show none.
    const Case cases[] = {{host::Value(), false}, {host::Value::Integer(0), true}, {host::Value::Integer(-1), false}, {host::Value("2"), true},
                          {host::Value(host::Array{}), false}};
    for (const Case& c : cases)
    {
        info = host::Dictionary();
        // A null style stands for a missing key, so the entry is left out of Info.plist
        // altogether.
        if (!c.style.IsNull())
            info.Set("Orvix_LoadingActivityIndicatorStyle", c.style);
        SplashScreen* splash = Show();
        ActivityIndicator* indicator = CurrentActivityIndicator();
        ASSERT_EQ(indicator != nullptr, c.shown);
        if (indicator)
        {
            EXPECT_TRUE(indicator->IsAnimating());
            EXPECT_EQ(indicator->Superview(), splash);
            // The center is compared with half of the parent's size, so the indicator must have
            // been placed by now without a further layout call from the test.
            EXPECT_EQ(indicator->Center().x, splash->Bounds().size.width / 2);
            EXPECT_EQ(indicator->Center().y, splash->Bounds().size.height / 2);
        }
        // An indicator left up would make the next row's request do nothing, and that row would
        // then be judged by this one's indicator.
        HideActivityIndicator();
        HideSplashScreen();
        EXPECT_EQ(CurrentActivityIndicator(), nullptr);
    }
}
} // namespace
