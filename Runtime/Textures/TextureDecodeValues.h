#pragma once
// The four-component constant shaders decode high-dynamic-range texels with (scale, exponent, bias,
// alpha-multiplier switch) for a texture's encoding. (The global-illumination settings record lives
// with the lighting settings that store it.)
#include <cstdint>

#include "Runtime/Foundation/Math/Vector4.h"

// gammaInLinear: the project renders linear and the texture holds sRGB data.
Vector4f GetTextureHDRDecodeValues(int32_t encoding, bool gammaInLinear);
Vector4f GetTextureHDRDecodeValuesWithIntensity(int32_t encoding, bool gammaInLinear, int32_t activeColorSpace, float intensity);
