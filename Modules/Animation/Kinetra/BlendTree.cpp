/*
 * Turns a tree of blend nodes and the controller's parameter values into a list of weighted clips
 * and one blended duration. ValidateBlendTree has to accept a tree first, because the counting,
 * sizing and evaluating functions then dereference its nodes and arrays without checks.
 * EvaluateBlendTree walks the node array once: an inner node's weight is split among its children
 * by ComputeBlendNodeWeights or DirectBlendWeights, and a leaf reached with weight becomes an
 * output entry. Output and workspace are allocated beforehand, sized by BlendTreeLeafCount and
 * BlendTreeWorkspaceSize, and evaluation overwrites them.
 */
#include "Modules/Animation/Kinetra/BlendTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Animation/Kinetra/BlendTreeWeights.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/StateMachineConditions.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
namespace
{
// The clip alone decides: a node with a clip is a leaf even if it also lists children, which are
// then neither checked nor evaluated.
bool BlendTreeNodeIsLeaf(const BlendTreeNodeConstant& node) { return node.m_ClipID != kNoClip; }

// Returns false after logging, so that a check can report and fail in one return statement.
bool RejectBlendTree(uint32_t node, const char* reason)
{
    ErrorStringFormat("The blend tree is invalid and is not played: node %u %s.", node, reason);
    return false;
}

bool ValidateBlend2dData(const Blend2dDataConstant& d, uint32_t children, uint32_t type, uint32_t node)
{
    if (d.m_ChildCount != children || (children != 0 && d.m_ChildPositionArray.IsNull()))
        return RejectBlendTree(node, "has a child position per child missing");
    // The simple directional type reads positions alone, so the freeform arrays may be absent for
    // it.
    if (type == kBlendTreeSimpleDirectional2D)
        return true;
    // One element per ordered pair, so 3 children need 9. The product is taken in 64 bits because
    // 65536 children give 2^32, which would wrap to 0 in 32 bits and match an empty array.
    const uint64_t pairs = uint64_t(children) * children;
    if (d.m_ChildMagnitudeCount != children || d.m_ChildPairVectorCount != pairs || d.m_ChildPairAvgMagInvCount != pairs ||
        d.m_ChildNeighborListCount != children)
        return RejectBlendTree(node, "has freeform arrays not sized for its children");
    if (children != 0 && (d.m_ChildMagnitudeArray.IsNull() || d.m_ChildPairVectorArray.IsNull() ||
                          d.m_ChildPairAvgMagInvArray.IsNull() || d.m_ChildNeighborListArray.IsNull()))
        return RejectBlendTree(node, "lacks a freeform array");
    for (uint32_t i = 0; i < children; ++i)
    {
        const MotionNeighborList& list = d.m_ChildNeighborListArray[i];
        if (list.m_Count != 0 && list.m_NeighborArray.IsNull())
            return RejectBlendTree(node, "lacks a neighbour list");
        // The weight functions index positions and pairs with these values unchecked, so an index
        // equal to the child count is already out of range.
        for (uint32_t m = 0; m < list.m_Count; ++m)
            if (list.m_NeighborArray[m] >= children)
                return RejectBlendTree(node, "names a neighbour outside its children");
    }
    return true;
}
} // namespace

