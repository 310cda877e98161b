// Per-camera preparation of the particle renderers: one geometry job per renderer with particles (plus
// the shared quad index job) into one dynamic vertex buffer chunk, and one trail job per renderer with
// trail points into a second chunk. Each scheduled job holds a reference on the system's storage and
// module set, so a system destroyed while its geometry is built is freed by its last job.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Modules/Particles/ParticleTrailJob.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LineBuilder.h"

namespace
{
// Runs as the completion callback of the scheduled geometry jobs, and is called directly when
// nothing was scheduled. One free releases header, entries and records together, as they share a
// single block.
void FreeJobBlock(void* block)
{
    // The fence pointer lives inside the block, so it is read out before the free. Completing
    // comes last, so the memory is already returned when the fence is signalled.
    ParticleGeometryFence* fence = static_cast<GeometryJobBatch*>(block)->fence;
    ORVIX_FREE(kMemTempJobAlloc, block);
    if (fence)
        fence->Complete();
}

// The rotation of a matrix with scale and shear taken out (its polar rotation), no translation.
Matrix4x4f ExtractRotationPart(const Matrix4x4f& m)
{
    Matrix4x4f out;
    QuaternionToMatrix(Normalize(ExtractRotationQuaternion(m)), out);
    return out;
}

// Rounds up to the next multiple, which need not be a power of two: 100 with a stride of 24 gives
// 123 / 24 = 5, then 120. A multiple of 0 returns the value unchanged instead of dividing by zero.
inline uint64_t RoundUpTo(uint64_t value, uint64_t multiple) { return multiple ? (value + multiple - 1) / multiple * multiple : value; }

// Releases the references a batch took when it cannot be scheduled.
void ReleaseUnscheduled(GeometryJobRecord* records, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        // The records were built with placement new inside the block, so freeing the block runs no
        // destructors; each one is released and then destroyed by hand.
        ReleaseGeometryJobRecord(records[i]);
        records[i].~GeometryJobRecord();
    }
}

// Set once a prepare call has scheduled particle or trail jobs, cleared by the next wait, so
// waiting again without new work costs nothing.
bool s_GeometryScheduled = false;
} // namespace

// Fills the camera-dependent part of a record that is already constructed. The mesh draw planning
// sorts with the simulationToCamera written here, so this has to run before it.
void SetupParticleCameraData(ParticleSystemRenderer& renderer, ParticleSystem& system, const ParticleCameraValues& camera, GeometryJobRecord& r)
{
    ParticleStorage& particles = system.GetParticles();
    if (renderer.m_RenderMode == kParticleRenderMesh)
        particles.EnsureRotationAxisForRenderer();
    const ParticlePlaybackState& state = system.GetState();
    const bool world = system.GetSettings().simulationSpace == kParticleSimulationWorld;
    // World-space particles already hold world positions, so their matrix is the identity. The
    // system rotation below still comes from the real transform in both cases.
    r.simulationToWorld = world ? Matrix4x4f::identity : state.latestSimulationToWorld;
    r.systemRotation = ExtractRotationPart(state.latestSimulationToWorld);
    r.viewMatrix = camera.worldToCamera;
    InvertAffineMatrix(camera.worldToCamera, r.cameraToWorld);
    MultiplyAffineMatrices(camera.worldToCamera, r.simulationToWorld, r.simulationToCamera);
    // Row 2 alone gives a particle's camera-space depth as a dot product with (x, y, z, 1),
    // without a full transform.
    for (int c = 0; c < 4; ++c)
        r.depthRow[c] = r.simulationToCamera.Get(2, c);

    float lo, hi;
    if (camera.orthographic)
    {
        lo = renderer.m_MinParticleSize * camera.sizeFactor;
        hi = renderer.m_MaxParticleSize * camera.sizeFactor;
    }
    else
    {
        // Depth is negative in front of the camera: the per-depth limits carry the opposite sign.
        const float p = camera.projectionFactor;
        // Example: a maximum of 0.5, size factor 2 and projection factor 1 give -1 per unit of
        // depth; at depth -10 the limit is a positive 10.
        lo = renderer.m_MinParticleSize * -camera.sizeFactor / p;
        hi = renderer.m_MaxParticleSize * -camera.sizeFactor / p;
    }
    // A projection factor of 0 makes these divisions infinite or NaN. The lower limit then falls
    // back to 0 and the upper one to -1, so no non-finite number enters the record.
    if (!std::isfinite(lo))
        lo = 0.0f;
    // Just one pair is filled per camera, constant for orthographic and per-depth for perspective;
    // the other stays zero.
    r.sizeClampConstant[0] = r.sizeClampConstant[1] = r.sizeClampPerspective[0] = r.sizeClampPerspective[1] = 0.0f;
    float* pair = camera.orthographic ? r.sizeClampConstant : r.sizeClampPerspective;
    pair[0] = lo;
    pair[1] = std::isfinite(hi) ? hi : -1.0f;
    r.cameraVelocity = camera.velocity;
    r.systemScale = state.systemScale;

    PrepareParticleSpriteFrames(system.GetModules().uv, renderer);
    uint32_t tilesX = 1, tilesY = 1, channelMask = 0;
    GetParticleSheetData(system.GetModules(), r.sheet, tilesX, tilesY, channelMask);
    // Keeps the top byte of the word and rewrites the rest with the tile counts, both cut to the
    // same bit width. The channel bits go in afterwards, so this step cannot wipe them.
    r.sheetWord = (r.sheetWord & 0xFF000000u) | (tilesX & kSheetTilesXMask) | ((tilesY & kSheetTilesXMask) << kSheetTilesYShift);
    // The channel mask is the module's setting even while the module is off (no frames then).
    channelMask = static_cast<uint32_t>(system.GetModules().uv.uvChannelMask) & 0x3Fu;
    r.sheetWord = (r.sheetWord & ~kSheetChannelMask) | (channelMask << kSheetChannelShift);
}

