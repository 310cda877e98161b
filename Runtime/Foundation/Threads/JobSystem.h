#pragma once
// The engine's job system: one global queue of "Worker Thread"s (one fewer than the processors, 1 to 128)
// beside the background worker, and the scheduling calls the engine uses on it. Flags are the release
// mode (kJobReleasePending or kJobReleaseImmediately) plus kJobFlagNoDefaultDependency.
#include <cstdint>

#include "Runtime/Foundation/Threads/JobQueue.h"

// Creates the global queue ("Orvix Job System") and the background worker; a second call does nothing.
// A worker count below 1 takes the processors' default (benchmarks pin it).
void InitializeJobSystem(int32_t workerCount = -1);
// Stops the global queue's workers at once and the background worker's once idle; work still queued is
// run on the calling thread, and everything scheduled afterwards is refused.
void StopJobSystemWorkers();
// Destroys the background worker, then the global queue, then the pools.
void ShutdownJobSystem();

JobQueue* GetJobQueue();
int32_t GetJobQueueWorkerCount();
int32_t GetJobQueueProcessorCount();
bool IsJobQueueCreated();
// Runs one ready job, else releases one pending group; true when it did something.
bool ExecuteOneJobIfAny();

bool ScheduleJob(JobCompletionFence& slot, JobFunction function, void* userData, uint32_t flags = kJobReleasePending);
bool ScheduleJobDepends(JobCompletionFence& slot, JobFunction function, void* userData, JobCompletionFence dependency,
    uint32_t flags = kJobReleasePending);
// function(userData, i) for i in 0..iterations-1, then combine(userData) once after all of them.
bool ScheduleJobForEach(JobCompletionFence& slot, JobForEachFunction function, void* userData, uint32_t iterations,
    JobFunction combine = nullptr, uint32_t flags = kJobReleasePending);
bool ScheduleJobForEachDepends(JobCompletionFence& slot, JobForEachFunction function, void* userData, uint32_t iterations,
    JobFunction combine, JobCompletionFence dependency, uint32_t flags = kJobReleasePending);
bool ScheduleDifferentJobsConcurrent(JobCompletionFence& slot, const JobDescription* jobs, uint32_t count,
    JobCompletionFence dependency, uint32_t flags = kJobReleasePending);

// Fence lists: several for-each groups finished by one fence. The list lives under TempJobAlloc and is
// freed by the job that combines it.
struct JobCompletionFenceList
{
    int32_t capacity;
    int32_t count;
    bool combined;
    JobCompletionFence fences[1]; // `capacity` of them
};
// Waits out the slot, then returns a list for `capacity` fences (null when capacity < 1).
JobCompletionFenceList* AllocateJobCompletionFenceList(JobCompletionFence& slot, int32_t capacity);
bool AppendJobForEachToFenceList(JobCompletionFenceList* list, JobForEachFunction function, void* userData, uint32_t iterations,
    JobCompletionFence dependency, JobFunction combine, uint32_t flags = kJobReleasePending);
// One job that waits for every fence of the list and frees it; the slot receives its fence. The list must
// not be used afterwards.
bool CombineFenceList(JobCompletionFence& slot, JobCompletionFenceList* list, uint32_t flags = kJobReleasePending);

// A dispatcher on the global queue.
void JobBatchDispatcherConstruct(JobBatchDispatcher& dispatcher, uint32_t flags, int32_t maxJobs);

// Work splitting.
struct BlockRange
{
    int32_t startIndex;
    int32_t rangeSize;
    int32_t rangesTotal;
};
enum : int32_t
{
    kMaxJobsPerSplit = 16,
};
// 1 without workers; otherwise min(2 x workers + 2, ceil(items / minimum), 16); 0 for a minimum of 0.
int32_t CalculateJobCountForItems(int32_t items, int32_t minimumPerJob);
int32_t CalculateJobCountForItemsWithWorkers(int32_t items, int32_t minimumPerJob, int32_t workers);
// Fills up to kMaxJobsPerSplit ranges; returns the job count.
int32_t ConfigureBlockRanges(BlockRange* ranges, int32_t items, int32_t minimumPerJob);
int32_t ConfigureBlockRangesWithWorkers(BlockRange* ranges, int32_t items, int32_t minimumPerJob, int32_t workers);

// Items handed out one at a time by jobs: entries of at most blockSize items each, filled in order. A job
// that is done with its own entry takes from the last entry above it. Taking is safe from several jobs at
// once; appending is done before the jobs run.
struct BlockRangeList
{
    struct Entry
    {
        int32_t startIndex;
        int32_t count; // changed atomically while jobs take items
    };
    Entry entries[kMaxJobsPerSplit];
    int32_t entryCount;
    int32_t blockSize;
};
void BlockRangeListInit(BlockRangeList& list, int32_t blockSize);
// Appends `count` items after the current total; false when the list has no room left for them.
bool BlockRangeListAppend(BlockRangeList& list, int32_t count);
int32_t BlockRangeListTotal(const BlockRangeList& list);
// One item from the last non-empty entry above `entryIndex`: its absolute index, or -1.
int32_t BlockRangeListTakeAbove(BlockRangeList& list, int32_t entryIndex);
