#pragma once
// AVFoundation-, CoreMedia- and MediaToolbox-shaped objects over a synthetic media source. A "file" of this
// source is a short text (EncodeSyntheticMedia) telling a video track's size, duration, frame rate and data
// rate and any sine audio tracks; any other bytes, and every network URL, fail to load the "tracks" key.
// Assets load on a global queue, reading custom-scheme URLs through their resource loader's delegate; a
// player keeps its item's time from the host clock at its rate; its video output makes one BGRA picture
// per frame; audio processing taps deliver the sine blocks when a driver renders them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Media/CoreVideo.h"
#include "Host/Media/Dispatch.h"

namespace host
{
struct CMTime
{
    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;
};
enum : uint32_t
{
    kCMTimeFlags_Valid = 1,
};
CMTime CMTimeMake(int64_t value, int32_t timescale);
CMTime CMTimeMakeWithSeconds(double seconds, int32_t timescale);
double CMTimeGetSeconds(const CMTime& time);
CMTime CMTimeMultiply(const CMTime& time, int32_t multiplier);
inline bool CMTimeIsValid(const CMTime& time) { return (time.flags & kCMTimeFlags_Valid) != 0 && time.timescale > 0; }
inline CMTime CMTimeInvalid() { return CMTime{}; }
inline CMTime CMTimeZero() { return CMTimeMake(0, 1); }
int32_t CMTimeCompare(const CMTime& a, const CMTime& b);

struct CMTimeRange
{
    CMTime start;
    CMTime duration;
};
inline bool CMTimeRangeIsValid(const CMTimeRange& range) { return CMTimeIsValid(range.start) && CMTimeIsValid(range.duration); }

constexpr uint32_t FourCC(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
constexpr uint32_t kCVPixelFormatType_32ARGB = 0x00000020;

struct SyntheticMedia
{
    struct Audio
    {
        uint16_t channels = 2;
        double sampleRate = 48000.0;
        double frequency = 440.0;
        std::string language;
        bool hasFormat = true;
    };
    bool hasVideo = true;
    uint32_t width = 0, height = 0;
    double duration = 0.0;
    double frameRate = 0.0;
    double dataRate = 0.0; // bits per second
    uint32_t subtype = FourCC("avc1");
    int32_t depth = 24;
    int32_t timeScale = 600;
    bool failDecoding = false; // the item's status turns failed
    std::vector<Audio> audio;
};
std::string EncodeSyntheticMedia(const SyntheticMedia& media);
bool DecodeSyntheticMedia(const uint8_t* bytes, size_t size, SyntheticMedia* out);

// A data object over memory it does not copy; its deallocator runs when the last reference goes.
class NSData
{
public:
    NSData(void* bytes, size_t length, std::function<void(void*, size_t)> deallocator)
        : m_Bytes(bytes), m_Length(length), m_Deallocator(std::move(deallocator))
    {
    }
    ~NSData()
    {
        if (m_Deallocator)
            m_Deallocator(m_Bytes, m_Length);
    }
    NSData(const NSData&) = delete;
    NSData& operator=(const NSData&) = delete;
    const void* Bytes() const { return m_Bytes; }
    size_t Length() const { return m_Length; }

private:
    void* m_Bytes;
    size_t m_Length;
    std::function<void(void*, size_t)> m_Deallocator;
};

class AVAssetResourceLoadingRequest
{
public:
    struct ContentInformation
    {
        std::string contentType;
        uint64_t contentLength = 0;
        bool byteRangeAccessSupported = false;
    };

    AVAssetResourceLoadingRequest(std::string url, bool contentInformation, bool data, int64_t offset, int64_t length);
    const std::string& URL() const { return m_URL; }
    std::string URLScheme() const;
    ContentInformation* ContentInformationRequest() { return m_HasContentInformation ? &m_ContentInformation : nullptr; }
    bool HasDataRequest() const { return m_HasData; }
    int64_t RequestedOffset() const { return m_Offset; }
    int64_t RequestedLength() const { return m_Length; }
    bool IsCancelled() const { return m_Cancelled.load(std::memory_order_acquire); }
    void Cancel() { m_Cancelled.store(true, std::memory_order_release); }
    void RespondWithData(const std::shared_ptr<NSData>& data);
    void FinishLoading() { m_Finished.store(true, std::memory_order_release); }
    bool IsFinished() const { return m_Finished.load(std::memory_order_acquire); }
    // What the responses carried, in order (the requester keeps them until it is done).
    const std::vector<std::shared_ptr<NSData>>& Responses() const { return m_Responses; }
    uint64_t RespondedBytes() const;

private:
    std::string m_URL;
    bool m_HasContentInformation, m_HasData;
    int64_t m_Offset, m_Length;
    ContentInformation m_ContentInformation;
    std::vector<std::shared_ptr<NSData>> m_Responses;
    std::atomic<bool> m_Cancelled{false}, m_Finished{false};
};

class AVAssetResourceLoader;
class AVAssetResourceLoaderDelegate
{
public:
    virtual ~AVAssetResourceLoaderDelegate() = default;
    virtual bool ShouldWaitForLoadingOfRequestedResource(AVAssetResourceLoader* loader, AVAssetResourceLoadingRequest* request) = 0;
    virtual void DidCancelLoadingRequest(AVAssetResourceLoader* loader, AVAssetResourceLoadingRequest* request)
    {
        (void)loader;
        (void)request;
    }
};

class AVAssetResourceLoader
{
public:
    // The delegate is held weakly, as the platform does.
    void SetDelegate(const std::shared_ptr<AVAssetResourceLoaderDelegate>& delegate, DispatchQueue queue);
    std::shared_ptr<AVAssetResourceLoaderDelegate> Delegate() const;
    DispatchQueue Queue() const { return m_Queue; }

private:
    mutable std::mutex m_Lock;
    std::weak_ptr<AVAssetResourceLoaderDelegate> m_Delegate;
    DispatchQueue m_Queue = DispatchQueue::GlobalDefault;
};

struct CMFormatDescription
{
    uint32_t mediaSubtype = 0;
    uint32_t width = 0, height = 0;
    int32_t depth = 0; // the depth extension; 0 when absent
    uint16_t channelsPerFrame = 0;
    double sampleRate = 0.0;
};

extern const char* const AVMediaTypeVideo;
extern const char* const AVMediaTypeAudio;

class AVAssetTrack
{
public:
    std::string mediaType;
    int32_t trackID = 0;
    double naturalWidth = 0, naturalHeight = 0;
    int32_t naturalTimeScale = 0;
    CMTimeRange timeRange;
    float nominalFrameRate = 0;
    float estimatedDataRate = 0;
    std::string languageCode;
    std::vector<CMFormatDescription> formatDescriptions;
    double sineFrequency = 0; // audio tracks of the synthetic source
};

enum AVKeyValueStatus : int32_t
{
    AVKeyValueStatusUnknown = 0,
    AVKeyValueStatusLoading = 1,
    AVKeyValueStatusLoaded = 2,
    AVKeyValueStatusFailed = 3,
    AVKeyValueStatusCancelled = 4,
};

class AVURLAsset : public std::enable_shared_from_this<AVURLAsset>
{
public:
    static std::shared_ptr<AVURLAsset> Create(const std::string& url, bool preferPreciseDurationAndTiming);
    static uint64_t CreatedCount();

    const std::string& URL() const { return m_URL; }
    bool PrefersPreciseTiming() const { return m_Precise; }
    AVAssetResourceLoader& ResourceLoader() { return m_ResourceLoader; }
    // The completion runs on a global queue once every key has a final status.
    void LoadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> completion);
    AVKeyValueStatus StatusOfValueForKey(const std::string& key, std::string* error) const;
    bool IsPlayable() const;
    bool FailsDecoding() const;
    CMTime Duration() const;
    std::vector<std::shared_ptr<AVAssetTrack>> TracksWithMediaType(const std::string& type) const;
    std::vector<std::shared_ptr<AVAssetTrack>> Tracks() const;

private:
    explicit AVURLAsset(std::string url, bool precise) : m_URL(std::move(url)), m_Precise(precise) {}
    void Load();
    bool ReadHead(std::vector<uint8_t>* bytes, std::string* error);
    bool ReadThroughDelegate(std::vector<uint8_t>* bytes, std::string* error);

    std::string m_URL;
    bool m_Precise;
    AVAssetResourceLoader m_ResourceLoader;
    mutable std::mutex m_Lock;
    bool m_Loaded = false;
    std::string m_Error;
    SyntheticMedia m_Media;
    std::vector<std::shared_ptr<AVAssetTrack>> m_Tracks;
};

class AVMutableComposition
{
public:
    static std::shared_ptr<AVMutableComposition> Create() { return std::shared_ptr<AVMutableComposition>(new AVMutableComposition()); }
    bool InsertTimeRange(const CMTimeRange& range, const std::shared_ptr<AVURLAsset>& asset, const CMTime& at);
    void ScaleTimeRange(const CMTimeRange& range, const CMTime& duration);
    CMTime Duration() const;
    // Media seconds per second of the composition.
    double Scale() const;
    const std::shared_ptr<AVURLAsset>& Asset() const { return m_Asset; }
    std::vector<std::shared_ptr<AVAssetTrack>> TracksWithMediaType(const std::string& type) const;

private:
    AVMutableComposition() = default;
    mutable std::mutex m_Lock;
    std::shared_ptr<AVURLAsset> m_Asset;
    double m_MediaDuration = 0, m_Duration = 0;
};

// Key-value observation: a change carries whether the new value is set.
typedef std::function<void(bool newValueIsSet)> AVObserver;
typedef std::function<void()> AVNotificationHandler;

class AVPlayerItemVideoOutput
{
public:
    struct Attributes
    {
        uint32_t pixelFormat = kCVPixelFormatType_32BGRA;
        bool openGLESCompatible = false;
        bool metalCompatible = false;
        bool ioSurface = false;
    };
    // Metal-compatible pictures need the device whose textures hold them (none: plain memory).
    static std::shared_ptr<AVPlayerItemVideoOutput> Create(const Attributes& attributes, MTLDevice* device);
    static void FailCreationForTesting(bool fail);
    const Attributes& GetAttributes() const { return m_Attributes; }

private:
    friend class AVPlayerItem;
    AVPlayerItemVideoOutput() = default;
    Attributes m_Attributes;
    MTLDevice* m_Device = nullptr;
    int64_t m_LastFrame = -1;
};

struct AVAudioMixInputParameters;
class MTAudioProcessingTap;
struct AVAudioMixInputParameters
{
    int32_t trackID = 0;
    float volume = 1.0f;
    std::shared_ptr<MTAudioProcessingTap> audioTapProcessor;
};
struct AVAudioMix
{
    std::vector<AVAudioMixInputParameters> inputParameters;
};

struct AVPlayerItemTrack
{
    std::shared_ptr<AVAssetTrack> assetTrack;
    bool enabled = true;
};

extern const char* const AVAudioTimePitchAlgorithmTimeDomain;
extern const char* const AVAudioTimePitchAlgorithmVarispeed;
extern const char* const AVPlayerItemDidPlayToEndTimeNotification;
extern const char* const AVPlayerItemPlaybackStalledNotification;

class AVPlayer;
class AVPlayerItem : public std::enable_shared_from_this<AVPlayerItem>
{
public:
    enum Status : int32_t
    {
        StatusUnknown = 0,
        StatusReadyToPlay = 1,
        StatusFailed = 2,
    };
    static std::shared_ptr<AVPlayerItem> Create(const std::shared_ptr<AVMutableComposition>& composition);

