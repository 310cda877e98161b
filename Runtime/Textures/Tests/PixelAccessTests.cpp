/*
 * Encodes, decodes and addresses pixels in plain byte vectors, from single values through wrapped
 * or clamped coordinates up to rectangles and compressed blocks. A test fills a vector, wraps it
 * in a PixelBlock that borrows the vector's memory, and compares results with values worked out by
 * hand. Refused calls are judged by their return value or by the log, so a LogCapture has to be
 * alive before the call that is meant to complain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/PixelAccess.h"
#include "Testing/LogCapture.h"

namespace
{
// The block points into the vector, so the vector must outlive it and must not grow meanwhile. The
// byte count is the vector's real size, not one derived from width, height and format, which lets
// a test describe an image larger than its storage.
PixelBlock Block(std::vector<uint8_t>& bytes, int32_t width, int32_t height, int32_t format)
{
    return {bytes.data(), width, height, format, bytes.size()};
}

// Exact comparison without tolerance, so it suits only colours that the tested layout can hold
// without rounding.
bool Same(const ColorRGBAf& a, const ColorRGBAf& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(PixelAccess, DecodesAndEncodesEachLayout)
{
    ColorRGBA32 c = {};
    // 0x8000 sets just the top bit of the five red bits, giving 16. Repeating the high bits below
    // fills the byte: 16 * 8 + 16 / 4 = 132.
    const uint16_t white565 = 0xFFFF, red565 = 0x8000;
    DecodePixelToColor32(reinterpret_cast<const uint8_t*>(&white565), kTexFormatRGB565, c);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{255, 255, 255, 255}));
    DecodePixelToColor32(reinterpret_cast<const uint8_t*>(&red565), kTexFormatRGB565, c);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{132, 0, 0, 255}));

    uint8_t pixel[16] = {};
    // Byte layouts clamp to 0..1 before scaling: 2.0 becomes 255, -1.0 becomes 0, and 0.5 * 255 =
    // 127.5 rounds up to 128.
    EncodeColorFToPixel({2.0f, -1.0f, 0.5f, 1.0f}, pixel, kTexFormatRGBA32);
    EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{255, 0, 128, 255}));

    // Negative values and values above 1 must pass through a float layout unclamped.
    const ColorRGBAf colour = {0.25f, -3.0f, 7.5f, 0.125f};
    EncodeColorFToPixel(colour, pixel, kTexFormatARGBFloat);
    ColorRGBAf back = {};
    DecodePixelToColorF(pixel, kTexFormatARGBFloat, back);
    EXPECT_TRUE(Same(back, colour));

    // Each 4-bit layout keeps its channels in their own fields.
    EncodeColor32ToPixel({0xF0, 0x80, 0x40, 0x10}, pixel, kTexFormatARGB4444);
    // The high nibble is kept and then repeated: 0x80 is stored as 8 and reads back as 0x88.
    // Rounding 0xF0 to the nearest of 15 steps would give 14 and read 0xEE, not 0xFF.
    DecodePixelToColor32(pixel, kTexFormatARGB4444, c);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{0xFF, 0x88, 0x44, 0x11}));
    EncodeColor32ToPixel({0xF0, 0x80, 0x40, 0x10}, pixel, kTexFormatRGBA4444);
    DecodePixelToColor32(pixel, kTexFormatRGBA4444, c);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.a}), (std::vector<int>{0xFF, 0x88, 0x44, 0x11}));

    // These values are sums of few powers of two, so a half float holds them exactly.
    EncodeColorFToPixel({0.5f, 0.25f, 1.0f, 0.75f}, pixel, kTexFormatRGBAHalf);
    DecodePixelToColorF(pixel, kTexFormatRGBAHalf, back);
    EXPECT_TRUE(Same(back, (ColorRGBAf{0.5f, 0.25f, 1.0f, 0.75f})));
    EncodeColorFToPixel({0.5f, 0.0f, 0.0f, 0.0f}, pixel, kTexFormatRHalf);
    DecodePixelToColorF(pixel, kTexFormatRHalf, back);
    EXPECT_TRUE(Same(back, (ColorRGBAf{0.5f, 1.0f, 1.0f, 1.0f}))) << "missing channels read 1";

    LogCapture capture;
    // The byte-colour encoder refuses the float layout that the float encoder accepted above.
    EncodeColor32ToPixel({1, 2, 3, 4}, pixel, kTexFormatARGBFloat);
    EXPECT_TRUE(capture.Has("Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats"));
}

TEST(PixelAccess, SharedExponent)
{
    // The largest value the format holds: mantissa 511 with exponent 31 means 511 * 2^(31 - 15 -
    // 9) = 511 * 128 = 65408. Red sits in the low nine bits and the exponent in the top five.
    const uint32_t top = EncodeRGB9E5({65408.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(top & 511, 511u);
    EXPECT_EQ(top >> 27, 31u);
    EXPECT_EQ(EncodeRGB9E5({0.0f, 0.0f, 0.0f, 0.0f}), 0u);
    EXPECT_EQ(EncodeRGB9E5({-5.0f, 0.0f, 0.0f, 0.0f}), 0u);
    uint8_t pixel[4];
    // All three channels share the exponent of the largest, 16 here, so the mantissas are 256, 128
    // and 64 and nothing is rounded. Alpha has no bits and reads back as 1.
    EncodeColorFToPixel({1.0f, 0.5f, 0.25f, 0.0f}, pixel, kTexFormatRGB9E5);
    ColorRGBAf back = {};
    DecodePixelToColorF(pixel, kTexFormatRGB9E5, back);
    EXPECT_TRUE(Same(back, (ColorRGBAf{1.0f, 0.5f, 0.25f, 1.0f})));
}

TEST(PixelAccess, SinglePixelsWrapOrClamp)
{
    std::vector<uint8_t> bytes(4 * 4 * 4, 0);
    // Row 0 gets the reds 10, 20, 30 and 40, so the value read tells which column was addressed.
    for (int32_t x = 0; x < 4; ++x)
        bytes[x * 4] = static_cast<uint8_t>(10 * (x + 1));
    const PixelBlock image = Block(bytes, 4, 4, kTexFormatRGBA32);
    EXPECT_FLOAT_EQ(ImageGetPixel(image, false, false, -1, 0).r, 40 / 255.0f) << "wraps to column 3";
    EXPECT_FLOAT_EQ(ImageGetPixel(image, true, false, -1, 0).r, 10 / 255.0f) << "clamps to column 0";
    // In C++ -9 % 4 is -1, so wrapping has to correct the sign: -9 + 12 = 3, the column holding
    // 40.
    EXPECT_FLOAT_EQ(ImageGetPixel(image, false, false, -9, 0).r, 40 / 255.0f);
    EXPECT_FLOAT_EQ(ImageGetPixel(image, false, false, 6, 0).r, 30 / 255.0f);
    // 0.125 * 4 columns = 0.5, so the reds 10 and 20 are mixed equally.
    EXPECT_NEAR(ImageGetPixelBilinear(image, true, true, 0.125f, 0.0f).r, 15 / 255.0f, 1e-6) << "halfway between columns 0 and 1";

    // Column 5 wraps to 1, so the write lands in row 1 at byte (1 * 4 + 1) * 4 = 20.
    ImageSetPixel(image, 5, 1, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
    EXPECT_EQ(bytes[(1 * 4 + 1) * 4], 255);

    std::vector<uint8_t> dxt(8, 0);
    LogCapture capture;
    // A format this read cannot decode yields white and one message; decoding the zeroed block
    // would have given black.
    const ColorRGBAf white = ImageGetPixel(Block(dxt, 4, 4, kTexFormatDXT1), false, false, 0, 0);
    EXPECT_TRUE(Same(white, (ColorRGBAf{1, 1, 1, 1})));
    EXPECT_EQ(capture.Count(), 1);
}

TEST(PixelAccess, RectangleErrors)
{
    std::vector<uint8_t> bytes(4 * 4 * 4, 0);
    const PixelBlock image = Block(bytes, 4, 4, kTexFormatRGBA32);
    ColorRGBAf out[16];
    // The upper bound is tested on start plus size, so 3 + 2 = 5 exceeds the width 4 although
    // column 3 itself exists.
    const struct
    {
        int32_t x, y, w, h;
        const char* message;
    } cases[] = {
        {0, 0, 0, 1, "Width and height must be positive"},
        {-1, -1, 1, 1, "Texture rectangle is out of bounds (-1 < 0)"},
        {-1, 0, 1, 1, "Texture rectangle is out of bounds (-1 < 0)"},
        {3, 0, 2, 1, "Texture rectangle is out of bounds (3 + 2 > 4)"},
        {0, 1, 1, 4, "Texture rectangle is out of bounds (1 + 4 > 4)"},
    };
    for (const auto& c : cases)
    {
        // A fresh capture per case keeps an earlier message from satisfying a later one.
        LogCapture capture;
        EXPECT_FALSE(ImageGetPixels(image, c.x, c.y, c.w, c.h, out));
        EXPECT_TRUE(capture.Has(c.message)) << c.message;
    }
    const ColorRGBAf colours[4] = {};
    {
        LogCapture capture;
        EXPECT_FALSE(ImageSetPixels(image, 0, 0, 2, 2, colours, 3));
        EXPECT_TRUE(capture.Has("Array size must be at least width*height"));
    }
    {
        LogCapture capture;
        // Four colours are enough for 2 x 2, so this call gets past the array check and fails on
        // the bounds.
        EXPECT_FALSE(ImageSetPixels(image, 3, 3, 2, 2, colours, 4));
        EXPECT_TRUE(capture.Has("Texture rectangle is out of bounds"));
    }
    // A block that holds less than its size says is not read.
    std::vector<uint8_t> shortBytes(10);
    LogCapture capture;
    // The pixel asked for lies within the first 4 bytes, yet the read is refused because the whole
    // image needs 64 bytes and only 10 are there.
    EXPECT_FALSE(ImageGetPixels(Block(shortBytes, 4, 4, kTexFormatRGBA32), 0, 0, 1, 1, out));
}

TEST(PixelAccess, RectanglesRoundTrip)
{
    std::vector<uint8_t> bytes(4 * 4 * 2, 0);
    const PixelBlock image = Block(bytes, 4, 4, kTexFormatRGB565);
    // Channels of exactly 0 or 1 survive the 5 and 6 bit fields without loss, so the bytes read
    // back can be compared exactly.
    const ColorRGBAf colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    ASSERT_TRUE(ImageSetPixels(image, 1, 2, 2, 2, colours, 4));
    ColorRGBA32 out[4];
    ASSERT_TRUE(ImageGetPixels32(image, 1, 2, 2, 2, out));
    EXPECT_EQ((std::vector<int>{out[1].r, out[1].g, out[1].b}), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ((std::vector<int>{out[3].r, out[3].g, out[3].b}), (std::vector<int>{255, 255, 255}));
}

TEST(PixelAccess, CompressedRectanglesDecodeTheirUnits)
{
    // 8 x 8 ETC2 RGB: block 3 (bottom right) is the individual-mode block of the block tests.
    std::vector<uint8_t> bytes(4 * 8, 0);
    const uint8_t block[8] = {0xF0, 0x81, 0x0F, 0x1C, 0x80, 0x00, 0x80, 0x00};
    // An 8 x 8 image has four blocks of 8 bytes, stored row by row, so block 3 starts at byte 24.
    std::memcpy(&bytes[24], block, 8);
    const PixelBlock image = Block(bytes, 8, 8, kTexFormatETC2RGB);
    ColorRGBA32 out[4];
    ASSERT_TRUE(ImageGetPixels32(image, 6, 6, 2, 2, out));
    EXPECT_EQ((std::vector<int>{out[3].r, out[3].g, out[3].b, out[3].a}), (std::vector<int>{0, 0, 72, 255}));
    EXPECT_NEAR(ImageGetPixel(image, false, false, 7, 7).b, 72 / 255.0f, 1e-6);

    // PVRTC only as a whole image.
    std::vector<uint8_t> pvrtc(32, 0);
    const PixelBlock p = Block(pvrtc, 8, 8, kTexFormatPVRTC4RGB);
    std::vector<ColorRGBAf> all(64);
    {
        LogCapture capture;
        // PVRTC mixes colours from neighbouring blocks, so a part of the image cannot be decoded
        // on its own.
        EXPECT_FALSE(ImageGetPixels(p, 0, 0, 2, 2, all.data()));
        EXPECT_TRUE(capture.Has("Cannot access pixel data of compressed texture formats which cannot be partially decompressed (such as Crunch)."));
    }
    EXPECT_TRUE(ImageGetPixels(p, 0, 0, 8, 8, all.data()));

    // ASTC rows inside a block row come from that block row.
    std::vector<uint8_t> astc;
    for (int32_t i = 0; i < 4; ++i)
    {
        // The four blocks get the 16-bit greys 0x1000 to 0x4000, which read as about 0x10, 0x20,
        // 0x30 and 0x40 in 8 bits and so identify their block.
        const uint16_t grey = static_cast<uint16_t>(0x1000 * (i + 1));
        const uint8_t voidExtent[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(grey), static_cast<uint8_t>(grey >> 8),
            static_cast<uint8_t>(grey), static_cast<uint8_t>(grey >> 8), static_cast<uint8_t>(grey), static_cast<uint8_t>(grey >> 8), 0xFF, 0xFF};
        astc.insert(astc.end(), voidExtent, voidExtent + 16);
    }
    const PixelBlock a = Block(astc, 8, 8, kTexFormatASTC4X4);
    ColorRGBA32 texel[1];
    ASSERT_TRUE(ImageGetPixels32(a, 5, 1, 1, 1, texel));
    EXPECT_NEAR(texel[0].r, 0x20, 1) << "block 1";
    // Column 2 is in block column 0 and row 6 in block row 1; with two blocks per row that is
    // block 2.
    ASSERT_TRUE(ImageGetPixels32(a, 2, 6, 1, 1, texel));
    EXPECT_NEAR(texel[0].r, 0x30, 1) << "block 2";
}
} // namespace
