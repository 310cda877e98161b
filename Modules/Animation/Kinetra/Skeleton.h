/*
 * Declares the serialised records of a skeleton and its poses, which reach their arrays through
 * offset pointers with a count beside them. Nodes refer to parents and axes by index. Each record
 * lists its fields in a Transfer template that serves reading and writing alike; Skeleton's
 * differs between the two, because two arrays share a single count in memory but not in the stored
 * form.
 */
#pragma once
// The node hierarchy the runtime evaluates and a pose of it (one xform per node, in node order).
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"

namespace kinetra
{
struct Node
{
    ORVIX_DECLARE_SERIALIZE(Node)
    int32_t m_ParentId = -1; // index of the parent, always below the node's own; -1 for a root
    // Index into the skeleton's m_AxesArray, or -1 for a node without axes; ValidateSkeleton
    // refuses anything else.
    int32_t m_AxesId = -1;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParentId, "m_ParentId");
        transfer.Transfer(m_AxesId, "m_AxesId");
    }
};

// By default the minimum 1 lies above the maximum -1 on each axis, so a limit that was never
// filled in is an empty range and not [-1, 1].
struct Limit
{
    ORVIX_DECLARE_SERIALIZE(Limit)
    float3 m_Min = float3{1.0f, 1.0f, 1.0f, 0.0f};
    float3 m_Max = float3{-1.0f, -1.0f, -1.0f, 0.0f};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferVector(transfer, m_Min, "m_Min");
        TransferVector(transfer, m_Max, "m_Max");
    }
};

struct Axes
{
    ORVIX_DECLARE_SERIALIZE(Axes)
    float4 m_PreQ = float4{0.0f, 0.0f, 0.0f, 1.0f};
    float4 m_PostQ = float4{0.0f, 0.0f, 0.0f, 1.0f};
    // The fourth lane is 0 here, but NewSkeleton sets it to 1 in the axes it creates.
    float3 m_Sgn = float3{1.0f, 1.0f, 1.0f, 0.0f};
    Limit m_Limit;
    float m_Length = 1.0f;
    uint32_t m_Type = 3;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferVector(transfer, m_PreQ, "m_PreQ");
        TransferVector(transfer, m_PostQ, "m_PostQ");
        TransferVector(transfer, m_Sgn, "m_Sgn");
        TransferBlobRecord(transfer, m_Limit, "m_Limit");
        transfer.Transfer(m_Length, "m_Length");
        transfer.Transfer(m_Type, "m_Type");
    }
};

struct Skeleton
{
    ORVIX_DECLARE_SERIALIZE(Skeleton)
    uint32_t m_NodeCount = 0; // shared by m_Node and m_ID
    OffsetPtr<Node> m_Node;
    // Parallel to m_Node: entry i is the identifier of node i, by which FindNodeById matches nodes
    // between skeletons.
    OffsetPtr<uint32_t> m_ID;
    uint32_t m_AxesCount = 0;
    OffsetPtr<Axes> m_AxesArray;

    // The two node arrays carry their own stored counts, which must agree.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Carries its own count, which may exceed the skeleton's node count but must not fall below it;
// ValidatePose checks this.
struct SkeletonPose
{
    ORVIX_DECLARE_SERIALIZE(SkeletonPose)
    uint32_t m_Count = 0;
    OffsetPtr<xform> m_X;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferBlobArray(transfer, m_X, m_Count, "m_X"); }
};

// Leaves the skeleton empty after a read whose node and identifier counts differ.
void RefuseSkeletonCounts(Skeleton& skeleton, uint32_t nodeCount, uint32_t idCount);

template<class TransferFunction>
void Skeleton::Transfer(TransferFunction& transfer)
{
    static_assert(!kIsBlobImageTransfer<TransferFunction>, "skeletons are constants, never copied as images");
    if constexpr (TransferFunction::IsReading())
    {
        // Both arrays are read with local counts, and m_NodeCount is set only once they agree. The
        // axes are read before the comparison, so a mismatch does not change which fields are
        // consumed.
        uint32_t nodeCount = m_NodeCount;
        uint32_t idCount = m_NodeCount;
        const uint32_t storedNodes = TransferBlobArray(transfer, m_Node, nodeCount, "m_Node");
        const uint32_t storedIds = TransferBlobArray(transfer, m_ID, idCount, "m_ID");
        TransferBlobArray(transfer, m_AxesArray, m_AxesCount, "m_AxesArray");
        if (storedNodes != storedIds || nodeCount != idCount)
        {
            RefuseSkeletonCounts(*this, storedNodes, storedIds);
            blob_detail::Fail(transfer, "a skeleton whose node and identifier counts differ");
        }
        else
            m_NodeCount = nodeCount;
    }
    else
    {
        // The transfer may change the count it is given, so each array gets a fresh copy and
        // m_NodeCount stays as it was.
        uint32_t count = m_NodeCount;
        TransferBlobArray(transfer, m_Node, count, "m_Node");
        count = m_NodeCount;
        TransferBlobArray(transfer, m_ID, count, "m_ID");
        TransferBlobArray(transfer, m_AxesArray, m_AxesCount, "m_AxesArray");
    }
}
} // namespace kinetra
