#pragma once
// The noise module: its defaults, stored form, clamps and per-step work (a curl field of gradient noise
// added to velocities, rotations and sizes).
#include <cstddef>

class NoiseModule;
class ParticleStorage;
struct ParticleUpdateJobData;
struct ParticleModuleHooks;

void NoiseModuleResetToDefaults(NoiseModule& noise);
void NoiseModuleCheckConsistency(NoiseModule& noise);

// One module step over [from, to). Without `laneDt` the step is the system's regular one and scrolls the
// field by `dt`; with it each of the four lanes carries its own new particle's time and nothing scrolls.
void NoiseModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt);
// The size pass: scales the sizes by the last noise sample; `chained` when a size module wrote them.
bool NoiseModuleApplySize(const NoiseModule& noise, ParticleStorage& particles, size_t from, size_t to, bool chained);

void InstallNoiseModuleHooks(ParticleModuleHooks& hooks);
