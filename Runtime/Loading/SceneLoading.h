#pragma once
// Loading a scene at once on the main thread: the shared-assets file's preload list and the file itself,
// then the level file's objects (without the managers a level file may carry), registered together; the
// scene-loaded callbacks run before the scene's objects wake, the post-load housekeeping after, and for
// the first scene of the build the run-on-load methods of the after group last.
//
// The first-scene entries of the engine services record are filled from here, so start-up loads
// "level0" with "sharedassets0.assets" when the build settings list a scene.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Transform/TransformScene.h"

enum SceneLoadMode : int32_t
{
    kSceneLoadSingle = 0,
    kSceneLoadAdditive = 1,
    kSceneLoadFirstScene = 2,
    kSceneLoadInternal = 4,
};

// False (after an error naming the file) when the level file cannot be opened.
bool LoadSceneImmediately(const char* levelPath, const char* sharedAssetsPath, SceneLoadMode mode);

// A scene as the player holds it: its identity, where it came from and its root transforms. The list of
// roots is intrusive: each root transform carries its link and a pointer back to the scene.
enum RuntimeSceneState : int32_t
{
    kSceneUnloaded = 0,
    kSceneLoading = 1,
    kSceneLoaded = 2,
    kSceneUnloading = 3,
};

class RuntimeScene
{
public:
    RuntimeScene(const char* path, int32_t buildIndex);
    ~RuntimeScene();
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
    int32_t m_Handle;
    CoreString m_Path;
    CoreString m_Name;
    int32_t m_BuildIndex;
    RuntimeSceneState m_State;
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
