/*
 * Evaluates keyframe curves and edits their keys. An evaluation that misses the cache folds the
 * time into the key range by wrap mode, finds the two keys around it and turns that segment into a
 * cubic, which later calls reuse while the time stays inside it. Outside the key range, ping-pong
 * and unknown modes bypass the cubic and are computed directly. Lookup relies on keys sorted by
 * time. Edits that change a curve's keys reset its own two caches; a cache held by a caller must
 * be invalidated separately.
 */
#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
inline bool IsFinite(float v)
{
    return std::isfinite(v);
}

// Same nested cubic as the inline hit path in CurveEvaluate; the two must stay in step.
inline float EvaluateCache(const AnimationCurveCacheFloat& cache, float time)
{
    float dt = time - cache.time;
    return ((cache.coeff[0] * dt + cache.coeff[1]) * dt + cache.coeff[2]) * dt + cache.coeff[3];
}

// first + the time folded into [0, last - first); a curve whose keys all share one time has no length.
inline float RepeatTime(float time, float first, float last)
{
    float length = last - first;
    if (!(length > 0.0f))
        return first;
    // floor, unlike truncation, also folds times before the first key forwards: with keys from 1
    // to 3, time 0 gives 1 + (-1 + 2) = 2.
    return first + ((time - first) - length * std::floor((time - first) / length));
}

inline float PingPongTime(float time, float first, float last)
{
    float length = last - first;
    if (!(length > 0.0f))
        return first;
    // u runs from -length to length over one round trip, so its absolute value mirrors the way
    // back. With keys from 0 to 2, time 3 gives u = 1 and the result 1.
    float u = (time - first) - 2.0f * length * std::floor((time - first) / (2.0f * length)) - length;
    return first + (length - std::fabs(u));
}

// start must be finite: EvaluateCache subtracts it from the time, and zero coefficients times an
// infinite difference would give NaN. end is only compared, so it may be infinite.
inline void SetConstantCache(AnimationCurveCacheFloat& cache, float start, float end, float value)
{
    cache.index = 0;
    cache.time = start;
    cache.timeEnd = end;
    cache.coeff[0] = 0.0f;
    cache.coeff[1] = 0.0f;
    cache.coeff[2] = 0.0f;
    cache.coeff[3] = value;
}

// Resets the caches only; keys and wrap modes stay as the curve's constructor left them.
template<class T>
void ConstructCurve(AnimationCurveTpl<T>& curve)
{
    curve.ResetCaches();
}
} // namespace

void CurveConstructFloat(AnimationCurve& curve)
{
    ConstructCurve(curve);
}

void CurveConstructVector3(AnimationCurveVector3& curve)
{
    ConstructCurve(curve);
}

void CurveConstructQuaternion(AnimationCurveQuaternion& curve)
{
    ConstructCurve(curve);
}

void KeyframeInit(Keyframe& key, float time, float value)
{
    key.time = time;
    key.value = value;
    key.inSlope = 0.0f;
    key.outSlope = 0.0f;
}

// Needs at least one key. Tries the cached segment and its near neighbours first, then falls back
// to a binary search. Beyond either end, or exactly on the last key, the search returns the same
// key as left and right.
void CurveFindIndexForSampling(const AnimationCurve& curve, const AnimationCurveCacheFloat& cache, float time, int32_t& left, int32_t& right)
{
    const Keyframe* keys = curve.m_Curve.data();
    const int32_t count = static_cast<int32_t>(curve.m_Curve.size());
    int32_t hint = cache.index;

    // A hint from before the keys changed may point past the end; it is then only ignored.
    if (hint != -1 && hint >= 0 && hint < count)
    {
        if (time > keys[hint].time)
        {
            for (int32_t i = 0; i < 3; ++i)
            {
                if (hint + i + 1 < count && time < keys[hint + i + 1].time)
                {
                    left = hint + i;
                    right = std::min(hint + i + 1, count - 1);
                    return;
                }
            }
        }
        else
        {
            for (int32_t i = 0; i < 3; ++i)
            {
                if (hint - i >= 0 && time >= keys[hint - i].time)
                {
                    left = hint - i;
                    right = std::min(hint - i + 1, count - 1);
                    return;
                }
            }
        }
    }

    // First key later than the time.
    int32_t lo = 0, n = count;
    while (n > 0)
    {
        int32_t half = n / 2;
        if (keys[lo + half].time <= time)
        {
            lo += half + 1;
            n -= half + 1;
        }
        else
            n = half;
    }
    // lo is now the first later key, or count if there is none. For keys at 0, 1, 2 and time 1, lo
    // is 2, giving left 1 and right 2.
    left = std::max(lo - 1, 0);
    right = std::min(lo, count - 1);
}

