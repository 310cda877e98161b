/*
 * Answers in which order objects run and which method a class has for a name. The order table is
 * indexed by runtime type index and feeds the awake queue through two callbacks, which are set
 * when it is created and cleared before it is freed. Script components bypass the table and read
 * their script cache. The method cache is a hash table filled by FindScriptMethodCached on a miss
 * and emptied by a callback when scripting is loaded. Neither is locked, and lookups also work
 * without them, falling back to defaults or a direct search.
 */
#include "Runtime/ScriptingBridge/ScriptExecutionOrder.h"

#include <cstring>
#include <xxhash.h>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
struct TypeOrder
{
    int32_t sortGroup;
    int32_t executionOrder;
};

dynamic_array<TypeOrder>* s_OrderTable = nullptr;

// Null covers a missing table, a null type and a type whose index lies past the end, such as one
// registered after the table was sized; callers then use their defaults.
const TypeOrder* TypeOrderOf(const Type* type)
{
    if (s_OrderTable == nullptr || type == nullptr || type->runtimeTypeIndex >= s_OrderTable->size())
        return nullptr;
    return &(*s_OrderTable)[type->runtimeTypeIndex];
}

// type matters only for objects that are no MonoBehaviour; a null object gives 0 whatever type is
// passed.
int32_t OrderOfObject(Object* object, const Type* type)
{
    if (object == nullptr)
        return 0;
    if (const MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(object))
        return behaviour->GetScriptCache() ? behaviour->GetScriptCache()->executionOrder : 0;
    const TypeOrder* entry = TypeOrderOf(type);
    return entry ? entry->executionOrder : 0;
}

int32_t AwakeQueueOrder(Object* object) { return object ? OrderOfObject(object, object->GetType()) : 0; }

const uint32_t kMethodHashSeed = 0x8f37154bu;
// Bucket counts stay powers of two, because the probes wrap with size - 1 as a mask.
const size_t kMinimumBuckets = 32;

// The name itself is not kept, only its hash.
struct MethodBucket
{
    ScriptingClassPtr klass;
    uint32_t nameHash;
    ScriptingMethodPtr method;
};

// Open addressing; the empty key is (null, 0). Probes step 1, 2, 3 ... buckets from the home bucket.
class LazyScriptCache
{
public:
    LazyScriptCache() { Reset(); }

    // The return value says whether the key is known, not whether a method exists: true with a
    // null method is a remembered miss. The loop ends because Insert keeps at least half of the
    // buckets empty. From home 5 in 32 buckets it visits 5, 6, 8, 11, 15, and with a power of two
    // this reaches every bucket.
    bool Find(ScriptingClassPtr klass, uint32_t nameHash, ScriptingMethodPtr& method) const
    {
        const size_t mask = m_Buckets.size() - 1;
        size_t at = Home(klass, nameHash) & mask;
        for (size_t step = 1;; ++step)
        {
            const MethodBucket& bucket = m_Buckets[at];
            if (bucket.klass == klass && bucket.nameHash == nameHash)
            {
                method = bucket.method;
                return true;
            }
            if (bucket.klass == nullptr && bucket.nameHash == 0)
                return false;
            at = (at + step) & mask;
        }
    }

    // Does not look for an existing key, so it may be called only after Find has failed. With 32
    // buckets the seventeenth entry triggers growth: 34 exceeds 32, and the loop settles on 64.
    void Insert(ScriptingClassPtr klass, uint32_t nameHash, ScriptingMethodPtr method)
    {
        if ((m_Count + 1) * 2 > m_Buckets.size())
        {
            size_t buckets = kMinimumBuckets;
            while (buckets / 2 <= m_Count + 1)
                buckets *= 2;
            Rebuild(buckets);
        }
        Place(MethodBucket{klass, nameHash, method});
        ++m_Count;
    }

    void Reset()
    {
        dynamic_array<MethodBucket> empty(kMemLazyScriptCache);
        empty.resize(kMinimumBuckets, MethodBucket{nullptr, 0, nullptr});
        m_Buckets.swap(empty);
        m_Count = 0;
    }

private:
    // The two parts are packed into a byte array so that no struct padding gets into the hash.
    static uint32_t Home(ScriptingClassPtr klass, uint32_t nameHash)
    {
        unsigned char key[sizeof(klass) + sizeof(nameHash)];
        memcpy(key, &klass, sizeof(klass));
        memcpy(key + sizeof(klass), &nameHash, sizeof(nameHash));
        return XXH32(key, sizeof(key), kMethodHashSeed);
    }
    // Leaves m_Count alone, which lets Rebuild use it for entries already counted.
    void Place(const MethodBucket& entry)
    {
        const size_t mask = m_Buckets.size() - 1;
        size_t at = Home(entry.klass, entry.nameHash) & mask;
        for (size_t step = 1; m_Buckets[at].klass != nullptr || m_Buckets[at].nameHash != 0; ++step)
            at = (at + step) & mask;
        m_Buckets[at] = entry;
    }
    void Rebuild(size_t buckets)
    {
        dynamic_array<MethodBucket> old(kMemLazyScriptCache);
        old.swap(m_Buckets);
        m_Buckets.resize(buckets, MethodBucket{nullptr, 0, nullptr});
        // Entries are placed anew, as a home bucket depends on the mask and moves with the size.
        for (const MethodBucket& bucket : old)
            if (bucket.klass != nullptr || bucket.nameHash != 0)
                Place(bucket);
    }

