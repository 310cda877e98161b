/*
 * Marks objects as reachable by instance ID. An ID is looked up in the mapping to get an entry
 * index, the entry's marked bit is set, and the index is queued for a reference scan unless its
 * type needs none. The mapping stores indices, so it has to be built after the entries are filled
 * and rebuilt if they move; until it exists, marking by ID does nothing. The no-scan bits and the
 * fast scan functions are shared by all states and indexed by runtime type index.
 */
#include "Runtime/Objects/GameObjects/GarbageCollector.h"

#include <sparsehash/dense_hash_map>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"

struct GCObjectMapping
{
    google::dense_hash_map<int32_t, uint32_t, IntegerHashFunctor, std::equal_to<int32_t>,
        LabelledAllocator<std::pair<const int32_t, uint32_t>, kMemGarbageCollector>>
        map;
    // 32 buckets at first, then room for twice the entries at once, so filling it never rehashes.
    explicit GCObjectMapping(size_t entryCount) : map()
    {
        // dense_hash_map needs its empty key before the first insert. Both keys are reserved, so
        // no entry may have the ID -1 or -2.
        map.set_empty_key(-1);
        map.set_deleted_key(-2);
        map.resize(2 * entryCount);
    }
};

namespace
{
uint64_t s_TypesWithoutReferenceScan[kTypesWithoutReferenceScanBits / 64];
bool s_TypesWithoutReferenceScanFilled = false;
GCFastScanFunction s_FastScans[kTypesWithoutReferenceScanBits] = {};
} // namespace

void GCRegisterFastScan(const Type* type, GCFastScanFunction scan)
{
    // A type index of 1024 or more is ignored here, and GCGetFastScan answers null for it.
    if (type != nullptr && type->runtimeTypeIndex < kTypesWithoutReferenceScanBits)
        s_FastScans[type->runtimeTypeIndex] = scan;
}

GCFastScanFunction GCGetFastScan(uint32_t runtimeTypeIndex)
{
    return runtimeTypeIndex < kTypesWithoutReferenceScanBits ? s_FastScans[runtimeTypeIndex] : nullptr;
}

void GCMarkGameObjectOf(const Object& component, GarbageCollectorThreadState& state)
{
    if (const Component* c = dynamic_object_cast<Component>(const_cast<Object*>(&component)))
        if (GameObject* go = c->GetGameObjectPtr())
            GCMarkInstanceID(go->GetInstanceID(), state);
}

GarbageCollectorThreadState::~GarbageCollectorThreadState()
{
    if (mapping)
        OrvixDelete(mapping, kMemGarbageCollector);
}

void GCCreateObjectMapping(GarbageCollectorThreadState& state)
{
    if (state.mapping)
        OrvixDelete(state.mapping, kMemGarbageCollector);
    state.mapping = OrvixNew<GCObjectMapping>(kMemGarbageCollector, state.entries.size());
    // Entries marked beforehand stay out of the map, so references to them end at the failed
    // look-up.
    for (uint32_t i = 0; i < state.entries.size(); ++i)
        if (!state.entries[i].IsMarked())
            state.mapping->map.insert(std::make_pair(state.entries[i].object->GetInstanceID(), i));
}

// Does not test the bit itself: calling it for a marked entry would queue that entry again.
void GCMarkEntry(uint32_t entryIndex, GarbageCollectorThreadState& state)
{
    GCObjectEntry& entry = state.entries[entryIndex];
    entry.bits |= GCObjectEntry::kMarked;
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
    auto it = state.mapping->map.find(instanceID);
    // Marked entries remain in the map, so the bit must be tested. If A and B refer to each other,
    // this check ends the cycle.
    if (it != state.mapping->map.end() && !state.entries[it->second].IsMarked())
        GCMarkEntry(it->second, state);
}

void GCMarkManagedWrappers(const int32_t* instanceIDs, size_t count, GarbageCollectorThreadState& state)
{
    for (size_t i = 0; i < count; ++i)
        GCMarkInstanceID(instanceIDs[i], state);
}

void MarkTypesWithoutReferenceScan()
{
    for (uint64_t& word : s_TypesWithoutReferenceScan)
        word = 0;
    TypeRegistry* registry = GetTypeRegistry();
    // Leaves the filled flag unset, so a caller that checks it can try again once the types are
    // initialised.
    if (registry == nullptr || !registry->RuntimeTypesInitialized())
        return;
    const uint32_t count = registry->GetRuntimeTypeCount();
    // Type index 70, for example, lands in word 1 (70 >> 6) at bit 6 (70 & 63).
    for (uint32_t i = 0; i < count && i < kTypesWithoutReferenceScanBits; ++i)
        if (registry->GetRuntimeType(i)->HasAttribute(&g_NoReferenceScanAttributeType))
            s_TypesWithoutReferenceScan[i >> 6] |= uint64_t(1) << (i & 63);
    s_TypesWithoutReferenceScanFilled = true;
}

bool TypesWithoutReferenceScanFilled() { return s_TypesWithoutReferenceScanFilled; }

bool IsTypeWithoutReferenceScan(uint32_t runtimeTypeIndex)
{
    return runtimeTypeIndex < kTypesWithoutReferenceScanBits &&
        ((s_TypesWithoutReferenceScan[runtimeTypeIndex >> 6] >> (runtimeTypeIndex & 63)) & 1u);
}
