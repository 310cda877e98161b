#pragma once
// The component that plays a clip at its game object's place: the playback settings, the primary channel
// and the one-shots, and every audio update the record of channel values computed from the settings and
// the listener (distance gain, 3D level, spread, pan), pushed into each channel.
#include "Modules/Audio/AudioEffects.h"
#include "Modules/Audio/AudioExtensionProperties.h"
#include "Modules/Audio/SoundChannel.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class AudioClip;

class AudioBehaviour : public Behaviour
{
    ORVIX_DECLARE_OBJECT(AudioBehaviour, Behaviour)
    ~AudioBehaviour() override;
};

// An animation curve as stored: keys of (time, value, in slope, out slope) and the wrap modes, sampled as
// the engine's curves are (cubic segments between keys, wrap modes outside them).
typedef Keyframe StoredKeyframe;

struct StoredCurve : AnimationCurve
{
    ORVIX_DECLARE_SERIALIZE(AnimationCurve)
    StoredCurve() { m_Curve.set_label(kMemAudio); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Curve, "m_Curve");
        transfer.Transfer(m_PreInfinity, "m_PreInfinity");
        transfer.Transfer(m_PostInfinity, "m_PostInfinity");
        transfer.Transfer(m_RotationOrder, "m_RotationOrder");
    }
    void SetKeys(std::initializer_list<std::pair<float, float>> keys)
    {
        m_Curve.clear();
        for (const auto& key : keys)
            m_Curve.push_back(StoredKeyframe{key.first, key.second, 0.0f, 0.0f});
    }
    float Evaluate(float t) const { return CurveEvaluateWithoutCache(*this, t); }
    // At a listener distance: over the normalized distance, or the first key's value when there is no
    // distance to normalize by or only one key.
    float Sample(float distance, float maxDistance) const
    {
        if (maxDistance > 0.0f && m_Curve.size() != 1)
            return Evaluate(distance / maxDistance);
        return m_Curve.empty() ? 0.0f : m_Curve[0].value;
    }
};

class VideoAudioData;

class AudioSource : public AudioBehaviour
{
    ORVIX_DECLARE_OBJECT(AudioSource, AudioBehaviour)
    ~AudioSource() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void Update() override;
    void FixedUpdate() override;
    static void InitializeClass();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Plays the clip; a schedule s > 0 starts at DSP time s seconds, s < 0 in -s seconds, 0 at once.
    void Play(double schedule = 0.0);
    void PlayDelayed(float seconds) { Play(seconds > 0.0f ? -static_cast<double>(seconds) : 0.0); }
    void PlayOneShot(AudioClip& clip, float volumeScale);
    void Stop(bool stopOneShots);
    void Pause();
    void UnPause();
    bool IsPlaying() const;
    bool IsPaused() const { return m_Paused; }

    void SetPitch(float pitch);
    // Every setting clamped and handed to the routing and the channels again.
    void ApplyParameters();
    // Conversions of older stored forms.
    void BuildRolloffFromVolumeRange(float minVolume, float maxVolume, float rolloffFactor);
    void NormalizeCurveDistance(StoredCurve& curve) const;
    float GetPitch() const { return m_Pitch; }
    void SetVolume(float volume);
    float GetVolume() const { return m_Volume; }
    void SetLoop(bool loop);
    bool GetLoop() const { return m_Loop; }
    void SetMute(bool mute);
    void SetPan2D(float pan) { m_Pan2D = pan; }
    void SetClip(AudioClip* clip);
    AudioClip* GetClip() const;
    void SetPlayOnAwake(bool play) { m_PlayOnAwake = play; }
    void SetSpatialBlend(float blend);
    void SetDopplerLevel(float level) { m_DopplerLevel = level; }
    void SetReverbZoneMix(float mix);
    void SetBypassReverbZones(bool bypass) { m_BypassReverbZones = bypass; }
    bool GetSpatialize() const { return m_Spatialize; }
    AudioExtensionPropertyList& GetExtensionProperties() { return m_ExtensionProperties; }
    void SetIgnoreListenerPause(bool ignore) { m_IgnoreListenerPause = ignore; }
    bool GetIgnoreListenerPause() const { return m_IgnoreListenerPause; }
    // Where a play starts in the clip (sample frames), and whether the primary channel carries a
    // DSP-clock end: both keep their distance from the un-paused time line across a manager pause.
    void SetStartPosition(uint32_t frames) { m_StartPosition = frames; }
    void SetScheduledEnd(bool scheduled) { m_ScheduledEnd = scheduled; }
    // A source that ignores the listener volume plays into the manager's groups above the volume ones.
    void SetIgnoreListenerVolume(bool ignore)
    {
        m_IgnoreListenerVolume = ignore;
        UpdateOutputRouting();
    }

