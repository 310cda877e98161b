#pragma once
// The lights module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class LightsModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(LightsModule)
    LightsModule();
    MinMaxCurve intensity, range;
    ParticleRandom random;
    void* lightListHead[2] = {nullptr, nullptr};
    uintptr_t sharedLightData = 0;
};
