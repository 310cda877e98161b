#pragma once
// Reading and writing single pixels and rectangles of a raw pixel block (level 0 of a readable texture):
// the per-format encoders and decoders, addressing with wrap or clamp, bilinear sampling, and the partial
// decompression that lets compressed formats be read. Failures are logged and write nothing.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"

struct ColorRGBAf
{
    float r, g, b, a;
};

// A block of rows without padding: row bytes = TextureFormatBytesForPixels(width, format).
struct PixelBlock
{
    uint8_t* data;
    int32_t width;
    int32_t height;
    int32_t format;
    // Bytes the block holds; reads and writes past it are refused (0: trust width, height and format).
    size_t size;
};

void DecodePixelToColor32(const uint8_t* pixel, int32_t format, ColorRGBA32& out);
void DecodePixelToColorF(const uint8_t* pixel, int32_t format, ColorRGBAf& out);
void EncodeColor32ToPixel(ColorRGBA32 colour, uint8_t* pixel, int32_t format);
void EncodeColorFToPixel(const ColorRGBAf& colour, uint8_t* pixel, int32_t format);
uint32_t EncodeRGB9E5(const ColorRGBAf& colour);

void ImageSetPixel(const PixelBlock& image, int32_t x, int32_t y, bool clampX, bool clampY, const ColorRGBAf& colour);
ColorRGBAf ImageGetPixel(const PixelBlock& image, bool clampX, bool clampY, int32_t x, int32_t y);
ColorRGBAf ImageGetPixelBilinear(const PixelBlock& image, bool clampX, bool clampY, float u, float v);
bool ImageGetPixels(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBAf* out);
bool ImageGetPixels32(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA32* out);
bool ImageSetPixels(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, const ColorRGBAf* colours, size_t count);

// A temporary RGBA32 copy of the smallest run of whole decompression units covering a rectangle.
struct DecompressedRegion
{
    uint8_t* pixels = nullptr; // null when the region could not be decoded
    int32_t x0 = 0, y0 = 0;    // the region's origin in the image
    int32_t width = 0, height = 0;

    DecompressedRegion() = default;
    DecompressedRegion(const DecompressedRegion&) = delete;
    DecompressedRegion& operator=(const DecompressedRegion&) = delete;
    ~DecompressedRegion();

    // Pixel (x, y) of the image.
    const uint8_t* At(int32_t x, int32_t y) const { return pixels + (static_cast<size_t>(y - y0) * width + (x - x0)) * 4; }
};

void DecompressPixelRegion(const PixelBlock& image, int32_t x, int32_t y, int32_t width, int32_t height, DecompressedRegion& region);
