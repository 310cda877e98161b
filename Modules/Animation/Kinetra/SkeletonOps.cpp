/*
 * Creates, frees, copies and checks skeletons, poses and masks, and converts poses between
 * parent-relative and global form. The whole-skeleton walks make one forward pass and rely on node
 * 0 being the root and on parents standing before their children; ValidateSkeleton establishes
 * this, and the walks do not test it again. The chain functions touch only the nodes from a given
 * one up to a stop node or the root. Records and their arrays are separate allocations, and must
 * go back to the allocator they came from.
 */
#include "Modules/Animation/Kinetra/SkeletonOps.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
// Serves any record with an m_Count and one array, which the caller names by a pointer to member.
// The result is either complete or null: if the array cannot be had, the record is given back
// first. A count of 0 is valid and leaves the array pointer null.
template<class Record, class Entry>
static Record* NewCountedRecord(uint32_t count, memory::Allocator& allocator, OffsetPtr<Entry> Record::*entries)
{
    Record* record = allocator.Construct<Record>();
    if (!record)
        return nullptr;
    if (count)
    {
        Entry* array = allocator.ConstructArray<Entry>(count);
        if (!array)
        {
            allocator.Deallocate(record);
            return nullptr;
        }
        (record->*entries).Set(array);
    }
    record->m_Count = count;
    return record;
}

SkeletonPose* NewPose(uint32_t count, memory::Allocator& allocator) { return NewCountedRecord(count, allocator, &SkeletonPose::m_X); }
AffinePose* NewAffinePose(uint32_t count, memory::Allocator& allocator) { return NewCountedRecord(count, allocator, &AffinePose::m_X); }

// The array goes first, because its address is held in the record.
void FreePose(SkeletonPose* pose, memory::Allocator& allocator)
{
    if (!pose)
        return;
    if (!pose->m_X.IsNull())
        allocator.Deallocate(pose->m_X.Get());
    allocator.Deallocate(pose);
}

void FreeAffinePose(AffinePose* pose, memory::Allocator& allocator)
{
    if (!pose)
        return;
    if (!pose->m_X.IsNull())
        allocator.Deallocate(pose->m_X.Get());
    allocator.Deallocate(pose);
}

// Copies as many entries as both poses hold; further entries of the destination keep their values.
void CopyPose(const SkeletonPose& source, SkeletonPose& destination)
{
    const uint32_t count = source.m_Count < destination.m_Count ? source.m_Count : destination.m_Count;
    for (uint32_t i = 0; i < count; ++i)
        destination.m_X[i] = source.m_X[i];
}

// Writes rotation times scale as columns, each basis column multiplied by its own axis scale. The
// formula presumes a unit quaternion. For a quarter turn about z, (0, 0, 0.7071, 0.7071), and x
// scale 2, c0 becomes (0, 2, 0): the x axis points along y at length 2.
void PoseToAffine(const SkeletonPose& source, AffinePose& destination)
{
    const uint32_t count = source.m_Count < destination.m_Count ? source.m_Count : destination.m_Count;
    for (uint32_t i = 0; i < count; ++i)
    {
        const xform& x = source.m_X[i];
        const float qx = x.q.x, qy = x.q.y, qz = x.q.z, qw = x.q.w;
        AffineX& m = destination.m_X[i];
        m.c0 = float4{(1.0f - 2.0f * (qy * qy + qz * qz)) * x.s.x, 2.0f * (qx * qy + qw * qz) * x.s.x, 2.0f * (qx * qz - qw * qy) * x.s.x, 0.0f};
        m.c1 = float4{2.0f * (qx * qy - qw * qz) * x.s.y, (1.0f - 2.0f * (qx * qx + qz * qz)) * x.s.y, 2.0f * (qy * qz + qw * qx) * x.s.y, 0.0f};
        m.c2 = float4{2.0f * (qx * qz + qw * qy) * x.s.z, 2.0f * (qy * qz - qw * qx) * x.s.z, (1.0f - 2.0f * (qx * qx + qy * qy)) * x.s.z, 0.0f};
        m.c3 = float4{x.t.x, x.t.y, x.t.z, x.t.w};
    }
}

// Neither pose's m_Count is consulted: the source must hold count entries, and each index must lie
// below the destination's count, which ValidateNodeMap can check. When two entries name the same
// node, the later one wins.
void ScatterPose(const SkeletonPose& source, SkeletonPose& destination, uint32_t count, const int32_t* index)
{
    // A node map holds -1 for a node the destination lacks; that entry has nowhere to go.
    for (uint32_t i = 0; i < count; ++i)
        if (index[i] >= 0)
            destination.m_X[index[i]] = source.m_X[i];
}

void PoseToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global)
{
    if (skeleton.m_NodeCount == 0)
        return;
    const Node* nodes = skeleton.m_Node.Get();
    global.m_X[0] = local.m_X[0];
    // The parent's global transform is ready because its index is smaller. Entry i of the local
    // pose is read before entry i of the global pose is written, so both may be the same pose.
    for (uint32_t i = 1; i < skeleton.m_NodeCount; ++i)
        global.m_X[i] = XformMul(global.m_X[nodes[i].m_ParentId], local.m_X[i]);
}

// Applies only the 3x3 part; the caller adds the parent's translation where it is wanted.
static float4 MatrixTimesColumn(const AffineX& m, const float4& v)
{
    return float4{m.c0.x * v.x + m.c1.x * v.y + m.c2.x * v.z, m.c0.y * v.x + m.c1.y * v.y + m.c2.y * v.z,
        m.c0.z * v.x + m.c1.z * v.y + m.c2.z * v.z, 0.0f};
}

// The matrix counterpart of PoseToGlobal. Matrices can hold the shear that arises when a rotated
// child sits under a non-uniformly scaled parent, which a translation, rotation and scale cannot
// express.
void AffinePoseToGlobal(const Skeleton& skeleton, const AffinePose& local, AffinePose& global)
{
    if (skeleton.m_NodeCount == 0)
        return;
    const Node* nodes = skeleton.m_Node.Get();
    global.m_X[0] = local.m_X[0];
    for (uint32_t i = 1; i < skeleton.m_NodeCount; ++i)
    {
        const AffineX& parent = global.m_X[nodes[i].m_ParentId];
        const AffineX& child = local.m_X[i];
        // Built aside and stored last: if both poses were the same, writing the columns directly
        // would overwrite the child while it is still being read.
        AffineX result;
        result.c0 = MatrixTimesColumn(parent, child.c0);
        result.c1 = MatrixTimesColumn(parent, child.c1);
        result.c2 = MatrixTimesColumn(parent, child.c2);
        result.c3 = Add(parent.c3, MatrixTimesColumn(parent, child.c3));
        result.c3.w = parent.c3.w;
        global.m_X[i] = result;
    }
}

// Climbs first and computes on the way back, so each parent is global before its child needs it.
// The stop node is recomputed too, from its parent's entry in global, which must already be valid.
// In the chain 0, 1, 2, 3 with node 3 and stop 2, entry 1 is read and 2 and 3 are written. A stop
// node that is not on the chain, such as -1, takes the walk to the root.
void ChainToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global, int32_t node, int32_t stopNode)
{
    const int32_t parent = skeleton.m_Node[node].m_ParentId;
    if (parent == -1)
    {
        global.m_X[node] = local.m_X[node];
        return;
    }
    if (node != stopNode)
        ChainToGlobal(skeleton, local, global, parent, stopNode);
    global.m_X[node] = XformMul(global.m_X[parent], local.m_X[node]);
}

// The inverse of ChainToGlobal over the same nodes, stop node included. Going from child to parent
// lets both poses be the same, since a parent's global transform is still intact when its child
// reads it.
void ChainToLocal(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local, int32_t node, int32_t stopNode)
{
    for (;;)
    {
        const int32_t parent = skeleton.m_Node[node].m_ParentId;
        if (parent == -1)
        {
            local.m_X[node] = global.m_X[node];
            return;
        }
        local.m_X[node] = XformInvMul(global.m_X[parent], global.m_X[node]);
        if (node == stopNode)
            return;
        node = parent;
    }
}

// As ChainToGlobal for rotations alone; translations and scales in global are left untouched.
// Normalising at each step keeps rounding errors from growing along the chain.
void ChainRotationsToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global, int32_t node, int32_t stopNode)
{
    const int32_t parent = skeleton.m_Node[node].m_ParentId;
    if (parent == -1)
    {
        global.m_X[node].q = local.m_X[node].q;
        return;
    }
    if (node != stopNode)
        ChainRotationsToGlobal(skeleton, local, global, parent, stopNode);
    global.m_X[node].q = QuatNormalize(QuatMul(global.m_X[parent].q, local.m_X[node].q));
}

void ChainRotationsToLocal(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local, int32_t node, int32_t stopNode)
{
    for (;;)
    {
        const int32_t parent = skeleton.m_Node[node].m_ParentId;
        if (parent == -1)
        {
            local.m_X[node].q = global.m_X[node].q;
            return;
        }
        // The conjugate stands for the inverse, which holds only for unit rotations in the global
        // pose.
        local.m_X[node].q = QuatNormalize(QuatMul(QuatConj(global.m_X[parent].q), global.m_X[node].q));
        if (node == stopNode)
            return;
        node = parent;
    }
}

