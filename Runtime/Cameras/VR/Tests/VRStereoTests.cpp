#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>

#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Cameras/VR/Tests/VRTestSupport.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/DepthTextures.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRSplashScreen.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Host/VR/VRIntegration.h"
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Cameras/VR/VRTracking.h"
#include "Runtime/Foundation/Containers/JoystickNameRegistry.h"
#include "Runtime/Cameras/VR/VREyeTextures.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/LightHalos.h"
#include "Runtime/Cameras/RenderLoops/MotionVectorRenderLoop.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
void ExpectMatrixNear(const Matrix4x4f& a, const Matrix4x4f& b, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-5f) << what << " element " << i;
}

Matrix4x4f Translation(float x)
{
    Matrix4x4f t;
    Matrix4x4SetTranslate(t, Vector3f(x, 0, 0));
    return t;
}

class VRStereoTest : public VRTest
{
protected:
    void SetUp() override
    {
        VRTest::SetUp();
        s_TrackingEvents.clear();
        SetVRTrackingEventSink(&RecordTrackingEvent);
        VRTrackingEventsReady() = true;
    }
    void TearDown() override
    {
        SetVRTrackingEventSink(nullptr);
        VRTrackingEventsReady() = false;
        VRTest::TearDown();
    }
};
} // namespace

TEST_F(VRStereoTest, WithoutTrackingTheEyesSitHalfTheSeparationBesideTheCamera)
{
    StandInHeadset().tracking = false;
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    // Turned a quarter about its vertical axis: the eyes still sit along the camera's own x axis.
    TransformSetLocalRotation(TransformOf(camera), EulerToQuaternion(Vector3f(0, 1.5707964f, 0)));
    TransformSetLocalPosition(TransformOf(camera), Vector3f(1, 2, 3));
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 0), MultiplyMatrices(Translation(0.011f), view), "left");
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 1), MultiplyMatrices(Translation(-0.011f), view), "right");
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 2), view, "centre");
    Matrix4x4f left, right;
    InvertAffineMatrix(device.GetEyeViewMatrix(camera, 0), left);
    InvertAffineMatrix(device.GetEyeViewMatrix(camera, 1), right);
    EXPECT_NEAR(Magnitude(left.GetPosition() - right.GetPosition()), 0.022f, 1e-5f);
    device.GetBlock().swapEyeOffsetSign = 1;
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 0), MultiplyMatrices(Translation(-0.011f), view), "swapped left");
}

TEST_F(VRStereoTest, EyeProjectionsShiftByTheConvergence)
{
    StandInHeadset().tracking = false;
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    const FrustumPlanes centre = ProjectionToFrustum(device.GetEyeProjectionMatrix(camera, 2));
    EXPECT_NEAR(centre.left, -centre.right, 1e-5f);
    const float n = camera.GetNearClipPlane();
    const float shift = n * 0.5f * 0.022f / 10.0f;
    const FrustumPlanes left = ProjectionToFrustum(device.GetEyeProjectionMatrix(camera, 0));
    const FrustumPlanes right = ProjectionToFrustum(device.GetEyeProjectionMatrix(camera, 1));
    EXPECT_NEAR(left.left, centre.left + shift, 1e-5f);
    EXPECT_NEAR(left.right, centre.right + shift, 1e-5f);
    EXPECT_NEAR(right.left, centre.left - shift, 1e-5f);
    EXPECT_NEAR(right.right, centre.right - shift, 1e-5f);

    // A zoom divides every edge's angle.
    device.SetFieldOfViewZoom(2.0f);
    const FrustumPlanes zoomed = ProjectionToFrustum(device.GetEyeProjectionMatrix(camera, 0));
    for (const auto& [edge, before] : {std::pair{zoomed.left, left.left}, {zoomed.right, left.right}, {zoomed.top, left.top}})
        EXPECT_NEAR(edge, n * std::tan(std::atan2(before, n) / 2.0f), 1e-5f);
}

// Tracked eyes are placed by their pose relative to the centre eye, carried through the camera: however
// the head is turned, the left eye sits half the distance to the camera's left. A camera without a live
// transform takes the relative pose itself.
TEST_F(VRStereoTest, TrackedEyesSitBesideTheCameraWhereverTheHeadTurns)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    device.RemoveTrackedCamera(camera);
    TransformSetLocalPosition(TransformOf(camera), Vector3f(1, 2, 3));
    TransformSetLocalRotation(TransformOf(camera), EulerToQuaternion(Vector3f(0, 0.5f, 0)));
    StandInHeadset().headPosition[2] = 2.0f;
    StandInHeadset().headRotation[1] = 0.70710677f; // a quarter turn about y
    StandInHeadset().headRotation[3] = 0.70710677f;
    device.GetTracking()->UpdateNodes();
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 0), MultiplyMatrices(Translation(0.032f), view), "tracked left");
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 1), MultiplyMatrices(Translation(-0.032f), view), "tracked right");

    Camera* bare = ObjectProduce<Camera>();
    Matrix4x4f negatedZ = Matrix4x4f::identity;
    negatedZ.Get(2, 2) = -1.0f;
    ExpectMatrixNear(device.GetEyeViewMatrix(*bare, 2), negatedZ, "no transform, centre");
    ExpectMatrixNear(device.GetEyeViewMatrix(*bare, 0), MultiplyMatrices(Translation(0.032f), negatedZ), "no transform, left");
    DestroyObjectAndFree(bare);
}

// One cull for both eyes: the centre view steps back along the camera's viewing direction (the step
// scaled by the camera's scale) until its frustum holds both eyes, and near and far move out by the step.
TEST_F(VRStereoTest, TheCullingFrustumStepsBackBehindBothEyes)
{
    StandInHeadset().tracking = false;
    VRDevice& device = Load();
    struct Case
    {
        const char* what;
        float yaw;
        float scale;
        Vector3f back; // world direction behind the camera
    };
    const Case cases[] = {
        {"unturned", 0.0f, 1.0f, Vector3f(0, 0, -1)},
        {"turned a quarter", 1.5707964f, 1.0f, Vector3f(-1, 0, 0)},
        {"scaled twice", 0.0f, 2.0f, Vector3f(0, 0, -1)},
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeCamera(c.what);
        camera.SetFieldOfView(90.0f);
        camera.SetFarClipPlane(10.0f);
        TransformSetLocalPosition(TransformOf(camera), Vector3f(1, 2, 3));
        TransformSetLocalRotation(TransformOf(camera), EulerToQuaternion(Vector3f(0, c.yaw, 0)));
        TransformSetLocalScale(TransformOf(camera), Vector3f(c.scale, c.scale, c.scale));
        Matrix4x4f view, projection, cameraToWorld;
        float separation = 0.0f;
        device.GetStereoCullingMatrices(camera, view, projection, separation);
        EXPECT_NEAR(separation, 0.022f, 1e-6f) << c.what;
        // Half the separation over tan(45 degrees).
        const float step = 0.011f;
        ASSERT_TRUE(InvertAffineMatrix(view, cameraToWorld));
        const Vector3f expected = Vector3f(1, 2, 3) + c.back * (step * c.scale);
        const Vector3f at = cameraToWorld.GetPosition();
        EXPECT_NEAR(at.x, expected.x, 1e-5f) << c.what;
        EXPECT_NEAR(at.y, expected.y, 1e-5f) << c.what;
        EXPECT_NEAR(at.z, expected.z, 1e-5f) << c.what;
        const FrustumPlanes f = ProjectionToFrustum(projection);
        EXPECT_NEAR(f.zNear, camera.GetNearClipPlane() + step, 1e-4f) << c.what;
        EXPECT_NEAR(f.zFar, camera.GetFarClipPlane() + step, 1e-3f) << c.what;
    }
}

TEST_F(VRStereoTest, EyeRectanglesAndTheOcclusionMeshViewport)
{
    VRDevice& device = Load();
    // Double-wide takes the eye's half unless the pass renders both at once.
    Rectf out;
    EXPECT_TRUE(device.MapEyeViewport(1, 1, Rectf(0, 0, 1, 1), out));
    EXPECT_EQ(out, Rectf(0.5f, 0, 0.5f, 1));
    EXPECT_FALSE(device.MapEyeViewport(1, 2, Rectf(0, 0, 1, 1), out));
    EXPECT_EQ(device.GetEyeRect(Rectf(0, 0, 1, 1), 1, 0), Rectf(0, 0, 1, 1)) << "separate textures keep the whole rectangle";

    Camera& camera = MakeCamera();
    device.BeginEye(&camera, 0, 0);
    StandInHeadsetClearLog();
    device.GetBlock().SetOcclusionEye = [](int32_t eye) { StandInHeadsetLog().push_back("occlusion " + std::to_string(eye)); };
    device.DrawOcclusionMesh(Rectf(0, 0, 0.5f, 1));
    EXPECT_TRUE(StandInHeadsetLog().empty());
    device.DrawOcclusionMesh(Rectf(0, 0, 1, 1));
    EXPECT_EQ(StandInHeadsetLog(), (std::vector<std::string>{"occlusion 0"}));
    device.EndEye(&camera, 0);
}

// Drawn for both eyes at once into a double-wide target, each eye's mask goes to its own half of the
// target, and the viewport the camera had comes back.
TEST_F(VRStereoTest, ADoubleWideOcclusionMeshGivesEachEyeItsHalfOfTheTarget)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    device.BeginEye(&camera, 0, 1);
    device.GetBlock().GetOcclusionMesh = [](int32_t, const float**, const uint16_t**, int32_t* count) { *count = 0; };
    RenderSurfaceBase target = {};
    target.width = 400;
    target.height = 200;
    gfx.m_ActiveColor = &target;
    gfx.SetViewport(RectInt{0, 0, 400, 200});
    gfx.SetSinglePassStereo(1);
    gfx.ClearLog();
    device.DrawOcclusionMesh(Rectf(0, 0, 1, 1));
    std::vector<std::string> viewports;
    for (size_t at = gfx.GetLog().find("SetViewport("); at != std::string::npos; at = gfx.GetLog().find("SetViewport(", at + 1))
        viewports.push_back(gfx.GetLog().substr(at, gfx.GetLog().find('\n', at) - at));
    EXPECT_EQ(viewports, (std::vector<std::string>{"SetViewport({0 0 200 200})", "SetViewport({200 0 200 200})", "SetViewport({0 0 400 200})"}));
    gfx.SetSinglePassStereo(0);
    gfx.m_ActiveColor = nullptr;
    device.EndEye(&camera, 0);
}

TEST_F(VRStereoTest, NodeEventsFollowAppearanceAndTracking)
{
    VRDevice& device = Load();
    VRTrackingManager& tracking = *device.GetTracking();
    tracking.UpdateNodes();
    EXPECT_EQ(s_TrackingEvents, (std::vector<std::string>{"0 0 100 t", "2 0 100 t", "0 1 101 t", "2 1 101 t", "0 2 102 t", "2 2 102 t"}));

    struct Step
    {
        bool reportRight, rightTracked;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        {true, false, {"3 1 101 u"}},  // loses tracking once
        {true, false, {}},             // the same state again: nothing
        {false, false, {"1 1 101 u"}}, // goes away untracked: removal only
        {true, true, {"0 1 101 t", "2 1 101 t"}},
        {false, true, {"3 1 101 t", "1 1 101 t"}}, // goes away tracked: lost, then removed
    };
    for (const Step& s : steps)
    {
        s_TrackingEvents.clear();
        StandInHeadset().reportRightEye = s.reportRight;
        StandInHeadset().rightEyeTracked = s.rightTracked;
        tracking.UpdateNodes();
        EXPECT_EQ(s_TrackingEvents, s.expected);
    }
}

