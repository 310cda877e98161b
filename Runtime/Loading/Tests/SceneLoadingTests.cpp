#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Loading/Tests/AssetStandIns.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/NeutralAudio.h"

namespace
{
// A level's objects are the scene's own copies, not mapped to the file: found among the registered
// objects as the ones that are not persistent.
int32_t LevelObjectOf(const Type* type, size_t nth = 0)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(type, objects, true);
    // The decrement sits behind the persistence check, so persistent objects do not use up the
    // count. With nth = 1 and the objects persistent, A, B, the first is skipped, A lowers nth to
    // 0 and B is returned.
    for (Object* object : objects)
        if (!object->IsPersistent() && nth-- == 0)
            return object->GetInstanceID();
    // Zero means that fewer than nth + 1 such objects exist; callers test for it as "none".
    return 0;
}

// Looks the ID up in the wake order kept by TestReferrer, so the answer covers wakes since that
// list was last cleared, not the object's whole life.
bool Woken(int32_t id)
{
    const auto& order = TestReferrer::s_AwakeOrder;
    return std::find(order.begin(), order.end(), id) != order.end();
}

// Shared fixture: registers a scene-loaded callback around each test and offers the files that
// most of them load.
class SceneLoadingTest : public LoadingTest
{
protected:
    // A snapshot taken inside the callback. Registration and waking move on as soon as the
    // callback returns, so these facts cannot be read after the load.
    struct Seen
    {
        int32_t mode;
        bool levelObjectRegistered;
        bool levelObjectWoken;
        bool listedAssetWoken;
    };
    // Gets one entry per announced load. It is static and outlives a test, hence the clearing in
    // SetUp.
    static inline std::vector<Seen> s_Seen;
    // The callback carries no user data, so this pointer is its way to the running test's manager.
    static inline SceneLoadingTest* s_Test = nullptr;

    static void OnSceneLoaded(RuntimeScene*, SceneLoadInfo*, int32_t mode)
    {
        // Takes the first non-persistent referrer. Once additive loads have left several copies of
        // the level, that may be an older copy, so the level flags are only telling when a single
        // level is live.
        const int32_t level = LevelObjectOf(TypeOf(TestReferrer));
        s_Seen.push_back({mode, level != 0 && FindRegisteredObject(level) != nullptr, Woken(level), Woken(s_Test->m_Manager->GetInstanceID("assets", 3))});
    }

    // The test pointer is set and the list emptied before registering, so the callback can never
    // run against a null or stale state.
    void SetUp() override
    {
        LoadingTest::SetUp();
        s_Test = this;
        s_Seen.clear();
        GetSceneLoadedCallbacks().Register(&OnSceneLoaded);
    }
    // Undoes SetUp in reverse: the callback goes first, because it dereferences s_Test and the
    // manager that the base class looks after.
    void TearDown() override
    {
        GetSceneLoadedCallbacks().Unregister(&OnSceneLoaded);
        s_Test = nullptr;
        LoadingTest::TearDown();
    }

    // "level": a root game object, a referrer pointing at asset 3 and a manager the level must not load;
    // "assets": the preload list naming asset 3, and asset 3 itself.
    void WriteFiles()
    {
        ObjectFileWriter level(*m_Manager, "level");
        MakeGameObject(level, "Root", 1, 2);
        TestReferrer* referrer = level.CreateObject<TestReferrer>(7);
        level.CreateObject<TimeManager>(20);
        ObjectFileWriter assets(*m_Manager, "assets");
        PreloadData* preload = assets.CreateObject<PreloadData>(1);
        TestReferrer* asset = assets.CreateObject<TestReferrer>(3);
        // The list holds a reference into the other file by instance ID, which is why both writers
        // have to exist before either file is written.
        preload->GetAssetsInternal().push_back(PPtr<Object>(asset->GetInstanceID()));
        // A weak reference: it names asset 3 without keeping it alive, which the single-load test
        // relies on when it expects the asset to be collected.
        referrer->m_Weak = PPtr<Object>(asset->GetInstanceID());
        ASSERT_TRUE(level.Write(Path("level").c_str()));
        ASSERT_TRUE(assets.Write(Path("assets").c_str()));
        // Drops the originals and the manager's knowledge of them, so an object found later can
        // only have come from the files. The wake list is cleared last, to forget wakes caused by
        // building the originals.
        DestroyEverything();
        RestartManager();
        TestReferrer::s_AwakeOrder.clear();
    }
};
} // namespace

