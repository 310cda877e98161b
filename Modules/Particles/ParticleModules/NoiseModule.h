#pragma once
// The noise module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class NoiseModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(NoiseModule)
    MinMaxCurve strengthX, strengthY, strengthZ, scrollSpeed, remapX, remapY, remapZ, positionAmount, rotationAmount, sizeAmount;
};
