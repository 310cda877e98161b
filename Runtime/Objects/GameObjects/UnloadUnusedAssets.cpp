/*
 * Collects the loaded objects that nothing live refers to, in four timed stages run by
 * UnloadUnusedAssets. FindLiveObjects lists the candidates and marks the obvious survivors,
 * CreateObjectMapping indexes the unmarked ones by instance ID, MarkObjects gathers further roots
 * and follows references from them, and DeleteObjects deletes what is still unmarked.
 * GarbageCollectorThreadState carries the entry list, the mapping and the work lists between the
 * stages and into the callbacks. The table of reference scans and the bit set of types without one
 * are global and outlive a collection.
 */
#include "Runtime/Objects/GameObjects/UnloadUnusedAssets.h"

#include <atomic>
#include <sparsehash/dense_hash_map>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/GameObjects/BatchDelete.h"
#include "Runtime/Objects/GameObjects/GCReferenceScan.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// One word packs the runtime type index into the low 29 bits and the flags above it: a marked,
// persistent object of type 5 is 0x60000005.
enum : uint32_t
{
    kEntryTypeIndexMask = (1u << 29) - 1,
    kEntryMarked = 1u << 29,
    kEntryPersistent = 1u << 30,
    kEntryKeep = 1u << 31,
};

struct GCObjectEntry
{
    Object* object;
    uint32_t bits;

    uint32_t TypeIndex() const { return bits & kEntryTypeIndexMask; }
    bool IsMarked() const { return (bits & kEntryMarked) != 0; }
};

// Maps an instance ID to an index in GarbageCollectorThreadState::entries, so the entries must not
// be reordered once it is built.
typedef google::dense_hash_map<int32_t, uint32_t, IntegerHashFunctor, std::equal_to<int32_t>,
    LabelledAllocator<std::pair<const int32_t, uint32_t>, kMemGarbageCollector>>
    GCObjectMapping;

const UnloadUnusedAssetsServices* s_Services = nullptr;

uint64_t s_TypesWithoutReferenceScan[kTypesWithoutReferenceScanBits / 64];
bool s_TypesWithoutReferenceScanFilled = false;

// Scans registered by classes; a fixed table, so that registration works from any initialiser.
struct ScanRegistration
{
    const Type* type;
    GCReferenceScanFunction scan;
};
constexpr uint32_t kMaxScanRegistrations = 256;
ScanRegistration s_Scans[kMaxScanRegistrations];
// The table and its count are zero-initialised before any constructor runs, so a registration from
// another file's initialiser is not lost.
uint32_t s_ScanCount = 0;

double TicksToMilliseconds(uint64_t ticks) { return static_cast<double>(MachTicksToNanoseconds(ticks)) * 1e-6; }
} // namespace

// State of one collection. Marks made before scanning starts collect in roots; marks made while
// scanning go on scanStack, which ScanAll empties after each root. CreateObjectMapping creates the
// mapping and UnloadUnusedAssets frees it; while it is null, marking by instance ID does nothing.
struct GarbageCollectorThreadState
{
    dynamic_array<GCObjectEntry> entries{kMemGarbageCollector};
    GCObjectMapping* mapping = nullptr;
    dynamic_array<uint32_t> roots{kMemGarbageCollector};
    std::atomic<int64_t> nextRoot{0};
    dynamic_array<uint32_t> scanStack{kMemGarbageCollector};
    bool scanning = false;
    bool scriptingAvailable = false;
    // The scan of every runtime type, resolved through the base classes once per collection.
    dynamic_array<GCReferenceScanFunction> scans{kMemGarbageCollector};
};

void SetUnloadUnusedAssetsServices(const UnloadUnusedAssetsServices* services) { s_Services = services; }

// Registering a type again replaces its scan, and a null scan disables the type's own entry so
// that lookups fall through to the base class. A null scan for an unknown type takes no slot.
void RegisterGCReferenceScan(const Type* type, GCReferenceScanFunction scan)
{
    for (uint32_t i = 0; i < s_ScanCount; ++i)
    {
        if (s_Scans[i].type == type)
        {
            s_Scans[i].scan = scan;
            return;
        }
    }
    if (scan == nullptr)
        return;
    if (s_ScanCount == kMaxScanRegistrations)
    {
        ErrorStringFormat("Too many classes registered a reference scan for unloading unused assets; %s is scanned as its base class.",
            type->name);
        return;
    }
    s_Scans[s_ScanCount++] = ScanRegistration{type, scan};
}

