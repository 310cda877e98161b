#pragma once
// One layer's state machine: transitions that fire on parameters, exit times and triggers, selector nodes
// that route them, and the per-frame evaluation that advances the states and drives the animator's mixers.
#include <cstdint>

#include "Modules/Animation/Kinetra/AnimatorServices.h"
#include "Modules/Animation/Kinetra/BlendTree.h"
#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/ControllerMemory.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra
{
// A layer's play request, written by the animator's play and cross-fade calls and by transitions (which
// use identifier 0 to carry only the destination's start time).
struct GotoStateInfo
{
    uint32_t m_StateID = 0;
    float m_NormalizedTime = 0.0f;
    float m_FixedTime = 0.0f;
    float m_TransitionDuration = 0.0f;
    float m_TransitionTime = 0.0f;
    bool m_Fixed = false;
};

struct StateMachineInput
{
    float m_DeltaTime = 0.0f;
    const ControllerClipList* m_Clips = nullptr;
    float m_Speed = 1.0f;
    const ValueArray* m_Values = nullptr;
    const float* m_MotionSetWeights = nullptr; // one per motion set
    GotoStateInfo* m_GotoState = nullptr;
    int32_t m_FirstEval = 0;
    StateMachineSender* m_Sender = nullptr; // null: the state machine only advances, no transition is tested
    int32_t m_LayerIndex = 0;
    // The animator's playables and clips; the evaluation touches them only through this.
    AnimatorServices* m_Services = nullptr;
};

struct StateMachineOutput
{
    uint32_t m_CurrentStateMask = kMessageNone;
    uint32_t m_NextStateMask = kMessageNone;
    uint32_t m_InterruptedStateMask = kMessageNone;
    Playable** m_Mixers = nullptr; // one state-machine mixer per motion set, set by the controller playable
    bool m_IKOnFeet = false;
    bool m_DefaultPoseActive = false;
    bool m_Interrupted = false;
    bool m_StateChanged = false;
};

struct BlendTreeWorkspaces
{
    BlendTreeInput** m_Inputs = nullptr;
    BlendTreeOutput** m_Outputs = nullptr;
    BlendTreeWorkspace** m_Workspaces = nullptr;
    uint32_t m_MotionSetCount = 0;
};

// A state that plays its one motion set's single clip leaf and reads no parameter, resolved when the workspace
// is made so that its frame walks no tree and writes no tree output: the leaf's values as the tree's one
// output entry carries them.
struct SingleLeafState
{
    uint32_t m_ClipID = kNoClip; // kNoClip: any other state, which the general steps evaluate
    float m_Duration = 0.0f;
    float m_Speed = 1.0f;
    float m_CycleOffset = 0.0f;
    bool m_Mirror = false;
};

struct StateMachineWorkspace
{
    BlendTreeWorkspaces* m_BlendTrees = nullptr;
    const ValueArrayConstant* m_Values = nullptr;
    uint8_t* m_TriggerResetMask = nullptr; // one byte per boolean storage slot; owned by the controller
    uint32_t m_LeafCapacity = 0;
    uint32_t m_TriggerResetMaskCount = 0;
    SingleLeafState* m_SingleLeafStates = nullptr; // one per state; null when the state machine has none
    uint32_t m_StateCount = 0; // of m_SingleLeafStates
};

// Transition tests.
struct TransitionTimeInfo
{
    const ValueArray* m_Values = nullptr;
    float m_CurrentTime = 0.0f;  // the state's normalised time now
    float m_PreviousTime = 0.0f; // and one frame earlier
};

struct TransitionCheck
{
    bool m_Passed = false;
    float m_ExitOvershoot = 0.0f; // normalised time past the exit time when it fired
};

// Transition type bits set while resolving a destination through selectors.
enum : uint32_t
{
    kTransitionTypeNormal = 1,
    kTransitionTypeEntry = 2,
    kTransitionTypeExit = 4,
};

// A state machine fit to evaluate: every record present, destinations naming states or selectors that exist,
// a default state among the states, and every blend tree valid. Logs one error and returns false otherwise.
bool ValidateStateMachine(const StateMachineConstant& stateMachine);

bool EvaluateCondition(const ConditionConstant& condition, const ValueArrayConstant* values, const ValueArray* array);
void CheckTransition(const TransitionConstant& transition, const TransitionTimeInfo& info, TransitionCheck& check,
                     const ValueArrayConstant* values);
void ConsumeTriggers(const OffsetPtr<ConditionConstant>* conditions, uint32_t count, const ValueArrayConstant* values,
                     StateMachineWorkspace& workspace);
bool TryTransitions(const OffsetPtr<TransitionConstant>* transitions, uint32_t count, const TransitionTimeInfo& info,
                    TransitionCheck& check, const StateMachineConstant& stateMachine, const StateMachineInput& input,
                    StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace,
                    int32_t sourceStateIndex);
uint32_t ResolveDestination(const StateMachineConstant& stateMachine, uint32_t destination, const StateMachineInput& input,
                            StateMachineMemory& memory, StateMachineWorkspace& workspace);
int32_t FindStateById(const StateMachineConstant& stateMachine, uint32_t id);
// Inline: a transition frame asks it twice.
inline const TransitionConstant* GetActiveTransition(const StateMachineConstant& sm, const StateMachineMemory& memory)
{
    if (memory.m_TransitionIndex < 0)
        return nullptr;
    const uint32_t index = uint32_t(memory.m_TransitionIndex);
    if (memory.m_TransitionSourceStateIndex == -1)
        return index < sm.m_AnyStateTransitionConstantCount ? sm.m_AnyStateTransitionConstantArray[index].Get() : nullptr;
    const uint32_t source = uint32_t(memory.m_TransitionSourceStateIndex);
    if (source >= sm.m_StateConstantCount)
        return nullptr;
    const StateConstant& s = *sm.m_StateConstantArray[source];
    return index < s.m_TransitionConstantCount ? s.m_TransitionConstantArray[index].Get() : nullptr;
}

// origin: 0 the playing transition came from any state, 1 from the current state, 2 from another state.
int32_t InterruptionRank(int32_t interruptionSource, int32_t origin);

// Evaluation.
void EvaluateStateMachine(const StateMachineConstant& stateMachine, const StateMachineInput& input,
                          StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace);
void EvaluateCurrentState(const StateMachineConstant& stateMachine, const StateMachineInput& input,
                          StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace);
void ConnectStateClips(const StateMachineConstant& stateMachine, const StateMachineInput& input, StateMachineOutput& output,
                       const StateMachineMemory& memory, StateSide side);
void SetStateMessageMask(uint32_t mask, const StateMachineMemory& memory, const StateMachineInput& input,
                         StateMachineOutput& output, StateSide side);
int CountWeightedInputs(const StateMachineOutput& output, const StateMachineMemory& memory, const StateMachineInput& input,
                        uint32_t motionSet, StateSide side);
void CleanUpAfterTransition(const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory);
inline bool IsEvaluationAborted(const StateMachineInput& input)
{
    return input.m_Sender != nullptr && !input.m_Sender->IsAlive();
}
const BlendTreeConstant* StateBlendTree(const StateConstant& state, uint32_t motionSet);

// Records, each null when the allocator fails (nothing is left allocated then).
StateMachineMemory* NewStateMachineMemory(const StateMachineConstant& stateMachine, memory::Allocator& allocator);
void FreeStateMachineMemory(StateMachineMemory* memory, memory::Allocator& allocator);
StateMachineOutput* NewStateMachineOutput(const StateMachineConstant& stateMachine, uint32_t leafCapacity,
                                          memory::Allocator& allocator);
void FreeStateMachineOutput(StateMachineOutput* output, memory::Allocator& allocator);
StateMachineWorkspace* NewStateMachineWorkspace(const StateMachineConstant& stateMachine, uint32_t leafCapacity,
                                                memory::Allocator& allocator);
void FreeStateMachineWorkspace(StateMachineWorkspace* workspace, memory::Allocator& allocator);
BlendTreeWorkspaces* NewBlendTreeWorkspaces(uint32_t motionSetCount, uint32_t nodeCapacity, uint32_t leafCapacity,
                                            memory::Allocator& allocator);
void FreeBlendTreeWorkspaces(BlendTreeWorkspaces* workspaces, memory::Allocator& allocator);
// The largest node count, and the largest workspace need, of every blend tree of the state machine.
uint32_t StateMachineLeafCapacity(const StateMachineConstant& stateMachine);
uint32_t StateMachineBlendTreeWorkspaceSize(const StateMachineConstant& stateMachine);
// Release records built at run time: their three arrays (third, second, first), then the record. The
// arrays' elements are the caller's.
void FreeStateConstant(StateConstant* state, memory::Allocator& allocator);
void FreeStateMachineConstant(StateMachineConstant* stateMachine, memory::Allocator& allocator);

// Stored states may name m_PathID by its old name "m_ID"; the animation module's start-up registers this.
void RegisterStateConstantRenames();
} // namespace kinetra
