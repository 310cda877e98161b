#pragma once
// PVRTC (version 1) decoding into 8-bit RGBA. Blocks are 8 x 4 pixels at 2 bits per pixel and 4 x 4 at
// 4, one 64-bit word each (modulation, then colours), in Morton order over a grid of at least 2 x 2.
// Any thread: all state is on the stack.
#include <cstddef>
#include <cstdint>

// Bytes of block data an image of this size holds.
size_t PVRTCSourceSize(bool twoBits, int32_t width, int32_t height);
// Decodes width x height pixels into rows of destinationRowLength pixels, clipped to the destination's
// rows and row length; blocks past sourceSize read as zero.
void DecompressPVRTC(const uint8_t* source, size_t sourceSize, bool twoBits, int32_t width, int32_t height, int32_t destinationRowLength,
    int32_t destinationRowCount, uint8_t* destination);
