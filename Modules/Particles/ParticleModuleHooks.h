#pragma once
// The behaviour the particle core asks of its modules: the plain settings it reads and the per-step work
// it calls, in the order the update fixes. The modules fill these entries when they are built; an empty
// entry does nothing and a plain setting without a reader answers the module's default, so a system with
// every module disabled runs on the core alone. Tests install small fakes.
#include <cstddef>
#include <cstdint>

class ParticleSystem;
class ParticleStorage;
struct ParticleSystemModuleSet;
struct ParticleUpdateJobData;
struct DeferredEmitBatch;
struct Matrix4x4f;
struct Vector3f;
struct MinMaxBox;

// Plain module settings the core reads.
enum ParticleModuleSetting : int32_t
{
#define PARTICLE_MODULE_SETTING(name, defaultValue) kParticleSetting##name,
#include "Modules/Particles/ParticleModuleSettings.def"
#undef PARTICLE_MODULE_SETTING
    kParticleSettingCount
};

// A per-particle pass over [from, to): `laneDt` gives each lane its own time (four lanes from `from`),
// else every particle takes `dt`.
typedef void (*ParticleRangeFunction)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt,
    float dt);
// A size pass over [from, to); `multiply` once an earlier size pass wrote currentSize this time.
typedef void (*ParticleSizeFunction)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, bool multiply);

enum ParticleRangeStage : int32_t
{
    // ModuleUpdateChain, in its order after the initial module.
    kParticleStageRotation,
    kParticleStageVelocity,
    kParticleStageNoise,
    kParticleStageInheritVelocity,
    kParticleStageForce,
    kParticleStageExternalForces,
    kParticleStageClampVelocity,
    kParticleStageRotationBySpeed,
    kParticleStageCustomData,
    // ModulePostUpdateChain, in its order.
    kParticleStageSubEmitters,
    kParticleStageCollision,
    kParticleStageTrigger,
    kParticleStageLights,
    kParticleStageTrail,
    // Closed-form passes of the deferred spawn (laneDt unused; ages come from the particles).
    kParticleStageRotationClosedForm,
    kParticleStageVelocityClosedForm,
    kParticleStageForceClosedForm,
    kParticleRangeStageCount
};

enum ParticleSizeStage : int32_t
{
    kParticleSizeStageSize,
    kParticleSizeStageSizeBySpeed,
    kParticleSizeStageNoise,
    kParticleSizeStageCount
};

struct ParticleModuleHooks
{
    float (*setting)(const ParticleSystemModuleSet& modules, ParticleModuleSetting which);

    // Initial module: writes every attribute of the new particles [first, count) from the emission matrix
    // and the normalised emission time; the per-step work over a range (gravity).
    void (*initialize)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, const Matrix4x4f& emission,
        float normalisedTime);
    ParticleRangeFunction initialUpdate;
    // Spawns one deferred batch from the current spawned count on, advancing it.
    void (*spawnBatch)(ParticleUpdateJobData& job, ParticleStorage& particles, const Matrix4x4f& emission, const Vector3f& velocity,
        const DeferredEmitBatch& batch, size_t& spawned);
    // Emission module: particles due between two cycle times (the over-time part in `overTime`), and the
    // distance-based count for one step.
    uint32_t (*emissionCountDue)(ParticleSystem& system, uint32_t& overTime, float timeBefore, float timeAfter, float duration);
    uint32_t (*emissionDistanceCount)(ParticleSystem& system, const Vector3f& emitterVelocity, float time, float timeAfter, float dt,
        float duration);

    // Shape module: per-step update, placement of new particles [first, count), bounds widening.
    void (*shapeStep)(ParticleUpdateJobData& job, float dt);
    void (*shapePlace)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, const Matrix4x4f& emission, uint32_t flags);
    void (*shapeBounds)(const ParticleSystemModuleSet& modules, MinMaxBox& box, float minDistance, float maxDistance);
    // Velocity and force modules: the displacement box their curves give over a lifetime.
    void (*velocityBounds)(const ParticleSystemModuleSet& modules, float lifetime, MinMaxBox& displacement);
    void (*forceBounds)(const ParticleSystemModuleSet& modules, float lifetime, MinMaxBox& displacement);

    ParticleRangeFunction stage[kParticleRangeStageCount];
    ParticleSizeFunction size[kParticleSizeStageCount];

    // Main-thread preparation of a job and release after it (sub-emitter lists, force fields, collision).
    void (*prepareJob)(ParticleUpdateJobData& job);
    void (*releaseJob)(ParticleUpdateJobData& job);
    // Sub-emitter module: its distinct existing sub-emitter systems, ordered by type then instance id.
    size_t (*subEmitters)(ParticleSystem& system, ParticleSystem** out, size_t capacity);
    // Messages of the last update (collision and trigger).
    void (*sendMessages)(ParticleSystem& system);
    // Sub-emitter module: the death requests of a particle about to be removed.
    void (*particleDies)(ParticleUpdateJobData& job, ParticleStorage& particles, size_t index);
    // Collision module: hands the queued physics queries to the physics interface.
    void (*flushPhysicsQueries)(ParticleSystem& system);
    // The renderer of a mesh or skinned-mesh shape, whose transform then places the emitter; null without.
    class Transform* (*shapeRendererTransform)(ParticleSystem& system);
    // What the core reads of the system's renderer (none: no renderer, or the renderer's defaults).
    void (*rendererInfo)(ParticleSystem& system, struct ParticleRendererInfo& out);
    // Read by the geometry jobs: colour by speed multiplies colors[0, count) by its colour; the
    // texture-sheet module writes each particle's frame in [0, 1).
    void (*colorBySpeed)(const ParticleSystemModuleSet& modules, const ParticleStorage& particles, uint32_t* colors, uint32_t count);
    void (*sheetFrames)(const ParticleSystemModuleSet& modules, const ParticleStorage& particles, float* frames, uint32_t count);
};

struct ParticleRendererInfo
{
    bool hasRenderer = false;
    int32_t renderMode = 0; // 1 stretched billboards, 4 meshes
    float velocityScale = 0.0f;
    float lengthScale = 2.0f;
    float largestPivot = 0.0f;
    float largestMeshSize = 0.0f;
    bool noiseSumStream = false;
    bool noiseValueStream = false;
};

// The hooks in use; every entry starts empty.
ParticleModuleHooks& GetParticleModuleHooks();
// Test seam: installs `hooks` (null: empty hooks again).
void SetParticleModuleHooks(const ParticleModuleHooks* hooks);

// A plain module setting: the installed reader's value, else the module's default.
float ParticleModuleSettingValue(const ParticleSystemModuleSet& modules, ParticleModuleSetting which);
inline bool ParticleModuleFlag(const ParticleSystemModuleSet& modules, ParticleModuleSetting which)
{
    return ParticleModuleSettingValue(modules, which) != 0.0f;
}
