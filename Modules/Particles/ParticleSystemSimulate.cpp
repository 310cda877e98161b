/*
 * Moves a particle system through time outside its regular update. A restart resets the modules,
 * plans a start time with PlanPrewarm, replays the emission for its fractional carry and then runs
 * ParticleSystemUpdateBody directly through SimulateDirect. Culling stamps a time and takes the
 * system off the update manager; leaving the culled state feeds the elapsed time back through
 * ParticleSystemSimulate. The playback state links these calls. A successful simulation ends
 * paused and unregistered, so the culling path has to call Play afterwards.
 */
#include "Modules/Particles/ParticleSystemSimulate.h"

#include <cmath>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSubEmitterWalk.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemTiming.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"

namespace
{
double SimulationNow() { return GetTimeManagerPtr() != nullptr ? GetTimeManager().GetCurTimeDouble() : 0.0; }

float LargestLifetime(const ParticleSystem& system)
{
    const float v = MinMaxCurveValueRange(system.GetModules().initial.startLifetime).max;
    // An infinite or NaN maximum counts as lifetime 0, because the value goes into the fmod and
    // division arithmetic of PlanPrewarm.
    return std::isfinite(v) ? v : 0.0f;
}


void SimulateDirect(ParticleSystem& system, uint32_t flags, float t)
{
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, system);
    ParticlePlaybackState& state = system.GetState();
    // The old emitter position has to be saved before the matrices are recomputed, since the
    // update body derives the emitter velocity from the difference between the two.
    state.previousEmitterPosition = state.simulationToWorld.GetPosition();
    ParticleSystemUpdateCachedTransforms(system, false);
    PrepareUpdateJobData(job);
    ParticleSystemUpdateBody(job, flags, 0, t);
    ParticleSystemCompleteUpdateOnMainThread(system);
}

void StopAndClear(ParticleSystem& system)
{
    ParticlePlaybackState& state = system.GetState();
    state.restartOnPlay = 1;
    state.stopEmitting = 1;
    // The life test for culled systems measures the remaining particle life from this stamp.
    state.stopTime = SimulationNow();
    system.Clear();
}

// Replays the emission of a fresh cycle from `start` over `span` in fixed steps; returns the carry.
float ReplayEmission(ParticleSystem& system, float start, float span, float step, float duration)
{
    ParticlePlaybackState& state = system.GetState();
    // Only the carry is wanted from the replay. The real emission state is put back at the end,
    // and the particle counts of both calls below are dropped.
    const ParticleEmissionState saved = state.emissionState;
    state.emissionState.Restart(system.GetSettings().randomSeed);
    bool ran = false;
    const float end = start + span;
    // The 1e-4 margin keeps rounding in the repeated additions from adding a sliver of a step at
    // the end. PlanPrewarm has already rejected times at which c + step equals c, where this loop
    // would never advance.
    for (float c = start; c + 1e-4f < end; c += step)
    {
        // At a cycle end the new time is smaller than the old one: with duration 5 and step 0.5, c
        // = 4.5 gives b = 4.5 and a = 0.
        const float a = std::fmod(c + step, duration);
        const float b = std::fmod(c, duration);
        ParticleModuleOps::emissionDistanceCount(system, Vector3f::zero, b, a, step, duration);
        uint32_t overTime = 0;
        ParticleEmissionCountDue(system, overTime, b, a, duration);
        ran = true;
    }
    const float u = ran ? state.emissionState.carry : 0.0f;
    state.emissionState = saved;
    return u;
}

// The start time and length of a restart simulation; false when nothing is to be simulated.
bool ComputePrewarmState(ParticleSystem& system, float& simulateTime, float T)
{
    const ParticleSystemMainSettings& settings = system.GetSettings();
    ParticlePlaybackState& state = system.GetState();
    const float step = GetTimeManagerPtr() != nullptr ? GetTimeManager().GetFixedDeltaTime() : 0.02f;
    const float L = LargestLifetime(system);
    const float S = system.GetModules().sub.enabled ? MaxSubEmitterStartDelay(system, L) : 0.0f;
    PrewarmPlan plan;
    const PrewarmPlanResult result =
        PlanPrewarm(T, std::max(L, S), L, settings.duration, step, settings.simulationSpeed, settings.looping, settings.prewarm, plan);
    if (result == kPrewarmPlanTooLate)
        return false;
    state.time = plan.cycleTime;
    if (result == kPrewarmPlanPrecision)
    {
        ErrorStringObject("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a too large value.",
            system.GetInstanceID());
        return false;
    }
    const float u = ReplayEmission(system, plan.startTime, plan.span, step, settings.duration);
    // A negative sign mirrors the replayed fraction, so a carry of 0.3 becomes 0.7. The 1e-4 is
    // added in both cases.
    state.emissionState.carry = (plan.sign > 0.0f ? u : 1.0f - u) + 1e-4f;
    simulateTime = plan.simulateTime;
    return true;
}

