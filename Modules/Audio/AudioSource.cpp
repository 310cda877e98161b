/*
 * Turns a source component's settings into the state of mixer channels: one primary channel for
 * its clip or script filter, one channel for each one-shot, and the channels of attached video
 * sinks. Channels feed a dry group, which feeds a wet group holding the script filters, which
 * feeds one of the manager's output groups; bypassing effects links the dry group straight to the
 * output. Setters and ApplyParameters store and clamp values, UpdateCache derives velocity,
 * Doppler and reverb from them, and ApplyCacheToChannel pushes the result to one channel, so the
 * cache has to be fresh before a push. Update or FixedUpdate repeats that work, depending on
 * whether a rigidbody moves the object. A source with no channel, one-shot or sink left takes its
 * filters out of the mix and leaves the manager.
 */
#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/VideoAudioSink.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioCustomFilter.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioScriptMethods.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"

// Failed kit calls are logged under the module's public path.
#define SOURCE_CHECK(call, text) CheckFMOD((call), "Modules/Audio/Public/AudioSource", __LINE__, text)
// Logs the call's own source text; sites that need a different wording in the log use SOURCE_CHECK
// with an explicit string.
#define SOURCE_CHECK_CALL(call) SOURCE_CHECK(call, #call)

namespace
{
// NaN goes to the low end.
float Clamp(float v, float low, float high) { return v >= low ? std::min(v, high) : low; }

FMOD_VECTOR ToKit(const Vector3f& v) { return FMOD_VECTOR{v.x, v.y, v.z}; }
// Units per second.
constexpr float kSpeedOfSound = 340.0f;

// False also when the kit system is missing, so a caller that passes this test may use the manager
// and its system without further checks.
bool Audible(const AudioManager* manager) { return manager && !manager->IsAudioDisabled() && manager->GetFMODSystem(); }

// Every channel the source touches is reached through the handle's arrow, which holds it to the main thread.
SoundChannelInstance* Live(const SoundChannel& channel) { return channel.operator->(); }
} // namespace