// Pins the order within a load: listed assets are woken, level objects are registered, the
// callback runs, level objects are woken. The snapshot gives the state at the callback and the
// checks after it give the end state.
TEST_F(SceneLoadingTest, CallbacksRunBetweenRegistrationAndWakingAfterTheListedAssets)
{
    WriteFiles();
    LogCapture log;
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    // Has to be an assertion that stops the test, since the next lines index the first entry.
    ASSERT_EQ(s_Seen.size(), 1u);
    EXPECT_EQ(s_Seen[0].mode, kSceneLoadFirstScene);
    EXPECT_TRUE(s_Seen[0].levelObjectRegistered);
    EXPECT_FALSE(s_Seen[0].levelObjectWoken);
    EXPECT_TRUE(s_Seen[0].listedAssetWoken);

    // Together with the false levelObjectWoken above, this places the wake after the callback.
    EXPECT_TRUE(Woken(LevelObjectOf(TypeOf(TestReferrer))));
    GameObject* root = dynamic_object_cast<GameObject>(FindRegisteredObject(LevelObjectOf(TypeOf(GameObject))));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName(), "Root");
    // The level file does hold a TimeManager at 20; none may be live as a level object after the
    // load.
    EXPECT_EQ(LevelObjectOf(TypeOf(TimeManager)), 0);
    // Nothing read by the load may be left waiting for integration.
    EXPECT_EQ(m_Manager->GetPendingCount(), 0u);
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(SceneLoadingTest, OnlySingleAndFirstSceneLoadsReplaceTheLevelsObjects)
{
    WriteFiles();
    LogCapture log;
    // Pairs a mode with whether an object made at run time outlives a load in that mode. The
    // single load comes last and also clears away what the two keeping modes left behind.
    const struct
    {
        SceneLoadMode mode;
        bool kept;
    } cases[] = {{kSceneLoadAdditive, true}, {kSceneLoadInternal, true}, {kSceneLoadSingle, false}};
    for (const auto& c : cases)
    {
        GameObject* runtime = ObjectProduce<GameObject>();
        // The ID is taken before the load because the pointer dangles once a single load has
        // destroyed the object.
        const int32_t id = runtime->GetInstanceID();
        ASSERT_TRUE(LoadSceneImmediately("level", "assets", c.mode));
        EXPECT_EQ(FindRegisteredObject(id) != nullptr, c.kept) << c.mode;
        EXPECT_EQ(s_Seen.back().mode, c.mode);
    }
}

// Only the first scene's load, once it is in, runs the engine's after-first-scene list.
TEST_F(SceneLoadingTest, TheFirstSceneAloneRunsTheAfterFirstSceneList)
{
    // A member function of a local struct can reach static locals but not automatic ones. Being
    // static, the count is reset by hand for repeated runs in one process.
    static int s_Runs;
    s_Runs = 0;
    struct Counter
    {
        static void Run() { ++s_Runs; }
    };
    WriteFiles();
    GetEngineCallbacks().afterFirstSceneLoaded.Register(&Counter::Run);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    EXPECT_EQ(s_Runs, 1);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadSingle));
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    // Still one after a single and an additive load, so neither of them ran the list again.
    EXPECT_EQ(s_Runs, 1);
    GetEngineCallbacks().afterFirstSceneLoaded.Unregister(&Counter::Run);
}

// Only a preload list at local identifier 1 of the shared assets brings in assets of other files; the
// shared assets themselves load in full either way.
TEST_F(SceneLoadingTest, OnlyAPreloadListInTheSharedAssetsBringsInAssetsOfOtherFiles)
{
    WriteFiles();
    {
        // Asset 5 of "extra" is what each shared-assets file may or may not pull in: "listing"
        // names it from a preload list at 1, "other" has a plain referrer at 1 pointing to it, and
        // "absent" has nothing at 1.
        ObjectFileWriter extra(*m_Manager, "extra");
        TestReferrer* asset = extra.CreateObject<TestReferrer>(5);
        ObjectFileWriter listing(*m_Manager, "listing");
        listing.CreateObject<PreloadData>(1)->GetAssetsInternal().push_back(PPtr<Object>(asset->GetInstanceID()));
        ObjectFileWriter other(*m_Manager, "other");
        // Same identifier and same target as in "listing", but the wrong type: a reference from an
        // ordinary object must not act as a preload list.
        other.CreateObject<TestReferrer>(1)->m_Weak = PPtr<Object>(asset->GetInstanceID());
        ObjectFileWriter absent(*m_Manager, "absent");
        absent.CreateObject<TestReferrer>(2);
        ASSERT_TRUE(extra.Write(Path("extra").c_str()));
        ASSERT_TRUE(listing.Write(Path("listing").c_str()));
        ASSERT_TRUE(other.Write(Path("other").c_str()));
        ASSERT_TRUE(absent.Write(Path("absent").c_str()));
        DestroyEverything();
        RestartManager();
    }
    // "listing" has to come last. The loads are additive, so asset 5 could stay registered once
    // loaded and spoil the cases that expect it to be missing.
    const struct
    {
        const char* sharedAssets;
        int64_t ownObject;
        bool extraLoaded;
    } cases[] = {{"absent", 2, false}, {"other", 1, false}, {"listing", 1, true}};
    // Turns file and local identifier into an instance ID without loading the object; the first
    // two cases depend on it still being unregistered.
    const int32_t extra = m_Manager->GetInstanceID("extra", 5);
    LogCapture log;
    for (const auto& c : cases)
    {
        ASSERT_TRUE(LoadSceneImmediately("level", c.sharedAssets, kSceneLoadAdditive)) << c.sharedAssets;
        // The shared file's own object is checked in each case, so a missing asset 5 cannot be
        // explained by the shared file not having loaded at all.
        EXPECT_NE(FindRegisteredObject(m_Manager->GetInstanceID(c.sharedAssets, c.ownObject)), nullptr) << c.sharedAssets;
        EXPECT_EQ(FindRegisteredObject(extra) != nullptr, c.extraLoaded) << c.sharedAssets;
    }
    EXPECT_EQ(log.Count(), 0u);
}

