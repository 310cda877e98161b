#include "Runtime/Foundation/Threads/JobSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
// An event a job can block on until the test opens it.
struct Gate
{
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};

    void WaitEntered() { entered.wait(false); }
    void Open()
    {
        open.store(true);
        open.notify_all();
    }
};

void BlockOnGate(void* userData)
{
    Gate* gate = static_cast<Gate*>(userData);
    gate->entered.store(true);
    gate->entered.notify_all();
    gate->open.wait(false);
}

void Increment(void* userData)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

struct ThreadRecord
{
    std::atomic<int> runs{0};
    pthread_t thread{};
    char name[32] = {};
};

void RecordThread(void* userData)
{
    ThreadRecord* record = static_cast<ThreadRecord*>(userData);
    record->thread = pthread_self();
    pthread_getname_np(pthread_self(), record->name, sizeof(record->name));
    record->runs.fetch_add(1);
    record->runs.notify_all();
}

// A queue whose single worker is held on a gate, so the test thread decides who runs what.
struct HeldQueue
{
    JobQueue* queue = CreateJobQueue("Held", "Held Worker", 1);
    Gate gate;
    JobCompletionFence gateFence = {nullptr, 0};

    HeldQueue()
    {
        JobQueueScheduleJob(queue, gateFence, &BlockOnGate, &gate, {nullptr, 0}, kJobReleaseImmediately);
        gate.WaitEntered();
    }
    ~HeldQueue()
    {
        gate.Open();
        SyncFence(gateFence);
        JobQueueDestroy(queue);
    }
};
} // namespace

TEST(JobSplitTest, WorkerCountsAndJobCounts)
{
    struct CountCase
    {
        int32_t requested, processors, expected;
    } counts[] = {
        {-1, 2, 1}, {-1, 1, 1}, {-1, 200, 128}, {-1, 8, 7}, {16, 4, 16}, {0, 8, 1}, {500, 8, 128}, {-7, 8, 1},
    };
    for (const CountCase& c : counts)
        EXPECT_EQ(JobQueueWorkerCountFor(c.requested, c.processors), c.expected) << c.requested << " on " << c.processors;

    struct SplitCase
    {
        int32_t items, minimum, workers, expected;
    } splits[] = {
        {100, 10, 3, 8}, {1000, 1, 3, 8}, {1000, 1, 0, 1}, {1000, 1, 127, 16}, {25, 10, 7, 3}, {100, 0, 3, 0}, {0, 10, 3, 0},
    };
    for (const SplitCase& c : splits)
        EXPECT_EQ(CalculateJobCountForItemsWithWorkers(c.items, c.minimum, c.workers), c.expected)
            << c.items << "/" << c.minimum << " with " << c.workers;

    BlockRange ranges[kMaxJobsPerSplit];
    ASSERT_EQ(ConfigureBlockRangesWithWorkers(ranges, 10, 4, 3), 3);
    const BlockRange expected[] = {{0, 4, 3}, {4, 4, 3}, {8, 2, 3}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ranges[i].startIndex, expected[i].startIndex) << i;
        EXPECT_EQ(ranges[i].rangeSize, expected[i].rangeSize) << i;
        EXPECT_EQ(ranges[i].rangesTotal, 3) << i;
    }
    EXPECT_EQ(ConfigureBlockRangesWithWorkers(ranges, 0, 4, 3), 0);
    ASSERT_EQ(ConfigureBlockRangesWithWorkers(ranges, 7, 1, 0), 1);
    EXPECT_EQ(ranges[0].rangeSize, 7);
}

