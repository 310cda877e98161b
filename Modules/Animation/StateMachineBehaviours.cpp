/*
 * Gives each controller playable its own copies of a controller's behaviours and calls their
 * script methods as states change. InstantiateStateMachineBehaviours fills a list of instance IDs
 * that runs parallel to the controller's list. AnimatorSendStateMachineMessages reads the message
 * masks out of the evaluated workspace, and Dispatch turns a path hash and layer into a range of
 * indices into that ID list. Scripts called on the way may release the playable or reset the
 * Animator, so the loops test again that it is alive before they go on.
 */
#include "Modules/Animation/StateMachineBehaviours.h"

#include <algorithm>

#include "Modules/Animation/AnimationStateRecords.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
// Copies of behaviours are neither saved nor shown: hide and don't-save flags.
constexpr uint32_t kBehaviourCopyHideFlags = 61;
// Behaviour methods run with the object mode bit that marks a call from animation.
constexpr uint32_t kObjectModeInAnimationCallback = 1;

ScriptingClassPtr Int32Class()
{
    return GetMonoManagerPtr() ? GetMonoManagerScriptTable().int32 : nullptr;
}

// The parameters are exactly these classes (a class the module does not have matches nothing).
bool ParametersAre(ScriptingMethodPtr method, std::initializer_list<ScriptingClassPtr> expected)
{
    // Looks at no more parameters than are expected, so callers must have matched the parameter
    // count first.
    int32_t i = 0;
    for (ScriptingClassPtr klass : expected)
        if (klass == nullptr || ScriptingTypeGetClass(ScriptingMethodGetParamType(method, i++)) != klass)
            return false;
    return true;
}

const AnimationModuleScriptingClasses& AnimationClasses() { return GetAnimationModuleScriptingClasses(); }

// Matches the value as a whole, not bit by bit: two messages combined in one value are not split
// into two calls.
int32_t SlotOfMessage(uint32_t messageID)
{
    switch (messageID)
    {
    case kinetra::kMessageStateEnter: return kSlotOnStateEnter;
    case kinetra::kMessageStateExit: return kSlotOnStateExit;
    case kinetra::kMessageStateUpdate: return kSlotOnStateUpdate;
    case kinetra::kMessageStateMove: return kSlotOnStateMove;
    case kinetra::kMessageStateIK: return kSlotOnStateIK;
    case kinetra::kMessageStateMachineEnter: return kSlotOnStateMachineEnter;
    case kinetra::kMessageStateMachineExit: return kSlotOnStateMachineExit;
    default: return -1;
    }
}

bool IsSharedBetweenAnimators(MonoBehaviour& behaviour)
{
    // A behaviour without a script cache counts as not shared, so it is copied for each playable
    // and the copy destroyed with it.
    const MonoScriptCache* cache = behaviour.GetScriptCache();
    return cache != nullptr && cache->isSharedBetweenAnimators;
}

// The arguments of one message: the Animator's managed object, then the state record (by address) and the
// layer, or the state machine's path hash.
struct MessageArguments
{
    ScriptingObjectPtr animator = nullptr;
    AnimatorStateInfo* state = nullptr;
    int32_t pathHash = 0;
    int32_t layer = 0;
};