bool ValidateBlendTree(const BlendTreeConstant& tree)
{
    // An empty tree passes: it evaluates to no clips and a duration of 1.
    if (tree.m_NodeCount == 0)
        return true;
    if (tree.m_NodeArray.IsNull())
        return RejectBlendTree(0, "is missing");
    const OffsetPtr<BlendTreeNodeConstant>* nodes = tree.m_NodeArray.Get();
    for (uint32_t i = 0; i < tree.m_NodeCount; ++i)
    {
        const BlendTreeNodeConstant* node = nodes[i].Get();
        if (node == nullptr)
            return RejectBlendTree(i, "is missing");
        // The evaluator reads no child data from a leaf or a childless node, so their blend type
        // and arrays are left unchecked.
        if (BlendTreeNodeIsLeaf(*node) || node->m_ChildCount == 0)
            continue;
        const uint32_t n = node->m_ChildCount;
        if (node->m_ChildIndices.IsNull())
            return RejectBlendTree(i, "lacks its child indices");
        for (uint32_t j = 0; j < n; ++j)
        {
            // Requiring c > i also rules out cycles and self-references, and leaves node 0 as
            // nobody's child, which makes it the root that evaluation starts from.
            const uint32_t c = node->m_ChildIndices[j];
            // Children after their parent: one pass in array order then sees every weight before it is used.
            if (c >= tree.m_NodeCount || c <= i)
                return RejectBlendTree(i, "has a child outside the tree or before itself");
        }
        // Only the data block that the type reads has to be present. An unknown type is refused
        // because ComputeBlendNodeWeights would write no child weights for it, and the values left
        // by an earlier node would be passed on.
        switch (node->m_BlendType)
        {
        case kBlendTree1D:
        {
            const Blend1dDataConstant* d = node->m_Blend1dData.Get();
            if (d == nullptr || d->m_ChildCount != n || d->m_ChildThresholdArray.IsNull())
                return RejectBlendTree(i, "lacks a threshold per child");
            break;
        }
        case kBlendTreeSimpleDirectional2D:
        case kBlendTreeFreeformDirectional2D:
        case kBlendTreeFreeformCartesian2D:
        {
            const Blend2dDataConstant* d = node->m_Blend2dData.Get();
            if (d == nullptr)
                return RejectBlendTree(i, "lacks its 2D data");
            if (!ValidateBlend2dData(*d, n, node->m_BlendType, i))
                return false;
            break;
        }
        case kBlendTreeDirect:
        {
            const BlendDirectDataConstant* d = node->m_BlendDirectData.Get();
            if (d == nullptr || d->m_ChildCount != n || d->m_ChildBlendEventIDArray.IsNull())
                return RejectBlendTree(i, "lacks a parameter per child");
            break;
        }
        default:
            return RejectBlendTree(i, "has an unknown blend type");
        }
    }
    return true;
}

// With this many entries the output cannot run out, even when every leaf has weight.
uint32_t BlendTreeLeafCount(const BlendTreeConstant& tree)
{
    uint32_t leaves = 0;
    for (uint32_t i = 0; i < tree.m_NodeCount; ++i)
        if (BlendTreeNodeIsLeaf(*tree.m_NodeArray[i]))
            ++leaves;
    return leaves;
}

// Node weights need an element per node and child weights an element per child of the widest node;
// one size serves both. The child count can be the larger, as validation lets a node list the same
// child more than once.
uint32_t BlendTreeWorkspaceSize(const BlendTreeConstant& tree)
{
    uint32_t size = tree.m_NodeCount;
    for (uint32_t i = 0; i < tree.m_NodeCount; ++i)
        size = std::max(size, tree.m_NodeArray[i]->m_ChildCount);
    return size;
}

// Writes the first m_ChildCount elements of childWeights. A direct node would reach the default
// case and write nothing; EvaluateBlendTree sends it to DirectBlendWeights instead, because it has
// a parameter per child rather than one sample point.
void ComputeBlendNodeWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* childWeights,
                             float x, float y)
{
    const uint32_t n = node.m_ChildCount;
    switch (node.m_BlendType)
    {
    case kBlendTree1D:
        Blend1dWeights(node.m_Blend1dData->m_ChildThresholdArray.Get(), n, childWeights, x);
        break;
    case kBlendTreeSimpleDirectional2D:
        // Positions are read as a flat run of floats, x then y for each child, which holds only
        // while the stored position type is two packed floats.
        Blend2dSimpleDirectionalWeights(reinterpret_cast<const float*>(node.m_Blend2dData->m_ChildPositionArray.Get()), n,
                                        childWeights, x, y);
        break;
    case kBlendTreeFreeformDirectional2D:
    case kBlendTreeFreeformCartesian2D:
    {
        const Blend2dDataConstant& d = *node.m_Blend2dData;
        // Borrows the node's arrays for the call. The scratch in m_Pairs is long enough because
        // the workspace has at least as many elements as the widest node has children.
        const Blend2dArrays arrays{reinterpret_cast<const float*>(d.m_ChildPositionArray.Get()), d.m_ChildMagnitudeArray.Get(),
                                   reinterpret_cast<const float*>(d.m_ChildPairVectorArray.Get()),
                                   d.m_ChildPairAvgMagInvArray.Get(), d.m_ChildNeighborListArray.Get(), n};
        if (node.m_BlendType == kBlendTreeFreeformDirectional2D)
            Blend2dFreeformDirectionalWeights(arrays, childWeights, workspace.m_Pairs, x, y);
        else
            Blend2dFreeformCartesianWeights(arrays, childWeights, workspace.m_Pairs, x, y);
        break;
    }
    default:
        break;
    }
}

