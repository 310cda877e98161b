/*
 * Translates the engine's format numbers to GL's internal format, format and type and back, and
 * does the same for texture dimensions and targets. kRows is the fixed base table, indexed by
 * format number, with row 0 standing for no format. Build copies it into m_Formats and adapts
 * single rows to the device, so it must run before Get is of use. Block sizes, traits and the
 * reverse lookup read kRows itself and do not depend on the device. Rows are addressed by bare
 * number throughout, so moving one means changing Build, kRenderTextureFormats, the depth mapping
 * and the reverse lookup with it.
 */
#include "Runtime/GfxDevice/opengles/GLFormatGLES.h"

#include <GLES2/gl2ext.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// GL names the OpenGL ES headers lack.
enum : uint32_t
{
    kGLSR8 = 0x8FBD,
    kGLSRG8 = 0x8FBE,
    kGLRGB16 = 0x8054,
    kGLRGBA16 = 0x805B,
    kGLR16 = 0x822A,
    kGLRG16 = 0x822C,
    kGLR16Snorm = 0x8F98,
    kGLRG16Snorm = 0x8F99,
    kGLRGB16Snorm = 0x8F9A,
    kGLRGBA16Snorm = 0x8F9B,
    kGLDXT1 = 0x83F0,
    kGLDXT3 = 0x83F2,
    kGLDXT5 = 0x83F3,
    kGLDXT1sRGB = 0x8C4C,
    kGLDXT3sRGB = 0x8C4E,
    kGLDXT5sRGB = 0x8C4F,
    kGLRGTC1 = 0x8DBB,
    kGLRGTC1Signed = 0x8DBC,
    kGLRGTC2 = 0x8DBD,
    kGLRGTC2Signed = 0x8DBE,
    kGLBPTCUFloat = 0x8E8F,
    kGLBPTCSFloat = 0x8E8E,
    kGLBPTCsRGB = 0x8E8D,
    kGLBPTC = 0x8E8C,
    kGLPVRTC2sRGB = 0x8A54,
    kGLPVRTC2 = 0x8C01,
    kGLPVRTC4sRGB = 0x8A55,
    kGLPVRTC4 = 0x8C00,
    kGLPVRTC2AsRGB = 0x8A56,
    kGLPVRTC2A = 0x8C03,
    kGLPVRTC4AsRGB = 0x8A57,
    kGLPVRTC4A = 0x8C02,
    kGLATCRGB = 0x8C92,
    kGLATCRGBA = 0x87EE,
    kGLETC1 = 0x8D64,
    // The unsized name, which serves as upload format and, without texture storage, as internal
    // format too; kGLBGRA8 is the sized one that storage needs.
    kGLBGRA = 0x80E1,
    kGLBGRA8 = 0x93A1,
    // Unsized sRGB names, used by Build for OpenGL ES 2 contexts without texture storage.
    kGLSRGB = 0x8C40,
    kGLSRGBAlpha = 0x8C42,
    kGLDepth16Nonlinear = 0x8E2C,
    kGLAlpha8 = 0x803C,
    kGLAlpha16 = 0x803E,
};

