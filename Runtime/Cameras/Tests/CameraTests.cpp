#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Shaders/CullingParameters.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/GLESPlatform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Testing/LogCapture.h"
#include "Runtime/Cameras/Tests/CamerasTestSupport.h"

namespace
{
class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 100;
        GetScreenRecord().screenHeight = 50;
        CreateScreenManager();
    }
    void TearDown() override
    {
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    Camera& Make(const char* name, float depth = 0.0f)
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetDepth(depth);
        return camera;
    }
    std::vector<int32_t> Onscreen()
    {
        const dynamic_array<int32_t>& list = GetRenderManager().GetOnscreenCameras();
        return std::vector<int32_t>(list.begin(), list.end());
    }

    ScreenRecord saved;
    std::vector<GameObject*> made;
};
} // namespace

TEST_F(CameraTest, ValidityNeedsAVisibleViewportAndSaneClipPlanes)
{
    Camera& camera = Make("Camera");
    EXPECT_TRUE(camera.IsValidToRender());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Rectf viewport;
        float nearPlane, farPlane, fov;
        bool ortho;
        bool valid;
    };
    const Case cases[] = {
        {Rectf(0, 0, 1e-6f, 1), 0.3f, 1000, 60, false, false},
        {Rectf(-1, 0, 1, 1), 0.3f, 1000, 60, false, false},
        {Rectf(1, 0, 1, 1), 0.3f, 1000, 60, false, false},
        {Rectf(0, 0, 1, 1), 5, 5, 60, false, false},
        {Rectf(0, 0, 1, 1), 0, 10, 60, false, false},
        {Rectf(0, 0, 1, 1), -5, 10, 60, true, true},
        {Rectf(0, 0, 1, 1), 0.3f, 1000, 1e-7f, false, false},
        {Rectf(0, 0, 1, 1), 0.3f, nan, 60, false, false},
        {Rectf(0, 0, 1, 1), 0.3f, 1000, nan, false, false},
        {Rectf(0.5f, 0.5f, 1, 1), 0.3f, 1000, 60, false, true},
    };
    for (const Case& c : cases)
    {
        camera.SetNormalizedViewportRect(c.viewport);
        camera.SetNearClipPlane(c.nearPlane);
        camera.SetFarClipPlane(c.farPlane);
        camera.SetFieldOfView(c.fov);
        camera.SetOrthographic(c.ortho);
        EXPECT_EQ(camera.IsValidToRender(), c.valid) << c.viewport.x << " " << c.nearPlane << " " << c.farPlane << " " << c.fov;
    }
}

TEST_F(CameraTest, ConsistencyRaisesThePerspectiveNearPlane)
{
    Camera& camera = Make("Camera");
    camera.SetNearClipPlane(0.001f);
    camera.SetFarClipPlane(0.005f);
    camera.SetRenderingPath(7);
    camera.SetClearFlags(9);
    camera.CheckConsistency();
    EXPECT_EQ(camera.GetClearFlags(), static_cast<uint32_t>(kCameraClearSkybox));
    EXPECT_FLOAT_EQ(camera.GetNearClipPlane(), 0.01f);
    EXPECT_FLOAT_EQ(camera.GetFarClipPlane(), 0.02f);
    EXPECT_EQ(camera.GetRenderingPath(), 3);
    camera.SetOrthographic(true);
    camera.SetNearClipPlane(-5.0f);
    camera.CheckConsistency();
    EXPECT_EQ(camera.GetNearClipPlane(), -5.0f);
}

TEST_F(CameraTest, PixelRectangleIsTheViewportOnTheTargetRounded)
{
    Camera& camera = Make("Camera");
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0.5f, 1, 1));
    const Rectf r = camera.GetScreenViewportRect();
    EXPECT_EQ(r, Rectf(50, 25, 50, 25));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 2.0f);
    const RectInt rounded = RectfRoundToRectInt(Rectf(10.4f, 10.5f, 20.2f, 20.5f));
    EXPECT_EQ(rounded.x, 10);
    EXPECT_EQ(rounded.y, 11);
    EXPECT_EQ(rounded.width, 21);
    EXPECT_EQ(rounded.height, 20);
    GetScreenRecord().screenHeight = 0;
    camera.ResetAspect();
    EXPECT_EQ(camera.GetAspect(), 1.0f);
}

