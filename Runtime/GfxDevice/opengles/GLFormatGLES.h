#pragma once
// The GL side of pixel formats: every format the back end hands to GL is named by its graphics format
// number (GLFormat, 0-145); a per-device table turns it into GL's internal format, external format and
// type for the caps and level at hand, and fixed maps take the engine's texture, render-texture and
// depth formats onto it. The block sizes here are the least the upload checks need.
#include <cstddef>
#include <cstdint>

#include <GLES3/gl32.h>

enum : int32_t
{
    kGLFormatNone = 0,
    kGLFormatRGBA8 = 8,
    kGLFormatRGBA8sRGB = 4,
};

struct GLFormatDesc
{
    uint32_t internalFormat;
    uint32_t format;
    uint32_t type;
    uint32_t flags; // bit 0: allocate with immutable texture storage
};

// Size facts of a GLFormat: the block edge is 1 for uncompressed formats.
struct GLFormatBlock
{
    uint8_t bytes;  // per block (per pixel when uncompressed); 0: no format
    uint8_t width;  // block edge in pixels
    uint8_t height;
    bool compressed;
};

struct GraphicsCaps;

class GLTranslateTables
{
public:
    // Built once per device from the caps and the level.
    void Build(const GraphicsCaps& caps, uint32_t level);
    const GLFormatDesc& Get(int32_t format) const;

private:
    GLFormatDesc m_Formats[146] = {};
};

const GLFormatBlock& GetGLFormatBlock(int32_t format);
// Bytes of one level of width x height (x depth) in the format; 0 for a format without a size.
size_t GetGLFormatLevelSize(int32_t format, int32_t width, int32_t height, int32_t depth = 1);

// The engine's texture formats (0-63) onto GLFormat; 0 when the format has none.
int32_t GLFormatFromTextureFormat(int32_t textureFormat, bool sRGB);
// Render-texture formats (0-27); the sRGB column falls back to the linear one.
int32_t GLFormatFromRenderTextureFormat(int32_t renderTextureFormat, bool sRGB);
// Depth formats 0 none, 1 16-bit, 2 24-bit with stencil.
int32_t GLFormatFromDepthFormat(int32_t depthFormat);

// What copies and read-back ask of a format: its class and component counts (both 0 for depth and stencil).
struct GLFormatTraits
{
    bool isFloat;      // half or full float, packed floats included
    bool isInteger;    // unnormalised integer
    bool isNormalized; // unsigned or signed normalised, sRGB included
    bool hasDepth;
    bool hasStencil;
    uint8_t colorComponents;
    uint8_t alphaComponents;
};
GLFormatTraits GetGLFormatTraits(int32_t format);
// The first GLFormat whose internal format it is; 0 when none.
int32_t GLFormatFromInternalFormat(uint32_t internalFormat);

// Texture dimensions (2 2D, 3 3D, 4 cube, 5 2D array, 6 cube array, 7 buffer) and their targets.
GLenum GLTextureTarget(int32_t dimension);
int32_t GLTextureDimension(GLenum target);
