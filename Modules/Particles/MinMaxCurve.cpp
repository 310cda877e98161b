/*
 * Builds, copies and evaluates particle settings that are a constant, a curve or a random blend of
 * two. Curve records are created lazily, owned by their MinMaxCurve and deep-copied with it. The
 * keys hold the editable shape; Rebuild bakes keys and scalar into polynomials and records in the
 * optimised flag whether that worked. Evaluation then takes the polynomials if the flag is set and
 * falls back to the keys otherwise. Any change to keys, scalar or mode therefore needs a Rebuild
 * before the next evaluation. The range functions integrate temporary copies, so the curve itself
 * stays untouched.
 */
#include "Modules/Particles/MinMaxCurve.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
CurveWithPolynomial* NewCurveRecord()
{
    // The alignment matches the record's alignas(16), and the label must be the one
    // DeleteCurveRecord frees with.
    void* memory = AllocateWithLabel(sizeof(CurveWithPolynomial), 16, kMemParticles, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    CurveWithPolynomial* record = new (memory) CurveWithPolynomial();
    record->curve.m_Curve.set_label(kMemDynamicArray);
    record->polynomial = OptimizedCurve{};
    return record;
}

// Takes the pointer by reference and nulls it, so destroying the same curve twice does nothing the
// second time.
void DeleteCurveRecord(CurveWithPolynomial*& record)
{
    if (record == nullptr)
        return;
    record->~CurveWithPolynomial();
    FreeWithLabel(record, kMemParticles);
    record = nullptr;
}

// Gives null for a null source and also when the allocation fails. The curve is copied field by
// field, so the new record starts with its own fresh evaluation cache.
CurveWithPolynomial* CopyCurveRecord(const CurveWithPolynomial* source)
{
    if (source == nullptr)
        return nullptr;
    CurveWithPolynomial* record = NewCurveRecord();
    if (record)
    {
        record->curve.m_Curve = source->curve.m_Curve;
        record->curve.m_PreInfinity = source->curve.m_PreInfinity;
        record->curve.m_PostInfinity = source->curve.m_PostInfinity;
        record->curve.m_RotationOrder = source->curve.m_RotationOrder;
        record->polynomial = source->polynomial;
    }
    return record;
}

// Replaces all keys with two. The caches must be reset afterwards, since they may describe a
// segment of the old keys.
void SetKeys(AnimationCurve& curve, const Keyframe& a, const Keyframe& b)
{
    curve.m_Curve.clear();
    // A fresh record's keys would otherwise be allocated twice, growing to one key and then to two.
    curve.m_Curve.reserve(2);
    curve.m_Curve.push_back(a);
    curve.m_Curve.push_back(b);
    curve.ResetCaches();
}

// Stores the shape 0 or 1 and leaves the size to the multiplication by scalar: a scalar of 5 gives
// keys at 1, which evaluate to 1 * 5 = 5. The polynomial is not touched, so the caller has to
// rebuild it.
void Flatten(CurveWithPolynomial& record, float scalar)
{
    float v = std::fabs(scalar) > 0.000001f ? 1.0f : 0.0f;
    SetKeys(record.curve, Keyframe{0.0f, v, 0.0f, 0.0f}, Keyframe{1.0f, v, 0.0f, 0.0f});
}

// Non-finite times would defeat the segment search; NaN reads as the start.
inline float SanitizeTime(float t)
{
    // Tested first because clamp compares, and comparisons with NaN are false, so NaN would pass
    // through it unchanged.
    if (std::isnan(t))
        return 0.0f;
    return std::clamp(t, 0.0f, 1.0f);
}

// Finite times pass unchanged even outside [0, 1], so a time of 1.5 stays 1.5, while plus infinity
// becomes 1 and minus infinity 0.
inline float SanitizeTimeIfNeeded(float t) { return std::isfinite(t) ? t : SanitizeTime(t); }

// The keyed-curve path mutates the curve's evaluation cache; one system's job owns its curves.
float EvaluateKeyed(const CurveWithPolynomial* record, float t)
{
    if (record == nullptr)
        return 0.0f;
    return CurveEvaluate(const_cast<AnimationCurve&>(record->curve), nullptr, t);
}
} // namespace

