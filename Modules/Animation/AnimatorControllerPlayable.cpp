/*
 * Runs one controller inside a playable graph: it builds a tree of mixers, clips and poses, makes
 * the runtime records the state machines work on, and answers parameter, state and goto calls from
 * those records. SetController drops what belonged to the old controller and calls BuildGraph,
 * which counts sizes, makes one shared block, creates the records and then connects the nodes.
 * Block, records and bindings are kept alive by hold counts, so each hold is given back after the
 * last use of the memory it covers. Sizes and a record template are stored on the controller, so
 * that its next playable can allocate in one go.
 */
#include "Modules/Animation/AnimatorControllerPlayable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationPlayableCreation.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Motion.h"
#include "Modules/Animation/ObjectUserList.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/PlayableGraph.h"

// GetGotoRequest reinterprets an element of the layer input array as a GotoStateInfo. Were the
// request larger, writing it would run into the next layer's input.
static_assert(sizeof(kinetra::GotoStateInfo) == sizeof(kinetra::ControllerLayerInput), "a layer's input holds its state request");

AnimatorControllerPlayable::AnimatorControllerPlayable()
{
    m_BehaviourPlayer.owner = this;
    SetTraversalMode(3);
}

// The node block goes last because bindings and runtime records may lie in it. The qualified call
// names this class's version, the one a virtual call from a destructor reaches as well.
AnimatorControllerPlayable::~AnimatorControllerPlayable()
{
    DestroyStateMachineBehaviours();
    AnimatorControllerPlayable::DeallocateBindings();
    ReleaseMemory();
    ReleaseNodeBlock();
}

void AnimatorControllerPlayable::ReleaseNodeBlock()
{
    if (m_NodeBlock == nullptr)
        return;
    // The arena lives inside the block, so both pointers to it are cleared before the hold is
    // dropped, which may free the block.
    m_Allocator.SetArena(nullptr);
    m_BindingArena = nullptr;
    --m_NodeBlock->live;
    PlayableBlockReleaseIfEmpty(m_NodeBlock);
    m_NodeBlock = nullptr;
}

void AnimatorControllerPlayable::Cleanup()
{
    // A copy's OnDestroy finds the sub-graph gone and the runtime records still there.
    ClearGraph(false);
    DestroyStateMachineBehaviours();
    ReleaseMemory();
    AnimationPlayable::Cleanup();
}

// Setting the same controller again returns at once and keeps the running state. Any other value,
// null included, discards bindings, behaviours and records before the new graph is built.
void AnimatorControllerPlayable::SetController(RuntimeAnimatorController* controller)
{
    if (controller == m_Controller)
        return;
    m_Controller = controller;
    // The curve map and parameter values were sized for the old constant.
    DeallocateBindings();
    // The bindings are gone by now, which lets ClearGraph inside BuildGraph release the old node
    // block. While bindings are allocated it keeps that block.
    DestroyStateMachineBehaviours();
    ReleaseMemory();
    // The runtime memory is made as the graph is built, in the sub-graph's block.
    BuildGraph();
    InstantiateStateMachineBehaviours();
    MarkBindingsDirty(*this);
    // No controller counts as not multithreaded. The flag is stored even without a graph, and the
    // graph is asked to check again only when the value changes.
    const bool multiThreaded = controller != nullptr && controller->IsMultiThreadedStateMachine();
    if (multiThreaded != m_MultiThreaded)
    {
        m_MultiThreaded = multiThreaded;
        if (PlayableGraph* graph = GetGraph())
            graph->RecheckThreadSafety();
    }
}

namespace
{
// The controller's sub-graph has a fixed shape per controller. Each node is its own allocation (label
// Director); what the controller and the nodes allocate at binding time comes first from one block (label
// Animation) that every node holds, sized from the controller's last sub-graph.
class SubgraphNodes
{
public:
    // nodes: how many the sub-graph has; bindingBytes: room for the nodes' first bindings, which they draw
    // from the block's arena; tableBytes: room for the controller playable's tables of the sub-graph;
    // regionBytes: room for records placed in the block whole (16-aligned pieces).
    SubgraphNodes(PlayableGraph& graph, int32_t nodes, size_t bindingBytes, size_t tableBytes, size_t regionBytes)
        : m_Graph(graph), m_Nodes(nodes)
    {
        // Each room is rounded up to 16 bytes, 100 becoming 112, so that the room behind it starts
        // aligned too.
        bindingBytes = (bindingBytes + 15) & ~size_t(15);
        tableBytes = (tableBytes + 15) & ~size_t(15);
        regionBytes = (regionBytes + 15) & ~size_t(15);
        // The arena starts on a 64-byte line (the value arrays' alignment) wherever the heap put the block, so
        // the same bindings take the same room in every instance's block and the size noted from one fits the
        // next. The block's storage is 16-aligned: at most 48 bytes go to that.
        const size_t dataBytes = Slot<kinetra::memory::AllocatorArena>() + tableBytes + kArenaSlack + bindingBytes + regionBytes;
        // Without a block the object stays usable: Region and Table answer null, and the nodes
        // from Add keep their ordinary allocators.
        m_DataBlock = PlayableBlockCreate(dataBytes, kMemAnimation);
        if (m_DataBlock == nullptr)
            return;
        // The builder's own hold, given back when it goes: a block nothing came to use goes with it.
        ++m_DataBlock->live;
        uint8_t* data = PlayableBlockStorage(m_DataBlock);
        m_Arena = new (data) kinetra::memory::AllocatorArena();
        m_TableCursor = data + Slot<kinetra::memory::AllocatorArena>();
        m_TableEnd = m_TableCursor + tableBytes;
        // Rounds the end of the tables up to the next 64-byte line. An end at 0x1050 moves to
        // 0x1080, which uses the whole slack of 48 bytes.
        uint8_t* arenaBegin = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_TableEnd) + (kArenaAlignment - 1)) & ~uintptr_t(kArenaAlignment - 1));
        // A larger gap can only arise when the storage is not 16-aligned. The arena then starts
        // right behind the tables, so that arena and region still fit into the bytes requested.
        if (arenaBegin - m_TableEnd > static_cast<std::ptrdiff_t>(kArenaSlack))
            arenaBegin = m_TableEnd;
        m_Arena->begin = m_Arena->cursor = arenaBegin;
        m_Arena->end = arenaBegin + bindingBytes;
        // The region follows the arena without a gap. Region hands out multiples of 16, so its
        // pieces keep the alignment of the start.
        m_RegionCursor = m_Arena->end;
        m_RegionEnd = m_RegionCursor + regionBytes;
    }
    // bytes of the region room (16-aligned), or null when it has no room left.
    uint8_t* Region(size_t bytes)
    {
        // Pieces are cut one after another and are not given back singly; they live as long as the
        // block. A request for 0 bytes gives null, unlike Table.
        bytes = (bytes + 15) & ~size_t(15);
        if (m_DataBlock == nullptr || bytes == 0 || static_cast<size_t>(m_RegionEnd - m_RegionCursor) < bytes)
            return nullptr;
        uint8_t* region = m_RegionCursor;
        m_RegionCursor += bytes;
        return region;
    }
    // count Ts from the table room (8-aligned), or null when it has no room left.
    template<class T>
    T* Table(size_t count)
    {
        static_assert(alignof(T) <= 8, "tables are 8-aligned");
        // Three uint32_t take 12 bytes and use up 16. A count of 0 still returns a non-null
        // pointer, so a controller without clips does not push BuildGraph onto the heap path. The
        // memory is not initialised; the caller fills it.
        const size_t bytes = (sizeof(T) * count + 7) & ~size_t(7);
        if (m_DataBlock == nullptr || static_cast<size_t>(m_TableEnd - m_TableCursor) < bytes)
            return nullptr;
        T* table = reinterpret_cast<T*>(m_TableCursor);
        m_TableCursor += bytes;
        return table;
    }
    // The data block: its arena, tables and regions.
    PlayableBlock* GetBlock() const { return m_DataBlock; }
    int32_t GetNodeCount() const { return m_Nodes; }
    kinetra::memory::AllocatorArena* GetArena() const { return m_Arena; }
    ~SubgraphNodes()
    {
        if (m_DataBlock == nullptr)
            return;
        // Nodes and the controller playable have their own holds by now, so the block survives if
        // one of them took it.
        --m_DataBlock->live;
        PlayableBlockReleaseIfEmpty(m_DataBlock);
    }
    // A copy would give back the builder's single hold a second time.
    SubgraphNodes(const SubgraphNodes&) = delete;
    SubgraphNodes& operator=(const SubgraphNodes&) = delete;

    // A node of the sub-graph, drawing its first bindings from the block; every node the controller makes
    // walks in mode 7.
    template<class T>
    T* Add()
    {
        // Returns null when the node could not be made, and then takes no hold on the block.
        T* playable = NewAnimationPlayable<T>(m_Graph);
        if (playable == nullptr)
            return nullptr;
        playable->SetTraversalMode(7);
        if (m_DataBlock != nullptr)
        {
            // The hold is counted together with the pointer, because the arena the node draws from
            // lies in this block and must outlive the node's bindings.
            playable->m_HeldBlock = m_DataBlock;
            ++m_DataBlock->live;
            playable->m_Allocator.SetArena(m_Arena);
        }
        return playable;
    }

