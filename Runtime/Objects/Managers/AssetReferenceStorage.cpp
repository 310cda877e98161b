/*
 * Keeps a reference count per instance ID and reports the counted IDs as roots when unused assets
 * are unloaded. AssetReferenceMap is an open-addressed hash table that marks erased buckets
 * instead of emptying them. AssetReferenceStorage counts on top of it and keeps the mark-roots
 * callback registered for its own lifetime. The free functions reach the shared instance, and
 * AssetReferenceHandle holds at most one counted ID.
 */
#include "Runtime/Objects/Managers/AssetReferenceStorage.h"

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"

namespace
{
// Never written: Find on it misses at once, the first insertion replaces it.
const AssetReferenceMap::Bucket kSharedEmptyTable[1] = {{AssetReferenceMap::kEmptyHash, 0, 0}};

// Bucket counts must stay powers of two, because indices are taken with a mask of count - 1.
constexpr uint32_t kMinimumBucketCount = 8;

AssetReferenceMap::Bucket* SharedEmptyTable() { return const_cast<AssetReferenceMap::Bucket*>(kSharedEmptyTable); }

RuntimeStatic<AssetReferenceStorage> s_Storage(kMemAssetReference, "AssetReferenceStorage");

void ReportRootsCallback(void* storage, GarbageCollectorThreadState& state)
{
    AssetReferenceStorageReportRoots(*static_cast<AssetReferenceStorage*>(storage), state);
}
} // namespace

AssetReferenceMap::AssetReferenceMap() : m_Buckets(SharedEmptyTable()), m_Mask(0), m_Count(0), m_Deleted(0) {}

AssetReferenceMap::~AssetReferenceMap() { Clear(); }

// Clearing the low two bits leaves values free for the empty and deleted markers; live buckets are
// recognised by hash < kDeletedHash. A probe therefore starts at a multiple of four.
uint32_t AssetReferenceMap::StoredHash(int32_t key) { return JenkinsIntegerHash32(static_cast<uint32_t>(key)) & ~3u; }

// Returns the bucket index, or kEmptyHash for a miss. With mask 7 and start 4 the probe order is
// 4, 5, 7, 2, 6, 3, 1, 0.
uint32_t AssetReferenceMap::Lookup(int32_t key, uint32_t hash) const
{
    uint32_t index = hash & m_Mask;
    for (uint32_t step = 1;; ++step)
    {
        const Bucket& b = m_Buckets[index];
        if (b.hash == kEmptyHash)
            return kEmptyHash;
        if (b.hash == hash && b.key == key)
            return index;
        // Triangular steps visit every bucket of a power-of-two table, so an empty one is always found.
        index = (index + step) & m_Mask;
        if (step > m_Mask)
            return kEmptyHash;
    }
}

int32_t* AssetReferenceMap::Find(int32_t key)
{
    const uint32_t index = Lookup(key, StoredHash(key));
    return index == kEmptyHash ? nullptr : &m_Buckets[index].value;
}

// The returned pointer may dangle after the next insertion or Clear, since both can free the
// buckets. Null means the allocation failed, and the table is then unchanged.
int32_t* AssetReferenceMap::FindOrInsert(int32_t key)
{
    const uint32_t hash = StoredHash(key);
    if (int32_t* found = Find(key))
        return found;
    // Keep at least a quarter of the buckets empty so every probe ends early.
    if (m_Buckets == SharedEmptyTable() || (m_Count + m_Deleted + 1) * 4 > BucketCount() * 3)
    {
        // With 8 buckets and 6 in use, 7 * 4 > 24 leads here. Six live entries grow the table to
        // 16, since 14 > 8; two live and four deleted keep 8 and just shed the deleted marks.
        uint32_t wanted = m_Buckets == SharedEmptyTable() ? kMinimumBucketCount : BucketCount();
        while ((m_Count + 1) * 2 > wanted)
            wanted *= 2;
        if (!Rehash(wanted))
            return nullptr;
    }
    // Find has already missed, so the first bucket that is not live can be taken, whether deleted
    // or empty.
    uint32_t index = hash & m_Mask;
    for (uint32_t step = 1; m_Buckets[index].hash < kDeletedHash; ++step)
        index = (index + step) & m_Mask;
    if (m_Buckets[index].hash == kDeletedHash)
        --m_Deleted;
    m_Buckets[index] = Bucket{hash, key, 0};
    ++m_Count;
    return &m_Buckets[index].value;
}

