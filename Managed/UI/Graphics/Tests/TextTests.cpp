// The label: its font record after loading, which property changes request which rebuilds, pixels per
// unit, anchor pivots, and the font rebuild tracker's subscriptions and notices.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Modules/Text/Font.h"
#include "Runtime/ScriptingBridge/JsonUtilityBindings.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Testing/LogCapture.h"

namespace TextTests
{
using OrvixEngine::Canvas;
using OrvixEngine::GameObject;
using OrvixEngine::Object;
using OrvixEngine::Font;
using namespace OrvixEngine;
using namespace OrvixEngine::UI;
using LayoutTests::LayoutScene;

TEST(FontSettings, LoadingKeepsSizesInRange)
{
    mr::EnsureThreadAttached();
    struct Case
    {
        int32_t size, min, max, expectedSize, expectedMin, expectedMax;
    } cases[] = {
        {500, 600, 5, 300, 300, 300},
        {-3, 10, 40, 0, 0, 40},
        {14, 10, 40, 14, 10, 40},
    };
    for (const Case& c : cases)
    {
        Ref<FontSettings> settings = FontSettings::get_defaultSettings();
        settings->set_fontSize(c.size);
        settings->set_autoFitMin(c.min);
        settings->set_autoFitMax(c.max);
        settings->OnAfterDeserialize();
        EXPECT_EQ(settings->get_fontSize(), c.expectedSize);
        EXPECT_EQ(settings->get_autoFitMin(), c.expectedMin);
        EXPECT_EQ(settings->get_autoFitMax(), c.expectedMax);
    }
    Ref<FontSettings> fresh = FontSettings::get_defaultSettings();
    EXPECT_EQ(fresh->get_fontSize(), 14);
    EXPECT_TRUE(fresh->get_richText());
    EXPECT_FLOAT_EQ(fresh->get_lineHeightScale(), 1.0f);
}

namespace
{
// Counts the layout-dirty notices of a graphic.
int32_t s_LayoutNotices = 0;
void CountLayoutNotice() { ++s_LayoutNotices; }
} // namespace

TEST(Text, PropertyChangesRequestTheirRebuilds)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<GameObject> go = scene.MakeElement("Label", canvas);
    Ref<Text> text = LayoutScene::Add<Text>(go);
    EXPECT_FALSE(text->get_legacyMeshBuild());
    text->AddLayoutDirtyListener(Graphic::DirtyCallback::Create(&CountLayoutNotice));
    Canvas::SendWillRenderCanvases();
    ASSERT_FALSE(text->get_geometryStale());

    // Null on an empty text changes nothing.
    s_LayoutNotices = 0;
    text->set_text(nullptr);
    EXPECT_FALSE(text->get_geometryStale());
    EXPECT_EQ(s_LayoutNotices, 0);

    text->set_text(mr::Str("TAP"));
    EXPECT_TRUE(text->get_geometryStale());
    EXPECT_EQ(s_LayoutNotices, 1);
    Canvas::SendWillRenderCanvases();

    // Emptying asks for new vertices only.
    s_LayoutNotices = 0;
    text->set_text(String::GetEmpty());
    EXPECT_TRUE(text->get_geometryStale());
    EXPECT_EQ(s_LayoutNotices, 0);
    EXPECT_EQ(text->get_text()->get_Length(), 0);
    Canvas::SendWillRenderCanvases();

    text->set_alignByGeometry(true);
    EXPECT_TRUE(text->get_geometryStale());
    EXPECT_EQ(s_LayoutNotices, 0);
    Canvas::SendWillRenderCanvases();
    text->set_fontSize(20);
    EXPECT_TRUE(text->get_geometryStale());
    EXPECT_EQ(s_LayoutNotices, 1);
    s_LayoutNotices = 0;
    text->set_fontSize(20);
    EXPECT_EQ(s_LayoutNotices, 0);

    // Without a font the pixels per unit are the canvas's scale factor.
    canvas->GetComponentOf<Canvas>()->set_scaleFactor(2.0f);
    EXPECT_FLOAT_EQ(text->get_pixelsPerUnit(), 2.0f);
    const TextGenerationSettings settings = text->MakeGenerationSettings(Vector2{10, 20});
    EXPECT_EQ(settings.fontSize, 0);
    EXPECT_FLOAT_EQ(settings.scaleFactor, 2.0f);
    EXPECT_FLOAT_EQ(settings.generationExtents.y, 20.0f);
}