private:
    static constexpr size_t kArenaAlignment = 64;
    // Storage aligned to 16 is at most 48 bytes away from the next 64-byte line.
    static constexpr size_t kArenaSlack = kArenaAlignment - 16;
    template<class T>
    static constexpr size_t Slot()
    {
        return (sizeof(T) + 15) & ~size_t(15);
    }

    PlayableGraph& m_Graph;
    int32_t m_Nodes = 0;
    PlayableBlock* m_DataBlock = nullptr;
    kinetra::memory::AllocatorArena* m_Arena = nullptr;
    uint8_t* m_TableCursor = nullptr;
    uint8_t* m_TableEnd = nullptr;
    uint8_t* m_RegionCursor = nullptr;
    uint8_t* m_RegionEnd = nullptr;
};

// Appends the source as the destination's next input, with the weight.
void AppendInput(AnimationPlayable* source, AnimationPlayable* destination, float weight)
{
    // The index -1 appends, so the new input is the last one and its weight can be set only after
    // the connection exists.
    AnimationPlayableConnect(source, destination, 0, -1);
    destination->SetInputWeight(destination->GetInputCount() - 1, weight);
}
} // namespace

// Counts first and allocates afterwards, so that tables, records and first bindings can share one
// block. Then come the runtime records, the layer mixer, and for each layer with a state machine
// its mixers, clips and poses. Where the block has no room for something, that part falls back to
// the heap. If the records cannot be made, no nodes are created.
void AnimatorControllerPlayable::BuildGraph()
{
    // Cleared before anything else, so that the early returns below leave HoldsBuiltTree answering
    // false.
    m_BuiltGraph = nullptr;
    ClearGraph(true);
    PlayableGraph* graph = GetGraph();
    const kinetra::ControllerConstant* built = m_Controller != nullptr ? m_Controller->GetControllerConstant(true) : nullptr;
    if (graph == nullptr || built == nullptr)
    {
        // A controller with a constant still gets its records, from the heap, when there is no
        // graph, so its parameters can be read and set.
        CreateMemory(nullptr);
        return;
    }
    const kinetra::ControllerConstant& constant = *built;
    const uint32_t machineCount = constant.m_StateMachineCount;
    uint32_t mixerCount = 0;
    // One mixer place for each pair of state machine and motion set, whether a layer uses the pair
    // or not.
    for (uint32_t s = 0; s < machineCount; ++s)
        mixerCount += constant.m_StateMachineArray[s]->m_MotionSetCount;
    // The frame's tables have this sub-graph's sizes: its mixers, its clip playables, the controller's clips
    // and the largest state machine's motion sets.
    uint32_t motionSets = 0, clipPlayableCount = 0, machineLayers = 0;
    for (uint32_t s = 0; s < machineCount; ++s)
        motionSets = std::max(motionSets, constant.m_StateMachineArray[s]->m_MotionSetCount);
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        if (constant.m_LayerArray[l]->m_StateMachineIndex < machineCount)
        {
            ++machineLayers;
            // The leaf capacity is doubled because a layer has clips for the current and for the
            // next state. It is added per layer, so two layers sharing a machine of capacity 4
            // need 16 clip playables.
            clipPlayableCount += 2 * kinetra::StateMachineLeafCapacity(*constant.m_StateMachineArray[constant.m_LayerArray[l]->m_StateMachineIndex]);
        }
    const ClipSetBindings* clipSet = m_Controller->GetClipSetBindings();
    const uint32_t clipCount = clipSet != nullptr && clipSet->animationSet != nullptr ? clipSet->animationSet->clipCount : 0;
    // This sum has to match the Table calls below: the starts, two pointer tables of mixerCount,
    // the clips, the clip playables and the weights. If a table is added there without room here,
    // a later request finds none and falls back.
    const size_t tableBytes = ((sizeof(uint32_t) * machineCount + 7) & ~size_t(7)) + 2 * sizeof(void*) * size_t(mixerCount) +
        sizeof(void*) * (size_t(clipCount) + clipPlayableCount) + ((sizeof(float) * motionSets + 7) & ~size_t(7));
    // The block also holds this playable's runtime records and its Animator's avatar records, at the sizes the
    // controller's last ones took (none before the first).
    const RuntimeAnimatorController::RuntimeMemorySizes& sizes = m_Controller->GetRuntimeMemorySizes();
    // Room for the larger of the two noted sizes, so either kind of binding fits.
    const size_t animatorBytes = std::max(sizes.avatarBindings[0], sizes.avatarBindings[1]);
    // The 32 extra bytes match the requests made below. For 1000 noted bytes this gives 1008 + 32
    // = 1040, and the later request for 1032 is rounded up to the same 1040.
    const size_t regionBytes = (sizes.playable > 0 ? ((sizes.playable + 15) & ~size_t(15)) + 32 : 0) + (animatorBytes > 0 ? ((animatorBytes + 15) & ~size_t(15)) + 32 : 0);
    // Per layer with a state machine: its mixer, the current and next state mixers and three pose nodes;
    // then the clip nodes of both sides and the layer mixer.
    const int32_t nodeCount = 1 + 6 * static_cast<int32_t>(machineLayers) + static_cast<int32_t>(clipPlayableCount);
    SubgraphNodes nodes(*graph, nodeCount, sizes.graphBindings, tableBytes, regionBytes);
    // The controller playable binds from the same arena, so it keeps the block until it goes itself (or
    // until its graph is built again with no bindings of its own left in it).
    PlayableBlock* block = nodes.GetBlock();
    // ClearGraph leaves m_NodeBlock set while bindings from the old block are still allocated. In
    // that case the new block serves the nodes only, and this playable's own tables and records go
    // elsewhere.
    if (block != nullptr && m_NodeBlock == nullptr)
    {
        ++block->live;
        m_NodeBlock = block;
        m_BindingArena = nodes.GetArena();
        m_Allocator.SetArena(m_BindingArena);
        // A new arena has not been measured yet; AdvanceFrameStage does it once the bindings
        // exist.
        m_BindingSizeNoted = false;
    }
    const bool ownBlock = block != nullptr && m_NodeBlock == block;
    // A size of 0 means that no playable of this controller has noted its need yet. Region may
    // also answer null, which CreateMemory takes as a request for heap memory.
    if (ownBlock && sizes.playable > 0)
        CreateMemory(nodes.Region(sizes.playable + 32), sizes.playable + 32);
    else
        CreateMemory(nullptr);
    // Set aside for the Animator's records, which LendAnimatorBindingRegion hands out later.
    m_AnimatorRegion = ownBlock && animatorBytes > 0 ? nodes.Region(animatorBytes + 32) : nullptr;
    m_AnimatorRegionSize = m_AnimatorRegion != nullptr ? animatorBytes + 32 : 0;
    if (!IsValid())
    {
        // Nothing was placed: the block goes with the builder.
        m_AnimatorRegion = nullptr;
        m_AnimatorRegionSize = 0;
        if (ownBlock)
        {
            m_Allocator.SetArena(nullptr);
            m_BindingArena = nullptr;
            // Lowering the count is enough here, since the builder still has its own hold and its
            // destructor frees the block.
            --m_NodeBlock->live;
            m_NodeBlock = nullptr;
        }
        return;
    }
    AnimationLayerMixerPlayable* layerMixer = nodes.Add<AnimationLayerMixerPlayable>();
    // Reuses input 0 if a connection slot from an earlier build is there, so rebuilding does not
    // add inputs.
    AnimationPlayableConnect(layerMixer, this, 0, GetInputCount() > 0 ? 0 : -1);
    m_LayerMixer = layerMixer->GetHandle();

    // The tables live in the block while this playable holds it, else on the heap.
    uint32_t* starts = ownBlock ? nodes.Table<uint32_t>(machineCount) : nullptr;
    AnimationStateMachineMixerPlayable** mixers = m_NodeBlock == block ? nodes.Table<AnimationStateMachineMixerPlayable*>(mixerCount) : nullptr;
    if (starts != nullptr && mixers != nullptr)
    {
        // The arrays point at the block's memory instead of owning a buffer. Both are taken from
        // the block or neither is.
        m_MixerStarts.assign_external(starts, starts + machineCount);
        m_Mixers.assign_external(mixers, mixers + mixerCount);
    }
    else
    {
        m_MixerStarts.resize(machineCount);
        m_Mixers.resize(mixerCount);
    }
    for (uint32_t s = 0, start = 0; s < machineCount; ++s)
    {
        // Running sum of the motion set counts: counts of 2, 1 and 3 give the starts 0, 2 and 3
        // with six mixers in all.
        m_MixerStarts[s] = start;
        start += constant.m_StateMachineArray[s]->m_MotionSetCount;
    }
    // Table memory comes uninitialised. An entry no layer fills below must read as null, because
    // GetStateMachineMixer returns it as it is.
    for (uint32_t m = 0; m < mixerCount; ++m)
        m_Mixers[m] = nullptr;
    // The frame tables are filled in place by BuildFrameTables when they are the block's.
    kinetra::Playable** mixerTable = m_NodeBlock == block ? nodes.Table<kinetra::Playable*>(mixerCount) : nullptr;
    kinetra::AnimationClip** clipList = m_NodeBlock == block ? nodes.Table<kinetra::AnimationClip*>(clipCount) : nullptr;
    float* weights = m_NodeBlock == block ? nodes.Table<float>(motionSets) : nullptr;
    AnimationClipPlayable** clipPlayables = m_NodeBlock == block ? nodes.Table<AnimationClipPlayable*>(clipPlayableCount) : nullptr;
    // All four or none: a mix would leave some tables in the block and others still to be filled.
    // Tables already taken simply stay unused in the block.
    const bool inPlace = mixerTable != nullptr && clipList != nullptr && weights != nullptr && clipPlayables != nullptr;
    if (inPlace)
    {
        m_MixerTable.assign_external(mixerTable, mixerTable + mixerCount);
        m_ClipList.assign_external(clipList, clipList + clipCount);
        m_MotionSetWeights.assign_external(weights, weights + motionSets);
        m_ClipPlayables.assign_external(clipPlayables, clipPlayables + clipPlayableCount);
    }

    size_t clipPlayablesMade = 0;
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
    {
        const kinetra::LayerConstant& layer = *constant.m_LayerArray[l];
        const uint32_t s = layer.m_StateMachineIndex;
        // An index outside the machine array marks a layer that plays no state machine and gets no
        // nodes. The counting loop above uses the same test, so the two agree on the number of
        // nodes.
        if (s >= machineCount)
            continue;
        const kinetra::StateMachineConstant& machine = *constant.m_StateMachineArray[s];
        m_Memory.controllerMemory->m_StateMachineMemory[s]->m_InInterruptedTransition = false;

        AnimationStateMachineMixerPlayable* mixer = nodes.Add<AnimationStateMachineMixerPlayable>();
        // The base layer is at full weight whatever its stored weight says. UpdateLayerWeights
        // keeps the same rule.
        const float layerWeight = l == 0 ? 1.0f : m_Memory.controllerMemory->m_LayerWeights[l];
        AppendInput(mixer, layerMixer, layerWeight);

        AnimationMixerPlayable* current = nodes.Add<AnimationMixerPlayable>();
        AnimationMixerPlayable* next = nodes.Add<AnimationMixerPlayable>();
        // The order of these three inputs is fixed: current state at 0, next state at 1, pose at
        // 2. The pose index stored below has to follow it. At the start only the current state has
        // weight.
        AppendInput(current, mixer, 1.0f);
        AppendInput(next, mixer, 0.0f);
        AppendInput(nodes.Add<AnimationPosePlayable>(), mixer, 0.0f);
        mixer->m_PoseInputIndex = 2;

        const uint32_t slots = kinetra::StateMachineLeafCapacity(machine);
        // Listed in the order of a walk from the layer mixer: a layer's current clips, then its next ones.
        AnimationClipPlayable** listed = inPlace ? clipPlayables + clipPlayablesMade : nullptr;
        clipPlayablesMade += 2 * static_cast<size_t>(slots);
        for (uint32_t k = 0; k < slots; ++k)
        {
            AnimationClipPlayable* currentClip = nodes.Add<AnimationClipPlayable>();
            AnimationClipPlayable* nextClip = nodes.Add<AnimationClipPlayable>();
            AppendInput(currentClip, current, 0.0f);
            AppendInput(nextClip, next, 0.0f);
            if (listed != nullptr)
            {
                // Current and next nodes are created in turn, but each goes to its own half of the
                // list.
                listed[k] = currentClip;
                listed[slots + k] = nextClip;
            }
        }
        // The pose input comes behind the clips, at index slots. AssignStateClips counts clip
        // inputs from 0 and relies on that.
        AppendInput(nodes.Add<AnimationPosePlayable>(), current, 0.0f);
        AppendInput(nodes.Add<AnimationPosePlayable>(), next, 0.0f);

        // The connections made while building are not changes to an existing tree.
        mixer->m_TopologyChanged = false;
        // Files the mixer under its machine and motion set, the pair GetStateMachineMixer looks
        // up.
        if (layer.m_StateMachineMotionSetIndex < machine.m_MotionSetCount)
            m_Mixers[m_MixerStarts[s] + layer.m_StateMachineMotionSetIndex] = mixer;
    }
    // Only the room is prepared here; without the block's tables the list stays empty at this
    // point.
    if (!inPlace)
        m_ClipPlayables.reserve(clipPlayablesMade);
    // Needs the records and the connected layer mixer, both of which exist only now.
    UpdateLayerWeights();
    StartStateMachines();
    // The tree counts as built only if the layer mixer is the single input. The graph's shape is
    // stored last, after the connections above.
    m_BuiltGraph = GetInputCount() == 1 && GetInput(0).connection == layerMixer ? graph : nullptr;
    m_BuiltShape = graph->GetShape();
}

