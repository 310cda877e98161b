// The game's sources: the shipped ones read, and content that would fail at run time refused by file and
// field.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Tools/ContentBuilder/Build/GameSources.h"

namespace
{
// "A" passes every check and is the ring the other texts lean on. "Open" differs from it only in
// gapCentre and "Sharp" only in danger, so a refusal of either points at that one field. "F" and
// "Disc" have a gap of 0.
const char kRings[] = R"({"pieces": 12, "innerRadius": 2, "outerRadius": 9, "thickness": 1.5,
    "rings": [{"name": "A", "gapCentre": 20, "gap": 3, "danger": 0}, {"name": "F", "gapCentre": 0, "gap": 0, "danger": 0, "tag": "Finish"},
        {"name": "Disc", "gapCentre": 0, "gap": 0, "danger": 11}, {"name": "Open", "gapCentre": 200, "gap": 3, "danger": 0},
        {"name": "Sharp", "gapCentre": 20, "gap": 3, "danger": 1}],
    "bonus": {"name": "Bonus", "size": 2, "tag": "PowerUp"}})";
// One unlock marker calls for two prices. There is no "skins" field here, and the text is still
// accepted although there is a mission.
const char kBall[] = R"({"radius": 0.6, "offset": [0, 8, -6], "dragAtTop": 0.2, "dragAtBottom": 0.6, "friction": 0, "bounciness": 0.9,
    "unlockMarkers": 1, "unlockPrices": [10, 20], "gravity": [0, -200, 0], "fixedTimestep": 0.004, "camera": {"heightOffset": 10, "pitch": 12}})";
const char kMissions[] = R"({"missions": [{"kind": 0, "target": 3, "text": "levels"}]})";
const char kStrings[] = "\"best\",\"Best\"\n\"new_best\",\"New\"\n\"completed\",\"done\"\n\"levels\",\"Win {0}\"\n";

// Writes a JSON array of that many threes: Counts(3) gives "[3, 3, 3]", and Counts(0) gives "[]".
// The first entry goes in without a comma.
std::string Counts(int entries)
{
    std::string list = "[";
    for (int i = 0; i < entries; ++i)
        list += i ? ", 3" : "3";
    return list + "]";
}

// pool0 is pasted in as raw JSON, so it brings its own brackets and quotes, while finish is a bare
// name that gets its quotes here. entries changes only the kind0 table; the other three keep 91.
// The tests edit the result by searching for exact text, so the spacing after each colon matters.
std::string Tower(const std::string& pool0 = "[\"A\"]", int entries = 91, const std::string& finish = "F")
{
    const std::string counts = Counts(entries);
    return R"({"startHeight": 80, "dragThreshold": 0.01, "dragSensitivity": 360, "maxDragDelta": 50,
        "pools": {"kind0": )" + pool0 + R"(, "kind1": ["A"], "kind2": ["A"], "kind3": ["A"]},
        "finish": ")" + finish + R"(", "rescue": "A", "bonus": "Bonus",
        "counts": {"kind0": )" + counts + R"(, "kind1": )" + Counts(91) + R"(, "kind2": )" + Counts(91) + R"(, "kind3": )" + Counts(91) + "}}";
}

TEST(GameSources, TheShippedSourcesAreRead)
{
    GameSources sources;
    ASSERT_TRUE(ReadGameSources(ORVIX_CONTENT_SOURCE_DIR "/Game", sources));
    EXPECT_EQ(sources.tower.counts[0].size(), 91u);
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_NE(sources.FindRing("RingA"), nullptr);
    EXPECT_EQ(sources.FindRing("RingA")->gap, 3);
    EXPECT_EQ(sources.ball.unlockPrices.size(), static_cast<size_t>(sources.ball.unlockMarkers) + 1);
    EXPECT_GE(sources.missions.size(), 10u);
    EXPECT_EQ(sources.ball.skins.size(), sources.missions.size() + 1) << "a skin per mission and the ball's own";
    // Harder as the level grows: never fewer rings, nor fewer rings with danger pieces, than the level before.
    const auto rings = [&](int level, int fromKind) {
        // Levels count from 0 here. Each kind is divided by 3 separately and rounds down, so
        // entries of 3, 6, 0 and 4 make 1 + 2 + 0 + 1 = 4 rings. A fromKind of 0 sums every kind,
        // and 2 leaves out the first two.
        int n = 0;
        for (int kind = fromKind; kind < TowerSource::kKinds; ++kind)
            n += sources.tower.counts[kind][level] / 3;
        return n;
    };
    // Starts at 1 because the first level has none before it; the messages add 1 to give the
    // level's number as counted from 1.
    for (int level = 1; level < TowerSource::kLevels; ++level)
    {
        EXPECT_GE(rings(level, 0), rings(level - 1, 0)) << "level " << level + 1;
        EXPECT_GE(rings(level, 2), rings(level - 1, 2)) << "level " << level + 1;
    }
    // The loop would also pass for a table that never changes, so this asks for a real rise
    // between two distant levels.
    EXPECT_GT(rings(90, 2), rings(10, 2));
}