    float GetMinDistance() const { return m_MinDistance; }
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMinMaxDistance(float minDistance, float maxDistance)
    {
        m_MinDistance = minDistance;
        m_MaxDistance = maxDistance;
    }
    int32_t GetRolloffMode() const { return m_RolloffMode; }
    void SetRolloffMode(int32_t mode) { m_RolloffMode = mode; }
    float EvaluateRolloffCurve(float t) const { return m_RolloffCustomCurve.Evaluate(t); }
    const StoredCurve& GetRolloffCurve() const { return m_RolloffCustomCurve; }
    const StoredCurve& GetPanLevelCurve() const { return m_PanLevelCustomCurve; }
    const StoredCurve& GetReverbZoneMixCurve() const { return m_ReverbZoneMixCustomCurve; }

    // The manager's scheduling pass.
    double GetScheduledTime() const { return m_ScheduledTime; }
    void SetScheduledTime(double time) { m_ScheduledTime = time; }
    void ApplyScheduledStart(uint64_t dspClock);
    void ApplyPauseState();

    // What the last update gave the primary channel.
    float GetLastAttenuation() const { return m_LastAttenuation; }
    const SoundChannel& GetPrimaryChannel() const { return m_Channel; }

    // A video's audio track plays through the source on a channel of its own; the source keeps its
    // sinks updated like its other channels. Released, the source stops and detaches them: the video
    // side frees them.
    void AttachVideoSink(VideoAudioData& sink);
    void ReleaseVideoSinks();
    // A source leaving the managers silences its video sinks; coming back routes and applies them again.
    void MuteVideoSinks();
    void ReattachVideoSinks();
    size_t GetVideoSinkCount() const { return m_VideoSinks.Size(); }
    // Nothing of the source plays (its video sinks aside, when asked): its filters leave the mix and it
    // leaves the manager's lists.
    void RemoveFromManagerIfIdle(bool ignoreVideoSinks = false);

    // The source's two groups: its channels play into the dry one, the wet one carries the filters; both
    // sit under the output group. A spatializer effect goes on one of them.
    void SetupGroups();
    void UpdateOutputRouting();
    void RebuildFilterChain();
    // The DSPs of the game object's filters in component order (script filters' made when create is set).
    bool CollectFilterDSPs(bool create, dynamic_array<FMOD::DSP*>& dsps) const;
    FMOD::DSP* GetPlayingDSP() const { return m_PlayingDSP; }
    void SetEffectsActive(bool active);
    // Gives back the groups and the spatializer (the kit is closing, or the source goes).
    void ReleaseAudioResources();
    FMOD::ChannelGroup* GetDryGroup() const { return m_dryGroup; }
    FMOD::ChannelGroup* GetWetGroup() const { return m_wetGroup; }
    FMOD::DSP* GetSpatializerDSP() const { return m_SpatializerDSP; }
    AudioEffectSpatializerData* GetSpatializerData() const { return m_SpatializerData; }
    AmbisonicData* GetAmbisonicData() const { return m_AmbisonicData; }
    // An ambisonic clip's channel gets the decoder the settings name, with the values its parameters had.
    void SetupAmbisonicDecoder(SoundChannelInstance& channel);
    // A change creates or drops the spatializer at once and bumps the revision the channels refresh from.
    void SetSpatialize(bool spatialize);
    int32_t GetSpatializerRevision() const { return m_SpatializerRevision; }
    void SetSpatializePostEffects(bool post) { m_SpatializePostEffects = post; }
    void SetBypassEffects(bool bypass) { m_BypassEffects = bypass; }
    SoundChannelInstance* GetChannel() const { return m_Channel.Get(); }

private:
    AudioExtensionPropertyList m_ExtensionProperties;
    struct OneShot
    {
        SoundChannel channel;
        float volumeScale;
    };

    bool CanPlay() const;
    enum FilterPlay
    {
        kFilterNotPlayed, // nothing to play: the play is still announced
        kFilterRefused,   // reported; the play ends there
        kFilterPlaying,
    };
    // Without a clip, the first filter plays as the source's sound when it is a script filter.
    FilterPlay PlayScriptFilter();
    void PrepareChannel(SoundChannelInstance& channel, bool loop);
    // True when the kit made the channel virtual.
    bool ApplyCacheToChannel(SoundChannelInstance& channel, float volumeScale, bool oneShot);
    // The values of one update shared by every channel: velocity (the body's, else the position's change
    // over the step), the doppler pitch factor and the reverb send level.
    void UpdateCache();
    void UpdateChannels();
    // 1 when the object or an ancestor has a rigid body (its channels follow the fixed step), else 2.
    void DecideUpdateMode();
    void ShiftScheduledDelays(uint64_t ticks);
    FMOD::ChannelGroup* OutputGroup() const;

