/*
 * Plays, steps and reads media whose frames and sound are computed rather than decoded, behind an
 * interface shaped like Apple's AVFoundation. An asset starts with a short text header; Load
 * parses it into tracks, which a composition, a player item and a player wrap in turn, while
 * AVAssetReader walks the same tracks frame by frame. The player derives its position from an
 * anchor, the host time and the rate whenever it is asked. Assets, compositions, items and players
 * each have their own lock, and observers and handlers are called only after it is released.
 */
#include "Host/Media/AVFoundation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <tuple>

#include "Host/Platform/HostClock.h"

namespace host
{
const char* const AVMediaTypeVideo = "vide";
const char* const AVMediaTypeAudio = "soun";
const char* const AVAudioTimePitchAlgorithmTimeDomain = "TimeDomain";
const char* const AVAudioTimePitchAlgorithmVarispeed = "Varispeed";
const char* const AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
const char* const AVPlayerItemPlaybackStalledNotification = "AVPlayerItemPlaybackStalledNotification";

namespace
{
constexpr int32_t kPositionTimeScale = 1000000000;
const char kSyntheticMagic[] = "ORVIX-SYNTHETIC-MEDIA 1\n";
// Both ways of reading an asset stop after this many bytes, so the magic line and the whole text
// header must fit within them.
constexpr size_t kHeadBytes = 4096;

std::string LowerScheme(const std::string& url)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos)
        return std::string();
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned value = 0;
        // An escape needs two characters after the '%': "%20" becomes a space, while "%zz" or a
        // "%4" at the very end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && std::sscanf(text.c_str() + i + 1, "%2x", &value) == 1)
        {
            out.push_back(static_cast<char>(value));
            i += 2;
        }
        else
            out.push_back(text[i]);
    }
    return out;
}

std::atomic<uint64_t> s_AssetsCreated{0};

// Blue counts frames, green and red the column and row.
void FillSyntheticFrame(CVPixelBuffer& buffer, int64_t frame)
{
    uint8_t* bytes = buffer.BaseAddress();
    for (size_t y = 0; y < buffer.Height(); ++y)
        for (size_t x = 0; x < buffer.Width(); ++x)
        {
            // Rows are stepped by BytesPerRow because a buffer may pad them beyond width times 4.
            // The casts below keep the low eight bits: frame 300 is stored as 44 and column 256 as
            // 0.
            uint8_t* p = bytes + y * buffer.BytesPerRow() + x * 4;
            p[0] = static_cast<uint8_t>(frame);
            p[1] = static_cast<uint8_t>(x);
            p[2] = static_cast<uint8_t>(y);
            p[3] = 255;
        }
}
std::atomic<bool> s_FailOutputCreation{false};
} // namespace

CMTime CMTimeMake(int64_t value, int32_t timescale) { return CMTime{value, timescale, kCMTimeFlags_Valid, 0}; }

CMTime CMTimeMakeWithSeconds(double seconds, int32_t timescale)
{
    // NaN, infinity or a timescale of zero or less gives the invalid time. Anything else is
    // rounded to the nearest tick: 1.5 seconds at timescale 600 gives the value 900.
    if (!std::isfinite(seconds) || timescale <= 0)
        return CMTimeInvalid();
    return CMTimeMake(static_cast<int64_t>(std::llround(seconds * timescale)), timescale);
}

double CMTimeGetSeconds(const CMTime& time) { return CMTimeIsValid(time) ? static_cast<double>(time.value) / time.timescale : NAN; }

CMTime CMTimeMultiply(const CMTime& time, int32_t multiplier)
{
    if (!CMTimeIsValid(time))
        return time;
    CMTime result = time;
    result.value = time.value * multiplier;
    return result;
}