// The pointers must be null and the flags set before the reset runs, because it tests the pointers
// and changes single bits of the flags.
MinMaxCurve::MinMaxCurve() : mode(kMinMaxCurveScalar), flags(0), minScalar(1.0f), scalar(1.0f), minCurve(nullptr), maxCurve(nullptr)
{
    ResetMinMaxCurve(*this, kMinMaxCurveScalar, 1.0f);
}

MinMaxCurve::~MinMaxCurve() { MinMaxCurveDestroy(*this); }

// Copying the flag is valid because each polynomial is copied along with its keys; no rebuild is
// needed.
MinMaxCurve::MinMaxCurve(const MinMaxCurve& other)
    : mode(other.mode), flags(other.flags), minScalar(other.minScalar), scalar(other.scalar), minCurve(CopyCurveRecord(other.minCurve)),
      maxCurve(CopyCurveRecord(other.maxCurve))
{
}

MinMaxCurve& MinMaxCurve::operator=(const MinMaxCurve& other)
{
    // Without this test, self-assignment would free the very records it is about to copy.
    if (this == &other)
        return *this;
    MinMaxCurveDestroy(*this);
    mode = other.mode;
    flags = other.flags;
    minScalar = other.minScalar;
    scalar = other.scalar;
    minCurve = CopyCurveRecord(other.minCurve);
    maxCurve = CopyCurveRecord(other.maxCurve);
    return *this;
}

void MinMaxCurve::Rebuild() { SetOptimized(BuildMinMaxCurvePolynomials(*this)); }

void MinMaxCurveDestroy(MinMaxCurve& curve)
{
    DeleteCurveRecord(curve.minCurve);
    DeleteCurveRecord(curve.maxCurve);
}

// Creates the record on first use, flat at the current scalar but without a built polynomial. The
// reference lasts until the curve is destroyed or assigned to.
CurveWithPolynomial& MinMaxCurveGetMaxCurve(MinMaxCurve& curve)
{
    if (curve.maxCurve == nullptr)
    {
        curve.maxCurve = NewCurveRecord();
        if (curve.maxCurve == nullptr)
            __builtin_trap(); // out of memory, already reported by the memory manager
        MinMaxCurveFlattenMaxCurve(curve);
    }
    return *curve.maxCurve;
}

CurveWithPolynomial& MinMaxCurveGetMinCurve(MinMaxCurve& curve)
{
    if (curve.minCurve == nullptr)
    {
        curve.minCurve = NewCurveRecord();
        if (curve.minCurve == nullptr)
            __builtin_trap(); // out of memory, already reported by the memory manager
        MinMaxCurveFlattenMinCurve(curve);
    }
    return *curve.minCurve;
}

// Acts on an existing record and never creates one, so constants can be reset without allocating.
void MinMaxCurveFlattenMaxCurve(MinMaxCurve& curve)
{
    if (curve.maxCurve)
        Flatten(*curve.maxCurve, curve.scalar);
}

void MinMaxCurveFlattenMinCurve(MinMaxCurve& curve)
{
    if (curve.minCurve)
        Flatten(*curve.minCurve, curve.minScalar);
}

