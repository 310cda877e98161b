#pragma once
// The managed faces of the audio module: clips with their data callbacks, sources and the listener with
// their extension objects, the audio settings the engine calls on every play, update and configuration
// change, and the extension manager that attaches and updates extensions. Calls into the engine are bound
// calls into Modules/Audio.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Meshes/Playables.h"

namespace OrvixEngine
{
class AudioListener;
class AudioSource;
class SourceAudioExtension;
class ListenerAudioExtension;

class AudioSettings : public System::Object
{
    MR_CLASS(AudioSettings, System::Object)
    class AudioConfigurationCallback : public mr::DelegateOf<AudioConfigurationCallback, void, bool>
    {
        MR_CLASS(AudioConfigurationCallback, System::MulticastDelegate)
    };
    // Nothing in this program subscribes.
    static inline Ref<AudioConfigurationCallback> OnAudioConfigurationChanged;

    static Ref<System::String> GetSpatializerPluginName() { MR_INTERNAL_CALL(GetSpatializerPluginName); }
    static Ref<System::String> GetAmbisonicDecoderPluginName() { MR_INTERNAL_CALL(GetAmbisonicDecoderPluginName); }
    // Called by the engine by name.
    static void InvokeOnAudioConfigurationChanged(bool deviceWasChanged);
    static void InvokeOnAudioManagerUpdate();
    static void InvokeOnAudioSourcePlay(Ref<AudioSource> source);
};

class AudioClip : public Object
{
    MR_CLASS(AudioClip, Object)
    class PCMReaderCallback : public mr::DelegateOf<PCMReaderCallback, void, Ref<System::Array<float>>>
    {
        MR_CLASS(PCMReaderCallback, System::MulticastDelegate)
    };
    class PCMSetPositionCallback : public mr::DelegateOf<PCMSetPositionCallback, void, int32_t>
    {
        MR_CLASS(PCMSetPositionCallback, System::MulticastDelegate)
    };
    Ref<PCMReaderCallback> m_PCMReaderCallback;
    Ref<PCMSetPositionCallback> m_PCMSetPositionCallback;

    void ctor()
    {
        m_PCMReaderCallback = nullptr;
        m_PCMSetPositionCallback = nullptr;
        Super::ctor();
    }
    bool get_ambisonic() { MR_INTERNAL_CALL(get_ambisonic, this); }
    // Called by the engine by name; each does nothing without its callback.
    void InvokePCMReaderCallback_Internal(Ref<System::Array<float>> data)
    {
        if (m_PCMReaderCallback)
            m_PCMReaderCallback->Invoke(data);
    }
    void InvokePCMSetPositionCallback_Internal(int32_t position)
    {
        if (m_PCMSetPositionCallback)
            m_PCMSetPositionCallback->Invoke(position);
    }
};

class AudioSource : public Behaviour
{
    MR_CLASS(AudioSource, Behaviour)
    Ref<SourceAudioExtension> spatializerExtension;
    Ref<SourceAudioExtension> ambisonicExtension;

    // Made once: an instance of the type, kept when it is a source extension.
    Ref<SourceAudioExtension> AddSpatializerExtension(Ref<System::Type> extensionType);
    Ref<SourceAudioExtension> AddAmbisonicExtension(Ref<System::Type> extensionType);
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

class AudioListener : public Behaviour
{
    MR_CLASS(AudioListener, Behaviour)
    Ref<ListenerAudioExtension> spatializerExtension;

    Ref<ListenerAudioExtension> AddExtension(Ref<System::Type> extensionType);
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

// An extension object of a source: the play, stop and update of a spatializer or ambisonic decoder
// written in managed code. The base does nothing.
class SourceAudioExtension : public ScriptableObject
{
    MR_CLASS(SourceAudioExtension, ScriptableObject)
    Ref<AudioSource> m_audioSource;
    int32_t m_ExtensionManagerUpdateIndex; // -1 while not in the manager's list

    void ctor()
    {
        m_ExtensionManagerUpdateIndex = -1;
        Super::ctor();
    }
    Ref<AudioSource> get_audioSource() { return m_audioSource; }
    virtual void WriteExtensionProperty(PropertyName, float) {}
    virtual void Play() {}
    virtual void Stop() {}
    virtual void ExtensionUpdate() {}
};

class ListenerAudioExtension : public ScriptableObject
{
    MR_CLASS(ListenerAudioExtension, ScriptableObject)
    Ref<AudioListener> m_audioListener;