// True while the playable is in the graph it was built in and that graph's shape value has not
// moved since, so a change elsewhere in the graph also gives false.
bool AnimatorControllerPlayable::HoldsBuiltTree() const
{
    const PlayableGraph* graph = GetGraph();
    return graph != nullptr && graph == m_BuiltGraph && graph->GetShape() == m_BuiltShape;
}

// Hands the region set aside by BuildGraph to the Animator and counts a hold on the block for it,
// which the receiver has to give back. When null is returned, block is left untouched.
uint8_t* AnimatorControllerPlayable::LendAnimatorBindingRegion(size_t size, PlayableBlock*& block)
{
    // Once: an Animator binding again takes its memory elsewhere.
    if (m_AnimatorRegion == nullptr || m_NodeBlock == nullptr || size + 32 > m_AnimatorRegionSize)
        return nullptr;
    uint8_t* region = m_AnimatorRegion;
    m_AnimatorRegion = nullptr;
    block = m_NodeBlock;
    ++block->live;
    return region;
}

// Destroys the sub-graph on request, otherwise just forgets it. In both cases the tables are
// emptied before the node block can go, since they may point into it.
void AnimatorControllerPlayable::ClearGraph(bool destroyPlayables)
{
    if (Playable* layerMixer = m_LayerMixer.Get())
        if (destroyPlayables && layerMixer->GetGraph() != nullptr)
            layerMixer->GetGraph()->DestroySubgraph(m_LayerMixer);
    // Reset whether or not the nodes were destroyed, so GetLayerMixer answers null from here on.
    m_LayerMixer = PlayableHandle();
    m_MixerStarts.clear();
    m_Mixers.clear();
    m_MixerTable.clear();
    m_ClipPlayables.clear();
    // These may be tables of the block released below.
    m_ClipList.clear();
    m_MotionSetWeights.clear();
    m_AnimatorRegion = nullptr;
    m_AnimatorRegionSize = 0;
    // Bindings made from the old block's arena are freed by whoever made them; the next ones come from the heap.
    if (!m_BindingsAllocated)
        ReleaseNodeBlock();
}

