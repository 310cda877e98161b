/*
 * Decodes ETC2 colour blocks and EAC alpha blocks on the CPU into 4 by 4 tiles of RGBA bytes, and
 * rebuilds normal maps in place. The surface functions share one loop that decodes each 8 or 16
 * byte block into a local tile and copies the part that fits into the destination. Each colour
 * block picks its own mode through its differential bit and through colour sums that leave the
 * 5-bit range. Blocks number their pixels down the columns, while the output runs along the rows.
 */
#include "Runtime/Textures/ETCDecompression.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The row is a sub-block's 3-bit table number and the column is the pixel index: the index's high
// bit gives the sign, its low bit the larger step.
const int32_t kIntensityModifiers[8][4] = {
    {2, 8, -2, -8}, {5, 17, -5, -17}, {9, 29, -9, -29}, {13, 42, -13, -42},
    {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183},
};
const int32_t kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
// The row comes from the block's 4-bit table number and the column from the pixel's 3-bit index.
// Columns 0 to 3 darken; columns 4 to 7 brighten or leave the base as it is.
const int32_t kAlphaModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12}, {-2, -4, -6, -13, 1, 3, 5, 12},
    {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10}, {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},
    {-2, -6, -8, -10, 1, 5, 7, 9}, {-2, -5, -8, -10, 1, 4, 7, 9}, {-2, -4, -8, -10, 1, 3, 7, 9}, {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9}, {-1, -2, -3, -10, 0, 1, 2, 9}, {-4, -6, -8, -9, 3, 5, 7, 8}, {-3, -5, -7, -9, 2, 4, 6, 8},
};

// Byte 0 lands in bits 56 to 63, so the bit positions used below do not depend on the machine's
// byte order.
uint64_t ReadBigEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int32_t i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Returns count bits starting at bit low; count must stay at 32 or below to fit the result.
uint32_t Bits(uint64_t word, int32_t low, int32_t count) { return static_cast<uint32_t>((word >> low) & ((1ull << count) - 1)); }
uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// The Extend functions repeat the top bits in the freed low bits, so 0 stays 0 and the largest
// value becomes 255. For example, Extend4(10) is 170 and Extend5(16) is 128 + 4 = 132.
int32_t Extend4(uint32_t v) { return static_cast<int32_t>((v << 4) | v); }
int32_t Extend5(uint32_t v) { return static_cast<int32_t>((v << 3) | (v >> 2)); }
int32_t Extend6(uint32_t v) { return static_cast<int32_t>((v << 2) | (v >> 4)); }
int32_t Extend7(uint32_t v) { return static_cast<int32_t>((v << 1) | (v >> 6)); }
// Three-bit two's complement, from -4 to 3: 5 becomes -3.
int32_t SignExtend3(uint32_t v) { return (v & 4) ? static_cast<int32_t>(v) - 8 : static_cast<int32_t>(v); }

struct Rgb
{
    int32_t r, g, b;
};

// The 2-bit index of the pixel at column x, row y: its high bit in bits 16-31, its low bit in 0-15,
// pixels numbered down the columns.
uint32_t PixelIndex(uint64_t word, int32_t x, int32_t y)
{
    // Column 2, row 1 is pixel 9, so its index is taken from bits 25 and 9.
    const int32_t p = x * 4 + y;
    return (Bits(word, 16 + p, 1) << 1) | Bits(word, p, 1);
}

void Store(uint8_t* pixels, int32_t x, int32_t y, Rgb c, uint8_t alpha)
{
    // Rows first here: column 2, row 1 starts at byte (1 * 4 + 2) * 4 = 24.
    uint8_t* out = pixels + (y * 4 + x) * 4;
    out[0] = Clamp255(c.r);
    out[1] = Clamp255(c.g);
    out[2] = Clamp255(c.b);
    out[3] = alpha;
}

// Clears the colour as well as the alpha.
void StoreTransparent(uint8_t* pixels, int32_t x, int32_t y) { std::memset(pixels + (y * 4 + x) * 4, 0, 4); }