// The pixel rectangle is measured on what the camera draws into: its target texture, else an explicit buffer
// (a render texture's before anything stereo, the back buffer's own surface after), else the screen.
TEST_F(CameraTest, TheTargetSizeComesFromWhatTheCameraDrawsInto)
{
    RenderSurfaceBase offscreen{}, back{};
    offscreen.width = 64;
    offscreen.height = 32;
    back.width = 80;
    back.height = 40;
    back.backBuffer = 1;
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(16);
    texture->SetHeight(8);
    struct Case
    {
        const char* name;
        RenderTexture* target;
        RenderSurfaceBase* color;
        float width, height;
    } cases[] = {
        {"no buffer", nullptr, nullptr, 100, 50},
        {"a render texture's surface", nullptr, &offscreen, 64, 32},
        {"the back buffer's surface", nullptr, &back, 80, 40},
        {"the target texture first", texture, &offscreen, 16, 8},
    };
    for (const Case& c : cases)
    {
        Camera& camera = Make(c.name);
        RenderSurfaceHandle colors[1] = {c.color};
        camera.SetTargetBuffers(c.target, 1, colors, nullptr, nullptr);
        const Vector2f size = camera.GetRenderTargetSize();
        EXPECT_EQ(size.x, c.width) << c.name;
        EXPECT_EQ(size.y, c.height) << c.name;
    }

    // Drawing into the texture that owns its explicit buffer, a camera keeps its pixel rectangle; any other
    // texture drawn in its place is covered whole.
    RenderTexture* other = ObjectProduce<RenderTexture>();
    other->SetWidth(24);
    other->SetHeight(12);
    Camera& camera = Make("Owned buffers");
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 0.5f));
    RenderSurfaceHandle colors[1] = {&offscreen};
    RenderTexture* const owners[1] = {texture};
    camera.SetTargetBuffers(nullptr, 1, colors, nullptr, owners);
    camera.m_CurrentTargetTexture = texture;
    RectInt r = camera.GetCameraTargetRect();
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 16);
    camera.m_CurrentTargetTexture = other;
    r = camera.GetCameraTargetRect();
    EXPECT_EQ(r.width, 24);
    EXPECT_EQ(r.height, 12);
    camera.m_CurrentTargetTexture = PPtr<RenderTexture>();
    DestroyObjectChecked(other, false);
    DestroyObjectChecked(texture, false);
}

// Setting up the OpenGL ES surfaces gives the cameras that follow the screen its new shape; a set aspect stays.
TEST_F(CameraTest, SurfaceSetUpGivesScreenFollowingCamerasTheNewAspect)
{
    Camera& following = Make("Following");
    Camera& fixed = Make("Fixed");
    fixed.SetAspect(3.0f);
    ASSERT_FLOAT_EQ(following.GetAspect(), 2.0f);
    GetScreenRecord().screenWidth = 40;
    GetScreenRecord().screenHeight = 80;
    GLESPlatformInit();
    EXPECT_FLOAT_EQ(following.GetAspect(), 0.5f);
    EXPECT_FLOAT_EQ(fixed.GetAspect(), 3.0f);
}

