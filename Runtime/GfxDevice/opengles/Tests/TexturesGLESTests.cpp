#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// Texture formats of the engine used below that have no name in the pixel layer (compressed ones).
constexpr int32_t kTexFormatETC2RGB = 45;
constexpr int32_t kTexFormatASTC4x4 = 48;

TEST(GLFormatGLESTest, LevelSizesRoundUpToBlocks)
{
    EXPECT_EQ(GetGLFormatLevelSize(8, 4, 4), 64u);
    EXPECT_EQ(GetGLFormatLevelSize(7, 3, 1), 9u);
    EXPECT_EQ(GetGLFormatLevelSize(53, 2, 2), 8u);
    EXPECT_EQ(GetGLFormatLevelSize(119, 1, 1), 8u) << "one ETC2 block";
    EXPECT_EQ(GetGLFormatLevelSize(129, 5, 4), 32u) << "two ASTC 4x4 blocks";
    EXPECT_EQ(GetGLFormatLevelSize(133, 6, 6), 16u) << "one ASTC 6x6 block";
    EXPECT_EQ(GetGLFormatLevelSize(0, 4, 4), 0u);
    EXPECT_EQ(GetGLFormatLevelSize(8, 0, 4), 0u);
    EXPECT_EQ(GLFormatFromTextureFormat(kTexFormatRGBA32, true), 4);
    EXPECT_EQ(GLFormatFromTextureFormat(kTexFormatRGBA32, false), 8);
    EXPECT_EQ(GLFormatFromTextureFormat(9, true), 62) << "no sRGB column: the linear one";
    EXPECT_EQ(GLFormatFromTextureFormat(200, false), 0);
    EXPECT_EQ(GLFormatFromRenderTextureFormat(0, true), 4);
    EXPECT_EQ(GLFormatFromDepthFormat(2), 89);
}

// A native texture or buffer names its internal format; the entry it stands for is the one that holds it,
// and whatever the table does not name is taken as RGBA8.
TEST(GLFormatGLESTest, InternalFormatsMapOntoTheirEntries)
{
    const struct
    {
        uint32_t internalFormat;
        int32_t format;
    } cases[] = {
        {GL_ALPHA, 61}, {0x803C /* ALPHA8 */, 61}, {0x803E /* ALPHA16 */, 62}, {GL_R8, 5}, {GL_RGB8, 7}, {GL_SRGB8_ALPHA8, 4},
        {GL_RGBA8, 8}, {GL_BGRA8_EXT, 66}, {GL_RGBA16F, 48}, {GL_R11F_G11F_B10F, 60}, {GL_DEPTH_COMPONENT16, 87},
        {GL_DEPTH_COMPONENT16_NONLINEAR_NV, 87}, {GL_DEPTH24_STENCIL8, 89}, {GL_ETC1_RGB8_OES, 119}, {GL_COMPRESSED_RGB8_ETC2, 119},
        {GL_COMPRESSED_RGBA8_ETC2_EAC, 123}, {GL_COMPRESSED_SRGB8_ETC2, 8}, {GL_COMPRESSED_R11_EAC, 124},
        {GL_COMPRESSED_RGBA_ASTC_4x4, 129}, {0x83F3 /* DXT5 */, 98}, {0x8DBC /* signed RGTC1 */, 8}, {GL_R8UI, 8},
        {GL_DEPTH_COMPONENT32F, 8}, {0x12345, 8}, {0, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GLFormatFromInternalFormat(c.internalFormat), c.format) << std::hex << c.internalFormat;
}

// The entries that follow the caps and the level: sRGB and BGRA unsized on OpenGL ES 2.0 without storage,
// the extension's half float there, alpha and BGRA without swizzle, the depth formats a driver lacks, and
// the compressed families a driver cannot store immutably.
TEST(GLFormatGLESTest, EntriesFollowTheCapsAndTheLevel)
{
    enum : uint8_t
    {
        kStorage = 1,
        kSwizzle = 2,
        kSRGB = 4,
        kDepth24 = 8,
        kPacked = 16,
        kNonlinear = 32,
        kNoETC2 = 64,
        kNoS3TC = 128,
    };
    constexpr uint8_t kES3 = kStorage | kSwizzle | kSRGB | kDepth24 | kPacked;
    constexpr GLenum kUB = GL_UNSIGNED_BYTE;
    const struct
    {
        const char* what;
        uint32_t level;
        uint8_t caps;
        int32_t entry;
        GLFormatDesc expected;
    } cases[] = {
        {"sRGB", kGLES30, kES3, 3, {GL_SRGB8, GL_RGB, kUB, 1}},
        {"sRGB unsized on ES 2", kGLES20, kSRGB, 3, {GL_SRGB_EXT, GL_SRGB_EXT, kUB, 0}},
        {"sRGB alpha unsized on ES 2", kGLES20, kSRGB, 4, {GL_SRGB_ALPHA_EXT, GL_SRGB_ALPHA_EXT, kUB, 0}},
        {"sRGB on ES 2 without sRGB framebuffers", kGLES20, 0, 63, {GL_SRGB_EXT, GL_RGB, kUB, 0}},
        {"ARGB sRGB on ES 2 keeps RGBA", kGLES20, kSRGB, 84, {GL_SRGB_EXT, GL_RGBA, kUB, 0}},
        {"sRGB on ES 2 with storage stays sized", kGLES20, kStorage | kSRGB, 4, {GL_SRGB8_ALPHA8, GL_RGBA, kUB, 1}},
        {"half float on ES 2", kGLES20, kStorage, 46, {GL_RG16F, GL_RG, GL_HALF_FLOAT_OES, 1}},
        {"half float", kGLES30, kES3, 48, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 1}},
        {"alpha with swizzle", kGLES30, kES3, 61, {GL_R8, GL_RED, kUB, 1}},
        {"alpha without swizzle is never stored", kGLES30, kES3 & ~kSwizzle, 61, {GL_ALPHA, GL_ALPHA, kUB, 0}},
        {"BGRA sRGB with swizzle", kGLES30, kES3, 64, {GL_SRGB8_ALPHA8, GL_RGBA, kUB, 1}},
        {"BGRA sRGB without swizzle", kGLES30, kES3 & ~kSwizzle, 64, {GL_SRGB8_ALPHA8, GL_BGRA_EXT, kUB, 1}},
        {"BGRA with swizzle", kGLES30, kES3, 66, {GL_RGBA8, GL_RGBA, kUB, 1}},
        {"BGRA with swizzle on ES 2", kGLES20, kSwizzle, 66, {GL_RGBA, GL_RGBA, kUB, 0}},
        {"BGRA on the desktop", kGL32, kES3 & ~kSwizzle, 66, {GL_RGBA8, GL_BGRA_EXT, kUB, 1}},
        {"BGRA stored", kGLES30, kES3 & ~kSwizzle, 66, {GL_BGRA8_EXT, GL_BGRA_EXT, kUB, 1}},
        {"BGRA unstored", kGLES20, 0, 66, {GL_BGRA_EXT, GL_BGRA_EXT, kUB, 0}},
        {"depth 16", kGLES30, kES3, 87, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 1}},
        {"depth 16 non-linear", kGLES30, kES3 | kNonlinear, 87, {GL_DEPTH_COMPONENT16_NONLINEAR_NV, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 1}},
        {"depth 24", kGLES30, kES3, 88, {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 1}},
        {"depth 24 missing", kGLES20, kNonlinear, 88, {GL_DEPTH_COMPONENT16_NONLINEAR_NV, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 0}},
        {"depth-stencil", kGLES30, kES3, 89, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 1}},
        {"depth-stencil unpacked", kGLES20, kDepth24, 89, {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 0}},
        {"depth-stencil unpacked without depth 24", kGLES20, 0, 89, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 0}},
        {"ETC2's first entry is ETC1 on ES 2", kGLES20, kStorage, 117, {GL_ETC1_RGB8_OES, 0, 0, 1}},
        {"ETC2", kGLES30, kES3, 117, {GL_COMPRESSED_RGB8_ETC2, 0, 0, 1}},
        {"ETC2 unstored", kGLES30, kES3 | kNoETC2, 117, {GL_COMPRESSED_RGB8_ETC2, 0, 0, 0}},
        {"EAC unstored", kGLES30, kES3 | kNoETC2, 127, {GL_COMPRESSED_SIGNED_RG11_EAC, 0, 0, 0}},
        {"ASTC ignores the ETC2 flag", kGLES30, kES3 | kNoETC2, 128, {GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, 0, 0, 1}},
        {"S3TC unstored", kGLES30, kES3 | kNoS3TC, 93, {GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 0, 0, 0}},
        {"S3TC's last entry unstored", kGLES30, kES3 | kNoS3TC, 98, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0}},
        {"RGTC ignores the S3TC flag", kGLES30, kES3 | kNoS3TC, 99, {GL_COMPRESSED_RED_RGTC1_EXT, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        GraphicsCaps caps;
        caps.gles.hasTextureStorage = (c.caps & kStorage) != 0;
        caps.gles.hasTextureSwizzle = (c.caps & kSwizzle) != 0;
        caps.hasSRGB = (c.caps & kSRGB) != 0;
        caps.gles.hasDepth24 = (c.caps & kDepth24) != 0;
        caps.gles.hasPackedDepthStencil = (c.caps & kPacked) != 0;
        caps.gles.hasNVDepthNonlinear = (c.caps & kNonlinear) != 0;
        caps.gles.noETC2TextureStorage = (c.caps & kNoETC2) != 0;
        caps.gles.noS3TCTextureStorage = (c.caps & kNoS3TC) != 0;
        GLTranslateTables tables;
        tables.Build(caps, c.level);
        const GLFormatDesc& d = tables.Get(c.entry);
        EXPECT_EQ(d.internalFormat, c.expected.internalFormat) << c.what;
        EXPECT_EQ(d.format, c.expected.format) << c.what;
        EXPECT_EQ(d.type, c.expected.type) << c.what;
        EXPECT_EQ(d.flags, c.expected.flags) << c.what;
    }
}