// An internalFormat of 0 marks a format GL has no counterpart for. Compressed rows have only the
// internal format; their format and type stay 0.
struct Row
{
    uint32_t internalFormat, format, type;
};
// The table as for an OpenGL ES 3 context with texture storage; Build applies the variations.
const Row kRows[146] = {
    {0, 0, 0},
    {kGLSR8, GL_RED, GL_UNSIGNED_BYTE},
    {kGLSRG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_R8_SNORM, GL_RED, GL_BYTE},
    {GL_RG8_SNORM, GL_RG, GL_BYTE},
    {GL_RGB8_SNORM, GL_RGB, GL_BYTE},
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R8I, GL_RED_INTEGER, GL_BYTE},
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE},
    {GL_RGB8I, GL_RGB_INTEGER, GL_BYTE},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
    {kGLR16, GL_RED, GL_UNSIGNED_SHORT},
    {kGLRG16, GL_RG, GL_UNSIGNED_SHORT},
    {kGLRGB16, GL_RGB, GL_UNSIGNED_SHORT},
    {kGLRGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {kGLR16Snorm, GL_RED, GL_SHORT},
    {kGLRG16Snorm, GL_RG, GL_SHORT},
    {kGLRGB16Snorm, GL_RGB, GL_SHORT},
    {kGLRGBA16Snorm, GL_RGBA, GL_SHORT},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R16I, GL_RED_INTEGER, GL_SHORT},
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT},
    {GL_RGB16I, GL_RGB_INTEGER, GL_SHORT},
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
    {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
    {GL_R32I, GL_RED_INTEGER, GL_INT},
    {GL_RG32I, GL_RG_INTEGER, GL_INT},
    {GL_RGB32I, GL_RGB_INTEGER, GL_INT},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
    {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_RGB32F, GL_RGB, GL_FLOAT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGB10_A2UI, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {0, 0, 0},
    {GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV},
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {kGLR16, GL_RED, GL_UNSIGNED_SHORT},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB8_SNORM, GL_RGB, GL_BYTE},
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGB8I, GL_RGB_INTEGER, GL_BYTE},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGB10_A2UI, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
    {GL_SRGB8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
    {GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE},
    {kGLDXT1sRGB, 0, 0}, {kGLDXT1, 0, 0}, {kGLDXT3sRGB, 0, 0}, {kGLDXT3, 0, 0}, {kGLDXT5sRGB, 0, 0}, {kGLDXT5, 0, 0},
    {kGLRGTC1, 0, 0}, {kGLRGTC1Signed, 0, 0}, {kGLRGTC2, 0, 0}, {kGLRGTC2Signed, 0, 0},
    {kGLBPTCUFloat, 0, 0}, {kGLBPTCSFloat, 0, 0}, {kGLBPTCsRGB, 0, 0}, {kGLBPTC, 0, 0},
    {kGLPVRTC2sRGB, 0, 0}, {kGLPVRTC2, 0, 0}, {kGLPVRTC4sRGB, 0, 0}, {kGLPVRTC4, 0, 0},
    {kGLPVRTC2AsRGB, 0, 0}, {kGLPVRTC2A, 0, 0}, {kGLPVRTC4AsRGB, 0, 0}, {kGLPVRTC4A, 0, 0},
    {kGLATCRGB, 0, 0}, {kGLATCRGBA, 0, 0},
    {GL_COMPRESSED_RGB8_ETC2, 0, 0},
    {GL_COMPRESSED_SRGB8_ETC2, 0, 0},
    {GL_COMPRESSED_RGB8_ETC2, 0, 0},
    {GL_COMPRESSED_SRGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0},
    {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, 0, 0},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, 0, 0},
    {GL_COMPRESSED_R11_EAC, 0, 0},
    {GL_COMPRESSED_SIGNED_R11_EAC, 0, 0},
    {GL_COMPRESSED_RG11_EAC, 0, 0},
    {GL_COMPRESSED_SIGNED_RG11_EAC, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, 0, 0}, {GL_COMPRESSED_RGBA_ASTC_4x4, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x5, 0, 0}, {GL_COMPRESSED_RGBA_ASTC_5x5, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6, 0, 0}, {GL_COMPRESSED_RGBA_ASTC_6x6, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_8x8, 0, 0}, {GL_COMPRESSED_RGBA_ASTC_8x8, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_10x10, 0, 0}, {GL_COMPRESSED_RGBA_ASTC_10x10, 0, 0},
    {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12, 0, 0}, {GL_COMPRESSED_RGBA_ASTC_12x12, 0, 0},
    {0, 0, 0},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    {0, 0, 0},
};

// Block facts come from the format descriptions; a row GL has no format for has none.
GLFormatBlock MakeBlock(int32_t format)
{
    // Zero bytes mark the missing format, while the 1x1 extent keeps the divisions in
    // GetGLFormatLevelSize valid.
    if (kRows[format].internalFormat == 0)
        return {0, 1, 1, false};
    const TextureFormatDesc& d = GetTextureFormatDescription(static_cast<GfxFormat>(format));
    // GL takes 24-bit depth as 32-bit words: size its uploads by what GL reads.
    const uint8_t bytes = kRows[format].type == GL_UNSIGNED_INT && kRows[format].format == GL_DEPTH_COMPONENT ? 4 : d.blockBytes;
    return {bytes, d.blockWidth, d.blockHeight, (d.flags & kFormatFlagCompressed) != 0};
}

