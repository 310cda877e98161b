#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Host/VR/VRHeadset.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/SkyboxDrawing.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/DrawingTraceDevice.h"

TEST(SkyboxTables, CubeFacesFaceOutwardAndTheFaceBasisIsOrthonormal)
{
    const SkyboxCubeVertex* cube = GetSkyboxCubeVertices();
    // Face order +Z, -Z, +X, -X, +Y, -Y: every vertex of a face lies on that face's plane.
    const Vector3f axes[6] = {Vector3f(0, 0, 1), Vector3f(0, 0, -1), Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, -1, 0)};
    for (int f = 0; f < 6; ++f)
    {
        for (int v = 0; v < 6; ++v)
        {
            EXPECT_FLOAT_EQ(Dot(cube[f * 6 + v].position, axes[f]), 1.0f) << "face " << f << " vertex " << v;
            EXPECT_EQ(cube[f * 6 + v].color, 0xFFFFFFFFu);
        }
        // Both triangles wind the same way, seen from inside the box.
        for (int t = 0; t < 2; ++t)
        {
            const Vector3f a = cube[f * 6 + t * 3].position, b = cube[f * 6 + t * 3 + 1].position, c = cube[f * 6 + t * 3 + 2].position;
            EXPECT_LT(Dot(Cross(b - a, c - a), axes[f]), 0.0f) << "face " << f;
        }
        EXPECT_EQ(cube[f * 6].uv.x, 0.0f);
        EXPECT_EQ(cube[f * 6 + 2].uv.y, 0.0f);
    }
    for (int f = 0; f < 6; ++f)
    {
        const CubemapFaceBasis& b = GetCubemapFaceBasis(f);
        EXPECT_FLOAT_EQ(Dot(b.right, b.up), 0.0f);
        EXPECT_FLOAT_EQ(Dot(b.right, b.backward), 0.0f);
        // The face looks down its backward row negated: +X looks along +X.
        EXPECT_FLOAT_EQ(-b.backward[f / 2], f % 2 == 0 ? 1.0f : -1.0f);
    }
}

// The sphere closes (its flat triangles cover nearly 4 pi, all wound alike), keeps the uniform rounds'
// size away from the horizon and is finer near it.
TEST(SkyboxSphere, ClosedOutwardAndFinerAtTheHorizon)
{
    dynamic_array<SkyboxSphereVertex> vertices(kMemTempAlloc);
    BuildSkyboxSphere(vertices);
    ASSERT_EQ(vertices.size() % 3, 0u);
    ASSERT_GT(vertices.size(), 512u * 3);
    double area = 0.0;
    // Triangles per unit area, high over the horizon and close to it.
    double highCount = 0.0, highArea = 0.0, lowCount = 0.0, lowArea = 0.0;
    for (size_t i = 0; i < vertices.size(); i += 3)
    {
        const Vector3f a = vertices[i].position, b = vertices[i + 1].position, c = vertices[i + 2].position;
        for (const SkyboxSphereVertex* v : {&vertices[i], &vertices[i + 1], &vertices[i + 2]})
        {
            EXPECT_NEAR(Magnitude(v->position), 1.0f, 1e-5f);
            EXPECT_EQ(v->uv.x, v->position.x);
            EXPECT_EQ(v->uv.z, v->position.z);
        }
        const Vector3f n = Cross(b - a, c - a);
        const double triangleArea = 0.5 * Magnitude(n);
        area += triangleArea;
        // Normals point inwards, like the cube's: both are seen from inside.
        ASSERT_LT(Dot(n, a + b + c), 0.0f) << "triangle " << i / 3 << " winds the other way";
        const float height = std::max({std::fabs(a.y), std::fabs(b.y), std::fabs(c.y)});
        if (height > 0.5f)
            highCount += 1.0, highArea += triangleArea;
        if (height <= 0.25f)
            lowCount += 1.0, lowArea += triangleArea;
    }
    EXPECT_NEAR(area, 4.0 * 3.14159265, 0.15);
    ASSERT_GT(highArea, 0.0);
    ASSERT_GT(lowArea, 0.0);
    EXPECT_GT(lowCount / lowArea, 3.0 * highCount / highArea);
}

namespace
{
class SkyboxTraceDevice : public DrawingTraceDevice
{
public:
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channelMask) override
    {
        DrawingTraceDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
        draws.push_back({ranges[0].firstVertex, ranges[0].vertexCount, streams[0].stride});
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            eyeProjections[eye] = GetStereoMatrixRef(eye, kStereoMatrixProjection);
            eyeViews[eye] = GetStereoMatrixRef(eye, kStereoMatrixView);
        }
        drawnWorld = GetWorldMatrix();
        drawnProjection = GetProjectionMatrix();
    }
    Matrix4x4f drawnWorld, drawnProjection;
    // The eyes' matrices as the last draw saw them.
    Matrix4x4f eyeProjections[2], eyeViews[2];
    struct Draw
    {
        uint32_t first, count, stride;
    };
    std::vector<Draw> draws;
};

