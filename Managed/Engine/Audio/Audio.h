#pragma once
// The managed faces of the audio module: the calls the game makes on sources and the listener. Every
// operation is a bound call into Modules/Audio.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
class AudioListener;

class AudioSettings : public System::Object
{
    MR_CLASS(AudioSettings, System::Object)
    static Ref<System::String> GetSpatializerPluginName() { MR_INTERNAL_CALL(GetSpatializerPluginName); }
    static Ref<System::String> GetAmbisonicDecoderPluginName() { MR_INTERNAL_CALL(GetAmbisonicDecoderPluginName); }
};

class AudioExtensionManager : public System::Object
{
    MR_CLASS(AudioExtensionManager, System::Object)
    static Ref<AudioListener> GetAudioListener() { MR_INTERNAL_CALL(GetAudioListener); }
};

class AudioClip : public Object
{
    MR_CLASS(AudioClip, Object)
    bool get_ambisonic() { MR_INTERNAL_CALL(get_ambisonic, this); }
};

class AudioBehaviour : public Behaviour
{
    MR_CLASS(AudioBehaviour, Behaviour)
};

class AudioSource : public AudioBehaviour
{
    MR_CLASS(AudioSource, AudioBehaviour)
    void set_pitch(float value) { MR_INTERNAL_CALL(set_pitch, this, value); }
    Ref<AudioClip> get_clip() { MR_INTERNAL_CALL(get_clip, this); }
    typedef void (AudioSource::*PlayWithDelay)(uint64_t);
    // A delay in samples of 44.1 kHz (kept for old callers).
    void Play(uint64_t delay) { MR_INTERNAL_CALL_OVERLOAD(PlayWithDelay, Play, this, delay); }
    void Play() { Play(uint64_t(0)); }
    bool get_isPlaying() { MR_INTERNAL_CALL(get_isPlaying, this); }
    bool get_spatializeInternal() { MR_INTERNAL_CALL(get_spatializeInternal, this); }
    bool get_spatialize() { return get_spatializeInternal(); }
    int32_t GetNumExtensionProperties() { MR_INTERNAL_CALL(GetNumExtensionProperties, this); }
    PropertyName ReadExtensionName(int32_t index)
    {
        PropertyName name{};
        INTERNAL_CALL_ReadExtensionName(this, index, name);
        return name;
    }
    PropertyName ReadExtensionPropertyName(int32_t index)
    {
        PropertyName name{};
        INTERNAL_CALL_ReadExtensionPropertyName(this, index, name);
        return name;
    }
    float ReadExtensionPropertyValue(int32_t index) { MR_INTERNAL_CALL(ReadExtensionPropertyValue, this, index); }
    void ClearExtensionProperties(PropertyName extensionName) { INTERNAL_CALL_ClearExtensionProperties(this, extensionName); }
    static void INTERNAL_CALL_ReadExtensionName(Ref<AudioSource> self, int32_t index, PropertyName& name)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ReadExtensionName, self, index, name);
    }
    static void INTERNAL_CALL_ReadExtensionPropertyName(Ref<AudioSource> self, int32_t index, PropertyName& name)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ReadExtensionPropertyName, self, index, name);
    }
    static void INTERNAL_CALL_ClearExtensionProperties(Ref<AudioSource> self, PropertyName& extensionName)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ClearExtensionProperties, self, extensionName);
    }
};

class AudioListener : public AudioBehaviour
{
    MR_CLASS(AudioListener, AudioBehaviour)
    static void set_volume(float value) { MR_INTERNAL_CALL(set_volume, value); }
    int32_t GetNumExtensionProperties() { MR_INTERNAL_CALL(GetNumExtensionProperties, this); }
    PropertyName ReadExtensionName(int32_t index)
    {
        PropertyName name{};
        INTERNAL_CALL_ReadExtensionName(this, index, name);
        return name;
    }
    PropertyName ReadExtensionPropertyName(int32_t index)
    {
        PropertyName name{};
        INTERNAL_CALL_ReadExtensionPropertyName(this, index, name);
        return name;
    }
    float ReadExtensionPropertyValue(int32_t index) { MR_INTERNAL_CALL(ReadExtensionPropertyValue, this, index); }
    void ClearExtensionProperties(PropertyName extensionName) { INTERNAL_CALL_ClearExtensionProperties(this, extensionName); }
    static void INTERNAL_CALL_ReadExtensionName(Ref<AudioListener> self, int32_t index, PropertyName& name)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ReadExtensionName, self, index, name);
    }
    static void INTERNAL_CALL_ReadExtensionPropertyName(Ref<AudioListener> self, int32_t index, PropertyName& name)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ReadExtensionPropertyName, self, index, name);
    }
    static void INTERNAL_CALL_ClearExtensionProperties(Ref<AudioListener> self, PropertyName& extensionName)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_ClearExtensionProperties, self, extensionName);
    }
};
} // namespace OrvixEngine
