#include "Runtime/Foundation/Threads/JobQueue.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <sched.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/AtomicQueue.h"
#include "Runtime/Foundation/Threads/AtomicStack.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
constexpr uint32_t kJobIndexed = 1u << 30;
constexpr uint32_t kJobInGroup = 1u << 31;
constexpr uint32_t kJobIndexMask = kJobIndexed - 1;
constexpr uint32_t kGroupQueuedBit = 0x80000000u; // the group's holder still sits in a pending queue
constexpr uint32_t kGroupCountMask = 0x7FFFFFFFu;
} // namespace

// A job, or a waiter record (no group; user data is the waiter's semaphore), or a retired pending queue
// (no group, no function) kept until the pools go.
struct alignas(16) JobNode : AtomicNode
{
    void* function;
    void* userData;
    uint32_t flags;
    JobGroup* group;
};

struct alignas(16) JobGroup
{
    // While pending: the group's own jobs; afterwards: the work waiting for it. The tag is the state.
    AtomicTaggedPointer jobs;
    // Jobs not yet finished + 1 for the combine step + 1 held by the finisher, plus kGroupQueuedBit.
    std::atomic<uint32_t> remaining;
    uint32_t jobCount;
    JobNode* lastJob;
    JobFunction combine;
    void* combineUserData;
    AtomicNode* holder; // carries the group through a pending queue and the free list (payload 0)
    JobGroup* dependency;
    uint32_t dependencyVersion;
    int32_t mode;
    // Read by waiters that may hold an old fence of a group already in use again.
    std::atomic<JobQueue*> queue;
};

// Nodes and groups are allocated at the 16 bytes their {pointer, tag} swaps need, no more.
static_assert(alignof(JobNode) == 16 && alignof(JobGroup) == 16, "job nodes and groups are 16-byte aligned");

// Each counter that some thread writes per job has a line of its own, and so do the fields every worker
// reads on each pass, so idle workers checking the queue do not stall the thread that schedules.
struct alignas(64) JobQueue
{
    AtomicStack* ready;
    AtomicQueue* pending;
    // A group without jobs that stays done while the queue lives: the default dependency, meaning none.
    JobGroup* root;
    uint32_t rootVersion;
    int32_t workerCount;
    int32_t processorCount;
    Thread* workers;
    alignas(64) CappedSemaphore wake;
    alignas(64) std::atomic<int32_t> pendingJobs;   // scheduled and not yet started
    alignas(64) std::atomic<int32_t> activeWorkers; // workers not asleep on the wake semaphore
    alignas(64) std::atomic<int32_t> stopMode;
    const char* name;
    const char* threadName;
    std::atomic<bool> stopped;          // workers joined and the queue drained
    std::atomic<JobWorkerSleepCallback> aboutToSleep; // test seam, read only by a worker about to sleep
    alignas(64) std::atomic<int32_t> schedulers;    // threads inside a scheduling call
    std::atomic<int32_t> nextWorkerIndex;            // taken once by each worker as it starts
};
static_assert(offsetof(JobQueue, workers) < offsetof(JobQueue, wake) && offsetof(JobQueue, wake) < offsetof(JobQueue, pendingJobs) &&
                  offsetof(JobQueue, pendingJobs) < offsetof(JobQueue, activeWorkers) &&
                  offsetof(JobQueue, activeWorkers) < offsetof(JobQueue, stopMode) && offsetof(JobQueue, stopMode) < offsetof(JobQueue, name) &&
                  offsetof(JobQueue, name) < offsetof(JobQueue, threadName),
    "the queue's fields keep their order: stacks and root, workers, semaphore, counts, stop mode, names");

