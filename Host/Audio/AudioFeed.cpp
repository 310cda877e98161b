/*
 * Supplies sound as interleaved float frames a piece at a time, pulled either from an application
 * callback or through application file functions. The two Make functions check the request and
 * return a feed that is ready to read; for a file, that means its header has been parsed. Read
 * then refills an internal buffer as needed, and Seek drops what is buffered before moving. In the
 * file feed, the file offset minus the size of the pending bytes is the place of the next byte to
 * decode, and much of the code relies on that relation. A file that has merely fallen behind is
 * padded with silence, while a real end makes Read return short.
 */
#include "Host/Audio/AudioFeed.h"

#include <algorithm>
#include <cstring>

#include <vorbis/vorbisfile.h>

namespace FMOD
{
namespace
{
// Asks the callback for chunks of a fixed frame count and hands them out in whatever sizes Read is
// called with. The format and channel count must have been checked beforehand, as the constructor
// divides by the frame size.
class CallbackFeed final : public SoundFeed
{
public:
    CallbackFeed(Sound* sound, const FMOD_CREATESOUNDEXINFO& exinfo)
        : m_Sound(sound)
        , m_Read(exinfo.pcmreadcallback)
        , m_SetPosition(exinfo.pcmsetposcallback)
        , m_Format(exinfo.format)
        , m_Channels(exinfo.numchannels)
        , m_FrameBytes(static_cast<size_t>(exinfo.numchannels) * (BitsOfFormat(exinfo.format) / 8))
        , m_ChunkFrames(exinfo.decodebuffersize ? exinfo.decodebuffersize : 1024)
        , m_Total(exinfo.length / m_FrameBytes)
    {
    }

    unsigned int Read(float* out, unsigned int frames) override
    {
        unsigned int got = 0;
        while (got < frames)
        {
            // m_ChunkAt counts frames while m_Chunk holds samples, hence the factor. An empty
            // chunk satisfies the test too, so the first Read and the one after a Seek both
            // refill.
            if (m_ChunkAt * m_Channels >= m_Chunk.size() && !Refill())
                break;
            const size_t have = m_Chunk.size() / m_Channels - m_ChunkAt;
            // The request may end inside a chunk; the rest stays for the next call. With 1024
            // frames buffered and 700 wanted, 324 remain.
            const size_t n = std::min<size_t>(have, frames - got);
            std::memcpy(out + static_cast<size_t>(got) * m_Channels, m_Chunk.data() + m_ChunkAt * m_Channels, n * m_Channels * sizeof(float));
            m_ChunkAt += n;
            got += static_cast<unsigned int>(n);
        }
        m_Position += got;
        return got;
    }

    bool Seek(unsigned int frame) override
    {
        // A seek to exactly m_Total is accepted, and the next Read returns 0.
        if (frame > m_Total)
            return false;
        if (m_SetPosition)
            m_SetPosition(m_Sound, 0, frame, FMOD_TIMEUNIT_PCM);
        // m_Pulled normally runs ahead of m_Position by the frames still buffered. With the chunk
        // dropped, the two have to agree.
        m_Pulled = m_Position = frame;
        m_Chunk.clear();
        m_ChunkAt = 0;
        return true;
    }

private:
    // Fetches and converts the next chunk; false means that the declared length has been used up.
    bool Refill()
    {
        if (m_Pulled >= m_Total)
            return false;
        // The last chunk is cut to what is left: 2500 frames in chunks of 1024 are asked for as
        // 1024, 1024 and 452.
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(m_ChunkFrames, m_Total - m_Pulled));
        m_Raw.assign(ask * m_FrameBytes, 0);
        if (!m_Read || m_Read(m_Sound, m_Raw.data(), static_cast<unsigned int>(m_Raw.size())) != FMOD_OK)
            std::fill(m_Raw.begin(), m_Raw.end(), uint8_t(0)); // whatever a failed call left there is not audio
        // ConvertPcmToFloat appends, so the played chunk must go first.
        m_Chunk.clear();
        ConvertPcmToFloat(m_Raw.data(), m_Raw.size(), m_Format, m_Chunk);
        m_ChunkAt = 0;
        // Counts the chunk even when the callback failed or is null, so the feed still ends after
        // m_Total frames.
        m_Pulled += ask;
        return true;
    }

