/*
 * Answers overlap, containment and intersection questions about boxes, spheres, planes, frusta,
 * polygons and rays, and keeps nothing between calls. A plane keeps the side its normal points to:
 * box and sphere tests reject a volume only when it lies wholly behind one plane, so a volume near
 * a frustum edge can pass while it is outside. The frustum routines share one corner order, near
 * face first, so corners i and i + 4 are the two ends of one side edge. Polygon clipping rests on
 * the segment and plane intersection, and the frustum and box intersection is built from repeated
 * clipping plus a ray exit test.
 */
#include "Runtime/GfxDevice/utilities/GeometryTests.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Elements are stored column after column, so column c starts at index c * 4. Column 3 holds the
// translation, and the fourth element of a column is dropped.
Vector3f Column(const Matrix4x4f& m, int c)
{
    return Vector3f(m[c * 4], m[c * 4 + 1], m[c * 4 + 2]);
}

// The fourth row is ignored and nothing is divided by w, so this suits affine matrices only. The
// projecting routines further down compute all four rows themselves.
Vector3f AffinePoint(const Matrix4x4f& m, const Vector3f& p)
{
    return Column(m, 0) * p.x + Column(m, 1) * p.y + Column(m, 2) * p.z + Column(m, 3);
}

// Half the length of the box's shadow on the normal. With n = (0.6, 0.8, 0) and extent (1, 2, 5)
// it is 0.6 + 1.6 + 0 = 2.2, the reach of the corner farthest along n.
float PlaneBoxRadius(const Vector3f& n, const Vector3f& extent)
{
    return std::fabs(n.x) * extent.x + std::fabs(n.y) * extent.y + std::fabs(n.z) * extent.z;
}

// Centre distance plus radius is the distance of the box's foremost corner. When even that corner
// is behind the plane, so is the whole box; a box that just touches the plane is not outside.
bool BoxOutsidePlane(const AABB& box, const Plane& plane)
{
    return plane.GetDistanceToPoint(box.m_Center) + PlaneBoxRadius(plane.normal, box.m_Extent) < 0.0f;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Expands along the first row; the arguments are the matrix read row by row.
double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Determinant of four rows (r0..r3 per row).
double Det4(const double m[4][4])
{
    double result = 0;
    for (int c = 0; c < 4; ++c)
    {
        // The minor is what stays of rows 1 to 3 once column c is left out, collected row by row
        // as Det3 expects it.
        double minor[9];
        int k = 0;
        for (int r = 1; r < 4; ++r)
            for (int cc = 0; cc < 4; ++cc)
                if (cc != c)
                    minor[k++] = m[r][cc];
        const double sign = (c & 1) ? -1.0 : 1.0;
        result += sign * m[0][c] * Det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6], minor[7], minor[8]);
    }
    return result;
}
} // namespace

// Sums the squared excess beyond the half size on each axis, so a point inside or on the box gives
// 0. With centre 0 and extent 2 on x, a point at x = 5 exceeds by 3 and adds 9.
float SqrDistancePointToAABB(const Vector3f& point, const AABB& box)
{
    float sum = 0;
    for (int i = 0; i < 3; ++i)
    {
        const float excess = std::max(0.0f, std::fabs(point[i] - box.m_Center[i]) - box.m_Extent[i]);
        sum += excess * excess;
    }
    return sum;
}

void GetAABBCorners(const AABB& box, Vector3f corners[8])
{
    // Bits 0, 1 and 2 of the index pick the positive side on x, y and z: corner 5 is +x, -y, +z.
    // This differs from the frustum corner order.
    for (int i = 0; i < 8; ++i)
        corners[i] = box.m_Center + Vector3f((i & 1) ? box.m_Extent.x : -box.m_Extent.x, (i & 2) ? box.m_Extent.y : -box.m_Extent.y,
            (i & 4) ? box.m_Extent.z : -box.m_Extent.z);
}

