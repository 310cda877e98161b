// The tower shader under real forward lighting on llvmpipe: a floor of the ring material seen straight from
// above, lit by a sun and by two point lights that cast shadows, drawn by the forward loop with its base
// pass and one additive pass per point light. The frame is compared with the lighting worked out here
// for every pixel away from a shadow's or an object's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/DepthTextures.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/Lighting/ForwardLightingSeam.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"

namespace
{
constexpr int32_t kSize = 32;

class ForwardLightsDrawTest : public BuiltSceneDrawTest
{
protected:
    explicit ForwardLightsDrawTest(int32_t size = kSize) : BuiltSceneDrawTest(size) {}

    Transform& MakeBox(const char* name, Material& material, const Vector3f& centre, const Vector3f& size)
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = Make(name, classes);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(GetBuiltinResource<Mesh>("Cube.fbx")->GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(material.GetInstanceID()));
        Transform& transform = *go->QueryComponent<Transform>();
        TransformSetWorldPosition(transform, centre);
        TransformSetLocalScale(transform, size);
        return transform;
    }
    Light& MakeLight(const char* name, int32_t type, const Vector3f& position, const Quaternionf& rotation)
    {
        const char* const classes[] = {"Transform", "Light", nullptr};
        GameObject* go = Make(name, classes);
        TransformSetPositionAndRotation(*go->QueryComponent<Transform>(), position, rotation);
        Light& light = *go->QueryComponent<Light>();
        light.SetLightType(type);
        light.SetShadowType(kLightShadowsHard);
        return light;
    }
};

class ShadowAcneDrawTest : public ForwardLightsDrawTest
{
protected:
    ShadowAcneDrawTest() : ForwardLightsDrawTest(64) {}
};

struct Box
{
    Vector3f centre, half;
};

// Whether the segment from p towards `to` (exclusive of both ends' surfaces) passes through the box.
bool SegmentHitsBox(const Vector3f& p, const Vector3f& to, const Box& box)
{
    float enter = 1e-4f, leave = 1.0f - 1e-4f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float d = to[axis] - p[axis];
        const float lo = box.centre[axis] - box.half[axis] - p[axis], hi = box.centre[axis] + box.half[axis] - p[axis];
        if (std::fabs(d) < 1e-9f)
        {
            if (lo > 0.0f || hi < 0.0f)
                return false;
            continue;
        }
        float a = lo / d, b = hi / d;
        if (a > b)
            std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
    }
    return enter <= leave;
}

struct PointLightCase
{
    Vector3f position;
    float range;
    Vector3f colour;
};

// The floor's colour at p (on its top face, facing up) as the tower shader's passes add it up: the sun's
// light where no box stands between p and the sun, and each point light's, fading to nothing at its range,
// where no box stands between p and the light.
Vector3f ExpectedFloor(const Vector3f& p, const Vector3f& albedo, const Vector3f& sunTowards, const Vector3f& sunColour, const PointLightCase* points,
    int32_t pointCount, const Box* boxes, int32_t boxCount)
{
    auto blocked = [&](const Vector3f& to) {
        for (int32_t b = 0; b < boxCount; ++b)
            if (SegmentHitsBox(p, to, boxes[b]))
                return true;
        return false;
    };
    Vector3f light(0, 0, 0);
    if (!blocked(p + 50.0f * sunTowards))
        light += sunColour * std::max(sunTowards.y, 0.0f);
    for (int32_t i = 0; i < pointCount; ++i)
    {
        const Vector3f toLight = points[i].position - p;
        const float q = SqrMagnitude(toLight) / (points[i].range * points[i].range);
        const float d = std::clamp(1.0f - q, 0.0f, 1.0f);
        if (d > 0.0f && !blocked(points[i].position))
            light += points[i].colour * (std::max(toLight.y, 0.0f) / Magnitude(toLight) * d * d);
    }
    return Vector3f(std::min(1.0f, albedo.x * light.x), std::min(1.0f, albedo.y * light.y), std::min(1.0f, albedo.z * light.z));
}

