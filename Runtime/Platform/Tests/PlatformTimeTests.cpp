#include <gtest/gtest.h>

#include "Host/Platform/HostClock.h"
#include "Runtime/Platform/PlatformTime.h"

TEST(PlatformTime, FollowsTheHostClockUnlessASourceIsInstalled)
{
    host::HostClock& clock = host::HostClock::Get();
    clock.SetMode(host::ClockMode::Virtual);
    clock.AdvanceBy(1500000000ull);
    EXPECT_DOUBLE_EQ(GetTimeSinceStartup(), 1.5);
    EXPECT_EQ(MachTicksToNanoseconds(PlatformMonotonicTicks()), 1500000000ull);

    double fixed = 42.25;
    SetTimeSinceStartupSource([](void* value) { return *static_cast<double*>(value); }, &fixed);
    EXPECT_DOUBLE_EQ(GetTimeSinceStartup(), 42.25);
    SetTimeSinceStartupSource(nullptr);
    clock.AdvanceBy(500000000ull);
    EXPECT_DOUBLE_EQ(GetTimeSinceStartup(), 2.0);
    clock.SetMode(host::ClockMode::Real);
}
