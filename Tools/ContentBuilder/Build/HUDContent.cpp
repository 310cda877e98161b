/*
 * Turns the folder's HUD.json into the scene's UI objects in two passes. The text is first parsed
 * into a HUDSource tree, stopping at the first problem and logging its field path, so no object is
 * created from a refused description. HUDBuild then walks the tree, creates game objects and
 * script components under running file identifiers, and queues calls whose targets do not exist
 * yet. Screens wires the HUD canvas's queued calls once its elements stand, and Shows wires the
 * show and hide buttons after both canvases. A null or false on the way travels up to AddHUD,
 * which then returns 0 instead of the number of objects written.
 */
#include "Tools/ContentBuilder/Build/HUDContent.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Game/Core/GameFlow.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Game/Core/ScreenHelpers.h"
#include "Game/Core/Screens.h"
#include "Game/Core/Themes.h"
#include "Game/MerrowKit/KitCrossPromoPlayers.h"
#include "Managed/UI/Controls/Button.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/StandaloneInputModule.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/RawImage.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Layout/CanvasScaler.h"
#include "Managed/UI/Layout/GridLayoutGroup.h"
#include "Managed/UI/Layout/LinearLayoutGroup.h"
#include "Managed/UI/Layout/LayoutElement.h"
#include "Managed/UI/Layout/LayoutFitters.h"
#include "Managed/UI/Masking/RectMask2D.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Modules/Text/Font.h"
#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Modules/Video/VideoPlayer.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Json/JsonDocument.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/ContentBuilder/Build/SpriteContent.h"