TEST(JobSplitTest, BlockRangeListFillsEntriesAndHandsOutFromTheLastAbove)
{
    BlockRangeList list;
    BlockRangeListInit(list, 4);
    ASSERT_TRUE(BlockRangeListAppend(list, 6)); // {0,4} {4,2}
    ASSERT_TRUE(BlockRangeListAppend(list, 3)); // {4,4} {8,1}
    ASSERT_EQ(list.entryCount, 3);
    EXPECT_EQ(list.entries[1].count, 4);
    EXPECT_EQ(list.entries[2].startIndex, 8);
    EXPECT_EQ(BlockRangeListTotal(list), 9);

    EXPECT_EQ(BlockRangeListTakeAbove(list, 0), 8);
    EXPECT_EQ(BlockRangeListTakeAbove(list, 0), 7); // entry 2 is empty: entry 1 gives its last item
    EXPECT_EQ(BlockRangeListTotal(list), 7);
    EXPECT_EQ(BlockRangeListTakeAbove(list, 2), -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(BlockRangeListTakeAbove(list, 0), -1);
    EXPECT_EQ(BlockRangeListTakeAbove(list, 0), -1);

    ConsoleCapture capture;
    BlockRangeListInit(list, 1);
    EXPECT_FALSE(BlockRangeListAppend(list, kMaxJobsPerSplit + 1));
    EXPECT_NE(capture.Text().find("no room"), std::string::npos);
}

TEST(JobQueueConcurrentTest, GlobalQueueIsSizedFromTheProcessorsAndNamesItsThreads)
{
    struct Case
    {
        int32_t processors, workers;
    } cases[] = {{1, 1}, {2, 1}, {200, 128}};
    // Reset however the test ends: a failed assertion returns with the override still set.
    struct OverrideReset
    {
        ~OverrideReset() { SetProcessorCountOverride(0); }
    } overrideReset;
    for (const Case& c : cases)
    {
        SetProcessorCountOverride(c.processors);
        ASSERT_FALSE(IsJobQueueCreated());
        InitializeJobSystem();
        ASSERT_TRUE(IsJobQueueCreated());
        EXPECT_EQ(GetJobQueueWorkerCount(), c.workers) << c.processors;
        // The count it was sized by stays the queue's when the processors' answer changes.
        SetProcessorCountOverride(c.processors + 1);
        EXPECT_EQ(GetJobQueueProcessorCount(), c.processors);
        EXPECT_STREQ(JobQueueGetName(GetJobQueue()), "Orvix Job System");
        ASSERT_NE(GetBackgroundWorker(), nullptr);
        EXPECT_EQ(JobQueueGetWorkerCount(GetBackgroundWorker()->queue), kBackgroundWorkerThreadCount);

        // Not waited for with a fence, which would let this thread run it: the workers must pick it up.
        ThreadRecord worker, background;
        JobCompletionFence fence = {nullptr, 0};
        ASSERT_TRUE(ScheduleJob(fence, &RecordThread, &worker));
        JobCompletionFence backgroundFence = BackgroundWorkerScheduleJob(&RecordThread, &background);
        worker.runs.wait(0);
        background.runs.wait(0);
        SyncFence(fence);
        SyncFence(backgroundFence);
        EXPECT_STREQ(worker.name, "Worker Thread");
        EXPECT_STREQ(background.name, "BackgroundWorke");

        StopJobSystemWorkers();
        ShutdownJobSystem();
        EXPECT_FALSE(IsJobQueueCreated());
        EXPECT_EQ(GetBackgroundWorker(), nullptr);
        // Without a queue the counts callers split work by are 0: they run everything themselves.
        EXPECT_EQ(GetJobQueueWorkerCount(), 0);
        EXPECT_EQ(GetJobQueueProcessorCount(), 0);
    }
    EXPECT_EQ(GetJobPoolStatistics().liveQueues, 0);
}

namespace
{
struct ForEachRecord
{
    std::atomic<int> calls[8];
    std::atomic<int> total{0};
    std::atomic<int> combines{0};
    int totalSeenByCombine = -1;
};

void CountIndex(void* userData, uint32_t index)
{
    ForEachRecord* record = static_cast<ForEachRecord*>(userData);
    record->calls[index].fetch_add(1);
    record->total.fetch_add(1);
}

void CombineRecord(void* userData)
{
    ForEachRecord* record = static_cast<ForEachRecord*>(userData);
    record->totalSeenByCombine = record->total.load();
    record->combines.fetch_add(1);
}
} // namespace

TEST(JobQueueConcurrentTest, ForEachRunsEveryIndexOnceThenCombinesOnce)
{
    JobQueue* queue = CreateJobQueue("Test", "Test Worker", 3);
    for (uint32_t flags : {kJobReleasePending, kJobReleaseImmediately})
    {
        ForEachRecord record;
        for (std::atomic<int>& c : record.calls)
            c.store(0);
        JobCompletionFence fence = {nullptr, 0};
        ASSERT_TRUE(JobQueueScheduleForEach(queue, fence, &CountIndex, &record, 5, &CombineRecord, {nullptr, 0}, flags));
        SyncFence(fence);
        EXPECT_EQ(fence.group, nullptr);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(record.calls[i].load(), i < 5 ? 1 : 0) << i;
        EXPECT_EQ(record.combines.load(), 1);
        EXPECT_EQ(record.totalSeenByCombine, 5);
    }

    // No iterations: the combine step alone still runs.
    ForEachRecord empty;
    JobCompletionFence fence = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleForEach(queue, fence, &CountIndex, &empty, 0, &CombineRecord, {nullptr, 0}, kJobReleasePending));
    SyncFence(fence);
    EXPECT_EQ(empty.combines.load(), 1);
    EXPECT_EQ(empty.total.load(), 0);
    JobQueueDestroy(queue);
}

TEST(JobQueueConcurrentTest, WaitingOnAPendingGroupRunsItsFirstJobOnTheWaitingThread)
{
    HeldQueue held;
    ThreadRecord record;
    JobCompletionFence fence = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleJob(held.queue, fence, &RecordThread, &record, {nullptr, 0}, kJobReleasePending));
    EXPECT_FALSE(IsFenceDone(fence));
    SyncFence(fence);
    EXPECT_EQ(record.runs.load(), 1);
    EXPECT_TRUE(pthread_equal(record.thread, pthread_self()));
}

void CountCalls(void* userData, uint32_t)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

