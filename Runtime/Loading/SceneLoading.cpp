#include "Runtime/Loading/SceneLoading.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/AwakeQueue.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/Player/PlayerStartup.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Objects/Player/StartupManagers.h"

namespace
{
struct LoadLock
{
    explicit LoadLock(PathNamePersistentManager& m) : manager(m) { manager.LockLoad(); }
    ~LoadLock() { manager.UnlockLoad(); }
    PathNamePersistentManager& manager;
};

// The assets the build listed for the scene go first, so the level's references find them live.
void LoadSharedAssets(PathNamePersistentManager& manager, const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return;
    dynamic_array<int32_t> preload(kMemSerialization);
    if (PreloadData* list = dynamic_object_cast<PreloadData>(manager.LoadObjectDirect(manager.GetInstanceID(path, 1))))
        list->GetAssetList(preload);
    if (!preload.empty())
        manager.LoadObjects(preload.data(), static_cast<int32_t>(preload.size()));
    manager.LoadFileCompletelyAndIntegrate(path);
}

// Reads the level's objects (not the managers a level file may hold) and takes them out of the manager's
// pending set into the queue, registered by nobody and woken by nobody yet.
bool ReadLevelObjects(PathNamePersistentManager& manager, const char* path, AwakeQueue& queue)
{
    LoadLock lock(manager);
    const CoreString error = manager.GetLoadErrorMessage(path);
    dynamic_array<int64_t> localIDs(kMemTempAlloc);
    dynamic_array<const Type*> types(kMemTempAlloc);
    manager.GetLocalIDsOfFile(path, localIDs, &types);
    if (localIDs.empty() && manager.GetSerializedFile(path) == nullptr)
    {
        if (!error.empty())
            ErrorString(error.c_str());
        else
            ErrorStringFormat("The scene file '%s' could not be opened.", path);
        return false;
    }
    dynamic_array<int64_t> sceneIDs(kMemTempAlloc);
    for (size_t i = 0; i < localIDs.size(); ++i)
        if (types[i] == nullptr || !types[i]->IsDerivedFrom(TypeOf(GlobalGameManager)))
            sceneIDs.push_back(localIDs[i]);
    dynamic_array<int32_t> instanceIDs(kMemTempAlloc);
    instanceIDs.resize(sceneIDs.size(), 0);
    LoadProgress progress;
    if (!sceneIDs.empty())
        manager.LoadFileCompletely(path, sceneIDs.data(), instanceIDs.data(), static_cast<int32_t>(sceneIDs.size()), false, progress);
    manager.CompletePendingReads();
    dynamic_array<int32_t> pending(kMemTempAlloc);
    manager.CollectPendingInstanceIDs(pending);
    manager.TakeIntoAwakeQueue(pending.data(), pending.size(), queue);
    return true;
}

CoreString* s_FirstScenePath = nullptr;

const char* FirstScenePath()
{
    if (s_FirstScenePath == nullptr)
        s_FirstScenePath = OrvixNew<CoreString>(kMemString);
    *s_FirstScenePath = BuildSettingsGetScenePath(0);
    return s_FirstScenePath->empty() ? nullptr : s_FirstScenePath->c_str();
}

// No loading thread yet: an asynchronous request is served at once and has no operation to wait on.
void* LoadFirstSceneFile(const char*, bool)
{
    LoadSceneImmediately("level0", "sharedassets0.assets", kSceneLoadFirstScene);
    return nullptr;
}

void InstallSceneLoading(void*)
{
    EngineServices& s = GetEngineServices();
    s.firstScenePath = &FirstScenePath;
    s.loadFirstSceneFile = &LoadFirstSceneFile;
}

void RemoveSceneLoading(void*)
{
    EngineServices& s = GetEngineServices();
    s.firstScenePath = nullptr;
    s.loadFirstSceneFile = nullptr;
    if (s_FirstScenePath)
    {
        OrvixDelete(s_FirstScenePath, kMemString);
        s_FirstScenePath = nullptr;
    }
}

RuntimeInitializeAndCleanupRegistrar s_SceneLoading(&InstallSceneLoading, &RemoveSceneLoading);
} // namespace

bool LoadSceneImmediately(const char* levelPath, const char* sharedAssetsPath, SceneLoadMode mode)
{
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    if (manager == nullptr || levelPath == nullptr)
        return false;
    const bool replacesLevel = mode == kSceneLoadSingle || mode == kSceneLoadFirstScene;

    LoadSharedAssets(*manager, sharedAssetsPath);
    AwakeQueue queue(kMemTempAlloc);
    if (!ReadLevelObjects(*manager, levelPath, queue))
        return false;

    if (replacesLevel)
        DestroyLevelObjectsAndReport();
    queue.RegisterAll();
    GetSceneLoadedCallbacks().Invoke(nullptr, nullptr, mode);
    queue.AwakeLoaded();
    queue.Free();
    if (replacesLevel)
    {
        AfterSceneLoadCleanup();
        TimeManagerOnSceneLoaded();
    }
    if (mode == kSceneLoadFirstScene || mode == kSceneLoadInternal)
        RuntimeInitializeOnLoadManagerExecute(GetRuntimeInitializeOnLoadManagerPtr(), kRunAfterSceneLoad);
    return true;
}