void CurveCalculateSegmentCache(const AnimationCurve& curve, AnimationCurveCacheFloat& cache, int32_t left, int32_t right, float timeOffset)
{
    const Keyframe& l = curve.m_Curve[left];
    const Keyframe& r = curve.m_Curve[right];
    cache.index = left;
    cache.time = l.time + timeOffset;
    cache.timeEnd = r.time + timeOffset;

    // The lower bound keeps the divisions below finite when left and right are the same key.
    float dx = std::max(r.time - l.time, 0.0001f);
    float m1 = l.outSlope;
    float m2 = r.inSlope;
    if (m1 == INFINITY || m2 == INFINITY)
    {
        cache.coeff[0] = 0.0f;
        cache.coeff[1] = 0.0f;
        cache.coeff[2] = 0.0f;
        cache.coeff[3] = l.value;
        return;
    }
    float dy = r.value - l.value;
    float length1 = m1 * dx, length2 = m2 * dx;
    // Hermite form expanded into powers of dt. Values 0 and 4 two units apart with zero slopes
    // give -8 / 8 = -1 and 12 / 4 = 3, so dt = 1 yields -1 + 3 = 2 and dt = 2 yields 4.
    cache.coeff[0] = (length1 + length2 - 2.0f * dy) / (dx * dx * dx);
    cache.coeff[1] = (3.0f * dy - 2.0f * length1 - length2) / (dx * dx);
    cache.coeff[2] = m1;
    cache.coeff[3] = l.value;
}

// Times from the first to the last key, both included, come back unchanged; only times outside are
// clamped or folded.
float CurveWrapTime(const AnimationCurve& curve, float time)
{
    if (curve.m_Curve.empty())
        return time;
    float first = curve.m_Curve.front().time;
    float last = curve.m_Curve.back().time;
    int32_t mode;
    if (time < first)
        mode = curve.m_PreInfinity;
    else if (time > last)
        mode = curve.m_PostInfinity;
    else
        return time;

    if (mode == kCurveWrapClamp)
        return time < first ? first : last;
    if (mode == kCurveWrapPingPong)
        return PingPongTime(time, first, last);
    return RepeatTime(time, first, last);
}

float CurveEvaluateWithoutCache(const AnimationCurve& curve, float time)
{
    const size_t count = curve.m_Curve.size();
    if (count == 0)
        return 0.0f;
    if (count == 1)
        return curve.m_Curve[0].value;
    if (!IsFinite(curve.m_Curve.front().time) || !IsFinite(curve.m_Curve.back().time))
        return 0.0f;

    float u = CurveWrapTime(curve, time);
    int32_t li, ri;
    // The curve's own cache serves only as a search hint here and is not written.
    CurveFindIndexForSampling(curve, curve.m_Cache, u, li, ri);
    const Keyframe& l = curve.m_Curve[li];
    const Keyframe& r = curve.m_Curve[ri];
    if (l.outSlope == INFINITY || r.inSlope == INFINITY)
        return l.value;

    float dx = r.time - l.time;
    float s = 0.0f, m1 = 0.0f, m2 = 0.0f;
    // Two keys at the same time leave s and both tangents at 0, so the result is the left value.
    if (dx != 0.0f)
    {
        s = (u - l.time) / dx;
        m1 = dx * l.outSlope;
        m2 = dx * r.inSlope;
    }
    // Hermite weights over s from 0 to 1, with slopes scaled by dx to match. It is the same cubic
    // that CurveCalculateSegmentCache stores, so cached and direct results agree up to rounding.
    float s2 = s * s, s3 = s2 * s;
    return l.value * (2.0f * s3 - 3.0f * s2 + 1.0f) + m1 * (s3 - 2.0f * s2 + s) + r.value * (3.0f * s2 - 2.0f * s3) + m2 * (s3 - s2);
}

float CurveEvaluateAndFillCache(AnimationCurve& curve, AnimationCurveCacheFloat* cache, float time)
{
    const size_t count = curve.m_Curve.size();
    if (count == 1)
        return curve.m_Curve[0].value;
    if (count == 0)
        return 0.0f;

    AnimationCurveCacheFloat& c = cache ? *cache : curve.m_Cache;
    // Half-open range: a time equal to timeEnd misses and moves on to the next segment. Reset
    // caches start at +infinity and miss too.
    if (c.time <= time && time < c.timeEnd)
        return EvaluateCache(c, time);

    const float first = curve.m_Curve.front().time;
    const float last = curve.m_Curve.back().time;
    if (!IsFinite(first) || !IsFinite(last))
        return 0.0f;

    const float wrapped = RepeatTime(time, first, last);
    int32_t left, right;
    // The last key's own time already counts as past the end, so a repeating curve gives the first
    // key's value there.
    if (time >= last)
    {
        if (curve.m_PostInfinity == kCurveWrapRepeat)
        {
            float u = std::min(std::max(first, wrapped), last);
            CurveFindIndexForSampling(curve, c, u, left, right);
            // The offset moves the segment to the unwrapped time, so later calls hit without
            // folding. With keys at 0, 1, 2 and time 5.5, u is 1.5 and the offset 4, and segment 1
            // to 2 is cached as 5 to 6.
            CurveCalculateSegmentCache(curve, c, left, right, time - u);
        }
        else if (curve.m_PostInfinity == kCurveWrapClamp)
            SetConstantCache(c, last, INFINITY, curve.m_Curve.back().value);
        else
            return CurveEvaluateWithoutCache(curve, time);
    }
    else if (time < first)
    {
        // Clamping caches a constant from 1000 before the requested time up to the first key; a
        // time earlier than that refills the cache.
        if (curve.m_PreInfinity == kCurveWrapRepeat)
        {
            CurveFindIndexForSampling(curve, c, wrapped, left, right);
            CurveCalculateSegmentCache(curve, c, left, right, time - wrapped);
        }
        else if (curve.m_PreInfinity == kCurveWrapClamp)
            SetConstantCache(c, time - 1000.0f, first, curve.m_Curve.front().value);
        else
            return CurveEvaluateWithoutCache(curve, time);
    }
    else
    {
        CurveFindIndexForSampling(curve, c, time, left, right);
        CurveCalculateSegmentCache(curve, c, left, right, 0.0f);
    }
    return EvaluateCache(c, time);
}

