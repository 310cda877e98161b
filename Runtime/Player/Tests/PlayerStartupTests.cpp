#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Testing/NeutralAudio.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
struct RecordingAudio : NeutralAudio
{
    void SetPlayerPause(bool paused) override { g_PlayerTestCalls.push_back(paused ? "audio paused" : "audio resumed"); }
    void PlaybackRegistryPlayerNotify() override { g_PlayerTestCalls.push_back("audio shut down"); }
};

void OnPauseChanged(bool paused) { g_PlayerTestCalls.push_back(paused ? "callback paused" : "callback resumed"); }

// Every runtime static registers the same clean-up function: this one's entry tells which entries are
// runtime statics, whose user data may then be read as one.
struct Marker
{
};
RuntimeStatic<Marker> s_Marker(kMemManager, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
} // namespace

TEST(PlayerStartup, PauseStatesAndTheirNotifications)
{
    g_PlayerTestCalls.clear();
    RecordingAudio audio;
    SetAudioInterface(&audio);
    GetEngineCallbacks().playerPauseChanged.Register(&OnPauseChanged);
    // The screen's pause and resume ask the system to stop and start its idle timer.
    CreateScreenManager();

    // Without build settings the player is not started: nothing changes.
    SetPlayerPause(kPlayerPaused, true);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    BuildSettings* build = ObjectProduce<BuildSettings>();
    SetGameManager(kBuildSettingsSlot, build);

    struct Step
    {
        PlayerPauseState state;
        bool notify;
        PlayerPauseState expected;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        {kPlayerPausedNoFocus, true, kPlayerPausedNoFocus, {"audio paused"}}, // a soft pause notifies nobody
        {kPlayerRunning, true, kPlayerRunning, {"audio resumed", "callback resumed"}},
        {kPlayerPaused, true, kPlayerPaused, {"audio paused", "callback paused"}},
        {kPlayerPausedNoFocus, true, kPlayerPaused, {}}, // never replaces a full pause
        {kPlayerPaused, true, kPlayerPaused, {}},        // unchanged
        {kPlayerRunning, false, kPlayerRunning, {"audio resumed"}},
    };
    for (const Step& step : steps)
    {
        g_PlayerTestCalls.clear();
        SetPlayerPause(step.state, step.notify);
        EXPECT_EQ(GetPlayerPause(), step.expected) << step.state;
        EXPECT_EQ(g_PlayerTestCalls, step.calls) << step.state;
        // A full pause lets the game's cursor go; running again, it may lock it again.
        if (step.state == kPlayerPaused && step.expected == kPlayerPaused && !step.calls.empty())
        {
            EXPECT_FALSE(GetScreenManager().GetAllowCursorLock());
        }
        if (step.expected == kPlayerRunning)
        {
            EXPECT_TRUE(GetScreenManager().GetAllowCursorLock());
        }
    }

    DestroyScreenManager();
    GetEngineCallbacks().playerPauseChanged.Unregister(&OnPauseChanged);
    SetAudioInterface(nullptr);
    DestroyObjectAndFree(build);
}

// The shell's focus is kept once the player has started, and only then.
TEST(PlayerStartup, FocusIsStoredOnceTheManagersAreLoaded)
{
    EngineSetFocus(false);
    EXPECT_TRUE(PlayerHasFocus());
    BuildSettings* build = ObjectProduce<BuildSettings>();
    SetGameManager(kBuildSettingsSlot, build);
    EngineSetFocus(false);
    EXPECT_FALSE(PlayerHasFocus());
    EngineSetFocus(true);
    EXPECT_TRUE(PlayerHasFocus());
    DestroyObjectAndFree(build);
}

namespace
{
int32_t s_Root, s_Child, s_Kept, s_Settings, s_Time;
void Alive(const char* when)
{
    std::string state = when;
    for (int32_t id : {s_Root, s_Child, s_Kept, s_Time, s_Settings})
        state += FindRegisteredObject(id) ? " 1" : " 0";
    g_PlayerTestCalls.push_back(state);
}
} // namespace

