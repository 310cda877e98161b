#pragma once
// Texel copies between textures on the device, applied to the readable CPU copies as well where both
// textures keep one. Every refused copy logs one message and copies nothing. Main thread.
#include <cstdint>

class Texture;

bool CopyTextureWhole(Texture* source, Texture* destination);
// Every mip level of one element; stops at the first level that is refused.
bool CopyTextureElement(Texture* source, int32_t sourceElement, Texture* destination, int32_t destinationElement);
bool CopyTextureElementMip(Texture* source, int32_t sourceElement, int32_t sourceMip, Texture* destination, int32_t destinationElement,
    int32_t destinationMip);
bool CopyTextureRegion(Texture* source, int32_t sourceElement, int32_t sourceMip, int32_t sourceX, int32_t sourceY, int32_t width, int32_t height,
    Texture* destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationX, int32_t destinationY);
