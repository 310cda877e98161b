#pragma once
// The font asset. A fixed font lists glyphs baked into its texture; a dynamic font (convert case -2) carries
// a font file and renders glyphs into its own Alpha8 atlas on request (FontImpl, DynamicFont.cpp). Layout
// asks the implementation for glyph records, kerning and metrics after requesting the text's characters.
#include <cstdint>
#include <map>
#include <utility>

#include "Modules/Text/TextFormat.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class Material;
class Texture;
class Texture2D;
class Font;
typedef struct FT_FaceRec_* FT_Face;

// Where Font::Transfer is instantiated, Material and Texture must be complete (their headers included).

// Convert-case value that marks a dynamic font.
constexpr int32_t kDynamicFont = -2;

// Error bits a fixed-font lookup hands back to layout.
enum FontLookupErrors : int32_t
{
    kFontSizeOverrideError = 1,
    kFontStyleOverrideError = 2,
};

// One glyph: its texture rectangle, its quad relative to the pen on the baseline and its advance. Atlas
// glyphs have a negative uv height (y is the top edge); a flipped glyph is stored rotated in the atlas.
struct CharacterInfo
{
    ORVIX_DECLARE_SERIALIZE(CharacterInfo)
    uint32_t index = 0xFFFFFFFFu;
    Rectf uv;
    Rectf vert;
    float advance = 0.0f;
    int32_t size = 0;
    int32_t style = 0;
    float scale = 1.0f;
    int32_t lastUsedInFrame = 0;
    bool flipped = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Order of the glyph search table: index, size, style descending, scale.
inline bool CharacterInfoKeyLess(const CharacterInfo& a, const CharacterInfo& b)
{
    if (a.index != b.index)
        return a.index < b.index;
    if (a.size != b.size)
        return a.size < b.size;
    if (a.style != b.style)
        return static_cast<uint32_t>(a.style) > static_cast<uint32_t>(b.style);
    return a.scale < b.scale;
}
inline bool CharacterInfoKeyEqual(const CharacterInfo& a, const CharacterInfo& b)
{
    return a.index == b.index && a.size == b.size && a.style == b.style && a.scale == b.scale;
}

// Stored as a "map" of ((left, right), amount), ascending by (left, right).
typedef std::pair<std::pair<uint16_t, uint16_t>, float> KerningPair;

// A face is known by its family name and its style bits.
struct FontFaceKey
{
    CoreString name;
    int32_t style = 0;
    FontFaceKey() = default;
    FontFaceKey(const CoreString& n, int32_t s) : name(n), style(s) {}
    bool operator<(const FontFaceKey& o) const
    {
        const int c = name.compare(o.name);
        return c != 0 ? c < 0 : style < o.style;
    }
    bool operator==(const FontFaceKey& o) const { return style == o.style && name == o.name; }
};

typedef std::map<FontFaceKey, FT_Face> FontFaceCache;

struct AtlasPoint
{
    int32_t x = 0, y = 0;
    bool operator<(const AtlasPoint& o) const { return x + y != o.x + o.y ? x + y < o.x + o.y : x < o.x; }
};
struct AtlasRect
{
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Next-fit packer of one square cell of the atlas; the texture holds several cells filled in order.
struct AtlasPacker
{
    dynamic_array<AtlasRect> placed{kMemFont};
    dynamic_array<AtlasPoint> candidates{kMemFont}; // kept sorted, no duplicates
    size_t cursor = 0;
    int32_t textureWidth = 256;
    int32_t textureHeight = 256;
    int32_t cell = 0;
    int32_t side = 1;

    // Texels of the cell covered by placed rectangles, one bit each, rows of `rowWords` words: the overlap
    // test reads only the rows a rectangle spans instead of every placed rectangle.
    dynamic_array<uint64_t> occupancy{kMemFont};
    int32_t rowWords = 0;
    int32_t occupiedSide = 0;
    // Placed rectangles without area (glyphs without pixels when there is no padding): they cover no texel,
    // yet one that lies inside another rectangle overlaps it, so the bits cannot stand in for them.
    dynamic_array<AtlasRect> thin{kMemFont};

