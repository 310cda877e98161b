/*
 * Checks box, sphere, plane, frustum, polygon and ray helpers against answers that can be worked
 * out by hand. The plane cases share one convention: a point is on the kept side when dot(normal,
 * point) + distance is not negative. Several inputs lie exactly on a boundary, because whether
 * touching counts as a hit differs between the helpers and callers depend on it. Where two helpers
 * answer the same question, their results are compared with each other. The tests keep no state
 * between them, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/GfxDevice/utilities/GeometryTests.h"

namespace
{
// The twelve values fill the upper three rows one column at a time: column 0 is (0.6, 0.8, 0) and
// column 3, the translation, is (4, -2, 7). The bottom row stays 0, 0, 0, 1 from the identity, so
// there is no perspective. The axes have unequal lengths, which makes a mixed-up row and column
// show in the result.
Matrix4x4f SomeAffine()
{
    Matrix4x4f m = Matrix4x4f::identity;
    const float values[12] = {0.6f, 0.8f, 0.0f, -1.6f, 1.2f, 0.5f, 0.3f, 0.0f, 2.0f, 4.0f, -2.0f, 7.0f};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            m.Get(r, c) = values[c * 3 + r];
    return m;
}

TEST(GeometryTest, BoxesOverlapAndTransform)
{
    // The boxes span x = -1..1 and 1..3, so they share only the face x = 1. The plain test rejects
    // that contact, while the inclusive and the min/max tests accept it.
    const AABB a(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    const AABB touching(Vector3f(2, 0, 0), Vector3f(1, 1, 1));
    EXPECT_FALSE(AABBsOverlap(a, touching));
    EXPECT_TRUE(AABBsOverlapInclusive(a, touching));
    EXPECT_TRUE(MinMaxBoxesOverlap(AABBToMinMaxBox(a), AABBToMinMaxBox(touching)));
    MinMaxBox cut;
    // The cut takes the larger minimum and the smaller maximum on each axis: max(-1, 0.5) = 0.5 in
    // x and min(1, 0.25) = 0.25 in y.
    EXPECT_TRUE(IntersectMinMaxBoxes(AABBToMinMaxBox(a), MinMaxBox(Vector3f(0.5f, -5, -5), Vector3f(9, 0.25f, 9)), cut));
    EXPECT_FLOAT_EQ(cut.m_Min.x, 0.5f);
    EXPECT_FLOAT_EQ(cut.m_Max.y, 0.25f);
    // The inner box spans x = 0..1 and shares faces with the outer one, which still counts as
    // inside.
    EXPECT_TRUE(AABBInsideAABB(AABB(Vector3f(0.5f, 0, 0), Vector3f(0.5f, 1, 1)), a));
    // The point is 2 past the box in x, level with it in y and 1 past it in z, so the squared
    // distance is 4 + 0 + 1 = 5.
    EXPECT_FLOAT_EQ(SqrDistancePointToAABB(Vector3f(3, 0, 2), a), 5.0f);

    Vector3f corners[8];
    GetAABBCorners(a, corners);
    EXPECT_FLOAT_EQ(corners[0].x, -1.0f);
    EXPECT_FLOAT_EQ(corners[5].x, 1.0f);
    // Corner order is part of the contract: index 5 is +x, -y, +z.
    EXPECT_FLOAT_EQ(corners[5].y, -1.0f);
    EXPECT_FLOAT_EQ(corners[5].z, 1.0f);

    // Both transforms agree without perspective.
    const AABB box(Vector3f(1, -2, 3), Vector3f(0.5f, 2, 1));
    // One result comes from the matrix rows and the other from transformed corners, so rounding
    // differs and the comparison needs a tolerance.
    AABB byRows, byCorners;
    TransformAABB(box, SomeAffine(), byRows);
    TransformAABBByCorners(box, SomeAffine(), byCorners);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(byRows.m_Center[i], byCorners.m_Center[i], 1e-4f);
        EXPECT_NEAR(byRows.m_Extent[i], byCorners.m_Extent[i], 1e-4f);
    }
}

TEST(GeometryTest, SpheresAndPlanes)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_FALSE(SphereOverlapsAABB(box, Sphere{Vector3f(3, 0, 0), 2.0f})); // exactly the radius away
    EXPECT_TRUE(SphereOverlapsAABB(box, Sphere{Vector3f(2.9f, 0, 0), 2.0f}));
    Matrix4x4f scaled = Matrix4x4f::identity;
    scaled[0] = 2.0f;
    scaled[12] = 10.0f;
    // Scale 2 and offset 10 put the box at x = 8..12. The sphere's centre is 0.5 beyond that face,
    // so radius 0.6 reaches it and 0.4 does not.
    EXPECT_TRUE(SphereOverlapsTransformedAABB(box, scaled, 2, Sphere{Vector3f(12.5f, 0, 0), 0.6f}));
    EXPECT_FALSE(SphereOverlapsTransformedAABB(box, scaled, 2, Sphere{Vector3f(12.5f, 0, 0), 0.4f}));
    Matrix4x4f moved = Matrix4x4f::identity;
    moved[12] = 10.0f;
    // The box now spans x = 9..11, which leaves the same gap of 0.5 under a pure translation.
    EXPECT_TRUE(SphereOverlapsTransformedAABB(box, moved, 0, Sphere{Vector3f(11.5f, 0, 0), 0.6f}));

    // The box's outermost point exactly on the plane is inside.
    const Plane onPlane(Vector3f(1, 0, 0), 1.0f);
    EXPECT_TRUE(AABBInsidePlanes(box, &onPlane, 1));
    // The distance is -1.5, so the plane keeps x >= 1.5. The box reaches only x = 1, where the
    // value is -0.5, and lies wholly outside.
    const Plane beyond(Vector3f(1, 0, 0), 1.5f - 3.0f);
    EXPECT_FALSE(AABBInsidePlanes(box, &beyond, 1));
    // The six-plane form answers as the counted one, outermost point on a plane included.
    const Plane cube[6] = {Plane(Vector3f(1, 0, 0), 2), Plane(Vector3f(-1, 0, 0), 2), Plane(Vector3f(0, 1, 0), 2), Plane(Vector3f(0, -1, 0), 2),
        Plane(Vector3f(0, 0, 1), 2), Plane(Vector3f(0, 0, -1), 2)};
    // The loop value moves the box along z. With half size 1 against planes at z = -2 and 2, the
    // box still touches the frustum at an offset of 3, and at 3.1 it has left it.
    for (float x : {0.0f, 2.9f, 3.0f, 3.1f, -3.1f})
    {
        const AABB moved(Vector3f(0, 0, x), Vector3f(1, 1, 1));
        EXPECT_EQ(AABBInsideFrustum(moved, cube), AABBInsidePlanes(moved, cube, 6)) << x;
        EXPECT_EQ(AABBInsideFrustum(moved, cube), std::fabs(x) <= 3.0f) << x;
    }
    // An empty mask selects no plane, so nothing can reject the box and the plane pointer may be
    // null.
    EXPECT_TRUE(AABBInsideMaskedPlanes(box, nullptr, 0));
    const Plane two[2] = {onPlane, beyond};
    // Bit i of the mask selects plane i: mask 1 tests only the plane that accepts the box, mask 2
    // only the one that rejects it.
    EXPECT_TRUE(AABBInsideMaskedPlanes(box, two, 1));
    EXPECT_FALSE(AABBInsideMaskedPlanes(box, two, 2));

    Plane five[5];
    for (int i = 0; i < 5; ++i)
        five[i] = Plane(Vector3f(1, 0, 0), static_cast<float>(i));
    PlaneGroupSoA groups[2];
    // Planes are packed four to a group, so 5 round up to 8 lanes. The spare lanes repeat the last
    // plane, which is why all of the second group holds distance 4; repeating a plane cannot
    // change the answer, whereas stale lanes could.
    EXPECT_EQ(PlanesToSoA(five, 5, groups), 8);
    for (int l = 0; l < 4; ++l)
        EXPECT_FLOAT_EQ(groups[1].d[l], 4.0f);
    EXPECT_EQ(PlanesToSoA(five, 0, groups), 0);
    EXPECT_TRUE(AABBInsidePlanesSoA(box, groups, 8));
    // The groups hold copies, so a changed plane has no effect until it is packed again. This one
    // now keeps x >= 3, which the box, ending at x = 1, fails.
    five[4].distance = -3.0f;
    PlanesToSoA(five, 5, groups);
    EXPECT_FALSE(AABBInsidePlanesSoA(box, groups, 8));
    // The count here is 5 rather than the padded 8. The only rejecting plane is the fifth, so a
    // partly used group must still be tested.
    EXPECT_FALSE(SphereInsidePlanesSoA(Sphere{Vector3f(0, 0, 0), 1.0f}, groups, 5));
}

TEST(GeometryTest, FrustaAndPolygons)
{
    Vector3f corners[8];
    // With an identity inverse matrix the corners are those of the clip cube itself, from -1 to 1.
    GetFrustumCornersFromInverseMatrix(Matrix4x4f::identity, corners);
    EXPECT_EQ(corners[0], Vector3f(-1, -1, -1));
    EXPECT_EQ(corners[6], Vector3f(1, 1, 1));
    Vector3f slice[8];
    // The fractions run along each edge from corner i to corner i + 4. In z that is -1 + 0.25 * 2
    // = -0.5 for the slice's start and -1 + 0.5 * 2 = 0 for its end.
    GetFrustumSliceCorners(corners, slice, 0.25f, 0.5f);
    EXPECT_FLOAT_EQ(slice[0].z, -0.5f);
    EXPECT_FLOAT_EQ(slice[4].z, 0.0f);

    const Plane plane(Vector3f(1, 0, 0), 0.0f); // keeps x >= 0
    const Vector3f behind[3] = {{-1, 0, 0}, {-2, 0, 0}, {-1, 1, 0}};
    // Starts at a value no case here expects, so the zero after a fully clipped polygon must have
    // been written by the call.
    uint8_t count = 9;
    Vector3f out[8], caps[8];
    int32_t capCount = 0;
    EXPECT_FALSE(ClipPolygonAgainstPlane(3, behind, plane, count, out, capCount, caps));
    EXPECT_EQ(count, 0);
    const Vector3f square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    EXPECT_TRUE(ClipPolygonAgainstPlane(4, square, plane, count, out, capCount, caps));
    // Two corners at x = 1 survive and two edges cross x = 0, giving 2 + 2 = 4 vertices. The two
    // crossings are also what the cap count reports.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(capCount, 2);
    for (int i = 0; i < count; ++i)
        EXPECT_GE(out[i].x, 0.0f);

    Vector3f center;
    float radius = 0;
    GetFrustumCornersBoundingSphere(corners, center, radius);
    EXPECT_NEAR(radius, std::sqrt(3.0f), 1e-5f);
    // The four points are all at distance 1 from the origin, so the sphere through them is the
    // unit sphere.
    const Vector3f tetra[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    GetSphereThroughFourPoints(tetra, center, radius);
    EXPECT_NEAR(radius, 1.0f, 1e-6f);
    EXPECT_NEAR(center.y, 0.0f, 1e-6f);

    Vector3f pyramid[5];
    GetPyramidCorners(Matrix4x4f::identity, 4.0f, 2.0f, pyramid);
    EXPECT_EQ(pyramid[1], Vector3f(-2, -2, 4));
    EXPECT_EQ(pyramid[3], Vector3f(2, 2, 4));
}

// Projected bounds widen only by what lies in front of the plane and stay within -1..1 in x and y; a
// frustum meets a box in the points inside both, each with where its ray against the light leaves the box.
TEST(GeometryTest, ClippedBoundsAndFrustumBoxPoints)
{
    const Plane front(Vector3f(0, 0, 1), 0.0f); // keeps z >= 0
    const Vector3f polygons[] = {{-3, 0, 1}, {0.5f, 0, 1}, {0, 0.5f, 1}, {0, 0, -1}, {0.25f, 0, -1}, {0, 0.25f, -1}};
    const int32_t counts[] = {3, 3};
    // The bounds are widened rather than reset, so they must hold a valid box on entry. The
    // minimum z of 0 expected below comes from this start value, since the visible triangle lies
    // at z = 1.
    MinMaxBox bounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    GetClippedPolygonsProjectedBounds(polygons, counts, 2, front, Matrix4x4f::identity, bounds);
    EXPECT_EQ(bounds.m_Min, Vector3f(-1, 0, 0));
    EXPECT_EQ(bounds.m_Max, Vector3f(0.5f, 0.5f, 1));
    // A zigzag of 120 vertices across the plane clips to 180, more than a call takes: it is left out
    // (and its clipped form stays inside the working memory).
    std::vector<Vector3f> zigzag;
    // Vertices alternate between z = 1 and z = -1, so all 120 edges cross the plane, the closing
    // one included: 60 kept vertices + 120 crossings = 180.
    for (int32_t i = 0; i < 120; ++i)
        zigzag.push_back(Vector3f(0.005f * static_cast<float>(i), 0.1f, (i % 2) == 0 ? 1.0f : -1.0f));
    const int32_t zigzagCount[] = {120};
    // The start is a single point away from the zigzag's y of 0.1, so any vertex that got through
    // would move the minimum.
    MinMaxBox untouched(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(0.5f, 0.5f, 0.5f));
    GetClippedPolygonsProjectedBounds(zigzag.data(), zigzagCount, 1, front, Matrix4x4f::identity, untouched);
    EXPECT_EQ(untouched.m_Min, Vector3f(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(untouched.m_Max, Vector3f(0.5f, 0.5f, 0.5f));

    Vector3f corners[8];
    GetFrustumCornersFromInverseMatrix(Matrix4x4f::identity, corners); // the cube -1..1
    const Vector3f light(0, 0, 1);
    dynamic_array<Vector3f> points(kMemTempAlloc);
    // A box holding the whole cube: its 24 face corners, each with its exit at the box's near side.
    GetFrustumBoxIntersectionPoints(corners, light, MinMaxBox(Vector3f(-2, -2, -3), Vector3f(2, 2, 2)), points);
    // Six faces with four corners each give 24 points, and each is followed by its exit point,
    // hence 48 entries read in pairs.
    ASSERT_EQ(points.size(), 48u);
    for (size_t i = 0; i < points.size(); i += 2)
    {
        EXPECT_EQ(std::fabs(points[i].x) * std::fabs(points[i].y) * std::fabs(points[i].z), 1.0f);
        // The ray runs against the light, towards -z, so x and y stay and z becomes the box's
        // minimum, -3.
        EXPECT_EQ(points[i + 1], Vector3f(points[i].x, points[i].y, -3));
    }
    // Half the cube: every point keeps x >= 0, the cut face included.
    points.clear();
    GetFrustumBoxIntersectionPoints(corners, light, MinMaxBox(Vector3f(0, -2, -2), Vector3f(2, 2, 2)), points);
    ASSERT_FALSE(points.empty());
    bool cutFace = false;
    for (const Vector3f& p : points)
    {
        EXPECT_GE(p.x, -1e-6f);
        cutFace = cutFace || std::fabs(p.x) < 1e-6f;
    }
    EXPECT_TRUE(cutFace);
    // A box inside the cube: the points span the box itself, its corners reached through the cut faces.
    points.clear();
    const MinMaxBox inner(Vector3f(-0.5f, -0.25f, -0.5f), Vector3f(0.5f, 0.75f, 0.25f));
    GetFrustumBoxIntersectionPoints(corners, light, inner, points);
    ASSERT_FALSE(points.empty());
    // Seeded from the first point rather than from zero, which lies inside the box and could hide
    // a set of points that misses one side.
    MinMaxBox spanned(points[0], points[0]);
    for (const Vector3f& p : points)
    {
        spanned.m_Min = Min(spanned.m_Min, p);
        spanned.m_Max = Max(spanned.m_Max, p);
    }
    EXPECT_EQ(spanned.m_Min, inner.m_Min);
    EXPECT_EQ(spanned.m_Max, inner.m_Max);
    points.clear();
    GetFrustumBoxIntersectionPoints(corners, light, MinMaxBox(Vector3f(5, 5, 5), Vector3f(6, 6, 6)), points);
    EXPECT_TRUE(points.empty());
}

TEST(GeometryTest, RaysSegmentsPoints)
{
    const Plane facing(Vector3f(0, 0, -1), 5.0f); // z = 5, facing the origin
    float t = 0;
    EXPECT_TRUE(IntersectRayPlane(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), facing, t));
    EXPECT_FLOAT_EQ(t, 5.0f);
    const Plane along(Vector3f(0, 0, 1), -5.0f); // the same plane, normal along the ray
    // The ray meets this plane at the same place but travels along its normal, and such a crossing
    // is not reported.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), along, t));
    const Plane planes[3] = {along, facing, Plane(Vector3f(0, 0, -1), 2.0f)};
    int32_t index = 0;
    // The first plane faces away and is passed over; the others are hit at 5 and 2, so the nearest
    // is index 2.
    EXPECT_FLOAT_EQ(RayNearestPlaneHit(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), planes, 3, index), 2.0f);
    EXPECT_EQ(index, 2);
    // With no planes both the distance and the index come back as -1; the index still held 2 from
    // the call before.
    EXPECT_FLOAT_EQ(RayNearestPlaneHit(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), planes, 0, index), -1.0f);
    EXPECT_EQ(index, -1);

    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.25f, 0.25f, -1), Vector3f(0, 0, 1)), Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), t));
    EXPECT_FLOAT_EQ(t, 1.0f);
    // The same triangle is hit from its other side, so winding does not matter, and this form
    // needs no distance output.
    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1)), Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)));
    // Each coordinate is below 1, but 0.9 + 0.9 exceeds 1, so the point lies beyond the slanted
    // edge.
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0.9f, 0.9f, -1), Vector3f(0, 0, 1)), Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)));

    Vector3f point;
    EXPECT_TRUE(IntersectSegmentPlane(Vector3f(0, 0, 0), Vector3f(0, 0, 10), facing, point));
    EXPECT_FLOAT_EQ(point.z, 5.0f);
    // The segment ends at z = 4, short of the plane at 5; an endless ray would have hit.
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0, 0, 0), Vector3f(0, 0, 4), facing, point));

    const Plane behind[2] = {Plane(Vector3f(1, 0, 0), -3.0f), Plane(Vector3f(0, 1, 0), -1.0f)};
    // The origin is 3 behind the first plane and 1 behind the second, and the smaller depth is the
    // answer. A point in front of both gives 0.
    EXPECT_FLOAT_EQ(PointPlanesPenetration(Vector3f(0, 0, 0), behind, 2), 1.0f);
    EXPECT_FLOAT_EQ(PointPlanesPenetration(Vector3f(5, 5, 0), behind, 2), 0.0f);
    EXPECT_FLOAT_EQ(TriangleArea(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 3, 0)), 3.0f);
}
} // namespace