int32_t CMTimeCompare(const CMTime& a, const CMTime& b)
{
    const bool va = CMTimeIsValid(a), vb = CMTimeIsValid(b);
    // An invalid time sorts before any valid one, and two invalid times count as equal.
    if (!va || !vb)
        return va == vb ? 0 : (va ? 1 : -1);
    // Cross-multiplying compares the fractions without dividing: 1/2 against 300/600 gives 600 on
    // both sides, so they are equal. The 128-bit type holds any product of a 64-bit value and a
    // 32-bit timescale.
    const __int128 left = static_cast<__int128>(a.value) * b.timescale, right = static_cast<__int128>(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

std::string EncodeSyntheticMedia(const SyntheticMedia& media)
{
    std::ostringstream out;
    // Seventeen significant digits let a double come back from the text unchanged.
    out.precision(17);
    out << kSyntheticMagic;
    if (media.hasVideo)
        out << "video " << media.width << ' ' << media.height << ' ' << media.duration << ' ' << media.frameRate << ' ' << media.dataRate << ' '
            << media.subtype << ' ' << media.depth << ' ' << media.timeScale << '\n';
    else
        out << "length " << media.duration << '\n';
    // An empty language is written as "-" because the parser splits fields at white space and
    // would find nothing to read there. For the same reason a language must not contain a space.
    for (const SyntheticMedia::Audio& audio : media.audio)
        out << "audio " << audio.channels << ' ' << audio.sampleRate << ' ' << audio.frequency << ' ' << (audio.hasFormat ? 1 : 0) << ' '
            << (audio.language.empty() ? "-" : audio.language) << '\n';
    if (media.failDecoding)
        out << "fail-decoding\n";
    return out.str();
}

// Parses the text that EncodeSyntheticMedia writes. The result is assigned only after every check
// has passed, so on false the caller's value is untouched; Load counts on this when it stores the
// media of a failed asset.
bool DecodeSyntheticMedia(const uint8_t* bytes, size_t size, SyntheticMedia* out)
{
    const size_t magic = sizeof(kSyntheticMagic) - 1;
    if (bytes == nullptr || size < magic || std::memcmp(bytes, kSyntheticMagic, magic) != 0)
        return false;
    SyntheticMedia media;
    // Only a "video" line turns this on. Media without video gives its duration in a "length" line
    // instead.
    media.hasVideo = false;
    // The text ends at the first NUL: what follows is the file's padding.
    const char* text = reinterpret_cast<const char*>(bytes) + magic;
    // The bound lets the text run right up to the end of the bytes with no NUL after it.
    std::istringstream in(std::string(text, strnlen(text, size - magic)));
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "video")
        {
            media.hasVideo = true;
            fields >> media.width >> media.height >> media.duration >> media.frameRate >> media.dataRate >> media.subtype >> media.depth >> media.timeScale;
            // The negated comparisons also turn away NaN, which a test such as "duration <= 0"
            // would let through.
            if (!fields || media.width == 0 || media.height == 0 || media.width > 16384 || media.height > 16384 || !(media.duration > 0) ||
                !(media.frameRate > 0) || media.timeScale <= 0)
                return false;
        }
        else if (kind == "length")
        {
            fields >> media.duration;
            if (!fields || !(media.duration > 0))
                return false;
        }
        else if (kind == "audio")
        {
            SyntheticMedia::Audio audio;
            int hasFormat = 1;
            fields >> audio.channels >> audio.sampleRate >> audio.frequency >> hasFormat >> audio.language;
            if (!fields || audio.channels > 32 || !(audio.sampleRate >= 0) || audio.sampleRate > 384000)
                return false;
            audio.hasFormat = hasFormat != 0;
            if (audio.language == "-")
                audio.language.clear();
            media.audio.push_back(audio);
        }
        else if (kind == "fail-decoding")
            media.failDecoding = true;
        else if (!kind.empty())
            return false;
    }
    if (!(media.duration > 0))
        return false;
    *out = media;
    return true;
}

AVAssetResourceLoadingRequest::AVAssetResourceLoadingRequest(std::string url, bool contentInformation, bool data, int64_t offset, int64_t length)
    : m_URL(std::move(url)), m_HasContentInformation(contentInformation), m_HasData(data), m_Offset(offset), m_Length(length)
{
}

std::string AVAssetResourceLoadingRequest::URLScheme() const
{
    const size_t colon = m_URL.find("://");
    return colon == std::string::npos ? std::string() : m_URL.substr(0, colon);
}

void AVAssetResourceLoadingRequest::RespondWithData(const std::shared_ptr<NSData>& data)
{
    if (data)
        m_Responses.push_back(data);
}

uint64_t AVAssetResourceLoadingRequest::RespondedBytes() const
{
    uint64_t total = 0;
    for (const std::shared_ptr<NSData>& data : m_Responses)
        total += data->Length();
    return total;
}

void AVAssetResourceLoader::SetDelegate(const std::shared_ptr<AVAssetResourceLoaderDelegate>& delegate, DispatchQueue queue)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Delegate = delegate;
    m_Queue = queue;
}

std::shared_ptr<AVAssetResourceLoaderDelegate> AVAssetResourceLoader::Delegate() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The delegate is held weakly, so whoever sets it must keep it alive. Once it is gone this
    // returns null, and a load that needs it fails.
    return m_Delegate.lock();
}

std::shared_ptr<AVURLAsset> AVURLAsset::Create(const std::string& url, bool preferPreciseDurationAndTiming)
{
    if (url.empty())
        return nullptr;
    s_AssetsCreated.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<AVURLAsset>(new AVURLAsset(url, preferPreciseDurationAndTiming));
}

uint64_t AVURLAsset::CreatedCount() { return s_AssetsCreated.load(std::memory_order_relaxed); }

void AVURLAsset::LoadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys, std::function<void()> completion)
{
    (void)keys; // every key is known once the head is read
    // The captured pointer keeps the asset alive until the load has run. The completion is called
    // after a failed load too, so it has to ask StatusOfValueForKey for the outcome.
    std::shared_ptr<AVURLAsset> self = shared_from_this();
    DispatchAsync(DispatchQueue::GlobalDefault, [self, completion] {
        self->Load();
        if (completion)
            completion();
    });
}

// Fetches the head in two stages, each run synchronously on the delegate's queue: one request for
// the content information, whose length caps what is read, then data requests until enough bytes
// have arrived. The request objects live on this stack, so the delegate must not keep their
// addresses after its call returns.
bool AVURLAsset::ReadThroughDelegate(std::vector<uint8_t>* bytes, std::string* error)
{
    std::shared_ptr<AVAssetResourceLoaderDelegate> delegate = m_ResourceLoader.Delegate();
    if (!delegate)
    {
        *error = "The requested URL was not found on this server.";
        return false;
    }
    const DispatchQueue queue = m_ResourceLoader.Queue();
    AVAssetResourceLoadingRequest info(m_URL, true, false, 0, 0);
    bool answered = false;
    DispatchSync(queue, [&] { answered = delegate->ShouldWaitForLoadingOfRequestedResource(&m_ResourceLoader, &info); });
    // The information has to be complete when the delegate returns, because nothing here waits for
    // it to finish later.
    if (!answered || !info.IsFinished())
    {
        *error = "The resource loader did not answer.";
        return false;
    }
    const uint64_t want = std::min<uint64_t>(info.ContentInformationRequest()->contentLength, kHeadBytes);
    // The delegate may answer in parts: with 4096 bytes wanted and 1000 received, the next request
    // asks for 3096 at offset 1000. A content length of 0 skips the loop and leaves an empty head,
    // which Load then reports as an unsupported format.
    while (bytes->size() < want)
    {
        AVAssetResourceLoadingRequest data(m_URL, false, true, static_cast<int64_t>(bytes->size()), static_cast<int64_t>(want - bytes->size()));
        DispatchSync(queue, [&] { answered = delegate->ShouldWaitForLoadingOfRequestedResource(&m_ResourceLoader, &data); });
        const size_t before = bytes->size();
        for (const std::shared_ptr<NSData>& piece : data.Responses())
        {
            const uint8_t* p = static_cast<const uint8_t*>(piece->Bytes());
            bytes->insert(bytes->end(), p, p + std::min<uint64_t>(piece->Length(), want - bytes->size()));
        }
        // A round that adds no bytes must end the load, since the same request would otherwise be
        // repeated forever.
        if (!answered || bytes->size() == before)
        {
            *error = "The resource loader gave no data.";
            return false;
        }
    }
    return true;
}

