// Formatting a log line: the engine's routines against snprintf into a stack buffer.
// ratio_vs_ref = reference time / our time, both measured in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"

namespace
{
// Runs two callables in equal batches, back to back, and reports nanoseconds per call for each
// along with their ratio. The three benchmarks below supply the pairs: building a formatted
// string, logging a formatted line, and reporting a warning with its file and line. The two that
// log swap in a console hook for the duration of the run and put the earlier one back afterwards.
template<class Ours, class Reference>
void RunFormatAgainstReference(benchmark::State& state, Ours ours, Reference reference)
{
    using Clock = std::chrono::steady_clock;
    // Sharing two clock reads among 64 calls keeps the cost of the clock small beside calls this
    // short.
    constexpr int kBatch = 64;
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            ours(i);
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            reference(i);
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        // Only our batch is reported, converted from nanoseconds to seconds, so the reference
        // doesn't count towards the iteration time.
        state.SetIterationTime(o * 1e-9); // one iteration is a batch; per-operation figures are in the counters
    }
    const double operations = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ours_ns"] = oursNs / operations;
    state.counters["ref_ns"] = referenceNs / operations;
    // Above 1 the engine is faster: 200 ns for the reference against 100 ns for ours gives 2.
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
}

// A console hook that formats the line as a platform sink would, and keeps it off standard output.
bool FormatIntoStack(int32_t, const char* format, va_list args)
{
    // Longer lines are cut to 1023 characters and still terminated.
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    benchmark::DoNotOptimize(line);
    return false;
}

void FormatLogLine(benchmark::State& state)
{
    RunFormatAgainstReference(state,
        [](int i) {
            // The string is created and destroyed inside the timed call, so any allocation it
            // makes is counted.
            CoreString s = FormatString("Ring %d cleared in %.2f s by %s", i, i * 0.25, "player");
            benchmark::DoNotOptimize(s.c_str());
        },
        [](int i) {
            char buffer[256];
            snprintf(buffer, sizeof(buffer), "Ring %d cleared in %.2f s by %s", i, i * 0.25, "player");
            benchmark::DoNotOptimize(buffer);
        });
}

void ReportLogLine(benchmark::State& state)
{
    // The hook is shared state, so the previous one is kept and restored for whatever logs next.
    ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&FormatIntoStack);
    RunFormatAgainstReference(state,
        [](int i) { LogStringFormat("Ring %d cleared in %.2f s by %s", i, i * 0.25, "player"); },
        [](int i) {
            // Formats twice, message first and then the line, to match a log call whose hook
            // formats again.
            char message[256];
            snprintf(message, sizeof(message), "Ring %d cleared in %.2f s by %s", i, i * 0.25, "player");
            char line[1024];
            snprintf(line, sizeof(line), "%s\n", message);
            benchmark::DoNotOptimize(line);
        });
    SetConsoleHook(previous);
}

void ReportWarningWithFileLine(benchmark::State& state)
{
    ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&FormatIntoStack);
    RunFormatAgainstReference(state,
        [](int) { ReportLogMessage("The ball left the tower.", 0, "Game/Ball.cpp", 120, kLogModeWarning, 0); },
        [](int) {
            char line[1024];
            // Expands to the message and its newline, a space, another newline, then "(Filename:
            // Game/Ball.cpp Line: 120)" and two newlines.
            snprintf(line, sizeof(line), "%s %s(%sFilename: %s Line: %i)%s", "The ball left the tower.\n", "\n", "", "Game/Ball.cpp", 120, "\n\n");
            benchmark::DoNotOptimize(line);
        });
    SetConsoleHook(previous);
}
} // namespace

// UseManualTime makes the library take the value given to SetIterationTime instead of timing the
// whole loop body.
BENCHMARK(FormatLogLine)->UseManualTime();
BENCHMARK(ReportLogLine)->UseManualTime();
BENCHMARK(ReportWarningWithFileLine)->UseManualTime();
