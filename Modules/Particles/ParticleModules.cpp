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
    uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

float ParticleRandom::NextFloat() { return static_cast<float>(Next() & 0x7FFFFFu) * (1.0f / 8388608.0f); }

void ParticleRandom4::Seed(uint32_t seed)
{
    for (int k = 0; k < 4; ++k)
    {
        ParticleRandom lane;
        lane.Seed(seed + 367u * static_cast<uint32_t>(k));
        x[k] = lane.x;
        y[k] = lane.y;
        z[k] = lane.z;
        w[k] = lane.w;
    }
}

InitialModule::InitialModule() { random.Seed(0); }
// The shape generator starts with its four lanes alike, from seed 0; the system's seed replaces that at awake.
ShapeModule::ShapeModule()
    : meshPositions(kMemParticles), meshNormals(kMemParticles), meshTriangleAreas(kMemParticles), meshCornerColors(kMemParticles),
      meshAreaLookup(kMemParticles), meshTriangleSlots(kMemParticles), meshSubMeshColors(kMemParticles)
{
    ParticleRandom lane;
    lane.Seed(0);
    for (int k = 0; k < 4; ++k)
        random.x[k] = lane.x, random.y[k] = lane.y, random.z[k] = lane.z, random.w[k] = lane.w;
}
EmissionModule::EmissionModule() = default;
UVModule::UVModule() : sprites(kMemParticles), spriteFrames(kMemParticles) {}
// Until the first wake-up seeds it from the system, every lane holds the state of seed 0.
ForceModule::ForceModule()
{
    ParticleRandom lane;
    lane.Seed(0);
    for (int k = 0; k < 4; ++k)
    {
        random.x[k] = lane.x;
        random.y[k] = lane.y;
        random.z[k] = lane.z;
        random.w[k] = lane.w;
    }
}
// Until the first wake-up seeds it from the system, every lane holds the state of seed 0.
CollisionModule::CollisionModule()
{
    ParticleRandom lane;
    lane.Seed(0);
    for (int k = 0; k < 4; ++k)
        random.x[k] = lane.x, random.y[k] = lane.y, random.z[k] = lane.z, random.w[k] = lane.w;
}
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
