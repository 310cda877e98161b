#pragma once
// Gradient noise for the noise module: one-, two- and three-dimensional lattice noise with its exact
// partial derivatives, four lanes at a time, and the octave sum. The curl the module builds from three
// such fields needs only the derivatives along the first two coordinates of each sample point.
#include <cstddef>
#include <cstdint>

// The doubled permutation (512 entries) and the gradient sets the lattice corners pick from.
extern const uint8_t kNoisePermutation[512];
extern const float kNoiseGradients2D[8][2];
extern const float kNoiseGradients3D[16][3];

// Four sample points, coordinate by coordinate: point k is (c[0][k], c[1][k], c[2][k]).
struct NoisePoints4
{
    float c[3][4];
};

// The derivative pair of each lane: d1 along coordinate 1, d2 along coordinate 2 (0 in one dimension).
struct NoiseDerivatives4
{
    float d1[4];
    float d2[4];
};

enum NoiseDimensions : int32_t
{
    kNoise1D = 1,
    kNoise2D = 2,
    kNoise3D = 3,
};

void GradientNoiseDerivatives1D(const NoisePoints4& points, float frequency, NoiseDerivatives4& out);
void GradientNoiseDerivatives2D(const NoisePoints4& points, float frequency, NoiseDerivatives4& out);
void GradientNoiseDerivatives3D(const NoisePoints4& points, float frequency, NoiseDerivatives4& out);
void GradientNoiseDerivatives(NoiseDimensions dimensions, const NoisePoints4& points, float frequency, NoiseDerivatives4& out);

// The weighted mean of `octaves` layers: frequency times `octaveScale` and weight times `octaveMultiplier`
// from one layer to the next, the first at weight 1.
void SampleNoiseOctaves(NoiseDimensions dimensions, const NoisePoints4& points, float frequency, int32_t octaves, float octaveScale,
    float octaveMultiplier, NoiseDerivatives4& out);

// The same, with the dimension count fixed at compile time (one code path per count).
template<NoiseDimensions Dimensions>
inline void GradientNoiseDerivativesOf(const NoisePoints4& points, float frequency, NoiseDerivatives4& out)
{
    if constexpr (Dimensions == kNoise1D)
        GradientNoiseDerivatives1D(points, frequency, out);
    else if constexpr (Dimensions == kNoise2D)
        GradientNoiseDerivatives2D(points, frequency, out);
    else
        GradientNoiseDerivatives3D(points, frequency, out);
}

template<NoiseDimensions Dimensions>
void SampleNoiseOctavesOf(const NoisePoints4& points, float frequency, int32_t octaves, float octaveScale, float octaveMultiplier,
    NoiseDerivatives4& out)
{
    GradientNoiseDerivativesOf<Dimensions>(points, frequency, out);
    float weight = 1.0f, total = 1.0f;
    for (int32_t o = 1; o < octaves; ++o)
    {
        frequency *= octaveScale;
        weight *= octaveMultiplier;
        NoiseDerivatives4 layer;
        GradientNoiseDerivativesOf<Dimensions>(points, frequency, layer);
        for (int k = 0; k < 4; ++k)
        {
            out.d1[k] += weight * layer.d1[k];
            out.d2[k] += weight * layer.d2[k];
        }
        total += weight;
    }
    const float inverse = 1.0f / total;
    for (int k = 0; k < 4; ++k)
    {
        out.d1[k] *= inverse;
        out.d2[k] *= inverse;
    }
}

// How a range of `count` particles splits into noise jobs of about 500: the job count and the particles
// per job (a multiple of 4; the last job takes the rest).
struct NoiseJobSplit
{
    size_t jobs;
    size_t step;
};
NoiseJobSplit SplitNoiseJobs(size_t count);

// The three axis offsets of a seed's noise field, each 100 times a draw in [0, 1].
void NoiseAxisOffsets(uint32_t randomSeed, float offsets[3]);
