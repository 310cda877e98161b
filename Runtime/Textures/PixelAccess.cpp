/*
 * Converts pixels between raw texture bytes and RGBA colours, and builds on that to read, sample
 * and write images held in a PixelBlock. Format numbers select the layout in the per-pixel
 * decoders and encoders, which trust the caller to pass a pointer to a complete pixel. The image
 * functions sit above them: they settle addressing, bounds and readability first, then walk the
 * rows. Compressed images are read by decoding the needed area to temporary RGBA32 memory, and are
 * not written. Failed pixel reads give white, while rectangle calls return false.
 */
#include "Runtime/Textures/PixelAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
const char* const kReadUnsupported = "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8, RGBAFloat, RGBAHalf or one of "
                                     "supported compressed formats.";
const char* const kWriteUnsupported = "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats";
const char* const kNotPartial = "Cannot access pixel data of compressed texture formats which cannot be partially decompressed (such as Crunch).";

void Report(const char* message) { ErrorString(message); }

uint8_t FloatToByte(float v)
{
    // Written as a negated comparison so that NaN also gives 0; a plain v <= 0 test would let it
    // through to the integer cast.
    if (!(v > 0.0f))
        return 0;
    v = std::min(v, 1.0f);
    // Adding a half rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// Quantises to an unsigned field of the given width, with the same treatment of NaN and
// out-of-range values as FloatToByte. With 5 bits, 0.5 becomes 0.5 * 31 + 0.5 = 16, and anything
// from 1 up gives 31, so the result cannot spill into the neighbouring field when shifted and
// ORed.
uint32_t FloatToBits(float v, uint32_t bits)
{
    if (!(v > 0.0f))
        return 0;
    const float top = static_cast<float>((1u << bits) - 1);
    return static_cast<uint32_t>(std::min(v, 1.0f) * top + 0.5f);
}

uint16_t Read16(const uint8_t* p)
{
    // Copied bytewise because a pixel pointer need not be aligned for the wider type; the value is
    // taken in the machine's own byte order.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void Write16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float ReadFloat(const uint8_t* p, int32_t index)
{
    float v;
    std::memcpy(&v, p + index * 4, 4);
    return v;
}
void WriteFloat(uint8_t* p, int32_t index, float v) { std::memcpy(p + index * 4, &v, 4); }
float ReadHalf(const uint8_t* p, int32_t index) { return HalfToFloat(Read16(p + index * 2)); }
void WriteHalf(uint8_t* p, int32_t index, float v) { Write16(p + index * 2, FloatToHalf(v)); }

// Repeats the top bits in the vacated low ones so that the full range is reached: 31 gives 248 | 7
// = 255, where a bare shift would stop at 248, and 16 gives 128 | 4 = 132.
uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The formats that DecodePixelToColor32 hands over to DecodePixelToColorF. Each must have its own
// case there that does not call back, or the two decoders would recurse without end.
bool IsFloatDecodedFormat(int32_t format) { return format == 6 || (format >= 15 && format <= 20) || format == 22 || format == 23; }

float DecodeChannel(const uint8_t* pixel, int32_t channel, int32_t channels, bool half)
{
    // Channels the format does not store read as 1, colour as well as alpha: a one-channel pixel
    // holding 0.25 decodes to (0.25, 1, 1, 1).
    if (channel >= channels)
        return 1.0f;
    return half ? ReadHalf(pixel, channel) : ReadFloat(pixel, channel);
}
} // namespace

void DecodePixelToColorF(const uint8_t* pixel, int32_t format, ColorRGBAf& out)
{
    switch (format)
    {
    // These formats are decoded to bytes first and then scaled. The byte decoder handles each of
    // them in its own switch, so the call does not come back here.
    case 1: case 3: case 4: case 5: case 8: case 14: case 1000: case 1001:
    {
        ColorRGBA32 c;
        DecodePixelToColor32(pixel, format, c);
        out = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
        return;
    }
    case 2:
    {
        const uint16_t v = Read16(pixel);
        out = {((v >> 8) & 15) / 15.0f, ((v >> 4) & 15) / 15.0f, (v & 15) / 15.0f, ((v >> 12) & 15) / 15.0f};
        return;
    }
    case 13:
    {
        const uint16_t v = Read16(pixel);
        out = {((v >> 12) & 15) / 15.0f, ((v >> 8) & 15) / 15.0f, ((v >> 4) & 15) / 15.0f, (v & 15) / 15.0f};
        return;
    }
    case 6:
        out = {ReadFloat(pixel, 1), ReadFloat(pixel, 2), ReadFloat(pixel, 3), ReadFloat(pixel, 0)};
        return;
    case 7:
    {
        const uint16_t v = Read16(pixel);
        out = {(v >> 11) / 31.0f, ((v >> 5) & 63) / 63.0f, (v & 31) / 31.0f, 1.0f};
        return;
    }
    case 15: case 16: case 17: case 18: case 19: case 20: case 23:
    {
        // Channel count indexed by format - 15, so 17 gives 4 and 23 gives 3. The two zeros fill
        // the places of 21 and 22, which do not reach this case. Formats up to 17 hold halves and
        // the rest full floats.
        static const int32_t kChannels[9] = {1, 2, 4, 1, 2, 4, 0, 0, 3};
        const bool half = format <= 17;
        const int32_t channels = kChannels[format - 15];
        out = {DecodeChannel(pixel, 0, channels, half), DecodeChannel(pixel, 1, channels, half),
            DecodeChannel(pixel, 2, channels, half), DecodeChannel(pixel, 3, channels, half)};
        return;
    }
    case 22:
    {
        const uint32_t v = Read32(pixel);
        // The top five bits are an exponent shared by the three 9-bit mantissas. The 24 is the
        // bias of 15 plus the 9 mantissa bits: exponent 16 gives a scale of 2^-8, so a mantissa of
        // 256 decodes to 1.0.
        const float scale = std::ldexp(1.0f, static_cast<int32_t>(v >> 27) - 24);
        out = {(v & 511) * scale, ((v >> 9) & 511) * scale, ((v >> 18) & 511) * scale, 1.0f};
        return;
    }
    case 1002:
    {
        const uint16_t v = Read16(pixel);
        out = {((v >> 10) & 31) / 31.0f, ((v >> 5) & 31) / 31.0f, (v & 31) / 31.0f, (v >> 15) ? 1.0f : 0.0f};
        return;
    }
    default:
        // The output is left untouched here, which lets a caller preset the colour it wants for an
        // unsupported format.
        Report(kReadUnsupported);
    }
}

void DecodePixelToColor32(const uint8_t* pixel, int32_t format, ColorRGBA32& out)
{
    switch (format)
    {
    case 1: out = {255, 255, 255, pixel[0]}; return;
    case 2:
    {
        const uint16_t v = Read16(pixel);
        // Multiplying by 17 repeats the four bits in both halves of the byte, so 15 becomes 255
        // and 8 becomes 136.
        out = {static_cast<uint8_t>(((v >> 8) & 15) * 17), static_cast<uint8_t>(((v >> 4) & 15) * 17), static_cast<uint8_t>((v & 15) * 17),
            static_cast<uint8_t>(((v >> 12) & 15) * 17)};
        return;
    }
    case 3: out = {pixel[0], pixel[1], pixel[2], 255}; return;
    case 8: out = {pixel[2], pixel[1], pixel[0], 255}; return;
    case 4: out = {pixel[0], pixel[1], pixel[2], pixel[3]}; return;
    case 5: out = {pixel[1], pixel[2], pixel[3], pixel[0]}; return;
    case 14: out = {pixel[2], pixel[1], pixel[0], pixel[3]}; return;
    case 1000: out = {pixel[3], pixel[2], pixel[1], pixel[0]}; return;
    case 7:
    {
        const uint16_t v = Read16(pixel);
        out = {Widen5(v >> 11), Widen6((v >> 5) & 63), Widen5(v & 31), 255};
        return;
    }
    case 13:
    {
        const uint16_t v = Read16(pixel);
        out = {static_cast<uint8_t>(((v >> 12) & 15) * 17), static_cast<uint8_t>(((v >> 8) & 15) * 17), static_cast<uint8_t>(((v >> 4) & 15) * 17),
            static_cast<uint8_t>((v & 15) * 17)};
        return;
    }
    case 1001: out = {pixel[0], pixel[0], pixel[0], 255}; return;
    case 1002:
    {
        const uint16_t v = Read16(pixel);
        out = {Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31), static_cast<uint8_t>((v >> 15) ? 255 : 0)};
        return;
    }
    default:
        break;
    }
    if (IsFloatDecodedFormat(format))
    {
        ColorRGBAf f;
        DecodePixelToColorF(pixel, format, f);
        // Float formats can hold values outside 0 to 1; they are clamped here, so brighter values
        // are lost in the byte result.
        out = {FloatToByte(f.r), FloatToByte(f.g), FloatToByte(f.b), FloatToByte(f.a)};
        return;
    }
    Report(kReadUnsupported);
}

