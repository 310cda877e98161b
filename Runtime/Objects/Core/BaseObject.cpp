/*
 * Keeps the registry of live objects by instance ID and takes objects through their life:
 * production by a type's factory, ID assignment, registration, lookup, event delivery and
 * destruction. The hash map guarded by s_RegistryLock is the authority, and a chunked pointer
 * table is updated in the same locked steps so that lookups it covers need no lock. PPtrGetObject
 * hands positive IDs it cannot find to the persistent manager. Functions ending in Unlocked expect
 * the caller to hold the lock. ObjectRuntimeInitialize has to run before the first registration,
 * since it creates the map, the type registry and the event pool.
 */
#include "Runtime/Objects/Core/BaseObject.h"

#include <algorithm>
#include <atomic>
#include <new>

#include <sparsehash/dense_hash_map>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/Core/PersistentManager.h"

Type g_TypeRecord_Object = ORVIX_UNREGISTERED_TYPE_RECORD;

namespace
{
typedef google::dense_hash_map<int32_t, Object*, IntegerHashFunctor, std::equal_to<int32_t>,
    LabelledAllocator<std::pair<const int32_t, Object*>, kMemBaseObject>> ObjectRegistryMap;

// Sized for 131072 buckets: the map keeps itself at most half full, so normal scenes never rehash it.
const size_t kObjectRegistryExpectedCount = 65535;

Mutex s_RegistryLock;
ObjectRegistryMap* s_ObjectRegistry = nullptr;
std::atomic<int64_t> s_InstanceIDCounter{-10};
FixedBlockAllocator s_EventPool = {};
uint32_t s_ObjectModeFlags = 0;
const ScriptingObjectHandleOps* s_ScriptingOps = nullptr;

// Beside the map, a table that answers lookups of the even IDs the engine hands out (runtime objects count
// down from -12, loaded ones up from 2) without the lock: per sign, chunks of object pointers indexed by
// |ID| / 2, written under the lock and read with two acquire loads. Other IDs, and all of them once a chunk
// could not be made, are looked up in the map.
// IDs are never handed out twice, so a session keeps walking into new chunks: a chunk whose last object
// goes leaves the table and waits, empty, for the next range that needs one. Its memory is freed only with
// the registry, so a reader never meets freed memory; a reader that took the chunk before it moved on may
// find another range's object in the slot, and checks the range the chunk serves after reading it.
constexpr uint32_t kDirectChunkBits = 12, kDirectChunkEntries = 1u << kDirectChunkBits;
// With 4096 slots per chunk this covers halved magnitudes below 1048576, so even IDs from -2097150
// to 2097150.
constexpr uint32_t kDirectChunks = 256; // 2^20 IDs of each sign
struct DirectChunk
{
    std::atomic<Object*> slots[kDirectChunkEntries];
    // The table entry the chunk serves, as its offset in the table plus one; written before its slots.
    std::atomic<uint32_t> range;
    // Under the registry lock.
    uint32_t live;
    // Links the chunk into s_SpareChunks while it serves no range; null while it is in the table.
    DirectChunk* nextSpare;
};
std::atomic<DirectChunk*> s_DirectIDs[2][kDirectChunks];
// Once false it stays so until the registry is torn down. From then on a null slot could mean an
// object that was never recorded, so lookups have to ask the map.
std::atomic<bool> s_DirectComplete {true};
DirectChunk* s_SpareChunks = nullptr;

// The offset runs across both signs: the entry for ID -12 is s_DirectIDs[1][0], which gives 256 +
// 1 = 257. Adding one means 0 matches no entry.
uint32_t RangeOf(const std::atomic<DirectChunk*>* entry) { return static_cast<uint32_t>(entry - &s_DirectIDs[0][0]) + 1; }

// The slot's chunk entry for an ID the table covers, or null.
std::atomic<DirectChunk*>* DirectChunkFor(int32_t instanceID, uint32_t& index)
{
    // Halving would put an odd ID in the slot of its even neighbour (7 and 6 both become 3), so
    // odd IDs are left to the map.
    if ((instanceID & 1) != 0)
        return nullptr;
    const bool negative = instanceID < 0;
    // Negating as unsigned stays defined even for the lowest int32_t. ID 8194 becomes 4097, which
    // is chunk 1, slot 1; ID -12 becomes 6, which is chunk 0, slot 6 of the negative half.
    const uint32_t magnitude = (negative ? uint32_t(0) - static_cast<uint32_t>(instanceID) : static_cast<uint32_t>(instanceID)) >> 1;
    if ((magnitude >> kDirectChunkBits) >= kDirectChunks)
        return nullptr;
    index = magnitude & (kDirectChunkEntries - 1);
    return &s_DirectIDs[negative][magnitude >> kDirectChunkBits];
}

// True when the table answers for the ID; `object` is then the registered object or null.
inline bool DirectLookup(int32_t instanceID, Object*& object)
{
    uint32_t index;
    std::atomic<DirectChunk*>* entry = DirectChunkFor(instanceID, index);
    if (entry == nullptr || !s_DirectComplete.load(std::memory_order_acquire))
        return false;
    DirectChunk* chunk = entry->load(std::memory_order_acquire);
    // A missing chunk is an answer too: no object is registered in that range, so the map need not
    // be asked.
    object = chunk != nullptr ? chunk->slots[index].load(std::memory_order_acquire) : nullptr;
    // The slot has to be read before the range. If its pointer was stored for a later range, the
    // acquire load of the slot also makes that range's earlier store visible, and the comparison
    // fails as it should.
    if (object != nullptr && chunk->range.load(std::memory_order_acquire) != RangeOf(entry))
        object = nullptr; // the chunk serves another range now: the range asked for had no object left
    return true;
}

// Under the registry lock.
void DirectStore(int32_t instanceID, Object* object)
{
    uint32_t index;
    std::atomic<DirectChunk*>* entry = DirectChunkFor(instanceID, index);
    if (entry == nullptr)
        return;
    DirectChunk* chunk = entry->load(std::memory_order_relaxed);
    if (chunk == nullptr)
    {
        // Clearing can meet an empty entry when the chunk could not be allocated at registration;
        // there is nothing to undo then.
        if (object == nullptr)
            return;
        if (s_SpareChunks != nullptr)
        {
            chunk = s_SpareChunks;
            s_SpareChunks = chunk->nextSpare;
        }
        else
        {
            void* memory = AllocateWithLabel(sizeof(DirectChunk), 64, kMemBaseObject, kAllowFailure, "ObjectRegistry", __LINE__);
            if (memory == nullptr)
            {
                // The object is in the map but not here, so a table miss no longer proves absence.
                // Clearing the flag sends lookups to the map.
                s_DirectComplete.store(false, std::memory_order_release);
                return;
            }
            chunk = new (memory) DirectChunk();
            // Needed for new memory only: a chunk from the spare list got there with live at 0, so
            // its slots are already null.
            for (std::atomic<Object*>& slot : chunk->slots)
                slot.store(nullptr, std::memory_order_relaxed);
        }
        chunk->live = 0;
        chunk->nextSpare = nullptr;
        chunk->range.store(RangeOf(entry), std::memory_order_release);
        entry->store(chunk, std::memory_order_release);
    }
    const bool was = chunk->slots[index].load(std::memory_order_relaxed) != nullptr;
    chunk->slots[index].store(object, std::memory_order_release);
    // Filling an empty slot adds 1. Clearing a used one adds 0 - 1, which wraps in unsigned
    // arithmetic and so takes 1 off. Replacing a pointer, or clearing an empty slot, changes
    // nothing.
    chunk->live += static_cast<uint32_t>(object != nullptr) - static_cast<uint32_t>(was);
    if (chunk->live == 0)
    {
        entry->store(nullptr, std::memory_order_release);
        chunk->nextSpare = s_SpareChunks;
        s_SpareChunks = chunk;
    }
}

void FreeDirectChunk(DirectChunk* chunk)
{
    chunk->~DirectChunk();
    FreeWithLabel(chunk, kMemBaseObject);
}

// Frees the chunks in the table as well as the spare ones, so no other thread may still be looking
// up IDs here. The flag is set again at the end because an empty table is complete for an empty
// registry.
void ReleaseDirectTable()
{
    for (auto& sign : s_DirectIDs)
        for (std::atomic<DirectChunk*>& entry : sign)
            if (DirectChunk* chunk = entry.exchange(nullptr, std::memory_order_acq_rel))
                FreeDirectChunk(chunk);
    while (DirectChunk* chunk = s_SpareChunks)
    {
        s_SpareChunks = chunk->nextSpare;
        FreeDirectChunk(chunk);
    }
    s_DirectComplete.store(true, std::memory_order_release);
}

void InsertIntoRegistry(Object* object)
{
    // An ID that is already present keeps its first object.
    if (s_ObjectRegistry->insert(std::make_pair(object->GetInstanceID(), object)).second)
        DirectStore(object->GetInstanceID(), object);
}

void RemoveFromRegistry(Object* object)
{
    // The pointer is compared as well as the ID: an object whose ID was already taken never got an
    // entry, and destroying it must not remove the entry of the object that did.
    ObjectRegistryMap::iterator it = s_ObjectRegistry->find(object->GetInstanceID());
    if (it != s_ObjectRegistry->end() && it->second == object)
    {
        // Counted before the entry goes: an answer found after reading the count is stale only once it moved.
        g_ObjectRegistryRemovals.fetch_add(1, std::memory_order_acq_rel);
        s_ObjectRegistry->erase(it);
        DirectStore(object->GetInstanceID(), nullptr);
    }
}

Object* FindInRegistryUnlocked(int32_t instanceID)
{
    ObjectRegistryMap::const_iterator it = s_ObjectRegistry->find(instanceID);
    return it == s_ObjectRegistry->end() ? nullptr : it->second;
}

// The list holds one reference on a linked entry, and each delivery in progress holds another.
// Whoever drops the last one destroys the entry and returns its block to the pool.
void ReleaseEventEntry(ObjectEventEntry* entry)
{
    if (entry->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        entry->~ObjectEventEntry();
        FixedBlockAllocatorFree(s_EventPool, entry);
    }
}
} // namespace