// Filled once, when GetGLFormatBlock is first called, so the format descriptions are not asked for
// during static initialisation.
struct BlockTable
{
    GLFormatBlock blocks[146];
    BlockTable()
    {
        for (int32_t i = 0; i < 146; ++i)
            blocks[i] = MakeBlock(i);
    }
};

// Indexed by render texture format: the linear format, then its sRGB counterpart, or 0 where there
// is none. Some entries name rows that are empty in kRows, so a result other than 0 does not yet
// mean that GL has the format.
const uint8_t kRenderTextureFormats[28][2] = {
    {8, 4}, {143, 0}, {48, 0}, {144, 0}, {53, 0}, {55, 0}, {54, 0}, {141, 0}, {56, 0}, {142, 0},
    {24, 0}, {52, 0}, {50, 0}, {46, 0}, {49, 0}, {45, 0}, {5, 0}, {44, 0}, {42, 0}, {41, 0},
    {66, 64}, {145, 0}, {60, 0}, {22, 0}, {32, 0}, {6, 2}, {83, 82}, {81, 80},
};
} // namespace

// Starts from a full copy of kRows, so it can be called again for other caps without traces of the
// former ones. The order of the steps matters: later ones copy or overwrite rows that earlier ones
// have set.
void GLTranslateTables::Build(const GraphicsCaps& caps, uint32_t level)
{
    const GraphicsCapsGLES& g = caps.gles;
    const bool storage = g.hasTextureStorage != 0;
    const bool es2 = level == kGLES20;
    // The last field tells whether the row may be allocated with texture storage; steps below
    // clear it for single rows.
    for (int32_t i = 0; i < 146; ++i)
        m_Formats[i] = {kRows[i].internalFormat, kRows[i].format, kRows[i].type, storage ? 1u : 0u};
    // Without texture storage, OpenGL ES 2 takes unsized sRGB names, and the upload format has to
    // equal the internal format. Row 3, for example, goes from GL_SRGB8 with GL_RGB to kGLSRGB for
    // both when the device has sRGB.
    if (es2 && !storage)
        for (int32_t i : {3, 4, 63, 64, 84})
        {
            const bool alpha = i == 4 || i == 64;
            m_Formats[i].internalFormat = alpha ? kGLSRGBAlpha : kGLSRGB;
            if (caps.hasSRGB && i != 84)
                m_Formats[i].format = alpha ? kGLSRGBAlpha : kGLSRGB;
        }
    // The half-float extension of OpenGL ES 2 has a type value of its own, different from the
    // GL_HALF_FLOAT of OpenGL ES 3. Rows 45 to 48 are the 16-bit float formats with one to four
    // channels.
    if (es2)
        for (int32_t i = 45; i <= 48; ++i)
            m_Formats[i].type = kGLHalfFloatOES;
    // Row 61 holds alpha in the red channel, which needs a swizzle to be read as alpha. Without
    // swizzles it becomes a real GL_ALPHA texture, and its storage flag is 0 because texture
    // storage accepts sized formats only.
    if (!g.hasTextureSwizzle)
        m_Formats[61] = {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 0};
    // With swizzles, red and blue can be exchanged at sampling, so the data goes up as RGBA;
    // without them GL itself has to read the texels as BGRA.
    for (int32_t i : {64, 66})
    {
        if (g.hasTextureSwizzle)
            m_Formats[i].format = GL_RGBA;
        else
            m_Formats[i].format = kGLBGRA;
    }
    // The internal format must suit the upload format chosen above. With swizzles it is plain
    // RGBA, unsized on OpenGL ES 2 without storage. Without them desktop GL converts BGRA data
    // into GL_RGBA8, while OpenGL ES wants a BGRA internal format: sized with texture storage,
    // unsized without.
    if (g.hasTextureSwizzle)
        m_Formats[66].internalFormat = (es2 && !storage) ? GL_RGBA : GL_RGBA8;
    else
        m_Formats[66].internalFormat = IsGLDesktopLevel(level) ? static_cast<uint32_t>(GL_RGBA8) : storage ? static_cast<uint32_t>(kGLBGRA8) : static_cast<uint32_t>(kGLBGRA);
    // The three depth steps form a chain and must stay in this order, as row 88 falls back to row
    // 87 and row 89 to row 88. On a device with nonlinear depth but neither 24-bit nor packed
    // depth, all three rows end as kGLDepth16Nonlinear with GL_UNSIGNED_SHORT.
    if (g.hasNVDepthNonlinear)
        m_Formats[87].internalFormat = kGLDepth16Nonlinear;
    if (!g.hasDepth24)
        m_Formats[88] = {m_Formats[87].internalFormat, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, m_Formats[88].flags};
    // Row 89 then describes depth alone, without stencil bits.
    if (!g.hasPackedDepthStencil)
        m_Formats[89] = m_Formats[88];
    // OpenGL ES 2 has no ETC2. Row 117 can use the ETC2 name elsewhere because ETC2 decoders also
    // read ETC1 data.
    if (es2)
        m_Formats[117].internalFormat = kGLETC1;
    // Rows 117 to 127 are the ETC2 and EAC formats. They keep their GL names and only lose the
    // storage flag.
    if (g.noETC2TextureStorage)
        for (int32_t i = 117; i <= 127; ++i)
            m_Formats[i].flags = 0;
    // Rows 93 to 98 are the DXT formats, sRGB and linear.
    if (g.noS3TCTextureStorage)
        for (int32_t i = 93; i <= 98; ++i)
            m_Formats[i].flags = 0;
}

