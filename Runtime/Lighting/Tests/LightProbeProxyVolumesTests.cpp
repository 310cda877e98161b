#include <gtest/gtest.h>

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Textures/Texture3D.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"
#include "Runtime/Lighting/LightProbeProxyVolumes.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Transform/Transform.h"

TEST(ProxyVolumeResolution, NearestPowerOfTwoCappedAndCustom)
{
    struct Case
    {
        Vector3f size;
        float density;
        int32_t mode;
        int32_t expected[3];
    };
    const int32_t custom[3] = {0, 5, 64};
    const Case cases[] = {
        {Vector3f(10, 3, 0.4f), 1.0f, 0, {8, 4, 1}},   // 10 is nearer 8; 3 ties and goes up; 0 gives 1
        {Vector3f(100, 1, 2), 1.0f, 0, {32, 1, 2}},    // capped at 32
        {Vector3f(10, 10, 10), 5.0f, 0, {8, 8, 8}},    // density at most 1
        {Vector3f(1000, 1000, 1000), 0.001f, 0, {8, 8, 8}}, // and at least 0.01
        {Vector3f(1, 1, 1), 1.0f, 1, {1, 5, 32}},      // custom: below 2 is 1, still capped
    };
    for (const Case& c : cases)
    {
        int32_t out[3];
        ComputeProxyVolumeResolution(c.size, c.density, c.mode, custom, out);
        EXPECT_EQ(out[0], c.expected[0]) << c.size.x;
        EXPECT_EQ(out[1], c.expected[1]) << c.size.y;
        EXPECT_EQ(out[2], c.expected[2]) << c.size.z;
    }
}