// Assets stored in a level file are integrated as assets before the activation; only the rest is woken
// with the scene. Classes derived from an asset class count as it.
TEST_F(SceneLoadingTest, ALevelsOwnAssetsAreIntegratedBeforeTheSceneIsWoken)
{
    WriteFiles();
    {
        // A level with two assets, the material and the texture, next to ordinary scene objects.
        // Texture2D stands for the derived classes.
        ObjectFileWriter mixed(*m_Manager, "mixed");
        MakeGameObject(mixed, "Root", 1, 2);
        mixed.CreateObject<Material>(3);
        mixed.CreateObject<Texture2D>(4);
        mixed.CreateObject<TestReferrer>(5);
        ASSERT_TRUE(mixed.Write(Path("mixed").c_str()));
        DestroyEverything();
        RestartManager();
    }
    // Static because the callback below is registered as a plain function and so cannot capture
    // locals.
    static std::vector<std::string> s_Woken;
    static bool s_AssetsLive;
    s_Woken.clear();
    s_AssetsLive = false;
    const auto before = [](int32_t, AwakeQueue& queue, int32_t) {
        // Gathers the type names from every wake queue. What is queued here is what the scene's
        // activation is about to wake, so an asset showing up would mean it had not been
        // integrated beforehand.
        for (int32_t i = 0; i < kAwakeQueueCount; ++i)
            for (const AwakeQueue::Entry& entry : queue.Queue(i))
                s_Woken.push_back(entry.type->name);
        // The order among queues is not under test; sorting makes the comparison independent of
        // it.
        std::sort(s_Woken.begin(), s_Woken.end());
        // Checked at this very moment, because assets that are live only after the load would not
        // prove the order.
        s_AssetsLive = LevelObjectOf(TypeOf(Material)) != 0 && LevelObjectOf(TypeOf(Texture2D)) != 0;
    };
    GetSceneManagerCallbacks().beforeSceneAwake.Register(before);
    // The result is kept and asserted after unregistering, so a failed load cannot leave the test
    // with the callback still installed.
    const bool loaded = LoadSceneImmediately("mixed", "", kSceneLoadAdditive);
    GetSceneManagerCallbacks().beforeSceneAwake.Unregister(before);
    ASSERT_TRUE(loaded);
    // Exactly the game object, its transform and the referrer; Material and Texture2D are missing
    // because they were dealt with earlier.
    EXPECT_EQ(s_Woken, (std::vector<std::string>{"GameObject", "TestReferrer", "Transform"}));
    EXPECT_TRUE(s_AssetsLive);
}

// Each finished scene load reports its timings with the scene's build index and name.
TEST_F(SceneLoadingTest, AFinishedSceneLoadReportsItsTimings)
{
    WriteFiles();
    // The name is copied into a string, as the pointer handed to the callback need not stay valid
    // after it returns.
    struct Report
    {
        SceneLoadTiming timing;
        std::string name;
    };
    static std::vector<Report> s_Reports;
    s_Reports.clear();
    const auto record = [](const SceneLoadTiming& timing, const char* name) { s_Reports.push_back({timing, name}); };
    GetSceneLoadTimingCallbacks().Register(record);
    const bool first = LoadSceneImmediately("level", "assets", kSceneLoadFirstScene);
    const bool additive = LoadSceneImmediately("level", "assets", kSceneLoadAdditive);
    GetSceneLoadTimingCallbacks().Unregister(record);
    ASSERT_TRUE(first && additive);
    ASSERT_EQ(s_Reports.size(), 2u);
    // Expected build indices in load order: the first-scene load reports 0, the additive load by
    // name reports -1, meaning no build index.
    const int32_t indices[] = {0, -1};
    for (size_t i = 0; i < 2; ++i)
    {
        const SceneLoadTiming& t = s_Reports[i].timing;
        EXPECT_EQ(t.buildIndex, indices[i]);
        EXPECT_EQ(s_Reports[i].name, "level");
        // Reading the file has to take measurable time, whereas the completion and time-sliced
        // parts may round to zero.
        EXPECT_GT(t.performMs, 0.0f);
        EXPECT_GE(t.completionMs, 0.0f);
        EXPECT_GE(t.timeSlicedMs, 0.0f);
        // The total is compared with the parts one at a time, not with their sum.
        EXPECT_GE(t.totalMs, t.performMs);
        EXPECT_GE(t.totalMs, t.completionMs);
    }
}

// A scene is activated in the frame after the one whose step finished integrating its assets, never in it.
TEST_F(SceneLoadingTest, ASceneIsActivatedAFrameAfterItsAssetsAreIn)
{
    WriteFiles();
    // A first load starts the loading thread, so that the second is performed before any frame runs.
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    // From here the test plays the player loop itself: each update call below counts as one frame.
    PreloadManager& manager = *GetPreloadManager();
    LoadSceneOperation* operation = RuntimeSceneManagerCreateLoadOperation("level", "level", "assets", nullptr, -1, kSceneLoadAdditive, false);
    ASSERT_NE(operation, nullptr);
    RuntimeScene* scene = operation->GetScene();
    // Waits for the loading thread to take the operation up before any frame is counted; otherwise
    // frames spent on a still queued operation would satisfy the lower bound below for the wrong
    // reason.
    while (operation->GetState() == kPreloadQueued)
        std::this_thread::yield();
    int frames = 0;
    // The cap turns a load that never finishes into a failed check instead of a hang.
    while (scene->GetState() != kSceneLoaded && frames < 1000)
    {
        PreloadManagerUpdate(manager);
        ++frames;
    }
    EXPECT_EQ(scene->GetState(), kSceneLoaded);
    // One frame finishes integrating and a later one activates, so a result of 1 would mean both
    // happened in the same step.
    EXPECT_GE(frames, 2);
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    // Gives back the caller's reference, after the last read of the operation's progress.
    operation->Release();
}

