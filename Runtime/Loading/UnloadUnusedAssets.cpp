/*
 * Runs a mark-and-sweep over the object registry and deletes what stays unmarked.
 * UnloadUnusedAssets drives it in a fixed order: FindLiveObjects lists the candidates and marks
 * the first roots, a mapping is built over that list, MarkObjects adds further roots and follows
 * references, and DeleteObjects removes the rest. The steps share one GarbageCollectorThreadState,
 * which holds the entries, the roots and the scan stack. Scripting and asset bundles are reached
 * through an optional services record, so the collection also runs without them.
 */
#include "Runtime/Loading/UnloadUnusedAssets.h"

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"

namespace
{
// Points to the caller's record, which is not copied and must stay valid until it is replaced or
// reset to null. Each use checks both the record and the entry it needs.
const UnloadUnusedAssetsServices* s_UnloadUnusedAssetsServices = nullptr;

// Converts through nanoseconds: 2,500,000 ns become 2.5 ms.
double TicksToMilliseconds(uint64_t ticks) { return static_cast<double>(MachTicksToNanoseconds(ticks)) * 1e-6; }

// Handed to an object's reference-visiting transfer: marks every referenced candidate, changes nothing.
class GenericSlowGarbageCollector : public GenerateIDFunctor
{
public:
    explicit GenericSlowGarbageCollector(GarbageCollectorThreadState& state) : m_State(state) {}
    // The transfer takes the returned ID as the new reference. Handing back the same one makes the
    // visit a pure read, whatever the flags say.
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override { return RemapInstanceID(instanceID); }
    int32_t RemapInstanceID(int32_t instanceID)
    {
        GCMarkInstanceID(instanceID, m_State);
        return instanceID;
    }

private:
    GarbageCollectorThreadState& m_State;
};
} // namespace

void SetUnloadUnusedAssetsServices(const UnloadUnusedAssetsServices* services) { s_UnloadUnusedAssetsServices = services; }

namespace
{
// Matches classes derived from MonoBehaviour as well as MonoBehaviour itself.
bool IsScriptComponent(uint32_t typeIndex) { return IsDerivedFromTypeIndex(typeIndex, TypeOf(MonoBehaviour)); }

// Works in three passes: list every registered object with its flags, drop or mark entries by
// kind, then collect the marked ones as scan roots. An entry dropped here can no longer be
// deleted, because DeleteObjects looks only at the entries.
void FindLiveObjects(GarbageCollectorThreadState& state, const Type* assetBundleType)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Object), objects, false);
    state.entries.reserve(objects.size());
    for (Object* object : objects)
    {
        // Type index and flags share one word; the mask keeps the index out of the flag bits.
        uint32_t bits = object->GetRuntimeTypeIndex() & GCObjectEntry::kTypeIndexMask;
        if (object->IsPersistent())
            bits |= GCObjectEntry::kPersistent;
        if (object->GetHideFlags() & kHideFlagDontUnloadUnusedAsset)
            bits |= GCObjectEntry::kKeep;
        state.entries.push_back(GCObjectEntry{object, bits});
    }

    // No increment in the header: removing puts the last entry into the current slot, which then
    // has to be looked at again. Removing B from A, B, C, D gives A, D, C with the index still on
    // D.
    for (size_t i = 0; i < state.entries.size();)
    {
        GCObjectEntry& entry = state.entries[i];
        const uint32_t typeIndex = entry.TypeIndex();
        const bool assetBundle = assetBundleType && IsDerivedFromTypeIndex(typeIndex, assetBundleType);
        bool remove = false;
        bool mark = false;
        if (entry.bits & GCObjectEntry::kPersistent)
        {
            // Persistent objects stay on the list unmarked, game objects and transforms included,
            // so a stored prefab lives only if something reaches it. Asset bundles are left out
            // and so never deleted here.
            remove = assetBundle;
        }
        else if (IsDerivedFromTypeIndex(typeIndex, TypeOf(GameObject)) || IsDerivedFromTypeIndex(typeIndex, TypeOf(Transform)))
        {
            // Reached through their components.
            remove = true;
        }
        else if (IsDerivedFromTypeIndex(typeIndex, TypeOf(Component)))
        {
            // Scene content is live; only a script component without a game object can be garbage.
            mark = !IsScriptComponent(typeIndex) || static_cast<Component*>(entry.object)->GetGameObjectPtr() != nullptr;
        }
        else
        {
            remove = assetBundle;
        }
        if (remove)
        {
            entry = state.entries.back();
            state.entries.pop_back();
            continue;
        }
        // The hide flag saves only entries still on the list. An unmarked entry is not garbage
        // yet, as the marking may still reach it.
        if (mark || (entry.bits & GCObjectEntry::kKeep))
            entry.bits |= GCObjectEntry::kMarked;
        ++i;
    }

    // Roots are stored as indices, so they can be gathered only after the loop above has stopped
    // moving entries. Marked objects of types without references are kept but not scanned.
    for (uint32_t i = 0; i < state.entries.size(); ++i)
        if (state.entries[i].IsMarked() && !IsTypeWithoutReferenceScan(state.entries[i].TypeIndex()))
            state.roots.push_back(i);
}