AudioBehaviour::AudioBehaviour(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
AudioBehaviour::~AudioBehaviour() = default;

AudioSource::AudioSource(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode)
    , m_PlayOnAwake(true)
    , m_Volume(1.0f)
    , m_Pitch(1.0f)
    , m_Loop(false)
    , m_Mute(false)
    , m_Spatialize(false)
    , m_SpatializePostEffects(false)
    , m_Priority(128)
    , m_DopplerLevel(1.0f)
    , m_MinDistance(1.0f)
    , m_MaxDistance(500.0f)
    , m_Pan2D(0.0f)
    , m_RolloffMode(0)
    , m_BypassEffects(false)
    , m_BypassListenerEffects(false)
    , m_BypassReverbZones(false)
{
    // A new source is fully 3D; one reset to defaults is 2D.
    m_PanLevelCustomCurve.SetKeys({{0.0f, 1.0f}});
    // Spread is stored as a fraction of a full circle and a reverb mix of 1 means a send of 0
    // millibels; ApplyCacheToChannel and UpdateCache do these conversions.
    m_SpreadCustomCurve.SetKeys({{0.0f, 0.0f}});
    m_ReverbZoneMixCustomCurve.SetKeys({{0.0f, 1.0f}});
}

// Releases no kit objects itself. The groups, the spatializer and the ambisonic data are raw
// pointers that ReleaseBeforeDestroy has to give back first.
AudioSource::~AudioSource() = default;

// Puts the stored settings back to defaults. CheckConsistency has to stay last, because the curves
// are only emptied here and get their keys there.
void AudioSource::Reset()
{
    Super::Reset();
    m_ExtensionProperties.Clear();
    m_PlayOnAwake = true;
    m_Volume = 1.0f;
    m_Pitch = 1.0f;
    m_Loop = m_Mute = m_Spatialize = m_SpatializePostEffects = false;
    m_Priority = 128;
    m_DopplerLevel = 1.0f;
    m_MinDistance = 1.0f;
    m_MaxDistance = 500.0f;
    m_Pan2D = 0.0f;
    m_RolloffMode = 0;
    m_BypassEffects = m_BypassListenerEffects = m_BypassReverbZones = false;
    // An empty pan level curve is refilled with a single 0, which makes the source 2D; rolloff
    // gets 1 falling to 0, spread gets 0 and the reverb mix gets 1.
    for (StoredCurve* curve : {&m_RolloffCustomCurve, &m_PanLevelCustomCurve, &m_SpreadCustomCurve, &m_ReverbZoneMixCustomCurve})
        curve->m_Curve.clear();
    m_IgnoreListenerPause = false;
    m_LastPosition = m_CacheVelocity = Vector3f(0, 0, 0);
    m_CacheDopplerPitch = m_CacheReverbMix = 0.0f;
    m_CacheReverbRoom = 0;
    CheckConsistency();
}

// Repairs stored values in place so that later code can divide by the distances and read at least
// one key from each curve. Clamp sends NaN to the low end, so a NaN volume becomes 0 and a NaN
// pitch becomes -3.
void AudioSource::CheckConsistency()
{
    Super::CheckConsistency();
    m_Volume = Clamp(m_Volume, 0.0f, 1.0f);
    m_Pitch = Clamp(m_Pitch, -3.0f, 3.0f);
    m_Priority = std::clamp(m_Priority, 0, 256);
    m_DopplerLevel = Clamp(m_DopplerLevel, 0.0f, 5.0f);
    m_MinDistance = Clamp(m_MinDistance, 0.0f, 3.4e38f);
    // The negated comparison is also true for NaN, so a NaN maximum is replaced as well. With both
    // distances 0 the maximum becomes 0.000001, which keeps its reciprocal finite.
    if (!(m_MaxDistance >= m_MinDistance + 0.000001f))
        m_MaxDistance = m_MinDistance + 0.000001f;
    // Only non-finite values are repaired here; ApplyParameters does the clamping to [-1, 1].
    if (!std::isfinite(m_Pan2D))
        m_Pan2D = 0.0f;
    struct CurveRule
    {
        StoredCurve* curve;
        float empty0, empty1; // the keys an empty curve gets (the second as NaN: one key only)
        float high;           // a single key is clamped to [0, high]
    } rules[] = {
        {&m_RolloffCustomCurve, 1.0f, 0.0f, 1.0f},
        {&m_PanLevelCustomCurve, 0.0f, NAN, 1.0f},
        {&m_SpreadCustomCurve, 0.0f, NAN, 1.0f},
        {&m_ReverbZoneMixCustomCurve, 1.0f, NAN, 1.1f},
    };
    // Curves with two or more keys keep values outside the range, since the pan, spread and reverb
    // samples are clamped again when they are read. Only a single key, which stands for a plain
    // setting, is clamped in storage.
    for (CurveRule& rule : rules)
    {
        dynamic_array<StoredKeyframe>& keys = rule.curve->m_Curve;
        if (keys.empty())
        {
            keys.push_back(StoredKeyframe{0.0f, rule.empty0, 0.0f, 0.0f});
            // NaN in the second slot marks a curve whose default is a constant; of the four, only
            // rolloff gets a second key, at time 1 with value 0.
            if (!std::isnan(rule.empty1))
                keys.push_back(StoredKeyframe{1.0f, rule.empty1, 0.0f, 0.0f});
        }
        else if (keys.size() == 1)
            keys[0].value = Clamp(keys[0].value, 0.0f, rule.high);
        // A key with either field broken is zeroed in both, so that no NaN or infinity can reach
        // the sampling.
        for (StoredKeyframe& key : keys)
            if (!std::isfinite(key.value) || !std::isfinite(key.time))
                key.value = key.time = 0.0f;
    }
    // Older data whose clip carried the 2D/3D choice keeps playing 2D.
    AudioClip* clip = m_Upgraded ? GetClip() : nullptr;
    // Runs after the empty curves were filled, so each has at least one key by now. A pan curve
    // with several keys is left alone, and so is a reverb curve with several keys.
    if (clip && m_PanLevelCustomCurve.m_Curve.size() == 1 && !clip->GetLegacy3D())
    {
        m_PanLevelCustomCurve.m_Curve[0].value = 0.0f;
        if (m_ReverbZoneMixCustomCurve.m_Curve.size() == 1)
            m_ReverbZoneMixCustomCurve.m_Curve[0].value = 0.0f;
    }
}

void AudioSource::NormalizeCurveDistance(StoredCurve& curve) const
{
    // A zero, negative or NaN maximum leaves the curve as it is instead of dividing by it.
    if (!(m_MaxDistance > 0.0f))
        return;
    const float scale = 1.0f / m_MaxDistance;
    for (StoredKeyframe& key : curve.m_Curve)
    {
        key.time *= scale;
        key.inSlope /= scale;
        key.outSlope /= scale;
    }
}

// Samples an inverse-distance falloff into the custom rolloff curve, first in world units, then
// rescaled by NormalizeCurveDistance. The current volume is baked into the keys, so a later volume
// change does not alter a curve already built.
void AudioSource::BuildRolloffFromVolumeRange(float minVolume, float maxVolume, float rolloffFactor)
{
    const float volume = m_Volume;
    // The level equals the volume at distance 1 and falls as the divisor grows: volume 1 and
    // factor 1 give 0.5 at distance 2. Near the source the divisor can reach 0 or less, for
    // example 1 - 2 = -1 at distance 0 with factor 2, and the plain volume is used then. The
    // minimum is applied last and wins over a smaller maximum.
    auto level = [&](float x) {
        const float divisor = (x - 1.0f) * rolloffFactor + 1.0f;
        const float value = divisor > 0.0f ? volume / divisor : volume;
        return std::max(std::min(value, maxVolume), minVolume);
    };
    dynamic_array<StoredKeyframe>& keys = m_RolloffCustomCurve.m_Curve;
    keys.clear();
    // Keeps key times strictly rising. With a maximum distance of 0 the closing key would repeat
    // time 0 and is dropped.
    auto add = [&](const StoredKeyframe& key) {
        if (keys.empty() || key.time > keys.back().time)
            keys.push_back(key);
    };
    add(StoredKeyframe{0.0f, level(0.0f), 0.0f, 0.0f});
    // Doubling the distance puts most keys close to the source, where the curve bends most. For a
    // maximum of 500 the samples run 0.1, 0.2, 0.4 up to 409.6, and the key at 500 is added after
    // the loop.
    for (float x = 0.1f; x < m_MaxDistance; x *= 2.0f)
    {
        // The slopes are one-sided differences over a tenth of the distance, so a clamp that sets
        // in at this key can give it different slopes on its two sides.
        const float step = x / 10.0f;
        const float g = level(x);
        add(StoredKeyframe{x, g, (g - level(x - step)) / step, (level(x + step) - g) / step});
    }
    add(StoredKeyframe{m_MaxDistance, level(m_MaxDistance), 0.0f, 0.0f});
    NormalizeCurveDistance(m_RolloffCustomCurve);
}

// An active, enabled source pushes its settings at once; an inactive one only refreshes its cached
// values, and only when a listener is there to measure against. The base class wakes last, when
// the values are already repaired.
void AudioSource::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Stored values are repaired once, as they come from a file. Any other wake-up (a kit reload, an
    // activation) keeps what scripts set, such as a pitch above 3 or a spatial blend on upgraded data.
    if ((mode & kDidLoadThreaded) != 0) // either of the two read-from-file bits
        CheckConsistency();
    GameObject* object = GetGameObjectPtr();
    if (GetEnabled() && object && object->IsActive())
    {
        // A fresh load starts its velocity from where the source is now.
        Transform* transform = object->QueryComponent<Transform>();
        // Has to come before ApplyParameters, whose UpdateCache divides the move since
        // m_LastPosition by the frame time. A left-over position would read as a huge speed and
        // bend the pitch through Doppler.
        if (transform && (mode & (kDidLoadFromDisk | kAwakeFromLoadQueue | kActivateAwakeFromLoad)))
            m_LastPosition = TransformGetWorldPosition(*transform);
        // The groups come with the first play (or a spatializer): a source that only wakes makes no kit objects.
        ApplyParameters();
    }
    else if (object && object->QueryComponent<Transform>())
    {
        AudioManager* manager = GetAudioManagerPtr();
        if (manager && manager->GetActiveListener())
            UpdateCache();
    }
    Super::AwakeFromLoad(mode);
}

// Sound stops before its groups and effects are released, and the video sinks are unlinked while
// the list they hang in still exists. The manager is told explicitly, so it keeps no pointer to a
// source that is about to go.
void AudioSource::ReleaseBeforeDestroy()
{
    Stop(true);
    ReleaseAudioResources();
    ReleaseVideoSinks();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveSource(*this);
    Super::ReleaseBeforeDestroy();
}

// Starts a play-on-awake source when the world is playing, either now or on the first update, and
// then takes back video sinks that were muted while the source was off.
void AudioSource::AddToManager()
{
    if (m_PlayOnAwake && GetWorldPlayingFlag())
    {
        AudioManager* manager = GetAudioManagerPtr();
        if (manager && !manager->GetActiveListener())
        {
            // Nothing can hear it yet: the first audio update plays it, by which time a listener that
            // wakes later in the same load has joined.
            m_PlayPending = true;
            // Opening the clip now gives it time to load before the deferred play asks for a
            // channel.
            if (AudioClip* clip = GetClip())
                clip->EnsureLoaded();
            // The source has no channel yet, so it must be registered by hand; its Update is what
            // acts on m_PlayPending.
            manager->AddActiveSource(*this);
        }
        else
        {
            m_PlayPending = false;
            Play();
        }
    }
    ReattachVideoSinks();
}

// Undoes AddToManager. Stop comes before the groups go, and the sinks stay linked but muted, so
// that enabling the source again can pick them up in ReattachVideoSinks.
void AudioSource::RemoveFromManager()
{
    m_PlayPending = false;
    Stop(true);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveSource(*this);
    ReleaseAudioResources();
    MuteVideoSinks();
}

// Silences the sinks' channels without stopping them. They are ignored in the idle test, since
// otherwise the mere links would keep a disabled source registered.
void AudioSource::MuteVideoSinks()
{
    if (m_VideoSinks.Empty())
        return;
    m_VideoSinks.ForEach([](VideoAudioData& sink) {
        if (SoundChannelInstance* channel = Live(sink.m_Channel))
            SOURCE_CHECK_CALL(channel->setMute(true));
    });
    RemoveFromManagerIfIdle(true);
}

// Counterpart of MuteVideoSinks. Disabling the source released its groups, so new ones are made
// first and each sink channel is moved into the new dry group before its sound comes back.
void AudioSource::ReattachVideoSinks()
{
    if (m_VideoSinks.Empty())
        return;
    SetupGroups();
    m_VideoSinks.ForEach([this](VideoAudioData& sink) {
        if (SoundChannelInstance* channel = Live(sink.m_Channel))
        {
            // The cached values are followed by the source's own mute state, which lifts the
            // forced mute unless the source itself is muted.
            SOURCE_CHECK_CALL(channel->setChannelGroup(m_dryGroup));
            ApplyCacheToChannel(*channel, 1.0f, false);
            SOURCE_CHECK_CALL(channel->setMute(m_Mute));
        }
    });
    RebuildFilterChain();
    ApplyParameters();
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddActiveSource(*this);
}

AudioClip* AudioSource::GetClip() const { return m_AudioClip.Get(); }

// A different clip stops the primary channel but lets running one-shots finish; setting the same
// clip again leaves playback alone.
void AudioSource::SetClip(AudioClip* clip)
{
    if (GetClip() != clip)
        Stop(false);
    m_AudioClip = PPtr<AudioClip>(clip);
}

// Picks one of four manager groups from the two flags. The result is null without a manager, which
// UpdateOutputRouting checks before it adds a group to it.
FMOD::ChannelGroup* AudioSource::OutputGroup() const
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager)
        return nullptr;
    // The listener's filters sit on the effect branch; the listener volume sits on the inner group of each.
    if (m_BypassListenerEffects)
        return m_IgnoreListenerVolume ? manager->GetChannelGroup_NoFX_IgnoreVolume() : manager->GetChannelGroup_NoFX_UseVolume();
    return m_IgnoreListenerVolume ? manager->GetChannelGroup_FX_IgnoreVolume() : manager->GetChannelGroup_FX_UseVolume();
}

