#pragma once
// What the audio manager needs of an audio mixer: its runtime description, how it starts, its groups'
// mute and solo switches and where its output goes. The manager makes the runtime instance, keeps it
// routed, wakes it and updates it every frame while the mixer is listed.
#include <cstddef>
#include <cstdint>

#include "Modules/Audio/AudioMixerRuntime.h"

struct AudioMixerGroupState
{
    int32_t parent; // -1 at the root
    uint8_t mute;
    uint8_t solo;
};

class AudioMixerBase
{
public:
    // Leaves the manager's lists and gives its runtime back.
    virtual ~AudioMixerBase();
    virtual const char* GetMixerName() const = 0;
    // The runtime description, made on demand; null when the mixer has none.
    virtual const void* GetRuntimeDescription(size_t& size) = 0;
    virtual int32_t GetInitialSnapshotIndex() const = 0;
    virtual bool GetSuspendWhenSilent() const = 0;
    virtual float GetSuspendThreshold() const = 0; // dB
    virtual bool UpdatesOnUnscaledTime() const = 0;
    // The mixer whose group this one's output feeds, with that group's identifier; null for the device.
    virtual AudioMixerBase* GetOutputMixer(uint32_t (&group)[4]) const = 0;
    // The groups in the runtime's order.
    virtual const AudioMixerGroupState* GetGroupStates(uint32_t& count) const = 0;
    virtual const AudioMixerAllocator& GetMixerAllocator() const { return GetDefaultAudioMixerAllocator(); }
    // Told once its runtime instance exists.
    virtual void OnRuntimeCreated() {}

    AudioMixerMemory* m_Runtime = nullptr;
};
