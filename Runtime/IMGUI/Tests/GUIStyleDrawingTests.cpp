// Style drawing and measuring on the recording device, with the two clip shaders made in the test and a
// small text module that records what the GUI asks of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Modules/Text/Font.h"
#include "Modules/Text/TextMeshCache.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/IMGUI/Tests/IMGUITestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

// Generators of a fixed size; cursor positions step 6 across and 10 down every 4 characters.
struct RecordingText : ITextRendering
{
    TextMeshCacheEntry* GetTextMeshGenerator(const char16_t* text, int32_t length, Font*, int32_t anchor, int32_t alignment, bool richText, bool pixelSnap,
        const ColorRGBA32& color, float wrapWidth, float tabSize, float lineSpacing, float glyphScale, int32_t fontSize, int32_t fontStyle) override
    {
        ++requests;
        entry.anchor = anchor;
        entry.bounds = Rectf(0, 0, width, 10);
        lastText.assign(text, text + length);
        lastAlignment = alignment;
        lastRichText = richText;
        lastPixelSnap = pixelSnap;
        lastColor = color;
        lastWrap = wrapWidth;
        lastTab = tabSize;
        lastSpacing = lineSpacing;
        lastScale = glyphScale;
        lastSize = fontSize;
        lastStyle = fontStyle;
        return &entry;
    }
    Vector2f GetCursorPosition(TextMeshCacheEntry&, const Rectf& rect, int32_t index) override
    {
        return Vector2f(rect.x + 6.0f * static_cast<float>(index % 4), rect.y + 10.0f * static_cast<float>(index / 4));
    }
    int32_t GetCursorIndexAtPosition(TextMeshCacheEntry&, const Rectf& rect, const Vector2f& point) override
    {
        lastPointRect = rect;
        lastPoint = point;
        return 3;
    }
    void FlushTextMeshCache() override {}
    int32_t GetCharacterIndexForWidth(Font*, const char16_t*, int32_t, int32_t, int32_t, float) override { return -1; }

    TextMeshCacheEntry entry;
    float width = 40.0f;
    int32_t requests = 0;
    std::u16string lastText;
    int32_t lastAlignment = -1, lastSize = -1, lastStyle = -1;
    bool lastRichText = false, lastPixelSnap = false;
    ColorRGBA32 lastColor;
    float lastWrap = -1, lastTab = -1, lastSpacing = -1, lastScale = -1;
    Rectf lastPointRect;
    Vector2f lastPoint;
};

class GUIStyleDrawingTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        GetGraphicsCaps().renderTextureFormatSupport[0] = 1;
        InitializeIMGUIModule();
        MakeShader(shadertest::MakeForm("Hidden/Internal-GUITextureClip", {{shadertest::PassSpec()}}));
        MakeShader(shadertest::MakeForm("Hidden/Internal-GUITextureClipText", {{shadertest::PassSpec()}}));
        // The module keeps its materials for the program's life; here they go with each test's shaders.
        Track(GetGUITextureClipMaterial());
        Track(GetGUITextureClipTextMaterial());
        Track(GetGUIClipTexture());
        SetTextRenderingInterface(&m_Text);
        m_Text.entry.mesh = Track(ObjectProduce<Mesh>());
        InitializeBuiltinTextures();
        *State().event = imguitest::MakeEvent(kGUIPaint, 500, 500);
        BeginClip(State().clip, *State().event);
    }
    void TearDown() override
    {
        ResetBuiltinTextures();
        SetTextRenderingInterface(nullptr);
        m_Text.entry.mesh = nullptr;
        CleanupIMGUIModule();
        ShaderTest::TearDown();
    }
    DisplayGUIState& State() { return CurrentDisplayGUIState(); }
    Texture2D* Texture(int32_t size)
    {
        Texture2D* t = Track(ObjectProduce<Texture2D>());
        t->InitTexture(size, size, 4, 0, 1, 1);
        return t;
    }
    NativeGUIContent Text(const char* utf8)
    {
        NativeGUIContent c;
        UTF16StringFromUTF8(c.text, utf8, kMemUTF16String);
        return c;
    }
    size_t Draws() const
    {
        size_t n = 0;
        for (size_t at = m_Device.GetLog().find("SetShaders"); at != std::string::npos; at = m_Device.GetLog().find("SetShaders", at + 1))
            ++n;
        return n;
    }
    Matrix4x4f ClipMatrix() const { return m_Device.GetBuiltinMatrix(14); }

    RecordingText m_Text;
};
} // namespace