TEST_F(LightingTest, ProxyVolumeBoxesFollowTheirModesAndMarkChanges)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Volume", classes);
    made.push_back(go);
    Transform& transform = *go->QueryComponent<Transform>();
    TransformSetWorldPosition(transform, Vector3f(3, 4, 5));
    LightProbeProxyVolumeManager manager;
    LightProbeProxyVolume volume;
    volume.gameObject = go;
    volume.boundingBoxMode = kProxyVolumeAutomaticWorld;
    manager.AddVolume(&volume);

    // No renderer asks for a volume: a unit box around the volume's position.
    manager.Update();
    EXPECT_EQ(volume.box.m_Center, Vector3f(3, 4, 5));
    EXPECT_EQ(volume.box.m_Extent, Vector3f(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(manager.GetVolumeIndex(&volume), 0);
    // Renderers find it through its game object.
    EXPECT_EQ(manager.FindVolumeIndexOn(go), 0);
    EXPECT_EQ(manager.FindVolumeIndexOn(nullptr), -1);
    ASSERT_EQ(manager.GetRenderData().size(), 1u);
    EXPECT_FLOAT_EQ(manager.GetRenderData()[0].texelSize, 0.25f) << "one cell of four texels";
    EXPECT_FALSE(manager.GetRenderData()[0].local);
    // No light probes, no device: nothing is sampled and the volume stays dirty.
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_TRUE(volume.dirty);

    volume.dirty = false;
    manager.Update();
    EXPECT_FALSE(volume.dirty); // nothing moved
    TransformSetWorldPosition(transform, Vector3f(3, 4, 6));
    manager.Update();
    EXPECT_TRUE(volume.dirty); // an automatic volume notices its box moving

    // Custom: the size is taken once from the renderers (none: the unit box), then kept.
    volume.boundingBoxMode = kProxyVolumeCustom;
    manager.Update();
    EXPECT_EQ(volume.boxSize, Vector3f(1, 1, 1));
    volume.boxSize = Vector3f(10, 3, 0.4f);
    manager.Update();
    EXPECT_EQ(volume.resolution[0], 8);
    EXPECT_EQ(volume.resolution[1], 4);
    EXPECT_EQ(volume.resolution[2], 1);
    EXPECT_TRUE(manager.GetRenderData()[0].local);

    manager.RemoveVolume(&volume);
    EXPECT_EQ(manager.GetVolumeIndex(&volume), -1);
}

// The automatic boxes cover the active renderers under the volume, at any depth, that ask for a proxy
// volume and have a box of some size: in the world, or in the volume's own (here turned) space.
TEST_F(LightingTest, AutomaticBoxesCoverTheRenderersThatAskForTheVolume)
{
    Mesh* quad = ObjectProduce<Mesh>();
    const float corners[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    const uint16_t triangles[] = {0, 1, 2, 0, 2, 3};
    MeshSetVertices(*quad, corners, 4);
    MeshSetTriangles(*quad, triangles, 6, 0, 0, kMeshIndices16);
    Mesh* point = ObjectProduce<Mesh>();
    const float same[] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    MeshSetVertices(*point, same, 3);
    MeshSetTriangles(*point, triangles, 3, 0, 0, kMeshIndices16);

    const char* const volumeClasses[] = {"Transform", nullptr};
    GameObject* root = CreateGameObjectWithComponents("Volume", volumeClasses);
    Transform& rootTransform = *root->QueryComponent<Transform>();
    struct Child
    {
        int parent; // -1 the volume
        Vector3f local;
        int usage;
        bool active;
        Mesh* mesh;
    };
    const Child children[] = {
        {-1, Vector3f(2, 0, 0), 2, true, quad},   // counts
        {0, Vector3f(0, 3, 0), 2, true, quad},    // under the first: counts
        {-1, Vector3f(10, 0, 0), 1, true, quad},  // blends probes instead
        {-1, Vector3f(-30, 0, 0), 2, false, quad}, // inactive
        {-1, Vector3f(0, -30, 0), 2, true, point}, // no size
    };
    std::vector<Transform*> transforms;
    for (const Child& c : children)
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Child", classes);
        Transform& t = *go->QueryComponent<Transform>();
        TransformSetParent(t, c.parent < 0 ? &rootTransform : transforms[static_cast<size_t>(c.parent)], kLocalPositionStays);
        TransformSetLocalPosition(t, c.local);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(c.mesh->GetInstanceID());
        go->QueryComponent<MeshRenderer>()->m_RendererFlags.lightProbeUsage = static_cast<uint32_t>(c.usage);
        if (!c.active)
            go->Deactivate();
        transforms.push_back(&t);
    }
    TransformSetWorldPosition(rootTransform, Vector3f(10, 0, 0));
    TransformSetWorldRotation(rootTransform, EulerToQuaternion(Vector3f(0, 0, 1.5707964f)));
    Renderer::UpdateSceneTransforms();

    struct Case
    {
        int32_t mode;
        Vector3f centre, extents;
    };
    // In the volume's space the two quads sit at (2, 0, 0) and (2, 3, 0); turned a quarter about z, the world
    // puts them at (10, 2, 0) and (7, 2, 0).
    const Case cases[] = {
        {kProxyVolumeAutomaticLocal, Vector3f(2, 1.5f, 0), Vector3f(0.5f, 2, 0)},
        {kProxyVolumeAutomaticWorld, Vector3f(8.5f, 2, 0), Vector3f(2, 0.5f, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        LightProbeProxyVolumeManager manager;
        LightProbeProxyVolume volume;
        volume.gameObject = root;
        volume.boundingBoxMode = c.mode;
        manager.AddVolume(&volume);
        manager.Update();
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_NEAR(volume.box.m_Center[a], c.centre[a], 1e-4f) << a;
            EXPECT_NEAR(volume.box.m_Extent[a], c.extents[a], 1e-4f) << a;
        }
        manager.RemoveVolume(&volume);
    }
    DestroyGameObjectHierarchy(*root);
    DestroyObjectAndFree(quad);
    DestroyObjectAndFree(point);
}

// The engine's volumes follow their boxes each time the renderers' state is brought up to date before
// cameras render.
TEST_F(LightingTest, TheEnginesVolumesUpdateBeforeCamerasRender)
{
    LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager();
    ASSERT_NE(manager, nullptr);
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Volume", classes);
    made.push_back(go);
    TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(-2, 1, 7));
    LightProbeProxyVolume volume;
    volume.gameObject = go;
    volume.boundingBoxMode = kProxyVolumeAutomaticWorld;
    manager->AddVolume(&volume);
    GetRenderManager().UpdateRendererState();
    EXPECT_EQ(volume.box.m_Center, Vector3f(-2, 1, 7));
    EXPECT_EQ(manager->GetRenderData().size(), 1u);
    manager->RemoveVolume(&volume);
}

// Sampling reads the render loops' probe context: each grid cell's texels hold the blended SH of the
// current probes and their occlusion by shadow-mask channel, over more positions than one batch holds, in
// the order the device's float filtering asks for.
TEST_F(LightmapSettingsWorld, AFilledVolumeHoldsTheProbesAsRenderersSeeThem)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    LightProbes* probes = ObjectProduce<LightProbes>();
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    // Every probe lists its occlusions in reverse channel order.
    for (LightProbeOcclusion& o : probes->GetBakedLightOcclusion())
        for (int32_t n = 0; n < 4; ++n)
        {
            o.m_Occlusion.items[n] = 0.1f * static_cast<float>(n + 1);
            o.m_OcclusionMaskChannel.items[n] = static_cast<int8_t>(3 - n);
            o.m_ProbeOcclusionLightIndex.items[n] = n;
            o.m_Occlusion.count = o.m_OcclusionMaskChannel.count = o.m_ProbeOcclusionLightIndex.count = 4;
        }
    // Distinct coefficients, so that any two swapped in a texel show.
    for (size_t p = 0; p < probes->GetBakedCoefficients().size(); ++p)
        for (int n = 0; n < 27; ++n)
            probes->GetBakedCoefficients()[p].value.sh[n] = static_cast<float>(n + 1) + 0.01f * static_cast<float>(p);
    settings->SetLightProbesInstanceID(probes->GetInstanceID());

    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Volume", classes);
    made.push_back(go);
    LightProbeProxyVolumeManager manager;
    LightProbeProxyVolume volume;
    volume.gameObject = go;
    volume.boundingBoxMode = kProxyVolumeCustom;
    volume.boxOrigin = Vector3f(0.2f, 0.2f, 0.2f);
    volume.boxSize = Vector3f(0.1f, 0.1f, 0.1f);
    volume.resolutionMode = 1;
    volume.customResolution[0] = 8;
    volume.customResolution[1] = 4;
    volume.customResolution[2] = 4; // 128 positions: two batches
    manager.AddVolume(&volume);
    LightProbeSnapshot snapshot;
    TakeCurrentLightProbeSnapshot(snapshot);
    const uint8_t savedFloatLinear = GetGraphicsCaps().hasFloatLinear;
    for (const bool alternative : {false, true})
    {
        SCOPED_TRACE(alternative);
        GetGraphicsCaps().hasFloatLinear = alternative ? 1 : 0;
        volume.dirty = true;
        manager.UpdateVolume(volume, true);
        EXPECT_FALSE(volume.dirty);
        Texture3D* texture = volume.textures[volume.currentTexture];
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetDataWidth(), 32);
        const float* pixels = reinterpret_cast<const float*>(texture->GetPixelData());
        ASSERT_NE(pixels, nullptr);
        for (const int32_t cell : {0, 127})
        {
            SCOPED_TRACE(cell);
            const int32_t i = cell % 8, j = (cell / 8) % 4, k = cell / 32;
            const Vector3f p = Vector3f(0.15f, 0.15f, 0.15f) + Vector3f((i + 0.5f) / 8 * 0.1f, (j + 0.5f) / 4 * 0.1f, (k + 0.5f) / 4 * 0.1f);
            ProbeInterpolation record;
            ASSERT_TRUE(FindProbeInterpolation(snapshot, p, 0, record));
            SphericalHarmonicsL2 sh;
            InterpolateProbeSH(snapshot, record, sh);
            const size_t row = (static_cast<size_t>(k) * 4 + j) * 32;
            // Texels are stored alpha first: (w, x, y, z).
            for (int channel = 0; channel < 3; ++channel)
            {
                const float* c = sh.sh + 9 * channel;
                const float constant = c[0] - c[6];
                const float alternate[4] = {constant, c[3], c[1], c[2]}, usual[4] = {c[2], constant, c[3], c[1]};
                const float* expected = alternative ? alternate : usual;
                const float* texel = pixels + (row + static_cast<size_t>(i + 8 * channel)) * 4;
                for (int n = 0; n < 4; ++n)
                    EXPECT_NEAR(texel[n], expected[n], 1e-4f) << channel << " " << n;
            }
            const Vector4f o = ComputeProbesOcclusion(snapshot, record, false, true);
            EXPECT_NEAR(o.x, 0.4f, 1e-5f); // the occlusion stored for channel 0 comes last in each list
            const float expected[4] = {alternative ? o.x : o.w, alternative ? o.y : o.x, alternative ? o.z : o.y, alternative ? o.w : o.z};
            const float* texel = pixels + (row + static_cast<size_t>(i + 24)) * 4;
            for (int n = 0; n < 4; ++n)
                EXPECT_NEAR(texel[n], expected[n], 1e-5f) << n;
        }
    }
    GetGraphicsCaps().hasFloatLinear = savedFloatLinear;
    settings->SetLightProbesInstanceID(0);
    manager.RemoveVolume(&volume);
    DestroyObjectAndFree(probes);
}