// An index outside the table yields row 0, whose GL names are all 0, so callers get a reference in
// every case.
const GLFormatDesc& GLTranslateTables::Get(int32_t format) const { return m_Formats[format >= 0 && format < 146 ? format : 0]; }

const GLFormatBlock& GetGLFormatBlock(int32_t format)
{
    static const BlockTable s_Table;
    return s_Table.blocks[format >= 0 && format < 146 ? format : 0];
}

// The size of tightly packed data, without row padding. Returns 0 for a format without a GL
// counterpart and for any extent that is not positive.
size_t GetGLFormatLevelSize(int32_t format, int32_t width, int32_t height, int32_t depth)
{
    const GLFormatBlock& block = GetGLFormatBlock(format);
    if (block.bytes == 0 || width <= 0 || height <= 0 || depth <= 0)
        return 0;
    // Partial blocks count as whole ones. With 4x4 blocks of 8 bytes, a 5x3 level has (5+3)/4 = 2
    // blocks across and (3+3)/4 = 1 down, 16 bytes per slice. Widening before the addition keeps
    // large extents from overflowing 32 bits.
    const size_t across = (static_cast<size_t>(width) + block.width - 1) / block.width;
    const size_t down = (static_cast<size_t>(height) + block.height - 1) / block.height;
    return across * down * block.bytes * static_cast<size_t>(depth);
}

// No further mapping is needed, since the rows here are numbered like GfxFormat; the casts in
// MakeBlock and GetGLFormatTraits rely on that too.
int32_t GLFormatFromTextureFormat(int32_t textureFormat, bool sRGB) { return GetGfxFormatOfTextureFormat(textureFormat, sRGB); }

int32_t GLFormatFromRenderTextureFormat(int32_t renderTextureFormat, bool sRGB)
{
    if (renderTextureFormat < 0 || renderTextureFormat >= 28)
        return 0;
    const uint8_t* entry = kRenderTextureFormats[renderTextureFormat];
    // A format without an sRGB counterpart falls back to its linear one: entry 0 gives 4 with sRGB
    // and 8 without, entry 2 gives 48 either way.
    return sRGB && entry[1] ? entry[1] : entry[0];
}

// 1 selects 16-bit depth and 2 depth with stencil; any other value gives 0, no format. What GL
// format rows 87 and 89 really get is up to Build.
int32_t GLFormatFromDepthFormat(int32_t depthFormat) { return depthFormat == 1 ? 87 : depthFormat == 2 ? 89 : 0; }