    Ref<AudioListener> get_audioListener() { return m_audioListener; }
    virtual void WriteExtensionProperty(PropertyName, float) {}
    virtual void ExtensionUpdate() {}
};

// Where an extension class lives; its type is looked up on first use (and again while not found).
class AudioExtensionDescriptor : public System::Object
{
    MR_CLASS(AudioExtensionDescriptor, System::Object)
    Ref<System::String> assemblyName;
    Ref<System::String> nameSpace;
    Ref<System::String> className;
    Ref<System::Type> m_ExtensionType;

    Ref<System::Type> GetExtensionType();
};

class SpatializerExtensionEntry : public System::Object
{
    MR_CLASS(SpatializerExtensionEntry, System::Object)
    PropertyName name;
    Ref<AudioExtensionDescriptor> runtimeDescriptor;
    Ref<AudioExtensionDescriptor> editorDescriptor;
};

class AmbisonicExtensionEntry : public System::Object
{
    MR_CLASS(AmbisonicExtensionEntry, System::Object)
    PropertyName name;
    Ref<AudioExtensionDescriptor> descriptor;
};

// Attaches extensions to sources and the listener when the configured plug-in matches a registered entry,
// updates the extensions of playing sources and retires those whose source stopped. No entry is ever
// registered in this program, so nothing is attached. Every operation but the bound call runs the class's
// static constructor first, which makes the state below.
class AudioExtensionManager : public System::Object
{
    MR_CLASS(AudioExtensionManager, System::Object)
    template<class T>
    using List = System::Collections::Generic::List<T>;
    static void cctor();

    static inline Ref<List<SpatializerExtensionEntry>> m_ListenerSpatializerExtensionDefinitions;
    static inline Ref<List<SpatializerExtensionEntry>> m_SourceSpatializerExtensionDefinitions;
    static inline Ref<List<AmbisonicExtensionEntry>> m_SourceAmbisonicDecoderExtensionDefinitions;
    static inline Ref<List<SourceAudioExtension>> m_SourceExtensionsToUpdate;
    static inline int32_t m_NextStopIndex = 0;
    static inline bool m_BuiltinDefinitionsRegistered = false;
    static inline PropertyName m_SpatializerName{0};
    static inline PropertyName m_SpatializerExtensionName{0};
    static inline PropertyName m_ListenerSpatializerExtensionName{0};

    // The engine's active listener as whatever managed object stands for it: the update takes it only as a listener.
    static Ref<Object> GetAudioListener() { MR_INTERNAL_CALL(GetAudioListener); }
    static Ref<SourceAudioExtension> AddSpatializerExtension(Ref<AudioSource> source);
    static Ref<SourceAudioExtension> AddAmbisonicDecoderExtension(Ref<AudioSource> source);
    static void WriteExtensionProperties(Ref<SourceAudioExtension> extension, Ref<System::String> extensionName);
    static Ref<ListenerAudioExtension> AddSpatializerExtension(Ref<AudioListener> listener);
    static void WriteExtensionProperties(Ref<ListenerAudioExtension> extension, Ref<System::String> extensionName);
    static Ref<System::Type> GetListenerSpatializerExtensionType();
    static Ref<System::Type> GetSourceSpatializerExtensionType();
    static void AddExtensionToManager(Ref<SourceAudioExtension> extension);
    static void RemoveExtensionFromManager(Ref<SourceAudioExtension> extension);
    static void GetReadyToPlay(Ref<SourceAudioExtension> extension);
    static void RegisterBuiltinDefinitions();
    static void Update();
};
} // namespace OrvixEngine

namespace OrvixEngine::Audio
{
// Typed views of audio nodes of a playable graph: the handle and its equality, nothing else.
struct AudioClipPlayable
{
    typedef AudioClipPlayable Self;
    Playables::PlayableHandle m_Handle;

    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(AudioClipPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

struct AudioMixerPlayable
{
    typedef AudioMixerPlayable Self;
    Playables::PlayableHandle m_Handle;

    Playables::PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(AudioMixerPlayable other) const { return Playables::PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

// The output of a playable graph that plays through an audio source.
struct AudioPlayableOutput
{
    typedef AudioPlayableOutput Self;
    Playables::PlayableOutputHandle m_Handle;

    Playables::PlayableOutputHandle GetHandle() const { return m_Handle; }
};
} // namespace OrvixEngine::Audio

MR_DECLARE_VALUE_TYPE(OrvixEngine::Audio::AudioPlayableOutput)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Audio::AudioClipPlayable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Audio::AudioMixerPlayable)