TEST_F(ForwardLightsDrawTest, ASunAndTwoShadowedPointLightsAddUpThroughTheAdditivePasses)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-forward-lights", m_Root));
    Material* ring = FindBuiltObject<Material>("Ring");
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(GetBuiltinResource<Mesh>("Cube.fbx"), nullptr);
    ShaderPropertyName colorA = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(colorA, "_ColorA");
    const ColorRGBA top = MaterialGetColor(*ring, colorA);
    const Vector3f albedo(top.r, top.g, top.b);

    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    // Far enough that no shadow on the floor has begun to fade.
    quality->GetCurrentForWrite().shadowDistance = 40.0f;
    quality->GetCurrentForWrite().pixelLightCount = 2;
    SetGameManager(kQualitySettingsSlot, quality);
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();

    // The floor's top face at y = 0; a box floating off the floor shadows it from the sun, a small one
    // beside the second point light shadows it from that light.
    const Box boxes[] = {{Vector3f(-2.0f, 1.0f, -3.0f), Vector3f(0.5f, 0.5f, 0.5f)}, {Vector3f(3.0f, 0.3f, 1.4f), Vector3f(0.2f, 0.2f, 0.2f)}};
    MakeBox("Floor", *ring, Vector3f(0.0f, -0.5f, 0.0f), Vector3f(12.0f, 1.0f, 12.0f));
    for (const Box& box : boxes)
        MakeBox("Box", *ring, box.centre, 2.0f * box.half);

    // The sun shines down and towards +x; its light's forward axis is the way it shines.
    const Vector3f shines = Normalize(Vector3f(1.0f, -2.0f, 0.0f));
    const Vector3f axis = Normalize(Cross(Vector3f(0, 0, 1), shines));
    const float s = std::sqrt(0.5f);
    Light& sun = MakeLight("Sun", kLightDirectional, Vector3f(0, 5, 0), Quaternionf(axis.x * s, axis.y * s, axis.z * s, s));
    sun.SetIntensity(0.5f);
    sun.GetWritableLightData().m_Shadows.m_CustomResolution = 512;
    PointLightCase points[] = {{Vector3f(-3.0f, 0.8f, 2.5f), 2.5f, Vector3f(0.6f, 0.0f, 0.0f)}, {Vector3f(3.0f, 0.8f, 2.5f), 2.5f, Vector3f(0.0f, 0.6f, 0.0f)}};
    for (PointLightCase& p : points)
    {
        Light& light = MakeLight("Point", kLightPoint, p.position, Quaternionf::identity);
        light.SetRange(p.range);
        light.SetColor(ColorRGBA(p.colour.x > 0.0f ? 1.0f : 0.0f, p.colour.y > 0.0f ? 1.0f : 0.0f, 0.0f, 1.0f));
        light.SetIntensity(0.6f);
        light.GetWritableLightData().m_Shadows.m_CustomResolution = 256;
        // The colour the shaders get (in the project's colour space).
        const float* c = light.GetLightData().m_VertexRecord.data + 8;
        p.colour = Vector3f(c[0], c[1], c[2]);
    }
    const Vector3f sunColour(sun.GetLightData().m_VertexRecord.data[8], sun.GetLightData().m_VertexRecord.data[9], sun.GetLightData().m_VertexRecord.data[10]);

    // Straight down over the floor: 12 units across the 32 pixels.
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 10, 0), Quaternionf(s, 0.0f, 0.0f, s));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(6.0f);
    int32_t ambient = -1;
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));

    Renderer::UpdateSceneTransforms();
    m_Device->SetBuiltinVector(ambient, {0.0f, 0.0f, 0.0f, 1.0f});
    m_Device->SetBackBufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();

    // Each pixel's floor point from its place on the screen.
    Matrix4x4f clipToWorld;
    ASSERT_TRUE(InvertMatrixFull(camera.GetWorldToClipMatrix(), clipToWorld));
    auto floorAt = [&](float px, float py) {
        const Vector3f w = clipToWorld.MultiplyPoint3(Vector3f(px / kSize * 2.0f - 1.0f, py / kSize * 2.0f - 1.0f, 0.0f));
        return Vector3f(w.x, 0.0f, w.z);
    };
    auto underABox = [&](const Vector3f& p) {
        for (const Box& box : boxes)
            if (std::fabs(p.x - box.centre.x) <= box.half.x && std::fabs(p.z - box.centre.z) <= box.half.z)
                return true;
        return false;
    };
    // Within 4 of 255 on every channel of every pixel whose corners agree on what lights them.
    constexpr int32_t kTolerance = 4;
    int32_t compared = 0, mismatched = 0, sunShadowed = 0, pointShadowed = 0;
    const Vector3f sunTowards = -shines;
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
        {
            const Vector3f centre = floorAt(x + 0.5f, y + 0.5f);
            const Vector3f expected = ExpectedFloor(centre, albedo, sunTowards, sunColour, points, 2, boxes, 2);
            bool edge = false;
            for (const float cx : {0.05f, 0.95f})
                for (const float cy : {0.05f, 0.95f})
                {
                    const Vector3f corner = floorAt(x + cx, y + cy);
                    if (underABox(corner) ||
                        Magnitude(ExpectedFloor(corner, albedo, sunTowards, sunColour, points, 2, boxes, 2) - expected) > 24.0f / 255.0f)
                        edge = true;
                }
            if (edge || underABox(centre))
                continue;
            ++compared;
            if (ExpectedFloor(centre, albedo, sunTowards, sunColour, points, 0, boxes, 2).x < 0.1f)
                ++sunShadowed;
            if (SqrMagnitude(centre - points[1].position) < 2.0f * 2.0f && SegmentHitsBox(centre, points[1].position, boxes[1]))
                ++pointShadowed;
            const uint8_t* got = &pixels[static_cast<size_t>((y * kSize + x) * 4)];
            for (int32_t c = 0; c < 3; ++c)
                if (std::abs(got[c] - static_cast<int32_t>(std::lround(expected[c] * 255.0f))) > kTolerance)
                {
                    ++mismatched;
                    ADD_FAILURE() << "pixel " << x << ", " << y << " (floor " << centre.x << ", " << centre.z << ") channel " << c << ": "
                                  << int(got[c]) << " for " << expected[c] * 255.0f;
                    break;
                }
        }
    EXPECT_GT(compared, kSize * kSize / 2);
    EXPECT_GT(sunShadowed, 0) << "the sun's shadow lies in the compared pixels";
    EXPECT_GT(pointShadowed, 0) << "the second point light's shadow lies in the compared pixels";
    EXPECT_EQ(mismatched, 0);

    // Each point light adds its own channel below itself (and, as compared above, nothing beyond its reach:
    // each additive draw stays inside its light's scissor rectangle).
    for (int32_t i = 0; i < 2; ++i)
    {
        const Vector3f clip = camera.GetWorldToClipMatrix().MultiplyPoint3(Vector3f(points[i].position.x, 0.0f, points[i].position.z));
        const int32_t x = static_cast<int32_t>((clip.x + 1.0f) * 0.5f * kSize), y = static_cast<int32_t>((clip.y + 1.0f) * 0.5f * kSize);
        const uint8_t* below = &pixels[static_cast<size_t>((y * kSize + x) * 4)];
        const int32_t sunOnly = static_cast<int32_t>(std::lround(albedo[i] * sunColour[i] * sunTowards.y * 255.0f));
        EXPECT_GT(below[i], sunOnly + 40) << "point light " << i;
        EXPECT_NEAR(below[2], std::lround(albedo.z * sunColour.z * sunTowards.y * 255.0f), kTolerance) << "point light " << i;
    }

    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetForwardLightingOps(forwardOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}