std::atomic<uint64_t> g_ObjectRegistryRemovals{0};

void SetScriptingObjectHandleOps(const ScriptingObjectHandleOps* ops) { s_ScriptingOps = ops; }

// The ID stays 0 and the type index stays at its unassigned marker until the object is produced or
// registered. The low flag bits keep the memory label, which is needed again to free the object.
Object::Object(MemoryLabel label, ObjectCreationMode)
    : m_InstanceID(0)
    , m_Flags((static_cast<uint32_t>(label) & kMemLabelMask) | (kTypeIndexUnassignedInFlags << kTypeIndexShift))
    , m_EventList(nullptr)
{
}

Object::~Object() {}

const Type* Object::GetTypeStatic() { return &g_TypeRecord_Object; }
const Type* Object::GetType() const { return &g_TypeRecord_Object; }

void Object::SetHideFlags(uint32_t hideFlags)
{
    m_Flags = (m_Flags & ~kHideFlagsMask) | ((hideFlags & 0x7Fu) << kHideFlagsShift);
}

void Object::UpdateRuntimeTypeIndex()
{
    uint32_t index = GetType()->runtimeTypeIndex;
    // An index too large for its bits is stored as the unassigned marker; otherwise the shift
    // would cut it down to some other type's index.
    if (index >= kTypeIndexUnassignedInFlags)
        index = kTypeIndexUnassignedInFlags;
    m_Flags = (m_Flags & ((1u << kTypeIndexShift) - 1)) | (index << kTypeIndexShift);
}

