#pragma once

// The humanoid solve's own approximations of the trigonometric and power functions. Joint values,
// IK angles and twist weights are defined by these polynomials, not by the C library, so that a pose
// evaluates to the same bits on every compiler and machine (the library is built without FMA
// contraction for the same reason).

namespace kinetra
{
// These build on the runtime's polynomial arc tangent, FastAtan (RootMotion.h).
// Quadrant-aware arc tangent of n / d on top of FastAtan; (0, 0) gives 0.
float FastAtan2(float n, float d);
// asin(s) as atan(s / sqrt(1 - s^2)); s is expected in [-1, 1].
float FastAsin(float s);
// acos(x) as atan(sqrt(1 - x^2) / |x|), mirrored for negative x; x is expected in [-1, 1].
float FastAcos(float x);

// Sine and cosine through a polynomial in turns: the angle is reduced to a quarter turn around the
// nearest whole turn, so any finite angle is accepted.
float TurnCos(float radians);
float TurnSin(float radians);

// tan(angle / 2) after wrapping the angle into [-pi, pi) and clamping the half angle to +-halfClamp;
// sine and cosine from the turn polynomial.
float HalfAngleTangent(float angle, float halfClamp);

// log2 and exp2 of the IK pass's weight curve (a cubic in the mantissa, a quadratic in the fraction).
float FastLog2(float x);
float FastExp2(float y);
// x to the power p for x >= 0, through FastLog2 and FastExp2; 0 stays 0.
float FastPow(float x, float p);
}

#include <cmath>

#include "Modules/Animation/Kinetra/BlobValues.h"

namespace kinetra::humanoid
{
// Plain four-lane values for the humanoid solve's own arithmetic; quaternions are (x, y, z, w) with
// Hamilton products, left operand applied last.
struct V4
{
    float x, y, z, w;
};

inline V4 ToV4(const float4& v) { return {v.x, v.y, v.z, v.w}; }
inline V4 ToV4(const float3& v) { return {v.x, v.y, v.z, v.w}; }
inline float4 ToFloat4(V4 v) { return float4{v.x, v.y, v.z, v.w}; }
inline float3 ToFloat3(V4 v) { return float3{v.x, v.y, v.z, v.w}; }

inline V4 operator+(V4 a, V4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline V4 operator-(V4 a, V4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline V4 operator*(V4 a, float k) { return {a.x * k, a.y * k, a.z * k, a.w * k}; }
inline V4 Mul3(V4 a, V4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
inline float Dot3(V4 a, V4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Dot4(V4 a, V4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float Length3(V4 a) { return std::sqrt(Dot3(a, a)); }
inline V4 Cross(V4 a, V4 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }
inline V4 Conj(V4 q) { return {-q.x, -q.y, -q.z, q.w}; }
inline V4 QuatIdentity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

inline V4 QuatMul(V4 a, V4 b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// A zero (or non-finite-length) quaternion normalises to the identity, so degenerate input stays finite.
inline V4 Normalize(V4 q)
{
    const float n = Dot4(q, q);
    if (!(n > 0.0f) || !std::isfinite(n))
        return QuatIdentity();
    return q * (1.0f / std::sqrt(n));
}

inline V4 Normalize3(V4 v)
{
    const float n = Dot3(v, v);
    if (!(n > 0.0f) || !std::isfinite(n))
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const float k = 1.0f / std::sqrt(n);
    return {v.x * k, v.y * k, v.z * k, 0.0f};
}

// v rotated by the unit quaternion q (q v q*), lane 3 kept.
inline V4 Rotate(V4 q, V4 v)
{
    const V4 u{q.x, q.y, q.z, 0.0f};
    const V4 t = Cross(u, v) * 2.0f;
    const V4 r = v + t * q.w + Cross(u, t);
    return {r.x, r.y, r.z, v.w};
}

// The shortest rotation turning direction u onto v; opposite or zero directions give a finite result.
inline V4 ShortestRotation(V4 u, V4 v)
{
    const V4 c = Cross(u, v);
    return Normalize({c.x, c.y, c.z, Dot3(u, v) + Length3(u) * Length3(v)});
}

// Normalised interpolation along the shorter arc.
inline V4 Nlerp(V4 p, V4 q, float k)
{
    if (Dot4(p, q) < 0.0f)
        q = q * -1.0f;
    return Normalize(p + (q - p) * k);
}

// The rotated x axis of a quaternion: a bone's direction.
inline V4 BoneAxis(V4 q)
{
    return {1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.y + q.w * q.z), 2.0f * (q.x * q.z - q.w * q.y), 0.0f};
}
} // namespace kinetra::humanoid

namespace kinetra::humanoid
{
inline V4 Position(const xform& x) { return {x.t.x, x.t.y, x.t.z, 0.0f}; }
} // namespace kinetra::humanoid
