#pragma once
// The lights module: real-time lights carried by a share of the particles, copied from a template light.
#include <cstdint>

#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"

class Light;
struct SharedLightData;
struct ParticleUpdateJobData;
class ParticleStorage;
struct LightCameraPlane;
struct LightCullingCamera;
struct ActiveLightList;

class LightsModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(LightsModule)
    LightsModule();
    ~LightsModule() override;
    // Copies the settings only: the pools and the template reference stay with their owner.
    LightsModule(const LightsModule& other);
    LightsModule& operator=(const LightsModule& other);

    float ratio = 0.0f;
    bool randomDistribution = true;
    PPtr<Light> light;
    bool useParticleColor = true;     // serialized "color"
    bool sizeAffectsRange = true;     // serialized "range"
    bool alphaAffectsIntensity = true; // serialized "intensity"
    MinMaxCurve range;                // serialized "rangeCurve"
    MinMaxCurve intensity;            // serialized "intensityCurve"
    int32_t maxLights = 20;

    // Run-time state. The selection runs from the emission, which sees the module as const.
    mutable float ratioAccumulator = 0.0f;
    // The state of seed 0 until the system's awake or restart seeds it.
    mutable uint32_t lightRandom[4] = {0, 1, 1812433254u, 1900727103u};
    dynamic_array<SharedLightData*> activeLights{kMemParticles};
    dynamic_array<SharedLightData*> freeLights{kMemParticles};
    SharedLightData* templateLightData = nullptr;
    int32_t templateLightID = 0;
};

void LightsModuleResetToDefaults(LightsModule& m);
void LightsModuleCheckConsistency(LightsModule& m);
void LightsModuleSeedRandom(LightsModule& m, uint32_t seed);
float LightsModuleRandom(const LightsModule& m);
void LightsModuleRelease(LightsModule& m);
void LightsModuleDestroyPool(LightsModule& m);
void LightsModuleRecycleLights(LightsModule& m);
// Main thread, before the steps: takes the template light's data; a new template empties the pools.
void LightsModuleRefreshTemplate(LightsModule& m);
void LightsModuleSelectParticles(const LightsModule& m, ParticleStorage& p, size_t first, size_t count);
void LightsModuleUpdate(LightsModule& m, ParticleUpdateJobData& job, ParticleStorage& p);
void LightsModuleCullLights(LightsModule& m, const LightCameraPlane& plane, const LightCullingCamera& camera, ActiveLightList& list,
    int32_t& counter, int32_t lightType);
