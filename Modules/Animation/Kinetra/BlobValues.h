#pragma once
// The vector values and the transform of the runtime's blobs. float3 and float4 are both four-lane,
// 16-aligned values; a float3's fourth lane carries no meaning and stored forms hold only x, y, z. The
// blob image kinds copy all four lanes, so an image is a byte copy of the memory.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "Modules/Animation/Kinetra/BlobTransfer.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

namespace kinetra
{
// Meta flag of every "float3", "float4" and "Vector2f" node.
constexpr TransferMetaFlags kVectorMetaFlag = 0x200000;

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

template<>
inline constexpr TransferMetaFlags kBlobElementMetaFlags<float3> = kVectorMetaFlag;
template<>
inline constexpr TransferMetaFlags kBlobElementMetaFlags<float4> = kVectorMetaFlag;
template<>
inline constexpr bool kBlobBlockReadable<float4> = true;
static_assert(sizeof(float4) == 16, "a float4 is stored as its four floats");

// Fields of vector type go through these so their nodes carry the vector flag in every kind, and the
// converting reader enters them as the blob's other compounds.
template<class TransferFunction>
void TransferVector(TransferFunction& transfer, float3& value, const char* name) { TransferBlobRecord(transfer, value, name, kVectorMetaFlag); }
template<class TransferFunction>
void TransferVector(TransferFunction& transfer, float4& value, const char* name) { TransferBlobRecord(transfer, value, name, kVectorMetaFlag); }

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
        TransferVector(transfer, t, "t");
        TransferVector(transfer, q, "q");
        TransferVector(transfer, s, "s");
    }
};

// Four-lane arithmetic shared by the runtime's operations. Quaternions are (x, y, z, w); products are
// Hamilton products with the left operand applied last.
template<class V>
inline V Add(const V& a, const V& b) { return V{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
template<class V>
inline V Sub(const V& a, const V& b) { return V{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
template<class V>
inline V Mul(const V& a, const V& b) { return V{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
template<class V>
inline V Scale(const V& a, float k) { return V{a.x * k, a.y * k, a.z * k, a.w * k}; }
template<class V>
inline V Negate(const V& a) { return V{-a.x, -a.y, -a.z, -a.w}; }
template<class V>
inline float Dot4(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

inline float4 QuatMul(const float4& a, const float4& b)
{
    return float4{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline float4 QuatConj(const float4& q) { return float4{-q.x, -q.y, -q.z, q.w}; }
// b negated when its four-lane dot with a has the sign bit set (-0 included), so the two blend the short way.
inline float4 QuatAlign(const float4& a, const float4& b) { return std::signbit(Dot4(a, b)) ? Negate(b) : b; }
// A zero (or non-finite) quaternion has no direction; it normalises to the identity.
inline float4 QuatNormalize(const float4& q)
{
    const float lengthSquared = Dot4(q, q);
    if (!(lengthSquared > 0.0f) || !std::isfinite(lengthSquared))
        return IdentityQuaternion();
    return Scale(q, 1.0f / std::sqrt(lengthSquared));
}
// The rotation scaled by w about the same axis: (w x, w y, w z, q.w), normalised.
inline float4 QuatWeight(const float4& q, float w) { return QuatNormalize(float4{w * q.x, w * q.y, w * q.z, q.w}); }
inline float3 QuatRotate(const float4& q, const float3& v)
{
    // The sandwich keeps the fourth lane (times |q|^2), so all four lanes go through alike.
    const float4 p = QuatMul(QuatMul(q, float4{v.x, v.y, v.z, v.w}), QuatConj(q));
    return float3{p.x, p.y, p.z, p.w};
}
// Lane-wise 1 / v, 0 where |v| is below 1e-9.
inline float3 SafeReciprocal(const float3& v)
{
    auto r = [](float x) { return std::fabs(x) < 1e-9f ? 0.0f : 1.0f / x; };
    return float3{r(v.x), r(v.y), r(v.z), r(v.w)};
}

// Parent a applied to child b.
inline xform XformMul(const xform& a, const xform& b)
{
    xform r;
    r.t = Add(a.t, QuatRotate(a.q, Mul(a.s, b.t)));
    r.q = QuatMul(a.q, b.q);
    r.s = Mul(a.s, b.s);
    return r;
}
// The local transform of global g under parent a.
inline xform XformInvMul(const xform& a, const xform& g)
{
    xform r;
    const float3 inverseScale = SafeReciprocal(a.s);
    const float3 d = Sub(g.t, a.t);
    r.t = Mul(QuatRotate(QuatConj(a.q), d), inverseScale);
    r.q = QuatMul(QuatConj(a.q), g.q);
    r.s = Mul(g.s, inverseScale);
    return r;
}
} // namespace kinetra