namespace
{
AtomicStack* s_FreeGroups = nullptr; // holder nodes, payload 0 = their group
AtomicStack* s_FreeNodes = nullptr;
AtomicStack* s_Retired = nullptr;    // nodes whose user data is a pending queue of a destroyed queue
std::atomic<int32_t> s_LiveQueues{0};
std::atomic<int64_t> s_GroupsAllocated{0};
std::atomic<int64_t> s_NodesAllocated{0};

thread_local JobQueue* t_WorkerQueue = nullptr;
thread_local int32_t t_WorkerIndex = -1;

// A worker returns finished nodes and groups to the shared pools in batches: one swap per batch instead
// of one per job on lines the scheduling thread pops from. A worker hands its batches over before it
// waits for work and when it exits, so nothing stays behind once the workers are joined. Any other thread
// batches only while it runs jobs (helping in a wait, or one job on request) and hands its batch over as it
// leaves, so outside those calls every free node and group sits in the shared pools. Nodes and groups a
// thread takes come from its own batch first.
constexpr int kLocalReturnBatch = 32;
// A chain popped from the shared pool in one swap is at most this long: a swap that fails walks it again.
constexpr uint32_t kNodeChainLimit = 64;
struct LocalReturns
{
    AtomicNode* first = nullptr;
    AtomicNode* last = nullptr;
    int count = 0;
};
thread_local LocalReturns t_ReturnedNodes;
thread_local LocalReturns t_ReturnedGroups;
thread_local int32_t t_HelpDepth = 0; // nested job-running calls on a thread that is no worker

AtomicNode* TakeLocal(LocalReturns& local)
{
    AtomicNode* node = local.first;
    if (node == nullptr)
        return nullptr;
    local.first = node->Next();
    if (local.first == nullptr)
        local.last = nullptr;
    --local.count;
    return node;
}

void FlushReturns(AtomicStack* pool, LocalReturns& local)
{
    if (local.first != nullptr)
        AtomicStackPushRange(pool, local.first, local.last);
    local = LocalReturns();
}

inline void ReturnToPool(AtomicStack* pool, LocalReturns& local, AtomicNode* node)
{
    if (t_WorkerQueue == nullptr && t_HelpDepth == 0)
    {
        AtomicStackPush(pool, node);
        return;
    }
    node->Link(local.first);
    if (local.first == nullptr)
        local.last = node;
    local.first = node;
    if (++local.count >= kLocalReturnBatch)
        FlushReturns(pool, local);
}

void FlushWorkerReturns()
{
    FlushReturns(s_FreeNodes, t_ReturnedNodes);
    FlushReturns(s_FreeGroups, t_ReturnedGroups);
}

// Spans a call in which a thread that is no worker runs jobs; the outermost hands the batches over.
struct HelpScope
{
    HelpScope() { ++t_HelpDepth; }
    ~HelpScope()
    {
        if (--t_HelpDepth == 0 && t_WorkerQueue == nullptr)
            FlushWorkerReturns();
    }
    HelpScope(const HelpScope&) = delete;
    HelpScope& operator=(const HelpScope&) = delete;
};

// The semaphore a waiting main thread sleeps on, made on its first wait and kept for the thread's life.
struct WaiterSlot
{
    Semaphore* semaphore = nullptr;
    ~WaiterSlot() { OrvixDelete(semaphore, kMemThread); }
};
thread_local WaiterSlot t_Waiter;

Semaphore* WaiterSemaphore()
{
    if (t_Waiter.semaphore == nullptr)
        t_Waiter.semaphore = OrvixNew<Semaphore>(kMemThread);
    return t_Waiter.semaphore;
}

inline uint32_t TagOf(const JobGroup* group)
{
    return static_cast<uint32_t>(AtomicTaggedLoad(group->jobs).tag);
}

inline bool GroupDone(const JobGroup* group, uint32_t version)
{
    const uint32_t tag = TagOf(group);
    return tag != version - 2 && tag != version - 1;
}

inline JobQueue* QueueOf(const JobGroup* group)
{
    return group->queue.load(std::memory_order_relaxed);
}

// Called after the work is published: one wake-up for each job, up to the number of workers. The capped
// count keeps a wake-up meant for a worker that took the work while awake; that worker passes its next
// wait at once and looks again.
void SignalWorkers(JobQueue* queue, uint32_t jobs)
{
    if (jobs == 0 || queue->workerCount <= 0)
        return;
    CappedSemaphoreSignal(queue->wake, static_cast<int32_t>(std::min<int64_t>(jobs, queue->workerCount)));
}

JobNode* AllocateNode()
{
    if (AtomicNode* node = TakeLocal(t_ReturnedNodes))
        return static_cast<JobNode*>(node);
    if (AtomicNode* node = AtomicStackPop(s_FreeNodes))
        return static_cast<JobNode*>(node);
    void* memory = AllocateWithLabel(sizeof(JobNode), alignof(JobNode), kMemThread, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    s_NodesAllocated.fetch_add(1, std::memory_order_relaxed);
    return new (memory) JobNode();
}

inline void FreeNode(JobNode* node)
{
    ReturnToPool(s_FreeNodes, t_ReturnedNodes, node);
}

JobGroup* AllocateGroup()
{
    AtomicNode* holder = TakeLocal(t_ReturnedGroups);
    if (holder == nullptr)
        holder = AtomicStackPop(s_FreeGroups);
    if (holder != nullptr)
    {
        JobGroup* group = static_cast<JobGroup*>(holder->GetData(0));
        group->holder = holder;
        return group;
    }
    void* holderMemory = AllocateWithLabel(sizeof(AtomicNode), 16, kMemThread, kAllocateOptionNone, __FILE__, __LINE__);
    void* groupMemory = AllocateWithLabel(sizeof(JobGroup), alignof(JobGroup), kMemThread, kAllocateOptionNone, __FILE__, __LINE__);
    if (holderMemory == nullptr || groupMemory == nullptr)
    {
        FreeWithLabel(holderMemory, kMemThread);
        FreeWithLabel(groupMemory, kMemThread);
        return nullptr;
    }
    memset(holderMemory, 0, sizeof(AtomicNode));
    memset(groupMemory, 0, sizeof(JobGroup));
    JobGroup* group = new (groupMemory) JobGroup();
    group->holder = static_cast<AtomicNode*>(holderMemory);
    group->holder->SetData(0, group);
    s_GroupsAllocated.fetch_add(1, std::memory_order_relaxed);
    return group;
}

void RecycleGroup(JobGroup* group)
{
    AtomicNode* holder = group->holder;
    holder->SetData(0, group);
    ReturnToPool(s_FreeGroups, t_ReturnedGroups, holder);
}

void PushReady(JobQueue* queue, JobNode* first, JobNode* last, uint32_t count)
{
    AtomicStackPushRange(queue->ready, first, last);
    SignalWorkers(queue, count);
}

void Execute(JobNode* node);

// Appends first..last to the work waiting for `group` while its tag is still `tag`; false when the group
// moved on (completed) meanwhile.
bool AppendToWaitingList(JobGroup* group, uint32_t tag, JobNode* first, JobNode* last)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(group->jobs);
    while (static_cast<uint32_t>(current.tag) == tag)
    {
        last->Link(static_cast<JobNode*>(current.node));
        if (AtomicTaggedCompareExchange(group->jobs, current, {first, current.tag}))
            return true;
    }
    return false;
}

// Jobs first..last (count of them, all of one group) wait for `dependency` of `version`. A dependency
// still pending is released on the way, with its own jobs parked on what it depends on in turn, so no
// group that others wait for is left sitting in a pending queue.
void Park(JobNode* first, JobNode* last, uint32_t count, JobGroup* dependency, uint32_t version)
{
    JobQueue* queue = QueueOf(first->group);
    while (dependency != nullptr)
    {
        AtomicTaggedPointer current = AtomicTaggedLoad(dependency->jobs);
        const uint32_t tag = static_cast<uint32_t>(current.tag);
        if (tag == version - 1)
        {
            if (AppendToWaitingList(dependency, tag, first, last))
                return;
            continue; // the dependency completed meanwhile: look again
        }
        if (tag != version - 2)
            break; // done
        if (!AtomicTaggedCompareExchange(dependency->jobs, current, {nullptr, current.tag + 1}))
            continue;
        // Ours now; its jobs are in our hands, so it cannot complete before we park on it.
        JobNode* dependencyFirst = static_cast<JobNode*>(current.node);
        JobNode* dependencyLast = dependency->lastJob;
        const uint32_t dependencyCount = dependency->jobCount;
        JobQueue* dependencyQueue = QueueOf(dependency);
        if (!AppendToWaitingList(dependency, version - 1, first, last))
            PushReady(queue, first, last, count);
        first = dependencyFirst;
        last = dependencyLast;
        count = dependencyCount;
        queue = dependencyQueue;
        version = dependency->dependencyVersion;
        dependency = dependency->dependency;
    }
    PushReady(queue, first, last, count);
}

// The group's jobs, taken out of its list by the caller: parked on its dependency when that is not done,
// otherwise made ready (the first one run here when runFirst). True when they were parked.
bool RunReleased(JobGroup* group, JobNode* first, bool runFirst)
{
    JobNode* last = group->lastJob;
    const uint32_t count = group->jobCount;
    JobQueue* queue = QueueOf(group);
    JobGroup* dependency = group->dependency;
    const uint32_t dependencyVersion = group->dependencyVersion;
    if (dependency != nullptr && !GroupDone(dependency, dependencyVersion))
    {
        Park(first, last, count, dependency, dependencyVersion);
        return true;
    }
    if (!runFirst)
    {
        PushReady(queue, first, last, count);
        return false;
    }
    if (count > 1)
        PushReady(queue, static_cast<JobNode*>(first->Next()), last, count - 1);
    Execute(first);
    return false;
}

bool TakePendingJobs(JobGroup* group, AtomicTaggedPointer& current)
{
    return AtomicTaggedCompareExchange(group->jobs, current, {nullptr, current.tag + 1});
}

// The group is done: hand the waiting work on and wake the waiters.
void Finalize(JobGroup* group)
{
    AtomicTaggedPointer current = AtomicTaggedLoad(group->jobs);
    while (!AtomicTaggedCompareExchange(group->jobs, current, {nullptr, current.tag + 1}))
    {
    }

    struct Chain
    {
        JobQueue* queue;
        JobNode* first;
        JobNode* last;
        uint32_t count;
    };
    Chain chains[4];
    int chainCount = 0;
    JobNode* node = static_cast<JobNode*>(current.node);
    while (node != nullptr)
    {
        JobNode* next = static_cast<JobNode*>(node->Next());
        if (node->group == nullptr)
        {
            Semaphore* waiter = static_cast<Semaphore*>(node->userData);
            FreeNode(node);
            waiter->Signal();
        }
        else
        {
            JobQueue* queue = QueueOf(node->group);
            int i = 0;
            while (i < chainCount && chains[i].queue != queue)
                ++i;
            if (i < chainCount)
            {
                chains[i].last->Link(node);
                chains[i].last = node;
                ++chains[i].count;
            }
            else if (chainCount < 4)
                chains[chainCount++] = {queue, node, node, 1};
            else
                PushReady(queue, node, node, 1);
        }
        node = next;
    }
    for (int i = 0; i < chainCount; ++i)
        PushReady(chains[i].queue, chains[i].first, chains[i].last, chains[i].count);
}

void FinishJob(JobGroup* group)
{
    const bool hasCombine = group->combine != nullptr;
    uint32_t left = group->remaining.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((left & kGroupCountMask) != 1u + (hasCombine ? 1u : 0u))
        return;
    if (hasCombine)
    {
        group->combine(group->combineUserData);
        group->remaining.fetch_sub(1, std::memory_order_acq_rel);
    }
    Finalize(group);
    left = group->remaining.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        RecycleGroup(group);
}

void Execute(JobNode* node)
{
    JobGroup* group = node->group;
    void* function = node->function;
    void* userData = node->userData;
    const uint32_t flags = node->flags;
    QueueOf(group)->pendingJobs.fetch_sub(1, std::memory_order_relaxed);
    FreeNode(node);
    // Jobs are only made ready once their dependency is done; this holds should one ever slip through.
    if (group->dependency != nullptr && !GroupDone(group->dependency, group->dependencyVersion))
        SyncFenceByValue({group->dependency, group->dependencyVersion});
    if (flags & kJobIndexed)
        reinterpret_cast<JobForEachFunction>(function)(userData, flags & kJobIndexMask);
    else
        reinterpret_cast<JobFunction>(function)(userData);
    FinishJob(group);
}

bool ReleaseOnePending(JobQueue* queue)
{
    AtomicNode* holder = AtomicQueueDequeue(queue->pending);
    if (holder == nullptr)
        return false;
    JobGroup* group = static_cast<JobGroup*>(holder->GetData(0));
    const uint32_t version = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(holder->GetData(1)));
    group->holder = holder; // the queue hands out another node than the one that went in
    AtomicTaggedPointer current = AtomicTaggedLoad(group->jobs);
    bool took = false;
    while (!took && static_cast<uint32_t>(current.tag) == version - 2)
        took = TakePendingJobs(group, current); // a failed swap reloads `current` (a torn read, or a waiter won)
    const uint32_t left = group->remaining.fetch_sub(kGroupQueuedBit, std::memory_order_acq_rel) - kGroupQueuedBit;
    if (left == 0)
    {
        RecycleGroup(group); // released by a waiter and finished while it sat in the queue
        return true;
    }
    if (took)
        RunReleased(group, static_cast<JobNode*>(current.node), true);
    return true;
}