TEST(PlayerStartup, ShutdownDestroysObjectsInOrder)
{
    g_PlayerTestCalls.clear();
    GameObject* root = MakeNode("root", nullptr);
    GameObject* child = MakeNode("child", root);
    RecordingBehaviour* script = ObjectProduce<RecordingBehaviour>();
    child->AddComponentInternal(script);
    script->SetEnabled(true);
    const int removalsBefore = RecordingBehaviour::removals;
    GameObject* kept = MakeNode("kept", nullptr);
    kept->SetHideFlags(4); // not saved: survives the scene passes, not the end
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kPlayerSettingsSlot, settings);
    SetGameManager(kTimeManagerSlot, time);
    s_Root = root->GetInstanceID();
    s_Child = child->GetInstanceID();
    s_Kept = kept->GetInstanceID();
    s_Settings = settings->GetInstanceID();
    s_Time = time->GetInstanceID();

    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.beforeObjectCleanup.Register([] { Alive("before"); });
    callbacks.afterSceneObjectsDestroyed.Register([] { Alive("scene gone"); });
    callbacks.afterObjectCleanup.Register([] { Alive("after"); });
    DestroyAllObjectsAtShutdown();
    callbacks.beforeObjectCleanup.Clear();
    callbacks.afterSceneObjectsDestroyed.Clear();
    callbacks.afterObjectCleanup.Clear();

    // Columns: root, child, kept, time manager, player settings.
    EXPECT_EQ(g_PlayerTestCalls, (std::vector<std::string>{"before 1 1 1 1 1", "scene gone 0 0 0 1 1", "after 0 0 0 0 0"}));
    EXPECT_EQ(GetRegisteredObjectCount(), 0u);
    // The scene's objects are deactivated before they go: the behaviour left its manager as on a disable.
    EXPECT_EQ(RecordingBehaviour::removals, removalsBefore + 1);
    EXPECT_FALSE(GameManagerExists(kPlayerSettingsSlot));
}

// Loading reads and registers a stored object under the persistent manager's load lock; shutdown forgets a
// stored manager while it holds the registry's lock, so it takes the load lock first as well. The thread
// sanitizer reports the other order.
TEST(PlayerShutdownLockOrder, TheLoadLockComesBeforeTheRegistryLock)
{
    char folder[] = "/tmp/orvix-shutdown-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const bool madeFileSystem = GetFileSystem() == nullptr;
    if (madeFileSystem)
        CreateFileSystem();
    FileSystemSetCurrentDirectory(folder);
    PathNamePersistentManager* manager = CreatePathNamePersistentManager();
    {
        ObjectFileWriter writer(*manager, "globalgamemanagers");
        Object* written = writer.CreateObject<TimeManager>(3);
        ASSERT_TRUE(writer.Write((std::string(folder) + "/globalgamemanagers").c_str()));
        DestroyObjectAndFreeNotPersistent(written);
    }
    DestroyPathNamePersistentManager();
    manager = CreatePathNamePersistentManager();
    const int32_t id = manager->GetInstanceID("globalgamemanagers", 3);

    Object* loaded = nullptr;
    std::thread loading([&] { loaded = manager->LoadObjectDirect(id); });
    loading.join();
    ASSERT_NE(dynamic_object_cast<TimeManager>(loaded), nullptr);
    SetGameManager(kTimeManagerSlot, static_cast<GameManager*>(loaded));
    DestroyAllObjectsAtShutdown();

    // Forgotten on its way out: the stored pair names no object any more.
    SerializedObjectIdentifier identifier;
    EXPECT_FALSE(manager->InstanceIDToIdentifier(id, identifier));
    EXPECT_FALSE(GameManagerExists(kTimeManagerSlot));
    EXPECT_EQ(GetRegisteredObjectCount(), 0u);
    DestroyPathNamePersistentManager();
    FileSystemSetCurrentDirectory("");
    if (madeFileSystem)
        DestroyFileSystem();
    remove((std::string(folder) + "/globalgamemanagers").c_str());
    rmdir(folder);
}


