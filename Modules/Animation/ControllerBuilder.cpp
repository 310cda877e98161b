/*
 * Turns a controller description into the tree of records the runtime reads.
 * BuildControllerConstant drives the work from the top: parameters and their defaults first, then
 * one layer and one state machine per described layer, then each machine's states, which fill in
 * their own transitions and conditions. A failed allocation makes a helper return false, and that
 * travels up until the caller gets null. Every step shares the same allocator and the same tos
 * map, where Hash records the text behind each key.
 */
#include "Modules/Animation/ControllerBuilder.h"

#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

namespace orvix::animation
{
namespace
{
using namespace kinetra;

// A key already in tos keeps its first text, so a parameter named by many conditions still leaves
// one entry.
uint32_t Hash(const std::string& text, std::map<uint32_t, std::string>& tos)
{
    const uint32_t key = ComputeNameKey(text.c_str());
    tos.emplace(key, text);
    return key;
}

// A table of count default records; false when any piece cannot be had.
template<class T>
bool MakeTable(memory::Allocator& allocator, OffsetPtr<OffsetPtr<T>>& table, uint32_t& count, size_t n)
{
    // Cleared before anything can fail, and set again only once every record exists, so a nonzero
    // count never covers a null entry.
    count = 0;
    table.Set(nullptr);
    if (n == 0)
        return true;
    OffsetPtr<T>* entries = allocator.ConstructArray<OffsetPtr<T>>(n);
    if (entries == nullptr)
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        T* record = allocator.Construct<T>();
        if (record == nullptr)
            return false;
        entries[i].Set(record);
    }
    table.Set(entries);
    count = static_cast<uint32_t>(n);
    return true;
}

// Fills one default condition record per description; m_ExitTime keeps its default, since exit
// time is held on the transition.
bool BuildConditions(const std::vector<ControllerConditionDesc>& conditions, TransitionConstant& transition,
                     memory::Allocator& allocator, std::map<uint32_t, std::string>& tos)
{
    if (!MakeTable(allocator, transition.m_ConditionConstantArray, transition.m_ConditionConstantCount, conditions.size()))
        return false;
    for (size_t c = 0; c < conditions.size(); ++c)
    {
        ConditionConstant& condition = *transition.m_ConditionConstantArray[c];
        condition.m_ConditionMode = conditions[c].mode;
        // The same text gives the same key as the m_ID set in BuildParameters, which is what ties
        // a condition to its parameter.
        condition.m_EventID = Hash(conditions[c].parameter, tos);
        condition.m_EventThreshold = conditions[c].threshold;
    }
    return true;
}

// Fills a state already created by MakeTable. The layer name is needed only for the path hash:
// state "Run" in layer "Base" hashes "Base.Run" for both path fields.
bool BuildState(const ControllerStateDesc& desc, const std::string& layer, StateConstant& state, memory::Allocator& allocator,
                std::map<uint32_t, std::string>& tos)
{
    state.m_NameID = Hash(desc.name, tos);
    state.m_PathID = state.m_FullPathID = Hash(layer + "." + desc.name, tos);
    // An untagged state gets 0 rather than the hash of an empty string, and adds nothing to tos.
    state.m_TagID = desc.tag.empty() ? 0 : Hash(desc.tag, tos);
    state.m_Speed = desc.speed;
    state.m_Loop = desc.loop;
    int32_t* motionSets = allocator.ConstructArray<int32_t>(1);
    if (motionSets == nullptr)
        return false;
    // One entry for the single motion set: 0 picks the only blend tree, -1 means the state has
    // none. With clip 5 the entry is 0 and the tree's single node carries m_ClipID 5.
    motionSets[0] = desc.clip < 0 ? -1 : 0;
    state.m_BlendTreeConstantIndexArray.Set(motionSets);
    state.m_BlendTreeConstantIndexCount = 1;
    if (desc.clip >= 0)
    {
        if (!MakeTable(allocator, state.m_BlendTreeConstantArray, state.m_BlendTreeCount, 1))
            return false;
        BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[0];
        if (!MakeTable(allocator, tree.m_NodeArray, tree.m_NodeCount, 1))
            return false;
        BlendTreeNodeConstant& node = *tree.m_NodeArray[0];
        node.m_ClipID = static_cast<uint32_t>(desc.clip);
        node.m_Duration = 1.0f;
    }
    if (!MakeTable(allocator, state.m_TransitionConstantArray, state.m_TransitionConstantCount, desc.transitions.size()))
        return false;
    for (size_t t = 0; t < desc.transitions.size(); ++t)
    {
        const ControllerTransitionDesc& from = desc.transitions[t];
        TransitionConstant& transition = *state.m_TransitionConstantArray[t];
        transition.m_DestinationState = from.destination;
        transition.m_HasExitTime = from.hasExitTime;
        transition.m_ExitTime = from.exitTime;
        transition.m_TransitionDuration = from.duration;
        transition.m_HasFixedDuration = from.fixedDuration;
        transition.m_TransitionOffset = from.offset;
        // The position within this state, so IDs repeat from one state to the next.
        transition.m_ID = static_cast<uint32_t>(t);
        if (!BuildConditions(from.conditions, transition, allocator, tos))
            return false;
    }
    return true;
}

// Works in two passes: the first gives each parameter its key, type and slot, the second writes
// defaults into those slots. The value list is made even without parameters, so m_Values and
// m_DefaultValues are both set on success.
bool BuildParameters(const ControllerDesc& desc, ControllerConstant& controller, memory::Allocator& allocator,
                     std::map<uint32_t, std::string>& tos)
{
    ValueArrayConstant* values = allocator.Construct<ValueArrayConstant>();
    if (values == nullptr)
        return false;
    controller.m_Values.Set(values);
    if (!desc.parameters.empty())
    {
        ValueConstant* entries = allocator.ConstructArray<ValueConstant>(desc.parameters.size());
        if (entries == nullptr)
            return false;
        values->m_ValueArray.Set(entries);
        values->m_Count = static_cast<uint32_t>(desc.parameters.size());
        uint32_t floats = 0, ints = 0, bools = 0;
        for (size_t i = 0; i < desc.parameters.size(); ++i)
        {
            const ControllerParameterDesc& p = desc.parameters[i];
            entries[i].m_ID = Hash(p.name, tos);
            entries[i].m_Type = p.type;
            // Slots count separately per type, with every type other than float and int sharing
            // the bool counter. Float, int, float, trigger, bool get 0, 0, 1, 0, 1.
            entries[i].m_Index = p.type == kFloatType ? floats++ : p.type == kIntType ? ints++ : bools++;
        }
    }
    // Created from the finished list, so types and indices must be filled in before this call.
    ValueArray* defaults = CreateValueArray(values, allocator);
    if (defaults == nullptr)
        return false;
    controller.m_DefaultValues.Set(defaults);
    for (size_t i = 0; i < desc.parameters.size(); ++i)
    {
        const ControllerParameterDesc& p = desc.parameters[i];
        const uint32_t index = values->m_ValueArray[i].m_Index;
        // A trigger lands in the bool values but starts false whatever its defaultBool says.
        if (p.type == kFloatType)
            defaults->m_FloatValues[index] = p.defaultFloat;
        else if (p.type == kIntType)
            defaults->m_IntValues[index] = p.defaultInt;
        else
            defaults->m_BoolValues[index] = p.type == kBoolType && p.defaultBool;
    }
    return true;
}
} // namespace

