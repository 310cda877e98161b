// Command-stream throughput: one thread writes 64-byte items into a 1 MiB ring (publishing every 16) while
// another reads them, against memcpy of the same bytes in the same pieces, measured in the same run. Beside
// them, the least a ring between two threads can do: two running totals, the same sizes and cadence, and
// nothing else; its figure is the cost of moving each line between the two processors, which no stream
// between threads can go below. The stream is judged against that ring (ratio_vs_plain_ring >= 0.9): its
// memcpy figure moves with where the machine places the two threads, which both threaded roads share.
// Each iteration times the three in turn (the threaded two taking turns at going first), and the ratios are the medians of the iterations' pairs: a
// moment in which a loaded machine takes a processor from one of the two threads moves one pair, not the
// whole figure.
// Where the machine puts the two threads moves every figure; ORVIX_BENCH_READER_CPU and
// ORVIX_BENCH_WRITER_CPU (processor numbers) pin the reading and the writing thread of both threaded roads,
// so that one placement (the same processor, or two) can be measured on its own. The reading thread is the
// process's main one and stays pinned afterwards: run this benchmark alone when pinning.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr uint32_t kItem = 64;
constexpr uint32_t kItems = 1 << 18; // 16 MiB per iteration
constexpr uint32_t kRing = 1 << 20;
constexpr uint32_t kPublishEvery = 16;

// Pins the calling thread to the processor the variable names; nothing when it is unset or not a number.
void PinFromEnvironment(const char* variable)
{
#if defined(__linux__)
    const char* value = std::getenv(variable);
    char* end = nullptr;
    const long cpu = value ? std::strtol(value, &end, 10) : -1;
    if (value == nullptr || end == value || cpu < 0 || cpu >= CPU_SETSIZE)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(cpu), &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
#else
    (void)variable;
#endif
}
const char kReaderCpu[] = "ORVIX_BENCH_READER_CPU";
const char kWriterCpu[] = "ORVIX_BENCH_WRITER_CPU";

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A waiting side pauses, and gives its processor away now and then so that a loaded machine can run the
// other side.
void WaitStep(uint32_t& checks)
{
    if (++checks % 10000 == 0)
        std::this_thread::yield();
    else
        ThreadYieldProcessor();
}

struct alignas(64) PlainTotal
{
    std::atomic<uint32_t> value {0};
};

// Returns the bytes' checksum.
uint64_t PlainRing(char* ring, const char* source, char* target)
{
    PlainTotal written, read;
    std::thread writer([&] {
        PinFromEnvironment(kWriterCpu);
        uint32_t total = 0, limit = kRing, checks = 0;
        for (uint32_t i = 0; i < kItems; ++i)
        {
            while (total + kItem > limit)
            {
                limit = read.value.load(std::memory_order_acquire) + kRing;
                if (total + kItem > limit)
                    WaitStep(checks);
            }
            memcpy(ring + total % kRing, source, kItem);
            total += kItem;
            if (i % kPublishEvery == kPublishEvery - 1)
                written.value.store(total, std::memory_order_release);
        }
        written.value.store(total, std::memory_order_release);
    });
    uint64_t sum = 0;
    uint32_t total = 0, limit = 0, checks = 0;
    for (uint32_t i = 0; i < kItems; ++i)
    {
        while (total + kItem > limit)
        {
            limit = written.value.load(std::memory_order_acquire);
            if (total + kItem > limit)
                WaitStep(checks);
        }
        const char* p = ring + total % kRing;
        memcpy(target + (i & 1023) * kItem, p, kItem);
        sum += static_cast<unsigned char>(p[0]);
        total += kItem;
        if (i % kPublishEvery == kPublishEvery - 1)
            read.value.store(total, std::memory_order_release);
    }
    read.value.store(total, std::memory_order_release);
    writer.join();
    return sum;
}

void BM_StreamBufferVsMemcpy(benchmark::State& state)
{
    PinFromEnvironment(kReaderCpu);
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, kRing, kMemThread);
    std::vector<char> source(kItem, 'x');
    std::vector<char> target(uint64_t{kItem} * 1024);
    // Made and touched before timing: each road then writes into memory already mapped.
    std::vector<char> ring(kRing, 0), plainRing(kRing, 0);
    double oursSeconds = 0, plainSeconds = 0, memcpySeconds = 0;
    std::vector<double> ratios, plainRatios, oursVsPlain;
    auto ourRoad = [&]() -> uint64_t {
        std::thread writer([&] {
            PinFromEnvironment(kWriterCpu);
            for (uint32_t i = 0; i < kItems; ++i)
            {
                memcpy(buffer.GetWriteDataPointer(kItem, 4), source.data(), kItem);
                if (i % kPublishEvery == kPublishEvery - 1)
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
            if (i % kPublishEvery == kPublishEvery - 1)
                buffer.ReadReleaseData();
        }
        buffer.ReadReleaseData();
        writer.join();
        return sum;
    };
    bool oursFirst = true;
    for (auto _ : state)
    {
        // The two threaded roads take turns at going first, so that neither always meets the machine as
        // the other leaves it.
        uint64_t sum = 0;
        double ours = 0, plain = 0;
        for (int road = 0; road < 2; ++road)
        {
            const auto start = Clock::now();
            if ((road == 0) == oursFirst)
            {
                sum += ourRoad();
                ours = Seconds(start);
            }
            else
            {
                sum += PlainRing(plainRing.data(), source.data(), target.data());
                plain = Seconds(start);
            }
        }
        oursFirst = !oursFirst;
        const auto t2 = Clock::now();
        for (uint32_t i = 0; i < kItems; ++i)
        {
            char* slot = ring.data() + (uint64_t{i} * kItem) % ring.size();
            memcpy(slot, source.data(), kItem);
            memcpy(target.data() + (i & 1023) * kItem, slot, kItem);
            sum += static_cast<unsigned char>(slot[0]);
        }
        const double copy = Seconds(t2);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(target.data());
        oursSeconds += ours;
        plainSeconds += plain;
        memcpySeconds += copy;
        if (ours > 0 && plain > 0)
        {
            ratios.push_back(copy / ours);
            plainRatios.push_back(copy / plain);
            oursVsPlain.push_back(plain / ours);
        }
    }
    const double bytes = static_cast<double>(state.iterations()) * kItems * kItem;
    state.counters["ours_MiB_per_s"] = oursSeconds > 0 ? bytes / oursSeconds / (1 << 20) : 0;
    state.counters["plain_ring_MiB_per_s"] = plainSeconds > 0 ? bytes / plainSeconds / (1 << 20) : 0;
    state.counters["memcpy_MiB_per_s"] = memcpySeconds > 0 ? bytes / memcpySeconds / (1 << 20) : 0;
    state.counters["ratio_vs_memcpy"] = Median(ratios);
    // What the two processors allow: the plain ring against memcpy, and ours against the plain ring.
    state.counters["plain_ring_vs_memcpy"] = Median(plainRatios);
    state.counters["ratio_vs_plain_ring"] = Median(oursVsPlain);
}
} // namespace

BENCHMARK(BM_StreamBufferVsMemcpy)->Unit(benchmark::kMillisecond);
