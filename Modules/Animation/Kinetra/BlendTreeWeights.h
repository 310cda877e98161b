#pragma once
// The child weights of one blend node, over the node's arrays as they lie in its constant.
#include <cstdint>

#include "Modules/Animation/Kinetra/ConstantsController.h"

namespace kinetra
{
// Tent weights over ascending thresholds; x is clamped to the first and last threshold.
void Blend1dWeights(const float* thresholds, uint32_t count, float* weights, float x);

// positions: two floats per child.
void Blend2dSimpleDirectionalWeights(const float* positions, uint32_t count, float* weights, float x, float y);

// The freeform data of a 2D node: the pair (i, j) is stored at j x count + i.
struct Blend2dArrays
{
    const float* positions = nullptr;    // 2 per child
    const float* magnitudes = nullptr;   // 1 per child
    const float* pairVectors = nullptr;  // 2 per pair
    const float* pairAvgMagInv = nullptr; // 1 per pair
    const MotionNeighborList* neighbors = nullptr; // per child; every entry below count (checked at load)
    uint32_t count = 0;
};

// scratch: two floats per child.
void Blend2dFreeformDirectionalWeights(const Blend2dArrays& data, float* weights, float* scratch, float x, float y);
void Blend2dFreeformCartesianWeights(const Blend2dArrays& data, float* weights, float* scratch, float x, float y);
} // namespace kinetra