void EncodeColor32ToPixel(ColorRGBA32 c, uint8_t* pixel, int32_t format)
{
    switch (format)
    {
    case 1: pixel[0] = c.a; return;
    case 3: pixel[0] = c.r; pixel[1] = c.g; pixel[2] = c.b; return;
    case 8: pixel[0] = c.b; pixel[1] = c.g; pixel[2] = c.r; return;
    case 4: pixel[0] = c.r; pixel[1] = c.g; pixel[2] = c.b; pixel[3] = c.a; return;
    case 5: pixel[0] = c.a; pixel[1] = c.r; pixel[2] = c.g; pixel[3] = c.b; return;
    case 14: pixel[0] = c.b; pixel[1] = c.g; pixel[2] = c.r; pixel[3] = c.a; return;
    case 1000: pixel[0] = c.a; pixel[1] = c.b; pixel[2] = c.g; pixel[3] = c.r; return;
    // The packed formats keep the high bits of each byte and drop the rest, unlike the float
    // encoder, which rounds: a byte of 30 gives 30 >> 4 = 1 here, while 30 / 255 as a float gives
    // 2. Values that came from the 4-bit decoder survive the round trip, as (v * 17) >> 4 is v.
    case 2: Write16(pixel, static_cast<uint16_t>(((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4))); return;
    case 13: Write16(pixel, static_cast<uint16_t>(((c.r >> 4) << 12) | ((c.g >> 4) << 8) | ((c.b >> 4) << 4) | (c.a >> 4))); return;
    case 7: Write16(pixel, static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3))); return;
    case 1002: Write16(pixel, static_cast<uint16_t>(((c.a >> 7) << 15) | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3))); return;
    case 1001: pixel[0] = static_cast<uint8_t>(0.299f * c.r + 0.587f * c.g + 0.114f * c.b); return;
    case 15: case 16: case 17: case 18: case 19: case 20: case 23:
    {
        // The float encoder stores these formats directly, so this hand-over ends there.
        const ColorRGBAf f = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
        EncodeColorFToPixel(f, pixel, format);
        return;
    }
    default:
        Report(kWriteUnsupported);
    }
}