TEST_F(SceneLoadingTest, AMissingLevelFileIsReportedAndNothingIsAnnounced)
{
    WriteFiles();
    LogCapture log;
    // The mode is that of a first scene, yet the failure is returned to the caller and logged, and
    // no scene-loaded callback follows.
    EXPECT_FALSE(LoadSceneImmediately("nolevel", "", kSceneLoadFirstScene));
    EXPECT_TRUE(log.Has("The scene file 'nolevel' could not be opened."));
    // The shared assets read for it are closed as after any scene load.
    EXPECT_FALSE(LoadSceneImmediately("nolevel", "assets", kSceneLoadAdditive));
    EXPECT_FALSE(m_Manager->IsStreamLoaded("assets"));
    EXPECT_TRUE(s_Seen.empty());
}

// A level file that opens with an error is reported with the persistent manager's own message, once.
TEST_F(SceneLoadingTest, ALevelFileThatFailsToOpenIsReportedWithItsLoadError)
{
    const unsigned char newer[20] = {0, 0, 0, 1, 0, 0, 0, 20, 0, 0, 0, 18, 0, 0, 0, 20, 0, 0, 0, 0};
    const unsigned char garbage[24] = {};
    // Ties the raw contents of a file to the exact message that opening it has to produce.
    const struct
    {
        const char* name;
        const unsigned char* bytes;
        size_t size;
        const char* message;
    } cases[] = {
        {"newer", newer, sizeof(newer), "Failed to load 'newer' because its serialized file version is higher than what this version of Orvix supports."},
        {"garbage", garbage, sizeof(garbage), "Unknown error occurred while loading 'garbage'."},
    };
    for (const auto& c : cases)
    {
        // Binary mode matters: text mode on Windows would alter bytes that look like line ends.
        FILE* f = fopen(Path(c.name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.bytes, 1, c.size, f);
        fclose(f);
        // A new capture for each file, so the count of one covers this load alone and shows that
        // the loader adds no second message of its own.
        LogCapture log;
        EXPECT_FALSE(LoadSceneImmediately(c.name, "", kSceneLoadAdditive));
        ASSERT_EQ(log.Count(), 1u) << c.name;
        EXPECT_EQ(log.Messages()[0].message, c.message);
        // Compared for equality, so the message must carry the error mode and no further flags.
        EXPECT_EQ(log.Messages()[0].mode, uint32_t(kLogModeError));
    }
    EXPECT_TRUE(s_Seen.empty());
}

TEST_F(SceneLoadingTest, RootsJoinTheSceneBeingLoadedAndASingleLoadReplacesTheLoadedScenes)
{
    WriteFiles();
    ASSERT_NE(GetRuntimeSceneManager(), nullptr);
    RuntimeScene* initial = RuntimeSceneManagerCreateInitialScene();
    ASSERT_NE(initial, nullptr);
    // The first load removes the initial scene, so its pointer must not be used afterwards; the
    // handle can still be looked up and then gives null.
    const int32_t initialHandle = initial->GetHandle();
    EXPECT_EQ(RuntimeSceneManagerActiveScene(), initial);

    // Made before the first scene and kept by it: it joined the initial scene and is left in none.
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* early = CreateGameObjectWithComponents("Early", transformOnly);
    ASSERT_NE(early, nullptr);
    Transform* earlyTransform = early->QueryComponent<Transform>();
    EXPECT_EQ(TransformGetScene(*earlyTransform), initial);
    // This flag is what lets the object outlive the first scene's load. Its transform ends up in
    // no scene, as the check after the load shows.
    early->SetHideFlags(kHideFlagDontUnloadLevelObject);

    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    RuntimeScene* first = RuntimeSceneManagerActiveScene();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RuntimeSceneManagerGetSceneByHandle(initialHandle), nullptr);
    EXPECT_EQ(RuntimeSceneManagerSceneCount(), 1u);
    EXPECT_EQ(first->GetState(), kSceneLoaded);
    EXPECT_STREQ(first->GetName().c_str(), "level");
    EXPECT_EQ(TransformGetScene(*earlyTransform), nullptr);
    // Stops the test if there is no root, since the next line reads root 0.
    ASSERT_EQ(first->GetRootCount(), 1u);
    Transform* root = first->GetRoot(0);
    EXPECT_STREQ(root->GetGameObject().GetName(), "Root");
    EXPECT_EQ(s_Seen.back().mode, kSceneLoadFirstScene);

    // An additive load adds a scene with its own copy of the level and leaves the active one.
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    EXPECT_EQ(RuntimeSceneManagerActiveScene(), first);
    ASSERT_EQ(RuntimeSceneManagerSceneCount(), 2u);
    RuntimeScene* second = RuntimeSceneManagerSceneAt(1);
    EXPECT_NE(second->GetHandle(), first->GetHandle());
    ASSERT_EQ(second->GetRootCount(), 1u);
    // The same level file gives a separate root for each load; the first scene's root is
    // untouched.
    EXPECT_NE(second->GetRoot(0), root);
    EXPECT_EQ(first->GetRoot(0), root);
    // Returns false because the scene is already the active one, so nothing changes.
    EXPECT_FALSE(RuntimeSceneManagerSetActiveScene(first));
    // A root joining a scene is announced.
    static std::vector<GameObject*> s_Entered;
    const auto entered = [](GameObject* go) { s_Entered.push_back(go); };
    s_Entered.clear();
    GetSceneManagerCallbacks().gameObjectSceneChanged.Register(entered);
    GameObject* late = CreateGameObjectWithComponents("Late", transformOnly);
    // Unregistered straight after the creation, so the list can hold only what that one call
    // announced, and the later destruction is not recorded.
    GetSceneManagerCallbacks().gameObjectSceneChanged.Unregister(entered);
    EXPECT_EQ(s_Entered, std::vector<GameObject*>{late});
    // A new root goes to the front: it becomes root 0 of the active scene, ahead of the level's
    // own root.
    ASSERT_EQ(first->GetRoot(0), late->QueryComponent<Transform>());
    const size_t roots = first->GetRootCount();
    DestroyObjectChecked(late, false);
    // Destroying a root object also takes it out of its scene's list, so no dead transform stays
    // behind.
    EXPECT_EQ(first->GetRootCount(), roots - 1);
}

