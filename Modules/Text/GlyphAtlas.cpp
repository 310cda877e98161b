// The Alpha8 atlas of dynamic fonts: packing glyph rectangles into square cells of the texture, uploading
// their pixels, and resetting and growing the texture when a request does not fit.
#include "Modules/Text/GlyphAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Text/FreeTypeLibrary.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr int32_t kMaxAtlasSize = 4096;

// Before a device has reported its limit the atlas keeps to the engine's own.
int32_t AtlasMaxSize()
{
    const int32_t capsMax = GetGraphicsCaps().maxTextureSize;
    return std::min(capsMax > 0 ? capsMax : kMaxAtlasSize, kMaxAtlasSize);
}

// Clearing buffers up to this size live on the stack.
constexpr size_t kStackClearBytes = 1999;

int32_t AtlasNextPowerOfTwo(int32_t v)
{
    if (v <= 0)
        return 0;
    int32_t p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}


void UploadAtlasRegion(Texture2D& texture, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* pixels)
{
    if (AtlasUsesCPUSideUpdates())
    {
        TextureImageData* data = texture.GetTextureData();
        const int32_t width = texture.GetDataWidth(), height = texture.GetDataHeight();
        if (data == nullptr || !data->HasPixels() || x < 0 || y < 0 || x + w > width || y + h > height)
            return;
        texture.UnshareTextureData();
        uint8_t* dest = texture.GetTextureData()->GetData();
        for (int32_t row = 0; row < h; ++row)
            memcpy(dest + static_cast<size_t>(y + row) * width + x, pixels + static_cast<size_t>(row) * w, static_cast<size_t>(w));
        return;
    }
    if (GfxDevice* device = GetGfxDevicePtr())
        device->UploadTextureSubData2D(texture.GetTextureID(), pixels, w * h, 0, x, y, w, h, kTexFormatAlpha8);
}

// The whole atlas zeroed: in the texture's own pixels when it is updated on the CPU side, else through the
// device, and not at all without one (a buffer of zeros the size of the atlas went nowhere then).
void ClearAtlas(Texture2D& texture, int32_t width, int32_t height)
{
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (AtlasUsesCPUSideUpdates())
    {
        TextureImageData* data = texture.GetTextureData();
        if (data == nullptr || !data->HasPixels() || width > texture.GetDataWidth() || height > texture.GetDataHeight())
            return;
        texture.UnshareTextureData();
        uint8_t* dest = texture.GetTextureData()->GetData();
        const size_t stride = static_cast<size_t>(texture.GetDataWidth());
        for (int32_t row = 0; row < height; ++row)
            memset(dest + static_cast<size_t>(row) * stride, 0, static_cast<size_t>(width));
        return;
    }
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    uint8_t stackZeros[kStackClearBytes + 1];
    dynamic_array<uint8_t> heapZeros(kMemTempAlloc);
    uint8_t* zeros = stackZeros;
    if (bytes > kStackClearBytes)
    {
        heapZeros.resize_uninitialized(bytes);
        zeros = heapZeros.data();
    }
    memset(zeros, 0, bytes);
    device->UploadTextureSubData2D(texture.GetTextureID(), zeros, width * height, 0, 0, 0, width, height, kTexFormatAlpha8);
}

// The mobile and desktop GL and Metal devices get new storage at every reset; any other device keeps a
// texture that has the size already.
bool AtlasStorageIsRemade(const Texture2D& texture, int32_t width, int32_t height)
{
    const GfxDevice* device = GetGfxDevicePtr();
    switch (device ? device->GetRenderer() : kGfxRendererNull)
    {
    case kGfxRendererOpenGLES2:
    case kGfxRendererOpenGLES3:
    case kGfxRendererMetal:
    case kGfxRendererOpenGLES31: return true;
    default: return texture.GetDataWidth() != width || texture.GetDataHeight() != height;
    }
}

