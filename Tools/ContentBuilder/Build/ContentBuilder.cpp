#include "Tools/ContentBuilder/Build/ContentBuilder.h"

#include <fstream>
#include <sstream>

#include "Tools/ContentBuilder/Build/AudioContent.h"
#include "Tools/ContentBuilder/Build/GameEffectsContent.h"
#include "Tools/ContentBuilder/Build/CameraContent.h"
#include "Tools/ContentBuilder/Build/FontContent.h"
#include "Tools/ContentBuilder/Build/GUISkinContent.h"
#include "Tools/ContentBuilder/Build/GameContent.h"
#include "Tools/ContentBuilder/Build/LightingContent.h"
#include "Tools/ContentBuilder/Build/MeshContent.h"
#include "Tools/ContentBuilder/Build/PhysicsContent.h"
#include "Tools/ContentBuilder/Build/EngineShaderContent.h"
#include "Tools/ContentBuilder/Build/GUIShaderContent.h"
#include "Tools/ContentBuilder/Build/RenderNodeSceneContent.h"
#include "Tools/ContentBuilder/Build/SpriteContent.h"
#include "Tools/ContentBuilder/Build/VideoShaderContent.h"
#include "Tools/ContentBuilder/Build/UIContent.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"
#include "Tools/ContentBuilder/Build/ShowcaseContent.h"
#include "Tools/ContentBuilder/Build/ShellContent.h"
#include "Tools/ContentBuilder/Build/TextureContent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Modules/Text/Font.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Game/Diagnostics/LoadProbe.h"
#include "Tools/ContentBuilder/Build/AnalyticsContent.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
const char kFirstScenePath[] = "Assets/Scenes/Tower.orvix";
const char kProductName[] = "Skivdorn";
const char kBootConfig[] = "gfx-enable-gfx-jobs=1\n"
                           "gfx-enable-native-gfx-jobs=1\n"
                           "wait-for-native-debugger=0\n"
                           "player-connection-debug=0\n";

CoreString Join(const char* folder, const char* name)
{
    CoreString path(folder);
    path += "/";
    path += name;
    return path;
}

bool WriteText(const CoreString& path, const char* text)
{
    File file;
    const bool ok = file.Open(path, kFileOpenWrite) && file.Write(text, strlen(text));
    file.Close();
    if (!ok)
        ErrorStringFormat("Could not write '%s'.", path.c_str());
    return ok;
}

// One scene object: a game object and its transform, optionally under a parent.
GameObject* AddSceneObject(ObjectFileWriter& file, const char* name, int64_t localIdentifier, Transform* parent, const Vector3f& position)
{
    GameObject* go = file.CreateObject<GameObject>(localIdentifier);
    Transform* transform = file.CreateObject<Transform>(localIdentifier + 1);
    if (!go || !transform)
        return nullptr;
    go->SetName(name);
    go->AddComponentNoAwake(transform);
    // Stored active; a stored (persistent) object wakes nothing here, only when the scene loads.
    go->Activate();
    transform->SetStagedValues(position, Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    if (parent)
    {
        transform->SetParentInternal(parent);
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
    }
    return go;
}

// The scene list (level0 is its first scene), the graphics APIs the player tries in order (OpenGL ES 3,
// then 2), the engine version the data is written for, and a release build: development-only behaviour
// (the kit's debug cohort and its send-everything analytics) stays out of what players run.
void DescribeBuild(BuildSettings& settings)
{
    settings.isDebugBuild = false;
    settings.m_Scenes.clear();
    settings.m_Scenes.push_back(CoreString(kFirstScenePath));
    settings.m_GraphicsAPIs.clear();
    for (int32_t renderer : {11, 8})
        settings.m_GraphicsAPIs.push_back(renderer);
    const char* version = GetEngineVersion();
    const char* blank = strchr(version, ' ');
    settings.m_Version = CoreString(version, blank ? static_cast<size_t>(blank - version) : strlen(version));
}

// The assemblies the player opens, in order: the facade first (its classes live in the ones after it),
// the engine's modules, the game's last. Their kinds (0 engine, 1 game) are stored, not interpreted.
const char* const kAssemblies[] = {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "OrvixEngine.TilemapModule.dll",
    "OrvixEngine.PhysicsModule.dll", "Game.dll", "OrvixEngine.OrvixWebRequestModule.dll", "OrvixEngine.AudioModule.dll",
    "OrvixEngine.OrvixConnectModule.dll", "OrvixEngine.TextRenderingModule.dll", "OrvixEngine.UIModule.dll", "OrvixEngine.UI.dll",
    "OrvixEngine.AnimationModule.dll", "OrvixEngine.IMGUIModule.dll", "OrvixEngine.VideoModule.dll"};
const int32_t kAssemblyKinds[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

bool WriteEmptyFile(const CoreString& path) { return WriteText(path, ""); }

// The runtime may look at the build's scratch folder until the process ends, so it goes at exit.
char s_BuildScratch[4096];
void RemoveBuildScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_BuildScratch, ignored);
}

