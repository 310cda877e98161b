/*
 * Plays VP8 video with Vorbis audio out of a WebM file or download, giving pictures as RGBA or as
 * separate planes and audio as interleaved floats. A byte source feeds the demultiplexer, and
 * opening builds the audio tracks, settles the frame rate and sets up one decoder for colour plus
 * a second when the track has an alpha stream. The decode, skip and seek calls share one cursor
 * (cluster, block entry, frame within block), which ReadNextFrame moves; audio met on the way is
 * queued on its track until the caller takes it. Skipping, seeking and rate measuring switch audio
 * off around their reads and restore it afterwards. Opening comes before any read, and closing
 * frees the decoders before the demultiplexer.
 */
#include "Modules/Video/VP8VideoMedia.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vpx/vp8dx.h>

#include "Host/Audio/VorbisPackets.h"
#include "Host/Media/WebMReader.h"
#include "Modules/Video/VideoDataProvider.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/Image.h"

namespace vp8_types
{
// The demultiplexer's byte source: a file range or a download, by the path's scheme.
class OrvixVP8Reader : public mkv::IMkvReader
{
public:
    // The reader owns its provider, so the provider lives as long as the segment that reads
    // through it.
    ~OrvixVP8Reader() override
    {
        if (m_Provider != nullptr)
            OrvixDelete(m_Provider, kMemVideo);
    }

    // Returns 0 or -1, the convention of the parser's reader interface, rather than a bool. A null
    // path leaves no provider, and Read and Length then report -1.
    int Open(const char* path, uint64_t offset, uint64_t size)
    {
        if (path == nullptr)
            return -1;
        if (PathHasScheme(path) && strncasecmp(path, "file:", 5) != 0)
            m_Provider = OrvixNew<VideoDataWebProvider>(kMemVideo);
        else
            m_Provider = OrvixNew<VideoDataFileProvider>(kMemVideo);
        return m_Provider->Open(path, offset, size) ? 0 : -1;
    }

    // All or nothing: a read that comes back short counts as a failure, so the parser never works
    // on a partly filled buffer.
    int Read(long long position, long length, unsigned char* buffer) override
    {
        if (position < 0 || length < 0 || m_Provider == nullptr)
            return -1;
        if (length == 0)
            return 0;
        const uint64_t n = m_Provider->ReadAt(static_cast<uint64_t>(position), static_cast<uint64_t>(length), buffer);
        return n == static_cast<uint64_t>(length) ? 0 : -1;
    }

    // Total and available get the same size, so the parser takes the whole range as present, for a
    // download too. Either pointer may be null.
    int Length(long long* total, long long* available) override
    {
        if (m_Provider == nullptr)
            return -1;
        const long long size = static_cast<long long>(m_Provider->GetSize());
        if (total != nullptr)
            *total = size;
        if (available != nullptr)
            *available = size;
        return 0;
    }

private:
    // Null until Open has picked a kind; owned by this reader.
    VideoDataProvider* m_Provider = nullptr;
};
} // namespace vp8_types

bool PathHasScheme(const char* path)
{
    if (path == nullptr || !std::isalpha(static_cast<unsigned char>(path[0])))
        return false;
    const char* p = path;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        ++p;
    return std::strncmp(p, "://", 3) == 0;
}

// Decoder and output queue of one Vorbis track. The media owns these through m_AudioTracks, where
// a null slot stands for an audio track that could not be set up.
struct VP8VideoMedia::AudioTrack
{
    // The track number written in the file, matched against each block; it is not the index into
    // m_AudioTracks.
    int64_t number = 0;
    CoreString language{kMemVideo};
    // The three header packets take numbers 0, 1 and 2; audio packets go on upwards from there.
    int64_t packetCounter = 0;
    bool valid = false;
    // Cleared by the caller or, for a while, by SuspendAudio. Blocks of a disabled track are
    // passed over and not decoded later.
    bool enabled = true;
    // Scratch buffer for one compressed packet, kept between packets to reuse its memory.
    dynamic_array<uint8_t> packet{kMemVideo};
    // Decoded samples, interleaved by channel, which pile up until TakeAudioSamples or a restart
    // empties them.
    dynamic_array<float> samples{kMemVideo};
    FMOD::VorbisPacketDecoder decoder;
};

VP8VideoMedia::VP8VideoMedia() = default;

VP8VideoMedia::~VP8VideoMedia() { Close(); }

double VP8VideoMedia::GetDuration() const
{
    const double rate = m_Attributes.GetFrameRate();
    return rate > 0.0 && m_FrameCount > 0 ? static_cast<double>(m_FrameCount) / rate : 0.0;
}

// Rounds to the nearest frame for times from zero up by adding a half and truncating: at 25 fps,
// 0.05 s is 1.25, plus 0.5 is 1.75, so frame 1.
int64_t VP8VideoMedia::TimeToFrame(double seconds) const
{
    const double frame = static_cast<double>(m_Attributes.GetFrameRate()) * seconds + 0.5;
    // Out-of-range and NaN times land on the ends instead of an undefined conversion.
    if (!(frame > -9.0e18))
        return frame < 0.0 ? INT64_MIN / 2 : 0;
    // 9.0e18 lies just under the largest int64_t, so the cast stays defined. The halved end value
    // leaves room to add to the result without overflow.
    return frame < 9.0e18 ? static_cast<int64_t>(frame) : INT64_MAX / 2;
}

double VP8VideoMedia::FrameToTime(int64_t frame) const
{
    const double rate = m_Attributes.GetFrameRate();
    return rate > 0.0 ? static_cast<double>(frame) / rate : 0.0;
}

