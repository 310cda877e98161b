#pragma once
// The trigger module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class TriggerModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(TriggerModule)
    void* state[3] = {nullptr, nullptr, nullptr};
};