namespace
{
using mr::Ref;
namespace UI = OrvixEngine::UI;

// The file name below the content folder, and also the name the refusals print.
const char kHUDFile[] = "HUD.json";
// Passed to Component for the game's own scripts; the UI controls take its default assembly
// instead.
const char kHUDGameAssembly[] = "Game.dll";
// The game flow's label fields a HUD label may stand for.
const char* const kFlowFields[] = {"LivesLabel", "ScoreLabel", "CoinsLabel", "PriceLabel", "LevelLabel", "NextLevelLabel", "BestLabel", "NewBestLabel",
    "PercentLabel", "WinLabel", "CoinRewardLabel"};
// The game flow's panels and objects an object of any kind may stand for.
const char* const kFlowObjects[] = {"GameOverPanel", "WinPanel", "CoinReward"};
// The game flow's operations a button may call after "Flow.".
const char* const kFlowCalls[] = {"NextLevel", "UnlockNext"};
// The colour themes' operations a button may call after "Themes.".
const char* const kThemeCalls[] = {"NextTheme"};
// The screens' fields an object may stand for: the manager's, the popup's and the game flow's progress image.
const char* const kScreenFields[] = {"StartPanel", "MissionsPanel", "RewardPanel", "ContinuePanel", "CoinContinuePanel", "CountdownImage", "WheelStart",
    "Wheel", "PrizeReveal", "PrizeLabel", "MarkerStart", "MarkerEnd", "Popup", "PopupTitle", "PopupText", "ProgressImage", "Menu1", "Menu2", "Menu3", "Menu4", "Menu5",
    "Cohort8Object1", "Cohort8Object2", "ProgressAnimator", "UnlockAnimator"};
// The game flow's unlock objects an object may stand for (markers in order).
const char* const kFlowUnlockObjects[] = {"UnlockButton", "UnlockMarker"};
// The menu set in its order; its fourth object is also the one hidden in cohort 8.
const char* const kMenuFields[] = {"Menu1", "Menu2", "Menu3", "Menu4", "Menu5"};
// Unlike the menu set, either of these may be missing: Screens adds the ones it finds.
const char* const kCohort8Fields[] = {"Cohort8Object1", "Cohort8Object2"};
// The operations a toggle's change may call.
const char* const kToggleCalls[] = {"ToggleSound"};
// The operations a button may call: the screens' manager's, and the popup's after "Popup.".
const char* const kButtonCalls[] = {"StartGame", "ToggleMenu", "ToggleSound", "ContinueByVideo", "ContinueByCoin", "SpinPrizeWheel", "ShowLeaderboard",
    "ShowMissionsPanel", "CloseMissionsPanel", "RequestReview", "Popup.Close"};
// The array's length is deduced, so a name added to one of the lists above is accepted without
// touching a count. The comparison is exact, including case.
template<size_t N>
bool Listed(const std::string& name, const char* const (&names)[N])
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// Logs the refusal and returns false in every case, so a check can end with "return Fail(...)" or
// chain it after "||". An empty field means the problem concerns the file as a whole.
bool Fail(const std::string& field, const std::string& problem)
{
    if (field.empty())
        ErrorStringFormat("The game content %s cannot be used: %s.", kHUDFile, problem.c_str());
    else
        ErrorStringFormat("The game content %s cannot be used: field \"%s\": %s.", kHUDFile, field.c_str(), problem.c_str());
    return false;
}

// Reads numbers[count] of object[name]; a missing optional member keeps what out holds.
bool Numbers(const JsonValue& object, const char* name, const std::string& path, float* out, rapidjson::SizeType count, bool required)
{
    // A missing optional member succeeds without touching out, so the default set in the source
    // struct stands. A missing required one is logged and refused.
    if (!object.HasMember(name))
        return !required || Fail(path + name, "missing");
    const JsonValue& v = object[name];
    // A single number may be written bare, as "spacing": 8; the list form "spacing": [8] falls
    // through to the loop below and gives the same result.
    if (count == 1 && v.IsNumber() && std::isfinite(v.GetDouble()))
    {
        out[0] = static_cast<float>(v.GetDouble());
        return true;
    }
    // The length must match exactly: a colour of three numbers is refused where four are expected,
    // rather than being filled up with an alpha.
    if (!v.IsArray() || v.Size() != count)
        return Fail(path + name, count == 1 ? "not a finite number" : std::to_string(count) + " finite numbers expected");
    for (rapidjson::SizeType i = 0; i < count; ++i)
    {
        if (!v[i].IsNumber() || !std::isfinite(v[i].GetDouble()))
            return Fail(path + name, std::to_string(count) + " finite numbers expected");
        // Values are stored as they are checked, so a refusal at the third number leaves the first
        // two already written. Callers give up on a refusal and do not use them.
        out[i] = static_cast<float>(v[i].GetDouble());
    }
    return true;
}

// Same contract as Numbers: a missing optional member leaves out alone, while a member that is
// present with another type is refused even when optional.
bool Text(const JsonValue& object, const char* name, const std::string& path, std::string& out, bool required)
{
    if (!object.HasMember(name))
        return !required || Fail(path + name, "missing");
    if (!object[name].IsString())
        return Fail(path + name, "not a text");
    // The length is passed along, so a text holding a zero character is not cut short there.
    out.assign(object[name].GetString(), object[name].GetStringLength());
    return true;
}

// The position is what callers store and later cast to an enum, so the order of the names they
// pass carries meaning. It returns -1 for an unknown name, which callers must test before using
// the result.
int IndexOf(const std::string& name, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (name == names[i])
            return i;
    return -1;
}

// Reads one object and, through recursion, its subtree. Each member's own value is checked as it
// is read, and rules between members follow once both sides are known. The path grows with the
// recursion, so a refusal reads like "canvas.children[2].children[0].image.colour".
bool ReadNode(const JsonValue& v, const std::string& path, NodeSource& out, int depth)
{
    if (!v.IsObject())
        return Fail(path, "not an object");
    // A canvas's direct children start at depth 0, so seventeen levels pass and the eighteenth is
    // refused. The bound also limits the recursion of Count and Element, which walk the same tree
    // later.
    if (depth > 16)
        return Fail(path, "nested too deeply");
    const std::string at = path + ".";
    // The chain stops at the first refusal, so one message is logged per run. Only the name is
    // required; the other members keep the defaults of NodeSource when left out.
    if (!Text(v, "name", at, out.name, true) || !Numbers(v, "anchorMin", at, out.anchorMin, 2, false) || !Numbers(v, "anchorMax", at, out.anchorMax, 2, false) ||
        !Numbers(v, "pivot", at, out.pivot, 2, false) || !Numbers(v, "position", at, out.position, 2, false) || !Numbers(v, "size", at, out.size, 2, false) ||
        !Text(v, "flowField", at, out.flowField, false) || !Text(v, "screenField", at, out.screenField, false) || !Text(v, "button", at, out.button, false) ||
        !Text(v, "toggle", at, out.toggle, false) || !Text(v, "flowObject", at, out.flowObject, false))
        return false;
    if (!out.flowObject.empty() && !Listed(out.flowObject, kFlowUnlockObjects))
        return Fail(at + "flowObject", "\"" + out.flowObject + "\" is no object of the game flow");
    if (v.HasMember("safeArea"))
    {
        if (!v["safeArea"].IsBool())
            return Fail(at + "safeArea", "not true or false");
        out.safeArea = v["safeArea"].GetBool();
    }
    if (v.HasMember("active"))
    {
        if (!v["active"].IsBool())
            return Fail(at + "active", "not true or false");
        out.active = v["active"].GetBool();
    }
    if (!Text(v, "opens", at, out.opens, false) || !Text(v, "closes", at, out.closes, false) || !Text(v, "crossPromo", at, out.crossPromo, false))
        return false;
    // The kind is compared again in Element, which treats "single" as one player and any other
    // text as the cycling one, so a misspelling has to be stopped here.
    if (!out.crossPromo.empty())
    {
        if (out.crossPromo != "single" && out.crossPromo != "cycling")
            return Fail(at + "crossPromo", "\"" + out.crossPromo + "\" is neither \"single\" nor \"cycling\"");
        // The player brings its own raw image and its tap.
        if (v.HasMember("image") || v.HasMember("text") || !out.button.empty() || !out.toggle.empty() || !out.opens.empty() || !out.closes.empty())
            return Fail(at + "crossPromo", "a cross-promotion player shows its video only and is tapped for its creative");
    }
    // Presence of the member is what asks for a separate canvas. The flag is kept apart from the
    // number because 0 is a valid order. The range is that of a signed 16-bit integer.
    if (v.HasMember("sortingOrder"))
    {
        if (!v["sortingOrder"].IsInt() || v["sortingOrder"].GetInt() < -32768 || v["sortingOrder"].GetInt() > 32767)
            return Fail(at + "sortingOrder", "not a whole number from -32768 to 32767");
        out.ownCanvas = true;
        out.sortingOrder = v["sortingOrder"].GetInt();
    }
    if (v.HasMember("skinMarker"))
    {
        if (!v["skinMarker"].IsBool())
            return Fail(at + "skinMarker", "not true or false");
        out.skinMarker = v["skinMarker"].GetBool();
    }
    // The settings inside are all optional, so an empty object is enough to ask for a mission list
    // with the default look.
    if (v.HasMember("missionList"))
    {
        const JsonValue& list = v["missionList"];
        const std::string in = at + "missionList.";
        out.missionList = true;
        if (!list.IsObject())
            return Fail(at + "missionList", "not an object");
        MissionListSource& m = out.missions;
        if (!Numbers(list, "rowHeight", in, &m.rowHeight, 1, false) || !Numbers(list, "spacing", in, &m.spacing, 1, false) ||
            !Numbers(list, "textSize", in, &m.textSize, 1, false) || !Numbers(list, "colour", in, m.colour, 4, false))
            return false;
        if (!(m.rowHeight > 0) || m.spacing < 0)
            return Fail(at + "missionList", "rows need a height above 0 and a spacing of 0 or more");
        // The size is read as a float but stored in the font settings as an integer. Refusing
        // fractions here keeps that cast exact: 24 passes, while 24.5 differs from its floor of 24
        // and is refused.
        if (m.textSize < 1 || m.textSize > UI::FontSettings::kMaxPixelSize || m.textSize != std::floor(m.textSize))
            return Fail(in + "textSize", "not a whole number from 1 to 300");
    }
    if (v.HasMember("skinGrid"))
    {
        const JsonValue& grid = v["skinGrid"];
        const std::string in = at + "skinGrid.";
        out.skinGrid = true;
        if (!grid.IsObject())
            return Fail(at + "skinGrid", "not an object");
        SkinGridSource& g = out.skins;
        // Numbers reads floats, so the column count takes a detour through one. It starts from the
        // default, which therefore survives when the file gives no count.
        float columns = static_cast<float>(g.columns);
        if (!Numbers(grid, "cell", in, g.cell, 2, false) || !Numbers(grid, "gap", in, g.gap, 2, false) || !Numbers(grid, "columns", in, &columns, 1, false) ||
            !Numbers(grid, "lockColour", in, g.lockColour, 4, false))
            return false;
        if (!(g.cell[0] > 0 && g.cell[1] > 0) || g.gap[0] < 0 || g.gap[1] < 0)
            return Fail(at + "skinGrid", "cells need a size above 0 and gaps of 0 or more");
        // Checked before the cast below, which would otherwise turn 3.5 into 3 without a word.
        if (columns < 1 || columns > 16 || columns != std::floor(columns))
            return Fail(in + "columns", "not a whole number from 1 to 16");
        g.columns = static_cast<int>(columns);
    }
    if (v.HasMember("prizeSectors"))
    {
        const JsonValue& sectors = v["prizeSectors"];
        const std::string in = at + "prizeSectors.";
        out.prizeSectors = true;
        if (!sectors.IsObject())
            return Fail(at + "prizeSectors", "not an object");
        PrizeSectorsSource& p = out.sectors;
        if (!Numbers(sectors, "size", in, p.size, 2, false) || !Numbers(sectors, "textSize", in, &p.textSize, 1, false) ||
            !Numbers(sectors, "colour", in, p.colour, 4, false) || !Numbers(sectors, "otherColour", in, p.otherColour, 4, false) ||
            !Numbers(sectors, "textColour", in, p.textColour, 4, false))
            return false;
        // Both sides have to be positive, since the spoke's size is taken straight from these two
        // numbers.
        if (!(p.size[0] > 0 && p.size[1] > 0))
            return Fail(in + "size", "not above 0");
        if (p.textSize < 1 || p.textSize > UI::FontSettings::kMaxPixelSize || p.textSize != std::floor(p.textSize))
            return Fail(in + "textSize", "not a whole number from 1 to 300");
    }
    // Element queues one target with one show or hide flag per object, so it has room for one of
    // the two.
    if (!out.opens.empty() && !out.closes.empty())
        return Fail(at + "closes", "a button shows or hides one object, not both");
    // Element adds a button component for a screen call and another for a show or hide, so
    // allowing both would put two on one object. A toggle claims the tap in the same way.
    if ((!out.opens.empty() || !out.closes.empty()) && (!out.button.empty() || !out.toggle.empty()))
        return Fail(at + (out.opens.empty() ? "closes" : "opens"), "the object already calls the screens");
    if ((!out.opens.empty() || !out.closes.empty()) && !v.HasMember("image"))
        return Fail(at + (out.opens.empty() ? "closes" : "opens"), "a button needs an image to be tapped");
    // Even an empty list of children is refused: the rows or cells are created under this object,
    // and siblings from the file would be mixed in with them.
    if ((out.missionList || out.skinGrid) && v.HasMember("children"))
        return Fail(at + "children", "a mission list or skin grid makes its own children");
    if (out.missionList && out.skinGrid)
        return Fail(path, "an object lists the missions or the skins, not both");
    if (!out.screenField.empty() && !Listed(out.screenField, kScreenFields))
        return Fail(at + "screenField", "\"" + out.screenField + "\" is no field of the screens");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "Flow.NextLevel" loses its first five characters and "NextLevel" is looked up.
    const bool flowCall = out.button.rfind("Flow.", 0) == 0;
    if (flowCall && !Listed(out.button.substr(5), kFlowCalls))
        return Fail(at + "button", "\"" + out.button + "\" is no operation of the game flow");
    // The same test for the themes, whose prefix is seven characters long.
    const bool themeCall = out.button.rfind("Themes.", 0) == 0;
    if (themeCall && !Listed(out.button.substr(7), kThemeCalls))
        return Fail(at + "button", "\"" + out.button + "\" is no operation of the colour themes");
    // A popup call is listed with its prefix, so "Popup.Close" is compared whole here and split
    // only in Screens, where the popup is known.
    if (!flowCall && !themeCall && !out.button.empty() && !Listed(out.button, kButtonCalls))
        return Fail(at + "button", "\"" + out.button + "\" is no operation of the screens");
    if (!out.toggle.empty() && !Listed(out.toggle, kToggleCalls))
        return Fail(at + "toggle", "\"" + out.toggle + "\" is no operation of the screens a toggle calls");
    if (!out.toggle.empty() && !out.button.empty())
        return Fail(at + "toggle", "an object is a button or a toggle, not both");
    // Remembered until the text member has been read, because a label must turn out to be a text.
    // A panel or other object of the game flow may be of any kind.
    const bool flowLabel = !out.flowField.empty() && Listed(out.flowField, kFlowFields);
    if (!out.flowField.empty() && !flowLabel && !Listed(out.flowField, kFlowObjects))
        return Fail(at + "flowField", "\"" + out.flowField + "\" is no label, panel or object of the game flow");
    if (v.HasMember("image"))
    {
        const JsonValue& image = v["image"];
        const std::string in = at + "image.";
        out.hasImage = true;
        if (!image.IsObject())
            return Fail(at + "image", "not an object");
        std::string sprite;
        if (!Numbers(image, "colour", in, out.image.colour, 4, false) || !Text(image, "sprite", in, sprite, false))
            return false;
        if (!sprite.empty() && sprite != "white")
            return Fail(in + "sprite", "\"" + sprite + "\" is no sprite of the build (\"white\" is)");
        // An image without a sprite member keeps an empty name and so gets no white sprite.
        out.image.whiteSprite = sprite == "white";
        if (image.HasMember("fill"))
        {
            const JsonValue& fill = image["fill"];
            // The direction may be left out and is then horizontal, but the amount is required: a
            // fill without one is refused.
            std::string method = "horizontal";
            out.image.filled = true;
            if (!fill.IsObject())
                return Fail(in + "fill", "not an object");
            if (!Text(fill, "method", in + "fill.", method, false) || !Numbers(fill, "amount", in + "fill.", &out.image.fillAmount, 1, true))
                return false;
            // The index becomes the fill kind in Element, so this order has to match
            // UI::ImageFillKind: "horizontal" gives 0 and "vertical" gives 1.
            const char* const methods[] = {"horizontal", "vertical"};
            out.image.fillKind = IndexOf(method, methods, 2);
            if (out.image.fillKind < 0)
                return Fail(in + "fill.method", "\"" + method + "\" is neither horizontal nor vertical");
            if (out.image.fillAmount < 0 || out.image.fillAmount > 1)
                return Fail(in + "fill.amount", "not from 0 to 1");
        }
    }
    if (v.HasMember("text"))
    {
        const JsonValue& text = v["text"];
        const std::string in = at + "text.";
        out.hasText = true;
        std::string alignment = "upper-left";
        if (!text.IsObject())
            return Fail(at + "text", "not an object");
        if (!Text(text, "text", in, out.text.text, true) || !Numbers(text, "size", in, &out.text.size, 1, false) ||
            !Numbers(text, "colour", in, out.text.colour, 4, false) || !Text(text, "alignment", in, alignment, false) ||
            !Text(text, "key", in, out.textKey, false))
            return false;
        if (out.text.size < 1 || out.text.size > UI::FontSettings::kMaxPixelSize || out.text.size != std::floor(out.text.size))
            return Fail(in + "size", "not a whole number from 1 to 300");
        // Listed row by row so that the index equals row * 3 + column and can be cast to
        // TextAnchor in Element: "middle-right" is 1 * 3 + 2 = 5, and "centre" is 4. Reordering
        // the names would move labels without any error.
        const char* const anchors[] = {"upper-left", "upper-centre", "upper-right", "middle-left", "centre", "middle-right", "lower-left", "lower-centre",
            "lower-right"};
        out.text.anchor = IndexOf(alignment, anchors, 9);
        if (out.text.anchor < 0)
            return Fail(in + "alignment", "\"" + alignment + "\" is no alignment");
    }
    // This check and the three after it wait until here because hasImage and hasText are settled
    // only once both members have been read. An image and a text would also compete for the single
    // canvas renderer Element gives the object.
    if (out.hasImage && out.hasText)
        return Fail(path, "an object shows an image or a text, not both");
    if (flowLabel && !out.hasText)
        return Fail(at + "flowField", "only a text can stand for a label");
    if (!out.button.empty() && !out.hasImage)
        return Fail(at + "button", "a button needs an image to be tapped");
    if (!out.toggle.empty() && !out.hasImage)
        return Fail(at + "toggle", "a toggle needs an image to be tapped");
    if (v.HasMember("children"))
    {
        const JsonValue& children = v["children"];
        if (!children.IsArray())
            return Fail(at + "children", "not a list");
        // Sized once before the loop, so each child is read in place. The recursion resizes only
        // the child's own list, which keeps the reference to this element valid.
        out.children.resize(children.Size());
        for (rapidjson::SizeType i = 0; i < children.Size(); ++i)
            if (!ReadNode(children[i], at + "children[" + std::to_string(i) + "]", out.children[i], depth + 1))
                return false;
    }
    return true;
}

// Loads the whole file in binary mode, so its bytes reach the parser without line-end translation.
// What the text contains is left to ReadHUDText.
bool ReadHUDFile(const char* folder, std::string& out)
{
    std::ifstream file(std::string(folder) + "/" + kHUDFile, std::ios::binary);
    if (!file)
        return Fail("", "the file cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return true;
}
} // namespace

namespace
{
// A canvas must have a list of children, although it may be empty, whereas for an ordinary object
// the list is optional. Depth counting starts here at 0.
bool ReadChildren(const JsonValue& canvas, const std::string& path, std::vector<NodeSource>& out)
{
    if (!canvas.HasMember("children") || !canvas["children"].IsArray())
        return Fail(path + "children", "missing or not a list");
    const JsonValue& children = canvas["children"];
    out.resize(children.Size());
    for (rapidjson::SizeType i = 0; i < children.Size(); ++i)
        if (!ReadNode(children[i], path + "children[" + std::to_string(i) + "]", out[i], 0))
            return false;
    return true;
}

// What one canvas's tree contains, gathered by Count so that the limits on each canvas can be
// checked after reading.
struct NodeCounts
{
    int missionLists = 0, skinGrids = 0, markers = 0;
    // Set when some object of the tree bears the name the canvas fitter is to aim at.
    bool fitTarget = false;
};

// Adds to the totals it is given rather than resetting them, which lets the recursion sum the
// whole tree. The caller has to start with a fresh NodeCounts for each canvas.
void Count(const std::vector<NodeSource>& nodes, const std::string& fitTarget, NodeCounts& counts)
{
    for (const NodeSource& n : nodes)
    {
        // A flag adds 1 when set and 0 otherwise.
        counts.missionLists += n.missionList;
        counts.skinGrids += n.skinGrid;
        counts.markers += n.skinMarker;
        // An empty target name never matches, so the HUD's canvas, which has no fitter, passes an
        // empty one.
        counts.fitTarget = counts.fitTarget || (!fitTarget.empty() && n.name == fitTarget);
        Count(n.children, fitTarget, counts);
    }
}
} // namespace

// Works on text rather than a file, so a description can be checked without a folder. When it
// returns false, out may be partly filled and should be dropped.
bool ReadHUDText(const char* text, HUDSource& out)
{
    JsonDocument document;
    // A code of 0 means the text parsed; any other value is turned into the parser's message.
    if (const int32_t code = JsonParseDocument(document, text))
        return Fail("", GetJsonParseErrorText(code));
    if (!document.IsObject())
        return Fail("", "the file does not hold an object");
    if (!document.HasMember("canvas") || !document["canvas"].IsObject())
        return Fail("canvas", "missing or not an object");
    const JsonValue& canvas = document["canvas"];
    if (!Text(canvas, "name", "canvas.", out.canvasName, true) || !Numbers(canvas, "referenceResolution", "canvas.", out.referenceResolution, 2, true) ||
        !Numbers(canvas, "matchWidthOrHeight", "canvas.", &out.match, 1, true))
        return false;
    if (out.referenceResolution[0] <= 0 || out.referenceResolution[1] <= 0)
        return Fail("canvas.referenceResolution", "not above 0");
    if (out.match < 0 || out.match > 1)
        return Fail("canvas.matchWidthOrHeight", "not from 0 to 1");
    if (!ReadChildren(canvas, "canvas.", out.nodes))
        return false;
    // The HUD's canvas may hold at most one mission list and no part of the skin grid. The items
    // receive their selection marker in SkinCanvas, which runs only for the other canvas.
    NodeCounts hud;
    Count(out.nodes, "", hud);
    if (hud.missionLists > 1)
        return Fail("canvas", "more than one object lists the missions");
    if (hud.skinGrids || hud.markers)
        return Fail("canvas", "the skin grid and its marker belong to the skin canvas");
    // A HUD without a skin canvas is complete here.
    if (!document.HasMember("skinCanvas"))
        return true;
    const JsonValue& skins = document["skinCanvas"];
    SkinCanvasSource& sc = out.skinCanvas;
    sc.present = true;
    if (!skins.IsObject())
        return Fail("skinCanvas", "not an object");
    if (!Text(skins, "name", "skinCanvas.", sc.name, true) || !Numbers(skins, "matchWidthOrHeight", "skinCanvas.", &sc.match, 1, true) ||
        !Text(skins, "fitTarget", "skinCanvas.", sc.fitTarget, true))
        return false;
    if (sc.match < 0 || sc.match > 1)
        return Fail("skinCanvas.matchWidthOrHeight", "not from 0 to 1");
    // Both canvas roots are registered by name and the first of a name wins. With equal names, a
    // button meant to open the skin canvas would reach the HUD's canvas instead.
    if (sc.name == out.canvasName)
        return Fail("skinCanvas.name", "the HUD's canvas has that name");
    if (!ReadChildren(skins, "skinCanvas.", sc.nodes))
        return false;
    NodeCounts grid;
    Count(sc.nodes, sc.fitTarget, grid);
    if (grid.missionLists)
        return Fail("skinCanvas", "the mission list belongs to the HUD's canvas");
    // HUDBuild keeps one marker pointer that the items share, so a second marker would displace
    // the first, and with none the items would have nothing to show.
    if (grid.skinGrids != 1 || grid.markers != 1)
        return Fail("skinCanvas", "needs one skin grid and one selection marker");
    // The canvas's own name does not count, since only the objects below it were searched. An
    // empty target is refused here as well, because Count does not match it.
    if (!grid.fitTarget)
        return Fail("skinCanvas.fitTarget", "\"" + sc.fitTarget + "\" is no object of the skin canvas");
    return true;
}

namespace
{
// Expects four numbers in the order red, green, blue, alpha.
OrvixEngine::Color Colour(const float* c) { return OrvixEngine::Color{c[0], c[1], c[2], c[3]}; }

// The state of one build: the identifiers handed out so far, the shared script and sprite objects,
// and the queues that Element fills for the later steps. AddHUD makes one for a single call of
// Write; a second call would meet the leftovers of the first.
struct HUDBuild
{
    // AddHUD initialises this struct by position, so the order of files, nextScript and next is
    // part of how it is called.
    const HUDFiles& files;
    // Two counters for two files: nextScript numbers the script objects in files.managerAssets,
    // next numbers what goes into files.level.
    int64_t nextScript, next;
    // Objects created in both files together; this becomes AddHUD's result.
    int32_t written = 0;
    // Once set it stays set. Write consults it at the end, so a failed creation still fails the
    // build when the caller carried on.
    bool failed = false;
    // One script object per class, however many components use it.
    std::map<std::string, MonoScript*> scripts = {};
    Sprite* white = nullptr;

