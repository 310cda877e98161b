#pragma once
// Plane as normal and distance: the signed distance of p is normal . p + distance; >= 0 is inside.
#include <cstddef>

#include "Runtime/Foundation/Math/Vector3.h"

struct Plane
{
    Vector3f normal; // not necessarily of unit length
    float distance;

    constexpr Plane() : distance(0.0f) {}
    constexpr Plane(const Vector3f& n, float d) : normal(n), distance(d) {}

    float GetDistanceToPoint(const Vector3f& p) const { return Dot(normal, p) + distance; }
};

// The plane scaled to a unit normal without overflow or underflow. Normal components within epsilon
// count as zero; a normal that is zero throughout (a far plane at infinity) becomes (0, 1, 0) with
// distance 0.
inline Plane PlaneNormalizeSafe(const Plane& p, float epsilon)
{
    float invLength = 0.0f;
    const Vector3f normal = NormalizeRobust(p.normal, invLength, epsilon);
    return Plane(normal, p.distance * invLength);
}

static_assert(sizeof(Plane) == 16 && offsetof(Plane, distance) == 12, "Plane is the normal then the distance");
