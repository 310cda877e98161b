/*
 * Picks the scale, exponent, bias and alpha switch by encoding and by whether sRGB data is read in
 * a linear project. The intensity variant folds a brightness factor into the scale and hands
 * encodings it has no case for to the plain function.
 */
#include "Runtime/Textures/TextureDecodeValues.h"

#include <cmath>

namespace
{
// 2 and 5 raised to 2.2: the doubled-LDR and multiplier encodings read from sRGB data.
constexpr float kDoubleLDRInLinear = 4.594794f;
constexpr float kMultiplierInLinear = 34.493244f;

// Above 1 the curve is a plain 2.2 power, so 2 gives 4.594794, the value of kDoubleLDRInLinear.
float SRGBToLinear(float t)
{
    if (t <= 0.04045f)
        return t / 12.92f;
    if (t < 1.0f)
        return std::pow((t + 0.055f) / 1.055f, 2.4f);
    if (t == 1.0f)
        return 1.0f;
    return std::pow(t, 2.2f);
}

bool IsDoubleLDR(int32_t encoding) { return encoding == 1 || encoding == 7; }
bool IsMultiplier(int32_t encoding) { return encoding == 2 || encoding == 5; }
} // namespace

Vector4f GetTextureHDRDecodeValues(int32_t encoding, bool gammaInLinear)
{
    if (IsDoubleLDR(encoding))
        return Vector4f(gammaInLinear ? kDoubleLDRInLinear : 2.0f, 1.0f, 0.0f, 0.0f);
    if (IsMultiplier(encoding))
        return gammaInLinear ? Vector4f(kMultiplierInLinear, 2.2f, 0.0f, 1.0f) : Vector4f(5.0f, 1.0f, 0.0f, 1.0f);
    // Scale 2 with bias -1 spreads a stored 0..1 over -1..1: 0.25 becomes -0.5.
    if (encoding == 4)
        return Vector4f(2.0f, 1.0f, -1.0f, 0.0f);
    return Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
}

Vector4f GetTextureHDRDecodeValuesWithIntensity(int32_t encoding, bool gammaInLinear, int32_t activeColorSpace, float intensity)
{
    const float scaled = activeColorSpace == 1 ? SRGBToLinear(intensity) : intensity;
    if (encoding == 0)
        return Vector4f(scaled, 1.0f, 0.0f, 0.0f);
    // Intensity 1 yields 2 or 4.594794, the same as without intensity.
    if (IsDoubleLDR(encoding))
        return Vector4f(gammaInLinear ? SRGBToLinear(2.0f * intensity) : 2.0f * intensity, 1.0f, 0.0f, 0.0f);
    if (IsMultiplier(encoding))
        return gammaInLinear ? Vector4f(SRGBToLinear(intensity) * kMultiplierInLinear, 2.2f, 0.0f, 1.0f) : Vector4f(5.0f * scaled, 1.0f, 0.0f, 1.0f);
    return GetTextureHDRDecodeValues(encoding, gammaInLinear);
}