namespace
{
// Returns 0 when the list, the services, the clip or its muscle data is missing, so a tree can be
// evaluated without its clips.
float BlendTreeClipLength(uint32_t clipID, const ControllerClipList* clips, AnimatorServices* services)
{
    if (clips == nullptr || services == nullptr)
        return 0.0f;
    AnimationClip* clip = clips->At(clipID);
    const ClipMuscleConstant* muscle = clip ? services->ClipMuscle(clip) : nullptr;
    return muscle ? muscle->m_StopTime - muscle->m_StartTime : 0.0f;
}

void DirectBlendWeights(const BlendTreeNodeConstant& node, const BlendTreeInput& input, float* childWeights)
{
    const BlendDirectDataConstant& d = *node.m_BlendDirectData;
    float total = 0.0f;
    for (uint32_t j = 0; j < node.m_ChildCount; ++j)
    {
        float v = 0.0f;
        const uint32_t id = d.m_ChildBlendEventIDArray[j];
        // The identifier 0xFFFFFFFF is not looked up, and a failed read resets v, so in both cases
        // the child gets weight 0.
        if (id != 0xFFFFFFFFu && !ReadFloatParameter(input.m_Values, input.m_ValueArray, id, v))
            v = 0.0f;
        childWeights[j] = std::max(v, 0.0f);
        total += v;
    }
    // Weights are only ever scaled down, and only if the node asks for it: values 1.5 and 0.5
    // total 2 and become 0.75 and 0.25, while 0.25 and 0.25 stay as they are.
    if (total > 1.0f && d.m_NormalizedBlendValues)
        for (uint32_t j = 0; j < node.m_ChildCount; ++j)
            childWeights[j] /= total;
}
} // namespace

