// The internal calls of the managed audio classes. An instance call's object is required (a missing one
// raises NullReferenceException with an empty message).
#include <cmath>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioSource.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// The old delay argument of Play counts samples at 44100 Hz; a negative start time is a delay.
constexpr double kLegacyDelayToStartTime = -1.0 / 44100.0;

bool AudioClip_get_ambisonic(ScriptingObjectPtr self) { return NativeSelf<AudioClip>(self).IsAmbisonic(); }

// The two refusals need no source: without one they carry no context and raise nothing.
void AudioSource_set_pitch(ScriptingObjectPtr self, float value)
{
    // Refused before the source is touched, so its pitch stays what it was. Negative and zero
    // values are finite and pass through.
    if (std::isinf(value) || std::isnan(value))
    {
        const AudioSource* source = NativeOrNull<AudioSource>(self);
        // Whatever reaches this line and is not infinite is NaN, so one test is enough to choose
        // the text.
        WarningStringObject(std::isinf(value) ? "Attempt to set pitch to infinite value from script ignored!" : "Attempt to set pitch to NaN value from script ignored!",
            source ? source->GetInstanceID() : 0);
        return;
    }
    // From here the source is required, so a finite pitch on a missing source raises, while a
    // refused one only warns.
    NativeSelf<AudioSource>(self).SetPitch(value);
}

ScriptingObjectPtr AudioSource_get_clip(ScriptingObjectPtr self)
{
    AudioClip* clip = NativeSelf<AudioSource>(self).GetClip();
    // A source without a clip is an ordinary state and gives a managed null, unlike a missing
    // source, which raises.
    return clip ? ScriptingObjectForNative(clip) : nullptr;
}

// The deprecation is reported before the source is required: a missing source is named by the exception.
void AudioSource_Play(ScriptingObjectPtr self, uint64_t delay)
{
    // Only a delay that is not zero is deprecated; a plain Play() arrives with 0 and warns about
    // nothing.
    if (delay != 0)
    {
        const AudioSource* known = NativeOrNull<AudioSource>(self);
        WarningStringObject("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!", known ? known->GetInstanceID() : 0);
    }
    AudioSource& source = NativeSelf<AudioSource>(self);
    // Converts samples to negative seconds: a delay of 44100 gives about -1.0 and 22050 about
    // -0.5. Zero is passed as a plain 0.0, because multiplying it by the negative constant would
    // give -0.0.
    source.Play(delay != 0 ? static_cast<double>(delay) * kLegacyDelayToStartTime : 0.0);
}

bool AudioSource_get_isPlaying(ScriptingObjectPtr self) { return NativeSelf<AudioSource>(self).IsPlaying(); }
bool AudioSource_get_spatializeInternal(ScriptingObjectPtr self) { return NativeSelf<AudioSource>(self).GetSpatialize(); }
// The volume is static and belongs to no single listener, so the call takes no object and has none
// to require.
void AudioListener_set_volume(float value) { AudioListener::SetVolume(value); }

ScriptingStringPtr AudioSettings_GetSpatializerPluginName()
{
    AudioManager* manager = GetAudioManagerPtr();
    // Without an audio manager the managed side gets an empty string, not null, so callers need no
    // null test for that case.
    return ScriptingStringFromUtf8(manager ? manager->GetSpatializerName() : "");
}

ScriptingStringPtr AudioSettings_GetAmbisonicDecoderPluginName()
{
    AudioManager* manager = GetAudioManagerPtr();
    return ScriptingStringFromUtf8(manager ? manager->GetAmbisonicDecoderName() : "");
}

ScriptingObjectPtr AudioExtensionManager_GetAudioListener()
{
    AudioManager* manager = GetAudioManagerPtr();
    // Two things can be absent, the manager and an active listener; both end as a managed null and
    // neither raises.
    AudioListener* listener = manager ? manager->GetActiveListener() : nullptr;
    return listener ? ScriptingObjectForNative(listener) : nullptr;
}

