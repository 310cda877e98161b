// Blocks spelled by hand from the block layouts, with the texels worked out from the standard's tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/BC6HDecompression.h"
#include "Runtime/Textures/ETCDecompression.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Testing/LogCapture.h"

namespace
{
// Four bytes in the order the decoders write them: red, green, blue, alpha. As an array it
// compares with == and prints its members when a check fails, so one check covers the whole texel.
typedef std::array<uint8_t, 4> Texel;

// The stride counts texels, not bytes; the factor 4 turns it into a byte offset. With stride 6,
// texel (5, 5) starts at byte (5 * 6 + 5) * 4 = 140, the last texel of a 6 x 6 image.
Texel At(const uint8_t* pixels, int32_t stride, int32_t x, int32_t y)
{
    const uint8_t* p = pixels + (y * stride + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Decodes one 8-byte colour block into a tightly packed 4 x 4 image, so callers read the result
// through At with stride 4.
std::vector<uint8_t> DecodeBlock(const std::vector<uint8_t>& block, bool punchThrough)
{
    // 64 bytes are 16 texels of 4. A texel the decoder skips keeps the fill and reads as (90, 90,
    // 90, 90), which no expected value equals.
    std::vector<uint8_t> pixels(64, 0x5A);
    DecodeETC2RGBBlock(block.data(), punchThrough, pixels.data());
    return pixels;
}

// R1 15 R2 0, G1 8 G2 1, B1 0 B2 15, tables 0 and 7, side by side; pixel (3, 3) has index 3.
const std::vector<uint8_t> kIndividual = {0xF0, 0x81, 0x0F, 0x1C, 0x80, 0x00, 0x80, 0x00};
// R 16 dR +1, G 8 dG -2, B 31 dB 0, tables 1 and 2, one above the other; pixel (0, 3) has index 1.
const std::vector<uint8_t> kDifferential = {0x81, 0x46, 0xF8, 0x2B, 0x00, 0x00, 0x00, 0x08};
// Red overflows: C1 (13, 2, 4), C2 (8, 8, 8), distance 16; row 0 has indices 0, 1, 2, 3.
const std::vector<uint8_t> kTMode = {0xF9, 0x24, 0x88, 0x87, 0x11, 0x00, 0x10, 0x10};
// Green overflows: C1 (8, 7, 10), C2 (2, 4, 6), distance index 5 (32); row 0 has indices 0, 1, 2, 3.
const std::vector<uint8_t> kHMode = {0x43, 0xF9, 0x12, 0x36, 0x11, 0x00, 0x10, 0x10};
// Blue overflows: O (32, 32, 30), H (48, 64, 30), V (32, 32, 60).
const std::vector<uint8_t> kPlanar = {0x40, 0x40, 0xFB, 0x62, 0x80, 0xF4, 0x08, 0x3C};

// A block with the differential bit set turns into T, H or planar when red, green or blue base
// plus delta leaves 0..31. In the individual block the second colour (0, 1, 15) widens to (0, 17,
// 255); index 3 of table 7 subtracts 183, which clamps to (0, 0, 72) at (3, 3).
TEST(ETCBlocks, EveryColourMode)
{
    // In the differential block the lower half has red 16 + 1 = 17, widened to 140, and green 8 -
    // 2 = 6, widened to 49. Table 2 adds 9 for index 0, giving (149, 58, 255) at (3, 2), and 29
    // for index 1, giving (169, 78, 255) at (0, 3); blue clamps at 255 both times.
    const struct
    {
        const std::vector<uint8_t>* block;
        // x is the column and y the row. Index bits run down the columns of a block, so pixel (0,
        // 3) has the fourth index and (1, 0) the fifth.
        int32_t x, y;
        // Planar texels are (x * (H - O) + y * (V - O) + 4 * O + 2) >> 2 on the widened colours.
        // For red at (3, 3), O 32 widens to 130, H 48 to 195, and V equals O, so (3 * 65 + 520 +
        // 2) >> 2 = 179.
        Texel expected;
    } cases[] = {
        {&kIndividual, 0, 0, {255, 138, 2, 255}},
        {&kIndividual, 1, 3, {255, 138, 2, 255}},
        {&kIndividual, 2, 0, {47, 64, 255, 255}},
        {&kIndividual, 3, 3, {0, 0, 72, 255}},
        {&kDifferential, 3, 1, {137, 71, 255, 255}},
        {&kDifferential, 3, 2, {149, 58, 255, 255}},
        {&kDifferential, 0, 3, {169, 78, 255, 255}},
        {&kTMode, 0, 0, {221, 34, 68, 255}},
        {&kTMode, 1, 0, {152, 152, 152, 255}},
        {&kTMode, 2, 0, {136, 136, 136, 255}},
        {&kTMode, 3, 0, {120, 120, 120, 255}},
        {&kTMode, 2, 2, {221, 34, 68, 255}},
        {&kHMode, 0, 0, {168, 151, 202, 255}},
        {&kHMode, 1, 0, {104, 87, 138, 255}},
        {&kHMode, 2, 0, {66, 100, 134, 255}},
        {&kHMode, 3, 0, {2, 36, 70, 255}},
        {&kPlanar, 0, 0, {130, 64, 121, 255}},
        {&kPlanar, 3, 3, {179, 113, 213, 255}},
        {&kPlanar, 1, 2, {146, 80, 182, 255}},
    };
    // The H block stores only the upper two bits of its distance index; the lowest is 1 because
    // C1, packed as a number, is not below C2. Index 5 means 32, so C1 widened to (136, 119, 170)
    // gives (168, 151, 202) and (104, 87, 138).
    for (const auto& c : cases)
    {
        // Without punch-through, bit 1 of byte 3 chooses between individual and differential:
        // kIndividual has it clear, the other four blocks have it set.
        const std::vector<uint8_t> pixels = DecodeBlock(*c.block, false);
        // A failure names the block by its first byte, which differs in all five: 240, 129, 249,
        // 67 and 64.
        EXPECT_EQ(At(pixels.data(), 4, c.x, c.y), c.expected) << "block " << int(c.block->at(0)) << " at " << c.x << "," << c.y;
    }
}

// With punch-through, bit 1 of byte 3 no longer selects the differential mode but marks the block
// as opaque, and individual mode does not exist.
TEST(ETCBlocks, PunchThroughClearsIndexTwoWithoutTheOpaqueBit)
{
    std::vector<uint8_t> block = kTMode;
    EXPECT_EQ(At(DecodeBlock(block, true).data(), 4, 2, 0), (Texel{136, 136, 136, 255})) << "opaque bit set";
    // 0x87 becomes 0x85. The block is still read as T, since the red overflow decides that. Index
    // 2 at (2, 0) turns into transparent black, while index 1 at (1, 0) keeps C2 plus 16, which is
    // 152.
    block[3] &= ~0x02;
    const std::vector<uint8_t> pixels = DecodeBlock(block, true);
    EXPECT_EQ(At(pixels.data(), 4, 2, 0), (Texel{0, 0, 0, 0}));
    EXPECT_EQ(At(pixels.data(), 4, 1, 0), (Texel{152, 152, 152, 255}));

    // Differential without the opaque bit: index 0 takes no modifier.
    block = kDifferential;
    // 0x2B becomes 0x29. At (3, 1) the base (132, 66, 255) is now written as it is, where the
    // opaque reading adds 5 from table 1 and gives (137, 71, 255).
    block[3] &= ~0x02;
    EXPECT_EQ(At(DecodeBlock(block, true).data(), 4, 3, 1), (Texel{132, 66, 255, 255}));
    // Planar blocks stay opaque.
    block = kPlanar;
    block[3] &= ~0x02;
    // In a planar block byte 4 belongs to the H colour and not to the pixel indices, so filling it
    // with ones must not make a texel transparent.
    block[4] = 0xFF;
    EXPECT_NE(At(DecodeBlock(block, true).data(), 4, 0, 0)[3], 0);
}

// An EAC block is a base byte, a byte with the multiplier above the table number, then 48 bits of
// 3-bit indices from the top bit down, column by column. 0xEC begins 111 011, hence the indices 7
// and 3.
TEST(ETCBlocks, EACAlpha)
{
    // Base 100, multiplier 2, table 13; pixel (0, 0) index 7, (0, 1) index 3, the rest index 0.
    const uint8_t alpha[8] = {0x64, 0x2D, 0xEC, 0, 0, 0, 0, 0};
    uint8_t pixels[64] = {};
    DecodeEACAlphaBlock(alpha, pixels);
    // Table 13 holds 9 for index 7, -10 for index 3 and -1 for index 0, each times the multiplier
    // 2: 100 + 18 = 118, 100 - 20 = 80 and 100 - 2 = 98.
    EXPECT_EQ(pixels[3], 118);
    // Texel 4 in rows of four is (0, 1). The second index lands here and not at (1, 0) because the
    // indices run down the columns.
    EXPECT_EQ(pixels[4 * 4 + 3], 80);
    EXPECT_EQ(pixels[5 * 4 + 3], 98);

    // Base 200, multiplier 0 and every index 7: 200 + 9 * 0 stays 200.
    const uint8_t flat[8] = {0xC8, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    DecodeEACAlphaBlock(flat, pixels);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(pixels[i * 4 + 3], 200) << "multiplier 0 gives the base everywhere";

    // Base 250, multiplier 3, table 0 and every index 7: 250 + 14 * 3 = 292, which has to clamp to
    // 255 and not wrap round to 36.
    const uint8_t clamped[8] = {0xFA, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    DecodeEACAlphaBlock(clamped, pixels);
    EXPECT_EQ(pixels[3], 255);
}

// A 6 x 6 image takes 2 x 2 blocks, of which the right and bottom ones give only their first two
// columns or rows.
TEST(ETCSurfaces, PartialBlocksAreClippedToTheDestination)
{
    std::vector<uint8_t> blocks;
    // The same block four times over, so the colour expected at (x, y) depends only on x % 4 and y
    // % 4.
    for (int32_t i = 0; i < 4; ++i)
        blocks.insert(blocks.end(), kIndividual.begin(), kIndividual.end());
    // 144 bytes of image and 16 guard bytes behind it. An unclipped last block would write texels
    // up to row 7, far beyond row 5, and run into the guard.
    std::vector<uint8_t> destination(6 * 6 * 4 + 16, 0xEE);
    DecompressETC2RGBSurface(destination.data(), blocks.data(), 6, 6, 6, 6);
    EXPECT_EQ(At(destination.data(), 6, 5, 5), (Texel{255, 138, 2, 255})) << "pixel (1, 1) of the last block";
    // (2, 5) is pixel (2, 1) of the lower left block, in the right half, which has the second
    // colour.
    EXPECT_EQ(At(destination.data(), 6, 2, 5), (Texel{47, 64, 255, 255}));
    EXPECT_EQ(At(destination.data(), 6, 3, 3), (Texel{0, 0, 72, 255}));
    for (size_t i = 6 * 6 * 4; i < destination.size(); ++i)
        ASSERT_EQ(destination[i], 0xEE) << "written past the destination";

    std::vector<uint8_t> rgba8(kIndividual.size() + 8);
    const uint8_t alpha[8] = {0x64, 0x2D, 0xEC, 0, 0, 0, 0, 0};
    // In the RGBA8 layout the 8 alpha bytes come first and the 8 colour bytes follow; the order of
    // these two copies is the layout under test.
    std::memcpy(rgba8.data(), alpha, 8);
    std::memcpy(rgba8.data() + 8, kIndividual.data(), 8);
    uint8_t pixels[64];
    DecompressETC2RGBA8Surface(pixels, rgba8.data(), 4, 4, 4, 4);
    // Red, green and blue come from the second half of the block and alpha 118 from the first, so
    // neither decoding step may overwrite the bytes of the other.
    EXPECT_EQ(At(pixels, 4, 0, 0), (Texel{255, 138, 2, 118}));
}

TEST(ETCSurfaces, NormalMapUnpacking)
{
    // The normal's x is stored in alpha and its y in green. The 9s in red and blue must not reach
    // the result: red comes out as the old alpha, and blue is worked out from x and y.
    uint8_t pixels[8] = {9, 128, 9, 128, 9, 128, 9, 255};
    UnpackNormalMapPixels(pixels, 2, 1);
    EXPECT_EQ((Texel{pixels[0], pixels[1], pixels[2], pixels[3]}), (Texel{128, 128, 254, 255}));
    // Here x is at full length, which leaves nothing for z, so blue is 0. In the first pixel x and
    // y are almost 0 and blue comes out at 254, nearly full.
    EXPECT_EQ((Texel{pixels[4], pixels[5], pixels[6], pixels[7]}), (Texel{255, 128, 0, 255}));
}

// Each block gets the same two words, modulation first and colours second. As all blocks are
// equal, the order in which the format stores them plays no part until a test patches one.
std::vector<uint8_t> PVRTCImage(int32_t blocks, uint32_t modulation, uint32_t colour)
{
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * 8);
    for (int32_t i = 0; i < blocks; ++i)
    {
        std::memcpy(&data[i * 8], &modulation, 4);
        std::memcpy(&data[i * 8 + 4], &colour, 4);
    }
    return data;
}

// Blending between neighbouring blocks that hold equal colours gives the same colours back, so
// each image must come out as one flat colour and each texel can be compared exactly.
TEST(PVRTC, UniformAndTwoColourImages)
{
    const struct
    {
        int32_t format, width, height;
        // The low half of the colour word is the low colour, the high half the high colour, and
        // bit 15 of each half marks it opaque. 0x4000 has that bit clear and alpha 4, which widens
        // to 8 of 15 and then to 136. Bit 0 of the word switches the modulation mode, the one
        // difference between 0xFFFF8000 and 0xFFFF8001.
        uint32_t modulation, colour;
        // 0xAAAAAAAA makes each modulation value 2. That is 255 * 5 / 8 = 159 in the normal mode,
        // and 255 * 4 / 8 = 127 with alpha 0 once the mode bit is set.
        Texel expected;
    } cases[] = {
        {kTexFormatPVRTC4RGB, 4, 4, 0x12345678, 0xFC00FC00, {255, 0, 0, 255}}, // both colours red
        {kTexFormatPVRTC2RGB, 16, 8, 0x9ABCDEF0, 0xFC00FC00, {255, 0, 0, 255}},
        {kTexFormatPVRTC4RGBA, 8, 8, 0, 0x40004000, {0, 0, 0, 136}}, // translucent, 3-bit alpha 4
        {kTexFormatPVRTC4RGB, 8, 8, 0x00000000, 0xFFFF8000, {0, 0, 0, 255}}, // low colour black
        {kTexFormatPVRTC4RGB, 8, 8, 0xFFFFFFFF, 0xFFFF8000, {255, 255, 255, 255}}, // high colour white
        {kTexFormatPVRTC4RGB, 8, 8, 0xAAAAAAAA, 0xFFFF8000, {159, 159, 159, 255}}, // five eighths
        {kTexFormatPVRTC4RGBA, 8, 8, 0xAAAAAAAA, 0xFFFF8001, {127, 127, 127, 0}}, // punch-through
        {kTexFormatPVRTC2RGB, 16, 8, 0xFFFFFFFF, 0xFFFF8000, {255, 255, 255, 255}},
        {kTexFormatPVRTC2RGB, 16, 8, 0x00000000, 0xFFFF8000, {0, 0, 0, 255}},
    };
    for (const auto& c : cases)
    {
        // Depends on the numbering of the formats: those with two bits per texel must not be
        // numbered above kTexFormatPVRTC2RGBA, and those with four bits must be.
        const bool twoBits = c.format <= kTexFormatPVRTC2RGBA;
        // The format stores at least 2 x 2 blocks, so a 4 x 4 image at four bits, a single block
        // by its sides, still needs four. A two-bit block is 8 texels wide and 4 high, so 16 x 8
        // also gives 2 * 2 = 4.
        const int32_t blocks = (c.width / (twoBits ? 8 : 4) < 2 ? 2 : c.width / (twoBits ? 8 : 4)) * (c.height / 4 < 2 ? 2 : c.height / 4);
        const std::vector<uint8_t> data = PVRTCImage(blocks, c.modulation, c.colour);
        std::vector<uint8_t> out(static_cast<size_t>(c.width) * c.height * 4, 0x11);
        ASSERT_TRUE(DecompressNativeTextureFormat(c.format, kTexFormatRGBA32, c.width, c.height, data.data(), data.size(), c.width, c.height, out.data()));
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(At(out.data(), c.width, x, y), c.expected) << "format " << c.format << " colour " << std::hex << c.colour << " at " << std::dec << x
                                                                    << "," << y;
    }
}

TEST(PVRTC, ColoursBlendBetweenBlockCentres)
{
    // 8 x 8 at 4 bpp: block 0 red, the rest black; pixel (2, 2) sits on block 0's centre.
    std::vector<uint8_t> data = PVRTCImage(4, 0, 0x80008000);
    const uint32_t red = 0xFC00FC00;
    // Byte 4 is where the colour word of block 0 starts. Its modulation stays 0, so the texels
    // show the blended low colours alone.
    std::memcpy(&data[4], &red, 4);
    std::vector<uint8_t> out(8 * 8 * 4);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatPVRTC4RGB, 0, 8, 8, data.data(), data.size(), 8, 8, out.data()));
    EXPECT_EQ(At(out.data(), 8, 2, 2), (Texel{255, 0, 0, 255}));
    EXPECT_EQ(At(out.data(), 8, 6, 2)[0], 0) << "block 1's centre";
    // x = 4 lies halfway between the centres at 2 and 6, so red should be near 127. The bounds are
    // loose because only the blending is tested here, not its rounding.
    const uint8_t between = At(out.data(), 8, 4, 2)[0];
    EXPECT_GT(between, 100);
    EXPECT_LT(between, 160);
}

// BC6H blocks set field by field at their stream offsets; the texels' half-float patterns were worked out
// from the format's unquantisation and interpolation rules.
struct BC6HField
{
    // Bits are counted from the lowest bit of byte 0 upwards, and a value goes in lowest bit
    // first. The width may not exceed the 32 bits of the value.
    int32_t offset, width;
    uint32_t value;
};
struct BC6HTexel
{
    // Counted along the rows, 4 * y + x, so 7 is the end of the second row and 12 the start of the
    // last.
    int32_t texel;
    uint16_t r, g, b;
};

// Starts from zeros and only sets bits, so a field left out reads as 0 and overlapping fields
// merge. {0, 5, 3} with {5, 10, 1023} makes byte 0 0xE3 and byte 1 0x7F.
std::array<uint8_t, 16> BC6HBlock(std::initializer_list<BC6HField> fields)
{
    std::array<uint8_t, 16> block{};
    for (const BC6HField& field : fields)
        for (int32_t i = 0; i < field.width; ++i)
            if ((field.value >> i) & 1u)
                block[(field.offset + i) / 8] |= static_cast<uint8_t>(1u << ((field.offset + i) % 8));
    return block;
}

TEST(BC6HBlocks, ModesSignsAndRegions)
{
    // First case, red of texel 0: endpoint 1023 scales to 0xFFFF and the other is 0. Index 7 has
    // weight 30 of 64, so (65535 * 34 + 32) >> 6 = 34815, and the final scaling 34815 * 31 >> 6
    // gives 0x41DF. The anchor index ends at bit 67, which is why the index of texel 1 starts at
    // 68.
    const struct
    {
        const char* name;
        // Signed endpoints are two's complement. 0x3FF is -1, which scales to 96 with a minus sign
        // and finishes as 96 * 31 / 32 = 93, or 0x805D. 0x200, the lowest value, ends at 0xFBFF,
        // the negative of the largest finite half.
        bool signedValues;
        // In the 16-bit case, blue has base 0 and the 4-bit delta 8, which is -8. The sum wraps to
        // 0xFFF8, and 65528 * 31 >> 6 gives 0x7BFC.
        std::array<uint8_t, 16> block;
        // Shape 13 gives the upper two rows to one region and the lower two to the other, so
        // texels 0 and 7 test the first pair of endpoints and 8, 9, 12 and 15 the second. Texel 15
        // is the anchor of the second region, so its index has two bits.
        std::vector<BC6HTexel> texels;
    } cases[] = {
        {"one region of 10-bit endpoints; the anchor index has three bits", false,
            BC6HBlock({{0, 5, 3}, {5, 10, 1023}, {15, 10, 0}, {25, 10, 512}, {35, 10, 0}, {45, 10, 1023}, {55, 10, 0}, {65, 3, 7}, {68, 4, 15},
                {72, 4, 8}}),
            {{0, 0x41DF, 0x3A20, 0x20F8}, {1, 0x0000, 0x7BFF, 0x0000}, {2, 0x3A20, 0x41DF, 0x1D17}, {3, 0x7BFF, 0x0000, 0x3E0F}}},
        {"signed endpoints keep their sign and saturate at the top of their range", true,
            BC6HBlock({{0, 5, 3}, {5, 10, 0x3FF}, {15, 10, 0x1FF}, {25, 10, 0x200}, {35, 10, 1}, {45, 10, 0x3FF}, {68, 4, 15}}),
            {{0, 0x805D, 0x7BFF, 0xFBFF}, {1, 0x005D, 0x805D, 0x0000}}},
        {"16-bit endpoints store their top six bits from the top down; deltas wrap", false,
            BC6HBlock({{0, 5, 15}, {39, 1, 1}, {35, 4, 0xF}, {54, 1, 1}, {45, 4, 1}, {55, 4, 8}, {68, 4, 15}}),
            {{0, 0x3E00, 0x01F0, 0x0000}, {1, 0x3DFF, 0x01F0, 0x7BFC}}},
        {"two regions split by shape 13 with deltas scattered through the header", false,
            BC6HBlock({{0, 2, 0}, {5, 10, 512}, {15, 10, 512}, {25, 10, 512}, {35, 5, 0x10}, {2, 1, 1}, {61, 4, 0xF}, {65, 5, 0x1F},
                {71, 5, 1}, {60, 1, 1}, {70, 1, 1}, {76, 1, 1}, {4, 1, 1}, {77, 5, 13}, {102, 3, 7}, {105, 3, 7}, {108, 3, 3}, {126, 2, 1}}),
            {{0, 0x3E0F, 0x3E0F, 0x3E0F}, {7, 0x3C1F, 0x3E0F, 0x3E0F}, {12, 0x3DF0, 0x3C1F, 0x3FE0}, {8, 0x3E2E, 0x3E0F, 0x3DD1},
                {9, 0x3E0A, 0x3CF0, 0x3F02}, {15, 0x3DF9, 0x3C65, 0x3F96}}},
        {"a reserved mode is black", false, BC6HBlock({{0, 5, 19}, {5, 32, 0xFFFFFFFF}, {40, 30, 0x2AAAAAAA}}), {{0, 0, 0, 0}, {15, 0, 0, 0}}},
    };
    for (const auto& c : cases)
    {
        uint16_t texels[16][3];
        // The fill makes sure that the zeros expected of the reserved mode were really written.
        memset(texels, 0x5A, sizeof(texels));
        DecodeBC6HBlock(c.block.data(), c.signedValues, texels);
        for (const BC6HTexel& t : c.texels)
        {
            EXPECT_EQ(texels[t.texel][0], t.r) << c.name << ", texel " << t.texel;
            EXPECT_EQ(texels[t.texel][1], t.g) << c.name << ", texel " << t.texel;
            EXPECT_EQ(texels[t.texel][2], t.b) << c.name << ", texel " << t.texel;
        }
    }
}

// BC6H decodes only into half-float rows: whole texels of four halves with alpha 1, at the destination's
// stride and clipped to the image; any other destination is refused untouched.
TEST(SoftwareDecompression, BC6HDecodesIntoHalfFloatRowsOnly)
{
    // The index fields are left out and read as 0, so each texel is the first endpoint: 1023, 0
    // and 512 become 0x7BFF, 0 and 0x3E0F.
    const std::array<uint8_t, 16> block = BC6HBlock({{0, 5, 3}, {5, 10, 1023}, {15, 10, 0}, {25, 10, 512}});
    std::vector<uint8_t> source;
    // 6 x 5 texels round up to 2 x 2 blocks, 64 bytes in all.
    for (int32_t i = 0; i < 4; ++i)
        source.insert(source.end(), block.begin(), block.end());
    std::vector<uint16_t> out(8 * 8 * 4, 0x7777);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatBC6H, kTexFormatRGBAHalf, 6, 5, source.data(), source.size(), 8, 8,
        reinterpret_cast<uint8_t*>(out.data())));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            const uint16_t* p = &out[(y * 8 + x) * 4];
            const std::array<uint16_t, 4> texel = {p[0], p[1], p[2], p[3]};
            // 0x3C00 is 1.0 as a half. Beyond column 5 and row 4 the blocks still hold texels, but
            // the destination must keep its fill there.
            const std::array<uint16_t, 4> expected = x < 6 && y < 5 ? std::array<uint16_t, 4>{0x7BFF, 0, 0x3E0F, 0x3C00} : std::array<uint16_t, 4>{0x7777, 0x7777, 0x7777, 0x7777};
            ASSERT_EQ(texel, expected) << x << ", " << y;
        }

    std::vector<uint8_t> bytes(8 * 8 * 4, 0x77);
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatBC6H, kTexFormatRGBA32, 6, 5, source.data(), source.size(), 8, 8, bytes.data()));
    // 63 of the 64 bytes needed. This buffer has room for four bytes a texel and half-float rows
    // take eight, so the refusal has to come before the first write.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatBC6H, kTexFormatRGBAHalf, 6, 5, source.data(), source.size() - 1, 8, 8, bytes.data()));
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0x77));
}