TEST_F(GUIStyleDrawingTest, TheClipResourcesAreMadeOnceAndTheClipTextureHasATransparentBorder)
{
    Material* clip = GetGUITextureClipMaterial();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(GetGUITextureClipMaterial(), clip);
    EXPECT_EQ(clip->GetHideFlags(), 61u);
    Texture2D* texture = GetGUIClipTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(GetGUITextureClipTextMaterial(), nullptr);
    EXPECT_EQ(GetGUIClipTexture(), texture) << "one clip texture";
    EXPECT_STREQ(texture->GetName(), "OrvixGUIClip");
    EXPECT_EQ(texture->GetDataWidth(), 16);
    EXPECT_EQ(texture->GetTextureFormat(), 1);
    const uint8_t* texels = texture->GetTextureData()->GetData();
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(texels[y * 16 + x], (x == 0 || y == 0 || x == 15 || y == 15) ? 0 : 255) << x << "," << y;
}

TEST_F(GUIStyleDrawingTest, AStateWithoutABackgroundIsNeverChosen)
{
    GUIStyle style;
    style.states[kGUIStyleNormal].background.instanceID = Texture(4)->GetInstanceID();
    style.states[kGUIStyleNormal].textColor = ColorRGBA(1, 0, 0, 1);
    style.states[kGUIStyleHover].textColor = ColorRGBA(0, 1, 0, 1); // no background: never shown
    EXPECT_EQ(&SelectStyleState(style, true, false, false, false, true), &style.states[kGUIStyleNormal]);
    // With keyboard focus and no focused background the hover look shows, pointer or not.
    style.states[kGUIStyleHover].background.instanceID = Texture(4)->GetInstanceID();
    EXPECT_EQ(&SelectStyleState(style, false, false, false, true, true), &style.states[kGUIStyleHover]);
    style.states[kGUIStyleActive].background.instanceID = Texture(4)->GetInstanceID();
    EXPECT_EQ(&SelectStyleState(style, true, true, false, false, true), &style.states[kGUIStyleActive]);
    EXPECT_EQ(&SelectStyleState(style, true, true, false, false, false), &style.states[kGUIStyleNormal]) << "a disabled GUI shows normal";
    // On-states: on-normal when usable, else normal.
    EXPECT_EQ(&SelectStyleState(style, false, false, true, false, true), &style.states[kGUIStyleNormal]);
    style.states[kGUIStyleOnNormal].background.instanceID = Texture(4)->GetInstanceID();
    EXPECT_EQ(&SelectStyleState(style, true, false, true, false, true), &style.states[kGUIStyleOnNormal]);
}

TEST_F(GUIStyleDrawingTest, ContentIsPlacedInsideThePaddingAndAnImageShrinksKeepingItsAspect)
{
    const struct
    {
        int32_t imagePosition;
        int32_t alignment;
        Vector2f image;
        Vector2f text;
        Rectf imageRect, textRect;
    } cases[] = {
        // Image left of the text: text starts one unit after the image.
        {0, 0, {20, 20}, {30, 10}, Rectf(0, 0, 20, 20), Rectf(21, 5, 30, 10)},
        // An image wider than the room the text leaves shrinks to it, aspect kept: (100 - 60) / 80 = 0.5.
        {0, 0, {80, 40}, {60, 10}, Rectf(0, 0, 40, 20), Rectf(41, 5, 60, 10)},
        // Never grows.
        {2, 4, {10, 10}, {0, 0}, Rectf(45, 20, 10, 10), Rectf()},
        {1, 4, {10, 10}, {30, 10}, Rectf(45, 15, 10, 10), Rectf(35, 25, 30, 10)},
        {3, 8, {10, 10}, {30, 10}, Rectf(), Rectf(70, 40, 30, 10)},
    };
    for (const auto& c : cases)
    {
        Vector2f image = c.image;
        const GUIContentRects rects = CalcContentRects(Rectf(0, 0, 100, 50), image, c.text, c.imagePosition, c.alignment, Vector2f(0, 0));
        EXPECT_EQ(rects.imageRect, c.imageRect) << c.imagePosition << " " << c.image.x;
        EXPECT_EQ(rects.textRect, c.textRect) << c.imagePosition << " " << c.image.x;
    }
}

