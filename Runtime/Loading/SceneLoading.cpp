/*
 * Keeps the records of the scenes in the running player: which are listed, which are loading,
 * which is active, and which root transforms and level managers belong to each. A load creates a
 * record, queues an operation with the preload manager, is pushed on the integrating stack for its
 * main-thread completion, and ends in either RuntimeSceneManagerFinishLoad or
 * RuntimeSceneManagerAbandonLoad. Records are reference counted, with one reference per owning
 * list, so taking a scene off a list goes together with a Release. The shared state sits in one
 * manager object that exists between InstallSceneLoading and RemoveSceneLoading, which is why the
 * public functions test it for null.
 */
#include "Runtime/Loading/SceneLoading.h"

#include <cstring>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Loading/AssetBundleLoading.h"
#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/Transform/Transform.h"

// The scene list and the loading list hold a reference each; the integrating stack holds the scenes whose
// load is in its main-thread completion, so roots made meanwhile join the scene being loaded.
class RuntimeSceneManager
{
public:
    // The scene for persistent objects has no load to go through, so it counts as loaded from the
    // start.
    RuntimeSceneManager() : dontDestroy("DontDestroyOnLoad", -1, kMemSceneManager) { dontDestroy.SetState(kSceneLoaded); }
    virtual ~RuntimeSceneManager()
    {
        for (RuntimeScene* scene : loading)
            scene->Release();
        // Roots are detached before the reference is dropped, because someone else may still hold
        // the record; waiting for its destructor could leave transforms linked to a scene that is
        // on no list.
        for (RuntimeScene* scene : scenes)
        {
            scene->DetachRootTransforms();
            scene->Release();
        }
        dontDestroy.DetachRootTransforms();
    }
    RuntimeSceneManager(const RuntimeSceneManager&) = delete;
    RuntimeSceneManager& operator=(const RuntimeSceneManager&) = delete;

    virtual RuntimeScene* GetSceneByHandle(int32_t handle);
    virtual bool MergeScenes(RuntimeScene* source, RuntimeScene* destination);

    dynamic_array<RuntimeScene*> scenes{kMemDynamicArray};
    dynamic_array<RuntimeScene*> loading{kMemDynamicArray};
    dynamic_array<RuntimeScene*> integrating{kMemDynamicArray};
    // Borrowed, without a reference of its own: whoever releases the active scene must first move
    // or clear this pointer.
    RuntimeScene* active = nullptr;
    // Held by value and not entered in the scene list, so unloading and releasing listed scenes
    // does not reach its roots, and the scene count leaves it out.
    RuntimeScene dontDestroy;
};

namespace
{
CoreString* s_FirstScenePath = nullptr;
RuntimeSceneManager* s_SceneManager = nullptr;
SceneManagerCallbacks* s_Callbacks = nullptr;
SceneLoadTimingCallbackList* s_TimingCallbacks = nullptr;
const SceneManagerScriptingOps* s_ScriptingOps = nullptr;

// Drops the first match and keeps the order of the rest. True tells the caller that the list's
// reference is now its own to release.
bool RemoveFrom(dynamic_array<RuntimeScene*>& list, RuntimeScene* scene)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == scene)
        {
            list.erase(list.begin() + i);
            return true;
        }
    return false;
}

// Compares pointers without dereferencing them, so a scene pointer can be tested here before its
// record is read.
bool Contains(const dynamic_array<RuntimeScene*>& list, const RuntimeScene* scene)
{
    for (const RuntimeScene* s : list)
        if (s == scene)
            return true;
    return false;
}

// Takes the part after the last slash and cuts it at its last dot: "Assets/Levels/Main.v2.unity"
// gives "Main.v2". The backward search stops at the start of the name, so in "pack.1/Main" the dot
// of the folder is ignored and the result is "Main".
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

// The result is cut to 63 characters by the buffer, ample for the short file names it builds.
CoreString Formatted(const char* format, int32_t value)
{
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return CoreString(text);
}

// A registered object wins; otherwise the persistent manager is asked to load it, so a call may do
// file work. Zero means an empty slot and gives null.
Object* ResolveInstanceID(int32_t id)
{
    if (id == 0)
        return nullptr;
    if (Object* live = FindRegisteredObject(id))
        return live;
    PersistentManager* manager = GetPersistentManager();
    return manager ? manager->LoadObjectDirect(id) : nullptr;
}

// Scripts receive handles rather than pointers, with 0 standing for no scene on either side of the
// change.
void NotifyActiveSceneChanged(RuntimeScene* previous, RuntimeScene* next)
{
    if (s_ScriptingOps && s_ScriptingOps->activeSceneChanged)
        s_ScriptingOps->activeSceneChanged(previous ? previous->GetHandle() : 0, next ? next->GetHandle() : 0);
}

void NotifySceneUnloaded(int32_t handle)
{
    if (s_ScriptingOps && s_ScriptingOps->sceneUnloaded)
        s_ScriptingOps->sceneUnloaded(handle);
}

