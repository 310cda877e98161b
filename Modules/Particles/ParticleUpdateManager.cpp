/*
 * Runs a frame of particle simulation in two halves on the main thread. The first half finds out
 * which systems are sub-emitters, shares out collision rays, waits until no geometry job reads
 * particle storage, and schedules update jobs chain by chain from the root systems. The second
 * half waits for those jobs, delivers their messages and retires systems that are empty and no
 * longer emitting. The halves communicate through fields kept on the systems: pending flag, job
 * fence, raycast budget and list index. A sync may shrink the list, so loops that sync walk it by
 * index.
 */
#include "Modules/Particles/ParticleUpdateManager.h"

#include <algorithm>

#include "Host/Platform/HostClock.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleSystemTiming.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleSubEmitterWalk.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

namespace
{
ParticleUpdateManager* s_Manager = nullptr;

enum : int32_t
{
    kUpdateJobBatchSize = 100,
};

bool IsAlive(const ParticleSystem& system)
{
    const GameObject* go = system.GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}

bool WorldCollisions(const ParticleSystem& system)
{
    const ParticleSystemModuleSet& m = system.GetModules();
    return m.collision.enabled && ParticleModuleSettingValue(m, kParticleSettingCollisionType) == 1.0f;
}

// Runs on a worker, or inline from ScheduleHierarchy when the job cannot be queued. The time step
// and raycast budget are written before scheduling, so it reads them without a lock. It destroys
// its job data on both paths, so the scheduler must not use the data afterwards.
void ParticleUpdateJob(void* userData)
{
    ParticleUpdateJobData* job = static_cast<ParticleUpdateJobData*>(userData);
    ParticleSystem& system = *job->system;
    const ParticleUpdateManager& manager = GetParticleUpdateManager();
    const float dt = system.GetSettings().useUnscaledTime ? manager.GetUnscaledDeltaTime() : manager.GetDeltaTime();
    ParticleSystemUpdateBody(*job, 0, system.m_RaycastBudget, dt);
    DestroyParticleUpdateJobData(job);
}

void OnSceneLoaded(RuntimeScene*, SceneLoadInfo*, int32_t)
{
    ParticleUpdateManagerBeginUpdateAll();
    ParticleUpdateManagerEndUpdateAll();
}


// Delivers the events of the last update: collisions first, then the trigger message, then
// whatever the modules send. Clearing comes last because the module hook runs while the events are
// still there, and it keeps the next completion from sending them again.
void SendParticleMessages(ParticleSystem& system)
{
    ParticleStorage& particles = system.GetParticles();
    const ParticleSystemModuleSet& modules = system.GetModules();
    GameObject* self = system.GetGameObjectPtr();
    if (modules.collision.enabled && ParticleModuleFlag(modules, kParticleSettingCollisionMessages) && self != nullptr)
    {
        // Only runs of the same body are merged: ids 7, 7, 9, 7 give messages for 7, 9 and 7
        // again. An id of 0 equals the starting value and is skipped until something has been
        // sent.
        int32_t lastSent = 0;
        for (size_t i = 0; i < particles.collisionEvents.size(); ++i)
        {
            const int32_t id = particles.collisionEvents[i].bodyInstanceID;
            if (id == lastSent)
                continue;
            Component* other = dynamic_cast<Component*>(FindRegisteredObject(id));
            if (other == nullptr || other->GetGameObjectPtr() == nullptr)
                continue;
            lastSent = id;
            GameObject* otherGo = other->GetGameObjectPtr();
            MessageData toSelf;
            toSelf.parameterClass = TypeOf(GameObject);
            toSelf.payload = reinterpret_cast<intptr_t>(otherGo);
            GameObjectSendMessage(self, kParticleCollisionEvent, toSelf);
            MessageData toOther;
            toOther.parameterClass = TypeOf(GameObject);
            toOther.payload = reinterpret_cast<intptr_t>(self);
            GameObjectSendMessage(otherGo, kParticleCollisionEvent, toOther);
        }
    }
    if (modules.trigger.enabled && self != nullptr)
    {
        MessageData none;
        GameObjectSendMessage(self, kParticleTriggerEvent, none);
        // A handler may have marked particles dead; keep them dead and kill no others.
        for (float& age : particles.ageNormalised)
            age = std::min(age, 100.00001f);
    }
    ParticleModuleOps::sendMessages(system);
    particles.ClearEvents();
}
} // namespace

ParticleUpdateManager::ParticleUpdateManager() : m_Systems(kMemManager), m_ReportedCycles(kMemManager)
{
    m_Systems.reserve(32);
    // The host's calendar: a headless run on the virtual clock replays exactly.
    m_SeedState.Seed(static_cast<uint32_t>(host::HostCalendarSeconds()));
}

