/*
 * Clears out a level by instance ID: the candidates are gathered once and destroyed in two passes,
 * then the marked scenes are unloaded, the level-state callbacks run and the elapsed time is
 * printed. Graphics work and scene unloading are reached through a table of optional function
 * pointers, so each is skipped when the table or its entry is null.
 */
#include "Runtime/Objects/Player/LevelUnloading.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"

MessageIdentifier kGridDimensionsChanged("OnGridDimensionsChanged");

namespace
{
// Held as a pointer, not a copy, so the struct has to outlive its use here.
const LevelUnloadingServices* s_LevelUnloadingServices = nullptr;

bool IsRootGameObject(const GameObject& go)
{
    // An object without a Transform counts as a root, so the first pass takes it too.
    const Transform* transform = go.QueryComponent<Transform>();
    return transform == nullptr || transform->GetParent() == nullptr;
}
} // namespace

void SetLevelUnloadingServices(const LevelUnloadingServices* services) { s_LevelUnloadingServices = services; }

void DestroyLevelObjectsAndReport()
{
    if (s_LevelUnloadingServices && s_LevelUnloadingServices->waitForGraphicsJobs)
        s_LevelUnloadingServices->waitForGraphicsJobs();
    const uint64_t start = PlatformMonotonicTicks();

    dynamic_array<int32_t> ids(kMemTempAlloc);
    {
        // The raw pointers stay in this inner scope: destroying one object can free others, so the
        // passes below look everything up again by ID.
        dynamic_array<Object*> gameObjects(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(GameObject), gameObjects, true);
        ids.reserve(gameObjects.size());
        for (Object* object : gameObjects)
            if (!object->IsPersistent() && (object->GetHideFlags() & kHideFlagDontUnloadLevelObject) == 0)
                ids.push_back(object->GetInstanceID());
    }

    // Roots first: each takes its whole subtree along. What remains afterwards (children of kept roots)
    // goes in the second pass. An ID whose object vanished meanwhile is skipped.
    for (int32_t id : ids)
    {
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id));
        if (go && !go->IsDestroying() && IsRootGameObject(*go))
            DestroyObjectChecked(go, false);
    }
    for (int32_t id : ids)
    {
        GameObject* go = dynamic_object_cast<GameObject>(FindRegisteredObject(id));
        if (go && !go->IsDestroying())
            DestroyObjectChecked(go, false);
    }

    if (s_LevelUnloadingServices && s_LevelUnloadingServices->unloadScenesMarkedForUnload)
        s_LevelUnloadingServices->unloadScenesMarkedForUnload();
    GetEngineCallbacks().resetLevelState.Invoke();

    // Ticks are subtracted before the conversion; 2,500,000 ns prints as 2.500000. The wait for
    // graphics jobs came before the start and is not counted.
    const double milliseconds = static_cast<double>(MachTicksToNanoseconds(PlatformMonotonicTicks() - start)) * 1e-9 * 1000.0;
    ConsolePrint("UnloadTime: %f ms\n", milliseconds);
}