// Gets the enclosing box without visiting corners: the new half size on an axis is the sum of the
// old half sizes weighted by the absolute matrix row. A quarter turn about z simply swaps the x
// and y extents.
void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    // The copy lets out be the same object as box; otherwise the new centre and the first extents
    // would spoil the values still to be read.
    const AABB in = box;
    out.m_Center = AffinePoint(m, in.m_Center);
    for (int r = 0; r < 3; ++r)
        out.m_Extent[r] = std::fabs(m.Get(r, 0)) * in.m_Extent.x + std::fabs(m.Get(r, 1)) * in.m_Extent.y + std::fabs(m.Get(r, 2)) * in.m_Extent.z;
}

void TransformMinMaxBoxByCorners(const MinMaxBox& box, const Matrix4x4f& m, MinMaxBox& out)
{
    // The corners come from the box's own minimum and maximum: an empty box has no centre to start from.
    MinMaxBox result(Vector3f(kInf, kInf, kInf), Vector3f(-kInf, -kInf, -kInf));
    // The result starts inverted, so the first corner sets both limits and the later ones can only
    // widen them. The output is written after the loop, which lets it be the input box.
    for (int i = 0; i < 8; ++i)
    {
        const Vector3f c((i & 1) ? box.m_Max.x : box.m_Min.x, (i & 2) ? box.m_Max.y : box.m_Min.y, (i & 4) ? box.m_Max.z : box.m_Min.z);
        const Vector3f p = AffinePoint(m, c);
        result.m_Min = Min(result.m_Min, p);
        result.m_Max = Max(result.m_Max, p);
    }
    out = result;
}

void TransformAABBByCorners(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    MinMaxBox result;
    TransformMinMaxBoxByCorners(AABBToMinMaxBox(box), m, result);
    out = MinMaxBoxToAABB(result);
}

// Limits are inclusive: a box that shares a face with b, or equals it, is inside.
bool AABBInsideAABB(const AABB& a, const AABB& b)
{
    const Vector3f amin = a.GetMin(), amax = a.GetMax(), bmin = b.GetMin(), bmax = b.GetMax();
    for (int i = 0; i < 3; ++i)
        if (amin[i] < bmin[i] || amax[i] > bmax[i])
            return false;
    return true;
}

// Boxes overlap when their centres are closer than the summed half sizes on all three axes.
// Strict, so boxes that only touch do not count: centres 2 apart with extents 1 and 1 fail on 2 <
// 2. The negated comparison also makes a NaN answer false.
bool AABBsOverlap(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) < a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

// The same test with touching allowed: centres 2 apart with extents 1 and 1 overlap here.
bool AABBsOverlapInclusive(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) <= a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

// Touching boxes count as overlapping, as in the inclusive AABB test.
bool MinMaxBoxesOverlap(const MinMaxBox& a, const MinMaxBox& b)
{
    for (int i = 0; i < 3; ++i)
        if (a.m_Min[i] > b.m_Max[i] || a.m_Max[i] < b.m_Min[i])
            return false;
    return true;
}

// When the boxes are apart, out keeps its old value. Boxes that touch give true and a box of zero
// thickness on that axis.
bool IntersectMinMaxBoxes(const MinMaxBox& a, const MinMaxBox& b, MinMaxBox& out)
{
    if (!MinMaxBoxesOverlap(a, b))
        return false;
    out = MinMaxBox(Max(a.m_Min, b.m_Min), Min(a.m_Max, b.m_Max));
    return true;
}

// Compares squares to save a root. The test is strict, so a sphere that only touches the box, or
// has radius 0, does not overlap.
bool SphereOverlapsAABB(const AABB& box, const Sphere& sphere)
{
    return SqrDistancePointToAABB(sphere.center, box) < sphere.radius * sphere.radius;
}

