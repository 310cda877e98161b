#include "Runtime/Loading/LoadSceneOperation.h"

#include "Runtime/Foundation/Logging/EngineCallbacks.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/AssetBundleLoading.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
SceneLoadCleanupFunction s_SceneLoadCleanup = nullptr;
SceneLoadCleanupFunction s_DropKeyboardFocus = nullptr;
SceneLightmapsLoadedFunction s_LightmapsLoaded = nullptr;
} // namespace

void SetSceneLoadCleanupFunction(SceneLoadCleanupFunction function) { s_SceneLoadCleanup = function; }
void SetSceneLoadKeyboardFocusFunction(SceneLoadCleanupFunction function) { s_DropKeyboardFocus = function; }
SceneLightmapsLoadedFunction SetSceneLightmapsLoadedFunction(SceneLightmapsLoadedFunction function)
{
    const SceneLightmapsLoadedFunction previous = s_LightmapsLoaded;
    s_LightmapsLoaded = function;
    return previous;
}

MessageIdentifier kOnLevelWasLoaded("OnLevelWasLoaded", kMessageScriptsReceive, &g_NonObjectTypeRecord_int);

namespace
{
// Assets a level file may hold; they are integrated as assets, not woken with the scene. Looked up once.
bool IsLevelAsset(const Type* type)
{
    static const Type* const kAssets[] = {FindTypeByName("Material"), FindTypeByName("Sprite"), FindTypeByName("AnimationClip"),
        FindTypeByName("Texture"), FindTypeByName("AudioClip"), FindTypeByName("Mesh")};
    for (const Type* base : kAssets)
        if (base && type->IsDerivedFrom(base))
            return true;
    return false;
}

// Everything in the hierarchies of the don't-destroy scene's roots, roots in the order they were added.
void CollectDontDestroyIDs(InstanceIDSet& out)
{
    out.clear();
    RuntimeScene* scene = RuntimeSceneManagerDontDestroyScene();
    if (!scene)
        return;
    for (size_t i = scene->GetRootCount(); i-- > 0;)
        if (GameObject* go = scene->GetRoot(i)->GetGameObjectPtr())
            CollectReferencedObjects(*go, out);
}
} // namespace

LoadSceneOperation::LoadSceneOperation(MemoryLabel label)
    : LoadOperation(label)
    , m_Scene(nullptr)
    , m_AwakeQueue(label)
    , m_LoadMode(kSceneLoadSingle)
    , m_AllowActivation(true)
    , m_ActivationDeferred(false)
    , m_MustComplete(false)
    , m_LevelOpened(true)
{
}

LoadSceneOperation::~LoadSceneOperation()
{
    m_AwakeQueue.Free();
    if (m_Scene)
        m_Scene->Release();
}

void LoadSceneOperation::Setup(RuntimeScene* scene, const char* levelPath, int32_t loadMode, bool mustComplete)
{
    if (scene)
        scene->AddRef();
    if (m_Scene)
        m_Scene->Release();
    m_Scene = scene;
    m_LevelPath = levelPath ? levelPath : "";
    m_LoadMode = loadMode;
    m_MustComplete = mustComplete;
}

void LoadSceneOperation::ReportLoadTiming(float performMs, float completionMs, float timeSlicedMs, float totalMs)
{
    const SceneLoadTiming timing = {SceneGetBuildIndex(m_Scene), performMs, completionMs, timeSlicedMs, totalMs};
    GetSceneLoadTimingCallbacks().Invoke(timing, m_Scene ? m_Scene->GetName().c_str() : "");
}

