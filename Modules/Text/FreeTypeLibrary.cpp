#include "Modules/Text/FreeTypeLibrary.h"

#include <algorithm>
#include <cmath>

#include FT_BITMAP_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
struct FreeTypeState
{
    FT_Library library = nullptr;
    FT_Memory memory = nullptr;
    bool libraryExists = false;
    FT_Bitmap conversion;
    bool conversionInitialized = false;
};
FreeTypeState s_FreeType;

void* FontMemoryAlloc(FT_Memory, long size)
{
    return AllocateWithLabel(static_cast<uint64_t>(size), 16, kMemFont, 0, __FILE__, __LINE__);
}
void FontMemoryFree(FT_Memory, void* block) { FreeWithLabel(block, kMemFont); }
void* FontMemoryRealloc(FT_Memory, long, long newSize, void* block)
{
    return ReallocateWithLabel(block, static_cast<uint64_t>(newSize), 16, kMemFont, 0, __FILE__, __LINE__);
}

// libfreetype's own FT_Init_FreeType uses the C heap; this one makes the library over the engine's memory.
FT_Error InitFreeTypeWithEngineMemory(FT_Library* library)
{
    FT_Memory memory = static_cast<FT_Memory>(AllocateWithLabel(sizeof(*memory), 16, kMemFont, 0, __FILE__, __LINE__));
    if (memory == nullptr)
    {
        ErrorString("FT_Init_FreeType: cannot allocate memory manager");
        return FT_Err_Unimplemented_Feature; // error 7, as callers of this set-up expect
    }
    memory->user = nullptr;
    memory->alloc = &FontMemoryAlloc;
    memory->free = &FontMemoryFree;
    memory->realloc = &FontMemoryRealloc;
    const FT_Error error = FT_New_Library(memory, library);
    if (error)
    {
        FreeWithLabel(memory, kMemFont);
        return error;
    }
    FT_Add_Default_Modules(*library);
    s_FreeType.memory = memory;
    return 0;
}
} // namespace

FT_Library GetFreeTypeLibrary() { return s_FreeType.library; }

void CleanupFontFaceTables();
void CreateFallbackFontNameList();

void InitializeTextRendering()
{
    // Empty until a font first falls back to it.
    CreateFallbackFontNameList();
    if (InitFreeTypeWithEngineMemory(&s_FreeType.library) != 0)
    {
        s_FreeType.library = nullptr;
        ErrorString("Could not initialize FreeType");
    }
    s_FreeType.libraryExists = true;
    RegisterRenamedField("CharacterInfo", "width", "advance");
    // Atlases made before the device started hold nothing it can sample.
    EngineCallbackList& graphicsReady = GetEngineCallbacks().afterEngineInitGraphics;
    if (!graphicsReady.IsRegistered(&RebuildAllFontTextures))
        graphicsReady.Register(&RebuildAllFontTextures);
}

void CleanupTextRendering()
{
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&RebuildAllFontTextures);
    if (s_FreeType.conversionInitialized && s_FreeType.library)
        FT_Bitmap_Done(s_FreeType.library, &s_FreeType.conversion);
    s_FreeType.conversionInitialized = false;
    if (s_FreeType.libraryExists && s_FreeType.library)
    {
        FT_Done_Library(s_FreeType.library);
        FreeWithLabel(s_FreeType.memory, kMemFont);
    }
    s_FreeType.library = nullptr;
    s_FreeType.memory = nullptr;
    s_FreeType.libraryExists = false;
    CleanupFontFaceTables();
}

// The size last set is kept in the face's client word, plus one (0: unknown).
bool SetFaceCharSize(FT_Face face, FT_F26Dot6 charSize)
{
    const uintptr_t mark = static_cast<uintptr_t>(charSize) + 1;
    if (face->generic.data == reinterpret_cast<void*>(mark))
        return true;
    face->generic.data = nullptr;
    if (FT_Set_Char_Size(face, 0, charSize, 72, 72) != 0)
        return false;
    face->generic.data = reinterpret_cast<void*>(mark);
    return true;
}

void ForgetFaceCharSize(FT_Face face) { face->generic.data = nullptr; }

// The rasteriser refuses a bitmap reaching past these pixel coordinates either way.
constexpr int64_t kRasterRange = 0x8000;