// Common gate of Play and PlayOneShot. Absent or disabled audio refuses silently; a disabled
// source or inactive object refuses with a warning.
bool AudioSource::CanPlay() const
{
    if (!Audible(GetAudioManagerPtr()))
        return false;
    GameObject* go = GetGameObjectPtr();
    if (!go || !go->IsActive() || !GetEnabled())
    {
        WarningStringObject("Can not play a disabled audio source", GetInstanceID());
        return false;
    }
    return true;
}

// Creates whatever is missing among the two groups and the spatializer, and drops the spatializer
// when it is no longer wanted. Existing objects are kept, so repeated calls, as each play makes,
// are cheap.
void AudioSource::SetupGroups()
{
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager ? manager->GetFMODSystem() : nullptr;
    if (!system)
        return;
    if (!m_dryGroup)
        SOURCE_CHECK_CALL(system->createChannelGroup("ASrcDryGroup", &m_dryGroup));
    if (!m_wetGroup)
        SOURCE_CHECK_CALL(system->createChannelGroup("ASrcWetGroup", &m_wetGroup));
    if (!m_Spatialize)
    {
        // The data pointer and the effect holder go with the DSP, because ApplyCacheToChannel
        // reads all three together when it treats the source as spatialized.
        if (m_SpatializerDSP)
            m_SpatializerDSP->release();
        m_SpatializerDSP = nullptr;
        m_SpatializerData = nullptr;
        m_SpatializerEffect = EffectDefinitionHolder();
    }
    else if (!m_SpatializerDSP && manager->GetSpatializerPluginSetting()[0] != '\0')
    {
        // Reached only when a spatializer plugin is named in the settings. If the effect is
        // unknown or its DSP cannot be made, m_SpatializerDSP stays null, so the next call tries
        // and warns again while the source plays on without it.
        m_SpatializerEffect = manager->GetSpatializerEffect();
        if (m_SpatializerEffect.IsValid())
        {
            m_SpatializerDSP = CreateEffectDSP(m_SpatializerEffect, system, this, nullptr, nullptr, &m_SpatializerData);
            if (m_SpatializerDSP)
                RebuildFilterChain();
            else
                WarningStringObject("Audio source failed to initialize audio spatializer. Please check that the project audio settings and make sure that the selected spatializer is compatible with the target.",
                    GetInstanceID());
        }
        else
            WarningStringObject("Audio source failed to initialize audio spatializer. An audio spatializer is specified in the audio project settings, but the associated plugin was not found or initialized properly. Please make sure that the selected spatializer is compatible with the target.",
                GetInstanceID());
    }
    UpdateOutputRouting();
}

// Links the groups to match the bypass and listener flags. It does nothing until both groups
// exist, so ApplyParameters may call it on a source that has never played.
void AudioSource::UpdateOutputRouting()
{
    if (!m_dryGroup || !m_wetGroup)
        return;
    FMOD::ChannelGroup* output = OutputGroup();
    FMOD::ChannelGroup* parent = nullptr;
    // Without bypass the path is channels, dry group, wet group (the filters), output; with it the wet
    // group stays under the output with nothing coming in.
    SOURCE_CHECK(m_dryGroup->getParentGroup(&parent), "m_dryGroup->getParentGroup(&parentGroup)");
    // The present parent is compared first, so a group is moved only when its place really changes
    // and an ordinary parameter update does not relink the mixer.
    if (m_BypassEffects ? parent != output : parent != m_wetGroup)
    {
        if (m_BypassEffects && output)
            SOURCE_CHECK(output->addGroup(m_dryGroup), "newParentGroup->addGroup(m_dryGroup)");
        else if (!m_BypassEffects)
            SOURCE_CHECK_CALL(m_wetGroup->addGroup(m_dryGroup));
    }
    SOURCE_CHECK(m_wetGroup->getParentGroup(&parent), "m_wetGroup->getParentGroup(&parentGroup)");
    if (parent != output && output)
        SOURCE_CHECK(output->addGroup(m_wetGroup), "newParentGroup->addGroup(m_wetGroup)");
    // The bypass flag also decides which group holds the spatializer, so the chain is rebuilt
    // after each routing pass.
    RebuildFilterChain();
}

// A component added to the object may be a script with an audio filter, so the message makes the
// source collect its filters again.
void AudioSource::InitializeClass()
{
    GetMessageHandler().RegisterCallback(TypeOf(AudioSource), kDidAddComponent,
        [](Component* receiver, int32_t, MessageData&) { static_cast<AudioSource*>(receiver)->RebuildFilterChain(); }, nullptr);
}

// Appends the filter DSPs of the object's scripts in component order and tells whether there are
// any. With create set, scripts are asked for a DSP through the getter that may make one; without
// it only existing ones are returned, which is what teardown and idling need.
bool AudioSource::CollectFilterDSPs(bool create, dynamic_array<FMOD::DSP*>& dsps) const
{
    // No built-in filter component class exists in this engine: the filters are the script ones.
    // While the whole game object goes, its scripts may already be gone; each releases its own filter.
    GameObject* go = GetGameObjectPtr();
    // Returning false with an empty list makes the callers skip their filter work altogether.
    if (go && go->IsDestroying())
        return false;
    for (size_t i = 0, count = go ? go->GetComponentCount() : 0; i < count; ++i)
        if (MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(go->GetComponentAtIndex(i)))
            if (FMOD::DSP* dsp = create ? script->GetScriptFilterDSP() : script->GetExistingScriptFilterDSP())
                dsps.push_back(dsp);
    return !dsps.empty();
}

// Puts the filters and the spatializer where the current flags want them. Each DSP is removed
// before it is added, so repeated calls move it instead of inserting it twice.
void AudioSource::RebuildFilterChain()
{
    if (!m_wetGroup)
        return;
    dynamic_array<FMOD::DSP*> filters(kMemTempAlloc);
    CollectFilterDSPs(true, filters);
    // The DSP that plays as the source's own sound is skipped: it feeds the primary channel and
    // must not also sit as an effect on the group that channel runs through.
    for (FMOD::DSP* dsp : filters)
        if (dsp != m_PlayingDSP)
        {
            SOURCE_CHECK(dsp->remove(), "dsp->remove()");
            SOURCE_CHECK(m_wetGroup->addDSP(dsp, nullptr), "m_wetGroup->addDSP(dsp, 0)");
        }
    if (m_SpatializerDSP)
    {
        // Before the effects the spatializer belongs on the dry group, after them on the wet
        // group. With effects bypassed nothing flows through the wet group, so the dry group is
        // used whatever the post-effects flag says.
        SOURCE_CHECK_CALL(m_SpatializerDSP->remove());
        if (m_BypassEffects || !m_SpatializePostEffects)
            SOURCE_CHECK(m_dryGroup->addDSP(m_SpatializerDSP, nullptr), "m_dryGroup->addDSP(m_SpatializerDSP, NULL)");
        else
            SOURCE_CHECK(m_wetGroup->addDSP(m_SpatializerDSP, nullptr), "m_wetGroup->addDSP(m_SpatializerDSP, NULL)");
    }
    // Brings the spatializer's active state back in line with the last decision of UpdateChannels,
    // as the DSP may have just been created or moved.
    SetEffectsActive(!m_EffectsVirtual);
}

// Switches the spatializer alone; script filters are not touched by this.
void AudioSource::SetEffectsActive(bool active)
{
    if (m_SpatializerDSP)
        SOURCE_CHECK_CALL(m_SpatializerDSP->setActive(active));
}

// Gives back the kit objects and clears the pointers, so the next SetupGroups starts afresh.
// Channels are stopped first, as they run through the groups released below.
void AudioSource::ReleaseAudioResources()
{
    Stop(true);
    dynamic_array<FMOD::DSP*> filters(kMemTempAlloc);
    // Existing filters only are collected, since creating a DSP just to destroy it would be waste.
    // The custom filter object is found through the DSP's user data; a DSP without any is skipped.
    if (CollectFilterDSPs(false, filters))
        for (FMOD::DSP* dsp : filters)
        {
            void* data = nullptr;
            if (dsp->getUserData(&data) == FMOD_OK && data)
                static_cast<AudioCustomFilter*>(data)->DestroyDSP();
        }
    AudioManager* manager = GetAudioManagerPtr();
    // Without a running kit the objects went with it.
    if (manager && manager->GetFMODSystem())
    {
        if (m_SpatializerDSP)
            m_SpatializerDSP->release();
        if (m_dryGroup)
            SOURCE_CHECK_CALL(m_dryGroup->release());
        if (m_wetGroup)
            SOURCE_CHECK_CALL(m_wetGroup->release());
    }
    // Cleared even when there is no running kit, because the old pointers would otherwise be taken
    // for live objects by the null tests in SetupGroups.
    m_SpatializerDSP = nullptr;
    m_SpatializerData = nullptr;
    m_SpatializerEffect = EffectDefinitionHolder();
    m_dryGroup = m_wetGroup = nullptr;
    // The primary channel's decoder was handed a pointer to this block, so it may go only after
    // the Stop at the top.
    OrvixDelete(m_AmbisonicData, kMemAudio);
    m_AmbisonicData = nullptr;
}