// Storage by entry: a format without immutable storage gets level 0 and the driver's chain; a target
// outside the texture dimensions gets no storage at all.
TEST(TexturesGLESInputTest, AllocationFollowsTheFormatEntry)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.hasTextureStorage = 1;
    caps.gles.hasTextureSwizzle = 0; // entry 61 becomes GL_ALPHA without storage
    api.translate.Build(caps, kGLES30);
    const struct
    {
        GLenum target;
        int32_t format, mips;
        int32_t levels, storage2D, storage3D, image2D, image3D, mipmaps;
    } cases[] = {
        {GL_TEXTURE_2D, 61, 9, 9, 0, 0, 1, 0, 1},
        {GL_TEXTURE_2D, 61, 1, 1, 0, 0, 1, 0, 0},
        {GL_TEXTURE_3D, 61, 3, 3, 0, 0, 0, 1, 1},
        {GL_TEXTURE_2D_ARRAY, 61, 1, 1, 0, 0, 0, 1, 0}, // an array follows its entry too
        {GL_TEXTURE_2D_ARRAY, 8, 3, 3, 0, 1, 0, 0, 0},
        {GL_TEXTURE_2D, 129, 9, 7, 1, 0, 0, 0, 0}, // 4x4 blocks: the last level allocated is 4x4
        {GL_TEXTURE_BUFFER, 8, 1, 1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        ClearFakeGLCalls();
        EXPECT_EQ(AllocateGLTexture(api, 5, c.target, c.format, c.mips, 256, 256, 4), c.levels) << c.format;
        EXPECT_EQ(FakeGLCalls("glTexStorage2D"), c.storage2D) << c.format << " " << c.target;
        EXPECT_EQ(FakeGLCalls("glTexStorage3D"), c.storage3D) << c.format << " " << c.target;
        EXPECT_EQ(FakeGLCalls("glTexImage2D"), c.image2D) << c.format << " " << c.target;
        EXPECT_EQ(FakeGLCalls("glTexImage3D"), c.image3D) << c.format << " " << c.target;
        EXPECT_EQ(FakeGLCalls("glGenerateMipmap"), c.mipmaps) << c.format << " " << c.target;
    }
    // A region of a volume reaches its slices; compressed regions stay two-dimensional.
    const struct
    {
        GLenum target;
        int32_t format;
        const char* call;
    } regions[] = {{GL_TEXTURE_3D, 8, "glTexSubImage3D"}, {GL_TEXTURE_2D, 8, "glTexSubImage2D"}, {GL_TEXTURE_2D, 129, "glCompressedTexSubImage2D"}};
    for (const auto& r : regions)
    {
        ClearFakeGLCalls();
        const std::vector<uint8_t> texels(256);
        UpdateGLTextureRegion(api, 5, r.target, r.format, 0, 0, 0, 1, 4, 4, 2, texels.size(), texels.data());
        EXPECT_EQ(FakeGLCalls(r.call), 1) << r.call;
        EXPECT_EQ(FakeGLCalls("glTexSubImage2D") + FakeGLCalls("glTexSubImage3D") + FakeGLCalls("glCompressedTexSubImage2D"), 1) << r.call;
    }
}

// The image calls of one level upload: which call, on which target, the level, the z offset (-1 for calls
// without one) and the format it names (the internal one, or the external one where the call takes that).
struct LevelCall
{
    const char* call;
    GLenum target;
    GLint level, z;
    GLenum format;
    bool operator==(const LevelCall& o) const
    {
        return std::strcmp(call, o.call) == 0 && target == o.target && level == o.level && z == o.z && format == o.format;
    }
};
std::ostream& operator<<(std::ostream& out, const LevelCall& c)
{
    return out << c.call << "(0x" << std::hex << c.target << ", " << std::dec << c.level << ", z " << c.z << ", 0x" << std::hex << c.format << ")" << std::dec;
}
std::vector<LevelCall> s_LevelCalls;
void RecordCompressedSubImage3D(GLenum t, GLint l, GLint, GLint, GLint z, GLsizei, GLsizei, GLsizei, GLenum f, GLsizei, const void*)
{
    s_LevelCalls.push_back({"glCompressedTexSubImage3D", t, l, z, f});
}
void RecordCompressedSubImage2D(GLenum t, GLint l, GLint, GLint, GLsizei, GLsizei, GLenum f, GLsizei, const void*)
{
    s_LevelCalls.push_back({"glCompressedTexSubImage2D", t, l, -1, f});
}
void RecordCompressedImage2D(GLenum t, GLint l, GLenum f, GLsizei, GLsizei, GLint, GLsizei, const void*)
{
    s_LevelCalls.push_back({"glCompressedTexImage2D", t, l, -1, f});
}
void RecordSubImage3D(GLenum t, GLint l, GLint, GLint, GLint z, GLsizei, GLsizei, GLsizei, GLenum f, GLenum, const void*)
{
    s_LevelCalls.push_back({"glTexSubImage3D", t, l, z, f});
}
void RecordSubImage2D(GLenum t, GLint l, GLint, GLint, GLsizei, GLsizei, GLenum f, GLenum, const void*)
{
    s_LevelCalls.push_back({"glTexSubImage2D", t, l, -1, f});
}
void RecordImage3D(GLenum t, GLint l, GLint f, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)
{
    s_LevelCalls.push_back({"glTexImage3D", t, l, -1, static_cast<GLenum>(f)});
}
void RecordImage2D(GLenum t, GLint l, GLint f, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)
{
    s_LevelCalls.push_back({"glTexImage2D", t, l, -1, static_cast<GLenum>(f)});
}

