// The component's life and playback: awake, reset, deactivation, play, stop at the end of a cycle,
// clear, and the playOnAwake propagation through the hierarchy.
#include <cmath>

#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// The pass that writes animated values awakes with this mode and wants no replay of the start.
constexpr int32_t kAwakeFromAnimatedProperty = 16;

// Stop times and the liveness tests of culled systems read this one clock; it gives 0 when there
// is no time manager.
double CurrentGameTime()
{
    TimeManager* time = GetTimeManagerPtr();
    return time ? time->GetCurTimeDouble() : 0.0;
}

bool IsActiveInHierarchy(const Component& component)
{
    GameObject* go = component.GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}

// Walks down depth first and writes the stored setting alone: a child that is already awake
// neither starts nor stops through this.
void CopyPlayOnAwake(Transform& transform, bool playOnAwake)
{
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
    {
        Transform* child = transform.GetChild(i);
        if (child == nullptr)
            continue;
        ParticleSystem* system = child->GetGameObjectPtr() ? child->GetGameObject().QueryComponent<ParticleSystem>() : nullptr;
        if (system == nullptr)
            continue; // a child without a system hides its subtree
        system->GetSettings().playOnAwake = playOnAwake;
        CopyPlayOnAwake(*child, playOnAwake);
    }
}
} // namespace

void ParticleSystem::ReleaseBeforeDestroy()
{
    Super::ReleaseBeforeDestroy();
    ParticleModuleOps::shapeReleaseMeshLink(m_Modules->shape);
    ParticleModuleOps::lightsRelease(m_Modules->lights);
}

void ParticleSystem::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The base class has awoken by now in every mode. Going on after an animated write would
    // reseed the modules and, with playOnAwake set, call Play again for that write.
    if (static_cast<int32_t>(mode) == kAwakeFromAnimatedProperty || mode == kDefaultAwakeFromLoad || !IsActiveInHierarchy(*this))
        return;
    ParticleModuleOps::shapeAwake(m_Modules->shape, *this);
    m_Modules->AwakeModules(m_Settings->randomSeed);
    m_State->maxParticleSize = 0.0f;
    m_State->proceduralInvalidated = 0;
    m_State->keep3DRotation = 0;
    m_State->keep3DSize = 0;
    if (GetWorldPlayingFlag() && m_Settings->playOnAwake)
        Play(true);
    // A system can hold particles or a playing state without Play having run just above, and it
    // has to be registered then too.
    if (GetParticleCount() != 0 || IsPlaying())
        RegisterWithManager();
}

void ParticleSystem::Reset()
{
    Super::Reset();
    EnsureRendererComponent();
    m_Settings->ResetToDefaults();
    // Drawn after the defaults are written, so that they cannot replace the new seed.
    m_Settings->randomSeed = NextParticleSystemSeed();
    m_Modules->Reset();
}

void ParticleSystem::EnsureRendererComponent()
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || go->QueryComponentByType(TypeOf(ParticleSystemRenderer)) != nullptr)
        return;
    CoreString error;
    // A failure is only logged: the system then goes on without a renderer, so callers have to
    // cope with that.
    AddComponentWithDependencies(*go, TypeOf(ParticleSystemRenderer), nullptr, &error);
    if (!error.empty())
        LogStringFormat("%s", error.c_str());
}

void ParticleSystem::Deactivate(int32_t operation)
{
    Super::Deactivate(operation);
    // The running job has to end before Clear empties the storage it may be working on.
    SyncJob(true);
    m_State->restartOnPlay = 1;
    // Set before Clear, which moves the system to the stopped state and gives the lights back only
    // when this flag is up.
    m_State->stopEmitting = 1;
    m_State->stopTime = CurrentGameTime();
    Clear();
    UnregisterFromManager();
    SetTransformInterest(false);
}