class SkyboxDrawTest : public LightingTest
{
protected:
    void SetUp() override
    {
        ResetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.gles.acceptedProgramTypes[0] = 4;
        caps.gles.acceptedProgramTypeCount = 1;
        caps.maxTextureUnits = 8;
        device.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&device);
        SetRenderThreadGfxDevice(&device);
        SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
        SetLightingGlobalShaderState(&keywords, &globals);
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(go);
        camera = go->QueryComponent<Camera>();
        camera->SetFarClipPlane(100.0f);
    }
    void TearDown() override
    {
        ReleaseSkyboxBuffers();
        LightingTest::TearDown();
        for (Object* object : objects)
            DestroyObjectAndFree(object);
        SetLightingGlobalShaderState(nullptr, nullptr);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // A material over a one-sub-shader shader with these passes (light-mode tags; "" for none).
    Material* MakeSkyboxMaterial(const std::vector<std::string>& lightModes)
    {
        std::vector<shadertest::PassSpec> passes;
        for (const std::string& mode : lightModes)
        {
            shadertest::PassSpec pass;
            pass.lightMode = mode;
            passes.push_back(pass);
        }
        Shader* shader = ObjectProduce<Shader>();
        shader->SetStoredForm(shadertest::MakeForm("Test/Sky", {passes}), dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        Material* material = ObjectProduce<Material>();
        MaterialSetShader(*material, shader);
        objects.insert(objects.begin(), {material, shader});
        return material;
    }
    Vector4f Builtin(const char* name)
    {
        int32_t index = -1;
        EXPECT_TRUE(FindBuiltinVector(name, &index)) << name;
        const Vector4fPacked& v = device.GetBuiltinVector(index);
        return Vector4f(v.x, v.y, v.z, v.w);
    }

    SkyboxTraceDevice device;
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    Camera* camera = nullptr;
    std::vector<Object*> objects;
};
} // namespace

// Six passes are the cube's faces, pass i on face i; any other count, or six with a lighting pass, is
// drawn on the sphere with the passes whose light mode suits it; the device's matrices come back as they
// were.
TEST_F(SkyboxDrawTest, SixPassesDrawTheCubeOthersTheSphere)
{
    struct Case
    {
        std::vector<std::string> modes;
        size_t draws;
        bool cube;
    };
    const Case cases[] = {
        {{"", "", "", "", "", ""}, 6, true},
        // Six passes of a shader with a lighting pass are no cube.
        {{"ForwardBase", "", "", "", "", ""}, 6, false},
        {{"", "", "", "", ""}, 5, false},
        {{"", "ForwardBase", "ShadowCaster", "", "", "", ""}, 6, false},
        {{"ShadowCaster"}, 0, false},
    };
    for (const Case& c : cases)
    {
        device.draws.clear();
        Material* material = MakeSkyboxMaterial(c.modes);
        const Matrix4x4f world = device.GetWorldMatrix(), projection = device.GetProjectionMatrix();
        DrawSkybox(material, *camera);
        ASSERT_EQ(device.draws.size(), c.draws) << c.modes.size() << " passes";
        for (size_t i = 0; i < device.draws.size(); ++i)
            if (c.cube)
            {
                EXPECT_EQ(device.draws[i].first, i * 6);
                EXPECT_EQ(device.draws[i].count, 6u);
                EXPECT_EQ(device.draws[i].stride, 24u);
            }
            else
            {
                EXPECT_EQ(device.draws[i].first, 0u);
                EXPECT_GT(device.draws[i].count, 512u * 3);
                EXPECT_EQ(device.draws[i].stride, 28u);
            }
        EXPECT_EQ(memcmp(&world, &device.GetWorldMatrix(), sizeof(world)), 0);
        EXPECT_EQ(memcmp(&projection, &device.GetProjectionMatrix(), sizeof(projection)), 0);
    }
    DrawSkybox(nullptr, *camera);
    EXPECT_EQ(device.draws.size(), 0u);
}