namespace
{
struct PendingLoad : AsyncOperation
{
    explicit PendingLoad(MemoryLabel label) : AsyncOperation(label) {}
    bool IsDone() override { return done; }
    float GetProgress() override { return done ? 1.0f : 0.5f; }
    bool GetAllowSceneActivation() override { return allowActivation; }
    void SetAllowSceneActivation(bool allow) override { allowActivation = allow; }
    bool done = false;
    bool allowActivation = true;
};

double s_SplashClock;
double SplashTestClock(void*) { return s_SplashClock; }
} // namespace

// Behind the splash the first scene waits for the logos, activates while the splash fades out, and is
// dropped once it is done; the splash's timing holds while the scene activates.
TEST(PlayerStartup, FirstSceneLoadsBehindTheSplash)
{
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    settings->GetSplashScreen().m_ShowOrvixSplashScreen = true;
    SetGameManager(kPlayerSettingsSlot, settings);
    SplashScreenReset();
    s_SplashClock = 0.0;
    SetTimeSinceStartupSource(&SplashTestClock);
    SplashScreenStart(0.0);

    PendingLoad* load = CreateAsyncOperation<PendingLoad>(kMemTempAlloc);
    load->AddRef(); // the test's own reference outlives the player's
    EngineHoldFirstSceneBehindSplash(load);
    EXPECT_FALSE(load->allowActivation);

    s_SplashClock = 1.0;
    EngineFinishFirstSceneBehindSplash();
    EXPECT_FALSE(load->allowActivation) << "the logos still show";

    s_SplashClock = 2.5;
    SplashScreenIsDone(s_SplashClock); // the engine logo's two seconds are over
    ASSERT_TRUE(SplashScreenLogosFinished());
    EngineFinishFirstSceneBehindSplash();
    EXPECT_TRUE(load->allowActivation);
    EXPECT_EQ(SplashScreenGetState(), kSplashFadingOut);
    s_SplashClock = 10.0;
    EXPECT_FALSE(SplashScreenIsDone(s_SplashClock)) << "paused while the scene activates";

    load->done = true;
    EngineFinishFirstSceneBehindSplash();
    EXPECT_EQ(load->GetRefCount(), 1) << "the player let go of the load";
    s_SplashClock = 10.6;
    EXPECT_TRUE(SplashScreenIsDone(s_SplashClock));
    EngineFinishFirstSceneBehindSplash(); // nothing more to do
    EXPECT_EQ(load->GetRefCount(), 1);

    load->Release();
    SetTimeSinceStartupSource(nullptr);
    SplashScreenReset();
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
}

namespace
{
std::vector<std::string> s_InputPolls;
} // namespace

// The shell's sensors are read in the frame's input step, before the touches settle and the controllers
// are polled; while the player is paused or the splash screen still shows, the step reads nothing.
TEST(PlayerStartup, TheInputStepPollsTheSensorsOnlyWhileTheGameRuns)
{
    ShellCallbacks& shell = GetShellCallbacks();
    const ShellCallbacks saved = shell;
    shell.updateMotionSensors = [] { s_InputPolls.push_back("sensors"); };
    shell.updateJoysticks = [] { s_InputPolls.push_back("controllers"); };
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    settings->Reset();
    settings->GetSplashScreen().m_ShowOrvixSplashScreen = true;
    SetGameManager(kPlayerSettingsSlot, settings);
    SplashScreenReset();
    s_SplashClock = 0.0;
    SetTimeSinceStartupSource(&SplashTestClock);
    SplashScreenStart(0.0);

    struct Case
    {
        const char* what;
        PlayerPauseState pause;
        double clock;
        std::vector<std::string> polls;
    };
    const Case cases[] = {
        {"splash showing", kPlayerRunning, 1.0, {}},
        {"paused", kPlayerPaused, 30.0, {}},
        {"running", kPlayerRunning, 30.0, {"sensors", "controllers"}},
    };
    for (const Case& c : cases)
    {
        s_InputPolls.clear();
        StorePlayerPauseState(c.pause);
        s_SplashClock = c.clock;
        EngineUpdateInput();
        EXPECT_EQ(s_InputPolls, c.polls) << c.what;
    }

    StorePlayerPauseState(kPlayerRunning);
    shell = saved;
    ResetPlayerEntryPointState();
    SetTimeSinceStartupSource(nullptr);
    SplashScreenReset();
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
}