    Sound* m_Sound;
    FMOD_SOUND_PCMREADCALLBACK m_Read;
    FMOD_SOUND_PCMSETPOSCALLBACK m_SetPosition;
    FMOD_SOUND_FORMAT m_Format;
    int m_Channels;
    // Members are initialised in declaration order, and m_Total divides by this one, so it has to
    // stay declared before it.
    size_t m_FrameBytes;
    unsigned int m_ChunkFrames;
    uint64_t m_Total;
    uint64_t m_Pulled = 0;
    std::vector<uint8_t> m_Raw;
    std::vector<float> m_Chunk;
    size_t m_ChunkAt = 0;
};

// Bytes short of a whole header: the caller waits for more of the file.
constexpr FMOD_RESULT kNeedMore = FMOD_ERR_NOTREADY;

// The layout and data range of a RIFF-WAVE header, its chunks walked as far as the bytes reach.
FMOD_RESULT ParseWavHeader(const uint8_t* bytes, size_t size, FeedFormat& format, size_t& dataBegin, size_t& dataLength)
{
    // Each call parses from the first byte again and keeps no state between calls, so the caller
    // can add bytes and simply retry.
    if (size < 12)
        return kNeedMore;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return FMOD_ERR_FORMAT;
    size_t at = 12;
    int tag = 0;
    bool haveFormat = false;
    for (;;)
    {
        if (at + 8 > size)
            return kNeedMore;
        const uint8_t* chunk = bytes + at;
        const size_t length = ReadU32(chunk + 4);
        // Just the header of the data chunk has to be present. Its length is returned as claimed,
        // and the caller limits it to the file.
        if (std::memcmp(chunk, "data", 4) == 0)
        {
            // Without a format chunk before it, the data has no known layout.
            if (!haveFormat)
                return FMOD_ERR_FORMAT;
            const int bits = format.bits;
            format.format = tag == 3 && bits == 32 ? FMOD_SOUND_FORMAT_PCMFLOAT
                : tag != 1                         ? FMOD_SOUND_FORMAT_NONE
                : bits == 8                        ? FMOD_SOUND_FORMAT_PCM8
                : bits == 16                       ? FMOD_SOUND_FORMAT_PCM16
                : bits == 24                       ? FMOD_SOUND_FORMAT_PCM24
                : bits == 32                       ? FMOD_SOUND_FORMAT_PCM32
                                                   : FMOD_SOUND_FORMAT_NONE;
            if (format.format == FMOD_SOUND_FORMAT_NONE || format.channels < 1 || format.channels > 8 || format.rate <= 0)
                return FMOD_ERR_FORMAT;
            format.type = FMOD_SOUND_TYPE_WAV;
            dataBegin = at + 8;
            dataLength = length;
            return FMOD_OK;
        }
        // Chunks before the data are read whole; one that claims more than a header can hold is damage.
        if (length > (size_t(1) << 20))
            return FMOD_ERR_FORMAT;
        if (at + 8 + length > size)
            return kNeedMore;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            // The fields below take up the first 16 bytes of the body.
            if (length < 16)
                return FMOD_ERR_FORMAT;
            tag = ReadU16(chunk + 8);
            format.channels = ReadU16(chunk + 10);
            format.rate = static_cast<int>(ReadU32(chunk + 12));
            format.bits = ReadU16(chunk + 22);
            // For the extensible tag the real coding lies 24 bytes into the body, so 26 bytes are
            // needed to read it.
            if (tag == 0xFFFE && length >= 26)
                tag = ReadU16(chunk + 32);
            haveFormat = true;
        }
        // Chunks start at even offsets: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
}

// Reads a byte range of a file through the application's functions and decodes it as PCM or Ogg
// Vorbis. It owns the file handle from construction on. The object must not move once a Vorbis
// stream is open, because the decoder holds its address.
class FileFeed final : public SoundFeed
{
public:
    FileFeed(const FeedFile& files, void* handle, void* userdata, size_t begin, size_t end)
        : m_Files(files)
        , m_Handle(handle)
        , m_UserData(userdata)
        , m_Begin(begin)
        , m_End(end)
        , m_At(begin)
    {
    }

    // Also runs when Open has failed, so the code that creates the feed must not close the handle
    // itself afterwards.
    ~FileFeed() override
    {
        if (m_VorbisOpen)
            ov_clear(&m_Vorbis);
        if (m_Files.close)
            m_Files.close(m_Handle, m_UserData);
    }