    // Creates an object in the level file under the next identifier. The identifier is used up
    // even when creation fails; the result is then null, the count stays as it was and the build
    // is marked failed.
    template<class T>
    T* Make()
    {
        T* object = files.level.CreateObject<T>(next++);
        failed = failed || object == nullptr;
        written += object != nullptr;
        return object;
    }

    // Finds or creates the script object of a class. It lives in the managers' file, apart from
    // the components that refer to it, so it does not go through Make and keeps its own count.
    MonoScript* Script(const char* className, const char* nameSpace, const char* assembly)
    {
        // The lookup leaves a null entry for a new class, which still reads as unknown. A creation
        // that failed is therefore tried again at the next request.
        if (MonoScript* known = scripts[className])
            return known;
        MonoScript* script = files.managerAssets.CreateObject<MonoScript>(nextScript++);
        if (!script)
        {
            failed = true;
            return nullptr;
        }
        ++written;
        script->SetName(className);
        MonoScriptInit(*script, "", className, nameSpace, assembly, false);
        script->AwakeFromLoad(kDefaultAwakeFromLoad);
        // The script list is optional; when given, each new script is entered once, because later
        // requests return at the lookup above.
        if (files.scripting)
            files.scripting->m_Scripts.push_back(script->GetInstanceID());
        scripts[className] = script;
        return script;
    }

