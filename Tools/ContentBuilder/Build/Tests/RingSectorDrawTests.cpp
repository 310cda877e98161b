// The built ring sector drawn on llvmpipe the way the first scene draws it: a mesh renderer holding the
// shared sector mesh and the ring material, seen from above by a camera through the real material passes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/DepthTextures.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Lighting/ForwardLightingSeam.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"

// The cameras module installs the real material passes at start-up; the test installs them itself.

namespace
{
// One directional light straight down for the deferred camera, and the scene's ambient (none unless a
// case sets it).
DeferredLight s_Sun;
float s_Ambient = 0.0f;
int32_t Sun(const CullingResults&, const DeferredLight** lights, bool* hasMain)
{
    *lights = &s_Sun;
    *hasMain = true;
    return 1;
}
void SunKeywords(const DeferredLight& light, ShaderKeywordSet& keywords)
{
    for (int32_t k = kKeywordSpot; k <= kKeywordPointCookie; ++k)
        keywords.Disable(k);
    keywords.Enable(light.type == 2 ? kKeywordPoint : light.type == 0 ? kKeywordSpot : kKeywordDirectional);
}
Vector4f SceneAmbient() { return Vector4f(s_Ambient, s_Ambient, s_Ambient, 1.0f); }
const DeferredLightingOps kSun = {&Sun, &SunKeywords, &SceneAmbient, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// The light's shadows as lighting would bind them: a screen-space mask, a map with its matrix, or a point
// light's cube of distances.
RenderTexture* s_SunShadow = nullptr;
bool s_SunShadowIsMask = false;
bool SunShadows(Camera&, const DeferredLight& light, Material& material, ShaderKeywordSet& keywords)
{
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_ShadowMapTexture");
    MaterialSetTexture(material, name, s_SunShadow);
    keywords.Enable(light.type == 2 ? kKeywordShadowsCube : s_SunShadowIsMask ? kKeywordShadowsScreen : kKeywordShadowsDepth);
    return true;
}
const DeferredLightingOps kShadowedSun = {&Sun, &SunKeywords, &SceneAmbient, nullptr, &SunShadows, nullptr, nullptr, nullptr, nullptr};

class RingSectorDrawTest : public BuiltSceneDrawTest
{
protected:
    void DrawThroughDeferredPath(int32_t path);
};

TEST_F(RingSectorDrawTest, TheSectorsTopFaceShowsTheRingColour)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-ring", m_Root));
    Mesh* sector = FindBuiltObject<Mesh>("RingSector");
    Material* ring = FindBuiltObject<Material>("Ring");
    ASSERT_NE(sector, nullptr);
    ASSERT_NE(ring, nullptr);
    int32_t ambient = -1;
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));

    const char* const rendererClasses[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* platform = Make("Platform", rendererClasses);
    platform->QueryComponent<MeshFilter>()->SetSharedMesh(sector->GetInstanceID());
    MeshRenderer& renderer = *platform->QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(0, PPtr<Material>(ring->GetInstanceID()));
    ASSERT_EQ(renderer.GetMesh(), sector);
    MeshRenderData data;
    ASSERT_TRUE(renderer.PrepareRenderData(data));
    EXPECT_EQ(data.sharedData, &sector->GetSharedData());
    data.Release();
    ASSERT_TRUE(renderer.IsInScene());

    // Straight down onto the middle of the sector's top face (radius 2.25, half of its 60 degrees).
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    const float a = 3.14159265f / 6.0f;
    const float half = std::sqrt(0.5f);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), Vector3f(2.25f * std::cos(a), 5.0f, -2.25f * std::sin(a)),
        Quaternionf(half, 0.0f, 0.0f, half));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(0.25f);

    Renderer::UpdateSceneTransforms();
    m_Device->SetBuiltinVector(ambient, {0.5f, 0.5f, 0.5f, 1.0f});
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();
    const float expected[3] = {0.95f, 0.85f, 0.3f}; // the lit ring colour under ambient 0.5, as the material test finds it
    for (int p : {5, 10})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[static_cast<size_t>(p * 4 + c)], std::lround(expected[c] * 255.0f), 3) << "pixel " << p << " channel " << c;
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 1u);

    // An image effect that copies its source: the camera now draws into an intermediate texture, and the
    // copy brings the same picture to the back buffer.
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    static int copies;
    copies = 0;
    ImageFilterCallback copy = [](Component*, RenderTexture* source, RenderTexture* destination) {
        ++copies;
        EXPECT_NE(source, nullptr);
        GraphicsBlit(GetDefaultPassContext(), source, destination, 0, Vector2f(1, 1), Vector2f(0, 0), false);
    };
    ImageFiltersAdd(camera.GetImageFilters(), {&camera, copy, false, false});
    m_Device->SetBackBufferActive();
    m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    GetRenderManager().RenderCameras(0);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(Pixels(), pixels);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    ImageFiltersRemove(camera.GetImageFilters(), &camera, copy);
    DestroyObjectAndFree(GetBlitMaterial(0));
    ForgetBlitMaterials();
    GetTemporaryRenderTexturePool().ReleaseAll();
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// The same view through a deferred path and the engine's built-in lighting shader of that path: the ring
// lit by one light, in an LDR light buffer (encoded, then the final pass) and in an HDR target.
void RingSectorDrawTest::DrawThroughDeferredPath(int32_t path)
{
    // The player's device creation decides the deferred switches from what the back end reported; the
    // fixture makes its device directly, so it takes that step itself, before the shaders load (their
    // deferred passes need the switch).
    GraphicsCaps& caps = GetGraphicsCaps();
    GraphicsCapsInitDeferredSupport(caps, m_Device->GetRenderer(), 0);
    if (path == kRenderingPathDeferred && !caps.hasDeferredShading)
        GTEST_SKIP() << "this device has fewer than four colour targets";
    ASSERT_TRUE(caps.hasDeferredLighting);
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-deferred", m_Root));
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    Mesh* sector = FindBuiltObject<Mesh>("RingSector");
    Material* ring = FindBuiltObject<Material>("Ring");
    Shader* lightingShader =
        FindShaderByName(path == kRenderingPathDeferred ? "Hidden/Internal-DeferredShading" : "Hidden/Internal-LegacyDeferredLighting");
    ASSERT_NE(sector, nullptr);
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(lightingShader, nullptr);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    (path == kRenderingPathDeferred ? graphics->m_Deferred : graphics->m_LegacyDeferred).m_Shader = lightingShader->GetInstanceID();
    graphics->m_DeferredReflections.m_Mode = 0;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    SetDeferredLightingOps(&kSun);

    const char* const rendererClasses[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* platform = Make("Platform", rendererClasses);
    platform->QueryComponent<MeshFilter>()->SetSharedMesh(sector->GetInstanceID());
    MeshRenderer& renderer = *platform->QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(0, PPtr<Material>(ring->GetInstanceID()));
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    const float a = 3.14159265f / 6.0f;
    const float half = std::sqrt(0.5f);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), Vector3f(2.25f * std::cos(a), 5.0f, -2.25f * std::sin(a)),
        Quaternionf(half, 0.0f, 0.0f, half));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.5f, 1.0f));
    camera.SetRenderingPath(path);
    camera.SetFieldOfView(5.0f);
    Renderer::UpdateSceneTransforms();

    const float albedo[3] = {0.95f, 0.85f, 0.3f}; // the ring's colour on faces that look up
    const struct
    {
        bool hdr;
        float lightY; // the light's direction; from below it leaves the top face unlit
        float intensity;
        float ambient; // the shaders add twice the ambient times the colour
    } cases[] = {{false, -1.0f, 0.5f, 0.0f}, {false, 1.0f, 1.0f, 0.0f}, {true, -1.0f, 0.5f, 0.0f}, {false, 1.0f, 1.0f, 0.25f}, {true, -1.0f, 0.25f, 0.125f}};
    for (const auto& c : cases)
    {
        graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useHDR = c.hdr;
        s_Ambient = c.ambient;
        s_Sun = DeferredLight();
        s_Sun.type = 1;
        s_Sun.range = 10;
        s_Sun.cullingMask = ~0u;
        s_Sun.screenRect = Rectf(0, 0, 1, 1);
        s_Sun.localToWorld = s_Sun.worldToLight = Matrix4x4f::identity;
        s_Sun.localToWorld.Get(1, 1) = 0.0f;
        s_Sun.localToWorld.Get(2, 1) = 1.0f;
        s_Sun.localToWorld.Get(1, 2) = c.lightY;
        s_Sun.localToWorld.Get(2, 2) = 0.0f;
        s_Sun.color = Vector4f(c.intensity, c.intensity, c.intensity, 1.0f);
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0);
        const std::vector<uint8_t> pixels = Pixels();
        const float lit = (c.lightY < 0.0f ? c.intensity : 0.0f) + 2.0f * c.ambient;
        for (int p : {5, 10})
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(pixels[static_cast<size_t>(p * 4 + ch)], std::lround(albedo[ch] * lit * 255.0f), 4)
                    << "hdr " << c.hdr << " light " << c.lightY << " ambient " << c.ambient << " pixel " << p << " channel " << ch;
    }
    s_Ambient = 0.0f;

    // Lit from above once more, through the shadowed variants: a mask at half light, and a map whose
    // every texel is nearer the light than the sector (the shadow keeps a quarter of the light).
    SetDeferredLightingOps(&kShadowedSun);
    graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useHDR = false;
    s_Sun.localToWorld.Get(1, 2) = -1.0f;
    s_Sun.color = Vector4f(1, 1, 1, 1);
    RenderTexture* mask = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), 4, 4, kDepthFormatNone, 0, 0, 1, 1, 1, 0);
    ASSERT_NE(mask, nullptr);
    ASSERT_TRUE(RenderTextureSetActive(mask, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearColor, ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f), 1.0f, 0);
    ShadowMapTexture* map = AcquireShadowMapTexture(*m_Device, 4, 4, 3, false, false);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(RenderTextureSetActive(map->renderTexture, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearAll, ColorRGBA(1, 1, 1, 1), 0.5f, 0);
    Matrix4x4f toShadow = Matrix4x4f::identity;
    toShadow.Get(0, 0) = toShadow.Get(1, 1) = toShadow.Get(2, 2) = 0.0f;
    toShadow.Get(0, 3) = toShadow.Get(1, 3) = 0.5f;
    toShadow.Get(2, 3) = 0.7f;
    int32_t index = -1;
    ASSERT_TRUE(FindBuiltinMatrix("orvix_WorldToShadow0", &index));
    m_Device->SetBuiltinMatrix(index, toShadow);
    ASSERT_TRUE(FindBuiltinVector("_LightShadowData", &index));
    m_Device->SetBuiltinVector(index, Vector4fPacked{0.25f, 0, 0, 0});
    for (const bool isMask : {true, false})
    {
        s_SunShadowIsMask = isMask;
        s_SunShadow = isMask ? mask : map->renderTexture;
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0);
        const std::vector<uint8_t> pixels = Pixels();
        const float lit = isMask ? 0.5f : 0.25f;
        for (int p : {5, 10})
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(pixels[static_cast<size_t>(p * 4 + ch)], std::lround(albedo[ch] * lit * 255.0f), 4)
                    << "mask " << isMask << " pixel " << p << " channel " << ch;
    }
    s_SunShadow = nullptr;
    ReleaseShadowMapTexture(*m_Device, map);
    GetTemporaryRenderTexturePool().Release(mask);

    // A point light just above the sector lights it only when the pass finds the surface in front of the
    // camera, within the light's range; one whose range stops short of the surface leaves it dark.
    SetDeferredLightingOps(&kSun);
    s_Sun.type = 2;
    s_Sun.intersectsNear = s_Sun.intersectsFar = true;
    s_Sun.localToWorld = Matrix4x4f::identity;
    s_Sun.localToWorld.Get(0, 3) = 2.25f * std::cos(a);
    s_Sun.localToWorld.Get(1, 3) = 1.0f;
    s_Sun.localToWorld.Get(2, 3) = -2.25f * std::sin(a);
    for (const bool hdr : {false, true})
        for (const float range : {3.0f, 0.5f})
        {
            graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useHDR = hdr;
            s_Sun.range = range;
            m_Device->SetBackBufferActive();
            m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
            GetRenderManager().RenderCameras(0);
            const std::vector<uint8_t> pixels = Pixels();
            for (int p : {5, 10})
            {
                if (range > 1.0f)
                    EXPECT_GT(pixels[static_cast<size_t>(p * 4)], 100) << "hdr " << hdr << " pixel " << p;
                else
                    EXPECT_LT(pixels[static_cast<size_t>(p * 4)], 10) << "hdr " << hdr << " pixel " << p;
            }
        }

    // A spot light above the sector lights it when it points down at it and leaves it dark when it points
    // up, away from it.
    s_Sun.type = 0;
    s_Sun.range = 3.0f;
    s_Sun.spotCotangent = 1.0f;
    s_Sun.cookie = MakeWhiteTexture();
    for (const bool down : {true, false})
    {
        Matrix4x4f spot = s_Sun.localToWorld;
        // Its +z, the direction it shines, turned onto -y or +y.
        spot.Get(1, 1) = 0.0f;
        spot.Get(2, 1) = down ? 1.0f : -1.0f;
        spot.Get(1, 2) = down ? -1.0f : 1.0f;
        spot.Get(2, 2) = 0.0f;
        s_Sun.localToWorld = spot;
        ASSERT_TRUE(InvertMatrixFull(spot, s_Sun.worldToLight));
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0);
        const std::vector<uint8_t> pixels = Pixels();
        for (int p : {5, 10})
        {
            if (down)
                EXPECT_GT(pixels[static_cast<size_t>(p * 4)], 60) << "pixel " << p;
            else
                EXPECT_LT(pixels[static_cast<size_t>(p * 4)], 10) << "pixel " << p;
        }
    }
    s_Sun.type = 2;
    s_Sun.cookie = nullptr;
    s_Sun.localToWorld = Matrix4x4f::identity;
    s_Sun.localToWorld.Get(0, 3) = 2.25f * std::cos(a);
    s_Sun.localToWorld.Get(1, 3) = 1.0f;
    s_Sun.localToWorld.Get(2, 3) = -2.25f * std::sin(a);
    s_Sun.worldToLight = Matrix4x4f::identity;

    // Drawn as its volume, the light reaches as far as drawn as a quad: the volume mesh covers the whole
    // range, also where the surface lies well beyond half of it (1.7 of 3 here, the camera outside).
    const struct
    {
        float x, y;
    } places[] = {{0.0f, 1.0f}, {0.8f, 1.5f}};
    for (const auto& place : places)
    {
        int32_t lit[2] = {0, 0};
        for (const bool volume : {false, true})
        {
            s_Sun.intersectsNear = s_Sun.intersectsFar = !volume;
            s_Sun.range = 3.0f;
            s_Sun.localToWorld.Get(0, 3) = 2.25f * std::cos(a) + place.x;
            s_Sun.localToWorld.Get(1, 3) = place.y;
            m_Device->SetBackBufferActive();
            m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
            GetRenderManager().RenderCameras(0);
            lit[volume ? 1 : 0] = Pixels()[5 * 4];
        }
        EXPECT_GT(lit[0], 20) << place.x;
        EXPECT_NEAR(lit[1], lit[0], 3) << place.x;
    }
    // The hidden materials the light drew with may go with every other object (all of them unloaded):
    // the next frame makes them again, and the volume is lit as before.
    {
        const int32_t before = Pixels()[5 * 4];
        const Shader* stencilShader = FindShaderByName("Hidden/Internal-StencilWrite");
        ASSERT_NE(stencilShader, nullptr);
        dynamic_array<Object*> materials(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(Material), materials, true);
        int32_t destroyed = 0;
        for (Object* object : materials)
            if (const Shader* shader = MaterialGetShader(*static_cast<Material*>(object)); shader == stencilShader || shader == lightingShader)
            {
                DestroyObjectAndFree(object);
                ++destroyed;
            }
        EXPECT_EQ(destroyed, 2);
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0);
        EXPECT_NEAR(Pixels()[5 * 4], before, 3);
    }
    s_Sun.intersectsNear = s_Sun.intersectsFar = true;
    s_Sun.localToWorld.Get(0, 3) = 2.25f * std::cos(a);
    s_Sun.localToWorld.Get(1, 3) = 1.0f;

    // The same point light shadowed through its cube: every face holding a caster at a fifth of the
    // range, nearer than the sector (a third of the range away), keeps a quarter of the light; holding
    // nothing (the range itself), all of it.
    SetDeferredLightingOps(&kShadowedSun);
    graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useHDR = false;
    s_Sun.range = 3.0f;
    ShadowMapTexture* cube = AcquireShadowMapTexture(*m_Device, 4, 4, 14, true, false);
    ASSERT_NE(cube, nullptr);
    ASSERT_TRUE(FindBuiltinVector("_LightPositionRange", &index));
    const Vector3f lightPosition = s_Sun.localToWorld.GetPosition();
    m_Device->SetBuiltinVector(index, Vector4fPacked{lightPosition.x, lightPosition.y, lightPosition.z, 1.0f / s_Sun.range});
    ASSERT_TRUE(FindBuiltinVector("_LightShadowData", &index));
    m_Device->SetBuiltinVector(index, Vector4fPacked{0.25f, 0, 0, 0});
    s_SunShadow = cube->renderTexture;
    int32_t unshadowed = 0;
    for (const float nearest : {1.0f, 0.2f})
    {
        for (int32_t face = 0; face < 6; ++face)
        {
            ASSERT_TRUE(RenderTextureSetActive(cube->renderTexture, 0, face, 0, 0));
            m_Device->Clear(kGfxClearAll, ColorRGBA(nearest, nearest, nearest, nearest), 1.0f, 0);
        }
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        GetRenderManager().RenderCameras(0);
        const std::vector<uint8_t> pixels = Pixels();
        if (nearest == 1.0f)
        {
            unshadowed = pixels[5 * 4];
            EXPECT_GT(unshadowed, 100);
            continue;
        }
        for (int p : {5, 10})
            EXPECT_NEAR(pixels[static_cast<size_t>(p * 4)], unshadowed / 4, 3) << "pixel " << p;
    }
    s_SunShadow = nullptr;
    ReleaseShadowMapTexture(*m_Device, cube);

    // A real point light through lighting: a small box halfway between the light and the viewed surface,
    // outside the view, casts into the light's cube and darkens the surface; moved away, it does not.
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    quality->GetCurrentForWrite().shadowDistance = 20.0f;
    SetGameManager(kQualitySettingsSlot, quality);
    const Vector3f surface(2.25f * std::cos(a), 0.0f, -2.25f * std::sin(a));
    const char* const lightClasses[] = {"Transform", "Light", nullptr};
    GameObject* lightObject = Make("Point", lightClasses);
    Light& point = *lightObject->QueryComponent<Light>();
    point.SetLightType(kLightPoint);
    point.SetRange(3.0f);
    point.SetShadowType(kLightShadowsHard);
    GameObject* blocker = Make("Blocker", rendererClasses);
    Mesh* box = GetBuiltinResource<Mesh>("Cube.fbx");
    ASSERT_NE(box, nullptr);
    blocker->QueryComponent<MeshFilter>()->SetSharedMesh(box->GetInstanceID());
    MeshRenderer& blockerRenderer = *blocker->QueryComponent<MeshRenderer>();
    blockerRenderer.SetMaterialCount(1);
    blockerRenderer.SetMaterial(0, PPtr<Material>(ring->GetInstanceID()));
    Transform& blockerTransform = *blocker->QueryComponent<Transform>();
    TransformSetLocalScale(blockerTransform, Vector3f(0.25f, 0.25f, 0.25f));
    // The light off to three sides: a face read mirrored in any axis misses the box in one of them.
    for (const Vector3f& side : {Vector3f(0.8f, 1.5f, 0.0f), Vector3f(0.0f, 1.5f, 0.8f), Vector3f(-0.6f, 1.5f, -0.6f)})
    {
        TransformSetPositionAndRotation(*lightObject->QueryComponent<Transform>(), surface + side, Quaternionf::identity);
        int32_t seen[2] = {0, 0};
        for (const bool away : {false, true})
        {
            const Vector3f middle = surface + (away ? Vector3f(-3.0f, 0.5f, 3.0f) : 0.5f * side);
            TransformSetWorldPosition(blockerTransform, middle);
            Renderer::UpdateSceneTransforms();
            m_Device->SetBackBufferActive();
            m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
            GetRenderManager().RenderCameras(0);
            seen[away ? 1 : 0] = Pixels()[5 * 4];
        }
        EXPECT_GT(seen[1], 50) << "lit without the blocker between, side " << side.x << " " << side.z;
        EXPECT_LT(seen[0], seen[1] / 4) << "the blocker's shadow, side " << side.x << " " << side.z;
    }
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    SetForwardLightingOps(forwardOps);

    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetDeferredLightingOps(nullptr);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    if (Material* blit = GetBlitMaterial(0))
        DestroyObjectAndFree(blit);
    ForgetBlitMaterials();
}

