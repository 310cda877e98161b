/*
 * Multiplies particle sizes by curves in two stages, one sampled at a particle's normalised age
 * and one at its speed. Both stages end in ScaleSizes, which reads either the start size or the
 * current size and writes the current size, so a stage told to multiply builds on what is already
 * there. The installer at the end places the transfer, reset, consistency and stage functions in
 * the hook table.
 */
#include "Modules/Particles/ParticleModules/SizeModules.h"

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
// One salt per stage, so the same particle seed gives the two stages separate random draws.
constexpr uint32_t kSizeSalt = 0x8D2C8431u;
constexpr uint32_t kSizeBySpeedSalt = 0xF3857F6Fu;

struct SizeModuleFields
{
    template<class TransferFunction>
    static void Transfer(SizeModule& m, TransferFunction& transfer)
    {
        // The x curve goes by the name "curve", here and in the bindings below, because it serves
        // every axis while separateAxes is off.
        transfer.Transfer(m.x, "curve");
        transfer.Transfer(m.y, "y");
        transfer.Transfer(m.z, "z");
        transfer.Transfer(m.separateAxes, "separateAxes");
        transfer.Align();
    }
};

struct SizeBySpeedModuleFields
{
    template<class TransferFunction>
    static void Transfer(SizeBySpeedModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.x, "curve");
        transfer.Transfer(m.y, "y");
        transfer.Transfer(m.z, "z");
        transfer.Transfer(m.range, "range", kJsonSmallRecordMetaFlag);
        transfer.Transfer(m.separateAxes, "separateAxes");
        transfer.Align();
    }
};

template<class Module>
void ResetSizeCurves(ParticleSystemModule& module)
{
    // The cast is unchecked: the hook table has to pair each instantiation with its own module
    // type.
    Module& m = static_cast<Module&>(module);
    m.enabled = false;
    for (MinMaxCurve* curve : {&m.x, &m.y, &m.z})
        ResetMinMaxCurve(*curve, kMinMaxCurveCurve, 1.0f);
    m.separateAxes = false;
    // Discarded at compile time for SizeModule, which has no range member.
    if constexpr (std::is_same_v<Module, SizeBySpeedModule>)
        m.range = ParticleSpeedRange();
}

void CheckSizeBySpeedModule(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    // The lower end gives way to keep the span above zero before it is turned into a scale: 5 to 5
    // becomes 4.999 to 5, and 3 to 1 becomes 0.999 to 1.
    ParticleSpeedRange& range = static_cast<SizeBySpeedModule&>(module).range;
    range.x = std::min(range.x, range.y - 0.001f);
}

// animatedSize = input * max(0, curve value), per present axis; `timeOf` gives a particle's curve time,
// which is its normalised age when `byAge` is set.
template<class Module, class TimeOf>
void ScaleSizes(const Module& m, ParticleStorage& p, size_t from, size_t to, bool fromAnimated, uint32_t salt, TimeOf timeOf, bool byAge)
{
    if (!p.hasCurrentSize)
        return;
    to = std::min(to, p.GetParticleCount());
    // With a single size, just the x arrays and the x curve take part, even if separateAxes is
    // set.
    const int axes = p.has3DSize ? 3 : 1;
    const MinMaxCurve* curves[3] = {&m.x, m.separateAxes ? &m.y : &m.x, m.separateAxes ? &m.z : &m.x};
    ParticleFloatArray* start[3] = {&p.sizeX, &p.sizeY, &p.sizeZ};
    ParticleFloatArray* animated[3] = {&p.currentSizeX, &p.currentSizeY, &p.currentSizeZ};
    // Draws are skipped unless a curve in use needs them.
    bool random = false;
    for (int a = 0; a < axes; ++a)
        random |= MinMaxCurveUsesRandom(*curves[a]);
    const MinMaxCurveLanes lanesOf[3] = {MinMaxCurveLanes(*curves[0]), MinMaxCurveLanes(*curves[1]), MinMaxCurveLanes(*curves[2])};
#if PARTICLE_LANES
    // The fast path reads ages directly and has no random input, so it needs an age-driven stage
    // and a closed-form curve on each axis in use.
    bool closed = byAge && !random;
    for (int a = 0; a < axes; ++a)
        closed = closed && ParticleCurveInClosedForm(*curves[a]);
    OptimizedCurveLanes closedLanes[3];
    float* out[3] = {p.currentSizeX.data(), p.currentSizeY.data(), p.currentSizeZ.data()};
    // When multiplying, input and output are the same array; this works because each lane is
    // loaded before it is stored.
    const float* in[3] = {fromAnimated ? out[0] : p.sizeX.data(), fromAnimated ? out[1] : p.sizeY.data(), fromAnimated ? out[2] : p.sizeZ.data()};
    if (closed)
        for (int a = 0; a < axes; ++a)
            closedLanes[a] = OptimizedCurveLanes(curves[a]->maxCurve->polynomial);
#else
    (void)byAge;
#endif
    for (size_t g = from; g < to; g += 4)
    {
#if PARTICLE_LANES
        __m128 t;
        // The fast path stores four floats at once, so a partial last group goes the general way,
        // as does a group whose times ParticleAgeTimes4 declines.
        if (closed && g + 4 <= to && ParticleAgeTimes4(&p.ageNormalised[g], t))
        {
            for (int a = 0; a < axes; ++a)
            {
                // max(value, 0) gives 0 for a NaN value, as the general path does.
                const __m128 scale = _mm_max_ps(ParticleCurve4(closedLanes[a], t), _mm_setzero_ps());
                _mm_storeu_ps(out[a] + g, _mm_mul_ps(_mm_loadu_ps(in[a] + g), scale));
            }
            continue;
        }
#endif
        float times[4], randoms[4] = {};
        const size_t lanes = std::min<size_t>(4, to - g);
        for (size_t k = 0; k < 4; ++k)
        {
            // Lanes past the end repeat the last particle, so Evaluate gets real input in all
            // four. With from 0 and to 6, the second group reads particles 4, 5, 5, 5 and writes
            // back 4 and 5.
            const size_t i = g + std::min(k, lanes - 1);
            times[k] = timeOf(i);
            if (random)
                randoms[k] = DrawParticleRandom(p.randomSeed[i], salt);
        }
        // The axes share one time and one random number per particle, so random curves vary
        // together across x, y and z.
        for (int a = 0; a < axes; ++a)
        {
            float values[4];
            lanesOf[a].Evaluate(times, randoms, values);
            for (size_t k = 0; k < lanes; ++k)
            {
                const size_t i = g + k;
                const float input = fromAnimated ? (*animated[a])[i] : (*start[a])[i];
                (*animated[a])[i] = input * std::max(0.0f, values[k]);
            }
        }
    }
}

