/*
 * Checks a state machine constant before it is played and carries out the steps by which a running
 * machine changes state. ValidateStateMachine must succeed first, because the later functions
 * dereference states, selectors, transitions and conditions without null checks. Starting a
 * transition marks its triggers as used, follows selectors until a real state is found, and then
 * records timing in the machine's memory. Destinations share one number range: values below
 * kSelectorStateEncoding are state indices, and values from there up are selector indices. The
 * memory and the trigger mask in the workspace carry the results between these steps.
 */
#include <cmath>

#include "Modules/Animation/Kinetra/StateMachineEvaluationImpl.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace kinetra
{
namespace
{
// Returns false in every case so that a check can log its reason and fail in a single return
// statement.
bool RejectStateMachine(const char* what, uint32_t index)
{
    ErrorStringFormat("The state machine is invalid and is not played: %s %u.", what, index);
    return false;
}

// With 4 states and 2 selectors, 3 is accepted and 4 is refused, while kSelectorStateEncoding + 1
// is accepted and kSelectorStateEncoding + 2 is refused. The "no destination" value is tested
// first since it names neither a state nor a selector; ResolveDestination turns it into state 0.
bool DestinationIsValid(const StateMachineConstant& sm, uint32_t d)
{
    if (d == kNoDestination)
        return true;
    if (d < kSelectorStateEncoding)
        return d < sm.m_StateConstantCount;
    return d - kSelectorStateEncoding < sm.m_SelectorStateConstantCount;
}

bool ConditionsAreValid(const OffsetPtr<OffsetPtr<ConditionConstant>>& conditions, uint32_t count)
{
    // An empty list needs no table, so the null test applies only when the count is non-zero.
    if (count == 0)
        return true;
    if (conditions.IsNull())
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (conditions[i].IsNull())
            return false;
    return true;
}

bool TransitionsAreValid(const StateMachineConstant& sm, const OffsetPtr<OffsetPtr<TransitionConstant>>& transitions,
                         uint32_t count)
{
    if (count == 0)
        return true;
    if (transitions.IsNull())
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const TransitionConstant* t = transitions[i].Get();
        // The null test has to stay first, as the other two read through the pointer.
        if (t == nullptr || !ConditionsAreValid(t->m_ConditionConstantArray, t->m_ConditionConstantCount) ||
            !DestinationIsValid(sm, t->m_DestinationState))
            return false;
    }
    return true;
}
} // namespace

// Stops at the first problem and logs it. Each table is tested for null before its entries are
// read, so the order inside each group matters.
bool ValidateStateMachine(const StateMachineConstant& sm)
{
    if (sm.m_StateConstantCount != 0 && sm.m_StateConstantArray.IsNull())
        return RejectStateMachine("its state table is missing for states", sm.m_StateConstantCount);
    // A machine without states may hold any default index, as there is nothing to compare it with.
    if (sm.m_StateConstantCount != 0 && sm.m_DefaultState >= sm.m_StateConstantCount)
        return RejectStateMachine("its default state is outside its states, state", sm.m_DefaultState);
    if (!TransitionsAreValid(sm, sm.m_AnyStateTransitionConstantArray, sm.m_AnyStateTransitionConstantCount))
        return RejectStateMachine("an any-state transition is missing or leads nowhere, of", sm.m_AnyStateTransitionConstantCount);
    for (uint32_t i = 0; i < sm.m_StateConstantCount; ++i)
    {
        const StateConstant* s = sm.m_StateConstantArray[i].Get();
        if (s == nullptr)
            return RejectStateMachine("missing state", i);
        if (!TransitionsAreValid(sm, s->m_TransitionConstantArray, s->m_TransitionConstantCount))
            return RejectStateMachine("a transition is missing or leads nowhere, in state", i);
        if (s->m_BlendTreeConstantIndexCount != 0 && s->m_BlendTreeConstantIndexArray.IsNull())
            return RejectStateMachine("the blend tree index table is missing, in state", i);
        if (s->m_BlendTreeCount != 0 && s->m_BlendTreeConstantArray.IsNull())
            return RejectStateMachine("the blend tree table is missing, in state", i);
        // One bad tree rejects the whole machine, even if its state could never be reached.
        for (uint32_t b = 0; b < s->m_BlendTreeCount; ++b)
        {
            const BlendTreeConstant* tree = s->m_BlendTreeConstantArray[b].Get();
            if (tree == nullptr || !ValidateBlendTree(*tree))
                return RejectStateMachine("a blend tree is missing or invalid, in state", i);
        }
    }
    if (sm.m_SelectorStateConstantCount != 0 && sm.m_SelectorStateConstantArray.IsNull())
        return RejectStateMachine("its selector table is missing for selectors", sm.m_SelectorStateConstantCount);
    for (uint32_t i = 0; i < sm.m_SelectorStateConstantCount; ++i)
    {
        const SelectorStateConstant* s = sm.m_SelectorStateConstantArray[i].Get();
        if (s == nullptr || (s->m_TransitionConstantCount != 0 && s->m_TransitionConstantArray.IsNull()))
            return RejectStateMachine("missing selector", i);
        for (uint32_t t = 0; t < s->m_TransitionConstantCount; ++t)
        {
            const SelectorTransitionConstant* st = s->m_TransitionConstantArray[t].Get();
            // Only the range of the destination is checked, so selectors that point at each other
            // in a ring pass validation. ResolveDestination bounds that walk with its step count.
            if (st == nullptr || !ConditionsAreValid(st->m_ConditionConstantArray, st->m_ConditionConstantCount) ||
                !DestinationIsValid(sm, st->m_Destination))
                return RejectStateMachine("a selector transition is missing or leads nowhere, in selector", i);
        }
    }
    return true;
}

