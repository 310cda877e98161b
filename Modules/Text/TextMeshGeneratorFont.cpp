/*
 * Answers the layout's questions about metrics, glyphs and kerning from a Font. GetGlyph keeps its
 * answers in a direct-mapped table, where a newer character replaces an older one in the same
 * slot. RequestCharacters empties that table, so an answer found before a request is never reused
 * after it.
 */
#include "Modules/Text/TextMeshGeneratorFont.h"

#include <new>

#include "Modules/Text/Font.h"

FontGlyphSource::FontGlyphSource(Font& font) : m_Font(font) {}

TextGlyphSource::Metrics FontGlyphSource::GetMetrics() const
{
    const FontImpl& impl = m_Font.GetImpl();
    Metrics m;
    m.fontSize = m_Font.GetFontSize();
    m.ascent = impl.GetAscent();
    m.descent = impl.GetDescent();
    m.lineSpacing = m_Font.GetLineSpacing();
    m.characterPadding = impl.GetCharacterPadding();
    m.useLegacyBounds = impl.GetUseLegacyBoundsCalculation();
    m.hasKerning = impl.HasKerningValues();
    int32_t width = 0, height = 0;
    if (m_Font.GetTextureDataSize(width, height) && width > 0 && height > 0)
    {
        m.textureWidth = width;
        m.textureHeight = height;
    }
    return m;
}

void FontGlyphSource::RequestCharacters(const char16_t* text, int32_t count, int32_t size, int32_t style, const FormatChange* changes,
    int32_t changeCount, float glyphScale)
{
    FormatChangeList list(kMemFont);
    if (changes && changeCount > 0)
        list.assign_external(const_cast<FormatChange*>(changes), const_cast<FormatChange*>(changes) + changeCount);
    // A null change array goes on as null, while a non-null one with a count of 0 becomes an empty
    // list.
    m_Font.GetImpl().RequestCharactersInTexture(reinterpret_cast<const uint16_t*>(text), count, size, style, changes ? &list : nullptr, glyphScale);
    for (uint64_t& word : m_Filled)
        word = 0;
}

bool FontGlyphSource::GetGlyph(uint32_t code, int32_t size, int32_t style, float glyphScale, Glyph& out, uint32_t& errorBits)
{
    // The low eight bits pick the slot: U+0041 and U+0141 both land in slot 65, which is bit 1 of
    // word 1, and evict each other.
    const uint32_t slot = code & (kCacheSize - 1);
    uint64_t& word = m_Filled[slot / 64];
    const uint64_t bit = uint64_t(1) << (slot % 64);
    CachedGlyph* cached = &m_Cache[slot].entry;
    // The bit is tested first because an unfilled slot holds indeterminate values.
    if (!(word & bit) || cached->code != code || cached->size != size || cached->style != style || cached->scale != glyphScale)
    {
        int32_t bits = 0;
        const FontImpl& impl = m_Font.GetImpl();
        const CharacterInfo* info = impl.FindCharacter(code, size, style, glyphScale, &bits);
        cached = new (&m_Cache[slot].entry) CachedGlyph{code, size, style, glyphScale, static_cast<uint32_t>(bits), info != nullptr, Glyph()};
        word |= bit;
        if (info)
        {
            cached->glyph.uv = info->uv;
            cached->glyph.vert = info->vert;
            cached->glyph.advance = info->advance * impl.GetTracking();
            cached->glyph.flipped = info->flipped;
        }
    }
    // Refusals are stored with the answer, so a cache hit reports the same bits as the first
    // lookup, added to what the caller has already gathered.
    errorBits |= cached->errorBits;
    out = cached->glyph;
    return cached->found;
}

float FontGlyphSource::GetKerning(uint16_t left, uint16_t right)
{
    float amount = 0.0f;
    return m_Font.GetImpl().FindKerningPair(left, right, amount) ? amount : 0.0f;
}
