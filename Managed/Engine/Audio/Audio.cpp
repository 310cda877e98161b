#include "Managed/Engine/Audio/Audio.h"

namespace OrvixEngine
{
namespace
{
const char kAudioModule[] = "OrvixEngine.AudioModule.dll";
} // namespace

MR_DESCRIBE(AudioClip, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(get_ambisonic);
}
MR_DESCRIBE(AudioBehaviour, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
}
MR_DESCRIBE(AudioSource, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(set_pitch);
    MR_METHOD(get_clip);
    MR_OVERLOAD(Play, void(uint64_t));
    MR_OVERLOAD(Play, void());
    MR_METHOD(get_isPlaying);
    MR_METHOD(get_spatializeInternal);
}
MR_DESCRIBE(AudioListener, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(set_volume);
}
} // namespace OrvixEngine
