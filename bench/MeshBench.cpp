// Meshes: reading a 65535-vertex mesh (position, normal, colour, uv) through its stored form against read()
// plus memcpy of the same bytes (goal: ratio_vs_ref >= 0.5); converting 65535 vertices from Float32 to a
// Float16 layout through the vertex-data routine against a plain loop (>= 0.8); quad-list and strip index
// conversion of 16 000 quads against plain loops (>= 0.9). ratio_vs_ref = reference time / our time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "bench/BenchObjectModel.h"

namespace
{
// Runs two closures back to back in each iteration, ours and a reference, and reports the
// reference's summed time over ours, so 2 means ours took half as long. The benchmarks below build
// their inputs once, outside the timed region, and capture them by reference, so each pass works
// on the same data and overwrites the same outputs. Only our time reaches SetIterationTime, which
// is why the registrations need UseManualTime: without it the library would report both closures
// together.
template<class Ours, class Reference>
void RunAgainstReference(benchmark::State& state, Ours ours, Reference reference)
{
    using Clock = std::chrono::steady_clock;
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        ours();
        auto t1 = Clock::now();
        reference();
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(o * 1e-9);
    }
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
}

constexpr uint32_t kVertices = 65535;

// Loops because read may return fewer bytes than asked for. The caller sizes the buffer to the
// file beforehand; a failed open, an error or an early end of file leaves the remaining bytes as
// they were and is not reported.
void ReadAll(const char* path, std::vector<uint8_t>& into)
{
    const int fd = open(path, O_RDONLY);
    size_t done = 0;
    while (fd >= 0 && done < into.size())
    {
        const ssize_t n = read(fd, into.data() + done, into.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0)
        close(fd);
}

void MeshReadStoredForm(benchmark::State& state)
{
    EnsureBenchObjectModel();
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    Mesh* source = ObjectProduce<Mesh>();
    source->ResizeVerticesDefault(kVertices, channels);
    // Only x differs between vertices. The write steps by the channel's stride, because the other
    // channels may sit between two positions.
    StrideIterator positions = source->GetVertexData().GetChannelIterator(kShaderChannelVertex);
    for (uint32_t v = 0; v < kVertices; ++v)
    {
        const float p[3] = {static_cast<float>(v), 1.0f, 2.0f};
        std::memcpy(positions.pointer + v * positions.stride, p, 12);
    }
    dynamic_array<uint8_t> stored(kMemTempAlloc);
    WriteValueToMemory(*source, stored);
    BenchScratchFile file("mesh.bytes");
    {
        // The file is closed before timing starts. A failed or short write skips the run, since
        // the loop in RunAgainstReference then makes no iterations.
        const int fd = open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, stored.data(), stored.size()) != static_cast<ssize_t>(stored.size()))
            state.SkipWithError("cannot write the stored mesh");
        if (fd >= 0)
            close(fd);
    }
    std::vector<uint8_t> buffer(stored.size()), copy(stored.size());
    Mesh* target = ObjectProduce<Mesh>();
    RunAgainstReference(
        state,
        [&] {
            // Both closures read the whole file, so the ratio sets deserialising against a plain
            // copy of the same bytes, with the file cost on both sides.
            ReadAll(file.path.c_str(), buffer);
            ReadValueFromMemory(*target, buffer.data(), buffer.size());
            benchmark::DoNotOptimize(target->GetVertexData().GetData());
        },
        [&] {
            ReadAll(file.path.c_str(), buffer);
            std::memcpy(copy.data(), buffer.data(), buffer.size());
            benchmark::DoNotOptimize(copy.data());
        });
    DestroyObjectAndFree(target);
    DestroyObjectAndFree(source);
}
BENCHMARK(MeshReadStoredForm)->UseManualTime();

