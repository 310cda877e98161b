/*
 * Turns a loaded font asset into a form that layout can search. While old data is being read, its
 * grid cells become glyph records and kerning pairs are put in order; waking the font then
 * converts cell units to texels, blanks damaged records and builds the lookup. Each glyph thus
 * exists twice: as a record in m_CharacterRects and as a copy in the sorted m_GlyphLookup, so
 * changes to the records need a rebuild. Dynamic fonts go on to load faces and reset their atlas.
 */
#include "Modules/Text/Font.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture.h"

ORVIX_REGISTER_OBJECT_TRANSFER(Font)

namespace
{
bool Finite(const Rectf& r) { return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height); }
} // namespace

// m_Impl is declared last, so the other members already hold their initial values when FontImpl
// receives this.
Font::Font(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_Impl(OrvixNew<FontImpl>(label, this, label)) {}

Font::~Font() { OrvixDelete(m_Impl, GetMemoryLabel()); }

void Font::Reset()
{
    Super::Reset();
    m_Impl->m_Tracking = 1.0f;
    m_Impl->m_AsciiStartOffset = 0;
    m_Impl->m_ConvertCase = 0;
    m_LineSpacing = 0.1f;
}

Texture* Font::FontGetTexture() const
{
    if (Texture* texture = dynamic_object_cast<Texture>(PPtrGetObject(m_Texture.GetInstanceID())))
        return texture;
    Material* material = dynamic_object_cast<Material>(PPtrGetObject(m_DefaultMaterial.GetInstanceID()));
    if (material == nullptr)
        return nullptr;
    static ShaderPropertyName s_MainTex = kShaderPropertyNameUnset;
    if (s_MainTex == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(s_MainTex, "_MainTex");
    return MaterialGetTexture(*material, s_MainTex);
}

bool Font::GetTextureDataSize(int32_t& width, int32_t& height) const
{
    Texture* texture = FontGetTexture();
    width = texture ? texture->GetDataWidth() : 0;
    height = texture ? texture->GetDataHeight() : 0;
    return texture != nullptr;
}

// Id 0 yields null without a lookup, and an object that is not a Font yields null through the
// cast.
Font* Font::FromInstanceID(int32_t instanceID) { return instanceID ? dynamic_object_cast<Font>(PPtrGetObject(instanceID)) : nullptr; }

// The steps depend on their order: unit conversion can itself produce non-finite numbers, so the
// finite check follows it, and the lookup copies the records, so it is built after both.
void Font::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    FontImpl& impl = *m_Impl;

    // Old data stored geometry in cells of the texture; it becomes texels over the texture's width.
    if (impl.m_PixelScale < 0.0f)
    {
        Texture* texture = FontGetTexture();
        const int32_t width = texture ? texture->GetDataWidth() : 0;
        // A negative scale holds the grid's column count. With 16 columns and a 256 texel texture,
        // -16 becomes 0.0625, so a quad is 16 texels wide and an advance of 1 becomes 16. Without
        // a texture width the scale is 1. The result is positive, which keeps a second awake from
        // converting again.
        impl.m_PixelScale = width > 0 ? -impl.m_PixelScale / static_cast<float>(width) : 1.0f;
        const float s = impl.m_PixelScale;
        for (CharacterInfo& info : impl.m_CharacterRects)
        {
            info.vert = Rectf(0.0f, 0.0f, 1.0f / s, -1.0f / s);
            info.advance /= s;
        }
        m_LineSpacing /= s;
    }
    // Stored rectangles and advances reach layout unchecked otherwise; damaged values draw nothing.
    for (CharacterInfo& info : impl.m_CharacterRects)
        if (!Finite(info.uv) || !Finite(info.vert) || !std::isfinite(info.advance))
        {
            info.uv = info.vert = Rectf();
            info.advance = 0.0f;
        }
    impl.RebuildGlyphLookup();

    if (impl.IsDynamic())
    {
        if (impl.m_FontNames.empty())
        {
            ErrorStringObject("Font does not contain font names!", GetInstanceID());
            impl.m_FontNames.push_back(CoreString("Arial", kMemFont));
            impl.FacesChanged();
        }
        impl.LoadFontDataFaces();
        impl.ResetCachedTexture();
        if (mode == kDefaultAwakeFromLoad || (mode & kDidLoadFromDisk) != 0)
            InvokeTextureRebuiltCallback(*this);
    }
    if ((mode & kDidLoadFromDisk) == 0)
        NotifyFontTextureRebuilt();
}

void AppendLegacyGridCharacters(dynamic_array<CharacterInfo>& rects, int32_t countX, int32_t countY, int32_t asciiStartOffset,
    const dynamic_array<LegacyGridKerning>& kerning)
{
    // A grid beyond 256 x 256 cells is not a font; damaged counts must not drive the loop.
    if (countX <= 0 || countY <= 0 || countX > 256 || countY > 256)
        return;
    const float X = static_cast<float>(countX), Y = static_cast<float>(countY);
    // The limits above keep this at 65536 or less, so the product cannot overflow.
    const int32_t cells = countX * countY;
    // The last pair naming a cell gives its advance.
    dynamic_array<float> advances(static_cast<size_t>(cells), 1.0f, kMemTempAlloc);
    for (const LegacyGridKerning& k : kerning)
    {
        // Subtracting in 64 bits keeps extreme stored codes from overflowing before the range
        // test. With offset 32, code 65 names cell 33.
        const int64_t cell = static_cast<int64_t>(k.first) - asciiStartOffset;
        if (cell >= 0 && cell < cells)
            advances[static_cast<size_t>(cell)] = k.second;
    }
    rects.reserve(rects.size() + static_cast<size_t>(cells));
    for (int32_t i = 0; i < cells; ++i)
    {
        CharacterInfo info;
        info.index = static_cast<uint32_t>(i);
        // Rows count down from the top while v grows upward, so y is the cell's lower edge. In a
        // 16 x 16 grid, cell 33 is column 1, row 2: x = 0.0625, y = 1 - 0.125 - 0.0625 = 0.8125.
        info.uv = Rectf(static_cast<float>(i % countX) / X, 1.0f - static_cast<float>(i / countX) / Y - 1.0f / Y, 1.0f / X, 1.0f / Y);
        // Quad and advance are in cell units here; Font::AwakeFromLoad scales them to texels.
        info.vert = Rectf(0.0f, 0.0f, 1.0f, -1.0f);
        info.advance = advances[static_cast<size_t>(i)];
        rects.push_back(info);
    }
}

void NormalizeKerningValues(dynamic_array<KerningPair>& pairs)
{
    for (KerningPair& pair : pairs)
        if (!std::isfinite(pair.second))
            pair.second = 0.0f;
    // Only the (left, right) key is compared, and the stable sort keeps equal keys in input order,
    // so the first amount given for a pair survives: -1 then -2 for the same pair leaves -1.
    std::stable_sort(pairs.begin(), pairs.end(), [](const KerningPair& a, const KerningPair& b) { return a.first < b.first; });
    KerningPair* end = std::unique(pairs.begin(), pairs.end(), [](const KerningPair& a, const KerningPair& b) { return a.first == b.first; });
    pairs.resize(static_cast<size_t>(end - pairs.begin()));
}

void FontImpl::SetKerningValues(const dynamic_array<KerningPair>& pairs)
{
    m_KerningValues = pairs;
    NormalizeKerningValues(m_KerningValues);
}

// Needs a table already sorted by CharacterInfoKeyLess and keeps it so. A record whose key is
// present is ignored, not updated.
void FontImpl::InsertIntoLookup(const CharacterInfo& info)
{
    CharacterInfo* at = std::lower_bound(m_GlyphLookup.begin(), m_GlyphLookup.end(), info, &CharacterInfoKeyLess);
    if (at != m_GlyphLookup.end() && CharacterInfoKeyEqual(*at, info))
        return;
    m_GlyphLookup.insert(at, info);
}

void FontImpl::RebuildGlyphLookup()
{
    m_GlyphLookup.clear();
    m_GlyphLookup.reserve(m_CharacterRects.size());
    for (size_t i = 0; i < m_CharacterRects.size(); ++i)
    {
        CharacterInfo& info = m_CharacterRects[i];
        // Index and size are part of the sort key, so gaps are filled before sorting. The values
        // are also written back to m_CharacterRects: an unset index becomes the record's position,
        // and size 0 becomes the font's size at this moment, which a later size change does not
        // revise.
        if (info.index == 0xFFFFFFFFu)
            info.index = static_cast<uint32_t>(i);
        if (info.size == 0)
            info.size = m_Owner->GetFontSize();
        m_GlyphLookup.push_back(info);
    }
    // Equal keys keep the earlier record: a stable sort then dropping later duplicates.
    std::stable_sort(m_GlyphLookup.begin(), m_GlyphLookup.end(), &CharacterInfoKeyLess);
    CharacterInfo* end = std::unique(m_GlyphLookup.begin(), m_GlyphLookup.end(), &CharacterInfoKeyEqual);
    m_GlyphLookup.resize(static_cast<size_t>(end - m_GlyphLookup.begin()));
}

ORVIX_IMPLEMENT_CLASS_WITH(Font, &InitializeTextRendering, nullptr, &CleanupTextRendering, false)
