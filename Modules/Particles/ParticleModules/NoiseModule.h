#pragma once
// The noise module: its defaults, stored form, clamps and per-step work (a curl field of gradient noise
// added to velocities, rotations and sizes).
#include <cstddef>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

class ParticleStorage;
struct ParticleUpdateJobData;

class NoiseModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(NoiseModule)
    NoiseModule();
    explicit NoiseModule(ParticleModulesResetNext) {}
    MinMaxCurve strengthX, strengthY, strengthZ, scrollSpeed, remapX, remapY, remapZ, positionAmount, rotationAmount, sizeAmount;
    float frequency = 0.5f;
    float octaveMultiplier = 0.5f;
    float octaveScale = 2.0f;
    int32_t octaves = 1;
    int32_t quality = 2; // 0, 1, 2: one-, two-, three-dimensional noise
    bool separateAxes = false;
    bool damping = true;
    bool remapEnabled = false;
    // Run-time: how far the field has scrolled since the last restart.
    float scrollOffset = 0.0f;
};

void NoiseModuleResetToDefaults(NoiseModule& noise);
void NoiseModuleCheckConsistency(NoiseModule& noise);

// One module step over [from, to). Without `laneDt` the step is the system's regular one and scrolls the
// field by `dt`; with it each of the four lanes carries its own new particle's time and nothing scrolls.
void NoiseModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt);
// The size pass: scales the sizes by the last noise sample; `chained` when a size module wrote them.
bool NoiseModuleApplySize(const NoiseModule& noise, ParticleStorage& particles, size_t from, size_t to, bool chained);