// The build runs the managed code it stores (script fields are written by their own commands), on a
// metadata file of its own classes, written beside a facade marker in a scratch folder.
bool StartBuildRuntime()
{
    if (mr::IsInitialized())
        return true;
    static bool made = false;
    char* scratch = s_BuildScratch;
    if (!made)
    {
        std::error_code noTemporaryFolder;
        const std::string temporary = std::filesystem::temp_directory_path(noTemporaryFolder).string();
        const int length = snprintf(scratch, sizeof(s_BuildScratch), "%s/orvix-build-XXXXXX", noTemporaryFolder ? "/tmp" : temporary.c_str());
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(s_BuildScratch) || mkdtemp(scratch) == nullptr)
        {
            ErrorString("Could not make a scratch folder for the build's managed runtime.");
            return false;
        }
        made = true;
        std::atexit(RemoveBuildScratch);
    }
    const CoreString managed = Join(scratch, "Managed");
    std::string error;
    if (!CreateDirectoryRecursive(managed) || !WriteEmptyFile(Join(managed.c_str(), "OrvixEngine.dll")) ||
        !mr::WriteMetadataFile(Join(scratch, mr::kMetadataFileName).c_str(), error))
    {
        ErrorStringFormat("Could not prepare the build's managed runtime: %s", error.c_str());
        return false;
    }
    return MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr);
}

void DescribeScripting(MonoManager& manager)
{
    manager.m_AssemblyNames.clear();
    manager.m_AssemblyTypes.clear();
    for (size_t i = 0; i < sizeof(kAssemblies) / sizeof(kAssemblies[0]); ++i)
    {
        manager.m_AssemblyNames.push_back(CoreString(kAssemblies[i]));
        manager.m_AssemblyTypes.push_back(kAssemblyKinds[i]);
    }
    manager.AwakeFromLoad(kDefaultAwakeFromLoad);
}

MonoScript* AddScript(ObjectFileWriter& file, int64_t localIdentifier, const char* className, const char* nameSpace, const char* assembly)
{
    MonoScript* script = file.CreateObject<MonoScript>(localIdentifier);
    if (script == nullptr)
        return nullptr;
    script->SetName(className);
    MonoScriptInit(*script, "", className, nameSpace, assembly, false);
    script->AwakeFromLoad(kDefaultAwakeFromLoad);
    return script;
}