// One level of one face or slice goes up by the entry's storage, the format's kind and the dimension:
// sub-images into immutable storage and into every array, whole images otherwise; cube faces by their
// face targets, array slices by the z offset. OpenGL ES 2.0 names the external format where GL wants an
// unsized one.
TEST(TexturesGLESInputTest, LevelUploadsPickTheirCallByStorageKindAndDimension)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    GLFunctions& gl = api.gl;
    gl.glCompressedTexSubImage3D = &RecordCompressedSubImage3D;
    gl.glCompressedTexSubImage2D = &RecordCompressedSubImage2D;
    gl.glCompressedTexImage2D = &RecordCompressedImage2D;
    gl.glTexSubImage3D = &RecordSubImage3D;
    gl.glTexSubImage2D = &RecordSubImage2D;
    gl.glTexImage3D = &RecordImage3D;
    gl.glTexImage2D = &RecordImage2D;
    constexpr int32_t kASTC = 129, kRGBA8 = 8;
    constexpr GLenum kASTCInternal = GL_COMPRESSED_RGBA_ASTC_4x4;
    constexpr GLenum kFace2 = GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2;
    const struct
    {
        bool storage;
        uint32_t level;
        int32_t format;
        GLenum target;
        LevelCall expected;
    } cases[] = {
        {true, kGLES30, kASTC, GL_TEXTURE_2D_ARRAY, {"glCompressedTexSubImage3D", GL_TEXTURE_2D_ARRAY, 1, 2, kASTCInternal}},
        {true, kGLES30, kASTC, GL_TEXTURE_CUBE_MAP_ARRAY, {"glCompressedTexSubImage3D", GL_TEXTURE_CUBE_MAP_ARRAY, 1, 2, kASTCInternal}},
        {true, kGLES30, kASTC, GL_TEXTURE_2D, {"glCompressedTexSubImage2D", GL_TEXTURE_2D, 1, -1, kASTCInternal}},
        {true, kGLES30, kASTC, GL_TEXTURE_CUBE_MAP, {"glCompressedTexSubImage2D", kFace2, 1, -1, kASTCInternal}},
        {true, kGLES30, kRGBA8, GL_TEXTURE_2D_ARRAY, {"glTexSubImage3D", GL_TEXTURE_2D_ARRAY, 1, 2, GL_RGBA}},
        {true, kGLES30, kRGBA8, GL_TEXTURE_3D, {"glTexSubImage3D", GL_TEXTURE_3D, 1, 0, GL_RGBA}},
        {true, kGLES30, kRGBA8, GL_TEXTURE_CUBE_MAP, {"glTexSubImage2D", kFace2, 1, -1, GL_RGBA}},
        {false, kGLES30, kASTC, GL_TEXTURE_2D_ARRAY, {"glCompressedTexSubImage3D", GL_TEXTURE_2D_ARRAY, 1, 2, kASTCInternal}},
        {false, kGLES30, kASTC, GL_TEXTURE_CUBE_MAP, {"glCompressedTexImage2D", kFace2, 1, -1, kASTCInternal}},
        {false, kGLES30, kRGBA8, GL_TEXTURE_CUBE_MAP_ARRAY, {"glTexSubImage3D", GL_TEXTURE_CUBE_MAP_ARRAY, 1, 2, GL_RGBA}},
        {false, kGLES30, kRGBA8, GL_TEXTURE_3D, {"glTexImage3D", GL_TEXTURE_3D, 1, -1, GL_RGBA8}},
        {false, kGLES30, kRGBA8, GL_TEXTURE_2D, {"glTexImage2D", GL_TEXTURE_2D, 1, -1, GL_RGBA8}},
        {false, kGLES20, kRGBA8, GL_TEXTURE_CUBE_MAP, {"glTexImage2D", kFace2, 1, -1, GL_RGBA}},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    const std::vector<uint8_t> texels(256);
    for (const auto& c : cases)
    {
        caps.gles.hasTextureStorage = c.storage;
        api.SetLevel(c.level);
        api.translate.Build(caps, c.level);
        api.ActiveTextureUnit(1);
        api.BindTexture(1, 9, GL_TEXTURE_2D);
        s_LevelCalls.clear();
        UploadGLTextureLevel(api, 5, c.target, 2, c.format, 1, 4, 4, 3, texels.size(), texels.data());
        EXPECT_EQ(s_LevelCalls, std::vector<LevelCall>({c.expected})) << c.expected;
        EXPECT_EQ(api.GetBoundTexture(1), 9u) << "the unit's binding comes back";
        EXPECT_EQ(api.GetBoundTextureTarget(1), static_cast<GLenum>(GL_TEXTURE_2D));
    }
}

GLint s_Immutable = 0;
void ReportImmutable(GLenum, GLenum pname, GLint* params)
{
    if (pname == GL_TEXTURE_IMMUTABLE_FORMAT)
        *params = s_Immutable;
}

// Storage once made is not made again: allocating an immutable texture touches neither its storage nor
// its parameters, and answers the levels it would have allocated.
TEST(TexturesGLESInputTest, AllocatingAnImmutableTextureAgainChangesNothing)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    ASSERT_TRUE(GetGraphicsCaps().gles.hasTextureStorage);
    api.gl.glGetTexParameteriv = &ReportImmutable;
    api.BindTexture(0, 9, GL_TEXTURE_2D);
    for (const GLint immutable : {0, 1})
    {
        s_Immutable = immutable;
        ClearFakeGLCalls();
        EXPECT_EQ(AllocateGLTexture(api, 5, GL_TEXTURE_2D, 129, 9, 256, 256, 1), 7) << immutable;
        EXPECT_EQ(FakeGLCalls("glTexStorage2D"), immutable ? 0 : 1) << immutable;
        EXPECT_EQ(FakeGLCalls("glTexParameteri"), immutable ? 0 : 4) << immutable;
        EXPECT_EQ(api.GetBoundTexture(0), 9u) << immutable;
    }
}

std::vector<GLenum> s_TexParameterNames;
void RecordTexParameterName(GLenum, GLenum pname, GLint) { s_TexParameterNames.push_back(pname); }

// The base level is set where OpenGL ES 3 has it; the highest level wherever the mip range can be limited,
// an OpenGL ES 2.0 driver with the extension included, so a chain cut short at the block size is complete.
TEST(TexturesGLESInputTest, AllocationLimitsTheMipRangeWhereItCan)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES20;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    GraphicsCaps& caps = GetGraphicsCaps();
    api.gl.glTexParameteri = &RecordTexParameterName;
    const struct
    {
        uint8_t maxLevel, mipRange;
        bool base, max;
    } cases[] = {{1, 1, true, true}, {0, 1, false, true}, {0, 0, false, false}};
    for (const auto& c : cases)
    {
        caps.gles.hasTextureMaxLevel = c.maxLevel;
        caps.hasMipLevelRange = c.mipRange;
        s_TexParameterNames.clear();
        AllocateGLTexture(api, 5, GL_TEXTURE_2D, 129, 9, 256, 256, 1);
        const auto has = [](GLenum pname) { return std::find(s_TexParameterNames.begin(), s_TexParameterNames.end(), pname) != s_TexParameterNames.end(); };
        EXPECT_EQ(has(GL_TEXTURE_BASE_LEVEL), c.base) << int(c.maxLevel) << int(c.mipRange);
        EXPECT_EQ(has(GL_TEXTURE_MAX_LEVEL), c.max) << int(c.maxLevel) << int(c.mipRange);
    }
}

// Attaching a buffer to a buffer texture leaves the active unit's binding as it was.
TEST(TexturesGLESInputTest, AttachingABufferKeepsTheUnitBinding)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES31;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    ASSERT_NE(api.gl.glTexBuffer, nullptr);
    api.ActiveTextureUnit(2);
    api.BindTexture(2, 9, GL_TEXTURE_3D);
    ClearFakeGLCalls();
    AttachGLTextureBuffer(api, 5, GL_RGBA32F, 11);
    EXPECT_EQ(FakeGLCalls("glTexBuffer"), 1);
    EXPECT_EQ(api.GetBoundTexture(2), 9u);
    EXPECT_EQ(api.GetBoundTextureTarget(2), static_cast<GLenum>(GL_TEXTURE_3D));
    EXPECT_EQ(api.GetBoundTexture(0), 0u);
}