bool AVURLAsset::ReadHead(std::vector<uint8_t>* bytes, std::string* error)
{
    const std::string scheme = LowerScheme(m_URL);
    if (scheme == "http" || scheme == "https")
    {
        *error = "The Internet connection appears to be offline.";
        return false;
    }
    if (!scheme.empty() && scheme != "file")
        return ReadThroughDelegate(bytes, error);
    const std::string path = PercentDecode(scheme.empty() ? m_URL : m_URL.substr(7));
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        *error = "The file couldn't be opened because there is no such file.";
        return false;
    }
    bytes->resize(kHeadBytes);
    // The second resize trims the vector to what was really read, which is less than a full head
    // for a short file.
    bytes->resize(std::fread(bytes->data(), 1, kHeadBytes, file));
    std::fclose(file);
    return true;
}

// Reads and parses without holding the lock, so a delegate may query this asset while it answers.
// Error, media and tracks are then published together, and accessors see either the earlier state
// or a complete new one. Each run builds new track objects, so a track fetched before a reload no
// longer matches the asset's list by pointer.
void AVURLAsset::Load()
{
    std::vector<uint8_t> head;
    std::string error;
    SyntheticMedia media;
    if (ReadHead(&head, &error) && !DecodeSyntheticMedia(head.data(), head.size(), &media))
        error = "Cannot Open: the media format is not supported.";
    std::vector<std::shared_ptr<AVAssetTrack>> tracks;
    if (error.empty())
    {
        const CMTime duration = CMTimeMakeWithSeconds(media.duration, media.timeScale);
        // Numbers run from 1 in list order: with video, the video track is 1 and the sound tracks
        // follow from 2; without it the first sound track is 1. SetAudioMix finds tracks by this
        // number.
        int32_t id = 1;
        if (media.hasVideo)
        {
            auto track = std::make_shared<AVAssetTrack>();
            track->mediaType = AVMediaTypeVideo;
            track->trackID = id++;
            track->naturalWidth = media.width;
            track->naturalHeight = media.height;
            track->naturalTimeScale = media.timeScale;
            track->timeRange = CMTimeRange{CMTimeZero(), duration};
            track->nominalFrameRate = static_cast<float>(media.frameRate);
            track->estimatedDataRate = static_cast<float>(media.dataRate);
            CMFormatDescription format;
            format.mediaSubtype = media.subtype;
            format.width = media.width;
            format.height = media.height;
            format.depth = media.depth;
            track->formatDescriptions.push_back(format);
            tracks.push_back(track);
        }
        for (const SyntheticMedia::Audio& audio : media.audio)
        {
            auto track = std::make_shared<AVAssetTrack>();
            track->mediaType = AVMediaTypeAudio;
            track->trackID = id++;
            track->naturalTimeScale = static_cast<int32_t>(audio.sampleRate);
            track->timeRange = CMTimeRange{CMTimeZero(), duration};
            track->languageCode = audio.language;
            track->sineFrequency = audio.frequency;
            // Without a format the track keeps an empty formatDescriptions, so code that reads the
            // first entry must test for that, as SetAudioMix does.
            if (audio.hasFormat)
            {
                CMFormatDescription format;
                format.mediaSubtype = FourCC("lpcm");
                format.channelsPerFrame = audio.channels;
                format.sampleRate = audio.sampleRate;
                track->formatDescriptions.push_back(format);
            }
            tracks.push_back(track);
        }
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Error = error;
    m_Media = media;
    m_Tracks = tracks;
    m_Loaded = true;
}

AVKeyValueStatus AVURLAsset::StatusOfValueForKey(const std::string& key, std::string* error) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Loaded)
        return AVKeyValueStatusLoading;
    // "playable" does not fail along with the other keys: after a failed load it still counts as
    // loaded, and IsPlayable then answers false. The caller's error string is written only on
    // failure.
    if (!m_Error.empty() && key != "playable")
    {
        if (error)
            *error = m_Error;
        return AVKeyValueStatusFailed;
    }
    return AVKeyValueStatusLoaded;
}

bool AVURLAsset::FailsDecoding() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Media.failDecoding;
}

bool AVURLAsset::IsPlayable() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Loaded && m_Error.empty();
}

CMTime AVURLAsset::Duration() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Loaded || !m_Error.empty())
        return CMTimeInvalid();
    return CMTimeMakeWithSeconds(m_Media.duration, m_Media.timeScale);
}