// The load probe on the tower: a value in each kind of stored field, the platform's transform as target.
bool AddLoadProbe(ObjectFileWriter& level, int64_t localIdentifier, GameObject& tower, Transform& target, MonoScript& script)
{
    MonoBehaviour* probe = level.CreateObject<MonoBehaviour>(localIdentifier);
    if (probe == nullptr)
        return false;
    tower.AddComponentNoAwake(probe);
    MonoBehaviourSetScript(*probe, script.GetInstanceID());
    System::Object* managed = probe->GetInstance();
    Diagnostics::LoadProbe* instance =
        managed && managed->klass->HasParent(Diagnostics::LoadProbe::StaticClass()) ? static_cast<Diagnostics::LoadProbe*>(managed) : nullptr;
    if (instance == nullptr)
    {
        ErrorString("The load probe's script class could not be instantiated.");
        return false;
    }
    instance->m_Rings = 7;
    instance->m_Label = mr::Str("tower");
    instance->m_Speed = 1.5f;
    instance->m_Gaps = mr::New<System::Collections::Generic::List<int32_t>>();
    for (int32_t gap : {2, 5, 9})
        instance->m_Gaps->Add(gap);
    instance->m_Offset = OrvixEngine::Vector3{0.0f, 1.5f, -2.0f};
    instance->m_Ring = mr::New<Diagnostics::RingSpec>();
    instance->m_Ring->index = 2;
    instance->m_Ring->gap = 0.25f;
    System::Object* transform = ScriptingObjectForNative(&target);
    if (transform && transform->klass->HasParent(OrvixEngine::Transform::StaticClass()))
        instance->m_Target = static_cast<OrvixEngine::Transform*>(transform);
    return true;
}

// The engine's resource file keeps its library path name inside the data (references name it so), but the
// player looks for it as "orvix default resources" beside the other files.
CoreString StoredFileName(const CoreString& pathName)
{
    return CompareNoCase(pathName.c_str(), "library/orvix default resources") == 0 ? CoreString("orvix default resources") : pathName;
}

struct Build
{
    PathNamePersistentManager& manager;
    const char* folder;
    ContentBuildResult& result;
    dynamic_array<ObjectFileWriter*> files{kMemTempAlloc};

    ObjectFileWriter& AddFile(const char* pathName, uint32_t options = 0)
    {
        files.push_back(OrvixNew<ObjectFileWriter>(kMemTempAlloc, manager, pathName, options));
        return *files.back();
    }
    ~Build()
    {
        for (ObjectFileWriter* file : files)
            OrvixDelete(file, kMemTempAlloc);
    }

    bool WriteAll()
    {
        bool ok = true;
        for (ObjectFileWriter* file : files)
        {
            const CoreString stored = StoredFileName(file->GetPathName());
            if (!file->Write(Join(folder, stored.c_str()).c_str()))
            {
                ok = false;
                continue;
            }
            result.files.push_back(stored);
        }
        return ok && CheckCrossFileReferences();
    }

    // A reference into another file must name an object that file holds.
    bool CheckCrossFileReferences()
    {
        bool ok = true;
        for (ObjectFileWriter* file : files)
        {
            for (const SerializedObjectIdentifier& reference : file->GetExternalReferences())
            {
                const CoreString target = manager.PathNameOfFileIndex(reference.fileIndex);
                SerializedFile* stored = manager.GetSerializedFile(StoredFileName(target).c_str());
                if (stored == nullptr || !stored->HasObject(reference.localIdentifier))
                {
                    ErrorStringFormat("'%s' refers to object %lld of '%s', which the build does not write.", file->GetPathName().c_str(),
                        static_cast<long long>(reference.localIdentifier), target.c_str());
                    ok = false;
                }
            }
        }
        return ok;
    }
};
} // namespace