void EncodeColorFToPixel(const ColorRGBAf& c, uint8_t* pixel, int32_t format)
{
    switch (format)
    {
    case 1: pixel[0] = FloatToByte(c.a); return;
    case 2:
        Write16(pixel, static_cast<uint16_t>((FloatToBits(c.a, 4) << 12) | (FloatToBits(c.r, 4) << 8) | (FloatToBits(c.g, 4) << 4) | FloatToBits(c.b, 4)));
        return;
    case 13:
        Write16(pixel, static_cast<uint16_t>((FloatToBits(c.r, 4) << 12) | (FloatToBits(c.g, 4) << 8) | (FloatToBits(c.b, 4) << 4) | FloatToBits(c.a, 4)));
        return;
    case 3: case 4: case 5: case 8: case 14: case 1000:
        // Byte layouts are kept in one place: the channels are rounded to bytes here and the byte
        // encoder orders them.
        EncodeColor32ToPixel({FloatToByte(c.r), FloatToByte(c.g), FloatToByte(c.b), FloatToByte(c.a)}, pixel, format);
        return;
    case 6: WriteFloat(pixel, 0, c.a); WriteFloat(pixel, 1, c.r); WriteFloat(pixel, 2, c.g); WriteFloat(pixel, 3, c.b); return;
    case 7: Write16(pixel, static_cast<uint16_t>((FloatToBits(c.r, 5) << 11) | (FloatToBits(c.g, 6) << 5) | FloatToBits(c.b, 5))); return;
    case 15: WriteHalf(pixel, 0, c.r); return;
    case 16: WriteHalf(pixel, 0, c.r); WriteHalf(pixel, 1, c.g); return;
    case 17: WriteHalf(pixel, 0, c.r); WriteHalf(pixel, 1, c.g); WriteHalf(pixel, 2, c.b); WriteHalf(pixel, 3, c.a); return;
    case 18: WriteFloat(pixel, 0, c.r); return;
    case 19: WriteFloat(pixel, 0, c.r); WriteFloat(pixel, 1, c.g); return;
    case 20: WriteFloat(pixel, 0, c.r); WriteFloat(pixel, 1, c.g); WriteFloat(pixel, 2, c.b); WriteFloat(pixel, 3, c.a); return;
    case 23: WriteFloat(pixel, 0, c.r); WriteFloat(pixel, 1, c.g); WriteFloat(pixel, 2, c.b); return;
    case 22:
    {
        const uint32_t v = EncodeRGB9E5(c);
        std::memcpy(pixel, &v, 4);
        return;
    }
    case 1001: pixel[0] = FloatToByte(0.299f * c.r + 0.587f * c.g + 0.114f * c.b); return;
    case 1002:
        Write16(pixel, static_cast<uint16_t>((static_cast<int32_t>(c.a * 1.0f + 0.5f) == 1 ? 0x8000 : 0) | (FloatToBits(c.r, 5) << 10) |
                                             (FloatToBits(c.g, 5) << 5) | FloatToBits(c.b, 5)));
        return;
    default:
        Report(kWriteUnsupported);
    }
}

