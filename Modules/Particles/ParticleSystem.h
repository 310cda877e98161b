#pragma once
// The particle system component: serialized settings, 22 modules, live particles and playback state.
// The module set and the particle storage outlive the component while geometry jobs still read them:
// both are released through the storage's reference count.
//
// Threads: the component and its blocks belong to the main thread; anything that reads or writes
// particles, state or modules syncs the system's update job first (SyncJob).
#include <cstdint>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/Component.h"

class Transform;
class ParticleSystem;

enum ParticleSystemStopAction : int32_t
{
    kParticleStopActionNone = 0,
    kParticleStopActionDisable = 1,
    kParticleStopActionDestroy = 2,
};

enum ParticleSystemSimulationSpace : int32_t
{
    kParticleSimulationLocal = 0,
    kParticleSimulationWorld = 1,
    kParticleSimulationCustom = 2,
};

enum ParticleSystemScalingMode : int32_t
{
    kParticleScalingHierarchy = 0,
    kParticleScalingLocal = 1,
    kParticleScalingShape = 2,
};

enum ParticlePlayState : int32_t
{
    kParticleStateStopped = 0,
    kParticleStatePlaying = 1,
    kParticleStatePaused = 2,
};

// The system-level settings, stored right after the component base.
struct ParticleSystemMainSettings
{
    ORVIX_DECLARE_SERIALIZE(ParticleSystemMainSettings)
    ParticleSystemMainSettings();

    // Defaults; the random seed is drawn by the caller from the manager's generator.
    void ResetToDefaults();
    // Clamps after every transfer: duration, start delay, speed, prewarm.
    void CheckConsistency();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    MinMaxCurve startDelay;
    float duration = 5.0f;
    float simulationSpeed = 1.0f;
    uint32_t randomSeed = 0;
    bool autoRandomSeed = true;
    bool looping = true;
    bool prewarm = false;
    bool playOnAwake = true;
    bool useUnscaledTime = false;
    bool useRigidbodyForVelocity = true;
    int32_t stopAction = kParticleStopActionNone;
    int32_t simulationSpace = kParticleSimulationLocal;
    int32_t scalingMode = kParticleScalingLocal;
    PPtr<Transform> customSimulationSpace;
};

// Emissions recorded in closed-form mode, replayed by the deferred spawn.
struct DeferredEmitBatch
{
    float time;
    float age;
    float firstSpacingIndex;
    float spacing;
    int32_t count;
    uint64_t spacedCount;
};

struct ParticleEmissionState
{
    float spacing = 0.0f;
    float carry = 0.0f; // fractional particles carried to the next step
    ParticleRandom random = {0, 1, 1812433254u, 1900727103u};
    // A new cycle: spacing and carry 0, the generator seeded with `seed`.
    void Restart(uint32_t seed);
};

// Runtime state; never serialized.
struct ParticlePlaybackState
{
    ParticlePlaybackState();

    template<class TransferFunction>
    void Transfer(TransferFunction&) {}

    float accumulatedTime = 0.0f;
    float startDelayRemaining = 0.0f;
    int32_t playState = kParticleStateStopped;
    uint8_t restartOnPlay = 1;
    uint8_t stopEmitting = 0;
    uint64_t raycastBudget = 0;
    // Where the next budgeted world-collision window starts; runs round the particle list across frames.
    uint64_t worldCollisionCursor = 0;
    uint8_t isSubEmitter = 0;
    uint8_t supportsProcedural = 1;
    uint8_t proceduralInvalidated = 0;
    uint8_t proceduralDataDirty = 0; // the closed-form data must be rebuilt before it is used again
    uint8_t forceTransformUpdate = 0;
    uint8_t keep3DRotation = 0;
    uint8_t keep3DSize = 0;
    uint8_t culled = 0;
    uint8_t firstUpdate = 1;
    double cullTime = 0.0;
    double stopTime = 0.0;
    int32_t loopCount = 0;
    Matrix4x4f simulationToWorld = Matrix4x4f::identity;
    Matrix4x4f emitterToSimulation = Matrix4x4f::identity;
    Matrix4x4f latestSimulationToWorld = Matrix4x4f::identity;
    Matrix4x4f worldToSimulation = Matrix4x4f::identity;
    Matrix3x3f emitterLocalRotation = Matrix3x3f::identity;
    Vector3f previousEmitterPosition = Vector3f(0, 0, 0);
    Vector3f emitterVelocity = Vector3f(0, 0, 0);
    Vector3f shapeOnlyScale = Vector3f(1, 1, 1);
    Vector3f systemScale = Vector3f(1, 1, 1);
    uint8_t hasRigidbodyVelocity = 0;
    Vector3f previousRigidbodyPosition = Vector3f(0, 0, 0);
    Vector3f rigidbodyPosition = Vector3f(0, 0, 0);
    Vector3f rigidbodyVelocity = Vector3f(0, 0, 0);
    Vector3f boundsMin;
    Vector3f boundsMax;
    float maxParticleSize = 0.0f;
    float time = 0.0f;
    dynamic_array<DeferredEmitBatch> deferredEmitBatches;
    ParticleEmissionState emissionState;
    dynamic_array<uint8_t> physicsQueryBatch;
};

