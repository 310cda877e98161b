#pragma once
// The trails module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class TrailModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(TrailModule)
    MinMaxCurve lifetime;
    MinMaxGradient colorOverLifetime;
    MinMaxCurve widthOverTrail;
    MinMaxGradient colorOverTrail;
    // Read by the trail geometry job.
    int32_t textureMode = 0;
    bool generateLightingData = false;
    bool sizeAffectsWidth = true;
    bool inheritParticleColor = true;
    bool worldSpace = false;
};