TEST_F(VRStereoTest, TrackedCamerasFollowTheCentreEyeAndReturnToTheirOrigin)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    Transform& t = TransformOf(camera);
    // A stereo camera woken under the device follows the head from the start.
    EXPECT_TRUE(device.GetTracking()->IsTrackedCamera(t.GetInstanceID()));
    device.RemoveTrackedCamera(camera);
    StandInHeadsetClearLog();
    TransformSetLocalPosition(t, Vector3f(0, 1, 0));
    StandInHeadset().headPosition[2] = 2.0f;
    device.GetTracking()->UpdateNodes();
    device.AddTrackedCamera(camera);
    EXPECT_EQ(Logged("origin").size(), 1u);
    const Vector3f p = device.GetTracking()->GetNodePosition(kVRNodeCenterEye, t.GetInstanceID());
    EXPECT_NEAR(p.z, 2.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f) << "relative to the pose the camera had";
    TransformSetLocalPosition(t, p);
    device.GetTracking()->ResetTrackingState();
    EXPECT_NEAR(TransformGetLocalPosition(t).z, 0.0f, 1e-6f);
    EXPECT_NEAR(TransformGetLocalPosition(t).y, 1.0f, 1e-6f);
    EXPECT_FALSE(device.GetTracking()->IsTrackedCamera(t.GetInstanceID()));

    // With tracking, eye 2 is the camera's own pose.
    device.GetTracking()->UpdateNodes();
    ExpectMatrixNear(device.GetEyeViewMatrix(camera, 2), camera.GetWorldToCameraMatrix(), "tracked centre");
    EXPECT_NEAR(device.GetEyeSeparation(), 0.064f, 1e-5f);
    // The eyes are the first two records, as plug-ins must write them: without a right eye, the centre eye
    // written second is measured against the left.
    StandInHeadset().reportRightEye = false;
    device.GetTracking()->UpdateNodes();
    EXPECT_NEAR(device.GetEyeSeparation(), 0.032f, 1e-5f);
    StandInHeadset().reportRightEye = true;
    device.GetTracking()->UpdateNodes();

    // Taken off the eyes, a camera stops following the head and gets its own pose back; put on again, it
    // follows again.
    device.AddTrackedCamera(camera);
    TransformSetLocalPosition(t, Vector3f(5, 5, 5));
    camera.SetTargetEye(0);
    EXPECT_FALSE(device.GetTracking()->IsTrackedCamera(t.GetInstanceID()));
    EXPECT_NEAR(TransformGetLocalPosition(t).y, 1.0f, 1e-6f);
    camera.SetTargetEye(2);
    EXPECT_TRUE(device.GetTracking()->IsTrackedCamera(t.GetInstanceID()));
}

// A stereo camera on the screen draws into the eye textures, and starts without motion in either eye.
TEST_F(VRStereoTest, AStereoCameraStartsOnTheEyeTexturesWithoutMotion)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(camera.IsStereoEnabled());
    const Vector2f size = camera.GetRenderTargetSize();
    EXPECT_EQ(size.x, static_cast<float>(device.GetEyeTextureWidth()));
    EXPECT_EQ(size.y, static_cast<float>(device.GetEyeTextureHeight()));
    ASSERT_NE(size.x, static_cast<float>(GetScreenRecord().screenWidth));
    // In the conventions the motion-vector pass keeps: clip depth from 0 also turns the rows over, as the
    // motion-vector texture is drawn upside down there.
    for (const bool openGLClip : {true, false})
    {
        GetGraphicsCaps().usesOpenGLClipSpace = openGLClip;
        GetGraphicsCaps().usesGLTextureOrigin = openGLClip;
        camera.SetEnabled(false);
        camera.SetEnabled(true);
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            Matrix4x4f projection = device.GetEyeProjectionMatrix(camera, eye);
            gfx.CalculateDeviceProjectionMatrix(projection, openGLClip, !openGLClip);
            const Matrix4x4f expected = MultiplyMatrices(projection, device.GetEyeViewMatrix(camera, eye));
            ExpectMatrixNear(camera.GetCurrentStereoViewProjection(eye), expected, "current");
            ExpectMatrixNear(camera.GetPreviousStereoViewProjection(eye), expected, "previous");
            EXPECT_NE(camera.GetCurrentStereoViewProjection(eye)[0], 1.0f) << "the eye's projection, not the identity";
        }
    }
}

TEST_F(VRStereoTest, APlayingStereoCameraTakesTheDevicesFieldOfViewAndGetsItsOwnBack)
{
    StandInHeadset().fieldOfView = 90.0f;
    VRDevice& device = Load();
    device.GetBlock().suppliesFieldOfView = 1;
    Camera& camera = MakeCamera();
    camera.SetFieldOfView(50.0f);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 50.0f) << "only while the world plays";
    SetWorldPlayingFlag(true);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 90.0f);
    {
        // While the device drives it, a set is refused and the user's value stays saved.
        LogCapture log;
        camera.SetFieldOfView(70.0f);
        EXPECT_EQ(log.Count("Cannot set field of view on this camera while VR is enabled."), 1u);
        EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 90.0f);
        EXPECT_FLOAT_EQ(camera.GetSavedFieldOfView(), 50.0f);
    }
    device.SetStereoEnabled(false);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 50.0f);
    // A saved value within 1e-6 of 0 is no saved value.
    camera.OverrideFieldOfView(40.0f, 5e-7f);
    camera.RestoreUserFieldOfView();
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 40.0f);
    SetWorldPlayingFlag(false);
}

namespace
{
std::vector<std::vector<std::string>> s_NameLists;
void RecordNames(const std::vector<std::string>& names) { s_NameLists.push_back(names); }
} // namespace

TEST_F(VRStereoTest, ControllersBecomeJoysticksAndTheirNamesAreAnnouncedOnChange)
{
    JoystickNameRegistryClear();
    s_NameLists.clear();
    VRDevice& device = Load();
    VRTrackingManager& tracking = *device.GetTracking();
    tracking.GetControllerNamesListeners().Register(&RecordNames);
    StandInHeadset().controllerName = "Wand";
    // An axis at 255 or more is not reported; 0.5 is.
    for (const float axis : {300.0f, 0.5f})
    {
        InputManagerSetJoystickPosition(1, 0, 0.25f);
        StandInHeadset().controllerAxis0 = axis;
        tracking.UpdateControllers();
        EXPECT_FLOAT_EQ(InputManagerGetJoystickPosition(1, 0), axis == 300.0f ? 0.25f : 0.5f) << axis;
    }
    EXPECT_EQ(s_NameLists, (std::vector<std::vector<std::string>>{{"Wand"}})) << "announced once";
    // A pressed button shows on the controller's joystick and on the generic one.
    StandInHeadset().controllerButton0 = 1;
    tracking.UpdateControllers();
    tracking.UpdateControllers();
    EXPECT_TRUE(input->GetKey(StringToKey("joystick 1 button 0")));
    EXPECT_TRUE(input->GetKey(StringToKey("joystick button 0")));
    StandInHeadset().controllerName.clear();
    tracking.UpdateControllers();
    ASSERT_EQ(s_NameLists.size(), 2u);
    EXPECT_TRUE(s_NameLists[1].empty());
    tracking.GetControllerNamesListeners().Unregister(&RecordNames);
    JoystickNameRegistryClear();
}

// A headset that shows its own splash ends the flat one at its first frame, before anything is drawn.
TEST_F(VRStereoTest, AHeadsetWithItsOwnSplashEndsTheFlatSplash)
{
    Load();
    Player().Reset();
    Player().GetSplashScreen().m_ShowOrvixSplashScreen = true;
    SplashScreenReset();
    SplashScreenStart(0.0);
    ASSERT_EQ(SplashScreenGetState(), kSplashShowingLogos);
    gfx.ClearLog();
    SplashScreenDrawFrame(0.5);
    EXPECT_EQ(SplashScreenGetState(), kSplashFinished);
    EXPECT_TRUE(gfx.GetLog().empty());
    SplashScreenReset();
}

TEST(VRSplashQuad, TheImageKeepsItsAspect)
{
    struct Case
    {
        int32_t width, height;
        float sizeX, sizeY;
    };
    // 300 x 200 stays 3:2 (an integer aspect made it square); a tall image gets a width, not 0.
    const Case cases[] = {{512, 256, 1, 0.5f}, {300, 200, 1.5f, 1}, {1024, 256, 1, 0.25f}, {256, 512, 0.5f, 1}};
    for (const Case& c : cases)
    {
        float aspect = 0;
        const Vector2f size = VRSplashQuadSize(c.width, c.height, 1.0f, aspect);
        EXPECT_FLOAT_EQ(size.x, c.sizeX) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(size.y, c.sizeY) << c.width << "x" << c.height;
        EXPECT_TRUE(std::isfinite(1.0f / aspect));
    }
}

namespace
{
double s_Now = 0;
double Now(void*) { return s_Now; }
int s_Operation = 0;
bool s_ActivationAllowed = false;
bool s_EscapePressed = false;
void* StartLoad() { return &s_Operation; }
void AllowActivation(void*) { s_ActivationAllowed = true; }
bool IsDone(void*) { return s_ActivationAllowed; }
int32_t LoadState(void*) { return 1; }
bool Escape() { return s_EscapePressed; }
int s_Releases = 0;
void ReleaseLoad(void*) { ++s_Releases; }

class VRSplashTest : public VRTest
{
protected:
    void SetUp() override
    {
        VRTest::SetUp();
        s_Now = 10.0;
        s_ActivationAllowed = false;
        s_EscapePressed = false;
        s_Releases = 0;
        SetTimeSinceStartupSource(&Now);
        engineOps = GetVRSplashSceneOps();
        VRSplashSceneOps& ops = GetVRSplashSceneOps();
        ops.startBackgroundLoad = &StartLoad;
        ops.allowActivation = &AllowActivation;
        ops.isDone = &IsDone;
        ops.state = &LoadState;
        ops.escapePressed = &Escape;
        ops.release = &ReleaseLoad;
    }
    void TearDown() override
    {
        GetVRSplashSceneOps() = engineOps;
        SetTimeSinceStartupSource(nullptr);
        for (const char* name : {"camera", "SplashRootObject"})
            while (GameObject* go = FindSplashObject(name))
                DestroyGameObjectHierarchy(*go);
        VRTest::TearDown();
    }
    static GameObject* FindSplashObject(const char* name)
    {
        Transform* t = FindGameObjectByPath(name);
        return t ? t->GetGameObjectPtr() : nullptr;
    }
    VRSplashSettings Cardboard()
    {
        VRSplashSettings s;
        s.placementMode = 0;
        s.distance = 2.0f;
        s.fadeTime = 1.5f;
        s.skippable = 1;
        return s;
    }
    VRSplashSceneOps engineOps;
};
} // namespace

TEST_F(VRSplashTest, TheImageStaysFadesAndThenLetsTheSceneIn)
{
    VRDevice& device = Load();
    VRSplashScreen splash(Cardboard());
    ASSERT_NE(splash.GetRoot(), nullptr);
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_TRUE(splash.IsStarted());
    s_Now = 12.9;
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_FLOAT_EQ(splash.GetFade(), 0.0f) << "still for 3 s";
    s_Now = 13.75;
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_NEAR(splash.GetFade(), 0.5f, 1e-5f);
    s_Now = 14.6;
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_FALSE(splash.IsVisible());
    EXPECT_FALSE(splash.GetRoot()->IsActive());
    EXPECT_FALSE(s_ActivationAllowed);
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_TRUE(s_ActivationAllowed);
    EXPECT_FALSE(splash.UpdateSplash(device)) << "the scene is in: the splash ends";
}

