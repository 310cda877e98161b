/*
 * Exercises the per-camera cache registry and the hash map behind it. Cached objects write their
 * id to a log when released, which lets the tests check which were released and in what order. The
 * fixture creates the global registry before each test and destroys it afterwards, and the tests
 * fill caches by key, then trim, remove or tear down. The map test needs no registry and follows
 * the bucket count through growth and shrinking.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Runtime/Textures/CameraCacheHashMap.h"
#include "Runtime/Textures/PerCameraCache.h"

namespace
{
struct Recorded final : PerCameraCachedObject
{
    Recorded(std::vector<int>& log, int id) : log(log), id(id) {}
    // Only records the call. The memory belongs to the fixture's objects vector, so pointers to
    // released objects can still be compared.
    void Release() override { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

class PerCameraCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { CreatePerCameraCacheRegistry(); }
    // Also runs after the test that has already destroyed the registry, so destroying must accept
    // that there is none.
    void TearDown() override { DestroyPerCameraCacheRegistry(); }

    // Adds to whatever the cache holds, keeping entries and companions equally long. Ids are key *
    // 10 + i, so key 1 with five objects gives 10 to 14; a count above 10 would run into the next
    // key's ids.
    PerCameraCache& Fill(uint32_t key, size_t count)
    {
        PerCameraCache& cache = PerCameraCacheGetOrCreate(*GetPerCameraCacheRegistry(), key);
        for (size_t i = 0; i < count; ++i)
        {
            objects.push_back(std::make_unique<Recorded>(released, static_cast<int>(key * 10 + i)));
            cache.entries.push_back({i, objects.back().get()});
            cache.companions.push_back(i * 100);
        }
        return cache;
    }

    std::vector<std::unique_ptr<Recorded>> objects;
    std::vector<int> released;
};

TEST_F(PerCameraCacheTest, TrimReleasesTheTailInOrderAndKeepsTheHead)
{
    PerCameraCache& cache = Fill(1, 5);
    cache.entries[3].object = nullptr; // an empty slot is skipped, not called
    PerCameraCacheTrim(*GetPerCameraCacheRegistry(), 1, 2);
    // Two entries are kept; of the tail 12, 13, 14 the middle one was emptied, so it leaves no
    // trace in the log.
    EXPECT_EQ(released, (std::vector<int>{12, 14}));
    ASSERT_EQ(cache.entries.size(), 2u);
    ASSERT_EQ(cache.companions.size(), 2u);
    EXPECT_EQ(cache.entries[1].object, objects[1].get());
    EXPECT_EQ(cache.companions[1], 100u);

    // Growing again gives empty entries.
    cache.Resize(4);
    EXPECT_EQ(cache.entries[3].object, nullptr);
    EXPECT_EQ(cache.companions[3], 0u);
}

TEST_F(PerCameraCacheTest, UnknownKeysAreLeftAloneUntilAsked)
{
    PerCameraCacheRegistry& registry = *GetPerCameraCacheRegistry();
    PerCameraCacheTrim(registry, 7, 0);
    PerCameraCacheRemove(registry, 7);
    // Neither trimming nor removing an unknown key creates a cache for it.
    EXPECT_EQ(PerCameraCacheFind(registry, 7), nullptr);
    PerCameraCache& fresh = PerCameraCacheGetOrCreate(registry, 7);
    EXPECT_TRUE(fresh.entries.empty());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&fresh) % 16, 0u);
    EXPECT_NE(GetPerCameraCacheRegistrySlot(registry), 0u) << "the registry holds a slot of the pool";
    EXPECT_EQ(&PerCameraCacheGetOrCreate(registry, 7), &fresh);
}

TEST_F(PerCameraCacheTest, RemovalTrimAllAndTeardownReleaseEverything)
{
    PerCameraCacheRegistry& registry = *GetPerCameraCacheRegistry();
    Fill(1, 2);
    PerCameraCache& second = Fill(2, 2);
    PerCameraCacheRemove(registry, 1);
    EXPECT_EQ(released, (std::vector<int>{10, 11}));
    EXPECT_EQ(PerCameraCacheFind(registry, 1), nullptr);

    PerCameraCacheTrimAll(registry);
    EXPECT_EQ(released, (std::vector<int>{10, 11, 20, 21}));
    // Trimming everything releases the objects but keeps the cache itself at the same address,
    // unlike removal, after which the key is gone.
    EXPECT_EQ(PerCameraCacheFind(registry, 2), &second);

    Fill(3, 1);
    DestroyPerCameraCacheRegistry();
    EXPECT_EQ(GetPerCameraCacheRegistry(), nullptr);
    EXPECT_EQ(released.back(), 30);
}
} // namespace

// The registry's map keeps 32 buckets until more than half are used, doubles, and halves again once live
// keys fall below a fifth; keys that collide stay reachable after others are erased between them.
TEST(CameraCacheHashMap, GrowsPastHalfShrinksBelowAFifthAndFindsEveryKey)
{
    CameraCacheHashMap map(kMemTempAlloc);
    std::vector<PerCameraCache> caches(100);
    EXPECT_EQ(map.BucketCount(), 32u);
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_TRUE(map.Insert(k * 32, &caches[k]));
    // Sixteen of 32 is exactly half and does not grow the table; the seventeenth key does.
    EXPECT_EQ(map.BucketCount(), 32u);
    // A duplicate key is refused and the stored pointer stays: erasing key 0 below still returns
    // the first cache.
    EXPECT_FALSE(map.Insert(0, &caches[99]));
    EXPECT_TRUE(map.Insert(16 * 32, &caches[16]));
    EXPECT_EQ(map.BucketCount(), 64u);
    for (uint32_t k = 17; k < 40; ++k)
        map.Insert(k * 32, &caches[k]);
    // Forty keys are more than half of 64, hence the second doubling.
    EXPECT_EQ(map.BucketCount(), 128u);
    // Erasing hands back the stored pointer, or null for a key that is no longer there.
    for (uint32_t k = 0; k < 40; k += 2)
        EXPECT_EQ(map.Erase(k * 32), &caches[k]);
    EXPECT_EQ(map.Erase(0), nullptr);
    for (uint32_t k = 0; k < 40; ++k)
        EXPECT_EQ(map.Find(k * 32), k % 2 ? &caches[k] : nullptr) << k;
    // 25 live of 128 halved the table; 13 of 64 is not below a fifth, 12 is.
    EXPECT_EQ(map.BucketCount(), 64u);
    for (uint32_t k = 1; k < 15; k += 2)
        map.Erase(k * 32);
    // Seven more keys are gone, leaving 20 - 7 = 13. A fifth of 64 is 12.8, so the next erase is
    // the one that shrinks the table.
    EXPECT_EQ(map.Size(), 13u);
    EXPECT_EQ(map.BucketCount(), 64u);
    map.Erase(15 * 32);
    EXPECT_EQ(map.BucketCount(), 32u);
    for (uint32_t k = 17; k < 40; k += 2)
        EXPECT_EQ(map.Find(k * 32), &caches[k]) << k;
    // A destroyed map reports its starting size again and can still be searched.
    map.Destroy();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.BucketCount(), 32u);
    EXPECT_EQ(map.Find(3 * 32), nullptr);
}
