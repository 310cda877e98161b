#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Host/VR/VRIntegration.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/VR/Tests/VRTestSupport.h"
#include "Runtime/Cameras/VR/VREyeTextures.h"
#include "Runtime/Cameras/VR/VRSplashScreen.h"
#include "Runtime/Cameras/VR/VRTracking.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Player/PlayerPause.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Testing/LogCapture.h"
#include "Testing/NeutralAudio.h"

namespace
{
bool Contains(const LogCapture& log, const char* text)
{
    for (const CapturedLogMessage& m : log.Messages())
        if (m.message.find(text) != std::string::npos)
            return true;
    return false;
}

// The console lines printed while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture() : m_Previous(GetConsoleHook())
    {
        s_Lines = &m_Lines;
        SetConsoleHook(&Hook);
    }
    ~ConsoleCapture()
    {
        SetConsoleHook(m_Previous);
        s_Lines = nullptr;
    }
    bool Has(const std::string& line) const
    {
        for (const std::string& l : m_Lines)
            if (l == line)
                return true;
        return false;
    }

private:
    static bool Hook(int32_t, const char* format, va_list args)
    {
        char text[512];
        vsnprintf(text, sizeof(text), format, args);
        if (s_Lines)
            s_Lines->push_back(text);
        return true;
    }
    static inline std::vector<std::string>* s_Lines = nullptr;
    ConsoleHook m_Previous;
    std::vector<std::string> m_Lines;
};

std::string Float(float f) { return std::to_string(static_cast<long long>(VREventDataFromFloat(f))); }
} // namespace

TEST_F(VRTest, RequestedDevicesComeFromTheBuildSettingsWithTheCommandLineFirst)
{
    struct Case
    {
        std::vector<std::string> enabled;
        std::vector<const char*> arguments;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"player"}, {"None"}},
        {{}, {"player", "-vrmode", "cardboard"}, {"None"}},
        {{"Vuforia", "cardboard"}, {"player"}, {"Vuforia", "cardboard"}},
        {{"Vuforia", "cardboard"}, {"player", "-vrmode", "cardboard,None"}, {"cardboard", "None", "Vuforia", "cardboard"}},
        {{"Vuforia"}, {"player", "-vrmode", ""}, {"Vuforia"}},
    };
    for (const Case& c : cases)
    {
        Enable(c.enabled);
        CommandLineInit(static_cast<int>(c.arguments.size()), c.arguments.data());
        EXPECT_EQ(BuildRequestedDeviceList(), c.expected) << c.arguments.back();
    }
    CommandLineInit(0, nullptr);
}

TEST_F(VRTest, TheRegistryKeepsListedNamesOnlyAndALaterNameReplacesAnEarlierOne)
{
    Enable({"Cardboard", "headset"});
    Register("cardboard");
    Register("headset");
    Register("Vuforia");
    Register("CARDBOARD");
    const VRDeviceRegistry& registry = GetVRDeviceRegistry();
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_STREQ(registry[0].name, "headset");
    EXPECT_STREQ(registry[1].name, "CARDBOARD");
    EXPECT_EQ(FindVRDeviceDescriptor("cArDbOaRd"), &registry[1]);
    EXPECT_EQ(FindVRDeviceDescriptor("Vuforia"), nullptr);
}

// Start-up creates the device before the graphics device and initialises it before the first scene;
// only a load that initialises announces the device. A device found under another spelling of the first
// requested name is loaded again.
TEST_F(VRTest, ADeviceInitialisedInPlaceBeforeTheFirstSceneIsNotAnnounced)
{
    for (const char* requested : {"headset", "HeadSet"})
    {
        Enable({requested});
        CreateVRDeviceManager();
        Register("headset");
        VRDeviceManager& manager = *GetVRDeviceManager();
        manager.BeforeGfxDeviceCreation();
        ASSERT_NE(GetCurrentVRDevice(), nullptr);
        EXPECT_FALSE(manager.IsInitialized());
        ConsoleCapture console;
        manager.PrepareBeforeFirstScene();
        EXPECT_TRUE(manager.IsInitialized());
        EXPECT_STREQ(manager.GetCurrentDeviceName(), "headset");
        EXPECT_EQ(console.Has("[VRDevice] Successfully created device headset.\n"), strcmp(requested, "headset") != 0) << requested;
        DestroyVRDeviceManager();
        ClearVRDeviceRegistry();
    }
}

TEST_F(VRTest, PluginsReachTheVRInterfaceThroughTheInterfaceRegistry)
{
    RegisterVRPluginInterface();
    const auto* vr = static_cast<const VRPluginInterface*>(GetPluginInterfaces()->GetInterfaceSplit(0x3c1feeff22f14e65ull, 0x80ccba4f19682df3ull));
    ASSERT_NE(vr, nullptr);
    VRDeviceDescriptor d;
    StandInHeadsetFillDescriptor(&d, "headset");
    vr->RegisterVRDevice(&d);
    ASSERT_EQ(GetVRDeviceRegistry().size(), 1u);
    EXPECT_STREQ(GetVRDeviceRegistry()[0].name, "headset");
}

namespace
{
int32_t s_ClaimedPoints;
void ClaimPoints(int32_t selector, VRDeviceInfoPoints* list)
{
    for (int32_t i = 0; i < list->capacity * 3; ++i)
        list->points[i] = static_cast<float>(selector);
    list->count = s_ClaimedPoints;
}
} // namespace

TEST_F(VRTest, AnAreaOutlineHoldsNoMorePointsThanThePluginHadRoomFor)
{
    VRDevice& device = Load();
    device.GetBlock().FillDeviceInfoList = &ClaimPoints;
    for (const int32_t claimed : {-3, 2, 100000})
    {
        s_ClaimedPoints = claimed;
        std::vector<Vector3f> outline;
        device.FillDeviceInfoList(1, outline);
        EXPECT_EQ(outline.size(), claimed < 0 ? 0u : (claimed == 2 ? 2u : 256u)) << claimed;
        if (!outline.empty())
        {
            EXPECT_FLOAT_EQ(outline.back().z, 1.0f);
        }
    }
}

TEST_F(VRTest, LoadingTriesNamesInOrderStopsAtNoneAndRemembersScales)
{
    Enable({"broken", "headset", "None", "later"});
    CreateVRDeviceManager();
    VRDeviceManager& manager = *GetVRDeviceManager();
    RegisterBuiltinVRDevices();
    Register("broken");
    Register("headset");
    Register("later");

    // A device whose initialisation fails is shut down and the next name tried.
    StandInHeadset().initializeSucceeds = false;
    {
        LogCapture log;
        manager.LoadFirstAvailableDevice({"nothing", "broken"}, true);
        EXPECT_EQ(GetCurrentVRDevice(), nullptr);
        EXPECT_STREQ(manager.GetCurrentDeviceName(), "None");
        EXPECT_TRUE(log.Messages().empty());
    }
    StandInHeadset().initializeSucceeds = true;
    {
        ConsoleCapture console;
        manager.LoadFirstAvailableDevice({"None", "headset"}, true);
        EXPECT_EQ(GetCurrentVRDevice(), nullptr) << "None stops the search";
        manager.LoadFirstAvailableDevice({"headset", "later"}, true);
        ASSERT_NE(GetCurrentVRDevice(), nullptr);
        EXPECT_EQ(GetVRDevice(), GetCurrentVRDevice());
        EXPECT_STREQ(manager.GetCurrentDeviceName(), "headset");
        EXPECT_TRUE(console.Has("[VRDevice] Successfully created device headset.\n"));
    }
    EXPECT_TRUE(XRSettingsGetEnabled());
    GetCurrentVRDevice()->SetRenderScale(1.5f);
    GetCurrentVRDevice()->SetRenderViewportScale(0.5f);
    manager.UnloadDevice();
    EXPECT_EQ(GetCurrentVRDevice(), nullptr);
    EXPECT_FALSE(XRSettingsGetEnabled());
    manager.LoadFirstAvailableDevice({"headset"}, true);
    ASSERT_NE(GetCurrentVRDevice(), nullptr);
    EXPECT_FLOAT_EQ(GetCurrentVRDevice()->GetRenderScale(), 1.5f);
    EXPECT_FLOAT_EQ(GetCurrentVRDevice()->GetRenderViewportScale(), 0.5f);
}

TEST_F(VRTest, TheManagersDeviceIsVRMemory)
{
    // Labels reach their own allocators once the memory manager is set up, as it is in the player.
    EnsureMemoryManagerInitialized();
    ASSERT_TRUE(MemoryManagerAllocatorsReady());
    ASSERT_NE(GetAllocatorForLabel(kMemVR), GetAllocatorForLabel(kMemNewDelete));
    CreateVRDeviceManager();
    Register("headset");
    GetVRDeviceManager()->LoadFirstAvailableDevice({"headset"}, true);
    const VRDevice* device = GetCurrentVRDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(GetAllocatorContainingPtr(device), GetAllocatorForLabel(kMemVR));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(device) % 16, 0u);
}

TEST_F(VRTest, ADeviceThatCannotBeUnloadedRefusesRequests)
{
    StandInHeadset().cannotBeUnloaded = 1;
    CreateVRDeviceManager();
    Register("headset");
    GetVRDeviceManager()->LoadFirstAvailableDevice({"headset"}, true);
    LogCapture log;
    GetVRDeviceManager()->RequestDevices({"other"}, true);
    EXPECT_FALSE(GetVRDeviceManager()->IsLoadRequested());
    EXPECT_TRUE(Contains(log, "VRDevice headset cannot be unloaded on this platform. Requested VRDevice other will not be loaded."));
}