bool EnterScheduling(JobQueue* queue)
{
    queue->schedulers.fetch_add(1, std::memory_order_seq_cst);
    if (queue->stopMode.load(std::memory_order_seq_cst) == 0)
        return true;
    queue->schedulers.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void LeaveScheduling(JobQueue* queue)
{
    queue->schedulers.fetch_sub(1, std::memory_order_seq_cst);
}

void ReportRefused(const JobQueue* queue)
{
    ErrorStringFormat("The job queue '%s' is shut down; the job scheduled on it was refused.", queue->name);
}

void ReturnNodes(JobNode* first)
{
    while (first != nullptr)
    {
        JobNode* next = static_cast<JobNode*>(first->Next());
        FreeNode(first);
        first = next;
    }
}

// `count` nodes linked in a chain, last's link cleared: the thread's own batch first, then chains of the
// shared pool taken a swap at a time, then new ones; null (nothing kept) when memory ran out.
JobNode* TakeNodes(uint32_t count, JobNode*& last)
{
    AtomicNode* first = nullptr;
    AtomicNode* tail = nullptr;
    uint32_t have = 0;
    auto append = [&](AtomicNode* chainFirst, AtomicNode* chainLast, uint32_t chainCount) {
        if (tail != nullptr)
            tail->Link(chainFirst);
        else
            first = chainFirst;
        tail = chainLast;
        have += chainCount;
    };
    while (have < count)
    {
        AtomicNode* node = TakeLocal(t_ReturnedNodes);
        if (node == nullptr)
            break;
        node->Link(nullptr);
        append(node, node, 1);
    }
    while (have < count)
    {
        uint32_t taken = 0;
        AtomicNode* chainLast = nullptr;
        AtomicNode* chain = AtomicStackPopChain(s_FreeNodes, std::min(count - have, kNodeChainLimit), taken, chainLast);
        if (chain == nullptr)
            break;
        append(chain, chainLast, taken);
    }
    while (have < count)
    {
        JobNode* node = AllocateNode();
        if (node == nullptr)
        {
            if (tail != nullptr)
                tail->Link(nullptr);
            ReturnNodes(static_cast<JobNode*>(first));
            return nullptr;
        }
        node->Link(nullptr);
        append(node, node, 1);
    }
    last = static_cast<JobNode*>(tail);
    return static_cast<JobNode*>(first);
}

// A group in pending form holding `count` jobs filled by fill(node, i); null when memory ran out.
template<class Fill>
JobGroup* BuildGroup(JobQueue* queue, uint32_t count, JobFunction combine, void* combineUserData, JobCompletionFence dependency,
    int32_t mode, bool queued, Fill fill)
{
    JobGroup* group = AllocateGroup();
    if (group == nullptr)
        return nullptr;
    JobNode* last = nullptr;
    JobNode* first = count > 0 ? TakeNodes(count, last) : nullptr;
    if (count > 0 && first == nullptr)
    {
        RecycleGroup(group);
        return nullptr;
    }
    JobNode* node = first;
    for (uint32_t i = 0; i < count; ++i)
    {
        JobNode* next = static_cast<JobNode*>(node->Next());
        fill(*node, i);
        node->group = group;
        node = next;
    }
    __atomic_store_n(&group->jobs.node, static_cast<AtomicNode*>(first), __ATOMIC_RELEASE);
    group->jobCount = count;
    group->lastJob = last;
    group->combine = combine;
    group->combineUserData = combineUserData;
    const bool hasDependency = dependency.group != nullptr && !GroupDone(dependency.group, dependency.version);
    group->dependency = hasDependency ? dependency.group : nullptr;
    group->dependencyVersion = hasDependency ? dependency.version : 0;
    group->mode = mode;
    group->queue.store(queue, std::memory_order_relaxed);
    group->remaining.store(count + (combine ? 1u : 0u) + 1u + (queued ? kGroupQueuedBit : 0u), std::memory_order_release);
    return group;
}

inline uint32_t PendingVersion(const JobGroup* group)
{
    return TagOf(group) + 2;
}

JobCompletionFence PublishGroup(JobQueue* queue, JobGroup* group, int32_t mode)
{
    const uint32_t version = PendingVersion(group);
    const uint32_t count = group->jobCount;
    queue->pendingJobs.fetch_add(static_cast<int32_t>(count), std::memory_order_relaxed);
    if (mode == kJobReleaseImmediately)
    {
        AtomicTaggedPointer current = AtomicTaggedLoad(group->jobs);
        while (!TakePendingJobs(group, current))
        {
        }
        // Parked jobs count as outstanding: woken workers stay up for them while the dependency runs.
        if (RunReleased(group, static_cast<JobNode*>(current.node), false))
            SignalWorkers(queue, count);
    }
    else
    {
        AtomicNode* holder = group->holder;
        holder->SetData(0, group);
        holder->SetData(1, reinterpret_cast<void*>(static_cast<uintptr_t>(version)));
        AtomicQueueEnqueue(queue->pending, holder);
        SignalWorkers(queue, count);
    }
    return {group, version};
}

template<class Fill>
bool ScheduleGroup(JobQueue* queue, JobCompletionFence& slot, uint32_t count, JobFunction combine, void* combineUserData,
    JobCompletionFence dependency, uint32_t flags, Fill fill)
{
    SyncFence(slot);
    if (queue == nullptr)
    {
        ErrorString("The job system is not running; the job was refused.");
        return false;
    }
    if (!EnterScheduling(queue))
    {
        ReportRefused(queue);
        return false;
    }
    const int32_t mode = static_cast<int32_t>(flags & ~static_cast<uint32_t>(kJobFlagNoDefaultDependency));
    if (dependency.group == nullptr && !(flags & kJobFlagNoDefaultDependency))
        dependency = JobQueueGetRootFence(queue);
    JobGroup* group = BuildGroup(queue, count, combine, combineUserData, dependency, mode, mode != kJobReleaseImmediately, fill);
    if (group == nullptr)
    {
        LeaveScheduling(queue);
        ErrorStringFormat("Could not allocate a job group on '%s'; the job was refused.", queue->name);
        return false;
    }
    slot = PublishGroup(queue, group, mode);
    LeaveScheduling(queue);
    return true;
}

void NoOperationJob(void*) {}

void* JobWorkerMain(void* userData)
{
    JobQueue* queue = static_cast<JobQueue*>(userData);
    t_WorkerQueue = queue;
    t_WorkerIndex = queue->nextWorkerIndex.fetch_add(1, std::memory_order_relaxed);
    queue->activeWorkers.fetch_add(1, std::memory_order_seq_cst);
    while (queue->stopMode.load(std::memory_order_acquire) != kJobQueueStopNow)
    {
        if (JobQueueExecuteOneJob(queue))
            continue;
        if (queue->stopMode.load(std::memory_order_acquire) == kJobQueueStopWhenIdle)
            break;
        // As many jobs outstanding as workers awake (parked on a group still running, or about to be
        // published): stay awake for them.
        if (queue->pendingJobs.load(std::memory_order_acquire) >= queue->activeWorkers.load(std::memory_order_acquire))
        {
            ThreadSleep(0.0);
            continue;
        }
        // Fewer jobs outstanding than workers awake: sleep at once. Every hand-over of runnable work signals
        // the wake semaphore, so sleeping never strands a job.
        FlushWorkerReturns();
        if (JobWorkerSleepCallback callback = queue->aboutToSleep.load(std::memory_order_acquire))
            callback(queue);
        queue->activeWorkers.fetch_sub(1, std::memory_order_seq_cst);
        CappedSemaphoreWait(queue->wake);
        queue->activeWorkers.fetch_add(1, std::memory_order_seq_cst);
    }
    queue->activeWorkers.fetch_sub(1, std::memory_order_seq_cst);
    FlushWorkerReturns();
    t_WorkerQueue = nullptr;
    t_WorkerIndex = -1;
    return nullptr;
}

// Runs what is left on the calling thread until the queue holds nothing; work parked on another queue's
// groups is waited for.
void Drain(JobQueue* queue)
{
    while (true)
    {
        if (JobQueueExecuteOneJob(queue))
            continue;
        if (queue->pendingJobs.load(std::memory_order_acquire) <= 0 && AtomicQueueIsEmpty(queue->pending) &&
            AtomicStackIsEmpty(queue->ready))
            return;
        sched_yield();
    }
}

void CreatePools()
{
    s_FreeGroups = CreateAtomicStack();
    s_FreeNodes = CreateAtomicStack();
    s_Retired = CreateAtomicStack();
}

void FreePools()
{
    int64_t groups = 0;
    while (AtomicNode* holder = AtomicStackPop(s_FreeGroups))
    {
        JobGroup* group = static_cast<JobGroup*>(holder->GetData(0));
        group->~JobGroup();
        FreeWithLabel(group, kMemThread);
        FreeWithLabel(holder, kMemThread);
        ++groups;
    }
    int64_t nodes = 0;
    while (AtomicNode* node = AtomicStackPop(s_Retired))
    {
        AtomicQueueDestroy(static_cast<AtomicQueue*>(static_cast<JobNode*>(node)->userData), kMemThread);
        FreeWithLabel(node, kMemThread);
        ++nodes;
    }
    while (AtomicNode* node = AtomicStackPop(s_FreeNodes))
    {
        FreeWithLabel(node, kMemThread);
        ++nodes;
    }
    if (groups != s_GroupsAllocated.load() || nodes != s_NodesAllocated.load())
        WarningStringFormat("The job system shut down with %lld job groups and %lld job nodes still in use.",
            static_cast<long long>(s_GroupsAllocated.load() - groups), static_cast<long long>(s_NodesAllocated.load() - nodes));
    s_GroupsAllocated.store(0);
    s_NodesAllocated.store(0);
    DestroyAtomicStack(s_FreeGroups);
    DestroyAtomicStack(s_FreeNodes);
    DestroyAtomicStack(s_Retired);
    s_FreeGroups = s_FreeNodes = s_Retired = nullptr;
}
} // namespace