// The glyph from the font's faces, else from the built-in font's; false when no face has it.
bool RenderGlyphForAtlas(FontImpl& font, uint32_t code, int32_t size, int32_t style, float glyphScale, RenderedGlyph& out)
{
    if (size == 0)
        size = font.GetOwner().GetFontSize();
    FT_Face face = font.FindFaceForCharacter(style, code);
    if (face == nullptr)
        if (Font* builtin = GetBuiltinFont(); builtin && &builtin->GetImpl() != &font)
            face = builtin->GetImpl().FindFaceForCharacter(style, code);
    if (face == nullptr)
        return false;
    // The atlas refuses a glyph whose padded, spaced side is larger than its largest size: a stored negative
    // padding or spacing lets a glyph that much larger in.
    const int32_t margin = std::min(0, font.GetCharacterSpacing() + 2 * font.GetCharacterPadding());
    return RenderGlyphFromFace(face, code, size, style, glyphScale, font.GetFontRenderingMode(), AtlasMaxSize() - margin, out);
}

// Coverage-guided builds leave the per-texel and per-row loops untraced (the glyph copy, the occupancy bits):
// a traced compare per texel or row was most of a fuzzing run and guides nothing.
#if defined(__clang__)
#define ORVIX_ATLAS_UNTRACED __attribute__((noinline, no_sanitize("coverage")))
#else
#define ORVIX_ATLAS_UNTRACED
#endif

// A glyph's texels turned a quarter, written from the end one source column after the other.
ORVIX_ATLAS_UNTRACED void TurnGlyph(const uint8_t* pixels, int32_t width, int32_t rows, int32_t pitch, uint8_t* turned)
{
    uint8_t* out = turned + static_cast<size_t>(width) * static_cast<size_t>(rows);
    for (int32_t i = 0; i < width; ++i)
    {
        const uint8_t* column = pixels + i;
        for (int32_t j = 0; j < rows; ++j, column += pitch)
            *--out = *column;
    }
}
} // namespace

bool AtlasUsesCPUSideUpdates() { return GetGraphicsCaps().hasCPUSideTextureUpdates != 0; }

void ApplyAtlasTexture(Texture2D& texture) { texture.Apply(false, false); }

void AtlasPacker::Reset()
{
    placed.clear();
    thin.clear();
    candidates.clear();
    candidates.push_back(AtlasPoint());
    cursor = 0;
    rowWords = 0; // the occupancy is cleared when the next rectangle is placed, at the side of that moment
}

ORVIX_ATLAS_UNTRACED bool AtlasPacker::Free(int32_t x, int32_t y, int32_t w, int32_t h) const
{
    if (w <= 0 || h <= 0)
        return true;
    const int32_t firstWord = x >> 6, lastWord = (x + w - 1) >> 6;
    for (int32_t row = y; row < y + h; ++row)
    {
        const uint64_t* bits = occupancy.data() + static_cast<size_t>(row) * rowWords;
        for (int32_t word = firstWord; word <= lastWord; ++word)
        {
            const int32_t from = std::max(x, word << 6) - (word << 6);
            const int32_t to = std::min(x + w, (word + 1) << 6) - (word << 6);
            const uint64_t mask = (to - from == 64 ? ~uint64_t(0) : ((uint64_t(1) << (to - from)) - 1)) << from;
            if (bits[word] & mask)
                return false;
        }
    }
    return true;
}

ORVIX_ATLAS_UNTRACED int32_t AtlasPacker::SlideLeft(const AtlasRect& r) const
{
    // Past the nearest occupied texel left of the rectangle in any of its rows: a word at a time, where
    // stepping one column at a time would test every row at every step.
    int32_t to = 0;
    for (int32_t row = r.y; row < r.y + r.height && to < r.x; ++row)
    {
        const uint64_t* bits = occupancy.data() + static_cast<size_t>(row) * rowWords;
        for (int32_t word = (r.x - 1) >> 6; word >= (to >> 6); --word)
        {
            uint64_t left = bits[word];
            const int32_t end = r.x - (word << 6);
            if (end < 64)
                left &= (uint64_t(1) << end) - 1;
            if (left != 0)
            {
                to = std::max(to, (word << 6) + 64 - __builtin_clzll(left));
                break;
            }
        }
    }
    return to;
}

