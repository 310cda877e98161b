#pragma once
// The matrices between a system's emitter, its simulation space and the world, cached in its playback
// state and refreshed only when the transform change dispatch reports that a relevant transform moved.
// Main thread only.
class ParticleSystem;
class Transform;

// Registers the two transform-change systems and the hierarchy-change system once; the clean-up undoes it.
void RegisterParticleTransformSystems();
void UnregisterParticleTransformSystems();

void ParticleSystemSetTransformInterest(ParticleSystem& system, bool on);
// keepPrevious leaves simulationToWorld (and the emitter position) as this frame's update used them.
void ParticleSystemUpdateCachedTransforms(ParticleSystem& system, Transform& transform, bool keepPrevious);
// Recomputes from the system's own transform.
void ParticleSystemUpdateCachedTransforms(ParticleSystem& system, bool keepPrevious);
// Start of every update: transforms moved since the last query, plus the systems that follow another
// transform (mesh shapes, custom spaces) or asked for a refresh.
void ParticleProcessTransformChanges();
// End of every update and start of the renderers' preparation: transforms moved since the update.
void ParticleProcessTransformChangesAfterUpdate();