// Packs three channels under one exponent chosen from the largest, so small channels lose
// precision beside a large one. For white the largest is 1.0, the stored exponent 16, the scale
// 2^-8 and each mantissa 256, which DecodePixelToColorF turns back into 1.0.
uint32_t EncodeRGB9E5(const ColorRGBAf& colour)
{
    const int32_t kBias = 15, kMantissaBits = 9;
    // The largest value the layout can hold: mantissa 511 at stored exponent 31, which is 511 *
    // 128. Clamping to it keeps the exponent within its five bits, even after the rounding step
    // below.
    const float kMax = 65408.0f;
    auto clampChannel = [&](float v) { return v > 0.0f ? std::min(v, kMax) : 0.0f; }; // NaN and negatives give 0
    const float r = clampChannel(colour.r), g = clampChannel(colour.g), b = clampChannel(colour.b);
    const float largest = std::max({r, g, b});
    // The lowest exponent allowed, which becomes 0 once the bias is added. Black keeps it and
    // encodes as an all-zero word, and very small colours use it rather than a negative field.
    int32_t exponent = -kBias - 1;
    if (largest > 0.0f)
    {
        int32_t e = 0;
        std::frexp(largest, &e); // largest = m * 2^e with m in [0.5, 1): floor(log2) = e - 1
        exponent = std::max(exponent, e - 1);
    }
    exponent += 1 + kBias;
    float scale = std::ldexp(1.0f, exponent - kBias - kMantissaBits);
    // Rounding can carry the largest mantissa to 512, which needs a tenth bit and would be masked
    // to 0. For 0.9999 the scale is 2^-9 and the mantissa rounds to 512, so the exponent goes up
    // by one and the mantissa becomes 256.
    if (static_cast<int32_t>(std::floor(largest / scale + 0.5f)) == (1 << kMantissaBits))
    {
        ++exponent;
        scale *= 2.0f;
    }
    auto mantissa = [&](float v) { return static_cast<uint32_t>(std::floor(v / scale + 0.5f)) & 511u; };
    return mantissa(r) | (mantissa(g) << 9) | (mantissa(b) << 18) | (static_cast<uint32_t>(exponent) << 27);
}

