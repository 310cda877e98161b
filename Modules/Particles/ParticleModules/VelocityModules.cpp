/*
 * Applies the velocity, force and speed limit modules to particle storage, and installs their
 * stages, resets, checks, bounds and serialization. VelocityOverLifetime adds to the animated
 * velocity and ForceOverLifetime to the particle's own velocity, both through ChooseAxesForm and
 * EvaluateAxes4. VelocityClosedForm and ForceClosedForm give the accumulated effect up to a
 * particle's present age in one go, using AxisIntegrals. LimitVelocity acts on the sum of both
 * velocities but writes back just the particle's own, so the animated part has to be in place
 * before it runs. Module vectors reach the simulation's space through
 * ComputeModuleToSimulationMatrix.
 */
#include "Modules/Particles/ParticleModules/VelocityModules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Modules/Particles/ParticleModules/ParticleLanes.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleTransfer.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

namespace
{
// The velocity and force salts are used by both the per-step function and its closed form. They
// must stay shared, or a particle's random pick would change between its emission and its first
// step.
constexpr uint32_t kVelocitySalt = 0xE0FBD834u;
constexpr uint32_t kForceSalt = 0x12460F3Bu;
constexpr uint32_t kLimitSalt = 0x13371337u;
constexpr uint32_t kDragSalt = 0xA6790296u;

// The stored layout common to the two modules that have three axis curves and a space flag. Order
// and names are part of the format.
template<class Module>
struct AxesFields
{
    template<class TransferFunction>
    static void Transfer(Module& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.x, "x");
        transfer.Transfer(m.y, "y");
        transfer.Transfer(m.z, "z");
        transfer.Transfer(m.inWorldSpace, "inWorldSpace");
        // VelocityModule has no such member; the constexpr test keeps this line from being
        // compiled for it.
        if constexpr (std::is_same_v<Module, ForceModule>)
            transfer.Transfer(m.randomizePerFrame, "randomizePerFrame");
        transfer.Align();
    }
};

struct ClampVelocityFields
{
    template<class TransferFunction>
    static void Transfer(ClampVelocityModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.x, "x");
        transfer.Transfer(m.y, "y");
        transfer.Transfer(m.z, "z");
        transfer.Transfer(m.magnitude, "magnitude");
        transfer.Transfer(m.separateAxis, "separateAxis");
        transfer.Transfer(m.inWorldSpace, "inWorldSpace");
        transfer.Transfer(m.multiplyDragByParticleSize, "multiplyDragByParticleSize");
        transfer.Transfer(m.multiplyDragByParticleVelocity, "multiplyDragByParticleVelocity");
        // Four bools in a row are followed by padding, so that dampen starts aligned.
        transfer.Align();
        transfer.Transfer(m.dampen, "dampen");
        transfer.Transfer(m.drag, "drag");
    }
};

// The reset hook for both axis modules. The cast relies on each instance being installed in the
// slot of its own module type.
template<class Module>
void ResetAxes(ParticleSystemModule& module)
{
    Module& m = static_cast<Module&>(module);
    m.enabled = false;
    m.inWorldSpace = false;
    for (MinMaxCurve* curve : {&m.x, &m.y, &m.z})
        ResetMinMaxCurve(*curve, kMinMaxCurveScalar, 0.0f);
    if constexpr (std::is_same_v<Module, ForceModule>)
        m.randomizePerFrame = false;
}

void ResetClampVelocity(ParticleSystemModule& module)
{
    ClampVelocityModule& m = static_cast<ClampVelocityModule&>(module);
    m.enabled = false;
    m.inWorldSpace = m.separateAxis = false;
    m.multiplyDragByParticleSize = m.multiplyDragByParticleVelocity = true;
    // LimitVelocity skips its limit pass at a dampen of 0 and its drag pass at a drag scalar of 0,
    // so with these two values the module leaves velocities alone even when enabled.
    m.dampen = 0.0f;
    ResetMinMaxCurve(m.drag, kMinMaxCurveScalar, 0.0f);
}

void CheckClampVelocity(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    ClampVelocityModule& m = static_cast<ClampVelocityModule&>(module);
    m.dampen = ClampParticleSetting(m.dampen, 0.0f, 1.0f);
    // Limits must not be negative, because LimitRule would carry a speed through zero: speed 3,
    // limit -2 and a full share give -2, a reversed particle.
    for (MinMaxCurve* curve : {&m.x, &m.y, &m.z, &m.magnitude})
        ClampParticleCurveScalar(*curve, 0.0f, INFINITY);
    // A negative drag would add speed in the drag pass instead of taking it away.
    ClampParticleCurveScalar(m.drag, 0.0f, 100000.0f);
}

// Drops the translation, since what is transformed here are velocities and displacements, which
// have a direction but no place.
Matrix3x3f Part3x3(const Matrix4x4f& m)
{
    Matrix3x3f out;
    Matrix3x3FromMatrix4x4(m, out);
    return out;
}

