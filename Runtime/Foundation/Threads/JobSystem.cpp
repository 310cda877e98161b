/*
 * Puts the engine's scheduling calls on one global queue, held in an atomic pointer that each call
 * loads afresh and passes on to the JobQueue functions. The pointer is null before initialization
 * and after shutdown. On top of that sit fence lists, which go through allocate, append and
 * combine in that order, and arithmetic that splits items into jobs. Block range lists are filled
 * first and then drained by concurrent jobs, which share nothing but the atomic entry counts.
 */
#include "Runtime/Foundation/Threads/JobSystem.h"

#include <algorithm>
#include <atomic>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"

namespace
{
std::atomic<JobQueue*> s_GlobalQueue{nullptr};

// Runs as a job, or directly on the caller when CombineFenceList is refused. In both cases it is
// the last user of the list and frees it.
void CombineFenceListJob(void* userData)
{
    JobCompletionFenceList* list = static_cast<JobCompletionFenceList*>(userData);
    for (int32_t i = 0; i < list->count; ++i)
        SyncFenceByValue(list->fences[i]);
    FreeWithLabel(list, kMemTempJobAlloc);
}
} // namespace

void InitializeJobSystem(int32_t workerCount)
{
    if (s_GlobalQueue.load() != nullptr)
        return;
    // Any count below 1 becomes -1, which the queue reads as one fewer than the processors. If no
    // queue could be created, the pointer stays null and a later call tries again.
    s_GlobalQueue.store(CreateJobQueue("Orvix Job System", "Worker Thread", workerCount < 1 ? -1 : workerCount));
    CreateBackgroundWorker();
}

void StopJobSystemWorkers()
{
    // The pointer stays set, so later scheduling reaches a stopped queue and is refused there.
    JobQueueShutdown(s_GlobalQueue.load(), kJobQueueStopNow);
    if (BackgroundWorker* worker = GetBackgroundWorker())
        JobQueueShutdown(worker->queue, kJobQueueStopWhenIdle);
}

void ShutdownJobSystem()
{
    DestroyBackgroundWorker();
    // Clearing the pointer before destroying the queue makes new callers see null rather than a
    // queue being freed.
    JobQueue* queue = s_GlobalQueue.exchange(nullptr);
    JobQueueDestroy(queue);
}

JobQueue* GetJobQueue()
{
    // The acquire load pairs with the store in InitializeJobSystem, so a thread that sees the
    // pointer also sees the finished queue.
    return s_GlobalQueue.load(std::memory_order_acquire);
}

int32_t GetJobQueueWorkerCount()
{
    return JobQueueGetWorkerCount(GetJobQueue());
}

int32_t GetJobQueueProcessorCount()
{
    return JobQueueGetProcessorCount(GetJobQueue());
}

bool IsJobQueueCreated()
{
    return GetJobQueue() != nullptr;
}

bool ExecuteOneJobIfAny()
{
    return JobQueueExecuteOneJob(GetJobQueue());
}

bool ScheduleJob(JobCompletionFence& slot, JobFunction function, void* userData, uint32_t flags)
{
    return JobQueueScheduleJob(GetJobQueue(), slot, function, userData, {nullptr, 0}, flags);
}

bool ScheduleJobDepends(JobCompletionFence& slot, JobFunction function, void* userData, JobCompletionFence dependency, uint32_t flags)
{
    return JobQueueScheduleJob(GetJobQueue(), slot, function, userData, dependency, flags);
}

bool ScheduleJobForEach(JobCompletionFence& slot, JobForEachFunction function, void* userData, uint32_t iterations,
    JobFunction combine, uint32_t flags)
{
    return JobQueueScheduleForEach(GetJobQueue(), slot, function, userData, iterations, combine, {nullptr, 0}, flags);
}

bool ScheduleJobForEachDepends(JobCompletionFence& slot, JobForEachFunction function, void* userData, uint32_t iterations,
    JobFunction combine, JobCompletionFence dependency, uint32_t flags)
{
    return JobQueueScheduleForEach(GetJobQueue(), slot, function, userData, iterations, combine, dependency, flags);
}