    // A button on a clear image is only a place to tap (the start panel covers the whole screen). Any tint
    // of clear vertices stays clear, so clear state colours change no pixel, and the canvas, seeing its
    // renderer's colour clear, leaves it out of the draws instead of blending nothing over every pixel.
    static void KeepClearTapAreaUndrawn(const NodeSource& n, UI::Button& button)
    {
        // An image with any opacity keeps its state colours, so it still reacts visibly to a tap.
        if (!n.hasImage || n.image.colour[3] > 0)
            return;
        // Only the alpha changes; the red, green and blue of the four states stay as they were.
        for (OrvixEngine::Color* c : {&button.m_Colors.m_Normal, &button.m_Colors.m_Highlighted, &button.m_Colors.m_Pressed, &button.m_Colors.m_Disabled})
            c->a = 0;
    }

    // The managed component T on go, through a script component of T's class.
    template<class T>
    T* Component(GameObject& go, const char* assembly = UI::kUIImage)
    {
        // Name and namespace come from the class itself, so the script object cannot name a
        // different class than the one the caller asks for.
        mr::Class* klass = T::StaticClass();
        MonoScript* script = Script(klass->name.c_str(), klass->nameSpace.c_str(), assembly);
        MonoBehaviour* behaviour = script ? Make<MonoBehaviour>() : nullptr;
        if (!behaviour)
            return nullptr;
        go.AddComponentNoAwake(behaviour);
        // The script is set before the instance is requested, since it decides which class gets
        // instantiated.
        MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
        System::Object* instance = behaviour->GetInstance();
        // The class is checked before the cast, so a caller never receives a pointer to an
        // unrelated type. A mismatch is logged and fails the build.
        if (instance && instance->klass->HasParent(klass))
            return static_cast<T*>(instance);
        ErrorStringFormat("The HUD's script %s could not be instantiated.", klass->name.c_str());
        failed = true;
        return nullptr;
    }

    // The white sprite the images that name it share, made on first use in the scene's file.
    Sprite* WhiteSprite()
    {
        // Later images reuse the first sprite, so the scene holds one texture and one sprite
        // however many images are white.
        if (white)
            return white;
        const int32_t size = 4;
        Texture2D* texture = Make<Texture2D>();
        ImageReference pixels;
        // The order of the tests matters: the texture must exist before it is initialised, and be
        // initialised before its pixels can be requested.
        if (!texture || !texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1, -1) || !texture->GetWritableImage(0, 0, pixels))
        {
            failed = true;
            return nullptr;
        }
        texture->SetName("HUD White");
        // Four pixels of four bytes make 16 bytes a row, and 255 in each byte is opaque white. The
        // rows are addressed through Row instead of assuming that they lie directly behind one
        // another.
        for (int32_t y = 0; y < size; ++y)
            memset(pixels.Row(y), 255, size * 4);
        // The sprite is created by the helper rather than by Make, so its identifier, the failure
        // flag and the count are handled here by hand.
        white = MakeQuadSprite(files.level, next++, "HUD White", *texture, Rectf(0, 0, size, size));
        failed = failed || white == nullptr;
        written += white != nullptr;
        return white;
    }

