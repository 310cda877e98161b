// The text table: its cells, the language columns, bad lines skipped, lookups and labels.
#include "Game/Core/Tests/GameTestSupport.h"

#include "Game/Core/GameKeys.h"
#include "Game/Core/Localisation.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Testing/LogCapture.h"

namespace GameTests
{
namespace
{
// Checks the text table from raw text to visible label: splitting lines into quoted cells,
// choosing a language column, looking keys up and writing the result to a Text component. The
// parsing tests feed their own text through LoadText and read it back by key or straight from the
// stored map, while the label tests use the table in the test resources. This sample has a key and
// nine columns in its full lines, plus a short line, a repeated key and a blank line for the
// skipping rules.
const char kTable[] = "\"title\",\"Tower\",\"Turm\",\"Torre\",\"Torre\",\"Torre\",\"\xE5\xA1\x94\",\"\xE5\xA1\x94\",\"Tour\",\"\xD0\x91\xD0\xB0\xD1\x88\xD0\xBD\xD1\x8F\"\n"
                      "\"quote\",\"say \"\"{0}\"\" and {1}\\n\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                      "\"short\",\"only english\"\n"
                      "\"title\",\"again\",\"wieder\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                      "\"after\",\"read on\",\"weiter\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n"
                      "\n";

// Gives each test a new Localisation component in the scene, so no entries carry over from the
// previous test's table.
struct LocalisationFixture : GameFixture
{
    Ref<Localisation> table;
    void SetUp() override
    {
        GameFixture::SetUp();
        table = scene.With<Localisation>("Localisation");
    }
    // Dereferences the result without a check, which relies on a missing key giving kMissingText
    // rather than null.
    std::string Get(const char* key) { return table->Get(mr::Str(key))->ToUtf8(); }
};

TEST_F(LocalisationFixture, LanguagesChooseTheirColumn)
{
    // Columns count from the cell after the key, so 0 is the first text. The codes 10, 41, 6 and
    // -1 all give column 0, and the other eight reach columns 1 to 8 once each.
    const struct
    {
        int32_t language, column;
    } cases[] = {{10, 0}, {15, 1}, {21, 2}, {34, 3}, {28, 4}, {22, 5}, {40, 6}, {41, 0}, {6, 0}, {14, 7}, {30, 8}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Localisation::ColumnOf(c.language), c.column) << c.language;
}

TEST_F(LocalisationFixture, RepeatedKeysAndShortLinesAreSkippedAndTheRestRead)
{
    LogCapture log;
    // With column 1 the third line has a key and only column 0, so it is dropped instead of
    // falling back to its English text. The fourth line repeats "title" and loses to the first,
    // and reading still goes on to "after". The blank last line is not reported.
    table->LoadText(mr::Str(kTable), 1);
    EXPECT_EQ(Get("title"), "Turm");
    EXPECT_EQ(Get("after"), "weiter");
    EXPECT_EQ(Get("short"), Localisation::kMissingText);
    EXPECT_EQ(Get("nothing"), Localisation::kMissingText);
    // Asserted rather than expected, because the next two lines index both entries.
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Entries()[0].message, "Line 3 of the text table has no text for column 1; it is skipped.");
    EXPECT_EQ(log.Entries()[1].message, "Line 4 of the text table repeats the key 'title'; the first is kept.");
    EXPECT_EQ(table->get_LanguageIndex(), 1);
}

TEST_F(LocalisationFixture, LookupsReplaceTheirPlaceholdersOrEscapes)
{
    table->LoadText(mr::Str(kTable), 0);
    EXPECT_EQ(Get("short"), "only english");
    // A lookup without arguments turns the backslash and n in the cell into a real line break and
    // leaves {0} and {1} alone. The lookups with arguments below do the opposite: they fill the
    // placeholders and keep the two characters as they are.
    EXPECT_EQ(Get("quote"), "say \"{0}\" and {1}\n");
    EXPECT_EQ(table->Get(mr::Str("quote"), mr::Str("hi"))->ToUtf8(), "say \"hi\" and {1}\\n");
    EXPECT_EQ(table->Get(mr::Str("quote"), mr::Str("a"), mr::Str("b"))->ToUtf8(), "say \"a\" and b\\n");
    EXPECT_EQ(table->Get(mr::Str("none"), mr::Str("a"), mr::Str("b"))->ToUtf8(), Localisation::kMissingText);
    // Loading again replaces the earlier entries. If they stayed, "title" would count as repeated
    // and keep "Tower".
    table->LoadText(mr::Str(kTable), 8);
    EXPECT_EQ(Get("title"), "\xD0\x91\xD0\xB0\xD1\x88\xD0\xBD\xD1\x8F");
}

// A cell left open closes at its last doubled quote; broken UTF-16 belongs to no cell.
TEST_F(LocalisationFixture, CellsAreQuotedRunsWhereDoubledQuotesStandForOne)
{
    // Text outside quotes is ignored, so in the second case the cells are k, v and w, and column 1
    // is w. A lone surrogate spoils the cell around it, and scanning resumes at the next quote: in
    // "a?b","c" with ? as the surrogate, the quote after b opens a cell that holds just the comma.
    // Six quotes in a row make one cell of two quotes, which is a key without a text, so nothing
    // is stored.
    const struct
    {
        const char16_t* text;
        int32_t column;
        std::vector<std::pair<std::u16string, std::u16string>> stored;
    } cases[] = {
        {u"\"a\"\"b\",\"c\"\r\n\"d\" , \"e\"\"\"", 0, {{u"a\"b", u"c"}, {u"d", u"e\""}}},
        {u"x\"k\"y\"v\"z\"w\"", 1, {{u"k", u"w"}}},
        {u"\"k\",\"v\"\"w", 0, {{u"k", u"v"}}},
        {u"\"k\",\"x\"\"y\"\"z", 0, {{u"k", u"x\"y"}}},
        {u"\"k\",\"\xD83D\xDE00\"", 0, {{u"k", u"\xD83D\xDE00"}}},
        {u"\"k\",\"a\xD800" u"b\",\"c\"", 0, {{u"k", u","}}},
        {u"\"k\",\"x\"\"y\xDC00z\"", 0, {{u"k", u"x"}}},
        {u"\"k\xD800\",\"v\",\"w\"", 0, {{u",", u","}}},
        {u"\"k\",\"v\xD800\n\xDC00\",\"w\"\"\"", 0, {{u",", u""}}},
        {u"\"\"\"\"\"\"", 0, {}},
        {u"\"\"\"\",\"\"", 0, {{u"\"", u""}}},
    };
    for (const auto& c : cases)
    {
        const std::string shown = mr::Str(c.text)->ToUtf8();
        LogCapture log;
        table->LoadText(mr::Str(c.text), c.column);
        // The exact count together with the lookups below proves that the table holds these
        // entries and no others.
        ASSERT_EQ(table->m_Table->get_Count(), static_cast<int32_t>(c.stored.size())) << shown;
        for (const auto& [key, value] : c.stored)
        {
            Ref<String> stored;
            ASSERT_TRUE(table->m_Table->TryGetValue(String::FromUtf16(key), stored)) << shown;
            // Compares UTF-16 units, so a surrogate pair has to survive unchanged; the UTF-8 forms
            // serve the failure message.
            EXPECT_TRUE(stored->View() == value) << shown << " -> " << stored->ToUtf8();
        }
    }
}

TEST_F(LocalisationFixture, BadTextsLoadWhatTheyCan)
{
    // None of these texts yields a key with a text. For example, the four quotes are one cell
    // holding a single quote, with no column after it. The two long ones test length: 20000 quotes
    // form one huge cell, and 100000 letters form none.
    const std::string texts[] = {"", "\n\n\n", "\"unclosed,\"x\"", "no quotes at all", "\"\"\"\"", std::string(20000, '"'), std::string(100000, 'x')};
    for (const std::string& text : texts)
    {
        LogCapture log;
        table->LoadText(mr::Str(text), 0);
        EXPECT_EQ(Get("x"), Localisation::kMissingText);
    }
}

// A localised label shows its entry, upper-cased when asked, on its Text component; objects without one are
// left as they are.
TEST_F(LocalisationFixture, LocalisedLabelsWriteTheirTextComponent)
{
    // Labels read the scene's table, the test resources' one.
    Ref<GameObject> label = scene.Label("Title");
    Ref<LocalisedLabel> localised = label->AddComponentOf<LocalisedLabel>();
    localised->Key = mr::Str("new_best");
    localised->UpperCase = true;
    // The key and flag were set after the component was added, so the label has to be refreshed by
    // hand to show them.
    localised->Refresh();
    EXPECT_EQ(LabelText(label), "NEW BEST");
    Ref<GameObject> bare = scene.Make("Bare");
    Ref<LocalisedLabel> plain = bare->AddComponentOf<LocalisedLabel>();
    plain->Key = mr::Str("best");
    plain->Refresh();
    // A null label object has to be accepted quietly, just as the bare object without a Text is
    // above.
    SetLabelText(nullptr, mr::Str("nothing"));
    EXPECT_EQ(bare->GetComponentOf<OrvixEngine::UI::Text>(), nullptr);
}

// The first lookup loads the resources' table and keeps the column it chose in the preferences; a label's
// argument goes in before the case changes, so it is upper-cased with the rest.
TEST_F(LocalisationFixture, TheFirstLookupKeepsItsColumnAndALabelUpperCasesItsArgumentToo)
{
    // With a choice already stored, the check below could pass without the lookup having written
    // anything.
    OrvixEngine::PlayerPrefs::DeleteKey(mr::Str(GameKeys::kLocalisationColumn));
    EXPECT_EQ(Get("best"), "Best");
    EXPECT_EQ(PlayerPrefsGetInt(GameKeys::kLocalisationColumn, -1), Localisation::ColumnOf(OrvixEngine::Application::get_systemLanguage()));
    OrvixEngine::PlayerPrefs::DeleteKey(mr::Str(GameKeys::kLocalisationColumn));

    Ref<GameObject> label = scene.Label("Mission");
    Ref<LocalisedLabel> localised = label->AddComponentOf<LocalisedLabel>();
    localised->Key = mr::Str("mission");
    // "Win {0} levels" becomes "Win three levels" and then upper case; changing the case first
    // would leave "three" in lower case.
    localised->Argument = mr::Str("three");
    localised->UpperCase = true;
    localised->Refresh();
    EXPECT_EQ(LabelText(label), "WIN THREE LEVELS");
}

// A label with the random colour takes its tint from its gradient (one colour throughout here, so any point
// gives it); without the flag the tint stays.
TEST_F(LocalisationFixture, ARandomColourLabelTakesItsTintFromTheGradient)
{
    const ColorRGBA teal(0.25f, 0.5f, 0.75f, 1.0f);
    const GradientColorKey keys[2] = {{teal, 0.0f}, {teal, 1.0f}};
    const struct
    {
        bool random;
        OrvixEngine::Color expected;
    } cases[] = {{false, {1, 1, 1, 1}}, {true, {0.25f, 0.5f, 0.75f, 1}}};
    for (const auto& c : cases)
    {
        // Each case gets its own label, so the expected white is the tint of an untouched Text and
        // not a leftover.
        Ref<GameObject> label = scene.Label("Tinted");
        Ref<LocalisedLabel> localised = label->AddComponentOf<LocalisedLabel>();
        localised->Key = mr::Str("best");
        localised->RandomColour = c.random;
        // The gradient is set in both cases, which leaves the flag as the only difference between
        // them.
        localised->ColourGradient = mr::New<OrvixEngine::Gradient>();
        GradientSetColorKeys(*static_cast<::Gradient*>(localised->ColourGradient->m_Ptr), keys, 2);
        localised->Refresh();
        const OrvixEngine::Color tint = label->GetComponentOf<OrvixEngine::UI::Text>()->get_tintColor();
        EXPECT_NEAR(tint.r, c.expected.r, 1e-3f) << c.random;
        EXPECT_NEAR(tint.g, c.expected.g, 1e-3f) << c.random;
        EXPECT_NEAR(tint.b, c.expected.b, 1e-3f) << c.random;
    }
}
} // namespace
} // namespace GameTests
