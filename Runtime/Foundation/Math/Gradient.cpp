/*
 * Stores, sorts and samples colour ramps whose colour and alpha tracks share one key array but
 * have their own times and counts. The setters quantise times to 16 bits, sort their track and
 * make sure it has two keys; the evaluators rely on that order and do not check it. Evaluation
 * scales the query time to 0..65535, finds the keys per track and either blends or picks one. The
 * sample table builder merges the times of both tracks and evaluates the gradient there in groups
 * of four.
 */
#include "Runtime/Foundation/Math/Gradient.h"

#include <algorithm>
#include <cmath>

Gradient::Gradient()
{
    GradientConstruct(*this);
}

void GradientConstruct(Gradient& gradient)
{
    for (int i = 0; i < kGradientMaxKeys; ++i)
    {
        gradient.m_Keys[i] = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
        gradient.m_ColorTimes[i] = 0;
        gradient.m_AlphaTimes[i] = 0;
    }
    gradient.m_Keys[0] = ColorRGBA::white;
    gradient.m_Keys[1] = ColorRGBA::white;
    gradient.m_ColorTimes[1] = 65535;
    gradient.m_AlphaTimes[1] = 65535;
    gradient.m_NumColorKeys = 2;
    gradient.m_NumAlphaKeys = 2;
    gradient.m_Mode = kGradientModeBlend;
}

uint16_t GradientTimeToStored(float time)
{
    // Both comparisons are false for NaN, so the cast below always gets a value in range. For 0.5
    // the result is 32767.5 + 0.5 = 32768.
    float t = time > 0.0f ? (time < 1.0f ? time : 1.0f) : 0.0f; // NaN counts as 0
    return static_cast<uint16_t>(t * 65535.0f + 0.5f);
}

