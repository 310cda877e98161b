/*
 * Builds and drives the FMOD graph of one audio mixer from a read-only description block. Validate
 * checks the block, Create turns it into channel groups and effect units, Update computes the
 * current values and pushes the changed ones into the graph, and Destroy releases everything. The
 * process callbacks of the mixer's own effects run inside FMOD's mixing and share gains, levels
 * and counters with Update through relaxed atomics in the fader and effect records. Groups,
 * effects and values refer to each other by index, and those indices are followed without checks
 * once Validate has accepted the block.
 */
#include "Modules/Audio/AudioMixerRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "Modules/Audio/AudioEffects.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

// One group as it lies in the block. The two indices pick this group's volume (in dB) and pitch
// out of the snapshot values; parent is a group index, and group 0 is the master.
struct AudioMixerGroupRecord
{
    int32_t parent;
    uint32_t volumeIndex;
    uint32_t pitchIndex;
    uint8_t mute;
    uint8_t solo;
    uint8_t bypassEffects;
    uint8_t unused;
};
static_assert(sizeof(AudioMixerGroupRecord) == 16);

// One effect in the block. A negative type is one of the mixer's own, 0 to 999 is passed to FMOD
// as its unit type, and 1000 upwards picks a plug-in name. sendTarget and dryReference are effect
// indices, mixIndex is a value index, and -1 means none for all three. parameterIndices leads to
// parameterCount value indices, one for each unit parameter in order.
struct AudioMixerEffectRecord
{
    int32_t type;
    uint32_t group;
    int32_t sendTarget;
    int32_t mixIndex;
    int32_t dryReference;
    uint8_t bypass;
    uint8_t unused[3];
    uint32_t parameterCount;
    uint32_t unused2;
    int64_t parameterIndices;
};
static_assert(sizeof(AudioMixerEffectRecord) == 40);

// One snapshot: a full set of values plus the curve used to move towards it. overrideTypes and
// overrideIndices run in parallel: entry o gives the value at overrideIndices[o] its own curve,
// overrideTypes[o].
struct AudioMixerSnapshotRecord
{
    uint32_t unused;
    uint32_t valueCount;
    int64_t values;
    int32_t transitionType;
    uint32_t overrideCount;
    int64_t overrideTypes;
    int64_t overrideIndices;
};
static_assert(sizeof(AudioMixerSnapshotRecord) == 40);

// The header at the start of the block. The int64 fields that are read hold self-relative offsets,
// not pointers, so the block works at whatever address it is loaded. groupGUIDs holds four 32-bit
// words per group; the two name fields lead to NUL-terminated strings laid end to end.
struct AudioMixerConstant
{
    uint32_t groupCount;
    uint32_t unused0;
    int64_t groups;
    int64_t groupGUIDs;
    uint32_t effectCount;
    uint32_t unused1;
    int64_t effects;
    int64_t unused2;
    uint32_t sideChainBufferCount;
    uint32_t unused3;
    uint32_t snapshotCount;
    uint32_t unused4;
    int64_t snapshots;
    int64_t unused5[2];
    int64_t groupNames;
    int64_t unused6[3];
    int64_t pluginEffectNames;
    uint32_t exposedCount;
    uint32_t unused7;
    int64_t unused8;
    int64_t exposedIndices;
};
// The block is read in place through these structs, so a moved field would silently read other
// data; these asserts stop the build instead.
static_assert(offsetof(AudioMixerConstant, effectCount) == 24 && offsetof(AudioMixerConstant, sideChainBufferCount) == 48);
static_assert(offsetof(AudioMixerConstant, snapshots) == 64 && offsetof(AudioMixerConstant, groupNames) == 88);
static_assert(offsetof(AudioMixerConstant, pluginEffectNames) == 120 && offsetof(AudioMixerConstant, exposedCount) == 128);
static_assert(offsetof(AudioMixerConstant, exposedIndices) == 144 && sizeof(AudioMixerConstant) == 152);

namespace
{
enum : int32_t
{
    kEffectDuckVolume = -5,
    kEffectReceive = -4,
    kEffectSend = -3,
    kEffectEmbeddedFader = -2,
    // Type 1000 is plug-in name 0, 1001 is name 1, and so on.
    kEffectPluginBase = 1000,
};

// Marks "nothing here yet" in two arrays: a previous value that was never pushed, and an exposed
// value that has no override.
const float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Every reference counts from its own field; 0 is none.
template<class T>
const T* Resolve(const int64_t& field)
{
    // The base is the address of the field itself, so a record has to be read by reference inside
    // the block. Copying it to a local and resolving the copy would point somewhere else.
    return field ? reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(&field) + field) : nullptr;
}

#define MIXER_CHECK(call) MixerCheck((call), __LINE__)
// Logs a failed call and carries on, so later code still has to test the pointers FMOD was meant
// to fill.
void MixerCheck(FMOD_RESULT result, int32_t line)
{
    if (result != FMOD_OK)
        ConsolePrint("FMOD error in %s line %d: code=%s (%d)\n", "Modules/Audio/Public/mixer/audiomixerruntime", line, FMOD_ErrorString(result), result);
}

// Approximates 2^x: the whole part goes into the exponent and a quadratic covers the fraction. The
// quadratic gives 1 at f = 0 and 2 at f = 1, so neighbouring octaves join without a step. For x =
// -1.5, whole is -2 and f is 0.5, giving 1.4206 / 4 = 0.355, against the exact 0.3536. Callers
// clamp x to -127 or more.
float FastExp2(float x)
{
    const float whole = std::floor(x);
    const float f = x - whole;
    return std::ldexp(1.0f + 0.68227011f * f + 0.31772992f * f * f, static_cast<int>(whole));
}

// base^exponent as 2^(log2(base)·exponent), like the decibel conversion.
float FastPow(float base, float exponent) { return FastExp2(std::max(std::log2(base) * exponent, -127.0f)); }

// Turns meter times into per-frame factors. The mean square closes about 99% of a gap in 0.3 s,
// the peak falls to about a tenth in 1.7 s, and held values stay for 2 s (96000 frames at 48 kHz)
// before they decay. The silence detector uses meanSquareCoefficient too, so the record it runs on
// needs this call.
void InitMeter(AudioMixerFaderData& fader, int32_t rate)
{
    const float r = static_cast<float>(std::max(rate, 1));
    fader.meanSquareCoefficient = 1.0f - FastPow(0.01f, 1.0f / (0.3f * r));
    fader.peakRelease = FastPow(0.1f, 1.0f / (1.7f * r));
    fader.heldDecay = FastPow(10.0f, -0.5f / r);
    fader.holdTime = static_cast<int32_t>(2.0f * r);
}

// ---- The mixer's own effects. ----