// A custom box is centred on the volume's origin: the volume matrix carries the origin, so the world point at
// the origin maps to the box's centre, and moving the origin moves the world box. The render data's box ends
// at the outer texel centres unless the volume keeps its full box.
TEST_F(LightingTest, ACustomBoxIsCentredOnItsOriginThroughTheVolumeMatrix)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Volume", classes);
    made.push_back(go);
    TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(10, 0, 0));
    for (const bool fullBox : {false, true})
    {
        SCOPED_TRACE(fullBox);
        LightProbeProxyVolumeManager manager;
        LightProbeProxyVolume volume;
        volume.gameObject = go;
        volume.boundingBoxMode = kProxyVolumeCustom;
        volume.boxOrigin = Vector3f(1, 2, 3);
        volume.boxSize = Vector3f(4, 4, 4);
        volume.resolutionMode = 1;
        volume.customResolution[0] = 4;
        volume.customResolution[1] = 2;
        volume.customResolution[2] = 1;
        volume.fullRenderBox = fullBox;
        manager.AddVolume(&volume);
        manager.Update();
        EXPECT_EQ(volume.box.m_Center, Vector3f(0, 0, 0));
        EXPECT_EQ(volume.box.m_Extent, Vector3f(2, 2, 2));
        EXPECT_EQ(volume.previousWorldBox.m_Center, Vector3f(11, 2, 3));
        ASSERT_EQ(manager.GetRenderData().size(), 1u);
        const ProxyVolumeRenderData& data = manager.GetRenderData()[0];
        EXPECT_EQ(data.centre, Vector3f(0, 0, 0));
        EXPECT_EQ(data.extents, fullBox ? Vector3f(2, 2, 2) : Vector3f(1.5f, 1, 0));
        EXPECT_TRUE(data.local);
        const Vector3f mapped = data.volumeMatrix.MultiplyPoint3(Vector3f(11, 2, 3));
        EXPECT_NEAR(Magnitude(mapped), 0.0f, 1e-5f);

        volume.dirty = false;
        volume.boxOrigin = Vector3f(1, 2, 4);
        manager.Update();
        EXPECT_TRUE(volume.dirty) << "an automatic volume notices its origin moving";
        manager.RemoveVolume(&volume);
    }
}