TEST_F(VRTest, StereoFramesSendTheEventsInOrder)
{
    StandInHeadset().submitMode = 1;
    VRDevice& device = Load();
    ASSERT_TRUE(device.IsActive());
    EXPECT_EQ(Logged("render"), (std::vector<std::string>{"render 4 0"}));
    // Waiting for the GPU (event 2) follows the enable's render event and the eye textures' first clear.
    EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 2 0", "event 10 0", "event 2 0"}));
    EXPECT_EQ(device.GetFrameCounter(), 0u);

    Camera& camera = MakeCamera();
    StandInHeadsetClearLog();
    device.FrameBegin();
    device.BeginEye(&camera, 0, 0);
    device.EndEye(&camera, 0);
    device.BeginEye(&camera, 1, 0);
    EXPECT_FALSE(device.IsViewportScaleUnlocked());
    device.EndEye(&camera, 1);
    device.EndCameraRendering();
    device.AfterPresent();
    const std::vector<std::string> expected = {"render 0 0", "event 3 0", "event 6 0", "event 4 " + Float(1.0f), "event 5 0",
        "render 7 " + Float(1.0f), "render 8 0", "render 1 0", "render 1 1", "render 2 0", "begin", "end", "event 2 0", "event 8 0",
        "render 3 0", "event 9 0"};
    EXPECT_EQ(StandInHeadsetLog(), expected);
    EXPECT_EQ(device.GetFrameCounter(), 1u);
    EXPECT_TRUE(device.IsViewportScaleUnlocked());
    EXPECT_EQ(device.GetCurrentEye(), -1);

    // The next frame's tracking update carries the frame counter and both flags; a fixed step neither.
    StandInHeadsetClearLog();
    device.EarlyUpdate();
    device.FixedUpdate();
    EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 0 1 flags 1 1", "event 1 0"}));

    // The frame loop reaches the device through its hooks while it is loaded.
    EXPECT_EQ(GetPlayerLoopHooks().VRBeforeRender != nullptr, true);
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVREarlyUpdate), nullptr);
    StandInHeadsetClearLog();
    device.Shutdown();
    EXPECT_EQ(GetPlayerLoopHooks().VRBeforeRender, nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopVREarlyUpdate), nullptr);
    // Stereo goes off (its textures freed first), then the shutdown's own render event, wait and event.
    EXPECT_EQ(Logged("render"), (std::vector<std::string>{"render 5 0", "render 9 0"}));
    EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 2 0", "event 2 0", "event 11 0", "event 2 0", "event 15 0"}));
}

TEST_F(VRTest, ScalesAreClampedLockedAndSentOnlyWhenTheyChange)
{
    VRDevice& device = Load();
    StandInHeadsetClearLog();
    device.SetRenderScale(1.0f + 5e-7f);
    device.SetRenderViewportScale(1.5f);
    EXPECT_TRUE(StandInHeadsetLog().empty()) << "no change within 1e-6 and 1.5 clamps to the current 1";
    device.SetRenderViewportScale(-0.5f);
    EXPECT_FLOAT_EQ(device.GetRenderViewportScale(), 0.0f);
    EXPECT_EQ(StandInHeadsetLog(), (std::vector<std::string>{"event 4 " + Float(0.0f)}));

    device.BeginEye(nullptr, 0, 0);
    LogCapture log;
    device.SetRenderViewportScale(0.75f);
    EXPECT_FLOAT_EQ(device.GetRenderViewportScale(), 0.0f);
    EXPECT_TRUE(Contains(log, "Cannot change renderViewportScale while cameras are rendering!"));
    device.EndCameraRendering();

    StandInHeadsetClearLog();
    device.SetRenderScale(1.25f);
    EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 12 " + Float(1.25f)}));
}

TEST_F(VRTest, StereoTurnsTheScreenToLandscapeAndBack)
{
    GetScreenManager().RequestOrientation(1);
    VRDevice& device = Load();
    EXPECT_EQ(GetScreenManager().GetRequestedOrientation(), 3);
    device.SetStereoEnabled(false);
    EXPECT_FALSE(device.IsActive());
    EXPECT_EQ(GetScreenManager().GetRequestedOrientation(), 1);
}

TEST_F(VRTest, ADeviceWithoutPresenceLoadsButNeverRendersStereo)
{
    VRDeviceDescriptor bare;
    memset(&bare, 0, sizeof(bare));
    strcpy(bare.name, "bare");
    VRDevice device(&bare);
    SetCurrentVRDevice(&device);
    EXPECT_TRUE(device.Initialize(true));
    EXPECT_TRUE(device.GetStereoEnabled());
    EXPECT_FALSE(device.IsActive());
    device.UpdateDeviceFrame();
    EXPECT_FALSE(device.IsActive());
    device.Shutdown();
    SetCurrentVRDevice(nullptr);
}

namespace
{
int32_t s_PresenceReads;
bool s_PresenceAnswer;
bool CountedPresence(VRDevice*)
{
    ++s_PresenceReads;
    return s_PresenceAnswer;
}
} // namespace

// A headset that comes back is asked once more after the refresh, also by a plug-in without a refresh.
TEST_F(VRTest, AHeadsetThatComesBackIsAskedAgain)
{
    VRDeviceDescriptor bare;
    memset(&bare, 0, sizeof(bare));
    strcpy(bare.name, "bare");
    bare.IsPresent = &CountedPresence;
    VRDevice device(&bare);
    SetCurrentVRDevice(&device);
    s_PresenceAnswer = false;
    ASSERT_TRUE(device.Initialize(false));
    device.UpdateDeviceFrame();
    s_PresenceReads = 0;
    device.UpdateDeviceFrame();
    EXPECT_EQ(s_PresenceReads, 1) << "no change";
    s_PresenceAnswer = true;
    s_PresenceReads = 0;
    device.UpdateDeviceFrame();
    EXPECT_EQ(s_PresenceReads, 2);
    device.Shutdown();
    SetCurrentVRDevice(nullptr);
}

TEST_F(VRTest, AHeadsetThatGoesAwayIsReloadedWhenItComesBack)
{
    CreateVRDeviceManager();
    Register("headset");
    GetVRDeviceManager()->LoadFirstAvailableDevice({"headset"}, true);
    VRDevice* device = GetCurrentVRDevice();
    ASSERT_TRUE(device && device->IsActive());
    StandInHeadset().present = false;
    device->UpdateDeviceFrame();
    EXPECT_FALSE(device->IsActive());
    EXPECT_EQ(device->GetDeviceModel()[0], '\0');
    StandInHeadset().present = true;
    GetVRDeviceManager()->FrameStart();
    EXPECT_TRUE(GetCurrentVRDevice() && GetCurrentVRDevice()->IsActive()) << "reloaded by name with stereo on";
}

namespace
{
int32_t s_DisplayId = -1;
float s_PluginAspect = 1.0f;
bool s_Restart = false;
std::vector<std::string> s_Heard;
void HearDisplay(int32_t id) { s_Heard.push_back("display " + std::to_string(id)); }
void HearAspect(float aspect) { s_Heard.push_back("aspect " + std::to_string(aspect)); }

class LostGfxDevice : public TraceGfxDevice
{
public:
    bool IsValidState() override { return false; }
};
} // namespace

// Another display id after a known one, and another aspect after a device-info refresh, reach the
// listeners once each; a restart request turns stereo off and on in the same frame.
TEST_F(VRTest, DisplayAspectAndRestartChangesOfThePlugIn)
{
    VRDevice& device = Load();
    s_Heard.clear();
    device.GetDisplayChangedListeners()->Register(&HearDisplay);
    device.GetAspectChangedListeners()->Register(&HearAspect);
    VRDeviceBlock& block = device.GetBlock();
    block.GetDisplayId = [] { return s_DisplayId; };
    block.UpdateDeviceInfo = [](VRDeviceBlock* b) { b->aspect = s_PluginAspect; };
    s_DisplayId = 4;
    device.UpdateDeviceFrame();
    s_DisplayId = 5;
    device.UpdateDeviceFrame();
    device.UpdateDeviceFrame();
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"display 5"})) << "none from no display to the first";

    s_Heard.clear();
    s_PluginAspect = 2.0f;
    device.SetStereoEnabled(false);
    device.SetStereoEnabled(true);
    device.SetStereoEnabled(false);
    device.SetStereoEnabled(true);
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"aspect " + std::to_string(2.0f)}));

    s_Restart = true;
    block.NeedsRestart = [] { return std::exchange(s_Restart, false); };
    StandInHeadsetClearLog();
    device.UpdateDeviceFrame();
    const std::vector<std::string> events = Logged("event");
    const auto off = std::find(events.begin(), events.end(), "event 11 0");
    EXPECT_TRUE(off != events.end() && std::find(off, events.end(), "event 10 0") != events.end());
    EXPECT_TRUE(device.IsActive());
    s_DisplayId = -1;
}