// Skipped while its load waits, the splash lets that load in; skipped before it started one, it loads the
// first scene itself.
TEST_F(VRSplashTest, ASkippedSplashStillActivatesTheFirstScene)
{
    static int s_SynchronousLoads;
    GetVRSplashSceneOps().loadSynchronously = [] { ++s_SynchronousLoads; };
    VRDevice& device = Load();
    for (const bool startedFirst : {true, false})
    {
        s_SynchronousLoads = 0;
        s_ActivationAllowed = s_EscapePressed = false;
        VRSplashScreen splash(Cardboard());
        if (startedFirst)
        {
            EXPECT_TRUE(splash.UpdateSplash(device));
        }
        s_EscapePressed = true;
        EXPECT_FALSE(splash.UpdateSplash(device)) << startedFirst;
        EXPECT_EQ(s_ActivationAllowed, startedFirst);
        EXPECT_EQ(s_SynchronousLoads, startedFirst ? 0 : 1);
        EXPECT_FALSE(splash.UpdateSplash(device)) << startedFirst;
        EXPECT_EQ(s_SynchronousLoads, startedFirst ? 0 : 1) << "once";
    }
}

// The first scene's activation destroys the start-up level, the splash's objects with it.
TEST_F(VRSplashTest, ASplashWhoseObjectsAreGoneGivesBackItsLoadAndOverlay)
{
    VRDevice& device = Load();
    static int s_Hidden;
    s_Hidden = 0;
    device.GetBlock().HideOverlay = [] { ++s_Hidden; };
    VRSplashScreen splash(Cardboard());
    EXPECT_TRUE(splash.UpdateSplash(device));
    DestroyGameObjectHierarchy(*splash.GetCamera());
    EXPECT_FALSE(splash.UpdateSplash(device));
    EXPECT_TRUE(s_ActivationAllowed);
    EXPECT_EQ(s_Releases, 1);
    EXPECT_EQ(s_Hidden, 1);
}

// The engine's own first-scene load (of a level no file holds here): started behind the image with
// its activation held back, let in once the image is gone, and given back when it is over.
TEST_F(VRSplashTest, TheFirstSceneLoadsBehindTheImageAndComesInAfterIt)
{
    GetVRSplashSceneOps() = engineOps;
    GetVRSplashSceneOps().imageSize = nullptr;
    build->m_Scenes.push_back(CoreString("Assets/First.scene"));
    VRDevice& device = Load();
    VRSplashScreen splash{VRSplashSettings()};
    LogCapture log;
    EXPECT_TRUE(splash.UpdateSplash(device));
    ASSERT_EQ(RuntimeSceneManagerLoadingCount(), 1u) << "the load starts with the splash";
    s_Now = 15.0;
    // The image stays until the loading thread has read the level; its activation waits meanwhile.
    for (int i = 0; i < 5000 && splash.IsVisible(); ++i)
    {
        PreloadUpdate();
        EXPECT_TRUE(splash.UpdateSplash(device));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(splash.IsVisible());
    for (int i = 0; i < 3; ++i)
        PreloadUpdate();
    EXPECT_EQ(RuntimeSceneManagerLoadingCount(), 1u) << "held back while the splash lasts";
    EXPECT_TRUE(splash.UpdateSplash(device));
    for (int i = 0; i < 100 && RuntimeSceneManagerLoadingCount() != 0; ++i)
        PreloadUpdate();
    EXPECT_EQ(RuntimeSceneManagerLoadingCount(), 0u) << "let in after the image";
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_FALSE(splash.UpdateSplash(device));
    build->m_Scenes.clear();
}

namespace
{
void* ViewerContext() { return reinterpret_cast<void*>(1); }
bool LoadViewer(const char*, void* table, size_t size)
{
    if (size != sizeof(GoogleVRFunctionTable))
        return false;
    static_cast<GoogleVRFunctionTable*>(table)->createContext = &ViewerContext;
    return true;
}
} // namespace

// The Cardboard device shows its own splash: it stays 3 s, fades for 1.5 s and Escape skips it.
TEST_F(VRSplashTest, TheCardboardSplashFadesAndCanBeSkipped)
{
    EnsureMemoryManagerInitialized();
    const VRIntegrationClass viewer = {&LoadViewer, nullptr, nullptr};
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &viewer);
    Enable({"cardboard"});
    RegisterBuiltinVRDevices();
    CreateVRDeviceManager();
    GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
    VRDevice* device = GetCurrentVRDevice();
    ASSERT_NE(device, nullptr);
    device->ShowSplashScreen();
    VRSplashScreen* splash = device->GetSplash();
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(MemoryManagerAllocatorsReady());
    EXPECT_EQ(GetAllocatorContainingPtr(splash), GetAllocatorForLabel(kMemVR));
    EXPECT_TRUE(splash->UpdateSplash(*device));
    s_Now = 13.75;
    EXPECT_TRUE(splash->UpdateSplash(*device));
    EXPECT_NEAR(splash->GetFade(), 0.5f, 1e-5f);
    s_EscapePressed = true;
    EXPECT_FALSE(splash->UpdateSplash(*device));
    device->DestroySplash();
    VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
}

namespace
{
struct EyeRender
{
    Matrix4x4f view;
    const CullingResults* results;
    Rectf viewport;
};
std::vector<EyeRender> s_EyeRenders;
// Records each eye instead of rendering it.
struct RecordEyeRenderFunction : Camera::PerformEyeRenderFunction
{
    void operator()(Camera* camera, CullingResults* results, uint32_t) override
    {
        s_EyeRenders.push_back(EyeRender{camera->GetWorldToCameraMatrix(), results, camera->GetNormalizedViewportRect()});
    }
};
RecordEyeRenderFunction RecordEyeRender;

class VRStereoRenderTest : public VRStereoTest
{
protected:
    void SetUp() override
    {
        VRStereoTest::SetUp();
        SetRendererScene(&scene);
        s_EyeRenders.clear();
    }
    void TearDown() override
    {
        SetRendererScene(nullptr);
        VRStereoTest::TearDown();
    }
    // The headset loaded again with its eye textures in one layout: one per eye, drawn one eye at a time, or
    // double-wide, drawn in a single pass.
    VRDevice& ReloadInLayout(bool singlePass)
    {
        if (owned)
        {
            owned->Shutdown();
            SetCurrentVRDevice(nullptr);
            delete owned;
            owned = nullptr;
        }
        StandInHeadset().supportedLayouts = singlePass ? kVRLayoutDoubleWide : kVRLayoutSeparate;
        Player().m_StereoRenderingPath = singlePass ? 1 : 0;
        return Load();
    }
    RendererScene scene;
};
} // namespace

TEST_F(VRStereoRenderTest, BothEyesRenderFromOneCullWithTheirOwnMatrices)
{
    StandInHeadset().tracking = false;
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    TransformSetLocalPosition(TransformOf(camera), Vector3f(0, 0, -5));
    ASSERT_TRUE(camera.IsStereoEnabled());
    EXPECT_TRUE(CameraRendersEyesFromOneCull(camera));
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    StandInHeadsetClearLog();
    CameraRenderStereo(camera, 4, 0, RecordEyeRender);
    ASSERT_EQ(s_EyeRenders.size(), 2u);
    EXPECT_EQ(s_EyeRenders[0].results, s_EyeRenders[1].results) << "one shared culling pass";
    ExpectMatrixNear(s_EyeRenders[0].view, device.GetEyeViewMatrix(camera, 0), "left eye");
    ExpectMatrixNear(s_EyeRenders[1].view, device.GetEyeViewMatrix(camera, 1), "right eye");
    EXPECT_EQ(Logged("render 1"), (std::vector<std::string>{"render 1 0", "render 1 1"}));
    EXPECT_EQ(Logged("event 7"), (std::vector<std::string>{"event 7 1"}));
    // The camera comes back as it was.
    EXPECT_TRUE(camera.HasImplicitWorldToCamera());
    ExpectMatrixNear(camera.GetWorldToCameraMatrix(), view, "restored view");
    EXPECT_EQ(camera.GetNormalizedViewportRect(), Rectf(0, 0, 1, 1));
    EXPECT_FALSE(camera.m_IsRenderingStereo);
}

TEST_F(VRStereoRenderTest, AOneEyeCameraRendersThatEyeAlone)
{
    StandInHeadset().tracking = false;
    Load();
    Camera& camera = MakeCamera();
    camera.SetTargetEye(1);
    EXPECT_FALSE(CameraRendersEyesFromOneCull(camera));
    StandInHeadsetClearLog();
    CameraRenderStereo(camera, 4, 0, RecordEyeRender);
    ASSERT_EQ(s_EyeRenders.size(), 1u);
    EXPECT_EQ(Logged("render 1"), (std::vector<std::string>{"render 1 0"}));
    EXPECT_EQ(Logged("event 7"), (std::vector<std::string>{"event 7 0"}));
}

// After its eyes the camera's own target is bound again: what draws next does not land in an eye texture.
TEST_F(VRStereoRenderTest, AfterItsEyesAStereoCameraBindsItsOwnTarget)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    device.FrameBegin();
    ASSERT_NE(device.GetEyeTexture(0), nullptr);
    DefaultPerformEyeRenderFunction eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    EXPECT_EQ(RenderTextureGetActive(0), nullptr);
}

// A stereo camera's eyes share its shadow maps: neither eye's render gives them back, the stereo render
// does once after the last eye. A script's render of the camera is no eye and gives its maps back itself.
namespace
{
int32_t s_MapReleases = 0;
std::vector<int32_t> s_ReleasesAfterEyes;
void CountMapRelease(Camera&) { ++s_MapReleases; }
const ShadowMapCacheOps kCountMapReleases = {nullptr, &CountMapRelease, nullptr};
struct RenderEyeCountingReleases : Camera::PerformEyeRenderFunction
{
    void operator()(Camera* camera, CullingResults* results, uint32_t renderFlags) override
    {
        CameraRenderDefault(*camera, *results, GetDefaultPassContext(), renderFlags);
        s_ReleasesAfterEyes.push_back(s_MapReleases);
    }
};
} // namespace

TEST_F(VRStereoRenderTest, TheEyesLeaveTheirShadowMapsToTheStereoRendersEnd)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    device.FrameBegin();
    ASSERT_FALSE(CameraRendersEyesFromOneCull(camera) && CameraGetSinglePassStereoMode(camera) != 0) << "one eye at a time";
    const ShadowMapCacheOps* previous = GetShadowMapCacheOps();
    SetShadowMapCacheOps(&kCountMapReleases);
    static int32_t cache = 0;
    camera.m_ShadowMapCache = reinterpret_cast<ShadowMapCache*>(&cache);
    s_MapReleases = 0;
    s_ReleasesAfterEyes.clear();
    RenderEyeCountingReleases eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    EXPECT_EQ(s_ReleasesAfterEyes, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(s_MapReleases, 1);
    ASSERT_TRUE(camera.IsStereoEnabled());
    CameraStandaloneRender(camera);
    EXPECT_EQ(s_MapReleases, 2) << "a scripted render's maps would be taken for the next render's";
    camera.m_ShadowMapCache = nullptr;
    SetShadowMapCacheOps(previous);
}

// A right-eye camera followed by a left-eye camera with the same target is one stack: the last camera is
// the left eye and the stereo camera before it the right.
TEST_F(VRStereoRenderTest, APairOfOneEyeCamerasShareAStackAndTakeAnEyeEach)
{
    Load();
    Camera& right = MakeCamera();
    Camera& left = MakeCamera();
    right.SetTargetEye(2);
    left.SetTargetEye(1);
    dynamic_array<int32_t> list(kMemTempAlloc);
    list.push_back(right.GetInstanceID());
    list.push_back(left.GetInstanceID());
    dynamic_array<CameraStack> stacks(kMemTempAlloc);
    BuildCameraStacks(list, stacks);
    ASSERT_EQ(stacks.size(), 1u);
    CameraStackState state;
    state.BeginStack(stacks[0], true);
    EXPECT_EQ(state.GetLeftEyeCamera(), &left);
    EXPECT_EQ(state.GetRightEyeCamera(), &right);
}

