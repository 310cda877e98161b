#pragma once
// Colour over lifetime and colour by speed.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

struct ParticleRecord;

class ColorModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ColorModule)
    // One particle's displayed colour (lights): tints `color` in place by the gradient at the particle's
    // life fraction, rounding as c (g + 1) >> 8, and returns the gradient colour used.
    uint32_t ApplyToParticleColor(const ParticleRecord& particle, uint32_t& color) const;
    MinMaxGradient gradient;
};

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ColorBySpeedModule)
    // As ColorModule's, by the particle's speed through `range`; applied after the colour module's.
    uint32_t ApplyToParticleColor(const ParticleRecord& particle, uint32_t& color) const;
    MinMaxGradient gradient;
    ParticleSpeedRange range;
};
