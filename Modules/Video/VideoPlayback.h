#pragma once
// A playback is what a video player owns while it plays one source. Its time comes from a presentation
// clock that runs from real time at a rate, can be paused and set, and may follow a reference clock; the
// base class also keeps the audio track table and the drift correction against that reference.
// Main thread only, except where a subclass says otherwise.
#include <atomic>
#include <cstdint>

#include "Modules/Video/VideoManager.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class Texture;
class VideoAudioData;

class VideoPresentationClock
{
public:
    enum State : int32_t
    {
        kStopped = 0,
        kPaused = 1,
        kRunning = 2,
    };

    virtual ~VideoPresentationClock() = default;
    virtual double GetClockTime() const = 0;
    virtual double GetRate() const = 0;
    virtual void OnStarted(int32_t previous) { (void)previous; }
    virtual void OnPaused(int32_t previous) { (void)previous; }
    virtual void OnStopped(int32_t previous) { (void)previous; }
    virtual void OnTimeSet(double unscaledTime) { (void)unscaledTime; }

    void Start();
    void Pause();
    void Stop();
    void SetReferenceClock(const VideoReferenceClock* clock);
    void SetTime(double time);
    double GetReferenceTime() const;

    // Read by the decode workers as they choose what to decode.
    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    void SetState(int32_t state) { m_State.store(state, std::memory_order_release); }
    const VideoReferenceClock* GetReferenceClock() const { return m_Reference; }
    double GetReferenceOffset() const { return m_ReferenceOffset; }
    bool IsResyncPending() const { return m_ResyncPending; }
    void SetResyncPending(bool pending) { m_ResyncPending = pending; }
    bool IsSeekPending() const { return m_SeekPending; }
    void SetSeekPending(bool pending) { m_SeekPending = pending; }

private:
    std::atomic<int32_t> m_State{kStopped};
    const VideoReferenceClock* m_Reference = nullptr;
    double m_ReferenceOffset = 0.0;
    double m_ReferenceTimeAtPause = 0.0;
    bool m_ResyncPending = false;
    bool m_SeekPending = false;
};

typedef void (*VideoSeekCallback)(void* userData);
typedef void (*VideoResyncCallback)(void* userData, double time);
typedef void (*VideoEndCallback)(void* userData);
// The platform playback's errors carry the platform's message.
typedef void (*VideoErrorCallback)(void* userData, const CoreString& message);

class VideoPlayback
{
public:
    VideoPlayback() = default;
    VideoPlayback(const VideoPlayback&) = delete;
    VideoPlayback& operator=(const VideoPlayback&) = delete;
    virtual ~VideoPlayback();

    virtual bool IsPlaying() const = 0;
    virtual bool CanResync() const = 0;
    virtual double GetTime() const = 0;
    virtual bool CanStep() const = 0;
    virtual bool GetLoop() const = 0;
    virtual void SetLoop(bool loop) = 0;
    virtual uint32_t GetWidth() const = 0;
    virtual uint32_t GetHeight() const = 0;
    virtual float GetFrameRate() const = 0;
    virtual float GetDuration() const = 0;
    virtual int64_t GetFrameCount() const = 0;
    virtual int32_t GetAlphaMode() const = 0;
    virtual int32_t GetStatus() const = 0;
    virtual bool IsReady() const = 0;
    virtual bool PresentCurrentFrame(Texture* texture, int64_t& frameIndex) = 0;
    virtual bool PresentFrameAtTime(Texture* texture, int64_t& frameIndex, double time) = 0;
    // A placeholder of the interface with no use beyond its constant answer; every playback keeps it.
    virtual bool ReservedQuery() const { return true; }
    virtual bool PresentNextFrame(Texture* texture, int64_t& frameIndex) { return PresentCurrentFrame(texture, frameIndex); }
    virtual float GetPlaybackSpeed() const { return GetRate(); }
    virtual void SetPlaybackSpeed(float speed);
    virtual uint16_t GetNumAudioTracks() const = 0;
    virtual CoreString GetAudioLanguageCode(uint16_t track) const = 0;
    virtual uint16_t GetNumAudioChannels(uint16_t track) const = 0;
    virtual bool SupportsDirectAudio() const = 0;
    virtual float GetDirectAudioVolume(uint16_t track) const = 0;
    virtual void SetDirectAudioVolume(uint16_t track, float volume) = 0;
    virtual bool GetDirectAudioMute(uint16_t track) const = 0;
    virtual void SetDirectAudioMute(uint16_t track, bool mute) = 0;
    virtual uint32_t GetPixelAspectRatioNumerator() const { return 1; }
    virtual uint32_t GetPixelAspectRatioDenominator() const { return 1; }
    virtual void UpdatePlayback();
    virtual bool CanReleaseNow() const { return true; }
    virtual void RequestRelease() {}
    virtual void StartPlayback() = 0;
    virtual void PausePlayback() = 0;
    virtual void StopPlayback() = 0;
    virtual void SeekToTime(VideoSeekCallback callback, void* userData, double time) = 0;
    virtual void SeekToFrame(int64_t frame, VideoSeekCallback callback, void* userData) = 0;
    virtual void StepForward() = 0;
    virtual float GetRate() const = 0;
    virtual void SetRate(float rate) = 0;
    virtual VideoPresentationClock& GetPresentationClock() = 0;
    virtual bool SetupAudioTrack(uint16_t track)
    {
        (void)track;
        return false;
    }

    void Start();
    void Pause();
    void Stop();
    void SeekToTimeWithCompletion(VideoSeekCallback callback, void* userData, double time);
    void SeekToFrameWithCompletion(int64_t frame, VideoSeekCallback callback, void* userData);
    void SetReferenceClock(const VideoReferenceClock* clock, VideoResyncCallback callback, void* userData);
    bool SetAudioTrack(uint16_t track, bool enabled, int32_t sourceInstanceID);
    bool IsStartedOrPaused();
    bool IsAudioTrackEnabled(uint16_t track) const { return track < m_Tracks.size() && m_Tracks[track].enabled; }
    // The track is listed and its audio source still exists.
    bool HasAudioSource(uint16_t track) const;
    uint16_t GetAudioTrackTableSize() const { return static_cast<uint16_t>(m_Tracks.size()); }
    double GetResyncFactor() const { return m_ResyncFactor; }
    // Free space of the track's sink in whole sample frames; 0 without a sink.
    uint32_t GetAudioFramesFree(uint16_t track) const;
    bool SubmitAudioSamples(uint16_t track, const float* samples, uint32_t frames);

protected:
    struct AudioTrack
    {
        int32_t source = 0;
        VideoAudioData* sink = nullptr;
        uint16_t channels = 0;
        bool enabled = false;
        bool sourceActive = true;
    };

    // Runs the drift correction against the reference clock (playing, resync-capable playbacks only).
    void CorrectDrift();
    bool ComputeDrift(double duration, bool looping, double& drift);
    bool CreateAudioSink(uint16_t track, uint16_t channels, int32_t sampleRate);
    void ReleaseAudioSink(AudioTrack& track);
    void ReleaseAudioSinks();
    void DropBufferedAudio();
    static void SeekCompleted(void* playback);
    static void ResyncCompleted(void* playback);

    dynamic_array<AudioTrack> m_Tracks{kMemVideo};
    double m_ResyncFactor = 0.5;
    VideoResyncCallback m_ResyncCallback = nullptr;
    void* m_ResyncUserData = nullptr;
    VideoSeekCallback m_SeekCallback = nullptr;
    void* m_SeekUserData = nullptr;
};