// Walks from the type towards its bases and returns the nearest non-null scan, or null if there is
// none. Each step searches the table linearly; UnloadUnusedAssets stores the results by type index
// for use while scanning.
GCReferenceScanFunction FindGCReferenceScan(const Type* type)
{
    for (; type != nullptr; type = type->base)
        for (uint32_t i = 0; i < s_ScanCount; ++i)
            if (s_Scans[i].type == type && s_Scans[i].scan)
                return s_Scans[i].scan;
    return nullptr;
}

void MarkTypesWithoutReferenceScan()
{
    for (uint64_t& word : s_TypesWithoutReferenceScan)
        word = 0;
    TypeRegistry* registry = GetTypeRegistry();
    // Returning here leaves the filled flag as it was, so a collection that finds it unset tries
    // again.
    if (registry == nullptr || !registry->RuntimeTypesInitialized())
        return;
    const uint32_t count = registry->GetRuntimeTypeCount();
    // Type 70 sets bit 6 of word 1. Types at index 1024 and above get no bit and are scanned.
    for (uint32_t i = 0; i < count && i < kTypesWithoutReferenceScanBits; ++i)
        if (registry->GetRuntimeType(i)->HasAttribute(&g_NoReferenceScanAttributeType))
            s_TypesWithoutReferenceScan[i >> 6] |= uint64_t(1) << (i & 63);
    s_TypesWithoutReferenceScanFilled = true;
}

bool IsTypeWithoutReferenceScan(uint32_t runtimeTypeIndex)
{
    return runtimeTypeIndex < kTypesWithoutReferenceScanBits && ((s_TypesWithoutReferenceScan[runtimeTypeIndex >> 6] >> (runtimeTypeIndex & 63)) & 1u);
}

// Does not test the mark itself; GCMarkInstanceID does that. The mark is set before the entry is
// queued, so two objects that refer to each other are each queued once. Types without a reference
// scan are marked but not queued.
void GCMarkEntry(uint32_t entryIndex, GarbageCollectorThreadState& state)
{
    GCObjectEntry& entry = state.entries[entryIndex];
    entry.bits |= kEntryMarked;
    if (IsTypeWithoutReferenceScan(entry.TypeIndex()))
        return;
    if (state.scanning)
        state.scanStack.push_back(entryIndex);
    else
        state.roots.push_back(entryIndex);
}

void GCMarkInstanceID(int32_t instanceID, GarbageCollectorThreadState& state)
{
    if (instanceID == 0 || state.mapping == nullptr)
        return;
    // Entries marked by FindLiveObjects are not in the mapping, nor are the objects it dropped, so
    // IDs of either kind end here.
    GCObjectMapping::const_iterator it = state.mapping->find(instanceID);
    if (it != state.mapping->end() && !state.entries[it->second].IsMarked())
        GCMarkEntry(it->second, state);
}

void GCMarkManagedWrappers(const int32_t* instanceIDs, size_t count, GarbageCollectorThreadState& state)
{
    for (size_t i = 0; i < count; ++i)
        GCMarkInstanceID(instanceIDs[i], state);
}

namespace
{
bool IsScriptComponent(uint32_t typeIndex) { return IsDerivedFromTypeIndex(typeIndex, TypeOf(MonoBehaviour)); }

// Lists the registered objects with their flags, drops those this collection does not judge, and
// marks the ones that are live from the start. Persistent objects, and other objects that are not
// components, stay unmarked here unless their hide flags keep them.
void FindLiveObjects(GarbageCollectorThreadState& state, const Type* assetBundleType)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Object), objects, false);
    state.entries.reserve(objects.size());
    for (Object* object : objects)
    {
        uint32_t bits = object->GetRuntimeTypeIndex() & kEntryTypeIndexMask;
        if (object->IsPersistent())
            bits |= kEntryPersistent;
        if (object->GetHideFlags() & kHideFlagDontUnloadUnusedAsset)
            bits |= kEntryKeep;
        state.entries.push_back(GCObjectEntry{object, bits});
    }

    for (size_t i = 0; i < state.entries.size();)
    {
        GCObjectEntry& entry = state.entries[i];
        const uint32_t typeIndex = entry.TypeIndex();
        const bool assetBundle = assetBundleType && IsDerivedFromTypeIndex(typeIndex, assetBundleType);
        bool remove = false;
        bool mark = false;
        if (entry.bits & kEntryPersistent)
        {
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
            // The last entry fills the gap and i does not advance, so the moved entry is examined
            // next: with A, X, C and X dropped at index 1, C is looked at in slot 1.
            entry = state.entries.back();
            state.entries.pop_back();
            continue;
        }
        if (mark || (entry.bits & kEntryKeep))
            entry.bits |= kEntryMarked;
        ++i;
    }

    for (uint32_t i = 0; i < state.entries.size(); ++i)
        if (state.entries[i].IsMarked() && !IsTypeWithoutReferenceScan(state.entries[i].TypeIndex()))
            state.roots.push_back(i);
}