TEST(SoftwareDecompression, RefusesWhatItCannotDecode)
{
    // 256 bytes is what 8 x 8 texels take even at four bytes each, so the refusals in the loop
    // concern the format and not a short source.
    std::vector<uint8_t> source(256, 0x42), out(64 * 4, 0x77);
    for (int32_t format : {kTexFormatDXT1, kTexFormatBC7, kTexFormatATCRGB, kTexFormatEACR, kTexFormatCrunch28, kTexFormatRGBA32})
    {
        EXPECT_FALSE(DecompressNativeTextureFormat(format, kTexFormatRGBA32, 8, 8, source.data(), source.size(), 8, 8, out.data())) << format;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0x77);
    }
    // Short sources are refused before anything is read.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatETC2RGBA8, 0, 8, 8, source.data(), 63, 8, 8, out.data()));
    // Each of these sources is one byte short of four blocks: 4 * 16 = 64 for the ETC2 and ASTC
    // images, 4 * 8 = 32 for PVRTC.
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatPVRTC2RGB, 0, 16, 8, source.data(), 31, 16, 8, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatASTC8X8, 0, 16, 16, source.data(), 63, 16, 16, out.data()));
}

// A void-extent block: one constant colour of 16-bit channels.
std::vector<uint8_t> ASTCConstant(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    // The first two bytes mark a void-extent block with 8-bit range results, and the ones after
    // them say that it gives no extent. The colour fills the other 8 of the 16 bytes.
    std::vector<uint8_t> block = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint16_t c : {r, g, b, a})
    {
        // The channels are stored low byte first on any host, so they are split by hand and not
        // copied from memory.
        block.push_back(static_cast<uint8_t>(c & 0xFF));
        block.push_back(static_cast<uint8_t>(c >> 8));
    }
    return block;
}