namespace
{
// Brings a coordinate into the image by clamping or repeating. An empty axis gives 0, which is not
// a valid pixel there, so callers still need the readability check before touching memory.
int32_t Address(int32_t c, int32_t size, bool clamp)
{
    if (c >= 0 && c < size)
        return c;
    if (clamp)
        return size < 1 ? 0 : std::clamp(c, 0, size - 1);
    if (size == 0)
        return 0;
    int64_t wrapped = c;
    // The remainder of a negative number is negative in C++, so enough whole sizes are added
    // first. With size 4, -1 gains 4 and gives 3, while -5 gains 8 and also gives 3. The sum is
    // done in 64 bits so that it cannot overflow.
    if (wrapped < 0)
        wrapped += (1 - wrapped / size) * static_cast<int64_t>(size);
    return static_cast<int32_t>(wrapped % size);
}

bool IsOtherCompressed(int32_t format) { return IsCompressedTextureFormat(format) && !IsPartiallyDecompressibleFormat(format); }

// The block can be read at all: pixels present, a positive size, and (when its size is known) as many
// bytes as its format and size need.
bool BlockIsReadable(const PixelBlock& image)
{
    if (image.data == nullptr || image.width <= 0 || image.height <= 0)
        return false;
    // A size of zero means the length is unknown, and the caller's dimensions are then taken at
    // their word.
    if (image.size == 0)
        return true;
    const size_t needed = IsCompressedTextureFormat(image.format) ? DecompressionSourceSize(image.format, image.width, image.height)
                                                                  : static_cast<size_t>(ComputeTextureSize(image.width, image.height, image.format));
    return needed <= image.size;
}

// Needs an uncompressed format and coordinates already inside the image. Rows are taken as tightly
// packed, with no padding between them.
uint8_t* PixelAt(const PixelBlock& image, int32_t x, int32_t y)
{
    const int32_t bytesPerPixel = TextureFormatBytesPerPixel(image.format);
    return image.data + (static_cast<size_t>(y) * image.width + x) * bytesPerPixel;
}

ColorRGBAf ToFloat(const uint8_t* rgba) { return {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f}; }

const ColorRGBAf kWhitePixel = {1.0f, 1.0f, 1.0f, 1.0f};

// The rectangle checks of the readers: the later failing check's text wins.
bool RectangleFits(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
    {
        Report("Width and height must be positive");
        return false;
    }
    // Summed in 64 bits, since x + width could overflow 32 bits and appear to fit.
    const int64_t right = static_cast<int64_t>(x) + width, bottom = static_cast<int64_t>(y) + height;
    if (x >= 0 && y >= 0 && right <= image.width && bottom <= image.height)
        return true;
    char message[255];
    message[0] = 0;
    if (x < 0)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", x);
    if (y < 0)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", y);
    if (right > image.width)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", x, width, image.width);
    if (bottom > image.height)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", y, height, image.height);
    Report(message);
    return false;
}

// Narrower than the set the per-pixel decoders handle: 2 and 13, for instance, have decoder cases
// but are refused for rectangle reads.
bool IsRectangleReadFormat(int32_t format)
{
    switch (format)
    {
    case 1: case 3: case 4: case 5: case 7: case 14: case 17: case 20: case 22:
        return true;
    default:
        return false;
    }
}

// Reads the rectangle of a compressed block through a decoded region; false (reported) when it cannot.
template <typename Store>
bool ReadCompressedRectangle(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, Store store)
{
    // PVRTC images are accepted here only when the whole image is asked for.
    const bool whole = x == 0 && y == 0 && width == image.width && height == image.height;
    if (!IsPartiallyDecompressibleFormat(image.format) && !(IsPVRTCTextureFormat(image.format) && whole))
    {
        Report(kNotPartial);
        return false;
    }
    DecompressedRegion region;
    DecompressPixelRegion(image, x, y, width, height, region);
    if (region.pixels == nullptr)
    {
        Report(kNotPartial);
        return false;
    }
    size_t i = 0;
    // Texels are stored row by row from y upwards, the same order as the uncompressed path. The
    // region is addressed in image coordinates, although it may start before x and y.
    for (int32_t row = y; row < y + height; ++row)
        for (int32_t column = x; column < x + width; ++column)
            store(i++, region.At(column, row));
    return true;
}
} // namespace

