// The batch vertex copy over 300,000 vertices against plain loops: its general loops (a made-up normal and
// tangent, a baked colour and the texture coordinates of 32-byte source vertices) against one that tests
// the options for every vertex, and its plain copy of 48-byte mesh vertices (position, normal, texture
// coordinates, tangent) against a scalar one. Each reports ratio_vs_reference (reference time / ours).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchTiming.h"
#include "Runtime/Sprites/SpriteVertexTransform.h"

namespace
{
// The source is 9,600,000 bytes, each vertex being eight floats: a position in bytes 0 to 11,
// texture coordinates in bytes 12 to 19, and 12 bytes that neither copy is pointed at.
constexpr uint32_t kBatchBenchVertices = 300000, kBatchBenchStride = 32;
// The zero pair stays off, so the plain loop writes 12 + 12 + 4 + 8 + 16 = 52 bytes per vertex.
constexpr uint32_t kBatchBenchOptions = kBatchSynthesizeNormal | kBatchWriteColor | kBatchSynthesizeTangent | kBatchNegateSynthesized;

// Writes vertices tightly packed, in the order position, normal, colour, extra pair, zero pair,
// tangent, with an absent part taking no space. The pointer `out` moves only by what was written,
// so the caller's buffer must hold `count` times the sum of the chosen parts. Both inputs advance
// by the source stride because `extra` points into the same interleaved vertices.
void PlainBatchCopy(uint8_t* out, const Matrix4x4f& m, uint32_t count, const uint8_t* source, const uint8_t* extra, uint32_t options, uint32_t color)
{
    const float sign = (options & kBatchNegateSynthesized) ? -1.0f : 1.0f;
    for (uint32_t v = 0; v < count; ++v, source += kBatchBenchStride, extra += kBatchBenchStride)
    {
        float p[3], r[3];
        std::memcpy(p, source, sizeof(p));
        // The matrix is stored by columns with the translation in elements 12 to 14. With the
        // matrix set below, the first vertex (0, 0.125, 0.25) becomes (2 * 0 + 3, 0.5 * 0.125,
        // 0.25) = (3, 0.0625, 0.25).
        for (int i = 0; i < 3; ++i)
            r[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
        std::memcpy(out, r, 12);
        out += 12;
        if (options & kBatchSynthesizeNormal)
        {
            // The made-up normal is the matrix's third column, not normalised. Negation turns its
            // zeros into -0.0f, whose bytes differ from 0.0f, so the final byte comparison notices
            // the sign even there.
            const float n[3] = {sign * m[8], sign * m[9], sign * m[10]};
            std::memcpy(out, n, 12);
            out += 12;
        }
        if (options & kBatchWriteColor)
        {
            std::memcpy(out, &color, 4);
            out += 4;
        }
        std::memcpy(out, extra, 8);
        out += 8;
        if (options & kBatchWriteZeroPair)
        {
            std::memset(out, 0, 8);
            out += 8;
        }
        if (options & kBatchSynthesizeTangent)
        {
            // The sign goes only into the fourth component; the first column is copied as it is,
            // giving (2, 0, 0, -1) here.
            const float t[4] = {m[0], m[1], m[2], sign};
            std::memcpy(out, t, 16);
            out += 16;
        }
    }
}

void BM_BatchVertexCopy(benchmark::State& state)
{
    std::vector<float> source(kBatchBenchVertices * kBatchBenchStride / 4);
    // Values run from 0 to 122 in steps of 0.125. They and their products with this matrix are
    // exact in a float, so the order of additions or a fused multiply-add cannot make the two
    // outputs differ.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(i % 977) * 0.125f;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(source.data());
    Matrix4x4f m = Matrix4x4f::identity;
    m[0] = 2.0f;
    m[5] = 0.5f;
    m[12] = 3.0f;
    // The plain loop has no size check of its own, so this must equal the bytes it writes per
    // vertex.
    const uint32_t size = BatchOutputVertexSize(false, false, 8, kBatchBenchOptions);
    std::vector<uint8_t> ours(static_cast<size_t>(size) * kBatchBenchVertices), plain(ours.size());
    // The plain loop learns its options at run time, as a caller's would.
    uint32_t plainOptions = kBatchBenchOptions;
    benchmark::DoNotOptimize(plainOptions);
    double oursSeconds = 0, plainSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        // The two -1 offsets stand where the mesh benchmark passes its normal and tangent offsets:
        // these vertices have neither, and the options ask for made-up ones.
        TransformVerticesForBatch(ours.data(), m, kBatchBenchVertices, src, -1, -1, kBatchBenchStride, src + 12, BatchExtraLayout(8, kBatchBenchStride),
            BatchOptionsAndColor(kBatchBenchOptions, 0x80402010u));
        oursSeconds += Seconds(t0);
        benchmark::DoNotOptimize(ours.data());
        t0 = std::chrono::steady_clock::now();
        PlainBatchCopy(plain.data(), m, kBatchBenchVertices, src, src + 12, plainOptions, 0x80402010u);
        plainSeconds += Seconds(t0);
        benchmark::DoNotOptimize(plain.data());
    }
    state.counters["ratio_vs_reference"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
    // Compares bytes outside the timed spans, and only for the last iteration, since each pass
    // overwrites the same buffers.
    if (ours != plain)
        state.SkipWithError("the batch copy and the plain loop disagree");
}
BENCHMARK(BM_BatchVertexCopy)->Unit(benchmark::kMillisecond);
constexpr uint32_t kMeshBenchStride = 48;

// Transforms position, normal and tangent direction, and passes the texture coordinates and the
// tangent's fourth component through unchanged. Input and output share one 12-float layout.
void PlainMeshCopy(uint8_t* out, const Matrix4x4f& m, uint32_t count, const uint8_t* source)
{
    for (uint32_t v = 0; v < count; ++v, source += kMeshBenchStride)
    {
        float in[12], r[12];
        std::memcpy(in, source, sizeof(in));
        for (int i = 0; i < 3; ++i)
        {
            // Only the position takes the translation; the two directions use the same 3x3 part
            // and are not renormalised. The first vertex (0, 0.25, 0.5) becomes (0.0625, 0.25 - 1,
            // 2 * 0.5) = (0.0625, -0.75, 1).
            r[i] = m[i] * in[0] + m[4 + i] * in[1] + m[8 + i] * in[2] + m[12 + i];
            r[3 + i] = m[i] * in[3] + m[4 + i] * in[4] + m[8 + i] * in[5];
            r[8 + i] = m[i] * in[8] + m[4 + i] * in[9] + m[8 + i] * in[10];
        }
        r[6] = in[6];
        r[7] = in[7];
        r[11] = in[11];
        std::memcpy(out, r, sizeof(r));
        out += sizeof(r);
    }
}

void BM_BatchVertexCopyMesh(benchmark::State& state)
{
    std::vector<float> source(kBatchBenchVertices * kMeshBenchStride / 4);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(i % 613) * 0.25f;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(source.data());
    Matrix4x4f m = Matrix4x4f::identity;
    m[0] = 0.5f;
    // An off-diagonal element makes x depend on y, so mixing up rows and columns would change the
    // result.
    m[4] = 0.25f;
    m[10] = 2.0f;
    m[13] = -1.0f;
    std::vector<uint8_t> ours(static_cast<size_t>(kMeshBenchStride) * kBatchBenchVertices), plain(ours.size());
    double oursSeconds = 0, plainSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        TransformVerticesForBatch(ours.data(), m, kBatchBenchVertices, src, 12, 32, kMeshBenchStride, src + 24, BatchExtraLayout(8, kMeshBenchStride),
            BatchOptionsAndColor(0, 0));
        oursSeconds += Seconds(t0);
        benchmark::DoNotOptimize(ours.data());
        t0 = std::chrono::steady_clock::now();
        PlainMeshCopy(plain.data(), m, kBatchBenchVertices, src);
        plainSeconds += Seconds(t0);
        benchmark::DoNotOptimize(plain.data());
    }
    state.counters["ratio_vs_reference"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
    if (ours != plain)
        state.SkipWithError("the batch copy and the plain loop disagree");
}
BENCHMARK(BM_BatchVertexCopyMesh)->Unit(benchmark::kMillisecond);
} // namespace
