/*
 * Turns a sound held whole in memory into interleaved float samples, or hands an Ogg Vorbis sound
 * out as 16-bit frames piece by piece. DecodeSoundBytes picks a decoder from the mode, the
 * suggested type or the leading bytes. The WAV path walks the chunks for a layout, then ends in
 * the same raw PCM step that headerless data takes, which converts through ConvertPcmToFloat. Both
 * Vorbis paths pull their input through MemoryRead, which advances a MemoryFile cursor, so the
 * bytes must outlive the decoder. The WAV writers at the end go the other way, from 16-bit samples
 * to file bytes.
 */
#include "Host/Audio/AudioDecode.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <vorbis/vorbisfile.h>

namespace FMOD
{
namespace
{
// Sounds longer than this are refused rather than decoded into memory (about 12 minutes of 48 kHz stereo).
constexpr size_t kMaxDecodedSamples = size_t(1) << 26;
} // namespace

// Zero stands for a format without a fixed sample width. Callers that divide by the width test for
// it first.
int BitsOfFormat(FMOD_SOUND_FORMAT format)
{
    switch (format)
    {
    case FMOD_SOUND_FORMAT_PCM8: return 8;
    case FMOD_SOUND_FORMAT_PCM16: return 16;
    case FMOD_SOUND_FORMAT_PCM24: return 24;
    case FMOD_SOUND_FORMAT_PCM32:
    case FMOD_SOUND_FORMAT_PCMFLOAT: return 32;
    default: return 0;
    }
}

// Appends to out instead of replacing it, so a caller that wants just this data clears the vector
// first. Bytes that do not fill a last sample are ignored: 7 bytes of PCM16 give 3 samples.
bool ConvertPcmToFloat(const void* data, size_t bytes, FMOD_SOUND_FORMAT format, std::vector<float>& out)
{
    const int width = BitsOfFormat(format) / 8;
    if (width == 0)
        return false;
    const size_t count = bytes / width;
    const size_t base = out.size();
    out.resize(base + count);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    float* dst = out.data() + base;
    for (size_t i = 0; i < count; ++i, p += width)
    {
        switch (format)
        {
        // 8-bit samples are unsigned with 128 as the zero line: 0 becomes -1.0, 128 becomes 0.0
        // and 255 becomes 0.9921875.
        case FMOD_SOUND_FORMAT_PCM8: dst[i] = (static_cast<int>(p[0]) - 128) / 128.0f; break;
        case FMOD_SOUND_FORMAT_PCM16: dst[i] = static_cast<int16_t>(ReadU16(p)) / 32768.0f; break;
        case FMOD_SOUND_FORMAT_PCM24:
        {
            // The three bytes go into the top of the word so that the shift back down carries the
            // sign along: FF FF FF becomes 0xFFFFFF00, then -1. Placed in the low bytes, it would
            // read as 16777215.
            int32_t v = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) >> 8;
            dst[i] = v / 8388608.0f;
            break;
        }
        // The division is done in double, which holds all 32 bits; a float keeps 24 significant
        // bits, so rounding is left to the final cast.
        case FMOD_SOUND_FORMAT_PCM32: dst[i] = static_cast<float>(static_cast<int32_t>(ReadU32(p)) / 2147483648.0); break;
        // Just the float format gets here, since a zero width has returned above. Copying the
        // bytes avoids a misaligned float read, and the value is not clamped.
        default: std::memcpy(&dst[i], p, 4); break;
        }
    }
    return true;
}

FMOD_RESULT DecodeRawPcm(const uint8_t* bytes, size_t size, int channels, int rate, FMOD_SOUND_FORMAT format,
                         DecodedSound& out)
{
    // This test has to come before the divisions below: a zero width or channel count would make
    // the divisor zero.
    if (channels < 1 || channels > 8 || rate <= 0 || BitsOfFormat(format) == 0)
        return FMOD_ERR_FORMAT;
    const size_t frameBytes = static_cast<size_t>(channels) * (BitsOfFormat(format) / 8);
    // A cut-off last frame is dropped so that the channels stay in step: 10 bytes of stereo PCM16
    // have 4-byte frames, so 8 bytes are kept.
    size = size / frameBytes * frameBytes;
    // The limit counts samples over all channels, so stereo reaches it at half as many frames as
    // mono. It is tested before the output is touched.
    if (size / (BitsOfFormat(format) / 8) > kMaxDecodedSamples)
        return FMOD_ERR_MEMORY;
    out.pcm.clear();
    ConvertPcmToFloat(bytes, size, format, out.pcm);
    out.channels = channels;
    out.rate = rate;
    out.format = format;
    out.bits = BitsOfFormat(format);
    out.type = FMOD_SOUND_TYPE_RAW;
    return FMOD_OK;
}

