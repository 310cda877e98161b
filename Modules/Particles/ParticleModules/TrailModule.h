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
    int32_t textureMode = 0;
    bool worldSpace = false;
    bool dieWithParticles = true;
    bool sizeAffectsWidth = true;
    bool sizeAffectsLifetime = false;
    bool inheritParticleColor = true;
    bool generateLightingData = false;
    // Run-time: set when a read changes worldSpace; the next update clears every trail.
    bool restart = false;
    MinMaxGradient colorOverLifetime;
    MinMaxCurve widthOverTrail;
    MinMaxGradient colorOverTrail;
    // Run-time: the clock that stamps new points.
    float runningTime = 0.0f;
};

void TrailModuleResetToDefaults(TrailModule& trail);
void TrailModuleCheckConsistency(TrailModule& trail);
// Expires and records the points of particles [first, end), after the clock advanced by dt (0 for a pass over
// new particles, whose step already went into the clock).
void TrailModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, size_t end, float dt);
