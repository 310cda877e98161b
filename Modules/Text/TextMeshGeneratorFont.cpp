#include "Modules/Text/TextMeshGeneratorFont.h"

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
    m_Font.GetImpl().RequestCharactersInTexture(reinterpret_cast<const uint16_t*>(text), count, size, style, changes ? &list : nullptr, glyphScale);
    for (CachedGlyph& cached : m_Cache)
        cached.code = 0xFFFFFFFFu;
}

bool FontGlyphSource::GetGlyph(uint32_t code, int32_t size, int32_t style, float glyphScale, Glyph& out, uint32_t& errorBits)
{
    CachedGlyph& cached = m_Cache[code & (kCacheSize - 1)];
    if (cached.code != code || cached.size != size || cached.style != style || cached.scale != glyphScale)
    {
        int32_t bits = 0;
        const FontImpl& impl = m_Font.GetImpl();
        const CharacterInfo* info = impl.FindCharacter(code, size, style, glyphScale, &bits);
        cached.code = code;
        cached.size = size;
        cached.style = style;
        cached.scale = glyphScale;
        cached.errorBits = static_cast<uint32_t>(bits);
        cached.found = info != nullptr;
        cached.glyph = Glyph();
        if (info)
        {
            cached.glyph.uv = info->uv;
            cached.glyph.vert = info->vert;
            cached.glyph.advance = info->advance * impl.GetTracking();
            cached.glyph.flipped = info->flipped;
        }
    }
    errorBits |= cached.errorBits;
    out = cached.glyph;
    return cached.found;
}

float FontGlyphSource::GetKerning(uint16_t left, uint16_t right)
{
    float amount = 0.0f;
    return m_Font.GetImpl().FindKerningPair(left, right, amount) ? amount : 0.0f;
}
