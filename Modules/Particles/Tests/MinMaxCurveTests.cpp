/*
 * Checks particle curves and gradients from three sides: the polynomial forms built from keyed
 * curves, the value each mode gives for a time and a random number, and the bytes stored for a
 * record. The polynomial tests build a form from keys, integrate it in place and compare it with
 * the keyed curve or with a numeric sum. The mode tests edit keys directly and then rebuild,
 * because evaluation may go through a polynomial made earlier from the keys. The stored-form tests
 * read fixture bytes, evaluate the result and write it back, or read older layouts through a type
 * tree that describes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/PolynomialCurve.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Modules/Particles/Tests/ParticleTestRecords.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
std::vector<uint8_t> Fixture(const char* name) { return ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, name)); }

// A Keyframe here lists time, value, incoming slope and outgoing slope. The keys go straight into
// m_Curve, so the caches are reset last; otherwise a curve that was already evaluated could answer
// from its old keys.
void SetKeys(AnimationCurve& curve, std::initializer_list<Keyframe> keys)
{
    curve.m_Curve.clear();
    for (const Keyframe& k : keys)
        curve.m_Curve.push_back(k);
    curve.ResetCaches();
}

// minKeys is used only in the mode with two curves and is ignored in the others. Rebuild must come
// last, after both the mode and the keys are in place. A test that wants a scalar other than the
// default sets it before calling, so that it too is there when Rebuild runs.
void SetCurveKeys(MinMaxCurve& c, uint16_t mode, std::initializer_list<Keyframe> maxKeys, std::initializer_list<Keyframe> minKeys = {})
{
    c.mode = mode;
    SetKeys(MinMaxCurveGetMaxCurve(c).curve, maxKeys);
    if (mode == kMinMaxCurveRandomBetweenCurves)
        SetKeys(MinMaxCurveGetMinCurve(c).curve, minKeys);
    c.Rebuild();
}

using Bytes = ParticleTestBytes;

// Reads bytes laid out as the tree says, which may differ from the layout the value is written in
// today.
template<class T>
void ConvertingRead(T& value, const char* typeName, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    ParticleTestConvertingRead(value, typeName, tree, bytes);
}

// ---- Polynomial helpers ----

TEST(ParticleCurvePolynomials, SmoothStepBuildsTheHermiteCubicAndItsIntegrals)
{
    // Flat slopes from (0, 0) to (1, 1) give -2t^3 + 3t^2. Coefficients are stored highest power
    // first, so slots 0 and 1 hold -2 and 3. With no middle key the split lies at the end, 1.
    AnimationCurve curve;
    SetKeys(curve, {{0, 0, 0, 0}, {1, 1, 0, 0}});
    OptimizedCurve p;
    ASSERT_TRUE(BuildOptimizedCurve(p, curve, 1.0f));
    EXPECT_FLOAT_EQ(p.segments[0][0], -2.0f);
    EXPECT_FLOAT_EQ(p.segments[0][1], 3.0f);
    EXPECT_FLOAT_EQ(p.splitTime, 1.0f);
    // Integration rewrites the coefficients in place, after which the form must be read with the
    // integral evaluator. Here the integral is -t^4/2 + t^3, which is 0.5 at t = 1. The curve is
    // never negative, so the integral only rises and its range is the two end values, 0 and 0.5.
    OptimizedCurve integral = p;
    IntegrateOptimizedCurve(integral);
    EXPECT_FLOAT_EQ(EvaluateOptimizedIntegral(integral, 1.0f), 0.5f);
    FloatRange range = OptimizedCurveIntegralRange(integral);
    EXPECT_FLOAT_EQ(range.min, 0.0f);
    EXPECT_FLOAT_EQ(range.max, 0.5f);

    // The same curve through the eight-piece form.
    PolynomialCurve piecewise;
    BuildPolynomialCurve(piecewise, curve, 1.0f);
    IntegratePolynomialCurve(piecewise);
    float times[4] = {0.25f, 0.5f, 0.75f, 1.0f}, out[4];
    EvaluatePolynomialIntegral4(piecewise, times, out);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(out[k], EvaluateOptimizedIntegral(integral, times[k]), 1e-6f);
}

TEST(ParticleCurvePolynomials, ThreeKeysSplitAtTheMiddleKey)
{
    AnimationCurve curve;
    SetKeys(curve, {{0, 0, 0, 1}, {0.4f, 1, 0, 0}, {1, 0.5f, 0, 0}});
    OptimizedCurve p;
    ASSERT_TRUE(BuildOptimizedCurve(p, curve, 1.0f));
    EXPECT_FLOAT_EQ(p.splitTime, 0.4f);
    // The times include both ends, the split itself and a point just after it, where picking the
    // wrong segment would show.
    for (float t : {0.0f, 0.2f, 0.4f, 0.41f, 0.7f, 1.0f})
        EXPECT_NEAR(EvaluateOptimizedCurve(p, t), CurveEvaluateWithoutCache(curve, t), 1e-5f) << "t " << t;
    // 0.41 is segment 1 evaluated at 0.01.
    const float* s1 = p.segments[1];
    // Each segment's cubic takes the time since that segment began, not the curve time. The
    // subtraction is repeated in floats because 0.41f - 0.4f is not exactly 0.01f.
    float u = 0.41f - 0.4f;
    EXPECT_FLOAT_EQ(EvaluateOptimizedCurve(p, 0.41f), ((s1[0] * u + s1[1]) * u + s1[2]) * u + s1[3]);
}

TEST(ParticleCurvePolynomials, WhichCurvesFitWhichForm)
{
    struct Case
    {
        std::vector<Keyframe> keys;
        int32_t preWrap; // internal wrap modes: 1 repeat, 2 clamp
        // Whether the form of at most two pieces can hold the curve.
        bool optimizable;
        // Result of ClassifyPolynomialCurve. In the table it is 1 in the rows whose preWrap is
        // repeat and 0 in the rows that clamp; the last two rows have the same keys and differ
        // only in that.
        int classification;
    };
    // An empty curve fits. A first key at 0.00005 counts as starting at 0, but one at 0.001 does
    // not. Four keys from 0 to 1 need three pieces, one more than the form has, even though this
    // curve is flat.
    const Case cases[] = {
        {{}, 2, true, 0},
        {{{0.00005f, 1, 0, 0}, {1, 1, 0, 0}}, 1, true, 1},
        {{{0.001f, 1, 0, 0}, {1, 1, 0, 0}}, 2, false, 0},
        {{{0, 1, 0, 0}, {0.5f, 1, 0, 0}, {0.8f, 1, 0, 0}, {1, 1, 0, 0}}, 2, false, 0},
        {{{0.2f, 0, 0, 0}, {0.3f, 1, 0, 0}, {0.4f, 0, 0, 0}, {0.6f, 1, 0, 0}, {0.8f, 0, 0, 0}}, 2, false, 0},
        {{{0.2f, 0, 0, 0}, {0.3f, 1, 0, 0}, {0.4f, 0, 0, 0}, {0.6f, 1, 0, 0}, {0.8f, 0, 0, 0}}, 1, false, 1},
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve;
        for (const Keyframe& k : c.keys)
            curve.m_Curve.push_back(k);
        // Only the wrap before the first key varies; the wrap after the last key stays at clamp,
        // so a changed classification comes from preWrap alone.
        curve.m_PreInfinity = c.preWrap;
        curve.m_PostInfinity = 2;
        EXPECT_EQ(IsOptimizableCurve(curve), c.optimizable) << c.keys.size() << " keys";
        EXPECT_EQ(ClassifyPolynomialCurve(curve), c.classification) << c.keys.size() << " keys";
    }
    // Five keys inside (0, 1) get a leading and a trailing constant piece.
    AnimationCurve five;
    for (const Keyframe& k : cases[4].keys)
        five.m_Curve.push_back(k);
    PolynomialCurve p;
    BuildPolynomialCurve(p, five, 1.0f);
    // Five keys make four spans, and the constants before 0.2 and after 0.8 bring that to six. The
    // first piece ends at the first key, and the last one ends at 1.01, a little past 1, so that t
    // = 1 still falls inside it.
    EXPECT_EQ(p.segmentCount, 6);
    EXPECT_FLOAT_EQ(p.endTime[0], 0.2f);
    EXPECT_FLOAT_EQ(p.endTime[5], 1.01f);
}

// Both forms' single and double integrals against a numeric integration of the keyed curve: the
// two-piece form split at a middle key, and the eight-piece form with its leading and trailing constants.
TEST(ParticleCurvePolynomials, IntegralsMatchTheKeyedCurve)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
        // Also the result expected from BuildOptimizedCurve, and so whether the two-piece
        // integrals are compared below.
        bool optimised;
    };
    const Case cases[] = {
        {"three keys", {{0, 0.5f, 0, 2}, {0.4f, 1, 0, -1}, {1, -0.5f, 1, 0}}, true},
        {"inside (0, 1)", {{0.2f, 1, 0, 0}, {0.5f, 3, 2, -2}, {0.7f, -1, 0, 0}, {0.8f, 2, 0, 0}}, false},
    };
    // A scale other than 1 shows whether the factor given at build time is carried through both
    // integrations.
    const float scale = 1.5f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationCurve curve;
        for (const Keyframe& k : c.keys)
            curve.m_Curve.push_back(k);
        curve.m_PreInfinity = curve.m_PostInfinity = 2; // clamp: constant outside the keys
        curve.ResetCaches();
        ASSERT_EQ(ClassifyPolynomialCurve(curve), 0);
        OptimizedCurve once, twice;
        ASSERT_EQ(BuildOptimizedCurve(once, curve, scale), c.optimised);
        // The copy is taken before integrating, because the double integral starts from the
        // curve's own coefficients and not from those of the single integral.
        twice = once;
        IntegrateOptimizedCurve(once);
        DoubleIntegrateOptimizedCurve(twice);
        PolynomialCurve pOnce, pTwice;
        ASSERT_TRUE(BuildPolynomialCurve(pOnce, curve, scale));
        pTwice = pOnce;
        IntegratePolynomialCurve(pOnce);
        DoubleIntegratePolynomialCurve(pTwice);

        // Trapezoids of the keyed curve and of its running integral.
        const int steps = 20000;
        double integral = 0.0, doubleIntegral = 0.0, previous = CurveEvaluateWithoutCache(curve, 0.0f) * scale;
        for (int i = 1; i <= steps; ++i)
        {
            const float t = static_cast<float>(i) / steps;
            const double value = CurveEvaluateWithoutCache(curve, t) * scale;
            // Adds the average of the two neighbouring values times the step width 1 / steps. The
            // next line needs the running integral both before and after this step, so integral
            // may only be overwritten after it.
            const double next = integral + (previous + value) * 0.5 / steps;
            doubleIntegral += (integral + next) * 0.5 / steps;
            integral = next;
            previous = value;
            // Compares at i = 4000, 8000 and so on, which is t = 0.2, 0.4, 0.6, 0.8 and 1. Among
            // these are the split of the first curve at 0.4 and the first and last keys of the
            // second at 0.2 and 0.8.
            if (i % 4000 != 0)
                continue;
            // The evaluators take four times at once, so the same time fills each lane and lane 0
            // is read.
            const float times[4] = {t, t, t, t};
            float single[4], doubled[4];
            EvaluatePolynomialIntegral4(pOnce, times, single);
            EvaluatePolynomialDoubleIntegral4(pTwice, times, doubled);
            EXPECT_NEAR(single[0], integral, 1e-3) << "t " << t;
            EXPECT_NEAR(doubled[0], doubleIntegral, 1e-3) << "t " << t;
            if (c.optimised)
            {
                EXPECT_NEAR(EvaluateOptimizedIntegral(once, t), integral, 1e-3) << "t " << t;
                EXPECT_NEAR(EvaluateOptimizedDoubleIntegral(twice, t), doubleIntegral, 1e-3) << "t " << t;
            }
        }
        // Past every piece's end all four lanes answer 1.
        const float beyond[4] = {1.5f, 2.0f, 1.02f, 9.0f};
        // The time 1.02 is the tight one: in the test above, the last piece ends at 1.01.
        float out[4];
        EvaluatePolynomialDoubleIntegral4(pTwice, beyond, out);
        for (float v : out)
            EXPECT_EQ(v, 1.0f);
    }
}

// The analytic integral ranges find turning points inside later pieces too: each form's range against
// a dense sampling of the same form over [0, 1].
TEST(ParticleCurvePolynomials, IntegralRangesFindInteriorTurningPoints)
{
    // An integral turns where its curve crosses zero, so finding the range comes down to finding
    // the roots of each piece's cubic. The fourth row is the cubic 1, -1.5, 0.75, -0.124 that the
    // SolveCubic test also uses: (0.4 - 0.5)^3 is -0.001, which cancels the constant.
    const std::vector<std::vector<Keyframe>> curves = {
        {{0, 1, -2, -2}, {1, -1, -2, -2}},                                  // t - t^2: peak 0.25 at 0.5
        {{0, 0, 0, 3}, {0.4f, 1, 0, 0}, {1, -2, -6, 0}},                    // crosses 0 in the second piece
        {{0.1f, -1, 0, 0}, {0.3f, 2, 0, 0}, {0.6f, -2, 0, 0}, {0.9f, 1, 0, 0}}, // four pieces, constants at both ends
        {{0, -0.124f, 0, 0.75f}, {1, 0.126f, 0.75f, 0}},                     // (t - 0.5)^3 + 0.001: minimum at 0.4
        {{0, -0.125f, 0, 0.75f}, {1, 0.125f, 0.75f, 0}},                     // (t - 0.5)^3: a triple root at the minimum
    };
    for (const std::vector<Keyframe>& keys : curves)
    {
        SCOPED_TRACE(keys.size());
        AnimationCurve curve;
        for (const Keyframe& k : keys)
            curve.m_Curve.push_back(k);
        curve.m_PreInfinity = curve.m_PostInfinity = 2;
        curve.ResetCaches();
        const auto check = [](FloatRange range, auto at) {
            // The range starts at 0 and 0 because an integral from t = 0 is 0 there, so 0 belongs
            // to the range even when the curve is positive or negative throughout.
            FloatRange sampled = {0.0f, 0.0f};
            for (int i = 0; i <= 10000; ++i)
            {
                const float v = at(static_cast<float>(i) / 10000.0f);
                sampled.min = std::min(sampled.min, v);
                sampled.max = std::max(sampled.max, v);
            }
            EXPECT_NEAR(range.min, sampled.min, 1e-4f);
            EXPECT_NEAR(range.max, sampled.max, 1e-4f);
        };
        OptimizedCurve optimised;
        // The row with four keys is refused by the two-piece form and is checked only through the
        // eight-piece form below.
        if (BuildOptimizedCurve(optimised, curve, 1.0f))
        {
            IntegrateOptimizedCurve(optimised);
            check(OptimizedCurveIntegralRange(optimised), [&](float t) { return EvaluateOptimizedIntegral(optimised, t); });
        }
        PolynomialCurve piecewise;
        BuildPolynomialCurve(piecewise, curve, 1.0f);
        IntegratePolynomialCurve(piecewise);
        check(PolynomialCurveIntegralRange(piecewise), [&](float t) {
            const float times[4] = {t, t, t, t};
            float out[4];
            EvaluatePolynomialIntegral4(piecewise, times, out);
            return out[0];
        });
    }
}

TEST(ParticleCurvePolynomials, SolveCubic)
{
    // The coefficients of a*x^3 + b*x^2 + c*x + d, the number of real roots expected, and the
    // largest of them. When count is 0, largest is not looked at.
    struct Case
    {
        float a, b, c, d;
        int count;
        float largest;
    };
    // A zero leading coefficient must fall back to a lower degree: 2x - 1 gives 0.5, x^2 - 4 gives
    // -2 and 2, and x^2 + 4 gives nothing. The second row is (x - 1)(x - 2)(x - 3). The triple
    // root of (x - 1)^3 is counted three times, so roots needs room for three values even when
    // they are equal.
    const Case cases[] = {
        {0, 0, 2, -1, 1, 0.5f},
        {1, -6, 11, -6, 3, 3.0f},
        {0, 1, 0, -4, 2, 2.0f},
        {0, 1, 0, 4, 0, 0.0f},
        {1, 0, 0, -8, 1, 2.0f},
        // A cube plus a constant: the first cube root comes out 0 and the other one must give the root.
        {1, 0, 0, 1, 1, -1.0f},
        {1, -1.5f, 0.75f, -0.124f, 1, 0.4f},
        // A triple root.
        {1, -3, 3, -1, 3, 1.0f},
    };
    for (const Case& c : cases)
    {
        float roots[3];
        int n = SolveCubic(roots, c.a, c.b, c.c, c.d);
        ASSERT_EQ(n, c.count) << c.a << " " << c.b << " " << c.c << " " << c.d;
        if (n > 0)
        {
            // The order of the roots is not part of what is tested, so the largest is searched
            // for.
            float largest = roots[0];
            for (int i = 1; i < n; ++i)
                largest = std::max(largest, roots[i]);
            EXPECT_NEAR(largest, c.largest, 1e-4f);
            // Puts each root back into the cubic, which also covers the roots that the comparison
            // with largest leaves out.
            for (int i = 0; i < n; ++i)
            {
                const float x = roots[i];
                EXPECT_NEAR(((c.a * x + c.b) * x + c.c) * x + c.d, 0.0f, 1e-4f) << "root " << i << " of " << c.a << " " << c.b << " " << c.c << " " << c.d;
            }
        }
    }
}

// ---- MinMaxCurve ----

TEST(MinMaxCurve, EvaluatesEachMode)
{
    // The arguments after the curve are the time and then the random number. A new curve is the
    // constant 1.
    MinMaxCurve fresh;
    EXPECT_EQ(EvaluateMinMaxCurve(fresh, 0.3f, 0.9f), 1.0f);

    MinMaxCurve scalars;
    ResetMinMaxCurve(scalars, kMinMaxCurveRandomBetweenScalars, 4.0f);
    scalars.minScalar = 2.0f;
    // The random number blends from minScalar to scalar: 2 + (4 - 2) * 0.5 = 3, and random 0 gives
    // minScalar itself.
    EXPECT_EQ(EvaluateMinMaxCurve(scalars, 0.0f, 0.5f), 3.0f);
    EXPECT_EQ(EvaluateMinMaxCurve(scalars, 0.0f, 0.0f), 2.0f);

    // In mode 2 both curves are scaled by scalar; minScalar plays no part.
    MinMaxCurve curves;
    // The scalar is set before SetCurveKeys because that call ends with the rebuild. The flat
    // curves of 1 and 0.5 become 2 and 1 when scaled, while a stray use of the 100 would stand out
    // at once.
    curves.scalar = 2.0f;
    curves.minScalar = 100.0f;
    SetCurveKeys(curves, kMinMaxCurveRandomBetweenCurves, {{0, 1, 0, 0}, {1, 1, 0, 0}}, {{0, 0.5f, 0, 0}, {1, 0.5f, 0, 0}});
    ASSERT_TRUE(curves.IsOptimized());
    EXPECT_FLOAT_EQ(EvaluateMinMaxCurve(curves, 0.5f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(EvaluateMinMaxCurve(curves, 0.5f, 1.0f), 2.0f);

    // Curves the polynomial form refuses go through the keys, with the same results.
    const std::vector<std::vector<Keyframe>> unoptimizable = {
        {{0, 0, 0, 0}, {0.3f, 1, 0, 0}, {0.6f, 0, 0, 0}, {1, 1, 0, 0}},
        {{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {0.9f, 0.5f, 0, 0}},
    };
    // The first curve has one key too many for two pieces. The second has only three keys but
    // stops at 0.9 instead of reaching 1, and t = 0.95 reads it past its last key.
    for (const auto& keys : unoptimizable)
    {
        MinMaxCurve c;
        c.scalar = 3.0f;
        c.mode = kMinMaxCurveCurve;
        AnimationCurve& curve = MinMaxCurveGetMaxCurve(c).curve;
        curve.m_Curve.clear();
        for (const Keyframe& k : keys)
            curve.m_Curve.push_back(k);
        curve.ResetCaches();
        // The keys were changed through a reference, which the MinMaxCurve cannot notice, so the
        // rebuild has to be asked for. It also decides afresh whether the polynomial can be used.
        c.Rebuild();
        EXPECT_FALSE(c.IsOptimized());
        for (float t : {0.1f, 0.45f, 0.95f})
            EXPECT_NEAR(EvaluateMinMaxCurve(c, t, 0.0f), 3.0f * CurveEvaluateWithoutCache(curve, t), 1e-5f);
    }
}

// Four lanes in line give each lane's scalar value bit for bit, on both sides of the split and on it.
TEST(ParticleCurvePolynomials, FourLanesMatchTheScalarForm)
{
    MinMaxCurve c;
    SetCurveKeys(c, kMinMaxCurveCurve, {{0, 0, 0, 0}, {0.4f, 2, 0, 0}, {1, -1, 0, 0}}, {});
    // The test reads the polynomial directly, so it must stop here if the keys did not fit that
    // form.
    ASSERT_TRUE(c.IsOptimized());
    const OptimizedCurve& p = c.maxCurve->polynomial;
    // The first row mixes both segments in one call, with 0.4 exactly on the split and 0.41 after
    // it; in the second row 0.39999 lies just before it. This shows that each lane picks its own
    // segment.
    const float times[][4] = {{0.0f, 0.2f, 0.4f, 0.41f}, {1.0f, 0.7f, 0.39999f, 0.0001f}};
    for (const auto& t : times)
    {
        float lanes[4], general[4];
        const float randoms[4] = {};
        EvaluateOptimizedCurve4(p, t, lanes);
        EvaluateMinMaxCurve(c, t, randoms, general);
        for (int k = 0; k < 4; ++k)
        {
            // Exact equality is meant: a different order of operations in the four-lane code could
            // change the last bit and fail here.
            EXPECT_EQ(lanes[k], EvaluateOptimizedCurve(p, t[k])) << t[k];
            EXPECT_EQ(general[k], lanes[k]) << t[k];
        }
    }
}

TEST(MinMaxCurve, NonFiniteTimesClampBeforeTheKeySearch)
{
    MinMaxCurve c;
    // Four keys keep the curve out of the polynomial form, so these times reach the search through
    // the keys.
    SetCurveKeys(c, kMinMaxCurveCurve, {{0, 0, 0, 0}, {0.3f, 1, 0, 0}, {0.6f, 0, 0, 0}, {1, 2, 0, 0}});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN and minus infinity must act as time 0 and give the first key's 0, and plus infinity must
    // act as time 1 and give the last key's 2. The ordinary fourth lane shows that its neighbours
    // do not disturb it.
    float times[4] = {nan, inf, -inf, 0.3f}, randoms[4] = {0, 0, 0, 0}, out[4];
    EvaluateMinMaxCurve(c, times, randoms, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

TEST(MinMaxCurve, ResetFlattensCurvesAndInstallsTheRamp)
{
    MinMaxCurve c;
    SetCurveKeys(c, kMinMaxCurveRandomBetweenCurves, {{0, 3, 0, 0}, {1, 4, 0, 0}}, {{0, 1, 0, 0}, {1, 2, 0, 0}});
    // The reset keeps both records and makes their keys a flat 1. The new value 5 goes into scalar
    // and not into the keys.
    ResetMinMaxCurve(c, kMinMaxCurveScalar, 5.0f);
    ASSERT_NE(c.maxCurve, nullptr);
    ASSERT_NE(c.minCurve, nullptr);
    for (CurveWithPolynomial* record : {c.maxCurve, c.minCurve})
    {
        ASSERT_EQ(record->curve.m_Curve.size(), 2u);
        EXPECT_EQ(record->curve.m_Curve[0].value, 1.0f);
        EXPECT_EQ(record->curve.m_Curve[1].value, 1.0f);
    }
    EXPECT_FALSE(c.IsOptimized());
    // In curve mode the reset puts in a ramp from 0 with slope 1, so with scalar 1 the value
    // equals the time.
    ResetMinMaxCurve(c, kMinMaxCurveCurve, 1.0f);
    EXPECT_TRUE(c.IsOptimized());
    EXPECT_EQ(c.maxCurve->curve.m_Curve[0].value, 0.0f);
    EXPECT_EQ(c.maxCurve->curve.m_Curve[0].outSlope, 1.0f);
    EXPECT_FLOAT_EQ(EvaluateMinMaxCurve(c, 0.5f, 0.0f), 0.5f);

    // A copy gets a curve record of its own, so the two objects do not share keys.
    MinMaxCurve copy = c;
    EXPECT_NE(copy.maxCurve, c.maxCurve);
    EXPECT_FLOAT_EQ(EvaluateMinMaxCurve(copy, 0.25f, 0.0f), 0.25f);
}

TEST(MinMaxCurve, IntegralRanges)
{
    struct Case
    {
        uint16_t mode;
        float minScalar, scalar;
        FloatRange single, twice;
    };
    // A constant v integrates to v * t and then to v * t^2 / 2, so -2 covers -2 to 0 and then -1
    // to 0. For two scalars the expected range runs between their two end values, without the 0 at
    // the start, and is put in order even though minScalar is the larger one here: 1 to 3, then
    // 0.5 to 1.5.
    const Case cases[] = {
        {kMinMaxCurveScalar, 0, -2, {-2, 0}, {-1, 0}},
        {kMinMaxCurveScalar, 0, 4, {0, 4}, {0, 2}},
        {kMinMaxCurveRandomBetweenScalars, 3, 1, {1, 3}, {0.5f, 1.5f}},
    };
    for (const Case& c : cases)
    {
        MinMaxCurve curve;
        ResetMinMaxCurve(curve, c.mode, c.scalar);
        // Set after the reset, which takes only the one scalar.
        curve.minScalar = c.minScalar;
        FloatRange single = MinMaxCurveIntegralRange(curve), twice = MinMaxCurveDoubleIntegralRange(curve);
        EXPECT_EQ(single.min, c.single.min);
        EXPECT_EQ(single.max, c.single.max);
        EXPECT_EQ(twice.min, c.twice.min);
        EXPECT_EQ(twice.max, c.twice.max);
    }
    // A constant -1 curve, optimised and through the piecewise form (four keys).
    MinMaxCurve flat;
    SetCurveKeys(flat, kMinMaxCurveCurve, {{0, -1, 0, 0}, {1, -1, 0, 0}});
    MinMaxCurve flatKeys;
    SetCurveKeys(flatKeys, kMinMaxCurveCurve, {{0, -1, 0, 0}, {0.2f, -1, 0, 0}, {0.7f, -1, 0, 0}, {1, -1, 0, 0}});
    ASSERT_FALSE(flatKeys.IsOptimized());
    for (const MinMaxCurve* c : {&flat, &flatKeys})
    {
        FloatRange single = MinMaxCurveIntegralRange(*c), twice = MinMaxCurveDoubleIntegralRange(*c);
        // The integral of -1 falls from 0 at the start to -1 at t = 1, so the maximum is exactly
        // 0. Integrating once more gives -t^2 / 2, which ends at -0.5.
        EXPECT_NEAR(single.min, -1.0f, 1e-5f);
        EXPECT_EQ(single.max, 0.0f);
        EXPECT_NEAR(twice.min, -0.5f, 1e-5f);
    }
}

TEST(MinMaxCurve, ValueRangeOfAKeyedCurveFindsTheTurningPoint)
{
    AnimationCurve curve;
    SetKeys(curve, {{0, 0, 0, 4}, {1, 0, -4, 0}}); // a hump peaking at t = 0.5 with value 1
    // The range starts inside out so that the first value met replaces both ends. The curve is 4t
    // - 4t^2, which is 0 at both keys, so looking at the keys alone would miss the maximum of 1.
    FloatRange range = {INFINITY, -INFINITY};
    CurveExtendValueRange(range, curve);
    EXPECT_FLOAT_EQ(range.min, 0.0f);
    EXPECT_NEAR(range.max, 1.0f, 1e-5f);
}

TEST(MinMaxCurveStoredForm, ReadsEachMode)
{
    struct Case
    {
        const char* fixture;
        uint16_t mode;
        float scalar, minScalar;
        bool hasMax, hasMin;
        float time, random, value;
    };
    // The last column follows from the others: for random scalars it is 2 + (4 - 2) * 0.5 = 3. In
    // the row with two curves, minScalar is 7 although that mode does not use it, and it must
    // still survive reading and writing.
    const Case cases[] = {
        {"MinMaxCurveScalar.hex", 0, 5, 2, false, false, 0.7f, 0.3f, 5.0f},
        {"MinMaxCurveCurve.hex", 1, 2, 0, true, false, 0.5f, 0.0f, 1.0f},
        {"MinMaxCurveRandomCurves.hex", 2, 3, 7, true, true, 0.5f, 0.5f, 1.5f},
        {"MinMaxCurveRandomScalars.hex", 3, 4, 2, false, false, 0.1f, 0.5f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t> bytes = Fixture(c.fixture);
        MinMaxCurve curve;
        ASSERT_TRUE(ReadValueFromMemory(curve, bytes.data(), bytes.size()));
        EXPECT_EQ(curve.mode, c.mode);
        EXPECT_EQ(curve.scalar, c.scalar);
        EXPECT_EQ(curve.minScalar, c.minScalar);
        EXPECT_EQ(curve.maxCurve != nullptr, c.hasMax) << "reading creates only the records the mode uses";
        EXPECT_EQ(curve.minCurve != nullptr, c.hasMin);
        // The test never calls Rebuild, so reading must leave the polynomial ready for the modes
        // that use a curve.
        EXPECT_EQ(curve.IsOptimized(), c.hasMax);
        EXPECT_FLOAT_EQ(EvaluateMinMaxCurve(curve, c.time, c.random), c.value);
        dynamic_array<uint8_t> written(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(curve, written));
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), bytes) << "writes back what it read";
    }
}

// This object still holds a curve record from its earlier mode, while the fixture describes one
// without. Equal bytes show that the mode decides what is stored, not which records happen to be
// in memory.
TEST(MinMaxCurveStoredForm, ScalarModesStoreEmptyCurvesInPlaceOfTheirRecords)
{
    MinMaxCurve c;
    SetCurveKeys(c, kMinMaxCurveCurve, {{0, 3, 0, 0}, {1, 4, 0, 0}});
    ResetMinMaxCurve(c, kMinMaxCurveScalar, 5.0f);
    c.minScalar = 2.0f;
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(c, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), Fixture("MinMaxCurveScalar.hex"));
}

TEST(MinMaxCurveStoredForm, VersionOneKeptRandomScalarsAsCurves)
{
    // Builds the present layout and then changes only the version of the root node. The same bytes
    // can thus be read under both versions, and any difference comes from the conversion.
    MinMaxCurve shape;
    TypeTree tree;
    BuildTypeTree(shape, "MinMaxCurve", tree, 0);
    tree.Node(0).m_Version = 1;
    Bytes old;
    // The fields are the mode, two bytes of padding, scalar 3, minScalar 0, the maximum curve at 2
    // and the minimum curve at 0.5. Version 1 multiplies each curve by the scalar, giving 3 * 2 =
    // 6 and 3 * 0.5 = 1.5, and the stored minScalar is not used.
    old.U16(kMinMaxCurveRandomBetweenScalars).U16(0).F32(3.0f).F32(0.0f).Curve({2.0f}).Curve({0.5f});
    MinMaxCurve c;
    ConvertingRead(c, "MinMaxCurve", tree, old.data);
    EXPECT_FLOAT_EQ(c.minScalar, 1.5f);
    EXPECT_FLOAT_EQ(c.scalar, 6.0f);
    EXPECT_EQ(c.mode, kMinMaxCurveRandomBetweenScalars);

    // The same record at the current version keeps its scalars.
    tree.Node(0).m_Version = 2;
    MinMaxCurve current;
    ConvertingRead(current, "MinMaxCurve", tree, old.data);
    EXPECT_EQ(current.scalar, 3.0f);
    EXPECT_EQ(current.minScalar, 0.0f);
}

TEST(MinMaxCurveStoredForm, DamagedRecordsReadWithoutHarm)
{
    LogCapture log;
    const std::vector<uint8_t> good = Fixture("MinMaxCurveRandomCurves.hex");
    // A step of 7 makes the cuts fall inside fields as well as between them, and the first cut
    // leaves no bytes at all.
    for (size_t cut = 0; cut < good.size(); cut += 7)
    {
        MinMaxCurve c;
        EXPECT_FALSE(ReadValueFromMemory(c, good.data(), cut)) << "cut at " << cut;
        // The value does not matter here; a curve left half filled by a failed read must still be
        // usable.
        EvaluateMinMaxCurve(c, 0.5f, 0.5f);
    }
    // The mode word is then 65535 and must be brought back into the known modes, whose highest
    // value is 3. Whether the read reports success is left open.
    std::vector<uint8_t> ones(good.size(), 0xFF);
    MinMaxCurve c;
    ReadValueFromMemory(c, ones.data(), ones.size());
    EXPECT_LE(c.mode, kMinMaxCurveRandomBetweenScalars);
    EvaluateMinMaxCurve(c, 0.5f, 0.5f);
}

// ---- MinMaxGradient ----

uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

TEST(MinMaxGradient, EvaluatesEachMode)
{
    MinMaxGradient fresh;
    // Colours are packed with red in the lowest byte and alpha in the highest.
    EXPECT_EQ(EvaluateMinMaxGradient(fresh, 0.3f, 0.6f), 0xFFFFFFFFu);

    MinMaxGradient colors;
    MinMaxGradientSetMode(colors, kMinMaxGradientRandomBetweenColors);
    colors.minColor = ColorRGBA(0, 0, 0, 0);
    colors.maxColor = ColorRGBA(1, 1, 1, 1);
    struct Blend
    {
        float random;
        uint32_t channel;
    };
    // The blend is done in bytes and does not quite reach maxColor: random 1 gives 254, not 255.
    // Code that needs the exact end colour cannot count on it here.
    for (Blend b : {Blend{0.5f, 127}, Blend{0.0f, 0}, Blend{1.0f, 254}})
        EXPECT_EQ(EvaluateMinMaxGradient(colors, 0.0f, b.random), Rgba(b.channel, b.channel, b.channel, b.channel)) << b.random;

    // A random colour from a fixed gradient ignores the age.
    MinMaxGradient pick;
    MinMaxGradientSetMode(pick, kMinMaxGradientRandomColor);
    Gradient& g = MinMaxGradientGetMaxGradient(pick);
    g.m_Mode = 1;
    g.m_Keys[0] = ColorRGBA(1, 0, 0, 1);
    g.m_Keys[1] = ColorRGBA(0, 1, 0, 1);
    // Key times run from 0 to 65535, so 32768 is about the middle. Random 0.25 falls before it and
    // takes red, and 0.75 falls after it and takes green.
    g.m_ColorTimes[0] = 32768;
    float times[4] = {0.0f, 0.3f, 0.6f, 1.0f}, randoms[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    uint32_t out[4];
    EvaluateMinMaxGradient4(pick, times, randoms, out);
    for (uint32_t c : out)
        EXPECT_EQ(c, out[0]);
    // The mask drops alpha, because only the colours are being compared.
    EXPECT_EQ(EvaluateMinMaxGradient(pick, 0.0f, 0.75f) & 0xFFFFFFu, Rgba(0, 255, 0, 0));

    // NaN colours and times stay in range.
    MinMaxGradient bad;
    // NaN and -1 become 0 and 2 becomes 255, so a bad channel does not spill into its neighbours
    // when packed.
    bad.maxColor = ColorRGBA(std::numeric_limits<float>::quiet_NaN(), 2.0f, -1.0f, 1.0f);
    EXPECT_EQ(EvaluateMinMaxGradient(bad, std::numeric_limits<float>::quiet_NaN(), 0.0f), Rgba(0, 255, 0, 255));
}

// Only mode 0 blends: every other stored mode word takes the key at or after the time, in each mode that
// reads a gradient.
TEST(MinMaxGradient, GradientsBlendOnlyInBlendMode)
{
    // Only the mode and the two colours are set; the key times and counts stay as a new Gradient
    // has them.
    auto keyed = [](Gradient& g, int32_t gradientMode) {
        g.m_Mode = gradientMode;
        g.m_Keys[0] = ColorRGBA(0, 0, 0, 1);
        g.m_Keys[1] = ColorRGBA(1, 1, 1, 1);
    };
    struct Case
    {
        int32_t gradientMode;
        uint32_t channel; // at time (or random) 0.5
    };
    // Blending halfway inside a gradient gives 128, while blending halfway between two colours
    // gave 127 above. The two round differently, so their expected values cannot be swapped.
    for (const Case c : {Case{kGradientModeBlend, 128}, Case{kGradientModeFixed, 255}, Case{2, 255}, Case{-1, 255}})
    {
        SCOPED_TRACE(c.gradientMode);
        Gradient plain;
        keyed(plain, c.gradientMode);
        const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        uint32_t out[4];
        GradientEvaluateBytes4(plain, half, out);
        EXPECT_EQ(out[0], Rgba(c.channel, c.channel, c.channel, 255));
        for (const uint16_t mode : {kMinMaxGradientGradient, kMinMaxGradientRandomColor})
        {
            MinMaxGradient g;
            MinMaxGradientSetMode(g, mode);
            keyed(MinMaxGradientGetMaxGradient(g), c.gradientMode);
            // Time and random are both 0.5, so the same result is right whether the mode reads the
            // gradient by age or by random number.
            EXPECT_EQ(EvaluateMinMaxGradient(g, 0.5f, 0.5f), Rgba(c.channel, c.channel, c.channel, 255)) << mode;
        }
        // Between two gradients with random 0: the min gradient alone, by its own mode.
        MinMaxGradient two;
        MinMaxGradientSetMode(two, kMinMaxGradientRandomBetweenGradients);
        keyed(MinMaxGradientGetMinGradient(two), c.gradientMode);
        EXPECT_EQ(EvaluateMinMaxGradient(two, 0.5f, 0.0f), Rgba(c.channel, c.channel, c.channel, 255));
    }
}

// The sample tables the colour modules read agree with the full evaluation: within two levels per channel
// when blending (the blend weight is truncated to a byte), exactly when fixed, except that a fixed table's
// entries sit 1/65535 before their keys, so a time exactly on a key already takes the next one; times
// outside [0, 1] take the end colours.
TEST(MinMaxGradient, SampleTablesAgreeWithTheFullEvaluation)
{
    for (const int32_t mode : {kGradientModeBlend, kGradientModeFixed})
    {
        Gradient g;
        g.m_Mode = mode;
        g.m_Keys[0] = ColorRGBA(1.0f, 0.2f, 0.1f, 1.0f);
        g.m_Keys[1] = ColorRGBA(0.2f, 1.0f, 0.3f, 0.6f);
        g.m_Keys[2] = ColorRGBA(0.1f, 0.3f, 1.0f, 0.0f);
        // Colour and alpha keys share their times. The middle one, 20000 / 65535, is about
        // 0.30518, so the sample times 0.3051 and 0.31 lie on either side of it.
        g.m_ColorTimes[0] = g.m_AlphaTimes[0] = 0;
        g.m_ColorTimes[1] = g.m_AlphaTimes[1] = 20000;
        g.m_ColorTimes[2] = g.m_AlphaTimes[2] = 65535;
        g.m_NumColorKeys = g.m_NumAlphaKeys = 3;
        GradientSampleTable table;
        GradientBuildSampleTable(g, table);
        const float times[][4] = {{0.0f, 0.1f, 0.3051f, 0.31f}, {0.5f, 0.77f, 0.999f, 1.0f}, {-0.5f, 2.0f, 0.0f, 1.0f}};
        for (const auto& t : times)
        {
            uint32_t fromTable[4], full[4];
            EvaluateGradientSampleTable4(table, mode == kGradientModeFixed, t, fromTable);
            // The full evaluation gets times already clamped, but the table gets the raw ones and
            // must handle -0.5 and 2 by itself.
            const float clamped[4] = {std::clamp(t[0], 0.0f, 1.0f), std::clamp(t[1], 0.0f, 1.0f), std::clamp(t[2], 0.0f, 1.0f), std::clamp(t[3], 0.0f, 1.0f)};
            GradientEvaluateBytes4(g, clamped, full);
            for (int k = 0; k < 4; ++k)
            {
                // The first key lies exactly at 0, so at that time the fixed table has already
                // moved on to entry 1 while the full evaluation still gives key 0. A time of -0.5
                // does not come through here and must give the first colour.
                if (mode == kGradientModeFixed && t[k] == 0.0f)
                {
                    // The cast makes the shift unsigned, since an alpha of 128 or more moved up 24
                    // bits would not fit in a signed int.
                    EXPECT_EQ(fromTable[k], table.colors[1].r | table.colors[1].g << 8 | table.colors[1].b << 16 | static_cast<uint32_t>(table.colors[1].a) << 24);
                    continue;
                }
                // Compared channel by channel, because a difference of one level in a high byte
                // would look huge in the packed word.
                for (int shift = 0; shift < 32; shift += 8)
                {
                    const int a = static_cast<int>((fromTable[k] >> shift) & 0xFF), b = static_cast<int>((full[k] >> shift) & 0xFF);
                    EXPECT_LE(std::abs(a - b), mode == kGradientModeFixed ? 0 : 2) << "mode " << mode << " t " << t[k] << " channel " << shift / 8;
                }
            }
        }
    }
}

TEST(MinMaxGradient, ModeChangesKeepRecordsAndWritesStoreDefaults)
{
    MinMaxGradient g;
    MinMaxGradientSetMode(g, kMinMaxGradientRandomBetweenGradients);
    ASSERT_NE(g.minGradient, nullptr);
    // This change must not show up in the bytes below. Going back to a plain colour keeps the
    // gradient records in memory, but they are stored as defaults.
    MinMaxGradientGetMaxGradient(g).m_Keys[0] = ColorRGBA(0, 0, 0, 1);
    MinMaxGradientSetMode(g, kMinMaxGradientColor);
    EXPECT_NE(g.minGradient, nullptr);
    EXPECT_NE(g.maxGradient, nullptr);
    g.minColor = ColorRGBA(0, 0, 0, 1);
    g.maxColor = ColorRGBA(1, 0, 0, 1);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(g, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), Fixture("MinMaxGradientColor.hex"));
}

TEST(MinMaxGradientStoredForm, ReadsEachMode)
{
    struct Case
    {
        const char* fixture;
        uint16_t mode;
        bool hasMax, hasMin;
        float time, random;
        uint32_t color;
    };
    // The unused input is given a value too, so that a mode reading the wrong one would show: the
    // single gradient ignores random 0.9, and the random colour ignores time 0.9. Random 1 between
    // two colours again gives 254, while the alpha stays at 255.
    const Case cases[] = {
        {"MinMaxGradientColor.hex", 0, false, false, 0.5f, 0.5f, Rgba(255, 0, 0, 255)},
        {"MinMaxGradientGradient.hex", 1, true, false, 0.0f, 0.9f, Rgba(0, 0, 255, 255)},
        {"MinMaxGradientRandomColors.hex", 2, false, false, 0.3f, 1.0f, Rgba(254, 254, 254, 255)},
        {"MinMaxGradientRandomGradients.hex", 3, true, true, 0.3f, 0.0f, Rgba(255, 255, 255, 255)},
        {"MinMaxGradientRandomColor.hex", 4, true, false, 0.9f, 0.25f, Rgba(255, 0, 0, 255)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t> bytes = Fixture(c.fixture);
        MinMaxGradient g;
        ASSERT_TRUE(ReadValueFromMemory(g, bytes.data(), bytes.size()));
        EXPECT_EQ(g.mode, c.mode);
        EXPECT_EQ(g.maxGradient != nullptr, c.hasMax);
        EXPECT_EQ(g.minGradient != nullptr, c.hasMin);
        EXPECT_EQ(EvaluateMinMaxGradient(g, c.time, c.random), c.color);
        dynamic_array<uint8_t> written(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(g, written));
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), bytes);
    }
}

TEST(MinMaxGradientStoredForm, TypeTreeNamesTheFieldsInOrder)
{
    MinMaxGradient g;
    TypeTree tree;
    BuildTypeTree(g, "MinMaxGradient", tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(root.Type(), "MinMaxGradient");
    EXPECT_EQ(root.Version(), 2);
    struct Field
    {
        const char* name;
        const char* type;
    };
    // This is the order in which the fields are stored. The colours come minimum first but the
    // gradients maximum first, so the two pairs must not be assumed to match.
    const Field fields[] = {{"minMaxState", "UInt16"}, {"minColor", "ColorRGBA"}, {"maxColor", "ColorRGBA"}, {"maxGradient", "Gradient"},
        {"minGradient", "Gradient"}};
    ASSERT_EQ(root.ChildCount(), 5u);
    TypeTreeIterator node = root.FirstChild();
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(node);
        EXPECT_STREQ(node.Name(), f.name);
        EXPECT_STREQ(node.Type(), f.type);
        node = node.Next();
    }
    const TypeTreeIterator state = root.FirstChild();
    EXPECT_EQ(state.ByteSize(), 2);
    EXPECT_NE(state.MetaFlags() & kAlignBytesFlag, 0u) << "the mode is followed by alignment to 4 bytes";
    const TypeTreeIterator color = state.Next();
    // Each colour is stored as four floats here, unlike the single packed word that version 1
    // used.
    ASSERT_EQ(color.ChildCount(), 4u);
    TypeTreeIterator channel = color.FirstChild();
    for (const char* name : {"r", "g", "b", "a"})
    {
        EXPECT_STREQ(channel.Name(), name);
        EXPECT_STREQ(channel.Type(), "float");
        channel = channel.Next();
    }
}

TEST(MinMaxGradientStoredForm, VersionOneKeptPackedColours)
{
    // Stored data: mode 2, then minColor packed as red; maxColor missing keeps opaque white.
    TypeTree v1;
    // The tree is put together by hand because version 1 differs in its fields, so changing the
    // version number alone would not be enough. Children are added in the order of their bytes.
    v1.Node(0).m_Version = 1;
    v1.SetName(0, "Base");
    v1.SetTypeName(0, "MinMaxGradient");
    v1.Node(0).m_ByteSize = -1;
    uint32_t mode = v1.AddChild(0);
    v1.SetName(mode, "minMaxState");
    v1.SetTypeName(mode, "UInt16");
    v1.Node(mode).m_ByteSize = 2;
    // This flag is why the data below has two bytes of padding after the mode; without them the
    // colour would be read from the wrong place.
    v1.Node(mode).m_MetaFlag = kAlignBytesFlag;
    uint32_t minColor = v1.AddChild(0);
    v1.SetName(minColor, "minColor");
    v1.SetTypeName(minColor, "ColorRGBA");
    v1.Node(minColor).m_ByteSize = 4;
    v1.Node(minColor).m_Version = 2;
    // A single child named rgba, in place of the channels r, g, b and a, marks the colour as
    // packed.
    uint32_t rgba = v1.AddChild(minColor);
    v1.SetName(rgba, "rgba");
    v1.SetTypeName(rgba, "unsigned int");
    v1.Node(rgba).m_ByteSize = 4;
    Bytes data;
    data.U16(kMinMaxGradientRandomBetweenColors).U16(0).U32(0xFF0000FFu);
    MinMaxGradient g;
    // Starts as transparent black, so the opaque white expected at the end can only have been put
    // there by the read.
    g.maxColor = ColorRGBA(0, 0, 0, 0);
    ConvertingRead(g, "MinMaxGradient", v1, data.data);
    EXPECT_EQ(g.mode, kMinMaxGradientRandomBetweenColors);
    EXPECT_EQ(ColorFloatToBytes(g.minColor), 0xFF0000FFu);
    EXPECT_EQ(ColorFloatToBytes(g.maxColor), 0xFFFFFFFFu);
}
} // namespace