// Sizes and data from assets: every bad upload is refused with a report before any GL call.
TEST(TexturesGLESInputTest, BadUploadsAreRefusedBeforeAnyGLCall)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    TextureMapGLES textures(api);
    const std::vector<uint8_t> data(64);
    struct Case
    {
        const char* what;
        int32_t format, width, height, mips;
        size_t size;
        const char* report;
    };
    const Case cases[] = {
        {"data shorter than the image", kTexFormatRGBA32, 4, 4, 1, 63, "Texture 7 has 63 bytes of data where its 4x4 image with 1 mip levels needs 64; it is left empty."},
        {"data shorter than the mips", kTexFormatRGBA32, 4, 4, 2, 64, "Texture 7 has 64 bytes of data where its 4x4 image with 2 mip levels needs 80; it is left empty."},
        {"zero size", kTexFormatRGBA32, 0, 4, 1, 64, "Texture 7 of 0x4x1 with 1 mip levels is outside what the OpenGL ES device takes (1 to 16384); it is left empty."},
        {"over the limit", kTexFormatRGBA32, 16385, 1, 1, 64, "Texture 7 of 16385x1x1 with 1 mip levels is outside what the OpenGL ES device takes (1 to 16384); it is left empty."},
        {"unknown format", 999, 4, 4, 1, 64, "Texture 7 has format 999, which the OpenGL ES device cannot upload; it is left empty."},
        {"format without GL format", 37, 4, 4, 1, 64, "Texture 7 has format 37, which the OpenGL ES device cannot upload; it is left empty."},
    };
    for (const Case& c : cases)
    {
        ClearFakeGLCalls();
        GLTestCapture capture;
        EXPECT_FALSE(textures.UploadTexture(7, 2, c.format, data.data(), c.size, c.width, c.height, 1, c.mips, false)) << c.what;
        EXPECT_EQ(FakeGLTotalCalls(), 0) << c.what;
        EXPECT_TRUE(capture.Has(c.report)) << c.what << (capture.Count() ? ": " + capture.Messages()[0].message : "");
    }
    // The other dimensions: depth and layer counts are checked, and the data against every slice and level.
    const struct
    {
        const char* what;
        int32_t dimension, depth, mips;
        size_t size;
    } shapes[] = {
        {"3D without depth", 3, 0, 1, 64},
        {"3D data shorter than its depth mips", 3, 4, 2, 287},
        {"array without layers", 5, 0, 1, 64},
        {"array over the layer limit", 5, 1 << 20, 1, 64},
        {"cube array of a part cube", 6, 7, 1, 7 * 64},
    };
    const std::vector<uint8_t> big(512);
    for (const auto& c : shapes)
    {
        ClearFakeGLCalls();
        GLTestCapture capture;
        EXPECT_FALSE(textures.UploadTexture(7, c.dimension, kTexFormatRGBA32, big.data(), c.size, 4, 4, c.depth, c.mips, false)) << c.what;
        EXPECT_EQ(FakeGLTotalCalls(), 0) << c.what;
        EXPECT_EQ(capture.Count(), 1u) << c.what;
    }
    // A driver without sparse textures answers the 1 x 1 tile and keeps no sparse entry; the texture's record
    // still describes it.
    const SparseTextureInfo tile = textures.CreateSparseTexture(8, 256, 256, kTexFormatRGBA32, 1);
    EXPECT_EQ(tile.tileWidth, 1);
    EXPECT_EQ(tile.tileHeight, 1);
    EXPECT_FALSE(textures.ForgetSparseTexture(8));
    ClearFakeGLCalls();
    textures.UploadSparseTile(8, 0, 0, 0, data.data(), data.size());
    EXPECT_EQ(FakeGLTotalCalls(), 0);
    ASSERT_NE(textures.Find(8), nullptr);
    EXPECT_EQ(textures.Find(8)->width, 256);
    EXPECT_EQ(textures.Find(8)->mips, 1);
    // A region outside its level.
    ASSERT_TRUE(textures.UploadTexture(7, 2, kTexFormatRGBA32, data.data(), 64, 4, 4, 1, 1, false));
    ClearFakeGLCalls();
    GLTestCapture capture;
    EXPECT_FALSE(textures.UploadSubImage(7, kTexFormatRGBA32, data.data(), 64, 0, 2, 0, 4, 4));
    EXPECT_FALSE(textures.UploadSubImage(7, kTexFormatRGBA32, data.data(), 3, 0, 0, 0, 1, 1));
    EXPECT_EQ(FakeGLTotalCalls(), 0);
}

// A driver with 128 x 128 pages whose last sparse level is 2; the page commitments are noted.
struct Commitment
{
    GLint level, x, y, width, height;
    GLboolean commit;
    bool operator==(const Commitment& o) const
    {
        return level == o.level && x == o.x && y == o.y && width == o.width && height == o.height && commit == o.commit;
    }
};
std::vector<Commitment> s_Commitments;
GLint s_PageSize = 128;
void PageSize(GLenum, GLenum, GLenum, GLsizei, GLint* params) { *params = s_PageSize; }
void SparseLevels(GLenum, GLenum pname, GLint* params)
{
    if (pname == GL_NUM_SPARSE_LEVELS_EXT)
        *params = 2;
}
void RecordCommitment(GLenum, GLint level, GLint x, GLint y, GLint, GLsizei width, GLsizei height, GLsizei, GLboolean commit)
{
    s_Commitments.push_back({level, x, y, width, height, commit});
}

// A sparse texture is bound on unit 0 through the device, which keeps it there; a tile with data below the
// mip tail commits its page and fills it, one without data decommits it, one in the tail only fills.
TEST(TexturesGLESSparseTest, TilesCommitBelowTheMipTailThroughTheDevicesUnit0)
{
    GfxDeviceGLES device(11);
    ASSERT_TRUE(StartFakeDevice(device));
    GetGraphicsCaps().hasSparseTextures = 1;
    GLApi& api = device.GetApi();
    api.gl.glGetInternalformativ = &PageSize;
    api.gl.glGetTexParameteriv = &SparseLevels;
    api.gl.glTexPageCommitment = &RecordCommitment;
    s_Commitments.clear();
    api.ActiveTextureUnit(3);
    const TextureID id = device.CreateTextureID();
    const SparseTextureInfo tile = device.CreateSparseTexture(id, 256, 256, kTexFormatRGBA32, 4);
    EXPECT_EQ(tile.tileWidth, 128);
    EXPECT_EQ(tile.tileHeight, 128);
    ASSERT_NE(device.GetTextures().Find(id), nullptr);
    EXPECT_EQ(api.GetBoundTexture(0), device.GetTextures().Find(id)->name);
    EXPECT_EQ(api.GetActiveUnit(), 0);
    EXPECT_EQ(s_Commitments, std::vector<Commitment>({{2, 0, 0, 64, 64, GL_TRUE}})) << "the mip tail is resident from the start";

    const std::vector<uint8_t> texels(128 * 128 * 4);
    const struct
    {
        int32_t tileX, tileY, mip;
        bool data;
        std::vector<Commitment> commitments;
        int32_t fills;
    } cases[] = {
        {1, 0, 0, false, {{0, 128, 0, 128, 128, GL_FALSE}}, 0},
        {0, 0, 1, true, {{1, 0, 0, 128, 128, GL_TRUE}}, 1},
        {0, 0, 2, true, {}, 1},
        {1, 1, 0, true, {{0, 128, 128, 128, 128, GL_TRUE}}, 1},
    };
    for (const auto& c : cases)
    {
        s_Commitments.clear();
        api.ActiveTextureUnit(3);
        api.BindTexture(0, 0, GL_TEXTURE_2D);
        ClearFakeGLCalls();
        device.UploadSparseTextureTile(id, c.tileX, c.tileY, c.mip, c.data ? texels.data() : nullptr, static_cast<int32_t>(texels.size()), 0);
        EXPECT_EQ(s_Commitments, c.commitments) << c.tileX << "," << c.tileY << " mip " << c.mip;
        EXPECT_EQ(FakeGLCalls("glTexSubImage2D"), c.fills) << c.mip;
        EXPECT_EQ(api.GetBoundTexture(0), device.GetTextures().Find(id)->name);
    }
    device.DeleteTexture(id);
    EXPECT_FALSE(device.GetTextures().ForgetSparseTexture(id)) << "deleting the texture drops its sparse entry";
}