std::vector<std::shared_ptr<AVAssetTrack>> AVURLAsset::TracksWithMediaType(const std::string& type) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<std::shared_ptr<AVAssetTrack>> out;
    for (const std::shared_ptr<AVAssetTrack>& track : m_Tracks)
        if (track->mediaType == type)
            out.push_back(track);
    return out;
}

std::vector<std::shared_ptr<AVAssetTrack>> AVURLAsset::Tracks() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Tracks;
}

// Holds one asset at a time: a second insert replaces the first and drops any earlier scaling.
// Only the length of the range is used, not its start.
bool AVMutableComposition::InsertTimeRange(const CMTimeRange& range, const std::shared_ptr<AVURLAsset>& asset, const CMTime& at)
{
    (void)at;
    if (!asset || !CMTimeRangeIsValid(range))
        return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Asset = asset;
    m_MediaDuration = m_Duration = CMTimeGetSeconds(range.duration);
    return true;
}

void AVMutableComposition::ScaleTimeRange(const CMTimeRange& range, const CMTime& duration)
{
    (void)range; // the whole range is always scaled
    if (!CMTimeIsValid(duration))
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Duration = CMTimeGetSeconds(duration);
}

CMTime AVMutableComposition::Duration() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return CMTimeMakeWithSeconds(m_Duration, kPositionTimeScale);
}

double AVMutableComposition::Scale() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Media seconds that pass during one composition second: 10 seconds of media scaled to last 5
    // give 2. A composition without a duration answers 1.
    return m_Duration > 0 ? m_MediaDuration / m_Duration : 1.0;
}

std::vector<std::shared_ptr<AVAssetTrack>> AVMutableComposition::TracksWithMediaType(const std::string& type) const
{
    std::shared_ptr<AVURLAsset> asset;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        asset = m_Asset;
    }
    return asset ? asset->TracksWithMediaType(type) : std::vector<std::shared_ptr<AVAssetTrack>>();
}

std::shared_ptr<AVPlayerItemVideoOutput> AVPlayerItemVideoOutput::Create(const Attributes& attributes, MTLDevice* device)
{
    // Frames are filled as four bytes per pixel in this one layout, so a request for another pixel
    // format gets null. The flag makes every creation fail while it is set.
    if (s_FailOutputCreation.load() || attributes.pixelFormat != kCVPixelFormatType_32BGRA)
        return nullptr;
    std::shared_ptr<AVPlayerItemVideoOutput> output(new AVPlayerItemVideoOutput());
    output->m_Attributes = attributes;
    output->m_Device = attributes.metalCompatible ? device : nullptr;
    return output;
}

void AVPlayerItemVideoOutput::FailCreationForTesting(bool fail) { s_FailOutputCreation.store(fail); }

std::shared_ptr<AVPlayerItem> AVPlayerItem::Create(const std::shared_ptr<AVMutableComposition>& composition)
{
    if (!composition || !composition->Asset())
        return nullptr;
    std::shared_ptr<AVPlayerItem> item(new AVPlayerItem());
    item->m_Composition = composition;
    // The track list is copied now, so the asset should be loaded before its item is made: one
    // that is still loading gives an item without tracks, and SetAudioMix then has no frequencies
    // to work with.
    for (const std::shared_ptr<AVAssetTrack>& track : composition->Asset()->Tracks())
        item->m_Tracks.push_back(AVPlayerItemTrack{track, true});
    return item;
}

std::string AVPlayerItem::ErrorDescription() const
{
    return GetStatus() == StatusFailed ? "The operation could not be completed: the media could not be decoded." : std::string();
}

void AVPlayerItem::AddStatusObserver(const void* id, bool initial, AVObserver observer)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_StatusObservers.emplace_back(id, observer);
    }
    // Called outside the lock, so the observer may itself add or remove observers. It reports at
    // once whatever the status is, and so does not mean that the item is ready.
    if (initial && observer)
        observer(true);
}

void AVPlayerItem::RemoveStatusObserver(const void* id)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_StatusObservers.erase(std::remove_if(m_StatusObservers.begin(), m_StatusObservers.end(), [&](const auto& entry) { return entry.first == id; }),
        m_StatusObservers.end());
}

void AVPlayerItem::AddNotificationObserver(const char* name, const void* id, AVNotificationHandler handler)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Notifications.emplace_back(name, id, std::move(handler));
}

void AVPlayerItem::RemoveNotificationObserver(const char* name, const void* id)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Notifications.erase(std::remove_if(m_Notifications.begin(), m_Notifications.end(),
                              [&](const auto& entry) { return std::get<0>(entry) == name && std::get<1>(entry) == id; }),
        m_Notifications.end());
}

// Handlers run later on the global queue, hence the captured owner and the copy of the name. They
// are gathered under the lock but called without it, so a handler can remove itself. A handler
// gathered before its removal is still called.
void AVPlayerItem::Post(const char* name)
{
    std::shared_ptr<AVPlayerItem> self = shared_from_this();
    const std::string key = name;
    DispatchAsync(DispatchQueue::GlobalDefault, [self, key] {
        std::vector<AVNotificationHandler> handlers;
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            for (const auto& entry : self->m_Notifications)
                if (std::get<0>(entry) == key)
                    handlers.push_back(std::get<2>(entry));
        }
        for (const AVNotificationHandler& handler : handlers)
            handler();
    });
}

void AVPlayerItem::SimulateStall() { Post(AVPlayerItemPlaybackStalledNotification); }