// Sampling runs only while the feature is on: a device kind and capabilities that take the volume textures,
// the tier setting, and a scene probe set that has probes.
class ProxyVolumeDeviceWorld : public LightmapSettingsWorld
{
protected:
    void SetUp() override
    {
        LightmapSettingsWorld::SetUp();
        savedCaps = GetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.has3DTextures = 1;
        caps.hasFloatLinear = 1;
        device.SetRenderer(17);
        SetGfxDevice(&device);
        graphics = ObjectProduce<GraphicsSettings>();
        graphics->Reset();
        graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier).enableLPPV = true;
        SetGameManager(kGraphicsSettingsSlot, graphics);
    }
    void TearDown() override
    {
        SetGameManager(kGraphicsSettingsSlot, nullptr);
        DestroyObjectAndFree(graphics);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = savedCaps;
        LightmapSettingsWorld::TearDown();
    }
    TraceGfxDevice device;
    GraphicsSettings* graphics = nullptr;
    GraphicsCaps savedCaps;
};

TEST_F(ProxyVolumeDeviceWorld, VolumesResampleOnlyWhenTheSceneHasProbes)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    LightProbes* probes = ObjectProduce<LightProbes>();
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    LightProbes* empty = ObjectProduce<LightProbes>();
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Volume", classes);
    made.push_back(go);
    LightProbeProxyVolumeManager manager;
    LightProbeProxyVolume volume;
    volume.gameObject = go;
    manager.AddVolume(&volume);

    struct Case
    {
        LightProbes* current;
        bool enabled;
    };
    const Case cases[] = {{empty, false}, {probes, true}, {nullptr, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.enabled);
        settings->SetLightProbesInstanceID(c.current ? c.current->GetInstanceID() : 0);
        volume.dirty = true;
        manager.Update();
        EXPECT_EQ(manager.IsEnabled(), c.enabled);
        EXPECT_EQ(volume.dirty, !c.enabled);
        EXPECT_EQ(manager.GetRenderData().size(), 1u);
    }
    EXPECT_NE(volume.textures[volume.currentTexture], nullptr) << "the textures stay while the feature is off";
    settings->SetLightProbesInstanceID(0);
    manager.RemoveVolume(&volume);
    DestroyObjectAndFree(empty);
    DestroyObjectAndFree(probes);
}

// A change of the light probes (a transfer, new realtime coefficients) marks the manager's automatic volumes
// dirty; volumes refreshed every frame or by their owner are left alone.
TEST(ProxyVolumeManager, LightProbeChangesMarkAutomaticVolumesDirty)
{
    LightProbeProxyVolumeManager manager;
    LightProbeProxyVolume volumes[3];
    const int32_t modes[3] = {kProxyVolumeRefreshAutomatic, kProxyVolumeRefreshEveryFrame, kProxyVolumeRefreshViaScripting};
    for (int i = 0; i < 3; ++i)
    {
        volumes[i].refreshMode = modes[i];
        volumes[i].dirty = false;
        manager.AddVolume(&volumes[i]);
    }
    InvokeLightProbesChanged();
    EXPECT_TRUE(volumes[0].dirty);
    EXPECT_FALSE(volumes[1].dirty);
    EXPECT_FALSE(volumes[2].dirty);
    for (LightProbeProxyVolume& v : volumes)
        manager.RemoveVolume(&v);
}
