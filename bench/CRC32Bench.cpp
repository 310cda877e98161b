// CRC-32 throughput against zlib's crc32 over the same buffer, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>
#include <zlib.h>

#include "Runtime/Foundation/Config/CRC32.h"

static void BM_CRC32(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(size);
    // The byte pattern starts 7, 138, 13; as 131 is odd, it passes through all 256 values before
    // repeating.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(i * 131u + 7u);

    double oursSeconds = 0, zlibSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CRC32Compute(data.data(), size));
        auto t1 = std::chrono::steady_clock::now();
        // The cast to zlib's narrower length type loses nothing, as the largest size below is 1
        // MiB.
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(size)));
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        zlibSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Counts the buffer once per iteration, while the iteration's time spans both checksums; the
    // separate rates are the two counters below.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["ours_GBps"] = oursSeconds > 0 ? state.iterations() * size / oursSeconds / 1e9 : 0;
    state.counters["zlib_GBps"] = zlibSeconds > 0 ? state.iterations() * size / zlibSeconds / 1e9 : 0;
    // Time over time, so lower is better: 0.5 means half of zlib's time.
    state.counters["time_vs_zlib"] = zlibSeconds > 0 ? oursSeconds / zlibSeconds : 0;
}
BENCHMARK(BM_CRC32)->Arg(64)->Arg(4096)->Arg(1 << 20);
