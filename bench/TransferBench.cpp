// Stream transfer of a 16 MiB float array against memcpy of the same bytes (goal: ratio_vs_ref >= 0.5),
// and the converting reader on the same data for comparison.
// ratio_vs_ref = reference time / our time, both measured in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace
{
// Both callables run back to back in each iteration, so a slow moment of the machine tends to
// touch both sides of the ratio. The byte count is what one call handles and serves both
// throughputs.
template<class Ours, class Reference>
void RunAgainstReference(benchmark::State& state, Ours ours, Reference reference, double bytes)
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
        // Only the time of ours is handed to the library, in seconds, so the benchmarks using this
        // helper are registered with UseManualTime; otherwise the printed time would include the
        // reference run.
        state.SetIterationTime(o * 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    // Bytes per nanosecond are the same number as 10^9 bytes per second: 16,000,000 bytes in
    // 2,000,000 ns give 8.
    state.counters["ours_GBps"] = bytes * n / oursNs;
    state.counters["ref_GBps"] = bytes * n / referenceNs;
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
}

struct FloatArrayFixture
{
    dynamic_array<float> values{kMemTempAlloc};
    dynamic_array<uint8_t> stream{kMemTempAlloc};
    FloatArrayFixture()
    {
        // The shifts run left to right: 16 << 20 is 16,777,216 bytes, and >> 2 divides by the four
        // bytes of a float, giving 4,194,304 elements. That is below 2^24, so each index converts
        // to float exactly.
        values.resize_uninitialized(16u << 20 >> 2);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(i);
        WriteValueToMemory(values, stream);
    }
};

void TransferReadFloatArray(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; the array and its stream are built on the first call only.
    static FloatArrayFixture fixture;
    dynamic_array<float> target(kMemTempAlloc);
    target.reserve(fixture.values.size());
    dynamic_array<uint8_t> copy(kMemTempAlloc);
    copy.resize_uninitialized(fixture.stream.size());
    RunAgainstReference(state,
        [&] {
            ReadValueFromMemory(target, fixture.stream.data(), fixture.stream.size());
            benchmark::DoNotOptimize(target.data());
        },
        [&] {
            // The source starts four bytes into the stream, so the length is cut by four to stop
            // at the stream's end.
            memcpy(copy.data(), fixture.stream.data() + 4, fixture.stream.size() - 4);
            benchmark::DoNotOptimize(copy.data());
        },
        static_cast<double>(fixture.stream.size()));
}

void ConvertingReadFloatArray(benchmark::State& state)
{
    static FloatArrayFixture fixture;
    TypeTree tree;
    // The tree is described once, before timing, so the loop measures the conversion and not the
    // building of its description.
    BuildTypeTree(fixture.values, "vector", tree, 0);
    dynamic_array<float> target(kMemTempAlloc);
    target.reserve(fixture.values.size());
    dynamic_array<uint8_t> copy(kMemTempAlloc);
    copy.resize_uninitialized(fixture.stream.size());
    RunAgainstReference(state,
        [&] {
            ConvertValueFromMemory(target, tree.Root(), fixture.stream.data(), fixture.stream.size());
            benchmark::DoNotOptimize(target.data());
        },
        [&] {
            memcpy(copy.data(), fixture.stream.data() + 4, fixture.stream.size() - 4);
            benchmark::DoNotOptimize(copy.data());
        },
        static_cast<double>(fixture.stream.size()));
}
}

BENCHMARK(TransferReadFloatArray)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertingReadFloatArray)->UseManualTime()->Unit(benchmark::kMillisecond);