// The test thread runs every job itself (the worker is held). Once the pools are warm, groups larger than
// one chain of the free list allocate no node, and each wait or single run hands back every node its jobs
// used before it returns, so the shared pool holds as many as before.
TEST(JobQueueConcurrentTest, AHelpingThreadReusesPooledNodesAndReturnsThemAllByTheEndOfItsWait)
{
    SetMainThreadId();
    HeldQueue held;
    std::atomic<int> calls{0};
    JobCompletionFence fence = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleForEach(held.queue, fence, &CountCalls, &calls, 150, nullptr, {nullptr, 0}, kJobReleasePending));
    SyncFence(fence);
    const JobPoolStatistics warm = GetJobPoolStatistics();
    ASSERT_GE(warm.nodesFree, 150);
    for (uint32_t flags : {kJobReleasePending, kJobReleaseImmediately, kJobReleasePending})
    {
        ASSERT_TRUE(JobQueueScheduleForEach(held.queue, fence, &CountCalls, &calls, 150, nullptr, {nullptr, 0}, flags));
        SyncFence(fence);
        // One job at a time on request: each call hands its node back as it returns.
        ASSERT_TRUE(JobQueueScheduleForEach(held.queue, fence, &CountCalls, &calls, 3, nullptr, {nullptr, 0}, kJobReleaseImmediately));
        for (int64_t left = 2; left >= 0; --left)
        {
            ASSERT_TRUE(JobQueueExecuteOneJob(held.queue));
            EXPECT_EQ(GetJobPoolStatistics().nodesFree, warm.nodesFree - left);
        }
        SyncFence(fence);
        const JobPoolStatistics after = GetJobPoolStatistics();
        EXPECT_EQ(after.nodesAllocated, warm.nodesAllocated) << flags;
        EXPECT_EQ(after.nodesFree, warm.nodesFree) << flags;
    }
    EXPECT_EQ(calls.load(), 4 * 150 + 3 * 3);
}

// A thread waiting for a group that runs elsewhere helps only with ready jobs: another group still pending
// is left to the workers. Here the main thread waits for the held worker's own job; it must go to sleep
// (taking a node for its waiter record) rather than run the pending group, and the helper opens the gate
// as soon as either happens.
TEST(JobQueueConcurrentTest, AWaiterLeavesOtherPendingGroupsToTheWorkers)
{
    SetMainThreadId();
    HeldQueue held;
    // Jobs the test thread runs itself return their nodes to the shared pool, which the waiter record takes from.
    ForEachRecord warmUp;
    JobCompletionFence warm = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleForEach(held.queue, warm, &CountIndex, &warmUp, 4, nullptr, {nullptr, 0}, kJobReleaseImmediately));
    SyncFence(warm);
    ThreadRecord record;
    JobCompletionFence pending = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleJob(held.queue, pending, &RecordThread, &record, {nullptr, 0}, kJobReleasePending));
    const int64_t freeNodes = GetJobPoolStatistics().nodesFree;
    ASSERT_GT(freeNodes, 0);
    std::thread opener([&] {
        while (record.runs.load() == 0 && GetJobPoolStatistics().nodesFree >= freeNodes)
            std::this_thread::yield();
        held.gate.Open();
    });
    JobCompletionFence running = held.gateFence;
    SyncFence(running);
    EXPECT_TRUE(record.runs.load() == 0 || !pthread_equal(record.thread, pthread_self()));
    opener.join();
    SyncFence(pending);
    EXPECT_EQ(record.runs.load(), 1);
}

TEST(JobQueueConcurrentTest, FenceOfARecycledGroupStillReportsDone)
{
    HeldQueue held;
    std::atomic<int> counter{0};
    JobCompletionFence first = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleJob(held.queue, first, &Increment, &counter, {nullptr, 0}, kJobReleaseImmediately));
    const JobCompletionFence old = first;
    SyncFence(first); // run here, so the group is back on the free list when this returns
    EXPECT_TRUE(IsFenceDone(old));

    JobCompletionFence second = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleJob(held.queue, second, &Increment, &counter, {nullptr, 0}, kJobReleaseImmediately));
    ASSERT_EQ(second.group, old.group); // the same group, reused
    EXPECT_EQ(second.version, old.version + 2);
    EXPECT_FALSE(IsFenceDone(second));
    EXPECT_TRUE(IsFenceDone(old));
    SyncFenceByValue(old); // returns at once
    SyncFence(second);
    EXPECT_EQ(counter.load(), 2);
}

namespace
{
struct OrderRecord
{
    std::atomic<int> dependencyJobs{0};
    std::atomic<bool> dependencyCombined{false};
    int jobsSeenByDependent = -1;
    bool combineSeenByDependent = false;
};

void DependencyJob(void* userData, uint32_t)
{
    static_cast<OrderRecord*>(userData)->dependencyJobs.fetch_add(1);
}

void DependencyCombine(void* userData)
{
    static_cast<OrderRecord*>(userData)->dependencyCombined.store(true);
}

void DependentJob(void* userData)
{
    OrderRecord* record = static_cast<OrderRecord*>(userData);
    record->jobsSeenByDependent = record->dependencyJobs.load();
    record->combineSeenByDependent = record->dependencyCombined.load();
}
} // namespace