// The sky keeps the camera's frustum (a script's projection too) with the near plane pulled in a
// hundredfold and the far plane at infinity; an orthographic camera starts from the identity.
TEST_F(SkyboxDrawTest, ProjectionKeepsTheCameraFrustumWithFarAtInfinity)
{
    camera->SetNearClipPlane(0.3f);
    camera->SetOrthographic(true);
    const Matrix4x4f ortho = ComputeSkyboxProjection(*camera);
    EXPECT_EQ(ortho.Get(0, 0), 1.0f);
    EXPECT_EQ(ortho.Get(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(ortho.Get(2, 2), 0.000001f - 1.0f);
    EXPECT_FLOAT_EQ(ortho.Get(2, 3), 0.003f * (0.000001f - 2.0f));
    EXPECT_EQ(ortho.Get(3, 2), -1.0f);

    camera->SetOrthographic(false);
    camera->SetNearClipPlane(1.0f);
    camera->SetFieldOfView(90.0f);
    camera->SetAspect(2.0f);
    const Matrix4x4f perspective = ComputeSkyboxProjection(*camera);
    EXPECT_NEAR(perspective.Get(1, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(perspective.Get(0, 0), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(perspective.Get(2, 3), 0.01f * (0.000001f - 2.0f));
    // A point a million units away still lands inside the depth range.
    const Vector4f far = perspective.MultiplyVector4(Vector4f(0, 0, -1e6f, 1));
    EXPECT_LT(far.z / far.w, 1.0f);

    // An off-centre frustum set by a script stays off-centre.
    Matrix4x4f custom;
    Matrix4x4SetPerspective(custom, 60.0f, 1.5f, 1.0f, 100.0f);
    custom.Get(0, 2) = 0.25f;
    camera->SetProjectionMatrix(custom);
    const Matrix4x4f scripted = ComputeSkyboxProjection(*camera);
    EXPECT_EQ(scripted.Get(0, 2), 0.25f);
    EXPECT_EQ(scripted.Get(0, 0), custom.Get(0, 0));
    EXPECT_FLOAT_EQ(scripted.Get(2, 2), 0.000001f - 1.0f);
    camera->ResetProjectionMatrix();
}

// Under single-pass stereo both eyes draw the sky at once, each through the camera's frustum of that eye
// made infinite and from that eye's view; the device's eye matrices come back afterwards.
TEST_F(SkyboxDrawTest, SinglePassStereoEyesKeepTheirFrustums)
{
    Material* material = MakeSkyboxMaterial({"", "", "", "", "", ""});
    StandInHeadsetReset();
    StandInHeadset().tracking = false;
    StandInHeadset().drawsStereoBackground = 0;
    VRDeviceDescriptor descriptor;
    StandInHeadsetFillDescriptor(&descriptor, "headset");
    VRDevice vr(&descriptor);
    SetCurrentVRDevice(&vr);
    ASSERT_TRUE(vr.Initialize(true));
    vr.FrameBegin();
    ASSERT_TRUE(camera->IsStereoEnabled());
    // What the device held before: matrices the sky must not draw with, and must give back.
    Matrix4x4f before[2];
    for (int32_t eye = 0; eye < 2; ++eye)
        Matrix4x4SetTranslate(before[eye], Vector3f(5.0f + static_cast<float>(eye), 0, 0));
    device.SetStereoEnabled(true);
    device.SetSinglePassStereo(2);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        device.SetStereoMatrix(eye, kStereoMatrixProjection, before[eye]);
        device.SetStereoMatrix(eye, kStereoMatrixView, before[eye]);
    }
    DrawSkybox(material, *camera);
    ASSERT_EQ(device.draws.size(), 6u);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        const Matrix4x4f projection = camera->GetStereoProjectionMatrix(eye);
        const Matrix4x4f& drawn = device.eyeProjections[eye];
        EXPECT_NE(projection.Get(0, 2), 0.0f) << eye; // the eyes' frustums lean apart
        EXPECT_EQ(drawn.Get(0, 2), projection.Get(0, 2)) << eye;
        EXPECT_EQ(drawn.Get(0, 0), projection.Get(0, 0)) << eye;
        EXPECT_FLOAT_EQ(drawn.Get(2, 2), 0.000001f - 1.0f) << eye;
        EXPECT_FLOAT_EQ(drawn.Get(2, 3), camera->GetNearClipPlane() * 0.01f * (0.000001f - 2.0f)) << eye;
        EXPECT_EQ(drawn.Get(3, 2), -1.0f) << eye;
        const Matrix4x4f view = camera->GetStereoViewMatrix(eye);
        EXPECT_EQ(memcmp(&device.eyeViews[eye], &view, sizeof(Matrix4x4f)), 0) << eye;
        EXPECT_EQ(memcmp(&device.GetStereoMatrixRef(eye, kStereoMatrixProjection), &before[eye], sizeof(Matrix4x4f)), 0) << eye;
        EXPECT_EQ(memcmp(&device.GetStereoMatrixRef(eye, kStereoMatrixView), &before[eye], sizeof(Matrix4x4f)), 0) << eye;
    }
    device.SetSinglePassStereo(0);
    device.SetStereoEnabled(false);
    vr.Shutdown();
    SetCurrentVRDevice(nullptr);
}

// A stereo camera whose headset draws the background itself keeps the projection and fits the box inside
// the far plane; one whose engine draws it gets the box beyond the scene and the infinite projection.
TEST_F(SkyboxDrawTest, AHeadsetThatDrawsTheBackgroundKeepsTheProjection)
{
    Material* material = MakeSkyboxMaterial({"", "", "", "", "", ""});
    for (const uint8_t draws : {uint8_t(1), uint8_t(0)})
    {
        StandInHeadsetReset();
        StandInHeadset().tracking = false;
        StandInHeadset().drawsStereoBackground = draws;
        VRDeviceDescriptor descriptor;
        StandInHeadsetFillDescriptor(&descriptor, "headset");
        VRDevice vr(&descriptor);
        SetCurrentVRDevice(&vr);
        ASSERT_TRUE(vr.Initialize(true));
        vr.FrameBegin();
        ASSERT_TRUE(camera->IsStereoEnabled());
        const Matrix4x4f projection = device.GetProjectionMatrix();
        device.draws.clear();
        DrawSkybox(material, *camera);
        ASSERT_EQ(device.draws.size(), 6u);
        const float scale = draws ? 100.0f * 0.99f * 0.57735026f : 1000.0f;
        EXPECT_NEAR(device.drawnWorld.Get(0, 0), scale, 1e-3f) << int(draws);
        EXPECT_EQ(memcmp(&device.drawnProjection, &projection, sizeof(projection)) == 0, draws == 1) << int(draws);
        vr.Shutdown();
        SetCurrentVRDevice(nullptr);
    }
}

TEST_F(SkyboxDrawTest, LightingWithAndWithoutASun)
{
    SetupSkyboxLighting(device);
    EXPECT_EQ(Builtin("_WorldSpaceLightPos0"), Vector4f(0, 0, -1, 0));
    EXPECT_EQ(Builtin("_LightColor0"), Vector4f(0, 0, 0, 0));
    EXPECT_EQ(Builtin("orvix_SHAr"), Vector4f(0, 0, 0, 0));

    // Without a stored sun the light manager's brightest directional light is the sun.
    RenderSettings* settings = ObjectProduce<RenderSettings>();
    settings->Reset();
    SetGameManager(kRenderSettingsSlot, settings);
    objects.push_back(settings);
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 0, 0), LookDown());
    sun->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
    Manager().UpdateChangedLights();
    SetupSkyboxLighting(device);
    const Vector4f towards = Builtin("_WorldSpaceLightPos0");
    EXPECT_NEAR(towards.y, 1.0f, 1e-5f); // a light shining down comes from above
    EXPECT_GT(Builtin("_LightColor0").x, Builtin("_LightColor0").y);
    // Inside a reflection probe's render the direction stays and the colour is zero.
    {
        const ReflectionProbeRenderScope probe;
        SetupSkyboxLighting(device);
        EXPECT_NEAR(Builtin("_WorldSpaceLightPos0").y, 1.0f, 1e-5f);
        EXPECT_EQ(Builtin("_LightColor0"), Vector4f(0, 0, 0, 0));
    }
    SetGameManager(kRenderSettingsSlot, nullptr);
}

// The GI capture draws a six-sided sky face by its own pass and any other sky as the sphere, both under the
// light values it set (the sun's direction, no colour), even with a coloured sun in the scene.
TEST_F(SkyboxDrawTest, GIEnvironmentFacesKeepTheCaptureLighting)
{
    RenderSettings* settings = ObjectProduce<RenderSettings>();
    settings->Reset();
    SetGameManager(kRenderSettingsSlot, settings);
    objects.push_back(settings);
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 0, 0), LookDown());
    sun->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
    Manager().UpdateChangedLights();
    int32_t position = -1, colour = -1;
    ASSERT_TRUE(FindBuiltinVector("_WorldSpaceLightPos0", &position));
    ASSERT_TRUE(FindBuiltinVector("_LightColor0", &colour));

    Material* six = MakeSkyboxMaterial({"", "", "", "", "", ""});
    device.SetBuiltinVector(position, Vector4fPacked{0, -1, 0, 0});
    device.SetBuiltinVector(colour, Vector4fPacked{0, 0, 0, 0});
    DrawGIEnvironmentSkyFace(*six, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].first, 2u * 6); // face 0 is pass 2
    EXPECT_EQ(Builtin("_WorldSpaceLightPos0"), Vector4f(0, -1, 0, 0));
    EXPECT_EQ(Builtin("_LightColor0"), Vector4f(0, 0, 0, 0));

    device.draws.clear();
    DrawGIEnvironmentSkyFace(*MakeSkyboxMaterial({""}), 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].stride, 28u); // the sphere
    EXPECT_EQ(Builtin("_WorldSpaceLightPos0"), Vector4f(0, -1, 0, 0));
    EXPECT_EQ(Builtin("_LightColor0"), Vector4f(0, 0, 0, 0));
    SetGameManager(kRenderSettingsSlot, nullptr);
}
