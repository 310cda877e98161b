#pragma once
// Reading and writing the CPU pixels of a Texture2D: single pixels, rectangles, bilinear samples, whole
// levels of 32-bit colours and read-back of the active render target. Writers make the pixel record
// private first (the device may still hold it); changes reach the device with Apply. Main thread.
#include <cstddef>
#include <cstdint>

#include "Runtime/Textures/PixelAccess.h"

class Texture2D;

// Read-back options.
enum : uint32_t
{
    kReadPixelsFlip = 0x1,
    kReadPixelsRebuildMips = 0x100,
};

// False (reported once per texture and message) without usable pixels.
bool CheckPixelAccess(Texture2D& texture);
void Texture2DSetPixel(Texture2D& texture, int32_t face, int32_t x, int32_t y, const ColorRGBAf& colour);
void Texture2DSetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, size_t count, const ColorRGBAf* colours, int32_t mip,
    int32_t face);
// White when the pixels cannot be read.
ColorRGBAf Texture2DGetPixelBilinear(Texture2D& texture, int32_t face, float u, float v);
bool Texture2DGetPixels(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBAf* out, int32_t face);
bool Texture2DGetPixels32(Texture2D& texture, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mip, ColorRGBA32* out, int32_t face);
void Texture2DSetPixels32(Texture2D& texture, int32_t mip, const ColorRGBA32* colours, size_t count);
// Reads a rectangle of the active render target into level 0 of the face at (destinationX, destinationY).
void Texture2DReadPixels(Texture2D& texture, int32_t face, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destinationX,
    int32_t destinationY, uint32_t options);
