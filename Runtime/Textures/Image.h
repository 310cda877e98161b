#pragma once
// CPU images of textures, screenshots and lightmaps: the owned image, sub-rectangles, blits with format
// conversion, offset, flip and filtered rescaling, mip-map counts and chain sizes, software mip-map
// generation, and the helpers that pad images into larger surfaces. The per-pixel kernels are the
// device layer's (PixelFormatRemap, ClearImage, the resampler); this decides which run and how.
#include <cstdint>

#include "Runtime/GfxDevice/utilities/ImageReference.h"

// An image that owns its pixel block: rows of width x bytes per pixel, 16 zeroed bytes after the
// pixels, label NewDelete, 16-byte alignment.
class Image : public ImageReference
{
public:
    Image() = default;
    Image(int32_t width, int32_t height, int32_t format) { Allocate(width, height, format); }
    ~Image() { FreeData(); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Allocates only for a positive size of an image format; the pixels are not initialised.
    void Allocate(int32_t width, int32_t height, int32_t format);
    // Contents are not kept. exact: keep the block only when the capacity is unchanged; otherwise keep it
    // when it is large enough.
    void Reformat(int32_t width, int32_t height, int32_t format, bool exact);
    void CopyFrom(const ImageReference& source, bool exact);
    void FreeData();
};

bool ImageHasData(const ImageReference& image);
void ImageFlipVertical(const ImageReference& image);
// colour: R in byte 0 ... A in byte 3; mask: kClearImageColor / kClearImageAlpha.
void ImageFill(const ImageReference& image, uint32_t colour, uint32_t mask);
ImageReference ImageSubImage(const ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height);

// Blit modes: 0 copy/convert, 1 nearest, 2 bilinear (both rescale when sizes differ), 3 filtered rescale.
void ImageBlit(const ImageReference& destination, const ImageReference& source, int32_t mode);
void ImageBlitAt(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source);
void ImageBlitEx(const ImageReference& destination, int32_t x, int32_t y, const ImageReference& source, bool sRGB, int32_t mode, bool flip);
// The filtered rescale between two images of one format.
void ImageResample(const ImageReference& source, const ImageReference& destination, bool sRGB);

int32_t CalculateMipMapCount(int32_t width, int32_t height, int32_t depth);
uint64_t CalculateMipChainByteSize(int32_t width, int32_t height, int32_t format, int32_t levels);
uint64_t CalculateFullMipChainByteSize(int32_t width, int32_t height, int32_t format);
uint64_t CalculateMipLevelByteSize(int32_t width, int32_t height, int32_t format, int32_t level);

// In place over a block holding every level one after the other, each level its depth slices.
void GenerateMipMaps(uint8_t* pixels, int32_t width, int32_t height, int32_t depth, int32_t format);
// Block-compressed data into a larger block-compressed surface; clear zeroes the rest.
void CopyBlockRows(int32_t format, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, uint8_t* destination,
    int32_t destinationWidth, int32_t destinationHeight, bool clear);
// Repeats the last used column and row of the top-left usedWidth x usedHeight over the rest.
void ImageExtendEdges(const ImageReference& image, int32_t usedWidth, int32_t usedHeight);
