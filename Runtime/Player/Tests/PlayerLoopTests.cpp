/*
 * Runs whole passes of the player loop, single steps from its slot table, and direct calls of the
 * frame rendering and frame rate functions, then checks what happened and in which order. Steps,
 * service hooks and a recording device append short words to one shared list, which the tests
 * compare with an expected sequence. The fixture starts each test with an empty slot table, a
 * hand-moved clock and a playing world, and afterwards resets the hooks, frame state and device.
 * Tests then fill slots by hand or through the core registration. Objects kept in neither fixture
 * member must be destroyed by the test itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/AsyncUploadManagerInterface.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Player/CorePlayerLoopSteps.h"

namespace
{
// An alias of the list the shared test classes write to, so their notes and this file's notes fall
// into one order.
std::vector<std::string>& s_Calls = g_PlayerTestCalls;
void Note(const char* what) { s_Calls.push_back(what); }

// A step takes no arguments and cannot be told which slot it sits in, so each slot gets its own
// instantiation with the number built in.
template<int Slot>
void RecordSlot()
{
    s_Calls.push_back(std::to_string(Slot));
}

// The sequence counts from 0 and slots count from 1, hence I + 1: indices 0 to 113 fill slots 1 to
// 114.
template<int... I>
void FillAllSlots(std::integer_sequence<int, I...>)
{
    ((SetPlayerLoopStep(static_cast<PlayerLoopSlot>(I + 1), &RecordSlot<I + 1>)), ...);
}

// Time moves only when a test changes this value, which makes frame and fixed step counts
// repeatable.
double s_Now = 0.0;
double ReadClock(void*) { return s_Now; }

class PlayerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Calls.clear();
        // Modules install their steps at runtime initialisation; each test starts from an empty table.
        for (int32_t slot = kPlayerLoopFirstSlot; slot <= kPlayerLoopSlotCount; ++slot)
            ClearPlayerLoopStep(static_cast<PlayerLoopSlot>(slot));
        s_Now = 10.0;
        SetTimeSinceStartupSource(&ReadClock);
        SetWorldPlayingFlag(true);
    }
    void TearDown() override
    {
        for (int32_t slot = kPlayerLoopFirstSlot; slot <= kPlayerLoopSlotCount; ++slot)
            ClearPlayerLoopStep(static_cast<PlayerLoopSlot>(slot));
        // Hooks and frame state are globals handed out by reference, so assigning fresh values
        // wipes whatever a test installed or left pending.
        GetPlayerLoopHooks() = PlayerLoopHooks();
        GetPlayerLoopFrameState() = PlayerLoopFrameState();
        // The recording device is a function-local static, so it is only detached here and not
        // destroyed.
        SetGfxDevice(nullptr);
        if (time)
            DestroyObjectAndFree(time);
        for (Object* object : made)
            DestroyObjectAndFree(object);
        SetWorldPlayingFlag(false);
        SetTimeSinceStartupSource(nullptr);
    }
    // A time manager whose frame clock is at 0.07 after three frames, with a fixed clock at 0.02.
    void StartClock()
    {
        time = ObjectProduce<TimeManager>();
        time->Reset();
        time->ResetTime(true);
        SetGameManager(kTimeManagerSlot, time);
        time->Update();
        time->StepFixedTime();
        time->Update(); // 0.02
        time->StepFixedTime();
        time->StepFixedTime();
        // Only the clock source moves here. The frame clock follows at the next Update, which the
        // loop's first step makes: 0.02 + 0.05 = 0.07.
        s_Now += 0.05;
    }

    // A recording delayed-call manager in its slot, and one enabled behaviour on an active game object.
    void AddRecorders()
    {
        RecordingDelayedCalls* calls = ObjectProduce<RecordingDelayedCalls>();
        SetGameManager(kDelayedCallManagerSlot, calls);
        GameObject* go = ObjectProduce<GameObject>();
        RecordingBehaviour* behaviour = ObjectProduce<RecordingBehaviour>();
        go->AddComponentInternal(behaviour);
        go->Activate();
        // TearDown destroys these in list order, so the behaviour goes before the game object it
        // is attached to.
        made = {behaviour, go, calls};
    }

    TimeManager* time = nullptr;
    std::vector<Object*> made;
};

// Both ends are included: Slots(39, 52) gives the 14 names "39" to "52".
std::vector<std::string> Slots(int first, int last)
{
    std::vector<std::string> out;
    for (int slot = first; slot <= last; ++slot)
        out.push_back(std::to_string(slot));
    return out;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }
} // namespace

TEST_F(PlayerLoopTest, EverySlotRunsInOrderWithTheFixedBlockOncePerDueStep)
{
    StartClock();
    FillAllSlots(std::make_integer_sequence<int, kPlayerLoopSlotCount>());
    // Slot 1 advances the time manager the way the core step does.
    SetPlayerLoopStep(kPlayerLoopFrameTimeUpdate, [] {
        // This step replaces the recorder FillAllSlots put in slot 1, so it must be set after the
        // fill and must note its own number. Without the time update no fixed step would fall due.
        s_Calls.push_back("1");
        TimeManagerUpdate();
    });
    PlayerLoop();

    // The frame clock moved by 0.05 past a fixed clock at 0.02: two fixed steps, 0.01 left over.
    std::vector<std::string> expected = Slots(1, 38);
    // The fixed clock goes from 0.02 to 0.04 and 0.06; a third step would reach 0.08, past the
    // frame clock's 0.07. The block therefore appears twice, and the whole pass notes 38 + 14 + 14
    // + 62 = 128 slots.
    Append(expected, Slots(39, 52));
    Append(expected, Slots(39, 52));
    Append(expected, Slots(53, 114));
    EXPECT_EQ(s_Calls, expected);
    EXPECT_NEAR(time->GetFrameTime().time - time->GetFixedTime().time, 0.01, 1e-9);
    EXPECT_FALSE(IsInsidePlayerLoop());

    // Without a time manager the fixed block never runs; with no steps nothing runs at all.
    SetGameManager(kTimeManagerSlot, nullptr);
    s_Calls.clear();
    PlayerLoop();
    // Slot 52 is followed directly by nothing here: the pass goes from 38 to 53, which leaves 38 +
    // 62 = 100 notes.
    expected = Slots(1, 38);
    Append(expected, Slots(53, 114));
    EXPECT_EQ(s_Calls, expected);
    for (int32_t slot = kPlayerLoopFirstSlot; slot <= kPlayerLoopSlotCount; ++slot)
        ClearPlayerLoopStep(static_cast<PlayerLoopSlot>(slot));
    s_Calls.clear();
    PlayerLoop();
    EXPECT_TRUE(s_Calls.empty());
}

TEST_F(PlayerLoopTest, FirstPassAfterAResetRunsTheFixedBlockOnce)
{
    time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(true);
    SetGameManager(kTimeManagerSlot, time);
    RegisterCorePlayerLoopHooks();
    SetPlayerLoopStep(kPlayerLoopFixedReserved, [] { Note("fixed"); });
    // The clock moves by 0.005, far less than the 0.02 a fixed step covers, yet one fixed step
    // must still run on the first pass after a reset.
    s_Now += 0.005;
    PlayerLoop();
    EXPECT_EQ(s_Calls, std::vector<std::string>{"fixed"});
    EXPECT_EQ(time->GetFrameCount(), 1);
}

// The update step calls the loop from inside itself. The inner call must log and return without
// running any step, otherwise "update" would be noted again and the recursion would not end.
TEST_F(PlayerLoopTest, ReentryIsRefusedAndTheOuterPassCompletes)
{
    LogCapture log;
    SetPlayerLoopStep(kPlayerLoopBehaviourUpdate, [] {
        Note("update");
        PlayerLoop();
    });
    SetPlayerLoopStep(kPlayerLoopFrameStatsReset, [] { Note("last"); });
    PlayerLoop();
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"update", "last"}));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message,
        "An abnormal situation has occurred: the PlayerLoop internal function has been called recursively. Please contact Customer "
        "Support with a sample project so that we can reproduce the problem and troubleshoot it.");
    EXPECT_EQ(log.Messages()[0].mode, 0x1u);
    EXPECT_EQ(log.Messages()[0].line, 51);

    // A step that throws ends the pass but releases the guard.
    SetPlayerLoopStep(kPlayerLoopBehaviourUpdate, [] { throw std::runtime_error("step failed"); });
    EXPECT_THROW(PlayerLoop(), std::runtime_error);
    EXPECT_FALSE(IsInsidePlayerLoop());
    s_Calls.clear();
    ClearPlayerLoopStep(kPlayerLoopBehaviourUpdate);
    // The count of one message below is still the earlier refusal. Had the guard stayed set after
    // the exception, this pass would have logged a second message and noted nothing.
    PlayerLoop();
    EXPECT_EQ(s_Calls, std::vector<std::string>{"last"});
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(PlayerLoopTest, SlotTableNamesAndBounds)
{
    EXPECT_STREQ(GetPlayerLoopSlotName(kPlayerLoopFrameTimeUpdate), "FrameTimeUpdate");
    EXPECT_STREQ(GetPlayerLoopSlotName(static_cast<PlayerLoopSlot>(47)), "PhysicsSimulate");
    EXPECT_STREQ(GetPlayerLoopSlotName(static_cast<PlayerLoopSlot>(114)), "FrameStatsReset");
    // A number outside the table yields an empty string and not null, so the name can be printed
    // without a check.
    EXPECT_STREQ(GetPlayerLoopSlotName(static_cast<PlayerLoopSlot>(0)), "");
    EXPECT_TRUE(IsPlayerLoopFixedSlot(kPlayerLoopFixedReserved));
    EXPECT_TRUE(IsPlayerLoopFixedSlot(static_cast<PlayerLoopSlot>(52)));
    EXPECT_FALSE(IsPlayerLoopFixedSlot(kPlayerLoopPhysicsAfterFixed));

    LogCapture log;
    // Each refused installation logs one message and stores nothing. Reading slot 115 returns null
    // silently, which is why the count is two after three calls.
    SetPlayerLoopStep(static_cast<PlayerLoopSlot>(115), [] { Note("never"); });
    SetPlayerLoopStep(static_cast<PlayerLoopSlot>(0), [] { Note("never"); });
    EXPECT_EQ(GetPlayerLoopStep(static_cast<PlayerLoopSlot>(115)), nullptr);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Messages()[0].message, "Player loop slot 115 does not exist (slots are 1 to 114).");
    PlayerLoop();
    EXPECT_TRUE(s_Calls.empty());

    // The core registration fills 47 slots and clears exactly those again.
    RegisterCorePlayerLoopHooks();
    int filled = 0;
    for (int32_t slot = kPlayerLoopFirstSlot; slot <= kPlayerLoopSlotCount; ++slot)
        filled += GetPlayerLoopStep(static_cast<PlayerLoopSlot>(slot)) != nullptr;
    EXPECT_EQ(filled, 47);
    // A step installed from elsewhere must survive the core unregistration, while the core's own
    // steps and its managed hook are removed.
    SetPlayerLoopStep(kPlayerLoopPhysicsSimulate, [] {});
    UnregisterCorePlayerLoopHooks();
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopPhysicsSimulate), nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopFrameTimeUpdate), nullptr);
    EXPECT_EQ(GetPlayerLoopHooks().ManagedBeforeRender, nullptr);
}

namespace
{
// A device that notes the frame's calls; valid, recovering and presenting as a test sets it.
struct RecordingDevice : TraceGfxDevice
{
    // These flags are static like the device that uses them, so values outlive a test;
    // InstallRecordingServices sets both back.
    static bool valid;
    static bool recovers;
    bool IsValidState() override { return valid; }
    bool HandleInvalidState() override { return recovers; }
    void BeginFrame() override
    {
        Note("begin");
        TraceGfxDevice::BeginFrame();
    }
    void EndFrame() override
    {
        Note("end");
        TraceGfxDevice::EndFrame();
    }
    // Begin and end are forwarded to the base after their note, but presenting, statistics,
    // display and eye changes are only noted.
    void PresentFrame() override { Note("present"); }
    void ResetFrameStats() override { Note("stats"); }
    void SetActiveDisplay(int32_t index) override { Note(("device display " + std::to_string(index)).c_str()); }
    void SetStereoTarget(int32_t eye) override { Note(("eye " + std::to_string(eye)).c_str()); }
};
bool RecordingDevice::valid = true;
bool RecordingDevice::recovers = false;
RecordingDevice* s_RecordingDevice = nullptr;

void InstallRecordingServices()
{
    RecordingDevice::valid = true;
    RecordingDevice::recovers = false;
    static RecordingDevice device;
    // The same device serves every test that installs it, so its frame is ended before reuse. This
    // notes "end", which is why the call list is cleared only afterwards.
    device.EndFrame();
    // By default the image is shown in the pass that rendered it; the deferred present test
    // switches this off after installing.
    device.m_PresentsImmediately = true;
    s_RecordingDevice = &device;
    SetGfxDevice(&device);
    s_Calls.clear();
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.TextMeshCacheTrim = [] { Note("text trim"); };
    hooks.VRBeforeRender = [] { Note("vr before render"); };
    hooks.BeforeRenderExtra1 = [] { Note("extra 1"); };
    hooks.BeforeRenderExtra2 = [] { Note("extra 2"); };
    hooks.CanvasLayout = [] { Note("canvas layout"); };
    hooks.CanvasWillRenderSend = [] { Note("canvas send"); };
    hooks.CanvasRenderOverlaysPass2 = [] { Note("overlays 2"); };
    hooks.CanvasRenderOverlaysPass1 = [] { Note("overlays 1"); };
    hooks.DisplayOverlays = [](int index) { Note(("display overlays " + std::to_string(index)).c_str()); };
    hooks.DisplayGUI = [](int index) { Note(("gui " + std::to_string(index)).c_str()); };
    hooks.VREndOfFrame = [] { Note("vr end of frame"); };
    hooks.VRPostPresentStep = [] { Note("vr post present"); };
    hooks.PresentNotify = [](bool before) { Note(before ? "notify before" : "notify after"); };
}
} // namespace

TEST_F(PlayerLoopTest, CoreStepsCallTheirSubStepsAndServicesInOrder)
{
    InstallRecordingServices();
    AddRecorders();
    RegisterCorePlayerLoopHooks();
    PlayerLoop();
    // The two "delayed 2" entries are separate runs, one after the behaviour update and one after
    // the before-render hooks. "delayed 32" falls after the GUI but before the device's "end", so
    // those calls still run inside the open frame.
    const std::vector<std::string> expected = {"text trim", "delayed 4", "Update", "delayed 2", "vr before render", "extra 1", "extra 2",
        "delayed 2", "canvas layout", "canvas send", "overlays 2", "overlays 1", "begin", "device display 0", "display overlays 0", "gui 0",
        "delayed 32", "vr end of frame", "end", "notify before", "present", "notify after", "vr post present", "stats"};
    EXPECT_EQ(s_Calls, expected);
    // With an immediate present nothing is left waiting, so both flags are down once the pass
    // ends.
    EXPECT_FALSE(GetPlayerLoopFrameState().frameRendered);
    EXPECT_FALSE(GetPlayerLoopFrameState().presentRequested);

    // Rendering off: the render-gated steps stay quiet, the rest still runs.
    s_Calls.clear();
    SetRenderingEnabled(false);
    PlayerLoop();
    // Exactly the 11 entries from "begin" to "vr post present" drop out, leaving 13 of 24. Canvas
    // work and the statistics reset do not depend on rendering being enabled.
    const std::vector<std::string> quiet = {"text trim", "delayed 4", "Update", "delayed 2", "vr before render", "extra 1", "extra 2",
        "delayed 2", "canvas layout", "canvas send", "overlays 2", "overlays 1", "stats"};
    EXPECT_EQ(s_Calls, quiet);
}

// The frame start only hands the quality level's upload budget to the device; the frame's one upload pass
// runs before rendering, through the device.
TEST_F(PlayerLoopTest, TheUploadBudgetIsHandedOverAtFrameStartAndThePassRunsBeforeRendering)
{
    InstallRecordingServices();
    RegisterCorePlayerLoopHooks();
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->GetLevels().resize(1);
    quality->SetCurrentIndexInternal(0);
    // The two values differ from each other so that a swapped time slice and buffer size would
    // show.
    quality->GetLevels()[0].asyncUploadTimeSlice = 7;
    quality->GetLevels()[0].asyncUploadBufferSize = 9;
    SetGameManager(kQualitySettingsSlot, quality);
    s_RecordingDevice->ClearLog();
    // The steps are called one at a time through the table, so the device log can be read between
    // them.
    GetPlayerLoopStep(kPlayerLoopAsyncUploadSettings)();
    EXPECT_EQ(s_RecordingDevice->GetAsyncUploadTimeSlice(), 7);
    EXPECT_EQ(s_RecordingDevice->GetAsyncUploadBufferSize(), 9);
    EXPECT_EQ(s_RecordingDevice->GetLog(), "") << "no upload pass at the frame start";
    if (GetAsyncUploadManager())
    {
        GetPlayerLoopStep(kPlayerLoopAsyncTextureUpload)();
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // upload pass is the first thing logged.
        EXPECT_EQ(s_RecordingDevice->GetLog().rfind("ProcessAsyncResourceUploads(", 0), 0u) << s_RecordingDevice->GetLog();
    }
    // The slot is emptied before the object is destroyed, so it does not keep a dangling pointer.
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    s_RecordingDevice->SetAsyncUploadSettings(0, 0);
}

// The core steps drive the input manager and the GUI event queue.
TEST_F(PlayerLoopTest, TheFrameDrivesInputAndGUIEvents)
{
    StartClock();
    InputManager* input = ObjectProduce<InputManager>();
    BuildSettings* build = ObjectProduce<BuildSettings>();
    SetGameManager(kInputManagerSlot, input);
    SetGameManager(kBuildSettingsSlot, build);
    made = {input, build};
    RegisterCorePlayerLoopHooks();

    const int32_t right = StringToKey("right");
    input->SetKeyState(right, true);
    GUIEventQueuePush(InputEvent(0));
    PlayerLoop();
    EXPECT_GT(input->GetAxis("Horizontal"), 0.0f);
    EXPECT_TRUE(input->GetKey(right));
    EXPECT_FALSE(input->GetKeyDown(right)) << "pressed keys last one frame";
    EXPECT_EQ(GUIEventQueueCount(), 0);

    // A text field that takes the keyboard during the frame puts every axis back to rest at its end.
    SetPlayerLoopStep(kPlayerLoopGUIEventsUpdate, [] { GetInputManager().SetTextFieldInput(true); });
    build->usesOnMouseEvents = false;
    PlayerLoop();
    EXPECT_EQ(input->GetAxis("Horizontal"), 0.0f);
    // No key release was sent: the reset at the frame's end drops the held key together with the
    // axes.
    EXPECT_FALSE(input->GetKey(right));
}

TEST_F(PlayerLoopTest, DeferredPresentShowsLastPassImageAtFrameStart)
{
    InstallRecordingServices();
    s_RecordingDevice->m_PresentsImmediately = false;
    RegisterCorePlayerLoopHooks();
    // The start state asks for a present and says an image waits: both present points fire once.
    PlayerLoop();
    EXPECT_EQ(std::count(s_Calls.begin(), s_Calls.end(), "present"), 2);
    EXPECT_FALSE(GetPlayerLoopFrameState().frameRendered);
    s_Calls.clear();
    PlayerLoop(); // the image rendered now waits for the next pass
    EXPECT_EQ(std::count(s_Calls.begin(), s_Calls.end(), "present"), 0);
    // This flag carries the waiting image into the next pass. It was down after the first pass, so
    // the second presented nothing; it is up now, so the third presents before its other work.
    EXPECT_TRUE(GetPlayerLoopFrameState().frameRendered);
    s_Calls.clear();
    PlayerLoop();
    ASSERT_GE(s_Calls.size(), 3u);
    EXPECT_EQ(s_Calls[0], "notify before");
    EXPECT_EQ(s_Calls[1], "present");
    EXPECT_EQ(s_Calls[3], "stats"); // slot 18 resets the statistics of a deferring device
}

TEST_F(PlayerLoopTest, LostDeviceSkipsRendering)
{
    InstallRecordingServices();
    RecordingDevice::valid = false;
    LogCapture log;
    RenderFrame(false);
    EXPECT_TRUE(s_Calls.empty());
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Skipped rendering frame because GfxDevice is in invalid state (device lost)");
    EXPECT_EQ(log.Messages()[0].mode, 0x4u);
    EXPECT_EQ(log.Messages()[0].line, 797);

    // The callbacks are plain functions without captures, so the counter and text they write must
    // be static. Their pointers are kept in variables because unregistering needs the same
    // function that was registered.
    static int s_Releases = 0;
    void (*release)() = [] { ++s_Releases; };
    GetGfxResourceReleaseCallbacks().Register(release);
    // Around the reset: the cleanup list before the device is taken back, the recreated list after.
    static std::string s_Reset;
    void (*cleanup)() = [] { s_Reset += "cleanup "; };
    void (*recreated)() = [] { s_Reset += "recreated "; };
    GetGfxDeviceCleanupCallbacks().Register(cleanup);
    GetGfxDeviceRecreatedCallbacks().Register(recreated);
    s_Releases = 0;
    s_Reset.clear();
    // The device is still lost and does not recover, so this attempt gets as far as the cleanup
    // list and then skips the frame, logging a second message.
    RenderFrame(false);
    EXPECT_EQ(s_Releases, 0) << "a device that stays lost keeps its resources listed";
    EXPECT_EQ(s_Reset, "cleanup ") << "a device still lost is not back";

    // The valid flag stays false, so the frame below is rendered on the strength of
    // HandleInvalidState's answer alone.
    RecordingDevice::recovers = true;
    s_Calls.clear();
    RenderFrame(true);
    const std::vector<std::string> recovered = {"begin", "device display 0", "display overlays 0", "gui 0", "end", "present"};
    EXPECT_EQ(s_Calls, recovered);
    EXPECT_EQ(s_Releases, 1) << "a recovered device has its old resources released";
    // The text accumulates: the first "cleanup" is from the failed attempt, and "cleanup
    // recreated" from the successful one.
    EXPECT_EQ(s_Reset, "cleanup cleanup recreated ");
    RecordingDevice::valid = true;
    RenderFrame(false);
    EXPECT_EQ(s_Releases, 1) << "a valid device releases nothing";
    EXPECT_EQ(s_Reset, "cleanup cleanup recreated ");
    // The callback lists are global and would otherwise go on calling this test's functions in
    // later tests.
    GetGfxResourceReleaseCallbacks().Unregister(release);
    GetGfxDeviceCleanupCallbacks().Unregister(cleanup);
    GetGfxDeviceRecreatedCallbacks().Unregister(recreated);
    // One message for each of the two skipped frames; the recovered and the valid frame add none.
    EXPECT_EQ(log.Count(), 2u);
}

// A camera that drew into a flipped texture through a sub-rectangle leaves neither behind: the frame ends
// on the back buffer with its own viewport and an unflipped projection.
// A connected external screen is listed but not rendered by the frame: its overlays and GUI would land
// on the main display's back buffer, which stays the target throughout.
TEST_F(PlayerLoopTest, TheFrameRendersTheMainDisplayAloneWithAnExternalScreenListed)
{
    InstallRecordingServices();
    // The integers only supply three distinct addresses to stand as screens; their values play no
    // part.
    int screens[3] = {};
    const void* list[] = {&screens[0], &screens[1], &screens[2]};
    EngineUpdateDisplayList(list, 3);
    RenderFrame(true);
    ResetEngineEntryPointState();
    // Three screens are listed, yet there is one set of display, overlay and GUI entries, all for
    // index 0.
    const std::vector<std::string> expected = {"begin", "device display 0", "display overlays 0", "gui 0", "end", "present"};
    EXPECT_EQ(s_Calls, expected);
}

TEST_F(PlayerLoopTest, RenderFrameEndsOnTheBackBuffer)
{
    InstallRecordingServices();
    // The GUI hook runs late in the frame, just before its end, so the viewport and flip it leaves
    // can only be undone by the closing part of RenderFrame.
    GetPlayerLoopHooks().DisplayGUI = [](int) {
        s_RecordingDevice->SetViewport(RectInt{1, 2, 3, 4});
        s_RecordingDevice->SetInvertProjection(true);
    };
    RenderFrame(false);
    const RectInt viewport = s_RecordingDevice->GetViewport();
    // Only the leftover rectangle is ruled out; the back buffer's actual size is not pinned here.
    EXPECT_FALSE(viewport.x == 1 && viewport.y == 2 && viewport.width == 3 && viewport.height == 4)
        << viewport.x << " " << viewport.y << " " << viewport.width << " " << viewport.height;
    EXPECT_FALSE(s_RecordingDevice->GetInvertProjection());
}

namespace
{
// Claims the frame rate for itself, which makes the target count even while vSync is on.
struct FrameRateVR : IVRDevice
{
    bool SubmitAndPresent() override { return false; }
    bool DrivesFrameRate() override { return true; }
    bool AllowPauseChange(int, int) override { return true; }
    void OnPauseChanged(bool) override {}
    bool LoadsFirstScene() override { return false; }
    void LoadFirstScene() override {}
};
} // namespace

TEST_F(PlayerLoopTest, EffectiveFrameRate)
{
    // The quality level's vSyncCount divides the screen's refresh rate, which counts as 60 while no screen
    // reports one; -1 means no quality settings.
    struct Case
    {
        int32_t target, vSync;
        float expected;
    };
    // A positive vSyncCount decides first: 60 / 2 = 30 and 60 / 1 = 60. With vSync off the target
    // applies, capped so that 5000 becomes 1000, and a target of 0 counts as none and gives -1.
    const Case cases[] = {
        {-1, -1, -1.0f}, // no quality settings, platform default
        {-1, 0, -1.0f},  // vSync off
        {60, 0, 60.0f},
        {30, 2, 30.0f},
        {-1, 1, 60.0f},
        {5000, 0, 1000.0f},
        {0, 0, -1.0f},
    };
    static int changed;
    // Cleared separately because a static's initialiser runs only once, and a repeated run in the
    // same process would start from the old count.
    changed = 0;
    GetShellCallbacks().framerateChanged = [](int32_t) { ++changed; };
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->GetLevels().resize(1);
    quality->SetCurrentIndexInternal(0);
    for (const Case& c : cases)
    {
        SetTargetFrameRate(c.target);
        quality->GetLevels()[0].vSyncCount = c.vSync;
        // A row with vSync -1 empties the manager slot, so the -1 just written to the level is not
        // what is being tested.
        SetGameManager(kQualitySettingsSlot, c.vSync < 0 ? nullptr : quality);
        EXPECT_EQ(GetEffectiveFrameRate(), c.expected) << c.target << " " << c.vSync;
    }
    // Seven rows give seven calls although the second repeats the first row's target of -1, so the
    // shell is told about every set and not just about changes.
    EXPECT_EQ(changed, 7);
    // The target is kept as given; the 0 turns into -1 only in the effective rate.
    EXPECT_EQ(GetTargetFrameRate(), 0);
    GetShellCallbacks().framerateChanged = nullptr;

    FrameRateVR vr;
    SetVRDevice(&vr);
    SetTargetFrameRate(72);
    quality->GetLevels()[0].vSyncCount = 1;
    SetGameManager(kQualitySettingsSlot, quality);
    // With the VR device the target of 72 wins over vSync; once it is removed, the same settings
    // give 60 / 1 = 60.
    EXPECT_EQ(GetEffectiveFrameRate(), 72.0f);
    // The device is a local variable, so the global pointer must be cleared before the test
    // returns.
    SetVRDevice(nullptr);
    EXPECT_EQ(GetVRDevice(), nullptr);
    EXPECT_EQ(GetEffectiveFrameRate(), 60.0f);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}
