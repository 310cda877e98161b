/*
 * Builds, checks, allocates and frees pixel views. ImageAllocate creates a zeroed block and passes
 * it through ImageReferenceInit, whose rules decide whether the view keeps it.
 * ImageReferenceHasPixels repeats the row check, since the public fields can change after
 * initialisation.
 */
#include "Runtime/GfxDevice/utilities/ImageReference.h"

#include <cstdlib>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
bool RowsHoldTheWidth(int32_t width, int32_t rowBytes, int32_t format)
{
    // Computed in 64 bits so a large width cannot overflow; the absolute value lets bottom-up
    // views through. Ten pixels of 4 bytes accept rowBytes -40 but not 39.
    const int64_t rowSize = static_cast<int64_t>(width) * TextureFormatBytesPerPixel(format);
    return std::llabs(static_cast<int64_t>(rowBytes)) >= rowSize;
}

void ReportShortRows(int32_t width, int32_t rowBytes, int32_t format)
{
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0,
        "Image rows of %d bytes cannot hold %d pixels of format %d; the image is ignored.", rowBytes, width, format);
}
} // namespace

void ImageReferenceInit(ImageReference& image, int32_t width, int32_t height, int32_t rowBytes, int32_t format, void* pixels)
{
    image.format = format;
    image.width = width;
    image.height = height;
    image.rowBytes = rowBytes;
    // Cleared first so that either early return leaves a view without pixels.
    image.pixels = nullptr;
    // Every image format holds pixels, also those the conversion kernels cannot read (they refuse it).
    if (width <= 0 || height <= 0 || !IsImageFormat(format))
        return;
    if (pixels != nullptr && !RowsHoldTheWidth(width, rowBytes, format))
    {
        ReportShortRows(width, rowBytes, format);
        return;
    }
    image.pixels = static_cast<uint8_t*>(pixels);
}

bool ImageReferenceHasPixels(const ImageReference& image)
{
    if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr || !IsDescribedPixelFormat(image.format))
        return false;
    if (!RowsHoldTheWidth(image.width, image.rowBytes, image.format))
    {
        ReportShortRows(image.width, image.rowBytes, image.format);
        return false;
    }
    return true;
}

void ImageAllocate(ImageReference& image, int32_t width, int32_t height, int32_t format)
{
    const int32_t rowBytes = width * static_cast<int32_t>(GetPixelFormatDesc(format).bytesPerPixel);
    // Negative sizes count as zero here; otherwise the cast to size_t would turn them into huge
    // ones.
    const size_t bytes = static_cast<size_t>(rowBytes > 0 ? rowBytes : 0) * static_cast<size_t>(height > 0 ? height : 0);
    void* pixels = nullptr;
    if (bytes > 0)
    {
        pixels = ORVIX_MALLOC(kMemTexture, bytes);
        std::memset(pixels, 0, bytes);
    }
    ImageReferenceInit(image, width, height, rowBytes, format, pixels);
    // Init refused the view, so nothing else holds the block and it must be freed here.
    if (image.pixels == nullptr && pixels != nullptr)
        ORVIX_FREE(kMemTexture, pixels);
}

void ImageFreeData(ImageReference& image)
{
    if (image.pixels)
        ORVIX_FREE(kMemTexture, image.pixels);
    // A second call then finds nothing to free.
    image.pixels = nullptr;
}