TEST_F(VRStereoRenderTest, CamerasRenderFlatWithoutAnActiveDevice)
{
    Camera& camera = MakeCamera();
    EXPECT_FALSE(camera.IsStereoEnabled());
    VRDevice& device = Load();
    EXPECT_TRUE(camera.IsStereoEnabled());
    device.SetStereoEnabled(false);
    EXPECT_FALSE(camera.IsStereoEnabled());
}

namespace
{
int s_SyncLoads = 0;
std::vector<std::string> s_ConsoleAtSyncLoad;
std::vector<std::string> s_Console;
bool s_SplashObjectsAtSyncLoad = false;
void CountSyncLoad()
{
    ++s_SyncLoads;
    s_ConsoleAtSyncLoad = s_Console;
    s_SplashObjectsAtSyncLoad = FindGameObjectByPath("camera") || FindGameObjectByPath("SplashRootObject");
}
bool CaptureConsole(int32_t, const char* format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof(line), format, args);
    s_Console.push_back(line);
    return false;
}
} // namespace

TEST_F(VRSplashTest, WithoutFadeOrBackgroundLoadTheSceneLoadsAfterTheDisplayTime)
{
    VRDevice& device = Load();
    s_SyncLoads = 0;
    GetVRSplashSceneOps().loadSynchronously = &CountSyncLoad;
    VRSplashSettings settings;
    settings.loadInBackground = 0;
    VRSplashScreen splash(settings);
    EXPECT_TRUE(splash.UpdateSplash(device));
    s_Now = 14.4;
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_TRUE(splash.IsVisible());
    s_Now = 14.6;
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_FALSE(splash.IsVisible()) << "deactivated in the first update after the display time";
    EXPECT_EQ(s_SyncLoads, 0);
    s_Console.clear();
    const ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&CaptureConsole);
    EXPECT_TRUE(splash.UpdateSplash(device));
    SetConsoleHook(previous);
    EXPECT_EQ(s_SyncLoads, 1);
    // The start-up level, the splash's own objects with it, is destroyed before the load, which reports
    // how long that took.
    EXPECT_FALSE(s_SplashObjectsAtSyncLoad);
    double milliseconds = -1;
    ASSERT_FALSE(s_ConsoleAtSyncLoad.empty());
    EXPECT_EQ(sscanf(s_ConsoleAtSyncLoad.back().c_str(), "UnloadTime: %lf ms\n", &milliseconds), 1) << s_ConsoleAtSyncLoad.back();
    EXPECT_GE(milliseconds, 0.0);
    EXPECT_FALSE(splash.UpdateSplash(device));
    EXPECT_EQ(s_SyncLoads, 1);
}

namespace
{
float s_OverlaySize[3];
float s_OverlayNumbers[3];
bool ShowOverlay(void*, const float*, const float* size, float aspect, float one, float inverse)
{
    for (int i = 0; i < 3; ++i)
        s_OverlaySize[i] = size[i];
    s_OverlayNumbers[0] = aspect, s_OverlayNumbers[1] = one, s_OverlayNumbers[2] = inverse;
    return true;
}
bool ImageOf300x200(int32_t& width, int32_t& height)
{
    width = 300;
    height = 200;
    return true;
}
} // namespace

TEST_F(VRSplashTest, AnAcceptedOverlayShowsTheImageAtItsAspectAndTakesTheCameraOffTheEyes)
{
    VRDevice& device = Load();
    device.GetBlock().ShowOverlay = &ShowOverlay;
    GetVRSplashSceneOps().imageSize = &ImageOf300x200;
    VRSplashScreen splash(Cardboard());
    EXPECT_TRUE(splash.UpdateSplash(device));
    EXPECT_FLOAT_EQ(s_OverlaySize[0], 1.5f);
    EXPECT_FLOAT_EQ(s_OverlaySize[1], 1.0f);
    EXPECT_FLOAT_EQ(s_OverlayNumbers[0], 1.5f);
    EXPECT_FLOAT_EQ(s_OverlayNumbers[2], 1.0f / 1.5f);
    ASSERT_NE(splash.GetCamera(), nullptr);
    EXPECT_EQ(splash.GetCamera()->QueryComponent<Camera>()->GetTargetEye(), 0);
}

TEST_F(VRStereoRenderTest, TheRenderManagerRendersStereoCamerasIntoTheEyeTexturesAndMirrorsThem)
{
    StandInHeadset().mirrorMode = 3;
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    ASSERT_TRUE(camera.IsStereoEnabled());
    device.FrameBegin();
    ASSERT_NE(device.GetEyeTexture(0), nullptr);
    device.GetBlock().SetOcclusionEye = [](int32_t eye) { StandInHeadsetLog().push_back("occlusion " + std::to_string(eye)); };
    auto noteBeforeOpaque = [](Camera*, void*) { StandInHeadsetLog().push_back("occlusion then before opaque"); };
    camera.AddRenderEventCallback(noteBeforeOpaque, nullptr, Camera::kCameraRenderEventBeforeOpaque);
    StandInHeadsetClearLog();
    gfx.ClearLog();
    LogCapture log;
    GetRenderManager().RenderCameras(0);
    camera.RemoveRenderEventCallback(noteBeforeOpaque, nullptr, Camera::kCameraRenderEventBeforeOpaque);
    EXPECT_EQ(Logged("render 1"), (std::vector<std::string>{"render 1 0", "render 1 1"}));
    // Each eye is masked before its opaque objects and before what the camera's before-opaque event draws.
    EXPECT_EQ(Logged("occlusion"), (std::vector<std::string>{"occlusion 0", "occlusion then before opaque", "occlusion 1", "occlusion then before opaque"}));
    EXPECT_NE(gfx.GetLog().find("SetRenderTargets"), std::string::npos);
    // The stack's end draws the mirror view, both eyes side by side: two blits (here without their shader).
    EXPECT_EQ(log.Count("Unable to blit. Shader is not yet initialized!"), 2u);
    device.EndCameraRendering();
    device.AfterPresent();
    EXPECT_EQ(device.GetFrameCounter(), 1u);
}

// A lone stereo camera that keeps what is under it but draws through the stack's eye set starts each eye's
// intermediate from that eye's texture.
TEST_F(VRStereoRenderTest, ALayeringStereoCameraThroughTheEyeSetStartsFromEachEyeTexture)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetForceIntoRenderTexture(true);
    device.FrameBegin();
    struct Case
    {
        uint32_t clearFlags;
        int32_t grabs;
    };
    for (const Case c : {Case{kCameraClearDepth, 2}, Case{kCameraClearNothing, 2}, Case{kCameraClearSolidColor, 0}})
    {
        SCOPED_TRACE(c.clearFlags);
        camera.SetClearFlags(c.clearFlags);
        const int32_t grabs = GetRenderTextureGrabCount();
        LogCapture log;
        GetRenderManager().RenderCameras(0);
        EXPECT_EQ(GetRenderTextureGrabCount() - grabs, c.grabs);
    }
    device.EndCameraRendering();
    device.AfterPresent();
}

namespace
{
// A native graphics plug-in: answers yes to the queries in s_PluginYes and writes down what it is told.
uint32_t s_PluginYes = 0;
std::vector<std::string> s_PluginHeard;
uint32_t PluginQuery(int32_t query) { return (s_PluginYes & static_cast<uint32_t>(query)) != 0 ? 1u : 0u; }
void PluginEvent(int32_t event, void* data)
{
    constexpr int32_t kMarkerEvent = 6; // a marker arrives as a custom blit
    if (event == kMarkerEvent)
    {
        const PluginCustomBlitParams& m = *static_cast<const PluginCustomBlitParams*>(data);
        s_PluginHeard.push_back("marker " + std::to_string(m.command) + " " + std::to_string(m.source) + " " + std::to_string(m.commandParam) + " "
            + std::to_string(m.commandFlags));
    }
    else
        s_PluginHeard.push_back("event " + std::to_string(event) + " " + std::to_string(reinterpret_cast<intptr_t>(data)));
}

class VRNativePluginTest : public VRStereoRenderTest
{
protected:
    void SetUp() override
    {
        VRStereoRenderTest::SetUp();
        s_PluginYes = 0;
        s_PluginHeard.clear();
        AddShaderCompilerExtEventHook(ShaderCompilerExtEventHook{nullptr, &PluginEvent, &PluginQuery});
    }
    void TearDown() override
    {
        ResetShaderCompilerExtensions();
        VRStereoRenderTest::TearDown();
    }
};
} // namespace

TEST_F(VRNativePluginTest, PluginsHearOfEachEyeAndMayTakeOverTheOcclusionMeshAndTheEyeTextureFlag)
{
    StandInHeadset().tracking = false;
    s_PluginYes = kVRQuerySetEyeTextureFlag3 | kVRQueryPluginDrawsOcclusionMesh;
    VRDevice& device = Load();
    EXPECT_NE(device.GetBlock().eyeTextureFlags & 8, 0);

    Camera& camera = MakeCamera();
    camera.SetTargetEye(1);
    CameraRenderStereo(camera, 4, 0, RecordEyeRender);
    camera.SetTargetEye(3);
    CameraRenderStereo(camera, 4, 0, RecordEyeRender);
    // Around each eye of a multi-pass render: before the eye begins, then once it has.
    EXPECT_EQ(s_PluginHeard, (std::vector<std::string>{"event 1 0", "event 0 0", "event 1 0", "event 0 0", "event 1 1", "event 0 1"}));

    device.GetBlock().SetOcclusionEye = [](int32_t eye) { StandInHeadsetLog().push_back("occlusion " + std::to_string(eye)); };
    device.BeginEye(&camera, 0, 0);
    StandInHeadsetClearLog();
    device.DrawOcclusionMesh(Rectf(0, 0, 1, 1));
    EXPECT_TRUE(StandInHeadsetLog().empty()) << "the plug-in draws it";
    s_PluginYes = 0;
    device.DrawOcclusionMesh(Rectf(0, 0, 1, 1));
    EXPECT_EQ(StandInHeadsetLog(), (std::vector<std::string>{"occlusion 0"}));
    device.EndEye(&camera, 0);
}

// A camera's viewport and clears cover a stand-in texture it draws into, but only its part of an eye
// texture it shares with the other eye, unless a plug-in keeps the whole texture for it.
TEST_F(VRNativePluginTest, ACameraTakesTheWholeOfAnIntermediateButItsPartOfAnEyeTexture)
{
    VRDevice& device = Load();
    device.FrameBegin();
    RenderTexture* eye = device.GetEyeTexture(0);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(eye->GetFlags() & kRTFlagEyeTexture, 0u);
    RenderTexture* other = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), 40, 30, kDepthFormatNone, 0, 0, 1, 1, 1, 0);
    ASSERT_NE(other, nullptr);
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    const RectInt own = camera.GetScreenViewportRectInt();
    ASSERT_NE(own.width, eye->GetWidth());
    camera.m_IsRenderingStereo = true;
    const RectInt eyeWhole{0, 0, eye->GetWidth(), eye->GetHeight()};
    struct Case
    {
        RenderTexture* current;
        uint32_t pluginYes;
        RectInt expected;
    } cases[] = {
        {nullptr, 0, own},
        {other, 0, RectInt{0, 0, 40, 30}},
        {eye, 0, own},
        {eye, kVRQueryEyeTextureKeepsFullCameraRect, eyeWhole},
    };
    for (const Case& c : cases)
    {
        camera.m_CurrentTargetTexture = c.current;
        s_PluginYes = c.pluginYes;
        const RectInt r = camera.GetCameraTargetRect();
        EXPECT_TRUE(r.x == c.expected.x && r.y == c.expected.y && r.width == c.expected.width && r.height == c.expected.height)
            << (c.current ? c.current->GetWidth() : 0) << " " << c.pluginYes << ": " << r.width << "x" << r.height;
    }
    camera.m_IsRenderingStereo = false;
    camera.m_CurrentTargetTexture = eye;
    s_PluginYes = 0;
    EXPECT_EQ(camera.GetCameraTargetRect().width, eye->GetWidth()) << "outside a stereo render the eye texture is any texture";
    camera.m_CurrentTargetTexture = nullptr;
    GetTemporaryRenderTexturePool().Release(other);
}