AnimationLayerMixerPlayable* AnimatorControllerPlayable::GetLayerMixer() const
{
    Playable* playable = m_LayerMixer.Get();
    // A playable marked as destroyed may still be reachable through its handle and is treated as
    // gone. The cast holds because BuildGraph stores nothing but a layer mixer in this handle.
    return playable != nullptr && (playable->GetFlags() & kPlayableDestroyed) == 0 ? static_cast<AnimationLayerMixerPlayable*>(playable) : nullptr;
}

AnimationStateMachineMixerPlayable* AnimatorControllerPlayable::GetStateMachineMixer(uint32_t stateMachine, uint32_t motionSet) const
{
    if (GetLayerMixer() == nullptr || stateMachine >= m_MixerStarts.size())
        return nullptr;
    // The next machine's start bounds this one's entries, and the last machine ends with the
    // table. With starts 0, 2 and 3, motion set 1 of machine 1 gives index 3, which is not below
    // the end 3, so the result is null and not machine 2's mixer.
    const uint32_t end = stateMachine + 1 < m_MixerStarts.size() ? m_MixerStarts[stateMachine + 1] : static_cast<uint32_t>(m_Mixers.size());
    const uint32_t index = m_MixerStarts[stateMachine] + motionSet;
    return index < end ? m_Mixers[index] : nullptr;
}

// Copies weights and blending mode from the records to the layer mixer. It does nothing unless the
// mixer is still connected at input 0, so a tree rearranged from outside is left alone.
void AnimatorControllerPlayable::UpdateLayerWeights()
{
    AnimationLayerMixerPlayable* layerMixer = GetLayerMixer();
    if (layerMixer == nullptr || !IsValid() || GetInputCount() == 0 || GetInput(0).connection != layerMixer)
        return;
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    for (uint32_t l = 0; l < constant.m_LayerCount && static_cast<int32_t>(l) < layerMixer->GetInputCount(); ++l)
    {
        const kinetra::LayerConstant& layer = *constant.m_LayerArray[l];
        const float w = m_Memory.controllerMemory->m_LayerWeights[l];
        // Stays 1 when the machine has no automatic weight for this motion set, leaving the
        // layer's own weight unchanged.
        float automatic = 1.0f;
        if (layer.m_StateMachineIndex < constant.m_StateMachineCount)
        {
            const kinetra::StateMachineMemory& memory = *m_Memory.controllerMemory->m_StateMachineMemory[layer.m_StateMachineIndex];
            if (layer.m_StateMachineMotionSetIndex < memory.m_MotionSetCount && !memory.m_MotionSetAutoWeightArray.IsNull())
                automatic = memory.m_MotionSetAutoWeightArray[layer.m_StateMachineMotionSetIndex];
        }
        const int32_t index = static_cast<int32_t>(l);
        // The two weights differ on purpose: with a layer weight of 0.5 and an automatic weight of
        // 0.4, the input gets 0.2 while the layer keeps 0.5.
        const float inputWeight = l == 0 ? 1.0f : w * automatic;
        const float layerWeight = l == 0 ? 1.0f : w;
        const bool additive = layer.m_LayerBlendingMode == 1;
        // Most frames change no layer: one that already holds these values is left alone.
        if (layerMixer->GetLayerCount() == layerMixer->GetInputCount() && layerMixer->GetInput(index).weight == inputWeight &&
            layerMixer->GetLayerWeight(index) == layerWeight && layerMixer->GetLayer(index).additive == additive)
            continue;
        layerMixer->SetInputWeight(index, inputWeight);
        layerMixer->SetLayerWeight(index, layerWeight);
        layerMixer->SetLayerAdditive(index, additive);
    }
}

