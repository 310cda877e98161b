/*
 * Builds the game's player data into a temporary folder and reads it back the way the player does,
 * checking the file format, the global managers, the first scene, sprites, shaders and the GUI
 * skin. The usual path is BuildPlayerData, then StartPlayerManager, which drops the objects and
 * the file manager left by the build so that what follows comes from the files. The global
 * managers load next, then their assets, then the scene, each step relying on the one before. Some
 * tests write small files by hand, damage a built one or mount the archive in place of the loose
 * files. LogCapture is usually opened after the build, so that only messages from loading are
 * judged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Game/Core/AnimatorStates.h"
#include "Game/Core/GameFlow.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Game/Core/ScreenHelpers.h"
#include "Game/Core/Screens.h"
#include "Game/Core/Themes.h"
#include "Game/MerrowKit/KitCrossPromoPlayers.h"
#include "Modules/Video/VideoPlayer.h"
#include "Host/SDKs/SdkFake.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Particles/Particles.h"
#include "Managed/UI/Controls/Button.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/StandaloneInputModule.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/IMGUI/GUI.h"
#include "Managed/UI/Layout/CanvasScaler.h"
#include "Managed/UI/Layout/GridLayoutGroup.h"
#include "Managed/UI/Layout/LinearLayoutGroup.h"
#include "Managed/UI/Masking/RectMask2D.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Modules/Physics/Collider.h"
#include "Modules/Physics/MeshCollider.h"
#include "Modules/Physics/PhysicMaterial.h"
#include "Modules/Physics/Rigidbody.h"
#include "Modules/Text/Font.h"
#include "Modules/UI/Canvas.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Archive/ArchiveFileSystem.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuilderTestSupport.h"

namespace
{
// Compares exact names in the scene's root order, so the first of two equal names wins, and gives
// null when none matches. Hidden roots such as SkinCanvas are in the list too.
GameObject* FindRoot(const RuntimeScene& scene, const char* name)
{
    for (size_t i = 0; i < scene.GetRootCount(); ++i)
        if (strcmp(scene.GetRoot(i)->GetGameObject().GetName(), name) == 0)
            return &scene.GetRoot(i)->GetGameObject();
    return nullptr;
}
// Splits the message handler's set-up in two: it is initialised from the type registry, so the
// runtime types must exist first, and resolved only after the class initialisers have run.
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

// Gives each test its own temporary root and tears the engine's global state down again. The data
// folder below the root does not exist until a build or CreateDirectoryRecursive makes it.
class ContentBuilderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/orvix-content-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        m_Data = m_Root + "/Data";
        CreateFileSystem();
        // The HUD's canvas scaler reads the screen when the first scene wakes.
        CreateScreenManager();
        // The kit's cross-promotion asks its server at start-up, as in the player (where nothing listens).
        static const bool s_WebRequests = [] {
            // The initialiser of a function-local static runs once per process, at the first
            // test's set-up. Later tests share the worker and the request manager, and TearDown
            // leaves both alone.
            ExecuteRuntimeInitializations();
            CreateBackgroundWorker();
            OrvixWebRequestManagerInitialize();
            return true;
        }();
        ASSERT_TRUE(s_WebRequests);
    }
    void TearDown() override
    {
        // Objects go first, while the screen manager and the persistent manager they were loaded
        // with are still there.
        DestroyAllObjects();
        DestroyScreenManager();
        DestroyPathNamePersistentManager();
        // Loading waits for texture uploads, which read through the read manager's file cache: its
        // handles go before the file system they were opened through.
        CoreString cached[kAsyncReadFileCacheSize];
        // The array has one entry per cache slot; a slot that comes back empty has no file to
        // close and is skipped.
        AsyncReadManagerGetCachedPaths(cached);
        for (const CoreString& path : cached)
            if (!path.empty())
                AsyncReadManagerCloseFile(path);
        DestroyFileSystem();
        // FTW_DEPTH visits a folder's contents before the folder itself, which remove needs since
        // it deletes only empty folders. FTW_PHYS keeps the walk from following symbolic links out
        // of the temporary root.
        nftw(m_Root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }
    // What the player does at start-up: a fresh manager over the data folder.
    void StartPlayerManager()
    {
        // Whatever the build or an ObjectFileWriter left in memory is destroyed here. Without this
        // a later lookup could find those objects and the test would pass without reading the
        // file.
        DestroyAllObjects();
        DestroyPathNamePersistentManager();
        // With the data folder set, a bare name such as level0 and its full path lead to the same
        // file.
        CreatePathNamePersistentManager()->SetDataFolder(m_Data.c_str());
        // The built-in resources are asked for under a library path, while the build writes them
        // into the data folder; the remap joins the two.
        PathNamePersistentManagerRemapPath("library/orvix default resources", Data("orvix default resources").c_str());
    }
    static void DestroyAllObjects() { DestroyAllBuiltObjects(); }
    // Returns a new string, so a pointer from c_str() on the result is good only until the end of
    // the full expression, as in the calls that pass it straight on.
    std::string Data(const char* name) const { return m_Data + "/" + name; }

    std::string m_Root;
    std::string m_Data;
};

// The first scene's roots (in name order): the ball, the event system and the HUD (which draws the unlock
// markers), the camera (with the screens' progress marker, whose sparks ride on it), the ring-pass effect
// the game copies, the skin grid's canvas and the tower.
void ExpectGameRoots(RuntimeScene& scene)
{
    // The names are sorted before the comparison, so the order of roots in the file does not
    // matter, but a missing, extra or doubled root fails.
    std::vector<std::string> roots;
    for (size_t i = 0; i < scene.GetRootCount(); ++i)
        roots.push_back(scene.GetRoot(i)->GetGameObject().GetName());
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<std::string>{"Ball", "EventSystem", "HUD", "Main Camera", "RingPassEffect", "ShellProbe", "SkinCanvas", "Sun", "Tower"}));
}

// Opens each built file through the fresh manager and reads its header and object table without
// loading the objects.
TEST_F(ContentBuilderTest, BuiltFilesAreVersion17LittleEndianSortedAlignedWithTypeTrees)
{
    ContentBuildResult result;
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str(), &result));
    ASSERT_EQ(result.files.size(), 12u); // the archive, the texture and sound resources, the SDK fakes' settings and the facade assembly's marker, Managed/OrvixEngine.dll, among them
    StartPlayerManager();
    for (const char* name : {"globalgamemanagers", "globalgamemanagers.assets", "level0", "sharedassets0.assets", "resources.assets",
             "orvix default resources"})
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
            // Records start on four-byte boundaries.
            EXPECT_EQ(file->GetObjectAt(i).byteStart % 4, 0u);
            if (i)
            {
                // The comparison is strict, so it rules out duplicate identifiers as well as wrong
                // order. The guard above skips the first object, which has no predecessor; i - 1
                // would wrap around there.
                EXPECT_LT(file->GetObjectAt(i - 1).localIdentifier, file->GetObjectAt(i).localIdentifier);
            }
        }
    }
    // Identifiers start at 1. The assets file keeps its preload data at 1, and a manager's
    // identifier in globalgamemanagers is its slot plus one, a rule the tests below use to find
    // records.
    EXPECT_EQ(GetPathNamePersistentManager()->GetSerializedFile("globalgamemanagers.assets")->GetClassID(1), TypeOf(PreloadData)->classID);
    EXPECT_EQ(GetPathNamePersistentManager()->GetSerializedFile("globalgamemanagers")->GetClassID(kTimeManagerSlot + 1), TypeOf(TimeManager)->classID);
}

// Follows the two stages of manager loading, then loads level0 as a plain file, without the scene
// loading code, to look at the tower's hierarchy.
TEST_F(ContentBuilderTest, StartUpLoadsTheBuiltManagersAndTheFirstScene)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    // The loaders return an error text, and an empty string means success. The input manager comes
    // from this first file, while the time manager is checked after the second call.
    EXPECT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    EXPECT_TRUE(GetGameManagerByIndex(kInputManagerSlot)->Is<InputManager>());
    EXPECT_TRUE(GetGameManagerByIndex(kRuntimeInitializeOnLoadManagerSlot)->Is<RuntimeInitializeOnLoadManager>());
    EXPECT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    EXPECT_TRUE(GetGameManagerByIndex(kTimeManagerSlot)->Is<TimeManager>());
    // The engine's own shaders wait in the built-in resources until a reference or a name first asks for them.
    GraphicsSettings* graphics = dynamic_object_cast<GraphicsSettings>(GetGameManagerByIndex(kGraphicsSettingsSlot));
    ASSERT_NE(graphics, nullptr);
    // The setting holds a non-zero instance id while no object is registered under it: the
    // reference is known but its shader is not loaded yet.
    ASSERT_NE(graphics->m_Deferred.m_Shader, 0);
    EXPECT_EQ(FindRegisteredObject(graphics->m_Deferred.m_Shader), nullptr);
    EXPECT_EQ(FindRegisteredObject(graphics->m_LensFlare.m_Shader), nullptr);
    // Asking by name loads the shader, and it must arrive under the very id the settings hold. The
    // next check loads another shader by its reference instead.
    Shader* deferred = FindShaderByName("Hidden/Internal-DeferredShading");
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(deferred->GetInstanceID(), graphics->m_Deferred.m_Shader);
    EXPECT_NE(PPtr<Shader>(graphics->m_LensFlare.m_Shader).Get(), nullptr);
    ASSERT_NE(GetResourceManager(), nullptr);
    // The game's prefab singletons, its text table and the kit's settings, by lower-case path.
    std::vector<std::string> resources;
    // The keys are compared in the container's own order, without sorting, so the expected list
    // has to follow that order.
    for (const auto& entry : GetResourceManager()->GetContainer())
        resources.push_back(entry.first.c_str());
    EXPECT_EQ(resources, (std::vector<std::string>{"kitadglue", "localisation", "localisation/strings", "merrowsettings", "missiontracker"}));
    EXPECT_EQ(log.Count(), 0u);

    // The same file named by its relative and its absolute path is one file.
    PathNamePersistentManager& manager = *GetPathNamePersistentManager();
    EXPECT_EQ(manager.FindOrInsertPathName("level0", true), manager.FindOrInsertPathName(Data("level0").c_str(), true));
    // The result 0 stands for success. The objects are then registered and can be found by
    // instance id alone.
    ASSERT_EQ(manager.LoadFileCompletelyAndIntegrate("level0"), 0);
    // The tower is expected as object 1 of level0, so a build that numbers the scene's objects
    // differently has to change this lookup.
    GameObject* tower = dynamic_object_cast<GameObject>(FindRegisteredObject(manager.GetInstanceID("level0", 1)));
    ASSERT_NE(tower, nullptr);
    EXPECT_STREQ(tower->GetName(), "Tower");
    Transform* t = tower->QueryComponent<Transform>();
    ASSERT_NE(t, nullptr);
    // Children keep their stored order: the platform is child 0 and the column child 1.
    ASSERT_EQ(t->GetChildCount(), 2u);
    EXPECT_STREQ(t->GetChild(0)->GetGameObject().GetName(), "Platform");
    EXPECT_STREQ(t->GetChild(1)->GetGameObject().GetName(), "Column");
    EXPECT_EQ(TransformGetWorldPosition(*t->GetChild(0)), Vector3f(0, -1.5f, 0));
    EXPECT_EQ(log.Count(), 0u);
}

// Loads the first scene through the path named in the build settings, with a callback registered,
// and then checks the camera, the graphics settings and the load probe's values.
TEST_F(ContentBuilderTest, TheFirstSceneOfTheBuildSettingsLoadsThroughTheSceneLoadedCallbacks)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    // The SDKs' own settings, as the player reads them before the engine starts.
    ASSERT_TRUE(host::sdk::LoadFakeSettings(Data("sdk-fakes.json").c_str()));
    LogCapture log;
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    ASSERT_NE(GetBuildSettingsPtr(), nullptr);
    // Compares only as many characters as the stored version has, so a running version that goes
    // on after them still matches.
    EXPECT_EQ(strncmp(GetEngineVersion(), GetBuildSettingsPtr()->m_Version.c_str(), GetBuildSettingsPtr()->m_Version.size()), 0);
    // The player tries OpenGL ES 3, then 2, and the shell reads that list from the settings.
    EXPECT_EQ(std::vector<int32_t>(GetBuildSettingsPtr()->m_GraphicsAPIs.begin(), GetBuildSettingsPtr()->m_GraphicsAPIs.end()), (std::vector<int32_t>{11, 8}));
    // Room for three although two are expected, so a third entry would show in the returned count.
    int32_t apis[3] = {};
    EXPECT_EQ(EngineGraphicsAPIList(3, apis), 2);
    EXPECT_EQ(apis[0], apiOpenGLES3);

    // A static variable can be used by the lambda without a capture, so the lambda stays
    // convertible to a plain function pointer. It is cleared because it outlives the test and
    // would keep its values if the test ran again in the same process.
    static std::vector<int32_t> s_Modes;
    s_Modes.clear();
    auto record = [](RuntimeScene*, SceneLoadInfo*, int32_t mode) { s_Modes.push_back(mode); };
    GetSceneLoadedCallbacks().Register(record);
    ASSERT_STREQ(FirstScenePath(), "Assets/Scenes/Tower.orvix");
    // The callback runs during this call, which is why it is registered just before and taken out
    // just after; a later scene load must not add to s_Modes.
    EXPECT_EQ(LoadFirstSceneFile(FirstScenePath(), false), nullptr);
    GetSceneLoadedCallbacks().Unregister(record);

    // One entry proves that the callback ran exactly once for the scene.
    EXPECT_EQ(s_Modes, (std::vector<int32_t>{2}));
    // The scene's objects are its own copies: the tower is the loaded scene's root.
    RuntimeScene* scene = RuntimeSceneManagerActiveScene();
    ASSERT_NE(scene, nullptr);
    ExpectGameRoots(*scene);
    ASSERT_NE(FindRoot(*scene, "Tower"), nullptr);
    // The main camera, tagged for the game to find, clears to its background and looks at the tower.
    ASSERT_NE(FindRoot(*scene, "Main Camera"), nullptr);
    GameObject& cameraObject = *FindRoot(*scene, "Main Camera");
    // Tag 5 is MainCamera, as the tag manager's own lookup shows in the test of the global
    // managers.
    EXPECT_EQ(cameraObject.GetTag(), 5);
    Camera* camera = cameraObject.QueryComponent<Camera>();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetClearFlags(), static_cast<uint32_t>(kCameraClearSolidColor));
    EXPECT_TRUE(camera->IsValidToRender());
    // The point is the platform's position in the tower; a positive viewport z means that it lies
    // in front of the camera.
    EXPECT_GT(camera->WorldToViewportPoint(Vector3f(0, -1.5f, 0)).z, 0.0f);
    // Every tier renders forward; the quality levels are the built-in six.
    ASSERT_TRUE(GraphicsSettingsExists());
    for (int32_t tier = 0; tier < 3; ++tier)
        EXPECT_EQ(GetGraphicsSettings().GetTierSettings(tier).renderingPath, kRenderingPathForward);
    // The built-in shader settings name the engine's own shaders.
    const struct
    {
        // A pointer to member lets one loop read the eight settings, each paired with the name of
        // the shader it must lead to.
        const BuiltinShaderSettings GraphicsSettings::*setting;
        const char* shader;
    } builtins[] = {{&GraphicsSettings::m_Deferred, "Hidden/Internal-DeferredShading"},
        {&GraphicsSettings::m_DeferredReflections, "Hidden/Internal-DeferredReflections"},
        {&GraphicsSettings::m_DepthNormals, "Hidden/Internal-DepthNormalsTexture"}, {&GraphicsSettings::m_MotionVectors, "Hidden/Internal-MotionVectors"},
        {&GraphicsSettings::m_LightHalo, "Hidden/Internal-Halo"}, {&GraphicsSettings::m_LensFlare, "Hidden/Internal-Flare"},
        {&GraphicsSettings::m_ScreenSpaceShadows, "Hidden/Internal-ScreenSpaceShadows"}, {&GraphicsSettings::m_LegacyDeferred, "Hidden/Internal-LegacyDeferredLighting"}};
    for (const auto& b : builtins)
    {
        Shader* shader = GetBuiltinShaderSettingShader(GetGraphicsSettings().*b.setting);
        EXPECT_EQ((GetGraphicsSettings().*b.setting).m_Mode, 1);
        if (b.shader == nullptr)
        {
            EXPECT_EQ(shader, nullptr);
            continue;
        }
        ASSERT_NE(shader, nullptr) << b.shader;
        EXPECT_STREQ(shader->GetName(), b.shader);
    }
    ASSERT_NE(GetQualitySettingsIfExists(), nullptr);
    EXPECT_EQ(GetQualitySettingsIfExists()->GetLevels().size(), 6u);
    // The tower's load probe wakes with the values the build stored, and nothing but the kit's start-up is logged.
    size_t others = 0;
    // Collects the text of the messages outside the kit, so that a wrong count shows what was
    // said.
    std::string spoken;
    // rfind with start 0 can match only at the beginning, which makes it a test for the prefix.
    for (const CapturedLogMessage& m : log.Messages())
        if (m.message.rfind("[MerrowKit] ", 0) != 0)
        {
            ++others;
            spoken += m.message + "\n";
        }
    // The two messages are the probe's Awake and OnEnable, checked by their text below.
    EXPECT_EQ(others, 2u) << spoken;
    EXPECT_TRUE(log.Has("[MerrowKit] Requesting a rewarded video."));
    host::sdk::ResetAllFakes();
    // One message covers the kinds of field a script stores: integers, a string, a float, an
    // array, a nested record, a vector and a reference to another object, here the platform. A
    // field that was lost or read at the wrong place would change the text.
    EXPECT_TRUE(log.Has("LoadProbe Awake rings=7 label=tower speed=1.5 gaps=2,5,9 ring=2/0.25 offset=(0, 1.5, -2) target=Platform"));
    EXPECT_TRUE(log.Has("LoadProbe OnEnable"));
}

// Writes two small files by hand, each lacking one object that start-up needs, and checks the
// exact error text of each loading stage.
TEST_F(ContentBuilderTest, MissingManagersAndPreloadDataAreReportedByStartUp)
{
    // ObjectFileWriter works with a persistent manager, so one is made by hand here. No build has
    // run, so the folder has to be created as well.
    CreatePathNamePersistentManager()->SetDataFolder(m_Data.c_str());
    ASSERT_TRUE(CreateDirectoryRecursive(CoreString(m_Data.c_str())));
    {
        // Player settings only: the input manager (slot 1) is missing.
        ObjectFileWriter managers(*GetPathNamePersistentManager(), "globalgamemanagers");
        // The player settings take their regular place, slot plus one, so loading gets past them
        // and stops at the input manager.
        managers.CreateObject<PlayerSettings>(kPlayerSettingsSlot + 1);
        ASSERT_TRUE(managers.Write(Data("globalgamemanagers").c_str()));
        ObjectFileWriter assets(*GetPathNamePersistentManager(), "globalgamemanagers.assets");
        // The object sits at 2 on purpose: identifier 1, where the built file keeps its preload
        // data, stays empty.
        assets.CreateObject<TimeManager>(2);
        ASSERT_TRUE(assets.Write(Data("globalgamemanagers.assets").c_str()));
    }
    // The writers have gone out of scope by now. They were given the old manager, which this call
    // destroys along with the objects they made.
    StartPlayerManager();
    // The text is compared character by character, including its carriage returns.
    EXPECT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(),
        "Failed to load InputManager (internal index #1).\r\nMost likely data file is corrupted, or built with mismatching\r\neditor and "
        "platform support versions.");
    EXPECT_EQ(GetGameManagerByIndex(kBuildSettingsSlot), nullptr);
    // The second stage is run although the first failed, and it reports its own missing object.
    EXPECT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(),
        "PreloadData is missing. It should always be there.");
}

// The stored field names directly under the root of an object's type tree in a file.
std::vector<std::string> StoredFieldNames(SerializedFile& file, int64_t localIdentifier)
{
    // Stays empty when the file has no such object or the object's type has no stored tree, so the
    // caller reports each field as lacking instead of reading through null.
    std::vector<std::string> names;
    const SerializedObjectEntry* entry = file.FindObject(localIdentifier);
    if (entry == nullptr || file.GetTypes()[entry->typeIndex].storedTree == nullptr)
        return names;
    // Only the direct children of the root are visited; fields nested inside another field are not
    // listed.
    for (TypeTreeIterator it = file.GetTypes()[entry->typeIndex].storedTree->Root().FirstChild(); it; it = it.Next())
        names.push_back(it.Name());
    return names;
}

bool Contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Checks the managers twice: first that their records in the file describe their fields, then that
// loading them gives the values of a new project.
TEST_F(ContentBuilderTest, EveryGlobalManagerIsStoredWithItsFieldsAndReadBackWithTheNewProjectValues)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    SerializedFile* file = GetPathNamePersistentManager()->GetSerializedFile(Data("globalgamemanagers").c_str());
    ASSERT_NE(file, nullptr);
    // Each entry lists a few telling fields of one manager, not its complete layout.
    const struct
    {
        int32_t slot;
        std::vector<const char*> fields;
    } kStored[] = {
        {kPlayerSettingsSlot, {"productName", "m_SplashScreenBackgroundColor", "m_ShowOrvixSplashScreen", "vrSettings", "bundleVersion"}},
        {kInputManagerSlot, {"m_Axes"}},
        {kTagManagerSlot, {"tags", "layers", "m_SortingLayers"}},
        {kRuntimeInitializeOnLoadManagerSlot, {"m_AssemblyNames", "m_ClassInfos", "m_BeforeMethodExecutionOrders"}},
    };
    for (const auto& stored : kStored)
    {
        // The names come from the file's own type tree, so a field that the reader would fill with
        // a default, though it was never written, is still noticed.
        const std::vector<std::string> names = StoredFieldNames(*file, stored.slot + 1);
        for (const char* field : stored.fields)
            EXPECT_TRUE(Contains(names, field)) << GetGameManagerSlotClassName(stored.slot) << " lacks " << field;
    }

    LogCapture log;
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    EXPECT_EQ(log.Count(), 0u);
    // The static casts below trust the slot for the type, so null is ruled out for the four slots
    // first.
    for (int32_t slot : {kPlayerSettingsSlot, kInputManagerSlot, kTagManagerSlot, kRuntimeInitializeOnLoadManagerSlot})
        ASSERT_NE(GetGameManagerByIndex(slot), nullptr) << slot;

    PlayerSettings& player = *static_cast<PlayerSettings*>(GetGameManagerByIndex(kPlayerSettingsSlot));
    EXPECT_STREQ(player.productName.c_str(), "Skivdorn");
    EXPECT_STREQ(player.bundleVersion.c_str(), "1.0");
    EXPECT_EQ(player.defaultScreenOrientation, 4);
    EXPECT_FALSE(player.GetSplashScreen().m_ShowOrvixSplashScreen) << "the game starts without the splash";
    EXPECT_EQ(player.GetSplashScreen().m_SplashScreenBackgroundColor.value, kSplashScreenDefaultBackground);

    InputManager& input = *static_cast<InputManager*>(GetGameManagerByIndex(kInputManagerSlot));
    ASSERT_EQ(input.GetAxes().size(), 18u);
    EXPECT_STREQ(input.GetAxes()[0].GetName().c_str(), "Horizontal");
    // The axis holds a resolved key code, so the expected key name goes through the same
    // conversion.
    EXPECT_EQ(input.GetAxes()[0].positiveKey, StringToKey("right"));
    EXPECT_TRUE(input.HasAxis("Cancel"));

    TagManager& tags = *static_cast<TagManager*>(GetGameManagerByIndex(kTagManagerSlot));
    // The tag and layer lookups go by name and return numbers; the two fives are unrelated, one a
    // tag and the other a layer.
    EXPECT_EQ(tags.StringToTag(CoreString("MainCamera")), 5);
    EXPECT_EQ(tags.StringToLayer(CoreString("UI")), 5);
    ASSERT_EQ(tags.GetSortingLayers().size(), 1u);
    EXPECT_STREQ(tags.GetSortingLayers()[0].name.c_str(), "Default");

    auto& runOnLoad = *static_cast<RuntimeInitializeOnLoadManager*>(GetGameManagerByIndex(kRuntimeInitializeOnLoadManagerSlot));
    // The manager loads with empty lists, so nothing is asked to run at load; the tree check above
    // covers only that the fields exist.
    EXPECT_TRUE(runOnLoad.m_ClassInfos.empty());
    EXPECT_TRUE(runOnLoad.m_BeforeMethodExecutionOrders.empty());
}

// Values a project changed must arrive as stored, not as the defaults a reader falls back to.
TEST_F(ContentBuilderTest, ChangedManagerValuesSurviveTheFileRoundTrip)
{
    // A manager is needed for writing, and the folder is made by hand since this test runs no
    // build.
    CreatePathNamePersistentManager()->SetDataFolder(m_Data.c_str());
    ASSERT_TRUE(CreateDirectoryRecursive(CoreString(m_Data.c_str())));
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "managers.assets");
        PlayerSettings* player = writer.CreateObject<PlayerSettings>(1);
        InputManager* input = writer.CreateObject<InputManager>(2);
        TagManager* tags = writer.CreateObject<TagManager>(3);
        RuntimeInitializeOnLoadManager* runOnLoad = writer.CreateObject<RuntimeInitializeOnLoadManager>(4);
        ASSERT_TRUE(player && input && tags && runOnLoad);
        // The values differ from those a new project gets, so that a default cannot pass for a
        // stored one: the orientation is 2 here and 4 in the built data.
        player->productName = "Ring Test";
        player->defaultScreenOrientation = 2;
        player->GetSplashScreen().m_ShowOrvixSplashLogo = false;
        player->GetSplashScreen().m_SplashScreenOverlayOpacity = 0.25f;
        player->vrSettings.daydream.depthFormat = 2;
        // The manager starts with default axes. They are removed so that exactly one axis is
        // stored, and the size check after loading proves that the defaults did not come back.
        input->GetAxes().clear();
        // The arguments checked later are the name Spin, the positive key e, the negative key q,
        // the gravity 5 and the invert flag true.
        input->GetAxes().push_back(InputAxis("Spin", "e", "q", "", "", 5, 0.01f, 2, false, true, 0, 0));
        // The first user numbers follow the built-in tags and layers, so the new names are added
        // beside those and replace none of them.
        tags->RegisterDefaultTag(kFirstUserTag, CoreString("Ring"));
        tags->RegisterDefaultLayer(kFirstUserLayer, CoreString("Balls"));
        runOnLoad->m_AssemblyNames.push_back(CoreString("Game"));
        runOnLoad->m_NamespaceNames.push_back(CoreString("Tower"));
        // One class with one method, and a single entry in the order list, keep the parallel
        // arrays consistent with each other.
        RuntimeInitializeClassInfo info;
        info.m_ClassName = "Boot";
        info.m_NumOfMethods = 1;
        runOnLoad->m_ClassInfos.push_back(info);
        RuntimeInitializeMethodInfo method;
        method.m_MethodName = "Start";
        method.m_OrderNumber = 3;
        runOnLoad->m_ClassMethodInfos.push_back(method);
        runOnLoad->m_AfterMethodExecutionOrders.push_back(0);
        // The write has to happen before the block ends and before StartPlayerManager destroys the
        // objects.
        ASSERT_TRUE(writer.Write(Data("managers.assets").c_str()));
    }
    StartPlayerManager();
    LogCapture log;
    PathNamePersistentManager& manager = *GetPathNamePersistentManager();
    ASSERT_EQ(manager.LoadFileCompletelyAndIntegrate("managers.assets"), 0);
    EXPECT_EQ(log.Count(), 0u);
    // Turns a local identifier from the file into its instance id and looks up the registered
    // object. The identifiers 1 to 4 are the ones given to CreateObject above.
    auto loaded = [&](int64_t id) { return FindRegisteredObject(manager.GetInstanceID("managers.assets", id)); };

    PlayerSettings* player = dynamic_object_cast<PlayerSettings>(loaded(1));
    ASSERT_NE(player, nullptr);
    EXPECT_STREQ(player->productName.c_str(), "Ring Test");
    EXPECT_EQ(player->defaultScreenOrientation, 2);
    EXPECT_FALSE(player->GetSplashScreen().m_ShowOrvixSplashLogo);
    EXPECT_EQ(player->GetSplashScreen().m_SplashScreenOverlayOpacity, 0.25f);
    EXPECT_EQ(player->vrSettings.daydream.depthFormat, 2);

    InputManager* input = dynamic_object_cast<InputManager>(loaded(2));
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->GetAxes().size(), 1u);
    const InputAxis& spin = input->GetAxes()[0];
    EXPECT_STREQ(spin.GetName().c_str(), "Spin");
    // Key names were given as text and arrive as key codes, so both sides are compared after
    // conversion.
    EXPECT_EQ(spin.positiveKey, StringToKey("e"));
    EXPECT_EQ(spin.negativeKey, StringToKey("q"));
    EXPECT_EQ(spin.gravity, 5.0f);
    EXPECT_TRUE(spin.invert);

    TagManager* tags = dynamic_object_cast<TagManager>(loaded(3));
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->StringToTag(CoreString("Ring")), kFirstUserTag);
    EXPECT_EQ(tags->StringToLayer(CoreString("Balls")), kFirstUserLayer);
    // A built-in tag still answers with its own number after a user tag was stored and loaded.
    EXPECT_EQ(tags->StringToTag(CoreString("Player")), 6);

    RuntimeInitializeOnLoadManager* runOnLoad = dynamic_object_cast<RuntimeInitializeOnLoadManager>(loaded(4));
    ASSERT_NE(runOnLoad, nullptr);
    ASSERT_EQ(runOnLoad->m_ClassInfos.size(), 1u);
    EXPECT_STREQ(runOnLoad->m_ClassInfos[0].m_ClassName.c_str(), "Boot");
    ASSERT_EQ(runOnLoad->m_ClassMethodInfos.size(), 1u);
    EXPECT_STREQ(runOnLoad->m_ClassMethodInfos[0].m_MethodName.c_str(), "Start");
    EXPECT_STREQ(runOnLoad->m_NamespaceNames[0].c_str(), "Tower");
    EXPECT_EQ(runOnLoad->m_AfterMethodExecutionOrders.size(), 1u);
}

// A stored count that runs past its record (a damaged file) is reported with the file and the class, and
// the read stops at the record's end instead of taking the count.
TEST_F(ContentBuilderTest, ADamagedManagerRecordIsReportedAndReadNoFurtherThanItsBytes)
{
    // The rows name the manager to damage, the place of a count inside its record and the start of
    // the message expected for it.
    const struct
    {
        int32_t slot;
        uint32_t countOffset; // a length or element count inside the record
        const char* mismatch;
    } kDamaged[] = {
        {kInputManagerSlot, 0, "Mismatched serialization in the builtin class 'InputManager'."},
        {kPlayerSettingsSlot, 40, "Mismatched serialization in the builtin class 'PlayerSettings'."},
    };
    for (const auto& damaged : kDamaged)
    {
        // Each round builds the data again, because the round before left its file damaged. The
        // old objects and manager are dropped before the files are written anew.
        DestroyAllObjects();
        DestroyPathNamePersistentManager();
        ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
        StartPlayerManager();
        SerializedFile* file = GetPathNamePersistentManager()->GetSerializedFile(Data("globalgamemanagers").c_str());
        ASSERT_NE(file, nullptr);
        // The position in the file is the start of the record plus the offset of the count inside
        // it. It is worked out while the manager that owns the file is still alive.
        const uint32_t at = file->FindObject(damaged.slot + 1)->byteStart + damaged.countOffset;
        // The manager is dropped before the file is changed and a new one made afterwards, so that
        // the changed bytes are read and not something kept from the first opening.
        DestroyPathNamePersistentManager();
        // Opening with r+b changes bytes in place; a write mode would cut the file to nothing
        // first.
        FILE* f = fopen(Data("globalgamemanagers").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // 2147483632 is still positive as a signed 32-bit number and far larger than the file, so
        // only a check against the record's bounds can stop the read.
        const uint32_t huge = 0x7ffffff0u;
        ASSERT_EQ(fseek(f, at, SEEK_SET), 0);
        ASSERT_EQ(fwrite(&huge, 4, 1, f), 1u);
        fclose(f);

        StartPlayerManager();
        LogCapture log;
        // The returned text is not checked here; the log carries the messages this test is about.
        LoadGlobalGameManagers(Data("globalgamemanagers").c_str());
        const std::string corrupted = "The file '" + Data("globalgamemanagers") + "' is corrupted! Remove it and launch orvix again!\n[Position out of bounds!]";
        EXPECT_TRUE(log.Has(corrupted)) << damaged.mismatch;
        bool reported = false;
        // Only the beginning of the message is compared, so details that follow the class name do
        // not matter.
        for (const CapturedLogMessage& m : log.Messages())
            reported = reported || m.message.rfind(damaged.mismatch, 0) == 0;
        EXPECT_TRUE(reported) << damaged.mismatch;
        // The manager may or may not exist after the failed read, and both are accepted. If it
        // exists, its list must be short.
        if (InputManager* input = GetInputManagerPtr())
        {
            EXPECT_LT(input->GetAxes().size(), 100u);
        }
        if (PlayerSettings* player = GetPlayerSettingsPtr())
        {
            // A length under 100 shows that the huge count was not taken over.
            EXPECT_LT(player->productName.size(), 100u);
        }
    }
}
} // namespace

// Reads the archive directly, without mounting it, and compares each stored file with the loose
// file of the same name that this kind of build also leaves in the folder.
TEST_F(ContentBuilderTest, TheDataArchiveHoldsEverySerializedFileAsWrittenInLz4Chunks)
{
    ContentBuildResult result;
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str(), &result));
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    // A result of 0 means that the header and the directory were read; the block and node lists
    // below depend on it.
    ASSERT_EQ(reader->ReadHeader(Data("data.orvix3d").c_str()), 0);
    EXPECT_EQ(reader->GetHeader().version, 6u);
    EXPECT_EQ(reader->GetHeader().flags, kArchiveFlagDirectoryWithBlocks | kArchiveFlagBlocksAtEnd);
    // No block may unpack to more than one chunk. A block that is stored without compression must
    // have equal packed and unpacked sizes.
    for (const ArchiveBlockInfo& block : reader->GetBlocks())
    {
        EXPECT_LE(block.uncompressedSize, kDataArchiveChunkSize);
        EXPECT_TRUE(block.flags == kCompressionLz4 || (block.flags == kCompressionNone && block.compressedSize == block.uncompressedSize));
    }
    std::vector<std::string> names;
    for (const ArchiveNode& node : reader->GetNodes())
    {
        names.push_back(node.path.c_str());
        EXPECT_EQ(node.flags, 0u);
        // Both buffers are sized from the archive's directory, and then filled from the two
        // sources.
        std::string stored(node.size, '\0'), loose(node.size, '\0');
        uint64_t read = 0;
        ASSERT_TRUE(reader->Read(node.offset, node.size, stored.data(), &read));
        ASSERT_TRUE(ReadFileRange(CoreString(Data(node.path.c_str()).c_str()), loose.data(), 0, loose.size()));
        // The read above takes only as many bytes as the archive lists, so a loose file with extra
        // bytes at its end would go unnoticed without the length check.
        EXPECT_EQ(GetFileLength(CoreString(Data(node.path.c_str()).c_str())), node.size);
        // Compared inside EXPECT_TRUE, so that a failure names the file instead of printing its
        // binary contents.
        EXPECT_TRUE(stored == loose) << node.path.c_str();
    }
    // The order of the nodes is checked too: the texture and sound resources come first, then the
    // serialized files.
    EXPECT_EQ(names, (std::vector<std::string>{"sharedassets0.resS", "sharedassets0.resource", "globalgamemanagers", "globalgamemanagers.assets", "level0",
                         "sharedassets0.assets", "resources.assets", "orvix default resources"}));
    // The file is let go before the reader itself is released; the reader must not be used after
    // the second call.
    reader->ReleaseFile();
    reader->Release();
}

// Builds with the loose files left out, mounts the archive over the data folder and starts the
// game as from a normal folder.
TEST_F(ContentBuilderTest, AShippingDataFolderIsReadFromItsArchiveAlone)
{
    ContentBuildResult result;
    // With the last argument true the serialized files exist only inside the archive, so a
    // successful load cannot have come from a loose copy.
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str(), &result, true));
    EXPECT_EQ(result.files.size(), 4u); // boot.config, the SDK fakes' settings, the facade assembly's marker and the archive
    EXPECT_FALSE(PathIsExistingFile(CoreString(Data("level0").c_str())));
    StartPlayerManager();
    ASSERT_TRUE(host::sdk::LoadFakeSettings(Data("sdk-fakes.json").c_str()));
    // The factory has to be set before the mount, which needs it to make the file system for the
    // archive.
    FileSystemSetArchiveHandlerFactory(&CreateArchiveFileSystem);
    ASSERT_TRUE(FileSystemMountPlayerDataArchive(CoreString(m_Data.c_str()), CoreString(Data("data.orvix3d").c_str())));
    // The same question was answered with no before the mount, so the yes can only come from the
    // archive.
    EXPECT_TRUE(PathIsExistingFile(CoreString(Data("level0").c_str())));
    LogCapture log;
    EXPECT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    EXPECT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    ASSERT_NE(GetBuildSettingsPtr(), nullptr);
    // Loads the scene by its file name together with its shared assets; the first stages above
    // must have loaded the managers.
    EXPECT_TRUE(LoadSceneImmediately("level0", "sharedassets0.assets", kSceneLoadFirstScene));
    RuntimeScene* scene = RuntimeSceneManagerActiveScene();
    ASSERT_NE(scene, nullptr);
    ExpectGameRoots(*scene);
    EXPECT_NE(FindRoot(*scene, "Tower"), nullptr);
    // Only the tower's load probe speaks (its Awake and OnEnable), beside the kit's start-up.
    size_t others = 0;
    std::string spoken;
    // Messages of the kit are left out by their prefix, and the others are kept as text to explain
    // a wrong count.
    for (const CapturedLogMessage& m : log.Messages())
        if (m.message.rfind("[MerrowKit] ", 0) != 0)
        {
            ++others;
            spoken += m.message + "\n";
        }
    EXPECT_EQ(others, 2u) << spoken;
    EXPECT_TRUE(log.Has("LoadProbe OnEnable"));
    host::sdk::ResetAllFakes();
}

// Every sprite the game ships keeps the geometry it was built with: the load check of stored sprite geometry
// refuses none of them.
void ExpectEveryBuiltSpriteLoads(PathNamePersistentManager& manager, const std::string& data)
{
    // Refusing stored geometry would show up as a message, so any captured message fails the check
    // at the end.
    LogCapture log;
    std::vector<std::string> names;
    for (const char* name : {"globalgamemanagers.assets", "level0", "sharedassets0.assets", "resources.assets", "orvix default resources"})
    {
        const std::string path = data + "/" + name;
        // Opening the file gives its object table; the objects themselves are loaded only where
        // the class matches.
        SerializedFile* file = manager.GetSerializedFile(path.c_str());
        ASSERT_NE(file, nullptr) << name;
        for (size_t i = 0; i < file->GetObjectCount(); ++i)
        {
            const int64_t id = file->GetObjectAt(i).localIdentifier;
            // The class is taken from the table, so objects that are not sprites are passed over
            // without being loaded.
            if (file->GetClassID(id) != TypeOf(Sprite)->classID)
                continue;
            // The reference is made from the path and the local identifier, and resolving it loads
            // the sprite.
            Sprite* sprite = PPtr<Sprite>(manager.GetInstanceID(path.c_str(), id)).Get();
            ASSERT_NE(sprite, nullptr) << name << " " << id;
            names.push_back(sprite->GetName());
            const SharedMeshData& mesh = *sprite->GetRenderData().mesh;
            // A sprite here is a plain rectangle: four corners and two triangles, so six indices,
            // in one submesh that covers them all.
            EXPECT_EQ(mesh.vertexData.GetVertexCount(), 4u) << sprite->GetName();
            EXPECT_EQ(mesh.GetIndexCount(), 6u) << sprite->GetName();
            ASSERT_EQ(mesh.subMeshes.size(), 1u) << sprite->GetName();
            EXPECT_EQ(mesh.subMeshes[0].indexCount, 6u) << sprite->GetName();
            EXPECT_NE(sprite->GetRenderData().texture.Get(), nullptr) << sprite->GetName();
        }
    }
    // binary_search needs sorted input, and the names were gathered in file order.
    std::sort(names.begin(), names.end());
    for (const char* name : {"OrvixSplash-cube.png", "HUD White", "BackgroundSky"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(name))) << name;
    // More than three, so there must be sprites besides the three named above.
    EXPECT_GT(names.size(), 3u);
    for (const CapturedLogMessage& m : log.Messages())
        ADD_FAILURE() << m.message;
}

// Runs the sprite check on the plain files; the next test repeats it on the archive, so a
// difference between the two points to the way of reading.
TEST_F(ContentBuilderTest, EveryBuiltSpriteLoadsWithItsGeometryFromTheLooseFiles)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    ExpectEveryBuiltSpriteLoads(*GetPathNamePersistentManager(), m_Data);
}

// The same check with no loose files present. The full paths passed to it must lead into the
// mounted archive.
TEST_F(ContentBuilderTest, EveryBuiltSpriteLoadsWithItsGeometryFromTheShippingArchive)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str(), nullptr, true));
    StartPlayerManager();
    // Set before the mount below, which uses it, and before the first file is opened.
    FileSystemSetArchiveHandlerFactory(&CreateArchiveFileSystem);
    ASSERT_TRUE(FileSystemMountPlayerDataArchive(CoreString(m_Data.c_str()), CoreString(Data("data.orvix3d").c_str())));
    ExpectEveryBuiltSpriteLoads(*GetPathNamePersistentManager(), m_Data);
}

// Checks the physics and time settings, then the background and the ball in the loaded scene, and
// at last lets the ball fall.
TEST_F(ContentBuilderTest, TheFirstSceneHoldsTheGameWithItsWorldSettings)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    PhysicsManager* physics = GetPhysicsManagerPtr();
    ASSERT_NE(physics, nullptr);
    EXPECT_EQ(physics->GetGravity(), Vector3f(0, -200, 0));
    // Fixed steps of 1/240 second, about 0.00417, compared with a tolerance since the stored float
    // need not be exact.
    EXPECT_NEAR(static_cast<TimeManager*>(GetGameManagerByIndex(kTimeManagerSlot))->GetFixedDeltaTime(), 1.0f / 240, 1e-6f);
    TagManager& tags = GetTagManager();
    // The two tags of the game take the first two user numbers, in this order.
    EXPECT_EQ(tags.StringToTag(CoreString("Danger")), kFirstUserTag);
    EXPECT_EQ(tags.StringToTag(CoreString("PowerUp")), kFirstUserTag + 1);
    ASSERT_TRUE(LoadSceneImmediately("level0", "sharedassets0.assets", kSceneLoadFirstScene));
    Transform* ball = FindGameObjectByPath("Ball");
    Transform* camera = FindGameObjectByPath("Main Camera");
    ASSERT_NE(ball, nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetGameObject().GetTag(), 5);
    // Behind the tower, a sprite of the gradient texture whose sprite colour the themes set.
    Transform* background = FindGameObjectByPath("Main Camera/Background");
    ASSERT_NE(background, nullptr);
    // The background must be drawn by the sprite renderer alone; a mesh renderer on the same
    // object would draw it a second way.
    EXPECT_EQ(background->GetGameObject().QueryComponent<MeshRenderer>(), nullptr);
    SpriteRenderer* sky = background->GetGameObject().QueryComponent<SpriteRenderer>();
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(sky->GetCachedSprite(), nullptr);
    EXPECT_STREQ(sky->GetCachedSprite()->GetRenderData().texture.Get()->GetName(), "BackgroundGradient");
    Material* skyMaterial = sky->GetMaterial(0).Get();
    ASSERT_NE(skyMaterial, nullptr);
    ASSERT_NE(skyMaterial->m_Shader.Get(), nullptr);
    EXPECT_STREQ(skyMaterial->m_Shader.Get()->GetName(), "Skivdorn/Background");
    // The name is turned into an id first, because the material's saved textures are looked up by
    // id. Find gives null for a property the material does not hold.
    ShaderPropertyName mainTex = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(mainTex, "_MainTex");
    const OrvixTexEnv* gradient = skyMaterial->m_SavedProperties.m_TexEnvs.Find(mainTex);
    ASSERT_NE(gradient, nullptr);
    ASSERT_NE(gradient->m_Texture.Get(), nullptr);
    EXPECT_STREQ(gradient->m_Texture.Get()->GetName(), "BackgroundGradient");
    // Always magnified over the view: no mips to choose among and no anisotropy even where the quality level
    // forces it on.
    EXPECT_EQ(static_cast<Texture*>(gradient->m_Texture.Get())->GetSettings().m_Aniso, 0);
    EXPECT_EQ(static_cast<Texture*>(gradient->m_Texture.Get())->CountMipmaps(), 1);
    Rigidbody* body = ball->GetGameObject().QueryComponent<Rigidbody>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetCollisionDetection(), 1);
    EXPECT_EQ(body->GetConstraints(), 0);
    MeshCollider* hull = ball->GetGameObject().QueryComponent<MeshCollider>();
    ASSERT_NE(hull, nullptr);
    ASSERT_TRUE(hull->GetShape());
    // The ball collides as a convex hull cooked from a mesh, although it looks round.
    EXPECT_EQ(hull->GetShape()->getGeometryType(), PxGeometryType::eCONVEXMESH);
    // No friction and a bounciness of 0.9, read from the material that the collider really uses.
    EXPECT_EQ(hull->GetMaterial()->GetDynamicFriction(), 0.0f);
    EXPECT_EQ(hull->GetMaterial()->GetBounciness(), 0.9f);
    // Start height 80 plus the ball's offset.
    EXPECT_EQ(TransformGetWorldPosition(*ball), Vector3f(0, 88, -6));
    // 24 steps of 1/240 second make 0.1 second. Under a gravity of 200 the ball falls about 0.5 *
    // 200 * 0.01 = 1 unit, so half a unit is a limit it passes with room to spare.
    const float start = TransformGetWorldPosition(*ball).y;
    for (int i = 0; i < 24; ++i)
        physics->Simulate(1.0f / 240);
    EXPECT_LT(TransformGetWorldPosition(*ball).y, start - 0.5f);
}

// The managed component of class T on the object at path, or null.
template<class T>
T* ManagedComponent(const char* path)
{
    Transform* transform = FindGameObjectByPath(path);
    if (transform == nullptr)
        return nullptr;
    GameObject& go = transform->GetGameObject();
    // Components are tried in order and the first match wins. The class test accepts derived
    // classes, so asking for UI::Graphic finds an Image or a Text. Components without a managed
    // instance are passed over.
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(go.GetComponentAtIndex(i)))
            if (System::Object* instance = behaviour->GetInstance(); instance && instance->klass->HasParent(T::StaticClass()))
                return static_cast<T*>(instance);
    return nullptr;
}

// The HUD: the event system, the overlay canvas scaled from 750 x 1334 by its width, and its children in
// drawing order with their colours, sizes and places; the game flow shows the levels in the progress
// bar's labels.
TEST_F(ContentBuilderTest, TheFirstSceneHoldsTheHUD)
{
    namespace UI = OrvixEngine::UI;
    // The managers are loaded before the scene, as at start-up, since the scene's scripts wake
    // while it loads.
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    ASSERT_TRUE(LoadSceneImmediately("level0", "sharedassets0.assets", kSceneLoadFirstScene));
    EXPECT_NE(ManagedComponent<UI::EventSystem>("EventSystem"), nullptr);
    EXPECT_NE(ManagedComponent<UI::StandaloneInputModule>("EventSystem"), nullptr);

    Transform* hud = FindGameObjectByPath("HUD");
    ASSERT_NE(hud, nullptr);
    ::Canvas* canvas = hud->GetGameObject().QueryComponent<::Canvas>();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->GetRenderMode(), kCanvasRenderModeOverlay);
    EXPECT_NE(ManagedComponent<UI::GraphicRaycaster>("HUD"), nullptr);
    UI::CanvasScaler* scaler = ManagedComponent<UI::CanvasScaler>("HUD");
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(scaler->m_ScalingMode, UI::ScalingMode::FollowScreenSize);
    EXPECT_EQ(scaler->m_ReferenceResolution.x, 750.0f);
    EXPECT_EQ(scaler->m_ReferenceResolution.y, 1334.0f);
    EXPECT_EQ(scaler->m_ScreenMatchMode, UI::ScreenMatchMode::BlendWidthHeight);
    // A blend of 0 takes the scale from the width alone: a screen 1500 wide doubles the 750-wide
    // layout, whatever its height.
    EXPECT_EQ(scaler->m_WidthHeightBlend, 0.0f);
    const char* const children[] = {"ScorePopups", "StartPanel", "ProgressBar", "CoinIcon", "Coins", "Score", "Lives", "GameOverPanel", "WinPanel",
        "ContinuePanel", "CoinContinuePanel", "RewardPanel", "MissionsPanel", "MessagePopup"};
    ASSERT_EQ(hud->GetChildCount(), 14u);
    // The order of children is the drawing order, so a later panel covers an earlier one. A new
    // child has to be put at the right place in this list.
    for (size_t i = 0; i < 14; ++i)
        EXPECT_STREQ(hud->GetChild(i)->GetGameObject().GetName(), children[i]);

    // The expected layout and tint of one element. Anchors are fractions of the parent, and the
    // size is added to the span between them.
    struct Placed
    {
        const char* path;
        Vector2f anchorMin, anchorMax, position, size;
        float r, g, b, a;
    };
    // Anchors from (0, 0) to (1, 1) with size 0 fill the parent. The start band spans the full
    // width, since its x anchors are 0 and 1, and is 140 high, since both y anchors are 1; its
    // position is 1000 below the parent's top.
    const Placed placed[] = {
        {"HUD/StartPanel", {0, 0}, {1, 1}, {0, 0}, {0, 0}, 0, 0, 0, 0},
        {"HUD/StartPanel/StartBand", {0, 1}, {1, 1}, {0, -1000}, {0, 140}, 0, 0, 0, 0.7f},
        {"HUD/StartPanel/StartBand/TapToPlay", {0, 0}, {1, 1}, {0, 0}, {0, 0}, 1, 1, 1, 1},
        {"HUD/ProgressBar", {0.5f, 1}, {0.5f, 1}, {0, -120}, {500, 24}, 0.9f, 0.9f, 0.9f, 1},
        {"HUD/ProgressBar/Fill", {0, 0}, {1, 1}, {0, 0}, {0, 0}, 1, 0.8f, 0.2f, 1},
        {"HUD/ProgressBar/Level", {0, 0.5f}, {0, 0.5f}, {-40, 0}, {80, 80}, 1, 1, 1, 1},
        {"HUD/ProgressBar/NextLevel", {1, 0.5f}, {1, 0.5f}, {40, 0}, {80, 80}, 1, 1, 1, 1},
    };
    for (const Placed& p : placed)
    {
        SCOPED_TRACE(p.path);
        Transform* transform = FindGameObjectByPath(p.path);
        ASSERT_NE(transform, nullptr);
        // The path lookup returns a Transform; the cast proves that the element has a rectangle,
        // which a plain transform lacks.
        RectTransform* rect = dynamic_object_cast<RectTransform>(transform);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->GetAnchorMin(), p.anchorMin);
        EXPECT_EQ(rect->GetAnchorMax(), p.anchorMax);
        EXPECT_EQ(rect->GetAnchoredPosition(), p.position);
        EXPECT_EQ(rect->GetSizeDelta(), p.size);
        // Asks for the base class, so the same line serves images and texts.
        UI::Graphic* graphic = ManagedComponent<UI::Graphic>(p.path);
        ASSERT_NE(graphic, nullptr);
        EXPECT_NEAR(graphic->m_TintColor.r, p.r, 1e-6f);
        EXPECT_NEAR(graphic->m_TintColor.g, p.g, 1e-6f);
        EXPECT_NEAR(graphic->m_TintColor.b, p.b, 1e-6f);
        EXPECT_NEAR(graphic->m_TintColor.a, p.a, 1e-6f);
    }
    UI::Image* fill = ManagedComponent<UI::Image>("HUD/ProgressBar/Fill");
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->m_DrawMode, UI::ImageDrawMode::PartFilled);
    EXPECT_EQ(fill->m_FillKind, UI::ImageFillKind::Horizontal);
    // The bar starts empty, and the game flow raises the fraction as the level goes on.
    EXPECT_EQ(fill->m_FillFraction, 0.0f);
    // Its sprite is what the fill cuts: without one the whole rectangle would show.
    ASSERT_TRUE(fill->m_SourceSprite);
    // The sprite shared by the plain HUD shapes; the sprite tests above look for it by the same
    // name.
    EXPECT_EQ(fill->m_SourceSprite->get_name()->ToUtf8(), "HUD White");
    UI::Text* label = ManagedComponent<UI::Text>("HUD/StartPanel/StartBand/TapToPlay");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->get_text()->ToUtf8(), "TAP TO PLAY");
    EXPECT_EQ(label->get_fontSize(), 64);
    EXPECT_EQ(label->get_alignment(), OrvixEngine::TextAnchor::MiddleCenter);
    ASSERT_TRUE(label->get_font());
    EXPECT_EQ(label->get_font()->get_name()->ToUtf8(), "Arial");

    GameFlow* flow = ManagedComponent<GameFlow>("Ball");
    ASSERT_NE(flow, nullptr);
    ASSERT_TRUE(flow->BrokenMaterial);
    // The managed reference leads to its native object through the cached pointer, and the native
    // type has to be known for the cast.
    EXPECT_STREQ(static_cast<Material*>(flow->BrokenMaterial->m_CachedNativePtr)->GetName(), "Broken");
    ASSERT_TRUE(flow->LevelLabel);
    ASSERT_TRUE(flow->NextLevelLabel);
    // Comparing native pointers proves that the stored reference leads to this very scene object,
    // not to another one of the same name.
    EXPECT_EQ(flow->LevelLabel->m_CachedNativePtr, &FindGameObjectByPath("HUD/ProgressBar/Level")->GetGameObject());
    EXPECT_EQ(flow->NextLevelLabel->m_CachedNativePtr, &FindGameObjectByPath("HUD/ProgressBar/NextLevel")->GetGameObject());
    ASSERT_TRUE(flow->ProgressImage);
    EXPECT_EQ(flow->ProgressImage->m_CachedNativePtr, &FindGameObjectByPath("HUD/ProgressBar/Fill")->GetGameObject());

    // The screens' manager on the canvas holds its panels, hidden until shown; the buttons call it.
    UIManager* screens = ManagedComponent<UIManager>("HUD");
    ASSERT_NE(screens, nullptr);
    ASSERT_TRUE(screens->ContinuePanel);
    // Paths find shown objects only: the hidden panels are the canvas's children of their names.
    const auto child = [&](const char* name) -> GameObject* {
        for (size_t i = 0; i < hud->GetChildCount(); ++i)
            if (strcmp(hud->GetChild(i)->GetGameObject().GetName(), name) == 0)
                return &hud->GetChild(i)->GetGameObject();
        return nullptr;
    };
    EXPECT_EQ(screens->ContinuePanel->m_CachedNativePtr, child("ContinuePanel"));
    // The menu set in its order, its fourth object the one hidden in cohort 8, and the coins of cohort 8.
    const char* const menu[] = {"Leaderboard", "Missions", "Best", "Review", "Sound"};
    ASSERT_TRUE(screens->MenuObjects);
    ASSERT_EQ(screens->MenuObjects->get_Count(), 5);
    // The position in the list matters and not only its contents, because other fields refer to
    // entries by it.
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(screens->MenuObjects->get_Item(i)->m_CachedNativePtr, &FindGameObjectByPath((std::string("HUD/StartPanel/Menu/") + menu[i]).c_str())->GetGameObject());
    EXPECT_EQ(screens->HiddenInCohort8.Get(), screens->MenuObjects->get_Item(3).Get());
    ASSERT_TRUE(screens->Cohort8Objects);
    ASSERT_EQ(screens->Cohort8Objects->get_Count(), 2);
    EXPECT_EQ(screens->Cohort8Objects->get_Item(1)->m_CachedNativePtr, &FindGameObjectByPath("HUD/Coins")->GetGameObject());
    EXPECT_EQ(flow->CoinsLabel->m_CachedNativePtr, &FindGameObjectByPath("HUD/Coins")->GetGameObject());
    // The start panel's unlocks: the game flow's markers (hidden until bought), price label and button, whose
    // tap buys the next item; the celebration's confetti prefab, progress marker and progress animator.
    ASSERT_TRUE(flow->UnlockMarkers);
    ASSERT_EQ(flow->UnlockMarkers->get_Count(), 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        const std::string path = "HUD/StartPanel/Unlocks/UnlockSlot" + std::to_string(i) + "/UnlockMarker" + std::to_string(i);
        EXPECT_EQ(flow->UnlockMarkers->get_Item(i)->m_CachedNativePtr, &FindGameObjectByPath(path.c_str())->GetGameObject()) << i;
        // A marker stays hidden until its item has been bought.
        EXPECT_FALSE(flow->UnlockMarkers->get_Item(i)->get_activeSelf()) << i;
    }
    ASSERT_TRUE(flow->PriceLabel);
    ASSERT_TRUE(flow->UnlockButton);
    EXPECT_EQ(flow->UnlockButton->m_CachedNativePtr, &FindGameObjectByPath("HUD/StartPanel/Unlocks/UnlockButton")->GetGameObject());
    mr::Ref<OrvixEngine::UI::Button> unlock = flow->UnlockButton->GetComponentOf<OrvixEngine::UI::Button>();
    ASSERT_TRUE(unlock);
    // The persistent calls are those stored with the scene. Exactly one is expected, so a tap
    // cannot run the purchase twice.
    ASSERT_EQ(unlock->m_ClickEvent->m_PersistentCalls->m_Calls->get_Count(), 1);
    mr::Ref<OrvixEngine::Events::StoredCall> bought = unlock->m_ClickEvent->m_PersistentCalls->m_Calls->get_Item(0);
    // Both sides are compared as the engine's base object, since the stored call does not know the
    // class of its target.
    EXPECT_EQ(bought->m_Target.Get(), static_cast<OrvixEngine::Object*>(flow));
    EXPECT_EQ(bought->m_MethodName->ToUtf8(), "UnlockNext");
    ASSERT_TRUE(flow->ConfettiPrefab);
    // A prefab without a particle system would load just as well but show nothing, so the
    // component is checked beside the reference.
    EXPECT_TRUE(flow->ConfettiPrefab->GetComponentOf<OrvixEngine::ParticleSystem>());
    ASSERT_TRUE(screens->ProgressMarker);
    EXPECT_TRUE(screens->ProgressMarker->GetComponentOf<OrvixEngine::ParticleSystem>());
    EXPECT_EQ(screens->ProgressMarker->m_CachedNativePtr, &FindGameObjectByPath("Main Camera/ProgressMarker")->GetGameObject());
    ASSERT_TRUE(screens->ProgressAnimator);
    mr::Ref<OrvixEngine::Animator> progress = screens->ProgressAnimator->GetComponentOf<OrvixEngine::Animator>();
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->get_enabled()) << "enabled once the ball is most of the way down";
    SafeAreaFitter* safeArea = ManagedComponent<SafeAreaFitter>("HUD/StartPanel/Menu");
    ASSERT_NE(safeArea, nullptr);
    // This field refers to a transform, so it is compared with the lookup's result directly;
    // fields of game objects are compared with the object behind it.
    EXPECT_EQ(safeArea->Panel->m_CachedNativePtr, FindGameObjectByPath("HUD/StartPanel/Menu"));
    ASSERT_TRUE(screens->Popup);
    ASSERT_TRUE(screens->Popup->TitleLabel);
    for (const auto& [source, clip] : {std::pair{screens->ClickSound, "click"}, std::pair{screens->PrizeSound, "prize"}})
    {
        ASSERT_TRUE(source) << clip;
        ASSERT_TRUE(source->get_clip()) << clip;
        EXPECT_EQ(source->get_clip()->get_name()->ToUtf8(), clip);
    }
    // Shown, so that paths find what they hold.
    for (mr::Ref<OrvixEngine::GameObject> panel :
        {screens->ContinuePanel, screens->CoinContinuePanel, screens->RewardPanel, screens->Popup->get_gameObject(), screens->MenuObjects->get_Item(3),
            screens->MenuObjects->get_Item(4)})
    {
        // The hidden state is checked before the panel is shown, since the next line changes it
        // for the rest of the test.
        EXPECT_FALSE(panel->get_activeSelf()) << panel->get_name()->ToUtf8();
        panel->SetActive(true);
    }
    // The level's end: the panels of a loss and of a win, hidden until shown, and the labels they and the
    // play show through.
    const struct
    {
        // A pointer to member lets one loop check the nine fields, each with its path and whether
        // it starts shown.
        mr::Ref<OrvixEngine::GameObject> GameFlow::*field;
        const char* path;
        bool shown;
    } ends[] = {{&GameFlow::GameOverPanel, "HUD/GameOverPanel", false}, {&GameFlow::WinPanel, "HUD/WinPanel", false},
        {&GameFlow::PercentLabel, "HUD/GameOverPanel/Percent", true}, {&GameFlow::NewBestLabel, "HUD/GameOverPanel/NewBest", false},
        {&GameFlow::CoinReward, "HUD/GameOverPanel/CoinReward", false}, {&GameFlow::CoinRewardLabel, "HUD/GameOverPanel/CoinReward/CoinRewardAmount", true},
        {&GameFlow::WinLabel, "HUD/WinPanel/WinText", true}, {&GameFlow::ScoreLabel, "HUD/Score", true}, {&GameFlow::LivesLabel, "HUD/Lives", true}};
    // The order of the entries matters: both panels come before the labels inside them, so they
    // are shown by the time those are looked up.
    for (const auto& e : ends)
    {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(flow->*e.field);
        // The starting state has to be read before SetActive changes it.
        EXPECT_EQ((flow->*e.field)->get_activeSelf(), e.shown);
        (flow->*e.field)->SetActive(true);
        Transform* found = FindGameObjectByPath(e.path);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ((flow->*e.field)->m_CachedNativePtr, &found->GetGameObject());
    }
    // The cross-promotion players play into their raw images, hidden until a video is prepared, and wait for
    // their creatives; the cycling player's video plays through to its end. The one enabled last is the
    // kit's current player.
    auto* single = ManagedComponent<MerrowKit::CrossPromoSinglePlayer>("HUD/StartPanel/CrossPromoSingle");
    auto* cycling = ManagedComponent<MerrowKit::CrossPromoCyclingPlayer>("HUD/RewardPanel/CrossPromoCycling");
    ASSERT_NE(single, nullptr);
    ASSERT_NE(cycling, nullptr);
    EXPECT_TRUE(single->Surface);
    EXPECT_TRUE(cycling->Surface);
    // Showing the reward panel above enabled the cycling player after the single one, so the
    // cycling player is the current one.
    EXPECT_EQ(MerrowKit::CrossPromo::CurrentPlayer.Get(), static_cast<MerrowKit::CrossPromoVideoBase*>(cycling));
    for (const char* path : {"HUD/StartPanel/CrossPromoSingle", "HUD/RewardPanel/CrossPromoCycling"})
    {
        SCOPED_TRACE(path);
        ::VideoPlayer* video = FindGameObjectByPath(path)->GetGameObject().QueryComponent<::VideoPlayer>();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->GetRenderMode(), ::VideoPlayer::kRenderRenderTexture);
        // Only the cycling player's path contains that word, so it must play on waking and the
        // single one must not.
        EXPECT_EQ(video->GetPlayOnAwake(), std::strstr(path, "Cycling") != nullptr);
        UI::RawImage* image = ManagedComponent<UI::RawImage>(path);
        ASSERT_NE(image, nullptr);
        // The image is off until there is a frame to show, so an empty rectangle does not appear
        // in its place.
        EXPECT_FALSE(image->get_enabled());
    }
    const struct
    {
        const char* path;
        // Targets are of several classes, so they are held and compared as the managed base
        // object.
        System::Object* target;
        const char* method;
    } buttons[] = {{"HUD/StartPanel", screens, "StartGame"}, {"HUD/ContinuePanel/ContinueByVideo", screens, "ContinueByVideo"},
        {"HUD/CoinContinuePanel/ContinueByCoin", screens, "ContinueByCoin"}, {"HUD/RewardPanel/Spin", screens, "SpinPrizeWheel"},
        {"HUD/MessagePopup/PopupClose", screens->Popup.Get(), "Close"}, {"HUD/StartPanel/Menu/MenuButton", screens, "ToggleMenu"},
        {"HUD/StartPanel/Menu/Leaderboard", screens, "ShowLeaderboard"}, {"HUD/StartPanel/Menu/Missions", screens, "ShowMissionsPanel"},
        {"HUD/StartPanel/Menu/Review", screens, "RequestReview"}, {"HUD/StartPanel/CrossPromoSingle", single, "Click"},
        {"HUD/RewardPanel/CrossPromoCycling", cycling, "Click"}, {"HUD/GameOverPanel/TryAgain", flow, "NextLevel"},
        {"HUD/StartPanel/Menu/Sound/Theme", ManagedComponent<ThemeManager>("Tower"), "NextTheme"}};
    // Finding the button by its class and path relies on the panels having been shown above.
    for (const auto& b : buttons)
    {
        SCOPED_TRACE(b.path);
        UI::Button* button = ManagedComponent<UI::Button>(b.path);
        ASSERT_NE(button, nullptr);
        auto calls = button->m_ClickEvent->m_PersistentCalls->m_Calls;
        // One stored call per button; a second would make a tap do two things.
        ASSERT_EQ(calls->get_Count(), 1);
        EXPECT_EQ(static_cast<System::Object*>(calls->get_Item(0)->m_Target.Get()), b.target);
        EXPECT_EQ(calls->get_Item(0)->m_MethodName->ToUtf8(), b.method);
    }
    // The start panel's clear image is only where to tap: clear state colours keep the canvas from drawing it
    // over the whole screen, while a button that shows its image keeps the default, opaque tints.
    const UI::TransitionColors clear = ManagedComponent<UI::Button>("HUD/StartPanel")->m_Colors;
    // Each of the four state colours must be clear, or the panel would show in the state that was
    // missed.
    for (const OrvixEngine::Color& c : {clear.m_Normal, clear.m_Highlighted, clear.m_Pressed, clear.m_Disabled})
        EXPECT_EQ(c.a, 0.0f);
    EXPECT_EQ(ManagedComponent<UI::Button>("HUD/StartPanel/Menu/MenuButton")->m_Colors.m_Normal.a, 1.0f);
    UI::Toggle* sound = ManagedComponent<UI::Toggle>("HUD/StartPanel/Menu/Sound");
    ASSERT_NE(sound, nullptr);
    // The check mark is compared as a Graphic, the type that both the toggle's field and the
    // lookup can be brought to.
    EXPECT_EQ(static_cast<UI::Graphic*>(sound->m_CheckGraphic.Get()), ManagedComponent<UI::Graphic>("HUD/StartPanel/Menu/Sound/SoundOn"));
    EXPECT_TRUE(sound->get_isOn()) << "the sound plays on a first launch, so its mark shows";
    ASSERT_TRUE(screens->SoundToggle);
    EXPECT_EQ(screens->SoundToggle->m_CachedNativePtr, &FindGameObjectByPath("HUD/StartPanel/Menu/Sound")->GetGameObject());
    auto soundCalls = sound->m_OnValueChanged->m_PersistentCalls->m_Calls;
    ASSERT_EQ(soundCalls->get_Count(), 1);
    // A change of the toggle calls the screens' manager, the same object that the menu's buttons
    // call.
    EXPECT_EQ(static_cast<System::Object*>(soundCalls->get_Item(0)->m_Target.Get()), screens);
    EXPECT_EQ(soundCalls->get_Item(0)->m_MethodName->ToUtf8(), "ToggleSound");
    // The developer's screenshot tool renders the main camera into its two targets.
    ScreenshotTool* screenshots = ManagedComponent<ScreenshotTool>("Main Camera");
    ASSERT_NE(screenshots, nullptr);
    ASSERT_TRUE(screenshots->Camera);
    // The field holds the camera component, so the check goes through its game object.
    EXPECT_EQ(screenshots->Camera->get_gameObject()->m_CachedNativePtr, &FindGameObjectByPath("Main Camera")->GetGameObject());
    ASSERT_TRUE(screenshots->Target1);
    ASSERT_TRUE(screenshots->Target2);
    // One side of each target is checked, the first one's width and the second one's height, which
    // also tells the two apart.
    EXPECT_EQ(screenshots->Target1->get_width(), 750);
    EXPECT_EQ(screenshots->Target2->get_height(), 2436);
    LocalisedLabel* watch = ManagedComponent<LocalisedLabel>("HUD/ContinuePanel/ContinueByVideo/ContinueByVideoLabel");
    ASSERT_NE(watch, nullptr);
    // The label stores a key into the text table and not the text itself.
    EXPECT_EQ(watch->Key->ToUtf8(), "watch_video");

    // The missions panel lists the missions in a scroll view: a masked viewport over content laid out
    // vertically, one localised row per mission with its target.
    screens->MissionsPanel->SetActive(true);
    // Looked up after the panel was shown by the line above.
    UI::ScrollRect* list = ManagedComponent<UI::ScrollRect>("HUD/MissionsPanel/MissionList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->m_Vertical);
    EXPECT_FALSE(list->m_Horizontal);
    EXPECT_NE(ManagedComponent<UI::RectMask2D>("HUD/MissionsPanel/MissionList/Viewport"), nullptr);
    ASSERT_TRUE(list->m_Content);
    // The scroll view moves its content, and the viewport around it cuts off what lies outside;
    // the content must therefore be the viewport's child.
    EXPECT_EQ(list->m_Content->get_gameObject()->m_CachedNativePtr, &FindGameObjectByPath("HUD/MissionsPanel/MissionList/Viewport/Content")->GetGameObject());
    EXPECT_NE(ManagedComponent<UI::VerticalLayoutGroup>("HUD/MissionsPanel/MissionList/Viewport/Content"), nullptr);
    // One child per mission, so a mission added to the game has to be counted here.
    EXPECT_EQ(FindGameObjectByPath("HUD/MissionsPanel/MissionList/Viewport/Content")->GetChildCount(), 10u);
    LocalisedLabel* row = ManagedComponent<LocalisedLabel>("HUD/MissionsPanel/MissionList/Viewport/Content/Mission2");
    ASSERT_NE(row, nullptr);
    // The row keeps a key and an argument apart, so one translated sentence serves several
    // targets; here the target is 50.
    EXPECT_EQ(row->Key->ToUtf8(), "mission_score");
    EXPECT_EQ(row->Argument->ToUtf8(), "50");

    // Its skins button shows the skin grid's canvas, hidden until then, whose fitter sizes the grid; each
    // cell is a skin item with its lock, sharing one selection marker, its tap a stored call to the item.
    UI::Button* openSkins = ManagedComponent<UI::Button>("HUD/MissionsPanel/OpenSkins");
    ASSERT_NE(openSkins, nullptr);
    auto openCalls = openSkins->m_ClickEvent->m_PersistentCalls->m_Calls;
    ASSERT_EQ(openCalls->get_Count(), 1);
    EXPECT_EQ(openCalls->get_Item(0)->m_MethodName->ToUtf8(), "SetActive");
    // The stored argument is true, so the tap shows the canvas; SetActive with false would leave
    // it hidden.
    EXPECT_TRUE(openCalls->get_Item(0)->m_Arguments->m_BoolArgument);
    // The target is stored as a general object. The cast gives an empty reference if it is
    // something other than a game object, which the next line catches.
    mr::Ref<OrvixEngine::GameObject> skinCanvas = mr::As<OrvixEngine::GameObject>(openCalls->get_Item(0)->m_Target);
    ASSERT_TRUE(skinCanvas);
    EXPECT_EQ(skinCanvas->get_name()->ToUtf8(), "SkinCanvas");
    EXPECT_FALSE(skinCanvas->get_activeSelf());
    // Shown only after its hidden state was checked, and before the lookups below go through it.
    skinCanvas->SetActive(true);
    CanvasFitter* fitter = ManagedComponent<CanvasFitter>("SkinCanvas");
    ASSERT_NE(fitter, nullptr);
    ASSERT_TRUE(fitter->Target);
    EXPECT_EQ(fitter->Target->m_CachedNativePtr, &FindGameObjectByPath("SkinCanvas/SkinGrid")->GetGameObject());
    EXPECT_NE(ManagedComponent<UI::GridLayoutGroup>("SkinCanvas/SkinGrid"), nullptr);
    SkinSelector* selector = ManagedComponent<SkinSelector>("Ball");
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(selector->Skins);
    ASSERT_EQ(selector->Skins->get_Count(), 11);
    EXPECT_EQ(FindGameObjectByPath("SkinCanvas/SkinGrid")->GetChildCount(), 11u);
    // The same number k ties the parts together: the cell's name, its skin index, the name of its
    // lock and the place of the skin in the selector's list. For k = 3 these are Skin3, 3, Lock3
    // and entry 3.
    for (int32_t k = 0; k < 11; ++k)
    {
        SCOPED_TRACE(k);
        const std::string cell = "SkinCanvas/SkinGrid/Skin" + std::to_string(k);
        SkinItem* item = ManagedComponent<SkinItem>(cell.c_str());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->SkinIndex, k);
        ASSERT_TRUE(item->LockOverlay);
        EXPECT_EQ(static_cast<System::Object*>(item->LockOverlay.Get()), ManagedComponent<UI::Image>((cell + "/Lock" + std::to_string(k)).c_str()));
        ASSERT_TRUE(item->SelectionMarker);
        // The marker is the same object for each cell, so selecting one skin moves it instead of
        // leaving a second one behind.
        EXPECT_EQ(item->SelectionMarker->m_CachedNativePtr, &FindGameObjectByPath("SkinCanvas/SkinMarker")->GetGameObject());
        auto taps = ManagedComponent<UI::Button>(cell.c_str())->m_ClickEvent->m_PersistentCalls->m_Calls;
        ASSERT_EQ(taps->get_Count(), 1);
        // The call goes to the cell's own item, so a cell copied with its old target would select
        // the wrong skin.
        EXPECT_EQ(static_cast<System::Object*>(taps->get_Item(0)->m_Target.Get()), item);
        EXPECT_EQ(taps->get_Item(0)->m_MethodName->ToUtf8(), "Tap");
        EXPECT_EQ(selector->Skins->get_Item(k)->get_name()->ToUtf8(), "Skin" + std::to_string(k));
    }
}

namespace
{
// The clip hashes of a state of the single-layer controller, null when no state has the name.
const kinetra::StateConstant* FindState(const AnimatorController& controller, const char* name)
{
    // The constant can be missing, and a controller with more than one state machine is refused,
    // so the caller's null check covers both cases.
    const kinetra::ControllerConstant* constant = controller.GetControllerConstant(false);
    if (constant == nullptr || constant->m_StateMachineCount != 1)
        return nullptr;
    const kinetra::StateMachineConstant& machine = *constant->m_StateMachineArray[0];
    // States are stored under a hash of their name, so the name is hashed the same way and no text
    // is compared. The cast brings the signed hash to the stored unsigned type.
    for (uint32_t i = 0; i < machine.m_StateConstantCount; ++i)
        if (machine.m_StateConstantArray[i]->m_NameID == static_cast<uint32_t>(Animator::StringToHash(name)))
            return machine.m_StateConstantArray[i].Get();
    return nullptr;
}

// Every clip of the controller animates the scale of its game object only.
void ExpectScaleOnly(const AnimatorController& controller)
{
    for (const PPtr<AnimationClip>& clip : controller.GetAnimationClips())
    {
        ASSERT_NE(clip.Get(), nullptr);
        // Without this check a clip that animates nothing would pass, because the loop below would
        // have no binding to look at.
        ASSERT_FALSE(clip.Get()->m_ClipBindingConstant.genericBindings.empty());
        for (const GenericBinding& binding : clip.Get()->m_ClipBindingConstant.genericBindings)
        {
            // Attribute and path are both checked: a clip that moved or turned the object, or
            // scaled a child of it, would fail.
            EXPECT_EQ(binding.attribute, uint32_t(kBindTransformScale)) << clip.Get()->GetName();
            EXPECT_EQ(binding.path, 0u) << clip.Get()->GetName();
        }
    }
}
} // namespace

// The ball's visual squashes through its animator, and the score popups the flow spawns animate with theirs:
// the states the game plays by name are in the controllers the scene loads.
TEST_F(ContentBuilderTest, TheBallVisualAndTheScorePopupsCarryAnimatorsWithTheStatesTheGamePlays)
{
    // The managers and the scene are loaded as at start-up, because the animator binds its
    // controller while the scene wakes.
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    ASSERT_TRUE(LoadSceneImmediately("level0", "sharedassets0.assets", kSceneLoadFirstScene));
    Transform* visual = FindGameObjectByPath("Ball/BallVisual");
    ASSERT_NE(visual, nullptr);
    Animator* animator = visual->GetGameObject().QueryComponent<Animator>();
    ASSERT_NE(animator, nullptr);
    // The controller is reached through a general base type; the cast fails for any other kind of
    // controller, whose states could not be searched.
    AnimatorController* ball = dynamic_object_cast<AnimatorController>(animator->GetController());
    ASSERT_NE(ball, nullptr);
    EXPECT_NE(animator->GetControllerPlayable(), nullptr) << "the loaded animator bound its controller";
    const kinetra::StateConstant* idle = FindState(*ball, AnimatorStates::kIdle);
    const kinetra::StateConstant* bounce = FindState(*ball, AnimatorStates::kBounce);
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(bounce, nullptr);
    EXPECT_TRUE(idle->m_Loop);
    // The only way out of the bounce is one transition, which fires by time; so the squash cannot
    // get stuck and needs no trigger to end.
    ASSERT_EQ(bounce->m_TransitionConstantCount, 1u);
    EXPECT_TRUE(bounce->m_TransitionConstantArray[0]->m_HasExitTime) << "the squash ends back in idle";
    // One clip for each of the two states.
    ASSERT_EQ(ball->GetAnimationClips().size(), 2u);
    ExpectScaleOnly(*ball);

    MonoBehaviour* flowComponent = visual->GetParent()->GetGameObject().QueryComponent<MonoBehaviour>();
    ASSERT_NE(flowComponent, nullptr);
    // The cast is not checked, so GameFlow must stay the script that this lookup returns for the
    // ball, which carries the SkinSelector as well.
    GameFlow* flow = static_cast<GameFlow*>(flowComponent->GetInstance());
    // The game finds the animators through the managed component lookup, which knows the class only when
    // the player opens the animation module's assembly.
    ASSERT_TRUE(flow->BallVisual);
    EXPECT_TRUE(OrvixEngine::FastComponentOf<OrvixEngine::Animator>(flow->BallVisual.Get())) << "the ball's animator is reachable from the game";
    ASSERT_TRUE(flow->PopupParent);
    EXPECT_EQ(static_cast<Transform*>(flow->PopupParent->m_CachedNativePtr), FindGameObjectByPath("HUD/ScorePopups")) << "the popups stand under the HUD's canvas";
    // Both popups go through the same steps: a copy is spawned, labelled and destroyed, then the
    // prefab's own animator is checked.
    for (const GameFlow::Target& prefab : {flow->PopupPrefab, flow->BonusPopupPrefab})
    {
        // Spawned as the game spawns it, the popup's label shows the text the flow gives it.
        Ref<OrvixEngine::GameObject> spawned =
            mr::Cast<OrvixEngine::GameObject>(OrvixEngine::Object::Instantiate(prefab, OrvixEngine::Vector3{0, 0, 0}, OrvixEngine::Quaternion{0, 0, 0, 1}, flow->PopupParent));
        ASSERT_TRUE(spawned);
        // The first and only child holds the text, which is where the label is looked for below.
        ASSERT_EQ(spawned->get_transform()->get_childCount(), 1);
        Ref<OrvixEngine::GameObject> label = spawned->get_transform()->GetChild(0)->get_gameObject();
        // The text is set through the game's own helper, so the check covers the way from the flow
        // to the UI text.
        SetLabelText(label, mr::Str("+7"));
        Ref<OrvixEngine::UI::Text> text = label->GetComponentOf<OrvixEngine::UI::Text>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->get_text()->ToUtf8(), "+7");
        EXPECT_TRUE(text->get_font()) << "the label draws in the built-in font";
        // Destroyed at once and not at the end of a frame, since no frame runs here; the copy
        // would otherwise stay under the HUD.
        OrvixEngine::Object::DestroyImmediate(spawned);

        EXPECT_TRUE(OrvixEngine::FastComponentOf<OrvixEngine::Animator>(prefab.Get()));
        ASSERT_TRUE(prefab);
        // The prefab is not part of the scene, so it is reached through its reference and not by a
        // path.
        GameObject* popup = static_cast<GameObject*>(prefab->m_CachedNativePtr);
        ASSERT_NE(popup, nullptr);
        Transform* root = popup->QueryComponent<Transform>();
        ASSERT_GT(root->GetChildCount(), 0u) << "the first child carries the label";
        Animator* popupAnimator = popup->QueryComponent<Animator>();
        ASSERT_NE(popupAnimator, nullptr);
        AnimatorController* controller = dynamic_object_cast<AnimatorController>(popupAnimator->GetController());
        ASSERT_NE(controller, nullptr);
        EXPECT_NE(FindState(*controller, AnimatorStates::kPopup), nullptr);
        ExpectScaleOnly(*controller);
    }
    // The screens play their states by name on the progress bar's and the unlocks' animators.
    UIManager* screens = ManagedComponent<UIManager>("HUD");
    ASSERT_NE(screens, nullptr);
    // Each entry ties the field the screens use to the object it must lead to and the state that
    // is played on it.
    const struct
    {
        Ref<OrvixEngine::GameObject> target;
        const char* path;
        const char* state;
    } screenStates[] = {{screens->ProgressAnimator, "HUD/ProgressBar", UIManager::kProgressState}, {screens->UnlockAnimator, "HUD/StartPanel/Unlocks", UIManager::kAllUnlockedState}};
    for (const auto& s : screenStates)
    {
        SCOPED_TRACE(s.state);
        ASSERT_TRUE(s.target);
        EXPECT_EQ(s.target->m_CachedNativePtr, &FindGameObjectByPath(s.path)->GetGameObject());
        // Goes from the field to the animator, the way the game does, after the line above has
        // proved the field to be the scene's object.
        Animator* screenAnimator = static_cast<GameObject*>(s.target->m_CachedNativePtr)->QueryComponent<Animator>();
        ASSERT_NE(screenAnimator, nullptr);
        AnimatorController* controller = dynamic_object_cast<AnimatorController>(screenAnimator->GetController());
        ASSERT_NE(controller, nullptr);
        EXPECT_NE(FindState(*controller, s.state), nullptr);
        ExpectScaleOnly(*controller);
    }
    // Leaves out the first letter so that messages with Animator and with animation both match.
    // Other messages are allowed.
    for (const LogCapture::Entry& entry : log.Messages())
        EXPECT_EQ(entry.message.find("nimat"), std::string::npos) << entry.message;
}

// Checks a scene renderer with two materials, a mesh stored in compressed form and the engine's
// built-in shapes.
TEST_F(ContentBuilderTest, ThePlatformDrawsTheRingSectorAndTheBuiltinShapesLoad)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    ASSERT_STREQ(LoadGlobalGameManagers(Data("globalgamemanagers").c_str()).c_str(), "");
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    ASSERT_TRUE(LoadSceneImmediately("level0", "sharedassets0.assets", kSceneLoadFirstScene));
    Transform* platform = FindGameObjectByPath("Tower/Platform");
    ASSERT_NE(platform, nullptr);
    MeshRenderer* renderer = platform->GetGameObject().QueryComponent<MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(renderer->GetMesh(), nullptr);
    EXPECT_STREQ(renderer->GetMesh()->GetName(), "RingSector");
    // Two submeshes and two materials, one for each, so neither part of the sector is left without
    // a material.
    EXPECT_EQ(renderer->GetMesh()->GetSubMeshCount(), 2u);
    EXPECT_EQ(renderer->GetMaterialCount(), 2);
    EXPECT_TRUE(renderer->IsInScene());
    // The centre is the platform's own height of -1.5, so the sector's mesh has to be centred on
    // its origin in y.
    EXPECT_NEAR(renderer->GetWorldAABB().m_Center.y, -1.5f, 1e-4f);

    // The compressed ball decodes to its sphere.
    const SerializedFile* shared = GetPathNamePersistentManager()->GetSerializedFile(Data("sharedassets0.assets").c_str());
    ASSERT_NE(shared, nullptr);
    // The ball's mesh is object 5 of the shared assets, loaded here if the scene has not done so
    // yet. A build that orders the assets differently has to change the number.
    Mesh* ball = dynamic_object_cast<Mesh>(FindOrLoadObjectByInstanceID(PersistentManagerGetInstanceID(Data("sharedassets0.assets").c_str(), 5)));
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->GetMeshCompression(), 1);
    // A grid of 25 by 17 vertices, 425 in all; compression must not change the count.
    EXPECT_EQ(ball->GetVertexCount(), 25u * 17u);
    // The radius may be off by a thousandth, since compressed positions are rounded.
    EXPECT_NEAR(ball->GetLocalAABB().m_Extent.x, 0.25f, 1e-3f);

    // Registers the names of the built-in resources, which the lookups below go by.
    GetBuiltinResourceManager().RegisterBuiltinResources();
    Mesh* cube = GetBuiltinResource<Mesh>("Cube.fbx");
    ASSERT_NE(cube, nullptr);
    // Six faces with four corners each: corners are not shared between faces, so that each face
    // can have its own normals.
    EXPECT_EQ(cube->GetVertexCount(), 24u);
    EXPECT_NE(GetBuiltinResource<Mesh>("icosphere.fbx"), nullptr);
    // The spot light's volume: apex at the origin, its base one unit along +z, one unit out to each side.
    Mesh* spot = GetBuiltinResource<Mesh>("pyramid.fbx");
    ASSERT_NE(spot, nullptr);
    const AABB& cone = spot->GetLocalAABB();
    EXPECT_NEAR(cone.GetMin().z, 0.0f, 1e-5f);
    EXPECT_NEAR(cone.GetMax().z, 1.0f, 1e-5f);
    EXPECT_NEAR(cone.m_Extent.x, 1.0f, 1e-5f);
    EXPECT_NEAR(cone.m_Extent.y, 1.0f, 1e-5f);
    // Only messages with the error bit fail the test; warnings and plain messages are let through.
    for (const CapturedLogMessage& m : log.Messages())
        if (m.mode & kLogModeError)
            ADD_FAILURE() << m.message;
}

// The GUI module finds the default skin among the built-in resources: the script-side skin drawing with the
// built-in font, its text input style clipping, its label wrapping and its button drawing the skin's image.
// A GUI pass that sets no skin draws a button with it.
TEST_F(ContentBuilderTest, TheDefaultGUISkinIsTheScriptSkinAndAButtonDrawsWithIt)
{
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    LogCapture log;
    // Paired with CleanupIMGUIModule near the end; the skin is asked for in between.
    InitializeIMGUIModule();
    // The player's assemblies, so that the skin's script resolves.
    ASSERT_STREQ(LoadGameManagerAssets(Data("globalgamemanagers").c_str(), Data("globalgamemanagers.assets").c_str(), ~0u).c_str(), "");
    GetBuiltinResourceManager().RegisterBuiltinResources();
    MonoBehaviour* behaviour = GetDefaultGUISkin();
    ASSERT_NE(behaviour, nullptr);
    // A second request returns the same object, so the skin is loaded once and kept.
    EXPECT_EQ(GetDefaultGUISkin(), behaviour);
    auto* skin = static_cast<OrvixEngine::GUISkin*>(behaviour->GetInstance());
    ASSERT_TRUE(skin->get_font());
    // Compares the managed objects, so the skin and the direct lookup must share one font instead
    // of holding two copies.
    EXPECT_EQ(static_cast<ScriptingObjectPtr>(skin->get_font().Get()), ScriptingObjectForNative(GetBuiltinResource<Font>("Arial.ttf")));
    // The managed style is a wrapper around a native record; the handle leads to the fields that
    // are checked below.
    auto record = [](const mr::Ref<OrvixEngine::GUIStyle>& style) -> const ::GUIStyle& { return *static_cast<const ::GUIStyle*>(style->m_Handle); };
    ASSERT_TRUE(skin->get_buttonStyle() && skin->get_labelStyle() && skin->get_textInputStyle());
    EXPECT_STREQ(record(skin->get_buttonStyle()).name.c_str(), "button");
    EXPECT_EQ(record(skin->get_buttonStyle()).alignment, 4);
    EXPECT_TRUE(record(skin->get_labelStyle()).wordWrap);
    EXPECT_NE(record(skin->get_textInputStyle()).textClipping, 0);
    EXPECT_FALSE(record(skin->get_textInputStyle()).richText);
    EXPECT_STREQ(record(skin->m_ScrollView).name.c_str(), "scrollview");
    EXPECT_EQ(skin->get_settings()->m_CursorFlashSpeed, -1.0f);
    Texture2D* button = GetBuiltinResource<Texture2D>("GameSkin/button.png");
    ASSERT_NE(button, nullptr);
    // The style refers to its image by instance id, which is compared without going through the
    // image.
    EXPECT_EQ(record(skin->get_buttonStyle()).states[kGUIStyleNormal].background.instanceID, button->GetInstanceID());
    for (const char* name : {"GameSkin/box.png", "GameSkin/slidert humb hover.png", "GameSkin/textfield hover.png"})
        EXPECT_NE(GetBuiltinResource<Texture2D>(name), nullptr) << name;

    // The depth is raised by hand for the pass and lowered again after EndGUI, so the state is
    // left as it was found.
    ++CurrentDisplayGUIState().guiDepth;
    OrvixEngine::Event::Internal_MakeMasterEventCurrent(0);
    OrvixEngine::GUIUtility::BeginGUI(0, 1, 0);
    EXPECT_EQ(OrvixEngine::GUI::get_currentSkin().Get(), skin);
    // A GUI pass runs the same code first for layout and then for painting. Neither event is a
    // click, so the button returns false both times.
    for (int32_t type : {kGUILayoutPass, kGUIPaint})
    {
        OrvixEngine::Event::get_currentEvent()->set_type(static_cast<OrvixEngine::EventType>(type));
        EXPECT_FALSE(OrvixEngine::GUI::Button(OrvixEngine::Rect{10, 10, 80, 30}, mr::Str("x")));
    }
    OrvixEngine::GUIUtility::EndGUI(1);
    --CurrentDisplayGUIState().guiDepth;

    // Unloaded with its script, as unused assets are, the skin comes back bound to its script.
    DestroyObjectAndFreeNotPersistent(GetBuiltinResource<MonoScript>("GUISkin"));
    // From here on the pointers to the old skin are dead, and only the reloaded one may be used.
    DestroyObjectAndFreeNotPersistent(behaviour);
    MonoBehaviour* reloaded = GetDefaultGUISkin();
    ASSERT_NE(reloaded, nullptr);
    // An instance exists only if the script was found again, and the script was destroyed along
    // with the skin.
    EXPECT_NE(reloaded->GetInstance(), nullptr);
    // Runs after the last use of the skin and before the messages are judged, so errors from the
    // clean-up count too.
    CleanupIMGUIModule();
    for (const CapturedLogMessage& m : log.Messages())
        if (m.mode & kLogModeError)
            ADD_FAILURE() << m.message;
}

namespace
{
ShaderPropertyName ShaderPropertyNameFromText(const char* text)
{
    // The id starts out at -1 and is filled in by the call below, so each use of this helper looks
    // the name up anew.
    ShaderPropertyName id = -1;
    ShaderPropertyNameInit(id, text);
    return id;
}

TEST_F(ContentBuilderTest, BuiltShadersLoadWithTheirProgramDataAndTheMaterialsNameThem)
{
    // Opened before the build, unlike in most tests here, so that messages from building the
    // shaders are judged as well.
    LogCapture log;
    ASSERT_TRUE(BuildPlayerData(m_Data.c_str()));
    StartPlayerManager();
    GetBuiltinResourceManager().RegisterBuiltinResources();
    Shader* error = GetBuiltinResource<Shader>("Internal-ErrorShader.shader");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->GetName(), "Hidden/InternalErrorShader");
    Shader* clear = GetBuiltinResource<Shader>("Internal-Clear.shader");
    ASSERT_NE(clear, nullptr);
    ASSERT_NE(clear->GetRuntimeForm(), nullptr);
    // The clear shader's passes are counted through the runtime form, which is why that is checked
    // for null first.
    EXPECT_EQ(clear->GetRuntimeForm()->GetActiveSubShader().GetPassCount(), 8);

    Material* ring = nullptr;
    // The list uses the temporary allocator, so it should not outlive the test.
    dynamic_array<Object*> materials(kMemTempAlloc);
    ASSERT_EQ(GetPathNamePersistentManager()->LoadFileCompletelyAndIntegrate("sharedassets0.assets"), 0);
    // Collects from the objects in memory, so the shared assets have to be loaded first; the
    // ring's material is then found by name.
    CollectObjectsOfType(TypeOf(Material), materials, true);
    for (Object* m : materials)
        if (strcmp(m->GetName(), "Ring") == 0)
            ring = static_cast<Material*>(m);
    ASSERT_NE(ring, nullptr);
    Shader* tower = MaterialGetShader(*ring);
    ASSERT_NE(tower, nullptr);
    EXPECT_STREQ(tower->GetName(), "Skivdorn/Tower");
    EXPECT_TRUE(tower->IsLoaded());
    // Twelve variants of the lit pass (light, fog, no shadows, the map or the screen-space mask), each a
    // program data entry both stages name, and each a Metal entry per stage; without a device every
    // platform's records are kept.
    RoziroVerPass& lit = *tower->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    // Twelve variants with two entries each, one for the program data and one for Metal, make 24
    // per stage.
    EXPECT_EQ(lit.state.programs[1]->GetSubProgramCount(), 24);
    EXPECT_EQ(lit.state.programs[2]->GetSubProgramCount(), 24);
    // The colours are read by property id, so the build has to store them under the names the
    // shader uses.
    EXPECT_EQ(MaterialGetColor(*ring, ShaderPropertyNameFromText("_ColorA")).r, 0.95f);
    EXPECT_EQ(MaterialGetColor(*ring, ShaderPropertyNameFromText("_ColorC")).a, 0.0f);
    // Warnings count as failures here as well, not only errors.
    for (const CapturedLogMessage& m : log.Messages())
        if (m.mode & (kLogModeError | kLogModeWarning))
            ADD_FAILURE() << m.message;
}
} // namespace
