#pragma once
// The text unit's FreeType state, shared by the font sources of this folder (not part of the public face).
#include <ft2build.h>
#include FT_FREETYPE_H

#include "Modules/Text/Font.h"

// The time manager's frame count (0 before it exists): when a glyph was last used.
int32_t FontFrameCount();

// Installed faces open at the moment (each shared by the fonts falling back to it).
size_t CountOpenOSFaces();

// The process-wide library, or null when FreeType could not start.
FT_Library GetFreeTypeLibrary();

// One glyph rasterised for the atlas: an 8-bit grey bitmap (null for glyphs without pixels), its quad
// relative to the pen and its advance, both in units of 1/glyph scale.
struct RenderedGlyph
{
    const uint8_t* bitmap = nullptr;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    Rectf quad;
    float advance = 0.0f;
    // The glyph's outline spans more pixels than the caller's largest side: it was loaded, not rendered.
    bool oversized = false;
};

// Sets the face's character size (26.6 points at 72 dpi) unless it is set to that already: each request
// runs a hinted face's size program again, many times the cost of loading a glyph.
bool SetFaceCharSize(FT_Face face, FT_F26Dot6 charSize);
// Any other change of the face's size goes through this, so that the next SetFaceCharSize requests again.
void ForgetFaceCharSize(FT_Face face);

// Renders into the face's glyph slot (or the shared conversion bitmap): valid until the next rendering. An
// outline that would render wider or taller than maxSide pixels whatever the rounding is not rendered and comes
// back marked oversized.
bool RenderGlyphFromFace(FT_Face face, uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t renderingMode, int32_t maxSide,
    RenderedGlyph& out);
