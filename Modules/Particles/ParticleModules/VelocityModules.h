#pragma once
// Velocity over lifetime, force over lifetime and limit velocity over lifetime.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class VelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(VelocityModule)
    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
};

class ForceModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ForceModule)
    ForceModule();
    MinMaxCurve x, y, z;
    ParticleRandom4 random;
    bool inWorldSpace = false;
    bool randomizePerFrame = false;
};

class ClampVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ClampVelocityModule)
    MinMaxCurve x, y, z, magnitude, drag;
};
