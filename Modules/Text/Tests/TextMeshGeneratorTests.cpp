/*
 * Checks the rich text parser, the mesh generator and the populate call above them against a fake
 * font whose metrics make each expected coordinate computable by hand. Most layout tests build a
 * Layout, which prepares and generates in its constructor, and then read cursors, advances, lines,
 * quads, indices and bounds. The fake font logs the requests and lookups it receives, so tests can
 * also check which glyphs were asked for, at what size and style, and how often. Generator
 * coordinates have y growing downwards from the first line's top, while the populate call returns
 * them with y growing upwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Modules/Text/TextMeshGenerator.h"
#include "Modules/Text/TextMeshGeneratorTags.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Testing/LogCapture.h"

namespace
{
// A font of fixed metrics: size 16, ascent 12, descent -4, line height 20. Every glyph advances by its
// table entry (10 unless set) scaled with the size asked for, and draws a box 1 in from each side.
class TableGlyphSource : public TextGlyphSource
{
public:
    Metrics metrics;
    // Advances at size 16. A code without an entry advances by 10, so a test lists just the widths
    // it needs to differ.
    std::map<char16_t, float> advances;
    std::map<std::pair<char16_t, char16_t>, float> kerning;
    // Codes for which GetGlyph returns false, after the lookup has been logged and the output
    // cleared.
    std::vector<char16_t> missing;
    std::vector<char16_t> flipped;
    struct Lookup
    {
        char16_t code;
        int32_t size;
        int32_t style;
    };
    // One entry per GetGlyph call, failed ones included, in call order. Tests count these to see
    // what the generator remembers and what it asks for again.
    std::vector<Lookup> lookups;
    // Sizes of the bulk requests, in order; RequestCharacters leaves out those for a single
    // character.
    std::vector<int32_t> requestSizes;
    // The object mode word while each request ran.
    std::vector<uint32_t> requestModes;

    TableGlyphSource()
    {
        metrics.fontSize = 16;
        metrics.ascent = 12.0f;
        metrics.descent = -4.0f;
        metrics.lineSpacing = 20.0f;
        metrics.characterPadding = 1;
        advances[u' '] = 4.0f;
    }
    Metrics GetMetrics() const override { return metrics; }
    void RequestCharacters(const char16_t*, int32_t count, int32_t size, int32_t, const FormatChange*, int32_t, float) override
    {
        requestModes.push_back(GetObjectModeFlags());
        // The generator requests the space by itself before the text. Skipping counts of one keeps
        // this list to one entry per layout pass, which the best fit test compares exactly; the
        // request for a one-character text would be left out too.
        if (count != 1)
            requestSizes.push_back(size);
    }
    bool GetGlyph(uint32_t code, int32_t size, int32_t style, float, Glyph& out, uint32_t&) override
    {
        // Cleared before the missing check, so a failed lookup hands back a default glyph and not
        // values from an earlier call.
        out = Glyph();
        lookups.push_back({static_cast<char16_t>(code), size, style});
        for (char16_t m : missing)
            if (m == code)
                return false;
        auto it = advances.find(static_cast<char16_t>(code));
        // Size 0 means the font's own size here, so the scale is 1. Otherwise size 8 halves the
        // advance and a negative size makes it negative.
        float scale = size == 0 ? 1.0f : static_cast<float>(size) / 16.0f;
        out.advance = (it == advances.end() ? 10.0f : it->second) * scale;
        // The box starts at the ascent, 12, and reaches down 16 to the descent at -4. Its width
        // follows the scaled advance, 8 for an advance of 10, but its height stays 16 at any size.
        out.vert = Rectf(1.0f, 12.0f, out.advance - 2.0f, -16.0f);
        out.uv = Rectf(0.25f, 0.5f, 0.125f, 0.25f);
        out.flipped = std::find(flipped.begin(), flipped.end(), static_cast<char16_t>(code)) != flipped.end();
        return true;
    }
    float GetKerning(uint16_t left, uint16_t right) override
    {
        auto it = kerning.find({left, right});
        return it == kerning.end() ? 0.0f : it->second;
    }
    std::vector<Lookup> LookupsOf(char16_t code) const
    {
        std::vector<Lookup> found;
        for (const Lookup& l : lookups)
            if (l.code == code)
                found.push_back(l);
        return found;
    }
};

// Runs one complete layout and keeps what it needs alive: the generator is given pointers into
// text and vertices, so both are members and neither may be resized while the generator is in use.
// The destructor frees the generator.
struct Layout
{
    std::u16string text;
    std::vector<UIVertex> vertices;
    TextMeshGenerator* generator = nullptr;
    bool fits = false;

    // Settings come by value because text, length and font are overwritten here; a caller can
    // reuse one settings object for several layouts.
    Layout(TableGlyphSource& font, const std::u16string& t, TextMeshGeneratorSettings settings = {}) : text(t)
    {
        // Four vertices per character plus four for the closing cursor position, so empty text
        // still gets room for one quad.
        vertices.resize(4 * (text.size() + 1));
        settings.text = text.data();
        settings.length = static_cast<int32_t>(text.size());
        settings.font = &font;
        generator = new TextMeshGenerator(settings, vertices.data(), static_cast<int32_t>(vertices.size()));
        generator->Prepare();
        fits = generator->Generate();
    }
    ~Layout() { delete generator; }
    TextMeshGenerator* operator->() { return generator; }
    Vector2f Cursor(int32_t i) const { return generator->GetCursorPositions()[static_cast<size_t>(i)]; }
    float Advance(int32_t i) const { return generator->GetAdvances()[static_cast<size_t>(i)]; }
    const UIVertex& V(int32_t i) const { return vertices[static_cast<size_t>(i)]; }
};

TextMeshGeneratorSettings Rich()
{
    TextMeshGeneratorSettings s;
    s.richText = true;
    return s;
}

// Checks that no index points past the vertices that were kept, which matters when lines or
// characters were cut. A failed ASSERT returns from this helper, not from the calling test.
void ExpectIndicesBelowVertexCount(const TextMeshGenerator& g)
{
    for (int32_t m = 0; m < kTextMeshMaterialSlots; ++m)
        for (uint16_t index : g.GetIndices(m))
            ASSERT_LT(index, g.GetVertexCount());
}
} // namespace

TEST(TextMeshGeneratorTags, RecognisesNestedTagsAndRefusesWhatDoesNotNest)
{
    struct Case
    {
        std::u16string text;
        // One bit per kind: 1 bold, 2 italic, 4 colour, 8 size, 16 material, 32 quad. A closing
        // record repeats the kind with 0x8000 added, so closing bold is 0x8001. A quad has no
        // closing tag in the text, yet it also produces a closing record.
        std::vector<int32_t> flags; // of the changes kept, in order
    };
    const Case cases[] = {
        {u"a<b>b</b>c", {1, 0x8001}},
        {u"<B><I>x</I></B>", {1, 2, 0x8002, 0x8001}},
        {u"<color=red>x</color>", {4, 0x8004}},
        {u"<size=20><material=3>x</material></size>", {8, 16, 0x8010, 0x8008}},
        {u"<quad width=2>", {32, 0x8020}},
        {u"<b>x", {}},                       // never closed
        {u"x</b>", {}},                      // closed without opening
        {u"<b><i>x</b></i>", {}},            // crossed
        {u"<x>y", {}},                       // attribute names are not tags of their own
        {u"<bold>x</bold>", {}},             // no name matches: not a tag
        {u"<b >x</b>", {}},                 // "<b " is no tag, so the closing one is alone
        {u"<", {}},
        {u"<color=#F00", {}},                // runs to the end, never closed
    };
    for (const Case& c : cases)
    {
        dynamic_array<FormatChange> changes(kMemTempAlloc);
        ParseRichText(c.text.data(), static_cast<int32_t>(c.text.size()), changes);
        std::vector<int32_t> flags;
        for (const FormatChange& change : changes)
            flags.push_back(change.flags);
        // The text is narrowed to char for the failure message, which works because the cases are
        // plain ASCII.
        EXPECT_EQ(flags, c.flags) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(TextMeshGeneratorTags, ReadsValuesPositionsAndLengths)
{
    // The colour tag starts at 2, after "ab", and is 14 characters long with its brackets and
    // quotes; its closing tag is 8. The six changes are an opening and a closing record each for
    // colour, size and quad.
    std::u16string text = u"ab<color=\"#F00\">c</color><size=abc>d</size><quad material=1 size=20 x=0.5 y=0 width=0.5 height=1 bogus>";
    dynamic_array<FormatChange> changes(kMemTempAlloc);
    ParseRichText(text.data(), static_cast<int32_t>(text.size()), changes);
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes[0].position, 2);
    EXPECT_EQ(changes[0].length, 14);
    EXPECT_EQ(changes[0].color, ColorRGBA32(255, 0, 0, 255));
    EXPECT_EQ(changes[1].length, 8);
    EXPECT_EQ(changes[2].size, 0); // not a number
    const FormatChange& quad = changes[4];
    // The attributes of a quad add their own bits to the quad bit, so one record carries image,
    // material and size together. The unknown word "bogus" adds nothing and does not spoil the
    // tag.
    EXPECT_EQ(quad.flags, 32 | 16 | 8);
    EXPECT_EQ(quad.material, 1);
    EXPECT_EQ(quad.size, 20);
    EXPECT_EQ(quad.imageRect, Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(quad.position + quad.length, static_cast<int32_t>(text.size()));
    EXPECT_EQ(changes[5].flags, quad.flags | 0x8000);
    // The quad's closing record covers no characters, since no closing tag exists in the text.
    EXPECT_EQ(changes[5].length, 0);

    // A tag without a value ends at the character after its name; a value is read whole, however long.
    const std::u16string noValue = u"<b=x>y</b>";
    // The array still holds the six changes from before, so a size of 2 also shows that each parse
    // starts the list afresh.
    ParseRichText(noValue.data(), static_cast<int32_t>(noValue.size()), changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].length, 3) << "\"x>\" is text";
    // Seventy leading zeros make the value longer than a small fixed buffer would hold; it must
    // still read as 20 and not be cut to 0.
    const std::u16string longValue = u"<size=" + std::u16string(70, u'0') + u"20>a</size>";
    ParseRichText(longValue.data(), static_cast<int32_t>(longValue.size()), changes);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].size, 20);

    // Colour names and short hex forms agree; a bad value is white.
    const std::pair<std::u16string, ColorRGBA32> colours[] = {
        {u"<color=red>x</color>", ColorRGBA32(255, 0, 0, 255)},
        {u"<color=#F00>x</color>", ColorRGBA32(255, 0, 0, 255)},
        {u"<color=#12>x</color>", ColorRGBA32(255, 255, 255, 255)},
        {u"<color='#00ff0080'>x</color>", ColorRGBA32(0, 255, 0, 128)},
    };
    for (const auto& [t, colour] : colours)
    {
        ParseRichText(t.data(), static_cast<int32_t>(t.size()), changes);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].color, colour);
    }
}

TEST(TextMeshGenerator, TagCharactersGetEmptyQuadsAndTheTaggedGlyphIsBold)
{
    TableGlyphSource font;
    Layout l(font, u"a<b>b</b>c", Rich());
    ASSERT_EQ(l->GetCharacterCount(), 11);
    EXPECT_EQ(l->GetIndices(0).size(), 18u); // three glyphs
    // With 'a' at 0, "<b>" covers 1 to 3, 'b' is 4, "</b>" covers 5 to 8 and 'c' is 9. Tag
    // characters keep their places in the cursor and vertex arrays, so an index into the text is
    // still valid there.
    for (int32_t i : {1, 2, 3, 5, 6, 7, 8})
    {
        EXPECT_EQ(l.Advance(i), 0.0f) << i;
        // Opposite corners coincide, so the quad has no area.
        EXPECT_EQ(l.V(4 * i).position, l.V(4 * i + 2).position) << i;
    }
    // Just 'a' and 'b' advance before 'c', giving 10 + 10.
    EXPECT_EQ(l.Cursor(9).x, 20.0f);
    std::vector<TableGlyphSource::Lookup> b = font.LookupsOf(u'b');
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].style, 1);
    EXPECT_EQ(font.LookupsOf(u'c')[0].style, 0);
}

// The tag has no partner, so its three characters are drawn like any others: 4 glyphs of 6
// indices, with the end cursor at 40.
TEST(TextMeshGenerator, UnbalancedTagsAreLaidOutAsText)
{
    TableGlyphSource font;
    Layout l(font, u"<b>x", Rich());
    EXPECT_EQ(l->GetIndices(0).size(), 24u);
    EXPECT_EQ(l.Cursor(4).x, 40.0f);
    for (const TableGlyphSource::Lookup& lookup : font.lookups)
        EXPECT_EQ(lookup.style, 0);
}

TEST(TextMeshGenerator, QuadTagMakesAnImageQuadInItsMaterial)
{
    TableGlyphSource font;
    Layout l(font, u"<quad material=1 size=20 x=0 y=0 width=0.5 height=1>", Rich());
    // The count reaches up to the highest slot in use, so it is 2 although slot 0 has no indices.
    EXPECT_EQ(l->GetMaterialCount(), 2);
    ASSERT_EQ(l->GetIndices(1).size(), 6u);
    EXPECT_TRUE(l->GetIndices(0).empty());
    const UIVertex* q = &l.V(0);
    // The width attribute serves twice: times the size of 20 it gives a quad 10 wide, and it is
    // also the width of the texture area, so u runs from 0 to 0.5. Height 1 gives 20 and v from 1
    // at the top to 0 at the bottom.
    EXPECT_EQ(q[1].position.x - q[0].position.x, 10.0f);
    EXPECT_EQ(q[3].position.y - q[0].position.y, 20.0f);
    EXPECT_EQ(q[0].uv0, Vector2f(0.0f, 1.0f));
    EXPECT_EQ(q[2].uv0, Vector2f(0.5f, 0.0f));
    EXPECT_EQ(l.Advance(0), 10.0f);
}

TEST(TextMeshGenerator, MaterialOutsideTheSlotsWarnsAndFallsBackToTheFirst)
{
    // One warning for each record out of range: a quad's closing record carries its material too.
    const struct
    {
        const char16_t* text;
        size_t warnings;
    } cases[] = {{u"<material=9>x</material>", 1}, {u"<material=-1>x</material><material=8>y</material>", 2}, {u"<quad material=9 width=1>x", 2}};
    // Indices start at 0, so 8 is the first one past the eight allowed. The text falls back to
    // slot 0, which leaves the count at 1 and slot 1 empty.
    for (const auto& c : cases)
    {
        TableGlyphSource font;
        LogCapture log;
        Layout l(font, c.text, Rich());
        EXPECT_EQ(log.Count("Only 8 materials are allowed per TextMesh."), c.warnings) << std::u16string(c.text).size();
        EXPECT_EQ(l->GetMaterialCount(), 1);
        EXPECT_TRUE(l->GetIndices(1).empty());
    }
}

// Sizes of tags are scaled in single precision and kept as they come: the lookups and the font metrics
// apply the size limit, a quad's height does not.
TEST(TextMeshGenerator, TagSizesKeepTheirValue)
{
    const struct
    {
        const char16_t* text;
        float scaleFactor;
        // For the first case 10 * 0.7f rounds to exactly 7 in single precision. In double
        // precision the product stays just under 7, and converting that to an integer would give
        // 6.
        int32_t lookedUpSize;
    } cases[] = {{u"<size=10>a</size>", 0.7f, 7}, {u"<size=600>a</size>", 1.0f, 600}, {u"<size=-5>a</size>", 1.0f, -5}};
    for (const auto& c : cases)
    {
        TableGlyphSource font;
        TextMeshGeneratorSettings s = Rich();
        s.scaleFactor = c.scaleFactor;
        Layout l(font, c.text, s);
        ASSERT_EQ(font.LookupsOf(u'a').size(), 1u);
        EXPECT_EQ(font.LookupsOf(u'a')[0].size, c.lookedUpSize) << c.lookedUpSize;
    }
    TableGlyphSource font;
    Layout quad(font, u"<quad size=600 width=1 height=1>", Rich());
    EXPECT_EQ(quad.V(3).position.y - quad.V(0).position.y, 600.0f);
    TextMeshGeneratorSettings negative;
    negative.fontSize = -5;
    Layout line(font, u"a", negative);
    ASSERT_EQ(line->GetLines().size(), 1u);
    EXPECT_EQ(line->GetLines()[0].height, -6) << "20 scaled by -5/16";
    // The lowest size scales the line height past the int32 range; the height stops at its end.
    negative.fontSize = INT32_MIN;
    // 20 * -2147483648 / 16 is about -2.68 billion, below what int32 holds.
    Layout lowest(font, u"a", negative);
    ASSERT_EQ(lowest->GetLines().size(), 1u);
    EXPECT_EQ(lowest->GetLines()[0].height, INT32_MIN);
}

TEST(TextMeshGenerator, GlyphRequestsRunWithImmediateDestructionRefused)
{
    // A known flag is set first so the test can tell adding a flag from replacing the whole word:
    // during requests both must be set, afterwards just this one.
    const uint32_t outer = SwapObjectModeFlags(kAwakeFromLoadInProgress);
    TableGlyphSource font;
    {
        Layout l(font, u"ab");
    }
    // Puts the caller's word back before any ASSERT can leave the test early, so a failure here
    // does not change the mode for later tests.
    const uint32_t after = SwapObjectModeFlags(outer);
    EXPECT_EQ(after, uint32_t(kAwakeFromLoadInProgress)) << "the word is restored";
    ASSERT_EQ(font.requestModes.size(), 2u) << "the space, then the text";
    for (uint32_t mode : font.requestModes)
        EXPECT_EQ(mode, uint32_t(kAwakeFromLoadInProgress | kDisallowImmediateDestruction));
}

TEST(TextMeshGenerator, WrapsAtTheLastWordStartAndBreaksLongWords)
{
    TableGlyphSource font;
    TextMeshGeneratorSettings s;
    s.wrapWidth = 60.0f;
    {
        // "hello " takes 50 + 4 = 54, and 'w' would end at 64, past 60, so the line breaks at the
        // start of "world", character 6. The bounds are 54 wide because the trailing space still
        // counts, and 36 high: one step of 20 plus 16 for the last line.
        Layout l(font, u"hello world", s);
        EXPECT_TRUE(l.fits);
        ASSERT_EQ(l->GetLines().size(), 2u);
        EXPECT_EQ(l->GetLines()[1].startCharIdx, 6);
        EXPECT_EQ(l.Cursor(6).x, 0.0f);
        EXPECT_EQ(l.Cursor(6).y - l.Cursor(0).y, 20.0f);
        EXPECT_EQ(l.V(24).position.x, 1.0f); // 'w' moved with its quad
        EXPECT_EQ(l->GetGeneratedBounds(), Rectf(0.0f, 0.0f, 54.0f, 36.0f));
    }
    s.wrapWidth = 35.0f;
    {
        // Three glyphs take 30 and a fourth would need 40, so with no word start to go back to the
        // word is split at 3 and 6. Splitting a word counts as not fitting, although the height is
        // unlimited here.
        Layout l(font, u"abcdefgh", s);
        EXPECT_FALSE(l.fits);
        ASSERT_EQ(l->GetLines().size(), 3u);
        EXPECT_EQ(l->GetLines()[1].startCharIdx, 3);
        EXPECT_EQ(l->GetLines()[2].startCharIdx, 6);
    }
}

// A glyph or quad wider than the wrap width at the start of a line still breaks before itself: that line
// stays empty, and the text does not fit.
TEST(TextMeshGenerator, AFirstCharacterWiderThanTheWrapWidthLeavesAnEmptyLine)
{
    const struct
    {
        const char16_t* text;
        std::vector<int32_t> lineStarts;
    } cases[] = {{u"ab", {0, 0, 1}}, {u"a\nb", {0, 0, 2, 2}}, {u"<quad size=16 width=1 height=1>", {0, 0}}};
    for (const auto& c : cases)
    {
        TableGlyphSource font;
        TextMeshGeneratorSettings s = Rich();
        s.wrapWidth = 5.0f;
        Layout l(font, c.text, s);
        EXPECT_FALSE(l.fits);
        std::vector<int32_t> starts;
        for (const UILineInfo& line : l->GetLines())
            starts.push_back(line.startCharIdx);
        EXPECT_EQ(starts, c.lineStarts) << std::u16string(c.text).size();
    }
    // Laid out by geometry, the empty line has no vertices to widen the bounds with.
    TableGlyphSource font;
    TextMeshGeneratorSettings s;
    s.wrapWidth = 5.0f;
    s.alignByGeometry = true;
    Layout l(font, u"a", s);
    EXPECT_EQ(l.Cursor(0).y, 20.0f) << "below the empty line";
    const Rectf bounds = l->GetGeneratedBounds();
    EXPECT_EQ(bounds.y, 20.0f);
    EXPECT_EQ(bounds.height, 16.0f);
    // When the empty line is the only one kept, no line reached the bounds: they are empty, not the
    // largest float (doubled past it by the snapping of a glyph scale of 2).
    s.maxHeight = 20.0f;
    s.glyphScale = 2.0f;
    s.pixelSnap = true;
    Layout cut(font, u"a", s);
    EXPECT_EQ(cut->GetLines().size(), 1u);
    EXPECT_EQ(cut->GetGeneratedBounds(), Rectf());
}

TEST(TextMeshGenerator, TabsMoveToTheNextStopAndLineFeedsBreak)
{
    TableGlyphSource font; // space 4, tab size 4: stops every 16
    font.advances[u'n'] = 3.0f;
    font.advances[u'w'] = 16.0f;
    {
        Layout l(font, u"n\tx");
        EXPECT_EQ(l.Cursor(2).x, 16.0f);
        // 'n' ends at 3, so the tab fills the remaining 13 up to the stop at 16.
        EXPECT_EQ(l.Advance(1), 13.0f);
    }
    {
        // 'w' ends exactly on the stop at 16; the tab then moves on to 32 and does not shrink to
        // nothing. 'y' is character 4, after the tab and the line feed.
        Layout l(font, u"w\tx\ny");
        EXPECT_EQ(l.Cursor(2).x, 32.0f);
        ASSERT_EQ(l->GetLines().size(), 2u);
        EXPECT_EQ(l->GetLines()[1].startCharIdx, 4);
        EXPECT_EQ(l.Cursor(4).x, 0.0f);
    }
}

// The factor changes the distance between baselines, 20 * 2 = 40, but not the height reported for
// the line, which stays 20. The leading is what is left of 20 after 12 above and 4 below the
// baseline.
TEST(TextMeshGenerator, LineSpacingMultipliesTheBaselineStep)
{
    TableGlyphSource font;
    TextMeshGeneratorSettings s;
    s.lineSpacing = 2.0f;
    Layout l(font, u"a\nb", s);
    ASSERT_EQ(l->GetLines().size(), 2u);
    // leading 4, ascent 12, descent -4
    EXPECT_EQ(l.Cursor(2).y - l.Cursor(0).y, 40.0f);
    EXPECT_EQ(l->GetLines()[0].topY, 0.0f);
    EXPECT_EQ(l->GetLines()[0].height, 20);
    EXPECT_EQ(l->GetLines()[0].leading, 4.0f);
}

TEST(TextMeshGenerator, EmptyTextHasOneLineOneCursorAndADegenerateQuad)
{
    TableGlyphSource font;
    Layout l(font, u"");
    EXPECT_EQ(l->GetLines().size(), 1u);
    // The one character is the cursor position after the end of the text; it has a quad without
    // area and therefore no indices.
    EXPECT_EQ(l->GetCharacterCount(), 1);
    EXPECT_EQ(l->GetVertexCount(), 4);
    EXPECT_TRUE(l->GetIndices(0).empty());
}

TEST(TextMeshGenerator, CarriageReturnIsAGlyphAndMissingGlyphsTakeNoSpace)
{
    // A carriage return does not break the line, it is looked up like a letter. Marked as missing
    // it advances by 0, so 'b' follows at 10.
    TableGlyphSource font;
    font.missing.push_back(u'\r');
    Layout l(font, u"a\rb");
    EXPECT_EQ(l->GetLines().size(), 1u);
    EXPECT_EQ(l.Advance(1), 0.0f);
    EXPECT_EQ(l.Cursor(2).x, 10.0f);
}

// Each code is looked up once per size and style in force, letters past ASCII too, two of them sharing
// a memo slot included (U+0430 and U+0470 have the same low bits).
TEST(TextMeshGenerator, GlyphsAreLookedUpOncePerSizeAndStyle)
{
    TableGlyphSource font;
    // The two widths differ so that a memo entry handed to the wrong code would show in the
    // advances below.
    font.advances[u'\u0430'] = 7.0f;
    font.advances[u'\u0470'] = 12.0f;
    Layout l(font, u"\u0430\u0470\u0430\u0470a<b>\u0430</b>a", Rich());
    // The second 'a' comes after the bold run, so returning to the first style must find the
    // earlier entry again.
    EXPECT_EQ(font.LookupsOf(u'a').size(), 1u);
    const std::vector<TableGlyphSource::Lookup> cyrillic = font.LookupsOf(u'\u0430');
    ASSERT_EQ(cyrillic.size(), 3u) << "again after the other took its slot, then in bold";
    EXPECT_EQ(cyrillic[2].style, 1);
    const float advances[] = {7.0f, 12.0f, 7.0f, 12.0f, 10.0f};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(l.Advance(i), advances[i]) << i;
}

TEST(TextMeshGenerator, AlignsEachLineAroundZero)
{
    TableGlyphSource font;
    struct Case
    {
        int32_t alignment;
        // By geometry a line's edges are its first and last quads' (1 inside the advances here).
        bool geometry;
        // Legacy bounds reach a line's leading above its ascent.
        bool legacyBounds;
        float firstX;
        Rectf bounds;
    };
    // The lines are 20 and 30 wide. Centred, the first starts at -10; right aligned, at -20. By
    // geometry its quads span 1 to 19, so the left case moves by -1 and the right case by -19. The
    // bounds keep the advance width of the longest line, 30, in the geometry cases too. Legacy
    // bounds add the leading of 4 at the top: -4 and 40.
    for (const Case& c : {Case{0, false, false, 0.0f, Rectf(0, 0, 30, 36)}, Case{1, false, false, -10.0f, Rectf(-15, 0, 30, 36)},
             Case{2, false, false, -20.0f, Rectf(-30, 0, 30, 36)}, Case{0, true, false, -1.0f, Rectf(0, 0, 30, 36)},
             Case{2, true, false, -19.0f, Rectf(-30, 0, 30, 36)}, Case{0, false, true, 0.0f, Rectf(0, -4, 30, 40)}})
    {
        font.metrics.useLegacyBounds = c.legacyBounds;
        TextMeshGeneratorSettings s;
        s.alignment = c.alignment;
        s.alignByGeometry = c.geometry;
        s.pixelSnap = true;
        Layout l(font, u"ab\ncde", s);
        EXPECT_EQ(l.Cursor(0).x, c.firstX) << c.alignment << c.geometry;
        EXPECT_EQ(l.V(0).position.x, c.firstX + 1.0f) << c.alignment << c.geometry;
        EXPECT_EQ(l->GetGeneratedBounds(), c.bounds) << c.alignment << c.geometry << c.legacyBounds;
    }
}

// A glyph's quad spans its box around the pen with its texture corners; a flipped glyph swaps the first
// and third corners' texture coordinates; a font without padding widens quad and texture by half a texel.
TEST(TextMeshGenerator, AGlyphQuadTakesItsBoxTextureCornersAndPadding)
{
    // When set, the font has a characterPadding of 0 and the quads are expected to be widened by
    // half a texel on each side; when not set, the default padding of 1 leaves them as they are.
    for (const bool padded : {false, true})
    {
        TableGlyphSource font;
        font.flipped.push_back(u'b');
        if (padded)
        {
            font.metrics.characterPadding = 0;
            font.metrics.textureWidth = 256;
            font.metrics.textureHeight = 128;
        }
        TextMeshGeneratorSettings s;
        s.color = ColorRGBA32(10, 20, 30, 40);
        Layout l(font, u"ab", s);
        const float half = padded ? 0.5f : 0.0f;
        // Half a texel is 0.5 / 256 across and 0.5 / 128 down. The start moves back by it and the
        // extent grows by twice as much, so both edges widen.
        const float u = 0.25f - (padded ? 0.5f / 256 : 0.0f), uw = 0.125f + (padded ? 1.0f / 256 : 0.0f);
        const float v = 0.5f - (padded ? 0.5f / 128 : 0.0f), vh = 0.25f + (padded ? 1.0f / 128 : 0.0f);
        for (int32_t glyph = 0; glyph < 2; ++glyph)
        {
            // Box (1, 12, 8, -16) on the baseline at y 12, pen x 10 per glyph.
            const float left = 10.0f * glyph + 1.0f - half, right = 10.0f * glyph + 9.0f + half, top = -half, bottom = 16.0f + half;
            const Vector2f corners[4] = {Vector2f(left, top), Vector2f(right, top), Vector2f(right, bottom), Vector2f(left, bottom)};
            // Corners run clockwise from the top left on screen. Texture v grows upwards, so the
            // top corners take v + vh.
            Vector2f uv[4] = {Vector2f(u, v + vh), Vector2f(u + uw, v + vh), Vector2f(u + uw, v), Vector2f(u, v)};
            if (glyph == 1)
                std::swap(uv[0], uv[2]);
            for (int32_t k = 0; k < 4; ++k)
            {
                const UIVertex& vertex = l.V(4 * glyph + k);
                EXPECT_FLOAT_EQ(vertex.position.x, corners[k].x) << padded << glyph << k;
                EXPECT_FLOAT_EQ(vertex.position.y, corners[k].y) << padded << glyph << k;
                EXPECT_FLOAT_EQ(vertex.uv0.x, uv[k].x) << padded << glyph << k;
                EXPECT_FLOAT_EQ(vertex.uv0.y, uv[k].y) << padded << glyph << k;
                EXPECT_EQ(vertex.color, ColorRGBA32(10, 20, 30, 40));
            }
        }
    }
}

TEST(TextMeshGenerator, KerningMovesTheSecondGlyph)
{
    TableGlyphSource font;
    font.metrics.hasKerning = true;
    font.kerning[{u'A', u'V'}] = -2.0f;
    Layout l(font, u"AV");
    // The pen for 'V' is 10 - 2 = 8, and its box starts 1 further in. The kerning moves the end of
    // the text as well: 8 + 10 = 18.
    EXPECT_EQ(l.V(4).position.x, 9.0f);
    EXPECT_EQ(l.Cursor(2).x, 18.0f);
}

TEST(TextMeshGenerator, LinesBelowTheHeightAreDroppedUnlessKept)
{
    TableGlyphSource font;
    TextMeshGeneratorSettings s;
    s.maxHeight = 45.0f; // the second line ends at 36, the third at 56
    {
        Layout l(font, u"a\nb\nc", s);
        EXPECT_FALSE(l.fits);
        EXPECT_EQ(l->GetLines().size(), 2u);
        // The four characters up to the second line feed keep their quads; 'c' and the closing
        // position are gone. With the lines kept, five characters and the closing position make
        // 24, but the text still reports that it does not fit.
        EXPECT_EQ(l->GetVertexCount(), 16);
        EXPECT_EQ(l->GetCharacterCount(), 4);
        ExpectIndicesBelowVertexCount(*l.generator);
    }
    s.keepLinesBeyondHeight = true;
    {
        Layout l(font, u"a\nb\nc", s);
        EXPECT_FALSE(l.fits);
        EXPECT_EQ(l->GetLines().size(), 3u);
        EXPECT_EQ(l->GetVertexCount(), 24);
    }
}

TEST(TextMeshGenerator, OverlongTextIsCutWithAnErrorAndIndexesOnlyItsVertices)
{
    TableGlyphSource font;
    TextMeshGeneratorSettings s;
    s.wrapWidth = 500.0f;
    LogCapture log;
    // 20000 glyphs would need 80000 vertices, more than 16-bit indices can address. The buffer is
    // sized for the full text, so the cut comes from the character limit and not from lack of
    // room.
    Layout l(font, std::u16string(20000, u'x'), s);
    EXPECT_EQ(log.Count("String too long for TextMeshGenerator. Cutting off characters."), 1u);
    EXPECT_EQ(l->GetCharacterCount(), kTextMeshMaxCharacters + 1);
    EXPECT_LE(l->GetVertexCount(), 65532);
    EXPECT_EQ(l->GetIndices(0).size(), 6u * kTextMeshMaxCharacters);
    ExpectIndicesBelowVertexCount(*l.generator);
}

// Asks for no particular layout, just finite coordinates and valid indices. The texts combine
// unpaired surrogates, a size past int32, infinite and NaN attributes, a height and width whose
// ratio exceeds the float range, crossed tags and the lowest material number; the settings add a
// zero glyph scale, no tab width and a huge scale factor.
TEST(TextMeshGenerator, BadTextAndSettingsStayFinite)
{
    TableGlyphSource font;
    const std::u16string texts[] = {
        std::u16string(u"\xD800x\xDFFF") + u"<size=99999999999>big</size><size=-5>neg</size>",
        u"<quad width=inf height=0 x=nan><quad height=1e-38 width=1e38>",
        u"<color=<b>></color></b><material=-2147483648>q</material>",
        u"\t\t\t<i>\n\n</i>",
    };
    TextMeshGeneratorSettings s = Rich();
    s.glyphScale = 0.0f;
    s.tabSize = 0;
    s.wrapWidth = 1.0f;
    s.scaleFactor = 1e30f;
    s.pixelSnap = true;
    for (const std::u16string& text : texts)
    {
        LogCapture log;
        Layout l(font, text, s);
        ExpectIndicesBelowVertexCount(*l.generator);
        for (int32_t v = 0; v < l->GetVertexCount(); ++v)
        {
            ASSERT_TRUE(std::isfinite(l.V(v).position.x) && std::isfinite(l.V(v).position.y)) << v;
            ASSERT_TRUE(std::isfinite(l.V(v).uv0.x) && std::isfinite(l.V(v).uv0.y)) << v;
        }
    }
}

TEST(TextMeshGenerator, QuadsWiderThanTheLayoutCanCarryTakeNoSpace)
{
    TableGlyphSource font;
    // Each finite, together past the float range.
    Layout l(font, u"<quad width=1e37><quad width=1e37><quad width=-1e37><quad width=1e37>a", Rich());
    for (int32_t v = 0; v < l->GetVertexCount(); ++v)
        ASSERT_TRUE(std::isfinite(l.V(v).position.x)) << v;
    const Rectf bounds = l->GetGeneratedBounds();
    EXPECT_TRUE(std::isfinite(bounds.width));
    EXPECT_EQ(l.Cursor(static_cast<int32_t>(l.text.size()) - 1).x, 0.0f) << "the glyph after them starts the line";
}

TEST(TextMeshGenerator, AnchorOffsetPlacesTheBoundsInTheRectangle)
{
    const Rectf bounds(0.0f, 0.0f, 30.0f, 20.0f);
    struct Case
    {
        int32_t anchor;
        Vector2f expected;
    };
    const Vector2f size(100.0f, 50.0f), pivot(0.5f, 0.5f);
    // The rectangle runs from (-50, -25) to (50, 25) around its pivot. Horizontally the result is
    // the anchor's own x, since lines are already aligned around zero. Vertically the text height
    // of 20 is taken into account: the middle gives 0 - 10, the bottom 25 - 20 = 5. Anchor 9, one
    // past the last, behaves like 0.
    for (const Case& c : {Case{0, {-50.0f, -25.0f}}, Case{4, {0.0f, -10.0f}}, Case{8, {50.0f, 5.0f}}, Case{9, {-50.0f, -25.0f}}})
        EXPECT_EQ(GetAnchorOffset(size, bounds, c.anchor, pivot), c.expected) << c.anchor;
}

TEST(TextMeshGenerator, ALayoutAtAnotherSizeRatioMatchesAFreshOne)
{
    // Tags of size, material and quad, wrapping and a line feed: what a second preparation must redo.
    TableGlyphSource font;
    TextMeshGeneratorSettings s = Rich();
    s.fontSize = 20;
    s.wrapWidth = 90.0f;
    s.sizeRatio = 2.0f;
    Layout again(font, u"ab <size=30>cd</size> <material=2>e</material><quad size=10 width=2>\nfg hi", s);
    // The constructor has already laid the text out at ratio 2, so this second pass runs over used
    // buffers and lists. The new ratio is set before Prepare so that both steps work with it.
    again->SetSizeRatio(0.75f);
    again->Prepare();
    const bool fits = again->Generate();
    s.sizeRatio = 0.75f;
    Layout fresh(font, again.text, s);
    EXPECT_EQ(fits, fresh.fits);
    ASSERT_EQ(again->GetVertexCount(), fresh->GetVertexCount());
    for (int32_t v = 0; v < fresh->GetVertexCount(); ++v)
    {
        // Compared exactly, without a tolerance: a repeated layout must take the same arithmetic
        // path as a new one, not just come close.
        EXPECT_EQ(again.V(v).position, fresh.V(v).position) << v;
        EXPECT_EQ(again.V(v).uv0, fresh.V(v).uv0) << v;
    }
    EXPECT_EQ(again->GetMaterialCount(), fresh->GetMaterialCount());
    for (int32_t m = 0; m < kTextMeshMaterialSlots; ++m)
        EXPECT_EQ(std::vector<uint16_t>(again->GetIndices(m).begin(), again->GetIndices(m).end()),
            std::vector<uint16_t>(fresh->GetIndices(m).begin(), fresh->GetIndices(m).end())) << m;
    ASSERT_EQ(again->GetCharacterCount(), fresh->GetCharacterCount());
    for (int32_t i = 0; i < fresh->GetCharacterCount(); ++i)
        EXPECT_EQ(again.Cursor(i), fresh.Cursor(i)) << i;
    EXPECT_EQ(again->GetLines().size(), fresh->GetLines().size());
    EXPECT_EQ(again->GetGeneratedBounds(), fresh->GetGeneratedBounds());
}

TEST(TextMeshGenerator, AFitTestAnswersAsTheLayoutAndStopsAtTheFirstMiss)
{
    struct Case
    {
        const char16_t* text;
        float wrapWidth, maxHeight;
        bool keepLinesBeyondHeight;
        // 0 means there is no such glyph because the text fits and is read to its end.
        char16_t unread; // a glyph the layout reads past the miss and the fit test never looks up
    };
    const Case cases[] = {
        {u"ab cd\nef", 60.0f, 1000.0f, false, 0},
        {u"abcdefgh", 35.0f, FLT_MAX, false, u'e'}, // the word is broken at 'd'
        {u"a\nb\nc\nd", 0.0f, 45.0f, true, u'd'}, // the third line ends past the height
    };
    for (const Case& c : cases)
    {
        TextMeshGeneratorSettings s;
        s.wrapWidth = c.wrapWidth;
        s.maxHeight = c.maxHeight;
        s.keepLinesBeyondHeight = c.keepLinesBeyondHeight;
        // Separate fonts keep the two lookup logs apart.
        TableGlyphSource fullFont, testFont;
        Layout full(fullFont, c.text, s);
        std::u16string text(c.text);
        std::vector<UIVertex> vertices(4 * (text.size() + 1));
        s.text = text.data();
        s.length = static_cast<int32_t>(text.size());
        s.font = &testFont;
        TextMeshGenerator test(s, vertices.data(), static_cast<int32_t>(vertices.size()));
        // Set before Prepare and Generate. The answer must match the full layout's, but the work
        // ends at the first break inside a word or the first line past the height.
        test.SetFitTestOnly(true);
        test.Prepare();
        EXPECT_EQ(test.Generate(), full.fits);
        if (c.unread != 0)
        {
            // Without this the next check could pass for a glyph that neither run reads.
            EXPECT_FALSE(fullFont.LookupsOf(c.unread).empty());
            EXPECT_TRUE(testFont.LookupsOf(c.unread).empty());
        }
    }
}

TEST(TextGeneratorPopulate, BestFitSearchesWholeSizes)
{
    TableGlyphSource font;
    font.advances[u'a'] = 16.0f; // advance = size: ten characters fit 235 up to size 23
    std::u16string text(10, u'a');
    TextGeneratorPopulateSettings s;
    s.text = text.data();
    s.length = 10;
    s.font = &font;
    s.fontSize = 40;
    s.bestFit = true;
    s.bestFitMinSize = 10;
    s.bestFitMaxSize = 40;
    s.extents = Vector2f(235.0f, 1000.0f);
    NativeTextGenerator g;
    // Starts at a value other than 0, so the check below shows that the call writes it on success.
    uint32_t errors = 99;
    ASSERT_TRUE(TextGeneratorPopulate(g, s, errors));
    EXPECT_EQ(errors, 0u);
    // The wanted size 40 is tried first and needs 400. Then the range 10 to 40 is halved: 25 needs
    // 250 and fails, 17, 21 and 23 fit, and 24 needs 240 and fails. The last request returns to
    // 23, because the latest attempt was the failed 24 and the final mesh must be made at the size
    // that fits.
    EXPECT_EQ(font.requestSizes, (std::vector<int32_t>{40, 25, 17, 21, 23, 24, 23}));
    EXPECT_EQ(g.fontSizeUsed, 23);
    EXPECT_EQ(g.lines.size(), 1u);
}

TEST(TextGeneratorPopulate, PlacesTheTextInItsRectangleWithYUp)
{
    TableGlyphSource font;
    std::u16string text = u"ab";
    TextGeneratorPopulateSettings s;
    s.text = text.data();
    s.length = 2;
    s.font = &font;
    s.extents = Vector2f(100.0f, 50.0f);
    NativeTextGenerator g;
    uint32_t errors = 0;
    ASSERT_TRUE(TextGeneratorPopulate(g, s, errors));
    EXPECT_TRUE(g.valid);
    // Two glyphs and the closing position, four vertices each.
    EXPECT_EQ(g.vertexCount, 12);
    EXPECT_EQ(g.vertices.size(), 12u);
    ASSERT_EQ(g.characters.size(), 3u);
    // The rectangle is 50 high with its top at y 50, so the generator's y 0 becomes 50 and larger
    // values go down from there. The first glyph's box starts at the line's top, which puts its
    // first vertex at y 50 as well.
    EXPECT_EQ(g.characters[0].cursorPos, Vector2f(0.0f, 50.0f));
    EXPECT_EQ(g.characters[1].cursorPos, Vector2f(10.0f, 50.0f));
    EXPECT_EQ(g.characters[1].charWidth, 10.0f);
    EXPECT_EQ(g.vertices[0].position, Vector3f(1.0f, 50.0f, 0.0f));
    EXPECT_EQ(g.lines[0].topY, 50.0f);
    EXPECT_FLOAT_EQ(g.rectWidth, 100.0001f);

    // Overflow with updated bounds measures the text instead.
    s.horizontalOverflow = 1;
    s.verticalOverflow = 1;
    s.updateBounds = true;
    ASSERT_TRUE(TextGeneratorPopulate(g, s, errors));
    // Two advances of 10, and 12 above plus 4 below the baseline for the single line.
    EXPECT_EQ(g.rectWidth, 20.0f);
    EXPECT_EQ(g.rectHeight, 16.0f);

    // The same generator held a valid result until now; a call without a font must clear that flag
    // as well as return false.
    s.font = nullptr;
    EXPECT_FALSE(TextGeneratorPopulate(g, s, errors));
    EXPECT_EQ(errors, 4u);
    EXPECT_FALSE(g.valid);
}