// True when at least one method ran without an exception. Behaviours that are gone, disabled or
// lack the method are passed over, and an exception in one does not keep the next from being
// called.
bool Dispatch(ControllerBehaviourPlayer& player, uint32_t keyHash, int32_t layer, const MessageArguments& arguments, uint32_t messageID, bool stateMessage)
{
    AnimatorControllerPlayable* playable = player.owner;
    if (playable == nullptr || !player.IsAlive())
        return false;
    const StateMachineBehaviourVectorDescription* description =
        playable->GetController() ? playable->GetController()->GetStateMachineBehaviourVectorDescription() : nullptr;
    const StateRange* range = description ? description->Find(keyHash, layer) : nullptr;
    if (range == nullptr)
        return false;
    bool result = false;
    // Summed in 64 bits so that a large start and count cannot wrap to a small end. A start of 4
    // and count of 3 visit positions 4, 5 and 6; if the index array holds only 6 entries, the
    // second loop test stops after 5.
    const uint64_t end = static_cast<uint64_t>(range->m_StartIndex) + range->m_Count;
    for (uint64_t k = range->m_StartIndex; k < end && k < description->m_StateMachineBehaviourIndices.size(); ++k)
    {
        // A behaviour may have released the controller playable.
        if (!player.IsAlive())
            break;
        // Fetched anew on each pass, because the method called before may have emptied or replaced
        // the list.
        const dynamic_array<int32_t>& list = playable->GetStateMachineBehaviours();
        const uint32_t i = description->m_StateMachineBehaviourIndices[k];
        if (i >= list.size())
            continue;
        // The list holds IDs rather than pointers, so a behaviour destroyed in the meantime is
        // simply not found.
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(list[i]));
        ScriptingObjectPtr instance = behaviour ? behaviour->GetInstance() : nullptr;
        if (instance == nullptr || !behaviour->GetEnabled())
            continue;
        const int32_t slot = SlotOfMessage(messageID);
        if (slot < 0)
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, player.animator ? player.animator->GetInstanceID() : 0,
                "Unknow Message ID: %x", messageID);
            continue;
        }
        ScriptingMethodPtr method = behaviour->GetMethod(slot);
        if (method == nullptr)
            continue;
        ScriptCall call;
        ScriptCallInitWithTarget(call, instance, method);
        call.contextInstanceID = behaviour->GetInstanceID();
        ScriptCallAddObject(call, arguments.animator);
        // A state machine message names its machine only: the layer is part of its key, not an argument.
        if (stateMessage)
        {
            ScriptCallAddArgKind6(call, arguments.state);
            ScriptCallAddInt(call, arguments.layer);
        }
        else
            ScriptCallAddInt(call, arguments.pathHash);
        // The overloads that take the controller playable receive its handle last.
        PlayableHandle handle = playable->GetHandle();
        // The counts are those the finders check: 4 is animator, state, layer, handle; 3 is
        // animator, path hash, handle. The handle is passed by address and has to live until the
        // invoke returns.
        if (ScriptingMethodGetParamCount(method) == (stateMessage ? 4 : 3))
            ScriptCallAddArgKind6(call, &handle);
        // The finders let methods of other parameter counts through, such as one with no
        // parameters, so the arguments gathered above can outnumber what the method takes.
        ScriptCallClampArgCount(call, method);
        ScriptingExceptionPtr exception = nullptr;
        // The bit is added to the flags in force and those are put back afterwards, so a call
        // nested inside another leaves the outer one's mode intact. An exception comes back
        // through the pointer and does not skip the restore.
        const uint32_t previousMode = SwapObjectModeFlags(GetObjectModeFlags() | kObjectModeInAnimationCallback);
        ScriptCallInvoke(call, &exception);
        SwapObjectModeFlags(previousMode);
        result = result || exception == nullptr;
    }
    return result;
}
} // namespace

// Whether a method found by a message's name qualifies: (Animator, AnimatorStateInfo, int[, controller
// playable]) for the state messages, (Animator, int[, controller playable]) for the state machine ones; a
// method of any other parameter count qualifies as found, one of the right count with other types does not.
ScriptingMethodPtr FindStateMessageMethod(ScriptingMethodPtr candidate, ScriptingClassPtr, Object*)
{
    ScriptingClassPtr animator = AnimationClasses().animator;
    ScriptingClassPtr info = AnimationClasses().animatorStateInfo;
    switch (ScriptingMethodGetParamCount(candidate))
    {
    case 4:
        return ParametersAre(candidate, {animator, info, Int32Class(), AnimationClasses().animatorControllerPlayable}) ? candidate : nullptr;
    case 3:
        return ParametersAre(candidate, {animator, info, Int32Class()}) ? candidate : nullptr;
    default:
        return candidate;
    }
}

// Counts are one lower than for state messages because no state record is passed: three parameters
// here end with the controller playable, while three in a state message end with the layer.
ScriptingMethodPtr FindStateMachineMessageMethod(ScriptingMethodPtr candidate, ScriptingClassPtr, Object*)
{
    ScriptingClassPtr animator = AnimationClasses().animator;
    switch (ScriptingMethodGetParamCount(candidate))
    {
    case 3:
        return ParametersAre(candidate, {animator, Int32Class(), AnimationClasses().animatorControllerPlayable}) ? candidate : nullptr;
    case 2:
        return ParametersAre(candidate, {animator, Int32Class()}) ? candidate : nullptr;
    default:
        return candidate;
    }
}

// Works out both answers once per script class, so that later checks only read a flag. When the
// class or the module's own class is absent the answer is false.
void UpdateScriptClassAnimationFlags(MonoScriptCache& cache)
{
    ScriptingClassPtr base = AnimationClasses().stateMachineBehaviour;
    ScriptingClassPtr shared = AnimationClasses().sharedBetweenAnimatorsAttribute;
    cache.isStateMachineBehaviour = base != nullptr && cache.klass != nullptr && ScriptingClassHasParent(cache.klass, base);
    cache.isSharedBetweenAnimators = shared != nullptr && cache.klass != nullptr && ScriptingClassHasAttribute(cache.klass, shared);
}

