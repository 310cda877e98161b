/*
 * Moves pixels between CPU images with conversion, resizing and padding, and builds mip chains.
 * The functions work on ImageReference views, which carry a pointer, size, stride and format;
 * Image alone owns its block. A blit is routed first by its offset and then by its mode, either
 * straight to a device-layer kernel or through the filtered path, which may put temporary images
 * around the resampler. A view can be part of a larger image or run bottom-up with a negative
 * stride, so its rows must be found through the stride. The mip generator and the block copier
 * instead take raw, tightly packed memory.
 */
#include "Runtime/Textures/Image.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/ImageResampler.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/TextureDecompression.h"

namespace
{
constexpr size_t kImageTailBytes = 16;

// Bytes of all rows plus one pixel, in 64 bits so that large images do not overflow. It serves
// only to compare two shapes in Reformat; Allocate sizes the block itself.
int64_t Capacity(int32_t height, int32_t rowBytes, int32_t format)
{
    return static_cast<int64_t>(height) * rowBytes + TextureFormatBytesPerPixel(format);
}

// A view of the same pixels that reads the rows bottom-up.
ImageReference Flipped(const ImageReference& image)
{
    // Row 0 of the view is the last stored row and the stride is negated. With 4 rows of 16 bytes
    // the view starts at byte 48 with stride -16, so its row 3 lands on byte 0. No pixels move,
    // and the view is valid only while the original block lives.
    ImageReference flipped = image;
    if (image.pixels && image.height > 0)
    {
        flipped.pixels = image.Row(image.height - 1);
        flipped.rowBytes = -image.rowBytes;
    }
    return flipped;
}

// Wraps raw memory in a view without taking ownership, so a view can be built inside a call's
// argument list.
ImageReference Reference(int32_t width, int32_t height, int32_t rowBytes, int32_t format, void* pixels)
{
    ImageReference image;
    ImageReferenceInit(image, width, height, rowBytes, format, pixels);
    return image;
}

// The resampler's scratch memory comes from the temporary label, so both callbacks must name the
// same label.
void* ResamplerAllocate(size_t size, void*) { return ORVIX_MALLOC_ALIGNED(kMemTempAlloc, size, 16); }
void ResamplerFree(void* block, void*) { ORVIX_FREE(kMemTempAlloc, block); }
} // namespace

// Overwrites the pointer without freeing an earlier block, so an image that already holds one must
// go through FreeData first, as Reformat does. The size and format are stored even when the
// request is refused; null pixels are then the sign that nothing was allocated.
void Image::Allocate(int32_t width, int32_t height, int32_t format)
{
    this->format = format;
    this->width = width;
    this->height = height;
    rowBytes = TextureFormatBytesForPixels(width, format);
    pixels = nullptr;
    if (width < 1 || height < 1 || format < 1 || !IsImageFormat(format) || rowBytes <= 0)
        return;
    // Both factors are widened first, since rowBytes times height can exceed 32 bits.
    const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    pixels = static_cast<uint8_t*>(ORVIX_MALLOC_ALIGNED(kMemNewDelete, bytes + kImageTailBytes, 16));
    std::memset(pixels + bytes, 0, kImageTailBytes);
}

// Clears only the pointer; the size and format stay, and a second call does nothing.
void Image::FreeData()
{
    if (pixels)
        ORVIX_FREE(kMemNewDelete, pixels);
    pixels = nullptr;
}

void Image::Reformat(int32_t newWidth, int32_t newHeight, int32_t newFormat, bool exact)
{
    // The old capacity is worked out from the current shape, not from the size once allocated. An
    // 8x8 RGBA32 image counts 8 * 32 + 4 = 260 bytes; reformatted to 4x4 it counts 4 * 16 + 4 = 68
    // and keeps its block, but going back to 8x8 then allocates again.
    const int64_t oldCapacity = Capacity(height, rowBytes, format);
    const int32_t newRowBytes = TextureFormatBytesForPixels(newWidth, newFormat);
    const int64_t newCapacity = Capacity(newHeight, newRowBytes, newFormat);
    const bool keep = pixels && (exact ? newCapacity == oldCapacity : newCapacity <= oldCapacity);
    if (keep)
    {
        width = newWidth;
        height = newHeight;
        format = newFormat;
        rowBytes = newRowBytes;
        return;
    }
    // The old block goes before the new one is requested, so the two never exist together and the
    // old pixels cannot be recovered if the new shape is refused.
    FreeData();
    Allocate(newWidth, newHeight, newFormat);
}

