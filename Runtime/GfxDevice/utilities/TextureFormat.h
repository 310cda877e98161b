#pragma once
// The three format numberings and the one description table that ties them: texture formats (assets and
// CPU images), render-texture formats (colour formats of render targets) and graphics formats (what the
// back ends create surfaces with). Every layer that needs block sizes, channel swizzles or the mapping
// between the numberings reads this table; nothing keeps a copy of its own.
#include <cstdint>

class CoreString;

enum TextureFormat : int32_t
{
    kTexFormatNone = -1,
    kTexFormatAlpha8 = 1,
    kTexFormatARGB4444 = 2, // BGRA4: blue in the low bits, alpha in the high ones
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatARGBFloat = 6,
    kTexFormatRGB565 = 7,
    kTexFormatBGR24 = 8,
    kTexFormatAlpha16 = 9,
    kTexFormatDXT1 = 10,
    kTexFormatDXT3 = 11,
    kTexFormatDXT5 = 12,
    kTexFormatRGBA4444 = 13,
    kTexFormatBGRA32 = 14,
    kTexFormatRHalf = 15,
    kTexFormatRGHalf = 16,
    kTexFormatRGBAHalf = 17,
    kTexFormatRFloat = 18,
    kTexFormatRGFloat = 19,
    kTexFormatRGBAFloat = 20,
    kTexFormatYUV = 21,
    kTexFormatRG16Legacy = 21, // the YUV value, described like RG16
    kTexFormatRGB9E5 = 22,
    kTexFormatRGBFloat = 23,
    kTexFormatBC6H = 24,
    kTexFormatBC7 = 25,
    kTexFormatBC4 = 26,
    kTexFormatBC5 = 27,
    kTexFormatCrunch28 = 28,
    kTexFormatCrunch29 = 29,
    kTexFormatPVRTC2RGB = 30,
    kTexFormatPVRTC2RGBA = 31,
    kTexFormatPVRTC4RGB = 32,
    kTexFormatPVRTC4RGBA = 33,
    kTexFormatETC = 34,
    kTexFormatATCRGB = 35,
    kTexFormatATCRGBA = 36,
    kTexFormatEACR = 41,
    kTexFormatEACRSigned = 42,
    kTexFormatEACRG = 43,
    kTexFormatEACRGSigned = 44,
    kTexFormatETC2RGB = 45,
    kTexFormatETC2RGBA1 = 46,
    kTexFormatETC2RGBA8 = 47,
    kTexFormatASTC4X4 = 48,
    kTexFormatASTC5X5 = 49,
    kTexFormatASTC6X6 = 50,
    kTexFormatASTC8X8 = 51,
    kTexFormatASTC10X10 = 52,
    kTexFormatASTC12X12 = 53,
    kTexFormatASTC4X4B = 54,
    kTexFormatASTC12X12B = 59,
    kTexFormatETCVariant = 60,
    kTexFormatETC2RGBA8Variant = 61,
    kTexFormatRG16 = 62,
    kTexFormatR8 = 63,
    kTexFormatABGR32 = 1000,
    kTexFormatLuminance8 = 1001,
    kTexFormatARGB1555 = 1002,
};

// Colour formats of render targets; 28 stands for "none" inside the description table.
enum RenderTextureFormat : int32_t
{
    kRTFormatRGBA8 = 0,
    kRTFormatDepth = 1,
    kRTFormatRGBA16SFloat = 2,
    kRTFormatShadowmap = 3,
    kRTFormatDefault = 7,
    kRTFormatARGB2101010 = 8,
    kRTFormatDefaultHDR = 9,
    kRTFormatBGRA8 = 20,
    kRTFormatRGB111110Float = 22,
    kRTFormatCount = 28,
    kRTFormatNone = 28,
};

// Device-level formats, 0-145; the value indexes the description table directly.
enum GfxFormat : int32_t
{
    kGfxFormatNone = 0,
    kGfxFormatRGBA8sRGB = 4,
    kGfxFormatRGBA8UNorm = 8,
    kGfxFormatCount = 146,
};

enum TextureFormatFlags : uint32_t
{
    kFormatFlagCompressed = 1,
    kFormatFlagPacked = 2,
    kFormatFlagSRGB = 4,
    kFormatFlagNormalized = 8,
    kFormatFlagUnsigned = 16,
    kFormatFlagSigned = 32,
    kFormatFlagInteger = 64,
    kFormatFlagFloat = 128,
    kFormatFlagDepth = 256,
    kFormatFlagStencil = 512,
    kFormatFlagMinimumOneBlock = 1024,
};

