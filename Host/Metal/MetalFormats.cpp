// Pixel-format facts and texel conversion. Only the formats the engine renders to or reads back convert;
// the rest (compressed, packed) are stored and copied as bytes.
#include <array>
#include <cmath>
#include <cstring>

#include "Host/Metal/MetalInternal.h"

namespace host
{
namespace
{
// One row of the ASTC lookup: a pixel-format value and its block size in texels. An ASTC block
// takes 16 bytes whatever its size, so MTLPixelFormatBlockInfo needs no byte count here.
struct AstcBlock
{
    uint32_t format, width, height;
};
// sRGB and LDR rows of the ASTC block sizes.
constexpr AstcBlock kAstc[] = {
    {186, 4, 4}, {187, 5, 4}, {188, 5, 5}, {189, 6, 5}, {190, 6, 6}, {192, 8, 5}, {193, 8, 6}, {194, 8, 8}, {195, 10, 5}, {196, 10, 6}, {197, 10, 8},
    {198, 10, 10}, {199, 12, 10}, {200, 12, 12}, {204, 4, 4}, {205, 5, 4}, {206, 5, 5}, {207, 6, 5}, {208, 6, 6}, {210, 8, 5}, {211, 8, 6},
    {212, 8, 8}, {213, 10, 5}, {214, 10, 6}, {215, 10, 8}, {216, 10, 10}, {217, 12, 10}, {218, 12, 12},
};

// n / 255 for every byte: texel reads of 8-bit channels look it up instead of dividing.
constexpr auto kUnorm8 = [] {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = i / 255.0f;
    return table;
}();

// Standard sRGB curve for one channel: a straight line near black, a power above it. The
// converters below use it for colour channels only; alpha is stored linearly.
float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// Inverse of SrgbToLinear. Linear 0.5 gives about 0.735, which ToUnorm8 stores as 188. Input above
// 1 gives a result above 1, and the clamp in RoundScaled brings it back.
float LinearToSrgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }
// Rounds half away from zero as lround does, without the library call that every written texel made: for a
// non-negative value the fraction left after its whole part is exact.
uint32_t RoundScaled(float v, float scale)
{
    // Clamping first bounds the product by scale, so the integer cast below cannot overflow. A NaN
    // fails both comparisons and passes through unchanged.
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    const float scaled = v * scale;
    // Written as a negated test so that a NaN, which fails the comparison, ends here as 0 instead
    // of reaching the integer cast.
    if (!(scaled >= 0.0f))
        return 0;
    // 0.5 * 255 = 127.5 splits into 127 and a fraction of 0.5, so it becomes 128.
    const uint32_t whole = static_cast<uint32_t>(scaled);
    return whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1u : 0u);
}
uint8_t ToUnorm8(float v) { return static_cast<uint8_t>(RoundScaled(v, 255.0f)); }
uint16_t ToUnorm16(float v) { return static_cast<uint16_t>(RoundScaled(v, 65535.0f)); }
} // namespace

// Converts by moving bits: the sign drops to bit 15, the exponent bias changes from 127 to 15, and
// the mantissa is cut from 23 bits to 10 with rounding. 1.0f has the exponent 127, which becomes
// 15 and gives 0x3C00.
uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity keeps an empty mantissa; a NaN keeps one bit set so that it does not turn into
    // infinity. This has to come before the overflow test, which would make both infinite.
    if (((bits >> 23) & 0xFF) == 0xFF)
        return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (exponent <= 0)
    {
        // Below 2^-25 nothing survives rounding, so only the sign remains.
        if (exponent < -10)
            return static_cast<uint16_t>(sign);
        // A half subnormal has no implied leading bit, so that bit is made explicit and shifted
        // down with the rest. For 2^-24 the exponent is -9, the shift is 23 and the result is 1,
        // the smallest half above zero.
        mantissa |= 0x800000u;
        const uint32_t shift = static_cast<uint32_t>(14 - exponent);
        return static_cast<uint16_t>(sign | ((mantissa + (1u << (shift - 1))) >> shift));
    }
    // Round to nearest, ties away from zero; a carry into the exponent is what rounding up should give.
    return static_cast<uint16_t>((sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13)) + ((mantissa >> 12) & 1u));
}