// Gives a channel an ambisonic decoder and keeps the decoder's parameters on the source, so that
// they outlive the channel. The block is allocated once and used again by later plays.
void AudioSource::SetupAmbisonicDecoder(SoundChannelInstance& channel)
{
    if (!m_AmbisonicData)
    {
        m_AmbisonicData = OrvixNew<AmbisonicData>(kMemAudio);
        // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so both start as identity
        // until UpdateChannels writes the real frames.
        for (int32_t i = 0; i < 16; ++i)
            m_AmbisonicData->listenerMatrix[i] = m_AmbisonicData->sourceMatrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
        m_AmbisonicData->spatialBlend = m_AmbisonicData->reverbZoneMix = m_AmbisonicData->spread = m_AmbisonicData->stereoPan = 0.0f;
        m_AmbisonicData->ambisonicAttenuation = nullptr;
        m_AmbisonicData->speakerChannelCount = 2;
    }
    AudioManager* manager = GetAudioManagerPtr();
    if (manager)
    {
        const EffectDefinitionHolder holder = manager->GetAmbisonicDecoderEffect(kAudioEffectAmbisonicDecoder);
        const AudioEffectDefinition* definition = holder.GetDefinition();
        // Infinity marks a parameter whose value is not known yet; the loop at the end replaces it
        // with what the decoder reports.
        if (definition && m_AmbisonicData->parameters.size() != definition->parameterCount)
            m_AmbisonicData->parameters.resize(definition->parameterCount, std::numeric_limits<float>::infinity());
    }
    // A channel that already has its decoder keeps it, with the parameters it was given.
    if (channel.m_AmbisonicDecoderDSP)
        return;
    FMOD::DSP* decoder = channel.CreateAmbisonicDecoder(kAudioEffectAmbisonicDecoder, m_AmbisonicData);
    if (!decoder)
    {
        WarningStringObject("Audio source is playing an ambisonic audio clip, but an ambisonic decoder could not be created successfully. Make sure an ambisonic decoder is selected in the audio settings.",
            GetInstanceID());
        return;
    }
    // The first play learns the decoder's own values; later plays give them back.
    for (size_t i = 0; i < m_AmbisonicData->parameters.size(); ++i)
    {
        // A failed read leaves the infinity in place, so the next play tries to learn that value
        // again.
        float& value = m_AmbisonicData->parameters[i];
        if (value != std::numeric_limits<float>::infinity())
            decoder->setParameter(static_cast<int>(i), value);
        else
        {
            float current = 0.0f;
            if (decoder->getParameter(static_cast<int>(i), &current, nullptr, 0) == FMOD_OK)
                value = current;
        }
    }
}

// Settings a new channel needs in both Play and PlayOneShot. If the dry group could not be made,
// the channel goes straight to the output group and still sounds, but passes no filters of this
// source.
void AudioSource::PrepareChannel(SoundChannelInstance& channel, bool loop)
{
    channel.setChannelGroup(m_dryGroup ? m_dryGroup : OutputGroup());
    channel.SetLoop(loop);
    channel.setPriority(m_Priority);
    channel.setMute(m_Mute);
}

// Prepares a channel, or resumes a held one, and hands the source to the manager with the schedule
// value; the start itself is left to the manager. Without a clip the first script filter on the
// object is played instead.
void AudioSource::Play(double schedule)
{
    if (!CanPlay())
        return;
    AudioManager* manager = GetAudioManagerPtr();
    AudioClip* clip = GetClip();
    if (clip && clip->IsAmbisonic() && m_Spatialize)
        WarningStringObject("Playing an ambisonic audio clip on a spatialized audio source is not expected. Spatialization, distance attenuation, and SetSpatializerFloat script calls may not work as expected.",
            GetInstanceID());
    // The groups have to exist before a channel is made, since the channel is placed in the dry
    // group.
    SetupGroups();
    if (clip && clip->GetLoadState() != SoundHandle::kLoaded)
        clip->EnsureLoaded();
    if (SoundChannelInstance* channel = Live(m_Channel))
    {
        channel->setChannelGroup(m_dryGroup ? m_dryGroup : OutputGroup());
        // A channel still held paused (by a pause, or made by a play the manager has not started yet)
        // goes on where it is, with no new schedule.
        if (channel->m_Paused)
        {
            // Settings may have changed while the channel was held, so they are pushed again
            // before ApplyPauseState lets it run. A listener pause still holds it after that.
            ApplyParameters();
            ApplyCacheToChannel(*channel, 1.0f, false);
            m_Paused = false;
            ApplyPauseState();
            return;
        }
        // A running primary channel starts over from a new one, while one-shots keep sounding.
        Stop(false);
    }
    if (!clip)
    {
        // A refusal ends the play here. When there was simply no filter to play, the code goes on
        // without a channel and still reaches the script hook at the end.
        if (PlayScriptFilter() == kFilterRefused)
            return;
    }
    else
    {
        m_Channel = clip->CreateChannel(true, 0);
        if (m_Channel.IsValid())
            clip->CountPlay();
    }
    if (SoundChannelInstance* channel = Live(m_Channel))
    {
        PrepareChannel(*channel, m_Loop);
        if (clip && clip->IsAmbisonic())
            SetupAmbisonicDecoder(*channel);
        // A source that went idle had its filters taken out of the mix, so they are put back
        // before the sound starts.
        RebuildFilterChain();
        // ApplyParameters ends in UpdateCache, which must run before the next line:
        // ApplyCacheToChannel copies the cached velocity, Doppler pitch and reverb send.
        ApplyParameters();
        ApplyCacheToChannel(*channel, 1.0f, false);
        m_Paused = false;
        // A new channel carries no start delay yet; ApplyScheduledStart sets the flag again once
        // it has given it one.
        m_ScheduledStart = false;
        channel->SetPositionPCM(m_StartPosition);
        manager->AddScheduledSource(*this, schedule);
    }
    CallAudioSettingsOnAudioSourcePlay(*this);
}

// Plays the first script filter as a sound generator on the primary channel. kFilterNotPlayed
// means there was nothing suitable, kFilterRefused that a filter was there but could not play, and
// kFilterPlaying that m_Channel is set. The audio manager is used unchecked, so CanPlay must have
// passed before the call.
AudioSource::FilterPlay AudioSource::PlayScriptFilter()
{
    dynamic_array<FMOD::DSP*> filters(kMemTempAlloc);
    if (!CollectFilterDSPs(true, filters))
        return kFilterNotPlayed;
    FMOD::DSP* dsp = filters[0];
    void* data = nullptr;
    SOURCE_CHECK_CALL(dsp->getUserData(&data));
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(data);
    if (!filter)
    {
        WarningStringFormat("Only custom filters can be played. Please add a custom filter or an audioclip to the audiosource (%s).",
            GetGameObjectPtr() ? GetGameObjectPtr()->GetName() : "");
        return kFilterNotPlayed;
    }
    // One filter DSP cannot serve two owners, and the listener holds this one already.
    if (filter->GetOwningListener())
    {
        WarningStringObject("GameObject has both an AudioSource and an AudioListener attached. While built-in filters like lowpass are instantiated separately, the custom script DSP filter components may only be used by either the AudioSource or AudioListener at a time. In this case it was attached to the AudioListener first, so it remains connected to this.",
            GetInstanceID());
        return kFilterRefused;
    }
    FMOD::System* system = GetAudioManagerPtr()->GetFMODSystem();
    // Set before the kit is asked to play and taken back if that fails, so the filter never stays
    // tied to a source that has no channel for it.
    filter->SetPlayingSource(this);
    m_PlayingDSP = dsp;
    // The DSP may still be in the wet group as an effect from an earlier chain and has to leave it
    // before it becomes a generator.
    SOURCE_CHECK(m_PlayingDSP->remove(), "m_PlayingDSP->remove()");
    FMOD::Channel* kitChannel = nullptr;
    // Starts paused, so that Play can still set volume, position and routing before anything is
    // heard.
    const FMOD_RESULT result = system->playDSP(FMOD_CHANNEL_FREE, dsp, true, &kitChannel);
    if (result != FMOD_OK || !kitChannel)
    {
        // Nothing plays, so the filter is nobody's sound.
        filter->SetPlayingSource(nullptr);
        m_PlayingDSP = nullptr;
        if (result == FMOD_ERR_CHANNEL_ALLOC)
            WarningStringObject("Ran out of virtual channels. Sound will not be played.", GetInstanceID());
        else
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result));
        return kFilterRefused;
    }
    SOURCE_CHECK(kitChannel->setMode(FMOD_LOOP_NORMAL | FMOD_3D | FMOD_SOFTWARE), "fmodChannel->setMode(mode)");
    // The channel runs at the mixer's own output rate, so the filter's samples are generated one
    // for one at pitch 1.
    int sampleRate = 0;
    SOURCE_CHECK(system->getSoftwareFormat(&sampleRate, nullptr, nullptr, nullptr, nullptr, nullptr),
        "GetAudioManager().GetFMODSystem()->getSoftwareFormat(&samplerate, NULL, NULL, NULL, NULL, NULL)");
    SOURCE_CHECK(kitChannel->setFrequency(static_cast<float>(sampleRate)), "fmodChannel->setFrequency(samplerate)");
    // Wrapped with an empty sound handle, since no clip stands behind this channel; from here on
    // it is handled like any other primary channel.
    m_Channel = SoundChannel::Create(SoundHandle(), true);
    m_Channel->SetFMODChannel(kitChannel);
    return kFilterPlaying;
}

