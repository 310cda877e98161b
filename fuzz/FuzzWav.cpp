// Sound bytes from outside (a clip's resource range): every chunk and page size is bounded by the bytes
// given, a damaged sound is refused or cut short, and nothing is read past the end. The first byte picks
// how the kit is asked: as a WAV, as Ogg Vorbis, or with the format found from the bytes.
#include <cstdint>

#include "Host/Audio/AudioDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    const FMOD_SOUND_TYPE types[] = {FMOD_SOUND_TYPE_WAV, FMOD_SOUND_TYPE_OGGVORBIS, FMOD_SOUND_TYPE_UNKNOWN, FMOD_SOUND_TYPE_FSB};
    info.suggestedsoundtype = types[data[0] % 4];
    FMOD::DecodedSound sound;
    if (FMOD::DecodeSoundBytes(data + 1, size - 1, FMOD_DEFAULT, &info, sound) == FMOD_OK && sound.channels <= 0)
        __builtin_trap(); // a sound that decodes always has a layout
    return 0;
}