int32_t JobQueueWorkerCountFor(int32_t requested, int32_t processorCount)
{
    int32_t count = requested == -1 ? processorCount - 1 : requested;
    count = std::clamp<int32_t>(count, 0, kJobQueueMaxWorkers);
    return std::max<int32_t>(count, 1);
}

JobQueue* CreateJobQueue(const char* queueName, const char* workerThreadName, int32_t workerCount, uint32_t tempMemorySize,
    int32_t workerPriority)
{
    if (s_LiveQueues.load() == 0 && s_FreeGroups == nullptr)
        CreatePools();
    const int32_t processors = GetProcessorCount();
    const int32_t count = JobQueueWorkerCountFor(workerCount, processors);
    JobQueue* queue = OrvixNew<JobQueue>(kMemJobScheduler);
    Thread* workers = static_cast<Thread*>(AllocateWithLabel(sizeof(Thread) * count, alignof(Thread), kMemThread, kAllocateOptionNone, __FILE__, __LINE__));
    AtomicStack* ready = CreateAtomicStack();
    AtomicQueue* pending = CreateAtomicQueue(kMemThread);
    JobGroup* root = AllocateGroup();
    if (queue == nullptr || workers == nullptr || ready == nullptr || pending == nullptr || root == nullptr)
    {
        ErrorStringFormat("Could not create the job queue '%s': out of memory.", queueName);
        if (root != nullptr)
            RecycleGroup(root);
        OrvixDelete(queue, kMemJobScheduler);
        FreeWithLabel(workers, kMemThread);
        if (ready != nullptr)
            DestroyAtomicStack(ready);
        AtomicQueueDestroy(pending, kMemThread);
        if (s_LiveQueues.load() == 0)
            FreePools();
        return nullptr;
    }
    queue->ready = ready;
    queue->pending = pending;
    queue->workers = workers;
    queue->root = root;
    root->jobs.node = nullptr;
    root->jobCount = 0;
    root->lastJob = nullptr;
    root->combine = nullptr;
    root->combineUserData = nullptr;
    root->dependency = nullptr;
    root->dependencyVersion = 0;
    root->mode = kJobReleaseImmediately;
    root->queue.store(queue, std::memory_order_relaxed);
    root->remaining.store(0, std::memory_order_relaxed);
    // Its tag is its version: neither pending nor released, so the fence reads done until it is recycled
    // and, tags only growing, ever after.
    queue->rootVersion = TagOf(root);
    queue->name = queueName;
    queue->threadName = workerThreadName;
    queue->pendingJobs.store(0);
    queue->activeWorkers.store(0);
    queue->stopMode.store(0);
    queue->schedulers.store(0);
    queue->nextWorkerIndex.store(0);
    queue->stopped.store(false);
    queue->aboutToSleep.store(nullptr);
    CappedSemaphoreInit(queue->wake, count);
    s_LiveQueues.fetch_add(1);

    int32_t started = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        Thread* thread = new (&workers[i]) Thread();
        ThreadSetName(*thread, workerThreadName);
        thread->m_TempMemorySize = tempMemorySize;
        if (ThreadRun(*thread, &JobWorkerMain, queue, 0, -1))
        {
            if (workerPriority >= 0)
                ThreadSetPriority(*thread, workerPriority);
            ++started;
        }
    }
    // Threads that did not start are kept as records; they are joined (a no-op) with the rest.
    queue->workerCount = count;
    queue->processorCount = processors;
    if (started == 0)
    {
        ErrorStringFormat("Could not start any worker thread for the job queue '%s'.", queueName);
        JobQueueDestroy(queue);
        return nullptr;
    }
    return queue;
}