// A size that is not a whole number of pages on either axis is refused with the tile-size error, no storage
// and no sparse entry, and answers the 1 x 1 tile; a whole number of pages gets storage and its mip tail.
TEST(TexturesGLESSparseTest, SizesOffThePageGridAreRefused)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES31;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    GetGraphicsCaps().hasSparseTextures = 1;
    api.gl.glGetInternalformativ = &PageSize;
    api.gl.glGetTexParameteriv = &SparseLevels;
    api.gl.glTexPageCommitment = &RecordCommitment;
    s_PageSize = 256;
    TextureMapGLES textures(api);
    const struct
    {
        int32_t width, height;
        bool fits;
    } cases[] = {{1000, 1000, false}, {1024, 1000, false}, {1000, 1024, false}, {1024, 1024, true}};
    TextureID id = 20;
    for (const auto& c : cases)
    {
        s_Commitments.clear();
        ClearFakeGLCalls();
        GLTestCapture capture;
        const SparseTextureInfo tile = textures.CreateSparseTexture(++id, c.width, c.height, kTexFormatRGBA32, 11);
        EXPECT_EQ(tile.tileWidth, c.fits ? 256 : 1) << c.width << "x" << c.height;
        EXPECT_EQ(tile.tileHeight, c.fits ? 256 : 1) << c.width << "x" << c.height;
        EXPECT_EQ(textures.ForgetSparseTexture(id), c.fits) << c.width << "x" << c.height;
        EXPECT_EQ(FakeGLCalls("glTexStorage2D"), c.fits ? 1 : 0) << c.width << "x" << c.height;
        EXPECT_EQ(s_Commitments, c.fits ? std::vector<Commitment>({{2, 0, 0, 256, 256, GL_TRUE}}) : std::vector<Commitment>());
        const std::string report = "Sparse textures on OpenGL must be multiple of tile size. Tile size for this format is 256x256; trying to create "
                                   "texture of size " + std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(capture.Has(report.c_str()), !c.fits) << c.width << "x" << c.height;
        ASSERT_EQ(capture.Count(), c.fits ? 0u : 1u) << c.width << "x" << c.height;
        if (!c.fits)
        {
            EXPECT_EQ(capture.Messages()[0].mode & 1u, 1u) << "an error";
        }
    }
    s_PageSize = 128;
}

// The tile table is the process's: a second texture map over the same texture records finds it.
TEST(TexturesGLESSparseTest, TheTileTableServesEveryMapOfTheProcess)
{
    const bool madeIdMap = GetTextureIdMap() == nullptr;
    CreateTextureIdMap();
    {
        GfxDeviceGLES device(11);
        ASSERT_TRUE(StartFakeDevice(device));
        GetGraphicsCaps().hasSparseTextures = 1;
        GLApi& api = device.GetApi();
        api.gl.glGetInternalformativ = &PageSize;
        api.gl.glTexPageCommitment = &RecordCommitment;
        const TextureID id = device.CreateTextureID();
        device.CreateSparseTexture(id, 256, 256, kTexFormatRGBA32, 1);
        s_Commitments.clear();
        TextureMapGLES other(api);
        other.UploadSparseTile(id, 1, 1, 0, nullptr, 0);
        EXPECT_EQ(s_Commitments, std::vector<Commitment>({{0, 128, 128, 128, 128, GL_FALSE}}));
        device.DeleteTexture(id);
    }
    if (madeIdMap)
        DestroyTextureIdMap();
}

// Uploads on llvmpipe drawn back through the blit program into the device's 4 x 4 back buffer.
class TexturesGLESDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        m_Textures = &m_Device->GetTextures();
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearColor, ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0);
    }
    void TearDown() override
    {
        if (!m_Context || !m_Device)
            return;
        m_Blit.reset();
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }
    // The texture drawn over the target, then the target read back as RGBA32.
    std::vector<uint8_t> DrawAndRead(TextureID id)
    {
        if (!m_Blit)
        {
            m_Blit = std::make_unique<BlitProgramGLES>(m_Device->GetApi());
            m_Blit->Create(*m_Device, 1, 0);
        }
        m_Blit->DrawFull(*m_Device, id);
        std::vector<uint8_t> pixels(64);
        ImageReference image;
        ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        return pixels;
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    TextureMapGLES* m_Textures = nullptr;
    std::unique_ptr<BlitProgramGLES> m_Blit;
};

std::vector<uint8_t> Floats(std::initializer_list<float> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

TEST_F(TexturesGLESDrawTest, UploadsReadBackTheirTexels)
{
    // ETC2: differential mode, base red/green/blue 16 of 32, no differences, table 0, every index 0 (+2).
    const std::vector<uint8_t> etc2 = {0x80, 0x80, 0x80, 0x02, 0, 0, 0, 0};
    // ASTC: a void-extent block of one colour, 16-bit channels.
    const std::vector<uint8_t> astc = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x40, 0x40, 0xC0, 0xC0, 0xFF, 0xFF};
    struct Case
    {
        const char* what;
        int32_t format;
        std::vector<uint8_t> texel; // the image: one pixel, or the one block of a 4x4 image
        int32_t size;               // image edge
        uint8_t expected[4];
        int32_t tolerance;
    };
    const Case cases[] = {
        {"RGBA32", kTexFormatRGBA32, {10, 20, 30, 40}, 1, {10, 20, 30, 40}, 0},
        {"RGB24", kTexFormatRGB24, {200, 100, 50}, 1, {200, 100, 50, 255}, 0},
        {"RGB565", kTexFormatRGB565, {0x00, 0xF8}, 1, {255, 0, 0, 255}, 0},
        {"ARGB32", kTexFormatARGB32, {40, 10, 20, 30}, 1, {10, 20, 30, 40}, 0},
        {"Alpha8", kTexFormatAlpha8, {77}, 1, {0, 0, 0, 77}, 0},
        {"BGRA32", kTexFormatBGRA32, {30, 20, 10, 40}, 1, {10, 20, 30, 40}, 0},
        {"BGR24", kTexFormatBGR24, {50, 100, 200}, 1, {200, 100, 50, 255}, 0},
        {"Alpha16", kTexFormatAlpha16, {0x00, 0x80}, 1, {0, 0, 0, 128}, 1},
        {"ARGB4444", kTexFormatARGB4444, {0x21, 0x43}, 1, {0x33, 0x22, 0x11, 0x44}, 0},
        {"ARGBFloat", kTexFormatARGBFloat, Floats({0.4f, 0.1f, 0.2f, 0.3f}), 1, {26, 51, 77, 102}, 1},
        {"ETC2", kTexFormatETC2RGB, etc2, 4, {134, 134, 134, 255}, 1},
        {"ASTC", kTexFormatASTC4x4, astc, 4, {128, 64, 192, 255}, 1},
    };
    const int32_t before = m_Textures->Count();
    for (const Case& c : cases)
    {
        const TextureID id = m_Device->CreateTextureID();
        const std::vector<uint8_t>& data = c.texel;
        ASSERT_TRUE(m_Textures->UploadTexture(id, 2, c.format, data.data(), data.size(), c.size, c.size, 1, 1, false)) << c.what;
        const std::vector<uint8_t> result = DrawAndRead(id);
        for (int32_t channel = 0; channel < 4; ++channel)
            EXPECT_NEAR(result[channel], c.expected[channel], c.tolerance) << c.what << " channel " << channel;
    }
    EXPECT_EQ(m_Textures->Count(), before + 12);
}

// An uncompressed format the context cannot sample goes up converted to the first fallback it samples, whole
// or as a region, so its channels read right without the texture swizzle.
TEST_F(TexturesGLESDrawTest, FormatsTheContextCannotSampleGoUpConverted)
{
    struct SwizzleOff
    {
        int32_t saved = GetGraphicsCaps().gles.hasTextureSwizzle;
        SwizzleOff() { GetGraphicsCaps().gles.hasTextureSwizzle = 0; }
        ~SwizzleOff() { GetGraphicsCaps().gles.hasTextureSwizzle = saved; }
    } swizzleOff;
    struct Case
    {
        const char* what;
        int32_t format;
        std::vector<uint8_t> texel;
        int32_t uploaded; // the format the record names
        uint8_t expected[4];
        int32_t tolerance;
    };
    const Case cases[] = {
        {"ARGB32", kTexFormatARGB32, {40, 10, 20, 30}, kGLFormatRGBA8, {10, 20, 30, 40}, 0},
        {"ARGB4444", kTexFormatARGB4444, {0x21, 0x43}, 55, {0x33, 0x22, 0x11, 0x44}, 0},
        {"ARGBFloat", kTexFormatARGBFloat, Floats({0.4f, 0.1f, 0.2f, 0.3f}), 52, {26, 51, 77, 102}, 1},
    };
    for (const Case& c : cases)
        for (const bool region : {false, true})
        {
            const TextureID id = m_Device->CreateTextureID();
            const std::vector<uint8_t> black(c.texel.size(), 0);
            ASSERT_TRUE(m_Textures->UploadTexture(id, 2, c.format, region ? black.data() : c.texel.data(), c.texel.size(), 1, 1, 1, 1, false)) << c.what;
            if (region)
            {
                ASSERT_TRUE(m_Textures->UploadSubImage(id, c.format, c.texel.data(), c.texel.size(), 0, 0, 0, 1, 1)) << c.what;
            }
            EXPECT_EQ(m_Textures->Find(id)->format, c.uploaded) << c.what;
            const std::vector<uint8_t> result = DrawAndRead(id);
            for (int32_t channel = 0; channel < 4; ++channel)
                EXPECT_NEAR(result[channel], c.expected[channel], c.tolerance) << c.what << (region ? " region" : "") << " channel " << channel;
            m_Textures->Delete(id);
        }
}

