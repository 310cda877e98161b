#pragma once
// The 22 particle modules by value, as a particle system holds them. Each module's record is declared in
// its own header under ParticleModules/ (its members, constructed as curves of the constant 1, gradients
// of opaque white, empty arrays and random states seeded with 0); what a module does with its members is
// in the operations table (ParticleModuleOps.def), filled by the module's own source.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Modules/Particles/ParticleModules/CollisionModule.h"
#include "Modules/Particles/ParticleModules/ColorModules.h"
#include "Modules/Particles/ParticleModules/CustomDataModule.h"
#include "Modules/Particles/ParticleModules/EmissionModule.h"
#include "Modules/Particles/ParticleModules/InheritVelocityModules.h"
#include "Modules/Particles/ParticleModules/InitialModule.h"
#include "Modules/Particles/ParticleModules/LightsModule.h"
#include "Modules/Particles/ParticleModules/NoiseModule.h"
#include "Modules/Particles/ParticleModules/RotationModules.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"
#include "Modules/Particles/ParticleModules/SizeModules.h"
#include "Modules/Particles/ParticleModules/SubModule.h"
#include "Modules/Particles/ParticleModules/TrailModule.h"
#include "Modules/Particles/ParticleModules/TriggerModule.h"
#include "Modules/Particles/ParticleModules/UVModule.h"
#include "Modules/Particles/ParticleModules/VelocityModules.h"

// The modules by value, in memory order.
struct ParticleSystemModuleSet
{
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) Class member;
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE

    ParticleSystemModuleSet() = default;
    // The set of a new system, which resets it at once: its defaults are built once, by the resets.
    explicit ParticleSystemModuleSet(ParticleModulesResetNext next) : noise(next) {}

    // Calls f(module, validates) for every module in module-list order (the order of resets and transfers).
    template<class F>
    void ForEachInListOrder(F&& f);
    // Every module's reset entry, in module-list order.
    void Reset();
    // The awake entries of the modules that have one, when the system awakes alive, and the noise module's
    // clear; `seed` is the system's seed now.
    void AwakeModules(uint32_t seed);
    // The restart entries of the modules with per-play state, and the noise module's clear; `seed` is the
    // system's seed now.
    void RestartModules(uint32_t seed);
};

namespace particle_modules_detail
{
constexpr int kModuleCount = 0
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) +1
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
    ;
static_assert(kModuleCount == 22 && kModuleCount == kParticleModuleCount, "a particle system has 22 modules");
} // namespace particle_modules_detail

template<class F>
void ParticleSystemModuleSet::ForEachInListOrder(F&& f)
{
    for (int position = 0; position < particle_modules_detail::kModuleCount; ++position)
    {
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) \
    if (position == listPosition) \
        f(member, std::integral_constant<bool, validates != 0>());
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
    }
}
