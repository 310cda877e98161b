#pragma once
// Colour over lifetime and colour by speed.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class ColorModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ColorModule)
    MinMaxGradient gradient;
};

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ColorBySpeedModule)
    MinMaxGradient gradient;
    ParticleSpeedRange range;
};
