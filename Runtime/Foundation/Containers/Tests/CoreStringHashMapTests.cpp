/*
 * Pins the resizing thresholds of CoreStringHashMap and its rules for keys. The first test follows
 * the bucket count through inserts and erases; the second covers duplicate, reserved and erased
 * keys. Both use numbered keys from one helper, with the number as the value, so a lookup can show
 * that it reached the right entry.
 */
#include "Runtime/Foundation/Containers/CoreStringHashMap.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
CoreString Key(int i) { return CoreString(("Assets/Scene" + std::to_string(i) + ".orvix").c_str()); }
}

TEST(CoreStringHashMapTest, GrowsPastHalfFullAndHalvesBelowAFifthKeepingEveryEntry)
{
    CoreStringHashMap<int> map(kMemTest);
    EXPECT_EQ(map.BucketCount(), 32u);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(map.Insert(Key(i), i));
    EXPECT_EQ(map.BucketCount(), 32u);
    // 16 of 32 buckets is exactly half and still fits; the 17th entry doubles the table.
    ASSERT_TRUE(map.Insert(Key(16), 16));
    EXPECT_EQ(map.BucketCount(), 64u);
    // The first 17 keys are already present, so their inserts return false and the results are not
    // asserted. The 33rd distinct key passes half of 64 and gives 128 buckets.
    for (int i = 0; i < 40; ++i)
        map.Insert(Key(i), i);
    EXPECT_EQ(map.BucketCount(), 128u);
    EXPECT_EQ(map.Size(), 40u);

    // 25 live entries of 128 buckets is below a fifth: the table halves, and again at 12 of 64.
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(map.Erase(Key(i)));
    // 26 entries remain, and a fifth of 128 is 25.6, so one more erase is needed to shrink.
    EXPECT_EQ(map.BucketCount(), 128u);
    ASSERT_TRUE(map.Erase(Key(14)));
    EXPECT_EQ(map.BucketCount(), 64u);
    for (int i = 15; i < 27; ++i)
        map.Erase(Key(i));
    // 13 entries remain against a fifth of 64, which is 12.8.
    EXPECT_EQ(map.BucketCount(), 64u);
    map.Erase(Key(27));
    EXPECT_EQ(map.BucketCount(), 32u);
    EXPECT_EQ(map.Size(), 12u);
    for (int i = 0; i < 40; ++i)
    {
        int* found = map.Find(Key(i));
        if (i < 28)
            EXPECT_EQ(found, nullptr) << i;
        else
            ASSERT_NE(found, nullptr) << i;
        if (found)
        {
            EXPECT_EQ(*found, i);
        }
    }
    size_t visited = 0;
    map.ForEach([&](const CoreString& key, int value) {
        EXPECT_EQ(key, Key(value));
        ++visited;
    });
    EXPECT_EQ(visited, 12u);
}

TEST(CoreStringHashMapTest, KeysAreExactBytesAndTheMarkerKeysAreRefused)
{
    CoreStringHashMap<int> map(kMemTest);
    EXPECT_TRUE(map.Insert(CoreString("Level"), 1));
    // A duplicate insert is refused and leaves the stored value alone.
    EXPECT_FALSE(map.Insert(CoreString("Level"), 2));
    EXPECT_EQ(*map.Find(CoreString("Level")), 1);
    EXPECT_EQ(map.Find(CoreString("level")), nullptr);
    EXPECT_EQ(map.Find(CoreString("Level ")), nullptr);

    EXPECT_FALSE(map.Insert(CoreString(""), 3));
    EXPECT_FALSE(map.Insert(CoreString("/\\?%*:|\"<>"), 4));
    EXPECT_EQ(map.Find(CoreString("")), nullptr);
    EXPECT_EQ(map.Find(CoreString("/\\?%*:|\"<>")), nullptr);
    EXPECT_EQ(map.Size(), 1u);

    // An erased bucket neither ends a probe nor answers one, and takes a new key.
    for (int i = 0; i < 10; ++i)
        map.Insert(Key(i), i);
    // With 11 entries in 32 buckets neither this erase nor the later insert resizes the table, so
    // the probes below really run past the erased bucket.
    EXPECT_TRUE(map.Erase(CoreString("Level")));
    EXPECT_FALSE(map.Erase(CoreString("Level")));
    EXPECT_EQ(map.Find(CoreString("Level")), nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(*map.Find(Key(i)), i);
    EXPECT_TRUE(map.Insert(CoreString("Level"), 5));
    EXPECT_EQ(*map.Find(CoreString("Level")), 5);
    EXPECT_EQ(map.Size(), 11u);
}