// Walks the chunks from offset 12 until the first data chunk, remembering the layout from the
// format chunk on the way. The result of that data chunk is final; what follows it is not looked
// at.
FMOD_RESULT DecodeWav(const uint8_t* bytes, size_t size, DecodedSound& out)
{
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return FMOD_ERR_FORMAT;
    // The RIFF size may claim more than the range holds (a truncated file): the range bounds it.
    size_t end = std::min<size_t>(size, size_t(8) + ReadU32(bytes + 4));
    size_t at = 12;
    int channels = 0, rate = 0, bits = 0, tag = 0;
    bool haveFormat = false;
    // The condition guarantees a full 8-byte chunk header, which also keeps end - body from
    // wrapping below zero.
    while (at + 8 <= end)
    {
        const uint8_t* chunk = bytes + at;
        const size_t length = ReadU32(chunk + 4);
        const size_t body = at + 8;
        if (length > end - body)
        {
            // Only the data chunk may run short; the samples that are there still play.
            if (std::memcmp(chunk, "data", 4) != 0)
                return FMOD_ERR_FORMAT;
        }
        // Smaller than length just for a data chunk that runs past the end; other chunks in that
        // state have returned above.
        const size_t available = std::min(length, end - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            // The fields read below reach up to byte 16 of the chunk body, with the bit depth in
            // its last two bytes.
            if (available < 16)
                return FMOD_ERR_FORMAT;
            tag = ReadU16(chunk + 8);
            channels = ReadU16(chunk + 10);
            rate = static_cast<int>(ReadU32(chunk + 12));
            bits = ReadU16(chunk + 22);
            // 0xFFFE marks the extensible layout, where the real coding sits 24 bytes into the
            // body. Reading its two bytes takes a body of at least 26.
            if (tag == 0xFFFE && available >= 26)
                tag = ReadU16(chunk + 32); // the sub-format's first two bytes name the coding
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            // Samples ahead of the format chunk cannot be interpreted, so that order is refused.
            if (!haveFormat)
                return FMOD_ERR_FORMAT;
            // Tag 1 is integer PCM and tag 3 is float. A pair not listed here, such as tag 1 with
            // 12 bits, leaves the format at NONE and is refused.
            FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
            if (tag == 1 && bits == 8)
                format = FMOD_SOUND_FORMAT_PCM8;
            else if (tag == 1 && bits == 16)
                format = FMOD_SOUND_FORMAT_PCM16;
            else if (tag == 1 && bits == 24)
                format = FMOD_SOUND_FORMAT_PCM24;
            else if (tag == 1 && bits == 32)
                format = FMOD_SOUND_FORMAT_PCM32;
            else if (tag == 3 && bits == 32)
                format = FMOD_SOUND_FORMAT_PCMFLOAT;
            if (format == FMOD_SOUND_FORMAT_NONE)
                return FMOD_ERR_FORMAT;
            // The channel and rate limits are checked in there; a rate above the int range has
            // turned negative by now and fails too. The type is set afterwards because
            // DecodeRawPcm marks its result as RAW.
            FMOD_RESULT result = DecodeRawPcm(chunk + 8, available, channels, rate, format, out);
            out.type = FMOD_SOUND_TYPE_WAV;
            return result;
        }
        // Chunks are padded to even sizes.
        at = body + length + (length & 1);
    }
    // The walk ended without meeting a data chunk.
    return FMOD_ERR_FORMAT;
}

