#pragma once
// The state machine behaviours of a controller playable: each Animator works on its own copies of the
// controller's behaviours (classes marked as shared between Animators excepted), and the seven behaviour
// messages reach the enabled behaviours of a state, or of a state machine, on a layer through one dispatch.
// Main thread only: the behaviours are managed code.
#include <cstdint>


class Animator;
class ControllerBehaviourPlayer;
struct AnimatorStateInfo;
struct MonoScriptCache;

// The script method slots of the messages, by message identifier 1, 2, 4 ... 64.
enum StateMachineBehaviourSlot : int32_t
{
    kSlotOnStateEnter = 22,
    kSlotOnStateExit = 23,
    kSlotOnStateUpdate = 24,
    kSlotOnStateMove = 25,
    kSlotOnStateIK = 26,
    kSlotOnStateMachineEnter = 27,
    kSlotOnStateMachineExit = 28,
};

// The messages the Animator's passes send: enter, exit and update; move; IK.
constexpr uint32_t kStateMessagesOfPrepare = 7;
constexpr uint32_t kStateMessagesOfMove = 8;
constexpr uint32_t kStateMessagesOfIK = 16;

// The seven names into the script method slots, each with the check of the parameters a method may take; at
// the Animator's class start-up, before scripts are classified.
void RegisterStateMachineBehaviourMessages();

// Run on every new script cache while the module is up: whether the class derives from the state machine
// behaviour base, and whether it carries the attribute that shares one instance between animators (each
// answered on its own).
void UpdateScriptClassAnimationFlags(MonoScriptCache& cache);

// The state's behaviours on the layer (the key is the record's full path hash and the layer); true when
// one method ran without a managed exception.
bool SendStateMessage(ControllerBehaviourPlayer& player, AnimatorStateInfo& info, int32_t layer, uint32_t messageID);
// The state machine's behaviours on the layer (the key is its path hash and the layer).
bool SendStateMachineMessage(ControllerBehaviourPlayer& player, uint32_t stateMachinePathHash, int32_t layer, uint32_t messageID);

// The Animator's pass over its controller playables: the state messages of the last update that fall in
// the mask, sent to the behaviours of the states they concern; true when one behaviour method ran without a
// managed exception. Nothing while the Animator has no behaviours.
bool AnimatorSendStateMachineMessages(Animator& animator, uint32_t mask);
