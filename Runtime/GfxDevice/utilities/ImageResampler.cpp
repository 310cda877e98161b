#include "Runtime/GfxDevice/utilities/ImageResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
float Mitchell(float a)
{
    if (a < 1)
        return (16 + a * a * (21 * a - 36)) / 18;
    if (a < 2)
        return (32 + a * (-60 + a * (36 - 7 * a))) / 18;
    return 0;
}

int32_t ResolveFilter(int32_t filter, float scale)
{
    if (filter != kResampleFilterDefault)
        return filter;
    return scale > 1.0f ? kResampleFilterCatmullRom : kResampleFilterMitchell;
}

// Maps an index outside 0..size-1; -1 means the sample is zero.
int32_t MapEdge(int32_t n, int32_t size, int32_t mode)
{
    if (n >= 0 && n < size)
        return n;
    switch (mode)
    {
    case kResampleEdgeReflect:
        if (n < 0)
            return -n < size ? -n : size - 1;
        return n < 2 * size ? 2 * size - n - 1 : 0;
    case kResampleEdgeWrap:
    {
        const int32_t m = n % size;
        return m < 0 ? m + size : m;
    }
    case kResampleEdgeZero: return -1;
    default: return n < 0 ? 0 : size - 1;
    }
}

float SRGBToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float LinearToSRGB(float c)
{
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// One output pixel's gather: weights over the extended input indices first .. first + count - 1.
struct Contributor
{
    int32_t first;
    int32_t count;
};

struct Axis
{
    int32_t inSize, outSize, filter, edge;
    float scale;
    int32_t width; // weights per output pixel
};

Axis MakeAxis(int32_t inSize, int32_t outSize, int32_t filter, int32_t edge)
{
    Axis axis;
    axis.inSize = inSize;
    axis.outSize = outSize;
    axis.edge = edge;
    axis.scale = static_cast<float>(outSize) / static_cast<float>(inSize);
    axis.filter = ResolveFilter(filter, axis.scale);
    if (axis.scale > 1.0f)
        axis.width = static_cast<int32_t>(std::ceil(2.0f * ResampleFilterSupport(axis.filter, 1.0f / axis.scale))) + 2;
    else
        axis.width = static_cast<int32_t>(std::ceil(2.0f * ResampleFilterSupport(axis.filter, axis.scale) / axis.scale)) + 6;
    return axis;
}

void ComputeWeights(const Axis& axis, Contributor* contributors, float* weights)
{
    const float s = axis.scale;
    for (int32_t j = 0; j < axis.outSize; ++j)
    {
        float* w = weights + static_cast<size_t>(j) * axis.width;
        std::fill(w, w + axis.width, 0.0f);
        Contributor& c = contributors[j];
        const float centre = static_cast<float>(j) + 0.5f;
        if (s > 1.0f)
        {
            // Gather from the input pixels under the filter centred on this output pixel.
            const float r = ResampleFilterSupport(axis.filter, 1.0f / s) * s;
            const int32_t first = static_cast<int32_t>(std::floor((centre - r) / s + 0.5f));
            const int32_t last = static_cast<int32_t>(std::floor((centre + r) / s - 0.5f));
            const float inputCentre = centre / s;
            c.first = first;
            c.count = std::min(last - first + 1, axis.width);
            for (int32_t k = 0; k < c.count; ++k)
                w[k] = ResampleFilterKernel(axis.filter, inputCentre - (static_cast<float>(first + k) + 0.5f), 1.0f / s);
        }
        else
        {
            // Every input pixel (margins included) that scatters into this output pixel.
            const float support = ResampleFilterSupport(axis.filter, s);
            const int32_t margin = static_cast<int32_t>(std::ceil(2.0f * support / s)) / 2;
            const int32_t lo = std::max(-margin, static_cast<int32_t>(std::floor((centre - support) / s - 0.5f)) - 1);
            const int32_t hi = std::min(axis.inSize + margin - 1, static_cast<int32_t>(std::ceil((centre + support) / s - 0.5f)) + 1);
            c.first = lo;
            c.count = std::max(0, std::min(hi - lo + 1, axis.width));
            const float radius = support / s;
            for (int32_t k = 0; k < c.count; ++k)
            {
                const float inCentre = static_cast<float>(lo + k) + 0.5f;
                const int32_t outFirst = static_cast<int32_t>(std::floor((inCentre - radius) * s + 0.5f));
                const int32_t outLast = static_cast<int32_t>(std::floor((inCentre + radius) * s - 0.5f));
                if (j >= outFirst && j <= outLast)
                    w[k] = ResampleFilterKernel(axis.filter, centre - inCentre * s, s) * s;
            }
        }
        float sum = 0;
        for (int32_t k = 0; k < c.count; ++k)
            sum += w[k];
        if (sum != 0)
            for (int32_t k = 0; k < c.count; ++k)
                w[k] /= sum;
    }
}

struct Format
{
    int32_t type, channels, alpha, colorSpace;
    uint32_t flags;
};

float DecodeValue(const Format& f, const uint8_t* p, int32_t channel)
{
    float v;
    switch (f.type)
    {
    case kResampleUInt8: v = p[channel] / 255.0f; break;
    case kResampleUInt16: { uint16_t x; std::memcpy(&x, p + channel * 2, 2); v = x / 65535.0f; break; }
    case kResampleUInt32: { uint32_t x; std::memcpy(&x, p + channel * 4, 4); v = static_cast<float>(x / 4294967295.0); break; }
    default: std::memcpy(&v, p + channel * 4, 4); break;
    }
    const bool curve = f.colorSpace == kResampleSRGB && (channel != f.alpha || (f.flags & kResampleAlphaUsesColorSpace));
    return curve ? SRGBToLinear(v) : v;
}

void DecodePixel(const Format& f, const uint8_t* p, float* out)
{
    for (int32_t c = 0; c < f.channels; ++c)
        out[c] = DecodeValue(f, p, c);
    if (!(f.flags & kResampleAlphaPremultiplied))
    {
        if (f.type != kResampleFloat)
            out[f.alpha] += 8.271806125530277e-25f; // 2^-80: keeps the division defined where alpha is 0
        for (int32_t c = 0; c < f.channels; ++c)
            if (c != f.alpha)
                out[c] *= out[f.alpha];
    }
}

void EncodePixel(const Format& f, const float* in, uint8_t* p)
{
    const float alpha = f.alpha >= 0 ? in[f.alpha] : 1.0f;
    for (int32_t c = 0; c < f.channels; ++c)
    {
        float v = in[c];
        if (!(f.flags & kResampleAlphaPremultiplied) && c != f.alpha)
            v = alpha == 0 ? 0 : v / alpha;
        if (f.type != kResampleFloat)
            v = std::clamp(v, 0.0f, 1.0f);
        const bool curve = f.colorSpace == kResampleSRGB && (c != f.alpha || (f.flags & kResampleAlphaUsesColorSpace));
        if (curve)
            v = LinearToSRGB(v);
        switch (f.type)
        {
        case kResampleUInt8: p[c] = static_cast<uint8_t>(v * 255.0f + 0.5f); break;
        case kResampleUInt16: { const uint16_t x = static_cast<uint16_t>(v * 65535.0f + 0.5f); std::memcpy(p + c * 2, &x, 2); break; }
        case kResampleUInt32: { const uint32_t x = static_cast<uint32_t>(v * 4294967295.0 + 0.5); std::memcpy(p + c * 4, &x, 4); break; }
        default: std::memcpy(p + c * 4, &v, 4); break;
        }
    }
}

size_t TypeBytes(int32_t type)
{
    return type == kResampleUInt8 ? 1 : type == kResampleUInt16 ? 2 : 4;
}

size_t AlignUp(size_t v)
{
    return (v + 15) & ~size_t(15);
}
} // namespace