void VP8VideoMedia::SetAudioTrackEnabled(uint16_t track, bool enabled)
{
    if (track < m_AudioTracks.size() && m_AudioTracks[track] != nullptr)
        m_AudioTracks[track]->enabled = enabled;
}

// Hands the queue over by swapping, without copying; the caller's old storage is emptied and
// becomes the next queue. True with no samples means that nothing has been decoded since the last
// call. On false the caller's array is untouched.
bool VP8VideoMedia::TakeAudioSamples(uint16_t track, dynamic_array<float>& samples)
{
    if (!IsReadable() || track >= m_AudioTracks.size() || m_AudioTracks[track] == nullptr)
        return false;
    samples.swap(m_AudioTracks[track]->samples);
    m_AudioTracks[track]->samples.clear();
    return true;
}

bool VP8VideoMedia::OpenClipRange(const char* path, const char*, uint64_t offset, uint64_t size, const char* mode, const MediaAttributes* requested)
{
    return OpenRange(path, offset, size, mode, requested);
}

// Picks by the same rule as OpenRange, the first video track in file order, so seeks use the track
// whose blocks are being decoded.
const mkv::Track* VP8VideoMedia::FirstVideoTrack() const
{
    if (m_Segment == nullptr)
        return nullptr;
    const mkv::Tracks* tracks = m_Segment->GetTracks();
    for (unsigned long i = 0; i < tracks->GetTracksCount(); ++i)
    {
        const mkv::Track* track = tracks->GetTrackByIndex(i);
        if (track != nullptr && track->GetType() == mkv::Track::kVideo)
            return track;
    }
    return nullptr;
}