void Object::SetCachedScriptingObject(void* managedObject)
{
    ScriptingObjectHandle& h = m_ScriptingObject;
    if (managedObject)
    {
        // Detaches the old wrapper through the null path below, so its native pointer is cleared
        // and its handle released before the fields are overwritten.
        if (!h.IsNone())
            SetCachedScriptingObject(nullptr);
        h.handle = s_ScriptingOps ? s_ScriptingOps->newStrongHandle(managedObject) : 0;
        h.kind = ScriptingObjectHandle::kStrong;
        h.cachedObject = managedObject;
        return;
    }
    if (h.IsNone())
        return;
    if (s_ScriptingOps)
    {
        void* target = h.kind == ScriptingObjectHandle::kStrong ? h.cachedObject : s_ScriptingOps->getHandleTarget(h.handle);
        // The wrapper can outlive the object, so its pointer back is cleared. This precedes
        // releasing the handle, which is what leads to the wrapper or keeps it alive.
        if (target)
            s_ScriptingOps->clearNativePointer(target);
        s_ScriptingOps->releaseHandle(h.handle);
    }
    h = ScriptingObjectHandle();
}

int32_t GenerateInstanceID()
{
    // fetch_sub returns the value from before the subtraction, so 2 is taken off once more: the
    // first call reads -10 and gives -12, the next gives -14. Steps of two keep the IDs even, as
    // the direct table requires.
    int64_t value = s_InstanceIDCounter.fetch_sub(2, std::memory_order_relaxed) - 2;
    return static_cast<int32_t>(value);
}

