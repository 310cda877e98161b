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
class ShapeModule;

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
    ParticleModuleJobData() = default;
    // The snapshot block has one owner: it is freed by ExternalForcesReleaseWindZones.
    ParticleModuleJobData(const ParticleModuleJobData&) = delete;
    ParticleModuleJobData& operator=(const ParticleModuleJobData&) = delete;

    // The wind zones' snapshot: one block of a sample per zone (allocated also for none), and the wind
    // time it was taken at.
    WindZoneSample* windZoneSamples = nullptr;
    size_t windZoneCount = 0;
    float windTime = 0.0f;
    dynamic_array<CollisionPlaneSample> planes{kMemTempJobAlloc};
    // The trigger module's colliders, resolved on the main thread (null entries dropped).
    dynamic_array<Component*> triggerColliders{kMemTempJobAlloc};
    // The shape modules (the system's, its sub-emitters') whose mesh data this job's preparation took: the
    // job gives back only those.
    dynamic_array<ShapeModule*> meshHolders{kMemTempJobAlloc};
};

// The job's module data, made on first use.
ParticleModuleJobData& GetParticleModuleJobData(ParticleUpdateJobData& job);
// Null while nothing was prepared.
const ParticleModuleJobData* FindParticleModuleJobData(const ParticleUpdateJobData& job);
// The modules' shares of the job's preparation and release, run on the main thread.
void PrepareParticleModuleJob(ParticleUpdateJobData& job);
void ReleaseParticleModuleJob(ParticleUpdateJobData& job);
// At the job's end: gives back `shape`'s mesh data when this job's preparation took it.
void ReleaseJobMeshData(ParticleUpdateJobData& job, ShapeModule& shape);