// Plays the clip on a channel of its own, next to the primary one, never looping and without the
// scheduling Play uses. If no channel can be made, nothing changes on the source beyond its
// groups.
void AudioSource::PlayOneShot(AudioClip& clip, float volumeScale)
{
    if (!CanPlay())
        return;
    AudioManager* manager = GetAudioManagerPtr();
    SetupGroups();
    SoundChannel channel = clip.CreateChannel(true, 0);
    if (!channel)
        return;
    PrepareChannel(*Live(channel), false);
    ApplyCacheToChannel(*Live(channel), volumeScale, true);
    // The scale is stored with the channel because each later update computes the volume anew.
    // With a source volume of 0.5 and a scale of 0.5 the shot's volume before any spatial gain is
    // 0.25.
    m_OneShots.push_back(OneShot{channel, volumeScale});
    manager->AddActiveSource(*this);
    // A shot started during a listener pause is held from the start, unless the source ignores
    // that pause, and ApplyPauseState lets it go later.
    channel->m_Paused = manager->ShouldPauseSource(m_IgnoreListenerPause);
    channel->UpdatePauseState();
}

// Ends the primary channel, cancels any pending or scheduled start and, if asked, ends the
// one-shots too. Calling it on a silent source is harmless, which the teardown paths rely on when
// they call it more than once.
void AudioSource::Stop(bool stopOneShots)
{
    // A play deferred until a listener exists is called off too.
    m_PlayPending = false;
    m_ScheduledStart = false;
    m_ScheduledEnd = false;
    if (SoundChannelInstance* channel = Live(m_Channel))
        channel->Stop();
    // Dropped before the idle test at the end, which would otherwise still count the stopped
    // channel.
    m_Channel.Release();
    if (stopOneShots)
    {
        for (OneShot& shot : m_OneShots)
            if (SoundChannelInstance* channel = Live(shot.channel))
                channel->Stop();
        m_OneShots.clear();
    }
    // Ends the filter's role as a generator. Once m_PlayingDSP is null, RebuildFilterChain treats
    // the DSP as an ordinary effect again.
    if (m_PlayingDSP)
    {
        SOURCE_CHECK(m_PlayingDSP->remove(), "m_PlayingDSP->remove()");
        void* data = nullptr;
        SOURCE_CHECK(m_PlayingDSP->getUserData(&data), "m_PlayingDSP->getUserData((void**)&filter)");
        if (data)
            static_cast<AudioCustomFilter*>(data)->SetPlayingSource(nullptr);
        m_PlayingDSP = nullptr;
    }
    RemoveFromManagerIfIdle();
}

// Does nothing while a primary channel, a one-shot or, unless told to ignore them, a video sink
// remains.
void AudioSource::RemoveFromManagerIfIdle(bool ignoreVideoSinks)
{
    if (m_Channel.IsValid() || !m_OneShots.empty() || (!ignoreVideoSinks && !m_VideoSinks.Empty()))
        return;
    // An idle source's filters leave the mix, so they cost nothing.
    dynamic_array<FMOD::DSP*> filters(kMemTempAlloc);
    // The DSPs are only unlinked, not destroyed; RebuildFilterChain adds them again on the next
    // play.
    if (CollectFilterDSPs(false, filters))
        for (FMOD::DSP* dsp : filters)
            SOURCE_CHECK(dsp->remove(), "dsp->remove()");
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveSource(*this);
}

// The flag is kept apart from the listener's pause, and ApplyPauseState holds a channel while
// either one applies.
void AudioSource::Pause()
{
    m_Paused = true;
    ApplyPauseState();
}

// Returns early when the source itself was not paused.
void AudioSource::UnPause()
{
    if (!m_Paused)
        return;
    m_Paused = false;
    ApplyPauseState();
}

// A scheduled source counts as playing although its channel is still held. The primary channel
// counts as stopped while held by either kind of pause, whereas one-shots look at the source's own
// pause alone.
bool AudioSource::IsPlaying() const
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager && manager->IsScheduled(*this) && !m_Paused)
        return true;
    // Ended one-shots count until an update drops them from the list.
    if (!m_OneShots.empty() && !m_Paused)
        return true;
    const SoundChannelInstance* channel = Live(m_Channel);
    if (!channel || channel->m_Paused)
        return false;
    // A play asked for while the sound still opens counts as playing.
    return channel->IsPlaying() || channel->IsPending();
}

// Refused values leave the old pitch in place and log a warning. Accepted ones are stored and
// passed to the primary channel and the one-shots at once. There is no general range limit, so
// scripts can go beyond the -3 to 3 that CheckConsistency allows for loaded data.
void AudioSource::SetPitch(float pitch)
{
    if (std::isinf(pitch))
    {
        WarningStringObject("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!", GetInstanceID());
        return;
    }
    if (std::isnan(pitch))
    {
        WarningStringObject("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!", GetInstanceID());
        return;
    }
    AudioClip* clip = GetClip();
    // Playing backwards needs samples that can be read in any order, which a compressed clip
    // offers only after being decompressed at load.
    if (clip && pitch < 0.0f && clip->GetCompressionFormat() != 0 && clip->GetLoadType() != kDecompressOnLoad)
    {
        WarningStringObject("Attempt to set pitch to a negative value in AudioSource::SetPitch ignored! This is only supported for AudioClips which are stored in an uncompressed format or will be decompressed at load time.",
            GetInstanceID());
        return;
    }
    // A movie's sound cannot run backwards or faster than three times.
    if (clip && clip->GetMovie())
        pitch = pitch < 0.0f ? 0.0f : std::min(pitch, 3.0f);
    m_Pitch = pitch;
    if (SoundChannelInstance* channel = Live(m_Channel))
    {
        channel->m_Pitch = pitch;
        channel->UpdatePitch();
    }
    for (OneShot& shot : m_OneShots)
        if (SoundChannelInstance* channel = Live(shot.channel))
        {
            channel->m_Pitch = pitch;
            channel->UpdatePitch();
        }
}

// Goes through UpdateChannels because the final volume also depends on distance and shot scale. On
// an inactive source that call returns at once, and the stored value is used by the next play.
void AudioSource::SetVolume(float volume)
{
    m_Volume = Clamp(volume, 0.0f, 1.0f);
    UpdateChannels();
}

void AudioSource::SetLoop(bool loop)
{
    m_Loop = loop;
    if (SoundChannelInstance* channel = Live(m_Channel))
        channel->SetLoop(loop);
    // One-shots are set to not loop whatever the source's own setting says.
    for (OneShot& shot : m_OneShots)
        if (SoundChannelInstance* channel = Live(shot.channel))
            channel->SetLoop(false);
}

