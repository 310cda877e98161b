#pragma once
// One update of one particle system: the job record, the body the update job runs, the step loop that
// cuts the accumulated time into steps, emission into whole groups of four, ageing and removal, and the
// deferred spawn of closed-form systems. Runs on a job worker (one at a time per system) or, for a
// direct simulation, on the main thread.
#include <cstddef>
#include <cstdint>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

// A sub-emitter as a job sees it; inherit bits: colour 1, size 2, rotation 4, lifetime 8.
struct ParticleJobSubEmitter
{
    ParticleSystem* system;
    int32_t type; // 0 birth, 1 collision, 2 death
    uint32_t inherit;
};

struct ParticleUpdateJobData
{
    ParticleSystem* system = nullptr;
    ParticleSystemMainSettings* settings = nullptr;
    ParticlePlaybackState* state = nullptr;
    ParticleSystemModuleSet* modules = nullptr;
    ParticleStorage* particles = nullptr;
    dynamic_array<ParticleJobSubEmitter> subEmitters{kMemTempJobAlloc};
    // Indices into subEmitters by type.
    dynamic_array<uint32_t> birth{kMemTempJobAlloc}, collision{kMemTempJobAlloc}, death{kMemTempJobAlloc};
    // Filled by the modules' preparation (force fields, collision world, shape and lights data).
    void* moduleData = nullptr;
};

ParticleUpdateJobData* CreateParticleUpdateJobData(ParticleSystem& system);
void InitParticleUpdateJobData(ParticleUpdateJobData& job, ParticleSystem& system);
void DestroyParticleUpdateJobData(ParticleUpdateJobData* job);
// Main thread, before scheduling: the rigid-body velocity and the modules' preparation.
void PrepareUpdateJobData(ParticleUpdateJobData& job);
void UpdateRigidbodyVelocity(ParticleSystem& system);

enum : uint32_t
{
    kParticleUpdateFixedStep = 1,
    kParticleUpdateClosedForm = 2,
};
void ParticleSystemUpdateBody(ParticleUpdateJobData& job, uint32_t flags, int64_t raycastBudget, float dt);
float ParticleSimulationStepSize(bool fixedStep, bool useUnscaledTime, float dt);
void EnsureOptionalArrays(ParticleSystem& system);

// Step pieces, in the order one step runs them.
void UpdateParticlesStep(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, int64_t* newCountCounter, float dt);
void ModuleUpdateChain(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt, bool isStep);
void ModulePostUpdateChain(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, float dt);
bool SizeNeededDuringStep(const ParticleUpdateJobData& job);
void SizeChain(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to);
void AgeAndKillParticles(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, float dt, int64_t* newCountCounter);
// Death requests of the particle, then the last particle moves into its slot; `count` shrinks by one.
void KillParticle(ParticleUpdateJobData& job, ParticleStorage& particles, size_t index, size_t& count);

void ParticleSystemStepLoop(ParticleUpdateJobData& job, ParticleStorage& particles, uint32_t flags, float step);
void SpawnDeferredEmitBatches(ParticleUpdateJobData& job, ParticleStorage& particles);

// Emission.
FloatRange MinMaxCurveValueRange(const MinMaxCurve& curve);
uint32_t EstimateMaxParticleCount(const ParticleSystemModuleSet& modules);
void EmitParticles(ParticleUpdateJobData& job, ParticleStorage& particles, uint32_t spreadCount, uint32_t count, float t, float dt,
    float subStepOffset);
// Room for `count` more particles in whole groups of four: returns the first new slot, shrinks `count`
// to what fits and gives the particles kept before the new ones.
size_t ReserveEmission(ParticleUpdateJobData& job, ParticleStorage& particles, uint32_t& count, size_t& keptCount);
void CommitEmission(ParticleStorage& particles, size_t first, size_t keptCount, uint32_t emitted);
void SpawnParticles(ParticleUpdateJobData& job, float spacing, float offset, bool worldSpace, const Vector3f& velocitySource,
    const Matrix4x4f& emission, ParticleStorage& particles, size_t first, float normalisedTime, float dt, float subStepOffset,
    uint64_t spreadCount, uint32_t& emitted, uint32_t shapeFlags);
void ApplyStartSpeed(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, size_t end, const Vector3f& emitterVelocity,
    float normalisedTime, bool applySpeed, bool worldSpace);
// Particles due between two cycle times (the over-time part in `overTime`); advances the emission state.
uint32_t ParticleEmissionCountDue(ParticleSystem& system, uint32_t& overTime, float before, float after, float duration);
void AddDeferredEmitBatch(ParticleSystem& system, uint32_t spacedCount, uint32_t n, float t, float dt);

// One parent event's emission into a sub-emitter.
struct SubEmitterEmitRequest
{
    float spacing;
    float offset;
    Vector3f position;
    Vector3f velocity;
    uint32_t color;
    Vector3f size;
    Vector3f rotation;
    Vector3f axis;
    float lifetimeFactor;
    uint64_t count;
    uint64_t spreadCount;
    int32_t subEmitterIndex;
    float interval;
    float normalisedTime;
    float age;
};
void EmitFromSubEmitterRequest(ParticleSystem& subSystem, SubEmitterEmitRequest& request);
// Emits what the sub-emitter module asks (subEmitterRequest) of each sub-emitter in `list` (indices into
// job.subEmitters) for parent particle `index`.
void ParticleTriggerSubEmitters(ParticleUpdateJobData& job, const ParticleStorage& particles, const dynamic_array<uint32_t>& list,
    size_t index, float dt);

// The system's gravity before the gravity modifier: zero while the modifier is 0; the physics gravity, or
// (0, -9.81, 0) with one warning when there is no physics.
Vector3f ParticleSystemGravity(const ParticleSystemModuleSet& modules);

// The light culling's collection of particle lights: registered while a lights module is on.
void RegisterParticleLightCollection();
void UnregisterParticleLightCollection();
class ParticleUpdateManager;
void FlushParticlePhysicsQueries(ParticleUpdateManager& manager);
