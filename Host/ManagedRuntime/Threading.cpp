#include "Host/ManagedRuntime/Threading.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Host/ManagedRuntime/Exception.h"

namespace System::Threading
{
using namespace mr;

namespace
{
struct MonitorRecord
{
    std::thread::id owner;
    int32_t depth = 0;
    int32_t waiters = 0;
};
struct MonitorTable
{
    std::mutex lock;
    std::condition_variable released;
    std::unordered_map<Object*, MonitorRecord> records;
};
MonitorTable& Monitors()
{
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
        if (--it->second.depth > 0)
            return;
        if (it->second.waiters == 0)
            t.records.erase(it);
    }
    t.released.notify_all();
}

bool Monitor::IsEntered(Ref<Object> obj)
{
    MonitorTable& t = Monitors();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.records.find(obj.Get());
    return it != t.records.end() && it->second.depth > 0 && it->second.owner == std::this_thread::get_id();
}
} // namespace System::Threading
