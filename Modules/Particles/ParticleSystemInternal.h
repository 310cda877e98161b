#pragma once
// Small helpers shared by the update, emission, bounds and simulation sources.
#include <cstddef>

#include "Modules/Particles/ParticleModuleHooks.h"

class Renderer;
class ParticleSystem;

inline size_t ParticleRoundUp4(size_t n) { return (n + 3) & ~size_t(3); }
inline size_t ParticleRoundUp32(size_t n) { return (n + 31) & ~size_t(31); }

// The system's particle renderer, when its game object has one.
Renderer* ParticleRendererOf(const ParticleSystem& system);
// What the core reads of the renderer: its fields, or the defaults without one.
ParticleRendererInfo ParticleRendererInfoOf(ParticleSystem& system);

struct ParticleUpdateJobData;
class ParticleStorage;
// The core's per-step work of the initial module while its entry is empty: gravity.
void ParticleGravityPass(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt);
// The core's start values of new particles while the initial module's entry is empty.
void ParticleInitialStartValues(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, const Matrix4x4f& emission,
    float normalisedTime);
// The core's emission count while the emission module's entry is empty: rate over time and bursts.
uint32_t ParticleEmissionCountFromRates(ParticleSystem& system, uint32_t& overTime, float before, float after, float duration);
// The core's sub-emitter births of [from, to) and deaths of one particle while the sub-emitter module's
// entries are empty: each particle's requests through the subEmitterRequest entry.
void ParticleSubEmitterBirths(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt);
void ParticleSubEmitterDeaths(ParticleUpdateJobData& job, ParticleStorage& particles, size_t index);
