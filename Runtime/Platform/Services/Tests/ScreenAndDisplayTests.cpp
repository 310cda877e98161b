/*
 * Checks what the shell asks of the engine about screens: size and orientation reports, resolution
 * requests, cursor and idle timer, the list of displays, the graphics API order, the device model
 * table and the display link's frame rate. The shell's side is played by lambdas put into the
 * shell callbacks and by small subclasses that record the calls they get. Much of the state is
 * shared by the whole process, so the fixtures reset it and the tests without a fixture put their
 * settings back at their end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Host/Platform/Application.h"

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
class ScreenManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The screen record is kept apart from the manager and outlives it, so it is reset on its
        // own both before and after each test.
        ResetScreenRecord();
        CreateScreenManager();
    }
    void TearDown() override
    {
        DestroyScreenManager();
        ResetScreenRecord();
        GetShellCallbacks() = ShellCallbacks();
        // Only one test launches an application; this also runs after those that have none.
        host::Application::Destroy();
    }
};

// An orientation that already fits the shape is kept; one that does not is turned a quarter,
// always the same way round: portrait, landscape right, upside down, landscape left and back to
// portrait. So 2048x1536 reported as portrait becomes landscape right, but 1536x2048 reported as
// landscape right becomes upside down, not portrait.
TEST_F(ScreenManagerTest, SizeReportsTurnTheOrientationToTheViewsShape)
{
    struct Case
    {
        int32_t width, height, orientation, expected;
    };
    const Case cases[] = {
        {2048, 1536, kPortrait, kLandscapeRight},
        {2048, 1536, kPortraitUpsideDown, kLandscapeLeft},
        {1536, 2048, kLandscapeRight, kPortraitUpsideDown},
        {1536, 2048, kLandscapeLeft, kPortrait},
        {750, 1334, kPortrait, kPortrait},
        {1334, 750, kLandscapeLeft, kLandscapeLeft},
        {750, 1334, kOrientationUnknown, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(EngineSetScreenSize(c.width, c.height, c.orientation), c.expected) << c.width << "x" << c.height << " " << c.orientation;
        EXPECT_EQ(GetScreenRecord().systemWidth, c.width);
    }
}

TEST_F(ScreenManagerTest, RequestedRenderingSizeFollowsTheOrientationAndTheScreenSizeFollowsTheRequest)
{
    EngineSetScreenSize(750, 1334, kPortrait);
    GetScreenManager().RequestOrientation(kPortrait);
    // Asked for as 1920 by 1080, but with portrait requested the rendering size comes back with
    // its sides swapped, as 1080 by 1920.
    GetScreenManager().RequestResolution(1920, 1080, 1, 60);
    int32_t width = 0, height = 0;
    EngineRequestedRenderingSize(&width, &height);
    EXPECT_EQ(width, 1080);
    EXPECT_EQ(height, 1920);
    EXPECT_TRUE(EngineOrientationRequestPending());
    EXPECT_EQ(EngineRequestedOrientation(), kPortrait);
    // Takes away the orientation request alone. The requested size stays pending and is picked up
    // by the size report below.
    EngineClearOrientationRequest();
    EXPECT_FALSE(EngineOrientationRequestPending());

    // The next size report makes the requested size the screen size.
    EngineSetScreenSize(750, 1334, kPortrait);
    EXPECT_EQ(GetScreenManager().GetWidth(), 1080);
    EXPECT_EQ(GetScreenManager().GetHeight(), 1920);
}

namespace
{
int s_SurfaceSetUps;
void CountSurfaceSetUp() { ++s_SurfaceSetUps; }
} // namespace

// A rebuilt main surface gives the screen its size and lets the cameras that follow the screen reshape,
// also before the graphics device exists.
TEST_F(ScreenManagerTest, ARebuiltMainSurfaceSizesTheScreenAndTellsTheCameras)
{
    s_SurfaceSetUps = 0;
    GetEngineCallbacks().mainSurfaceSetUp.Register(&CountSurfaceSetUp);
    RenderSurfaceBase color = {};
    color.width = 1334;
    color.height = 750;
    EngineMainSurfaceRecreated(&color, nullptr);
    EXPECT_EQ(GetScreenRecord().screenWidth, 1334);
    EXPECT_EQ(GetScreenRecord().screenHeight, 750);
    EXPECT_EQ(s_SurfaceSetUps, 1);
    // Without a colour buffer there is no size to take.
    EngineMainSurfaceRecreated(nullptr, nullptr);
    // The count stays at 1, so a call without a colour buffer does not run the callbacks either,
    // and the size from the first call is kept.
    EXPECT_EQ(s_SurfaceSetUps, 1);
    EXPECT_EQ(GetScreenRecord().screenWidth, 1334);
    // The fixture does not clear the engine's callback lists, so the function has to be taken off
    // here or later tests would still call it.
    GetEngineCallbacks().mainSurfaceSetUp.Unregister(&CountSurfaceSetUp);
}

TEST_F(ScreenManagerTest, ApplyingARequestFillsUnsetValuesAndClearsAllFour)
{
    EngineSetScreenSize(750, 1334, kPortrait);
    ScreenManager& screen = GetScreenManager();
    EXPECT_FALSE(screen.ApplyRequestedResolution());
    // The qualified name calls the base class's version and passes over any override. The -1
    // values mean "not asked for".
    screen.ScreenManager::RequestResolution(640, -1, -1, -1);
    EXPECT_TRUE(screen.ApplyRequestedResolution());
    // The first apply used the request up, so a second one finds nothing to do, just as before the
    // request was made.
    EXPECT_FALSE(screen.ApplyRequestedResolution());
    // The refresh rate was left at -1 and reads as 60.
    EXPECT_EQ(screen.GetCurrentResolution().refreshRate, 60);
}

TEST_F(ScreenManagerTest, SleepTimeoutDrivesTheIdleTimerAndAutorotationBitsFollowTheMask)
{
    static int s_Refreshes;
    s_Refreshes = 0;
    GetShellCallbacks().enabledOrientationsChanged = [] { ++s_Refreshes; };
    ScreenManager& screen = GetScreenManager();
    // The sleep timeout works on the running application's idle timer, so an application has to be
    // launched first.
    host::Application* application = host::Application::Launch(std::make_unique<host::ApplicationDelegate>(), {}, {});
    ASSERT_NE(application, nullptr);
    screen.SetSleepTimeout(-1);
    EXPECT_TRUE(application->IsIdleTimerDisabled());
    EXPECT_FALSE(IsIdleTimerEnabled());
    EXPECT_EQ(screen.GetSleepTimeout(), -1);
    // The number itself is not kept, only whether the idle timer runs: 30 switches the timer on
    // and reads back as 15, while -1 switches it off and reads back as -1.
    screen.SetSleepTimeout(30);
    EXPECT_FALSE(application->IsIdleTimerDisabled());
    EXPECT_EQ(screen.GetSleepTimeout(), 15);
    application->SetIdleTimerDisabled(true);
    EXPECT_EQ(screen.GetSleepTimeout(), -1) << "the system's own switch is what the timeout reads";

    // Two bits set in one call count as one change, so this call and the one that clears portrait
    // give the two refreshes expected below.
    screen.SetOrientationAllowed(kAutorotateToPortrait | kAutorotateToLandscapeLeft, true);
    EXPECT_TRUE(EngineIsOrientationEnabled(kPortrait));
    EXPECT_TRUE(EngineIsOrientationEnabled(kLandscapeLeft));
    EXPECT_FALSE(EngineIsOrientationEnabled(kLandscapeRight));
    screen.SetOrientationAllowed(kAutorotateToPortrait, false);
    EXPECT_FALSE(EngineIsOrientationEnabled(kPortrait));
    EXPECT_EQ(s_Refreshes, 2);

    testing::internal::CaptureStdout();
    screen.SetScreenOrientation(kLandscapeLeft);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n");
}

TEST_F(ScreenManagerTest, PauseAndQuitTakeTheCursorLockAwayResumeGivesItBackAndTheScreenRefreshesAt60)
{
    struct LockRecorder : ScreenManagerIPhone
    {
        // Records the state instead of applying it, so the test sees each set the manager makes.
        void SetCursorLockState(int32_t state) override { sets.push_back(state); }
        std::vector<int32_t> sets;
    };
    LockRecorder screen;
    ASSERT_TRUE(screen.GetAllowCursorLock());
    screen.OnPause();
    EXPECT_FALSE(screen.GetAllowCursorLock());
    screen.OnResume();
    EXPECT_TRUE(screen.GetAllowCursorLock());
    screen.RestoreDisplaySettings();
    EXPECT_FALSE(screen.GetAllowCursorLock());
    // Pause, resume and restore together leave exactly two sets, both to 0. The comparison is
    // exact, so a further set or another state would fail it.
    EXPECT_EQ(screen.sets, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(screen.GetCurrentResolution().refreshRate, 60);
}

TEST_F(ScreenManagerTest, ReRequestingTheResolutionKeepsWhatIsAskedAndFillsTheRestFromTheScreen)
{
    struct Recorder : ScreenManagerIPhone
    {
        void RequestResolution(int32_t width, int32_t height, int32_t fullScreen, int32_t refreshRate) override
        {
            requests.push_back({width, height, fullScreen, refreshRate});
            // Passes the request on as well, so the manager behaves as it does without the
            // recorder.
            ScreenManagerIPhone::RequestResolution(width, height, fullScreen, refreshRate);
        }
        std::vector<std::vector<int32_t>> requests;
    };
    EngineSetScreenSize(750, 1334, kPortrait);
    Recorder screen;
    screen.RequestCurrentResolution();
    // Called on the base class, this leaves a partly filled request without adding an entry to the
    // recorder's list.
    screen.ScreenManager::RequestResolution(640, -1, 1, -1);
    screen.RequestCurrentResolution();
    // With nothing asked, all values come from the screen: 750, 1334, 0 and 60. After the partial
    // request, 640 and 1 are kept, and 1334 and 60 fill the two gaps.
    EXPECT_EQ(screen.requests, (std::vector<std::vector<int32_t>>{{750, 1334, 0, 60}, {640, 1334, 1, 60}}));

    // Starts with one entry, so that an empty result proves the call clears the list and does not
    // merely add nothing.
    std::vector<ScreenResolution> resolutions = {{640, 480, 60}};
    screen.GetResolutions(resolutions);
    EXPECT_TRUE(resolutions.empty());
}

TEST_F(ScreenManagerTest, TheMouseEnteringShowsTheCursorOnlyWhileItMayShowAndIsNotLocked)
{
    struct CursorRecorder : ScreenManagerIPhone
    {
        bool GetShowCursor() const override { return show; }
        int32_t GetCursorLockState() const override { return lock; }
        void ApplyShowCursor(bool shown) override { applied.push_back(shown); }
        bool show = true;
        int32_t lock = 0;
        std::vector<bool> applied;
    };
    struct Case
    {
        bool show;
        int32_t lock;
        bool shown;
    };
    // Lock state 1 is the one that hides the cursor; with state 2 it still shows. Where the cursor
    // may not show at all, the lock state 0 does not bring it back.
    const Case cases[] = {{true, 0, true}, {true, 1, false}, {true, 2, true}, {false, 0, false}};
    for (const Case& c : cases)
    {
        CursorRecorder screen;
        screen.show = c.show;
        screen.lock = c.lock;
        screen.SetMouseInside(true);
        EXPECT_TRUE(screen.GetMouseInside());
        // Comparing with a list of one entry also checks that the cursor is applied exactly once,
        // in the cases that hide it too.
        EXPECT_EQ(screen.applied, std::vector<bool>{c.shown}) << c.show << " " << c.lock;
    }
}

class DisplayListTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The display list belongs to the process and not to the fixture, so it would otherwise
        // carry over into the next test.
        ResetEngineEntryPointState();
        GetShellCallbacks() = ShellCallbacks();
    }
    // Only the addresses matter: each element gives a distinct pointer that stands for a display.
    int m_Screens[10] = {};
    const void* Screen(int i) const { return &m_Screens[i]; }
};

TEST_F(DisplayListTest, EntriesKeepTheirSlotsAndANinthDisplayWaitsForAFreeOne)
{
    const void* nine[9];
    for (int i = 0; i < 9; ++i)
        nine[i] = Screen(i);
    EngineUpdateDisplayList(nine, 9);
    // Nine displays are offered, but there are eight slots, so index 7 is the last that can be
    // activated and 8 gives null like -1.
    EXPECT_EQ(EngineDisplayCount(), 8);
    EXPECT_TRUE(EngineDisplayListChanged());
    EXPECT_EQ(EngineActivateDisplay(7)->display, Screen(7));
    EXPECT_EQ(EngineActivateDisplay(8), nullptr);
    EXPECT_EQ(EngineActivateDisplay(-1), nullptr);

    // Display 2 goes: its slot is free, the others stay where they were; the ninth takes the free slot.
    const void* without2[] = {Screen(0), Screen(1), Screen(3), Screen(4), Screen(5), Screen(6), Screen(7), Screen(8)};
    EngineUpdateDisplayList(without2, 8);
    EXPECT_EQ(EngineActivateDisplay(1)->display, Screen(1));
    EXPECT_EQ(EngineActivateDisplay(2)->display, Screen(8));
    EXPECT_EQ(EngineActivateDisplay(3)->display, Screen(3));

    EngineUpdateDisplayList(nullptr, 0);
    // An empty list leaves nothing to activate at index 0, yet index 0 still counts as the main
    // display.
    EXPECT_EQ(EngineActivateDisplay(0), nullptr);
    EXPECT_TRUE(EngineIsMainDisplay(0));
    EXPECT_FALSE(EngineIsMainDisplay(1));
}

TEST_F(DisplayListTest, TheFrameRendersTheMainDisplayAloneAndAnyListedOneCanBeMadeCurrent)
{
    // No list yet: the main display alone.
    EXPECT_EQ(EngineDisplaySlotCount(), 1);
    EXPECT_TRUE(EngineIsDisplayActive(0));

    const void* three[] = {Screen(0), Screen(1), Screen(2)};
    EngineUpdateDisplayList(three, 3);
    // Being listed does not make a display active: 1 and 2 are in the list and 3 and -1 are not,
    // and the answer is the same.
    for (int32_t index : {1, 2, 3, -1})
        EXPECT_FALSE(EngineIsDisplayActive(index)) << index;
    const void* without1[] = {Screen(0), Screen(2)};
    EngineUpdateDisplayList(without1, 2);
    // The two numbers differ once a slot is empty: displays 0 and 2 are left, but display 2 keeps
    // slot 2, so the slots run from 0 to 2 and number three. A loop over the displays has to use
    // the slot count.
    EXPECT_EQ(EngineDisplayCount(), 2);
    ASSERT_EQ(EngineDisplaySlotCount(), 3);
    EXPECT_TRUE(EngineIsDisplayActive(0));
    EXPECT_FALSE(EngineIsDisplayActive(2));

    // The screen manager makes a listed display current through the shell; an empty slot is refused.
    static const void* s_Made = Screen(9);
    GetShellCallbacks().makeDisplayCurrent = [](const void* display) {
        s_Made = display;
        return true;
    };
    // This fixture makes no screen manager of its own, so the test creates one and destroys it at
    // the end.
    CreateScreenManager();
    EXPECT_TRUE(GetScreenManager().MakeDisplayCurrent(2));
    EXPECT_EQ(s_Made, Screen(2));
    EXPECT_TRUE(GetScreenManager().MakeDisplayCurrent(0));
    // The main display is handed to the shell as null and not as its listed pointer.
    EXPECT_EQ(s_Made, nullptr);
    EXPECT_FALSE(GetScreenManager().MakeDisplayCurrent(1));
    DestroyScreenManager();
}

TEST_F(DisplayListTest, TheRenderingSizeIsReadOnFirstActivationAndAgainAfterARebuild)
{
    static int s_Reads;
    s_Reads = 0;
    GetShellCallbacks().displayRenderingSize = [](const void*, int32_t* w, int32_t* h) {
        ++s_Reads;
        *w = 640;
        *h = 480;
        return true;
    };
    const void* one[] = {Screen(0)};
    EngineUpdateDisplayList(one, 1);
    EXPECT_EQ(EngineActivateDisplay(0)->renderingWidth, 640);
    // The size read on the first activation is kept, so this one does not ask the shell again.
    EngineActivateDisplay(0);
    EXPECT_EQ(s_Reads, 1);
    EngineDisplaySurfaceRecreated(Screen(0));
    EngineActivateDisplay(0);
    EXPECT_EQ(s_Reads, 2);
    // The list is the same as before, but updating it also makes the next activation read the size
    // again.
    EngineUpdateDisplayList(one, 1);
    EngineActivateDisplay(0);
    EXPECT_EQ(s_Reads, 3);
}

TEST(EngineGraphicsAPIList, MapsTheBuildSettingsCodesInOrderAndFallsBackToOpenGLES2)
{
    struct Case
    {
        std::vector<int32_t> codes;
        int32_t max;
        std::vector<int32_t> expected;
    };
    // The source is a plain function without captures and reaches the current case through this
    // pointer, which has to be set before each query.
    static const std::vector<int32_t>* s_Codes = nullptr;
    SetGraphicsAPIListSource([](const int32_t** codes) {
        *codes = s_Codes->data();
        return static_cast<int32_t>(s_Codes->size());
    });
    // Codes 16, 11 and 8 map to an API and the others are skipped; when none is left, OpenGL ES 2
    // is the answer. The limit counts the codes looked at, not the results: in {5, 6, 7, 11} with
    // a limit of 3, the 11 is never reached and the fallback applies.
    const Case cases[] = {
        {{}, 3, {apiOpenGLES2}},
        {{7, 9}, 3, {apiOpenGLES2}},
        {{16, 11, 8}, 3, {apiMetal, apiOpenGLES3, apiOpenGLES2}},
        {{11, 5, 8}, 3, {apiOpenGLES3, apiOpenGLES2}},
        {{5, 6, 7, 11}, 3, {apiOpenGLES2}},
        {{11, 16}, 1, {apiOpenGLES3}},
    };
    for (const Case& c : cases)
    {
        s_Codes = &c.codes;
        int32_t out[3] = {};
        const int32_t count = EngineGraphicsAPIList(c.max, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + count), c.expected);
    }
    // The player's --gfx-api choice goes first and is not repeated.
    const std::vector<int32_t> both = {11, 8};
    s_Codes = &both;
    // Both choices are tried against the list {11, 8}. Preferring OpenGL ES 2 turns the order
    // round, while preferring OpenGL ES 3 leaves it as it was, and either way there are two
    // entries.
    for (int32_t preferred : {apiOpenGLES2, apiOpenGLES3})
    {
        SetPreferredGraphicsAPI(preferred);
        int32_t out[3] = {};
        const int32_t count = EngineGraphicsAPIList(3, out);
        const int32_t other = preferred == apiOpenGLES2 ? apiOpenGLES3 : apiOpenGLES2;
        EXPECT_EQ(std::vector<int32_t>(out, out + count), (std::vector<int32_t>{preferred, other}));
    }
    // There is no fixture to undo the preference and the source, and both would affect later
    // queries in the process.
    SetPreferredGraphicsAPI(apiNone);
    SetGraphicsAPIListSource(nullptr);
}

TEST(DeviceIdentity, GenerationAndScreenDensityFollowTheModelTable)
{
    struct Case
    {
        const char* model;
        int32_t generation;
        float dpi;
    };
    const Case cases[] = {
        {"iPhone10,6", 39, 458}, {"iPhone7,1", 22, 401}, {"iPhone7,21", 21, 326}, {"iPad5,3", 24, 264}, {"iPad2,5", 15, 163},
        {"iPad2,1", 10, 132}, {"iPad6,1", 10002, 264}, {"iPhone11,2", 10001, 326}, {"x86_64", 0, 0}, {"iPhone2,1", 3, 163},
        {"iPhone5,2", 13, 326}, {"iPhone5,3", 17, 326}, {"iPad4,7", 23, 326}, {"iPod4,1", 9, 326}, {"iPad7,3", 36, 264},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DeviceGenerationForModel(c.model), c.generation) << c.model;
        // The density depends on the generation alone. It is looked up with the expected
        // generation, so a wrong model entry does not also show up as a wrong density.
        EXPECT_EQ(ScreenDPIForGeneration(c.generation), c.dpi) << c.model;
    }
    // Generations no model gives: the unassigned low numbers and the gap below the family values.
    const struct
    {
        int32_t generation;
        float dpi;
    } bounds[] = {{2, 0}, {4, 0}, {7, 0}, {8, 326}, {29, 326}, {40, 0}, {10000, 0}, {-1, 0}};
    for (const auto& b : bounds)
        EXPECT_EQ(ScreenDPIForGeneration(b.generation), b.dpi) << b.generation;
}
} // namespace

namespace
{
// A VR device whose refresh rate and pacing a test can set; the remaining overrides give fixed
// answers so that the class can be instantiated.
struct PacingVR : IVRDevice
{
    bool paces = false;
    float refresh = 0;
    float GetRefreshRate() const override { return refresh; }
    bool SubmitAndPresent() override { return false; }
    bool DrivesFrameRate() override { return paces; }
    bool AllowPauseChange(int, int) override { return true; }
    void OnPauseChanged(bool) override {}
    bool LoadsFirstScene() override { return false; }
    void LoadFirstScene() override {}
};

TEST(DisplayLinkFrameRate, TheGamesTargetThenTheVRDeviceThenThirty)
{
    struct Case
    {
        int32_t target;
        bool vr, paces;
        float refresh;
        int32_t expected;
    };
    // A positive target wins even over a VR device but is capped, so 120 gives 60. With a target
    // of -1 or 0 the VR refresh rate counts, cut to a whole number: 59.9 gives 59 and 75 stays 75.
    // A device that drives the frame rate itself gives 30 although it refreshes at 90, the same as
    // having no device.
    const Case cases[] = {
        {45, false, false, 0, 45}, {120, true, false, 90, 60}, {-1, false, false, 0, 30},
        {-1, true, true, 90, 30},  {-1, true, false, 59.9f, 59}, {0, true, false, 75, 75},
    };
    PacingVR vr;
    for (const Case& c : cases)
    {
        SetTargetFrameRate(c.target);
        vr.paces = c.paces;
        vr.refresh = c.refresh;
        SetVRDevice(c.vr ? &vr : nullptr);
        EXPECT_EQ(EngineFramerateForDisplayLink(), c.expected) << c.target << " " << c.vr << " " << c.paces;
    }
    // The device is a local of this test, so it has to be taken off before it goes out of scope.
    SetVRDevice(nullptr);
    SetTargetFrameRate(-1);
}
} // namespace