// Accepts only mode "r". Failures before the decoders exist go through ReleaseDemuxer, because
// Close does nothing until m_IsOpen is set; later failures go through Close.
bool VP8VideoMedia::OpenRange(const char* path, uint64_t offset, uint64_t size, const char* mode, const MediaAttributes* requested)
{
    if (mode == nullptr || std::strcmp(mode, "r") != 0 || path == nullptr)
        return false;
    if (m_IsOpen)
        Close();
    const char* name = strncasecmp(path, "file://", 7) == 0 ? path + 7 : path;
    // Set before the audio tracks are made, because CreateAudioTrack names this path in its error
    // message.
    m_Path = CoreString(name, kMemVideo);

    m_Reader = OrvixNew<vp8_types::OrvixVP8Reader>(kMemVideo);
    m_Reader->Open(name, offset, size);

    long long position = 0;
    mkv::EBMLHeader header;
    // Parse moves position past the EBML header, and the segment is then created from that offset,
    // so the two calls cannot change places.
    if (header.Parse(m_Reader, position) < 0)
    {
        ErrorStringFormat("Error: Unable to read movie header for %s\n\nmkvparser::EBMLHeader::Parse() failed", name);
        ReleaseDemuxer();
        return false;
    }
    if (mkv::Segment::CreateInstance(m_Reader, position, m_Segment) != 0 || m_Segment == nullptr)
    {
        ErrorStringFormat("Error: Unable to read movie header for %s\n\nmkvparser::Segment::CreateInstance() failed", name);
        ReleaseDemuxer();
        return false;
    }
    if (m_Segment->Load() < 0)
    {
        ErrorStringFormat("Error: Unable to read movie header for %s\n\nmkvparser::Segment::Load() failed", name);
        ReleaseDemuxer();
        return false;
    }

    const mkv::Tracks* tracks = m_Segment->GetTracks();
    const mkv::VideoTrack* video = nullptr;
    dynamic_array<const mkv::Track*> audio(kMemVideo);
    double rate = 0.0;
    for (unsigned long i = 0; i < tracks->GetTracksCount(); ++i)
    {
        const mkv::Track* track = tracks->GetTrackByIndex(i);
        if (track == nullptr)
            continue;
        // Only the first video track is used; further ones are ignored, and ReadNextFrame drops
        // their blocks because they match no audio track either.
        if (track->GetType() == mkv::Track::kVideo && video == nullptr)
        {
            video = static_cast<const mkv::VideoTrack*>(track);
            m_VideoTrackNumber = static_cast<int32_t>(track->GetNumber());
            rate = video->GetFrameRate();
            // The default duration is nanoseconds per frame: 40,000,000 gives 25 fps.
            if (rate == 0.0 && track->GetDefaultDuration() > 0)
                rate = 1e9 / static_cast<double>(track->GetDefaultDuration());
        }
        else if (track->GetType() == mkv::Track::kAudio)
            audio.push_back(track);
    }
    if (video == nullptr)
    {
        ErrorStringFormat("Error: No video tracks were found in %s", name);
        ReleaseDemuxer();
        return false;
    }
    const char* codec = video->GetCodecId();
    // Compares only the first five characters of the codec id.
    if (std::strncmp(codec, "V_VP8", 5) != 0)
    {
        // Drops the "V_" for the message, so "V_VP9" is shown as "VP9"; a bare "V_" is shown whole
        // so the name is never blank.
        const char* shown = std::strncmp(codec, "V_", 2) == 0 && codec[2] != 0 ? codec + 2 : codec;
        ErrorStringFormat("Error: Unsupported video codec '%s' found in %s", shown, name);
        ReleaseDemuxer();
        return false;
    }

    m_FourCC = 0x30385056; // 'VP80'
    m_TrackWidth = static_cast<uint32_t>(video->GetWidth());
    m_TrackHeight = static_cast<uint32_t>(video->GetHeight());
    m_DisplayWidth = static_cast<uint32_t>(video->GetDisplayWidth());
    m_DisplayHeight = static_cast<uint32_t>(video->GetDisplayHeight());
    m_HasAlphaStream = video->GetAlphaMode() != 0;
    const long long duration = m_Segment->GetInfo()->GetDuration();
    // A track that fails is still pushed, as null, so that track indices keep matching the audio
    // order of the file and the clip stays playable.
    for (size_t i = 0; i < audio.size(); ++i)
        m_AudioTracks.push_back(CreateAudioTrack(audio[i], static_cast<int>(i)));
    // The cursor must stand at the first cluster before MeasureFrameRate below, which reads real
    // frames through it.
    m_Cluster = m_Segment->GetFirst();
    m_Entry = nullptr;
    m_FrameInBlock = 0;
    m_Mode = 'r';

    // Written as a negated range so that NaN fails too. A stated rate of 0 or of 1000 is not used,
    // and the block times decide instead.
    if (!(rate > 0.0 && rate <= 120.0))
        rate = MeasureFrameRate();
    m_FrameRate = rate;

    vpx_codec_dec_cfg_t config = {};
    config.threads = 1;
    config.w = m_TrackWidth;
    config.h = m_TrackHeight;
    if (vpx_codec_dec_init(&m_Decoder, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK)
    {
        // Close returns early unless the media is marked open. The active flag of the decoder that
        // failed is still false, so Close frees the demultiplexer without destroying a context
        // that was never set up.
        m_IsOpen = true;
        Close();
        return false;
    }
    m_DecoderActive = true;
    if (m_HasAlphaStream)
    {
        if (vpx_codec_dec_init(&m_AlphaDecoder, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK)
        {
            // As above, but here the colour decoder is already active and Close destroys it.
            m_IsOpen = true;
            Close();
            return false;
        }
        m_AlphaActive = true;
    }

    const int32_t requestedAlpha = requested != nullptr ? requested->GetAlphaMode() : 0;
    m_ReportedWidth = m_TrackWidth;
    m_ReportedHeight = m_TrackHeight;
    // Transparency asked of a clip with no alpha stream means that the picture carries colour in
    // its left half and alpha in its right. A 1280 wide track is then reported as 640 wide, the
    // width ConvertPlanesToRGBA fills.
    if (!m_HasAlphaStream && AlphaModeHasTransparency(requestedAlpha))
        m_ReportedWidth = m_TrackWidth / 2;

    // The rate enters truncated to whole frames per second; the half-frame term rounds the duration.
    const int64_t wholeRate = static_cast<int64_t>(rate);
    // Only a rate of a frame a second or more counts, and only then is half a frame's time in range.
    const int64_t halfFrame = wholeRate > 0 ? static_cast<int64_t>(5e8 / rate) : 0;
    // The cap, about 3.6e16 ns or 417 days, keeps the sum with halfFrame from overflowing.
    const int64_t span = duration > INT64_MAX / 256 ? INT64_MAX / 256 : duration;
    // For 10 s at 25 fps: half a frame is 20,000,000 ns, and 10,020,000,000 x 25 / 1e9 = 250.5, so
    // 250 frames. A rate below 1 gives 0 frames, and SeekToFrame then refuses every index.
    m_FrameCount = wholeRate > 0 ? static_cast<int64_t>((static_cast<long double>(halfFrame + span) * wholeRate) / 1e9L) : 0;
    if (m_FrameCount < 0)
        m_FrameCount = 0;

    m_Attributes.SetSize(m_ReportedWidth, m_ReportedHeight);
    m_Attributes.SetDisplayRect(0, 0, static_cast<int32_t>(m_ReportedWidth), static_cast<int32_t>(m_ReportedHeight));
    m_Attributes.SetFrameRate(static_cast<float>(rate));
    // Whole-number division: a display width of 1280 over a reported 640 gives 2. A zero on either
    // side gives 1, which also keeps zero out of the divisor.
    const uint32_t aspectX = m_DisplayWidth == 0 || m_ReportedWidth == 0 ? 1 : m_DisplayWidth / m_ReportedWidth;
    const uint32_t aspectY = m_DisplayHeight == 0 || m_ReportedHeight == 0 ? 1 : m_DisplayHeight / m_ReportedHeight;
    m_Attributes.SetPixelAspect(aspectX, aspectY);
    m_Attributes.SetFrameCount(m_FrameCount);
    // A requested transparent mode wins; otherwise the mode is 1 when the file has its own alpha
    // stream and 0 when not. The RGBA decode reads this value back to decide whether to fill
    // alpha.
    m_Attributes.SetAlphaMode(AlphaModeHasTransparency(requestedAlpha) ? requestedAlpha : (m_HasAlphaStream ? 1 : 0));
    m_Attributes.SetAudioTrackCount(static_cast<uint16_t>(m_AudioTracks.size()));
    // Null slots are reported with 0 channels, rate 0 and an empty language, so the attribute
    // indices agree with m_AudioTracks.
    for (uint16_t i = 0; i < m_AudioTracks.size(); ++i)
    {
        const AudioTrack* track = m_AudioTracks[i];
        m_Attributes.SetAudioChannelCount(i, track != nullptr ? track->decoder.Channels() : 0);
        m_Attributes.SetAudioSampleRate(i, track != nullptr ? static_cast<int32_t>(track->decoder.SampleRate()) : 0);
        m_Attributes.SetAudioLanguage(i, track != nullptr ? track->language : CoreString(kMemVideo));
    }
    long long pos = 0;
    long length = 0;
    // LoadCluster returns 0 for each cluster it takes in. The end of the data and an error both
    // stop the loop, and neither fails the open.
    while (m_Segment->LoadCluster(pos, length) == 0)
    {
    }
    m_IsOpen = true;
    m_FrameIndex = 0;
    m_Time = 0.0;
    return true;
}

double VP8VideoMedia::MeasureFrameRate()
{
    dynamic_array<uint8_t> saved(kMemVideo);
    // Without this, the audio met here would be queued now and again when playback reads the same
    // blocks.
    SuspendAudio(saved);
    int64_t frames = 0, beforeFirst = 0, first = 0;
    bool seenFirst = false;
    while (m_LastBlockTime < 1000000000 && frames < 50)
    {
        // A read error ends the measurement, not the open; the rate comes from the frames read so
        // far.
        if (ReadNextFrame() != kReadFrame)
            break;
        if (!seenFirst && m_LastBlockTime != 0)
        {
            seenFirst = true;
            first = m_LastBlockTime;
            beforeFirst = frames;
        }
        ++frames;
    }
    double rate = 0.0;
    // Every block at time 0 leaves no span to measure: the track's default duration, else 30 fps. Block
    // times span the whole 64-bit range, so their difference is taken in floating point.
    const double span = static_cast<double>(m_LastBlockTime) - static_cast<double>(first);
    // The extra 1 is taken off because n frames enclose n - 1 intervals.
    if (seenFirst && span > 0.0)
        rate = static_cast<double>(frames - beforeFirst - 1) * 1e9 / span;
    if (!(rate > 0.0))
    {
        const mkv::Track* video = FirstVideoTrack();
        rate = video != nullptr && video->GetDefaultDuration() > 0 ? 1e9 / static_cast<double>(video->GetDefaultDuration()) : 30.0;
    }
    // Back to the first cluster, so that the first decode call returns the first frame and not the
    // one after those measured.
    m_Cluster = m_Segment->GetFirst();
    m_Entry = nullptr;
    m_FrameInBlock = 0;
    m_LastBlockTime = 0;
    RestoreAudio(saved);
    return rate;
}

// Returns a track that is ready to decode, or null for another codec or bad headers. The caller
// keeps the null as a placeholder.
VP8VideoMedia::AudioTrack* VP8VideoMedia::CreateAudioTrack(const mkv::Track* source, int index)
{
    const char* codec = source->GetCodecId();
    if (std::strncmp(codec, "A_VORBIS", 8) != 0)
    {
        const char* shown = std::strncmp(codec, "A_", 2) == 0 && codec[2] != 0 ? codec + 2 : codec;
        ErrorStringFormat("Error: Unsupported codec '%s' found in audio track %i of %s", shown, index, m_Path.c_str());
        return nullptr;
    }
    AudioTrack* track = OrvixNew<AudioTrack>(kMemVideo);
    track->number = source->GetNumber();
    track->language = CoreString(source->GetLanguage(), kMemVideo);
    size_t size = 0;
    const unsigned char* data = source->GetCodecPrivate(size);
    // Three Xiph-laced packets, the first two sized by one lacing byte each.
    bool ok = data != nullptr && size >= 3 && data[0] == 2;
    if (ok)
    {
        const size_t idSize = data[1], commentSize = data[2];
        // A lacing byte of 255 would continue into a further byte, so only sizes 1 to 254 fit this
        // layout. The strict comparison leaves at least one byte for the setup packet. With sizes
        // 30 and 60 in 4000 bytes, setup starts at 93 and holds 3907.
        ok = idSize != 255 && commentSize != 255 && idSize > 0 && commentSize > 0 && 3 + idSize + commentSize < size;
        if (ok)
        {
            const unsigned char* id = data + 3;
            const unsigned char* comment = id + idSize;
            const unsigned char* setup = comment + commentSize;
            const size_t setupSize = size - 3 - idSize - commentSize;
            // Vorbis needs its identification, comment and setup headers in this order before
            // synthesis can start; the chain stops at the first that fails.
            ok = track->decoder.HeaderIn(id, idSize, track->packetCounter++) && track->decoder.HeaderIn(comment, commentSize, track->packetCounter++) &&
                 track->decoder.HeaderIn(setup, setupSize, track->packetCounter++) && track->decoder.StartSynthesis();
        }
    }
    if (!ok)
    {
        OrvixDelete(track, kMemVideo);
        return nullptr;
    }
    track->valid = true;
    return track;
}

void VP8VideoMedia::DestroyAudioTrack(AudioTrack* track)
{
    if (track != nullptr)
        OrvixDelete(track, kMemVideo);
}

// Notes which tracks were enabled, one byte per slot, and disables them all. Each call needs a
// matching RestoreAudio with the same array, or the tracks stay silent.
void VP8VideoMedia::SuspendAudio(dynamic_array<uint8_t>& saved)
{
    saved.resize(m_AudioTracks.size());
    for (size_t i = 0; i < m_AudioTracks.size(); ++i)
    {
        saved[i] = m_AudioTracks[i] != nullptr && m_AudioTracks[i]->enabled ? 1 : 0;
        if (m_AudioTracks[i] != nullptr)
            m_AudioTracks[i]->enabled = false;
    }
}

void VP8VideoMedia::RestoreAudio(const dynamic_array<uint8_t>& saved)
{
    for (size_t i = 0; i < m_AudioTracks.size() && i < saved.size(); ++i)
    {
        AudioTrack* track = m_AudioTracks[i];
        if (track == nullptr)
            continue;
        track->enabled = saved[i] != 0;
        if (track->enabled)
        {
            // The cursor has moved while audio was off, so the decoder's overlap from the old
            // position does not fit the next packet. Samples queued but not yet taken are dropped
            // for the same reason.
            track->decoder.Restart();
            track->samples.clear();
        }
    }
}

// Decodes every packet of one block into its track's queue. A failure drops the rest of the block
// and is not reported, so bad audio does not stop the video.
void VP8VideoMedia::DecodeAudioBlock(const mkv::Block* block)
{
    AudioTrack* track = nullptr;
    for (AudioTrack* candidate : m_AudioTracks)
    {
        if (candidate != nullptr && candidate->number == block->GetTrackNumber())
        {
            track = candidate;
            break;
        }
    }
    if (track == nullptr || !track->enabled)
        return;
    for (int i = 0; i < block->GetFrameCount(); ++i)
    {
        const mkv::Block::Frame& frame = block->GetFrame(i);
        track->packet.resize_uninitialized(static_cast<size_t>(frame.len));
        if (frame.Read(m_Segment->GetReader(), track->packet.data()) != 0)
            return;
        const bool decoded = track->decoder.Decode(track->packet.data(), track->packet.size(), ++track->packetCounter,
            [track](const float* const* planes, int frames, int channels) {
                // Appends behind what is already queued, turning one plane per channel into
                // interleaved samples: left L0 L1 and right R0 R1 become L0 R0 L1 R1.
                const size_t start = track->samples.size();
                track->samples.resize_uninitialized(start + static_cast<size_t>(frames) * static_cast<size_t>(channels));
                float* out = track->samples.data() + start;
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < channels; ++c)
                        *out++ = planes[c][f];
            });
        if (!decoded)
            return;
    }
}

// Reads one video frame, then goes on through the blocks behind it until the next video frame, so
// the audio stored between the two is decoded before returning. The next frame is left unread
// under the cursor. At the end it returns kReadEnd with both buffers empty, and does so again on
// further calls.
VP8VideoMedia::ReadResult VP8VideoMedia::ReadNextFrame()
{
    m_VideoBuffer.clear();
    m_AlphaBuffer.clear();
    bool got = false;
    mkv::IMkvReader* reader = m_Segment->GetReader();
    for (;;)
    {
        if (m_Entry != nullptr && !m_Entry->EOS())
        {
            const mkv::Block* block = m_Entry->GetBlock();
            while (m_FrameInBlock < block->GetFrameCount())
            {
                if (block->GetTrackNumber() != m_VideoTrackNumber)
                {
                    // Takes the whole audio block at once, hence the break. m_FrameInBlock counts
                    // video frames only.
                    DecodeAudioBlock(block);
                    break;
                }
                // Also stops between frames packed into one block: with three frames, the first
                // call leaves m_FrameInBlock at 1 and the next call reads frame 1.
                if (got)
                    return kReadFrame;
                const mkv::Block::Frame& frame = block->GetFrame(m_FrameInBlock++);
                m_VideoBuffer.resize_uninitialized(static_cast<size_t>(frame.len));
                // Frames that share a block all get the block's time.
                m_LastBlockTime = block->GetTime(m_Cluster);
                if (frame.Read(reader, m_VideoBuffer.data()) != 0)
                    return kReadError;
                got = true;
                // Alpha travels as additional data, which only a block group can carry. For a
                // simple block the alpha buffer stays empty.
                if (m_Entry->GetKind() == mkv::BlockEntry::kBlockGroup && !block->GetAdditional().empty())
                {
                    const std::vector<unsigned char>& additional = block->GetAdditional();
                    m_AlphaBuffer.assign(additional.data(), additional.data() + additional.size());
                }
            }
        }
        m_FrameInBlock = 0;
        // A cluster that is the end marker means the stream is finished, but a frame picked up
        // earlier in this call is still delivered.
        if (m_Cluster->EOS())
            return got ? kReadFrame : kReadEnd;
        if (m_Entry != nullptr)
        {
            if (m_Entry->EOS())
            {
                m_Cluster = m_Segment->GetNext(m_Cluster);
                m_Entry = nullptr;
                continue;
            }
            const mkv::BlockEntry* next = nullptr;
            if (m_Cluster->GetNext(m_Entry, next) < 0)
                return kReadError;
            m_Entry = next;
        }
        else if (m_Cluster->GetFirst(m_Entry) < 0)
            return kReadError;
        // No entry left, or an empty cluster: move to the next one, where the null entry makes the
        // loop ask for its first block.
        if (m_Entry == nullptr)
            m_Cluster = m_Segment->GetNext(m_Cluster);
    }
}

bool VP8VideoMedia::FrameFitsTrack(const dynamic_array<uint8_t>& buffer) const
{
    // A key frame names its own size; one larger than its track would have the decoder set up (and clear)
    // a picture of up to 16383 x 16383 for a frame the file never meant to show.
    const uint8_t* b = buffer.data();
    // Only a key frame (lowest bit clear, start code 9D 01 2A) states a size. Anything else,
    // including a short or empty buffer, passes and is left to the decoder to judge.
    if (buffer.size() < 10 || (b[0] & 1) != 0 || b[3] != 0x9D || b[4] != 0x01 || b[5] != 0x2A)
        return true;
    // The low 14 bits are the size and the top two a scale, which is masked off: bytes 80 42 make
    // 0x4280, masked to 0x0280, a width of 640.
    const uint32_t width = (b[6] | (b[7] << 8)) & 0x3FFFu;
    const uint32_t height = (b[8] | (b[9] << 8)) & 0x3FFFu;
    return width <= m_TrackWidth && height <= m_TrackHeight;
}

// Null means failure only when takePicture is true; without it the result is null even after a
// good decode. The picture belongs to the decoder and lasts until that context decodes again.
const vpx_image_t* VP8VideoMedia::DecodeBuffer(vpx_codec_ctx_t& decoder, const dynamic_array<uint8_t>& buffer, bool takePicture)
{
    if (!FrameFitsTrack(buffer) || vpx_codec_decode(&decoder, buffer.data(), static_cast<unsigned int>(buffer.size()), nullptr, 0) != VPX_CODEC_OK)
        return nullptr;
    if (!takePicture)
        return nullptr;
    vpx_codec_iter_t iterator = nullptr;
    vpx_image_t* image = vpx_codec_get_frame(&decoder, &iterator);
    if (image == nullptr)
        return nullptr;
    // Moves no pixels: it points each plane at its last row and negates the stride, so callers
    // walk the picture bottom row first and must keep strides signed.
    vpx_img_flip(image);
    return image;
}

// Reports the index and time before stepping, so info describes the frame just read, not the next.
void VP8VideoMedia::Advance(VideoFrameInfo* info)
{
    if (info != nullptr)
    {
        info->frameIndex = m_FrameIndex;
        info->time = m_Time;
    }
    ++m_FrameIndex;
    const double rate = m_Attributes.GetFrameRate();
    m_Time += rate > 0.0 ? 1.0 / rate : 0.0;
}

// Turns 4:2:0 planes into RGBA, filling only the area that target and source share. Alpha comes
// from its own plane, from the right half of the luma plane when wanted without one, or is 255.
// The "blue" plane is U and the "red" plane is V.
void ConvertPlanesToRGBA(const Image& target, const uint8_t* luma, int lumaStride, const uint8_t* blue, int blueStride, const uint8_t* red,
    int redStride, const uint8_t* alpha, int alphaStride, bool alphaWanted, int sourceWidth, int sourceHeight)
{
    const int height = std::min(target.height, sourceHeight);
    const bool splitAlpha = alphaWanted && alpha == nullptr;
    // Split alpha reads the right half: the visible width is what fits beside it.
    const int width = std::min(target.width, splitAlpha ? sourceWidth / 2 : sourceWidth);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* yRow = luma + static_cast<intptr_t>(y) * lumaStride;
        // One chroma row serves two luma rows, and x / 2 below does the same for columns.
        const uint8_t* uRow = blue + static_cast<intptr_t>(y / 2) * blueStride;
        const uint8_t* vRow = red + static_cast<intptr_t>(y / 2) * redStride;
        // Without an alpha plane, alpha starts target.width samples into the luma row: for a 640
        // wide target and a 1280 wide source, pixel 0 takes its alpha from sample 640.
        const uint8_t* aRow = alpha != nullptr ? alpha + static_cast<intptr_t>(y) * alphaStride : yRow + target.width;
        uint8_t* out = target.Row(y);
        for (int x = 0; x < width; ++x)
        {
            // Fixed-point video-range conversion with 6 fraction bits. Black (Y 16, U and V 128)
            // gives 1184 + 13056 - 14240 = 0 for red; white (Y 235) gives 16206 >> 6 = 253. Strong
            // colours leave 0 to 255, hence the clamps.
            const int32_t Y = 74 * yRow[x];
            const int32_t U = uRow[x / 2];
            const int32_t V = vRow[x / 2];
            const int32_t r = (Y + 102 * V - 14240) >> 6;
            const int32_t g = (Y - 52 * V - 25 * U + 8672) >> 6;
            const int32_t b = (Y + 127 * U - 17440) >> 6;
            out[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
            out[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
            out[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
            out[3] = alphaWanted ? aRow[x] : 255;
            out += 4;
        }
    }
}

// Returns true only when a picture was written to the image. The read comes first, so audio up to
// the next video frame is queued even when the decode then fails.
bool VP8VideoMedia::DecodeFrameRGBAWithInfo(Image* image, VideoFrameInfo* info)
{
    if (!IsReadable() || image == nullptr)
        return false;
    const ReadResult read = ReadNextFrame();
    if (read == kReadError)
        return false;
    if (read == kReadEnd)
    {
        // The count runs on past the end as for a skip, but no picture came out: a caller that took this
        // for one would show whatever its image last held, under an index the clip does not have.
        Advance(info);
        return false;
    }
    const vpx_image_t* picture = DecodeBuffer(m_Decoder, m_VideoBuffer, true);
    if (picture == nullptr)
        return false;
    const bool alphaWanted = AlphaModeHasTransparency(m_Attributes.GetAlphaMode());
    const uint8_t* alphaPlane = nullptr;
    int alphaStride = 0;
    if (m_AlphaActive)
    {
        const vpx_image_t* alpha = m_AlphaBuffer.empty() ? nullptr : DecodeBuffer(m_AlphaDecoder, m_AlphaBuffer, true);
        // The converter walks the alpha plane with the colour picture's coordinates, so a smaller
        // alpha picture would be read beyond its edge. A frame whose alpha data is absent fails as
        // well.
        if (alpha == nullptr || alpha->d_w < picture->d_w || alpha->d_h < picture->d_h)
            return false;
        alphaPlane = alpha->planes[VPX_PLANE_Y];
        alphaStride = alpha->stride[VPX_PLANE_Y];
    }
    ConvertPlanesToRGBA(*image, picture->planes[VPX_PLANE_Y], picture->stride[VPX_PLANE_Y], picture->planes[VPX_PLANE_U], picture->stride[VPX_PLANE_U],
        picture->planes[VPX_PLANE_V], picture->stride[VPX_PLANE_V], alphaPlane, alphaStride, alphaWanted, static_cast<int>(picture->d_w),
        static_cast<int>(picture->d_h));
    Advance(info);
    return true;
}

namespace
{
// Copies rows of 8-bit samples into an image at column x, cut to what fits.
void CopyPlane(const Image& target, int x, const uint8_t* source, int stride, int width, int height)
{
    // Rejecting x at or past the right edge keeps the width below positive; a negative one would
    // become a huge size in memcpy.
    if (!ImageHasData(target) || x >= target.width)
        return;
    const int w = std::min(width, target.width - x);
    const int h = std::min(height, target.height);
    for (int y = 0; y < h; ++y)
        std::memcpy(target.Row(y) + x, source + static_cast<intptr_t>(y) * stride, static_cast<size_t>(w));
}
} // namespace

// Writes the raw planes for conversion elsewhere. Unless all three images are given nothing is
// written, but the frame is still decoded and counted. Unlike the RGBA call, reaching the end does
// not move the frame index.
bool VP8VideoMedia::DecodeFramePlanes(Image* luma, Image* blueDifference, Image* redDifference, VideoFrameInfo* info)
{
    if (!IsReadable())
        return false;
    if (ReadNextFrame() != kReadFrame)
        return false;
    if (!FrameFitsTrack(m_VideoBuffer) ||
        vpx_codec_decode(&m_Decoder, m_VideoBuffer.data(), static_cast<unsigned int>(m_VideoBuffer.size()), nullptr, 0) != VPX_CODEC_OK)
        return false;
    vpx_codec_iter_t iterator = nullptr;
    vpx_image_t* picture = vpx_codec_get_frame(&m_Decoder, &iterator);
    if (picture == nullptr)
        return false;
    if (luma != nullptr && blueDifference != nullptr && redDifference != nullptr)
    {
        vpx_img_flip(picture);
        const int w = static_cast<int>(picture->d_w), h = static_cast<int>(picture->d_h);
        CopyPlane(*luma, 0, picture->planes[VPX_PLANE_Y], picture->stride[VPX_PLANE_Y], w, h);
        if (m_AlphaActive)
        {
            const vpx_image_t* alpha = m_AlphaBuffer.empty() ? nullptr : DecodeBuffer(m_AlphaDecoder, m_AlphaBuffer, true);
            if (alpha == nullptr)
                return false;
            // Puts alpha to the right of the colour, the same side-by-side layout as split-alpha
            // clips: for a 640 wide picture it starts at column 640. A luma image no wider than
            // the picture gets no alpha.
            CopyPlane(*luma, w, alpha->planes[VPX_PLANE_Y], alpha->stride[VPX_PLANE_Y], static_cast<int>(alpha->d_w), static_cast<int>(alpha->d_h));
        }
        // Chroma sizes round up, so a 641 wide picture copies 321 samples per row.
        CopyPlane(*blueDifference, 0, picture->planes[VPX_PLANE_U], picture->stride[VPX_PLANE_U], (w + 1) / 2, (h + 1) / 2);
        CopyPlane(*redDifference, 0, picture->planes[VPX_PLANE_V], picture->stride[VPX_PLANE_V], (w + 1) / 2, (h + 1) / 2);
    }
    Advance(info);
    return true;
}

// Decodes the frames it passes, because later frames are predicted from them, but fetches no
// pictures. Past the end the index and time still advance for each frame asked for.
bool VP8VideoMedia::SkipFrames(int64_t count)
{
    if (count == 0)
        return true;
    if (!IsReadable())
        return false;
    dynamic_array<uint8_t> saved(kMemVideo);
    SuspendAudio(saved);
    bool ok = true;
    for (int64_t i = 0; i < count; ++i)
    {
        const ReadResult read = ReadNextFrame();
        if (read == kReadError)
        {
            // Leaves by break, not by return, so that RestoreAudio below still runs.
            ok = false;
            break;
        }
        if (read == kReadFrame)
        {
            DecodeBuffer(m_Decoder, m_VideoBuffer, false);
            if (m_AlphaActive && !m_AlphaBuffer.empty())
                DecodeBuffer(m_AlphaDecoder, m_AlphaBuffer, false);
        }
        Advance(nullptr);
    }
    RestoreAudio(saved);
    return ok;
}

// Returns to the start without reopening. Every audio track is restarted, disabled ones too, and
// untaken samples are dropped.
bool VP8VideoMedia::Rewind()
{
    if (!IsReadable() || m_Segment->GetTracks()->GetTracksCount() == 0)
        return false;
    const mkv::Track* video = FirstVideoTrack();
    if (video == nullptr)
        return false;
    const mkv::BlockEntry* entry = nullptr;
    if (video->Seek(0, entry) < 0 || entry == nullptr)
        return false;
    m_Entry = entry;
    // The cluster must be the entry's own: ReadNextFrame uses it to compute block times and to
    // find the following entry.
    m_Cluster = entry->GetCluster();
    m_FrameInBlock = 0;
    m_FrameIndex = 0;
    m_Time = 0.0;
    for (AudioTrack* track : m_AudioTracks)
    {
        if (track == nullptr)
            continue;
        track->decoder.Restart();
        track->samples.clear();
    }
    return true;
}

// Jumps to an indexed block at or before the frame, then decodes forward so that the next read
// returns the frame asked for. Needs the file's cue index. A false result leaves the read
// position, index and time as they were.
bool VP8VideoMedia::SeekToFrame(int64_t frame)
{
    if (!IsReadable() || frame < 0 || frame >= m_FrameCount)
        return false;
    if (frame == m_FrameIndex)
        return true;
    const mkv::Cues* cues = m_Segment->GetCues();
    if (cues == nullptr)
        return false;
    const long long target = static_cast<long long>(FrameToTime(frame) * 1e9);
    // Cue points are parsed on demand: load until one reaches the target, so that Find has the
    // entries around it to choose from.
    while (!cues->DoneParsing() && cues->LoadCuePoint() && cues->GetLast()->GetTime(m_Segment) < target)
    {
    }
    const mkv::Track* video = FirstVideoTrack();
    if (video == nullptr)
        return false;
    const mkv::CuePoint* point = nullptr;
    const mkv::CuePoint::TrackPosition* position = nullptr;
    if (!cues->Find(target, video, point, position))
        return false;
    const mkv::BlockEntry* entry = cues->GetBlock(point, position);
    if (entry == nullptr || entry->EOS())
        return false;
    dynamic_array<uint8_t> saved(kMemVideo);
    SuspendAudio(saved);
    m_Entry = entry;
    m_Cluster = entry->GetCluster();
    m_FrameInBlock = 0;
    // Frames between the cue block and the target: target 2.0 s and block 1.6 s at 25 fps give 10,
    // so frames 40 to 49 are decoded and frame 50 is next. A block later than the target gives no
    // decoding.
    const int64_t toDecode = TimeToFrame(static_cast<double>(target - entry->GetBlock()->GetTime(m_Cluster)) / 1e9);
    // The count comes from times the file claims: it stops at the stream's end, not at the count.
    for (int64_t i = 0; i < toDecode; ++i)
    {
        if (ReadNextFrame() != kReadFrame)
            break;
        DecodeBuffer(m_Decoder, m_VideoBuffer, false);
        if (m_AlphaActive && !m_AlphaBuffer.empty())
            DecodeBuffer(m_AlphaDecoder, m_AlphaBuffer, false);
    }
    // Computed from the index instead of added up, which also clears any rounding gathered by
    // Advance.
    m_Time = FrameToTime(frame);
    m_FrameIndex = frame;
    RestoreAudio(saved);
    return true;
}

// Copes with a half-finished open, since each part may be null. The segment goes before the reader
// because it holds a pointer to it. The decoders are left to Close.
void VP8VideoMedia::ReleaseDemuxer()
{
    for (AudioTrack* track : m_AudioTracks)
        DestroyAudioTrack(track);
    m_AudioTracks.clear();
    delete m_Segment;
    m_Segment = nullptr;
    if (m_Reader != nullptr)
        OrvixDelete(m_Reader, kMemVideo);
    m_Reader = nullptr;
    m_Cluster = nullptr;
    m_Entry = nullptr;
    m_FrameInBlock = 0;
    m_VideoTrackNumber = 0;
    m_LastBlockTime = 0;
}

// Returns false when nothing is open, so a second call or destroying an unopened media does no
// harm.
bool VP8VideoMedia::Close()
{
    if (!m_IsOpen)
        return false;
    if (m_Mode == 'r')
    {
        // The flags tell which contexts were set up, which lets a failed open use this path too.
        if (m_DecoderActive)
            vpx_codec_destroy(&m_Decoder);
        if (m_AlphaActive)
            vpx_codec_destroy(&m_AlphaDecoder);
        m_DecoderActive = m_AlphaActive = false;
        ReleaseDemuxer();
    }
    m_Attributes.CopyFrom(VP8MediaAttributes());
    m_FrameIndex = 0;
    m_Time = 0.0;
    // -1 marks that no clip is open; GetDuration answers 0 for it.
    m_FrameCount = -1;
    m_IsOpen = false;
    return true;
}

// Returns null for any format other than WebM. The caller owns the result and gives it back
// through DestroyVideoMedia, which uses the same memory label.
VideoClipMedia* CreateVideoMedia(int32_t formatCode)
{
    if (formatCode != kVideoMediaTypeWebM)
        return nullptr;
    return OrvixNew<VP8VideoMedia>(kMemVideo);
}

void DestroyVideoMedia(VideoClipMedia* media)
{
    if (media != nullptr)
        OrvixDelete(media, kMemVideo);
}

// Returns either a media that opened or null; one that fails to open is destroyed here, so the
// caller has nothing to free.
VideoClipMedia* CreateVideoMediaForReading(int32_t formatCode, const char* path, const MediaAttributes* requested)
{
    VideoClipMedia* media = CreateVideoMedia(formatCode);
    if (media != nullptr && !media->Open(path, "r", requested))
    {
        DestroyVideoMedia(media);
        media = nullptr;
    }
    return media;
}

// Ownership is as for reading: a media that does not open is destroyed and null comes back.
VideoClipMedia* CreateVideoMediaForWriting(int32_t formatCode, const char* path)
{
    VideoClipMedia* media = CreateVideoMedia(formatCode);
    if (media != nullptr && !media->Open(path, "w", nullptr))
    {
        DestroyVideoMedia(media);
        media = nullptr;
    }
    return media;
}
