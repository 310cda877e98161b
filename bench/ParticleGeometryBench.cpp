// The billboard geometry job for 10,000 view-aligned particles in the standard vertex layout, against a
// plain loop writing the same four corners (position, normal, colour, texture coordinates) per particle;
// and the mesh-particle job for 2,000 particles of a 24-vertex mesh with normals, colours, texture
// coordinates and tangents, against a plain loop transforming the same vertices; and every quad shape four
// particles at a time against one at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "bench/BenchTiming.h"

namespace
{
// Runs the particle geometry job on hand-built storage, modules and job records, without a
// ParticleSystem object, and sets its time against a second way of producing the vertices. Setup
// goes in a fixed order: fill the storage, describe the camera and settings in a record, derive
// the vertex layout from them, then size the output buffers. Each timed run works on a copy of the
// record and is preceded by an added storage reference, while the benchmark itself releases once
// at the end. The ratios are our time over the other, so below 1 is faster.
constexpr size_t kBillboards = 10000;

// 36 bytes without padding. The buffer handed to the job is sized from this struct as well, so it
// may not be smaller than the stride of the default layout.
struct PlainVertex
{
    float position[3];
    float normal[3];
    uint32_t color;
    float uv[2];
};

// The reference: the same corners, normals (base plus the corner direction's share), colours and
// texture coordinates, written by a straightforward loop over the same arrays.
void PlainBillboards(const ParticleStorage& s, const GeometryJobRecord& r, PlainVertex* out)
{
    const Vector3f right(r.cameraToWorld.Get(0, 0), r.cameraToWorld.Get(1, 0), r.cameraToWorld.Get(2, 0));
    const Vector3f up(r.cameraToWorld.Get(0, 1), r.cameraToWorld.Get(1, 1), r.cameraToWorld.Get(2, 1));
    // Corner j of uvs belongs to corner j of offsets below: upper left, upper right, lower right,
    // lower left.
    const float uvs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const size_t n = s.GetParticleCount();
    for (size_t i = 0; i < n; ++i)
    {
        const float h = s.sizeX[i] * 0.5f;
        const float c = std::cos(s.rotationZ[i]), sn = std::sin(s.rotationZ[i]);
        // Turns the two axes within the quad's plane: at 0 they stay as they are, at 90 degrees R
        // becomes -up and U becomes right.
        const Vector3f R = right * c - up * sn, U = right * sn + up * c;
        const Vector3f P(s.positionX[i], s.positionY[i], s.positionZ[i]);
        // With size 0.5 and no rotation h is 0.25, and the corners lie at (-0.25, 0.25), (0.25,
        // 0.25), (0.25, -0.25) and (-0.25, -0.25) along right and up.
        const Vector3f offsets[4] = {(U - R) * h, (R + U) * h, (R - U) * h, (R + U) * -h};
        for (int j = 0; j < 4; ++j)
        {
            PlainVertex& v = out[i * 4 + static_cast<size_t>(j)];
            const Vector3f p = P + offsets[j];
            const float l2 = Dot(offsets[j], offsets[j]);
            // A particle of size zero has no corner direction; it gets a zero vector, and so the
            // plain base normal, in place of a division by zero.
            const Vector3f d = l2 > 1e-30f ? offsets[j] * (1.0f / std::sqrt(l2)) : Vector3f(0, 0, 0);
            const Vector3f nrm = r.baseNormal + d * r.normalBlend;
            memcpy(v.position, &p.x, 12);
            memcpy(v.normal, &nrm.x, 12);
            v.color = s.color[i];
            v.uv[0] = uvs[j][0];
            v.uv[1] = uvs[j][1];
        }
    }
}

void BM_ParticleCoreBillboards(benchmark::State& state)
{
    // Storage and modules are built in labelled memory by placement new, and
    // ReleaseParticleStorageAndModules takes them at the end instead of delete. The label stored
    // in blockLabel is the one used for the allocation, and the two have to change together.
    ParticleStorage* storage = new (AllocateWithLabel(sizeof(ParticleStorage), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleStorage();
    storage->blockLabel = kMemParticles;
    ParticleSystemModuleSet* modules =
        new (AllocateWithLabel(sizeof(ParticleSystemModuleSet), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleSystemModuleSet();
    storage->Reserve(kBillboards + 32);
    storage->Resize(kBillboards);
    for (size_t i = 0; i < kBillboards; ++i)
    {
        storage->positionX[i] = static_cast<float>(i % 100) * 0.1f;
        storage->positionY[i] = static_cast<float>(i / 100) * 0.1f;
        storage->positionZ[i] = -10.0f;
        storage->velocityX[i] = storage->velocityY[i] = storage->velocityZ[i] = 0.0f;
        storage->animatedVelocityX[i] = storage->animatedVelocityY[i] = storage->animatedVelocityZ[i] = 0.0f;
        storage->rotationZ[i] = static_cast<float>(i) * 0.01f;
        storage->sizeX[i] = 0.5f;
        storage->color[i] = 0xFF00FF00u | static_cast<uint32_t>(i & 0xFF);
        storage->randomSeed[i] = static_cast<uint32_t>(i);
        storage->ageNormalised[i] = 50.0f;
        storage->inverseStartLifetime[i] = 1.0f;
    }
    GeometryJobRecord record;
    // With identity matrices, simulation, world and camera space coincide, so the job and the
    // reference see the same positions without a transform.
    record.viewMatrix = record.cameraToWorld = record.simulationToWorld = record.simulationToCamera = record.systemRotation = Matrix4x4f::identity;
    record.cameraVelocity = Vector3f(0, 0, 0);
    record.depthRow[2] = 1.0f;
    record.sizeClampConstant[1] = 1e9f;
    // One tile each way: the low bits hold the columns and the bits from kSheetTilesYShift the
    // rows.
    record.sheetWord = 1u | (1u << kSheetTilesYShift);
    record.settings.normalDirection = 0.5f;
    uint8_t list[kParticleStreamListBytes];
    SetDefaultParticleStreams(list);
    BuildRendererVertexLayout(list, false, 0, ParticleMeshLayoutInfo(), record.layout);
    record.storage = storage;
    record.modules = modules;

    std::vector<uint8_t> ours(kBillboards * 4 * sizeof(PlainVertex));
    std::vector<PlainVertex> theirs(kBillboards * 4);
    double oursSeconds = 0, theirsSeconds = 0;
    double oursBest = 1e30, theirsBest = 1e30;
    for (auto _ : state)
    {
        // The job takes a writable pointer and computes values of its own, so it gets a copy and
        // the record stays in its starting state.
        GeometryJobRecord job = record;
        storage->AddReference();
        auto t0 = std::chrono::steady_clock::now();
        RunParticleGeometryJob(&job, ours.data(), nullptr, 0, kBillboards * 4);
        benchmark::DoNotOptimize(ours.data());
        auto t1 = std::chrono::steady_clock::now();
        // The reference gets the camera-dependent values the job computed for itself.
        GeometryJobRecord prepared = record;
        // The normal direction of 0.5 becomes half of 90 degrees: the base normal gets sin 45 =
        // 0.707 along z and the corner direction cos 45 * 0.707 = 0.5. Changing normalDirection
        // above means changing both lines here.
        prepared.baseNormal = Vector3f(0, 0, std::sin(0.5f * 90.0f * 0.017453292f));
        prepared.normalBlend = std::cos(0.5f * 90.0f * 0.017453292f) * 0.70710677f;
        // The clock is read again so that preparing these values counts for neither side.
        auto t2 = std::chrono::steady_clock::now();
        PlainBillboards(*storage, prepared, theirs.data());
        benchmark::DoNotOptimize(theirs.data());
        auto t3 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t2, t3);
        oursBest = std::min(oursBest, Seconds(t0, t1));
        theirsBest = std::min(theirsBest, Seconds(t2, t3));
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    // The fastest pass of each, which a busy machine disturbs least.
    state.counters["best_vs_reference"] = benchmark::Counter(theirsBest < 1e30 ? oursBest / theirsBest : 0);
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
    ReleaseParticleStorageAndModules(storage, modules);
}
BENCHMARK(BM_ParticleCoreBillboards);

// Each quad generator over the same 10,000 particles, four at a time against one at a time (the form the
// four-wide one replaced): argument 0 is the shape (view, facing, velocity, stretched, horizontal), 1 the
// variant (plain, pivot, 3-D rotation, custom layout with sheet frames).
void BM_ParticleQuadGenerators(benchmark::State& state)
{
    const int shape = static_cast<int>(state.range(0)), variant = static_cast<int>(state.range(1));
    ParticleStorage* storage = new (AllocateWithLabel(sizeof(ParticleStorage), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleStorage();
    storage->blockLabel = kMemParticles;
    ParticleSystemModuleSet* modules =
        new (AllocateWithLabel(sizeof(ParticleSystemModuleSet), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleSystemModuleSet();
    storage->Reserve(kBillboards + 32);
    storage->Resize(kBillboards);
    // The x and y rotations are written in the loop below only for this variant, so their arrays
    // have to be set up first.
    if (variant == 2)
        storage->Ensure3DRotation();
    for (size_t i = 0; i < kBillboards; ++i)
    {
        const float f = static_cast<float>(i);
        storage->positionX[i] = static_cast<float>(i % 100) * 0.1f - 5.0f;
        storage->positionY[i] = static_cast<float>(i / 100) * 0.1f - 5.0f;
        storage->positionZ[i] = -10.0f;
        // The directions differ between particles but the speed is always about 1.12, so the
        // shapes that follow the velocity never meet a zero vector.
        storage->velocityX[i] = std::sin(f);
        storage->velocityY[i] = std::cos(f);
        storage->velocityZ[i] = 0.5f;
        storage->animatedVelocityX[i] = storage->animatedVelocityY[i] = storage->animatedVelocityZ[i] = 0.0f;
        storage->rotationZ[i] = f * 0.01f;
        if (variant == 2)
        {
            storage->rotationX[i] = f * 0.02f;
            storage->rotationY[i] = f * -0.03f;
        }
        storage->sizeX[i] = 0.5f;
        storage->color[i] = 0xFF00FF00u | static_cast<uint32_t>(i & 0xFF);
        storage->randomSeed[i] = static_cast<uint32_t>(i);
        storage->ageNormalised[i] = 50.0f;
        storage->inverseStartLifetime[i] = 1.0f;
    }
    GeometryJobRecord record;
    record.viewMatrix = record.cameraToWorld = record.simulationToWorld = record.simulationToCamera = record.systemRotation = Matrix4x4f::identity;
    record.cameraVelocity = Vector3f(0, 0, 0);
    record.depthRow[2] = 1.0f;
    record.sizeClampConstant[1] = 1e9f;
    record.sheetWord = 1u | (1u << kSheetTilesYShift);
    record.settings.normalDirection = 0.5f;
    // The first three shapes share the billboard mode and differ in alignment, while the last two
    // differ in mode: shape 1 is a billboard with facing alignment, shape 3 is stretched with view
    // alignment.
    const uint16_t modes[5] = {kParticleRenderBillboard, kParticleRenderBillboard, kParticleRenderBillboard, kParticleRenderStretched, kParticleRenderHorizontal};
    const int32_t alignments[5] = {kParticleAlignView, kParticleAlignFacing, kParticleAlignVelocity, kParticleAlignView, kParticleAlignView};
    record.settings.renderMode = modes[shape];
    record.settings.renderAlignment = alignments[shape];
    record.settings.lengthScale = 2.0f;
    if (variant == 1)
        record.settings.pivot = Vector3f(0.25f, -0.5f, 0.0f);
    uint8_t list[kParticleStreamListBytes];
    SetDefaultParticleStreams(list);
    if (variant == 3)
    {
        // Filling the whole list with the end marker first means that whatever follows the seven
        // identifiers reads as the end.
        memset(list, kParticleStreamListEnd, sizeof(list));
        const uint8_t ids[] = {kStreamPosition, kStreamNormal, kStreamVertexColor, kStreamUv0, kStreamUv1, kStreamCenter, kStreamSheetBlend};
        memcpy(list, ids, sizeof(ids));
        // The 4 by 4 sheet and the channel mask 3 are stated twice, in the modules and packed into
        // sheetWord, and have to agree.
        modules->uv.enabled = true;
        modules->uv.tilesX = modules->uv.tilesY = 4;
        modules->uv.uvChannelMask = 3;
        record.sheet.enabled = true;
        record.sheetWord = 4u | (4u << kSheetTilesYShift) | (3u << kSheetChannelShift);
    }
    // The layout depends on the stream list and the render mode, so both must be final here; the
    // stride it yields sizes the buffers further down.
    BuildRendererVertexLayout(list, variant == 3, record.settings.renderMode, ParticleMeshLayoutInfo(), record.layout);
    if (variant == 3)
    {
        // The settings repeat the streams and stride of the finished layout, which is why this
        // block cannot move above the call that builds it.
        record.settings.useCustomVertexStreams = true;
        memcpy(record.settings.activeStreams, record.layout.activeStreams, sizeof(list));
        record.settings.customStride = record.layout.blockBytes;
    }
    record.storage = storage;
    record.modules = modules;

    std::vector<uint8_t> wide(kBillboards * 4 * record.layout.vertexStride), single(wide.size());
    double wideSeconds = 0, singleSeconds = 0, wideBest = 1e30, singleBest = 1e30;
    for (auto _ : state)
    {
        // Both forms run in each iteration over the same storage, each with its own record copy,
        // reference and output buffer, so a slow spell of the machine tends to hit both.
        for (int form = 0; form < 2; ++form)
        {
            SetParticleQuadsFourWide(form == 0);
            GeometryJobRecord job = record;
            storage->AddReference();
            const auto t0 = std::chrono::steady_clock::now();
            RunParticleGeometryJob(&job, form == 0 ? wide.data() : single.data(), nullptr, 0, kBillboards * 4);
            benchmark::DoNotOptimize(form == 0 ? wide.data() : single.data());
            const double seconds = Seconds(t0);
            (form == 0 ? wideSeconds : singleSeconds) += seconds;
            double& best = form == 0 ? wideBest : singleBest;
            best = std::min(best, seconds);
        }
    }
    // Puts the four-wide form back, since the last pass of the loop left the one-at-a-time form
    // selected and later benchmarks in the process would run with it.
    SetParticleQuadsFourWide(true);
    state.counters["time_vs_one_at_a_time"] = benchmark::Counter(singleSeconds > 0 ? wideSeconds / singleSeconds : 0);
    state.counters["best_vs_one_at_a_time"] = benchmark::Counter(singleBest < 1e30 ? wideBest / singleBest : 0);
    state.counters["four_wide_us"] = benchmark::Counter(wideSeconds / static_cast<double>(state.iterations()) * 1e6);
    state.counters["one_at_a_time_us"] = benchmark::Counter(singleSeconds / static_cast<double>(state.iterations()) * 1e6);
    ReleaseParticleStorageAndModules(storage, modules);
}
BENCHMARK(BM_ParticleQuadGenerators)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2, 3}});

// 2000 particles of 24 vertices make 48 000 vertices, so the largest index, 47 999, fits the
// 16-bit index buffers.
constexpr size_t kMeshParticles = 2000;
constexpr uint32_t kMeshVertices = 24;

struct PlainMeshVertex
{
    float position[3];
    float normal[3];
    uint32_t color;
    float uv[2];
    float tangent[4];
};

// The reference: each particle turned about y by its angle, scaled by its size and moved to its position,
// then every mesh vertex transformed, its colour multiplied and its texture coordinate copied.
void PlainMeshParticles(const ParticleStorage& s, const Vector3f* positions, const Vector3f* normals, const uint32_t* colors, const float* uvs,
    const float* tangents, PlainMeshVertex* out, uint16_t* indices)
{
    const size_t n = s.GetParticleCount();
    uint32_t base = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const float c = std::cos(s.rotationZ[i]), sn = std::sin(s.rotationZ[i]), size = s.sizeX[i];
        const Vector3f P(s.positionX[i], s.positionY[i], s.positionZ[i]);
        // Rotation about y: at 90 degrees (1, 0, 0) becomes (0, 0, -1).
        const auto turn = [&](const Vector3f& v) { return Vector3f(c * v.x + sn * v.z, v.y, -sn * v.x + c * v.z); };
        for (uint32_t t = 0; t < kMeshVertices; ++t)
        {
            PlainMeshVertex& v = out[i * kMeshVertices + t];
            // Only the position is scaled and moved. The scale is the same on all axes, so normals
            // and tangents need the turn alone and keep their length.
            const Vector3f p = turn(positions[t]) * size + P, nrm = turn(normals[t]);
            const Vector3f tan = turn(Vector3f(tangents[t * 4], tangents[t * 4 + 1], tangents[t * 4 + 2]));
            memcpy(v.position, &p.x, 12);
            memcpy(v.normal, &nrm.x, 12);
            v.color = MultiplyColorBytes(s.color[i], colors[t]);
            v.uv[0] = uvs[t * 2];
            v.uv[1] = uvs[t * 2 + 1];
            memcpy(v.tangent, &tan.x, 12);
            // The fourth component is a sign, which a rotation leaves unchanged.
            v.tangent[3] = tangents[t * 4 + 3];
        }
        // Repeats the mesh's own index pattern, shifted to this particle's vertices: for particle
        // 2 the base is 48, and k = 30 gives 48 + 6 = 54. The pattern and the 36 must match the
        // index buffer filled in the benchmark.
        for (uint32_t k = 0; k < 36; ++k)
            *indices++ = static_cast<uint16_t>(base + k % kMeshVertices);
        base += kMeshVertices;
    }
}

void BM_ParticleMeshGeometry(benchmark::State& state)
{
    ParticleStorage* storage = new (AllocateWithLabel(sizeof(ParticleStorage), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleStorage();
    storage->blockLabel = kMemParticles;
    ParticleSystemModuleSet* modules =
        new (AllocateWithLabel(sizeof(ParticleSystemModuleSet), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleSystemModuleSet();
    storage->Reserve(kMeshParticles + 32);
    storage->Resize(kMeshParticles);
    for (size_t i = 0; i < kMeshParticles; ++i)
    {
        storage->positionX[i] = static_cast<float>(i % 50) * 0.2f;
        storage->positionY[i] = static_cast<float>(i / 50) * 0.2f;
        storage->positionZ[i] = -10.0f;
        storage->velocityX[i] = storage->velocityY[i] = storage->velocityZ[i] = 0.0f;
        storage->animatedVelocityX[i] = storage->animatedVelocityY[i] = storage->animatedVelocityZ[i] = 0.0f;
        storage->rotationZ[i] = static_cast<float>(i) * 0.01f;
        storage->sizeX[i] = 0.25f;
        storage->color[i] = 0xFF00FF00u | static_cast<uint32_t>(i & 0xFF);
        storage->randomSeed[i] = static_cast<uint32_t>(i);
        storage->ageNormalised[i] = 50.0f;
        storage->inverseStartLifetime[i] = 1.0f;
    }

    std::vector<Vector3f> positions(kMeshVertices), normals(kMeshVertices);
    std::vector<uint32_t> colors(kMeshVertices);
    std::vector<float> uvs(kMeshVertices * 2), tangents(kMeshVertices * 4);
    for (uint32_t t = 0; t < kMeshVertices; ++t)
    {
        // The first 24 points of a 3 by 3 by 3 lattice from -1 to 1; t = 23 gives (1, 0, 1).
        positions[t] = Vector3f(static_cast<float>(t % 3) - 1.0f, static_cast<float>(t / 3 % 3) - 1.0f, static_cast<float>(t / 9) - 1.0f);
        // The small offset matters for t = 13, which lies at the origin and has no direction to
        // normalise.
        normals[t] = Normalize(positions[t] + Vector3f(0.1f, 0.2f, 0.3f));
        // The low byte runs from 0x80 to 0x97, so adding t never carries into the next channel.
        colors[t] = 0xFF808080u + t;
        uvs[t * 2] = static_cast<float>(t) / kMeshVertices;
        uvs[t * 2 + 1] = 1.0f - uvs[t * 2];
        const float tangent[4] = {1, 0, 0, t % 2 ? 1.0f : -1.0f};
        memcpy(&tangents[t * 4], tangent, sizeof(tangent));
    }
    // Reference-counted like the storage: one more is added before each run and the benchmark's
    // own is released at the end.
    SharedMeshData* mesh = OrvixNew<SharedMeshData>(kMemGeometry, kMemGeometry);
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor) |
        (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTangent);
    mesh->vertexData.CreateChannels(kMeshVertices, channels, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    // Copies tightly packed values into a channel by its stride. It converts nothing, so the byte
    // widths passed below must equal the widths the default formats give the channels.
    const auto fill = [&](int32_t channel, const void* values, size_t bytes) {
        const StrideIterator it = mesh->vertexData.GetChannelIterator(channel);
        for (uint32_t t = 0; t < kMeshVertices; ++t)
            memcpy(it.pointer + static_cast<size_t>(it.stride) * t, static_cast<const uint8_t*>(values) + t * bytes, bytes);
    };
    fill(kShaderChannelVertex, positions.data(), 12);
    fill(kShaderChannelNormal, normals.data(), 12);
    fill(kShaderChannelColor, colors.data(), 4);
    fill(kShaderChannelTexCoord0, uvs.data(), 8);
    fill(kShaderChannelTangent, tangents.data(), 16);
    // The size is in bytes: 36 indices of two bytes.
    mesh->indexBuffer.resize_uninitialized(36 * 2);
    for (uint32_t k = 0; k < 36; ++k)
        mesh->GetIndices()[k] = static_cast<uint16_t>(k % kMeshVertices);

    GeometryJobRecord record;
    record.viewMatrix = record.cameraToWorld = record.simulationToWorld = record.simulationToCamera = record.systemRotation = Matrix4x4f::identity;
    record.cameraVelocity = Vector3f(0, 0, 0);
    record.depthRow[2] = 1.0f;
    record.sheetWord = 1u | (1u << kSheetTilesYShift);
    record.settings.renderMode = kParticleRenderMesh;
    record.settings.renderAlignment = kParticleAlignWorld;
    ParticleMeshLayoutInfo info;
    // Tells the layout builder what the mesh carries; it must match the channels created above,
    // with bit 0 of the mask for the first texture coordinate.
    info.present = info.hasNormals = info.hasTangents = true;
    info.texCoordMask = 1;
    uint8_t list[kParticleStreamListBytes];
    SetDefaultParticleStreams(list);
    BuildRendererVertexLayout(list, false, kParticleRenderMesh, info, record.layout);
    memcpy(record.settings.activeStreams, record.layout.activeStreams, kParticleStreamListBytes);
    record.settings.uvChannelCount = record.layout.uvStreamCount;
    record.storage = storage;
    record.modules = modules;

    const size_t vertexCount = kMeshParticles * kMeshVertices;
    std::vector<uint8_t> ours(vertexCount * record.layout.vertexStride);
    std::vector<uint16_t> ourIndices(kMeshParticles * 36), theirIndices(kMeshParticles * 36);
    std::vector<PlainMeshVertex> theirs(vertexCount);
    double oursSeconds = 0, theirsSeconds = 0;
    double oursBest = 1e30, theirsBest = 1e30;
    for (auto _ : state)
    {
        GeometryJobRecord job = record;
        job.meshCount = 1;
        // The entry gives the index count, the indices and the mesh, and is set on the copy, so
        // record itself names no mesh.
        job.meshes[0] = MeshParticleEntry{36, mesh->GetIndices(), mesh};
        mesh->AddRef();
        storage->AddReference();
        auto t0 = std::chrono::steady_clock::now();
        // This time the job also writes indices, 2000 * 36 = 72 000 of them, whereas the billboard
        // runs pass no index buffer.
        RunParticleGeometryJob(&job, ours.data(), ourIndices.data(), static_cast<uint32_t>(ourIndices.size()), static_cast<uint32_t>(vertexCount));
        benchmark::DoNotOptimize(ours.data());
        auto t1 = std::chrono::steady_clock::now();
        PlainMeshParticles(*storage, positions.data(), normals.data(), colors.data(), uvs.data(), tangents.data(), theirs.data(), theirIndices.data());
        benchmark::DoNotOptimize(theirs.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t1, t2);
        oursBest = std::min(oursBest, Seconds(t0, t1));
        theirsBest = std::min(theirsBest, Seconds(t1, t2));
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    state.counters["best_vs_reference"] = benchmark::Counter(theirsBest < 1e30 ? oursBest / theirsBest : 0);
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
    MeshSharedDataRelease(mesh);
    ReleaseParticleStorageAndModules(storage, modules);
}
BENCHMARK(BM_ParticleMeshGeometry);
} // namespace
