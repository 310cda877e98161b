#pragma once
// One playback of one sound (`SoundChannelInstance`) and the weak handle sources hold it by
// (`SoundChannel`). The instance lives until its kit channel ends: the kit's end callback destroys it, so
// a handle to a finished playback reads as empty.
#include <atomic>
#include <cstdint>

#include "Host/Audio/Audio.h"

class SoundChannelInstance;

// What the kit channel's user data points at: a tag that tells channel objects apart from other users.
struct SoundChannelUserData
{
    uint32_t typeHash;
    SoundChannelInstance* owner;
};

class SoundChannel
{
public:
    struct SharedData
    {
        std::atomic<int32_t> references{1};
        SoundChannelInstance* object = nullptr;
    };

    SoundChannel() = default;
    SoundChannel(const SoundChannel& other);
    SoundChannel& operator=(const SoundChannel& other);
    ~SoundChannel();

    // A channel object for a kit channel started paused; its buffered values go to the kit at once.
    static SoundChannel Create(FMOD::Channel* channel, bool paused);

    SoundChannelInstance* operator->() const;
    SoundChannelInstance* Get() const { return m_Shared ? m_Shared->object : nullptr; }
    bool IsValid() const { return Get() != nullptr; }
    explicit operator bool() const { return IsValid(); }
    void Release();

private:
    explicit SoundChannel(SharedData* shared) : m_Shared(shared) {}
    SharedData* m_Shared = nullptr;
    friend class SoundChannelInstance;
};

class SoundChannelInstance
{
public:
    static uint32_t TypeHash();

    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }

    FMOD_RESULT setChannelGroup(FMOD::ChannelGroup* group);
    FMOD_RESULT setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo);
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity);
    FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance);
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT set3DSpread(float degrees);
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT setPriority(int priority);
    FMOD_RESULT SetLoop(bool loop);
    FMOD_RESULT SetPositionPCM(unsigned int position);
    bool IsPlaying() const;

    void UpdateVolume();
    void UpdatePitch();
    void UpdatePauseState();
    // Ends the playback; the kit reports the end before this returns, which destroys the object.
    void Stop();

    // Set by the source; the manager's rolloff callback hands m_KitFactor to the kit as the channel's
    // distance gain, from the kit's mixing thread when the output runs on the wall clock.
    float m_Volume = 1.0f;
    float m_Pitch = 1.0f;
    float m_DopplerPitch = 1.0f;
    std::atomic<float> m_KitFactor{1.0f};
    bool m_Paused = false;

    // Made by SoundChannel::Create and destroyed by the kit's end of the channel (or Stop).
    SoundChannelInstance(FMOD::Channel* channel, bool paused);
    ~SoundChannelInstance();

private:
    static FMOD_RESULT FMODChannelCallback(FMOD::Channel* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*);

    FMOD::Channel* m_FMODChannel = nullptr;
    float m_BaseFrequency = 1.0f;
    SoundChannelUserData m_UserData;
    SoundChannel::SharedData* m_Weak = nullptr;
    friend class SoundChannel;
};

// The kit's result as the engine logs failed calls: "<file>(<line>) : Error executing <call> (<text>)".
void ReportFMODError(FMOD_RESULT result, const char* file, int32_t line, const char* expression);
#define FMOD_CHECK(call) CheckFMOD((call), __FILE__, __LINE__, #call)
inline FMOD_RESULT CheckFMOD(FMOD_RESULT result, const char* file, int32_t line, const char* expression)
{
    if (result != FMOD_OK)
        ReportFMODError(result, file, line, expression);
    return result;
}