// Every serialized file the build wrote goes into "data.orvix3d", under the name the data folder gives it.
static bool PackDataArchive(const char* folder, ContentBuildResult& result, bool shipping)
{
    ArchiveBuildSettings settings;
    settings.blockCompression = kCompressionLz4;
    settings.chunkSize = kDataArchiveChunkSize;
    settings.blocksAtEnd = true;
    settings.engineVersion = GetEngineVersion();
    ArchiveStorageWriter writer(settings);
    dynamic_array<CoreString> packed(kMemTempAlloc);
    // The writer reads the files' bytes only when it packs them.
    std::vector<dynamic_array<uint8_t>> contents;
    contents.reserve(result.files.size());
    for (const CoreString& name : result.files)
    {
        // The managed runtime opens its assemblies from the folder itself, outside the engine's files, and
        // the SDK stand-ins read their settings file before the engine starts.
        if (name == "boot.config" || name == "sdk-fakes.json" || strncmp(name.c_str(), "Managed/", 8) == 0)
            continue;
        const CoreString path = Join(folder, name.c_str());
        dynamic_array<uint8_t>& bytes = contents.emplace_back(kMemTempAlloc);
        bytes.resize_uninitialized(static_cast<size_t>(GetFileLength(path)));
        if (!ReadFileRange(path, bytes.data(), 0, bytes.size()))
        {
            ErrorStringFormat("Could not read back '%s' for the data archive.", path.c_str());
            return false;
        }
        writer.AddFile(name.c_str(), bytes.data(), bytes.size());
        packed.push_back(name);
    }
    if (!writer.WriteToFile(Join(folder, "data.orvix3d").c_str()))
        return false;
    if (shipping)
    {
        // The shipping layout keeps only what the archive does not hold.
        dynamic_array<CoreString> kept(kMemDefault);
        for (const CoreString& name : result.files)
        {
            bool inArchive = false;
            for (const CoreString& p : packed)
                inArchive = inArchive || p == name;
            if (inArchive)
                DeletePath(Join(folder, name.c_str()));
            else
                kept.push_back(name);
        }
        result.files.swap(kept);
    }
    result.files.push_back(CoreString("data.orvix3d"));
    return true;
}

