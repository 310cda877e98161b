// The controller playable's frame: the graph's frame preparation runs its state machines through the
// runtime, which sees the sub-graph only through the services below; the Animator's two passes evaluate
// the layer mixer with the parameters that clips drive; the event pass reports the clips each layer plays.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/StateMachineEvaluationImpl.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Motion.h"

namespace
{
// Float bindings with this type ID are the ones AllocateBindings matches against the controller's
// parameters; bindings of other types are skipped there.
constexpr int32_t kFrameAnimatorClassID = 95;

// Distance between the weights of two neighbouring ports, counted in floats because the runtime
// steps a float pointer. A port of 24 bytes would give a stride of 6.
constexpr int kPortStride = int(sizeof(PlayablePort) / sizeof(float));
static_assert(sizeof(PlayablePort) % sizeof(float) == 0, "a port's weight repeats at a whole number of floats");

::Playable* FrameNode(kinetra::Playable* p) { return reinterpret_cast<::Playable*>(p); }
// FrameOpaque and FrameNode only relabel the pointer: the runtime's playable type is an opaque
// handle for the engine's node, so null stays null and no ownership moves.
kinetra::Playable* FrameOpaque(::Playable* p) { return reinterpret_cast<kinetra::Playable*>(p); }

::Playable* FrameSource(::Playable* p, int index)
{
    // A null node or an index outside the ports gives null instead of a bad read, so the services
    // can pass on whatever index the evaluation asks for.
    if (p == nullptr || index < 0 || index >= p->GetInputCount())
        return nullptr;
    ::Playable* source = p->GetInput(index).connection;
    // The connection marker is a non-null value that is not a node, so it has to be ruled out
    // before the flags are read through the pointer. A destroyed source counts as no connection.
    if (source == nullptr || source == kPlayableConnectionMarker || (source->GetFlags() & kPlayableDestroyed) != 0)
        return nullptr;
    return source;
}

// Gives null when the node is not a clip playable; the services below test for that and then do
// nothing or return an empty result.
AnimationClipPlayable* FrameClipNode(kinetra::Playable* p) { return AsClipPlayable(FrameNode(p)); }
// An unchecked cast: the node must be a state machine mixer and not null, because the services
// that use it dereference the result directly.
AnimationStateMachineMixerPlayable* FrameMachineMixer(kinetra::Playable* p) { return static_cast<AnimationStateMachineMixerPlayable*>(FrameNode(p)); }

// Holds no state, so every controller playable of every thread shares the one instance. The frame's
// evaluation is instantiated with this type, so its calls are direct.
class ControllerServices final : public kinetra::AnimatorServices
{
public:
    const kinetra::ClipMuscleConstant* ClipMuscle(kinetra::AnimationClip* clip) override
    {
        return clip != nullptr ? reinterpret_cast<::AnimationClip*>(clip)->GetMuscleClip() : nullptr;
    }
    // The state and state-machine mixers keep their weights in their ports and neither overrides the weight
    // setter, so the evaluation writes the ports' weights in place (the node's port array is its own, not const).
    kinetra::InputWeights Weights(kinetra::Playable* p) override
    {
        ::Playable* node = FrameNode(p);
        // The weight pointer is taken from port 0, so a node without ports must leave here with an
        // empty set of weights.
        if (node == nullptr || node->GetInputCount() == 0)
            return {};
        // Weight i is found at the pointer plus i times the stride. The pointer stays good only
        // while the node keeps this port array, so it must not be held across a change of the
        // input count.
        return {&const_cast<PlayablePort&>(node->GetInput(0)).weight, kPortStride, node->GetInputCount()};
    }
    kinetra::Playable* Input(kinetra::Playable* p, int index) override { return FrameOpaque(FrameSource(FrameNode(p), index)); }
    kinetra::ClipPlayableFields* ClipFields(kinetra::Playable* p) override
    {
        // The evaluation gets the clip node's own fields rather than a copy. What it writes there
        // is taken up by ApplyStateFields, which both callers of the evaluation run over the clip
        // playables once the state machines are done.
        AnimationClipPlayable* clip = FrameClipNode(p);
        return clip != nullptr ? &clip->m_StateFields : nullptr;
    }
    kinetra::AnimationClip* GetClip(kinetra::Playable* p) override
    {
        AnimationClipPlayable* clip = FrameClipNode(p);
        return clip != nullptr ? reinterpret_cast<kinetra::AnimationClip*>(clip->GetClip()) : nullptr;
    }
    void SetClip(kinetra::Playable* p, kinetra::AnimationClip* clip) override
    {
        if (AnimationClipPlayable* node = FrameClipNode(p))
            node->SetControllerClip(reinterpret_cast<::AnimationClip*>(clip));
    }
    void SetTime(kinetra::Playable* p, double seconds) override
    {
        if (AnimationClipPlayable* node = FrameClipNode(p))
            node->SetTime(seconds);
    }
    float ClipLength(kinetra::Playable* p) override
    {
        // A missing or non-clip node reports a length of 0, so a caller that divides by the length
        // has to expect zero.
        AnimationClipPlayable* node = FrameClipNode(p);
        return node != nullptr ? node->GetClipLength() : 0.0f;
    }
    // The default pose input holds no captured values: at full weight its empty mask leaves every value
    // to the defaults, which is the default pose.
    void SetDefaultPoseActive(kinetra::Playable*) override {}
    kinetra::Playable* StateMachineMixerSide(kinetra::Playable* m, kinetra::StateSide side) override
    {
        // The side's enum value is used directly as the mixer's port number. CollectEventInfos
        // relies on the same layout when it pairs port 0 with the current state and port 1 with
        // the next.
        return FrameOpaque(FrameSource(FrameNode(m), static_cast<int>(side)));
    }
    int StateMachineMixerInterruptedIndex(kinetra::Playable* m) override { return static_cast<int>(FrameMachineMixer(m)->m_PoseInputIndex); }
    void StateMachineMixerFreezeInterrupted(kinetra::Playable* m, bool ikOnFeet) override { FrameMachineMixer(m)->BeginInterruption(ikOnFeet); }
    kinetra::Playable* StateMachineMixerInterruptedInput(kinetra::Playable* m) override
    {
        // The interrupted input is whatever is connected at m_PoseInputIndex, the same index that
        // StateMachineMixerInterruptedIndex reports. An index outside the ports gives null through
        // FrameSource.
        return FrameOpaque(FrameSource(FrameNode(m), static_cast<int>(FrameMachineMixer(m)->m_PoseInputIndex)));
    }
    void SetFrozen(kinetra::Playable* p) override
    {
        // Freezing only leaves a request on the pose node; no values are captured at this point,
        // while the state machines are still being evaluated. A node of another kind ignores the
        // call.
        if (AnimationPosePlayable* pose = AsPosePlayable(FrameNode(p)))
            pose->m_CaptureRequested = true;
    }
    void StateMachineMixerReleaseTransition(kinetra::Playable* m) override { FrameMachineMixer(m)->EndTransition(); }
};

// Shared by address through StateMachineInput in PrepareStateMachineInput. Adding a member to the
// class would share it between controllers that may be evaluated on different threads.
ControllerServices g_FrameServices;

// Parameter p's float goes to float value map[p] of the values (and back).
void FrameParametersToValues(const kinetra::ValueArrayConstant& parameters, const kinetra::ValueArray& from, kinetra::ValueArray& to,
    const int32_t* map)
{
    // The map has one entry per parameter, negative where no curve drives it. With map[2] = 7 and
    // parameter 2 a float stored at index 1, from's float 1 is copied to to's float 7.
    for (uint32_t p = 0; p < parameters.m_Count; ++p)
    {
        const kinetra::ValueConstant& entry = parameters.m_ValueArray[p];
        // The sign is tested first because a later cast to unsigned would turn -1 into a huge
        // index. Both indices are then held to the float counts of their arrays, and parameters of
        // other types are left alone.
        if (map[p] < 0 || entry.m_Type != kinetra::kFloatType || entry.m_Index >= from.m_FloatCount || static_cast<uint32_t>(map[p]) >= to.m_FloatCount)
            continue;
        to.m_FloatValues[map[p]] = from.m_FloatValues[entry.m_Index];
    }
}

// The reverse of FrameParametersToValues with the same map: map[2] = 7 now reads float 7 of the
// values and writes the float slot that parameter 2 names. Parameters without a curve keep their
// value.
void FrameValuesToParameters(const kinetra::ValueArray& from, const kinetra::ValueArrayConstant& parameters, kinetra::ValueArray& to,
    const int32_t* map)
{
    for (uint32_t p = 0; p < parameters.m_Count; ++p)
    {
        const kinetra::ValueConstant& entry = parameters.m_ValueArray[p];
        if (map[p] < 0 || entry.m_Type != kinetra::kFloatType || entry.m_Index >= to.m_FloatCount || static_cast<uint32_t>(map[p]) >= from.m_FloatCount)
            continue;
        to.m_FloatValues[entry.m_Index] = from.m_FloatValues[map[p]];
    }
}

// The mask bytes of the curve-driven parameters' float values.
void FrameCurveDrivenMask(const kinetra::ValueArrayConstant& parameters, const int32_t* map, const kinetra::ValueArrayMask* mask, uint8_t value)
{
    // The mask is the pass's own, built by the Animator for this evaluation; only the parameters' bytes change.
    kinetra::ValueArrayMask* writable = const_cast<kinetra::ValueArrayMask*>(mask);
    if (writable == nullptr)
        return;
    // One mask byte belongs to one float value, addressed by the same map as the copies.
    // ProcessRootMotion passes 1 and ProcessAnimation passes 0, so the curve-driven floats are
    // switched on for the first pass and off for the second.
    for (uint32_t p = 0; p < parameters.m_Count; ++p)
        if (map[p] >= 0 && static_cast<uint32_t>(map[p]) < writable->m_FloatCount)
            writable->m_FloatValues[map[p]] = value;
}
} // namespace

