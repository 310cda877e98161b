/*
 * Checks comparison, number parsing and printing, splitting, concatenation, searching, swapping
 * and small conversions on strings. Most tests loop over a table whose rows are edge cases, and
 * print the input when a row fails. Results that carry a memory label have it checked beside the
 * text, since which operand supplies the label is part of the behaviour. The clipboard is state
 * that outlives a single call, so its test empties it again at the end.
 */
#include "Runtime/Foundation/Strings/StringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Strings/Tests/StringsTestSupport.h"

namespace
{
// Only the sign of a comparison result is specified, so it is reduced to -1, 0 or 1 before it is
// matched with the table.
int Sign(int v) { return (v > 0) - (v < 0); }
} // namespace

TEST(StringUtils, Comparisons)
{
    // One row feeds four comparisons; n matters only to the two N forms. For "abc" and "ABD" with
    // n = 2, ignoring case gives -1 over the whole text (c before d) but 0 over two characters,
    // while the plain forms give 1 because 'a' (97) is above 'A' (65). An n beyond the text is
    // harmless, as the terminator ends the comparison.
    struct Case
    {
        const char *a, *b;
        size_t n;
        int noCase, noCaseN, plain, plainN;
    } cases[] = {
        {"Hello", "hello", 5, 0, 0, -1, -1},
        {"abc", "ABD", 2, -1, 0, 1, 1},
        {"abc", "abcd", 10, -1, -1, -1, -1},
        {"abc", "abc", 100, 0, 0, 0, 0},
        {"\xE9", "a", 1, 1, 1, 1, 1}, // unsigned bytes
        {"[", "{", 1, -1, -1, -1, -1}, // only A-Z fold: '[' stays below '{'
        {"Z", "a", 1, 1, 1, -1, -1},
        {"", "", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.noCase) << c.a << " " << c.b;
        EXPECT_EQ(Sign(CompareNoCaseN(c.a, c.b, c.n)), c.noCaseN) << c.a << " " << c.b;
        EXPECT_EQ(Sign(CompareStrings(c.a, c.b)), c.plain) << c.a << " " << c.b;
        EXPECT_EQ(Sign(CompareN(c.a, c.b, c.n)), c.plainN) << c.a << " " << c.b;
    }
    EXPECT_TRUE(StartsWith("Assets/x", "Assets"));
    EXPECT_TRUE(StartsWith("x", ""));
    EXPECT_FALSE(StartsWith("As", "Assets"));
    EXPECT_TRUE(StartsWithNoCase("ASSETS/x", "assets"));
    EXPECT_FALSE(StartsWithNoCase("as", "assets"));
    EXPECT_TRUE(EndsWith("file.txt", ".txt"));
    EXPECT_FALSE(EndsWith("xt", ".txt"));
    EXPECT_TRUE(EndsWithNoCase("FILE.TXT", ".txt"));
    // The form with explicit lengths accepts an empty suffix, which ends any string.
    EXPECT_TRUE(EndsWith("abc", 3, "", 0));
}

