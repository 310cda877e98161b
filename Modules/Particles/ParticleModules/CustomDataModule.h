#pragma once
// The custom data module: two per-particle streams of four floats for the renderer's custom vertex
// streams, each off, filled from up to four curves, or filled from a colour source.
#include <cstddef>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class ParticleStorage;

enum CustomDataMode : int32_t
{
    kCustomDataDisabled = 0,
    kCustomDataVector = 1,
    kCustomDataColor = 2,
};

class CustomDataModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(CustomDataModule)
    int32_t mode[2] = {kCustomDataDisabled, kCustomDataDisabled};
    int32_t vectorComponentCount[2] = {4, 4};
    MinMaxCurve vectors[2][4];
    MinMaxGradient colors[2];
};

void CustomDataModuleResetToDefaults(CustomDataModule& data);
void CustomDataModuleCheckConsistency(CustomDataModule& data);
// Vector streams over [first, end); colour streams over every live particle.
void CustomDataModuleUpdate(const CustomDataModule& data, ParticleStorage& particles, size_t first, size_t end);