// The level managers of every listed scene stay through the unused-asset collection.
void MarkLevelManagers(GarbageCollectorThreadState& state)
{
    if (!s_SceneManager)
        return;
    // Scenes count whatever their state. The condition fetches the ID and tests it at once, so
    // empty slots, which hold 0, are not marked.
    for (RuntimeScene* scene : s_SceneManager->scenes)
        for (int32_t slot = kSceneLevelManagerFirstSlot; slot < kSceneLevelManagerFirstSlot + kSceneLevelManagerCount; ++slot)
            if (int32_t id = scene->GetLevelManagerID(slot))
                GCMarkInstanceID(id, state);
}

// Empties a scene but leaves its record and list entries to the caller. The active role moves
// first: activating the successor puts its managers into the global slots, so
// SceneDestroyLevelManagers below finds them taken and does not clear them. Listeners hear of the
// unload after the roots are gone but while the handle can still be looked up.
void RuntimeSceneManagerUnloadSceneContents(RuntimeScene* scene)
{
    if (s_SceneManager->active == scene)
    {
        // The next active scene hears of the one going as its predecessor; with none to take over, nothing
        // is left pointing at the record about to be released.
        RuntimeScene* next = nullptr;
        // The first loaded scene in list order takes over. With A active, B loading and C loaded,
        // B is passed over and C becomes active.
        for (RuntimeScene* other : s_SceneManager->scenes)
            if (other != scene && other->GetState() == kSceneLoaded)
            {
                next = other;
                break;
            }
        if (next)
            RuntimeSceneManagerSetActiveScene(next);
        else
            s_SceneManager->active = nullptr;
    }
    // Root 0 is fetched afresh on each pass because destroying a root shrinks the list; counting
    // an index upwards would skip roots. The removal at the end of the pass keeps the loop from
    // meeting the same root for ever.
    while (Transform* root = scene->GetRoot(0))
    {
        DestroyObjectChecked(root->GetGameObjectPtr(), false);
        // A root whose game object could not go leaves the list all the same.
        if (scene->GetRoot(0) == root)
            SceneRemoveRootTransform(*root);
    }
    GetSceneManagerCallbacks().sceneUnloaded.Invoke(scene->GetHandle());
    SceneDestroyLevelManagers(*scene);
    scene->SetState(kSceneUnloaded);
}

const LevelUnloadingServices kLevelUnloading = {&FlushGfxDevicePendingJobs, &RuntimeSceneManagerReleaseLoadedScenes};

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
// Filled by position, so the order here must follow the fields of TransformSceneOps. The wrappers
// add the null checks, and a null scene has handle 0.
const TransformSceneOps kSceneOps = {&OpsLoadingOrActive, &OpsActive, &OpsAddRoot, &OpsRemoveRoot, &OpsHandle};

// Sets up the manager and hooks it into its neighbours. The callback tables are not deleted by
// RemoveSceneLoading, so a second installation in the same process finds its functions still
// registered; the IsRegistered tests keep each from being called twice, and the timing list is
// emptied for the same reason.
void InstallSceneLoading(void*)
{
    SetLevelUnloadingServices(&kLevelUnloading);
    if (!s_SceneManager)
        s_SceneManager = OrvixNew<RuntimeSceneManager>(kMemSceneManager);
    GetSceneLoadTimingCallbacks().Clear();
    SceneManagerCallbacks& callbacks = GetSceneManagerCallbacks();
    if (!callbacks.activeSceneChanged.IsRegistered(&NotifyActiveSceneChanged))
        callbacks.activeSceneChanged.Register(&NotifyActiveSceneChanged);
    if (!callbacks.sceneUnloaded.IsRegistered(&NotifySceneUnloaded))
        callbacks.sceneUnloaded.Register(&NotifySceneUnloaded);
    UnloadUnusedAssetsMarkRootsList& roots = GetEngineCallbacks().unloadUnusedAssetsMarkRoots;
    if (!roots.IsRegistered(&MarkLevelManagers))
        roots.Register(&MarkLevelManagers);
    SetTransformSceneOps(&kSceneOps);
}

