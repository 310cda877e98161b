// Labelled heap allocation (operator new under NewDelete, and the default label) against glibc malloc/free
// of the same sizes, measured in the same run, on one thread and on four at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
// Times batches of allocations followed by their frees, once through the labelled heap and once
// through malloc, in each iteration of the loop. TimeBatch clocks one batch of one allocator and
// the benchmark sums its seconds per thread, so the counters come from these sums and not from the
// library's own time, which covers both allocators. Thread 0 readies the memory manager before the
// loop, whose start holds the threads until they have all arrived.
constexpr int kHeapBatch = 32;

template<class Alloc, class Free>
double TimeBatch(Alloc alloc, Free release, void** blocks)
{
    auto t0 = std::chrono::steady_clock::now();
    // Sizes run from 16 to 271 bytes in a scattered order: i = 1 gives 53, i = 7 gives 16 + 259 %
    // 256 = 19.
    for (int i = 0; i < kHeapBatch; ++i)
        blocks[i] = alloc(static_cast<size_t>(16 + (i * 37) % 256));
    benchmark::DoNotOptimize(blocks);
    for (int i = 0; i < kHeapBatch; ++i)
        release(blocks[i]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LabelledHeapVsMalloc(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        SetMainThreadId();
        EnsureMemoryManagerInitialized();
    }
    const bool newDelete = state.range(0) == 0;
    void* blocks[kHeapBatch];
    double oursSeconds = 0, mallocSeconds = 0;
    for (auto _ : state)
    {
        if (newDelete)
            oursSeconds += TimeBatch([](size_t n) { return ::operator new(n); }, [](void* p) { ::operator delete(p); }, blocks);
        else
            oursSeconds += TimeBatch([](size_t n) { return AllocateWithLabel(n, 16, kMemDefault, kAllocateOptionNone, "", 0); },
                [](void* p) { FreeWithLabel(p, kMemDefault); }, blocks);
        mallocSeconds += TimeBatch([](size_t n) { return malloc(n); }, [](void* p) { free(p); }, blocks);
    }
    double pairs = static_cast<double>(state.iterations()) * kHeapBatch;
    state.counters["ours_ns_per_pair"] = benchmark::Counter(oursSeconds / pairs * 1e9, benchmark::Counter::kAvgThreads);
    state.counters["malloc_ns_per_pair"] = benchmark::Counter(mallocSeconds / pairs * 1e9, benchmark::Counter::kAvgThreads);
    // This averages the threads' own ratios, which need not equal the ratio of the two averaged
    // times.
    state.counters["time_vs_malloc"] = benchmark::Counter(mallocSeconds > 0 ? oursSeconds / mallocSeconds : 0, benchmark::Counter::kAvgThreads);
}
} // namespace

// 0: operator new/delete; 1: AllocateWithLabel/FreeWithLabel under Default.
BENCHMARK(BM_LabelledHeapVsMalloc)->Arg(0)->Arg(1)->Threads(1)->Threads(4);