bool ScheduleDifferentJobsConcurrent(JobCompletionFence& slot, const JobDescription* jobs, uint32_t count,
    JobCompletionFence dependency, uint32_t flags)
{
    return JobQueueScheduleDifferentJobs(GetJobQueue(), slot, jobs, count, dependency, flags);
}

JobCompletionFenceList* AllocateJobCompletionFenceList(JobCompletionFence& slot, int32_t capacity)
{
    // The slot is waited out and emptied even when the capacity is then refused.
    SyncFence(slot);
    if (capacity < 1)
    {
        ErrorStringFormat("A job fence list needs room for at least one fence (asked for %d).", capacity);
        return nullptr;
    }
    // The struct already holds one fence, so a capacity of 4 adds room for 3 more. Widening to 64
    // bits first keeps the product from overflowing.
    const uint64_t size = sizeof(JobCompletionFenceList) + sizeof(JobCompletionFence) * static_cast<uint64_t>(capacity - 1);
    JobCompletionFenceList* list = static_cast<JobCompletionFenceList*>(
        AllocateWithLabel(size, 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__));
    if (list == nullptr)
        return nullptr;
    list->capacity = capacity;
    list->count = 0;
    list->combined = false;
    return list;
}

bool AppendJobForEachToFenceList(JobCompletionFenceList* list, JobForEachFunction function, void* userData, uint32_t iterations,
    JobCompletionFence dependency, JobFunction combine, uint32_t flags)
{
    if (list == nullptr || list->combined || list->count >= list->capacity)
    {
        ErrorString(list == nullptr ? "A for-each job was appended to a missing fence list; it was refused."
            : list->combined ? "A for-each job was appended to a fence list already combined; it was refused."
                             : "A fence list is full; the for-each job appended to it was refused.");
        return false;
    }
    JobCompletionFence fence = {nullptr, 0};
    // The fence is kept in a local and counted only on success, so a refused group leaves no entry
    // and the list stays usable.
    if (!ScheduleJobForEachDepends(fence, function, userData, iterations, combine, dependency, flags))
        return false;
    list->fences[list->count++] = fence;
    return true;
}

bool CombineFenceList(JobCompletionFence& slot, JobCompletionFenceList* list, uint32_t flags)
{
    SyncFence(slot);
    if (list == nullptr || list->combined)
    {
        ErrorString(list == nullptr ? "A missing fence list cannot be combined." : "A fence list was combined twice.");
        return false;
    }
    // Must be set before scheduling: the job may run and free the list on another thread before
    // ScheduleJobDepends returns.
    list->combined = true;
    // A job takes a single dependency, so only the first fence holds it back; the others are
    // waited for inside the job. An empty list gives an empty dependency, and the job merely frees
    // it.
    const JobCompletionFence first = list->count > 0 ? list->fences[0] : JobCompletionFence{nullptr, 0};
    if (ScheduleJobDepends(slot, &CombineFenceListJob, list, first, flags))
        return true;
    // Refused: wait here so the fences are still honoured and the list is not lost.
    CombineFenceListJob(list);
    // The list is gone here too; false only says that the slot received no fence.
    return false;
}

void JobBatchDispatcherConstruct(JobBatchDispatcher& dispatcher, uint32_t flags, int32_t maxJobs)
{
    JobBatchDispatcherConstructOnQueue(dispatcher, GetJobQueue(), flags, maxJobs);
}

int32_t CalculateJobCountForItemsWithWorkers(int32_t items, int32_t minimumPerJob, int32_t workers)
{
    if (workers <= 0)
        return 1;
    if (minimumPerJob <= 0)
        return 0;
    const int32_t byItems = items <= 0 ? 0 : (items + minimumPerJob - 1) / minimumPerJob;
    // Example: 3 workers, 100 items and a minimum of 10 give min(8, 10, 16) = 8 jobs; with 40
    // items and a minimum of 16 it is min(8, 3, 16) = 3.
    return std::min({2 * workers + 2, byItems, static_cast<int32_t>(kMaxJobsPerSplit)});
}

