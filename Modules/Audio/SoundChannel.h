#pragma once
// One playback of one sound (`SoundChannelInstance`) and the weak handle sources hold it by
// (`SoundChannel`). A channel object may exist before the kit has a channel for it (its sound still
// loads); what the source sets meanwhile waits in a parameter buffer and reaches the kit when the channel
// is attached. The object lives until its kit channel ends: the kit's end callback destroys it, so a
// handle to a finished playback reads as empty.
#include <atomic>
#include <cstdint>

#include "Host/Audio/Audio.h"
#include "Modules/Audio/SoundHandle.h"

struct AmbisonicData;

class SoundChannelInstance;
typedef SoundUserDataGeneric<SoundChannelInstance> SoundChannelUserData;

class SoundChannel
{
public:
    // Label Audio; the channel object holds one reference of its own.
    typedef WeakPtr<SoundChannelInstance>::SharedData SharedData;

    SoundChannel() = default;
    SoundChannel(const SoundChannel& other);
    SoundChannel& operator=(const SoundChannel& other);
    ~SoundChannel();

    // A detached channel object playing the handle's sound (the handle may be empty for units the caller
    // plays itself); the kit channel comes with SetFMODChannel.
    static SoundChannel Create(const SoundHandle& handle, bool paused);

    // The channel object (null for an empty handle), on the main thread only; Get is the unchecked read.
    SoundChannelInstance* operator->() const;
    SoundChannelInstance* Get() const { return m_Shared ? m_Shared->Get() : nullptr; }
    bool IsValid() const { return Get() != nullptr; }
    explicit operator bool() const { return IsValid(); }
    void Release();

private:
    explicit SoundChannel(SharedData* shared) : m_Shared(shared) {}
    SharedData* m_Shared = nullptr;
    friend class SoundChannelInstance;
};

enum : uint32_t
{
    kChannelHasSpatializer = 1u << 1,
};

class SoundChannelInstance
{
public:
    // Values kept for the kit channel, one dirty flag per group.
    struct ParameterBuffer
    {
        enum : uint32_t
        {
            k3DAttributes = 1u << 0,
            kMinMaxDistance = 1u << 1,
            k3DPanLevel = 1u << 2,
            kSpread = 1u << 3,
            kChannelGroup = 1u << 4,
            kDelay0 = 1u << 5, // one flag per delay type: kDelay0 << type
            kPan = 1u << 9,
            kPosition = 1u << 10,
            kPriority = 1u << 11,
            kReverb = 1u << 12,
            kMute = 1u << 13,
            kLoop = 1u << 14,
            kAnyDirty = 1u << 31,
        };
        void Mark(uint32_t group) { dirty |= group | kAnyDirty; }
        void Apply(FMOD::Channel* channel);

        FMOD_VECTOR position;
        FMOD_VECTOR velocity;
        float minDistance;
        float maxDistance;
        float panLevel;
        float spread;
        FMOD::ChannelGroup* group;
        uint32_t delayhi[4];
        uint32_t delaylo[4];
        float pan;
        uint32_t positionPCM;
        int32_t priority;
        FMOD_REVERB_CHANNELPROPERTIES reverb;
        bool mute;
        bool loop;
        uint32_t dirty;
    };

    static uint32_t TypeHash();

    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }
    const SoundHandle& GetHandle() const { return m_Handle; }

    // Attaches the kit channel (started paused) and hands it everything buffered; null leaves it detached.
    void SetFMODChannel(FMOD::Channel* channel);
    void ApplyBufferedParameters();

    FMOD_RESULT setChannelGroup(FMOD::ChannelGroup* group);
    FMOD_RESULT setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo);
    FMOD_RESULT getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo);
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity);
    FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance);
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT set3DSpread(float degrees);
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT setPriority(int priority);
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT SetLoop(bool loop);
    FMOD_RESULT SetPositionPCM(unsigned int position);
    bool IsPlaying() const;
    // Asked to play before its sound was ready: the sound manager starts it once it is.
    bool IsPending() const { return m_PendingLink.IsLinked(); }
    bool IsVirtual() const;

    void UpdateVolume();
    void UpdatePitch();
    void UpdatePauseState();
    // Retries a position the kit was not ready for.
    void Update();
    // Ends the playback; the kit reports the end before this returns, which destroys the object. A detached
    // object is destroyed at once.
    void Stop();

    // Set by the source; the manager's rolloff callback hands m_KitFactor to the kit as the channel's
    // distance gain, from the kit's mixing thread when the output runs on the wall clock.
    float m_Volume = 1.0f;
    float m_Pitch = 1.0f;
    float m_DopplerPitch = 1.0f;
    std::atomic<float> m_KitFactor{1.0f};
    bool m_Paused = false;
    uint32_t m_ChannelFlags = 0; // kChannelHasSpatializer
    // The decoder of an ambisonic clip, made for the effect the settings name, and the gain of its path.
    FMOD::DSP* m_AmbisonicDecoderDSP = nullptr;
    float m_AmbisonicAttenuation = 1.0f;
    FMOD::DSP* CreateAmbisonicDecoder(uint64_t pluginKind, AmbisonicData* data);
    void ReleaseAmbisonicDecoder();
    // The source's spatializer revision: a new one makes the kit take the cone orientation again, so a
    // spatializer switched on or off mid-play sees the channel's orientation.
    int32_t m_SpatialRevision = 0;
    void RefreshSpatialState(int32_t revision);

    SoundChannelInstance(const SoundHandle& handle, bool paused);
    virtual ~SoundChannelInstance();

    ParameterBuffer m_Buffer = {};
    AudioListNode<SoundChannelInstance> m_InstanceLink;
    AudioListNode<SoundChannelInstance> m_PendingLink;
    AudioListNode<SoundChannelInstance> m_ManagerLink;

private:
    static FMOD_RESULT FMODChannelCallback(FMOD::Channel* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*);
    void ReleaseFinishedStream();

    SoundChannelUserData m_UserData;
    FMOD::Channel* m_FMODChannel = nullptr;
    SoundHandle m_Handle;
    float m_BaseFrequency = 1.0f;
    SoundChannel::SharedData* m_Weak = nullptr;
    friend class SoundChannel;
};

// The kit's result as the engine logs failed calls: "<file>(<line>) : Error executing <call> (<text>)".
void ReportFMODError(FMOD_RESULT result, const char* file, int32_t line, const char* expression);
#define FMOD_CHECK(call) CheckFMOD((call), __FILE__, __LINE__, #call)
#define FMOD_CHECK_AS(call, text) CheckFMOD((call), __FILE__, __LINE__, text)
inline FMOD_RESULT CheckFMOD(FMOD_RESULT result, const char* file, int32_t line, const char* expression)
{
    if (result != FMOD_OK)
        ReportFMODError(result, file, line, expression);
    return result;
}
