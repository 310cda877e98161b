/*
 * Turns an animation curve into cubic pieces, then evaluates, integrates and bounds them with
 * plain arithmetic. Building comes first; integration then rewrites the same coefficients in
 * place, so an object holds either the curve, its integral or its double integral, and nothing in
 * it records which. Callers must therefore integrate a freshly built curve once and use the
 * matching evaluator and range function. Integrated pieces are stored without their common factor
 * of u or u squared, which the evaluators multiply back in.
 */
#include "Modules/Particles/PolynomialCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The Hermite cubic between keys `left` and `right`, highest power first.
void SegmentCubic(const AnimationCurve& curve, int32_t left, int32_t right, float out[4])
{
    AnimationCurveCacheFloat cache;
    CurveCalculateSegmentCache(curve, cache, left, right, 0.0f);
    for (int i = 0; i < 4; ++i)
        out[i] = cache.coeff[i];
}

inline float Horner(const float c[4], float u) { return ((c[0] * u + c[1]) * u + c[2]) * u + c[3]; }

void Scale(float c[4], float a, float b, float cc, float d)
{
    c[0] *= a;
    c[1] *= b;
    c[2] *= cc;
    c[3] *= d;
}

// The argument order matters: with the stored bound first, std::min and std::max keep it when v is
// NaN.
void Widen(FloatRange& range, float v)
{
    range.min = std::min(range.min, v);
    range.max = std::max(range.max, v);
}

// Segment width's single integral of an unscaled cubic.
float SegmentIntegral(const float c[4], float w) { return w * (c[3] + w * (c[2] / 2.0f + w * (c[1] / 3.0f + w * c[0] / 4.0f))); }

// The integral's turning points are the zeros of the cubic before integration; after the (1/4, 1/3,
// 1/2, 1) scaling that cubic is 4a x^3 + 3b x^2 + 2c x + d.
template<class IntegralAt>
void WidenByTurningPoints(FloatRange& range, const float integrated[4], float start, float end, IntegralAt integralAt)
{
    // Multiplying by 4, 3 and 2 undoes the integration scaling. For the curve 1 - 2t the stored
    // terms are -1 and 1, the root is 0.5 and the integral there is 0.25, while both ends give 0;
    // checking the ends alone would miss that peak.
    float roots[3];
    int count = SolveCubic(roots, 4.0f * integrated[0], 3.0f * integrated[1], 2.0f * integrated[2], integrated[3]);
    for (int i = 0; i < count; ++i)
    {
        // Roots are relative to the piece, so they are shifted to curve time and dropped when they
        // fall outside it. The start needs no check of its own: it is the end of the piece before,
        // or time 0, where the integral is the 0 that the callers' range begins with.
        float t = start + roots[i];
        if (start <= t && t < end)
            Widen(range, integralAt(t));
    }
    Widen(range, integralAt(end));
}

int SegmentFor(const PolynomialCurve& curve, float t)
{
    // A time exactly on a boundary belongs to the earlier piece, and one past the last end falls
    // through to the last piece.
    for (int i = 0; i < curve.segmentCount; ++i)
        if (t <= curve.endTime[i])
            return i;
    return curve.segmentCount - 1;
}

float SegmentStart(const PolynomialCurve& curve, int i) { return i == 0 ? 0.0f : curve.endTime[i - 1]; }

float PiecewiseIntegralAt(const PolynomialCurve& curve, float t)
{
    int i = SegmentFor(curve, t);
    float u = t - SegmentStart(curve, i);
    // The area of all earlier pieces plus this piece's own, whose missing factor u is restored
    // here.
    return curve.integralOffset[i] + u * Horner(curve.segments[i], u);
}

float PiecewiseDoubleIntegralAt(const PolynomialCurve& curve, float t)
{
    int i = SegmentFor(curve, t);
    float u = t - SegmentStart(curve, i);
    // The earlier pieces' integral carries on through this piece as a constant rate, hence the
    // term linear in u.
    return curve.doubleIntegralOffset[i] + curve.integralOffset[i] * u + u * u * Horner(curve.segments[i], u);
}

