#pragma once
// Inherit velocity and external forces.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class InheritVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(InheritVelocityModule)
    MinMaxCurve curve;
    int32_t mode = 0;
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ExternalForcesModule)
    float multiplier = 1.0f;
};
