// The projection job of one shadowed light: caster records and bounds, then the shadow cameras (fitted
// cascades in one atlas, six cube faces, or one spot view) and the matrices receivers sample with.
#include <cmath>
#include <limits>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/Shadows.h"

namespace
{
// Rows of each cube face's rotation, faces +X, -X, +Y, -Y, +Z, -Z.
const float kCubeFaceRows[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
    {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
    {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// Clip space -1..1 to texture space 0..1.
Matrix4x4f TextureBias()
{
    // Each axis becomes 0.5 * v + 0.5 * w, so -1 goes to 0 and 1 to 1 once w is divided out.
    // Because the offset is scaled by w, the matrix also works in front of a perspective
    // projection, which the spot path relies on.
    Matrix4x4f b = Matrix4x4f::identity;
    for (int i = 0; i < 3; ++i)
    {
        b.Get(i, i) = 0.5f;
        b.Get(i, 3) = 0.5f;
    }
    return b;
}

// One reversed axis is enough to make a box empty. The comparison is strict, so a box holding a
// single point, where minimum equals maximum, still counts as filled.
bool IsEmpty(const MinMaxBox& b) { return b.m_Min.x > b.m_Max.x || b.m_Min.y > b.m_Max.y || b.m_Min.z > b.m_Max.z; }

void Grow(MinMaxBox& box, const Vector3f& p)
{
    for (int k = 0; k < 3; ++k)
    {
        box.m_Min[k] = p[k] < box.m_Min[k] ? p[k] : box.m_Min[k];
        box.m_Max[k] = p[k] > box.m_Max[k] ? p[k] : box.m_Max[k];
    }
}

void Grow(MinMaxBox& box, const AABB& b)
{
    Grow(box, b.GetMin());
    Grow(box, b.GetMax());
}

// The minimum starts at +infinity and the maximum at -infinity, so the first point given to Grow
// replaces both. Until then IsEmpty returns true, which is how the job tells that no caster was
// added.
MinMaxBox EmptyBox() { return MinMaxBox(Vector3f(kInfinity, kInfinity, kInfinity), -Vector3f(kInfinity, kInfinity, kInfinity)); }

// Multiplies by the matrix and divides by w. When w is within 1e-7 of zero the result is the zero
// vector and ok is false, so check ok before using the point.
Vector3f Project(const Matrix4x4f& m, const Vector3f& p, bool& ok)
{
    const Vector4f r = m.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
    ok = std::fabs(r.w) > 1e-7f;
    return ok ? Vector3f(r.x / r.w, r.y / r.w, r.z / r.w) : Vector3f(0, 0, 0);
}

// Fits one orthographic shadow camera to cascade k. The caster bounds, tile sizes and split
// fractions in the header must be set first. The valid flag is raised only at the very end, so the
// early returns leave it as the record reset made it, and later steps skip cascades that are not
// valid.
void FitCascade(ShadowMapJobHeader& h, int32_t k, int32_t tileRow, int32_t tileColumn, const Vector3f& right, const Vector3f& up,
    const Vector3f& forward)
{
    (void)tileRow;
    (void)tileColumn;
    ShadowCascadeRecord& record = h.cascades[k];
    record = ShadowCascadeRecord();
    record.worldToShadowTexture = Matrix4x4f::identity;
    record.sphereCentre = Vector3f(0, 0, 0);
    record.sphereRadius = -1e9f;
    const ShadowCullData& cull = h.cull;
    const bool stable = h.projectionMode == 1;
    // Runs on every exit path, so the sphere entry is written even when no fit was made. The w
    // stored here is the squared radius, while record.sphereRadius stays a plain length.
    const auto finish = [&]() { h.cullingSpheres[k] = Vector4f(record.sphereCentre.x, record.sphereCentre.y, record.sphereCentre.z, record.sphereRadius * record.sphereRadius); };
    if (IsEmpty(h.inViewCasterBounds))
    {
        record.shadowCameraToWorld = Matrix4x4f::identity;
        Matrix4x4SetOrtho(record.projection, -1, 1, -1, 1, 0.1f, 10.0f);
        finish();
        return;
    }
    float a = 1.0f;
    Matrix4x4f fitInverse;
    bool useStable = false;
    if (stable && InvertMatrixFull(h.fitProjection, fitInverse))
    {
        bool ok;
        const Vector3f c = Project(fitInverse, Vector3f(1, 1, 1), ok);
        if (ok && cull.computedFar > 0.0f)
        {
            // In the fitting camera's space, q is the distance to the far corner divided by the
            // far depth. It grows with the field of view and the aspect ratio; a square 90 degree
            // view whose corner lies at that depth gives the square root of 3.
            const float q = Magnitude(c) / cull.computedFar;
            float d = 0.4f;
            if (!cull.orthographic)
            {
                const float t = 1.0f + cull.fieldOfView / -180.0f;
                d = 0.4f * (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t));
            }
            const float q2 = q * q;
            // Positive root of q2*a*a - 2*d*a = (1-d)*(1-d) - d*d. It puts the corners of the
            // view, cut at a times the shadow distance, on a sphere centred d along the view axis
            // with radius 1-d, both in shadow distances. With d = 0.2 and q2 = 3, a is about 0.52,
            // so the splits end at about half the shadow distance.
            a = (d + std::sqrt(d * d + q2 * ((1.0f - d) * (1.0f - d) - d * d))) / q2;
            useStable = true;
        }
    }
    const float depthRange = cull.computedFar - cull.computedNear;
    // Turns the shadowed depth into a fraction of the computed near to far range, which the split
    // fractions then subdivide. With near 1, far 101, shadow distance 51 and a = 1, u is 0.5; a
    // split fraction of 0.25 then ends at depth 1 + 100 * 0.125 = 13.5. A zero range gives u = 0
    // and takes the early return below.
    const float u = depthRange != 0.0f ? (cull.shadowDistance * a - cull.computedNear) / depthRange : 0.0f;
    if (u <= 1e-5f)
    {
        finish();
        return;
    }
    Vector3f corners[8], slice[8];
    // The two inverses yield corners in different spaces: the fitting camera's own space for the
    // stable fit, world space otherwise. That is why only the stable branch below applies
    // fitCameraToWorld.
    GetFrustumCornersFromInverseMatrix(useStable ? fitInverse : cull.clipToWorld, corners);
    const float fa = u * h.splitFractions[k], fb = u * h.splitFractions[k + 1];
    GetFrustumSliceCorners(corners, slice, fa, fb);
    record.splitNear = cull.computedNear + depthRange * fa;
    record.splitFar = cull.computedNear + depthRange * fb;

    // The shadow camera sits behind the in-view casters, looking along the light.
    const MinMaxBox& bounds = h.inViewCasterBounds;
    const float h0 = 0.5f * Magnitude(bounds.m_Max - bounds.m_Min);
    // A provisional origin for measuring in light axes. The final position is rebuilt from the
    // fitted box further down, once its size and centre are known.
    const Vector3f cameraPosition = (bounds.m_Max + bounds.m_Min) * 0.5f - forward * h0 * 1.2f;
    const auto toLight = [&](const Vector3f& p) {
        const Vector3f r = p - cameraPosition;
        return Vector3f(Dot(r, right), Dot(r, up), Dot(r, forward));
    };
    MinMaxBox box = EmptyBox();
    if (useStable)
    {
        // The slice's own bounding sphere: the tightest one keeps the most texels on what the view sees.
        Vector3f centre;
        float radius = 0.0f;
        GetFrustumCornersBoundingSphere(slice, centre, radius);
        const float viewZ = centre.z < 0.0f ? -centre.z : centre.z;
        const float far = radius + viewZ;
        // The greatest view depth the sphere reaches, capped at the shadow distance. A centre at z
        // = -12 with radius 9 reaches 21, beyond the end of the slice itself, so this replaces the
        // value set above.
        record.splitFar = cull.shadowDistance < far ? cull.shadowDistance : far;
        const Vector3f world = h.fitCameraToWorld.MultiplyPoint3(centre);
        record.sphereCentre = world;
        record.sphereRadius = radius;
        const Vector3f l = toLight(world);
        // A cube around the sphere has the same size however the light or camera is turned, so the
        // texel size does not change with rotation. The snapping further down depends on that to
        // keep the map steady.
        box = MinMaxBox(l - Vector3f(radius, radius, radius), l + Vector3f(radius, radius, radius));
    }
    else
    {
        dynamic_array<Vector3f> points(kMemTempJobAlloc);
        // The slice within the casters' box, and where each point's ray towards the light leaves the box.
        GetFrustumBoxIntersectionPoints(slice, forward, h.casterBounds, points);
        // With no intersection points there is nothing for this cascade to cover, and growing the
        // box from none would leave infinite extents in the projection.
        if (points.empty())
        {
            finish();
            return;
        }
        for (const Vector3f& p : points)
            Grow(box, toLight(p));
    }
    float w = box.m_Max.x - box.m_Min.x, ht = box.m_Max.y - box.m_Min.y;
    const float dp = box.m_Max.z - box.m_Min.z;
    if (h.cascadeCount > 1 && h.tileWidth > 0 && h.tileHeight > 0)
    {
        // Ten texels of border keep filtering inside the tile.
        w += w / static_cast<float>(h.tileWidth) * 10.0f;
        ht += ht / static_cast<float>(h.tileHeight) * 10.0f;
    }
    // Measured after the border is added, so that it matches the projection actually used and the
    // snapping steps by real texels. A width of 102.4 over 1024 texels grows to 103.4, which makes
    // a texel about 0.101 instead of 0.1.
    record.texelSizeX = h.tileWidth > 0 ? w / static_cast<float>(h.tileWidth) : 0.0f;
    record.texelSizeY = h.tileHeight > 0 ? ht / static_cast<float>(h.tileHeight) : 0.0f;
    const Vector3f lc = box.GetCenter();
    const Vector3f cw = cameraPosition + right * lc.x + up * lc.y + forward * lc.z;
    // Whole texels only, so the map does not shimmer as the camera moves; in double, as far from the origin a
    // float product rounds away much of the texel fraction being snapped.
    const auto texelRemainder = [&](const Vector3f& axis, float texel) {
        const double along = static_cast<double>(cw.x) * axis.x + static_cast<double>(cw.y) * axis.y + static_cast<double>(cw.z) * axis.z;
        // The remainder keeps the sign of its input, so subtracting it moves the centre towards
        // zero: with a texel of 0.25, 10.6 becomes 10.5 and -10.6 becomes -10.5. A zero texel size
        // skips the snap, since fmod by zero gives NaN.
        return texel > 0.0f ? std::fmod(along, static_cast<double>(texel)) : 0.0;
    };
    const double sx = texelRemainder(right, record.texelSizeX);
    const double sy = texelRemainder(up, record.texelSizeY);
    const float hd = dp * 0.5f;
    const float offset = h.nearPlaneOffset > 0.0f ? h.nearPlaneOffset : 0.0f;
    // The camera stands 1.2 half depths behind the box centre, so the box spans 0.2 to 2.2 half
    // depths and both planes leave 0.1 spare. For hd = 10 the box lies from 2 to 22, with planes
    // at 1 and 23. A positive offset pulls the near plane further towards the light; change these
    // factors together with the 1.2 below.
    record.nearPlane = 0.1f * hd - 10.0f * offset;
    record.farPlane = 2.3f * hd;
    const Vector3f position = cw - right * static_cast<float>(sx) - up * static_cast<float>(sy) - forward * hd * 1.2f;
    Matrix4x4SetOrtho(record.projection, -w * 0.5f, w * 0.5f, -ht * 0.5f, ht * 0.5f, record.nearPlane, record.farPlane);
    Matrix4x4SetAxesAndOrigin(record.shadowCameraToWorld, position, right, up, forward);
    Matrix4x4f negated;
    // The projection looks down negative z, so the view is the inverse of a frame whose z axis is
    // reversed. The stored shadowCameraToWorld keeps z along the light.
    Matrix4x4SetAxesAndOrigin(negated, position, right, up, -forward);
    if (!InvertAffineMatrix(negated, record.view))
        record.view = Matrix4x4f::identity;
    // Only the combined matrix gets the depth flip; record.projection keeps its unflipped form.
    // The flip has to come before the texture bias, while depth is still centred on zero.
    record.viewProjection = MultiplyMatrices(FlipProjectionDepth(h.reversedDepth, record.projection), record.view);
    record.worldToShadowTexture = MultiplyMatrices(TextureBias(), record.viewProjection);
    record.valid = true;
    finish();
}

} // namespace

// Negates the z row of a copy and leaves w alone, so a depth of -1 after the divide becomes 1 and
// the reverse.
Matrix4x4f FlipProjectionDepth(bool reversed, const Matrix4x4f& projection)
{
    Matrix4x4f m = projection;
    if (reversed)
        for (int c = 0; c < 4; ++c)
            m.Get(2, c) = -m.Get(2, c);
    return m;
}

// Here sphere.w is the plain radius and gets squared inside, unlike the entries in the header's
// cullingSpheres, which already hold squares.
bool CapsuleInsideSphere(const ShadowCapsule& capsule, const Vector4f& sphere)
{
    const Vector3f c(sphere.x, sphere.y, sphere.z);
    const float r2 = capsule.radius * capsule.radius;
    const float R2 = sphere.w * sphere.w;
    return R2 > r2 + SqrMagnitude(c - capsule.p0) && R2 > r2 + SqrMagnitude(c - capsule.p1);
}

// Intersects the ray from the box centre with each plane and keeps the smallest distance that is
// not negative; parallel planes are skipped. The direction must have unit length for the result to
// be a distance. Returns 0 when no plane lies ahead.
float DistanceAlongLightToFrustumExit(const Vector3f& lightDirection, const AABB& box, const Plane* planes, int32_t planeCount, float radius)
{
    float t = kInfinity;
    int32_t hit = -1;
    for (int32_t i = 0; i < planeCount; ++i)
    {
        const float denominator = Dot(planes[i].normal, lightDirection);
        if (denominator == 0.0f)
            continue;
        const float ti = -planes[i].GetDistanceToPoint(box.m_Center) / denominator;
        if (ti >= 0.0f && ti < t)
        {
            t = ti;
            hit = i;
        }
    }
    if (hit < 0)
        return 0.0f;
    // Distance to the plane over distance along the ray is the sine of the angle between ray and
    // plane, and s / sqrt(1 - s*s) its tangent. For s = 0.6 the tangent is 0.75, which lengthens
    // the sweep by about 1.33 radii. The small constants keep both divisions finite.
    const float s = std::fabs(planes[hit].GetDistanceToPoint(box.m_Center)) / (t + 1e-4f);
    // Head-on the slant term grows without bound and the pad goes to nothing; rounding past 1 must not
    // turn that limit into a NaN.
    if (s >= 1.0f)
        return t;
    return t + radius / (s / std::sqrt(1.0f - s * s) + 1e-4f);
}

// Sets each caster's passMask, one bit per cascade. The stable mode builds the mask from sphere
// tests; with several cascades, plane tests then clear further bits. The cascades must be fitted
// already, and n may not exceed 4, the size of the local arrays. A single cascade without the
// stable mode returns early and keeps the masks it was given.
void CullShadowCasterCascades(ShadowCasterRecord* records, int32_t recordCount, const ShadowCascadeRecord* cascades, int32_t n,
    const Matrix4x4f& lightToWorld, const Vector3f& lightDirection, const ShadowCullData& cull, int32_t projectionMode)
{
    const bool stable = projectionMode == 1;
    if (n == 1 && !stable)
        return;
    const Vector3f right = Normalize(lightToWorld.GetAxisX()), up = Normalize(lightToWorld.GetAxisY()), forward = Normalize(lightToWorld.GetAxisZ());
    Vector3f centres[4];
    float radii[4] = {};
    Plane planes[4][kMaxShadowCasterCullPlanes];
    int32_t planeCounts[4] = {};
    for (int32_t k = 0; k < n; ++k)
    {
        if (!cascades[k].valid)
            continue;
        const Vector3f& c = cascades[k].sphereCentre;
        // Centres are stored in light axes, so sweeping a caster along the light changes z alone
        // and x and y can be compared directly.
        centres[k] = Vector3f(Dot(c, right), Dot(c, up), Dot(c, forward));
        radii[k] = cascades[k].sphereRadius;
        if (n > 1)
        {
            Plane frustum[6];
            for (int i = 0; i < 6; ++i)
                frustum[i] = cull.frustumPlanes[i];
            frustum[4].distance += cascades[k].splitNear - cull.nearClip;
            frustum[5].distance += cascades[k].splitFar - cull.shadowDistance;
            // Bits 4 and 5 match the indices of the two planes shifted above. With two cascades
            // the masks come out as 0x1F for the first and 0x2F for the last.
            uint32_t skip = 0xFu;
            if (k == 0)
                skip |= 1u << 4;
            if (k == n - 1)
                skip |= 1u << 5;
            const float nearScale = cull.computedNear != 0.0f ? cascades[k].splitNear / cull.computedNear : 1.0f;
            const float farScale = cull.computedFar != 0.0f ? cascades[k].splitFar / cull.computedFar : 1.0f;
            planeCounts[k] = BuildShadowCasterCullPlanes(cull.orthographic, frustum, cull.clipToWorld, cull.cameraPosition, kLightDirectional, lightDirection,
                planes[k], skip, nearScale, farScale);
        }
    }
    for (int32_t j = 0; j < recordCount; ++j)
    {
        ShadowCasterRecord& r = records[j];
        const AABB& box = *r.worldBounds;
        r.passMask = (1 << n) - 1;
        if (stable)
        {
            r.passMask = 0;
            const float radius = Magnitude(box.m_Extent);
            const float t = DistanceAlongLightToFrustumExit(lightDirection, box, cull.frustumPlanes, 6, radius);
            const ShadowCapsule capsule{box.m_Center, box.m_Center + lightDirection * t, radius};
            const Vector3f l(Dot(box.m_Center, right), Dot(box.m_Center, up), Dot(box.m_Center, forward));
            for (int32_t k = 0; k < n; ++k)
            {
                if (!cascades[k].valid)
                    continue;
                const float L = l.x - centres[k].x, K = l.y - centres[k].y;
                const float M = (radius + radii[k]) * (radius + radii[k]);
                const float side = L * L + K * K;
                // Tests whether the caster's sphere, swept along the light, can touch the
                // cascade's sphere. With radii 1 and 4, M is 25; a sideways offset of 3 leaves
                // sqrt(16), so the caster may lie up to 4 beyond the centre. Checking side first
                // keeps the root's argument from going negative.
                if (side <= M && l.z <= centres[k].z + std::sqrt(M - side))
                {
                    r.passMask |= 1 << k;
                    // Once a cascade accepts the whole capsule, later cascades keep a clear bit
                    // and do not draw this caster. The cascades therefore have to be visited from
                    // near to far.
                    if (CapsuleInsideSphere(capsule, Vector4f(cascades[k].sphereCentre.x, cascades[k].sphereCentre.y, cascades[k].sphereCentre.z, radii[k])))
                        break;
                }
            }
        }
        if (n > 1)
            for (int32_t k = 0; k < n; ++k)
                if (cascades[k].valid && (r.passMask & (1 << k)) && !AABBInsidePlanes(box, planes[k], planeCounts[k]))
                    r.passMask &= ~(1 << k);
    }
}

// The order matters: caster bounds come first because the cascade fit is placed from them, and
// caster culling follows the fit because it reads the fitted spheres and splits.
void ShadowProjectionJob(ShadowMapJobHeader& h)
{
    const SharedLightData& light = *h.light;
    h.lightPosition = light.m_LightToWorld.GetPosition();
    h.lightDirection = light.m_LightToWorld.GetAxisZ();
    h.lightType = light.m_Type;
    h.range = light.m_Type == kLightArea ? light.m_AreaRange : light.m_Range;
    h.shadowType = light.m_Shadows.m_Type;
    h.bias = light.m_Shadows.m_Bias;
    h.normalBias = light.m_Shadows.m_NormalBias;
    h.lightNearPlane = light.m_Shadows.m_NearPlane;

    // Caster records: the draw entries come grouped by node, in queue order.
    const bool directional = h.lightType == kLightDirectional;
    MinMaxBox outside = EmptyBox();
    h.casterRecords.clear();
    for (size_t e = 0; e < h.drawEntries.size();)
    {
        const uint32_t nodeIndex = h.drawEntries[e].nodeIndex;
        size_t end = e;
        while (end < h.drawEntries.size() && h.drawEntries[end].nodeIndex == nodeIndex)
            ++end;
        const RenderNode& node = h.casterQueue.GetNode(nodeIndex);
        // Each record covers the half-open entry range from e to end; node indices 5, 5, 7 give 0
        // to 2 and 2 to 3. The bounds are held by pointer into the queue's node, so the node must
        // stay in place while the records are used.
        h.casterRecords.push_back(ShadowCasterRecord{&node.worldBounds, static_cast<int32_t>(nodeIndex), 1, static_cast<int64_t>(e), static_cast<int64_t>(end)});
        if (directional && AABBInsidePlanes(node.worldBounds, h.cull.cullingPlanes, 6))
            Grow(h.inViewCasterBounds, node.worldBounds);
        else
            Grow(outside, node.worldBounds);
        e = end;
    }
    // When no caster passed the in-view test, the bounds of the others are used so that a
    // directional light can still be fitted. For other light types every caster lands in the
    // second box, so this always applies.
    if (IsEmpty(h.inViewCasterBounds))
        h.inViewCasterBounds = outside;

    // Until overwritten, each matrix sends every position to one constant point, whose depth is 0,
    // or 1 with reversed depth. Cascades that are not valid and point lights keep this value.
    for (Matrix4x4f& m : h.worldToShadow)
    {
        m = Matrix4x4f::zero;
        m.Get(3, 3) = 1.0f;
        if (h.reversedDepth)
            m.Get(2, 3) = 1.0f;
    }
    if (h.casterRecords.empty())
        return;

    const Matrix4x4f bias = TextureBias();
    if (directional)
    {
        const int32_t count = h.cascadeCount;
        h.tilesAcross = count == 4 ? 2 : (count == 2 ? 2 : 1);
        h.tilesDown = count == 4 ? 2 : 1;
        // The tile size has to be known before FitCascade, which derives its border and texel size
        // from it. Four cascades in a 2048 square map get 1024 square tiles.
        h.tileWidth = h.width / h.tilesAcross;
        h.tileHeight = h.height / h.tilesDown;
        h.cascadeRecordCount = 0;
        const Vector3f right = Normalize(light.m_LightToWorld.GetAxisX());
        const Vector3f up = Normalize(light.m_LightToWorld.GetAxisY());
        const Vector3f forward = Normalize(light.m_LightToWorld.GetAxisZ());
        for (int32_t r = 0; r < h.tilesDown; ++r)
            for (int32_t c = 0; c < h.tilesAcross; ++c)
            {
                const int32_t k = h.cascadeRecordCount;
                if (k >= 4)
                    break;
                FitCascade(h, k, r, c, right, up, forward);
                h.cascadeRecordCount += 1;
            }
        CullShadowCasterCascades(h.casterRecords.data(), static_cast<int32_t>(h.casterRecords.size()), h.cascades, h.cascadeCount,
            light.m_LightToWorld, forward, h.cull, h.projectionMode);
        for (int32_t k = 0; k < h.cascadeRecordCount; ++k)
        {
            if (!h.cascades[k].valid)
                continue;
            // Tiles fill row by row, in the order the cascades were fitted. For cascade 3 of four,
            // row and column are both 1, so 0..1 is scaled by 0.5 and moved by 0.5 into 0.5..1 on
            // each axis.
            const int32_t r = k / h.tilesAcross, c = k % h.tilesAcross;
            Matrix4x4f tile = Matrix4x4f::identity;
            tile.Get(0, 0) = 1.0f / static_cast<float>(h.tilesAcross);
            tile.Get(1, 1) = 1.0f / static_cast<float>(h.tilesDown);
            tile.Get(0, 3) = static_cast<float>(c) / static_cast<float>(h.tilesAcross);
            tile.Get(1, 3) = static_cast<float>(r) / static_cast<float>(h.tilesDown);
            h.worldToShadow[k] = MultiplyMatrices(tile, h.cascades[k].worldToShadowTexture);
        }
        return;
    }
    const float nearCandidate = 0.01f * light.m_Range < 0.1f ? 0.01f * light.m_Range : 0.1f;
    // The light's own near plane wins only when it is larger than one hundredth of the range,
    // itself capped at 0.1: a range of 5 gives at least 0.05, a range of 20 at least 0.1.
    const float nearPlane = h.lightNearPlane > nearCandidate ? h.lightNearPlane : nearCandidate;
    if (h.lightType == kLightPoint)
    {
        for (int f = 0; f < 6; ++f)
        {
            Matrix4x4f rotation = Matrix4x4f::identity;
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    rotation.Get(row, col) = kCubeFaceRows[f][row][col];
            Matrix4x4f translate;
            Matrix4x4SetTranslate(translate, -h.lightPosition);
            // The translation applies first, moving the light to the origin, so the face rotation
            // turns the scene about the light. Since a view looks down negative z, the face
            // direction is the negated third row: (-1, 0, 0) for the first face gives +X.
            h.faceViews[f] = MultiplyMatrices(rotation, translate);
            h.faceDirections[f] = -Vector3f(kCubeFaceRows[f][2][0], kCubeFaceRows[f][2][1], kCubeFaceRows[f][2][2]);
            Matrix4x4SetPerspective(h.faceProjections[f], 90.0f, 1.0f, nearPlane, h.range * 1.01f);
        }
        return;
    }
    Matrix4x4f flip;
    Matrix4x4SetScale(flip, Vector3f(1, 1, -1));
    // The light's space has z pointing forward, while the projection expects negative z, so z is
    // mirrored after the world to light transform.
    h.spotView = MultiplyMatrices(flip, light.m_WorldToLight);
    Matrix4x4SetPerspectiveCotan(h.spotProjection, light.m_SpotCotangent, nearPlane, h.range);
    h.worldToShadow[0] = MultiplyMatrices(bias, MultiplyMatrices(FlipProjectionDepth(h.reversedDepth, h.spotProjection), h.spotView));
}
