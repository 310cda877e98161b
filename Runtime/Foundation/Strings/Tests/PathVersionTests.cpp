/*
 * Checks the path helpers, the version parser and the UTF-16 string through tables of inputs and
 * expected results. Str turns each CoreString result into a std::string, so that a mismatch prints
 * readable text. The version cases also capture the console, because a rejected string must both
 * return false and log one error. The UTF-16 test runs one object through owning, copied, borrowed
 * and empty states in turn, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Foundation/Strings/Version.h"
#include "Runtime/Foundation/Strings/Tests/StringsTestSupport.h"

TEST(PathUtils, JoinAndSplitNames)
{
    // Exactly one slash joins the two parts, however many of them bring their own, and an empty
    // part adds none: "a/" + "/b" gives "a/b", but "a" + "" stays "a".
    struct Join
    {
        const char *base, *name, *expected;
    } joins[] = {{"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"/", "/", "/"}};
    for (const Join& c : joins)
        EXPECT_EQ(Str(AppendPathName(c.base, c.name)), c.expected) << c.base << " + " << c.name;

    // A dot counts as an extension only in the last component, so "dir.d/file" has none, and only
    // the last dot splits, so "file.tar.gz" gives "gz". A trailing slash means an empty last
    // component: "a/b/" has last "" and parent "a". Standardizing drops a single leading slash but
    // leaves "//a" and "///" alone.
    struct Component
    {
        const char* path;
        const char *extension, *withoutExtension, *last, *parent, *withoutFirst, *standardized;
    } cases[] = {
        {"dir.d/file", "", "dir.d/file", "file", "dir.d", "file", "dir.d/file"},
        {"file.tar.gz", "gz", "file.tar", "file.tar.gz", "", "", "file.tar.gz"},
        {"a/b/c", "", "a/b/c", "c", "a/b", "b/c", "a/b/c"},
        {"a/b/", "", "a/b/", "", "a", "b/", "a/b/"},
        {"/a", "", "/a", "a", "/", "a", "a"},
        {"a", "", "a", "a", "", "", "a"},
        {"//a", "", "//a", "a", "/", "/a", "//a"},
        {"x//y.png", "png", "x//y", "y.png", "x", "/y.png", "x//y.png"},
        {"///", "", "///", "", "", "//", "///"},
        {"", "", "", "", "", "", ""},
    };
    for (const Component& c : cases)
    {
        CoreString p(c.path);
        EXPECT_EQ(Str(GetPathNameExtension(p)), c.extension) << c.path;
        EXPECT_EQ(Str(DeletePathNameExtension(p)), c.withoutExtension) << c.path;
        EXPECT_EQ(Str(GetLastPathNameComponent(p)), c.last) << c.path;
        EXPECT_EQ(Str(DeleteLastPathNameComponent(p)), c.parent) << c.path;
        EXPECT_EQ(Str(PathWithoutFirstComponent(p)), c.withoutFirst) << c.path;
        EXPECT_EQ(Str(StandardizePathName(p)), c.standardized) << c.path;
    }
    EXPECT_EQ(Str(AppendPathNameExtension("level", "assets")), "level.assets");
    EXPECT_EQ(Str(AppendPathNameExtension("level", "")), "level");

    const char text[] = "/a//b/c/";
    // The length excludes the terminator. Empty pieces from leading, doubled and trailing slashes
    // are dropped, which leaves a, b and c.
    dynamic_array<CoreString> parts = SplitPath(text, sizeof(text) - 1, '/');
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(Str(parts[0]), "a");
    EXPECT_EQ(Str(parts[2]), "c");
    EXPECT_EQ(parts.get_label(), kMemString);
}

TEST(PathUtils, PrefixesAndBackslashes)
{
    char path[] = "C:\\data\\level0";
    ConvertBackslashesToSlashes(path);
    EXPECT_STREQ(path, "C:/data/level0");

    // An anchored prefix must match at the start, otherwise the path comes back whole; unanchored,
    // it may match further in. Slashes after the match are skipped too, so "Data//level0" gives
    // "level0". Without a match the unanchored form still drops the leading slash of "/level0".
    struct Skip
    {
        const char *path, *prefix;
        bool anchored;
        const char* rest;
    } skips[] = {
        {"Data//level0", "Data", true, "level0"},
        {"Other/Data/level0", "Data", true, "Other/Data/level0"},
        {"Other/Data/level0", "Data", false, "level0"},
        {"/level0", "Data", false, "level0"},
        {"Da", "Data", true, "Da"},
    };
    for (const Skip& c : skips)
        EXPECT_STREQ(SkipPathPrefix(c.path, c.prefix, strlen(c.prefix), c.anchored), c.rest) << c.path;

    EXPECT_EQ(Str(RemapPathPrefix("old\\sub\\file", "old", "new\\root")), "new/root/sub/file");
    EXPECT_EQ(Str(RemapPathPrefix("xy", "a longer prefix", "new")), "new"); // nothing read past the path
}

TEST(Version, ParseAndCompare)
{
    // Release letters map to a=0, b=1, f=2, p=3 and x=4, in either case. A string that ends before
    // the letter gets type 2, so "2.1" equals 2.1.0f0. The number after x is ignored, and numbers
    // too large for 32 bits stop at 2147483647. On an error the fields read so far are kept and
    // the type is 0: "5,0" leaves major 5.
    struct Case
    {
        const char* text;
        Version expected;
        const char* error;
    } cases[] = {
        {"2.1", {2, 1, 0, 2, 0}, nullptr},
        {"5.0.0a1", {5, 0, 0, 0, 1}, nullptr},
        {"5.0.0A1", {5, 0, 0, 0, 1}, nullptr},
        {"2017.4.3f12", {2017, 4, 3, 2, 12}, nullptr},
        {"1.2.3p4junk", {1, 2, 3, 3, 4}, nullptr},
        {"1.2.3x7", {1, 2, 3, 4, 0}, nullptr},
        {"1.2.3b", {1, 2, 3, 1, 0}, nullptr},
        {"", {0, 0, 0, 2, 0}, nullptr},
        {"99999999999", {2147483647, 0, 0, 2, 0}, nullptr},
        {"5,0", {5, 0, 0, 0, 0}, "Invalid version provided - separator (.) or end of string expected, got ,"},
        {"v5", {0, 0, 0, 0, 0}, "Invalid version provided - number digit(0 - 9) or end of string expected, got v"},
        {"1.2.3q1", {1, 2, 3, 0, 0}, "Invalid version provided - release type(a|b|f|p|x) or end of string expected, got q"},
        {"1.2.3a-", {1, 2, 3, 0, 0}, "Invalid version provided - number digit(0 - 9) or end of string expected, got -"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        Version v;
        // A stale value shows that the parser resets the fields itself: "v5" fails at its first
        // character and must still leave major at 0.
        v.major = 77;
        EXPECT_EQ(ParseVersionString(v, c.text), c.error == nullptr) << c.text;
        const int32_t got[] = {v.major, v.minor, v.patch, v.releaseType, v.releaseNumber};
        const int32_t want[] = {c.expected.major, c.expected.minor, c.expected.patch, c.expected.releaseType, c.expected.releaseNumber};
        EXPECT_EQ(std::vector<int32_t>(got, got + 5), std::vector<int32_t>(want, want + 5)) << c.text;
        if (c.error == nullptr)
        {
            EXPECT_TRUE(console.Lines().empty()) << c.text;
        }
        else
        {
            ASSERT_EQ(console.Lines().size(), 1u) << c.text;
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // message must be followed by a line break, and more text may come after it.
            EXPECT_EQ(console.Lines()[0].text.rfind(std::string(c.error) + "\n", 0), 0u) << console.Lines()[0].text;
            EXPECT_EQ(console.Lines()[0].level, kConsoleLevelError);
        }
    }

    auto parse = [](const char* t) {
        Version v;
        ParseVersionString(v, t);
        return v;
    };
    // Fields are compared from major down to release number, and the first difference decides:
    // 5.0.9 is less than 5.1 because minor is looked at before patch. Equal versions are not less,
    // as a strict ordering needs.
    EXPECT_TRUE(VersionLess(parse("5.0.0a1"), parse("5.0.0b1")));
    EXPECT_FALSE(VersionLess(parse("5.0.0b1"), parse("5.0.0a1")));
    EXPECT_FALSE(VersionLess(parse("5.0.0a1"), parse("5.0.0a1")));
    EXPECT_TRUE(VersionLess(parse("4.6.0f1"), parse("5.0.0a1")));
    EXPECT_TRUE(VersionLess(parse("5.0.0f1"), parse("5.0.0f2")));
    EXPECT_TRUE(VersionLess(parse("5.0.9"), parse("5.1")));
}

TEST(UTF16String, ConvertsCopiesAndBorrows)
{
    // The ten bytes hold characters of 1, 2, 3 and 4 bytes; the last needs a surrogate pair, hence
    // five units.
    UTF16String s("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", kMemDefault); // A, e-acute, euro sign, U+1F600
    ASSERT_EQ(s.length, 5);
    const char16_t expected[] = {u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00};
    EXPECT_EQ(memcmp(s.text, expected, sizeof(expected)), 0);
    EXPECT_TRUE(s.owns);
    EXPECT_EQ(s.label, kMemDefault);

    // In order: an overlong slash, an encoded surrogate, a value above 0x10FFFF, a sequence cut
    // short after valid text, a lone continuation byte and a byte that can't start a sequence. The
    // valid "ab" is dropped as well, since a bad string converts to nothing.
    const char* invalid[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE2\x82", "\x80", "\xFF"};
    for (const char* text : invalid)
    {
        UTF16String bad(text);
        EXPECT_EQ(bad.length, 0) << text;
    }
    UTF16String empty("");
    EXPECT_EQ(empty.text, nullptr);
    EXPECT_FALSE(empty.owns);

    // Assignment copies the units but keeps the target's label, while the copy constructor takes
    // the source's.
    UTF16String copy; // label UTF16String
    copy = s;
    EXPECT_NE(copy.text, s.text);
    EXPECT_EQ(copy.length, 5);
    EXPECT_EQ(copy.label, kMemUTF16String);
    copy.Assign(copy.text + 1, 2); // a piece of its own buffer
    ASSERT_EQ(copy.length, 2);
    EXPECT_EQ(copy.text[0], 0x00E9);

    const char16_t managed[] = u"managed";
    copy.AssignBorrowed(managed, 7);
    EXPECT_EQ(copy.text, managed);
    EXPECT_FALSE(copy.owns);
    // Copying a borrowing string gives an owning one, so the copy doesn't depend on the lifetime
    // of the borrowed array.
    UTF16String fromBorrowed(copy);
    EXPECT_NE(fromBorrowed.text, managed);
    EXPECT_TRUE(fromBorrowed.owns);
    LabeledBufferFree(fromBorrowed);
    EXPECT_EQ(fromBorrowed.text, nullptr);
    copy.Assign(nullptr, 0);
    EXPECT_EQ(copy.text, nullptr);
}