void AnimatorControllerPlayable::AssignClips()
{
    if (!IsValid())
        return;
    // Bounded by the records and by the constant's machine count, since both are indexed with s.
    for (uint32_t s = 0; s < m_Memory.controllerMemory->m_StateMachineCount && s < GetStateMachineCount(); ++s)
    {
        const kinetra::StateMachineMemory& memory = *m_Memory.controllerMemory->m_StateMachineMemory[s];
        for (uint32_t m = 0; m < memory.m_MotionSetCount; ++m)
        {
            AnimationStateMachineMixerPlayable* mixer = GetStateMachineMixer(s, m);
            // A motion set that no layer plays has no mixer.
            if (mixer == nullptr)
                continue;
            AssignStateClips(mixer->GetStateMixer(0), s, memory.m_NextStateIndex, m);
            if (mixer->m_PoseInputIndex != 0)
                AssignStateClips(mixer->GetStateMixer(1), s, memory.m_CurrentStateIndex, m);
        }
    }
}

// Gives the clips of one state's blend tree to the clip inputs of a state mixer, in node order. A
// state index out of range or a state without a tree for this motion set leaves the inputs as they
// are.
void AnimatorControllerPlayable::AssignStateClips(AnimationPlayable* stateMixer, uint32_t stateMachine, uint32_t state, uint32_t motionSet)
{
    const kinetra::StateMachineConstant& machine = *m_Memory.constant->m_StateMachineArray[stateMachine];
    if (stateMixer == nullptr || state >= machine.m_StateConstantCount)
        return;
    const kinetra::BlendTreeConstant* tree = kinetra::StateBlendTree(*machine.m_StateConstantArray[state], motionSet);
    if (tree == nullptr)
        return;
    const ClipSetBindings* bindings = m_Controller->GetClipSetBindings();
    const AnimationSet* set = bindings != nullptr ? bindings->animationSet : nullptr;
    int32_t slot = 0;
    for (uint32_t n = 0; n < tree->m_NodeCount; ++n)
    {
        const uint32_t clipID = tree->m_NodeArray[n]->m_ClipID;
        // Nodes without a clip use up no input: the IDs none, 7 and 3 put clip 7 on input 0 and
        // clip 3 on input 1.
        if (clipID == kinetra::kNoClip)
            continue;
        AnimationClipPlayable* clipPlayable = AsClipPlayable(GetAnimationInput(stateMixer, slot++));
        // The pose input behind the clips, or the end of the inputs, stops the walk.
        if (clipPlayable == nullptr)
            break;
        // An ID beyond the set, or no set at all, gives the playable a null clip instead of
        // leaving the previous one in place.
        clipPlayable->SetControllerClip(set != nullptr && clipID < set->clipCount ? set->clips[clipID].clip : nullptr);
    }
}

// The runtime records of a controller as first made, in one image whose address words hold the offsets they
// point to: a copy is the image and one addition per address word.
struct ControllerMemoryTemplate
{
    // Not followed, just compared: CreateMemory uses the image only for the constant it was made
    // from.
    const kinetra::ControllerConstant* constant = nullptr;
    uint8_t* image = nullptr;
    size_t size = 0;
    // Offsets of the three root records from the start of the image.
    size_t input = 0, memory = 0, workspace = 0;
    // Byte positions of the words to adjust. They are 32 bits wide, which is why larger images are
    // refused.
    dynamic_array<uint32_t> addresses{kMemAnimation};
};

// Accepts null. The image is a raw allocation of its own and is freed before the object that names
// it.
void DestroyControllerMemoryTemplate(ControllerMemoryTemplate* memoryTemplate)
{
    if (memoryTemplate == nullptr)
        return;
    if (memoryTemplate->image != nullptr)
        ORVIX_FREE(kMemAnimation, memoryTemplate->image);
    OrvixDelete(memoryTemplate, kMemAnimation);
}

namespace
{
// Borrowed pointers: the records belong to the allocator they were made in.
struct ControllerRecords
{
    kinetra::ControllerInput* input = nullptr;
    kinetra::ControllerMemory* memory = nullptr;
    kinetra::ControllerWorkspace* workspace = nullptr;
};

// The order of the three calls fixes the layout, so two runs over equal buffers place the records
// at equal offsets. On failure some pointers may already be set; the caller releases the allocator
// as a whole.
bool MakeControllerRecords(const kinetra::ControllerConstant& constant, kinetra::memory::Allocator& allocator, ControllerRecords& records)
{
    records.input = kinetra::CreateControllerInput(constant, allocator);
    records.memory = kinetra::CreateControllerMemory(constant, allocator);
    records.workspace = kinetra::CreateControllerWorkspace(constant, allocator);
    return records.input != nullptr && records.memory != nullptr && records.workspace != nullptr;
}

// The records made twice, into two zeroed buffers of one alignment: a word that differs between them by
// exactly the buffers' distance is an address into the records, any other word is the same in both. A
// difference of another kind (or memory running out) gives no template.
ControllerMemoryTemplate* MakeControllerMemoryTemplate(const kinetra::ControllerConstant& constant, size_t packed)
{
    // Adds 64 spare bytes and rounds up to a multiple of 64, so 1000 becomes 1088. The test for 0
    // catches a sum that wrapped around.
    const size_t bytes = (packed + 64 + 63) & ~size_t(63);
    if (bytes == 0 || bytes > UINT32_MAX)
        return nullptr;
    uint8_t* images[2] = {};
    size_t used[2] = {};
    ControllerRecords records[2];
    bool made = true;
    for (int i = 0; i < 2 && made; ++i)
    {
        images[i] = static_cast<uint8_t*>(AllocateWithLabel(bytes, 64, kMemAnimation, kAllowFailure, __FILE__, __LINE__));
        if (images[i] == nullptr)
        {
            made = false;
            break;
        }
        // Padding and bytes the constructors leave alone would otherwise hold different leftovers
        // and look like differences.
        std::memset(images[i], 0, bytes);
        kinetra::memory::InPlaceAllocator place(images[i], bytes);
        made = MakeControllerRecords(constant, place, records[i]);
        used[i] = static_cast<size_t>(place.BytesUsed());
    }
    // Different amounts used would mean the two layouts do not match word for word, so there is
    // nothing to compare.
    ControllerMemoryTemplate* t = made && used[0] == used[1] ? OrvixNew<ControllerMemoryTemplate>(kMemAnimation) : nullptr;
    // Stays inside the buffers, whose length is a multiple of 64.
    const size_t size = (used[0] + 7) & ~size_t(7);
    if (t != nullptr)
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(images[0]), b = reinterpret_cast<uintptr_t>(images[1]);
        for (size_t at = 0; at + 8 <= size; at += 8)
        {
            // Copied out with memcpy because the bytes belong to records of many types.
            uint64_t wa, wb;
            std::memcpy(&wa, images[0] + at, 8);
            std::memcpy(&wb, images[1] + at, 8);
            if (wa == wb)
                continue;
            // With buffers at 0x10000 and 0x20000, the words 0x10040 and 0x20040 both lie 0x40
            // into their buffer and are recorded as an address. The range test keeps out values
            // that merely differ by the same distance.
            if (wa >= a && wa < a + used[0] && wa - a == wb - b)
            {
                const uint64_t offset = wa - a;
                // The first buffer is rewritten in place and becomes the image; the second serves
                // for comparison only.
                std::memcpy(images[0] + at, &offset, 8);
                t->addresses.push_back(static_cast<uint32_t>(at));
                continue;
            }
            OrvixDelete(t, kMemAnimation);
            t = nullptr;
            break;
        }
    }
    if (t != nullptr)
    {
        t->constant = &constant;
        t->image = images[0];
        t->size = size;
        t->input = reinterpret_cast<uint8_t*>(records[0].input) - images[0];
        t->memory = reinterpret_cast<uint8_t*>(records[0].memory) - images[0];
        t->workspace = reinterpret_cast<uint8_t*>(records[0].workspace) - images[0];
        // The template owns this buffer now, so the loop below must not free it.
        images[0] = nullptr;
    }
    for (uint8_t* image : images)
        if (image != nullptr)
            ORVIX_FREE(kMemAnimation, image);
    return t;
}

