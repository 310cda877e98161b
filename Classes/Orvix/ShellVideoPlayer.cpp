#include "Classes/Orvix/ShellVideoPlayer.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "Classes/Orvix/CVTextureCache.h"
#include "Host/GL/GL.h"
#include "Host/Media/MoviePlayer.h"
#include "Host/Platform/NotificationCenter.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

using host::AVAssetReader;
using host::AVAssetReaderTrackOutput;
using host::AVAssetTrack;
using host::AVAudioMix;
using host::AVAudioMixInputParameters;
using host::AVKeyValueStatusFailed;
using host::AVMediaTypeAudio;
using host::AVMediaTypeVideo;
using host::AVMutableComposition;
using host::AVPlayer;
using host::AVPlayerItem;
using host::AVPlayerItemDidPlayToEndTimeNotification;
using host::AVURLAsset;
using host::CMTime;
using host::CMTimeMake;
using host::CMTimeRange;
using host::CMTimeZero;
using host::DispatchAsync;
using host::DispatchQueue;
using host::kCVPixelFormatType_32BGRA;

namespace
{
std::atomic<bool> s_AudioRouteChanged{false};

bool IsFileURL(const std::string& url) { return url.rfind("file://", 0) == 0; }
} // namespace

std::shared_ptr<ShellVideoPlayer> ShellVideoPlayer::Create() { return std::shared_ptr<ShellVideoPlayer>(new ShellVideoPlayer()); }

ShellVideoPlayer::~ShellVideoPlayer() { UnloadPlayer(); }

bool ShellVideoPlayer::AudioRouteChanged() { return s_AudioRouteChanged.load(); }
void ShellVideoPlayer::NoteAudioRouteChanged() { s_AudioRouteChanged.store(true); }

bool ShellVideoPlayer::CanPlayToTexture(const std::string& url) { return IsFileURL(url); }

bool ShellVideoPlayer::CheckScalingModeAspectFill(double videoWidth, double videoHeight, double screenWidth, double screenHeight)
{
    const double ratio = (videoWidth / videoHeight) / (screenWidth / screenHeight);
    return videoWidth == std::ceil(static_cast<float>(videoWidth * ratio)) && videoHeight == std::ceil(static_cast<float>(videoHeight * ratio));
}

bool ShellVideoPlayer::LoadVideo(const std::string& url)
{
    std::shared_ptr<AVURLAsset> asset = AVURLAsset::Create(url, false);
    if (!asset)
        return false;
    const std::vector<std::string> keys = {"tracks", "playable"};
    std::weak_ptr<ShellVideoPlayer> weak = shared_from_this();
    asset->LoadValuesAsynchronouslyForKeys(keys, [weak, asset, keys] {
        DispatchAsync(DispatchQueue::Main, [weak, asset, keys] {
            if (std::shared_ptr<ShellVideoPlayer> self = weak.lock())
                self->PrepareAsset(asset, keys);
        });
    });
    return true;
}

float ShellVideoPlayer::DurationSeconds() const { return CMTimeIsValid(m_Duration) ? static_cast<float>(CMTimeGetSeconds(m_Duration)) : 0.0f; }

void ShellVideoPlayer::ReportError(const std::string& error, const char* category)
{
    std::printf("[%s]Error: %s\n", category, error.c_str());
    std::printf("%s\n", error.c_str());
    if (m_Delegate)
        m_Delegate->OnPlayerError(error.c_str());
}

void ShellVideoPlayer::ReportErrorWithString(const char* text, const char* category)
{
    std::printf("[%s]Error: %s\n", category, text);
    if (m_Delegate)
        m_Delegate->OnPlayerError(nullptr);
}