// Picks the cheapest method the transform flags allow. With bit 2 set, the box is measured in the
// sphere's space, which copes with columns of different length and with skew. Other non-zero flags
// rely on one scale for all columns, and zero relies on unit columns; both bring the sphere into
// the box's space instead.
bool SphereOverlapsTransformedAABB(const AABB& box, const Matrix4x4f& m, uint32_t transformFlags, const Sphere& sphere)
{
    if (transformFlags & 2)
    {
        const Vector3f d = sphere.center - AffinePoint(m, box.m_Center);
        // A box centre within the sphere settles it before the axes are worked out.
        if (SqrMagnitude(d) < sphere.radius * sphere.radius)
            return true;
        Vector3f axes[3];
        float lengths[3];
        for (int i = 0; i < 3; ++i)
        {
            axes[i] = Column(m, i);
            lengths[i] = Magnitude(axes[i]);
            // A column of zero length stays a zero vector, which avoids a division by zero. The
            // box then has no thickness along it.
            if (lengths[i] > 0)
                axes[i] = axes[i] / lengths[i];
        }
        // The largest absolute cosine between two axes, over the pairs 0-1, 1-2 and 2-0; at most
        // 1e-4 counts as perpendicular.
        float skew = 0;
        for (int i = 0; i < 3; ++i)
            skew = std::max(skew, std::fabs(Dot(axes[i], axes[(i + 1) % 3])));
        const bool orthogonal = skew <= 1e-4f;
        Vector3f normals[3];
        if (!orthogonal)
        {
            // In a skewed box the face normals are no longer the edge directions. Row r of the
            // inverted axis matrix is perpendicular to the other two axes, which makes it the
            // normal of the faces that axis r crosses.
            Matrix4x4f basis = Matrix4x4f::identity;
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r)
                    basis.Get(r, c) = axes[c][r];
            Matrix4x4f inverse;
            // With a zero inverse the three normals become zero vectors, so the distances below
            // are 0 and a positive radius reports an overlap.
            if (!InvertAffineMatrix(basis, inverse))
                inverse = Matrix4x4f::zero;
            for (int r = 0; r < 3; ++r)
            {
                const Vector3f row(inverse.Get(r, 0), inverse.Get(r, 1), inverse.Get(r, 2));
                const float length = Magnitude(row);
                normals[r] = length <= 1e-5f ? Vector3f() : row / length;
            }
        }
        float v[3];
        for (int i = 0; i < 3; ++i)
        {
            // Half the box's thickness along the direction. In the skewed case column i alone
            // contributes, because the other two columns are perpendicular to normal i.
            const float h = orthogonal ? box.m_Extent[i] * lengths[i] : box.m_Extent[i] * Dot(Column(m, i), normals[i]);
            const Vector3f& direction = orthogonal ? axes[i] : normals[i];
            v[i] = std::max(0.0f, std::fabs(Dot(d, direction)) - std::fabs(h));
        }
        // Perpendicular excesses are the components of one distance vector, so their squares can
        // be added.
        if (orthogonal)
            return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < sphere.radius * sphere.radius;
        // Skewed normals are not perpendicular, so their squares cannot be added. The largest
        // excess never exceeds the true distance, which means a near miss at an edge may count as
        // an overlap but a real overlap is not lost.
        return std::max(v[0], std::max(v[1], v[2])) < sphere.radius;
    }
    // The reciprocal of the scale, taken from column 0 alone.
    const float s = transformFlags != 0 ? 1.0f / Magnitude(Column(m, 0)) : 1.0f;
    const Vector3f rel = sphere.center - Column(m, 3);
    // A dot product with a column rotates back but also multiplies by the scale, so dividing twice
    // is needed. At scale 2, an offset of 4 along column 0 gives a dot product of 8, times 0.25 is
    // 2 in box units; a radius of 1 becomes 0.5.
    const Vector3f local = Vector3f(Dot(Column(m, 0), rel), Dot(Column(m, 1), rel), Dot(Column(m, 2), rel)) * (s * s);
    const float radius = s * sphere.radius;
    return SqrDistancePointToAABB(local, box) < radius * radius;
}

