/*
 * Stateless tests on planes, boxes and spheres, working on arrays the caller owns. A plane's
 * inside is where its distance is zero or more, and the culling and clipping functions share that
 * convention. The sphere test moves the sphere into the box's space and finishes with
 * SquaredDistancePointToBox.
 */
#include "Runtime/Lighting/LightingGeometry.h"

#include <cmath>

// Planes are tested one at a time, so false doesn't prove that the box touches the volume: it may
// lie beyond a corner. No planes gives false.
bool IsBoxOutsideAnyPlane(const Plane* planes, int32_t count, const AABB& box)
{
    for (int32_t i = 0; i < count; ++i)
        if (IsBoxOutsidePlane(planes[i], box))
            return true;
    return false;
}

float PointOutsideDistance(const Plane* planes, int32_t count, const Vector3f& point)
{
    // The nearest of the planes the point is outside of decides, as the culling of lights reads it.
    float best = 0.0f;
    bool outside = false;
    for (int32_t i = 0; i < count; ++i)
    {
        // Negated so that outside is positive: a point 2 outside one plane and 5 outside another
        // gives 2.
        const float d = -planes[i].GetDistanceToPoint(point);
        if (d > 0.0f && (!outside || d < best))
        {
            best = d;
            outside = true;
        }
    }
    return best;
}

int32_t ClipPolygon(const Vector3f* in, int32_t count, const Plane& plane, Vector3f* out)
{
    // The output must be a separate array, since later input vertices are still read after writing
    // starts.
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const Vector3f& a = in[i];
        const Vector3f& b = in[(i + 1) % count];
        const float da = plane.GetDistanceToPoint(a);
        const float db = plane.GetDistanceToPoint(b);
        if (da >= 0.0f)
            out[n++] = a;
        // Opposite sides guarantee that da - db isn't zero. Distances 3 and -1 cut the edge at
        // 0.75 of its length.
        if ((da >= 0.0f) != (db >= 0.0f))
            out[n++] = a + (b - a) * (da / (da - db));
    }
    return n;
}

float SquaredDistancePointToBox(const Vector3f& p, const AABB& box)
{
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float lo = box.m_Center[i] - box.m_Extent[i];
        const float hi = box.m_Center[i] + box.m_Extent[i];
        const float d = p[i] < lo ? lo - p[i] : (p[i] > hi ? p[i] - hi : 0.0f);
        sum += d * d;
    }
    return sum;
}

// The strict comparison means boxes that merely touch don't overlap.
bool BoxesOverlap(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) < a.m_Extent[i] + b.m_Extent[i]))
            return false;
    return true;
}

void ComputeSpotFrustumPoints(const Matrix4x4f& lightToWorld, float range, float spotCotangent, Vector3f out[5])
{
    const Vector3f position = lightToWorld.GetPosition();
    const Vector3f x = lightToWorld.GetAxisX();
    const Vector3f y = lightToWorld.GetAxisY();
    const Vector3f z = lightToWorld.GetAxisZ();
    // Range 10 with cotangent 2 gives a half side of 5; cotangent 0 collapses the far corners onto
    // the centre.
    const float side = spotCotangent != 0.0f ? range / spotCotangent : 0.0f;
    const Vector3f centre = position + z * range;
    out[0] = position;
    out[1] = centre - x * side - y * side;
    out[2] = centre + x * side - y * side;
    out[3] = centre + x * side + y * side;
    out[4] = centre - x * side + y * side;
}

bool IntersectSphereTransformedBox(const AABB& localBox, const Matrix4x4f& localToWorld, const Vector3f& centre, float radius)
{
    Matrix4x4f worldToLocal;
    // A transform flattened to zero scale has no inverse and counts as no contact.
    if (!InvertMatrixFull(localToWorld, worldToLocal))
        return false;
    // The sphere becomes an ellipsoid in the box's space; its bounding scale keeps the test conservative
    // for non-uniform scale and exact for rigid transforms.
    const Vector3f local = worldToLocal.MultiplyPoint3(centre);
    const float sx = Magnitude(worldToLocal.GetAxisX());
    const float sy = Magnitude(worldToLocal.GetAxisY());
    const float sz = Magnitude(worldToLocal.GetAxisZ());
    // Under a uniform scale of 2 the inverse axes have length 0.5, so radius 4 becomes 2 in the
    // box's space.
    const float scale = std::fmax(sx, std::fmax(sy, sz));
    const float r = radius * scale;
    return SquaredDistancePointToBox(local, localBox) < r * r;
}