namespace
{
// A read cursor over bytes owned elsewhere. MemoryRead keeps at no greater than size, so the
// remaining count cannot wrap.
struct MemoryFile
{
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// Follows the fread contract that vorbisfile expects: whole items are copied, their number is
// returned, and 0 means the end. With 10 bytes left and items of 4, two items are copied and 2
// bytes stay unread.
size_t MemoryRead(void* ptr, size_t size, size_t count, void* source)
{
    MemoryFile* file = static_cast<MemoryFile*>(source);
    if (size == 0)
        return 0;
    // Dividing what is left, instead of multiplying count by size, keeps a large request from
    // overflowing.
    size_t items = std::min(count, (file->size - file->at) / size);
    std::memcpy(ptr, file->bytes + file->at, items * size);
    file->at += items * size;
    return items;
}

// Eight frames at a time where the vector unit allows: clamping, scaling and rounding to nearest even give
// what FloatToPcm16 gives (a NaN becomes -1 in both).
void InterleaveStereoPcm16(const float* left, const float* right, int16_t* out, long frames)
{
    long f = 0;
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
    // The operand order matters: _mm_max_ps returns its second operand when one is NaN, which is
    // what turns a NaN into the low bound. The conversion rounds by the current SSE mode, nearest
    // even by default.
    auto convert = [&](const float* p) { return _mm_cvtps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), low), high), scale)); };
    for (; f + 8 <= frames; f += 8)
    {
        // Packing saturates to 16 bits, but the clamped values lie within -32767..32767, so it
        // changes none of them.
        const __m128i l = _mm_packs_epi32(convert(left + f), convert(left + f + 4));
        const __m128i r = _mm_packs_epi32(convert(right + f), convert(right + f + 4));
        // The low halves give frames 0 to 3 as L R pairs and the high halves give frames 4 to 7.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f + 8), _mm_unpackhi_epi16(l, r));
    }
#endif
    // Takes the last frames, fewer than eight, after the vector loop, or the whole run where SSE2
    // is absent.
    for (; f < frames; ++f)
    {
        out[2 * f] = FloatToPcm16(left[f]);
        out[2 * f + 1] = FloatToPcm16(right[f]);
    }
}

// The granule position of the last complete page: the stream's length in frames when it starts at 0.
unsigned int LastGranule(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 27)
        return 0;
    // Starts at the last offset where a 27-byte page header still fits and goes backwards, so the
    // first page accepted is the last one. The decrement inside the test lets offset 0 be tried as
    // well.
    for (size_t at = bytes.size() - 27 + 1; at-- > 0;)
    {
        const uint8_t* p = bytes.data() + at;
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0)
            continue;
        // The segment table follows the fixed header, one byte for each segment, and its sum is
        // the body length: entries 255, 255, 10 mean 520 bytes.
        const size_t segments = p[26];
        if (at + 27 + segments > bytes.size())
            continue;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += p[27 + i];
        if (at + 27 + segments + body > bytes.size())
            continue; // a page cut short by the end of the bytes
        uint64_t granule = 0;
        // The field is little-endian from byte 6, so it is built from the highest byte down.
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | p[6 + i];
        // All ones means that no packet finishes on this page, so it carries no position and an
        // earlier page is tried.
        if (granule == ~uint64_t(0))
            continue;
        // The bound also makes the narrowing to 32 bits lossless.
        return static_cast<unsigned int>(std::min<uint64_t>(granule, kMaxDecodedSamples));
    }
    return 0;
}
} // namespace

// vorbisfile keeps the address of file as its data source, so this object must stay where it is
// while vf is open; the stream holds it by pointer.
struct OggVorbisStream::Decoder
{
    MemoryFile file;
    OggVorbis_File vf;
};

std::unique_ptr<OggVorbisStream> OggVorbisStream::Open(std::vector<uint8_t> bytes, FMOD_RESULT* result)
{
    *result = FMOD_ERR_FORMAT;
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0)
        return nullptr;
    std::unique_ptr<OggVorbisStream> stream(new OggVorbisStream());
    stream->m_Bytes = std::move(bytes);
    stream->m_Decoder = std::make_unique<Decoder>();
    Decoder& d = *stream->m_Decoder;
    // Must come after the bytes have moved into the stream, because the cursor points into that
    // stored vector.
    d.file = MemoryFile{stream->m_Bytes.data(), stream->m_Bytes.size(), 0};
    ov_callbacks callbacks{MemoryRead, nullptr, nullptr, nullptr};
    if (ov_open_callbacks(&d.file, &d.vf, nullptr, 0, callbacks) != 0)
    {
        // Dropping the decoder keeps the destructor from calling ov_clear on a file that did not
        // open. The layout check below can simply return, since there the open succeeded and the
        // destructor has to clear it.
        stream->m_Decoder.reset();
        return nullptr;
    }
    vorbis_info* info = ov_info(&d.vf, -1);
    if (!info || info->channels < 1 || info->channels > 8)
        return nullptr;
    stream->m_Channels = info->channels;
    stream->m_Rate = static_cast<int>(info->rate);
    // The second bound turns the sample limit into frames: 33554432 for stereo.
    stream->m_Length = std::min<unsigned int>(LastGranule(stream->m_Bytes), static_cast<unsigned int>(kMaxDecodedSamples / info->channels));
    *result = FMOD_OK;
    return stream;
}

