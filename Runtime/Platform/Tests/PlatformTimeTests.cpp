/*
 * Checks the engine's uptime and time since startup against the host clock. In virtual mode the
 * tests advance time by hand and expect exact results; in real mode the system's boot clock is the
 * yardstick. The clock's mode and the installed time source outlive a single test, so the fixture
 * puts both back after each one.
 */
#include <gtest/gtest.h>

#include <time.h>

#include "Host/Platform/HostClock.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
class PlatformTime : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetTimeSinceStartupSource(nullptr);
        host::HostClock::Get().SetMode(host::ClockMode::Real);
    }
};

double BootClockSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
} // namespace

TEST_F(PlatformTime, MeasuresTheUptimeFromTheFirstRead)
{
    host::HostClock& clock = host::HostClock::Get();
    clock.SetMode(host::ClockMode::Virtual);
    // The virtual device boots with the clock; its uptime keeps whole microseconds only.
    clock.AdvanceBy(1500000999ull);
    // 1500000999 ns hold 1500000 whole microseconds; the last 999 ns are dropped here, while the
    // tick count below keeps them.
    EXPECT_DOUBLE_EQ(SecondsSinceBoot(), 1.500000);
    EXPECT_EQ(GetTimeSinceStartup(), 0.0) << "the first read is the reference";
    clock.AdvanceBy(250000000ull);
    EXPECT_NEAR(GetTimeSinceStartup(), 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(SecondsSinceBoot(), 1.750000);
    EXPECT_EQ(MachTicksToNanoseconds(PlatformMonotonicTicks()), 1750000999ull);

    double fixed = 42.25;
    SetTimeSinceStartupSource([](void* value) { return *static_cast<double*>(value); }, &fixed);
    EXPECT_DOUBLE_EQ(GetTimeSinceStartup(), 42.25);
    SetTimeSinceStartupSource(nullptr);
    clock.AdvanceBy(500000000ull);
    // 0.25 s passed before the source was installed and 0.5 s after it was removed, both counted
    // from the first read.
    EXPECT_NEAR(GetTimeSinceStartup(), 0.75, 1e-12) << "the reference outlives an installed source";
}

TEST_F(PlatformTime, ARestartOfTheHostClockTakesANewReference)
{
    host::HostClock& clock = host::HostClock::Get();
    clock.SetMode(host::ClockMode::Real);
    GetTimeSinceStartup(); // a reference on the system's uptime, far above the virtual one
    clock.SetMode(host::ClockMode::Virtual);
    clock.AdvanceBy(2000000000ull);
    // The first read after the switch gives 0 although the virtual uptime is already 2 s; measured
    // from the old reference it would not.
    EXPECT_EQ(GetTimeSinceStartup(), 0.0);
    clock.AdvanceBy(1000000ull);
    EXPECT_NEAR(GetTimeSinceStartup(), 0.001, 1e-12);
}

TEST_F(PlatformTime, RealUptimeIsTheSystemsTimeSinceBoot)
{
    host::HostClock::Get().SetMode(host::ClockMode::Real);
    const double before = BootClockSeconds();
    const double uptime = SecondsSinceBoot();
    const double after = BootClockSeconds();
    // Microsecond resolution: at most a microsecond below the earlier read, never above the later one.
    EXPECT_GE(uptime, before - 1.5e-6);
    EXPECT_LE(uptime, after + 1e-9);
    double previous = SecondsSinceBoot();
    for (int i = 0; i < 1000; ++i)
    {
        const double next = SecondsSinceBoot();
        ASSERT_GE(next, previous);
        previous = next;
    }
}
