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
    // glyphs may change (a request can render or repack the atlas). A source lives for one populate of a
    // short label as often as for a long text, so the slots are left unwritten and a bit a slot says which
    // hold an answer: making and emptying the cache costs a few words, not the whole table.
    struct CachedGlyph
    {
        uint32_t code;
        int32_t size;
        int32_t style;
        float scale;
        uint32_t errorBits;
        bool found;
        Glyph glyph;
    };
    union CacheSlot
    {
        CacheSlot() {}
        CachedGlyph entry;
    };
    static constexpr int32_t kCacheSize = 256;

    Font& m_Font;
    uint64_t m_Filled[kCacheSize / 64] = {};
    CacheSlot m_Cache[kCacheSize];
};