OggVorbisStream::~OggVorbisStream()
{
    if (m_Decoder)
        ov_clear(&m_Decoder->vf);
}

// Continues where the last call stopped. The decoder returns at most what is asked and often less,
// so the loop goes on until maxFrames are there or the stream has ended; after that, calls return
// 0.
unsigned int OggVorbisStream::ReadPcm16(int16_t* out, unsigned int maxFrames)
{
    unsigned int done = 0;
    int section = 0;
    while (done < maxFrames && !m_Ended)
    {
        float** planes = nullptr;
        const int ask = static_cast<int>(std::min<unsigned int>(maxFrames - done, 4096));
        const long frames = ov_read_float(&m_Decoder->vf, &planes, ask, &section);
        if (frames == OV_HOLE)
            continue;
        vorbis_info* now = frames > 0 ? ov_info(&m_Decoder->vf, section) : nullptr;
        // The end, broken data, or a chained section of another layout: the stream stops here, as the
        // whole decode does.
        if (frames <= 0 || !now || now->channels != m_Channels)
        {
            m_Ended = true;
            break;
        }
        int16_t* dst = out + static_cast<size_t>(done) * m_Channels;
        if (m_Channels == 2)
            InterleaveStereoPcm16(planes[0], planes[1], dst, frames);
        else
            for (long f = 0; f < frames; ++f)
                for (int c = 0; c < m_Channels; ++c)
                    *dst++ = FloatToPcm16(planes[c][f]);
        done += static_cast<unsigned int>(frames);
    }
    m_Position += done;
    return done;
}

// Opens a second decoder over the same bytes, so the position of ReadPcm16 does not move.
FMOD_RESULT OggVorbisStream::DecodeAll(DecodedSound& out) const { return DecodeOggVorbis(m_Bytes.data(), m_Bytes.size(), out); }

FMOD_RESULT DecodeOggVorbis(const uint8_t* bytes, size_t size, DecodedSound& out)
{
    if (size < 4 || std::memcmp(bytes, "OggS", 4) != 0)
        return FMOD_ERR_FORMAT;
    MemoryFile file{bytes, size, 0};
    // Read straight through: a seekable open first walks the whole stream looking for chained sections,
    // which a decode from start to end does not need.
    ov_callbacks callbacks{MemoryRead, nullptr, nullptr, nullptr};
    OggVorbis_File vf;
    // A failed open needs no ov_clear; the exits after a successful one each call it.
    if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) != 0)
        return FMOD_ERR_FORMAT;
    vorbis_info* info = ov_info(&vf, -1);
    if (!info || info->channels < 1 || info->channels > 8)
    {
        ov_clear(&vf);
        return FMOD_ERR_FORMAT;
    }
    out.channels = info->channels;
    out.rate = static_cast<int>(info->rate);
    out.type = FMOD_SOUND_TYPE_OGGVORBIS;
    // The samples are stored as float; 16-bit is what gets reported, as Vorbis has no sample width
    // of its own.
    out.format = FMOD_SOUND_FORMAT_PCM16;
    out.bits = 16;
    out.pcm.clear();
    // Room for what the nominal bit rate promises, so the decode does not keep moving what it has.
    if (info->bitrate_nominal > 0)
    {
        // Bytes to seconds to frames: 1000000 bytes at 128000 bits per second last 62.5 s, or
        // 2756250 frames at 44100 Hz. With a tenth added, stereo reserves 6063750 samples.
        const double frames = static_cast<double>(size) * 8.0 / static_cast<double>(info->bitrate_nominal) * static_cast<double>(info->rate);
        out.pcm.reserve(static_cast<size_t>(std::min(frames * 1.1 * info->channels, static_cast<double>(kMaxDecodedSamples))));
    }
    int section = 0;
    std::vector<float> block;
    for (;;)
    {
        float** planes = nullptr;
        long frames = ov_read_float(&vf, &planes, 4096, &section);
        if (frames == OV_HOLE)
            continue; // a gap in the data: carry on with what follows
        if (frames < 0)
        {
            ov_clear(&vf);
            return FMOD_ERR_FORMAT;
        }
        if (frames == 0)
            break;
        // A chained stream may change its channel count; keep the first layout.
        vorbis_info* now = ov_info(&vf, section);
        if (!now || now->channels != out.channels)
            break;
        // Tested before the block is appended, so pcm does not grow past the limit.
        if (out.pcm.size() + static_cast<size_t>(frames) * out.channels > kMaxDecodedSamples)
        {
            ov_clear(&vf);
            return FMOD_ERR_MEMORY;
        }
        // Interleaved in a small block first: growing the whole sound by resize would zero it before the
        // samples overwrite it.
        const size_t count = static_cast<size_t>(frames) * out.channels;
        // The block grows but does not shrink, so the insert below goes by count, not by the
        // block's size.
        if (block.size() < count)
            block.resize(count);
        float* dst = block.data();
        if (out.channels == 2)
            for (long f = 0; f < frames; ++f)
            {
                dst[2 * f] = planes[0][f];
                dst[2 * f + 1] = planes[1][f];
            }
        else
            for (long f = 0; f < frames; ++f)
                for (int c = 0; c < out.channels; ++c)
                    *dst++ = planes[c][f];
        out.pcm.insert(out.pcm.end(), block.data(), block.data() + count);
    }
    ov_clear(&vf);
    return FMOD_OK;
}