    void Reset();
    // Places a w x h rectangle in the cell; false when no candidate from the cursor on fits.
    bool Place(int32_t w, int32_t h, AtlasRect& out);
    bool Fits(const AtlasRect& r) const;

private:
    bool Free(int32_t x, int32_t y, int32_t w, int32_t h) const;
    // Fits, with every rectangle tested as an interval on both axes (any rectangle without area involved).
    bool FitsExactly(const AtlasRect& r) const;
    void Occupy(const AtlasRect& r);
    int32_t SlideLeft(const AtlasRect& r) const;
    void InsertCandidate(const AtlasPoint& p);
};

class FontImpl
{
public:
    explicit FontImpl(Font* owner, MemoryLabel label);
    ~FontImpl();
    FontImpl(const FontImpl&) = delete;
    FontImpl& operator=(const FontImpl&) = delete;

    Font& GetOwner() const { return *m_Owner; }
    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }

    // Glyph lookup. Size 0 is the font's size; fixed fonts turn size and style overrides into 0 and set the
    // error bits. The found record, or null (errorBits may be null).
    const CharacterInfo* FindCharacter(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits) const;
    // uv, vert and flipped of the glyph, zeros when absent.
    void GetCharacterInfo(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits, Rectf& uv, Rectf& vert, bool& flipped) const;
    // Marks the glyph used in this frame; false when absent.
    bool TouchCharacter(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits);
    // Advance times tracking; 0 when absent.
    float GetCharacterAdvance(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits) const;
    bool HasCharacterInTexture(uint32_t code);
    uint32_t MapCharacterCode(uint32_t code) const;

    bool HasKerningValues() const { return !m_KerningValues.empty(); }
    bool FindKerningPair(uint16_t left, uint16_t right, float& amount) const;

    // Makes every character of the text available (dynamic fonts render what is missing). The format changes
    // (may be null) give the sizes and styles of tagged runs. False when the atlas cannot hold them.
    bool RequestCharactersInTexture(const uint16_t* text, int32_t count, int32_t size, int32_t style, const FormatChangeList* changes, float glyphScale);
    bool RequestCharactersInTexture(const char16_t* text, int32_t count, int32_t size, int32_t style, const FormatChangeList* changes, float glyphScale)
    {
        return RequestCharactersInTexture(reinterpret_cast<const uint16_t*>(text), count, size, style, changes, glyphScale);
    }
    // First index at which the summed advances exceed width; count when none does; -1 at a zero advance.
    int32_t GetCharacterIndexForWidth(const uint16_t* text, int32_t count, int32_t size, int32_t style, float width);
    int32_t GetCharacterIndexForWidth(const char16_t* text, int32_t count, int32_t size, int32_t style, float width)
    {
        return GetCharacterIndexForWidth(reinterpret_cast<const uint16_t*>(text), count, size, style, width);
    }

    // Atlas.
    bool ResetCachedTexture();
    bool AddCharacterToTexture(uint32_t code, int32_t size, int32_t style, float glyphScale);
    void GrowFontTexture(int32_t glyphSize);
    void RebuildGlyphLookup();
    // Opens the embedded faces, fixes the names and fills missing metrics.
    void LoadFontDataFaces();
    FT_Face FontGetFace(const FontFaceKey& key);
    FT_Face FindFaceForCharacter(int32_t style, uint32_t code);