ORVIX_ATLAS_UNTRACED void AtlasPacker::Occupy(const AtlasRect& r)
{
    if (r.width <= 0 || r.height <= 0)
        return;
    // A word at a time, with the masks Free tests: a large glyph covers thousands of texels.
    const int32_t firstWord = r.x >> 6, lastWord = (r.x + r.width - 1) >> 6;
    for (int32_t row = r.y; row < r.y + r.height; ++row)
    {
        uint64_t* bits = occupancy.data() + static_cast<size_t>(row) * rowWords;
        for (int32_t word = firstWord; word <= lastWord; ++word)
        {
            const int32_t from = std::max(r.x, word << 6) - (word << 6);
            const int32_t to = std::min(r.x + r.width, (word + 1) << 6) - (word << 6);
            bits[word] |= (to - from == 64 ? ~uint64_t(0) : ((uint64_t(1) << (to - from)) - 1)) << from;
        }
    }
}

bool AtlasPacker::Fits(const AtlasRect& r) const
{
    if (r.x < 0 || r.y < 0 || r.x + r.width > side || r.y + r.height > side)
        return false;
    if (rowWords == 0 || occupiedSide != side)
        return true; // nothing placed in this cell yet
    return Free(r.x, r.y, r.width, r.height);
}

namespace
{
// Each starts before the other ends, on both axes.
bool Overlap(const AtlasRect& a, const AtlasRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
} // namespace

bool AtlasPacker::FitsExactly(const AtlasRect& r) const
{
    if (r.x < 0 || r.y < 0 || r.x + r.width > side || r.y + r.height > side)
        return false;
    if (r.width <= 0 || r.height <= 0)
    {
        for (const AtlasRect& p : placed)
            if (Overlap(r, p))
                return false;
        return true;
    }
    for (const AtlasRect& p : thin)
        if (Overlap(r, p))
            return false;
    return Fits(r);
}

void AtlasPacker::InsertCandidate(const AtlasPoint& p)
{
    AtlasPoint* at = std::lower_bound(candidates.begin(), candidates.end(), p);
    if (at != candidates.end() && !(p < *at))
        return;
    const size_t index = static_cast<size_t>(at - candidates.begin());
    candidates.insert(at, p);
    // The cursor stays on the point it named: one inserted before it is reached after the search wraps.
    if (index <= cursor)
        ++cursor;
}

bool AtlasPacker::Place(int32_t w, int32_t h, AtlasRect& out)
{
    if (side <= 0)
        return false;
    if (rowWords == 0 || occupiedSide != side)
    {
        // A new cell, or a side changed by growth that no reset followed: the bits are made again from
        // the rectangles placed so far.
        rowWords = (side + 63) >> 6;
        occupiedSide = side;
        occupancy.resize_uninitialized(static_cast<size_t>(rowWords) * static_cast<size_t>(side));
        memset(occupancy.data(), 0, occupancy.size() * sizeof(uint64_t));
        for (const AtlasRect& r : placed)
        {
            AtlasRect clipped = r;
            clipped.width = std::max(0, std::min(r.x + r.width, side) - r.x);
            clipped.height = std::max(0, std::min(r.y + r.height, side) - r.y);
            Occupy(clipped);
        }
    }
    const bool exact = w <= 0 || h <= 0 || !thin.empty();
    for (size_t i = cursor; i < candidates.size(); ++i)
    {
        AtlasRect r{candidates[i].x, candidates[i].y, w, h};
        if (exact)
        {
            if (!FitsExactly(r))
                continue;
            // One texel at a time toward the corner while it still fits.
            while (FitsExactly(AtlasRect{r.x - 1, r.y, r.width, r.height}))
                --r.x;
            while (FitsExactly(AtlasRect{r.x, r.y - 1, r.width, r.height}))
                --r.y;
        }
        else
        {
            if (!Fits(r))
                continue;
            // Slide toward the corner while the texels left of (then above) the rectangle are free.
            r.x = SlideLeft(r);
            while (r.y > 0 && Free(r.x, r.y - 1, r.width, 1))
                --r.y;
        }
        placed.push_back(r);
        if (r.width <= 0 || r.height <= 0)
            thin.push_back(r);
        else
            Occupy(r);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
        cursor = i;
        if (r.x + r.width < side)
            InsertCandidate(AtlasPoint{r.x + r.width, r.y});
        if (r.y + r.height < side)
            InsertCandidate(AtlasPoint{r.x, r.y + r.height});
        out = r;
        return true;
    }
    return false;
}

bool FontImpl::ResetCachedTexture()
{
    if (!IsDynamic())
        return true;
    const int32_t maxSize = AtlasMaxSize();
    if (m_Packer.textureWidth > maxSize || m_Packer.textureHeight > maxSize)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, m_Owner->GetInstanceID(),
            "Failed to update dynamic font (%s) texture; all the needed characters do not fit onto a single texture (max size %i). Try using less "
            "text or a smaller font size.",
            m_Owner->GetName(), maxSize);
        m_Packer.textureWidth = m_Packer.textureHeight = maxSize;
        m_Packer.side = std::min(m_Packer.side, maxSize);
        return false;
    }
    m_CharacterRects.clear();
    m_GlyphLookup.clear();
    Texture2D* texture = dynamic_object_cast<Texture2D>(m_Owner->FontGetTexture());
    if (texture == nullptr)
        return false;
    const bool cpuSide = AtlasUsesCPUSideUpdates();
    if (cpuSide)
        texture->SetReadable(true);
    const int32_t width = m_Packer.textureWidth, height = m_Packer.textureHeight;
    if (AtlasStorageIsRemade(*texture, width, height))
    {
        if (!texture->InitTexture(width, height, kTexFormatAlpha8, 0, 1, -1))
            return false;
        texture->Apply(false, false);
    }

    ClearAtlas(*texture, width, height);
    if (cpuSide)
        texture->Apply(false, false);

    m_Packer.Reset();
    m_Packer.cell = 0;
    m_Packer.side = std::min(width, std::max(m_Packer.side, AtlasNextPowerOfTwo(8 * m_Owner->GetFontSize())));
    return true;
}

