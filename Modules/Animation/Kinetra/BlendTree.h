#pragma once
// Blend trees: a state's tree of blend nodes turned, from the controller's parameters, into the weighted
// list of the clips it plays and the duration of the blend.
#include <cstdint>

#include "Modules/Animation/Kinetra/AnimatorServices.h"
#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra
{
struct BlendTreeInput
{
    const ValueArrayConstant* m_Values = nullptr;
    const ValueArray* m_ValueArray = nullptr;
};

struct BlendTreeOutputEntry
{
    float m_Weight = 0.0f;
    uint32_t m_ClipID = 0;
    float m_Speed = 1.0f;
    bool m_Mirror = false;
    float m_CycleOffset = 0.0f;
    uint32_t m_LeafIndex = 0;
};

// The weighted leaves in node order, ended by an entry whose clip identifier is kNoClip when fewer than the
// capacity are weighted.
struct BlendTreeOutput
{
    BlendTreeOutputEntry* m_Entries = nullptr;
    uint32_t m_Capacity = 0; // the tree's leaf count
    float m_Duration = 0.0f;
};

// A tree of one leaf: that leaf at full weight in the first entry, its speed from its duration.
inline void SetSingleLeafEntry(const BlendTreeNodeConstant& node, BlendTreeOutput& output)
{
    BlendTreeOutputEntry& entry = output.m_Entries[0];
    entry.m_Weight = 1.0f;
    entry.m_ClipID = node.m_ClipID;
    entry.m_Speed = node.m_Duration != 0.0f ? 1.0f / node.m_Duration : 1.0f;
    entry.m_Mirror = node.m_Mirror;
    entry.m_CycleOffset = node.m_CycleOffset;
    entry.m_LeafIndex = 0;
}

// Scratch for one evaluation; every array has m_Count elements, at least BlendTreeWorkspaceSize of the tree.
struct BlendTreeWorkspace
{
    float* m_NodeWeights = nullptr;
    float* m_ChildWeights = nullptr;
    int32_t* m_Indices = nullptr;
    float* m_Pairs = nullptr; // two floats per element
    uint32_t m_Count = 0;
};

// A tree fit to evaluate: every node present, child indices inside the tree and after their parent, each
// node's data present for its type and sized for its children, 2D neighbours inside the child range.
// Logs one error and returns false otherwise; the loader then drops the tree.
bool ValidateBlendTree(const BlendTreeConstant& tree);
// The leaves of a valid tree, and the workspace element count it needs.
uint32_t BlendTreeLeafCount(const BlendTreeConstant& tree);
uint32_t BlendTreeWorkspaceSize(const BlendTreeConstant& tree);

// Fills the output for a valid tree. The clip list and services give the leaves' clip lengths; either may be
// null (every length is then 0).
void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output,
                       BlendTreeWorkspace& workspace, const ControllerClipList* clips, AnimatorServices* services);
// The child weights of an inner node of type 0 to 3 at (x, y).
void ComputeBlendNodeWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* childWeights,
                             float x, float y);

BlendTreeInput* CreateBlendTreeInput(memory::Allocator& allocator);
BlendTreeOutput* CreateBlendTreeOutput(uint32_t leafCount, memory::Allocator& allocator);
BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t elementCount, memory::Allocator& allocator);
void DestroyBlendTreeInput(BlendTreeInput* input, memory::Allocator& allocator);
void DestroyBlendTreeOutput(BlendTreeOutput* output, memory::Allocator& allocator);
void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, memory::Allocator& allocator);

// Release trees built at run time, every array through the allocator that made it.
void DestroyBlendTreeNodeConstant(BlendTreeNodeConstant* node, memory::Allocator& allocator);
void DestroyBlendTreeConstant(BlendTreeConstant* tree, memory::Allocator& allocator);
} // namespace kinetra