// Plane p sits in slot p % 4 of group p / 4. The sphere fails once its centre is more than a
// radius behind a plane, so a sphere that straddles a plane passes. The count may be the plain
// one, not rounded to fours.
bool SphereInsidePlanesSoA(const Sphere& sphere, const PlaneGroupSoA* groups, int32_t planeCount)
{
    for (int32_t p = 0; p < planeCount; ++p)
    {
        const PlaneGroupSoA& g = groups[p / 4];
        const int l = p % 4;
        if (g.nx[l] * sphere.center.x + g.ny[l] * sphere.center.y + g.nz[l] * sphere.center.z + g.d[l] < -sphere.radius)
            return false;
    }
    return true;
}

// Stops at the first plane that has the box wholly behind it, so later planes are not evaluated.
bool AABBInsideFrustum(const AABB& box, const Plane planes[6])
{
    return !BoxOutsidePlane(box, planes[0]) && !BoxOutsidePlane(box, planes[1]) && !BoxOutsidePlane(box, planes[2]) && !BoxOutsidePlane(box, planes[3]) &&
        !BoxOutsidePlane(box, planes[4]) && !BoxOutsidePlane(box, planes[5]);
}

// Bit i of the mask selects planes[i]: mask 5 tests planes 0 and 2. A mask of 0 tests nothing and
// returns true.
bool AABBInsideMaskedPlanes(const AABB& box, const Plane* planes, uint32_t mask)
{
    int i = 0;
    // With bit 31 in the mask, bit <= mask holds for all bits; the shift past bit 31 gives 0, and
    // the check for 0 ends the loop.
    for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1, ++i)
        if ((mask & bit) && BoxOutsidePlane(box, planes[i]))
            return false;
    return true;
}

// Packs planes for AABBInsidePlanesSoA and returns the rounded count it takes. Six planes become
// 8, so groups must have room for 2 entries. A count of zero or less writes nothing.
int32_t PlanesToSoA(const Plane* planes, int32_t count, PlaneGroupSoA* groups)
{
    if (count <= 0)
        return 0;
    const int32_t rounded = (count + 3) / 4 * 4;
    for (int32_t i = 0; i < rounded; ++i)
    {
        // Spare slots repeat the last plane. A repeat cannot change the outcome, whereas unset
        // slots could reject a box.
        const Plane& p = planes[std::min(i, count - 1)];
        PlaneGroupSoA& g = groups[i / 4];
        g.nx[i % 4] = p.normal.x;
        g.ny[i % 4] = p.normal.y;
        g.nz[i % 4] = p.normal.z;
        g.d[i % 4] = p.distance;
    }
    return rounded;
}

// Sends the corners of the clip cube, with z from -1 to 1, back through the inverse matrix and
// divides by w.
void GetFrustumCornersFromInverseMatrix(const Matrix4x4f& m, Vector3f corners[8])
{
    static const float kClip[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    for (int i = 0; i < 8; ++i)
    {
        float r[4];
        for (int row = 0; row < 4; ++row)
            r[row] = m.Get(row, 0) * kClip[i][0] + m.Get(row, 1) * kClip[i][1] + m.Get(row, 2) * kClip[i][2] + m.Get(row, 3);
        // A w close to 0 has no usable quotient, so that corner becomes the zero vector.
        corners[i] = std::fabs(r[3]) <= 1e-7f ? Vector3f() : Vector3f(r[0], r[1], r[2]) / r[3];
    }
}

// Cuts the frustum between fractions a and b of its near-to-far edges: a = 0 and b = 0.25 keep the
// first quarter.
void GetFrustumSliceCorners(const Vector3f corners[8], Vector3f out[8], float a, float b)
{
    for (int i = 0; i < 4; ++i)
    {
        // Both ends are copied before either output is written, so out may be the same array as
        // corners.
        const Vector3f p = corners[i], q = corners[i + 4];
        out[i] = q * a + p * (1 - a);
        out[i + 4] = q * b + p * (1 - b);
    }
}

// Walks the edges and keeps the part in front of the plane; a vertex on the plane counts as in
// front. A triangle with one vertex behind becomes 4 vertices and adds 2 cap points. capCount is
// not reset here: the caller zeroes it and can gather the crossings of several polygons. The
// output must be a separate array, since vertices[0] is read again for the last edge.
bool ClipPolygonAgainstPlane(int32_t count, const Vector3f* vertices, const Plane& plane, uint8_t& outCount, Vector3f* outVertices,
    int32_t& capCount, Vector3f* capPoints)
{
    outCount = 0;
    if (count <= 2)
        return false;
    int32_t emitted = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const Vector3f& a = vertices[i];
        const Vector3f& b = vertices[(i + 1) % count];
        const bool aBehind = plane.GetDistanceToPoint(a) < 0, bBehind = plane.GetDistanceToPoint(b) < 0;
        Vector3f crossing;
        // An edge emits its end vertex, never its start, which the edge before it has already
        // dealt with. That keeps vertices from being emitted twice.
        if (!aBehind && !bBehind)
            outVertices[emitted++] = b;
        else if (!aBehind && bBehind)
        {
            // The intersection can refuse an edge nearly parallel to the plane even though its
            // ends lie on different sides. Then neither list gets a point.
            if (IntersectSegmentPlane(a, b, plane, crossing))
            {
                outVertices[emitted++] = crossing;
                capPoints[capCount++] = crossing;
            }
        }
        else if (aBehind && !bBehind)
        {
            if (IntersectSegmentPlane(a, b, plane, crossing))
            {
                outVertices[emitted++] = crossing;
                capPoints[capCount++] = crossing;
            }
            outVertices[emitted++] = b;
        }
    }
    outCount = static_cast<uint8_t>(emitted);
    return outCount != 0;
}