Vector3f Multiply(const Matrix3x3f& m, float x, float y, float z) { return m.MultiplyVector3(Vector3f(x, y, z)); }

// How the three axis curves of a module are evaluated, picked once per call by the state of x (whoever sets
// them gives all three one state; a stored file that mixes them is read by x's) and by whether all three
// carry their closed form.
enum class AxesForm
{
    TwoConstants,
    Constant,
    RandomCurves, // state 2, all three in closed form
    Curves,       // state 1, all three in closed form
    Keyed,        // a curve state with some curve lacking its closed form: every axis from its keys
};

AxesForm ChooseAxesForm(const MinMaxCurve* const curves[3])
{
    switch (curves[0]->mode)
    {
    case kMinMaxCurveRandomBetweenScalars:
        return AxesForm::TwoConstants;
    case kMinMaxCurveScalar:
        return AxesForm::Constant;
    default:
        break;
    }
    // One curve without its closed form sends all three axes to the keys. The null test matters as
    // much as the flag, because EvaluateAxes4 dereferences maxCurve without asking again.
    for (int a = 0; a < 3; ++a)
        if (!curves[a]->IsOptimized() || curves[a]->maxCurve == nullptr)
            return AxesForm::Keyed;
    return curves[0]->mode == kMinMaxCurveRandomBetweenCurves ? AxesForm::RandomCurves : AxesForm::Curves;
}

// Whether the caller has to draw random factors. For the keyed form the state of each curve is
// looked at, not just that of x, since there each curve is evaluated as it stands.
bool AxesFormUsesRandom(AxesForm form, const MinMaxCurve* const curves[3])
{
    switch (form)
    {
    case AxesForm::TwoConstants:
    case AxesForm::RandomCurves:
        return true;
    case AxesForm::Keyed:
        return curves[0]->mode == kMinMaxCurveRandomBetweenCurves || curves[1]->mode == kMinMaxCurveRandomBetweenCurves ||
            curves[2]->mode == kMinMaxCurveRandomBetweenCurves;
    default:
        return false;
    }
}

// The values of the three axes for four lanes at normalised times `times` with the random factors r.
void EvaluateAxes4(AxesForm form, const MinMaxCurve* const curves[3], const float times[4], const float r[3][4], float out[3][4])
{
    // Filled just for the two closed forms; the keyed form is handed the raw times, and the
    // constant forms read none.
    float t[4];
    if (form == AxesForm::RandomCurves || form == AxesForm::Curves)
        SanitizeMinMaxCurveTimes(times, t);
    for (int a = 0; a < 3; ++a)
    {
        const MinMaxCurve& c = *curves[a];
        switch (form)
        {
        case AxesForm::TwoConstants:
            // The scalar is the upper end: from 1 to 3 with a factor of 0.25 gives 1.5.
            for (int k = 0; k < 4; ++k)
                out[a][k] = c.minScalar + r[a][k] * (c.scalar - c.minScalar);
            break;
        case AxesForm::Constant:
            std::fill(out[a], out[a] + 4, c.scalar);
            break;
        case AxesForm::RandomCurves:
        {
            // An axis not itself in state 2 has no min form of its own: its max curve serves as both.
            const OptimizedCurve& low =
                c.mode == kMinMaxCurveRandomBetweenCurves && c.minCurve != nullptr ? c.minCurve->polynomial : c.maxCurve->polynomial;
            // out[a] holds the upper curve until the blend. Where `low` is the max curve as well,
            // the difference is 0 and the random factor has no effect.
            float min[4];
            EvaluateOptimizedCurve4(c.maxCurve->polynomial, t, out[a]);
            EvaluateOptimizedCurve4(low, t, min);
            for (int k = 0; k < 4; ++k)
                out[a][k] = min[k] + r[a][k] * (out[a][k] - min[k]);
            break;
        }
        case AxesForm::Curves:
            // x's state decides here, so an axis stored in state 2 beside an x in state 1 is read
            // from its max curve alone.
            EvaluateOptimizedCurve4(c.maxCurve->polynomial, t, out[a]);
            break;
        case AxesForm::Keyed:
            EvaluateMinMaxCurveKeyed(c, times, r[a], out[a]);
            break;
        }
    }
}

