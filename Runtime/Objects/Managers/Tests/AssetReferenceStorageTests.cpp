/*
 * Exercises the integer map and the global reference counts built on it. The map is first driven
 * through its empty state, then compared with a std::map over 20000 random steps. The storage test
 * goes through the global instance, so its counts of 0 need a map that no earlier user left
 * entries in.
 */
#include <gtest/gtest.h>

#include <map>

#include "Runtime/Objects/Managers/AssetReferenceStorage.h"

TEST(AssetReferenceMap, EmptyMapSharesOneBucketAndGrowsOnInsert)
{
    AssetReferenceMap map;
    EXPECT_EQ(map.BucketCount(), 1u);
    EXPECT_EQ(map.Find(7), nullptr);
    map.Erase(7);
    EXPECT_EQ(map.Count(), 0u);
    *map.FindOrInsert(7) = 3;
    EXPECT_GT(map.BucketCount(), 1u);
    // A power of two shares no bit with its predecessor, as in 16 & 15 == 0; the check above rules
    // out 0 and 1.
    EXPECT_EQ(map.BucketCount() & (map.BucketCount() - 1), 0u);
    map.Clear();
    EXPECT_EQ(map.BucketCount(), 1u);
    EXPECT_EQ(map.Find(7), nullptr);
}

TEST(AssetReferenceMap, AgreesWithAReferenceMapThroughInsertsAndErases)
{
    AssetReferenceMap map;
    std::map<int32_t, int32_t> expected;
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round)
    {
        seed = seed * 1664525u + 1013904223u;
        // Run-time IDs are even negatives; a small key range gives many erase/reinsert cycles.
        const int32_t key = -2 * static_cast<int32_t>((seed >> 8) % 700) - 2;
        // The top four bits choose the action: 10 of 16 values insert, the other 6 erase.
        if ((seed >> 28) < 10)
        {
            ++*map.FindOrInsert(key);
            ++expected[key];
        }
        else
        {
            map.Erase(key);
            expected.erase(key);
        }
    }
    EXPECT_EQ(map.Count(), expected.size());
    // Keys run from -2 to -1400, so -1402 is also probed as one never inserted.
    for (int32_t key = -1402; key < 0; key += 2)
    {
        const int32_t* value = map.Find(key);
        auto it = expected.find(key);
        ASSERT_EQ(value != nullptr, it != expected.end()) << key;
        if (value)
        {
            EXPECT_EQ(*value, it->second);
        }
    }
    uint32_t live = 0;
    for (uint32_t i = 0; i < map.BucketCount(); ++i)
    {
        const AssetReferenceMap::Bucket& b = map.BucketAt(i);
        // Stored hashes from kDeletedHash upwards belong to buckets without a live entry.
        if (b.hash < AssetReferenceMap::kDeletedHash)
        {
            ++live;
            EXPECT_EQ(b.hash, AssetReferenceMap::StoredHash(b.key));
            EXPECT_EQ(b.hash & 3u, 0u);
        }
    }
    EXPECT_EQ(live, map.Count());
}

TEST(AssetReferenceStorage, CountsReleasesAndHandles)
{
    AssetReferenceStorage* storage = GetAssetReferenceStorage();
    ASSERT_NE(storage, nullptr);

    // Releasing 0 or an uncounted ID must neither create an entry nor go negative.
    AssetReferenceRelease(0);
    AssetReferenceRelease(-40);
    EXPECT_EQ(storage->GetMap().Count(), 0u);

    AssetReferenceAdd(-40);
    AssetReferenceAdd(-40);
    AssetReferenceRelease(-40);
    EXPECT_EQ(storage->GetCount(-40), 1);
    AssetReferenceRelease(-40);
    EXPECT_EQ(storage->GetCount(-40), 0);
    EXPECT_EQ(storage->GetMap().Count(), 0u);

    {
        AssetReferenceHandle none;
        EXPECT_EQ(none.GetInstanceID(), 0);
        AssetReferenceHandle handle;
        handle.Set(-42);
        // Setting the same ID again must leave its count at 1; leaving the scope gives the last
        // one back.
        handle.Set(-42);
        EXPECT_EQ(storage->GetCount(-42), 1);
        handle.Set(-44);
        EXPECT_EQ(storage->GetCount(-42), 0);
        EXPECT_EQ(storage->GetCount(-44), 1);
    }
    EXPECT_EQ(storage->GetCount(-44), 0);
}
