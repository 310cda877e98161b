// The canvas rebuild: 5 000 dirty quads over four textures turned into batches and filled buffers, against
// a memcpy of the same vertex bytes, and the job chain against the same steps on one thread, measured in
// the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "Modules/UI/CanvasBatching.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Meshes/VertexData.h"
#include "bench/BenchTiming.h"

namespace
{
// Pushes one synthetic scene through the batch builder twice per iteration, first over the job
// system and then on the calling thread, and times both beside a plain copy. The scene's entries
// share a single quad mesh, and both builds write into the same batch data while an in-memory
// graphics device is current. That device and the material query have to be installed before the
// first build, and are put back only after the batch data is released.
const int kQuads = 5000;

// Buffers in memory and nothing logged: the device costs no more than the bytes it holds.
class MemoryBufferDevice : public TraceGfxDevice
{
public:
    // The initial contents are ignored and the storage starts zeroed. It is sized once here, so a
    // pointer from BeginBufferWrite stays valid until DeleteBuffer.
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void*, uint32_t) override
    {
        GfxBuffer* buffer = new GfxBuffer(desc);
        m_Buffers[buffer].resize(desc.size);
        return buffer;
    }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t) override { return m_Buffers[buffer].data() + offset; }
    void EndBufferWrite(GfxBuffer*, size_t) override {}
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        m_Buffers.erase(buffer);
        delete buffer;
    }

private:
    std::map<GfxBuffer*, std::vector<uint8_t>> m_Buffers;
};

// The entries carry material id 1 with no material object behind it, so the alive query is
// answered from the id alone.
bool AnyMaterial(int32_t id) { return id != 0; }

struct CanvasScene
{
    SharedMeshData* mesh = nullptr;
    std::vector<CanvasRenderEntry> entries;

    CanvasScene()
    {
        mesh = OrvixNew<SharedMeshData>(kMemVertexData, kMemVertexData);
        mesh->vertexData.CreateChannels(4, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0), 0,
            kVertexStreamsDefault, GetDefaultChannelFormats());
        StrideIterator pos = mesh->vertexData.GetChannelIterator(kShaderChannelVertex);
        for (uint32_t v = 0; v < 4; ++v)
        {
            // Bit 0 of v selects x and bit 1 selects y, giving (0,0), (1,0), (0,1), (1,1); the two
            // triangles below share the edge 1-2.
            const float p[3] = {(v & 1) ? 1.0f : 0.0f, (v & 2) ? 1.0f : 0.0f, 0.0f};
            std::memcpy(pos.pointer + v * pos.stride, p, 12);
        }
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        mesh->indexBuffer.resize_uninitialized(12);
        std::memcpy(mesh->indexBuffer.data(), indices, 12);
        // A 100 x 50 grid of 8-unit quads on a 10-unit pitch, the texture cycling over four.
        entries.resize(kQuads);
        for (int i = 0; i < kQuads; ++i)
        {
            CanvasRenderEntry& e = entries[size_t(i)];
            e.entryIndex = i;
            // One reference per entry, dropped by ReleaseGeometry in the destructor; the release
            // after that loop drops the constructor's own.
            mesh->AddRef();
            e.geometry = mesh;
            e.subMeshes[0].indexCount = 6;
            e.subMeshes[0].vertexCount = 4;
            e.usedSlotCount = 1;
            e.materialIDs[0] = 1;
            // Entries 0 to 4 get ids 1, 2, 3, 4, 1, so two consecutive entries never share a
            // texture.
            e.textureID = e.deviceTextureID = 1 + i % 4;
            e.matrix = Matrix4x4f::identity;
            e.matrix[0] = e.matrix[5] = 8.0f;
            // Entry 4999 lands at x = 990, y = 490. The 2 units left between 8-unit quads keep
            // them from overlapping.
            e.matrix[12] = float(i % 100) * 10.0f;
            e.matrix[13] = float(i / 100) * 10.0f;
            e.localBox = CanvasBox{Vector3f(0, 0, 0), Vector3f(1, 1, 0)};
            e.UpdateCanvasBox();
        }
    }
    ~CanvasScene()
    {
        for (CanvasRenderEntry& e : entries)
            e.ReleaseGeometry();
        MeshSharedDataRelease(mesh);
    }
};

// kJobs selects the builder at compile time, so no branch is timed. Ending the geometry is part of
// each timed build.
template<bool kJobs>
double TimeBuilds(CanvasScene& scene, CanvasBatchData& data, int repeats)
{
    CanvasBatchParams params;
    params.rectBucketSize = 100;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r)
    {
        if constexpr (kJobs)
            BuildCanvasBatches(data, scene.entries.data(), kQuads, kQuads * 4, kQuads * 6, 1.0f, params);
        else
            BuildCanvasBatchesOnThisThread(data, scene.entries.data(), kQuads, kQuads * 4, kQuads * 6, 1.0f, params);
        EndCanvasGeometry(data);
    }
    return Seconds(t0);
}
} // namespace

static void BM_CanvasRebuild5000Quads(benchmark::State& state)
{
    ExecuteRuntimeInitializations(); // the property names the sheets carry
    InitializeJobSystem();
    MemoryBufferDevice device;
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(&device);
    SetCanvasMaterialAliveQueryForTests(&AnyMaterial);
    CanvasScene scene;
    CanvasBatchData data;
    // 20 000 vertices at 24 bytes make 480 000 bytes. Both vectors are filled on construction,
    // which keeps first-touch page faults out of the timed copy.
    const size_t bytes = size_t(kQuads) * 4 * 24;
    std::vector<uint8_t> source(bytes, 1), target(bytes);
    double chain = 0, single = 0, copy = 0;
    for (auto _ : state)
    {
        chain += TimeBuilds<true>(scene, data, 1);
        single += TimeBuilds<false>(scene, data, 1);
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        copy += Seconds(t0);
    }
    // Both builds fill the same data, so this count comes from the last one-thread build.
    state.counters["batches"] = double(data.subBatches.size());
    state.counters["chain_ms"] = chain * 1000.0 / double(state.iterations());
    state.counters["one_thread_ms"] = single * 1000.0 / double(state.iterations());
    state.counters["memcpy_ms"] = copy * 1000.0 / double(state.iterations());
    state.counters["ratio_vs_memcpy"] = chain > 0 ? copy / chain : 0;
    state.counters["chain_speedup_vs_one_thread"] = chain > 0 ? single / chain : 0;
    // Must run while the memory device is still current, before the previous one is restored.
    ReleaseCanvasBatchData(data);
    SetCanvasMaterialAliveQueryForTests(nullptr);
    SetGfxDevice(previous);
}
BENCHMARK(BM_CanvasRebuild5000Quads)->Unit(benchmark::kMillisecond);