// Adds the module's velocity for this step to animatedVelocity. Keeping it apart from the
// particle's own velocity means that it does not build up from step to step through velocityX, Y
// and Z, and lets LimitVelocity take it out again.
void VelocityOverLifetime(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float)
{
    const VelocityModule& m = job.modules->velocity;
    Matrix3x3f M;
    ComputeModuleToSimulationMatrix(job, m.inWorldSpace, M);
    // The end may be given past the last particle; from here on it is a real bound for the arrays.
    to = std::min(to, p.GetParticleCount());
    const MinMaxCurve* const curves[3] = {&m.x, &m.y, &m.z};
    const AxesForm form = ChooseAxesForm(curves);
    const bool random = AxesFormUsesRandom(form, curves);
#if PARTICLE_LANES
    const bool closed = form == AxesForm::Curves;
    // Prepared once per call, and left as constructed unless `closed` holds, the one case that
    // reads them.
    OptimizedCurveLanes closedLanes[3];
    if (closed)
        for (int a = 0; a < 3; ++a)
            closedLanes[a] = OptimizedCurveLanes(curves[a]->maxCurve->polynomial);
    float* animated[3] = {p.animatedVelocityX.data(), p.animatedVelocityY.data(), p.animatedVelocityZ.data()};
#endif
    for (size_t g = from; g < to; g += 4)
    {
#if PARTICLE_LANES
        __m128 t;
        // The fast path needs a full group: for particles 0 to 9, the group from 8 holds two and
        // goes below. The size test comes before ParticleAgeTimes4, which would otherwise load
        // ages past the end. When that function returns false, the group also falls through to the
        // general path, which sanitizes its times.
        if (closed && g + 4 <= to && ParticleAgeTimes4(&p.ageNormalised[g], t))
        {
            const __m128 v[3] = {ParticleCurve4(closedLanes[0], t), ParticleCurve4(closedLanes[1], t), ParticleCurve4(closedLanes[2], t)};
            for (int row = 0; row < 3; ++row)
            {
                // One row of the matrix times the vector, for four particles at a time; the same
                // sum as Multiply gives in the general path.
                const __m128 w = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(M.Get(row, 0)), v[0]), _mm_mul_ps(_mm_set1_ps(M.Get(row, 1)), v[1])),
                    _mm_mul_ps(_mm_set1_ps(M.Get(row, 2)), v[2]));
                _mm_storeu_ps(animated[row] + g, _mm_add_ps(_mm_loadu_ps(animated[row] + g), w));
            }
            continue;
        }
#endif
        // Four particles at once; the randoms are drawn only for the forms that blend.
        const size_t lanes = std::min<size_t>(4, to - g);
        // The factors start at 0 so that the forms that draw nothing still pass defined values on.
        float times[4], r[3][4] = {}, v[3][4];
        for (size_t k = 0; k < 4; ++k)
        {
            // Spare lanes of a short group repeat its last particle, which keeps the reads within
            // the range; the write loop below stops at `lanes`.
            const size_t i = g + std::min(k, lanes - 1);
            times[k] = p.ageNormalised[i] * 0.01f;
            if (random)
            {
                float draws[3];
                DrawParticleRandom3(p.randomSeed[i], kVelocitySalt, draws);
                r[0][k] = draws[0], r[1][k] = draws[1], r[2][k] = draws[2];
            }
        }
        EvaluateAxes4(form, curves, times, r, v);
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            const Vector3f w = Multiply(M, v[0][k], v[1][k], v[2][k]);
            p.animatedVelocityX[i] += w.x;
            p.animatedVelocityY[i] += w.y;
            p.animatedVelocityZ[i] += w.z;
        }
    }
}

void ForceOverLifetime(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float* laneDt, float dt)
{
    // Not const, because drawing from m.random advances the generator kept in the module.
    ForceModule& m = job.modules->force;
    Matrix3x3f M;
    ComputeModuleToSimulationMatrix(job, m.inWorldSpace, M);
    to = std::min(to, p.GetParticleCount());
    const MinMaxCurve* const curves[3] = {&m.x, &m.y, &m.z};
    const AxesForm form = ChooseAxesForm(curves);
    for (size_t g = from; g < to; g += 4)
    {
        const size_t lanes = std::min<size_t>(4, to - g);
        // r needs no initial value: either the per-step draws or the per-particle draws below fill
        // its twelve entries.
        float times[4], r[3][4], f[3][4];
        // Per step: three values per lane for every group, whether the form uses them or not.
        if (m.randomizePerFrame)
            for (int a = 0; a < 3; ++a)
                ParticleRandom4Floats(m.random, r[a]);
        for (size_t k = 0; k < 4; ++k)
        {
            const size_t i = g + std::min(k, lanes - 1);
            times[k] = p.ageNormalised[i] * 0.01f;
            // Drawn from the seed, a particle's factors are the same at each step, so it follows
            // one curve between the two limits throughout its life.
            if (!m.randomizePerFrame)
            {
                float draws[3];
                DrawParticleRandom3(p.randomSeed[i], kForceSalt, draws);
                r[0][k] = draws[0], r[1][k] = draws[1], r[2][k] = draws[2];
            }
        }
        EvaluateAxes4(form, curves, times, r, f);
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            // laneDt is indexed by lane and not by particle, so it describes a single group; a
            // second group in the same call would get the same four times again.
            const float step = laneDt != nullptr ? laneDt[k] : dt;
            const Vector3f w = Multiply(M, f[0][k], f[1][k], f[2][k]) * step;
            p.velocityX[i] += w.x;
            p.velocityY[i] += w.y;
            p.velocityZ[i] += w.z;
        }
    }
}