DecompressedRegion::~DecompressedRegion()
{
    if (pixels)
        ORVIX_FREE(kMemTempAlloc, pixels);
}

// Decodes at least the asked rectangle to RGBA32, widened to whole blocks. Failure is signalled by
// region.pixels being null, so callers must test it. Pass a fresh region: the pointer is
// overwritten without freeing what it held. The rectangle must already lie inside the image, as it
// is not checked here.
void DecompressPixelRegion(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, DecompressedRegion& region)
{
    if (!BlockIsReadable(image) || width <= 0 || height <= 0)
        return;
    const int32_t format = image.format;
    const size_t available = image.size ? image.size : DecompressionSourceSize(format, image.width, image.height);
    // PVRTC pixels blend the colours of neighbouring blocks, wrapping at the image edges, so a
    // part cannot be decoded from its own blocks alone and the whole image is expanded.
    if (IsPVRTCTextureFormat(format))
    {
        region.pixels = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempAlloc, static_cast<size_t>(image.width) * image.height * 4));
        region.x0 = region.y0 = 0;
        region.width = image.width;
        region.height = image.height;
        if (!DecompressNativeTextureFormat(format, kTexFormatRGBA32, image.width, image.height, image.data, available, image.width, image.height,
                region.pixels))
        {
            ORVIX_FREE(kMemTempAlloc, region.pixels);
            region.pixels = nullptr;
        }
        return;
    }
    // ASTC blocks are the unit of ASTC data: a row of pixels inside a block row cannot be decoded alone.
    const int32_t unit = IsASTCTextureFormat(format) ? ASTCBlockEdge(format) : GetTextureFormatBlockSize(format);
    const size_t blockBytes = IsASTCTextureFormat(format) || format == kTexFormatETC2RGBA8 ? 16 : 8;
    // Rounds the start down and the end up to block edges. With a unit of 4, x = 5 and width = 6
    // give x0 = 4 and a region width of (7 + 3) / 4 * 4 = 8, covering pixels 4 to 11.
    const int32_t x0 = x / unit * unit, y0 = y / unit * unit;
    const int32_t regionWidth = (x + width - x0 + unit - 1) / unit * unit, regionHeight = (y + height - y0 + unit - 1) / unit * unit;
    // A partly filled last block still takes its full bytes: a width of 10 with a unit of 4 makes
    // 3 blocks a row.
    const size_t rowBytes = static_cast<size_t>((image.width + unit - 1) / unit) * blockBytes;
    region.pixels = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempAlloc, static_cast<size_t>(regionWidth) * regionHeight * 4));
    region.x0 = x0;
    region.y0 = y0;
    region.width = regionWidth;
    region.height = regionHeight;
    // Each block row is decoded by its own call, because the wanted blocks of successive rows are
    // rowBytes apart in the source and not adjacent.
    for (int32_t row = 0; row < regionHeight / unit; ++row)
    {
        const size_t offset = static_cast<size_t>(y0 / unit + row) * rowBytes + static_cast<size_t>(x0 / unit) * blockBytes;
        uint8_t* out = region.pixels + static_cast<size_t>(row) * unit * regionWidth * 4;
        // The offset is tested before the subtraction, as available - offset is unsigned and would
        // wrap to a huge length.
        if (offset >= available ||
            !DecompressNativeTextureFormat(format, kTexFormatRGBA32, regionWidth, unit, image.data + offset, available - offset, regionWidth, unit, out))
        {
            ORVIX_FREE(kMemTempAlloc, region.pixels);
            // Cleared so that callers see the failure and the region's destructor does not free
            // the memory again.
            region.pixels = nullptr;
            return;
        }
    }
}