void AssetReferenceMap::Erase(int32_t key)
{
    const uint32_t index = Lookup(key, StoredHash(key));
    if (index == kEmptyHash)
        return;
    // Marked deleted, not empty: an empty bucket would end the probe for keys stored further
    // along.
    m_Buckets[index].hash = kDeletedHash;
    --m_Count;
    ++m_Deleted;
}

void AssetReferenceMap::Clear()
{
    if (m_Buckets != SharedEmptyTable())
        FreeWithLabel(m_Buckets, kMemAssetReference);
    m_Buckets = SharedEmptyTable();
    m_Mask = 0;
    m_Count = 0;
    m_Deleted = 0;
}

bool AssetReferenceMap::Rehash(uint32_t bucketCount)
{
    Bucket* fresh = static_cast<Bucket*>(
        AllocateWithLabel(sizeof(Bucket) * bucketCount, 16, kMemAssetReference, kAllocateOptionNone, __FILE__, __LINE__));
    if (fresh == nullptr)
        return false;
    for (uint32_t i = 0; i < bucketCount; ++i)
        fresh[i].hash = kEmptyHash;
    const uint32_t mask = bucketCount - 1;
    // On the first insertion m_Mask is 0, so this visits just the one empty shared bucket.
    for (uint32_t i = 0; i <= m_Mask; ++i)
    {
        const Bucket& b = m_Buckets[i];
        if (b.hash >= kDeletedHash)
            continue;
        uint32_t index = b.hash & mask;
        for (uint32_t step = 1; fresh[index].hash != kEmptyHash; ++step)
            index = (index + step) & mask;
        fresh[index] = b;
    }
    if (m_Buckets != SharedEmptyTable())
        FreeWithLabel(m_Buckets, kMemAssetReference);
    m_Buckets = fresh;
    m_Mask = mask;
    m_Deleted = 0;
    return true;
}

AssetReferenceStorage::AssetReferenceStorage()
{
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Register(&ReportRootsCallback, this);
}

AssetReferenceStorage::~AssetReferenceStorage()
{
    // Without this, a later collection would call back into a destroyed storage.
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Unregister(&ReportRootsCallback, this);
    m_Map.Clear();
}

void AssetReferenceStorage::Add(int32_t instanceID)
{
    if (instanceID == 0)
        return;
    if (int32_t* count = m_Map.FindOrInsert(instanceID))
        ++*count;
}

void AssetReferenceStorage::Release(int32_t instanceID)
{
    int32_t* count = m_Map.Find(instanceID);
    if (count == nullptr)
        return;
    if (--*count <= 0)
        m_Map.Erase(instanceID);
}

int32_t AssetReferenceStorage::GetCount(int32_t instanceID)
{
    const int32_t* count = m_Map.Find(instanceID);
    return count ? *count : 0;
}

AssetReferenceStorage* GetAssetReferenceStorage() { return s_Storage.Get(); }

void AssetReferenceAdd(int32_t instanceID)
{
    if (AssetReferenceStorage* storage = s_Storage.Get())
        storage->Add(instanceID);
}

void AssetReferenceRelease(int32_t instanceID)
{
    if (AssetReferenceStorage* storage = s_Storage.Get())
        storage->Release(instanceID);
}

void AssetReferenceStorageReportRoots(AssetReferenceStorage& storage, GarbageCollectorThreadState& state)
{
    const AssetReferenceMap& map = storage.GetMap();
    if (map.Count() == 0)
        return;
    // Release erases an entry when its count reaches 0, so the live buckets are the IDs still
    // held. GCMarkInstanceID ignores IDs that are not in the collection's mapping.
    for (uint32_t i = 0; i < map.BucketCount(); ++i)
        if (map.BucketAt(i).hash < AssetReferenceMap::kDeletedHash)
            GCMarkInstanceID(map.BucketAt(i).key, state);
}

void AssetReferenceHandle::Set(int32_t instanceID)
{
    if (instanceID == m_InstanceID)
        return;
    // Set(0) just releases: Add ignores 0 and Reset drops the old ID. Reset also clears
    // m_InstanceID, so the assignment must come last.
    AssetReferenceAdd(instanceID);
    Reset();
    m_InstanceID = instanceID;
}

void AssetReferenceHandle::Reset()
{
    if (m_InstanceID != 0)
        AssetReferenceRelease(m_InstanceID);
    m_InstanceID = 0;
}
