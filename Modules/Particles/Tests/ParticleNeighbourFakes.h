#pragma once
// Small stand-ins for the update manager, update body, bounds and transform cache, so that the
// component's own behaviour is testable on its own. They are weak: wherever the real operations are
// linked, those win.
#include "Modules/Particles/ParticleSystem.h"

#define PARTICLE_TEST_FAKE __attribute__((weak))

namespace
{
ParticleRandom s_FakeSeeds = {1, 2, 3, 4};
}

PARTICLE_TEST_FAKE void ParticleSystem::SyncJob(bool) {}
PARTICLE_TEST_FAKE void ParticleSystem::RegisterWithManager() { m_ListIndex = 0; }
PARTICLE_TEST_FAKE void ParticleSystem::UnregisterFromManager() { m_ListIndex = -1; }
PARTICLE_TEST_FAKE void ParticleSystem::Prewarm() {}
PARTICLE_TEST_FAKE void ParticleSystem::EnterCulled() { UnregisterFromManager(); }
PARTICLE_TEST_FAKE void ParticleSystem::LeaveCulled() {}
PARTICLE_TEST_FAKE bool ParticleSystem::IsCulledSystemPossiblyAlive(double) const { return true; }
PARTICLE_TEST_FAKE bool ParticleSystem::ComputeSupportsProcedural() const { return true; }
PARTICLE_TEST_FAKE void ParticleSystem::RecomputeBounds() {}
PARTICLE_TEST_FAKE void ParticleSystem::NotifyRendererBoundsChanged() {}
PARTICLE_TEST_FAKE void ParticleSystem::UpdateTransformCache() {}
PARTICLE_TEST_FAKE void ParticleSystem::SetTransformInterest(bool) {}
PARTICLE_TEST_FAKE void ParticleSystem::RestartModules() { m_Modules->RestartModules(); }
PARTICLE_TEST_FAKE size_t ParticleSystem::EstimateMaxParticleCount() const { return 32; }
PARTICLE_TEST_FAKE void InitializeParticleUpdateManager() {}
PARTICLE_TEST_FAKE void CleanupParticleUpdateManager() {}
PARTICLE_TEST_FAKE uint32_t NextParticleSystemSeed() { return s_FakeSeeds.Next(); }
PARTICLE_TEST_FAKE void ParticleSystemPlayFromScript(ParticleSystem& system, bool) { system.Play(true); }