// Settles the status from the state of the asset at the moment the block runs: failed when its
// tracks are not loaded or its header asks for failing decoding, otherwise ready. It does not wait
// for a load, so an asset that is still loading makes the item fail.
void AVPlayerItem::BecomeReady()
{
    std::shared_ptr<AVPlayerItem> self = shared_from_this();
    DispatchAsync(DispatchQueue::GlobalDefault, [self] {
        std::shared_ptr<AVURLAsset> asset = self->m_Composition->Asset();
        bool fail = false;
        {
            std::string ignored;
            fail = asset->StatusOfValueForKey("tracks", &ignored) != AVKeyValueStatusLoaded;
        }
        // Stored before the observers are called, so one that reads the status sees the outcome.
        self->m_Status.store(fail || asset->FailsDecoding() ? StatusFailed : StatusReadyToPlay, std::memory_order_release);
        std::vector<AVObserver> observers;
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            for (const auto& entry : self->m_StatusObservers)
                observers.push_back(entry.second);
        }
        for (const AVObserver& observer : observers)
            observer(true);
    });
}

CMTime AVPlayerItem::CurrentTime() const
{
    std::shared_ptr<AVPlayer> player;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        player = m_Player.lock();
    }
    // An item keeps its link to a player that has since moved on to another item, so the link
    // alone does not prove that this one is playing. The player is asked only after the item's own
    // lock is released.
    if (!player || player->CurrentItem().get() != this)
        return CMTimeZero();
    return CMTimeMakeWithSeconds(player->Position(), kPositionTimeScale);
}

bool AVPlayerItem::CanStepForward() const { return !m_Composition->TracksWithMediaType(AVMediaTypeVideo).empty(); }

void AVPlayerItem::StepByCount(int32_t count)
{
    std::vector<std::shared_ptr<AVAssetTrack>> video = m_Composition->TracksWithMediaType(AVMediaTypeVideo);
    std::shared_ptr<AVPlayer> player;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        player = m_Player.lock();
    }
    if (video.empty() || !player || !(video[0]->nominalFrameRate > 0))
        return;
    // The step is measured in composition time: a frame at 25 per second lasts 0.04 seconds of
    // media, which is 0.02 seconds at scale 2. A negative count steps backwards.
    const double step = count / video[0]->nominalFrameRate / m_Composition->Scale();
    std::lock_guard<std::mutex> lock(player->m_Lock);
    const double now = HostTimeSinceStartup();
    // Brings the position up to now while the old rate still applies; only then is playback
    // stopped and the step added, kept between 0 and the composition's duration. Anchor needs the
    // player's lock, taken above.
    player->Anchor(now);
    player->m_Rate = 0;
    player->m_AnchorPosition = std::max(0.0, std::min(player->m_AnchorPosition + step, CMTimeGetSeconds(m_Composition->Duration())));
}

void AVPlayerItem::SetAudioTimePitchAlgorithm(const std::string& algorithm)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_PitchAlgorithm = algorithm;
}

std::string AVPlayerItem::AudioTimePitchAlgorithm() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_PitchAlgorithm;
}

void AVPlayerItem::AddOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output)
{
    if (!output)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Outputs.push_back(output);
}

void AVPlayerItem::RemoveOutput(const std::shared_ptr<AVPlayerItemVideoOutput>& output)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Outputs.erase(std::remove(m_Outputs.begin(), m_Outputs.end(), output), m_Outputs.end());
}

bool AVPlayerItem::HasOutput(const AVPlayerItemVideoOutput* output) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& entry : m_Outputs)
        if (entry.get() == output)
            return true;
    return false;
}

void AVPlayerItem::SetAudioMix(const std::shared_ptr<AVAudioMix>& mix)
{
    if (mix)
    {
        // A tap's default source is the sine of its track.
        for (const AVAudioMixInputParameters& parameters : mix->inputParameters)
        {
            if (!parameters.audioTapProcessor)
                continue;
            // These stay in force when no track has the wanted number, and a frequency of 0 makes
            // the tap's source silent.
            double frequency = 0, rate = 48000;
            for (const AVPlayerItemTrack& track : m_Tracks)
                if (track.assetTrack->trackID == parameters.trackID)
                {
                    frequency = track.assetTrack->sineFrequency;
                    if (!track.assetTrack->formatDescriptions.empty() && track.assetTrack->formatDescriptions[0].sampleRate > 0)
                        rate = track.assetTrack->formatDescriptions[0].sampleRate;
                }
            // Counts the frames produced so far, so that the sine continues from one call to the
            // next: after a first call for 1024 frames, the second starts at sample 1024. It moves
            // on only after all buffers are filled, which gives every channel the same samples.
            auto phase = std::make_shared<int64_t>(0);
            parameters.audioTapProcessor->SetSource([frequency, rate, phase](int64_t frames, AudioBufferList& buffers, CMTimeRange& range) {
                range = CMTimeRange{CMTimeMake(*phase, static_cast<int32_t>(rate)), CMTimeMake(frames, static_cast<int32_t>(rate))};
                for (AudioBuffer& buffer : buffers.buffers)
                {
                    float* samples = static_cast<float*>(buffer.data);
                    for (int64_t f = 0; f < frames && samples; ++f)
                        samples[f] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * frequency * static_cast<double>(*phase + f) / rate));
                    buffer.dataByteSize = static_cast<uint32_t>(frames * sizeof(float));
                }
                *phase += frames;
                return 0;
            });
        }
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_AudioMix = mix;
}

std::shared_ptr<AVAudioMix> AVPlayerItem::AudioMix() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_AudioMix;
}