Mutex& GetObjectRegistryLock() { return s_RegistryLock; }

Object* ObjectAssignInstanceIDAndRegisterUnlocked(Object* object)
{
    // A second entry under a new ID would dangle once the object is destroyed.
    int32_t current = object->GetInstanceID();
    // Having an ID is not enough to stop here: an object that carries one but is not the entry
    // found under it still gets a new ID and is registered.
    if (current != 0 && FindInRegistryUnlocked(current) == object)
    {
        ErrorString("Object is already registered under its instance ID; it keeps that ID.");
        return object;
    }
    object->SetInstanceID(GenerateInstanceID());
    ObjectRegisterInstanceUnlocked(object);
    return object;
}

Object* ObjectAssignInstanceIDAndRegister(Object* object)
{
    Mutex::AutoLock lock(s_RegistryLock);
    return ObjectAssignInstanceIDAndRegisterUnlocked(object);
}

void ObjectRegisterInstanceUnlocked(Object* object)
{
    // Set before the insertion, because other threads can find the object as soon as it is in the
    // table.
    object->UpdateRuntimeTypeIndex();
    InsertIntoRegistry(object);
}

void ObjectRegisterInstance(Object* object)
{
    Mutex::AutoLock lock(s_RegistryLock);
    ObjectRegisterInstanceUnlocked(object);
}

// Builds an object through the type's factory, gives it an ID and registers it as the mode
// demands. Returns null if the type has no factory, the factory fails, or the result does not
// derive from requiredBase.
Object* ObjectProduce(const Type* requiredBase, const Type* type, int32_t instanceID, MemoryLabel label, ObjectCreationMode mode)
{
    if (type == nullptr || type->factory == nullptr)
        return nullptr;
    Object* object = type->factory(label, mode);
    if (object == nullptr)
        return nullptr;

    if (instanceID != 0)
    {
        object->SetInstanceID(instanceID);
        object->UpdateRuntimeTypeIndex();
        // With a given ID, the default mode takes the lock and the registry-locked mode relies on
        // the caller holding it. In another mode the object gets its ID and type index but stays
        // out of the registry.
        if (mode == kCreateObjectDefault)
        {
            Mutex::AutoLock lock(s_RegistryLock);
            InsertIntoRegistry(object);
        }
        else if (mode == kCreateObjectRegistryLocked)
        {
            InsertIntoRegistry(object);
        }
    }
    else if (mode == kCreateObjectRegistryLocked)
    {
        ObjectAssignInstanceIDAndRegisterUnlocked(object);
    }
    else
    {
        ObjectAssignInstanceIDAndRegister(object);
    }

    if (requiredBase == nullptr || object->IsDerivedFrom(requiredBase))
        return object;
    // The type is wrong, so the finished object is taken down again. This also works for one that
    // was never registered, since removal skips an object that is not the entry under its ID.
    object->Reset();
    DestroyObjectAndFree(object);
    return nullptr;
}

void ObjectSetPersistent(Object* object, bool persistent) { object->SetIsPersistent(persistent); }

Object* FindRegisteredObject(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object;
    // When the table answers, a null is final: it is written along with the map, so asking the map
    // would only cost the lock.
    if (DirectLookup(instanceID, object))
        return object;
    Mutex::AutoLock lock(s_RegistryLock);
    return FindInRegistryUnlocked(instanceID);
}

