#include "Runtime/Platform/PlatformTime.h"

#include <atomic>

#include "Host/Platform/HostClock.h"

namespace
{
TimeSinceStartupSource s_TimeSource = nullptr;
void* s_TimeSourceUserData = nullptr;
// The uptime at the first read, and the run of the host clock it was taken in (0: none yet).
std::atomic<double> s_ReferenceUptime{0.0};
std::atomic<uint64_t> s_ReferenceRun{0};
} // namespace

double SecondsSinceBoot()
{
    host::HostClock::Timeval boot{};
    host::HostClock::Timeval now{};
    host::HostClock::Get().ReadBootTimeAndNow(boot, now);
    int64_t seconds = now.seconds - boot.seconds;
    int32_t microseconds = now.microseconds - boot.microseconds;
    if (microseconds < 0)
    {
        microseconds += 1000000;
        --seconds;
    }
    return static_cast<double>(seconds) + static_cast<double>(microseconds) * 1e-6;
}

double GetTimeSinceStartup()
{
    if (s_TimeSource)
        return s_TimeSource(s_TimeSourceUserData);
    // A restart of the host clock (a fixture's) begins a new run: a reference from an earlier run would
    // measure against another clock, so the first read of the new run takes its own.
    const uint64_t run = host::HostClock::Get().Generation() + 1;
    const double uptime = SecondsSinceBoot();
    if (s_ReferenceRun.load(std::memory_order_acquire) != run)
    {
        s_ReferenceUptime.store(uptime, std::memory_order_relaxed);
        s_ReferenceRun.store(run, std::memory_order_release);
        return 0.0;
    }
    return uptime - s_ReferenceUptime.load(std::memory_order_relaxed);
}

// The host counts in nanoseconds: one tick is one nanosecond.
uint64_t PlatformMonotonicTicks() { return host::HostMonotonicNanoseconds(); }
uint64_t MachTicksToNanoseconds(uint64_t ticks) { return ticks; }

void SetTimeSinceStartupSource(TimeSinceStartupSource source, void* userData)
{
    s_TimeSource = source;
    s_TimeSourceUserData = source ? userData : nullptr;
}
