// The dynamic heap (TLSF pools of 1 MiB, as the fallback allocator uses them) against glibc malloc/free on
// the same sequence of mixed sizes from 16 B to 64 KiB, measured in the same run; `speedup_vs_malloc` is
// malloc's time over ours. Two patterns: a working set of live blocks (second argument: its size) where each
// step frees one block and allocates another in its place, and bursts allocated and then all freed. The first
// argument: 1 thread-safe (as the fallback is), 0 without locking.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"

namespace
{
constexpr int kMaxSlots = 4096;
constexpr int kSteps = 8192; // one sequence, replayed
constexpr int kDynamicHeapBatch = 256;  // steps per timed batch

struct Sequence
{
    std::vector<uint32_t> sizes;
    std::vector<uint16_t> slots;
    Sequence()
    {
        // Sizes spread evenly over the powers of two from 16 B to 64 KiB, as typical engine data is.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> exponent(4.0, 16.0);
        std::uniform_int_distribution<int> slot(0, kMaxSlots - 1);
        for (int i = 0; i < kSteps; ++i)
        {
            sizes.push_back(static_cast<uint32_t>(std::pow(2.0, exponent(random))));
            slots.push_back(static_cast<uint16_t>(slot(random)));
        }
    }
};

const Sequence& GetSequence()
{
    static Sequence s_Sequence;
    return s_Sequence;
}

template<class Alloc, class Free>
double RunBatch(int start, int slots, void** live, Alloc alloc, Free release)
{
    const Sequence& s = GetSequence();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = start; i < start + kDynamicHeapBatch; ++i)
    {
        void*& slot = live[s.slots[i] % slots];
        release(slot);
        slot = alloc(s.sizes[i]);
        static_cast<char*>(slot)[0] = 1;
    }
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DynamicHeapVsMalloc(benchmark::State& state)
{
    const bool threadSafe = state.range(0) != 0;
    const int kSlots = static_cast<int>(state.range(1));
    DynamicHeapAllocator<LowLevelAllocator> heap(1048576, 0, threadSafe, "BENCH_HEAP");
    auto ours = [&heap](size_t n) { return heap.Allocate(n, 16, kMemDefault, 0, "", 0); };
    auto oursFree = [&heap](void* p) { heap.Deallocate(p); };
    auto sys = [](size_t n) { return malloc(n); };
    auto sysFree = [](void* p) { free(p); };

    std::vector<void*> oursLive(kSlots), sysLive(kSlots);
    const Sequence& s = GetSequence();
    for (int i = 0; i < kSlots; ++i)
    {
        oursLive[i] = ours(s.sizes[i]);
        sysLive[i] = sys(s.sizes[i]);
    }
    double oursSeconds = 0, mallocSeconds = 0;
    int start = 0;
    for (auto _ : state)
    {
        oursSeconds += RunBatch(start, kSlots, oursLive.data(), ours, oursFree);
        mallocSeconds += RunBatch(start, kSlots, sysLive.data(), sys, sysFree);
        start = (start + kDynamicHeapBatch) % kSteps;
    }
    for (int i = 0; i < kSlots; ++i)
    {
        oursFree(oursLive[i]);
        sysFree(sysLive[i]);
    }
    const double steps = static_cast<double>(state.iterations()) * kDynamicHeapBatch;
    state.counters["ours_ns_per_step"] = oursSeconds / steps * 1e9;
    state.counters["malloc_ns_per_step"] = mallocSeconds / steps * 1e9;
    state.counters["speedup_vs_malloc"] = oursSeconds > 0 ? mallocSeconds / oursSeconds : 0;
}
} // namespace

// Bursts: a run of blocks of mixed sizes allocated, then all freed in a shuffled order, as a frame's or a
// load step's short-lived data is.
template<class Alloc, class Free>
double RunBurst(int start, int count, void** blocks, Alloc alloc, Free release)
{
    const Sequence& s = GetSequence();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
    {
        blocks[i] = alloc(s.sizes[start + i]);
        static_cast<char*>(blocks[i])[0] = 1;
    }
    for (int i = 0; i < count; ++i)
        release(blocks[s.slots[start + i] % count]), blocks[s.slots[start + i] % count] = nullptr;
    for (int i = 0; i < count; ++i)
        if (blocks[i] != nullptr)
            release(blocks[i]);
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DynamicHeapBurstVsMalloc(benchmark::State& state)
{
    const bool threadSafe = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    DynamicHeapAllocator<LowLevelAllocator> heap(1048576, 0, threadSafe, "BENCH_HEAP");
    auto ours = [&heap](size_t n) { return heap.Allocate(n, 16, kMemDefault, 0, "", 0); };
    auto oursFree = [&heap](void* p) {
        if (p != nullptr)
            heap.Deallocate(p);
    };
    auto sys = [](size_t n) { return malloc(n); };
    auto sysFree = [](void* p) { free(p); };
    std::vector<void*> blocks(count);
    double oursSeconds = 0, mallocSeconds = 0;
    int start = 0;
    for (auto _ : state)
    {
        oursSeconds += RunBurst(start, count, blocks.data(), ours, oursFree);
        mallocSeconds += RunBurst(start, count, blocks.data(), sys, sysFree);
        start = (start + count) % (kSteps - count);
    }
    const double pairs = static_cast<double>(state.iterations()) * count;
    state.counters["ours_ns_per_pair"] = oursSeconds / pairs * 1e9;
    state.counters["malloc_ns_per_pair"] = mallocSeconds / pairs * 1e9;
    state.counters["speedup_vs_malloc"] = oursSeconds > 0 ? mallocSeconds / oursSeconds : 0;
}

BENCHMARK(BM_DynamicHeapVsMalloc)->ArgsProduct({{1, 0}, {16, 64, 512, 4096}});
BENCHMARK(BM_DynamicHeapBurstVsMalloc)->ArgsProduct({{1, 0}, {32, 256}});