// The integral (and double integral) over normalised age from 0 to t of one axis of a module, lane-wise.
// The state of x (`governing`) picks the form for every axis, as in the per-step update, so a particle
// advanced at its emission moves as the steps would have moved it. While all three curves carry their
// two-segment form the integrals come from it, as the step's values do; otherwise from the keys.
struct AxisIntegrals
{
    // Curves already integrated, one pair of members per form. Build fills the pair that `closed`
    // selects, and Evaluate reads that same pair.
    OptimizedPolynomialCurvePair closedSingle, closedTwice;
    PiecewisePolynomialCurvePair single, twice;
    bool curves = false;
    bool closed = false;
    bool twoConstants = false;
    // Must run before Evaluate. `allOptimized` has to cover the three axes together, and
    // `doubleToo` states whether J will be wanted.
    void Build(const MinMaxCurve& c, uint16_t governing, bool allOptimized, bool doubleToo)
    {
        twoConstants = governing == kMinMaxCurveRandomBetweenScalars;
        curves = governing == kMinMaxCurveCurve || governing == kMinMaxCurveRandomBetweenCurves;
        // Constants need no preparation; Evaluate integrates them by formula.
        if (!curves)
            return;
        closed = allOptimized;
        if (closed)
        {
            MinMaxCurveGetPolynomialPair(closedSingle, c);
            // Copied before the next line because integration works in place: the double integral
            // has to start from the plain curve, not from its first integral.
            closedTwice = closedSingle;
            PolynomialPairIntegrate(closedSingle);
            // Without doubleToo the second pair stays a plain copy and J carries no meaning, which
            // is why VelocityClosedForm discards it.
            if (doubleToo)
                PolynomialPairDoubleIntegrate(closedTwice);
            return;
        }
        MinMaxCurveGetPiecewisePair(single, c);
        twice = single;
        PiecewisePairIntegrate(single);
        if (doubleToo)
            PiecewisePairDoubleIntegrate(twice);
    }
    // I(t) and J(t) for one lane.
    void Evaluate(const MinMaxCurve& c, float t, float r, float& I, float& J) const
    {
        if (!curves)
        {
            // t^2 / 2 of each constant, the random pick blending the two double integrals.
            const float value = twoConstants ? c.minScalar + r * (c.scalar - c.minScalar) : c.scalar;
            I = t * value;
            const float high = 0.5f * t * t * c.scalar;
            if (!twoConstants)
            {
                J = high;
                return;
            }
            const float low = 0.5f * t * t * c.minScalar;
            J = low + r * (high - low);
            return;
        }
        float hi, lo, hi2, lo2;
        if (closed)
        {
            hi = EvaluateOptimizedIntegral(closedSingle.max, t);
            lo = EvaluateOptimizedIntegral(closedSingle.min, t);
            hi2 = EvaluateOptimizedDoubleIntegral(closedTwice.max, t);
            lo2 = EvaluateOptimizedDoubleIntegral(closedTwice.min, t);
        }
        else
        {
            // The key-based integrals work on four lanes, so the one time is repeated and lane 0
            // taken.
            const float times[4] = {t, t, t, t};
            float v[4][4];
            EvaluatePolynomialIntegral4(single.max, times, v[0]);
            EvaluatePolynomialIntegral4(single.min, times, v[1]);
            EvaluatePolynomialDoubleIntegral4(twice.max, times, v[2]);
            EvaluatePolynomialDoubleIntegral4(twice.min, times, v[3]);
            hi = v[0][0], lo = v[1][0], hi2 = v[2][0], lo2 = v[3][0];
        }
        // Here the axis's own state decides, not the governing one: an axis outside state 2 takes
        // its max integral and ignores r.
        const bool blend = c.mode == kMinMaxCurveRandomBetweenCurves;
        I = blend ? lo + r * (hi - lo) : hi;
        J = blend ? lo2 + r * (hi2 - lo2) : hi2;
    }
};

bool AllOptimized(const MinMaxCurve* const curves[3]) { return curves[0]->IsOptimized() && curves[1]->IsOptimized() && curves[2]->IsOptimized(); }