int FaderProcess(AudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int)
{
    // The same callback serves the embedded fader and the VU fader; the flags in the record decide
    // whether it applies gain, meters or watches for silence. Metering and silence detection read
    // the output, so they see the level after the gain.
    AudioMixerFaderData& fader = *static_cast<AudioMixerFaderData*>(state->effectData);
    const size_t channels = static_cast<size_t>(std::max(inChannels, 1));
    const uint32_t flags = fader.flags.load(std::memory_order_relaxed);
    const float target = fader.targetGain.load(std::memory_order_relaxed);
    // The gain moves in a straight line across the block to avoid clicks. From 0 to 1 over 4
    // frames the factors are 0.25, 0.5, 0.75 and 1. The length test also keeps the division below
    // from meeting zero.
    if ((flags & kMixerFaderApplyGain) && std::fabs(target - 1.0f) >= 0.001f && length > 0)
    {
        const float step = (target - fader.currentGain) / static_cast<float>(length);
        float gain = fader.currentGain;
        for (unsigned int frame = 0; frame < length; ++frame)
        {
            gain += step;
            for (size_t c = 0; c < channels; ++c)
                out[frame * channels + c] = in[frame * channels + c] * gain;
        }
        // Takes the exact target, so rounding in the summed steps does not build up from block to
        // block.
        fader.currentGain = target;
    }
    else
        std::memcpy(out, in, sizeof(float) * length * channels);
    if (flags & kMixerFaderMeter)
    {
        const size_t metered = std::min<size_t>(channels, 8);
        for (size_t c = 0; c < metered; ++c)
        {
            AudioMixerFaderData::Channel& m = fader.channels[c];
            for (unsigned int frame = 0; frame < length; ++frame)
            {
                const float x = out[frame * channels + c];
                // The tiny constant keeps a decaying value from sinking into denormal floats,
                // which are slow to compute with on many processors.
                m.meanSquare += (x * x - m.meanSquare) * fader.meanSquareCoefficient + 1e-16f;
                // The peak rises at once and falls by the release factor, while the held peak
                // follows only after its hold time has run out.
                m.peak = std::fabs(x) >= m.peak ? std::fabs(x) : m.peak * fader.peakRelease + 1e-16f;
                if (m.peak >= m.heldPeak)
                {
                    m.heldPeak = m.peak;
                    m.peakHold = fader.holdTime;
                }
                else if (m.peakHold > 0)
                    --m.peakHold;
                else
                    m.heldPeak = m.heldPeak * fader.heldDecay + 1e-16f;
                if (m.meanSquare >= m.heldMeanSquare)
                {
                    m.heldMeanSquare = m.meanSquare;
                    m.meanSquareHold = fader.holdTime;
                }
                else if (m.meanSquareHold > 0)
                    --m.meanSquareHold;
                else
                    m.heldMeanSquare = m.heldMeanSquare * fader.heldDecay + 1e-16f;
            }
        }
        // The maxima are rebuilt for each block from the metered channels, at most eight of them.
        fader.maxPeak = fader.maxHeldPeak = fader.maxMeanSquare = fader.maxHeldMeanSquare = 0.0f;
        for (size_t c = 0; c < metered; ++c)
        {
            fader.maxPeak = std::max(fader.maxPeak, fader.channels[c].peak);
            fader.maxHeldPeak = std::max(fader.maxHeldPeak, fader.channels[c].heldPeak);
            fader.maxMeanSquare = std::max(fader.maxMeanSquare, fader.channels[c].meanSquare);
            fader.maxHeldMeanSquare = std::max(fader.maxHeldMeanSquare, fader.channels[c].heldMeanSquare);
        }
    }
    // Tracks a smoothed square of the loudest channel, so one sounding channel is enough to keep
    // the level up. Update compares this level with its silence threshold.
    if (flags & kMixerFaderDetectSilence)
    {
        float level = fader.silenceLevel.load(std::memory_order_relaxed);
        for (unsigned int frame = 0; frame < length; ++frame)
        {
            float m = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                m = std::max(m, std::fabs(out[frame * channels + c]));
            level += (m * m - level) * fader.meanSquareCoefficient + 1e-16f;
        }
        fader.silenceLevel.store(level, std::memory_order_relaxed);
        // The counter is in frames and stops at 0, the value Update waits for before it suspends.
        // With 48000 set and blocks of 1024, it takes 47 blocks to run out. A counter of 0 or -1
        // is left as it is.
        const int32_t counter = fader.suspendCounter.load(std::memory_order_relaxed);
        if (counter > 0)
            fader.suspendCounter.store(std::max(counter - static_cast<int32_t>(length), 0), std::memory_order_relaxed);
    }
    return 0;
}

// Passes the input through unchanged and adds a scaled copy to the side-chain buffer of the target
// effect. Create has pointed send.buffer at the target's own buffer, so the two effects share that
// memory.
int SendProcess(AudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int)
{
    AudioMixerEffectRuntime& send = *static_cast<AudioMixerEffectRuntime*>(state->effectData);
    const size_t samples = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 1));
    std::memcpy(out, in, sizeof(float) * samples);
    const float target = send.mixLevel.load(std::memory_order_relaxed);
    // With nothing to ramp over, the level is taken at once, so a later block does not start from
    // an old one.
    if (!send.buffer || samples == 0)
    {
        send.sendLevel = target;
        return 0;
    }
    // The block may hold more samples than the buffer, so samples past the buffer's end are not
    // sent.
    const size_t reach = std::min<size_t>(samples, send.bufferFloats);
    // The ramp advances per sample rather than per frame, so the channels of one frame differ by
    // one step each.
    const float step = (target - send.sendLevel) / static_cast<float>(samples);
    float level = send.sendLevel;
    for (size_t k = 0; k < reach; ++k)
    {
        level += step;
        // Adding instead of storing lets several sends feed the same target.
        send.buffer[k] += level * in[k];
    }
    send.sendLevel = target;
    return 0;
}

// Puts out the input plus whatever the sends have gathered in this effect's buffer. Without a
// buffer, or past its end, the input passes unchanged.
int ReceiveProcess(AudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int)
{
    const AudioMixerEffectRuntime& receive = *static_cast<AudioMixerEffectRuntime*>(state->effectData);
    const size_t samples = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 1));
    std::memcpy(out, in, sizeof(float) * samples);
    const size_t reach = receive.buffer ? std::min<size_t>(samples, receive.bufferFloats) : 0;
    for (size_t k = 0; k < reach; ++k)
        out[k] += receive.buffer[k];
    return 0;
}

// What one ducking unit keeps between blocks. The envelope is a squared level, the gain a plain
// factor. The parameters are atomic because they can be set while the unit is processing.
struct DuckVolumeState
{
    float envelope;
    float gain;
    float gainStep;
    std::atomic<float> parameters[7];
    int32_t frame;
    uint32_t sideChainFloats;
};

// effectData arrives pointing at the mixer's effect record and leaves pointing at the unit's own
// state. The buffer size has to be copied out first, because DuckProcess can no longer reach the
// record.
int DuckCreate(AudioEffectState* state)
{
    const AudioMixerEffectRuntime* record = static_cast<const AudioMixerEffectRuntime*>(state->effectData);
    DuckVolumeState* duck = static_cast<DuckVolumeState*>(AllocateWithLabelDefaultOptions(sizeof(DuckVolumeState), kMemAudio, 16, __FILE__, __LINE__));
    // Value initialisation zeroes the gain, so the first eight frames rise from silence to the
    // first target.
    new (duck) DuckVolumeState();
    for (std::atomic<float>& parameter : duck->parameters)
        parameter.store(0.0f, std::memory_order_relaxed);
    duck->sideChainFloats = record ? record->bufferFloats : 0;
    state->effectData = duck;
    return 0;
}

// Frees only what DuckCreate allocated, under the same memory label; the mixer's record is not
// touched here.
int DuckRelease(AudioEffectState* state)
{
    if (DuckVolumeState* duck = static_cast<DuckVolumeState*>(state->effectData))
    {
        duck->~DuckVolumeState();
        FreeWithLabel(duck, kMemAudio);
    }
    state->effectData = nullptr;
    return 0;
}

// The detector level and the applied gain in decibels, for a meter; the effect host never asks.
int DuckGetFloatBuffer(AudioEffectState* state, const char*, float* buffer, int count)
{
    const DuckVolumeState& duck = *static_cast<const DuckVolumeState*>(state->effectData);
    if (buffer != nullptr && count >= 2)
    {
        // The envelope is already squared, so its factor is 10 where the gain needs 20.
        buffer[0] = 10.0f * std::log10(duck.envelope);
        buffer[1] = 20.0f * std::log10(duck.gain);
    }
    return 0;
}

