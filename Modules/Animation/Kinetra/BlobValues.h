#pragma once
// The vector values and the transform of the runtime's blobs. float3 and float4 are both four-lane,
// 16-aligned values; a float3's fourth lane carries no meaning and stored forms hold only x, y, z. The
// blob image kinds copy all four lanes, so an image is a byte copy of the memory.
#include <cstdint>
#include <type_traits>

#include "Runtime/Serialization/Transfer/BlobWrite.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

namespace kinetra
{
// Meta flag of every "float3", "float4" and "Vector2f" node.
constexpr TransferMetaFlags kVectorMetaFlag = 0x200000;

// The kinds that lay records out as they are in memory rather than as the stored stream.
template<class TransferFunction>
constexpr bool kIsBlobImageTransfer = std::is_same_v<TransferFunction, BlobWriter> || std::is_same_v<TransferFunction, BlobSize>;

struct alignas(16) float3
{
    ORVIX_DECLARE_SERIALIZE(float3)
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        if constexpr (kIsBlobImageTransfer<TransferFunction>)
            transfer.Transfer(w, "w");
    }
};

struct alignas(16) float4
{
    ORVIX_DECLARE_SERIALIZE(float4)
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

constexpr float3 MakeFloat3(float x, float y, float z, float w = 0.0f) { return float3{x, y, z, w}; }
constexpr float4 MakeFloat4(float x, float y, float z, float w) { return float4{x, y, z, w}; }
constexpr float4 IdentityQuaternion() { return float4{0.0f, 0.0f, 0.0f, 1.0f}; }

// Translation, rotation quaternion (x, y, z, w) and scale. A default xform is the identity.
struct alignas(16) xform
{
    ORVIX_DECLARE_SERIALIZE(xform)
    float3 t = float3{0.0f, 0.0f, 0.0f, 0.0f};
    float4 q = float4{0.0f, 0.0f, 0.0f, 1.0f};
    float3 s = float3{1.0f, 1.0f, 1.0f, 1.0f};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(t, "t", kVectorMetaFlag);
        transfer.Transfer(q, "q", kVectorMetaFlag);
        transfer.Transfer(s, "s", kVectorMetaFlag);
    }
};

// A fixed-capacity array embedded in its record: all N entries always exist, and the stored form carries
// a count that readers clamp to N.
template<class T>
struct StaticArrayRef
{
    typedef T value_type;
    T* data;
    uint32_t capacity;
};

// Fields of vector type go through these so their nodes carry the vector flag in every kind.
template<class TransferFunction>
void TransferVector(TransferFunction& transfer, float3& value, const char* name) { transfer.Transfer(value, name, kVectorMetaFlag); }
template<class TransferFunction>
void TransferVector(TransferFunction& transfer, float4& value, const char* name) { transfer.Transfer(value, name, kVectorMetaFlag); }

template<class TransferFunction, class T, size_t N>
void TransferStaticArray(TransferFunction& transfer, T (&array)[N], const char* name)
{
    if constexpr (kIsBlobImageTransfer<TransferFunction>)
    {
        for (T& element : array)
            transfer.Transfer(element, "data");
    }
    else
    {
        StaticArrayRef<T> ref{array, static_cast<uint32_t>(N)};
        transfer.Transfer(ref, name);
    }
}
} // namespace kinetra

template<class T>
struct SerializeTraits<kinetra::StaticArrayRef<T>>
{
    static const char* GetTypeString(const kinetra::StaticArrayRef<T>*) { return "staticvector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(kinetra::StaticArrayRef<T>& data, TransferFunction& transfer) { transfer.TransferStaticArray(data.data, data.capacity); }
};