void LoadSceneOperation::Perform()
{
    const PreloadManagerServices& services = GetPreloadManagerServices();
    if (services.incrementProceduralLoadCounter)
        services.incrementProceduralLoadCounter();
    // The GI runtime pauses its per-frame update until the scene's data is integrated.
    if (IEnlighten* gi = GetEnlightenInterface())
        gi->BeginSceneLoad();
    PathNamePersistentManager* manager = GetPathNamePersistentManager();
    if (!manager || !m_Scene)
    {
        m_LevelOpened = false;
        SetProgress(0.9f);
        return;
    }
    const CoreString& sharedAssets = m_Scene->GetSharedAssetsPath();
    const char* level = m_LevelPath.c_str();

    // The assets the build listed for the scene: read here, integrated with the rest by the main thread.
    dynamic_array<int32_t> preload(kMemSerialization);
    if (!sharedAssets.empty())
    {
        const int32_t listID = manager->GetInstanceID(sharedAssets.c_str(), 1);
        Object* list = FindRegisteredObject(listID);
        if (!list)
        {
            LoadProgress none;
            const int64_t one = 1;
            int32_t id = 0;
            manager->LoadFileCompletely(sharedAssets.c_str(), &one, &id, 1, false, none);
            list = manager->FindLoadedObject(listID);
        }
        if (PreloadData* data = dynamic_object_cast<PreloadData>(list))
        {
            data->GetAssetList(preload);
            dynamic_array<CoreString> dependencies(kMemTempAlloc);
            data->GetDependencyNames(dependencies);
            AssetBundleManagerCollectPreloadData(nullptr, dependencies, preload, false, false);
        }
    }

    const CoreString error = manager->GetLoadErrorMessage(level);
    if (!error.empty())
        ErrorString(error.c_str());
    dynamic_array<int64_t> fileList(kMemTempAlloc);
    dynamic_array<size_t> scenePositions(kMemTempAlloc);
    {
        manager->LockLoad();
        dynamic_array<int64_t> localIDs(kMemTempAlloc);
        dynamic_array<const Type*> types(kMemTempAlloc);
        manager->GetLocalIDsOfFile(level, localIDs, &types);
        m_LevelOpened = !localIDs.empty() || manager->GetSerializedFile(level) != nullptr;
        for (size_t i = 0; i < localIDs.size(); ++i)
        {
            if (types[i] && types[i]->IsDerivedFrom(TypeOf(GlobalGameManager)))
                continue;
            if (!types[i] || !IsLevelAsset(types[i]))
                scenePositions.push_back(fileList.size());
            fileList.push_back(localIDs[i]);
        }
        manager->UnlockLoad();
    }
    // A missing level is a failed load, not an empty scene.
    if (!m_LevelOpened && error.empty())
        ErrorStringFormat("The scene file '%s' could not be opened.", level);

    LoadProgress progress;
    progress.progress = ProgressOutput();
    progress.scale = 0.9f;
    progress.total = static_cast<float>(fileList.size() + preload.size());
    progress.callbacks.set_label(kMemSerialization);
    progress.callbacks.push_back(std::make_pair(&LoadOperation::QueueObjectForIntegration, static_cast<void*>(&m_Queues)));
    manager->LoadObjects(preload.data(), static_cast<int32_t>(preload.size()), progress, true);
    dynamic_array<int32_t>(kMemSerialization).swap(preload);

    dynamic_array<int32_t> pending(kMemTempAlloc);
    auto queuePending = [&] {
        pending.clear();
        manager->CollectPendingInstanceIDs(pending);
        for (int32_t id : pending)
            m_Queues.ids.Push(&id);
    };
    if (SerializedFile* file = manager->GetSerializedFile(level))
        file->SetMemoryLabel(m_Scene->GetMemoryLabel());
    if (!sharedAssets.empty())
        manager->LoadFileCompletely(sharedAssets.c_str(), nullptr, nullptr, -1, false, progress);
    queuePending();

    // Runs for a level that did not open as well: its file list is empty, and the shared assets' stream
    // must still close.
    manager->LockLoad();
    if (SerializedFile* file = manager->GetSerializedFile(level))
        file->SetMemoryLabel(m_Scene->GetMemoryLabel());
    dynamic_array<int32_t> instanceIDs(kMemTempAlloc);
    instanceIDs.resize(fileList.size(), 0);
    // Preallocated: the level's objects get fresh identifiers and are not persistent, so each load makes
    // the scene its own copies and the next single load destroys them with the level.
    if (!fileList.empty())
        manager->LoadFileCompletely(level, fileList.data(), instanceIDs.data(), static_cast<int32_t>(fileList.size()), true, progress);
    dynamic_array<int32_t> sceneIDs(kMemTempAlloc);
    sceneIDs.reserve(scenePositions.size());
    for (size_t position : scenePositions)
        sceneIDs.push_back(instanceIDs[position]);
    manager->TakeIntoAwakeQueue(sceneIDs.data(), sceneIDs.size(), m_AwakeQueue);
    queuePending();
    if (IEnlighten* gi = GetEnlightenInterface(); gi && gi->HasRealtimeLightmaps())
    {
        gi->RebuildSystemsAfterLoad();
        gi->ResetSelectionAfterLoad();
    }
    if (!manager->IsStreamLoadedExplicitly(level))
        manager->UnloadStream(level, true);
    if (!sharedAssets.empty() && !manager->IsStreamLoadedExplicitly(sharedAssets.c_str()))
        manager->UnloadStream(sharedAssets.c_str(), true);
    manager->UnlockLoad();
    SetProgress(0.9f);
}

bool LoadSceneOperation::IntegrateTimeSliced(int32_t budgetMilliseconds)
{
    if (!LoadOperation::IntegrateTimeSliced(budgetMilliseconds))
        return false;
    // Until the loading thread has performed the load it is still filling the awake queue.
    if (GetState() != kPreloadPerformed)
        return false;
    // The scene's activation waits for the step after the one that finished the assets.
    if (!m_ActivationDeferred)
    {
        m_ActivationDeferred = true;
        return false;
    }
    IEnlighten* gi = GetEnlightenInterface();
    if (!gi || !m_Scene)
        return true;
    static const Type* const lightmapSettings = FindTypeByName("LightmapSettings");
    for (const AwakeQueue::Entry& entry : m_AwakeQueue.Queue(0))
        if (entry.object && lightmapSettings && entry.type == lightmapSettings)
            return gi->IntegrateSceneGIData(budgetMilliseconds, m_Scene->GetHandle(), *entry.object, m_LoadMode);
    return true;
}

