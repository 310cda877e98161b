#pragma once
// Finding and deleting the loaded objects nothing live refers to: a mark-and-sweep over the object
// registry. Scene components, the game managers, asset bundles, objects whose hide flags hold 32, what the
// mark-roots callbacks report and every engine object the managed heap refers to are roots; references
// are followed through each class's reference scan (GCReferenceScan.h), and what stays unmarked is
// deleted in batches.
#include <cstddef>
#include <cstdint>

class Component;
class Object;
struct GarbageCollectorThreadState;

enum : uint32_t
{
    // Hide-flag value of objects this collector never unloads.
    kHideFlagDontUnloadUnusedAsset = 32,
    kTypesWithoutReferenceScanBits = 1024,
};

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
    // Instance IDs of the asset bundles the asset-bundle manager knows; returns how many it wrote (at most
    // capacity) when out is not null, and the total otherwise.
    size_t (*collectAssetBundles)(int32_t* out, size_t capacity);
};
void SetUnloadUnusedAssetsServices(const UnloadUnusedAssetsServices* services);

struct UnloadUnusedAssetsResult
{
    uint32_t unloadedCount;
    size_t loadedObjectsNow;
};

// The whole collection, with its two console lines. runMemoryHooks brackets the marking with the memory
// manager's collection hooks.
UnloadUnusedAssetsResult UnloadUnusedAssets(bool runMemoryHooks);

// Fills the bit set of types marked without scanning (classes with the no-reference-scan attribute).
// The engine start-up calls it; the collection fills it on first use when nobody did.
void MarkTypesWithoutReferenceScan();
bool IsTypeWithoutReferenceScan(uint32_t runtimeTypeIndex);

// Marking, for the mark-roots callbacks, the heap walk and the reference scans.
void GCMarkInstanceID(int32_t instanceID, GarbageCollectorThreadState& state);
void GCMarkEntry(uint32_t entryIndex, GarbageCollectorThreadState& state);
void GCMarkManagedWrappers(const int32_t* instanceIDs, size_t count, GarbageCollectorThreadState& state);