// The owner is set by BuildFrameTables, so a player that has not been through it reports false.
// UpdateStateMachines asks after each state machine, since a behaviour called from the evaluation
// can release the controller.
bool ControllerBehaviourPlayer::IsAlive() { return owner != nullptr && owner->IsValid(); }

// Fills the flat arrays that the evaluation reads: mixers, clips, motion set weights and clip
// playables. It either writes into storage of the right size that the arrays do not own, or
// rebuilds arrays that grow as needed.
void AnimatorControllerPlayable::BuildFrameTables()
{
    m_BehaviourPlayer.owner = this;
    const ClipSetBindings* bindings = m_Controller != nullptr ? m_Controller->GetClipSetBindings() : nullptr;
    const AnimationSet* set = bindings != nullptr ? bindings->animationSet : nullptr;
    // Tables the graph's build placed in its block have their sizes already: they are filled in place, and
    // the build listed its clip playables.
    const bool inPlace = !m_MixerTable.owns_data() && m_MixerTable.size() == m_Mixers.size() && !m_ClipList.owns_data() &&
        m_ClipList.size() == (set != nullptr ? set->clipCount : 0) && !m_ClipPlayables.owns_data();
    // In this branch nothing may be cleared, reserved or pushed: the arrays only view memory of a
    // fixed size, so elements are overwritten by index.
    if (inPlace)
    {
        for (size_t m = 0; m < m_Mixers.size(); ++m)
            m_MixerTable[m] = FrameOpaque(m_Mixers[m]);
        for (size_t i = 0; i < m_ClipList.size(); ++i)
            m_ClipList[i] = reinterpret_cast<kinetra::AnimationClip*>(set->clips[i].clip);
        for (float& w : m_MotionSetWeights)
            w = 0.0f;
    }
    else
    {
        m_MixerTable.clear();
        m_MixerTable.reserve(m_Mixers.size());
        for (AnimationStateMachineMixerPlayable* mixer : m_Mixers)
            m_MixerTable.push_back(FrameOpaque(mixer));
        m_ClipList.clear();
        if (set != nullptr)
        {
            m_ClipList.reserve(set->clipCount);
            for (uint32_t i = 0; i < set->clipCount; ++i)
                m_ClipList.push_back(reinterpret_cast<kinetra::AnimationClip*>(set->clips[i].clip));
        }
        // One weight table serves the state machines in turn, so it is sized for the largest.
        // Machines with 1 and 3 motion sets need 3 entries, not 4.
        uint32_t motionSets = 0;
        if (m_Memory.constant != nullptr)
            for (uint32_t s = 0; s < m_Memory.constant->m_StateMachineCount; ++s)
                if (m_Memory.constant->m_StateMachineArray[s]->m_MotionSetCount > motionSets)
                    motionSets = m_Memory.constant->m_StateMachineArray[s]->m_MotionSetCount;
        m_MotionSetWeights.resize(motionSets, 0.0f);
        m_ClipPlayables.clear();
    }
    // In the in-place case the list is already filled, and collecting again would add the same
    // clips a second time.
    if (AnimationLayerMixerPlayable* layerMixer = GetLayerMixer(); layerMixer != nullptr && !inPlace)
        layerMixer->CollectClipPlayables(m_ClipPlayables);
    // Marks the clips as timed by the state machine, whichever way the list was obtained.
    for (AnimationClipPlayable* clip : m_ClipPlayables)
        clip->SetTimeFromStateMachine(true);
}