TEST_F(VRNativePluginTest, PluginsThatAskForMarkersLearnWhichEyeTexturesAreResolvedAndMirrored)
{
    Player().m_StereoRenderingPath = 1;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.stereoMode = 2; // the array engine set, copied into separate device textures
    StandInHeadset().mirrorMode = 2;
    VRDevice& device = Load();
    VREyeTextureManager* textures = device.GetEyeTextures();
    ASSERT_NE(textures, nullptr);
    ASSERT_TRUE(textures->IsEngineSetMode());
    LogCapture log; // the blit shaders are not loaded here
    for (const uint32_t yes : {0u, static_cast<uint32_t>(kVRQueryWantsEyeTextureMarkers)})
    {
        s_PluginYes = yes;
        s_PluginHeard.clear();
        device.FrameBegin();
        device.EndCameraRendering();
        device.DrawMirrorView();
        device.AfterPresent();
        if (!yes)
        {
            EXPECT_TRUE(s_PluginHeard.empty());
            continue;
        }
        const TextureID right = textures->GetDeviceSets()[0].textures[1]->GetTextureID();
        const TextureID engine = textures->GetEngineSet().textures[0]->GetTextureID();
        EXPECT_EQ(s_PluginHeard, (std::vector<std::string>{"marker 1 " + std::to_string(right) + " 1 0", "marker 2 " + std::to_string(engine) + " 2 0"}));
    }
}

// A stereo stack that cannot render into the eye textures directly (here: HDR) draws through temporaries
// the size of its share of the eye textures.
TEST_F(VRStereoRenderTest, AStereoStackThroughIntermediatesSizesItsTemporariesByTheEyeTextures)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    CameraStack stack;
    stack.cameras.push_back(camera.GetInstanceID());
    stack.target.viewport = Rectf(0, 0, 0.5f, 1);
    stack.target.stereo = 1;
    stack.options.hdr = true;
    CameraStackState state;
    state.BeginStack(stack, true);
    ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoIntermediate));
    const RenderTextureDesc eye = device.GetEyeTextureDescriptor();
    RenderTexture* texture = state.GetTemporaryBuiltinRenderTexture(0, -1, -1, kDepthFormatNone, 0, 0, 0, 1);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), eye.width / 2);
    EXPECT_EQ(texture->GetHeight(), eye.height);
    EXPECT_EQ(texture->GetVolumeDepth(), 1);
    state.ReleaseTemporaries();
}

// Over eye textures that are one array, a stereo stack's temporaries hold both eyes, an eye a slice.
TEST_F(VRStereoRenderTest, AStereoStackOverArrayEyeTexturesTakesTemporariesWithASlicePerEye)
{
    Player().m_StereoRenderingPath = 1;
    GetGraphicsCaps().stereoMode = 2; // single-pass here is instanced: the array layout
    VRDevice& device = Load();
    device.FrameBegin();
    ASSERT_EQ(device.GetEyeTextureDescriptor().dimension, 5);
    Camera& camera = MakeCamera();
    CameraStack stack;
    stack.cameras.push_back(camera.GetInstanceID());
    stack.target.viewport = Rectf(0, 0, 1, 1);
    stack.target.stereo = 1;
    stack.options.hdr = true;
    CameraStackState state;
    state.BeginStack(stack, true);
    ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoIntermediate));
    RenderTexture* texture = state.GetTemporaryBuiltinRenderTexture(15, -1, -1, kDepthFormatNone, 0, 0, 0, 1);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDimension(), 5);
    EXPECT_EQ(texture->GetVolumeDepth(), 2);
    EXPECT_EQ(texture->GetWidth(), device.GetEyeTextureDescriptor().width);
    state.ReleaseTemporaries();
}

// A stereo stack rendering through intermediates: the cameras before its eye cameras draw into the stack's
// set, the eye cameras and the last one straight into the device's eye textures unless they ask for the
// intermediate. A last camera of both eyes makes no eye cameras, so the stereo camera before it stays in
// the set. A stack of another type has no stereo target, and says so.
TEST_F(VRStereoRenderTest, AStereoStackGivesItsEyeCamerasAndItsLastTheDevicesEyeTextures)
{
    VRDevice& device = Load();
    device.FrameBegin();
    Camera& both = MakeCamera();
    Camera& right = MakeCamera();
    Camera& left = MakeCamera();
    right.SetTargetEye(2);
    left.SetTargetEye(1);
    ASSERT_EQ(both.GetTargetEye(), 3);
    const struct
    {
        const char* what;
        std::vector<Camera*> cameras;
        Camera* leftEye;
        Camera* rightEye;
        std::vector<Camera*> intoEyeTextures;
    } cases[] = {
        {"one-eye cameras last", {&both, &right, &left}, &left, &right, {&right, &left}},
        {"a camera of both eyes last", {&right, &both}, nullptr, nullptr, {&both}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CameraStack stack;
        for (Camera* camera : c.cameras)
            stack.cameras.push_back(camera->GetInstanceID());
        stack.target.viewport = Rectf(0, 0, 1, 1);
        stack.target.stereo = 1;
        stack.options.hdr = true;
        CameraStackState state;
        state.BeginStack(stack, true);
        ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoIntermediate));
        EXPECT_EQ(state.GetLeftEyeCamera(), c.leftEye);
        EXPECT_EQ(state.GetRightEyeCamera(), c.rightEye);
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            RenderTexture* eyeTexture = device.GetEyeTexture(eye);
            ASSERT_NE(eyeTexture, nullptr);
            state.SetEye(static_cast<uint32_t>(eye));
            for (Camera* camera : c.cameras)
            {
                state.SetCurrentCamera(camera);
                RenderTexture* intermediate = state.GetTarget(true);
                ASSERT_NE(intermediate, nullptr);
                EXPECT_NE(intermediate, eyeTexture);
                const bool direct = std::find(c.intoEyeTextures.begin(), c.intoEyeTextures.end(), camera) != c.intoEyeTextures.end();
                EXPECT_EQ(state.GetTarget(false), direct ? eyeTexture : intermediate) << "camera " << camera->GetTargetEye() << " eye " << eye;
                EXPECT_EQ(state.GetOutputTarget(), eyeTexture);
            }
        }
        state.ReleaseTemporaries();
    }

    CameraStack flat;
    flat.cameras.push_back(both.GetInstanceID());
    flat.target.viewport = Rectf(0, 0, 1, 1);
    CameraStackState state;
    state.BeginStack(flat, true);
    ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetBackBuffer));
    LogCapture log;
    EXPECT_EQ(state.GetStereoTarget(0, false), nullptr);
    EXPECT_TRUE(log.Has("Unknown camera stack stereo target type: 2."));
}

// A multisampled full stereo stack draws straight into eye textures that take its multisampling, and
// otherwise into a multisampled copy of its share of them.
TEST_F(VRStereoRenderTest, AMultisampledStereoStackDrawsIntoCopiesOfEyeTexturesThatCannotTakeIt)
{
    VRDevice& device = Load();
    ASSERT_EQ(device.GetEyeTextureDimension(), 2);
    GraphicsCaps& caps = GetGraphicsCaps();
    CameraStackOptions options;
    options.firstStack = true;
    const Rectf full(0, 0, 1, 1);
    struct Case
    {
        bool msaa;
        uint8_t doubleWide, array;
        uint32_t expected;
    } cases[] = {
        {true, 0, 1, kCameraTargetStereoCopied},
        {true, 1, 0, kCameraTargetStereoDevice},
        {false, 0, 0, kCameraTargetStereoDevice},
    };
    for (const Case& c : cases)
    {
        options.msaa = c.msaa;
        caps.hasMSAADoubleWideEyeTargets = c.doubleWide;
        caps.hasMSAAArrayEyeTargets = c.array;
        EXPECT_EQ(ChooseCameraTargetType(options, nullptr, true, full, 0), c.expected) << c.msaa << int(c.doubleWide) << int(c.array);
    }
    options.msaa = true;
    caps.hasMSAADoubleWideEyeTargets = 0;
    EXPECT_EQ(ChooseCameraTargetType(options, nullptr, true, Rectf(0, 0, 0.5f, 1), 0), static_cast<uint32_t>(kCameraTargetStereoIntermediate));

    Camera& camera = MakeCamera();
    CameraStack stack;
    stack.cameras.push_back(camera.GetInstanceID());
    stack.target.viewport = full;
    stack.target.stereo = 1;
    stack.options.msaa = true;
    CameraStackState state;
    state.BeginStack(stack, true);
    ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoCopied));
    RenderTexture* copy = state.GetCameraTarget();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetWidth(), device.GetEyeTextureDescriptor().width);
    EXPECT_EQ(copy->GetHeight(), device.GetEyeTextureDescriptor().height);
    state.ReleaseTemporaries();
}

namespace
{
int32_t NoQueue(int32_t) { return -1; }
int32_t NoPasses(int32_t, int32_t, int32_t*, int32_t) { return 0; }
bool NoPass(int32_t, int32_t, GfxDevice&, const ShaderPropertySheet&) { return false; }
const RenderMaterialOps kNoMaterials = {&NoQueue, &NoPasses, &NoPass, nullptr};
} // namespace

// Depth textures match what the eye renders into: the camera's share of the eye textures, not the screen.
TEST_F(VRStereoRenderTest, AStereoCameraTakesItsDepthTextureAtItsShareOfTheEyeTextures)
{
    VRDevice& device = Load();
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    GetGraphicsCaps().hasDepthTextures = 1;
    SetRenderMaterialOps(&kNoMaterials);
    CullingResults results;
    ShaderPropertySheet globals(kMemTempAlloc);
    CameraRenderDepthTextures(camera, results, gfx, globals);
    RenderTexture* depth = camera.m_DepthTexture;
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetWidth(), device.GetEyeTextureDescriptor().width / 2);
    EXPECT_EQ(depth->GetHeight(), device.GetEyeTextureDescriptor().height);
    CameraReleaseDepthTextures(camera);
    SetRenderMaterialOps(nullptr);
}

namespace
{
// The trace's lines that start with prefix.
std::vector<std::string> TraceLines(const std::string& log, const char* prefix)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size())
    {
        const size_t end = std::min(log.find('\n', at), log.size());
        if (log.compare(at, std::strlen(prefix), prefix) == 0)
            out.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return out;
}
} // namespace