void GetClippedPolygonsProjectedBounds(const Vector3f* vertices, const int32_t* counts, int32_t polygonCount, const Plane& plane, const Matrix4x4f& m,
    MinMaxBox& bounds)
{
    constexpr int32_t kMaxPolygons = 64, kMaxClipped = 128;
    Vector3f clipped[kMaxClipped];
    // Clipping emits at most two vertices an edge (three for every two when the polygon is not convex).
    Vector3f polygon[2 * kMaxClipped], caps[kMaxClipped];
    int32_t total = 0;
    const Vector3f* next = vertices;
    // The step to the next polygon is in the loop header so that continue also takes it. A
    // negative count moves the pointer by nothing.
    for (int32_t i = 0; i < std::min(polygonCount, kMaxPolygons); next += std::max(counts[i], 0), ++i)
    {
        // An oversized polygon ends the gathering, and so does a full buffer below. What was
        // collected before still widens the bounds.
        if (counts[i] > kMaxClipped)
            break;
        uint8_t count = 0;
        int32_t capCount = 0;
        if (!ClipPolygonAgainstPlane(counts[i], next, plane, count, polygon, capCount, caps))
            continue;
        if (count > kMaxClipped - total)
            break;
        std::copy(polygon, polygon + count, clipped + total);
        total += count;
    }
    for (int32_t i = 0; i < total; ++i)
    {
        const Vector3f& v = clipped[i];
        float r[4];
        for (int row = 0; row < 4; ++row)
            r[row] = m.Get(row, 0) * v.x + m.Get(row, 1) * v.y + m.Get(row, 2) * v.z + m.Get(row, 3);
        const Vector3f p = std::fabs(r[3]) <= 1e-7f ? Vector3f() : Vector3f(r[0], r[1], r[2]) / r[3];
        bounds.m_Min = Vector3f(std::min(bounds.m_Min.x, p.x), std::min(bounds.m_Min.y, p.y), std::min(bounds.m_Min.z, p.z));
        bounds.m_Max = Vector3f(std::max(bounds.m_Max.x, p.x), std::max(bounds.m_Max.y, p.y), std::max(bounds.m_Max.z, p.z));
    }
    // Only x and y are limited, after the whole union is known; z keeps its projected range. The
    // limits also apply to what the caller put in bounds.
    bounds.m_Min.x = std::max(bounds.m_Min.x, -1.0f);
    bounds.m_Min.y = std::max(bounds.m_Min.y, -1.0f);
    bounds.m_Max.x = std::min(bounds.m_Max.x, 1.0f);
    bounds.m_Max.y = std::min(bounds.m_Max.y, 1.0f);
}