// Components are marked by ID, which leaves it to the marking to ignore those that are not
// candidates.
void MarkComponentsOf(GameObject& go, GarbageCollectorThreadState& state)
{
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        GCMarkInstanceID(go.GetComponentPairAtIndex(i).component.GetInstanceID(), state);
}

void MarkGameObjectOf(const Component& component, GarbageCollectorThreadState& state)
{
    // A component need not be attached to a game object; then there is nothing to mark.
    if (GameObject* go = component.GetGameObjectPtr())
        GCMarkInstanceID(go->GetInstanceID(), state);
}

// Marks everything one object refers to, choosing the route by type: direct access for game
// objects and transforms, the scripting layer for scripts if available, a registered fast scan for
// other types, and the general transfer for what remains.
void ScanEntry(uint32_t entryIndex, GarbageCollectorThreadState& state, PPtrRemapper& remapper)
{
    const GCObjectEntry entry = state.entries[entryIndex];
    Object& object = *entry.object;
    const uint32_t typeIndex = entry.TypeIndex();
    const bool persistent = (entry.bits & GCObjectEntry::kPersistent) != 0;

    if (IsDerivedFromTypeIndex(typeIndex, TypeOf(GameObject)))
    {
        if (persistent)
            MarkComponentsOf(static_cast<GameObject&>(object), state);
        return;
    }
    if (IsDerivedFromTypeIndex(typeIndex, TypeOf(Transform)))
    {
        Transform& transform = static_cast<Transform&>(object);
        if (persistent)
            MarkGameObjectOf(transform, state);
        // Links are followed both down and up, so reaching one transform reaches its whole
        // hierarchy. Together with MarkGameObjectOf and MarkComponentsOf this holds a stored
        // prefab as a unit.
        for (size_t i = 0; i < transform.GetChildCount(); ++i)
            if (Transform* child = transform.GetChild(i))
                GCMarkInstanceID(child->GetInstanceID(), state);
        if (Transform* parent = transform.GetParent())
            GCMarkInstanceID(parent->GetInstanceID(), state);
        return;
    }
    if (IsScriptComponent(typeIndex))
    {
        Component& component = static_cast<Component&>(object);
        if (persistent)
            MarkGameObjectOf(component, state);
        // The scripting layer replaces the transfer completely, so it has to report every
        // reference of the script. Without it the script falls through to the transfer at the end,
        // which sees serialized references only.
        if (state.scriptingAvailable && s_UnloadUnusedAssetsServices && s_UnloadUnusedAssetsServices->scanScriptComponent)
        {
            s_UnloadUnusedAssetsServices->scanScriptComponent(component, state);
            return;
        }
    }
    else if (GCFastScanFunction scan = GCGetFastScan(typeIndex))
    {
        scan(object, persistent, state);
        return;
    }
    TransferObjectRemapPPtrs(object, remapper);
}

// Takes the roots one at a time and empties the scan stack after each, so the depth of a reference
// chain costs stack entries and not call depth.
void ScanAll(GarbageCollectorThreadState& state)
{
    // One remapper for every scan: visit only, no write-back.
    GenericSlowGarbageCollector functor(state);
    PPtrRemapper remapper(kTransferDependencyTracking, false);
    remapper.SetGenerateIDFunctor(&functor);
    state.scanning = true;
    // The number of roots is read once, so every root must have been marked before this point.
    // What the scans find later is taken from scanStack.
    state.nextRoot.store(static_cast<int64_t>(state.roots.size()));
    for (;;)
    {
        // Counts down: with three roots fetch_sub returns 3, 2, 1, giving indices 2, 1, 0; the
        // next call gives -1 and ends the loop. With no roots the first call already does.
        const int64_t next = state.nextRoot.fetch_sub(1) - 1;
        if (next < 0)
            break;
        ScanEntry(state.roots[static_cast<size_t>(next)], state, remapper);
        while (!state.scanStack.empty())
        {
            const uint32_t index = state.scanStack.back();
            state.scanStack.pop_back();
            ScanEntry(index, state, remapper);
        }
    }
    state.scanning = false;
}

