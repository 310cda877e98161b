// The billboard geometry job for 10,000 view-aligned particles in the standard vertex layout, against a
// plain loop writing the same four corners (position, normal, colour, texture coordinates) per particle.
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
#include "bench/BenchTiming.h"

namespace
{
constexpr size_t kBillboards = 10000;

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
    const float uvs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const size_t n = s.GetParticleCount();
    for (size_t i = 0; i < n; ++i)
    {
        const float h = s.sizeX[i] * 0.5f;
        const float c = std::cos(s.rotationZ[i]), sn = std::sin(s.rotationZ[i]);
        const Vector3f R = right * c - up * sn, U = right * sn + up * c;
        const Vector3f P(s.positionX[i], s.positionY[i], s.positionZ[i]);
        const Vector3f offsets[4] = {(U - R) * h, (R + U) * h, (R - U) * h, (R + U) * -h};
        for (int j = 0; j < 4; ++j)
        {
            PlainVertex& v = out[i * 4 + static_cast<size_t>(j)];
            const Vector3f p = P + offsets[j];
            const float l2 = Dot(offsets[j], offsets[j]);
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
    record.viewMatrix = record.cameraToWorld = record.simulationToWorld = record.simulationToCamera = record.systemRotation = Matrix4x4f::identity;
    record.cameraVelocity = Vector3f(0, 0, 0);
    record.depthRow[2] = 1.0f;
    record.sizeClampConstant[1] = 1e9f;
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
        GeometryJobRecord job = record;
        storage->AddReference();
        auto t0 = std::chrono::steady_clock::now();
        RunParticleGeometryJob(&job, ours.data(), nullptr, 0, kBillboards * 4);
        benchmark::DoNotOptimize(ours.data());
        auto t1 = std::chrono::steady_clock::now();
        // The reference gets the camera-dependent values the job computed for itself.
        GeometryJobRecord prepared = record;
        prepared.baseNormal = Vector3f(0, 0, std::sin(0.5f * 90.0f * 0.017453292f));
        prepared.normalBlend = std::cos(0.5f * 90.0f * 0.017453292f) * 0.70710677f;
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
} // namespace
