#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Modules/Video/VideoDecodeShader.h"
#include "Modules/Video/VideoManager.h"
#include "Modules/Video/VideoModule.h"
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
std::vector<std::string> s_Calls;

// The process as the player runs it: the runtime up for the whole executable.
class RuntimeEnvironment : public ::testing::Environment
{
public:
    // The video player class is initialised with the engine; the tests that need no engine make its manager.
    void SetUp() override
    {
        RuntimeInitialize();
        CreateVideoManager();
    }
    void TearDown() override
    {
        DestroyVideoManager();
        RuntimeCleanup();
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

void ClearVideoSteps()
{
    ClearPlayerLoopStep(kPlayerLoopVideoUpdate);
    ClearPlayerLoopStep(kPlayerLoopVideoTextureUpdate);
}

struct RecordingVideo : IVideo
{
    void CompositeRenderTextures() override { s_Calls.push_back("composite"); }
    void SetPaused(bool) override {}
    void Update() override { s_Calls.push_back("update"); }
};

bool s_DeviceValid = true;
bool IsValid() { return s_DeviceValid; }

double s_Now = 0.0;
double ReadClock(void*) { return s_Now; }

TEST(VideoModule, RegistrationInstallsBothStepsAtStartAndRemovesTheTextureStepAtShutdown)
{
    ClearVideoSteps();
    GlobalCallbacks callbacks;
    RegisterVideoModule(callbacks);
    EXPECT_EQ(callbacks.initialize.GetCount(), 1u);
    EXPECT_EQ(callbacks.perModuleHook.GetCount(), 0u);
    EXPECT_EQ(callbacks.cleanup.GetCount(), 1u);

    callbacks.initialize.Invoke();
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVideoUpdate), nullptr);
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVideoTextureUpdate), nullptr);
    callbacks.cleanup.Invoke();
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVideoUpdate), nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopVideoTextureUpdate), nullptr);
    ClearVideoSteps();
}

// The unit's own entries: the same empty callback in the per-module, start-up and shut-down lists.
GlobalCallbackList::Callback VideoUnitCallback()
{
    GlobalCallbacks callbacks;
    VideoUnitRegisterCallbacks(callbacks);
    return reinterpret_cast<GlobalCallbackList::Callback>(callbacks.initialize.GetEntry(0).callback);
}

TEST(VideoModule, TheUnitTakesOneEmptyEntryInEachCallbackList)
{
    ClearVideoSteps();
    GlobalCallbacks callbacks;
    VideoUnitRegisterCallbacks(callbacks);
    for (GlobalCallbackList* list : {&callbacks.perModuleHook, &callbacks.initialize, &callbacks.cleanup})
    {
        ASSERT_EQ(list->GetCount(), 1u);
        EXPECT_TRUE(list->IsRegistered(VideoUnitCallback()));
        list->Invoke();
    }
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopVideoUpdate), nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopVideoTextureUpdate), nullptr);
}

TEST(VideoModule, TextureStepRunsOnlyOnRenderedFramesWithAValidDeviceAndAVideoModule)
{
    GlobalCallbacks callbacks;
    RegisterVideoModule(callbacks);
    callbacks.initialize.Invoke();
    PlayerLoopStep step = GetPlayerLoopStep(kPlayerLoopVideoTextureUpdate);
    ASSERT_NE(step, nullptr);

    // Without a video module nothing is called, whatever the device says.
    IVideo* const manager = GetVideoInterface();
    SetVideoInterface(nullptr);
    struct ValidityDevice : TraceGfxDevice
    {
        bool IsValidState() override { return IsValid(); }
    } device;
    GfxDevice* const saved = GetGfxDevicePtr();
    SetGfxDevice(&device);
    step();

    RecordingVideo video;
    SetVideoInterface(&video);
    struct Case
    {
        bool rendering;
        bool hasDevice;
        bool valid;
        bool runs;
    };
    for (const Case& c : {Case{true, true, true, true}, Case{false, true, true, false}, Case{true, true, false, false}, Case{true, false, true, false}})
    {
        s_Calls.clear();
        SetRenderingEnabled(c.rendering);
        SetGfxDevice(c.hasDevice ? &device : nullptr);
        s_DeviceValid = c.valid;
        step();
        EXPECT_EQ(s_Calls, c.runs ? std::vector<std::string>{"composite"} : std::vector<std::string>{}) << c.rendering << c.hasDevice << c.valid;
    }
    SetVideoInterface(manager);
    SetRenderingEnabled(true);
    SetGfxDevice(saved);
    s_DeviceValid = true;
    ClearVideoSteps();
}