// Walks from the node to the root without needing a global pose. Unlike ChainRotationsToGlobal, it
// takes mirrored ancestors into account; the node's own scale plays no part.
float4 NodeGlobalRotation(const Skeleton& skeleton, const SkeletonPose& local, int32_t node)
{
    float4 r = local.m_X[node].q;
    for (int32_t b = skeleton.m_Node[node].m_ParentId; b != -1; b = skeleton.m_Node[b].m_ParentId)
    {
        const float3& s = local.m_X[b].s;
        // Only the sign counts, so a scale of 0 does not wipe out the rotation.
        const float sx = std::signbit(s.x) ? -1.0f : 1.0f;
        const float sy = std::signbit(s.y) ? -1.0f : 1.0f;
        const float sz = std::signbit(s.z) ? -1.0f : 1.0f;
        // A mirror on one axis reverses turns about the other two. With a parent scale of (-1, 1,
        // 1), (x, y, z, w) becomes (x, -y, -z, w).
        r = QuatMul(local.m_X[b].q, float4{sy * sz * r.x, sx * sz * r.y, sx * sy * r.z, r.w});
    }
    return r;
}

// Gives a skeleton with default nodes, zero identifiers and default axes, or null with nothing
// left allocated. The parents are all -1 at first, so a skeleton of more than one node passes
// ValidateSkeleton only after they are filled in.
Skeleton* NewSkeleton(uint32_t nodeCount, uint32_t axesCount, memory::Allocator& allocator)
{
    Skeleton* skeleton = allocator.Construct<Skeleton>();
    if (!skeleton)
        return nullptr;
    Node* nodes = nodeCount ? allocator.ConstructArray<Node>(nodeCount) : nullptr;
    uint32_t* ids = nodeCount ? allocator.ConstructArray<uint32_t>(nodeCount) : nullptr;
    Axes* axes = axesCount ? allocator.ConstructArray<Axes>(axesCount) : nullptr;
    // All arrays are requested before any is checked, so one branch undoes each partial failure.
    // An array that failed or was not asked for arrives here as null, which the allocator's
    // Deallocate has to accept.
    if ((nodeCount && (!nodes || !ids)) || (axesCount && !axes))
    {
        allocator.Deallocate(nodes);
        allocator.Deallocate(ids);
        allocator.Deallocate(axes);
        allocator.Deallocate(skeleton);
        return nullptr;
    }
    for (uint32_t i = 0; i < axesCount; ++i)
    {
        // The four-lane forms of the defaults: every lane of the sign and limits is set.
        axes[i].m_Sgn.w = 1.0f;
        axes[i].m_Limit.m_Min.w = 1.0f;
        axes[i].m_Limit.m_Max.w = -1.0f;
    }
    skeleton->m_NodeCount = nodeCount;
    skeleton->m_Node.Set(nodes);
    skeleton->m_ID.Set(ids);
    skeleton->m_AxesCount = axesCount;
    skeleton->m_AxesArray.Set(axes);
    return skeleton;
}

void FreeSkeleton(Skeleton* skeleton, memory::Allocator& allocator)
{
    if (!skeleton)
        return;
    allocator.Deallocate(skeleton->m_Node.Get());
    allocator.Deallocate(skeleton->m_ID.Get());
    allocator.Deallocate(skeleton->m_AxesArray.Get());
    allocator.Deallocate(skeleton);
}

// Allocates nothing: the destination's arrays must already have room for the source's nodes and
// axes, as from NewSkeleton with the same counts.
void CopySkeleton(const Skeleton& source, Skeleton& destination)
{
    destination.m_NodeCount = source.m_NodeCount;
    for (uint32_t i = 0; i < source.m_NodeCount; ++i)
    {
        destination.m_Node[i] = source.m_Node[i];
        destination.m_ID[i] = source.m_ID[i];
    }
    destination.m_AxesCount = source.m_AxesCount;
    for (uint32_t i = 0; i < source.m_AxesCount; ++i)
        destination.m_AxesArray[i] = source.m_AxesArray[i];
}

// A linear search that returns the first match when an identifier occurs twice.
int32_t FindNodeById(const Skeleton& skeleton, uint32_t id)
{
    for (uint32_t i = 0; i < skeleton.m_NodeCount; ++i)
        if (skeleton.m_ID[i] == id)
            return static_cast<int32_t>(i);
    return -1;
}

// The output needs one entry per node of a. Identifiers {7, 9} in a and {9, 5, 7} in b give {2,
// 0}; a node that b lacks gets -1. Each node searches b from the start, so the cost grows with the
// product of the two node counts.
void MapNodesById(int32_t* output, const Skeleton& a, const Skeleton& b)
{
    for (uint32_t i = 0; i < a.m_NodeCount; ++i)
        output[i] = FindNodeById(b, a.m_ID[i]);
}

