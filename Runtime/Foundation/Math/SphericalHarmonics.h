#pragma once
// Order-2 (nine-term) real spherical harmonics per colour channel: coefficient k of channel c at 9c + k.
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

struct SphericalHarmonicsL2
{
    enum { kCoefficientCount = 9, kChannelCount = 3, kFloatCount = 27 };
    float sh[kFloatCount];

    float& Get(int channel, int coefficient) { return sh[channel * kCoefficientCount + coefficient]; }
    float Get(int channel, int coefficient) const { return sh[channel * kCoefficientCount + coefficient]; }
};

static_assert(sizeof(SphericalHarmonicsL2) == 27 * sizeof(float), "SphericalHarmonicsL2 is 27 packed floats");

void SHClear(SphericalHarmonicsL2& sh);
void SHAdd(SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b);
void SHAddWeighted(SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b, float weight);
void SHAddAmbient(SphericalHarmonicsL2& sh, const ColorRGBA& color);
void SHAddDirectionalLight(SphericalHarmonicsL2& sh, const Vector3f& direction, const ColorRGBA& color);

constexpr int kSHShaderConstantCount = 7;
// The seven float4 values the shaders read: three of (k3, k1, k2, k0 - k6), three of (k4, k5, 3 k6, k7),
// then (red k8, green k8, blue k8, 1).
void SHToShaderConstants(const SphericalHarmonicsL2& sh, Vector4f out[kSHShaderConstantCount]);
