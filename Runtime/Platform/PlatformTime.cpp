#include "Runtime/Platform/PlatformTime.h"

#include "Host/Platform/HostClock.h"

namespace
{
TimeSinceStartupSource s_Source = nullptr;
void* s_SourceUserData = nullptr;
} // namespace

double GetTimeSinceStartup()
{
    if (s_Source)
        return s_Source(s_SourceUserData);
    return host::HostTimeSinceStartup();
}

// The host counts in nanoseconds: one tick is one nanosecond.
uint64_t PlatformMonotonicTicks() { return host::HostMonotonicNanoseconds(); }
uint64_t MachTicksToNanoseconds(uint64_t ticks) { return ticks; }

void SetTimeSinceStartupSource(TimeSinceStartupSource source, void* userData)
{
    s_Source = source;
    s_SourceUserData = source ? userData : nullptr;
}
