#include "Tools/ContentBuilder/Build/GUISkinContent.h"

#include "Runtime/IMGUI/GUISkin.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Tools/ContentBuilder/Build/FontContent.h"

namespace
{
constexpr int64_t kDefaultSkinID = 11000;

struct Offsets
{
    int32_t left, right, top, bottom;
};

// One built-in style's look. Alignment: 0 top-left, 1 top-centre, 3 middle-left, 4 centre.
struct StyleRow
{
    GUISkinStyle style;
    const char* name;
    int32_t alignment;
    Offsets border, margin, padding;
    bool wordWrap, richText, clip;
    float fixedWidth, fixedHeight;
    bool stretchWidth, stretchHeight;
};

// Light text on the dark backgrounds the controls draw; sliders and scrollbars have a fixed thickness.
const StyleRow kStyles[] = {
    {kGUISkinBox, "box", 1, {6, 6, 6, 6}, {4, 4, 4, 4}, {4, 4, 4, 4}, false, true, false, 0, 0, true, false},
    {kGUISkinButton, "button", 4, {6, 6, 4, 4}, {4, 4, 4, 4}, {6, 6, 3, 3}, false, true, true, 0, 0, true, false},
    {kGUISkinToggle, "toggle", 3, {14, 0, 14, 0}, {4, 4, 4, 4}, {16, 0, 3, 0}, false, true, true, 0, 0, true, false},
    {kGUISkinLabel, "label", 0, {0, 0, 0, 0}, {4, 4, 4, 4}, {2, 2, 3, 3}, true, true, false, 0, 0, true, false},
    {kGUISkinWindow, "window", 1, {8, 8, 18, 8}, {0, 0, 0, 0}, {8, 8, 20, 8}, false, true, false, 0, 0, true, false},
    {kGUISkinTextInput, "textfield", 0, {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3}, false, false, true, 0, 0, true, false},
    {kGUISkinTextArea, "textarea", 0, {3, 3, 3, 3}, {4, 4, 4, 4}, {3, 3, 3, 3}, true, false, true, 0, 0, true, false},
    {kGUISkinHorizontalSlider, "horizontalslider", 0, {3, 3, 0, 0}, {4, 4, 4, 4}, {0, 0, 0, 0}, false, false, false, 0, 12, true, false},
    {kGUISkinHorizontalSliderThumb, "horizontalsliderthumb", 0, {4, 4, 0, 0}, {0, 0, 0, 0}, {7, 7, 0, 0}, false, false, false, 0, 12, false, false},
    {kGUISkinVerticalSlider, "verticalslider", 0, {0, 0, 3, 3}, {4, 4, 4, 4}, {0, 0, 0, 0}, false, false, false, 12, 0, false, true},
    {kGUISkinVerticalSliderThumb, "verticalsliderthumb", 0, {0, 0, 4, 4}, {0, 0, 0, 0}, {0, 0, 7, 7}, false, false, false, 12, 0, false, false},
    {kGUISkinHorizontalScrollbar, "horizontalscrollbar", 0, {9, 9, 0, 0}, {4, 4, 1, 4}, {0, 0, 0, 0}, false, false, false, 0, 15, true, false},
    {kGUISkinHorizontalScrollbarThumb, "horizontalscrollbarthumb", 0, {6, 6, 6, 6}, {0, 0, 0, 0}, {6, 6, 0, 0}, false, false, false, 0, 13, false, false},
    {kGUISkinHorizontalScrollbarLeftButton, "horizontalscrollbarleftbutton", 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, false, false, 0, 0, false, false},
    {kGUISkinHorizontalScrollbarRightButton, "horizontalscrollbarrightbutton", 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, false, false, 0, 0, false, false},
    {kGUISkinVerticalScrollbar, "verticalscrollbar", 0, {0, 0, 9, 9}, {1, 4, 4, 4}, {0, 0, 1, 1}, false, false, false, 15, 0, false, true},
    {kGUISkinVerticalScrollbarThumb, "verticalscrollbarthumb", 0, {6, 6, 6, 6}, {0, 0, 0, 0}, {0, 0, 6, 6}, false, false, false, 15, 0, false, true},
    {kGUISkinVerticalScrollbarUpButton, "verticalscrollbarupbutton", 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, false, false, 0, 0, false, false},
    {kGUISkinVerticalScrollbarDownButton, "verticalscrollbardownbutton", 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, false, false, 0, 0, false, false},
    {kGUISkinScrollView, "scrollview", 0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, true, false, 0, 0, true, true},
};
static_assert(sizeof(kStyles) / sizeof(kStyles[0]) == kGUISkinStyleCount, "one row per built-in style");

GUIRectOffset ToRectOffset(const Offsets& o)
{
    GUIRectOffset r;
    r.left = o.left;
    r.right = o.right;
    r.top = o.top;
    r.bottom = o.bottom;
    return r;
}

void FillStyle(GUIStyle& style, const StyleRow& row)
{
    style.name = row.name;
    const ColorRGBA normal(0.9f, 0.9f, 0.9f, 1.0f), bright(1.0f, 1.0f, 1.0f, 1.0f);
    for (int32_t i = 0; i < kGUIStyleStateCount; ++i)
        style.states[i].textColor = (i == kGUIStyleNormal || i == kGUIStyleOnNormal) ? normal : bright;
    style.alignment = row.alignment;
    style.border = ToRectOffset(row.border);
    style.margin = ToRectOffset(row.margin);
    style.padding = ToRectOffset(row.padding);
    style.wordWrap = row.wordWrap;
    style.richText = row.richText;
    style.textClipping = row.clip ? 1 : 0;
    style.fixedWidth = row.fixedWidth;
    style.fixedHeight = row.fixedHeight;
    style.stretchWidth = row.stretchWidth;
    style.stretchHeight = row.stretchHeight;
}
} // namespace

int32_t AddDefaultGUISkin(ObjectFileWriter& resources)
{
    const int32_t font = PersistentManagerGetInstanceID(resources.GetPathName().c_str(), kBuiltinFontLocalID);
    GUISkin* skin = font ? resources.CreateObject<GUISkin>(kDefaultSkinID) : nullptr;
    if (skin == nullptr)
        return 0;
    skin->SetName("GameSkin");
    skin->SetFont(font);
    for (const StyleRow& row : kStyles)
        FillStyle(skin->GetStyle(row.style), row);
    return 1;
}