// The slots must be the ones SlotOfMessage returns, since Dispatch fetches the method by that
// number. The finder decides which signatures a slot accepts, so each must suit the arguments its
// kind of message sends.
void RegisterStateMachineBehaviourMessages()
{
    RegisterScriptMethodSlot(kSlotOnStateEnter, "OnStateEnter", &FindStateMessageMethod);
    RegisterScriptMethodSlot(kSlotOnStateExit, "OnStateExit", &FindStateMessageMethod);
    RegisterScriptMethodSlot(kSlotOnStateUpdate, "OnStateUpdate", &FindStateMessageMethod);
    RegisterScriptMethodSlot(kSlotOnStateMove, "OnStateMove", &FindStateMessageMethod);
    RegisterScriptMethodSlot(kSlotOnStateIK, "OnStateIK", &FindStateMessageMethod);
    RegisterScriptMethodSlot(kSlotOnStateMachineEnter, "OnStateMachineEnter", &FindStateMachineMessageMethod);
    RegisterScriptMethodSlot(kSlotOnStateMachineExit, "OnStateMachineExit", &FindStateMachineMessageMethod);
}

bool SendStateMessage(ControllerBehaviourPlayer& player, AnimatorStateInfo& info, int32_t layer, uint32_t messageID)
{
    MessageArguments arguments;
    arguments.animator = player.animator ? ScriptingObjectForNative(player.animator) : nullptr;
    arguments.state = &info;
    arguments.layer = layer;
    // The state's full path hash and the layer together form the key under which the behaviours
    // are found.
    return Dispatch(player, info.fullPathHash, layer, arguments, messageID, true);
}

bool SendStateMachineMessage(ControllerBehaviourPlayer& player, uint32_t stateMachinePathHash, int32_t layer, uint32_t messageID)
{
    MessageArguments arguments;
    arguments.animator = player.animator ? ScriptingObjectForNative(player.animator) : nullptr;
    // The script parameter is a signed int, so hashes from 2147483648 up arrive negative:
    // 4294967295 becomes -1. The lookup below still uses the unsigned value.
    arguments.pathHash = static_cast<int32_t>(stateMachinePathHash);
    arguments.layer = layer;
    return Dispatch(player, stateMachinePathHash, layer, arguments, messageID, false);
}

bool ControllerBehaviourPlayer::AcceptsStateMachineMessages() { return owner != nullptr && owner->HasStateMachineBehaviours(); }

// The mask goes on whole as the message ID. The leading :: in the call is needed, as this member's
// name hides the free function.
void ControllerBehaviourPlayer::SendStateMachineMessage(uint32_t fullPathID, bool, int layerIndex, uint32_t mask)
{
    ::SendStateMachineMessage(*this, fullPathID, layerIndex, mask);
}

// True when there is nothing to do: not valid, already filled or no controller. After a run it
// tells whether the list has entries, so a controller without behaviours gives false, as does a
// run broken off by a reset.
bool AnimatorControllerPlayable::InstantiateStateMachineBehaviours()
{
    if (!IsValid() || !m_StateMachineBehaviours.empty() || m_Controller == nullptr)
        return true;
    // A copy of the controller's list, which outlasts a reset during the loop and is emptied below
    // to mark one.
    dynamic_array<int32_t> source = m_Controller->GetStateMachineBehaviours();
    m_StateMachineBehaviours.reserve(source.size());
    // Dispatch sends nothing while the owner is null.
    m_BehaviourPlayer.owner = this;
    std::string className;
    // Kept for comparison only, to notice that an Awake has changed the controller.
    const RuntimeAnimatorController* controller = m_Controller;
    for (size_t i = 0; i < source.size(); ++i)
    {
        const int32_t id = source[i];
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(id));
        if (behaviour == nullptr || MonoBehaviourGetClass(*behaviour) == nullptr)
        {
            // Every source entry must add exactly one entry here, even when it cannot be copied,
            // because the description's indices count positions in this list.
            m_StateMachineBehaviours.push_back(id);
            continue;
        }
        className = ScriptingClassGetName(MonoBehaviourGetClass(*behaviour));
        if (IsSharedBetweenAnimators(*behaviour))
        {
            // A shared behaviour is used under its original ID, so all playables of the controller
            // call the same object.
            m_StateMachineBehaviours.push_back(id);
            continue;
        }
        // The copy wakes as it is made; its Awake may reset the Animator, which empties the controller.
        Object* copy = CloneObject(*behaviour);
        MonoBehaviour* copied = dynamic_object_cast<MonoBehaviour>(copy);
        if (copied != nullptr)
        {
            copied->SetName((std::string(behaviour->GetName()) + "(Clone)").c_str());
            copied->SetHideFlags(kBehaviourCopyHideFlags);
        }
        // Zero holds the place of a failed copy. The entry is added before the reset check so that
        // a copy whose own Awake caused the reset is still destroyed below.
        m_StateMachineBehaviours.push_back(copied ? copied->GetInstanceID() : 0);
        if (m_Controller != controller || !IsValid())
        {
            source.clear();
            break;
        }
    }
    // The list was empty at the start, so entries alongside an empty source can only come from the
    // break above. className then still names the class whose copy was made last.
    if (source.empty() && !m_StateMachineBehaviours.empty())
    {
        DestroyStateMachineBehaviours();
        ReleaseMemory();
        ErrorStringFormat("An animator Reset was caused during %s::Awake. This will lead to undefined behaviour", className.c_str());
    }
    return !m_StateMachineBehaviours.empty();
}