// Brings the sub-graph to its starting pose in a fixed order: tables first, since the evaluation
// reads them, then the clips, then one evaluation of the current states, and last the clip fields
// and layer weights that depend on it.
void AnimatorControllerPlayable::StartStateMachines()
{
    BuildFrameTables();
    if (!IsValid())
        return;
    AssignClips();
    // The current states are evaluated once at rest (no time passes, speed 1), so that the sub-graph carries
    // their leaf weights, clip times and motion set weights before the first frame.
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    kinetra::ControllerWorkspace& workspace = *m_Memory.workspace;
    kinetra::ControllerClipList clips;
    clips.clips = m_ClipList.data();
    clips.count = static_cast<uint32_t>(m_ClipList.size());
    for (uint32_t s = 0; s < constant.m_StateMachineCount; ++s)
    {
        // The mask is cleared for each machine and ResetConsumedTriggers is not called here, so
        // triggers the game has already set survive this evaluation and are still there for the
        // first real frame.
        if (workspace.m_TriggerResetMask != nullptr)
            std::memset(workspace.m_TriggerResetMask, 0, workspace.m_TriggerResetMaskCount);
        kinetra::StateMachineInput input;
        PrepareStateMachineInput(s, 0.0f, 1.0f, clips, input);
        kinetra::evaluation::EvaluateCurrentState<ControllerServices>(*constant.m_StateMachineArray[s], input,
            *workspace.m_StateMachineOutput[s], *m_Memory.controllerMemory->m_StateMachineMemory[s], *workspace.m_StateMachineWorkspace[s]);
    }
    for (AnimationClipPlayable* clip : m_ClipPlayables)
        clip->ApplyStateFields();
    UpdateLayerWeights();
}

