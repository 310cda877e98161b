#pragma once
// A loaded asset bundle: the object stored in the bundle's first serialized file that lists what the
// bundle holds (asset paths with their preload lists, the main asset, the names of the bundles it depends
// on), and, while loaded, the bundle's archive reader and the folder its data lives in.
#include <map>

#include "Runtime/Objects/Core/HashFunctions.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class ArchiveStorageReader;

struct AssetInfo
{
    ORVIX_DECLARE_SERIALIZE(AssetInfo)
    int32_t preloadIndex = 0;
    int32_t preloadSize = 0;
    PPtr<Object> asset;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(preloadIndex, "preloadIndex");
        transfer.Transfer(preloadSize, "preloadSize");
        transfer.Transfer(asset, "asset");
    }
};

// The table of contents, stored as a "map": entries ordered by key bytes (then length), equal keys in the
// order they were added.
struct AssetBundleContainer
{
    dynamic_array<std::pair<CoreString, AssetInfo>> entries{kMemDynamicArray};
    void Insert(const CoreString& key, const AssetInfo& info);
    void SortStable();
};
// The first stored layout: paths straight to their assets.
struct AssetBundleContainerV1
{
    dynamic_array<std::pair<CoreString, PPtr<Object>>> entries{kMemTempAlloc};
};

template<>
struct SerializeTraits<AssetBundleContainer>
{
    static const char* GetTypeString(const AssetBundleContainer*) { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(AssetBundleContainer& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.entries);
        if constexpr (TransferFunction::IsReading() || TransferFunction::IsConvertingRead())
            data.SortStable();
    }
};

template<>
struct SerializeTraits<AssetBundleContainerV1>
{
    static const char* GetTypeString(const AssetBundleContainerV1*) { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(AssetBundleContainerV1& data, TransferFunction& transfer) { transfer.TransferSTLStyleArray(data.entries); }
};

// Open addressing keyed by instance identifier: Jenkins hash, collisions step 1, 2, 3 ... buckets further,
// never more than half full (32 buckets at first, doubled as it fills). 0 marks an empty bucket and -1 an
// erased one, so neither is ever a key.
template<class Value>
class InstanceIDHashMap
{
public:
    enum : int32_t
    {
        kEmptyKey = 0,
        kErasedKey = -1,
    };

    InstanceIDHashMap() { Reset(); }
    void Reset()
    {
        m_Buckets.clear();
        m_Buckets.resize(kInitialBuckets, Bucket{kEmptyKey, Value()});
        m_Count = 0;
    }
    // False when the key is there already (the first insertion wins) or cannot be a key.
    bool Insert(int32_t key, const Value& value)
    {
        if (key == kEmptyKey || key == kErasedKey || Find(key))
            return false;
        if ((m_Count + 1) * 2 > m_Buckets.size())
        {
            size_t buckets = m_Buckets.size();
            while ((m_Count + 1) * 2 > buckets)
                buckets *= 2;
            Rehash(buckets);
        }
        Place(m_Buckets, key, value);
        ++m_Count;
        return true;
    }
    const Value* Find(int32_t key) const
    {
        if (key == kEmptyKey || key == kErasedKey)
            return nullptr;
        const size_t mask = m_Buckets.size() - 1;
        size_t at = JenkinsIntegerHash32(static_cast<uint32_t>(key)) & mask;
        for (size_t step = 1; m_Buckets[at].key != kEmptyKey; at = (at + step++) & mask)
            if (m_Buckets[at].key == key)
                return &m_Buckets[at].value;
        return nullptr;
    }
    size_t Size() const { return m_Count; }
    size_t BucketCount() const { return m_Buckets.size(); }

private:
    static constexpr size_t kInitialBuckets = 32;
    struct Bucket
    {
        int32_t key;
        Value value;
    };
    static void Place(dynamic_array<Bucket>& buckets, int32_t key, const Value& value)
    {
        const size_t mask = buckets.size() - 1;
        size_t at = JenkinsIntegerHash32(static_cast<uint32_t>(key)) & mask;
        for (size_t step = 1; buckets[at].key != kEmptyKey && buckets[at].key != kErasedKey; at = (at + step++) & mask)
        {
        }
        buckets[at] = Bucket{key, value};
    }
    void Rehash(size_t count)
    {
        dynamic_array<Bucket> grown(kMemDynamicArray);
        grown.resize(count, Bucket{kEmptyKey, Value()});
        for (const Bucket& b : m_Buckets)
            if (b.key != kEmptyKey && b.key != kErasedKey)
                Place(grown, b.key, b.value);
        m_Buckets.swap(grown);
    }