float HalfToFloat(uint16_t half)
{
    const uint32_t sign = (half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    // Zero and the subnormals count in steps of 2^-24. The sign is applied by negation, so 0x8000
    // gives negative zero.
    if (exponent == 0)
    {
        const float v = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -v : v;
    }
    if (exponent == 31)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Gives the block size in texels and bytes; uncompressed formats are blocks of 1 x 1. For an
// unknown format it returns false with blockBytes untouched, so callers must check the result
// before using it.
bool MTLPixelFormatBlockInfo(uint32_t format, uint32_t& blockWidth, uint32_t& blockHeight, uint32_t& blockBytes)
{
    blockWidth = blockHeight = 1;
    switch (format)
    {
    case 1:
    case 10:
    case 11:
    case 253: blockBytes = 1; return true;
    case 20:
    case 25:
    case 30:
    case 31:
    case 40:
    case 41:
    case 42:
    case 43:
    case 240: blockBytes = 2; return true;
    case 53:
    case 55:
    case 60:
    case 65:
    case 70:
    case 71:
    case 80:
    case 81:
    case 90:
    case 92:
    case 93:
    case 252:
    case 554:
    case 555: blockBytes = 4; return true;
    case 103:
    case 105:
    case 110:
    case 113:
    case 115:
    case 260:
    case 552:
    case 553: blockBytes = 8; return true;
    case 123:
    case 125: blockBytes = 16; return true;
    default: break;
    }
    if (format >= 160 && format <= 167)
    {
        // Even values below 164 and 164/165 are the 2-bit variants (8 x 4 blocks).
        const bool twoBit = format == 160 || format == 161 || format == 164 || format == 165;
        blockWidth = twoBit ? 8 : 4;
        blockHeight = 4;
        blockBytes = 8;
        return true;
    }
    if (format >= 170 && format <= 183)
    {
        blockWidth = blockHeight = 4;
        blockBytes = (format >= 174 && format <= 179) ? 16 : 8;
        return true;
    }
    for (const AstcBlock& b : kAstc)
        if (b.format == format)
        {
            blockWidth = b.width;
            blockHeight = b.height;
            blockBytes = 16;
            return true;
        }
    return false;
}

bool MTLPixelFormatIsDepth(uint32_t format) { return format == MTLPixelFormatDepth32Float || format == MTLPixelFormatDepth32Float_Stencil8; }
bool MTLPixelFormatHasStencil(uint32_t format) { return format == MTLPixelFormatStencil8 || format == MTLPixelFormatDepth32Float_Stencil8; }

// Blending is refused for the formats listed and for the whole range 160 to 218, which holds the
// block-compressed formats. Any other value counts as blendable, even one that
// MTLPixelFormatBlockInfo does not know.
bool MTLPixelFormatIsBlendable(uint32_t format)
{
    switch (format)
    {
    case 53:
    case 103:
    case 113:
    case 123:
    case 125:
    case 252:
    case 253:
    case 260: return false;
    default: return format < 160 || format > 218;
    }
}

// Expands one texel to four floats. Channels the format lacks keep the defaults 0, 0, 0, 1, and so
// does the whole texel of a format not listed.
void ReadTexelBytes(uint32_t format, const uint8_t* p, float rgba[4])
{
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    switch (format)
    {
    case MTLPixelFormatA8Unorm: rgba[3] = p[0] / 255.0f; break;
    case MTLPixelFormatR8Unorm: rgba[0] = p[0] / 255.0f; break;
    case MTLPixelFormatR8Unorm_sRGB: rgba[0] = SrgbToLinear(p[0] / 255.0f); break;
    case MTLPixelFormatRG8Unorm:
    case MTLPixelFormatRG8Unorm_sRGB:
        for (int i = 0; i < 2; ++i)
            rgba[i] = format == MTLPixelFormatRG8Unorm ? p[i] / 255.0f : SrgbToLinear(p[i] / 255.0f);
        break;
    // Two-byte channels are assembled low byte first, which agrees with the memcpy in
    // WriteTexelBytes on a little-endian host.
    case MTLPixelFormatR16Unorm: rgba[0] = (p[0] | (p[1] << 8)) / 65535.0f; break;
    case MTLPixelFormatR16Float: rgba[0] = HalfToFloat(static_cast<uint16_t>(p[0] | (p[1] << 8))); break;
    case MTLPixelFormatRG16Float:
    case MTLPixelFormatRGBA16Float:
        for (int i = 0; i < (format == MTLPixelFormatRG16Float ? 2 : 4); ++i)
            rgba[i] = HalfToFloat(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
        break;
    case MTLPixelFormatRG16Unorm:
    case MTLPixelFormatRGBA16Unorm:
        for (int i = 0; i < (format == MTLPixelFormatRG16Unorm ? 2 : 4); ++i)
            rgba[i] = (p[2 * i] | (p[2 * i + 1] << 8)) / 65535.0f;
        break;
    case MTLPixelFormatR32Float:
    case MTLPixelFormatRG32Float:
    case MTLPixelFormatRGBA32Float:
        memcpy(rgba, p, format == MTLPixelFormatR32Float ? 4 : format == MTLPixelFormatRG32Float ? 8 : 16);
        break;
    case MTLPixelFormatRGBA8Unorm:
    case MTLPixelFormatRGBA8Unorm_sRGB:
    case MTLPixelFormatBGRA8Unorm:
    case MTLPixelFormatBGRA8Unorm_sRGB:
    {
        const bool bgra = format == MTLPixelFormatBGRA8Unorm || format == MTLPixelFormatBGRA8Unorm_sRGB;
        const bool srgb = format == MTLPixelFormatRGBA8Unorm_sRGB || format == MTLPixelFormatBGRA8Unorm_sRGB;
        // BGRA differs from RGBA only in where red and blue lie, so both are put in RGBA order
        // before one shared conversion.
        const uint8_t c[4] = {bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2], p[3]};
        for (int i = 0; i < 4; ++i)
            rgba[i] = srgb && i < 3 ? SrgbToLinear(kUnorm8[c[i]]) : kUnorm8[c[i]];
        break;
    }
    case MTLPixelFormatDepth32Float: memcpy(&rgba[0], p, 4); break;
    // Stencil travels in rgba[1] as a plain number from 0 to 255, not scaled to 1. That leaves
    // rgba[0] free for the depth of a combined texel.
    case MTLPixelFormatStencil8: rgba[1] = p[0]; break;
    case MTLPixelFormatDepth32Float_Stencil8:
        memcpy(&rgba[0], p, 4);
        rgba[1] = p[4];
        break;
    default: break;
    }
}

// Mirror of ReadTexelBytes: takes the channels the format has and ignores the rest. A format not
// listed leaves p untouched.
void WriteTexelBytes(uint32_t format, uint8_t* p, const float rgba[4])
{
    switch (format)
    {
    case MTLPixelFormatA8Unorm: p[0] = ToUnorm8(rgba[3]); break;
    case MTLPixelFormatR8Unorm: p[0] = ToUnorm8(rgba[0]); break;
    case MTLPixelFormatR8Unorm_sRGB: p[0] = ToUnorm8(LinearToSrgb(rgba[0])); break;
    case MTLPixelFormatRG8Unorm:
    case MTLPixelFormatRG8Unorm_sRGB:
        for (int i = 0; i < 2; ++i)
            p[i] = ToUnorm8(format == MTLPixelFormatRG8Unorm ? rgba[i] : LinearToSrgb(rgba[i]));
        break;
    case MTLPixelFormatR16Unorm:
    {
        const uint16_t v = ToUnorm16(rgba[0]);
        memcpy(p, &v, 2);
        break;
    }
    case MTLPixelFormatR16Float:
    case MTLPixelFormatRG16Float:
    case MTLPixelFormatRGBA16Float:
        for (int i = 0; i < (format == MTLPixelFormatR16Float ? 1 : format == MTLPixelFormatRG16Float ? 2 : 4); ++i)
        {
            const uint16_t h = FloatToHalf(rgba[i]);
            memcpy(p + 2 * i, &h, 2);
        }
        break;
    case MTLPixelFormatRG16Unorm:
    case MTLPixelFormatRGBA16Unorm:
        for (int i = 0; i < (format == MTLPixelFormatRG16Unorm ? 2 : 4); ++i)
        {
            const uint16_t v = ToUnorm16(rgba[i]);
            memcpy(p + 2 * i, &v, 2);
        }
        break;
    case MTLPixelFormatR32Float:
    case MTLPixelFormatRG32Float:
    case MTLPixelFormatRGBA32Float:
        memcpy(p, rgba, format == MTLPixelFormatR32Float ? 4 : format == MTLPixelFormatRG32Float ? 8 : 16);
        break;
    case MTLPixelFormatRGBA8Unorm:
    case MTLPixelFormatRGBA8Unorm_sRGB:
    case MTLPixelFormatBGRA8Unorm:
    case MTLPixelFormatBGRA8Unorm_sRGB:
    {
        const bool bgra = format == MTLPixelFormatBGRA8Unorm || format == MTLPixelFormatBGRA8Unorm_sRGB;
        const bool srgb = format == MTLPixelFormatRGBA8Unorm_sRGB || format == MTLPixelFormatBGRA8Unorm_sRGB;
        uint8_t c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = ToUnorm8(srgb && i < 3 ? LinearToSrgb(rgba[i]) : rgba[i]);
        p[0] = bgra ? c[2] : c[0];
        p[1] = c[1];
        p[2] = bgra ? c[0] : c[2];
        p[3] = c[3];
        break;
    }
    case MTLPixelFormatDepth32Float: memcpy(p, &rgba[0], 4); break;
    case MTLPixelFormatStencil8: p[0] = static_cast<uint8_t>(rgba[1]); break;
    case MTLPixelFormatDepth32Float_Stencil8:
        memcpy(p, &rgba[0], 4);
        // Only five bytes of the texel are written; whatever follows them stays as it was.
        p[4] = static_cast<uint8_t>(rgba[1]);
        break;
    default: break;
    }
}
} // namespace host