TEST(GameSources, ContentThatWouldFailAtRunTimeIsRefusedByFileAndField)
{
    const std::string tower = Tower();
    GameSources sources;
    // The unchanged texts must be accepted first; otherwise a refusal below could come from a
    // fault they all share rather than from the one edit under test.
    ASSERT_TRUE(ReadGameSourceTexts(tower.c_str(), kRings, kBall, kMissions, kStrings, sources));
    // Towers a player could not win: a disc of danger pieces, a first ring whose gap lies under the ball, a
    // first ring with its danger piece under it, a level that starts on a kind turned at random.
    std::string disc = Tower();
    // The search text is 14 characters long and matches only in "pools", since the "kind2" under
    // "counts" is followed by numbers.
    disc.replace(disc.find("\"kind2\": [\"A\"]"), 14, "\"kind2\": [\"Disc\"]");
    // The pool of sharpStart also holds "A", which is accepted alone, so its refusal shows that
    // one bad ring among the possible first rings is enough.
    const std::string openStart = Tower("[\"Open\"]"), sharpStart = Tower("[\"A\", \"Sharp\"]");
    std::string lateStart = Tower(), noRescueGap = Tower();
    // Leaves kind0 with 0 and kind1 with 2 on the first level. Both are below 3 and so make no
    // ring, which leaves kind2 to start the level. Each replacement is as long as what it
    // replaces, so positions in the text do not shift.
    lateStart.replace(lateStart.find("\"kind0\": [3"), 11, "\"kind0\": [0").replace(lateStart.find("\"kind1\": [3"), 11, "\"kind1\": [2");
    noRescueGap.replace(noRescueGap.find("\"rescue\": \"A\""), 13, "\"rescue\": \"F\"");
    const std::string emptyPool = Tower("[]"), shortTable = Tower("[\"A\"]", 90), unknownRing = Tower("[\"Z\"]"), noFinish = Tower("[\"A\"]", 91, "Q");
    // The position is found in one temporary copy and used in another, which works because both
    // hold the same text.
    const std::string ballWithoutPrice = std::string(kBall).replace(std::string(kBall).find("[10, 20]"), 8, "[10]");
    const std::string noGravity = std::string(kBall).replace(std::string(kBall).find("\"gravity\""), 9, "\"gravite\"");
    // Inserts before the last brace, because the first one closes the nested "camera" object. The
    // lambda returns by value, so the string outlives the temporary that insert refers to.
    const auto withSkins = [](const std::string& skins) { return std::string(kBall).insert(std::string(kBall).rfind('}'), ", \"skins\": " + skins); };
    // One mission needs two skins, so this is the accepted form that the three faulty lists below
    // depart from.
    const std::string twoSkins = withSkins(R"([{"colour": [1, 0, 0]}, {"colour": [0, 1, 0]}])");
    ASSERT_TRUE(ReadGameSourceTexts(tower.c_str(), kRings, twoSkins.c_str(), kMissions, kStrings, sources));
    ASSERT_EQ(sources.ball.skins.size(), 2u);
    EXPECT_EQ(sources.ball.skins[1].y, 1.0f);
    const std::string oneSkin = withSkins(R"([{"colour": [1, 0, 0]}])"), brightSkin = withSkins(R"([{"colour": [1, 0, 0]}, {"colour": [0, 2, 0]}])");
    const std::string bareSkin = withSkins(R"([{"colour": [1, 0, 0]}, [0, 1, 0]])");
    const struct
    {
        // The texts are held as strings, so the c_str pointers passed in the loop stay valid
        // during each call.
        std::string tower, rings, ball, missions, strings;
        const char* error;
    } cases[] = {
        {emptyPool, kRings, kBall, kMissions, kStrings, "Tower.json cannot be used: field \"pools.kind0\": an empty pool."},
        {disc, kRings, kBall, kMissions, kStrings, "field \"pools.kind2\": names the ring \"Disc\", which has no gap: the ball could pass it only by smashing it."},
        {noRescueGap, kRings, kBall, kMissions, kStrings, "field \"rescue\": names the ring \"F\", which has no gap"},
        {openStart, kRings, kBall, kMissions, kStrings, "field \"counts.kind0[0]\": level 1 starts on the ring \"Open\", whose gap or danger pieces lie under the ball"},
        {sharpStart, kRings, kBall, kMissions, kStrings, "level 1 starts on the ring \"Sharp\""},
        {lateStart, kRings, kBall, kMissions, kStrings, "field \"counts.kind2[0]\": level 1 starts on a ring of a kind that is turned at random before it is placed."},
        {shortTable, kRings, kBall, kMissions, kStrings, "Tower.json cannot be used: field \"counts.kind0\": holds 90 levels, not 91."},
        {unknownRing, kRings, kBall, kMissions, kStrings, "field \"pools.kind0\": names the ring \"Z\", which Rings.json does not define."},
        {noFinish, kRings, kBall, kMissions, kStrings, "field \"finish\": names the ring \"Q\""},
        {"{", kRings, kBall, kMissions, kStrings, "The game content Tower.json cannot be used: "},
        {tower, kRings, ballWithoutPrice, kMissions, kStrings, "Ball.json cannot be used: field \"unlockPrices\": needs one price per unlock marker and one more (2)."},
        {tower, kRings, noGravity, kMissions, kStrings, "Ball.json cannot be used: field \"gravity\": missing."},
        {tower, kRings, oneSkin, kMissions, kStrings, "Ball.json cannot be used: field \"skins\": needs one skin per mission of Missions.json and one more (2)."},
        {tower, kRings, brightSkin, kMissions, kStrings, "Ball.json cannot be used: field \"skins[1].colour\": not from 0 to 1."},
        {tower, kRings, bareSkin, kMissions, kStrings, "Ball.json cannot be used: field \"skins[1]\": not an object with a colour."},
        {tower, kRings, kBall, R"({"missions": []})", kStrings, "Missions.json cannot be used: field \"missions\": not a list of missions."},
        {tower, kRings, kBall, kMissions, "\"best\",\"Best\"\n", "Strings.csv cannot be used: no line for the key \"new_best\"."},
        {tower, R"({"pieces": 12, "innerRadius": 2, "outerRadius": 9, "thickness": 1.5, "rings": [{"name": "A", "gapCentre": 0, "gap": 12, "danger": 0}],
            "bonus": {"name": "Bonus", "size": 2, "tag": "PowerUp"}})", kBall, kMissions, kStrings,
            "Rings.json cannot be used: field \"rings[0]\": the gap and the danger pieces must leave at least one piece of the ring."},
    };
    for (const auto& c : cases)
    {
        // Made anew for each case, so the count below covers this call alone.
        LogCapture log;
        EXPECT_FALSE(ReadGameSourceTexts(c.tower.c_str(), c.rings.c_str(), c.ball.c_str(), c.missions.c_str(), c.strings.c_str(), sources)) << c.error;
        // Exactly one message per refusal. The assertion also guards the at(0) below, and its
        // failure ends the test, skipping the cases that remain.
        ASSERT_EQ(log.Count(), 1u) << c.error;
        // A substring match, which is why some cases give only the field and the reason without
        // the file name.
        EXPECT_NE(log.Entries().at(0).message.find(c.error), std::string::npos) << log.Entries().at(0).message;
    }
}
} // namespace

