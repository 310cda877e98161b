/*
 * Turns a snapshot of a camera's quantities into the record used for culling and shadows.
 * CameraGetCullingParameters first copies and derives the view data, then tests whether the
 * camera's projection is a plain perspective from its position. That test decides whether culling
 * uses the camera's own matrix or one rebuilt by CullingImplicitProjection. The shadow planes come
 * last, as they are extracted from the chosen matrix. No state is kept between calls.
 */
#include "Runtime/Shaders/CullingParameters.h"

#include <cstring>

#include "Runtime/GfxDevice/utilities/GeometryTests.h"

namespace
{
// Vectors of length 1e-5 or less become zero, which avoids dividing by a vanishing length.
Vector3f NormalizeSafe(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length <= 1e-5f ? Vector3f(0.0f, 0.0f, 0.0f) : v / length;
}

// The product is not divided by the quaternion's squared length, so the result scales with it: a
// quaternion of length 2 returns a vector four times as long.
Vector3f RotateFully(const Quaternionf& q, const Vector3f& v)
{
    const Quaternionf r = q * Quaternionf(v.x, v.y, v.z, 0.0f) * Conjugate(q);
    return Vector3f(r.x, r.y, r.z);
}

Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f m = a;
    Matrix4x4MultiplyInPlace(m, b);
    return m;
}

Vector3f Unproject(const Matrix4x4f& clipToWorld, float x, float y, float z)
{
    const Vector4f p = clipToWorld.MultiplyVector4(Vector4f(x, y, z, 1.0f));
    // A zero w is replaced by 1, so the divisions stay finite for such points.
    const float w = p.w != 0.0f ? p.w : 1.0f;
    return Vector3f(p.x / w, p.y / w, p.z / w);
}
} // namespace

Matrix4x4f CullingImplicitProjection(const CullingCameraView& camera, float nearPlane, float farPlane)
{
    Matrix4x4f m;
    if (camera.orthographic)
    {
        // The orthographic size is half the view's height: size 5 at aspect 2 spans -10 to 10
        // across and -5 to 5 up.
        const float halfWidth = camera.orthographicSize * camera.aspect, halfHeight = camera.orthographicSize;
        Matrix4x4SetOrtho(m, -halfWidth, halfWidth, -halfHeight, halfHeight, nearPlane, farPlane);
    }
    else
        Matrix4x4SetPerspective(m, camera.fieldOfView, camera.aspect, nearPlane, farPlane);
    return m;
}

void CameraGetCullingIdentity(const CullingCameraView& camera, CameraCullingRecord& out)
{
    out.identityCullingMask = camera.cullingMask;
    out.identityInstanceID = camera.instanceID;
    out.identityReserved = 0;
}