// Moves a particle by the module's velocity summed from birth to its present age, and adds the
// velocity at that age to animatedVelocity, as if the steps had already been run. It adds to the
// position, so running it twice on a particle would count the path twice.
void VelocityClosedForm(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float)
{
    const VelocityModule& m = job.modules->velocity;
    Matrix3x3f M;
    ComputeModuleToSimulationMatrix(job, m.inWorldSpace, M);
    const MinMaxCurve* curves[3] = {&m.x, &m.y, &m.z};
    AxisIntegrals integrals[3];
    // The false leaves out the double integral: a position follows from a velocity by integrating
    // once.
    for (int a = 0; a < 3; ++a)
        integrals[a].Build(*curves[a], m.x.mode, AllOptimized(curves), false);
    to = std::min(to, p.GetParticleCount());
    for (size_t i = from; i < to; ++i)
    {
        const float t = p.ageNormalised[i] * 0.01f;
        float r[3], d[3], v[3], unused;
        DrawParticleRandom3(p.randomSeed[i], kVelocitySalt, r);
        for (int a = 0; a < 3; ++a)
        {
            integrals[a].Evaluate(*curves[a], t, r[a], d[a], unused);
            // The integral runs over normalised age, so it is scaled by the lifetime. A constant
            // velocity of 2 at t = 0.25 gives 0.5; with a lifetime of 4 seconds the inverse is
            // 0.25 and the distance 2, one second of travel.
            d[a] /= p.inverseStartLifetime[i];
            v[a] = EvaluateMinMaxCurve(*curves[a], t, r[a]);
        }
        const Vector3f dp = Multiply(M, d[0], d[1], d[2]), dv = Multiply(M, v[0], v[1], v[2]);
        p.positionX[i] += dp.x, p.positionY[i] += dp.y, p.positionZ[i] += dp.z;
        p.animatedVelocityX[i] += dv.x, p.animatedVelocityY[i] += dv.y, p.animatedVelocityZ[i] += dv.z;
    }
}

// The counterpart for forces: the first integral gives the velocity gained since birth, the second
// the distance covered because of it. Both are added to what the particle already has.
void ForceClosedForm(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float)
{
    const ForceModule& m = job.modules->force;
    Matrix3x3f M;
    ComputeModuleToSimulationMatrix(job, m.inWorldSpace, M);
    const MinMaxCurve* curves[3] = {&m.x, &m.y, &m.z};
    AxisIntegrals integrals[3];
    for (int a = 0; a < 3; ++a)
        integrals[a].Build(*curves[a], m.x.mode, AllOptimized(curves), true);
    to = std::min(to, p.GetParticleCount());
    for (size_t i = from; i < to; ++i)
    {
        const float t = p.ageNormalised[i] * 0.01f;
        // The lifetime in seconds; the stored inverse must not be 0, or the results stop being
        // finite.
        const float T = 1.0f / p.inverseStartLifetime[i];
        float r[3], I[3], J[3];
        DrawParticleRandom3(p.randomSeed[i], kForceSalt, r);
        for (int a = 0; a < 3; ++a)
            integrals[a].Evaluate(*curves[a], t, r[a], I[a], J[a]);
        // Each integration over normalised age brings in the lifetime once, hence T for velocity
        // and T squared for distance. A constant force of 2 with T = 4 at t = 0.5, two seconds in,
        // gives a velocity of 4 x 1 = 4 and a distance of 16 x 0.25 = 4.
        const float T2 = T * T;
        const Vector3f dp = Multiply(M, T2 * J[0], T2 * J[1], T2 * J[2]), dv = Multiply(M, T * I[0], T * I[1], T * I[2]);
        p.positionX[i] += dp.x, p.positionY[i] += dp.y, p.positionZ[i] += dp.z;
        p.velocityX[i] += dv.x, p.velocityY[i] += dv.y, p.velocityZ[i] += dv.z;
    }
}

// A speed value c above the limit L moves the share f of the way down to it.
float LimitRule(float c, float L, float f) { return c > L ? c + f * (L - c) : c; }

// The values of a curve for the group of four particles from g (lanes past `to` repeat the last particle):
// the curve's form is picked once per call by `lanes` and evaluated four particles at a time.
void CurveForGroup(const MinMaxCurveLanes& lanes, bool random, uint32_t salt, const ParticleStorage& p, size_t g, size_t to, float out[4])
{
    float times[4], r[4] = {};
    for (size_t k = 0; k < 4; ++k)
    {
        // Needs g below `to`, as the callers' loops ensure; with `to` at 0 the unsigned
        // subtraction would wrap.
        const size_t i = std::min(g + k, to - 1);
        times[k] = p.ageNormalised[i] * 0.01f;
        if (random)
            r[k] = DrawParticleRandom(p.randomSeed[i], salt);
    }
    lanes.Evaluate(times, r, out);
}