ParticleUpdateManager::~ParticleUpdateManager()
{
    // Systems can outlive the manager. Resetting their index makes a later Unregister return early
    // instead of reaching into a list that is gone.
    for (ParticleSystem* system : m_Systems)
        system->m_ListIndex = -1;
}

// The index kept in the system doubles as its registered flag: a negative value means off the
// list, so registering twice changes nothing and removal needs no search.
void ParticleUpdateManager::Register(ParticleSystem& system)
{
    if (system.m_ListIndex >= 0)
        return;
    system.m_ListIndex = static_cast<int32_t>(m_Systems.size());
    m_Systems.push_back(&system);
}

void ParticleUpdateManager::Unregister(ParticleSystem& system)
{
    const int32_t index = system.m_ListIndex;
    if (index < 0)
        return;
    system.m_ListIndex = -1;
    // Removing A from [A, B, C] pops C and writes it into slot 0, giving [C, B] with C's index now
    // 0. If the system is itself the last one, the pop is enough.
    ParticleSystem* last = m_Systems.back();
    m_Systems.pop_back();
    if (last != &system)
    {
        m_Systems[static_cast<size_t>(index)] = last;
        last->m_ListIndex = index;
    }
}

bool ParticleUpdateManager::FirstSubEmitterCycleOf(int32_t instanceID)
{
    if (std::find(m_ReportedCycles.begin(), m_ReportedCycles.end(), instanceID) != m_ReportedCycles.end())
        return false;
    m_ReportedCycles.push_back(instanceID);
    return true;
}

bool ParticleUpdateManager::IsRegistered(const ParticleSystem& system) const
{
    return system.m_ListIndex >= 0 && static_cast<size_t>(system.m_ListIndex) < m_Systems.size() && m_Systems[static_cast<size_t>(system.m_ListIndex)] == &system;
}

void ParticleUpdateManager::SyncAll()
{
    size_t i = 0;
    while (i < m_Systems.size())
    {
        ParticleSystem* system = m_Systems[i];
        ParticleSystemSyncJob(*system, false);
        // A completion that culled the system moved the last one into its slot, and that one is synced next.
        if (i < m_Systems.size() && m_Systems[i] == system)
            ++i;
    }
}

void ParticleUpdateManager::WaitForGeometryJobs()
{
    // The renderers' dynamic-buffer jobs read the storage the next update writes.
    WaitForParticleGeometryJobs();
    m_ParticleGeometryFence.Wait();
    m_TrailGeometryFence.Wait();
}

// Has to run before the batch can be released. If Complete came first, the count would dip to -1
// and a waiter would take that as finished.
void ParticleGeometryFence::Add()
{
    Mutex::AutoLock lock(m_Mutex);
    ++m_Pending;
}

void ParticleGeometryFence::Complete()
{
    // Signalled under the lock, so a waiter that saw the count reach 0 outlives this call's last touch.
    Mutex::AutoLock lock(m_Mutex);
    --m_Pending;
    if (m_Waiting)
        m_Done.Signal();
}

bool ParticleGeometryFence::IsPending()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Pending > 0;
}

void ParticleGeometryFence::Wait()
{
    m_Mutex.Lock();
    while (m_Pending > 0)
    {
        // Set under the lock before sleeping, so a Complete that slips in between the unlock and
        // WaitForSignal still signals, and the semaphore keeps that signal for the wait. The lock
        // is released for the sleep because Complete needs it.
        m_Waiting = true;
        m_Mutex.Unlock();
        m_Done.WaitForSignal();
        m_Mutex.Lock();
    }
    m_Waiting = false;
    // Completions that signalled after the count was seen at 0 leave no wake-up for the next wait.
    while (m_Done.TryWait())
    {
    }
    m_Mutex.Unlock();
}

// Marks the direct sub-emitters and goes deeper only through those off the list, since a
// registered one starts its own walk in BeginUpdate. The path holds just the ancestors of the
// current step, so a sub-emitter shared by two spawners is not taken for a cycle, while a real
// cycle ends the recursion.
void ParticleUpdateManager::MarkSubEmitters(ParticleSystem& system, SystemList& path)
{
    ParticleScratchList<ParticleSystem*, 256> subs;
    CollectParticleSubEmitters(system, subs);
    for (ParticleSystem* s : subs)
    {
        if (std::find(path.begin(), path.end(), s) != path.end())
            continue; // a cycle; the chain walk reports it
        ParticlePlaybackState& state = s->GetState();
        state.stopEmitting = 1;
        state.proceduralInvalidated = 1;
        state.isSubEmitter = 1;
        if (s->m_ListIndex < 0)
        {
            path.push_back(s);
            MarkSubEmitters(*s, path);
            path.pop_back();
        }
    }
}