TEST(SoftwareDecompression, ASTCWritesTheImageRowsAtTheDestinationStride)
{
    const std::vector<uint8_t> block = ASTCConstant(0xFFFF, 0x0000, 0x8000, 0xFFFF);
    std::vector<uint8_t> source;
    // 10 x 10 texels in 4 x 4 blocks take 3 x 3 = 9. The last column and row of blocks reach to
    // 12, exactly the width of the destination, so missing clipping would show in the fill.
    for (int32_t i = 0; i < 9; ++i)
        source.insert(source.end(), block.begin(), block.end());
    std::vector<uint8_t> out(12 * 12 * 4, 0x33);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatASTC4X4, 0, 10, 10, source.data(), source.size(), 12, 12, out.data()));
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x)
        {
            const Texel t = At(out.data(), 12, x, y);
            if (x < 10 && y < 10)
            {
                EXPECT_EQ(t[0], 255);
                EXPECT_EQ(t[1], 0);
                // 0x8000 of 0xFFFF is about 127.5 of 255, so 127 and 128 are both accepted.
                EXPECT_NEAR(t[2], 128, 1);
                EXPECT_EQ(t[3], 255);
            }
            else
                ASSERT_EQ(t, (Texel{0x33, 0x33, 0x33, 0x33})) << "outside the image at " << x << "," << y;
        }
    // Other block sizes share the path through their own decoder.
    std::vector<uint8_t> big(ComputeTextureSize(20, 20, kTexFormatASTC12X12));
    for (size_t i = 0; i < big.size(); i += 16)
        std::memcpy(&big[i], block.data(), 16);
    std::vector<uint8_t> bigOut(20 * 20 * 4);
    // The source was sized with kTexFormatASTC12X12 but is decoded as kTexFormatASTC12X12B, so the
    // two must agree on the block size. Texel (19, 19) lies in the last of 2 x 2 blocks.
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatASTC12X12B, 0, 20, 20, big.data(), big.size(), 20, 20, bigOut.data()));
    EXPECT_EQ(At(bigOut.data(), 20, 19, 19)[0], 255);
}

