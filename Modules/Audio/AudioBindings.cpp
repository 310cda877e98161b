// The internal calls of the managed audio classes. An instance call's object is required (a missing one
// raises NullReferenceException with an empty message).
#include <cmath>

#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioSource.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// The rate the old delay argument of Play counts in.
constexpr double kLegacyDelayRate = 44100.0;

bool AudioClip_get_ambisonic(ScriptingObjectPtr self) { return NativeSelf<AudioClip>(self).IsAmbisonic(); }

void AudioSource_set_pitch(ScriptingObjectPtr self, float value)
{
    AudioSource& source = NativeSelf<AudioSource>(self);
    if (std::isinf(value))
    {
        WarningStringObject("Attempt to set pitch to infinite value from script ignored!", source.GetInstanceID());
        return;
    }
    if (std::isnan(value))
    {
        WarningStringObject("Attempt to set pitch to NaN value from script ignored!", source.GetInstanceID());
        return;
    }
    source.SetPitch(value);
}

ScriptingObjectPtr AudioSource_get_clip(ScriptingObjectPtr self)
{
    AudioClip* clip = NativeSelf<AudioSource>(self).GetClip();
    return clip ? ScriptingObjectForNative(clip) : nullptr;
}

void AudioSource_Play(ScriptingObjectPtr self, uint64_t delay)
{
    AudioSource& source = NativeSelf<AudioSource>(self);
    if (delay != 0)
        WarningStringObject("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!", source.GetInstanceID());
    source.Play(delay != 0 ? -static_cast<double>(delay) / kLegacyDelayRate : 0.0);
}

bool AudioSource_get_isPlaying(ScriptingObjectPtr self) { return NativeSelf<AudioSource>(self).IsPlaying(); }
bool AudioSource_get_spatializeInternal(ScriptingObjectPtr self) { return NativeSelf<AudioSource>(self).GetSpatialize(); }
void AudioListener_set_volume(float value) { AudioListener::SetVolume(value); }

void RegisterAudioBindings()
{
    static const InternalCallEntry kAudioCalls[] = {
        ORVIX_ICALL("OrvixEngine.AudioClip::get_ambisonic", AudioClip_get_ambisonic),
        ORVIX_ICALL("OrvixEngine.AudioSource::set_pitch", AudioSource_set_pitch),
        ORVIX_ICALL("OrvixEngine.AudioSource::get_clip", AudioSource_get_clip),
        ORVIX_ICALL("OrvixEngine.AudioSource::Play", AudioSource_Play),
        ORVIX_ICALL("OrvixEngine.AudioSource::get_isPlaying", AudioSource_get_isPlaying),
        ORVIX_ICALL("OrvixEngine.AudioSource::get_spatializeInternal", AudioSource_get_spatializeInternal),
        ORVIX_ICALL("OrvixEngine.AudioListener::set_volume", AudioListener_set_volume),
    };
    RegisterInternalCallTable(kAudioCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterAudioBindings)
} // namespace
