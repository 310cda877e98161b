#pragma once
// The sub-emitters module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

// A sub-emitter as the sub-emitter module lists it.
struct SubEmitterRecord
{
    int32_t emitterInstanceID = 0;
    int32_t type = 0; // 0 birth, 1 collision, 2 death
    int32_t properties = 0;
};

class SubModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(SubModule)
    SubModule();
    dynamic_array<SubEmitterRecord> subEmitters;
};