// Hands out a frame only when it differs from the last one given to this output. Null can
// therefore mean that the picture has not changed, as well as no video, an invalid time, an output
// that is not attached or a buffer that could not be made.
std::shared_ptr<CVPixelBuffer> AVPlayerItem::CopyPixelBufferForItemTime(AVPlayerItemVideoOutput& output, const CMTime& itemTime)
{
    std::vector<std::shared_ptr<AVAssetTrack>> video = m_Composition->TracksWithMediaType(AVMediaTypeVideo);
    if (video.empty() || !CMTimeIsValid(itemTime) || !HasOutput(&output))
        return nullptr;
    const AVAssetTrack& track = *video[0];
    const double media = CMTimeGetSeconds(itemTime) * m_Composition->Scale();
    const double duration = CMTimeGetSeconds(track.timeRange.duration);
    // Frames count from 0, so 2 seconds at 30 per second end with frame 59. A time at or past the
    // end keeps to that frame.
    const int64_t last = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(duration * track.nominalFrameRate)) - 1);
    // The small addend absorbs rounding: a product of 2.9999999 counts as frame 3, not 2.
    const int64_t frame = std::max<int64_t>(0, std::min<int64_t>(last, static_cast<int64_t>(std::floor(media * track.nominalFrameRate + 1e-6))));
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Tested for equality rather than order, so that seeking backwards delivers the earlier
        // frame.
        if (frame == output.m_LastFrame)
            return nullptr;
        output.m_LastFrame = frame;
    }
    CVPixelBufferAttributes attributes;
    attributes.metalCompatible = output.m_Attributes.metalCompatible;
    attributes.openGLESCompatible = output.m_Attributes.openGLESCompatible;
    attributes.ioSurface = output.m_Attributes.ioSurface;
    std::shared_ptr<CVPixelBuffer> buffer;
    if (CVPixelBufferCreate(static_cast<size_t>(track.naturalWidth), static_cast<size_t>(track.naturalHeight), kCVPixelFormatType_32BGRA, attributes,
            output.m_Device, &buffer) != kCVReturnSuccess)
        return nullptr;
    FillSyntheticFrame(*buffer, frame);
    return buffer;
}

std::shared_ptr<AVPlayer> AVPlayer::Create(const std::shared_ptr<AVPlayerItem>& item)
{
    // A shared_ptr must own the player before ReplaceCurrentItem runs, because that links the item
    // through weak_from_this.
    std::shared_ptr<AVPlayer> player(new AVPlayer());
    if (item)
        player->ReplaceCurrentItem(item);
    return player;
}

void AVPlayer::AddCurrentItemObserver(const void* id, bool initial, AVObserver observer)
{
    bool hasItem = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ItemObservers.emplace_back(id, observer);
        hasItem = m_Item != nullptr;
    }
    if (initial && observer)
        observer(hasItem);
}

void AVPlayer::RemoveCurrentItemObserver(const void* id)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ItemObservers.erase(std::remove_if(m_ItemObservers.begin(), m_ItemObservers.end(), [&](const auto& entry) { return entry.first == id; }),
        m_ItemObservers.end());
}

void AVPlayer::ReplaceCurrentItem(const std::shared_ptr<AVPlayerItem>& item)
{
    std::vector<AVObserver> observers;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Setting the current item again changes nothing: position and rate are kept and no
        // observer is called.
        if (m_Item == item)
            return;
        m_Item = item;
        m_Rate = 0;
        m_AnchorPosition = 0;
        m_AnchorHostTime = HostTimeSinceStartup();
        m_EndPosted = false;
        for (const auto& entry : m_ItemObservers)
            observers.push_back(entry.second);
    }
    if (item)
    {
        {
            // Taken after the player's lock is released, so the two are not held together here.
            // CurrentTime visits them in the opposite order, and nesting them could deadlock.
            std::lock_guard<std::mutex> lock(item->m_Lock);
            item->m_Player = weak_from_this();
        }
        // An item whose status is already settled keeps it, so a failed item stays failed when it
        // is set again.
        if (item->GetStatus() == AVPlayerItem::StatusUnknown)
            item->BecomeReady();
    }
    for (const AVObserver& observer : observers)
        observer(item != nullptr);
}

std::shared_ptr<AVPlayerItem> AVPlayer::CurrentItem() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Item;
}

float AVPlayer::Rate() const
{
    Position(); // an item that reached its end with "pause" stops here
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Rate;
}

// Needs m_Lock held. Moves the anchor to now without moving the position, which has to be computed
// first: with the host time set before it, the elapsed time would be zero and the progress since
// the old anchor lost.
void AVPlayer::Anchor(double now)
{
    m_AnchorPosition = PositionLocked(now);
    m_AnchorHostTime = now;
}

void AVPlayer::SetRate(float rate)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The rate is dropped, not remembered, while there is no item or it is not ready, so a caller
    // must ask again once the status has changed.
    if (!m_Item || m_Item->GetStatus() != AVPlayerItem::StatusReadyToPlay)
        return;
    // Settles the time already played at the old rate. After 3 seconds at rate 1, switching to 2
    // without this would put the position at 6 seconds instead of 3.
    Anchor(HostTimeSinceStartup());
    m_Rate = rate;
}

double AVPlayer::PositionLocked(double now) const
{
    if (!m_Item)
        return 0;
    const double end = CMTimeGetSeconds(m_Item->Asset()->Duration());
    // Anchored at 10 seconds with rate 1.5, the position 4 seconds later is 16, unless the end
    // comes first. A negative rate runs down to 0. If the end is NaN, the order of the arguments
    // to min and max makes the result 0.
    return std::max(0.0, std::min(end, m_AnchorPosition + (now - m_AnchorHostTime) * m_Rate));
}

