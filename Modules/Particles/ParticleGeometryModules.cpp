#include "Modules/Particles/ParticleGeometryModules.h"

#include <algorithm>

#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"

void ComputeParticleRenderColors(const ParticleSystemModuleSet* modules, const ParticleStorage& particles, GeometryScratch& scratch)
{
    if (modules == nullptr || scratch.count == 0)
        return;
    if (modules->color.enabled)
    {
        for (uint32_t i = 0; i < scratch.count; i += 4)
        {
            float times[4], randoms[4];
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t j = std::min(i + k, scratch.count - 1);
                times[k] = particles.ageNormalised[j] * 0.01f;
                randoms[k] = RandomFromSeed(particles.randomSeed[j] + kColorOverLifetimeRandomOffset);
            }
            uint32_t g[4];
            EvaluateMinMaxGradient4(modules->color.gradient, times, randoms, g);
            for (uint32_t k = 0; k < 4 && i + k < scratch.count; ++k)
                scratch.colors[i + k] = MultiplyColorBytes(scratch.colors[i + k], g[k]);
        }
    }
    if (modules->colorBySpeed.enabled && ParticleModuleOps::IsFilled(&ParticleModuleHooks::colorBySpeed))
    {
        GradientSampleTable tables[2] = {};
        MinMaxGradientBuildOptimized(modules->colorBySpeed.gradient, tables[0], tables[1]);
        ParticleModuleOps::colorBySpeed(*modules, particles, scratch.colors, scratch.count, tables);
    }
    if (modules->uv.enabled && scratch.frames)
        ParticleModuleOps::sheetFrames(*modules, particles, scratch.frames, scratch.count);
    for (uint32_t i = scratch.count; i < scratch.slots; ++i)
        scratch.colors[i] = scratch.colors[scratch.count - 1];
}

void GetParticleSheetData(const ParticleSystemModuleSet& modules, ParticleSheetData& out, uint32_t& tilesX, uint32_t& tilesY, uint32_t& channelMask)
{
    const UVModule& uv = modules.uv;
    out = ParticleSheetData();
    out.enabled = uv.enabled;
    tilesX = tilesY = 1;
    channelMask = 0;
    if (!uv.enabled)
        return;
    out.mode = uv.mode;
    out.flipU = uv.flipU;
    out.flipV = uv.flipV;
    tilesX = static_cast<uint32_t>(std::clamp(uv.tilesX, 1, 0xFFF));
    tilesY = static_cast<uint32_t>(std::clamp(uv.tilesY, 1, 0xFFF));
    channelMask = static_cast<uint32_t>(uv.uvChannelMask) & 0x3Fu;
}

void ReleaseParticleGeometryReference(ParticleStorage* storage, ParticleSystemModuleSet* modules) { ReleaseParticleStorageAndModules(storage, modules); }