    FMOD::ChannelGroup* m_dryGroup = nullptr;
    FMOD::ChannelGroup* m_wetGroup = nullptr;
    FMOD::DSP* m_SpatializerDSP = nullptr;
    FMOD::DSP* m_PlayingDSP = nullptr; // the script filter's, not owned
    AudioEffectSpatializerData* m_SpatializerData = nullptr;
    EffectDefinitionHolder m_SpatializerEffect;
    AmbisonicData* m_AmbisonicData = nullptr;
    bool m_EffectsVirtual = false;
    int32_t m_SpatializerRevision = 0;

    PPtr<Object> m_OutputAudioMixerGroup; // mixer groups are not registered here: always none
    PPtr<AudioClip> m_AudioClip;
    bool m_PlayOnAwake;
    float m_Volume;
    float m_Pitch;
    bool m_Loop;
    bool m_Mute;
    bool m_Spatialize;
    bool m_SpatializePostEffects;
    int32_t m_Priority;
    float m_DopplerLevel;
    float m_MinDistance;
    float m_MaxDistance;
    float m_Pan2D;
    int32_t m_RolloffMode;
    bool m_BypassEffects;
    bool m_BypassListenerEffects;
    bool m_BypassReverbZones;
    StoredCurve m_RolloffCustomCurve;
    StoredCurve m_PanLevelCustomCurve;
    StoredCurve m_SpreadCustomCurve;
    StoredCurve m_ReverbZoneMixCustomCurve;

    bool m_IgnoreListenerPause = false;
    bool m_IgnoreListenerVolume = false;
    // Read from an older stored version: its clip may still decide between 2D and 3D.
    bool m_Upgraded = false;
    bool m_PlayPending = false; // played on awake while no listener existed: the next update plays it
    SoundChannel m_Channel;
    dynamic_array<OneShot> m_OneShots{kMemAudio};
    AudioList<VideoAudioData> m_VideoSinks;
    double m_ScheduledTime = 0.0;
    bool m_ScheduledStart = false;
    bool m_ScheduledEnd = false;
    uint32_t m_StartPosition = 0;
    bool m_Paused = true;
    uint64_t m_PauseStartClock = 0;
    Vector3f m_LastPosition = Vector3f(0, 0, 0);
    float m_LastAttenuation = 1.0f;
    int32_t m_UpdateMode = 0;
    Vector3f m_CacheVelocity = Vector3f(0, 0, 0);
    float m_CacheDopplerPitch = 1.0f;
    float m_CacheReverbMix = 0.0f;
    int32_t m_CacheReverbRoom = 0;

public:
    const Vector3f& GetCachedVelocity() const { return m_CacheVelocity; }
    float GetCachedDopplerPitch() const { return m_CacheDopplerPitch; }
    int32_t GetCachedReverbRoom() const { return m_CacheReverbRoom; }
    int32_t GetUpdateMode() const { return m_UpdateMode; }
    bool IsPlayPending() const { return m_PlayPending; }
};

template<class TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (!transfer.IsCurrentVersion())
            m_Upgraded = true;
        if (transfer.IsOldVersion(1))
        {
            // The first form stored a volume range and a rolloff factor; they become the custom rolloff.
            float minVolume = 0.0f, maxVolume = 1.0f, rolloffFactor = 1.0f;
            transfer.Transfer(m_AudioClip, "m_audioClip");
            transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
            transfer.Transfer(m_Volume, "m_Volume");
            transfer.Transfer(m_Pitch, "m_Pitch");
            transfer.Transfer(minVolume, "m_MinVolume");
            transfer.Transfer(maxVolume, "m_MaxVolume");
            transfer.Transfer(rolloffFactor, "m_RolloffFactor");
            transfer.Transfer(m_Loop, "Loop");
            BuildRolloffFromVolumeRange(minVolume, maxVolume, rolloffFactor);
            m_RolloffMode = 2;
            return;
        }
    }
    transfer.TransferWithTypeString(m_OutputAudioMixerGroup, "OutputAudioMixerGroup", "PPtr<AudioMixerGroup>");
    transfer.Transfer(m_AudioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    transfer.Align();
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Transfer(m_Spatialize, "Spatialize");
    transfer.Transfer(m_SpatializePostEffects, "SpatializePostEffects");
    transfer.Align();
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan2D, "Pan2D");
    transfer.Transfer(m_RolloffMode, "rolloffMode");
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_RolloffCustomCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCustomCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCustomCurve, "spreadCustomCurve");
    transfer.Transfer(m_ReverbZoneMixCustomCurve, "reverbZoneMixCustomCurve");
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsOldVersion(2))
        {
            // These three were stored over absolute distance.
            NormalizeCurveDistance(m_RolloffCustomCurve);
            NormalizeCurveDistance(m_PanLevelCustomCurve);
            NormalizeCurveDistance(m_SpreadCustomCurve);
        }
}
