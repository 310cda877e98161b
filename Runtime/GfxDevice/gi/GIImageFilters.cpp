/*
 * Fills empty texels at chart edges from their neighbours and halves images, on tightly packed
 * rows of four-channel texels. PostProcessGIImage validates the sizes, copies the input and then
 * runs the steps between two buffers, each step reading one and writing the other. Half-float
 * texels are widened to float for the arithmetic and narrowed again on writing, while bytes are
 * averaged as integers when downsampling.
 */
#include "Runtime/GfxDevice/gi/GIImageFilters.h"

#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
size_t TexelBytes(GITexelKind kind) { return kind == kGITexelHalf ? 8u : 4u; }

void ReadTexel(const uint8_t* texel, GITexelKind kind, float out[4])
{
    if (kind == kGITexelBytes)
    {
        for (int c = 0; c < 4; ++c)
            out[c] = texel[c] / 255.0f;
        return;
    }
    uint16_t h[4];
    // Copying through memcpy avoids reading 16-bit values through a byte pointer that may not be
    // aligned for them.
    std::memcpy(h, texel, 8);
    for (int c = 0; c < 4; ++c)
        out[c] = HalfToFloat(h[c]);
}

void WriteTexel(uint8_t* texel, GITexelKind kind, const float value[4])
{
    if (kind == kGITexelBytes)
    {
        for (int c = 0; c < 4; ++c)
        {
            // The clamp comes before the cast because converting an out-of-range float to uint8_t
            // is undefined. The cast drops the fraction: 0.5 gives 127.5, stored as 127.
            const float v = value[c] < 0.0f ? 0.0f : (value[c] > 1.0f ? 1.0f : value[c]);
            texel[c] = static_cast<uint8_t>(v * 255.0f);
        }
        return;
    }
    uint16_t h[4];
    for (int c = 0; c < 4; ++c)
        h[c] = FloatToHalf(value[c]);
    std::memcpy(texel, h, 8);
}
} // namespace

// Source and destination must not overlap: a texel filled in place would feed its neighbours
// within the same step. With separate images, a step grows the covered area by one texel at most.
void DilateGIImage(const void* source, void* destination, int32_t width, int32_t height, GITexelKind kind, const uint32_t* chartMap)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t bytes = TexelBytes(kind);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // The cast comes first so that the product is computed in size_t and not in int32_t.
            const size_t at = static_cast<size_t>(y) * width + x;
            float texel[4];
            ReadTexel(in + at * bytes, kind, texel);
            // A texel with any nonzero coverage is kept bit for bit, without a round trip through
            // float.
            if (texel[3] != 0.0f)
            {
                std::memcpy(out + at * bytes, in + at * bytes, bytes);
                continue;
            }
            float sum[3] = {0, 0, 0};
            float coverage = 0.0f;
            int32_t covered = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    const size_t n = static_cast<size_t>(ny) * width + nx;
                    if (chartMap && chartMap[n] != chartMap[at])
                        continue;
                    float neighbour[4];
                    ReadTexel(in + n * bytes, kind, neighbour);
                    const float a = neighbour[3];
                    // Only positive coverage contributes, which also keeps the divisor below above
                    // zero whenever covered is not 0.
                    if (a <= 0.0f)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += a * neighbour[c];
                    coverage += a;
                    ++covered;
                }
            if (covered == 0)
            {
                // With nothing to fill from, the texel is still copied, so every destination texel
                // is written.
                std::memcpy(out + at * bytes, in + at * bytes, bytes);
                continue;
            }
            // Colour is weighted by coverage, while the new coverage is a plain mean over the
            // contributing neighbours. Red 1.0 at coverage 1 and red 0.2 at coverage 0.5 give red
            // 1.1 / 1.5 = 0.73 and coverage 1.5 / 2 = 0.75.
            const float filled[4] = {sum[0] / coverage, sum[1] / coverage, sum[2] / coverage, coverage / static_cast<float>(covered)};
            WriteTexel(out + at * bytes, kind, filled);
        }
}

void DownsampleGIImage(const void* source, void* destination, int32_t width, int32_t height, GITexelKind kind)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    // An odd last column or row is dropped: width 5 gives 2 texels, read from columns 0 to 3.
    const int32_t w = width / 2, h = height / 2;
    const size_t bytes = TexelBytes(kind);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const uint8_t* block[4] = {
                in + (static_cast<size_t>(2 * y) * width + 2 * x) * bytes,
                in + (static_cast<size_t>(2 * y) * width + 2 * x + 1) * bytes,
                in + (static_cast<size_t>(2 * y + 1) * width + 2 * x) * bytes,
                in + (static_cast<size_t>(2 * y + 1) * width + 2 * x + 1) * bytes,
            };
            uint8_t* texel = out + (static_cast<size_t>(y) * w + x) * bytes;
            if (kind == kGITexelBytes)
            {
                // The sum is an int of at most 1020, so it cannot overflow, and the shift rounds
                // down: 10, 10, 10, 11 gives 41 >> 2 = 10.
                for (int c = 0; c < 4; ++c)
                    texel[c] = static_cast<uint8_t>((block[0][c] + block[1][c] + block[2][c] + block[3][c]) >> 2);
                continue;
            }
            float sum[4] = {0, 0, 0, 0};
            for (const uint8_t* b : block)
            {
                float v[4];
                ReadTexel(b, kind, v);
                for (int c = 0; c < 4; ++c)
                    sum[c] += v[c];
            }
            for (float& v : sum)
                v *= 0.25f;
            WriteTexel(texel, kind, sum);
        }
}

bool PostProcessGIImage(const void* image, int32_t width, int32_t height, GITexelKind kind, int32_t dilationSteps, int32_t downsampleSteps,
    const uint32_t* chartMap, void* output)
{
    // The step limit is tested before the shifts, which would be undefined for a count of 32 or
    // more. A 6 x 8 image accepts 2 steps, ending at 1 x 2, but not 3, since 6 >> 3 is 0.
    if (width <= 0 || height <= 0 || dilationSteps < 0 || downsampleSteps < 0 || downsampleSteps > 30 ||
        (width >> downsampleSteps) == 0 || (height >> downsampleSteps) == 0)
        return false;
    const size_t bytes = static_cast<size_t>(width) * height * TexelBytes(kind);
    dynamic_array<uint8_t> buffers[2] = {dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc)};
    buffers[0].assign(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + bytes);
    buffers[1].resize_uninitialized(bytes);
    int32_t current = 0;
    // current names the buffer with the newest image and flips after each step; after 3 dilations
    // it is 1. The downsampling loop carries on from there.
    for (int32_t i = 0; i < dilationSteps; ++i, current ^= 1)
        DilateGIImage(buffers[current].data(), buffers[current ^ 1].data(), width, height, kind, chartMap);
    // The chart map has the full size only: it guides the dilations, which come first.
    int32_t w = width, h = height;
    for (int32_t i = 0; i < downsampleSteps; ++i, current ^= 1)
    {
        DownsampleGIImage(buffers[current].data(), buffers[current ^ 1].data(), w, h, kind);
        w /= 2;
        h /= 2;
    }
    // The output needs room for the final size only: 64 x 64 byte texels halved twice take 16 x 16
    // x 4 = 1024 bytes.
    std::memcpy(output, buffers[current].data(), static_cast<size_t>(w) * h * TexelBytes(kind));
    return true;
}