TEST_F(SceneLoadingTest, ASingleLoadDestroysTheLevelItReplaces)
{
    WriteFiles();
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    const int32_t firstRoot = LevelObjectOf(TypeOf(GameObject));
    ASSERT_NE(firstRoot, 0);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadSingle));
    // Looked up by ID, because the object itself is gone.
    EXPECT_EQ(FindRegisteredObject(firstRoot), nullptr);
    // The level's new copy is the scene's one root.
    ASSERT_EQ(RuntimeSceneManagerSceneCount(), 1u);
    RuntimeScene* scene = RuntimeSceneManagerActiveScene();
    ASSERT_EQ(scene->GetRootCount(), 1u);
    EXPECT_NE(scene->GetRoot(0)->GetGameObject().GetInstanceID(), firstRoot);
    // Asks for the second non-persistent game object; 0 means the new root is the only one.
    EXPECT_EQ(LevelObjectOf(TypeOf(GameObject), 1), 0);
    // The collection queued behind a single load frees the shared asset only a weak reference names; it
    // loads again from its file on demand.
    const int32_t asset = m_Manager->GetInstanceID("assets", 3);
    // Order matters here: the lookup has to show the asset unloaded before the direct load brings
    // it back.
    EXPECT_EQ(FindRegisteredObject(asset), nullptr);
    EXPECT_NE(m_Manager->LoadObjectDirect(asset), nullptr);
}

// A job the device still waits for may read the level, so it finishes before any level object goes. The
// job is held back (collected, never kicked): only a wait on its fence runs it.
TEST_F(SceneLoadingTest, ASingleLoadFinishesTheDevicesPendingJobsBeforeTheLevelGoes)
{
    WriteFiles();
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    // Shared with the job, which may run on another thread, hence the atomics. It has to outlive
    // the job, which is given its bare address.
    struct Watch
    {
        int32_t root;
        std::atomic<int32_t> runs{0};
        std::atomic<bool> rootAlive{false};
    } watch;
    watch.root = LevelObjectOf(TypeOf(GameObject));
    ASSERT_NE(watch.root, 0);
    // Records whether the old root was still registered when the job ran, and counts runs to show
    // it ran exactly once.
    const JobFunction job = [](void* data) {
        Watch& w = *static_cast<Watch*>(data);
        w.rootAlive = FindRegisteredObject(w.root) != nullptr;
        ++w.runs;
    };

    JobQueue* queue = CreateJobQueue("Held Jobs", "Held Worker", 1);
    ASSERT_NE(queue, nullptr);
    // The device in use is remembered, since a local one takes its place for the length of the
    // test.
    GfxDevice* const saved = GetGfxDevicePtr();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    // A copy of the job's fence kept outside the block, so that it can still be waited on once the
    // dispatcher is gone.
    JobCompletionFence fence;
    bool finishedByTheLoad = false;
    {
        JobBatchDispatcher dispatcher;
        JobBatchDispatcherConstructOnQueue(dispatcher, queue, 0, kJobBatchNeverKick);
        JobCompletionFence slot;
        ASSERT_TRUE(JobBatchDispatcherScheduleJob(dispatcher, slot, job, &watch, dispatcher.defaultDependency));
        fence = slot;
        // This makes the job one the device waits for. The load never sees the fence directly and
        // can only finish the job by way of the device.
        device.AddPendingJobFence(slot);
        EXPECT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadSingle));
        // Has to be read before the SyncFence below, which would itself run the job and hide a
        // load that did not.
        finishedByTheLoad = IsFenceDone(fence);
    }
    // Ensures the job is over even if the load did not wait for it, before its queue and the data
    // it points to go away.
    SyncFence(fence);
    // The local device must be out of use before it is destroyed at the end of the test.
    SetGfxDevice(saved);
    JobQueueDestroy(queue);

    EXPECT_TRUE(finishedByTheLoad);
    EXPECT_EQ(watch.runs.load(), 1);
    // The root was alive when the job ran and is gone now, which places the job ahead of the
    // destruction.
    EXPECT_TRUE(watch.rootAlive.load());
    EXPECT_EQ(FindRegisteredObject(watch.root), nullptr);
}

