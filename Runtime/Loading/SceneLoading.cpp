#include "Runtime/Loading/SceneLoading.h"

#include <cstring>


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
#include "Runtime/Objects/Transform/Transform.h"

// The scene list owns its scenes; the integrating stack holds the scenes whose objects are being read
// and woken, so roots made meanwhile join the scene being loaded rather than the active one.
class RuntimeSceneManager
{
public:
    dynamic_array<RuntimeScene*> scenes{kMemDynamicArray};
    dynamic_array<RuntimeScene*> integrating{kMemDynamicArray};
    RuntimeScene* active = nullptr;

    ~RuntimeSceneManager()
    {
        for (RuntimeScene* scene : scenes)
            OrvixDelete(scene, kMemSceneManager);
    }
    void Remove(RuntimeScene* scene)
    {
        for (size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i] == scene)
            {
                scenes.erase(scenes.begin() + i);
                break;
            }
        if (active == scene)
            active = nullptr;
        OrvixDelete(scene, kMemSceneManager);
    }
};

namespace
{
RuntimeSceneManager* s_SceneManager = nullptr;

CoreString SceneNameOfPath(const char* path)
{
    const char* start = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            start = p + 1;
    const char* end = start + strlen(start);
    for (const char* p = end; p > start; --p)
        if (p[-1] == '.')
        {
            end = p - 1;
            break;
        }
    return CoreString(start, static_cast<size_t>(end - start));
}

RuntimeScene* CreateScene(const char* path, int32_t buildIndex)
{
    RuntimeScene* scene = OrvixNew<RuntimeScene>(kMemSceneManager, path, buildIndex);
    s_SceneManager->scenes.push_back(scene);
    return scene;
}

// What a single-mode load does to the scenes it replaces: loaded scenes go, with their roots detached
// so that kept objects point at no freed scene; scenes still loading stay.
void ReleaseLoadedScenes()
{
    dynamic_array<RuntimeScene*>& scenes = s_SceneManager->scenes;
    for (size_t i = scenes.size(); i-- > 0;)
    {
        RuntimeScene* scene = scenes[i];
        if (scene->GetState() == kSceneLoading)
            continue;
        scene->DetachRootTransforms();
        s_SceneManager->Remove(scene);
    }
    s_SceneManager->active = nullptr;
}

RuntimeScene* OpsLoadingOrActive() { return RuntimeSceneManagerLoadingOrActiveScene(); }
RuntimeScene* OpsActive() { return RuntimeSceneManagerActiveScene(); }
void OpsAddRoot(RuntimeScene* scene, Transform* transform)
{
    if (scene && transform)
        scene->AddRootTransform(*transform);
}
void OpsRemoveRoot(Transform* transform)
{
    if (transform)
        SceneRemoveRootTransform(*transform);
}
int32_t OpsHandle(const RuntimeScene* scene) { return scene ? scene->GetHandle() : 0; }
const TransformSceneOps kSceneOps = {&OpsLoadingOrActive, &OpsActive, &OpsAddRoot, &OpsRemoveRoot, &OpsHandle};

void PrepareFirstScene()
{
    if (s_SceneManager && s_SceneManager->scenes.empty())
        RuntimeSceneManagerCreateInitialScene();
}

// At the first scene's load: whatever start-up made in the current scene stays, outside every scene.
void DetachRootTransforms()
{
    if (RuntimeScene* scene = RuntimeSceneManagerActiveScene())
        scene->DetachRootTransforms();
}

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
    // Preallocated: the level's objects get fresh identifiers and are not persistent, so each load makes
    // the scene its own copies and the next single load destroys them with the level.
    if (!sceneIDs.empty())
        manager.LoadFileCompletely(path, sceneIDs.data(), instanceIDs.data(), static_cast<int32_t>(sceneIDs.size()), true, progress);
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
    s.prepareFirstScene = &PrepareFirstScene;
    s.detachRootTransforms = &DetachRootTransforms;
    if (!s_SceneManager)
        s_SceneManager = OrvixNew<RuntimeSceneManager>(kMemSceneManager);
    SetTransformSceneOps(&kSceneOps);
}

