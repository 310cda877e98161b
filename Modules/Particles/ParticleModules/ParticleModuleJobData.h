#pragma once
// What the modules prepare on the main thread for one update of a system and read in its update job:
// the wind zones' snapshot, and the collision and trigger modules' resolved objects. Made by the job's
// preparation, freed at its release.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

struct ParticleUpdateJobData;
class Transform;
class Component;

// One wind zone as the external forces module reads it.
struct WindZoneSample
{
    Vector3f position;
    Vector3f direction;
    int32_t mode; // 0 directional, 1 spherical
    float radius;
    float strength;
};
static_assert(sizeof(WindZoneSample) == 36, "a wind zone sample is nine 32-bit values");

// A collision plane for one update: the points p with normal . p + distance = 0, and its transform.
struct CollisionPlaneSample
{
    Vector3f normal;
    float distance;
    int32_t instanceID;
};

struct ParticleModuleJobData
{
    dynamic_array<WindZoneSample> windZones{kMemTempJobAlloc};
    dynamic_array<CollisionPlaneSample> planes{kMemTempJobAlloc};
    // The trigger module's colliders, resolved on the main thread (null entries dropped).
    dynamic_array<Component*> triggerColliders{kMemTempJobAlloc};
};

// The job's module data, made on first use.
ParticleModuleJobData& GetParticleModuleJobData(ParticleUpdateJobData& job);
// Null while nothing was prepared.
const ParticleModuleJobData* FindParticleModuleJobData(const ParticleUpdateJobData& job);
// The modules' shares of the job's preparation and release, run on the main thread.
void PrepareParticleModuleJob(ParticleUpdateJobData& job);
void ReleaseParticleModuleJob(ParticleUpdateJobData& job);
