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
struct GlobalCallbacks;
typedef struct FT_FaceRec_* FT_Face;

// Convert-case value that marks a dynamic font.
constexpr int32_t kDynamicFont = -2;
// Largest glyph size any request renders at.
constexpr int32_t kMaxFontSize = 500;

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

    void Reset();
    // Places a w x h rectangle in the cell; false when no candidate from the cursor on fits.
    bool Place(int32_t w, int32_t h, AtlasRect& out);
    bool Fits(const AtlasRect& r) const;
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
    // First index at which the summed advances exceed width; count when none does; -1 at a zero advance.
    int32_t GetCharacterIndexForWidth(const uint16_t* text, int32_t count, int32_t size, int32_t style, float width);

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
    const dynamic_array<uint8_t>& GetFontData() const { return m_FontData; }
    const dynamic_array<PPtr<Font>>& GetFallbackFonts() const { return m_FallbackFonts; }
    const FontFaceCache& GetFaceCache() const { return m_FontFaceCache; }

    // Settings for fonts made in code and by the content build.
    void SetAscent(float v) { m_Ascent = v; }
    void SetDescent(float v) { m_Descent = v; }
    void SetTracking(float v) { m_Tracking = v; }
    void SetCharacterSpacing(int32_t v) { m_CharacterSpacing = v; }
    void SetCharacterPadding(int32_t v) { m_CharacterPadding = v; }
    void SetAsciiStartOffset(int32_t v) { m_AsciiStartOffset = v; }
    void SetConvertCase(int32_t v) { m_ConvertCase = v; }
    void SetUseLegacyBoundsCalculation(bool v) { m_UseLegacyBoundsCalculation = v; }
    void SetPixelScale(float v) { m_PixelScale = v; }
    void SetDefaultStyle(uint32_t v) { m_DefaultStyle = v; }
    void SetFontRenderingMode(int32_t v) { m_FontRenderingMode = v; }
    void SetCharacterRects(const dynamic_array<CharacterInfo>& rects) { m_CharacterRects = rects; }
    // Kept sorted by (left, right).
    void SetKerningValues(const dynamic_array<KerningPair>& pairs);
    void SetFontNames(const dynamic_array<CoreString>& names) { m_FontNames = names; }
    void SetFontData(const uint8_t* data, size_t size) { m_FontData.assign(data, data + size); }
    void SetFallbackFonts(const dynamic_array<PPtr<Font>>& fonts) { m_FallbackFonts = fonts; }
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
    FT_Face TryFaceWithCharacter(const FontFaceKey& key, uint32_t code);
    void ComputeFontMetrics(const dynamic_array<CoreString>& names);
    void CloseFaces();
    void UploadGlyph(Texture2D& texture, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels);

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
    dynamic_array<uint8_t> m_FontData;
    dynamic_array<CoreString> m_FontNames;
    dynamic_array<PPtr<Font>> m_FallbackFonts;
    AtlasPacker m_Packer;
    uint32_t m_DefaultStyle = 0;
    float m_Ascent = 0.0f;
    float m_Descent = 0.0f;
    int32_t m_FontRenderingMode = 0;
    FontFaceCache m_FontFaceCache;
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
    int32_t GetTextureInstanceID() const;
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
bool IsFreeTypeInitialized();

// The text mesh cache is flushed; cached meshes regenerate on their next use.
void NotifyFontTextureRebuilt();
// Calls the managed Font's "InvokeTextureRebuilt_Internal" when the font has a managed object.
void InvokeTextureRebuiltCallback(Font& font);
// Graphics device start-up: every dynamic atlas is reset, then text meshes are flushed.
void RebuildAllFontTextures();
// The built-in "Arial.ttf", or null.
Font* GetBuiltinFont();

// Joins the Font class's engine callbacks (the device-initialised atlas rebuild); the text rendering
// module's registration calls it.
void RegisterFontClassCallbacks(GlobalCallbacks& callbacks);
