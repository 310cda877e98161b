// The HUD's description: the shipped one read with its objects and screens in drawing order, and descriptions the
// game could not show refused by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Tools/ContentBuilder/Build/HUDContent.h"

namespace
{
std::string Canvas(const std::string& children, const std::string& canvas = R"("name": "HUD", "referenceResolution": [750, 1334], "matchWidthOrHeight": 0)")
{
    return "{\"canvas\": {" + canvas + ", \"children\": [" + children + "]}}";
}

// An empty HUD canvas beside a skin canvas of the given members.
std::string SkinCanvas(const std::string& members)
{
    std::string document = Canvas("");
    document.pop_back();
    return document + ", \"skinCanvas\": {" + members + "}}";
}

TEST(HUDSource, TheShippedDescriptionIsReadInDrawingOrder)
{
    std::ifstream file(ORVIX_CONTENT_SOURCE_DIR "/Game/HUD.json");
    std::stringstream text;
    text << file.rdbuf();
    HUDSource hud;
    ASSERT_TRUE(ReadHUDText(text.str().c_str(), hud));
    ASSERT_EQ(hud.nodes.size(), 13u);
    const auto top = [&](const std::string& name) -> const NodeSource& {
        for (const NodeSource& n : hud.nodes)
            if (n.name == name)
                return n;
        ADD_FAILURE() << "no object " << name;
        return hud.nodes[0];
    };
    // The start panel: a full-screen button around the start band.
    const NodeSource& start = hud.nodes[0];
    EXPECT_EQ(start.name, "StartPanel");
    EXPECT_EQ(start.button, "StartGame");
    EXPECT_EQ(start.screenField, "StartPanel");
    ASSERT_EQ(start.children.size(), 4u);
    ASSERT_EQ(start.children[0].children.size(), 1u);
    EXPECT_EQ(start.children[0].children[0].text.text, "TAP TO PLAY");
    EXPECT_EQ(start.children[0].children[0].textKey, "tap_to_play");
    EXPECT_EQ(start.children[0].children[0].text.anchor, 4); // centred
    const NodeSource& bar = hud.nodes[1];
    ASSERT_EQ(bar.children.size(), 5u);
    EXPECT_TRUE(bar.children[0].image.filled);
    EXPECT_TRUE(bar.children[0].image.whiteSprite);
    EXPECT_EQ(bar.children[0].image.fillAmount, 0.0f);
    EXPECT_EQ(bar.children[0].screenField, "ProgressImage");
    EXPECT_EQ(bar.children[3].flowField, "LevelLabel");
    EXPECT_EQ(bar.children[4].flowField, "NextLevelLabel");
    // The start panel's menu, inset by the safe area: its button, then the set of five in order, the first
    // three shown and the rate button and sound toggle hidden until the menu opens.
    const NodeSource& menu = start.children[1];
    EXPECT_TRUE(menu.safeArea);
    ASSERT_EQ(menu.children.size(), 6u);
    EXPECT_EQ(menu.children[0].button, "ToggleMenu");
    for (size_t i = 1; i < 6; ++i)
    {
        EXPECT_EQ(menu.children[i].screenField, "Menu" + std::to_string(i));
        EXPECT_EQ(menu.children[i].active, i <= 3) << i;
    }
    EXPECT_EQ(menu.children[1].button, "ShowLeaderboard");
    EXPECT_EQ(menu.children[4].button, "RequestReview");
    EXPECT_EQ(menu.children[5].toggle, "ToggleSound");
    EXPECT_TRUE(menu.children[5].children[0].hasImage);
    // Cross-promotion: one creative per show on the start panel, creatives in turn on the reward panel.
    EXPECT_EQ(start.children[2].crossPromo, "single");
    EXPECT_FALSE(start.children[2].hasImage);
    EXPECT_EQ(top("RewardPanel").children.back().crossPromo, "cycling");
    EXPECT_TRUE(top("RewardPanel").children[0].prizeSectors) << "the wheel shows its sectors and their prizes";
    // The start panel's unlocks: three markers hidden until bought, the price and the game flow's button.
    const NodeSource& unlocks = start.children[3];
    ASSERT_EQ(unlocks.children.size(), 5u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(unlocks.children[i].children.at(0).flowObject, "UnlockMarker") << i;
        EXPECT_FALSE(unlocks.children[i].children.at(0).active) << i;
    }
    EXPECT_EQ(unlocks.children[3].flowField, "PriceLabel");
    EXPECT_EQ(unlocks.children[4].flowObject, "UnlockButton");
    EXPECT_EQ(unlocks.children[4].button, "Flow.UnlockNext");
    // The coins are shown in cohort 8 only.
    EXPECT_EQ(hud.nodes[2].screenField, "Cohort8Object1");
    EXPECT_EQ(hud.nodes[3].screenField, "Cohort8Object2");
    EXPECT_EQ(hud.nodes[3].flowField, "CoinsLabel");
    // The panels start hidden; the continue offer's button watches a video.
    const char* const panels[][2] = {{"ContinuePanel", "ContinuePanel"}, {"CoinContinuePanel", "CoinContinuePanel"}, {"RewardPanel", "RewardPanel"},
        {"MissionsPanel", "MissionsPanel"}, {"MessagePopup", "Popup"}};
    for (const auto& p : panels)
    {
        EXPECT_EQ(top(p[0]).screenField, p[1]);
        EXPECT_FALSE(top(p[0]).active) << p[0];
    }
    EXPECT_EQ(top("ContinuePanel").children[2].button, "ContinueByVideo");
    EXPECT_EQ(top("ContinuePanel").children[2].children[0].textKey, "watch_video");
    // The level's end: the game-over panel, under the continue offers, with its way to the next game; the
    // win panel with its label.
    const NodeSource& over = top("GameOverPanel");
    EXPECT_FALSE(over.active);
    EXPECT_FALSE(over.hasImage) << "a bare panel lets the continue offers' taps through";
    EXPECT_EQ(over.flowField, "GameOverPanel");
    ASSERT_EQ(over.children.size(), 4u);
    EXPECT_EQ(over.children[0].flowField, "PercentLabel");
    EXPECT_EQ(over.children[1].flowField, "NewBestLabel");
    EXPECT_EQ(over.children[3].button, "Flow.NextLevel");
    EXPECT_EQ(over.children[3].children[0].textKey, "try_again");
    EXPECT_EQ(top("WinPanel").children[0].flowField, "WinLabel");
    EXPECT_EQ(top("Score").flowField, "ScoreLabel");
    EXPECT_EQ(top("Lives").flowField, "LivesLabel");
    // The missions panel lists the missions and opens the skin grid's canvas; the popup is drawn above it.
    const NodeSource& missions = top("MissionsPanel");
    ASSERT_EQ(missions.children.size(), 4u);
    EXPECT_TRUE(missions.children[1].missionList);
    EXPECT_EQ(missions.children[2].opens, "SkinCanvas");
    EXPECT_TRUE(top("MessagePopup").ownCanvas);
    EXPECT_GT(top("MessagePopup").sortingOrder, 0);
    ASSERT_TRUE(hud.skinCanvas.present);
    EXPECT_EQ(hud.skinCanvas.name, "SkinCanvas");
    EXPECT_EQ(hud.skinCanvas.fitTarget, "SkinGrid");
    ASSERT_EQ(hud.skinCanvas.nodes.size(), 5u);
    EXPECT_TRUE(hud.skinCanvas.nodes[2].skinMarker);
    EXPECT_TRUE(hud.skinCanvas.nodes[3].skinGrid);
    EXPECT_EQ(hud.skinCanvas.nodes[3].skins.columns, 4);
    EXPECT_EQ(hud.skinCanvas.nodes[4].closes, "SkinCanvas");
}

// The shipped text table's rows by key: the key's cell, then one cell per language column.
std::map<std::string, std::vector<std::string>> ShippedTexts()
{
    std::ifstream file(ORVIX_CONTENT_SOURCE_DIR "/Game/Strings.csv");
    std::map<std::string, std::vector<std::string>> rows;
    std::string line;
    while (std::getline(file, line))
    {
        std::vector<std::string> cells;
        for (size_t i = 0; i < line.size(); ++i)
        {
            if (line[i] != '"')
                continue;
            std::string cell;
            for (++i; i < line.size() && !(line[i] == '"' && (i + 1 >= line.size() || line[i + 1] != '"')); ++i)
                cell += line[i] == '"' ? line[++i] : line[i];
            cells.push_back(cell);
        }
        if (!cells.empty())
            rows[cells[0]] = std::vector<std::string>(cells.begin() + 1, cells.end());
    }
    return rows;
}

void CollectKeys(const std::vector<NodeSource>& nodes, std::vector<std::string>& keys)
{
    for (const NodeSource& n : nodes)
    {
        if (!n.textKey.empty())
            keys.push_back(n.textKey);
        CollectKeys(n.children, keys);
    }
}

TEST(HUDSource, EveryKeyedLabelHasItsTextInEveryLanguageColumnInOrder)
{
    const std::map<std::string, std::vector<std::string>> texts = ShippedTexts();
    // English, German, Italian, Spanish, Portuguese, Japanese, Chinese, French, Russian.
    ASSERT_TRUE(texts.count("continue"));
    EXPECT_EQ(texts.at("continue"), (std::vector<std::string>{"Continue?", "Weiter?", "Continuare?", "\xC2\xBF" "Continuar?", "Continuar?",
                                        "\xE7\xB6\x9A\xE3\x81\x91\xE3\x82\x8B\xEF\xBC\x9F", "\xE7\xBB\xA7\xE7\xBB\xAD\xEF\xBC\x9F", "Continuer ?",
                                        "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB4\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xB8\xD1\x82\xD1\x8C?"}));
    std::ifstream file(ORVIX_CONTENT_SOURCE_DIR "/Game/HUD.json");
    std::stringstream text;
    text << file.rdbuf();
    HUDSource hud;
    ASSERT_TRUE(ReadHUDText(text.str().c_str(), hud));
    std::vector<std::string> keys;
    CollectKeys(hud.nodes, keys);
    CollectKeys(hud.skinCanvas.nodes, keys);
    // The start panel's own buttons are among them.
    for (const char* key : {"tap_to_play", "menu", "ranks", "missions_menu", "rate", "sound"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    for (const std::string& key : keys)
    {
        const auto row = texts.find(key);
        ASSERT_NE(row, texts.end()) << key;
        ASSERT_EQ(row->second.size(), 9u) << key;
        for (size_t column = 0; column < 9; ++column)
            EXPECT_FALSE(row->second[column].empty()) << key << " " << column;
    }
}

TEST(HUDSource, DescriptionsTheGameCannotShowAreRefusedByField)
{
    const std::string text = R"("text": {"text": "x"})";
    const struct
    {
        std::string file;
        const char* error;
    } cases[] = {
        {"[", "HUD.json cannot be used: "},
        {"{}", "field \"canvas\": missing or not an object."},
        {Canvas("", R"("name": "HUD", "referenceResolution": [750], "matchWidthOrHeight": 0)"), "field \"canvas.referenceResolution\": 2 finite numbers expected."},
        {Canvas("", R"("name": "HUD", "referenceResolution": [0, 1334], "matchWidthOrHeight": 0)"), "field \"canvas.referenceResolution\": not above 0."},
        {Canvas("", R"("name": "HUD", "referenceResolution": [750, 1334], "matchWidthOrHeight": 2)"), "field \"canvas.matchWidthOrHeight\": not from 0 to 1."},
        {Canvas(R"({"size": [1, 2]})"), "field \"canvas.children[0].name\": missing."},
        {Canvas(R"({"name": "a", "size": [1, "x"]})"), "field \"canvas.children[0].size\": 2 finite numbers expected."},
        {Canvas(R"({"name": "a", "image": {"fill": {"amount": 1.5}}})"), "field \"canvas.children[0].image.fill.amount\": not from 0 to 1."},
        {Canvas(R"({"name": "a", "image": {"fill": {"method": "radial", "amount": 1}}})"), "field \"canvas.children[0].image.fill.method\""},
        {Canvas(R"({"name": "a", "image": {"sprite": "logo"}})"), "field \"canvas.children[0].image.sprite\""},
        {Canvas(R"({"name": "a", "text": {"text": "x", "size": 301}})"), "field \"canvas.children[0].text.size\": not a whole number from 1 to 300."},
        {Canvas(R"({"name": "a", "text": {"text": "x", "alignment": "middle"}})"), "field \"canvas.children[0].text.alignment\""},
        {Canvas(R"({"name": "a", "flowObject": "Ball"})"), "field \"canvas.children[0].flowObject\": \"Ball\" is no object of the game flow."},
        {Canvas(R"({"name": "a", "prizeSectors": {"textSize": 0}})"), "field \"canvas.children[0].prizeSectors.textSize\": not a whole number from 1 to 300."},
        {Canvas(R"({"name": "a", "image": {}, )" + text + "}"), "field \"canvas.children[0]\": an object shows an image or a text, not both."},
        {Canvas(R"({"name": "a", "flowField": "Lives", )" + text + "}"), "\"Lives\" is no label, panel or object of the game flow."},
        {Canvas(R"({"name": "a", "image": {}, "button": "Flow.Quit"})"), "\"Flow.Quit\" is no operation of the game flow."},
        {Canvas(R"({"name": "a", "image": {}, "button": "Themes.Quit"})"), "\"Themes.Quit\" is no operation of the colour themes."},
        {Canvas(R"({"name": "a", "flowField": "LivesLabel"})"), "field \"canvas.children[0].flowField\": only a text can stand for a label."},
        {Canvas(R"({"name": "a", "children": [{"name": "b", "pivot": [0.5]}]})"), "field \"canvas.children[0].children[0].pivot\""},
        {Canvas(R"({"name": "a", "screenField": "Panel"})"), "\"Panel\" is no field of the screens."},
        {Canvas(R"({"name": "a", "image": {}, "button": "Quit"})"), "\"Quit\" is no operation of the screens."},
        {Canvas(R"({"name": "a", "button": "StartGame"})"), "field \"canvas.children[0].button\": a button needs an image to be tapped."},
        {Canvas(R"({"name": "a", "active": 0})"), "field \"canvas.children[0].active\": not true or false."},
        {Canvas(R"({"name": "a", "image": {}, "toggle": "ToggleMenu"})"), "\"ToggleMenu\" is no operation of the screens a toggle calls."},
        {Canvas(R"({"name": "a", "image": {}, "toggle": "ToggleSound", "button": "ToggleMenu"})"), "field \"canvas.children[0].toggle\": an object is a button or a toggle, not both."},
        {Canvas(R"({"name": "a", "toggle": "ToggleSound"})"), "field \"canvas.children[0].toggle\": a toggle needs an image to be tapped."},
        {Canvas(R"({"name": "a", "safeArea": 1})"), "field \"canvas.children[0].safeArea\": not true or false."},
        {Canvas(R"({"name": "a", "crossPromo": "looping"})"), "field \"canvas.children[0].crossPromo\": \"looping\" is neither \"single\" nor \"cycling\"."},
        {Canvas(R"({"name": "a", "crossPromo": "single", "image": {}, "button": "StartGame"})"),
            "field \"canvas.children[0].crossPromo\": a cross-promotion player shows its video only and is tapped for its creative."},
        {Canvas(R"({"name": "a", "opens": "b"})"), "field \"canvas.children[0].opens\": a button needs an image to be tapped."},
        {Canvas(R"({"name": "a", "image": {}, "opens": "b", "closes": "c"})"), "field \"canvas.children[0].closes\": a button shows or hides one object, not both."},
        {Canvas(R"({"name": "a", "image": {}, "closes": "b", "button": "StartGame"})"), "field \"canvas.children[0].closes\": the object already calls the screens."},
        {Canvas(R"({"name": "a", "sortingOrder": 1.5})"), "field \"canvas.children[0].sortingOrder\": not a whole number from -32768 to 32767."},
        {Canvas(R"({"name": "a", "missionList": {"textSize": 0}})"), "field \"canvas.children[0].missionList.textSize\": not a whole number from 1 to 300."},
        {Canvas(R"({"name": "a", "missionList": {}, "children": []})"), "field \"canvas.children[0].children\": a mission list or skin grid makes its own children."},
        {Canvas(R"({"name": "a", "missionList": {}}, {"name": "b", "missionList": {}})"), "field \"canvas\": more than one object lists the missions."},
        {Canvas(R"({"name": "a", "skinGrid": {}})"), "field \"canvas\": the skin grid and its marker belong to the skin canvas."},
        {SkinCanvas(R"("name": "S", "matchWidthOrHeight": 0, "fitTarget": "G", "children": [{"name": "G", "skinGrid": {"columns": 0}}])"),
            "field \"skinCanvas.children[0].skinGrid.columns\": not a whole number from 1 to 16."},
        {SkinCanvas(R"("name": "S", "matchWidthOrHeight": 0, "fitTarget": "G", "children": [{"name": "G", "skinGrid": {}}])"),
            "field \"skinCanvas\": needs one skin grid and one selection marker."},
        {SkinCanvas(R"("name": "S", "matchWidthOrHeight": 0, "fitTarget": "H", "children": [{"name": "G", "skinGrid": {}}, {"name": "M", "skinMarker": true}])"),
            "field \"skinCanvas.fitTarget\": \"H\" is no object of the skin canvas."},
        {SkinCanvas(R"("name": "HUD", "matchWidthOrHeight": 0, "fitTarget": "G", "children": [])"),
            "field \"skinCanvas.name\": the HUD's canvas has that name."},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        HUDSource hud;
        EXPECT_FALSE(ReadHUDText(c.file.c_str(), hud)) << c.error;
        ASSERT_EQ(log.Count(), 1u) << c.error;
        EXPECT_NE(log.Entries().at(0).message.find(c.error), std::string::npos) << log.Entries().at(0).message;
    }
}
} // namespace
