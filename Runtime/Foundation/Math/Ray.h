#pragma once
// Ray as origin and direction (the managed Ray has the same layout).
#include <cstddef>

#include "Runtime/Foundation/Math/Vector3.h"

struct Ray
{
    Vector3f origin;
    Vector3f direction;

    constexpr Ray() {}
    constexpr Ray(const Vector3f& o, const Vector3f& d) : origin(o), direction(d) {}

    Vector3f GetPoint(float t) const { return origin + direction * t; }
};

static_assert(sizeof(Ray) == 24 && offsetof(Ray, direction) == 12, "Ray is the origin then the direction");
