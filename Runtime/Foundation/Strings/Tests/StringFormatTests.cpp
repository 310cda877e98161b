/*
 * Checks printf-style formatting, positional {n} formatting and byte-size text. The cases
 * concentrate on limits: the longest result, the end of a caller's buffer, malformed placeholders
 * and the sizes where the unit changes.
 */
#include "Runtime/Foundation/Strings/StringFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Strings/Tests/StringsTestSupport.h"

TEST(StringFormat, FormatStringCutsAt10239Characters)
{
    EXPECT_EQ(Str(FormatString("%d rings, %s", 3, "done")), "3 rings, done");
    EXPECT_EQ(FormatString("x").get_label(), kMemString);
    EXPECT_EQ(FormatStringWithLabel("x").get_label(), kMemTempAlloc);

    // The lengths sit on both sides of the limit: 10239 characters fit whole, 10240 lose one.
    struct Case
    {
        size_t length;
        size_t expected;
    } cases[] = {{10238, 10238}, {10239, 10239}, {10240, 10239}, {200000, 10239}};
    for (const Case& c : cases)
    {
        std::string arg(c.length, 'q');
        CoreString s = FormatString("%s", arg.c_str());
        EXPECT_EQ(s.size(), c.expected) << c.length;
        EXPECT_EQ(Str(s), arg.substr(0, c.expected));
    }
}

TEST(StringFormat, FormatToBufferNeverWritesPastTheBuffer)
{
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    // The return value is the full length, 8, as with snprintf, while only three characters and
    // the terminator fit in the given size of 4. buffer[4] must keep its filler.
    int n = FormatToBuffer(buffer, 4, "%s", "abcdefgh");
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], '#');
    // Size 0 leaves no room even for a terminator, so nothing is written and the earlier 'a'
    // survives.
    EXPECT_EQ(FormatToBuffer(buffer, 0, "%s", "x"), 0);
    EXPECT_EQ(buffer[0], 'a');
}

TEST(StringFormat, FormatPositional)
{
    // The argument list ends at the first null. A placeholder without an argument stays as text,
    // and with no arguments at all the format is copied unchanged, doubled braces included. Only
    // the first digit selects, so "{12}" means argument 1; a placeholder with no digit vanishes.
    struct Case
    {
        const char* format;
        const char* args[3];
        const char* expected;
    } cases[] = {
        {"x{0}y{1}z", {"A", nullptr}, "xAy{1}z"},
        {"{{0}}", {"A", nullptr}, "{0}"},
        {"{1}{0}", {"A", "B", nullptr}, "BA"},
        {"{12}", {"A", "B", nullptr}, "B"},
        {"a{x}b", {"A", nullptr}, "ab"},
        {"a}b", {"A", nullptr}, "a}b"},
        {"open {0", {"A", nullptr}, "open A"},
        {"open {x", {"A", nullptr}, "open "},
        {"keep {5 and more", {"A", nullptr}, "keep {5 and more"},
        {"{0}{0}", {"", nullptr}, ""},
        {"x{0}y{1}z", {nullptr}, "x{0}y{1}z"},
        {"{{0}}", {nullptr}, "{{0}}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(FormatPositional(c.format, c.args[0], c.args[1], c.args[2], static_cast<const char*>(nullptr))), c.expected) << c.format;

    // Ten arguments at most; an eleventh is never read.
    EXPECT_EQ(Str(FormatPositional("{9}{0}", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", static_cast<const char*>(nullptr))), "90");

    // Output beyond the stack buffer.
    std::string big(5000, 'b');
    std::string expected = "<" + big + "|" + big + ">";
    EXPECT_EQ(Str(FormatPositional("<{0}|{0}>", big.c_str(), static_cast<const char*>(nullptr))), expected);
}

TEST(StringFormat, FormatBytesHumanReadable)
{
    // A unit takes over at half its size: 511 is still bytes, 512 is 0.5 KB. Just below the next
    // switch, 524287 / 1024 = 511.999 rounds to 512.0 KB. GB shows two decimals, the smaller units
    // one.
    struct Case
    {
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {-1, "Unknown"}, {0, "0 B"}, {511, "511 B"}, {512, "0.5 KB"}, {1536, "1.5 KB"}, {524287, "512.0 KB"},
        {524288, "0.5 MB"}, {536870911, "512.0 MB"}, {536870912, "0.50 GB"}, {3LL << 30, "3.00 GB"},
    };
    for (const Case& c : cases)
    {
        CoreString s = FormatBytesHumanReadable(c.bytes);
        EXPECT_EQ(Str(s), c.expected) << c.bytes;
        EXPECT_EQ(s.get_label(), kMemTempAlloc);
    }
}