// The preload manager goes first, since its load operations work on scene records that are
// released further down with the scene manager.
void RemoveSceneLoading(void*)
{
    DestroyPreloadManager();
    SetLevelUnloadingServices(nullptr);
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Unregister(&MarkLevelManagers);
    // Cleared only while it is still this table, so one installed by somebody else in the meantime
    // stays.
    if (GetTransformSceneOps() == &kSceneOps)
        SetTransformSceneOps(nullptr);
    if (s_SceneManager)
    {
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

// Does nothing once a scene is listed, so calling it again adds no second initial scene.
void SceneManagerPrepareFirstScene()
{
    if (s_SceneManager && s_SceneManager->scenes.empty())
        RuntimeSceneManagerCreateInitialScene();
}

// At the first scene's load: whatever start-up made in the current scene stays, outside every scene.
void SceneManagerDetachRootTransforms()
{
    if (RuntimeScene* scene = RuntimeSceneManagerActiveScene())
        scene->DetachRootTransforms();
}


// A scene of the build answers with its path from the build settings. Otherwise the bundle manager
// is asked, and its second result is returned, the one RuntimeSceneManagerLookUpScene uses as the
// level path. If no bundle knows the scene, the path it was created with is used.
CoreString GetScenePathForGI(const RuntimeScene& scene)
{
    if (scene.GetBuildIndex() >= 0)
        return BuildSettingsGetScenePath(scene.GetBuildIndex());
    CoreString scenePath, bundlePath;
    if (AssetBundleManagerResolveScene(scene.GetPath().c_str(), scenePath, bundlePath))
        return bundlePath;
    return scene.GetPath();
}

// The text lives in a static string so that the pointer outlasts the call, but the next call
// rewrites it: copy the path if it is needed longer. Null means the build has no path for scene 0.
const char* FirstScenePath()
{
    if (s_FirstScenePath == nullptr)
        s_FirstScenePath = OrvixNew<CoreString>(kMemString);
    *s_FirstScenePath = BuildSettingsGetScenePath(0);
    return s_FirstScenePath->empty() ? nullptr : s_FirstScenePath->c_str();
}

// The first scene of the build: on the loading thread either way; a synchronous start waits for it.
AsyncOperation* LoadFirstSceneFile(const char* path, bool asynchronous)
{
    // The asynchronous caller gets the operation together with the creator's reference and must
    // release it. The synchronous branch returns null whether or not the level opened, so null
    // does not signal failure there.
    if (asynchronous)
        return RuntimeSceneManagerCreateLoadOperation(path, "level0", "sharedassets0.assets", nullptr, 0, kSceneLoadFirstScene, false);
    RuntimeSceneManagerLoadSceneImmediately(path, "level0", "sharedassets0.assets", nullptr, 0, kSceneLoadFirstScene);
    return nullptr;
}

void PreloadUpdate() { PreloadManagerUpdate(*GetPreloadManager()); }

// Asks for an existing manager, since without one nothing can be queued and there is nothing to
// wait for.
void PreloadWaitForAll()
{
    if (PreloadManager* manager = GetPreloadManagerIfExists())
        PreloadManagerWaitForAllAndIntegrate(*manager);
}

// Loading is stopped before the scenes are emptied, so that no operation is still working on a
// record while it is being taken apart.
void ReleaseScenes()
{
    StopPreloadManager();
    RuntimeSceneManagerReleaseLoadingScenes();
}


// Made on first use and kept when the scene manager goes, so registrations outlast it.
SceneManagerCallbacks& GetSceneManagerCallbacks()
{
    if (!s_Callbacks)
        s_Callbacks = OrvixNew<SceneManagerCallbacks>(kMemPermanent);
    return *s_Callbacks;
}

SceneLoadTimingCallbackList& GetSceneLoadTimingCallbacks()
{
    if (!s_TimingCallbacks)
        s_TimingCallbacks = OrvixNew<SceneLoadTimingCallbackList>(kMemPermanent);
    return *s_TimingCallbacks;
}

// Keeps the pointer, not a copy, so the table must live as long as it is set. Null switches the
// script notifications off; single entries may be null too.
void SetSceneManagerScriptingOps(const SceneManagerScriptingOps* ops) { s_ScriptingOps = ops; }

// Blocks until the whole preload queue has been worked off, including operations queued earlier by
// others, and tells whether this level opened. False also comes back when the managers or the
// level path are missing.
bool LoadSceneImmediately(const char* levelPath, const char* sharedAssetsPath, SceneLoadMode mode)
{
    if (GetPathNamePersistentManager() == nullptr || levelPath == nullptr || !s_SceneManager)
        return false;
    // The record is named after the build's scene path where the build lists the level.
    const int32_t buildIndex = mode == kSceneLoadFirstScene ? 0 : -1;
    CoreString scenePath = buildIndex >= 0 ? BuildSettingsGetScenePath(buildIndex) : CoreString();
    if (scenePath.empty())
        scenePath = levelPath;
    LoadSceneOperation* operation =
        RuntimeSceneManagerCreateLoadOperation(scenePath.c_str(), levelPath, sharedAssetsPath ? sharedAssetsPath : "", nullptr, buildIndex, mode, true);
    PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
    // Read before Release, which may drop the last reference and delete the operation.
    const bool opened = operation->LevelOpened();
    operation->Release();
    return opened;
}

// A build index of -1 means search by name, bundles first and the build list second; with another
// index the name is ignored. The output is meaningful only when true is returned, as a late
// failure leaves it partly filled.
bool RuntimeSceneManagerLookUpScene(const char* name, int32_t buildIndex, SceneLookup& out)
{
    out = SceneLookup();
    const char* text = name ? name : "";
    BuildSettings* settings = GetBuildSettingsPtr();
    // Without build settings the count is 0, so every index is refused and the settings pointer is
    // not used further down. Negative indices are caught by the unsigned comparison: -2 becomes
    // 4294967294, beyond any scene count.
    const int32_t sceneCount = settings ? settings->GetSceneCount() : 0;
    int32_t index = buildIndex;
    if (buildIndex == -1)
    {
        CoreString scenePath, levelPath;
        PathNamePersistentManager* manager = GetPathNamePersistentManager();
        // Knowing the scene is not enough: its stream must also be loaded explicitly. Otherwise
        // the search goes on in the build list. A bundle scene keeps the default build index of
        // the lookup, and level path "x" gives shared assets "x.sharedAssets".
        if (text[0] != '\0' && AssetBundleManagerResolveScene(text, scenePath, levelPath) && manager &&
            manager->IsStreamLoadedExplicitly(levelPath.c_str()))
        {
            out.scenePath = scenePath;
            out.levelPath = levelPath;
            out.sharedAssetsPath = levelPath;
            out.sharedAssetsPath += ".sharedAssets";
            return true;
        }
        index = text[0] != '\0' ? BuildSettingsFindSceneIndex(text) : -1;
        if (index < 0 || index >= sceneCount)
            return false;
    }
    else if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(sceneCount))
        return false;
    out.buildIndex = index;
    out.scenePath = BuildSettingsGetScenePath(index);
    // The data file's name is the one the build settings derived for that index when they loaded.
    out.levelPath = settings->GetLevelName(index);
    if (out.scenePath.empty() && out.levelPath.empty())
        return false;
    // Index 3 gives "sharedassets3.assets".
    out.sharedAssetsPath = Formatted("sharedassets%d.assets", index);
    return true;
}

// Hands back the queued operation with the creator's reference, or null after logging why the
// scene was not found.
LoadSceneOperation* RuntimeSceneManagerLoadScene(const char* nameOrPath, int32_t buildIndex, bool additive, bool mustComplete)
{
    SceneLookup found;
    if (RuntimeSceneManagerLookUpScene(nameOrPath, buildIndex, found))
        return RuntimeSceneManagerCreateLoadOperation(found.scenePath.c_str(), found.levelPath.c_str(), found.sharedAssetsPath.c_str(), nullptr,
            found.buildIndex, additive ? kSceneLoadAdditive : kSceneLoadSingle, mustComplete);
    const char* name = nameOrPath ? nameOrPath : "";
    // The index is reported ahead of the name because the lookup ignored the name when an index
    // was given.
    if (buildIndex >= 0)
        ErrorStringFormat("Scene with build index: %d couldn't be loaded because it has not been added to the build settings.\nTo add a scene to the "
                          "build settings use the menu File->Build Settings...",
            buildIndex);
    else if (name[0] != '\0')
        ErrorStringFormat("Scene '%s' couldn't be loaded because it has not been added to the build settings or the AssetBundle has not been loaded.\nTo "
                          "add a scene to the build settings use the menu File->Build Settings...",
            name);
    else
        ErrorStringFormat("Cannot load scene: Invalid scene name (empty string) and invalid build index %d", buildIndex);
    return nullptr;
}

// Makes the record, lists it and queues its load. The reference the record is born with becomes
// the scene list's, so the pointer stored in outScene is borrowed. Without a scene manager null is
// returned and outScene is left untouched.
LoadSceneOperation* RuntimeSceneManagerCreateLoadOperation(const char* scenePath, const char* levelPath, const char* sharedAssetsPath,
    const uint8_t* guid, int32_t buildIndex, int32_t loadMode, bool mustComplete, RuntimeScene** outScene)
{
    if (!s_SceneManager)
        return nullptr;
    RuntimeScene* scene = OrvixNew<RuntimeScene>(kMemSceneLoad, scenePath, buildIndex, kMemSceneLoad, sharedAssetsPath);
    scene->SetGUID(guid);
    s_SceneManager->scenes.push_back(scene);
    if (outScene)
        *outScene = scene;
    return RuntimeSceneManagerQueueSceneLoad(scene, levelPath, loadMode, mustComplete);
}

// Everything the operation needs is set before it is queued, because the loading thread may pick
// it up at once. The caller must make sure that the scene manager exists.
LoadSceneOperation* RuntimeSceneManagerQueueSceneLoad(RuntimeScene* scene, const char* levelPath, int32_t loadMode, bool mustComplete)
{
    LoadSceneOperation* operation = CreateAsyncOperation<LoadSceneOperation>(kMemFile);
    operation->Setup(scene, levelPath, loadMode, mustComplete);
    scene->SetState(kSceneLoading);
    // This reference belongs to the loading list; finishing, abandoning or releasing the load
    // gives it back.
    scene->AddRef();
    s_SceneManager->loading.push_back(scene);
    PreloadManagerQueueOperation(*GetPreloadManager(), *operation);
    // A single load is followed in the queue by a collection of unused assets. Nobody here waits
    // for that operation, so the creator's reference is dropped immediately.
    if (loadMode == kSceneLoadSingle)
        CreateUnloadUnusedAssetsOperation(1)->Release();
    return operation;
}

// Waits like LoadSceneImmediately but returns the scene, borrowed from the scene list. After a
// failed load the pointer must not be used, as RuntimeSceneManagerAbandonLoad may have released
// the record, hence the null.
RuntimeScene* RuntimeSceneManagerLoadSceneImmediately(const char* scenePath, const char* levelPath, const char* sharedAssetsPath,
    const uint8_t* guid, int32_t buildIndex, int32_t loadMode)
{
    RuntimeScene* scene = nullptr;
    LoadSceneOperation* operation = RuntimeSceneManagerCreateLoadOperation(scenePath, levelPath, sharedAssetsPath, guid, buildIndex, loadMode, true, &scene);
    if (!operation)
        return nullptr;
    PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
    const bool opened = operation->LevelOpened();
    operation->Release();
    return opened ? scene : nullptr;
}

// Takes no reference, relying on those of the lists. Each push needs its
// RuntimeSceneManagerFinishLoad, which pops the entry again.
void RuntimeSceneManagerPushIntegrating(RuntimeScene* scene)
{
    if (s_SceneManager && scene)
        s_SceneManager->integrating.push_back(scene);
}

// Ends the integration of the scene on top of the stack. Pushes and finishes must nest, because
// the state is set on the top entry while the lists and the script call use the argument.
void RuntimeSceneManagerFinishLoad(RuntimeScene* scene, int32_t loadMode)
{
    if (!s_SceneManager || s_SceneManager->integrating.empty())
        return;
    RuntimeScene* top = s_SceneManager->integrating.back();
    // Must precede the activation below, since RuntimeSceneManagerSetActiveScene refuses a scene
    // that is not loaded.
    top->SetState(kSceneLoaded);
    if (RemoveFrom(s_SceneManager->loading, scene))
        scene->Release();
    s_SceneManager->integrating.pop_back();
    // An additive load leaves the present active scene alone. When there is none, as after
    // RuntimeSceneManagerReleaseLoadedScenes, the scene that finishes takes the role before
    // scripts hear of its load.
    if (!s_SceneManager->active)
        RuntimeSceneManagerSetActiveScene(scene);
    if (s_ScriptingOps && s_ScriptingOps->sceneLoaded)
        s_ScriptingOps->sceneLoaded(scene->GetHandle(), loadMode);
}

// Gives back the references of both lists. The state is written first, because the second Release
// may delete the record.
void RuntimeSceneManagerAbandonLoad(RuntimeScene* scene)
{
    if (!s_SceneManager || !scene)
        return;
    scene->SetState(kSceneUnloaded);
    if (RemoveFrom(s_SceneManager->loading, scene))
        scene->Release();
    if (RemoveFrom(s_SceneManager->scenes, scene))
        scene->Release();
}

// Lets go of every listed scene except those still loading. Unlike
// RuntimeSceneManagerUnloadSceneContents it detaches the roots instead of destroying their game
// objects.
void RuntimeSceneManagerReleaseLoadedScenes()
{
    if (!s_SceneManager)
        return;
    dynamic_array<RuntimeScene*>& scenes = s_SceneManager->scenes;
    // All loaded scenes are announced before the first is released, so listeners can still look up
    // each one. Index and size are read anew on every pass, as a listener may change the list.
    for (size_t i = 0; i < scenes.size(); ++i)
        if (scenes[i]->GetState() == kSceneLoaded)
            GetSceneManagerCallbacks().sceneUnloaded.Invoke(scenes[i]->GetHandle());
    // The list is emptied by the swap before the work starts. Scenes still loading move to the
    // kept list along with their reference, so no AddRef is needed. With A loaded and B loading, A
    // is released and B alone is listed afterwards.
    dynamic_array<RuntimeScene*> kept(kMemDynamicArray);
    dynamic_array<RuntimeScene*> released(kMemTempAlloc);
    released.swap(scenes);
    for (RuntimeScene* scene : released)
    {
        if (scene->GetState() == kSceneLoading)
        {
            kept.push_back(scene);
            continue;
        }
        if (scene->GetState() == kSceneLoaded)
        {
            SceneDestroyLevelManagers(*scene);
            scene->DetachRootTransforms();
        }
        scene->Release();
    }
    scenes.swap(kept);
    // The role is cleared without invoking activeSceneChanged; the next load to finish fills it.
    s_SceneManager->active = nullptr;
}

// Drops unfinished loads. The loading list's reference goes first, and the scene list's keeps the
// record alive while its contents are unloaded, so each scene here must still be listed there.
void RuntimeSceneManagerReleaseLoadingScenes()
{
    if (!s_SceneManager)
        return;
    dynamic_array<RuntimeScene*> loading(kMemTempAlloc);
    loading.swap(s_SceneManager->loading);
    for (RuntimeScene* scene : loading)
    {
        scene->Release();
        RuntimeSceneManagerUnloadSceneContents(scene);
        if (RemoveFrom(s_SceneManager->scenes, scene))
            scene->Release();
    }
    // Leaves the member with an empty array made under kMemDynamicArray, in place of the temporary
    // one swapped in above.
    dynamic_array<RuntimeScene*>(kMemDynamicArray).swap(s_SceneManager->loading);
}

bool RuntimeSceneManagerCanUnloadScene(RuntimeScene* scene)
{
    if (!s_SceneManager || !Contains(s_SceneManager->scenes, scene))
        return false;
    // A record already unloaded can go at once; one that is loading or in the middle of unloading
    // is refused.
    switch (scene->GetState())
    {
        case kSceneUnloaded: return true;
        case kSceneLoaded: break;
        default: return false;
    }
    // Only loaded scenes count. With A loaded and B still loading the count is 1, so A is refused
    // with the warning until B has finished.
    int32_t loaded = 0;
    for (RuntimeScene* other : s_SceneManager->scenes)
        loaded += other->GetState() == kSceneLoaded ? 1 : 0;
    if (loaded > 1)
        return true;
    WarningStringFormat("Unloading the last loaded scene %s(build index: %d), is not supported. Please use "
                        "SceneManager.LoadScene()/EditorSceneManager.OpenScene() to switch to another scene.",
        scene->GetPath().c_str(), scene->GetBuildIndex());
    return false;
}

// After true the scene pointer must not be used, because the list's reference is gone and the
// record may be deleted.
bool RuntimeSceneManagerUnloadScene(RuntimeScene* scene)
{
    if (!RuntimeSceneManagerCanUnloadScene(scene))
        return false;
    // Set before any callback runs, so a listener that tries to unload the same scene again is
    // turned away by RuntimeSceneManagerCanUnloadScene.
    scene->SetState(kSceneUnloading);
    RuntimeSceneManagerUnloadSceneContents(scene);
    if (RemoveFrom(s_SceneManager->scenes, scene))
        scene->Release();
    return true;
}

bool RuntimeSceneManagerMergeScenes(RuntimeScene* source, RuntimeScene* destination)
{
    return s_SceneManager ? s_SceneManager->MergeScenes(source, destination) : false;
}

// Moves the roots by splicing the two circular lists, then unloads the emptied source. The result
// is that of the unload.
bool RuntimeSceneManager::MergeScenes(RuntimeScene* source, RuntimeScene* destination)
{
    if (!source || !destination || source == destination)
        return false;
    // The source's roots move as one list, in their order, ahead of the destination's own.
    TransformSceneLink& from = source->m_Roots;
    // An empty list points at its own head; splicing it would tie the source's head into the
    // destination's list.
    if (from.next != &from)
    {
        // Each transform learns its new scene here without a gameObjectSceneChanged call; one
        // scenesMerged call covers them all.
        for (TransformSceneLink* link = from.next; link != &from; link = link->next)
            link->owner->SetSceneInternal(destination);
        TransformSceneLink& to = destination->m_Roots;
        from.previous->next = to.next;
        to.next->previous = from.previous;
        from.next->previous = &to;
        to.next = from.next;
        // Makes the source empty again, so the unload below finds no roots and destroys none of
        // those just moved.
        from.next = from.previous = &from;
    }
    GetSceneManagerCallbacks().scenesMerged.Invoke(source, destination);
    return RuntimeSceneManagerUnloadScene(source);
}

// Appends without clearing the array first, and adds no references.
void RuntimeSceneManagerGetScenesInUse(dynamic_array<RuntimeScene*>& out)
{
    if (!s_SceneManager)
        return;
    for (RuntimeScene* scene : s_SceneManager->scenes)
        if (scene->GetState() != kSceneUnloaded)
            out.push_back(scene);
}

size_t RuntimeSceneManagerLoadingCount() { return s_SceneManager ? s_SceneManager->loading.size() : 0; }

RuntimeScene* RuntimeSceneManagerDontDestroyScene() { return s_SceneManager ? &s_SceneManager->dontDestroy : nullptr; }

// Accepts a game object or a component, which stands for its game object. Other objects are
// refused without a message; a child transform is refused with a warning.
bool RuntimeSceneManagerDontDestroyOnLoad(Object* object)
{
    if (!s_SceneManager || !object)
        return false;
    GameObject* go = dynamic_object_cast<GameObject>(object);
    if (!go)
        if (Component* component = dynamic_object_cast<Component>(object))
            go = component->GetGameObjectPtr();
    if (!go)
        return false;
    Transform* transform = go->QueryComponent<Transform>();
    if (!transform || transform->GetParent())
    {
        WarningString("DontDestroyOnLoad only work for root GameObjects or components on root GameObjects.");
        return false;
    }
    // The removal has to come first, since AddRootTransform ignores a transform that is still
    // linked to a scene.
    SceneRemoveRootTransform(*transform);
    s_SceneManager->dontDestroy.AddRootTransform(*transform);
    return true;
}

int32_t SceneGetBuildIndex(const RuntimeScene* scene) { return scene ? scene->GetBuildIndex() : -1; }

Object* SceneGetLevelManager(const RuntimeScene* scene, int32_t slot) { return scene ? ResolveInstanceID(scene->GetLevelManagerID(slot)) : nullptr; }

// Fills each slot that has an expected type, either from the objects just loaded or with a newly
// made default. With an empty queue, as for the initial scene, every manager comes out as a
// default.
void SceneCollectLevelManagers(RuntimeScene& scene, const AwakeQueue& queue)
{
    const GameManagerTable& table = GetGameManagerTable();
    // Old IDs are cleared beforehand, or the duplicate test below would take a manager from an
    // earlier pass for a second one.
    for (int32_t slot = kSceneLevelManagerFirstSlot; slot < kSceneLevelManagerFirstSlot + kSceneLevelManagerCount; ++slot)
        scene.SetLevelManagerID(slot, 0);
    for (int32_t slot = kSceneLevelManagerFirstSlot; slot < kSceneLevelManagerFirstSlot + kSceneLevelManagerCount; ++slot)
    {
        const Type* type = table.expectedTypes[slot];
        if (!type)
            continue;
        // The queue is searched once per slot for exactly the expected type. The first match keeps
        // the slot and later ones are reported. An object that is no LevelGameManager stores 0, so
        // the slot falls through to a default manager.
        for (const AwakeQueue::Entry& entry : queue.Queue(0))
        {
            if (entry.type != type)
                continue;
            if (ResolveInstanceID(scene.GetLevelManagerID(slot)))
                ErrorStringFormat("Multiple managers are loaded of type: %s", type->name);
            else
                scene.SetLevelManagerID(slot, dynamic_object_cast<LevelGameManager>(entry.object) ? entry.instanceID : 0);
        }
        if (ResolveInstanceID(scene.GetLevelManagerID(slot)))
            continue;
        Object* manager = ObjectProduce(type, type, 0, kMemBaseObject, kCreateObjectDefault);
        if (!manager)
            continue;
        // A produced object carries no loaded data, so it is reset to defaults before it awakes,
        // and its ID is stored once it is ready.
        manager->Reset();
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        manager->SetName(type->name);
        scene.SetLevelManagerID(slot, manager->GetInstanceID());
    }
}

// Puts the scene's managers into the global slots. A slot whose ID resolves to nothing keeps the
// manager it has.
void SceneActivateLevelManagers(RuntimeScene& scene)
{
    for (int32_t slot = kSceneLevelManagerFirstSlot; slot < kSceneLevelManagerFirstSlot + kSceneLevelManagerCount; ++slot)
        if (Object* manager = ResolveInstanceID(scene.GetLevelManagerID(slot)))
            SetGameManager(slot, manager);
}

void SceneDestroyLevelManagers(RuntimeScene& scene)
{
    for (int32_t slot = kSceneLevelManagerFirstSlot; slot < kSceneLevelManagerFirstSlot + kSceneLevelManagerCount; ++slot)
    {
        if (Object* manager = ResolveInstanceID(scene.GetLevelManagerID(slot)))
        {
            // Another scene's manager may occupy the global slot and must stay. Its own is taken
            // out before being destroyed, so the table does not keep a pointer to a dead object.
            if (GetGameManagerByIndex(slot) == manager)
                SetGameManager(slot, nullptr);
            DestroyObjectChecked(manager, false);
        }
        scene.SetLevelManagerID(slot, 0);
    }
}

// Starts with one reference, the creator's, and in the unloaded state. Null paths are stored as
// empty strings. The handle comes from the instance ID generator.
RuntimeScene::RuntimeScene(const char* path, int32_t buildIndex, MemoryLabel label, const char* sharedAssetsPath)
    : m_RefCount(1)
    , m_Label(label)
    , m_Handle(GenerateInstanceID())
    , m_Path(path ? path : "")
    , m_Name(SceneNameOfPath(path ? path : ""))
    , m_BuildIndex(buildIndex)
    , m_State(kSceneUnloaded)
    , m_SharedAssetsPath(sharedAssetsPath ? sharedAssetsPath : "")
{
    memset(m_GUID, 0, sizeof(m_GUID));
    for (int32_t& id : m_LevelManagers)
        id = 0;
    // The roots form a circular list with this head as its sentinel; an empty list points to
    // itself, which lets insertion and removal do without end cases.
    m_Roots.next = m_Roots.previous = &m_Roots;
}

// Linked transforms point into this object through the list head, so they have to be unlinked
// before it goes.
RuntimeScene::~RuntimeScene() { DetachRootTransforms(); }

void RuntimeScene::Release()
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
    // acquire-release order makes writes by other holders visible before the deletion.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Copied out because the label is a member of the object being deleted.
        const MemoryLabel label = m_Label;
        OrvixDelete(this, label);
    }
}