void SizeOverLifetime(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, bool multiply)
{
    // ageNormalised runs in percent: 50 becomes curve time 0.5.
    ScaleSizes(job.modules->size, p, from, to, multiply, kSizeSalt, [&](size_t i) { return p.ageNormalised[i] * 0.01f; }, true);
}

void SizeBySpeed(ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, bool multiply)
{
    const SizeBySpeedModule& m = job.modules->sizeBySpeed;
    float scale, offset;
    // Computed once per call, since the range is the same for every particle.
    ComputeSpeedRange(m.range, scale, offset);
    ScaleSizes(m, p, from, to, multiply, kSizeBySpeedSalt, [&](size_t i) { return SpeedCurveTime(ParticleSpeed(p, i), scale, offset); }, false);
}

const ParticleBindingRow kSizeModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(SizeModule, size),
    PARTICLE_BIND_CURVE("SizeModule.curve", size.x),
    PARTICLE_BIND_CURVE("SizeModule.y", size.y),
    PARTICLE_BIND_CURVE("SizeModule.z", size.z),
};

const ParticleBindingRow kSizeBySpeedModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(SizeBySpeedModule, sizeBySpeed),
    PARTICLE_BIND_CURVE("SizeBySpeedModule.curve", sizeBySpeed.x),
    PARTICLE_BIND_CURVE("SizeBySpeedModule.y", sizeBySpeed.y),
    PARTICLE_BIND_CURVE("SizeBySpeedModule.z", sizeBySpeed.z),
    PARTICLE_BIND_SPEED_RANGE(SizeBySpeedModule, sizeBySpeed),
};
} // namespace

PARTICLE_DEFINE_MODULE_BINDINGS(SizeModule, kSizeModuleBindingRows)
PARTICLE_DEFINE_MODULE_BINDINGS(SizeBySpeedModule, kSizeBySpeedModuleBindingRows)

void InstallSizeModules(ParticleModuleHooks& hooks)
{
    // Transfer and reset are registered per module type, and the stages by their place in the size
    // pass; a new size module needs its entries in each table.
    SetParticleModuleTransfer<SizeModule, SizeModuleFields>(hooks);
    SetParticleModuleTransfer<SizeBySpeedModule, SizeBySpeedModuleFields>(hooks);
    hooks.reset[kParticleModuleSizeModule] = &ResetSizeCurves<SizeModule>;
    hooks.reset[kParticleModuleSizeBySpeedModule] = &ResetSizeCurves<SizeBySpeedModule>;
    hooks.checkConsistency[kParticleModuleSizeBySpeedModule] = &CheckSizeBySpeedModule;
    hooks.size[kParticleSizeStageSize] = &SizeOverLifetime;
    hooks.size[kParticleSizeStageSizeBySpeed] = &SizeBySpeed;
    RegisterParticleSettingReader(kParticleSettingSizeBySpeedSeparateAxes,
        [](const ParticleSystemModuleSet& m) { return m.sizeBySpeed.separateAxes ? 1.0f : 0.0f; });
}
