#pragma once
// CPU image operations on views: copy and format conversion, nearest and bilinear scaling, placing one
// image inside another, clearing with a colour and flipping rows.
#include <cstdint>

#include "Runtime/GfxDevice/utilities/ImageReference.h"

enum ImageScaleMode
{
    kImageScaleNone = 0,
    kImageScaleNearest = 1,
    kImageScaleBilinear = 2,
};

enum ClearImageFlags
{
    kClearImageColor = 1 << 0,
    kClearImageAlpha = 1 << 1,
};

void PixelFormatRemap(const ImageReference& source, const ImageReference& destination, int32_t mode);
void BlitImageRect(const ImageReference& source, const ImageReference& destination, int32_t x, int32_t y);
// colour: R in byte 0, G in byte 1, B in byte 2, A in byte 3.
void ClearImage(const ImageReference& image, uint32_t colour, uint32_t flags);
void FlipImageVertically(const ImageReference& image);