void FontImpl::GrowFontTexture(int32_t glyphSize)
{
    if (m_Packer.textureWidth < m_Packer.textureHeight)
        m_Packer.textureWidth *= 2;
    else
        m_Packer.textureHeight *= 2;
    m_Packer.side = std::min(m_Packer.textureWidth, std::max(m_Packer.side, AtlasNextPowerOfTwo(4 * glyphSize)));
}

void FontImpl::AddCharacterRecord(const CharacterInfo& info)
{
    m_CharacterRects.push_back(info);
    InsertIntoLookup(info);
}

namespace
{
int32_t AtlasCellCount(const AtlasPacker& packer)
{
    return packer.side > 0 ? (packer.textureHeight / packer.side) * (packer.textureWidth / packer.side) : 0;
}

// A glyph that fits no cell: the search would empty every cell up to the last and refuse the glyph there. Go
// there at once; a small square in a large texture has thousands of cells (a padded glyph of a tiny font),
// each searched and cleared on the way.
bool RefuseOnTheLastCell(AtlasPacker& packer)
{
    const int32_t cells = AtlasCellCount(packer);
    if (packer.cell + 1 < cells)
    {
        packer.cell = cells - 1;
        packer.Reset();
    }
    else
        packer.cursor = 0;
    return false;
}
} // namespace