void ParticleUpdateManager::DistributeRaycastBudget()
{
    dynamic_array<ParticleSystem*> shared(kMemTempAlloc);
    for (ParticleSystem* system : m_Systems)
    {
        const int32_t q = system->GetModules().collision.quality;
        if (q != system->m_CachedCollisionQuality)
        {
            // With quality 2 the countdown reads 4, 3, 2, 1, 0 over five calls and rays are
            // granted at 0, so the system casts on the fifth call and on every fifth one after it.
            // Other qualities reset to 0 and are due on every call.
            system->m_RaycastCountdownReset = q == 2 ? 4 : 0;
            system->m_RaycastCountdown = system->m_RaycastCountdownReset;
            system->m_CachedCollisionQuality = q;
        }
        system->m_RaycastBudget = 0;
        if (WorldCollisions(*system) && system->m_RaycastCountdown == 0 && IsAlive(*system))
        {
            // Quality below 1 gets one ray per particle outside the shared budget; higher values
            // have to share the budget of the current quality level.
            if (q < 1)
                system->m_RaycastBudget = static_cast<int32_t>(system->GetParticleCount());
            else
                shared.push_back(system);
        }
        system->m_RaycastCountdown = system->m_RaycastCountdown != 0 ? system->m_RaycastCountdown - 1 : system->m_RaycastCountdownReset;
    }
    if (shared.empty())
        return;
    const QualitySettings* quality = GetQualitySettingsIfExists();
    const int32_t budget = quality != nullptr ? quality->GetCurrent().particleRaycastBudget : 0;
    dynamic_array<int32_t> counts(kMemTempAlloc), budgets(kMemTempAlloc);
    counts.resize_uninitialized(shared.size());
    budgets.resize_uninitialized(shared.size());
    for (size_t i = 0; i < shared.size(); ++i)
        counts[i] = static_cast<int32_t>(shared[i]->GetParticleCount());
    ShareRaycastBudget(budget, counts.data(), budgets.data(), shared.size());
    for (size_t i = 0; i < shared.size(); ++i)
        shared[i]->m_RaycastBudget = budgets[i];
}

// Schedules a root and the sub-emitters below it. A spawner comes ahead of its sub-emitters in the
// chain, so its fence is already set when a later entry takes it as a dependency; the root has no
// spawner and gets an empty fence.
void ParticleUpdateManager::ScheduleHierarchy(ParticleSystem& root, FenceList& immediateFences, JobBatchDispatcher& dispatcher, double now)
{
    ParticleScratchList<ParticleChainEntry<ParticleSystem>> chain;
    chain.push_back(ParticleChainEntry<ParticleSystem>{&root, nullptr, 0});
    SystemList path, reported;
    path.push_back(&root);
    auto subEmitters = [](ParticleSystem* s, auto& out) { CollectParticleSubEmitters(*s, out); };
    auto onCycle = [](ParticleSystem* s) { ReportParticleSubEmitterCycle(*s); };
    CollectSubEmitterChain(&root, 0, chain, path, reported, subEmitters, onCycle);

    for (size_t i = 0; i < chain.size(); ++i)
    {
        ParticleSystem* system = chain[i].system;
        if (system == nullptr)
            continue;
        if (i > 0)
        {
            system->EnsurePlayingAsSubEmitter();
            system->GetState().stopEmitting = 1;
            system->GetState().stopTime = now;
        }
        ParticleUpdateJobData* job = CreateParticleUpdateJobData(*system);
        PrepareUpdateJobData(*job);
        for (size_t k = 0; k < job->subEmitters.size(); ++k)
        {
            ParticleSystem* sub = job->subEmitters[k].system;
            // A pending flag here means the sub-emitter was scheduled before this spawner, so the
            // two jobs could touch it at once. The wait goes directly to the fence, without the
            // main-thread completion that ParticleSystemSyncJob would run.
            if (sub != nullptr && sub->m_JobPending)
            {
                ErrorStringObject("Sub-emitters must be children of the system that spawns them", system->GetInstanceID());
                sub->m_JobPending = 0;
                SyncFence(sub->m_JobFence);
            }
        }
        system->m_JobPending = 1;
        const JobCompletionFence dependency = chain[i].spawner != nullptr ? chain[i].spawner->m_JobFence : JobCompletionFence{nullptr, 0};
        // Without workers the update runs here, in chain order, which keeps every spawner first.
        if (dispatcher.queue == nullptr || !JobBatchDispatcherScheduleJob(dispatcher, system->m_JobFence, &ParticleUpdateJob, job, dependency))
            ParticleUpdateJob(job);
        // These jobs have to be finished before BeginUpdate flushes the physics queries; the rest
        // may run on until EndUpdate or an earlier sync.
        if (system->GetModules().trigger.enabled || WorldCollisions(*system))
            immediateFences.push_back(system->m_JobFence);
    }
}

