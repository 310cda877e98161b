/*
 * Checks the image resampler on small byte images, from the filter curves up to whole resizes. The
 * pixel tests go through Resize8, which packs rows tightly, runs one 8-bit resize with a counting
 * allocator and returns the output, so allocation checks come along with the pixel checks. The
 * work-block and refusal tests call ResizeImageFiltered directly, because they need the requested
 * size, a refused call or an allocator that fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Runtime/GfxDevice/utilities/ImageResampler.h"

namespace
{
// The lambdas capture nothing, so they reach the counters through the user pointer. That pointer
// is this object, which therefore has to outlive the ResampleAllocator that Get returns.
struct CountingAllocator
{
    int32_t allocations = 0, frees = 0;
    ResampleAllocator Get()
    {
        return ResampleAllocator{
            [](size_t size, void* user) -> void* { ++static_cast<CountingAllocator*>(user)->allocations; return std::malloc(size); },
            [](void* block, void* user) { ++static_cast<CountingAllocator*>(user)->frees; std::free(block); }, this};
    }
};

std::vector<uint8_t> Resize8(const std::vector<uint8_t>& in, int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t channels, int32_t alpha,
    uint32_t flags, int32_t edge, int32_t filter)
{
    CountingAllocator counting;
    // The 0xAB fill makes a pixel the resize failed to write show up in the caller's comparison.
    std::vector<uint8_t> out(static_cast<size_t>(ow * oh * channels), 0xAB);
    EXPECT_TRUE(ResizeImageFiltered(in.data(), w, h, w * channels, out.data(), ow, oh, ow * channels, kResampleUInt8, channels, alpha, flags,
        edge, edge, filter, filter, kResampleLinear, counting.Get()));
    EXPECT_EQ(counting.allocations, 1);
    EXPECT_EQ(counting.frees, 1);
    return out;
}

TEST(ImageResamplerTest, Kernels)
{
    // At distance 0 Mitchell gives 8/9, so it softens even a sample that falls exactly on a source
    // pixel, while Catmull-Rom gives 1 and passes that pixel through.
    EXPECT_NEAR(ResampleFilterKernel(kResampleFilterMitchell, 0, 1), 0.8889f, 1e-4f);
    EXPECT_NEAR(ResampleFilterKernel(kResampleFilterSoftMitchell, 0, 1), 0.7429f, 1e-4f);
    EXPECT_FLOAT_EQ(ResampleFilterKernel(kResampleFilterCatmullRom, 0, 1), 1.0f);
    EXPECT_FLOAT_EQ(ResampleFilterKernel(kResampleFilterCubicBSpline, 2.0f, 1), 0.0f);
    EXPECT_FLOAT_EQ(ResampleFilterKernel(kResampleFilterBox, 0.25f, 0.5f), 1.0f);
    // The box widens with the scale: 0.5 + 0.5 / 2 = 0.75. At distance 0.25, checked above, the
    // weight is still the full 1.
    EXPECT_FLOAT_EQ(ResampleFilterSupport(kResampleFilterBox, 0.5f), 0.75f);
}

TEST(ImageResamplerTest, GrowingReproducesAndSameSizeBlurs)
{
    // With clamped edges a one-pixel source supplies 77 to every tap, so the result is 77 only if
    // the weights add up to 1.
    EXPECT_EQ(Resize8({77}, 1, 1, 4, 1, 1, -1, 0, kResampleEdgeClamp, kResampleFilterDefault), std::vector<uint8_t>(4, 77));
    const std::vector<uint8_t> spike = {0, 0, 255, 0, 0};
    const std::vector<uint8_t> same = Resize8(spike, 5, 1, 5, 1, 1, -1, 0, kResampleEdgeClamp, kResampleFilterDefault);
    // A resize to the same size still runs the filter: the spike loses height, its neighbours gain
    // some, and the equal neighbours show that the weights are symmetric.
    EXPECT_LT(same[2], 255);
    EXPECT_GT(same[1], 0);
    EXPECT_EQ(same[1], same[3]);
    // Shrinking keeps the average of a flat image.
    const std::vector<uint8_t> flat(64, 100);
    for (int32_t filter = 1; filter <= 6; ++filter)
        EXPECT_EQ(Resize8(flat, 8, 8, 3, 2, 1, -1, 0, kResampleEdgeClamp, filter), std::vector<uint8_t>(6, 100)) << filter;
}

TEST(ImageResamplerTest, EdgesAndAlpha)
{
    const std::vector<uint8_t> flat(16, 200);
    const std::vector<uint8_t> clamped = Resize8(flat, 4, 4, 2, 2, 1, -1, 0, kResampleEdgeClamp, kResampleFilterMitchell);
    const std::vector<uint8_t> zeroed = Resize8(flat, 4, 4, 2, 2, 1, -1, 0, kResampleEdgeZero, kResampleFilterMitchell);
    EXPECT_EQ(clamped, std::vector<uint8_t>(4, 200));
    // Zero edges mix black into samples taken beyond the border. On a 2 x 2 output each pixel is a
    // corner, so none can keep the full 200.
    for (uint8_t v : zeroed)
        EXPECT_LT(v, 200);

    // Colours under alpha 0 keep their weighted average (the tiny alpha bias keeps the division defined).
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 4; ++i)
        rgba.insert(rgba.end(), {static_cast<uint8_t>(i < 2 ? 100 : 200), 50, 0, 0});
    // Channel 3 is the alpha here. The red values 100, 100, 200, 200 average to 150, with one step
    // allowed for rounding.
    const std::vector<uint8_t> out = Resize8(rgba, 4, 1, 1, 1, 4, 3, 0, kResampleEdgeClamp, kResampleFilterTriangle);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[1], 50);
    EXPECT_NEAR(out[0], 150, 1);
}

// The one work block holds the coefficient sets and a ring of rows, not an intermediate image: its size
// follows the widths, not the heights.
TEST(ImageResamplerTest, WorkBlockHoldsRowsNotAnImage)
{
    struct Case
    {
        int32_t w, h, ow, oh, channels;
    };
    // Shrinking both ways, growing both ways, and a height-only change at equal width.
    const Case cases[] = {{512, 512, 256, 256, 4}, {128, 128, 512, 512, 1}, {64, 1024, 64, 300, 3}};
    for (const Case& c : cases)
    {
        size_t requested = 0;
        const ResampleAllocator recording = {[](size_t size, void* user) -> void* {
                                                 *static_cast<size_t*>(user) = size;
                                                 return std::malloc(size);
                                             },
            [](void* block, void*) { std::free(block); }, &requested};
        const std::vector<uint8_t> in(static_cast<size_t>(c.w * c.h * c.channels), 90);
        std::vector<uint8_t> out(static_cast<size_t>(c.ow * c.oh * c.channels), 0);
        ASSERT_TRUE(ResizeImageFiltered(in.data(), c.w, c.h, c.w * c.channels, out.data(), c.ow, c.oh, c.ow * c.channels, kResampleUInt8,
            c.channels, -1, 0, kResampleEdgeClamp, kResampleEdgeClamp, kResampleFilterDefault, kResampleFilterDefault, kResampleLinear,
            recording));
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 90));
        const size_t widest = static_cast<size_t>(std::max(c.w, c.ow)) * c.channels * sizeof(float);
        // For the first case the limit is 32 x 8192 + 64 x 768 = 311296 bytes, whereas a 256 x 512
        // float image with four channels would take 2097152.
        EXPECT_LT(requested, 32 * widest + 64 * static_cast<size_t>(c.h + c.oh)) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    }
}

TEST(ImageResamplerTest, InvalidParametersLeaveTheOutput)
{
    struct Case
    {
        int32_t channels, alpha, filter;
    };
    // One bad value per case: 65 channels, filter 7, and alpha index 2 where the channels are 0
    // and 1.
    const Case cases[] = {{65, -1, 1}, {1, -1, 7}, {2, 2, 1}};
    std::vector<uint8_t> in(130 * 4, 1);
    for (const Case& c : cases)
    {
        CountingAllocator counting;
        std::vector<uint8_t> out(130 * 4, 0xAB);
        // A row stride of 130 bytes holds two pixels of 65 one-byte channels, so the strides fit
        // even the widest case and the refusal has to come from the bad parameter.
        EXPECT_FALSE(ResizeImageFiltered(in.data(), 2, 2, 130, out.data(), 2, 2, 130, kResampleUInt8, c.channels, c.alpha, 0,
            kResampleEdgeClamp, kResampleEdgeClamp, c.filter, c.filter, kResampleLinear, counting.Get()));
        EXPECT_EQ(out, std::vector<uint8_t>(130 * 4, 0xAB));
        // Comparing the two counters, not testing for zero, permits an allocation before the
        // refusal as long as it is released.
        EXPECT_EQ(counting.allocations, counting.frees);
    }
    // With valid parameters and no work memory, the call has to report failure before touching the
    // output.
    ResampleAllocator failing = {[](size_t, void*) -> void* { return nullptr; }, [](void*, void*) {}, nullptr};
    std::vector<uint8_t> out(4, 0xAB);
    EXPECT_FALSE(ResizeImageFiltered(in.data(), 2, 2, 2, out.data(), 2, 2, 2, kResampleUInt8, 1, -1, 0, kResampleEdgeClamp,
        kResampleEdgeClamp, 1, 1, kResampleLinear, failing));
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0xAB));
}
} // namespace
