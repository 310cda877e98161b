#pragma once
// Inherit velocity and external forces: motion from outside the system passed on to its particles.
#include <cstddef>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class ParticleStorage;
struct ParticleUpdateJobData;
struct ParticleModuleJobData;
struct WindZone;

class InheritVelocityModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(InheritVelocityModule)
    InheritVelocityModule();
    MinMaxCurve curve;
    int32_t mode = 0; // 0 the emitter's velocity at birth, 1 its current velocity
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(ExternalForcesModule)
    float multiplier = 1.0f;
};

// Off, initial mode, a constant 0 curve.
void InheritVelocityModuleResetToDefaults(InheritVelocityModule& module);
void InheritVelocityModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to);
// Takes the snapshot of the registered wind zones the update reads.
void ExternalForcesGatherWindZones(ParticleModuleJobData& data);
// Frees the snapshot; its count becomes 0.
void ExternalForcesReleaseWindZones(ParticleModuleJobData& data);
// A zone's strength at a wind time: its weight, pulsing by its magnitude at its frequency.
float PulsedWindStrength(const WindZone& zone, float windTime);
void ExternalForcesModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt);
