// The device layer's CPU helpers against what a caller would otherwise write or link: image conversion
// over 1024 x 1024 pixels against a plain per-pixel loop, and the 128-bit content hash over 1 MiB against
// the 128-bit XXH3 of libxxhash. Each reports ratio_vs_reference (reference time / ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "Runtime/Foundation/Containers/SpookyHash.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
constexpr int32_t kConvertSide = 1024;

// Reference for the first conversion: the three colour bytes are copied and alpha is set to
// opaque.
void PlainRGB24ToRGBA32(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        dst[i * 4 + 0] = src[i * 3 + 0];
        dst[i * 4 + 1] = src[i * 3 + 1];
        dst[i * 4 + 2] = src[i * 3 + 2];
        dst[i * 4 + 3] = 255;
    }
}

// Drops the low bits without rounding, ignores alpha and stores the low byte first. (255, 128, 0)
// gives 31 << 11 | 32 << 5 = 0xFC00, written as 00 FC.
void PlainRGBA32ToRGB565(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint32_t v = (static_cast<uint32_t>(src[i * 4] >> 3) << 11) | (static_cast<uint32_t>(src[i * 4 + 1] >> 2) << 5) | (src[i * 4 + 2] >> 3);
        dst[i * 2] = static_cast<uint8_t>(v);
        dst[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// Runs f exactly once and returns the elapsed wall time; callers add up the results over their
// iterations.
template<class F>
double SecondsToRun(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each side chains two conversions, RGB24 to RGBA32 to RGB565, the second reading what the first
// wrote.
void BM_GfxRowConvert(benchmark::State& state)
{
    const size_t pixels = static_cast<size_t>(kConvertSide) * kConvertSide;
    // The sides share only the source. Separate outputs are what make the comparison at the end
    // meaningful.
    std::vector<uint8_t> rgb(pixels * 3), rgba(pixels * 4), rgb565(pixels * 2), plainRgba(pixels * 4), plain565(pixels * 2);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7);
    ImageReference rgbView, rgbaView, rgb565View;
    // Row pitches are the width times 3, 4 and 2 bytes with no padding, which the plain loops rely
    // on when they treat the image as one run of pixels.
    ImageReferenceInit(rgbView, kConvertSide, kConvertSide, kConvertSide * 3, kTexFormatRGB24, rgb.data());
    ImageReferenceInit(rgbaView, kConvertSide, kConvertSide, kConvertSide * 4, kTexFormatRGBA32, rgba.data());
    ImageReferenceInit(rgb565View, kConvertSide, kConvertSide, kConvertSide * 2, kTexFormatRGB565, rgb565.data());
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        ours += SecondsToRun([&] {
            PixelFormatRemap(rgbView, rgbaView, kImageScaleNone);
            PixelFormatRemap(rgbaView, rgb565View, kImageScaleNone);
        });
        reference += SecondsToRun([&] {
            PlainRGB24ToRGBA32(rgb.data(), plainRgba.data(), pixels);
            PlainRGBA32ToRGB565(plainRgba.data(), plain565.data(), pixels);
        });
        benchmark::DoNotOptimize(rgb565.data());
        benchmark::DoNotOptimize(plain565.data());
    }
    state.counters["ratio_vs_reference"] = ours > 0 ? reference / ours : 0;
    // Checked once, outside the timing. Every iteration rewrites the same outputs from the same
    // source, and an error in the RGBA step shows only if it survives into RGB565.
    if (std::memcmp(rgb565.data(), plain565.data(), plain565.size()) != 0)
        state.SkipWithError("the conversion and the plain loop disagree");
}
BENCHMARK(BM_GfxRowConvert)->Unit(benchmark::kMillisecond);

void BM_GfxSpookyHash(benchmark::State& state)
{
    std::vector<uint8_t> data(1u << 20);
    // i * 131 alone would repeat every 256 bytes; the shifted term adds one more every 512, so
    // byte 0 is 0 and byte 512 is 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        Hash128 hash;
        ours += SecondsToRun([&] { hash = ComputeHash128(data.data(), data.size()); });
        XXH128_hash_t xx;
        reference += SecondsToRun([&] { xx = XXH3_128bits(data.data(), data.size()); });
        // The two algorithms give different values, so the results are not compared, only kept
        // from being optimised away.
        benchmark::DoNotOptimize(hash);
        benchmark::DoNotOptimize(xx);
    }
    state.counters["ratio_vs_reference"] = ours > 0 ? reference / ours : 0;
}
BENCHMARK(BM_GfxSpookyHash)->Unit(benchmark::kMicrosecond);
} // namespace
