/*
 * Evaluates particle colours, four lanes at a time, into packed bytes from a constant, a gradient
 * or a random choice between two. Gradients are created when a mode first needs them, and are
 * owned and deep-copied by their MinMaxGradient. Colours come either straight from the gradient
 * keys or from sample tables that MinMaxGradientBuildOptimized fills beforehand. The tables are
 * separate from the gradient, so they must be built again after its keys or mode change. Random
 * blends work on colours already rounded to bytes, with an integer weight.
 */
#include "Modules/Particles/MinMaxGradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// Copies the source, or makes a default gradient for null. It traps when memory runs out, so
// callers can use the result without a test.
Gradient* NewGradient(const Gradient* source)
{
    void* memory = AllocateWithLabel(sizeof(Gradient), 16, kMemParticles, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        __builtin_trap(); // out of memory, already reported by the memory manager
    return source ? new (memory) Gradient(*source) : new (memory) Gradient();
}

// Nulls the caller's pointer, which lets the getters create a new gradient later and makes a
// repeated destroy harmless.
void DeleteGradient(Gradient*& gradient)
{
    if (gradient == nullptr)
        return;
    gradient->~Gradient();
    FreeWithLabel(gradient, kMemParticles);
    gradient = nullptr;
}

inline uint32_t ChannelToByte(float v)
{
    // NaN reads as 0.
    float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

// Finite values pass unchanged, even outside [0, 1]; plus infinity becomes 1, minus infinity and
// NaN become 0.
inline float SanitizeGradientTime(float t)
{
    if (std::isfinite(t))
        return t;
    return std::isnan(t) ? 0.0f : (t > 0.0f ? 1.0f : 0.0f);
}

// The byte blend of two packed colours with weight w in 0..255: min + ((max - min) * w + 128) >> 8 per
// channel, the shift rounding toward minus infinity, kept to 8 bits.
inline uint32_t BlendBytes(uint32_t minColor, uint32_t maxColor, int32_t w)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        int32_t a = static_cast<int32_t>((minColor >> shift) & 0xFF);
        int32_t b = static_cast<int32_t>((maxColor >> shift) & 0xFF);
        // Signed arithmetic, because the max channel may be the smaller one. From 10 to 20 with
        // weight 128: (10 * 128 + 128) >> 8 = 5, giving 15.
        int32_t v = a + (((b - a) * w + 128) >> 8);
        out |= (static_cast<uint32_t>(v) & 0xFF) << shift;
    }
    return out;
}

// Truncates rather than rounds, so 0.5 gives 127. The negated test also catches NaN, and capping
// at 1 keeps the weight within 255.
inline int32_t RandomWeight(float r)
{
    if (!(r > 0.0f))
        return 0;
    return static_cast<int32_t>(std::min(r, 1.0f) * 255.0f);
}
} // namespace

// Both pointers must be null before the reset, which writes through them if they are set.
MinMaxGradient::MinMaxGradient() : minGradient(nullptr), maxGradient(nullptr), minColor(1, 1, 1, 1), maxColor(1, 1, 1, 1), mode(0)
{
    MinMaxGradientReset(*this, kMinMaxGradientColor);
}

MinMaxGradient::~MinMaxGradient() { MinMaxGradientDestroy(*this); }

MinMaxGradient::MinMaxGradient(const MinMaxGradient& other)
    : minGradient(other.minGradient ? NewGradient(other.minGradient) : nullptr),
      maxGradient(other.maxGradient ? NewGradient(other.maxGradient) : nullptr), minColor(other.minColor), maxColor(other.maxColor),
      mode(other.mode)
{
}

MinMaxGradient& MinMaxGradient::operator=(const MinMaxGradient& other)
{
    // Self-assignment would otherwise destroy the gradients before copying them.
    if (this == &other)
        return *this;
    MinMaxGradientDestroy(*this);
    minGradient = other.minGradient ? NewGradient(other.minGradient) : nullptr;
    maxGradient = other.maxGradient ? NewGradient(other.maxGradient) : nullptr;
    minColor = other.minColor;
    maxColor = other.maxColor;
    mode = other.mode;
    return *this;
}

void MinMaxGradientDestroy(MinMaxGradient& gradient)
{
    DeleteGradient(gradient.minGradient);
    DeleteGradient(gradient.maxGradient);
}

// Gradients that exist are reset in place rather than freed, so references to them stay valid.
// SetMode then adds those the mode needs.
void MinMaxGradientReset(MinMaxGradient& gradient, uint16_t mode)
{
    gradient.minColor = ColorRGBA(1, 1, 1, 1);
    gradient.maxColor = ColorRGBA(1, 1, 1, 1);
    if (gradient.minGradient)
        *gradient.minGradient = Gradient();
    if (gradient.maxGradient)
        *gradient.maxGradient = Gradient();
    MinMaxGradientSetMode(gradient, mode);
}