Object* PPtrGetObject(const int32_t& instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object;
    // Unlike in FindRegisteredObject, a null from the table does not end the search: it goes on to
    // the load below, which runs without the registry lock.
    if (DirectLookup(instanceID, object))
    {
        if (object != nullptr)
            return object;
    }
    else
    {
        Mutex::AutoLock lock(s_RegistryLock);
        if (Object* found = FindInRegistryUnlocked(instanceID))
            return found;
    }
    return FindOrLoadObjectByInstanceID(instanceID);
}

Object* FindOrLoadObjectByInstanceID(int32_t instanceID)
{
    // Negative IDs belong to objects made at run time, so there is nothing to load for them.
    if (instanceID <= 0)
        return nullptr;
    return PersistentManagerLoadObjectDirect(instanceID);
}

Object* FindObjectOrLoadingObjectByInstanceID(int32_t instanceID, uint32_t flags)
{
    if ((flags & 1u) == 0)
        return PPtrGetObject(instanceID);
    // The registry's lock comes last in the loading locks' order, so it is released before the activation
    // table is asked.
    if (Object* object = FindRegisteredObject(instanceID))
        return object;
    return PersistentManagerFindLoadingObject(instanceID);
}

bool IsObjectAvailable(int32_t instanceID)
{
    if (instanceID == 0)
        return false;
    if (FindRegisteredObject(instanceID) != nullptr)
        return true;
    return PersistentManagerIsObjectAvailable(instanceID);
}

void ClearInstanceIDsAlreadyLoaded(int32_t* instanceIDs, int32_t count)
{
    // Held over the whole array, so all IDs are checked against one state of the registry. Those
    // found are overwritten with 0 and the others keep their place.
    Mutex::AutoLock lock(s_RegistryLock);
    for (int32_t i = 0; i < count; ++i)
        if (FindInRegistryUnlocked(instanceIDs[i]) != nullptr)
            instanceIDs[i] = 0;
}

void CollectObjectsOfType(const Type* type, dynamic_array<Object*>& out, bool sortByInstanceID)
{
    // Results are appended: only the part from this position on is sorted, and what the caller
    // already had in the array stays as it was.
    size_t first = out.size();
    {
        Mutex::AutoLock lock(s_RegistryLock);
        for (ObjectRegistryMap::const_iterator it = s_ObjectRegistry->begin(); it != s_ObjectRegistry->end(); ++it)
            if (it->second && it->second->IsDerivedFrom(type))
                out.push_back(it->second);
    }
    if (sortByInstanceID)
        std::sort(out.begin() + first, out.end(), [](const Object* a, const Object* b) { return a->GetInstanceID() < b->GetInstanceID(); });
}

void CollectInstanceIDsOfType(const Type* type, dynamic_array<int32_t>& out, bool sortByInstanceID)
{
    size_t first = out.size();
    {
        Mutex::AutoLock lock(s_RegistryLock);
        for (ObjectRegistryMap::const_iterator it = s_ObjectRegistry->begin(); it != s_ObjectRegistry->end(); ++it)
            if (it->second && it->second->IsDerivedFrom(type))
                out.push_back(it->first);
    }
    if (sortByInstanceID)
        std::sort(out.begin() + first, out.end());
}

size_t GetRegisteredObjectCount()
{
    Mutex::AutoLock lock(s_RegistryLock);
    // The map is null before initialisation and after cleanup, and the count is then 0.
    return s_ObjectRegistry ? s_ObjectRegistry->size() : 0;
}

size_t GetObjectRegistryBucketCount()
{
    Mutex::AutoLock lock(s_RegistryLock);
    return s_ObjectRegistry ? s_ObjectRegistry->bucket_count() : 0;
}

SerializedObjectRef InstanceIDToSerializedRef(int32_t instanceID) { return PersistentManagerInstanceIDToRef(instanceID); }

int32_t SerializedRefToInstanceID(int32_t fileIndex, int64_t localIdentifierInFile)
{
    return PersistentManagerRefToInstanceID(fileIndex, localIdentifierInFile);
}

