#pragma once
// A display link: calls its target at the screen refresh (60 Hz), every frame-interval-th refresh, on the
// run loop it is added to. With the host clock in virtual mode, each refresh is a virtual tick.
#include <cstdint>
#include <functional>
#include <memory>

#include "Host/Platform/RunLoop.h"

namespace host
{
class DisplayLink : public RunLoopTimedSource, public std::enable_shared_from_this<DisplayLink>
{
public:
    using Target = std::function<void(DisplayLink&)>;
    // Links are made here (they are shared with the run loop they are added to).
    static std::shared_ptr<DisplayLink> Create(Target target);

    explicit DisplayLink(Target target);

    // Values below 1 are taken as 1 (and reported).
    void SetFrameInterval(int interval);
    int FrameInterval() const { return m_FrameInterval; }
    // A paused link skips refreshes; resuming fires at the first eligible refresh after now.
    void SetPaused(bool paused);
    bool IsPaused() const { return m_Paused; }

    void AddToRunLoop(RunLoop& loop, uint32_t modes);
    void RemoveFromRunLoop(RunLoop& loop);
    // Detaches from the loop and drops the target; the link never fires again.
    void Invalidate();
    bool IsValid() const { return m_Valid; }

    // Time of the refresh that the current (or last) callback belongs to, and the refresh period.
    double Timestamp() const;
    double TargetTimestamp() const;
    double Duration() const;
    // Callbacks made so far.
    uint64_t CallbackCount() const { return m_Callbacks; }

    // Called before every callback of every link with the number the callback will have (from 1); a
    // false answer skips the callback (the automation script's quit). One observer at a time.
    using FrameObserver = std::function<bool(DisplayLink&, uint64_t callbackNumber)>;
    static void SetFrameObserver(FrameObserver observer);
    // Called after every callback with the wall and process processor time it took (a benchmark's frame
    // times). One timer at a time.
    using CallbackTimer = std::function<void(uint64_t wallNanoseconds, uint64_t processorNanoseconds)>;
    static void SetCallbackTimer(CallbackTimer timer);

    uint64_t NextFireTime() const override;
    void Fire(uint64_t now) override;
    uint32_t Modes() const override { return m_Modes; }

private:
    Target m_Target;
    RunLoop* m_Loop = nullptr;
    uint32_t m_Modes = 0;
    int m_FrameInterval = 1;
    bool m_Paused = false;
    bool m_Valid = true;
    uint64_t m_NextRefresh = 0;
    uint64_t m_LastRefresh = 0;
    uint64_t m_Callbacks = 0;
};
} // namespace host