// Needs the unscaled coefficients, so it must run before Scale. The last piece's area is not added
// because no piece follows to use it.
void FillIntegralOffsets(PolynomialCurve& curve)
{
    float sum = 0.0f;
    for (int i = 0; i < curve.segmentCount; ++i)
    {
        curve.integralOffset[i] = sum;
        if (i + 1 < curve.segmentCount)
            sum += SegmentIntegral(curve.segments[i], curve.endTime[i] - SegmentStart(curve, i));
    }
}
} // namespace

bool IsOptimizableCurve(const AnimationCurve& curve)
{
    size_t keys = curve.m_Curve.size();
    if (keys > 3)
        return false;
    if (keys < 2)
        return true;
    // The end keys may miss 0 and 1 by 0.0001, since two pieces leave no room for a constant
    // lead-in or tail.
    return std::fabs(curve.m_Curve[0].time) <= 0.0001f && std::fabs(curve.m_Curve[keys - 1].time - 1.0f) <= 0.0001f;
}

bool BuildOptimizedCurve(OptimizedCurve& out, const AnimationCurve& curve, float factor)
{
    if (!IsOptimizableCurve(curve))
        return false;
    std::memset(out.segments, 0, sizeof(out.segments));
    out.splitTime = 1.0f;
    out.integralAtSplit = 0.0f;
    size_t keys = curve.m_Curve.size();
    if (keys == 0)
        return true;
    if (keys == 1)
    {
        // Both pieces get the constant, so the value is the same on either side of the split.
        out.segments[0][3] = out.segments[1][3] = curve.m_Curve[0].value * factor;
        return true;
    }
    SegmentCubic(curve, 0, 1, out.segments[0]);
    // With two keys the split stays at 1 and the second piece is a copy that is evaluated only for
    // times beyond 1.
    if (keys == 3)
    {
        SegmentCubic(curve, 1, 2, out.segments[1]);
        out.splitTime = curve.m_Curve[1].time;
    }
    else
        std::memcpy(out.segments[1], out.segments[0], sizeof(out.segments[0]));
    // Scaling every coefficient scales the whole curve, and so any integral later taken from it.
    for (auto& segment : out.segments)
        for (float& c : segment)
            c *= factor;
    return true;
}

float EvaluateOptimizedCurve(const OptimizedCurve& curve, float t)
{
    return t <= curve.splitTime ? Horner(curve.segments[0], t) : Horner(curve.segments[1], t - curve.splitTime);
}

void IntegrateOptimizedCurve(OptimizedCurve& curve)
{
    // The integral of a u^3 + b u^2 + c u + d is u (a/4 u^3 + b/3 u^2 + c/2 u + d). Keeping the
    // bracket alone lets it still fit four coefficients.
    for (auto& segment : curve.segments)
        Scale(segment, 1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 1.0f);
}

void DoubleIntegrateOptimizedCurve(OptimizedCurve& curve)
{
    // Must come before the scaling, because SegmentIntegral expects the original cubic.
    curve.integralAtSplit = SegmentIntegral(curve.segments[0], curve.splitTime);
    for (auto& segment : curve.segments)
        Scale(segment, 1.0f / 20.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 2.0f);
}

float EvaluateOptimizedIntegral(const OptimizedCurve& integral, float t)
{
    // Splits t into the time spent in each piece: with a split at 0.5, t = 0.8 gives g = 0.5 and f
    // = 0.3, and t = 0.3 gives g = 0.3 and f = 0, which cancels the second term.
    float g = std::min(t, integral.splitTime);
    float f = std::max(t - integral.splitTime, 0.0f);
    return g * Horner(integral.segments[0], g) + f * Horner(integral.segments[1], f);
}

