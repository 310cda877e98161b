/*
 * Checks the table that describes graphics formats, and the functions reading it, by row number:
 * names, fallbacks, predicates and memory sizes. Sizes are computed by two separate sets of
 * functions, one taking graphics formats and one taking texture format numbers, and their minimum
 * sizes can differ for the same kind of compression. The same number therefore means different
 * formats depending on which function receives it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// Lets the tests address table rows by plain number.
GfxFormat F(int32_t value) { return static_cast<GfxFormat>(value); }

TEST(TextureFormat, NamesAreBuiltFromTheRows)
{
    const struct
    {
        int32_t format;
        const char* name;
    } cases[] = {
        {0, "None"}, {1, "R8 sRGB"}, {4, "RGBA8 sRGB"}, {8, "RGBA8 UNorm"}, {12, "RGBA8 SNorm"}, {16, "RGBA8 UInt"}, {20, "RGBA8 SInt"},
        {22, "RG16 UNorm"}, {40, "RGBA32 UInt"}, {44, "RGBA32 SInt"}, {45, "R16 SFloat"}, {52, "RGBA32 SFloat"},
        {53, "R5G6B5 UNorm"}, {57, "RGB10A2 UInt"}, {59, "RGB9E5 UFloat"}, {61, "Alpha8 UNorm"}, {62, "Alpha16 UNorm"},
        {63, "BGR8 sRGB"}, {84, "ARGB8 sRGB"}, {86, "ARGB32 SFloat"}, {89, "D24 UInt S8 UInt"}, {92, "S8 UInt"},
        {94, "RGB Compressed DXT1 UNorm"}, {100, "R Compressed BC4 SNorm"}, {103, "RGB Compressed BC6H UFloat"},
        {104, "RGB Compressed BC6H SFloat"}, {107, "RGB Compressed PVRTC 2BPP sRGB"},
        {121, "RGBA Compressed ETC2 punchthrough UNorm"}, {125, "R Compressed EAC SNorm"}, {139, "RGBA Compressed ASTC12X12 UNorm"},
        {140, "YUV"}, {143, "RGBA4"}, {145, "YUV"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(GetGfxFormatName(F(c.format)).c_str()), c.name) << "format " << c.format;
}

TEST(TextureFormat, GeneratedRowsFollowTheirGroups)
{
    // Row 23: 16-bit UNorm, three channels.
    const TextureFormatDesc& rgb16 = GetTextureFormatDescription(F(23));
    // Three channels of two bytes make 6. The row falls back to the four-channel row 24, and the
    // alpha it lacks reads as one.
    EXPECT_EQ(rgb16.blockBytes, 6);
    EXPECT_EQ(rgb16.fallbackFormat, 24u);
    EXPECT_EQ(rgb16.alphaFormat, 24u);
    EXPECT_EQ(rgb16.swizzle[3], static_cast<uint32_t>(kSwizzleOne));
    EXPECT_EQ(GetTextureFormatDescription(F(38)).fallbackFormat, 0u) << "32-bit UInt rows have no fallback";
    EXPECT_EQ(GetTextureFormatDescription(F(48)).fallbackFormat, 52u);
    EXPECT_EQ(GetTextureFormatDescription(F(5)).textureFormat, 63u);
    EXPECT_EQ(GetTextureFormatDescription(F(48)).renderTextureFormat, 2u);
    // Row 47 has no render texture format although its neighbour 48 has one.
    EXPECT_EQ(GetTextureFormatDescription(F(47)).renderTextureFormat, static_cast<uint32_t>(kRTFormatNone));
    EXPECT_EQ(GetTextureFormatOfGfxFormat(F(66)), kTexFormatBGRA32);
    EXPECT_EQ(GetMinimumDimension(F(107)), 16);
    EXPECT_EQ(GetMinimumDimension(F(128)), 1);
}

TEST(TextureFormat, Predicates)
{
    EXPECT_TRUE(IsAlphaOnlyFormat(F(61)));
    // A combined depth and stencil row answers yes to both questions.
    EXPECT_TRUE(IsDepthFormat(F(89)) && IsStencilFormat(F(89)));
    EXPECT_TRUE(IsFloat32Format(F(52)) && !IsFloat16Format(F(52)));
    EXPECT_TRUE(IsFloat16Format(F(48)));
    EXPECT_FALSE(IsFloat32Format(F(0))) << "no components";
    EXPECT_TRUE(IsIntegerTypedFormat(F(52))) << "float rows are not normalised";
    EXPECT_FALSE(IsIntegerTypedFormat(F(8)));
    EXPECT_TRUE(IsSRGBFormat(F(128)) && !IsSRGBFormat(F(129)));
    EXPECT_TRUE(IsCompressedFormat(F(117)) && !IsCompressedFormat(F(140)));
    // 37 and 60 are uncompressed numbers close to compressed ones; 59 sits right at the edge.
    EXPECT_FALSE(IsCompressedTextureFormat(37));
    EXPECT_FALSE(IsCompressedTextureFormat(60));
    EXPECT_TRUE(IsCompressedTextureFormat(59));
    // 1001 has a size of one byte per pixel, yet does not count as an image format.
    EXPECT_FALSE(IsImageFormat(1001));
    EXPECT_FALSE(IsImageFormat(9 + 1)) << "DXT1";
    EXPECT_TRUE(IsImageFormat(1002));
    EXPECT_EQ(TextureFormatBytesPerPixel(1001), 1);
    // The usage number is not itself the bit number: usage 2 maps to bit 5.
    EXPECT_EQ(GetFormatUsageBit(2).bit, 5);
    EXPECT_EQ(GetFormatUsageBit(3).mask, 8);
}

TEST(TextureFormat, ImageSizesOfBothRules)
{
    // At 2 bits per pixel, 16 x 16 takes 64 bytes here, while 16 x 8 takes 32 under the texture
    // rule below.
    EXPECT_EQ(ComputeGfxFormatImageSize(1, 1, F(107)), 64u) << "PVRTC 2bpp clamps both sides to 16";
    EXPECT_EQ(ComputeTextureSize(1, 1, 30), 32u) << "the texture rule clamps to 16 x 8";
    // Five pixels need two 4-pixel blocks each way: 2 x 2 x 8 bytes = 32.
    EXPECT_EQ(ComputeGfxFormatImageSize(5, 5, F(93)), 32u);
    EXPECT_EQ(ComputeTextureSize(5, 5, 10), 32u);
    EXPECT_EQ(ComputeGfxFormatImageSize(5, 5, F(115)), 32u) << "ATC counts whole blocks";
    EXPECT_EQ(ComputeGfxFormatImageSize(1, 1, F(119)), 8u) << "ETC2 has a one-block minimum";
    EXPECT_EQ(ComputeGfxFormatImageSize(10, 10, F(130)), 64u);
    EXPECT_EQ(ComputeGfxFormatImageSize(3, 2, F(8)), 24u);
    EXPECT_EQ(ComputeGfxFormatImageSize(0, 2, F(8)), 0u);
    // Sixteen bytes per pixel: 2 x 2 x 3 x 16 = 192.
    EXPECT_EQ(ComputeGfxFormatVolumeSize(2, 2, 3, F(52)), 192u);
    for (int32_t format : {4, 10, 30, 48, 1000})
    {
        EXPECT_EQ(ComputeTextureSize(0, 10, format), 0u);
        EXPECT_EQ(ComputeTextureSize(10, 0, format), 0u);
    }
    // These numbers give size 0 even for a real 64 x 64 image, so 0 does not always mean an empty
    // one.
    for (int32_t format : {28, 29, 37, 38, 39, 40})
        EXPECT_EQ(ComputeTextureSize(64, 64, format), 0u) << format;
    // Format 47 takes one byte per pixel with sides raised to at least 4 but not rounded up to
    // whole blocks: 7 x 7 = 49, and 2 x 2 counts as 4 x 4 = 16.
    EXPECT_EQ(ComputeTextureSize(7, 7, 47), 49u);
    EXPECT_EQ(ComputeTextureSize(2, 2, 47), 16u);
    EXPECT_EQ(ComputeTextureSize(2, 2, 45), 8u);
    EXPECT_EQ(ComputeTextureSize(10, 10, 49), 64u);
    // Thirteen pixels spill into a second 12-pixel block each way, giving four blocks of 16 bytes.
    EXPECT_EQ(ComputeTextureSize(13, 13, 59), 16u * 4);
    EXPECT_EQ(ComputeTextureSize(3, 3, 21), 18u);
    EXPECT_EQ(ComputeTextureSize(3, 2, 1002), 12u);
    // 65536 x 65536 is 2^32, which would already wrap to 0 in 32 bits.
    EXPECT_EQ(ComputeTextureSize(65536, 65536, 20), 65536ull * 65536ull * 16) << "sizes are 64-bit";
}
} // namespace
