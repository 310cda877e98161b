/*
 * Holds a box in two equivalent forms and converts between them. Each conversion goes through the
 * getters of the source type, and nothing checks or reorders the components, so a malformed box
 * stays malformed in the other form.
 */
#pragma once
// Axis-aligned boxes: centre and half-size extent (the stored and managed form), or minimum and maximum.
#include <cstddef>

#include "Runtime/Foundation/Math/Vector3.h"

struct AABB
{
    Vector3f m_Center;
    Vector3f m_Extent; // half sizes, never negative

    constexpr AABB() {}
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}

    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }
};

inline constexpr AABB ZeroAABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));

struct MinMaxBox
{
    Vector3f m_Min;
    Vector3f m_Max;

    constexpr MinMaxBox() {}
    constexpr MinMaxBox(const Vector3f& min, const Vector3f& max) : m_Min(min), m_Max(max) {}

    Vector3f GetCenter() const { return (m_Min + m_Max) * 0.5f; }
    // Needs m_Min <= m_Max on each axis, or the extent turns negative, which AABB does not allow.
    // Minimum 1 and maximum 5 give centre 3 and extent 2.
    Vector3f GetExtent() const { return (m_Max - m_Min) * 0.5f; }
};

static_assert(sizeof(AABB) == 24 && offsetof(AABB, m_Extent) == 12, "AABB is centre then extent");
static_assert(sizeof(MinMaxBox) == 24 && offsetof(MinMaxBox, m_Max) == 12, "MinMaxBox is minimum then maximum");

inline AABB MinMaxBoxToAABB(const MinMaxBox& box)
{
    return AABB(box.GetCenter(), box.GetExtent());
}

inline MinMaxBox AABBToMinMaxBox(const AABB& box)
{
    return MinMaxBox(box.GetMin(), box.GetMax());
}