// A box under a sun that grazes two of its lit faces, seen from the sun's side so that only lit faces
// show: a convex box cannot shadow its own lit faces, so every pixel of each face has that face's lit
// colour; a speckle darker than it is the surface shadowing itself through its own map.
TEST_F(ShadowAcneDrawTest, TheLitFacesOfABoxUnderASunShowNoShadowedPixels)
{
    constexpr int32_t size = 64;
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-shadow-acne", m_Root));
    Material* ring = FindBuiltObject<Material>("Ring");
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(GetBuiltinResource<Mesh>("Cube.fbx"), nullptr);
    ShaderPropertyName colorA = kShaderPropertyNameUnset, colorB = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(colorA, "_ColorA");
    ShaderPropertyNameInit(colorB, "_ColorB");
    const ColorRGBA top = MaterialGetColor(*ring, colorA), side = MaterialGetColor(*ring, colorB);

    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    quality->GetCurrentForWrite().shadowDistance = 20.0f;
    SetGameManager(kQualitySettingsSlot, quality);
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();
    MakeBox("Box", *ring, Vector3f(0, 0, 0), Vector3f(2, 2, 2));

    // The sun skims the +x and +z faces (a little more than 80 degrees from their normals) and lights the
    // top face from high up, as it lights the rings' sides and tops; its own settings' biases apply, and
    // its map is as coarse as this small screen makes it (a few texels across the box).
    const Vector3f shines = Normalize(Vector3f(-0.15f, -1.0f, -0.15f));
    const Vector3f axis = Normalize(Cross(Vector3f(0, 0, 1), shines));
    const float angle = std::acos(shines.z);
    const float s = std::sin(angle * 0.5f), c = std::cos(angle * 0.5f);
    Light& sun = MakeLight("Sun", kLightDirectional, Vector3f(0, 5, 0), Quaternionf(axis.x * s, axis.y * s, axis.z * s, c));
    sun.SetIntensity(1.0f);
    const Vector3f sunColour(sun.GetLightData().m_VertexRecord.data[8], sun.GetLightData().m_VertexRecord.data[9], sun.GetLightData().m_VertexRecord.data[10]);

    // From above the +x, +z corner, looking at the box's centre.
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    const Vector3f eye(4.0f, 3.0f, 4.0f);
    const Vector3f forward = Normalize(-eye);
    const float yaw = std::atan2(forward.x, forward.z), pitch = std::asin(-forward.y);
    const Quaternionf yawRotation(0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f));
    const Quaternionf pitchRotation(std::sin(pitch * 0.5f), 0.0f, 0.0f, std::cos(pitch * 0.5f));
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), eye, yawRotation * pitchRotation);
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetFieldOfView(40.0f);
    int32_t ambient = -1;
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));

    Renderer::UpdateSceneTransforms();
    m_Device->SetBuiltinVector(ambient, {0.0f, 0.0f, 0.0f, 1.0f});
    m_Device->SetBackBufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();

    // The lit colours of the sides (the sun skims both alike) and of the top; every drawn pixel is one of
    // them.
    const Vector3f towards = -shines;
    const Vector3f normals[2] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    int32_t faceColours[2][3];
    for (int32_t f = 0; f < 2; ++f)
    {
        const ColorRGBA& albedo = f == 1 ? top : side;
        const float lit = Dot(normals[f], towards);
        const float rgb[3] = {albedo.r, albedo.g, albedo.b};
        for (int32_t k = 0; k < 3; ++k)
            faceColours[f][k] = static_cast<int32_t>(std::lround(std::min(1.0f, rgb[k] * sunColour[k] * lit) * 255.0f));
    }
    int32_t drawn = 0, perFace[2] = {0, 0};
    std::string speckles;
    for (int32_t p = 0; p < size * size; ++p)
    {
        const uint8_t* got = &pixels[static_cast<size_t>(p * 4)];
        if (got[0] == 0 && got[1] == 0 && got[2] == 0)
            continue;
        ++drawn;
        int32_t face = -1;
        for (int32_t f = 0; f < 2 && face < 0; ++f)
            if (std::abs(got[0] - faceColours[f][0]) <= 3 && std::abs(got[1] - faceColours[f][1]) <= 3 && std::abs(got[2] - faceColours[f][2]) <= 3)
                face = f;
        if (face >= 0)
            ++perFace[face];
        else if (speckles.size() < 400)
            speckles += " (" + std::to_string(p % size) + "," + std::to_string(p / size) + ")=" + std::to_string(got[0]) + "/" + std::to_string(got[1]) +
                        "/" + std::to_string(got[2]);
    }
    for (int32_t f = 0; f < 2; ++f)
        EXPECT_GT(perFace[f], 100) << (f ? "the top" : "the sides") << " show";
    // Without multisampling no pixel blends two faces.
    EXPECT_EQ(perFace[0] + perFace[1], drawn) << "speckled pixels:" << speckles;

    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetForwardLightingOps(forwardOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}
} // namespace

