#pragma once
// Drives one platform player for one native playback: opens a URL, a local file or a byte range of a file
// (served through the "orvixvideo" scheme), waits for the asset, wraps it in a composition rescaled by
// powers of two for speed changes, and answers the playback's questions. Every public operation runs on
// the main thread; platform completions hop to the main queue and do nothing once the playback has let go
// (IsTerminated). The audio side (taps, direct volume and mute) is in AVFoundationAudioOutput.cpp.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Host/Media/AVFoundation.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/SimpleLock.h"

struct PlayerPriv;
class VideoDataFileProvider;

typedef void (*AVFoundationErrorCallback)(void* target, const CoreString& message);
typedef void (*AVFoundationCallback)(void* target);

// What the loader's audio side needs of its playback, by audio track index.
class AVFoundationAudioClient
{
public:
    virtual ~AVFoundationAudioClient() = default;
    virtual bool IsAudioTrackEnabledForOutput(uint16_t track) const = 0;
    virtual bool HasAudioSource(uint16_t track) const = 0;
    virtual bool CreateAudioSinkForTrack(uint16_t track, uint16_t channels, uint32_t sampleRate) = 0;
    virtual bool SubmitTrackSamples(uint16_t track, const float* samples, uint32_t frames) = 0;
    virtual void DropAllBufferedAudio() = 0;
};

// The process-wide time-pitch algorithm every item gets.
extern const char* PreferredTimePitchAlgorithm;

host::CMTime DivideTime(const host::CMTime& time, int32_t divisor);
// The preferred custom-scheme read size for a track's data rate (bits per second) and frame rate.
uint64_t ComputeReadChunkSize(double dataRate, double frameRate);
// A clip whose first format carries alpha.
bool FormatHasAlpha(const host::CMFormatDescription& format);

class AVFoundationMediaLoader : public host::AVAssetResourceLoaderDelegate, public std::enable_shared_from_this<AVFoundationMediaLoader>
{
public:
    struct DirectAudioInfo
    {
        float volume = 1.0f;
        float mute = 0.0f;
    };

    static std::shared_ptr<AVFoundationMediaLoader> Create(PlayerPriv* playerPriv, bool hasSplitAlpha);
    ~AVFoundationMediaLoader() override;

    void SetErrorCallback(AVFoundationErrorCallback callback, void* target);
    void SetReadyCallback(AVFoundationCallback callback, void* target);
    void SetReachedEndCallback(AVFoundationCallback callback, void* target);

    bool OpenWithFile(const CoreString& path, uint64_t offset, uint64_t size);
    bool OpenWithURL(const CoreString& url);
    bool Open(const std::string& url);
    static bool SchemeSupported(const std::string& scheme);

    void Close();
    bool IsReady() const;
    bool IsPlaying() const;
    bool IsTerminated() const { return m_PlayerPriv.load(std::memory_order_acquire) == nullptr; }
    void Play();
    void Pause();
    void Stop();
    void SeekTo(const host::CMTime& time, bool doCallbacks, AVFoundationCallback completion, void* completionTarget, const host::CMTime& toleranceBefore,
        const host::CMTime& toleranceAfter);
    void SeekTo(const host::CMTime& time);
    bool CanStep() const;
    void StepForwards();
    void SetPlaybackRate(float rate);
    float GetPlaybackRate() const { return m_PlaybackRate; }
    void SetLoop(bool loop);
    bool GetLoop() const { return m_Looping; }
    int32_t GetStatus() const { return m_Status; }
    void SetStatus(int32_t status) { m_Status = status; }

    double GetFrameRate() const { return m_AssetTracksReady ? m_FrameRate : 0.0; }
    double GetDuration() const { return m_AssetTracksReady ? m_Duration : 0.0; }
    int32_t GetTimeScale() const { return m_AssetTracksReady ? m_TimeScale : 1000000000; }
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    int32_t GetPixelFormat() const;
    bool HasSplitAlpha() const { return m_HasSplitAlpha; }
    host::CMTime GetCurrentTime() const;
    std::shared_ptr<host::CVPixelBuffer> CopyPixelBufferForItemTime(const host::CMTime& mediaTime);
    uint64_t GetReadChunkSize() const { return m_ReadChunkSize; }
    int32_t GetCompositionRateMultiplier() const { return m_CompositionRateMultiplier; }
    bool IsChangingCompositionRateMultiplier() const { return m_ChangingCompositionRateMultiplier; }
    bool IsInitialized() const { return m_Initialized; }

