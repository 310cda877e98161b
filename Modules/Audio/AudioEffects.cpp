/*
 * Plug-in effect definitions are copied into reference-counted records and turned into kit DSPs
 * whose callbacks forward to the plug-in's functions. GetEffectDefinitions brings the manager's
 * list in line with the registered plug-ins, the find functions return holders from it, and
 * CreateEffectDSP makes a DSP from a holder. A plug-in DSP has its own AudioEffectState, passed as
 * user data, through which the bridge callbacks reach the record and its definition. The state
 * counts as an owner of the record, so the record outlives its list entry while a DSP still uses
 * it. BridgeRelease frees the state and gives that reference back.
 */
#include "Modules/Audio/AudioEffects.h"

#include <algorithm>
#include <cstring>

#include "Modules/Audio/AudioManager.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Player/PluginEvents.h"

// Holds what the kit is given pointers to: description.paramdesc points into kitParameters, whose
// descriptions point at the strings in texts. The record must therefore stay in place while a
// holder or an effect state refers to it, so it is shared by pointer and not copied.
struct AudioEffectRecord
{
    FMOD_DSP_DESCRIPTION description;
    AudioEffectDefinition definition;
    dynamic_array<AudioEffectParameterDefinition> parameters{kMemAudio};
    dynamic_array<FMOD_DSP_PARAMETERDESC> kitParameters{kMemAudio};
    // Heap copies of the parameter descriptions, owned by the record.
    dynamic_array<char*> texts{kMemAudio};
    // Starts at 1 for the holder that builds the record; each further holder and each effect state
    // adds one.
    std::atomic<int32_t> references{1};
};

namespace
{
const uint32_t kInterfaceVersion = 0x10400;

// Relaxed order is enough because the caller already has access through a counted reference. Null
// is allowed, for empty holders and kit effects.
void RetainRecord(AudioEffectRecord* record)
{
    if (record)
        record->references.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the decrement: at 2 this call leaves the record alone, at 1
// it held the last reference and deletes it. Acquire-release order makes the other owners' writes
// visible before the deletion.
void ReleaseRecord(AudioEffectRecord* record)
{
    if (!record || record->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The array frees only its own storage, not the strings its pointers lead to.
    for (char* text : record->texts)
        FreeWithLabel(text, kMemAudio);
    OrvixDelete(record, kMemAudio);
}

FMOD_RESULT Answer(int result) { return result == 0 ? FMOD_OK : FMOD_ERR_UNSUPPORTED; }

// Null when the DSP carries no state, which the bridge callbacks answer with an invalid handle.
AudioEffectState* StateOf(FMOD_DSP_STATE* kit)
{
    void* data = nullptr;
    if (!kit || !kit->instance || kit->instance->getUserData(&data) != FMOD_OK)
        return nullptr;
    return static_cast<AudioEffectState*>(data);
}

// The plug-in sees the clock, rate and block length of the block it is about to process.
void Refresh(AudioEffectState& state)
{
    AudioDSPState& shared = GetAudioDSPState();
    state.sampleRate = static_cast<uint32_t>(shared.outputSampleRate);
    state.dspClock = shared.dspClock.load(std::memory_order_relaxed);
    state.dspBufferLength = static_cast<uint32_t>(shared.dspBufferLength);
    // Bits 0 and 1 follow the process-wide flags and the others are kept, so the side-chain mark
    // survives: state flags 8 with shared flags 1 give 9.
    state.flags = (state.flags & ~3u) | (shared.flags & 3u);
}

void SetIdentity(float (&matrix)[16])
{
    std::fill(matrix, matrix + 16, 0.0f);
    // The diagonal of a 4x4 matrix sits at 0, 5, 10 and 15.
    for (int i = 0; i < 4; ++i)
        matrix[i * 5] = 1.0f;
}

FMOD_RESULT BridgeCreate(FMOD_DSP_STATE* kit)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    Refresh(*state);
    const AudioEffectDefinition& definition = state->record->definition;
    if (definition.flags & kAudioEffectSpatializer)
    {
        // Made before the definition's create function runs, so that the plug-in finds the block
        // in place there. Only spatializers get one; for the others the pointer stays null.
        state->spatializerData = static_cast<AudioEffectSpatializerData*>(AllocateWithLabelDefaultOptions(sizeof(AudioEffectSpatializerData), kMemAudio, 16, __FILE__, __LINE__));
        std::memset(state->spatializerData, 0, sizeof(AudioEffectSpatializerData));
        SetIdentity(state->spatializerData->listenerMatrix);
        SetIdentity(state->spatializerData->sourceMatrix);
    }
    // A callback the definition leaves out counts as success here and in the other bridge
    // functions.
    const int result = definition.create ? definition.create(state) : 0;
    kit->plugindata = state;
    return Answer(result);
}

FMOD_RESULT BridgeRelease(FMOD_DSP_STATE* kit)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    // Detached first, so that a later callback on this DSP finds no state instead of freed memory.
    kit->instance->setUserData(nullptr);
    const AudioEffectDefinition& definition = state->record->definition;
    // The plug-in's release function still needs the state, its spatializer data and the record,
    // so they are freed only after it returns.
    const int result = definition.release ? definition.release(state) : 0;
    if (state->spatializerData)
        FreeWithLabel(state->spatializerData, kMemAudio);
    // This may delete the record, and the definition above is a reference into it: nothing may
    // read the definition from here on.
    ReleaseRecord(state->record);
    FreeWithLabel(state, kMemAudio);
    return Answer(result);
}

FMOD_RESULT BridgeReset(FMOD_DSP_STATE* kit)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    return Answer(state->record->definition.reset ? state->record->definition.reset(state) : 0);
}