template<class Visit>
void ForEachSubEmitter(ParticleSystem& system, Visit visit)
{
    dynamic_array<ParticleSystem*> path(kMemTempAlloc), reported(kMemTempAlloc);
    // The chain starts with the root itself. A visitor that must leave the root out tests for it
    // on its own.
    path.push_back(&system);
    auto subs = [](ParticleSystem* s, auto& out) { CollectParticleSubEmitters(*s, out); };
    auto descend = [](ParticleSystem*) { return true; };
    auto onCycle = [](ParticleSystem* s) { ReportParticleSubEmitterCycle(*s); };
    ForEachSubEmitterBelow(&system, path, reported, subs, visit, descend, onCycle);
}
} // namespace

// ComputePrewarmState passes the system's own longest lifetime as x: 3 s above a chain of
// sub-emitters living 2 s and 1 s gives 6 s.
float MaxSubEmitterStartDelay(ParticleSystem& system, float x)
{
    dynamic_array<ParticleSystem*> path(kMemTempAlloc), reported(kMemTempAlloc);
    path.push_back(&system);
    auto subs = [](ParticleSystem* s, auto& out) { CollectParticleSubEmitters(*s, out); };
    auto lifetime = [](ParticleSystem* s) { return LargestLifetime(*s); };
    auto onCycle = [](ParticleSystem* s) { ReportParticleSubEmitterCycle(*s); };
    return MaxSubEmitterChainLifetime(&system, x, path, reported, subs, lifetime, onCycle);
}

void ResetModulesForPlay(ParticleSystem& system)
{
    system.GetModules().RestartModules(system.GetSettings().randomSeed);
    // Each sub-emitter starts over from its own seed as it is now; its update may still be running, and
    // the restart rewrites its generators.
    ForEachSubEmitter(system, [](ParticleSystem* s) {
        s->SyncJob(false);
        s->GetModules().RestartModules(s->GetSettings().randomSeed);
    });
}

// Without the restart flag, t is added to the current state; with it the system starts over first.
// Either way the update has finished when the call returns.
void ParticleSystemSimulate(ParticleSystem& system, uint32_t flags, float t)
{
    ParticlePlaybackState& state = system.GetState();
    const ParticleSystemMainSettings& settings = system.GetSettings();
    bool failed = false;
    if (!(flags & kParticleSimulateRestart))
    {
        // The update body advances time only in the playing state, so a paused system has to be
        // switched over first.
        state.playState = kParticleStatePlaying;
        // The flag goes on unchanged as an update flag, so its bit has to agree with
        // kParticleUpdateFixedStep.
        SimulateDirect(system, flags & kParticleSimulateFixedStep, t);
    }
    else
    {
        ResetModulesForPlay(system);
        StopAndClear(system);
        system.Play(false);
        // A looping system asked for a time other than 0 is first brought to its state at time 0
        // and then advanced by t in a second pass. In the other cases t goes into the plan itself.
        const bool plain = t == 0.0f || !settings.looping;
        float x = plain ? t : 0.0f;
        // The delay uses up part of the asked time: t = 3 with 2 s of delay left leaves 1 s to
        // simulate.
        if (plain && state.time == 0.0f)
            ConsumeStartDelay(state.startDelayRemaining, x);
        float s = 0.0f;
        if (!ComputePrewarmState(system, s, x))
        {
            StopAndClear(system);
            failed = true;
        }
        else
        {
            uint32_t mode = flags & kParticleSimulateFixedStep;
            // The closed form serves only the planned stretch; the second pass for t runs without
            // it.
            if (state.supportsProcedural && !state.proceduralInvalidated)
                mode |= kParticleUpdateClosedForm;
            SimulateDirect(system, mode, s);
            if (!plain)
                SimulateDirect(system, flags & kParticleSimulateFixedStep, t);
        }
    }
    if (!failed)
    {
        // The system now holds the simulated moment. With restartOnPlay at 0 the next Play can
        // carry on from here; after a failure it keeps the 1 set by StopAndClear.
        state.playState = kParticleStatePaused;
        state.restartOnPlay = 0;
        system.UnregisterFromManager();
    }
    if (system.GetModules().sub.enabled)
        ForEachSubEmitter(system, [&system](ParticleSystem* s) {
            // The bounds of the system itself are computed in ParticleSystemUpdateBody.
            if (s == &system)
                return;
            ComputeParticleSystemBounds(*s);
            if (Renderer* renderer = ParticleRendererOf(*s))
                renderer->MarkSceneDirty();
        });
}