    const std::shared_ptr<AVMutableComposition>& Asset() const { return m_Composition; }
    Status GetStatus() const { return static_cast<Status>(m_Status.load(std::memory_order_acquire)); }
    std::string ErrorDescription() const;
    void AddStatusObserver(const void* id, bool initial, AVObserver observer);
    void RemoveStatusObserver(const void* id);
    void AddNotificationObserver(const char* name, const void* id, AVNotificationHandler handler);
    void RemoveNotificationObserver(const char* name, const void* id);
    // The item's own time (composition time).
    CMTime CurrentTime() const;
    bool CanStepForward() const;
    void StepByCount(int32_t count);
    void SetAudioTimePitchAlgorithm(const std::string& algorithm);
    std::string AudioTimePitchAlgorithm() const;
    std::vector<AVPlayerItemTrack>& Tracks() { return m_Tracks; }
    void AddOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output);
    void RemoveOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output);
    bool HasOutput(const AVPlayerItemVideoOutput* output) const;
    void SetAudioMix(const std::shared_ptr<AVAudioMix>& mix);
    std::shared_ptr<AVAudioMix> AudioMix() const;
    // The video output's picture for an item time, when the time shows a frame the output has not given yet.
    std::shared_ptr<CVPixelBuffer> CopyPixelBufferForItemTime(AVPlayerItemVideoOutput& output, const CMTime& itemTime);
    // Posts the stalled notification (the synthetic source never stalls by itself).
    void SimulateStall();

