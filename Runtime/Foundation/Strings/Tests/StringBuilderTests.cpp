/*
 * Appends text and numbers to a builder, then checks that its length, joined text and memory label
 * agree with a std::string built alongside.
 */
#include "Runtime/Foundation/Strings/StringBuilder.h"

#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Strings/Tests/StringsTestSupport.h"

TEST(StringBuilder, TextCrossingChunksComesOutWholeUnderTheBuildersLabel)
{
    EXPECT_EQ(StringBuilder().label(), kMemTempAlloc);
    StringBuilder builder(kMemString);
    // 700 bytes fill one 512-byte chunk and part of a second; a single append may cross the boundary too.
    std::string expected;
    // The first piece leaves 442 bytes free in the chunk, so the second is split 442 + 188.
    for (const std::string& piece : {std::string(70, 'r'), std::string(630, 'i')})
    {
        builder.Append(piece.c_str());
        expected += piece;
    }
    // Empty and null text add nothing.
    builder.Append("").Append(nullptr).AppendInt(-42).Append(" ").AppendUInt(18446744073709551615ull);
    expected += "-42 18446744073709551615";
    EXPECT_EQ(builder.length(), expected.size());
    CoreString text = builder.ToString();
    EXPECT_EQ(Str(text), expected);
    EXPECT_EQ(text.get_label(), kMemString);

    // Destroy empties the builder but leaves it usable.
    builder.Destroy();
    EXPECT_EQ(builder.length(), 0u);
    builder.Append("again");
    EXPECT_EQ(Str(builder.ToString()), "again");
}