TEST(SoftwareDecompression, FormatQueries)
{
    EXPECT_EQ(GetTextureFormatBlockSize(kTexFormatETC2RGBA8), 4);
    // This query answers 1 for the PVRTC and ASTC formats tested, although they are stored in
    // blocks, so its result does not give their block dimensions.
    EXPECT_EQ(GetTextureFormatBlockSize(kTexFormatPVRTC4RGB), 1);
    EXPECT_EQ(GetTextureFormatBlockSize(kTexFormatASTC4X4), 1);
    EXPECT_EQ(GetTextureFormatMinimumSize(kTexFormatPVRTC2RGB), 16);
    EXPECT_EQ(GetTextureFormatMinimumSize(kTexFormatETC2RGBA8Variant), 8);
    EXPECT_EQ(GetTextureFormatMinimumSize(kTexFormatASTC4X4), 1);
    EXPECT_TRUE(IsReadPixelsFormatSupported(kTexFormatAlpha8, 11));
    EXPECT_FALSE(IsReadPixelsFormatSupported(kTexFormatAlpha8, 4));
    EXPECT_TRUE(TextureFormatHasAlpha(kTexFormatETC2RGBA1));
    EXPECT_FALSE(TextureFormatHasAlpha(kTexFormatETC2RGB));
    EXPECT_TRUE(IsHDRTextureFormat(kTexFormatBC6H));
    EXPECT_TRUE(IsFloatRenderTextureFormat(22));
    EXPECT_FALSE(IsFloatRenderTextureFormat(0));
    for (int32_t format : {kTexFormatRGBA32, kTexFormatRGB24, kTexFormatRHalf})
        EXPECT_FALSE(TextureFormatNeedsDecompression(format));
    // ARGB32 is read alpha first; RG16 keeps red in the high byte (the YUV layout); the rest share RGBA32's.
    const PixelFormatDesc& argb = GetPixelFormatDescriptor(kTexFormatARGB32);
    // Shifts and masks apply to the pixel read as a little-endian word: the first byte, alpha, has
    // shift 0, and the second, red, has mask 0xFF00.
    EXPECT_EQ(argb.channels[kPixelChannelA].shift, 0u);
    EXPECT_EQ(argb.channels[kPixelChannelR].mask, 0xFF00u);
    EXPECT_EQ(GetPixelFormatDescriptor(kTexFormatRG16).channels[kPixelChannelR].shift, 8u);
    // Compared by address: the same descriptor object has to come back, not an equal copy.
    EXPECT_EQ(&GetPixelFormatDescriptor(kTexFormatDXT1), &GetPixelFormatDescriptor(kTexFormatRGBA32));
}