// Copies the bytes, so the caller's buffer need not outlive the call; null resets the GUID to
// zeros.
void RuntimeScene::SetGUID(const uint8_t* guid)
{
    if (guid)
        memcpy(m_GUID, guid, sizeof(m_GUID));
    else
        memset(m_GUID, 0, sizeof(m_GUID));
}

// Slots are numbers in the global manager table and are shifted to this array's start. One outside
// the range reads as 0, like an empty slot, and is ignored when written.
int32_t RuntimeScene::GetLevelManagerID(int32_t slot) const
{
    const int32_t i = slot - kSceneLevelManagerFirstSlot;
    return i >= 0 && i < kSceneLevelManagerCount ? m_LevelManagers[i] : 0;
}

void RuntimeScene::SetLevelManagerID(int32_t slot, int32_t instanceID)
{
    const int32_t i = slot - kSceneLevelManagerFirstSlot;
    if (i >= 0 && i < kSceneLevelManagerCount)
        m_LevelManagers[i] = instanceID;
}

size_t RuntimeScene::GetRootCount() const
{
    size_t count = 0;
    for (const TransformSceneLink* l = m_Roots.next; l != &m_Roots; l = l->next)
        ++count;
    return count;
}

// Walks the list while counting down: index 2 passes two links and returns the third. Past the end
// the result is null. Index 0 is the root added last, as new ones go in front.
Transform* RuntimeScene::GetRoot(size_t index) const
{
    for (const TransformSceneLink* l = m_Roots.next; l != &m_Roots; l = l->next)
        if (index-- == 0)
            return l->owner;
    return nullptr;
}

