#pragma once
// The trigger module: particles tested against up to six trigger volumes, with an action for inside,
// outside, entering and leaving.
#include <cstddef>
#include <cstdint>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Runtime/Objects/Core/PPtr.h"

class Component;
class ParticleStorage;
struct ParticleUpdateJobData;
struct ParticleModuleJobData;

enum ParticleTriggerAction : int32_t
{
    kParticleTriggerIgnore = 0,
    kParticleTriggerKill = 1,
    kParticleTriggerCallback = 2,
};

// The storage's trigger lists, by condition.
enum ParticleTriggerList4 : int32_t
{
    kParticleTriggerInside = 0,
    kParticleTriggerOutside = 1,
    kParticleTriggerEnter = 2,
    kParticleTriggerExit = 3,
};

class TriggerModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(TriggerModule)
    static constexpr int kMaxShapes = 6;
    int32_t inside = kParticleTriggerKill;
    int32_t outside = kParticleTriggerIgnore;
    int32_t enter = kParticleTriggerIgnore;
    int32_t exit = kParticleTriggerIgnore;
    float radiusScale = 1.0f;
    PPtr<Component> shapes[kMaxShapes];
};

void TriggerModuleResetToDefaults(TriggerModule& trigger);
// Main thread: the colliders of the referenced game objects, into the job's data.
void TriggerModuleResolveVolumes(const TriggerModule& trigger, ParticleModuleJobData& data);
// Tests particles [first, end) moved over dt (laneDt: one delta time per lane of four, for a group of new
// particles). The pass over all particles (first 0) starts the inside and outside lists afresh; the passes
// over new particles add to them, so the lists cover every particle of the step.
void TriggerModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t first, size_t end, const float* laneDt, float dt);