TEST(JobQueueConcurrentTest, DependentRunsAfterANotYetReleasedGroupAndItsCombine)
{
    JobQueue* queue = CreateJobQueue("Test", "Test Worker", 2);
    for (uint32_t flags : {kJobReleaseImmediately, kJobReleasePending})
    {
        OrderRecord record;
        JobCompletionFence dependency = {nullptr, 0};
        JobCompletionFence dependent = {nullptr, 0};
        {
            // Collected but never kicked until the dispatcher goes: only the dependent can release it.
            JobBatchDispatcher dispatcher;
            JobBatchDispatcherConstructOnQueue(dispatcher, queue, 0, kJobBatchNeverKick);
            ASSERT_TRUE(JobBatchDispatcherScheduleJobForEach(dispatcher, dependency, &DependencyJob, &record, 6, &DependencyCombine, {nullptr, 0}));
            EXPECT_FALSE(IsFenceDone(dependency));
            ASSERT_TRUE(JobQueueScheduleJob(queue, dependent, &DependentJob, &record, dependency, flags));
            SyncFence(dependent);
            EXPECT_TRUE(IsFenceDone(dependency));
        }
        EXPECT_EQ(record.jobsSeenByDependent, 6);
        EXPECT_TRUE(record.combineSeenByDependent);
    }
    JobQueueDestroy(queue);
    EXPECT_EQ(GetJobPoolStatistics().liveQueues, 0);
}

namespace
{
// Plain fields on purpose: only the fence orders the jobs' writes before the reads of the thread that
// saw it done, and the thread sanitizer checks that it does.
struct PlainRecord
{
    int slots[16];
    int total;
    int seenByDependent;
};

void WriteSlot(void* userData, uint32_t index)
{
    static_cast<PlainRecord*>(userData)->slots[index] = static_cast<int>(index) + 1;
}

void SumSlots(void* userData)
{
    PlainRecord* record = static_cast<PlainRecord*>(userData);
    record->total = 0;
    for (int slot : record->slots)
        record->total += slot;
}

void ReadTotal(void* userData)
{
    PlainRecord* record = static_cast<PlainRecord*>(userData);
    record->seenByDependent = record->total;
}
} // namespace

// A thread that only polls a fence until it reads done, without waiting on it, sees everything the jobs
// and the combine step wrote; so does work scheduled behind that fence once it is done, on any worker.
TEST(JobQueueConcurrentTest, AFenceThatReadsDoneShowsWhatItsJobsAndCombineWrote)
{
    JobQueue* queue = CreateJobQueue("Test", "Test Worker", 3);
    for (int round = 0; round < 4; ++round)
    {
        PlainRecord record = {};
        JobCompletionFence fence = {nullptr, 0};
        ASSERT_TRUE(JobQueueScheduleForEach(queue, fence, &WriteSlot, &record, 16, &SumSlots, {nullptr, 0}, kJobReleaseImmediately));
        while (!IsFenceDone(fence))
            ThreadYieldProcessor();
        EXPECT_EQ(record.total, 136);
        EXPECT_EQ(record.slots[15], 16);

        JobCompletionFence dependent = {nullptr, 0};
        ASSERT_TRUE(JobQueueScheduleJob(queue, dependent, &ReadTotal, &record, fence, kJobReleaseImmediately));
        SyncFence(dependent);
        EXPECT_EQ(record.seenByDependent, 136);
    }
    JobQueueDestroy(queue);
}

TEST(JobQueueConcurrentTest, TheRootFenceIsTheDefaultDependencyAndReadsDone)
{
    JobQueue* queue = CreateJobQueue("Test", "Test Worker", 1);
    const JobCompletionFence root = JobQueueGetRootFence(queue);
    ASSERT_NE(root.group, nullptr);
    EXPECT_TRUE(IsFenceDone(root));
    struct Case
    {
        uint32_t flags;
        bool rootDefault;
    };
    for (const Case& c : {Case{0, true}, Case{kJobFlagNoDefaultDependency, false}})
    {
        JobBatchDispatcher dispatcher;
        JobBatchDispatcherConstructOnQueue(dispatcher, queue, c.flags, kJobBatchNeverKick);
        EXPECT_EQ(dispatcher.defaultDependency.group, c.rootDefault ? root.group : nullptr);
        EXPECT_EQ(dispatcher.defaultDependency.version, c.rootDefault ? root.version : 0u);
    }
    // Work that depends on the root runs as work without a dependency.
    std::atomic<int> counter{0};
    JobCompletionFence fence = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleJob(queue, fence, &Increment, &counter, root, kJobReleasePending));
    SyncFence(fence);
    EXPECT_EQ(counter.load(), 1);
    EXPECT_TRUE(IsFenceDone(JobQueueGetRootFence(queue)));
    JobQueueDestroy(queue);
    EXPECT_EQ(GetJobPoolStatistics().liveQueues, 0);
}

