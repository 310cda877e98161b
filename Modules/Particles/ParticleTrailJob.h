#pragma once
// Trail ribbons: one job per system turns each particle's recorded trail points into a strip through the
// line builder, joined to the next particle's strip by degenerate triangles. The job holds a reference on
// the system's storage and module set and drops it when done.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/DynamicVBO.h"

class GfxDevice;
class ParticleStorage;
class ParticleSystem;
class ParticleSystemRenderer;
struct ParticleSystemModuleSet;

struct TrailJobRecord
{
    ParticleStorage* storage = nullptr;          // one reference held for the job
    ParticleSystemModuleSet* modules = nullptr;
    Matrix4x4f stripMatrix;   // trail points into the space where ribbons are widened
    Matrix4x4f outputMatrix;  // that space back to world
    Matrix4x4f worldMatrix;   // the latest simulation-to-world, for transformToWorld
    Vector3f scale = Vector3f(1, 1, 1);
    bool sizeAffectsWidth = false;
    bool inheritParticleColor = false;
    bool meshRenderMode = false;
    bool transformToWorld = false;
};

class ParticleGeometryFence;
struct TrailJobBatch
{
    DynamicVBOJobData* entries;
    TrailJobRecord* records;
    int32_t count;
    int32_t capacity;
    ParticleGeometryFence* fence; // completed by the batch's release once scheduled; null before
};

TrailJobBatch* CreateTrailJobBatch(int32_t capacity);
// Fills the next record for a system whose storage reference the caller has taken.
void AddTrailJob(TrailJobBatch& batch, const ParticleSystemRenderer& renderer, ParticleSystem& system, const Matrix4x4f& worldToCamera,
    uint32_t vertexCount, uint32_t stride);
// Schedules the batch into one chunk and hands the chunk to the renderers; frees it when empty. A scheduled
// batch counts in the fence (may be null) until its release.
void ScheduleTrailJobs(TrailJobBatch* batch, GfxDevice* device, const dynamic_array<ParticleSystemRenderer*>& renderers,
    ParticleGeometryFence* fence);

// The job body: writes the ribbons of every particle with trail points (2 x (points + 2) vertices each)
// and drops the record's reference. vertices null writes nothing. Returns the vertices written.
uint32_t RunParticleTrailJob(TrailJobRecord& record, uint8_t* vertices, uint32_t vertexLimit);
