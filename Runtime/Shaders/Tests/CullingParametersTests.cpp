/*
 * Checks the culling record that CameraGetCullingParameters derives from a camera view: its
 * matrices, axes, far plane width and shadow planes. Each test starts from the same hand-built
 * view, changes the fields it is about and compares the record with values worked out
 * independently. The view holds its matrices separately from its position, rotation and clip
 * distances, so a test that changes one has to update the others it wants to agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Runtime/Shaders/CullingParameters.h"

namespace
{
// A perspective camera at (1, 2, 3) looking down its own -z, far 100, quality shadow distance 40.
CullingCameraView MakeView()
{
    // Zeroed first, so every field not set below, such as scriptablePipelineActive, is zero or
    // false. The record tests rely on that default.
    CullingCameraView view;
    memset(static_cast<void*>(&view), 0, sizeof(view));
    view.canRender = true;
    view.instanceID = 12;
    view.cullingMask = 0x5;
    view.occlusionCulling = true;
    view.pixelRect = Rectf(0, 0, 200, 100);
    view.nearClip = view.projectionNear = 0.5f;
    view.farClip = view.projectionFar = 100.0f;
    view.aspect = 2.0f;
    view.fieldOfView = 60.0f;
    view.position = Vector3f(1, 2, 3);
    view.rotation = Quaternionf(0, 0, 0, 1);
    // Only a translation, with no mirrored z, so this camera looks down the world's -z even though
    // its rotation is the identity.
    Matrix4x4SetTranslate(view.cameraToWorld, view.position);
    InvertMatrixFull(view.cameraToWorld, view.worldToCamera);
    Matrix4x4SetPerspective(view.projection, view.fieldOfView, view.aspect, view.nearClip, view.farClip);
    view.qualityShadowDistance = 40.0f;
    return view;
}

// The tolerance absorbs rounding from inversion and multiplication; an exact comparison would be
// too strict.
bool Near(const Matrix4x4f& a, const Matrix4x4f& b) { return Matrix4x4ApproximatelyEqual(a, b, 1e-4f); }

TEST(CullingParametersTest, PlainPerspectiveKeepsTheViewProjection)
{
    const CullingCameraView view = MakeView();
    CameraCullingRecord p;
    ASSERT_TRUE(CameraGetCullingParameters(view, p));
    EXPECT_EQ(p.flags, 6u);
    EXPECT_EQ(p.identityInstanceID, 12);
    EXPECT_EQ(p.sceneMask, 1ull << 63);
    EXPECT_TRUE(Near(p.cullingMatrix, p.worldToClip));
    // Taken from the matrix, which looks down -z here. The axes test mirrors z in its matrix and
    // gets +z for the same identity rotation.
    EXPECT_NEAR(p.viewDirection.z, -1.0f, 1e-6f);
    EXPECT_NEAR(p.right.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.up.y, 1.0f, 1e-6f);
    // The far plane at 100 is 2 * 100 * tan(30 degrees) * aspect wide.
    EXPECT_NEAR(p.farPlaneWidth, 2.0f * 100.0f * std::tan(30.0f * 3.14159265f / 180.0f) * 2.0f, 1e-2f);
    EXPECT_FLOAT_EQ(p.shadow.shadowDistance, 40.0f) << "clamped to the quality settings";
    // The camera is at z = 3, so a shadow distance of 40 puts this plane at z = -37. A point 39.9
    // away is 0.1 inside, and one 40.1 away is outside, with a negative distance.
    EXPECT_NEAR(p.shadow.planes[5].GetDistanceToPoint(Vector3f(1, 2, 3 - 39.9f)), 0.1f, 1e-3f);
    EXPECT_LT(p.shadow.planes[5].GetDistanceToPoint(Vector3f(1, 2, 3 - 40.1f)), 0.0f);
    EXPECT_EQ(memcmp(p.shadowPlanes, p.shadow.planes, sizeof(p.shadowPlanes)), 0);

    // Differs from the first view in one flag only, so the change from 40 to the far clip of 100
    // comes from that flag.
    CullingCameraView scripted = view;
    scripted.scriptablePipelineActive = true;
    ASSERT_TRUE(CameraGetCullingParameters(scripted, p));
    EXPECT_FLOAT_EQ(p.shadow.shadowDistance, 100.0f) << "a scriptable pipeline keeps the far clip";
}

// An oblique near plane puts the far corners off the rays from the position: culling takes the rebuilt
// perspective over the clip planes. An off-centre frustum still projects from the position and keeps its own.
TEST(CullingParametersTest, ObliqueProjectionsCullWithTheRebuiltOne)
{
    Matrix4x4f offCentre;
    // Left 0.1 and right 0.9 shift the frustum sideways, but its edges still meet at the camera
    // position.
    Matrix4x4SetFrustum(offCentre, 0.1f, 0.9f, -0.2f, 0.2f, 0.5f, 100.0f);
    Matrix4x4f oblique;
    Matrix4x4SetPerspective(oblique, 60.0f, 2.0f, 0.5f, 100.0f);
    // Row 2 produces clip-space z, so this term makes depth depend on x, which tilts the clip
    // planes.
    oblique.Get(2, 0) = 0.4f; // a tilted near plane
    struct Case
    {
        Matrix4x4f projection;
        bool rebuilt;
    };
    for (const Case& c : {Case{oblique, true}, Case{offCentre, false}})
    {
        CullingCameraView view = MakeView();
        view.projection = c.projection;
        CameraCullingRecord p;
        ASSERT_TRUE(CameraGetCullingParameters(view, p));
        Matrix4x4f rebuilt;
        Matrix4x4SetPerspective(rebuilt, 60.0f, 2.0f, 0.5f, 100.0f);
        // Projection times world-to-camera, built from the same field of view, aspect and clip
        // distances as MakeView. Changing those values there means changing them here.
        Matrix4x4MultiplyInPlace(rebuilt, view.worldToCamera);
        EXPECT_EQ(Near(p.cullingMatrix, rebuilt), c.rebuilt);
        EXPECT_EQ(Near(p.cullingMatrix, p.worldToClip), !c.rebuilt);
        // clipToWorld must be the inverse of the matrix actually used for culling, so in the
        // oblique case it inverts the rebuilt one and not worldToClip.
        Matrix4x4f product = p.cullingMatrix;
        Matrix4x4MultiplyInPlace(product, p.clipToWorld);
        EXPECT_TRUE(Near(product, Matrix4x4f::identity));
    }
}

// The camera's own matrices mirror z (its camera space looks down -z): the axes follow the transform's
// rotation, and the view direction is the rotation's forward.
TEST(CullingParametersTest, AxesFollowTheTransformsRotation)
{
    // The sine and cosine of 45 degrees, the half angle in a quaternion that turns by 90 degrees.
    const float s = std::sqrt(0.5f);
    const struct
    {
        const char* label;
        Quaternionf rotation;
        Vector3f up, right, forward;
    } cases[] = {
        {"identity", Quaternionf(0, 0, 0, 1), Vector3f(0, 1, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)},
        {"yaw 90", Quaternionf(0, s, 0, s), Vector3f(0, 1, 0), Vector3f(0, 0, -1), Vector3f(1, 0, 0)},
        {"pitch 90", Quaternionf(s, 0, 0, s), Vector3f(0, 0, 1), Vector3f(1, 0, 0), Vector3f(0, -1, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        CullingCameraView view = MakeView();
        view.rotation = c.rotation;
        // The -1 scale mirrors z, so the camera's own -z falls on the rotation's forward. The
        // inverse is recomputed to keep the two matrices in step.
        Matrix4x4SetTRS(view.cameraToWorld, view.position, c.rotation, Vector3f(1, 1, -1));
        InvertMatrixFull(view.cameraToWorld, view.worldToCamera);
        CameraCullingRecord p;
        ASSERT_TRUE(CameraGetCullingParameters(view, p));
        for (const auto& [got, want] : {std::make_pair(p.up, c.up), std::make_pair(p.right, c.right), std::make_pair(p.forward, c.forward),
                 std::make_pair(p.viewDirection, c.forward)})
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], want[i], 1e-5f);
    }
}

TEST(CullingParametersTest, DegenerateCamerasGiveZeroAxesOrNothing)
{
    CullingCameraView view = MakeView();
    view.rotation = Quaternionf(0, 0, 0, 0); // a zero-scale transform
    view.cameraToWorld = Matrix4x4f::zero;
    CameraCullingRecord p;
    ASSERT_TRUE(CameraGetCullingParameters(view, p));
    // Exact zeros also rule out NaN, which dividing by a zero length would give and which would
    // fail these comparisons.
    for (const Vector3f& axis : {p.up, p.right, p.viewDirection})
    {
        EXPECT_EQ(axis.x, 0.0f);
        EXPECT_EQ(axis.y, 0.0f);
        EXPECT_EQ(axis.z, 0.0f);
    }

    // A camera that can't render is refused before anything is written. The 0xAB pattern makes a
    // write to any field show up in the byte comparison.
    view.canRender = false;
    CameraCullingRecord untouched;
    memset(static_cast<void*>(&untouched), 0xAB, sizeof(untouched));
    CameraCullingRecord copy = untouched;
    EXPECT_FALSE(CameraGetCullingParameters(view, untouched));
    EXPECT_EQ(memcmp(&copy, &untouched, sizeof(copy)), 0);
}
} // namespace