    FMOD_RESULT Open(FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO& exinfo, FeedFormat& format)
    {
        if (mode & FMOD_OPENRAW)
        {
            format.channels = exinfo.numchannels;
            format.rate = exinfo.defaultfrequency;
            format.format = exinfo.format;
            format.bits = BitsOfFormat(exinfo.format);
            format.type = FMOD_SOUND_TYPE_RAW;
            if (format.channels < 1 || format.channels > 8 || format.rate <= 0 || format.bits == 0)
                return FMOD_ERR_FORMAT;
            // Without a header, the whole range is sample data.
            return StartPcm(format, m_Begin, m_End - m_Begin);
        }
        // Enough of the start to tell the container.
        while (m_Pending.size() < 12 && Fetch(12 - m_Pending.size()))
        {
        }
        // The bytes read for this test stay pending, and the decoder receives them first. With
        // fewer than 12 bytes at hand the code falls through to the WAV parser, which asks for
        // more.
        if (m_Pending.size() >= 4 && std::memcmp(m_Pending.data(), "OggS", 4) == 0)
            return OpenVorbis(format);
        for (;;)
        {
            size_t dataBegin = 0, dataLength = 0;
            const FMOD_RESULT parsed = ParseWavHeader(m_Pending.data(), m_Pending.size(), format, dataBegin, dataLength);
            if (parsed == FMOD_OK)
            {
                // The data chunk may claim more than the file holds: the file bounds it.
                const size_t begin = m_Begin + dataBegin;
                return StartPcm(format, begin, std::min(dataLength, m_End > begin ? m_End - begin : 0));
            }
            if (parsed != kNeedMore)
                return parsed;
            // When nothing more comes, bytes still outstanding mean "try again later", while a
            // range read to its end means that the header is incomplete for good.
            if (!Fetch(4096))
                return m_At < m_End ? FMOD_ERR_NOTREADY : FMOD_ERR_FORMAT;
        }
    }

    // Returns fewer frames than asked just at the end of the sound. Silence put in for late data
    // counts as played, so m_Position moves on with it.
    unsigned int Read(float* out, unsigned int frames) override
    {
        unsigned int got = m_VorbisOpen ? ReadVorbis(out, frames) : ReadPcm(out, frames);
        // Short of the end: the rest has not arrived, and is heard as silence.
        if (got < frames && !m_Ended)
        {
            std::fill(out + static_cast<size_t>(got) * m_Channels, out + static_cast<size_t>(frames) * m_Channels, 0.0f);
            got = frames;
        }
        m_Position += got;
        return got;
    }

    // PCM can move to a frame inside the data, but Vorbis can just go back to 0, because its
    // decoder is opened without seeking and has to read its headers again from the start.
    bool Seek(unsigned int frame) override
    {
        if (m_IsVorbis)
        {
            if (frame != 0 || !m_Files.seek || m_Files.seek(m_Handle, static_cast<unsigned int>(m_Begin), m_UserData) != FMOD_OK)
                return false;
            if (m_VorbisOpen)
                ov_clear(&m_Vorbis);
            m_VorbisOpen = false;
            m_At = m_Begin;
            m_Pending.clear();
            FeedFormat format;
            // The layout goes into a local that is dropped; what matters here is the reopened
            // decoder and whether it succeeded.
            m_Ended = OpenVorbis(format) != FMOD_OK;
            m_Position = 0;
            return !m_Ended;
        }
        // Absolute file offset: data at 44 with 4-byte frames puts frame 100 at 444. The end of
        // the data itself is allowed, and a Read from there returns 0.
        const size_t target = m_DataBegin + static_cast<size_t>(frame) * m_FrameBytes;
        if (target > m_DataEnd || !m_Files.seek || m_Files.seek(m_Handle, static_cast<unsigned int>(target), m_UserData) != FMOD_OK)
            return false;
        // State changes after the file has moved, so a refused seek leaves the feed playing from
        // where it was.
        m_At = target;
        m_Pending.clear();
        m_Ended = false;
        m_Position = frame;
        return true;
    }

private:
    // Reads up to n more bytes of the range onto the pending bytes; false when none came.
    bool Fetch(size_t n)
    {
        const size_t base = m_Pending.size();
        // Grows the buffer for the full request, then cuts it back to what arrived, so no unread
        // bytes stay behind.
        m_Pending.resize(base + n);
        const size_t got = ReadFile(m_Pending.data() + base, n);
        m_Pending.resize(base + got);
        return got > 0;
    }

    // Reads at the current offset, limited to the range. A return of 0 can mean the end or that
    // nothing has arrived; callers compare m_At with m_End to tell which.
    size_t ReadFile(void* destination, size_t n)
    {
        n = std::min(n, m_End > m_At ? m_End - m_At : 0);
        if (n == 0)
            return 0;
        unsigned int got = 0;
        const FMOD_RESULT result = m_Files.read(m_Handle, destination, static_cast<unsigned int>(n), &got, m_UserData);
        // A file still arriving answers a short read or "not ready": what came is used, the rest waits.
        if (result != FMOD_OK && result != FMOD_ERR_FILE_EOF)
            got = 0;
        // Keeps a count larger than the request from pushing m_At past the range.
        got = std::min<unsigned int>(got, static_cast<unsigned int>(n));
        m_At += got;
        return got;
    }