void AnimatorControllerPlayable::DestroyStateMachineBehaviours()
{
    dynamic_array<int32_t> list(kMemDynamicArray);
    // Emptied before anything is destroyed, so code run by a destroy sees no half-destroyed
    // entries and a nested call finds nothing to do.
    list.swap(m_StateMachineBehaviours);
    for (int32_t id : list)
    {
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(id));
        // Shared behaviours and those without a class were listed under the controller's own IDs,
        // so they are not this playable's to destroy.
        if (behaviour != nullptr && MonoBehaviourGetClass(*behaviour) != nullptr && !IsSharedBetweenAnimators(*behaviour))
            DestroyObjectChecked(behaviour, false);
    }
    // Leaves the list empty and without storage even if a destroy added entries meanwhile.
    dynamic_array<int32_t>(kMemDynamicArray).swap(m_StateMachineBehaviours);
}

bool AnimatorSendStateMachineMessages(Animator& animator, uint32_t mask)
{
    if (!animator.HasStateMachineBehaviours())
        return false;
    // A copy: a behaviour may change the Animator's list during the pass.
    dynamic_array<AnimatorControllerPlayable*> playables(animator.GetControllerPlayables());
    bool result = false;
    for (AnimatorControllerPlayable* playable : playables)
    {
        const PlayableHandle handle = playable->GetHandle();
        // Asks the handle and the Animator rather than the playable, whose pointer may be stale
        // after a behaviour has run.
        auto alive = [&] { return handle.IsValid() && animator.IsBound(); };
        if (!alive() || !playable->HasStateMachineBehaviours() || playable->GetEvaluationStage() == 0)
            continue;
        const kinetra::ControllerConstant& constant = *playable->GetMemory().constant;
        bool stop = false;
        // Goes by state machine first and by layer within it. With layers 0 and 2 on machine 0 and
        // layer 1 on machine 1, the order is 0, 2, 1. Layers on one machine share its masks, but
        // each sends with its own index.
        for (uint32_t s = 0; s < constant.m_StateMachineCount && !stop; ++s)
            for (uint32_t l = 0; l < constant.m_LayerCount && !stop; ++l)
            {
                if (constant.m_LayerArray[l]->m_StateMachineIndex != s)
                    continue;
                const kinetra::StateMachineOutput& output = *playable->GetMemory().workspace->m_StateMachineOutput[s];
                // When the state has changed, the records have already moved on: the state the
                // current mask speaks of is now the exit state, and the one the next mask speaks
                // of is now current. Without a change both stay under their own names. The masks
                // are copied here, before any script runs.
                const bool changed = output.m_StateChanged;
                // first set, third set, second set; each with the record it concerns.
                const struct
                {
                    uint32_t bits;
                    int32_t record;
                } steps[3] = {{output.m_CurrentStateMask, changed ? kExitState : kCurrentState},
                    {output.m_InterruptedStateMask, kInterruptedState},
                    {output.m_NextStateMask, changed ? kCurrentState : kNextState}};
                for (const auto& step : steps)
                {
                    // Tested before each step, since the last message may have released the
                    // playable. Setting stop ends the two outer loops as well, and the pass moves
                    // on to the next playable.
                    if (!alive())
                    {
                        stop = true;
                        break;
                    }
                    const uint32_t bits = step.bits & mask;
                    if (bits == 0)
                        continue;
                    AnimatorStateInfo info;
                    // A record that is not there sends nothing. The send stands before the || so
                    // that an earlier success does not skip it.
                    if (playable->GetStateInfo(static_cast<int32_t>(l), step.record, info))
                        result = SendStateMessage(playable->GetBehaviourPlayer(), info, static_cast<int32_t>(l), bits) || result;
                }
            }
    }
    return result;
}
