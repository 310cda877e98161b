#pragma once
// Software decoders of the ETC family (ETC1, ETC2 RGB, punch-through alpha, ETC2 RGBA with EAC alpha)
// into 8-bit RGBA, for devices that cannot sample them and for CPU reads of their pixels.
//
// Each surface kernel decodes ceil(sourceWidth / 4) x ceil(sourceHeight / 4) blocks, row by row, and
// writes block (column, row) at pixel (4 column, 4 row) of a destination of destinationWidth x
// destinationHeight RGBA pixels, clipped to it. Any thread.
#include <cstdint>

void DecompressETC2RGBSurface(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
    int32_t destinationHeight);
void DecompressETC2RGBA1Surface(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
    int32_t destinationWidth, int32_t destinationHeight);
void DecompressETC2RGBA8Surface(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
    int32_t destinationWidth, int32_t destinationHeight);

// One block into 16 RGBA pixels, row-major.
void DecodeETC2RGBBlock(const uint8_t block[8], bool punchThrough, uint8_t pixels[64]);
// Writes the alpha byte of each of 16 RGBA pixels, row-major.
void DecodeEACAlphaBlock(const uint8_t block[8], uint8_t pixels[64]);

// Expands a two-channel normal map (x in alpha, y in green) of RGBA pixels in place.
void UnpackNormalMapPixels(uint8_t* pixels, int32_t width, int32_t height);