TEST(GfxFormatRows, UncompressedRowsAreConvertedIntoTheDestinationPitchSliceBySlice)
{
    const GfxFormat argb = GetGfxFormatOfTextureFormat(kTexFormatARGB32, false);
    const GfxFormat rgba = GetGfxFormatOfTextureFormat(kTexFormatRGBA32, false);
    // Two 2x1 slices of ARGB32: alpha, red, green, blue per pixel.
    const uint8_t source[16] = {0xA0, 1, 2, 3, 0xA1, 4, 5, 6, 0xB0, 7, 8, 9, 0xB1, 10, 11, 12};
    uint8_t packed[16];
    memset(packed, 0xEE, sizeof(packed));
    // The last three arguments are width, height and slices. The same 16 bytes serve as two 2 x 1
    // slices here and as one 2 x 2 slice below, so one expected array covers both.
    ASSERT_TRUE(ConvertGfxFormatRowsPacked(argb, source, rgba, packed, 2, 1, 2));
    const uint8_t expected[16] = {1, 2, 3, 0xA0, 4, 5, 6, 0xA1, 7, 8, 9, 0xB0, 10, 11, 12, 0xB1};
    EXPECT_EQ(memcmp(packed, expected, sizeof(expected)), 0);

    // One 2x2 slice into rows of 12 bytes: the padding stays as it was.
    uint8_t pitched[24];
    memset(pitched, 0xEE, sizeof(pitched));
    // A row of two pixels fills 8 of the 12 bytes, so the second row starts at byte 12 and bytes 8
    // to 11 and 20 to 23 are padding.
    ASSERT_TRUE(ConvertGfxFormatRows(argb, source, rgba, pitched, 12, 2, 2, 1));
    EXPECT_EQ(memcmp(pitched, expected, 8), 0);
    EXPECT_EQ(pitched[8], 0xEE);
    EXPECT_EQ(memcmp(pitched + 12, expected + 8, 8), 0);
    EXPECT_EQ(pitched[20], 0xEE);
}