TEST(VideoManager, StartsEmptyAndItsClockRunsWithRealTimeExceptAcrossAPause)
{
    const VideoManager fresh;
    EXPECT_TRUE(fresh.GetPlayers().empty());
    EXPECT_EQ(fresh.GetPlayers().get_label(), kMemVideo);
    EXPECT_EQ(fresh.GetPausedPlayers().get_label(), kMemVideo);
    EXPECT_EQ(fresh.GetLastRealTime(), -1.0);
    EXPECT_EQ(fresh.GetClock().state, VideoReferenceClock::kRunning);
    EXPECT_EQ(fresh.GetClock().time, 0.0);

    // The process's manager keeps its clock from earlier runs; a resume makes its next update add nothing.
    VideoManager* manager = GetVideoManager();
    ASSERT_NE(manager, nullptr);
    manager->SetPaused(false);
    const double start = manager->GetClock().time;

    GlobalCallbacks callbacks;
    RegisterVideoModule(callbacks);
    callbacks.initialize.Invoke();
    PlayerLoopStep step = GetPlayerLoopStep(kPlayerLoopVideoUpdate);
    ASSERT_NE(step, nullptr);

    s_Now = 5.0;
    SetTimeSinceStartupSource(&ReadClock);
    step(); // the first update adds nothing
    EXPECT_EQ(manager->GetClock().time, start);
    s_Now = 5.25;
    step();
    EXPECT_DOUBLE_EQ(manager->GetClock().time, start + 0.25);

    // Time spent paused does not reach the clock: the first update after resuming adds nothing.
    manager->SetPaused(true);
    s_Now = 9.0;
    manager->SetPaused(false);
    step();
    EXPECT_DOUBLE_EQ(manager->GetClock().time, start + 0.25);
    s_Now = 9.5;
    step();
    EXPECT_DOUBLE_EQ(manager->GetClock().time, start + 0.75);
    SetTimeSinceStartupSource(nullptr);
    ClearVideoSteps();
}

void RecordStartList() { s_Calls.push_back(GetVideoManager() ? "start list, manager made" : "start list, no manager"); }
void RecordShutdownList() { s_Calls.push_back("shutdown list"); }

TEST(EngineModules, StartupRegistersTheModulesOnceAndRunsTheirListsAtStartAndShutdown)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.initialize.Register(&RecordStartList);
    callbacks.cleanup.Register(&RecordShutdownList);

    // The modules register with the first start-up of the process; later ones only run the lists.
    uint32_t registered = 0;
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start);
        ClearVideoSteps();
        s_Calls.clear();
        ASSERT_TRUE(InitializeEngine());
        EXPECT_TRUE(callbacks.initialized);
        if (start == 0)
            registered = callbacks.initialize.GetCount();
        for (GlobalCallbackList* list : {&callbacks.perModuleHook, &callbacks.initialize, &callbacks.cleanup})
            EXPECT_TRUE(list->IsRegistered(VideoUnitCallback()));
        EXPECT_EQ(callbacks.initialize.GetCount(), registered);
        // The classes are initialised after the start-up list: a second start finds no manager there.
        EXPECT_EQ(s_Calls, (std::vector<std::string>{start == 0 ? "start list, manager made" : "start list, no manager"}));
        EXPECT_NE(GetVideoManager(), nullptr);
        EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVideoUpdate), nullptr);
        EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVideoTextureUpdate), nullptr);
        // The core steps come after the modules'.
        EXPECT_NE(GetPlayerLoopStep(kPlayerLoopFrameTimeUpdate), nullptr);
        // The VR device manager is made by the start-up list, ahead of the graphics device.
        EXPECT_NE(GetVRDeviceManager(), nullptr);

        CleanupEngine();
        // The class clean-up destroyed the manager; the decode shaders went with the shutdown list.
        EXPECT_EQ(GetVideoManager(), nullptr);
        EXPECT_EQ(GetVideoInterface(), nullptr);
        EXPECT_TRUE(callbacks.cleanup.IsRegistered(&ReleaseVideoDecodeShaders));
        EXPECT_EQ(s_Calls.back(), "shutdown list");
        EXPECT_EQ(GetVRDeviceManager(), nullptr);
        EXPECT_NE(GetPlayerLoopStep(kPlayerLoopVideoUpdate), nullptr);
        EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopVideoTextureUpdate), nullptr);
    }
    callbacks.initialize.Unregister(&RecordStartList);
    callbacks.cleanup.Unregister(&RecordShutdownList);
    ClearVideoSteps();
    CreateVideoManager();
}
} // namespace