// Sets up the input, workspace and output of state machine s. The input keeps the address of clips
// and of the shared weight table, so clips must outlive the evaluation, and a second call
// overwrites the weights of the first.
void AnimatorControllerPlayable::PrepareStateMachineInput(uint32_t s, float deltaTime, float speed,
    const kinetra::ControllerClipList& clips, kinetra::StateMachineInput& input)
{
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    kinetra::ControllerWorkspace& workspace = *m_Memory.workspace;
    kinetra::ControllerMemory& memory = *m_Memory.controllerMemory;
    // The table still holds the previous machine's weights; without the reset, a motion set that
    // no layer fills in here would keep a stale value.
    std::fill(m_MotionSetWeights.begin(), m_MotionSetWeights.end(), 0.0f);
    int32_t owner = -1;
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
    {
        const kinetra::LayerConstant& layer = *constant.m_LayerArray[l];
        // Layers that play another state machine are passed over, as are those whose motion set
        // index lies beyond the table.
        if (layer.m_StateMachineIndex != s || layer.m_StateMachineMotionSetIndex >= m_MotionSetWeights.size())
            continue;
        const uint32_t set = layer.m_StateMachineMotionSetIndex;
        // The layer on motion set 0 owns the machine and counts fully; synced layers count by
        // their weight only if they affect timing. A synced layer of weight 0.5 on set 1 gives {1,
        // 0.5}, or {1, 0} when it does not affect timing.
        if (set == 0)
        {
            m_MotionSetWeights[0] = 1.0f;
            owner = static_cast<int32_t>(l);
        }
        else
            m_MotionSetWeights[set] = layer.m_SyncedLayerAffectsTiming ? memory.m_LayerWeights[l] : 0.0f;
    }
    // Without an owning layer the machine falls back to layer 0, because the goto request and the
    // layer index reported to behaviours need a real index.
    if (owner < 0)
        owner = 0;

    input.m_DeltaTime = deltaTime;
    input.m_Clips = &clips;
    input.m_Speed = speed;
    input.m_Values = memory.m_Values.Get();
    input.m_MotionSetWeights = m_MotionSetWeights.data();
    input.m_GotoState = GetGotoRequest(owner);
    input.m_FirstEval = memory.m_FirstEval;
    input.m_Sender = &m_BehaviourPlayer;
    input.m_LayerIndex = owner;
    input.m_Services = &g_FrameServices;

    kinetra::StateMachineWorkspace& machineWorkspace = *workspace.m_StateMachineWorkspace[s];
    machineWorkspace.m_Values = constant.m_Values.Get();
    machineWorkspace.m_TriggerResetMask = workspace.m_TriggerResetMask;
    machineWorkspace.m_TriggerResetMaskCount = workspace.m_TriggerResetMaskCount;
    // A state machine without motion sets owns no entry of the table: its pointer would be the next one's.
    const bool hasMixers = m_MixerStarts.size() == constant.m_StateMachineCount && constant.m_StateMachineArray[s]->m_MotionSetCount > 0;
    // The mixers of all machines lie in one table, and m_MixerStarts[s] is where those of machine
    // s begin. With starts {0, 2}, machine 1 reads from entry 2. Null tells the evaluation that
    // there are no mixers to write to.
    workspace.m_StateMachineOutput[s]->m_Mixers = hasMixers && !m_MixerTable.empty() ? m_MixerTable.data() + m_MixerStarts[s] : nullptr;
}