TEST(JobQueueConcurrentTest, DispatcherKicksAtItsLimitAndOnDestruction)
{
    HeldQueue held;
    std::atomic<int> counter{0};
    JobCompletionFence fences[3] = {};
    JobBatchDispatcher dispatcher;
    JobBatchDispatcherConstructOnQueue(dispatcher, held.queue, 0, 2);
    ASSERT_TRUE(JobBatchDispatcherScheduleJob(dispatcher, fences[0], &Increment, &counter, {nullptr, 0}));
    EXPECT_EQ(dispatcher.jobsSinceKick, 1);
    ASSERT_TRUE(JobBatchDispatcherScheduleJob(dispatcher, fences[1], &Increment, &counter, {nullptr, 0}));
    EXPECT_EQ(dispatcher.jobsSinceKick, 0); // the limit kicked both
    EXPECT_EQ(dispatcher.firstGroup, nullptr);
    ASSERT_TRUE(JobBatchDispatcherScheduleJob(dispatcher, fences[2], &Increment, &counter, fences[1]));
    EXPECT_EQ(dispatcher.jobsSinceKick, 1);
    JobBatchDispatcherKickJobs(dispatcher);
    // The worker is held: the kicked groups wait on the pending queue until this thread takes them.
    while (JobQueueExecuteOneJob(held.queue))
    {
    }
    for (JobCompletionFence& f : fences)
        SyncFence(f);
    EXPECT_EQ(counter.load(), 3);
}

TEST(JobQueueConcurrentTest, DifferentJobsShareOneFenceAndAnEmptySetSchedulesNothing)
{
    JobQueue* queue = CreateJobQueue("Test", "Test Worker", 2);
    std::atomic<int> a{0}, b{0};
    const JobDescription jobs[] = {{&Increment, &a}, {&Increment, &b}, {&Increment, &b}};
    JobCompletionFence fence = {nullptr, 0};
    EXPECT_FALSE(JobQueueScheduleDifferentJobs(queue, fence, jobs, 0, {nullptr, 0}, kJobReleasePending));
    EXPECT_EQ(fence.group, nullptr);
    ASSERT_TRUE(JobQueueScheduleDifferentJobs(queue, fence, jobs, 3, {nullptr, 0}, kJobReleasePending));
    SyncFence(fence);
    EXPECT_EQ(a.load(), 1);
    EXPECT_EQ(b.load(), 2);
    JobQueueDestroy(queue);
}

TEST(JobQueueConcurrentTest, FenceListCombinesEveryForEach)
{
    SetProcessorCountOverride(4);
    InitializeJobSystem();
    ForEachRecord records[3];
    for (ForEachRecord& r : records)
        for (std::atomic<int>& c : r.calls)
            c.store(0);
    JobCompletionFence slot = {nullptr, 0};
    JobCompletionFenceList* list = AllocateJobCompletionFenceList(slot, 3);
    ASSERT_NE(list, nullptr);
    JobCompletionFence previous = {nullptr, 0};
    for (ForEachRecord& r : records)
    {
        ASSERT_TRUE(AppendJobForEachToFenceList(list, &CountIndex, &r, 8, previous, &CombineRecord));
        previous = list->fences[list->count - 1];
    }
    {
        ConsoleCapture capture;
        EXPECT_FALSE(AppendJobForEachToFenceList(list, &CountIndex, &records[0], 1, {nullptr, 0}, nullptr));
        EXPECT_NE(capture.Text().find("full"), std::string::npos);
    }
    ASSERT_TRUE(CombineFenceList(slot, list));
    SyncFence(slot);
    for (ForEachRecord& r : records)
    {
        EXPECT_EQ(r.total.load(), 8);
        EXPECT_EQ(r.combines.load(), 1);
    }
    EXPECT_EQ(CalculateJobCountForItems(100, 10), 8); // 3 workers
    StopJobSystemWorkers();
    ShutdownJobSystem();
    SetProcessorCountOverride(0);
    EXPECT_EQ(CalculateJobCountForItems(100, 10), 1); // no workers
}