TEST(StringUtils, StringToFloatSimple)
{
    // Consumed counts the characters accepted, sign and dot included. Exponents aren't read, so
    // "1e3" is 1 with one character used. A lone "-" uses one character yet gives 0, while "abc"
    // uses none.
    struct Case
    {
        const char* text;
        float value;
        size_t consumed;
    } cases[] = {
        {"-1.25", -1.25f, 5}, {"1e3", 1.0f, 1}, {"+7", 7.0f, 2}, {"3.", 3.0f, 2}, {".5", 0.5f, 2},
        {"-", 0.0f, 1}, {"abc", 0.0f, 0}, {"12.5xyz", 12.5f, 4}, {"0.001", 0.001f, 5},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no row expects, so a call that fails to store the count is noticed,
        // even for "abc" where it must be 0.
        size_t consumed = 99;
        EXPECT_FLOAT_EQ(StringToFloatSimple(c.text, &consumed), c.value) << c.text;
        EXPECT_EQ(consumed, c.consumed) << c.text;
    }
    EXPECT_FLOAT_EQ(StringToFloatSimple("2.5"), 2.5f);
    // Both values need more than 32 bits, which a narrower parse would lose.
    EXPECT_EQ(StringToInt64("-9000000000"), -9000000000LL);
    EXPECT_EQ(StringToUInt64("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(StringToInt64("x"), 0);
}

TEST(StringUtils, NumbersToText)
{
    EXPECT_EQ(Str(IntToString(-42)), "-42");
    EXPECT_EQ(Str(UnsignedToString(4000000000u)), "4000000000");
    // The smallest value has no positive counterpart in 64 bits, so negating it before printing
    // would overflow.
    EXPECT_EQ(Str(Int64ToString(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(Str(UInt64ToString(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(Str(DoubleToString(1.5)), "1.500000");
    EXPECT_EQ(IntToString(1).get_label(), kMemString);
}

TEST(StringUtils, SplitDropsEmptyPiecesAndHonoursTheLimit)
{
    // A maximum of zero or less means no limit. Otherwise the last piece takes the rest unsplit:
    // in ",,a,,b,c" with 2, the leading commas are skipped, "a" uses up one comma, and the rest is
    // ",b,c" with its own leading comma kept.
    struct Case
    {
        const char* text;
        int32_t maximum;
        std::vector<std::string> pieces;
    } cases[] = {
        {",a,,b,", 0, {"a", "b"}},
        {"a,b,c", 2, {"a", "b,c"}},
        {"a,b,c,d", 3, {"a", "b", "c,d"}},
        {",,a,,b,c", 2, {"a", ",b,c"}},
        {"a,b,c", 1, {"a,b,c"}},
        {"a,b,c", -1, {"a", "b", "c"}},
        {"", 0, {}},
        {",,,", 0, {}},
        {"abc", 0, {"abc"}},
    };
    for (const Case& c : cases)
    {
        dynamic_array<CoreString> out;
        // The split must append to the output and not clear it, so an entry is put in first and
        // the pieces are read from index 1.
        out.push_back(CoreString("kept"));
        StringSplit(CoreString(c.text), ',', out, c.maximum);
        std::vector<std::string> got;
        for (size_t i = 1; i < out.size(); ++i)
            got.push_back(Str(out[i]));
        EXPECT_EQ(Str(out[0]), "kept");
        EXPECT_EQ(got, c.pieces) << c.text << " max " << c.maximum;
    }
}

TEST(StringUtils, ConcatTrimAndFind)
{
    // The separator appears only between two non-empty sides.
    EXPECT_EQ(Str(StringConcatWithSeparator("a", "/", "")), "a");
    EXPECT_EQ(Str(StringConcatWithSeparator("", "/", "b")), "b");
    EXPECT_EQ(Str(StringConcatWithSeparator("a", ", ", "b")), "a, b");
    EXPECT_EQ(Str(StringConcatCStrings("ring", "tower")), "ringtower");
    EXPECT_EQ(Str(StringAppendCString(CoreString("a long core string "), "and more")), "a long core string and more");
    // The result takes the label of the string argument (the first of two).
    const CoreString labelled("ring ", kMemManager);
    const struct
    {
        CoreString made;
        const char* text;
        MemoryLabel label;
    } concats[] = {
        {StringConcat(labelled, CoreString("tower")), "ring tower", kMemManager},
        {StringConcat(CoreString("tower "), labelled), "tower ring ", kMemString},
        {StringConcatStringCStr(labelled, "tower"), "ring tower", kMemManager},
        {StringConcatCStrString("the ", labelled), "the ring ", kMemManager},
        {StringConcatStringCStr(labelled, nullptr), "ring ", kMemManager},
    };
    for (const auto& c : concats)
    {
        EXPECT_EQ(Str(c.made), c.text);
        EXPECT_EQ(c.made.get_label(), c.label) << c.text;
    }
    const CoreString abxab("abxab");
    // The position is the highest index at which a match may start. "ab" occurs in "abxab" at 0
    // and 3, so a search from 2 finds 0 and a search from 3 finds 3. No match gives -1.
    const struct
    {
        const char* pattern;
        size_t length;
        size_t position;
        int64_t found;
    } lasts[] = {
        {"ab", 2, CoreString::npos, 3}, // from the end
        {"ab", 2, 2, 0},
        {"ab", 2, 3, 3},
        {"abz", 2, 4, 3},               // only the first length bytes count
        {"zz", 2, CoreString::npos, -1},
        {"", 0, 2, 2},                  // an empty pattern: the position itself
        {"", 0, 99, 5},                 // clamped to the end
        {"abxabx", 6, 0, -1},           // longer than the string
    };
    for (const auto& c : lasts)
        EXPECT_EQ(StringFindLast(abxab, c.pattern, c.position, c.length), c.found) << c.pattern << " from " << c.position;

    EXPECT_EQ(Str(StringTrimByCharset(" \t value \n", " \t\n")), "value");
    EXPECT_EQ(Str(StringTrimByCharset("   ", " ")), "");
    EXPECT_EQ(Str(StringTrimByCharset("x", " ")), "x");

    // The letters sit at 2 and 3 between two spaces on each side. Forward searches begin at the
    // given index and backward ones end on it, both inclusive: the last non-space up to 2 is 2,
    // and up to 1 there is none.
    CoreString s("  ab  ");
    EXPECT_EQ(StringFindFirstNotOf(s, " "), 2u);
    EXPECT_EQ(StringFindFirstNotOf(s, " ", 3), 3u);
    EXPECT_EQ(StringFindFirstNotOf(s, " ", 4), CoreString::npos);
    EXPECT_EQ(StringFindLastNotOf(s, " "), 3u);
    EXPECT_EQ(StringFindLastNotOf(s, " ", 2), 2u);
    EXPECT_EQ(StringFindLastNotOf(s, " ", 1), CoreString::npos);
    EXPECT_EQ(StringFindLastOf(s, "a"), 2u);
    EXPECT_EQ(StringFindLastOf(s, "b", 2), CoreString::npos);
    EXPECT_EQ(StringFindLastOf(CoreString(), "b"), CoreString::npos);

    // A scheme is one or more letters followed by "://"; the digit in "h1" and the single slash in
    // "http:/x" both disqualify.
    struct UrlCase
    {
        const char* text;
        bool scheme;
    } urls[] = {{"https://x", true}, {"file:///a", true}, {"://x", false}, {"h1://x", false}, {"http:/x", false}, {"", false}};
    for (const UrlCase& c : urls)
        EXPECT_EQ(StringHasURLScheme(c.text), c.scheme) << c.text;
}

TEST(StringUtils, ReserveAtLeastAndSwap)
{
    CoreString s("short");
    StringReserveAtLeast(s, 10); // below the inline capacity: nothing
    EXPECT_TRUE(s.is_inline());
    StringReserveAtLeast(s, 50);
    EXPECT_EQ(s.capacity(), 50u);
    StringReserveAtLeast(s, 20); // never shrinks
    EXPECT_EQ(s.capacity(), 50u);

    CoreString a("first string, long enough for the heap");
    CoreString b("second string, also long enough for the heap");
    // Taken before the swap: with equal labels the heap buffer itself must move, so b ends up
    // holding this same address.
    const char* bufferA = a.c_str();
    StringSwap(a, b);
    EXPECT_EQ(b.c_str(), bufferA); // buffers change hands
    EXPECT_EQ(Str(a), "second string, also long enough for the heap");

    CoreString c("inline");
    // With different labels the texts change places but each string keeps its own label, so memory
    // stays under the label it is accounted to.
    CoreString d("a string with another label, on the heap", kMemDefault);
    StringSwap(c, d);
    EXPECT_EQ(Str(c), "a string with another label, on the heap");
    EXPECT_EQ(Str(d), "inline");
    EXPECT_EQ(c.get_label(), kMemString);
    EXPECT_EQ(d.get_label(), kMemDefault);
}

TEST(StringUtils, HexTicksAndClipboard)
{
    const unsigned char bytes[] = {0x00, 0x7f, 0xab, 0xff};
    // Two digits for each of the four bytes plus a terminator. Output is lower case, while the
    // parser below accepts either case.
    char hex[9] = {};
    BytesToHex(bytes, 4, hex);
    EXPECT_STREQ(hex, "007fabff");
    unsigned char back[4];
    HexStringToBytes("007FabFF", 4, back);
    EXPECT_EQ(memcmp(back, bytes, 4), 0);

    int64_t ticks = 1;
    UnixSecondsToTicks(0, ticks);
    EXPECT_EQ(ticks, 621355968000000000LL);
    // One second more adds 10000000 ticks.
    UnixSecondsToTicks(1, ticks);
    EXPECT_EQ(ticks, 621355968010000000LL);
    ClearTicks(ticks);
    EXPECT_EQ(ticks, 0);
    // Rounds up to whole 32-bit words: 32 bits fit in one, 33 need two.
    EXPECT_EQ(BitCountToWordCount(0), 0u);
    EXPECT_EQ(BitCountToWordCount(1), 1u);
    EXPECT_EQ(BitCountToWordCount(32), 1u);
    EXPECT_EQ(BitCountToWordCount(33), 2u);

    EXPECT_TRUE(GetClipboardText().empty());
    CoreString text("copied text that is long enough for the heap");
    SetClipboardText(text);
    // Clearing the source shows that the clipboard holds its own copy.
    text.clear();
    EXPECT_EQ(Str(GetClipboardText()), "copied text that is long enough for the heap");
    // Restores the empty clipboard that this test expects at its start, so it can be repeated in
    // one process.
    SetClipboardText(CoreString());
}