void ParticleUpdateManager::BeginUpdate()
{
    ParticleProcessTransformChanges();
    if (const TimeManager* time = GetTimeManagerPtr())
    {
        m_DeltaTime = time->GetDeltaTime();
        m_UnscaledDeltaTime = time->GetUnscaledDeltaTime();
    }

    // Marks are rebuilt from the current links each frame, so a registered system that no longer
    // serves as a sub-emitter becomes a root again.
    for (ParticleSystem* system : m_Systems)
        system->GetState().isSubEmitter = 0;
    SystemList path;
    for (size_t i = 0; i < m_Systems.size(); ++i)
    {
        path.clear();
        path.push_back(m_Systems[i]);
        MarkSubEmitters(*m_Systems[i], path);
    }
    // Collected only once the marking is complete, because a late system can mark an early one.
    // Sub-emitters get their job through the chain of their root, so listing them here would
    // schedule them twice.
    SystemList roots;
    for (ParticleSystem* system : m_Systems)
        if (!system->GetState().isSubEmitter)
            roots.push_back(system);

    if (!roots.empty())
        if (IPhysics* physics = GetPhysicsInterface())
            physics->SyncTransformsIfAuto();

    DistributeRaycastBudget();
    WaitForGeometryJobs();

    const double now = GetTimeManagerPtr() ? GetTimeManager().GetCurTimeDouble() : 0.0;
    JobBatchDispatcher dispatcher;
    JobBatchDispatcherConstruct(dispatcher, kJobReleasePending, kUpdateJobBatchSize);
    FenceList immediateFences;
    for (ParticleSystem* root : roots)
        ScheduleHierarchy(*root, immediateFences, dispatcher, now);
    // Kicked before the waits, so that no fence below belongs to a job the dispatcher still holds.
    // Going backwards reaches sub-emitters first, and waiting for one also covers the spawner it
    // depends on.
    JobBatchDispatcherKickJobs(dispatcher);
    for (size_t i = immediateFences.size(); i-- > 0;)
        SyncFenceByValue(immediateFences[i]);

    FlushParticlePhysicsQueries(*this);
}

// Completes the listed systems and retires those that are done. A system with particles left stays
// even after it stops emitting: with 3 live particles it remains listed until the count is 0.
void ParticleUpdateManager::EndUpdate()
{
    const bool playing = GetWorldPlayingFlag();
    size_t i = 0;
    while (i < m_Systems.size())
    {
        ParticleSystem& system = *m_Systems[i];
        ParticleSystemSyncJob(system, false);
        ParticlePlaybackState& state = system.GetState();
        if (system.GetParticleCount() != 0 || !state.stopEmitting)
        {
            // The completion may have culled it off the list: then another system holds this slot now.
            if (system.m_ListIndex >= 0)
                ++i;
            continue;
        }
        state.playState = kParticleStateStopped;
        ParticleModuleOps::lightsRelease(system.GetModules().lights);
        // Removal puts the last system into slot i, so i is not advanced and that system is
        // handled next. It also comes before the stop action, which may disable or destroy the
        // object.
        Unregister(system);
        if (Renderer* renderer = ParticleRendererOf(system))
            renderer->RefreshSceneNode();
        const int32_t stopAction = system.GetSettings().stopAction;
        GameObject* go = system.GetGameObjectPtr();
        // Sub-emitters skip the stop action, since they are marked as not emitting and come
        // through here whenever they run empty.
        if (stopAction != kParticleStopActionNone && !state.isSubEmitter && playing && go != nullptr)
        {
            if (stopAction == kParticleStopActionDisable)
                go->SetActive(false);
            else if (stopAction == kParticleStopActionDestroy)
                DestroyObjectDelayed(go, -100.0f);
        }
    }
    ParticleProcessTransformChangesAfterUpdate();
}

ParticleUpdateManager* GetParticleUpdateManagerPtr() { return s_Manager; }
ParticleUpdateManager& GetParticleUpdateManager() { return *s_Manager; }

