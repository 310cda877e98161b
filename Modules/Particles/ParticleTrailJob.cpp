/*
 * Turns particle trails into camera-facing triangle strips, one record per particle system.
 * AddTrailJob fills a batch with matrices, flags and pointers to live particle data, then
 * ScheduleTrailJobs hands it to the graphics device, which calls back once per entry with vertex
 * memory. RunParticleTrailJob rebuilds each ribbon in camera space, writes it back in world space
 * and gives up the geometry reference on the particles. Each added record therefore has to be run,
 * even when nothing can be drawn. The batch is a single memory block, freed once its jobs are
 * done.
 */
#include "Modules/Particles/ParticleTrailJob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Meshes/LineParameters.h"

namespace
{
// Rounded up to 16 so the entries start aligned. TrailJob steps back by the same amount to find
// the batch, so both sides must use this constant.
constexpr size_t kTrailHeaderBytes = (sizeof(TrailJobBatch) + 15) & ~size_t(15);

// Different salts give width and colour independent random values from one particle seed. The
// values stay the same for as long as the seed does.
constexpr uint32_t kWidthSalt = static_cast<uint32_t>(-19123109);
constexpr uint32_t kColorOverTrailSalt = 1827843104u;
constexpr size_t kRawPointStackBytes = 1999;

// The fence pointer lives inside the block, so it is read before the free. Completing it last
// means a waiter resumes only after the memory has been returned.
void FreeTrailBatch(void* block)
{
    ParticleGeometryFence* fence = static_cast<TrailJobBatch*>(block)->fence;
    ORVIX_FREE(kMemTempJobAlloc, block);
    if (fence)
        fence->Complete();
}

void TrailJob(void* data)
{
    DynamicVBOJobData* entry = static_cast<DynamicVBOJobData*>(data);
    // The padding field carries the entry's own index: stepping back that many entries, then over
    // the header, reaches the batch. This works only if the device passes pointers into the
    // batch's own entry array, not copies.
    const uint32_t index = entry->padding;
    TrailJobBatch* batch = reinterpret_cast<TrailJobBatch*>(reinterpret_cast<uint8_t*>(entry - index) - kTrailHeaderBytes);
    RunParticleTrailJob(batch->records[index], static_cast<uint8_t*>(entry->vertices), entry->vertexCount);
}
} // namespace

// Lays out header, entries and records in one allocation. A capacity of 0 still reserves one slot.
// Only the header is constructed here; AddTrailJob constructs each record and does not check the
// capacity, so the caller must not exceed it.
TrailJobBatch* CreateTrailJobBatch(int32_t capacity)
{
    const size_t entriesBytes = (sizeof(DynamicVBOJobData) * static_cast<size_t>(std::max(capacity, 1)) + 15) & ~size_t(15);
    uint8_t* block = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempJobAlloc, kTrailHeaderBytes + entriesBytes + sizeof(TrailJobRecord) * static_cast<size_t>(std::max(capacity, 1))));
    return new (block) TrailJobBatch{reinterpret_cast<DynamicVBOJobData*>(block + kTrailHeaderBytes),
        reinterpret_cast<TrailJobRecord*>(block + kTrailHeaderBytes + entriesBytes), 0, capacity, nullptr};
}

void AddTrailJob(TrailJobBatch& batch, const ParticleSystemRenderer& renderer, ParticleSystem& system, const Matrix4x4f& worldToCamera,
    uint32_t vertexCount, uint32_t stride)
{
    const int32_t j = batch.count++;
    TrailJobRecord& r = *new (&batch.records[j]) TrailJobRecord();
    const ParticleSystemModuleSet& modules = system.GetModules();
    const ParticlePlaybackState& state = system.GetState();
    const bool worldSimulation = system.GetSettings().simulationSpace == kParticleSimulationWorld;
    // Only pointers are kept, so the particles and modules must stay alive until the record has
    // run.
    r.storage = &system.GetParticles();
    r.modules = &system.GetModules();
    r.sizeAffectsWidth = modules.trail.sizeAffectsWidth;
    r.inheritParticleColor = modules.trail.inheritParticleColor;
    r.meshRenderMode = renderer.m_RenderMode == kParticleRenderMesh;
    // Set when trail points are recorded in world space but particles are simulated elsewhere. The
    // recorded points are then used as they are, and only the particle's own position needs the
    // world matrix.
    r.transformToWorld = modules.trail.worldSpace && !worldSimulation;
    r.scale = state.systemScale;
    r.worldMatrix = state.latestSimulationToWorld;
    // Ribbons are widened facing the camera: the points go to camera space (through the system's placement
    // unless they are simulated or recorded in world space) and the vertices come back to world.
    const bool pointsInWorld = worldSimulation || r.transformToWorld;
    if (pointsInWorld)
        r.stripMatrix = worldToCamera;
    else
        MultiplyAffineMatrices(worldToCamera, state.latestSimulationToWorld, r.stripMatrix);
    InvertAffineMatrix(worldToCamera, r.outputMatrix);
    batch.entries[j] = DynamicVBOJobData{nullptr, nullptr, vertexCount, 0, stride, static_cast<uint32_t>(j)};
}