float ResampleFilterKernel(int32_t filter, float x, float s)
{
    const float a = std::fabs(x);
    switch (filter)
    {
    case kResampleFilterBox:
        if (a >= 0.5f + s / 2)
            return 0;
        if (a <= 0.5f - s / 2)
            return 1;
        return (0.5f + s / 2 - a) / s;
    case kResampleFilterTriangle: return a <= 1 ? 1 - a : 0;
    case kResampleFilterCubicBSpline:
        if (a < 1)
            return (4 + a * a * (3 * a - 6)) / 6;
        if (a < 2)
            return (8 + a * (-12 + a * (6 - a))) / 6;
        return 0;
    case kResampleFilterCatmullRom:
        if (a < 1)
            return 1 - a * a * (2.5f - 1.5f * a);
        if (a < 2)
            return 2 - a * (4 + a * (0.5f * a - 2.5f));
        return 0;
    case kResampleFilterMitchell: return Mitchell(a);
    case kResampleFilterSoftMitchell:
        if (a < 2)
            return static_cast<float>((static_cast<double>(Mitchell(a)) + 2.0 / 27.0) * 27.0 / 35.0);
        return 0;
    default: return 0;
    }
}

float ResampleFilterSupport(int32_t filter, float s)
{
    switch (filter)
    {
    case kResampleFilterBox: return 0.5f + s / 2;
    case kResampleFilterTriangle: return 1;
    default: return 2;
    }
}