ColorRGBAf ImageGetPixel(const PixelBlock& image, bool clampX, bool clampY, int32_t x, int32_t y)
{
    x = Address(x, image.width, clampX);
    y = Address(y, image.height, clampY);
    if (IsPartiallyDecompressibleFormat(image.format))
    {
        DecompressedRegion region;
        // Decodes the block around the pixel on each call and discards it, so reading many pixels
        // is far cheaper through ImageGetPixels.
        DecompressPixelRegion(image, x, y, 1, 1, region);
        return region.pixels ? ToFloat(region.At(x, y)) : kWhitePixel;
    }
    if (IsOtherCompressed(image.format))
    {
        Report(kReadUnsupported);
        return kWhitePixel;
    }
    // Stays white if the block is unreadable or the decoder has no case for the format.
    ColorRGBAf colour = kWhitePixel;
    if (BlockIsReadable(image) && IsImageFormat(image.format))
        DecodePixelToColorF(PixelAt(image, x, y), image.format, colour);
    return colour;
}

ColorRGBAf ImageGetPixelBilinear(const PixelBlock& image, bool clampX, bool clampY, float u, float v)
{
    if (IsOtherCompressed(image.format))
    {
        Report(kReadUnsupported);
        return kWhitePixel;
    }
    // No half-pixel shift is applied, so whole results land exactly on a pixel: at width 4, u =
    // 0.5 returns column 2 alone, and u = 0.375 gives 1.5, an even mix of columns 1 and 2.
    const float fx = u * image.width, fy = v * image.height;
    const float floorX = std::floor(fx), floorY = std::floor(fy);
    // Coordinates far outside any image wrap or clamp the same as their nearest representable value.
    const int32_t ix = static_cast<int32_t>(std::clamp(floorX, -1.0e9f, 1.0e9f)), iy = static_cast<int32_t>(std::clamp(floorY, -1.0e9f, 1.0e9f));
    const float dx = fx - floorX, dy = fy - floorY;
    ColorRGBAf taps[4];
    // When all four pixels lie inside the image, one 2 x 2 read replaces four separate decodes. At
    // the edges the single-pixel path is needed, since the rectangle reader neither wraps nor
    // clamps.
    if (IsPartiallyDecompressibleFormat(image.format) && ix >= 0 && iy >= 0 && ix + 1 < image.width && iy + 1 < image.height)
    {
        if (!ImageGetPixels(image, ix, iy, 2, 2, taps))
            return kWhitePixel;
    }
    else
    {
        taps[0] = ImageGetPixel(image, clampX, clampY, ix, iy);
        taps[1] = ImageGetPixel(image, clampX, clampY, ix + 1, iy);
        taps[2] = ImageGetPixel(image, clampX, clampY, ix, iy + 1);
        taps[3] = ImageGetPixel(image, clampX, clampY, ix + 1, iy + 1);
    }
    // Blends along x in both rows, then along y. The taps must be in row order, which is how
    // ImageGetPixels fills them and how the other branch sets them.
    auto mix = [&](float t00, float t10, float t01, float t11) { return (t00 * (1 - dx) + t10 * dx) * (1 - dy) + (t01 * (1 - dx) + t11 * dx) * dy; };
    return {mix(taps[0].r, taps[1].r, taps[2].r, taps[3].r), mix(taps[0].g, taps[1].g, taps[2].g, taps[3].g),
        mix(taps[0].b, taps[1].b, taps[2].b, taps[3].b), mix(taps[0].a, taps[1].a, taps[2].a, taps[3].a)};
}

