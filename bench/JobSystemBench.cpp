// Job system: the cost of one empty job (scheduled, run by a worker or the waiting thread, fenced) against
// a plain call, and the speed-up of an evenly split for-each over every worker plus the waiting thread
// against the same work on one thread, both measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "Runtime/Foundation/Threads/JobSystem.h"

namespace
{
void EmptyJob(void* userData)
{
    benchmark::DoNotOptimize(userData);
}

void EmptyIteration(void* userData, uint32_t index)
{
    benchmark::DoNotOptimize(userData);
    benchmark::DoNotOptimize(index);
}

struct JobSystemScope
{
    JobSystemScope() { InitializeJobSystem(); }
    ~JobSystemScope()
    {
        StopJobSystemWorkers();
        ShutdownJobSystem();
    }
};

constexpr int kJobBatch = 1024;

// Separate groups, each with its own fence, synced together at the end of a batch.
void BM_JobSystemEmptyJob(benchmark::State& state)
{
    JobSystemScope scope;
    const uint32_t flags = static_cast<uint32_t>(state.range(0));
    std::vector<JobCompletionFence> fences(kJobBatch, JobCompletionFence{nullptr, 0});
    double oursSeconds = 0, callSeconds = 0;
    int value = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (JobCompletionFence& f : fences)
            ScheduleJob(f, &EmptyJob, &value, flags);
        for (JobCompletionFence& f : fences)
            SyncFence(f);
        auto t1 = std::chrono::steady_clock::now();
        void (*volatile call)(void*) = &EmptyJob;
        for (int i = 0; i < kJobBatch; ++i)
            call(&value);
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        callSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double jobs = static_cast<double>(state.iterations()) * kJobBatch;
    state.counters["ns_per_job"] = oursSeconds * 1e9 / jobs;
    state.counters["ns_per_call"] = callSeconds * 1e9 / jobs;
    state.counters["goal_ns"] = 1000;
    state.counters["ratio_vs_goal"] = oursSeconds > 0 ? (1000e-9 * jobs) / oursSeconds : 0;
    state.counters["workers"] = GetJobQueueWorkerCount();
}

// One for-each group of empty iterations: the per-job cost inside a group.
void BM_JobSystemEmptyForEachIteration(benchmark::State& state)
{
    JobSystemScope scope;
    int value = 0;
    double oursSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        JobCompletionFence fence = {nullptr, 0};
        ScheduleJobForEach(fence, &EmptyIteration, &value, kJobBatch, nullptr, kJobReleaseImmediately);
        SyncFence(fence);
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double jobs = static_cast<double>(state.iterations()) * kJobBatch;
    state.counters["ns_per_job"] = oursSeconds * 1e9 / jobs;
    state.counters["goal_ns"] = 1000;
    state.counters["ratio_vs_goal"] = oursSeconds > 0 ? (1000e-9 * jobs) / oursSeconds : 0;
}

// Independent compute per item; the result is kept so nothing is optimised away.
struct ParallelWork
{
    std::vector<double> results;
    int stepsPerItem;
};

double Compute(int item, int steps)
{
    double x = 1.0 + item * 1e-3;
    for (int s = 0; s < steps; ++s)
        x = std::sqrt(x * 1.000001 + 0.5);
    return x;
}

void ComputeItem(void* userData, uint32_t index)
{
    ParallelWork* work = static_cast<ParallelWork*>(userData);
    work->results[index] = Compute(static_cast<int>(index), work->stepsPerItem);
}

void BM_JobSystemParallelForEachSpeedup(benchmark::State& state)
{
    JobSystemScope scope;
    const int threads = GetJobQueueWorkerCount() + 1; // the waiting thread helps
    const uint32_t items = static_cast<uint32_t>(threads * 64);
    ParallelWork work = {std::vector<double>(items), 20000};
    double oursSeconds = 0, serialSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        JobCompletionFence fence = {nullptr, 0};
        ScheduleJobForEach(fence, &ComputeItem, &work, items, nullptr, kJobReleaseImmediately);
        SyncFence(fence);
        auto t1 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < items; ++i)
            work.results[i] = Compute(static_cast<int>(i), work.stepsPerItem);
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work.results.data());
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        serialSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double speedup = oursSeconds > 0 ? serialSeconds / oursSeconds : 0;
    state.counters["threads"] = threads;
    state.counters["speedup_vs_one_thread"] = speedup;
    state.counters["goal_speedup"] = 0.8 * threads;
    state.counters["ratio_vs_goal"] = speedup / (0.8 * threads);
}
} // namespace

BENCHMARK(BM_JobSystemEmptyJob)->Arg(kJobReleaseImmediately)->Arg(kJobReleasePending)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JobSystemEmptyForEachIteration)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JobSystemParallelForEachSpeedup)->Unit(benchmark::kMillisecond)->UseRealTime();
