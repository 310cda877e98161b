#pragma once
// The animation playable that runs one animator controller: it owns the controller's per-instance records
// (input, memory with the parameters and the state machines' progress, workspace), answers parameter and
// state queries, and takes state requests that the state machines carry out at their next update.
#include <cstdint>
#include <limits>

class Object;

#include "Modules/Animation/AnimationPlayable.h"
#include "Modules/Animation/ChainedAllocator.h"
#include "Modules/Animation/Kinetra/Controller.h"
#include "Modules/Animation/Kinetra/StateMachine.h"

class RuntimeAnimatorController;
class AnimationClipPlayable;
class AnimationLayerMixerPlayable;
class AnimationStateMachineMixerPlayable;

// Results of the parameter operations; the Animator ORs them over its controller playables.
enum ControllerParameterResult : int32_t
{
    kParameterDone = 1,
    kParameterTypeMismatch = 2,
    kParameterDoesNotExist = 4,
    kParameterControllerNotReady = 8,
    kParameterDrivenByCurve = 16,
};

// Which state of a layer a state query reads.
enum ControllerStateSlot : int32_t
{
    kCurrentState = 0,
    kNextState = 1,
    kExitState = 2,
    kInterruptedState = 3,
};

// The time of a state request that gives none: a request for the playing state then changes nothing.
constexpr float kNoRequestTime = -std::numeric_limits<float>::infinity();

class AnimatorControllerPlayable;

// The sender through which the state machines reach the controller's behaviours; a state machine update
// stops as soon as it reports the controller gone.
class ControllerBehaviourPlayer : public kinetra::StateMachineSender
{
public:
    bool IsAlive() override;
    bool AcceptsStateMachineMessages() override;
    void SendStateMachineMessage(uint32_t fullPathID, bool isEntry, int layerIndex, uint32_t mask) override;

    AnimatorControllerPlayable* owner = nullptr;
    // The Animator whose evaluation constant the bindings were made for.
    Object* animator = nullptr;
};

class AnimatorControllerPlayable : public AnimationPlayable
{
public:
    AnimatorControllerPlayable();
    ~AnimatorControllerPlayable() override;

    struct Memory
    {
        virtual ~Memory() = default;
        const kinetra::ControllerConstant* constant = nullptr;
        kinetra::ControllerInput* input = nullptr;
        kinetra::ControllerMemory* controllerMemory = nullptr;
        kinetra::ControllerWorkspace* workspace = nullptr;
    };

