/*
 * Checks the packed block of common names, the hash buckets built over it, and the ConstantString
 * that uses both. A text found in the block is represented by a pointer into it and needs no
 * reference count, while any other text gets a counted heap copy that ConstantString copies share.
 * The tests therefore compare addresses as well as contents, since equal text alone would not show
 * which of the two forms is in use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Objects/Core/ConstantString.h"
#include "Runtime/Serialization/Transfer/CommonStrings.h"

TEST(CommonStrings, BlockMatchesTheFileFormatByteForByte)
{
    const struct
    {
        uint32_t offset;
        const char* text;
    } table[] = {
#include "Runtime/Objects/Core/Tests/Fixtures/CommonStringOffsets.inc"
    };
    const char* block = GetCommonStringsBlock();
    ASSERT_EQ(sizeof(table) / sizeof(table[0]), static_cast<size_t>(kCommonStringsCount));
    // Running offset: names are packed with one terminator each, so "GameObject" at 172 takes 11
    // bytes and the next name must start at 183.
    uint32_t expected = 0;
    for (const auto& entry : table)
    {
        EXPECT_EQ(entry.offset, expected) << entry.text;
        EXPECT_STREQ(block + entry.offset, entry.text);
        EXPECT_EQ(CommonStringLookup(entry.text), block + entry.offset) << entry.text;
        expected += static_cast<uint32_t>(strlen(entry.text)) + 1;
    }
    EXPECT_EQ(expected, 1093u);
    // The byte after the last name is an empty string of its own, and a cleared ConstantString
    // points at it.
    EXPECT_EQ(block[1093], '\0');
    EXPECT_EQ(CommonStringLookup(nullptr), nullptr);
    EXPECT_EQ(CommonStringLookup("Player"), nullptr);
    // Text that already lies inside the block resolves to its own address.
    EXPECT_EQ(CommonStringLookup(block + 172), block + 172);
}

// Built at runtime initialisation: every name of the block once, in bucket FNV-1a(text) mod 20 with its hash,
// each bucket allocated under String and exactly as large as its names.
TEST(CommonStrings, RegistryHoldsEveryNameInItsHashBucket)
{
    const dynamic_array<CommonStringEntry>* buckets = GetCommonStringBuckets();
    ASSERT_NE(buckets, nullptr);
    const char* block = GetCommonStringsBlock();
    // One flag per byte of the block, indexed by a name's start offset, so a name entered twice is
    // caught.
    std::vector<bool> seen(kCommonStringsBlockSize, false);
    size_t total = 0;
    for (uint32_t b = 0; b < kCommonStringBucketCount; ++b)
    {
        EXPECT_EQ(buckets[b].get_label(), kMemString);
        EXPECT_EQ(buckets[b].capacity(), buckets[b].size()) << b;
        for (const CommonStringEntry& entry : buckets[b])
        {
            uint32_t hash = 2166136261u;
            // The cast to an unsigned byte keeps the hash the same whether char is signed or not.
            for (const char* c = entry.text; *c; ++c)
                hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
            EXPECT_EQ(entry.hash, hash) << entry.text;
            EXPECT_EQ(hash % 20, b) << entry.text;
            // Must stop the test on failure: a pointer outside the block would give an offset that
            // is no valid index into seen.
            ASSERT_TRUE(IsCommonString(entry.text));
            const size_t offset = static_cast<size_t>(entry.text - block);
            EXPECT_FALSE(seen[offset]) << entry.text;
            seen[offset] = true;
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kCommonStringsCount));
}

TEST(ConstantString, CommonNamesCostNothingAndOthersAreShared)
{
    ConstantString common("GameObject", kMemString);
    EXPECT_TRUE(IsCommonString(common.c_str()));
    EXPECT_EQ(common.c_str(), GetCommonStringsBlock() + 172);
    // Text in the block is not counted, so its count reads 0 rather than 1.
    EXPECT_EQ(common.GetRefCountForTests(), 0);

    ConstantString a("Player", kMemBaseObject);
    ConstantString b("Player", kMemBaseObject);
    EXPECT_NE(a.c_str(), b.c_str()); // one heap copy per assignment from text
    EXPECT_EQ(a.GetRefCountForTests(), 1);
    EXPECT_EQ(b.GetRefCountForTests(), 1);
    ConstantString c(a);
    EXPECT_EQ(c.c_str(), a.c_str());
    EXPECT_EQ(a.GetRefCountForTests(), 2);
    c.Clear();
    EXPECT_EQ(a.GetRefCountForTests(), 1);
    EXPECT_TRUE(IsCommonString(c.c_str()));
    EXPECT_STREQ(c.c_str(), "");
    EXPECT_EQ(c.c_str(), GetCommonStringsBlock() + 1093);

    // The only reference to this text is a's own, so Assign must not free the old copy before it
    // has read the new text from it.
    a.Assign(a.c_str(), kMemBaseObject); // self-assignment from its own text
    EXPECT_TRUE(a == "Player");
    a = common;
    EXPECT_EQ(a.c_str(), common.c_str());
}

TEST(ConstantString, CopiesMayBeReleasedOnOtherThreads)
{
    ConstantString original("a name shared by many threads", kMemBaseObject);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&original] {
            for (int i = 0; i < 10000; ++i)
            {
                ConstantString copy(original);
                ASSERT_TRUE(copy == "a name shared by many threads");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // All 40,000 copies (4 threads of 10,000) have given back their reference, leaving only the
    // original's. A lost update would leave another number.
    EXPECT_EQ(original.GetRefCountForTests(), 1);
}