// The extension property calls, the same on listeners and sources.
template<class T>
int32_t GetNumExtensionProperties(ScriptingObjectPtr self)
{
    // T is the native class that self must wrap. One body serves both classes because each offers
    // GetExtensionProperties(); the table below instantiates it once for each.
    return NativeSelf<T>(self).GetExtensionProperties().GetCount();
}
// The name is an int32_t, not a string, and goes out through the pointer. The functions here that
// take such a pointer are the ones registered under INTERNAL_CALL_ names.
template<class T>
void ReadExtensionName(ScriptingObjectPtr self, int32_t index, int32_t* name)
{
    *name = NativeSelf<T>(self).GetExtensionProperties().GetExtensionName(index);
}
template<class T>
void ReadExtensionPropertyName(ScriptingObjectPtr self, int32_t index, int32_t* name)
{
    *name = NativeSelf<T>(self).GetExtensionProperties().GetPropertyName(index);
}
// The value is returned directly, so this call is registered without the INTERNAL_CALL_ prefix.
template<class T>
float ReadExtensionPropertyValue(ScriptingObjectPtr self, int32_t index)
{
    return NativeSelf<T>(self).GetExtensionProperties().GetValue(index);
}
// Clears by extension name, not by index. The name comes in through a pointer, which is only read.
template<class T>
void ClearExtensionProperties(ScriptingObjectPtr self, int32_t* extensionName)
{
    NativeSelf<T>(self).GetExtensionProperties().ClearExtension(*extensionName);
}

void RegisterAudioBindings()
{
    // Each entry ties a managed method's full name to its function, so a renamed managed method
    // needs its string changed here too. A template must be listed once for AudioListener and once
    // for AudioSource. The table is static and so outlives this call.
    static const InternalCallEntry kAudioCalls[] = {
        ORVIX_ICALL("OrvixEngine.AudioSettings::GetSpatializerPluginName", AudioSettings_GetSpatializerPluginName),
        ORVIX_ICALL("OrvixEngine.AudioSettings::GetAmbisonicDecoderPluginName", AudioSettings_GetAmbisonicDecoderPluginName),
        ORVIX_ICALL("OrvixEngine.AudioExtensionManager::GetAudioListener", AudioExtensionManager_GetAudioListener),
        ORVIX_ICALL("OrvixEngine.AudioClip::get_ambisonic", AudioClip_get_ambisonic),
        ORVIX_ICALL("OrvixEngine.AudioListener::set_volume", AudioListener_set_volume),
        ORVIX_ICALL("OrvixEngine.AudioListener::GetNumExtensionProperties", GetNumExtensionProperties<AudioListener>),
        ORVIX_ICALL("OrvixEngine.AudioListener::INTERNAL_CALL_ReadExtensionName", ReadExtensionName<AudioListener>),
        ORVIX_ICALL("OrvixEngine.AudioListener::INTERNAL_CALL_ReadExtensionPropertyName", ReadExtensionPropertyName<AudioListener>),
        ORVIX_ICALL("OrvixEngine.AudioListener::ReadExtensionPropertyValue", ReadExtensionPropertyValue<AudioListener>),
        ORVIX_ICALL("OrvixEngine.AudioListener::INTERNAL_CALL_ClearExtensionProperties", ClearExtensionProperties<AudioListener>),
        ORVIX_ICALL("OrvixEngine.AudioSource::set_pitch", AudioSource_set_pitch),
        ORVIX_ICALL("OrvixEngine.AudioSource::get_clip", AudioSource_get_clip),
        ORVIX_ICALL("OrvixEngine.AudioSource::Play", AudioSource_Play),
        ORVIX_ICALL("OrvixEngine.AudioSource::get_isPlaying", AudioSource_get_isPlaying),
        ORVIX_ICALL("OrvixEngine.AudioSource::get_spatializeInternal", AudioSource_get_spatializeInternal),
        ORVIX_ICALL("OrvixEngine.AudioSource::GetNumExtensionProperties", GetNumExtensionProperties<AudioSource>),
        ORVIX_ICALL("OrvixEngine.AudioSource::INTERNAL_CALL_ReadExtensionName", ReadExtensionName<AudioSource>),
        ORVIX_ICALL("OrvixEngine.AudioSource::INTERNAL_CALL_ReadExtensionPropertyName", ReadExtensionPropertyName<AudioSource>),
        ORVIX_ICALL("OrvixEngine.AudioSource::ReadExtensionPropertyValue", ReadExtensionPropertyValue<AudioSource>),
        ORVIX_ICALL("OrvixEngine.AudioSource::INTERNAL_CALL_ClearExtensionProperties", ClearExtensionProperties<AudioSource>),
    };
    RegisterInternalCallTable(kAudioCalls);
}
// Hands the function to the registrar; nothing else in these bindings calls it, so without this
// line the table would not be registered from here.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterAudioBindings)
} // namespace
