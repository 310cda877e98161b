// Text and layout settings from outside (scripts, localisation) through the text mesh generator and the
// managed generator's populate, over a fixed font of 95 glyphs with kerning. The first 16 bytes are the
// settings, the rest UTF-16 units (lone surrogates, tags and all); bit 6 of byte 12 picks the populate,
// else the generator runs alone (both in every run doubled its cost for no path the two could not reach
// apart). A crash, an index at or past the vertex count or a vertex that is not finite is a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Modules/Text/TextMeshGenerator.h"

namespace
{
class FixedFont : public TextGlyphSource
{
public:
    Metrics GetMetrics() const override
    {
        Metrics m;
        m.fontSize = 16;
        m.ascent = 13.0f;
        m.descent = -3.0f;
        m.lineSpacing = 19.0f;
        m.characterPadding = 0;
        m.hasKerning = true;
        m.textureWidth = 256;
        m.textureHeight = 128;
        return m;
    }
    void RequestCharacters(const char16_t*, int32_t, int32_t, int32_t, const FormatChange*, int32_t, float) override {}
    bool GetGlyph(uint32_t code, int32_t size, int32_t, float, Glyph& out, uint32_t& errorBits) override
    {
        out = Glyph();
        // A fixed font: one size, overrides refused as the font asset refuses them.
        if (size != 0 && size != 16)
            errorBits |= 1;
        if (code < 32 || code > 126)
            return false;
        const float c = static_cast<float>(code - 32);
        out.advance = 4.0f + static_cast<float>((code * 7) % 9);
        out.vert = Rectf(0.5f, 12.0f, out.advance - 1.0f, -15.0f);
        out.uv = Rectf(std::fmod(c, 16.0f) / 16.0f, std::floor(c / 16.0f) / 8.0f, 1.0f / 16.0f, (code & 1) ? -0.125f : 0.125f);
        out.flipped = (code % 5) == 0;
        return true;
    }
    float GetKerning(uint16_t left, uint16_t right) override { return ((left ^ right) & 3) == 0 ? -1.5f : 0.0f; }
};

void Check(bool ok)
{
    if (!ok)
        abort();
}

bool Finite(const UIVertex& v)
{
    return std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z) && std::isfinite(v.uv0.x) && std::isfinite(v.uv0.y);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16)
        return 0;
    const uint8_t* s = data;
    std::vector<char16_t> text((size - 16) / 2);
    if (!text.empty())
        memcpy(text.data(), data + 16, text.size() * 2);
    FixedFont font;
    const bool populateOnly = (s[12] & 0x40) != 0;

    TextMeshGeneratorSettings settings;
    settings.text = text.data();
    settings.length = static_cast<int32_t>(text.size());
    settings.font = &font;
    settings.color = ColorRGBA32(s[0], s[1], s[0], s[1]);
    settings.fontSize = static_cast<int8_t>(s[2]) * 8;
    settings.wrapWidth = (s[3] & 0x80) ? -1.0f : static_cast<float>(s[3]) * 2.0f;
    settings.maxHeight = s[4] == 255 ? FLT_MAX : static_cast<float>(s[4]) * 4.0f;
    settings.richText = (s[5] & 1) != 0;
    settings.pixelSnap = (s[5] & 2) != 0;
    settings.keepLinesBeyondHeight = (s[5] & 4) != 0;
    settings.alignByGeometry = (s[5] & 8) != 0;
    settings.fontStyle = (s[5] >> 4) & 3;
    settings.scaleFactor = static_cast<float>(static_cast<int8_t>(s[6])) / 16.0f;
    settings.lineSpacing = static_cast<float>(static_cast<int8_t>(s[7])) / 32.0f;
    settings.glyphScale = static_cast<float>(s[8]) / 64.0f;
    settings.sizeRatio = static_cast<float>(s[9]) / 64.0f;
    settings.alignment = static_cast<int8_t>(s[10]) % 5;
    settings.tabSize = static_cast<int8_t>(s[11]);
    // Sometimes fewer vertices than the text needs, as a caller might size them.
    size_t capacity = 4 * (text.size() + 1);
    if (s[12] & 1)
        capacity = s[13];
    std::vector<UIVertex> vertices(populateOnly ? 0 : capacity);
    if (!populateOnly)
    {
        TextMeshGenerator generator(settings, vertices.data(), static_cast<int32_t>(vertices.size()));
        generator.Prepare();
        generator.Generate();
        const int32_t count = generator.GetVertexCount();
        Check(count >= 0 && static_cast<size_t>(count) <= vertices.size() && count <= 65532);
        for (int32_t m = 0; m < kTextMeshMaterialSlots; ++m)
            for (uint16_t index : generator.GetIndices(m))
                Check(index < count);
        for (int32_t v = 0; v < count; ++v)
            Check(Finite(vertices[static_cast<size_t>(v)]));
        const Rectf bounds = generator.GetGeneratedBounds();
        Check(std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) && std::isfinite(bounds.height));
        return 0;
    }

    TextGeneratorPopulateSettings populate;
    populate.text = text.data();
    populate.length = static_cast<int32_t>(text.size());
    populate.font = &font;
    populate.dynamicFont = (s[12] & 2) != 0;
    populate.fontSize = settings.fontSize;
    populate.scaleFactor = settings.scaleFactor;
    populate.lineSpacing = settings.lineSpacing;
    populate.fontStyle = settings.fontStyle;
    populate.richText = settings.richText;
    populate.bestFit = (s[12] & 4) != 0;
    populate.bestFitMinSize = static_cast<int8_t>(s[14]);
    populate.bestFitMaxSize = s[15];
    populate.verticalOverflow = (s[12] >> 3) & 1;
    populate.horizontalOverflow = (s[12] >> 4) & 1;
    populate.updateBounds = (s[12] & 32) != 0;
    populate.anchor = s[13] % 11;
    populate.extents = Vector2f(static_cast<float>(s[3]) * 3.0f, static_cast<float>(s[4]) * 3.0f);
    populate.pivot = Vector2f(static_cast<float>(s[0]) / 255.0f, static_cast<float>(s[1]) / 255.0f);
    populate.keepLinesBeyondHeight = settings.keepLinesBeyondHeight;
    populate.alignByGeometry = settings.alignByGeometry;
    NativeTextGenerator generator;
    uint32_t errors = 0;
    TextGeneratorPopulate(generator, populate, errors);
    Check(generator.vertices.size() == static_cast<size_t>(generator.vertexCount));
    for (const UIVertex& v : generator.vertices)
        Check(Finite(v));
    for (const UICharInfo& c : generator.characters)
        Check(std::isfinite(c.cursorPos.x) && std::isfinite(c.cursorPos.y) && std::isfinite(c.charWidth));
    return 0;
}