// Two passes, the drag pass reading the velocities the limit pass wrote; a pass that does not run leaves
// `velocity` as it was.
void LimitVelocity(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float* laneDt, float dt)
{
    const ClampVelocityModule& m = job.modules->clampVelocity;
    to = std::min(to, p.GetParticleCount());
    if (m.dampen > 0.0f)
    {
        // An animated share above 1 is stored as it comes; the base stays at 0 so the power is defined.
        float f[4];
        // Dampen is the share removed per thirtieth of a second, and the power makes the result
        // independent of the step length: 0.5 gives 0.5 over 1/30 s and 0.75 over 1/15 s, the same
        // as two of the shorter steps.
        for (int k = 0; k < 4; ++k)
            f[k] = 1.0f - std::pow(1.0f - std::min(m.dampen, 1.0f), 30.0f * (laneDt != nullptr ? laneDt[k] : dt));
        const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
        Matrix3x3f into = Matrix3x3f::identity, back = Matrix3x3f::identity;
        // Just the per-axis limits depend on directions. The single limit measures the length of
        // the velocity as it stands in the simulation's space and needs no matrices.
        const bool convert = m.separateAxis && m.inWorldSpace != world;
        if (convert)
        {
            Matrix4x4f worldToLocal;
            InvertAffineMatrix(job.state->latestSimulationToWorld, worldToLocal);
            // `into` leads from the simulation's space to the space of the limits and `back`
            // returns: a world simulation with local limits goes through worldToLocal first.
            into = Part3x3(world ? worldToLocal : job.state->latestSimulationToWorld);
            back = Part3x3(world ? job.state->latestSimulationToWorld : worldToLocal);
        }
        const MinMaxCurveLanes magnitude(m.magnitude);
        const bool magnitudeRandom = MinMaxCurveUsesRandom(m.magnitude);
        for (size_t g = from; g < to; g += 4)
        {
            float L[4];
            // L stays unfilled with separate axes, where the branch below evaluates its own three
            // limits.
            if (!m.separateAxis)
                CurveForGroup(magnitude, magnitudeRandom, kLimitSalt, p, g, to, L);
            for (size_t k = 0, lanes = std::min<size_t>(4, to - g); k < lanes; ++k)
            {
                const size_t i = g + k;
                const Vector3f animated(p.animatedVelocityX[i], p.animatedVelocityY[i], p.animatedVelocityZ[i]);
                // The limit is for the speed the particle really moves at, so the animated part is
                // added before and subtracted after. Own 3 and animated 2 under a limit of 4 with
                // a full share make a total of 4, leaving 2 as the own velocity.
                Vector3f total = Vector3f(p.velocityX[i], p.velocityY[i], p.velocityZ[i]) + animated;
                if (!m.separateAxis)
                {
                    const float s2 = SqrMagnitude(total);
                    const float speed = s2 > 0.0f ? std::sqrt(s2) : 0.0f;
                    // Almost at rest the direction is taken as zero, not divided out of a tiny
                    // speed; the total then becomes zero as well.
                    const Vector3f direction = s2 > 1e-30f ? total / speed : Vector3f(0.0f, 0.0f, 0.0f);
                    total = direction * LimitRule(speed, L[k], f[k]);
                }
                else
                {
                    const float t = p.ageNormalised[i] * 0.01f;
                    float r[3];
                    DrawParticleRandom3(p.randomSeed[i], kLimitSalt, r);
                    // Limits and velocity have to be in one space before they are compared by
                    // axis.
                    const Vector3f u = convert ? into.MultiplyVector3(total) : total;
                    const float limits[3] = {EvaluateMinMaxCurve(m.x, t, r[0]), EvaluateMinMaxCurve(m.y, t, r[1]), EvaluateMinMaxCurve(m.z, t, r[2])};
                    Vector3f w;
                    for (int a = 0; a < 3; ++a)
                    {
                        // LimitRule works on a size, so the sign is set aside and put back; a
                        // component of 0 stays 0 whatever its limit.
                        const float sign = u[a] > 0.0f ? 1.0f : (u[a] < 0.0f ? -1.0f : 0.0f);
                        w[a] = sign * LimitRule(std::fabs(u[a]), limits[a], f[k]);
                    }
                    total = convert ? back.MultiplyVector3(w) : w;
                }
                p.velocityX[i] = total.x - animated.x;
                p.velocityY[i] = total.y - animated.y;
                p.velocityZ[i] = total.z - animated.z;
            }
        }
    }
    // The scalar decides for each state of the curve: at 0 the pass is skipped without evaluating
    // anything.
    if (m.drag.scalar != 0.0f)
    {
        const MinMaxCurveLanes drag(m.drag);
        const bool dragRandom = MinMaxCurveUsesRandom(m.drag);
        // The animated size counts when the storage carries one, otherwise the stored size.
        const bool animatedSize = p.hasCurrentSize;
        for (size_t g = from; g < to; g += 4)
        {
            float d[4];
            CurveForGroup(drag, dragRandom, kDragSalt, p, g, to, d);
            for (size_t k = 0, lanes = std::min<size_t>(4, to - g); k < lanes; ++k)
            {
                const size_t i = g + k;
                const Vector3f animated(p.animatedVelocityX[i], p.animatedVelocityY[i], p.animatedVelocityZ[i]);
                const Vector3f total = Vector3f(p.velocityX[i], p.velocityY[i], p.velocityZ[i]) + animated;
                float sizeFactor = 1.0f;
                if (m.multiplyDragByParticleSize)
                {
                    float size = animatedSize ? p.currentSizeX[i] : p.sizeX[i];
                    // With separate sizes per axis the largest one sets the drag.
                    if (p.has3DSize)
                        size = std::max({size, animatedSize ? p.currentSizeY[i] : p.sizeY[i], animatedSize ? p.currentSizeZ[i] : p.sizeZ[i]});
                    // The area of a circle with the size as its diameter: a size of 2 gives 1 x
                    // 3.1415927.
                    sizeFactor = (size * 0.5f) * (size * 0.5f * 3.1415927f);
                }
                const float s2 = SqrMagnitude(total);
                // The squared speed, so that doubling the speed makes the drag four times as
                // strong.
                const float velocityFactor = m.multiplyDragByParticleVelocity ? s2 : 1.0f;
                const float speed = s2 > 0.0f ? std::sqrt(s2) : 0.0f;
                const float step = laneDt != nullptr ? laneDt[k] : dt;
                // Speed 5 with drag 2, both factors 1 and a step of 0.1 becomes 4.8. Stopping at 0
                // matters for long steps or strong drag, where the difference would turn negative
                // and send the particle backwards.
                const float newSpeed = std::max(0.0f, speed - step * (velocityFactor * (d[k] * sizeFactor)));
                const Vector3f direction = speed > 1e-15f ? total / speed : Vector3f(0.0f, 0.0f, 0.0f);
                const Vector3f slowed = direction * newSpeed;
                p.velocityX[i] = slowed.x - animated.x;
                p.velocityY[i] = slowed.y - animated.y;
                p.velocityZ[i] = slowed.z - animated.z;
            }
        }
    }
}