// Runs the plug-in on one block, with the side-chain buffer and the block clock kept in step
// around the call.
FMOD_RESULT BridgeRead(FMOD_DSP_STATE* kit, float* in, float* out, unsigned int length, int inChannels, int outChannels)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    // Must come before the clock comparison below, which needs this block's time.
    Refresh(*state);
    const AudioEffectDefinition& definition = state->record->definition;
    // A side-chain target reads what the senders of this block wrote; when a block was skipped, what the
    // buffer holds belongs to another time and is dropped first.
    const bool sideChain = (state->flags & 8u) && state->sideChainBuffer;
    // A negative channel count is taken as 0, since converted to size_t it would become a huge
    // size. A block of 1024 frames with 2 channels gives 2048 floats.
    const size_t sideChainFloats = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 0));
    // True when this block starts exactly one block after the last one processed: with a previous
    // clock of 4096 and a length of 1024, only 5120 is contiguous.
    const bool contiguous = state->dspClock - state->previousDSPClock == length;
    if (sideChain && !contiguous)
        std::memset(state->sideChainBuffer, 0, sideChainFloats * sizeof(float));
    const int result = definition.process ? definition.process(state, in, out, length, inChannels, outChannels) : 0;
    // The senders' data has been used, so the next contiguous block starts from silence rather
    // than hearing it again.
    if (sideChain && contiguous)
        std::memset(state->sideChainBuffer, 0, sideChainFloats * sizeof(float));
    // Stored after the call, so that during processing the plug-in can still see when its last
    // block was.
    state->previousDSPClock = state->dspClock;
    return Answer(result);
}

FMOD_RESULT BridgeSetPosition(FMOD_DSP_STATE* kit, unsigned int position)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    return Answer(state->record->definition.setPosition ? state->record->definition.setPosition(state, position) : 0);
}

FMOD_RESULT BridgeSetParameter(FMOD_DSP_STATE* kit, int index, float value)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    return Answer(state->record->definition.setFloatParameter ? state->record->definition.setFloatParameter(state, index, value) : 0);
}

FMOD_RESULT BridgeGetParameter(FMOD_DSP_STATE* kit, int index, float* value, char* text)
{
    AudioEffectState* state = StateOf(kit);
    if (!state)
        return FMOD_ERR_INVALID_HANDLE;
    return Answer(state->record->definition.getFloatParameter ? state->record->definition.getFloatParameter(state, index, value, text) : 0);
}

void CopyText(char* to, const char* from, size_t size)
{
    // Plug-in texts sit in fixed arrays and may fill them without a terminator.
    std::memset(to, 0, size);
    // At most size - 1 characters are copied and the zeroed rest terminates them: a full 16-byte
    // name keeps its first 15.
    std::memcpy(to, from, strnlen(from, size - 1));
}

} // namespace