// Existing records are flattened first; the curve modes then replace the flat keys they use with a
// ramp from 0 to 1, so the evaluated curve ends at the given value.
void ResetMinMaxCurve(MinMaxCurve& curve, uint16_t mode, float value)
{
    curve.mode = mode;
    curve.SetOptimized(false);
    curve.minScalar = curve.scalar = value;
    MinMaxCurveFlattenMinCurve(curve);
    MinMaxCurveFlattenMaxCurve(curve);
    if (mode == kMinMaxCurveCurve || mode == kMinMaxCurveRandomBetweenCurves)
    {
        const Keyframe ramp0 = {0.0f, 0.0f, 0.0f, 1.0f};
        const Keyframe ramp1 = {1.0f, 1.0f, 1.0f, 0.0f};
        SetKeys(MinMaxCurveGetMaxCurve(curve).curve, ramp0, ramp1);
        if (mode == kMinMaxCurveRandomBetweenCurves)
            SetKeys(MinMaxCurveGetMinCurve(curve).curve, ramp0, ramp1);
    }
    curve.Rebuild();
}

// Gives false for the constant modes, which need no polynomials. One result covers both curves: if
// either cannot be built, evaluation uses the keys for both.
bool BuildMinMaxCurvePolynomials(MinMaxCurve& curve)
{
    if (curve.mode != kMinMaxCurveCurve && curve.mode != kMinMaxCurveRandomBetweenCurves)
        return false;
    CurveWithPolynomial& max = MinMaxCurveGetMaxCurve(curve);
    bool ok = BuildOptimizedCurve(max.polynomial, max.curve, curve.scalar);
    if (curve.mode == kMinMaxCurveCurve)
        return ok;
    // Fetched before the max curve's result is tested, so a random pair has both records even when
    // the build fails.
    CurveWithPolynomial& min = MinMaxCurveGetMinCurve(curve);
    if (!ok)
        return false;
    return BuildOptimizedCurve(min.polynomial, min.curve, curve.scalar);
}

void EvaluateMinMaxCurveGeneral(const MinMaxCurve& curve, const float times[4], const float randoms[4], float out[4])
{
    switch (curve.mode)
    {
    case kMinMaxCurveRandomBetweenScalars:
        // A random of 0 gives minScalar and 1 gives scalar: with 2 and 6, a random of 0.25 gives 2
        // + 0.25 * 4 = 3. Times are not read for constants.
        for (int k = 0; k < 4; ++k)
            out[k] = curve.minScalar + randoms[k] * (curve.scalar - curve.minScalar);
        return;
    case kMinMaxCurveScalar:
        out[0] = out[1] = out[2] = out[3] = curve.scalar;
        return;
    default:
        break;
    }
    float t[4];
    for (int k = 0; k < 4; ++k)
        t[k] = SanitizeTimeIfNeeded(times[k]);
    bool random = curve.mode == kMinMaxCurveRandomBetweenCurves;
    // The pointers are checked as well as the flag, since a copy whose allocation failed keeps the
    // flag but has no record.
    if (curve.IsOptimized() && curve.maxCurve && (!random || curve.minCurve))
    {
        // The scalar is already baked into the polynomials, so it must not be applied again. out
        // holds the max values until the blend overwrites them.
        EvaluateOptimizedCurve4(curve.maxCurve->polynomial, t, out);
        if (random)
        {
            float min[4];
            EvaluateOptimizedCurve4(curve.minCurve->polynomial, t, min);
            for (int k = 0; k < 4; ++k)
                out[k] = min[k] + randoms[k] * (out[k] - min[k]);
        }
        return;
    }
    EvaluateMinMaxCurveKeyed(curve, t, randoms, out);
}

// Can be called directly with raw times, so it sanitises them itself; times already sanitised by
// the general path come through unchanged.
void EvaluateMinMaxCurveKeyed(const MinMaxCurve& curve, const float times[4], const float randoms[4], float out[4])
{
    float t[4];
    SanitizeMinMaxCurveTimes(times, t);
    for (int k = 0; k < 4; ++k)
        out[k] = EvaluateKeyed(curve.maxCurve, t[k]) * curve.scalar;
    if (curve.mode == kMinMaxCurveRandomBetweenCurves)
        for (int k = 0; k < 4; ++k)
        {
            float min = EvaluateKeyed(curve.minCurve, t[k]) * curve.scalar;
            out[k] = min + randoms[k] * (out[k] - min);
        }
}