TEST_F(SceneLoadingTest, RequestsForScenesOutsideTheBuildAreRefusedWithTheirReason)
{
    // Covers the three ways a request can fail: neither a name nor a valid index, a name that is
    // not found, and an index alone that is not in the build. The message names whichever of them
    // the caller gave.
    const struct
    {
        const char* name;
        int32_t index;
        const char* message;
    } cases[] = {
        {"", -1, "Cannot load scene: Invalid scene name (empty string) and invalid build index -1"},
        {"Nowhere", -3,
            "Scene 'Nowhere' couldn't be loaded because it has not been added to the build settings or the AssetBundle has not been loaded.\nTo add "
            "a scene to the build settings use the menu File->Build Settings..."},
        {"", 7,
            "Scene with build index: 7 couldn't be loaded because it has not been added to the build settings.\nTo add a scene to the build "
            "settings use the menu File->Build Settings..."},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        const size_t scenes = RuntimeSceneManagerSceneCount();
        EXPECT_EQ(RuntimeSceneManagerLoadScene(c.name, c.index, false, false), nullptr);
        EXPECT_TRUE(log.Has(c.message)) << c.index;
        // A refused request must not leave a half-made scene in the list.
        EXPECT_EQ(RuntimeSceneManagerSceneCount(), scenes);
    }
}

TEST_F(SceneLoadingTest, BuildScenesResolveToTheDataFilesTheBuildSettingsNamed)
{
    BuildSettings* settings = ObjectProduce<BuildSettings>();
    settings->m_Scenes.push_back(CoreString("Assets/Scenes/Title.orvix"));
    settings->m_Scenes.push_back(CoreString("Assets/Scenes/Main.orvix"));
    // Called by hand because the settings were filled in here rather than read from a file.
    settings->AwakeFromLoad(kDidLoadFromDisk);
    SetGameManager(kBuildSettingsSlot, settings);
    // A bare name, a partial path and a build index all have to reach the second entry. "Main"
    // matches Assets/Scenes/Main.orvix at index 1, which gives the files level1 and
    // sharedassets1.assets.
    const struct
    {
        const char* name;
        int32_t index;
    } cases[] = {{"Main", -1}, {"Scenes/Main", -1}, {"", 1}};
    for (const auto& c : cases)
    {
        SceneLookup found;
        ASSERT_TRUE(RuntimeSceneManagerLookUpScene(c.name, c.index, found)) << c.name;
        EXPECT_EQ(found.buildIndex, 1);
        EXPECT_STREQ(found.scenePath.c_str(), "Assets/Scenes/Main.orvix");
        EXPECT_STREQ(found.levelPath.c_str(), settings->GetLevelName(1).c_str());
        EXPECT_STREQ(found.levelPath.c_str(), "level1");
        EXPECT_STREQ(found.sharedAssetsPath.c_str(), "sharedassets1.assets");
    }
    // The slot is emptied before the object is destroyed, so the manager table never points at
    // freed settings.
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
}

