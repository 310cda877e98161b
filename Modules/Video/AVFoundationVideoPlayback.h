/*
 * Puts three roles on one object: the engine's playback interface, its presentation clock, and the
 * audio client that the loader's audio side calls back. The overrides mainly forward to the
 * loader, so times, sizes and rates come from it and are not cached here. PlayerPriv is the block
 * that playback and loader share, created and deleted by the playback. Callers reach playbacks
 * through the factory at the end, asking CanCreatePlayback before CreatePlayback.
 */
#pragma once
// The platform-native playback: a playback over one platform media loader. Frames reach the engine by
// blitting the loader's pixel buffer for the current time into the player's target; audio goes through the
// loader's taps or its direct output. Main thread only, except the taps (see AVFoundationAudioOutput.cpp).
#include <memory>

#include "Modules/Video/AVFoundationMediaLoader.h"
#include "Modules/Video/VideoPlayback.h"
#include "Modules/Video/VideoTextureCache.h"

class AVFoundationVideoPlayback;

// A playback that is its own clock: the platform player keeps time.
class VideoNativePlayback : public VideoPlayback
{
public:
    VideoNativePlayback() : m_Clock(*this) {}
    VideoPresentationClock& GetPresentationClock() override { return m_Clock; }
    virtual double GetClockSpeedDouble() const { return GetRate(); }
    virtual double GetNativeTime() const { return GetTime(); }

private:
    // Keeps no time of its own: both reads go back through the owner's virtual hooks, so
    // overriding GetNativeTime or GetClockSpeedDouble in a derived class changes the clock too.
    class Clock : public VideoPresentationClock
    {
    public:
        explicit Clock(VideoNativePlayback& owner) : m_Owner(owner) {}
        double GetClockTime() const override { return m_Owner.GetNativeTime(); }
        double GetRate() const override { return m_Owner.GetClockSpeedDouble(); }

    private:
        VideoNativePlayback& m_Owner;
    };
    Clock m_Clock;
};

// The loader is handed this block as a raw pointer, so it must stay alive until the loader has
// been stopped and released.
struct PlayerPriv
{
    // Resetting this drops the playback's own reference; the loader can share itself, so another
    // holder would keep it alive longer.
    std::shared_ptr<AVFoundationMediaLoader> loader;
    AVFoundationAudioClient* owner = nullptr;
    // Set when the media was opened with a nonzero offset or size; split alpha is applied only
    // then.
    bool fileRange = false;
    PixelBufferBlitter blitter;
};

class AVFoundationVideoPlayback : public VideoNativePlayback, public AVFoundationAudioClient
{
public:
    AVFoundationVideoPlayback(const CoreString& path, uint64_t offset, uint64_t size, uint32_t frameCapacity, bool alpha, VideoErrorCallback errorCallback,
        VideoEndCallback readyCallback, VideoEndCallback endCallback, void* userData);
    ~AVFoundationVideoPlayback() override;