// Lists the memory a frame touches as runs of 64-byte cache lines for PrefetchFrame. It
// dereferences the controller memory without a test, so the playable must be valid, which
// PrepareFrame has checked before calling.
void AnimatorControllerPlayable::GatherFrameLines()
{
    uint32_t runs = 0;
    uintptr_t runFirst = 0, runLast = 0;
    auto flush = [&] {
        // A line address has its low six bits clear, so they carry the number of further lines, at
        // most 63. A run from 0x1000 to 0x10C0 is stored as 0x1003. A single record longer than 64
        // lines is cut to its first 64.
        if (runs < kFrameLineRuns && runLast >= runFirst && runFirst != 0)
            m_FrameLineRuns[runs++] = runFirst | std::min<uintptr_t>((runLast - runFirst) / 64, 63);
    };
    // Neighbouring records (the runtime memory is one chain of blocks) join the run before them.
    auto add = [&](const void* p, size_t bytes) {
        if (p == nullptr || bytes == 0)
            return;
        // Both ends are rounded down to their line. Using the last byte, not the one after it,
        // keeps a record that ends exactly on a boundary from claiming an extra line.
        const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
        const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes - 1) & ~uintptr_t(63);
        // A record joins if it starts inside the open run or on the very next line, and the run
        // still fits in 64 lines. After a run 0x1000 to 0x1040, a record at 0x1080 joins, while
        // one at 0x10C0 starts a new run.
        if (runFirst != 0 && first >= runFirst && first <= runLast + 64 && (std::max(last, runLast) - runFirst) / 64 <= 63)
        {
            runLast = std::max(last, runLast);
            return;
        }
        flush();
        runFirst = first;
        runLast = last;
    };
    // Order matters: once kFrameLineRuns runs are stored, later ones are dropped. The playable and
    // its controller memory therefore go first and the sub-graph last.
    add(this, sizeof(*this));
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    kinetra::ControllerMemory& memory = *m_Memory.controllerMemory;
    kinetra::ControllerWorkspace& workspace = *m_Memory.workspace;
    add(m_Memory.input, sizeof(kinetra::ControllerInput));
    if (m_Memory.input != nullptr)
        add(m_Memory.input->m_LayerInputs, sizeof(kinetra::ControllerLayerInput) * constant.m_LayerCount);
    add(&memory, sizeof(memory));
    add(&workspace, sizeof(workspace));
    add(memory.m_StateMachineMemory.Get(), sizeof(memory.m_StateMachineMemory[0]) * constant.m_StateMachineCount);
    add(workspace.m_StateMachineWorkspace, sizeof(*workspace.m_StateMachineWorkspace) * workspace.m_StateMachineCount);
    add(workspace.m_StateMachineOutput, sizeof(*workspace.m_StateMachineOutput) * workspace.m_StateMachineCount);
    add(workspace.m_TriggerResetMask, workspace.m_TriggerResetMaskCount);
    add(memory.m_LayerWeights.Get(), sizeof(float) * constant.m_LayerCount);
    if (const kinetra::ValueArray* values = memory.m_Values.Get())
    {
        add(values, sizeof(*values));
        add(values->m_FloatValues.Get(), sizeof(float) * values->m_FloatCount);
    }
    for (uint32_t s = 0; s < constant.m_StateMachineCount && s < workspace.m_StateMachineCount; ++s)
    {
        const kinetra::StateMachineMemory& machine = *memory.m_StateMachineMemory[s];
        add(&machine, sizeof(machine));
        add(machine.m_MotionSetAutoWeightArray.Get(), sizeof(float) * machine.m_MotionSetCount);
        add(workspace.m_StateMachineOutput[s], sizeof(kinetra::StateMachineOutput));
        const kinetra::StateMachineWorkspace* machineWorkspace = workspace.m_StateMachineWorkspace[s];
        add(machineWorkspace, sizeof(*machineWorkspace));
        add(machineWorkspace->m_SingleLeafStates, sizeof(kinetra::SingleLeafState) * machineWorkspace->m_StateCount);
    }
    add(m_MixerTable.data(), sizeof(kinetra::Playable*) * m_MixerTable.size());
    add(m_MixerStarts.data(), sizeof(uint32_t) * m_MixerStarts.size());
    add(m_ClipList.data(), sizeof(kinetra::AnimationClip*) * m_ClipList.size());
    add(m_MotionSetWeights.data(), sizeof(float) * m_MotionSetWeights.size());
    add(m_ClipPlayables.data(), sizeof(AnimationClipPlayable*) * m_ClipPlayables.size());
    add(m_LayerMixer.record, sizeof(*m_LayerMixer.record));
    // The sub-graph below, depth first: each node (a clip playable whole, any other its first lines) and its
    // input ports. A large tree keeps the runs it has room for; a node reached twice (or a loop made by
    // connecting a consumer back in) ends the walk at the step limit.
    constexpr int32_t kGatherDepth = 32, kGatherSteps = 64;
    ::Playable* open[kGatherDepth];
    // The walk uses a fixed stack instead of recursion, so neither a deep graph nor a loop can
    // exhaust the thread's stack.
    int32_t depth = 0;
    if (::Playable* first = FrameSource(this, 0))
        open[depth++] = first;
    add(&GetInput(0), sizeof(PlayablePort) * GetInputCount());
    for (int32_t steps = 0; depth > 0 && runs < kFrameLineRuns && steps < kGatherSteps; ++steps)
    {
        ::Playable* node = open[--depth];
        add(node, AsClipPlayable(node) != nullptr ? sizeof(AnimationClipPlayable) : 256);
        const int32_t inputs = node->GetInputCount();
        if (inputs > 0)
            add(&node->GetInput(0), sizeof(PlayablePort) * inputs);
        // Inputs are pushed from last to first so that input 0 is popped next and the walk follows
        // port order. When the stack is full, the remaining lower-numbered inputs are left out,
        // which costs only their prefetch.
        for (int32_t i = inputs - 1; i >= 0 && depth < kGatherDepth; --i)
            if (::Playable* input = FrameSource(node, i))
                open[depth++] = input;
    }
    // The run still open has not been stored yet; without this call the last records would be
    // lost.
    flush();
    m_FrameLineRunCount = runs;
    // The runs are raw addresses, good only for this shape of the graph. PrefetchFrame compares
    // the stamp before it uses them.
    m_FrameLinesShape = GetGraph()->GetShape();
}