bool FontImpl::AddCharacterToTexture(uint32_t code, int32_t size, int32_t style, float glyphScale)
{
    RenderedGlyph glyph;
    if (!RenderGlyphForAtlas(*this, code, size, style | static_cast<int32_t>(m_DefaultStyle), glyphScale, glyph))
        glyph = RenderedGlyph();
    // Refused as its pixels would be below, without making them.
    if (glyph.oversized)
        return RefuseOnTheLastCell(m_Packer);

    const uint8_t* pixels = glyph.bitmap;
    dynamic_array<uint8_t> copy(kMemTempAlloc);
    // A glyph that claims an area but brought no pixels (a bitmap face's glyph without rows) is kept as a
    // blank one of no area, or it would take texels it never fills, as many as any size it claims.
    const bool blank = pixels == nullptr && static_cast<int64_t>(glyph.width) * glyph.rows != 0;
    const int32_t glyphWidth = blank ? 0 : std::max(glyph.width, 0), rows = blank ? 0 : std::max(glyph.rows, 0), pitch = glyph.pitch;
    // A glyph whose longer side cannot fit the largest atlas is never placed: turning or copying its pixels
    // (a huge size asked of a font can make hundreds of megabytes of them) would be wasted.
    if (std::max(glyphWidth, rows) + m_CharacterSpacing + 2 * m_CharacterPadding > AtlasMaxSize())
        return RefuseOnTheLastCell(m_Packer);
    // Wide glyphs are stored turned a quarter, so that rows of glyphs pack with less waste; an empty one
    // (a space) turns the same way, its place in the atlas kept.
    int32_t w = glyphWidth, h = rows;
    bool flipped = false;
    if (rows < glyphWidth)
    {
        w = rows;
        h = glyphWidth;
        flipped = true;
        if (pixels != nullptr)
        {
            copy.resize_uninitialized(static_cast<size_t>(glyphWidth) * rows);
            TurnGlyph(pixels, glyphWidth, rows, pitch, copy.data());
            pixels = copy.data();
        }
    }
    else if (pixels != nullptr && glyphWidth < pitch)
    {
        copy.resize_uninitialized(static_cast<size_t>(glyphWidth) * rows);
        for (int32_t j = 0; j < rows; ++j)
            memcpy(copy.data() + static_cast<size_t>(j) * glyphWidth, pixels + static_cast<size_t>(j) * pitch, static_cast<size_t>(glyphWidth));
        pixels = copy.data();
    }

    Rectf quad = glyph.quad;
    const int32_t pad = m_CharacterPadding, gap = m_CharacterSpacing;
    const float p = static_cast<float>(pad) / glyphScale;
    quad.x -= p;
    quad.y += p;
    quad.width += 2.0f * p;
    quad.height -= 2.0f * p;

    const int32_t rw = gap + w + 2 * pad, rh = gap + h + 2 * pad;
    if (m_Packer.side <= 0 || rw > m_Packer.side || rh > m_Packer.side)
        return RefuseOnTheLastCell(m_Packer);
    bool fromFirst = m_Packer.cursor == 0;
    AtlasRect r;
    while (!m_Packer.Place(rw, rh, r))
    {
        if (fromFirst)
        {
            if (m_Packer.cell + 1 >= AtlasCellCount(m_Packer))
                return false;
            ++m_Packer.cell;
            m_Packer.Reset();
        }
        else
            m_Packer.cursor = 0;
        fromFirst = true;
    }

    const int32_t width = m_Packer.textureWidth, height = m_Packer.textureHeight;
    const int64_t first = static_cast<int64_t>(m_Packer.side) * m_Packer.cell;
    const int32_t tx = r.x + static_cast<int32_t>(first % width);
    const int32_t ty = r.y + m_Packer.side * static_cast<int32_t>(first / width);
    if (pixels != nullptr)
        if (Texture2D* texture = dynamic_object_cast<Texture2D>(m_Owner->FontGetTexture()))
            UploadAtlasRegion(*texture, tx + pad, ty + pad, w, h, pixels);

    CharacterInfo info;
    info.index = code - static_cast<uint32_t>(m_AsciiStartOffset);
    info.uv = Rectf(static_cast<float>(tx) / width, static_cast<float>(ty + h + 2 * pad) / height, static_cast<float>(w + 2 * pad) / width,
        -static_cast<float>(h + 2 * pad) / height);
    info.vert = quad;
    info.advance = glyph.advance;
    info.size = size != 0 ? size : m_Owner->GetFontSize();
    info.style = style;
    info.scale = glyphScale;
    info.lastUsedInFrame = FontFrameCount();
    info.flipped = flipped;
    AddCharacterRecord(info);
    return true;
}