// A world-space module's box is a world displacement: its eight corners turned into the simulation's
// space (rotation and scale only) bound it there.
void DisplacementBounds(float scale, const FloatRange* ranges, bool inWorldSpace, const Matrix4x4f& worldToSimulation, MinMaxBox& displacement)
{
    // Scales three ranges into a box. The scale must not be negative, or the minimum and maximum
    // would change places.
    for (int a = 0; a < 3; ++a)
    {
        displacement.m_Min[a] = scale * ranges[a].min;
        displacement.m_Max[a] = scale * ranges[a].max;
    }
    if (!inWorldSpace)
        return;
    const float inf = std::numeric_limits<float>::infinity();
    // An inside-out start, so that the first corner sets both ends.
    Vector3f lo(inf, inf, inf), hi(-inf, -inf, -inf);
    for (int corner = 0; corner < 8; ++corner)
    {
        // The three bits of `corner` choose between the ends: corner 5 takes the maximum of x, the
        // minimum of y and the maximum of z. All eight are needed because a rotation can make any
        // of them the outermost.
        const Vector3f c((corner & 1) ? displacement.m_Max.x : displacement.m_Min.x, (corner & 2) ? displacement.m_Max.y : displacement.m_Min.y,
            (corner & 4) ? displacement.m_Max.z : displacement.m_Min.z);
        const Vector3f t = worldToSimulation.MultiplyVector3(c);
        lo = Min(lo, t);
        hi = Max(hi, t);
    }
    displacement = MinMaxBox(lo, hi);
}

void VelocityBounds(const ParticleSystemModuleSet& modules, const Matrix4x4f& worldToSimulation, float lifetime, const FloatRange* ranges,
    MinMaxBox& displacement)
{
    // Velocity times lifetime is the furthest travel: a range of -1 to 2 over 5 seconds gives -5
    // to 10.
    DisplacementBounds(lifetime, ranges, modules.velocity.inWorldSpace, worldToSimulation, displacement);
}

void ForceBounds(const ParticleSystemModuleSet& modules, const Matrix4x4f& worldToSimulation, float lifetime, const FloatRange* ranges,
    MinMaxBox& displacement)
{
    // The lifetime enters squared, as in ForceClosedForm, because a force is integrated twice to
    // become a distance.
    DisplacementBounds(lifetime * lifetime, ranges, modules.force.inWorldSpace, worldToSimulation, displacement);
}

