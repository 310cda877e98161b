/*
 * Seeds and steps the modules' random generators and runs reset, awake and restart across a whole
 * module set. A generator is a four-word xorshift state; the four-lane form keeps one such state
 * per lane. Reset and restart go by list position and awake by the order of ParticleModules.def,
 * while awake and restart both end by clearing the noise module.
 */
#include "Modules/Particles/ParticleModules.h"

#include <type_traits>

void ParticleRandom::Seed(uint32_t seed)
{
    x = seed;
    y = x * 1812433253u + 1u;
    z = y * 1812433253u + 1u;
    w = z * 1812433253u + 1u;
}

uint32_t ParticleRandom::Next()
{
    // The oldest word leaves the state and the others move down; z has to take the old w before w
    // is replaced.
    uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

// The low 23 bits are divided by 2^23, so the result runs from 0 to 8388607/8388608 and does not
// reach 1.
float ParticleRandom::NextFloat() { return static_cast<float>(Next() & 0x7FFFFFu) * (1.0f / 8388608.0f); }

void ParticleRandom4::Seed(uint32_t seed)
{
    for (int k = 0; k < 4; ++k)
    {
        ParticleRandom lane;
        // The lanes start 367 apart so that they draw different sequences: seed 10 gives 10, 377,
        // 744 and 1111.
        lane.Seed(seed + 367u * static_cast<uint32_t>(k));
        x[k] = lane.x;
        y[k] = lane.y;
        z[k] = lane.z;
        w[k] = lane.w;
    }
}

void ParticleRandom4::SeedLanesAlike(uint32_t seed)
{
    ParticleRandom lane;
    lane.Seed(seed);
    for (int k = 0; k < 4; ++k)
    {
        x[k] = lane.x;
        y[k] = lane.y;
        z[k] = lane.z;
        w[k] = lane.w;
    }
}

// Until the system seeds them (awake, restart), the modules' generators hold the state of seed 0 in every lane.
InitialModule::InitialModule() { random.SeedLanesAlike(0); }
ShapeModule::ShapeModule()
    : meshTriangles(kMemParticles), areaLookup(kMemParticles), subMeshColors(kMemParticles)
{
    random.SeedLanesAlike(0);
}
EmissionModule::EmissionModule() = default;
UVModule::UVModule() : sprites(kMemParticles), spriteFrames(kMemParticles) {}
ForceModule::ForceModule() { random.SeedLanesAlike(0); }
CollisionModule::CollisionModule() { random.SeedLanesAlike(0); }
SubModule::SubModule() : subEmitters(kMemParticles) {}
LightsModule::LightsModule() = default;

void ParticleSystemModuleSet::Reset()
{
    ForEachInListOrder([](auto& module, auto) { ParticleModuleOps::reset(module.kModuleId, module); });
}

void ParticleSystemModuleSet::AwakeModules(uint32_t seed)
{
#define PARTICLE_MODULE(Class, member, listPosition, validates, awakes, restarts) \
    if constexpr (awakes != 0) \
        ParticleModuleOps::awake(Class::kModuleId, member, seed);
#include "Modules/Particles/ParticleModules.def"
#undef PARTICLE_MODULE
    ParticleModuleOps::noiseClear(noise);
}

void ParticleSystemModuleSet::RestartModules(uint32_t seed)
{
    ForEachInListOrder([seed](auto& module, auto) {
        if constexpr (std::remove_reference_t<decltype(module)>::kRestartsForPlay)
            ParticleModuleOps::restart(module.kModuleId, module, seed);
    });
    ParticleModuleOps::noiseClear(noise);
}