// A stereo stack that renders through copies has one per eye when the eye textures are separate, each
// copied into its own eye's texture at the end; a double-wide set has one copy, copied once.
TEST_F(VRStereoRenderTest, AStereoStackHasOneCopyPerEyeInTheEyeTexturesLayout)
{
    GetGraphicsCaps().hasMSAADoubleWideEyeTargets = 0;
    GetGraphicsCaps().stereoMode = 1;
    for (const int32_t layout : {kVRLayoutSeparate, kVRLayoutDoubleWide})
    {
        VRDevice& device = ReloadInLayout(layout == kVRLayoutDoubleWide);
        device.FrameBegin();
        ASSERT_EQ(device.GetEyeTextureDescriptor().vrUsage, layout == kVRLayoutSeparate ? 1 : 2);
        Camera& camera = MakeCamera();
        CameraStack stack;
        stack.cameras.push_back(camera.GetInstanceID());
        stack.target.viewport = Rectf(0, 0, 1, 1);
        stack.target.stereo = 1;
        stack.options.msaa = true;
        CameraStackState state;
        state.BeginStack(stack, true);
        ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoCopied));
        state.SetCurrentCamera(&camera);
        RenderTexture* eyes[2];
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            state.SetEye(static_cast<uint32_t>(eye));
            eyes[eye] = state.GetTarget(false);
            ASSERT_NE(eyes[eye], nullptr);
            EXPECT_EQ(state.GetStereoTarget(eye, false), eyes[eye]);
            EXPECT_EQ(eyes[eye]->GetWidth(), device.GetEyeTextureDescriptor().width);
        }
        const bool separate = layout == kVRLayoutSeparate;
        EXPECT_EQ(eyes[0] != eyes[1], separate) << layout;
        gfx.ClearLog();
        state.EndStack();
        EXPECT_EQ(TraceLines(gfx.GetLog(), "ResolveColorSurface").size(), separate ? 2u : 1u) << layout;
        state.ReleaseTemporaries();
    }
}

// Double-wide single-pass: one render of both eyes in which the depth texture, the scene and the final
// passes each run with the device in its single-pass mode and each eye's own matrices, and plain
// rendering comes back after each.
namespace
{
Rectf s_GUIRect;
void NoteGUIRect(uint32_t, Camera&, const Rectf& rect) { s_GUIRect = rect; }
} // namespace

// In single-pass stereo the GUI layer lays its elements out in an eye's viewport, not across both eyes.
TEST_F(VRStereoRenderTest, ASinglePassGUILayerDrawsInTheEyesViewport)
{
    StandInHeadset().tracking = false;
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    Player().m_StereoRenderingPath = 1;
    GetGraphicsCaps().stereoMode = 1;
    SetRenderMaterialOps(&kNoMaterials);
    VRDevice& device = Load();
    device.FrameBegin();
    ASSERT_TRUE(device.IsSinglePassLayout());
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(GUILayer), nullptr, nullptr);
    const GUILayerRenderFunction previousGUI = GetGUILayerRenderFunction();
    SetGUILayerRenderFunction(&NoteGUIRect);
    s_GUIRect = Rectf(-1, -1, -1, -1);
    DefaultPerformEyeRenderFunction eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    SetGUILayerRenderFunction(previousGUI);
    // Double-wide eyes are 128 wide.
    EXPECT_EQ(s_GUIRect, Rectf(0, 0, 128, 64));
}

TEST_F(VRStereoRenderTest, ASinglePassRenderBracketsEachOfItsPassesWithBothEyesMatrices)
{
    StandInHeadset().tracking = false;
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    Player().m_StereoRenderingPath = 1;
    GetGraphicsCaps().stereoMode = 1;
    GetGraphicsCaps().hasDepthTextures = 1;
    SetRenderMaterialOps(&kNoMaterials);
    VRDevice& device = Load();
    device.FrameBegin();
    ASSERT_TRUE(device.IsSinglePassLayout());
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    ASSERT_EQ(CameraGetSinglePassStereoMode(camera), 1);
    EXPECT_EQ(CameraGetTargetDescription(camera).singlePassStereo, 1) << "the camera's stack records its single-pass mode";
    gfx.ClearLog();
    DefaultPerformEyeRenderFunction eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    const std::string& log = gfx.GetLog();
    EXPECT_EQ(TraceLines(log, "SetSinglePassStereo"), (std::vector<std::string>{"SetSinglePassStereo(1)", "SetSinglePassStereo(0)", "SetSinglePassStereo(1)",
                                                           "SetSinglePassStereo(0)", "SetSinglePassStereo(1)", "SetSinglePassStereo(0)",
                                                           // the GUI layer over the final picture
                                                           "SetSinglePassStereo(1)", "SetSinglePassStereo(0)"}));
    // The right eye takes its half of the target (double-wide eyes are 128 wide).
    const std::vector<std::string> viewports = TraceLines(log, "SetStereoViewport(1");
    ASSERT_FALSE(viewports.empty());
    EXPECT_EQ(viewports.back(), "SetStereoViewport(1, {128 0 128 64})");
    // The clear is held to each eye's half of the camera's rectangle.
    ASSERT_EQ(TraceLines(log, "SetStereoScissorRects").size(), 1u);
    const RectInt* eyes = gfx.GetStereoState().scissors;
    EXPECT_GT(eyes[0].width, 0);
    EXPECT_EQ(eyes[1].x, eyes[0].x + eyes[0].width);
    EXPECT_EQ(eyes[1].width, eyes[0].width);
    EXPECT_EQ(eyes[1].y, eyes[0].y);
    EXPECT_EQ(eyes[1].height, eyes[0].height);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        Matrix4x4f view;
        gfx.GetStereoMatrix(eye, kStereoMatrixView, view);
        ExpectMatrixNear(view, device.GetEyeViewMatrix(camera, eye), eye == 0 ? "left view" : "right view");
    }
    EXPECT_EQ(gfx.GetSinglePassStereo(), 0);
    EXPECT_FALSE(GetDefaultPassContext().keywords.IsEnabled(kKeywordSinglePassStereo));
    CameraReleaseDepthTextures(camera);
    SetRenderMaterialOps(nullptr);
}

// In a double-wide eye texture an eye draws into its half, unless the pass draws both eyes at once.
TEST_F(VRStereoRenderTest, ADoubleWideEyeRectangleIsTheEyesHalfOfTheTexture)
{
    GetGraphicsCaps().stereoMode = 1;
    VRDevice& device = ReloadInLayout(true);
    device.FrameBegin();
    ASSERT_TRUE(device.IsSinglePassLayout());
    EXPECT_EQ(device.GetEyeRect(Rectf(0, 0, 1, 1), 1, 0), Rectf(0.5f, 0, 0.5f, 1));
    EXPECT_EQ(device.GetEyeRect(Rectf(0.5f, 0, 0.5f, 1), 0, 0), Rectf(0.25f, 0, 0.25f, 1));
    EXPECT_EQ(device.GetEyeRect(Rectf(0, 0, 1, 1), 1, 1), Rectf(0, 0, 1, 1)) << "a pass that draws both eyes";
}

// A pass that draws both eyes into a double-wide texture gives each eye the whole eye texture's aspect,
// not that of its half.
TEST_F(VRStereoRenderTest, DoubleWideSinglePassProjectionsKeepTheEyeTexturesAspect)
{
    StandInHeadset().tracking = false;
    GetGraphicsCaps().stereoMode = 1;
    VRDevice& device = ReloadInLayout(true);
    device.FrameBegin();
    Camera& camera = MakeCamera();
    ASSERT_EQ(CameraGetSinglePassStereoMode(camera), 1);
    const float expected = static_cast<float>(device.GetEyeTextureWidth()) / static_cast<float>(device.GetEyeTextureHeight());
    Matrix4x4f view, culling;
    float separation = 0.0f;
    device.GetStereoCullingMatrices(camera, view, culling, separation);
    const std::pair<const char*, Matrix4x4f> projections[] = {
        {"left", device.GetEyeProjectionMatrix(camera, 0)}, {"centre", device.GetEyeProjectionMatrix(camera, 2)}, {"culling", culling}};
    for (const auto& [what, projection] : projections)
    {
        const FrustumPlanes f = ProjectionToFrustum(projection);
        EXPECT_NEAR((f.right - f.left) / (f.top - f.bottom), expected, 1e-4f) << what;
    }
}

// A target switch in double-wide single-pass stereo gives each eye its half of the target, and leaves
// the eyes alone otherwise.
TEST_F(VRStereoRenderTest, ATargetSwitchInDoubleWideStereoGivesEachEyeItsHalf)
{
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    Player().m_StereoRenderingPath = 1;
    GetGraphicsCaps().stereoMode = 1;
    VRDevice& device = Load();
    device.FrameBegin();
    RenderTexture* target = device.GetEyeTexture(0);
    ASSERT_NE(target, nullptr);
    const int32_t w = target->GetWidth(), h = target->GetHeight();
    const std::string left = "SetStereoViewport(0, {0 0 " + std::to_string(w / 2) + " " + std::to_string(h) + "})";
    const std::string right = "SetStereoViewport(1, {" + std::to_string(w / 2) + " 0 " + std::to_string(w / 2) + " " + std::to_string(h) + "})";
    gfx.SetSinglePassStereo(1);
    gfx.ClearLog();
    RenderTextureSetActive(target, 0, -1, 0, 0);
    EXPECT_EQ(TraceLines(gfx.GetLog(), "SetStereoViewport"), (std::vector<std::string>{left, right}));
    gfx.SetSinglePassStereo(0);
    gfx.ClearLog();
    RenderTextureSetActive(target, 0, -1, 0, 0);
    EXPECT_TRUE(TraceLines(gfx.GetLog(), "SetStereoViewport").empty());

    // A stereo camera's target that is not an eye texture takes the device's eye viewport, not the
    // camera's rectangle (which holds its place in the eye textures).
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    RenderTexture* other = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), 100, 100, kDepthFormatNone, 0, 0, 1, 0, 1, 0);
    ASSERT_NE(other, nullptr);
    GetRenderManager().SetCurrentCamera(&camera);
    SetStereoRenderingState(1);
    gfx.ClearLog();
    RenderTextureSetActive(other, 0, -1, 0, 0);
    EXPECT_EQ(TraceLines(gfx.GetLog(), "SetViewport"), (std::vector<std::string>{"SetViewport({0 0 100 100})"}));
    gfx.ClearLog();
    RenderTextureSetActive(target, 0, -1, 0, 0);
    EXPECT_EQ(TraceLines(gfx.GetLog(), "SetViewport"), (std::vector<std::string>{"SetViewport({0 0 " + std::to_string(w / 2) + " " + std::to_string(h) + "})"}));
    SetStereoRenderingState(0);
    GetRenderManager().SetCurrentCamera(nullptr);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    GetTemporaryRenderTexturePool().Release(other);
}

namespace
{
// The stereo state the target switches read, as each camera event of the opaque effects and after them saw it.
std::vector<std::pair<int32_t, int32_t>> s_EffectStates;
void NoteEffectState(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == 12 || event == 13 || event == 16 || event == 18 || event == 19 || event == 20)
        s_EffectStates.emplace_back(event, GetStereoRenderingState());
}
void KeepLists(CommandBufferEventLists&) {}
void DestroyNoLists(CommandBufferEventLists*) {}
const CommandBufferEventOps kNoteEffectStates = {&NoteEffectState, &KeepLists, &DestroyNoLists, nullptr, nullptr};
} // namespace

