// CoreString against std::string: appending and copying short (inline) and long (heap) text.
// ratio_vs_ref = reference time / our time, both measured in the same iterations (>= 1: we are faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
// Both callables run in the same iteration, one batch after the other, so the two sums cover equal
// numbers of operations under the same machine conditions. Callables that capture by reference
// need their strings to outlive this call.
template<class Ours, class Reference>
void RunBatchesAgainstReference(benchmark::State& state, Ours ours, Reference reference)
{
    // As in the player: the labelled allocators are set up (std::string's blocks come through them too).
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    using Clock = std::chrono::steady_clock;
    // 128 calls share one pair of clock reads, so the cost of reading the clock hardly shows in a
    // single operation's figure.
    constexpr int kBatch = 128;
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            ours();
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            reference();
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(o * 1e-9); // one iteration is a batch; per-operation figures are in the counters
    }
    // Every iteration runs a whole batch on each side, so 1000 iterations make 128 000 operations,
    // and a sum of 12 800 000 ns comes out as 100 ns per operation.
    const double operations = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ours_ns"] = oursNs / operations;
    state.counters["ref_ns"] = referenceNs / operations;
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
}

const char kPiece[] = "ring";
// The appends below pass a length of 64, which is exactly this text without its terminator.
const char kLongPiece[] = "a piece of text of sixty-four bytes that goes onto the heap ....";

void StringAppendShort(benchmark::State& state)
{
    RunBatchesAgainstReference(state,
        [] {
            CoreString s;
            // Three appends of four bytes end at 12 characters, the same length as the text in
            // StringCopyShort.
            for (int i = 0; i < 3; ++i)
                s.append(kPiece, 4);
            benchmark::DoNotOptimize(s.c_str());
        },
        [] {
            std::string s;
            for (int i = 0; i < 3; ++i)
                s.append(kPiece, 4);
            benchmark::DoNotOptimize(s.c_str());
        });
}

void StringAppendLong(benchmark::State& state)
{
    RunBatchesAgainstReference(state,
        [] {
            CoreString s;
            // The string grows from empty to 32 * 64 = 2048 bytes with no reserve, so regrowing
            // the buffer is part of what is timed.
            for (int i = 0; i < 32; ++i)
                s.append(kLongPiece, 64);
            benchmark::DoNotOptimize(s.c_str());
        },
        [] {
            std::string s;
            for (int i = 0; i < 32; ++i)
                s.append(kLongPiece, 64);
            benchmark::DoNotOptimize(s.c_str());
        });
}

void StringCopyShort(benchmark::State& state)
{
    // Both sources are built once, outside the timed batches; an operation is one copy
    // construction and its destruction.
    const CoreString ours("twelve bytes");
    const std::string reference("twelve bytes");
    RunBatchesAgainstReference(state,
        [&] {
            CoreString copy(ours);
            benchmark::DoNotOptimize(copy.c_str());
        },
        [&] {
            std::string copy(reference);
            benchmark::DoNotOptimize(copy.c_str());
        });
}

void StringCopyLong(benchmark::State& state)
{
    const std::string text(200, 'x');
    const CoreString ours(text.c_str());
    RunBatchesAgainstReference(state,
        [&] {
            CoreString copy(ours);
            benchmark::DoNotOptimize(copy.c_str());
        },
        [&] {
            std::string copy(text);
            benchmark::DoNotOptimize(copy.c_str());
        });
}

void StringCopyAssignLong(benchmark::State& state)
{
    const std::string text(200, 'x');
    const CoreString ours(text.c_str());
    // The targets outlive the batches, so after the first call each assignment lands on a string
    // that already holds the 200 characters. This measures overwriting, where StringCopyLong
    // measures constructing and destroying.
    CoreString oursTarget;
    std::string referenceTarget;
    RunBatchesAgainstReference(state,
        [&] {
            oursTarget = ours;
            benchmark::DoNotOptimize(oursTarget.c_str());
        },
        [&] {
            referenceTarget = text;
            benchmark::DoNotOptimize(referenceTarget.c_str());
        });
}
} // namespace

// With manual time the library goes by SetIterationTime, which gets our batch alone. Without it
// the reference batch would count towards the reported time too.
BENCHMARK(StringAppendShort)->UseManualTime();
BENCHMARK(StringAppendLong)->UseManualTime();
BENCHMARK(StringCopyShort)->UseManualTime();
BENCHMARK(StringCopyLong)->UseManualTime();
BENCHMARK(StringCopyAssignLong)->UseManualTime();