    // Metrics and settings read by layout.
    float GetAscent() const { return m_Ascent; }
    float GetDescent() const { return m_Descent; }
    float GetTracking() const { return m_Tracking; }
    int32_t GetCharacterSpacing() const { return m_CharacterSpacing; }
    int32_t GetCharacterPadding() const { return m_CharacterPadding; }
    int32_t GetAsciiStartOffset() const { return m_AsciiStartOffset; }
    int32_t GetConvertCase() const { return m_ConvertCase; }
    bool GetUseLegacyBoundsCalculation() const { return m_UseLegacyBoundsCalculation; }
    float GetPixelScale() const { return m_PixelScale; }
    uint32_t GetDefaultStyle() const { return m_DefaultStyle; }
    int32_t GetFontRenderingMode() const { return m_FontRenderingMode; }
    int32_t GetAtlasWidth() const { return m_Packer.textureWidth; }
    int32_t GetAtlasHeight() const { return m_Packer.textureHeight; }
    const AtlasPacker& GetPacker() const { return m_Packer; }
    const dynamic_array<CharacterInfo>& GetCharacterRects() const { return m_CharacterRects; }
    const dynamic_array<CharacterInfo>& GetGlyphLookup() const { return m_GlyphLookup; }
    const dynamic_array<KerningPair>& GetKerningValues() const { return m_KerningValues; }
    const dynamic_array<CoreString>& GetFontNames() const { return m_FontNames; }
    const dynamic_array<char>& GetFontData() const { return m_FontData; }
    const dynamic_array<PPtr<Font>>& GetFallbackFonts() const { return m_FallbackFonts; }
    const FontFaceCache& GetFaceCache() const { return m_FontFaceCache; }

    // Settings for fonts made in code and by the content build.
    void SetTracking(float v) { m_Tracking = v; }
    void SetCharacterPadding(int32_t v) { m_CharacterPadding = v; }
    void SetAsciiStartOffset(int32_t v) { m_AsciiStartOffset = v; }
    void SetConvertCase(int32_t v) { m_ConvertCase = v; }
    void SetFontRenderingMode(int32_t v) { m_FontRenderingMode = v; }
    void SetCharacterRects(const dynamic_array<CharacterInfo>& rects) { m_CharacterRects = rects; }
    // Kept sorted by (left, right).
    void SetKerningValues(const dynamic_array<KerningPair>& pairs);
    void SetFontNames(const dynamic_array<CoreString>& names)
    {
        m_FontNames = names;
        FacesChanged();
    }
    void SetFontData(const uint8_t* data, size_t size) { m_FontData.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size); }
    void SetAtlasSize(int32_t width, int32_t height)
    {
        m_Packer.textureWidth = width;
        m_Packer.textureHeight = height;
    }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    friend class Font;
    void AddCharacterRecord(const CharacterInfo& info);
    void InsertIntoLookup(const CharacterInfo& info);
    // Size 0 -> the font's size, clamped; fixed fonts drop overrides.
    void CheckNonDynamicOverrides(int32_t& size, int32_t& style, int32_t* errorBits) const;
    FT_Face LoadOSFace(const FontFaceKey& key);
    // The faces FindFaceForCharacter tries for a style, in order, each looked up when a search first gets
    // to it and kept while neither this font's faces and names nor its fallback fonts change: every glyph a
    // face lacked looked them all up again.
    struct FaceWalk;
    struct FaceWalks;
    // Null when it cannot be allocated.
    FaceWalk* WalkForStyle(int32_t style);
    void AppendFaceKeys(int32_t style, dynamic_array<FontFaceKey>& keys) const;
    // A new stamp: the faces and names changed (walks of this font and of those falling back to it are stale).
    void FacesChanged();
    // False when none of the names has a face.
    bool ComputeFontMetrics(const dynamic_array<CoreString>& names);
    void CloseFaces();