// The messages of a failed window-context check, a render scale the eye textures cannot take and a
// graphics device lost on return from the background; each leaves the state as it was.
TEST_F(VRTest, TheLayersWarningsAndTheirStateAfterwards)
{
    VRDevice& device = Load();
    descriptor.CheckWindowContext = [] { return 0; };
    EXPECT_EQ(device.CheckWindowContext(), 0);
    {
        LogCapture log;
        device.SetStereoEnabled(false);
        device.SetStereoEnabled(true);
        EXPECT_TRUE(Contains(log, "Orvix may have created a WindowContext on the wrong adapter. If you experience a black screen when "
                                  "playing, please restart the Editor."));
        EXPECT_TRUE(device.IsActive());
    }
    descriptor.CheckWindowContext = nullptr;

    device.FrameBegin(); // selects the current set
    const int32_t savedMaxSize = gfx.m_MaxRenderTextureSize;
    gfx.m_MaxRenderTextureSize = 128;
    {
        LogCapture log;
        StandInHeadsetClearLog();
        device.SetRenderScale(4.0f);
        EXPECT_TRUE(Contains(log, "The Requested Render Scale: 4.000000, is too large. Not enough memory to allocate Eye Textures. "
                                  "VRSettings.renderScale reverted to 1.000000."));
        EXPECT_FLOAT_EQ(device.GetRenderScale(), 1.0f);
        EXPECT_FALSE(device.AreEyeTexturesDirty());
        EXPECT_TRUE(Logged("event 12").empty());
    }
    gfx.m_MaxRenderTextureSize = savedMaxSize;

    LostGfxDevice lost;
    SetGfxDevice(&lost);
    {
        LogCapture log;
        StandInHeadsetClearLog();
        device.OnPauseStateChanged(true);
        EXPECT_FALSE(Contains(log, "Could not recreate VR window"));
        device.OnPauseStateChanged(false);
        EXPECT_EQ(log.Count("Could not recreate VR window because GfxDevice is in an invalid state (device lost)"), 1u);
        EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 16 1", "event 16 0"}));
    }
    SetGfxDevice(&gfx);
}

// In submit mode 2 the present's fence is waited on at the next frame begin, before anything else.
TEST_F(VRTest, SubmitModeTwoWaitsForThePresentAtTheNextFrame)
{
    StandInHeadset().submitMode = 2;
    VRDevice& device = Load();
    device.AfterPresent();
    gfx.ClearLog();
    StandInHeadsetClearLog();
    device.FrameBegin();
    EXPECT_EQ(gfx.GetLog().rfind("WaitOnCPUFence", 0), 0u) << gfx.GetLog();
    ASSERT_GE(StandInHeadsetLog().size(), 2u);
    EXPECT_EQ(StandInHeadsetLog()[0], "event 2 0");
    EXPECT_EQ(StandInHeadsetLog()[1], "render 0 1");
    gfx.ClearLog();
    device.FrameBegin();
    EXPECT_EQ(gfx.GetLog().find("WaitOnCPUFence"), std::string::npos) << "one wait per present";
}

TEST_F(VRTest, PauseRequestsOfTheDevice)
{
    StandInHeadset().hasWantsPause = true;
    StandInHeadset().ownsPauseState = 1;
    StandInHeadset().hasWaitWhilePaused = true;
    VRDevice& device = Load();
    // Paused to background is always allowed; others are refused while the device owns the pause state.
    EXPECT_TRUE(device.MayChangePauseState(1, 2));
    EXPECT_FALSE(device.MayChangePauseState(0, 1));
    // The player asks and tells in its own states, which number as the device's do.
    IVRDevice& asPlayer = device;
    EXPECT_TRUE(asPlayer.AllowPauseChange(kPlayerPausedNoFocus, kPlayerPaused));
    EXPECT_FALSE(asPlayer.AllowPauseChange(kPlayerRunning, kPlayerPausedNoFocus));
    StandInHeadsetClearLog();
    asPlayer.OnPauseChanged(true);
    asPlayer.OnPauseChanged(false);
    EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 16 1", "event 16 0"}));
    EXPECT_EQ(Logged("render"), (std::vector<std::string>{"render 6 1", "render 6 0"}));

    // Without running in the background the device pauses the player (not into the background state) and
    // waits through the plug-in.
    StandInHeadsetClearLog();
    StandInHeadset().wantsPause = true;
    device.SyncPauseWithDevice();
    EXPECT_EQ(GetPlayerPause(), kPlayerPausedNoFocus);
    EXPECT_EQ(Logged("wait").size(), 1u);
    StandInHeadset().wantsPause = false;
    device.SyncPauseWithDevice();
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

TEST_F(VRTest, WhenThePlayerRunsInTheBackgroundAPauseRequestOnlyStopsRendering)
{
    Player().runInBackground = true;
    StandInHeadset().hasWantsPause = true;
    StandInHeadset().hasWaitWhilePaused = true;
    VRDevice& device = Load();
    ASSERT_EQ(device.GetEyeTextures()->GetDeviceSets().size(), 1u);
    StandInHeadset().wantsPause = true;
    gfx.ClearLog();
    device.SyncPauseWithDevice();
    EXPECT_FALSE(device.IsRenderingAllowed());
    EXPECT_TRUE(device.GetEyeTextures()->GetDeviceSets().empty());
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    EXPECT_NE(gfx.GetLog().find("Clear("), std::string::npos) << gfx.GetLog();
    StandInHeadset().wantsPause = false;
    device.SyncPauseWithDevice();
    EXPECT_TRUE(device.IsRenderingAllowed());
    EXPECT_EQ(device.GetEyeTextures()->GetDeviceSets().size(), 1u);

    // A device that forbids it has the player paused all the same.
    device.GetBlock().forbidsRenderingOnlySuspension = 1;
    StandInHeadset().wantsPause = true;
    device.SyncPauseWithDevice();
    EXPECT_TRUE(device.IsRenderingAllowed());
    EXPECT_EQ(GetPlayerPause(), kPlayerPausedNoFocus);
    StandInHeadset().wantsPause = false;
    device.SyncPauseWithDevice();
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

// While the device takes the input, the frame's input is reset and the pause is not synchronised.
TEST_F(VRTest, ADeviceThatConsumesInputResetsTheFramesInputInsteadOfPausing)
{
    StandInHeadset().hasWantsPause = true;
    StandInHeadset().hasWaitWhilePaused = true;
    StandInHeadset().wantsPause = true;
    VRDevice& device = Load();
    device.GetBlock().ConsumesInput = [] { return true; };
    input->SetKeyState('a', true);
    ASSERT_TRUE(input->GetKeyDown('a'));
    device.FrameStartInputAndPause();
    EXPECT_FALSE(input->GetKeyDown('a'));
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    device.GetBlock().ConsumesInput = [] { return false; };
    device.FrameStartInputAndPause();
    EXPECT_EQ(GetPlayerPause(), kPlayerPausedNoFocus);
    StandInHeadset().wantsPause = false;
    device.FrameStartInputAndPause();
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}

namespace
{
// The audio module as the VR layer drives it: which output and input it was given, and whether it takes
// the output.
struct FakeAudio : NeutralAudio
{
    bool SetOutputDevice(const uint8_t* id) override
    {
        calls.push_back(std::string("output ") + (id ? std::to_string(id[0]) : "default"));
        return accepts;
    }
    void SetSecondaryDevice(const uint8_t* id) override { calls.push_back(std::string("input ") + (id ? std::to_string(id[0]) : "none")); }
    int32_t GetNumOutputDrivers() override { return 1; }
    bool IsAudioDisabled() override { return disabled; }

    std::vector<std::string> calls;
    bool accepts = true;
    bool disabled = false;
};

uint8_t s_OutputId[16] = {7};
uint8_t s_InputId[16] = {9};
const uint8_t* OutputId() { return s_OutputId; }
const uint8_t* InputId() { return s_InputId; }
} // namespace

TEST_F(VRTest, TheDeviceChoosesTheAudioDevicesItAsksForAndGivesTheOutputBackAtShutdown)
{
    FakeAudio audio;
    SetAudioInterface(&audio);
    VRDevice& device = Load();
    descriptor.GetAudioOutputId = &OutputId;
    descriptor.GetAudioInputId = &InputId;
    EXPECT_TRUE(device.HasAudioDevicesChanged());

    // A refused output keeps the stored one, with a warning; the input is passed on either way.
    audio.accepts = false;
    {
        LogCapture log;
        device.ApplyAudioDevices();
        EXPECT_TRUE(Contains(log, "XR: Error setting active audio output driver.  Falling back to default."));
    }
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"output 7", "input 9"}));
    EXPECT_TRUE(device.HasAudioDevicesChanged());
    audio.accepts = true;
    device.ApplyAudioDevices();
    EXPECT_FALSE(device.HasAudioDevicesChanged());
    // With audio disabled nothing is asked.
    audio.calls.clear();
    audio.disabled = true;
    device.ApplyAudioDevices();
    EXPECT_TRUE(audio.calls.empty());

    device.Shutdown();
    EXPECT_EQ(audio.calls, std::vector<std::string>{"output default"});
    SetCurrentVRDevice(nullptr);
    delete owned;
    owned = nullptr;
    SetAudioInterface(nullptr);
}

TEST_F(VRTest, TheManagerClaimsTheAudioAgainWhenItsConfigurationChangesAndStopsStereoWhenGraphicsLetsGo)
{
    FakeAudio audio;
    SetAudioInterface(&audio);
    CreateVRDeviceManager();
    VRDevice& device = Load();
    descriptor.GetAudioOutputId = &OutputId;
    audio.calls.clear();
    GetAudioConfigurationChangedCallbacks().Invoke();
    EXPECT_EQ(audio.calls, std::vector<std::string>{"output 7"});
    ASSERT_TRUE(device.IsActive());
    GetGfxResourceReleaseCallbacks().Invoke();
    EXPECT_FALSE(device.IsActive());
    DestroyVRDeviceManager();
    device.Shutdown();
    SetCurrentVRDevice(nullptr);
    delete owned;
    owned = nullptr;
    SetAudioInterface(nullptr);
}

