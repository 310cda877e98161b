/*
 * Runs patterns through the managed Regex class and checks match counts, positions, numbered
 * groups and the exceptions raised for bad input. Cells flattens one group of a whole match
 * collection into a string, which lets the table compare results as plain text.
 */
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/Regex.h"
#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using System::Text::RegularExpressions::MatchCollection;
using System::Text::RegularExpressions::Regex;
using System::Text::RegularExpressions::RegexOptions;

namespace
{
std::string Cells(Ref<MatchCollection> found, int32_t group)
{
    std::string out;
    for (int32_t i = 0; i < found->get_Count(); ++i)
    {
        // A group that took no part in the match prints as "-", while one that captured empty text
        // prints as "[]".
        auto g = found->get_Item(i)->get_Groups()->get_Item(group);
        out += g->get_Success() ? "[" + g->get_Value()->ToUtf8() + "]" : "-";
    }
    return out;
}

TEST(ManagedRegexTest, MatchesGiveTheirNumberedGroups)
{
    // The first row shows that doubled quotes come back as written. In the x* row, "ab" gives
    // empty matches at 0, 1 and 2, the last at the end of the input.
    const struct
    {
        const char* pattern;
        RegexOptions options;
        const char* input;
        int32_t group;
        const char* cells;
    } cases[] = {
        {"\"(?<c>(?:[^\"]|\"\")*)\"", RegexOptions::ExplicitCapture, "\"key\",\"a \"\"b\"\"\",\"\"", 1, "[key][a \"\"b\"\"][]"},
        {"(a)(x)?", RegexOptions::None, "aa", 2, "--"},
        {"(a)(x)?", RegexOptions::None, "aa", 1, "[a][a]"},
        {"(?:a)(b)", RegexOptions::ExplicitCapture, "abab", 1, "--"}, // unnamed groups do not capture
        {"(?<n>b)", RegexOptions::ExplicitCapture, "abab", 1, "[b][b]"},
        {"x*", RegexOptions::None, "ab", 0, "[][][]"}, // empty matches advance one unit at a time
        {"\xC3\xA9.", RegexOptions::None, "\xC3\xA9\xF0\x9F\x98\x80!", 0, "[\xC3\xA9\xF0\x9F\x98\x80]"}, // a pair is one character
        {"A", RegexOptions::IgnoreCase, "a", 0, "[a]"},
    };
    for (const auto& c : cases)
    {
        Ref<Regex> r = New<Regex>(Str(c.pattern), c.options);
        EXPECT_EQ(Cells(r->Matches(Str(c.input)), c.group), c.cells) << c.pattern << " on " << c.input;
    }
    Ref<Regex> r = New<Regex>(Str("b+"));
    EXPECT_TRUE(r->IsMatch(Str("abbc")));
    EXPECT_EQ(r->Match(Str("abbc"))->get_Index(), 1);
    EXPECT_EQ(r->Match(Str("abbc"))->get_Length(), 2);
    // A failed Match gives a Ref that tests false, so it has to be tested before use.
    EXPECT_FALSE(r->Match(Str("ac")));
    // A group number the pattern does not have yields an unsuccessful group, not an exception.
    EXPECT_FALSE(r->Match(Str("abbc"))->get_Groups()->get_Item(5)->get_Success());
}

TEST(ManagedRegexTest, BadPatternsAndNullInputsRaise)
{
    std::string text;
    try
    {
        New<Regex>(Str("(unclosed"));
    }
    catch (const ManagedException& e)
    {
        text = e.Get()->GetType()->get_FullName()->ToUtf8() + ": " + e.Get()->get_Message()->ToUtf8();
    }
    // Offset 9 is the end of the nine-character pattern, where the closing bracket is missed. Only
    // the start of the message is compared. If nothing is raised, text stays empty and this fails.
    EXPECT_EQ(text.rfind("System.ArgumentException: Invalid pattern '(unclosed' at offset 9.", 0), 0u) << text;
    Ref<Regex> r = New<Regex>(Str("a"));
    EXPECT_THROW(r->Matches(nullptr), ManagedException);
    // A lone surrogate in the subject is matched around, not refused.
    EXPECT_EQ(r->Matches(String::FromUtf16(u"a\xD800" u"a", 3))->get_Count(), 2);
}
} // namespace