TEST(Text, GlyphQuadsReachTheMeshInCanvasUnits)
{
    LayoutScene scene;
    LayoutTests::DynamicTestFont dynamicFont;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    canvas->GetComponentOf<Canvas>()->set_scaleFactor(2.0f);
    Ref<Text> text = LayoutScene::Add<Text>(scene.MakeElement("Label", canvas, Vector2{200, 50}));
    text->set_font(dynamicFont.font);
    text->set_text(mr::Str("Hi"));
    EXPECT_FLOAT_EQ(text->get_pixelsPerUnit(), 2.0f);
    EXPECT_EQ(text->MakeGenerationSettings(Vector2{200, 50}).fontSize, 14);

    Ref<VertexHelper> helper = mr::New<VertexHelper>();
    text->OnPopulateMesh(helper);
    Ref<TextGenerator::VertexList> generated = text->get_generator()->get_verts();
    // The generator's last four vertices are never drawn; what it drew is halved into canvas units.
    ASSERT_GT(generated->get_Count(), 4);
    ASSERT_EQ(helper->get_currentVertCount(), generated->get_Count() - 4);
    UIVertex first{};
    helper->PopulateUIVertex(first, 0);
    EXPECT_FLOAT_EQ(first.position.x, generated->get_Item(0).position.x * 0.5f);
    EXPECT_FLOAT_EQ(first.position.y, generated->get_Item(0).position.y * 0.5f);
    EXPECT_GT(text->get_preferredWidth(), 0.0f);

    // Without a font nothing is populated: the helper keeps what it held.
    text->set_font(nullptr);
    const int32_t held = helper->get_currentVertCount();
    text->OnPopulateMesh(helper);
    EXPECT_EQ(helper->get_currentVertCount(), held);
}

TEST(Text, AFixedSizeFontScalesByItsOwnSize)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    canvas->GetComponentOf<Canvas>()->set_scaleFactor(2.0f);
    Ref<Text> text = LayoutScene::Add<Text>(scene.MakeElement("Label", canvas));
    Ref<Font> fixed = mr::New<Font>();
    ::Font& native = *static_cast<::Font*>(fixed->m_CachedNativePtr);
    native.SetFontSize(28);
    text->set_font(fixed);
    ASSERT_FALSE(fixed->get_dynamic());
    text->set_bestFitMinSize(12);
    text->set_bestFitMaxSize(30);
    // The canvas's scale plays no part; sizes go to the generator only for dynamic fonts.
    struct Case
    {
        int32_t labelSize, fontSize;
        float expected;
    } cases[] = {{14, 28, 2.0f}, {28, 28, 1.0f}, {56, 28, 0.5f}, {0, 28, 1.0f}, {14, 0, 1.0f}};
    for (const Case& c : cases)
    {
        native.SetFontSize(c.fontSize);
        text->set_fontSize(c.labelSize);
        EXPECT_FLOAT_EQ(text->get_pixelsPerUnit(), c.expected) << c.labelSize << " " << c.fontSize;
        const TextGenerationSettings settings = text->MakeGenerationSettings(Vector2{10, 20});
        EXPECT_FLOAT_EQ(settings.scaleFactor, c.expected);
        EXPECT_EQ(settings.fontSize, 0);
        EXPECT_EQ(settings.resizeTextMinSize, 0);
        EXPECT_EQ(settings.resizeTextMaxSize, 0);
    }
    OrvixEngine::Object::DestroyImmediate(text);
    OrvixEngine::Object::DestroyImmediate(fixed);
}

