#pragma once
// Software decompression of compressed texture formats into 8-bit RGBA (PVRTC here, the ETC family
// through the block kernels, ASTC through the ASTC decoder) or, for BC6H, into half-float RGBA, the
// decision whether the running device needs it, and the small texture-format queries that upload, pixel
// access and render textures share.
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

// A compressed format the device's per-format support table marks as not sampleable.
bool TextureFormatNeedsDecompression(int32_t format);
// Prints "WARNING: <family> texture format is not supported, decompressing texture" to the console.
void WarnTextureFormatDecompressed(int32_t format);

// Decodes width x height pixels of sourceFormat from source (sourceSize bytes) into RGBA32 rows of
// destinationRowLength pixels, at most destinationRowCount rows and never more than a row holds. False,
// with nothing written, when the format has no decoder here or the source is shorter than the image
// needs. The destination format is consulted for BC6H only, which decodes into RGBAHalf rows and is
// refused for any other destination; every other format always writes RGBA32. Any thread.
bool DecompressNativeTextureFormat(int32_t sourceFormat, int32_t destinationFormat, int32_t width, int32_t height, const uint8_t* source,
    size_t sourceSize, int32_t destinationRowLength, int32_t destinationRowCount, uint8_t* destination);

// Converts width x height x slices pixels between two graphics formats: a compressed source is decoded
// (always to RGBA32 rows, slices not advanced), any other is converted slice by slice with the image blit.
// The source holds whole images as its format sizes them; destination rows are destinationRowBytes apart,
// slices as the destination format sizes them. False, reported, when nothing could be written: the caller
// must not use the destination then.
bool ConvertGfxFormatRows(GfxFormat sourceFormat, const uint8_t* source, GfxFormat destinationFormat, uint8_t* destination, uint32_t destinationRowBytes,
    int32_t width, int32_t height, int32_t slices);
// Destination rows packed as the destination format lays them out.
bool ConvertGfxFormatRowsPacked(GfxFormat sourceFormat, const uint8_t* source, GfxFormat destinationFormat, uint8_t* destination, int32_t width,
    int32_t height, int32_t slices);

// Bytes of source DecompressNativeTextureFormat reads for an image of this size; 0 for formats without a
// decoder.
size_t DecompressionSourceSize(int32_t format, int32_t width, int32_t height);

constexpr int32_t ImageBufferAlignment() { return 16; }
int32_t GetTextureFormatBlockSize(int32_t format);
int32_t GetTextureFormatMinimumSize(int32_t format);
// renderer: the device renderer kind (8 OpenGL ES 2, 11 OpenGL ES 3, 16 Metal).
bool IsReadPixelsFormatSupported(int32_t format, int32_t renderer);
bool IsHalfFloatTextureFormat(int32_t format);
bool IsFloatTextureFormat(int32_t format);
bool IsHDRTextureFormat(int32_t format);
bool TextureFormatHasAlpha(int32_t format);
bool IsDepthRenderTextureFormat(int32_t format);
bool IsFloatRenderTextureFormat(int32_t format);
// The pixel layout the row converters read a texture format by; formats without one of their own share
// the RGBA32 layout.
const PixelFormatDesc& GetPixelFormatDescriptor(int32_t format);