    Font* m_Owner;
    dynamic_array<KerningPair> m_KerningValues;
    float m_Tracking = 1.0f;
    int32_t m_CharacterSpacing = 0;
    int32_t m_CharacterPadding = 1;
    int32_t m_AsciiStartOffset = 0;
    bool m_UseLegacyBoundsCalculation = false;
    int32_t m_ConvertCase = 0;
    float m_PixelScale = 0.1f;
    dynamic_array<CharacterInfo> m_CharacterRects;
    dynamic_array<CharacterInfo> m_GlyphLookup;
    // The embedded face file, held as the stored byte type so transfer reads and writes it in place.
    dynamic_array<char> m_FontData;
    dynamic_array<CoreString> m_FontNames;
    dynamic_array<PPtr<Font>> m_FallbackFonts;
    AtlasPacker m_Packer;
    uint32_t m_DefaultStyle = 0;
    float m_Ascent = 0.0f;
    float m_Descent = 0.0f;
    int32_t m_FontRenderingMode = 0;
    FontFaceCache m_FontFaceCache;
    uint64_t m_FaceStamp = 0;
    FaceWalks* m_FaceWalks = nullptr;
};

class Font : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Font, NamedObject)
    ~Font() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    FontImpl& GetImpl() { return *m_Impl; }
    const FontImpl& GetImpl() const { return *m_Impl; }
    bool IsDynamic() const { return m_Impl->IsDynamic(); }

    float GetLineSpacing() const { return m_LineSpacing; }
    void SetLineSpacing(float v) { m_LineSpacing = v; }
    int32_t GetFontSize() const { return m_FontSize; }
    void SetFontSize(int32_t v) { m_FontSize = v; }
    const PPtr<Material>& GetDefaultMaterial() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(const PPtr<Material>& m) { m_DefaultMaterial = m; }
    const PPtr<Texture>& GetTexturePPtr() const { return m_Texture; }
    void SetTexture(const PPtr<Texture>& t) { m_Texture = t; }

    // The glyph texture: m_Texture when it is live, else the material's "_MainTex"; null when neither.
    Texture* FontGetTexture() const;
    // Data width and height of that texture; false (zeros) without one.
    bool GetTextureDataSize(int32_t& width, int32_t& height) const;

    // The live font behind an instance id, or null.
    static Font* FromInstanceID(int32_t instanceID);

private:
    float m_LineSpacing = 0.1f;
    int32_t m_FontSize = 0;
    PPtr<Material> m_DefaultMaterial;
    PPtr<Texture> m_Texture;
    FontImpl* m_Impl;
};

// Process-wide text unit: FreeType with the engine's memory functions, the operating-system font table.
// Run by the Font class registration.
void InitializeTextRendering();
void CleanupTextRendering();

// The text mesh cache is flushed; cached meshes regenerate on their next use.
void NotifyFontTextureRebuilt();
// Calls the managed Font's "InvokeTextureRebuilt_Internal" when the font has a managed object.
void InvokeTextureRebuiltCallback(Font& font);
// Graphics device start-up: every dynamic atlas is reset, then text meshes are flushed.
void RebuildAllFontTextures();
// The built-in "Arial.ttf", or null.
Font* GetBuiltinFont();

#include "Runtime/Objects/Managers/StoredValueTypes.h"

template<class TransferFunction>
void CharacterInfo::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(index, "index");
    StoredRectf storedUV{uv};
    transfer.Transfer(storedUV, "uv");
    StoredRectf storedVert{vert};
    transfer.Transfer(storedVert, "vert");
    transfer.Transfer(advance, "advance");
    transfer.Transfer(flipped, "flipped");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        uv = storedUV.value;
        vert = storedVert.value;
    }
    if constexpr (TransferFunction::IsConvertingRead())
        if (!transfer.IsCurrentVersion())
            advance = vert.width;
}

// Grid fonts of old data: X x Y equal cells, per-character advances from a kerning list.
struct LegacyGridKerning
{
    ORVIX_DECLARE_SERIALIZE(pair)
    int32_t first = 0;
    float second = 0.0f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};
void AppendLegacyGridCharacters(dynamic_array<CharacterInfo>& rects, int32_t countX, int32_t countY, int32_t asciiStartOffset,
    const dynamic_array<LegacyGridKerning>& kerning);
// Sorted by (left, right), one entry per pair; non-finite amounts become 0.
void NormalizeKerningValues(dynamic_array<KerningPair>& pairs);