bool ResizeImageFiltered(const void* input, int32_t inputWidth, int32_t inputHeight, int32_t inputRowBytes, void* output,
    int32_t outputWidth, int32_t outputHeight, int32_t outputRowBytes, int32_t dataType, int32_t channels, int32_t alphaChannel,
    uint32_t flags, int32_t edgeX, int32_t edgeY, int32_t filterX, int32_t filterY, int32_t colorSpace, const ResampleAllocator& allocator)
{
    if (inputWidth < 1 || inputHeight < 1 || outputWidth < 1 || outputHeight < 1 || !input || !output || !allocator.allocate)
        return false;
    const bool valid = channels >= 0 && channels <= 64 && filterX >= 0 && filterX <= 6 && filterY >= 0 && filterY <= 6 &&
        alphaChannel < channels && dataType >= kResampleUInt8 && dataType <= kResampleFloat;
    const int32_t channelCount = std::clamp(channels, 0, 64);
    const Axis ax = MakeAxis(inputWidth, outputWidth, std::clamp(filterX, 0, 6), edgeX);
    const Axis ay = MakeAxis(inputHeight, outputHeight, std::clamp(filterY, 0, 6), edgeY);

    // One block for everything: both axes' weights, a decoded row, and the horizontally filtered image.
    const size_t cxBytes = AlignUp(sizeof(Contributor) * static_cast<size_t>(outputWidth));
    const size_t wxBytes = AlignUp(sizeof(float) * static_cast<size_t>(outputWidth) * static_cast<size_t>(ax.width));
    const size_t cyBytes = AlignUp(sizeof(Contributor) * static_cast<size_t>(outputHeight));
    const size_t wyBytes = AlignUp(sizeof(float) * static_cast<size_t>(outputHeight) * static_cast<size_t>(ay.width));
    const size_t pixelFloats = static_cast<size_t>(std::max(channelCount, 1));
    const size_t rowBytes = AlignUp(sizeof(float) * static_cast<size_t>(inputWidth) * pixelFloats);
    const size_t midBytes = AlignUp(sizeof(float) * static_cast<size_t>(outputWidth) * static_cast<size_t>(inputHeight) * pixelFloats);
    const size_t outRowBytes = AlignUp(sizeof(float) * static_cast<size_t>(outputWidth) * pixelFloats);
    const size_t total = cxBytes + wxBytes + cyBytes + wyBytes + rowBytes + midBytes + outRowBytes;
    uint8_t* block = static_cast<uint8_t*>(allocator.allocate(total, allocator.user));
    if (!block)
        return false;
    if (!valid)
    {
        allocator.free(block, allocator.user);
        return false;
    }
    std::memset(block, 0, total);
    Contributor* cx = reinterpret_cast<Contributor*>(block);
    float* wx = reinterpret_cast<float*>(block + cxBytes);
    Contributor* cy = reinterpret_cast<Contributor*>(block + cxBytes + wxBytes);
    float* wy = reinterpret_cast<float*>(block + cxBytes + wxBytes + cyBytes);
    float* row = reinterpret_cast<float*>(block + cxBytes + wxBytes + cyBytes + wyBytes);
    float* mid = reinterpret_cast<float*>(block + cxBytes + wxBytes + cyBytes + wyBytes + rowBytes);
    float* outRow = reinterpret_cast<float*>(block + cxBytes + wxBytes + cyBytes + wyBytes + rowBytes + midBytes);
    ComputeWeights(ax, cx, wx);
    ComputeWeights(ay, cy, wy);

    Format format = {dataType, channelCount, alphaChannel, colorSpace, flags};
    if (alphaChannel < 0)
        format.flags |= kResampleAlphaPremultiplied | kResampleAlphaUsesColorSpace;
    const size_t inPixelBytes = TypeBytes(dataType) * static_cast<size_t>(channelCount);
    const int32_t n = channelCount;

    // Horizontal pass over every input row.
    for (int32_t y = 0; y < inputHeight; ++y)
    {
        const uint8_t* src = static_cast<const uint8_t*>(input) + static_cast<ptrdiff_t>(y) * inputRowBytes;
        for (int32_t x = 0; x < inputWidth; ++x)
            DecodePixel(format, src + static_cast<size_t>(x) * inPixelBytes, row + static_cast<size_t>(x) * n);
        float* dst = mid + static_cast<size_t>(y) * outputWidth * n;
        for (int32_t j = 0; j < outputWidth; ++j)
        {
            const float* w = wx + static_cast<size_t>(j) * ax.width;
            float* out = dst + static_cast<size_t>(j) * n;
            for (int32_t k = 0; k < cx[j].count; ++k)
            {
                const int32_t i = MapEdge(cx[j].first + k, inputWidth, edgeX);
                if (i < 0 || w[k] == 0)
                    continue;
                for (int32_t c = 0; c < n; ++c)
                    out[c] += w[k] * row[static_cast<size_t>(i) * n + c];
            }
        }
    }
    // Vertical pass, then encode.
    const size_t outPixelBytes = inPixelBytes;
    for (int32_t j = 0; j < outputHeight; ++j)
    {
        std::fill(outRow, outRow + static_cast<size_t>(outputWidth) * n, 0.0f);
        const float* w = wy + static_cast<size_t>(j) * ay.width;
        for (int32_t k = 0; k < cy[j].count; ++k)
        {
            const int32_t i = MapEdge(cy[j].first + k, inputHeight, edgeY);
            if (i < 0 || w[k] == 0)
                continue;
            const float* src = mid + static_cast<size_t>(i) * outputWidth * n;
            for (size_t e = 0; e < static_cast<size_t>(outputWidth) * n; ++e)
                outRow[e] += w[k] * src[e];
        }
        uint8_t* dst = static_cast<uint8_t*>(output) + static_cast<ptrdiff_t>(j) * outputRowBytes;
        for (int32_t x = 0; x < outputWidth; ++x)
            EncodePixel(format, outRow + static_cast<size_t>(x) * n, dst + static_cast<size_t>(x) * outPixelBytes);
    }
    allocator.free(block, allocator.user);
    return true;
}
