/*
 * Generates the default GUI skin from tables instead of image files: kSkinTextures names the
 * images, kStyles gives each style its layout, and kStyleImages says which image each state draws.
 * AddDefaultGUISkin creates the textures, then a script asset and a behaviour holding the managed
 * skin object. It fills that object in two passes: the first makes every style's native record and
 * sets its layout, the second writes the texture references into those records. The passes cannot
 * be swapped, and the built-in font must already be in the same file.
 */
#include "Tools/ContentBuilder/Build/GUISkinContent.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Managed/UI/IMGUI/GUISkin.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/IMGUI/GUISkin.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/ContentBuilder/Build/FontContent.h"

namespace
{
constexpr int64_t kDefaultSkinID = 11000;
constexpr int64_t kSkinScriptID = 12001;
// Image i is stored at this number plus i, from 11001 for "box" to 11026 for "textfield hover", so
// reordering the names moves the images to other identifiers.
constexpr int64_t kFirstSkinTextureID = 11001;

// The skin's images in identifier order, from 11001; each state of a control reads one of them.
const char* const kSkinTextures[] = {"box", "button active", "button hover", "button on hover", "button on", "button",
    "horizontal scrollbar thumb", "horizontal scrollbar", "horizontalslider", "slider thumb active", "slider thumb",
    "slidert humb hover", "toggle active", "toggle hover", "toggle on hover", "toggle on", "toggle on active", "toggle",
    "vertical scrollbar thumb", "vertical scrollbar", "verticalslider", "window on", "window", "textfield", "textfield on",
    "textfield hover"};
constexpr int32_t kSkinTextureCount = static_cast<int32_t>(sizeof(kSkinTextures) / sizeof(kSkinTextures[0]));
static_assert(kSkinTextureCount == 26, "the built-in resource table names 26 skin images");

// Which image each state of a built-in style draws, by image name; null draws none.
struct StyleImages
{
    GUISkinStyle style;
    const char* states[kGUIStyleStateCount]; // normal, hover, active, focused, on normal, on hover, on active, on focused
};
// A row that lists fewer names than there are states leaves the rest null. The names are compared
// exactly with kSkinTextures, so odd spellings such as "slidert humb hover" must stay the same in
// both tables. Styles without a row here, such as the label and the scroll view, get no background
// from this file.
const StyleImages kStyleImages[] = {
    {kGUISkinBox, {"box"}},
    {kGUISkinButton, {"button", "button hover", "button active", nullptr, "button on", "button on hover", "button active"}},
    {kGUISkinToggle, {"toggle", "toggle hover", "toggle active", nullptr, "toggle on", "toggle on hover", "toggle on active"}},
    {kGUISkinWindow, {"window", nullptr, nullptr, nullptr, "window on"}},
    {kGUISkinTextInput, {"textfield", "textfield hover", nullptr, "textfield on"}},
    {kGUISkinTextArea, {"textfield", "textfield hover", nullptr, "textfield on"}},
    {kGUISkinHorizontalSlider, {"horizontalslider"}},
    {kGUISkinHorizontalSliderThumb, {"slider thumb", "slidert humb hover", "slider thumb active"}},
    {kGUISkinVerticalSlider, {"verticalslider"}},
    {kGUISkinVerticalSliderThumb, {"slider thumb", "slidert humb hover", "slider thumb active"}},
    {kGUISkinHorizontalScrollbar, {"horizontal scrollbar"}},
    {kGUISkinHorizontalScrollbarThumb, {"horizontal scrollbar thumb"}},
    {kGUISkinVerticalScrollbar, {"vertical scrollbar"}},
    {kGUISkinVerticalScrollbarThumb, {"vertical scrollbar thumb"}},
};

// A small nine-slice image: a one-texel dark rim, a lighter bevel inside it and a flat centre, so any
// border of 3 or more texels stretches only the flat part. Hover, active and "on" images are brighter.
Texture2D* AddSkinTexture(ObjectFileWriter& resources, int32_t index)
{
    constexpr int32_t kSize = 12;
    Texture2D* texture = resources.CreateObject<Texture2D>(kFirstSkinTextureID + index);
    if (!texture || !texture->InitTexture(kSize, kSize, kTexFormatRGBA32, 0, 1, 1))
        return nullptr;
    const std::string name = kSkinTextures[index];
    texture->SetName(("GameSkin/" + name + ".png").c_str());
    // The image's name alone decides its brightness, so renaming an image can change how it looks.
    const bool lit = name.find("hover") != std::string::npos || name.find("active") != std::string::npos;
    // The leading space keeps the "on" inside "button" from counting: "button on" matches, "button
    // hover" does not.
    const bool on = name.find(" on") != std::string::npos;
    // "button" gets 60, "button hover" 90, "button on" 100 and "button on hover" 130.
    const int32_t centre = 60 + (lit ? 30 : 0) + (on ? 40 : 0);
    ImageReference image;
    if (!texture->GetWritableImage(0, 0, image))
        return nullptr;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
        {
            // The distance in texels to the nearest side: 0 on the outline, up to 5 in the middle
            // of the 12 by 12 image.
            const int32_t edge = std::min(std::min(x, y), std::min(kSize - 1 - x, kSize - 1 - y));
            // Edge 0 is the rim, 1 and 2 the bevel, 3 to 5 the flat centre. The brightest centre,
            // 130, gives a bevel of 170 and a blue of 190, so the values fit a byte.
            const int32_t level = edge == 0 ? 20 : edge < 3 ? centre + 40 : centre;
            uint8_t* p = image.Row(y) + x * 4;
            p[0] = p[1] = static_cast<uint8_t>(level);
            p[2] = static_cast<uint8_t>(std::min(level + 20, 255));
            // The rim is a little more transparent than the inside.
            p[3] = edge == 0 ? 200 : 235;
        }
    texture->GetSettingsForWriting().m_WrapU = texture->GetSettingsForWriting().m_WrapV = 1;
    return texture;
}

// The tables fill this by position, so the field order matters: the toggle's border {14, 0, 14, 0}
// means 14 on the left and at the top, and nothing on the right and at the bottom.
struct Offsets
{
    int32_t left, right, top, bottom;
};

// One built-in style's look. Alignment: 0 top-left, 1 top-centre, 3 middle-left, 4 centre.
struct StyleRow
{
    // Chooses the skin field that the row fills, so the order of the rows in kStyles does not
    // matter.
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
// Only the number of rows is checked, so each row must also name a style that no other row names;
// otherwise some style would be left without a record.
static_assert(sizeof(kStyles) / sizeof(kStyles[0]) == kGUISkinStyleCount, "one row per built-in style");

// Copies by field name, so the two types need not declare their fields in the same order.
GUIRectOffset ToRectOffset(const Offsets& o)
{
    GUIRectOffset r;
    r.left = o.left;
    r.right = o.right;
    r.top = o.top;
    r.bottom = o.bottom;
    return r;
}

// Copies one row into a style's native record. The text is slightly grey in the two normal states
// and white in the others, so a control lights up when it is hovered, pressed or focused. The
// backgrounds are not touched here; the second pass in AddDefaultGUISkin sets them.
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

// The style record behind a managed style, made by its constructor.
GUIStyle* StyleRecord(mr::Ref<OrvixEngine::GUIStyle>& style)
{
    // The new style goes straight into the caller's reference, which is a field of the skin, so
    // the skin holds the object whose record is returned. The result is null when the object could
    // not be made.
    style = mr::New<OrvixEngine::GUIStyle>();
    return style ? static_cast<GUIStyle*>(style->m_Handle) : nullptr;
}

// The array is indexed directly by the style's value, so the fields must stand in the order of
// GUISkinStyle; two swapped entries would give two controls each other's look. A reference is
// returned because StyleRecord replaces the field's content.
mr::Ref<OrvixEngine::GUIStyle>& ManagedStyle(OrvixEngine::GUISkin& skin, GUISkinStyle which)
{
    mr::Ref<OrvixEngine::GUIStyle>* const fields[kGUISkinStyleCount] = {&skin.m_Box, &skin.m_Button, &skin.m_Toggle, &skin.m_Label,
        &skin.m_Window, &skin.m_TextField, &skin.m_TextArea, &skin.m_HorizontalSlider, &skin.m_HorizontalSliderThumb,
        &skin.m_VerticalSlider, &skin.m_VerticalSliderThumb, &skin.m_HorizontalScrollbar, &skin.m_HorizontalScrollbarThumb,
        &skin.m_HorizontalScrollbarLeftButton, &skin.m_HorizontalScrollbarRightButton, &skin.m_VerticalScrollbar,
        &skin.m_VerticalScrollbarThumb, &skin.m_VerticalScrollbarUpButton, &skin.m_VerticalScrollbarDownButton, &skin.m_ScrollView};
    return *fields[which];
}

// Searches the names in order and returns the identifier of the texture at the same index. A name
// that is not in kSkinTextures gives 0 just as null does, so a misspelling in kStyleImages shows
// up as a missing background and not as a failed build.
int32_t TextureInstanceID(const Texture2D* const* textures, const char* name)
{
    for (int32_t i = 0; name && i < kSkinTextureCount; ++i)
        if (strcmp(kSkinTextures[i], name) == 0)
            return textures[i]->GetInstanceID();
    return 0;
}
} // namespace

int32_t AddDefaultGUISkin(ObjectFileWriter& resources)
{
    // The font is looked up by this file's path and its fixed local identifier, so AddBuiltinFont
    // must have run on the same file before.
    Object* font = FindRegisteredObject(PersistentManagerGetInstanceID(resources.GetPathName().c_str(), kBuiltinFontLocalID));
    if (font == nullptr)
        return 0;
    Texture2D* textures[kSkinTextureCount];
    // The textures array keeps the order of kSkinTextures, which TextureInstanceID relies on.
    for (int32_t i = 0; i < kSkinTextureCount; ++i)
        if ((textures[i] = AddSkinTexture(resources, i)) == nullptr)
            return 0;

    // The skin is a stored instance of the script-side skin class, as scripts make their own skins.
    MonoScript* script = resources.CreateObject<MonoScript>(kSkinScriptID);
    // A failed script leaves the behaviour null too, so one test covers both.
    MonoBehaviour* behaviour = script ? resources.CreateObject<MonoBehaviour>(kDefaultSkinID) : nullptr;
    if (behaviour == nullptr)
        return 0;
    script->SetName("GUISkin");
    // The script is given its class before the behaviour is given the script, because GetInstance
    // below is expected to return an object of that class.
    MonoScriptInit(*script, "", "GUISkin", "OrvixEngine", OrvixEngine::kIMGUIImage, false);
    script->AwakeFromLoad(kDefaultAwakeFromLoad);
    MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
    behaviour->SetName("GameSkin");
    System::Object* instance = behaviour->GetInstance();
    // The cast to the skin class below is unchecked, so the class is tested here first.
    if (instance == nullptr || !instance->klass->HasParent(OrvixEngine::GUISkin::StaticClass()))
    {
        ErrorString("The default GUI skin's script class could not be instantiated.");
        return 0;
    }
    auto* skin = static_cast<OrvixEngine::GUISkin*>(instance);
    skin->m_Font = mr::Ref<OrvixEngine::Font>(static_cast<OrvixEngine::Font*>(ScriptingObjectForNative(font)));
    // First pass: makes a managed style for each row and fills its record.
    for (const StyleRow& row : kStyles)
    {
        GUIStyle* record = StyleRecord(ManagedStyle(*skin, row.style));
        if (record == nullptr)
            return 0;
        FillStyle(*record, row);
    }
    for (const StyleImages& images : kStyleImages)
    {
        // The first pass has made a record for each style named in this table, so the handle is
        // used without a test.
        auto* record = static_cast<GUIStyle*>(ManagedStyle(*skin, images.style)->m_Handle);
        // Every state is written, so a state without an image gets 0 explicitly.
        for (int32_t state = 0; state < kGUIStyleStateCount; ++state)
            record->states[state].background.instanceID = TextureInstanceID(textures, images.states[state]);
    }
    // The 26 textures, the script and the behaviour: 28.
    return kSkinTextureCount + 2;
}
