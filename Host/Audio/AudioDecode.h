#pragma once
// Decoders behind System::createSound: the bytes of one file range in, interleaved float PCM out.
#include <cstddef>
#include <cstdint>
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

// RIFF-WAVE with PCM 8/16/24/32-bit or 32-bit float data; every chunk size is bounded by the bytes given.
FMOD_RESULT DecodeWav(const uint8_t* bytes, size_t size, DecodedSound& out);
// Ogg Vorbis through the Vorbis file decoder, reading from memory.
FMOD_RESULT DecodeOggVorbis(const uint8_t* bytes, size_t size, DecodedSound& out);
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