void ShellVideoPlayer::PrepareAsset(const std::shared_ptr<AVURLAsset>& asset, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
    {
        std::string error;
        if (asset->StatusOfValueForKey(key, &error) == AVKeyValueStatusFailed)
        {
            ReportError(error, "prepareAsset");
            return;
        }
    }
    if (!asset->IsPlayable())
    {
        ReportErrorWithString("Item cannot be played", "prepareAsset");
        return;
    }
    if (m_PlayerItem)
    {
        m_PlayerItem->RemoveStatusObserver(this);
        m_PlayerItem->RemoveNotificationObserver(AVPlayerItemDidPlayToEndTimeNotification, this);
        m_PlayerItem.reset();
    }
    // The stand-in's items play a composition; this one holds the whole asset unscaled.
    std::shared_ptr<AVMutableComposition> composition = AVMutableComposition::Create();
    composition->InsertTimeRange(CMTimeRange{CMTimeZero(), asset->Duration()}, asset, CMTimeZero());
    m_Asset = asset;
    m_PlayerItem = AVPlayerItem::Create(composition);
    // A new item is not ready until it says so: the last one's readiness would tell the delegate of it
    // before its size and length are known.
    m_AssetReady = m_ItemReady = false;
    std::weak_ptr<ShellVideoPlayer> weak = shared_from_this();
    std::weak_ptr<AVPlayerItem> observed = m_PlayerItem;
    m_PlayerItem->AddStatusObserver(this, true, [weak, observed](bool) {
        // The status this call reports is the one it was made for: read on the main queue, the first call
        // could already see the change that follows it, and a failure would be told twice.
        std::shared_ptr<AVPlayerItem> item = observed.lock();
        if (!item)
            return;
        const AVPlayerItem::Status status = item->GetStatus();
        const std::string error = status == AVPlayerItem::StatusFailed ? item->ErrorDescription() : std::string();
        DispatchAsync(DispatchQueue::Main, [weak, observed, status, error] {
            if (std::shared_ptr<ShellVideoPlayer> self = weak.lock())
                self->ObserveItemStatus(observed.lock().get(), status, error);
        });
    });
    m_PlayerItem->AddNotificationObserver(AVPlayerItemDidPlayToEndTimeNotification, this, [weak] {
        DispatchAsync(DispatchQueue::Main, [weak] {
            std::shared_ptr<ShellVideoPlayer> self = weak.lock();
            if (self && self->m_Delegate)
                self->m_Delegate->OnPlayerDidFinishPlayingVideo();
        });
    });
    if (!m_Player)
    {
        // Made with the item, the player seeks it to the start below instead of replacing it.
        m_Player = AVPlayer::Create(m_PlayerItem);
        m_Player->AddCurrentItemObserver(this, true, [weak](bool set) {
            DispatchAsync(DispatchQueue::Main, [weak, set] {
                if (std::shared_ptr<ShellVideoPlayer> self = weak.lock())
                    self->ObserveCurrentItem(set);
            });
        });
        m_Player->SetAllowsExternalPlayback(false);
        host::AVAudioSessionSetActive(true);
        // Any player's route change lets every paused texture-mode player go on (see CurFrameTexture).
        host::NotificationCenter::Default().AddObserver(this, host::AVAudioSessionRouteChangeNotification, nullptr,
            [](const host::Notification&) { NoteAudioRouteChanged(); });
    }
    if (m_Player->CurrentItem() == m_PlayerItem)
        m_Player->SeekToTime(CMTimeZero(), CMTimeZero(), CMTimeZero(), nullptr);
    else
        m_Player->ReplaceCurrentItem(m_PlayerItem);
}

void ShellVideoPlayer::ObserveCurrentItem(bool newValueIsSet)
{
    if (!newValueIsSet)
        return;
    m_ItemReady = true;
    if (m_AssetReady)
    {
        m_PlayerReady = true;
        if (m_Delegate)
            m_Delegate->OnPlayerReady();
    }
}

void ShellVideoPlayer::ObserveItemStatus(const AVPlayerItem* item, AVPlayerItem::Status status, const std::string& error)
{
    // An item no longer observed (replaced or unloaded) is no longer heard.
    if (!item || item != m_PlayerItem.get())
        return;
    if (status == AVPlayerItem::StatusFailed)
    {
        ReportError(error, "prepareAsset");
        return;
    }
    if (status != AVPlayerItem::StatusReadyToPlay)
        return;
    const std::vector<std::shared_ptr<AVAssetTrack>> video = m_Asset->TracksWithMediaType(AVMediaTypeVideo);
    if (!video.empty())
    {
        m_VideoWidth = video[0]->naturalWidth;
        m_VideoHeight = video[0]->naturalHeight;
    }
    m_Duration = m_Asset->Duration();
    m_AssetReady = true;
    if (m_ItemReady)
    {
        m_PlayerReady = true;
        if (m_Delegate)
            m_Delegate->OnPlayerReady();
    }
}