    void Cleanup() override;
    ScriptingClassPtr GetManagedClass() const override;
    bool CanRunOnWorker() const override { return m_MultiThreaded && Playable::CanRunOnWorker(); }
    void PrefetchFrame() const override;
    void CollectAnimationClips(dynamic_array<::AnimationClip*>& clips) override;
    void CollectControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables) override;
    void LinkUsers(ObjectUserList& users) override;
    void CapturePoses(const PlayableEvalConstant& constant, const AnimationWorkspace* workspace) override;
    const Object* GetSourceAsset() const override;

    // The frame: the graph's frame preparation runs the state machines; the Animator's passes evaluate the
    // layer mixer below with the curve-driven parameters taken from, and given back to, the clips.
    void PrepareFrame(const PlayableFrameInfo& info) override;
    void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight) override;
    void AllocateBindings(const PlayableEvalConstant& constant) override;
    void DeallocateBindings() override;
    void UpdateStateMachines(float deltaTime);
    // First evaluation right after the mixers were built: the states' clips and the motion set weights.
    void StartStateMachines();
    int32_t GetEvaluationStage() const { return IsValid() ? m_Memory.controllerMemory->m_FirstEval : 0; }
    const int32_t* GetParameterCurveMap() const { return m_ParameterCurveMap; }
    // Clips drive parameters of this playable: its root pass carries their values.
    bool DrivesParametersByCurves() const { return m_OwnedCurveMap != nullptr; }
    ControllerBehaviourPlayer& GetBehaviourPlayer() { return m_BehaviourPlayer; }

    // The controller's behaviours for this playable, parallel to the controller's list: shared ones and
    // objects without a script class as they are, copies of the others (0 when a copy is no behaviour).
    // Filled when a controller is bound; false when there are none. An Awake that resets the Animator
    // leaves the playable without records and behaviours, with an error.
    bool InstantiateStateMachineBehaviours();
    // Destroys the copies and empties the list.
    void DestroyStateMachineBehaviours();
    bool HasStateMachineBehaviours() const { return !m_StateMachineBehaviours.empty(); }
    const dynamic_array<int32_t>& GetStateMachineBehaviours() const { return m_StateMachineBehaviours; }

    // Binds a controller (the same one again does nothing): fresh records for its constant, or a warning
    // and an invalid playable when it has none.
    void SetController(RuntimeAnimatorController* controller);
    RuntimeAnimatorController* GetController() const { return m_Controller; }
    bool IsValid() const { return m_Memory.controllerMemory != nullptr; }
    const Memory& GetMemory() const { return m_Memory; }
    // After the Animator's update: the first evaluation is over.
    void AdvanceFrameStage();
    // Curve-driven parameters refuse sets; -1 entries are free (one per parameter, or null for none).
    void SetParameterCurveMap(const int32_t* map) { m_ParameterCurveMap = map; }

    int32_t GetFloat(uint32_t id, float& value) const;
    int32_t SetFloat(uint32_t id, float value);
    int32_t GetInteger(uint32_t id, int32_t& value) const;
    int32_t SetInteger(uint32_t id, int32_t value);
    int32_t GetBool(uint32_t id, bool& value) const;
    int32_t SetBool(uint32_t id, bool value);
    int32_t ResetTrigger(uint32_t id) { return SetBool(id, false); }
    int32_t SetTrigger(uint32_t id) { return SetBool(id, true); }

    int32_t GetLayerCount() const { return m_Memory.constant && IsValid() ? static_cast<int32_t>(m_Memory.constant->m_LayerCount) : 0; }
    bool ValidateLayerIndex(int32_t layer) const;
    bool IsInTransition(int32_t layer) const;
    bool GetStateInfo(int32_t layer, int32_t slot, AnimatorStateInfo& info) const;
    const kinetra::StateMachineConstant* GetLayerStateMachineConstant(int32_t layer) const;
    kinetra::StateMachineMemory* GetLayerStateMachineMemory(int32_t layer) const;
    bool ValidateGotoState(int32_t& layer, uint32_t stateID) const;
    bool GotoState(int32_t layer, uint32_t stateID, bool fixedTime, float time, float transitionDuration, float transitionTime);
    bool Play(int32_t layer, uint32_t stateID, float normalizedTime, float transitionDuration = 0.0f, float transitionTime = 0.0f)
    {
        return GotoState(layer, stateID, false, normalizedTime, transitionDuration, transitionTime);
    }
    kinetra::GotoStateInfo* GetGotoRequest(int32_t layer) const;

    // The sub-graph: input 0 is the layer mixer, whose input l is layer l's state machine mixer; each of
    // those mixes the current state's mixer, the next state's mixer and a captured pose, and each state
    // mixer has one clip playable per blend tree node slot and a pose playable last.
    AnimationLayerMixerPlayable* GetLayerMixer() const;
    AnimationStateMachineMixerPlayable* GetStateMachineMixer(uint32_t stateMachine, uint32_t motionSet) const;
    uint32_t GetStateMachineCount() const { return static_cast<uint32_t>(m_MixerStarts.size()); }
    // The clip playables of the current and next states get their clips.
    void AssignClips();
    // The layer mixer's weights follow the memory's layer weights; the base layer always weighs 1.
    void UpdateLayerWeights();

    // Room in the sub-graph's block (label Animation) for the avatar records and pose of the Animator it
    // plays for, of at least size bytes and lent once; the block is kept for the borrower until it lets go
    // of it. Null without such room.
    uint8_t* LendAnimatorBindingRegion(size_t size, PlayableBlock*& block);
    // The arena of the sub-graph's block the nodes' first bindings come from; null without a block.
    const kinetra::memory::AllocatorArena* GetBindingArena() const { return m_BindingArena; }
    // True while the sub-graph is what its last build made: the layer mixer this playable's only input, and
    // the graph's shape where the build left it (no node was connected, disconnected, added or destroyed in
    // the graph since). Such a tree holds only the system's kinds, in this playable's graph.
    bool HoldsBuiltTree() const;