bool RenderGlyphFromFace(FT_Face face, uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t renderingMode, int32_t maxSide,
    RenderedGlyph& out)
{
    out = RenderedGlyph();
    const bool faceBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    const bool faceItalic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    // Styles the face lacks are made by widening and slanting its outlines.
    FT_Matrix transform;
    transform.xx = (style & kStyleBold) && !faceBold ? 0x14000 : 0x10000;
    transform.xy = (style & kStyleItalic) && !faceItalic ? 0x4000 : 0;
    transform.yx = 0;
    transform.yy = 0x10000;
    FT_Set_Transform(face, &transform, nullptr);
    const float scaled = static_cast<float>(size) * glyphScale * 64.0f;
    const FT_F26Dot6 charSize = scaled > 0.0f && scaled < 2147483647.0f ? static_cast<FT_F26Dot6>(scaled) : 0;
    if (!SetFaceCharSize(face, charSize))
        return false;
    const FT_UInt glyphIndex = FT_Get_Char_Index(face, code);
    if (glyphIndex == 0)
        return false;
    FT_Int32 flags;
    switch (renderingMode)
    {
    case 0:
    case 3: flags = FT_LOAD_NO_HINTING; break;
    case 1: flags = FT_LOAD_DEFAULT; break;
    case 2: flags = FT_LOAD_TARGET_MONO; break;
    default:
        ErrorString("Unknown font rendering mode.");
        flags = FT_LOAD_NO_HINTING;
        break;
    }
    if (FT_Load_Glyph(face, glyphIndex, flags) != 0)
        return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // The rendered bitmap covers the outline's box rounded out to whole pixels, or each edge to the nearest
        // in the two-level mode (up to two pixels less): a hostile face's outline can span tens of thousands of
        // them, hundreds of megabytes rasterised for a glyph never placed. A box past the rasteriser's
        // coordinate range is left to fail the rendering (cheaply, before any pixel), which makes it an empty
        // glyph.
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const int64_t left = static_cast<int64_t>(box.xMin) >> 6, right = (static_cast<int64_t>(box.xMax) + 63) >> 6;
        const int64_t bottom = static_cast<int64_t>(box.yMin) >> 6, top = (static_cast<int64_t>(box.yMax) + 63) >> 6;
        const bool renderable = left >= -kRasterRange && bottom >= -kRasterRange && right < kRasterRange && top < kRasterRange;
        if (renderable && std::max(right - left, top - bottom) - 2 > maxSide)
        {
            out.oversized = true;
            return true;
        }
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, static_cast<FT_Render_Mode>(FT_LOAD_TARGET_MODE(flags))) != 0)
        return false;

    const FT_Bitmap* bitmap = &slot->bitmap;
    // A bitmap face's glyph can claim rows and width yet carry no pixel rows (pitch 0, no buffer): the
    // conversion would read through the missing buffer, so it stays a blank glyph of its size.
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY && bitmap->buffer != nullptr && bitmap->pitch != 0)
    {
        if (!s_FreeType.conversionInitialized)
        {
            FT_Bitmap_Init(&s_FreeType.conversion);
            s_FreeType.conversionInitialized = true;
        }
        if (FT_Bitmap_Convert(s_FreeType.library, bitmap, &s_FreeType.conversion, 4) != 0)
            return false;
        FT_Bitmap& converted = s_FreeType.conversion;
        if (converted.num_grays != 256 && converted.num_grays > 1)
        {
            const float factor = 255.0f / static_cast<float>(converted.num_grays - 1);
            const size_t bytes = static_cast<size_t>(converted.rows) * static_cast<size_t>(std::abs(converted.pitch));
            // The conversion bitmap is reused: the padding past each row's width still holds an earlier
            // glyph's scaled levels (never shown, but past the grey count), so levels are capped at full ink.
            // One lookup a byte: a hostile face's glyph can be millions of texels.
            uint8_t scaledLevel[256];
            for (int level = 0; level < 256; ++level)
                scaledLevel[level] = static_cast<uint8_t>(std::min(255.0f, factor * static_cast<float>(level)));
            uint8_t* const levels = converted.buffer;
            for (size_t i = 0; i < bytes; ++i)
                levels[i] = scaledLevel[levels[i]];
        }
        bitmap = &converted;
    }
    const float s = glyphScale;
    out.width = static_cast<int32_t>(bitmap->width);
    out.rows = static_cast<int32_t>(bitmap->rows);
    out.pitch = bitmap->pitch;
    out.quad = Rectf(static_cast<float>(slot->bitmap_left) / s, static_cast<float>(slot->bitmap_top) / s, static_cast<float>(out.width) / s,
        -static_cast<float>(out.rows) / s);
    out.advance = std::floor(static_cast<float>(slot->advance.x) / 64.0f / s + 0.5f);
    if (static_cast<int64_t>(out.width) * out.rows != 0 && out.pitch > 0)
        out.bitmap = bitmap->buffer;
    return true;
}
