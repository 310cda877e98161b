#pragma once
// The trails module: which particles record a trail, when a point is added and when old points expire.
// The ribbon itself is built from the points by the trail geometry job.
#include <cstddef>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class ParticleStorage;
struct ParticleUpdateJobData;

class TrailModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(TrailModule)
    float ratio = 1.0f;
    MinMaxCurve lifetime;
    float minVertexDistance = 0.2f;
    MinMaxGradient colorOverLifetime;
    MinMaxCurve widthOverTrail;
    MinMaxGradient colorOverTrail;
    // Read by the trail geometry job.
    int32_t textureMode = 0;
    bool generateLightingData = false;
    bool sizeAffectsWidth = true;
    bool inheritParticleColor = true;
    bool worldSpace = false;
    bool dieWithParticles = true;
    bool sizeAffectsLifetime = false;
    // Run-time: set when a read changes worldSpace (the next update clears every trail), and the clock that
    // stamps new points.
    bool restart = false;
    float runningTime = 0.0f;
};

void TrailModuleResetToDefaults(TrailModule& trail);
void TrailModuleCheckConsistency(TrailModule& trail);
void TrailModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, float dt);