namespace
{
// The stored count is a byte and can hold up to 255; capping it at 8 keeps key reads inside the
// arrays.
inline int ClampedCount(uint8_t count)
{
    return count < kGradientMaxKeys ? count : kGradientMaxKeys;
}

// Moves only red, green and blue: the alpha in the same slot belongs to the alpha track, which has
// its own order.
inline void SwapColorKeys(Gradient& g, int a, int b)
{
    std::swap(g.m_Keys[a].r, g.m_Keys[b].r);
    std::swap(g.m_Keys[a].g, g.m_Keys[b].g);
    std::swap(g.m_Keys[a].b, g.m_Keys[b].b);
    std::swap(g.m_ColorTimes[a], g.m_ColorTimes[b]);
}

inline void SwapAlphaKeys(Gradient& g, int a, int b)
{
    std::swap(g.m_Keys[a].a, g.m_Keys[b].a);
    std::swap(g.m_AlphaTimes[a], g.m_AlphaTimes[b]);
}

// Adjacent swaps only, so keys with equal times keep their input order.
template<class Swap>
void SortKeys(Gradient& g, uint16_t* times, int n, Swap swap)
{
    // After a swap the index steps back to carry the smaller time further down, then walks forward
    // again. Times 5, 3, 1 become 3, 5, 1, then 3, 1, 5, then 1, 3, 5.
    int j = 0;
    while (j + 1 < n)
    {
        if (times[j + 1] < times[j])
        {
            swap(g, j, j + 1);
            if (j > 0)
            {
                --j;
                continue;
            }
        }
        ++j;
    }
}

// Index of the key pair around scaled time ts and their blend factor, over keys sorted by time.
inline float BlendFactor(const uint16_t* times, int n, float ts, int& lo)
{
    // Needs n of at least 2 and sorted times. Clamping makes times before the first or after the
    // last key take that key's value. With times 0, 32768, 65535 and ts 49151.5, hi stops at 2, lo
    // is 1 and the factor is 16383.5 / 32767 = 0.5.
    ts = std::clamp(ts, static_cast<float>(times[0]), static_cast<float>(times[n - 1]));
    int hi = 1;
    while (hi < n - 1 && static_cast<float>(times[hi]) < ts)
        ++hi;
    lo = hi - 1;
    float t0 = times[lo], t1 = times[hi];
    // Equal times can only meet here in the first pair, where ts equals both; the floor then gives
    // 0 / 1e-6 = 0 instead of 0 / 0.
    float f = (ts - t0) / std::max(t1 - t0, 1e-6f);
    return std::clamp(f, 0.0f, 1.0f);
}

// Picks the first key at or after ts, so a key's value holds back to just after the previous key;
// past the last key, the last one stays.
inline int FixedKey(const uint16_t* times, int n, float ts)
{
    for (int i = 0; i < n; ++i)
        if (static_cast<float>(times[i]) >= ts)
            return i;
    return n - 1;
}

ColorRGBA EvaluateFixedOne(const Gradient& g, float time)
{
    const int colorCount = ClampedCount(g.m_NumColorKeys);
    const int alphaCount = ClampedCount(g.m_NumAlphaKeys);
    const float ts = time * 65535.0f;
    // A track with fewer than two keys is not read and leaves white, or alpha 1, in place.
    ColorRGBA out(1.0f, 1.0f, 1.0f, 1.0f);
    if (colorCount >= 2)
    {
        const ColorRGBA& k = g.m_Keys[FixedKey(g.m_ColorTimes, colorCount, ts)];
        out.r = k.r;
        out.g = k.g;
        out.b = k.b;
    }
    if (alphaCount >= 2)
        out.a = g.m_Keys[FixedKey(g.m_AlphaTimes, alphaCount, ts)].a;
    return out;
}

ColorRGBA EvaluateBlendOne(const Gradient& g, float time)
{
    const int colorCount = ClampedCount(g.m_NumColorKeys);
    const int alphaCount = ClampedCount(g.m_NumAlphaKeys);
    const float ts = time * 65535.0f;
    ColorRGBA out(1.0f, 1.0f, 1.0f, 1.0f);
    if (colorCount >= 2)
    {
        int lo;
        float f = BlendFactor(g.m_ColorTimes, colorCount, ts, lo);
        const ColorRGBA& a = g.m_Keys[lo];
        const ColorRGBA& b = g.m_Keys[lo + 1];
        out.r = a.r + (b.r - a.r) * f;
        out.g = a.g + (b.g - a.g) * f;
        out.b = a.b + (b.b - a.b) * f;
    }
    if (alphaCount >= 2)
    {
        int lo;
        float f = BlendFactor(g.m_AlphaTimes, alphaCount, ts, lo);
        out.a = g.m_Keys[lo].a + (g.m_Keys[lo + 1].a - g.m_Keys[lo].a) * f;
    }
    return out;
}

ColorRGBA EvaluateOne(const Gradient& g, float time)
{
    return GradientIsFixed(g) ? EvaluateFixedOne(g, time) : EvaluateBlendOne(g, time);
}
} // namespace

// Spreads a lone key over the whole range as a constant. With a count of 0, whatever colour slot 0
// still holds is used.
void GradientEnsureTwoColorKeys(Gradient& gradient)
{
    if (gradient.m_NumColorKeys >= 2)
        return;
    gradient.m_NumColorKeys = 2;
    gradient.m_Keys[1].r = gradient.m_Keys[0].r;
    gradient.m_Keys[1].g = gradient.m_Keys[0].g;
    gradient.m_Keys[1].b = gradient.m_Keys[0].b;
    gradient.m_ColorTimes[0] = 0;
    gradient.m_ColorTimes[1] = 65535;
}

void GradientEnsureTwoAlphaKeys(Gradient& gradient)
{
    if (gradient.m_NumAlphaKeys >= 2)
        return;
    gradient.m_NumAlphaKeys = 2;
    gradient.m_Keys[1].a = gradient.m_Keys[0].a;
    gradient.m_AlphaTimes[0] = 0;
    gradient.m_AlphaTimes[1] = 65535;
}

void GradientSetColorKeys(Gradient& gradient, const GradientColorKey* keys, int32_t count)
{
    // A negative count acts as 0, and keys past the eighth are dropped before sorting, whatever
    // their times.
    int n = std::clamp(count, 0, static_cast<int32_t>(kGradientMaxKeys));
    for (int i = 0; i < n; ++i)
    {
        gradient.m_Keys[i].r = keys[i].color.r;
        gradient.m_Keys[i].g = keys[i].color.g;
        gradient.m_Keys[i].b = keys[i].color.b;
        gradient.m_ColorTimes[i] = GradientTimeToStored(keys[i].time);
    }
    // The count has to be stored before the two-key check, which reads it. Sorting compares the
    // quantised times, so keys closer than one stored step may tie and keep their input order.
    gradient.m_NumColorKeys = static_cast<uint8_t>(n);
    SortKeys(gradient, gradient.m_ColorTimes, n, SwapColorKeys);
    GradientEnsureTwoColorKeys(gradient);
}