TEST_F(SceneLoadingTest, KeptRootsSurviveASingleLoadAndScenesUnloadOrMergeByTheRules)
{
    WriteFiles();
    static std::vector<int32_t> s_Unloaded;
    s_Unloaded.clear();
    auto record = [](int32_t handle) { s_Unloaded.push_back(handle); };
    GetSceneManagerCallbacks().sceneUnloaded.Register(record);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    RuntimeScene* first = RuntimeSceneManagerActiveScene();
    ASSERT_NE(first, nullptr);

    // Only a root (or a component on one) moves into the don't-destroy scene.
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* kept = CreateGameObjectWithComponents("Kept", transformOnly);
    GameObject* child = CreateGameObjectWithComponents("Child", transformOnly);
    // Makes Child a non-root, which is what has it refused below.
    ASSERT_TRUE(TransformSetParent(*child->QueryComponent<Transform>(), kept->QueryComponent<Transform>(), 0));
    {
        LogCapture log;
        EXPECT_FALSE(RuntimeSceneManagerDontDestroyOnLoad(child));
        EXPECT_TRUE(log.Has("DontDestroyOnLoad only work for root GameObjects or components on root GameObjects."));
    }
    // Passing the transform instead of the game object covers the component form of the call.
    EXPECT_TRUE(RuntimeSceneManagerDontDestroyOnLoad(kept->QueryComponent<Transform>()));
    EXPECT_EQ(TransformGetScene(*kept->QueryComponent<Transform>()), RuntimeSceneManagerDontDestroyScene());
    // IDs and the scene's handle are read now, because the single load may destroy what the
    // pointers refer to.
    const int32_t keptID = kept->GetInstanceID(), childID = child->GetInstanceID();
    const int32_t firstHandle = first->GetHandle();
    // A keep flag set before the load is the owner's, and stays.
    child->SetHideFlags(child->GetHideFlags() | kHideFlagDontUnloadLevelObject);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadSingle));
    EXPECT_NE(FindRegisteredObject(keptID), nullptr);
    EXPECT_NE(FindRegisteredObject(childID), nullptr);
    // Surviving the load must not leave the keep flag on a root that did not have it, while the
    // child's, set by its owner, has to remain.
    EXPECT_EQ(kept->GetHideFlags() & kHideFlagDontUnloadLevelObject, 0u);
    EXPECT_NE(child->GetHideFlags() & kHideFlagDontUnloadLevelObject, 0u);
    // Takes off the flag set above, so it does not affect the unloading that follows.
    child->SetHideFlags(child->GetHideFlags() & ~kHideFlagDontUnloadLevelObject);
    EXPECT_NE(std::find(s_Unloaded.begin(), s_Unloaded.end(), firstHandle), s_Unloaded.end());
    RuntimeScene* second = RuntimeSceneManagerActiveScene();
    ASSERT_NE(second, nullptr);

    // The last loaded scene stays; an additive one unloads with its roots, or merges into another.
    {
        LogCapture log;
        // Refused with one logged message, since it would leave no loaded scene.
        EXPECT_FALSE(RuntimeSceneManagerUnloadScene(second));
        EXPECT_EQ(log.Count(), 1u);
    }
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    RuntimeScene* extra = RuntimeSceneManagerSceneAt(RuntimeSceneManagerSceneCount() - 1);
    ASSERT_NE(extra, second);
    // Root ID and handle are saved before unloading, which makes both the scene and its root
    // invalid.
    const int32_t extraRoot = extra->GetRoot(0)->GetGameObject().GetInstanceID();
    const int32_t extraHandle = extra->GetHandle();
    EXPECT_TRUE(RuntimeSceneManagerUnloadScene(extra));
    EXPECT_EQ(FindRegisteredObject(extraRoot), nullptr);
    EXPECT_EQ(s_Unloaded.back(), extraHandle);
    EXPECT_EQ(RuntimeSceneManagerGetSceneByHandle(extraHandle), nullptr);

    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    RuntimeScene* merged = RuntimeSceneManagerSceneAt(RuntimeSceneManagerSceneCount() - 1);
    Transform* movedRoot = merged->GetRoot(0);
    Transform* addedRoot = CreateGameObjectWithComponents("Added", transformOnly)->QueryComponent<Transform>();
    ASSERT_NE(addedRoot, nullptr);
    // A new object joins the active scene, so it has to be taken out of that scene before it is
    // added to the one to be merged.
    SceneRemoveRootTransform(*addedRoot);
    merged->AddRootTransform(*addedRoot);
    // Counted after the added root has left this scene, so the merge accounts for exactly two
    // more: the level's root and the added one.
    const size_t roots = second->GetRootCount();
    EXPECT_TRUE(RuntimeSceneManagerMergeScenes(merged, second));
    EXPECT_EQ(second->GetRootCount(), roots + 2);
    EXPECT_EQ(TransformGetScene(*movedRoot), second);
    // The merged roots keep their order.
    EXPECT_EQ(second->GetRoot(0), addedRoot);
    EXPECT_EQ(second->GetRoot(1), movedRoot);
    // The merged scene itself is gone; only the target remains.
    EXPECT_EQ(RuntimeSceneManagerSceneCount(), 1u);
    GetSceneManagerCallbacks().sceneUnloaded.Unregister(record);
}

// Unloading the active scene hands activity to the first other loaded scene, and the change names the
// scene that went as the previous one.
TEST_F(SceneLoadingTest, UnloadingTheActiveSceneNamesItAsThePreviousOne)
{
    WriteFiles();
    static std::vector<std::pair<int32_t, int32_t>> s_Changes;
    s_Changes.clear();
    // A null scene on either side is recorded as handle 0, so the callback can cope with a change
    // from or to no scene.
    auto record = [](RuntimeScene* previous, RuntimeScene* next) {
        s_Changes.push_back({previous ? previous->GetHandle() : 0, next ? next->GetHandle() : 0});
    };
    GetSceneManagerCallbacks().activeSceneChanged.Register(record);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    RuntimeScene* first = RuntimeSceneManagerActiveScene();
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    RuntimeScene* extra = RuntimeSceneManagerSceneAt(RuntimeSceneManagerSceneCount() - 1);
    ASSERT_TRUE(RuntimeSceneManagerSetActiveScene(extra));
    const int32_t extraHandle = extra->GetHandle();
    // Forgets the changes caused by the two loads and by activating the extra scene, leaving only
    // what the unload announces.
    s_Changes.clear();
    EXPECT_TRUE(RuntimeSceneManagerUnloadScene(extra));
    EXPECT_EQ(RuntimeSceneManagerActiveScene(), first);
    ASSERT_EQ(s_Changes.size(), 1u);
    // The handle was saved beforehand, because the scene it belongs to no longer exists at this
    // point.
    EXPECT_EQ(s_Changes[0].first, extraHandle);
    EXPECT_EQ(s_Changes[0].second, first->GetHandle());
    GetSceneManagerCallbacks().activeSceneChanged.Unregister(record);
}