void JobQueueShutdown(JobQueue* queue, int32_t mode)
{
    if (queue == nullptr)
        return;
    int32_t running = 0;
    if (mode != kJobQueueStopNow && mode != kJobQueueStopWhenIdle)
        mode = kJobQueueStopNow;
    if (!queue->stopMode.compare_exchange_strong(running, mode))
        return;
    // A scheduler that got in before the stop finishes handing its group over; the drain below runs it.
    while (queue->schedulers.load(std::memory_order_seq_cst) != 0)
        sched_yield();
    // Every worker either sees the stop mode before it sleeps or is woken here; later sleepers pass at once.
    CappedSemaphoreSignal(queue->wake, queue->workerCount);
    queue->wake.m_Count.store(kCappedSemaphoreShutdownCount);
    for (int32_t i = 0; i < queue->workerCount; ++i)
    {
        Thread& thread = queue->workers[i];
        if (thread.m_Handle != 0)
            ThreadWaitForExit(thread, true);
    }
    Drain(queue);
    RecycleGroup(queue->root);
    queue->stopped.store(true, std::memory_order_release);
}

void JobQueueDestroy(JobQueue* queue)
{
    if (queue == nullptr)
        return;
    JobQueueShutdown(queue, kJobQueueStopNow);
    for (int32_t i = 0; i < queue->workerCount; ++i)
        queue->workers[i].~Thread();
    FreeWithLabel(queue->workers, kMemThread);
    // Another queue's consumer may still be reading a node that passed through this pending queue: its
    // last node is kept with the pools.
    if (JobNode* keeper = AllocateNode())
    {
        keeper->group = nullptr;
        keeper->function = nullptr;
        keeper->userData = queue->pending;
        AtomicStackPush(s_Retired, keeper);
    }
    else
        AtomicQueueDestroy(queue->pending, kMemThread);
    DestroyAtomicStack(queue->ready);
    OrvixDelete(queue, kMemJobScheduler);
    if (s_LiveQueues.fetch_sub(1) == 1)
        FreePools();
}