// Indices outside 0 to 6 are dropped quietly and still report success.
int DuckSetFloat(AudioEffectState* state, int index, float value)
{
    if (index >= 0 && index < 7)
        static_cast<DuckVolumeState*>(state->effectData)->parameters[index].store(value, std::memory_order_relaxed);
    return 0;
}

// The share of the gap to close per step so that about 99% is closed after channelsTimesRate *
// seconds steps. A time of 0 gives 1, which follows the input at once.
float TimeCoefficient(float seconds, float channelsTimesRate)
{
    return AudioSmoothingCoefficient(1.0f - 0.0099999905f, channelsTimesRate * seconds);
}

// A side-chain compressor: it follows the level of the side-chain signal, turns the excess over
// the threshold into a gain and applies that gain to the input. Indices into p follow the rows of
// s_DuckParameters.
int DuckProcess(AudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int)
{
    DuckVolumeState& duck = *static_cast<DuckVolumeState*>(state->effectData);
    const size_t channels = static_cast<size_t>(std::max(inChannels, 1));
    // One copy of the parameters serves the whole block, so a change made meanwhile takes effect
    // with the next block.
    float p[7];
    for (int i = 0; i < 7; ++i)
        p[i] = duck.parameters[i].load(std::memory_order_relaxed);
    const float channelsTimesRate = static_cast<float>(channels) * static_cast<float>(state->sampleRate);
    const float attack = TimeCoefficient(p[2], channelsTimesRate);
    const float release = TimeCoefficient(p[3], channelsTimesRate);
    const float makeUp = std::pow(10.0f, p[4] / 20.0f);
    // The inverse of the threshold as a power, so envelope * threshold is 1 exactly at the
    // threshold. A threshold of -10 dB gives 10.
    const float threshold = std::pow(10.0f, -p[0] / 10.0f);
    const float knee = std::pow(10.0f, -p[5] / 10.0f);
    // Half of (1/ratio - 1), because the level is a power and the result an amplitude. Ratio 2
    // gives -0.25: 20 dB over the threshold is a level of 100, and 100^-0.25 = 0.316, or 10 dB
    // down. A ratio below 1 makes the exponent positive and raises the gain instead.
    const float exponent = p[1] > 0.0f ? (1.0f / p[1] - 1.0f) * 0.5f : 0.0f;
    const float mix = p[6];
    const float* side = state->sideChainBuffer;
    const size_t sideFloats = side ? duck.sideChainFloats : 0;
    for (unsigned int frame = 0; frame < length; ++frame)
    {
        // The floor keeps the detected level above zero, so the logarithm further down has
        // something to work on.
        float detected = 1e-11f;
        for (size_t c = 0; c < channels; ++c)
        {
            const size_t k = frame * channels + c;
            const float x = in[k];
            // Past the end of the side-chain buffer, or without one, the side chain counts as
            // silence.
            const float s = k < sideFloats ? side[k] : 0.0f;
            // Blends source and side chain: a mix of 0 listens to the input alone, 1 to the side
            // chain alone.
            const float v = x + mix * (s - x);
            detected = std::max(detected, v * v);
        }
        duck.envelope += (detected - duck.envelope) * (detected > duck.envelope ? attack : release) + 1e-16f;
        // The curve needs costly powers and logarithms, so it is worked out every eighth frame,
        // and the gain reaches each target in eight equal steps. The frame count lives in the
        // state, so this rhythm holds across blocks of any length.
        if (duck.frame % 8 == 0)
        {
            const float level = duck.envelope * threshold;
            float target;
            // Three zones: below the knee only the make-up gain applies, above it the full ratio
            // does, and a quadratic in decibels joins them. With a 10 dB knee the zones change at
            // levels 0.1 and 10.
            if (level < knee)
                target = makeUp;
            else if (level >= 1.0f / knee)
                target = makeUp * std::pow(level, exponent);
            else
            {
                // y is the distance in dB from the lower edge of the knee. With ratio 2 and a 10
                // dB knee, a level at the threshold gives y = 10 and a gain of 10^-0.0625 = 0.866.
                // At the upper edge y = 20 gives 10^-0.25, the same as the full-ratio branch, so
                // the curve has no jump.
                const float y = 10.0f * std::log10(level) + p[5];
                target = makeUp * std::pow(10.0f, y * y * exponent * 0.025f / (p[5] > 0.0f ? p[5] : 1.0f));
            }
            duck.gainStep = (target - duck.gain) / 8.0f;
        }
        ++duck.frame;
        duck.gain += duck.gainStep;
        for (size_t c = 0; c < channels; ++c)
            out[frame * channels + c] = in[frame * channels + c] * duck.gain;
    }
    return 0;
}

// The row number is the parameter index, both in DuckSetFloat and in the p array of DuckProcess,
// so rows may not be reordered on their own.
AudioEffectParameterDefinition s_DuckParameters[7] = {
    {"Threshold", "dB", "Sidechain threshold above which ducking is applied", -80.0f, 0.0f, -10.0f, 1.0f, 1.0f, {}},
    {"Ratio", "%", "Ducking ratio", 0.2f, 10.0f, 2.0f, 1.0f, 1.0f, {}},
    {"Attack Time", "s", "Attack time for sidechain level detector", 0.0f, 10.0f, 0.1f, 1.0f, 3.0f, {}},
    {"Release Time", "s", "Release time for sidechain level detector", 0.0f, 10.0f, 0.3f, 1.0f, 3.0f, {}},
    {"Make-up Gain", "dB", "Make-up gain", -80.0f, 40.0f, 0.0f, 1.0f, 1.0f, {}},
    {"Knee", "dB", "Sharpness of compression curve knee", 0.0f, 50.0f, 10.0f, 1.0f, 1.0f, {}},
    {"Sidechain Mix", "%", "Sidechain/source mix. If set to 100% the compressor detects level entirely from sidechain signal.", 0.0f, 1.0f, 1.0f, 100.0f,
        1.0f, {}},
};

// Fills in what the mixer's own effects have in common; callbacks and parameters not set here stay
// null or zero.
AudioEffectDefinition OwnEffect(const char* name, uint64_t flags, AudioEffectProcessCallback process)
{
    AudioEffectDefinition definition = {};
    definition.structSize = sizeof definition;
    definition.parameterStructSize = sizeof(AudioEffectParameterDefinition);
    definition.flags = flags;
    // Copies no terminator; the zeroed definition supplies it, so the name has to be shorter than
    // the field.
    std::memcpy(definition.name, name, std::strlen(name));
    definition.process = process;
    return definition;
}

// Indexes the table in OwnEffectHolder, so both must keep the same order.
enum OwnEffectKind
{
    kOwnDuck,
    kOwnReceive,
    kOwnSend,
    kOwnEmbeddedFader,
    kOwnVUFader,
};

// Builds the definitions on first use and keeps them for the rest of the program, so the returned
// reference stays valid.
const EffectDefinitionHolder& OwnEffectHolder(OwnEffectKind kind)
{
    static const EffectDefinitionHolder holders[] = {
        [] {
            // Both duck and receive carry the side-chain flag, which matches the two types Create
            // hands buffers to.
            AudioEffectDefinition duck = OwnEffect("Duck Volume", kAudioEffectSideChainTarget, &DuckProcess);
            duck.create = &DuckCreate;
            duck.release = &DuckRelease;
            duck.setFloatParameter = &DuckSetFloat;
            duck.getFloatBuffer = &DuckGetFloatBuffer;
            duck.parameterCount = 7;
            duck.parameters = s_DuckParameters;
            return EffectDefinitionHolder(duck);
        }(),
        EffectDefinitionHolder(OwnEffect("Receive", kAudioEffectSideChainTarget, &ReceiveProcess)),
        EffectDefinitionHolder(OwnEffect("Send", 0, &SendProcess)),
        EffectDefinitionHolder(OwnEffect("EmbeddedFader", 0, &FaderProcess)),
        EffectDefinitionHolder(OwnEffect("VUFader", 0, &FaderProcess)),
    };
    return holders[kind];
}

