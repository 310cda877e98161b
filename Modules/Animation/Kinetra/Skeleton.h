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
    int32_t m_AxesId = -1;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParentId, "m_ParentId");
        transfer.Transfer(m_AxesId, "m_AxesId");
    }
};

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
        transfer.Transfer(m_Limit, "m_Limit");
        transfer.Transfer(m_Length, "m_Length");
        transfer.Transfer(m_Type, "m_Type");
    }
};

struct Skeleton
{
    ORVIX_DECLARE_SERIALIZE(Skeleton)
    uint32_t m_NodeCount = 0; // shared by m_Node and m_ID
    OffsetPtr<Node> m_Node;
    OffsetPtr<uint32_t> m_ID;
    uint32_t m_AxesCount = 0;
    OffsetPtr<Axes> m_AxesArray;

    // Defined in SkeletonTransfer.h: the two node arrays carry their own stored counts, which must agree.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct SkeletonPose
{
    ORVIX_DECLARE_SERIALIZE(SkeletonPose)
    uint32_t m_Count = 0;
    OffsetPtr<xform> m_X;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferOffsetPtrArray(transfer, m_X, m_Count, "m_X"); }
};
} // namespace kinetra