int32_t CalculateJobCountForItems(int32_t items, int32_t minimumPerJob)
{
    return CalculateJobCountForItemsWithWorkers(items, minimumPerJob, GetJobQueueWorkerCount());
}

int32_t ConfigureBlockRangesWithWorkers(BlockRange* ranges, int32_t items, int32_t minimumPerJob, int32_t workers)
{
    int32_t jobs = CalculateJobCountForItemsWithWorkers(items, minimumPerJob, workers);
    // The items need their own test, because without workers the job count is 1 even for no items.
    if (jobs <= 0 || items <= 0)
        return 0;
    const int32_t perJob = (items + jobs - 1) / jobs;
    // Rounding the size up can leave fewer jobs than planned, so they are counted again. 10 items
    // over 8 jobs give 2 per job and thus 5 jobs; keeping 8 would produce empty and negative
    // ranges.
    jobs = (items + perJob - 1) / perJob;
    for (int32_t i = 0; i < jobs; ++i)
    {
        ranges[i].startIndex = i * perJob;
        ranges[i].rangeSize = std::min(perJob, items - i * perJob);
        ranges[i].rangesTotal = jobs;
    }
    return jobs;
}

int32_t ConfigureBlockRanges(BlockRange* ranges, int32_t items, int32_t minimumPerJob)
{
    return ConfigureBlockRangesWithWorkers(ranges, items, minimumPerJob, GetJobQueueWorkerCount());
}

void BlockRangeListInit(BlockRangeList& list, int32_t blockSize)
{
    list.entryCount = 0;
    list.blockSize = std::max<int32_t>(1, blockSize);
}

int32_t BlockRangeListTotal(const BlockRangeList& list)
{
    // Empty entries at the tail are skipped: {0, 4} followed by {4, 0} gives 4. The result falls
    // as jobs take items from the end.
    for (int32_t i = list.entryCount - 1; i >= 0; --i)
    {
        const int32_t count = __atomic_load_n(&list.entries[i].count, __ATOMIC_ACQUIRE);
        if (count > 0)
            return list.entries[i].startIndex + count;
    }
    return 0;
}

bool BlockRangeListAppend(BlockRangeList& list, int32_t count)
{
    if (count <= 0)
        return true;
    // Room is the unused entries plus what is left in the last one. It is checked up front, so a
    // refused append changes nothing.
    int32_t room = (kMaxJobsPerSplit - list.entryCount) * list.blockSize;
    if (list.entryCount > 0)
        room += list.blockSize - list.entries[list.entryCount - 1].count;
    if (count > room)
    {
        ErrorStringFormat("A block range list of %d entries of %d items has no room for %d more items.",
            static_cast<int32_t>(kMaxJobsPerSplit), list.blockSize, count);
        return false;
    }
    int32_t next = BlockRangeListTotal(list);
    while (count > 0)
    {
        // With a block size of 4, appending 6 gives {0, 4} and {4, 2}; appending 3 more tops up
        // the second entry and opens {8, 1}.
        if (list.entryCount == 0 || list.entries[list.entryCount - 1].count >= list.blockSize)
            list.entries[list.entryCount++] = {next, 0};
        BlockRangeList::Entry& entry = list.entries[list.entryCount - 1];
        const int32_t take = std::min(count, list.blockSize - entry.count);
        entry.count += take;
        next += take;
        count -= take;
    }
    return true;
}

int32_t BlockRangeListTakeAbove(BlockRangeList& list, int32_t entryIndex)
{
    // The caller's own entry is excluded; an index of -1 allows every entry.
    for (int32_t i = list.entryCount - 1; i > entryIndex && i >= 0; --i)
    {
        BlockRangeList::Entry& entry = list.entries[i];
        int32_t count = __atomic_load_n(&entry.count, __ATOMIC_ACQUIRE);
        while (count > 0)
        {
            // A failed exchange reloads count, so the loop retries until it wins an item or the
            // entry is empty. Items leave from the back: {8, 4} hands out 11 and keeps 3.
            if (__atomic_compare_exchange_n(&entry.count, &count, count - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                return entry.startIndex + count - 1;
        }
    }
    return -1;
}
