/*
 * Runs long jobs on a job queue of its own and passes completion callbacks from any thread to the
 * one that drains them. A callback's node and record come from a free stack or a new allocation,
 * travel through the atomic queue and return to the stack just before the callback runs. Enqueuers
 * announce themselves in a shared counter, so that destruction can first unpublish the worker and
 * then wait until nobody is still using its containers.
 */
#include "Runtime/Foundation/Threads/BackgroundWorker.h"

#include <atomic>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/AtomicQueue.h"
#include "Runtime/Foundation/Threads/AtomicStack.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
// Reached through payload 0 of a node. The queue copies payloads between nodes, so a record does
// not stay with the node it was allocated with.
struct BackgroundCallback
{
    JobFunction function;
    void* userData;
};

std::atomic<BackgroundWorker*> s_Worker{nullptr};
// Callers on other threads that are inside an enqueue; destruction waits for them to leave.
std::atomic<int32_t> s_Enqueuers{0};
std::atomic<bool> s_Closing{false};

void FreeCallbackNode(AtomicNode* node, MemoryLabel label)
{
    // The record goes first, because its address is read from the node.
    FreeWithLabel(node->GetData(0), label);
    FreeWithLabel(node, label);
}
} // namespace

BackgroundWorker* CreateBackgroundWorker()
{
    if (BackgroundWorker* existing = s_Worker.load())
        return existing;
    BackgroundWorker* worker = OrvixNew<BackgroundWorker>(kMemThread);
    if (worker == nullptr)
        return nullptr;
    worker->label = kMemThread;
    worker->enqueued = 0;
    worker->drained = 0;
    worker->callbacks = CreateAtomicQueue(kMemThread);
    worker->freeCallbacks = CreateAtomicStack();
    worker->queue = CreateJobQueue("BackgroundWorker", "BackgroundWorker", kBackgroundWorkerThreadCount,
        kBackgroundWorkerTempMemorySize, kThreadPriorityLowest);
    // JobQueueDestroy and AtomicQueueDestroy return at once on null, so this path releases
    // whichever parts were made.
    if (worker->callbacks == nullptr || worker->freeCallbacks == nullptr || worker->queue == nullptr)
    {
        ErrorString("Could not create the background worker.");
        JobQueueDestroy(worker->queue);
        AtomicQueueDestroy(worker->callbacks, kMemThread);
        if (worker->freeCallbacks != nullptr)
            DestroyAtomicStack(worker->freeCallbacks);
        OrvixDelete(worker, kMemThread);
        return nullptr;
    }
    s_Closing.store(false);
    // Published last, so a thread that sees the pointer also sees the filled fields and the
    // cleared closing flag.
    s_Worker.store(worker);
    return worker;
}

BackgroundWorker* GetBackgroundWorker()
{
    return s_Worker.load(std::memory_order_acquire);
}

void DestroyBackgroundWorker()
{
    BackgroundWorker* worker = s_Worker.load();
    if (worker == nullptr)
        return;
    // Background jobs may still hand in callbacks while they wind down.
    JobQueueShutdown(worker->queue, kJobQueueStopWhenIdle);
    s_Closing.store(true, std::memory_order_seq_cst);
    s_Worker.store(nullptr, std::memory_order_seq_cst);
    // Pairs with the enqueue, which raises the counter before it reads the pointer. In the single
    // order of these operations, either the enqueuer sees null and refuses, or this loop sees its
    // count and waits.
    while (s_Enqueuers.load(std::memory_order_seq_cst) != 0)
        ThreadYieldProcessor();
    JobQueueDestroy(worker->queue);

    int32_t dropped = 0;
    // No producer is left between its tail swap and its link, so null here means the queue is
    // really empty. The dropped callbacks' userData is not released.
    while (AtomicNode* node = AtomicQueueDequeue(worker->callbacks))
    {
        ++dropped;
        FreeCallbackNode(node, worker->label);
    }
    if (dropped > 0)
        WarningStringFormat("%d background callbacks were never run: the background worker shut down first.", dropped);
    while (AtomicNode* node = AtomicStackPop(worker->freeCallbacks))
        FreeCallbackNode(node, worker->label);
    // The node left in the queue carries a stale copy of a payload freed above; only the node goes.
    AtomicQueueDestroy(worker->callbacks, worker->label);
    DestroyAtomicStack(worker->freeCallbacks);
    OrvixDelete(worker, kMemThread);
}

