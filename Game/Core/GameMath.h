#pragma once
// The few scalar, vector and rotation helpers the game's components use, in the engine's conventions
// (Euler angles in degrees applied z, x, then y; interpolation factors clamped to [0, 1]).
#include <cmath>

#include "Managed/Engine/Core/ValueTypes.h"

namespace GameMath
{
using OrvixEngine::Quaternion;
using OrvixEngine::Vector3;

inline float Clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
// 1 for zero and positive values, -1 otherwise.
inline float Sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }
inline Vector3 Add(Vector3 a, Vector3 b) { return Vector3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 Scale(Vector3 a, float s) { return Vector3{a.x * s, a.y * s, a.z * s}; }
inline Vector3 Lerp(Vector3 a, Vector3 b, float t)
{
    t = Clamp01(t);
    return Vector3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
inline OrvixEngine::Color Lerp(OrvixEngine::Color a, OrvixEngine::Color b, float t)
{
    t = Clamp01(t);
    return OrvixEngine::Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
inline Quaternion Multiply(Quaternion a, Quaternion b)
{
    return Quaternion{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
        a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quaternion Euler(float x, float y, float z)
{
    const float k = 3.14159265358979f / 360.0f;
    const Quaternion qx{std::sin(x * k), 0, 0, std::cos(x * k)};
    const Quaternion qy{0, std::sin(y * k), 0, std::cos(y * k)};
    const Quaternion qz{0, 0, std::sin(z * k), std::cos(z * k)};
    return Multiply(qy, Multiply(qx, qz));
}
inline Quaternion Identity() { return Quaternion{0, 0, 0, 1}; }
// The yaw (degrees, in (-180, 180]) of a rotation about the vertical axis.
inline float Yaw(Quaternion q) { return std::atan2(2.0f * (q.w * q.y + q.x * q.z), 1.0f - 2.0f * (q.y * q.y + q.x * q.x)) * 57.2957795f; }
// The rotated forward axis (0, 0, 1).
inline Vector3 Forward(Quaternion q)
{
    return Vector3{2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)};
}
} // namespace GameMath