// Format 0 and numbers outside the table return traits that are all false and zero.
GLFormatTraits GetGLFormatTraits(int32_t format)
{
    GLFormatTraits t = {};
    if (format <= 0 || format >= 146)
        return t;
    const Row& row = kRows[format];
    // Depth and stencil follow the base row, not the device's table, so row 89 reports stencil
    // even where Build has replaced it with a depth-only format.
    t.hasDepth = row.format == GL_DEPTH_COMPONENT || row.format == GL_DEPTH_STENCIL;
    t.hasStencil = row.format == GL_DEPTH_STENCIL || row.format == GL_STENCIL_INDEX;
    // Class and counts are the format's own, not those of the GL row standing in for it: an alpha-only
    // format stored as red still has no colour, an extended-range format without alpha has none.
    const TextureFormatDesc& d = GetTextureFormatDescription(static_cast<GfxFormat>(format));
    t.isInteger = (d.flags & kFormatFlagInteger) != 0;
    t.isFloat = (d.flags & kFormatFlagFloat) != 0;
    // Integer wins over normalized, so the two are never both set.
    t.isNormalized = (d.flags & kFormatFlagNormalized) != 0 && !t.isInteger;
    // Both the GL row and the description must be free of depth and stencil: a format described as
    // depth but held in a colour row gets no colour counts.
    if (!t.hasDepth && !t.hasStencil && (d.flags & (kFormatFlagDepth | kFormatFlagStencil)) == 0)
    {
        t.colorComponents = d.colorComponents;
        t.alphaComponents = d.alphaComponents;
    }
    return t;
}

// The reverse of the table, for internal formats that come from GL. It cannot simply search kRows,
// because several rows share one internal format: GL_R8 stands in rows 5 and 61, GL_RGBA4 in 55,
// 75 and 141 to 144.
int32_t GLFormatFromInternalFormat(uint32_t internalFormat)
{
    struct Entry
    {
        uint32_t internalFormat;
        int32_t format;
    };
    // Fixes which row wins for a shared name, and adds names that only Build puts into the table
    // or that no row has, such as kGLAlpha8. ETC1 and ETC2 RGB both give 119, not 117.
    static const Entry kNamed[] = {
        {GL_ALPHA, 61}, {kGLAlpha8, 61}, {kGLAlpha16, 62}, {GL_R8, 5}, {GL_RG8, 6}, {GL_RGB8, 7}, {GL_SRGB8, 3}, {GL_SRGB8_ALPHA8, 4},
        {kGLR16, 21}, {kGLRG16, 22}, {kGLRGB16, 23}, {kGLRGBA16, 24}, {GL_R16F, 45}, {GL_RG16F, 46}, {GL_RGB16F, 47}, {GL_RGBA16F, 48},
        {GL_R32F, 49}, {GL_RG32F, 50}, {GL_RGB32F, 51}, {GL_RGBA32F, 52}, {GL_RGB565, 53}, {GL_RGB5_A1, 54}, {GL_RGBA4, 55},
        {GL_RGB10_A2, 56}, {GL_RGB9_E5, 59}, {GL_R11F_G11F_B10F, 60}, {kGLBGRA8, 66}, {GL_DEPTH_COMPONENT16, 87},
        {kGLDepth16Nonlinear, 87}, {GL_DEPTH_COMPONENT24, 88}, {GL_DEPTH24_STENCIL8, 89}, {kGLETC1, 119},
        {GL_COMPRESSED_RGB8_ETC2, 119}, {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 121}, {GL_COMPRESSED_RGBA8_ETC2_EAC, 123},
    };
    for (const Entry& e : kNamed)
        if (e.internalFormat == internalFormat)
            return e.format;
    // The compressed entries that hold their internal format: S3TC, unsigned RGTC, BPTC, PVRTC, ATC, EAC
    // and ASTC.
    static const int32_t kCompressed[][2] = {{93, 99}, {101, 101}, {103, 116}, {124, 139}};
    // Both ends of a range are included, so {101, 101} is a single row. kGLBPTC, for example, is
    // found at 106 in the third range.
    for (const auto& range : kCompressed)
        for (int32_t format = range[0]; format <= range[1]; ++format)
            if (kRows[format].internalFormat == internalFormat)
                return format;
    // Everything else, plain RGBA8 and the sRGB ETC2 formats among it, is taken as RGBA8.
    return 8;
}

// Dimensions 0 and 1 and anything outside 0 to 7 have no target and give 0.
GLenum GLTextureTarget(int32_t dimension)
{
    static const GLenum kTargets[8] = {0, 0, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BUFFER};
    return dimension >= 0 && dimension < 8 ? kTargets[dimension] : 0;
}

int32_t GLTextureDimension(GLenum target)
{
    // Starts at 2 because entries 0 and 1 hold 0: a target of 0 thus gives -1 like any unknown
    // target, not dimension 0.
    for (int32_t d = 2; d < 8; ++d)
        if (GLTextureTarget(d) == target)
            return d;
    return -1;
}