void WaitForParticleGeometryJobs()
{
    if (!s_GeometryScheduled)
        return;
    // Without a device there is nothing to finish, but the flag is still cleared below.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->FinishDynamicVBOJob();
    s_GeometryScheduled = false;
}

void PrepareParticleRenderersForCamera(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera)
{
    if (count <= 0)
        return;
    // Transforms moved after the particle update (late scripts, animation) reach the renderers' matrices first.
    ParticleProcessTransformChangesAfterUpdate();
    // The incoming list may hold null entries and other renderer types. The filtered list has
    // neither, which matters because the loop it is passed to dereferences every pointer
    // unchecked.
    dynamic_array<ParticleSystemRenderer*> list(kMemTempAlloc);
    list.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        if (renderers[i] && renderers[i]->GetRendererType() == kRendererParticleSystem)
            list.push_back(static_cast<ParticleSystemRenderer*>(renderers[i]));
    PrepareParticleRenderers(list.data(), static_cast<int32_t>(list.size()), camera);
}

void PrepareParticleRenderers(ParticleSystemRenderer* const* renderers, int32_t count, const ParticleCameraValues& camera)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (count <= 0)
        return;
    ParticleUpdateManager* manager = GetParticleUpdateManagerPtr();

    // Particle batch: header, count + 1 entries (the last the shared quad indices), count records.
    const size_t entriesBytes = (sizeof(DynamicVBOJobData) * static_cast<size_t>(count + 1) + 15) & ~size_t(15);
    // One allocation holds header, entries and records. The entry bytes are rounded up to 16 (40
    // becomes 48), so the records behind them start at a multiple of 16 from the entries.
    uint8_t* block = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempJobAlloc, kGeometryBatchHeaderBytes + entriesBytes + sizeof(GeometryJobRecord) * static_cast<size_t>(count)));
    GeometryJobBatch* batch = new (block) GeometryJobBatch{reinterpret_cast<DynamicVBOJobData*>(block + kGeometryBatchHeaderBytes),
        reinterpret_cast<GeometryJobRecord*>(block + kGeometryBatchHeaderBytes + entriesBytes), 0, nullptr};
    TrailJobBatch* trails = CreateTrailJobBatch(count);

    dynamic_array<ParticleSystemRenderer*> scheduled(kMemTempAlloc), billboards(kMemTempAlloc), withTrails(kMemTempAlloc);
    uint64_t vertexBytes = 0, meshIndices = 0, trailBytes = 0;
    uint32_t largestQuads = 0;
    for (int32_t k = 0; k < count; ++k)
    {
        ParticleSystemRenderer& renderer = *renderers[k];
        ParticleRenderData& rd = renderer.m_RenderData;
        // Results of the previous camera are cleared before any early exit, so a skipped renderer
        // does not keep pointing at an old chunk or old trail vertices.
        rd.chunk = DynamicVBOChunkHandle();
        rd.trailChunk = DynamicVBOChunkHandle();
        rd.trailVertexCount = 0;
        rd.meshDraws.subDrawCount = 0;
        ParticleSystem* system = renderer.GetParticleSystem();
        // Comes before the particle count is read, since that count sizes everything that follows.
        if (system)
            ParticleSystemSyncJob(*system, false);
        const uint32_t particles = system ? static_cast<uint32_t>(system->GetParticleCount()) : 0u;
        rd.particleCount = particles;
        if (particles > 0)
            renderer.BuildVertexLayout();
        const ParticleSystemModuleSet* modules = system ? &system->GetModules() : nullptr;
        renderer.m_TrailBatchMarker = modules && modules->trail.enabled && modules->trail.generateLightingData ? -1 : 0;
        // A mesh renderer without a first mesh is skipped entirely, its trails included, and
        // reports no particles.
        if (renderer.m_RenderMode == kParticleRenderMesh && renderer.m_CachedMeshes[0] == nullptr)
        {
            rd.particleCount = 0;
            continue;
        }
        if (particles == 0 || system == nullptr)
            continue;
        ParticleStorage& storage = system->GetParticles();

        if (modules->trail.enabled)
        {
            if (storage.hasTrails && storage.trailVertexTotal != 0 && device)
            {
                const uint32_t stride = modules->trail.generateLightingData ? kLineVertexStrideLit : kLineVertexStrideUnlit;
                // Strides differ between lit and unlit trails, so each range starts at a whole
                // multiple of its own stride.
                trailBytes = RoundUpTo(trailBytes, stride);
                rd.trailFirstVertexByte = static_cast<int32_t>(trailBytes);
                rd.trailVertexCount = static_cast<int32_t>(storage.trailVertexTotal);
                rd.litTrails = stride == kLineVertexStrideLit;
                storage.AddReference();
                AddTrailJob(*trails, renderer, *system, camera.worldToCamera, static_cast<uint32_t>(storage.trailVertexTotal), stride);
                trailBytes += storage.trailVertexTotal * stride;
                withTrails.push_back(&renderer);
            }
        }
        // Tested after the trail branch, so a renderer in the none mode still gets its trails.
        if (renderer.m_RenderMode == kParticleRenderNone || device == nullptr)
            continue;

        // j counts records, not renderers: if the second of three renderers is skipped, the third
        // gets j = 1. The entry carries j as well, tying it to its record.
        const int32_t j = batch->count++;
        GeometryJobRecord& record = *new (&batch->records[j]) GeometryJobRecord();
        record.storage = &storage;
        record.modules = &system->GetModules();
        renderer.FillSettings(record.settings);
        record.layout = renderer.m_Layout;
        SetupParticleCameraData(renderer, *system, camera, record);
        record.alignmentMode = modules->shape.enabled && modules->shape.alignToDirection ? 2 : 0;
        DynamicVBOJobData& entry = batch->entries[j];
        const uint32_t stride = renderer.m_Layout.vertexStride;
        entry = DynamicVBOJobData{nullptr, nullptr, 0, 0, stride, static_cast<uint32_t>(j)};
        vertexBytes = RoundUpTo(vertexBytes, stride);
        rd.firstVertexByte = static_cast<int32_t>(vertexBytes);
        if (renderer.m_RenderMode == kParticleRenderMesh)
        {
            MeshParticleDrawRecord& draws = rd.meshDraws;
            // The job writes the particles in its sorted order; where that order moves the sub-draw ends,
            // they are planned in the same order, by the same sort of the same particles and camera.
            dynamic_array<ParticleSortRecord> order(kMemTempAlloc);
            if (record.settings.sortMode != 0 && renderer.MeshDrawsDependOnOrder(particles))
            {
                // The order buffer is padded to a multiple of four, so 5 particles get room for 8
                // records.
                order.resize_uninitialized((particles + 3) & ~3u);
                const ParticleSortInput input = {storage.positionX.data(), storage.positionY.data(), storage.positionZ.data(),
                    storage.ageNormalised.data(), storage.inverseStartLifetime.data(), particles};
                SortParticles(record.simulationToCamera, input, record.settings.sortMode, order.data());
            }
            renderer.ComputeMeshParticleDraws(draws, storage, order.empty() ? nullptr : order.data());
            record.meshCount = draws.meshCount;
            for (int32_t m = 0; m < 4; ++m)
                record.meshes[m] = draws.meshes[m];
            // The job drops these references; the node's copy only reads the counts.
            for (MeshParticleEntry& m : draws.meshes)
                m = MeshParticleEntry();
            // The sub-draw ends are cumulative, so the last one is the total; no sub-draws means
            // zero vertices and indices.
            entry.vertexCount = draws.subDrawCount ? draws.vertexEnd[draws.subDrawCount - 1] : 0;
            entry.indexCount = draws.subDrawCount ? draws.indexEnd[draws.subDrawCount - 1] : 0;
            // Indices are two bytes each, so the running index count doubles into a byte offset.
            rd.firstIndexByte = static_cast<int32_t>(meshIndices * 2);
            meshIndices += entry.indexCount;
        }
        else
        {
            const uint32_t n = (particles + 3) & ~3u;
            // Four vertices per quad after padding: 5 particles become 8 quads and 32 vertices.
            entry.vertexCount = 4 * n;
            // The shared index list covers the padded quads, as the job writes whole groups of four.
            largestQuads = std::max(largestQuads, n);
            billboards.push_back(&renderer);
        }
        storage.AddReference();
        vertexBytes += static_cast<uint64_t>(entry.vertexCount) * stride;
        scheduled.push_back(&renderer);
    }

    if (!billboards.empty())
    {
        // Billboards share one index range placed behind all mesh indices, so its offset is known
        // only after the loop has counted every mesh.
        for (ParticleSystemRenderer* r : billboards)
            r->m_RenderData.firstIndexByte = static_cast<int32_t>(meshIndices * 2);
        // Takes the spare last entry, with six indices per quad: 8 quads need 48, within the cap
        // per list. Its number equals the record count, so it matches no record.
        batch->entries[batch->count] =
            DynamicVBOJobData{nullptr, nullptr, 0, std::min(largestQuads, kMaxQuadsPerIndexList) * 6, 1, static_cast<uint32_t>(batch->count)};
    }
    const int32_t jobs = batch->count + (billboards.empty() ? 0 : 1);
    if (jobs > 0 && device)
    {
        DynamicVBOChunkHandle chunk;
        batch->fence = manager ? &manager->GetParticleGeometryFence() : nullptr;
        // Counted before scheduling, because the jobs may finish and complete the fence before the
        // schedule call returns.
        if (batch->fence)
            batch->fence->Add();
        // From here the block belongs to the jobs and may already be freed, so the code below uses
        // its own renderer list and not the batch.
        device->ScheduleDynamicVBOGeometryJobs(&ParticleGeometryJob, &FreeJobBlock, block, batch->entries, jobs, kPrimitiveTriangles, &chunk);
        for (ParticleSystemRenderer* r : scheduled)
            r->m_RenderData.chunk = chunk;
        s_GeometryScheduled = true;
    }
    else
    {
        ReleaseUnscheduled(batch->records, batch->count);
        FreeJobBlock(block);
    }
    // Called even when no renderer has trails, as the trail batch was created up front and is
    // handed over here.
    ScheduleTrailJobs(trails, device, withTrails, manager ? &manager->GetTrailGeometryFence() : nullptr);
    if (!withTrails.empty())
        s_GeometryScheduled = true;
}
