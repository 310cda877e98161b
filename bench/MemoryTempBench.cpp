// Temporary (per-thread stack) allocation and free in reverse order, against glibc malloc/free of the same
// sizes in the same order, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
constexpr int kTempBatch = 32;

// Sizes of one batch: mostly small scratch records with a few larger buffers, up to maxSize.
void FillSizes(size_t* sizes, size_t maxSize)
{
    uint32_t seed = 12345;
    for (int i = 0; i < kTempBatch; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        size_t size = 16 + (seed >> 8) % 256;
        if (i % 4 == 3)
            size = 1024 + (seed >> 4) % (maxSize > 1024 ? maxSize - 1024 : 1);
        sizes[i] = size;
    }
}

void BM_TempAllocVsMalloc(benchmark::State& state)
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    size_t sizes[kTempBatch];
    FillSizes(sizes, static_cast<size_t>(state.range(0)));
    void* blocks[kTempBatch];

    double oursSeconds = 0, mallocSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kTempBatch; ++i)
            blocks[i] = AllocateWithLabel(sizes[i], 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
        benchmark::DoNotOptimize(blocks);
        for (int i = kTempBatch - 1; i >= 0; --i)
            FreeWithLabel(blocks[i], kMemTempAlloc);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kTempBatch; ++i)
            blocks[i] = malloc(sizes[i]);
        benchmark::DoNotOptimize(blocks);
        for (int i = kTempBatch - 1; i >= 0; --i)
            free(blocks[i]);
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        mallocSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    double pairs = static_cast<double>(state.iterations()) * kTempBatch;
    state.counters["ours_ns_per_pair"] = oursSeconds / pairs * 1e9;
    state.counters["malloc_ns_per_pair"] = mallocSeconds / pairs * 1e9;
    state.counters["speedup_vs_malloc"] = oursSeconds > 0 ? mallocSeconds / oursSeconds : 0;
}
} // namespace

// Largest size in the batch: small scratch only, then with buffers of up to 16 KiB and 64 KiB.
BENCHMARK(BM_TempAllocVsMalloc)->Arg(1024)->Arg(16384)->Arg(65536);
