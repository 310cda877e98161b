#pragma once
// Decoders behind System::createSound: the bytes of one file range in, interleaved float PCM out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Host/Audio/Audio.h"

namespace FMOD
{
struct DecodedSound
{
    std::vector<float> pcm; // interleaved
    int channels = 0;
    int rate = 0;
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int bits = 0;
    unsigned int Frames() const { return channels > 0 ? static_cast<unsigned int>(pcm.size() / channels) : 0; }
};

// Little-endian fields of the file formats.
inline uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// RIFF-WAVE with PCM 8/16/24/32-bit or 32-bit float data; every chunk size is bounded by the bytes given.
FMOD_RESULT DecodeWav(const uint8_t* bytes, size_t size, DecodedSound& out);
// Ogg Vorbis through the Vorbis file decoder, reading from memory.
FMOD_RESULT DecodeOggVorbis(const uint8_t* bytes, size_t size, DecodedSound& out);
// An Ogg Vorbis stream decoded as it is read, over bytes of its own. Its length comes from the granule
// position of the last page, so opening reads only the headers.
class OggVorbisStream
{
public:
    // Null (with the reason) when the bytes are no Vorbis stream the decoder accepts.
    static std::unique_ptr<OggVorbisStream> Open(std::vector<uint8_t> bytes, FMOD_RESULT* result);
    ~OggVorbisStream();
    OggVorbisStream(const OggVorbisStream&) = delete;
    OggVorbisStream& operator=(const OggVorbisStream&) = delete;

    int Channels() const { return m_Channels; }
    int Rate() const { return m_Rate; }
    unsigned int LengthFrames() const { return m_Length; }
    // Frames handed out so far.
    uint64_t Position() const { return m_Position; }
    // Up to maxFrames of interleaved PCM16, rounded as Sound::readData rounds; fewer only at the end of the
    // stream (or where its data breaks off).
    unsigned int ReadPcm16(int16_t* out, unsigned int maxFrames);
    // The whole stream from its start, as DecodeOggVorbis decodes it.
    FMOD_RESULT DecodeAll(DecodedSound& out) const;

private:
    struct Decoder;
    OggVorbisStream() = default;
    std::vector<uint8_t> m_Bytes;
    std::unique_ptr<Decoder> m_Decoder;
    int m_Channels = 0;
    int m_Rate = 0;
    unsigned int m_Length = 0;
    uint64_t m_Position = 0;
    bool m_Ended = false;
};
// One float sample as PCM16: clamped, then rounded to nearest with ties to even.
inline int16_t FloatToPcm16(float sample)
{
    // Adding and taking away 1.5 * 2^23 rounds as rint does for these magnitudes, in plain float arithmetic
    // the compiler can vectorise.
    constexpr float kRound = 12582912.0f;
    const float scaled = (sample >= -1.0f ? (sample <= 1.0f ? sample : 1.0f) : -1.0f) * 32767.0f;
    return static_cast<int16_t>((scaled + kRound) - kRound);
}

// Headerless PCM in the given layout.
FMOD_RESULT DecodeRawPcm(const uint8_t* bytes, size_t size, int channels, int rate, FMOD_SOUND_FORMAT format,
                         DecodedSound& out);
// Converts PCM in a kit format to float; false for a format without a sample width.
bool ConvertPcmToFloat(const void* data, size_t bytes, FMOD_SOUND_FORMAT format, std::vector<float>& out);
int BitsOfFormat(FMOD_SOUND_FORMAT format);

// The 44-byte header of a 16-bit PCM WAV holding dataBytes of samples.
void WriteWavHeader(uint8_t header[44], uint32_t dataBytes, int channels, int rate);
// A whole 16-bit PCM WAV of interleaved samples.
std::vector<uint8_t> MakeWavPcm16(const int16_t* samples, size_t count, int channels, int rate);

// Picks the decoder: a suggested bank type without its magic answers FMOD_ERR_FORMAT (the caller retries
// with no suggestion), trackers and MPEG are not decoded here, otherwise the bytes decide.
FMOD_RESULT DecodeSoundBytes(const uint8_t* bytes, size_t size, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo,
                             DecodedSound& out);
} // namespace FMOD
