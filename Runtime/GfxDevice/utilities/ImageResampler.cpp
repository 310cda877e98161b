/*
 * Resizes an image with separable filters, working on float rows. ResizeImageFiltered validates
 * the arguments, plans an Axis for width and height, takes its scratch memory in one block and
 * fills the weight tables; only then can Work run. For an input row, Work decodes the pixels with
 * their margins, resamples them horizontally and hands the row to the vertical pass. That pass
 * gathers input rows when the height grows and scatters them into output rows otherwise, holding a
 * ring of just coeffWidth rows. Finished rows are encoded to the output format.
 */
#include "Runtime/GfxDevice/utilities/ImageResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Expects a distance that is already non-negative. The two pieces meet at a = 1, where both give
// 1/18, and the second reaches 0 at a = 2; between them the curve dips below zero, so results can
// overshoot the input range.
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
    // A scale of exactly 1 takes the Mitchell branch, so a same-size resize with the default
    // filter is not a plain copy: the weights become 1/18, 16/18, 1/18.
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
        // Reflects once only. An index further out stops at the far end: with size 4, -9 reads 3
        // and 9 reads 0.
        if (n < 0)
            return -n < size ? -n : size - 1;
        return n < 2 * size ? 2 * size - n - 1 : 0;
    case kResampleEdgeWrap:
    {
        // The remainder keeps the sign of n, so negative indices need size added: with size 4, -1
        // gives -1 and then 3.
        const int32_t m = n % size;
        return m < 0 ? m + size : m;
    }
    case kResampleEdgeZero: return -1;
    // Any other mode value repeats the nearest edge pixel.
    default: return n < 0 ? 0 : size - 1;
    }
}

