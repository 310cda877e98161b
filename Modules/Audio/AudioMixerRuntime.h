#pragma once
// An audio mixer made real: its read-only description (`AudioMixerConstant`, a position-independent
// block) becomes a tree of kit channel groups with effect chains, and each frame the snapshot values are
// evaluated and the changed ones handed to the kit. The mixer's own effects (ducking, send and receive,
// faders and meters) run on the kit's mixing thread through the effect bridge.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Host/Audio/Audio.h"

// Decibels to gain by the quadratic base-2 approximation; -80 dB and below is silence.
float dBToLinear(float dB);

// 2^x by the quadratic approximation of the fraction.
float AudioMixerFastExp2(float x);
// The per-sample factor of a follower that closes the fraction a of its gap over b samples:
// 1 - (1 - a)^(1/b) by the fast base-2 logarithm and exponential; b <= 0 follows at once (1).
float AudioSmoothingCoefficient(float a, float b);

// Where a mixer's arrays come from.
struct AudioMixerAllocator
{
    void* (*allocate)(void* context, size_t size, size_t alignment);
    void (*free)(void* context, void* pointer);
    void* context;
};
// The engine's heap under the Audio label.
const AudioMixerAllocator& GetDefaultAudioMixerAllocator();

enum : uint32_t
{
    kMixerFaderApplyGain = 1u << 0,
    kMixerFaderMeter = 1u << 1,
    kMixerFaderDetectSilence = 1u << 2,
};

// Gain and meter of one group (or of its embedded fader). The words the main thread and the mixing thread
// share are atomics; the rest belongs to the mixing thread once the graph runs.
struct AudioMixerFaderData
{
    std::atomic<float> targetGain;
    float currentGain;
    float meanSquareCoefficient;
    float peakRelease;
    float heldDecay;
    std::atomic<float> silenceLevel;
    int32_t holdTime;
    std::atomic<uint32_t> flags;
    std::atomic<int32_t> suspendCounter;
    struct Channel
    {
        float peak, heldPeak, meanSquare, heldMeanSquare;
        int32_t peakHold, meanSquareHold;
    } channels[8];
    float maxPeak, maxHeldPeak, maxMeanSquare, maxHeldMeanSquare;
};

struct AudioMixerEffectRuntime
{
    FMOD::DSP* dsp;
    FMOD::DSPConnection* wet;
    FMOD::DSPConnection* dry;
    std::atomic<float> mixLevel;
    float sendLevel; // the level a send has reached; mixing thread only
    float* buffer;
    uint32_t bufferFloats;
};

struct AudioMixerConstant;

struct AudioMixerMemory
{
    const AudioMixerConstant* constant;
    uint32_t groupCount;
    uint32_t effectCount;
    FMOD::ChannelGroup** groups;
    FMOD::DSP** meters;
    AudioMixerFaderData* faders;
    AudioMixerFaderData* meterData;
    AudioMixerEffectRuntime* effects;
    uint32_t valueCount;
    float* startValues;
    float* currentValues;
    float* previousValues;
    uint8_t* changed;
    float* exposedOverrides;
    float progress;
    float duration;
    float* blendTargets;
    bool blendMode;
    uint32_t targetSnapshot;
    uint8_t* groupMuted;
    FMOD::ChannelGroup* muteGroup;
    float* sideChainPool;
    int32_t sampleRate;
};

namespace AudioMixerRuntime
{
// Checks that every reference of the block stays inside its size; false names the first that does not.
bool Validate(const void* constant, size_t size);
// The mixer's groups and effects, silent under its mute group until attached; null when the description
// does not hold.
AudioMixerMemory* Create(const void* constant, size_t size, FMOD::System* system, const AudioMixerAllocator& allocator, int32_t snapshot, bool suspendWhenSilent);
void Update(AudioMixerMemory& memory, FMOD::System* system, float elapsed, float silenceThreshold);
void Destroy(AudioMixerMemory* memory, FMOD::System* system, const AudioMixerAllocator& allocator);
void AttachToOutput(AudioMixerMemory& memory, FMOD::ChannelGroup* output);
FMOD::ChannelGroup* GetGroupOutput(const AudioMixerMemory& memory, const uint32_t (&guid)[4]);
int32_t FindGroupIndex(const AudioMixerMemory& memory, const uint32_t (&guid)[4]);
void SetGroupMuted(AudioMixerMemory& memory, uint32_t group, bool muted);
void UpdateBypass(AudioMixerMemory& memory);
void SetSuspended(AudioMixerMemory& memory, bool suspend);
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group);
// The value a transition of that type gives at progress p.
float Interpolate(int32_t type, float start, float target, float progress);
} // namespace AudioMixerRuntime
