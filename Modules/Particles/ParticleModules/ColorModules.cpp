/*
 * Tints packed particle colours by a gradient, read either at the particle's age or at its speed.
 * ColorBySpeed is the bulk pass: it is installed as a hook and works through the colour array in
 * groups of four. The two ApplyToParticleColor functions do the same kind of tint for a single
 * ParticleRecord. The random number comes from the particle's own seed and a fixed salt, so a
 * particle keeps its pick from step to step, and colour by speed gets the same pick on both
 * routes.
 */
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
// Shared by the bulk pass and the single-particle function; if the two used different salts, one
// particle would get two different random picks.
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
    // The cast is unchecked, so the hook slot a reset is stored in must belong to the module type
    // given as the template argument.
    Module& m = static_cast<Module&>(module);
    m.enabled = false;
    MinMaxGradientReset(m.gradient, kMinMaxGradientGradient);
    if constexpr (std::is_same_v<Module, ColorBySpeedModule>)
        m.range = ParticleSpeedRange();
}

void CheckColorBySpeedModule(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    ParticleSpeedRange& range = static_cast<ColorBySpeedModule&>(module).range;
    // The lower end gives way and y stays as it is: a range of 5 to 5 becomes 4.999 to 5.
    range.x = std::min(range.x, range.y - 0.001f);
}

// c * g / 255 rounded, per channel.
uint32_t TintBytes(uint32_t c, uint32_t g)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        // The added 128 and the second shift replace a division by 255. For 200 and 128: x is
        // 25728, x >> 8 is 100, and 25828 >> 8 gives 100, where 200 * 128 / 255 is 100.39. A
        // factor of 255 leaves the channel unchanged.
        const uint32_t x = ((c >> shift) & 0xFFu) * ((g >> shift) & 0xFFu) + 128u;
        out |= (((x + (x >> 8)) >> 8) & 0xFFu) << shift;
    }
    return out;
}

void ColorBySpeed(const ParticleSystemModuleSet& modules, const ParticleStorage& p, uint32_t* colors, uint32_t count, const GradientSampleTable* tables)
{
    const ColorBySpeedModule& m = modules.colorBySpeed;
    float scale, offset;
    ComputeSpeedRange(m.range, scale, offset);
    // Seeds and velocities are read by the same index as the colours, so the count may not pass
    // the live particles.
    count = static_cast<uint32_t>(std::min<size_t>(count, p.GetParticleCount()));
    for (uint32_t g = 0; g < count; g += 4)
    {
        float times[4], randoms[4];
        const uint32_t lanes = std::min(4u, count - g);
        for (uint32_t k = 0; k < 4; ++k)
        {
            // The evaluation is four wide, so a short last group repeats its last particle. With 6
            // particles the second group reads 4, 5, 5, 5 and writes back just 4 and 5.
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
            colors[g + k] = TintBytes(colors[g + k], tint[k]);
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

uint32_t ColorModuleApplyToParticleColor(const ColorModule& m, const ParticleRecord& particle, uint32_t& color)
{
    // The age as a fraction of the lifetime: 4 at birth with 1 remaining gives 0.75. A zero
    // lifetime reads the start of the gradient instead of dividing by zero.
    const float t = particle.startLifetime != 0.0f ? (particle.startLifetime - particle.remainingLifetime) / particle.startLifetime : 0.0f;
    const uint32_t g = EvaluateMinMaxGradient(m.gradient, t, DrawParticleRandom(particle.randomSeed, kColorOverLifetimeRandomOffset));
    color = MultiplyColorBytes(color, g);
    return g;
}

uint32_t ColorBySpeedModuleApplyToParticleColor(const ColorBySpeedModule& m, const ParticleRecord& particle, uint32_t& color)
{
    float scale, offset;
    ComputeSpeedRange(m.range, scale, offset);
    // The speed is the length of the summed velocities, so two parts that cancel out count as
    // standing still.
    const float x = particle.velocity[0] + particle.animatedVelocity[0];
    const float y = particle.velocity[1] + particle.animatedVelocity[1];
    const float z = particle.velocity[2] + particle.animatedVelocity[2];
    const float t = SpeedCurveTime(std::sqrt(x * x + y * y + z * z), scale, offset);
    const uint32_t g = EvaluateMinMaxGradient(m.gradient, t, DrawParticleRandom(particle.randomSeed, kColorBySpeedSalt));
    color = MultiplyColorBytes(color, g);
    return g;
}