// Makes a full set of records from one allocation, one copy and one addition per address word.
// False means the allocation failed and the records are unchanged.
bool CopyControllerRecords(const ControllerMemoryTemplate& t, kinetra::memory::Allocator& allocator, ControllerRecords& records)
{
    // The images were built at this alignment, so every record inside keeps the alignment it had
    // there.
    uint8_t* base = static_cast<uint8_t*>(allocator.Allocate(t.size, 64));
    if (base == nullptr)
        return false;
    std::memcpy(base, t.image, t.size);
    for (uint32_t at : t.addresses)
    {
        uint64_t word;
        std::memcpy(&word, base + at, 8);
        // Turns an offset back into an address: 0x40 with a base of 0x30000 becomes 0x30040.
        word += reinterpret_cast<uintptr_t>(base);
        std::memcpy(base + at, &word, 8);
    }
    records.input = reinterpret_cast<kinetra::ControllerInput*>(base + t.input);
    records.memory = reinterpret_cast<kinetra::ControllerMemory*>(base + t.memory);
    records.workspace = reinterpret_cast<kinetra::ControllerWorkspace*>(base + t.workspace);
    return true;
}
} // namespace

// Fills m_Memory by copying the controller's template, or by building the records one by one. The
// region, if given, must lie in m_NodeBlock; with null the memory comes from the allocator's own
// blocks. On failure m_Memory is empty again and IsValid is expected to say so.
void AnimatorControllerPlayable::CreateMemory(uint8_t* region, size_t regionSize)
{
    if (m_Controller == nullptr)
        return;
    const kinetra::ControllerConstant* constant = m_Controller->GetControllerConstant(true);
    if (constant == nullptr)
    {
        WarningStringFormat("The Animator Controller (%s) you have used is not valid. Animations will not play", m_Controller->GetName());
        return;
    }
    m_Memory.constant = constant;
    // Every playable of this controller makes the same records: a copy of the first ones made, else one
    // block sized by the last one's. Without that block the allocations chain blocks as usual.
    ControllerRecords records;
    // Records in the sub-graph's block keep it while they live.
    const bool lent = region != nullptr && m_NodeBlock != nullptr && m_MemoryBlock == nullptr && m_MemoryAllocator.Lend(region, regionSize);
    if (lent)
    {
        m_MemoryBlock = m_NodeBlock;
        ++m_MemoryBlock->live;
    }
    const ControllerMemoryTemplate* memoryTemplate = m_Controller->GetMemoryTemplate();
    // A template made from a different constant has another layout and must not be copied.
    const bool copied = memoryTemplate != nullptr && memoryTemplate->constant == constant &&
        CopyControllerRecords(*memoryTemplate, m_MemoryAllocator, records);
    // A reference into the controller, so the assignment further down stores the size there for
    // its next playable.
    size_t& packed = m_Controller->GetRuntimeMemorySizes().playable;
    if (!copied)
    {
        if (!lent)
            m_MemoryAllocator.Reserve(packed);
        // The result can be ignored, because the three pointers are tested below for both ways of
        // making them.
        MakeControllerRecords(*constant, m_MemoryAllocator, records);
    }
    m_Memory.input = records.input;
    m_Memory.controllerMemory = records.memory;
    m_Memory.workspace = records.workspace;
    if (m_Memory.input == nullptr || m_Memory.controllerMemory == nullptr || m_Memory.workspace == nullptr)
    {
        ErrorStringFormat("The Animator Controller (%s) could not be given its runtime memory. Animations will not play", m_Controller->GetName());
        // Drops the records that were made and any hold on the node block.
        ReleaseMemory();
        return;
    }
    // A copy came from a template, so size and template are already stored on the controller.
    if (copied)
        return;
    packed = m_MemoryAllocator.GetPackedSize();
    // May store null when no template can be made; later playables then build their records one by
    // one, with the size noted above.
    m_Controller->SetMemoryTemplate(MakeControllerMemoryTemplate(*constant, packed));
}

void AnimatorControllerPlayable::ReleaseMemory()
{
    // The records are all the chained allocator's and hold nothing else: its release drops them at once.
    m_MemoryAllocator.Release();
    // The allocator has let go of the lent region by now, so the block under it may be freed.
    if (m_MemoryBlock != nullptr)
    {
        --m_MemoryBlock->live;
        PlayableBlockReleaseIfEmpty(m_MemoryBlock);
        m_MemoryBlock = nullptr;
    }
    m_Memory.constant = nullptr;
    m_Memory.input = nullptr;
    m_Memory.controllerMemory = nullptr;
    m_Memory.workspace = nullptr;
}

void AnimatorControllerPlayable::AdvanceFrameStage()
{
    // Moves the first-evaluation marker from 1 to 2 and leaves any other value alone, so calling
    // this on later frames changes nothing.
    if (IsValid() && m_Memory.controllerMemory->m_FirstEval == 1)
        m_Memory.controllerMemory->m_FirstEval = 2;
    // Once the sub-graph has bound, the controller learns how much its next one's arena should hold.
    if (m_BindingArena != nullptr && !m_BindingSizeNoted && m_BindingsAllocated && m_Controller != nullptr)
    {
        m_Controller->GetRuntimeMemorySizes().graphBindings = m_BindingArena->Wanted();
        m_BindingSizeNoted = true;
    }
}

void AnimatorControllerPlayable::CollectAnimationClips(dynamic_array<::AnimationClip*>& clips)
{
    if (!IsValid())
        return;
    // References that do not resolve are left out, so positions in the result are not the clip IDs
    // used by the blend trees.
    for (const PPtr<::AnimationClip>& reference : m_Controller->GetAnimationClips())
        if (::AnimationClip* clip = reference.Get())
            clips.push_back(clip);
}

void AnimatorControllerPlayable::CollectControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables)
{
    playables.push_back(this);
}

// The workspace handed in is not the one an interrupted transition froze: each layer's last result is.
void AnimatorControllerPlayable::CapturePoses(const PlayableEvalConstant& constant, const AnimationWorkspace*)
{
    // Without records or a layer mixer there is nothing to capture, but the flags below are still
    // reset.
    AnimationLayerMixerPlayable* layerMixer = IsValid() && GetInputCount() > 0 ? GetLayerMixer() : nullptr;
    if (layerMixer != nullptr)
    {
        for (int32_t i = 0, count = layerMixer->GetInputCount(); i < count; ++i)
            if (AnimationPlayable* layer = GetAnimationInput(layerMixer, i))
                layer->CapturePoses(constant, layerMixer->GetLayerWorkspace(i));
        layerMixer->m_TopologyChanged = false;
    }
    // A connection made to this playable or its layer mixer would otherwise count as new at every rebind.
    m_TopologyChanged = false;
    m_CapturePending = false;
}