float EvaluateOptimizedDoubleIntegral(const OptimizedCurve& doubleIntegral, float t)
{
    float g = std::min(t, doubleIntegral.splitTime);
    float f = std::max(t - doubleIntegral.splitTime, 0.0f);
    // For a constant 2 split at 0.5, t = 1 gives 0.25 for the first piece, 0.5 * 1 for the
    // integral carried over the split and 0.25 for the second: 1 in total, as t squared gives.
    return g * g * Horner(doubleIntegral.segments[0], g) + f * doubleIntegral.integralAtSplit + f * f * Horner(doubleIntegral.segments[1], f);
}

FloatRange OptimizedCurveIntegralRange(const OptimizedCurve& integral)
{
    FloatRange range = {0.0f, 0.0f};
    auto at = [&](float t) { return EvaluateOptimizedIntegral(integral, t); };
    WidenByTurningPoints(range, integral.segments[0], 0.0f, integral.splitTime, at);
    // When the split is 1 this span is empty, and only the value at 1 is widened in again.
    WidenByTurningPoints(range, integral.segments[1], integral.splitTime, 1.0f, at);
    return range;
}

FloatRange OptimizedCurveDoubleIntegralRange(const OptimizedCurve& doubleIntegral)
{
    FloatRange range = {0.0f, 0.0f};
    // The turning points of a double integral are zeros of a quartic, which SolveCubic can't find,
    // so the range comes from 20 samples, 0.05 to 1.00 in steps of 0.05.
    float times[4] = {0.05f, 0.10f, 0.15f, 0.20f};
    for (int group = 0; group < 5; ++group)
    {
        float values[4];
        for (int k = 0; k < 4; ++k)
            values[k] = EvaluateOptimizedDoubleIntegral(doubleIntegral, times[k]);
        ExpandRange4(range, values);
        for (float& t : times)
            t += 0.2f;
    }
    return range;
}

int ClassifyPolynomialCurve(const AnimationCurve& curve)
{
    size_t keys = curve.m_Curve.size();
    if (keys == 0)
        return 0;
    // Counts the pieces BuildPolynomialCurve would need, including constant ones before the first
    // key and after the last. Eight keys from 0.1 to 0.9 make 7 + 1 + 1 = 9, one too many, so the
    // result is 3.
    size_t segments = keys - 1;
    if (curve.m_Curve[0].time != 0.0f)
    {
        int32_t wrap = CurveGetPreInfinity(curve); // public values: 2 loop, 4 ping-pong
        // A looping or ping-pong curve is not constant outside its keys, so a flat piece can't
        // stand in for it.
        if (wrap == 2 || wrap == 4)
            return 1;
        ++segments;
    }
    if (curve.m_Curve[keys - 1].time != 1.0f)
    {
        int32_t wrap = CurveGetPostInfinity(curve);
        if (wrap == 2 || wrap == 4)
            return 2;
        ++segments;
    }
    return segments > PolynomialCurve::kMaxSegments ? 3 : 0;
}