void Image::CopyFrom(const ImageReference& source, bool exact)
{
    // Copying onto itself must stop here, because Reformat could free the very pixels to be read.
    if (&source == this)
        return;
    Reformat(source.width, source.height, source.format, exact);
    // A source without data still passes on its size and format, but the pixels here are then left
    // unwritten.
    if (ImageHasData(*this) && ImageHasData(source))
        PixelFormatRemap(source, *this, kImageScaleNone);
}

bool ImageHasData(const ImageReference& image)
{
    // The common guard of this code: a view can carry a size and a format and still have no
    // pixels, as after a refused Allocate.
    return image.pixels != nullptr && image.width > 0 && image.height > 0 && image.format > 0 && IsImageFormat(image.format);
}

void ImageFlipVertical(const ImageReference& image)
{
    if (ImageHasData(image))
        FlipImageVertically(image);
}

void ImageFill(const ImageReference& image, uint32_t colour, uint32_t mask)
{
    if (ImageHasData(image))
        ClearImage(image, colour, mask);
}

// Returns a view into the same memory with the parent's stride, so writes through it change the
// parent. A rectangle past the edge is cut: x = 8 and width = 5 in a 10-wide image give min(13,
// 10) - 8 = 2 columns. A negative origin becomes 0 while the requested size is kept. An image
// without data gives an empty view that carries only the format.
ImageReference ImageSubImage(const ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height)
{
    ImageReference result;
    result.format = image.format;
    if (!ImageHasData(image))
        return result;
    const int32_t x0 = x < 0 ? 0 : std::min(x, image.width);
    // The sum is formed in 64 bits so that a huge width, passed to mean "the rest", cannot wrap.
    const int32_t w = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(width) + x0, image.width)) - x0;
    const int32_t y0 = std::clamp(y, 0, image.height);
    const int32_t h = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(y0) + height, image.height)) - y0;
    // With x0 or y0 at the far edge this points past the pixels, which is harmless only because
    // the width or height is then 0.
    uint8_t* start = image.Row(y0) + static_cast<intptr_t>(x0) * TextureFormatBytesPerPixel(image.format);
    ImageReferenceInit(result, std::max(w, 0), std::max(h, 0), image.rowBytes, image.format, start);
    return result;
}

void ImageResample(const ImageReference& source, const ImageReference& destination, bool sRGB)
{
    // Channel order matters to the resampler only through the alpha index, so RGB24 and BGR24
    // share a case. An index of -1 says there is no alpha. A format outside the list leaves
    // channels at -1.
    int32_t channels = -1, alpha = -1, type = kResampleUInt8;
    switch (source.format)
    {
    // The one channel is the alpha: the resampler refuses an alpha index past the last channel.
    case kTexFormatAlpha8: channels = 1; alpha = 0; break;
    case kTexFormatRGB24: case kTexFormatBGR24: channels = 3; break;
    case kTexFormatRGBA32: case kTexFormatBGRA32: channels = 4; alpha = 3; break;
    case kTexFormatARGB32: channels = 4; alpha = 0; break;
    case kTexFormatARGBFloat: channels = 4; alpha = 0; type = kResampleFloat; break;
    case kTexFormatRGBAFloat: channels = 4; alpha = 3; type = kResampleFloat; break;
    case kTexFormatRGBFloat: channels = 3; type = kResampleFloat; break;
    default: break;
    }
    const bool hdr = IsHDRTextureFormat(source.format);
    const int32_t shrink = hdr ? kResampleFilterSoftMitchell : kResampleFilterMitchell;
    // Each axis picks its own filter: 100x100 to 200x50 enlarges X with the B-spline and shrinks Y
    // with the Mitchell variant. An axis of unchanged size counts as enlarged.
    const int32_t filterX = destination.width >= source.width ? kResampleFilterCubicBSpline : shrink;
    const int32_t filterY = destination.height >= source.height ? kResampleFilterCubicBSpline : shrink;
    const ResampleAllocator allocator = {ResamplerAllocate, ResamplerFree, nullptr};
    ResizeImageFiltered(source.pixels, source.width, source.height, source.rowBytes, destination.pixels, destination.width, destination.height,
        destination.rowBytes, type, channels, alpha, kResampleAlphaPremultiplied, kResampleEdgeClamp, kResampleEdgeClamp, filterX, filterY,
        sRGB ? kResampleSRGB : kResampleLinear, allocator);
}

