#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Managers/RuntimeInitializeOnLoadManager.h"

namespace
{
SceneLoadedCallbackList* s_SceneLoaded = nullptr;

void RunOnLoadOnSceneLoaded(RuntimeScene*, SceneLoadInfo*, int32_t loadMode)
{
    RuntimeInitializeOnLoadManagerOnSceneLoaded(loadMode);
}

void RegisterRunOnLoadHook(void*)
{
    SceneLoadedCallbackList& list = GetSceneLoadedCallbacks();
    if (!list.IsRegistered(RunOnLoadOnSceneLoaded))
        list.Register(RunOnLoadOnSceneLoaded);
}

void UnregisterRunOnLoadHook(void*) { GetSceneLoadedCallbacks().Unregister(RunOnLoadOnSceneLoaded); }

RuntimeInitializeAndCleanupRegistrar s_RunOnLoadHook(RegisterRunOnLoadHook, UnregisterRunOnLoadHook);
} // namespace

SceneLoadedCallbackList& GetSceneLoadedCallbacks()
{
    if (s_SceneLoaded == nullptr)
        s_SceneLoaded = OrvixNew<SceneLoadedCallbackList>(kMemPermanent);
    return *s_SceneLoaded;
}