    dynamic_array<Bucket> m_Buckets{kMemDynamicArray};
    size_t m_Count = 0;
};

// Stores interned names as a "vector" of "string"; a reading kind replaces the list, and a field absent from
// the stored data leaves it as it was.
template<class TransferFunction>
void TransferConstantStrings(TransferFunction& transfer, dynamic_array<ConstantString>& names, const char* name, MemoryLabel label)
{
    dynamic_array<CoreString> texts(kMemTempAlloc);
    for (const ConstantString& n : names)
        texts.push_back(CoreString(n.c_str(), kMemTempAlloc));
    transfer.Transfer(texts, name);
    if constexpr (TransferFunction::IsReading())
    {
        names.resize(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            names[i].Assign(texts[i].c_str(), label);
    }
}

class AssetBundle : public NamedObject
{
    ORVIX_DECLARE_OBJECT(AssetBundle, NamedObject)
    ~AssetBundle() override;
    // The unused-asset collection does not follow a bundle's table of contents: that would keep every
    // asset of a loaded bundle alive.
    bool IsWithoutReferenceScan() const override { return true; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The asset's preload list appended; false when the asset is not in the table of contents.
    bool AppendPreloadIDs(int32_t assetInstanceID, dynamic_array<int32_t>& out) const;
    void RebuildLookups();
    const AssetInfo* FindByName(const char* name) const;
    const AssetInfo* FindByFileName(const char* name) const;
    const Type* GetAssetType(int32_t instanceID) const;
    size_t GetAssetLookupBucketCount() const { return m_AssetLookup.BucketCount(); }

    uint32_t m_RuntimeCompatibility = 1;
    AssetInfo m_MainAsset;
    dynamic_array<PPtr<Object>> m_PreloadTable{kMemDynamicArray};
    AssetBundleContainer m_Container;
    ConstantString m_AssetBundleName;
    dynamic_array<ConstantString> m_Dependencies{kMemDynamicArray};
    bool m_IsStreamedSceneAssetBundle = false;
    int32_t m_PathFlags = 3;

    // While loaded: what the unload gives back.
    ArchiveStorageReader* m_ArchiveReader = nullptr;
    CoreString m_DataPath;
    bool m_DataPathIsCached = false;

private:
    std::multimap<CoreString, AssetInfo> m_NameLookup;
    std::multimap<CoreString, AssetInfo> m_FileNameLookup;
    InstanceIDHashMap<const AssetInfo*> m_AssetLookup;
    InstanceIDHashMap<const Type*> m_TypeLookup;
};

template<class TransferFunction>
void AssetBundle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsConvertingRead())
    {
        m_RuntimeCompatibility = 0;
        m_PathFlags = 3;
    }
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsOldVersion(1))
        {
            AssetBundleContainerV1 old;
            PPtr<Object> main;
            transfer.Transfer(old, "m_Container");
            transfer.Transfer(main, "m_MainAsset");
            m_Container.entries.clear();
            for (const auto& entry : old.entries)
            {
                AssetInfo info;
                info.asset = entry.second;
                m_Container.Insert(entry.first, info);
            }
            m_MainAsset = AssetInfo();
            m_MainAsset.asset = main;
            RebuildLookups();
            return;
        }
    }
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Align();
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
    if (!(TransferFunction::IsConvertingRead() && transfer.IsOldVersion(2)))
        transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
    // Strings end aligned by themselves: the name and the dependency list carry no alignment of their own.
    TransferConstantString(transfer, m_AssetBundleName, "m_AssetBundleName", 0, GetMemoryLabel());
    TransferConstantStrings(transfer, m_Dependencies, "m_Dependencies", GetMemoryLabel());
    transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
    transfer.Align();
    transfer.Transfer(m_PathFlags, "m_PathFlags");
    // Every kind ends here, so the lookups never lag behind a table of contents changed in between.
    RebuildLookups();
}