JobCompletionFence BackgroundWorkerScheduleJob(JobFunction function, void* userData, JobCompletionFence dependency)
{
    JobCompletionFence fence = {nullptr, 0};
    BackgroundWorker* worker = GetBackgroundWorker();
    if (worker == nullptr)
    {
        ErrorString("The background worker is not running; the background job was refused.");
        return fence;
    }
    // If the queue refuses the job, the fence stays empty, and an empty fence counts as done, so
    // waiting on it returns at once.
    JobQueueScheduleJob(worker->queue, fence, function, userData, dependency, kJobReleasePending);
    return fence;
}

bool BackgroundWorkerEnqueueCallback(JobFunction function, void* userData)
{
    if (function == nullptr)
    {
        ErrorString("A background callback without a function was refused.");
        return false;
    }
    // Must come before the pointer is read; otherwise destruction could find a zero count and free
    // the worker while it is in use here.
    s_Enqueuers.fetch_add(1, std::memory_order_seq_cst);
    BackgroundWorker* worker = s_Worker.load(std::memory_order_seq_cst);
    if (worker == nullptr || s_Closing.load(std::memory_order_seq_cst))
    {
        s_Enqueuers.fetch_sub(1, std::memory_order_seq_cst);
        ErrorString("The background worker is not running; the callback was refused.");
        return false;
    }
    AtomicNode* node = AtomicStackPop(worker->freeCallbacks);
    if (node == nullptr)
    {
        // Label and alignment match the queue's own dummy, since this node may end up as the dummy
        // and be freed with the queue.
        void* memory = AllocateWithLabel(sizeof(AtomicNode), 16, worker->label, kAllocateOptionNone, __FILE__, __LINE__);
        void* record = AllocateWithLabel(sizeof(BackgroundCallback), 16, worker->label, kAllocateOptionNone, __FILE__, __LINE__);
        if (memory == nullptr || record == nullptr)
        {
            FreeWithLabel(memory, worker->label);
            FreeWithLabel(record, worker->label);
            s_Enqueuers.fetch_sub(1, std::memory_order_seq_cst);
            ErrorString("Could not allocate a background callback; it was refused.");
            return false;
        }
        node = new (memory) AtomicNode();
        node->SetData(0, record);
    }
    BackgroundCallback* callback = static_cast<BackgroundCallback*>(node->GetData(0));
    callback->function = function;
    callback->userData = userData;
    AtomicQueueEnqueue(worker->callbacks, node);
    // Counted only after the node is in the queue, so a drain that sees the new count also finds
    // the tail already swapped.
    __atomic_fetch_add(&worker->enqueued, 1, __ATOMIC_RELEASE);
    // The last step that depends on the worker: once the count drops, destruction may free it.
    s_Enqueuers.fetch_sub(1, std::memory_order_seq_cst);
    return true;
}

int32_t BackgroundWorkerDrainCallbacks()
{
    BackgroundWorker* worker = GetBackgroundWorker();
    if (worker == nullptr)
        return 0;
    // Only what was handed in before now: a callback that enqueues another cannot keep the frame here.
    const int64_t due = __atomic_load_n(&worker->enqueued, __ATOMIC_ACQUIRE) - worker->drained;
    int32_t ran = 0;
    for (int64_t i = 0; i < due; ++i)
    {
        AtomicNode* node = AtomicQueueDequeue(worker->callbacks);
        if (node == nullptr)
            break; // a producer is between its swap and its link; the rest runs next frame
        ++worker->drained;
        BackgroundCallback* callback = static_cast<BackgroundCallback*>(node->GetData(0));
        // Copied out before the push, because another thread may pop the node at once and
        // overwrite its record. Pushing before the call also lets the callback reuse the node for
        // an enqueue of its own.
        const JobFunction function = callback->function;
        void* userData = callback->userData;
        AtomicStackPush(worker->freeCallbacks, node);
        function(userData);
        ++ran;
    }
    return ran;
}