// Also notices that playback has reached the end, which happens when somebody asks for the
// position and not by a timer. That is why a const method changes the player, and why Rate calls
// it first.
double AVPlayer::Position() const
{
    std::shared_ptr<AVPlayerItem> ended;
    double position = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Item)
            return 0;
        const double now = HostTimeSinceStartup();
        position = PositionLocked(now);
        const double end = CMTimeGetSeconds(m_Item->Asset()->Duration());
        // The flag limits the notification to one per arrival at the end; a valid seek or a new
        // item clears it. The position is clamped to the end, so a playing item would otherwise
        // pass this test on every call.
        if (m_Rate > 0 && position >= end && !m_EndPosted)
        {
            AVPlayer* self = const_cast<AVPlayer*>(this);
            self->m_EndPosted = true;
            if (m_Action == ActionAtItemEndPause)
            {
                self->Anchor(now);
                self->m_Rate = 0;
            }
            ended = m_Item;
        }
    }
    if (ended)
        ended->Post(AVPlayerItemDidPlayToEndTimeNotification);
    return position;
}

// Moves the position at once and reports back later on the global queue. The rate is left alone,
// so a playing item goes on from the new place. The tolerances are only recorded; the position is
// set exactly.
void AVPlayer::SeekToTime(const CMTime& time, const CMTime& toleranceBefore, const CMTime& toleranceAfter, std::function<void(bool finished)> completion)
{
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LastSeek = time;
        m_LastBefore = toleranceBefore;
        m_LastAfter = toleranceAfter;
        // Each seek gets a number, even one with an invalid time, and its completion reports true
        // only if no newer seek exists by then. When seek 6 is made before the block of seek 5
        // runs, 5 reports false. SeekCount returns the same number.
        generation = ++m_SeekGeneration;
        if (m_Item && CMTimeIsValid(time))
        {
            const double end = CMTimeGetSeconds(m_Item->Asset()->Duration());
            m_AnchorPosition = std::max(0.0, std::min(end, CMTimeGetSeconds(time)));
            m_AnchorHostTime = HostTimeSinceStartup();
            m_EndPosted = false;
        }
    }
    std::shared_ptr<AVPlayer> self = shared_from_this();
    DispatchAsync(DispatchQueue::GlobalDefault, [self, generation, completion] {
        bool finished = false;
        {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            finished = generation == self->m_SeekGeneration;
        }
        if (completion)
            completion(finished);
    });
}

void AVPlayer::SetActionAtItemEnd(ActionAtItemEnd action)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Action = action;
}

AVPlayer::ActionAtItemEnd AVPlayer::GetActionAtItemEnd() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Action;
}

CMTime AVPlayer::LastSeekToleranceBefore() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastBefore;
}

CMTime AVPlayer::LastSeekToleranceAfter() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastAfter;
}

CMTime AVPlayer::LastSeekTime() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastSeek;
}

uint64_t AVPlayer::SeekCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_SeekGeneration;
}

std::shared_ptr<AVAssetReaderTrackOutput> AVAssetReaderTrackOutput::Create(const std::shared_ptr<AVAssetTrack>& track, uint32_t pixelFormat)
{
    if (!track)
        return nullptr;
    std::shared_ptr<AVAssetReaderTrackOutput> output(new AVAssetReaderTrackOutput());
    output->m_Track = track;
    output->m_PixelFormat = pixelFormat;
    return output;
}

std::shared_ptr<AVAssetReader> AVAssetReader::Create(const std::shared_ptr<AVURLAsset>& asset, std::string* error)
{
    std::string reason;
    if (!asset || asset->StatusOfValueForKey("tracks", &reason) != AVKeyValueStatusLoaded)
    {
        // The reason is filled in only when the load failed. It stays empty for a null asset or
        // one still loading, which get the general text.
        if (error)
            *error = reason.empty() ? "The asset's tracks are not loaded." : reason;
        return nullptr;
    }
    std::shared_ptr<AVAssetReader> reader(new AVAssetReader());
    reader->m_Asset = asset;
    reader->m_Range = CMTimeRange{CMTimeZero(), asset->Duration()};
    return reader;
}

bool AVAssetReader::CanAddOutput(const AVAssetReaderTrackOutput& output) const
{
    if (m_Status != StatusUnknown || output.PixelFormat() != kCVPixelFormatType_32BGRA || output.Track()->mediaType != AVMediaTypeVideo)
        return false;
    // Tracks are compared by pointer, so the output's track must come from the asset's current
    // list; an equal copy does not count.
    for (const std::shared_ptr<AVAssetTrack>& track : m_Asset->Tracks())
        if (track == output.Track())
            return true;
    return false;
}

bool AVAssetReader::StartReading()
{
    // A reader starts once. Calling this again, even while reading or after the last frame, turns
    // the status to failed, just as starting without an output does.
    if (m_Status != StatusUnknown || m_Outputs.empty())
    {
        m_Status = StatusFailed;
        m_Error = "The reader has no output to read into.";
        return false;
    }
    // Picks the first frame at or after the start: 0.5 seconds at 30 per second gives frame 15,
    // and 0.51 gives 16. The subtraction keeps a product of 15.0000001 at frame 15.
    for (const std::shared_ptr<AVAssetReaderTrackOutput>& output : m_Outputs)
        output->m_NextFrame = static_cast<int64_t>(std::ceil(CMTimeGetSeconds(m_Range.start) * output->m_Track->nominalFrameRate - 1e-6));
    m_Status = StatusReading;
    return true;
}

