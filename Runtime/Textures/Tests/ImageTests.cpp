/*
 * Pins down the image helpers with buffers small enough to work out by hand. The tests start with
 * references and owned images, move on to sub-images and mip sizes, and end with operations that
 * write pixels: blits, mip generation, block copies and edge padding. Several fill a buffer with a
 * marker value first, so that bytes an operation wrote can be told from bytes it left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/Image.h"
#include "Testing/LogCapture.h"

namespace
{
TEST(Image, ReferencesHoldPixelsOnlyOfImageFormats)
{
    uint8_t pixels[64] = {};
    // RGB9E5 has no conversion kernel but is an image format all the same.
    const std::pair<int32_t, bool> cases[] = {{9, false}, {10, false}, {1001, false}, {kTexFormatRGBA32, true}, {22, true}, {1002, true}};
    for (const auto& [format, kept] : cases)
    {
        // With a format that is not accepted the reference drops the caller's pointer, so a null
        // check on pixels and ImageHasData give the same answer.
        ImageReference image;
        ImageReferenceInit(image, 2, 2, 8, format, pixels);
        EXPECT_EQ(ImageHasData(image), kept) << format;
        EXPECT_EQ(image.pixels != nullptr, kept) << format;
    }
}

TEST(Image, OwnedImagesAndReformat)
{
    Image image(4, 4, kTexFormatRGBA32);
    ASSERT_TRUE(ImageHasData(image));
    EXPECT_EQ(image.rowBytes, 16);
    // Four rows of 16 bytes end at offset 64; the allocation goes on for at least 16 bytes beyond.
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(image.pixels[64 + i], 0) << "the tail after the pixels is zeroed";

    Image big(8, 8, kTexFormatRGBA32);
    uint8_t* block = big.pixels;
    // Without the exact flag the 256-byte block is kept for an image that needs only 64, but the
    // row size must still be recomputed from 32 to 16.
    big.Reformat(4, 4, kTexFormatRGBA32, false);
    EXPECT_EQ(big.pixels, block) << "a smaller image fits the block";
    EXPECT_EQ(big.rowBytes, 16);
    big.Reformat(2, 2, kTexFormatRGBA32, true);
    EXPECT_TRUE(ImageHasData(big)) << "exact reformat reallocates";

    // Zero width and block-compressed formats both leave an image without data, so callers have to
    // test ImageHasData before using pixels.
    Image none(0, 4, kTexFormatRGBA32);
    EXPECT_FALSE(ImageHasData(none));
    Image compressed(4, 4, kTexFormatDXT1);
    EXPECT_FALSE(ImageHasData(compressed));

    std::memset(image.pixels, 7, 64);
    Image copy;
    copy.CopyFrom(image, false);
    ASSERT_TRUE(ImageHasData(copy));
    EXPECT_EQ(copy.width, 4);
    EXPECT_EQ(std::memcmp(copy.pixels, image.pixels, 64), 0);
}

TEST(Image, SubImagesClipToTheImage)
{
    Image image(16, 8, kTexFormatRGBA32);
    const ImageReference left = ImageSubImage(image, -5, 0, 10, 4);
    EXPECT_EQ(left.width, 10) << "a negative x moves the start without shortening the width";
    EXPECT_EQ(left.pixels, image.pixels);
    // The size is cut to what remains right of and below the start: 16 - 2 = 14 and 8 - 3 = 5. A
    // row is 64 bytes, so the start lies 3 * 64 + 2 * 4 bytes in.
    const ImageReference inner = ImageSubImage(image, 2, 3, 100, 100);
    EXPECT_EQ(inner.width, 14);
    EXPECT_EQ(inner.height, 5);
    EXPECT_EQ(inner.pixels, image.pixels + 3 * 64 + 2 * 4);
    // A start exactly on the right or bottom edge leaves nothing, reported as null pixels.
    EXPECT_EQ(ImageSubImage(image, 16, 0, 4, 4).pixels, nullptr);
    EXPECT_EQ(ImageSubImage(image, 0, 8, 4, 4).pixels, nullptr);
}

TEST(Image, MipCountsAndChainSizes)
{
    EXPECT_EQ(CalculateMipMapCount(1, 1, 1), 1);
    // The longer side decides: 256 halves down to 1 in nine levels, and 5 goes 5, 2, 1.
    EXPECT_EQ(CalculateMipMapCount(256, 16, 1), 9);
    EXPECT_EQ(CalculateMipMapCount(5, 3, 1), 3);
    // A DXT1 level never takes less than one 8-byte block, so 4x4, 2x2 and 1x1 cost 8 bytes each.
    EXPECT_EQ(CalculateMipChainByteSize(4, 4, kTexFormatDXT1, 3), 24u);
    EXPECT_EQ(CalculateMipChainByteSize(0, 4, kTexFormatDXT1, 3), 0u);
    EXPECT_EQ(CalculateFullMipChainByteSize(4, 4, kTexFormatRGBA32), 64u + 16 + 4);
    // Level 2 of 8x2 is 2x1, as a side stops at 1 instead of reaching 0: two pixels of 3 bytes.
    EXPECT_EQ(CalculateMipLevelByteSize(8, 2, kTexFormatRGB24, 2), 6u);
}

TEST(Image, FilteredBlitsConvertAndKeepAlpha)
{
    Image source(64, 64, kTexFormatRGB24);
    for (int32_t i = 0; i < 64 * 64; ++i)
    {
        source.pixels[i * 3] = 200;
        source.pixels[i * 3 + 1] = 100;
        source.pixels[i * 3 + 2] = 50;
    }
    Image destination(32, 32, kTexFormatARGB32);
    ImageBlitEx(destination, 0, 0, source, false, 3, false);
    // The source has no alpha, so the result is opaque; the colours follow it in ARGB order.
    EXPECT_EQ(destination.pixels[0], 255);
    EXPECT_NEAR(destination.pixels[1], 200, 1);
    EXPECT_NEAR(destination.pixels[2], 100, 1);
    EXPECT_NEAR(destination.pixels[3], 50, 1);

    // An alpha-only image rescales too, its one channel taken as the alpha (with the sRGB flag as well).
    Image alpha(8, 8, kTexFormatAlpha8);
    std::memset(alpha.pixels, 180, 64);
    Image smaller(4, 4, kTexFormatAlpha8);
    std::memset(smaller.pixels, 0, 16);
    ImageBlitEx(smaller, 0, 0, alpha, true, 3, false);
    EXPECT_NEAR(smaller.pixels[5], 180, 1);

    // Flipped offset blits read the source bottom-up.
    Image rows(1, 2, kTexFormatAlpha8);
    rows.pixels[0] = 1;
    rows.pixels[1] = 2;
    Image target(1, 3, kTexFormatAlpha8);
    std::memset(target.pixels, 0, 3);
    ImageBlitEx(target, 0, 1, rows, false, 0, true);
    // The offset of 1 leaves row 0 alone, and the flip puts the source's last row first.
    EXPECT_EQ(target.pixels[1], 2);
    EXPECT_EQ(target.pixels[2], 1);
}

TEST(Image, VolumeMipsAverageTwoSlices)
{
    // 2 x 2 x 2 Alpha8: level 0 slices of 10 and 30, level 1 one pixel of their mean.
    std::vector<uint8_t> pixels(8 + 1, 0);
    std::memset(pixels.data(), 10, 4);
    std::memset(pixels.data() + 4, 30, 4);
    // Halving all three axes leaves one texel, the mean of eight: (4 * 10 + 4 * 30) / 8 = 20.
    GenerateMipMaps(pixels.data(), 2, 2, 2, kTexFormatAlpha8);
    EXPECT_EQ(pixels[8], 20);

    std::vector<float> floats(4 * 2 + 4, 0.0f);
    for (int32_t i = 0; i < 4; ++i)
    {
        floats[i] = 1.0f;
        floats[4 + i] = 2.0f;
    }
    GenerateMipMaps(reinterpret_cast<uint8_t*>(floats.data()), 1, 1, 2, kTexFormatRGBAFloat);
    // The two slices fill floats 0 to 7, so the smaller level starts at 8.
    EXPECT_FLOAT_EQ(floats[8], 1.5f);

    LogCapture capture;
    GenerateMipMaps(pixels.data(), 0, 4, 1, kTexFormatAlpha8);
    EXPECT_TRUE(capture.Has("Invalid width (0) or height (4) used for creating mipmaps."));
}

TEST(Image, BlockRowsAndEdgePadding)
{
    const std::vector<uint8_t> source(2 * 8, 0xAB); // 8 x 4 DXT1: one row of two blocks
    std::vector<uint8_t> destination(4 * 2 * 8, 0xCC); // 16 x 8
    // The one source row covers 16 of the 32 bytes in a destination row. The rest of that row and
    // the whole second row, up to byte 63, must turn from 0xCC to 0.
    CopyBlockRows(kTexFormatDXT1, source.data(), 8, 4, destination.data(), 16, 8, true);
    EXPECT_EQ(destination[15], 0xAB);
    EXPECT_EQ(destination[16], 0);
    EXPECT_EQ(destination[63], 0);

    Image image(3, 3, kTexFormatAlpha8);
    std::memset(image.pixels, 0, 9);
    image.pixels[0] = 1;
    image.pixels[1] = 2;
    image.pixels[3] = 3;
    image.pixels[4] = 4;
    // Only the top left 2x2 counts as filled. The last column repeats the one before it and the
    // last row the one above, so the corner becomes 4.
    ImageExtendEdges(image, 2, 2);
    const uint8_t expected[9] = {1, 2, 2, 3, 4, 4, 3, 4, 4};
    EXPECT_EQ(std::memcmp(image.pixels, expected, 9), 0);
}
} // namespace
