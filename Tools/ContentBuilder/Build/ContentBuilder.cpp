#include "Tools/ContentBuilder/Build/ContentBuilder.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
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
    transform->SetStagedValues(position, Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
    if (parent)
    {
        transform->SetParentInternal(parent);
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
    }
    return go;
}

// The scene list (level0 is its first scene) and the engine version the data is written for.
void DescribeBuild(BuildSettings& settings)
{
    settings.m_Scenes.clear();
    settings.m_Scenes.push_back(CoreString(kFirstScenePath));
    const char* version = GetEngineVersion();
    const char* blank = strchr(version, ' ');
    settings.m_Version = CoreString(version, blank ? static_cast<size_t>(blank - version) : strlen(version));
}

struct Build
{
    PathNamePersistentManager& manager;
    const char* folder;
    ContentBuildResult& result;
    dynamic_array<ObjectFileWriter*> files{kMemTempAlloc};

    ObjectFileWriter& AddFile(const char* pathName)
    {
        files.push_back(OrvixNew<ObjectFileWriter>(kMemTempAlloc, manager, pathName));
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
            if (!file->Write(Join(folder, file->GetPathName().c_str()).c_str()))
            {
                ok = false;
                continue;
            }
            result.files.push_back(file->GetPathName());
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
                SerializedFile* stored = manager.GetSerializedFile(target.c_str());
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
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    for (const CoreString& name : result.files)
    {
        if (name == "boot.config")
            continue;
        const CoreString path = Join(folder, name.c_str());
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

bool BuildPlayerData(const char* outputFolder, ContentBuildResult* resultOut, bool shipping)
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
    {
        Build build{*manager, outputFolder, result};

        // The project-wide managers the program has, slot i at local identifier i + 1, each with the values
        // a new project starts with (its Reset); the build adds only what names this product.
        ObjectFileWriter& managers = build.AddFile("globalgamemanagers");
        for (int32_t slot = 0; slot < kGlobalManagerCount; ++slot)
        {
            const Type* type = FindTypeByName(GetGameManagerSlotClassName(slot));
            Object* manager = type && type->factory ? managers.CreateObject(type, slot + 1) : nullptr;
            if (manager == nullptr)
                continue;
            ++result.objectCount;
            if (BuildSettings* settings = dynamic_object_cast<BuildSettings>(manager))
                DescribeBuild(*settings);
            else if (PlayerSettings* player = dynamic_object_cast<PlayerSettings>(manager))
                player->productName = kProductName;
        }
        ObjectFileWriter& managerAssets = build.AddFile("globalgamemanagers.assets");
        if (managerAssets.CreateObject<PreloadData>(1))
            ++result.objectCount;

        // The first scene: a tower root with one platform, no camera yet.
        ObjectFileWriter& level = build.AddFile("level0");
        GameObject* tower = AddSceneObject(level, "Tower", 1, nullptr, Vector3f(0, 0, 0));
        if (tower)
            AddSceneObject(level, "Platform", 3, tower->QueryComponent<Transform>(), Vector3f(0, -1.5f, 0));
        result.objectCount += 4;
        ObjectFileWriter& shared = build.AddFile("sharedassets0.assets");
        if (shared.CreateObject<PreloadData>(1))
            ++result.objectCount;

        ok = build.WriteAll() && ok;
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