namespace
{
// Picks the format the resampler will run in, preferring one that the source or destination
// already has, which saves a conversion. The first match in table order wins, so RGB24 to RGBA32
// works in RGB24. Returns 0 when nothing fits.
int32_t ChooseFilteredWorkingFormat(int32_t source, int32_t destination)
{
    static const int32_t kCandidates[] = {kTexFormatAlpha8, kTexFormatRGB24, kTexFormatBGR24, kTexFormatRGBA32, kTexFormatBGRA32, kTexFormatARGB32,
        kTexFormatRGBFloat, kTexFormatARGBFloat, kTexFormatRGBAFloat};
    // The destination's format is taken only if it does not lose alpha before filtering. RGBA32 to
    // RGB24 therefore works in RGBA32, where colours are still weighted by alpha, and drops the
    // alpha afterwards.
    const bool alphaKept = !TextureFormatHasAlpha(source) || TextureFormatHasAlpha(destination);
    for (int32_t candidate : kCandidates)
        if (candidate == source || (candidate == destination && alphaKept))
            return candidate;
    // Packed formats are widened to 8 bits per channel. The formats with alpha are tested first,
    // so ARGB4444 to RGB565 works in ARGB32 and not in RGB24.
    if (source == kTexFormatARGB4444 || destination == kTexFormatARGB4444)
        return kTexFormatARGB32;
    if (source == kTexFormatRGBA4444 || destination == kTexFormatRGBA4444)
        return kTexFormatRGBA32;
    if (source == kTexFormatRGB565 || destination == kTexFormatRGB565)
        return kTexFormatRGB24;
    return 0;
}

void FilteredBlit(const ImageReference& destination, const ImageReference& source, bool sRGB)
{
    const int32_t working = ChooseFilteredWorkingFormat(source.format, destination.format);
    // Equal sizes need no filter, so this is a plain conversion whatever the working format.
    if (source.width == destination.width && source.height == destination.height)
    {
        PixelFormatRemap(source, destination, kImageScaleNone);
        return;
    }
    const bool sourceIs = working == source.format, destinationIs = working == destination.format;
    if (sourceIs && destinationIs)
        ImageResample(source, destination, sRGB);
    else if (sourceIs)
    {
        // The resize comes first here and the conversion runs at the destination's size; in the
        // next case the conversion has to come first, at the source's size, because the resampler
        // cannot change formats.
        Image temp(destination.width, destination.height, working);
        ImageResample(source, temp, sRGB);
        PixelFormatRemap(temp, destination, kImageScaleNone);
    }
    else if (destinationIs)
    {
        Image temp(source.width, source.height, working);
        PixelFormatRemap(source, temp, kImageScaleNone);
        ImageResample(temp, destination, sRGB);
    }
    else
    {
        Image first(source.width, source.height, working), second(destination.width, destination.height, working);
        PixelFormatRemap(source, first, kImageScaleNone);
        ImageResample(first, second, sRGB);
        PixelFormatRemap(second, destination, kImageScaleNone);
    }
}
} // namespace

// A non-zero offset takes precedence: the rectangle is copied at its own size, and mode and sRGB
// are ignored. At offset (0, 0) modes below 3 go to the remap kernel, and sRGB has an effect only
// in mode 3.
void ImageBlitEx(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source, bool sRGB, int32_t mode, bool flip)
{
    if (!ImageHasData(destination) || !ImageHasData(source))
        return;
    const ImageReference read = flip ? Flipped(source) : source;
    if (x != 0 || y != 0)
        BlitImageRect(read, destination, x, y);
    else if (mode < 3)
        PixelFormatRemap(read, destination, mode);
    else
    {
        // The filtered path gets the unflipped source, so the flip is applied to the finished
        // destination.
        FilteredBlit(destination, source, sRGB);
        if (flip)
            ImageFlipVertical(destination);
    }
}

void ImageBlit(const ImageReference& destination, const ImageReference& source, int32_t mode) { ImageBlitEx(destination, 0, 0, source, false, mode, false); }

void ImageBlitAt(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source)
{
    ImageBlitEx(destination, x, y, source, false, 0, false);
}

