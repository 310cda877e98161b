#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Objects/Core/ConstantString.h"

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
    uint32_t expected = 0;
    for (const auto& entry : table)
    {
        EXPECT_EQ(entry.offset, expected) << entry.text;
        EXPECT_STREQ(block + entry.offset, entry.text);
        EXPECT_EQ(CommonStringLookup(entry.text), block + entry.offset) << entry.text;
        expected += static_cast<uint32_t>(strlen(entry.text)) + 1;
    }
    EXPECT_EQ(expected, 1093u);
    EXPECT_EQ(block[1093], '\0');
    EXPECT_EQ(CommonStringLookup(nullptr), nullptr);
    EXPECT_EQ(CommonStringLookup("Player"), nullptr);
    EXPECT_EQ(CommonStringLookup(block + 172), block + 172);
}

TEST(ConstantString, CommonNamesCostNothingAndOthersAreShared)
{
    ConstantString common("GameObject", kMemString);
    EXPECT_TRUE(IsCommonString(common.c_str()));
    EXPECT_EQ(common.c_str(), GetCommonStringsBlock() + 172);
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
    EXPECT_EQ(original.GetRefCountForTests(), 1);
}