// Creates what the mode reads but frees nothing, so switching to a constant and back keeps the
// edited keys.
void MinMaxGradientSetMode(MinMaxGradient& gradient, uint16_t mode)
{
    gradient.mode = mode;
    if (mode == kMinMaxGradientGradient || mode == kMinMaxGradientRandomBetweenGradients || mode == kMinMaxGradientRandomColor)
        MinMaxGradientGetMaxGradient(gradient);
    if (mode == kMinMaxGradientRandomBetweenGradients)
        MinMaxGradientGetMinGradient(gradient);
}

Gradient& MinMaxGradientGetMaxGradient(MinMaxGradient& gradient)
{
    if (gradient.maxGradient == nullptr)
        gradient.maxGradient = NewGradient(nullptr);
    return *gradient.maxGradient;
}

Gradient& MinMaxGradientGetMinGradient(MinMaxGradient& gradient)
{
    if (gradient.minGradient == nullptr)
        gradient.minGradient = NewGradient(nullptr);
    return *gradient.minGradient;
}

// Fills just the tables the mode samples and leaves the others as they were; the constant modes
// need none. The gradient is const here, so a missing one is replaced by a shared default instead
// of being created.
void MinMaxGradientBuildOptimized(const MinMaxGradient& gradient, GradientSampleTable& maxTable, GradientSampleTable& minTable)
{
    static const Gradient kDefault;
    const Gradient& max = gradient.maxGradient ? *gradient.maxGradient : kDefault;
    const Gradient& min = gradient.minGradient ? *gradient.minGradient : kDefault;
    switch (gradient.mode)
    {
    case kMinMaxGradientGradient:
    case kMinMaxGradientRandomColor:
        GradientBuildSampleTable(max, maxTable);
        break;
    case kMinMaxGradientRandomBetweenGradients:
        GradientBuildSampleTable(max, maxTable);
        GradientBuildSampleTable(min, minTable);
        break;
    default:
        break;
    }
}

// Red goes into the lowest byte and alpha into the highest: (1, 0.5, 0, 1) becomes 0xFF0080FF.
uint32_t ColorFloatToBytes(const ColorRGBA& color)
{
    return ChannelToByte(color.r) | (ChannelToByte(color.g) << 8) | (ChannelToByte(color.b) << 16) | (ChannelToByte(color.a) << 24);
}

namespace
{
inline bool IsFixedGradient(const Gradient& gradient) { return GradientIsFixed(gradient); }

// The Fixed argument must agree with the gradient's own mode, as it alone chooses the evaluator.
template<bool Fixed>
void GradientBytes4(const Gradient& gradient, const float times[4], uint32_t out[4])
{
    ColorRGBA colors[4];
    if constexpr (Fixed)
        GradientEvaluateFixed4(gradient, times, colors);
    else
        GradientEvaluateBlend4(gradient, times, colors);
    for (int k = 0; k < 4; ++k)
        out[k] = ColorFloatToBytes(colors[k]);
}

// One variant per pair of gradient modes, so that the lanes never test them.
template<bool MaxFixed, bool MinFixed>
void EvaluateMinMaxGradient4Variant(const MinMaxGradient& gradient, const Gradient& max, const Gradient& min, const float t[4], const float r[4],
    uint32_t out[4])
{
    switch (gradient.mode)
    {
    case kMinMaxGradientColor:
        out[0] = out[1] = out[2] = out[3] = ColorFloatToBytes(gradient.maxColor);
        return;
    case kMinMaxGradientGradient:
        GradientBytes4<MaxFixed>(max, t, out);
        return;
    case kMinMaxGradientRandomBetweenColors:
    {
        // The constants are the same for all lanes, so they are packed once and only the weight
        // differs per lane.
        uint32_t a = ColorFloatToBytes(gradient.minColor), b = ColorFloatToBytes(gradient.maxColor);
        for (int k = 0; k < 4; ++k)
            out[k] = BlendBytes(a, b, RandomWeight(r[k]));
        return;
    }
    case kMinMaxGradientRandomBetweenGradients:
    {
        uint32_t a[4], b[4];
        // Both gradients are sampled at the same time; the random value then picks the point
        // between the two colours.
        GradientBytes4<MinFixed>(min, t, a);
        GradientBytes4<MaxFixed>(max, t, b);
        for (int k = 0; k < 4; ++k)
            out[k] = BlendBytes(a[k], b[k], RandomWeight(r[k]));
        return;
    }
    // Random colour uses the random value in place of the time, so a particle's age has no effect.
    // Unknown modes end here too.
    default:
        GradientBytes4<MaxFixed>(max, r, out);
        return;
    }
}
} // namespace