float SRGBToLinear(float c)
{
    // Negative float input takes the linear piece, so pow does not see a negative base.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float LinearToSRGB(float c)
{
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// The coefficients of one axis. A growing axis gathers: one contributor per output pixel, over input
// indices. A shrinking axis scatters: one contributor per input pixel (margins included), over output
// indices. Indices outside the image are mapped by the edge mode where they are read.
struct Contributor
{
    // Both ends are inclusive, and weight 0 belongs to first. A contributor with last < first is
    // empty, and the loops over it do nothing.
    int32_t first;
    int32_t last;
};

struct Axis
{
    int32_t inSize, outSize, filter;
    float scale;
    bool grow;
    int32_t pixelWidth;  // input pixels under the filter
    int32_t coeffWidth;  // weights per contributor
    int32_t margin;      // extended input pixels on each side
    int32_t contributors;
};

// Sizes the tables for one axis. Growing 4 to 8 with Catmull-Rom gives scale 2, pixelWidth 4,
// coeffWidth 4, margin 2 and 8 contributors, one per output pixel. Shrinking 8 to 4 with Mitchell
// gives scale 0.5, pixelWidth 8, coeffWidth 4, margin 4 and 8 + 2 * 4 = 16 contributors, one per
// extended input pixel.
Axis MakeAxis(int32_t inSize, int32_t outSize, int32_t filter)
{
    Axis axis;
    axis.inSize = inSize;
    axis.outSize = outSize;
    axis.scale = static_cast<float>(outSize) / static_cast<float>(inSize);
    axis.grow = axis.scale > 1.0f;
    axis.filter = ResolveFilter(filter, axis.scale);
    if (axis.grow)
    {
        axis.pixelWidth = static_cast<int32_t>(std::ceil(2.0f * ResampleFilterSupport(axis.filter, 1.0f / axis.scale)));
        axis.coeffWidth = axis.pixelWidth;
        axis.contributors = outSize;
    }
    else
    {
        axis.pixelWidth = static_cast<int32_t>(std::ceil(2.0f * ResampleFilterSupport(axis.filter, axis.scale) / axis.scale));
        axis.coeffWidth = static_cast<int32_t>(std::ceil(2.0f * ResampleFilterSupport(axis.filter, axis.scale)));
        axis.contributors = inSize + 2 * (axis.pixelWidth / 2);
    }
    // RingRow takes indices modulo this width, so it must not be zero.
    axis.coeffWidth = std::max(axis.coeffWidth, 1);
    axis.margin = axis.pixelWidth / 2;
    return axis;
}

// The first output pixel that a shrinking axis's contributor reaches before its weights are trimmed; it
// never falls as the contributor index grows, so rows below it can no longer receive anything.
int32_t ScatterFirst(const Axis& axis, int32_t index)
{
    // Shrinking 8 to 4 with Mitchell has radius 4. Index 4 is input pixel 0 with centre 0.5, so
    // the result is floor(-3.5 * 0.5 + 0.5) = -2; callers have to cope with such negative outputs.
    const float radius = ResampleFilterSupport(axis.filter, axis.scale) / axis.scale;
    const float centre = static_cast<float>(index - axis.margin) + 0.5f;
    return static_cast<int32_t>(std::floor((centre - radius) * axis.scale + 0.5f));
}

// totals: outSize floats of scratch for the shrinking axis's normalisation.
void ComputeWeights(const Axis& axis, Contributor* contributors, float* weights, float* totals)
{
    const float s = axis.scale;
    const int32_t width = axis.coeffWidth;
    if (axis.grow)
    {
        // Growing works in input pixels. For 4 to 8 with Catmull-Rom, output 0 has its centre at
        // input position 0.25 and gathers inputs -2 to 1 with weights of about -0.023, 0.227,
        // 0.867 and -0.070.
        const float support = ResampleFilterSupport(axis.filter, 1.0f / s);
        const float r = support * s;
        for (int32_t n = 0; n < axis.outSize; ++n)
        {
            float* w = weights + static_cast<size_t>(n) * width;
            Contributor& c = contributors[n];
            const float centre = static_cast<float>(n) + 0.5f;
            // Kept inside the decoded row's margins (the filter's reach never passes them).
            c.first = std::max(static_cast<int32_t>(std::floor((centre - r) / s + 0.5f)), -axis.margin);
            c.last = std::min({static_cast<int32_t>(std::floor((centre + r) / s - 0.5f)), c.first + width - 1, axis.inSize + axis.margin - 1});
            const float inputCentre = centre / s;
            int32_t count = 0;
            for (int32_t i = c.first; i <= c.last; ++i)
            {
                const float weight = ResampleFilterKernel(axis.filter, inputCentre - (static_cast<float>(i) + 0.5f), 1.0f / s);
                // Leading zeros move first forward instead of being stored, so w[0] still belongs
                // to c.first. A zero after the first stored weight is kept, because dropping it
                // would shift the later weights to the wrong pixels.
                if (count == 0 && weight == 0.0f)
                {
                    ++c.first;
                    continue;
                }
                w[count++] = weight;
            }
            // Scaling the weights to a sum of 1 keeps a flat area at its own value wherever the
            // output pixel falls between input pixels.
            float sum = 0;
            for (int32_t k = 0; k < count; ++k)
                sum += w[k];
            if (sum != 0)
                for (int32_t k = 0; k < count; ++k)
                    w[k] /= sum;
            while (count > 0 && w[count - 1] == 0.0f)
                --count;
            // With no weight left this gives last = first - 1, the empty range.
            c.last = c.first + count - 1;
        }
        return;
    }
    const float support = ResampleFilterSupport(axis.filter, s);
    const float radius = support / s;
    // Both axes share this scratch buffer, so sums left by the previous call must be cleared.
    std::fill(totals, totals + axis.outSize, 0.0f);
    for (int32_t index = 0; index < axis.contributors; ++index)
    {
        float* w = weights + static_cast<size_t>(index) * width;
        Contributor& c = contributors[index];
        const float centre = static_cast<float>(index - axis.margin) + 0.5f;
        c.first = ScatterFirst(axis, index);
        c.last = std::min(static_cast<int32_t>(std::floor((centre + radius) * s - 0.5f)), c.first + width - 1);
        // Distances are in output pixels here. About 1/s input pixels fall on one output pixel,
        // and the factor s brings their weights to a sum near 1 before the exact normalisation
        // below.
        for (int32_t j = c.first; j <= c.last; ++j)
            w[j - c.first] = ResampleFilterKernel(axis.filter, static_cast<float>(j) + 0.5f - centre * s, s) * s;
        while (c.last >= c.first && w[c.last - c.first] == 0.0f)
            --c.last;
        // Outputs outside the image are left out, as totals has room for outSize entries only.
        for (int32_t j = std::max(c.first, 0); j <= std::min(c.last, axis.outSize - 1); ++j)
            totals[j] += w[j - c.first];
    }
    // A second pass is needed because the total of an output pixel is known only when every
    // contributor has added to it.
    for (int32_t index = 0; index < axis.contributors; ++index)
    {
        float* w = weights + static_cast<size_t>(index) * width;
        Contributor& c = contributors[index];
        for (int32_t j = std::max(c.first, 0); j <= std::min(c.last, axis.outSize - 1); ++j)
            if (totals[j] != 0)
                w[j - c.first] /= totals[j];
        // Drop leading zero weights and outputs before the image; the rest shift down.
        int32_t skip = 0;
        // ResampleRow and ScatterRows write from first to last without a bounds check, so the
        // range must end up inside the image. If everything is skipped, first passes last and the
        // contributor is empty.
        while (c.first + skip <= c.last && (c.first + skip < 0 || w[skip] == 0.0f))
            ++skip;
        if (skip > 0)
        {
            for (int32_t k = skip; k <= c.last - c.first; ++k)
                w[k - skip] = w[k];
            c.first += skip;
        }
        // This also empties a contributor that lies wholly past the last output, since last then
        // falls below first.
        c.last = std::min(c.last, axis.outSize - 1);
    }
}

struct Format
{
    int32_t type, channels, alpha, colorSpace;
    uint32_t flags;
};

// Integer types become 0..1 while floats pass through unchanged. The memcpy calls avoid any demand
// on the alignment of the pixel data, and the 32-bit case divides in double because float cannot
// hold 4294967295 exactly. Alpha skips the sRGB curve unless its flag asks for it.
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
    // Colour is weighted by alpha so that transparent pixels do not bleed into their neighbours.
    // This branch needs a valid f.alpha; ResizeImageFiltered sets the premultiplied flag when
    // there is no alpha channel, which keeps a negative index out.
    if (!(f.flags & kResampleAlphaPremultiplied))
    {
        // A colour of 1 under alpha 0 becomes 2^-80, and dividing by the filtered 2^-80 in
        // EncodePixel gives 1 back if the neighbours are transparent too. Beside any non-zero
        // integer alpha the addend is lost in rounding.
        if (f.type != kResampleFloat)
            out[f.alpha] += 8.271806125530277e-25f; // 2^-80: keeps the division defined where alpha is 0
        for (int32_t c = 0; c < f.channels; ++c)
            if (c != f.alpha)
                out[c] *= out[f.alpha];
    }
}

// Undoes DecodePixel in reverse order: divide by alpha, clamp, apply the curve, then quantise. The
// division has to come first, because clamping the weighted colour would limit the wrong quantity.
void EncodePixel(const Format& f, const float* in, uint8_t* p)
{
    const float alpha = f.alpha >= 0 ? in[f.alpha] : 1.0f;
    for (int32_t c = 0; c < f.channels; ++c)
    {
        float v = in[c];
        if (!(f.flags & kResampleAlphaPremultiplied) && c != f.alpha)
            v = alpha == 0 ? 0 : v / alpha;
        // Filters with negative weights overshoot, and converting an out-of-range float to an
        // unsigned integer is undefined. Float output keeps the overshoot.
        if (f.type != kResampleFloat)
            v = std::clamp(v, 0.0f, 1.0f);
        const bool curve = f.colorSpace == kResampleSRGB && (c != f.alpha || (f.flags & kResampleAlphaUsesColorSpace));
        if (curve)
            v = LinearToSRGB(v);
        switch (f.type)
        {
        // Adding a half rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which
        // truncates to 255.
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

// Rounds up to a multiple of 16, so 17 becomes 32, and each slice of the scratch block starts at a
// multiple of 16 from its beginning.
size_t AlignUp(size_t v)
{
    return (v + 15) & ~size_t(15);
}
} // namespace

// Weight at distance x from the centre, for either sign of x. Only the box uses s, the scale
// ratio, which both callers pass as a value no greater than 1: 1/scale when growing, scale when
// shrinking.
float ResampleFilterKernel(int32_t filter, float x, float s)
{
    const float a = std::fabs(x);
    switch (filter)
    {
    case kResampleFilterBox:
        // The box has sloped sides of width s. With s = 0.5 it is 1 up to 0.25, 0.5 at 0.5 and 0
        // from 0.75 on.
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
        // The offset lifts Mitchell's negative part above zero, so this filter does not overshoot;
        // the peak falls from 16/18 to 26/35. The curve still stands at 2/35 just inside a = 2,
        // hence the explicit cut.
        if (a < 2)
            return static_cast<float>((static_cast<double>(Mitchell(a)) + 2.0 / 27.0) * 27.0 / 35.0);
        return 0;
    default: return 0;
    }
}

// Half-width beyond which the kernel is zero. MakeAxis sizes the tables and margins from it, so it
// must cover the full reach of ResampleFilterKernel for the same filter and s.
float ResampleFilterSupport(int32_t filter, float s)
{
    switch (filter)
    {
    case kResampleFilterBox: return 0.5f + s / 2;
    case kResampleFilterTriangle: return 1;
    default: return 2;
    }
}

namespace
{
// Horizontal resampling of one decoded row (margins included) into one output-width row that the caller
// zeroed; N > 0 fixes the channel count so the inner loop unrolls.
template<int N>
void ResampleRow(const Axis& axis, const Contributor* contributors, const float* weights, const float* decoded, float* out, int32_t channels)
{
    const int32_t n = N > 0 ? N : channels;
    if (axis.grow)
    {
        for (int32_t j = 0; j < axis.outSize; ++j)
        {
            const Contributor& c = contributors[j];
            const float* w = weights + static_cast<size_t>(j) * axis.coeffWidth;
            float* o = out + static_cast<size_t>(j) * n;
            for (int32_t i = c.first; i <= c.last; ++i)
            {
                // The decoded row starts at input pixel -margin, so input indices shift by the
                // margin. In the shrinking loop below, index already counts from there.
                const float* in = decoded + static_cast<size_t>(i + axis.margin) * n;
                const float weight = w[i - c.first];
                for (int32_t ch = 0; ch < n; ++ch)
                    o[ch] += weight * in[ch];
            }
        }
        return;
    }
    for (int32_t index = 0; index < axis.contributors; ++index)
    {
        const Contributor& c = contributors[index];
        const float* w = weights + static_cast<size_t>(index) * axis.coeffWidth;
        const float* in = decoded + static_cast<size_t>(index) * n;
        for (int32_t j = c.first; j <= c.last; ++j)
        {
            // No bounds test is needed, because ComputeWeights trimmed these ranges to the output
            // width.
            float* o = out + static_cast<size_t>(j) * n;
            const float weight = w[j - c.first];
            for (int32_t ch = 0; ch < n; ++ch)
                o[ch] += weight * in[ch];
        }
    }
}

struct Work
{
    const uint8_t* input;
    int32_t inputRowBytes;
    uint8_t* output;
    int32_t outputRowBytes;
    Format format;
    size_t pixelBytes;
    int32_t edgeX, edgeY;
    Axis ax, ay;
    const Contributor* cx;
    const float* wx;
    const Contributor* cy;
    const float* wy;
    float* decoded;
    float* ring;
    float* row; // the horizontal buffer (vertical shrink) or the encode buffer (vertical grow)
    size_t rowFloats;

    float* RingRow(int32_t index) const
    {
        // Input rows above the image have negative indices, so the remainder is folded back: with
        // width 4, row -1 uses slot 3. Any coeffWidth consecutive rows get different slots.
        const int32_t slot = ((index % ay.coeffWidth) + ay.coeffWidth) % ay.coeffWidth;
        return ring + static_cast<size_t>(slot) * rowFloats;
    }

    // Input row y (extended, mapped by the vertical edge mode), decoded and resampled horizontally.
    void HorizontalRow(int32_t y, float* out) const
    {
        // ResampleRow adds into its output, so old contents must go first. The cleared row is also
        // the finished result when the zero edge mode rejects y.
        std::fill(out, out + rowFloats, 0.0f);
        const int32_t mapped = MapEdge(y, ay.inSize, edgeY);
        if (mapped < 0)
            return;
        const int32_t n = format.channels;
        // Signed arithmetic lets negative row bytes step backwards through a bottom-up image.
        const uint8_t* src = input + static_cast<ptrdiff_t>(mapped) * inputRowBytes;
        for (int32_t x = -ax.margin; x < ax.inSize + ax.margin; ++x)
        {
            float* d = decoded + static_cast<size_t>(x + ax.margin) * n;
            const int32_t column = MapEdge(x, ax.inSize, edgeX);
            if (column < 0)
                std::fill(d, d + n, 0.0f);
            else
                DecodePixel(format, src + static_cast<size_t>(column) * pixelBytes, d);
        }
        switch (n)
        {
        case 1: ResampleRow<1>(ax, cx, wx, decoded, out, n); break;
        case 2: ResampleRow<2>(ax, cx, wx, decoded, out, n); break;
        case 3: ResampleRow<3>(ax, cx, wx, decoded, out, n); break;
        case 4: ResampleRow<4>(ax, cx, wx, decoded, out, n); break;
        default: ResampleRow<0>(ax, cx, wx, decoded, out, n); break;
        }
    }

    void EncodeRow(int32_t j, const float* values) const
    {
        uint8_t* dst = output + static_cast<ptrdiff_t>(j) * outputRowBytes;
        for (int32_t x = 0; x < ax.outSize; ++x)
            EncodePixel(format, values + static_cast<size_t>(x) * format.channels, dst + static_cast<size_t>(x) * pixelBytes);
    }

    // Each output row is the weighted sum of the input rows it gathers; the ring holds those input rows,
    // entering in order while the oldest leave.
    void GatherRows() const
    {
        int32_t ringFirst = 0, ringEnd = 0; // extended input rows held: ringFirst .. ringEnd - 1
        for (int32_t j = 0; j < ay.outSize; ++j)
        {
            const Contributor& c = cy[j];
            // Restarts the window when the first row needed is not held, which includes the first
            // pass, when the ring is empty. Rows skipped over are not decoded at all.
            if (c.first < ringFirst || c.first >= ringEnd)
                ringFirst = ringEnd = c.first;
            for (; ringEnd <= c.last; ++ringEnd)
            {
                HorizontalRow(ringEnd, RingRow(ringEnd));
                // The row just written took the slot of the oldest one, so that one no longer
                // counts as held. Growing 4 to 8 with Catmull-Rom, output 0 loads rows -2 to 1;
                // output 1 adds only row 2, in the slot of row -2.
                if (ringEnd - ringFirst >= ay.coeffWidth)
                    ++ringFirst;
            }
            ringFirst = std::max(ringFirst, c.first);
            std::fill(row, row + rowFloats, 0.0f);
            const float* w = wy + static_cast<size_t>(j) * ay.coeffWidth;
            for (int32_t i = c.first; i <= c.last; ++i)
            {
                const float* in = RingRow(i);
                const float weight = w[i - c.first];
                for (size_t e = 0; e < rowFloats; ++e)
                    row[e] += weight * in[e];
            }
            EncodeRow(j, row);
        }
    }

    // Each input row adds itself, weighted, into the output rows it reaches; the ring holds those output
    // rows, which are encoded once no later input row can reach them.
    void ScatterRows() const
    {
        int32_t encoded = 0, allocated = 0; // output rows encoded: 0 .. encoded - 1; ring rows: encoded .. allocated - 1
        auto release = [&](int32_t below) {
            for (; encoded < below; ++encoded)
            {
                // No input row reached this output row, so its slot may still hold an older row
                // and is cleared before encoding.
                if (encoded >= allocated)
                {
                    std::fill(RingRow(encoded), RingRow(encoded) + rowFloats, 0.0f);
                    allocated = encoded + 1;
                }
                EncodeRow(encoded, RingRow(encoded));
            }
        };
        for (int32_t index = 0; index < ay.contributors; ++index)
        {
            const Contributor& c = cy[index];
            if (c.last < c.first)
                continue;
            // Rows must be encoded before new ones are opened, because the new ones reuse their
            // slots. The untrimmed bound is used since it does not fall, while a trimmed first
            // could. Shrinking 8 to 4 with Mitchell, index 9 gives 1, so output row 0 is finished
            // there.
            release(std::max(ScatterFirst(ay, index), 0));
            HorizontalRow(index - ay.margin, row);
            for (; allocated <= c.last; ++allocated)
                std::fill(RingRow(allocated), RingRow(allocated) + rowFloats, 0.0f);
            const float* w = wy + static_cast<size_t>(index) * ay.coeffWidth;
            for (int32_t j = c.first; j <= c.last; ++j)
            {
                float* o = RingRow(j);
                const float weight = w[j - c.first];
                for (size_t e = 0; e < rowFloats; ++e)
                    o[e] += weight * row[e];
            }
        }
        // Writes out the rows still in the ring, plus any that nothing reached, so that every
        // output row is encoded exactly once.
        release(ay.outSize);
    }
};
} // namespace

bool ResizeImageFiltered(const void* input, int32_t inputWidth, int32_t inputHeight, int32_t inputRowBytes, void* output,
    int32_t outputWidth, int32_t outputHeight, int32_t outputRowBytes, int32_t dataType, int32_t channels, int32_t alphaChannel,
    uint32_t flags, int32_t edgeX, int32_t edgeY, int32_t filterX, int32_t filterY, int32_t colorSpace, const ResampleAllocator& allocator)
{
    // These failures return before the allocator is called; the checks in valid lead to an
    // allocation that is freed again. The output stays untouched in both cases.
    if (inputWidth < 1 || inputHeight < 1 || outputWidth < 1 || outputHeight < 1 || !input || !output || !allocator.allocate)
        return false;
    const bool valid = channels >= 0 && channels <= 64 && filterX >= 0 && filterX <= 6 && filterY >= 0 && filterY <= 6 &&
        alphaChannel < channels && dataType >= kResampleUInt8 && dataType <= kResampleFloat;
    // Clamped copies keep the size calculation below within bounds even when valid is false.
    const int32_t channelCount = std::clamp(channels, 0, 64);
    const Axis ax = MakeAxis(inputWidth, outputWidth, std::clamp(filterX, 0, 6));
    const Axis ay = MakeAxis(inputHeight, outputHeight, std::clamp(filterY, 0, 6));

    // One zero-filled block, sized up front: both axes' contributors and weights, the normalisation
    // totals, the decoded input row with its margins, the ring of rows and one output-width row.
    const size_t pixelFloats = static_cast<size_t>(channelCount);
    const size_t cxBytes = AlignUp(sizeof(Contributor) * static_cast<size_t>(ax.contributors));
    const size_t wxBytes = AlignUp(sizeof(float) * static_cast<size_t>(ax.contributors) * static_cast<size_t>(ax.coeffWidth));
    const size_t cyBytes = AlignUp(sizeof(Contributor) * static_cast<size_t>(ay.contributors));
    const size_t wyBytes = AlignUp(sizeof(float) * static_cast<size_t>(ay.contributors) * static_cast<size_t>(ay.coeffWidth));
    // The larger dimension is used because one totals buffer serves both ComputeWeights calls in
    // turn.
    const size_t totalsBytes = AlignUp(sizeof(float) * static_cast<size_t>(std::max(outputWidth, outputHeight)));
    const size_t decodeBytes = AlignUp(sizeof(float) * static_cast<size_t>(inputWidth + 2 * ax.margin) * pixelFloats);
    const size_t rowFloats = static_cast<size_t>(outputWidth) * pixelFloats;
    const size_t ringBytes = AlignUp(sizeof(float) * rowFloats * static_cast<size_t>(ay.coeffWidth));
    const size_t rowBytes = AlignUp(sizeof(float) * rowFloats);
    const size_t total = cxBytes + wxBytes + cyBytes + wyBytes + totalsBytes + decodeBytes + ringBytes + rowBytes;
    uint8_t* block = static_cast<uint8_t*>(allocator.allocate(total, allocator.user));
    if (!block)
        return false;
    if (!valid)
    {
        allocator.free(block, allocator.user);
        return false;
    }
    std::memset(block, 0, total);
    uint8_t* cursor = block;
    // Hands out consecutive slices. The sizes taken must be the ones summed in total, each used
    // once, or the last slices would run past the block.
    auto take = [&cursor](size_t bytes) {
        uint8_t* at = cursor;
        cursor += bytes;
        return at;
    };
    Contributor* cx = reinterpret_cast<Contributor*>(take(cxBytes));
    float* wx = reinterpret_cast<float*>(take(wxBytes));
    Contributor* cy = reinterpret_cast<Contributor*>(take(cyBytes));
    float* wy = reinterpret_cast<float*>(take(wyBytes));
    float* totals = reinterpret_cast<float*>(take(totalsBytes));
    ComputeWeights(ax, cx, wx, totals);
    ComputeWeights(ay, cy, wy, totals);

    Work work;
    work.input = static_cast<const uint8_t*>(input);
    work.inputRowBytes = inputRowBytes;
    work.output = static_cast<uint8_t*>(output);
    work.outputRowBytes = outputRowBytes;
    work.format = {dataType, channelCount, alphaChannel, colorSpace, flags};
    // Without an alpha channel, both flags turn off the multiply and divide by alpha, which would
    // otherwise index the pixel at a negative position.
    if (alphaChannel < 0)
        work.format.flags |= kResampleAlphaPremultiplied | kResampleAlphaUsesColorSpace;
    work.pixelBytes = TypeBytes(dataType) * static_cast<size_t>(channelCount);
    work.edgeX = edgeX;
    work.edgeY = edgeY;
    work.ax = ax;
    work.ay = ay;
    work.cx = cx;
    work.wx = wx;
    work.cy = cy;
    work.wy = wy;
    work.decoded = reinterpret_cast<float*>(take(decodeBytes));
    work.ring = reinterpret_cast<float*>(take(ringBytes));
    work.row = reinterpret_cast<float*>(take(rowBytes));
    work.rowFloats = rowFloats;
    // Only the vertical axis picks the path here; ResampleRow makes the same choice for the
    // horizontal axis. The two may differ, as when an image gets wider but shorter.
    if (ay.grow)
        work.GatherRows();
    else
        work.ScatterRows();
    allocator.free(block, allocator.user);
    return true;
}