// Inserts at the front: adding A and then B gives B, A. A transform already linked, even to
// another scene, is left where it is. The callback comes last, so listeners see the new scene.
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
    if (GameObject* go = transform.GetGameObjectPtr())
        GetSceneManagerCallbacks().gameObjectSceneChanged.Invoke(go);
}

void RuntimeScene::DetachRootTransforms()
{
    while (m_Roots.next != &m_Roots)
        SceneRemoveRootTransform(*m_Roots.next->owner);
}

// Needs no scene argument, because neighbours in a circular list can be joined without knowing its
// head. The null links mark the transform as free for AddRootTransform, and its scene pointer is
// cleared even if it was not linked.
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

// Before any scene is active, the one being integrated stands in for it.
RuntimeScene* RuntimeSceneManagerActiveScene()
{
    if (!s_SceneManager)
        return nullptr;
    if (s_SceneManager->active)
        return s_SceneManager->active;
    return s_SceneManager->integrating.empty() ? nullptr : s_SceneManager->integrating.back();
}

// The order is reversed here: a scene under integration wins over the active one, so objects
// created during its completion become its roots.
RuntimeScene* RuntimeSceneManagerLoadingOrActiveScene()
{
    if (s_SceneManager && !s_SceneManager->integrating.empty())
        return s_SceneManager->integrating.back();
    return RuntimeSceneManagerActiveScene();
}