void AnimatorControllerPlayable::PrefetchFrame() const
{
    // Runs kept for an earlier shape, or by a playable that no longer prepares its frame, name memory that
    // may be gone: not worth asking for.
    if (!IsValid() || GetGraph()->GetShape() != m_FrameLinesShape)
        return;
    // The graph's block holds most of these: its misses are asked for together rather than one by one as the
    // state machines reach them.
    for (uint32_t r = 0; r < m_FrameLineRunCount; ++r)
    {
        // Undoes the packing of GatherFrameLines: 0x1003 gives the base 0x1000 and the count 3, so
        // the loop asks for 0x1000, 0x1040, 0x1080 and 0x10C0. The upper bound is inclusive
        // because the count leaves out the first line.
        const uintptr_t run = m_FrameLineRuns[r];
        const char* line = reinterpret_cast<const char*>(run & ~uintptr_t(63));
        for (uintptr_t l = 0; l <= (run & 63); ++l)
            __builtin_prefetch(line + 64 * l);
    }
}

// Advances the state machines by one frame and then passes on to the animation root what the
// change demands of it. It does nothing while no sub-graph is connected to input 0.
void AnimatorControllerPlayable::PrepareFrame(const PlayableFrameInfo& info)
{
    if (!IsValid() || GetInputCount() == 0 || FrameSource(this, 0) == nullptr)
        return;
    // The lines are gathered once the graph's shape has held for a frame: a graph played for one frame only
    // (a spawned effect's first) is not worth their cost, and until then none are asked for.
    if (const uint32_t shape = GetGraph()->GetShape(); shape != m_FrameLinesShape)
    {
        // On the first frame of a new shape the shape is only remembered and the old runs are
        // dropped; if the next frame finds it unchanged, the lines are gathered. From then on the
        // outer test fails and the frame pays for one comparison.
        if (shape == m_FrameLinesSeenShape)
            GatherFrameLines();
        else
        {
            m_FrameLineRunCount = 0;
            m_FrameLinesSeenShape = shape;
        }
    }
    const float deltaTime = static_cast<float>(info.deltaTime);
    // Set before the state machines run, so the first evaluation in which time passes already sees
    // 1. Frames with a delta of 0 leave the value as it is.
    if (deltaTime != 0.0f && m_Memory.controllerMemory->m_FirstEval == 0)
        m_Memory.controllerMemory->m_FirstEval = 1;
    UpdateStateMachines(deltaTime);
    // The root above is looked for only when there is something to tell it.
    const bool rebind = m_BindingsDirty || !m_BindingsAllocated || m_RebindNeeded;
    if (!rebind && !m_CapturePending)
        return;
    AnimationPlayable* root = FindAnimationRoot(this);
    if (root == nullptr)
        return;
    // The flags are only raised here, never lowered, so a controller with nothing to report cannot
    // wipe out a request that another playable under the same root has made.
    if (rebind)
        root->m_RebindNeeded = true;
    if (m_CapturePending)
        root->m_CapturePending = true;
}

void AnimatorControllerPlayable::UpdateStateMachines(float deltaTime)
{
    // Cleared before the validity test, so a request from an earlier frame does not linger; the
    // loop below raises it again while an interrupted transition is running.
    m_CapturePending = false;
    if (!IsValid())
        return;
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    kinetra::ControllerWorkspace& workspace = *m_Memory.workspace;
    kinetra::ControllerMemory& memory = *m_Memory.controllerMemory;
    kinetra::ValueArray* parameters = memory.m_Values.Get();
    // Cleared once for the whole frame, unlike in StartStateMachines, so that the triggers
    // consumed by the different machines gather in the one mask.
    if (workspace.m_TriggerResetMask != nullptr)
        std::memset(workspace.m_TriggerResetMask, 0, workspace.m_TriggerResetMaskCount);

    kinetra::ControllerClipList clips;
    clips.clips = m_ClipList.data();
    clips.count = static_cast<uint32_t>(m_ClipList.size());

    for (uint32_t s = 0; s < constant.m_StateMachineCount; ++s)
    {
        const kinetra::StateMachineConstant& machine = *constant.m_StateMachineArray[s];
        kinetra::StateMachineInput input;
        PrepareStateMachineInput(s, deltaTime, m_Memory.input->m_Float, clips, input);
        kinetra::StateMachineWorkspace& machineWorkspace = *workspace.m_StateMachineWorkspace[s];
        kinetra::StateMachineOutput& output = *workspace.m_StateMachineOutput[s];
        kinetra::StateMachineMemory& machineMemory = *memory.m_StateMachineMemory[s];
        kinetra::evaluation::EvaluateStateMachine<ControllerServices>(machine, input, output, machineMemory, machineWorkspace);
        // Either sign is enough: the memory says that an interrupted transition is under way, the
        // output that an interruption was reported by this evaluation.
        if (machineMemory.m_InInterruptedTransition || output.m_Interrupted)
            m_CapturePending = true;
        // A behaviour released the controller: nothing of it may be touched any more.
        if (!m_BehaviourPlayer.IsAlive())
            return;
    }
    // Consumed triggers are reset only after the last machine has run. Resetting them inside the
    // loop would hide a trigger from the machines that come later in the same frame.
    if (parameters != nullptr)
        kinetra::ResetConsumedTriggers(workspace, *parameters);
    UpdateLayerWeights();
    for (AnimationClipPlayable* clip : m_ClipPlayables)
        clip->ApplyStateFields();
}