    FMOD_RESULT StartPcm(FeedFormat& format, size_t begin, size_t length)
    {
        m_Channels = format.channels;
        m_Format = format.format;
        m_FrameBytes = static_cast<size_t>(format.channels) * (format.bits / 8);
        m_DataBegin = begin;
        // Rounded down to whole frames, so a cut-off last frame is not played: 10 bytes of 4-byte
        // frames count as 8.
        m_DataEnd = begin + length / m_FrameBytes * m_FrameBytes;
        // Stops one short of 0xFFFFFFFF, the value that OpenVorbis gives for an unknown length.
        format.frames = static_cast<unsigned int>(std::min<size_t>((m_DataEnd - m_DataBegin) / m_FrameBytes, 0xFFFFFFFEu));
        // Header bytes already read belong to no sample; those past the header are the first samples.
        const size_t headerEnd = m_At - m_Pending.size();
        if (begin > headerEnd)
            m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(std::min(begin - headerEnd, m_Pending.size())));
        return FMOD_OK;
    }

    unsigned int ReadPcm(float* out, unsigned int frames)
    {
        const size_t dataAt = m_At - m_Pending.size();
        // Ends at the data chunk, so chunks stored after the samples are not played as sound.
        const size_t wanted = std::min(static_cast<size_t>(frames) * m_FrameBytes, m_DataEnd > dataAt ? m_DataEnd - dataAt : 0);
        if (m_Pending.size() < wanted)
            Fetch(wanted - m_Pending.size());
        // A frame that has arrived in part stays pending until the rest comes: of 10 bytes with
        // 4-byte frames, 8 are decoded and 2 wait.
        const size_t whole = std::min(m_Pending.size(), wanted) / m_FrameBytes * m_FrameBytes;
        m_Samples.clear();
        ConvertPcmToFloat(m_Pending.data(), whole, m_Format, m_Samples);
        std::copy(m_Samples.begin(), m_Samples.end(), out);
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(whole));
        // The end is judged by position, not by a short read, which may just mean that the file is
        // still arriving.
        if (m_At - m_Pending.size() >= m_DataEnd)
            m_Ended = true;
        return static_cast<unsigned int>(whole / m_FrameBytes);
    }

    // Input callback for vorbisfile. It serves the pending bytes before reading the file; the
    // decoder cannot seek back, so the bytes taken to recognise the container would otherwise be
    // lost to it.
    static size_t VorbisRead(void* destination, size_t size, size_t count, void* source)
    {
        FileFeed& self = *static_cast<FileFeed*>(source);
        if (size == 0)
            return 0;
        size_t want = size * count;
        uint8_t* to = static_cast<uint8_t*>(destination);
        const size_t pending = std::min(want, self.m_Pending.size());
        std::memcpy(to, self.m_Pending.data(), pending);
        self.m_Pending.erase(self.m_Pending.begin(), self.m_Pending.begin() + static_cast<std::ptrdiff_t>(pending));
        const size_t got = pending + self.ReadFile(to + pending, want - pending);
        return got / size;
    }

    FMOD_RESULT OpenVorbis(FeedFormat& format)
    {
        // Set before the open so that Seek takes the Vorbis path.
        m_IsVorbis = true;
        const ov_callbacks callbacks{VorbisRead, nullptr, nullptr, nullptr};
        if (ov_open_callbacks(this, &m_Vorbis, nullptr, 0, callbacks) != 0)
        {
            // While part of the range is unread, a failed open is reported as not ready; after
            // that it is a format error.
            return m_At < m_End ? FMOD_ERR_NOTREADY : FMOD_ERR_FORMAT;
        }
        // Set as soon as the open succeeds, so the destructor clears the decoder even if the
        // layout is refused just below.
        m_VorbisOpen = true;
        vorbis_info* info = ov_info(&m_Vorbis, -1);
        if (!info || info->channels < 1 || info->channels > 8)
            return FMOD_ERR_FORMAT;
        m_Channels = format.channels = info->channels;
        format.rate = static_cast<int>(info->rate);
        format.type = FMOD_SOUND_TYPE_OGGVORBIS;
        format.format = FMOD_SOUND_FORMAT_PCM16;
        format.bits = 16;
        format.frames = 0xFFFFFFFFu; // not known before the last page has come
        return FMOD_OK;
    }

    unsigned int ReadVorbis(float* out, unsigned int frames)
    {
        unsigned int got = 0;
        while (got < frames)
        {
            float** planes = nullptr;
            int section = 0;
            const long n = ov_read_float(&m_Vorbis, &planes, static_cast<int>(std::min(frames - got, 4096u)), &section);
            if (n == OV_HOLE)
                continue;
            if (n <= 0)
            {
                // Nothing decodable now: the end when the file is all read, a wait otherwise.
                if (n < 0 || m_At >= m_End)
                    m_Ended = true;
                break;
            }
            vorbis_info* info = ov_info(&m_Vorbis, -1);
            if (!info || info->channels != m_Channels)
            {
                m_Ended = true; // a chained section of another layout ends the stream
                break;
            }
            // The decoder returns one array for each channel; they are woven into frames behind
            // those already written.
            for (long f = 0; f < n; ++f)
                for (int c = 0; c < m_Channels; ++c)
                    out[(static_cast<size_t>(got) + f) * m_Channels + c] = planes[c][f];
            got += static_cast<unsigned int>(n);
        }
        return got;
    }

    FeedFile m_Files;
    void* m_Handle;
    void* m_UserData;
    // Absolute file offsets. m_At is where the file will be read next, so it changes together with
    // reads and seeks of the handle.
    size_t m_Begin, m_End, m_At;
    std::vector<uint8_t> m_Pending; // read from the file, not yet decoded
    std::vector<float> m_Samples;
    int m_Channels = 0;
    FMOD_SOUND_FORMAT m_Format = FMOD_SOUND_FORMAT_NONE;
    size_t m_FrameBytes = 0;
    size_t m_DataBegin = 0, m_DataEnd = 0;
    // Tells a finished sound from one that is waiting for data; Read adds silence just while this
    // is false.
    bool m_Ended = false;
    // Holds a live decoder just while m_VorbisOpen is true, which is what guards the calls to
    // ov_clear.
    OggVorbis_File m_Vorbis{};
    bool m_IsVorbis = false;
    bool m_VorbisOpen = false;
};
} // namespace

