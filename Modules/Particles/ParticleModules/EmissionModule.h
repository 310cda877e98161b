#pragma once
// The emission module: particles over time, over distance and in bursts.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

struct ParticleBurst
{
    float time = 0.0f;
    MinMaxCurve count;
    int32_t cycleCount = 1;
    float repeatInterval = 0.01f;
};

class EmissionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(EmissionModule)
    static constexpr int kMaxBursts = 8;
    EmissionModule();
    MinMaxCurve rateOverTime, rateOverDistance;
    ParticleBurst bursts[kMaxBursts];
    int32_t burstCount = 0;
};
