#pragma once
// A process-wide counted set of asset instance IDs that something outside the object graph still uses.
// Every stored ID is a root of the unused-asset collection, so such assets survive it even when no scene
// object refers to them. Holders keep an AssetReferenceHandle and release it when they go.
#include <cstdint>

struct GarbageCollectorThreadState;

// The engine's compact open-addressing map from int32 key to int32 value: the stored hash is the key's
// Jenkins hash with its two low bits cleared, 0xFFFFFFFF marks an empty bucket and 0xFFFFFFFE a deleted
// one, collisions step 1, 2, 3, ... buckets further. An empty map points at a shared one-bucket table.
class AssetReferenceMap
{
public:
    enum : uint32_t
    {
        kEmptyHash = 0xFFFFFFFFu,
        kDeletedHash = 0xFFFFFFFEu,
    };
    struct Bucket
    {
        uint32_t hash;
        int32_t key;
        int32_t value;
    };

    AssetReferenceMap();
    ~AssetReferenceMap();
    AssetReferenceMap(const AssetReferenceMap&) = delete;
    AssetReferenceMap& operator=(const AssetReferenceMap&) = delete;

    static uint32_t StoredHash(int32_t key);
    // The value of a key, or null.
    int32_t* Find(int32_t key);
    // The value of a key, inserted as 0 when absent; null when the table could not grow.
    int32_t* FindOrInsert(int32_t key);
    void Erase(int32_t key);
    void Clear();

    uint32_t Count() const { return m_Count; }
    uint32_t BucketCount() const { return m_Mask + 1; }
    const Bucket& BucketAt(uint32_t index) const { return m_Buckets[index]; }

private:
    bool Rehash(uint32_t bucketCount);
    uint32_t Lookup(int32_t key, uint32_t hash) const;

    Bucket* m_Buckets;
    uint32_t m_Mask;
    uint32_t m_Count;
    uint32_t m_Deleted;
};

class AssetReferenceStorage
{
public:
    // Registers the root reporting with the unused-asset collection; the destructor unregisters it.
    AssetReferenceStorage();
    ~AssetReferenceStorage();
    AssetReferenceStorage(const AssetReferenceStorage&) = delete;
    AssetReferenceStorage& operator=(const AssetReferenceStorage&) = delete;

    void Add(int32_t instanceID);
    // Decrements the count; the entry goes when it reaches 0. An absent ID changes nothing.
    void Release(int32_t instanceID);
    int32_t GetCount(int32_t instanceID);
    AssetReferenceMap& GetMap() { return m_Map; }

private:
    AssetReferenceMap m_Map;
};

// The runtime static; null before runtime initialisation and after clean-up.
AssetReferenceStorage* GetAssetReferenceStorage();
void AssetReferenceAdd(int32_t instanceID);
void AssetReferenceRelease(int32_t instanceID);
// Hands every stored ID, in bucket order, to the collection's mark step.
void AssetReferenceStorageReportRoots(AssetReferenceStorage& storage, GarbageCollectorThreadState& state);

// One counted use of an asset: 0 for none; destruction releases a non-zero handle.
class AssetReferenceHandle
{
public:
    AssetReferenceHandle() : m_InstanceID(0) {}
    ~AssetReferenceHandle() { Reset(); }
    AssetReferenceHandle(const AssetReferenceHandle&) = delete;
    AssetReferenceHandle& operator=(const AssetReferenceHandle&) = delete;

    // Takes a use of the asset, releasing the previous one.
    void Set(int32_t instanceID);
    void Reset();
    int32_t GetInstanceID() const { return m_InstanceID; }

private:
    int32_t m_InstanceID;
};