void CreateObjectMapping(GarbageCollectorThreadState& state)
{
    size_t unmarked = 0;
    for (const GCObjectEntry& entry : state.entries)
        unmarked += !entry.IsMarked();
    // The constructor takes the number of elements expected, and sizes its buckets from it.
    state.mapping = OrvixNew<GCObjectMapping>(kMemGarbageCollector, unmarked);
    // dense_hash_map needs its empty key before the first insertion. The two reserved values
    // cannot be used as instance IDs in this map.
    state.mapping->set_empty_key(-1);
    state.mapping->set_deleted_key(-2);
    for (uint32_t i = 0; i < state.entries.size(); ++i)
        if (!state.entries[i].IsMarked())
            state.mapping->insert(std::make_pair(state.entries[i].object->GetInstanceID(), i));
}

void MarkComponentsOf(GameObject& go, GarbageCollectorThreadState& state)
{
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        GCMarkInstanceID(go.GetComponentPairAtIndex(i).component.GetInstanceID(), state);
}

void MarkGameObjectOf(const Component& component, GarbageCollectorThreadState& state)
{
    if (GameObject* go = component.GetGameObjectPtr())
        GCMarkInstanceID(go->GetInstanceID(), state);
}

// Marks what one entry refers to. ScanAll calls it with scanning set, so the marks made here land
// on scanStack and a long chain of references costs no call depth.
void ScanEntry(uint32_t entryIndex, GarbageCollectorThreadState& state)
{
    const GCObjectEntry entry = state.entries[entryIndex];
    Object& object = *entry.object;
    const uint32_t typeIndex = entry.TypeIndex();
    const bool persistent = (entry.bits & kEntryPersistent) != 0;

    if (IsDerivedFromTypeIndex(typeIndex, TypeOf(GameObject)))
    {
        // Persistent game objects and their components mark each other, so a reference to one part
        // keeps the rest.
        if (persistent)
            MarkComponentsOf(static_cast<GameObject&>(object), state);
        return;
    }
    if (IsDerivedFromTypeIndex(typeIndex, TypeOf(Transform)))
    {
        Transform& transform = static_cast<Transform&>(object);
        if (persistent)
            MarkGameObjectOf(transform, state);
        // Following the parent as well as the children lets one marked Transform keep the
        // hierarchy around it.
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
        // The service replaces the registered scan; without it, a script component falls through
        // to the scan found for its class.
        if (state.scriptingAvailable && s_Services && s_Services->scanScriptComponent)
        {
            s_Services->scanScriptComponent(component, state);
            return;
        }
    }
    if (typeIndex < state.scans.size() && state.scans[typeIndex])
        state.scans[typeIndex](object, state);
}

// Takes roots from the end: with 3 roots, next becomes 2, 1, 0 and then -1, which stops the loop.
// The root count is read once, so all roots must be in place before the call. Draining scanStack
// after each root finishes what that root newly reached before the next one is taken.
void ScanAll(GarbageCollectorThreadState& state)
{
    state.scanning = true;
    state.nextRoot.store(static_cast<int64_t>(state.roots.size()));
    for (;;)
    {
        const int64_t next = state.nextRoot.fetch_sub(1) - 1;
        if (next < 0)
            break;
        ScanEntry(state.roots[static_cast<size_t>(next)], state);
        while (!state.scanStack.empty())
        {
            const uint32_t index = state.scanStack.back();
            state.scanStack.pop_back();
            ScanEntry(index, state);
        }
    }
    state.scanning = false;
}