// Themes: nine palettes of every painted material, each colour four numbers.
TEST(GameSourceTest, ThemesNeedNinePalettesOfFourNumberColours)
{
    auto material = [](const std::string& name, const std::string& colour) {
        return "{\"name\": \"" + name + "\", \"base\": \"Ring\", \"colors\": {\"_ColorA\": " + colour + "}}";
    };
    // count sets the length of the list and colour goes into every material of every theme. The
    // materials after the list keep a valid colour, so a faulty argument can only be refused
    // inside "themes".
    auto themes = [&](int count, const std::string& colour) {
        std::string t = "{\"main\": \"Ring\", \"target2\": \"Danger\", \"target3\": \"Column\", \"target4\": \"Ring\", \"blend\": \"Column\", \"themes\": [";
        for (int i = 0; i < count; ++i)
        {
            const std::string m = material("T", colour);
            t += std::string(i ? "," : "") + "{\"main\": " + m + ", \"target2\": " + m + ", \"target3\": " + m + ", \"target4\": " + m +
                ", \"blendStart\": " + m + ", \"blendEnd\": " + m + "}";
        }
        const std::string m = material("X", "[1, 1, 1, 1]");
        return t + "], \"fever\": " + m + ", \"mirror\": " + m + ", \"accent1\": " + m + ", \"accent2\": " + m + ", \"randomSource\": " + m +
            ", \"background\": " + m + "}";
    };
    ThemesSource good;
    ASSERT_TRUE(ReadThemes(themes(9, "[0.2, 0.4, 0.8, 1]").c_str(), good));
    ASSERT_EQ(good.themes.size(), 9u);
    // Looks at the last material of the last theme, so the whole list must have been read; index 2
    // is the third number, 0.8.
    EXPECT_EQ(good.themes[8].blendEnd.colours.at(0).second.at(2), 0.8f);
    const struct
    {
        // In the second case all nine themes carry the three-number colour, yet the one message
        // expected names the first material of the first theme.
        std::string text;
        const char* error;
    } cases[] = {
        {themes(8, "[0, 0, 0, 1]"), "Themes.json cannot be used: field \"themes\": not a list of 9 themes."},
        {themes(9, "[0, 0, 1]"), "field \"themes[0].main.colors._ColorA\": not four numbers."},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        ThemesSource out;
        EXPECT_FALSE(ReadThemes(c.text.c_str(), out)) << c.error;
        ASSERT_EQ(log.Count(), 1u) << c.error;
        EXPECT_NE(log.Entries().at(0).message.find(c.error), std::string::npos) << log.Entries().at(0).message;
    }
}
