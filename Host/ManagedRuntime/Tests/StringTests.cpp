/*
 * Checks managed strings against expected text: conversion between UTF-8 and UTF-16, the encoding
 * registry, editing, searching, splitting and formatting. Many tests are tables whose results go
 * through U8 or Joined, so that null, empty and split values show up plainly in a failure. Lengths
 * and indexes count UTF-16 units, not characters. Some checks compare raw pointers, because
 * returning the same instance is part of what is expected.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Host/ManagedRuntime/Console.h"
#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using System::StringComparison;
using System::StringSplitOptions;

namespace
{
// Null prints as "(null)", which keeps it apart from an empty string.
std::string U8(Ref<String> s) { return s ? s->ToUtf8() : "(null)"; }

// The brackets make empty parts visible: "a" followed by an empty part gives "[a][]".
std::string Joined(Ref<System::Array<String>> parts)
{
    std::string out;
    for (Ref<String> p : *parts)
        out += "[" + U8(p) + "]";
    return out;
}

TEST(ManagedStringTest, Utf8ConversionKeepsEveryUnit)
{
    Ref<String> s = Str("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(s->get_Length(), 5) << "a, e-acute, euro, and a surrogate pair";
    // Index 3 is the high half of the surrogate pair; the low half is at 4, so index 5 further
    // down is one past the end and raises.
    EXPECT_EQ(s->get_Chars(3), 0xD83D);
    EXPECT_EQ(U8(s), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    Ref<String> lone = String::FromUtf16(u"x\xD800y", 3);
    EXPECT_EQ(U8(lone), "x\xED\xA0\x80y") << "a lone surrogate is written by itself";
    // The explicit length carries the text past its embedded zero byte.
    Ref<String> zero = String::FromUtf8("a\0b", 3);
    EXPECT_EQ(zero->get_Length(), 3);
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(Str("\xFF" "a")->get_Chars(0), 0xFFFD) << "bad UTF-8 decodes leniently";
    EXPECT_THROW(s->get_Chars(5), ManagedException);
}

// Each bad byte stands as one replacement character and decoding goes on at the next byte, so a sequence
// cut short or broken leaves its continuation bytes as replacements too; plain text around it is kept.
TEST(ManagedStringTest, BadUtf8DecodesByteByByte)
{
    // In the third row E2 announces three bytes but x cannot continue it. E2 becomes one
    // replacement, 82 on its own becomes another, and x is kept.
    const struct
    {
        const char* bytes;
        std::u16string units;
    } cases[] = {
        {"ab\xC3", u"ab\xFFFD"},
        {"\xC3\xA9\xC3", u"\xE9\xFFFD"},
        {"\xE2\x82x", u"\xFFFD\xFFFDx"},
        {"\x80z", u"\xFFFDz"},
        {"\xF8\x88\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"a\xF0\x9F\x98\x80\xE2\x82\xAC", u"a\xD83D\xDE00\x20AC"},
        {"\xF0\x9F\x98", u"\xFFFD\xFFFD\xFFFD"},
    };
    for (const auto& c : cases)
    {
        // Lengths come from strlen, so a row cannot contain a zero byte.
        Ref<String> s = String::FromUtf8(c.bytes, strlen(c.bytes));
        // Compares UTF-16 units directly, so a fault in converting back to UTF-8 cannot hide or
        // cause a difference.
        EXPECT_EQ(std::u16string(s->View()), c.units) << c.bytes;
    }
}

TEST(ManagedStringTest, TheEncodingRegistryTurnsTextIntoBytesAndBack)
{
    using System::Text::Encoding;
    // Lookup ignores case and accepts aliases, while webName is the canonical name: "latin1"
    // reports iso-8859-1. A character the encoding lacks becomes one '?', so the text read back
    // differs from the input in the ASCII and Latin-1 rows. Windows-1252 has the euro at 0x80 and
    // loses nothing.
    const struct
    {
        const char* name;
        const char* webName;
        int32_t codePage;
        std::vector<uint8_t> bytes; // of "caf\u00e9\u20ac"
        const char* back;           // those bytes read back
    } cases[] = {
        {"UTF-8", "utf-8", 65001, {'c', 'a', 'f', 0xc3, 0xa9, 0xe2, 0x82, 0xac}, "caf\xc3\xa9\xe2\x82\xac"},
        {"us-ascii", "us-ascii", 20127, {'c', 'a', 'f', '?', '?'}, "caf??"},
        {"ISO-8859-1", "iso-8859-1", 28591, {'c', 'a', 'f', 0xe9, '?'}, "caf\xc3\xa9?"},
        {"latin1", "iso-8859-1", 28591, {'c', 'a', 'f', 0xe9, '?'}, "caf\xc3\xa9?"},
        {"Windows-1252", "windows-1252", 1252, {'c', 'a', 'f', 0xe9, 0x80}, "caf\xc3\xa9\xe2\x82\xac"},
    };
    for (const auto& c : cases)
    {
        Ref<Encoding> e = Encoding::GetEncoding(Str(c.name));
        EXPECT_EQ(U8(e->get_WebName()), c.webName) << c.name;
        EXPECT_EQ(e->get_CodePage(), c.codePage) << c.name;
        Ref<System::Array<uint8_t>> bytes = e->GetBytes(Str("caf\xc3\xa9\xe2\x82\xac"));
        EXPECT_EQ(std::vector<uint8_t>(bytes->begin(), bytes->end()), c.bytes) << c.name;
        EXPECT_EQ(U8(e->GetString(bytes)), c.back) << c.name;
    }
    EXPECT_EQ(Encoding::GetEncoding(Str("utf8")).Get(), Encoding::get_UTF8().Get()) << "one instance per code page";
    EXPECT_EQ(Encoding::get_ASCII()->get_CodePage(), 20127);
    // 0xe9 is outside ASCII's seven bits and decodes as '?'.
    Ref<System::Array<uint8_t>> high = NewArray<uint8_t>({0x41, 0xe9});
    EXPECT_EQ(U8(Encoding::get_ASCII()->GetString(high)), "A?");
    // Windows-1252's unassigned bytes keep their values both ways.
    Ref<Encoding> windows = Encoding::GetEncoding(Str("cp1252"));
    Ref<String> unassigned = windows->GetString(NewArray<uint8_t>({0x81, 0x9d}));
    EXPECT_EQ(unassigned->get_Chars(0), 0x81);
    EXPECT_EQ((*windows->GetBytes(unassigned))[1], 0x9d);

    // Stays empty if nothing is raised, which makes the comparison below fail.
    std::string refused;
    try
    {
        Encoding::GetEncoding(Str("klingon-8"));
    }
    catch (const ManagedException& e)
    {
        refused = e.GetClass()->GetFullName() + ": " + U8(e.Get()->get_Message());
    }
    EXPECT_EQ(refused, "System.ArgumentException: 'klingon-8' is not a supported encoding name.");
    EXPECT_THROW(Encoding::GetEncoding(nullptr), ManagedException);
    EXPECT_THROW(Encoding::get_UTF8()->GetBytes(nullptr), ManagedException);
}

TEST(ManagedStringTest, EditingOperations)
{
    Ref<String> s = Str("  Hello, World  ");
    // After trimming, "World" starts at index 7. Pad widths are totals, so "7" padded to 3 gains
    // two zeros. A null element in Join counts as empty text but keeps its separator, which leaves
    // the trailing ", "; Concat treats null as empty too.
    struct Case
    {
        Ref<String> result;
        const char* expected;
    } cases[] = {
        {s->Trim(), "Hello, World"},
        {s->TrimStart(), "Hello, World  "},
        {s->TrimEnd(), "  Hello, World"},
        {Str("xxhixx")->Trim(NewArray<char16_t>({u'x'})), "hi"},
        {s->Replace(Str("o"), Str("0")), "  Hell0, W0rld  "},
        {s->Replace(u'l', u'L'), "  HeLLo, WorLd  "},
        {s->Trim()->Substring(7), "World"},
        {s->Trim()->Substring(0, 5)->ToUpper(), "HELLO"},
        {Str("\xC3\x89T\xC3\x89")->ToLower(), "\xC3\xA9t\xC3\xA9"},
        {Str("abc")->Insert(1, Str("-")), "a-bc"},
        {Str("abcdef")->Remove(2, 2), "abef"},
        {Str("7")->PadLeft(3, u'0'), "007"},
        {Str("ab")->PadRight(4), "ab  "},
        {String::Join(Str(", "), NewArray<String>({Str("a"), Str("b"), nullptr})), "a, b, "},
        {String::Concat(Str("a"), nullptr, Str("c")), "ac"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(U8(k.result), k.expected);
    Ref<String> trimmed = s->Trim();
    // Compares pointers: trimming text that has nothing to trim returns the string itself.
    EXPECT_EQ(trimmed->Trim().Get(), trimmed.Get()) << "an unchanged result is the same string";
}

TEST(ManagedStringTest, SearchingAndComparing)
{
    Ref<String> s = Str("Ring Tower");
    EXPECT_TRUE(s->StartsWith(Str("Ring")));
    EXPECT_FALSE(s->StartsWith(Str("ring")));
    EXPECT_TRUE(s->StartsWith(Str("ring"), StringComparison::OrdinalIgnoreCase));
    EXPECT_TRUE(s->EndsWith(Str("ower")));
    // The suffix is one unit longer than the string, so the answer is false and not an
    // out-of-range error.
    EXPECT_FALSE(s->EndsWith(Str("Ring Tower!")));
    EXPECT_TRUE(s->Contains(Str("g T")));
    EXPECT_EQ(s->IndexOf(u'T'), 5);
    EXPECT_EQ(s->IndexOf(Str("TOWER"), 0, StringComparison::InvariantCultureIgnoreCase), 5);
    // The search is case-sensitive and finds the final r at index 9.
    EXPECT_EQ(s->LastIndexOf(u'r'), 9);
    EXPECT_EQ(s->IndexOf(u'z'), -1);
    EXPECT_TRUE(String::Equals(Str("a"), Str("a")));
    EXPECT_TRUE(String::Equals(Str("abc"), Str("ABC"), StringComparison::OrdinalIgnoreCase));
    EXPECT_LT(String::CompareOrdinal(Str("a"), Str("b")), 0);
    // Null sorts before the empty string.
    EXPECT_LT(String::CompareOrdinal(nullptr, Str("")), 0);
    EXPECT_TRUE(String::IsNullOrEmpty(Str("")) && String::IsNullOrEmpty(nullptr));
    EXPECT_TRUE(String::IsNullOrWhiteSpace(Str(" \t")));
    EXPECT_EQ(Str("ab")->GetHashCode(), Str("ab")->GetHashCode());
    // Passed as an Object, a string is still compared by its text.
    EXPECT_TRUE(Str("ab")->Equals(Ref<Object>(Str("ab"))));
    EXPECT_THROW(s->StartsWith(nullptr), ManagedException);
}

TEST(ManagedStringTest, Splitting)
{
    EXPECT_EQ(Joined(Str("a,b,,c")->Split(u',')), "[a][b][][c]");
    EXPECT_EQ(Joined(Str("a,b,,c")->Split(u',', StringSplitOptions::RemoveEmptyEntries)), "[a][b][c]");
    // The typed null selects the overload that takes an array of characters.
    EXPECT_EQ(Joined(Str("a b\tc")->Split(Ref<System::Array<char16_t>>())), "[a][b][c]") << "null separators split at white space";
    EXPECT_EQ(Joined(Str("1::2::3")->Split(NewArray<String>({Str("::")}), StringSplitOptions::None)), "[1][2][3]");
    // Empty input gives one empty part, not an empty array.
    EXPECT_EQ(Joined(Str("")->Split(u',')), "[]");
}

TEST(ManagedStringTest, CompositeAndNumericFormatting)
{
    // In "{0,4}" a positive width aligns right and a negative one aligns left. Doubled braces
    // stand for literal ones, so "{{{0}}}" puts braces round the value. "#.#" drops the fraction
    // and the point of 2.0. Floats print in short form, an enum by its name and null as nothing,
    // which leaves the trailing space after "Angry".
    struct Case
    {
        Ref<String> result;
        const char* expected;
    } cases[] = {
        {String::Format(Str("Level {0} of {1}"), 3, 10), "Level 3 of 10"},
        {String::Format(Str("{0:F2}|{1:D3}|{2:X}"), 1.5f, 7, 255), "1.50|007|FF"},
        {String::Format(Str("{0,4}|{0,-4}|"), 12), "  12|12  |"},
        {String::Format(Str("{{{0}}}"), Str("x")), "{x}"},
        {String::Format(Str("{0:N0} {1:0.00} {2:00} {3:#.#}"), 1234567, 3.14159, 5, 2.0), "1,234,567 3.14 05 2"},
        {String::Format(Str("{0} {1} {2}"), 0.1f, 1.0f / 3.0f, 1e10f), "0.1 0.3333333 1E+10"},
        {String::Format(Str("{0} {1} {2}"), true, Box(TestGame::Mood::Angry), nullptr), "True Angry "},
        {String::Format(Str("{0:P1}"), 0.256), "25.6 %"},
        {String::Format(Str("{0}"), -2.5), "-2.5"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(U8(k.result), k.expected);
    // Index 1 needs a second argument, and only one is given.
    EXPECT_THROW(String::Format(Str("{1}"), 1), ManagedException);
    // The placeholder is never closed.
    EXPECT_THROW(String::Format(Str("{0"), 1), ManagedException);
}
} // namespace