int32_t CurveAddKey(AnimationCurve& curve, const Keyframe& key)
{
    Keyframe* begin = curve.m_Curve.begin();
    Keyframe* end = curve.m_Curve.end();
    Keyframe* at = std::lower_bound(begin, end, key.time, [](const Keyframe& k, float t) { return k.time < t; });
    if (at != end && at->time == key.time)
        return -1;
    // Taken before the insert, which may move the storage and invalidate both pointers. Adding
    // time 1.5 to keys at 0, 1, 2 returns 2.
    int32_t index = static_cast<int32_t>(at - begin);
    curve.m_Curve.insert(at, key);
    curve.ResetCaches();
    return index;
}

// Removes the half-open range [first, end): 1 and 3 drop keys 1 and 2, and equal bounds drop none.
// A bad range is reported and leaves the curve untouched.
void CurveRemoveKeys(AnimationCurve& curve, int32_t first, int32_t end)
{
    const int32_t count = static_cast<int32_t>(curve.m_Curve.size());
    if (first < 0 || end > count || first > end)
    {
        ErrorStringFormat("Cannot remove keys %d to %d of an animation curve with %d keys.", static_cast<int>(first), static_cast<int>(end),
            static_cast<int>(count));
        return;
    }
    curve.m_Curve.erase(curve.m_Curve.begin() + first, curve.m_Curve.begin() + end);
    curve.ResetCaches();
}

void CurveRemoveInvalidKeys(AnimationCurve& curve)
{
    size_t kept = 0;
    for (size_t i = 0; i < curve.m_Curve.size(); ++i)
    {
        const Keyframe& k = curve.m_Curve[i];
        // Slopes are not tested, because an infinite one is a valid step. Kept keys move down in
        // order, so the sorting survives.
        if (IsFinite(k.time) && IsFinite(k.value))
            curve.m_Curve[kept++] = k;
    }
    if (kept != curve.m_Curve.size())
    {
        curve.m_Curve.resize(kept);
        curve.ResetCaches();
    }
}

void CurveScaleTime(AnimationCurve& curve, float factor)
{
    // Zero, negative or non-finite factors would merge or reverse the keys and break their order.
    if (!(factor > 0.0f) || !IsFinite(factor))
    {
        ErrorStringFormat("Cannot scale the time of an animation curve by %g; the factor must be positive.", static_cast<double>(factor));
        return;
    }
    for (Keyframe& k : curve.m_Curve)
    {
        k.time *= factor;
        // Slope is value per time, so dividing keeps the shape: at factor 2, slope 3 over one unit
        // becomes 1.5 over two. Step slopes stay infinite.
        k.inSlope /= factor;
        k.outSlope /= factor;
    }
    curve.ResetCaches();
}

void CurveMakeLinear(AnimationCurve& curve)
{
    for (size_t i = 0; i + 1 < curve.m_Curve.size(); ++i)
    {
        Keyframe& a = curve.m_Curve[i];
        Keyframe& b = curve.m_Curve[i + 1];
        // Neighbouring keys need different times. Equal slopes at both ends cancel the cubic and
        // square terms, leaving a straight line: (0, 1) and (2, 5) give slope 2. The outer slopes
        // of the first and last key are not changed.
        float slope = (b.value - a.value) / (b.time - a.time);
        a.outSlope = slope;
        b.inSlope = slope;
    }
    curve.ResetCaches(); // cached segments hold the old slopes
}

int32_t CurveWrapModeToPublic(int32_t internalMode)
{
    // Indexed by internal mode: ping-pong gives 4, repeat 2, clamp 8. The numberings overlap, as 2
    // means clamp internally but repeat publicly, so never mix them. Out-of-range modes report the
    // same value as clamp.
    static const int32_t kPublic[4] = { 4, 2, 8, 0 };
    return internalMode >= 0 && internalMode < 4 ? kPublic[internalMode] : 8;
}

int32_t CurveGetPreInfinity(const AnimationCurve& curve)
{
    return CurveWrapModeToPublic(curve.m_PreInfinity);
}

int32_t CurveGetPostInfinity(const AnimationCurve& curve)
{
    return CurveWrapModeToPublic(curve.m_PostInfinity);
}