bool BuildPlayerData(const char* outputFolder, ContentBuildResult* resultOut, bool shipping, bool showcase, FirstScene first)
{
    ContentBuildResult localResult;
    ContentBuildResult& result = resultOut ? *resultOut : localResult;
    if (!CreateDirectoryRecursive(CoreString(outputFolder)))
    {
        ErrorStringFormat("Could not create the data folder '%s'.", outputFolder);
        return false;
    }
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    const bool ownManager = manager == nullptr;
    if (ownManager)
        manager = CreatePathNamePersistentManager();
    manager->SetDataFolder(ToAbsolutePath(CoreString(outputFolder)).c_str());

    bool ok = WriteText(Join(outputFolder, "boot.config"), kBootConfig);
    if (ok)
        result.files.push_back(CoreString("boot.config"));
    // The outside SDKs' own settings as the application ships them (their stand-ins read them at start).
    {
        std::ifstream fakes(ORVIX_CONTENT_SOURCE_DIR "/MerrowKit/SdkFakes.json", std::ios::binary);
        std::ostringstream text;
        text << fakes.rdbuf();
        if (fakes && WriteText(Join(outputFolder, "sdk-fakes.json"), text.str().c_str()))
            result.files.push_back(CoreString("sdk-fakes.json"));
        else
            ok = false;
    }
    // The facade assembly has no classes: the player opens it by its marker file.
    const CoreString managedFolder = Join(outputFolder, "Managed");
    if (CreateDirectoryRecursive(managedFolder) && WriteEmptyFile(Join(managedFolder.c_str(), "OrvixEngine.dll")))
        result.files.push_back(CoreString("Managed/OrvixEngine.dll"));
    else
        ok = false;
    ok = StartBuildRuntime() && ok;
    {
        Build build{*manager, outputFolder, result};

        // The project-wide managers the program has, slot i at local identifier i + 1, each with the values
        // a new project starts with (its Reset); the build adds only what names this product.
        ObjectFileWriter& managers = build.AddFile("globalgamemanagers", kWriteBuildBakedValues);
        MonoManager* scripting = nullptr;
        Object* managerSlots[kGlobalManagerCount] = {};
        ScriptMapper* shaderNames = nullptr;
        for (int32_t slot = 0; slot < kGlobalManagerCount; ++slot)
        {
            const Type* type = FindTypeByName(GetGameManagerSlotClassName(slot));
            if (SkipAnalyticsManager(type))
                continue;
            Object* manager = type && type->factory ? managers.CreateObject(type, slot + 1) : nullptr;
            if (manager == nullptr)
                continue;
            managerSlots[slot] = manager;
            ++result.objectCount;
            if (BuildSettings* settings = dynamic_object_cast<BuildSettings>(manager))
                DescribeBuild(*settings);
            else if (PlayerSettings* player = dynamic_object_cast<PlayerSettings>(manager))
            {
                player->productName = kProductName;
                // As a device build: a renderer that can run on a render thread does so.
                player->mobileMTRenderingBaked = true;
                // The game starts straight into its tower: no start-up splash.
                player->GetSplashScreen().m_ShowOrvixSplashScreen = false;
            }
            else if (MonoManager* mono = dynamic_object_cast<MonoManager>(manager))
                scripting = mono;
            else if (GraphicsSettings* graphics = dynamic_object_cast<GraphicsSettings>(manager))
                DescribeGraphics(*graphics);
            else if (ScriptMapper* mapper = dynamic_object_cast<ScriptMapper>(manager))
                shaderNames = mapper;
            else
                DescribeAnalytics(*manager);
        }
        if (scripting)
            DescribeScripting(*scripting);
        ObjectFileWriter& managerAssets = build.AddFile("globalgamemanagers.assets");
        if (managerAssets.CreateObject<PreloadData>(1))
            ++result.objectCount;
        MonoScript* probeScript = AddScript(managerAssets, 2, "LoadProbe", "Diagnostics", "Game.dll");
        if (probeScript)
            ++result.objectCount;

        // The first scene: a tower root with one platform and the main camera; the game's content joins them below.
        ObjectFileWriter& level = build.AddFile(first == FirstScene::Tower ? "level0" : "level1");
        GameObject* tower = AddSceneObject(level, "Tower", 1, nullptr, Vector3f(0, 0, 0));
        GameObject* platform = tower ? AddSceneObject(level, "Platform", 3, tower->QueryComponent<Transform>(), Vector3f(0, -1.5f, 0)) : nullptr;
        result.objectCount += 4;
        if (platform && probeScript && AddLoadProbe(level, 5, *tower, *platform->QueryComponent<Transform>(), *probeScript))
            ++result.objectCount;
        else
            ok = false;
        if (const int32_t shellProbe = AddShellProbe(managerAssets, level))
            result.objectCount += shellProbe;
        else
            ok = false;
        GameObject* camera = nullptr;
        if (const int32_t cameraObjects = AddSceneCamera(level, 300))
        {
            result.objectCount += cameraObjects;
            camera = dynamic_object_cast<GameObject>(FindRegisteredObject(manager->GetInstanceID(level.GetPathName().c_str(), 300)));
        }
        else
            ok = false;
        if (const int32_t physics = platform ? AddScenePhysics(level, 100, *platform) : 0)
            result.objectCount += physics;
        else
            ok = false;
        ObjectFileWriter& shared = build.AddFile("sharedassets0.assets");
        PreloadData* preload = shared.CreateObject<PreloadData>(1);
        if (preload)
        {
            ++result.objectCount;
            if (const int32_t textures = AddSharedTextures(shared, 1000, *preload, outputFolder, result.files))
                result.objectCount += textures;
            else
                ok = false;
        }
        Mesh* ringSector = nullptr;
        const int32_t sharedMeshes = AddSharedMeshes(shared, 2, &ringSector);
        const int32_t platformMesh = platform && ringSector ? AddMeshRenderer(level, 200, *platform, *ringSector) : 0;
        const int32_t shading = preload ? AddSharedShadersAndMaterials(shared, 2000, *preload) : 0;
        if (platformMesh && shading)
            SetPlatformMaterials(*platform);
        if (const int32_t uiShaders = shading ? AddUIShaders(managerAssets, 5200) : 0)
            result.objectCount += uiShaders;
        else
            ok = false;
        if (const int32_t guiShaders = shading ? AddGUIShaders(managerAssets, 5210) : 0)
            result.objectCount += guiShaders;
        else
            ok = false;
        ObjectFileWriter& gameResources = build.AddFile("resources.assets");
        // The built-in font is made ahead of the scene, whose HUD labels show in it; its file stays the last.
        ObjectFileWriter& resources = build.AddFile("Library/orvix default resources");
        // The engine's own and the video shaders are reached by reference or by name, both of which load an
        // object when first asked for: here they wait for their first use instead of loading and compiling
        // with the managers, before the first frame, programs the game may never draw with.
        if (const int32_t engineShaders = shading ? AddEngineShaders(resources, 5000, dynamic_object_cast<GraphicsSettings>(managerSlots[kGraphicsSettingsSlot])) : 0)
            result.objectCount += engineShaders;
        else
            ok = false;
        if (const int32_t videoShaders = shading ? AddVideoShaders(resources, 5100) : 0)
            result.objectCount += videoShaders;
        else
            ok = false;
        Font* font = nullptr;
        if (const int32_t fontObjects = AddBuiltinFont(resources))
        {
            result.objectCount += fontObjects;
            font = dynamic_object_cast<Font>(FindRegisteredObject(manager->GetInstanceID(resources.GetPathName().c_str(), kBuiltinFontLocalID)));
        }
        else
            ok = false;
        const int32_t game = tower && camera && font
            ? AddGameContent(ORVIX_CONTENT_SOURCE_DIR "/Game", {managerSlots, managerAssets, level, shared, gameResources, *tower, *camera, font})
            : 0;
        if (game)
            result.objectCount += game;
        else
            ok = false;
        if (const int32_t sounds = game ? AddGameSounds(outputFolder, shared, 90000, level, 90000, *camera, result.files) : 0)
            result.objectCount += sounds;
        else
            ok = false;
        if (const int32_t effects = game ? AddGameEffects(level, shared, 91000, *camera) : 0)
            result.objectCount += effects;
        else
            ok = false;
        const int32_t builtinMeshes = AddBuiltinMeshes(resources);
        const int32_t builtinShaders = AddBuiltinShaders(resources);
        // The skin's styles are records of the GUI module, which stores them (a test may have started it);
        // the field tables learn the style row only while the module is there.
        const bool startGUI = GetIMGUIInterface() == nullptr;
        if (startGUI)
        {
            InitializeIMGUIModule();
            BuildManagedFieldCommandTables();
        }
        if (const int32_t skin = AddDefaultGUISkin(resources))
            result.objectCount += skin;
        else
            ok = false;
        if (const int32_t splash = AddBuiltinSplashSprite(resources))
            result.objectCount += splash;
        else
            ok = false;
        if (shaderNames)
            DescribeShaderNames(*shaderNames);
        if (sharedMeshes && platformMesh && builtinMeshes && shading && builtinShaders)
            result.objectCount += sharedMeshes + platformMesh + builtinMeshes + shading + builtinShaders;
        else
            ok = false;
        if (const int32_t lighting = AddSceneLighting(level, 400, resources))
            result.objectCount += lighting;
        else
            ok = false;
        if (showcase)
        {
            if (const int32_t showcaseObjects = camera ? AddRenderShowcase(level, 96000, *camera) : 0)
                result.objectCount += showcaseObjects;
            else
                ok = false;
        }
        if (first == FirstScene::RenderNodes)
        {
            if (const int32_t nodes = AddRenderNodeScene(build.AddFile("level0"), 1))
                result.objectCount += nodes;
            else
                ok = false;
        }

        ok = build.WriteAll() && ok;
        if (startGUI)
            CleanupIMGUIModule();
    }
    if (ok)
        ok = PackDataArchive(outputFolder, result, shipping);

    // The build's objects leave as run-time objects: their files are not theirs to mark.
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Object), objects, true);
    for (Object* object : objects)
        if (object->IsPersistent())
            object->SetIsPersistent(false);
    if (ownManager)
        manager->SetDataFolder("");
    return ok;
}
