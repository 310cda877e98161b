/*
 * Holds plug-in callbacks until ProcessPluginEventQueue runs them; one that returns false stays
 * queued for the next call. The callbacks run with the mutex released, so they may queue further
 * events themselves.
 */
#include "Runtime/Platform/Services/PluginEventQueue.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"

namespace
{
struct PluginEvent
{
    PluginEventFunction function;
    void* userData;
};

struct PluginEventQueue
{
    Mutex mutex;
    dynamic_array<PluginEvent> events{kMemNewDelete};
};

// Made on first use (a plug-in may queue before the engine starts, from any thread), never destroyed.
PluginEventQueue& EventQueue()
{
    static PluginEventQueue* queue = OrvixNew<PluginEventQueue>(kMemNewDelete);
    return *queue;
}
} // namespace

void QueuePluginEvent(PluginEventFunction function, void* userData)
{
    if (function == nullptr)
        return;
    PluginEventQueue& q = EventQueue();
    Mutex::AutoLock lock(q.mutex);
    q.events.push_back(PluginEvent{function, userData});
}

void ProcessPluginEventQueue()
{
    PluginEventQueue& q = EventQueue();
    dynamic_array<PluginEvent> batch(kMemNewDelete);
    {
        Mutex::AutoLock lock(q.mutex);
        batch.swap(q.events);
    }
    size_t unfinished = 0;
    // Unfinished events are packed to the front in their old order: for results false, true,
    // false, entries 0 and 2 move to 0 and 1 and unfinished ends at 2.
    for (size_t i = 0; i < batch.size(); ++i)
        if (!batch[i].function(batch[i].userData))
            batch[unfinished++] = batch[i];
    if (unfinished == 0)
        return;
    batch.resize_uninitialized(unfinished);
    Mutex::AutoLock lock(q.mutex);
    // Events queued while the batch ran go behind the unfinished ones, so older events still run
    // first.
    for (const PluginEvent& queued : q.events)
        batch.push_back(queued);
    batch.swap(q.events);
}

uint32_t GetQueuedPluginEventCount()
{
    PluginEventQueue& q = EventQueue();
    Mutex::AutoLock lock(q.mutex);
    return static_cast<uint32_t>(q.events.size());
}