JobCompletionFence JobQueueGetRootFence(const JobQueue* queue)
{
    return queue != nullptr ? JobCompletionFence{queue->root, queue->rootVersion} : JobCompletionFence{};
}

int32_t JobQueueGetWorkerCount(const JobQueue* queue)
{
    return queue != nullptr ? queue->workerCount : 0;
}

int32_t JobQueueGetProcessorCount(const JobQueue* queue)
{
    return queue != nullptr ? queue->processorCount : 0;
}

int32_t JobQueueGetActiveWorkerCount(const JobQueue* queue)
{
    return queue != nullptr ? queue->activeWorkers.load(std::memory_order_acquire) : 0;
}

int32_t JobQueueCurrentWorkerIndex(const JobQueue* queue)
{
    return queue != nullptr && t_WorkerQueue == queue ? t_WorkerIndex : -1;
}

const char* JobQueueGetName(const JobQueue* queue)
{
    return queue != nullptr ? queue->name : "";
}

bool JobQueueIsStopped(const JobQueue* queue)
{
    return queue == nullptr || queue->stopMode.load() != 0;
}

void JobQueueSetWorkerSleepCallback(JobQueue* queue, JobWorkerSleepCallback callback)
{
    if (queue != nullptr)
        queue->aboutToSleep.store(callback, std::memory_order_release);
}