    dynamic_array<MethodBucket> m_Buckets{kMemLazyScriptCache};
    size_t m_Count = 0;
};

LazyScriptCache* s_MethodCache = nullptr;

// Classes and their methods come anew when scripting is set up again: what was kept goes.
void EmptyMethodCache() { ClearScriptMethodCache(); }

void CreateMethodCache(void*)
{
    if (s_MethodCache != nullptr)
        return;
    s_MethodCache = OrvixNew<LazyScriptCache>(kMemLazyScriptCache);
    RegisterDidLoadScriptingCallback(&EmptyMethodCache);
}

void DestroyMethodCache(void*)
{
    if (s_MethodCache == nullptr)
        return;
    UnregisterDidLoadScriptingCallback(&EmptyMethodCache);
    OrvixDelete(s_MethodCache, kMemLazyScriptCache);
    s_MethodCache = nullptr;
}

RuntimeInitializeAndCleanupRegistrar s_MethodCacheRegistrar(&CreateMethodCache, &DestroyMethodCache);
} // namespace

void CreateScriptExecutionOrderTable()
{
    // Calling this again drops the old table first, so the new one is sized to the current type
    // count.
    DestroyScriptExecutionOrderTable();
    s_OrderTable = OrvixNew<dynamic_array<TypeOrder>>(kMemBaseObject, kMemBaseObject);
    s_OrderTable->resize(GetTypeRegistry()->GetRuntimeTypeCount(), TypeOrder{kSortGroupFromType, 0});
    SetAwakeQueueExecutionOrderFunction(&AwakeQueueOrder);
    SetAwakeQueueSortGroupFunction(&GetTypeSortGroup);
}

void DestroyScriptExecutionOrderTable()
{
    if (s_OrderTable == nullptr)
        return;
    SetAwakeQueueExecutionOrderFunction(nullptr);
    SetAwakeQueueSortGroupFunction(nullptr);
    OrvixDelete(s_OrderTable, kMemBaseObject);
    s_OrderTable = nullptr;
}

bool ScriptExecutionOrderTableExists() { return s_OrderTable != nullptr; }

int32_t GetObjectExecutionOrder(int32_t instanceID)
{
    Object* object = PPtrGetObject(instanceID);
    return OrderOfObject(object, object ? object->GetType() : nullptr);
}

int32_t GetTypeExecutionOrder(int32_t instanceID, const Type* type) { return OrderOfObject(PPtrGetObject(instanceID), type); }

// Equal orders give false both ways, as a sort predicate requires. Both ids are resolved anew in
// each comparison.
bool CompareExecutionOrder(int32_t a, int32_t b) { return GetObjectExecutionOrder(a) < GetObjectExecutionOrder(b); }

int32_t GetTypeSortGroup(const Type* type)
{
    const TypeOrder* entry = TypeOrderOf(type);
    return entry ? entry->sortGroup : kSortGroupFromType;
}

uint32_t ScriptMethodNameHash(const char* name) { return XXH32(name, strlen(name), kMethodHashSeed); }

ScriptingMethodPtr FindScriptMethodCached(ScriptingClassPtr klass, const char* name)
{
    if (klass == nullptr || name == nullptr)
        return nullptr;
    // Before the runtime initialisation (a tool without it) every lookup searches.
    if (s_MethodCache == nullptr)
        return ScriptingFindMethodWithFlags(klass, name, kScriptingMethodInstanceOnly);
    const uint32_t hash = ScriptMethodNameHash(name);
    ScriptingMethodPtr method = nullptr;
    if (s_MethodCache->Find(klass, hash, method))
        return method;
    method = ScriptingFindMethodWithFlags(klass, name, kScriptingMethodInstanceOnly);
    s_MethodCache->Insert(klass, hash, method);
    return method;
}

void ClearScriptMethodCache()
{
    if (s_MethodCache != nullptr)
        s_MethodCache->Reset();
}
