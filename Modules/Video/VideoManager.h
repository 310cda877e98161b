#pragma once
// The object through which the engine drives video every frame: the registered players (enabled and
// active), the players to restart after an application pause, and the reference clock that runs with real
// time. It is the engine's video interface: its composite step runs on frames that render, its pause
// step when the application pauses and resumes.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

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

class VideoManager : public IVideo
{
public:
    VideoManager();
    ~VideoManager() override = default;

    // Copies the pictures of render-texture players into their targets; once per rendered frame.
    void CompositeRenderTextures() override;
    // Pausing pauses the playing players (remembered for the resume) and adds the frame's delta to the
    // clock; resuming plays them again and lets the clock run from the next update, which adds no delta.
    void SetPaused(bool paused) override;
    // Advances the clock by the real time since the previous update (0 on the first), updates the
    // playbacks, then every player in registration order.
    void Update() override;

    // A null or already registered player is refused with a warning.
    void AddVideoPlayer(VideoPlayer* player);
    void RemoveVideoPlayer(VideoPlayer* player);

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

// The video player class's initialisation and clean-up: the manager exists between the two.
void CreateVideoManager();
void DestroyVideoManager();
// Null before the video player class is initialised and after its clean-up.
VideoManager* GetVideoManager();
