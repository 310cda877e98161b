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

struct ParticleRecord;
// One particle's colour tinted in place by the module's gradient, for those that read a single particle
// (the lights module): the gradient is evaluated in full and blended as c (g + 1) >> 8, which can differ
// by one step of 1/255 from the bulk tint. Returns the gradient colour.
uint32_t ColorModuleApplyToParticleColor(const ColorModule& module, const ParticleRecord& particle, uint32_t& color);
uint32_t ColorBySpeedModuleApplyToParticleColor(const ColorBySpeedModule& module, const ParticleRecord& particle, uint32_t& color);
