#pragma once
// The shell's own small video player (not the engine's video player component): one platform player that
// loads a URL, tells a delegate when the video is ready, has ended or failed, and plays. The full-screen
// movie playback loads its movie through it. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Host/Media/AVFoundation.h"
#include "Host/Media/AVPlayerLayer.h"
#include "Host/Platform/View.h"

struct CVTextureCache;
struct CVTextureCacheTexture;

class ShellVideoPlayerDelegate
{
public:
    virtual ~ShellVideoPlayerDelegate() = default;
    virtual void OnPlayerReady() = 0;
    virtual void OnPlayerDidFinishPlayingVideo() = 0;
    // error: the platform's description, or null for errors of the player's own.
    virtual void OnPlayerError(const char* error) = 0;
};

// A view whose layer is a player layer: it shows the picture of the player it is given.
class ShellVideoPlayerView : public host::View
{
public:
    using host::View::View;
    ~ShellVideoPlayerView() override;
    std::shared_ptr<host::AVPlayer> GetPlayer();
    void SetPlayer(const std::shared_ptr<host::AVPlayer>& player);

protected:
    std::shared_ptr<host::Layer> CreateLayer() override { return std::make_shared<host::AVPlayerLayer>(); }
};

class ShellVideoPlayer : public std::enable_shared_from_this<ShellVideoPlayer>
{
public:
    static std::shared_ptr<ShellVideoPlayer> Create();
    ~ShellVideoPlayer();

    const std::shared_ptr<ShellVideoPlayerDelegate>& Delegate() const { return m_Delegate; }
    void SetDelegate(const std::shared_ptr<ShellVideoPlayerDelegate>& delegate) { m_Delegate = delegate; }
    const std::shared_ptr<host::AVPlayer>& Player() const { return m_Player; }

    bool LoadVideo(const std::string& url);
    bool ReadyToPlay() const { return m_PlayerReady; }
    double VideoWidth() const { return m_VideoWidth; }
    double VideoHeight() const { return m_VideoHeight; }
    host::CMTime Duration() const { return m_Duration; }
    float DurationSeconds() const;
    bool PlayVideoPlayer();
    // Plays into the view: the view shows this player's picture.
    bool PlayToView(ShellVideoPlayerView& view);
    bool PlayToTexture();
    bool IsPlaying() const;
    void Pause();
    void Resume();
    void Rewind() { SeekToTimestamp(host::CMTimeZero()); }
    // Whole seconds: the fraction is dropped.
    void SeekTo(float seconds);
    void SeekToTimestamp(const host::CMTime& time);
    intptr_t CurFrameTexture();
    bool SetAudioVolume(float volume);
    void UnloadPlayer();

    static bool CanPlayToTexture(const std::string& url);
    // True when rounding up the video's sides, each scaled by the ratio of the two aspect ratios, gives them
    // back unchanged: filling the screen then loses nothing of the picture.
    static bool CheckScalingModeAspectFill(double videoWidth, double videoHeight, double screenWidth, double screenHeight);
    // Set by any player on an audio route change, never cleared.
    static bool AudioRouteChanged();
    static void NoteAudioRouteChanged();

private:
    ShellVideoPlayer() = default;
    void PrepareAsset(const std::shared_ptr<host::AVURLAsset>& asset, const std::vector<std::string>& keys);
    void ObserveItemStatus(const host::AVPlayerItem* item, host::AVPlayerItem::Status status, const std::string& error);
    void ObserveCurrentItem(bool newValueIsSet);
    // False when not ready or when the preparation (none: nothing to prepare) answers false.
    bool PlayWithPrepare(const std::function<bool()>& prepare);
    bool PrepareReader();
    void ReportError(const std::string& error, const char* category);
    void ReportErrorWithString(const char* text, const char* category);
    void CleanupTextureCache();
    void CleanupAssetReader();
    void CleanupPlayer();

    std::shared_ptr<ShellVideoPlayerDelegate> m_Delegate;
    std::shared_ptr<host::AVPlayerItem> m_PlayerItem;
    std::shared_ptr<host::AVPlayer> m_Player;
    std::shared_ptr<host::AVURLAsset> m_Asset;
    std::shared_ptr<host::AVAssetReader> m_Reader;
    std::shared_ptr<host::AVAssetReaderTrackOutput> m_VideoOut;
    std::shared_ptr<host::CMSampleBuffer> m_SampleBuffer;
    // The shell's texture cache, the cache texture of the current frame and the frame's image buffer.
    std::shared_ptr<CVTextureCache> m_TextureCache;
    std::shared_ptr<CVTextureCacheTexture> m_CacheTexture;
    std::shared_ptr<host::CVPixelBuffer> m_ImageBuffer;
    host::CMTime m_Duration = host::CMTimeZero(), m_CurTime = host::CMTimeZero();
    host::CMTime m_CurFrameTimestamp = host::CMTimeZero(), m_LastFrameTimestamp = host::CMTimeZero();
    double m_VideoWidth = 0, m_VideoHeight = 0;
    bool m_PlayerReady = false, m_AssetReady = false, m_ItemReady = false;
};
