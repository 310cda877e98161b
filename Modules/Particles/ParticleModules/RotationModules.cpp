/*
 * Turns particles in two ways. The per-update stages add a signed curve value to angular velocity,
 * sampled by normalised age or by speed, and both run through one shared template. The closed-form
 * stage instead adds the whole swept angle to the rotation arrays, using integrals of the age
 * curves. Random values come from each particle's seed with fixed salts, so the over-lifetime and
 * closed-form stages agree on a particle's sign and curve blend. The install function at the end
 * hooks these stages up with reset, transfer and consistency functions.
 */
#include "Modules/Particles/ParticleModules/RotationModules.h"

#include <algorithm>

#include "Modules/Particles/ParticleModules/ParticleLanes.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleTransfer.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"

namespace
{
constexpr uint32_t kDirectionSalt = 0xFF2BB1A4u; // the main module's start-rotation sign
// Different salts on the same particle seed keep the curve blend separate from the direction draw.
constexpr uint32_t kRotationSalt = 0x6AED452Eu;
constexpr uint32_t kRotationBySpeedSalt = 0xDEC4AEA1u;
constexpr float kQuarterPi = 0.7853982f;

struct RotationModuleFields
{
    template<class TransferFunction>
    static void Transfer(RotationModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.x, "x");
        transfer.Transfer(m.y, "y");
        // The z curve goes under the name "curve", as it does in the binding rows below; renaming
        // one alone would split the two.
        transfer.Transfer(m.z, "curve");
        transfer.Transfer(m.separateAxes, "separateAxes");
        transfer.Align();
    }
};

struct RotationBySpeedModuleFields
{
    template<class TransferFunction>
    static void Transfer(RotationBySpeedModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.x, "x");
        transfer.Transfer(m.y, "y");
        transfer.Transfer(m.z, "curve");
        transfer.Transfer(m.separateAxes, "separateAxes");
        transfer.Align();
        transfer.Transfer(m.range, "range", kJsonSmallRecordMetaFlag);
    }
};