bool CameraGetCullingParameters(const CullingCameraView& camera, CameraCullingRecord& out)
{
    if (!camera.canRender)
        return false;
    out.shadowFarDistance = camera.farClip;
    out.flags = 4u | (camera.occlusionCulling ? 2u : 0u);
    CameraGetCullingIdentity(camera, out);
    out.cullingMask = camera.cullingMask;
    // Without a scene mask, only bit 63 is set.
    out.sceneMask = camera.hasSceneMask ? camera.sceneMask : (1ull << 63);
    out.pixelRect = camera.pixelRect;
    // The camera looks down its own negative z axis, hence the minus.
    out.viewDirection = NormalizeSafe(-camera.cameraToWorld.GetAxisZ());
    out.projectionNear = camera.projectionNear;
    out.projectionFar = camera.projectionFar;
    out.nearClip = camera.nearClip;
    out.farClip = camera.farClip;
    out.aspect = camera.aspect;
    out.cameraToWorld = camera.cameraToWorld;
    out.worldToClip = Multiply(camera.projection, camera.worldToCamera);
    out.worldToCamera = camera.worldToCamera;

    // The axes come from the transform's rotation, not the camera-to-world matrix, which mirrors z. The
    // full product q v q* leaves a zero rotation zero, so a degenerate transform gives zero axes, not NaN.
    out.up = NormalizeSafe(RotateFully(camera.rotation, Vector3f(0.0f, 1.0f, 0.0f)));
    // This points against out.forward, and the sign matters for the cross product: with no
    // rotation, (0, 0, -1) cross (0, 1, 0) gives (1, 0, 0), so right comes out as +x.
    const Vector3f ahead = RotateFully(camera.rotation, Vector3f(0.0f, 0.0f, -1.0f));
    out.right = NormalizeSafe(Cross(ahead, out.up));
    out.forward = RotateFully(camera.rotation, Vector3f(0.0f, 0.0f, 1.0f));
    out.eulerAngles = QuaternionToEuler(camera.rotation, kOrderZXY);

    Matrix4x4f clipToWorld;
    InvertMatrixFull(out.worldToClip, clipToWorld);
    // The far clip distance along each edge ray of the bottom edge, measured in camera depth.
    auto atFarClip = [&](float x) {
        const Vector3f nearPoint = Unproject(clipToWorld, x, -1.0f, -1.0f), farPoint = Unproject(clipToWorld, x, -1.0f, 1.0f);
        const float nearDepth = -camera.worldToCamera.MultiplyPoint3(nearPoint).z, farDepth = -camera.worldToCamera.MultiplyPoint3(farPoint).z;
        const float span = farDepth - nearDepth;
        // Depth grows linearly along the ray, so t places the point exactly at the far clip
        // distance: depths 1 and 101 with a far clip of 51 give 0.5. When both ends have the same
        // depth, the far point is taken.
        const float t = span != 0.0f ? (camera.farClip - nearDepth) / span : 1.0f;
        return nearPoint + (farPoint - nearPoint) * t;
    };
    out.farPlaneWidth = Magnitude(atFarClip(1.0f) - atFarClip(-1.0f));
    out.cameraValues[0] = camera.cameraValues[0];
    out.cameraValues[1] = camera.cameraValues[1];

    // A plain perspective from the camera's position puts each far corner where its near corner, pushed
    // out from the position by far / near, lands; anything else culls with the rebuilt projection.
    Vector3f corners[8];
    GetFrustumCornersFromInverseMatrix(clipToWorld, corners);
    // A zero near distance allows no ratio, so it counts as not plain and the corner loop is
    // skipped.
    bool plain = camera.projectionNear != 0.0f;
    const float ratio = plain ? camera.projectionFar / camera.projectionNear : 0.0f;
    for (int i = 0; i < 4 && plain; ++i)
    {
        // Corners i and i + 4 are the near and far ends of one edge. With near 0.5 and far 100 the
        // ratio is 200, so a near corner offset by (0.1, 0.1, 0.5) is expected at (20, 20, 100)
        // from the position.
        const Vector3f expected = camera.position + (corners[i] - camera.position) * ratio;
        // Both sides are squared, so 0.01 allows an error of a tenth of the edge's length: 10
        // units on an edge of 100.
        if (SqrMagnitude(expected - corners[i + 4]) > 0.01f * SqrMagnitude(corners[i + 4] - corners[i]))
            plain = false;
    }
    if (plain)
    {
        out.cullingMatrix = out.worldToClip;
        out.clipToWorld = clipToWorld;
    }
    else
    {
        // This uses the camera's clip distances, while implicitProjection below uses those of its
        // projection matrix. In both branches clipToWorld is the inverse of cullingMatrix, and
        // worldToClip keeps the camera's own projection.
        out.cullingMatrix = Multiply(CullingImplicitProjection(camera, camera.nearClip, camera.farClip), camera.worldToCamera);
        InvertMatrixFull(out.cullingMatrix, out.clipToWorld);
    }
    out.implicitProjection = CullingImplicitProjection(camera, camera.projectionNear, camera.projectionFar);

    float shadowDistance = camera.farClip;
    // The quality setting can only shorten the distance: far clip 1000 and quality 150 give 150,
    // but 1000 while a scriptable pipeline is active.
    if (!camera.scriptablePipelineActive && camera.qualityShadowDistance < shadowDistance)
        shadowDistance = camera.qualityShadowDistance;
    // Extraction fills all six planes, so it has to run before plane 5 is replaced.
    ExtractFrustumPlanes(out.cullingMatrix, out.shadow.planes);
    // The far plane faces back along the view direction, at the shadow distance from the camera.
    out.shadow.planes[5] = Plane(-out.viewDirection, Dot(out.viewDirection, camera.position) + shadowDistance);
    out.shadow.shadowDistance = shadowDistance;
    // Copied after plane 5 is replaced, so both plane sets end at the shadow distance.
    memcpy(out.shadowPlanes, out.shadow.planes, sizeof(out.shadowPlanes));

    memcpy(out.layerCullDistances, camera.layerCullDistances, sizeof(out.layerCullDistances));
    out.layerCullSpherical = camera.layerCullSpherical;
    out.stereoViewProjection[0] = camera.stereoViewProjection[0];
    out.stereoViewProjection[1] = camera.stereoViewProjection[1];
    return true;
}