// ---- Reading the description. ----

struct ConstantCheck
{
    const uint8_t* begin;
    const uint8_t* end;

    // Tells whether count items of the given size fit between pointer and the end of the block. It
    // divides the bytes left instead of multiplying count by size, so a huge count cannot
    // overflow: 100 bytes left and 16-byte items allow at most 6.
    bool Holds(const void* pointer, uint64_t count, uint64_t size) const
    {
        const uint8_t* p = static_cast<const uint8_t*>(pointer);
        if (!p || p < begin || p > end)
            return false;
        return count <= static_cast<uint64_t>(end - p) / std::max<uint64_t>(size, 1);
    }
    template<class T>
    const T* Array(const int64_t& field, uint64_t count) const
    {
        // An empty array gives null, just like a bad one, so callers test the count before they
        // read null as a refusal.
        if (count == 0)
            return nullptr;
        const T* array = Resolve<T>(field);
        // An offset that wraps the address space lands outside the block as well.
        const int64_t distance = field;
        // Bounds the offset by the field's own place in the block before the resolved pointer is
        // accepted. A field at byte 64 of a 400-byte block may point from -64 to +336.
        const int64_t from = reinterpret_cast<const uint8_t*>(&field) - begin;
        if (distance < -from || distance > end - reinterpret_cast<const uint8_t*>(&field))
            return nullptr;
        return Holds(array, count, sizeof(T)) ? array : nullptr;
    }
    // count NUL-terminated strings, one after another, inside the block.
    bool Strings(const int64_t& field, uint32_t count) const
    {
        if (count == 0)
            return true;
        const char* text = Array<char>(field, 1);
        for (uint32_t i = 0; text && i < count; ++i)
        {
            const void* nul = std::memchr(text, 0, static_cast<size_t>(end - reinterpret_cast<const uint8_t*>(text)));
            if (!nul)
                return false;
            text = static_cast<const char*>(nul) + 1;
            // The last string may end exactly at the end of the block, but no further one can
            // start there.
            if (i + 1 < count && reinterpret_cast<const uint8_t*>(text) >= end)
                return false;
        }
        return text != nullptr;
    }
};

// Walks over index strings from the start, so the cost grows with the index. It has no bound of
// its own and relies on the string count checked by Validate.
const char* NthString(const int64_t& field, uint32_t index)
{
    const char* text = Resolve<char>(field);
    for (uint32_t i = 0; text && i < index; ++i)
        text += std::strlen(text) + 1;
    return text;
}

// No range check: the index must be below snapshotCount.
const AudioMixerSnapshotRecord& Snapshot(const AudioMixerConstant& constant, uint32_t index) { return Resolve<AudioMixerSnapshotRecord>(constant.snapshots)[index]; }

// Hands out zeroed memory, which Create relies on: pointers start null, flags clear and counters
// at 0. A size of 0 still asks for one byte, so an empty array gets a block of its own.
void* Allocate(const AudioMixerAllocator& allocator, size_t size)
{
    void* p = allocator.allocate(allocator.context, std::max<size_t>(size, 1), 16);
    std::memset(p, 0, std::max<size_t>(size, 1));
    return p;
}

template<class T>
T* AllocateArray(const AudioMixerAllocator& allocator, size_t count)
{
    return static_cast<T*>(Allocate(allocator, sizeof(T) * count));
}

// The default pair ignores the context and uses the audio memory label on both sides.
void* DefaultAllocate(void*, size_t size, size_t alignment) { return AllocateWithLabelDefaultOptions(size, kMemAudio, alignment, __FILE__, __LINE__); }
void DefaultFree(void*, void* pointer) { FreeWithLabel(pointer, kMemAudio); }

// Decides whether a unit is switched out. FMOD and plug-in effects are bypassed at mix level 0 or
// when the group or the effect asks for it. A send is bypassed only at level 0, whatever those
// flags say, and ducking, receive and embedded fader units never are.
bool IsBypassed(const AudioMixerEffectRecord& effect, float mixLevel, const AudioMixerGroupRecord& group)
{
    const bool byLevel = effect.type >= 0 || (effect.type == kEffectSend && mixLevel == 0.0f);
    return byLevel && (mixLevel == 0.0f || group.bypassEffects != 0 || effect.bypass != 0);
}

const AudioMixerGroupRecord* Groups(const AudioMixerMemory& memory) { return Resolve<AudioMixerGroupRecord>(memory.constant->groups); }
const AudioMixerEffectRecord* Effects(const AudioMixerMemory& memory) { return Resolve<AudioMixerEffectRecord>(memory.constant->effects); }
} // namespace

// Decibels to a gain factor through FastExp2, with -80 dB and below treated as full silence. 0 dB
// gives exactly 1 and -6 dB about 0.501.
float dBToLinear(float dB)
{
    if (dB <= -80.0f)
        return 0.0f;
    return FastExp2(std::max(dB * 0.05f * 3.3229959f, -127.0f));
}

const AudioMixerAllocator& GetDefaultAudioMixerAllocator()
{
    static const AudioMixerAllocator allocator = {&DefaultAllocate, &DefaultFree, nullptr};
    return allocator;
}

float AudioMixerFastExp2(float x) { return FastExp2(x); }

namespace
{
// log2 by the exponent and a quadratic of the mantissa in [1, 2).
float FastLog2(float x)
{
    // Written as a negated test so that NaN takes this path along with zero and negative input.
    if (!(x > 0.0f))
        return -127.0f;
    int exponent = 0;
    // frexp returns a mantissa in [0.5, 1), so it is doubled and the exponent lowered by one. For
    // x = 8 that is mantissa 1 and exponent 3, and the result is about 3.005.
    const float mantissa = std::frexp(x, &exponent) * 2.0f;
    return static_cast<float>(exponent - 1) + (-0.34484843f * mantissa + 2.02466578f) * mantissa - 1.67487759f;
}
} // namespace

// The per-step coefficient that closes the fraction a of a gap in b steps, which is 1 - (1 -
// a)^(1/b). For a = 0.75 and b = 2 it is about 0.5: half is left after one step and a quarter
// after two. A b of zero, below zero or NaN gives 1, a jump straight to the target.
float AudioSmoothingCoefficient(float a, float b)
{
    if (!(b > 0.0f))
        return 1.0f;
    return 1.0f - FastExp2(std::max(FastLog2(1.0f - a) / b, -127.0f));
}