// Halves the largest edge down to 1. For 300x100x1 the edge runs 300, 150, 75, 37, 18, 9, 4, 2, 1,
// which is 9 levels. A size of 0 still counts as one level.
int32_t CalculateMipMapCount(int32_t width, int32_t height, int32_t depth)
{
    int32_t edge = std::max({width, height, depth});
    int32_t count = 1;
    while (edge > 1)
    {
        edge >>= 1;
        ++count;
    }
    return count;
}

uint64_t CalculateMipLevelByteSize(int32_t width, int32_t height, int32_t format, int32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined, so such levels count as empty. Below, a
    // side that reaches 0 is held at 1: level 3 of 256x4 is 32x1.
    if (level < 0 || level > 31)
        return 0;
    return ComputeTextureSize(std::max(width >> level, 1), std::max(height >> level, 1), format);
}

uint64_t CalculateMipChainByteSize(int32_t width, int32_t height, int32_t format, int32_t levels)
{
    if (width == 0 || height == 0)
        return 0;
    uint64_t total = 0;
    // Levels past the last real one would each add a 1x1 image, so callers pass the true count. A
    // 4x4 RGBA32 chain of 3 levels is 64 + 16 + 4 = 84 bytes.
    for (int32_t i = 0; i < std::min(levels, 32); ++i)
        total += CalculateMipLevelByteSize(width, height, format, i);
    return total;
}

uint64_t CalculateFullMipChainByteSize(int32_t width, int32_t height, int32_t format)
{
    return CalculateMipChainByteSize(width, height, format, CalculateMipMapCount(width, height, 1));
}

namespace
{
// Averages two equally sized slices into the first. The memcpy calls read values without assuming
// alignment. Bytes are summed as int, so 255 + 254 does not wrap, and the halving rounds down to
// 254.
void AverageSlices(uint8_t* into, const uint8_t* other, size_t bytes, int32_t format)
{
    if (IsFloatTextureFormat(format))
    {
        for (size_t i = 0; i + 4 <= bytes; i += 4)
        {
            float a, b;
            std::memcpy(&a, into + i, 4);
            std::memcpy(&b, other + i, 4);
            a = (a + b) * 0.5f;
            std::memcpy(into + i, &a, 4);
        }
    }
    else if (IsHalfFloatTextureFormat(format))
    {
        for (size_t i = 0; i + 2 <= bytes; i += 2)
        {
            uint16_t a, b;
            std::memcpy(&a, into + i, 2);
            std::memcpy(&b, other + i, 2);
            const uint16_t mean = FloatToHalf((HalfToFloat(a) + HalfToFloat(b)) * 0.5f);
            std::memcpy(into + i, &mean, 2);
        }
    }
    else
        for (size_t i = 0; i < bytes; ++i)
            into[i] = static_cast<uint8_t>((into[i] + other[i]) >> 1);
}
} // namespace

void GenerateMipMaps(uint8_t* pixels, int32_t width, int32_t height, int32_t depth, int32_t format)
{
    if (width == 0 || height == 0)
    {
        WarningStringFormat("Invalid width (%d) or height (%d) used for creating mipmaps.", width, height);
        return;
    }
    const int32_t bytesPerPixel = TextureFormatBytesPerPixel(format);
    // Depth counts too, so a volume can go on halving its depth after width and height have
    // reached 1.
    const int32_t levels = CalculateMipMapCount(width, height, depth);
    if (levels < 2 || bytesPerPixel <= 0 || !IsImageFormat(format))
        return;
    uint8_t* scratch = nullptr;
    int32_t w = width, h = height, d = std::max(depth, 1);
    uint8_t* current = pixels;
    // Each pass reads one level and writes the next straight behind it, so the block must already
    // have room for the whole chain. The last level is only written, hence levels - 1 passes.
    for (int32_t level = 0; level < levels - 1; ++level)
    {
        const int32_t nw = std::max(w / 2, 1), nh = std::max(h / 2, 1), nd = std::max(d / 2, 1);
        const size_t sliceBytes = static_cast<size_t>(w) * h * bytesPerPixel;
        const size_t nextSliceBytes = static_cast<size_t>(nw) * nh * bytesPerPixel;
        uint8_t* next = current + sliceBytes * d;
        if (d < 2)
            PixelFormatRemap(Reference(w, h, w * bytesPerPixel, format, current), Reference(nw, nh, nw * bytesPerPixel, format, next), kImageScaleBilinear);
        else
        {
            // Depth only shrinks, so if scratch is needed at all it is first needed at level 0,
            // when the next slice is largest; later levels reuse it.
            if (scratch == nullptr)
                scratch = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempAlloc, nextSliceBytes + bytesPerPixel));
            // Target slice j is the mean of source slices 2j and 2j + 1, each first scaled down in
            // X and Y. Depth 4 gives slices 0 + 1 and 2 + 3; depth 3 gives one slice from 0 + 1.
            for (int32_t j = 0; j < nd; ++j)
            {
                uint8_t* target = next + nextSliceBytes * j;
                const ImageReference nextRef = Reference(nw, nh, nw * bytesPerPixel, format, target);
                PixelFormatRemap(Reference(w, h, w * bytesPerPixel, format, current + sliceBytes * (2 * j)), nextRef, kImageScaleBilinear);
                const int32_t secondSlice = std::min(2 * j + 1, d - 1);
                PixelFormatRemap(Reference(w, h, w * bytesPerPixel, format, current + sliceBytes * secondSlice),
                    Reference(nw, nh, nw * bytesPerPixel, format, scratch), kImageScaleBilinear);
                AverageSlices(target, scratch, nextSliceBytes, format);
            }
        }
        current = next;
        w = nw;
        h = nh;
        d = nd;
    }
    if (scratch)
        ORVIX_FREE(kMemTempAlloc, scratch);
}

