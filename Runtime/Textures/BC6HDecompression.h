#pragma once
// Decoding of BC6H blocks (16 bytes per 4 x 4 texels of half-float RGB) into half-float RGBA. Pure
// functions with all state on the stack: any thread.
#include <cstdint>

// One block into 16 texels, row by row, of three half-float bit patterns (R, G, B). signedValues: the
// signed variant of the format. Blocks of a reserved mode decode to black.
void DecodeBC6HBlock(const uint8_t* block, bool signedValues, uint16_t texels[16][3]);

// width x height texels of blocks stored row after row into RGBAHalf rows of rowLength texels, at most
// rowCount rows and never more than a row holds; alpha is 1. The source holds ceil(width / 4) x
// ceil(height / 4) blocks.
void DecompressBC6H(const uint8_t* source, bool signedValues, int32_t width, int32_t height, int32_t rowLength, int32_t rowCount, uint16_t* destination);
