#pragma once
// The one source of time for the program. In real mode it follows the monotonic system clock; in virtual
// mode it stands still until someone advances it (the run loop does, to the next display refresh or timer),
// so a headless run is deterministic and runs at full speed.
#include <cstdint>

namespace host
{
enum class ClockMode
{
    Real,
    Virtual
};

// 60 Hz: the refresh of every screen this host simulates.
constexpr int kRefreshRate = 60;
constexpr double kRefreshInterval = 1.0 / kRefreshRate;

class HostClock
{
public:
    static HostClock& Get();

    // Switching restarts the clock at zero; done once at start-up (tests do it per fixture).
    void SetMode(ClockMode mode);
    ClockMode Mode() const;
    // Counts the restarts, so that a reading kept against an earlier run of the clock can tell it is stale.
    uint64_t Generation() const;

    // Nanoseconds since start-up, never decreasing.
    uint64_t MonotonicNanoseconds() const;
    double TimeSinceStartup() const;
    // Number of whole refresh periods since start-up.
    uint64_t RefreshIndex() const;
    // Whole seconds of the calendar (since 1970) as the program sees it: the system's in real mode; in
    // virtual mode the calendar starts at 0 with the clock, so a headless run reads the same dates each time.
    int64_t CalendarSeconds() const;
    // The calendar moment the device booted and the calendar now, to the microsecond, read together; their
    // difference is the device's uptime. Real mode: the system's, the boot moment being the calendar now less
    // the time the system has been up (so a change of the calendar moves both, and the uptime keeps rising).
    // Virtual mode: the device boots with the clock, at calendar 0, so its uptime is the virtual time.
    struct Timeval
    {
        int64_t seconds;
        int32_t microseconds;
    };
    void ReadBootTimeAndNow(Timeval& boot, Timeval& now) const;
    // Time of refresh n, exact in virtual mode (n / 60 s rounded down to the nanosecond).
    static uint64_t RefreshTimeNanoseconds(uint64_t refresh);

    // Virtual mode only (ignored with a warning in real mode): moves time forward, never back.
    void AdvanceTo(uint64_t nanoseconds);
    void AdvanceBy(uint64_t nanoseconds);
    // Advances to the start of the next refresh period.
    void AdvanceOneRefresh();

private:
    HostClock();
    struct State;
    State* m_State;
};

// For measuring only, never for steering the run: the system's monotonic clock (the one every process on
// the machine shares) and the processor time of the whole process so far, both in nanoseconds.
uint64_t SystemMonotonicNanoseconds();
uint64_t ProcessProcessorNanoseconds();

inline double HostTimeSinceStartup()
{
    return HostClock::Get().TimeSinceStartup();
}
inline uint64_t HostMonotonicNanoseconds()
{
    return HostClock::Get().MonotonicNanoseconds();
}
inline int64_t HostCalendarSeconds()
{
    return HostClock::Get().CalendarSeconds();
}
} // namespace host