ControllerConstant* BuildControllerConstant(const ControllerDesc& desc, memory::Allocator& allocator, std::map<uint32_t, std::string>& tos)
{
    ControllerConstant* controller = allocator.Construct<ControllerConstant>();
    // Evaluated left to right: the null test must stay first because the later calls dereference
    // controller.
    if (controller == nullptr || !BuildParameters(desc, *controller, allocator, tos) ||
        !MakeTable(allocator, controller->m_LayerArray, controller->m_LayerCount, desc.layers.size()) ||
        !MakeTable(allocator, controller->m_StateMachineArray, controller->m_StateMachineCount, desc.layers.size()))
        return nullptr;
    for (size_t l = 0; l < desc.layers.size(); ++l)
    {
        const ControllerLayerDesc& from = desc.layers[l];
        LayerConstant& layer = *controller->m_LayerArray[l];
        // Layer l owns machine l, which is why both tables have the same size.
        layer.m_StateMachineIndex = static_cast<uint32_t>(l);
        layer.m_DefaultWeight = from.defaultWeight;
        layer.m_LayerBlendingMode = from.additive ? 1 : 0;
        layer.m_Binding = Hash(from.name, tos);
        // All bits set, so the body mask excludes nothing.
        layer.m_BodyMask.word0 = layer.m_BodyMask.word1 = layer.m_BodyMask.word2 = 0xFFFFFFFFu;
        // A default mask record is attached, so m_SkeletonMask is not null in a finished layer.
        SkeletonMask* mask = allocator.Construct<SkeletonMask>();
        if (mask == nullptr)
            return nullptr;
        layer.m_SkeletonMask.Set(mask);
        StateMachineConstant& machine = *controller->m_StateMachineArray[l];
        machine.m_DefaultState = from.defaultState;
        machine.m_MotionSetCount = 1;
        if (!MakeTable(allocator, machine.m_StateConstantArray, machine.m_StateConstantCount, from.states.size()))
            return nullptr;
        for (size_t s = 0; s < from.states.size(); ++s)
            if (!BuildState(from.states[s], from.name, *machine.m_StateConstantArray[s], allocator, tos))
                return nullptr;
    }
    return controller;
}
} // namespace orvix::animation
