/*
 * Wraps the engine's scene calls in a small value type and a class of static methods. A Scene's
 * getters pass its handle to internal calls and cache nothing, so two reads can differ if the
 * engine's state changed between them. Every load, by name or by build index, ends in
 * LoadSceneAsyncNameIndexInternal. Listeners subscribe through the add and remove methods, and the
 * engine reaches them through the Internal_ methods.
 */
#pragma once
// Scenes as managed code sees them: a handle looked up in the engine's scene manager at every request, and
// the static front that loads scenes by name and tells listeners what the scene manager did.
#include "Managed/Engine/Core/Events.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace OrvixEngine::SceneManagement
{
using mr::Ref;
using System::String;

enum class LoadSceneMode : int32_t
{
    Single = 0,
    Additive = 1,
};

// Handle 0 is no scene.
struct Scene
{
    typedef Scene Self;
    // The only state: copying a Scene copies this number, and both copies refer to the same engine
    // scene.
    int32_t handle;

    int32_t get_handle() const { return handle; }
    bool IsValid() const { return IsValidInternal(handle); }
    Ref<String> get_path() const { return GetPathInternal(handle); }
    Ref<String> get_name() const { return GetNameInternal(handle); }
    int32_t get_buildIndex() const { return GetBuildIndexInternal(handle); }
    // Equals compares handles only, so equal scenes get equal hash codes, as hashed collections
    // require.
    int32_t GetHashCode() const { return handle; }
    bool Equals(Ref<System::Object> other) const;

    static bool IsValidInternal(int32_t sceneHandle) { MR_INTERNAL_CALL(IsValidInternal, sceneHandle); }
    static Ref<String> GetPathInternal(int32_t sceneHandle) { MR_INTERNAL_CALL(GetPathInternal, sceneHandle); }
    static Ref<String> GetNameInternal(int32_t sceneHandle) { MR_INTERNAL_CALL(GetNameInternal, sceneHandle); }
    static int32_t GetBuildIndexInternal(int32_t sceneHandle) { MR_INTERNAL_CALL(GetBuildIndexInternal, sceneHandle); }
};

class SceneManager : public System::Object
{
    MR_CLASS(SceneManager, System::Object)
    typedef Events::OrvixAction<Scene, LoadSceneMode> LoadedHandler;
    typedef Events::OrvixAction<Scene> UnloadedHandler;
    typedef Events::OrvixAction<Scene, Scene> ActiveChangedHandler;
    // These three delegates are null while nobody is subscribed, which the dispatch methods test
    // for.
    static inline Ref<LoadedHandler> sceneLoaded;
    static inline Ref<UnloadedHandler> sceneUnloaded;
    static inline Ref<ActiveChangedHandler> activeSceneChanged;

    static int32_t get_sceneCount() { MR_INTERNAL_CALL(get_sceneCount); }
    static Scene GetActiveScene()
    {
        // Starts as handle 0; the engine writes its answer through the reference, and if it writes
        // nothing the caller gets the no-scene value.
        Scene scene{0};
        INTERNAL_CALL_GetActiveScene(scene);
        return scene;
    }
    static Scene GetSceneAt(int32_t index)
    {
        Scene scene{0};
        INTERNAL_CALL_GetSceneAt(index, scene);
        return scene;
    }
    // The operation is dropped: the load runs to its end regardless.
    static void LoadScene(Ref<String> sceneName) { LoadScene(sceneName, LoadSceneMode::Single); }
    // Differs from LoadSceneAsync in passing true for mustCompleteNextFrame and in returning
    // nothing to the caller.
    static void LoadScene(Ref<String> sceneName, LoadSceneMode mode)
    {
        LoadSceneAsyncNameIndexInternal(sceneName, -1, mode == LoadSceneMode::Additive, true);
    }
    // Loading by build index has no mode parameter: isAdditive is fixed to false, the same as
    // Single.
    static void LoadScene(int32_t sceneBuildIndex) { LoadSceneAsyncNameIndexInternal(nullptr, sceneBuildIndex, false, true); }
    // Returns the engine's operation, so the caller can follow a load that need not complete by
    // the next frame.
    static Ref<AsyncOperation> LoadSceneAsync(Ref<String> sceneName, LoadSceneMode mode = LoadSceneMode::Single)
    {
        return LoadSceneAsyncNameIndexInternal(sceneName, -1, mode == LoadSceneMode::Additive, false);
    }

    // The field itself is handed to the helper, because delegates are immutable: adding or
    // removing a handler means storing a different delegate in it.
    static void add_sceneLoaded(Ref<LoadedHandler> value) { mr::EventAdd(sceneLoaded, value); }
    static void remove_sceneLoaded(Ref<LoadedHandler> value) { mr::EventRemove(sceneLoaded, value); }
    static void add_sceneUnloaded(Ref<UnloadedHandler> value) { mr::EventAdd(sceneUnloaded, value); }
    static void remove_sceneUnloaded(Ref<UnloadedHandler> value) { mr::EventRemove(sceneUnloaded, value); }
    static void add_activeSceneChanged(Ref<ActiveChangedHandler> value) { mr::EventAdd(activeSceneChanged, value); }
    static void remove_activeSceneChanged(Ref<ActiveChangedHandler> value) { mr::EventRemove(activeSceneChanged, value); }

    // Called by the engine; each reads its field once, so a handler removed during dispatch still runs.
    static void Internal_SceneLoaded(Scene scene, LoadSceneMode mode);
    static void Internal_SceneUnloaded(Scene scene);
    static void Internal_ActiveSceneChanged(Scene previousActiveScene, Scene newActiveScene);

    static void INTERNAL_CALL_GetActiveScene(Scene& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetActiveScene, value); }
    static void INTERNAL_CALL_GetSceneAt(int32_t index, Scene& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetSceneAt, index, value); }
    // The callers above select the scene by one argument and neutralise the other: a name goes
    // with index -1, a build index with a null name. A new caller should keep to that.
    static Ref<AsyncOperation> LoadSceneAsyncNameIndexInternal(Ref<String> sceneName, int32_t sceneBuildIndex, bool isAdditive, bool mustCompleteNextFrame)
    {
        MR_INTERNAL_CALL(LoadSceneAsyncNameIndexInternal, sceneName, sceneBuildIndex, isAdditive, mustCompleteNextFrame);
    }
};
} // namespace OrvixEngine::SceneManagement

MR_DECLARE_VALUE_TYPE(OrvixEngine::SceneManagement::LoadSceneMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SceneManagement::Scene)
