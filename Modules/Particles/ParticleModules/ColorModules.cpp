#include "Modules/Particles/ParticleModules/ColorModules.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleTransfer.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"

namespace
{
constexpr uint32_t kColorBySpeedSalt = 0x40EB95E4u;

struct ColorModuleFields
{
    template<class TransferFunction>
    static void Transfer(ColorModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.gradient, "gradient");
    }
};

struct ColorBySpeedModuleFields
{
    template<class TransferFunction>
    static void Transfer(ColorBySpeedModule& m, TransferFunction& transfer)
    {
        transfer.Transfer(m.gradient, "gradient");
        transfer.Transfer(m.range, "range", kJsonSmallRecordMetaFlag);
    }
};

template<class Module>
void ResetColorGradient(ParticleSystemModule& module)
{
    Module& m = static_cast<Module&>(module);
    m.enabled = false;
    MinMaxGradientReset(m.gradient, kMinMaxGradientGradient);
    if constexpr (std::is_same_v<Module, ColorBySpeedModule>)
        m.range = ParticleSpeedRange();
}

void CheckColorBySpeedModule(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    ParticleSpeedRange& range = static_cast<ColorBySpeedModule&>(module).range;
    range.x = std::min(range.x, range.y - 0.001f);
}

void ColorBySpeed(const ParticleSystemModuleSet& modules, const ParticleStorage& p, uint32_t* colors, uint32_t count, const GradientSampleTable* tables)
{
    const ColorBySpeedModule& m = modules.colorBySpeed;
    float scale, offset;
    ComputeSpeedRange(m.range, scale, offset);
    count = static_cast<uint32_t>(std::min<size_t>(count, p.GetParticleCount()));
    for (uint32_t g = 0; g < count; g += 4)
    {
        float times[4], randoms[4];
        const uint32_t lanes = std::min(4u, count - g);
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t i = g + std::min(k, lanes - 1);
            times[k] = SpeedCurveTime(ParticleSpeed(p, i), scale, offset);
            randoms[k] = DrawParticleRandom(p.randomSeed[i], kColorBySpeedSalt);
        }
        uint32_t tint[4];
        if (tables)
            EvaluateMinMaxGradientTables4(m.gradient, tables, times, randoms, tint);
        else
            EvaluateMinMaxGradient4(m.gradient, times, randoms, tint);
        for (uint32_t k = 0; k < lanes; ++k)
            colors[g + k] = TintRenderColorBytes(colors[g + k], tint[k]);
    }
}

const ParticleBindingRow kColorModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ColorModule, color),
    PARTICLE_BIND_GRADIENT("ColorModule.gradient", color.gradient),
};
const ParticleBindingRow kColorBySpeedModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ColorBySpeedModule, colorBySpeed),
    PARTICLE_BIND_GRADIENT("ColorBySpeedModule.gradient", colorBySpeed.gradient),
    PARTICLE_BIND_SPEED_RANGE(ColorBySpeedModule, colorBySpeed),
};
} // namespace

uint32_t ColorModule::ApplyToParticleColor(const ParticleRecord& particle, uint32_t& color) const
{
    // The fraction of life lived, unclamped; a particle without a lifetime is at its start.
    const float life = particle.startLifetime;
    const float t = life != 0.0f ? (life - particle.remainingLifetime) / life : 0.0f;
    const uint32_t tint = EvaluateMinMaxGradient(gradient, t, DrawParticleRandom(particle.randomSeed, kColorOverLifetimeRandomOffset));
    color = MultiplyColorBytes(color, tint);
    return tint;
}

uint32_t ColorBySpeedModule::ApplyToParticleColor(const ParticleRecord& particle, uint32_t& color) const
{
    float scale, offset;
    ComputeSpeedRange(range, scale, offset);
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float v = particle.velocity[a] + particle.animatedVelocity[a];
        squared += v * v;
    }
    const float t = SpeedCurveTime(std::sqrt(squared), scale, offset);
    const uint32_t tint = EvaluateMinMaxGradient(gradient, t, DrawParticleRandom(particle.randomSeed, kColorBySpeedSalt));
    color = MultiplyColorBytes(color, tint);
    return tint;
}

PARTICLE_DEFINE_MODULE_BINDINGS(ColorModule, kColorModuleBindingRows)
PARTICLE_DEFINE_MODULE_BINDINGS(ColorBySpeedModule, kColorBySpeedModuleBindingRows)

void InstallColorModules(ParticleModuleHooks& hooks)
{
    SetParticleModuleTransfer<ColorModule, ColorModuleFields>(hooks);
    SetParticleModuleTransfer<ColorBySpeedModule, ColorBySpeedModuleFields>(hooks);
    hooks.reset[kParticleModuleColorModule] = &ResetColorGradient<ColorModule>;
    hooks.reset[kParticleModuleColorBySpeedModule] = &ResetColorGradient<ColorBySpeedModule>;
    hooks.checkConsistency[kParticleModuleColorBySpeedModule] = &CheckColorBySpeedModule;
    hooks.colorBySpeed = &ColorBySpeed;
}