namespace
{
// A spot light straight above the floor, its only light, through the additive pass: the floor is lit
// inside its cone and dark outside, and a box hanging under the light shadows the floor around the box's
// footprint through the spot's own shadow map.
TEST_F(ForwardLightsDrawTest, ASpotLightsItsConeAndItsShadowMapShadowsTheFloor)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-spot-light", m_Root));
    Material* ring = FindBuiltObject<Material>("Ring");
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(GetBuiltinResource<Mesh>("Cube.fbx"), nullptr);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    quality->GetCurrentForWrite().shadowDistance = 40.0f;
    quality->GetCurrentForWrite().pixelLightCount = 1;
    SetGameManager(kQualitySettingsSlot, quality);
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();

    MakeBox("Floor", *ring, Vector3f(0.0f, -0.5f, 0.0f), Vector3f(12.0f, 1.0f, 12.0f));
    MakeBox("Box", *ring, Vector3f(0.0f, 1.5f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
    const float s = std::sqrt(0.5f);
    Light& spot = MakeLight("Spot", kLightSpot, Vector3f(0, 3, 0), Quaternionf(s, 0.0f, 0.0f, s));
    spot.SetRange(6.0f);
    spot.SetSpotAngle(60.0f);
    spot.SetColor(ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f));
    spot.GetWritableLightData().m_Shadows.m_CustomResolution = 256;

    // Straight down: 6 units across the 32 pixels, the floor's middle in the middle of the screen.
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 10, 0), Quaternionf(s, 0.0f, 0.0f, s));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(3.0f);
    int32_t ambient = -1;
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));
    Renderer::UpdateSceneTransforms();
    m_Device->SetBuiltinVector(ambient, {0.0f, 0.0f, 0.0f, 1.0f});
    m_Device->SetBackBufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();

    // Blue at a floor point (x along the screen's rows from the middle, 0.1875 units a pixel).
    auto blueAt = [&](float x) {
        const Vector3f clip = camera.GetWorldToClipMatrix().MultiplyPoint3(Vector3f(x, 0.0f, 0.05f));
        const int32_t px = static_cast<int32_t>((clip.x + 1.0f) * 0.5f * kSize), py = static_cast<int32_t>((clip.y + 1.0f) * 0.5f * kSize);
        return static_cast<int32_t>(pixels[static_cast<size_t>((py * kSize + px) * 4 + 2)]);
    };
    // The box's shadow reaches 0.6 from the middle (its top corners seen from the light), its footprint
    // 0.25; the cone's edge lies 1.73 from the middle.
    // Unshadowed, the floor at 0.45 would be about twice as bright as at 1 (nearer the cone's axis).
    for (const float x : {-0.45f, 0.45f})
        EXPECT_LT(blueAt(x), 3) << "in the box's shadow at " << x;
    for (const float x : {-1.0f, 1.0f})
        EXPECT_GT(blueAt(x), 10) << "lit at " << x;
    for (const float x : {-2.6f, 2.6f})
        EXPECT_EQ(blueAt(x), 0) << "outside the cone at " << x;
    EXPECT_EQ(pixels[static_cast<size_t>((16 * kSize + 16) * 4 + 0)], 0) << "the spot adds blue only";

    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetForwardLightingOps(forwardOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}
