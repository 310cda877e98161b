// The text mesh cache over a real dynamic font: reuse while the parameters match, expiry by the frame of
// last use, the mesh it keeps, and the cursor queries of the immediate-mode GUI.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Modules/Text/Font.h"
#include "Modules/Text/TextMeshCache.h"
#include "Modules/Text/TextMeshGeneratorFont.h"
#include "Runtime/Textures/Tests/TextureTestSupport.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"

namespace
{
const ColorRGBA32 kWhite(255, 255, 255, 255);

// Gives a test one dynamic font in m_Font and an empty cache. Tests pass their own frame numbers
// to Get and CollectUnused, so expiry follows the arguments and not a clock.
class TextMeshCacheTest : public TextureDeviceTest<TraceGfxDevice>
{
protected:
    void SetUp() override
    {
        TextureDeviceTest::SetUp();
        m_Font = MakeFont(true);
    }
    void TearDown() override
    {
        // Flush destroys the cached meshes before the base class takes its own state down.
        m_Cache.Flush();
        TextureDeviceTest::TearDown();
    }
    // Both kinds get size 16. The dynamic kind also gets its convert case, font data, a name and a
    // texture, all set before AwakeFromLoad runs.
    Font* MakeFont(bool dynamic)
    {
        Font* font = Keep(ObjectProduce<Font>());
        font->Reset();
        font->SetFontSize(16);
        if (dynamic)
        {
            FontImpl& impl = font->GetImpl();
            impl.SetConvertCase(kDynamicFont);
            std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An EXPECT, because the fatal ASSERT macros need a function that returns void;
            // without the file the font is still built, from no bytes.
            EXPECT_FALSE(data.empty()) << "the font packages are installed";
            impl.SetFontData(data.data(), data.size());
            dynamic_array<CoreString> names(kMemTempAlloc);
            names.push_back(CoreString("Arial", kMemTempAlloc));
            impl.SetFontNames(names);
            Texture2D* texture = Keep(ObjectProduce<Texture2D>());
            font->SetTexture(PPtr<Texture>(texture));
        }
        font->AwakeFromLoad(kDefaultAwakeFromLoad);
        return font;
    }
    // Fixes the arguments the tests don't vary: alignment 0, plain text, pixel snapping on, tab
    // size 4, line spacing and glyph scale 1, style 0. A null font means m_Font, and size 0
    // requests no override.
    TextMeshCacheEntry* Get(const std::u16string& text, int32_t frame, ColorRGBA32 color = kWhite, Font* font = nullptr, int32_t size = 0,
        int32_t anchor = 0, float wrap = 0.0f)
    {
        return m_Cache.Get(text.data(), static_cast<int32_t>(text.size()), font ? font : m_Font, anchor, 0, false, true, color, wrap, 4.0f, 1.0f, 1.0f,
            size, 0, frame);
    }

    Font* m_Font = nullptr;
    TextMeshCache m_Cache;
};
} // namespace

TEST_F(TextMeshCacheTest, ReusesEntriesWhileTheParametersMatchAndCollectsThemAfterFiveFrames)
{
    TextMeshCacheEntry* label = Get(u"Label", 1);
    ASSERT_NE(label, nullptr);
    // A hit also moves the entry's last use from frame 1 to frame 2, which the collections below
    // depend on.
    EXPECT_EQ(Get(u"Label", 2), label);
    EXPECT_EQ(m_Cache.GetCount(), 1u);
    // Alpha alone is a different request.
    TextMeshCacheEntry* faded = Get(u"Label", 5, ColorRGBA32(255, 255, 255, 128));
    EXPECT_NE(faded, label);
    // A prefix of a cached text is a miss, since lengths are compared before characters.
    EXPECT_NE(Get(u"Labe", 5), label);
    EXPECT_EQ(m_Cache.GetCount(), 3u);

    m_Cache.CollectUnused(7); // last used 2: still within five frames
    EXPECT_EQ(m_Cache.GetCount(), 3u);
    // The limit is now 8 - 5 = 3, so the entry last used in frame 2 goes and the two from frame 5
    // stay. Erasing keeps the order, which moves faded to the front.
    m_Cache.CollectUnused(8);
    ASSERT_EQ(m_Cache.GetCount(), 2u);
    EXPECT_EQ(m_Cache.GetEntry(0), faded);
    m_Cache.CollectUnused(11);
    EXPECT_EQ(m_Cache.GetCount(), 0u);
}

TEST_F(TextMeshCacheTest, KeepsTheLayoutInAMeshWithQuadsAndBounds)
{
    TextMeshCacheEntry* entry = Get(u"Hi there", 1);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->GetMesh(), nullptr);
    Mesh& mesh = *entry->GetMesh();
    // Four vertices for each of the 8 characters and four more for the end cursor: 4 * 9 = 36. The
    // space keeps its vertices though it adds no indices.
    EXPECT_EQ(mesh.GetVertexData().GetVertexCount(), 36u);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    ASSERT_TRUE(MeshGetIndices(mesh, 0, indices));
    EXPECT_EQ(indices.size(), 6u * 7u); // the space has no triangles
    EXPECT_GT(entry->GetWidth(), 30.0f);
    EXPECT_GT(entry->GetHeight(), 10.0f);
    // One position before each of the 8 characters and one after the last.
    EXPECT_EQ(entry->cursorPositions.size(), 9u);
    EXPECT_EQ(entry->font, m_Font->GetInstanceID());
    // The GUI's text format carries exactly the cached mesh's channels.
    ASSERT_NE(GetTextMeshVertexFormat(), nullptr);
    EXPECT_EQ(GetTextMeshVertexFormat()->GetChannelMask(), mesh.GetVertexData().GetChannelMask());
}