void InitializeParticleUpdateManager()
{
    if (s_Manager != nullptr)
        return;
    s_Manager = OrvixNew<ParticleUpdateManager>(kMemManager);
    SetPlayerLoopStep(kPlayerLoopParticlesUpdate, &ParticleUpdateManagerBeginUpdateAll);
    SetPlayerLoopStep(kPlayerLoopParticlesFinish, &ParticleUpdateManagerEndUpdateAll);
    GetSceneLoadedCallbacks().Register(&OnSceneLoaded);
    RegisterParticleTransformSystems();
    // The renderers' geometry jobs are the manager's to wait for, so it owns their scheduling callback.
    RegisterRendererBeforeRender(kRendererParticleSystem, &PrepareParticleRenderersForCamera);
}

void CleanupParticleUpdateManager()
{
    if (s_Manager == nullptr)
        return;
    // Goes first, so that this callback schedules no new geometry batch after the wait below.
    UnregisterRendererBeforeRender(kRendererParticleSystem, &PrepareParticleRenderersForCamera);
    // Batches still in flight release into the manager's fences.
    s_Manager->WaitForGeometryJobs();
    UnregisterParticleTransformSystems();
    GetSceneLoadedCallbacks().Unregister(&OnSceneLoaded);
    ClearPlayerLoopStep(kPlayerLoopParticlesUpdate);
    ClearPlayerLoopStep(kPlayerLoopParticlesFinish);
    UnregisterParticleLightCollection();
    OrvixDelete(s_Manager, kMemManager);
    s_Manager = nullptr;
}

void ParticleUpdateManagerBeginUpdateAll()
{
    if (s_Manager != nullptr)
        s_Manager->BeginUpdate();
}

void ParticleUpdateManagerEndUpdateAll()
{
    if (s_Manager != nullptr)
        s_Manager->EndUpdate();
}

void ParticleSystemSyncJob(ParticleSystem& system, bool waitForGeometry)
{
    if (system.m_JobPending)
    {
        // Cleared before the wait and the completion, because a message handler may call a
        // function that syncs this system again. The nested call then finds nothing pending, and
        // the completion does not run twice.
        system.m_JobPending = 0;
        SyncFence(system.m_JobFence);
        // A zero step, as in paused time or without a time manager, ends the job's part of the
        // sync after the wait: no messages are sent and nothing is culled.
        float dt = 0.0f;
        if (const TimeManager* time = GetTimeManagerPtr())
            dt = system.GetSettings().useUnscaledTime ? time->GetUnscaledDeltaTime() : time->GetDeltaTime();
        if (dt != 0.0f)
            ParticleSystemCompleteUpdateOnMainThread(system);
    }
    if (waitForGeometry && s_Manager != nullptr)
        s_Manager->WaitForGeometryJobs();
}

void ParticleSystemCompleteUpdateOnMainThread(ParticleSystem& system)
{
    // Destruction from a message handler is deferred until the messages are sent.
    const uint32_t previousMode = SwapObjectModeFlags(GetObjectModeFlags() | kDisallowImmediateDestruction);
    SendParticleMessages(system);
    SwapObjectModeFlags(previousMode);
    if (Renderer* renderer = ParticleRendererOf(system))
    {
        renderer->MarkSceneDirty();
        if (!system.GetState().culled && !renderer->IsVisibleInScene())
            ParticleSystemTryCull(system);
        renderer->RefreshSceneNode();
    }
    if (system.GetModules().lights.enabled)
        RegisterParticleLightCollection();
    if (system.IsStopped())
        ParticleSystemSetTransformInterest(system, false);
}

bool ParticleSubEmitterModuleEnabled(const ParticleSystem& system) { return system.GetModules().sub.enabled; }

size_t FillParticleSubEmitters(ParticleSystem& system, ParticleSystem** out, size_t capacity)
{
    return ParticleSubEmitterModuleEnabled(system) ? ParticleModuleOps::subEmitters(system, out, capacity) : 0;
}

void ReportParticleSubEmitterCycle(ParticleSystem& system)
{
    // Once per system while the manager lives: the walk meets the cycle again every frame.
    ParticleUpdateManager* manager = GetParticleUpdateManagerPtr();
    // Without a manager there is nowhere to remember the id, so the warning comes out on each
    // call.
    if (manager != nullptr && !manager->FirstSubEmitterCycleOf(system.GetInstanceID()))
        return;
    const GameObject* go = system.GetGameObjectPtr();
    WarningStringFormat("Particle system '%s' reaches itself through its sub-emitters; it is left out of that chain.",
        go != nullptr ? go->GetName() : "");
}
