/*
 * Turns refreshes of the host clock into target callbacks. A link joins a run loop as a timed
 * source, NextFireTime tells the loop when it is due, and Fire makes at most one callback and
 * schedules the next. Schedules are kept as refresh indices and become nanoseconds only when asked
 * for. The frame observer and the callback timer are shared by all links and have no lock.
 */
#include "Host/Platform/DisplayLink.h"

#include <algorithm>

#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{
DisplayLink::FrameObserver g_FrameObserver;
DisplayLink::CallbackTimer g_CallbackTimer;
} // namespace

void DisplayLink::SetCallbackTimer(CallbackTimer timer)
{
    g_CallbackTimer = std::move(timer);
}

void DisplayLink::SetFrameObserver(FrameObserver observer)
{
    g_FrameObserver = std::move(observer);
}

std::shared_ptr<DisplayLink> DisplayLink::Create(Target target)
{
    return std::make_shared<DisplayLink>(std::move(target));
}

DisplayLink::DisplayLink(Target target) : m_Target(std::move(target))
{
}

void DisplayLink::SetFrameInterval(int interval)
{
    if (interval < 1)
    {
        Log(LogLevel::Warning, "Display link frame interval %d is below 1; using 1.", interval);
        interval = 1;
    }
    m_FrameInterval = interval;
    // Counts the new interval from the last callback but never lands in the past: last refresh 100
    // and interval 4 give 104 at refresh 102, but 111 at refresh 110.
    if (m_Loop && m_Callbacks > 0)
        m_NextRefresh = std::max(m_LastRefresh + static_cast<uint64_t>(interval), HostClock::Get().RefreshIndex() + 1);
}

void DisplayLink::SetPaused(bool paused)
{
    if (m_Paused == paused)
        return;
    m_Paused = paused;
    // A schedule still ahead is kept; one that passed during the pause moves to the next refresh,
    // so skipped callbacks are not made up.
    if (!paused)
        m_NextRefresh = std::max(m_NextRefresh, HostClock::Get().RefreshIndex() + 1);
}

void DisplayLink::AddToRunLoop(RunLoop& loop, uint32_t modes)
{
    if (!m_Valid)
        return;
    if (m_Loop && m_Loop != &loop)
        m_Loop->RemoveTimedSource(this);
    m_Loop = &loop;
    m_Modes |= modes;
    m_NextRefresh = HostClock::Get().RefreshIndex() + 1;
    loop.AddTimedSource(shared_from_this());
}

void DisplayLink::RemoveFromRunLoop(RunLoop& loop)
{
    if (m_Loop != &loop)
        return;
    // The members are cleared first because the removal may release the last shared reference to
    // this link.
    m_Loop = nullptr;
    m_Modes = 0;
    loop.RemoveTimedSource(this);
}

void DisplayLink::Invalidate()
{
    m_Valid = false;
    m_Target = nullptr;
    if (m_Loop)
    {
        RunLoop* loop = m_Loop;
        m_Loop = nullptr;
        loop->RemoveTimedSource(this);
    }
}

double DisplayLink::Timestamp() const
{
    return static_cast<double>(HostClock::RefreshTimeNanoseconds(m_LastRefresh)) * 1e-9;
}

double DisplayLink::TargetTimestamp() const
{
    return static_cast<double>(HostClock::RefreshTimeNanoseconds(m_LastRefresh + 1)) * 1e-9;
}

double DisplayLink::Duration() const
{
    return kRefreshInterval;
}

uint64_t DisplayLink::NextFireTime() const
{
    // UINT64_MAX stands for never due.
    if (!m_Valid || m_Paused || !m_Loop)
        return UINT64_MAX;
    return HostClock::RefreshTimeNanoseconds(m_NextRefresh);
}

void DisplayLink::Fire(uint64_t now)
{
    if (!m_Valid || m_Paused)
        return;
    uint64_t refresh = HostClock::Get().RefreshIndex();
    (void)now;
    if (refresh < m_NextRefresh)
        return;
    m_LastRefresh = refresh;
    // Counts from the refresh reached, not the one planned: interval 2, due at 10 but fired at 13,
    // gives 15.
    m_NextRefresh = refresh + static_cast<uint64_t>(m_FrameInterval);
    // Keeps the link alive if a callback below removes it from its loop.
    std::shared_ptr<DisplayLink> self = shared_from_this();
    if (g_FrameObserver)
    {
        FrameObserver observer = g_FrameObserver;
        if (!observer(*this, m_Callbacks + 1) || !m_Valid)
            return;
    }
    ++m_Callbacks;
    // A copy, because the target may call Invalidate, which clears m_Target while the function is
    // still running.
    Target target = m_Target;
    if (!target)
        return;
    if (!g_CallbackTimer)
    {
        target(*this);
        return;
    }
    const uint64_t wall = SystemMonotonicNanoseconds(), processor = ProcessProcessorNanoseconds();
    target(*this);
    if (CallbackTimer timer = g_CallbackTimer)
        timer(SystemMonotonicNanoseconds() - wall, ProcessProcessorNanoseconds() - processor);
}
} // namespace host