// Brings each setting into range and pushes it. The order matters at the end: UpdateCache samples
// curves by m_MaxDistance and uses m_DopplerLevel, so both have to be clamped before it runs.
void AudioSource::ApplyParameters()
{
    UpdateOutputRouting();
    m_DopplerLevel = Clamp(m_DopplerLevel, 0.0f, 5.0f);
    // Passing the stored value through the setter checks it again against the present clip, which
    // may have changed since it was set.
    SetPitch(m_Pitch);
    m_Priority = std::clamp(m_Priority, 0, 256);
    // Written as a negation so that NaN becomes 0 as well.
    if (!(m_MinDistance > 0.0f))
        m_MinDistance = 0.0f;
    m_MaxDistance = std::max(m_MinDistance, m_MaxDistance);
    m_Pan2D = Clamp(m_Pan2D, -1.0f, 1.0f);
    m_Volume = Clamp(m_Volume, 0.0f, 1.0f);
    SetLoop(m_Loop);
    // Looks redundant with an unchanged flag, but the setter also compares the flag with the DSP
    // and makes or drops the spatializer if the two disagree.
    SetSpatialize(m_Spatialize);
    UpdateCache();
}

// Acts on the difference between the wanted state and the existing DSP, not only on a changed
// flag, so a reloaded or newly woken source gets its spatializer too. If none can be made, the two
// stay different and the next call tries again.
void AudioSource::SetSpatialize(bool spatialize)
{
    const bool changed = spatialize != m_Spatialize;
    m_Spatialize = spatialize;
    if (spatialize != (m_SpatializerDSP != nullptr))
    {
        SetupGroups();
        // ApplyCacheToChannel passes this number to RefreshSpatialState, so a new value tells the
        // channels that the spatial setup has changed.
        ++m_SpatializerRevision;
    }
    else if (changed)
        ++m_SpatializerRevision;
}

// Video sink channels are not touched here; they take m_Mute on the next ApplyCacheToChannel.
void AudioSource::SetMute(bool mute)
{
    m_Mute = mute;
    if (SoundChannelInstance* channel = Live(m_Channel))
        channel->setMute(mute);
    for (OneShot& shot : m_OneShots)
        if (SoundChannelInstance* channel = Live(shot.channel))
            channel->setMute(mute);
}

// Replaces any authored curve with a single key, the form CheckConsistency treats as a plain
// setting. NaN becomes 0, that is 2D.
void AudioSource::SetSpatialBlend(float blend) { m_PanLevelCustomCurve.SetKeys({{0.0f, Clamp(blend, 0.0f, 1.0f)}}); }
// The range ends at 1.1 because UpdateCache turns mixes above 1 into a boost, reaching about +1000
// millibels there.
void AudioSource::SetReverbZoneMix(float mix) { m_ReverbZoneMixCustomCurve.SetKeys({{0.0f, Clamp(mix, 0.0f, 1.1f)}}); }

// The kit takes its 64-bit clock as two 32-bit halves: tick 4294967301 is passed as high 1 and low
// 5. Without a channel nothing is set and the flag stays as it was.
void AudioSource::ApplyScheduledStart(uint64_t dspClock)
{
    if (SoundChannelInstance* channel = Live(m_Channel))
    {
        channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(dspClock >> 32), static_cast<unsigned int>(dspClock));
        m_ScheduledStart = true;
    }
}

// Moves the start and end times of the primary channel later by the given ticks; only delays
// flagged as set are moved.
void AudioSource::ShiftScheduledDelays(uint64_t ticks)
{
    SoundChannelInstance* channel = Live(m_Channel);
    if (!channel)
        return;
    // Through the channel's buffered values: a channel whose sound still opens keeps them for the kit.
    auto shift = [channel, ticks](FMOD_DELAYTYPE type) {
        unsigned int hi = 0, lo = 0;
        channel->getDelay(type, &hi, &lo);
        // The halves are joined before adding so that a carry is not lost: high 0 and low
        // 4294967295 plus 1 tick give high 1 and low 0.
        const uint64_t at = ((static_cast<uint64_t>(hi) << 32) | lo) + ticks;
        channel->setDelay(type, static_cast<unsigned int>(at >> 32), static_cast<unsigned int>(at));
    };
    if (m_ScheduledStart)
        shift(FMOD_DELAYTYPE_DSPCLOCK_START);
    if (m_ScheduledEnd)
        shift(FMOD_DELAYTYPE_DSPCLOCK_END);
}

// Combines the listener's pause with the source's own and gives the result to the primary channel
// and the one-shots. It must run again whenever either of them changes.
void AudioSource::ApplyPauseState()
{
    AudioManager* manager = GetAudioManagerPtr();
    const bool paused = manager && manager->ShouldPauseSource(m_IgnoreListenerPause);
    // Remembers when the listener pause began; 0 means none is running. The source's own pause is
    // not timed, so it moves no schedule.
    if (paused && m_PauseStartClock == 0)
        m_PauseStartClock = manager->GetDSPClock();
    else if (!paused && m_PauseStartClock != 0)
    {
        // The mixer clock kept running during the pause, so scheduled times move by its length
        // before the channel is released. Paused at tick 48000 and resumed at 96000, a start set
        // for 100000 moves to 148000.
        if ((m_ScheduledStart || m_ScheduledEnd) && manager)
            ShiftScheduledDelays(manager->GetDSPClock() - m_PauseStartClock);
        m_PauseStartClock = 0;
    }
    if (SoundChannelInstance* channel = Live(m_Channel))
    {
        channel->m_Paused = paused || m_Paused;
        channel->UpdatePauseState();
    }
    for (OneShot& shot : m_OneShots)
        if (SoundChannelInstance* channel = Live(shot.channel))
        {
            channel->m_Paused = paused || m_Paused;
            channel->UpdatePauseState();
        }
}