TEST_F(CameraTest, ProjectionFollowsItsParametersUntilSetExplicitly)
{
    Camera& camera = Make("Camera");
    camera.SetAspect(2.0f);
    camera.SetFieldOfView(90.0f);
    camera.SetNearClipPlane(1.0f);
    camera.SetFarClipPlane(3.0f);
    const Matrix4x4f& p = camera.GetProjectionMatrix();
    EXPECT_FLOAT_EQ(p.Get(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(p.Get(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(p.Get(2, 2), -2.0f);
    EXPECT_FLOAT_EQ(p.Get(2, 3), -3.0f);
    EXPECT_EQ(p.Get(3, 2), -1.0f);
    EXPECT_FLOAT_EQ(camera.GetProjectionNear(), 1.0f);

    camera.SetOrthographic(true);
    camera.SetOrthographicSize(2.0f);
    const Matrix4x4f& o = camera.GetProjectionMatrix();
    EXPECT_FLOAT_EQ(o.Get(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(o.Get(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(o.Get(2, 2), -1.0f);
    EXPECT_FLOAT_EQ(o.Get(2, 3), -2.0f);

    // An explicit matrix stays, and its own near and far planes are read back from it.
    Matrix4x4f m;
    camera.SetOrthographic(false);
    camera.CalculateProjection(m, 2.0f, 8.0f, 60.0f, 1.0f);
    camera.SetProjectionMatrix(m);
    camera.SetFieldOfView(30.0f);
    EXPECT_EQ(camera.GetProjectionMatrix().Get(1, 1), m.Get(1, 1));
    EXPECT_NEAR(camera.GetProjectionNear(), 2.0f, 1e-4f);
    EXPECT_NEAR(camera.GetProjectionFar(), 8.0f, 1e-3f);
}

// The view looks down the transform's +z; points on the view axis land in the pixel rectangle's middle.
TEST_F(CameraTest, ScreenAndWorldConversionsAreInverse)
{
    Camera& camera = Make("Camera");
    Transform& t = *camera.GetGameObject().QueryComponent<Transform>();
    TransformSetWorldPosition(t, Vector3f(1, 2, -10));
    const Vector3f screen = camera.WorldToScreenPoint(Vector3f(1, 2, 0));
    EXPECT_NEAR(screen.x, 50.0f, 1e-3f);
    EXPECT_NEAR(screen.y, 25.0f, 1e-3f);
    EXPECT_NEAR(screen.z, 10.0f, 1e-4f);
    const Vector3f world = camera.ScreenToWorldPoint(Vector3f(80, 10, 7));
    const Vector3f back = camera.WorldToScreenPoint(world);
    EXPECT_NEAR(back.x, 80.0f, 1e-2f);
    EXPECT_NEAR(back.y, 10.0f, 1e-2f);
    EXPECT_NEAR(back.z, 7.0f, 1e-3f);
    const Ray ray = camera.ScreenPointToRay(50, 25);
    EXPECT_NEAR(ray.direction.z, 1.0f, 1e-4f);
    EXPECT_NEAR(ray.origin.z, -10.0f + camera.GetNearClipPlane(), 1e-3f);
    // 100 by 50 pixels: aspect 2, so the far edge spans 2 x far x tan(30 degrees) x 2.
    EXPECT_NEAR(camera.GetFarPlaneWorldWidth(), 4.0f * camera.GetFarClipPlane() * std::tan(30.0f * 0.017453292f), 0.5f);
    // An eye's projection rebuilt for another near plane keeps its far plane: near = m23 / (m22 - 1).
    camera.CalculateProjection(camera.m_StereoProjectionMatrices[1], 0.3f, camera.GetFarClipPlane(), 60.0f, 1.0f);
    const Matrix4x4f eye = camera.GetStereoProjectionWithNear(1, 2.0f);
    EXPECT_NEAR(eye.Get(2, 3) / (eye.Get(2, 2) - 1.0f), 2.0f, 1e-3f);
    EXPECT_NEAR(eye.Get(2, 3) / (eye.Get(2, 2) + 1.0f), camera.GetFarClipPlane(), 1.0f);
    EXPECT_EQ(eye.Get(0, 0), camera.m_StereoProjectionMatrices[1].Get(0, 0));

    // A zero-sized target cannot be unprojected: logged, and the origin comes back.
    GetScreenRecord().screenWidth = 0;
    LogCapture log;
    const Vector3f failed = camera.ScreenToWorldPoint(Vector3f(1, 1, 1));
    EXPECT_EQ(failed.x, 0.0f);
    EXPECT_TRUE(log.Has("Screen position out of view frustum (screen pos 1.000000, 1.000000, 1.000000) (Camera rect 0 0 0 50)"));
}

TEST_F(CameraTest, FrustumCornersLieOnTheViewportRaysAtTheDistance)
{
    Camera& camera = Make("Camera");
    struct Case
    {
        Rectf viewport;
        float distance;
    } cases[] = {{Rectf(0, 0, 1, 1), 10.0f}, {Rectf(0.25f, 0.5f, 0.5f, 0.25f), 3.0f}};
    for (const Case& c : cases)
    {
        Vector3f corners[4];
        camera.CalculateFrustumCorners(c.viewport, 2, c.distance, corners);
        const float xs[4] = {c.viewport.x, c.viewport.x, c.viewport.GetXMax(), c.viewport.GetXMax()};
        const float ys[4] = {c.viewport.y, c.viewport.GetYMax(), c.viewport.GetYMax(), c.viewport.y};
        // A 60-degree camera on a 2:1 screen.
        const float halfHeight = std::tan(30.0f * 3.14159265f / 180.0f) * c.distance, halfWidth = halfHeight * camera.GetAspect();
        for (int32_t i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(corners[i].x, (2 * xs[i] - 1) * halfWidth, 1e-3f) << i;
            EXPECT_NEAR(corners[i].y, (2 * ys[i] - 1) * halfHeight, 1e-3f) << i;
            EXPECT_NEAR(corners[i].z, c.distance, 1e-4f) << i;
        }
    }
    // An eye takes its own projection: a square 90-degree one reaches as far sideways as it looks ahead.
    camera.CalculateProjection(camera.m_StereoProjectionMatrices[1], 0.3f, 1000.0f, 90.0f, 1.0f);
    Vector3f eye[4];
    camera.CalculateFrustumCorners(Rectf(0, 0, 1, 1), 1, 5.0f, eye);
    const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int32_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(eye[i].x, 5.0f * signs[i][0], 1e-3f) << i;
        EXPECT_NEAR(eye[i].y, 5.0f * signs[i][1], 1e-3f) << i;
    }
}

TEST_F(CameraTest, RestoredMatricesComeBackWithTheirImplicitFlags)
{
    Camera& camera = Make("Camera");
    Matrix4x4f view = Matrix4x4f::identity;
    view.SetPosition(Vector3f(0, 0, -4));
    camera.SetWorldToCameraMatrix(view);
    const Camera::SavedMatrices saved = camera.SaveMatrices();
    const Matrix4x4f projection = camera.GetProjectionMatrix();

    // A borrowed render sets its own matrices; the camera's values change meanwhile.
    Matrix4x4f other = Matrix4x4f::identity;
    camera.SetWorldToCameraMatrix(other);
    camera.SetProjectionMatrix(other);
    camera.RestoreMatrices(saved);
    EXPECT_FALSE(camera.HasImplicitWorldToCamera());
    EXPECT_EQ(camera.GetWorldToCameraMatrix().GetPosition().z, -4.0f);
    EXPECT_TRUE(camera.HasImplicitProjection());
    EXPECT_TRUE(camera.HasImplicitNonJitteredProjection());
    EXPECT_EQ(camera.GetProjectionMatrix().Get(0, 0), projection.Get(0, 0));
    // Restoring leaves the projection to be derived again from the parameters.
    camera.SetFieldOfView(90.0f);
    camera.RestoreMatrices(camera.SaveMatrices());
    EXPECT_NEAR(camera.GetProjectionMatrix().Get(1, 1), 1.0f, 1e-5f);
}

TEST_F(CameraTest, MotionVectorsBringTheDepthTexture)
{
    Camera& camera = Make("Camera");
    LogCapture log;
    camera.SetDepthTextureMode(kDepthTextureModeMotionVectors);
    EXPECT_EQ(camera.GetDepthTextureMode(), 5u);
    EXPECT_EQ(log.Count("Motion vectors require depth texture. Adding this flag to depthTexureMode"), 1u);
}

namespace
{
std::vector<int> s_Calls;
void CallbackA(Camera*, void* data) { s_Calls.push_back(*static_cast<int*>(data)); }
} // namespace

TEST_F(CameraTest, RenderEventCallbacksAreHeldOnceAndKeepTheirOrder)
{
    Camera& camera = Make("Camera");
    int one = 1, two = 2, three = 3;
    camera.AddRenderEventCallback(&CallbackA, &one, 4);
    camera.AddRenderEventCallback(&CallbackA, &two, 4);
    camera.AddRenderEventCallback(&CallbackA, &one, 4);
    camera.AddRenderEventCallback(&CallbackA, &three, 4);
    camera.AddRenderEventCallback(&CallbackA, &three, 5);
    camera.RemoveRenderEventCallback(&CallbackA, &two, 4);
    s_Calls.clear();
    camera.InvokeRenderEventCallbacks(4);
    EXPECT_EQ(s_Calls, (std::vector<int>{1, 3}));
}

// Motion vectors compare against the previous frame's matrices: a camera enabled where it now stands must
// find them equal to its current view, or its first frame smears.
TEST_F(CameraTest, AnEnabledCameraStartsWithoutMotion)
{
    Camera& camera = Make("Camera");
    camera.SetEnabled(false);
    TransformSetWorldPosition(*camera.GetGameObjectPtr()->QueryComponent<Transform>(), Vector3f(3, 0, -7));
    camera.SetCurrentViewProjection(Matrix4x4f::zero);
    camera.ShiftViewProjection();
    camera.SetEnabled(true);
    const Matrix4x4f expected = MultiplyMatrices(camera.GetProjectionMatrix(), camera.GetWorldToCameraMatrix());
    for (int32_t i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ(camera.GetCurrentViewProjection()[i], expected[i]) << i;
        EXPECT_FLOAT_EQ(camera.GetPreviousViewProjection()[i], expected[i]) << i;
    }
    EXPECT_EQ(camera.GetVelocity(), Vector3f(0, 0, 0));
}

TEST_F(CameraTest, TheManagerOrdersCamerasByDepthAndDefersChangesWhileRendering)
{
    Camera& a = Make("A", -1);
    Camera& b = Make("B", 0);
    Camera& c = Make("C", 0);
    Camera& d = Make("D", 1);
    Camera& e = Make("E", 0);
    EXPECT_EQ(Onscreen(), (std::vector<int32_t>{a.GetInstanceID(), b.GetInstanceID(), c.GetInstanceID(), e.GetInstanceID(), d.GetInstanceID()}));
    EXPECT_EQ(GetAllCamerasCount(), 5);

    Camera* out[7];
    EXPECT_EQ(GetAllCameras(out, 4), -1);
    for (Camera*& slot : out)
        slot = &a;
    EXPECT_EQ(GetAllCameras(out, 7), 5);
    EXPECT_EQ(out[4], &d);
    EXPECT_EQ(out[5], nullptr) << "the tail is cleared";
    EXPECT_EQ(out[6], nullptr);

    // Disabling the current camera outside rendering makes the first one current.
    GetRenderManager().SetCurrentCamera(&c);
    c.SetEnabled(false);
    EXPECT_EQ(GetRenderManager().GetCurrentCamera(), &a);
    EXPECT_EQ(GetAllCamerasCount(), 4);
    c.SetEnabled(true);
    EXPECT_EQ(Onscreen()[3], c.GetInstanceID()) << "re-added after the cameras of its depth";
    d.SetEnabled(false);
    d.SetEnabled(true);
    EXPECT_EQ(Onscreen().back(), d.GetInstanceID());
}

// Cameras keep their target by instance id: when the texture goes they are told, move to the screen's
// list, and an enabled one reports it; one drawing into it stops doing so.
TEST_F(CameraTest, ADestroyedTargetTextureSendsItsCamerasToTheScreen)
{
    Camera& enabled = Make("Enabled");
    Camera& disabled = Make("Disabled");
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(16);
    texture->SetHeight(16);
    enabled.SetTargetTexture(texture);
    disabled.SetTargetTexture(texture);
    disabled.SetEnabled(false);
    const dynamic_array<int32_t>& offscreen = GetRenderManager().GetOffscreenCameras();
    ASSERT_EQ(std::vector<int32_t>(offscreen.begin(), offscreen.end()), std::vector<int32_t>{enabled.GetInstanceID()});

    Camera& drawing = Make("Drawing");
    drawing.m_CurrentTargetTexture = texture;
    LogCapture log;
    DestroyObjectChecked(texture, false);
    EXPECT_EQ(drawing.m_CurrentTargetTexture.GetInstanceID(), 0);
    EXPECT_EQ(enabled.GetTargetTextureID(), 0);
    EXPECT_EQ(disabled.GetTargetTextureID(), 0);
    EXPECT_TRUE(offscreen.empty());
    EXPECT_EQ(Onscreen(), (std::vector<int32_t>{drawing.GetInstanceID(), enabled.GetInstanceID()}));
    ASSERT_EQ(log.Count("Releasing render texture that is set as Camera.targetTexture!"), 1u) << "only the enabled camera reports";
    EXPECT_EQ(log.Entries()[0].instanceID, enabled.GetInstanceID());
}

// A camera a script aimed at a display's buffers, by colour (any of its colour targets) or by depth, goes
// back to the screen before those buffers go; one aimed elsewhere keeps its target.
TEST_F(CameraTest, DetachingDisplayBuffersSendsTheCamerasAimedAtThemToTheScreen)
{
    RenderSurfaceBase storage[4] = {};
    const RenderSurfaceHandle displayColor = &storage[0], displayDepth = &storage[1], ownColor = &storage[2], ownDepth = &storage[3];
    struct Case
    {
        const char* name;
        RenderSurfaceHandle colors[2];
        int32_t count;
        RenderSurfaceHandle depth;
        bool detached;
    } cases[] = {
        {"by colour", {displayColor, nullptr}, 1, ownDepth, true},
        {"by its second colour", {ownColor, displayColor}, 2, ownDepth, true},
        {"by depth", {ownColor, nullptr}, 1, displayDepth, true},
        {"elsewhere", {ownColor, nullptr}, 1, ownDepth, false},
    };
    for (const Case& c : cases)
        Make(c.name).SetTargetBuffers(nullptr, c.count, c.colors, c.depth, nullptr);
    DetachRenderBuffersFromCameras(displayColor, displayDepth);
    for (size_t i = 0; i < made.size(); ++i)
    {
        const Camera& camera = *made[i]->QueryComponent<Camera>();
        const Case& c = cases[i];
        EXPECT_EQ(camera.GetTargetColorBufferCount(), c.detached ? 1 : c.count) << c.name;
        EXPECT_EQ(camera.GetTargetColorBuffer(0), c.detached ? nullptr : c.colors[0]) << c.name;
        EXPECT_EQ(camera.GetTargetDepthBuffer(), c.detached ? nullptr : c.depth) << c.name;
    }
}

// A version-2 record spelled field by field: the component and behaviour parts, then the camera's fields
// in stored order.
// Buffers given straight to a camera are forgotten when a render texture frees one of them; a camera that
// draws into them without a target texture reports it while enabled.
TEST_F(CameraTest, ReleasedTargetBuffersAreForgottenAndReported)
{
    RenderTexture* owner = ObjectProduce<RenderTexture>();
    RenderTexture* other = ObjectProduce<RenderTexture>();
    // Never drawn into; the camera reads their sizes for its aspect.
    RenderSurfaceBase storage[3] = {};
    const RenderSurfaceHandle colors[2] = {&storage[0], &storage[1]};
    const RenderSurfaceHandle depth = &storage[2];
    RenderTexture* const owners[2] = {owner, owner};
    struct Case
    {
        const char* name;
        bool enabled;
        RenderSurfaceHandle released;
        bool forgotten, reported;
    } cases[] = {
        {"colour of an enabled camera", true, colors[1], true, true},
        {"depth of a disabled camera", false, depth, true, false},
        {"a surface it does not use", true, nullptr, false, false},
    };
    for (const Case& c : cases)
    {
        Camera& camera = Make(c.name);
        camera.SetTargetBuffers(nullptr, 2, colors, depth, owners);
        ASSERT_EQ(camera.GetTargetColorBufferCount(), 2);
        EXPECT_EQ(camera.GetTargetColorBuffer(1), colors[1]);
        camera.SetEnabled(c.enabled);
        LogCapture log;
        camera.OnTargetSurfaceReleased(c.released, *other);
        EXPECT_EQ(camera.GetTargetColorBufferCount(), c.forgotten ? 1 : 2) << c.name;
        EXPECT_EQ(camera.GetTargetDepthBuffer(), c.forgotten ? nullptr : depth) << c.name;
        EXPECT_EQ(log.Count("Releasing render texture whose render buffer is set as Camera's target buffer with Camera.SetTargetBuffers!"), c.reported ? 1u : 0u)
            << c.name;
    }
    DestroyObjectChecked(owner, false);
    DestroyObjectChecked(other, false);
}

TEST(CameraStoredForm, ReadsTheVersionTwoRecord)
{
    StoredBytes b;
    b.Ref(0).U8(1).Pad(3);                                       // m_GameObject, m_Enabled
    b.U32(2).F32(0.1f).F32(0.2f).F32(0.3f).F32(1.0f);             // m_ClearFlags, m_BackGroundColor
    b.F32(0).F32(0).F32(0.5f).F32(1);                            // m_NormalizedViewPortRect
    b.F32(0.5f).F32(200).F32(45);                                // near, far, field of view
    b.U8(1).Pad(3).F32(7).F32(-1);                               // orthographic, its size, m_Depth
    b.U32(0x0F).I32(1).Ref(0).I32(2).I32(1);                     // mask, path, target texture, display, eye
    b.U8(0).U8(1).U8(1).U8(0).F32(12).F32(0.07f);               // HDR, MSAA, force into RT, occlusion, stereo
    Camera* camera = ObjectProduce<Camera>();
    ASSERT_TRUE(ReadValueFromMemory(*camera, b.data.data(), b.data.size()));
    EXPECT_EQ(camera->GetClearFlags(), 2u);
    EXPECT_EQ(camera->GetBackgroundColor().g, 0.2f);
    EXPECT_EQ(camera->GetNormalizedViewportRect().width, 0.5f);
    EXPECT_EQ(camera->GetNearClipPlane(), 0.5f);
    EXPECT_EQ(camera->GetFarClipPlane(), 200.0f);
    EXPECT_EQ(camera->GetFieldOfView(), 45.0f);
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_EQ(camera->GetOrthographicSize(), 7.0f);
    EXPECT_EQ(camera->GetDepth(), -1.0f);
    EXPECT_EQ(camera->GetCullingMask(), 0x0Fu);
    EXPECT_EQ(camera->GetRenderingPath(), 1);
    EXPECT_EQ(camera->GetTargetDisplay(), 2);
    EXPECT_EQ(camera->GetTargetEye(), 1);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*camera, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), b.data) << "writes back what it read";
    DestroyObjectAndFree(camera);
}

// Data from before the rename stores the projection switch as "is ortho graphic".
TEST(CameraStoredForm, AnOlderRecordsOrthoGraphicFieldIsTheProjectionSwitch)
{
    Camera* stored = ObjectProduce<Camera>();
    stored->SetOrthographic(true);
    TypeTree tree;
    BuildTypeTree(*stored, "Camera", tree, 0);
    bool renamed = false;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        if (std::string(tree.GetString(tree.Node(i).m_NameStrOffset)) == "orthographic")
        {
            tree.SetName(i, "is ortho graphic");
            renamed = true;
        }
    ASSERT_TRUE(renamed);
    tree.Node(0).m_Version = 1;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*stored, bytes));
    Camera* read = ObjectProduce<Camera>();
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(*read, "Base", "Camera");
    EXPECT_TRUE(read->GetOrthographic());
    DestroyObjectAndFree(read);
    DestroyObjectAndFree(stored);
}

// Culling takes the frustum that is drawn, also with an oblique near plane a script set (its side planes are
// the plain ones; culling rebuilds near and far from the clip distances).
TEST_F(CameraTest, ACameraCullsTheFrustumItDraws)
{
    Camera& camera = Make("Main");
    camera.SetNearClipPlane(0.5f);
    camera.SetFarClipPlane(100.0f);
    EXPECT_TRUE(Matrix4x4ApproximatelyEqual(camera.GetCullingMatrix(), camera.GetWorldToClipMatrix(), 1e-5f));

    Matrix4x4f oblique = camera.GetProjectionMatrix();
    oblique.Get(2, 0) = 0.4f;
    camera.SetProjectionMatrix(oblique);
    EXPECT_TRUE(Matrix4x4ApproximatelyEqual(camera.GetCullingMatrix(), camera.GetWorldToClipMatrix(), 1e-5f));
    camera.ResetProjectionMatrix();
    EXPECT_TRUE(Matrix4x4ApproximatelyEqual(camera.GetCullingMatrix(), camera.GetWorldToClipMatrix(), 1e-5f));

    // Each eye's view-projection reaches the culling view from the eye's own matrices.
    camera.CalculateProjection(camera.m_StereoProjectionMatrices[1], 0.3f, 50.0f, 70.0f, 1.0f);
    Matrix4x4SetTranslate(camera.m_StereoViewMatrices[1], Vector3f(0.03f, 0, 0));
    const CullingCameraView view = camera.GetCullingView();
    EXPECT_TRUE(Matrix4x4ApproximatelyEqual(view.stereoViewProjection[1], MultiplyMatrices(camera.m_StereoProjectionMatrices[1], camera.m_StereoViewMatrices[1]), 1e-6f));
    EXPECT_TRUE(Matrix4x4ApproximatelyEqual(view.stereoViewProjection[0], Matrix4x4f::identity, 1e-6f));
}

namespace
{
// Light culling as a recording: light 0 is a shadowed directional light, light 1 a shadowed point light.
std::vector<std::string> s_LightCullingSteps;
VisibleLights* GatherTwoShadowedLights(Camera&, const CullingResults&, dynamic_array<uint8_t>& flags, int32_t& shadowed)
{
    flags.resize_uninitialized(2);
    flags[0] = kPerLightGathered | kPerLightNeedsShadowData | kPerLightDirectional;
    flags[1] = kPerLightGathered | kPerLightNeedsShadowData;
    shadowed = 2;
    static int32_t s_Lights = 0;
    return reinterpret_cast<VisibleLights*>(&s_Lights);
}
void CullRecordedLights(VisibleLights*) { s_LightCullingSteps.push_back("cull lights"); }
void KeepLights(VisibleLights*) {}
void CullRecordedCasters(const CullingResults&, int32_t record) { s_LightCullingSteps.push_back("casters of record " + std::to_string(record)); }
} // namespace

// A directional light's casters need nothing of the light culling and are culled beside it; a point light's
// only once the culling kept it.
TEST_F(CameraTest, DirectionalCastersAreCulledBesideTheLightsAndTheOthersAfterThem)
{
    ASSERT_FALSE(IsJobQueueCreated());
    const LightCullingOps* saved = GetLightCullingOps();
    const LightCullingOps ops = {&GatherTwoShadowedLights, &CullRecordedLights, &KeepLights, &KeepLights, nullptr, nullptr, &CullRecordedCasters, nullptr, nullptr, nullptr, nullptr};
    SetLightCullingOps(&ops);
    s_LightCullingSteps.clear();
    {
        CullingResults results;
        results.lightCulling = true;
        ScheduleLightCulling(Make("Eye"), results);
        ASSERT_EQ(results.shadowRecords.size(), 2u);
        EXPECT_TRUE(results.shadowRecords[0].directional);
        EXPECT_FALSE(results.shadowRecords[1].directional);
        CullingResultsWaitForJobs(results);
        results.visibleLights = nullptr;
    }
    EXPECT_EQ(s_LightCullingSteps, (std::vector<std::string>{"casters of record 0", "cull lights", "casters of record 1"}));
    SetLightCullingOps(saved);
}
