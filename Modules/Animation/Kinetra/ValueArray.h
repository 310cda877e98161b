#pragma once
// Value arrays: the typed arrays every animated quantity travels in, the constant that lays them out
// entry by entry, and the per-value masks and weights of an evaluation.
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"

namespace kinetra
{
// Value type codes of ValueConstant::m_Type.
enum ValueType : uint32_t
{
    kFloatType = 1,
    kIntType = 3,
    kBoolType = 4,
    kPositionType = 6,
    kQuaternionType = 7,
    kScaleType = 8,
    kTriggerType = 9,
    kLastType = 10, // the type of a default-constructed entry: no storage
};

struct ValueConstant
{
    ORVIX_DECLARE_SERIALIZE(ValueConstant)
    uint32_t m_ID = 0;
    uint32_t m_Type = kLastType;
    uint32_t m_Index = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Index, "m_Index");
    }
};

struct ValueArrayConstant
{
    ORVIX_DECLARE_SERIALIZE(ValueArrayConstant)
    uint32_t m_Count = 0;
    OffsetPtr<ValueConstant> m_ValueArray;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferBlobArray(transfer, m_ValueArray, m_Count, "m_ValueArray"); }
};

struct ValueArray
{
    ORVIX_DECLARE_SERIALIZE(ValueArray)
    uint32_t m_PositionCount = 0;
    OffsetPtr<float3> m_PositionValues;
    uint32_t m_QuaternionCount = 0;
    OffsetPtr<float4> m_QuaternionValues;
    uint32_t m_ScaleCount = 0;
    OffsetPtr<float3> m_ScaleValues;
    uint32_t m_FloatCount = 0;
    OffsetPtr<float> m_FloatValues;
    uint32_t m_IntCount = 0;
    OffsetPtr<int32_t> m_IntValues;
    uint32_t m_BoolCount = 0;
    OffsetPtr<bool> m_BoolValues;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBlobArray(transfer, m_PositionValues, m_PositionCount, "m_PositionValues");
        TransferBlobArray(transfer, m_QuaternionValues, m_QuaternionCount, "m_QuaternionValues");
        TransferBlobArray(transfer, m_ScaleValues, m_ScaleCount, "m_ScaleValues");
        TransferBlobArray(transfer, m_FloatValues, m_FloatCount, "m_FloatValues");
        TransferBlobArray(transfer, m_IntValues, m_IntCount, "m_IntValues");
        TransferBlobArray(transfer, m_BoolValues, m_BoolCount, "m_BoolValues", true);
        transfer.Align();
    }
};

// One byte per value (1 written, 0 not); booleans and triggers have no mask.
struct ValueArrayMask
{
    uint32_t m_PositionCount = 0;
    OffsetPtr<uint8_t> m_PositionValues;
    uint32_t m_QuaternionCount = 0;
    OffsetPtr<uint8_t> m_QuaternionValues;
    uint32_t m_ScaleCount = 0;
    OffsetPtr<uint8_t> m_ScaleValues;
    uint32_t m_FloatCount = 0;
    OffsetPtr<uint8_t> m_FloatValues;
    uint32_t m_IntCount = 0;
    OffsetPtr<uint8_t> m_IntValues;
};

// Accumulated weight per value; integers come before floats here, unlike the mask.
struct ValueArrayWeight
{
    uint32_t m_PositionCount = 0;
    OffsetPtr<float> m_PositionValues;
    uint32_t m_QuaternionCount = 0;
    OffsetPtr<float> m_QuaternionValues;
    uint32_t m_ScaleCount = 0;
    OffsetPtr<float> m_ScaleValues;
    uint32_t m_IntCount = 0;
    OffsetPtr<float> m_IntValues;
    uint32_t m_FloatCount = 0;
    OffsetPtr<float> m_FloatValues;
};

// The position, rotation and scale value indices of one transform; -1 where it has no such value.
struct TransformTriple
{
    int32_t position = -1;
    int32_t rotation = -1;
    int32_t scale = -1;
};
} // namespace kinetra