// Four paint colours chosen by the pixel index; punch-through without the opaque bit makes index 2 clear.
void DecodePaintColours(uint64_t word, const Rgb paint[4], bool transparentTwo, uint8_t* pixels)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const uint32_t index = PixelIndex(word, x, y);
            if (transparentTwo && index == 2)
                StoreTransparent(pixels, x, y);
            else
                Store(pixels, x, y, paint[index], 255);
        }
}

// Moves all three channels by the same amount and clamps each on its own, so the hue can shift
// near 0 or 255.
Rgb Offset(Rgb c, int32_t d) { return {std::clamp(c.r + d, 0, 255), std::clamp(c.g + d, 0, 255), std::clamp(c.b + d, 0, 255)}; }

void DecodeTMode(uint64_t word, bool transparentTwo, uint8_t* pixels)
{
    // Red is split around bit 58 because the remaining bits of that byte are set so that the red
    // sum overflows, which is what selects this mode.
    const Rgb c1 = {Extend4((Bits(word, 59, 2) << 2) | Bits(word, 56, 2)), Extend4(Bits(word, 52, 4)), Extend4(Bits(word, 48, 4))};
    const Rgb c2 = {Extend4(Bits(word, 44, 4)), Extend4(Bits(word, 40, 4)), Extend4(Bits(word, 36, 4))};
    // Bit 33 is skipped, as it is the differential or opaque flag.
    const int32_t d = kDistances[(Bits(word, 34, 2) << 1) | Bits(word, 32, 1)];
    const Rgb paint[4] = {c1, Offset(c2, d), c2, Offset(c2, -d)};
    DecodePaintColours(word, paint, transparentTwo, pixels);
}

void DecodeHMode(uint64_t word, bool transparentTwo, uint8_t* pixels)
{
    const Rgb c1 = {Extend4(Bits(word, 59, 4)), Extend4((Bits(word, 56, 3) << 1) | Bits(word, 52, 1)),
        Extend4((Bits(word, 51, 1) << 3) | Bits(word, 47, 3))};
    const Rgb c2 = {Extend4(Bits(word, 43, 4)), Extend4(Bits(word, 39, 4)), Extend4(Bits(word, 35, 4))};
    const uint32_t v1 = static_cast<uint32_t>((c1.r << 16) | (c1.g << 8) | c1.b);
    const uint32_t v2 = static_cast<uint32_t>((c2.r << 16) | (c2.g << 8) | c2.b);
    // The lowest bit of the distance number is not stored but follows from the order of the two
    // colours. With both stored bits set, v1 >= v2 gives entry 7, a distance of 64; otherwise
    // entry 6 gives 41.
    const int32_t d = kDistances[(Bits(word, 34, 1) << 2) | (Bits(word, 32, 1) << 1) | (v1 >= v2 ? 1 : 0)];
    const Rgb paint[4] = {Offset(c1, d), Offset(c1, -d), Offset(c2, d), Offset(c2, -d)};
    DecodePaintColours(word, paint, transparentTwo, pixels);
}

// A colour gradient with no pixel indices: o is the colour at (0, 0), h the one at x = 4 and v the
// one at y = 4, both just outside the block. It takes no transparency flag, so its pixels are
// always opaque.
void DecodePlanar(uint64_t word, uint8_t* pixels)
{
    const Rgb o = {Extend6(Bits(word, 57, 6)), Extend7((Bits(word, 56, 1) << 6) | Bits(word, 49, 6)),
        Extend6((Bits(word, 48, 1) << 5) | (Bits(word, 43, 2) << 3) | Bits(word, 39, 3))};
    const Rgb h = {Extend6((Bits(word, 34, 5) << 1) | Bits(word, 32, 1)), Extend7(Bits(word, 25, 7)), Extend6(Bits(word, 19, 6))};
    const Rgb v = {Extend6(Bits(word, 13, 6)), Extend7(Bits(word, 6, 7)), Extend6(Bits(word, 0, 6))};
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            // The 2 rounds the division by 4: o 0 and h 255 at x 3, y 0 give (765 + 2) >> 2 = 191.
            // Far corners can leave the byte range, and Store clamps them.
            const Rgb c = {(x * (h.r - o.r) + y * (v.r - o.r) + 4 * o.r + 2) >> 2, (x * (h.g - o.g) + y * (v.g - o.g) + 4 * o.g + 2) >> 2,
                (x * (h.b - o.b) + y * (v.b - o.b) + 4 * o.b + 2) >> 2};
            Store(pixels, x, y, c, 255);
        }
}