    // Creates a game object with its transform and hangs it below parent; a null parent makes it a
    // root. With rect false it gets a plain transform, as the event system does. Returns null when
    // either of the two could not be created.
    GameObject* Node(const char* name, Transform* parent, bool rect)
    {
        GameObject* go = Make<GameObject>();
        Transform* transform = rect ? Make<RectTransform>() : Make<Transform>();
        if (!go || !transform)
            return nullptr;
        go->SetName(name);
        transform->Reset();
        go->AddComponentNoAwake(transform);
        go->Activate();
        // Starts at the origin, unrotated and at scale 1; callers then set only what differs.
        transform->SetStagedValues(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
        if (parent)
        {
            // The link is written on both sides by hand: the child's parent here and the parent's
            // list of children below. Children are appended, so siblings keep the order in which
            // they are created, which for described objects is the file's order.
            transform->SetParentInternal(parent);
            parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
        }
        return go;
    }

    // A button waiting for its target. The screens' manager and the popup are made in Screens,
    // after the HUD's elements, so while an element is built only the name of the call can be
    // noted.
    struct PendingButton
    {
        UI::Button* button;
        std::string call;
        GameObject* go;
    };
    std::vector<PendingButton> buttons = {};
    struct PendingToggle
    {
        // Waits for the screens' manager in the same way as a button.
        UI::Toggle* toggle;
        std::string call;
    };
    std::vector<PendingToggle> toggles = {};
    // At most one panel may claim the safe area; Element refuses a second.
    GameObject* safeArea = nullptr;
    // Lets a toggle find the image component of a child by its game object when it looks for its
    // check mark.
    std::map<GameObject*, UI::Image*> images = {};
    // Objects by name, for the buttons that show or hide one; the first of a name wins.
    std::map<std::string, GameObject*> named = {};
    // A show or hide button waiting for Shows. The target is kept as a name because it may be
    // described further down the file or on the other canvas.
    struct PendingShow
    {
        UI::Button* button;
        std::string target;
        bool show;
    };
    std::vector<PendingShow> shows = {};
    // The items made so far. The marker may come after the grid in the file, so SkinCanvas joins
    // the two once both must exist.
    std::vector<SkinItem*> skinItems = {};
    GameObject* skinMarker = nullptr;

    // Makes the object cover its parent: the anchors sit on the parent's opposite corners and a
    // size delta of 0 adds nothing. The object must have a RectTransform, that is, come from Node
    // with rect true. Returning it lets a call serve as a parent argument or a condition.
    RectTransform* Stretched(GameObject& go)
    {
        RectTransform* rect = go.QueryComponent<RectTransform>();
        rect->SetAnchorMin(Vector2f(0, 0));
        rect->SetAnchorMax(Vector2f(1, 1));
        rect->SetSizeDelta(Vector2f(0, 0));
        return rect;
    }
    // Gives an object the builder adds itself the renderer its graphic draws through. Objects
    // described in the file get theirs in Element, so calling this for them too would add a second
    // one.
    bool Renderer(GameObject& go)
    {
        CanvasRenderer* renderer = Make<CanvasRenderer>();
        if (!renderer)
            return false;
        renderer->Reset();
        go.AddComponentNoAwake(renderer);
        return true;
    }
    // Adds renderer, image component and shared white sprite in one step and returns null if any
    // of them fails. The object must not have a renderer yet. The image is also recorded in
    // images, as those from the file are.
    UI::Image* WhiteImage(GameObject& go, const float* colour)
    {
        UI::Image* image = Renderer(go) ? Component<UI::Image>(go) : nullptr;
        // This local hides the member of the same name; WhiteSprite still fills and returns the
        // member.
        Sprite* white = image ? WhiteSprite() : nullptr;
        System::Object* sprite = white ? ScriptingObjectForNative(white) : nullptr;
        if (!sprite || !sprite->klass->HasParent(OrvixEngine::Sprite::StaticClass()))
            return nullptr;
        image->m_TintColor = Colour(colour);
        image->m_SourceSprite = Ref<OrvixEngine::Sprite>(static_cast<OrvixEngine::Sprite*>(sprite));
        images[&go] = image;
        return image;
    }
    // Script fields that want a RectTransform get it through the managed game object's transform,
    // not from the native pointer.
    Ref<OrvixEngine::RectTransform> ManagedRect(GameObject& go) { return mr::As<OrvixEngine::RectTransform>(Managed<OrvixEngine::GameObject>(&go)->get_transform()); }

    // The missions' descriptions, one row each, in a vertical layout inside a masked viewport that scrolls
    // up and down.
    bool MissionList(GameObject& go, RectTransform& rect, const MissionListSource& m)
    {
        // Checked here and not while reading, because HUD.json alone cannot tell how many missions
        // there are.
        if (!files.missions || files.missions->empty())
        {
            ErrorStringFormat("The game content %s cannot be used: the mission list %s has no missions to show.", kHUDFile, go.GetName());
            return false;
        }
        // The hierarchy is the list object with the scroll component, then Viewport with the mask,
        // then Content with the layout, then one row per mission. Each level needs the one above
        // as its parent, so they are made from the outside in.
        UI::ScrollRect* scroll = Component<UI::ScrollRect>(go);
        GameObject* viewport = scroll ? Node("Viewport", &rect, true) : nullptr;
        if (!viewport || !Component<UI::RectMask2D>(*viewport))
            return false;
        // Stretching the viewport makes it fill the list object, and the returned rect serves as
        // the content's parent.
        GameObject* content = Node("Content", Stretched(*viewport), true);
        if (!content)
            return false;
        RectTransform* contentRect = content->QueryComponent<RectTransform>();
        // The content is as wide as the viewport and hangs from its top edge. With the pivot at
        // the top as well, extra height extends it downwards and the first row stays at the top.
        contentRect->SetAnchorMin(Vector2f(0, 1));
        contentRect->SetAnchorMax(Vector2f(1, 1));
        contentRect->SetPivot(Vector2f(0.5f, 1));
        contentRect->SetSizeDelta(Vector2f(0, 0));
        UI::VerticalLayoutGroup* layout = Component<UI::VerticalLayoutGroup>(*content);
        UI::ContentSizeFitter* fitter = layout ? Component<UI::ContentSizeFitter>(*content) : nullptr;
        if (!fitter)
            return false;
        // Rows take the full width but only their preferred height, and the fitter makes the
        // content as tall as the rows need. Three rows of 60 with a gap of 10 come to 3 * 60 + 2 *
        // 10 = 200 before any padding; that height is what the scroll component moves through the
        // viewport.
        layout->m_ItemGap = m.spacing;
        layout->m_SizeChildWidth = true;
        layout->m_SizeChildHeight = true;
        layout->m_ExpandWidth = true;
        layout->m_ExpandHeight = false;
        fitter->m_HeightFit = UI::SizeFit::FitPreferred;
        System::Object* font = ScriptingObjectForNative(files.font);
        if (!font || !font->klass->HasParent(OrvixEngine::Font::StaticClass()))
        {
            ErrorString("The HUD's labels need the built-in font.");
            return false;
        }
        for (size_t i = 0; i < files.missions->size(); ++i)
        {
            const MissionSource& mission = (*files.missions)[i];
            // Each step runs only if the one before succeeded, so testing the last pointer covers
            // the whole chain.
            GameObject* row = Node(("Mission" + std::to_string(i)).c_str(), contentRect, true);
            UI::Text* text = row && Renderer(*row) ? Component<UI::Text>(*row) : nullptr;
            UI::LayoutElement* element = text ? Component<UI::LayoutElement>(*row) : nullptr;
            LocalisedLabel* label = element ? Component<LocalisedLabel>(*row, kHUDGameAssembly) : nullptr;
            if (!label)
                return false;
            text->m_TintColor = Colour(m.colour);
            text->m_Text = mr::Str(mission.textKey.c_str());
            text->m_FontSettings->m_FontAsset = Ref<OrvixEngine::Font>(static_cast<OrvixEngine::Font*>(font));
            text->m_FontSettings->m_PixelSize = static_cast<int32_t>(m.textSize);
            text->m_FontSettings->m_Anchor = OrvixEngine::TextAnchor::MiddleLeft;
            // Minimum and preferred height are equal, so the layout gives a row the same height
            // whatever its text would ask for.
            element->m_MinHeight = m.rowHeight;
            element->m_PreferredHeight = m.rowHeight;
            label->Key = mr::Str(mission.textKey.c_str());
            // The mission's target travels as text beside the key: a target of 25 becomes the
            // argument "25".
            label->Argument = mr::Str(std::to_string(mission.target).c_str());
        }
        scroll->m_Content = ManagedRect(*content);
        scroll->m_Viewport = ManagedRect(*viewport);
        scroll->m_Horizontal = false;
        scroll->m_Vertical = true;
        scroll->m_MovementType = UI::MovementType::Clamped;
        return true;
    }

    // One cell per skin in its colour, a button that taps its item, covered by its lock while locked.
    bool SkinGrid(GameObject& go, RectTransform& rect, const SkinGridSource& g)
    {
        // A ball without skins is valid in its own source file, so the conflict with a grid that
        // wants to show them appears only here.
        if (!files.skins || files.skins->empty())
        {
            ErrorStringFormat("The game content %s cannot be used: the skin grid %s has no skins to show.", kHUDFile, go.GetName());
            return false;
        }
        UI::GridLayoutGroup* grid = Component<UI::GridLayoutGroup>(go);
        if (!grid)
            return false;
        grid->m_CellExtent = OrvixEngine::Vector2{g.cell[0], g.cell[1]};
        grid->m_CellGap = OrvixEngine::Vector2{g.gap[0], g.gap[1]};
        // The columns are fixed and the rows follow from the number of skins: ten skins in three
        // columns take four rows, the last holding one.
        grid->m_CountRule = UI::GridCountRule::FixedColumns;
        grid->m_RuleCount = g.columns;
        grid->m_ChildAlignment = OrvixEngine::TextAnchor::UpperCenter;
        for (size_t k = 0; k < files.skins->size(); ++k)
        {
            // A skin has three colour parts; the cell is drawn fully opaque.
            const Vector3f& c = (*files.skins)[k];
            const float colour[4] = {c.x, c.y, c.z, 1};
            // No position or size is set on the cell, because the grid layout places its direct
            // children. The lock below is a child of the cell, so it is stretched by hand, follows
            // the cell and is drawn over it.
            GameObject* cell = Node(("Skin" + std::to_string(k)).c_str(), &rect, true);
            UI::Image* image = cell ? WhiteImage(*cell, colour) : nullptr;
            UI::Button* button = image ? Component<UI::Button>(*cell) : nullptr;
            SkinItem* item = button ? Component<SkinItem>(*cell, kHUDGameAssembly) : nullptr;
            GameObject* lock = item ? Node(("Lock" + std::to_string(k)).c_str(), cell->QueryComponent<RectTransform>(), true) : nullptr;
            UI::Image* lockImage = lock && Stretched(*lock) ? WhiteImage(*lock, g.lockColour) : nullptr;
            if (!lockImage)
                return false;
            // The item knows its skin by its position in files.skins, so the order of that list is
            // what the grid's numbering rests on.
            item->SkinIndex = static_cast<int32_t>(k);
            item->LockOverlay = Ref<OrvixEngine::Component>(lockImage);
            // This call can be wired at once, since its target sits on the same cell. The method
            // is stored by name, so renaming Tap in SkinItem means changing the text here too.
            Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
            call->m_Target = Ref<OrvixEngine::Object>(item);
            call->m_MethodName = mr::Str("Tap");
            call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
            button->m_ClickEvent->m_PersistentCalls->m_Calls->Add(call);
            skinItems.push_back(item);
        }
        return true;
    }

    // Sector s: a spoke turned s eighths clockwise about the wheel's centre, its prize at the outer end.
    bool PrizeSectors(GameObject& go, RectTransform& rect, const PrizeSectorsSource& p)
    {
        System::Object* font = ScriptingObjectForNative(files.font);
        if (!font || !font->klass->HasParent(OrvixEngine::Font::StaticClass()))
        {
            ErrorString("The HUD's labels need the built-in font.");
            return false;
        }
        for (int32_t s = 0; s < 8; ++s)
        {
            GameObject* sector = Node(("Sector" + std::to_string(s)).c_str(), &rect, true);
            // Even sectors take the first colour and odd ones the other, so with eight sectors
            // neighbours differ all the way round.
            if (!sector || !WhiteImage(*sector, s % 2 ? p.otherColour : p.colour))
                return false;
            RectTransform* spoke = sector->QueryComponent<RectTransform>();
            // The pivot is the middle of the lower edge, so the spoke turns about its inner end
            // and not about its own centre.
            spoke->SetPivot(Vector2f(0.5f, 0));
            spoke->SetSizeDelta(Vector2f(p.size[0], p.size[1]));
            // A quaternion about z holds the sine and cosine of half the angle, hence the factor
            // 0.5; the minus sign makes the turn clockwise. Sector 2 stands at -90 degrees: half
            // is -45 degrees or about -0.785 radians, which gives z = -0.707 and w = 0.707.
            const float half = -static_cast<float>(s) * 45.0f * 0.5f * static_cast<float>(M_PI) / 180.0f;
            spoke->SetStagedValues(spoke->GetStagedPosition(), Quaternionf(0, 0, std::sin(half), std::cos(half)), Vector3f(1, 1, 1));
            GameObject* prize = Node(("PrizeValue" + std::to_string(s)).c_str(), spoke, true);
            UI::Text* text = prize && Renderer(*prize) ? Component<UI::Text>(*prize) : nullptr;
            if (!text)
                return false;
            RectTransform* at = prize->QueryComponent<RectTransform>();
            // The label lies along the spoke's outer edge, 8 units inwards, and is one and a half
            // times as tall as its text: size 40 gives a height of 60. As a child of the spoke it
            // turns with it.
            at->SetAnchorMin(Vector2f(0, 1));
            at->SetAnchorMax(Vector2f(1, 1));
            at->SetPivot(Vector2f(0.5f, 1));
            at->SetAnchoredPosition(Vector2f(0, -8));
            at->SetSizeDelta(Vector2f(0, p.textSize * 1.5f));
            text->m_TintColor = Colour(p.textColour);
            // The numbers come from the screens' manager's own table instead of HUD.json, so the
            // wheel cannot show other values than that table holds. The table needs an entry for
            // each of the eight sectors.
            text->m_Text = mr::Str(std::to_string(UIManager::kSectorPrizes[s]).c_str());
            text->m_FontSettings->m_FontAsset = Ref<OrvixEngine::Font>(static_cast<OrvixEngine::Font*>(font));
            text->m_FontSettings->m_PixelSize = static_cast<int32_t>(p.textSize);
            text->m_FontSettings->m_Anchor = OrvixEngine::TextAnchor::MiddleCenter;
        }
        (void)go;
        return true;
    }

    // The player's video goes into a render texture shown by its raw image; a tap opens the store page of
    // the creative it plays. The single player's video waits for its creative and shows its first frame;
    // the cycling player's plays as soon as its creative's address is set, so that it reaches its end and
    // the next creative follows.
    bool CrossPromoPlayer(GameObject& go, bool single)
    {
        // The canvas renderer is already there: Element adds one to a cross-promotion object as it
        // does for an image or a text.
        if (!Component<UI::RawImage>(go))
            return false;
        ::VideoPlayer* video = Make<::VideoPlayer>();
        if (!video)
            return false;
        go.AddComponentNoAwake(video);
        video->Reset();
        video->SetPlayOnAwake(!single);
        video->SetRenderMode(::VideoPlayer::kRenderRenderTexture);
        // The two players are different classes, so one branch is cast to their common base to
        // give the conditional a single type. Only the chosen component is created.
        MerrowKit::CrossPromoVideoBase* player = single ? static_cast<MerrowKit::CrossPromoVideoBase*>(Component<MerrowKit::CrossPromoSinglePlayer>(go, kHUDGameAssembly))
                                                        : Component<MerrowKit::CrossPromoCyclingPlayer>(go, kHUDGameAssembly);
        UI::Button* button = player ? Component<UI::Button>(go) : nullptr;
        if (!button)
            return false;
        Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
        call->m_Target = Ref<OrvixEngine::Object>(player);
        // Stored by name, so both player classes have to offer a method called Click.
        call->m_MethodName = mr::Str("Click");
        call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
        button->m_ClickEvent->m_PersistentCalls->m_Calls->Add(call);
        return true;
    }

    // Builds one described object and its subtree below parent. Names, fields and queued calls are
    // collected on the way for Screens, SkinCanvas and Shows. The order inside matters: renderer
    // before graphic, children before the toggle's check mark, and switching off last.
    bool Element(const NodeSource& n, RectTransform& parent, HUDObjects& out)
    {
        GameObject* go = Node(n.name.c_str(), &parent, true);
        if (!go)
            return false;
        // An existing entry is not replaced, so with a repeated name the object built first is the
        // one a show or hide button reaches.
        named.emplace(n.name, go);
        RectTransform* rect = go->QueryComponent<RectTransform>();
        rect->SetAnchorMin(Vector2f(n.anchorMin[0], n.anchorMin[1]));
        rect->SetAnchorMax(Vector2f(n.anchorMax[0], n.anchorMax[1]));
        rect->SetPivot(Vector2f(n.pivot[0], n.pivot[1]));
        rect->SetAnchoredPosition(Vector2f(n.position[0], n.position[1]));
        rect->SetSizeDelta(Vector2f(n.size[0], n.size[1]));
        // One renderer serves whichever graphic follows; the reader has made sure there is no more
        // than one. A mission list or wheel without an image of its own gets none, and its rows or
        // sectors bring theirs.
        if (n.hasImage || n.hasText || !n.crossPromo.empty())
        {
            CanvasRenderer* renderer = Make<CanvasRenderer>();
            if (!renderer)
                return false;
            renderer->Reset();
            go->AddComponentNoAwake(renderer);
        }
        if (n.hasImage)
        {
            UI::Image* image = Component<UI::Image>(*go);
            if (!image)
                return false;
            image->m_TintColor = Colour(n.image.colour);
            // Recorded so that a toggle above this object can find it as its check mark.
            images[go] = image;
            if (n.image.whiteSprite)
            {
                System::Object* sprite = ScriptingObjectForNative(WhiteSprite());
                if (!sprite || !sprite->klass->HasParent(OrvixEngine::Sprite::StaticClass()))
                    return false;
                image->m_SourceSprite = Ref<OrvixEngine::Sprite>(static_cast<OrvixEngine::Sprite*>(sprite));
            }
            // The fill kind is the index found while reading, and the fraction is already known to
            // lie between 0 and 1: an amount of 0.25 shows a quarter of the image.
            if (n.image.filled)
            {
                image->m_DrawMode = UI::ImageDrawMode::PartFilled;
                image->m_FillKind = static_cast<UI::ImageFillKind>(n.image.fillKind);
                image->m_FillFraction = n.image.fillAmount;
            }
        }
        if (n.hasText)
        {
            UI::Text* text = Component<UI::Text>(*go);
            if (!text)
                return false;
            text->m_TintColor = Colour(n.text.colour);
            text->m_Text = mr::Str(n.text.text.c_str());
            System::Object* font = ScriptingObjectForNative(files.font);
            if (!font || !font->klass->HasParent(OrvixEngine::Font::StaticClass()))
            {
                ErrorString("The HUD's labels need the built-in font.");
                return false;
            }
            text->m_FontSettings->m_FontAsset = Ref<OrvixEngine::Font>(static_cast<OrvixEngine::Font*>(font));
            text->m_FontSettings->m_PixelSize = static_cast<int32_t>(n.text.size);
            text->m_FontSettings->m_Anchor = static_cast<OrvixEngine::TextAnchor>(n.text.anchor);
            // Only a text with a key gets the localising component; any other keeps the words
            // written in the file.
            if (!n.textKey.empty())
            {
                LocalisedLabel* label = Component<LocalisedLabel>(*go, kHUDGameAssembly);
                if (!label)
                    return false;
                label->Key = mr::Str(n.textKey.c_str());
            }
        }
        if (!n.crossPromo.empty() && !CrossPromoPlayer(*go, n.crossPromo == "single"))
            return false;
        if (!n.button.empty())
        {
            UI::Button* button = Component<UI::Button>(*go);
            if (!button)
                return false;
            // Must follow the creation of the button, whose state colours it changes.
            KeepClearTapAreaUndrawn(n, *button);
            buttons.push_back({button, n.button, go});
        }
        if (!n.opens.empty() || !n.closes.empty())
        {
            UI::Button* button = Component<UI::Button>(*go);
            if (!button)
                return false;
            KeepClearTapAreaUndrawn(n, *button);
            // The reader allows one of the two names, so the non-empty one is the target and the
            // flag tells which it was: "closes": "Shop" is queued as "Shop" with false.
            shows.push_back({button, n.opens.empty() ? n.closes : n.opens, !n.opens.empty()});
        }
        // A nested canvas also gets its own raycaster, because a raycaster looks for taps among
        // the graphics of its own canvas. The first argument of SetStoredSorting turns on the
        // separate order.
        if (n.ownCanvas)
        {
            ::Canvas* canvas = Make<::Canvas>();
            if (!canvas)
                return false;
            canvas->Reset();
            go->AddComponentNoAwake(canvas);
            canvas->SetStoredSorting(true, n.sortingOrder);
            if (!Component<UI::GraphicRaycaster>(*go))
                return false;
        }
        if (n.missionList && !MissionList(*go, *rect, n.missions))
            return false;
        if (n.skinGrid && !SkinGrid(*go, *rect, n.skins))
            return false;
        if (n.skinMarker)
            skinMarker = go;
        if (n.prizeSectors && !PrizeSectors(*go, *rect, n.sectors))
            return false;
        // Kept until the end of the method, since the check mark can be looked up only after the
        // children have been built.
        UI::Toggle* toggle = nullptr;
        if (!n.toggle.empty())
        {
            toggle = Component<UI::Toggle>(*go);
            if (!toggle)
                return false;
            // The sound plays until the first tap turns it off, so its check mark starts shown.
            toggle->m_IsOn = true;
            toggles.push_back({toggle, n.toggle});
        }
        if (n.safeArea)
        {
            if (safeArea)
            {
                ErrorStringFormat("The game content %s cannot be used: a second panel (%s) asks for the safe area.", kHUDFile, n.name.c_str());
                return false;
            }
            safeArea = go;
        }
        // Screen fields and labels hold one object per name, so a later object with the same name
        // takes the place of the earlier one.
        if (!n.screenField.empty())
            out.screenFields[n.screenField] = go;
        if (!n.flowField.empty())
            out.labels[n.flowField] = go;
        // These names gather a list instead, in file order, so several objects may be UnlockMarker
        // and their order in the file is their order for the game flow.
        if (!n.flowObject.empty())
            out.flowObjects[n.flowObject].push_back(go);
        for (const NodeSource& child : n.children)
            if (!Element(child, *rect, out))
                return false;
        // Only direct children are searched, in file order. Without an image among them the toggle
        // is left without a check mark and the build goes on.
        if (toggle)
            // The check mark: the first image among the toggle's children.
            for (ImmediatePtr<Transform>& child : rect->GetChildrenInternal())
                if (const auto it = images.find(child->GetGameObjectPtr()); it != images.end())
                {
                    toggle->m_CheckGraphic = Ref<UI::Graphic>(it->second);
                    break;
                }
        // Node leaves each object active, so one the file marks as inactive is switched off here,
        // once its subtree is in place.
        if (!n.active)
            go->Deactivate();
        return true;
    }

    // The managed counterpart of a native game object, or null for null, which lets callers pass
    // on a field the file left out. The cast is not checked, so T has to be the managed game
    // object class or a base of it.
    template<class T>
    Ref<T> Managed(GameObject* go)
    {
        System::Object* object = go ? ScriptingObjectForNative(go) : nullptr;
        return object ? Ref<T>(static_cast<T*>(object)) : nullptr;
    }

    // The screens' manager on the canvas, its fields, the popup and the buttons' stored calls.
    bool Screens(GameObject& canvas, HUDObjects& out)
    {
        UIManager* screens = Component<UIManager>(canvas, kHUDGameAssembly);
        if (!screens)
            return false;
        // Gives null for a name no object claimed. The count test comes first because indexing the
        // map would insert an empty entry.
        const auto field = [&](const char* name) { return Managed<OrvixEngine::GameObject>(out.screenFields.count(name) ? out.screenFields[name] : nullptr); };
        screens->StartPanel = field("StartPanel");
        screens->MissionsPanel = field("MissionsPanel");
        screens->RewardPanel = field("RewardPanel");
        screens->ContinuePanel = field("ContinuePanel");
        screens->CoinContinuePanel = field("CoinContinuePanel");
        screens->CountdownImage = field("CountdownImage");
        screens->WheelStart = field("WheelStart");
        screens->Wheel = field("Wheel");
        screens->PrizeReveal = field("PrizeReveal");
        screens->PrizeLabel = field("PrizeLabel");
        screens->ProgressAnimator = field("ProgressAnimator");
        screens->UnlockAnimator = field("UnlockAnimator");
        // These two fields want a rect transform rather than a game object, so a missing object
        // has to be skipped before its transform is requested.
        for (auto [name, target] : {std::pair{"MarkerStart", &screens->MarkerStart}, std::pair{"MarkerEnd", &screens->MarkerEnd}})
            if (Ref<OrvixEngine::GameObject> go = field(name))
                *target = mr::As<OrvixEngine::RectTransform>(go->get_transform());
        // The two progress colours are fixed here and cannot be set in HUD.json.
        screens->ProgressColour1 = OrvixEngine::Color{1, 0.8f, 0.2f, 1};
        screens->ProgressColour2 = OrvixEngine::Color{1, 0.35f, 0.2f, 1};
        // Stays null when the file has no popup; a button calling one is refused further down.
        MessagePopup* popup = nullptr;
        if (GameObject* popupObject = out.screenFields.count("Popup") ? out.screenFields["Popup"] : nullptr)
        {
            popup = Component<MessagePopup>(*popupObject, kHUDGameAssembly);
            if (!popup)
                return false;
            popup->TitleLabel = field("PopupTitle");
            popup->TextLabel = field("PopupText");
            screens->Popup = Ref<MessagePopup>(popup);
        }
        // The menu set is all or nothing: no member means a HUD without a menu, five fill the
        // list, and four would leave a gap in it, so that is refused.
        int32_t menuFound = 0;
        for (const char* name : kMenuFields)
            menuFound += out.screenFields.count(name) > 0;
        if (menuFound != 0 && menuFound != 5)
        {
            ErrorStringFormat("The game content %s cannot be used: the menu set needs all five of Menu1 to Menu5.", kHUDFile);
            return false;
        }
        if (menuFound == 5)
        {
            screens->MenuObjects = mr::New<UIManager::ObjectList>();
            // Added in the order of kMenuFields, not in file order, so the list's positions are
            // fixed by the names.
            for (const char* name : kMenuFields)
                screens->MenuObjects->Add(field(name));
            screens->HiddenInCohort8 = field("Menu4");
        }
        // The list is created even when neither object exists, so it is then empty and not null.
        screens->Cohort8Objects = mr::New<UIManager::ObjectList>();
        for (const char* name : kCohort8Fields)
            if (Ref<OrvixEngine::GameObject> go = field(name))
                screens->Cohort8Objects->Add(go);
        for (const PendingToggle& t : toggles)
        {
            Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
            call->m_Target = Ref<OrvixEngine::Object>(screens);
            call->m_MethodName = mr::Str(t.call.c_str());
            call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
            t.toggle->m_OnValueChanged->m_PersistentCalls->m_Calls->Add(call);
            // The manager also keeps the sound toggle's own object, next to the call the toggle
            // makes.
            if (t.call == "ToggleSound")
                screens->SoundToggle = t.toggle->get_gameObject();
        }
        if (safeArea)
        {
            SafeAreaFitter* fitter = Component<SafeAreaFitter>(*safeArea, kHUDGameAssembly);
            if (!fitter)
                return false;
            // The fitter sits on the very panel it adjusts, so its field points back at that
            // object's own rect.
            fitter->Panel = mr::As<OrvixEngine::RectTransform>(Managed<OrvixEngine::GameObject>(safeArea)->get_transform());
        }
        // The prefix of a call selects its target: "Flow." the game flow, "Themes." the colour
        // themes, "Popup." the popup, and no prefix the screens' manager. The prefix is cut off
        // before the method name is stored, so "Flow.NextLevel" becomes NextLevel on the flow.
        for (const PendingButton& b : buttons)
        {
            if (b.call.rfind("Flow.", 0) == 0)
            {
                // Whether the scene has a game flow is known only from files, so the reader could
                // check the name but not this.
                if (!files.flow)
                {
                    ErrorStringFormat("The game content %s cannot be used: a button calls %s without a game flow in the scene.", kHUDFile, b.call.c_str());
                    return false;
                }
                Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
                call->m_Target = Ref<OrvixEngine::Object>(files.flow);
                call->m_MethodName = mr::Str(b.call.substr(5).c_str());
                call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
                b.button->m_ClickEvent->m_PersistentCalls->m_Calls->Add(call);
                // Without this the call would go on to the lines below and be added a second time,
                // with the manager as its target.
                continue;
            }
            if (b.call.rfind("Themes.", 0) == 0)
            {
                if (!files.themes)
                {
                    ErrorStringFormat("The game content %s cannot be used: a button calls %s without colour themes in the scene.", kHUDFile, b.call.c_str());
                    return false;
                }
                Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
                call->m_Target = Ref<OrvixEngine::Object>(files.themes);
                call->m_MethodName = mr::Str(b.call.substr(7).c_str());
                call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
                b.button->m_ClickEvent->m_PersistentCalls->m_Calls->Add(call);
                continue;
            }
            const bool onPopup = b.call.rfind("Popup.", 0) == 0;
            if (onPopup && !popup)
            {
                ErrorStringFormat("The game content %s cannot be used: a button calls %s without a popup.", kHUDFile, b.call.c_str());
                return false;
            }
            Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
            call->m_Target = onPopup ? Ref<OrvixEngine::Object>(popup) : Ref<OrvixEngine::Object>(screens);
            // "Popup.Close" loses six characters and becomes Close, while "StartGame" is stored
            // whole. The temporary made by substr lives until the end of the statement, so the
            // pointer is still valid while Str reads it.
            call->m_MethodName = mr::Str(onPopup ? b.call.substr(6).c_str() : b.call.c_str());
            call->m_Mode = OrvixEngine::Events::StoredCallMode::NoArgument;
            b.button->m_ClickEvent->m_PersistentCalls->m_Calls->Add(call);
        }
        return true;
    }

    // An overlay canvas with its raycaster and a scaler that follows the screen size.
    GameObject* CanvasRoot(const std::string& name, const float* reference, float match, int32_t sortingOrder)
    {
        // A canvas is a root object, hence the null parent. It needs a RectTransform because the
        // elements below are placed against it.
        GameObject* root = Node(name.c_str(), nullptr, true);
        ::Canvas* canvas = root ? Make<::Canvas>() : nullptr;
        if (!canvas)
            return nullptr;
        canvas->Reset();
        root->AddComponentNoAwake(canvas);
        canvas->SetRenderMode(kCanvasRenderModeOverlay);
        // The HUD passes 0 and the skin canvas 1, so the skins are drawn over the HUD when shown.
        canvas->SetSortingOrder(sortingOrder);
        UI::CanvasScaler* scaler = Component<UI::CanvasScaler>(*root);
        if (!scaler || !Component<UI::GraphicRaycaster>(*root))
            return nullptr;
        scaler->m_ScalingMode = UI::ScalingMode::FollowScreenSize;
        scaler->m_ReferenceResolution = OrvixEngine::Vector2{reference[0], reference[1]};
        scaler->m_ScreenMatchMode = UI::ScreenMatchMode::BlendWidthHeight;
        scaler->m_WidthHeightBlend = match;
        // Roots are registered as well, which is how a button can open the whole skin canvas by
        // its name.
        named.emplace(name, root);
        return root;
    }

    // The skin grid's canvas, hidden until a button shows it: its fitter picks the reference resolution by
    // the screen's shape when it first starts, and the items share the selection marker.
    bool SkinCanvas(const SkinCanvasSource& source, HUDObjects& out)
    {
        // A starting value for the scaler, since the skin canvas has no reference resolution in
        // HUD.json.
        const float portrait[2] = {1080, 1920};
        GameObject* root = CanvasRoot(source.name, portrait, source.match, 1);
        if (!root)
            return false;
        for (const NodeSource& node : source.nodes)
            if (!Element(node, *root->QueryComponent<RectTransform>(), out))
                return false;
        CanvasFitter* fitter = Component<CanvasFitter>(*root, kHUDGameAssembly);
        if (!fitter)
            return false;
        // The reader has confirmed that an object of this name is on the skin canvas, and its
        // elements were built just above, so the lookup has an entry to find.
        fitter->Target = Managed<OrvixEngine::GameObject>(named[source.fitTarget]);
        // Done after the elements because the marker may be described after the grid. The items
        // all get the same object, so there is one marker to move about.
        for (SkinItem* item : skinItems)
            item->SelectionMarker = Managed<OrvixEngine::GameObject>(skinMarker);
        // A set pointer also tells Write that there is a canvas to switch off at the end.
        out.skinCanvas = root;
        return true;
    }

    // Each show or hide button's stored call sets its object active or inactive.
    bool Shows()
    {
        // Runs after both canvases are built, so a button on either can name an object on the
        // other.
        for (const PendingShow& p : shows)
        {
            // An unknown name is found out here and not while reading, since the names of the
            // objects are gathered as they are built.
            const auto it = named.find(p.target);
            if (it == named.end())
            {
                ErrorStringFormat("The game content %s cannot be used: a button %s \"%s\", which is no object of the screens.", kHUDFile,
                    p.show ? "opens" : "closes", p.target.c_str());
                return false;
            }
            Ref<OrvixEngine::Events::StoredCall> call = mr::New<OrvixEngine::Events::StoredCall>();
            call->m_Target = Ref<OrvixEngine::Object>(Managed<OrvixEngine::GameObject>(it->second));
            call->m_MethodName = mr::Str("SetActive");
            // In this mode the call hands over the stored flag: true for a button that opens its
            // target, false for one that closes it.
            call->m_Mode = OrvixEngine::Events::StoredCallMode::BoolArgument;
            call->m_Arguments->m_BoolArgument = p.show;
            p.button->m_ClickEvent->m_PersistentCalls->m_Calls->Add(call);
        }
        return true;
    }

    // Runs the steps in the order they depend on each other: event system, HUD canvas and its
    // elements, the screens' manager, the skin canvas, and last the show and hide buttons. It
    // stops at the first failure, and out may then be partly filled.
    bool Write(const HUDSource& source, HUDObjects& out)
    {
        // The canvases' raycasters report taps to an event system, so the HUD brings its own. It
        // is not drawn and gets a plain transform.
        GameObject* events = Node("EventSystem", nullptr, false);
        if (!events || !Component<UI::EventSystem>(*events) || !Component<UI::StandaloneInputModule>(*events))
            return false;

        GameObject* hud = CanvasRoot(source.canvasName, source.referenceResolution, source.match, 0);
        if (!hud)
            return false;
        out.canvas = hud;
        // Requested before the elements, so the text script exists even in a HUD without a label.
        // The labels built later reuse it, because Script remembers it by class name.
        out.textScript = Script(UI::Text::StaticClass()->name.c_str(), UI::Text::StaticClass()->nameSpace.c_str(), UI::kUIImage);
        RectTransform* root = hud->QueryComponent<RectTransform>();
        for (const NodeSource& node : source.nodes)
            if (!Element(node, *root, out))
                return false;
        if (!Screens(*hud, out))
            return false;
        if (source.skinCanvas.present && !SkinCanvas(source.skinCanvas, out))
            return false;
        if (!Shows())
            return false;
        // Switched off after Shows has wired the buttons; one that opens this canvas sets it
        // active again.
        if (out.skinCanvas)
            out.skinCanvas->Deactivate();
        // Catches a creation that failed without stopping the steps above.
        return !failed;
    }
};
} // namespace

// Reads and checks HUD.json, then builds it into the files given. The result is the number of
// objects created in the level and managers' files together. 0 means refusal or failure, which
// cannot be confused with success, since a finished build has written at least the event system
// and a canvas.
int32_t AddHUD(const char* contentFolder, const HUDFiles& files, HUDObjects& out)
{
    std::string text;
    HUDSource source;
    if (!ReadHUDFile(contentFolder, text) || !ReadHUDText(text.c_str(), source))
        return 0;
    // The order follows the first three members of HUDBuild: files, then the first script
    // identifier, then the first level identifier. Both identifiers are integers, so swapping them
    // would compile and number the objects wrongly.
    HUDBuild build{files, files.firstScriptIdentifier, files.firstIdentifier};
    return build.Write(source, out) ? build.written : 0;
}
