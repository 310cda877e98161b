/*
 * Checks pixel format conversion against bytes worked out by hand: integer rows, half and float
 * rows, the format descriptions and the lookup of row routines. Convert takes the normal path: it
 * looks up a converter for two formats, fills a PixelRowJob and runs it, going through a temporary
 * ARGB32 row where the pair has no direct routine. The float tests fetch a row function and call
 * it on a job themselves. The last test builds a converter by hand to watch how its temporary row
 * is kept between runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
// Pixel bytes in memory order, written from the format tables.
std::vector<uint8_t> Convert(int32_t from, int32_t to, const std::vector<uint8_t>& source)
{
    PixelConverter converter = GetPixelConverter(from, to);
    EXPECT_TRUE(converter.IsUsable()) << from << " -> " << to;
    // Luminance8 has no description of its own and would get the RGBA32 one, as
    // DescriptionsGiveChannelPlaces checks. Its size is therefore given here; otherwise the pixel
    // count would come out four times too small.
    const uint32_t inBytes = from == kTexFormatLuminance8 ? 1 : GetPixelFormatDesc(from).bytesPerPixel;
    const uint32_t outBytes = to == kTexFormatLuminance8 ? 1 : GetPixelFormatDesc(to).bytesPerPixel;
    const uint64_t count = source.size() / inBytes;
    // The 0xCD fill exposes bytes that the converter leaves unwritten.
    std::vector<uint8_t> out(count * outBytes, 0xCD);
    PixelRowJob job = {};
    job.destination = out.data();
    job.source = source.data();
    job.count = count;
    // The converter is a plain local, not const, because a two-step run may grow the temporary row
    // it owns.
    RunPixelConverter(converter, job);
    return out;
}

TEST(PixelFormatTest, IntegerRowsFollowTheChannelRules)
{
    struct Case
    {
        int32_t from, to;
        std::vector<uint8_t> in, out;
    };
    // Sixteen-bit pixels are listed low byte first, so {0x01, 0x84} is 0x8401. Missing alpha
    // becomes full, as in RGB565 to ARGB32, and Alpha8 gives black colour. Narrowing drops low
    // bits: luminance 7 keeps 7 >> 2 = 1 in green, which is 0x0020, and 7 >> 3 = 0 in red and
    // blue. One-bit alpha switches between 127 and 128. Luminance of white is 254, not 255, and of
    // pure red 76.
    const Case cases[] = {
        {kTexFormatRGB565, kTexFormatRGB24, {0xFF, 0xFF}, {255, 255, 255}},
        {kTexFormatRGB565, kTexFormatARGB4444, {0xFF, 0xFF}, {0xFF, 0xFF}},
        {kTexFormatRGB565, kTexFormatARGB32, {0x00, 0x00}, {255, 0, 0, 0}},
        // 5 -> 8 and 6 -> 8 replicate the top bits: R 10000, G 100000, B 00001.
        {kTexFormatRGB565, kTexFormatRGB24, {0x01, 0x84}, {0x84, 0x82, 0x08}},
        {kTexFormatRGB24, kTexFormatLuminance8, {255, 255, 255, 255, 0, 0}, {254, 76}},
        {kTexFormatARGB4444, kTexFormatARGB32, {0x00, 0x8F}, {136, 255, 0, 0}},
        {kTexFormatARGB1555, kTexFormatARGB32, {0xFF, 0x7F, 0x00, 0x80}, {0, 255, 255, 255, 255, 0, 0, 0}},
        {kTexFormatRGBA32, kTexFormatARGB1555, {0, 0, 0, 128, 0, 0, 0, 127}, {0x00, 0x80, 0x00, 0x00}},
        {kTexFormatLuminance8, kTexFormatRGB565, {255, 7}, {0xFF, 0xFF, 0x20, 0x00}},
        {kTexFormatAlpha8, kTexFormatARGB32, {77}, {77, 0, 0, 0}},
        {kTexFormatARGB32, kTexFormatAlpha8, {77, 1, 2, 3}, {77}},
        // Byte shuffles, and a pair that has no routine of its own (through ARGB32).
        {kTexFormatARGB32, kTexFormatBGRA32, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {kTexFormatBGRA32, kTexFormatABGR32, {1, 2, 3, 4}, {4, 1, 2, 3}},
        {kTexFormatRGB24, kTexFormatRGBA32, {10, 20, 30}, {10, 20, 30, 255}},
        {kTexFormatRGBA32, kTexFormatRGB565, {255, 0, 255, 9}, {0x1F, 0xF8}},
        {kTexFormatRGBA4444, kTexFormatBGR24, {0x4F, 0x12}, {0x44, 0x22, 0x11}},
        {kTexFormatAlpha8, kTexFormatRGBA4444, {0xF0}, {0x0F, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(c.from, c.to, c.in), c.out) << c.from << " -> " << c.to;
}

TEST(PixelFormatTest, RoutineTablesCoverTheListedPairs)
{
    const int32_t integers[] = {kTexFormatLuminance8, kTexFormatAlpha8, kTexFormatRGB565, kTexFormatRGB24,
        kTexFormatARGB1555, kTexFormatARGB4444, kTexFormatARGB32, kTexFormatBGR24, kTexFormatABGR32,
        kTexFormatRGBA4444, kTexFormatBGRA32, kTexFormatRGBA32};
    // Counts direct routines over all 144 ordered pairs, same-format pairs included. Adding or
    // removing a routine among these formats changes the total, so the 41 below has to move with
    // it.
    int direct = 0;
    for (int32_t a : integers)
        for (int32_t b : integers)
        {
            direct += GetPixelRowFunction(a, b, kPixelRowConvert) != nullptr;
            // Usability is asked only of differing formats, whether the pair is direct or goes
            // through ARGB32.
            if (a != b)
            {
                EXPECT_TRUE(GetPixelConverter(a, b).IsUsable()) << a << " -> " << b;
            }
        }
    EXPECT_EQ(direct, 41);
    EXPECT_EQ(GetPixelRowFunction(kTexFormatRGB24, kTexFormatRGBA32, kPixelRowConvert), nullptr);
    // Having ARGB32 on one side is not enough: R8 as a source and RG16 as a target still yield an
    // unusable converter.
    EXPECT_FALSE(GetPixelConverter(kTexFormatR8, kTexFormatARGB32).IsUsable());
    EXPECT_FALSE(GetPixelConverter(kTexFormatARGB32, kTexFormatRG16).IsUsable());
    EXPECT_EQ(GetPixelRowFunction(kTexFormatRGBAFloat, kTexFormatRGBAFloat, kPixelRowNearest), nullptr);
    // The nearest lookup finds the RGB24 routine with None as the second format, so scaling
    // lookups do not need a real target format there.
    EXPECT_NE(GetPixelRowFunction(kTexFormatRGB24, kTexFormatNone, kPixelRowNearest), nullptr);
    EXPECT_EQ(GetPixelRowFunction(kTexFormatARGB1555, kTexFormatARGB1555, kPixelRowBilinear), nullptr);
    // A kind of 3 has to yield null, not a read past the routine tables.
    EXPECT_EQ(GetPixelRowFunction(kTexFormatARGB32, kTexFormatARGB32, 3), nullptr);
}

TEST(PixelFormatTest, DescriptionsGiveChannelPlaces)
{
    const PixelFormatDesc& argb4444 = GetPixelFormatDesc(kTexFormatARGB4444);
    EXPECT_EQ(argb4444.bytesPerPixel, 2u);
    // Masks apply to the pixel read as one little-endian number. ARGB4444 has alpha in the top
    // nibble and blue at bit 0; ARGB32 stores A, R, G, B in memory, which puts red in bits 8 to
    // 15.
    EXPECT_EQ(argb4444.channels[kPixelChannelA].mask, 0xF000u);
    EXPECT_EQ(argb4444.channels[kPixelChannelB].shift, 0u);
    const PixelFormatDesc& argb32 = GetPixelFormatDesc(kTexFormatARGB32);
    EXPECT_EQ(argb32.channels[kPixelChannelR].mask, 0x0000FF00u);
    const PixelFormatDesc& rgbaHalf = GetPixelFormatDesc(kTexFormatRGBAHalf);
    EXPECT_EQ(rgbaHalf.isHalf, 1);
    // For half formats the fields count components instead of bits: alpha is one component at
    // index 3, hence mask 1 << 3 = 8.
    EXPECT_EQ(rgbaHalf.channels[kPixelChannelA].bits, 1u);
    EXPECT_EQ(rgbaHalf.channels[kPixelChannelA].shift, 3u);
    EXPECT_EQ(rgbaHalf.channels[kPixelChannelA].mask, 8u);
    for (int32_t undescribed : {int32_t(kTexFormatLuminance8), 9, 22, 500})
        EXPECT_EQ(&GetPixelFormatDesc(undescribed), &GetPixelFormatDesc(kTexFormatRGBA32));
    EXPECT_EQ(GetPixelFormatDesc(21).channels[kPixelChannelR].mask, GetPixelFormatDesc(kTexFormatRG16).channels[kPixelChannelR].mask);
    EXPECT_TRUE(IsHalfFormat(kTexFormatRGHalf));
    // The half and float predicates exclude each other: a 32-bit float format is not half, and a
    // half format is not float.
    EXPECT_FALSE(IsHalfFormat(kTexFormatRFloat));
    EXPECT_TRUE(IsFloatFormat(kTexFormatARGBFloat));
    EXPECT_FALSE(IsFloatFormat(kTexFormatRHalf));
}

TEST(PixelFormatTest, HalfRounding)
{
    struct Case
    {
        float value;
        uint16_t half;
    };
    // Ties round away from zero. 65520 lies midway between the largest half, 65504, and 65536, so
    // it becomes infinity, while 65519 stays at 0x7BFF. 1.00048828125 is 1 + 2^-11, half a step
    // above 1, and gives 0x3C01 where ties to even would give 0x3C00. Likewise 2^-25, half the
    // smallest subnormal, rounds up to 0x0001, and 2^-26 falls to zero. The sign survives on zero.
    const Case cases[] = {
        {65519.0f, 0x7BFF}, {65520.0f, 0x7C00}, {std::ldexp(1.0f, -25), 0x0001}, {std::ldexp(1.0f, -26), 0x0000},
        {1.00048828125f, 0x3C01}, {-1.00048828125f, 0xBC01}, {1.0f, 0x3C00}, {-0.0f, 0x8000},
        {INFINITY, 0x7C00}, {-INFINITY, 0xFC00}, {std::ldexp(1.0f, -14), 0x0400}, {0.25f, 0x3400},
        {std::ldexp(3.0f, -25), 0x0002}, {std::ldexp(3.0f, -26), 0x0001}, // 1.5 ulp ties away; 0.75 ulp rounds up
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    uint32_t nanBits = 0x7FC12345u;
    float nan;
    std::memcpy(&nan, &nanBits, 4);
    // The mantissa's top ten bits are kept and bit 0x100 is set: 0x412345 >> 13 = 0x209, with
    // 0x100 it is 0x309, and the result is 0x7F09.
    EXPECT_EQ(FloatToHalf(nan), 0x7C00u | (0x412345u >> 13) | 0x100u);

    // Widening is exact for every half that is not a NaN, and narrowing gives the same bits back.
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        // NaNs are left out because narrowing sets bit 0x100, as checked above, so a NaN without
        // that bit would not come back unchanged.
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0)
            continue;
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h);
    }
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(PixelFormatTest, FloatRows)
{
    // One job serves the whole test. The count stays 1 once set, and later steps replace only the
    // pointers they need.
    PixelRowJob job = {};
    // RGBAFloat (1.5, -0.2, 0.5, 1.0) -> ARGB32 (255, 255, 0, 128).
    const float rgba[4] = {1.5f, -0.2f, 0.5f, 1.0f};
    uint8_t argb[4] = {};
    job.source = rgba;
    job.destination = argb;
    job.count = 1;
    // Out-of-range values clamp: 1.5 becomes 255 and -0.2 becomes 0. The middle value 0.5 x 255 =
    // 127.5 rounds up to 128, and alpha moves to the front.
    GetFloatToARGB32RowFunction(kTexFormatRGBAFloat)(job);
    EXPECT_EQ(std::vector<uint8_t>(argb, argb + 4), (std::vector<uint8_t>{255, 255, 0, 128}));

    // A lone channel widens with the others at 1.
    const float r = 0.25f;
    uint16_t half[4] = {};
    job.source = &r;
    job.destination = half;
    GetFloatToFloatRowFunction(kTexFormatRFloat, kTexFormatRGBAHalf)(job);
    EXPECT_EQ(std::vector<uint16_t>(half, half + 4), (std::vector<uint16_t>{0x3400, 0x3C00, 0x3C00, 0x3C00}));
    // The destination is still the half array, whose 8 bytes have room for the 4 written here.
    GetFloatToARGB32RowFunction(kTexFormatRFloat)(job);

    // Channels are matched by name: RGBAHalf -> ARGBFloat moves alpha first, no clamping.
    const uint16_t rgbaHalf[4] = {0x4000, 0x3800, 0xBC00, 0x3400}; // 2, 0.5, -1, 0.25
    float argbFloat[4] = {};
    job.source = rgbaHalf;
    job.destination = argbFloat;
    GetFloatToFloatRowFunction(kTexFormatRGBAHalf, kTexFormatARGBFloat)(job);
    EXPECT_EQ(std::vector<float>(argbFloat, argbFloat + 4), (std::vector<float>{0.25f, 2.0f, 0.5f, -1.0f}));

    // ARGB32 -> RGFloat takes R and G over 255.
    const uint8_t bytes[4] = {10, 255, 51, 0};
    float rg[2] = {};
    job.source = bytes;
    job.destination = rg;
    // Byte 0 is alpha and is skipped, as is blue: red is 255 / 255 = 1 and green 51 / 255 = 0.2.
    GetARGB32ToFloatRowFunction(kTexFormatRGFloat)(job);
    EXPECT_FLOAT_EQ(rg[0], 1.0f);
    EXPECT_FLOAT_EQ(rg[1], 0.2f);
    // The float lookup returns null for identical formats, and also when the source is an integer
    // format, so a caller has to test the pointer before calling it.
    EXPECT_EQ(GetFloatToFloatRowFunction(kTexFormatRHalf, kTexFormatRHalf), nullptr);
    EXPECT_EQ(GetFloatToFloatRowFunction(kTexFormatRGB24, kTexFormatRHalf), nullptr);
}

// A pair without a routine of its own is converted in two steps through an ARGB32 row.
TEST(PixelFormatTest, PairsWithoutARoutineGoThroughARGB32)
{
    struct Case
    {
        int32_t from, to;
        bool twoStep;
    };
    const Case cases[] = {
        {kTexFormatRGB565, kTexFormatRGB24, false},
        {kTexFormatARGB32, kTexFormatRGBA4444, false},
        {kTexFormatRGB24, kTexFormatRGBA32, true},
        {kTexFormatAlpha8, kTexFormatRGBA4444, true},
        {kTexFormatBGR24, kTexFormatLuminance8, true},
    };
    for (const Case& c : cases)
    {
        const PixelConverter converter = GetPixelConverter(c.from, c.to);
        EXPECT_EQ(converter.twoStep, c.twoStep) << c.from << " -> " << c.to;
        if (c.twoStep)
        {
            // Both halves have to be the very routines that the direct lookup returns, and 4 bytes
            // per temporary pixel is the size of ARGB32.
            EXPECT_EQ(converter.first, GetPixelRowFunction(c.from, kTexFormatARGB32, kPixelRowConvert));
            EXPECT_EQ(converter.second, GetPixelRowFunction(kTexFormatARGB32, c.to, kPixelRowConvert));
            EXPECT_EQ(converter.tempBytesPerPixel, 4u);
        }
        else
        {
            EXPECT_EQ(converter.first, GetPixelRowFunction(c.from, c.to, kPixelRowConvert));
        }
    }
    // Alpha 255 has to survive the temporary row. In the next check BGR bytes {0, 0, 255} are pure
    // red, so 76 shows that the channels were reordered before luminance was taken.
    EXPECT_EQ(Convert(kTexFormatRGB24, kTexFormatRGBA32, {1, 2, 3, 4, 5, 6}), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    EXPECT_EQ(Convert(kTexFormatBGR24, kTexFormatLuminance8, {0, 0, 255, 255, 255, 255}), (std::vector<uint8_t>{76, 254}));
}

TEST(PixelFormatTest, TwoStepConverterGrowsItsTemporaryRowOnlyForLongerRows)
{
    // Built by hand so that the temporary row starts out unallocated and its growth can be
    // followed from the first run.
    PixelConverter converter;
    converter.twoStep = true;
    converter.first = GetPixelRowFunction(kTexFormatRGB24, kTexFormatARGB32, kPixelRowConvert);
    converter.second = GetPixelRowFunction(kTexFormatARGB32, kTexFormatRGBA32, kPixelRowConvert);
    converter.tempBytesPerPixel = 4;
    const uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t out[12] = {};
    PixelRowJob job = {};
    job.source = rgb;
    job.destination = out;
    job.count = 3;
    RunPixelConverter(converter, job);
    // Capacity is counted in pixels, not bytes: three pixels, although the row takes 12 bytes.
    EXPECT_EQ(converter.tempCapacity, 3u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}));
    // Two pixels fit in the room for three, so the second run has to reuse the same block. An
    // unchanged pointer and capacity show that it neither shrank nor reallocated.
    uint8_t* const row = converter.tempRow;
    job.count = 2;
    RunPixelConverter(converter, job);
    EXPECT_EQ(converter.tempRow, row);
    EXPECT_EQ(converter.tempCapacity, 3u);
}
} // namespace