void SanitizeMinMaxCurveTimes(const float times[4], float out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = SanitizeTimeIfNeeded(times[k]);
}

// Fills four lanes with the same input and reads the first, so a single value follows the same
// path as a group.
float EvaluateMinMaxCurve(const MinMaxCurve& curve, float time, float random)
{
    float times[4] = {time, time, time, time}, randoms[4] = {random, random, random, random}, out[4];
    EvaluateMinMaxCurve(curve, times, randoms, out);
    return out[0];
}

// Without a second curve, min repeats max, so the callers can treat both halves alike and a merged
// range is just that of the one curve.
void MinMaxCurveGetPolynomialPair(OptimizedPolynomialCurvePair& out, const MinMaxCurve& curve)
{
    out.max = curve.maxCurve ? curve.maxCurve->polynomial : OptimizedCurve{};
    if (curve.mode == kMinMaxCurveRandomBetweenCurves && curve.minCurve)
        out.min = curve.minCurve->polynomial;
    else
        out.min = out.max;
}

void PolynomialPairIntegrate(OptimizedPolynomialCurvePair& pair)
{
    IntegrateOptimizedCurve(pair.max);
    IntegrateOptimizedCurve(pair.min);
}

void PolynomialPairDoubleIntegrate(OptimizedPolynomialCurvePair& pair)
{
    DoubleIntegrateOptimizedCurve(pair.max);
    DoubleIntegrateOptimizedCurve(pair.min);
}

// The counterpart built from the keys, for curves the optimised form cannot hold. An absent curve
// is read as one without keys.
void MinMaxCurveGetPiecewisePair(PiecewisePolynomialCurvePair& out, const MinMaxCurve& curve)
{
    AnimationCurve empty;
    BuildPolynomialCurve(out.max, curve.maxCurve ? curve.maxCurve->curve : empty, curve.scalar);
    if (curve.mode == kMinMaxCurveRandomBetweenCurves)
        BuildPolynomialCurve(out.min, curve.minCurve ? curve.minCurve->curve : empty, curve.scalar);
    else
        out.min = out.max;
}

void PiecewisePairIntegrate(PiecewisePolynomialCurvePair& pair)
{
    IntegratePolynomialCurve(pair.max);
    IntegratePolynomialCurve(pair.min);
}

void PiecewisePairDoubleIntegrate(PiecewisePolynomialCurvePair& pair)
{
    DoubleIntegratePolynomialCurve(pair.max);
    DoubleIntegratePolynomialCurve(pair.min);
}

namespace
{
FloatRange Merge(FloatRange a, FloatRange b) { return {std::min(a.min, b.min), std::max(a.max, b.max)}; }

// Each range function expects coefficients that were already integrated the matching number of
// times, so the integration has to come first.
FloatRange CurveIntegralRange(const MinMaxCurve& curve, bool twice)
{
    if (curve.IsOptimized())
    {
        OptimizedPolynomialCurvePair pair;
        MinMaxCurveGetPolynomialPair(pair, curve);
        if (twice)
        {
            PolynomialPairDoubleIntegrate(pair);
            return Merge(OptimizedCurveDoubleIntegralRange(pair.max), OptimizedCurveDoubleIntegralRange(pair.min));
        }
        PolynomialPairIntegrate(pair);
        return Merge(OptimizedCurveIntegralRange(pair.max), OptimizedCurveIntegralRange(pair.min));
    }
    PiecewisePolynomialCurvePair pair;
    MinMaxCurveGetPiecewisePair(pair, curve);
    if (twice)
    {
        PiecewisePairDoubleIntegrate(pair);
        return Merge(PolynomialCurveDoubleIntegralRange(pair.max), PolynomialCurveDoubleIntegralRange(pair.min));
    }
    PiecewisePairIntegrate(pair);
    return Merge(PolynomialCurveIntegralRange(pair.max), PolynomialCurveIntegralRange(pair.min));
}
} // namespace