// An object on a layer the camera's main light does not light takes another directional light as its
// own main light; when that light casts shadows its own map shadows the object's base pass: here a green
// sun falling at 45 degrees throws a hanging box's shadow onto the floor beside the box.
TEST_F(ForwardLightsDrawTest, AnObjectsOwnMainLightShadowsItsBasePassWithItsOwnMap)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-own-main-light", m_Root));
    Material* ring = FindBuiltObject<Material>("Ring");
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(GetBuiltinResource<Mesh>("Cube.fbx"), nullptr);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    quality->GetCurrentForWrite().shadowDistance = 40.0f;
    quality->GetCurrentForWrite().pixelLightCount = 1;
    SetGameManager(kQualitySettingsSlot, quality);
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();

    constexpr uint32_t kLayer = 3;
    MakeBox("Floor", *ring, Vector3f(0.0f, -0.5f, 0.0f), Vector3f(12.0f, 1.0f, 12.0f)).GetGameObject().SetLayer(kLayer);
    MakeBox("Box", *ring, Vector3f(0.0f, 1.5f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f)).GetGameObject().SetLayer(kLayer);
    const float s = std::sqrt(0.5f);
    const Quaternionf down(s, 0.0f, 0.0f, s);
    // The camera's main light (the brighter of two that cast shadows) lights every layer but the objects'.
    Light& main = MakeLight("Main", kLightDirectional, Vector3f(0, 5, 0), down);
    main.SetIntensity(2.0f);
    main.SetColor(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    main.SetCullingMask(~(1u << kLayer));
    // Turned 45 degrees about z: the light falls towards +x, a unit of height a unit along x.
    const float a = std::sin(3.14159265f / 8.0f), b = std::cos(3.14159265f / 8.0f);
    Light& sun = MakeLight("Sun", kLightDirectional, Vector3f(0, 5, 0), Quaternionf(0.0f, 0.0f, a, b) * down);
    sun.SetColor(ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f));
    sun.GetWritableLightData().m_Shadows.m_CustomResolution = 512;

    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 10, 0), down);
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(3.0f);
    int32_t ambient = -1;
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));
    Renderer::UpdateSceneTransforms();
    m_Device->SetBuiltinVector(ambient, {0.0f, 0.0f, 0.0f, 1.0f});
    m_Device->SetBackBufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();

    auto at = [&](float x, int32_t channel) {
        const Vector3f clip = camera.GetWorldToClipMatrix().MultiplyPoint3(Vector3f(x, 0.0f, 0.05f));
        const int32_t px = static_cast<int32_t>((clip.x + 1.0f) * 0.5f * kSize), py = static_cast<int32_t>((clip.y + 1.0f) * 0.5f * kSize);
        return static_cast<int32_t>(pixels[static_cast<size_t>((py * kSize + px) * 4 + channel)]);
    };
    // The box's shadow covers x from 1 to 2 on the floor.
    EXPECT_GT(at(-1.5f, 1), 10) << "lit beside the box";
    EXPECT_LT(at(1.5f, 1), 3) << "in the box's shadow";
    EXPECT_EQ(at(-1.5f, 0), 0) << "the camera's main light does not light the floor";

    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetForwardLightingOps(forwardOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}

