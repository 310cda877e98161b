#pragma once
// The value behind most particle settings: a constant, a curve over normalised age, or a per-particle
// random pick between two constants or two curves. Curves live on the heap and keep a two-piece
// polynomial copy (scaled by `scalar`) so that jobs evaluate them without key searches.
#include <cmath>
#include <cstdint>

#include "Modules/Particles/PolynomialCurve.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"

enum MinMaxCurveMode : uint16_t
{
    kMinMaxCurveScalar = 0,
    kMinMaxCurveCurve = 1,
    kMinMaxCurveRandomBetweenCurves = 2,
    kMinMaxCurveRandomBetweenScalars = 3,
};

struct alignas(16) CurveWithPolynomial
{
    AnimationCurve curve;
    OptimizedCurve polynomial;
};

struct OptimizedPolynomialCurvePair
{
    OptimizedCurve max;
    OptimizedCurve min;
};

struct PiecewisePolynomialCurvePair
{
    PolynomialCurve max;
    PolynomialCurve min;
};

struct MinMaxCurve
{
    enum : uint8_t { kOptimized = 1 };

    MinMaxCurve();
    ~MinMaxCurve();
    MinMaxCurve(const MinMaxCurve& other);
    MinMaxCurve& operator=(const MinMaxCurve& other);

    bool IsOptimized() const { return (flags & kOptimized) != 0; }
    void SetOptimized(bool on) { flags = on ? (flags | kOptimized) : (flags & ~kOptimized); }
    // Rebuilds the polynomials and stores the result in the flag.
    void Rebuild();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    uint16_t mode;
    uint8_t flags;
    float minScalar;
    float scalar;
    CurveWithPolynomial* minCurve;
    CurveWithPolynomial* maxCurve;
};

void MinMaxCurveDestroy(MinMaxCurve& curve);
void ResetMinMaxCurve(MinMaxCurve& curve, uint16_t mode, float value);
CurveWithPolynomial& MinMaxCurveGetMaxCurve(MinMaxCurve& curve);
CurveWithPolynomial& MinMaxCurveGetMinCurve(MinMaxCurve& curve);
void MinMaxCurveFlattenMaxCurve(MinMaxCurve& curve);
void MinMaxCurveFlattenMinCurve(MinMaxCurve& curve);
bool BuildMinMaxCurvePolynomials(MinMaxCurve& curve);
// Four lanes: lane k at normalised time times[k] with random factor randoms[k]. Non-finite times clamp
// into [0, 1] before any key search.
void EvaluateMinMaxCurveGeneral(const MinMaxCurve& curve, const float times[4], const float randoms[4], float out[4]);
// The same; the common case, one curve in closed form at finite times, is evaluated in line, since the
// modules call this once per group of four particles.
inline void EvaluateMinMaxCurve(const MinMaxCurve& curve, const float times[4], const float randoms[4], float out[4])
{
    if (curve.mode == kMinMaxCurveCurve && curve.IsOptimized() && curve.maxCurve && std::isfinite(times[0]) && std::isfinite(times[1]) &&
        std::isfinite(times[2]) && std::isfinite(times[3]))
    {
        EvaluateOptimizedCurve4(curve.maxCurve->polynomial, times, out);
        return;
    }
    EvaluateMinMaxCurveGeneral(curve, times, randoms, out);
}

// EvaluateMinMaxCurve for the many groups of one module call: the closed form's coefficients are broadcast
// once, here, instead of being reloaded for every group (the particle arrays the loop writes could alias
// the curve as far as the compiler knows).
class MinMaxCurveLanes
{
public:
    explicit MinMaxCurveLanes(const MinMaxCurve& curve) : m_Curve(curve)
    {
        m_Fast = curve.mode == kMinMaxCurveCurve && curve.IsOptimized() && curve.maxCurve;
        if (m_Fast)
            m_Lanes = OptimizedCurveLanes(curve.maxCurve->polynomial);
    }
    void Evaluate(const float times[4], const float randoms[4], float out[4]) const
    {
        if (m_Fast && std::isfinite(times[0]) && std::isfinite(times[1]) && std::isfinite(times[2]) && std::isfinite(times[3]))
            m_Lanes.Evaluate(times, out);
        else
            EvaluateMinMaxCurveGeneral(m_Curve, times, randoms, out);
    }

private:
    const MinMaxCurve& m_Curve;
    OptimizedCurveLanes m_Lanes;
    bool m_Fast;
};
float EvaluateMinMaxCurve(const MinMaxCurve& curve, float time, float random);
// The keyed curves whatever the state: the max curve times "scalar", blended with the min curve times
// "scalar" in state 2 (an absent curve reads 0). For modules that pick the form by another curve's state.
void EvaluateMinMaxCurveKeyed(const MinMaxCurve& curve, const float times[4], const float randoms[4], float out[4]);
// Times made safe for a segment search: non-finite ones clamp into [0, 1], NaN reads as the start.
void SanitizeMinMaxCurveTimes(const float times[4], float out[4]);
// Only while the optimised flag is set.
void MinMaxCurveGetPolynomialPair(OptimizedPolynomialCurvePair& out, const MinMaxCurve& curve);
void PolynomialPairIntegrate(OptimizedPolynomialCurvePair& pair);
void PolynomialPairDoubleIntegrate(OptimizedPolynomialCurvePair& pair);
void MinMaxCurveGetPiecewisePair(PiecewisePolynomialCurvePair& out, const MinMaxCurve& curve);
void PiecewisePairIntegrate(PiecewisePolynomialCurvePair& pair);
void PiecewisePairDoubleIntegrate(PiecewisePolynomialCurvePair& pair);
FloatRange MinMaxCurveIntegralRange(const MinMaxCurve& curve);
FloatRange MinMaxCurveDoubleIntegralRange(const MinMaxCurve& curve);
void CurveExtendValueRange(FloatRange& range, const AnimationCurve& curve);

// The transfers of every kind (type tree, binary read and write, converting read, reference remap).
#include "Modules/Particles/MinMaxCurveTransfer.h"