private:
    friend class AVPlayer;
    AVPlayerItem() = default;
    void Post(const char* name);
    void BecomeReady();

    std::shared_ptr<AVMutableComposition> m_Composition;
    std::atomic<int32_t> m_Status{StatusUnknown};
    mutable std::mutex m_Lock;
    std::vector<std::pair<const void*, AVObserver>> m_StatusObservers;
    std::vector<std::tuple<std::string, const void*, AVNotificationHandler>> m_Notifications;
    std::vector<std::shared_ptr<AVPlayerItemVideoOutput>> m_Outputs;
    std::shared_ptr<AVAudioMix> m_AudioMix;
    std::string m_PitchAlgorithm;
    std::vector<AVPlayerItemTrack> m_Tracks;
    std::weak_ptr<AVPlayer> m_Player;
};

class AVPlayer : public std::enable_shared_from_this<AVPlayer>
{
public:
    enum ActionAtItemEnd : int32_t
    {
        ActionAtItemEndAdvance = 0,
        ActionAtItemEndPause = 1,
        ActionAtItemEndNone = 2,
    };
    static std::shared_ptr<AVPlayer> Create(const std::shared_ptr<AVPlayerItem>& item);

    void AddCurrentItemObserver(const void* id, bool initial, AVObserver observer);
    void RemoveCurrentItemObserver(const void* id);
    void ReplaceCurrentItem(const std::shared_ptr<AVPlayerItem>& item);
    std::shared_ptr<AVPlayerItem> CurrentItem() const;
    float Rate() const;
    void SetRate(float rate);
    void Play() { SetRate(1.0f); }
    void Pause() { SetRate(0.0f); }
    // The completion runs on a global queue: finished is false when a later seek interrupted this one.
    void SeekToTime(const CMTime& time, const CMTime& toleranceBefore, const CMTime& toleranceAfter, std::function<void(bool finished)> completion);
    void SetActionAtItemEnd(ActionAtItemEnd action);
    ActionAtItemEnd GetActionAtItemEnd() const;
    // This host has no external screens: the choice is only kept.
    void SetAllowsExternalPlayback(bool allows) { m_AllowsExternalPlayback = allows; }
    bool AllowsExternalPlayback() const { return m_AllowsExternalPlayback; }
    // Composition seconds of the current item.
    double Position() const;
    CMTime LastSeekToleranceBefore() const;
    CMTime LastSeekToleranceAfter() const;
    CMTime LastSeekTime() const;
    uint64_t SeekCount() const;

private:
    friend class AVPlayerItem;
    AVPlayer() = default;
    double PositionLocked(double now) const;
    void Anchor(double now);