    // Audio side.
    bool ConfigureAudioOutput();
    void StopOutput();
    uint16_t GetNumAudioTracks() const { return static_cast<uint16_t>(m_AudioTaps.size()); }
    CoreString GetAudioLanguageCode(uint16_t track) const;
    uint16_t GetNumAudioChannels(uint16_t track) const;
    void SetDirectAudioVolume(float volume, uint16_t track);
    float GetDirectAudioVolume(uint16_t track) const;
    void SetDirectAudioMute(bool mute, uint16_t track);
    bool GetDirectAudioMute(uint16_t track) const;
    const std::shared_ptr<host::MTAudioProcessingTap>& GetAudioTap(uint16_t track) const { return m_AudioTaps[track]; }
    size_t GetDirectAudioInfoCount() const { return m_DirectAudioInfos.size(); }

    bool ShouldWaitForLoadingOfRequestedResource(host::AVAssetResourceLoader* loader, host::AVAssetResourceLoadingRequest* request) override;

    // The platform objects, for what the playback and tests look at.
    const std::shared_ptr<host::AVURLAsset>& GetAsset() const { return m_Asset; }
    const std::shared_ptr<host::AVPlayerItem>& GetPlayerItem() const { return m_PlayerItem; }
    const std::shared_ptr<host::AVPlayer>& GetPlayer() const { return m_Player; }
    const std::shared_ptr<host::AVMutableComposition>& GetComposition() const { return m_Composition; }
    PlayerPriv* GetPlayerPriv() const { return m_PlayerPriv.load(std::memory_order_acquire); }

    // Steps the platform completions reach through the main queue.
    void Prepare(const std::shared_ptr<host::AVURLAsset>& asset, const std::vector<std::string>& keys);
    void ConfigureOutput();
    void SetEffectivePlayerRate(float rate);
    void PlayerReachedEnd();
    void HandleStallNotification();
    void ObserveItemStatus(host::AVPlayerItem& item, host::AVMutableComposition& composition, const host::AVURLAsset& asset);
    void ObservePlayerCurrentItem(bool newValueIsSet);

private:
    AVFoundationMediaLoader(PlayerPriv* playerPriv, bool hasSplitAlpha);
    void ReportError(const CoreString& message);
    void DispatchMain(std::function<void(AVFoundationMediaLoader&)> step);
    void ReadTracks(host::AVPlayerItem& item, host::AVMutableComposition& composition, const host::AVURLAsset& asset);

    std::shared_ptr<host::AVURLAsset> m_Asset;
    std::shared_ptr<host::AVPlayerItem> m_PlayerItem;
    std::shared_ptr<host::AVMutableComposition> m_Composition;
    int32_t m_CompositionRateMultiplier = 0;
    host::CMTime m_PendingSeekTime;
    bool m_ChangingCompositionRateMultiplier = false;
    std::shared_ptr<host::AVPlayer> m_Player;
    std::shared_ptr<host::AVPlayerItemVideoOutput> m_VideoOutput;
    VideoDataFileProvider* m_DataProvider = nullptr;
    SimpleLock m_DataProviderLock;
    dynamic_array<std::shared_ptr<host::MTAudioProcessingTap>> m_AudioTaps{kMemVideo};
    dynamic_array<DirectAudioInfo> m_DirectAudioInfos{kMemVideo};
    bool m_Initialized = false;
    // Written by the platform's observation threads, read on the main thread.
    std::atomic<bool> m_PlayerReady{false}, m_PlayerItemReady{false}, m_AssetTracksReady{false};
    std::atomic<uint64_t> m_ReadChunkSize{0};
    int32_t m_FailedLoadTracksAttempts = 0;
    bool m_ShouldStartPlaying = false;
    double m_TrackWidth = 0, m_TrackHeight = 0;
    int32_t m_TimeScale = 0;
    double m_Duration = 0;
    float m_PlaybackRate = 0;
    double m_FrameRate = 0;
    bool m_SourceHasAlpha = false;
    bool m_HasSplitAlpha;
    int32_t m_Status = 0;
    AVFoundationErrorCallback m_ErrorCallback = nullptr;
    AVFoundationCallback m_ReadyCallback = nullptr, m_ReachedEndCallback = nullptr, m_SeekCompletedCallback = nullptr;
    void *m_ErrorCallbackTarget = nullptr, *m_ReadyCallbackTarget = nullptr, *m_ReachedEndCallbackTarget = nullptr, *m_SeekCompletedCallbackTarget = nullptr;
    bool m_Looping = false;
    std::atomic<PlayerPriv*> m_PlayerPriv;
};
