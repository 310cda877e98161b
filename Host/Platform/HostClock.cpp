/*
 * Supplies time either from the steady system clock or from an atomic counter that stands still
 * until an Advance call raises it. Most readings are derived from MonotonicNanoseconds, and
 * refresh numbers are converted to and from it in integer arithmetic so that the two directions
 * agree. SetMode restarts both kinds of time and raises the generation. The calendar and boot
 * readings use the system's own clocks in real mode and the counter in virtual mode.
 */
#include "Host/Platform/HostClock.h"

#include <time.h>

#include <atomic>
#include <chrono>

#include "Host/Platform/PlatformLog.h"

namespace host
{
struct HostClock::State
{
    std::atomic<int> mode{static_cast<int>(ClockMode::Real)};
    std::atomic<uint64_t> virtualNs{0};
    std::atomic<uint64_t> generation{0};
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
};

HostClock& HostClock::Get()
{
    static HostClock clock;
    return clock;
}

HostClock::HostClock() : m_State(new State)
{
}

void HostClock::SetMode(ClockMode mode)
{
    m_State->virtualNs.store(0);
    m_State->realStart = std::chrono::steady_clock::now();
    m_State->mode.store(static_cast<int>(mode));
    // Raised last, so a thread that sees the new generation also sees the new mode and starting
    // point.
    m_State->generation.fetch_add(1);
}

uint64_t HostClock::Generation() const
{
    return m_State->generation.load();
}

ClockMode HostClock::Mode() const
{
    return static_cast<ClockMode>(m_State->mode.load(std::memory_order_relaxed));
}

uint64_t HostClock::MonotonicNanoseconds() const
{
    if (Mode() == ClockMode::Virtual)
        return m_State->virtualNs.load(std::memory_order_acquire);
    auto elapsed = std::chrono::steady_clock::now() - m_State->realStart;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

double HostClock::TimeSinceStartup() const
{
    return static_cast<double>(MonotonicNanoseconds()) * 1e-9;
}

int64_t HostClock::CalendarSeconds() const
{
    if (Mode() == ClockMode::Virtual)
        return static_cast<int64_t>(m_State->virtualNs.load(std::memory_order_acquire) / 1000000000ull);
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

namespace
{
HostClock::Timeval TimevalFromNanoseconds(uint64_t ns)
{
    // 1234567890 ns becomes 1 s and 234567 microseconds; the remainder is taken first and its last
    // three digits are dropped.
    return {static_cast<int64_t>(ns / 1000000000ull), static_cast<int32_t>(ns % 1000000000ull / 1000)};
}

uint64_t Nanoseconds(const timespec& t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
} // namespace

void HostClock::ReadBootTimeAndNow(Timeval& boot, Timeval& now) const
{
    if (Mode() == ClockMode::Virtual)
    {
        boot = {0, 0};
        now = TimevalFromNanoseconds(m_State->virtualNs.load(std::memory_order_acquire));
        return;
    }
    timespec calendar{};
    timespec up{};
    clock_gettime(CLOCK_REALTIME, &calendar);
    // CLOCK_BOOTTIME also counts the time the machine spends suspended, which CLOCK_MONOTONIC
    // leaves out on Linux.
    clock_gettime(CLOCK_BOOTTIME, &up);
    now = TimevalFromNanoseconds(Nanoseconds(calendar));
    // In whole microseconds, so that now less boot is exactly the uptime read, which never falls.
    const int64_t upMicroseconds = static_cast<int64_t>(Nanoseconds(up) / 1000);
    // With the calendar at 100.25 s and 40.5 s of uptime, the boot moment is 59750000
    // microseconds, stored as 59 s and 750000.
    const int64_t bootMicroseconds = now.seconds * 1000000 + now.microseconds - upMicroseconds;
    boot = {bootMicroseconds / 1000000, static_cast<int32_t>(bootMicroseconds % 1000000)};
}

uint64_t HostClock::RefreshTimeNanoseconds(uint64_t refresh)
{
    // Split to keep refresh * 1e9 from overflowing on very long runs.
    return refresh / kRefreshRate * 1000000000ull + refresh % kRefreshRate * 1000000000ull / kRefreshRate;
}

uint64_t HostClock::RefreshIndex() const
{
    uint64_t ns = MonotonicNanoseconds();
    // Whole seconds and the remainder are converted apart, since ns * 60 would overflow after
    // nearly ten years. At 16666666 ns the division gives 0, although refresh 1 starts at exactly
    // that time; the loop below lifts the index to 1.
    uint64_t index = ns / 1000000000ull * kRefreshRate + ns % 1000000000ull * kRefreshRate / 1000000000ull;
    // The rounding of RefreshTimeNanoseconds may put refresh n one nanosecond below n / 60 s.
    while (RefreshTimeNanoseconds(index + 1) <= ns)
        ++index;
    return index;
}

void HostClock::AdvanceTo(uint64_t nanoseconds)
{
    if (Mode() != ClockMode::Virtual)
    {
        Log(LogLevel::Warning, "The host clock runs in real time and cannot be advanced.");
        return;
    }
    uint64_t current = m_State->virtualNs.load();
    // A failed exchange reloads current, so with several threads advancing at once the furthest
    // target wins and a smaller one ends the loop without a store.
    while (nanoseconds > current && !m_State->virtualNs.compare_exchange_weak(current, nanoseconds))
    {
    }
}

void HostClock::AdvanceBy(uint64_t nanoseconds)
{
    AdvanceTo(MonotonicNanoseconds() + nanoseconds);
}

void HostClock::AdvanceOneRefresh()
{
    // From 0 this goes to 16666666 ns and then to 33333333. It relies on RefreshIndex counting a
    // refresh as begun at its rounded-down time; otherwise the second call would aim at 16666666
    // again and time would stand still.
    AdvanceTo(RefreshTimeNanoseconds(RefreshIndex() + 1));
}
uint64_t SystemMonotonicNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t ProcessProcessorNanoseconds()
{
    timespec t{};
    // Sums the processor time of all threads, so it can grow faster than elapsed time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
} // namespace host