    mutable std::mutex m_Lock;
    std::shared_ptr<AVPlayerItem> m_Item;
    std::vector<std::pair<const void*, AVObserver>> m_ItemObservers;
    float m_Rate = 0;
    double m_AnchorPosition = 0, m_AnchorHostTime = 0;
    ActionAtItemEnd m_Action = ActionAtItemEndPause;
    uint64_t m_SeekGeneration = 0;
    bool m_EndPosted = false;
    bool m_AllowsExternalPlayback = true;
    CMTime m_LastSeek, m_LastBefore, m_LastAfter;
};

// Reading a video track's frames in order, as sample buffers of BGRA pictures.
struct CMSampleBuffer
{
    std::shared_ptr<CVPixelBuffer> imageBuffer;
    CMTime presentationTime;
};

class AVAssetReaderTrackOutput
{
public:
    static std::shared_ptr<AVAssetReaderTrackOutput> Create(const std::shared_ptr<AVAssetTrack>& track, uint32_t pixelFormat);
    const std::shared_ptr<AVAssetTrack>& Track() const { return m_Track; }
    uint32_t PixelFormat() const { return m_PixelFormat; }
    bool alwaysCopiesSampleData = true;

private:
    friend class AVAssetReader;
    std::shared_ptr<AVAssetTrack> m_Track;
    uint32_t m_PixelFormat = 0;
    int64_t m_NextFrame = 0;
};