void ParticleSystemPrewarm(ParticleSystem& system)
{
    const ParticleSystemMainSettings& settings = system.GetSettings();
    if (settings.prewarm && settings.looping)
        ParticleSystemSimulate(system, kParticleSimulateRestart | kParticleSimulateFixedStep, 0.0f);
}

bool IsCulledSystemPossiblyAlive(const ParticleSystem& system, double now)
{
    const ParticlePlaybackState& state = system.GetState();
    const ParticleSystemMainSettings& settings = system.GetSettings();
    return CulledSystemPossiblyAlive(settings.looping, state.stopEmitting != 0, now, state.cullTime, state.stopTime, state.time, settings.duration,
        system.GetModules().initial.startLifetime.scalar);
}

void ParticleSystemEnterCulled(ParticleSystem& system)
{
    if (!GetWorldPlayingFlag())
        return;
    ParticlePlaybackState& state = system.GetState();
    state.culled = 1;
    state.cullTime = SimulationNow();
    system.UnregisterFromManager();
}

void ParticleSystemTryCull(ParticleSystem& system)
{
    const ParticlePlaybackState& state = system.GetState();
    Renderer* renderer = ParticleRendererOf(system);
    // The test for an already culled system keeps a repeated call from overwriting cullTime and so
    // losing the time missed until then.
    if (renderer != nullptr && renderer->IsInScene() && !state.culled && state.supportsProcedural && !state.proceduralInvalidated)
        ParticleSystemEnterCulled(system);
}

void ParticleSystemLeaveCulled(ParticleSystem& system)
{
    ParticlePlaybackState& state = system.GetState();
    const ParticleSystemMainSettings& settings = system.GetSettings();
    if (!state.culled)
        return;
    // Cleared before the early returns, so a system that is no longer playing does not stay marked
    // as culled.
    state.culled = 0;
    if (!system.IsPlaying() || !GetWorldPlayingFlag())
        return;
    const double now = SimulationNow();
    if (!IsCulledSystemPossiblyAlive(system, now))
    {
        StopAndClear(system);
        return;
    }
    const double elapsed = now - state.cullTime;
    // Saved because the replay below switches stopEmitting itself; both values are written back
    // after Play.
    const uint8_t stopEmitting = state.stopEmitting;
    const double stopTime = state.stopTime;
    // Whole cycles of a looping system are skipped: 23.5 s away with duration 5 replays 3.5 s.
    auto wrap = [&settings](double v) { return settings.looping ? std::fmod(v, static_cast<double>(settings.duration)) : v; };
    if (stopTime > state.cullTime)
    {
        state.stopEmitting = 0;
        // The stop came while culled, so the replay emits up to the stop and only ages particles
        // after it. Looping with duration 5, culled at 100, stopped at 112 and seen at 113: first
        // is 2, and the rest, 13 - 2 = 11, wraps to 1.
        const double first = wrap(stopTime - state.cullTime);
        ParticleSystemSimulate(system, kParticleSimulateFixedStep, static_cast<float>(first));
        state.stopEmitting = 1;
        ParticleSystemSimulate(system, kParticleSimulateFixedStep, static_cast<float>(wrap(elapsed - first)));
    }
    else if (elapsed > 0.0)
        ParticleSystemSimulate(system, kParticleSimulateFixedStep, static_cast<float>(wrap(elapsed)));
    // A replay has left the system paused and off the manager. Play gets it going again, and
    // restartOnPlay is held at 0 meanwhile so that the call finds no pending restart that would
    // discard the replayed particles.
    const uint8_t restart = state.restartOnPlay;
    state.restartOnPlay = 0;
    system.Play(true);
    state.restartOnPlay = restart;
    state.stopEmitting = stopEmitting;
    state.stopTime = stopTime;
}
