/*
 * Checks CityHash64 against fixed results, then the cache keys built from it, then the cache
 * itself. A position and voxel size give three integer cell coordinates, their hash is combined
 * with a direction code, and the record is stored under that key. Two positions in one cell with
 * the same dominant direction therefore share one record. The cache tests construct a cache before
 * using it, then clear and destroy it at the end, and they capture the console where the number of
 * reports matters.
 */
#include "Runtime/Foundation/Containers/CityHash.h"
#include "Runtime/Foundation/Containers/CollisionCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"

// Vectors worked from the function's definition (the empty input hashes to the constant k2), over bytes
// (7 * i + 3) mod 256; the lengths cover every branch and block boundary.
TEST(CityHashTest, PublishedFunctionOverEveryLengthBranch)
{
    struct Case
    {
        size_t length;
        uint64_t hash;
    } cases[] = {
        {0, 0x9ae16a3b2f90404full},
        {1, 0xbec09cc447469d8bull},
        {2, 0x16f8263645a8ecf5ull},
        {3, 0x40b4412e33eefd64ull},
        {4, 0xf3c7ee05197a7b92ull},
        {7, 0x4fef0b39c12aa9a4ull},
        {8, 0x0c97ecbc1e9d2626ull},
        {12, 0x07e11fa045e761bcull},
        {15, 0x2ca35f0a039b4f1bull},
        {16, 0x7eda0ed8c837a168ull},
        {17, 0xc9518fe63ebf6127ull},
        {31, 0xbd5ca6ee28fc43cbull},
        {32, 0xa53f806f23a314e8ull},
        {33, 0x0d861240f8a6c64bull},
        {48, 0x62ca4578415adfd9ull},
        {63, 0x4195af3f87ce359cull},
        {64, 0x1ccefea99389ae75ull},
        {65, 0xacf6a69f1f078342ull},
        {127, 0x851a2c52e0e0c4dfull},
        {128, 0x899e1a09acbba491ull},
        {129, 0x511fb0cf56a6e561ull},
        {200, 0x6099c264b552b496ull},
        {1000, 0x94a5db893804c92eull},
    };
    // One byte more than the longest case, so the 1000-byte input stays inside the buffer.
    std::vector<uint8_t> bytes(1001);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const Case& c : cases)
    {
        EXPECT_EQ(CityHash64(bytes.data(), c.length), c.hash) << c.length;
        // Alignment does not matter.
        std::vector<uint8_t> shifted(c.length + 1);
        // Moves the input one byte off the vector's start. For length 0 the vector still holds one
        // byte, so data() + 1 is a valid one-past-the-end pointer.
        std::copy(bytes.begin(), bytes.begin() + static_cast<long>(c.length), shifted.begin() + 1);
        EXPECT_EQ(CityHash64(shifted.data() + 1, c.length), c.hash) << c.length;
    }
}

