#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Testing/DrawingTraceDevice.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Testing/LogCapture.h"

namespace
{
ReflectionProbe CubeProbe(int32_t id, const Vector3f& position, const Vector3f& size, int16_t importance = 1)
{
    ReflectionProbe probe;
    probe.instanceID = id;
    probe.position = position;
    probe.localToWorld.SetPosition(position);
    probe.boxSize = size;
    probe.importance = importance;
    return probe;
}

AABB Box(const Vector3f& centre, const Vector3f& extents) { return AABB(centre, extents); }

struct ProbeWorld
{
    ReflectionProbeManager manager;
    ReflectionProbeSnapshot snapshot;
    void Snapshot()
    {
        manager.RebuildProbeData();
        manager.CopyProbeDataSnapshot(snapshot);
    }
};
} // namespace

// Only cube probes get data entries; the default entry reaches infinitely far and is what an empty or
// unlit renderer gets.
TEST(ReflectionProbeData, CubesGetEntriesAndTheDefaultCoversEverything)
{
    // The probes outlive the manager, whose destructor lets go of them.
    ReflectionProbe a = CubeProbe(1, Vector3f(1, 2, 3), Vector3f(-4, 2, 2)), card = CubeProbe(2, Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    ProbeWorld w;
    // Nothing is built before the first rebuild: the default info is all zero.
    const ProbeBlendInfo zero = {};
    EXPECT_EQ(memcmp(&w.manager.GetDefaultBlendInfo(), &zero, sizeof(zero)), 0);
    w.Snapshot();
    EXPECT_TRUE(w.snapshot.bounds.empty());
    const ProbeBlendInfo& info = w.manager.GetDefaultBlendInfo();
    EXPECT_TRUE(std::isinf(info.probes[0].extents.x));
    EXPECT_EQ(info.blendFactor, 0.0f);
    ProbeBlendInfo out;
    SelectAndBlendProbes(w.snapshot, Box(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), -1, -1, kReflectionProbeUsageBlendProbes, out);
    EXPECT_EQ(memcmp(&out, &info, sizeof(out)), 0);

    card.type = kReflectionProbeCard;
    a.boxOffset = Vector3f(0, 1, 0);
    w.manager.AddProbe(&card);
    w.manager.AddProbe(&a);
    w.Snapshot();
    ASSERT_EQ(w.snapshot.bounds.size(), 1u);
    EXPECT_EQ(a.dataIndex, 0);
    EXPECT_EQ(card.dataIndex, 0); // cards take index 0 without an entry
    EXPECT_EQ(w.snapshot.bounds[0].m_Center, Vector3f(1, 3, 3));
    EXPECT_EQ(w.snapshot.bounds[0].m_Extent, Vector3f(2, 1, 1));
    EXPECT_EQ(w.snapshot.data[0].probeInstanceID, 1);
    EXPECT_EQ(w.snapshot.data[0].textureInstanceID, 0); // no texture: the black cube
    // Without a texture the decode values are the plain defaults, whatever the intensity.
    a.intensity = 0.5f;
    w.manager.SetDefaultReflection(0, 0.25f);
    w.manager.CopyProbeDataSnapshot(w.snapshot);
    EXPECT_EQ(w.snapshot.data[0].decodeValues, Vector4f(1, 1, 0, 0));
    EXPECT_EQ(w.snapshot.defaultInfo.probes[0].decodeValues, Vector4f(1, 1, 0, 0));

    LogCapture log;
    a.mode = 7;
    EXPECT_EQ(w.manager.GetProbeTexture(a), 0);
    EXPECT_TRUE(log.Has("Unknown probe mode: 7"));
}

TEST(ReflectionProbeBlending, ChoosesAndWeighsTheProbesOfARenderer)
{
    ReflectionProbe big = CubeProbe(1, Vector3f(0, 0, 0), Vector3f(20, 20, 20));
    ReflectionProbe small = CubeProbe(2, Vector3f(0.1f, 0, 0), Vector3f(2, 2, 2));
    ReflectionProbe far = CubeProbe(3, Vector3f(100, 0, 0), Vector3f(2, 2, 2), 5);
    ProbeWorld w;
    w.manager.AddProbe(&big);
    w.manager.AddProbe(&small);
    w.manager.AddProbe(&far);
    w.Snapshot();
    const AABB renderer = Box(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    ProbeBlendInfo out;

    // Usage off: the default, though probes overlap.
    GetRendererProbeBlendInfo(w.snapshot, renderer, -1, -1, kReflectionProbeUsageOff, out);
    EXPECT_TRUE(std::isinf(out.probes[0].extents.x));

    // Two probes of one importance, the small inside the big, both holding the renderer: the big one comes
    // first (same overlap, nearer centre) and the inner one takes its whole share.
    GetRendererProbeBlendInfo(w.snapshot, renderer, -1, -1, kReflectionProbeUsageBlendProbes, out);
    EXPECT_EQ(out.probes[0].extents, Vector3f(10, 10, 10));
    EXPECT_EQ(out.probes[1].extents, Vector3f(1, 1, 1));
    EXPECT_NEAR(out.blendFactor, 0.0f, 1e-5f);

    // An anchor pins its probe, whatever overlaps.
    GetRendererProbeBlendInfo(w.snapshot, renderer, static_cast<int32_t>(far.dataIndex), far.importance, kReflectionProbeUsageBlendProbes, out);
    EXPECT_EQ(out.probes[0].center, Vector3f(100, 0, 0));
    EXPECT_EQ(out.blendFactor, 1.0f);

    // One probe, blending with the skybox: the overlap's share of the renderer's volume.
    const AABB half = Box(Vector3f(1.1f, 0, 0), Vector3f(1, 1, 1)); // half inside the small probe's box
    ReflectionProbeSnapshot one;
    one.bounds.push_back(w.snapshot.bounds[1]);
    one.data.push_back(w.snapshot.data[1]);
    one.defaultInfo = w.snapshot.defaultInfo;
    SelectAndBlendProbes(one, half, -1, -1, kReflectionProbeUsageBlendProbesAndSkybox, out);
    EXPECT_NEAR(out.blendFactor, 0.5f, 1e-5f);
    EXPECT_TRUE(std::isinf(out.probes[1].extents.x)); // the skybox default second
    SelectAndBlendProbes(one, half, -1, -1, kReflectionProbeUsageBlendProbes, out);
    EXPECT_EQ(out.blendFactor, 1.0f);

    // A box-projected probe smaller than the renderer grows to hold it.
    one.data[0].boxProjection = true;
    const AABB large = Box(Vector3f(0, 0, 0), Vector3f(3, 0.5f, 0.5f));
    SelectAndBlendProbes(one, large, -1, -1, kReflectionProbeUsageSimple, out);
    EXPECT_EQ(out.probes[0].extents, Vector3f(3, 1, 1));
    EXPECT_EQ(out.probes[0].boxProjection, 1.0f);
}

TEST(ReflectionProbeBlending, BlendFactorRules)
{
    const AABB outer = Box(Vector3f(0, 0, 0), Vector3f(4, 4, 4)), inner = Box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    const AABB side = Box(Vector3f(3, 0, 0), Vector3f(1, 1, 1)), probe = Box(Vector3f(0, 0, 0), Vector3f(1, 1, 1)); // volume 8
    struct Case
    {
        int32_t firstImportance;
        AABB first;
        int32_t secondImportance;
        AABB second;
        int32_t usage;
        float d, e, expected;
    };
    const Case cases[] = {
        {2, outer, 1, inner, 1, 4, 2, 0.5f},    // first more important: d / V
        {1, outer, 2, inner, 1, 4, 2, 0.75f},   // second more important: 1 - e / V
        {1, inner, 1, outer, 1, 4, 2, 0.5f},    // first inside second
        {1, outer, 1, inner, 1, 4, 2, 0.75f},   // second inside first
        {1, side, 1, inner, 1, 3, 1, 0.75f},    // neither: d / (d + e)
        {1, inner, -1, probe, 2, 16, 0, 1.0f},  // with the skybox, clamped
        {1, inner, -1, probe, 1, 2, 0, 1.0f},   // a single probe without the skybox
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ProbeBlendFactor(c.firstImportance, c.first, c.secondImportance, c.second, probe, c.usage, c.d, c.e), c.expected, 1e-6f)
            << c.firstImportance << " " << c.secondImportance << " " << c.d << " " << c.e;
    EXPECT_EQ(ProbeOverlapVolume(inner, Box(Vector3f(5, 0, 0), Vector3f(1, 1, 1))), -1.0f);
    EXPECT_NEAR(ProbeOverlapVolume(inner, Box(Vector3f(2, 0, 0), Vector3f(1, 1, 1))), 0.00001f, 1e-9f); // touching
}

TEST(ReflectionProbeAnchor, ResolvesBoundsAndPinnedProbes)
{
    const AABB renderer = Box(Vector3f(1, 1, 1), Vector3f(2, 2, 2));
    ProbeAnchorResult r = ResolveProbeAnchor(nullptr, nullptr, renderer);
    EXPECT_EQ(r.anchorIndex, -1);
    EXPECT_EQ(r.bounds.m_Center, Vector3f(1, 1, 1));
    const Vector3f anchor(5, 0, 0);
    r = ResolveProbeAnchor(&anchor, nullptr, renderer);
    EXPECT_EQ(r.bounds.m_Center, anchor);
    EXPECT_EQ(r.bounds.m_Extent, Vector3f(2, 2, 2));
    ReflectionProbe probe = CubeProbe(4, anchor, Vector3f(1, 1, 1), 3);
    probe.dataIndex = 2;
    r = ResolveProbeAnchor(&anchor, &probe, renderer);
    EXPECT_EQ(r.anchorIndex, 2);
    EXPECT_EQ(r.anchorImportance, 3);
    EXPECT_EQ(r.bounds.m_Center, Vector3f(1, 1, 1));
}

// Applying render settings hands their default reflection to the probes.
TEST_F(LightingTest, RenderSettingsHandTheirDefaultReflectionToTheProbes)
{
    ReflectionProbeManager* probes = GetReflectionProbeManager();
    ASSERT_NE(probes, nullptr);
    RenderSettings* settings = ObjectProduce<RenderSettings>();
    settings->Reset();
    SetGameManager(kRenderSettingsSlot, settings);
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    SetLightingGlobalShaderState(&keywords, &globals);
    probes->SetDefaultReflection(77, 3.0f);
    settings->ApplySettings();
    EXPECT_EQ(probes->GetDefaultReflectionIntensity(), 1.0f);
    EXPECT_EQ(probes->GetDefaultReflectionTexture(), 0); // nothing generated in this scene
    SetLightingGlobalShaderState(nullptr, nullptr);
    SetGameManager(kRenderSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
}

// The render loops' view of one probe: its box around position plus offset with half its size (signs
// dropped), and textures that fall back to the black cube with the flag set.
TEST(ReflectionProbeData, ProbeBoxesAndTextureFallbacks)
{
    ReflectionProbe probe = CubeProbe(1, Vector3f(1, 2, 3), Vector3f(-4, 2, 6));
    probe.boxOffset = Vector3f(0, -1, 0);
    const AABB box = ReflectionProbeManager::GetProbeBox(probe);
    EXPECT_EQ(box.m_Center, Vector3f(1, 1, 3));
    EXPECT_EQ(box.m_Extent, Vector3f(2, 1, 3));
    EXPECT_EQ(ReflectionProbeManager::GetProbeHalfExtents(probe), Vector3f(2, 1, 3));
    bool fallback = false;
    EXPECT_EQ(ReflectionProbeManager::ResolveProbeTextureWithFallback(0, fallback), GetBlackCubeTexture());
    EXPECT_TRUE(fallback);
}

namespace
{
// Notes the first probe's box minimum x each draw sees.
class ProbeDrawDevice : public DrawingTraceDevice
{
public:
    void DrawBuffers(GfxBuffer* indices, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channels) override
    {
        int32_t boxMin = -1;
        if (FindBuiltinVector("orvix_SpecCube0_BoxMin", &boxMin))
            boxMins.push_back(GetBuiltinVector(boxMin).x);
        DrawingTraceDevice::DrawBuffers(indices, streams, streamCount, ranges, rangeCount, declaration, channels);
    }
    std::vector<float> boxMins;
};

int32_t BaseQueue(int32_t) { return 2000; }
int32_t BasePasses(int32_t, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (capacity < 1 || lightMode != kLightModeForwardBase)
        return 0;
    out[0] = 0;
    return 1;
}
bool ApplyBase(int32_t, int32_t, GfxDevice&, const ShaderPropertySheet&) { return true; }
const RenderMaterialOps kBaseMaterials = {&BaseQueue, &BasePasses, &ApplyBase, nullptr};
} // namespace

// A camera's renderers draw with the probes chosen for them as their nodes were prepared: the one inside
// the probe's box with that box, the one outside with the default reflection's endless one; once the
// probe is gone, both with the endless one (in one batch).
TEST_F(LightingTest, RenderersDrawWithTheProbesChosenForTheirNodes)
{
    const ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    ProbeDrawDevice device;
    SetGfxDevice(&device);
    RendererScene scene;
    SetRendererScene(&scene);
    SetRenderMaterialOps(&kBaseMaterials);
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    SetLightingGlobalShaderState(&keywords, &globals);

    ReflectionProbe probe = CubeProbe(7, Vector3f(3, 0, 0), Vector3f(4, 4, 4));
    ReflectionProbeManager& manager = *GetReflectionProbeManager();
    manager.AddProbe(&probe);
    manager.RebuildProbeData();
    Mesh* mesh = ObjectProduce<Mesh>();
    const float positions[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
    const uint16_t indices[] = {0, 1, 2};
    MeshSetVertices(*mesh, positions, 3);
    MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
    // A probe far off, whose owner is a component of an anchor that lies outside every probe's box.
    const char* const anchorClasses[] = {"Transform", nullptr};
    GameObject* anchorObject = CreateGameObjectWithComponents("Anchor", anchorClasses);
    made.push_back(anchorObject);
    Transform& anchor = *anchorObject->QueryComponent<Transform>();
    TransformSetWorldPosition(anchor, Vector3f(20, 0, 0));
    ReflectionProbe pinned = CubeProbe(anchor.GetInstanceID(), Vector3f(50, 0, 0), Vector3f(4, 4, 4));
    manager.AddProbe(&pinned);
    manager.RebuildProbeData();
    // Nearer first: the one inside the probe draws first; the one further off is anchored to the far probe.
    for (const Vector3f& at : {Vector3f(3, 0, 0), Vector3f(-3, 0, 1)})
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("R", classes);
        made.push_back(go);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), at);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(1234));
        if (at.x < 0)
            renderer.m_ProbeAnchor = anchor.GetInstanceID();
    }
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", cameraClasses);
    made.push_back(cameraObject);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -10));
    cameraObject->QueryComponent<Camera>()->SetRenderingPath(kRenderingPathForward);
    Renderer::UpdateSceneTransforms();
    GetRenderManager().RenderCameras(0);

    EXPECT_EQ(device.boxMins, (std::vector<float>{1.0f, 48.0f}));

    // The anchor's probe gone, the anchor only moves where probes are looked for: none is there.
    manager.RemoveProbe(&pinned);
    manager.RebuildProbeData();
    device.boxMins.clear();
    GetRenderManager().RenderCameras(0);
    EXPECT_EQ(device.boxMins, (std::vector<float>{1.0f, -std::numeric_limits<float>::infinity()}));

    manager.RemoveProbe(&probe);
    manager.RebuildProbeData();
    device.boxMins.clear();
    GetRenderManager().RenderCameras(0);
    // Lit alike and reflecting alike, the two now share one batch, drawn at once.
    EXPECT_EQ(device.boxMins, (std::vector<float>(1, -std::numeric_limits<float>::infinity())));
    LightingTest::TearDown();
    DestroyObjectAndFree(mesh);
    SetLightingGlobalShaderState(nullptr, nullptr);
    SetRenderMaterialOps(nullptr);
    SetRendererScene(nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}
