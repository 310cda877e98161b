#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"

namespace
{
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = [] {
        MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
        InitializeGameManagerTypes();
    };
    hooks.afterClassInitializers = [] { MessageHandlerResolve(GetMessageHandler()); };
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));

class ContentBuilderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvix-content-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        m_Data = m_Root + "/Data";
        CreateFileSystem();
    }
    void TearDown() override
    {
        DestroyAllObjects();
        DestroyPathNamePersistentManager();
        DestroyFileSystem();
        nftw(m_Root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }
    // What the player does at start-up: a fresh manager over the data folder.
    void StartPlayerManager()
    {
        DestroyAllObjects();
        DestroyPathNamePersistentManager();
        CreatePathNamePersistentManager()->SetDataFolder(m_Data.c_str());
    }
    static void DestroyAllObjects()
    {
        for (int32_t slot = 0; slot < kManagerCount; ++slot)
            SetGameManager(slot, nullptr);
        dynamic_array<Object*> objects(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(GameObject), objects, true);
        for (Object* go : objects)
        {
            static_cast<GameObject*>(go)->WillDestroyGameObject();
            if (Transform* t = static_cast<GameObject*>(go)->QueryComponent<Transform>())
                TransformDetachForDestroy(*t);
        }
        objects.clear();
        for (const Type* type : {TypeOf(Component), TypeOf(GameObject), TypeOf(NamedObject), TypeOf(GameManager)})
            CollectObjectsOfType(type, objects, true);
        for (Object* object : objects)
        {
            object->SetIsPersistent(false);
            DestroyObjectAndFree(object);
        }
    }
    std::string Data(const char* name) const { return m_Data + "/" + name; }

    std::string m_Root;
    std::string m_Data;
};

TEST_F(ContentBuilderTest, BuiltFilesAreVersion17LittleEndianSortedAlignedWithTypeTrees)
{
    ContentBuildResult result;
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str(), &result));
    ASSERT_EQ(result.files.size(), 5u);
    StartPlayerManager();
    for (const char* name : {"globalgamemanagers", "globalgamemanagers.assets", "level0", "sharedassets0.assets"})
    {
        SerializedFile* file = GetPathNamePersistentManager()->GetSerializedFile(Data(name).c_str());
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(file->GetFormatVersion(), 17);
        EXPECT_FALSE(file->IsBigEndian());
        EXPECT_TRUE(file->HasTypeTrees());
        EXPECT_EQ(file->GetTargetPlatform(), 9);
        ASSERT_GT(file->GetObjectCount(), 0u) << name;
        for (size_t i = 0; i < file->GetObjectCount(); ++i)
        {
            EXPECT_EQ(file->GetObjectAt(i).byteStart % 4, 0u);
            if (i)
            {
                EXPECT_LT(file->GetObjectAt(i - 1).localIdentifier, file->GetObjectAt(i).localIdentifier);
            }
        }
    }
    EXPECT_EQ(GetPathNamePersistentManager()->GetSerializedFile("globalgamemanagers.assets")->GetClassID(1), TypeOf(PreloadData)->classID);
    EXPECT_EQ(GetPathNamePersistentManager()->GetSerializedFile("globalgamemanagers")->GetClassID(kTimeManagerSlot + 1), TypeOf(TimeManager)->classID);
}

