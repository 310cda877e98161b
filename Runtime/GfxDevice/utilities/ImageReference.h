#pragma once
// A view of pixels someone else owns: row r starts at pixels + r * rowBytes (row bytes may be negative for
// a view that runs bottom-up).
#include <cstdint>

struct ImageReference
{
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    uint8_t* pixels = nullptr;

    uint8_t* Row(int32_t row) const { return pixels + static_cast<intptr_t>(row) * rowBytes; }
};

// Keeps the pixels only for a non-empty view of an image format whose rows hold a whole row of pixels;
// a view whose row bytes fall short of one row is refused with a report (its pixels would be read past).
void ImageReferenceInit(ImageReference& image, int32_t width, int32_t height, int32_t rowBytes, int32_t format, void* pixels);
// True when the view has pixels to work on; a view with pixels but rows shorter than its width is
// reported and treated as empty.
bool ImageReferenceHasPixels(const ImageReference& image);

// Owned, zero-filled pixels of width x bytes per pixel per row, under the texture label.
void ImageAllocate(ImageReference& image, int32_t width, int32_t height, int32_t format);
void ImageFreeData(ImageReference& image);