void AVAssetReader::CancelReading()
{
    // A reader that has completed or failed keeps that status.
    if (m_Status == StatusReading || m_Status == StatusUnknown)
        m_Status = StatusCancelled;
}

// Takes no lock, nor do the reader's other methods, so one reader should be used by one thread at
// a time.
std::shared_ptr<CMSampleBuffer> AVAssetReader::CopyNextSampleBuffer(AVAssetReaderTrackOutput& output)
{
    if (m_Status != StatusReading)
        return nullptr;
    const AVAssetTrack& track = *output.m_Track;
    const double end = CMTimeGetSeconds(m_Range.start) + CMTimeGetSeconds(m_Range.duration);
    const double time = static_cast<double>(output.m_NextFrame) / track.nominalFrameRate;
    // The end is exclusive: a range of 2 seconds at 30 per second yields frames 0 to 59, and frame
    // 60, due at 2.0, completes the reader. A track with no frame rate completes at once, before
    // the quotient above is used.
    if (!(track.nominalFrameRate > 0) || time >= end - 1e-9)
    {
        m_Status = StatusCompleted;
        return nullptr;
    }
    auto sample = std::make_shared<CMSampleBuffer>();
    CVPixelBufferAttributes attributes;
    if (CVPixelBufferCreate(static_cast<size_t>(track.naturalWidth), static_cast<size_t>(track.naturalHeight), kCVPixelFormatType_32BGRA, attributes,
            nullptr, &sample->imageBuffer) != kCVReturnSuccess)
    {
        m_Status = StatusFailed;
        m_Error = "The frame could not be decoded.";
        return nullptr;
    }
    FillSyntheticFrame(*sample->imageBuffer, output.m_NextFrame);
    sample->presentationTime = CMTimeMakeWithSeconds(time, kPositionTimeScale);
    ++output.m_NextFrame;
    return sample;
}

// Only version 0 with a process callback is accepted; the other callbacks may be null. init runs
// before the result is handed out, so it must work with the tap it is passed and not with the
// caller's pointer.
int32_t MTAudioProcessingTapCreate(const MTAudioProcessingTapCallbacks& callbacks, uint32_t flags, std::shared_ptr<MTAudioProcessingTap>* out)
{
    if (out == nullptr || callbacks.version != 0 || callbacks.process == nullptr)
        return -50;
    std::shared_ptr<MTAudioProcessingTap> tap(new MTAudioProcessingTap());
    tap->m_Callbacks = callbacks;
    tap->m_Flags = flags;
    if (callbacks.init)
        callbacks.init(tap.get(), callbacks.clientInfo, &tap->m_Storage);
    *out = tap;
    return 0;
}

MTAudioProcessingTap::~MTAudioProcessingTap()
{
    // Members are destroyed only after this body, so finalize can still reach the tap's storage.
    // It must not keep the pointer.
    if (m_Callbacks.finalize)
        m_Callbacks.finalize(this);
}

const AudioBufferList& MTAudioProcessingTap::Render(int64_t frames, const AudioStreamBasicDescription& format, int64_t maxFrames, int64_t* framesOut)
{
    // A request for 5000 frames with a maximum of 4096 renders 4096, and a negative one renders
    // none.
    frames = std::max<int64_t>(0, std::min(frames, maxFrames));
    // prepare is called once, and the channel buffers take their number and size from that first
    // call. Later calls must therefore keep the format and must not raise maxFrames.
    if (!m_Prepared)
    {
        if (m_Callbacks.prepare)
            m_Callbacks.prepare(this, maxFrames, &format);
        m_Prepared = true;
        m_Channels.assign(format.channelsPerFrame, std::vector<float>(static_cast<size_t>(maxFrames)));
    }
    // Rebuilt for each call, with one single-channel buffer per channel, because process may have
    // changed the pointers or sizes. The returned list and its samples hold until the next Render.
    m_Buffers.buffers.clear();
    for (std::vector<float>& channel : m_Channels)
        m_Buffers.buffers.push_back(AudioBuffer{1, static_cast<uint32_t>(frames * sizeof(float)), channel.data()});
    int64_t produced = 0;
    uint32_t flags = 0;
    m_Callbacks.process(this, frames, 0, &m_Buffers, &produced, &flags);
    if (framesOut)
        *framesOut = produced;
    return m_Buffers;
}

int32_t MTAudioProcessingTapGetSourceAudio(MTAudioProcessingTap* tap, int64_t frames, AudioBufferList* buffers, uint32_t* flagsOut, CMTimeRange* range,
    int64_t* framesOut)
{
    if (tap == nullptr || buffers == nullptr)
        return -50;
    if (flagsOut)
        *flagsOut = 0;
    // Without a source the buffers are filled with silence and the range starts at zero, counted
    // at 48000 per second. Each buffer must have room for the requested number of floats.
    CMTimeRange covered{CMTimeZero(), CMTimeMake(frames, 48000)};
    int32_t result = 0;
    if (tap->m_Source)
        result = tap->m_Source(frames, *buffers, covered);
    else
        for (AudioBuffer& buffer : buffers->buffers)
        {
            if (buffer.data)
                std::memset(buffer.data, 0, static_cast<size_t>(frames) * sizeof(float));
            buffer.dataByteSize = static_cast<uint32_t>(frames * sizeof(float));
        }
    if (range)
        *range = covered;
    // A failing source counts as no frames, whatever it wrote to the buffers.
    if (framesOut)
        *framesOut = result == 0 ? frames : 0;
    return result;
}
} // namespace host