class AVAssetReader
{
public:
    enum Status : int32_t
    {
        StatusUnknown = 0,
        StatusReading = 1,
        StatusCompleted = 2,
        StatusFailed = 3,
        StatusCancelled = 4,
    };
    // A reader needs an asset whose tracks have loaded; otherwise none, with the reason.
    static std::shared_ptr<AVAssetReader> Create(const std::shared_ptr<AVURLAsset>& asset, std::string* error);
    void SetTimeRange(const CMTimeRange& range) { m_Range = range; }
    bool CanAddOutput(const AVAssetReaderTrackOutput& output) const;
    void AddOutput(const std::shared_ptr<AVAssetReaderTrackOutput>& output) { m_Outputs.push_back(output); }
    bool StartReading();
    void CancelReading();
    Status GetStatus() const { return m_Status; }
    std::string ErrorDescription() const { return m_Error; }
    // The next frame of the output's track within the time range; none at the end (the reader completes).
    std::shared_ptr<CMSampleBuffer> CopyNextSampleBuffer(AVAssetReaderTrackOutput& output);

private:
    std::shared_ptr<AVURLAsset> m_Asset;
    std::vector<std::shared_ptr<AVAssetReaderTrackOutput>> m_Outputs;
    CMTimeRange m_Range;
    Status m_Status = StatusUnknown;
    std::string m_Error;
};

// MediaToolbox's processing tap.
struct AudioStreamBasicDescription
{
    double sampleRate = 0;
    uint32_t formatID = FourCC("lpcm");
    uint32_t bytesPerFrame = 4;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 32;
};
struct AudioBuffer
{
    uint32_t numberChannels = 1;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};
struct AudioBufferList
{
    std::vector<AudioBuffer> buffers;
};
typedef void (*MTAudioProcessingTapInitCallback)(MTAudioProcessingTap* tap, void* clientInfo, void** tapStorageOut);
typedef void (*MTAudioProcessingTapFinalizeCallback)(MTAudioProcessingTap* tap);
typedef void (*MTAudioProcessingTapPrepareCallback)(MTAudioProcessingTap* tap, int64_t maxFrames, const AudioStreamBasicDescription* format);
typedef void (*MTAudioProcessingTapUnprepareCallback)(MTAudioProcessingTap* tap);
typedef void (*MTAudioProcessingTapProcessCallback)(MTAudioProcessingTap* tap, int64_t frames, uint32_t flags, AudioBufferList* buffers,
    int64_t* framesOut, uint32_t* flagsOut);
struct MTAudioProcessingTapCallbacks
{
    int32_t version = 0;
    void* clientInfo = nullptr;
    MTAudioProcessingTapInitCallback init = nullptr;
    MTAudioProcessingTapFinalizeCallback finalize = nullptr;
    MTAudioProcessingTapPrepareCallback prepare = nullptr;
    MTAudioProcessingTapUnprepareCallback unprepare = nullptr;
    MTAudioProcessingTapProcessCallback process = nullptr;
};
enum : uint32_t
{
    kMTAudioProcessingTapCreationFlag_PostEffects = 1,
};
// What a tap's source hands it: the samples of each channel buffer and the time range they cover.
typedef std::function<int32_t(int64_t frames, AudioBufferList& buffers, CMTimeRange& range)> MTAudioProcessingTapSource;

class MTAudioProcessingTap
{
public:
    ~MTAudioProcessingTap();
    void* Storage() const { return m_Storage; }
    uint32_t Flags() const { return m_Flags; }
    // The stand-in's driver: prepares once for the format, then processes one block of the source; the
    // channel buffers after processing (what the platform would play) are returned.
    const AudioBufferList& Render(int64_t frames, const AudioStreamBasicDescription& format, int64_t maxFrames, int64_t* framesOut);
    void SetSource(MTAudioProcessingTapSource source) { m_Source = std::move(source); }

private:
    friend int32_t MTAudioProcessingTapCreate(const MTAudioProcessingTapCallbacks&, uint32_t, std::shared_ptr<MTAudioProcessingTap>*);
    friend int32_t MTAudioProcessingTapGetSourceAudio(MTAudioProcessingTap*, int64_t, AudioBufferList*, uint32_t*, CMTimeRange*, int64_t*);
    MTAudioProcessingTapCallbacks m_Callbacks;
    uint32_t m_Flags = 0;
    void* m_Storage = nullptr;
    bool m_Prepared = false;
    MTAudioProcessingTapSource m_Source;
    std::vector<std::vector<float>> m_Channels;
    AudioBufferList m_Buffers;
};
int32_t MTAudioProcessingTapCreate(const MTAudioProcessingTapCallbacks& callbacks, uint32_t flags, std::shared_ptr<MTAudioProcessingTap>* out);
inline void* MTAudioProcessingTapGetStorage(MTAudioProcessingTap* tap) { return tap ? tap->Storage() : nullptr; }
int32_t MTAudioProcessingTapGetSourceAudio(MTAudioProcessingTap* tap, int64_t frames, AudioBufferList* buffers, uint32_t* flagsOut, CMTimeRange* range,
    int64_t* framesOut);
} // namespace host