TEST(GfxFormatRows, CompressedSourcesDecodeToRGBA32AndUndecodableOnesWriteNothing)
{
    const std::vector<uint8_t> block = kDifferential;
    std::vector<uint8_t> direct(64, 0), converted(64, 0);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2RGB, kTexFormatRGBA32, 4, 4, block.data(), block.size(), 4, 4, direct.data()));
    // The row converter must give the same bytes as the decoder called directly, so this needs no
    // colours of its own.
    ASSERT_TRUE(ConvertGfxFormatRowsPacked(GetGfxFormatOfTextureFormat(kTexFormatETC2RGB, false), block.data(),
        GetGfxFormatOfTextureFormat(kTexFormatRGBA32, false), converted.data(), 4, 4, 1));
    EXPECT_EQ(converted, direct);

    const std::vector<uint8_t> dxt(8, 0x42);
    std::vector<uint8_t> out(64, 0x77);
    // Has to exist before the call, because it sees only messages logged during its lifetime.
    LogCapture capture;
    EXPECT_FALSE(ConvertGfxFormatRowsPacked(GetGfxFormatOfTextureFormat(kTexFormatDXT1, false), dxt.data(),
        GetGfxFormatOfTextureFormat(kTexFormatRGBA32, false), out.data(), 4, 4, 1));
    EXPECT_TRUE(capture.Has("Pixels of graphics format 94 cannot be decoded to format 8."));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x77));
}
} // namespace