private:
    // In the region (regionSize bytes of the sub-graph's block) when one is given.
    void CreateMemory(uint8_t* region, size_t regionSize = 0);
    void ReleaseMemory();
    void BuildGraph();
    // The graph's playables are destroyed only outside the graph's own destruction pass.
    void ClearGraph(bool destroyPlayables);
    void AssignStateClips(AnimationPlayable* stateMixer, uint32_t stateMachine, uint32_t state, uint32_t motionSet);
    // The parameter entry, or a result other than done.
    int32_t FindParameter(uint32_t id, bool setting, const kinetra::ValueConstant*& entry) const;

    RuntimeAnimatorController* m_Controller = nullptr;
    // The graph and its shape when the last build finished; no graph when the build left other inputs.
    const PlayableGraph* m_BuiltGraph = nullptr;
    uint32_t m_BuiltShape = 0;
    Memory m_Memory;
    // The runtime memory of m_Memory is made and released as one, so it shares a chain of blocks.
    kinetra::memory::ChainedAllocator m_MemoryAllocator{256, kMemAnimation};
    const int32_t* m_ParameterCurveMap = nullptr;
    PlayableHandle m_LayerMixer;
    // Per state machine, its first entry in m_Mixers; it has one mixer per motion set.
    dynamic_array<uint32_t> m_MixerStarts{kMemDynamicArray};
    dynamic_array<AnimationStateMachineMixerPlayable*> m_Mixers{kMemDynamicArray};
    bool m_MultiThreaded = true;

    // Per-frame records, sized when the graph is built so that an update allocates nothing.
    void BuildFrameTables();
    // State machine s's input, workspace and output for one evaluation, with its layers' motion set weights.
    void PrepareStateMachineInput(uint32_t s, float deltaTime, float speed, const kinetra::ControllerClipList& clips,
                                  kinetra::StateMachineInput& input);
    dynamic_array<kinetra::Playable*> m_MixerTable{kMemAnimation};
    dynamic_array<kinetra::AnimationClip*> m_ClipList{kMemAnimation};
    dynamic_array<float> m_MotionSetWeights{kMemAnimation};
    dynamic_array<AnimationClipPlayable*> m_ClipPlayables{kMemAnimation};
    ControllerBehaviourPlayer m_BehaviourPlayer;
    dynamic_array<int32_t> m_StateMachineBehaviours{kMemDynamicArray};
    int32_t* m_OwnedCurveMap = nullptr;
    kinetra::ValueArray* m_ParameterValues = nullptr;
    // The sub-graph's data block (label Animation): its tables and the arena the first bindings come from.
    void ReleaseNodeBlock();
    PlayableBlock* m_NodeBlock = nullptr;
    // The block the runtime records were placed in, and the Animator's room there until lent.
    PlayableBlock* m_MemoryBlock = nullptr;
    uint8_t* m_AnimatorRegion = nullptr;
    size_t m_AnimatorRegionSize = 0;
    kinetra::memory::AllocatorArena* m_BindingArena = nullptr;
    bool m_BindingSizeNoted = false;

    // The memory the state machines' frame reads (this node, the runtime records, the frame tables and the
    // sub-graph's nodes with their input ports), as runs of lines for PrefetchFrame: a run's first line
    // address with the number of lines after it in the low six bits. The frame gathers them for the graph's
    // shape (m_FrameLinesShape) once that shape was seen a frame before (m_FrameLinesSeenShape), and forgets
    // them when it moves.
    void GatherFrameLines();
    static constexpr uint32_t kFrameLineRuns = 32;
    uintptr_t m_FrameLineRuns[kFrameLineRuns] = {};
    uint32_t m_FrameLineRunCount = 0;
    uint32_t m_FrameLinesShape = ~0u;
    uint32_t m_FrameLinesSeenShape = ~0u;
};