// Cuts an object's ties before its memory goes: listeners, registry entry, ID and managed wrapper.
// The caller holds the registry lock and destroys the object afterwards.
void ObjectUnregisterForDestroy(Object* object)
{
    // A reference, not a copy: listeners may add or remove entries during the event, and the loop
    // below must walk the list as they left it.
    ObjectEventEntry*& head = object->GetEventListHead();
    if (head)
    {
        ObjectInvokeEvent(object, kWillDestroyEvent);
        for (ObjectEventEntry* entry = head; entry;)
        {
            ObjectEventEntry* next = entry->next;
            ReleaseEventEntry(entry);
            entry = next;
        }
        head = nullptr;
    }
    // The entry is found by instance ID, so this has to come before the ID is set to 0.
    RemoveFromRegistry(object);
    object->ReleaseBeforeDestroy();
    object->SetInstanceID(0);
    if (!object->GetScriptingObjectHandle().IsNone())
        object->SetCachedScriptingObject(nullptr);
}

void ObjectDestroyNoRegistry(Object* object)
{
    // Read first, because the label is kept in the object's own flags and cannot be read after the
    // destructor.
    MemoryLabel label = object->GetMemoryLabel();
    object->~Object();
    FreeWithLabel(object, label);
}

void DestroyObjectAndFreeNotPersistent(Object* object)
{
    if (object == nullptr)
        return;
    Mutex::AutoLock lock(s_RegistryLock);
    ObjectUnregisterForDestroy(object);
    ObjectDestroyNoRegistry(object);
}

void DestroyObjectAndFree(Object* object)
{
    if (object == nullptr)
        return;
    // Runs before the registry lock is taken, since that lock comes last in the order of the
    // loading locks.
    if (object->IsPersistent())
        PersistentManagerMakeObjectUnpersistent(object->GetInstanceID(), kUnpersistObjectDestroyed);
    DestroyObjectAndFreeNotPersistent(object);
}

void DestroyObjectAndFreeUnlocked(Object* object)
{
    if (object == nullptr)
        return;
    ObjectUnregisterForDestroy(object);
    ObjectDestroyNoRegistry(object);
}

void DestroyObjectByInstanceID(int32_t instanceID)
{
    PersistentManagerMakeObjectUnpersistent(instanceID, kUnpersistKeepInFile);
    Mutex::AutoLock lock(s_RegistryLock);
    // The call takes the registry lock again on the same thread, so this relies on a Mutex that
    // its owner can re-enter. Keeping the lock from the search to the destruction stops another
    // thread from destroying the object in between.
    if (Object* object = FindInRegistryUnlocked(instanceID))
        DestroyObjectAndFreeNotPersistent(object);
}

bool ObjectCanDestroyOffMainThread(const Object* object)
{
    // Without a type registry the answer is no.
    TypeRegistry* registry = GetTypeRegistry();
    return registry && registry->IsDestructorThreadSafe(object->GetRuntimeTypeIndex());
}

void ObjectEventListAdd(ObjectEventEntry*& head, ObjectEventCallback callback, void* userData)
{
    // If the pool has no block to give, the list is left unchanged.
    void* memory = FixedBlockAllocatorAllocate(s_EventPool);
    if (memory == nullptr)
        return;
    ObjectEventEntry* entry = new (memory) ObjectEventEntry;
    entry->userData = userData;
    entry->callback = callback;
    entry->refCount.store(1, std::memory_order_relaxed);
    // New entries go in front, so listeners are called with the latest added first.
    entry->next = head;
    head = entry;
}

void ObjectEventListRemove(ObjectEventEntry*& head, ObjectEventCallback callback, void* userData)
{
    // Walks the pointers that lead to the entries, so unlinking the head needs no special case.
    // Only the first match goes: a pair added twice has to be removed twice.
    for (ObjectEventEntry** link = &head; *link; link = &(*link)->next)
    {
        ObjectEventEntry* entry = *link;
        if (entry->callback == callback && entry->userData == userData)
        {
            *link = entry->next;
            ReleaseEventEntry(entry);
            return;
        }
    }
}

bool ObjectEventListHas(ObjectEventEntry* head, ObjectEventCallback callback, void* userData)
{
    for (ObjectEventEntry* entry = head; entry; entry = entry->next)
        if (entry->callback == callback && entry->userData == userData)
            return true;
    return false;
}