void RemoveSceneLoading(void*)
{
    EngineServices& s = GetEngineServices();
    s.firstScenePath = nullptr;
    s.loadFirstSceneFile = nullptr;
    s.prepareFirstScene = nullptr;
    s.detachRootTransforms = nullptr;
    if (GetTransformSceneOps() == &kSceneOps)
        SetTransformSceneOps(nullptr);
    if (s_SceneManager)
    {
        for (RuntimeScene* scene : s_SceneManager->scenes)
            scene->DetachRootTransforms();
        OrvixDelete(s_SceneManager, kMemSceneManager);
        s_SceneManager = nullptr;
    }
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

    // The scene's record: named after the build's scene path where the build lists the level.
    RuntimeScene* scene = nullptr;
    if (s_SceneManager)
    {
        const int32_t buildIndex = mode == kSceneLoadFirstScene ? 0 : -1;
        CoreString scenePath = buildIndex >= 0 ? BuildSettingsGetScenePath(buildIndex) : CoreString();
        if (scenePath.empty())
            scenePath = levelPath;
        scene = CreateScene(scenePath.c_str(), buildIndex);
        scene->SetState(kSceneLoading);
        s_SceneManager->integrating.push_back(scene);
    }
    if (replacesLevel)
    {
        DestroyLevelObjectsAndReport();
        if (s_SceneManager)
            ReleaseLoadedScenes();
    }
    queue.RegisterAll();
    GetSceneLoadedCallbacks().Invoke(scene, nullptr, mode);
    queue.AwakeLoaded();
    queue.Free();
    if (scene)
    {
        scene->SetState(kSceneLoaded);
        s_SceneManager->integrating.pop_back();
        if (!s_SceneManager->active)
            RuntimeSceneManagerSetActiveScene(scene);
    }
    if (replacesLevel)
    {
        AfterSceneLoadCleanup();
        TimeManagerOnSceneLoaded();
    }
    if (mode == kSceneLoadFirstScene || mode == kSceneLoadInternal)
        RuntimeInitializeOnLoadManagerExecute(GetRuntimeInitializeOnLoadManagerPtr(), kRunAfterSceneLoad);
    return true;
}

RuntimeScene::RuntimeScene(const char* path, int32_t buildIndex)
    : m_Handle(GenerateInstanceID())
    , m_Path(path ? path : "")
    , m_Name(SceneNameOfPath(path ? path : ""))
    , m_BuildIndex(buildIndex)
    , m_State(kSceneUnloaded)
{
    m_Roots.next = m_Roots.previous = &m_Roots;
}

RuntimeScene::~RuntimeScene() { DetachRootTransforms(); }

size_t RuntimeScene::GetRootCount() const
{
    size_t count = 0;
    for (const TransformSceneLink* l = m_Roots.next; l != &m_Roots; l = l->next)
        ++count;
    return count;
}

Transform* RuntimeScene::GetRoot(size_t index) const
{
    for (const TransformSceneLink* l = m_Roots.next; l != &m_Roots; l = l->next)
        if (index-- == 0)
            return l->owner;
    return nullptr;
}

void RuntimeScene::AddRootTransform(Transform& transform)
{
    TransformSceneLink& link = transform.GetSceneLink();
    if (link.IsLinked())
        return;
    link.owner = &transform;
    link.previous = &m_Roots;
    link.next = m_Roots.next;
    m_Roots.next->previous = &link;
    m_Roots.next = &link;
    transform.SetSceneInternal(this);
}

void RuntimeScene::DetachRootTransforms()
{
    while (m_Roots.next != &m_Roots)
        SceneRemoveRootTransform(*m_Roots.next->owner);
}

void SceneRemoveRootTransform(Transform& transform)
{
    TransformSceneLink& link = transform.GetSceneLink();
    if (link.IsLinked())
    {
        link.previous->next = link.next;
        link.next->previous = link.previous;
        link.next = link.previous = nullptr;
    }
    transform.SetSceneInternal(nullptr);
}

RuntimeSceneManager* GetRuntimeSceneManager() { return s_SceneManager; }

RuntimeScene* RuntimeSceneManagerActiveScene()
{
    if (!s_SceneManager)
        return nullptr;
    if (s_SceneManager->active)
        return s_SceneManager->active;
    return s_SceneManager->integrating.empty() ? nullptr : s_SceneManager->integrating.back();
}

RuntimeScene* RuntimeSceneManagerLoadingOrActiveScene()
{
    if (s_SceneManager && !s_SceneManager->integrating.empty())
        return s_SceneManager->integrating.back();
    return RuntimeSceneManagerActiveScene();
}

RuntimeScene* RuntimeSceneManagerCreateInitialScene()
{
    if (!s_SceneManager)
        return nullptr;
    RuntimeScene* scene = CreateScene("", -1);
    scene->SetState(kSceneLoaded);
    RuntimeSceneManagerSetActiveScene(scene);
    return scene;
}

bool RuntimeSceneManagerSetActiveScene(RuntimeScene* scene)
{
    if (!s_SceneManager || !scene || scene->GetState() != kSceneLoaded || s_SceneManager->active == scene)
        return false;
    s_SceneManager->active = scene;
    return true;
}

size_t RuntimeSceneManagerSceneCount() { return s_SceneManager ? s_SceneManager->scenes.size() : 0; }

RuntimeScene* RuntimeSceneManagerSceneAt(size_t index)
{
    return s_SceneManager && index < s_SceneManager->scenes.size() ? s_SceneManager->scenes[index] : nullptr;
}

RuntimeScene* RuntimeSceneManagerGetSceneByHandle(int32_t handle)
{
    if (!s_SceneManager || handle == 0)
        return nullptr;
    for (RuntimeScene* scene : s_SceneManager->scenes)
        if (scene->GetHandle() == handle)
            return scene;
    return nullptr;
}
