#pragma once
// Jumps in time: Simulate advances a system on the main thread and leaves it paused, prewarm starts a
// looping system as if it had been running, and culling suspends an invisible closed-form system and
// replays the missed time when it is seen again.
#include <cstdint>

class ParticleSystem;

enum : uint32_t
{
    kParticleSimulateFixedStep = 1,
    kParticleSimulateRestart = 2,
};

void ParticleSystemSimulate(ParticleSystem& system, uint32_t flags, float t);
void ParticleSystemPrewarm(ParticleSystem& system);
// The per-play restart of the modules of the system and of its sub-emitters.
void ResetModulesForPlay(ParticleSystem& system);

void ParticleSystemTryCull(ParticleSystem& system);
void ParticleSystemEnterCulled(ParticleSystem& system);
// Called by the renderer when it becomes visible.
void ParticleSystemLeaveCulled(ParticleSystem& system);
bool IsCulledSystemPossiblyAlive(const ParticleSystem& system, double now);
// The largest x plus the start lifetimes along any chain of sub-emitters below the system.
float MaxSubEmitterStartDelay(ParticleSystem& system, float x);
