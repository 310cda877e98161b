/*
 * Runs small images through remapping, scaling, rectangle blits, clears and flips, and compares
 * the resulting bytes. Each case builds its images with tightly packed rows, calls the routine on
 * their views and then inspects the byte vectors behind them. Expected bytes are either written
 * out by hand or produced by a second route that must agree. Refused operations are checked twice:
 * for the logged message and for a destination left as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Testing/LogCapture.h"

namespace
{
// The view points into the byte vector, so resizing that vector would leave the view dangling, and
// a copied Image would still view the first one's pixels.
struct Image
{
    ImageReference view;
    std::vector<uint8_t> bytes;

    // Without data the pixels start as 0xEE, so bytes a routine failed to write stand out.
    // Supplied data must already hold rowBytes * height bytes; its length is not checked here.
    Image(int32_t format, int32_t width, int32_t height, std::vector<uint8_t> data = {})
    {
        const int32_t rowBytes = width * static_cast<int32_t>(GetPixelFormatDesc(format).bytesPerPixel);
        bytes = data.empty() ? std::vector<uint8_t>(static_cast<size_t>(rowBytes * height), 0xEE) : std::move(data);
        ImageReferenceInit(view, width, height, rowBytes, format, bytes.data());
    }
};

// Gives repeatable bytes that wrap at 256. The (i * i) % 7 term makes the steps uneven, so
// sampling a wrong neighbour is less likely to give the right value by chance.
std::vector<uint8_t> Ramp(size_t count, uint32_t seed)
{
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i * i) % 7) & 0xFF);
    return v;
}

TEST(ImageBlitTest, SingleRowScalingSamplesAsSpecified)
{
    struct Case
    {
        int32_t mode;
        std::vector<uint8_t> in, out;
    };
    // Samples are taken at pixel centres. Halving four pixels with nearest reads positions 1 and
    // 3, giving 20 and 40. Bilinear reads positions 0.5 and 2.5: (0 + 100) / 2 = 50, and (200 +
    // 255) / 2 = 227.5, truncated to 227. Positions beyond the ends hold the edge pixel, and
    // without scaling the row is just cut off.
    const Case cases[] = {
        {kImageScaleNearest, {10, 20, 30, 40}, {20, 40}},
        {kImageScaleNearest, {10, 20}, {10, 10, 20, 20}},
        {kImageScaleBilinear, {0, 255}, {0, 127, 255}},
        {kImageScaleBilinear, {0, 100, 200, 255}, {50, 227}},
        {kImageScaleNone, {1, 2, 3, 4}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        Image source(kTexFormatAlpha8, static_cast<int32_t>(c.in.size()), 1, c.in);
        Image destination(kTexFormatAlpha8, static_cast<int32_t>(c.out.size()), 1);
        PixelFormatRemap(source.view, destination.view, c.mode);
        EXPECT_EQ(destination.bytes, c.out) << "mode " << c.mode << " to " << c.out.size();
    }
}

TEST(ImageBlitTest, CopyAndConversionCoverTheOverlap)
{
    Image source(kTexFormatAlpha8, 4, 4, Ramp(16, 1));
    Image destination(kTexFormatAlpha8, 2, 3);
    PixelFormatRemap(source.view, destination.view, kImageScaleNone);
    const std::vector<uint8_t>& s = source.bytes;
    // Only the top-left 2 by 3 pixels are copied, and each source row starts 4 bytes after the
    // last, hence indices 0, 4 and 8.
    EXPECT_EQ(destination.bytes, (std::vector<uint8_t>{s[0], s[1], s[4], s[5], s[8], s[9]}));

    // Nearest mode with equal sizes is a plain conversion.
    Image rgb565(kTexFormatRGB565, 2, 1, {0xFF, 0xFF, 0x00, 0xF8});
    Image rgba(kTexFormatRGBA32, 2, 1);
    PixelFormatRemap(rgb565.view, rgba.view, kImageScaleNearest);
    EXPECT_EQ(rgba.bytes, (std::vector<uint8_t>{255, 255, 255, 255, 255, 0, 0, 255}));
}

// Scaling with conversion on either side gives what scaling in one format and converting afterwards gives,
// whichever side the working format is on and however the converted-row cache is hit.
TEST(ImageBlitTest, ScalingThroughAWorkingFormatMatchesScaleThenConvert)
{
    struct Size
    {
        int32_t sw, sh, dw, dh;
    };
    for (int32_t mode : {int32_t(kImageScaleNearest), int32_t(kImageScaleBilinear)})
        for (const Size& size : {Size{3, 3, 5, 4}, Size{5, 4, 2, 3}, Size{4, 1, 7, 6}, Size{6, 7, 6, 2}})
        {
            Image source(kTexFormatRGB24, size.sw, size.sh, Ramp(static_cast<size_t>(size.sw * size.sh * 3), 7));
            Image scaled(kTexFormatRGB24, size.dw, size.dh);
            PixelFormatRemap(source.view, scaled.view, mode);
            // The reference scales within RGB24 and converts last. Widening to BGRA32 loses
            // nothing and its alpha is constant, so the two orders must match byte for byte.
            Image expected(kTexFormatBGRA32, size.dw, size.dh);
            PixelFormatRemap(scaled.view, expected.view, kImageScaleNone);
            Image direct(kTexFormatBGRA32, size.dw, size.dh);
            PixelFormatRemap(source.view, direct.view, mode);
            EXPECT_EQ(direct.bytes, expected.bytes) << mode << ": " << size.sw << "x" << size.sh << " -> " << size.dw << "x" << size.dh;

            // The other direction: the source is now the four-byte format, and dropping its alpha
            // must give back the plain RGB24 result.
            Image back(kTexFormatRGB24, size.dw, size.dh);
            Image bgra(kTexFormatBGRA32, size.sw, size.sh);
            PixelFormatRemap(source.view, bgra.view, kImageScaleNone);
            PixelFormatRemap(bgra.view, back.view, mode);
            EXPECT_EQ(back.bytes, scaled.bytes);
        }
}

TEST(ImageBlitTest, PackedFormatsScaleByField)
{
    // RGB565 bilinear in the middle of white and black: each field halves, truncated.
    Image source(kTexFormatRGB565, 2, 1, {0x00, 0x00, 0xFF, 0xFF});
    Image destination(kTexFormatRGB565, 3, 1);
    PixelFormatRemap(source.view, destination.view, kImageScaleBilinear);
    const uint16_t middle = static_cast<uint16_t>(destination.bytes[2] | (destination.bytes[3] << 8));
    // The fields become 31 / 2 = 15, 63 / 2 = 31 and 15, which is 0x7BEF. Averaging the whole word
    // instead would give 0x7FFF and spill bits from one field into the next.
    EXPECT_EQ(middle, (15u << 11) | (31u << 5) | 15u);
    EXPECT_EQ(destination.bytes[4], 0xFF);
    // ARGB1555 has no bilinear routine: it scales through ARGB32.
    Image a1555(kTexFormatARGB1555, 1, 1, {0xFF, 0xFF});
    Image grown(kTexFormatARGB1555, 2, 2);
    PixelFormatRemap(a1555.view, grown.view, kImageScaleBilinear);
    EXPECT_EQ(grown.bytes, std::vector<uint8_t>(8, 0xFF));
}

TEST(ImageBlitTest, FloatImages)
{
    // Bilinear growth of a float row is corner-aligned.
    const float row[2] = {0.0f, 1.0f};
    std::vector<uint8_t> bytes(sizeof(row));
    std::memcpy(bytes.data(), row, sizeof(row));
    Image source(kTexFormatRFloat, 2, 1, bytes);
    Image destination(kTexFormatRFloat, 3, 1);
    // Nearest is asked for, yet the middle value is 0.5: float rows are interpolated in this mode
    // too.
    PixelFormatRemap(source.view, destination.view, kImageScaleNearest);
    float out[3];
    std::memcpy(out, destination.bytes.data(), sizeof(out));
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);

    // Float to integer with scaling goes through a temporary image; integer to half without scaling.
    Image rgb(kTexFormatRGB24, 3, 1);
    PixelFormatRemap(source.view, rgb.view, kImageScaleBilinear);
    // Red is 0, 0.5 and 1, and 0.5 * 255 = 127.5 rounds to 128, unlike the integer scaler, which
    // truncates to 127. Green and blue, absent in the source, are filled with 255.
    EXPECT_EQ(rgb.bytes, (std::vector<uint8_t>{0, 255, 255, 128, 255, 255, 255, 255, 255}));
    Image half(kTexFormatRGHalf, 3, 1);
    PixelFormatRemap(rgb.view, half.view, kImageScaleNone);
    uint16_t h[6];
    std::memcpy(h, half.bytes.data(), sizeof(h));
    EXPECT_EQ(h[0], 0x0000);
    // 0x3C00 is 1.0 as a half, from the green value 255.
    EXPECT_EQ(h[1], 0x3C00);

    LogCapture log;
    Image other(kTexFormatRGHalf, 2, 2);
    const std::vector<uint8_t> before = other.bytes;
    // Both formats are floating point but differ, and the heights differ too, so scaling would be
    // needed; the call logs and writes nothing.
    PixelFormatRemap(source.view, other.view, kImageScaleBilinear);
    EXPECT_TRUE(log.Has("Bilinear floating-point blitter is not supported for different pixel formats"));
    EXPECT_EQ(other.bytes, before);
}

TEST(ImageBlitTest, UnsupportedPairsAndShortRowsLeaveTheDestination)
{
    LogCapture log;
    Image r8(kTexFormatR8, 2, 2, {1, 2, 3, 4});
    Image rgba(kTexFormatRGBA32, 2, 2);
    const std::vector<uint8_t> before = rgba.bytes;
    PixelFormatRemap(r8.view, rgba.view, kImageScaleNone);
    PixelFormatRemap(r8.view, rgba.view, kImageScaleBilinear);
    Image rgba3(kTexFormatRGBA32, 3, 3);
    PixelFormatRemap(r8.view, rgba3.view, kImageScaleBilinear);
    Image floats(kTexFormatRFloat, 2, 2);
    PixelFormatRemap(floats.view, r8.view, kImageScaleNone);
    // One message for each of the three R8 to RGBA32 calls: same size, same size with bilinear,
    // and different size.
    EXPECT_EQ(log.Count("Remapping between formats 63 -> 4 is not supported"), 3u);
    EXPECT_TRUE(log.Has("Remapping between formats 18 -> 63 is not supported"));
    EXPECT_EQ(rgba.bytes, before);
    EXPECT_EQ(r8.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));

    // A view whose rows are shorter than its width is refused, at creation and when handed over as is.
    log.Clear();
    std::vector<uint8_t> pixels(64, 7);
    ImageReference refused;
    // Four RGBA32 pixels need 16 bytes, so 15 is one short. The buffer itself is large enough; the
    // row length alone causes the refusal, which shows as null pixels.
    ImageReferenceInit(refused, 4, 2, 15, kTexFormatRGBA32, pixels.data());
    EXPECT_EQ(refused.pixels, nullptr);
    // The copy shares the pixels of the RGBA32 image, so any write through it would show there.
    // Its two pixels need 8 bytes a row and it claims 4.
    ImageReference forged = rgba.view;
    forged.rowBytes = 4;
    PixelFormatRemap(forged, rgba3.view, kImageScaleBilinear);
    ClearImage(forged, 0, kClearImageColor);
    FlipImageVertically(forged);
    // One message each from the initialisation, the remap, the clear and the flip.
    EXPECT_EQ(log.Count(), 4u);
    EXPECT_EQ(rgba.bytes, before);
    // Negative row bytes of at least a row are a bottom-up view.
    Image column(kTexFormatAlpha8, 1, 3, {1, 2, 3});
    ImageReference upward;
    // The pointer must address the first row of the view, here the last byte of the buffer;
    // stepping by -1 then reads 3, 2, 1.
    ImageReferenceInit(upward, 1, 3, -1, kTexFormatAlpha8, column.bytes.data() + 2);
    Image copy(kTexFormatAlpha8, 1, 3);
    PixelFormatRemap(upward, copy.view, kImageScaleNone);
    EXPECT_EQ(copy.bytes, (std::vector<uint8_t>{3, 2, 1}));
}

TEST(ImageBlitTest, BlitRectClipsToTheDestination)
{
    struct Case
    {
        int32_t x, y;
        std::vector<uint8_t> out;
    };
    // At x = -2 the first two source columns fall off the left edge, so 3, 4 and 7, 8 land in
    // columns 0 and 1. At (3, 1) only the source's first pixel fits. The last two offsets miss the
    // destination completely.
    const Case cases[] = {
        {-2, 0, {3, 4, 0, 0, 7, 8, 0, 0}},
        {3, 1, {0, 0, 0, 0, 0, 0, 0, 1}},
        {4, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, -5, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Image source(kTexFormatAlpha8, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
        Image destination(kTexFormatAlpha8, 4, 2, std::vector<uint8_t>(8, 0));
        BlitImageRect(source.view, destination.view, c.x, c.y);
        EXPECT_EQ(destination.bytes, c.out) << c.x << "," << c.y;
    }
}

TEST(ImageBlitTest, ClearAndFlip)
{
    Image rgb565(kTexFormatRGB565, 2, 1, {0, 0, 0, 0});
    // The colour has red in its lowest byte: red 0xFF, green 0x80, blue 0. Packed, that is 31 <<
    // 11 plus (0x80 >> 2) << 5, or 0xFC00, stored low byte first.
    ClearImage(rgb565.view, 0xFF0080FFu, kClearImageColor);
    EXPECT_EQ(rgb565.bytes, (std::vector<uint8_t>{0x00, 0xFC, 0x00, 0xFC}));
    Image argb4444(kTexFormatARGB4444, 1, 1, {0x34, 0x12});
    // Only the alpha field of 0x1234 is replaced, by 0xA0 >> 4 = 0xA, giving 0xA234; the white in
    // the colour argument is ignored.
    ClearImage(argb4444.view, 0xA0FFFFFFu, kClearImageAlpha);
    EXPECT_EQ(argb4444.bytes, (std::vector<uint8_t>{0x34, 0xA2}));
    Image rgb(kTexFormatRGB24, 1, 2, {1, 2, 3, 4, 5, 6});
    // The format has no alpha, so asking for it as well changes nothing.
    ClearImage(rgb.view, 0x00332211u, kClearImageColor | kClearImageAlpha);
    EXPECT_EQ(rgb.bytes, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));

    LogCapture log;
    Image half(kTexFormatRGBAHalf, 1, 1, std::vector<uint8_t>(8, 9));
    ClearImage(half.view, 0, kClearImageColor);
    EXPECT_TRUE(log.Has("Clearing float images not supported in player"));
    EXPECT_EQ(half.bytes, std::vector<uint8_t>(8, 9));

    // With an odd number of rows the middle one stays in place.
    Image rows(kTexFormatRGB24, 1, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3});
    FlipImageVertically(rows.view);
    EXPECT_EQ(rows.bytes, (std::vector<uint8_t>{3, 3, 3, 2, 2, 2, 1, 1, 1}));
}
} // namespace