namespace
{
// One pass's polygons, packed: the working buffers hold 128 polygons and 256 vertices.
struct PolygonSet
{
    static constexpr int32_t kMaxPolygons = 128, kMaxVertices = 256;
    Vector3f vertices[kMaxVertices];
    int32_t first[kMaxPolygons];
    int32_t counts[kMaxPolygons];
    int32_t polygons = 0, total = 0;
    // Takes a polygon whole or not at all, so a refused one leaves the set unchanged and first,
    // counts and total still agree.
    bool Add(const Vector3f* v, int32_t n)
    {
        if (n <= 0 || polygons == kMaxPolygons || n > kMaxVertices - total)
            return false;
        std::copy(v, v + n, vertices + total);
        first[polygons] = total;
        counts[polygons++] = n;
        total += n;
        return true;
    }
};

// Where the ray from p along d leaves the box, when it is inside it at all.
bool RayLeavesBox(const Vector3f& p, const Vector3f& d, const MinMaxBox& box, Vector3f& exit)
{
    // Narrows the interval [near, far] of the ray that lies in the box, one axis at a time.
    // Starting near at 0 rejects a box that is entirely behind the origin.
    float near = 0.0f, far = 1e30f;
    const float origin[3] = {p.x, p.y, p.z}, direction[3] = {d.x, d.y, d.z};
    const float low[3] = {box.m_Min.x, box.m_Min.y, box.m_Min.z}, high[3] = {box.m_Max.x, box.m_Max.y, box.m_Max.z};
    for (int axis = 2; axis >= 0; --axis)
    {
        // A ray parallel to these two faces never crosses them, so it only has to start between
        // them; dividing by its tiny component would be meaningless.
        if (std::fabs(direction[axis]) <= 1e-10f)
        {
            if (origin[axis] < low[axis] || origin[axis] > high[axis])
                return false;
            continue;
        }
        float t0 = (low[axis] - origin[axis]) / direction[axis], t1 = (high[axis] - origin[axis]) / direction[axis];
        // A negative direction meets the high face first, so the two distances are put in order.
        if (t0 > t1)
            std::swap(t0, t1);
        near = std::max(near, t0);
        far = std::min(far, t1);
        if (near > far)
            return false;
    }
    // far counts in lengths of d, which need not be normalised.
    exit = p + d * far;
    return true;
}
} // namespace

// Treats the frustum as six quads and clips them by the box's six planes in turn, adding a cap
// polygon where a plane cuts the solid open. The points are appended to the array without clearing
// it. Faces share corners, so the same point can appear several times.
void GetFrustumBoxIntersectionPoints(const Vector3f corners[8], const Vector3f& direction, const MinMaxBox& box, dynamic_array<Vector3f>& points)
{
    // The normals point into the box. The first plane's distance is y - m_Min.y and the second's
    // is m_Max.y - y, both positive inside.
    const Plane planes[6] = {Plane(Vector3f(0, 1, 0), -box.m_Min.y), Plane(Vector3f(0, -1, 0), box.m_Max.y), Plane(Vector3f(1, 0, 0), -box.m_Min.x),
        Plane(Vector3f(-1, 0, 0), box.m_Max.x), Plane(Vector3f(0, 0, 1), -box.m_Min.z), Plane(Vector3f(0, 0, -1), box.m_Max.z)};
    static const int kFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {1, 5, 6, 2}, {4, 5, 1, 0}, {6, 7, 3, 2}};
    // One set is read while the other is filled, and they change roles after each plane.
    PolygonSet sets[2];
    PolygonSet* current = &sets[0];
    PolygonSet* next = &sets[1];
    for (const auto& face : kFaces)
    {
        const Vector3f quad[4] = {corners[face[0]], corners[face[1]], corners[face[2]], corners[face[3]]};
        current->Add(quad, 4);
    }
    // A pass's polygons hold at most 256 vertices; clipping one emits at most 3 for every 2 of its edges.
    Vector3f clipped[PolygonSet::kMaxVertices * 3 / 2 + 2], caps[PolygonSet::kMaxVertices + 1];
    for (int32_t k = 0; k < 6; ++k)
    {
        next->polygons = next->total = 0;
        int32_t capCount = 0;
        for (int32_t i = 0; i < current->polygons; ++i)
        {
            uint8_t count = 0;
            // The caps hold every crossing of a pass: each edge crosses the plane once at most.
            if (ClipPolygonAgainstPlane(current->counts[i], current->vertices + current->first[i], planes[k], count, clipped, capCount, caps))
                next->Add(clipped, count);
        }
        // Nothing of the frustum is left in front of this plane, so the two do not meet and points
        // stays as it was.
        if (next->polygons == 0)
            return;
        // The cap lets later planes cut through the opening too. After the last plane it is not
        // needed, because its points were also emitted as vertices of the clipped faces.
        if (k < 5 && capCount > 0)
            next->Add(caps, capCount);
        std::swap(current, next);
    }
    const Vector3f against = -direction;
    for (int32_t i = 0; i < current->total; ++i)
    {
        const Vector3f& p = current->vertices[i];
        points.push_back(p);
        Vector3f exit;
        if (RayLeavesBox(p, against, box, exit))
            points.push_back(exit);
    }
}