FloatRange MinMaxCurveIntegralRange(const MinMaxCurve& curve)
{
    // A constant c integrates to c * t, which runs from 0 to c over the normalised age: a scalar
    // of -3 gives {-3, 0}.
    if (curve.mode == kMinMaxCurveScalar)
        return curve.scalar <= 0.0f ? FloatRange{curve.scalar, 0.0f} : FloatRange{0.0f, curve.scalar};
    if (curve.mode == kMinMaxCurveRandomBetweenScalars)
        return {std::min(curve.minScalar, curve.scalar), std::max(curve.minScalar, curve.scalar)};
    return CurveIntegralRange(curve, false);
}

FloatRange MinMaxCurveDoubleIntegralRange(const MinMaxCurve& curve)
{
    if (curve.mode == kMinMaxCurveScalar)
    {
        // The double integral of c is c * t * t / 2, which reaches c / 2 at age 1: a scalar of 4
        // gives {0, 2}.
        float half = curve.scalar * 0.5f;
        return curve.scalar <= 0.0f ? FloatRange{half, 0.0f} : FloatRange{0.0f, half};
    }
    if (curve.mode == kMinMaxCurveRandomBetweenScalars)
    {
        float a = curve.minScalar * 0.5f, b = curve.scalar * 0.5f;
        return {std::min(a, b), std::max(a, b)};
    }
    return CurveIntegralRange(curve, true);
}

// Widens the caller's range, which must hold a starting value already; a curve without keys leaves
// it as it is. Values are those of the keys, without any MinMaxCurve scalar.
void CurveExtendValueRange(FloatRange& range, const AnimationCurve& curve)
{
    size_t keys = curve.m_Curve.size();
    if (keys == 0)
        return;
    auto widen = [&](float v) {
        range.min = std::min(range.min, v);
        range.max = std::max(range.max, v);
    };
    widen(curve.m_Curve[0].value);
    if (keys == 1)
        return;
    for (size_t i = 0; i + 1 < keys; ++i)
    {
        AnimationCurveCacheFloat cache;
        CurveCalculateSegmentCache(curve, cache, static_cast<int32_t>(i), static_cast<int32_t>(i + 1), 0.0f);
        // The segment is a cubic in x, the time since its left key, with the highest power first.
        const float a = cache.coeff[0], b = cache.coeff[1], c = cache.coeff[2], d = cache.coeff[3];
        auto value = [&](float x) { return ((a * x + b) * x + c) * x + d; };
        float roots[2];
        int count = 0;
        // Extremes inside a segment lie where the slope 3a x^2 + 2b x + c is zero. With a near 0
        // it is linear, and dividing by 6a would blow up. For a = 0, b = -1, c = 1, d = 0 the root
        // is 0.5 and the value 0.25, above both ends at 0.
        if (std::fabs(3.0f * a) < 0.00001f)
        {
            if (std::fabs(2.0f * b) > 0.00001f)
                roots[count++] = -c / (2.0f * b);
        }
        else
        {
            float disc = 4.0f * b * b - 12.0f * a * c;
            if (disc >= 0.0f)
            {
                float root = std::sqrt(disc);
                roots[count++] = (-2.0f * b + root) / (6.0f * a);
                roots[count++] = (-2.0f * b - root) / (6.0f * a);
            }
        }
        float width = curve.m_Curve[i + 1].time - curve.m_Curve[i].time;
        // A root outside the segment belongs to a part of the cubic that the curve never shows, so
        // it must not widen the range.
        for (int r = 0; r < count; ++r)
            if (roots[r] >= 0.0f && curve.m_Curve[i].time + roots[r] < curve.m_Curve[i + 1].time)
                widen(value(roots[r]));
        // Adds the segment's right end; the left end came from the previous segment or the first
        // key.
        widen(value(std::max(width, 0.0f)));
    }
}