void CopyBlockRows(int32_t format, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
    int32_t destinationWidth, int32_t destinationHeight, bool clear)
{
    // These format values have 8-byte blocks; any other is taken as 16 bytes, so a new 8-byte
    // format must be added here.
    const bool eightBytes = format == 10 || format == 26 || format == 34 || format == 35 || format == 41 || format == 42 || format == 45 || format == 46;
    const size_t blockBytes = eightBytes ? 8 : 16;
    const int32_t edge = ASTCBlockEdge(format) ? ASTCBlockEdge(format) : 4;
    const int32_t sourceRows = (sourceHeight + edge - 1) / edge, destinationRows = (destinationHeight + edge - 1) / edge;
    // Sizes round up to whole blocks: 10 pixels at edge 4 are 3 blocks, or 48 bytes with 16-byte
    // blocks. Copied into a 16-pixel-wide surface with a pitch of 64, each row takes 48 bytes and
    // clears the other 16.
    const size_t destinationPitch = static_cast<size_t>((destinationWidth + edge - 1) / edge) * blockBytes;
    const size_t sourcePitch = static_cast<size_t>((sourceWidth + edge - 1) / edge) * blockBytes;
    const size_t copied = std::min(sourcePitch, destinationPitch);
    for (int32_t row = 0; row < std::min(sourceRows, destinationRows); ++row)
    {
        std::memcpy(destination, source, copied);
        if (clear)
            std::memset(destination + copied, 0, destinationPitch - copied);
        source += sourcePitch;
        destination += destinationPitch;
    }
    // The loop has left destination at the first row without source data, so the rest is cleared
    // in one go.
    if (clear && destinationRows > sourceRows)
        std::memset(destination, 0, destinationPitch * static_cast<size_t>(destinationRows - sourceRows));
}

void ImageExtendEdges(const ImageReference& image, int32_t usedWidth, int32_t usedHeight)
{
    if (!ImageHasData(image) || usedWidth < 1 || usedWidth > image.width || usedHeight < 1 || usedHeight > image.height)
        return;
    const int32_t bytesPerPixel = TextureFormatBytesPerPixel(image.format);
    // Columns come first: the rows below are copied from the widened last row, which also fills
    // the bottom-right corner.
    if (usedWidth < image.width)
        for (int32_t y = 0; y < usedHeight; ++y)
        {
            uint8_t* row = image.Row(y);
            const uint8_t* last = row + (usedWidth - 1) * bytesPerPixel;
            for (int32_t x = usedWidth; x < image.width; ++x)
                std::memcpy(row + x * bytesPerPixel, last, bytesPerPixel);
        }
    // Only the pixels of a row are copied, not its stride, so a view into a larger image leaves
    // its neighbours alone.
    const size_t rowBytes = static_cast<size_t>(image.width) * bytesPerPixel;
    for (int32_t y = usedHeight; y < image.height; ++y)
        std::memcpy(image.Row(y), image.Row(usedHeight - 1), rowBytes);
}