// Builds the record once; holders copied from this one share it. The arrays get their final size
// before pointers into them are handed out, since growing them later could move them and leave the
// kit's description pointing at old storage.
EffectDefinitionHolder::EffectDefinitionHolder(const AudioEffectDefinition& definition)
{
    AudioEffectRecord* record = OrvixNew<AudioEffectRecord>(kMemAudio);
    record->definition = definition;
    // The definition's own name fits the kit's 32 characters; a plug-in that left no terminator is cut.
    record->definition.name[sizeof record->definition.name - 1] = '\0';
    // A definition with a count but no parameter array is treated as having no parameters.
    const uint32_t count = definition.parameters ? definition.parameterCount : 0;
    record->parameters.resize_uninitialized(count);
    record->kitParameters.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const AudioEffectParameterDefinition& parameter = definition.parameters[i];
        record->parameters[i] = parameter;
        FMOD_DSP_PARAMETERDESC& kit = record->kitParameters[i];
        std::memset(&kit, 0, sizeof kit);
        kit.min = parameter.min;
        kit.max = parameter.max;
        kit.defaultval = parameter.defaultValue;
        CopyText(kit.name, parameter.name, sizeof kit.name);
        CopyText(kit.label, parameter.unit, sizeof kit.label);
        // A missing description becomes an empty string, so the kit gets a valid pointer for each
        // parameter.
        const char* text = parameter.description ? parameter.description : "";
        char* copy = static_cast<char*>(AllocateWithLabelDefaultOptions(std::strlen(text) + 1, kMemAudio, 16, __FILE__, __LINE__));
        std::memcpy(copy, text, std::strlen(text) + 1);
        record->texts.push_back(copy);
        kit.description = copy;
    }
    // The copied definition now refers to the record's own parameter array instead of the
    // plug-in's.
    record->definition.parameters = record->parameters.data();
    record->definition.parameterCount = count;
    FMOD_DSP_DESCRIPTION& description = record->description;
    std::memset(&description, 0, sizeof description);
    CopyText(description.name, record->definition.name, sizeof description.name);
    description.numparameters = static_cast<int>(count);
    description.paramdesc = record->kitParameters.data();
    description.create = &BridgeCreate;
    description.release = &BridgeRelease;
    description.reset = &BridgeReset;
    description.read = &BridgeRead;
    description.setposition = &BridgeSetPosition;
    description.setparameter = &BridgeSetParameter;
    description.getparameter = &BridgeGetParameter;
    m_Record = record;
}

EffectDefinitionHolder::EffectDefinitionHolder(const EffectDefinitionHolder& other)
    : m_Record(other.m_Record), m_Seen(other.m_Seen), m_KitType(other.m_KitType)
{
    RetainRecord(m_Record);
}

// Retaining before releasing makes self-assignment work: with a single reference the count goes
// from 1 to 2 and back, where the other order would delete the record first. The removal loop in
// GetEffectDefinitions relies on this for the last entry.
EffectDefinitionHolder& EffectDefinitionHolder::operator=(const EffectDefinitionHolder& other)
{
    RetainRecord(other.m_Record);
    ReleaseRecord(m_Record);
    m_Record = other.m_Record;
    m_Seen = other.m_Seen;
    m_KitType = other.m_KitType;
    return *this;
}

EffectDefinitionHolder::~EffectDefinitionHolder() { ReleaseRecord(m_Record); }

const AudioEffectDefinition* EffectDefinitionHolder::GetDefinition() const { return m_Record ? &m_Record->definition : nullptr; }
const char* EffectDefinitionHolder::GetName() const { return m_Record ? m_Record->definition.name : ""; }

const AudioEffectDefinition& GetEffectDefinitionOf(const AudioEffectState& state) { return state.record->definition; }