    bool IsPlaying() const override { return Loader().IsPlaying(); }
    bool CanResync() const override { return true; }
    double GetTime() const override;
    bool CanStep() const override { return Loader().CanStep(); }
    bool GetLoop() const override { return Loader().GetLoop(); }
    void SetLoop(bool loop) override { Loader().SetLoop(loop); }
    uint32_t GetWidth() const override { return Loader().GetWidth(); }
    uint32_t GetHeight() const override { return Loader().GetHeight(); }
    float GetFrameRate() const override { return static_cast<float>(Loader().GetFrameRate()); }
    float GetDuration() const override { return static_cast<float>(Loader().GetDuration()); }
    // Truncated: 2.55 s at 30 fps is about 76.5 and gives 76. Reads 0 until the tracks are known,
    // since both factors are 0 then.
    int64_t GetFrameCount() const override { return static_cast<int64_t>(GetDuration() * GetFrameRate()); }
    int32_t GetAlphaMode() const override { return Loader().GetPixelFormat(); }
    int32_t GetStatus() const override { return Loader().GetStatus(); }
    bool IsReady() const override { return Loader().IsReady(); }
    bool PresentCurrentFrame(Texture* texture, int64_t& frameIndex) override;
    bool PresentFrameAtTime(Texture* texture, int64_t& frameIndex, double time) override;
    uint16_t GetNumAudioTracks() const override { return Loader().GetNumAudioTracks(); }
    CoreString GetAudioLanguageCode(uint16_t track) const override;
    uint16_t GetNumAudioChannels(uint16_t track) const override { return Loader().GetNumAudioChannels(track); }
    bool SupportsDirectAudio() const override { return true; }
    float GetDirectAudioVolume(uint16_t track) const override { return Loader().GetDirectAudioVolume(track); }
    // The loader takes the value first and the track second, and the two types convert to each
    // other, so swapped arguments would still compile.
    void SetDirectAudioVolume(uint16_t track, float volume) override { Loader().SetDirectAudioVolume(volume, track); }
    bool GetDirectAudioMute(uint16_t track) const override { return Loader().GetDirectAudioMute(track); }
    void SetDirectAudioMute(uint16_t track, bool mute) override { Loader().SetDirectAudioMute(mute, track); }
    // Release never has to wait, which leaves RequestRelease nothing to do.
    bool CanReleaseNow() const override { return true; }
    void RequestRelease() override {}
    void StartPlayback() override { Loader().Play(); }
    void PausePlayback() override { Loader().Pause(); }
    void StopPlayback() override { Loader().Stop(); }
    void SeekToTime(VideoSeekCallback callback, void* userData, double time) override;
    void SeekToFrame(int64_t frame, VideoSeekCallback callback, void* userData) override;
    void StepForward() override { Loader().StepForwards(); }
    float GetRate() const override { return Loader().GetPlaybackRate(); }
    void SetRate(float rate) override { Loader().SetPlaybackRate(rate); }
    bool SetupAudioTrack(uint16_t track) override
    {
        (void)track;
        // No sink is set up from this side; the loader's audio side asks for one through
        // CreateAudioSinkForTrack, with the channel count and sample rate.
        return false;
    }

    bool IsAudioTrackEnabledForOutput(uint16_t track) const override { return IsAudioTrackEnabled(track); }
    // The qualified call reaches the base version; an unqualified one would call this override
    // again without end.
    bool HasAudioSource(uint16_t track) const override { return VideoPlayback::HasAudioSource(track); }
    bool CreateAudioSinkForTrack(uint16_t track, uint16_t channels, uint32_t sampleRate) override;
    bool SubmitTrackSamples(uint16_t track, const float* samples, uint32_t frames) override { return SubmitAudioSamples(track, samples, frames); }
    void DropAllBufferedAudio() override { DropBufferedAudio(); }

    // Dereferences without a check, so it may be used only between the loader's creation in the
    // constructor and its reset in the destructor.
    AVFoundationMediaLoader& Loader() const { return *m_Priv->loader; }
    PlayerPriv& Priv() const { return *m_Priv; }

private:
    bool PresentFrame(Texture* texture, int64_t* frameIndex, const host::CMTime& time);

    PlayerPriv* m_Priv = nullptr;
};

class VideoNativePlaybackFactory
{
public:
    virtual ~VideoNativePlaybackFactory() = default;
    virtual bool CanCreatePlayback(int32_t formatCode, bool gpuOutput) const = 0;
    // The AVFoundation version ignores the format code and the GPU flag, so an unsupported format
    // is not refused here.
    virtual VideoPlayback* CreatePlayback(const char* path, uint64_t offset, uint64_t size, uint32_t frameCapacity, int32_t formatCode, bool gpuOutput,
        bool alpha, VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData) = 0;
};

class AVFoundationPlaybackFactory : public VideoNativePlaybackFactory
{
public:
    bool CanCreatePlayback(int32_t formatCode, bool gpuOutput) const override;
    VideoPlayback* CreatePlayback(const char* path, uint64_t offset, uint64_t size, uint32_t frameCapacity, int32_t formatCode, bool gpuOutput, bool alpha,
        VideoErrorCallback errorCallback, VideoEndCallback secondCallback, VideoEndCallback endCallback, void* userData) override;
};

// Each call returns the same factory, built on the first call.
VideoNativePlaybackFactory& GetNativePlaybackFactory();
