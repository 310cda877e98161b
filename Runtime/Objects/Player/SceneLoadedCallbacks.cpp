/*
 * Creates the scene-loaded callback list on the first request and hands the same object to later
 * callers.
 */
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
SceneLoadedCallbackList* s_SceneLoaded = nullptr;
} // namespace

SceneLoadedCallbackList& GetSceneLoadedCallbacks()
{
    if (s_SceneLoaded == nullptr)
        s_SceneLoaded = OrvixNew<SceneLoadedCallbackList>(kMemPermanent);
    return *s_SceneLoaded;
}
