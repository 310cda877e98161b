#pragma once
// Finding and deleting the loaded objects nothing live refers to: a mark-and-sweep over the object
// registry. Scene components, the game managers, asset bundles, objects whose hide flags hold 32, what the
// mark-roots callbacks report and every engine object the managed heap refers to are roots; references
// are followed through each class's reference-visiting transfer (fast paths for game objects and
// transforms), and what stays unmarked is deleted in batches. Marking: GarbageCollector.h.
#include <cstddef>
#include <cstdint>

#include "Runtime/Objects/GameObjects/GarbageCollector.h"

class Component;

// What the collection asks of the scripting layer and the loading system; any entry may be null, and
// without the record the managed heap reports nothing.
struct UnloadUnusedAssetsServices
{
    bool (*scriptingAvailable)();
    // Walks the managed heap and reports every managed wrapper of an engine object, in batches, through
    // GCMarkManagedWrappers; the walk may end in finishHeapWalk.
    void (*beginHeapWalk)(GarbageCollectorThreadState& state);
    void (*finishHeapWalk)(GarbageCollectorThreadState& state);
    // Marks a script component's script asset and every engine object its managed object and running
    // coroutines refer to.
    void (*scanScriptComponent)(Component& component, GarbageCollectorThreadState& state);
    // The script's destruction notifications, before the engine deletes an unreferenced script component.
    void (*notifyScriptComponentDestruction)(Component& component);
    // Instance IDs of the asset bundles the asset-bundle manager knows: with out null the count, otherwise
    // how many it wrote (at most capacity).
    size_t (*collectAssetBundles)(int32_t* out, size_t capacity);
};
void SetUnloadUnusedAssetsServices(const UnloadUnusedAssetsServices* services);

struct UnloadUnusedAssetsResult
{
    uint32_t unloadedCount;
    size_t loadedObjectsNow;
};

// The whole collection, with its two console lines. runMemoryHooks brackets the marking with the memory
// manager's collection hooks. Main thread.
UnloadUnusedAssetsResult UnloadUnusedAssets(bool runMemoryHooks);