// The built-in screen-space shadow shader over a hand-made cascaded map: every pixel of a camera at view
// depth 5 finds its world position (in front of the camera: z = 5), and the map (all at depth 0.5,
// compared against 0.45 + z / 100 + x / 10) shadows the right half. The mask holds the light's strength
// there and full light on the left.
TEST_F(RingSectorDrawTest, TheScreenSpaceMaskShadowsWhatTheCascadedMapHides)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-mask", m_Root));
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    Shader* maskShader = FindShaderByName("Hidden/Internal-ScreenSpaceShadows");
    ASSERT_NE(maskShader, nullptr);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);

    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    Camera& camera = *Make("Camera", cameraClasses)->QueryComponent<Camera>();
    camera.SetFieldOfView(60.0f);
    camera.SetNearClipPlane(0.3f);
    camera.SetFarClipPlane(10.0f);
    // The camera being rendered: the mask takes its pixel size.
    GetRenderManager().SetCurrentCamera(&camera);

    // The camera's depth at the far plane; _ZBufferParams turn it into view depth 5.
    RenderTexture* depth = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), 4, 4, kDepthFormat24Stencil, 1, 0, 1, 1, 1, 0);
    ASSERT_NE(depth, nullptr);
    ASSERT_TRUE(RenderTextureSetActive(depth, 0, -1, 0, 0));
    m_Device->Clear(kGfxClearAll, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    ShaderPropertyName depthName = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(depthName, "_CameraDepthTexture");
    depth->SetProperty(depthName, GetGlobalShaderProperties());
    const struct
    {
        const char* name;
        Vector4f value;
    } vectors[] = {{"_ZBufferParams", Vector4f(0, 0, 0.1f, 0.1f)}, {"_ScreenParams", Vector4f(4, 4, 1.25f, 1.25f)},
        {"_LightShadowData", Vector4f(0.2f, 0, 0, 0)}, {"orvix_ShadowFadeCenterAndType", Vector4f(0, 0, 0, 0)}};
    for (const auto& v : vectors)
    {
        int32_t index = -1;
        ASSERT_TRUE(FindBuiltinVector(v.name, &index)) << v.name;
        m_Device->SetBuiltinVector(index, Vector4fPacked{v.value.x, v.value.y, v.value.z, v.value.w});
    }
    int32_t cameraToWorld = -1;
    ASSERT_TRUE(FindBuiltinMatrix("orvix_CameraToWorld", &cameraToWorld));
    m_Device->SetBuiltinMatrix(cameraToWorld, Matrix4x4f::identity);
    Matrix4x4f worldToShadow[4];
    for (Matrix4x4f& m : worldToShadow)
    {
        m = Matrix4x4f::identity;
        m.Get(0, 0) = m.Get(1, 1) = m.Get(2, 2) = 0.0f;
        m.Get(0, 3) = m.Get(1, 3) = m.Get(2, 3) = 0.5f;
        m.Get(2, 0) = 0.1f;
        m.Get(2, 2) = 0.01f;
        m.Get(2, 3) = 0.45f;
    }
    const float splits[5] = {0.3f, 10, 10, 10, 10};
    const Vector4f spheres[4] = {};
    ShaderPassContext& context = GetDefaultPassContext();
    SetCascadeShadowConstants(*m_Device, worldToShadow, 1, splits, spheres, context.keywords);
    int32_t index = -1;
    ASSERT_TRUE(FindBuiltinMatrix("orvix_WorldToShadow0", &index));
    m_Device->SetBuiltinMatrix(index, worldToShadow[0]);

    // Soft shadows take the filtering pass, also where the projection would want rays rebuilt in the
    // fragment program (the shader has no such pass).
    EXPECT_EQ(ChooseScreenspaceShadowPass(*maskShader, false, false), 0);
    EXPECT_EQ(ChooseScreenspaceShadowPass(*maskShader, true, false), 1);
    EXPECT_EQ(ChooseScreenspaceShadowPass(*maskShader, true, true), 1);
    EXPECT_EQ(ChooseScreenspaceShadowPass(*maskShader, false, true), 0);

    ShadowEnvironment env;
    env.shadows = 2;
    env.shadowDistance = 10.0f;
    RenderNodeQueue queue;
    for (const bool soft : {false, true})
    {
        ShadowMapTexture* map = AcquireShadowMapTexture(*m_Device, 4, 4, 3, false, false);
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(RenderTextureSetActive(map->renderTexture, 0, -1, 0, 0));
        m_Device->Clear(kGfxClearAll, ColorRGBA(1, 1, 1, 1), 0.5f, 0);
        ShadowMapTexture* mask = CollectScreenspaceShadows(camera, nullptr, map, soft ? 2 : 1, 0, context, *m_Device, env, queue);
        ASSERT_NE(mask, nullptr);
        EXPECT_STREQ(mask->renderTexture->GetName(), "Screenspace ShadowMap");
        EXPECT_TRUE(context.keywords.IsEnabled(kKeywordShadowsScreen));
        EXPECT_FALSE(context.keywords.IsEnabled(kKeywordShadowsDepth));
        ASSERT_TRUE(RenderTextureSetActive(mask->renderTexture, 0, -1, 0, 0));
        const std::vector<uint8_t> pixels = Pixels();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_NEAR(pixels[static_cast<size_t>((y * 4 + x) * 4)], x < 2 ? 255 : 51, 2) << "soft " << soft << " pixel " << x << ", " << y;
        ReleaseShadowMapTexture(*m_Device, mask);
        // The cascaded map went back to the pool with the collection.
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1);
    }

    // Switched off in the settings: one warning however often it is asked, no mask, the map given back.
    graphics->m_ScreenSpaceShadows.m_Mode = 0;
    ResetScreenspaceShadowWarningForTests();
    {
        LogCapture log;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(CollectScreenspaceShadows(camera, nullptr, AcquireShadowMapTexture(*m_Device, 4, 4, 3, false, false), 1, 0, context, *m_Device, env, queue),
                nullptr);
        EXPECT_EQ(log.Count("Screenspace cascaded shadow map support is disabled in graphics settings"), 1u);
        EXPECT_EQ(log.Count(), 1u);
    }
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    ClearShadowKeywords(context.keywords);
    GetTemporaryRenderTexturePool().Release(depth);
    GetTemporaryRenderTexturePool().ReleaseAll();
    GetRenderManager().SetCurrentCamera(nullptr);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// A forward camera over the sector under a real sun that casts shadows: a small box off to the side,
