/*
 * Computes the slopes of lattice gradient noise directly, without ever returning the noise value
 * itself. Each sample coordinate is first turned into a wrapped cell index, a fraction and a fade;
 * the permutation table then hashes the cell's corners to gradients, whose ramps are blended and
 * differentiated. The octave sum runs these per-dimension functions once per layer. Nothing here
 * keeps mutable state, so results depend on the arguments alone.
 */
#include "Modules/Particles/ParticleModules/ParticleNoise.h"

#include <cmath>
#include <cstring>

#include "Modules/Particles/ParticleModules.h"

#define NOISE_PERMUTATION_256 \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, \
        190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, \
        20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, \
        220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, \
        200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, \
        118, 126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, \
        154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, \
        104, 218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, \
        192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, \
        29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

// The second copy lets corner lookups go without another wrap: a table value (at most 255) plus a
// cell index (at most 255) plus 1 for the far corner reaches 511, the last entry.
const uint8_t kNoisePermutation[512] = {NOISE_PERMUTATION_256, NOISE_PERMUTATION_256};
#undef NOISE_PERMUTATION_256

namespace particle_noise_detail
{
// One over the square root of two, which gives the diagonal 2D gradients the same unit length as
// the axis ones.
constexpr float kS = 0.70710677f;
constexpr float kSqrt2 = 1.4142135f;
} // namespace particle_noise_detail
using namespace particle_noise_detail;

const float kNoiseGradients2D[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {kS, kS}, {-kS, kS}, {kS, -kS}, {-kS, -kS}};

// Twelve edge directions, four of them listed twice to fill 16 entries, so that a hash can be
// masked with 15 instead of taken modulo 12.
const float kNoiseGradients3D[16][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 1}, {0, -1, -1}};

namespace particle_noise_detail
{
// One coordinate on the lattice: the cell's index (wrapped to the table), the fraction in the cell and
// its fade and fade derivative.
struct LatticeCoordinate
{
    int32_t index;
    float fraction, fade, fadeDerivative;
};

inline LatticeCoordinate Lattice(float coordinate, float frequency)
{
    float q = coordinate * frequency;
    // A cell beyond the 32-bit integers (or not a number) has no index: such a lane samples the origin's
    // cell instead. Every cell an integer holds keeps its own.
    if (!(std::fabs(q) < 2147483648.0f))
        q = 0.0f;
    // The cast truncates toward zero, so a negative fraction lands one cell too high and is
    // stepped down. For q = -1.25 the cast gives -1, the step gives -2, the fraction is 0.75 and
    // the wrapped index 254.
    int32_t i = static_cast<int32_t>(q);
    if (static_cast<float>(i) > q)
        --i;
    LatticeCoordinate l;
    l.fraction = q - static_cast<float>(i);
    l.index = i & 255;
    const float u = l.fraction;
    // The quintic fade runs from 0 to 1, passing 0.5 at u = 0.5. Its derivative equals 30u²(1 -
    // u)², 1.875 at the middle and zero at both ends, which keeps the noise's slope continuous
    // from cell to cell. That derivative is per cell, so callers still multiply by the frequency.
    l.fade = u * u * u * (u * (6.0f * u - 15.0f) + 10.0f);
    l.fadeDerivative = 30.0f * u * u * (u * (u - 2.0f) + 1.0f);
    return l;
}
} // namespace particle_noise_detail
using namespace particle_noise_detail;

// The noise is h0 + fade * (h1 - h0), where each corner's ramp has slope 1 or -1, chosen by the
// lowest bit of its hash. With g0 = 1, g1 = -1 and a fraction of 0.5, both ramps are 0.5 and the
// slope is 1 + 0.5 * -2 + 0 = 0, the top of a bump.
void GradientNoiseDerivatives1D(const NoisePoints4& points, float frequency, NoiseDerivatives4& out)
{
    for (int k = 0; k < 4; ++k)
    {
        const LatticeCoordinate x = Lattice(points.c[0][k], frequency);
        const float g0 = (kNoisePermutation[x.index] & 1) ? -1.0f : 1.0f;
        const float g1 = (kNoisePermutation[x.index + 1] & 1) ? -1.0f : 1.0f;
        const float h0 = g0 * x.fraction;
        const float h1 = g1 * (x.fraction - 1.0f);
        // One frequency factor comes from the chain rule; the doubling scales the amplitude.
        out.d1[k] = (frequency + frequency) * (g0 + x.fade * (g1 - g0) + x.fadeDerivative * (h1 - h0));
        // Written although it is constant, because the octave sum reads d2 from a layer it does
        // not initialise.
        out.d2[k] = 0.0f;
    }
}

void GradientNoiseDerivatives2D(const NoisePoints4& points, float frequency, NoiseDerivatives4& out)
{
    // The chain rule's frequency times this dimension's amplitude factor.
    const float scale = frequency * kSqrt2;
    for (int k = 0; k < 4; ++k)
    {
        const LatticeCoordinate x = Lattice(points.c[0][k], frequency);
        const LatticeCoordinate y = Lattice(points.c[1][k], frequency);
        const float* g[2][2];
        float h[2][2];
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
            {
                g[a][b] = kNoiseGradients2D[kNoisePermutation[kNoisePermutation[x.index + a] + y.index + b] & 7];
                // The corner's ramp: its gradient dotted with the offset from that corner to the
                // point, zero at the corner itself.
                h[a][b] = g[a][b][0] * (x.fraction - a) + g[a][b][1] * (y.fraction - b);
            }
        const float U = x.fade, V = y.fade;
        // The cross term of the bilinear blend, shared by both derivatives.
        const float k0 = h[0][0] - h[1][0] - h[0][1] + h[1][1];
        // n = h00 + U(h10 - h00) + V(h01 - h00) + UV k0, differentiated term by term.
        const float du = g[0][0][0] + x.fadeDerivative * (h[1][0] - h[0][0]) + U * (g[1][0][0] - g[0][0][0]) +
            V * (g[0][1][0] - g[0][0][0]) + x.fadeDerivative * V * k0 +
            U * V * (g[0][0][0] - g[1][0][0] - g[0][1][0] + g[1][1][0]);
        const float dv = g[0][0][1] + U * (g[1][0][1] - g[0][0][1]) + y.fadeDerivative * (h[0][1] - h[0][0]) +
            V * (g[0][1][1] - g[0][0][1]) + U * y.fadeDerivative * k0 +
            U * V * (g[0][0][1] - g[1][0][1] - g[0][1][1] + g[1][1][1]);
        out.d1[k] = du * scale;
        out.d2[k] = dv * scale;
    }
}

