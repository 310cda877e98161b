/*
 * Advances one layer's state machine by a frame and writes the result into the layer's mixers, its
 * memory record and its output record. EvaluateStateMachine first offers the frame to two
 * shortcuts, for a steady state and for a steady transition, and runs the general steps when both
 * decline. The general steps update the current state, take a pending play request, test
 * transitions and then progress a running transition, which updates the next state and blends the
 * two sides. The order matters: the tests read the time the current state has just reached, and
 * the blend reads weights the updates have set.
 */
#pragma once
// The state machine's frame evaluation over a services type: the runtime's own entry points use the
// animator interface, and an animator that knows its concrete services instantiates it with them so that
// every playable access is a direct call.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/StateMachine.h"
#include "Modules/Animation/Kinetra/StateMachineConditions.h"

namespace kinetra
{
namespace evaluation
{
// The duration of a state whose effective speed is 0. A finite fixed time divided by it gives 0
// cycles, so a start offset given as fixed time has no effect on such a state; the transition
// progress tests for it with isinf.
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The memory fields of one side.
struct StateSideFields
{
    // References into the memory record, not copies: a write through them changes the layer's
    // memory at once, and they are valid only as long as the record is.
    uint32_t& index;
    float& previousTime;
    float& duration;
    float& speedModifier;
};

inline StateSideFields SideFields(StateMachineMemory& m, StateSide side)
{
    if (side == kCurrentSide)
        return {m.m_CurrentStateIndex, m.m_CurrentStatePreviousTime, m.m_CurrentStateDuration, m.m_CurrentStateSpeedModifier};
    return {m.m_NextStateIndex, m.m_NextStatePreviousTime, m.m_NextStateDuration, m.m_NextStateSpeedModifier};
}

inline uint32_t SideStateIndex(const StateMachineMemory& m, StateSide side)
{
    return side == kCurrentSide ? m.m_CurrentStateIndex : m.m_NextStateIndex;
}

// Trusts the index, which must be below m_StateConstantCount; the evaluation returns early for a
// state machine without states before it gets here.
inline const StateConstant& StateAt(const StateMachineConstant& sm, uint32_t index) { return *sm.m_StateConstantArray[index]; }

// Null both when the output has no mixer array and when the motion set's entry is null. The motion
// set itself is not checked against a count, so callers keep it below the memory's
// m_MotionSetCount.
inline Playable* Mixer(const StateMachineOutput& output, uint32_t motionSet)
{
    return output.m_Mixers != nullptr ? output.m_Mixers[motionSet] : nullptr;
}

// Whether the evaluation over services S takes its shortcuts for steady frames and single-leaf states; a
// test turns them off for a services type of its own to hold them against the general steps.
template<class S>
inline constexpr bool kStateShortcuts = true;

// The cast is static, so S must be the real type of the services object or a base of it, and
// m_Services must not be null; nothing is checked at run time.
template<class S>
S& Services(const StateMachineInput& input)
{
    return static_cast<S&>(*input.m_Services);
}

// The lookup has two steps: the motion set picks an index, and the index picks a tree. With an
// index array of {0, -1}, motion set 0 gives tree 0, while set 1 gives null, as does set 2, which
// lies past the array. An index past the tree array gives null too.
inline const BlendTreeConstant* BlendTreeOf(const StateConstant& state, uint32_t motionSet)
{
    if (motionSet >= state.m_BlendTreeConstantIndexCount)
        return nullptr;
    const int32_t index = state.m_BlendTreeConstantIndexArray[motionSet];
    if (index < 0 || uint32_t(index) >= state.m_BlendTreeCount)
        return nullptr;
    return state.m_BlendTreeConstantArray[uint32_t(index)].Get();
}

// Transition tests, inline so that the frame tests its transitions without a call per transition and
// condition; starting a transition, which is rare, is out of line.
[[gnu::always_inline]] inline bool ConditionHolds(const ConditionConstant& condition, const ValueArrayConstant* values,
                                                  const ValueArray* array)
{
    // Mode 5 is refused by name along with the modes outside the range, and all of them before the
    // parameter is looked up.
    const uint32_t mode = condition.m_ConditionMode;
    if (mode < kConditionModeIf || mode > kConditionModeNotEqual || mode == 5)
        return false;
    return ConditionPasses(mode, ReadParameter(values, array, condition.m_EventID), condition.m_EventThreshold);
}

// An exit time, if there is one, is tested first, and then the conditions in order; they must all
// hold, and the first that fails ends the test. A transition with an exit time and no conditions
// fires on the exit time alone.
[[gnu::always_inline]] inline void TestTransition(const TransitionConstant& t, const TransitionTimeInfo& info,
                                                  TransitionCheck& check, const ValueArrayConstant* values)
{
    check.m_Passed = t.m_ConditionConstantCount > 0;
    check.m_ExitOvershoot = 0.0f;
    if (t.m_HasExitTime)
    {
        // The frame covers the half-open span from p, excluded, to c, included. A frame that lands
        // exactly on the exit time therefore fires, and the following one, which starts there,
        // does not fire again.
        const float e = t.m_ExitTime, p = info.m_PreviousTime, c = info.m_CurrentTime;
        bool passed = false;
        float overshoot = 0.0f;
        if (e > 1.0f)
        {
            // An exit time past the first loop fires once, never again in later loops.
            passed = p < e && e <= c;
            overshoot = c - e;
        }
        else
        {
            // An exit time of at most 1 is tested in every loop, so the span is shifted back by
            // the whole loops already played. With e = 0.9, p = 1.85 and c = 2.05, ip is 1: 0.85 <
            // 0.9 and 0.9 <= 1.05, so it fires with an overshoot of 0.15 cycles.
            const float ip = std::trunc(p), ic = std::trunc(c);
            if (p - ip < e && e <= c - ip)
            {
                passed = true;
                overshoot = (c - ip) - e;
            }
            else if (ip != ic && p - ic < e && e <= c - ic)
            {
                // The frame crossed into a new loop and reached the exit time there, having
                // already been past it in the old loop. With e = 0.1, p = 1.95 and c = 2.15, the
                // first test fails on 0.95 < 0.1, but measured from loop 2 the span is -0.05 to
                // 0.15, so it fires with an overshoot of 0.05.
                passed = true;
                overshoot = (c - ic) - e;
            }
        }
        // A missed exit time ends the test here, before the conditions, whatever they would have
        // said.
        check.m_Passed = passed;
        if (!passed)
            return;
        check.m_ExitOvershoot = overshoot;
    }
    else if (t.m_ConditionConstantCount == 0)
        return; // neither exit time nor conditions: never fires
    // Each condition overwrites the result, so what remains after the loop is the last one's true.
    // With no conditions the loop does not run and the exit time's result stands.
    for (uint32_t i = 0; i < t.m_ConditionConstantCount; ++i)
    {
        check.m_Passed = ConditionHolds(*t.m_ConditionConstantArray[i], values, info.m_Values);
        if (!check.m_Passed)
            return;
    }
}

// Starts transition i of a set whose test passed; false when the notification target died meanwhile.
bool StartTransition(const TransitionConstant& t, uint32_t i, const TransitionTimeInfo& info, const TransitionCheck& check,
                     const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                     StateMachineMemory& memory, StateMachineWorkspace& workspace, int32_t sourceStateIndex);

// aborted: whether the sender has died. Only a start reaches behaviours, and it asks the sender after them,
// so a set that starts nothing leaves the answer as it was.
[[gnu::always_inline]] inline bool TryTransitionSet(const OffsetPtr<TransitionConstant>* transitions, uint32_t count,
                                                    const TransitionTimeInfo& info, TransitionCheck& check,
                                                    const StateMachineConstant& sm, const StateMachineInput& input,
                                                    StateMachineOutput& output, StateMachineMemory& memory,
                                                    StateMachineWorkspace& workspace, int32_t sourceStateIndex, bool& aborted)
{
    // Array order is priority: the first transition that passes and may start is started, and the
    // ones after it are not tested in this frame.
    for (uint32_t i = 0; i < count; ++i)
    {
        const TransitionConstant& t = *transitions[i];
        TestTransition(t, info, check, workspace.m_Values);
        if (!check.m_Passed)
            continue;
        // Outside a transition, one that leads back to the current state is passed over unless it
        // allows that. m_Passed is cleared because the loop may end here, and the caller would
        // otherwise be handed a check that reports a firing although nothing started.
        if (t.m_DestinationState == memory.m_CurrentStateIndex && !t.m_CanTransitionToSelf && !memory.m_InTransition)
        {
            check.m_Passed = false;
            continue;
        }
        const bool started = StartTransition(t, i, info, check, sm, input, output, memory, workspace, sourceStateIndex);
        // The set ends with the first start attempt, whether it succeeded or not. A failed start
        // means the sender died, and the caller has to stop its frame instead of trying further
        // sets.
        aborted = !started;
        return started;
    }
    return false;
}

template<class S>
int CountWeightedInputs(const StateMachineOutput& output, const StateMachineMemory& memory, const StateMachineInput& input,
                        uint32_t motionSet, StateSide side);
template<class S>
bool HasWeightedInput(const StateMachineOutput& output, const StateMachineMemory& memory, const StateMachineInput& input,
                      uint32_t motionSet, StateSide side);

// A state mixer's weights set to 0; most are 0 already, and a store per weight costs more than the test.
inline void ClearWeights(const InputWeights& weights)
{
    // The test looks at the bits and not at the value, so a negative zero, which compares equal to
    // 0.0f, is also replaced by a plain zero. Weights lie stride floats apart, hence the
    // multiplied index.
    for (int j = 0; j < weights.count; ++j)
        if (float& w = weights.weights[j * weights.stride]; std::bit_cast<uint32_t>(w) != 0u)
            w = 0.0f;
}

// The blend tree of a state that plays one clip is its leaf at full weight: evaluated here, through the
// services' own clip query, as EvaluateBlendTree does; every other tree goes to EvaluateBlendTree.
// The tree's input record carries the parameters only to EvaluateBlendTree.
template<class S>
void EvaluateStateTree(const BlendTreeConstant& tree, const BlendTreeWorkspaces& trees, uint32_t motionSet,
                       const ValueArrayConstant* values, BlendTreeOutput& output, const StateMachineInput& input)
{
    // The short way needs exactly one node, a clip on that node and room for one output entry; if
    // any of these is lacking, the general evaluation decides what the output holds.
    if (tree.m_NodeCount != 1 || output.m_Capacity == 0 || tree.m_NodeArray[0]->m_ClipID == kNoClip)
    {
        BlendTreeInput& treeInput = *trees.m_Inputs[motionSet];
        treeInput.m_Values = values;
        treeInput.m_ValueArray = input.m_Values;
        EvaluateBlendTree(tree, treeInput, output, *trees.m_Workspaces[motionSet], input.m_Clips, input.m_Services);
        return;
    }
    const BlendTreeNodeConstant& node = *tree.m_NodeArray[0];
    SetSingleLeafEntry(node, output);
    // Readers walk the entries up to the first kNoClip. The output record is reused from state to
    // state, so entries left by a larger tree would otherwise be played as if they were this
    // state's leaves.
    for (uint32_t e = 1; e < output.m_Capacity; ++e)
        output.m_Entries[e].m_ClipID = kNoClip;
    // Stays 0 when the clip list, the services, the clip or its muscle data is missing, which
    // makes the tree's duration 0. The node's m_Duration acts as a factor on the clip's length: a
    // clip from 0.5 to 2.5 with a factor of 0.5 gives 1.0, and fabs keeps a negative factor from
    // giving a negative duration.
    float length = 0.0f;
    if (input.m_Clips != nullptr && input.m_Services != nullptr)
        if (AnimationClip* clip = input.m_Clips->At(node.m_ClipID))
            if (const ClipMuscleConstant* muscle = Services<S>(input).ClipMuscle(clip))
                length = muscle->m_StopTime - muscle->m_StartTime;
    output.m_Duration = std::fabs(length * node.m_Duration);
}

template<class S>
void EvaluateTransitions(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                         StateMachineMemory& memory, StateMachineWorkspace& workspace, float previousCurrentTime,
                         bool wasInTransition, bool requestStarted);

template<class S>
void EvaluateStateMachineSteps(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                               StateMachineMemory& memory, StateMachineWorkspace& workspace);
template<class S>
void ProgressTransition(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                        StateMachineMemory& memory, StateMachineWorkspace& workspace, const TransitionCheck& check,
                        bool requestStarted, bool transitionStarted);

template<class S>
Playable* StateMixer(const StateMachineInput& input, const StateMachineOutput& output, uint32_t motionSet, StateSide side)
{
    Playable* mixer = Mixer(output, motionSet);
    return mixer != nullptr ? Services<S>(input).StateMachineMixerSide(mixer, side) : nullptr;
}

// Without a weight array every motion set counts in full.
inline float MotionSetWeight(const StateMachineInput& input, uint32_t motionSet)
{
    return input.m_MotionSetWeights != nullptr ? input.m_MotionSetWeights[motionSet] : 1.0f;
}

struct StateSpeedResult
{
    float speed;
    float animatorSpeed;
};

// Also stores the parameter as the side's speed modifier, so calling it has an effect beyond its
// result. A missing parameter, or one that is not a float, leaves the factor at 1. The state's own
// speed enters without its sign, which reaches the clips through their speed field: an input speed
// of 1, a parameter of 2 and a state speed of -1.5 give 3.
inline StateSpeedResult StateSpeed(const ValueArrayConstant* values, const StateConstant& state, const StateMachineInput& input,
                            StateMachineMemory& memory, StateSide side)
{
    float parameter = 1.0f;
    if (state.m_SpeedParamID != 0)
        ReadFloatParameter(values, input.m_Values, state.m_SpeedParamID, parameter);
    SideFields(memory, side).speedModifier = parameter;
    return {input.m_Speed * parameter * std::fabs(state.m_Speed), input.m_Speed};
}

// Weights the leaves of every motion set's blend tree and hands the clip playables their parameters; the
// state's base duration, 0 when it has no motion.
template<class S>
float EvaluateStateMotions(const StateConstant& state, const StateMachineOutput& output, const BlendTreeWorkspaces& trees,
                           const ValueArrayConstant* values, const StateMachineInput& input, uint32_t motionSetCount,
                           StateSide side)
{
    S& services = Services<S>(input);
    // A mirror parameter replaces the state's own setting and is not combined with it. If it is
    // missing or is a number, the state's setting stands.
    bool mirror = state.m_Mirror;
    if (state.m_MirrorParamID != 0)
    {
        const ParameterReading r = ReadParameter(values, input.m_Values, state.m_MirrorParamID);
        if (r.type == kBoolType || r.type == kTriggerType)
            mirror = r.boolValue;
    }
    float cycle = state.m_CycleOffset;
    if (state.m_CycleOffsetParamID != 0)
        ReadFloatParameter(values, input.m_Values, state.m_CycleOffsetParamID, cycle);
    // Applies to the parameter as well as to the state's own offset: a parameter of 1.7 counts as
    // 1.0.
    cycle = std::clamp(cycle, 0.0f, 1.0f);
    if (state.m_BlendTreeConstantIndexCount == 0)
        return 0.0f;
    // Read once: a store to a clip playable's fields could otherwise be taken to change them.
    const struct
    {
        float speed;
        uint32_t nameID, pathID, fullPathID, tagID;
        bool loop;
    } names{state.m_Speed, state.m_NameID, state.m_PathID, state.m_FullPathID, state.m_TagID, state.m_Loop};

    float duration = 0.0f;
    for (uint32_t i = 0; i < motionSetCount; ++i)
    {
        Playable* stateMixer = StateMixer<S>(input, output, i, side);
        if (stateMixer == nullptr)
            continue;
        const InputWeights weights = services.Weights(stateMixer);
        const int inputs = weights.count;
        // The tree sets weights only for the leaves it reports this frame, so last frame's weights
        // must go first, or a leaf that has dropped out of the blend would keep playing. A motion
        // set without a tree thereby ends with its inputs at 0.
        ClearWeights(weights);
        const BlendTreeConstant* tree = BlendTreeOf(state, i);
        if (tree == nullptr || i >= trees.m_MotionSetCount)
            continue;
        BlendTreeOutput& treeOutput = *trees.m_Outputs[i];
        EvaluateStateTree<S>(*tree, trees, i, values, treeOutput, input);
        // The leaf index of an entry is the number of the state mixer's input. This fits because
        // ConnectStateClips fills the inputs with the tree's clip leaves in node order.
        for (uint32_t e = 0; e < treeOutput.m_Capacity && treeOutput.m_Entries[e].m_ClipID != kNoClip; ++e)
        {
            const BlendTreeOutputEntry& entry = treeOutput.m_Entries[e];
            // The last input is the default pose; a leaf beyond the clip inputs has no playable to drive.
            if (int(entry.m_LeafIndex) >= inputs - 1)
                continue;
            weights.Set(int(entry.m_LeafIndex), entry.m_Weight);
            ClipPlayableFields* clip = services.ClipFields(services.Input(stateMixer, int(entry.m_LeafIndex)));
            if (clip == nullptr)
                continue;
            clip->speed = names.speed * entry.m_Speed;
            // Two mirrors cancel out: a mirrored leaf in a mirrored state plays unmirrored.
            clip->mirror = mirror != entry.m_Mirror;
            // The state's mirroring, though not the leaf's, shifts the clip by half a cycle. The
            // sum is not wrapped: a mirrored state with an offset of 0.25 and a leaf offset of 0.5
            // gives 1.25.
            clip->cycleOffset = (mirror ? 0.5f : 0.0f) + cycle + entry.m_CycleOffset;
            clip->stateNameID = names.nameID;
            clip->statePathID = names.pathID;
            clip->stateFullPathID = names.fullPathID;
            clip->stateTagID = names.tagID;
            clip->loop = names.loop;
        }
        // Later motion sets (synchronised layers) cover this one by their weights.
        float cover = 1.0f;
        // Only a later set in which this state has a tree takes a share away from this one; a set
        // without a tree covers nothing, whatever its weight.
        for (uint32_t v = i + 1; v < motionSetCount; ++v)
            if (BlendTreeOf(state, v) != nullptr)
                cover *= 1.0f - MotionSetWeight(input, v);
        // Example with two sets that both have trees, durations 2 and 4 and weights 1 and 0.25:
        // the first adds 0.75 * 2 * 1 = 1.5, the second 1 * 4 * 0.25 = 1, and the state's base
        // duration is 2.5.
        duration += cover * (treeOutput.m_Duration * MotionSetWeight(input, i));
    }
    return duration;
}

// The resolved leaf of a state whose one motion set plays a single clip leaf and that reads no parameter, or
// null.
inline const SingleLeafState* SingleLeaf(const StateMachineWorkspace& workspace, uint32_t stateIndex,
                                         const StateMachineInput& input, const StateMachineMemory& memory)
{
    // Null sends the caller to the general steps. The count is tested before the array is indexed,
    // because the array may be null. More than one motion set rules the short way out, since the
    // durations would then have to be blended.
    if (stateIndex >= workspace.m_StateCount || memory.m_MotionSetCount != 1 || input.m_Clips == nullptr ||
        input.m_Services == nullptr)
        return nullptr;
    const SingleLeafState* leaf = &workspace.m_SingleLeafStates[stateIndex];
    return leaf->m_ClipID != kNoClip ? leaf : nullptr;
}

// UpdateState for a state of a single leaf (SingleLeaf) over its side's state mixer: the same writes in the
// same order, with the mixer resolved once and the tree's one output entry taken from the resolved leaf. The
// tree output is scratch of the tree's evaluation, which nothing reads after it, so this path leaves it be.
template<class S>
bool UpdateSingleLeafState(const StateConstant& state, const SingleLeafState& leaf, Playable* stateMixer,
                           const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory,
                           StateSide side, bool dynamicStart)
{
    // The result tells whether the side now has any input with a weight, clip or default pose,
    // which is what HasWeightedInput would find by reading the mixer again; the steady frames use
    // it for the motion set's automatic weight. A change to UpdateState or EvaluateStateMotions
    // has to be made here as well, or the two ways drift apart.
    S& services = Services<S>(input);
    StateSideFields fields = SideFields(memory, side);
    const struct
    {
        float speed, cycle;
        uint32_t nameID, pathID, fullPathID, tagID;
        bool mirror, loop, ikOnFeet, writeDefaultValues;
    } c{state.m_Speed, std::clamp(state.m_CycleOffset, 0.0f, 1.0f), state.m_NameID, state.m_PathID, state.m_FullPathID, state.m_TagID,
        state.m_Mirror, state.m_Loop, state.m_IKOnFeet, state.m_WriteDefaultValues};

    // The motion: the leaf at full weight drives the first clip input. Kept in locals: a store to a playable's
    // fields could otherwise be taken to change the resolved leaf.
    const SingleLeafState entry = leaf;
    const InputWeights weights = services.Weights(stateMixer);
    // The last input is the default pose, so a count of 3 means two clips. A mixer without inputs
    // gives -1, which the tests further down rely on to write nothing.
    const int clipInputs = weights.count - 1;
    ClearWeights(weights);
    float length = 0.0f;
    if (AnimationClip* clip = input.m_Clips->At(entry.m_ClipID))
        if (const ClipMuscleConstant* muscle = services.ClipMuscle(clip))
            length = muscle->m_StopTime - muscle->m_StartTime;
    const float treeDuration = std::fabs(length * entry.m_Duration);
    const float motionSetWeight = MotionSetWeight(input, 0);
    if (clipInputs > 0)
    {
        weights.Set(0, 1.0f);
        if (ClipPlayableFields* clip = services.ClipFields(services.Input(stateMixer, 0)))
        {
            clip->speed = c.speed * entry.m_Speed;
            clip->mirror = c.mirror != entry.m_Mirror;
            clip->cycleOffset = (c.mirror ? 0.5f : 0.0f) + c.cycle + entry.m_CycleOffset;
            clip->stateNameID = c.nameID;
            clip->statePathID = c.pathID;
            clip->stateFullPathID = c.fullPathID;
            clip->stateTagID = c.tagID;
            clip->loop = c.loop;
        }
    }
    // The sum that EvaluateStateMotions forms, for a single motion set: it starts from 0 and no
    // later set covers this one, so the cover is 1.
    float base = 0.0f + 1.0f * (treeDuration * motionSetWeight);
    if (base == 0.0f)
        base = 1.0f;
    if (side == kNextSide)
        memory.m_NextStateBaseDuration = base;
    // A state resolved to a single leaf reads no parameter, so its speed modifier is fixed at 1;
    // it is still stored, because the previous state on this side may have left another value.
    const float parameter = 1.0f;
    fields.speedModifier = parameter;
    const float speed = input.m_Speed * parameter * std::fabs(c.speed);
    const float duration = fields.duration = speed == 0.0f ? kInfinity : base / std::fabs(speed);
    const float increment = speed * input.m_DeltaTime / base;

    GotoStateInfo* request = input.m_GotoState;
    float time, previous;
    bool entered = input.m_FirstEval == 1;
    // The same three ways to find the frame's start and end time as in UpdateState: a transition's
    // start time, a play request, or the ordinary step.
    if (memory.m_ActiveGotoState && request != nullptr && request->m_StateID == 0)
    {
        time = request->m_NormalizedTime + request->m_FixedTime / duration;
        previous = request->m_NormalizedTime;
        entered = true;
        memory.m_ActiveGotoState = false;
        request->m_FixedTime = 0.0f;
    }
    else if (dynamicStart && request != nullptr)
    {
        time = memory.m_NextStatePreviousTime + request->m_FixedTime / duration;
        previous = memory.m_NextStatePreviousTime;
        entered = true;
        request->m_FixedTime = 0.0f;
    }
    else
    {
        previous = fields.previousTime;
        time = previous + increment;
    }

    // The state's time reaches its weighted clips.
    uint32_t& sideMask = side == kCurrentSide ? output.m_CurrentStateMask : output.m_NextStateMask;
    const int32_t firstEval = input.m_FirstEval;
    const uint32_t enteredMask = firstEval == 1 ? kMessageEnterMoveIK : kMessageUpdateMoveIK;
    bool anyPositive = false;
    for (int j = 0; j < clipInputs; ++j)
    {
        // After the clearing above, input 0 is the one that can carry a weight here, so the loop
        // has work for at most one clip.
        const float w = weights.weights[j * weights.stride];
        if (w == 0.0f)
            continue;
        anyPositive = anyPositive || w > 0.0f;
        Playable* clipPlayable = services.Input(stateMixer, j);
        ClipPlayableFields* clip = services.ClipFields(clipPlayable);
        if (clip == nullptr || services.GetClip(clipPlayable) == nullptr)
            continue;
        // A mask that no longer holds kMessageNone was set earlier in the frame and is kept.
        if ((clip->messageMask & kMessageNone) != 0 && w > 0.0f)
            clip->messageMask = enteredMask;
        clip->ikOnFeet = c.ikOnFeet;
        clip->timeParameterHistory[0] = -1.0f;
        const float clipLength = services.ClipLength(clipPlayable);
        services.SetTime(clipPlayable, double(time) * double(clipLength));
        clip->previousTimeSeconds = previous * clipLength;
        clip->eventFlags = entered ? kClipEventIncludeStart : 0u;
        clip->memory = &memory;
        clip->firstEvaluation = firstEval;
        clip->writeDefaultValues = c.writeDefaultValues;
        clip->stateTime = time;
        clip->stateDuration = duration;
        clip->stateSpeed = c.speed;
        clip->speedModifier = parameter;
    }
    // A mixer with at least one clip input has just been given weight 1 on input 0, so it counts
    // as weighted even when the clip itself is missing.
    bool weighted = clipInputs > 0;
    if (clipInputs >= 0)
    {
        const bool defaultPose = !anyPositive && !c.writeDefaultValues;
        weights.Set(clipInputs, defaultPose ? 1.0f : 0.0f);
        if (defaultPose)
            services.SetDefaultPoseActive(stateMixer);
        output.m_DefaultPoseActive = defaultPose;
        weighted = weighted || defaultPose;
    }
    if ((sideMask & kMessageNone) != 0)
        sideMask = enteredMask;
    fields.previousTime = time;
    output.m_IKOnFeet = output.m_IKOnFeet || c.ikOnFeet;
    return weighted;
}

template<class S>
void UpdateState(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                 StateMachineMemory& memory, const StateMachineWorkspace& workspace, StateSide side, bool dynamicStart)
{
    // Order inside matters: the motions are weighed first, since their blended duration turns the
    // frame's time into cycles, and only then is the time written to the clips that received a
    // weight.
    S& services = Services<S>(input);
    StateSideFields fields = SideFields(memory, side);
    const StateConstant& state = StateAt(sm, fields.index);
    // When the motion set has no state mixer the general way is taken instead, and it still moves
    // the state's time forward. The result of the short way is not needed here, because callers of
    // UpdateState read the weights from the mixer.
    if constexpr (kStateShortcuts<S>)
        if (const SingleLeafState* leaf = SingleLeaf(workspace, fields.index, input, memory))
            if (Playable* stateMixer = StateMixer<S>(input, output, 0, side))
            {
                UpdateSingleLeafState<S>(state, *leaf, stateMixer, input, output, memory, side, dynamicStart);
                return;
            }
    const ValueArrayConstant* values = workspace.m_Values;
    const BlendTreeWorkspaces& trees = *workspace.m_BlendTrees;
    float base = EvaluateStateMotions<S>(state, output, trees, values, input, memory.m_MotionSetCount, side);
    // A state without motion, or whose clips have no length, runs as if it lasted 1, which also
    // keeps the divisions by base below from dividing by 0.
    if (base == 0.0f)
        base = 1.0f;
    // Kept for an interrupted transition, where the current side is frozen and its duration is
    // worked out from this value without evaluating any motion.
    if (side == kNextSide)
        memory.m_NextStateBaseDuration = base;
    const float speed = StateSpeed(values, state, input, memory, side).speed;
    // The duration has no sign, while the increment keeps the sign of the speed, so a negative
    // speed runs the time backwards. With a base of 2, a speed of 0.5 and a frame of 0.1, the
    // duration is 4 and the increment 0.5 * 0.1 / 2 = 0.025 cycles. A speed of 0 gives an infinite
    // duration and no movement.
    fields.duration = speed == 0.0f ? kInfinity : base / std::fabs(speed);
    const float increment = speed * input.m_DeltaTime / base;

    GotoStateInfo* request = input.m_GotoState;
    float time, previous;
    // An entered state's clips pass through no time before its start, and take the events at the start.
    bool entered = input.m_FirstEval == 1;
    if (memory.m_ActiveGotoState && request != nullptr && request->m_StateID == 0)
    {
        // A transition just started: the destination starts at its offset, moved on by the exit overshoot.
        time = request->m_NormalizedTime + request->m_FixedTime / fields.duration;
        previous = request->m_NormalizedTime;
        entered = true;
        // The request is used up: with the flag cleared and the fixed time at 0, the next frame
        // takes the ordinary step and does not start the state again.
        memory.m_ActiveGotoState = false;
        request->m_FixedTime = 0.0f;
    }
    else if (dynamicStart && request != nullptr)
    {
        // The request's normalised start was put into m_NextStatePreviousTime when it was
        // accepted, and the fixed time is turned into cycles here, where the duration is known. A
        // start of 0.25 with a fixed time of 0.5 and a duration of 2 gives 0.5.
        time = memory.m_NextStatePreviousTime + request->m_FixedTime / fields.duration;
        previous = memory.m_NextStatePreviousTime;
        entered = true;
        request->m_FixedTime = 0.0f;
    }
    else
    {
        previous = fields.previousTime;
        time = previous + increment;
    }

    uint32_t& sideMask = side == kCurrentSide ? output.m_CurrentStateMask : output.m_NextStateMask;
    // Read once: a store to a clip playable's fields could otherwise be taken to change them.
    const int32_t firstEval = input.m_FirstEval;
    const uint32_t enteredMask = firstEval == 1 ? kMessageEnterMoveIK : kMessageUpdateMoveIK;
    const struct
    {
        float speed, duration, speedModifier;
        uint32_t timeParamID;
        bool ikOnFeet, writeDefaultValues;
    } frame{state.m_Speed, fields.duration, fields.speedModifier, state.m_TimeParamID, state.m_IKOnFeet, state.m_WriteDefaultValues};
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
    {
        Playable* stateMixer = StateMixer<S>(input, output, i, side);
        if (stateMixer == nullptr)
            continue;
        const InputWeights weights = services.Weights(stateMixer);
        const int clipInputs = weights.count - 1;
        bool anyPositive = false;
        // Clips are touched only in motion sets where the state has a tree; in the others no
        // positive weight is found, so the default pose decides below.
        if (BlendTreeOf(state, i) != nullptr)
        {
            for (int j = 0; j < clipInputs; ++j)
            {
                const float w = weights.Get(j);
                if (w == 0.0f)
                    continue;
                // A negative weight still gets its clip updated, but it does not count as playing
                // when the default pose is decided.
                anyPositive = anyPositive || w > 0.0f;
                Playable* clipPlayable = services.Input(stateMixer, j);
                ClipPlayableFields* clip = services.ClipFields(clipPlayable);
                if (clip == nullptr || services.GetClip(clipPlayable) == nullptr)
                    continue;
                // UpdateState only fills in a mask that is still kMessageNone. This is why the
                // frame resets the masks at its start, and why an enter or exit message set before
                // this point survives.
                if ((clip->messageMask & kMessageNone) != 0 && w > 0.0f)
                    clip->messageMask = enteredMask;
                clip->ikOnFeet = frame.ikOnFeet;
                float v;
                // A time parameter takes the place of the state's time for the clip's position, in
                // the same normalised unit.
                if (frame.timeParamID != 0 && ReadFloatParameter(values, input.m_Values, frame.timeParamID, v))
                {
                    if (v != clip->timeParameterHistory[0])
                    {
                        // The history holds the older value first. From {0.2, 0.3}, a value of 0.4
                        // gives {0.3, 0.4}; if it stays at 0.4, the next frame gives {0.4, 0.4},
                        // and after that nothing changes.
                        clip->timeParameterHistory[0] = clip->timeParameterHistory[1];
                        clip->timeParameterHistory[1] = v;
                    }
                }
                else
                {
                    v = time;
                    // Resets the history of a clip that the state's own time drives, so that no
                    // value of an earlier time parameter is left in the older slot.
                    clip->timeParameterHistory[0] = -1.0f;
                }
                const float length = services.ClipLength(clipPlayable);
                // Multiplied in double, so that a state that has looped many times does not lose
                // more precision than its float time already has: 2.25 cycles of a clip of length
                // 4 give 9.
                services.SetTime(clipPlayable, double(v) * double(length));
                clip->previousTimeSeconds = previous * length;
                clip->eventFlags = entered ? kClipEventIncludeStart : 0u;
                // The clip keeps a pointer to the layer's memory and no copy, so the record must
                // stay where it is while the clip may read it.
                clip->memory = &memory;
                clip->firstEvaluation = firstEval;
                clip->writeDefaultValues = frame.writeDefaultValues;
                // The state's own time, even when a time parameter has placed the clip somewhere
                // else.
                clip->stateTime = time;
                clip->stateDuration = frame.duration;
                clip->stateSpeed = frame.speed;
                clip->speedModifier = frame.speedModifier;
            }
        }
        if (clipInputs >= 0)
        {
            // The default pose fills in only when no clip has a positive weight and the state does
            // not write default values; otherwise its input goes back to 0, because ClearWeights
            // is not reached on each way to this point.
            const bool defaultPose = !anyPositive && !frame.writeDefaultValues;
            weights.Set(clipInputs, defaultPose ? 1.0f : 0.0f);
            if (defaultPose)
                services.SetDefaultPoseActive(stateMixer);
            output.m_DefaultPoseActive = defaultPose;
        }
    }
    // Like the clips' masks, the side's mask is filled in only if nothing has set it yet: an
    // accepted play request has already put the enter message there.
    if ((sideMask & kMessageNone) != 0)
        sideMask = input.m_FirstEval == 1 ? kMessageEnterMoveIK : kMessageUpdateMoveIK;
    // From here on this field holds the time just reached. The transition tests read it as the
    // current time, and the next frame as its starting point, so whoever needs the old value must
    // copy it before calling.
    fields.previousTime = time;
    output.m_IKOnFeet = output.m_IKOnFeet || state.m_IKOnFeet;
}

template<class S>
void SetAutoWeightsFromCurrent(const StateMachineInput& input, const StateMachineOutput& output, StateMachineMemory& memory)
{
    // Has to follow the current state's update, since it reads the weights which that update has
    // set. A motion set in which the state plays nothing gets 0; a running transition may replace
    // the value with a ramp afterwards.
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
        memory.m_MotionSetAutoWeightArray[i] = HasWeightedInput<S>(output, memory, input, i, kCurrentSide) ? 1.0f : 0.0f;
}

template<class S>
[[gnu::always_inline]] inline void SetMixerWeights(const StateMachineInput& input, const StateMachineOutput& output,
                                                   uint32_t motionSet, float current, float next)
{
    if (Playable* mixer = Mixer(output, motionSet))
    {
        const InputWeights weights = Services<S>(input).Weights(mixer);
        weights.Set(kCurrentSide, current);
        weights.Set(kNextSide, next);
    }
}

// A transition set to test: its transitions, how many of them, and whose time it reads.
struct TransitionSet
{
    const OffsetPtr<TransitionConstant>* transitions;
    uint32_t count;
    int32_t sourceIndex; // -1 for any state
    // True for the next state's own set, whose time is read instead of the current state's.
    bool nextState;
};

enum TransitionSetKind
{
    kAnyStateSet,
    kCurrentStateSet,
    kNextStateSet
};

// The set points into the constants, but its count is a copy, so a caller can shorten it without
// touching them. The -1 for any state is the same mark that GetActiveTransition looks for in
// m_TransitionSourceStateIndex.
inline TransitionSet MakeTransitionSet(const StateMachineConstant& sm, const StateMachineMemory& memory, TransitionSetKind kind)
{
    if (kind == kAnyStateSet)
        return {sm.m_AnyStateTransitionConstantArray.Get(), sm.m_AnyStateTransitionConstantCount, -1, false};
    const uint32_t index = kind == kCurrentStateSet ? memory.m_CurrentStateIndex : memory.m_NextStateIndex;
    const StateConstant& s = StateAt(sm, index);
    return {s.m_TransitionConstantArray.Get(), s.m_TransitionConstantCount, int32_t(index), kind == kNextStateSet};
}

template<class S>
[[gnu::always_inline]] inline int CountWeightedInputs(const StateMachineOutput& output, const StateMachineMemory& memory,
                                                      const StateMachineInput& input, uint32_t motionSet, StateSide side)
{
    // While a transition is interrupted a frozen pose stands in for the current side, and it
    // counts as one input without the mixer being asked.
    if (side == kCurrentSide && memory.m_InInterruptedTransition)
        return 1;
    Playable* stateMixer = StateMixer<S>(input, output, motionSet, side);
    if (stateMixer == nullptr)
        return 0;
    int weighted = 0;
    const InputWeights weights = Services<S>(input).Weights(stateMixer);
    // The default pose is counted with the clips, as the loop runs to the last input, and so are
    // negative weights.
    for (int j = 0; j < weights.count; ++j)
        if (weights.Get(j) != 0.0f)
            ++weighted;
    return weighted;
}

// CountWeightedInputs(...) > 0, stopping at the first weighted input.
template<class S>
[[gnu::always_inline]] inline bool HasWeightedInput(const StateMachineOutput& output, const StateMachineMemory& memory,
                                                    const StateMachineInput& input, uint32_t motionSet, StateSide side)
{
    if (side == kCurrentSide && memory.m_InInterruptedTransition)
        return true;
    Playable* stateMixer = StateMixer<S>(input, output, motionSet, side);
    if (stateMixer == nullptr)
        return false;
    const InputWeights weights = Services<S>(input).Weights(stateMixer);
    for (int j = 0; j < weights.count; ++j)
        if (weights.Get(j) != 0.0f)
            return true;
    return false;
}

template<class S>
[[gnu::always_inline]] inline void SetStateMessageMask(uint32_t mask, const StateMachineMemory& memory,
                                                       const StateMachineInput& input, StateMachineOutput& output,
                                                       StateSide side)
{
    S& services = Services<S>(input);
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
    {
        Playable* mixer = Mixer(output, i);
        // A mixer whose interrupted index is 0 has its current side left out; the steady shortcuts
        // refuse such a mixer for the same reason.
        if (mixer == nullptr || (side == kCurrentSide && services.StateMachineMixerInterruptedIndex(mixer) == 0))
            continue;
        Playable* stateMixer = services.StateMachineMixerSide(mixer, side);
        if (stateMixer == nullptr)
            continue;
        const InputWeights weights = services.Weights(stateMixer);
        const int clipInputs = weights.count - 1;
        // Stops before the default pose input, which is no clip, and reaches only clips with a
        // positive weight. A call meant for a state's new clips must therefore come after the
        // update that weights them.
        for (int j = 0; j < clipInputs; ++j)
            if (weights.Get(j) > 0.0f)
                if (ClipPlayableFields* clip = services.ClipFields(services.Input(stateMixer, j)))
                    clip->messageMask = mask;
    }
}

template<class S>
void MarkLeavingStateEvents(const StateMachineMemory& memory, const StateMachineInput& input, StateMachineOutput& output)
{
    S& services = Services<S>(input);
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
    {
        Playable* mixer = Mixer(output, i);
        Playable* stateMixer = mixer != nullptr ? services.StateMachineMixerSide(mixer, kCurrentSide) : nullptr;
        if (stateMixer == nullptr)
            continue;
        const InputWeights weights = services.Weights(stateMixer);
        const int clipInputs = weights.count - 1;
        // Must run after the current state's update in every frame of the transition, because that
        // update rewrites the event flags of the clips it drives and so drops the mark. Clips
        // whose flags equal kClipEventNoFlags are left as they are.
        for (int j = 0; j < clipInputs; ++j)
            if (weights.Get(j) != 0.0f)
                if (ClipPlayableFields* clip = services.ClipFields(services.Input(stateMixer, j)))
                    if (clip->eventFlags != kClipEventNoFlags)
                        clip->eventFlags |= kClipEventStopAtTransitionEnd;
    }
}

template<class S>
void ConnectStateClips(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                       const StateMachineMemory& memory, StateSide side)
{
    S& services = Services<S>(input);
    const StateConstant& state = StateAt(sm, SideStateIndex(memory, side));
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
    {
        Playable* stateMixer = StateMixer<S>(input, output, i, side);
        if (stateMixer == nullptr)
            continue;
        const int clipInputs = services.Weights(stateMixer).count - 1;
        int next = 0;
        // Nodes without a clip are passed over and take no input. For nodes [blend, A, blend, B]
        // and a mixer of four inputs, A goes to input 0 and B to input 1, while input 2 is emptied
        // and input 3 is the default pose. Leaves beyond the clip inputs are not connected.
        if (const BlendTreeConstant* tree = BlendTreeOf(state, i))
            for (uint32_t n = 0; n < tree->m_NodeCount && next < clipInputs; ++n)
            {
                const uint32_t clipID = tree->m_NodeArray[n]->m_ClipID;
                if (clipID == kNoClip)
                    continue;
                services.SetClip(services.Input(stateMixer, next++), input.m_Clips ? input.m_Clips->At(clipID) : nullptr);
            }
        // Inputs the state does not use are emptied, so that no clip of the state that was on this
        // side before stays connected.
        for (; next < clipInputs; ++next)
            services.SetClip(services.Input(stateMixer, next), nullptr);
    }
}

template<class S>
void CleanUpAfterTransition(const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory)
{
    // Called by the general steps at the start of a frame, before the current state is connected
    // and updated, so that this work starts on released mixers and with the interruption flag
    // cleared.
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
        if (Playable* mixer = Mixer(output, i))
            Services<S>(input).StateMachineMixerReleaseTransition(mixer);
    memory.m_CleanAfterTransition = false;
    memory.m_InInterruptedTransition = false;
}

template<class S>
void EvaluateCurrentState(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                          StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    if (sm.m_StateConstantCount == 0)
        return;
    // The clips are connected on each call, and before the update, because the update writes times
    // only to inputs that have a clip.
    ConnectStateClips<S>(sm, input, output, memory, kCurrentSide);
    UpdateState<S>(sm, input, output, memory, workspace, kCurrentSide, false);
    SetAutoWeightsFromCurrent<S>(input, output, memory);
}

// A transition that has played out: the next state becomes the current one, and the sides are released at
// the next frame.
template<class S>
void FinishTransition(const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory)
{
    output.m_StateChanged = true;
    // The exit fields must be taken before the current ones are overwritten below, or they would
    // describe the state just entered instead of the one just left.
    memory.m_ExitStateIndex = memory.m_CurrentStateIndex;
    memory.m_ExitStatePreviousTime = memory.m_CurrentStatePreviousTime;
    memory.m_ExitStateDuration = memory.m_CurrentStateDuration;
    memory.m_ExitStateSpeedModifier = memory.m_CurrentStateSpeedModifier;
    output.m_CurrentStateMask = kMessageExitMoveIK;
    // Goes to the clips on the current side while the mixers still have the state being left
    // there; the sides change only with the clean-up.
    SetStateMessageMask<S>(kMessageExitMoveIK, memory, input, output, kCurrentSide);
    memory.m_InTransition = false;
    memory.m_TransitionTime = 0.0f;
    // With -1 in both, GetActiveTransition finds no active transition from here on.
    memory.m_TransitionIndex = memory.m_TransitionSourceStateIndex = -1;
    memory.m_TransitionOffset = 0.0f;
    memory.m_InDynamicTransition = false;
    memory.m_CurrentStateIndex = memory.m_NextStateIndex;
    memory.m_CurrentStatePreviousTime = memory.m_NextStatePreviousTime;
    memory.m_CurrentStateDuration = memory.m_NextStateDuration;
    memory.m_CurrentStateSpeedModifier = memory.m_NextStateSpeedModifier;
    // Besides asking for the clean-up, the flag keeps both steady shortcuts out of the next frame,
    // so the general steps are certain to carry it out.
    memory.m_CleanAfterTransition = true;
}

// The frame of a layer that plays a state of a single leaf (SingleLeaf) outside any transition, request,
// interruption or clean-up: the general steps for that case, each playable resolved once. False, having
// changed nothing, when the layer is not in that case.
template<class S>
bool EvaluateSteadyState(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                         StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    // Anything that needs more than one state's update, or that changes what the mixers are
    // connected to, is left to the general steps. A missing sender is refused too, since the
    // transition tests below rely on one.
    if (memory.m_InTransition || memory.m_InInterruptedTransition || memory.m_CleanAfterTransition || memory.m_ResetPlayableGraph ||
        memory.m_ActiveGotoState || memory.m_InDynamicTransition || sm.m_StateConstantCount == 0 || input.m_Sender == nullptr)
        return false;
    Playable* mixer = Mixer(output, 0);
    const SingleLeafState* leaf = SingleLeaf(workspace, memory.m_CurrentStateIndex, input, memory);
    if (mixer == nullptr || leaf == nullptr)
        return false;
    S& services = Services<S>(input);
    if (services.StateMachineMixerInterruptedIndex(mixer) == 0)
        return false;
    Playable* current = services.StateMachineMixerSide(mixer, kCurrentSide);
    if (current == nullptr)
        return false;
    const InputWeights weights = services.Weights(current);
    if (weights.count == 0)
        return false;

    // Both sides' weighted clips start the frame with no message. The current side's weights also tell
    // whether its clips are connected: a side without any is left to the general steps, and then nothing
    // has been written, since only a positive weight leads to a write.
    bool weighted = false;
    // The weights are those of the last frame. Clips with a positive weight lose their old message
    // here, because the update further down only fills in a mask that is still kMessageNone.
    for (int j = 0; j < weights.count; ++j)
    {
        const float w = weights.weights[j * weights.stride];
        weighted = weighted || w != 0.0f;
        if (j + 1 < weights.count && w > 0.0f)
            if (ClipPlayableFields* clip = services.ClipFields(services.Input(current, j)))
                clip->messageMask = kMessageNone;
    }
    if (!weighted)
        return false;
    // From here on the frame belongs to this function: declining after this point would leave the
    // general steps to work on a half-changed layer.
    output.m_Interrupted = false;
    output.m_StateChanged = false;
    output.m_CurrentStateMask = output.m_NextStateMask = output.m_InterruptedStateMask = kMessageNone;
    if (Playable* next = services.StateMachineMixerSide(mixer, kNextSide))
    {
        const InputWeights nextWeights = services.Weights(next);
        for (int j = 0; j + 1 < nextWeights.count; ++j)
            if (nextWeights.weights[j * nextWeights.stride] > 0.0f)
                if (ClipPlayableFields* clip = services.ClipFields(services.Input(next, j)))
                    clip->messageMask = kMessageNone;
    }
    const InputWeights mixerWeights = services.Weights(mixer);
    mixerWeights.Set(kCurrentSide, 1.0f);
    mixerWeights.Set(kNextSide, 0.0f);
    // Copied before the update replaces it with the new time; the tests need both ends of the
    // frame to see an exit time being crossed.
    const float previousCurrentTime = memory.m_CurrentStatePreviousTime;

    const StateConstant& state = StateAt(sm, memory.m_CurrentStateIndex);
    const bool stillWeighted = UpdateSingleLeafState<S>(state, *leaf, current, input, output, memory, kCurrentSide, false);
    // The single motion set's automatic weight, taken from the update's result instead of from the
    // mixer's weights.
    memory.m_MotionSetAutoWeightArray[0] = stillWeighted ? 1.0f : 0.0f;

    // The transitions from any state, then the state's own, as the general steps try them out of a steady state.
    TransitionCheck check;
    bool aborted = IsEvaluationAborted(input);
    bool transitionStarted = false;
    for (int k = 0; k < 2; ++k)
    {
        const OffsetPtr<TransitionConstant>* transitions =
            k == 0 ? sm.m_AnyStateTransitionConstantArray.Get() : state.m_TransitionConstantArray.Get();
        const uint32_t count = k == 0 ? sm.m_AnyStateTransitionConstantCount : state.m_TransitionConstantCount;
        TransitionTimeInfo info;
        info.m_Values = input.m_Values;
        info.m_CurrentTime = memory.m_CurrentStatePreviousTime;
        info.m_PreviousTime = previousCurrentTime;
        if (count > 0)
            transitionStarted = TryTransitionSet(transitions, count, info, check, sm, input, output, memory, workspace,
                                                 k == 0 ? -1 : int32_t(memory.m_CurrentStateIndex), aborted);
        // True although the frame was cut short: the state has already been advanced, and a false
        // would make the general steps advance it a second time.
        if (aborted)
            return true;
        // The layer was in no transition when the frame began, so one that starts now interrupts
        // nothing.
        output.m_Interrupted = false;
        if (transitionStarted || memory.m_InDynamicTransition)
            break;
    }
    // A transition that has just started is progressed in the same frame, which connects and
    // updates its next state at once. No play request is involved, hence the false.
    if (memory.m_InTransition || output.m_Interrupted)
        ProgressTransition<S>(sm, input, output, memory, workspace, check, false, transitionStarted);
    return true;
}

// The frame of a layer in a transition between two states of a single leaf that nothing can interrupt,
// outside any request, interruption or clean-up: the general steps for that case, each playable resolved
// once. False, having changed nothing, when the layer is not in that case.
template<class S>
bool EvaluateSteadyTransition(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                              StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    if (!memory.m_InTransition || memory.m_InInterruptedTransition || memory.m_CleanAfterTransition || memory.m_ResetPlayableGraph ||
        memory.m_ActiveGotoState || memory.m_InDynamicTransition || sm.m_StateConstantCount == 0 || input.m_Sender == nullptr)
        return false;
    // A transition that can be interrupted tests transitions every frame: the general steps do that.
    const TransitionConstant* active = GetActiveTransition(sm, memory);
    // The sources from kInterruptionSourceSource to kInterruptionSourceDestinationThenSource are
    // the ones for which EvaluateTransitions builds sets to test. A transition without a constant
    // record, for which active is null, passes this check.
    if (active != nullptr && active->m_InterruptionSource >= kInterruptionSourceSource &&
        active->m_InterruptionSource <= kInterruptionSourceDestinationThenSource)
        return false;
    Playable* mixer = Mixer(output, 0);
    const SingleLeafState* currentLeaf = SingleLeaf(workspace, memory.m_CurrentStateIndex, input, memory);
    const SingleLeafState* nextLeaf = SingleLeaf(workspace, memory.m_NextStateIndex, input, memory);
    if (mixer == nullptr || currentLeaf == nullptr || nextLeaf == nullptr)
        return false;
    S& services = Services<S>(input);
    if (services.StateMachineMixerInterruptedIndex(mixer) == 0)
        return false;
    Playable* current = services.StateMachineMixerSide(mixer, kCurrentSide);
    Playable* next = services.StateMachineMixerSide(mixer, kNextSide);
    // The two sides are updated one after the other; if they shared a state mixer, the second
    // update would overwrite the weights and clip times of the first.
    if (current == nullptr || next == nullptr || current == next)
        return false;
    const InputWeights weights = services.Weights(current);

    // As in the steady frame: a current side without weighted clips is left to the general steps, and then
    // nothing has been written.
    bool weighted = false;
    for (int j = 0; j < weights.count; ++j)
    {
        const float w = weights.weights[j * weights.stride];
        weighted = weighted || w != 0.0f;
        if (j + 1 < weights.count && w > 0.0f)
            if (ClipPlayableFields* clip = services.ClipFields(services.Input(current, j)))
                clip->messageMask = kMessageNone;
    }
    if (!weighted)
        return false;
    output.m_Interrupted = false;
    output.m_StateChanged = false;
    output.m_CurrentStateMask = output.m_NextStateMask = output.m_InterruptedStateMask = kMessageNone;
    const InputWeights nextWeights = services.Weights(next);
    for (int j = 0; j + 1 < nextWeights.count; ++j)
        if (nextWeights.weights[j * nextWeights.stride] > 0.0f)
            if (ClipPlayableFields* clip = services.ClipFields(services.Input(next, j)))
                clip->messageMask = kMessageNone;
    // The starting weights, as in the general steps; the blend at the end of the function replaces
    // them.
    const InputWeights mixerWeights = services.Weights(mixer);
    mixerWeights.Set(kCurrentSide, 1.0f);
    mixerWeights.Set(kNextSide, 0.0f);

    // The current state goes first, because its update sets the duration that the transition's
    // progress is measured against below.
    const bool currentWeighted =
        UpdateSingleLeafState<S>(StateAt(sm, memory.m_CurrentStateIndex), *currentLeaf, current, input, output, memory, kCurrentSide, false);
    // Taken before the next state's update, so that these fields hold that state as it stood at
    // the end of the last frame.
    memory.m_InterruptedStateIndex = memory.m_NextStateIndex;
    memory.m_InterruptedStatePreviousTime = memory.m_NextStatePreviousTime;
    memory.m_InterruptedStateDuration = memory.m_NextStateDuration;
    memory.m_InterruptedStateSpeedModifier = memory.m_NextStateSpeedModifier;
    memory.m_MotionSetAutoWeightArray[0] = currentWeighted ? 1.0f : 0.0f;

    // The state being left fires no event past the transition's end.
    const InputWeights leaving = services.Weights(current);
    for (int j = 0; j + 1 < leaving.count; ++j)
        if (leaving.weights[j * leaving.stride] != 0.0f)
            if (ClipPlayableFields* clip = services.ClipFields(services.Input(current, j)))
                if (clip->eventFlags != kClipEventNoFlags)
                    clip->eventFlags |= kClipEventStopAtTransitionEnd;

    // The progress of a transition that nothing started this frame: no exit overshoot.
    const bool fixed = memory.m_FixedTransition || (active != nullptr && active->m_HasFixedDuration);
    // The same progress as in ProgressTransition, with the overshoot at 0. With a current duration
    // of 2, a transition duration of 0.25 and a frame of 0.1 at speed 1, the step is 0.05 and the
    // increment 0.2; if the transition were fixed, the step would be 0.1 and the increment 0.4.
    float unit = fixed ? 1.0f : memory.m_CurrentStateDuration;
    if (unit == 0.0f)
        unit = 1.0f;
    const float step = input.m_DeltaTime * input.m_Speed / unit;
    const float k = fixed ? (std::isinf(memory.m_CurrentStateDuration) ? 1.0f : memory.m_CurrentStateDuration) : 1.0f;
    const float overshoot = 0.0f;
    const float increment = memory.m_TransitionDuration == 0.0f ? 1.0f : (step + overshoot * k) / memory.m_TransitionDuration;
    memory.m_TransitionTime += increment;

    const StateConstant& nextState = StateAt(sm, memory.m_NextStateIndex);
    const bool nextWeighted = UpdateSingleLeafState<S>(nextState, *nextLeaf, next, input, output, memory, kNextSide, false);

    const float t = std::clamp(memory.m_TransitionTime, 0.0f, 1.0f);
    // At t = 0.3, a current state that plays nothing leaves the next one at full mixer weight, and
    // the motion set as a whole is weighted 0.3.
    if (!currentWeighted && nextWeighted)
    {
        memory.m_MotionSetAutoWeightArray[0] = t;
        mixerWeights.Set(kCurrentSide, 0.0f);
        mixerWeights.Set(kNextSide, 1.0f);
    }
    else if (!nextWeighted && currentWeighted)
    {
        memory.m_MotionSetAutoWeightArray[0] = 1.0f - t;
        mixerWeights.Set(kCurrentSide, 1.0f);
        mixerWeights.Set(kNextSide, 0.0f);
    }
    else
    {
        mixerWeights.Set(kCurrentSide, 1.0f - t);
        mixerWeights.Set(kNextSide, t);
    }
    if (memory.m_TransitionTime >= 1.0f)
        FinishTransition<S>(input, output, memory);
    return true;
}

template<class S>
void EvaluateStateMachine(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                          StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    // The two shortcuts exclude each other by m_InTransition, and each declines before it has
    // changed anything, so exactly one of the three ways evaluates the frame.
    if constexpr (kStateShortcuts<S>)
        if (EvaluateSteadyState<S>(sm, input, output, memory, workspace) ||
            EvaluateSteadyTransition<S>(sm, input, output, memory, workspace))
            return;
    EvaluateStateMachineSteps<S>(sm, input, output, memory, workspace);
}

// Every step of a layer's frame, in any state of the layer.
template<class S>
void EvaluateStateMachineSteps(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                               StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    const ValueArrayConstant* values = workspace.m_Values;
    output.m_Interrupted = false;
    // Without states the motion sets are silenced by an automatic weight of 0; no state index may
    // be used past this point.
    if (sm.m_StateConstantCount == 0)
    {
        for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
            memory.m_MotionSetAutoWeightArray[i] = 0.0f;
        return;
    }

    output.m_StateChanged = false;
    output.m_CurrentStateMask = output.m_NextStateMask = output.m_InterruptedStateMask = kMessageNone;
    // Both sides are reset before any update, since UpdateState only replaces a mask that is still
    // kMessageNone; last frame's message would otherwise stay on the clips.
    SetStateMessageMask<S>(kMessageNone, memory, input, output, kCurrentSide);
    SetStateMessageMask<S>(kMessageNone, memory, input, output, kNextSide);

    if (memory.m_CleanAfterTransition)
        CleanUpAfterTransition<S>(input, output, memory);
    // Having no weighted input on motion set 0 is taken as the sign that the clips are not
    // connected yet. During an interrupted transition both halves of the test are false, so the
    // frozen side is not connected again.
    if (!HasWeightedInput<S>(output, memory, input, 0, kCurrentSide) ||
        (memory.m_ResetPlayableGraph && !memory.m_InInterruptedTransition))
        ConnectStateClips<S>(sm, input, output, memory, kCurrentSide);
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
        SetMixerWeights<S>(input, output, i, 1.0f, 0.0f);
    const float previousCurrentTime = memory.m_CurrentStatePreviousTime;

    // The frozen current state does not move in time. Only its speed modifier and duration are
    // renewed, the duration from the base that the last update of a next state stored, because
    // transition progress may be measured against it.
    if (memory.m_InInterruptedTransition)
    {
        const float speed = StateSpeed(values, StateAt(sm, memory.m_CurrentStateIndex), input, memory, kCurrentSide).speed;
        memory.m_CurrentStateDuration = speed == 0.0f ? kInfinity : memory.m_NextStateBaseDuration / std::fabs(speed);
        output.m_CurrentStateMask = kMessageUpdateMoveIK;
    }
    else
        UpdateState<S>(sm, input, output, memory, workspace, kCurrentSide, false);

    // Read before a request or a transition can set m_InTransition, so that it tells an
    // interruption of a running transition from a start out of a plain state.
    const bool wasInTransition = memory.m_InTransition;
    if (wasInTransition)
    {
        // Copied before the transition tests and the request below can give the next fields to
        // another state.
        memory.m_InterruptedStateIndex = memory.m_NextStateIndex;
        memory.m_InterruptedStatePreviousTime = memory.m_NextStatePreviousTime;
        memory.m_InterruptedStateDuration = memory.m_NextStateDuration;
        memory.m_InterruptedStateSpeedModifier = memory.m_NextStateSpeedModifier;
    }
    SetAutoWeightsFromCurrent<S>(input, output, memory);

    // A play request; one that names no state stays pending and is tried again next frame.
    bool requestStarted = false;
    GotoStateInfo* request = input.m_GotoState;
    // Identifier 0 is not a state to look up: it marks a request that only carries a transition's
    // start time, which UpdateState uses up.
    if (memory.m_ActiveGotoState && request != nullptr && request->m_StateID != 0)
    {
        const int32_t s = FindStateById(sm, request->m_StateID);
        if (s >= 0)
        {
            memory.m_ActiveGotoState = false;
            memory.m_InTransition = memory.m_InDynamicTransition = true;
            memory.m_NextStateIndex = uint32_t(s);
            // A requested transition has no constant record. With -1 here GetActiveTransition
            // gives null, and its duration and its fixed setting come from memory alone.
            memory.m_TransitionIndex = memory.m_TransitionSourceStateIndex = -1;
            memory.m_TransitionDuration = request->m_TransitionDuration;
            memory.m_TransitionOffset = request->m_NormalizedTime;
            memory.m_TransitionTime = request->m_TransitionTime;
            memory.m_TransitionStartTime = memory.m_CurrentStatePreviousTime;
            memory.m_FixedTransition = request->m_Fixed;
            memory.m_NextStatePreviousTime = request->m_NormalizedTime;
            output.m_Interrupted = wasInTransition;
            // Set ahead of the next state's update, which leaves a mask alone once it has been
            // set.
            output.m_NextStateMask = kMessageEnterMoveIK;
            requestStarted = true;
        }
    }
    EvaluateTransitions<S>(sm, input, output, memory, workspace, previousCurrentTime, wasInTransition, requestStarted);
}

// After the current state's update: the transitions tried, an interruption frozen and the next state's
// update while a transition plays.
template<class S>
void EvaluateTransitions(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                         StateMachineMemory& memory, StateMachineWorkspace& workspace, float previousCurrentTime,
                         bool wasInTransition, bool requestStarted)
{
    // Without a sender the frame ends with the current state's update: a transition already
    // playing does not progress either, and its next state is not updated.
    if (input.m_Sender == nullptr)
        return;

    TransitionCheck check;
    bool transitionStarted = false;
    // A play request started in this frame, or still playing, shuts out the transition tests; a
    // new request can still replace it.
    if (!requestStarted && !memory.m_InDynamicTransition)
    {
        TransitionSetKind kinds[3];
        int setCount = 0;
        // Stays -1 unless the playing transition asks for ordered interruption; in that case it is
        // the position, among the sets below, of the playing transition's own place.
        int32_t rank = -1;
        int32_t origin = 0;
        const TransitionConstant* active = nullptr;
        if (!memory.m_InTransition)
        {
            kinds[setCount++] = kAnyStateSet;
            kinds[setCount++] = kCurrentStateSet;
        }
        else if ((active = GetActiveTransition(sm, memory)) != nullptr)
        {
            switch (active->m_InterruptionSource)
            {
            case kInterruptionSourceSource:
                kinds[0] = kAnyStateSet, kinds[1] = kCurrentStateSet, setCount = 2;
                break;
            case kInterruptionSourceDestination:
                kinds[0] = kAnyStateSet, kinds[1] = kNextStateSet, setCount = 2;
                break;
            case kInterruptionSourceSourceThenDestination:
                kinds[0] = kAnyStateSet, kinds[1] = kCurrentStateSet, kinds[2] = kNextStateSet, setCount = 3;
                break;
            case kInterruptionSourceDestinationThenSource:
                kinds[0] = kAnyStateSet, kinds[1] = kNextStateSet, kinds[2] = kCurrentStateSet, setCount = 3;
                break;
            default:
                break;
            }
            origin = memory.m_TransitionSourceStateIndex == -1 ? 0
                     : uint32_t(memory.m_TransitionSourceStateIndex) == memory.m_CurrentStateIndex ? 1
                                                                                                  : 2;
            if (active->m_OrderedInterruption)
                rank = InterruptionRank(active->m_InterruptionSource, origin);
        }
        bool aborted = setCount > 0 && IsEvaluationAborted(input);
        for (int k = 0; k < setCount; ++k)
        {
            // Sets that rank behind the playing transition may not interrupt it.
            if (rank >= 0 && k > rank)
                break;
            TransitionSet set = MakeTransitionSet(sm, memory, kinds[k]);
            // In the set at the playing transition's rank only the transitions listed before it
            // may interrupt. At rank 1 with m_TransitionIndex 2, set 0 is tried in full, set 1
            // only with its transitions 0 and 1, and later sets not at all. When the playing one
            // came from another state (origin 2), its index says nothing about this set, which is
            // then tried whole.
            if (rank >= 0 && k == rank && origin != 2)
                set.count = std::min<uint32_t>(set.count, uint32_t(std::max(memory.m_TransitionIndex, 0)));
            TransitionTimeInfo info;
            info.m_Values = input.m_Values;
            if (set.nextState)
            {
                // The next state has not been updated in this frame yet, so this is the time it
                // reached in the last one. Its earlier time is not stored and is worked back: at
                // 0.55, with a duration of 2 and a frame of 0.1 at speed 1, it is 0.5. An infinite
                // duration gives a step of 0.
                info.m_CurrentTime = memory.m_NextStatePreviousTime;
                const float step = memory.m_NextStateDuration != 0.0f
                                       ? input.m_DeltaTime * input.m_Speed / memory.m_NextStateDuration
                                       : 0.0f;
                info.m_PreviousTime = info.m_CurrentTime - step;
            }
            else
            {
                info.m_CurrentTime = memory.m_CurrentStatePreviousTime;
                info.m_PreviousTime = previousCurrentTime;
            }
            transitionStarted = false;
            if (set.count > 0)
                transitionStarted = TryTransitionSet(set.transitions, set.count, info, check, sm, input, output, memory,
                                                     workspace, set.sourceIndex, aborted);
            // The sender died during a start, so the frame ends without the progress step, the
            // next state's update or the blend.
            if (aborted)
                return;
            // Only a start that replaces a playing transition counts as an interruption, and
            // ProgressTransition freezes the pose on this flag.
            output.m_Interrupted = wasInTransition && transitionStarted;
            if (transitionStarted || memory.m_InDynamicTransition)
                break;
        }
    }

    ProgressTransition<S>(sm, input, output, memory, workspace, check, requestStarted, transitionStarted);
}

// After the transition tests: an interruption frozen, and while a transition plays its progress, the next
// state's update, the blend and the completion.
template<class S>
void ProgressTransition(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                        StateMachineMemory& memory, StateMachineWorkspace& workspace, const TransitionCheck& check,
                        bool requestStarted, bool transitionStarted)
{
    S& services = Services<S>(input);
    if (output.m_Interrupted)
    {
        output.m_InterruptedStateMask = kMessageExitMoveIK;
        // The mixers are frozen on the first interruption only; a further one, before the
        // clean-up, keeps the pose already held. The freezing comes before ConnectStateClips
        // below, which replaces the clips on the next side.
        if (!memory.m_InInterruptedTransition)
        {
            for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
                if (Playable* mixer = Mixer(output, i))
                    services.StateMachineMixerFreezeInterrupted(mixer, output.m_IKOnFeet);
            memory.m_InInterruptedTransition = true;
        }
        for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
            if (Playable* mixer = Mixer(output, i))
                if (Playable* frozen = services.StateMachineMixerInterruptedInput(mixer))
                    services.SetFrozen(frozen);
    }
    if (!memory.m_InTransition)
        return;
    // The state being left fires no event past the transition's end.
    if (!memory.m_InInterruptedTransition)
        MarkLeavingStateEvents<S>(memory, input, output);

    const bool started = requestStarted || transitionStarted;
    // Clips are connected only when the next state is new or the graph was reset, and before the
    // update, which skips inputs that have no clip.
    if (started || memory.m_ResetPlayableGraph)
        ConnectStateClips<S>(sm, input, output, memory, kNextSide);

    // Transition progress, in seconds for fixed transitions and in current-state cycles otherwise.
    const TransitionConstant* active = GetActiveTransition(sm, memory);
    const bool fixed = memory.m_FixedTransition || (active != nullptr && active->m_HasFixedDuration);
    float unit = fixed ? 1.0f : memory.m_CurrentStateDuration;
    if (unit == 0.0f)
        unit = 1.0f;
    // When a transition has just fired, only the time past its exit point counts, not the whole
    // frame. An overshoot of 0.05 cycles in a current state of duration 2 is 0.1 in time, so a
    // fixed transition of 0.5 starts at 0.2; one fired by conditions alone starts at 0.
    const float step = check.m_Passed ? 0.0f : input.m_DeltaTime * input.m_Speed / unit;
    // Turns the overshoot from cycles into time for a fixed transition. An infinite duration is
    // replaced by 1, because infinity times an overshoot of 0 would be not-a-number and would
    // spoil the transition time for good.
    const float k = fixed ? (std::isinf(memory.m_CurrentStateDuration) ? 1.0f : memory.m_CurrentStateDuration) : 1.0f;
    // A transition without duration gets the full step of 1 and so completes in this very frame.
    const float increment =
        memory.m_TransitionDuration == 0.0f ? 1.0f : (step + check.m_ExitOvershoot * k) / memory.m_TransitionDuration;
    memory.m_TransitionTime += increment;

    // Must come before the weight tests below, which read what this update writes into the next
    // side's mixer. A requested start also has its fixed time offset applied here.
    UpdateState<S>(sm, input, output, memory, workspace, kNextSide, requestStarted);
    output.m_IKOnFeet = output.m_IKOnFeet || StateAt(sm, memory.m_NextStateIndex).m_IKOnFeet;
    // Overwrites the update message that UpdateState has just put on the clips. It cannot go
    // earlier, since it reaches only clips with a positive weight.
    if (started)
        SetStateMessageMask<S>(kMessageEnterMoveIK, memory, input, output, kNextSide);

    const float t = std::clamp(memory.m_TransitionTime, 0.0f, 1.0f);
    for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
    {
        const bool current = HasWeightedInput<S>(output, memory, input, i, kCurrentSide);
        const bool next = HasWeightedInput<S>(output, memory, input, i, kNextSide);
        // With motion on one side only, there is nothing to blend inside the mixer. That side
        // plays at full weight, and the motion set's automatic weight carries the fade instead: t
        // when motion is coming in, 1 - t when it is going out.
        if (!current && next)
        {
            memory.m_MotionSetAutoWeightArray[i] = t;
            SetMixerWeights<S>(input, output, i, 0.0f, 1.0f);
        }
        else if (!next && current)
        {
            memory.m_MotionSetAutoWeightArray[i] = 1.0f - t;
            SetMixerWeights<S>(input, output, i, 1.0f, 0.0f);
        }
        else
            SetMixerWeights<S>(input, output, i, 1.0f - t, t);
    }

    // Tested on the unclamped time and after the blend, so the last frame shows the next side in
    // full before it becomes the current state.
    if (memory.m_TransitionTime >= 1.0f)
        FinishTransition<S>(input, output, memory);
}
} // namespace evaluation
} // namespace kinetra