// Builds the enabled row and the three curve rows, the paths coming from the class name as
// written: VelocityModule gives "VelocityModule.x". Renaming the class in a use would therefore
// change its binding paths.
#define AXES_ROWS(Class, member) \
    PARTICLE_BIND_ENABLED(Class, member), PARTICLE_BIND_CURVE(#Class ".x", member.x), PARTICLE_BIND_CURVE(#Class ".y", member.y), \
        PARTICLE_BIND_CURVE(#Class ".z", member.z)
const ParticleBindingRow kVelocityModuleBindingRows[] = {AXES_ROWS(VelocityModule, velocity)};
const ParticleBindingRow kForceModuleBindingRows[] = {
    AXES_ROWS(ForceModule, force),
    PARTICLE_BIND_BOOL("ForceModule.randomizePerFrame", force.randomizePerFrame),
};
const ParticleBindingRow kClampVelocityModuleBindingRows[] = {
    AXES_ROWS(ClampVelocityModule, clampVelocity),
    PARTICLE_BIND_CURVE("ClampVelocityModule.magnitude", clampVelocity.magnitude),
    PARTICLE_BIND_FLOAT("ClampVelocityModule.dampen", clampVelocity.dampen),
    PARTICLE_BIND_CURVE("ClampVelocityModule.drag", clampVelocity.drag),
};
#undef AXES_ROWS
} // namespace

// The matrix that takes a module's vector to the simulation's space, one case for each pairing of
// the two space flags. It has no translation, so it suits velocities and forces but not positions.
void ComputeModuleToSimulationMatrix(const ParticleUpdateJobData& job, bool inWorldSpace, Matrix3x3f& out)
{
    const bool world = job.settings->simulationSpace == kParticleSimulationWorld;
    const Vector3f& scale = job.state->systemScale;
    if (world && !inWorldSpace)
        out = Part3x3(job.state->latestSimulationToWorld);
    else if (!world && inWorldSpace)
    {
        Matrix4x4f worldToLocal;
        InvertAffineMatrix(job.state->latestSimulationToWorld, worldToLocal);
        out = Part3x3(worldToLocal);
        // Scaling column c multiplies component c of the input before the rotation, so the
        // system's scale acts along the world axes in which the module's vector is given.
        for (int c = 0; c < 3; ++c)
            out.SetColumn(c, out.GetColumn(c) * scale[c]);
    }
    else if (world && inWorldSpace)
    {
        // Both are in world space, so no rotation is needed and the scale alone remains: a scale
        // of (2, 1, 1) turns (1, 1, 1) into (2, 1, 1).
        out = Matrix3x3f::zero;
        out.Get(0, 0) = scale.x;
        out.Get(1, 1) = scale.y;
        out.Get(2, 2) = scale.z;
    }
    else
        out = Matrix3x3f::identity;
}

PARTICLE_DEFINE_MODULE_BINDINGS(VelocityModule, kVelocityModuleBindingRows)
PARTICLE_DEFINE_MODULE_BINDINGS(ForceModule, kForceModuleBindingRows)
PARTICLE_DEFINE_MODULE_BINDINGS(ClampVelocityModule, kClampVelocityModuleBindingRows)

void InstallVelocityModules(ParticleModuleHooks& hooks)
{
    // The transfer, reset and stage entries must name matching module types, since the functions
    // behind them cast from the base class without a check.
    SetParticleModuleTransfer<VelocityModule, AxesFields<VelocityModule>>(hooks);
    SetParticleModuleTransfer<ForceModule, AxesFields<ForceModule>>(hooks);
    SetParticleModuleTransfer<ClampVelocityModule, ClampVelocityFields>(hooks);
    hooks.reset[kParticleModuleVelocityModule] = &ResetAxes<VelocityModule>;
    hooks.reset[kParticleModuleForceModule] = &ResetAxes<ForceModule>;
    hooks.reset[kParticleModuleClampVelocityModule] = &ResetClampVelocity;
    hooks.checkConsistency[kParticleModuleClampVelocityModule] = &CheckClampVelocity;
    hooks.stage[kParticleStageVelocity] = &VelocityOverLifetime;
    hooks.stage[kParticleStageForce] = &ForceOverLifetime;
    // Used on awake and on restart alike: the generator for per-step forces begins again from the
    // given seed, so the same seed gives the same sequence of draws.
    auto reseed = [](ParticleSystemModule& m, uint32_t seed) { static_cast<ForceModule&>(m).random.Seed(seed); };
    hooks.awake[kParticleModuleForceModule] = reseed;
    hooks.restart[kParticleModuleForceModule] = reseed;
    hooks.stage[kParticleStageClampVelocity] = &LimitVelocity;
    // The closed forms are stages of their own beside the per-step ones. Running both over the
    // same stretch of a particle's life would apply the module twice.
    hooks.stage[kParticleStageVelocityClosedForm] = &VelocityClosedForm;
    hooks.stage[kParticleStageForceClosedForm] = &ForceClosedForm;
    hooks.velocityBounds = &VelocityBounds;
    hooks.forceBounds = &ForceBounds;
    // The reader hands settings out as floats, so the flag becomes 1 or 0.
    RegisterParticleSettingReader(kParticleSettingClampMultiplyDragBySize,
        [](const ParticleSystemModuleSet& m) { return m.clampVelocity.multiplyDragByParticleSize ? 1.0f : 0.0f; });
}