// The opaque and the final image effects of a stereo camera run with the pool's stereo state set (2 in
// single pass), which goes back to none before the transparent objects and after the final effects.
TEST_F(VRStereoRenderTest, ImageEffectsRunWithTheCamerasStereoState)
{
    StandInHeadset().tracking = false;
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    Player().m_StereoRenderingPath = 1;
    GetGraphicsCaps().stereoMode = 1;
    SetRenderMaterialOps(&kNoMaterials);
    VRDevice& device = Load();
    device.FrameBegin();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    ASSERT_EQ(CameraGetSinglePassStereoMode(camera), 1);
    const CommandBufferEventOps* previous = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteEffectStates);
    static int32_t lists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    s_EffectStates.clear();
    DefaultPerformEyeRenderFunction eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previous);
    typedef std::vector<std::pair<int32_t, int32_t>> States;
    const States once = {{12, 2}, {13, 2}, {16, 0}, {18, 2}, {19, 2}, {20, 0}};
    ASSERT_GE(s_EffectStates.size(), once.size());
    EXPECT_EQ(States(s_EffectStates.begin(), s_EffectStates.begin() + once.size()), once);
    EXPECT_EQ(GetStereoRenderingState(), 0);
    // A script's render of the same camera leaves the device out of single pass: its effects run multi-pass.
    SetCommandBufferEventOps(&kNoteEffectStates);
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
    s_EffectStates.clear();
    CameraStandaloneRender(camera);
    camera.m_CommandBuffers = nullptr;
    SetCommandBufferEventOps(previous);
    EXPECT_EQ(s_EffectStates, (States{{12, 1}, {13, 1}, {16, 0}, {18, 1}, {19, 1}, {20, 0}}));
    EXPECT_EQ(GetStereoRenderingState(), 0);
    SetRenderMaterialOps(nullptr);
}

namespace
{
// The slice of the target bound as the camera's opaque objects begin.
std::vector<int32_t> s_OpaqueSlices;
void NoteOpaqueSlice(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    if (event == kCameraEventBeforeForwardOpaque)
        s_OpaqueSlices.push_back(GetGfxDevice().GetActiveDepthSlice());
}
const CommandBufferEventOps kNoteOpaqueSlices = {&NoteOpaqueSlice, &KeepLists, &DestroyNoLists, nullptr, nullptr};
} // namespace

// Instanced stereo draws both eyes at once into the two slices of an array target, so the camera binds all of
// its slices; double-wide stereo draws into one slice.
TEST_F(VRStereoRenderTest, AnInstancedStereoCameraBindsEverySliceOfItsTarget)
{
    const struct
    {
        const char* what;
        int32_t layout, path, mode, slice;
    } cases[] = {
        {"instanced", kVRLayoutArray, 2, 2, -1},
        {"double-wide", kVRLayoutDoubleWide, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (owned)
        {
            owned->Shutdown();
            SetCurrentVRDevice(nullptr);
            delete owned;
            owned = nullptr;
        }
        StandInHeadset().tracking = false;
        StandInHeadset().supportedLayouts = c.layout;
        Player().m_StereoRenderingPath = c.path;
        GetGraphicsCaps().stereoMode = 1;
        GetGraphicsCaps().hasSinglePassStereo = 1;
        SetRenderMaterialOps(&kNoMaterials);
        VRDevice& device = Load();
        device.FrameBegin();
        Camera& camera = MakeCamera();
        camera.SetRenderingPath(kRenderingPathForward);
        ASSERT_EQ(CameraGetSinglePassStereoMode(camera), c.mode);
        const CommandBufferEventOps* previous = GetCommandBufferEventOps();
        SetCommandBufferEventOps(&kNoteOpaqueSlices);
        static int32_t lists = 0;
        camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
        s_OpaqueSlices.clear();
        DefaultPerformEyeRenderFunction eyeRender;
        CameraRenderStereo(camera, 4, 0, eyeRender);
        camera.m_CommandBuffers = nullptr;
        SetCommandBufferEventOps(previous);
        SetRenderMaterialOps(nullptr);
        EXPECT_EQ(s_OpaqueSlices, std::vector<int32_t>{c.slice});
    }
}

namespace
{
// The views the device holds as the transparent objects begin: both eyes' in single pass, else the plain one.
std::vector<Matrix4x4f> s_AlphaViews[2];
void ScribbleThenNoteViews(CommandBufferEventLists&, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    GfxDevice& device = GetGfxDevice();
    // A command buffer after the opaque effects leaves a view of its own on the device.
    if (event == 13)
    {
        device.SetViewMatrix(Translation(100.0f));
        for (int32_t eye = 0; eye < 2; ++eye)
            device.SetStereoMatrix(eye, kStereoMatrixView, Translation(100.0f));
    }
    if (event != 16)
        return;
    if (device.GetSinglePassStereo() == 0)
        s_AlphaViews[0].push_back(device.GetViewMatrix());
    else
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            Matrix4x4f view;
            device.GetStereoMatrix(eye, kStereoMatrixView, view);
            s_AlphaViews[eye].push_back(view);
        }
}
const CommandBufferEventOps kScribbleThenNoteViews = {&ScribbleThenNoteViews, &KeepLists, &DestroyNoLists, nullptr, nullptr};
} // namespace

// The transparent objects draw with the eye's matrices whatever the opaque effects left: each eye's own
// in multi-pass, both eyes' at once in single pass.
TEST_F(VRStereoRenderTest, TransparentObjectsDrawWithTheEyesMatricesAfterTheOpaqueEffects)
{
    StandInHeadset().tracking = false;
    SetRenderMaterialOps(&kNoMaterials);
    const CommandBufferEventOps* previous = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kScribbleThenNoteViews);
    static int32_t lists = 0;
    for (const bool singlePass : {false, true})
    {
        VRDevice& device = ReloadInLayout(singlePass);
        GetGraphicsCaps().stereoMode = 1;
        device.FrameBegin();
        Camera& camera = MakeCamera();
        camera.SetRenderingPath(kRenderingPathForward);
        TransformSetLocalPosition(TransformOf(camera), Vector3f(0, 0, -5));
        ASSERT_EQ(CameraGetSinglePassStereoMode(camera), singlePass ? 1 : 0);
        camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&lists);
        s_AlphaViews[0].clear();
        s_AlphaViews[1].clear();
        DefaultPerformEyeRenderFunction eyeRender;
        CameraRenderStereo(camera, 4, 0, eyeRender);
        camera.m_CommandBuffers = nullptr;
        if (singlePass)
        {
            ASSERT_EQ(s_AlphaViews[0].size(), 1u);
            ASSERT_EQ(s_AlphaViews[1].size(), 1u);
        }
        else
            ASSERT_EQ(s_AlphaViews[0].size(), 2u);
        for (int32_t eye = 0; eye < 2; ++eye)
            ExpectMatrixNear(singlePass ? s_AlphaViews[eye][0] : s_AlphaViews[0][eye], device.GetEyeViewMatrix(camera, eye),
                singlePass ? "single-pass eye" : "multi-pass eye");
    }
    SetCommandBufferEventOps(previous);
    SetRenderMaterialOps(nullptr);
}

// A stereo camera's motion vectors keep each eye's view-projection, drawn one eye at a time or both at
// once, and the next frame moves from them.
TEST_F(VRStereoRenderTest, StereoMotionVectorsKeepEachEyesViewProjection)
{
    StandInHeadset().tracking = false;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasDepthTextures = 1;
    caps.renderTextureFormatSupport[13] = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.stereoMode = 1;
    // The eye matrices in the clip space the expectations below build.
    caps.usesOpenGLClipSpace = 1;
    gfx.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    shadertest::PassSpec plain, depthPass, motion;
    motion.lightMode = "MOTIONVECTORS";
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-MotionVectors", {{plain, depthPass, motion}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_MotionVectors.m_Mode = 1;
    graphics->m_MotionVectors.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    ASSERT_TRUE(MotionVectorsSupported());
    SetRenderMaterialOps(&kNoMaterials);
    for (const bool singlePass : {false, true})
    {
        VRDevice& device = ReloadInLayout(singlePass);
        device.FrameBegin();
        Camera& camera = MakeCamera();
        camera.SetRenderingPath(kRenderingPathForward);
        camera.SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeMotionVectors);
        TransformSetLocalPosition(TransformOf(camera), Vector3f(0, 0, -5));
        ASSERT_EQ(CameraGetSinglePassStereoMode(camera), singlePass ? 1 : 0);
        // The motion texture takes the size of the camera being rendered.
        GetRenderManager().SetCurrentCamera(&camera);
        DefaultPerformEyeRenderFunction eyeRender;
        CameraRenderStereo(camera, 4, 0, eyeRender);
        GetRenderManager().SetCurrentCamera(nullptr);
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            Matrix4x4f projection = device.GetEyeProjectionMatrix(camera, eye);
            gfx.CalculateDeviceProjectionMatrix(projection, true, gfx.GetInvertProjection());
            const Matrix4x4f expected = MultiplyMatrices(projection, device.GetEyeViewMatrix(camera, eye));
            ExpectMatrixNear(camera.GetCurrentStereoViewProjection(eye), expected, singlePass ? "single-pass eye" : "multi-pass eye");
        }
        EXPECT_NE(camera.GetCurrentStereoViewProjection(0)[12], camera.GetCurrentStereoViewProjection(1)[12]) << "the eyes sit apart";
        camera.ShiftViewProjection();
        for (int32_t eye = 0; eye < 2; ++eye)
            ExpectMatrixNear(camera.GetPreviousStereoViewProjection(eye), camera.GetCurrentStereoViewProjection(eye), "previous");
        CameraReleaseDepthTextures(camera);
    }
    SetRenderMaterialOps(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
}

// In single-pass stereo the flares are drawn once per eye with only that eye active, and the eyes the
// device had active come back.
TEST_F(VRStereoRenderTest, SinglePassFlaresDrawOncePerEye)
{
    StandInHeadset().tracking = false;
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    Player().m_StereoRenderingPath = 1;
    GetGraphicsCaps().stereoMode = 1;
    SetRenderMaterialOps(&kNoMaterials);
    VRDevice& device = Load();
    device.FrameBegin();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    AddComponentWithDependencies(camera.GetGameObject(), TypeOf(FlareLayer), nullptr, nullptr);
    ASSERT_TRUE(CameraHasFlareLayer(camera));
    ASSERT_EQ(CameraGetSinglePassStereoMode(camera), 1);
    gfx.ClearLog();
    DefaultPerformEyeRenderFunction eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    const std::vector<std::string> eyes = TraceLines(gfx.GetLog(), "SetActiveStereoEyes");
    ASSERT_GE(eyes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(eyes.end() - 3, eyes.end()),
        (std::vector<std::string>{"SetActiveStereoEyes(1)", "SetActiveStereoEyes(2)", "SetActiveStereoEyes(" + std::to_string(gfx.GetActiveStereoEyes()) + ")"}));
    SetRenderMaterialOps(nullptr);
}

