#pragma once
// Quaternion normalisation by an inverse square root estimate refined by two Newton steps. The estimate is
// computed in software from the exponent and the leading mantissa bits, so the result has the same bits on
// every machine, unlike a processor's own estimate instruction.
#include "Modules/Animation/Kinetra/BlobValues.h"

namespace kinetra
{
// 1 / sqrt(x) of a positive normal x to about 2^-8.
float InverseSqrtEstimate(float x);
// The estimate's 256 steps, indexed by the exponent's parity (bit 7) and the seven leading mantissa bits,
// for vector forms of InverseSqrtEstimate.
const float* InverseSqrtSteps();

// q scaled by its refined inverse length; a zero, tiny or overflowing q has no direction and gives the
// identity.
inline float4 RefinedNormalize(const float4& q)
{
    const float squared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(squared > 1e-30f) || !(squared < INFINITY))
        return IdentityQuaternion();
    const float halfSquared = 0.5f * squared;
    float r = InverseSqrtEstimate(squared);
    r = r * (1.5f - halfSquared * r * r);
    r = r * (1.5f - halfSquared * r * r);
    return float4{q.x * r, q.y * r, q.z * r, q.w * r};
}
} // namespace kinetra
