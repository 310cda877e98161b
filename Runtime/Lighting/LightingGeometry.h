#pragma once
// Plane, box and frustum tests the light culling, light lists and culling filters share.
#include <cstdint>

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Cameras/CameraRendering.h"

// A box (centre c, extents e) is outside a plane when n·c + w + |n|·e < 0.
inline bool IsBoxOutsidePlane(const Plane& p, const AABB& box)
{
    const Vector3f& n = p.normal;
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    const float r = (n.x < 0 ? -n.x : n.x) * e.x + (n.y < 0 ? -n.y : n.y) * e.y + (n.z < 0 ? -n.z : n.z) * e.z;
    return n.x * c.x + n.y * c.y + n.z * c.z + p.distance + r < 0.0f;
}
bool IsBoxOutsideAnyPlane(const Plane* planes, int32_t count, const AABB& box);
// The largest distance by which the point lies outside one of the planes; 0 inside all of them.
float PointOutsideDistance(const Plane* planes, int32_t count, const Vector3f& point);
// Clips a convex polygon to the side of the plane where n·p + d >= 0; out takes up to count + 1 vertices.
int32_t ClipPolygon(const Vector3f* in, int32_t count, const Plane& plane, Vector3f* out);
// ExtractFrustumPlanes comes with the cameras' culling.
// Squared distance from a point to a box (0 inside).
float SquaredDistancePointToBox(const Vector3f& point, const AABB& box);
bool BoxesOverlap(const AABB& a, const AABB& b);
// Apex then the four far corners of a spot light's cone frustum.
void ComputeSpotFrustumPoints(const Matrix4x4f& lightToWorld, float range, float spotCotangent, Vector3f out[5]);
// Whether a sphere touches a box under a local-to-world transform (tested in the box's space).
bool IntersectSphereTransformedBox(const AABB& localBox, const Matrix4x4f& localToWorld, const Vector3f& centre, float radius);
