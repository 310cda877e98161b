#pragma once
// The collision module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class CollisionModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(CollisionModule)
    CollisionModule();
    void* colliderCache = nullptr;
    MinMaxCurve dampen, bounce, lifetimeLoss;
    uint64_t state[3] = {0, 0, 0};
    ParticleRandom4 random;
    int32_t quality = 0;
};
