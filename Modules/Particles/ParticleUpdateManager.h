#pragma once
// The list of particle systems updated every frame, and the two player-loop hooks around their jobs.
// BeginUpdateAll schedules one update job per registered system, every sub-emitter after the system that
// spawns it; EndUpdateAll syncs them, completes them on the main thread and stops finished systems.
// Main thread only, apart from the jobs themselves.
#include <cstdint>

#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleScratchList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"

class ParticleSystem;
struct ParticleUpdateJobData;

// The completion of the renderers' geometry job batches of one kind. A batch counts from its scheduling
// until its release function has run, on whichever thread ran its jobs: with a render thread the device
// client only forwards the batch, and the main thread has no device fence to wait on.
class ParticleGeometryFence
{
public:
    ParticleGeometryFence() { m_Done.Create(); }
    ~ParticleGeometryFence() { m_Done.Destroy(); }
    ParticleGeometryFence(const ParticleGeometryFence&) = delete;
    ParticleGeometryFence& operator=(const ParticleGeometryFence&) = delete;

    void Add();
    // Called by a batch's release, last.
    void Complete();
    bool IsPending();
    void Wait();

private:
    Mutex m_Mutex;
    Semaphore m_Done;
    int32_t m_Pending = 0;
    bool m_Waiting = false;
};

class ParticleUpdateManager
{
public:
    ParticleUpdateManager();
    ~ParticleUpdateManager();
    ParticleUpdateManager(const ParticleUpdateManager&) = delete;
    ParticleUpdateManager& operator=(const ParticleUpdateManager&) = delete;

    void Register(ParticleSystem& system);
    // Swap-with-last: the order of the list is not stable.
    void Unregister(ParticleSystem& system);
    bool IsRegistered(const ParticleSystem& system) const;
    size_t GetSystemCount() const { return m_Systems.size(); }
    ParticleSystem* GetSystem(size_t i) const { return m_Systems[i]; }

    // Syncs every registered system's job (the render loop does this before it culls).
    void SyncAll();
    // Waits for this frame's particle and trail geometry jobs.
    void WaitForGeometryJobs();
    ParticleGeometryFence& GetParticleGeometryFence() { return m_ParticleGeometryFence; }
    ParticleGeometryFence& GetTrailGeometryFence() { return m_TrailGeometryFence; }
    // A new random seed from the manager's generator.
    uint32_t NextRandomSeed() { return m_SeedState.Next(); }

    void BeginUpdate();
    void EndUpdate();
    void DistributeRaycastBudget();

    // True the first time a system is found in a sub-emitter cycle while this manager lives.
    bool FirstSubEmitterCycleOf(int32_t instanceID);

    float GetDeltaTime() const { return m_DeltaTime; }
    float GetUnscaledDeltaTime() const { return m_UnscaledDeltaTime; }

private:
    typedef ParticleScratchList<ParticleSystem*> SystemList;
    typedef ParticleScratchList<JobCompletionFence> FenceList;
    void ScheduleHierarchy(ParticleSystem& root, FenceList& immediateFences, JobBatchDispatcher& dispatcher, double now);
    void MarkSubEmitters(ParticleSystem& system, SystemList& path);

    dynamic_array<ParticleSystem*> m_Systems;
    dynamic_array<int32_t> m_ReportedCycles;
    ParticleGeometryFence m_ParticleGeometryFence;
    ParticleGeometryFence m_TrailGeometryFence;
    ParticleRandom m_SeedState;
    float m_DeltaTime = 1.0f;
    float m_UnscaledDeltaTime = 0.0f;
};

// The manager exists between the particle system's class initialisation and clean-up; null outside.
ParticleUpdateManager* GetParticleUpdateManagerPtr();
ParticleUpdateManager& GetParticleUpdateManager();
// Creates the manager and puts its hooks into the player loop and the scene-loaded callbacks; the
// clean-up undoes both. Called by the particle system's class initialiser and clean-up.
void InitializeParticleUpdateManager();
void CleanupParticleUpdateManager();

// The player-loop hooks (ParticlesUpdate and ParticlesFinish).
void ParticleUpdateManagerBeginUpdateAll();
void ParticleUpdateManagerEndUpdateAll();

// Waits for the system's pending update job and completes it; with waitForGeometry also for this frame's
// geometry jobs. Every script entry point, binding write and module setter calls it first.
void ParticleSystemSyncJob(ParticleSystem& system, bool waitForGeometry);
// Main-thread end of an update: messages, renderer bounds and culling, light collection, transform
// interest of stopped systems.
void ParticleSystemCompleteUpdateOnMainThread(ParticleSystem& system);

// Up to `capacity` sub-emitter systems of a system into `out` (none while its sub-emitter module is off);
// returns how many were written, so a full answer may have more behind it.
size_t FillParticleSubEmitters(ParticleSystem& system, ParticleSystem** out, size_t capacity);
bool ParticleSubEmitterModuleEnabled(const ParticleSystem& system);
// All sub-emitter systems of a system, into any plain-data list with resize_uninitialized and data.
template<class List>
void CollectParticleSubEmitters(ParticleSystem& system, List& out)
{
    out.resize_uninitialized(0);
    if (!ParticleSubEmitterModuleEnabled(system))
        return;
    for (size_t capacity = 32;; capacity *= 2)
    {
        out.resize_uninitialized(capacity);
        if (out.size() != capacity)
        {
            out.resize_uninitialized(0); // out of memory, reported by the memory manager
            return;
        }
        const size_t n = FillParticleSubEmitters(system, out.data(), capacity);
        if (n < capacity)
        {
            out.resize_uninitialized(n);
            return;
        }
    }
}
// Reports (once per system) a system that reaches itself through its sub-emitters; it is left out of the walk.
void ReportParticleSubEmitterCycle(ParticleSystem& system);