TEST(PlayerStartup, TheDataFolderIsTheCurrentDirectoryOfRelativePaths)
{
    const bool madeFileSystem = GetFileSystem() == nullptr;
    if (madeFileSystem)
        CreateFileSystem();
    char working[1040];
    ASSERT_NE(getcwd(working, sizeof(working)), nullptr);
    const std::string cwd(working);
    struct Case
    {
        const char* dataFolder;
        const char* bundlePath;
        std::string current;
    } cases[] = {
        {"/device/App.app/Data", nullptr, "/device/App.app/Data"},
        {"build/Data", nullptr, cwd + "/build/Data"},
        {"", "/device/App.app", "/device/App.app/Data"},
    };
    for (const Case& c : cases)
    {
        const CoreString previous = PlayerMakeDataFolderCurrent(c.dataFolder, c.bundlePath);
        EXPECT_EQ(std::string(FileSystemGetCurrentDirectory().c_str()), c.current) << c.dataFolder;
        // The extra built-in resources are remapped to a relative path: it lands in the data folder.
        EXPECT_EQ(std::string(FileSystemToAbsolutePath("Resources/orvix_builtin_extra").c_str()), c.current + "/Resources/orvix_builtin_extra");
        FileSystemSetCurrentDirectory(previous.c_str());
    }
    if (madeFileSystem)
        DestroyFileSystem();
}

TEST(EngineRuntimeStatics, NamedStaticsRegisterWithTheirNamesModeAndOrder)
{
    const RuntimeInitializeRegistry& registry = GetRuntimeInitializeRegistry();
    RuntimeCleanupFunction staticCleanup = nullptr;
    for (int32_t i = 0; i < registry.GetCount(); ++i)
        if (registry.GetEntry(i).userData == &s_Marker)
            staticCleanup = registry.GetEntry(i).cleanup;
    ASSERT_NE(staticCleanup, nullptr);

    struct Case
    {
        const char* area;
        const char* object;
        int32_t order;
    };
    const Case cases[] = {
        {"AssetBundle", "AssetBundleManager", 1},
        {"Camera", "AllCameras", 0},
        {"GraphicsCaps", "gGraphicsCaps", 0},
        {"Managers", "MeshVertexFormatManager", 0},
        {"Mesh", "MeshIDGenerator", 0},
        {"LogMessages", "", 0},
        {"GUIEventManager", "", 0},
        {"AssetReferenceStorage", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.area);
        int found = 0;
        for (int32_t i = 0; i < registry.GetCount(); ++i)
        {
            const RuntimeInitializeEntry& entry = registry.GetEntry(i);
            if (entry.cleanup != staticCleanup)
                continue;
            const RuntimeStaticBase* holder = static_cast<const RuntimeStaticBase*>(entry.userData);
            if (std::string(holder->GetAreaName()) != c.area)
                continue;
            ++found;
            EXPECT_STREQ(holder->GetObjectName(), c.object);
            EXPECT_EQ(entry.order, c.order);
            // Made by the runtime initialisation.
            EXPECT_NE(entry.initialize, nullptr);
            EXPECT_EQ(holder->GetCreationMode(), kRuntimeStaticCreateOnInitialize);
        }
        EXPECT_EQ(found, 1);
    }
}