void ObjectInvokeEvent(Object* object, int32_t eventCode)
{
    // Deliver over a snapshot: a listener may unlink any node (itself included), and an unlinked node
    // must still be reached so that the delivery's reference on it is dropped.
    ObjectEventEntry* inlineNodes[16];
    dynamic_array<ObjectEventEntry*> heapNodes(kMemBaseObject);
    ObjectEventEntry** nodes = inlineNodes;
    size_t count = 0;
    for (ObjectEventEntry* entry = object->GetEventListHead(); entry; entry = entry->next)
        ++count;
    if (count == 0)
        return;
    // Up to 16 listeners fit in the array on the stack; a 17th moves the whole snapshot to the
    // heap.
    if (count > 16)
    {
        heapNodes.resize_uninitialized(count);
        nodes = heapNodes.data();
    }
    size_t i = 0;
    for (ObjectEventEntry* entry = object->GetEventListHead(); entry; entry = entry->next)
    {
        entry->refCount.fetch_add(1, std::memory_order_acq_rel);
        nodes[i++] = entry;
    }
    for (i = 0; i < count; ++i)
    {
        ObjectEventEntry* entry = nodes[i];
        // A count of 1 means only this delivery still holds the entry: an earlier listener removed
        // it after the snapshot. Its callback is skipped, as its user data may be gone, and the
        // release below frees the entry.
        if (entry->refCount.load(std::memory_order_acquire) > 1)
            entry->callback(entry->userData, object, eventCode);
        ReleaseEventEntry(entry);
    }
}

uint32_t GetObjectModeFlags() { return s_ObjectModeFlags; }

// Returns the old flags so that the caller can put them back later.
uint32_t SwapObjectModeFlags(uint32_t flags)
{
    uint32_t previous = s_ObjectModeFlags;
    s_ObjectModeFlags = flags;
    return previous;
}


namespace
{
bool s_ObjectRuntimeInitialized = false;
}

void ObjectRuntimeInitialize()
{
    if (s_ObjectRuntimeInitialized)
        return;
    s_ObjectRuntimeInitialized = true;
    FixedBlockAllocatorInit(s_EventPool, kMemManager, "EventManager", 32, 4096, 16);
    CreateTypeRegistry();
    {
        Mutex::AutoLock lock(s_RegistryLock);
        s_ObjectRegistry = OrvixNew<ObjectRegistryMap>(kMemBaseObject, kObjectRegistryExpectedCount);
        // dense_hash_map reserves two key values, and the empty one must be set before the first
        // insertion. Neither -1 nor -2 can therefore be registered; generated IDs start at -12 and
        // loaded ones are positive.
        s_ObjectRegistry->set_empty_key(-1);
        s_ObjectRegistry->set_deleted_key(-2);
    }
    // Object's own type record is filled in by hand and registered here, which needs the registry
    // made by CreateTypeRegistry above.
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.name = "Object";
    desc.init.classID = 0;
    desc.init.size = static_cast<int32_t>(sizeof(Object));
    desc.init.isAbstract = true;
    desc.type = &g_TypeRecord_Object;
    GetTypeRegistry()->RegisterClassType(desc);
}

void ObjectRuntimeCleanup()
{
    if (!s_ObjectRuntimeInitialized)
        return;
    s_ObjectRuntimeInitialized = false;
    {
        Mutex::AutoLock lock(s_RegistryLock);
        // Tearing down the map counts as a removal, so that answers remembered against this
        // counter are seen to be stale.
        g_ObjectRegistryRemovals.fetch_add(1, std::memory_order_acq_rel);
        // Deletes the map alone. It holds plain pointers, so objects still registered are not
        // destroyed with it.
        OrvixDelete(s_ObjectRegistry, kMemBaseObject);
        s_ObjectRegistry = nullptr;
        ReleaseDirectTable();
    }
    DestroyTypeRegistry();
    FixedBlockAllocatorDestroy(s_EventPool);
}

namespace
{
void ObjectRuntimeInitializeCallback(void*) { ObjectRuntimeInitialize(); }
void ObjectRuntimeCleanupCallback(void*) { ObjectRuntimeCleanup(); }
// Hands both callbacks over during static initialisation. The s_ObjectRuntimeInitialized flag
// makes a repeated initialise or cleanup call return at once.
RuntimeInitializeAndCleanupRegistrar s_ObjectRuntimeRegistrar(&ObjectRuntimeInitializeCallback, &ObjectRuntimeCleanupCallback, -1);
} // namespace