void GradientSetAlphaKeys(Gradient& gradient, const GradientAlphaKey* keys, int32_t count)
{
    int n = std::clamp(count, 0, static_cast<int32_t>(kGradientMaxKeys));
    for (int i = 0; i < n; ++i)
    {
        gradient.m_Keys[i].a = keys[i].alpha;
        gradient.m_AlphaTimes[i] = GradientTimeToStored(keys[i].time);
    }
    gradient.m_NumAlphaKeys = static_cast<uint8_t>(n);
    SortKeys(gradient, gradient.m_AlphaTimes, n, SwapAlphaKeys);
    GradientEnsureTwoAlphaKeys(gradient);
}

void GradientEvaluate(const Gradient& gradient, const float times[4], ColorRGBA out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = EvaluateOne(gradient, times[i]);
}

void GradientEvaluateBlend4(const Gradient& gradient, const float times[4], ColorRGBA out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = EvaluateBlendOne(gradient, times[i]);
}

void GradientEvaluateFixed4(const Gradient& gradient, const float times[4], ColorRGBA out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = EvaluateFixedOne(gradient, times[i]);
}

ColorRGBA GradientEvaluate(const Gradient& gradient, float time)
{
    return EvaluateOne(gradient, time);
}

// Samples the gradient at each distinct key time of both tracks and closes the table with time 1.
void GradientBuildSampleTable(const Gradient& gradient, GradientSampleTable& out)
{
    const int colorCount = ClampedCount(gradient.m_NumColorKeys);
    const int alphaCount = ClampedCount(gradient.m_NumAlphaKeys);

    float times[kGradientSampleTableSize];
    int n = 0;
    // Both tracks divide by the same constant, so equal stored times give equal floats and exact
    // comparison finds duplicates. Two tracks of at most 8 keys cannot overrun the 16 slots.
    auto collect = [&](float t) {
        for (int i = 0; i < n; ++i)
            if (times[i] == t)
                return;
        times[n++] = t;
    };
    for (int i = 0; i < colorCount; ++i)
        collect(gradient.m_ColorTimes[i] / 65535.0f);
    for (int i = 0; i < alphaCount; ++i)
        collect(gradient.m_AlphaTimes[i] / 65535.0f);

    // A fixed key covers times up to and including its own, so the samples move one stored step
    // earlier. A key at 0 gets a slightly negative time, which still selects the first key.
    if (GradientIsFixed(gradient))
        for (int i = 0; i < n; ++i)
            times[i] -= 1.0f / 65535.0f;

    if (n < 2)
        times[n++] = 1.0f;
    else
    {
        // Sorting must come first: in a full table the closing 1 replaces the last slot, which has
        // to be the latest time.
        std::sort(times, times + n);
        if (n == kGradientSampleTableSize)
            times[n - 1] = 1.0f;
        else
            times[n++] = 1.0f;
    }

    // Unused slots get time 1, so the last group of four evaluates defined times.
    for (int i = 0; i < kGradientSampleTableSize; ++i)
    {
        out.times[i] = i < n ? times[i] : 1.0f;
        out.reciprocalWidths[i] = 0.0f;
    }
    // Rounds up to a multiple of four: 5 samples give 8, and slots 5 to 7 receive the colour at
    // time 1. As n is at most 16, the groups stay inside the table.
    const int padded = (n + 3) & ~3;
    for (int i = 0; i < padded; i += 4)
    {
        ColorRGBA colors[4];
        GradientEvaluate(gradient, out.times + i, colors);
        for (int j = 0; j < 4; ++j)
            out.colors[i + j] = ColorRGBAToColorRGBA32(colors[j]);
    }
    for (int i = padded; i < kGradientSampleTableSize; ++i)
        out.colors[i] = ColorRGBA32();

    out.count = n;
    for (int i = 1; i < n; ++i)
        out.reciprocalWidths[i] = 1.0f / (out.times[i] - out.times[i - 1]);
}