template<class TransferFunction>
void FontImpl::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_AsciiStartOffset, "m_AsciiStartOffset");
    transfer.Transfer(m_Tracking, "m_Tracking");
    transfer.Transfer(m_CharacterSpacing, "m_CharacterSpacing");
    transfer.Transfer(m_CharacterPadding, "m_CharacterPadding");
    transfer.Transfer(m_ConvertCase, "m_ConvertCase");
    // A dynamic font's glyph table is its atlas of the moment: never stored, and dropped when read.
    if constexpr (TransferFunction::IsReading())
    {
        dynamic_array<CharacterInfo> rects(kMemFont);
        transfer.Transfer(rects, "m_CharacterRects");
        if (!IsDynamic())
            m_CharacterRects = std::move(rects);
    }
    else if (IsDynamic())
    {
        dynamic_array<CharacterInfo> none(kMemFont);
        transfer.Transfer(none, "m_CharacterRects");
    }
    else
        transfer.Transfer(m_CharacterRects, "m_CharacterRects");
    transfer.Align();
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(3))
        {
            bool gridFont = false;
            transfer.Transfer(gridFont, "m_GridFont");
            if (gridFont)
            {
                int32_t countX = 0, countY = 0;
                transfer.Transfer(countX, "m_FontCountX");
                transfer.Transfer(countY, "m_FontCountY");
                dynamic_array<LegacyGridKerning> kerning(kMemFont);
                transfer.Transfer(kerning, "m_PerCharacterKerning");
                m_PixelScale = -static_cast<float>(countX);
                AppendLegacyGridCharacters(m_CharacterRects, countX, countY, m_AsciiStartOffset, kerning);
            }
        }
    transfer.TransferWithTypeString(m_KerningValues, "m_KerningValues", "map", 1);
    if constexpr (TransferFunction::IsReading())
        NormalizeKerningValues(m_KerningValues);
    transfer.Transfer(m_PixelScale, "m_PixelScale", 1);
    transfer.Align();
    transfer.Transfer(m_FontData, "m_FontData", 1);
    transfer.Align();
    transfer.Align();
    transfer.Transfer(m_Ascent, "m_Ascent", 1);
    bool descentStored = true;
    if constexpr (TransferFunction::IsConvertingRead())
        descentStored = !transfer.IsVersionSmallerOrEqual(4);
    if (descentStored)
        transfer.Transfer(m_Descent, "m_Descent", 1);
    transfer.Transfer(m_DefaultStyle, "m_DefaultStyle", 1);
    transfer.Transfer(m_FontNames, "m_FontNames", 1);
    transfer.Align();
    transfer.Transfer(m_FallbackFonts, "m_FallbackFonts", 1);
    transfer.Align();
    transfer.Align();
    transfer.Transfer(m_FontRenderingMode, "m_FontRenderingMode");
    transfer.Transfer(m_UseLegacyBoundsCalculation, "m_UseLegacyBoundsCalculation", 1);
    if constexpr (TransferFunction::IsReading())
        FacesChanged();
}

template<class TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    transfer.Transfer(m_LineSpacing, "m_LineSpacing");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    // Stored as a float, held as a whole size (truncated toward zero).
    float fontSize = static_cast<float>(m_FontSize);
    transfer.Transfer(fontSize, "m_FontSize", 1);
    if constexpr (TransferFunction::IsReading())
        m_FontSize = fontSize > -2147483648.0f && fontSize < 2147483648.0f ? static_cast<int32_t>(fontSize) : 0;
    transfer.Transfer(m_Texture, "m_Texture", 1);
    transfer.Align();
    m_Impl->Transfer(transfer);
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsOldVersion(1))
            m_LineSpacing += 1.0f;
        if (transfer.IsVersionSmallerOrEqual(4))
            m_Impl->m_Descent = m_Impl->m_Ascent - m_LineSpacing;
    }
}