bool BuildPolynomialCurve(PolynomialCurve& out, const AnimationCurve& curve, float factor)
{
    std::memset(&out, 0, sizeof(out));
    out.segmentCount = 1;
    out.endTime[0] = 1.01f;
    size_t keys = curve.m_Curve.size();
    if (keys <= 1)
    {
        // An empty curve counts as the constant 1, so the result is `factor` itself.
        out.segments[0][3] = (keys == 0 ? 1.0f : curve.m_Curve[0].value) * factor;
        return true;
    }
    const int kMax = PolynomialCurve::kMaxSegments;
    int n = 0;
    if (curve.m_Curve[0].time != 0.0f)
    {
        // Only the constant term is set; the memset above left the higher powers at zero.
        out.segments[n][3] = curve.m_Curve[0].value;
        out.endTime[n] = curve.m_Curve[0].time;
        ++n;
    }
    for (size_t i = 0; i + 1 < keys && n < kMax; ++i, ++n)
    {
        SegmentCubic(curve, static_cast<int32_t>(i), static_cast<int32_t>(i + 1), out.segments[n]);
        out.endTime[n] = curve.m_Curve[i + 1].time;
    }
    if (curve.m_Curve[keys - 1].time != 1.0f && n < kMax)
    {
        out.segments[n][3] = curve.m_Curve[keys - 1].value;
        out.endTime[n] = 1.0f;
        ++n;
    }
    out.segmentCount = n;
    // The last end is pushed past 1 so that an age rounded slightly above 1 still lies inside the
    // last piece. Keys at 0.25 and 1 give a constant piece ending at 0.25 and a cubic ending at
    // 1.01. At least two keys remain here, so n is at least 1.
    out.endTime[n - 1] = 1.01f;
    for (int i = 0; i < n; ++i)
        for (float& c : out.segments[i])
            c *= factor;
    return true;
}

void IntegratePolynomialCurve(PolynomialCurve& curve)
{
    // The offsets come from the unscaled cubics, so this has to precede the loop.
    FillIntegralOffsets(curve);
    for (int i = 0; i < curve.segmentCount; ++i)
        Scale(curve.segments[i], 1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 1.0f);
}

void DoubleIntegratePolynomialCurve(PolynomialCurve& curve)
{
    FillIntegralOffsets(curve);
    for (int i = 0; i < curve.segmentCount; ++i)
        Scale(curve.segments[i], 1.0f / 20.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 2.0f);
    float sum = 0.0f;
    for (int i = 0; i < curve.segmentCount; ++i)
    {
        curve.doubleIntegralOffset[i] = sum;
        float w = std::max(curve.endTime[i] - SegmentStart(curve, i), 0.0f);
        // Uses the coefficients already scaled for double integration and the single-integral
        // offsets filled above; both must be ready before this loop. The sum is what
        // PiecewiseDoubleIntegralAt would give at the end of piece i.
        sum += curve.integralOffset[i] * w + w * w * Horner(curve.segments[i], w);
    }
}

