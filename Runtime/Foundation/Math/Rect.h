/*
 * Holds an axis-aligned rectangle of four packed floats with edge, containment and exact equality
 * helpers.
 */
#pragma once
// Rectangle as x, y, width, height (stored as "x", "y", "width", "height"; the managed Rect matches).
#include <cstddef>

struct Rectf
{
    float x, y, width, height;

    constexpr Rectf() : x(0.0f), y(0.0f), width(0.0f), height(0.0f) {}
    constexpr Rectf(float inX, float inY, float inWidth, float inHeight) : x(inX), y(inY), width(inWidth), height(inHeight) {}

    float GetXMax() const { return x + width; }
    float GetYMax() const { return y + height; }
    // Half-open on both axes, so adjoining rectangles don't share an edge: Rectf(0, 0, 2, 2)
    // contains (0, 0) but not (2, 0), and zero width contains nothing.
    bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

inline bool operator==(const Rectf& a, const Rectf& b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }
inline bool operator!=(const Rectf& a, const Rectf& b) { return !(a == b); }

static_assert(sizeof(Rectf) == 16 && offsetof(Rectf, height) == 12, "Rectf is x, y, width, height");