bool JobQueueScheduleJob(JobQueue* queue, JobCompletionFence& slot, JobFunction function, void* userData,
    JobCompletionFence dependency, uint32_t flags)
{
    if (function == nullptr)
    {
        SyncFence(slot);
        ErrorString("A job was scheduled without a function; it was refused.");
        return false;
    }
    return ScheduleGroup(queue, slot, 1, nullptr, nullptr, dependency, flags, [&](JobNode& node, uint32_t) {
        node.function = reinterpret_cast<void*>(function);
        node.userData = userData;
        node.flags = 0;
    });
}

bool JobQueueScheduleForEach(JobQueue* queue, JobCompletionFence& slot, JobForEachFunction function, void* userData,
    uint32_t iterations, JobFunction combine, JobCompletionFence dependency, uint32_t flags)
{
    if (function == nullptr || iterations > kJobMaxIterations)
    {
        SyncFence(slot);
        ErrorStringFormat("A for-each job of %u iterations %s; it was refused.", iterations,
            function == nullptr ? "has no function" : "exceeds the limit of 1073741823 iterations");
        return false;
    }
    if (iterations == 0)
    {
        // Nothing to iterate: the combine step (or nothing) still runs in order after the dependency.
        JobFunction only = combine != nullptr ? combine : &NoOperationJob;
        return ScheduleGroup(queue, slot, 1, nullptr, nullptr, dependency, flags, [&](JobNode& node, uint32_t) {
            node.function = reinterpret_cast<void*>(only);
            node.userData = userData;
            node.flags = 0;
        });
    }
    return ScheduleGroup(queue, slot, iterations, combine, userData, dependency, flags, [&](JobNode& node, uint32_t i) {
        node.function = reinterpret_cast<void*>(function);
        node.userData = userData;
        node.flags = i | kJobIndexed | kJobInGroup;
    });
}

bool JobQueueScheduleDifferentJobs(JobQueue* queue, JobCompletionFence& slot, const JobDescription* jobs, uint32_t count,
    JobCompletionFence dependency, uint32_t flags)
{
    if (count == 0)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (jobs[i].function == nullptr)
        {
            SyncFence(slot);
            ErrorStringFormat("Job %u of a concurrent set has no function; the set was refused.", i);
            return false;
        }
    }
    return ScheduleGroup(queue, slot, count, nullptr, nullptr, dependency, flags, [&](JobNode& node, uint32_t i) {
        node.function = reinterpret_cast<void*>(jobs[i].function);
        node.userData = jobs[i].userData;
        node.flags = kJobInGroup;
    });
}

bool JobQueueExecuteOneJob(JobQueue* queue)
{
    if (queue == nullptr)
        return false;
    HelpScope scope;
    if (AtomicNode* node = AtomicStackPop(queue->ready))
    {
        Execute(static_cast<JobNode*>(node));
        return true;
    }
    return ReleaseOnePending(queue);
}

bool IsFenceDone(JobCompletionFence fence)
{
    if (fence.group == nullptr || s_LiveQueues.load(std::memory_order_acquire) == 0)
        return true;
    return GroupDone(fence.group, fence.version);
}

void SyncFenceByValue(JobCompletionFence fence)
{
    JobGroup* group = fence.group;
    // Without a queue every group has finished (each queue runs out its work when it stops).
    if (group == nullptr || s_LiveQueues.load(std::memory_order_acquire) == 0)
        return;
    const uint32_t version = fence.version;
    JobQueue* queue = QueueOf(group);
    HelpScope scope;
    while (true)
    {
        AtomicTaggedPointer current = AtomicTaggedLoad(group->jobs);
        const uint32_t tag = static_cast<uint32_t>(current.tag);
        if (tag == version - 2)
        {
            if (TakePendingJobs(group, current))
                RunReleased(group, static_cast<JobNode*>(current.node), true);
            continue;
        }
        if (tag != version - 1)
            return;
        // A waiter helps with work that is ready; groups still pending are left to the workers, so that it
        // goes back to its own work as soon as its group is done.
        if (AtomicNode* node = AtomicStackPop(queue->ready))
        {
            Execute(static_cast<JobNode*>(node));
            continue;
        }
        // Only the main thread sleeps; any other thread keeps helping, as more work may turn up any moment.
        Semaphore* semaphore = CurrentThreadIsMainThread() ? WaiterSemaphore() : nullptr;
        JobNode* waiter = semaphore != nullptr ? AllocateNode() : nullptr;
        if (waiter == nullptr)
        {
            sched_yield();
            continue;
        }
        waiter->group = nullptr;
        waiter->function = nullptr;
        waiter->flags = 0;
        waiter->userData = semaphore;
        if (AppendToWaitingList(group, version - 1, waiter, waiter))
        {
            semaphore->WaitForSignal();
            return;
        }
        FreeNode(waiter);
    }
}

JobBatchDispatcher::~JobBatchDispatcher()
{
    JobBatchDispatcherKickJobs(*this);
}

void JobBatchDispatcherConstructOnQueue(JobBatchDispatcher& dispatcher, JobQueue* queue, uint32_t flags, int32_t maxJobs)
{
    dispatcher.firstGroup = nullptr;
    dispatcher.lastGroup = nullptr;
    JobCompletionFenceClear(dispatcher.defaultDependency);
    if (queue != nullptr && !(flags & kJobFlagNoDefaultDependency))
        dispatcher.defaultDependency = JobQueueGetRootFence(queue);
    if (maxJobs == kJobBatchKickAtWorkerCount)
        maxJobs = std::max<int32_t>(1, JobQueueGetWorkerCount(queue));
    dispatcher.maxJobs = maxJobs;
    dispatcher.jobsSinceKick = 0;
    dispatcher.queue = queue;
}