// Individual and differential modes: two sub-blocks, each a base colour plus a modifier table.
void DecodeSubBlocks(uint64_t word, Rgb base1, Rgb base2, bool transparentTwo, uint8_t* pixels)
{
    // With flip set the sub-blocks are the top and bottom halves; without it, the left and right
    // halves.
    const bool flip = Bits(word, 32, 1) != 0;
    const uint32_t table1 = Bits(word, 37, 3), table2 = Bits(word, 34, 3);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const bool second = flip ? y >= 2 : x >= 2;
            const uint32_t index = PixelIndex(word, x, y);
            if (transparentTwo && index == 2)
            {
                StoreTransparent(pixels, x, y);
                continue;
            }
            // Without the opaque bit the small modifiers are zero.
            const int32_t modifier = transparentTwo && index == 0 ? 0 : kIntensityModifiers[second ? table2 : table1][index];
            Store(pixels, x, y, Offset(second ? base2 : base1, modifier), 255);
        }
}
} // namespace

// Fills all 64 bytes, alpha included.
void DecodeETC2RGBBlock(const uint8_t block[8], bool punchThrough, uint8_t pixels[64])
{
    const uint64_t word = ReadBigEndian64(block);
    const bool differential = Bits(word, 33, 1) != 0;
    // In punch-through blocks the differential bit is the opaque flag and every block is differential.
    const bool transparentTwo = punchThrough && !differential;
    if (!differential && !punchThrough)
    {
        // Individual mode: each base colour has its own 4 bits per channel.
        const Rgb base1 = {Extend4(Bits(word, 60, 4)), Extend4(Bits(word, 52, 4)), Extend4(Bits(word, 44, 4))};
        const Rgb base2 = {Extend4(Bits(word, 56, 4)), Extend4(Bits(word, 48, 4)), Extend4(Bits(word, 40, 4))};
        DecodeSubBlocks(word, base1, base2, false, pixels);
        return;
    }
    const int32_t r = static_cast<int32_t>(Bits(word, 59, 5)), g = static_cast<int32_t>(Bits(word, 51, 5)),
                  b = static_cast<int32_t>(Bits(word, 43, 5));
    // The second base is the first plus a small signed step. A sum outside 0 to 31 is no valid
    // colour and marks another mode: red 30 with step 3 gives 33 and selects T mode.
    const int32_t r2 = r + SignExtend3(Bits(word, 56, 3)), g2 = g + SignExtend3(Bits(word, 48, 3)), b2 = b + SignExtend3(Bits(word, 40, 3));
    // The order counts: red is tested first, then green, then blue, and the first sum out of range
    // decides. A later channel's sum means nothing once an earlier one has overflowed.
    if (r2 < 0 || r2 > 31)
        DecodeTMode(word, transparentTwo, pixels);
    else if (g2 < 0 || g2 > 31)
        DecodeHMode(word, transparentTwo, pixels);
    else if (b2 < 0 || b2 > 31)
        DecodePlanar(word, pixels);
    else
    {
        const Rgb base1 = {Extend5(static_cast<uint32_t>(r)), Extend5(static_cast<uint32_t>(g)), Extend5(static_cast<uint32_t>(b))};
        const Rgb base2 = {Extend5(static_cast<uint32_t>(r2)), Extend5(static_cast<uint32_t>(g2)), Extend5(static_cast<uint32_t>(b2))};
        DecodeSubBlocks(word, base1, base2, transparentTwo, pixels);
    }
}

// Writes only every fourth byte, so the colour must be decoded into the same tile first; that step
// sets alpha to 255 and would overwrite this one.
void DecodeEACAlphaBlock(const uint8_t block[8], uint8_t pixels[64])
{
    const uint64_t word = ReadBigEndian64(block);
    const int32_t base = static_cast<int32_t>(Bits(word, 56, 8));
    const int32_t multiplier = static_cast<int32_t>(Bits(word, 52, 4));
    const int32_t* modifiers = kAlphaModifiers[Bits(word, 48, 4)];
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const int32_t p = x * 4 + y;
            // Indices run from the top down: pixel 0 uses bits 45 to 47, pixel 15 bits 0 to 2.
            const uint32_t index = Bits(word, 45 - 3 * p, 3);
            // Base 128, multiplier 2, table 0 and index 7 give 128 + 14 * 2 = 156. A multiplier of
            // 0 leaves the base alpha everywhere.
            pixels[(y * 4 + x) * 4 + 3] = Clamp255(base + modifiers[index] * multiplier);
        }
}