// Swizzle entries: components 0-3, or these constants.
enum : uint32_t
{
    kSwizzleZero = 4,
    kSwizzleOne = 5,
};

struct TextureFormatDesc
{
    uint8_t blockBytes;
    uint8_t blockWidth;
    uint8_t blockHeight;
    uint8_t blockDepth;
    uint32_t swizzle[4]; // output R, G, B, A: source component or kSwizzleZero/kSwizzleOne
    uint32_t fallbackFormat; // GfxFormat, 0 none
    uint32_t alphaFormat;    // GfxFormat, 0 none
    uint32_t textureFormat;  // TextureFormat, 0 none
    uint32_t renderTextureFormat; // RenderTextureFormat, kRTFormatNone none
    uint8_t colorComponents;
    uint8_t alphaComponents;
    const char* name;
    uint32_t flags;
};

// Any thread; the table is built once on first use and read-only afterwards. Callers pass 0-145.
const TextureFormatDesc& GetTextureFormatDescription(GfxFormat format);

uint8_t GetColorComponentCount(GfxFormat format);
uint8_t GetAlphaComponentCount(GfxFormat format);
bool IsCompressedFormat(GfxFormat format);
bool IsAlphaOnlyFormat(GfxFormat format);
bool IsDepthFormat(GfxFormat format);
bool IsStencilFormat(GfxFormat format);
bool IsFloatFormat(GfxFormat format);
bool IsFloat32Format(GfxFormat format);
bool IsFloat16Format(GfxFormat format);
bool IsIntegerTypedFormat(GfxFormat format);
bool IsSRGBFormat(GfxFormat format);
uint32_t GetBlockBytes(GfxFormat format);
int32_t GetMinimumDimension(GfxFormat format);
uint64_t ComputeGfxFormatImageSize(int32_t width, int32_t height, GfxFormat format);
uint64_t ComputeGfxFormatVolumeSize(int32_t width, int32_t height, int32_t depth, GfxFormat format);
TextureFormat GetTextureFormatOfGfxFormat(GfxFormat format);
// The graphics format a texture of this format is created with (0-63; 0 when it has none); the sRGB
// column falls back to the linear one.
GfxFormat GetGfxFormatOfTextureFormat(int32_t format, bool sRGB);
CoreString GetGfxFormatName(GfxFormat format);
// Prints "WARNING: <name> format is not supported, decompressing texture" to the console.
void WarnFormatDecompressed(GfxFormat format);

// The software decoders of the compressed texture formats and their warnings live with the texture
// classes, above the device layer; that library installs them here when the runtime starts, so that a back
// end can decompress a format its GPU cannot sample.
struct CompressedTextureDecoding
{
    // Prints the format family's "... is not supported, decompressing texture" warning.
    void (*warn)(int32_t format);
    // One width x height image of the format into packed 8-bit RGBA; false when the format has no decoder
    // or the source is shorter than the image.
    bool (*decode)(int32_t format, int32_t width, int32_t height, const uint8_t* source, size_t sourceSize, uint8_t* rgba);
};
// Null uninstalls.
void SetCompressedTextureDecoding(const CompressedTextureDecoding* decoding);
// Without installed decoding: the graphics format's warning, and no image (false).
void WarnCompressedTextureDecompressed(int32_t format);
bool DecodeCompressedTexture(int32_t format, int32_t width, int32_t height, const uint8_t* source, size_t sourceSize, uint8_t* rgba);

struct FormatUsageBit
{
    int32_t bit;
    int32_t mask;
};
// Usage kinds 0-3 onto the bit of the device's per-format capability word.
FormatUsageBit GetFormatUsageBit(int32_t usage);

// Texture-format sizes.
int32_t TextureFormatBytesPerPixel(int32_t format);
int32_t TextureFormatBytesForPixels(int32_t pixels, int32_t format);
uint64_t ComputeTextureSize(int32_t width, int32_t height, int32_t format);

// Predicates on texture formats.
bool IsCompressedTextureFormat(int32_t format);
// A format a CPU image may hold.
bool IsImageFormat(int32_t format);
// Pixel rectangles can be decoded from it without the whole image.
bool IsPartiallyDecompressibleFormat(int32_t format);
bool IsPVRTCTextureFormat(int32_t format);
bool IsASTCTextureFormat(int32_t format);
// Edge of an ASTC format's square blocks; 0 for other formats.
int32_t ASTCBlockEdge(int32_t format);
