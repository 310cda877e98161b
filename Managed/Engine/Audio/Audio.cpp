#include "Managed/Engine/Audio/Audio.h"

namespace OrvixEngine
{
namespace
{
const char kAudioModule[] = "OrvixEngine.AudioModule.dll";
} // namespace

MR_DESCRIBE(AudioSettings, kAudioModule, "OrvixEngine")
{
    MR_METHOD(GetSpatializerPluginName);
    MR_METHOD(GetAmbisonicDecoderPluginName);
}
MR_DESCRIBE(AudioExtensionManager, kAudioModule, "OrvixEngine")
{
    MR_METHOD(GetAudioListener);
}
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
    MR_METHOD(GetNumExtensionProperties);
    MR_METHOD(ReadExtensionName);
    MR_METHOD(ReadExtensionPropertyName);
    MR_METHOD(ReadExtensionPropertyValue);
    MR_METHOD(ClearExtensionProperties);
    MR_METHOD(INTERNAL_CALL_ReadExtensionName);
    MR_METHOD(INTERNAL_CALL_ReadExtensionPropertyName);
    MR_METHOD(INTERNAL_CALL_ClearExtensionProperties);
}
MR_DESCRIBE(AudioListener, kAudioModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(set_volume);
    MR_METHOD(GetNumExtensionProperties);
    MR_METHOD(ReadExtensionName);
    MR_METHOD(ReadExtensionPropertyName);
    MR_METHOD(ReadExtensionPropertyValue);
    MR_METHOD(ClearExtensionProperties);
    MR_METHOD(INTERNAL_CALL_ReadExtensionName);
    MR_METHOD(INTERNAL_CALL_ReadExtensionPropertyName);
    MR_METHOD(INTERNAL_CALL_ClearExtensionProperties);
}
} // namespace OrvixEngine
