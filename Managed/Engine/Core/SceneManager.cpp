/*
 * Compares scenes by handle, forwards the engine's scene notifications to subscribed delegates,
 * and registers the scene types with the managed runtime. Each notification copies its static
 * delegate to a local and invokes it unless it is null, so without subscribers nothing happens.
 * The delegates are changed through the add and remove methods in the header.
 */
#include "Managed/Engine/Core/SceneManager.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace
{
const char kScenesNamespace[] = "OrvixEngine.SceneManagement";
} // namespace

namespace OrvixEngine::SceneManagement
{
// BoxedExactly's null result means other is not taken as a boxed Scene, and the answer is then
// false; otherwise the handles alone decide.
bool Scene::Equals(Ref<System::Object> other) const
{
    const Scene* scene = ValueBits::BoxedExactly<Scene>(other);
    return scene && scene->handle == handle;
}

void SceneManager::Internal_SceneLoaded(Scene scene, LoadSceneMode mode)
{
    MR_STATICS();
    if (Ref<LoadedHandler> handler = sceneLoaded)
        handler->Invoke(scene, mode);
}
void SceneManager::Internal_SceneUnloaded(Scene scene)
{
    MR_STATICS();
    if (Ref<UnloadedHandler> handler = sceneUnloaded)
        handler->Invoke(scene);
}
// Both arguments have the same type, so a swapped order would still compile: the previous scene
// goes first, the new one second.
void SceneManager::Internal_ActiveSceneChanged(Scene previousActiveScene, Scene newActiveScene)
{
    MR_STATICS();
    if (Ref<ActiveChangedHandler> handler = activeSceneChanged)
        handler->Invoke(previousActiveScene, newActiveScene);
}

MR_DESCRIBE(SceneManager, kCoreModule, kScenesNamespace)
{
    MR_STATIC_FIELD(sceneLoaded, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(sceneUnloaded, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(activeSceneChanged, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(get_sceneCount);
    MR_METHOD(GetActiveScene);
    MR_METHOD(GetSceneAt);
    // The overloads share one name, so each is registered with its signature to tell them apart.
    MR_STATIC_OVERLOAD(LoadScene, void(Ref<String>));
    MR_STATIC_OVERLOAD(LoadScene, void(Ref<String>, LoadSceneMode));
    MR_STATIC_OVERLOAD(LoadScene, void(int32_t));
    MR_METHOD(LoadSceneAsync);
    MR_METHOD(add_sceneLoaded);
    MR_METHOD(remove_sceneLoaded);
    MR_METHOD(add_sceneUnloaded);
    MR_METHOD(remove_sceneUnloaded);
    MR_METHOD(add_activeSceneChanged);
    MR_METHOD(remove_activeSceneChanged);
    MR_METHOD(Internal_SceneLoaded, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_SceneUnloaded, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_ActiveSceneChanged, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_GetActiveScene);
    MR_METHOD(INTERNAL_CALL_GetSceneAt);
    MR_METHOD(LoadSceneAsyncNameIndexInternal);
}
} // namespace OrvixEngine::SceneManagement

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SceneManagement::LoadSceneMode, kCoreModule, kScenesNamespace)
{
    // Names and values repeat the enum in the header and must be kept in step with it.
    b.EnumValues({{"Single", 0}, {"Additive", 1}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SceneManagement::Scene, kCoreModule, kScenesNamespace)
{
    MR_FIELD(handle, mr::kFieldPrivate);
    MR_METHOD(get_handle);
    MR_METHOD(IsValid);
    MR_METHOD(get_path);
    MR_METHOD(get_name);
    MR_METHOD(get_buildIndex);
    MR_METHOD(GetHashCode);
    MR_METHOD(Equals);
    MR_METHOD(IsValidInternal);
    MR_METHOD(GetPathInternal);
    MR_METHOD(GetNameInternal);
    MR_METHOD(GetBuildIndexInternal);
}
// Registers the generic delegate that the three handler typedefs are built from.
MR_REGISTER_GENERIC_DEFINITION(OrvixEngine::Events::OrvixAction)
