#pragma once
// Effects the kit does not have itself, described in the fixed layout native plug-ins publish them in,
// become kit DSPs here: each kit callback is wrapped around the definition's own with an effect state per
// DSP. The audio manager keeps the definitions of the registered plug-ins.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include "Host/Audio/Audio.h"

struct AudioDSPState;
struct AudioEffectState;

// Flags of a definition.
enum : uint64_t
{
    kAudioEffectSideChainTarget = 1u << 0,
    kAudioEffectSpatializer = 1u << 1,
    kAudioEffectAmbisonicDecoder = 1u << 2,
    kAudioEffectAppliesDistanceAttenuation = 1u << 3,
};

// A non-zero answer of any plug-in function reaches the kit as "unsupported".
typedef int (*AudioEffectCallback)(AudioEffectState* state);
typedef int (*AudioEffectProcessCallback)(AudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels);
typedef int (*AudioEffectPositionCallback)(AudioEffectState* state, unsigned int position);
typedef int (*AudioEffectSetFloatCallback)(AudioEffectState* state, int index, float value);
typedef int (*AudioEffectGetFloatCallback)(AudioEffectState* state, int index, float* value, char* text);
typedef int (*AudioEffectGetFloatBufferCallback)(AudioEffectState* state, const char* name, float* buffer, int count);
typedef int (*AudioEffectDistanceAttenuationCallback)(AudioEffectState* state, float distance, float attenuation, float* result);

struct AudioEffectParameterDefinition
{
    char name[16];
    char unit[16];
    const char* description;
    float min;
    float max;
    float defaultValue;
    float displayScale;
    float displayExponent;
    uint8_t unused[4];
};
static_assert(sizeof(AudioEffectParameterDefinition) == 64);

struct AudioEffectDefinition
{
    uint32_t structSize;
    uint32_t parameterStructSize;
    uint32_t unused[3];
    uint32_t parameterCount;
    uint64_t flags;
    char name[32];
    AudioEffectCallback create;
    AudioEffectCallback release;
    AudioEffectCallback reset;
    AudioEffectProcessCallback process;
    AudioEffectPositionCallback setPosition;
    AudioEffectParameterDefinition* parameters;
    AudioEffectSetFloatCallback setFloatParameter;
    AudioEffectGetFloatCallback getFloatParameter;
    AudioEffectGetFloatBufferCallback getFloatBuffer; // not called by the bridge
};
static_assert(sizeof(AudioEffectDefinition) == 136);

struct AudioEffectSpatializerData
{
    float listenerMatrix[16];
    float sourceMatrix[16];
    float spatialBlend;
    float reverbZoneMix;
    float spread;
    float stereoPan;
    AudioEffectDistanceAttenuationCallback distanceAttenuation;
};
static_assert(sizeof(AudioEffectSpatializerData) == 152);

// What an audio source hands its ambisonic decoder: the spatializer data's leading fields, then what the
// decoder needs of the output and the values of its parameters (+infinity = not yet known).
struct AmbisonicData
{
    float listenerMatrix[16];
    float sourceMatrix[16];
    float spatialBlend;
    float reverbZoneMix;
    float spread;
    float stereoPan;
    AudioEffectDistanceAttenuationCallback ambisonicAttenuation;
    int32_t speakerChannelCount;
    dynamic_array<float> parameters{kMemAudio};
};

struct AudioEffectRecord;

// The plug-in sees the first 80 bytes; the rest is the bridge's.
struct AudioEffectState
{
    uint32_t structSize;
    uint32_t sampleRate;
    uint64_t dspClock;
    uint64_t previousDSPClock;
    float* sideChainBuffer;
    void* effectData;
    uint32_t flags; // bits 0-1: the process-wide flags; bit 3: a side-chain target
    uint32_t reserved0;
    AudioDSPState* dspState;
    AudioEffectSpatializerData* spatializerData;
    uint32_t dspBufferLength;
    uint32_t interfaceVersion;
    void* effectData2;
    uint8_t reserved1[32];
    AudioEffectRecord* record;
    FMOD::DSP* dsp;
};
static_assert(sizeof(AudioEffectState) == 128);

// One entry of the definitions list: a counted reference to the record built from a definition. A non-zero
// kit type stands for one of the kit's own effects.
class EffectDefinitionHolder
{
public:
    EffectDefinitionHolder() = default;
    explicit EffectDefinitionHolder(const AudioEffectDefinition& definition);
    EffectDefinitionHolder(const EffectDefinitionHolder& other);
    EffectDefinitionHolder& operator=(const EffectDefinitionHolder& other);
    ~EffectDefinitionHolder();

    const AudioEffectDefinition* GetDefinition() const;
    const char* GetName() const;
    bool IsValid() const { return m_Record != nullptr || m_KitType != 0; }

    AudioEffectRecord* m_Record = nullptr;
    bool m_Seen = false;
    int32_t m_KitType = 0;
};

// The definition an effect instance was made from (its copy held by the instance's record).
const AudioEffectDefinition& GetEffectDefinitionOf(const AudioEffectState& state);

// A kit DSP for the definition; null when the kit refuses. The spatializer data, when asked for, is that of
// a spatializer definition (null otherwise).
FMOD::DSP* CreateEffectDSP(const EffectDefinitionHolder& holder, FMOD::System* system, void* effectData, float* sideChainBuffer, void* effectData2,
    AudioEffectSpatializerData** spatializerData);

// The definitions of every registered native plug-in, refreshed on each call; empty while audio is off.
const EffectDefinitionHolder* GetEffectDefinitions(uint32_t& count);
// Appends every definition whose flags share a bit with the mask.
template<class List>
void CollectEffectDefinitions(List& out, uint64_t mask)
{
    uint32_t count = 0;
    const EffectDefinitionHolder* definitions = GetEffectDefinitions(count);
    for (uint32_t i = 0; i < count; ++i)
        if (const AudioEffectDefinition* definition = definitions[i].GetDefinition(); definition && (definition->flags & mask) != 0)
            out.push_back(definitions[i]);
}
// The registered definition of that exact name with a flag of the mask; an empty holder when none.
EffectDefinitionHolder FindEffectDefinition(const char* name, uint64_t mask);
// The registered definition of that exact name, whatever its flags.
EffectDefinitionHolder FindEffectPlugin(const char* name);