void ScheduleTrailJobs(TrailJobBatch* batch, GfxDevice* device, const dynamic_array<ParticleSystemRenderer*>& renderers,
    ParticleGeometryFence* fence)
{
    // Running the records with no vertex memory draws nothing but still releases their particle
    // references. The batch's fence is still null here, so the caller's fence is neither added to
    // nor completed.
    if (batch->count == 0 || device == nullptr)
    {
        for (int32_t i = 0; i < batch->count; ++i)
            RunParticleTrailJob(batch->records[i], nullptr, 0);
        FreeTrailBatch(batch);
        return;
    }
    DynamicVBOChunkHandle chunk;
    batch->fence = fence;
    // Counted before scheduling, because the jobs may finish and complete the fence before the
    // call below returns.
    if (fence)
        fence->Add();
    // From here the batch belongs to the jobs and may already be freed, so the loop below uses
    // only the chunk handle.
    device->ScheduleDynamicVBOGeometryJobs(&TrailJob, &FreeTrailBatch, batch, batch->entries, batch->count, kPrimitiveTriangleStrip, &chunk);
    for (ParticleSystemRenderer* r : renderers)
        r->m_RenderData.trailChunk = chunk;
}

uint32_t RunParticleTrailJob(TrailJobRecord& r, uint8_t* vertices, uint32_t vertexLimit)
{
    ParticleStorage* storage = r.storage;
    uint32_t written = 0;
    if (storage && r.modules && vertices && storage->hasTrails && storage->trailColumns > 0)
    {
        const ParticleStorage& s = *storage;
        const ParticleSystemModuleSet& modules = *r.modules;
        const TrailModule& trail = modules.trail;
        const bool lit = trail.generateLightingData;
        const size_t columns = static_cast<size_t>(s.trailColumns);
        // The raw points of one ribbon: on the stack when they fit in kRawPointStackBytes.
        alignas(16) float stackPoints[kRawPointStackBytes / sizeof(float)];
        // One point more than the trail columns, for the particle itself. With 165 columns this is
        // 166 * 12 = 1992 bytes and fits on the stack; 166 columns need 2004 and go to the heap.
        const size_t rawBytes = (columns + 1) * 3 * sizeof(float);
        float* raw = rawBytes <= kRawPointStackBytes ? stackPoints : static_cast<float*>(ORVIX_MALLOC(kMemTempAlloc, rawBytes));
        // The render colours of inherited particle colours share the line work's block.
        const size_t particleCount = s.GetParticleCount();
        const size_t colorSlots = r.inheritParticleColor ? (particleCount + 3) & ~size_t(3) : 0;
        uint32_t* renderColors = nullptr;
        LinePointBuffer work;
        const bool haveWork = raw != nullptr && LinePointBufferAllocate(work, columns + 1, &renderColors, colorSlots);
        work.alignment = kLineAlignView;
        const auto emit = [&](uint8_t* at, float x, float y, float z, uint32_t color, float u, float v, LineVector2 tangent) {
            return lit ? EmitLitLineVertex(at, r.outputMatrix, x, y, z, color, u, v, tangent) : EmitLineVertex(at, r.outputMatrix, x, y, z, color, u, v);
        };
        const MinMaxCurveLanes widthOverTrail(trail.widthOverTrail);
        // One width factor from three axes: a scale of (1, 1, 8) gives 2. The absolute value keeps
        // mirrored systems from getting a negative width.
        const float scaleFactor = std::cbrt(std::fabs(r.scale.x * r.scale.y * r.scale.z));
        const bool has3DSize = s.has3DSize;
        const float* sizeX = s.hasCurrentSize ? s.currentSizeX.data() : s.sizeX.data();
        const float* sizeY = has3DSize ? (s.hasCurrentSize ? s.currentSizeY.data() : s.sizeY.data()) : sizeX;
        const float* sizeZ = has3DSize ? (s.hasCurrentSize ? s.currentSizeZ.data() : s.sizeZ.data()) : sizeX;
        uint8_t* out = vertices;
        const size_t count = haveWork ? particleCount : 0;
        // Inherited colours pass through the colour modules the way the particles' own do.
        if (r.inheritParticleColor && count)
        {
            memcpy(renderColors, s.color.data(), count * 4);
            // The colour slots are rounded up to a multiple of four, so 5 particles have 8. The
            // spare ones repeat the last colour, leaving no uninitialised slot in the final group.
            for (size_t i = count; i < colorSlots; ++i)
                renderColors[i] = renderColors[count - 1];
            GeometryScratch scratch;
            scratch.colors = renderColors;
            scratch.count = static_cast<uint32_t>(count);
            scratch.slots = static_cast<uint32_t>(colorSlots);
            ComputeParticleRenderColors(&modules, s, scratch);
        }
        for (size_t i = 0; i < count && i < s.trailCount.size(); ++i)
        {
            // Clamped because the point buffers hold at most columns + 1 points.
            const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(s.trailCount[i], columns));
            if (c == 0)
                continue;
            // c + 1 points give two vertices each, plus one repeat at either end: c = 3 needs 10.
            // The repeats form degenerate triangles that separate ribbons sharing one strip, and
            // the even count keeps the winding the same for the next one.
            const uint32_t needed = 2 * (c + 2);
            // Ribbons are written whole or not at all; the first that does not fit ends the loop.
            if (written + needed > vertexLimit)
                break;
            // Slot 0 the particle, slots 1..c its trail from newest to oldest.
            for (uint32_t k = 1; k <= c; ++k)
            {
                const ParticleTrailPoint& p = s.trailPoints[s.TrailIndex(i, c - k)];
                raw[k * 3] = p.x;
                raw[k * 3 + 1] = p.y;
                raw[k * 3 + 2] = p.z;
            }
            Vector3f head(s.positionX[i], s.positionY[i], s.positionZ[i]);
            if (r.transformToWorld)
                head = s.ageNormalised[i] > 100.0f ? Vector3f(raw[3], raw[4], raw[5]) : r.worldMatrix.MultiplyPoint3(head);
            raw[0] = head.x;
            raw[1] = head.y;
            raw[2] = head.z;

            float width = 1.0f;
            // Several sizes are reduced to one by a geometric mean: 1 by 4 gives 2, and for meshes
            // 1 by 2 by 4 also gives 2.
            if (r.sizeAffectsWidth)
                width = has3DSize ? (r.meshRenderMode ? std::cbrt(sizeX[i] * sizeY[i] * sizeZ[i]) : std::sqrt(sizeX[i] * sizeY[i])) : sizeX[i];
            width *= scaleFactor;

            const uint32_t seed = s.randomSeed[i];
            const uint32_t baseParticleColor = r.inheritParticleColor ? renderColors[i] : 0xFFFFFFFFu;
            // A zero inverse lifetime yields t = 0 instead of a division by zero. Otherwise t is
            // the age fraction: 25 percent of a 4 second life leaves 3 seconds, so t = 0.25.
            const float startLifetime = s.inverseStartLifetime[i] > 0.0f ? 1.0f / s.inverseStartLifetime[i] : 0.0f;
            const float remaining = (1.0f - s.ageNormalised[i] * 0.01f) * startLifetime;
            const float t = startLifetime > 0.0f ? (startLifetime - remaining) / startLifetime : 0.0f;
            const uint32_t baseColor = MultiplyColorBytes(baseParticleColor, EvaluateMinMaxGradient(trail.colorOverLifetime, t, RandomFromSeed(seed + kColorOverLifetimeRandomOffset)));
            const float widthRandom = RandomFromSeed(seed + kWidthSalt);
            const float colorRandom = RandomFromSeed(seed + kColorOverTrailSalt);

            const int32_t n = static_cast<int32_t>(c + 1);
            work.pointCount = static_cast<uint64_t>(n);
            // The line work gets a width above zero, while the vertices below use the unclamped
            // one, so a particle of size zero still collapses to no width.
            const float total = ComputeLinePoints(work, r.stripMatrix, raw, std::max(width, 1e-6f));
            const float randomsWidth[4] = {widthRandom, widthRandom, widthRandom, widthRandom};
            const float randomsColor[4] = {colorRandom, colorRandom, colorRandom, colorRandom};
            // Four points at a time through the trail curves; a short last group repeats its last point.
            float along = 0.0f;
            // With c = 5 there are six points: a group of four, then one of two whose last two
            // lanes are filler and emit nothing. The running length carries over between groups,
            // so points must be visited in order.
            for (uint32_t j0 = 0; j0 <= c; j0 += 4)
            {
                float at[4], u[4], widths[4];
                uint32_t colors[4];
                const uint32_t lanes = std::min<uint32_t>(4, c + 1 - j0);
                for (uint32_t k = 0; k < 4; ++k)
                {
                    if (k >= lanes)
                    {
                        at[k] = at[lanes - 1];
                        u[k] = u[lanes - 1];
                        continue;
                    }
                    const uint32_t j = j0 + k;
                    along += work.segmentLengths[j];
                    float a;
                    // For three points at distances 0, 1 and 4, the default gives u = 0, 0.25, 1,
                    // mode 1 the distances themselves, mode 2 gives 0, 0.5, 1 and mode 3 gives 0,
                    // 1, 2. The curves are sampled at a, not at u.
                    switch (trail.textureMode)
                    {
                    case 1: a = along / total; u[k] = a * total; break;
                    case 2: a = static_cast<float>(j) / static_cast<float>(c); u[k] = a; break;
                    case 3: a = static_cast<float>(j) / static_cast<float>(c); u[k] = static_cast<float>(j); break;
                    default: a = along / total; u[k] = a; break;
                    }
                    at[k] = std::clamp(a, 0.0f, 1.0f);
                }
                widthOverTrail.Evaluate(at, randomsWidth, widths);
                EvaluateMinMaxGradient4(trail.colorOverTrail, at, randomsColor, colors);
                for (uint32_t k = 0; k < lanes; ++k)
                {
                    const uint32_t j = j0 + k;
                    const uint32_t color = MultiplyColorBytes(baseColor, colors[k]);
                    const float half = 0.5f * width * widths[k];
                    const LinePoint4& p = work.positions[j];
                    // Inner points are offset along the corner vector, so the two segments meeting
                    // there share one pair of vertices.
                    if (j > 0 && j < c)
                    {
                        const LineVector2 nrm = work.corners[j - 1];
                        out = emit(out, p.x - half * nrm.x, p.y - half * nrm.y, p.z, color, u[k], 1.0f, work.normals[j]);
                        out = emit(out, p.x + half * nrm.x, p.y + half * nrm.y, p.z, color, u[k], 0.0f, work.normals[j]);
                        continue;
                    }
                    // End points have no corner and take the normal of their single segment: index
                    // 1 for the first point, c for the last.
                    const LineVector2 nrm = work.normals[std::min(j + 1, c)];
                    const int first = j == 0 ? 2 : 1, second = j == c ? 2 : 1;
                    for (int e = 0; e < first; ++e)
                        out = emit(out, p.x + half * nrm.x, p.y + half * nrm.y, p.z, color, u[k], 1.0f, nrm);
                    for (int e = 0; e < second; ++e)
                        out = emit(out, p.x - half * nrm.x, p.y - half * nrm.y, p.z, color, u[k], 0.0f, nrm);
                }
            }
            written += needed;
        }
        LinePointBufferFree(work);
        if (raw != nullptr && raw != stackPoints)
            ORVIX_FREE(kMemTempAlloc, raw);
    }
    // Outside the drawing condition, so the reference is released even when nothing was written or
    // an allocation failed. Clearing the pointers afterwards makes a second run of the record
    // harmless.
    if (storage)
        ReleaseParticleGeometryReference(storage, r.modules);
    r.storage = nullptr;
    r.modules = nullptr;
    return written;
}