namespace AudioMixerRuntime
{
// Checks each offset and index that Create and Update later follow unchecked, so a new field used
// there needs its check here. Tables are checked before the records inside them are read. The
// first failure is logged and ends the check.
bool Validate(const void* block, size_t size)
{
    auto refuse = [](const char* what) {
        ErrorStringFormat("Audio mixer description refused: %s lies outside it or does not hold.", what);
        return false;
    };
    if (!block || size < sizeof(AudioMixerConstant))
        return refuse("the header");
    const ConstantCheck check{static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + size};
    const AudioMixerConstant& c = *static_cast<const AudioMixerConstant*>(block);
    const uint32_t groups = c.groupCount;
    if (groups == 0 || !check.Array<AudioMixerGroupRecord>(c.groups, groups) || !check.Array<uint32_t>(c.groupGUIDs, uint64_t(groups) * 4))
        return refuse("the group table");
    if (!check.Strings(c.groupNames, groups))
        return refuse("the group names");
    if (c.snapshotCount == 0 || !check.Array<AudioMixerSnapshotRecord>(c.snapshots, c.snapshotCount))
        return refuse("the snapshot table");
    // Snapshot 0 sets the number of values for the whole mixer; each other snapshot must offer at
    // least that many, and value indices are measured against it.
    const uint32_t values = Snapshot(c, 0).valueCount;
    for (uint32_t s = 0; s < c.snapshotCount; ++s)
    {
        const AudioMixerSnapshotRecord& snapshot = Snapshot(c, s);
        if ((values && !check.Array<float>(snapshot.values, values)) ||
            (snapshot.overrideCount && (!check.Array<int32_t>(snapshot.overrideTypes, snapshot.overrideCount) ||
                                           !check.Array<uint32_t>(snapshot.overrideIndices, snapshot.overrideCount))))
            return refuse("a snapshot");
        for (uint32_t o = 0; o < snapshot.overrideCount; ++o)
            if (Resolve<uint32_t>(snapshot.overrideIndices)[o] >= values)
                return refuse("a snapshot override");
    }
    const AudioMixerGroupRecord* groupRecords = Resolve<AudioMixerGroupRecord>(c.groups);
    for (uint32_t g = 0; g < groups; ++g)
    {
        const AudioMixerGroupRecord& group = groupRecords[g];
        // Every group needs a volume and a pitch value, so a description without any values is
        // refused here at the latest.
        if (group.volumeIndex >= values || group.pitchIndex >= values)
            return refuse("a group value");
        // Parents lead to the master without a cycle.
        uint32_t at = g;
        // Climbs from each group towards group 0. A path without a cycle needs fewer steps than
        // there are groups, so reaching that count means a loop. The parent of group 0 itself is
        // not looked at.
        for (uint32_t steps = 0; at != 0; ++steps)
        {
            const int32_t parent = groupRecords[at].parent;
            if (parent < 0 || static_cast<uint32_t>(parent) >= groups || steps >= groups)
                return refuse("a group parent");
            at = static_cast<uint32_t>(parent);
        }
    }
    if (c.effectCount && !check.Array<AudioMixerEffectRecord>(c.effects, c.effectCount))
        return refuse("the effect table");
    uint32_t pluginNames = 0;
    for (uint32_t e = 0; e < c.effectCount; ++e)
    {
        const AudioMixerEffectRecord& effect = Resolve<AudioMixerEffectRecord>(c.effects)[e];
        // An effect reference is either -1 for none or the index of an existing effect.
        const auto index = [&](int32_t i) { return i == -1 || (i >= 0 && static_cast<uint32_t>(i) < c.effectCount); };
        if (effect.group >= groups || !index(effect.sendTarget) || !index(effect.dryReference) ||
            (effect.mixIndex != -1 && (effect.mixIndex < 0 || static_cast<uint32_t>(effect.mixIndex) >= values)))
            return refuse("an effect");
        if (effect.parameterCount && !check.Array<uint32_t>(effect.parameterIndices, effect.parameterCount))
            return refuse("effect parameters");
        for (uint32_t k = 0; k < effect.parameterCount; ++k)
            if (Resolve<uint32_t>(effect.parameterIndices)[k] >= values)
                return refuse("an effect parameter value");
        // The highest plug-in type sets how many names must be present: a type of 1002 needs
        // three.
        if (effect.type >= kEffectPluginBase)
            pluginNames = std::max<uint32_t>(pluginNames, static_cast<uint32_t>(effect.type - kEffectPluginBase) + 1);
    }
    if (!check.Strings(c.pluginEffectNames, pluginNames))
        return refuse("the plugin effect names");
    if (c.exposedCount && !check.Array<uint32_t>(c.exposedIndices, c.exposedCount))
        return refuse("the exposed values");
    for (uint32_t x = 0; x < c.exposedCount; ++x)
        if (Resolve<uint32_t>(c.exposedIndices)[x] >= values)
            return refuse("an exposed value");
    return true;
}

// Moves from start to target along one of six curves. At p = 0.25 from 0 to 1, type 0 (linear)
// gives 0.25, type 1 (smooth) 0.156, type 2 (square) 0.0625 and type 3 (root) 0.5. Type 4 is at
// the target as soon as p leaves 0, and type 5 stays at the start until p reaches 1. Any other
// type gives 0.
float Interpolate(int32_t type, float start, float target, float p)
{
    const float t = std::clamp(p, 0.0f, 1.0f);
    switch (type)
    {
        case 0: return start + p * (target - start);
        case 1: return start + (3.0f * t * t - 2.0f * t * t * t) * (target - start);
        case 2: return start + p * p * (target - start);
        case 3: return start + std::sqrt(p) * (target - start);
        case 4: return p <= 1e-9f ? start : target;
        case 5: return p < 1.0f ? start : target;
        default: return 0.0f;
    }
}

// Builds the whole graph with its units bypassed, then opens it and applies the chosen snapshot.
// Returns null for a null system or a refused block. A unit that cannot be made is logged and left
// null, and the rest of the mixer still works.
AudioMixerMemory* Create(const void* block, size_t size, FMOD::System* system, const AudioMixerAllocator& allocator, int32_t snapshot, bool suspendWhenSilent)
{
    if (!system || !Validate(block, size))
        return nullptr;
    const AudioMixerConstant& c = *static_cast<const AudioMixerConstant*>(block);
    const uint32_t groupCount = c.groupCount;
    const uint32_t effectCount = c.effectCount;
    AudioMixerMemory* memory = AllocateArray<AudioMixerMemory>(allocator, 1);
    // The block is kept by address, not copied, so it must outlive the instance.
    memory->constant = &c;
    memory->groupCount = groupCount;
    memory->effectCount = effectCount;
    // An index outside the table is moved to the nearest snapshot, so -1 starts with snapshot 0.
    // Validate has made sure there is at least one.
    memory->targetSnapshot = static_cast<uint32_t>(std::clamp<int64_t>(snapshot, 0, c.snapshotCount - 1));
    memory->groups = AllocateArray<FMOD::ChannelGroup*>(allocator, groupCount);
    memory->meters = AllocateArray<FMOD::DSP*>(allocator, groupCount);
    memory->faders = AllocateArray<AudioMixerFaderData>(allocator, groupCount);
    memory->meterData = AllocateArray<AudioMixerFaderData>(allocator, groupCount);
    memory->effects = AllocateArray<AudioMixerEffectRuntime>(allocator, effectCount);
    memory->groupMuted = AllocateArray<uint8_t>(allocator, groupCount);
    // A permanently muted group. GetGroupOutput hands it out for muted groups, so their sound
    // disappears there.
    MIXER_CHECK(system->createChannelGroup("MuteGroup", &memory->muteGroup));
    if (memory->muteGroup)
        MIXER_CHECK(memory->muteGroup->setMute(true));

    int rate = 0, outputChannels = 0;
    if (system->getSoftwareFormat(&rate, nullptr, &outputChannels, nullptr, nullptr, nullptr) != FMOD_OK)
    {
        rate = 48000;
        outputChannels = 8;
    }
    // The kit's own software format reports no channel count for the stereo mix.
    outputChannels = std::max(outputChannels, 2);
    memory->sampleRate = rate;
    unsigned int blockLength = 0;
    MIXER_CHECK(system->getDSPBufferSize(&blockLength, nullptr));

    const AudioMixerGroupRecord* groups = Resolve<AudioMixerGroupRecord>(c.groups);
    for (uint32_t g = 0; g < groupCount; ++g)
    {
        MIXER_CHECK(system->createChannelGroup(NthString(c.groupNames, g), &memory->groups[g]));
        // At first each group's VU fader is the one to apply the gain; an embedded fader found
        // later takes that job over.
        memory->meterData[g].flags = kMixerFaderApplyGain;
        // Gains start at 1 (0 dB): a group's first move ramps from its full level, not up from silence.
        memory->meterData[g].targetGain = 1.0f;
        memory->meterData[g].currentGain = 1.0f;
        memory->faders[g].targetGain = 1.0f;
        memory->faders[g].currentGain = 1.0f;
        // Only the master is metered, and its record is also the one that watches for silence.
        if (g == 0)
        {
            InitMeter(memory->meterData[0], rate);
            memory->meterData[0].flags |= kMixerFaderMeter;
        }
    }
    // The master starts below the muted group, so the mixer stays silent until AttachToOutput
    // moves it elsewhere.
    if (memory->muteGroup && memory->groups[0])
        MIXER_CHECK(memory->muteGroup->addGroup(memory->groups[0]));
    // Parents are linked in a second pass because a parent may have a higher index than its child.
    for (uint32_t g = 1; g < groupCount; ++g)
        if (FMOD::ChannelGroup* parent = memory->groups[groups[g].parent]; parent && memory->groups[g])
            MIXER_CHECK(parent->addGroup(memory->groups[g]));

    // Side-chain buffers, handed out in effect order to the effects that read one.
    const AudioMixerEffectRecord* effects = Resolve<AudioMixerEffectRecord>(c.effects);
    // One buffer holds one mixing block for all output channels, for example 1024 * 2 = 2048
    // floats in stereo.
    const uint32_t bufferFloats = blockLength * static_cast<uint32_t>(outputChannels);
    memory->sideChainPool = AllocateArray<float>(allocator, static_cast<size_t>(c.sideChainBufferCount) * bufferFloats);
    uint32_t nextBuffer = 0;
    // Buffers are handed out before any unit is made, because a send may stand earlier in the
    // table than the effect it feeds.
    for (uint32_t e = 0; e < effectCount; ++e)
    {
        const AudioMixerEffectRecord& effect = effects[e];
        bool target = effect.type == kEffectDuckVolume || effect.type == kEffectReceive;
        if (effect.type >= kEffectPluginBase)
        {
            const EffectDefinitionHolder plugin = FindEffectPlugin(NthString(c.pluginEffectNames, static_cast<uint32_t>(effect.type - kEffectPluginBase)));
            target = plugin.GetDefinition() && (plugin.GetDefinition()->flags & kAudioEffectSideChainTarget);
        }
        // Once the counted buffers are used up, further targets get none and sends to them are
        // left out.
        if (target && nextBuffer < c.sideChainBufferCount)
        {
            memory->effects[e].buffer = memory->sideChainPool + static_cast<size_t>(nextBuffer++) * bufferFloats;
            memory->effects[e].bufferFloats = bufferFloats;
        }
    }

    for (uint32_t e = 0; e < effectCount; ++e)
    {
        const AudioMixerEffectRecord& effect = effects[e];
        AudioMixerEffectRuntime& runtime = memory->effects[e];
        FMOD::ChannelGroup* group = memory->groups[effect.group];
        int32_t kitType = 0;
        bool skipped = false;
        // Makes one of the mixer's own units and adds it to its group, bypassed until the graph is
        // complete. The data pointer leads into the instance's arrays, so those may not move or be
        // freed while the unit lives.
        auto own = [&](OwnEffectKind kind, void* data) {
            runtime.dsp = CreateEffectDSP(OwnEffectHolder(kind), system, data, runtime.buffer, nullptr, nullptr);
            if (runtime.dsp)
            {
                MIXER_CHECK(runtime.dsp->setBypass(true));
                if (group)
                    MIXER_CHECK(group->addDSP(runtime.dsp, nullptr));
            }
        };
        if (effect.type == kEffectDuckVolume)
            own(kOwnDuck, &runtime);
        else if (effect.type == kEffectReceive)
            own(kOwnReceive, &runtime);
        else if (effect.type == kEffectSend)
        {
            // A send whose target has no buffer has nowhere to write, so it gets no unit and no
            // error.
            if (effect.sendTarget != -1 && memory->effects[effect.sendTarget].buffer)
            {
                runtime.buffer = memory->effects[effect.sendTarget].buffer;
                runtime.bufferFloats = memory->effects[effect.sendTarget].bufferFloats;
                own(kOwnSend, &runtime);
            }
            else
                skipped = true;
        }
        else if (effect.type == kEffectEmbeddedFader)
        {
            // Moves the gain from the VU fader to this unit by swapping the flag between their
            // records. Leaving it set on both would apply the group's volume twice.
            AudioMixerFaderData& fader = memory->faders[effect.group];
            own(kOwnEmbeddedFader, &fader);
            InitMeter(fader, rate);
            fader.flags |= kMixerFaderApplyGain;
            memory->meterData[effect.group].flags &= ~kMixerFaderApplyGain;
        }
        else if (effect.type < kEffectPluginBase)
        {
            // A remaining negative type becomes FMOD's plain mixer unit; other numbers are passed
            // on as they are.
            kitType = effect.type < 0 ? FMOD_DSP_TYPE_MIXER : effect.type;
            if (system->createDSPByType(static_cast<FMOD_DSP_TYPE>(kitType), &runtime.dsp) != FMOD_OK)
            {
                runtime.dsp = nullptr;
                ErrorString("Could not initialise internal audio effect");
            }
            else if (group)
                MIXER_CHECK(group->addDSP(runtime.dsp, nullptr));
        }
        else
        {
            const char* name = NthString(c.pluginEffectNames, static_cast<uint32_t>(effect.type - kEffectPluginBase));
            const EffectDefinitionHolder plugin = FindEffectPlugin(name);
            if (plugin.IsValid())
                runtime.dsp = CreateEffectDSP(plugin, system, &runtime, runtime.buffer, nullptr, nullptr);
            if (!runtime.dsp)
            {
                ErrorStringFormat("Audio effect %s could not be found. Check that the project contains the correct native audio plugin libraries and that the importer settings are set up correctly.",
                    plugin.IsValid() ? plugin.GetName() : name);
                // Only a plug-in nobody registered is skipped; one whose unit failed is also reported as such.
                skipped = !plugin.IsValid();
            }
            else if (group)
                MIXER_CHECK(group->addDSP(runtime.dsp, nullptr));
        }
        if (!skipped && !runtime.dsp)
            ErrorStringFormat("AudioMixer: Instantiation of DSP effect of type %d failed. The target platform does not seem to support it.\n", kitType);
    }

    // A group needs a VU fader if that still applies its gain or if it is metered. A group with an
    // embedded fader therefore gets none, except the master, which keeps its meter.
    for (uint32_t g = 0; g < groupCount; ++g)
        if ((memory->meterData[g].flags & (kMixerFaderApplyGain | kMixerFaderMeter)) && memory->groups[g])
        {
            memory->meters[g] = CreateEffectDSP(OwnEffectHolder(kOwnVUFader), system, &memory->meterData[g], nullptr, nullptr, nullptr);
            if (memory->meters[g])
            {
                MIXER_CHECK(memory->meters[g]->setBypass(true));
                MIXER_CHECK(memory->groups[g]->addDSP(memory->meters[g], nullptr));
            }
        }

    // Effects with a mix level get a dry path beside them: their input straight to their output.
    for (uint32_t e = 0; e < effectCount; ++e)
    {
        // Runs once all units are in place, because it connects a unit's present neighbours. Send,
        // receive and ducking units are left out, as are effects without a mix value.
        AudioMixerEffectRuntime& runtime = memory->effects[e];
        runtime.mixLevel = runtime.dsp ? 1.0f : 0.0f;
        if (!runtime.dsp || effects[e].type < kEffectEmbeddedFader || effects[e].mixIndex == -1)
            continue;
        FMOD::DSP* input = nullptr;
        FMOD::DSP* output = nullptr;
        MIXER_CHECK(runtime.dsp->getInput(0, &input, nullptr));
        MIXER_CHECK(runtime.dsp->getOutput(0, &output, &runtime.wet));
        if (input && output)
            MIXER_CHECK(output->addInput(input, &runtime.dry));
    }

    const uint32_t values = Snapshot(c, 0).valueCount;
    memory->valueCount = values;
    memory->startValues = AllocateArray<float>(allocator, values);
    memory->currentValues = AllocateArray<float>(allocator, values);
    memory->previousValues = AllocateArray<float>(allocator, values);
    memory->changed = AllocateArray<uint8_t>(allocator, values);
    memory->blendTargets = AllocateArray<float>(allocator, values);
    memory->exposedOverrides = AllocateArray<float>(allocator, c.exposedCount);
    // No real value equals this marker, so the first Update sees each value as changed and pushes
    // it.
    std::fill(memory->previousValues, memory->previousValues + values, kMinusInfinity);
    std::fill(memory->exposedOverrides, memory->exposedOverrides + c.exposedCount, kMinusInfinity);
    memory->progress = 1.0f;
    memory->duration = 0.0f;
    memory->blendMode = false;
    if (values)
        std::memcpy(memory->startValues, Resolve<float>(Snapshot(c, 0).values), sizeof(float) * values);

    // Has to come before the Update below, which may bypass some of these units again because of
    // their mix level or flags.
    for (uint32_t e = 0; e < effectCount; ++e)
        if (memory->effects[e].dsp)
            MIXER_CHECK(memory->effects[e].dsp->setBypass(false));
    for (uint32_t g = 0; g < groupCount; ++g)
        if (memory->meters[g])
            MIXER_CHECK(memory->meters[g]->setBypass(false));
    if (suspendWhenSilent)
        memory->meterData[0].flags |= kMixerFaderDetectSilence;
    // With a duration of 0 the progress is 1, so the chosen snapshot applies at once. The level is
    // still 0 and the threshold very high, so a mixer that watches for silence starts out
    // suspended unless something is already playing in it.
    Update(*memory, system, 0.0f, 10000.0f);
    return memory;
}

// One step of the mixer: blend the values, lay the exposed overrides on top, find what changed,
// push only that, then decide on sleep. The order matters because each stage reads the result of
// the one before.
void Update(AudioMixerMemory& memory, FMOD::System*, float elapsed, float silenceThreshold)
{
    const AudioMixerConstant& c = *memory.constant;
    // With a duration of 2 and an elapsed time of 0.5, progress grows by 0.25. A duration of 0
    // completes the transition at once.
    memory.progress = memory.duration > 0.0f ? memory.progress + elapsed / memory.duration : 1.0f;
    memory.progress = std::min(memory.progress, 1.0f);
    const float p = memory.progress;
    const uint32_t values = memory.valueCount;
    float* current = memory.currentValues;
    const float* start = memory.startValues;
    if (memory.blendMode)
    {
        // Blend mode heads for a prepared set of targets, always in a straight line; snapshot
        // curves and their overrides play no part.
        for (uint32_t i = 0; i < values; ++i)
            current[i] = start[i] == memory.blendTargets[i] ? start[i] : start[i] + p * (memory.blendTargets[i] - start[i]);
    }
    else
    {
        const AudioMixerSnapshotRecord& snapshot = Snapshot(c, memory.targetSnapshot);
        const float* target = Resolve<float>(snapshot.values);
        for (uint32_t i = 0; i < values; ++i)
            current[i] = start[i] == target[i] ? target[i] : Interpolate(snapshot.transitionType, start[i], target[i], p);
        const int32_t* types = Resolve<int32_t>(snapshot.overrideTypes);
        const uint32_t* indices = Resolve<uint32_t>(snapshot.overrideIndices);
        // The first loop has already filled these values with the snapshot's common curve; here
        // they are worked out again with their own.
        for (uint32_t o = 0; o < snapshot.overrideCount; ++o)
        {
            const uint32_t i = indices[o];
            current[i] = start[i] == target[i] ? target[i] : Interpolate(types[o], start[i], target[i], p);
        }
    }
    const uint32_t* exposed = Resolve<uint32_t>(c.exposedIndices);
    // Overrides come last, so they win over snapshots and blends. The start values are left alone,
    // so once an override is back at the marker, the blended value returns on the next Update.
    for (uint32_t x = 0; x < c.exposedCount; ++x)
        if (memory.exposedOverrides[x] != kMinusInfinity)
            current[exposed[x]] = memory.exposedOverrides[x];
    for (uint32_t i = 0; i < values; ++i)
        memory.changed[i] = current[i] != memory.previousValues[i];

    const AudioMixerGroupRecord* groups = Groups(memory);
    for (uint32_t g = 0; g < memory.groupCount; ++g)
    {
        const AudioMixerGroupRecord& group = groups[g];
        if (memory.changed[group.volumeIndex])
        {
            const float gain = dBToLinear(current[group.volumeIndex]);
            // Picks the record whose unit applies the gain, the same choice Create made with the
            // flags.
            AudioMixerFaderData& record = (memory.faders[g].flags & kMixerFaderApplyGain) ? memory.faders[g] : memory.meterData[g];
            record.targetGain.store(gain, std::memory_order_relaxed);
            if (memory.groups[g])
                MIXER_CHECK(memory.groups[g]->setAudibilityFactor(gain));
        }
        if (memory.changed[group.pitchIndex] && memory.groups[g])
            MIXER_CHECK(memory.groups[g]->setPitch(current[group.pitchIndex]));
    }

    const AudioMixerEffectRecord* effects = Effects(memory);
    for (uint32_t e = 0; e < memory.effectCount; ++e)
    {
        const AudioMixerEffectRecord& effect = effects[e];
        AudioMixerEffectRuntime& runtime = memory.effects[e];
        if (!runtime.dsp)
            continue;
        if (effect.mixIndex != -1 && memory.changed[effect.mixIndex])
        {
            const float level = dBToLinear(current[effect.mixIndex]);
            runtime.mixLevel.store(level, std::memory_order_relaxed);
            // Wet and dry paths share the signal: at level 0.25 and without a dry reference, the
            // effect's output counts 0.25 and the untouched input 0.75.
            if (runtime.wet)
                MIXER_CHECK(runtime.wet->setMix(level));
            if (runtime.dry)
            {
                float reference = 1.0f;
                if (effect.dryReference != -1 && memory.effects[effect.dryReference].dry)
                    reference = dBToLinear(memory.effects[effect.dryReference].mixLevel.load(std::memory_order_relaxed));
                MIXER_CHECK(runtime.dry->setMix((1.0f - level) * reference));
            }
            const bool bypass = IsBypassed(effect, level, groups[effect.group]);
            bool was = false;
            // Asks for the present state first, so the unit is touched only when the answer
            // differs.
            if (runtime.dsp->getBypass(&was) == FMOD_OK && was != bypass)
                MIXER_CHECK(runtime.dsp->setBypass(bypass));
        }
        const uint32_t* parameters = Resolve<uint32_t>(effect.parameterIndices);
        for (uint32_t k = 0; k < effect.parameterCount; ++k)
            if (memory.changed[parameters[k]])
            {
                const FMOD_RESULT result = runtime.dsp->setParameter(static_cast<int>(k), current[parameters[k]]);
                // A value the unit rejects as an invalid float is dropped without a log entry;
                // other errors are reported.
                if (result != FMOD_ERR_INVALID_FLOAT)
                    MIXER_CHECK(result);
            }
    }
    // Only now, after groups and effects have read the change flags, do the current values become
    // the old ones.
    std::memcpy(memory.previousValues, current, sizeof(float) * values);

    AudioMixerFaderData& master = memory.meterData[0];
    // Anything playing below the master wakes the mixer and renews its grace period. Otherwise it
    // sleeps once the smoothed level is below the threshold and the counter has run down to 0.
    if (IsAnyChannelPlaying(memory.groups[0]))
        SetSuspended(memory, false);
    else if ((master.flags.load(std::memory_order_relaxed) & kMixerFaderDetectSilence) &&
             master.silenceLevel.load(std::memory_order_relaxed) < silenceThreshold && master.suspendCounter.load(std::memory_order_relaxed) == 0)
    {
        // -1 keeps this branch from being taken again on each later Update; SetSuspended sets a
        // new count once the mixer is awake with something playing.
        master.suspendCounter.store(-1, std::memory_order_relaxed);
        SetSuspended(memory, true);
    }
}

// Takes down what Create built; it needs the same allocator, and a null instance is ignored. The
// description block stays with its owner.
void Destroy(AudioMixerMemory* memory, FMOD::System* system, const AudioMixerAllocator& allocator)
{
    if (!memory)
        return;
    for (uint32_t e = 0; e < memory->effectCount; ++e)
        if (memory->effects[e].dsp)
            MIXER_CHECK(memory->effects[e].dsp->release());
    for (uint32_t g = 0; g < memory->groupCount; ++g)
        if (memory->meters[g])
            MIXER_CHECK(memory->meters[g]->release());
    for (uint32_t g = 0; g < memory->groupCount; ++g)
        if (memory->groups[g])
            MIXER_CHECK(memory->groups[g]->release());
    if (memory->muteGroup)
        MIXER_CHECK(memory->muteGroup->release());
    // FMOD gets an update before the arrays are freed, because its units were given pointers into
    // them.
    if (system)
        MIXER_CHECK(system->update());
    // Has to name each array that Create allocates; one added there must be added here as well.
    void* arrays[] = {memory->groups, memory->meters, memory->faders, memory->meterData, memory->effects, memory->startValues, memory->currentValues,
        memory->previousValues, memory->changed, memory->exposedOverrides, memory->blendTargets, memory->groupMuted, memory->sideChainPool};
    for (void* array : arrays)
        allocator.free(allocator.context, array);
    allocator.free(allocator.context, memory);
}

// Moves the master group below the given output, away from the muted group it started in. A null
// output changes nothing.
void AttachToOutput(AudioMixerMemory& memory, FMOD::ChannelGroup* output)
{
    if (output && memory.groups[0])
        MIXER_CHECK(output->addGroup(memory.groups[0]));
}

// Compares all four words with each group in turn and returns -1 if none match.
int32_t FindGroupIndex(const AudioMixerMemory& memory, const uint32_t (&guid)[4])
{
    const uint32_t* guids = Resolve<uint32_t>(memory.constant->groupGUIDs);
    for (uint32_t g = 0; g < memory.groupCount; ++g)
        if (std::equal(guid, guid + 4, guids + g * 4))
            return static_cast<int32_t>(g);
    return -1;
}

// Where a sound for this group should play, or null if the mixer has no such group. The answer
// depends on the mute state at the time, so a channel routed earlier keeps its old group until it
// is routed again.
FMOD::ChannelGroup* GetGroupOutput(const AudioMixerMemory& memory, const uint32_t (&guid)[4])
{
    const int32_t index = FindGroupIndex(memory, guid);
    if (index < 0)
        return nullptr;
    return memory.groupMuted[index] ? memory.muteGroup : memory.groups[index];
}

// Records the mute for GetGroupOutput and passes it on to the group's plug-in effects. It moves no
// channels, and an unknown group index is ignored.
void SetGroupMuted(AudioMixerMemory& memory, uint32_t group, bool muted)
{
    if (group >= memory.groupCount)
        return;
    memory.groupMuted[group] = muted;
    const AudioMixerEffectRecord* effects = Effects(memory);
    for (uint32_t e = 0; e < memory.effectCount; ++e)
    {
        if (effects[e].group != group || effects[e].type < 0 || !memory.effects[e].dsp)
            continue;
        void* data = nullptr;
        // Only plug-in effects carry an effect state; the kit's own units answer none.
        if (memory.effects[e].dsp->getUserData(&data) == FMOD_OK && data && effects[e].type >= kEffectPluginBase)
        {
            AudioEffectState* state = static_cast<AudioEffectState*>(data);
            // Only this one bit follows the mute; the other state flags are kept.
            state->flags = muted ? (state->flags | 4u) : (state->flags & ~4u);
        }
    }
}

// Sets the bypass of every unit afresh. Update looks at it only when a mix value has changed, so
// effects without a mix value are reached only here.
void UpdateBypass(AudioMixerMemory& memory)
{
    const AudioMixerEffectRecord* effects = Effects(memory);
    const AudioMixerGroupRecord* groups = Groups(memory);
    for (uint32_t e = 0; e < memory.effectCount; ++e)
        if (memory.effects[e].dsp)
            MIXER_CHECK(memory.effects[e].dsp->setBypass(IsBypassed(effects[e], memory.effects[e].mixLevel.load(std::memory_order_relaxed), groups[effects[e].group])));
}

// Puts the whole mixer to sleep or wakes it through the head unit of the master group. Does
// nothing if that unit cannot be had.
void SetSuspended(AudioMixerMemory& memory, bool suspend)
{
    FMOD::DSP* head = nullptr;
    if (!memory.groups[0] || memory.groups[0]->getDSPHead(&head) != FMOD_OK || !head)
        return;
    bool active = false;
    MIXER_CHECK(head->getActive(&active));
    // Asking an active mixer to stay awake sets the counter to one second's worth of frames.
    // Update does so on each pass while something plays, so the countdown really starts when the
    // last sound ends. A mixer that was asleep is only woken here and gets its count on the next
    // call.
    if (active && !suspend)
    {
        FMOD::System* system = nullptr;
        int rate = 0;
        if (head->getSystemObject(&system) == FMOD_OK && system && system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr) == FMOD_OK)
            memory.meterData[0].suspendCounter.store(rate, std::memory_order_relaxed);
    }
    MIXER_CHECK(head->setActive(!suspend));
}

// Searches the group's own channels first and then its subgroups, stopping at the first playing
// channel. A null group, or a call that fails, counts as not playing.
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group)
{
    if (!group)
        return false;
    int channels = 0;
    group->getNumChannels(&channels);
    for (int i = 0; i < channels; ++i)
    {
        FMOD::Channel* channel = nullptr;
        bool playing = false;
        if (group->getChannel(i, &channel) == FMOD_OK && channel && channel->isPlaying(&playing) == FMOD_OK && playing)
            return true;
    }
    int subgroups = 0;
    group->getNumGroups(&subgroups);
    for (int i = 0; i < subgroups; ++i)
    {
        FMOD::ChannelGroup* child = nullptr;
        if (group->getGroup(i, &child) == FMOD_OK && IsAnyChannelPlaying(child))
            return true;
    }
    return false;
}
} // namespace AudioMixerRuntime