template<class Module>
void ResetRotationCurves(ParticleSystemModule& module)
{
    // The cast is unchecked, so each instantiation must be installed in the slot of its own module
    // type.
    Module& m = static_cast<Module&>(module);
    m.enabled = false;
    ResetMinMaxCurve(m.x, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(m.y, kMinMaxCurveScalar, 0.0f);
    ResetMinMaxCurve(m.z, kMinMaxCurveScalar, kQuarterPi);
    m.separateAxes = false;
    // Only the by-speed module has a range, so this must be discarded at compile time for the
    // other type.
    if constexpr (std::is_same_v<Module, RotationBySpeedModule>)
        m.range = ParticleSpeedRange();
}

void CheckRotationBySpeedModule(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    ParticleSpeedRange& range = static_cast<RotationBySpeedModule&>(module).range;
    // The lower end wins and the upper end moves: (5, 3) becomes (5, 5.001). This keeps an
    // inverted or empty range from reaching the speed scale.
    range.y = std::max(range.y, range.x + 0.001f);
}

float DirectionSign(const ParticleSystemModuleSet& m, uint32_t seed)
{
    // Depends on the seed and the share alone, so a particle keeps its direction between updates.
    // With a share of 0.25, a draw of 0.6 gives +1 and a draw of 0.1 gives -1.
    return DrawParticleRandom(seed, kDirectionSalt) > m.initial.randomizeRotationDirection ? 1.0f : -1.0f;
}

// angularVelocity += sign * curve value, on z alone or on every axis with separate axes.
// `byAge`: the curve time is the particle's normalised age.
template<class Module, class TimeOf>
void AddAngularVelocity(const ParticleSystemModuleSet& modules, const Module& m, ParticleStorage& p, size_t from, size_t to, uint32_t salt,
    TimeOf timeOf, bool byAge)
{
    if (!p.hasAngularVelocity)
        return;
    to = std::min(to, p.GetParticleCount());
    const bool three = m.separateAxes && p.has3DRotation;
    // z comes first so that a loop over one axis handles z alone; targets must keep the same
    // order.
    const MinMaxCurve* curves[3] = {&m.z, &m.x, &m.y};
    ParticleFloatArray* targets[3] = {&p.angularVelocityZ, &p.angularVelocityX, &p.angularVelocityY};
    // One random per particle serves every axis, and it is drawn only if a curve in use needs it.
    bool random = false;
    for (int a = 0; a < (three ? 3 : 1); ++a)
        random |= MinMaxCurveUsesRandom(*curves[a]);
    const MinMaxCurveLanes lanesOf[3] = {MinMaxCurveLanes(*curves[0]), MinMaxCurveLanes(*curves[1]), MinMaxCurveLanes(*curves[2])};
#if PARTICLE_LANES
    const int axes = three ? 3 : 1;
    // The vector path computes time from age itself and never calls timeOf, so it is limited to
    // age-driven curves without a random blend, and every axis in use must qualify.
    bool closed = byAge && !random;
    for (int a = 0; a < axes; ++a)
        closed = closed && ParticleCurveInClosedForm(*curves[a]);
    OptimizedCurveLanes closedLanes[3];
    if (closed)
        for (int a = 0; a < axes; ++a)
            closedLanes[a] = OptimizedCurveLanes(curves[a]->maxCurve->polynomial);
    const __m128 reverseBelow = _mm_set1_ps(modules.initial.randomizeRotationDirection);
#else
    (void)byAge;
#endif
    for (size_t g = from; g < to; g += 4)
    {
#if PARTICLE_LANES
        __m128 t;
        // This path stores four lanes at once, so a short tail must not enter it. With from 0 and
        // to 10, the groups at 0 and 4 may take it, while the group at 8 goes lane by lane.
        if (closed && g + 4 <= to && ParticleAgeTimes4(&p.ageNormalised[g], t))
        {
            // The sign as DirectionSign draws it: +1 above the reversing share, -1 otherwise.
            const __m128 forward = _mm_cmpgt_ps(ParticleRandom4FromSeeds(&p.randomSeed[g], kDirectionSalt), reverseBelow);
            const __m128 sign = _mm_or_ps(_mm_and_ps(forward, _mm_set1_ps(1.0f)), _mm_andnot_ps(forward, _mm_set1_ps(-1.0f)));
            for (int a = 0; a < axes; ++a)
            {
                float* target = (*targets[a]).data() + g;
                // The unaligned load and store let a range start at any index.
                _mm_storeu_ps(target, _mm_add_ps(_mm_loadu_ps(target), _mm_mul_ps(sign, ParticleCurve4(closedLanes[a], t))));
            }
            continue;
        }
#endif
        const size_t lanes = std::min<size_t>(4, to - g);
        float times[4], randoms[4] = {}, sign[4];
        for (size_t k = 0; k < 4; ++k)
        {
            // Spare lanes repeat the last particle, so no read passes the end: with g 8 and to 10,
            // the lanes read 8, 9, 9, 9. The write loop below then covers just the two real ones.
            const size_t i = g + std::min(k, lanes - 1);
            times[k] = timeOf(i);
            if (random)
                randoms[k] = DrawParticleRandom(p.randomSeed[i], salt);
            sign[k] = DirectionSign(modules, p.randomSeed[i]);
        }
        for (int a = 0; a < (three ? 3 : 1); ++a)
        {
            float values[4];
            lanesOf[a].Evaluate(times, randoms, values);
            for (size_t k = 0; k < lanes; ++k)
                (*targets[a])[g + k] += sign[k] * values[k];
        }
    }
}

void RotationOverLifetime(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float)
{
    // ageNormalised runs in percent, so 50 becomes a curve time of 0.5.
    AddAngularVelocity(*job.modules, job.modules->rotation, p, from, to, kRotationSalt, [&](size_t i) { return p.ageNormalised[i] * 0.01f; }, true);
}

void RotationBySpeed(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float)
{
    const RotationBySpeedModule& m = job.modules->rotationBySpeed;
    float scale, offset;
    ComputeSpeedRange(m.range, scale, offset);
    // The time comes from speed, so byAge must be false, or the vector path would sample the curve
    // by age.
    AddAngularVelocity(*job.modules, m, p, from, to, kRotationBySpeedSalt,
        [&](size_t i) { return SpeedCurveTime(ParticleSpeed(p, i), scale, offset); }, false);
}

// The integral of a curve's value over normalised age from 0 to t: the closed form is made once per call
// and evaluated for each group of four, with lane randoms r.
struct CurveIntegral
{
    // Borrowed, not copied: the curve must outlive this object and stay unchanged between Build
    // and Evaluate.
    const MinMaxCurve* source = nullptr;
    OptimizedPolynomialCurvePair optimized;
    PiecewisePolynomialCurvePair piecewise;
    bool usesOptimized = false;

    void Build(const MinMaxCurve& curve)
    {
        source = &curve;
        // Scalar modes integrate to value times t, so Evaluate needs no polynomial for them.
        if (curve.mode == kMinMaxCurveScalar || curve.mode == kMinMaxCurveRandomBetweenScalars)
            return;
        usesOptimized = curve.IsOptimized();
        if (usesOptimized)
        {
            // The pair is fetched into this object and then integrated in place; swapping the
            // steps would integrate stale data.
            MinMaxCurveGetPolynomialPair(optimized, curve);
            PolynomialPairIntegrate(optimized);
        }
        else
        {
            MinMaxCurveGetPiecewisePair(piecewise, curve);
            PiecewisePairIntegrate(piecewise);
        }
    }

    void Evaluate(const float t[4], const float r[4], float out[4]) const
    {
        const MinMaxCurve& curve = *source;
        switch (curve.mode)
        {
        case kMinMaxCurveScalar:
            for (int k = 0; k < 4; ++k)
                out[k] = curve.scalar * t[k];
            return;
        case kMinMaxCurveRandomBetweenScalars:
            // With scalars 1 and 3, r 0.5 and t 0.5, the value is 2 and the integral is 1.
            for (int k = 0; k < 4; ++k)
                out[k] = (curve.minScalar + r[k] * (curve.scalar - curve.minScalar)) * t[k];
            return;
        default:
            break;
        }
        float hi[4], lo[4];
        if (usesOptimized)
            for (int k = 0; k < 4; ++k)
            {
                hi[k] = EvaluateOptimizedIntegral(optimized.max, t[k]);
                lo[k] = EvaluateOptimizedIntegral(optimized.min, t[k]);
            }
        else
        {
            EvaluatePolynomialIntegral4(piecewise.max, t, hi);
            EvaluatePolynomialIntegral4(piecewise.min, t, lo);
        }
        // Blending the two integrals equals integrating the blended curve, because r stays
        // constant over a particle's life.
        for (int k = 0; k < 4; ++k)
            out[k] = curve.mode == kMinMaxCurveRandomBetweenCurves ? lo[k] + r[k] * (hi[k] - lo[k]) : hi[k];
    }
};

// New particles advanced to their age at once: the angle swept since birth.
void RotationClosedForm(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float)
{
    const RotationModule& m = job.modules->rotation;
    // Clamped before the loop, since the tail arithmetic relies on to staying within the particle
    // count.
    to = std::min(to, p.GetParticleCount());
    const bool three = m.separateAxes && p.has3DRotation;
    const MinMaxCurve* curves[3] = {&m.z, &m.x, &m.y};
    ParticleFloatArray* targets[3] = {&p.rotationZ, &p.rotationX, &p.rotationY};
    const int axes = three ? 3 : 1;
    CurveIntegral integrals[3];
    for (int a = 0; a < axes; ++a)
        integrals[a].Build(*curves[a]);
    for (size_t g = from; g < to; g += 4)
    {
        const size_t lanes = std::min<size_t>(4, to - g);
        float t[4], r[4], factor[4];
        for (size_t k = 0; k < 4; ++k)
        {
            const size_t i = g + std::min(k, lanes - 1);
            t[k] = p.ageNormalised[i] * 0.01f;
            // Same salt as the over-lifetime stage, so a particle continues on the same blended
            // curve after this catch-up.
            r[k] = DrawParticleRandom(p.randomSeed[i], kRotationSalt);
            // The integral runs over normalised age, so dividing by the inverse lifetime scales it
            // to real time. With an inverse of 0.5, a constant velocity of 1 and age 50, F is 0.5,
            // the factor is 2 and the angle is 1.
            factor[k] = DirectionSign(*job.modules, p.randomSeed[i]) / p.inverseStartLifetime[i];
        }
        for (int a = 0; a < axes; ++a)
        {
            float F[4];
            integrals[a].Evaluate(t, r, F);
            // Added to the angle already there, so the start rotation is kept and running this
            // twice would count the sweep twice.
            for (size_t k = 0; k < lanes; ++k)
                (*targets[a])[g + k] += factor[k] * F[k];
        }
    }
}

// Shared rows for both modules; the class name is stringised into the binding path, so renaming a
// class changes its paths.
#define ROTATION_ROWS(Class, member) \
    PARTICLE_BIND_ENABLED(Class, member), PARTICLE_BIND_CURVE(#Class ".x", member.x), PARTICLE_BIND_CURVE(#Class ".y", member.y), \
        PARTICLE_BIND_CURVE(#Class ".curve", member.z)
const ParticleBindingRow kRotationModuleBindingRows[] = {ROTATION_ROWS(RotationModule, rotation)};
const ParticleBindingRow kRotationBySpeedModuleBindingRows[] = {
    ROTATION_ROWS(RotationBySpeedModule, rotationBySpeed),
    PARTICLE_BIND_SPEED_RANGE(RotationBySpeedModule, rotationBySpeed),
};
#undef ROTATION_ROWS
} // namespace

PARTICLE_DEFINE_MODULE_BINDINGS(RotationModule, kRotationModuleBindingRows)
PARTICLE_DEFINE_MODULE_BINDINGS(RotationBySpeedModule, kRotationBySpeedModuleBindingRows)

void InstallRotationModules(ParticleModuleHooks& hooks)
{
    SetParticleModuleTransfer<RotationModule, RotationModuleFields>(hooks);
    SetParticleModuleTransfer<RotationBySpeedModule, RotationBySpeedModuleFields>(hooks);
    hooks.reset[kParticleModuleRotationModule] = &ResetRotationCurves<RotationModule>;
    hooks.reset[kParticleModuleRotationBySpeedModule] = &ResetRotationCurves<RotationBySpeedModule>;
    // Only the by-speed module has a range to keep in order, so the other gets no check here.
    hooks.checkConsistency[kParticleModuleRotationBySpeedModule] = &CheckRotationBySpeedModule;
    hooks.stage[kParticleStageRotation] = &RotationOverLifetime;
    hooks.stage[kParticleStageRotationBySpeed] = &RotationBySpeed;
    // Rotation by speed has no counterpart here: its curve time depends on speed, which the age
    // integral does not cover.
    hooks.stage[kParticleStageRotationClosedForm] = &RotationClosedForm;
    RegisterParticleSettingReader(kParticleSettingRotationBySpeedSeparateAxes,
        [](const ParticleSystemModuleSet& m) { return m.rotationBySpeed.separateAxes ? 1.0f : 0.0f; });
}
