#pragma once
// Small helpers shared by the update, emission, bounds and simulation sources.
#include <cstddef>

#include "Modules/Particles/ParticleModuleHooks.h"

class Renderer;
class ParticleSystem;

inline size_t ParticleRoundUp4(size_t n) { return (n + 3) & ~size_t(3); }
inline size_t ParticleRoundUp32(size_t n) { return (n + 31) & ~size_t(31); }

// The system's particle renderer, when its game object has one.
Renderer* ParticleRendererOf(const ParticleSystem& system);
// What the core reads of the renderer: the renderer's answer, else whether there is one.
ParticleRendererInfo ParticleRendererInfoOf(ParticleSystem& system);
