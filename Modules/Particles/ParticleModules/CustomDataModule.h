#pragma once
// The custom data module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class CustomDataModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(CustomDataModule)
    MinMaxCurve vectors[2][4];
    MinMaxGradient colors[2];
};
