#pragma once
// Bounding-volume, plane, frustum and ray routines: pure functions on the caller's values, for any thread.
#include <cmath>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Ray.h"
#include "Runtime/Foundation/Math/Vector4.h"

struct Sphere
{
    Vector3f center;
    float radius;
};

// Four planes at a time: the x, y and z of the four normals, then the four distances.
struct PlaneGroupSoA
{
    float nx[4], ny[4], nz[4], d[4];
};

// Boxes.
float SqrDistancePointToAABB(const Vector3f& point, const AABB& box);
void GetAABBCorners(const AABB& box, Vector3f corners[8]);
void TransformAABB(const AABB& box, const Matrix4x4f& m, AABB& out);
void TransformAABBByCorners(const AABB& box, const Matrix4x4f& m, AABB& out);
void TransformMinMaxBoxByCorners(const MinMaxBox& box, const Matrix4x4f& m, MinMaxBox& out);
bool AABBInsideAABB(const AABB& a, const AABB& b);
bool AABBsOverlap(const AABB& a, const AABB& b);
bool AABBsOverlapInclusive(const AABB& a, const AABB& b);
bool MinMaxBoxesOverlap(const MinMaxBox& a, const MinMaxBox& b);
bool IntersectMinMaxBoxes(const MinMaxBox& a, const MinMaxBox& b, MinMaxBox& out);

// Spheres.
bool SphereOverlapsAABB(const AABB& box, const Sphere& sphere);
bool SphereOverlapsTransformedAABB(const AABB& box, const Matrix4x4f& m, uint32_t transformFlags, const Sphere& sphere);
bool SphereInsidePlanesSoA(const Sphere& sphere, const PlaneGroupSoA* groups, int32_t planeCount);

// Boxes against planes (inward normals).
// Inline: the culling loops call these once a box.
inline bool AABBInsidePlanes(const AABB& box, const Plane* planes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const Vector3f& n = planes[i].normal;
        const float r = std::fabs(n.x) * box.m_Extent.x + std::fabs(n.y) * box.m_Extent.y + std::fabs(n.z) * box.m_Extent.z;
        if (planes[i].GetDistanceToPoint(box.m_Center) + r < 0.0f)
            return false;
    }
    return true;
}
bool AABBInsideFrustum(const AABB& box, const Plane planes[6]);
bool AABBInsideMaskedPlanes(const AABB& box, const Plane* planes, uint32_t mask);
int32_t PlanesToSoA(const Plane* planes, int32_t count, PlaneGroupSoA* groups);
inline bool AABBInsidePlanesSoA(const AABB& box, const PlaneGroupSoA* groups, int32_t roundedCount)
{
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    for (int32_t group = 0; group < roundedCount / 4; ++group)
    {
        const PlaneGroupSoA& g = groups[group];
        bool outside = false;
        for (int l = 0; l < 4; ++l)
        {
            const float distance = g.nx[l] * c.x + g.ny[l] * c.y + g.nz[l] * c.z + g.d[l];
            const float radius = std::fabs(g.nx[l]) * e.x + std::fabs(g.ny[l]) * e.y + std::fabs(g.nz[l]) * e.z;
            outside |= distance + radius < 0.0f;
        }
        if (outside)
            return false;
    }
    return true;
}

// Frusta and polygons; corner order: 0-3 near (-1,-1), (+1,-1), (+1,+1), (-1,+1), 4-7 the same far.
void GetFrustumCornersFromInverseMatrix(const Matrix4x4f& clipToSpace, Vector3f corners[8]);
void GetFrustumSliceCorners(const Vector3f corners[8], Vector3f out[8], float nearFraction, float farFraction);
bool ClipPolygonAgainstPlane(int32_t count, const Vector3f* vertices, const Plane& plane, uint8_t& outCount, Vector3f* outVertices,
    int32_t& capCount, Vector3f* capPoints);
// Widens bounds (which the caller initialises) by the polygons' parts in front of the plane, projected by
// m; x and y stay within -1..1. At most 64 polygons and 128 clipped vertices count.
void GetClippedPolygonsProjectedBounds(const Vector3f* vertices, const int32_t* counts, int32_t polygonCount, const Plane& plane, const Matrix4x4f& m,
    MinMaxBox& bounds);
// The points of the frustum (corners in clip-corner order) inside the box, each followed by where a ray
// from it against the direction leaves the box; nothing when they do not meet.
void GetFrustumBoxIntersectionPoints(const Vector3f corners[8], const Vector3f& direction, const MinMaxBox& box, dynamic_array<Vector3f>& points);
void GetFrustumCornersBoundingSphere(const Vector3f corners[8], Vector3f& center, float& radius);
void GetSphereThroughFourPoints(const Vector3f points[4], Vector3f& center, float& radius);
void GetPyramidCorners(const Matrix4x4f& m, float distance, float divisor, Vector3f out[5]);

// Rays, segments, points.
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float& t);
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c);
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& t);
float RayNearestPlaneHit(const Ray& ray, const Plane* planes, int32_t count, int32_t& index);
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point);
float PointPlanesPenetration(const Vector3f& point, const Plane* planes, int32_t count);
float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c);