// Each font option reaches the generator from its own field; all but align-by-geometry also ask for a
// layout pass, and setting the stored value again asks for nothing.
TEST(Text, EachFontOptionReachesTheGeneratorAndRequestsItsRebuilds)
{
    LayoutTests::DynamicTestFont dynamicFont;
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Text> text = LayoutScene::Add<Text>(scene.MakeElement("Label", canvas));
    text->set_font(dynamicFont.font);
    text->AddLayoutDirtyListener(Graphic::DirtyCallback::Create(&CountLayoutNotice));
    struct Case
    {
        const char* name;
        std::function<void()> set;
        bool relayout;
    } cases[] = {
        {"richText", [&] { text->set_richText(false); }, true},
        {"bestFit", [&] { text->set_bestFit(true); }, true},
        {"bestFitMinSize", [&] { text->set_bestFitMinSize(5); }, true},
        {"bestFitMaxSize", [&] { text->set_bestFitMaxSize(50); }, true},
        {"alignment", [&] { text->set_alignment(TextAnchor::LowerRight); }, true},
        {"alignByGeometry", [&] { text->set_alignByGeometry(true); }, false},
        {"fontSize", [&] { text->set_fontSize(20); }, true},
        {"horizontalOverflow", [&] { text->set_horizontalOverflow(1); }, true},
        {"verticalOverflow", [&] { text->set_verticalOverflow(1); }, true},
        {"lineSpacing", [&] { text->set_lineSpacing(1.5f); }, true},
        {"fontStyle", [&] { text->set_fontStyle(FontStyle::Bold); }, true},
    };
    for (const Case& c : cases)
    {
        for (const bool repeat : {false, true})
        {
            Canvas::SendWillRenderCanvases();
            s_LayoutNotices = 0;
            c.set();
            EXPECT_EQ(text->get_geometryStale(), !repeat) << c.name << (repeat ? " again" : "");
            EXPECT_EQ(s_LayoutNotices, c.relayout && !repeat ? 1 : 0) << c.name << (repeat ? " again" : "");
        }
    }
    const TextGenerationSettings settings = text->MakeGenerationSettings(Vector2{10, 20});
    EXPECT_FALSE(settings.richText);
    EXPECT_TRUE(settings.resizeTextForBestFit);
    EXPECT_EQ(settings.resizeTextMinSize, 5);
    EXPECT_EQ(settings.resizeTextMaxSize, 50);
    EXPECT_EQ(settings.textAnchor, TextAnchor::LowerRight);
    EXPECT_TRUE(settings.alignByGeometry);
    EXPECT_EQ(settings.fontSize, 20);
    EXPECT_EQ(settings.horizontalOverflow, HorizontalWrapMode::Overflow);
    EXPECT_EQ(settings.verticalOverflow, VerticalWrapMode::Overflow);
    EXPECT_FLOAT_EQ(settings.lineSpacing, 1.5f);
    EXPECT_EQ(settings.fontStyle, FontStyle::Bold);
    EXPECT_FALSE(settings.updateBounds);
    EXPECT_FALSE(settings.generateOutOfBounds);
    EXPECT_TRUE(settings.font == dynamicFont.font);
    OrvixEngine::Object::DestroyImmediate(text);
}

// On a pixel-perfect canvas every glyph moves by the one offset that puts the first vertex on a whole pixel.
TEST(Text, APixelPerfectCanvasShiftsTheGlyphsTogether)
{
    LayoutTests::DynamicTestFont dynamicFont;
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<GameObject> go = scene.MakeElement("Label", canvas, Vector2{200, 50});
    go->get_transform()->set_localPosition(Vector3{0.3f, 0.4f, 0});
    Ref<Text> text = LayoutScene::Add<Text>(go);
    text->set_font(dynamicFont.font);
    text->set_text(mr::Str("Hi"));
    Ref<VertexHelper> plain = mr::New<VertexHelper>();
    text->OnPopulateMesh(plain);
    ASSERT_GT(plain->get_currentVertCount(), 4);

    LayoutTests::SetNativePixelPerfect(canvas->GetComponentOf<Canvas>()->m_CachedNativePtr, true);
    Ref<VertexHelper> snapped = mr::New<VertexHelper>();
    text->OnPopulateMesh(snapped);
    ASSERT_EQ(snapped->get_currentVertCount(), plain->get_currentVertCount());
    UIVertex a{}, b{};
    plain->PopulateUIVertex(a, 0);
    snapped->PopulateUIVertex(b, 0);
    const Vector2 target = text->AlignPointToPixels(Vector2{a.position.x, a.position.y});
    ASSERT_TRUE(std::fabs(target.x - a.position.x) > 1e-3f || std::fabs(target.y - a.position.y) > 1e-3f) << "the label sits off the pixel grid";
    const float dx = target.x - a.position.x, dy = target.y - a.position.y;
    for (int32_t i = 0; i < plain->get_currentVertCount(); ++i)
    {
        plain->PopulateUIVertex(a, i);
        snapped->PopulateUIVertex(b, i);
        EXPECT_NEAR(b.position.x, a.position.x + dx, 1e-4f) << i;
        EXPECT_NEAR(b.position.y, a.position.y + dy, 1e-4f) << i;
        EXPECT_EQ(b.position.z, a.position.z) << i;
    }
    plain->Dispose();
    snapped->Dispose();
    OrvixEngine::Object::DestroyImmediate(text);
}

