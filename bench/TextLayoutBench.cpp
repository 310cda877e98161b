// Text layout of a 2 000-character wrapped rich-text paragraph with every glyph already cached, against a
// plain loop that sums advances from a table and writes four vertices per character, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "Modules/Text/TextMeshGenerator.h"
#include "bench/BenchTiming.h"

namespace
{
// The advance is the pen's step to the next character, vert the quad relative to the pen, and uv
// the glyph's cell in the atlas.
struct CachedGlyph
{
    float advance;
    Rectf vert;
    Rectf uv;
};

// Glyphs in a flat table by code, as a font's atlas holds them once rendered.
class CachedGlyphFont : public TextGlyphSource
{
public:
    CachedGlyph table[128];
    CachedGlyphFont()
    {
        for (int c = 0; c < 128; ++c)
        {
            // Advances vary from 5 to 11 so that line widths depend on the text: for 'a' (97), 485
            // % 7 = 2 gives an advance of 7 and a quad 6 wide.
            const float advance = 5.0f + static_cast<float>((c * 5) % 7);
            // The height is negative because the quad hangs from its top edge: 11 - 14 = -3,
            // matching the ascent and descent in GetMetrics. The atlas is a grid of 16 columns and
            // 8 rows, so 'a' sits in column 1, row 6, at uv (0.0625, 0.75).
            table[c] = CachedGlyph{advance, Rectf(0.5f, 11.0f, advance - 1.0f, -14.0f), Rectf((c % 16) / 16.0f, (c / 16) / 8.0f, 1.0f / 16.0f, 1.0f / 8.0f)};
        }
    }
    Metrics GetMetrics() const override
    {
        Metrics m;
        m.fontSize = 14;
        m.ascent = 11.0f;
        m.descent = -3.0f;
        m.lineSpacing = 16.0f;
        m.characterPadding = 1;
        return m;
    }
    // Nothing to do, as the constructor has already filled the whole table.
    void RequestCharacters(const char16_t*, int32_t, int32_t, int32_t, const FormatChange*, int32_t, float) override {}
    bool GetGlyph(uint32_t code, int32_t, int32_t, float, Glyph& out, uint32_t&) override
    {
        // The mask keeps any code inside the 128 entries. Size and style are ignored, so bold or
        // resized characters get the same glyph as plain ones.
        const CachedGlyph& g = table[code & 127];
        out.advance = g.advance;
        out.vert = g.vert;
        out.uv = g.uv;
        out.flipped = false;
        return true;
    }
    float GetKerning(uint16_t, uint16_t) override { return 0.0f; }
};

// The 2000 characters include the markup. One round of the words is 118 long, so sixteen rounds
// take 1888 and the remaining 112 end one letter into "glyphs ", with no tag cut open. Changing a
// word can move that cut into a tag.
std::u16string Paragraph()
{
    const char16_t* words[] = {u"layout ", u"<b>bold</b> ", u"text ", u"<color=#F80>warm</color> ", u"wraps ", u"at ", u"word ", u"starts ",
        u"<i>slanted</i> ", u"and ", u"<size=18>large</size> ", u"glyphs "};
    std::u16string text;
    for (size_t i = 0; text.size() < 2000; ++i)
        text += words[i % (sizeof(words) / sizeof(words[0]))];
    text.resize(2000);
    return text;
}
} // namespace

static void BM_TextLayoutParagraph(benchmark::State& state)
{
    CachedGlyphFont font;
    const std::u16string text = Paragraph();
    // Four vertices per character and one spare quad, 8004 in all; the plain loop indexes this
    // buffer by character and relies on that size.
    std::vector<UIVertex> vertices(4 * (text.size() + 1));
    TextMeshGeneratorSettings settings;
    settings.text = text.data();
    settings.length = static_cast<int32_t>(text.size());
    settings.font = &font;
    settings.wrapWidth = 320.0f;
    settings.richText = true;
    settings.pixelSnap = true;
    double oursSeconds = 0.0, plainSeconds = 0.0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        {
            // A new generator in each iteration makes every pass lay the paragraph out from the
            // start.
            TextMeshGenerator generator(settings, vertices.data(), static_cast<int32_t>(vertices.size()));
            generator.Prepare();
            generator.Generate();
            benchmark::DoNotOptimize(generator.GetVertexCount());
        }
        auto t1 = std::chrono::steady_clock::now();
        float x = 0.0f;
        const ColorRGBA32 white(255, 255, 255, 255);
        // The loop draws a quad for every character, markup and spaces included, on one endless
        // line. It overwrites the generator's vertices in the same buffer.
        for (size_t i = 0; i < text.size(); ++i)
        {
            const CachedGlyph& g = font.table[text[i] & 127];
            UIVertex* q = &vertices[4 * i];
            // Glyph y points up and vertex y down, hence the negation: an 'a' at x = 0 spans 0.5
            // to 6.5 across and -11 to 3 down.
            q[0].position = Vector3f(x + g.vert.x, -g.vert.y, 0.0f);
            q[1].position = Vector3f(x + g.vert.x + g.vert.width, -g.vert.y, 0.0f);
            q[2].position = Vector3f(x + g.vert.x + g.vert.width, -(g.vert.y + g.vert.height), 0.0f);
            q[3].position = Vector3f(x + g.vert.x, -(g.vert.y + g.vert.height), 0.0f);
            // The first two corners, at the glyph's top, take the larger v: 0.875 for 'a', against
            // 0.75 for the other two.
            q[0].uv0 = Vector2f(g.uv.x, g.uv.y + g.uv.height);
            q[1].uv0 = Vector2f(g.uv.x + g.uv.width, g.uv.y + g.uv.height);
            q[2].uv0 = Vector2f(g.uv.x + g.uv.width, g.uv.y);
            q[3].uv0 = Vector2f(g.uv.x, g.uv.y);
            for (int k = 0; k < 4; ++k)
                q[k].color = white;
            x += g.advance;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(x);
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        plainSeconds += Seconds(t1, t2);
    }
    state.counters["ours_us"] = oursSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["plain_loop_us"] = plainSeconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio_vs_plain_loop"] = oursSeconds > 0.0 ? plainSeconds / oursSeconds : 0.0;
}
BENCHMARK(BM_TextLayoutParagraph)->Unit(benchmark::kMicrosecond);
