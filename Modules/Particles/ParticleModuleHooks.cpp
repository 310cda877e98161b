#include "Modules/Particles/ParticleModuleHooks.h"

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
ParticleModuleHooks s_Hooks = {};

const float kDefaults[kParticleSettingCount] = {
#define PARTICLE_MODULE_SETTING(name, defaultValue) static_cast<float>(defaultValue),
#include "Modules/Particles/ParticleModuleSettings.def"
#undef PARTICLE_MODULE_SETTING
};
} // namespace

ParticleModuleHooks& GetParticleModuleHooks() { return s_Hooks; }

void SetParticleModuleHooks(const ParticleModuleHooks* hooks) { s_Hooks = hooks != nullptr ? *hooks : ParticleModuleHooks{}; }

float ParticleModuleSettingValue(const ParticleSystemModuleSet& modules, ParticleModuleSetting which)
{
    if (which < 0 || which >= kParticleSettingCount)
        return 0.0f;
    return s_Hooks.setting != nullptr ? s_Hooks.setting(modules, which) : kDefaults[which];
}

Renderer* ParticleRendererOf(const ParticleSystem& system)
{
    GameObject* go = system.GetGameObjectPtr();
    if (go == nullptr)
        return nullptr;
    Renderer* renderer = go->QueryComponent<Renderer>();
    return renderer != nullptr && renderer->GetRendererType() == kRendererParticleSystem ? renderer : nullptr;
}

ParticleRendererInfo ParticleRendererInfoOf(ParticleSystem& system)
{
    ParticleRendererInfo info;
    if (s_Hooks.rendererInfo != nullptr)
        s_Hooks.rendererInfo(system, info);
    else
        info.hasRenderer = ParticleRendererOf(system) != nullptr;
    return info;
}