TEST(JobQueueConcurrentTest, StoppingRunsOutQueuedWorkAndRefusesLaterJobs)
{
    std::atomic<int> counter{0};
    JobCompletionFence fences[4] = {};
    JobQueue* queue = nullptr;
    {
        HeldQueue held;
        queue = held.queue;
        for (JobCompletionFence& f : fences)
            ASSERT_TRUE(JobQueueScheduleJob(queue, f, &Increment, &counter, {nullptr, 0}, kJobReleasePending));
        // Whatever the worker has not taken by the time it stops is run by the stopping thread.
        held.gate.Open();
        JobQueueShutdown(queue, kJobQueueStopNow);
        EXPECT_TRUE(JobQueueIsStopped(queue));
        EXPECT_EQ(counter.load(), 4);
        for (const JobCompletionFence& f : fences)
            EXPECT_TRUE(IsFenceDone(f));

        ConsoleCapture capture;
        JobQueueShutdown(queue, kJobQueueStopWhenIdle); // a second stop does nothing
        JobCompletionFence refused = {nullptr, 0};
        EXPECT_FALSE(JobQueueScheduleJob(queue, refused, &Increment, &counter, {nullptr, 0}, kJobReleaseImmediately));
        EXPECT_EQ(refused.group, nullptr);
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_NE(capture.Text().find("The job queue 'Held' is shut down; the job scheduled on it was refused."), std::string::npos);
    }
    EXPECT_EQ(counter.load(), 4);

    // Without a global queue the engine calls refuse too, and fences of the old queues still read done.
    ConsoleCapture capture;
    JobCompletionFence fence = {nullptr, 0};
    EXPECT_FALSE(ScheduleJob(fence, &Increment, &counter));
    EXPECT_NE(capture.Text().find("The job system is not running; the job was refused."), std::string::npos);
    SyncFenceByValue(fences[0]);
    EXPECT_TRUE(IsFenceDone(fences[0]));
    const JobPoolStatistics statistics = GetJobPoolStatistics();
    EXPECT_EQ(statistics.liveQueues, 0);
    EXPECT_EQ(statistics.groupsAllocated, 0);
}

void IncrementAndNotify(void* userData)
{
    std::atomic<int>* counter = static_cast<std::atomic<int>*>(userData);
    counter->fetch_add(1);
    counter->notify_all();
}

// Nobody helps here: each job is run by a worker or never. Idle gaps of varying length put the workers
// between watching and sleeping when the next job arrives, where a lost wake-up would hang the test.
TEST(JobQueueConcurrentTest, WorkersTakeWorkThatNobodyWaitsFor)
{
    JobQueue* queue = CreateJobQueue("Unwaited", "Unwaited Worker", 3);
    ASSERT_NE(queue, nullptr);
    std::atomic<int> counter{0};
    int expected = 0;
    for (int round = 0; round < 2000; ++round)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round % 7) * 9);
        while (std::chrono::steady_clock::now() < until)
        {
        }
        const int jobs = 1 + round % 4;
        for (int j = 0; j < jobs; ++j)
        {
            JobCompletionFence fence = {nullptr, 0};
            const uint32_t mode = (round + j) % 2 == 0 ? kJobReleaseImmediately : kJobReleasePending;
            ASSERT_TRUE(JobQueueScheduleJob(queue, fence, &IncrementAndNotify, &counter, {nullptr, 0}, mode));
        }
        expected += jobs;
        for (int seen = counter.load(); seen < expected; seen = counter.load())
            counter.wait(seen);
    }
    JobQueueDestroy(queue);
}