// Walks layers, the two sides of each state machine mixer and their clips, multiplying the weights
// on the way down, and lets each clip add its own samples. It reads the masks the last evaluation
// left in the outputs, so it belongs after the state machine update.
void AnimatorControllerPlayable::CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight)
{
    AnimationLayerMixerPlayable* layerMixer = GetLayerMixer();
    if (!IsValid() || layerMixer == nullptr)
        return;
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    for (uint32_t l = 0; l < constant.m_LayerCount && static_cast<int32_t>(l) < layerMixer->GetLayerCount(); ++l)
    {
        const kinetra::LayerConstant& layer = *constant.m_LayerArray[l];
        AnimationStateMachineMixerPlayable* mixer = GetStateMachineMixer(layer.m_StateMachineIndex, layer.m_StateMachineMotionSetIndex);
        const float c = layerMixer->GetLayerWeight(static_cast<int32_t>(l));
        // A layer of weight 0 reports nothing at all, not even for a state that was just entered
        // or left; that exception applies further down only.
        if (mixer == nullptr || c == 0.0f || layer.m_StateMachineIndex >= m_Memory.workspace->m_StateMachineCount)
            continue;
        const kinetra::StateMachineOutput& output = *m_Memory.workspace->m_StateMachineOutput[layer.m_StateMachineIndex];
        for (int32_t j = 0; j < 2; ++j)
        {
            // Side 0 is the current state and side 1 the next. When m_PoseInputIndex is 0, the
            // current side is the one given over to the interrupted pose, so its clips are not
            // reported.
            if (j == 0 && mixer->m_PoseInputIndex == 0)
                continue;
            AnimationPlayable* stateMixer = GetAnimationInput(mixer, j);
            // The loop below leaves out a state mixer's last input, so a mixer with a single input
            // has no clip to offer.
            if (stateMixer == nullptr || stateMixer->GetInputCount() == 1)
                continue;
            const float sideWeight = mixer->GetInputWeight(j);
            const uint32_t bits = j == 0 ? output.m_CurrentStateMask : output.m_NextStateMask;
            // The bits count as an entry or exit only if the kMessageNone bit is clear; that bit
            // overrides the others.
            const bool enteredOrLeft = (bits & kinetra::kMessageNone) == 0 && (bits & (kinetra::kMessageStateEnter | kinetra::kMessageStateExit)) != 0;
            // Stops one short of the input count: with four inputs, k runs from 0 to 2.
            for (int32_t k = 0; k + 1 < stateMixer->GetInputCount(); ++k)
            {
                const float e = stateMixer->GetInputWeight(k);
                if (e == 0.0f)
                    continue;
                // The clip's share of the final pose: layer 0.5, incoming weight 1, side 0.5 and
                // leaf 1 give 0.25.
                const float u = c * weight * sideWeight * e;
                // A state entered or left this frame may have a side weight of 0 at the start or
                // end of its transition. Its clips are still passed on, with weight 0, so that the
                // clip can decide about events at that moment.
                if (u == 0.0f && !enteredOrLeft)
                    continue;
                if (AnimationPlayable* clip = GetAnimationInput(stateMixer, k))
                    clip->CollectEventInfos(samples, u);
            }
        }
    }
}

// Links the controller's parameters to the Animator's float bindings and prepares the values that
// stand in for the defaults. The controller's own part is done once per binding; the base class is
// called whenever the playable is valid.
void AnimatorControllerPlayable::AllocateBindings(const PlayableEvalConstant& constant)
{
    if (!IsValid())
        return;
    if (!m_BindingsAllocated && m_Controller != nullptr)
    {
        const kinetra::ValueArrayConstant* parameters = m_Memory.constant->m_Values.Get();
        const uint32_t count = parameters != nullptr ? parameters->m_Count : 0;
        if (count > 0)
        {
            m_OwnedCurveMap = m_Allocator.ConstructArray<int32_t>(count);
            if (m_OwnedCurveMap != nullptr)
            {
                // Filling the bytes with 0xFF makes each 32-bit entry -1, the value the frame
                // helpers take as not driven by a curve.
                std::memset(m_OwnedCurveMap, 0xFF, sizeof(int32_t) * count);
                for (uint32_t i = 0; i < constant.floatBindingCount; ++i)
                {
                    const GenericBinding& binding = constant.floatBindings[i];
                    if (binding.typeID != kFrameAnimatorClassID)
                        continue;
                    const int32_t parameter = kinetra::FindValueIndex(parameters, binding.attribute);
                    // The map goes from parameter to binding: if binding 5 carries the attribute
                    // of parameter 2, entry 2 becomes 5. Should two bindings name the same
                    // parameter, the later one wins.
                    if (parameter >= 0)
                        m_OwnedCurveMap[parameter] = static_cast<int32_t>(i);
                }
                m_ParameterCurveMap = m_OwnedCurveMap;
            }
        }
        m_BehaviourPlayer.animator = constant.owner;
        if (AnimationLayerMixerPlayable* layerMixer = GetLayerMixer())
            for (uint32_t l = 0; l < m_Memory.constant->m_LayerCount && static_cast<int32_t>(l) < layerMixer->GetLayerCount(); ++l)
            {
                const kinetra::LayerConstant& layer = *m_Memory.constant->m_LayerArray[l];
                const kinetra::SkeletonMask* mask = layer.m_SkeletonMask.Get();
                static_assert(sizeof(kinetra::SkeletonMaskElement) == sizeof(TransformMaskEntry), "mask entries are (path hash, weight)");
                layerMixer->SetLayerMask(static_cast<int32_t>(l), layer.m_BodyMask,
                    mask != nullptr ? reinterpret_cast<const TransformMaskEntry*>(mask->m_Data.Get()) : nullptr, mask != nullptr ? mask->m_Count : 0);
            }
        if (constant.valueLayout != nullptr)
        {
            // Starts as a copy of the Animator's defaults, then takes the current parameter values
            // in the curve-driven slots. Both passes hand it down as defaultOverride. The order
            // matters, as the full copy would wipe out the parameters.
            m_ParameterValues = kinetra::CreateValueArray(constant.valueLayout, m_Allocator);
            if (m_ParameterValues != nullptr)
            {
                if (constant.defaultValues != nullptr)
                    kinetra::CopyValueArray(*constant.defaultValues, *m_ParameterValues);
                if (m_OwnedCurveMap != nullptr && parameters != nullptr && m_Memory.controllerMemory->m_Values.Get() != nullptr)
                    FrameParametersToValues(*parameters, *m_Memory.controllerMemory->m_Values, *m_ParameterValues, m_OwnedCurveMap);
            }
        }
    }
    AnimationPlayable::AllocateBindings(constant);
}