void EvaluatePolynomialIntegral4(const PolynomialCurve& integral, const float times[4], float out[4])
{
    float last = integral.endTime[integral.segmentCount - 1];
    if (times[0] > last && times[1] > last && times[2] > last && times[3] > last)
    {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        return;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = PiecewiseIntegralAt(integral, times[k]);
}

void EvaluatePolynomialDoubleIntegral4(const PolynomialCurve& doubleIntegral, const float times[4], float out[4])
{
    float last = doubleIntegral.endTime[doubleIntegral.segmentCount - 1];
    if (times[0] > last && times[1] > last && times[2] > last && times[3] > last)
    {
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        return;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = PiecewiseDoubleIntegralAt(doubleIntegral, times[k]);
}

FloatRange PolynomialCurveIntegralRange(const PolynomialCurve& integral)
{
    FloatRange range = {0.0f, 0.0f};
    for (int i = 0; i < integral.segmentCount; ++i)
    {
        float start = SegmentStart(integral, i);
        // Leaves out the padding up to 1.01, which is not part of the curve's age range.
        float end = std::min(integral.endTime[i], 1.0f);
        const float* c = integral.segments[i];
        // Evaluates piece i directly, since SegmentFor would pick the earlier piece for a root
        // lying exactly on the start.
        auto at = [&](float t) {
            float u = t - start;
            return integral.integralOffset[i] + u * Horner(c, u);
        };
        WidenByTurningPoints(range, c, start, end, at);
    }
    return range;
}

FloatRange PolynomialCurveDoubleIntegralRange(const PolynomialCurve& doubleIntegral)
{
    FloatRange range = {0.0f, 0.0f};
    float times[4] = {0.05f, 0.10f, 0.15f, 0.20f};
    for (int group = 0; group < 5; ++group)
    {
        float values[4];
        EvaluatePolynomialDoubleIntegral4(doubleIntegral, times, values);
        ExpandRange4(range, values);
        for (float& t : times)
            t += 0.2f;
    }
    return range;
}

int SolveCubic(float roots[3], float a, float b, float c, float d)
{
    // A cubic term below 1e-4 is treated as absent, because the steps below divide by a.
    if (std::fabs(a) >= 1e-4f)
    {
        double da = a, db = b, dc = c, dd = d;
        // Substituting x = y - f removes the square term and leaves y^3 + 3g y + 2q = 0. The sign
        // of g^3 + q^2 then tells one real root (positive) from three (negative).
        double f = db / (3.0 * da);
        double g = dc / (3.0 * da) - f * f;
        double h = g * g * g;
        double q = dd / (2.0 * da) + f * f * f - dc * f / (2.0 * da);
        float x0;
        if (h + q * q > 0.0)
        {
            // Cardano's formula. For x^3 - 8, g is 0 and q is -4, so s is 8, r is 2 and the root
            // is 2.
            double s = std::sqrt(h + q * q) - q;
            // With g = 0 and q > 0 that cube root is 0 and r - g / r is 0 / 0; the other root of the
            // resolvent quadratic gives the same real root.
            if (s == 0.0)
                s = -std::sqrt(h + q * q) - q;
            double r = std::cbrt(s);
            x0 = static_cast<float>(r - g / r - f);
        }
        else if (h == 0.0)
            x0 = static_cast<float>(-f); // g = q = 0: a triple root, where the angle below is 0 / 0
        else
        {
            // Three real roots: h is negative here, so both square roots are real, and the cosine
            // form avoids complex numbers. For x^3 - x the angle is a right angle and the largest
            // root comes out as 1.
            double m = std::sqrt(-g);
            double phi = std::acos(-q / std::sqrt(-h));
            double k0 = 2.0 * m * std::cos(phi / 3.0) - f;
            double k1 = 2.0 * m * std::cos((phi + 6.2831854820251465) / 3.0) - f;
            double k2 = 2.0 * m * std::cos((phi + 12.566370964050293) / 3.0) - f;
            x0 = static_cast<float>(std::max(k0, std::max(k1, k2)));
        }
        roots[0] = x0;
        // Dividing out x0 leaves a x^2 + p x + r. For x^3 - x with x0 = 1 that is x^2 + x, which
        // yields 0 and -1.
        float p = x0 * a + b;
        float r = x0 * b + c + x0 * x0 * a;
        if (std::fabs(a) < 1e-5f)
        {
            if (std::fabs(p) > 1e-5f)
            {
                roots[1] = -r / p;
                return 2;
            }
            return 1;
        }
        float disc = p * p - 4.0f * a * r;
        if (disc < 0.0f)
            return 1;
        float root = std::sqrt(disc);
        roots[1] = (root - p) / (2.0f * a);
        roots[2] = (-root - p) / (2.0f * a);
        // Repeated roots are counted separately, so entries may be equal; widening a range twice
        // by one value changes nothing.
        return 3;
    }
    if (std::fabs(b) < 1e-5f)
    {
        if (std::fabs(c) > 1e-5f)
        {
            roots[0] = -d / c;
            return 1;
        }
        // A constant reports no roots even when it is zero. A flat integral then gets its range
        // from the piece ends alone.
        return 0;
    }
    float disc = c * c - 4.0f * b * d;
    if (disc < 0.0f)
        return 0;
    float root = std::sqrt(disc);
    roots[0] = (root - c) / (2.0f * b);
    roots[1] = (-root - c) / (2.0f * b);
    return 2;
}

// Only ever widens, so the caller must set a starting range first.
void ExpandRange4(FloatRange& range, const float values[4])
{
    for (int k = 0; k < 4; ++k)
        Widen(range, values[k]);
}