TEST_F(VRTest, EyeTextureSetsAreNamedAndCycledByTheFrameCounter)
{
    StandInHeadset().setCount = 3;
    VRDevice& device = Load();
    VREyeTextureManager* textures = device.GetEyeTextures();
    ASSERT_NE(textures, nullptr);
    ASSERT_EQ(textures->GetDeviceSets().size(), 3u);
    const char* const names[3][2] = {{"RTDeviceEyeTextureLeft0", "RTDeviceEyeTextureRight0"}, {"RTDeviceEyeTextureLeft1", "RTDeviceEyeTextureRight1"},
        {"RTDeviceEyeTextureLeft2", "RTDeviceEyeTextureRight2"}};
    for (int s = 0; s < 3; ++s)
        for (int e = 0; e < 2; ++e)
        {
            RenderTexture* t = textures->GetDeviceSets()[s].textures[e];
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t->GetName(), names[s][e]);
            EXPECT_EQ(t->GetWidth(), 64);
            EXPECT_EQ(t->GetVRUsage(), 1);
        }
    // The plug-in is asked for each eye's surface, set by set.
    EXPECT_EQ(Logged("surface"), (std::vector<std::string>{"surface 0 0", "surface 1 0", "surface 0 1", "surface 1 1", "surface 0 2", "surface 1 2"}));
    device.GetBlock().frameCounter = 7;
    device.FrameBegin();
    EXPECT_EQ(textures->GetCurrentSet(), &textures->GetDeviceSets()[1]);
    EXPECT_EQ(device.GetEyeTexture(1), textures->GetDeviceSets()[1].textures[1]);
}

// The device's eye textures, tracking and splash are the VR layer's memory; the tracked nodes a growable array's.
TEST_F(VRTest, TheVRLayersObjectsAreAllocatedUnderItsLabels)
{
    // The player's allocators, which serve these labels apart.
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    VRDevice& device = Load();
    device.ShowSplashScreen();
    ASSERT_NE(device.GetEyeTextures(), nullptr);
    ASSERT_NE(device.GetTracking(), nullptr);
    ASSERT_NE(device.GetSplash(), nullptr);
    BaseAllocator* vr = GetAllocatorForLabel(kMemVR);
    EXPECT_EQ(GetAllocatorContainingPtr(device.GetEyeTextures()), vr);
    EXPECT_EQ(GetAllocatorContainingPtr(device.GetTracking()), vr);
    EXPECT_EQ(GetAllocatorContainingPtr(device.GetSplash()), vr);
    EXPECT_EQ(GetAllocatorContainingPtr(device.GetTracking()->GetNodes().data()), GetAllocatorForLabel(kMemDynamicArray));
    EXPECT_NE(vr, GetAllocatorForLabel(kMemNewDelete));
    for (GameObject* go : {device.GetSplash()->GetCamera(), device.GetSplash()->GetRoot()})
        DestroyGameObjectHierarchy(*go);
    device.DestroySplash();
}

// A back end's request for an eye surface reaches the plug-in for that set and eye, found by the surface's
// texture; a plug-in that hands over no framebuffer of its own leaves the storage to the engine. Other
// surfaces are not the device's.
TEST_F(VRTest, TheBackEndsEyeSurfaceRequestsReachThePlugInForTheirSetAndEye)
{
    VRDevice& device = Load();
    const VREyeTextureSet& set = device.GetEyeTextures()->GetDeviceSets().at(0);
    RenderSurfaceBase& right = *set.textures[1]->GetColorSurface();
    StandInHeadsetClearLog();
    EXPECT_FALSE(device.CreateDeviceEyeSurface(5, right));
    EXPECT_EQ(Logged("surface"), (std::vector<std::string>{"surface 1 0"}));
    EXPECT_TRUE(device.ReleaseDeviceEyeSurface(right));
    EXPECT_FALSE(device.ReleaseDeviceEyeSurface(right)) << "given back once";
    RenderSurfaceBase other = right;
    other.textureID = 0;
    StandInHeadsetClearLog();
    EXPECT_FALSE(device.CreateDeviceEyeSurface(5, other));
    EXPECT_TRUE(Logged("surface").empty());
}

// What the graphics device is asked to send reaches the plug-in's event entry with its data.
TEST_F(VRTest, TheGraphicsDevicesEventsReachThePlugIn)
{
    Load();
    StandInHeadsetClearLog();
    TraceGfxDevice gfx;
    gfx.SendVRDeviceEvent(kVREventRenderScale, 3);
    EXPECT_EQ(Logged("event"), (std::vector<std::string>{"event 12 3"}));
}

TEST_F(VRTest, AnUnsupportedPreferredLayoutRendersIntoAnEngineSet)
{
    Player().m_StereoRenderingPath = 1;
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t savedMode = caps.stereoMode;
    caps.stereoMode = 2; // single-pass on this device means instanced: the array layout
    VRDevice& device = Load();
    VREyeTextureManager* textures = device.GetEyeTextures();
    ASSERT_NE(textures, nullptr);
    EXPECT_TRUE(textures->IsEngineSetMode());
    ASSERT_NE(textures->GetEngineSet().textures[0], nullptr);
    EXPECT_STREQ(textures->GetEngineSet().textures[0]->GetName(), "RTOrvixEyeTextureArray0");
    EXPECT_EQ(textures->GetEngineSet().textures[0]->GetVolumeDepth(), 2);
    EXPECT_EQ(textures->GetDeviceSets()[0].layout, kVRLayoutSeparate);
    EXPECT_EQ(textures->GetDeviceSets()[0].textures[0]->GetDepthFormat(), kDepthFormatNone);
    // Each frame the engine set is copied into the frame's device set, eye by eye (here the blit shader
    // is missing, and says so once per eye).
    device.FrameBegin();
    EXPECT_EQ(textures->GetCurrentSet(), &textures->GetEngineSet());
    EXPECT_EQ(textures->GetResolveTarget(), &textures->GetDeviceSets()[0]);
    LogCapture log;
    device.EndCameraRendering();
    EXPECT_EQ(log.Count("Unable to blit. Shader is not yet initialized!"), 2u);
    caps.stereoMode = savedMode;
}

TEST(VREyeTextureSizes, ScaledWidthsAndDepthCodes)
{
    EXPECT_EQ(VREyeTextureManager::ScaledSize(1000, 1.5f), 1500);
    EXPECT_EQ(VREyeTextureManager::ScaledSize(3, 0.5f), 2) << "half rounds away from zero";
    EXPECT_EQ(VREyeTextureManager::ChooseUsedLayout(kVRLayoutSeparate, kVRLayoutArray), kVRLayoutSeparate);
    EXPECT_EQ(VREyeTextureManager::ChooseUsedLayout(kVRLayoutDoubleWide, kVRLayoutArray), kVRLayoutDoubleWide);
    EXPECT_EQ(VREyeTextureManager::ChooseUsedLayout(0, kVRLayoutArray), 0);
    const VREyeTextureManager manager;
    const int32_t depths[][2] = {{0, kDepthFormat24Stencil}, {1, kDepthFormat24Stencil}, {2, 1}, {3, kDepthFormatNone}};
    for (const auto& d : depths)
        EXPECT_EQ(manager.MapDepthFormat(d[0]), d[1]) << d[0];
    LogCapture log;
    EXPECT_EQ(manager.MapDepthFormat(7), kDepthFormat24Stencil);
    EXPECT_TRUE(Contains(log, "The assigned VR depth buffer format is invalid.  Defaulting to a 24 bit depth buffer."));
}

// Eye textures are checked at the render scale against what the graphics device can render into; one that
// does not fit ends stereo.
TEST_F(VRTest, EyeTexturesMustFitTheGraphicsDeviceAtTheRenderScale)
{
    for (const float offset : {0.0f, -0.5f})
    {
        StandInHeadsetReset();
        StandInHeadset().eyeWidth = 1024;
        StandInHeadset().eyeHeight = 512;
        StandInHeadset().renderScaleOffset = offset;
        gfx.m_MaxRenderTextureSize = 512;
        VRDevice& device = Load();
        EXPECT_EQ(device.IsActive(), offset != 0.0f) << offset;
        owned->Shutdown();
        SetCurrentVRDevice(nullptr);
        delete owned;
        owned = nullptr;
    }
}

TEST_F(VRTest, DoubleWideTexturesRoundEachEyeTo128UnlessTold)
{
    struct Case
    {
        int32_t flags;
        int32_t expectedWidth;
    };
    for (const Case c : {Case{0, 3072}, Case{1 << 3, 3000}})
    {
        StandInHeadsetReset();
        StandInHeadset().eyeWidth = 1000;
        StandInHeadset().eyeHeight = 100;
        StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
        StandInHeadset().eyeTextureFlags = c.flags | 1; // never render directly: the engine set is double-wide too
        StandInHeadset().renderScaleOffset = 0.5f;
        Player().m_StereoRenderingPath = 1;
        GraphicsCaps& caps = GetGraphicsCaps();
        const int32_t savedMode = caps.stereoMode;
        caps.stereoMode = 1;
        VRDevice& device = Load();
        ASSERT_NE(device.GetEyeTextures(), nullptr);
        RenderTexture* t = device.GetEyeTextures()->GetEngineSet().textures[0];
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->GetName(), "RTOrvixEyeTextureDoubleWide0");
        EXPECT_EQ(t->GetWidth(), c.expectedWidth) << c.flags;
        caps.stereoMode = savedMode;
        owned->Shutdown();
        SetCurrentVRDevice(nullptr);
        delete owned;
        owned = nullptr;
    }
}

