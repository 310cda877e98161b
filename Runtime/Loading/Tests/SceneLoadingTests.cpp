#include <algorithm>
#include <vector>

#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Loading/Tests/LoadingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// A level's objects are the scene's own copies, not mapped to the file: found among the registered
// objects as the ones that are not persistent.
int32_t LevelObjectOf(const Type* type, size_t nth = 0)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(type, objects, true);
    for (Object* object : objects)
        if (!object->IsPersistent() && nth-- == 0)
            return object->GetInstanceID();
    return 0;
}

bool Woken(int32_t id)
{
    const auto& order = TestReferrer::s_AwakeOrder;
    return std::find(order.begin(), order.end(), id) != order.end();
}

class SceneLoadingTest : public LoadingTest
{
protected:
    struct Seen
    {
        int32_t mode;
        bool levelObjectRegistered;
        bool levelObjectWoken;
        bool listedAssetWoken;
    };
    static inline std::vector<Seen> s_Seen;
    static inline SceneLoadingTest* s_Test = nullptr;

    static void OnSceneLoaded(RuntimeScene*, SceneLoadInfo*, int32_t mode)
    {
        const int32_t level = LevelObjectOf(TypeOf(TestReferrer));
        s_Seen.push_back({mode, level != 0 && FindRegisteredObject(level) != nullptr, Woken(level), Woken(s_Test->m_Manager->GetInstanceID("assets", 3))});
    }

    void SetUp() override
    {
        LoadingTest::SetUp();
        s_Test = this;
        s_Seen.clear();
        GetSceneLoadedCallbacks().Register(&OnSceneLoaded);
    }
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
        preload->GetAssetsInternal().push_back(PPtr<Object>(asset->GetInstanceID()));
        referrer->m_Weak = PPtr<Object>(asset->GetInstanceID());
        ASSERT_TRUE(level.Write(Path("level").c_str()));
        ASSERT_TRUE(assets.Write(Path("assets").c_str()));
        DestroyEverything();
        RestartManager();
        TestReferrer::s_AwakeOrder.clear();
    }
};
} // namespace

TEST_F(SceneLoadingTest, CallbacksRunBetweenRegistrationAndWakingAfterTheListedAssets)
{
    WriteFiles();
    LogCapture log;
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    ASSERT_EQ(s_Seen.size(), 1u);
    EXPECT_EQ(s_Seen[0].mode, kSceneLoadFirstScene);
    EXPECT_TRUE(s_Seen[0].levelObjectRegistered);
    EXPECT_FALSE(s_Seen[0].levelObjectWoken);
    EXPECT_TRUE(s_Seen[0].listedAssetWoken);

    EXPECT_TRUE(Woken(LevelObjectOf(TypeOf(TestReferrer))));
    GameObject* root = dynamic_object_cast<GameObject>(FindRegisteredObject(LevelObjectOf(TypeOf(GameObject))));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName(), "Root");
    EXPECT_EQ(LevelObjectOf(TypeOf(TimeManager)), 0);
    EXPECT_EQ(m_Manager->GetPendingCount(), 0u);
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(SceneLoadingTest, OnlySingleAndFirstSceneLoadsReplaceTheLevelsObjects)
{
    WriteFiles();
    LogCapture log;
    const struct
    {
        SceneLoadMode mode;
        bool kept;
    } cases[] = {{kSceneLoadAdditive, true}, {kSceneLoadInternal, true}, {kSceneLoadSingle, false}};
    for (const auto& c : cases)
    {
        GameObject* runtime = ObjectProduce<GameObject>();
        const int32_t id = runtime->GetInstanceID();
        ASSERT_TRUE(LoadSceneImmediately("level", "assets", c.mode));
        EXPECT_EQ(FindRegisteredObject(id) != nullptr, c.kept) << c.mode;
        EXPECT_EQ(s_Seen.back().mode, c.mode);
    }
}

TEST_F(SceneLoadingTest, AMissingLevelFileIsReportedAndNothingIsAnnounced)
{
    LogCapture log;
    EXPECT_FALSE(LoadSceneImmediately("nolevel", "", kSceneLoadFirstScene));
    EXPECT_TRUE(log.Has("The scene file 'nolevel' could not be opened."));
    EXPECT_TRUE(s_Seen.empty());
}

TEST_F(SceneLoadingTest, RootsJoinTheSceneBeingLoadedAndASingleLoadReplacesTheLoadedScenes)
{
    WriteFiles();
    ASSERT_NE(GetRuntimeSceneManager(), nullptr);
    RuntimeScene* initial = RuntimeSceneManagerCreateInitialScene();
    ASSERT_NE(initial, nullptr);
    const int32_t initialHandle = initial->GetHandle();
    EXPECT_EQ(RuntimeSceneManagerActiveScene(), initial);

    // Made before the first scene and kept by it: it joined the initial scene and is left in none.
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* early = CreateGameObjectWithComponents("Early", transformOnly);
    ASSERT_NE(early, nullptr);
    Transform* earlyTransform = early->QueryComponent<Transform>();
    EXPECT_EQ(TransformGetScene(*earlyTransform), initial);
    early->SetHideFlags(kHideFlagDontUnloadLevelObject);

    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    RuntimeScene* first = RuntimeSceneManagerActiveScene();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(RuntimeSceneManagerGetSceneByHandle(initialHandle), nullptr);
    EXPECT_EQ(RuntimeSceneManagerSceneCount(), 1u);
    EXPECT_EQ(first->GetState(), kSceneLoaded);
    EXPECT_STREQ(first->GetName().c_str(), "level");
    EXPECT_EQ(TransformGetScene(*earlyTransform), nullptr);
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
    EXPECT_NE(second->GetRoot(0), root);
    EXPECT_EQ(first->GetRoot(0), root);
    EXPECT_FALSE(RuntimeSceneManagerSetActiveScene(first));
    GameObject* late = CreateGameObjectWithComponents("Late", transformOnly);
    ASSERT_EQ(first->GetRoot(0), late->QueryComponent<Transform>());
    const size_t roots = first->GetRootCount();
    DestroyObjectChecked(late, false);
    EXPECT_EQ(first->GetRootCount(), roots - 1);
}

TEST_F(SceneLoadingTest, ASingleLoadDestroysTheLevelItReplaces)
{
    WriteFiles();
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadFirstScene));
    const int32_t firstRoot = LevelObjectOf(TypeOf(GameObject));
    ASSERT_NE(firstRoot, 0);
    ASSERT_TRUE(LoadSceneImmediately("level", "assets", kSceneLoadSingle));
    EXPECT_EQ(FindRegisteredObject(firstRoot), nullptr);
    // The level's new copy is the scene's one root.
    ASSERT_EQ(RuntimeSceneManagerSceneCount(), 1u);
    RuntimeScene* scene = RuntimeSceneManagerActiveScene();
    ASSERT_EQ(scene->GetRootCount(), 1u);
    EXPECT_NE(scene->GetRoot(0)->GetGameObject().GetInstanceID(), firstRoot);
    EXPECT_EQ(LevelObjectOf(TypeOf(GameObject), 1), 0);
    // The collection queued behind a single load frees the shared asset only a weak reference names; it
    // loads again from its file on demand.
    const int32_t asset = m_Manager->GetInstanceID("assets", 3);
    EXPECT_EQ(FindRegisteredObject(asset), nullptr);
    EXPECT_NE(m_Manager->LoadObjectDirect(asset), nullptr);
}