FMOD::DSP* CreateEffectDSP(const EffectDefinitionHolder& holder, FMOD::System* system, void* effectData, float* sideChainBuffer, void* effectData2,
    AudioEffectSpatializerData** spatializerData)
{
    if (!system)
        return nullptr;
    FMOD::DSP* dsp = nullptr;
    // The kit's own effects need neither a record nor a state.
    if (holder.m_KitType != 0)
        return system->createDSPByType(static_cast<FMOD_DSP_TYPE>(holder.m_KitType), &dsp) == FMOD_OK ? dsp : nullptr;
    AudioEffectRecord* record = holder.m_Record;
    if (!record)
        return nullptr;
    AudioEffectState* state = static_cast<AudioEffectState*>(AllocateWithLabelDefaultOptions(sizeof(AudioEffectState), kMemAudio, 16, __FILE__, __LINE__));
    // Zeroing leaves spatializerData null, which BridgeRelease takes as nothing to free, and
    // starts previousDSPClock at 0.
    std::memset(state, 0, sizeof *state);
    state->structSize = 80;
    state->effectData = effectData;
    state->sideChainBuffer = sideChainBuffer;
    state->effectData2 = effectData2;
    state->dspState = &GetAudioDSPState();
    state->interfaceVersion = kInterfaceVersion;
    state->record = record;
    // The state's own reference, given back by BridgeRelease.
    RetainRecord(record);
    if (record->definition.flags & kAudioEffectSideChainTarget)
        state->flags |= 8u;
    // The description is shared by every instance; its user data names the one being made now, and the
    // kit hands it to the unit before the create callback runs.
    record->description.userdata = state;
    const FMOD_RESULT result = system->createDSP(&record->description, &dsp);
    // The description outlives this call, so it must not go on naming a state that belongs to one
    // DSP.
    record->description.userdata = nullptr;
    if (result != FMOD_OK || !dsp)
    {
        if (state->spatializerData)
            FreeWithLabel(state->spatializerData, kMemAudio);
        ReleaseRecord(record);
        FreeWithLabel(state, kMemAudio);
        return nullptr;
    }
    state->dsp = dsp;
    // Read only after createDSP, because BridgeCreate allocates the block during that call.
    if (spatializerData)
        *spatializerData = state->spatializerData;
    return dsp;
}

// Marks and sweeps the list: entries are marked unseen, those still published are marked seen or
// added, and the rest are removed. The pointer returned leads into the manager's own list, so it
// holds only until the list next changes; copy a holder to keep it.
const EffectDefinitionHolder* GetEffectDefinitions(uint32_t& count)
{
    count = 0;
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || manager->IsAudioDisabled())
        return nullptr;
    dynamic_array<EffectDefinitionHolder>& definitions = manager->GetEffectDefinitionList();
    if (definitions.capacity() == 0)
        definitions.reserve(1024);
    // Kit effects come from no plug-in, so they count as seen from the start and are never swept.
    for (EffectDefinitionHolder& entry : definitions)
        entry.m_Seen = entry.m_KitType != 0;
    for (int plugin = 0; plugin < GetNativePluginCount(); ++plugin)
    {
        AudioEffectDefinition** published = nullptr;
        const int32_t publishedCount = GetNativePluginAudioEffectDefinitions(plugin, &published);
        for (int32_t i = 0; published && i < publishedCount; ++i)
        {
            if (!published[i])
                continue;
            char name[32];
            // Cut the same way as the name in the record, so a 32-character name without a
            // terminator matches its stored 31 characters instead of being added on every call.
            CopyText(name, published[i]->name, sizeof name);
            auto known = std::find_if(definitions.begin(), definitions.end(),
                [&](const EffectDefinitionHolder& entry) { return entry.m_Record && std::strcmp(entry.GetName(), name) == 0; });
            // The name decides: when two plug-ins publish the same one, the first stays and the
            // second is not added.
            if (known != definitions.end())
                known->m_Seen = true;
            else
            {
                definitions.push_back(EffectDefinitionHolder(*published[i]));
                definitions.back().m_Seen = true;
            }
        }
    }
    for (size_t i = 0; i < definitions.size();)
        if (!definitions[i].m_Seen)
        {
            // The last entry fills the gap, so the order is not kept. The index stays put because
            // the entry moved in has yet to be checked.
            definitions[i] = definitions.back();
            definitions.pop_back();
        }
        else
            ++i;
    count = static_cast<uint32_t>(definitions.size());
    return count ? definitions.data() : nullptr;
}

// A mask of 0 finds nothing, as each candidate must share a bit with it. The holder returned has
// its own reference and outlives the temporary list.
EffectDefinitionHolder FindEffectDefinition(const char* name, uint64_t mask)
{
    if (!name || name[0] == '\0')
        return EffectDefinitionHolder();
    dynamic_array<EffectDefinitionHolder> candidates(kMemTempAlloc);
    CollectEffectDefinitions(candidates, mask);
    for (const EffectDefinitionHolder& candidate : candidates)
        if (std::strcmp(candidate.GetName(), name) == 0)
            return candidate;
    return EffectDefinitionHolder();
}

EffectDefinitionHolder FindEffectPlugin(const char* name)
{
    uint32_t count = 0;
    const EffectDefinitionHolder* definitions = GetEffectDefinitions(count);
    // Kit effects have no record and are passed over; a null name skips the loop.
    for (uint32_t i = 0; name && i < count; ++i)
        if (definitions[i].m_Record && std::strcmp(definitions[i].GetName(), name) == 0)
            return definitions[i];
    return EffectDefinitionHolder();
}