TEST(CollisionCacheTest, KeysFollowCellsOfFourTimesTheHeightAndTheDominantDirection)
{
    const Vector3f right(1, 0, 0);
    uint64_t a, b, c;
    // Only the vertical cell is four voxels high: at voxel size 1, y = 3.9 and y = 0.1 both fall
    // in cell 0, while y = 4.1 falls in cell 1. On x and z, 0.5 and 0.9 share cell 0.
    ASSERT_TRUE(CollisionCacheKey(Vector3f(0.5f, 3.9f, 0.5f), right, 1.0f, a));
    ASSERT_TRUE(CollisionCacheKey(Vector3f(0.9f, 0.1f, 0.9f), right, 1.0f, b));
    ASSERT_TRUE(CollisionCacheKey(Vector3f(0.5f, 4.1f, 0.5f), right, 1.0f, c));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The hash input is exactly three int32 values in x, y, z order. Direction code 0 leaves that
    // hash unchanged, so the key can be compared with CityHash64 directly.
    const int32_t cell000[3] = {0, 0, 0};
    EXPECT_EQ(a, CityHash64(cell000, sizeof(cell000)));
    // The literal pins the key value itself, which a change made to both the hash and the key code
    // would otherwise slip past.
    EXPECT_EQ(a, 0x42f81f1554e61bb1ull);

    // Floored toward minus infinity: x = -0.1 is cell -1.
    ASSERT_TRUE(CollisionCacheKey(Vector3f(-0.1f, 0, 0), right, 1.0f, a));
    const int32_t cellMinus[3] = {-1, 0, 0};
    EXPECT_EQ(a, CityHash64(cellMinus, sizeof(cellMinus)));
    EXPECT_EQ(a, 0x79f2611f2b2ab212ull);
    // At voxel size 2 the cell is 2 wide and 8 high: 2.5 / 2 floors to 1, 17 / 8 to 2 and 6.2 / 2
    // to 3.
    ASSERT_TRUE(CollisionCacheKey(Vector3f(2.5f, 17.0f, 6.2f), right, 2.0f, a)); // cell (1, 2, 3)
    EXPECT_EQ(a, 0xd8a24d66546cf3c5ull);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Codes are two per axis, even for positive and odd otherwise. Ties go to x before y and y
    // before z, so (1, 1, 0) gives 0 and (0, 2, 2) gives 2. A zero vector picks x but is not
    // positive, hence 1. Comparisons with NaN are false, so a NaN x falls through to y and gives
    // 3, and a NaN z ends at 5.
    struct Direction
    {
        Vector3f d;
        int32_t code;
    } directions[] = {
        {{1, 0, 0}, 0}, {{-1, 0, 0}, 1}, {{0, 1, 0}, 2}, {{0, -1, 0}, 3}, {{0, 0, 1}, 4}, {{0, 0, -1}, 5},
        {{1, 1, 0}, 0}, {{-1, 0, 1}, 1}, {{0, 2, 2}, 2}, {{0, 0, 0}, 1}, {{nan, 0, 0}, 3}, {{0, 0, nan}, 5},
    };
    for (const Direction& d : directions)
        EXPECT_EQ(CollisionCacheDirectionCode(d.d), d.code) << d.d.x << "," << d.d.y << "," << d.d.z;
    ASSERT_TRUE(CollisionCacheKey(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(-1, 0, 0), 1.0f, b));
    ASSERT_TRUE(CollisionCacheKey(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(1, 0, 0), 1.0f, c));
    // Opposite directions on the x axis, codes 0 and 1, change only the lowest bit of the key.
    EXPECT_EQ(b, c ^ 1u);

    // No cell: the input is refused, not turned into an arbitrary one.
    const float inf = std::numeric_limits<float>::infinity();
    for (float voxel : {0.0f, -1.0f, nan, inf})
        EXPECT_FALSE(CollisionCacheKey(Vector3f(0, 0, 0), right, voxel, a)) << voxel;
    EXPECT_FALSE(CollisionCacheKey(Vector3f(nan, 0, 0), right, 1.0f, a));
    EXPECT_FALSE(CollisionCacheKey(Vector3f(0, inf, 0), right, 1.0f, a));
    // 3e38 / 1e-3 is beyond the float range, yet the position and voxel size are finite, so a key
    // is still produced. Only non-finite input is refused on the position side.
    EXPECT_TRUE(CollisionCacheKey(Vector3f(3e38f, -3e38f, 0), right, 1e-3f, a)); // saturates
}

