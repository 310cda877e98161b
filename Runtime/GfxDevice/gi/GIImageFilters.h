#pragma once
// The filters the albedo and emission images of realtime GI go through before the solver takes them:
// dilation fills empty texels from covered neighbours (within one chart), downsampling halves the size.
// Texels are four channels: bytes (coverage in the fourth) or half floats (coverage in the fourth half).
#include <cstdint>

enum GITexelKind : int32_t
{
    kGITexelBytes = 0, // 4 bytes a texel
    kGITexelHalf = 1,  // 8 bytes a texel
};

// One step from source into destination (both width x height); chartMap, when given, holds one chart
// index a texel and limits neighbours to the texel's own chart.
void DilateGIImage(const void* source, void* destination, int32_t width, int32_t height, GITexelKind kind, const uint32_t* chartMap);
// One step: each 2 x 2 block averaged into one texel of (width / 2) x (height / 2).
void DownsampleGIImage(const void* source, void* destination, int32_t width, int32_t height, GITexelKind kind);

// dilationSteps dilations, then downsampleSteps halvings, on a copy of the image; the final
// width x height texels go to output. False for a size the steps cannot halve.
bool PostProcessGIImage(const void* image, int32_t width, int32_t height, GITexelKind kind, int32_t dilationSteps, int32_t downsampleSteps,
    const uint32_t* chartMap, void* output);