TEST(VRMirrorView, FittingLetterboxesOrCropsAroundTheCentre)
{
    // A 1:1 eye on a 16:9 screen, letterboxed, fills the middle 9/16 of the width.
    Rectf source(0, 0, 1, 1), destination(0, 0, 1, 1);
    VRFitMirrorRects(source, destination, 64, 64, 1600, 900, true);
    EXPECT_FLOAT_EQ(destination.width, 9.0f / 16.0f);
    EXPECT_FLOAT_EQ(destination.x, (1.0f - 9.0f / 16.0f) * 0.5f);
    EXPECT_FLOAT_EQ(source.width, 1.0f);
    // Without the letterbox the source loses its top and bottom instead.
    source = Rectf(0, 0, 1, 1);
    destination = Rectf(0, 0, 1, 1);
    VRFitMirrorRects(source, destination, 64, 64, 1600, 900, false);
    EXPECT_FLOAT_EQ(source.height, 9.0f / 16.0f);
    EXPECT_FLOAT_EQ(source.y, (1.0f - 9.0f / 16.0f) * 0.5f);
    EXPECT_FLOAT_EQ(destination.width, 1.0f);
}

TEST_F(VRTest, BuiltInPluginsFailWithoutTheirIntegrationClasses)
{
    Enable({"cardboard", "Vuforia", "None"});
    RegisterBuiltinVRDevices();
    ASSERT_EQ(GetVRDeviceRegistry().size(), 3u);
    CreateVRDeviceManager();
    LogCapture log;
    GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
    EXPECT_EQ(GetCurrentVRDevice(), nullptr);
    EXPECT_TRUE(log.Messages().empty()) << "Cardboard fails silently";
    GetVRDeviceManager()->LoadFirstAvailableDevice({"Vuforia"}, true);
    EXPECT_EQ(GetCurrentVRDevice(), nullptr);
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(log.Messages()[0].message, "VRVuforia: Loading Vuforia Plugin failed.");
    EXPECT_EQ(log.Messages()[1].message, "VRVuforia: Initialization failed, can't initialize VRVuforia.");
}

namespace
{
struct FakeViewer
{
    static void* Create() { return reinterpret_cast<void*>(1); }
    static void Destroy(void*) {}
    static long long Now() { return 0; }
    static void HeadPose(void*, long long, float* m)
    {
        const Matrix4x4f identity = Matrix4x4f::identity;
        memcpy(m, identity.m_Data, sizeof(identity.m_Data));
    }
    static void EyeFromHead(void*, int eye, float* m)
    {
        Matrix4x4f t;
        Matrix4x4SetTranslate(t, Vector3f(eye == 0 ? 0.032f : -0.032f, 0, 0));
        memcpy(m, t.m_Data, sizeof(t.m_Data));
    }
    static void FieldOfView(void*, int, float* angles)
    {
        for (int i = 0; i < 4; ++i)
            angles[i] = 40.0f;
    }
    // A barrel: points move outwards with the square of their distance from the centre.
    static void Distort(void*, int, const float* p, float* out)
    {
        const float x = p[0] - 0.5f, y = p[1] - 0.5f, k = 1.0f + 0.4f * (x * x + y * y);
        out[0] = 0.5f + x * k;
        out[1] = 0.5f + y * k;
    }
    static const char* Vendor(void*) { return "Maker"; }
    static const char* Model(void*) { return "Viewer One"; }
    static bool Load(const char* library, void* table, size_t size)
    {
        if (strcmp(library, "gvr") != 0 || size != sizeof(GoogleVRFunctionTable))
            return false;
        GoogleVRFunctionTable t = {};
        t.createContext = &Create;
        t.destroyContext = &Destroy;
        t.now = &Now;
        t.getHeadPose = &HeadPose;
        t.getEyeFromHead = &EyeFromHead;
        t.getEyeFieldOfView = &FieldOfView;
        t.getViewerVendor = &Vendor;
        t.getViewerModel = &Model;
        t.distort = &Distort;
        memcpy(table, &t, sizeof(t));
        return true;
    }
};

} // namespace

TEST_F(VRTest, CardboardGivesEveryNodeItsOwnId)
{
    const VRIntegrationClass viewer = {&FakeViewer::Load, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    Enable({"cardboard"});
    RegisterBuiltinVRDevices();
    CreateVRDeviceManager();
    GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
    VRDevice* device = GetCurrentVRDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FLOAT_EQ(device->GetRenderScale(), 0.7f);
    EXPECT_STREQ(device->GetDeviceModel(), "Maker - Viewer One");
    ASSERT_TRUE(device->HasTracking());

    s_TrackingEvents.clear();
    SetVRTrackingEventSink(&RecordTrackingEvent);
    VRTrackingEventsReady() = true;
    device->GetTracking()->UpdateNodes();
    // Five nodes, five additions: with one shared id the events would collapse into a single node.
    int32_t added = 0;
    for (const std::string& e : s_TrackingEvents)
        added += e.rfind("0 ", 0) == 0;
    EXPECT_EQ(added, 5);
    const dynamic_array<VRNodeState>& nodes = device->GetTracking()->GetNodes();
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(nodes[i].uniqueId, nodes[j].uniqueId) << i << " " << j;
    EXPECT_NEAR(device->GetTracking()->GetTrackedEyeSeparation(), 0.064f, 1e-5f);
    SetVRTrackingEventSink(nullptr);
    VRTrackingEventsReady() = false;
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
}

TEST_F(VRTest, CardboardOnMetalMirrorsThroughADistortionGridThatUndoesTheLens)
{
    const VRIntegrationClass viewer = {&FakeViewer::Load, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    gfx.SetRenderer(16);
    Enable({"cardboard"});
    RegisterBuiltinVRDevices();
    CreateVRDeviceManager();
    GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
    VRDevice* device = GetCurrentVRDevice();
    ASSERT_NE(device, nullptr);
    const VRDeviceBlock& block = device->GetBlock();
    EXPECT_EQ(block.mirrorMode, 4);
    ASSERT_NE(block.GetDistortionMesh, nullptr);

    constexpr int32_t kColumns = 5, kRows = 4;
    float vertices[kColumns * kRows * 2], uvs[kColumns * kRows * 2];
    uint16_t indices[6 * (kColumns - 1) * (kRows - 1)];
    block.GetDistortionMesh(0, kColumns, kRows, vertices, uvs, indices);
    for (int32_t v = 0; v < kColumns * kRows; ++v)
    {
        float image[2];
        FakeViewer::Distort(nullptr, 0, vertices + 2 * v, image);
        EXPECT_NEAR(image[0], uvs[2 * v], 0.0011f) << v;
        EXPECT_NEAR(image[1], uvs[2 * v + 1], 0.0011f) << v;
    }
    EXPECT_FLOAT_EQ(uvs[2 * (kColumns * kRows - 1)], 1.0f);
    // The first cell (row 1, column 1): (s + 1, 1, 0) and (0, s, s + 1) with s = 5.
    const uint16_t first[6] = {6, 1, 0, 0, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], first[i]) << i;
    EXPECT_EQ(indices[6 * (kColumns - 1) * (kRows - 1) - 1], kColumns * kRows - 1);
    // Metal has no swap chain: the engine's own eye textures stand, and stereo runs on them.
    EXPECT_TRUE(device->IsActive());
    ASSERT_NE(device->GetEyeTextures(), nullptr);
    EXPECT_NE(device->GetEyeTextures()->GetDeviceSets().at(0).textures[0], nullptr);
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
}

namespace
{
// A viewer with a swap chain: two buffers (framebuffers 101, 102), frames numbered from 1; every call
// is written down.
struct FakeSwapChain
{
    static inline std::vector<std::string> log;
    static inline bool multiview = false;
    static inline int frames = 0;
    static void Note(const std::string& line) { log.push_back(line); }
    static void InitGraphics(void*) { Note("init graphics"); }
    static bool Multiview(void*) { return multiview; }
    static void Size(void*, int* w, int* h) { *w = 640, *h = 360; }
    static void* Create(void*, const GoogleVRBufferSpec* specs, int count)
    {
        std::string line = "create";
        for (int i = 0; i < count; ++i)
            line += " " + std::to_string(specs[i].width) + "x" + std::to_string(specs[i].height) + "/" + std::to_string(specs[i].samples) + "/"
                + std::to_string(specs[i].depthStencilFormat) + "/" + std::to_string(specs[i].colorFormat) + "/" + std::to_string(specs[i].layers);
        Note(line);
        return reinterpret_cast<void*>(7);
    }
    static void Destroy(void*) { Note("destroy"); }
    static void* Acquire(void*)
    {
        Note("acquire " + std::to_string(++frames));
        return reinterpret_cast<void*>(static_cast<intptr_t>(frames));
    }
    static void Submit(void* frame, const float*) { Note("submit " + std::to_string(reinterpret_cast<intptr_t>(frame))); }
    static unsigned Framebuffer(void*, int buffer) { return 101u + static_cast<unsigned>(buffer); }
    // Buffers handed out against the engine's count: frame 1 in buffer 4, frame 2 in buffer 3.
    static int BufferIndex(void* frame) { return 5 - static_cast<int>(reinterpret_cast<intptr_t>(frame)); }
    static void Pause(void*) { Note("pause"); }
    static void Resume(void*) { Note("resume"); }
    static void Refresh(void*) { Note("refresh"); }
    static void TransitionView(bool enabled) { Note(enabled ? "transition view on" : "transition view off"); }
    static bool Load(const char* library, void* table, size_t size)
    {
        if (!FakeViewer::Load(library, table, size))
            return false;
        GoogleVRFunctionTable& t = *static_cast<GoogleVRFunctionTable*>(table);
        t.getRecommendedSize = &Size;
        t.initializeGraphics = &InitGraphics;
        t.isMultiviewSupported = &Multiview;
        t.createSwapChain = &Create;
        t.destroySwapChain = &Destroy;
        t.acquireFrame = &Acquire;
        t.submitFrame = &Submit;
        t.getFramebufferObject = &Framebuffer;
        t.getBufferIndex = &BufferIndex;
        t.pauseTracking = &Pause;
        t.resumeTracking = &Resume;
        t.refreshViewerProfile = &Refresh;
        return true;
    }
};
} // namespace

TEST_F(VRTest, CardboardRendersEachEyeIntoItsSwapChainFramebuffer)
{
    const VRIntegrationClass viewer = {&FakeSwapChain::Load, &FakeSwapChain::TransitionView, nullptr};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    Player().use32BitDisplayBuffer = false;
    Player().vrSettings.cardboard.depthFormat = 1;
    Player().vrSettings.cardboard.enableTransitionView = true;
    Enable({"cardboard"});
    RegisterBuiltinVRDevices();
    CreateVRDeviceManager();
    for (const bool multiview : {false, true})
    {
        FakeSwapChain::log.clear();
        FakeSwapChain::multiview = multiview;
        FakeSwapChain::frames = 0;
        GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
        VRDevice* device = GetCurrentVRDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->IsActive());
        const VRDeviceBlock& block = device->GetBlock();
        // A 16-bit display buffer gives 16-bit eyes; depth setting 1 is code 1 (24-bit).
        EXPECT_EQ(block.colorFormat, 4);
        EXPECT_EQ(block.depthFormatCode, 1);
        EXPECT_EQ(block.eyeWidth, 640);
        EXPECT_EQ(block.supportedLayouts, multiview ? (kVRLayoutSeparate | kVRLayoutArray) : kVRLayoutSeparate);
        EXPECT_EQ(block.eyeTextureFlags & kVREyeFlagArrayForMultiview, multiview ? kVREyeFlagArrayForMultiview : 0);
        // One buffer per eye, or one of two layers for both; the first eye surface acquires the frame.
        const std::vector<std::string> enabled = {"transition view on", "init graphics",
            multiview ? "create 640x360/1/2/4/2" : "create 640x360/1/2/4/1 640x360/1/2/4/1", "acquire 1"};
        EXPECT_EQ(FakeSwapChain::log, enabled);
        const VREyeTextureSet& set = device->GetEyeTextures()->GetDeviceSets().at(0);
        ASSERT_NE(set.textures[0], nullptr);
        EXPECT_EQ(GfxDeviceRegisteredFramebuffer(set.textures[0]->GetColorSurface(), set.textures[0]->GetDepthSurface()), 101u);
        const uint32_t right = GfxDeviceRegisteredFramebuffer(set.textures[1]->GetColorSurface(), set.textures[1]->GetDepthSurface());
        EXPECT_EQ(right, multiview ? 101u : 102u) << "both eyes are layers of the one buffer with multiview";
        const RenderTexture* left = set.textures[0];

        // A frame submits what was rendered and acquires the next; while paused nothing is submitted.
        // The frame counter names the buffer of the frame being rendered, so that buffer's set is chosen.
        FakeSwapChain::log.clear();
        device->FrameBegin();
        EXPECT_EQ(block.frameCounter, 4u);
        device->EndCameraRendering();
        device->OnPauseStateChanged(true);
        device->FrameBegin();
        EXPECT_EQ(block.frameCounter, 3u);
        device->EndCameraRendering();
        device->OnPauseStateChanged(false);
        EXPECT_EQ(FakeSwapChain::log, (std::vector<std::string>{"submit 1", "acquire 2", "pause", "refresh", "resume"}));

        // Stereo off: the eye surfaces let go of the framebuffers, then the swap chain goes.
        FakeSwapChain::log.clear();
        const RenderSurfaceBase* color = left->GetColorSurface();
        const RenderSurfaceBase* depth = left->GetDepthSurface();
        device->SetStereoEnabled(false);
        EXPECT_EQ(GfxDeviceRegisteredFramebuffer(color, depth), 0u);
        EXPECT_EQ(FakeSwapChain::log, std::vector<std::string>{"destroy"});
        GetVRDeviceManager()->UnloadDevice();
    }
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
}