TEST_F(TexturesGLESDrawTest, MipChainsAndRegions)
{
    const TextureID id = m_Device->CreateTextureID();
    // 4x4, 2x2, 1x1 levels in RGBA32.
    std::vector<uint8_t> data((16 + 4 + 1) * 4, 0);
    for (size_t i = 0; i < 16 * 4; i += 4)
        data[i] = 255;
    ASSERT_TRUE(m_Textures->UploadTexture(id, 2, kTexFormatRGBA32, data.data(), data.size(), 4, 4, 1, 3, false));
    EXPECT_EQ(m_Textures->Find(id)->mips, 3);
    const uint8_t green[4] = {0, 255, 0, 255};
    ASSERT_TRUE(m_Textures->UploadSubImage(id, kTexFormatRGBA32, green, 4, 0, 3, 3, 1, 1));
    const std::vector<uint8_t> result = DrawAndRead(id);
    EXPECT_EQ(result[0], 255);
    EXPECT_EQ(result[15 * 4 + 1], 255) << "the region landed in the top right texel";
    m_Textures->Delete(id);
    EXPECT_EQ(m_Textures->Find(id), nullptr);
}

// A stand-in for the texture library's decoders: every pixel of an image takes the image's first source byte
// as red, and each call is noted.
std::vector<int32_t> s_Warned;
std::vector<uint8_t> s_DecodedImages;
bool DecodeFirstByte(int32_t, int32_t width, int32_t height, const uint8_t* source, size_t, uint8_t* rgba)
{
    s_DecodedImages.push_back(source[0]);
    for (int32_t i = 0; i < width * height; ++i)
    {
        const uint8_t texel[4] = {source[0], 64, 0, 255};
        std::copy(texel, texel + 4, rgba + 4 * i);
    }
    return true;
}
const CompressedTextureDecoding kFirstByteDecoding = {[](int32_t format) { s_Warned.push_back(format); }, &DecodeFirstByte};

// A compressed format the context cannot sample is warned about once per upload and goes up as 8-bit RGBA
// through the installed decoders: cube faces in order, each face's levels consecutive in the data, a volume's
// depth images one by one, and regions alike.
TEST_F(TexturesGLESDrawTest, CompressedFormatsTheContextCannotSampleGoUpDecoded)
{
    constexpr int32_t kPVRTC4 = 32;
    const int32_t format = GLFormatFromTextureFormat(kPVRTC4, false);
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t saved = caps.formatCaps[format];
    caps.formatCaps[format] = 0;
    s_Warned.clear();
    s_DecodedImages.clear();
    SetCompressedTextureDecoding(&kFirstByteDecoding);
    GLApi& api = m_Device->GetApi();
    auto readTexel = [&](GLuint name, GLenum face, int32_t level, int32_t layer) {
        GLuint framebuffer = 0;
        api.gl.glGenFramebuffers(1, &framebuffer);
        api.BindFramebuffer(1, framebuffer);
        if (layer < 0)
            api.gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face, name, level);
        else
            api.gl.glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, name, level, layer);
        uint8_t pixel[4] = {};
        api.gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        api.BindFramebuffer(1, m_Target.framebuffer);
        api.gl.glDeleteFramebuffers(1, &framebuffer);
        return static_cast<int32_t>(pixel[0]);
    };

    // An 8 x 8 cube of 3 levels: level j of face f starts with 10 f + j.
    std::vector<uint8_t> cube;
    std::vector<uint8_t> expected;
    for (uint8_t face = 0; face < 6; ++face)
        for (int32_t level = 0; level < 3; ++level)
        {
            std::vector<uint8_t> blocks(GetGLFormatLevelSize(format, 8 >> level, 8 >> level), 0);
            blocks[0] = static_cast<uint8_t>(10 * face + level);
            expected.push_back(blocks[0]);
            cube.insert(cube.end(), blocks.begin(), blocks.end());
        }
    const TextureID cubeId = m_Device->CreateTextureID();
    m_Device->UploadTextureCube(cubeId, cube.data(), static_cast<int32_t>(cube.size()), static_cast<int32_t>(cube.size() / 6), 8, kPVRTC4, 3, 0);
    EXPECT_EQ(s_DecodedImages, expected);
    EXPECT_EQ(s_Warned, std::vector<int32_t>{kPVRTC4});
    const TextureGLES* record = m_Textures->Find(cubeId);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->format, GLFormatFromTextureFormat(kTexFormatRGBA32, false));
    EXPECT_EQ(record->engineFormat, kTexFormatRGBA32);
    EXPECT_EQ(record->mips, 3);
    EXPECT_EQ(record->depth, 6);
    EXPECT_EQ(readTexel(record->name, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 5, 2, -1), 52);
    EXPECT_EQ(readTexel(record->name, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, 0, -1), 20);

    // A volume of two depth images.
    std::vector<uint8_t> volume(2 * GetGLFormatLevelSize(format, 8, 8), 0);
    volume[0] = 7;
    volume[volume.size() / 2] = 9;
    const TextureID volumeId = m_Device->CreateTextureID();
    m_Device->UploadTexture3D(volumeId, volume.data(), static_cast<int32_t>(volume.size()), 8, 8, 2, kPVRTC4, 1, 0);
    ASSERT_NE(m_Textures->Find(volumeId), nullptr);
    EXPECT_EQ(readTexel(m_Textures->Find(volumeId)->name, 0, 0, 1), 9);

    // A region of a 2D texture.
    std::vector<uint8_t> image(GetGLFormatLevelSize(format, 8, 8), 0);
    image[0] = 30;
    const TextureID flat = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(flat, 2, image.data(), static_cast<int32_t>(image.size()), 8, 8, kPVRTC4, 1, 0, 0);
    image[0] = 200;
    m_Device->UploadTextureSubData2D(flat, image.data(), static_cast<int32_t>(image.size()), 0, 0, 0, 8, 8, kPVRTC4);
    ASSERT_NE(m_Textures->Find(flat), nullptr);
    EXPECT_EQ(readTexel(m_Textures->Find(flat)->name, GL_TEXTURE_2D, 0, -1), 200);
    EXPECT_EQ(s_Warned.size(), 3u) << "one warning a whole upload, none for a region";
    EXPECT_TRUE(CheckGLError(api, "test", __FILE__, __LINE__));

    SetCompressedTextureDecoding(nullptr);
    caps.formatCaps[format] = saved;
    for (TextureID id : {cubeId, volumeId, flat})
        m_Device->DeleteTexture(id);
}

// Uploads on llvmpipe read back through framebuffers over their layers.
class TexturesGLESTest : public MesaGLTest
{
protected:
    void TearDown() override
    {
        m_Textures.reset();
        MesaGLTest::TearDown();
    }

    std::unique_ptr<TextureMapGLES> m_Textures = nullptr;
};