// Solves the sphere equation by ratios of determinants: a matrix per centre coordinate has that
// coordinate's column replaced by the squared length s. Points (0,0,0), (2,0,0), (0,2,0) and
// (0,0,2) give centre (1,1,1) and radius sqrt(3). The points must not share a plane, since da
// would then be 0. Doubles hold the products of squares with less loss.
void GetSphereThroughFourPoints(const Vector3f p[4], Vector3f& center, float& radius)
{
    double a[4][4], dx[4][4], dy[4][4], dz[4][4], c[4][4];
    for (int i = 0; i < 4; ++i)
    {
        const double x = p[i].x, y = p[i].y, z = p[i].z, s = x * x + y * y + z * z;
        const double ra[4] = {x, y, z, 1}, rx[4] = {s, y, z, 1}, ry[4] = {x, s, z, 1}, rz[4] = {x, y, s, 1}, rc[4] = {s, x, y, z};
        for (int k = 0; k < 4; ++k)
        {
            a[i][k] = ra[k];
            dx[i][k] = rx[k];
            dy[i][k] = ry[k];
            dz[i][k] = rz[k];
            c[i][k] = rc[k];
        }
    }
    const double da = Det4(a);
    const double cx = Det4(dx) * 0.5 / da, cy = Det4(dy) * 0.5 / da, cz = Det4(dz) * 0.5 / da;
    center = Vector3f(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz));
    radius = static_cast<float>(std::sqrt(cx * cx + cy * cy + cz * cz - Det4(c) / da));
}

// Works from corners 0, 3, 5 and 7 alone. It tries the sphere over the far diagonal 5-7, then the
// one over the near edge 0-3, and takes the sphere through all four only if neither holds the
// other two points.
void GetFrustumCornersBoundingSphere(const Vector3f corners[8], Vector3f& center, float& radius)
{
    const Vector3f p[4] = {corners[0], corners[3], corners[5], corners[7]};
    const Vector3f c1 = (p[2] + p[3]) * 0.5f;
    // r1 is a squared radius, to match SqrMagnitude; the root is taken once the sphere is
    // accepted.
    const float r1 = SqrMagnitude(p[2] - c1);
    if (SqrMagnitude(p[0] - c1) <= r1 && SqrMagnitude(p[1] - c1) <= r1)
    {
        center = c1;
        radius = std::sqrt(r1);
        return;
    }
    const Vector3f c2 = (p[0] + p[1]) * 0.5f;
    const float r2 = SqrMagnitude(p[0] - c2);
    if (SqrMagnitude(p[2] - c2) <= r2 && SqrMagnitude(p[3] - c2) <= r2)
    {
        center = c2;
        radius = std::sqrt(r2);
        return;
    }
    GetSphereThroughFourPoints(p, center, radius);
}