// A spot light 30 units in front of the camera with a range of 10 starts 20 units away: beyond a shadow
// distance of 15 it makes no shadow map at all, within one of 40 it does.
TEST_F(ForwardLightsDrawTest, ASpotLightBeyondTheShadowDistanceMakesNoShadowMap)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-far-spot", m_Root));
    Material* ring = FindBuiltObject<Material>("Ring");
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(GetBuiltinResource<Mesh>("Cube.fbx"), nullptr);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    quality->GetCurrentForWrite().pixelLightCount = 1;
    SetGameManager(kQualitySettingsSlot, quality);
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();

    MakeBox("Floor", *ring, Vector3f(0.0f, -0.5f, 0.0f), Vector3f(12.0f, 1.0f, 12.0f));
    MakeBox("Box", *ring, Vector3f(0.0f, 1.5f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
    const float s = std::sqrt(0.5f);
    Light& spot = MakeLight("Spot", kLightSpot, Vector3f(0, 3, 0), Quaternionf(s, 0.0f, 0.0f, s));
    spot.SetRange(10.0f);
    spot.SetSpotAngle(60.0f);
    spot.GetWritableLightData().m_Shadows.m_CustomResolution = 256;
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 33, 0), Quaternionf(s, 0.0f, 0.0f, s));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(3.0f);
    Renderer::UpdateSceneTransforms();

    // The temporary textures one render creates; only a shadow map differs between the distances.
    auto texturesMade = [&](float shadowDistance) {
        quality->GetCurrentForWrite().shadowDistance = shadowDistance;
        TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
        pool.ReleaseAll();
        const int32_t before = pool.GetCreatedCount();
        m_Device->SetBackBufferActive();
        GetRenderManager().RenderCameras(0);
        return pool.GetCreatedCount() - before;
    };
    const int32_t within = texturesMade(40.0f), beyond = texturesMade(15.0f);
    EXPECT_EQ(within, beyond + 1) << "one shadow map within the distance, none beyond it";

    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetForwardLightingOps(forwardOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}
} // namespace
