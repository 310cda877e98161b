#pragma once
// The player's scenes: the scene records with their root transforms and level managers, the active and
// the don't-destroy scene, and the load requests that become scene load operations on the loading
// thread. A loaded scene's objects become live on the main thread: registered, the scene-loaded
// callbacks, then woken; a single-mode load first destroys the level it replaces.
//
// The player's start-up loads the first scene through the entries at the end of this file: "level0" with
// "sharedassets0.assets" when the build settings list a scene.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Transform/TransformScene.h"

enum SceneLoadMode : int32_t
{
    kSceneLoadSingle = 0,
    kSceneLoadAdditive = 1,
    kSceneLoadFirstScene = 2,
    kSceneLoadInternal = 4,
};

// A scene load performed on the loading thread and waited for: false (after an error naming the file)
// when the level file cannot be opened. The scene's record is named after the build's scene 0 for the
// first scene, else after the level path.
bool LoadSceneImmediately(const char* levelPath, const char* sharedAssetsPath, SceneLoadMode mode);

enum RuntimeSceneState : int32_t
{
    kSceneUnloaded = 0,
    kSceneLoading = 1,
    kSceneLoaded = 2,
    kSceneUnloading = 3,
};

class Object;
class AwakeQueue;
class LoadSceneOperation;
class AsyncOperation;

enum : int32_t
{
    kSceneLevelManagerFirstSlot = 24,
    kSceneLevelManagerCount = 4,
};

// Reference counted: the scene list, the loading list and the scene's load operation each hold one.
class RuntimeScene
{
public:
    RuntimeScene(const char* path, int32_t buildIndex, MemoryLabel label = kMemSceneManager, const char* sharedAssetsPath = nullptr);
    ~RuntimeScene();
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    MemoryLabel GetMemoryLabel() const { return m_Label; }
    const CoreString& GetSharedAssetsPath() const { return m_SharedAssetsPath; }
    const uint8_t* GetGUID() const { return m_GUID; }
    void SetGUID(const uint8_t* guid);
    // The scene's manager of game-manager slot 24-27, 0 when none.
    int32_t GetLevelManagerID(int32_t slot) const;
    void SetLevelManagerID(int32_t slot, int32_t instanceID);
    RuntimeScene(const RuntimeScene&) = delete;
    RuntimeScene& operator=(const RuntimeScene&) = delete;

    int32_t GetHandle() const { return m_Handle; }
    const CoreString& GetPath() const { return m_Path; }
    const CoreString& GetName() const { return m_Name; }
    int32_t GetBuildIndex() const { return m_BuildIndex; }
    RuntimeSceneState GetState() const { return m_State; }
    void SetState(RuntimeSceneState state) { m_State = state; }
    size_t GetRootCount() const;
    // The roots, most recently added first.
    Transform* GetRoot(size_t index) const;

    void AddRootTransform(Transform& transform);
    void DetachRootTransforms();

private:
    friend void SceneRemoveRootTransform(Transform& transform);
    friend class RuntimeSceneManager;
    std::atomic<int32_t> m_RefCount;
    MemoryLabel m_Label;
    int32_t m_Handle;
    CoreString m_Path;
    CoreString m_Name;
    int32_t m_BuildIndex;
    RuntimeSceneState m_State;
    CoreString m_SharedAssetsPath;
    uint8_t m_GUID[16];
    int32_t m_LevelManagers[kSceneLevelManagerCount];
    TransformSceneLink m_Roots; // list head: next/previous point at itself while empty
};

void SceneRemoveRootTransform(Transform& transform);

// The player's scenes: created with the runtime, torn down with it (main thread only). Null outside.
class RuntimeSceneManager;
RuntimeSceneManager* GetRuntimeSceneManager();
// The active scene, else the scene being integrated, else null.
RuntimeScene* RuntimeSceneManagerActiveScene();
// The scene new root transforms join: the one being integrated, else the active one.
RuntimeScene* RuntimeSceneManagerLoadingOrActiveScene();
// An empty loaded scene, made active, for what start-up creates before the first scene of the build.
RuntimeScene* RuntimeSceneManagerCreateInitialScene();
// Refused (false) unless the scene is loaded and not already active.
bool RuntimeSceneManagerSetActiveScene(RuntimeScene* scene);
size_t RuntimeSceneManagerSceneCount();
RuntimeScene* RuntimeSceneManagerSceneAt(size_t index);
RuntimeScene* RuntimeSceneManagerGetSceneByHandle(int32_t handle);

// The don't-destroy scene: survives single-mode loads; never in the scene list.
RuntimeScene* RuntimeSceneManagerDontDestroyScene();
// Moves a root game object (or the one a component is on) into the don't-destroy scene.
bool RuntimeSceneManagerDontDestroyOnLoad(Object* object);

// A scene as the build settings (or a loaded scene bundle) name it.
struct SceneLookup
{
    CoreString scenePath;
    CoreString levelPath;
    CoreString sharedAssetsPath;
    int32_t buildIndex = -1;
};
// By name or path (index -1) or by build index.
bool RuntimeSceneManagerLookUpScene(const char* name, int32_t buildIndex, SceneLookup& out);
// A script's load request: null (after an error) when the scene is not in the build. The operation comes
// with the caller's reference.
LoadSceneOperation* RuntimeSceneManagerLoadScene(const char* nameOrPath, int32_t buildIndex, bool additive, bool mustComplete);
LoadSceneOperation* RuntimeSceneManagerCreateLoadOperation(const char* scenePath, const char* levelPath, const char* sharedAssetsPath,
    const uint8_t* guid, int32_t buildIndex, int32_t loadMode, bool mustComplete, RuntimeScene** outScene = nullptr);
