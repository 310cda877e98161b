#include "Runtime/Platform/PlatformTime.h"

#include "Host/Platform/HostClock.h"

namespace
{
TimeSinceStartupSource s_TimeSource = nullptr;
void* s_TimeSourceUserData = nullptr;
} // namespace

double GetTimeSinceStartup()
{
    if (s_TimeSource)
        return s_TimeSource(s_TimeSourceUserData);
    return host::HostTimeSinceStartup();
}

// The host counts in nanoseconds: one tick is one nanosecond.
uint64_t PlatformMonotonicTicks() { return host::HostMonotonicNanoseconds(); }
uint64_t MachTicksToNanoseconds(uint64_t ticks) { return ticks; }

void SetTimeSinceStartupSource(TimeSinceStartupSource source, void* userData)
{
    s_TimeSource = source;
    s_TimeSourceUserData = source ? userData : nullptr;
}