bool ShellVideoPlayer::PlayWithPrepare(const std::function<bool()>& prepare)
{
    if (!m_PlayerReady || (prepare && !prepare()))
        return false;
    m_LastFrameTimestamp = m_CurFrameTimestamp = CMTimeZero();
    m_Player->Play();
    return true;
}

bool ShellVideoPlayer::PlayVideoPlayer() { return PlayWithPrepare({}); }

bool ShellVideoPlayer::PlayToView(ShellVideoPlayerView& view)
{
    return PlayWithPrepare([&] {
        view.SetPlayer(m_Player);
        return true;
    });
}

bool ShellVideoPlayer::PlayToTexture()
{
    return PlayWithPrepare([this] { return PrepareReader(); });
}

// The view lets go of its player when it goes.
ShellVideoPlayerView::~ShellVideoPlayerView() { SetPlayer(nullptr); }

std::shared_ptr<host::AVPlayer> ShellVideoPlayerView::GetPlayer() { return static_cast<host::AVPlayerLayer&>(GetLayer()).Player(); }

void ShellVideoPlayerView::SetPlayer(const std::shared_ptr<host::AVPlayer>& player)
{
    static_cast<host::AVPlayerLayer&>(GetLayer()).SetPlayer(player);
}

bool ShellVideoPlayer::PrepareReader()
{
    if (!m_PlayerReady)
        return false;
    CleanupAssetReader();
    if (!IsFileURL(m_Asset->URL()))
    {
        ReportErrorWithString("non-file url. no video to texture.", "prepareReader");
        return false;
    }
    std::string error;
    m_Reader = AVAssetReader::Create(m_Asset, &error);
    if (!error.empty())
        ReportError(error, "prepareReader");
    if (!m_Reader)
    {
        // Without a reader no output can be added.
        ReportErrorWithString("canAddOutput returned false", "prepareReader");
        return false;
    }
    m_Reader->SetTimeRange(CMTimeRange{CMTimeZero(), m_Duration});
    const std::vector<std::shared_ptr<AVAssetTrack>> video = m_Asset->TracksWithMediaType(AVMediaTypeVideo);
    m_VideoOut = video.empty() ? nullptr : AVAssetReaderTrackOutput::Create(video[0], kCVPixelFormatType_32BGRA);
    if (m_VideoOut)
        m_VideoOut->alwaysCopiesSampleData = false;
    if (!m_VideoOut || !m_Reader->CanAddOutput(*m_VideoOut))
    {
        ReportErrorWithString("canAddOutput returned false", "prepareReader");
        return false;
    }
    m_Reader->AddOutput(m_VideoOut);
    if (!m_Reader->StartReading())
    {
        ReportError(m_Reader->ErrorDescription(), "prepareReader");
        return false;
    }
    CleanupTextureCache();
    m_TextureCache = CreateCVTextureCache();
    return true;
}

bool ShellVideoPlayer::IsPlaying() const { return m_PlayerReady && m_Player->Rate() != 0; }

void ShellVideoPlayer::Pause()
{
    if (m_PlayerReady && m_Player->Rate() != 0)
        m_Player->Pause();
}

void ShellVideoPlayer::Resume()
{
    if (m_PlayerReady && m_Player->Rate() == 0)
        m_Player->Play();
}

void ShellVideoPlayer::SeekTo(float seconds) { SeekToTimestamp(CMTimeMake(static_cast<int64_t>(seconds), 1)); }

void ShellVideoPlayer::SeekToTimestamp(const CMTime& time)
{
    if (m_Player)
        m_Player->SeekToTime(time, CMTimeZero(), CMTimeZero(), nullptr);
    m_LastFrameTimestamp = m_CurFrameTimestamp = time;
}