// Position, normal and uv as Float32 in one stream, into a layout of Float16 normals (4 wide) and uvs.
void MeshConvertToHalf(benchmark::State& state)
{
    const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0);
    ChannelInfo from[kShaderChannelCount] = {}, to[kShaderChannelCount] = {};
    // The source packs 12 + 12 + 8 = 32 bytes per vertex. The target holds 12 bytes of position,
    // four halves at 12 and two at 20, so 24; these offsets and strides must agree with the
    // numbers written out in the reference loop.
    from[kShaderChannelVertex] = {0, 0, kVertexFormatFloat32, 3};
    from[kShaderChannelNormal] = {0, 12, kVertexFormatFloat32, 3};
    from[kShaderChannelTexCoord0] = {0, 24, kVertexFormatFloat32, 2};
    to[kShaderChannelVertex] = {0, 0, kVertexFormatFloat32, 3};
    to[kShaderChannelNormal] = {0, 12, kVertexFormatFloat16, 4};
    to[kShaderChannelTexCoord0] = {0, 20, kVertexFormatFloat16, 2};
    VertexStreamInfo fromStreams[kMaxVertexStreams] = {}, toStreams[kMaxVertexStreams] = {};
    fromStreams[0] = {mask, 0, 0, 0, 32, 0};
    toStreams[0] = {mask, 0, 0, 0, 24, 0};
    std::vector<uint8_t> source(kVertices * 32), ours(kVertices * 24), reference(kVertices * 24);
    // Eight floats per vertex, from 0 to 9.76, which stay well inside the range of a half.
    for (uint32_t i = 0; i < kVertices * 8; ++i)
    {
        const float f = static_cast<float>(i % 977) * 0.01f;
        std::memcpy(source.data() + i * 4, &f, 4);
    }
    RunAgainstReference(
        state,
        [&] {
            ConvertVertexChannels(kVertices, mask, fromStreams, from, source.data(), toStreams, to, ours.data());
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            for (uint32_t v = 0; v < kVertices; ++v)
            {
                const uint8_t* s = source.data() + v * 32;
                uint8_t* d = reference.data() + v * 24;
                std::memcpy(d, s, 12);
                // Normal and uv lie next to each other from byte 12, so one copy fetches them:
                // f[0] to f[2] are the normal, f[3] and f[4] the uv. The fourth half of the wider
                // normal is filled with zero.
                float f[5];
                std::memcpy(f, s + 12, 20);
                const uint16_t h[6] = {FloatToHalf(f[0]), FloatToHalf(f[1]), FloatToHalf(f[2]), FloatToHalf(0.0f), FloatToHalf(f[3]), FloatToHalf(f[4])};
                std::memcpy(d + 12, h, 12);
            }
            benchmark::DoNotOptimize(reference.data());
        });
}
BENCHMARK(MeshConvertToHalf)->UseManualTime();

// Four corners each make 64 000 distinct indices, so the casts to uint16_t below do not wrap; more
// than 16 384 quads would.
constexpr uint32_t kQuads = 16000;

void QuadListToTriangles(benchmark::State& state)
{
    std::vector<uint16_t> quads(kQuads * 4), ours(kQuads * 6), reference(kQuads * 6);
    for (uint32_t i = 0; i < kQuads * 4; ++i)
        quads[i] = static_cast<uint16_t>(i);
    RunAgainstReference(
        state,
        [&] {
            // The count passed is that of the source indices, four per quad, while the output
            // holds six.
            ExpandQuadIndices(ours.data(), quads.data(), kQuads * 4);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            for (uint32_t q = 0; q < kQuads; ++q)
            {
                const uint16_t* s = quads.data() + q * 4;
                uint16_t* d = reference.data() + q * 6;
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[0], d[4] = s[2], d[5] = s[3];
            }
            benchmark::DoNotOptimize(reference.data());
        });
}
BENCHMARK(QuadListToTriangles)->UseManualTime();

// One strip of 16 000 quads (32 002 indices, no degenerate triangles).
void StripToTriangleList(benchmark::State& state)
{
    // Each index after the first two adds a triangle: 32 000 triangles of three indices fill the
    // kQuads * 6 outputs exactly.
    const uint32_t count = kQuads * 2 + 2;
    std::vector<uint16_t> strip(count), ours(kQuads * 6), reference(kQuads * 6);
    for (uint32_t i = 0; i < count; ++i)
        strip[i] = static_cast<uint16_t>(i);
    RunAgainstReference(
        state,
        [&] {
            StripToTriangles(strip.data(), count, ours.data());
            benchmark::DoNotOptimize(ours.data());
        },
        [&] {
            uint16_t* d = reference.data();
            for (uint32_t i = 2; i < count; ++i)
            {
                const uint16_t a = strip[i - 2], b = strip[i - 1], c = strip[i];
                if (a == b || b == c || a == c)
                    continue;
                // Every second triangle of a strip has its first two corners swapped to keep the
                // winding: i = 2 gives 0, 1, 2 and i = 3 gives 2, 1, 3.
                if (i & 1)
                    d[0] = b, d[1] = a, d[2] = c;
                else
                    d[0] = a, d[1] = b, d[2] = c;
                d += 3;
            }
            benchmark::DoNotOptimize(reference.data());
        });
}
BENCHMARK(StripToTriangleList)->UseManualTime();
} // namespace