namespace
{
enum class ETCKind
{
    RGB,
    RGBA1,
    RGBA8,
};

// Source sizes decide how many blocks are read, destination sizes how many pixels are kept and the
// row stride. Destination pixels beyond the source's blocks are left untouched.
void DecompressSurface(ETCKind kind, uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
    int32_t destinationWidth, int32_t destinationHeight)
{
    // Partial blocks are stored whole, so a width of 5 takes two columns.
    const int32_t columns = (sourceWidth + 3) / 4, rows = (sourceHeight + 3) / 4;
    const int32_t blockBytes = kind == ETCKind::RGBA8 ? 16 : 8;
    uint8_t pixels[64];
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < columns; ++column)
        {
            const uint8_t* block = source + (static_cast<size_t>(row) * columns + column) * blockBytes;
            if (kind == ETCKind::RGBA8)
            {
                // The 16 bytes hold the alpha block first and the colour block second.
                DecodeETC2RGBBlock(block + 8, false, pixels);
                DecodeEACAlphaBlock(block, pixels);
            }
            else
                DecodeETC2RGBBlock(block, kind == ETCKind::RGBA1, pixels);
            // Crops at the right and bottom edges: for a destination 5 wide, column 1 keeps one
            // pixel. The result is zero or negative for blocks wholly outside.
            const int32_t across = std::min(4, destinationWidth - 4 * column), down = std::min(4, destinationHeight - 4 * row);
            for (int32_t y = 0; y < down; ++y)
            {
                // A negative width would turn into a huge size in the copy below.
                if (across <= 0)
                    break;
                uint8_t* out = destination + ((static_cast<size_t>(4 * row + y) * destinationWidth) + 4 * column) * 4;
                std::memcpy(out, pixels + y * 16, static_cast<size_t>(across) * 4);
            }
        }
}
} // namespace

void DecompressETC2RGBSurface(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
    int32_t destinationHeight)
{
    DecompressSurface(ETCKind::RGB, destination, source, sourceWidth, sourceHeight, destinationWidth, destinationHeight);
}

// Clear pixels come out with all four bytes 0, the others with alpha 255.
void DecompressETC2RGBA1Surface(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
    int32_t destinationWidth, int32_t destinationHeight)
{
    DecompressSurface(ETCKind::RGBA1, destination, source, sourceWidth, sourceHeight, destinationWidth, destinationHeight);
}

void DecompressETC2RGBA8Surface(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
    int32_t destinationWidth, int32_t destinationHeight)
{
    DecompressSurface(ETCKind::RGBA8, destination, source, sourceWidth, sourceHeight, destinationWidth, destinationHeight);
}

// Takes x from alpha and y from green, rebuilds z from the unit length, and writes x, y, z to red,
// green, blue with alpha 255.
void UnpackNormalMapPixels(uint8_t* pixels, int32_t width, int32_t height)
{
    // Counted in 64 bits so large sizes do not overflow; a negative size gives no pixels.
    const int64_t count = static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < count; ++i)
    {
        uint8_t* p = pixels + i * 4;
        const float x = 2.0f * p[3] / 255.0f - 1.0f, y = 2.0f * p[1] / 255.0f - 1.0f;
        const float radicand = 1.0f - x * x - y * y;
        // Alpha is copied to red before it is overwritten with 255 below.
        p[0] = p[3];
        // Bytes of 255 in both x and y give a radicand of 1 - 1 - 1 = -1; z is then 0 rather than
        // the root of a negative number.
        p[2] = radicand < 0.0f ? 0 : static_cast<uint8_t>(std::min(255.0f, 255.0f * std::sqrt(radicand)));
        p[3] = 255;
    }
}