void LoadSceneOperation::ActivateScene()
{
    SceneCollectLevelManagers(*m_Scene, m_AwakeQueue);
    if (m_LoadMode == kSceneLoadSingle || m_LoadMode == kSceneLoadFirstScene)
        SceneActivateLevelManagers(*m_Scene);
    SceneManagerCallbacks& callbacks = GetSceneManagerCallbacks();
    callbacks.beforeSceneAwake.Invoke(m_Scene->GetHandle(), m_AwakeQueue, m_LoadMode);
    GetSceneLoadedCallbacks().Invoke(m_Scene, nullptr, m_LoadMode);
    m_AwakeQueue.AwakeLoaded();
    callbacks.afterSceneAwake.Invoke(m_Scene->GetHandle(), m_AwakeQueue, m_LoadMode);
}

void LoadSceneOperation::ActivateAdditive()
{
    m_AwakeQueue.RegisterAll();
    ActivateScene();
    GetLoadingUpdateCallbacks().Invoke(1);
}

void LoadSceneOperation::ActivateSingle()
{
    if (s_DropKeyboardFocus)
        s_DropKeyboardFocus();
    // What the don't-destroy scene holds survives the level's destruction; flags it already had stay.
    InstanceIDSet kept;
    CollectDontDestroyIDs(kept);
    dynamic_array<int32_t> flagged(kMemTempAlloc);
    for (int32_t id : kept)
    {
        Object* object = FindRegisteredObject(id);
        if (object && (object->GetHideFlags() & kHideFlagDontUnloadLevelObject) == 0)
        {
            object->SetHideFlags(object->GetHideFlags() | kHideFlagDontUnloadLevelObject);
            flagged.push_back(id);
        }
    }
    GetLoadingUpdateCallbacks().Invoke(1);
    if (IAudio* audio = GetAudioInterface())
        audio->PlaybackRegistrySceneLoad();
    DestroyLevelObjectsAndReport();
    for (int32_t id : flagged)
        if (Object* object = FindRegisteredObject(id))
            object->SetHideFlags(object->GetHideFlags() & ~kHideFlagDontUnloadLevelObject);
    m_AwakeQueue.RegisterAll();
    ActivateScene();
    if (s_SceneLoadCleanup)
        s_SceneLoadCleanup();
    GetLoadingUpdateCallbacks().Invoke(1);
    if (m_LoadMode != kSceneLoadFirstScene)
    {
        MessageData data;
        data.parameterClass = &g_NonObjectTypeRecord_int;
        data.payload = m_Scene->GetBuildIndex();
        SendMessageToActiveGameObjects(kOnLevelWasLoaded, data);
    }
    GetSceneManagerCallbacks().levelLoaded.Invoke();
    TimeManagerOnSceneLoaded();
}

void LoadSceneOperation::IntegrateMainThread()
{
    if (!m_Scene || !m_LevelOpened)
    {
        m_Queues.FreeBlocks();
        RuntimeSceneManagerAbandonLoad(m_Scene);
        SetProgress(1.0f);
        return;
    }
    RuntimeSceneManagerPushIntegrating(m_Scene);
    m_Queues.FreeBlocks();
    GetLoadingUpdateCallbacks().Invoke(1);
    if (m_LoadMode == kSceneLoadSingle || m_LoadMode == kSceneLoadFirstScene)
        ActivateSingle();
    else
        ActivateAdditive();
    if (m_LoadMode == kSceneLoadFirstScene)
    {
        GetLoadingUpdateCallbacks().Invoke(1);
        if (Object* physics = GetGameManagerByIndex(kPhysicsManagerSlot))
            physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    GetLoadingUpdateCallbacks().Invoke(1);
    if (s_LightmapsLoaded)
        s_LightmapsLoaded(m_Scene->GetHandle(), m_AwakeQueue, m_LoadMode);
    RuntimeSceneManagerFinishLoad(m_Scene, m_LoadMode);
    if (m_LoadMode == kSceneLoadFirstScene || m_LoadMode == kSceneLoadInternal)
        RuntimeInitializeOnLoadManagerExecute(GetRuntimeInitializeOnLoadManagerPtr(), kRunAfterSceneLoad);
    if (m_LoadMode == kSceneLoadFirstScene)
        GetEngineCallbacks().afterFirstSceneLoaded.Invoke();
    m_AwakeQueue.Free();
    m_Queues.FreeBlocks();
    SetProgress(1.0f);
}