TEST_F(ContentBuilderTest, StartUpLoadsTheBuiltManagersAndTheFirstScene)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    EXPECT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    EXPECT_TRUE(GetGameManagerByIndex(kInputManagerSlot)->Is<InputManager>());
    EXPECT_TRUE(GetGameManagerByIndex(kRuntimeInitializeOnLoadManagerSlot)->Is<RuntimeInitializeOnLoadManager>());
    EXPECT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    EXPECT_TRUE(GetGameManagerByIndex(kTimeManagerSlot)->Is<TimeManager>());
    ASSERT_NE(GetResourceManager(), nullptr);
    EXPECT_TRUE(GetResourceManager()->GetContainer().empty());
    EXPECT_EQ(log.Count(), 0u);

    // The same file named by its relative and its absolute path is one file.
    PathNamePersistentManager& manager = *GetPathNamePersistentManager();
    EXPECT_EQ(manager.FindOrInsertPathName("level0", true), manager.FindOrInsertPathName(Data("level0").c_str(), true));
    ASSERT_EQ(manager.LoadFileCompletelyAndIntegrate("level0"), 0);
    GameObject* tower = dynamic_object_cast<GameObject>(FindRegisteredObject(manager.GetInstanceID("level0", 1)));
    ASSERT_NE(tower, nullptr);
    EXPECT_STREQ(tower->GetName(), "Tower");
    Transform* t = tower->QueryComponent<Transform>();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetChildCount(), 1u);
    EXPECT_STREQ(t->GetChild(0)->GetGameObject().GetName(), "Platform");
    EXPECT_EQ(TransformGetWorldPosition(*t->GetChild(0)), Vector3f(0, -1.5f, 0));
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(ContentBuilderTest, TheFirstSceneOfTheBuildSettingsLoadsThroughTheSceneLoadedCallbacks)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    ASSERT_NE(GetBuildSettingsPtr(), nullptr);
    EXPECT_EQ(strncmp(GetEngineVersion(), GetBuildSettingsPtr()->m_Version.c_str(), GetBuildSettingsPtr()->m_Version.size()), 0);

    static std::vector<int32_t> s_Modes;
    s_Modes.clear();
    auto record = [](RuntimeScene*, SceneLoadInfo*, int32_t mode) { s_Modes.push_back(mode); };
    GetSceneLoadedCallbacks().Register(record);
    EngineServices& s = GetEngineServices();
    ASSERT_NE(s.firstScenePath, nullptr);
    ASSERT_NE(s.loadFirstSceneFile, nullptr);
    ASSERT_STREQ(s.firstScenePath(), "Assets/Scenes/Tower.orvix");
    EXPECT_EQ(s.loadFirstSceneFile(s.firstScenePath(), true), nullptr);
    GetSceneLoadedCallbacks().Unregister(record);

    EXPECT_EQ(s_Modes, (std::vector<int32_t>{2}));
    // The scene's objects are its own copies: the tower is the loaded scene's root.
    RuntimeScene* scene = RuntimeSceneManagerActiveScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->GetRootCount(), 1u);
    EXPECT_STREQ(scene->GetRoot(0)->GetGameObject().GetName(), "Tower");
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(ContentBuilderTest, MissingManagersAndPreloadDataAreReportedByStartUp)
{
    CreatePathNamePersistentManager()->SetDataFolder(m_Data.c_str());
    ASSERT_TRUE(CreateDirectoryRecursive(CoreString(m_Data.c_str())));
    {
        // Player settings only: the input manager (slot 1) is missing.
        ObjectFileWriter managers(*GetPathNamePersistentManager(), "globalgamemanagers");
        managers.CreateObject<PlayerSettings>(kPlayerSettingsSlot + 1);
        ASSERT_TRUE(managers.Write(Data("globalgamemanagers").c_str()));
        ObjectFileWriter assets(*GetPathNamePersistentManager(), "globalgamemanagers.assets");
        assets.CreateObject<TimeManager>(2);
        ASSERT_TRUE(assets.Write(Data("globalgamemanagers.assets").c_str()));
    }
    StartPlayerManager();
    EXPECT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(),
        "Failed to load InputManager (internal index #1).\r\nMost likely data file is corrupted, or built with mismatching\r\neditor and "
        "platform support versions.");
    EXPECT_EQ(GetGameManagerByIndex(kBuildSettingsSlot), nullptr);
    EXPECT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(),
        "PreloadData is missing. It should always be there.");
}
} // namespace
