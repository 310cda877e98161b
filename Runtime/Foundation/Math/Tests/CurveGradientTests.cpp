/*
 * Tests animation curves first, then gradients. Curve tests build their input with MakeCurve and
 * mostly sample through EvaluateBoth, which compares the cached and uncached paths on each call.
 * Several tests write key fields directly, which leaves the curve's cache as it was, so they reset
 * it or use the stale value as evidence. Gradient tests cover how keys are stored, both blend
 * modes, and the sample table built from the same keys.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Tests/MathTestSupport.h"

namespace
{
// Slopes default to 0, so two plain keys are joined by an ease curve rather than a straight line.
Keyframe Key(float time, float value, float inSlope = 0.0f, float outSlope = 0.0f)
{
    return Keyframe{ time, value, inSlope, outSlope };
}

AnimationCurve MakeCurve(std::initializer_list<Keyframe> keys, int32_t pre = kCurveWrapClamp, int32_t post = kCurveWrapClamp)
{
    AnimationCurve curve;
    // CurveAddKey returns the new key's index, or -1 for a refused key, so two keys with the same
    // time in a test's list fail here instead of giving a shorter curve.
    for (const Keyframe& k : keys)
        EXPECT_GE(CurveAddKey(curve, k), 0);
    curve.m_PreInfinity = pre;
    curve.m_PostInfinity = post;
    return curve;
}

// Both evaluation paths must agree everywhere.
float EvaluateBoth(AnimationCurve& curve, float t)
{
    // A null cache argument means the curve's own m_Cache, which this call may rewrite; that is
    // why the curve is taken by non-const reference.
    float cached = CurveEvaluate(curve, nullptr, t);
    float uncached = CurveEvaluateWithoutCache(curve, t);
    EXPECT_NEAR(cached, uncached, 1e-4f) << "t = " << t;
    return cached;
}
} // namespace

TEST(AnimationCurveTests, HermiteSegments)
{
    AnimationCurve smooth = MakeCurve({ Key(0, 0), Key(1, 1) });
    EXPECT_FLOAT_EQ(EvaluateBoth(smooth, 0.5f), 0.5f);
    // With flat slopes the segment is 3t² - 2t³: at 0.25 that is 0.1875 - 0.03125 = 0.15625, where
    // a straight line would give 0.25.
    EXPECT_FLOAT_EQ(EvaluateBoth(smooth, 0.25f), 0.15625f);
    EXPECT_FLOAT_EQ(EvaluateBoth(smooth, 0.0f), 0.0f);

    AnimationCurve linear = MakeCurve({ Key(0, 2), Key(4, 10) });
    CurveMakeLinear(linear);
    // Both slopes facing the segment become (10 - 2) / (4 - 0) = 2, so time 1 gives 2 + 2 = 4.
    EXPECT_FLOAT_EQ(linear.m_Curve[0].outSlope, 2.0f);
    EXPECT_FLOAT_EQ(linear.m_Curve[1].inSlope, 2.0f);
    EXPECT_NEAR(EvaluateBoth(linear, 1.0f), 4.0f, 1e-5f);

    // An infinite slope on either side of a segment turns it into a step that holds the left key's
    // value until the right key.
    AnimationCurve step = MakeCurve({ Key(0, 1, 0, INFINITY), Key(1, 5) });
    EXPECT_EQ(EvaluateBoth(step, 0.7f), 1.0f);
    AnimationCurve stepIn = MakeCurve({ Key(0, 1), Key(1, 5, INFINITY, 0) });
    EXPECT_EQ(EvaluateBoth(stepIn, 0.99f), 1.0f);

    // A segment narrower than the floor width still gives finite values.
    AnimationCurve narrow = MakeCurve({ Key(0, 0, 1, 1), Key(0.00001f, 1, 1, 1) });
    float v = CurveEvaluate(narrow, nullptr, 0.000005f);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(CurveEvaluateWithoutCache(narrow, 0.000005f)));
}

TEST(AnimationCurveTests, DegenerateCurves)
{
    AnimationCurve empty;
    // No keys give 0, and a single key gives its value at any time, before or after it.
    EXPECT_EQ(CurveEvaluate(empty, nullptr, 1.0f), 0.0f);
    EXPECT_EQ(CurveEvaluateWithoutCache(empty, 1.0f), 0.0f);

    AnimationCurve single = MakeCurve({ Key(3, 7) });
    EXPECT_EQ(CurveEvaluate(single, nullptr, -100.0f), 7.0f);
    EXPECT_EQ(CurveEvaluateWithoutCache(single, 100.0f), 7.0f);

    for (float bad : { INFINITY, -INFINITY, NAN })
    {
        AnimationCurve curve = MakeCurve({ Key(0, 1), Key(1, 2) });
        // The time is written directly into a newly built curve that has not been evaluated, so no
        // cached segment can hide the bad key. A segment touching it yields 0 rather than NaN.
        curve.m_Curve[1].time = bad;
        EXPECT_EQ(CurveEvaluate(curve, nullptr, 0.5f), 0.0f);
        EXPECT_EQ(CurveEvaluateWithoutCache(curve, 0.5f), 0.0f);
    }

    // Keys that share one time (possible only in loaded data) neither divide by zero nor crash.
    AnimationCurve flat = MakeCurve({ Key(1, 3), Key(2, 4) }, kCurveWrapRepeat, kCurveWrapPingPong);
    // The keys are added at 1 and 2 because CurveAddKey refuses an equal time, and only then moved
    // together. The curve's length becomes 0, which is what repeat and ping-pong wrapping would
    // divide by.
    flat.m_Curve[1].time = 1.0f;
    flat.ResetCaches();
    // Time 5 goes through the ping-pong end and -5 through the repeat end, so both wraps meet the
    // zero length.
    EXPECT_TRUE(std::isfinite(CurveEvaluate(flat, nullptr, 5.0f)));
    EXPECT_TRUE(std::isfinite(CurveEvaluate(flat, nullptr, -5.0f)));
}

TEST(AnimationCurveTests, WrapModes)
{
    // Values rise linearly 0..4 over the keys at 0 and 2, so value = 2 x wrapped time.
    struct Case { int32_t pre, post; float t, expected; };
    // With a length of 2, repeat takes 5 to 1 (value 2) and -1.5 to 0.5 (value 1). Ping-pong has a
    // period of 4, so 3 comes back to 4 - 3 = 1.
    const Case cases[] = {
        { kCurveWrapClamp, kCurveWrapClamp, 5.0f, 4.0f },
        { kCurveWrapClamp, kCurveWrapClamp, -3.0f, 0.0f },
        { kCurveWrapClamp, kCurveWrapRepeat, 5.0f, 2.0f },
        { kCurveWrapRepeat, kCurveWrapClamp, -1.5f, 1.0f },
        { kCurveWrapClamp, kCurveWrapPingPong, 3.0f, 2.0f },
        { kCurveWrapClamp, kCurveWrapPingPong, 5.0f, 2.0f },
        { kCurveWrapClamp, kCurveWrapPingPong, 6.5f, 3.0f }, // on the way back: time 1.5
        { kCurveWrapPingPong, kCurveWrapClamp, -0.5f, 1.0f },
        { kCurveWrapClamp, 7, 5.0f, 2.0f }, // unknown modes repeat
        { 7, kCurveWrapClamp, -1.5f, 1.0f },
    };
    for (const Case& c : cases)
    {
        // Slopes of 2 match the rise of 4 over 2 seconds, which makes the segment straight;
        // default slopes would bend it and break the expected values.
        AnimationCurve curve = MakeCurve({ Key(0, 0, 2, 2), Key(2, 4, 2, 2) }, c.pre, c.post);
        EXPECT_NEAR(EvaluateBoth(curve, c.t), c.expected, 1e-5f) << c.pre << ' ' << c.post << ' ' << c.t;
    }

    struct WrapCase { int32_t mode; float t, expected; };
    for (const WrapCase& c : { WrapCase{ kCurveWrapClamp, 9.0f, 2.0f }, WrapCase{ kCurveWrapClamp, -9.0f, 0.0f },
             WrapCase{ kCurveWrapRepeat, 9.0f, 1.0f }, WrapCase{ kCurveWrapRepeat, -0.5f, 1.5f },
             WrapCase{ kCurveWrapPingPong, 9.0f, 1.0f }, WrapCase{ kCurveWrapPingPong, -2.5f, 1.5f }, WrapCase{ kCurveWrapRepeat, 1.25f, 1.25f } })
    {
        AnimationCurve curve = MakeCurve({ Key(0, 0), Key(2, 4) }, c.mode, c.mode);
        // CurveWrapTime yields a time, not a value, so the slopes don't matter here. Ping-pong
        // takes -2.5 to 1.5 within its period of 4, and 1.25 already lies between the keys and
        // comes back unchanged.
        EXPECT_FLOAT_EQ(CurveWrapTime(curve, c.t), c.expected) << c.mode << ' ' << c.t;
    }
}

TEST(AnimationCurveTests, ClampCacheIsHitOnLaterCalls)
{
    AnimationCurve curve = MakeCurve({ Key(0, 1), Key(1, 3) });
    // Sampling past the last key caches the clamped stretch from that key's time to infinity, so
    // later times beyond the end need no key lookup.
    EXPECT_EQ(CurveEvaluate(curve, nullptr, 5.0f), 3.0f);
    EXPECT_EQ(curve.m_Cache.time, 1.0f);
    EXPECT_EQ(curve.m_Cache.timeEnd, INFINITY);

    // Changing a key behind the curve's back shows whether the second call used the cache.
    curve.m_Curve[1].value = 100.0f;
    // Still 3 because time 6 falls inside the cached stretch. Code that edits keys directly must
    // call ResetCaches to see the new value.
    EXPECT_EQ(CurveEvaluate(curve, nullptr, 6.0f), 3.0f);
    curve.ResetCaches();
    EXPECT_EQ(CurveEvaluate(curve, nullptr, 6.0f), 100.0f);

    // A caller's cache leaves the curve's own alone.
    AnimationCurve other = MakeCurve({ Key(0, 1), Key(1, 3) });
    AnimationCurveCacheFloat mine;
    // A caller's cache has to be invalidated before its first use, so that its time range matches
    // nothing.
    AnimationCurve::InvalidateCache(mine);
    EXPECT_FLOAT_EQ(CurveEvaluate(other, &mine, 0.5f), 2.0f);
    // The cache remembers the segment's left key and the time where the segment ends, here key 0
    // and time 1.
    EXPECT_EQ(mine.index, 0);
    EXPECT_EQ(mine.timeEnd, 1.0f);
    // A cache time of INFINITY marks an empty cache.
    EXPECT_EQ(other.m_Cache.time, INFINITY);
}

TEST(AnimationCurveTests, CachedAndUncachedEvaluationAgree)
{
    MathRandom random(31);
    for (int trial = 0; trial < 20; ++trial)
    {
        AnimationCurve curve;
        float t = random.Range(-2, 2);
        for (int i = 0; i < 12; ++i)
        {
            // Each step is at least 0.05, so times rise strictly and no key is refused as a
            // duplicate.
            t += random.Range(0.05f, 1.0f);
            CurveAddKey(curve, Key(t, random.Range(-5, 5), random.Range(-3, 3), random.Range(-3, 3)));
        }
        // The two ends cycle through the pairs (0, 1), (1, 2) and (2, 0), so each mode is used on
        // both sides and the ends differ in every trial.
        curve.m_PreInfinity = trial % 3;
        curve.m_PostInfinity = (trial + 1) % 3;
        // The sweep below starts 7.3 before the first key and runs about as far past the last, so
        // wrapping is sampled as well as the segments.
        float first = curve.m_Curve.front().time, last = curve.m_Curve.back().time;
        // Rising times (the cache's neighbour search), then jumps in both directions.
        for (float x = first - 7.3f; x < last + 7.3f; x += 0.173f)
            EvaluateBoth(curve, x);
        for (int i = 0; i < 100; ++i)
            EvaluateBoth(curve, random.Range(first - 20, last + 20));
    }
}

TEST(AnimationCurveTests, FindIndexForSampling)
{
    AnimationCurve curve;
    for (int i = 0; i < 10; ++i)
        CurveAddKey(curve, Key(static_cast<float>(i), 0));
    struct Case { int32_t hint; float t; int32_t left, right; };
    // A time equal to a key's belongs to the segment that key starts, hence 6.0 gives 6 and 7. At
    // the last key there is no next one, so both sides are 9.
    const Case cases[] = {
        { 2, 4.5f, 4, 5 },   // three keys ahead
        { 2, 6.5f, 6, 7 },   // too far ahead: binary search
        { 8, 6.0f, 6, 7 },   // back, landing on a key
        { 8, 0.5f, 0, 1 },   // too far back
        { -1, 3.5f, 3, 4 },  // no hint
        { 0, 9.0f, 9, 9 },   // last key
        { 40, 2.5f, 2, 3 },  // stale hint
    };
    for (const Case& c : cases)
    {
        AnimationCurveCacheFloat cache;
        AnimationCurve::InvalidateCache(cache);
        // Only the index is set, as a hint; the rest stays invalidated. A hint of 40 with ten keys
        // must not be used to index the array.
        cache.index = c.hint;
        // Starting both outputs at -5, which is no valid index, makes a result that was not
        // written fail the checks.
        int32_t l = -5, r = -5;
        CurveFindIndexForSampling(curve, cache, c.t, l, r);
        EXPECT_EQ(l, c.left) << c.hint << ' ' << c.t;
        EXPECT_EQ(r, c.right) << c.hint << ' ' << c.t;
    }
}

TEST(AnimationCurveTests, EditingKeys)
{
    AnimationCurve curve = MakeCurve({ Key(1, 10), Key(3, 30) });
    // The result is the index where the key landed in time order, so 2 goes between 1 and 3 at
    // index 1.
    EXPECT_EQ(CurveAddKey(curve, Key(2, 20)), 1);
    EXPECT_EQ(CurveAddKey(curve, Key(0, 0)), 0);
    EXPECT_EQ(CurveAddKey(curve, Key(4, 40)), 4);
    // Fills the cache, so that the checks below can tell a cache that was kept from one that was
    // cleared.
    CurveEvaluate(curve, nullptr, 2.5f);
    EXPECT_EQ(CurveAddKey(curve, Key(2, 99)), -1);
    ASSERT_EQ(curve.m_Curve.size(), 5u);
    EXPECT_EQ(curve.m_Curve[2].value, 20.0f);
    EXPECT_NE(curve.m_Cache.time, INFINITY); // a refused key leaves the cache

    CurveAddKey(curve, Key(5, 50));
    // An accepted key shifts indices and changes segments, so adding it must empty the cache.
    EXPECT_EQ(curve.m_Cache.time, INFINITY);
    for (size_t i = 0; i < curve.m_Curve.size(); ++i)
        EXPECT_EQ(curve.m_Curve[i].time, static_cast<float>(i));

    // The range is half-open: keys 1 and 2 go and key 3 stays, leaving times 0, 3, 4 and 5.
    CurveRemoveKeys(curve, 1, 3);
    ASSERT_EQ(curve.m_Curve.size(), 4u);
    EXPECT_EQ(curve.m_Curve[1].time, 3.0f);
    CurveRemoveKeys(curve, 3, 9); // out of range: refused
    EXPECT_EQ(curve.m_Curve.size(), 4u);

    curve.m_Curve[1].value = NAN;
    curve.m_Curve[2].time = INFINITY;
    // A NaN value or an infinite time is enough to drop a key, which leaves the keys at 0 and 5.
    CurveRemoveInvalidKeys(curve);
    ASSERT_EQ(curve.m_Curve.size(), 2u);
    EXPECT_EQ(curve.m_Curve[1].time, 5.0f);
}

TEST(AnimationCurveTests, ScaleTime)
{
    AnimationCurve curve = MakeCurve({ Key(0, 0, 1, 1), Key(1, 2, -1, -1), Key(3, 1, 0.5f, 0.5f) });
    AnimationCurve original = curve;
    // Fills the cache first, so that finding it empty after the scaling proves that CurveScaleTime
    // cleared it.
    CurveEvaluate(curve, nullptr, 0.5f);
    CurveScaleTime(curve, 2.0f);
    EXPECT_EQ(curve.m_Cache.time, INFINITY);
    EXPECT_EQ(curve.m_Curve[2].time, 6.0f);
    // Stretching time by 2 halves the slopes, -1 to -0.5. Without that the shape would change, and
    // the scaled curve at 2t would no longer equal the original at t.
    EXPECT_EQ(curve.m_Curve[1].inSlope, -0.5f);
    for (float t = 0.0f; t < 3.0f; t += 0.25f)
        EXPECT_NEAR(CurveEvaluate(curve, nullptr, 2.0f * t), CurveEvaluateWithoutCache(original, t), 1e-5f);

    // Zero, negative and non-finite factors are refused, so the last key stays at 3 x 2 = 6.
    for (float bad : { 0.0f, -1.0f, NAN, INFINITY })
    {
        CurveScaleTime(curve, bad);
        EXPECT_EQ(curve.m_Curve[2].time, 6.0f);
    }
}

TEST(AnimationCurveTests, PublicWrapModes)
{
    AnimationCurve curve;
    struct Case { int32_t internal, expected; };
    // The values 0 to 3 map to 4, 2, 8 and 0. The out-of-range 4 and -1 give 8, the same as 2.
    for (const Case& c : { Case{ 0, 4 }, Case{ 1, 2 }, Case{ 2, 8 }, Case{ 3, 0 }, Case{ 4, 8 }, Case{ -1, 8 } })
    {
        curve.m_PreInfinity = c.internal;
        curve.m_PostInfinity = c.internal;
        EXPECT_EQ(CurveGetPreInfinity(curve), c.expected);
        EXPECT_EQ(CurveGetPostInfinity(curve), c.expected);
    }
}

TEST(AnimationCurveTests, ConstructorsLeaveEmptyCaches)
{
    AnimationCurveVector3 v;
    AnimationCurveQuaternion q;
    // The caches are marked as used first, so the checks show that the construct functions empty
    // them and not just the default constructors.
    v.m_Cache.time = 1.0f;
    q.m_ClampCache.time = 1.0f;
    CurveConstructVector3(v);
    CurveConstructQuaternion(q);
    EXPECT_EQ(v.m_Cache.time, INFINITY);
    EXPECT_EQ(q.m_ClampCache.time, INFINITY);
    EXPECT_EQ(q.m_Cache.index, 0);
    EXPECT_EQ(v.m_Curve.get_label(), kMemDynamicArray);

    Keyframe k;
    KeyframeInit(k, 2.0f, 3.0f);
    EXPECT_EQ(k.inSlope, 0.0f);
    EXPECT_EQ(k.outSlope, 0.0f);
    EXPECT_EQ(k.value, 3.0f);
}

namespace
{
GradientColorKey ColorKey(float r, float g, float b, float time)
{
    // Alpha is 0.5 on purpose: a colour key that leaked its alpha into the gradient would show up
    // against the alphas expected below.
    return GradientColorKey{ ColorRGBA(r, g, b, 0.5f), time };
}
} // namespace

TEST(GradientTests, DefaultGradient)
{
    Gradient g;
    EXPECT_EQ(g.m_NumColorKeys, 2);
    EXPECT_EQ(g.m_NumAlphaKeys, 2);
    // Times are stored as 16-bit fractions, with 65535 standing for 1.
    EXPECT_EQ(g.m_ColorTimes[1], 65535);
    EXPECT_EQ(g.m_AlphaTimes[1], 65535);
    EXPECT_EQ(g.m_Keys[2], ColorRGBA(0, 0, 0, 0));
    EXPECT_EQ(GradientEvaluate(g, 0.3f), ColorRGBA::white);

    GradientSampleTable table;
    GradientBuildSampleTable(g, table);
    // The key times 0 and 1 are followed by an extra closing entry at 1.
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(table.times[0], 0.0f);
    EXPECT_EQ(table.times[1], 1.0f);
    EXPECT_EQ(table.times[2], 1.0f);
    EXPECT_EQ(table.times[3], 1.0f); // padding to four
    // Entry i holds 1 / (times[i] - times[i - 1]). The first step is 1 wide; the closing one has
    // no width, so its reciprocal is infinite.
    EXPECT_EQ(table.reciprocalWidths[1], 1.0f);
    EXPECT_EQ(table.reciprocalWidths[2], INFINITY);
    EXPECT_EQ(table.colors[0], ColorRGBA32(255, 255, 255, 255));
}

TEST(GradientTests, SettingKeys)
{
    // Rounded to nearest: 0.3 x 65535 = 19660.5 is stored as 19661. Times outside 0 to 1 are
    // clamped, and NaN becomes 0.
    EXPECT_EQ(GradientTimeToStored(0.3f), 19661);
    EXPECT_EQ(GradientTimeToStored(0.7f), 45875);
    EXPECT_EQ(GradientTimeToStored(-1.0f), 0);
    EXPECT_EQ(GradientTimeToStored(2.0f), 65535);
    EXPECT_EQ(GradientTimeToStored(NAN), 0);

    Gradient g;
    std::vector<GradientColorKey> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(ColorKey(i / 10.0f, 0, 0, i / 10.0f));
    GradientSetColorKeys(g, ten.data(), 10);
    // Only the first eight of the ten keys are kept, so the last one stored has red 0.7.
    EXPECT_EQ(g.m_NumColorKeys, 8);
    EXPECT_FLOAT_EQ(g.m_Keys[7].r, 0.7f);
    EXPECT_EQ(g.m_Keys[3].a, 0.0f); // colour keys never touch alpha

    GradientColorKey one = ColorKey(0.2f, 0.4f, 0.6f, 0.3f);
    // A lone key is duplicated at both ends and its own time of 0.3 is dropped, so a gradient set
    // this way still has the two keys that evaluation needs.
    GradientSetColorKeys(g, &one, 1);
    EXPECT_EQ(g.m_NumColorKeys, 2);
    EXPECT_EQ(g.m_ColorTimes[0], 0);
    EXPECT_EQ(g.m_ColorTimes[1], 65535);
    EXPECT_EQ(g.m_Keys[1].g, 0.4f);

    // Equal times keep their input order; alpha keys stay where they were.
    GradientAlphaKey alphas[] = { { 0.9f, 1.0f }, { 0.1f, 0.0f } };
    GradientSetAlphaKeys(g, alphas, 2);
    GradientColorKey keys[] = { ColorKey(1, 0, 0, 0.5f), ColorKey(0, 1, 0, 0.2f), ColorKey(0, 0, 1, 0.5f), ColorKey(1, 1, 1, 0.0f) };
    GradientSetColorKeys(g, keys, 4);
    // Sorted by time the keys are white, green, red, blue. Red and blue share 0.5 and keep the
    // order they were given in.
    EXPECT_EQ(g.m_Keys[0].r + g.m_Keys[0].g + g.m_Keys[0].b, 3.0f);
    EXPECT_EQ(g.m_Keys[1].g, 1.0f);
    EXPECT_EQ(g.m_Keys[2].r, 1.0f);
    EXPECT_EQ(g.m_Keys[3].b, 1.0f);
    EXPECT_EQ(g.m_AlphaTimes[0], 0);
    EXPECT_EQ(g.m_Keys[0].a, 0.1f);
    EXPECT_EQ(g.m_Keys[1].a, 0.9f);
}

TEST(GradientTests, Evaluation)
{
    Gradient g;
    GradientColorKey keys[] = { ColorKey(1, 0, 0, 0.0f), ColorKey(0, 1, 0, 0.5f), ColorKey(0, 0, 1, 1.0f) };
    GradientSetColorKeys(g, keys, 3);
    GradientAlphaKey alphas[] = { { 0.0f, 0.25f }, { 1.0f, 0.75f } };
    GradientSetAlphaKeys(g, alphas, 2);

    struct Case { float t; ColorRGBA blend; ColorRGBA fixed; };
    // Blend at 0.625 is a quarter of the way from green to blue, with alpha (0.625 - 0.25) / 0.5 =
    // 0.75. Fixed takes the next key at or after the time, so 0.25 already gives green, and past
    // the last key it keeps that key.
    const Case cases[] = {
        { 0.0f, ColorRGBA(1, 0, 0, 0), ColorRGBA(1, 0, 0, 0) },
        { 0.25f, ColorRGBA(0.5f, 0.5f, 0, 0), ColorRGBA(0, 1, 0, 0) },
        { 0.5f, ColorRGBA(0, 1, 0, 0.5f), ColorRGBA(0, 1, 0, 1) },
        { 0.625f, ColorRGBA(0, 0.75f, 0.25f, 0.75f), ColorRGBA(0, 0, 1, 1) },
        { 1.0f, ColorRGBA(0, 0, 1, 1), ColorRGBA(0, 0, 1, 1) },
        { 1.5f, ColorRGBA(0, 0, 1, 1), ColorRGBA(0, 0, 1, 1) },
        { -1.0f, ColorRGBA(1, 0, 0, 0), ColorRGBA(1, 0, 0, 0) },
    };
    for (const Case& c : cases)
    {
        g.m_Mode = kGradientModeBlend;
        ColorRGBA b = GradientEvaluate(g, c.t);
        g.m_Mode = kGradientModeFixed;
        ColorRGBA f = GradientEvaluate(g, c.t);
        // The one-mode forms ignore the mode the gradient stores.
        const float same[4] = { c.t, c.t, c.t, c.t };
        ColorRGBA blend4[4], fixed4[4];
        // The stored mode is still fixed here and is switched to blend before the fixed form runs,
        // so each form is called while the gradient says the opposite.
        GradientEvaluateBlend4(g, same, blend4);
        g.m_Mode = kGradientModeBlend;
        GradientEvaluateFixed4(g, same, fixed4);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(b[i], c.blend[i], 1e-4f) << "blend t " << c.t << " channel " << i;
            EXPECT_NEAR(f[i], c.fixed[i], 1e-4f) << "fixed t " << c.t << " channel " << i;
            EXPECT_EQ(blend4[i], b) << "blend form t " << c.t << " lane " << i;
            EXPECT_EQ(fixed4[i], f) << "fixed form t " << c.t << " lane " << i;
        }
    }

    float times[4] = { 0.0f, 0.25f, 0.5f, 1.0f };
    ColorRGBA four[4];
    g.m_Mode = kGradientModeBlend;
    GradientEvaluate(g, times, four);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(four[i], GradientEvaluate(g, times[i]));

    // Fewer than two keys of a kind (only in loaded data) give 1 for those channels.
    g.m_NumColorKeys = 1;
    g.m_NumAlphaKeys = 0;
    EXPECT_EQ(GradientEvaluate(g, 0.5f), ColorRGBA(1, 1, 1, 1));
    g.m_NumColorKeys = 200; // counts beyond the key array are capped
    EXPECT_TRUE(std::isfinite(GradientEvaluate(g, 0.5f).r));
}

TEST(GradientTests, SampleTable)
{
    Gradient g;
    GradientColorKey keys[] = { ColorKey(1, 0, 0, 0.0f), ColorKey(0, 1, 0, 0.5f), ColorKey(0, 0, 1, 1.0f) };
    GradientSetColorKeys(g, keys, 3);
    GradientAlphaKey alphas[] = { { 0.0f, 0.25f }, { 1.0f, 0.5f } };
    GradientSetAlphaKeys(g, alphas, 2);

    GradientSampleTable table;
    GradientBuildSampleTable(g, table);
    // Colour times 0, 0.5, 1 and alpha times 0.25, 0.5 merge in order with the shared 0.5 kept
    // once, then the closing 1 follows.
    const float expectedTimes[] = { 0.0f, 0.25f, 0.5f, 1.0f, 1.0f };
    ASSERT_EQ(table.count, 5);
    for (int i = 0; i < table.count; ++i)
    {
        EXPECT_NEAR(table.times[i], expectedTimes[i], 1e-4f) << i;
        EXPECT_EQ(table.colors[i], ColorRGBAToColorRGBA32(GradientEvaluate(g, table.times[i]))) << i;
    }
    // Five entries are padded with 1 up to eight, the next multiple of four.
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(table.times[i], 1.0f);
    EXPECT_NEAR(table.reciprocalWidths[1], 4.0f, 1e-3f);
    EXPECT_NEAR(table.reciprocalWidths[3], 2.0f, 1e-3f);
    // Halfway from red to green each channel is 0.5 x 255 = 127.5, rounded to 128; alpha is still
    // 0 at its first key.
    EXPECT_EQ(table.colors[1], ColorRGBA32(128, 128, 0, 0));

    // Fixed mode samples just before each key.
    g.m_Mode = kGradientModeFixed;
    GradientBuildSampleTable(g, table);
    // One stored step before the key: 0.25 is stored as 16384, so the sample sits at 16383 /
    // 65535, still on the near side of the jump.
    EXPECT_NEAR(table.times[1], (GradientTimeToStored(0.25f) - 1) / 65535.0f, 1e-7f);
    EXPECT_EQ(table.colors[2], ColorRGBA32(0, 255, 0, 255));

    // Sixteen distinct times: the last is replaced by 1.
    GradientColorKey eight[8];
    GradientAlphaKey eightAlpha[8];
    for (int i = 0; i < 8; ++i)
    {
        // Colour times run from 0 to 7/16 and alpha times from 8/16 to 15/16, so none coincide and
        // the table is full before the closing 1 is added.
        eight[i] = ColorKey(1, 1, 1, i / 16.0f);
        eightAlpha[i] = { 1.0f, (i + 8) / 16.0f };
    }
    g.m_Mode = kGradientModeBlend;
    GradientSetColorKeys(g, eight, 8);
    GradientSetAlphaKeys(g, eightAlpha, 8);
    GradientBuildSampleTable(g, table);
    EXPECT_EQ(table.count, 16);
    EXPECT_EQ(table.times[15], 1.0f);
    EXPECT_NEAR(table.times[14], 14.0f / 16.0f, 1e-4f);
}
