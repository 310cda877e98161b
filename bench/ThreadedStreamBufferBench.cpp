// Command-stream throughput: one thread writes 64-byte items into a 1 MiB ring (publishing every 16) while
// another reads them, against memcpy of the same bytes in the same pieces, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"

namespace
{
constexpr uint32_t kItem = 64;
constexpr uint32_t kItems = 1 << 18; // 16 MiB per iteration

void BM_StreamBufferVsMemcpy(benchmark::State& state)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, 1 << 20, kMemThread);
    std::vector<char> source(kItem, 'x');
    std::vector<char> target(uint64_t{kItem} * 1024);
    double oursSeconds = 0, memcpySeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (uint32_t i = 0; i < kItems; ++i)
            {
                memcpy(buffer.GetWriteDataPointer(kItem, 4), source.data(), kItem);
                if ((i & 15) == 15)
                    buffer.WriteSubmitData();
            }
            buffer.WriteSubmitData();
        });
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kItems; ++i)
        {
            const char* p = static_cast<const char*>(buffer.GetReadDataPointer(kItem, 4));
            memcpy(target.data() + (i & 1023) * kItem, p, kItem);
            sum += static_cast<unsigned char>(p[0]);
            if ((i & 15) == 15)
                buffer.ReadReleaseData();
        }
        buffer.ReadReleaseData();
        writer.join();
        auto t1 = std::chrono::steady_clock::now();
        std::vector<char> ring(1 << 20);
        for (uint32_t i = 0; i < kItems; ++i)
        {
            char* slot = ring.data() + (uint64_t{i} * kItem) % ring.size();
            memcpy(slot, source.data(), kItem);
            memcpy(target.data() + (i & 1023) * kItem, slot, kItem);
            sum += static_cast<unsigned char>(slot[0]);
        }
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(target.data());
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        memcpySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double bytes = static_cast<double>(state.iterations()) * kItems * kItem;
    state.counters["ours_MiB_per_s"] = oursSeconds > 0 ? bytes / oursSeconds / (1 << 20) : 0;
    state.counters["memcpy_MiB_per_s"] = memcpySeconds > 0 ? bytes / memcpySeconds / (1 << 20) : 0;
    state.counters["ratio_vs_memcpy"] = oursSeconds > 0 ? memcpySeconds / oursSeconds : 0;
}
} // namespace

BENCHMARK(BM_StreamBufferVsMemcpy)->Unit(benchmark::kMillisecond);