namespace
{
// While set, reading the label's text rebuilds this font's glyph texture, as a population that asks the font
// for new glyphs does.
OrvixEngine::Font* s_RebuildOnRead = nullptr;
} // namespace

class RebuildingLabel : public Text
{
    MR_CLASS(RebuildingLabel, Text)
    Ref<String> get_text() override
    {
        if (s_RebuildOnRead)
            Font::InvokeTextureRebuilt_Internal(s_RebuildOnRead);
        return Text::get_text();
    }
};
MR_DESCRIBE(RebuildingLabel, "TestScripts.dll", "TextTests") { MR_CTOR(); }

TEST(Text, GlyphTextureRebuildsReachTheLabelsOfTheFont)
{
    LayoutTests::DynamicTestFont dynamicFont; // outlives the labels
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<RebuildingLabel> own = LayoutScene::Add<RebuildingLabel>(scene.MakeElement("Own", canvas, Vector2{200, 50}));
    Ref<Text> other = LayoutScene::Add<Text>(scene.MakeElement("Other", canvas, Vector2{200, 50}));
    own->set_font(dynamicFont.font);
    own->set_text(mr::Str("Own"));
    other->set_font(dynamicFont.font);
    other->set_text(mr::Str("Other"));
    Canvas::SendWillRenderCanvases();
    ASSERT_FALSE(other->get_geometryStale());

    // Outside a pass a rebuild marks the other label; the label whose population caused it ignores it.
    Ref<VertexHelper> helper = mr::New<VertexHelper>();
    s_RebuildOnRead = dynamicFont.font.Get();
    own->OnPopulateMesh(helper);
    s_RebuildOnRead = nullptr;
    EXPECT_FALSE(own->get_geometryStale());
    EXPECT_FALSE(own->m_IgnoreFontTextureChanges);
    EXPECT_TRUE(other->get_geometryStale());
    EXPECT_FALSE(other->get_generator()->m_HasGenerated) << "the drawing generator was invalidated";
    Canvas::SendWillRenderCanvases();

    // Inside the graphic pass, where no graphic may register, the other label regenerates on the spot.
    own->MarkGeometryDirty();
    s_RebuildOnRead = dynamicFont.font.Get();
    {
        LogCapture log;
        Canvas::SendWillRenderCanvases();
        s_RebuildOnRead = nullptr;
        EXPECT_TRUE(log.Messages().empty()) << log.Messages()[0].message;
    }
    EXPECT_FALSE(other->get_geometryStale());
    EXPECT_TRUE(other->get_generator()->m_HasGenerated);

    // A generator's last four vertices are never drawn: an empty text leaves the helper cleared.
    helper->AddVert(Vector3{1, 2, 3}, Color32{}, Vector2{});
    other->set_text(String::GetEmpty());
    other->OnPopulateMesh(helper);
    EXPECT_EQ(other->get_generator()->get_verts()->get_Count(), 4);
    EXPECT_EQ(helper->get_currentVertCount(), 0);
    EXPECT_EQ(helper->get_currentIndexCount(), 0);
    helper->Dispose();
    OrvixEngine::Object::DestroyImmediate(own);
    OrvixEngine::Object::DestroyImmediate(other);
}

