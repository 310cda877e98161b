// The component's side of scheduling, culling, bounds and the transform cache: each member hands over to
// the update manager and the update sources.
#include <algorithm>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Meshes/Renderer.h"

void ParticleSystem::SyncJob(bool waitForGeometry) { ParticleSystemSyncJob(*this, waitForGeometry); }

void ParticleSystem::RegisterWithManager()
{
    // The pointer is null when there is no manager; registration is then skipped silently and
    // nothing here retries it later.
    if (ParticleUpdateManager* manager = GetParticleUpdateManagerPtr())
        manager->Register(*this);
}

void ParticleSystem::UnregisterFromManager()
{
    if (ParticleUpdateManager* manager = GetParticleUpdateManagerPtr())
        manager->Unregister(*this);
}

void ParticleSystem::Prewarm() { ParticleSystemPrewarm(*this); }
void ParticleSystem::EnterCulled() { ParticleSystemEnterCulled(*this); }
void ParticleSystem::LeaveCulled() { ParticleSystemLeaveCulled(*this); }
// The leading :: selects the free function. Without it the name would resolve to this
// one-parameter member and the call would not compile.
bool ParticleSystem::IsCulledSystemPossiblyAlive(double gameTime) const { return ::IsCulledSystemPossiblyAlive(*this, gameTime); }
bool ParticleSystem::ComputeSupportsProcedural() const { return ::ComputeSupportsProcedural(*this); }
void ParticleSystem::RecomputeBounds() { ComputeParticleSystemBounds(*this); }

void ParticleSystem::NotifyRendererBoundsChanged()
{
    // A system without a renderer has nothing to notify, so null is a normal case here.
    if (Renderer* renderer = ParticleRendererOf(*this))
    {
        renderer->MarkSceneDirty();
        renderer->RefreshSceneNode();
    }
}

void ParticleSystem::UpdateTransformCache() { ParticleSystemUpdateCachedTransforms(*this, false); }
void ParticleSystem::SetTransformInterest(bool on) { ParticleSystemSetTransformInterest(*this, on); }
void ParticleSystem::RestartModules() { ResetModulesForPlay(*this); }

// Takes the smaller of the modules' estimate and the max particles setting, then rounds that. With
// an estimate of 80000 and a setting of 100000, 50000 goes into the rounding; with a setting of
// 1000, 1000 does.
size_t ParticleSystem::EstimateMaxParticleCount() const
{
    const size_t estimate = std::min<size_t>(::EstimateMaxParticleCount(GetModules()), 50000);
    const float maxParticles = ParticleModuleSettingValue(GetModules(), kParticleSettingMaxParticles);
    // Zero, negative and NaN settings all fail the comparison and give a limit of 0. The 1e9 clamp
    // comes before the cast because converting a float too large for size_t is undefined.
    const size_t limit = maxParticles > 0.0f ? static_cast<size_t>(std::min(maxParticles, 1e9f)) : 0;
    return ParticleRoundUp32(std::min(limit, estimate));
}

uint32_t NextParticleSystemSeed()
{
    ParticleUpdateManager* manager = GetParticleUpdateManagerPtr();
    // Without a manager every call returns the same seed, 0.
    return manager != nullptr ? manager->NextRandomSeed() : 0u;
}
