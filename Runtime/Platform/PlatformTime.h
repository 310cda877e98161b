#pragma once
// The engine's clock. Every read of time goes through here, and from here to the host clock, so that a
// headless run on the host's virtual time is deterministic. Tests and tools may put another source in
// front of it.
#include <cstdint>

// Seconds since the first read (the process entry makes it), measured on the device's uptime; never fails,
// never decreases while one source is installed.
double GetTimeSinceStartup();
// The device's time since it booted, to the microsecond.
double SecondsSinceBoot();
// A monotonically increasing 64-bit tick count; MachTicksToNanoseconds converts it.
uint64_t PlatformMonotonicTicks();
uint64_t MachTicksToNanoseconds(uint64_t ticks);

typedef double (*TimeSinceStartupSource)(void* userData);
// Test seam: replaces the source of GetTimeSinceStartup; null restores the host clock. Main thread, at
// set-up only.
void SetTimeSinceStartupSource(TimeSinceStartupSource source, void* userData = nullptr);