// Font values past their members, kept as read, still draw: a style without a face of its own draws the plain
// face, an unknown anchor places the text without an offset, and an overflow mode other than 1 keeps the
// label's width and height limits as mode 0 does.
TEST(Text, ALabelDrawsWithTheFontValuesItWasStoredWith)
{
    LayoutTests::DynamicTestFont font;
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    // Glyph positions (x, y of each vertex) of a 40 x 20 label read from `json`: narrow enough to wrap the
    // words and short enough to cut all but the first line.
    auto drawn = [&](const char* json) {
        Ref<Text> text = LayoutScene::Add<Text>(scene.MakeElement("Label", canvas, Vector2{40, 20}));
        JsonUtilityFromJsonInternal(ScriptingStringFromUtf8(json), text.Get(), nullptr);
        text->set_font(font.font);
        text->set_text(mr::Str("Hi there friend"));
        Ref<VertexHelper> helper = mr::New<VertexHelper>();
        text->OnPopulateMesh(helper);
        std::vector<float> positions;
        for (int32_t i = 0; i < helper->get_currentVertCount(); ++i)
        {
            UIVertex v{};
            helper->PopulateUIVertex(v, i);
            positions.push_back(v.position.x);
            positions.push_back(v.position.y);
        }
        helper->Dispose();
        return positions;
    };
    LogCapture log;
    const std::vector<float> limited = drawn(R"({"m_FontSettings":{}})");
    ASSERT_FALSE(limited.empty());
    EXPECT_NE(drawn(R"({"m_FontSettings":{"m_HorizontalMode":1,"m_VerticalMode":1}})"), limited) << "the limits matter here";
    EXPECT_EQ(drawn(R"({"m_FontSettings":{"m_HorizontalMode":2,"m_VerticalMode":-1}})"), limited);
    EXPECT_EQ(drawn(R"({"m_FontSettings":{"m_Style":4}})").size(), limited.size());
    EXPECT_EQ(drawn(R"({"m_FontSettings":{"m_Anchor":9}})").size(), limited.size());
    EXPECT_TRUE(log.Messages().empty()) << log.Messages()[0].message;
}

TEST(Text, AnchorPivots)
{
    const std::pair<int32_t, Vector2> cases[] = {{0, {0, 1}}, {1, {0.5f, 1}}, {2, {1, 1}}, {3, {0, 0.5f}}, {4, {0.5f, 0.5f}}, {5, {1, 0.5f}},
        {6, {0, 0}}, {7, {0.5f, 0}}, {8, {1, 0}}, {9, {0, 0}}};
    for (const auto& c : cases)
    {
        const Vector2 pivot = Text::AnchorPivot(static_cast<TextAnchor>(c.first));
        EXPECT_FLOAT_EQ(pivot.x, c.second.x) << c.first;
        EXPECT_FLOAT_EQ(pivot.y, c.second.y) << c.first;
    }
}

TEST(FontRebuildTracker, WatchesPerFontAndSubscribesWhileAnyIsWatched)
{
    LayoutScene scene;
    Ref<GameObject> canvas = scene.MakeCanvas("Canvas", RenderMode::ScreenSpaceOverlay);
    Ref<Font> first = mr::New<Font>();
    Ref<Font> second = mr::New<Font>();
    Ref<Text> texts[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        Ref<GameObject> go = scene.MakeElement("Label", canvas);
        texts[i] = LayoutScene::Add<Text>(go);
    }
    ASSERT_FALSE(Font::FontTextureRebuilt);
    texts[0]->set_font(first);
    texts[1]->set_font(first);
    texts[2]->set_font(second);
    ASSERT_TRUE(Font::FontTextureRebuilt);
    // One subscription serves both fonts: the event holds the tracker's handler alone.
    EXPECT_TRUE(Font::FontTextureRebuilt == FontRebuildTracker::s_Handler);
    // Watching again keeps one entry.
    FontRebuildTracker::Watch(texts[0]);
    EXPECT_EQ(FontRebuildTracker::s_Watched->get_Item(first)->get_Count(), 2);

    Canvas::SendWillRenderCanvases();
    Font::InvokeTextureRebuilt_Internal(second);
    EXPECT_FALSE(texts[0]->get_geometryStale());
    EXPECT_TRUE(texts[2]->get_geometryStale());

    // The first font's set empties with the second label; the subscription stays for the second font.
    for (int32_t i = 0; i < 3; ++i)
    {
        texts[i]->set_enabled(false);
        EXPECT_EQ(static_cast<bool>(Font::FontTextureRebuilt), i < 2) << i;
    }
    EXPECT_EQ(FontRebuildTracker::s_Watched->get_Count(), 0);
    EXPECT_FALSE(Font::FontTextureRebuilt);
    for (const Ref<Text>& text : texts)
        text->set_enabled(true);
    for (const Ref<Text>& text : texts)
        OrvixEngine::Object::DestroyImmediate(text);
    EXPECT_FALSE(Font::FontTextureRebuilt);
    OrvixEngine::Object::DestroyImmediate(first);
    OrvixEngine::Object::DestroyImmediate(second);
}
} // namespace TextTests
