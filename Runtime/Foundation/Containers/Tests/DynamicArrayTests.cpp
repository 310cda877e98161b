/*
 * Exercises dynamic_array where storage changes hands: growth, borrowed external memory,
 * assignment and failed allocation. An array can point at memory it does not own, and the tests
 * check that changing it moves the elements to its own storage first and leaves the outside buffer
 * untouched. CoreString elements cover types that need real copies, where a plain byte copy would
 * not do.
 */
#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <gtest/gtest.h>

#include "Runtime/Foundation/Strings/CoreString.h"

TEST(DynamicArray, AppendDoublesCapacityFromOne)
{
    dynamic_array<int> a;
    size_t seen[5];
    for (int i = 0; i < 5; ++i)
    {
        a.push_back(i);
        seen[i] = a.capacity();
    }
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[1], 2u);
    EXPECT_EQ(seen[2], 4u);
    EXPECT_EQ(seen[3], 4u);
    EXPECT_EQ(seen[4], 8u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], i);
    EXPECT_EQ(a.get_label(), kMemDynamicArray);
}

TEST(DynamicArray, ExternalStorageIsCopiedNotFreedWhenGrowing)
{
    int outside[3] = {7, 8, 9};
    dynamic_array<int> a;
    a.assign_external(outside, outside + 3);
    EXPECT_FALSE(a.owns_data());
    // The borrowed range holds three elements, so a fourth forces the move to owned storage.
    a.push_back(10);
    EXPECT_TRUE(a.owns_data());
    EXPECT_NE(a.data(), outside);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[3], 10);
    EXPECT_EQ(outside[0], 7);
}

TEST(DynamicArray, PushOfOwnElementSurvivesReallocation)
{
    dynamic_array<CoreString> a;
    a.push_back(CoreString("a string long enough to live on the heap"));
    for (int i = 0; i < 8; ++i)
        a.push_back(a[0]);
    for (const CoreString& s : a)
        EXPECT_EQ(s, "a string long enough to live on the heap");
}

TEST(DynamicArray, InsertEraseKeepOrder)
{
    dynamic_array<int> a({1, 2, 4, 5}, kMemDynamicArray);
    // {1, 2, 4, 5} becomes {1, 2, 3, 4, 5}, and erasing the first element leaves {2, 3, 4, 5}.
    a.insert(a.begin() + 2, 3);
    a.erase(a.begin(), a.begin() + 1);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(a[3], 5);
    a.resize(2);
    EXPECT_EQ(a.size(), 2u);
}

TEST(DynamicArray, ShrinkingExternalStorageCopiesFirst)
{
    int outside[4] = {1, 2, 3, 4};
    dynamic_array<int> a;
    a.assign_external(outside, outside + 4);
    // Erasing shifts later elements down, which would overwrite the borrowed memory if it were
    // done in place.
    a.erase(a.begin() + 1);
    EXPECT_TRUE(a.owns_data());
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(outside[1], 2);
}

TEST(DynamicArray, BracedLabelIsALabelNotAnElement)
{
    // With int32_t elements the label could also convert to a one-element initializer list; the
    // braces must choose the label constructor.
    dynamic_array<int32_t> a{kMemTexture};
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.get_label(), kMemTexture);
}

namespace
{
// A range that claims far more elements than any allocation can hold.
struct CountingIterator
{
    size_t at;
    int operator*() const { return static_cast<int>(at); }
    CountingIterator& operator++()
    {
        ++at;
        return *this;
    }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
    // Reports the length without walking the range, so a huge request can be made from two small
    // values.
    friend ptrdiff_t operator-(const CountingIterator& a, const CountingIterator& b) { return static_cast<ptrdiff_t>(a.at - b.at); }
};
} // namespace

TEST(DynamicArray, AssignCopiesPlainAndOwningElements)
{
    const int plain[5] = {3, 1, 4, 1, 5};
    dynamic_array<int> a({9, 9}, kMemDynamicArray);
    a.assign(plain, plain + 5);
    ASSERT_EQ(a.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], plain[i]);
    // From storage the array does not own: it takes its own copy.
    int outside[3] = {7, 8, 9};
    dynamic_array<int> b;
    b.assign_external(outside, outside + 3);
    b.assign(plain, plain + 2);
    EXPECT_TRUE(b.owns_data());
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(outside[0], 7);
    // One long and one short string, so that each element must be copied by its own constructor.
    const CoreString words[2] = {CoreString("a string long enough to live on the heap"), CoreString("b")};
    dynamic_array<CoreString> c;
    c.assign(words, words + 2);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], words[0]);
    EXPECT_EQ(c[1], "b");
}

TEST(DynamicArray, AssignThatCannotAllocateLeavesTheArrayEmpty)
{
    dynamic_array<int> a({1, 2, 3}, kMemDynamicArray);
    // 2^60 ints need 2^62 bytes, so the allocation fails. The old three elements are dropped too,
    // and the array must remain usable afterwards.
    a.assign(CountingIterator{0}, CountingIterator{size_t(1) << 60});
    EXPECT_TRUE(a.empty());
    a.push_back(4);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], 4);
}