namespace
{
// A viewer with eyes of unequal angles, a clock at 1000 ns and a recommended size the test changes.
struct FakeOptics
{
    static inline std::vector<long long> poseTimes;
    static inline std::vector<bool> enableStatus;
    static inline int width = 640;
    static long long Now() { return 1000; }
    static void HeadPose(void*, long long timeNs, float* m)
    {
        poseTimes.push_back(timeNs);
        FakeViewer::HeadPose(nullptr, timeNs, m);
    }
    static void FieldOfView(void*, int eye, float* angles)
    {
        const float all[2][4] = {{50, 40, 45, 55}, {40, 52, 44, 50}};
        memcpy(angles, all[eye], sizeof(all[eye]));
    }
    static void Size(void*, int* w, int* h) { *w = width, *h = 360; }
    static void EnableStatus(bool enabled) { enableStatus.push_back(enabled); }
    static bool Load(const char* library, void* table, size_t size)
    {
        if (!FakeViewer::Load(library, table, size))
            return false;
        GoogleVRFunctionTable& t = *static_cast<GoogleVRFunctionTable*>(table);
        t.now = &Now;
        t.getHeadPose = &HeadPose;
        t.getEyeFieldOfView = &FieldOfView;
        t.getRecommendedSize = &Size;
        return true;
    }
};
float TanDegrees(float degrees) { return std::tan(degrees * 3.1415927f / 180.0f); }
} // namespace

TEST_F(VRTest, CardboardTakesProjectionsAndDeviceInfoFromTheEyeAnglesAndAnswersItsEvents)
{
    const VRIntegrationClass viewer = {&FakeOptics::Load, nullptr, &FakeOptics::EnableStatus};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    FakeOptics::width = 640;
    Enable({"cardboard"});
    RegisterBuiltinVRDevices();
    CreateVRDeviceManager();
    GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
    VRDevice* device = GetCurrentVRDevice();
    ASSERT_NE(device, nullptr);
    const VRDeviceBlock& block = device->GetBlock();

    // The centre eye takes the wider outer angle of each eye and the left eye's bottom and top.
    const struct
    {
        int32_t eye;
        float left, right, bottom, top;
    } projections[] = {{0, 50, 40, 45, 55}, {1, 40, 52, 44, 50}, {2, 50, 52, 45, 55}};
    for (const auto& p : projections)
    {
        float m[16];
        ASSERT_TRUE(block.GetEyeProjection(p.eye, m, 0.1f, 100.0f));
        const float l = TanDegrees(p.left), r = TanDegrees(p.right), b = TanDegrees(p.bottom), t = TanDegrees(p.top);
        EXPECT_NEAR(m[0], 2.0f / (l + r), 1e-5f) << p.eye;
        EXPECT_NEAR(m[5], 2.0f / (b + t), 1e-5f) << p.eye;
        EXPECT_NEAR(m[8], (r - l) / (r + l), 1e-5f) << p.eye;
        EXPECT_NEAR(m[9], (t - b) / (t + b), 1e-5f) << p.eye;
    }
    // Twice the largest bottom or top angle; the aspect from the outer angles.
    EXPECT_FLOAT_EQ(device->GetFieldOfView(), 110.0f);
    EXPECT_NEAR(device->GetAspect(), TanDegrees(51.0f) / TanDegrees(55.0f), 1e-5f);
    EXPECT_FLOAT_EQ(block.refreshRate, 60.0f);

    FakeOptics::poseTimes.clear();
    block.OnEvent(kVREventTrackingUpdate, 0, 1, 1);
    block.OnEvent(kVREventWaitedForGpu, 0, 0, 0);
    EXPECT_EQ(FakeOptics::poseTimes, (std::vector<long long>{1000 + 50000000, 1000 + 33000000}));
    EXPECT_EQ(block.eyeWidth, 640);

    FakeOptics::enableStatus.clear();
    block.OnEvent(kVREventStereoEnabled, 0, 0, 0);
    block.OnEvent(kVREventStereoDisabled, 0, 0, 0);
    EXPECT_EQ(FakeOptics::enableStatus, (std::vector<bool>{true, false}));

    // A resume re-reads the viewer: a new recommended size reaches the block at the next frame and
    // rebuilds the eye textures, and the distortion counts as changed once.
    device->FrameBegin();
    ASSERT_FALSE(device->AreEyeTexturesDirty());
    FakeOptics::width = 800;
    device->OnPauseStateChanged(true);
    device->OnPauseStateChanged(false);
    block.OnEvent(kVREventPauseChanged, 1, 0, 0);
    block.ConsumeDistortionChanged();
    block.OnEvent(kVREventWaitedForGpu, 0, 0, 0);
    EXPECT_EQ(block.eyeWidth, 800);
    EXPECT_TRUE(device->AreEyeTexturesDirty());
    EXPECT_FALSE(block.ConsumeDistortionChanged());
    block.OnEvent(kVREventPauseChanged, 0, 0, 0);
    EXPECT_TRUE(block.ConsumeDistortionChanged());
    EXPECT_FALSE(block.ConsumeDistortionChanged());
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
}

namespace
{
struct FakeEyewear
{
    static bool Present() { return true; }
    static void Size(int* w, int* h) { *w = 1280, *h = 640; }
    static void HalfAngles(float* a, float* b) { *a = *b = 0.5f; }
    static bool Load(const char* library, void* table, size_t size)
    {
        if (strcmp(library, "VuforiaWrapper") != 0 || size != sizeof(VuforiaWrapperTable))
            return false;
        VuforiaWrapperTable t = {};
        t.isPresent = &Present;
        t.getRenderTargetSize = &Size;
        t.getProjectionHalfAngles = &HalfAngles;
        memcpy(table, &t, sizeof(t));
        return true;
    }
};
} // namespace