// A region larger than the image writes only inside the image.
TEST_F(TexturesGLESTest, ReadbackIsClippedToImageAndFramebuffer)
{
    const float red[4] = {1, 0, 0, 1};
    m_Api.Clear(GL_COLOR_BUFFER_BIT, red, false, 0, 1.0f);
    // A 2x2 image inside a larger block whose guard bytes must stay untouched.
    std::vector<uint8_t> block(4 * 4 * 4, 0xAB);
    ImageReference image;
    ImageReferenceInit(image, 2, 2, 16, kTexFormatRGBA32, block.data());
    // Framebuffer pixel (0, 0) lands at (1, 1); the rest of the region lies outside one or the other.
    EXPECT_TRUE(ReadbackImageGLES(m_Api, image, -1, -1, 100, 100, 0, 0, 4, 4));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const uint8_t* p = &block[static_cast<size_t>(y * 16 + x * 4)];
            const bool inside = x == 1 && y == 1;
            EXPECT_EQ(p[0], inside ? 255 : 0xAB) << x << "," << y;
        }
    EXPECT_FALSE(ReadbackImageGLES(m_Api, image, 10, 10, 4, 4, 0, 0, 4, 4)) << "nothing of the region is in the framebuffer";
    EXPECT_FALSE(ReadbackImageGLES(m_Api, image, 0, 0, 4, 4, 5, 0, 4, 4)) << "nothing of the region is in the image";
}
// Array and 3D uploads put each layer and depth slice in its place: each is read back through a
// framebuffer over that layer.
TEST_F(TexturesGLESTest, ArrayAndVolumeLayersLandInOrder)
{
    m_Textures = std::make_unique<TextureMapGLES>(m_Api);
    auto readLayer = [&](TextureID id, int32_t layer) {
        GLuint framebuffer = 0;
        m_Api.gl.glGenFramebuffers(1, &framebuffer);
        m_Api.BindFramebuffer(1, framebuffer);
        m_Api.gl.glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_Textures->Find(id)->name, 0, layer);
        uint8_t pixel[4] = {};
        m_Api.gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        m_Api.BindFramebuffer(1, m_Target.framebuffer);
        m_Api.gl.glDeleteFramebuffers(1, &framebuffer);
        return std::vector<uint8_t>(pixel, pixel + 4);
    };
    // Three 2x2 layers of one colour each, then a 2x2x2 volume with its 1x1x1 level.
    std::vector<uint8_t> layers;
    for (uint8_t layer = 0; layer < 3; ++layer)
        for (int32_t texel = 0; texel < 4; ++texel)
            layers.insert(layers.end(), {static_cast<uint8_t>(40 * (layer + 1)), 0, 0, 255});
    ASSERT_TRUE(m_Textures->UploadTexture(1, 5, kTexFormatRGBA32, layers.data(), layers.size(), 2, 2, 3, 1, false));
    EXPECT_EQ(m_Textures->Find(1)->depth, 3);
    for (int32_t layer = 0; layer < 3; ++layer)
        EXPECT_EQ(readLayer(1, layer)[0], 40 * (layer + 1)) << "layer " << layer;
    std::vector<uint8_t> volume;
    for (uint8_t slice = 0; slice < 2; ++slice)
        for (int32_t texel = 0; texel < 4; ++texel)
            volume.insert(volume.end(), {0, static_cast<uint8_t>(100 + 50 * slice), 0, 255});
    volume.insert(volume.end(), {0, 0, 9, 255});
    ASSERT_TRUE(m_Textures->UploadTexture(2, 3, kTexFormatRGBA32, volume.data(), volume.size(), 2, 2, 2, 2, false));
    EXPECT_EQ(readLayer(2, 0)[1], 100);
    EXPECT_EQ(readLayer(2, 1)[1], 150);
    EXPECT_TRUE(CheckGLError(m_Api, "test", __FILE__, __LINE__));
}
} // namespace

// With only the dimension's own target as a candidate (every dimension in this build) the probe answers
// that target without asking GL, and keeps the answer for the dimension.
TEST(TexturesGLESInputTest, TheTargetProbeAnswersTheStandardTargetWithOneCandidate)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    EXPECT_EQ(api.TestFramebuffer(), kGLNoFramebuffer);
    for (int32_t dimension = 0; dimension < kGLTextureDimensionCount; ++dimension)
        EXPECT_EQ(api.TextureTargetProbe(dimension).method, kGLTargetMethodUndecided) << dimension;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    ClearFakeGLCalls();
    const struct
    {
        int32_t dimension;
        GLenum target;
    } cases[] = {{2, GL_TEXTURE_2D}, {3, GL_TEXTURE_3D}, {4, GL_TEXTURE_CUBE_MAP}, {5, GL_TEXTURE_2D_ARRAY},
        {6, GL_TEXTURE_CUBE_MAP_ARRAY}, {7, GL_TEXTURE_BUFFER}, {0, 0}, {1, 0}, {9, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(ProbeGLTextureTarget(api, c.dimension, 12), c.target) << c.dimension;
        if (c.dimension < kGLTextureDimensionCount)
        {
            EXPECT_EQ(api.TextureTargetProbe(c.dimension).method, kGLTargetMethodStandard) << c.dimension;
        }
    }
    EXPECT_EQ(FakeGLTotalCalls(), 0);
}

namespace
{
// A GL in which a texture name takes the target of its first bind and attaches completely only on it.
std::map<GLuint, GLenum> s_NameTargets;
GLenum s_AttachTarget = 0;
GLuint s_AttachName = 0;
void BindTextureByTarget(GLenum target, GLuint name)
{
    if (name)
        s_NameTargets.emplace(name, target);
}
void AttachByTarget(GLenum, GLenum, GLenum target, GLuint name, GLint)
{
    s_AttachTarget = target;
    s_AttachName = name;
}
GLenum StatusByTarget(GLenum)
{
    auto it = s_NameTargets.find(s_AttachName);
    return it != s_NameTargets.end() && it->second == s_AttachTarget ? GL_FRAMEBUFFER_COMPLETE : GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
}
} // namespace

// A driver that binds any name to any target without an error leaves the framebuffer test: the probe makes
// its test framebuffer once, binds it for reading and puts the read binding back, and deletes its test
// textures.
TEST(TexturesGLESInputTest, TheTargetProbeFallsToTheFramebufferTestWhenBindsNeverFail)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    s_NameTargets.clear();
    api.gl.glBindTexture = &BindTextureByTarget;
    api.gl.glFramebufferTexture2D = &AttachByTarget;
    api.gl.glCheckFramebufferStatus = &StatusByTarget;
    GLTextureTargetProbe& probe = api.TextureTargetProbe(2);
    probe.extraTargets[0] = GL_TEXTURE_2D_MULTISAMPLE;
    probe.extraTargetCount = 1;
    const GLFramebufferGLES reading = GetBoundGLFramebuffer(api, 1);
    ClearFakeGLCalls();

    const GLuint native = 900;
    s_NameTargets[native] = GL_TEXTURE_2D_MULTISAMPLE;
    EXPECT_EQ(ProbeGLTextureTarget(api, 2, native), static_cast<GLenum>(GL_TEXTURE_2D_MULTISAMPLE));
    EXPECT_EQ(probe.method, kGLTargetMethodFramebuffer);
    EXPECT_EQ(FakeGLCalls("glGenTextures"), 2);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 2);
    EXPECT_EQ(FakeGLCalls("glGenFramebuffers"), 1);
    EXPECT_NE(api.TestFramebuffer(), kGLNoFramebuffer);
    EXPECT_EQ(GetBoundGLFramebuffer(api, 1), reading);

    s_NameTargets[native + 1] = GL_TEXTURE_2D;
    EXPECT_EQ(ProbeGLTextureTarget(api, 2, native + 1), static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(FakeGLCalls("glGenFramebuffers"), 1) << "the test framebuffer is made once";
    EXPECT_EQ(FakeGLCalls("glGenTextures"), 2) << "the method stays with the dimension";
}