TEST_F(GUIStyleDrawingTest, ABackgroundDrawsThroughTheClipMaterialAndTextAsksTheTextModule)
{
    GUIStyle style;
    style.states[kGUIStyleNormal].background.instanceID = Texture(8)->GetInstanceID();
    style.states[kGUIStyleNormal].textColor = ColorRGBA(1, 0, 0, 1);
    style.padding.left = 4;
    style.alignment = 4;
    style.fontSize = 12;
    style.fontStyle = 2;
    m_Device.ClearLog();
    DrawStyle(style, State(), Rectf(10, 10, 100, 30), Text("Hi"), false, false, false, false);
    EXPECT_GE(Draws(), 1u) << m_Device.GetLog();
    EXPECT_EQ(m_Text.lastText, u"Hi");
    EXPECT_EQ(m_Text.lastAlignment, 3) << "horizontal alignment taken from the anchor";
    EXPECT_EQ(m_Text.entry.anchor, 4);
    EXPECT_TRUE(m_Text.lastRichText);
    EXPECT_TRUE(m_Text.lastPixelSnap);
    EXPECT_EQ(m_Text.lastColor.r, 255);
    EXPECT_EQ(m_Text.lastColor.g, 0);
    EXPECT_EQ(m_Text.lastWrap, 0.0f) << "no wrapping without word wrap";
    EXPECT_EQ(m_Text.lastTab, 16.0f);
    EXPECT_EQ(m_Text.lastSpacing, 1.0f);
    EXPECT_EQ(m_Text.lastScale, 1.0f);
    EXPECT_EQ(m_Text.lastSize, 12);
    EXPECT_EQ(m_Text.lastStyle, 2);
    // The text is placed at its anchor inside the padded rectangle: the view matrix moves it there.
    EXPECT_NE(m_Device.GetLog().find("SetViewMatrix"), std::string::npos);
    // A disabled GUI draws with half alpha, rounded to the nearest byte as every 32-bit colour is.
    State().enabled = 0;
    DrawStyle(style, State(), Rectf(10, 10, 100, 30), Text("Hi"), false, false, false, false);
    EXPECT_EQ(m_Text.lastColor.a, 128);
    style.states[kGUIStyleNormal].textColor = ColorRGBA(0.3f, 0.7f, 0, 1);
    DrawStyle(style, State(), Rectf(10, 10, 100, 30), Text("Hi"), false, false, false, false);
    EXPECT_EQ(m_Text.lastColor.r, 77);
    EXPECT_EQ(m_Text.lastColor.g, 179);
    style.states[kGUIStyleNormal].textColor = ColorRGBA(1, 0, 0, 1);
    State().enabled = 1;

    // Word wrap wraps at the padded width.
    style.wordWrap = true;
    DrawStyle(style, State(), Rectf(10, 10, 100, 30), Text("Hi"), false, false, false, false);
    EXPECT_EQ(m_Text.lastWrap, 96.0f);
}