// Times go to the evaluator as given, without the sanitising that EvaluateMinMaxGradient4 does.
void GradientEvaluateBytes4(const Gradient& gradient, const float times[4], uint32_t out[4])
{
    if (IsFixedGradient(gradient))
        GradientBytes4<true>(gradient, times, out);
    else
        GradientBytes4<false>(gradient, times, out);
}

void EvaluateMinMaxGradient4(const MinMaxGradient& gradient, const float times[4], const float randoms[4], uint32_t out[4])
{
    static const Gradient kDefault;
    const Gradient& max = gradient.maxGradient ? *gradient.maxGradient : kDefault;
    const Gradient& min = gradient.minGradient ? *gradient.minGradient : kDefault;
    float t[4], r[4];
    // Randoms are sanitised like times because the random colour mode uses them as gradient
    // positions.
    for (int k = 0; k < 4; ++k)
    {
        t[k] = SanitizeGradientTime(times[k]);
        r[k] = SanitizeGradientTime(randoms[k]);
    }
    // Tested once per group for both gradients, even if the mode reads one or none; the shared
    // default makes this valid for a missing gradient.
    const bool maxFixed = IsFixedGradient(max), minFixed = IsFixedGradient(min);
    if (maxFixed)
        (minFixed ? EvaluateMinMaxGradient4Variant<true, true> : EvaluateMinMaxGradient4Variant<true, false>)(gradient, max, min, t, r, out);
    else
        (minFixed ? EvaluateMinMaxGradient4Variant<false, true> : EvaluateMinMaxGradient4Variant<false, false>)(gradient, max, min, t, r, out);
}

// Repeats one input over four lanes and returns the first, so single and grouped evaluation agree.
uint32_t EvaluateMinMaxGradient(const MinMaxGradient& gradient, float time, float random)
{
    float times[4] = {time, time, time, time}, randoms[4] = {random, random, random, random};
    uint32_t out[4];
    EvaluateMinMaxGradient4(gradient, times, randoms, out);
    return out[0];
}

// A fixed table needs one entry and a blended one two; with fewer, the result is opaque white. The
// table is not asked whether it is fixed, so the caller has to pass the mode of the gradient it
// was built from.
void EvaluateGradientSampleTable4(const GradientSampleTable& table, bool fixed, const float times[4], uint32_t out[4])
{
    // Limits the count to the array size, so the searches below cannot run past the entries.
    const int32_t n = std::clamp(table.count, 0, static_cast<int32_t>(kGradientSampleTableSize));
    static_assert(sizeof(ColorRGBA32) == 4, "packed colour");
    auto color = [&](int32_t j) {
        uint32_t c;
        std::memcpy(&c, &table.colors[j], 4);
        return c;
    };
#if defined(__SSE2__)
    // Blended tables at finite times: the searches per lane, then the weights and the blend four lanes at
    // once, with the arithmetic below (each channel's a (256 - f) + b f + 128 stays within 16 bits).
    if (!fixed && n >= 2)
    {
        const __m128 time = _mm_loadu_ps(times);
        // x - x is 0 for a finite x and NaN for an infinity or NaN, so the mask is 0xF only when
        // all four times are finite. Otherwise the loop further down sanitises them.
        if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(time, time), _mm_setzero_ps())) == 0xF)
        {
            alignas(16) float before[4], reciprocal[4];
            alignas(16) uint32_t a[4], b[4];
            for (int k = 0; k < 4; ++k)
            {
                // Starts at 1 because entry j - 1 is read as the left end of the segment.
                int32_t j = 1;
                while (j < n - 1 && !(table.times[j] > times[k]))
                    ++j;
                before[k] = table.times[j - 1];
                reciprocal[k] = table.reciprocalWidths[j];
                a[k] = color(j - 1);
                b[k] = color(j);
            }
            // A time before the first entry gives a fraction of 0 and thus the first colour.
            const __m128 fraction = _mm_min_ps(_mm_max_ps(_mm_sub_ps(time, _mm_load_ps(before)), _mm_setzero_ps()), _mm_set1_ps(1.0f));
            const __m128 span = _mm_mul_ps(_mm_mul_ps(fraction, _mm_load_ps(reciprocal)), _mm_set1_ps(255.0f));
            // A NaN or non-positive span gives 0 (max returns its second operand for NaN).
            const __m128i f = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(span, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
            // Each lane's f over its four 16-bit channels.
            const __m128i f16 = _mm_packs_epi32(f, f);
            // Doubling twice turns f0 f1 f2 f3 into f0 four times and f1 four times in the low
            // half, and f2 and f3 likewise in the high half, matching the unpacked colour
            // channels.
            const __m128i pairs = _mm_unpacklo_epi16(f16, f16);
            const __m128i wLow = _mm_unpacklo_epi32(pairs, pairs), wHigh = _mm_unpackhi_epi32(pairs, pairs);
            const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256), round = _mm_set1_epi16(128);
            const __m128i av = _mm_load_si128(reinterpret_cast<const __m128i*>(a)), bv = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
            auto blend = [&](__m128i a16, __m128i b16, __m128i w) {
                // Two channels of 255 reach 255 * 256 + 128 = 65408, which is beyond the signed
                // 16-bit range, so the shift has to be the logical one.
                return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a16, _mm_sub_epi16(full, w)), _mm_mullo_epi16(b16, w)), round), 8);
            };
            const __m128i low = blend(_mm_unpacklo_epi8(av, zero), _mm_unpacklo_epi8(bv, zero), wLow);
            const __m128i high = blend(_mm_unpackhi_epi8(av, zero), _mm_unpackhi_epi8(bv, zero), wHigh);
            // out carries no alignment promise, hence the unaligned store. The channels are at
            // most 255 by now, so the saturating pack changes nothing.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
            return;
        }
    }