void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output,
                       BlendTreeWorkspace& workspace, const ControllerClipList* clips, AnimatorServices* services)
{
    // Marking every entry as the end of the list first means that, however many leaves are written
    // below, the entry after them already ends it and nothing survives from the previous call.
    for (uint32_t e = 0; e < output.m_Capacity; ++e)
        output.m_Entries[e].m_ClipID = kNoClip;
    output.m_Duration = 0.0f;
    if (tree.m_NodeCount == 0)
    {
        output.m_Duration = 1.0f;
        return;
    }
    // A state playing one clip is a tree of one leaf: the leaf at full weight, without the node walk.
    if (tree.m_NodeCount == 1 && BlendTreeNodeIsLeaf(*tree.m_NodeArray[0]) && output.m_Capacity != 0)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[0];
        SetSingleLeafEntry(node, output);
        // The node's m_Duration scales the clip's length and the speed is its inverse: at 2, a
        // clip of length 3 plays at speed 0.5 and lasts 6. A negative factor gives a negative
        // speed, so the sign is dropped from the duration.
        output.m_Duration = std::fabs(BlendTreeClipLength(node.m_ClipID, clips, services) * node.m_Duration);
        return;
    }
    // Clears the previous evaluation's weights, since a node that no parent names would otherwise
    // keep a stale one. The root then starts with the full weight.
    std::fill(workspace.m_NodeWeights, workspace.m_NodeWeights + tree.m_NodeCount, 0.0f);
    workspace.m_NodeWeights[0] = 1.0f;
    uint32_t leaf = 0, count = 0;
    float weightSum = 0.0f, duration = 0.0f;
    for (uint32_t i = 0; i < tree.m_NodeCount; ++i)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[i];
        const float w = workspace.m_NodeWeights[i];
        if (BlendTreeNodeIsLeaf(node))
        {
            if (w > 0.0f && count < output.m_Capacity)
            {
                BlendTreeOutputEntry& entry = output.m_Entries[count++];
                entry.m_Weight = w;
                entry.m_ClipID = node.m_ClipID;
                entry.m_Speed = node.m_Duration != 0.0f ? 1.0f / node.m_Duration : 1.0f;
                entry.m_Mirror = node.m_Mirror;
                entry.m_CycleOffset = node.m_CycleOffset;
                // Leaves without weight are counted too, so a leaf keeps its index however the
                // weights shift: if only the third leaf plays, it is entry 0 with leaf index 2.
                entry.m_LeafIndex = leaf;
                duration += std::fabs(BlendTreeClipLength(node.m_ClipID, clips, services) * node.m_Duration) * w;
                weightSum += w;
            }
            ++leaf;
            continue;
        }
        const uint32_t n = node.m_ChildCount;
        if (n == 0)
            continue;
        float* childWeights = workspace.m_ChildWeights;
        if (node.m_BlendType == kBlendTreeDirect)
            DirectBlendWeights(node, input, childWeights);
        else
        {
            float x = 0.0f, y = 0.0f;
            const bool hasX = ReadFloatParameter(input.m_Values, input.m_ValueArray, node.m_BlendEventID, x);
            // A 1D node counts as having its y without a read; the 2D types need both parameters.
            const bool hasY = node.m_BlendType == kBlendTree1D ||
                              ReadFloatParameter(input.m_Values, input.m_ValueArray, node.m_BlendEventYID, y);
            if (hasX && hasY)
                ComputeBlendNodeWeights(node, workspace, childWeights, x, node.m_BlendType == kBlendTree1D ? 0.0f : y);
            else
                // Without its parameter the node passes nothing on: its children stay silent.
                std::fill(childWeights, childWeights + n, 0.0f);
        }
        // Shares multiply down the tree: a child given 0.5 by a node of weight 0.25 gets 0.125.
        // This has to happen before the next inner node, which reuses the child weight buffer.
        for (uint32_t j = 0; j < n; ++j)
            workspace.m_NodeWeights[node.m_ChildIndices[j]] = childWeights[j] * w;
    }
    // Dividing by the sum makes the total an average: one leaf of length 2 at weight 0.5 adds 1,
    // and 1 / 0.5 gives 2 again. With no weight there is nothing to average. A sum above 1,
    // possible under a direct node that does not normalise, keeps the plain total.
    if (weightSum == 0.0f)
        duration = 1.0f;
    else if (weightSum < 1.0f)
        duration /= weightSum;
    output.m_Duration = duration;
}

BlendTreeInput* CreateBlendTreeInput(memory::Allocator& allocator) { return allocator.Construct<BlendTreeInput>(); }

BlendTreeOutput* CreateBlendTreeOutput(uint32_t leafCount, memory::Allocator& allocator)
{
    BlendTreeOutput* output = allocator.Construct<BlendTreeOutput>();
    if (output == nullptr)
        return nullptr;
    // A tree without leaves gets no entry array and capacity 0, which evaluation respects by
    // checking the capacity before it writes an entry.
    if (leafCount != 0)
    {
        output->m_Entries = allocator.ConstructArray<BlendTreeOutputEntry>(leafCount);
        if (output->m_Entries == nullptr)
        {
            allocator.Deallocate(output);
            return nullptr;
        }
    }
    output->m_Capacity = leafCount;
    return output;
}

BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t elementCount, memory::Allocator& allocator)
{
    BlendTreeWorkspace* workspace = allocator.Construct<BlendTreeWorkspace>();
    // This line also returns the null of a failed allocation. With no elements the workspace keeps
    // null arrays and a count of 0.
    if (workspace == nullptr || elementCount == 0)
        return workspace;
    workspace->m_NodeWeights = allocator.ConstructArray<float>(elementCount);
    workspace->m_ChildWeights = allocator.ConstructArray<float>(elementCount);
    workspace->m_Indices = allocator.ConstructArray<int32_t>(elementCount);
    // This memory is not constructed; both freeform functions fill the floats they use before
    // reading them.
    workspace->m_Pairs = static_cast<float*>(allocator.Allocate(sizeof(float) * 2 * elementCount, alignof(float)));
    workspace->m_Count = elementCount;
    // The arrays are tested together, so the destroy call may hand the allocator a mix of real
    // arrays and nulls.
    if (!workspace->m_NodeWeights || !workspace->m_ChildWeights || !workspace->m_Indices || !workspace->m_Pairs)
    {
        DestroyBlendTreeWorkspace(workspace, allocator);
        return nullptr;
    }
    return workspace;
}

void DestroyBlendTreeInput(BlendTreeInput* input, memory::Allocator& allocator) { allocator.Deallocate(input); }

void DestroyBlendTreeOutput(BlendTreeOutput* output, memory::Allocator& allocator)
{
    if (output == nullptr)
        return;
    allocator.Deallocate(output->m_Entries);
    allocator.Deallocate(output);
}

void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, memory::Allocator& allocator)
{
    if (workspace == nullptr)
        return;
    allocator.Deallocate(workspace->m_NodeWeights);
    allocator.Deallocate(workspace->m_ChildWeights);
    allocator.Deallocate(workspace->m_Indices);
    allocator.Deallocate(workspace->m_Pairs);
    allocator.Deallocate(workspace);
}

// Frees whichever data blocks the node holds, whatever its blend type, so the node must own all of
// them. A block's arrays go before the block, because their pointers are stored in it.
void DestroyBlendTreeNodeConstant(BlendTreeNodeConstant* node, memory::Allocator& allocator)
{
    if (node == nullptr)
        return;
    allocator.Deallocate(node->m_ChildIndices.Get());
    if (Blend1dDataConstant* d = node->m_Blend1dData.Get())
    {
        allocator.Deallocate(d->m_ChildThresholdArray.Get());
        allocator.Deallocate(d);
    }
    if (BlendDirectDataConstant* d = node->m_BlendDirectData.Get())
    {
        allocator.Deallocate(d->m_ChildBlendEventIDArray.Get());
        allocator.Deallocate(d);
    }
    if (Blend2dDataConstant* d = node->m_Blend2dData.Get())
    {
        allocator.Deallocate(d->m_ChildPositionArray.Get());
        allocator.Deallocate(d->m_ChildMagnitudeArray.Get());
        allocator.Deallocate(d->m_ChildPairVectorArray.Get());
        allocator.Deallocate(d->m_ChildPairAvgMagInvArray.Get());
        if (MotionNeighborList* lists = d->m_ChildNeighborListArray.Get())
        {
            // The count must match the lists allocated: a larger one would read past them, a
            // smaller one would leak neighbour arrays.
            for (uint32_t i = 0; i < d->m_ChildNeighborListCount; ++i)
                allocator.Deallocate(lists[i].m_NeighborArray.Get());
            allocator.Deallocate(lists);
        }
        allocator.Deallocate(d);
    }
    allocator.Deallocate(node);
}

void DestroyBlendTreeConstant(BlendTreeConstant* tree, memory::Allocator& allocator)
{
    if (tree == nullptr)
        return;
    if (OffsetPtr<BlendTreeNodeConstant>* nodes = tree->m_NodeArray.Get())
    {
        // Null entries are skipped, so a partly filled tree can be released if its unused entries
        // are null.
        for (uint32_t i = 0; i < tree->m_NodeCount; ++i)
            DestroyBlendTreeNodeConstant(nodes[i].Get(), allocator);
        allocator.Deallocate(nodes);
    }
    allocator.Deallocate(tree);
}
} // namespace kinetra