// The apex is the matrix position and the base lies distance along column 2. Half the base's side
// is distance / divisor: 10 and 2 give 5. The columns are not normalised, so a scale in the matrix
// also scales the pyramid. The divisor must not be 0.
void GetPyramidCorners(const Matrix4x4f& m, float distance, float divisor, Vector3f out[5])
{
    const float k = distance / divisor;
    const Vector3f t = Column(m, 3), right = Column(m, 0), up = Column(m, 1), forward = Column(m, 2) * distance;
    out[0] = t;
    out[1] = t - right * k - up * k + forward;
    out[2] = t + right * k - up * k + forward;
    out[3] = t + right * k + up * k + forward;
    out[4] = t - right * k + up * k + forward;
}

// Solves for the hit's weights u and v on the edges from a, then for the distance. Both sides of
// the triangle can be hit, as det may have either sign. t counts in lengths of the ray direction
// and is written only on a hit.
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float& t)
{
    const Vector3f e1 = b - a, e2 = c - a;
    const Vector3f p = Cross(ray.direction, e2);
    const float det = Dot(e1, p);
    // The ray runs nearly in the triangle's plane, or the triangle has almost no area; dividing by
    // det would blow up.
    if (std::fabs(det) < 1e-6f)
        return false;
    const Vector3f s = ray.origin - a;
    const float u = Dot(s, p) / det;
    if (u < 0 || u > 1)
        return false;
    const Vector3f q = Cross(s, e1);
    const float v = Dot(ray.direction, q) / det;
    // u + v <= 1 keeps the point on a's side of the edge between b and c.
    if (v < 0 || u + v > 1)
        return false;
    const float hit = Dot(e2, q) / det;
    if (hit < 0)
        return false;
    t = hit;
    return true;
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    float t;
    return IntersectRayTriangle(ray, a, b, c, t);
}

// Hits only from the front: the ray must run against the normal and start in front of the plane.
// With the plane y = 0, an origin at y = 4 and direction y = -2, t is -4 / -2 = 2. t can be
// overwritten although the answer is false, so it means something only on true.
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& t)
{
    const float denominator = Dot(plane.normal, ray.direction);
    if (denominator > 0 || std::fabs(denominator) <= 1e-6f)
        return false;
    t = (-Dot(plane.normal, ray.origin) - plane.distance) / denominator;
    return t > 0;
}

// Returns the nearest front hit and its plane, or -1 for both when there is none. On equal
// distances the earlier plane wins.
float RayNearestPlaneHit(const Ray& ray, const Plane* planes, int32_t count, int32_t& index)
{
    float best = -1;
    index = -1;
    for (int32_t i = 0; i < count; ++i)
    {
        float t;
        if (IntersectRayPlane(ray, planes[i], t) && (index < 0 || t < best))
        {
            best = t;
            index = i;
        }
    }
    return best;
}

// Both ends belong to the segment. The parallel check uses the unscaled difference of the ends, so
// a very short segment can be refused as well. point is written only on success.
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point)
{
    const Vector3f d = p1 - p0;
    const float m = Dot(plane.normal, d);
    if (std::fabs(m) <= 1e-6f)
        return false;
    const float t = (-Dot(plane.normal, p0) - plane.distance) / m;
    if (t < 0 || t > 1)
        return false;
    point = p0 + d * t;
    return true;
}

// Among the planes the point is behind, reports the depth under the one it is least behind.
// Distances -3, -1 and 2 give 1. With no such plane, or no planes at all, it is 0.
float PointPlanesPenetration(const Vector3f& point, const Plane* planes, int32_t count)
{
    bool found = false;
    float largest = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const float e = planes[i].GetDistanceToPoint(point);
        if (e < 0 && (!found || e > largest))
        {
            largest = e;
            found = true;
        }
    }
    return found ? -largest : 0.0f;
}

// The cross product's length is the area of the parallelogram on the two edges; corners on one
// line give 0.
float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return 0.5f * Magnitude(Cross(b - a, c - a));
}