void MarkObjects(GarbageCollectorThreadState& state, bool runMemoryHooks)
{
    // Every manager slot: the per-scene managers belong to the live scene as much as the global ones.
    for (int32_t slot = 0; slot < kManagerCount; ++slot)
        if (Object* manager = GetGameManagerByIndex(slot))
            GCMarkInstanceID(manager->GetInstanceID(), state);
    if (s_Services && s_Services->collectAssetBundles)
    {
        // The first call asks for the total and the second fills the array. Taking the smaller of
        // written and count keeps the read inside the array.
        const size_t count = s_Services->collectAssetBundles(nullptr, 0);
        dynamic_array<int32_t> bundles(kMemTempAlloc);
        bundles.resize_uninitialized(count);
        const size_t written = count ? s_Services->collectAssetBundles(bundles.data(), count) : 0;
        GCMarkManagedWrappers(bundles.data(), written < count ? written : count, state);
    }

    const bool walkHeap = state.scriptingAvailable && s_Services && s_Services->beginHeapWalk;
    if (walkHeap)
        s_Services->beginHeapWalk(state);
    if (runMemoryHooks)
        MemoryManagerPreCollectHook();
    // The callbacks report through the marking functions; AssetReferenceStorage registers one of
    // them. The heap walk ends after them but before ScanAll, because what it marks has to be
    // among the roots.
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Invoke(state);
    if (walkHeap && s_Services->finishHeapWalk)
        s_Services->finishHeapWalk(state);

    ScanAll(state);
    if (runMemoryHooks)
        MemoryManagerPostCollectHook();
}

// Returns the number of IDs handed to the batch delete, including objects that a notification has
// already destroyed.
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
    if (s_Services && s_Services->notifyScriptComponentDestruction)
    {
        // Each ID is looked up again because an earlier notification may have destroyed the
        // component. The list runs from last to first.
        for (size_t i = scriptComponents.size(); i-- > 0;)
            if (Component* component = dynamic_object_cast<Component>(FindRegisteredObject(scriptComponents[i])))
                s_Services->notifyScriptComponentDestruction(*component);
    }
    // Entry pointers are not used past this point: the notifications may have destroyed objects.
    DeleteObjectsByInstanceIDs(ids.data(), static_cast<uint32_t>(ids.size()));
    return static_cast<uint32_t>(ids.size());
}
} // namespace

UnloadUnusedAssetsResult UnloadUnusedAssets(bool runMemoryHooks)
{
    const uint64_t start = PlatformMonotonicTicks();
    const size_t registeredBefore = GetRegisteredObjectCount();
    if (!s_TypesWithoutReferenceScanFilled)
        MarkTypesWithoutReferenceScan();

    GarbageCollectorThreadState state;
    state.scriptingAvailable = s_Services && s_Services->scriptingAvailable && s_Services->scriptingAvailable();
    if (TypeRegistry* registry = GetTypeRegistry())
    {
        // Indexed by runtime type index, which is how ScanEntry looks a scan up.
        state.scans.resize(registry->GetRuntimeTypeCount());
        for (uint32_t i = 0; i < state.scans.size(); ++i)
            state.scans[i] = FindGCReferenceScan(registry->GetRuntimeType(i));
    }
    const Type* assetBundleType = FindTypeByName("AssetBundle");

    FindLiveObjects(state, assetBundleType);
    const uint64_t afterFind = PlatformMonotonicTicks();
    CreateObjectMapping(state);
    const uint64_t afterMapping = PlatformMonotonicTicks();
    MarkObjects(state, runMemoryHooks);
    const uint64_t afterMark = PlatformMonotonicTicks();

    // Compared before DeleteObjects, which changes the count itself. A different count here means
    // objects were registered or removed since the start of the collection.
    if (GetRegisteredObjectCount() != registeredBefore)
        ReportLogMessage("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or crashes.", 0, __FILE__, 281,
            kLogModeError, 0);

    UnloadUnusedAssetsResult result;
    result.unloadedCount = DeleteObjects(state);
    const uint64_t end = PlatformMonotonicTicks();
    // The state holds a plain pointer, so the mapping has to be deleted explicitly.
    OrvixDelete(state.mapping, kMemGarbageCollector);
    state.mapping = nullptr;
    result.loadedObjectsNow = GetRegisteredObjectCount();

    ConsolePrint("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n", static_cast<int>(result.unloadedCount),
        static_cast<int>(result.loadedObjectsNow));
    ConsolePrint("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  DeleteObjects: %f ms)\n\n",
        TicksToMilliseconds(end - start), TicksToMilliseconds(afterFind - start), TicksToMilliseconds(afterMapping - afterFind),
        TicksToMilliseconds(afterMark - afterMapping), TicksToMilliseconds(end - afterMark));
    return result;
}

// The classes of this library whose references the fast paths above do not cover.
namespace
{
// Constructed during static initialisation. Component serves as the fallback for component classes
// without a closer registration, since FindGCReferenceScan walks up through the bases.
struct RegisterObjectScans
{
    RegisterObjectScans() { RegisterGCTransferReferenceScan<Component>(); }
} s_RegisterObjectScans;
} // namespace
