#pragma once
// The background worker: 16 low-priority "BackgroundWorker" threads for long tasks, and a queue of
// completion callbacks that any thread fills and the main thread runs once per frame
// (BackgroundWorkerDrainCallbacks, the player loop's BackgroundCallbacks step).
#include <cstdint>

#include "Runtime/Foundation/Threads/JobQueue.h"

struct AtomicQueue;
struct AtomicStack;

struct BackgroundWorker
{
    JobQueue* queue;
    AtomicQueue* callbacks;     // node payload 0: a BackgroundCallback record
    AtomicStack* freeCallbacks; // nodes with their record
    int32_t label;
    int64_t enqueued;           // atomic: callbacks handed in so far
    int64_t drained;            // main thread only
};

enum : int32_t
{
    kBackgroundWorkerThreadCount = 16,
};
enum : uint32_t
{
    kBackgroundWorkerTempMemorySize = 32768,
};

// Creates the single instance (a second call returns it); null when its threads could not start.
BackgroundWorker* CreateBackgroundWorker();
BackgroundWorker* GetBackgroundWorker();
// Stops its threads once idle, drops callbacks nobody drained (with a warning) and frees it.
void DestroyBackgroundWorker();

// One job on the background queue, released by an idle background thread. The fence is empty when the
// job was refused (no background worker, or it is shutting down).
JobCompletionFence BackgroundWorkerScheduleJob(JobFunction function, void* userData, JobCompletionFence dependency = {nullptr, 0});
// From any thread: function(userData) runs on the main thread at the next drain. False when refused.
bool BackgroundWorkerEnqueueCallback(JobFunction function, void* userData);
// On the main thread: runs the callbacks enqueued before this call, in enqueue order per producer.
// Callbacks they enqueue in turn run at the next drain. Returns how many ran.
int32_t BackgroundWorkerDrainCallbacks();