bool EvaluateCondition(const ConditionConstant& condition, const ValueArrayConstant* values, const ValueArray* array)
{
    return evaluation::ConditionHolds(condition, values, array);
}

void CheckTransition(const TransitionConstant& t, const TransitionTimeInfo& info, TransitionCheck& check,
                     const ValueArrayConstant* values)
{
    evaluation::TestTransition(t, info, check, values);
}

// Records which triggers a taken transition used, without changing the parameter values
// themselves. An entry with m_Index 2 in a mask of 4 sets mask[2] to 1; an index of 4 is outside
// the mask and skipped. Naming the same trigger twice has no further effect. Without a mask
// nothing is recorded.
void ConsumeTriggers(const OffsetPtr<ConditionConstant>* conditions, uint32_t count, const ValueArrayConstant* values,
                     StateMachineWorkspace& workspace)
{
    if (workspace.m_TriggerResetMask == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        const ConditionConstant& c = *conditions[i];
        // A trigger counts as used only when tested with this mode; conditions in other modes
        // leave it untouched.
        if (c.m_ConditionMode != kConditionModeIf)
            continue;
        const ValueConstant* entry = FindParameter(values, c.m_EventID);
        if (entry != nullptr && entry->m_Type == kTriggerType && entry->m_Index < workspace.m_TriggerResetMaskCount)
            workspace.m_TriggerResetMask[entry->m_Index] = 1;
    }
}

// Follows selectors from d until a state index comes out. State 0 is the fallback for an abort,
// for no destination, for an index out of range and for a selector with no passing transition, so
// the result alone does not reveal an abort and StartTransition asks again afterwards.
uint32_t ResolveDestination(const StateMachineConstant& sm, uint32_t d, const StateMachineInput& input,
                            StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    // Selectors may route into each other in a ring: visiting more selectors than exist ends the walk as a
    // selector without a passing transition does.
    for (uint32_t step = 0;; ++step)
    {
        if (IsEvaluationAborted(input) || d == kNoDestination)
            return 0;
        if (d < kSelectorStateEncoding)
            return d < sm.m_StateConstantCount ? d : 0;
        const uint32_t index = d - kSelectorStateEncoding;
        // With two selectors in a ring, steps 0 and 1 visit both and step 2 returns 0 before a
        // further message is sent.
        if (index >= sm.m_SelectorStateConstantCount || step >= sm.m_SelectorStateConstantCount)
            return 0;
        const SelectorStateConstant& selector = *sm.m_SelectorStateConstantArray[index];
        // Bits accumulate, so a walk through an entry and an exit selector leaves both marks. The
        // caller has to reset the type beforehand.
        memory.m_TransitionType |= selector.m_IsEntry ? kTransitionTypeEntry : kTransitionTypeExit;
        if (input.m_Sender != nullptr && input.m_Sender->AcceptsStateMachineMessages())
        {
            input.m_Sender->SendStateMachineMessage(selector.m_FullPathID, selector.m_IsEntry, input.m_LayerIndex,
                                                    selector.m_IsEntry ? kMessageStateMachineEnter : kMessageStateMachineExit);
            // The receiver of the message may have aborted the evaluation, so this is asked again
            // before more of the machine is used.
            if (IsEvaluationAborted(input))
                return 0;
        }
        const SelectorTransitionConstant* taken = nullptr;
        // The first passing transition in table order wins, and one without conditions passes at
        // once, which makes any after it unreachable.
        for (uint32_t t = 0; t < selector.m_TransitionConstantCount && taken == nullptr; ++t)
        {
            const SelectorTransitionConstant& candidate = *selector.m_TransitionConstantArray[t];
            bool holds = true;
            for (uint32_t c = 0; c < candidate.m_ConditionConstantCount && holds; ++c)
                holds = EvaluateCondition(*candidate.m_ConditionConstantArray[c], workspace.m_Values, input.m_Values);
            if (holds)
                taken = &candidate;
        }
        if (taken == nullptr)
            return 0;
        // Only the taken transition uses up its triggers. The mask is written but input.m_Values
        // is not, so the next selector in this walk still reads the same trigger as set.
        ConsumeTriggers(taken->m_ConditionConstantArray.Get(), taken->m_ConditionConstantCount, workspace.m_Values, workspace);
        d = taken->m_Destination;
    }
}