// On a real driver a name bound to another target than its own is an error, which is how the probe tells a
// multisampled native texture from a plain one.
TEST_F(TexturesGLESTest, TheTargetProbeTellsANativeTexturesTargetByItsBindError)
{
    GLTextureTargetProbe& probe = m_Api.TextureTargetProbe(2);
    probe.extraTargets[0] = GL_TEXTURE_2D_MULTISAMPLE;
    probe.extraTargetCount = 1;
    GLuint names[2] = {};
    m_Api.gl.glGenTextures(2, names);
    m_Api.gl.glBindTexture(GL_TEXTURE_2D, names[0]);
    m_Api.gl.glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, names[1]);
    const auto storageMultisample = reinterpret_cast<PFNGLTEXSTORAGE2DMULTISAMPLEPROC>(GetGLProcAddress("glTexStorage2DMultisample"));
    ASSERT_NE(storageMultisample, nullptr);
    storageMultisample(GL_TEXTURE_2D_MULTISAMPLE, 1, GL_RGBA8, 4, 4, GL_TRUE);
    m_Api.gl.glBindTexture(GL_TEXTURE_2D, 0);
    m_Api.gl.glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
    const int32_t unit = std::max(m_Api.GetActiveUnit(), 0);
    const GLuint bound = m_Api.GetBoundTexture(unit);

    EXPECT_EQ(ProbeGLTextureTarget(m_Api, 2, names[1]), static_cast<GLenum>(GL_TEXTURE_2D_MULTISAMPLE));
    EXPECT_EQ(probe.method, kGLTargetMethodBindError);
    EXPECT_EQ(ProbeGLTextureTarget(m_Api, 2, names[0]), static_cast<GLenum>(GL_TEXTURE_2D));
    GLint actual = -1;
    m_Api.gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &actual);
    EXPECT_EQ(static_cast<GLuint>(actual), bound) << "the unit's binding is put back";
    EXPECT_EQ(m_Api.gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    m_Api.gl.glDeleteTextures(2, names);
}

namespace
{
struct CopiedImage
{
    GLint sourceLevel, sourceZ, destinationLevel, destinationZ;
    GLsizei width, height, depth;
    bool operator==(const CopiedImage& o) const
    {
        return sourceLevel == o.sourceLevel && sourceZ == o.sourceZ && destinationLevel == o.destinationLevel && destinationZ == o.destinationZ &&
            width == o.width && height == o.height && depth == o.depth;
    }
};
std::vector<CopiedImage> s_CopiedImages;
void RecordImageCopy(GLuint, GLenum, GLint sourceLevel, GLint, GLint, GLint sourceZ, GLuint, GLenum, GLint destinationLevel, GLint, GLint,
    GLint destinationZ, GLsizei width, GLsizei height, GLsizei depth)
{
    s_CopiedImages.push_back({sourceLevel, sourceZ, destinationLevel, destinationZ, width, height, depth});
}
} // namespace

// An image copy is one call per slice and level: array slices one image deep each, a volume's depth halving
// with its levels; nothing without image copies or without a slice.
TEST(TexturesGLESInputTest, ImageCopiesGoSliceBySliceAndLevelByLevel)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    api.gl.glCopyImageSubData = &RecordImageCopy;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.copyTextureMask = 31;
    const struct
    {
        const char* name;
        GLImageCopy copy;
        std::vector<CopiedImage> calls;
    } cases[] = {
        {"array", {1, GL_TEXTURE_2D_ARRAY, 2, GL_TEXTURE_2D_ARRAY, 2, 3, 0, 0, 0, 0, 0, 0, 0, 1, 8, 4, 1},
            {{0, 0, 0, 1, 8, 4, 1}, {1, 0, 1, 1, 4, 2, 1}, {0, 1, 0, 2, 8, 4, 1}, {1, 1, 1, 2, 4, 2, 1}, {0, 2, 0, 3, 8, 4, 1}, {1, 2, 1, 3, 4, 2, 1}}},
        {"volume", {1, GL_TEXTURE_3D, 2, GL_TEXTURE_3D, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 4}, {{0, 0, 0, 0, 8, 8, 4}, {1, 0, 1, 0, 4, 4, 2}, {2, 0, 2, 0, 2, 2, 1}}},
        {"into a 2D texture", {1, GL_TEXTURE_3D, 2, GL_TEXTURE_2D, 1, 1, 1, 0, 0, 2, 0, 0, 0, 0, 4, 4, 4}, {{1, 2, 0, 0, 4, 4, 1}}},
        {"no slice", {1, GL_TEXTURE_2D, 2, GL_TEXTURE_2D, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 1}, {}},
    };
    for (const auto& c : cases)
    {
        s_CopiedImages.clear();
        CopyGLImage(api, c.copy);
        EXPECT_EQ(s_CopiedImages, c.calls) << c.name;
    }
    caps.copyTextureMask = 0;
    s_CopiedImages.clear();
    CopyGLImage(api, cases[0].copy);
    EXPECT_TRUE(s_CopiedImages.empty());
}

// The device's unit record: a sampler goes to GL only when the unit's key changes, the used-unit count grows
// to the highest unit bound, and a state reset forgets it all.
TEST(TexturesGLESInputTest, TheDeviceUnitsBindSamplersOnKeyChangesAndCountTheirUnits)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES31;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    SamplerObjectsGLES samplers;
    TextureUnitsGLES units;
    EXPECT_EQ(units.UsedUnits(), 0);
    const struct
    {
        int32_t unit;
        GLuint name;
        GLenum target;
        uint32_t key;
        int samplerBinds;
        int usedUnits;
    } steps[] = {
        {3, 7, GL_TEXTURE_3D, 5, 1, 4},
        {3, 7, GL_TEXTURE_3D, 5, 0, 4},
        {3, 8, GL_TEXTURE_2D, 6, 1, 4},
        {1, 9, GL_TEXTURE_2D, kGLNoSamplerKey, 0, 4}, // sampler 0 is bound there already
        {1, 9, GL_TEXTURE_2D, kGLNoSamplerKey, 0, 4},
        {6, 9, GL_TEXTURE_2D, 600, 0, 7},
        {6, 9, GL_TEXTURE_2D, 5, 1, 7},
    };
    for (const auto& s : steps)
    {
        ClearFakeGLCalls();
        units.Bind(api, samplers, s.unit, s.name, s.target, s.key);
        EXPECT_EQ(FakeGLCalls("glBindSampler"), s.samplerBinds) << s.unit << " " << s.key;
        EXPECT_EQ(units.UsedUnits(), s.usedUnits) << s.unit;
        EXPECT_EQ(units.Name(s.unit), s.name);
        EXPECT_EQ(units.Target(s.unit), s.target);
        EXPECT_EQ(units.SamplerKey(s.unit), s.key);
        EXPECT_EQ(api.GetBoundTexture(s.unit), s.name);
    }
    EXPECT_EQ(samplers.Count(), 2);
    units.Forget();
    EXPECT_EQ(units.UsedUnits(), 0);
    EXPECT_EQ(units.Name(3), 0u);
    ClearFakeGLCalls();
    units.Bind(api, samplers, 1, 9, GL_TEXTURE_2D, kGLNoSamplerKey);
    EXPECT_EQ(FakeGLCalls("glBindSampler"), 0) << "the GL cache still holds sampler 0 on the unit";
    EXPECT_EQ(units.SamplerKey(1), kGLNoSamplerKey);
    EXPECT_EQ(units.UsedUnits(), 2);
}

// A texture deleted outside the device's records (a surface's) leaves its name in the unit record; the name may
// come back for a new texture, which must still be bound.
TEST(TexturesGLESInputTest, TheDeviceUnitsRebindANameDeletedElsewhere)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    SamplerObjectsGLES samplers;
    TextureUnitsGLES units;
    units.Bind(api, samplers, 0, 4, GL_TEXTURE_2D, kGLNoSamplerKey);
    units.Bind(api, samplers, 2, 7, GL_TEXTURE_2D, kGLNoSamplerKey);
    GLuint surface = 7;
    DeleteGLTexture(api, surface);
    ASSERT_EQ(api.GetBoundTexture(2), 0u);
    units.Bind(api, samplers, 2, 7, GL_TEXTURE_2D, kGLNoSamplerKey);
    EXPECT_EQ(api.GetBoundTexture(2), 7u);
}

// Deleting a texture bound on two units leaves both empty, keeps the active unit and names it gone.
TEST(TexturesGLESInputTest, DeletingATextureUnbindsItFromEveryUnit)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    api.BindTexture(0, 9, GL_TEXTURE_2D);
    api.BindTexture(3, 9, GL_TEXTURE_2D);
    api.BindTexture(1, 5, GL_TEXTURE_2D);
    api.ActiveTextureUnit(2);
    GLuint name = 9;
    DeleteGLTexture(api, name);
    EXPECT_EQ(api.GetBoundTexture(0), 0u);
    EXPECT_EQ(api.GetBoundTexture(3), 0u);
    EXPECT_EQ(api.GetBoundTexture(1), 5u);
    EXPECT_EQ(api.GetActiveUnit(), 2);
    EXPECT_EQ(name, kGLNoName);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 1);
}