void WriteWavHeader(uint8_t header[44], uint32_t dataBytes, int channels, int rate)
{
    // Bytes are written low end first by shifting, whatever the byte order of the host.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint32_t v) {
        header[at] = static_cast<uint8_t>(v);
        header[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 44 + dataBytes - 8.
    put32(4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, static_cast<uint32_t>(channels));
    put32(24, static_cast<uint32_t>(rate));
    // Bytes per second: 48000 Hz stereo gives 192000. The next field is the bytes of one frame,
    // here 4.
    put32(28, static_cast<uint32_t>(rate * channels * 2));
    put16(32, static_cast<uint32_t>(channels * 2));
    put16(34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(40, dataBytes);
}

// The count covers samples of all channels, not frames: 100 stereo frames are 200 samples and make
// 444 bytes.
std::vector<uint8_t> MakeWavPcm16(const int16_t* samples, size_t count, int channels, int rate)
{
    std::vector<uint8_t> bytes(44 + count * 2);
    WriteWavHeader(bytes.data(), static_cast<uint32_t>(count * 2), channels, rate);
    for (size_t i = 0; i < count; ++i)
    {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        bytes[44 + 2 * i] = static_cast<uint8_t>(v);
        bytes[45 + 2 * i] = static_cast<uint8_t>(v >> 8);
    }
    return bytes;
}

// Raw mode outranks a suggested type and the leading bytes. A suggested WAV or Ogg Vorbis is final
// too: if that decoder refuses the bytes, no other is tried.
FMOD_RESULT DecodeSoundBytes(const uint8_t* bytes, size_t size, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo,
                             DecodedSound& out)
{
    FMOD_SOUND_TYPE suggested = exinfo ? exinfo->suggestedsoundtype : FMOD_SOUND_TYPE_UNKNOWN;
    if (mode & FMOD_OPENRAW)
    {
        // Headerless data says nothing about its layout, so the caller has to supply it.
        if (!exinfo)
            return FMOD_ERR_INVALID_PARAM;
        return DecodeRawPcm(bytes, size, exinfo->numchannels, exinfo->defaultfrequency, exinfo->format, out);
    }
    switch (suggested)
    {
    case FMOD_SOUND_TYPE_FSB:
        // No sample banks are made for this kit: without the bank's magic the suggestion fails, and the
        // caller's retry without one finds the real format.
        return FMOD_ERR_FORMAT;
    case FMOD_SOUND_TYPE_IT:
    case FMOD_SOUND_TYPE_MOD:
    case FMOD_SOUND_TYPE_S3M:
    case FMOD_SOUND_TYPE_XM:
    case FMOD_SOUND_TYPE_MPEG: return FMOD_ERR_FORMAT;
    case FMOD_SOUND_TYPE_WAV: return DecodeWav(bytes, size, out);
    case FMOD_SOUND_TYPE_OGGVORBIS: return DecodeOggVorbis(bytes, size, out);
    default: break;
    }
    if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0)
        return DecodeWav(bytes, size, out);
    if (size >= 4 && std::memcmp(bytes, "OggS", 4) == 0)
        return DecodeOggVorbis(bytes, size, out);
    return FMOD_ERR_FORMAT;
}
} // namespace FMOD