TEST_F(VRTest, VuforiaReportsItsEyewearThroughTheWrapper)
{
    const VRIntegrationClass eyewear = {&FakeEyewear::Load, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", &eyewear);
    Enable({"Vuforia"});
    RegisterBuiltinVRDevices();
    const VRDeviceDescriptor* vuforia = FindVRDeviceDescriptor("vuforia");
    ASSERT_NE(vuforia, nullptr);
    VRDeviceBlock block;
    memset(&block, 0, sizeof(block));
    ASSERT_EQ(vuforia->Initialize(&block, 1), 1);
    EXPECT_EQ(block.eyeWidth, 1024) << "before the first device-info update";
    EXPECT_EQ(block.eyeHeight, 1024);
    EXPECT_EQ(block.mirrorMode, 4);
    block.UpdateDeviceInfo(&block);
    EXPECT_STREQ(block.model, "Vuforia");
    EXPECT_EQ(block.eyeWidth, 1280);
    EXPECT_FLOAT_EQ(block.aspect, 2.0f);
    EXPECT_NEAR(block.fieldOfView, 2.0f * std::atan(std::tan(0.5f) / 2.0f) * 180.0f / 3.1415927f, 1e-4f);
    VRNodeState nodes[20] = {};
    block.GetNodeStates(nodes, 20);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(nodes[i].type, i);
        EXPECT_EQ(nodes[i].uniqueId, static_cast<uint64_t>(i));
    }
    block.OnEvent(kVREventShutdown, 0, 0, 0);
    LogCapture log;
    block.UpdateDeviceInfo(&block);
    EXPECT_TRUE(Contains(log, "VRVuforia: Update device info failed, can't update device info from VRVuforia."));
    block.GetNodeStates(nodes, 20);
    EXPECT_TRUE(Contains(log, "VRVuforia: Update tracking failed, can't update tracking from VRVuforia."));
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", nullptr);
}

namespace
{
// Eyewear with eye poses and a one-cell mesh whose arrays the wrapper may rewrite before it reports the
// change.
struct FakeMeshEyewear
{
    static inline bool changed = true;
    static inline float positions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    static inline const float uvs[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    static inline const unsigned short indices[6] = {0, 1, 2, 2, 1, 3};
    static bool Changed()
    {
        const bool c = changed;
        changed = false;
        return c;
    }
    static bool Mesh(int, int* vertexCount, const float** p, const float** uv, int* indexCount, const unsigned short** i)
    {
        *vertexCount = 4, *indexCount = 6;
        *p = positions, *uv = uvs, *i = indices;
        return true;
    }
    static void Pose(int eye, float* p, float* q)
    {
        p[0] = 0.1f * static_cast<float>(eye), p[1] = 0.2f, p[2] = 0.3f;
        q[0] = 0, q[1] = 0.6f, q[2] = 0, q[3] = 0.8f;
    }
    static bool Load(const char* library, void* table, size_t size)
    {
        if (!FakeEyewear::Load(library, table, size))
            return false;
        VuforiaWrapperTable& t = *static_cast<VuforiaWrapperTable*>(table);
        t.distortionChanged = &Changed;
        t.getDistortionMesh = &Mesh;
        t.getEyePose = &Pose;
        return true;
    }
};
} // namespace

TEST_F(VRTest, VuforiaMeshesAreThoseOfTheLastReportedChangeAndEveryEyeIsPlacedByTheWrapper)
{
    const VRIntegrationClass eyewear = {&FakeMeshEyewear::Load, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", &eyewear);
    Enable({"Vuforia"});
    RegisterBuiltinVRDevices();
    VRDeviceBlock block;
    memset(&block, 0, sizeof(block));
    FakeMeshEyewear::changed = true;
    ASSERT_EQ(FindVRDeviceDescriptor("Vuforia")->Initialize(&block, 1), 1);

    float vertices[8], uvs[8];
    uint16_t indices[6];
    {
        LogCapture log;
        block.GetDistortionMesh(0, 2, 2, vertices, uvs, indices);
        EXPECT_TRUE(Contains(log, "VRVuforia: Get distortion mesh failed, can't get distortion mesh from VRVuforia.")) << "no change reported yet";
    }
    ASSERT_TRUE(block.ConsumeDistortionChanged());
    // Rewritten without a report: the engine still gets the mesh of the reported change.
    FakeMeshEyewear::positions[0] = 0.0f;
    EXPECT_FALSE(block.ConsumeDistortionChanged());
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        LogCapture log;
        block.GetDistortionMesh(eye, 2, 2, vertices, uvs, indices);
        EXPECT_TRUE(log.Messages().empty());
        const float expected[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_FLOAT_EQ(vertices[i], expected[i]) << eye << " " << i;
            EXPECT_FLOAT_EQ(uvs[i], expected[i]) << eye << " " << i;
        }
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(indices[i], FakeMeshEyewear::indices[i]);
    }
    FakeMeshEyewear::positions[0] = -1.0f;

    VRNodeState nodes[3] = {};
    block.GetNodeStates(nodes, 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(nodes[i].position[0], 0.1f * static_cast<float>(i)) << i;
        EXPECT_FLOAT_EQ(nodes[i].position[2], 0.3f) << i;
        EXPECT_FLOAT_EQ(nodes[i].rotation[1], i == 2 ? 0.0f : 0.6f) << "the centre eye keeps the identity rotation";
        EXPECT_FLOAT_EQ(nodes[i].rotation[3], i == 2 ? 1.0f : 0.8f);
    }
    // The render thread's shutdown event runs an empty native plug-in event.
    static std::vector<std::string> calls;
    calls.clear();
    const VRNativeEventCallbacks callbacks = {[] { calls.push_back("begin"); }, [] { calls.push_back("end"); }};
    block.OnRenderEvent(kVRRenderStereoEnabled, 0, &callbacks);
    EXPECT_TRUE(calls.empty());
    block.OnRenderEvent(kVRRenderShutdown, 0, &callbacks);
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "end"}));
    block.OnEvent(kVREventShutdown, 0, 0, 0);
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", nullptr);
}