// Sums over the cell's eight corners rather than expanding the blend as the 2D version does. The
// third coordinate shapes the weights and ramps, but its own derivative is not accumulated. Unlike
// the other two versions, the result carries no amplitude factor beyond the frequency.
void GradientNoiseDerivatives3D(const NoisePoints4& points, float frequency, NoiseDerivatives4& out)
{
    for (int k = 0; k < 4; ++k)
    {
        const LatticeCoordinate l[3] = {
            Lattice(points.c[0][k], frequency), Lattice(points.c[1][k], frequency), Lattice(points.c[2][k], frequency)};
        float du = 0.0f, dv = 0.0f;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 2; ++c)
                {
                    const float* g = kNoiseGradients3D
                        [kNoisePermutation[kNoisePermutation[kNoisePermutation[l[0].index + a] + l[1].index + b] + l[2].index + c] & 15];
                    const float h = g[0] * (l[0].fraction - a) + g[1] * (l[1].fraction - b) + g[2] * (l[2].fraction - c);
                    // Trilinear weight of the corner and its derivatives along the first two coordinates.
                    const float wu = a ? l[0].fade : 1.0f - l[0].fade;
                    const float wv = b ? l[1].fade : 1.0f - l[1].fade;
                    const float ww = c ? l[2].fade : 1.0f - l[2].fade;
                    // The near corner's weight is one minus the fade, so its derivative has the
                    // opposite sign.
                    const float dwu = a ? l[0].fadeDerivative : -l[0].fadeDerivative;
                    const float dwv = b ? l[1].fadeDerivative : -l[1].fadeDerivative;
                    // Product rule per corner: the change of weight times the ramp, plus the
                    // weight times the ramp's own slope.
                    du += (dwu * wv * ww) * h + (wu * wv * ww) * g[0];
                    dv += (wu * dwv * ww) * h + (wu * wv * ww) * g[1];
                }
        out.d1[k] = du * frequency;
        out.d2[k] = dv * frequency;
    }
}

void GradientNoiseDerivatives(NoiseDimensions dimensions, const NoisePoints4& points, float frequency, NoiseDerivatives4& out)
{
    switch (dimensions)
    {
        case kNoise1D: GradientNoiseDerivatives1D(points, frequency, out); break;
        case kNoise2D: GradientNoiseDerivatives2D(points, frequency, out); break;
        // Any value other than 1 or 2 is handled as three dimensions.
        default: GradientNoiseDerivatives3D(points, frequency, out); break;
    }
}

void SampleNoiseOctaves(NoiseDimensions dimensions, const NoisePoints4& points, float frequency, int32_t octaves, float octaveScale,
    float octaveMultiplier, NoiseDerivatives4& out)
{
    // The dimension is chosen once here, so the layer loop does not branch on it. At least one
    // layer is always sampled, even for an octave count of 0 or less. Three octaves with a
    // multiplier of 0.5 weigh 1, 0.5 and 0.25, and the sum is divided by 1.75.
    switch (dimensions)
    {
        case kNoise1D: SampleNoiseOctavesOf<kNoise1D>(points, frequency, octaves, octaveScale, octaveMultiplier, out); break;
        case kNoise2D: SampleNoiseOctavesOf<kNoise2D>(points, frequency, octaves, octaveScale, octaveMultiplier, out); break;
        default: SampleNoiseOctavesOf<kNoise3D>(points, frequency, octaves, octaveScale, octaveMultiplier, out); break;
    }
}

NoiseJobSplit SplitNoiseJobs(size_t count)
{
    // Without this, the job count would be zero and the step's division would divide by it.
    if (count == 0)
        return {0, 0};
    const size_t jobs = (count + 499) / 500;
    // Both roundings go up, so jobs times step covers the whole count. 1001 particles give 3 jobs:
    // 334 each, rounded to 336, leaving 329 for the last. A single particle gives one job with a
    // step of 4, so the step can exceed what is there.
    const size_t step = ((count + jobs - 1) / jobs + 3) & ~size_t(3);
    return {jobs, step};
}

void NoiseAxisOffsets(uint32_t randomSeed, float offsets[3])
{
    ParticleRandom random;
    random.Seed(randomSeed);
    const uint32_t scaleBits = 0x34000001u;
    // The bits are copied rather than converted, giving a float one step above 2^-23. The largest
    // 23-bit draw therefore scales to 1 instead of just below it.
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof(scale));
    // The draws are taken in axis order from a freshly seeded generator, so changing the order or
    // adding a draw before them would move the field of every existing seed.
    for (int axis = 0; axis < 3; ++axis)
        offsets[axis] = 100.0f * (static_cast<float>(random.Next() & 0x7FFFFFu) * scale);
}