namespace
{
// Holds the first worker that is about to sleep until the test lets it go; later ones pass.
struct WatchEndHold
{
    std::atomic<bool> claimed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
};
WatchEndHold* s_WatchEndHold = nullptr;

void HoldFirstSleeper(JobQueue*)
{
    WatchEndHold& hold = *s_WatchEndHold;
    if (hold.claimed.exchange(true))
        return;
    hold.holding.store(true);
    hold.holding.notify_all();
    hold.release.wait(false);
}

bool WaitUntilEntered(Gate& gate, std::chrono::steady_clock::time_point deadline)
{
    while (!gate.entered.load())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace

// Jobs that arrive just as a worker found none and goes to sleep must still reach a worker each, the one
// asleep included: here each job blocks until the other has started, which with a wake-up lost would be never.
TEST(JobQueueConcurrentTest, JobsArrivingAsAWorkerGoesToSleepReachEveryWorker)
{
    WatchEndHold hold;
    s_WatchEndHold = &hold;
    JobQueue* queue = CreateJobQueue("Late", "Late Worker", 2);
    ASSERT_NE(queue, nullptr);
    JobQueueSetWorkerSleepCallback(queue, &HoldFirstSleeper);
    // Run one job on a worker so that it goes to sleep after the callback is in place.
    std::atomic<int> counter{0};
    JobCompletionFence warmUp = {nullptr, 0};
    ASSERT_TRUE(JobQueueScheduleJob(queue, warmUp, &IncrementAndNotify, &counter, {nullptr, 0}, kJobReleaseImmediately));
    hold.holding.wait(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the other worker goes to sleep meanwhile

    Gate gates[2];
    JobCompletionFence gateFences[2] = {};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(JobQueueScheduleJob(queue, gateFences[i], &BlockOnGate, &gates[i], {nullptr, 0}, kJobReleaseImmediately));
    hold.release.store(true);
    hold.release.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_TRUE(WaitUntilEntered(gates[0], deadline));
    EXPECT_TRUE(WaitUntilEntered(gates[1], deadline));

    JobQueueSetWorkerSleepCallback(queue, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        gates[i].Open();
        SyncFence(gateFences[i]);
    }
    SyncFence(warmUp);
    JobQueueDestroy(queue);
    s_WatchEndHold = nullptr;
}

TEST(JobQueueConcurrentTest, MalformedRequestsAreRefused)
{
    JobQueue* queue = CreateJobQueue("Test", "Test Worker", 1);
    ConsoleCapture capture;
    JobCompletionFence fence = {nullptr, 0};
    EXPECT_FALSE(JobQueueScheduleJob(queue, fence, nullptr, nullptr, {nullptr, 0}, 0));
    EXPECT_FALSE(JobQueueScheduleForEach(queue, fence, &CountIndex, nullptr, kJobMaxIterations + 1, nullptr, {nullptr, 0}, 0));
    const JobDescription jobs[] = {{&Increment, nullptr}, {nullptr, nullptr}};
    EXPECT_FALSE(JobQueueScheduleDifferentJobs(queue, fence, jobs, 2, {nullptr, 0}, 0));
    EXPECT_EQ(fence.group, nullptr);
    EXPECT_EQ(capture.Lines().size(), 3u);
    JobQueueDestroy(queue);
}

namespace
{
// A random graph of groups scheduled from several threads at once; every job checks that what it
// depends on has finished, including that group's combine step.
struct StressGroup
{
    std::atomic<int> jobsRun{0};
    std::atomic<int> combined{0};
    std::atomic<int> dependencyViolations{0};
    int dependsOn = -1;
    int iterations = 1;
    struct StressGraph* graph = nullptr;
};

struct StressGraph
{
    std::vector<StressGroup> groups;
    explicit StressGraph(size_t n) : groups(n) {}
};

void CheckDependency(StressGroup& g)
{
    if (g.dependsOn >= 0)
    {
        const StressGroup& d = g.graph->groups[static_cast<size_t>(g.dependsOn)];
        if (d.jobsRun.load() != d.iterations || (d.iterations > 1 && d.combined.load() != 1))
            g.dependencyViolations.fetch_add(1);
    }
}

void StressJob(void* userData)
{
    StressGroup& g = *static_cast<StressGroup*>(userData);
    CheckDependency(g);
    g.jobsRun.fetch_add(1);
}

void StressForEach(void* userData, uint32_t)
{
    StressJob(userData);
}

void StressCombine(void* userData)
{
    StressGroup& g = *static_cast<StressGroup*>(userData);
    if (g.jobsRun.load() != g.iterations)
        g.dependencyViolations.fetch_add(1);
    g.combined.fetch_add(1);
}

struct Lcg
{
    uint64_t state;
    uint32_t Next(uint32_t bound)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33) % bound;
    }
};
} // namespace

TEST(JobSystemStressTest, RandomGraphsFromSeveralThreads)
{
    constexpr int kProducers = 3;
    constexpr int kGroupsPerProducer = 400;
    JobQueue* queue = CreateJobQueue("Stress", "Stress Worker", 3);
    StressGraph graph(kProducers * kGroupsPerProducer);
    std::vector<JobCompletionFence> fences(graph.groups.size(), JobCompletionFence{nullptr, 0});

    auto produce = [&](int producer) {
        Lcg random{0x5EEDull + static_cast<uint64_t>(producer)};
        const int base = producer * kGroupsPerProducer;
        for (int i = 0; i < kGroupsPerProducer; ++i)
        {
            const int index = base + i;
            StressGroup& g = graph.groups[static_cast<size_t>(index)];
            g.graph = &graph;
            g.iterations = random.Next(3) == 0 ? 1 + static_cast<int>(random.Next(12)) : 1;
            // Depend on one of this producer's recent groups (its fence is only read by this thread).
            JobCompletionFence dependency = {nullptr, 0};
            if (i > 0 && random.Next(2) == 0)
            {
                g.dependsOn = base + i - 1 - static_cast<int>(random.Next(static_cast<uint32_t>(std::min(i, 8))));
                dependency = fences[static_cast<size_t>(g.dependsOn)];
            }
            const uint32_t flags = random.Next(2);
            JobCompletionFence& slot = fences[static_cast<size_t>(index)];
            bool ok;
            if (g.iterations > 1)
                ok = JobQueueScheduleForEach(queue, slot, &StressForEach, &g, static_cast<uint32_t>(g.iterations), &StressCombine,
                    dependency, flags);
            else
                ok = JobQueueScheduleJob(queue, slot, &StressJob, &g, dependency, flags);
            if (!ok)
                g.dependencyViolations.fetch_add(1000);
            // Now and then wait for something old, helping.
            if (random.Next(16) == 0)
                SyncFenceByValue(fences[static_cast<size_t>(base + static_cast<int>(random.Next(static_cast<uint32_t>(i + 1))))]);
        }
        for (int i = 0; i < kGroupsPerProducer; ++i)
            SyncFence(fences[static_cast<size_t>(base + i)]);
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(produce, p);
    for (std::thread& t : producers)
        t.join();

    for (size_t i = 0; i < graph.groups.size(); ++i)
    {
        const StressGroup& g = graph.groups[i];
        ASSERT_EQ(g.jobsRun.load(), g.iterations) << i;
        ASSERT_EQ(g.combined.load(), g.iterations > 1 ? 1 : 0) << i;
        ASSERT_EQ(g.dependencyViolations.load(), 0) << i;
    }
    JobQueueDestroy(queue);
    EXPECT_EQ(GetJobPoolStatistics().liveQueues, 0);
}

namespace
{
void Nothing(void*, uint32_t) {}

bool WaitForActiveWorkers(const JobQueue* queue, int32_t count, std::chrono::steady_clock::time_point deadline)
{
    while (JobQueueGetActiveWorkerCount(queue) != count)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace

// An idle worker sleeps only while fewer jobs are outstanding than workers are awake: jobs parked on a
// running group keep as many workers awake as there are jobs, up to all of them.
TEST(JobQueueConcurrentTest, IdleWorkersStayAwakeWhileAsManyJobsAreOutstanding)
{
    struct Case
    {
        uint32_t parkedJobs;
        int32_t activeWhileParked;
    } cases[] = {{1, 1}, {3, 2}};
    for (const Case& c : cases)
    {
        JobQueue* queue = CreateJobQueue("Awake", "Awake Worker", 2);
        ASSERT_NE(queue, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Gate gate;
        JobCompletionFence running = {nullptr, 0};
        ASSERT_TRUE(JobQueueScheduleJob(queue, running, &BlockOnGate, &gate, {nullptr, 0}, kJobReleaseImmediately));
        gate.WaitEntered();
        ASSERT_TRUE(WaitForActiveWorkers(queue, 1, deadline)) << c.parkedJobs; // the other one went to sleep

        JobCompletionFence parked = {nullptr, 0};
        ASSERT_TRUE(JobQueueScheduleForEach(queue, parked, &Nothing, nullptr, c.parkedJobs, nullptr, running, kJobReleasePending));
        EXPECT_TRUE(WaitForActiveWorkers(queue, c.activeWhileParked, deadline)) << c.parkedJobs;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(JobQueueGetActiveWorkerCount(queue), c.activeWhileParked) << c.parkedJobs;

        gate.Open();
        SyncFence(running);
        SyncFence(parked);
        EXPECT_TRUE(WaitForActiveWorkers(queue, 0, deadline)) << c.parkedJobs;
        JobQueueDestroy(queue);
    }
}

namespace
{
// A worker inside a long job waits on K, which the other worker runs, and meanwhile helps with G; the main
// thread waits on G. G is done as its job returns: the outer job goes on to wait for the main thread to see it.
struct NestedHelp
{
    JobQueue* queue = nullptr;
    JobCompletionFence k = {nullptr, 0};
    JobCompletionFence g = {nullptr, 0};
    std::atomic<bool> kStarted{false}, gStarted{false}, gScheduled{false}, mainSawG{false}, outerTimedOut{false};
};
NestedHelp* s_NestedHelp = nullptr;

bool SpinUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void NestedHelpK(void*)
{
    s_NestedHelp->kStarted.store(true);
    SpinUntil([] { return s_NestedHelp->gStarted.load(); });
}
void NestedHelpG(void*)
{
    s_NestedHelp->gStarted.store(true);
    const JobCompletionFence k = s_NestedHelp->k;
    SpinUntil([k] { return IsFenceDone(k); });
}
void NestedHelpOuter(void*)
{
    NestedHelp& p = *s_NestedHelp;
    JobCompletionFence k = {nullptr, 0};
    JobQueueScheduleJob(p.queue, k, &NestedHelpK, nullptr, {nullptr, 0}, kJobReleaseImmediately);
    p.k = k;
    SpinUntil([&p] { return p.kStarted.load(); });
    JobCompletionFence g = {nullptr, 0};
    JobQueueScheduleJob(p.queue, g, &NestedHelpG, nullptr, {nullptr, 0}, kJobReleaseImmediately);
    p.g = g;
    p.gScheduled.store(true);
    SyncFenceByValue(k);
    p.outerTimedOut.store(!SpinUntil([&p] { return p.mainSawG.load(); }));
}
} // namespace

TEST(JobQueueConcurrentTest, AGroupHelpedInANestedWaitIsDoneBeforeTheOuterJobReturns)
{
    for (int round = 0; round < 3; ++round)
    {
        NestedHelp p;
        s_NestedHelp = &p;
        p.queue = CreateJobQueue("NestedHelp", "NestedHelp Worker", 2);
        JobCompletionFence outer = {nullptr, 0};
        ASSERT_TRUE(JobQueueScheduleJob(p.queue, outer, &NestedHelpOuter, nullptr, {nullptr, 0}, kJobReleaseImmediately));
        ASSERT_TRUE(SpinUntil([&p] { return p.gStarted.load() && p.gScheduled.load(); }));
        JobCompletionFence g = p.g;
        SyncFenceByValue(g);
        p.mainSawG.store(true);
        SyncFence(outer);
        EXPECT_FALSE(p.outerTimedOut.load()) << "round " << round << ": G stayed unfinished while the outer job ran";
        JobQueueDestroy(p.queue);
        s_NestedHelp = nullptr;
    }
}