// In single-pass stereo the halos are drawn once per eye, each time with only that eye active and from
// that eye's view, and the eyes the device had active come back.
TEST_F(VRStereoRenderTest, SinglePassHalosDrawOncePerEyeFromItsView)
{
    StandInHeadset().tracking = false;
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    Player().m_StereoRenderingPath = 1;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.stereoMode = 1;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    gfx.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Hidden/Internal-Halo", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_LightHalo.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    SetRenderMaterialOps(&kNoMaterials);
    VRDevice& device = Load();
    device.FrameBegin();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathForward);
    TransformSetLocalPosition(TransformOf(camera), Vector3f(0, 0, -5));
    ASSERT_EQ(CameraGetSinglePassStereoMode(camera), 1);
    // At the world origin, in front of both eyes.
    const int32_t halo = GetHaloList().Add();
    GetHaloList().Update(halo, nullptr, ColorRGBA32(255, 255, 255, 255), 1, 1.0f);
    GetRenderManager().SetCurrentCamera(&camera);
    gfx.ClearLog();
    const std::string initialEyes = "SetActiveStereoEyes(" + std::to_string(gfx.GetActiveStereoEyes()) + ")";
    DefaultPerformEyeRenderFunction eyeRender;
    CameraRenderStereo(camera, 4, 0, eyeRender);
    GetRenderManager().SetCurrentCamera(nullptr);
    const std::string log = gfx.GetLog();
    EXPECT_EQ(TraceLines(log, "ScheduleDynamicVBOGeometryJobs").size(), 2u) << "one strip per eye";
    const std::vector<std::string> eyes = TraceLines(log, "SetActiveStereoEyes");
    const std::vector<std::string> perEye = {"SetActiveStereoEyes(1)", "SetActiveStereoEyes(2)"};
    const auto first = std::search(eyes.begin(), eyes.end(), perEye.begin(), perEye.end());
    ASSERT_NE(first, eyes.end()) << log;
    const std::string before = first == eyes.begin() ? initialEyes : *(first - 1);
    ASSERT_LT(first + 2, eyes.end());
    EXPECT_EQ(*(first + 2), before) << "the eyes active before come back";
    // The halo was placed last from the right eye, which sits apart from the camera.
    const Vector3f fromRightEye = device.GetEyeViewMatrix(camera, 1).MultiplyPoint3(Vector3f(0, 0, 0));
    ASSERT_EQ(GetHaloList().Size(), 1u);
    const Vector3f seen = GetHaloList().At(0).viewPosition;
    EXPECT_NEAR(seen.x, fromRightEye.x, 1e-4f);
    EXPECT_NEAR(seen.z, fromRightEye.z, 1e-4f);
    EXPECT_GT(std::fabs(fromRightEye.x), 1e-3f) << "the eye sits beside the camera";
    GetHaloList().Remove(halo);
    SetRenderMaterialOps(nullptr);
    // The halos' hidden material goes with the shader it was made for.
    if (Material* material = shadertest::MaterialOfShader("Hidden/Internal-Halo"))
        DestroyObjectAndFree(material);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
}

namespace
{
// Quads the draws wrote, as (x, y, u, v) per corner.
class QuadRecordingVBO final : public DynamicVBO
{
public:
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t, int32_t, DynamicVBOChunkHandle* handle) override
    {
        bytes.assign(static_cast<size_t>(stride) * vertexCount, 0);
        handle->vertices = bytes.data();
        handle->indices = nullptr;
        handle->chunk = 0;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    void DrawChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, const DynamicVBODrawRange*, int32_t) override
    {
        float v[4][5];
        std::memcpy(v, bytes.data(), sizeof(v));
        std::vector<float> quad;
        for (const auto& corner : v)
            quad.insert(quad.end(), {corner[0], corner[1], corner[3], corner[4]});
        quads.push_back(quad);
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    std::vector<uint8_t> bytes;
    std::vector<std::vector<float>> quads;
};
class QuadRecordingDevice final : public TraceGfxDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    QuadRecordingVBO vbo;
};

// A one-pass shader (by default "Hidden/BlitCopy") the test device can draw with.
Shader* LoadBlitShader(GraphicsCaps& caps, TraceGfxDevice& gfx, const char* name = "Hidden/BlitCopy")
{
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    gfx.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm(name, {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    return shader;
}
void UnloadBlitShader(Shader* shader)
{
    if (Material* material = shadertest::MaterialOfShader("Hidden/BlitCopy"))
        DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
}
} // namespace

// The copy of the engine set into the frame's device set draws each eye's half as one plain quad per pass,
// outside single-pass stereo even when the device set is double-wide.
TEST_F(VRStereoRenderTest, TheEngineSetIsCopiedEyeByEyeWithPlainQuads)
{
    StandInHeadset().tracking = false;
    StandInHeadset().supportedLayouts = kVRLayoutDoubleWide;
    StandInHeadset().eyeTextureFlags = 1; // never into the device set directly
    Player().m_StereoRenderingPath = 1;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.stereoMode = 1;
    Shader* shader = LoadBlitShader(caps, gfx);
    VRDevice& device = Load();
    ASSERT_TRUE(device.GetEyeTextures()->IsEngineSetMode());
    device.FrameBegin();
    gfx.ClearLog();
    device.EndCameraRendering();
    const std::string log = gfx.GetLog();
    // Each eye's half onto the same half, as (x, y, u, v) per corner; turned over unless the eyes were
    // drawn upside down, as they are where textures keep their first row at the top.
    const struct
    {
        uint8_t glTextureOrigin;
        bool flipped;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& c : cases)
    {
        caps.usesGLTextureOrigin = c.glTextureOrigin;
        QuadRecordingDevice quads;
        SetGfxDevice(&quads);
        device.EndCameraRendering();
        SetGfxDevice(&gfx);
        const float b = c.flipped ? 1.0f : 0.0f, t = c.flipped ? 0.0f : 1.0f;
        EXPECT_EQ(quads.vbo.quads, (std::vector<std::vector<float>>{{0, 0, 0, b, 0, 1, 0, t, 0.5f, 1, 0.5f, t, 0.5f, 0, 0.5f, b},
                                       {0.5f, 0, 0.5f, b, 0.5f, 1, 0.5f, t, 1, 1, 1, t, 1, 0, 1, b}}))
            << int(c.glTextureOrigin);
    }
    EXPECT_EQ(log.find("SetSinglePassStereo(1)"), std::string::npos) << log;
    EXPECT_EQ(log.find("SetActiveStereoEyes"), std::string::npos) << log;
    size_t passes = 0;
    for (size_t at = log.find("SetShadersMainThread"); at != std::string::npos; at = log.find("SetShadersMainThread", at + 1))
        ++passes;
    EXPECT_EQ(passes, 2u) << "one pass for each eye";
    UnloadBlitShader(shader);
}

// One eye mirrored on the phone's screen: a square eye on a 16:9 screen fills the middle 9/16 of its width
// when letterboxed, and shows its middle 9/16 rows over the whole screen otherwise.
TEST_F(VRStereoRenderTest, TheMirrorFitsTheEyeToTheScreen)
{
    StandInHeadset().tracking = false;
    StandInHeadset().mirrorMode = 1;
    Shader* shader = LoadBlitShader(GetGraphicsCaps(), gfx);
    VRDevice& device = Load();
    device.FrameBegin();
    const float x = 0.21875f, w = 0.5625f;
    const struct
    {
        int32_t letterbox;
        std::vector<float> quad;
    } cases[] = {{1, {x, 0, 0, 0, x, 1, 0, 1, x + w, 1, 1, 1, x + w, 0, 1, 0}},
        {0, {0, 0, 0, x, 0, 1, 0, x + w, 1, 1, 1, x + w, 1, 0, 1, x}}};
    for (const auto& c : cases)
    {
        device.GetBlock().mirrorLetterbox = c.letterbox;
        QuadRecordingDevice quads;
        SetGfxDevice(&quads);
        device.DrawMirrorView();
        SetGfxDevice(&gfx);
        ASSERT_EQ(quads.vbo.quads.size(), 1u) << c.letterbox;
        for (size_t i = 0; i < c.quad.size(); ++i)
            EXPECT_NEAR(quads.vbo.quads[0][i], c.quad[i], 1e-6f) << c.letterbox << " at " << i;
    }
    UnloadBlitShader(shader);
}


// A plug-in that fills nothing of the distortion grid it is asked for leaves the mirror with a grid of
// points at the eye's corner, not with whatever the buffers held before: no stray vertex, no index past
// the grid.
TEST_F(VRStereoRenderTest, ADistortionGridThePlugInLeavesEmptyIsAGridOfZeros)
{
    StandInHeadset().tracking = false;
    Shader* shader = LoadBlitShader(GetGraphicsCaps(), gfx, "Hidden/VR/Internal-VRDistortion");
    VRDevice& device = Load();
    device.GetBlock().distortionColumns = 40;
    device.GetBlock().distortionRows = 40;
    device.GetBlock().ConsumeDistortionChanged = nullptr;
    device.GetBlock().GetDistortionMesh = [](int32_t, int32_t, int32_t, float*, float*, uint16_t*) {};
    {
        // What the temporary buffers held before: bytes no grid has.
        dynamic_array<uint8_t> earlier(kMemTempAlloc);
        earlier.resize_uninitialized(96 * 1024);
        std::memset(earlier.data(), 0xFF, earlier.size());
    }
    LogCapture log;
    ASSERT_TRUE(device.GetEyeTextures()->EnsureDistortion());
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        Mesh* mesh = device.GetEyeTextures()->GetDistortionMesh(eye);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->GetVertexCount(), 1600u);
        std::vector<float> positions(1600 * 3);
        MeshGetPositions(*mesh, positions.data());
        for (size_t v = 0; v < 1600; ++v)
            ASSERT_TRUE(positions[v * 3] == (eye == 1 ? 0.5f : 0.0f) && positions[v * 3 + 1] == 0.0f) << eye << " vertex " << v;
        dynamic_array<uint32_t> indices(kMemTempAlloc);
        ASSERT_TRUE(MeshGetIndices(*mesh, 0, indices));
        EXPECT_EQ(indices.size(), 6u * 39 * 39) << eye;
        EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [](uint32_t i) { return i == 0; })) << eye;
    }
    EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : "");
    DestroyObjectAndFree(shader);
}

// The distortion material is made again from the shader found on first use, without asking for it by name
// again: it is destroyed with every other object, its shader is not.
TEST_F(VRStereoRenderTest, ADistortionMaterialMadeAgainKeepsTheShaderFoundFirst)
{
    StandInHeadset().tracking = false;
    Shader* shader = LoadBlitShader(GetGraphicsCaps(), gfx, "Hidden/VR/Internal-VRDistortion");
    VRDevice& device = Load();
    device.GetBlock().ConsumeDistortionChanged = nullptr;
    device.GetBlock().GetDistortionMesh = [](int32_t, int32_t, int32_t, float*, float*, uint16_t*) {};
    VREyeTextureManager& textures = *device.GetEyeTextures();
    ASSERT_TRUE(textures.EnsureDistortion());
    Material* first = textures.GetDistortionMaterial();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MaterialGetShader(*first), shader);
    shader->SetName("Hidden/Renamed");
    DestroyObjectAndFree(first);
    ASSERT_TRUE(textures.EnsureDistortion());
    ASSERT_NE(textures.GetDistortionMaterial(), nullptr);
    EXPECT_EQ(MaterialGetShader(*textures.GetDistortionMaterial()), shader);
    owned->Shutdown();
    SetCurrentVRDevice(nullptr);
    delete owned;
    owned = nullptr;
    DestroyObjectAndFree(shader);
}

// A stack that draws through its eye set does so with its last camera too: that camera's final step hands
// the set on to the eye texture, which is only its destination.
TEST_F(VRStereoRenderTest, TheLastCameraOfAStackThroughTheEyeSetDrawsIntoTheSet)
{
    VRDevice& device = Load();
    device.FrameBegin();
    Camera& camera = MakeCamera();
    camera.SetForceIntoRenderTexture(true);
    dynamic_array<int32_t> list(kMemTempAlloc);
    list.push_back(camera.GetInstanceID());
    dynamic_array<CameraStack> stacks(kMemTempAlloc);
    BuildCameraStacks(list, stacks);
    ASSERT_EQ(stacks.size(), 1u);
    CameraStackState state;
    state.BeginStack(stacks[0], true);
    state.SetCurrentCamera(&camera);
    ASSERT_EQ(state.GetTargetType(), static_cast<uint32_t>(kCameraTargetStereoIntermediate));
    RenderTexture* eye = device.GetEyeTexture(0);
    ASSERT_NE(eye, nullptr);
    RenderTexture* drawn = state.GetCameraTarget();
    EXPECT_NE(drawn, nullptr);
    EXPECT_NE(drawn, eye);
    EXPECT_EQ(state.GetTarget(false), eye);
}