#endif
    // Handles fixed tables, tables that are too short, and groups with a non-finite time; without
    // SSE2 it handles everything.
    for (int k = 0; k < 4; ++k)
    {
        const float t = SanitizeGradientTime(times[k]);
        // The first entry past t, or the last one: a lane settles there.
        int32_t j = fixed ? 0 : 1;
        // The comparison is strict, so a time exactly on an entry moves on to the next: with fixed
        // entries at 0.25 and 1, a time of 0.25 takes the second colour.
        while (j < n - 1 && !(table.times[j] > t))
            ++j;
        if (fixed)
        {
            out[k] = n > 0 ? color(j) : 0xFFFFFFFFu;
            continue;
        }
        if (n < 2)
        {
            out[k] = 0xFFFFFFFFu;
            continue;
        }
        // The reciprocal at j belongs to the segment ending there. Between entries at 0.2 and 0.6,
        // a time of 0.3 gives 0.1 * 2.5 * 255 = 63.75, so f is 63.
        const float span = std::clamp(t - table.times[j - 1], 0.0f, 1.0f) * table.reciprocalWidths[j] * 255.0f;
        // a + ((b - a) f + 128) >> 8 per channel, as a (256 - f) + b f + 128 >> 8: never negative, so two
        // channels share a word without borrowing from each other.
        const uint32_t f = span > 0.0f ? static_cast<uint32_t>(std::min(span, 255.0f)) : 0u;
        const uint32_t a = color(j - 1), b = color(j);
        // Blends channels 0 and 2 in one word, 16 bits apart; the next line does 1 and 3 after
        // shifting them down. Each sum stays below 65536, so nothing carries into the neighbour,
        // and the mask drops the fraction bits.
        const uint32_t even = (((a & 0x00FF00FFu) * (256u - f) + (b & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
        const uint32_t odd = ((((a >> 8) & 0x00FF00FFu) * (256u - f) + ((b >> 8) & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
        out[k] = even | (odd << 8);
    }
}

// Expects the max table at index 0 and the min table at index 1, built from this same gradient. In
// the table modes the gradients themselves are asked only whether they are fixed.
void EvaluateMinMaxGradientTables4(const MinMaxGradient& gradient, const GradientSampleTable tables[2], const float times[4], const float randoms[4],
    uint32_t out[4])
{
    static const Gradient kDefault;
    const Gradient& max = gradient.maxGradient ? *gradient.maxGradient : kDefault;
    const Gradient& min = gradient.minGradient ? *gradient.minGradient : kDefault;
    switch (gradient.mode)
    {
    case kMinMaxGradientGradient:
        EvaluateGradientSampleTable4(tables[0], GradientIsFixed(max), times, out);
        return;
    case kMinMaxGradientRandomBetweenGradients:
    {
        uint32_t a[4], b[4];
        EvaluateGradientSampleTable4(tables[1], GradientIsFixed(min), times, a);
        EvaluateGradientSampleTable4(tables[0], GradientIsFixed(max), times, b);
        // The table lookup sanitises times but never sees the randoms, so they are sanitised here.
        for (int k = 0; k < 4; ++k)
            out[k] = BlendBytes(a[k], b[k], RandomWeight(SanitizeGradientTime(randoms[k])));
        return;
    }
    default:
        // The remaining modes do not read the tables and are evaluated from the colours or keys
        // directly.
        EvaluateMinMaxGradient4(gradient, times, randoms, out);
        return;
    }
}