void AnimatorControllerPlayable::DeallocateBindings()
{
    if (m_BindingsAllocated)
    {
        if (m_OwnedCurveMap != nullptr)
        {
            // m_ParameterCurveMap is an alias of the owned map, so it is cleared before the memory
            // goes. If it points to another map, that one is not ours to drop.
            if (m_ParameterCurveMap == m_OwnedCurveMap)
                m_ParameterCurveMap = nullptr;
            m_Allocator.Deallocate(m_OwnedCurveMap);
            m_OwnedCurveMap = nullptr;
        }
        if (m_ParameterValues != nullptr)
            kinetra::DestroyValueArray(m_ParameterValues, m_Allocator);
        m_ParameterValues = nullptr;
    }
    AnimationPlayable::DeallocateBindings();
}

// The pass in which curves drive parameters: switch on their mask bytes, seed their values with
// the controller's defaults, evaluate the sub-graph, then copy the results into the parameters.
// ProcessAnimation does not write back.
void AnimatorControllerPlayable::ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    // Changes to own reach only the inputs below and leave the caller's struct alone. The value
    // mask is held by pointer, though, so its bytes change for whoever shares it.
    PlayableEvalInput own = input;
    const kinetra::ValueArrayConstant* parameters = IsValid() ? m_Memory.constant->m_Values.Get() : nullptr;
    const bool curves = m_OwnedCurveMap != nullptr && parameters != nullptr;
    if (curves)
    {
        FrameCurveDrivenMask(*parameters, m_OwnedCurveMap, input.valueMask, 1);
        own.gravityWeightActive = true;
        const kinetra::ValueArray* defaults = m_Memory.constant->m_DefaultValues.Get();
        // Gives the mapped floats a known start value before the sub-graph runs, so that the copy
        // back into the parameters does not pick up what an earlier evaluation left in the
        // workspace.
        if (defaults != nullptr && output.workspace != nullptr && output.workspace->values != nullptr)
            FrameParametersToValues(*parameters, *defaults, *output.workspace->values, m_OwnedCurveMap);
    }
    if (m_ParameterValues != nullptr)
        own.defaultOverride = m_ParameterValues;
    AnimationPlayable::ProcessRootMotion(constant, own, output);
    // Must follow the base pass, which produces the curve values. The new parameter values are
    // then in controller memory, where the state machines read them at their next update.
    if (curves && output.workspace != nullptr && output.workspace->values != nullptr && m_Memory.controllerMemory->m_Values.Get() != nullptr)
        FrameValuesToParameters(*output.workspace->values, *parameters, *m_Memory.controllerMemory->m_Values, m_OwnedCurveMap);
}

void AnimatorControllerPlayable::ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    PlayableEvalInput own = input;
    const kinetra::ValueArrayConstant* parameters = IsValid() ? m_Memory.constant->m_Values.Get() : nullptr;
    if (m_OwnedCurveMap != nullptr && parameters != nullptr)
    {
        // The mapped floats were evaluated and read back in ProcessRootMotion; clearing their
        // bytes masks them out of this pass.
        FrameCurveDrivenMask(*parameters, m_OwnedCurveMap, input.valueMask, 0);
        own.gravityWeightActive = true;
    }
    if (m_ParameterValues != nullptr)
        own.defaultOverride = m_ParameterValues;
    AnimationPlayable::ProcessAnimation(constant, own, output);
}
