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

static_assert(sizeof(Plane) == 16 && offsetof(Plane, distance) == 12, "Plane is the normal then the distance");