// Adds the roots that FindLiveObjects cannot see and then scans. Each source must report before
// ScanAll, which fixes the number of roots when it starts.
void MarkObjects(GarbageCollectorThreadState& state, bool runMemoryHooks)
{
    // The project-wide managers; the per-scene ones stay as roots of their scene (the scene manager's
    // mark-roots callback).
    for (int32_t slot = 0; slot < kGlobalManagerCount; ++slot)
        if (Object* manager = GetGameManagerByIndex(slot))
            GCMarkInstanceID(manager->GetInstanceID(), state);
    if (s_UnloadUnusedAssetsServices && s_UnloadUnusedAssetsServices->collectAssetBundles)
    {
        // First call for the count, second for the IDs. With a count of 0 the second is skipped,
        // since a null buffer would ask for the count again.
        const size_t count = s_UnloadUnusedAssetsServices->collectAssetBundles(nullptr, 0);
        dynamic_array<int32_t> bundles(kMemTempAlloc);
        bundles.resize_uninitialized(count);
        const size_t written = count ? s_UnloadUnusedAssetsServices->collectAssetBundles(bundles.data(), count) : 0;
        // The smaller number is used: fewer IDs written would leave uninitialized slots, and a
        // larger return value would run past the buffer.
        GCMarkManagedWrappers(bundles.data(), written < count ? written : count, state);
    }

    const bool walkHeap = state.scriptingAvailable && s_UnloadUnusedAssetsServices && s_UnloadUnusedAssetsServices->beginHeapWalk;
    if (walkHeap)
        s_UnloadUnusedAssetsServices->beginHeapWalk(state);
    if (runMemoryHooks)
        MemoryManagerPreCollectHook();
    // Runs between the two halves of the heap walk, so finishHeapWalk comes after every callback
    // has reported its roots.
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Invoke(state);
    if (walkHeap && s_UnloadUnusedAssetsServices->finishHeapWalk)
        s_UnloadUnusedAssetsServices->finishHeapWalk(state);

    ScanAll(state);
    if (runMemoryHooks)
        MemoryManagerPostCollectHook();
}

// Notes the IDs of all unmarked entries before anything is destroyed, lets unreferenced scripts
// run their notifications, and then deletes by ID.
uint32_t DeleteObjects(GarbageCollectorThreadState& state)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    dynamic_array<int32_t> scriptComponents(kMemTempAlloc);
    for (const GCObjectEntry& entry : state.entries)
    {
        if (entry.IsMarked())
            continue;
        ids.push_back(entry.object->GetInstanceID());
        if (IsScriptComponent(entry.TypeIndex()))
            scriptComponents.push_back(entry.object->GetInstanceID());
    }
    if (s_UnloadUnusedAssetsServices && s_UnloadUnusedAssetsServices->notifyScriptComponentDestruction)
    {
        // Goes backwards through the scripts and looks each one up again, so a script that an
        // earlier notification destroyed is passed over instead of being used through a stale
        // pointer.
        for (size_t i = scriptComponents.size(); i-- > 0;)
            if (Component* component = dynamic_object_cast<Component>(FindRegisteredObject(scriptComponents[i])))
                s_UnloadUnusedAssetsServices->notifyScriptComponentDestruction(*component);
    }
    // Entry pointers are not used past this point: the notifications may have destroyed objects.
    DeleteObjectsByInstanceIDs(ids.data(), static_cast<uint32_t>(ids.size()));
    // Counts the objects chosen for deletion, including any that a notification already destroyed.
    return static_cast<uint32_t>(ids.size());
}
} // namespace

UnloadUnusedAssetsResult UnloadUnusedAssets(bool runMemoryHooks)
{
    const uint64_t start = PlatformMonotonicTicks();
    const size_t registeredBefore = GetRegisteredObjectCount();
    // Filled on first use. It has to precede FindLiveObjects, which asks for it when it picks the
    // roots to scan.
    if (!TypesWithoutReferenceScanFilled())
        MarkTypesWithoutReferenceScan();

    GarbageCollectorThreadState state;
    state.scriptingAvailable = s_UnloadUnusedAssetsServices && s_UnloadUnusedAssetsServices->scriptingAvailable && s_UnloadUnusedAssetsServices->scriptingAvailable();
    // Looked up by name; if no such type is registered the result is null and no object is treated
    // as an asset bundle.
    const Type* assetBundleType = FindTypeByName("AssetBundle");

    FindLiveObjects(state, assetBundleType);
    const uint64_t afterFind = PlatformMonotonicTicks();
    // Built only now because FindLiveObjects reorders its entries while it removes some; from here
    // on the indices are stable.
    GCCreateObjectMapping(state);
    const uint64_t afterMapping = PlatformMonotonicTicks();
    MarkObjects(state, runMemoryHooks);
    const uint64_t afterMark = PlatformMonotonicTicks();

    // Marking must neither create nor destroy objects, so the count has to match the one taken at
    // the start. A mismatch is only reported: deletion still goes ahead, and a newly loaded object
    // is not among the entries.
    if (GetRegisteredObjectCount() != registeredBefore)
        ReportLogMessage("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or crashes.", 0, __FILE__, 281,
            kLogModeError, 0);

    UnloadUnusedAssetsResult result;
    result.unloadedCount = DeleteObjects(state);
    const uint64_t end = PlatformMonotonicTicks();
    // Read after the deletion, so it is the number of objects that remain.
    result.loadedObjectsNow = GetRegisteredObjectCount();

    ConsolePrint("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n", static_cast<int>(result.unloadedCount),
        static_cast<int>(result.loadedObjectsNow));
    // Each time stamp ends one phase and starts the next, so the four figures add up to the total
    // apart from rounding. The count check after marking falls into the DeleteObjects time.
    ConsolePrint("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  DeleteObjects: %f ms)\n\n",
        TicksToMilliseconds(end - start), TicksToMilliseconds(afterFind - start), TicksToMilliseconds(afterMapping - afterFind),
        TicksToMilliseconds(afterMark - afterMapping), TicksToMilliseconds(end - afterMark));
    return result;
}