// The values of one update: the 3D level and spread from their curves at the listener distance, the
// distance gain, and the position, all given to the channel.
bool AudioSource::ApplyCacheToChannel(SoundChannelInstance& channel, float volumeScale, bool oneShot)
{
    AudioManager* manager = GetAudioManagerPtr();
    Transform* transform = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    const Vector3f position = transform ? TransformGetWorldPosition(*transform) : Vector3f(0, 0, 0);
    // Nobody hears a source without a listener from afar: its distance is 0 then.
    AudioListener* listener = manager ? manager->GetActiveListener() : nullptr;
    const float distance = listener ? Magnitude(position - listener->GetPosition()) : 0.0f;
    const float panLevel = Clamp(m_PanLevelCustomCurve.Sample(distance, m_MaxDistance), 0.0f, 1.0f);
    // The curve gives a fraction of a circle, so 0.25 becomes 90 degrees.
    const float spread = Clamp(m_SpreadCustomCurve.Sample(distance, m_MaxDistance), 0.0f, 1.0f) * 360.0f;
    const float stereoPan = Clamp(m_Pan2D, -1.0f, 1.0f);
    float attenuation = manager ? manager->ComputeRolloffAttenuation(*this, distance) : 1.0f;
    const bool spatialized = m_SpatializerDSP && m_SpatializerData;
    void* effectState = nullptr;
    // The effect may supply its own distance gain; a return value of 0 means success, and anything
    // else keeps the rolloff computed above.
    if (spatialized && m_SpatializerData->distanceAttenuation && m_SpatializerDSP->getUserData(&effectState) == FMOD_OK)
    {
        float result = attenuation;
        if (m_SpatializerData->distanceAttenuation(static_cast<AudioEffectState*>(effectState), distance, attenuation, &result) == 0)
            attenuation = result;
    }
    // With a spatializer the effect does the spatial work: the distance gain goes to its mix or into the
    // volume, the channel itself stays flat.
    float volume = m_Volume * volumeScale;
    if (spatialized)
    {
        // Blends between no attenuation and the full one: an attenuation of 0.25 at a blend of 0.5
        // gives -0.75 * 0.5 + 1 = 0.625, and a blend of 0 gives 1.
        const float gain = (attenuation - 1.0f) * m_SpatializerData->spatialBlend + 1.0f;
        // The gain must be applied exactly once. An effect that attenuates by itself gets its
        // input at full level; on the dry group the gain goes into the channel volume; on the wet
        // group it goes into the effect's input mix. Where the volume lacks the gain, the dry
        // group is told it as an audibility factor instead.
        float audibility = gain;
        float mix = gain;
        const AudioEffectDefinition* definition = m_SpatializerEffect.GetDefinition();
        if (definition && (definition->flags & kAudioEffectAppliesDistanceAttenuation))
            mix = 1.0f;
        else if (!m_SpatializePostEffects || m_BypassEffects)
        {
            volume *= gain;
            audibility = 1.0f;
            mix = 1.0f;
        }
        FMOD::DSPConnection* connection = nullptr;
        if (SOURCE_CHECK(m_SpatializerDSP->getInput(0, nullptr, &connection), "dsp->getInput(0, NULL, &dspCon)") == FMOD_OK && connection)
            SOURCE_CHECK(connection->setMix(mix), "dspCon->setMix(gain)");
        if (m_dryGroup)
            SOURCE_CHECK(m_dryGroup->setAudibilityFactor(audibility), "m_dryGroup->setAudibilityFactor(audibilityFactor)");
    }
    // The decoder's own distance gain, when it offers one, shapes the ambisonic path.
    const bool decoded = channel.m_AmbisonicDecoderDSP && m_AmbisonicData;
    // Same blend formula as for the spatializer. The result is kept on the channel and multiplied
    // into its volume further down.
    if (decoded)
    {
        float x = attenuation;
        void* decoderState = nullptr;
        if (m_AmbisonicData->ambisonicAttenuation && channel.m_AmbisonicDecoderDSP->getUserData(&decoderState) == FMOD_OK)
        {
            float result = x;
            if (m_AmbisonicData->ambisonicAttenuation(static_cast<AudioEffectState*>(decoderState), distance, x, &result) == 0)
                x = result;
        }
        channel.m_AmbisonicAttenuation = (x - 1.0f) * m_AmbisonicData->spatialBlend + 1.0f;
    }
    const FMOD_VECTOR kitPosition = ToKit(position);
    const FMOD_VECTOR velocity = ToKit(m_CacheVelocity);
    channel.set3DAttributes(&kitPosition, &velocity);
    SOURCE_CHECK(channel.set3DMinMaxDistance(m_MinDistance, m_MaxDistance), "channel.set3DMinMaxDistance(cache.minDistance, cache.maxDistance)");
    if (spatialized)
    {
        // Position and pan are left to the effect, which receives blend, spread and pan through
        // its data block; setting them on the channel too would place the sound twice.
        SOURCE_CHECK_CALL(channel.set3DPanLevel(0.0f));
        SOURCE_CHECK_CALL(channel.setPan(0.0f));
        m_SpatializerData->spatialBlend = panLevel;
        m_SpatializerData->spread = spread;
        m_SpatializerData->stereoPan = stereoPan;
    }
    else if (channel.m_AmbisonicDecoderDSP)
    {
        SOURCE_CHECK_CALL(channel.set3DPanLevel(0.0f));
        SOURCE_CHECK_CALL(channel.setPan(0.0f));
    }
    else
    {
        SOURCE_CHECK(channel.set3DPanLevel(panLevel), "channel.set3DPanLevel(cache.spatialBlendLevel)");
        SOURCE_CHECK(channel.set3DSpread(spread), "channel.set3DSpread(cache.spread)");
        SOURCE_CHECK(channel.setPan(stereoPan), "channel.setPan(cache.stereoPan)");
    }
    if (m_AmbisonicData)
    {
        m_AmbisonicData->spatialBlend = panLevel;
        m_AmbisonicData->spread = spread;
        m_AmbisonicData->stereoPan = stereoPan;
    }
    // The reverb send: an effect that places the sound takes the zone mix itself and the channel sends none.
    {
        FMOD_REVERB_CHANNELPROPERTIES reverb = {};
        // The present properties are read first, so that only Room changes and the other fields go
        // back as they were.
        SOURCE_CHECK(channel.getReverbProperties(&reverb), "channel.getReverbProperties(&props)");
        if (m_SpatializerData)
            m_SpatializerData->reverbZoneMix = m_CacheReverbMix;
        if (m_AmbisonicData)
            m_AmbisonicData->reverbZoneMix = m_CacheReverbMix;
        reverb.Room = m_SpatializerData || m_AmbisonicData ? -10000 : m_CacheReverbRoom;
        SOURCE_CHECK(channel.setReverbProperties(&reverb), "channel.setReverbProperties(&props)");
    }
    // The kit takes the distance gain from the channel object through the manager's rolloff callback.
    const bool flat = spatialized || (channel.m_AmbisonicDecoderDSP && m_SpatializerData);
    // A flat channel reports 1, because its distance gain is already handled by the effect or the
    // volume. The store is relaxed since it passes on this one number and orders no other data.
    channel.m_KitFactor.store(flat ? 1.0f : attenuation, std::memory_order_relaxed);
    channel.m_Volume = decoded ? volume * channel.m_AmbisonicAttenuation : volume;
    channel.UpdateVolume();
    // Every update hands the channel the source's mute and priority again.
    channel.setMute(m_Mute);
    SOURCE_CHECK(channel.setPriority(m_Priority), "channel.setPriority(cache.priority)");
    channel.m_ChannelFlags = spatialized ? (channel.m_ChannelFlags | kChannelHasSpatializer) : (channel.m_ChannelFlags & ~kChannelHasSpatializer);
    // The script's pitch and the Doppler factor are stored apart, so a change to one does not
    // disturb the other; UpdatePitch then makes the channel take both up.
    channel.m_Pitch = m_Pitch;
    channel.m_DopplerPitch = m_CacheDopplerPitch;
    channel.UpdatePitch();
    channel.RefreshSpatialState(m_SpatializerRevision);
    // One-shots do not overwrite the source's last attenuation; the primary channel and video
    // sinks do.
    if (!oneShot)
        m_LastAttenuation = attenuation;
    // UpdateChannels uses the result to decide whether the spatializer can be switched off.
    return channel.IsVirtual();
}

// Derives velocity, Doppler factor and reverb send from the present position and listener. It
// touches no channel; ApplyCacheToChannel carries the values over.
void AudioSource::UpdateCache()
{
    GameObject* object = GetGameObjectPtr();
    Transform* transform = object ? object->QueryComponent<Transform>() : nullptr;
    const Vector3f position = transform ? TransformGetWorldPosition(*transform) : Vector3f(0, 0, 0);
    Vector3f velocity(0, 0, 0);
    Component* body = object ? object->QueryComponentByType(TypeOf(Rigidbody)) : nullptr;
    // A rigidbody's velocity comes from the physics module and stays zero if that module is
    // absent. Other objects are measured by their move since the last call.
    if (body)
    {
        if (IPhysics* physics = GetPhysicsInterface())
            physics->GetRigidbodyVelocity(body, velocity);
    }
    else if (TimeManager* time = GetTimeManagerPtr())
        velocity = (position - m_LastPosition) * time->GetInverseDeltaTime();
    // Stored after the velocity is computed, which needs the old position.
    m_LastPosition = position;
    m_CacheVelocity = velocity;

    AudioManager* manager = GetAudioManagerPtr();
    AudioListener* listener = manager ? manager->GetActiveListener() : nullptr;
    // Without a listener the relative velocity is zero, so the Doppler shift comes out as 1
    // whatever the source does.
    const Vector3f toSource = listener ? position - listener->GetPosition() : Vector3f(0, 0, 1);
    const Vector3f relative = listener ? velocity - listener->GetVelocity() : Vector3f(0, 0, 0);
    const float distance = listener ? Magnitude(toSource) : 0.0f;
    const float blend = Clamp(m_PanLevelCustomCurve.Sample(distance, m_MaxDistance), 0.0f, 1.0f);

    // Doppler as the pitch factor of the channels; the kit's own is off.
    m_CacheDopplerPitch = 1.0f;
    // Skipped for a fully 2D source or a Doppler level of 0, leaving the factor at 1.
    if (m_DopplerLevel > 0.0f && blend > 0.0f)
    {
        const float length = Magnitude(toSource);
        // Speed along the line from listener to source, positive when they move apart. The length
        // test avoids dividing by zero when both are at the same place.
        const float radial = length > 0.0f ? Dot(toSource, relative) / length : 0.0f;
        const float factor = manager ? manager->GetDopplerFactor() : 1.0f;
        // Moving away at 34 units per second, with level and factor 1, gives 306 / 340 = 0.9; a
        // blend of 0.5 halves the effect to 0.95. The floor keeps the pitch positive when the
        // source recedes faster than sound.
        const float shift = std::max((kSpeedOfSound - factor * m_DopplerLevel * radial) / kSpeedOfSound, 0.000001f);
        m_CacheDopplerPitch = 1.0f - blend + blend * shift;
    }

    // The reverb zone send in millibels: up to +1000 above a mix of 1, logarithmic below it.
    m_CacheReverbMix = m_BypassReverbZones ? 0.0f : Clamp(m_ReverbZoneMixCustomCurve.Sample(distance, m_MaxDistance), 0.0f, 1.1f);
    // A mix of 1.05 gives about +500, 1 gives 0 and 0.5 gives -602. Zero has its own branch
    // because its logarithm is minus infinity, which cannot be converted to an integer; -10000
    // stands for no send.
    if (m_CacheReverbMix > 1.0f)
        m_CacheReverbRoom = static_cast<int32_t>((m_CacheReverbMix - 1.0f) * 10000.0f);
    else if (m_CacheReverbMix > 0.0f)
        m_CacheReverbRoom = static_cast<int32_t>(2000.0f * std::log10(m_CacheReverbMix));
    else
        m_CacheReverbRoom = -10000;
}

