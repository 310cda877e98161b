#pragma once
// Keyed functions of time: cubic Hermite segments between keyframes, wrap modes before the first and
// after the last key, and a one-segment evaluation cache so that slowly advancing evaluations cost a
// single cubic.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

// A slope of +infinity makes the segment it bounds a step at the left key's value.
template<class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;
    T outSlope;
};

typedef KeyframeTpl<float> Keyframe;
typedef KeyframeTpl<Vector3f> KeyframeVector3;
typedef KeyframeTpl<Quaternionf> KeyframeQuaternion;

static_assert(sizeof(Keyframe) == 16 && offsetof(Keyframe, value) == 4 && offsetof(Keyframe, inSlope) == 8 && offsetof(Keyframe, outSlope) == 12,
    "a float keyframe is time, value, inSlope, outSlope");

// One segment in polynomial form: value(t) = ((a dt + b) dt + c) dt + d with dt = t - time. An empty cache
// starts at +infinity so that no time hits it.
template<class T>
struct AnimationCurveCache
{
    int32_t index;
    float time;
    float timeEnd;
    T coeff[4]; // a, b, c, d
};

// Internal wrap modes; every other value behaves as repeat.
enum CurveWrapMode : int32_t
{
    kCurveWrapPingPong = 0,
    kCurveWrapRepeat = 1,
    kCurveWrapClamp = 2,
};

template<class T>
struct AnimationCurveTpl
{
    AnimationCurveCache<T> m_Cache;      // used by CurveEvaluate when the caller passes no cache
    AnimationCurveCache<T> m_ClampCache; // reset together with m_Cache
    dynamic_array<KeyframeTpl<T>> m_Curve; // sorted by ascending time
    int32_t m_PreInfinity;
    int32_t m_PostInfinity;
    int32_t m_RotationOrder; // stored with the curve; float evaluation ignores it

    AnimationCurveTpl() : AnimationCurveTpl(kMemDynamicArray) {}
    explicit AnimationCurveTpl(MemoryLabel keysLabel)
        : m_Curve(keysLabel), m_PreInfinity(kCurveWrapClamp), m_PostInfinity(kCurveWrapClamp), m_RotationOrder(kOrderDefault)
    {
        ResetCaches();
    }

    void ResetCaches()
    {
        InvalidateCache(m_Cache);
        InvalidateCache(m_ClampCache);
    }

    static void InvalidateCache(AnimationCurveCache<T>& cache)
    {
        cache.index = 0;
        cache.time = INFINITY;
        cache.timeEnd = -INFINITY;
        for (T& c : cache.coeff)
            c = T();
    }
};

typedef AnimationCurveCache<float> AnimationCurveCacheFloat;
typedef AnimationCurveTpl<float> AnimationCurve;
typedef AnimationCurveTpl<Vector3f> AnimationCurveVector3;
typedef AnimationCurveTpl<Quaternionf> AnimationCurveQuaternion;

void CurveConstructFloat(AnimationCurve& curve);
void CurveConstructVector3(AnimationCurveVector3& curve);
void CurveConstructQuaternion(AnimationCurveQuaternion& curve);

void KeyframeInit(Keyframe& key, float time, float value);

// Everything but the cache hit: finds the segment, refills the cache and evaluates.
float CurveEvaluateAndFillCache(AnimationCurve& curve, AnimationCurveCacheFloat* cache, float time);

// cache may be null: the curve's own cache is used then. Not thread-safe on a shared cache. Inline, so
// that a cache hit costs one comparison pair and one cubic at the call site.
inline float CurveEvaluate(AnimationCurve& curve, AnimationCurveCacheFloat* cache, float time)
{
    const AnimationCurveCacheFloat& c = cache ? *cache : curve.m_Cache;
    if (curve.m_Curve.size() > 1 && c.time <= time && time < c.timeEnd)
    {
        float dt = time - c.time;
        return ((c.coeff[0] * dt + c.coeff[1]) * dt + c.coeff[2]) * dt + c.coeff[3];
    }
    return CurveEvaluateAndFillCache(curve, cache, time);
}
float CurveEvaluateWithoutCache(const AnimationCurve& curve, float time);
void CurveFindIndexForSampling(const AnimationCurve& curve, const AnimationCurveCacheFloat& cache, float time, int32_t& left, int32_t& right);
void CurveCalculateSegmentCache(const AnimationCurve& curve, AnimationCurveCacheFloat& cache, int32_t left, int32_t right, float timeOffset);
float CurveWrapTime(const AnimationCurve& curve, float time);

// Index of the new key, or -1 when a key with exactly that time exists.
int32_t CurveAddKey(AnimationCurve& curve, const Keyframe& key);
void CurveRemoveKeys(AnimationCurve& curve, int32_t first, int32_t end);
void CurveRemoveInvalidKeys(AnimationCurve& curve);
void CurveScaleTime(AnimationCurve& curve, float factor);
void CurveMakeLinear(AnimationCurve& curve);

// Public wrap-mode values as the scripting interface and the stored data see them.
int32_t CurveGetPreInfinity(const AnimationCurve& curve);
int32_t CurveGetPostInfinity(const AnimationCurve& curve);
int32_t CurveWrapModeToPublic(int32_t internalMode);