// outside the view, shadows the viewed surface through the tower shader, read straight from the map or,
// on a tier that takes cascades, from the screen-space mask collected from it.
TEST_F(RingSectorDrawTest, TheSunsShadowFallsOnTheSectorWithAndWithoutCascades)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-sun", m_Root));
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    Mesh* sector = FindBuiltObject<Mesh>("RingSector");
    Material* ring = FindBuiltObject<Material>("Ring");
    Shader* maskShader = FindShaderByName("Hidden/Internal-ScreenSpaceShadows");
    Mesh* box = GetBuiltinResource<Mesh>("Cube.fbx");
    ASSERT_NE(sector, nullptr);
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(maskShader, nullptr);
    ASSERT_NE(box, nullptr);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadows = 1;
    quality->GetCurrentForWrite().shadowDistance = 20.0f;
    SetGameManager(kQualitySettingsSlot, quality);
    const ForwardLightingOps* forwardOps = GetForwardLightingOps();
    InstallForwardLighting();

    const char* const rendererClasses[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    auto makeRenderer = [&](const char* name, Mesh* mesh) -> Transform& {
        GameObject* go = Make(name, rendererClasses);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(ring->GetInstanceID()));
        return *go->QueryComponent<Transform>();
    };
    makeRenderer("Platform", sector);
    Transform& blocker = makeRenderer("Blocker", box);
    TransformSetLocalScale(blocker, Vector3f(0.25f, 0.25f, 0.25f));
    const float a = 3.14159265f / 6.0f;
    const float half = std::sqrt(0.5f);
    // The middle of the sector's top face.
    const Vector3f surface(2.25f * std::cos(a), 0.25f, -2.25f * std::sin(a));
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    TransformSetPositionAndRotation(*cameraObject->QueryComponent<Transform>(), surface + Vector3f(0, 5, 0), Quaternionf(half, 0.0f, 0.0f, half));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetFieldOfView(5.0f);
    // The sun shines down and towards -x, from where the box stands; its map is finer than this small
    // screen would give it.
    const char* const lightClasses[] = {"Transform", "Light", nullptr};
    GameObject* lightObject = Make("Sun", lightClasses);
    TransformSetPositionAndRotation(*lightObject->QueryComponent<Transform>(), surface + Vector3f(3, 3, 0), Quaternionf(0.5f, -0.5f, 0.0f, half));
    Light& sun = *lightObject->QueryComponent<Light>();
    sun.SetLightType(kLightDirectional);
    sun.SetShadowType(kLightShadowsHard);
    sun.GetWritableLightData().m_Shadows.m_CustomResolution = 512;
    int32_t ambient = -1;
    ASSERT_TRUE(FindBuiltinVector("glstate_lightmodel_ambient", &ambient));

    // The box's shadow is a quarter unit across in z: seen from above, straight over it, it darkens the
    // two middle rows of pixels; a tenth further along z, the upper two; moved away, none.
    const struct
    {
        Vector3f offset;
        int32_t firstDarkRow, lastDarkRow;
    } cases[] = {{Vector3f(0.5f, 0.5f, 0.0f), 1, 2}, {Vector3f(0.5f, 0.5f, 0.1f), 2, 3}, {Vector3f(-3.0f, 0.5f, 3.0f), 4, -1}};
    for (const bool cascades : {false, true})
        for (const auto& c : cases)
        {
            graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).useCascadedShadowMaps = cascades;
            TransformSetWorldPosition(blocker, surface + c.offset);
            Renderer::UpdateSceneTransforms();
            m_Device->SetBuiltinVector(ambient, {0.0f, 0.0f, 0.0f, 1.0f});
            m_Device->SetBackBufferActive();
            m_Device->Clear(kGfxClearAll, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
            GetRenderManager().RenderCameras(0);
            const std::vector<uint8_t> pixels = Pixels();
            for (int32_t row = 0; row < 4; ++row)
                for (int32_t column = 0; column < 4; ++column)
                {
                    const int32_t value = pixels[static_cast<size_t>((row * 4 + column) * 4)];
                    if (row >= c.firstDarkRow && row <= c.lastDarkRow)
                        EXPECT_LT(value, 20) << "cascades " << cascades << " box z " << c.offset.z << " pixel " << column << ", " << row;
                    else
                        EXPECT_GT(value, 150) << "cascades " << cascades << " box z " << c.offset.z << " pixel " << column << ", " << row;
                }
        }
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    SetForwardLightingOps(forwardOps);
    CameraReleaseDepthTextures(camera);
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

TEST_F(RingSectorDrawTest, ADeferredCameraLightsTheSectorThroughTheBuiltInShaders) { DrawThroughDeferredPath(kRenderingPathDeferred); }

TEST_F(RingSectorDrawTest, ALegacyDeferredCameraLightsTheSectorThroughTheBuiltInShader) { DrawThroughDeferredPath(kRenderingPathLegacyDeferred); }
} // namespace