intptr_t ShellVideoPlayer::CurFrameTexture()
{
    if (!m_Reader)
        return 0;
    intptr_t result = m_CacheTexture ? static_cast<intptr_t>(GetTextureFromCVTextureCache(m_CacheTexture.get())) : 0;
    const CMTime now = m_Player && m_PlayerItem ? m_PlayerItem->CurrentTime() : CMTimeZero();
    if (AudioRouteChanged() && m_Player && m_Player->Rate() == 0)
        m_Player->SetRate(1.0f);
    if (CMTimeCompare(now, m_CurTime) == 0 || m_Reader->GetStatus() != AVAssetReader::StatusReading)
        return result;
    m_CurTime = now;
    while (m_Reader->GetStatus() == AVAssetReader::StatusReading)
    {
        if (CMTimeCompare(m_CurFrameTimestamp, m_CurTime) > 0)
            break;
        m_SampleBuffer = m_Reader->CopyNextSampleBuffer(*m_VideoOut);
        if (!m_SampleBuffer)
        {
            CleanupTextureCache();
            return 0;
        }
        m_CurFrameTimestamp = m_SampleBuffer->presentationTime;
    }
    if (CMTimeCompare(m_LastFrameTimestamp, m_CurFrameTimestamp) >= 0 || !m_SampleBuffer)
        return result;
    m_LastFrameTimestamp = m_CurFrameTimestamp;
    m_ImageBuffer = m_SampleBuffer->imageBuffer;
    const size_t width = m_ImageBuffer->Width(), height = m_ImageBuffer->Height();
    if (m_CacheTexture)
    {
        m_CacheTexture.reset();
        FlushCVTextureCache(m_TextureCache.get());
    }
    m_CacheTexture = m_TextureCache ? CreateTextureFromCVTextureCache(m_TextureCache.get(), m_ImageBuffer, width, height) : nullptr;
    result = m_CacheTexture ? static_cast<intptr_t>(GetTextureFromCVTextureCache(m_CacheTexture.get())) : 0;
    if (result != 0 && (OrvixSelectedRenderingAPI() == apiOpenGLES2 || OrvixSelectedRenderingAPI() == apiOpenGLES3))
    {
        host::GLCallScope scope("VideoTexture");
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(result));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    m_VideoWidth = static_cast<double>(width);
    m_VideoHeight = static_cast<double>(height);
    return result;
}

bool ShellVideoPlayer::SetAudioVolume(float volume)
{
    if (!m_PlayerReady)
        return false;
    auto mix = std::make_shared<AVAudioMix>();
    for (const std::shared_ptr<AVAssetTrack>& track : m_Asset->TracksWithMediaType(AVMediaTypeAudio))
    {
        AVAudioMixInputParameters input;
        input.trackID = track->trackID;
        input.volume = volume;
        mix->inputParameters.push_back(input);
    }
    m_PlayerItem->SetAudioMix(mix);
    return true;
}

void ShellVideoPlayer::CleanupTextureCache()
{
    m_SampleBuffer.reset();
    m_ImageBuffer.reset();
    m_CacheTexture.reset();
    m_TextureCache.reset();
}

void ShellVideoPlayer::CleanupAssetReader()
{
    if (m_Reader)
        m_Reader->CancelReading();
    m_Reader.reset();
    m_VideoOut.reset();
}

void ShellVideoPlayer::CleanupPlayer()
{
    if (m_Player)
    {
        host::NotificationCenter::Default().RemoveObserver(this, host::AVAudioSessionRouteChangeNotification);
        if (m_PlayerItem)
            m_PlayerItem->RemoveStatusObserver(this);
        m_Player->RemoveCurrentItemObserver(this);
        m_Player->Pause();
        m_Player.reset();
    }
    if (m_PlayerItem)
    {
        m_PlayerItem->RemoveNotificationObserver(AVPlayerItemDidPlayToEndTimeNotification, this);
        m_PlayerItem.reset();
    }
}

void ShellVideoPlayer::UnloadPlayer()
{
    CleanupTextureCache();
    CleanupAssetReader();
    CleanupPlayer();
    m_VideoWidth = m_VideoHeight = 0;
    m_Duration = m_CurTime = m_CurFrameTimestamp = m_LastFrameTimestamp = CMTimeZero();
    m_PlayerReady = m_AssetReady = m_ItemReady = false;
}
