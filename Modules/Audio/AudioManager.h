#pragma once
#include <algorithm>
// The project's audio: owns the kit's system for the whole process, starts it from the stored settings,
// builds the fixed tree of channel groups, keeps the playing sources and the listeners, and runs the
// per-frame audio update. Everything else in audio reaches the kit through it.
#include <atomic>
#include <cstdint>

#include "Host/Audio/Audio.h"
#include "Modules/Audio/AudioCustomFilter.h"
#include "Modules/Audio/AudioEffects.h"
#include "Modules/Audio/DownloadStream.h"
#include "Modules/Audio/SoundHandle.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Managers/GameManager.h"

class AudioSource;
class AudioListener;
class AudioClip;
class AudioReverbZoneBase;
class AudioMixerBase;
class SoundManager;

// The DSP state shared by the whole process: the clock in frames (counted on the kit's mixing thread),
// the output rate and block length.
struct AudioDSPState
{
    std::atomic<uint64_t> dspClock{0};
    uint32_t flags = 0; // bit 0: updated at least once; bit 1: the player is paused
    int32_t outputSampleRate = 0;
    int32_t dspBufferLength = 0;
};
AudioDSPState& GetAudioDSPState();

// The file functions the kit reads sounds through: the engine's files, which reach into the data archive.
struct AudioKitFileFunctions
{
    FMOD_FILE_OPENCALLBACK open;
    FMOD_FILE_CLOSECALLBACK close;
    FMOD_FILE_READCALLBACK read;
    FMOD_FILE_SEEKCALLBACK seek;
};
const AudioKitFileFunctions& GetAudioKitFileFunctions();

class AudioManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(AudioManager, GlobalGameManager)
    ~AudioManager() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    FMOD::System* GetFMODSystem() const { return m_FMODSystem; }
    // Made once the kit has started, gone when it closes.
    SoundManager* GetSoundManager() const { return m_SoundManager; }
    FMOD::ChannelGroup* GetChannelGroup_FMODMaster() const { return m_ChannelGroup_FMODMaster; }
    FMOD::ChannelGroup* GetChannelGroup_FX_IgnoreVolume() const { return m_ChannelGroup_FX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_FX_UseVolume() const { return m_ChannelGroup_FX_UseVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_IgnoreVolume() const { return m_ChannelGroup_NoFX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_UseVolume() const { return m_ChannelGroup_NoFX_UseVolume; }

    bool InitFMOD();
    void CloseFMOD();
    void ReloadFMOD();

    void Update();
    void FixedUpdate();
    void SetPause(bool paused);
    void SetPlayerPause(bool paused);
    bool IsPaused() const { return m_PausedByListener || m_PausedByPlayer; }
    bool ShouldPauseSource(bool ignoreListenerPause) const { return m_PausedByPlayer || (m_PausedByListener && !ignoreListenerPause); }
    void SetListenerVolume(float volume);
    float GetListenerVolume() const { return m_CurrentVolume; }

    uint64_t GetDSPClock() const;
    int32_t GetOutputSampleRate() const;
    int32_t GetDSPBufferSize() const;
    int32_t GetNumOutputDrivers() const;
    int32_t GetSpeakerModeChannelCount() const;
    bool SelectOutputDevice(const uint8_t* identifier);
    // The next update tells managed code, once, that the output configuration changed.
    void MarkConfigurationChanged(bool deviceWasChanged);
    void InvokeConfigurationChanged();
    void SetSecondaryDevice(const uint8_t* identifier);
    // The kit's device list changed: select the device in use again (the default one when none was chosen);
    // one that cannot be followed has the next update reset the kit.
    void FollowOutputDevice(FMOD_RESULT listResult);
    bool IsResetRequested() const { return m_ResetRequested; }

    void AddScheduledSource(AudioSource& source, double time);
    void AddActiveSource(AudioSource& source);
    bool IsScheduled(const AudioSource& source) const;
    // Takes the source off the scheduled list only (its channel ended before the schedule was applied).
    void UnscheduleSource(AudioSource& source);
    bool IsActiveSource(const AudioSource& source) const { return std::find(m_Sources.begin(), m_Sources.end(), &source) != m_Sources.end(); }
    void RemoveSource(AudioSource& source);
    void AddListener(AudioListener& listener);
    void RemoveListener(AudioListener& listener);
    AudioListener* GetActiveListener() const;
    // Enabled reverb zones; the manager makes their kit reverbs and moves the kit's reverb unit behind the
    // effect groups.
    void AddReverbZone(AudioReverbZoneBase& zone);
    void RemoveReverbZone(AudioReverbZoneBase& zone);
    void RecreateReverb(AudioReverbZoneBase& zone);
    void ReleaseReverb(AudioReverbZoneBase& zone);
    void RerouteReverbUnits();

    // Mixers needing a per-frame update. Their runtime instances are made on demand, routed to the
    // listener-volume group or to a group of the mixer they feed, and released when the kit closes.
    void AddMixer(AudioMixerBase& mixer);
    void RemoveMixer(AudioMixerBase& mixer);
    bool EnsureMixerInitialized(AudioMixerBase& mixer);
    void ApplyMixerMuteSolo(AudioMixerBase& mixer);
    // Null routes every active source and every listed mixer again.
    void RouteMixer(AudioMixerBase* mixer);
    // A source routed into the mixer wakes it and every mixer its output passes through.
    void WakeMixer(AudioMixerBase& mixer);
    void UpdateMixer(AudioMixerBase& mixer, float deltaTime);
    void ReleaseMixer(AudioMixerBase& mixer);

    // Distance attenuation of a source at a listener distance, in [0, 1].
    float ComputeRolloffAttenuation(const AudioSource& source, float distance) const;

    // Effects of the registered native plug-ins (refreshed by GetEffectDefinitions), and the spatializer and
    // ambisonic decoder the settings name among them.
    dynamic_array<EffectDefinitionHolder>& GetEffectDefinitionList() { return m_EffectDefinitions; }
    EffectDefinitionHolder GetSpatializerEffect() const { return FindEffectDefinition(m_SpatializerPlugin.c_str(), kAudioEffectSpatializer); }
    EffectDefinitionHolder GetAmbisonicDecoderEffect(uint64_t mask) const { return FindEffectDefinition(m_AmbisonicDecoderPlugin.c_str(), mask); }
    const char* GetSpatializerName();
    const char* GetSpatializerPluginSetting() const { return m_SpatializerPlugin.c_str(); }
    bool HasSpatializerPlugin() const { return !m_SpatializerPlugin.empty(); }
    const char* GetAmbisonicDecoderName();
    void SetEffectPlugins(const char* spatializer, const char* ambisonicDecoder)
    {
        m_SpatializerPlugin = spatializer;
        m_AmbisonicDecoderPlugin = ambisonicDecoder;
    }

    // The sounds of clips made at run time (null without a kit, the kit's error kept as the last one).
    SoundHandle::Instance* CreateUserSound(DownloadStream& stream, int32_t type, int32_t sampleFormat, int32_t frequency, int32_t channels, bool streamMode,
        bool compressed, AudioClip* clip);
    SoundHandle::Instance* CreateMovieSound(AudioClip& clip);

    // The managed arrays script callbacks fill, shared by all clips and filters; made on first use at the
    // reader's length and the length of a whole mixed block.
    AudioScriptBuffers& GetScriptBuffers()
    {
        m_ScriptBuffers.EnsureAllocated(kScriptReaderLength, m_ScriptFilterLength.load(std::memory_order_relaxed));
        return m_ScriptBuffers;
    }
    static const int32_t kScriptReaderLength = 4096;

    bool IsAudioDisabled() const { return m_DisableAudio; }
    bool GetVirtualizeEffects() const { return m_VirtualizeEffects; }
    float GetDopplerFactor() const { return m_DopplerFactor; }
    float GetRolloffScale() const { return m_RolloffScale; }
    float GetVolume() const { return m_Volume; }
    const char* GetLastFMODError() const { return m_LastErrorString.c_str(); }
    int32_t GetLastFMODErrorCode() const { return m_LastErrorCode; }
    int32_t GetActiveSpeakerMode() const { return m_ActiveSpeakerMode; }
    uint64_t GetAccumulatedPauseTicks() const { return m_AccumulatedPauseTicks; }

    // Stored settings, for the content build and tests.
    void SetSettings(float volume, int32_t sampleRate, int32_t dspBufferSize, int32_t virtualVoices, int32_t realVoices)
    {
        m_Volume = volume;
        m_SampleRate = sampleRate;
        m_DSPBufferSize = dspBufferSize;
        m_VirtualVoiceCount = virtualVoices;
        m_RealVoiceCount = realVoices;
    }
    void SetDisableAudio(bool disable) { m_DisableAudio = disable; }
    void SetDefaultSpeakerMode(int32_t mode) { m_DefaultSpeakerMode = mode; }
    int32_t GetDefaultSpeakerMode() const { return m_DefaultSpeakerMode; }
    int32_t GetRealVoiceCount() const { return m_RealVoiceCount; }
    int32_t GetVirtualVoiceCount() const { return m_VirtualVoiceCount; }
    int32_t GetSampleRate() const { return m_SampleRate; }
    int32_t GetDSPBufferSizeSetting() const { return m_DSPBufferSize; }

private:
    static void ReallocateScriptBuffers(void* manager);
    bool CheckFMODResult(FMOD_RESULT result, const char* context);
    bool SetupOutput();
    void ApplyPauseChange(bool wasPaused);
    bool ConfigurationDiffers() const;
    void RouteMixerOutput(AudioMixerBase& mixer);

    // Stored settings.
    float m_Volume;
    float m_RolloffScale;
    float m_DopplerFactor;
    int32_t m_DefaultSpeakerMode;
    int32_t m_SampleRate;
    int32_t m_DSPBufferSize;
    int32_t m_VirtualVoiceCount;
    int32_t m_RealVoiceCount;
    CoreString m_SpatializerPlugin{kMemAudio};
    CoreString m_AmbisonicDecoderPlugin{kMemAudio};
    bool m_DisableAudio;
    bool m_VirtualizeEffects;

    // Run-time state.
    float m_CurrentVolume = 1.0f;
    bool m_PausedByListener = false;
    bool m_PausedByPlayer = false;
    dynamic_array<AudioSource*> m_Sources{kMemAudio};
    dynamic_array<AudioListener*> m_Listeners{kMemAudio}; // the one enabled last first, and walked from there
    dynamic_array<AudioSource*> m_ScheduledSources{kMemAudio};
    dynamic_array<AudioMixerBase*> m_Mixers{kMemAudio};
    dynamic_array<AudioMixerBase*> m_MixersWithRuntime{kMemAudio};
    dynamic_array<AudioReverbZoneBase*> m_ReverbZones{kMemAudio};
    int32_t m_MixerRoutingDepth = 0;
    FMOD::System* m_FMODSystem = nullptr;
    SoundManager* m_SoundManager = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FMODMaster = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FX_IgnoreVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_FX_UseVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_IgnoreVolume = nullptr;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_UseVolume = nullptr;
    FMOD::DSP* m_MasterDSP = nullptr;
    int32_t m_DriverCaps = 0;
    int32_t m_DriverSpeakerMode = 2;
    bool m_ToldSilent = false;
    int32_t m_ActiveSpeakerMode = 2;
    int32_t m_ActiveSampleRate = 0;
    int32_t m_ActiveDSPBufferSize = 0;
    int32_t m_ActiveVirtualVoiceCount = 512;
    int32_t m_ActiveRealVoiceCount = 32;
    CoreString m_LastErrorString{kMemAudio};
    int32_t m_LastErrorCode = 0;
    uint64_t m_AccumulatedPauseTicks = 0;
    uint64_t m_PauseStartTicks = 0;
    int32_t m_DefaultDSPBufferLength = 0;
    uint8_t m_SecondaryDevice[16] = {};
    uint8_t m_OutputDevice[16] = {};
    dynamic_array<EffectDefinitionHolder> m_EffectDefinitions{kMemDynamicArray}; // the records they hold are under Audio
    CoreString m_CachedSpatializerName{kMemAudio};
    CoreString m_CachedAmbisonicDecoderName{kMemAudio};
    AudioScriptBuffers m_ScriptBuffers;
    // The DSP buffer length times the larger of the kit's output and input channel counts.
    std::atomic<int32_t> m_ScriptFilterLength{0};
    bool m_ConfigurationChanged = false;
    bool m_DeviceWasChanged = false;
    bool m_ResetRequested = false;
    int32_t m_ConfigurationChangedDepth = 0;
};

template<class TransferFunction>
void AudioManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_DefaultSpeakerMode, "Default Speaker Mode");
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_VirtualVoiceCount, "m_VirtualVoiceCount");
    transfer.Transfer(m_RealVoiceCount, "m_RealVoiceCount");
    transfer.Transfer(m_SpatializerPlugin, "m_SpatializerPlugin");
    transfer.Align();
    transfer.Transfer(m_AmbisonicDecoderPlugin, "m_AmbisonicDecoderPlugin");
    transfer.Align();
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
    transfer.Transfer(m_VirtualizeEffects, "m_VirtualizeEffects");
    transfer.Align();
}

// The manager or null (game-manager entry 3 may be absent).
AudioManager* GetAudioManagerPtr();
