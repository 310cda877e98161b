/*
 * Accumulates light into nine coefficients per colour channel and packs them for shaders. The add
 * functions sum into what is already there, so a new probe goes through SHClear first. The basis
 * constants are folded into the stored coefficients.
 */
#include "Runtime/Foundation/Math/SphericalHarmonics.h"

void SHClear(SphericalHarmonicsL2& sh)
{
    for (float& v : sh.sh)
        v = 0.0f;
}

void SHAdd(SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b)
{
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        a.sh[i] += b.sh[i];
}

void SHAddWeighted(SphericalHarmonicsL2& a, const SphericalHarmonicsL2& b, float weight)
{
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        a.sh[i] += b.sh[i] * weight;
}

void SHAddAmbient(SphericalHarmonicsL2& sh, const ColorRGBA& color)
{
    // Coefficient 0 is the direction-free term, so the colour goes in unscaled; alpha is ignored.
    sh.Get(0, 0) += color.r;
    sh.Get(1, 0) += color.g;
    sh.Get(2, 0) += color.b;
}

void SHAddDirectionalLight(SphericalHarmonicsL2& sh, const Vector3f& d, const ColorRGBA& color)
{
    // Basis constant times the convolution with the clamped cosine lobe, per band.
    const float kNormalization = 2.956793f; // 16 pi / 17
    const float k0 = 0.2820948f * 0.28209478f;
    const float k1 = 0.48860252f * 0.32573497f;
    const float k2 = 1.0925485f * 0.2731371f;
    const float k3 = 0.9461747f * 0.07884789f;
    const float k4 = 0.54627424f * 0.13656855f;

    // d must be unit length, as nothing here normalises it. A white light along +z stores 4/17,
    // 8/17 and 2.5/17 in coefficients 0, 2 and 6; facing it, 4/17 + 8/17 + 2 x 2.5/17 = 1.
    const float basis[9] = {
        k0,
        d.y * k1,
        d.z * k1,
        d.x * k1,
        d.x * d.y * k2,
        d.y * d.z * k2,
        (d.z * d.z - 0.33333334f) * k3,
        d.x * d.z * k2,
        (d.x * d.x - d.y * d.y) * k4,
    };
    const float channel[3] = { color.r * kNormalization, color.g * kNormalization, color.b * kNormalization };
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 9; ++k)
            sh.Get(c, k) += channel[c] * basis[k];
}

void SHToShaderConstants(const SphericalHarmonicsL2& sh, Vector4f out[kSHShaderConstantCount])
{
    for (int c = 0; c < 3; ++c)
    {
        // Coefficient 6 goes with 3z² - 1: its constant part, -k6, joins k0 here.
        out[c] = Vector4f(sh.Get(c, 3), sh.Get(c, 1), sh.Get(c, 2), sh.Get(c, 0) - sh.Get(c, 6));
        out[3 + c] = Vector4f(sh.Get(c, 4), sh.Get(c, 5), 3.0f * sh.Get(c, 6), sh.Get(c, 7));
    }
    out[6] = Vector4f(sh.Get(0, 8), sh.Get(1, 8), sh.Get(2, 8), 1.0f);
}
