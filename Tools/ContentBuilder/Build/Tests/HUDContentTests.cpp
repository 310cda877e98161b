// The HUD's description: the shipped one read with its objects and screens in drawing order, and descriptions the
// game could not show refused by field.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Tools/ContentBuilder/Build/HUDContent.h"

namespace
{
std::string Canvas(const std::string& children, const std::string& canvas = R"("name": "HUD", "referenceResolution": [750, 1334], "matchWidthOrHeight": 0)")
{
    return "{\"canvas\": {" + canvas + ", \"children\": [" + children + "]}}";
}

TEST(HUDSource, TheShippedDescriptionIsReadInDrawingOrder)
{
    std::ifstream file(ORVIX_CONTENT_SOURCE_DIR "/Game/HUD.json");
    std::stringstream text;
    text << file.rdbuf();
    HUDSource hud;
    ASSERT_TRUE(ReadHUDText(text.str().c_str(), hud));
    ASSERT_EQ(hud.nodes.size(), 7u);
    // The start panel: a full-screen button around the start band.
    const NodeSource& start = hud.nodes[0];
    EXPECT_EQ(start.name, "StartPanel");
    EXPECT_EQ(start.button, "StartGame");
    EXPECT_EQ(start.screenField, "StartPanel");
    ASSERT_EQ(start.children.size(), 1u);
    ASSERT_EQ(start.children[0].children.size(), 1u);
    EXPECT_EQ(start.children[0].children[0].text.text, "TAP TO PLAY");
    EXPECT_EQ(start.children[0].children[0].text.anchor, 4); // centred
    const NodeSource& bar = hud.nodes[1];
    ASSERT_EQ(bar.children.size(), 5u);
    EXPECT_TRUE(bar.children[0].image.filled);
    EXPECT_TRUE(bar.children[0].image.whiteSprite);
    EXPECT_EQ(bar.children[0].image.fillAmount, 0.0f);
    EXPECT_EQ(bar.children[0].screenField, "ProgressImage");
    EXPECT_EQ(bar.children[3].flowField, "LevelLabel");
    EXPECT_EQ(bar.children[4].flowField, "NextLevelLabel");
    // The panels start hidden; the continue offer's button watches a video.
    const char* const panels[] = {"ContinuePanel", "CoinContinuePanel", "RewardPanel", "MissionsPanel", "Popup"};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(hud.nodes[i + 2].screenField, panels[i]);
        EXPECT_FALSE(hud.nodes[i + 2].active) << panels[i];
    }
    EXPECT_EQ(hud.nodes[2].children[2].button, "ContinueByVideo");
    EXPECT_EQ(hud.nodes[2].children[2].children[0].textKey, "watch_video");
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
        {Canvas(R"({"name": "a", "image": {}, )" + text + "}"), "field \"canvas.children[0]\": an object shows an image or a text, not both."},
        {Canvas(R"({"name": "a", "flowField": "Lives", )" + text + "}"), "\"Lives\" is no label of the game flow."},
        {Canvas(R"({"name": "a", "flowField": "LivesLabel"})"), "field \"canvas.children[0].flowField\": only a text can stand for a label."},
        {Canvas(R"({"name": "a", "children": [{"name": "b", "pivot": [0.5]}]})"), "field \"canvas.children[0].children[0].pivot\""},
        {Canvas(R"({"name": "a", "screenField": "Panel"})"), "\"Panel\" is no field of the screens."},
        {Canvas(R"({"name": "a", "image": {}, "button": "Quit"})"), "\"Quit\" is no operation of the screens."},
        {Canvas(R"({"name": "a", "button": "StartGame"})"), "field \"canvas.children[0].button\": a button needs an image to be tapped."},
        {Canvas(R"({"name": "a", "active": 0})"), "field \"canvas.children[0].active\": not true or false."},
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
