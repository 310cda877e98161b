#pragma once
// Bounds of a particle system, from its live particles or, for systems whose motion has a closed form,
// from the settings alone: the farthest any particle could travel within its lifetime.
#include "Modules/Particles/MinMaxCurve.h"
#include "Runtime/Foundation/Math/Vector3.h"

class ParticleSystem;
class ParticleStorage;
struct ParticleSystemMainSettings;
struct ParticlePlaybackState;
struct ParticleSystemModuleSet;

bool CurveIsClosedFormFriendly(const MinMaxCurve& curve);
// Whether the system may be bounded (and so culled) in closed form; evaluated on every restart.
bool ComputeSupportsProcedural(const ParticleSystem& system);
bool ComputeSupportsProcedural(const ParticleSystemMainSettings& settings, const ParticleSystemModuleSet& modules);
// Writes the playback state's boundsMin and boundsMax (simulation space).
void ComputeParticleSystemBounds(ParticleSystem& system);
void ComputeParticleBounds(const ParticleSystemMainSettings& settings, ParticlePlaybackState& state, const ParticleSystemModuleSet& modules,
    ParticleStorage& particles, const struct ParticleRendererInfo& renderer);
// Centre and half extent in world space.
void ParticleSystemGetBoundsCentreExtent(const ParticleSystem& system, Vector3f& centre, Vector3f& extent);
