#pragma once
// Quantised geometry: every attribute, the index list and the skin packed into bit vectors of a width
// chosen by the compression level. The packed vectors serve compressed animation curves as well.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"

class Mesh;

// The packed bytes of a bit vector: a byte array, aligned after its array, that a converting reader takes
// whatever type name it was stored under.
struct PackedBitsData
{
    dynamic_array<uint8_t>& bytes;
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool kReadsAnyStoredType = true;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(bytes);
        transfer.Align();
    }
};

template<class TransferFunction>
void TransferPackedBits(TransferFunction& transfer, dynamic_array<uint8_t>& bytes)
{
    if constexpr (TransferFunction::IsBuildingTypeTree())
    {
        // Described over the bytes themselves, so the tree records where they live in the object.
        transfer.PushField("m_Data", PackedBitsData::GetTypeString(), &bytes, kNoTransferMetaFlags);
        transfer.TransferSTLStyleArray(bytes);
        transfer.Align();
        transfer.PopField();
    }
    else
    {
        PackedBitsData data{bytes};
        transfer.Transfer(data, "m_Data");
    }
}

// Values of m_BitSize bits each, written from their least significant bit into the lowest free bit. In memory
// the count and widths come first; the stream keeps the bytes ahead of the width.
struct PackedFloatVector
{
    uint32_t m_NumItems = 0;
    float m_Range = 0.0f;
    float m_Start = 0.0f;
    uint8_t m_BitSize = 0;
    dynamic_array<uint8_t> m_Data{kMemDynamicArray};

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Range, "m_Range");
        transfer.Transfer(m_Start, "m_Start");
        TransferPackedBits(transfer, m_Data);
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }

    // elementCount elements of components floats, stride bytes apart.
    void PackFloats(const float* source, uint32_t components, uint32_t stride, uint32_t elementCount, int32_t bits, bool adjustToRange);
    // Elements of components values from value firstItem on; elementCount -1: all. Reads nothing past
    // m_NumItems or the bytes held. Returns the elements written.
    uint32_t UnpackFloats(float* destination, uint32_t components, uint32_t stride, uint32_t firstItem, int32_t elementCount) const;
};

struct PackedIntVector
{
    uint32_t m_NumItems = 0;
    uint8_t m_BitSize = 0;
    dynamic_array<uint8_t> m_Data{kMemDynamicArray};

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        TransferPackedBits(transfer, m_Data);
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }

    void PackInts(const uint32_t* values, uint32_t count);
    void PackInts16(const uint16_t* values, uint32_t count);
    // The values the bytes hold, at most m_NumItems; the rest of destination is left.
    uint32_t UnpackInts(uint32_t* destination, uint32_t capacity) const;
};

// Unit rotations in 32 bits each: a 3-bit header names the largest component (and its sign), which is
// rebuilt from the other three, stored in 9, 10 and 10 bits.
struct PackedQuatVector
{
    uint32_t m_NumItems = 0;
    dynamic_array<uint8_t> m_Data{kMemDynamicArray};

    static const char* GetTypeString() { return "PackedBitVector"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        TransferPackedBits(transfer, m_Data);
        transfer.Align();
    }

    void PackQuaternions(const Quaternionf* quaternions, uint32_t count);
    // At most capacity rotations, never past the bytes held. Returns the rotations written.
    uint32_t UnpackQuaternions(Quaternionf* destination, uint32_t capacity) const;
};

// A rotation curve of an animation clip in packed form: key times in hundredths of a second as
// differences, the values as packed rotations and the slopes at 6 bits.
struct CompressedRotationCurve
{
    static constexpr bool kReadsAnyStoredType = true;
    static constexpr bool kFitsStoredCount = true;
    PackedIntVector m_Times;
    PackedQuatVector m_Values;
    PackedFloatVector m_Slopes;
    int32_t m_PreInfinity = 0;
    int32_t m_PostInfinity = 0;
    CoreString m_Path{kMemString};

    // Key times below 0 are shifted so that the earliest is 0.
    void Compress(const AnimationCurveQuaternion& curve, const CoreString& path);
    void Decompress(AnimationCurveQuaternion& curve, CoreString& path) const;
};

struct CompressedMesh
{
    PackedFloatVector m_Vertices;
    PackedFloatVector m_UV;
    PackedFloatVector m_Normals;
    PackedFloatVector m_Tangents;
    PackedIntVector m_Weights;
    PackedIntVector m_NormalSigns;
    PackedIntVector m_TangentSigns;
    PackedFloatVector m_FloatColors;
    PackedIntVector m_BoneIndices;
    PackedIntVector m_Triangles;
    uint32_t m_UVInfo = 0;

    static const char* GetTypeString() { return "CompressedMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_NormalSigns, "m_NormalSigns");
        transfer.Transfer(m_TangentSigns, "m_TangentSigns");
        transfer.Transfer(m_FloatColors, "m_FloatColors");
        transfer.Transfer(m_BoneIndices, "m_BoneIndices");
        transfer.Transfer(m_Triangles, "m_Triangles");
        transfer.Transfer(m_UVInfo, "m_UVInfo");
    }

    // Levels 1 to 3; a higher level compresses as 3.
    void Compress(const Mesh& mesh, uint32_t level);
    // False ("Corrupt compressed mesh" reported) with the mesh unchanged when the record is inconsistent.
    bool Decompress(Mesh& mesh) const;
};