// Starts or resumes. With restartOnPlay set the seed, times, loop count, emission state and
// modules begin anew; without it they keep their values and only emission is switched on again. An
// object inactive in the hierarchy is left untouched.
void ParticleSystem::Play(bool prewarmAllowed)
{
    if (!IsActiveInHierarchy(*this))
        return;
    ParticlePlaybackState& state = *m_State;
    ParticleSystemMainSettings& settings = *m_Settings;
    // A shortage here is no failure: emission then stops at what the storage holds.
    m_Particles->Reserve(EstimateMaxParticleCount());

    // A sub-emitter is marked as playing, registered and perhaps reseeded, and skips everything
    // below: no start delay, no emission restart, no bounds. A second Play while it plays returns
    // before the seed could change.
    if (state.isSubEmitter)
    {
        if (state.playState == kParticleStatePlaying)
            return;
        state.playState = kParticleStatePlaying;
        state.restartOnPlay = 1;
        RegisterWithManager();
        if (settings.autoRandomSeed)
            settings.randomSeed = NextParticleSystemSeed();
        return;
    }

    if (state.restartOnPlay)
    {
        // The seed comes first because the start delay and the emission state below are both drawn
        // from it.
        if (settings.autoRandomSeed)
            settings.randomSeed = NextParticleSystemSeed();
        state.playState = kParticleStatePlaying;
        if (settings.prewarm)
        {
            if (prewarmAllowed)
                Prewarm();
        }
        else
            state.startDelayRemaining = EvaluateMinMaxCurve(settings.startDelay, 0.0f, RandomFromSeed(settings.randomSeed));
        state.time = 0.0f;
        state.loopCount = 0;
        state.proceduralInvalidated = 0;
        state.keep3DRotation = 0;
        state.keep3DSize = 0;
        // Worked out again on each restart, since closedForm below relies on it for the bounds and
        // the culled path.
        state.supportsProcedural = ComputeSupportsProcedural() ? 1 : 0;
        state.accumulatedTime = 0.0f;
        state.emissionState.Restart(settings.randomSeed);
        RestartModules();
    }

    state.playState = kParticleStatePlaying;
    state.stopEmitting = 0;
    state.firstUpdate = 1;
    UpdateTransformCache();
    SetTransformInterest(true);
    const bool closedForm = state.supportsProcedural && !state.proceduralInvalidated;
    if (state.restartOnPlay && closedForm)
        RecomputeBounds();
    // A culled system whose state can be computed from its settings goes straight back to the
    // culled state instead of being registered for updates.
    if (state.culled && closedForm)
    {
        NotifyRendererBoundsChanged();
        EnterCulled();
    }
    else
        RegisterWithManager();
}

// With clearWhenEmpty false the particles go at once. With true, Clear runs only if neither
// particles nor deferred batches are left; otherwise the remaining ones live on with emission off
// and stopTime kept.
void ParticleSystem::StopAtEndOfDuration(bool clearWhenEmpty)
{
    m_State->restartOnPlay = 1;
    m_State->stopEmitting = 1;
    m_State->stopTime = CurrentGameTime();
    if (!clearWhenEmpty || (GetParticleCount() == 0 && m_State->deferredEmitBatches.empty()))
        Clear();
}

void ParticleSystem::ClearParticleSystemData()
{
    m_Particles->Resize(0);
    m_Particles->ClearEvents();
    // The trigger bits are touched only when the storage says it has them.
    if (m_Particles->hasTriggerBits)
        m_Particles->insideTriggerBits.ClearAll();
    m_State->deferredEmitBatches.clear();
    m_State->cullTime = 0.0;
    m_State->stopTime = 0.0;
}

void ParticleSystem::Clear()
{
    ClearParticleSystemData();
    // Clearing a system that still emits removes its particles but leaves it playing; only one
    // whose emission has ended becomes stopped.
    if (m_State->stopEmitting)
    {
        m_State->playState = kParticleStateStopped;
        ParticleModuleOps::lightsRelease(m_Modules->lights);
    }
    // Comes after the data is emptied, so that the bounds no longer cover the removed particles.
    RecomputeBounds();
}

bool ParticleSystem::IsPlaying() const
{
    // The stored state of a culled system may be out of date, so its possible liveness at the
    // current time decides first. IsStopped makes the same test, which keeps the two answers from
    // both being true.
    if (m_State->culled && !IsCulledSystemPossiblyAlive(CurrentGameTime()))
        return false;
    return m_State->playState == kParticleStatePlaying;
}

bool ParticleSystem::IsStopped() const
{
    if (m_State->culled && !IsCulledSystemPossiblyAlive(CurrentGameTime()))
        return true;
    return m_State->playState == kParticleStateStopped;
}

void ParticleSystem::EnsurePlayingAsSubEmitter()
{
    if (!IsActiveInHierarchy(*this))
        return;
    if (m_State->playState != kParticleStatePlaying)
    {
        m_State->playState = kParticleStatePlaying;
        // The system plays without emission of its own. One that is already playing keeps its flag
        // and is merely registered.
        m_State->stopEmitting = 1;
        SetTransformInterest(true);
    }
    RegisterWithManager();
}

void ParticleSystem::PropagatePlayOnAwake()
{
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return;
    const bool playOnAwake = m_Settings->playOnAwake;
    m_Settings->playOnAwake = playOnAwake;
    CopyPlayOnAwake(*transform, playOnAwake);
}

// Brings the derived flags up to date after the settings were read. The caller passes the scaling
// mode from before the read, and only a real change forces a transform update.
void ParticleSystem::AfterRead(int32_t scalingModeBefore)
{
    m_State->supportsProcedural = ComputeSupportsProcedural() ? 1 : 0;
    m_State->proceduralDataDirty = 1;
    if (m_Settings->scalingMode != scalingModeBefore)
        m_State->forceTransformUpdate = 1;
}