namespace
{
template<class Fill>
bool DispatcherAdd(JobBatchDispatcher& dispatcher, JobCompletionFence& slot, uint32_t count, JobFunction combine,
    void* combineUserData, JobCompletionFence dependency, Fill fill)
{
    SyncFence(slot);
    JobQueue* queue = dispatcher.queue;
    if (queue == nullptr)
    {
        ErrorString("The job system is not running; the job was refused.");
        return false;
    }
    if (queue->stopMode.load() != 0)
    {
        ReportRefused(queue);
        return false;
    }
    if (dependency.group == nullptr)
        dependency = dispatcher.defaultDependency;
    JobGroup* group = BuildGroup(queue, count, combine, combineUserData, dependency, kJobReleasePending, true, fill);
    if (group == nullptr)
    {
        ErrorStringFormat("Could not allocate a job group on '%s'; the job was refused.", queue->name);
        return false;
    }
    const uint32_t version = PendingVersion(group);
    AtomicNode* holder = group->holder;
    holder->SetData(0, group);
    holder->SetData(1, reinterpret_cast<void*>(static_cast<uintptr_t>(version)));
    holder->Link(nullptr);
    if (dispatcher.lastGroup != nullptr)
        dispatcher.lastGroup->holder->Link(holder);
    else
        dispatcher.firstGroup = group;
    dispatcher.lastGroup = group;
    dispatcher.jobsSinceKick += static_cast<int32_t>(count);
    slot = {group, version};
    if (dispatcher.maxJobs >= 0 && dispatcher.jobsSinceKick >= dispatcher.maxJobs)
        JobBatchDispatcherKickJobs(dispatcher);
    return true;
}
} // namespace

bool JobBatchDispatcherScheduleJob(JobBatchDispatcher& dispatcher, JobCompletionFence& slot, JobFunction function, void* userData,
    JobCompletionFence dependency)
{
    if (function == nullptr)
    {
        SyncFence(slot);
        ErrorString("A job was scheduled without a function; it was refused.");
        return false;
    }
    return DispatcherAdd(dispatcher, slot, 1, nullptr, nullptr, dependency, [&](JobNode& node, uint32_t) {
        node.function = reinterpret_cast<void*>(function);
        node.userData = userData;
        node.flags = 0;
    });
}

bool JobBatchDispatcherScheduleJobForEach(JobBatchDispatcher& dispatcher, JobCompletionFence& slot, JobForEachFunction function,
    void* userData, uint32_t iterations, JobFunction combine, JobCompletionFence dependency)
{
    if (function == nullptr || iterations > kJobMaxIterations)
    {
        SyncFence(slot);
        ErrorStringFormat("A for-each job of %u iterations %s; it was refused.", iterations,
            function == nullptr ? "has no function" : "exceeds the limit of 1073741823 iterations");
        return false;
    }
    if (iterations == 0)
    {
        JobFunction only = combine != nullptr ? combine : &NoOperationJob;
        return DispatcherAdd(dispatcher, slot, 1, nullptr, nullptr, dependency, [&](JobNode& node, uint32_t) {
            node.function = reinterpret_cast<void*>(only);
            node.userData = userData;
            node.flags = 0;
        });
    }
    return DispatcherAdd(dispatcher, slot, iterations, combine, userData, dependency, [&](JobNode& node, uint32_t i) {
        node.function = reinterpret_cast<void*>(function);
        node.userData = userData;
        node.flags = i | kJobIndexed | kJobInGroup;
    });
}

void JobBatchDispatcherKickJobs(JobBatchDispatcher& dispatcher)
{
    if (dispatcher.firstGroup == nullptr)
        return;
    JobQueue* queue = dispatcher.queue;
    const int32_t jobs = dispatcher.jobsSinceKick;
    AtomicNode* first = dispatcher.firstGroup->holder;
    AtomicNode* last = dispatcher.lastGroup->holder;
    dispatcher.firstGroup = nullptr;
    dispatcher.lastGroup = nullptr;
    dispatcher.jobsSinceKick = 0;
    const bool accepted = EnterScheduling(queue);
    queue->pendingJobs.fetch_add(jobs, std::memory_order_relaxed);
    AtomicQueueEnqueueRange(queue->pending, first, last);
    if (accepted)
    {
        SignalWorkers(queue, static_cast<uint32_t>(jobs));
        LeaveScheduling(queue);
    }
    else
    {
        // The queue stopped after these groups were handed out: their fences must still complete.
        Drain(queue);
    }
}

JobPoolStatistics GetJobPoolStatistics()
{
    JobPoolStatistics statistics = {};
    statistics.groupsAllocated = s_GroupsAllocated.load();
    statistics.nodesAllocated = s_NodesAllocated.load();
    statistics.liveQueues = s_LiveQueues.load();
    // Walked without popping: only meaningful while nothing runs.
    if (s_FreeGroups != nullptr)
        for (AtomicNode* n = __atomic_load_n(&s_FreeGroups->head.node, __ATOMIC_ACQUIRE); n != nullptr; n = n->Next())
            ++statistics.groupsFree;
    if (s_FreeNodes != nullptr)
        for (AtomicNode* n = __atomic_load_n(&s_FreeNodes->head.node, __ATOMIC_ACQUIRE); n != nullptr; n = n->Next())
            ++statistics.nodesFree;
    // Nodes kept for retired pending queues are not free for jobs.
    return statistics;
}
