#pragma once
// libdispatch-shaped queues: the main queue is the main run loop (drained by the engine's loop on the main
// thread), each global queue is one serial worker thread of its priority, and timer sources fire on a
// queue at a fixed period. Workers start on first use and are joined at process exit.
#include <cstdint>
#include <functional>
#include <memory>

namespace host
{
enum class DispatchQueue
{
    Main,
    GlobalHigh,
    GlobalDefault,
    GlobalLow,
};
using DispatchBlock = std::function<void()>;

void DispatchAsync(DispatchQueue queue, DispatchBlock block);
// On the queue's own thread the block runs at once; elsewhere the call waits until the queue ran it.
void DispatchSync(DispatchQueue queue, DispatchBlock block);
bool DispatchIsOnQueue(DispatchQueue queue);
// Waits until every block queued on the global queues before the call has run (a test's event to wait on).
void DispatchDrainGlobalQueues();
// Runs what the global queues hold, then ends their threads and the timers' (a later use starts them again).
void DispatchShutdown();

class DispatchTimer
{
public:
    // Fires first after startNanoseconds, then every intervalNanoseconds (real time), on the queue.
    static std::shared_ptr<DispatchTimer> Create(DispatchQueue queue, uint64_t startNanoseconds, uint64_t intervalNanoseconds, uint64_t leewayNanoseconds,
        DispatchBlock handler);
    virtual ~DispatchTimer() = default;
    // No firing begins after the call returns; one already queued may still run.
    virtual void Cancel() = 0;
    virtual bool IsCancelled() const = 0;
    virtual uint64_t IntervalNanoseconds() const = 0;
    virtual uint64_t LeewayNanoseconds() const = 0;
    virtual DispatchQueue Queue() const = 0;
};
} // namespace host