TEST(CollisionCacheTest, InsertOverwritesAndLookupCopiesThePayload)
{
    CollisionCache cache;
    CollisionCacheConstruct(cache);
    EXPECT_EQ(CollisionCacheBucketCount(cache), 32u);
    EXPECT_EQ(CollisionCacheSize(cache), 0u);

    Vector3f a, b;
    int32_t va = 0, vb = 0;
    const Vector3f p(10.2f, 3.0f, -4.5f), up(0, 1, 0);
    EXPECT_FALSE(CollisionCacheLookup(cache, p, up, a, b, va, vb, 0.5f));
    ASSERT_TRUE(CollisionCacheInsert(cache, p, up, Vector3f(1, 2, 3), Vector3f(4, 5, 6), 7, 8, 0.5f));
    // Falls in the same cell as p at voxel size 0.5: x 20.4 and 20.8 floor to 20, y 1.5 and 1.95
    // to 1, z -9 and -8.8 to -9. (0, 2, 1) is dominated by +y, as is up.
    ASSERT_TRUE(CollisionCacheInsert(cache, Vector3f(10.4f, 3.9f, -4.4f), Vector3f(0, 2, 1), Vector3f(9, 9, 9), Vector3f(0, 0, 1), -1, 42, 0.5f));
    EXPECT_EQ(CollisionCacheSize(cache), 1u); // same cell, same direction: one record, second values
    ASSERT_TRUE(CollisionCacheLookup(cache, p, up, a, b, va, vb, 0.5f));
    EXPECT_EQ(a.x, 9.0f);
    EXPECT_EQ(b.z, 1.0f);
    EXPECT_EQ(va, -1);
    EXPECT_EQ(vb, 42);
    // Same cell, opposite direction: the direction is part of the key, so the record is not found.
    EXPECT_FALSE(CollisionCacheLookup(cache, p, Vector3f(0, -1, 0), a, b, va, vb, 0.5f));

    // Growing keeps every record.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(CollisionCacheInsert(cache, Vector3f(static_cast<float>(i), 0, 0), up, Vector3f(static_cast<float>(i), 0, 0), Vector3f(), i, -i, 1.0f));
    // The 200 new cells (i, 0, 0) plus the earlier record at cell (20, 1, -9), which none of them
    // overwrites.
    EXPECT_EQ(CollisionCacheSize(cache), 201u);
    EXPECT_GE(CollisionCacheBucketCount(cache), 512u);
    for (int i = 0; i < 200; ++i)
    {
        // Looks up from another point of the same cell, so the match comes from the key and not
        // from equal coordinates.
        ASSERT_TRUE(CollisionCacheLookup(cache, Vector3f(i + 0.5f, 1, 0.5f), up, a, b, va, vb, 1.0f)) << i;
        EXPECT_EQ(va, i);
        EXPECT_EQ(a.x, static_cast<float>(i));
    }

    {
        ConsoleCapture capture;
        EXPECT_FALSE(CollisionCacheInsert(cache, p, up, a, b, 1, 2, 0.0f));
        EXPECT_FALSE(CollisionCacheLookup(cache, p, up, a, b, va, vb, -2.0f));
        ASSERT_EQ(capture.Lines().size(), 1u); // reported once per cache
        EXPECT_NE(capture.Text().find("positive voxel size"), std::string::npos);
    }
    CollisionCacheClear(cache);
    EXPECT_EQ(CollisionCacheSize(cache), 0u);
    EXPECT_FALSE(CollisionCacheLookup(cache, p, up, a, b, va, vb, 0.5f));
    CollisionCacheDestroy(cache);
    // A destroyed cache refuses inserts instead of setting itself up again.
    EXPECT_FALSE(CollisionCacheInsert(cache, p, up, a, b, 1, 2, 0.5f));
}

TEST(CollisionCacheTest, EveryKeyIsKeptUntilTheCacheIsCleared)
{
    // Well past any table size a fixed cap would pick: nothing learned is dropped on its own.
    CollisionCache cache;
    CollisionCacheConstruct(cache);
    const Vector3f up(0, 1, 0), none;
    // Starts before the inserts so that a message printed at any table size would be caught.
    ConsoleCapture capture;
    const int total = 70000;
    for (int i = 0; i < total; ++i)
        ASSERT_TRUE(CollisionCacheInsert(cache, Vector3f(static_cast<float>(i), 0, 0), up, none, none, i, -i, 1.0f));
    EXPECT_EQ(CollisionCacheSize(cache), static_cast<size_t>(total));
    Vector3f a, b;
    int32_t valueA = 0, valueB = 0;
    // Samples both ends and the middle. Cell numbers up to 70000 and their + 0.5 offsets are exact
    // in a float, so no two keys merge through rounding.
    for (int i : {0, 1, total / 2, total - 1})
    {
        ASSERT_TRUE(CollisionCacheLookup(cache, Vector3f(i + 0.5f, 0, 0), up, a, b, valueA, valueB, 1.0f)) << i;
        EXPECT_EQ(valueA, i);
        EXPECT_EQ(valueB, -i);
    }
    EXPECT_TRUE(capture.Lines().empty());
    CollisionCacheClear(cache);
    EXPECT_EQ(CollisionCacheSize(cache), 0u);
    EXPECT_FALSE(CollisionCacheLookup(cache, Vector3f(0.5f, 0, 0), up, a, b, valueA, valueB, 1.0f));
    CollisionCacheDestroy(cache);
}
