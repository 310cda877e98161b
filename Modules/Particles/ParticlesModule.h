#pragma once
// The particle module as the engine sees it: its interface object, its registration with the module
// callbacks, and the play-with-children walk of the managed Play.
struct GlobalCallbacks;
class ParticleSystem;
class Transform;

// Adds the interface's creation and destruction to the engine's module start-up and shutdown lists.
void RegisterParticleSystemModuleInterface(GlobalCallbacks& callbacks);
void CreateParticleSystemModuleInterface();
void DestroyParticleSystemModuleInterface();

// Plays the system on `transform` and, withChildren, every system below it; a system that a system met
// earlier in the walk uses as a sub-emitter is only brought up to date, not played.
void ParticleSystemPlayHierarchy(Transform& transform, bool withChildren);
// The managed Play: waits for the system (and the geometry), then the walk from its transform.
void ParticleSystemPlayFromScript(ParticleSystem& system, bool withChildren);