LoadSceneOperation* RuntimeSceneManagerQueueSceneLoad(RuntimeScene* scene, const char* levelPath, int32_t loadMode, bool mustComplete);
// Loads on the loading thread and waits for it.
RuntimeScene* RuntimeSceneManagerLoadSceneImmediately(const char* scenePath, const char* levelPath, const char* sharedAssetsPath,
    const uint8_t* guid, int32_t buildIndex, int32_t loadMode);

// The load operation's main-thread completion brackets.
void RuntimeSceneManagerPushIntegrating(RuntimeScene* scene);
void RuntimeSceneManagerFinishLoad(RuntimeScene* scene, int32_t loadMode);
// A failed load: the scene leaves the loading list and the scene list unannounced.
void RuntimeSceneManagerAbandonLoad(RuntimeScene* scene);
// The scene switch of a single-mode load: the loaded scenes go, scenes still loading stay.
void RuntimeSceneManagerReleaseLoadedScenes();
// At quit, once the loading thread stopped: the scenes that were still loading go.
void RuntimeSceneManagerReleaseLoadingScenes();
bool RuntimeSceneManagerCanUnloadScene(RuntimeScene* scene);
bool RuntimeSceneManagerUnloadScene(RuntimeScene* scene);
bool RuntimeSceneManagerMergeScenes(RuntimeScene* source, RuntimeScene* destination);
// Every listed scene that is not unloaded.
void RuntimeSceneManagerGetScenesInUse(dynamic_array<RuntimeScene*>& out);
size_t RuntimeSceneManagerLoadingCount();

int32_t SceneGetBuildIndex(const RuntimeScene* scene);
Object* SceneGetLevelManager(const RuntimeScene* scene, int32_t slot);
// From the first queue of an awake queue; slots still empty get a fresh manager at its defaults.
void SceneCollectLevelManagers(RuntimeScene& scene, const AwakeQueue& queue);
void SceneActivateLevelManagers(RuntimeScene& scene);
void SceneDestroyLevelManagers(RuntimeScene& scene);

// The scene manager's callback lists (main thread).
class GameObject;
struct SceneManagerCallbacks
{
    FixedCallbackList<void(RuntimeScene* previous, RuntimeScene* next)> activeSceneChanged;
    FixedCallbackList<void(int32_t handle)> sceneUnloaded;
    // A root game object joined a scene (made in it, loaded into it or moved to it).
    FixedCallbackList<void(GameObject* gameObject)> gameObjectSceneChanged;
    FixedCallbackList<void(RuntimeScene* source, RuntimeScene* destination)> scenesMerged;
    FixedCallbackList<void(int32_t handle, AwakeQueue& queue, int32_t loadMode)> beforeSceneAwake;
    FixedCallbackList<void(int32_t handle, AwakeQueue& queue, int32_t loadMode)> afterSceneAwake;
    FixedCallbackList<void()> levelLoaded;
};
SceneManagerCallbacks& GetSceneManagerCallbacks();

// Timing of each finished scene load, for performance reporting.
struct SceneLoadTiming
{
    int32_t buildIndex;
    float performMs;
    float completionMs;
    float timeSlicedMs;
    float totalMs;
};
typedef FixedCallbackList<void(const SceneLoadTiming& timing, const char* sceneName)> SceneLoadTimingCallbackList;
SceneLoadTimingCallbackList& GetSceneLoadTimingCallbacks();

// The managed SceneManager's notifications; installed by the scripting bridge (exceptions are its to report).
struct SceneManagerScriptingOps
{
    void (*sceneLoaded)(int32_t handle, int32_t loadMode);
    void (*sceneUnloaded)(int32_t handle);
    void (*activeSceneChanged)(int32_t previousHandle, int32_t nextHandle);
};
void SetSceneManagerScriptingOps(const SceneManagerScriptingOps* ops);

// The player's start-up, frame and shutdown.
// The scene manager's start-up scene, made when it has none yet.
void SceneManagerPrepareFirstScene();
// At the first scene's load: whatever start-up made in the current scene stays, outside every scene.
void SceneManagerDetachRootTransforms();
// The path of the build's scene 0, or null when the build lists no scene.
const char* FirstScenePath();
// Where a scene's realtime GI data lies beside: its build-settings entry when it has a build index, else
// the path the loaded asset bundle holding it gives, else its own path.
CoreString GetScenePathForGI(const RuntimeScene& scene);
// The first scene of the build, on the loading thread either way: asynchronous loads return their
// operation; a synchronous one waits for it and returns null.
AsyncOperation* LoadFirstSceneFile(const char* path, bool asynchronous);
// Integrates finished background loads within the frame's time budget.
void PreloadUpdate();
// Waits until the preload manager has no queued operation, integrating them.
void PreloadWaitForAll();
// Stops the loading thread and releases the scenes still loading.
void ReleaseScenes();