TEST_F(TextMeshCacheTest, AVeryLongTextIndexesOnlyTheVerticesTheMeshHolds)
{
    LogCapture log;
    TextMeshCacheEntry* entry = Get(std::u16string(20000, u'w'), 1, kWhite, nullptr, 0, 0, 400.0f);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(log.Has("String too long for TextMeshGenerator. Cutting off characters."));
    Mesh& mesh = *entry->GetMesh();
    const uint32_t vertices = mesh.GetVertexData().GetVertexCount();
    EXPECT_LE(vertices, 65532u);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    ASSERT_TRUE(MeshGetIndices(mesh, 0, indices));
    // The cap of 65532 vertices makes 16383 groups of four; the last is room for the end cursor,
    // which leaves 16382 quads of six indices.
    EXPECT_EQ(indices.size(), 6u * 16382u);
    for (uint32_t index : indices)
        ASSERT_LT(index, vertices);
}

TEST_F(TextMeshCacheTest, FixedFontsRefuseSizeAndStyleOverrides)
{
    Font* fixed = MakeFont(false);
    LogCapture log;
    TextMeshCacheEntry* entry = Get(u"abc", 1, kWhite, fixed, 14);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(log.Count("Font size and style overrides are only supported for dynamic fonts."), 1u);
    EXPECT_EQ(entry->fontSize, 0);
    // The refused size is not part of the key, so the same request finds the entry without a warning.
    EXPECT_EQ(Get(u"abc", 2, kWhite, fixed, 14), entry);
    EXPECT_EQ(log.Count("Font size and style overrides are only supported for dynamic fonts."), 1u);
}

TEST_F(TextMeshCacheTest, CursorQueriesClampAndFindTheNearestCharacter)
{
    // Seven characters give cursor positions 0 to 7: 3 is the end of the first line, 4 the start
    // of the second and 7 the end of the text.
    TextMeshCacheEntry* entry = Get(u"abc\ndef", 1);
    ASSERT_NE(entry, nullptr);
    const Rectf rect(100.0f, 50.0f, 200.0f, 100.0f);
    const Vector2f first = TextMeshCursorPosition(*entry, rect, 0);
    EXPECT_EQ(first, Vector2f(100.0f + entry->cursorPositions[0].x, 50.0f + entry->cursorPositions[0].y));
    EXPECT_EQ(TextMeshCursorPosition(*entry, rect, -5), first);
    EXPECT_EQ(TextMeshCursorPosition(*entry, rect, 99), TextMeshCursorPosition(*entry, rect, 7));

    const Vector2f lineTwo = TextMeshCursorPosition(*entry, rect, 4);
    // Far enough below a cursor's top to fall inside its line, so the queries below are decided by
    // x within that line.
    const float midLine = 4.0f;
    EXPECT_EQ(TextMeshCursorIndexAtPosition(*entry, rect, Vector2f(first.x - 30.0f, first.y + midLine)), 0);
    EXPECT_EQ(TextMeshCursorIndexAtPosition(*entry, rect, Vector2f(lineTwo.x - 30.0f, lineTwo.y + midLine)), 4);
    // Position 4 sits on another line, so the search takes 10000 as the right neighbour's x; 500
    // is short of the midpoint and the answer stays 3.
    EXPECT_EQ(TextMeshCursorIndexAtPosition(*entry, rect, Vector2f(first.x + 500.0f, first.y + midLine)), 3);
    EXPECT_EQ(TextMeshCursorIndexAtPosition(*entry, rect, Vector2f(lineTwo.x + 500.0f, lineTwo.y + midLine)), 7);
}

TEST_F(TextMeshCacheTest, AFontSourceGivesTheFontsMetricsAndGlyphs)
{
    FontGlyphSource source(*m_Font);
    const TextGlyphSource::Metrics metrics = source.GetMetrics();
    EXPECT_EQ(metrics.fontSize, 16);
    EXPECT_GT(metrics.ascent, 0.0f);
    EXPECT_GT(metrics.textureWidth, 0);
    const char16_t text[] = u"Ag";
    source.RequestCharacters(text, 2, 16, 0, nullptr, 0, 1.0f);
    TextGlyphSource::Glyph glyph;
    uint32_t errors = 0;
    EXPECT_TRUE(source.GetGlyph(u'A', 16, 0, 1.0f, glyph, errors));
    EXPECT_GT(glyph.advance, 5.0f);
    EXPECT_GT(glyph.vert.width, 0.0f);
    EXPECT_EQ(errors, 0u);
    EXPECT_FALSE(source.GetGlyph(u'A', 40, 0, 1.0f, glyph, errors)) << "never requested at this size";
    // A code sharing A's cache slot is told apart; a request drops the answers kept before it.
    EXPECT_FALSE(source.GetGlyph(u'A' + 256, 16, 0, 1.0f, glyph, errors));
    EXPECT_FALSE(source.GetGlyph(u'Z', 16, 0, 1.0f, glyph, errors));
    // Z was a miss a moment ago, so the next check fails if that answer outlives the request; A
    // has to remain available as well.
    source.RequestCharacters(u"Z", 1, 16, 0, nullptr, 0, 1.0f);
    EXPECT_TRUE(source.GetGlyph(u'Z', 16, 0, 1.0f, glyph, errors));
    EXPECT_TRUE(source.GetGlyph(u'A', 16, 0, 1.0f, glyph, errors));
}
