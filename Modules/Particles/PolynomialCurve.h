#pragma once
// Closed forms of particle curves: a curve over normalised age turned once into cubic pieces that can be
// evaluated, integrated and bounded without key searches. Coefficients are stored highest power first.
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Runtime/Foundation/Math/AnimationCurve.h"

// Two cubic pieces split at splitTime: segment 0 in u = t, segment 1 in u = t - splitTime.
struct OptimizedCurve
{
    float segments[2][4];
    float splitTime;
    float integralAtSplit; // written by double integration only
};

// Up to 8 pieces, each in u = t - start of the piece (the end of the one before, 0 for the first).
struct PolynomialCurve
{
    static constexpr int kMaxSegments = 8;
    float segments[kMaxSegments][4];
    float integralOffset[kMaxSegments];
    float doubleIntegralOffset[kMaxSegments];
    float endTime[kMaxSegments];
    int32_t segmentCount;
};

struct FloatRange
{
    float min;
    float max;
};

bool IsOptimizableCurve(const AnimationCurve& curve);
// False, leaving `out` untouched, when the curve does not fit two pieces over [0, 1].
bool BuildOptimizedCurve(OptimizedCurve& out, const AnimationCurve& curve, float factor);
float EvaluateOptimizedCurve(const OptimizedCurve& curve, float t);
// The two pieces' coefficients broadcast to four lanes, for evaluating many groups of four.
struct OptimizedCurveLanes
{
#if defined(__SSE2__)
    __m128 split = _mm_setzero_ps(), first[4] = {}, second[4] = {};
    OptimizedCurveLanes() = default;
    explicit OptimizedCurveLanes(const OptimizedCurve& curve) : split(_mm_set1_ps(curve.splitTime))
    {
        for (int i = 0; i < 4; ++i)
        {
            first[i] = _mm_set1_ps(curve.segments[0][i]);
            second[i] = _mm_set1_ps(curve.segments[1][i]);
        }
    }
    void Evaluate(const float t[4], float out[4]) const
    {
        const __m128 time = _mm_loadu_ps(t);
        const __m128 late = _mm_cmpgt_ps(time, split);
        const __m128 u = _mm_sub_ps(time, _mm_and_ps(late, split));
        auto c = [&](int i) { return _mm_or_ps(_mm_and_ps(late, second[i]), _mm_andnot_ps(late, first[i])); };
        __m128 v = c(0);
        v = _mm_add_ps(_mm_mul_ps(v, u), c(1));
        v = _mm_add_ps(_mm_mul_ps(v, u), c(2));
        v = _mm_add_ps(_mm_mul_ps(v, u), c(3));
        _mm_storeu_ps(out, v);
    }
#else
    OptimizedCurve curve = {};
    OptimizedCurveLanes() = default;
    explicit OptimizedCurveLanes(const OptimizedCurve& c) : curve(c) {}
    void Evaluate(const float t[4], float out[4]) const
    {
        for (int k = 0; k < 4; ++k)
            out[k] = EvaluateOptimizedCurve(curve, t[k]);
    }
#endif
};

// Four finite times at once, each lane exactly as EvaluateOptimizedCurve: the piece is chosen by a lane
// mask rather than a branch.
inline void EvaluateOptimizedCurve4(const OptimizedCurve& curve, const float t[4], float out[4]) { OptimizedCurveLanes(curve).Evaluate(t, out); }
void IntegrateOptimizedCurve(OptimizedCurve& curve);
void DoubleIntegrateOptimizedCurve(OptimizedCurve& curve);
float EvaluateOptimizedIntegral(const OptimizedCurve& integral, float t);
float EvaluateOptimizedDoubleIntegral(const OptimizedCurve& doubleIntegral, float t);
FloatRange OptimizedCurveIntegralRange(const OptimizedCurve& integral);
FloatRange OptimizedCurveDoubleIntegralRange(const OptimizedCurve& doubleIntegral);

// 0 representable; 1 needs a leading piece but wraps before; 2 needs a trailing piece but wraps after;
// 3 more than 8 pieces.
int ClassifyPolynomialCurve(const AnimationCurve& curve);
// Writes at most 8 pieces; callers classify first. Always true.
bool BuildPolynomialCurve(PolynomialCurve& out, const AnimationCurve& curve, float factor);
void IntegratePolynomialCurve(PolynomialCurve& curve);
void DoubleIntegratePolynomialCurve(PolynomialCurve& curve);
void EvaluatePolynomialIntegral4(const PolynomialCurve& integral, const float times[4], float out[4]);
void EvaluatePolynomialDoubleIntegral4(const PolynomialCurve& doubleIntegral, const float times[4], float out[4]);
FloatRange PolynomialCurveIntegralRange(const PolynomialCurve& integral);
FloatRange PolynomialCurveDoubleIntegralRange(const PolynomialCurve& doubleIntegral);

// Real roots of a x^3 + b x^2 + c x + d; returns their count (0 to 3).
int SolveCubic(float roots[3], float a, float b, float c, float d);
void ExpandRange4(FloatRange& range, const float values[4]);
