#pragma once
// The object through which the engine drives video every frame: the registered players, the players to
// restart after a pause, and the reference clock that runs with real time. The player component itself is
// not part of this engine, so the lists stay empty and only the clock runs.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class VideoPlayer;

// The reference time of presentation clocks.
struct VideoReferenceClock
{
    enum : int32_t
    {
        kPaused = 1,
        kRunning = 2,
    };
    int32_t state = kRunning;
    double time = 0.0;

    // Nothing while paused.
    void Advance(double delta)
    {
        if (state != kPaused)
            time += delta;
    }
    void ResetState() { state = kRunning; }
};

class VideoManager
{
public:
    VideoManager();
    virtual ~VideoManager() = default;

    // Copies the pictures of render-texture players into their targets; once per rendered frame.
    virtual void CompositeRenderTextures();
    // Pausing adds the frame's delta to the clock; resuming lets it run again from the next update, which
    // adds no delta.
    virtual void SetPaused(bool paused);
    // Advances the clock by the real time since the previous update (0 on the first).
    virtual void Update();

    const VideoReferenceClock& GetClock() const { return m_Clock; }
    double GetLastRealTime() const { return m_LastRealTime; }
    const dynamic_array<VideoPlayer*>& GetPlayers() const { return m_Players; }
    const dynamic_array<VideoPlayer*>& GetPausedPlayers() const { return m_PausedPlayers; }

private:
    dynamic_array<VideoPlayer*> m_Players{kMemVideo};
    dynamic_array<VideoPlayer*> m_PausedPlayers{kMemVideo};
    // Seconds since start-up at the previous update; -1 when unset.
    double m_LastRealTime = -1.0;
    VideoReferenceClock m_Clock;
};

// Null before the video module's runtime initialisation and after its clean-up.
VideoManager* GetVideoManager();