TEST_F(VRTest, BuiltInPluginsDescribeThemselvesAndFillTheirBlocks)
{
    const VRIntegrationClass viewer = {&FakeViewer::Load, nullptr, nullptr};
    const VRIntegrationClass eyewear = {&FakeEyewear::Load, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", &eyewear);
    Enable({"cardboard", "Vuforia"});
    RegisterBuiltinVRDevices();
    const VRDeviceDescriptor* cardboard = FindVRDeviceDescriptor("cardboard");
    const VRDeviceDescriptor* vuforia = FindVRDeviceDescriptor("Vuforia");
    ASSERT_TRUE(cardboard && vuforia);
    EXPECT_STREQ(cardboard->displayName, "Cardboard");
    EXPECT_EQ(cardboard->libraryCount, 3);
    EXPECT_STREQ(cardboard->libraryNames[0], "gvr");
    EXPECT_STREQ(cardboard->libraryNames[1], "libprotobuf-java-nano");
    EXPECT_STREQ(cardboard->libraryNames[2], "orvixgvr");
    EXPECT_EQ(vuforia->libraryCount, 0);
    EXPECT_STREQ(vuforia->displayName, "Vuforia");
    EXPECT_EQ(std::vector<int>({cardboard->flag780, cardboard->flag781, cardboard->managesEyeTargets, cardboard->splashHasNoFollow}),
        std::vector<int>({0, 1, 0, 0}));
    EXPECT_EQ(std::vector<int>({vuforia->flag780, vuforia->flag781, vuforia->managesEyeTargets, vuforia->splashHasNoFollow}),
        std::vector<int>({1, 1, 0, 0}));
    EXPECT_TRUE(cardboard->IsPresent(nullptr));
    EXPECT_FALSE(vuforia->IsPresent(nullptr)) << "no wrapper loaded yet";

    // Blocks start filled with ones, so that every field checked is one the plug-in wrote. Cardboard: the
    // depth setting 0, 1, 2 gives codes 2, 1, 0 and anything else 3; the 32-bit display buffer keeps colour
    // format 0.
    Player().use32BitDisplayBuffer = true;
    const int32_t depthCodes[][2] = {{0, 2}, {1, 1}, {2, 0}, {3, 3}, {-1, 3}};
    for (const auto& d : depthCodes)
    {
        Player().vrSettings.cardboard.depthFormat = d[0];
        VRDeviceBlock block;
        memset(&block, 0xff, sizeof(block));
        ASSERT_EQ(cardboard->Initialize(&block, 1), 1);
        EXPECT_EQ(block.depthFormatCode, d[1]) << d[0];
        EXPECT_EQ(block.colorFormat, 0);
        EXPECT_EQ(std::vector<int>({block.controlsFrameTiming, block.presentsFrame, block.hasTracking, block.suppliesFieldOfView,
                      block.suppliesEyeAspect, block.suppliesEyeSeparation}),
            std::vector<int>({0, 0, 1, 1, 1, 1}));
        EXPECT_EQ(block.submitMode, 2);
        EXPECT_EQ(block.renderThreadHookMode, 0);
        EXPECT_FLOAT_EQ(block.renderScaleOffset, -0.3f);
        EXPECT_EQ(block.mirrorMode, 0) << "distortion mirroring is Metal's";
        EXPECT_EQ(block.supportedLayouts, kVRLayoutSeparate);
        EXPECT_EQ(block.setCount, 1);
        EXPECT_EQ(block.eyeTextureFlags, 0);
        block.OnEvent(kVREventShutdown, 0, 0, 0);
    }

    VRDeviceBlock block;
    memset(&block, 0xff, sizeof(block));
    ASSERT_EQ(vuforia->Initialize(&block, 1), 1);
    EXPECT_TRUE(vuforia->IsPresent(nullptr));
    EXPECT_EQ(block.distortionColumns, 20);
    EXPECT_EQ(block.distortionRows, 20);
    EXPECT_EQ(block.supportedLayouts, kVRLayoutSeparate);
    EXPECT_EQ(block.setCount, 1);
    EXPECT_EQ(block.eyeTextureFlags, 0);
    EXPECT_EQ(block.submitMode, 2);
    EXPECT_EQ(std::vector<int>({block.drawsStereoBackground, block.swapEyeOffsetSign, block.hasTracking, block.suppliesFieldOfView,
                  block.suppliesEyeAspect, block.suppliesEyeSeparation, block.useMirrorRect, block.forbidsRenderingOnlySuspension,
                  block.cannotBeUnloaded}),
        std::vector<int>({1, 0, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(block.context, nullptr);
    block.OnEvent(kVREventShutdown, 0, 0, 0);
    EXPECT_FALSE(vuforia->IsPresent(nullptr));
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", nullptr);
}

// Each built-in plug-in's context is VR memory from its initialisation until the shutdown event.
TEST_F(VRTest, BuiltInPluginContextsAreVRMemory)
{
    EnsureMemoryManagerInitialized();
    ASSERT_TRUE(MemoryManagerAllocatorsReady());
    BaseAllocator* vr = GetAllocatorForLabel(kMemVR);
    ASSERT_NE(vr, GetAllocatorForLabel(kMemNewDelete));
    const VRIntegrationClass viewer = {&FakeViewer::Load, nullptr, nullptr};
    const VRIntegrationClass eyewear = {&FakeEyewear::Load, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", &eyewear);
    Enable({"cardboard", "Vuforia"});
    RegisterBuiltinVRDevices();
    for (const char* name : {"cardboard", "Vuforia"})
    {
        VRDeviceBlock block;
        memset(&block, 0, sizeof(block));
        const int32_t before = vr->GetNumberOfAllocations();
        ASSERT_EQ(FindVRDeviceDescriptor(name)->Initialize(&block, 1), 1) << name;
        EXPECT_GT(vr->GetNumberOfAllocations(), before) << name;
        block.OnEvent(kVREventShutdown, 0, 0, 0);
        EXPECT_EQ(vr->GetNumberOfAllocations(), before) << name;
    }
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
    VRIntegrationRegisterClass("OrvixVuforiaVRIntegration", nullptr);
}

// A quality level of other multisampling, applied in full, has the device rebuild its eye textures at the
// next frame begin; applied cheaply (awake, scene loads), or to a level of the same multisampling, not.
// Eye textures take the quality level's multisampling wherever the device has multisampled render textures
// (the multiview array asks its own capability), and never on a deferred tier.
TEST_F(VRTest, EyeTexturesMultisampleAsTheQualityLevelAndTheDeviceAllow)
{
    QualitySettings* q = ObjectProduce<QualitySettings>();
    q->Reset();
    q->GetLevels()[static_cast<size_t>(q->GetCurrentIndex())].antiAliasing = 4;
    SetGameManager(kQualitySettingsSlot, q);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    const struct
    {
        uint8_t msaa, renderToTexture, multiviewMSAA;
        bool multiview, deferred;
        int32_t samples;
    } cases[] = {
        {1, 0, 0, false, false, 4}, // Metal, and OpenGL ES resolving its own multisampled targets
        {1, 1, 0, false, false, 4},
        {0, 0, 1, false, false, 1},
        {1, 1, 0, false, true, 1},
        {1, 1, 0, true, false, 1},  // the multiview array asks for multisampled multiview targets
        {0, 0, 1, true, false, 4},
    };
    for (const auto& c : cases)
    {
        StandInHeadsetReset();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasMSAA = c.msaa;
        caps.hasMSAARenderToTexture = c.renderToTexture;
        caps.hasMultiviewMSAA = c.multiviewMSAA;
        caps.stereoMode = c.multiview ? 3 : 0;
        Player().m_StereoRenderingPath = c.multiview ? 1 : 0;
        StandInHeadset().supportedLayouts = kVRLayoutSeparate | kVRLayoutArray;
        StandInHeadset().eyeTextureFlags = c.multiview ? 1 << 2 : 0;
        graphics->GetTierSettingsForWrite(caps.graphicsTier).renderingPath = c.deferred ? kRenderingPathDeferred : kRenderingPathForward;
        VRDevice& device = Load();
        ASSERT_NE(device.GetEyeTextures(), nullptr);
        EXPECT_EQ(device.GetEyeTextures()->GetPreferredLayout(), c.multiview ? kVRLayoutArray : kVRLayoutSeparate);
        EXPECT_EQ(device.GetEyeTextures()->GetSampleCount(), c.samples)
            << int(c.msaa) << int(c.renderToTexture) << int(c.multiviewMSAA) << c.multiview << c.deferred;
        owned->Shutdown();
        SetCurrentVRDevice(nullptr);
        delete owned;
        owned = nullptr;
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(q);
}

TEST_F(VRTest, AQualityChangeOfMultisamplingMarksTheEyeTexturesDirty)
{
    VRDevice& device = Load();
    QualitySettings* q = ObjectProduce<QualitySettings>();
    q->Reset();
    const struct
    {
        int32_t previous;
        bool expensive, dirty;
    } cases[] = {{3, true, true}, {3, false, false}, {4, true, false}};
    for (const auto& c : cases)
    {
        device.FrameBegin();
        ASSERT_FALSE(device.AreEyeTexturesDirty());
        // "Ultra" multisamples twice, "High" not at all, "Very High" as "Ultra".
        QualitySettingsApply(*q, c.previous, c.expensive);
        EXPECT_EQ(device.AreEyeTexturesDirty(), c.dirty) << c.previous << " " << c.expensive;
    }
    DestroyObjectAndFree(q);
}

namespace
{
// A plug-in that reports the nodes the test lists, in order, and leaves the other records unused.
struct ListedNodes
{
    struct Node
    {
        uint64_t id;
        int32_t type;
        bool tracked;
    };
    static inline std::vector<Node> nodes;
    static inline int32_t resets = 0;
    static void Get(VRNodeState* records, int32_t count)
    {
        for (size_t i = 0; i < nodes.size() && static_cast<int32_t>(i) < count; ++i)
        {
            records[i].uniqueId = nodes[i].id;
            records[i].type = nodes[i].type;
            records[i].tracked = nodes[i].tracked;
        }
    }
    static void Reset() { ++resets; }
};
int32_t EventsOfCode(int32_t code)
{
    const std::string prefix = std::to_string(code) + " ";
    return static_cast<int32_t>(std::count_if(s_TrackingEvents.begin(), s_TrackingEvents.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}
} // namespace

TEST_F(VRTest, NodeEventsWaitForTheFirstSceneAndNeitherAFullListNorAResetForgetsANode)
{
    VRDeviceBlock block;
    memset(&block, 0, sizeof(block));
    block.GetNodeStates = &ListedNodes::Get;
    block.ResetTracking = &ListedNodes::Reset;
    ListedNodes::resets = 0;
    VRTrackingManager tracking(&block);
    SetVRTrackingEventSink(&RecordTrackingEvent);
    s_TrackingEvents.clear();
    VRTrackingEventsReady() = false;

    // Before the first scene has loaded no node is announced, and none is remembered.
    ListedNodes::nodes = {{1, kVRNodeHead, true}};
    tracking.UpdateNodes();
    EXPECT_TRUE(s_TrackingEvents.empty());
    VRTrackingEventsReady() = true;
    tracking.UpdateNodes();
    EXPECT_EQ(s_TrackingEvents, (std::vector<std::string>{"0 3 1 t", "2 3 1 t"}));

    // Twenty other nodes fill every record: with no end of the list, the head is not taken as gone.
    s_TrackingEvents.clear();
    ListedNodes::nodes.clear();
    for (uint64_t id = 100; id < 120; ++id)
        ListedNodes::nodes.push_back({id, kVRNodeHandController, false});
    tracking.UpdateNodes();
    EXPECT_EQ(EventsOfCode(kVRNodeAdded), 20);
    EXPECT_EQ(EventsOfCode(kVRNodeRemoved), 0);

    // A reset refills the records as unused and tells the plug-in; known nodes stay known, so the head
    // reported again is not announced a second time while the twenty that are gone are removed.
    tracking.ResetTrackingState();
    EXPECT_EQ(ListedNodes::resets, 1);
    ASSERT_EQ(tracking.GetNodes().size(), 20u);
    EXPECT_EQ(tracking.GetNodes()[19].type, kVRNodeUnused);
    EXPECT_FLOAT_EQ(tracking.GetNodes()[19].rotation[3], 1.0f);
    s_TrackingEvents.clear();
    ListedNodes::nodes = {{1, kVRNodeHead, true}};
    tracking.UpdateNodes();
    EXPECT_EQ(EventsOfCode(kVRNodeAdded), 0);
    EXPECT_EQ(EventsOfCode(kVRNodeTrackingAcquired), 0);
    EXPECT_EQ(EventsOfCode(kVRNodeRemoved), 20);

    SetVRTrackingEventSink(nullptr);
    VRTrackingEventsReady() = false;
}
