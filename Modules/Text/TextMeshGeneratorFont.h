#pragma once
// The layout's glyph source over a Font asset.
#include <cstdint>

#include "Modules/Text/TextMeshGenerator.h"

class Font;

class FontGlyphSource : public TextGlyphSource
{
public:
    explicit FontGlyphSource(Font& font);

    Metrics GetMetrics() const override;
    void RequestCharacters(const char16_t* text, int32_t count, int32_t size, int32_t style, const FormatChange* changes, int32_t changeCount,
        float glyphScale) override;
    bool GetGlyph(uint32_t code, int32_t size, int32_t style, float glyphScale, Glyph& out, uint32_t& errorBits) override;
    float GetKerning(uint16_t left, uint16_t right) override;

private:
    // Lookups of one layout repeat the same few characters; the last answers are kept until the font's
    // glyphs may change (a request can render or repack the atlas).
    struct CachedGlyph
    {
        uint32_t code = 0xFFFFFFFFu;
        int32_t size = 0;
        int32_t style = 0;
        float scale = 0.0f;
        uint32_t errorBits = 0;
        bool found = false;
        Glyph glyph;
    };
    static constexpr int32_t kCacheSize = 256;

    Font& m_Font;
    CachedGlyph m_Cache[kCacheSize];
};