namespace
{
// Both rectangle readers: checks, then compressed blocks through a decoded region (storeDecoded gets its
// RGBA32 texels) or uncompressed pixels through the per-format decoder.
template<class Colour, class StoreDecoded, class DecodePixel>
bool ReadRectangle(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, Colour* out, StoreDecoded storeDecoded,
    DecodePixel decodePixel)
{
    // The checks and any decompression come before the first store, so out is untouched when false
    // is returned. On success it receives width * height colours and must have room for them.
    if (!RectangleFits(image, x, y, width, height))
        return false;
    if (IsCompressedTextureFormat(image.format))
        return ReadCompressedRectangle(image, x, y, width, height, [&](size_t i, const uint8_t* rgba) { storeDecoded(out[i], rgba); });
    if (!IsRectangleReadFormat(image.format) || !BlockIsReadable(image))
    {
        Report(kReadUnsupported);
        return false;
    }
    size_t i = 0;
    for (int32_t row = y; row < y + height; ++row)
        for (int32_t column = x; column < x + width; ++column)
            decodePixel(PixelAt(image, column, row), image.format, out[i++]);
    return true;
}
} // namespace

bool ImageGetPixels(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBAf* out)
{
    return ReadRectangle(
        image, x, y, width, height, out, [](ColorRGBAf& c, const uint8_t* rgba) { c = ToFloat(rgba); }, &DecodePixelToColorF);
}

bool ImageGetPixels32(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA32* out)
{
    return ReadRectangle(
        image, x, y, width, height, out, [](ColorRGBA32& c, const uint8_t* rgba) { c = {rgba[0], rgba[1], rgba[2], rgba[3]}; }, &DecodePixelToColor32);
}

// Writes a rectangle from colours in row order, ignoring any beyond width * height. All checks
// precede the first write, so a refused call changes nothing.
bool ImageSetPixels(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, const ColorRGBAf* colours, size_t count)
{
    if (IsCompressedTextureFormat(image.format))
    {
        Report(kWriteUnsupported);
        return false;
    }
    if (width <= 0 || height <= 0)
    {
        Report("Width and height must be positive");
        return false;
    }
    if (count < static_cast<size_t>(width) * static_cast<size_t>(height))
    {
        Report("Array size must be at least width*height");
        return false;
    }
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + width > image.width || static_cast<int64_t>(y) + height > image.height)
    {
        Report("Texture rectangle is out of bounds");
        return false;
    }
    switch (image.format)
    {
    case 1: case 3: case 4: case 5: case 7: case 15: case 16: case 17: case 18: case 19: case 20: case 22:
        break;
    default:
        Report(kWriteUnsupported);
        return false;
    }
    // Unlike the refusals above, this one returns false without reporting a message.
    if (!BlockIsReadable(image))
        return false;
    size_t i = 0;
    for (int32_t row = y; row < y + height; ++row)
        for (int32_t column = x; column < x + width; ++column)
            EncodeColorFToPixel(colours[i++], PixelAt(image, column, row), image.format);
    return true;
}

void ImageSetPixel(const PixelBlock& image, int32_t x, int32_t y, bool clampX, bool clampY, const ColorRGBAf& colour)
{
    x = Address(x, image.width, clampX);
    y = Address(y, image.height, clampY);
    // These cases drop the write silently. A format that passes but has no encoder case is
    // reported by EncodeColorFToPixel instead.
    if (!BlockIsReadable(image) || IsCompressedTextureFormat(image.format) || !IsImageFormat(image.format) || x >= image.width || y >= image.height)
        return;
    EncodeColorFToPixel(colour, PixelAt(image, x, y), image.format);
}
