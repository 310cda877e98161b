/*
 * Routes the particle core's calls to whatever functions the modules have installed, and supplies
 * defaults where an entry is empty. Most dispatchers, the setting defaults and the stage tables
 * are generated by including one operations table repeatedly under different macros, so their
 * order follows the enums built from the same rows. A second, base set of hooks is kept so that a
 * temporary set can be removed again. The last functions gather what the update and bounds need
 * from the system's renderer.
 */
#include "Modules/Particles/ParticleModuleHooks.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
// The set the dispatchers consult; the one below is what it returns to when a null set is
// installed.
ParticleModuleHooks s_Hooks = {};
ParticleModuleHooks s_BaseHooks = {};

// Indexed by ParticleModuleSetting, whose values come from the same rows in the same order.
const float kDefaults[kParticleSettingCount] = {
#define PARTICLE_MODULE_SETTING(name, defaultValue) static_cast<float>(defaultValue),
#include "Modules/Particles/ParticleModuleOps.def"
};
} // namespace

ParticleModuleHooks& GetParticleModuleHooks() { return s_Hooks; }

// The record is copied, so the caller's may go away afterwards. It replaces the whole set: entries
// left null fall back to the defaults, not to the base hooks.
void SetParticleModuleHooks(const ParticleModuleHooks* hooks) { s_Hooks = hooks != nullptr ? *hooks : s_BaseHooks; }

void SetParticleModuleBaseHooks(const ParticleModuleHooks& hooks)
{
    s_BaseHooks = hooks;
    s_Hooks = hooks;
}

// The fallback is expanded inside the function body, so a table row may use the operation's
// parameters in it.
#define PARTICLE_MODULE_OP(name, Return, params, args, fallback) \
    Return ParticleModuleOps::name params \
    { \
        if (s_Hooks.name != nullptr) \
            return s_Hooks.name args; \
        return fallback; \
    }
// The parameter list loses its parentheses so that the module id can be put in front of it; the id
// selects the entry and is not itself added to the arguments. An id out of range or an empty entry
// does nothing.
#define PARTICLE_MODULE_EACH(name, params, args) \
    void ParticleModuleOps::name(ParticleModuleId id, PARTICLE_MODULE_UNPAREN params) \
    { \
        if (id >= 0 && id < kParticleModuleCount && s_Hooks.name[id] != nullptr) \
            s_Hooks.name[id] args; \
    }
#include "Modules/Particles/ParticleModuleOps.def"

bool ParticleModuleOps::StageOn(const ParticleSystemModuleSet& m, ParticleRangeStage stage)
{
    // Each row's condition is pasted in as the return value and reads the module set through the
    // name m, so that parameter cannot be renamed alone.
    switch (stage)
    {
#define PARTICLE_MODULE_RANGE_STAGE(name, when, fallback) \
    case kParticleStage##name: \
        return when;
#include "Modules/Particles/ParticleModuleOps.def"
    default:
        return false;
    }
}

void ParticleModuleOps::Stage(ParticleRangeStage stage, ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to,
    const float* laneDt, float dt)
{
    if (stage < 0 || stage >= kParticleRangeStageCount)
        return;
    static const ParticleRangeFunction kFallbacks[kParticleRangeStageCount] = {
#define PARTICLE_MODULE_RANGE_STAGE(name, when, fallback) fallback,
#include "Modules/Particles/ParticleModuleOps.def"
    };
    // The installed stage wins over the row's fallback, and a stage with neither is skipped.
    if (ParticleRangeFunction f = s_Hooks.stage[stage] != nullptr ? s_Hooks.stage[stage] : kFallbacks[stage])
        f(job, particles, from, to, laneDt, dt);
}

bool ParticleModuleOps::SizeStageOn(const ParticleSystemModuleSet& m, ParticleSizeStage stage)
{
    switch (stage)
    {
#define PARTICLE_MODULE_SIZE_STAGE(name, when) \
    case kParticleSizeStage##name: \
        return when;
#include "Modules/Particles/ParticleModuleOps.def"
    default:
        return false;
    }
}

bool ParticleModuleOps::SizeStage(ParticleSizeStage stage, ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to,
    bool multiply)
{
    // Size stages have no fallback. The false result tells the caller that currentSize was not
    // written, which matters when it decides whether the next pass multiplies.
    if (stage < 0 || stage >= kParticleSizeStageCount || s_Hooks.size[stage] == nullptr)
        return false;
    s_Hooks.size[stage](job, particles, from, to, multiply);
    return true;
}

float ParticleModuleSettingDefault(ParticleModuleSetting which) { return which >= 0 && which < kParticleSettingCount ? kDefaults[which] : 0.0f; }

float ParticleModuleSettingValue(const ParticleSystemModuleSet& modules, ParticleModuleSetting which)
{
    // Checked before dispatch, so an installed reader never sees a setting out of range.
    if (which < 0 || which >= kParticleSettingCount)
        return 0.0f;
    return ParticleModuleOps::setting(modules, which);
}

Renderer* ParticleRendererOf(const ParticleSystem& system)
{
    GameObject* go = system.GetGameObjectPtr();
    if (go == nullptr)
        return nullptr;
    Renderer* renderer = go->QueryComponent<Renderer>();
    // A renderer of another type counts as none. ParticleRendererInfoOf depends on this test for
    // its static_cast to ParticleSystemRenderer.
    return renderer != nullptr && renderer->GetRendererType() == kRendererParticleSystem ? renderer : nullptr;
}

ParticleRendererInfo ParticleRendererInfoOf(ParticleSystem& system)
{
    ParticleRendererInfo info;
    const ParticleSystemRenderer* renderer = static_cast<const ParticleSystemRenderer*>(ParticleRendererOf(system));
    // Without a particle renderer the caller gets the struct's defaults, with hasRenderer false.
    if (renderer == nullptr)
        return info;
    info.hasRenderer = true;
    info.renderMode = renderer->m_RenderMode;
    info.velocityScale = renderer->m_VelocityScale;
    info.lengthScale = renderer->m_LengthScale;
    // The largest component by magnitude, not the vector's length: a pivot of (-0.5, 0.2, 0) gives
    // 0.5.
    info.largestPivot = std::max({std::fabs(renderer->m_Pivot.x), std::fabs(renderer->m_Pivot.y), std::fabs(renderer->m_Pivot.z)});
    info.largestMeshSize = renderer->m_MaxMeshExtent;
    info.noiseSumStream = renderer->m_Layout.needsNoiseSum;
    info.noiseValueStream = renderer->m_Layout.needsNoiseSample;
    return info;
}