// Chooses once between 1, updating at the fixed step, and 2, updating per frame; 0 means
// undecided. A rigidbody on the object or any parent selects the fixed step, as physics moves the
// object then. The choice is kept as long as m_UpdateMode is not 0.
void AudioSource::DecideUpdateMode()
{
    if (m_UpdateMode != 0)
        return;
    m_UpdateMode = 2;
    const Type* rigidbody = TypeOf(Rigidbody);
    for (Transform* t = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr; t; t = t->GetParent())
        if (t->GetGameObjectPtr() && t->GetGameObjectPtr()->QueryComponentByType(rigidbody))
        {
            m_UpdateMode = 1;
            return;
        }
}

// Refreshes the cache, drops ended channels and pushes the values to all that remain. It does
// nothing for a disabled source or inactive object.
void AudioSource::UpdateChannels()
{
    GameObject* go = GetGameObjectPtr();
    if (!GetEnabled() || !go || !go->IsActive())
        return;
    UpdateCache();
    AudioManager* manager = GetAudioManagerPtr();
    // A primary channel the kit ended takes its schedule with it; ended one-shots are dropped.
    if (!m_Channel.IsValid())
    {
        // Clearing the delay flags keeps ApplyPauseState from shifting times that belonged to the
        // ended channel.
        m_Channel.Release();
        m_ScheduledStart = false;
        m_ScheduledEnd = false;
        if (manager)
            manager->UnscheduleSource(*this);
    }
    m_OneShots.erase(std::remove_if(m_OneShots.begin(), m_OneShots.end(), [](const OneShot& shot) { return !shot.channel.IsValid(); }),
        m_OneShots.end());
    // Combined with &= and not &&, because the right side must run for every channel even after
    // one has proved audible; && would skip its update.
    bool allVirtual = true;
    if (SoundChannelInstance* channel = Live(m_Channel))
        allVirtual &= ApplyCacheToChannel(*channel, 1.0f, false);
    for (OneShot& shot : m_OneShots)
        if (SoundChannelInstance* channel = Live(shot.channel))
            allVirtual &= ApplyCacheToChannel(*channel, shot.volumeScale, true);
    m_VideoSinks.ForEach([this, &allVirtual](VideoAudioData& sink) {
        if (SoundChannelInstance* channel = Live(sink.m_Channel))
            allVirtual &= ApplyCacheToChannel(*channel, 1.0f, false);
    });
    // Effects of a source nobody can hear cost nothing until a channel is real again.
    allVirtual = allVirtual && manager && manager->GetVirtualizeEffects();
    // The switch is made only when the state changes. A source without any channel counts as all
    // virtual, provided the manager allows effects to be virtualized.
    if (allVirtual != m_EffectsVirtual)
    {
        SetEffectsActive(!allVirtual);
        m_EffectsVirtual = allVirtual;
    }
    // The spatializer and the ambisonic decoder place the sound from the source's and the listener's frames.
    if ((m_SpatializerDSP && m_SpatializerData) || m_AmbisonicData)
    {
        Transform* transform = go->QueryComponent<Transform>();
        const Matrix4x4f source = transform ? TransformGetLocalToWorldMatrix(*transform) : Matrix4x4f::identity;
        AudioListener* listener = manager ? manager->GetActiveListener() : nullptr;
        // Without a listener the source's own frame is used for both, so the effect sees no offset
        // between them.
        const Matrix4x4f& heard = listener ? listener->GetWorldMatrix() : source;
        if (m_SpatializerDSP && m_SpatializerData)
        {
            std::copy(source.m_Data, source.m_Data + 16, m_SpatializerData->sourceMatrix);
            std::copy(heard.m_Data, heard.m_Data + 16, m_SpatializerData->listenerMatrix);
        }
        if (m_AmbisonicData)
        {
            std::copy(source.m_Data, source.m_Data + 16, m_AmbisonicData->sourceMatrix);
            std::copy(heard.m_Data, heard.m_Data + 16, m_AmbisonicData->listenerMatrix);
            m_AmbisonicData->speakerChannelCount = manager ? manager->GetSpeakerModeChannelCount() : 2;
        }
    }
}

// Links a video's sound to this source, which then drives its channel like the primary one. The
// sink may have no channel yet; it is linked all the same and picked up by later updates once it
// has one.
void AudioSource::AttachVideoSink(VideoAudioData& sink)
{
    m_VideoSinks.PushBack(sink.m_SourceLink);
    SoundChannelInstance* channel = Live(sink.m_Channel);
    if (channel)
    {
        channel->setChannelGroup(m_dryGroup);
        // A muted source keeps a new sink quiet too.
        channel->setMute(m_Mute);
    }
    RebuildFilterChain();
    // Refreshes the cached values before they are applied to the new channel below.
    ApplyParameters();
    if (channel)
        ApplyCacheToChannel(*channel, 1.0f, false);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddActiveSource(*this);
}

// Cuts all sinks loose for good, unlike MuteVideoSinks, which keeps the links.
void AudioSource::ReleaseVideoSinks()
{
    if (m_VideoSinks.Empty())
        return;
    m_VideoSinks.ForEach([](VideoAudioData& sink) {
        VideoAudioDataStop(&sink);
        sink.m_SourceLink.Unlink();
        // Set last and with release order, so a thread that reads the flag with acquire order also
        // sees the stop and the unlinking as done.
        sink.m_Detached.store(true, std::memory_order_release);
    });
    RemoveFromManagerIfIdle(false);
}

// Per-frame step while the source is registered. It starts a deferred play, pushes values unless
// the fixed step does that, and finally lets an idle source leave.
void AudioSource::Update()
{
    if (m_PlayPending)
    {
        // Cleared before playing, so a play that fails is not repeated on each update.
        m_PlayPending = false;
        UpdateCache();
        Play();
        // If the deferred play produced nothing, the source unregisters itself at once;
        // AddToManager had registered it only for this attempt.
        if (!IsPlaying())
        {
            if (AudioManager* manager = GetAudioManagerPtr())
                manager->RemoveSource(*this);
            return;
        }
    }
    DecideUpdateMode();
    if (m_UpdateMode == 2)
        UpdateChannels();
    // A source with nothing left playing leaves the manager; a fixed-step source's ended one-shots may not
    // have been dropped by a channel update yet.
    m_OneShots.erase(std::remove_if(m_OneShots.begin(), m_OneShots.end(), [](const OneShot& shot) { return !shot.channel.IsValid(); }),
        m_OneShots.end());
    RemoveFromManagerIfIdle();
}

// Pushes values in step with physics for sources moved by a rigidbody. Update skips the push for
// those, so a source is driven by one of the two and not both.
void AudioSource::FixedUpdate()
{
    DecideUpdateMode();
    if (m_UpdateMode == 1)
        UpdateChannels();
}

// The registration of AudioSource names InitializeClass, which installs the callback for added
// components.
ORVIX_IMPLEMENT_CLASS(AudioBehaviour, false)
ORVIX_IMPLEMENT_CLASS_WITH(AudioSource, &AudioSource::InitializeClass, nullptr, nullptr, false)

#undef SOURCE_CHECK_CALL
#undef SOURCE_CHECK