std::unique_ptr<SoundFeed> MakeCallbackFeed(Sound* sound, const FMOD_CREATESOUNDEXINFO& exinfo, FMOD_RESULT* result)
{
    // Rules out a frame size of zero before the constructor divides by it. A null read callback is
    // not refused here; Refill deals with it.
    if (exinfo.numchannels < 1 || exinfo.numchannels > 8 || exinfo.defaultfrequency <= 0 || BitsOfFormat(exinfo.format) == 0)
    {
        *result = FMOD_ERR_INVALID_PARAM;
        return nullptr;
    }
    *result = FMOD_OK;
    return std::make_unique<CallbackFeed>(sound, exinfo);
}

std::unique_ptr<SoundFeed> MakeFileFeed(const FeedFile& files, const char* name, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO& exinfo,
                                        FeedFormat* format, FMOD_RESULT* result)
{
    // Seek and close are optional: without seek, the range has to start at 0 and the feed cannot
    // be repositioned.
    if (!files.open || !files.read)
    {
        *result = FMOD_ERR_INVALID_PARAM;
        return nullptr;
    }
    unsigned int fileSize = 0;
    void* handle = nullptr;
    // Starts as the caller's value, but open receives its address and may replace it. The later
    // calls get whatever it holds then.
    void* userdata = exinfo.userdata;
    *result = files.open(name, 0, &fileSize, &handle, &userdata);
    if (*result != FMOD_OK)
        return nullptr;
    const size_t begin = exinfo.fileoffset;
    // A length of 0 means up to the end of the file, and a longer one is cut there: offset 1000
    // with length 5000 in a file of 4000 bytes gives 1000 to 4000.
    size_t end = exinfo.length ? begin + exinfo.length : fileSize;
    end = std::min<size_t>(end, fileSize);
    if (begin > end || (begin && (!files.seek || files.seek(handle, exinfo.fileoffset, userdata) != FMOD_OK)))
    {
        // No feed owns the handle yet, so this exit has to close it.
        if (files.close)
            files.close(handle, userdata);
        *result = FMOD_ERR_FILE_EOF;
        return nullptr;
    }
    // From here on the feed closes the handle, also when Open fails and the pointer goes out of
    // scope.
    std::unique_ptr<FileFeed> feed = std::make_unique<FileFeed>(files, handle, userdata, begin, end);
    *format = FeedFormat{};
    *result = feed->Open(mode, exinfo, *format);
    if (*result != FMOD_OK)
        return nullptr;
    return feed;
}
} // namespace FMOD
