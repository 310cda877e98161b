#pragma once
// Job queues: a pool of worker threads that run small jobs, grouped so that one value handle (a
// completion fence) tells when a group is done. Scheduling and completion take no locks: job nodes and
// groups move between atomic stacks and queues and are recycled, never freed, while any queue exists.
//
// A group's state lives in the tag of its {list, tag} word. A fence of version V reads the tag as: V - 2
// pending (the jobs are held in the group), V - 1 released (on a ready stack or parked on the group they
// depend on), anything else done. Tags only grow, so a fence keeps reporting done after its group has
// been recycled for other work. When the last queue goes, the pools go with it: a fence still held then
// reads done until a new queue is created, after which it must not be used.
#include <cstdint>

struct JobGroup;
struct JobQueue;

typedef void (*JobFunction)(void* userData);
typedef void (*JobForEachFunction)(void* userData, uint32_t index);

struct JobCompletionFence
{
    JobGroup* group = nullptr; // null: empty (done)
    uint32_t version = 0;
};

inline void JobCompletionFenceClear(JobCompletionFence& fence)
{
    fence.group = nullptr;
    fence.version = 0;
}

// Scheduling flags: the release mode in the low bit, plus kJobFlagNoDefaultDependency.
enum : uint32_t
{
    kJobReleasePending = 0,        // the group waits on the pending queue for an idle worker or a waiter
    kJobReleaseImmediately = 1,    // the jobs go to the ready stack at once
    kJobFlagNoDefaultDependency = 2,
};

enum : int32_t
{
    kJobQueueMaxWorkers = 128,
    kJobQueueStopNow = 1,
    kJobQueueStopWhenIdle = 2,
};
enum : uint32_t
{
    kJobWorkerTempMemorySize = 262144,
    kJobMaxIterations = 0x3FFFFFFF, // the index of a for-each job sits in 30 bits
};

// The number of workers a queue gets: -1 asks for one fewer than the processors; the result is clamped to
// 0..128 and raised to at least 1.
int32_t JobQueueWorkerCountFor(int32_t requested, int32_t processorCount);

// A queue with its workers started (named threadName, each with its own temporary stack), or null when
// no thread could be started. The name must outlive the queue.
JobQueue* CreateJobQueue(const char* queueName, const char* workerThreadName, int32_t workerCount,
    uint32_t tempMemorySize = kJobWorkerTempMemorySize, int32_t workerPriority = -1);
// Stops the workers: mode 1 at once, mode 2 once nothing is left to run. Work that is still queued is run
// on the calling thread, so every fence of the queue completes. New work is refused from the first call;
// later calls do nothing.
void JobQueueShutdown(JobQueue* queue, int32_t mode);
// Stops (mode 1) and frees the queue.
void JobQueueDestroy(JobQueue* queue);

// The queue's root fence: a group without jobs that reads done, the default dependency (meaning none) of
// work scheduled without kJobFlagNoDefaultDependency. Empty for no queue.
JobCompletionFence JobQueueGetRootFence(const JobQueue* queue);
int32_t JobQueueGetWorkerCount(const JobQueue* queue);
// The processor count the queue was sized by, read once at its creation (0 for no queue): work that splits
// itself by the processors reads it here rather than asking the system on every split.
int32_t JobQueueGetProcessorCount(const JobQueue* queue);
// Workers not asleep on the queue's wake semaphore (running, looking for work, or waiting for outstanding jobs).
int32_t JobQueueGetActiveWorkerCount(const JobQueue* queue);
// The calling thread's number among the queue's workers (0..count-1, fixed for the queue's life); -1 on
// any other thread.
int32_t JobQueueCurrentWorkerIndex(const JobQueue* queue);
const char* JobQueueGetName(const JobQueue* queue);
bool JobQueueIsStopped(const JobQueue* queue);

// Test seam: called on a worker that found no work and is about to sleep, while schedulers still count it
// as awake; tests hold a worker there to meet work that arrives at that moment. Null removes it.
typedef void (*JobWorkerSleepCallback)(JobQueue* queue);
void JobQueueSetWorkerSleepCallback(JobQueue* queue, JobWorkerSleepCallback callback);

// Scheduling on a given queue. The slot receives the new fence; a fence still in the slot is waited for
// first. A group is refused (the slot stays empty, an error is logged, false returned) when the queue is
// stopping or when the request is malformed.
bool JobQueueScheduleJob(JobQueue* queue, JobCompletionFence& slot, JobFunction function, void* userData,
    JobCompletionFence dependency, uint32_t flags);
bool JobQueueScheduleForEach(JobQueue* queue, JobCompletionFence& slot, JobForEachFunction function, void* userData,
    uint32_t iterations, JobFunction combine, JobCompletionFence dependency, uint32_t flags);

struct JobDescription
{
    JobFunction function;
    void* userData;
};
// One group with one job per entry; a count of 0 schedules nothing.
bool JobQueueScheduleDifferentJobs(JobQueue* queue, JobCompletionFence& slot, const JobDescription* jobs, uint32_t count,
    JobCompletionFence dependency, uint32_t flags);

// Runs one ready job, else releases one pending group; true when it did either.
bool JobQueueExecuteOneJob(JobQueue* queue);

bool IsFenceDone(JobCompletionFence fence);
// Waits, helping: the waiting thread runs ready jobs of the fence's queue while the group is not done.
void SyncFenceByValue(JobCompletionFence fence);
inline void SyncFence(JobCompletionFence& fence)
{
    if (fence.group != nullptr)
    {
        SyncFenceByValue(fence);
        JobCompletionFenceClear(fence);
    }
}

// Collecting groups and handing them to the queue in one step. A group collected but not yet kicked is
// released by a thread that waits for it or by work that depends on it.
struct JobBatchDispatcher
{
    JobBatchDispatcher() = default;
    ~JobBatchDispatcher();
    JobBatchDispatcher(const JobBatchDispatcher&) = delete;
    JobBatchDispatcher& operator=(const JobBatchDispatcher&) = delete;

    JobGroup* firstGroup = nullptr;
    JobGroup* lastGroup = nullptr;
    JobCompletionFence defaultDependency = {nullptr, 0};
    int32_t maxJobs = -1;           // kick when this many jobs are collected; -1 never; -2 the worker count
    int32_t jobsSinceKick = 0;
    JobQueue* queue = nullptr;
};

enum : int32_t
{
    kJobBatchNeverKick = -1,
    kJobBatchKickAtWorkerCount = -2,
};

void JobBatchDispatcherConstructOnQueue(JobBatchDispatcher& dispatcher, JobQueue* queue, uint32_t flags, int32_t maxJobs);
bool JobBatchDispatcherScheduleJob(JobBatchDispatcher& dispatcher, JobCompletionFence& slot, JobFunction function, void* userData,
    JobCompletionFence dependency);
bool JobBatchDispatcherScheduleJobForEach(JobBatchDispatcher& dispatcher, JobCompletionFence& slot, JobForEachFunction function,
    void* userData, uint32_t iterations, JobFunction combine, JobCompletionFence dependency);
void JobBatchDispatcherKickJobs(JobBatchDispatcher& dispatcher);

// Pool figures, for tests and reports: groups and nodes ever allocated and those sitting free.
struct JobPoolStatistics
{
    int64_t groupsAllocated;
    int64_t groupsFree;
    int64_t nodesAllocated;
    int64_t nodesFree;
    int32_t liveQueues;
};
JobPoolStatistics GetJobPoolStatistics();