TEST_F(GUIStyleDrawingTest, ClippedContentOutsideTheVisibleAreaDrawsNothing)
{
    GUIStyle style;
    style.textClipping = 1;
    m_Text.width = 500;
    PushClip(State().clip, *State().event, Rectf(0, 0, 50, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    const int32_t before = m_Text.requests;
    m_Device.ClearLog();
    // Larger than its padding rectangle: clipped to it, moved by the offsets; here wholly outside the clip.
    style.contentOffset = Vector2f(1000, 0);
    DrawStyle(style, State(), Rectf(0, 0, 20, 10), Text("long"), false, false, false, false);
    EXPECT_EQ(m_Text.requests, before + 1);
    EXPECT_EQ(Draws(), 0u) << "nothing is drawn";
    style.contentOffset = Vector2f(0, 0);
    DrawStyle(style, State(), Rectf(0, 0, 20, 10), Text("long"), false, false, false, false);
    // The clip rectangle was the padded one while the text drew and is the visible one again after.
    EXPECT_EQ(ClipMatrix().m_Data[0], 0.875f / State().clip.visibleRect.width);
    PopClip(State().clip, *State().event);
}

TEST_F(GUIStyleDrawingTest, ASelectionOverThreeLinesDrawsThreeRectanglesAndTheCursorNeedsAnEnabledGUI)
{
    GUIStyle style;
    style.imagePosition = 2; // the content itself draws nothing here: only cursor and selection count
    GUITextSelectionDraw args;
    args.rect = Rectf(0, 0, 100, 40);
    args.keyboardFocus = true;
    args.cursorColor = args.selectionColor = ColorRGBA(1, 1, 1, 1);
    const NativeGUIContent text = Text("abcdefghijkl");
    auto draws = [&](int32_t first, int32_t last) {
        args.firstIndex = first;
        args.lastIndex = last;
        m_Device.ClearLog();
        DrawStyleWithTextSelection(style, text, args);
        return Draws();
    };
    EXPECT_EQ(draws(1, 9), 3u) << "first line, the middle, the last";
    EXPECT_EQ(draws(1, 8), 2u) << "ending at the start of a line: two";
    EXPECT_EQ(draws(1, 2), 1u);
    EXPECT_EQ(draws(2, 2), 1u) << "the cursor";
    State().enabled = 0;
    EXPECT_EQ(draws(1, 9), 0u) << "cursor and selection need an enabled GUI";
    State().enabled = 1;
    args.keyboardFocus = false;
    EXPECT_EQ(draws(1, 9), 0u) << "and keyboard focus";
}

// A style's own font first, then the one SetDefaultFont chose, then the built-in one (absent here: logged).
TEST_F(GUIStyleDrawingTest, AStyleFallsBackToTheDefaultFontsAndItsLineHeightFollowsItsFontSize)
{
    Font* own = Track(ObjectProduce<Font>());
    own->SetFontSize(12);
    own->SetLineSpacing(10);
    Font* chosen = Track(ObjectProduce<Font>());
    chosen->SetLineSpacing(7);
    GUIStyle style;
    LogCapture log;
    EXPECT_EQ(ResolveStyleFont(style), nullptr);
    EXPECT_EQ(StyleLineHeight(style), 0.0f);
    EXPECT_TRUE(log.Has("Couldn't load default font or font material!"));
    SetGUIDefaultFontID(chosen->GetInstanceID());
    EXPECT_EQ(ResolveStyleFont(style), chosen);
    style.fontSize = 24;
    EXPECT_EQ(StyleLineHeight(style), 7.0f) << "a font without a size of its own keeps its spacing";
    style.font.instanceID = own->GetInstanceID();
    EXPECT_EQ(ResolveStyleFont(style), own);
    EXPECT_FLOAT_EQ(StyleLineHeight(style), 20.0f) << "24 x 10 / 12";
    style.fontSize = 900;
    EXPECT_FLOAT_EQ(StyleLineHeight(style), 500.0f * 10.0f / 12.0f) << "the size is capped at 500";
    style.fontSize = 0;
    EXPECT_EQ(StyleLineHeight(style), 10.0f);
    SetGUIDefaultFontID(0);
}

// The composition underline walks down a line height at a time; a height that does not move it down must
// still end the walk with the first and the last line drawn.
TEST_F(GUIStyleDrawingTest, AnUnderlineOverSeveralLinesEndsWhateverTheLineHeight)
{
    Font* font = Track(ObjectProduce<Font>());
    font->SetFontSize(12);
    font->SetLineSpacing(10);
    GUIStyle style;
    style.imagePosition = 2; // only the underline and the cursor draw
    GUITextSelectionDraw args;
    args.rect = Rectf(0, 0, 100, 40);
    args.keyboardFocus = true;
    args.composition = true;
    args.firstIndex = 1;
    args.lastIndex = 9; // two lines further down
    const NativeGUIContent text = Text("abcdefghijkl");
    const struct
    {
        int32_t font;
        int32_t fontSize;
        size_t draws;
    } cases[] = {
        {font->GetInstanceID(), 0, 4u},  // line height 10: first, middle and last line, then the cursor
        {0, 0, 3u},                      // no font: line height 0
        {font->GetInstanceID(), -6, 3u}, // a negative font size: a negative line height
    };
    for (const auto& c : cases)
    {
        style.font.instanceID = c.font;
        style.fontSize = c.fontSize;
        m_Device.ClearLog();
        DrawStyleWithTextSelection(style, text, args);
        EXPECT_EQ(Draws(), c.draws) << "font size " << c.fontSize << " with font " << (c.font != 0);
    }
}

namespace
{
// Keeps the clip-texture rectangle each draw was made with, read back from the built-in matrix.
struct ClipRecordingDevice : TraceGfxDevice
{
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps) override
    {
        TraceGfxDevice::SetShadersMainThread(programs, localProps, globalProps);
        const Matrix4x4f& m = GetBuiltinMatrix(14);
        const float x = (0.0625f - m.Get(0, 3)) / m.Get(0, 0);
        clips.push_back(Rectf(x, (0.0625f - m.Get(1, 3)) / m.Get(1, 1), 0.875f / m.Get(0, 0), 0.875f / m.Get(1, 1)));
    }
    std::vector<Rectf> clips;
};

struct DeviceSwap
{
    DeviceSwap(GfxDevice& use, GfxDevice& back) : restore(back)
    {
        SetGfxDevice(&use);
        SetRenderThreadGfxDevice(&use);
    }
    ~DeviceSwap()
    {
        SetGfxDevice(&restore);
        SetRenderThreadGfxDevice(&restore);
    }
    GfxDevice& restore;
};
} // namespace

// Cursor, selection and underline are cut to the padded rectangle only for a clipping style; the selection
// moves it by the offsets before cutting it to the visible area, the underline after.
TEST_F(GUIStyleDrawingTest, CursorSelectionAndUnderlineClipOnlyForAClippingStyle)
{
    ClipRecordingDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    DeviceSwap swap(device, m_Device);
    PushClip(State().clip, *State().event, Rectf(0, 0, 50, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    GUIStyle style;
    style.imagePosition = 2; // the content draws nothing: every draw is cursor, selection or underline
    style.padding.left = 5;
    style.contentOffset = Vector2f(20, 0);
    GUITextSelectionDraw args;
    args.rect = Rectf(0, 0, 100, 40);
    args.keyboardFocus = true;
    args.firstIndex = 1;
    args.lastIndex = 3;
    args.cursorColor = args.selectionColor = ColorRGBA(1, 1, 1, 1);
    const NativeGUIContent text = Text("abcdefghijkl");
    const Rectf visible(0, 0, 50, 50);
    const Rectf selectionCut(25, 0, 25, 40); // (5, 0, 90, 40) moved by 20, then cut to the visible area
    const Rectf underlineCut(25, 0, 45, 40); // cut to the visible area, then moved by 20
    struct Case
    {
        int32_t textClipping;
        bool composition;
        std::vector<Rectf> clips;
    };
    const Case cases[] = {
        {0, false, {visible}},
        {1, false, {selectionCut}},
        {0, true, {visible, visible}},
        {1, true, {underlineCut, selectionCut}},
    };
    for (const Case& c : cases)
    {
        style.textClipping = c.textClipping;
        args.composition = c.composition;
        device.clips.clear();
        DrawStyleWithTextSelection(style, text, args);
        ASSERT_EQ(device.clips.size(), c.clips.size()) << "clipping " << c.textClipping << " composition " << c.composition;
        for (size_t i = 0; i < c.clips.size(); ++i)
        {
            const Rectf& got = device.clips[i];
            EXPECT_NEAR(got.x, c.clips[i].x, 0.001f) << "clipping " << c.textClipping << " composition " << c.composition << " draw " << i;
            EXPECT_NEAR(got.y, c.clips[i].y, 0.001f) << "clipping " << c.textClipping << " composition " << c.composition << " draw " << i;
            EXPECT_NEAR(got.width, c.clips[i].width, 0.001f) << "clipping " << c.textClipping << " composition " << c.composition << " draw " << i;
            EXPECT_NEAR(got.height, c.clips[i].height, 0.001f) << "clipping " << c.textClipping << " composition " << c.composition << " draw " << i;
        }
        const Matrix4x4f back = ClipTextureMatrixForRect(visible);
        EXPECT_EQ(std::memcmp(&device.GetBuiltinMatrix(14), &back, sizeof(back)), 0) << "the visible rectangle is set back";
    }
    // The free-standing cursor keeps whatever clip is set.
    style.textClipping = 1;
    SetClipTextureRect(Rectf(1, 2, 3, 4));
    device.clips.clear();
    DrawStyleCursor(style, args.rect, text, 2, args.cursorColor);
    ASSERT_EQ(device.clips.size(), 1u);
    EXPECT_NEAR(device.clips[0].width, 3.0f, 0.001f);
    PopClip(State().clip, *State().event);
}

TEST_F(GUIStyleDrawingTest, MeasuringUsesTheGeneratedSizePaddingAndFixedSizes)
{
    GUIStyle style;
    style.padding = GUIRectOffset{2, 3, 4, 5};
    const int32_t before = m_Text.requests;
    style.fixedWidth = 7;
    style.fixedHeight = 8;
    EXPECT_EQ(CalcStyleSize(style, Text("abc")), Vector2f(7, 8));
    EXPECT_EQ(m_Text.requests, before) << "both fixed sizes: no generator";
    style.fixedWidth = style.fixedHeight = 0;
    EXPECT_EQ(CalcStyleSize(style, Text("abc")), Vector2f(45, 19));
    EXPECT_EQ(CalcStyleHeight(style, Text("abc"), 50), 19.0f);
    float minWidth = 0, maxWidth = 0;
    CalcStyleMinMaxWidth(style, Text("abc"), minWidth, maxWidth);
    EXPECT_EQ(minWidth, 45.0f);
    style.wordWrap = true;
    CalcStyleMinMaxWidth(style, Text("abc"), minWidth, maxWidth);
    EXPECT_EQ(minWidth, 37.0f) << "a wrapping style: at most 32 plus padding";
    EXPECT_EQ(maxWidth, 45.0f);

    // The cursor of index 0 is the padded top-left corner plus both offsets.
    style.contentOffset = Vector2f(1, 1);
    style.clipOffset = Vector2f(10, 20);
    EXPECT_EQ(GetCursorPixelPosition(style, Rectf(100, 200, 50, 50), Text("abc"), 0), Vector2f(113, 225));
    EXPECT_EQ(GetCursorStringIndex(style, Rectf(100, 200, 50, 50), Text("abc"), Vector2f(120, 230)), 3);
    EXPECT_EQ(m_Text.lastPoint, Vector2f(109, 209)) << "the offsets come off the point";
    EXPECT_EQ(m_Text.lastPointRect, Rectf(102, 204, 45, 41));
}

// Text 40 x 10 beside or above an image, under constraints (0 = none): the image shrinks keeping its
// aspect to the limiting side; an image-only style is never scaled and a text-only one ignores the image.
TEST_F(GUIStyleDrawingTest, MeasuringWithAnImageFollowsItsPositionAndTheConstraints)
{
    struct Case
    {
        int32_t position;
        int32_t imageWidth, imageHeight;
        Vector2f constraints;
        Vector2f size;
    };
    const Case cases[] = {
        {0, 20, 40, {0, 20}, {50, 20}},  // left, taller than the height limit
        {0, 20, 40, {50, 20}, {50, 20}}, // left, both limits, the height limits more
        {0, 40, 40, {30, 35}, {30, 10}}, // left, both limits, the width limits: cw - tw, here below 0
        {0, 40, 40, {60, 0}, {60, 20}},  // left, the width limit alone
        {1, 40, 40, {0, 30}, {40, 30}},  // above, the height limit alone
        {1, 80, 40, {60, 20}, {40, 20}}, // above, both limits, the height limits more
        {1, 80, 40, {60, 30}, {60, 40}}, // above, both limits, the width limits
        {1, 20, 20, {30, 0}, {40, 30}},  // above, text wider than the width limit: the image takes the limit
        {2, 20, 40, {5, 5}, {20, 40}},
        {3, 20, 40, {5, 5}, {40, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "position " << c.position << ", image " << c.imageWidth << " x " << c.imageHeight);
        GUIStyle style;
        style.imagePosition = c.position;
        Texture2D* image = Track(ObjectProduce<Texture2D>());
        image->InitTexture(c.imageWidth, c.imageHeight, 4, 0, 1, 1);
        NativeGUIContent content = Text("abc");
        content.image = image->GetInstanceID();
        EXPECT_EQ(CalcStyleSizeWithConstraints(style, content, c.constraints), c.size);
    }
}

// Height for a width and the width range with an image of 20 x 40 beside, above, alone or left out.
TEST_F(GUIStyleDrawingTest, HeightAndWidthRangeAddTheImageByItsPosition)
{
    Texture2D* image = Track(ObjectProduce<Texture2D>());
    image->InitTexture(20, 40, 4, 0, 1, 1);
    NativeGUIContent content = Text("abc");
    content.image = image->GetInstanceID();
    const float heights[] = {40, 50, 40, 10};
    const Vector2f ranges[] = {{60, 60}, {40, 40}, {20, 20}, {40, 40}};
    for (int32_t position = 0; position < 4; ++position)
    {
        SCOPED_TRACE(position);
        GUIStyle style;
        style.imagePosition = position;
        EXPECT_EQ(CalcStyleHeight(style, content, 100), heights[position]);
        float minWidth = -1, maxWidth = -1;
        CalcStyleMinMaxWidth(style, content, minWidth, maxWidth);
        EXPECT_EQ(Vector2f(minWidth, maxWidth), ranges[position]);
    }
    // Empty content is one line high, except for an image-only style.
    GUIStyle style;
    style.padding = GUIRectOffset{0, 0, 1, 2};
    EXPECT_EQ(CalcStyleSize(style, NativeGUIContent()).y, StyleLineHeight(style) + 3);
    style.imagePosition = 2;
    EXPECT_EQ(CalcStyleSize(style, NativeGUIContent()).y, 3.0f);
}

TEST_F(GUIStyleDrawingTest, APaintClipProjectsLocalPointsOntoTargetPixels)
{
    // Local point p of a clip lands on pixel ppp * (p + rect position + scroll - render offset).
    ASSERT_EQ(GetScreenManagerPtr(), nullptr);
    const auto savedScreen = GetScreenRecord();
    GetScreenRecord().screenWidth = 640;
    GetScreenRecord().screenHeight = 480;
    CreateScreenManager();
    for (float ppp : {1.0f, 2.0f})
    {
        State().pixelsPerPoint = ppp;
        BeginClip(State().clip, *State().event);
        PushClip(State().clip, *State().event, Rectf(10, 20, 100, 50), Vector2f(3, 4), Vector2f(1, 2), false);
        const RectInt viewport = m_Device.m_Viewport;
        EXPECT_EQ(viewport.width, 640);
        EXPECT_EQ(viewport.height, 480);
        EXPECT_EQ(viewport.x, 0);
        EXPECT_EQ(viewport.y, 0);
        const Matrix4x4f& projection = m_Device.GetProjectionMatrix();
        for (const Vector2f& p : {Vector2f(0, 0), Vector2f(7, 5), Vector2f(-3, 40)})
        {
            const Vector4f clip = projection.MultiplyVector4(Vector4f(p.x, p.y, 0, 1));
            const float px = (clip.x / clip.w + 1.0f) * 0.5f * static_cast<float>(viewport.width);
            const float py = (1.0f - clip.y / clip.w) * 0.5f * static_cast<float>(viewport.height);
            EXPECT_NEAR(px, ppp * (p.x + 10 + 3 - 1), 1e-3f) << ppp;
            EXPECT_NEAR(py, ppp * (p.y + 20 + 4 - 2), 1e-3f) << ppp;
        }
        EXPECT_EQ(std::memcmp(&m_Device.GetViewMatrix(), &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0) << "view matrix identity";
        PopClip(State().clip, *State().event);
    }
    State().pixelsPerPoint = 1.0f;
    DestroyScreenManager();
    GetScreenRecord() = savedScreen;
}

// The finalizer thread frees script styles' records while the main thread makes and checks others.
TEST(GUIStyleLiveRecords, ConcurrentRegistrationKeepsEveryRecordKnown)
{
    std::vector<GUIStyle> mine(64), theirs(64);
    std::thread finalizer([&] {
        for (int32_t round = 0; round < 200; ++round)
        {
            for (GUIStyle& style : theirs)
                RegisterLiveGUIStyle(&style);
            for (GUIStyle& style : theirs)
                UnregisterLiveGUIStyle(&style);
        }
    });
    bool allKnown = true;
    for (int32_t round = 0; round < 200; ++round)
    {
        for (GUIStyle& style : mine)
            RegisterLiveGUIStyle(&style);
        for (GUIStyle& style : mine)
            allKnown = allKnown && IsLiveGUIStyle(&style);
        for (GUIStyle& style : mine)
            UnregisterLiveGUIStyle(&style);
    }
    finalizer.join();
    EXPECT_TRUE(allKnown);
    for (const GUIStyle& style : mine)
        EXPECT_FALSE(IsLiveGUIStyle(&style));
}