// Builds an empty scene without the preload queue. Its managers must be collected and its state
// set to loaded before the activation, which requires the state and installs the managers.
RuntimeScene* RuntimeSceneManagerCreateInitialScene()
{
    if (!s_SceneManager)
        return nullptr;
    RuntimeScene* scene = OrvixNew<RuntimeScene>(kMemSceneManager, "", -1, kMemSceneManager);
    s_SceneManager->scenes.push_back(scene);
    AwakeQueue empty(kMemTempAlloc);
    SceneCollectLevelManagers(*scene, empty);
    scene->SetState(kSceneLoaded);
    RuntimeSceneManagerSetActiveScene(scene);
    return scene;
}

// False also when the scene is active already, so no change is announced. The pointer and the
// global managers are switched before listeners run, so they see the new scene in place.
bool RuntimeSceneManagerSetActiveScene(RuntimeScene* scene)
{
    if (!s_SceneManager || !scene || scene->GetState() != kSceneLoaded || s_SceneManager->active == scene)
        return false;
    RuntimeScene* previous = s_SceneManager->active;
    s_SceneManager->active = scene;
    SceneActivateLevelManagers(*scene);
    GetSceneManagerCallbacks().activeSceneChanged.Invoke(previous, scene);
    return true;
}

size_t RuntimeSceneManagerSceneCount() { return s_SceneManager ? s_SceneManager->scenes.size() : 0; }

RuntimeScene* RuntimeSceneManagerSceneAt(size_t index)
{
    return s_SceneManager && index < s_SceneManager->scenes.size() ? s_SceneManager->scenes[index] : nullptr;
}

RuntimeScene* RuntimeSceneManagerGetSceneByHandle(int32_t handle) { return s_SceneManager ? s_SceneManager->GetSceneByHandle(handle) : nullptr; }

// Handle 0 stands for no scene. The persistent scene is found here although it is not in the list.
RuntimeScene* RuntimeSceneManager::GetSceneByHandle(int32_t handle)
{
    if (handle == 0)
        return nullptr;
    for (RuntimeScene* scene : scenes)
        if (scene->GetHandle() == handle)
            return scene;
    return dontDestroy.GetHandle() == handle ? &dontDestroy : nullptr;
}
