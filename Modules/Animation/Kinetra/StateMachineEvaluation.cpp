/*
 * Gives the evaluation a plain, linkable form: these functions hand their arguments on to the
 * evaluation namespace, whose templates are instantiated here with the AnimatorServices interface,
 * and add no logic, state or checks of their own, so preconditions and results are those of the
 * code they call.
 */
#include "Modules/Animation/Kinetra/StateMachineEvaluationImpl.h"

namespace kinetra
{
// Null means that the state has no tree in that motion set, so a caller must test the result
// before reading nodes from it.
const BlendTreeConstant* StateBlendTree(const StateConstant& state, uint32_t motionSet)
{
    return evaluation::BlendTreeOf(state, motionSet);
}

int CountWeightedInputs(const StateMachineOutput& output, const StateMachineMemory& memory, const StateMachineInput& input,
                        uint32_t motionSet, StateSide side)
{
    return evaluation::CountWeightedInputs<AnimatorServices>(output, memory, input, motionSet, side);
}

void SetStateMessageMask(uint32_t mask, const StateMachineMemory& memory, const StateMachineInput& input,
                         StateMachineOutput& output, StateSide side)
{
    evaluation::SetStateMessageMask<AnimatorServices>(mask, memory, input, output, side);
}

void ConnectStateClips(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                       const StateMachineMemory& memory, StateSide side)
{
    evaluation::ConnectStateClips<AnimatorServices>(sm, input, output, memory, side);
}

void CleanUpAfterTransition(const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory)
{
    evaluation::CleanUpAfterTransition<AnimatorServices>(input, output, memory);
}

// Tests no transition: it connects the current state's clips, then updates the state, and returns
// at once when there are no states.
void EvaluateCurrentState(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                          StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    evaluation::EvaluateCurrentState<AnimatorServices>(sm, input, output, memory, workspace);
}

void EvaluateStateMachine(const StateMachineConstant& sm, const StateMachineInput& input, StateMachineOutput& output,
                          StateMachineMemory& memory, StateMachineWorkspace& workspace)
{
    evaluation::EvaluateStateMachine<AnimatorServices>(sm, input, output, memory, workspace);
}
} // namespace kinetra