void AnimatorControllerPlayable::LinkUsers(ObjectUserList& users)
{
    // Registers with the controller in addition to what the base links, so that messages the
    // controller sends to its users arrive here.
    if (m_Controller != nullptr)
        m_Controller->GetUsers().AddUser(users);
    AnimationPlayable::LinkUsers(users);
}

const Object* AnimatorControllerPlayable::GetSourceAsset() const { return m_Controller; }

// Shared lookup of the getters and setters. The entry is non-null exactly when the result is
// kParameterDone. The setting flag makes a parameter driven by a curve an error for setters, while
// getters may still read it.
int32_t AnimatorControllerPlayable::FindParameter(uint32_t id, bool setting, const kinetra::ValueConstant*& entry) const
{
    entry = nullptr;
    if (!IsValid())
        return kParameterControllerNotReady;
    const int32_t index = kinetra::FindValueIndex(m_Memory.constant->m_Values.Get(), id);
    if (index < 0)
        return kParameterDoesNotExist;
    // The map has one element per parameter, and -1 marks one that no curve drives. It is null
    // while no bindings exist.
    if (setting && m_ParameterCurveMap != nullptr && m_ParameterCurveMap[index] != -1)
        return kParameterDrivenByCurve;
    entry = &m_Memory.constant->m_Values->m_ValueArray[index];
    return kParameterDone;
}

namespace
{
// Triggers are kept among the bool values, so the bool calls serve both types.
bool AcceptsBool(uint32_t type) { return type == kinetra::kBoolType || type == kinetra::kTriggerType; }

// The stored index is trusted only as far as the array it names.
template<class T>
T* ParameterSlot(const OffsetPtr<T>& array, uint32_t count, uint32_t index)
{
    // Null leads a getter to return its default and a setter to write nothing; both still report
    // kParameterDone.
    return index < count && !array.IsNull() ? array.Get() + index : nullptr;
}
} // namespace

// The output is set to 0 before any check, so it is defined on every error path. An integer
// parameter is not converted but reported as a mismatch.
int32_t AnimatorControllerPlayable::GetFloat(uint32_t id, float& value) const
{
    value = 0.0f;
    const kinetra::ValueConstant* entry;
    const int32_t result = FindParameter(id, false, entry);
    if (result != kParameterDone)
        return result;
    if (entry->m_Type != kinetra::kFloatType)
        return kParameterTypeMismatch;
    const kinetra::ValueArray& values = *m_Memory.controllerMemory->m_Values;
    if (const float* slot = ParameterSlot(values.m_FloatValues, values.m_FloatCount, entry->m_Index))
        value = *slot;
    return kParameterDone;
}

// Writes straight into the controller's memory, so a following GetFloat sees the value at once.
int32_t AnimatorControllerPlayable::SetFloat(uint32_t id, float value)
{
    const kinetra::ValueConstant* entry;
    const int32_t result = FindParameter(id, true, entry);
    if (result != kParameterDone)
        return result;
    if (entry->m_Type != kinetra::kFloatType)
        return kParameterTypeMismatch;
    kinetra::ValueArray& values = *m_Memory.controllerMemory->m_Values;
    if (float* slot = ParameterSlot(values.m_FloatValues, values.m_FloatCount, entry->m_Index))
        *slot = value;
    return kParameterDone;
}

int32_t AnimatorControllerPlayable::GetInteger(uint32_t id, int32_t& value) const
{
    value = 0;
    const kinetra::ValueConstant* entry;
    const int32_t result = FindParameter(id, false, entry);
    if (result != kParameterDone)
        return result;
    if (entry->m_Type != kinetra::kIntType)
        return kParameterTypeMismatch;
    const kinetra::ValueArray& values = *m_Memory.controllerMemory->m_Values;
    if (const int32_t* slot = ParameterSlot(values.m_IntValues, values.m_IntCount, entry->m_Index))
        value = *slot;
    return kParameterDone;
}

// A float or bool parameter is refused here, with no conversion and no write.
int32_t AnimatorControllerPlayable::SetInteger(uint32_t id, int32_t value)
{
    const kinetra::ValueConstant* entry;
    const int32_t result = FindParameter(id, true, entry);
    if (result != kParameterDone)
        return result;
    if (entry->m_Type != kinetra::kIntType)
        return kParameterTypeMismatch;
    kinetra::ValueArray& values = *m_Memory.controllerMemory->m_Values;
    if (int32_t* slot = ParameterSlot(values.m_IntValues, values.m_IntCount, entry->m_Index))
        *slot = value;
    return kParameterDone;
}

// Also reads triggers, and gives false together with the error code when the lookup fails.
int32_t AnimatorControllerPlayable::GetBool(uint32_t id, bool& value) const
{
    value = false;
    const kinetra::ValueConstant* entry;
    const int32_t result = FindParameter(id, false, entry);
    if (result != kParameterDone)
        return result;
    if (!AcceptsBool(entry->m_Type))
        return kParameterTypeMismatch;
    const kinetra::ValueArray& values = *m_Memory.controllerMemory->m_Values;
    if (const bool* slot = ParameterSlot(values.m_BoolValues, values.m_BoolCount, entry->m_Index))
        value = *slot;
    return kParameterDone;
}

// Setting a trigger takes the same path as setting a bool; this method does not reset it
// afterwards.
int32_t AnimatorControllerPlayable::SetBool(uint32_t id, bool value)
{
    const kinetra::ValueConstant* entry;
    const int32_t result = FindParameter(id, true, entry);
    if (result != kParameterDone)
        return result;
    if (!AcceptsBool(entry->m_Type))
        return kParameterTypeMismatch;
    kinetra::ValueArray& values = *m_Memory.controllerMemory->m_Values;
    if (bool* slot = ParameterSlot(values.m_BoolValues, values.m_BoolCount, entry->m_Index))
        *slot = value;
    return kParameterDone;
}

// Stays silent when the playable has no records and warns only about an index out of range, naming
// the controller in the log when there is one.
bool AnimatorControllerPlayable::ValidateLayerIndex(int32_t layer) const
{
    if (!IsValid())
        return false;
    if (layer >= 0 && layer < GetLayerCount())
        return true;
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, m_Controller ? m_Controller->GetInstanceID() : 0, "Invalid Layer Index '%d'", layer);
    return false;
}

const kinetra::StateMachineConstant* AnimatorControllerPlayable::GetLayerStateMachineConstant(int32_t layer) const
{
    // The sign is tested before the cast, which would turn -1 into a very large layer number. No
    // warning is given, so callers can use this as a probe.
    if (m_Memory.constant == nullptr || layer < 0 || static_cast<uint32_t>(layer) >= m_Memory.constant->m_LayerCount)
        return nullptr;
    const uint32_t s = m_Memory.constant->m_LayerArray[layer]->m_StateMachineIndex;
    return s < m_Memory.constant->m_StateMachineCount ? m_Memory.constant->m_StateMachineArray[s].Get() : nullptr;
}

