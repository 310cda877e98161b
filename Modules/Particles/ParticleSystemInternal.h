#pragma once
// Small helpers shared by the update, emission, bounds and simulation sources.
#include <cstddef>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

inline size_t ParticleRoundUp4(size_t n) { return (n + 3) & ~size_t(3); }
inline size_t ParticleRoundUp32(size_t n) { return (n + 31) & ~size_t(31); }

// The system's particle renderer, when its game object has one.
inline Renderer* ParticleRendererOf(const ParticleSystem& system)
{
    GameObject* go = system.GetGameObjectPtr();
    if (go == nullptr)
        return nullptr;
    Renderer* renderer = go->QueryComponent<Renderer>();
    return renderer != nullptr && renderer->GetRendererType() == kRendererParticleSystem ? renderer : nullptr;
}

// What the core reads of the renderer: the renderer's answer, else whether there is one.
inline ParticleRendererInfo ParticleRendererInfoOf(ParticleSystem& system)
{
    ParticleRendererInfo info;
    if (GetParticleModuleHooks().rendererInfo != nullptr)
        GetParticleModuleHooks().rendererInfo(system, info);
    else
        info.hasRenderer = ParticleRendererOf(system) != nullptr;
    return info;
}
