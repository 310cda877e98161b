/*
 * Loads a movie from a file or URL and drives its playback through the platform's player. Open
 * starts an asynchronous load, Prepare builds the composition, item and player from the result,
 * and ConfigureOutput runs once the item is set and the track data is read. Platform callbacks can
 * come on other threads, so DispatchMain moves the loader's steps to the main queue. Callers deal
 * in media time; the item's own time is shorter by m_CompositionRateMultiplier, which is how high
 * playback rates are reached.
 */
#include "Modules/Video/AVFoundationMediaLoader.h"

#include <cmath>
#include <cstring>

#include "Host/Metal/Metal.h"
#include "Modules/Video/VideoDataProvider.h"
#include "Modules/Video/VideoReadBufferPool.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Serialization/Files/FileSystem.h"

using namespace host;

// Read each time the algorithm is set, so a change reaches an existing item only at the next such
// call.
const char* PreferredTimePitchAlgorithm = AVAudioTimePitchAlgorithmTimeDomain;

namespace
{
// The platform cannot load this scheme itself, so it turns to the resource loader's delegate,
// which reads from m_DataProvider.
const char kCustomScheme[] = "orvixvideo";

// Case does not matter: "HTTPS" before the "://" counts as a network scheme. Text without "://" is
// treated as a local path.
bool IsNetworkScheme(const std::string& url)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

// Expects unescaped text, since '%' itself becomes %25. It works byte by byte, so a space (0x20)
// becomes %20 and a multi-byte character gets one escape per byte.
std::string PercentEscape(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep isalnum within its valid range. The loop ends at the zero byte, which
    // strchr would otherwise match as its own terminator.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    {
        const unsigned char c = *p;
        if (std::isalnum(c) || std::strchr("-._~/:", c) != nullptr)
            out.push_back(static_cast<char>(c));
        else
        {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

CMTimeRange WholeRange(const CMTime& duration) { return CMTimeRange{CMTimeZero(), duration}; }
} // namespace

// Divides by enlarging the timescale, which loses no precision: 900/600 (1.5 s) divided by 2
// becomes 900/1200 (0.75 s).
CMTime DivideTime(const CMTime& time, int32_t divisor)
{
    const int64_t scaled = static_cast<int64_t>(time.timescale) * divisor;
    if (divisor > 0 && CMTimeIsValid(time) && scaled > 0 && scaled <= INT32_MAX)
    {
        CMTime result = time;
        result.timescale = static_cast<int32_t>(scaled);
        return result;
    }
    // Used when the larger timescale would not fit in 32 bits, or for an invalid time or a divisor
    // that is not positive. The integer division drops the remainder, and a zero divisor gives the
    // value 0 instead of a division by zero.
    CMTime result = time;
    result.value = divisor == 0 ? 0 : time.value / divisor;
    return result;
}

// Takes the data rate per frame, rounds it to the nearest power of two and clamps it to
// 0x20000..0x1000000. With 8000000 and 30, q is 266666, which lies between 262144 and 524288 and
// nearer the lower, so the result is 262144.
uint64_t ComputeReadChunkSize(double dataRate, double frameRate)
{
    double ratio = frameRate > 0 ? dataRate / frameRate : 0.0;
    // Written as a negated test so that NaN ends up as 0 too, which the clamp then raises to the
    // minimum.
    if (!(ratio > 0))
        ratio = 0;
    const uint64_t q = static_cast<uint32_t>(std::min(ratio, 4294967295.0));
    uint64_t power = 1;
    while (power < q)
        power <<= 1;
    // A tie goes to the larger power: q = 3 lies midway between 2 and 4 and gives 4, before the
    // clamp.
    uint64_t chunk = (q - power / 2 < power - q) && q >= power / 2 ? power / 2 : power;
    return std::max<uint64_t>(0x20000, std::min<uint64_t>(0x1000000, chunk));
}

// For "ap4h" the subtype alone does not decide; the format also has to report a depth of 32.
bool FormatHasAlpha(const CMFormatDescription& format)
{
    return format.mediaSubtype == kCVPixelFormatType_32ARGB || format.mediaSubtype == kCVPixelFormatType_32BGRA ||
           (format.mediaSubtype == FourCC("ap4h") && format.depth == 32);
}

// The loader has to live in a shared_ptr, because DispatchMain, Open, Prepare and SeekTo call
// shared_from_this.
std::shared_ptr<AVFoundationMediaLoader> AVFoundationMediaLoader::Create(PlayerPriv* playerPriv, bool hasSplitAlpha)
{
    return std::shared_ptr<AVFoundationMediaLoader>(new AVFoundationMediaLoader(playerPriv, hasSplitAlpha));
}

AVFoundationMediaLoader::AVFoundationMediaLoader(PlayerPriv* playerPriv, bool hasSplitAlpha) : m_HasSplitAlpha(hasSplitAlpha), m_PlayerPriv(playerPriv) {}

AVFoundationMediaLoader::~AVFoundationMediaLoader() { Close(); }

// Close clears this callback and the others, so they have to be set again before the loader is
// reused.
void AVFoundationMediaLoader::SetErrorCallback(AVFoundationErrorCallback callback, void* target)
{
    m_ErrorCallback = callback;
    m_ErrorCallbackTarget = target;
}

void AVFoundationMediaLoader::SetReadyCallback(AVFoundationCallback callback, void* target)
{
    m_ReadyCallback = callback;
    m_ReadyCallbackTarget = target;
}

void AVFoundationMediaLoader::SetReachedEndCallback(AVFoundationCallback callback, void* target)
{
    m_ReachedEndCallback = callback;
    m_ReachedEndCallbackTarget = target;
}

// The queued step holds a strong reference, so the loader stays alive until it has run. A step
// whose turn comes after termination is dropped.
void AVFoundationMediaLoader::DispatchMain(std::function<void(AVFoundationMediaLoader&)> step)
{
    std::shared_ptr<AVFoundationMediaLoader> self = shared_from_this();
    DispatchAsync(DispatchQueue::Main, [self, step] {
        if (!self->IsTerminated())
            step(*self);
    });
}

// On the main queue the callback runs before this returns, so it may change the loader under the
// caller. From other threads it is queued.
void AVFoundationMediaLoader::ReportError(const CoreString& message)
{
    if (DispatchIsOnQueue(DispatchQueue::Main))
    {
        if (m_ErrorCallback != nullptr)
            m_ErrorCallback(m_ErrorCallbackTarget, message);
        return;
    }
    // Copied because the caller's string may be gone by the time the main queue gets to the step.
    const std::string text(message.c_str());
    DispatchMain([text](AVFoundationMediaLoader& loader) {
        if (loader.m_ErrorCallback != nullptr)
            loader.m_ErrorCallback(loader.m_ErrorCallbackTarget, CoreString(text.c_str(), kMemVideo));
    });
}

// Serves the file, or the part given by offset and size, through the loader's own resource
// delegate. An empty path, or a provider still held from an earlier open, makes the call close
// whatever is open and fail.
bool AVFoundationMediaLoader::OpenWithFile(const CoreString& path, uint64_t offset, uint64_t size)
{
    if (m_DataProvider == nullptr && !path.empty())
    {
        VideoDataFileProvider* provider = OrvixNew<VideoDataFileProvider>(kMemVideo);
        if (provider->Open(path.c_str(), offset, size))
        {
            {
                // The provider has to be in place before Open, which attaches the delegate only if
                // there is one. From here on Close deletes it.
                SimpleLock::AutoLock lock(m_DataProviderLock);
                m_DataProvider = provider;
            }
            if (Open(std::string(kCustomScheme) + "://" + PercentEscape(path.c_str())))
                return true;
        }
        else
            OrvixDelete(provider, kMemVideo);
    }
    // Close resets m_Status to 0, so the failure value goes in afterwards. It also drops the error
    // callback, so this failure shows only in the return value and the status.
    Close();
    m_Status = 2;
    return false;
}

bool AVFoundationMediaLoader::OpenWithURL(const CoreString& text)
{
    if (!text.empty())
    {
        std::string url(text.c_str());
        if (url.find('\\') != std::string::npos)
        {
            WarningStringFormat("URL passed to VideoPlayer contains '\\' which is explicitly forbidden by RFC 2396. They were changed to '/'.\n%s\n", url.c_str());
            for (char& c : url)
                if (c == '\\')
                    c = '/';
        }
        bool opened = false;
        if (IsNetworkScheme(url))
            opened = Open(url);
        else
        {
            std::string path = url;
            if (path.size() >= 7)
            {
                std::string head = path.substr(0, 7);
                for (char& c : head)
                    if (c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c - 'A' + 'a');
                if (head == "file://")
                    path = path.substr(7);
            }
            const CoreString absolute = FileSystemToAbsolutePath(path.c_str());
            opened = Open("file://" + PercentEscape(absolute.c_str()));
        }
        if (opened)
            return true;
    }
    Close();
    m_Status = 2;
    return false;
}

bool AVFoundationMediaLoader::SchemeSupported(const std::string& scheme) { return scheme == kCustomScheme; }

// Starts loading and returns without waiting for it; true means only that the load has begun, and
// later failures come through ReportError. It refuses while an asset is set.
bool AVFoundationMediaLoader::Open(const std::string& url)
{
    if (m_Asset)
        return false;
    std::shared_ptr<AVURLAsset> asset;
    DispatchSync(DispatchQueue::Main, [&] {
        if (!IsTerminated())
            asset = AVURLAsset::Create(url, true);
    });
    if (!asset)
        return false;
    m_Asset = asset;
    if (m_DataProvider != nullptr)
        asset->ResourceLoader().SetDelegate(shared_from_this(), DispatchQueue::GlobalHigh);
    m_PlayerReady = m_PlayerItemReady = m_AssetTracksReady = false;
    m_ReadChunkSize = 0;
    m_TrackWidth = m_TrackHeight = 0;
    m_Duration = m_FrameRate = 0;
    m_SourceHasAlpha = false;
    m_Initialized = true;
    std::vector<std::string> keys = {"tracks", "playable"};
    // For a network URL the load does not wait for the duration.
    if (!IsNetworkScheme(url))
        keys.push_back("duration");
    // Held weakly, so that a pending load does not keep a released loader alive.
    std::weak_ptr<AVFoundationMediaLoader> weak = shared_from_this();
    asset->LoadValuesAsynchronouslyForKeys(keys, [weak, asset, keys] {
        if (std::shared_ptr<AVFoundationMediaLoader> self = weak.lock())
            self->DispatchMain([asset, keys](AVFoundationMediaLoader& loader) { loader.Prepare(asset, keys); });
    });
    return true;
}

// Second stage, on the main queue once the requested keys have settled. Each key is checked by
// itself, since the completion handler also runs when some of them failed.
void AVFoundationMediaLoader::Prepare(const std::shared_ptr<AVURLAsset>& asset, const std::vector<std::string>& keys)
{
    if (asset != m_Asset)
        return; // a load that a reload or a close overtook
    for (const std::string& key : keys)
    {
        std::string error;
        if (asset->StatusOfValueForKey(key, &error) == AVKeyValueStatusLoaded)
            continue;
        const std::string url = asset->URL();
        // Failed "tracks" loads are retried by opening the same URL again, up to four times; the
        // fifth failure in a row is reported. Other keys fail at once, without touching the
        // counter.
        if (key == "tracks" && ++m_FailedLoadTracksAttempts <= 4)
        {
            // Open refuses while an asset is set, so the old one is let go first. The URL was
            // copied above for this reason.
            m_Asset.reset();
            if (Open(url))
                return;
        }
        m_Status = 2;
        ReportError(FormatString("Player failed to load \"%s\"", url.c_str()));
        return;
    }
    m_FailedLoadTracksAttempts = 0;
    if (!asset->IsPlayable())
        WarningString("Video may not be playable.");
    m_Composition = AVMutableComposition::Create();
    const CMTime duration = asset->Duration();
    m_Composition->InsertTimeRange(WholeRange(duration), asset, CMTimeZero());
    // The composition starts at half the asset's length; ReadTracks scales it to the full length
    // of the video track when the item is ready to play.
    m_Composition->ScaleTimeRange(WholeRange(m_Composition->Duration()), DivideTime(duration, 2));
    m_PlayerItem = AVPlayerItem::Create(m_Composition);
    if (!m_PlayerItem)
    {
        ReportError(FormatString("Player failed to create playback item for [%s]", asset->URL().c_str()));
        return;
    }
    m_PlayerItem->SetAudioTimePitchAlgorithm(PreferredTimePitchAlgorithm);
    std::weak_ptr<AVFoundationMediaLoader> weak = shared_from_this();
    // The observation runs on the platform's thread: it works on the objects it was registered for, not on
    // the loader's fields, which the main thread may be clearing.
    std::weak_ptr<AVPlayerItem> weakItem = m_PlayerItem;
    std::weak_ptr<AVMutableComposition> weakComposition = m_Composition;
    std::weak_ptr<AVURLAsset> weakAsset = asset;
    m_PlayerItem->AddStatusObserver(this, true, [weak, weakItem, weakComposition, weakAsset](bool) {
        std::shared_ptr<AVFoundationMediaLoader> self = weak.lock();
        std::shared_ptr<AVPlayerItem> item = weakItem.lock();
        std::shared_ptr<AVMutableComposition> composition = weakComposition.lock();
        std::shared_ptr<AVURLAsset> observed = weakAsset.lock();
        if (self && item && composition && observed)
            self->ObserveItemStatus(*item, *composition, *observed);
    });
    // The end and stall steps read main-thread state, so both run on the main queue.
    m_PlayerItem->AddNotificationObserver(AVPlayerItemDidPlayToEndTimeNotification, this, [weak] {
        if (std::shared_ptr<AVFoundationMediaLoader> self = weak.lock())
            self->DispatchMain([](AVFoundationMediaLoader& loader) { loader.PlayerReachedEnd(); });
    });
    m_PlayerItem->AddNotificationObserver(AVPlayerItemPlaybackStalledNotification, this, [weak] {
        if (std::shared_ptr<AVFoundationMediaLoader> self = weak.lock())
            self->DispatchMain([](AVFoundationMediaLoader& loader) { loader.HandleStallNotification(); });
    });
    m_Player = AVPlayer::Create(nullptr);
    if (!m_Player)
    {
        ReportError(FormatString("Player failed to initialize with [%s]", asset->URL().c_str()));
        return;
    }
    // The player starts without an item and is observed before it gets one, so the replacement
    // below is what triggers ObservePlayerCurrentItem and sets m_PlayerItemReady.
    m_Player->AddCurrentItemObserver(this, true, [weak](bool set) {
        if (std::shared_ptr<AVFoundationMediaLoader> self = weak.lock())
            self->ObservePlayerCurrentItem(set);
    });
    m_Player->ReplaceCurrentItem(m_PlayerItem);
}

// Runs inside the status observation and takes the item, composition and asset as arguments
// instead of reading the fields. Without a video track it reports an error and never sets
// m_AssetTracksReady, so the output is not configured.
void AVFoundationMediaLoader::ReadTracks(AVPlayerItem& item, AVMutableComposition& composition, const AVURLAsset& asset)
{
    const std::vector<std::shared_ptr<AVAssetTrack>> video = asset.TracksWithMediaType(AVMediaTypeVideo);
    if (video.empty())
    {
        ReportError(FormatString("No video tracks found in %s", asset.URL().c_str()));
        return;
    }
    const AVAssetTrack& track = *video[0];
    // The format's dimensions win over the track's natural size. Without a format there is nothing
    // to tell alpha from, so the source counts as opaque.
    if (!track.formatDescriptions.empty())
    {
        m_TrackWidth = track.formatDescriptions[0].width;
        m_TrackHeight = track.formatDescriptions[0].height;
        m_SourceHasAlpha = FormatHasAlpha(track.formatDescriptions[0]);
    }
    else
    {
        m_TrackWidth = track.naturalWidth;
        m_TrackHeight = track.naturalHeight;
        m_SourceHasAlpha = false;
    }
    m_TimeScale = track.naturalTimeScale;
    m_Duration = CMTimeGetSeconds(track.timeRange.duration);
    m_FrameRate = track.nominalFrameRate;
    m_ReadChunkSize = ComputeReadChunkSize(track.estimatedDataRate, track.nominalFrameRate);
    // From here on item time equals media time, which matches the full length set by the next
    // line; a divisor of 1 leaves the duration as it is.
    m_CompositionRateMultiplier = 1;
    composition.ScaleTimeRange(WholeRange(composition.Duration()), DivideTime(track.timeRange.duration, 1));
    item.SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmVarispeed);
    item.SetAudioTimePitchAlgorithm(PreferredTimePitchAlgorithm);
    // Stored last, with release order, so that a thread which sees the flag set also sees the
    // size, duration and rates written above.
    m_AssetTracksReady.store(true, std::memory_order_release);
}

void AVFoundationMediaLoader::ObserveItemStatus(AVPlayerItem& item, AVMutableComposition& composition, const AVURLAsset& asset)
{
    const bool before = m_PlayerItemReady && m_AssetTracksReady;
    const AVPlayerItem::Status status = item.GetStatus();
    if (status == AVPlayerItem::StatusFailed)
        ReportError(FormatString("Error decoding %s\n%s", asset.URL().c_str(), item.ErrorDescription().c_str()));
    else if (status == AVPlayerItem::StatusReadyToPlay && !m_AssetTracksReady)
        ReadTracks(item, composition, asset);
    // ConfigureOutput needs both flags, and they can be set in either order. Whichever observer
    // completes the pair queues the step; if both do, the second run stops at the first test in
    // ConfigureOutput.
    if (!before && m_PlayerItemReady && m_AssetTracksReady)
        DispatchMain([](AVFoundationMediaLoader& loader) { loader.ConfigureOutput(); });
}

void AVFoundationMediaLoader::ObservePlayerCurrentItem(bool newValueIsSet)
{
    const bool before = m_PlayerItemReady && m_AssetTracksReady;
    if (newValueIsSet)
        m_PlayerItemReady = true;
    if (!before && m_PlayerItemReady && m_AssetTracksReady)
        DispatchMain([](AVFoundationMediaLoader& loader) { loader.ConfigureOutput(); });
}

// Last stage before the loader is ready, on the main queue. The first test makes a repeated call,
// or one that comes after Close, do nothing.
void AVFoundationMediaLoader::ConfigureOutput()
{
    if (m_VideoOutput || !m_PlayerItem)
        return;
    AVPlayerItemVideoOutput::Attributes attributes;
    attributes.pixelFormat = kCVPixelFormatType_32BGRA;
    attributes.openGLESCompatible = true;
    attributes.ioSurface = true;
    attributes.metalCompatible = true;
    GfxDevice* device = GetGfxDevicePtr();
    // The Metal device is passed only when the engine renders with Metal; other renderers get a
    // null device.
    MTLDevice* metal = device != nullptr && device->GetRenderer() == kGfxRendererMetal ? MTLCreateSystemDefaultDevice() : nullptr;
    m_VideoOutput = AVPlayerItemVideoOutput::Create(attributes, metal);
    if (!m_VideoOutput)
    {
        ReportError(CoreString("Player failed to create video output.", kMemVideo));
        return;
    }
    m_PlayerItem->AddOutput(m_VideoOutput);
    ConfigureAudioOutput();
    bool first = true;
    // Only the first video track stays enabled, the same one ReadTracks takes the size and rates
    // from when the lists share their order.
    for (AVPlayerItemTrack& track : m_PlayerItem->Tracks())
        if (track.assetTrack->mediaType == AVMediaTypeVideo)
        {
            track.enabled = first;
            first = false;
        }
    // Set before the callback, so that Play, SetLoop and the other calls that need a ready player
    // work from inside it.
    m_PlayerReady = true;
    if (m_ReadyCallback != nullptr)
        m_ReadyCallback(m_ReadyCallbackTarget);
    // A Play made before the player was ready only recorded the wish; it is carried out here. The
    // flag is read after the callback, so a Pause or Close made there counts.
    if (m_ShouldStartPlaying)
        Play();
}

// Tears the platform objects down and puts the loader back to its unopened state, callbacks
// included. The tests for null let it run at any stage of loading, and a second time.
void AVFoundationMediaLoader::Close()
{
    if (m_Player)
        m_Player->Pause();
    if (m_PlayerItem)
        m_PlayerItem->RemoveStatusObserver(this);
    // Taken off before the item is replaced with null below, so the teardown does not come back as
    // a change of item.
    if (m_Player)
        m_Player->RemoveCurrentItemObserver(this);
    if (m_PlayerItem)
    {
        m_PlayerItem->RemoveNotificationObserver(AVPlayerItemDidPlayToEndTimeNotification, this);
        m_PlayerItem->RemoveNotificationObserver(AVPlayerItemPlaybackStalledNotification, this);
    }
    if (m_Asset)
        m_Asset->ResourceLoader().SetDelegate(nullptr, DispatchQueue::GlobalHigh);
    if (m_PlayerItem && m_VideoOutput)
        m_PlayerItem->RemoveOutput(m_VideoOutput);
    if (m_Player)
        m_Player->ReplaceCurrentItem(nullptr);
    m_AudioTaps.clear();
    m_VideoOutput.reset();
    m_Asset.reset();
    m_PlayerItem.reset();
    m_Composition.reset();
    m_CompositionRateMultiplier = 0;
    m_PendingSeekTime = CMTimeInvalid();
    m_ChangingCompositionRateMultiplier = false;
    m_Player.reset();
    {
        // The resource delegate reads through the provider on another queue. The lock lets a read
        // in progress finish, and later ones find null.
        SimpleLock::AutoLock lock(m_DataProviderLock);
        OrvixDelete(m_DataProvider, kMemVideo);
        m_DataProvider = nullptr;
    }
    m_TrackWidth = m_TrackHeight = 0;
    m_Duration = 0;
    m_SourceHasAlpha = false;
    m_PlayerReady = m_PlayerItemReady = m_AssetTracksReady = false;
    m_FailedLoadTracksAttempts = 0;
    m_ShouldStartPlaying = false;
    m_Status = 0;
    m_Looping = false;
    m_ErrorCallback = nullptr;
    m_ReadyCallback = m_ReachedEndCallback = m_SeekCompletedCallback = nullptr;
    m_ErrorCallbackTarget = m_ReadyCallbackTarget = m_ReachedEndCallbackTarget = m_SeekCompletedCallbackTarget = nullptr;
    m_Initialized = false;
}

bool AVFoundationMediaLoader::IsReady() const { return m_Player && m_PlayerReady; }

// Needs the caller's wish as well as a moving player; a player rate of 0 counts as not playing.
bool AVFoundationMediaLoader::IsPlaying() const { return IsReady() && m_Player->Rate() != 0 && m_ShouldStartPlaying; }

void AVFoundationMediaLoader::Play()
{
    if (IsReady())
    {
        // A stored rate of 0 would leave the player standing still, so Play turns it into normal
        // speed.
        if (m_PlaybackRate == 0)
            m_PlaybackRate = 1;
        SetEffectivePlayerRate(m_PlaybackRate);
    }
    m_ShouldStartPlaying = true;
}

void AVFoundationMediaLoader::Pause()
{
    if (m_Player)
        m_Player->Pause();
    m_ShouldStartPlaying = false;
}

void AVFoundationMediaLoader::Stop()
{
    if (IsReady())
    {
        m_Player->Pause();
        SeekTo(CMTimeZero(), true, nullptr, nullptr, CMTimeZero(), CMTimeZero());
    }
    m_ShouldStartPlaying = false;
}

// Takes media time and converts it to item time: with a multiplier of 4, a seek to 12 s goes to 3
// s in the item. With doCallbacks false the stored completion callback is left as it is.
void AVFoundationMediaLoader::SeekTo(const CMTime& time, bool doCallbacks, AVFoundationCallback completion, void* completionTarget, const CMTime& toleranceBefore,
    const CMTime& toleranceAfter)
{
    if (doCallbacks)
    {
        m_SeekCompletedCallback = completion;
        m_SeekCompletedCallbackTarget = completionTarget;
    }
    // Recorded even without a player. While it is valid, SetEffectivePlayerRate seeks to this time
    // instead of the current position.
    m_PendingSeekTime = time;
    if (!m_Player)
        return;
    std::weak_ptr<AVFoundationMediaLoader> weak = shared_from_this();
    m_Player->SeekToTime(DivideTime(time, m_CompositionRateMultiplier), toleranceBefore, toleranceAfter, [weak, doCallbacks](bool finished) {
        std::shared_ptr<AVFoundationMediaLoader> self = weak.lock();
        // A seek that did not finish, for example because a newer one replaced it, must not clear
        // the pending time that the newer one still uses.
        if (!finished || !self)
            return;
        self->DispatchMain([doCallbacks](AVFoundationMediaLoader& loader) {
            loader.m_PendingSeekTime = CMTimeInvalid();
            // The multiplier cannot change again while a change is under way, so a rate set in the
            // meantime is applied now.
            if (loader.m_ChangingCompositionRateMultiplier)
            {
                loader.m_ChangingCompositionRateMultiplier = false;
                loader.SetEffectivePlayerRate(loader.m_PlaybackRate);
            }
            if (doCallbacks && loader.m_SeekCompletedCallback != nullptr)
                loader.m_SeekCompletedCallback(loader.m_SeekCompletedCallbackTarget);
        });
    });
}

void AVFoundationMediaLoader::SeekTo(const CMTime& time) { SeekTo(time, false, nullptr, nullptr, CMTimeZero(), CMTimeZero()); }

bool AVFoundationMediaLoader::CanStep() const { return m_PlayerItem && m_PlayerItem->CanStepForward(); }

void AVFoundationMediaLoader::StepForwards()
{
    if (CanStep())
        m_PlayerItem->StepByCount(1);
}

void AVFoundationMediaLoader::SetPlaybackRate(float rate)
{
    // Stored even when nothing is playing, so that the next Play uses it.
    m_PlaybackRate = rate;
    if (IsReady() && m_ShouldStartPlaying)
        SetEffectivePlayerRate(rate);
}

// Has no effect before the player is ready, and Close resets it. With looping on, the player takes
// no action at the end, and PlayerReachedEnd seeks back to zero.
void AVFoundationMediaLoader::SetLoop(bool loop)
{
    if (!IsReady())
        return;
    m_Looping = loop;
    m_Player->SetActionAtItemEnd(loop ? AVPlayer::ActionAtItemEndNone : AVPlayer::ActionAtItemEndPause);
}

uint32_t AVFoundationMediaLoader::GetWidth() const
{
    if (!m_AssetTracksReady)
        return 0;
    const uint32_t width = static_cast<uint32_t>(m_TrackWidth);
    // With split alpha the reported width is half the track's, so 3840 gives 1920; the height is
    // not halved.
    return m_HasSplitAlpha ? width >> 1 : width;
}

uint32_t AVFoundationMediaLoader::GetHeight() const { return m_AssetTracksReady ? static_cast<uint32_t>(m_TrackHeight) : 0; }

int32_t AVFoundationMediaLoader::GetPixelFormat() const
{
    // Split alpha gives 1 even before the tracks are read. Otherwise the answer is 0 until then,
    // and depends on the source's format afterwards.
    if (m_HasSplitAlpha)
        return 1;
    return m_AssetTracksReady && m_SourceHasAlpha ? 1 : 0;
}

CMTime AVFoundationMediaLoader::GetCurrentTime() const
{
    if (!IsReady())
        return CMTimeZero();
    // During a change of multiplier the item's time may still belong to the old scale, so the
    // target of the pending seek is reported instead.
    if (m_ChangingCompositionRateMultiplier)
        return m_PendingSeekTime;
    // The reverse of the division in SeekTo: item time 3 s with a multiplier of 4 is media time 12
    // s.
    return CMTimeMultiply(m_PlayerItem->CurrentTime(), m_CompositionRateMultiplier);
}

std::shared_ptr<CVPixelBuffer> AVFoundationMediaLoader::CopyPixelBufferForItemTime(const CMTime& mediaTime)
{
    if (!m_VideoOutput || !m_PlayerItem)
        return nullptr;
    return m_PlayerItem->CopyPixelBufferForItemTime(*m_VideoOutput, DivideTime(mediaTime, m_CompositionRateMultiplier));
}

// Reaches high speeds by shortening the composition and running the player more slowly. At rate 4
// the multiplier becomes 4, a 60 s clip is squeezed into 15 s, and the player runs at 1.
void AVFoundationMediaLoader::SetEffectivePlayerRate(float rate)
{
    if (!m_Player)
        return;
    if (!m_Composition)
    {
        m_Player->SetRate(rate);
        return;
    }
    const int32_t current = std::max(1, m_CompositionRateMultiplier);
    const float speed = std::fabs(rate);
    int32_t multiplier = current;
    float playerRate = rate / static_cast<float>(current);
    // The gap between the two limits keeps small changes of rate from rescaling each time. With a
    // multiplier of 4, speeds above 2 and up to 8 keep it; 2 lowers it to 2, and anything above 8
    // raises it.
    if (!m_ChangingCompositionRateMultiplier && ((current >= 2 && speed <= static_cast<float>(current / 2)) || speed > 2.0f * static_cast<float>(current)))
    {
        // Takes the power of two nearest to the speed on a log scale: log2(3) is about 1.58, which
        // rounds to 2 and gives 4, with a player rate of 0.75. Speeds below 1, and 0 itself, give
        // 1.
        multiplier = 1 << static_cast<int32_t>(std::floor(std::max(std::log2(speed), 0.0f) + 0.5f));
        playerRate = rate / static_cast<float>(multiplier);
    }
    // Nothing would change, so the pause and seek below are skipped.
    if (multiplier == current && m_Player->Rate() == playerRate)
        return;
    m_Player->Pause();
    // Taken in media time with the old multiplier, before the rescale: 12 s at multiplier 1
    // becomes a seek to 3 s at multiplier 4. A seek already pending keeps its target.
    if (!CMTimeIsValid(m_PendingSeekTime))
        m_PendingSeekTime = CMTimeMultiply(m_PlayerItem->CurrentTime(), current);
    if (multiplier != m_CompositionRateMultiplier)
    {
        m_CompositionRateMultiplier = multiplier;
        m_ChangingCompositionRateMultiplier = true;
        m_Composition->ScaleTimeRange(WholeRange(m_Composition->Duration()), DivideTime(m_Asset->Duration(), multiplier));
        m_PlayerItem->SetAudioTimePitchAlgorithm(AVAudioTimePitchAlgorithmVarispeed);
        m_PlayerItem->SetAudioTimePitchAlgorithm(PreferredTimePitchAlgorithm);
    }
    // Half a second of playback at the requested speed, in item time: rate 4 with a multiplier of
    // 4 allows 0.5 s. The slack lies in the direction of play, so the seek does not land behind
    // the current position; at rate 0 it is zero.
    const CMTime tolerance = CMTimeMakeWithSeconds(speed * 0.5 / m_CompositionRateMultiplier, GetTimeScale());
    const CMTime none = CMTimeZero();
    if (rate > 0)
        SeekTo(m_PendingSeekTime, false, nullptr, nullptr, none, tolerance);
    else if (rate < 0)
        SeekTo(m_PendingSeekTime, false, nullptr, nullptr, tolerance, none);
    else
        SeekTo(m_PendingSeekTime, false, nullptr, nullptr, tolerance, tolerance);
    // Comes last because the player was paused above for the rescale and the seek.
    m_Player->SetRate(playerRate);
}

void AVFoundationMediaLoader::PlayerReachedEnd()
{
    // While the multiplier is changing, an end notice does not count as reaching the end of the
    // movie.
    if (m_ChangingCompositionRateMultiplier)
        return;
    if (m_Looping)
        SeekTo(CMTimeZero());
    // Called at each pass through the end, also when looping.
    if (m_ReachedEndCallback != nullptr)
        m_ReachedEndCallback(m_ReachedEndCallbackTarget);
}

// Seeks to the position already reached, with zero tolerance and without touching the stored seek
// callback.
void AVFoundationMediaLoader::HandleStallNotification()
{
    const CMTime now = GetCurrentTime();
    WarningStringFormat("Video playback stalled at %.2fs. Forcing resume.\n\nUnable to maintain real-time playback of clip.", CMTimeGetSeconds(now));
    SeekTo(now);
}

// Answers the platform's reads for the custom scheme, on the queue given in Open. True means the
// request was handled here; a foreign scheme, or a read that yields nothing, gives false.
bool AVFoundationMediaLoader::ShouldWaitForLoadingOfRequestedResource(AVAssetResourceLoader*, AVAssetResourceLoadingRequest* request)
{
    if (request->URLScheme() != kCustomScheme)
        return false;
    if (AVAssetResourceLoadingRequest::ContentInformation* info = request->ContentInformationRequest())
    {
        info->contentType = "public.mpeg-4";
        // Close may delete the provider at the same time, so it is tested and used under the lock;
        // once it is gone the length is 0.
        SimpleLock::AutoLock lock(m_DataProviderLock);
        info->contentLength = m_DataProvider != nullptr ? m_DataProvider->GetSize() : 0;
        info->byteRangeAccessSupported = true;
    }
    if (!request->HasDataRequest())
    {
        request->FinishLoading();
        return true;
    }
    const uint64_t requested = static_cast<uint64_t>(std::max<int64_t>(0, request->RequestedLength()));
    uint64_t remaining = requested;
    uint64_t position = static_cast<uint64_t>(std::max<int64_t>(0, request->RequestedOffset()));
    const uint64_t chunk = m_ReadChunkSize;
    // The chunk size is 0 until ReadTracks has run, so early requests use pieces of 4 MiB with a
    // limit of 8 MiB. Later a chunk of 262144 gives a limit of 2 MiB.
    const uint64_t piece = chunk != 0 ? chunk : 0x400000;
    const uint64_t limit = chunk != 0 ? 8 * chunk : 0x800000;
    do
    {
        const uint64_t count = std::min(piece, remaining);
        void* buffer = VideoReadBufferAcquire(count);
        uint64_t read = 0;
        {
            // Locked for one piece at a time, so Close waits for a single read at most, not for
            // the whole request.
            SimpleLock::AutoLock lock(m_DataProviderLock);
            if (m_DataProvider != nullptr)
                read = m_DataProvider->ReadAt(position, count, buffer);
        }
        // The data object takes over the buffer and gives it back to the pool when its last holder
        // lets go, also on the early return below.
        auto data = std::make_shared<NSData>(buffer, static_cast<size_t>(read), [](void* bytes, size_t length) { VideoReadBufferRelease(bytes, length); });
        if (read == 0 && count != 0)
            return false;
        request->RespondWithData(data);
        // A short read does not end the loop: the rest is asked for from the new position. A
        // request for zero bytes stops here on its first pass, since both counts are 0.
        if (read == remaining || request->IsCancelled())
            break;
        remaining -= read;
        position += read;
    } while (requested - remaining < limit);
    // Also reached when the limit ended the loop, so a long request is finished with only part of
    // its bytes delivered.
    request->FinishLoading();
    return true;
}