// The map has one entry per node of a, the output one per node of b. The map {2, 0} with three
// nodes in b becomes {1, -1, 0}. If several nodes of a share a target, the last one stays.
void InvertNodeMap(int32_t* output, const int32_t* map, const Skeleton& a, const Skeleton& b)
{
    for (uint32_t j = 0; j < b.m_NodeCount; ++j)
        output[j] = -1;
    // An entry outside b maps to nothing rather than writing past the output.
    for (uint32_t i = 0; i < a.m_NodeCount; ++i)
        if (map[i] >= 0 && static_cast<uint32_t>(map[i]) < b.m_NodeCount)
            output[map[i]] = static_cast<int32_t>(i);
}

// The copy belongs to the caller, who returns it through FreeSkeletonMask. With a count of 0 the
// elements are not read and may be null.
SkeletonMask* CloneSkeletonMask(uint32_t count, const SkeletonMaskElement* elements, memory::Allocator& allocator)
{
    SkeletonMask* mask = allocator.Construct<SkeletonMask>();
    if (!mask)
        return nullptr;
    if (count)
    {
        SkeletonMaskElement* copy = allocator.ConstructArray<SkeletonMaskElement>(count);
        if (!copy)
        {
            allocator.Deallocate(mask);
            return nullptr;
        }
        memcpy(static_cast<void*>(copy), elements, sizeof(SkeletonMaskElement) * count);
        mask->m_Data.Set(copy);
    }
    mask->m_Count = count;
    return mask;
}

void FreeSkeletonMask(SkeletonMask* mask, memory::Allocator& allocator)
{
    if (!mask)
        return;
    if (!mask->m_Data.IsNull())
        allocator.Deallocate(mask->m_Data.Get());
    allocator.Deallocate(mask);
}

// Logs the first problem found and returns false. The array checks come first because the loop
// reads the nodes; once it passes, each parent and axes index can be followed without further
// tests.
bool ValidateSkeleton(const Skeleton& skeleton, const char* what)
{
    if (skeleton.m_NodeCount && (skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull()))
    {
        ErrorStringFormat("The %s skeleton has %u nodes but no node array.", what, skeleton.m_NodeCount);
        return false;
    }
    if (skeleton.m_AxesCount && skeleton.m_AxesArray.IsNull())
    {
        ErrorStringFormat("The %s skeleton has %u axes but no axes array.", what, skeleton.m_AxesCount);
        return false;
    }
    for (uint32_t i = 0; i < skeleton.m_NodeCount; ++i)
    {
        const Node& node = skeleton.m_Node[i];
        // Node 0 is the one root: whole-skeleton walks read every other node's parent unchecked.
        const bool parentOk = i == 0 ? node.m_ParentId == -1 : (node.m_ParentId >= 0 && node.m_ParentId < static_cast<int32_t>(i));
        if (!parentOk)
        {
            ErrorStringFormat("The %s skeleton's node %u has parent %d, which does not precede it.", what, i, node.m_ParentId);
            return false;
        }
        // -1 means no axes, and is the only value accepted when the skeleton has none.
        if (node.m_AxesId < -1 || node.m_AxesId >= static_cast<int32_t>(skeleton.m_AxesCount))
        {
            ErrorStringFormat("The %s skeleton's node %u refers to axes %d of %u.", what, i, node.m_AxesId, skeleton.m_AxesCount);
            return false;
        }
    }
    return true;
}

// A pose larger than the skeleton is accepted, and an empty one passes for a skeleton without
// nodes.
bool ValidatePose(const SkeletonPose& pose, const Skeleton& skeleton, const char* what)
{
    if (pose.m_Count < skeleton.m_NodeCount || (pose.m_Count && pose.m_X.IsNull()))
    {
        ErrorStringFormat("The %s pose holds %u entries for a skeleton of %u nodes.", what, pose.m_Count, skeleton.m_NodeCount);
        return false;
    }
    return true;
}

// Accepts -1 for an unmapped entry and otherwise requires an index below targetCount. Two entries
// with the same target are not refused.
bool ValidateNodeMap(const int32_t* map, uint32_t count, uint32_t targetCount, const char* what)
{
    if (count && !map)
    {
        ErrorStringFormat("The %s map has %u entries but no array.", what, count);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        if (map[i] < -1 || map[i] >= static_cast<int32_t>(targetCount))
        {
            ErrorStringFormat("The %s map's entry %u names node %d of %u.", what, i, map[i], targetCount);
            return false;
        }
    return true;
}

// With a node count of 0 the whole-skeleton walks return at once and never reach the null arrays.
// The axes keep what was read.
void RefuseSkeletonCounts(Skeleton& skeleton, uint32_t, uint32_t)
{
    skeleton.m_NodeCount = 0;
    skeleton.m_Node.Set(nullptr);
    skeleton.m_ID.Set(nullptr);
}
} // namespace kinetra