kinetra::StateMachineMemory* AnimatorControllerPlayable::GetLayerStateMachineMemory(int32_t layer) const
{
    if (!IsValid() || GetLayerStateMachineConstant(layer) == nullptr)
        return nullptr;
    // Machine memory is indexed like the machine constants, so the index checked by the call above
    // holds for both arrays.
    const uint32_t s = m_Memory.constant->m_LayerArray[layer]->m_StateMachineIndex;
    return m_Memory.controllerMemory->m_StateMachineMemory[s].Get();
}

bool AnimatorControllerPlayable::IsInTransition(int32_t layer) const
{
    const kinetra::StateMachineMemory* memory = GetLayerStateMachineMemory(layer);
    // A layer without a state machine is never in transition.
    return memory != nullptr && memory->m_InTransition;
}

// Joins the state's fixed data with the times and durations from the machine's memory. The info is
// written only when the result is true.
bool AnimatorControllerPlayable::GetStateInfo(int32_t layer, int32_t slot, AnimatorStateInfo& info) const
{
    if (!ValidateLayerIndex(layer))
        return false;
    const kinetra::StateMachineConstant* machine = GetLayerStateMachineConstant(layer);
    const kinetra::StateMachineMemory* memory = GetLayerStateMachineMemory(layer);
    if (machine == nullptr || memory == nullptr)
        return false;
    uint32_t index;
    float time, duration, speed;
    switch (slot)
    {
        case kCurrentState:
            index = memory->m_CurrentStateIndex, time = memory->m_CurrentStatePreviousTime, duration = memory->m_CurrentStateDuration,
            speed = memory->m_CurrentStateSpeedModifier;
            break;
        case kNextState:
            // The next state's fields mean something only during a transition; outside one the
            // call answers false.
            if (!memory->m_InTransition)
                return false;
            index = memory->m_NextStateIndex, time = memory->m_NextStatePreviousTime, duration = memory->m_NextStateDuration,
            speed = memory->m_NextStateSpeedModifier;
            break;
        case kExitState:
            index = memory->m_ExitStateIndex, time = memory->m_ExitStatePreviousTime, duration = memory->m_ExitStateDuration,
            speed = memory->m_ExitStateSpeedModifier;
            break;
        case kInterruptedState:
            index = memory->m_InterruptedStateIndex, time = memory->m_InterruptedStatePreviousTime,
            duration = memory->m_InterruptedStateDuration, speed = memory->m_InterruptedStateSpeedModifier;
            break;
        default: return false;
    }
    // Covers exit and interrupted slots that name no state at the moment, as well as the other
    // two.
    if (index >= machine->m_StateConstantCount)
        return false;
    const kinetra::StateConstant& state = *machine->m_StateConstantArray[index];
    info.nameHash = state.m_NameID;
    info.pathHash = state.m_PathID;
    info.fullPathHash = state.m_FullPathID;
    info.normalizedTime = time;
    info.length = duration;
    info.speed = state.m_Speed;
    // Two separate factors: speed comes from the state's constant, the multiplier from the
    // machine's memory. They are not multiplied here.
    info.speedMultiplier = speed;
    info.tagHash = state.m_TagID;
    info.loop = state.m_Loop ? 1 : 0;
    return true;
}

// Checks that a layer can take a state request and replaces a layer of -1 by a real one. The
// reference is changed even if a later check fails.
bool AnimatorControllerPlayable::ValidateGotoState(int32_t& layer, uint32_t stateID) const
{
    if (!IsValid() || m_Memory.constant == nullptr)
        return false;
    const kinetra::ControllerConstant& constant = *m_Memory.constant;
    if (layer == -1)
    {
        // With neither a layer nor a state given, the request goes to the base layer.
        if (stateID == 0)
            layer = 0;
        else
        {
            // The first layer whose machine knows the state wins, so a state ID found on layers 1
            // and 2 resolves to 1.
            for (uint32_t l = 0; l < constant.m_LayerCount && layer == -1; ++l)
            {
                const kinetra::LayerConstant& entry = *constant.m_LayerArray[l];
                // Layers with a motion set other than 0 follow another layer's machine and are
                // refused further down, so they are no candidates here.
                if (entry.m_StateMachineMotionSetIndex != 0 || entry.m_StateMachineIndex >= constant.m_StateMachineCount)
                    continue;
                if (kinetra::FindStateById(*constant.m_StateMachineArray[entry.m_StateMachineIndex], stateID) >= 0)
                    layer = static_cast<int32_t>(l);
            }
            if (layer == -1)
                WarningString("Animator.GotoState: State could not be found");
        }
    }
    // A search without a result left the layer at -1, which is turned down here.
    if (!ValidateLayerIndex(layer))
        return false;
    const kinetra::LayerConstant& entry = *constant.m_LayerArray[layer];
    // This value stands for a layer without any state machine and fails without a warning, unlike
    // an index that is merely too large.
    if (entry.m_StateMachineIndex == 0xFFFFFFFFu)
        return false;
    if (entry.m_StateMachineIndex >= constant.m_StateMachineCount)
    {
        WarningString("Animator.GotoState: Cannot find statemachine");
        return false;
    }
    if (entry.m_StateMachineMotionSetIndex != 0)
    {
        WarningString("Calling Animator.GotoState on Synchronize layer");
        return false;
    }
    return true;
}

// Gives the layer's input slot as a state request, writable although the method is const, because
// the records are reached through pointers. Null without records or for a layer out of range.
kinetra::GotoStateInfo* AnimatorControllerPlayable::GetGotoRequest(int32_t layer) const
{
    if (!IsValid() || m_Memory.input == nullptr || m_Memory.input->m_LayerInputs == nullptr || layer < 0 || layer >= GetLayerCount())
        return nullptr;
    return reinterpret_cast<kinetra::GotoStateInfo*>(&m_Memory.input->m_LayerInputs[layer]);
}

// Leaves a request in the layer's input and marks the machine's memory; the state itself does not
// change in this call. True means the request was placed or was not needed.
bool AnimatorControllerPlayable::GotoState(int32_t layer, uint32_t stateID, bool fixedTime, float time, float transitionDuration, float transitionTime)
{
    if (!ValidateGotoState(layer, stateID))
        return false;
    if (time == kNoRequestTime)
    {
        AnimatorStateInfo current;
        // Without a time, asking for the state that already plays is a no-op, so repeated calls do
        // not restart it. The ID may match any of its three hashes. During a transition the
        // request is made all the same.
        if (!IsInTransition(layer) && GetStateInfo(layer, kCurrentState, current) &&
            (stateID == current.fullPathHash || stateID == current.pathHash || stateID == current.nameHash))
            return true;
        time = 0.0f;
    }
    kinetra::StateMachineMemory* memory = GetLayerStateMachineMemory(layer);
    kinetra::GotoStateInfo* request = GetGotoRequest(layer);
    // Both are checked before the first write, so a failure leaves no half-made request.
    if (memory == nullptr || request == nullptr)
        return false;
    memory->m_ActiveGotoState = true;
    request->m_StateID = stateID;
    // Only one of the two times is used: a fixed time of 1.5 stores 1.5 in m_FixedTime and 0 here.
    // The unused one is cleared because the slot may still hold an earlier request.
    request->m_NormalizedTime = fixedTime ? 0.0f : time;
    request->m_FixedTime = fixedTime ? time : 0.0f;
    request->m_TransitionDuration = transitionDuration;
    request->m_TransitionTime = transitionTime;
    request->m_Fixed = fixedTime;
    return true;
}