// The abort flag that TryTransitionSet fills in is dropped here, so the caller gets only the
// returned result.
bool TryTransitions(const OffsetPtr<TransitionConstant>* transitions, uint32_t count, const TransitionTimeInfo& info,
                    TransitionCheck& check, const StateMachineConstant& sm, const StateMachineInput& input,
                    StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace,
                    int32_t sourceStateIndex)
{
    bool aborted = false;
    return evaluation::TryTransitionSet(transitions, count, info, check, sm, input, output, memory, workspace, sourceStateIndex,
                                        aborted);
}

namespace evaluation
{
bool StartTransition(const TransitionConstant& t, uint32_t i, const TransitionTimeInfo& info, const TransitionCheck& check,
                     const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                     StateMachineMemory& memory, StateMachineWorkspace& workspace, int32_t sourceStateIndex)
{
    // Must precede ResolveDestination only in the sense of marking: the selectors read parameter
    // values, not the mask, so their conditions are unaffected.
    ConsumeTriggers(t.m_ConditionConstantArray.Get(), t.m_ConditionConstantCount, workspace.m_Values, workspace);

    memory.m_InTransition = true;
    // Reset before the destination is resolved because ResolveDestination adds entry and exit bits
    // to this field; resetting it afterwards would erase them.
    memory.m_TransitionType = kTransitionTypeNormal;
    memory.m_NextStateIndex = ResolveDestination(sm, t.m_DestinationState, input, memory, workspace);
    // An abort leaves before the timing fields, the goto request and the output mask are written,
    // and its false result tells the caller that no transition started.
    if (IsEvaluationAborted(input))
        return false;
    memory.m_TransitionIndex = int32_t(i);
    memory.m_TransitionSourceStateIndex = sourceStateIndex;
    memory.m_TransitionTime = 0.0f;
    memory.m_TransitionDuration = t.m_TransitionDuration;
    memory.m_TransitionOffset = t.m_TransitionOffset;
    // With an exit time of 0.75 and a current time of 0.8, the start is recorded as 0.75. The
    // extra part is passed on separately through the overshoot below.
    memory.m_TransitionStartTime = t.m_HasExitTime ? t.m_ExitTime : info.m_CurrentTime;
    memory.m_ActiveGotoState = true;
    memory.m_FixedTransition = t.m_HasFixedDuration;
    if (GotoStateInfo* request = input.m_GotoState)
    {
        request->m_StateID = 0;
        request->m_NormalizedTime = t.m_TransitionOffset;
        // Scales the overshoot by the current state's duration: 0.05 of a state lasting 2.0 gives
        // 0.1. An infinite duration is handled apart, since multiplying it by a zero overshoot
        // would give NaN.
        request->m_FixedTime = std::isinf(memory.m_CurrentStateDuration)
                                   ? 0.0f
                                   : check.m_ExitOvershoot * memory.m_CurrentStateDuration;
    }
    output.m_NextStateMask = kMessageEnterMoveIK;
    return true;
}
} // namespace evaluation

// Accepts a full path, path or name id. The first state matching on any of them wins, so if an id
// is the name of state 1 and the full path of state 4, the result is 1. Compare the result with
// -1, because 0 is a valid state.
int32_t FindStateById(const StateMachineConstant& sm, uint32_t id)
{
    for (uint32_t i = 0; i < sm.m_StateConstantCount; ++i)
    {
        const StateConstant& s = *sm.m_StateConstantArray[i];
        if (s.m_FullPathID == id || s.m_PathID == id || s.m_NameID == id)
            return int32_t(i);
    }
    return -1;
}

// Returns the place of an origin in the order set by the interruption source, or -1 if it may not
// interrupt. Origin 0 ranks 0 under every setting, even an unknown one. For source then
// destination, origins 1 and 2 rank 1 and 2; for destination then source, they rank 2 and 1.
int32_t InterruptionRank(int32_t source, int32_t origin)
{
    if (origin == 0)
        return 0;
    switch (source)
    {
    case kInterruptionSourceSource:
        return origin == 1 ? 1 : -1;
    case kInterruptionSourceDestination:
        return origin == 2 ? 1 : -1;
    case kInterruptionSourceSourceThenDestination:
        return origin == 1 ? 1 : origin == 2 ? 2 : -1;
    case kInterruptionSourceDestinationThenSource:
        return origin == 2 ? 1 : origin == 1 ? 2 : -1;
    default:
        return -1;
    }
}

// Links the field name m_ID to m_PathID, one of the three ids that FindStateById compares.
void RegisterStateConstantRenames() { RegisterRenamedField("StateConstant", "m_ID", "m_PathID"); }
} // namespace kinetra
