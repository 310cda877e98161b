/*
 * Keeps object locks in one process-wide table keyed by object address. A single mutex guards
 * every record, and two condition variables shared by all objects announce that some lock was
 * released or some waiter pulsed, so each sleeper rechecks its own condition on waking. Enter and
 * TryEnter go through Acquire; Exit, Wait and the pulses demand that the calling thread owns the
 * lock. A record stays while its object is locked or a thread sleeps on it, and the last Exit
 * erases it.
 */
#include "Host/ManagedRuntime/Threading.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Host/ManagedRuntime/Exception.h"

namespace System::Threading
{
using namespace mr;

namespace
{
// A depth of 0 means free, whatever owner still says. waiters counts the sleeping threads that
// need the record to stay in the table.
struct MonitorRecord
{
    std::thread::id owner;
    int32_t depth = 0;
    int32_t waiters = 0;
    std::deque<bool*> pulseQueue; // threads in Wait, longest waiting first: their wake-up flags
};
struct MonitorTable
{
    std::mutex lock;
    std::condition_variable released;
    std::condition_variable pulsed;
    std::unordered_map<Object*, MonitorRecord> records;
};

[[noreturn]] void ThrowUnsynchronized()
{
    ThrowInvalidOperation("Object synchronization method was called from an unsynchronized block of code.");
}

// The record of a lock the calling thread holds (t.lock held); raises otherwise.
MonitorRecord& Held(MonitorTable& t, Object* o)
{
    if (o == nullptr)
        ThrowArgumentNull("obj");
    auto it = t.records.find(o);
    if (it == t.records.end() || it->second.depth == 0 || it->second.owner != std::this_thread::get_id())
        ThrowUnsynchronized();
    return it->second;
}
MonitorTable& Monitors()
{
    // Never deleted, so threads still locking while statics are destroyed at exit find the table
    // alive.
    static MonitorTable* t = new MonitorTable;
    return *t;
}

bool Acquire(Object* o, bool wait)
{
    if (o == nullptr)
        ThrowArgumentNull("obj");
    MonitorTable& t = Monitors();
    std::unique_lock<std::mutex> guard(t.lock);
    std::thread::id me = std::this_thread::get_id();
    MonitorRecord* r = &t.records[o];
    while (r->depth > 0 && r->owner != me)
    {
        if (!wait)
            return false;
        ++r->waiters;
        // Sleeping gives up the table mutex, so the lock's state can change meanwhile; the waiters
        // count raised above stops Exit from erasing the record.
        t.released.wait(guard);
        r = &t.records[o];
        --r->waiters;
    }
    r->owner = me;
    ++r->depth;
    return true;
}
} // namespace

MR_DESCRIBE(Monitor, "mscorlib.dll", "System.Threading")
{
    MR_METHOD(Enter);
    MR_METHOD(TryEnter);
    MR_METHOD(Exit);
    MR_METHOD(Wait);
    MR_METHOD(Pulse);
    MR_METHOD(PulseAll);
}

MR_DESCRIBE(Interlocked, "mscorlib.dll", "System.Threading")
{
}

void Monitor::Enter(Ref<Object> obj) { Acquire(obj.Get(), true); }
bool Monitor::TryEnter(Ref<Object> obj) { return Acquire(obj.Get(), false); }

void Monitor::Exit(Ref<Object> obj)
{
    if (!obj)
        ThrowArgumentNull("obj");
    MonitorTable& t = Monitors();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.records.find(obj.Get());
        if (it == t.records.end() || it->second.depth == 0 || it->second.owner != std::this_thread::get_id())
            ThrowInvalidOperation("Object synchronization method was called from an unsynchronized block of code.");
        // After three Enters, the first two Exits leave depth at 2 and 1 and return; the third
        // reaches 0 and frees the lock.
        if (--it->second.depth > 0)
            return;
        if (it->second.waiters == 0)
            t.records.erase(it);
    }
    t.released.notify_all();
}

bool Monitor::Wait(Ref<Object> obj, int32_t millisecondsTimeout)
{
    if (millisecondsTimeout < -1)
        ThrowArgumentOutOfRange("millisecondsTimeout");
    MonitorTable& t = Monitors();
    std::unique_lock<std::mutex> guard(t.lock);
    MonitorRecord* r = &Held(t, obj.Get());
    int32_t depth = r->depth;
    bool signalled = false;
    // The queue points at a flag on this thread's stack, so it must be out before Wait returns: a
    // pulse removes it when setting it, a timeout erases it below.
    r->pulseQueue.push_back(&signalled);
    r->depth = 0;
    ++r->waiters; // keeps the record while this thread is away
    t.released.notify_all();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millisecondsTimeout < 0 ? 0 : millisecondsTimeout);
    while (!signalled)
    {
        if (millisecondsTimeout < 0)
            t.pulsed.wait(guard);
        else if (t.pulsed.wait_until(guard, deadline) == std::cv_status::timeout && !signalled)
            break;
    }
    r = &t.records[obj.Get()];
    if (!signalled)
        r->pulseQueue.erase(std::find(r->pulseQueue.begin(), r->pulseQueue.end(), &signalled));
    // Take the lock back, as deep as it was held.
    std::thread::id me = std::this_thread::get_id();
    while (r->depth > 0 && r->owner != me)
    {
        t.released.wait(guard);
        r = &t.records[obj.Get()];
    }
    --r->waiters;
    r->owner = me;
    r->depth = depth;
    return signalled;
}

void Monitor::Pulse(Ref<Object> obj)
{
    MonitorTable& t = Monitors();
    std::lock_guard<std::mutex> guard(t.lock);
    MonitorRecord& r = Held(t, obj.Get());
    if (r.pulseQueue.empty())
        return;
    *r.pulseQueue.front() = true;
    r.pulseQueue.pop_front();
    // All are woken because the condition variable serves every object: notify_one could pick a
    // thread waiting on another object, and the pulsed one would sleep on.
    t.pulsed.notify_all();
}

void Monitor::PulseAll(Ref<Object> obj)
{
    MonitorTable& t = Monitors();
    std::lock_guard<std::mutex> guard(t.lock);
    MonitorRecord& r = Held(t, obj.Get());
    for (bool* flag : r.pulseQueue)
        *flag = true;
    r.pulseQueue.clear();
    t.pulsed.notify_all();
}

bool Monitor::IsEntered(Ref<Object> obj)
{
    MonitorTable& t = Monitors();
    std::lock_guard<std::mutex> guard(t.lock);
    // Acquire rejects null before adding a record, so null is never found here and gives false.
    auto it = t.records.find(obj.Get());
    return it != t.records.end() && it->second.depth > 0 && it->second.owner == std::this_thread::get_id();
}
} // namespace System::Threading