namespace
{
// Writes down what the scene loader asks of realtime GI; the integration finishes on its second call.
class RecordingGI final : public IEnlighten
{
public:
    bool SetRendererEmission(int32_t, const ColorRGBA&) override { return false; }
    bool UpdateSystemMaterials(int32_t) override { return false; }
    void SceneLoaded(int32_t, int32_t) override {}
    void LoadSystemsForScene(int32_t, bool, const CoreString&, bool) override {}
    // The first call returns false and later ones true, so a loader that keeps asking until it
    // gets true leaves two entries. The settings' class name is recorded to show which object was
    // handed over.
    bool IntegrateSceneGIData(int32_t, int32_t, Object& settings, int32_t) override
    {
        calls.push_back(std::string("integrate ") + settings.GetClassName());
        return ++integrations >= 2;
    }
    void UpdateAllMaterials() override {}
    void UpdateEnvironment() override {}
    void BeginSceneLoad() override { calls.push_back("begin"); }
    bool HasRealtimeLightmaps() override { return realtime; }
    void RebuildSystemsAfterLoad() override { calls.push_back("rebuild"); }
    void ResetSelectionAfterLoad() override { calls.push_back("reset selection"); }
    // Switched by the test between loads; it decides whether the loader goes on to the two
    // after-load notices.
    bool realtime = false;
    std::vector<std::string> calls;
    int integrations = 0;
};

int s_KeyboardDrops = 0;
void CountKeyboardDrop() { ++s_KeyboardDrops; }

// Counts scene-change notices; the rest of the audio interface behaves as in NeutralAudio.
struct SceneChangeAudio : NeutralAudio
{
    int sceneChanges = 0;
    void PlaybackRegistrySceneLoad() override { ++sceneChanges; }
};
} // namespace

TEST_F(SceneLoadingTest, RealtimeGIHearsTheLoadStartAndIntegratesTheScenesLightmapSettings)
{
    WriteFiles();
    {
        ObjectFileWriter lit(*m_Manager, "lit");
        MakeGameObject(lit, "Root", 1, 2);
        // The one difference from the usual level that matters here: it gives the GI something to
        // integrate.
        lit.CreateObject<LightmapSettings>(30);
        ASSERT_TRUE(lit.Write(Path("lit").c_str()));
        DestroyEverything();
        RestartManager();
    }
    RecordingGI gi;
    SetEnlightenInterface(&gi);
    s_KeyboardDrops = 0;
    SetSceneLoadKeyboardFocusFunction(&CountKeyboardDrop);
    SceneChangeAudio audio;
    IAudio* installedAudio = GetAudioInterface();
    SetAudioInterface(&audio);
    ASSERT_TRUE(LoadSceneImmediately("lit", "", kSceneLoadSingle));
    // The second integrate entry comes from the first call returning false. With realtime off,
    // there is neither a rebuild nor a selection reset.
    EXPECT_EQ(gi.calls, (std::vector<std::string>{"begin", "integrate LightmapSettings", "integrate LightmapSettings"}));
    EXPECT_EQ(s_KeyboardDrops, 1) << "a single load drops the keyboard's focus";
    EXPECT_EQ(audio.sceneChanges, 1) << "and tells audio the scene changes";

    // Only the list of calls is cleared. The keyboard and audio counts carry on, so the later
    // checks for 1 mean that the additive load added nothing.
    gi.calls.clear();
    gi.realtime = true;
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    EXPECT_EQ(gi.calls, (std::vector<std::string>{"begin", "rebuild", "reset selection"}))
        << "realtime lightmaps on: the two after-load notices; a scene without lightmap settings has nothing to integrate";
    EXPECT_EQ(s_KeyboardDrops, 1) << "an additive load keeps it";
    EXPECT_EQ(audio.sceneChanges, 1);
    SetAudioInterface(installedAudio);
    SetSceneLoadKeyboardFocusFunction(nullptr);
    SetEnlightenInterface(nullptr);
}

namespace
{
// One shared list for both callbacks, so their order relative to each other shows in a single
// comparison.
std::vector<std::string> s_LightmapEvents;
void RecordLevelLoaded() { s_LightmapEvents.push_back("level loaded"); }
void RecordLightmapsLoaded(int32_t handle, const AwakeQueue& loaded, int32_t mode)
{
    RuntimeScene* scene = RuntimeSceneManagerGetSceneByHandle(handle);
    const bool levelObjectQueued = !loaded.Queue(14).empty() || !loaded.Queue(7).empty();
    // Builds one line from the mode, the scene's state and the queues. A single load caught while
    // its scene is still loading gives "lightmaps 0 before finish with the scene's objects"; a
    // scene that is not found or no longer loading reads "after finish".
    s_LightmapEvents.push_back("lightmaps " + std::to_string(mode) + (scene && scene->GetState() == kSceneLoading ? " before finish" : " after finish") +
                               (levelObjectQueued ? " with the scene's objects" : ""));
}
} // namespace

// The lightmap settings take in a scene once everything its activation announces has run, before the load
// finishes and makes the scene loaded.
TEST_F(SceneLoadingTest, LightmapsTakeInTheSceneAfterItsActivationAndBeforeItsLoadFinishes)
{
    WriteFiles();
    s_LightmapEvents.clear();
    GetSceneManagerCallbacks().levelLoaded.Register(&RecordLevelLoaded);
    // Setting the function returns the one it replaces, which is put back after the two loads.
    const SceneLightmapsLoadedFunction previous = SetSceneLightmapsLoadedFunction(&RecordLightmapsLoaded);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadSingle));
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadAdditive));
    SetSceneLightmapsLoadedFunction(previous);
    GetSceneManagerCallbacks().levelLoaded.Unregister(&RecordLevelLoaded);
    // "level loaded" appears once and comes first: the single load announces it before the
    // lightmaps are taken in, and the additive load does not announce it.
    EXPECT_EQ(s_LightmapEvents, (std::vector<std::string>{"level loaded", "lightmaps 0 before finish with the scene's objects",
                                    "lightmaps 1 before finish with the scene's objects"}));
}
