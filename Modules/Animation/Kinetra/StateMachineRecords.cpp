/*
 * Allocates and frees the records a state machine runs on: its memory, its output and a workspace
 * that nests one set of blend tree buffers per motion set. The two size queries scan the machine's
 * blend trees and return a maximum, so buffers of that size fit whichever state is evaluated. The
 * caller supplies the leaf capacity, while the blend tree workspace size is worked out during
 * workspace creation. A failed allocation yields null after the partly built record is released.
 * The functions that free constants release only the record and its pointer tables, not the
 * elements those tables point to.
 */
#include <algorithm>

#include "Modules/Animation/Kinetra/StateMachine.h"

namespace kinetra
{
StateMachineMemory* NewStateMachineMemory(const StateMachineConstant& sm, memory::Allocator& allocator)
{
    StateMachineMemory* memory = allocator.Construct<StateMachineMemory>();
    if (memory == nullptr)
        return nullptr;
    // Playback starts in the default state, which ValidateStateMachine has to have checked against
    // the state count.
    memory->m_CurrentStateIndex = sm.m_DefaultState;
    // Index 0 is a real transition and a real state, so -1 is what marks "none" here.
    memory->m_TransitionIndex = memory->m_TransitionSourceStateIndex = -1;
    memory->m_TransitionType = kTransitionTypeNormal;
    memory->m_MotionSetCount = sm.m_MotionSetCount;
    // With no motion sets the weight array pointer is left unset, and FreeStateMachineMemory hands
    // whatever it holds to Deallocate.
    if (sm.m_MotionSetCount != 0)
    {
        float* weights = allocator.ConstructArray<float>(sm.m_MotionSetCount);
        if (weights == nullptr)
        {
            allocator.Deallocate(memory);
            return nullptr;
        }
        memory->m_MotionSetAutoWeightArray.Set(weights);
    }
    return memory;
}

void FreeStateMachineMemory(StateMachineMemory* memory, memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    // The weights go first because their pointer is stored inside the record freed on the next
    // line.
    allocator.Deallocate(memory->m_MotionSetAutoWeightArray.Get());
    allocator.Deallocate(memory);
}

StateMachineOutput* NewStateMachineOutput(const StateMachineConstant&, uint32_t, memory::Allocator& allocator)
{
    return allocator.Construct<StateMachineOutput>();
}

void FreeStateMachineOutput(StateMachineOutput* output, memory::Allocator& allocator) { allocator.Deallocate(output); }

namespace
{
// Calls f for each state and motion set pair that has a tree. A tree reached through several pairs
// is visited several times, which does no harm to a maximum but would distort a sum. State entries
// are dereferenced unchecked, so the machine must have passed ValidateStateMachine.
template<class F>
void ForEachStateBlendTree(const StateMachineConstant& sm, F&& f)
{
    for (uint32_t s = 0; s < sm.m_StateConstantCount; ++s)
    {
        const StateConstant& state = *sm.m_StateConstantArray[s];
        for (uint32_t m = 0; m < sm.m_MotionSetCount; ++m)
            if (const BlendTreeConstant* tree = StateBlendTree(state, m))
                f(*tree);
    }
}
} // namespace

// Takes the largest node count, not the total: trees of 3, 7 and 5 nodes give 7. Leaves are nodes,
// so the node count is an upper bound for them. A machine without trees gives 0, which also turns
// off the single-leaf records in NewStateMachineWorkspace.
uint32_t StateMachineLeafCapacity(const StateMachineConstant& sm)
{
    uint32_t capacity = 0;
    ForEachStateBlendTree(sm, [&](const BlendTreeConstant& tree) { capacity = std::max(capacity, tree.m_NodeCount); });
    return capacity;
}

uint32_t StateMachineBlendTreeWorkspaceSize(const StateMachineConstant& sm)
{
    uint32_t size = 0;
    ForEachStateBlendTree(sm, [&](const BlendTreeConstant& tree) { size = std::max(size, BlendTreeWorkspaceSize(tree)); });
    return size;
}

StateMachineWorkspace* NewStateMachineWorkspace(const StateMachineConstant& sm, uint32_t leafCapacity,
                                                memory::Allocator& allocator)
{
    StateMachineWorkspace* workspace = allocator.Construct<StateMachineWorkspace>();
    if (workspace == nullptr)
        return nullptr;
    // Sized by the trees themselves: their node counts and their widest node.
    workspace->m_BlendTrees =
        NewBlendTreeWorkspaces(sm.m_MotionSetCount, StateMachineBlendTreeWorkspaceSize(sm), leafCapacity, allocator);
    if (workspace->m_BlendTrees == nullptr)
    {
        // Nothing but the bare record exists yet, so a plain Deallocate is enough; later failures
        // go through FreeStateMachineWorkspace to release the blend trees as well.
        allocator.Deallocate(workspace);
        return nullptr;
    }
    workspace->m_LeafCapacity = leafCapacity;
    if (sm.m_StateConstantCount != 0)
    {
        workspace->m_SingleLeafStates = allocator.ConstructArray<SingleLeafState>(sm.m_StateConstantCount);
        if (workspace->m_SingleLeafStates == nullptr)
        {
            FreeStateMachineWorkspace(workspace, allocator);
            return nullptr;
        }
        // Set only once the array exists, so a non-zero count implies that the records can be
        // indexed.
        workspace->m_StateCount = sm.m_StateConstantCount;
        // The records hold one leaf per state, so they are filled only when a state can have just
        // one tree.
        const bool singleMotionSet = sm.m_MotionSetCount == 1 && workspace->m_BlendTrees->m_MotionSetCount == 1 && leafCapacity != 0;
        for (uint32_t s = 0; singleMotionSet && s < sm.m_StateConstantCount; ++s)
        {
            const StateConstant& state = *sm.m_StateConstantArray[s];
            // A parameter driving speed, mirror, cycle offset or time can change the result from
            // frame to frame, so such a state cannot be reduced to fixed values. Its record keeps
            // its constructed defaults, as do states without a one-node tree.
            if (state.m_SpeedParamID != 0 || state.m_MirrorParamID != 0 || state.m_CycleOffsetParamID != 0 || state.m_TimeParamID != 0)
                continue;
            const BlendTreeConstant* tree = StateBlendTree(state, 0);
            if (tree == nullptr || tree->m_NodeCount != 1)
                continue;
            const BlendTreeNodeConstant& leaf = *tree->m_NodeArray[0];
            SingleLeafState& record = workspace->m_SingleLeafStates[s];
            record.m_ClipID = leaf.m_ClipID;
            record.m_Duration = leaf.m_Duration;
            // Speed is the reciprocal of the duration: 2.0 gives 0.5. A zero duration gets 1.0 to
            // avoid dividing by zero.
            record.m_Speed = leaf.m_Duration != 0.0f ? 1.0f / leaf.m_Duration : 1.0f;
            record.m_CycleOffset = leaf.m_CycleOffset;
            record.m_Mirror = leaf.m_Mirror;
        }
    }
    return workspace;
}

void FreeStateMachineWorkspace(StateMachineWorkspace* workspace, memory::Allocator& allocator)
{
    if (workspace == nullptr)
        return;
    FreeBlendTreeWorkspaces(workspace->m_BlendTrees, allocator);
    if (workspace->m_SingleLeafStates != nullptr)
        allocator.Deallocate(workspace->m_SingleLeafStates);
    allocator.Deallocate(workspace);
}

BlendTreeWorkspaces* NewBlendTreeWorkspaces(uint32_t motionSetCount, uint32_t nodeCapacity, uint32_t leafCapacity,
                                            memory::Allocator& allocator)
{
    BlendTreeWorkspaces* w = allocator.Construct<BlendTreeWorkspaces>();
    // Zero motion sets is a success: the result is an empty record, not null, so callers can keep
    // treating null as failure.
    if (w == nullptr || motionSetCount == 0)
        return w;
    w->m_Inputs = allocator.ConstructArray<BlendTreeInput*>(motionSetCount);
    w->m_Outputs = allocator.ConstructArray<BlendTreeOutput*>(motionSetCount);
    w->m_Workspaces = allocator.ConstructArray<BlendTreeWorkspace*>(motionSetCount);
    // Stored before the allocations are checked, because FreeBlendTreeWorkspaces uses it as its
    // loop bound when cleaning up.
    w->m_MotionSetCount = motionSetCount;
    bool ok = w->m_Inputs && w->m_Outputs && w->m_Workspaces;
    for (uint32_t i = 0; ok && i < motionSetCount; ++i)
    {
        w->m_Inputs[i] = CreateBlendTreeInput(allocator);
        w->m_Outputs[i] = CreateBlendTreeOutput(leafCapacity, allocator);
        w->m_Workspaces[i] = CreateBlendTreeWorkspace(nodeCapacity, allocator);
        ok = w->m_Inputs[i] && w->m_Outputs[i] && w->m_Workspaces[i];
    }
    if (!ok)
    {
        // Cleanup walks all entries, including those the loop never reached, so it depends on the
        // arrays starting out null-filled.
        FreeBlendTreeWorkspaces(w, allocator);
        return nullptr;
    }
    return w;
}

void FreeBlendTreeWorkspaces(BlendTreeWorkspaces* w, memory::Allocator& allocator)
{
    if (w == nullptr)
        return;
    for (uint32_t i = 0; i < w->m_MotionSetCount; ++i)
    {
        // Each array is tested on its own because this also runs on a record where only some of
        // the three were allocated.
        if (w->m_Inputs)
            DestroyBlendTreeInput(w->m_Inputs[i], allocator);
        if (w->m_Outputs)
            DestroyBlendTreeOutput(w->m_Outputs[i], allocator);
        if (w->m_Workspaces)
            DestroyBlendTreeWorkspace(w->m_Workspaces[i], allocator);
    }
    allocator.Deallocate(w->m_Inputs);
    allocator.Deallocate(w->m_Outputs);
    allocator.Deallocate(w->m_Workspaces);
    allocator.Deallocate(w);
}

// Trees and transitions listed in the tables stay allocated, and their addresses are lost with the
// tables, so whoever owns them must release them or keep other pointers to them first.
void FreeStateConstant(StateConstant* state, memory::Allocator& allocator)
{
    if (state == nullptr)
        return;
    allocator.Deallocate(state->m_BlendTreeConstantArray.Get());
    allocator.Deallocate(state->m_BlendTreeConstantIndexArray.Get());
    allocator.Deallocate(state->m_TransitionConstantArray.Get());
    allocator.Deallocate(state);
}

void FreeStateMachineConstant(StateMachineConstant* sm, memory::Allocator& allocator)
{
    if (sm == nullptr)
        return;
    allocator.Deallocate(sm->m_SelectorStateConstantArray.Get());
    allocator.Deallocate(sm->m_AnyStateTransitionConstantArray.Get());
    // Frees the table of state pointers only; each state needs its own FreeStateConstant call
    // before this one.
    allocator.Deallocate(sm->m_StateConstantArray.Get());
    allocator.Deallocate(sm);
}
} // namespace kinetra
