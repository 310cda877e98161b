/*
 * Plain value types for two-dimensional layout, with the arithmetic on them. A Rect is a corner
 * plus a size that may be negative; the hit test, the union and the bounding box read it through
 * the Min and Max accessors, which sort the edges, while equality compares the stored fields.
 * Transforms chain in reading order through Concat, and ApplyToRect uses Apply to turn a
 * transformed rectangle back into an upright one. Orientation numbers double as bit positions in
 * the supported-orientation masks.
 */
#pragma once
// Points, sizes, rectangles, edge insets and affine transforms in points (doubles), top-left origin.
#include <cmath>

namespace host
{
struct Point
{
    double x = 0, y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
};

struct Size
{
    double width = 0, height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

struct Rect
{
    Point origin;
    Size size;
    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    // A negative width runs leftwards from the origin: Rect(10, 0, -4, 5) has MinX 6 and MaxX 10.
    double MinX() const { return std::fmin(origin.x, origin.x + size.width); }
    double MinY() const { return std::fmin(origin.y, origin.y + size.height); }
    double MaxX() const { return std::fmax(origin.x, origin.x + size.width); }
    double MaxY() const { return std::fmax(origin.y, origin.y + size.height); }
    double MidX() const { return origin.x + size.width / 2; }
    double MidY() const { return origin.y + size.height / 2; }
    // Half-open: the left and top edges are inside, the right and bottom edges outside, so a point
    // on the border of two adjoining rectangles belongs to one of them. A rectangle without width
    // or height contains nothing.
    bool Contains(Point p) const { return p.x >= MinX() && p.x < MaxX() && p.y >= MinY() && p.y < MaxY(); }
    bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// An empty rectangle still counts through its origin: the union of Rect() and Rect(10, 10, 5, 5)
// is (0, 0, 15, 15).
inline Rect RectUnion(const Rect& a, const Rect& b)
{
    double x0 = std::fmin(a.MinX(), b.MinX()), y0 = std::fmin(a.MinY(), b.MinY());
    double x1 = std::fmax(a.MaxX(), b.MaxX()), y1 = std::fmax(a.MaxY(), b.MaxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

struct EdgeInsets
{
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets& o) const { return top == o.top && left == o.left && bottom == o.bottom && right == o.right; }
    bool operator!=(const EdgeInsets& o) const { return !(*this == o); }
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform
{
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform Identity() { return {}; }
    static AffineTransform Rotation(double radians)
    {
        double s = std::sin(radians), co = std::cos(radians);
        // Exact zeros for right angles keep rotated sizes exact.
        if (std::fabs(s) < 1e-12)
            s = 0;
        if (std::fabs(co) < 1e-12)
            co = 0;
        // A quarter turn gives {0, 1, -1, 0}, which takes (1, 0) to (0, 1): clockwise on screen,
        // since y points down.
        return {co, s, -s, co, 0, 0};
    }
    static AffineTransform Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform Scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

    bool IsIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    // t1.Concat(t2): t1 applied first, then t2.
    AffineTransform Concat(const AffineTransform& t2) const
    {
        // Order matters: Scale(2, 2).Concat(Translation(10, 0)) takes x = 1 to 12, while the
        // reverse order takes it to 22.
        return {a * t2.a + b * t2.c, a * t2.b + b * t2.d, c * t2.a + d * t2.c, c * t2.b + d * t2.d, tx * t2.a + ty * t2.c + t2.tx,
                tx * t2.b + ty * t2.d + t2.ty};
    }
    // A singular transform is returned unchanged, as the platform does.
    AffineTransform Invert() const
    {
        double det = a * d - b * c;
        if (det == 0)
            return *this;
        // With a = 2, d = 4 and tx = 10, det is 8 and the new tx is -40 / 8 = -5, so x = 12 goes
        // back to 12 / 2 - 5 = 1.
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }
    Point Apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The translation is left out, as a size has no position. Signs are kept: a quarter turn makes
    // 320 x 480 into -480 x 320.
    Size ApplyToSize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    bool operator==(const AffineTransform& o) const { return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty; }
    bool operator!=(const AffineTransform& o) const { return !(*this == o); }
};

// Bounding box of the rectangle under the transform.
inline Rect ApplyToRect(const AffineTransform& t, const Rect& r)
{
    // All four corners are needed, because a rotation can make any of them the outermost. A
    // quarter turn of Rect(0, 0, 320, 480) gives (-480, 0, 480, 320).
    Point p[4] = {t.Apply({r.MinX(), r.MinY()}), t.Apply({r.MaxX(), r.MinY()}), t.Apply({r.MinX(), r.MaxY()}), t.Apply({r.MaxX(), r.MaxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p)
    {
        x0 = std::fmin(x0, q.x);
        x1 = std::fmax(x1, q.x);
        y0 = std::fmin(y0, q.y);
        y1 = std::fmax(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// Interface orientations and their supported-orientation mask bits (bit n for orientation n).
enum InterfaceOrientation : int
{
    kOrientationUnknown = 0,
    kOrientationPortrait = 1,
    kOrientationPortraitUpsideDown = 2,
    kOrientationLandscapeRight = 3,
    kOrientationLandscapeLeft = 4
};
constexpr unsigned OrientationMaskBit(int orientation)
{
    // Orientation 3 gives 8. The range check also keeps negative or oversized numbers out of the
    // shift, where they would be undefined.
    return orientation >= 1 && orientation <= 4 ? 1u << orientation : 0u;
}
constexpr unsigned kOrientationMaskAll = 2 | 4 | 8 | 16;
constexpr unsigned kOrientationMaskAllButUpsideDown = 2 | 8 | 16;
inline bool IsLandscape(int orientation)
{
    return orientation == kOrientationLandscapeLeft || orientation == kOrientationLandscapeRight;
}
} // namespace host