// Advances the cycle clock by `step`: a looping system that passes its duration wraps once and counts a
// loop; a non-looping one stops at its duration.
void AdvancePlaybackTime(ParticlePlaybackState& state, const ParticleSystemMainSettings& settings, float step);


class ParticleSystem : public Component
{
    ORVIX_DECLARE_OBJECT(ParticleSystem, Component)

    // The owned blocks come first after the component part, the scheduling fields after them.
private:
    ParticleStorage* m_Particles = nullptr;
    ParticleSystemMainSettings* m_Settings = nullptr;
    ParticlePlaybackState* m_State = nullptr;
    ParticleSystemModuleSet* m_Modules = nullptr;

public:
    ~ParticleSystem() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void Deactivate(int32_t operation) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    static void InitializeClass();
    static void CleanupClass();
    // After a read: the closed-form check again, its data to be rebuilt, and the cached transforms when
    // the scaling mode changed.
    void AfterRead(int32_t scalingModeBefore);

    // Playback (main thread; callers sync the system first).
    void Play(bool prewarmAllowed);
    void StopAtEndOfDuration(bool clearWhenEmpty);
    void Clear();
    bool IsPlaying() const;
    bool IsStopped() const;
    void EnsurePlayingAsSubEmitter();
    // The count becomes 0, the trigger lists and bits are cleared, the deferred batches dropped.
    void ClearParticleSystemData();
    // Draws the renderer component onto the game object when it has none.
    void EnsureRendererComponent();

    // Accessors for the property bindings and the modules.
    float GetStartDelay() const { return m_Settings->startDelay.scalar; }
    void SetStartDelay(float value);
    float GetSimulationSpeed() const { return m_Settings->simulationSpeed; }
    void SetSimulationSpeed(float value) { m_Settings->simulationSpeed = value; }
    bool GetLooping() const { return m_Settings->looping; }
    void SetLooping(bool looping) { m_Settings->looping = looping; }
    float GetDuration() const { return m_Settings->duration; }
    int32_t GetScalingMode() const { return m_Settings->scalingMode; }
    ParticleSystemMainSettings& GetSettings() { return *m_Settings; }
    const ParticleSystemMainSettings& GetSettings() const { return *m_Settings; }
    ParticlePlaybackState& GetState() { return *m_State; }
    const ParticlePlaybackState& GetState() const { return *m_State; }
    ParticleSystemModuleSet& GetModules() { return *m_Modules; }
    const ParticleSystemModuleSet& GetModules() const { return *m_Modules; }
    ParticleStorage& GetParticles() { return *m_Particles; }
    const ParticleStorage& GetParticles() const { return *m_Particles; }
    size_t GetParticleCount() const { return m_Particles->GetParticleCount(); }
    // The texture sheet's tiles while that module is on, else 1 by 1.
    void GetTextureSheetTiles(int32_t& tilesX, int32_t& tilesY) const;

    // Scheduling, update, culling, bounds and transform cache: defined with the update manager and the
    // update body (ParticleUpdateManager / ParticleSystemUpdate sources).
    // Waits for this system's update job (and, when asked, for the geometry jobs reading it).
    void SyncJob(bool waitForGeometry);
    void RegisterWithManager();
    void UnregisterFromManager();
    void Prewarm();
    void EnterCulled();
    void LeaveCulled();
    bool IsCulledSystemPossiblyAlive(double gameTime) const;
    bool ComputeSupportsProcedural() const;
    void RecomputeBounds();
    // Tells the renderer that the bounds changed and refreshes its scene entry.
    void NotifyRendererBoundsChanged();
    // Recomputes the cached matrices from the game object's transform.
    void UpdateTransformCache();
    void SetTransformInterest(bool on);
    // The per-play restart of the modules of this system and of all its sub-emitters.
    void RestartModules();
    // The storage capacity the emission code expects this system to need (a multiple of 32).
    size_t EstimateMaxParticleCount() const;

    // The playOnAwake propagation of the hierarchy-change callback: this system's value onto itself and
    // every system below it (a child without a system is skipped with its subtree).
    void PropagatePlayOnAwake();

    // Scheduling fields, used by the update manager.
    int32_t m_CachedCollisionQuality = 0;
    int32_t m_RaycastCountdownReset = 0;
    int32_t m_RaycastCountdown = 0;
    int32_t m_RaycastBudget = 0;
    int32_t m_ListIndex = -1;
    uint8_t m_JobPending = 0;
    JobCompletionFence m_JobFence = {nullptr, 0};

};

// Defined with the update manager: its creation (with the player-loop hooks and the scene-loaded
// callback) and destruction at class start-up and clean-up, and its seed generator.
void InitializeParticleUpdateManager();
void CleanupParticleUpdateManager();
uint32_t NextParticleSystemSeed();
// The managed Play: waits for the system and its geometry, then plays it and, withChildren, the systems
// below it (sub-emitters of systems met earlier are only brought up to date).
void ParticleSystemPlayFromScript(ParticleSystem& system, bool withChildren);

// Releases one holder's reference to a system's storage and module set; the last holder destroys both
// (and is told so).
bool ReleaseParticleStorageAndModules(ParticleStorage* storage, ParticleSystemModuleSet* modules);
