#pragma once
// The run loop of a thread: input events, blocks queued from any thread, timers, delayed calls and the
// display links attached to it, run in passes. Time comes from the host clock; in virtual mode an idle
// pass moves the clock to the next due item instead of sleeping, so scheduled work runs at full speed.
#include <cstdint>
#include <functional>
#include <memory>

namespace host
{
// Modes as masks: an item added for the common modes runs in both.
enum RunLoopMode : uint32_t
{
    kRunLoopDefaultMode = 1,
    kRunLoopTrackingMode = 2,
    kRunLoopCommonModes = 3
};

using Block = std::function<void()>;

// Something the run loop fires at a time (timers, delayed calls, display links).
class RunLoopTimedSource
{
public:
    virtual ~RunLoopTimedSource() = default;
    // Nanoseconds on the host clock; UINT64_MAX when it has nothing to fire.
    virtual uint64_t NextFireTime() const = 0;
    virtual void Fire(uint64_t now) = 0;
    virtual uint32_t Modes() const = 0;
};

class Timer : public RunLoopTimedSource, public std::enable_shared_from_this<Timer>
{
public:
    Timer(double interval, bool repeats, std::function<void(Timer&)> action, uint32_t modes);
    void Invalidate();
    bool IsValid() const { return m_Valid; }
    double Interval() const { return m_Interval; }
    uint64_t NextFireTime() const override { return m_Valid ? m_FireTime : UINT64_MAX; }
    void Fire(uint64_t now) override;
    uint32_t Modes() const override { return m_Modes; }
    // Fires at the next pass and keeps its schedule.
    void FireNow();

private:
    friend class RunLoop;
    double m_Interval;
    bool m_Repeats;
    bool m_Valid = true;
    uint32_t m_Modes;
    uint64_t m_FireTime = 0;
    std::function<void(Timer&)> m_Action;
};

class RunLoop
{
public:
    // The main thread's loop. The thread that first asks for it (or calls MarkMainThread) is the main one.
    static RunLoop& Main();
    // The calling thread's loop (made on first use).
    static RunLoop& Current();
    static bool IsMainThread();
    static void MarkMainThread();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Any thread: the block runs on this loop's thread in a later pass, in the order queued.
    void PerformBlock(Block block);
    // Any thread: an input event waiting to be handled (touches, keys); handled first in each pass and by
    // AcceptInput.
    void PostInputEvent(Block event);

    // Owning thread only. A delay of 0 runs at the next pass, after the current callback has returned.
    uint64_t PerformAfterDelay(double seconds, Block block, uint32_t modes = kRunLoopDefaultMode);
    bool CancelPerform(uint64_t id);
    std::shared_ptr<Timer> ScheduleTimer(double interval, bool repeats, std::function<void(Timer&)> action,
                                         uint32_t modes = kRunLoopDefaultMode);
    // The source stays attached until it is removed (the loop keeps a strong reference).
    void AddTimedSource(std::shared_ptr<RunLoopTimedSource> source);
    void RemoveTimedSource(const RunLoopTimedSource* source);
    // Runs at the end of every pass that did something (layout and the like).
    uint64_t AddPassObserver(Block observer);
    void RemovePassObserver(uint64_t id);

    // One pass in the mode; with mayWait, a pass with nothing ready waits for the next item (virtual clock:
    // advances to it). Returns whether anything ran.
    bool RunOnce(uint32_t mode = kRunLoopDefaultMode, bool mayWait = true);
    // Passes until Stop.
    void Run(uint32_t mode = kRunLoopDefaultMode);
    // Passes until the condition holds; false when it still does not after the real-time limit, a guard
    // against a condition that never comes true.
    bool RunUntil(const std::function<bool()>& condition, double realSecondsLimit = 30.0, uint32_t mode = kRunLoopDefaultMode);
    // Any thread: the current Run returns after its pass.
    void Stop();
    // Handles the input events already waiting, without blocking; false when there were none.
    bool AcceptInput(uint32_t mode = kRunLoopDefaultMode);

    // Drops everything queued and attached (a fresh start for a headless run or a test).
    void RemoveAll();
    // The earliest fire time of the attached sources in the mode, UINT64_MAX when none.
    uint64_t NextFireTime(uint32_t mode = kRunLoopDefaultMode) const;
    uint64_t PassCount() const;

private:
    struct State;
    std::unique_ptr<State> m_State;
};
} // namespace host
