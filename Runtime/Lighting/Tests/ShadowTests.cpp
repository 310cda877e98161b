#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Host/VR/VRHeadset.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/CullingGroups.h"
#include "Runtime/Lighting/ForwardLightingSeam.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/Projectors.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Meshes/Billboard/BillboardCamera.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
const float kInf = std::numeric_limits<float>::infinity();

ShadowCullData CameraFacts(float width, float height)
{
    ShadowCullData cull;
    cull.pixelWidth = width;
    cull.pixelHeight = height;
    return cull;
}

ShadowEnvironment Device(int32_t limit, float videoMemory)
{
    ShadowEnvironment env;
    env.maxRenderTextureSize = env.maxCubeMapSize = limit;
    env.videoMemoryMB = videoMemory;
    return env;
}

// A perspective camera at the origin looking down -z, as the caster volume reads it.
struct ViewFrustum
{
    Plane planes[6];
    Matrix4x4f clipToWorld;
    ViewFrustum()
    {
        Matrix4x4f projection;
        Matrix4x4SetPerspective(projection, 60.0f, 1.0f, 1.0f, 100.0f);
        ExtractFrustumPlanes(projection, planes);
        InvertMatrixFull(projection, clipToWorld);
    }
};
} // namespace

TEST(ShadowMapSize, FollowsTheCameraTheLightAndTheDevice)
{
    struct Case
    {
        const char* what;
        int32_t type;
        float width, height;
        Vector2f screen;
        int32_t shift, custom;
        int32_t limit;
        float memory;
        int32_t size;
    };
    const Case cases[] = {
        {"very high, large memory", kLightDirectional, 1920, 1080, Vector2f(1, 1), 0, -1, 4096, 512, 4096},
        {"high resolution caps at 2048", kLightDirectional, 1920, 1080, Vector2f(1, 1), 1, -1, 4096, 512, 2048},
        {"small memory halves the cap", kLightDirectional, 1920, 1080, Vector2f(1, 1), 0, -1, 4096, 256, 2048},
        {"custom directional", kLightDirectional, 1920, 1080, Vector2f(1, 1), 3, 300, 4096, 256, 512},
        {"custom spot", kLightSpot, 10, 10, Vector2f(0.1f, 0.1f), 3, 300, 4096, 256, 512},
        {"custom point", kLightPoint, 10, 10, Vector2f(0.1f, 0.1f), 3, 300, 4096, 256, 512},
        {"custom beyond the device", kLightSpot, 10, 10, Vector2f(1, 1), 0, 9000, 4096, 512, 4096},
        {"tiny camera", kLightDirectional, 4, 4, Vector2f(1, 1), 0, -1, 4096, 512, 32},
        {"tiny spot", kLightSpot, 1920, 1080, Vector2f(0.001f, 0.001f), 0, -1, 4096, 512, 16},
        {"spot twice its screen size", kLightSpot, 1000, 1000, Vector2f(0.25f, 0.1f), 0, -1, 4096, 512, 512},
        {"point its screen size", kLightPoint, 1000, 1000, Vector2f(0.25f, 0.1f), 0, -1, 4096, 512, 256},
        {"area lights", kLightArea, 1920, 1080, Vector2f(1, 1), 0, -1, 4096, 512, 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeShadowMapSize(CameraFacts(c.width, c.height), c.type, c.screen, c.shift, c.custom, Device(c.limit, c.memory)), c.size) << c.what;
    EXPECT_EQ(GetMaxShadowMapSize(kLightPoint, -1, 0, Device(16384, 512)), 1024);
    EXPECT_EQ(GetMaxShadowMapSize(kLightDirectional, 300, 0, Device(16384, 512)), 8192);
}

TEST(ShadowCasterPlanes, KeepTheFacesAwayFromTheLightAndAddSilhouetteEdges)
{
    ViewFrustum view;
    Plane out[kMaxShadowCasterCullPlanes];
    // Light along the view: only the far plane faces away from it, and the far rectangle's four edges close
    // the volume.
    const int32_t along = BuildShadowCasterCullPlanes(false, view.planes, view.clipToWorld, Vector3f(0, 0, 0), kLightDirectional, Vector3f(0, 0, -1),
        out, 0, 1.0f, 1.0f);
    ASSERT_EQ(along, 5);
    EXPECT_NEAR(out[0].normal.z, view.planes[5].normal.z, 1e-6f);
    // A point inside the far corner region is inside all five; one beside the view (lit from there) is not.
    const Vector3f inside(0, 0, -50), beside(500, 0, -50);
    for (int32_t i = 0; i < along; ++i)
        EXPECT_GE(out[i].GetDistanceToPoint(inside), 0.0f) << i;
    bool outside = false;
    for (int32_t i = 0; i < along; ++i)
        outside = outside || out[i].GetDistanceToPoint(beside) < 0.0f;
    EXPECT_TRUE(outside);

    // A point light inside the view: all six planes face it and no edge is needed.
    EXPECT_EQ(BuildShadowCasterCullPlanes(false, view.planes, view.clipToWorld, Vector3f(0, 0, 0), kLightPoint, Vector3f(0, 0, -10), out, 0, 1.0f, 1.0f), 6);
    // Skipping planes leaves them out.
    EXPECT_EQ(BuildShadowCasterCullPlanes(false, view.planes, view.clipToWorld, Vector3f(0, 0, 0), kLightPoint, Vector3f(0, 0, -10), out, 0x3u, 1.0f, 1.0f), 4);
    // Scaled far corners pull the edge planes in with them: a far scale of a half ends the volume halfway.
    const int32_t halfway = BuildShadowCasterCullPlanes(false, view.planes, view.clipToWorld, Vector3f(0, 0, 0), kLightDirectional, Vector3f(0, 0, -1),
        out, 0, 1.0f, 0.5f);
    ASSERT_EQ(halfway, 5);
    bool cut = false;
    for (int32_t i = 1; i < halfway; ++i)
        cut = cut || out[i].GetDistanceToPoint(Vector3f(40, 0, -60)) < 0.0f;
    EXPECT_TRUE(cut);
}

TEST(ShadowCasterPlanes, OrthographicEdgesPassThroughTheBoxCorners)
{
    Matrix4x4f projection;
    Matrix4x4SetOrtho(projection, -10, 10, -10, 10, 1, 100);
    Plane planes[6];
    ExtractFrustumPlanes(projection, planes);
    Matrix4x4f clipToWorld;
    InvertMatrixFull(projection, clipToWorld);
    Plane out[kMaxShadowCasterCullPlanes];
    // Lit from the right and behind: the far and right planes face away, edges between them and the others.
    const Vector3f light = Normalize(Vector3f(-1, 0, -1));
    const int32_t count = BuildShadowCasterCullPlanes(true, planes, clipToWorld, Vector3f(0, 0, 0), kLightDirectional, light, out, 0, 0.25f, 0.25f);
    ASSERT_GT(count, 2);
    // Scales are for perspective cameras: every plane still holds the far corner (10, 10, -100).
    for (int32_t i = 0; i < count; ++i)
        EXPECT_GE(out[i].GetDistanceToPoint(Vector3f(10, 10, -100)), -1e-3f) << i;
}

TEST(ShadowCasterCulling, LightsChooseTheirCastersAndTheirBounds)
{
    GrowBoxByBoxes(nullptr, 0, nullptr);
    MinMaxBox box(Vector3f(kInf, kInf, kInf), Vector3f(-kInf, -kInf, -kInf));
    const MinMaxBox parts[2] = {MinMaxBox(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), MinMaxBox(Vector3f(-2, 0.5f, 0), Vector3f(0, 3, 0.5f))};
    GrowBoxByBoxes(parts, 2, &box);
    EXPECT_EQ(box.m_Min.x, -2.0f);
    EXPECT_EQ(box.m_Max.y, 3.0f);

    ActiveLight light;
    EXPECT_FALSE(ExcludesLightmappedCasters(light, true));
    light.occlusionMaskChannel = 1;
    EXPECT_TRUE(ExcludesLightmappedCasters(light, true));
    EXPECT_FALSE(ExcludesLightmappedCasters(light, false));
    light.bakeCategory = 1;
    EXPECT_TRUE(ExcludesLightmappedCasters(light, false));
}

// A caster stays when its shadow can reach the receivers: across a directional light the two overlap and
// along it the caster is not past them; a local light's caster lies between the light and them. The 0.01
// padding keeps a caster that only grazes the receivers' edge.
TEST(ShadowCasterCulling, CastersStayOnlyWhereTheirShadowsReachTheReceivers)
{
    const MinMaxBox receivers(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));
    const Vector3f down(0, -1, 0);
    struct Case
    {
        AABB caster;
        int32_t type;
        Vector3f from;
        bool reaches;
    };
    const Case cases[] = {
        {AABB(Vector3f(0, 5, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightDirectional, down, true},
        {AABB(Vector3f(3, 5, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightDirectional, down, false},
        {AABB(Vector3f(0, -5, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightDirectional, down, false},
        {AABB(Vector3f(0, 5, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightDirectional, -down, false},
        {AABB(Vector3f(1.5f, 3, 0), Vector3f(0.495f, 0.5f, 0.5f)), kLightDirectional, down, false},
        {AABB(Vector3f(0, 3, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightPoint, Vector3f(0, 6, 0), true},
        {AABB(Vector3f(0, 8, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightPoint, Vector3f(0, 6, 0), false},
        {AABB(Vector3f(4, 3, 0), Vector3f(0.5f, 0.5f, 0.5f)), kLightSpot, Vector3f(0, 6, 0), false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(CasterReachesReceivers(cases[i].caster, receivers, cases[i].type, cases[i].from), cases[i].reaches) << i;

    const MinMaxBox padded = PadShadowReceiverBounds(receivers);
    EXPECT_FLOAT_EQ(padded.m_Min.x, -1.01f);
    EXPECT_FLOAT_EQ(padded.m_Max.z, 1.01f);
    EXPECT_TRUE(CasterReachesReceivers(cases[4].caster, padded, kLightDirectional, down));
    const MinMaxBox empty(Vector3f(kInf, kInf, kInf), Vector3f(-kInf, -kInf, -kInf));
    EXPECT_EQ(PadShadowReceiverBounds(empty).m_Min.x, kInf);

    // Taken casters: the light's bounds start empty and take the culling jobs' box when no receiver test
    // leaves one out, else the box around those kept.
    SharedLightData sun(kMemTempAlloc);
    sun.m_Type = kLightDirectional;
    ActiveLight light;
    light.lightData = &sun;
    const AABB casters[2] = {AABB(Vector3f(0, 0, -5), Vector3f(0.5f, 0.5f, 0.5f)), AABB(Vector3f(3, 0, -5), Vector3f(0.5f, 0.5f, 0.5f))};
    const int32_t indices[2] = {0, 1};
    const MinMaxBox measured(Vector3f(-0.5f, -0.5f, -5.5f), Vector3f(3.5f, 0.5f, -4.5f));
    ShadowedLight none;
    TakeShadowCasters(light, indices, 0, 0, casters, none);
    EXPECT_EQ(none.casterBounds.m_Min.x, kInf);
    EXPECT_EQ(none.casterBounds.m_Max.x, -kInf);
    ShadowedLight all;
    TakeShadowCasters(light, indices, 2, 0, casters, all, &measured);
    EXPECT_EQ(all.casters.size(), 2u);
    EXPECT_EQ(all.casterBounds.m_Min, measured.m_Min);
    EXPECT_EQ(all.casterBounds.m_Max, measured.m_Max);
    ShadowedLight some;
    some.receiverBounds = receivers;
    TakeShadowCasters(light, indices, 2, 0, casters, some, &measured);
    ASSERT_EQ(some.casters.size(), 1u);
    EXPECT_EQ(some.casterBounds.m_Min, Vector3f(-0.5f, -0.5f, -5.5f));
    EXPECT_EQ(some.casterBounds.m_Max, Vector3f(0.5f, 0.5f, -4.5f));
}

namespace
{
class GridCaster : public BaseRenderer
{
public:
    GridCaster() : BaseRenderer(kRendererMesh) {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    uint32_t GetLayer() const override { return 0; }
    int32_t GetMaterialCount() const override { return 1; }
    int32_t GetMaterialInstanceID(int32_t) const override { return 0; }
    int32_t GetSubMeshIndexForMaterial(int32_t) const override { return 0; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}
};
} // namespace

// Lists of several blocks each are culled by blocks on workers and closed up in node order: the same casters
// as one pass over each list.
TEST(ShadowCasterCulling, BlocksOfTheListsCloseUpIntoTheLightsCasters)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(3);
    ViewFrustum view;
    ShadowCullData cull;
    for (int i = 0; i < 6; ++i)
        cull.frustumPlanes[i] = view.planes[i];
    cull.clipToWorld = view.clipToWorld;
    cull.distanceRatio = 0.5f;
    cull.cullingMask = ~0u;
    SharedLightData sun(kMemTempAlloc);
    sun.m_Type = kLightDirectional;
    // Slanted down across the view.
    Matrix4x4SetTR(sun.m_LightToWorld, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    ActiveLight light;
    light.lightData = &sun;

    GridCaster renderer;
    const int32_t sizes[2] = {9000, 13001};
    std::vector<SceneNode> nodes[2];
    std::vector<AABB> bounds[2];
    std::vector<int32_t> found[2];
    uint32_t counts[2] = {~0u, ~0u};
    // Stale boxes: scheduling empties them before the blocks grow them.
    MinMaxBox boxes[2] = {MinMaxBox(Vector3f(0, 0, 0), Vector3f(99, 99, 99)), MinMaxBox(Vector3f(0, 0, 0), Vector3f(99, 99, 99))};
    CasterCullingList lists[2];
    for (int l = 0; l < 2; ++l)
    {
        for (int32_t i = 0; i < sizes[l]; ++i)
        {
            SceneNode node;
            node.renderer = &renderer;
            // Every seventh node casts no shadows.
            node.flags = i % 7 == 3 ? 0u : 1u << kSceneNodeCastShadowsShift;
            nodes[l].push_back(node);
            bounds[l].push_back(AABB(Vector3f(float(i % 100) * 0.2f - 10.0f, 0.0f, -2.0f - float(i / 100) * 0.4f), Vector3f(0.1f, 0.1f, 0.1f)));
        }
        found[l].assign(static_cast<size_t>(sizes[l]), -1);
        lists[l] = CasterCullingList{nodes[l].data(), bounds[l].data(), sizes[l], found[l].data(), &counts[l], &boxes[l]};
    }
    JobCompletionFence fence;
    ScheduleCasterCulling(light, cull, false, SceneCullingParameters(), lists, 2, fence);
    EXPECT_NE(fence.group, nullptr);
    SyncFence(fence);

    SceneCullingParameters params;
    ShadowedLight unused;
    SetupShadowCasterCulling(light, cull, params, unused);
    for (int l = 0; l < 2; ++l)
    {
        std::vector<int32_t> expected(static_cast<size_t>(sizes[l]));
        IndexList plain{expected.data(), 0, sizes[l]};
        CullCasterRange(plain, params, nodes[l].data(), bounds[l].data(), 0, sizes[l], kLightDirectional);
        ASSERT_GT(plain.count, 4096) << l;
        ASSERT_LT(plain.count, sizes[l]) << l;
        ASSERT_EQ(counts[l], static_cast<uint32_t>(plain.count)) << l;
        // The blocks' boxes merge into the box around every caster of the list.
        const MinMaxBox around = UnionOfBounds(bounds[l].data(), plain);
        EXPECT_EQ(boxes[l].m_Min, around.m_Min) << l;
        EXPECT_EQ(boxes[l].m_Max, around.m_Max) << l;
        expected.resize(static_cast<size_t>(plain.count));
        found[l].resize(expected.size());
        EXPECT_EQ(found[l], expected) << l;
    }

    // Nothing to cull schedules nothing.
    const CasterCullingList none{nodes[0].data(), bounds[0].data(), 0, found[0].data(), &counts[0]};
    ScheduleCasterCulling(light, cull, false, SceneCullingParameters(), &none, 1, fence);
    EXPECT_EQ(fence.group, nullptr);
    EXPECT_EQ(counts[0], 0u);
    if (ownJobSystem)
        ShutdownJobSystem();
}

// The light culls with the camera's scenes and levels of detail; shadows-only renderers are its casters.
TEST(ShadowCasterCulling, CastersFollowTheCamerasScenesAndLevelsOfDetail)
{
    ViewFrustum view;
    ShadowCullData cull;
    for (int i = 0; i < 6; ++i)
        cull.frustumPlanes[i] = view.planes[i];
    cull.clipToWorld = view.clipToWorld;
    cull.distanceRatio = 0.5f;
    cull.cullingMask = ~0u;
    SharedLightData sun(kMemTempAlloc);
    sun.m_Type = kLightDirectional;
    Matrix4x4SetTR(sun.m_LightToWorld, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    ActiveLight light;
    light.lightData = &sun;

    GridCaster renderer;
    struct Case
    {
        uint32_t mode, group;
        uint8_t lodMask;
        uint64_t scene;
        bool kept;
    };
    const Case cases[] = {
        {1, 0, 0, 1, true},   // an ordinary caster
        {3, 0, 0, 1, true},   // shadows only
        {1, 0, 0, 2, false},  // another scene
        {1, 1, 1, 1, true},   // the group's active level
        {1, 1, 2, 1, false},  // a level the group does not show
        {1, 2, 4, 1, true},   // a group beyond the camera's masks
    };
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    for (const Case& c : cases)
    {
        SceneNode node;
        node.renderer = &renderer;
        node.flags = c.mode << kSceneNodeCastShadowsShift | c.group;
        node.lodMask = c.lodMask;
        node.cullingMask = c.scene;
        nodes.push_back(node);
        bounds.push_back(AABB(Vector3f(0.0f, 0.0f, -3.0f), Vector3f(0.1f, 0.1f, 0.1f)));
    }
    const uint8_t active[2] = {0, 1};
    const uint8_t* sets[1] = {active};
    SceneCullingParameters camera;
    camera.sceneMask = 1;
    camera.lodMasks = sets;
    camera.lodDataSetCount = 1;
    camera.lodGroupCount = 2;
    std::vector<int32_t> found(nodes.size(), -1);
    uint32_t count = 0;
    const CasterCullingList list{nodes.data(), bounds.data(), static_cast<int32_t>(nodes.size()), found.data(), &count};
    JobCompletionFence fence;
    ScheduleCasterCulling(light, cull, false, camera, &list, 1, fence);
    SyncFence(fence);
    std::vector<int32_t> expected;
    for (size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].kept)
            expected.push_back(static_cast<int32_t>(i));
    found.resize(count);
    EXPECT_EQ(found, expected);
}

// The caster test keeps to the camera's shadow facts' per-layer distances, even where the camera's own
// culling parameters carry none.
TEST(ShadowCasterCulling, CastersKeepToTheLayerDistancesOfTheShadowFacts)
{
    ViewFrustum view;
    SharedLightData sun(kMemTempAlloc);
    sun.m_Type = kLightDirectional;
    Matrix4x4SetTR(sun.m_LightToWorld, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    ActiveLight light;
    light.lightData = &sun;
    GridCaster renderer;
    // Layer 3 reaches 10 from the camera, layer 4 has no distance. The near box lies 6 along the view, the
    // far ones 30; the side box 9.9 along the view and 5.5 across it: 11.3 from the camera.
    const struct
    {
        uint32_t layer;
        Vector3f centre;
    } nodeCases[] = {{3, Vector3f(0, 0, -6)}, {3, Vector3f(0, 0, -30)}, {4, Vector3f(0, 0, -30)}, {3, Vector3f(-5.5f, 0, -9.9f)}};
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    for (const auto& c : nodeCases)
    {
        SceneNode node;
        node.renderer = &renderer;
        node.flags = 1u << kSceneNodeCastShadowsShift;
        node.layer = c.layer;
        nodes.push_back(node);
        bounds.push_back(AABB(c.centre, Vector3f(0.1f, 0.1f, 0.1f)));
    }
    const struct
    {
        bool spherical;
        std::vector<int32_t> kept;
    } cases[] = {{false, {0, 2, 3}}, {true, {0, 2}}};
    for (const auto& c : cases)
    {
        ShadowCullData cull;
        for (int i = 0; i < 6; ++i)
            cull.frustumPlanes[i] = view.planes[i];
        cull.clipToWorld = view.clipToWorld;
        cull.distanceRatio = 0.5f;
        cull.cullingMask = ~0u;
        cull.cameraPosition = Vector3f(0, 0, 0);
        cull.viewDirection = Vector3f(0, 0, -1);
        cull.farPlaneBase = 0.0f;
        cull.layerCullDistances[3] = 10.0f;
        cull.sphericalLayerCulling = c.spherical;
        std::vector<int32_t> found(nodes.size(), -1);
        uint32_t count = 0;
        const CasterCullingList list{nodes.data(), bounds.data(), static_cast<int32_t>(nodes.size()), found.data(), &count};
        JobCompletionFence fence;
        ScheduleCasterCulling(light, cull, false, SceneCullingParameters(), &list, 1, fence);
        SyncFence(fence);
        found.resize(count);
        EXPECT_EQ(found, c.kept) << (c.spherical ? "spherical" : "planar");
    }
}

TEST(ShadowProjection, HelpersOfTheCascadeFit)
{
    Matrix4x4f projection;
    Matrix4x4SetOrtho(projection, -1, 1, -1, 1, 0.1f, 10.0f);
    const Matrix4x4f flipped = FlipProjectionDepth(true, projection);
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ(flipped.Get(2, c), -projection.Get(2, c));
        EXPECT_EQ(flipped.Get(0, c), projection.Get(0, c));
    }
    EXPECT_TRUE(Matrix4x4ApproximatelyEqual(FlipProjectionDepth(false, projection), projection, 0.0f));

    const Vector4f sphere(0, 0, 0, 10);
    EXPECT_TRUE(CapsuleInsideSphere(ShadowCapsule{Vector3f(0, 0, 0), Vector3f(0, 5, 0), 1.0f}, sphere));
    EXPECT_FALSE(CapsuleInsideSphere(ShadowCapsule{Vector3f(0, 0, 0), Vector3f(0, 9.96f, 0), 1.0f}, sphere));

    // A box at the centre of a 10-unit box of planes, light along +x: the exit lies past the +x wall.
    Plane walls[6];
    for (int k = 0; k < 3; ++k)
    {
        Vector3f n(0, 0, 0);
        n[k] = 1.0f;
        walls[2 * k] = Plane(n, 5.0f);
        walls[2 * k + 1] = Plane(-n, 5.0f);
    }
    const float t = DistanceAlongLightToFrustumExit(Vector3f(1, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), walls, 6, 1.0f);
    EXPECT_GT(t, 5.0f);
    // The exit distance plus the caster's radius padded by the slant at which the ray meets the wall: a
    // head-on exit pads by almost nothing, a 3-4-5 slant by radius * 0.6 / 0.8.
    struct ExitCase
    {
        Vector3f direction;
        float expected;
    } exits[] = {{Vector3f(1, 0, 0), 5.00632f}, {Vector3f(0.8f, 0.6f, 0), 7.0f}, {Vector3f(0, 0, -1), 5.00632f}};
    for (const ExitCase& e : exits)
        EXPECT_NEAR(DistanceAlongLightToFrustumExit(e.direction, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), walls, 6, 1.0f), e.expected, 1e-4f)
            << e.direction.x << " " << e.direction.y << " " << e.direction.z;
    EXPECT_EQ(DistanceAlongLightToFrustumExit(Vector3f(1, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), walls, 0, 1.0f), 0.0f);
}

// Stable cascades take a caster by the cylinder its shadow sweeps down the light through each sphere: a
// caster up the light casts into the sphere below it, one past the sphere does not, and once the shadow's
// capsule lies wholly in a sphere the later cascades are not tried. An invalid cascade takes nothing.
TEST(ShadowProjection, StableCascadesTakeTheCastersWhoseShadowsReachTheirSpheres)
{
    // A camera at the origin looking down -z, 60 degrees, 0.3 to 100, shadows to 20; the sun straight down.
    ShadowCullData cull;
    cull.nearClip = cull.computedNear = 0.3f;
    cull.farClip = cull.computedFar = 100.0f;
    cull.shadowDistance = 20.0f;
    Matrix4x4SetPerspective(cull.cameraProjection, 60.0f, 1.0f, 0.3f, 100.0f);
    ExtractFrustumPlanes(cull.cameraProjection, cull.frustumPlanes);
    ASSERT_TRUE(InvertMatrixFull(cull.cameraProjection, cull.clipToWorld));
    Matrix4x4f lightToWorld;
    Matrix4x4SetTR(lightToWorld, Vector3f(0, 10, 0), LookDown());
    const Vector3f down = lightToWorld.GetAxisZ();
    ASSERT_LT(down.y, -0.99f);

    // Two overlapping spheres along the view; the split planes sit where the camera's own do.
    ShadowCascadeRecord cascades[2];
    const Vector3f centres[2] = {Vector3f(0, 0, -6), Vector3f(0, 0, -14)};
    for (int32_t k = 0; k < 2; ++k)
    {
        cascades[k].valid = true;
        cascades[k].sphereCentre = centres[k];
        cascades[k].sphereRadius = 9.0f;
        cascades[k].splitNear = 0.3f;
        cascades[k].splitFar = 20.0f;
    }
    struct Case
    {
        Vector3f centre;
        bool secondValid;
        int32_t mask;
    } cases[] = {
        {Vector3f(0, 0, -8), true, 1},   // in both, its shadow ends inside the first: the second is not tried
        {Vector3f(0, 0, -20), true, 2},  // past the first sphere, inside the second
        {Vector3f(0, 0, -20), false, 0}, // the second cascade fitted nothing
        {Vector3f(0, 30, -6), true, 3},  // up the light from both: its long shadow crosses each
        {Vector3f(0, -30, -6), true, 0}, // below both: its shadow falls away from them
    };
    for (const Case& c : cases)
    {
        cascades[1].valid = c.secondValid;
        const AABB box(c.centre, Vector3f(0.1f, 0.1f, 0.1f));
        ShadowCasterRecord record{&box, 0, 1, 0, 1};
        CullShadowCasterCascades(&record, 1, cascades, 2, lightToWorld, down, cull, 1);
        EXPECT_EQ(record.passMask, c.mask) << c.centre.y << " " << c.centre.z << " " << c.secondValid;
    }
}

TEST(ShadowReceivers, KeywordsAndConstants)
{
    struct Case
    {
        int32_t type, shadows, mode;
        bool screen, soft;
        int32_t expected; // the one of bits 5-7
        bool softBit, spheresBit;
    };
    const Case cases[] = {
        {kLightDirectional, kLightShadowsHard, 0, false, true, kKeywordShadowsDepth, false, false},
        {kLightDirectional, kLightShadowsSoft, 1, true, true, kKeywordShadowsScreen, true, true},
        {kLightDirectional, kLightShadowsSoft, 1, false, false, kKeywordShadowsDepth, false, true},
        {kLightPoint, kLightShadowsHard, 1, false, true, kKeywordShadowsCube, false, false},
        {kLightSpot, kLightShadowsSoft, 0, false, true, kKeywordShadowsDepth, true, false},
    };
    for (const Case& c : cases)
    {
        ShaderKeywordSet keywords;
        keywords.Enable(kKeywordShadowsCube);
        SetShadowKeywords(keywords, c.type, c.shadows, c.mode, c.screen, c.soft);
        for (int32_t k = kKeywordShadowsDepth; k <= kKeywordShadowsCube; ++k)
            EXPECT_EQ(keywords.IsEnabled(k), k == c.expected) << c.type << " " << k;
        EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsSoft), c.softBit);
        EXPECT_EQ(keywords.IsEnabled(9), c.spheresBit);
        ClearShadowKeywords(keywords);
        EXPECT_TRUE(keywords.IsEmpty());
    }

    // Fading over the last fifth of the distance: from 40 to 50.
    const Vector4f fade = ComputeLightShadowData(100.0f, 0.75f, 50.0f, 50.0f);
    EXPECT_FLOAT_EQ(fade.x, 0.25f);
    EXPECT_FLOAT_EQ(fade.y, 2.0f);
    EXPECT_NEAR(40.0f * fade.z + fade.w, 0.0f, 1e-5f);
    EXPECT_NEAR(50.0f * fade.z + fade.w, 1.0f, 1e-5f);
    const Vector4f none = ComputeLightShadowData(100.0f, 1.0f, 50.0f, 0.0f);
    EXPECT_EQ(none.y, kInf);
    EXPECT_EQ(none.z, 0.0f);
    EXPECT_EQ(none.w, 1.0f);

    ShadowCullData cull;
    cull.shadowDistance = 30.0f;
    cull.fadeSphereRadius = 20.0f;
    cull.fadeSphereCentre = Vector3f(1, 2, 3);
    EXPECT_EQ(GetShadowFadeParams(cull).fadeDistance, 30.0f);
    cull.stableFit = true;
    const ShadowFadeParams stable = GetShadowFadeParams(cull);
    EXPECT_EQ(stable.fadeDistance, 20.0f);
    EXPECT_EQ(stable.centreAndType.w, 1.0f);
    EXPECT_EQ(stable.centreAndType.y, 2.0f);

    TraceGfxDevice device;
    ShaderKeywordSet keywords;
    Matrix4x4f matrices[4] = {Matrix4x4f::identity, Matrix4x4f::identity, Matrix4x4f::identity, Matrix4x4f::identity};
    matrices[1].Get(0, 0) = 0.5f;
    const float splits[5] = {0.3f, 5, 10, 20, 40};
    const Vector4f spheres[4] = {Vector4f(0, 0, 0, 4), Vector4f(0, 0, 0, 9), Vector4f(0, 0, 0, 16), Vector4f(0, 0, 0, 25)};
    SetCascadeShadowConstants(device, matrices, 4, splits, spheres, keywords);
    int32_t index = -1;
    ASSERT_TRUE(FindBuiltinVector("_LightSplitsFar", &index));
    EXPECT_EQ(device.GetBuiltinVector(index).w, 40.0f);
    ASSERT_TRUE(FindBuiltinVector("orvix_ShadowSplitSqRadii", &index));
    EXPECT_EQ(device.GetBuiltinVector(index).z, 16.0f);
    ASSERT_TRUE(FindBuiltinVector("orvix_ShadowCascadeScales", &index));
    EXPECT_NEAR(device.GetBuiltinVector(index).y, 2.0f, 1e-5f);
    EXPECT_FALSE(keywords.IsEnabled(10));
    SetCascadeShadowConstants(device, matrices, 1, splits, spheres, keywords);
    EXPECT_TRUE(keywords.IsEnabled(10));

    ShadowEnvironment env;
    env.shadows = 2;
    env.shadowDistance = 40.0f;
    EXPECT_TRUE(IsShadowRenderingPossible(env));
    EXPECT_TRUE(AreSoftShadowsEnabled(true, true, 2, 40.0f, env));
    EXPECT_FALSE(AreSoftShadowsEnabled(true, true, 1, 40.0f, env));
    env.softShadowVeto = true;
    EXPECT_FALSE(AreSoftShadowsEnabled(true, true, 2, 40.0f, env));
    env.shadowCapabilities = false;
    EXPECT_FALSE(IsShadowRenderingPossible(env));
}

TEST(ShadowMapCache, KeepsTheFirstMapOfALightAndReleasesOnClear)
{
    static int s_Released;
    s_Released = 0;
    auto release = [](ShadowMapTexture*) { ++s_Released; };
    ShadowMapCache* cache = CreateShadowMapCache();
    ClearShadowMapCache(*cache, release);
    EXPECT_EQ(s_Released, 0);
    ShadowMapTexture first, second;
    CachedShadowMap value;
    value.shadowMap = &first;
    CacheShadowMap(*cache, 7, value);
    value.shadowMap = &second;
    CacheShadowMap(*cache, 7, value);
    value.shadowMap = nullptr;
    CacheShadowMap(*cache, 3, value);
    ASSERT_NE(FindCachedShadowMap(*cache, 7), nullptr);
    EXPECT_EQ(FindCachedShadowMap(*cache, 7)->shadowMap, &first);
    EXPECT_EQ(FindCachedShadowMap(*cache, 5), nullptr);
    EXPECT_EQ(GetShadowMapCacheSize(*cache), 2);
    ClearShadowMapCache(*cache, release);
    EXPECT_EQ(s_Released, 1); // the null map is dropped without a release
    EXPECT_EQ(GetShadowMapCacheSize(*cache), 0);
    EXPECT_EQ(FindCachedShadowMap(*cache, 7), nullptr);
    DestroyShadowMapCache(cache);
}

// A render loop holds a found entry while it caches other lights' maps: the entry must not move.
TEST(ShadowMapCache, AFoundEntryStaysPutWhileOtherLightsAreCached)
{
    ShadowMapCache* cache = CreateShadowMapCache();
    ShadowMapTexture map;
    CachedShadowMap value;
    value.shadowMap = &map;
    value.cascadeValue = 4;
    CacheShadowMap(*cache, 500, value);
    const CachedShadowMap* found = FindCachedShadowMap(*cache, 500);
    ASSERT_NE(found, nullptr);
    value.shadowMap = nullptr;
    for (int32_t id = 1; id <= 200; ++id)
        CacheShadowMap(*cache, id == 500 ? 1000 : id, value);
    EXPECT_EQ(FindCachedShadowMap(*cache, 500), found);
    EXPECT_EQ(found->shadowMap, &map);
    EXPECT_EQ(found->cascadeValue, 4);
    ClearShadowMapCache(*cache, nullptr);
    DestroyShadowMapCache(cache);
}

namespace
{
// The drawing trace that counts its operations by name.
class ShadowTraceDevice : public DrawingTraceDevice
{
public:
    // The flags of every target switch.
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        targetFlags.push_back(setup.flags);
        DrawingTraceDevice::SetRenderTargetsImpl(setup);
    }
    std::vector<uint32_t> targetFlags;
    // Per job the device was handed: the pass its scratch draws and how many caster records it holds.
    void ExecuteAsync(int32_t count, GfxAsyncCommandFunction function, GfxDeviceAsyncCommandArg** scratches, const void* argument,
        const JobFence& dependsOn) override
    {
        for (int32_t i = 0; i < count; ++i)
            if (const auto* scratch = dynamic_cast<const ShadowMapJobHeaderScratch*>(scratches[i]))
                casterJobs.push_back({scratch->passIndex, static_cast<int32_t>(scratch->records.size())});
        DrawingTraceDevice::ExecuteAsync(count, function, scratches, argument, dependsOn);
    }
    std::vector<std::pair<int32_t, int32_t>> casterJobs;
    // The trace answers no stencil states: kept here so that a pass can tell whether the test is on.
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc& desc) override
    {
        DrawingTraceDevice::CreateStencilState(desc);
        stencilStates.push_back(DeviceStencilState{desc});
        return &stencilStates.back();
    }
    void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) override
    {
        stencilOn = state && state->sourceState.stencilEnable;
        DrawingTraceDevice::SetStencilState(state, stencilRef);
    }
    std::deque<DeviceStencilState> stencilStates;
    bool stencilOn = false;
    // The trace only logs the winding request: kept here so that it reads back as a device's would.
    void SetUserBackfaceMode(bool invert) override
    {
        m_State.userBackfaceMode = invert ? 1 : 0;
        DrawingTraceDevice::SetUserBackfaceMode(invert);
    }
    int32_t Count(const char* name) const { return CountIn(GetLog(), name); }
    static int32_t CountIn(const std::string& log, const char* name)
    {
        std::istringstream lines(log);
        std::string line;
        int32_t n = 0;
        while (std::getline(lines, line))
            n += line.compare(0, line.find('('), name) == 0 ? 1 : 0;
        return n;
    }
};

// Materials with one pass of each kind the loop asks for: the caster pass is 3.
int32_t CasterPasses(int32_t, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (capacity < 1 || lightMode != kLightModeShadowCaster)
        return 0;
    out[0] = 3;
    return 1;
}
// The caster pass and, as the forward loop draws, a base and an additive pass.
int32_t CasterAndForwardPasses(int32_t material, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (capacity < 1 || (lightMode != kLightModeForwardBase && lightMode != kLightModeForwardAdd))
        return CasterPasses(material, lightMode, out, capacity);
    out[0] = lightMode == kLightModeForwardBase ? 0 : 1;
    return 1;
}
// Material 4321 is transparent, any other opaque.
int32_t QueueOf(int32_t materialID) { return materialID == 4321 ? 3000 : 2000; }
// The keywords casters are drawn under, when a test watches them: how many caster passes the cube's
// variant took.
const ShaderKeywordSet* s_CasterKeywords = nullptr;
int32_t s_CubeCasterPasses = 0;
// The billboard values casters are drawn with, when a test watches them.
bool s_WatchBillboards = false;
std::vector<std::pair<Vector4fPacked, bool>> s_CasterBillboards;
// The device's single-pass stereo mode at each caster pass, when a test watches it.
bool s_WatchStereo = false;
std::vector<int32_t> s_CasterStereoModes;
// Whether the device inverts the winding at each caster pass, when a test watches it.
bool s_WatchWinding = false;
std::vector<bool> s_CasterWindings;
// The view of this camera at each caster pass, when a test watches it.
const Camera* s_WatchViewOf = nullptr;
std::vector<Matrix4x4f> s_CasterViews;
int32_t s_CasterPassesSet = 0;
// The context each caster pass is set in, when a test watches it: the values it is handed, the value of
// s_WatchedValue among them, its fade keyword and whether a command buffer is said to run.
struct CasterContext
{
    const ShaderPropertySheet* values;
    float watchedValue;
    bool fadeKeyword;
    bool executingCommandBuffer;
};
constexpr int32_t kKeywordLODFadePercentage = 23;
bool s_WatchContexts = false;
ShaderPropertyName s_WatchedValue = -1;
std::vector<CasterContext> s_CasterContexts;
// The level-of-detail fade keywords (percentage, cross-fade) at each caster pass, while s_CasterKeywords is set.
std::vector<std::pair<bool, bool>> s_CasterFadeKeywords;
constexpr int32_t kLODFadeCrossfadeKeyword = 24;
// The shadow bias each caster pass is set with, while a test watches it (the built-in's index, else -1).
int32_t s_WatchBiasIndex = -1;
std::vector<Vector4fPacked> s_CasterBiases;
// The shadow keywords (depth, screen, cube, soft, split spheres) each caster pass is set under, while a
// test watches them: bit k - kKeywordShadowsDepth for keyword k.
bool s_WatchShadowKeywords = false;
std::vector<uint32_t> s_CasterShadowKeywords;
// Whether the stencil test is on at each caster pass, while a test watches it.
bool s_WatchStencil = false;
std::vector<bool> s_CasterStencilOn;
uint32_t ShadowKeywordBits(const ShaderKeywordSet& keywords)
{
    uint32_t bits = 0;
    for (int32_t k = kKeywordShadowsDepth; k <= kKeywordShadowsSplitSpheres; ++k)
        if (keywords.IsEnabled(k))
            bits |= 1u << (k - kKeywordShadowsDepth);
    return bits;
}
bool SetAnyPass(int32_t, int32_t, GfxDevice& device, const ShaderPropertySheet& values)
{
    ++s_CasterPassesSet;
    if (s_WatchBiasIndex >= 0)
        s_CasterBiases.push_back(device.GetBuiltinVector(s_WatchBiasIndex));
    if (s_WatchContexts && s_CasterKeywords)
    {
        const int32_t index = values.Find(s_WatchedValue, kShaderPropFloat);
        s_CasterContexts.push_back({&values, index >= 0 ? values.GetFloat(index) : -1.0f, s_CasterKeywords->IsEnabled(kKeywordLODFadePercentage),
            GetDefaultPassContext().executingCommandBuffer});
    }
    if (s_WatchViewOf)
        s_CasterViews.push_back(const_cast<Camera*>(s_WatchViewOf)->GetWorldToCameraMatrix());
    if (s_WatchStereo)
        s_CasterStereoModes.push_back(device.GetSinglePassStereo());
    if (s_WatchWinding)
        s_CasterWindings.push_back(device.GetUserBackfaceMode());
    if (s_CasterKeywords && s_CasterKeywords->IsEnabled(kKeywordShadowsCube))
        ++s_CubeCasterPasses;
    if (s_WatchShadowKeywords && s_CasterKeywords)
        s_CasterShadowKeywords.push_back(ShadowKeywordBits(*s_CasterKeywords));
    if (s_WatchStencil)
        if (const auto* trace = dynamic_cast<const ShadowTraceDevice*>(&device))
            s_CasterStencilOn.push_back(trace->stencilOn);
    if (s_CasterKeywords)
        s_CasterFadeKeywords.push_back({s_CasterKeywords->IsEnabled(kKeywordLODFadePercentage), s_CasterKeywords->IsEnabled(kLODFadeCrossfadeKeyword)});
    if (s_WatchBillboards && s_CasterKeywords)
        s_CasterBillboards.push_back({device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams),
            s_CasterKeywords->IsEnabled(BillboardFaceCameraPositionKeyword())});
    return true;
}
const RenderMaterialOps kCasterMaterials = {&QueueOf, &CasterPasses, &SetAnyPass, nullptr};

class ShadowRenderTest : public LightingTest
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 64;
        CreateScreenManager();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kCasterMaterials);
        SetLightingGlobalShaderState(&keywords, &globals);
        quality = ObjectProduce<QualitySettings>();
        quality->Reset();
        SetGameManager(kQualitySettingsSlot, quality);
        quality->GetCurrentForWrite().shadows = 1;
        quality->GetCurrentForWrite().shadowDistance = 50.0f;
        quality->GetCurrentForWrite().shadowProjection = 0;
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasShadowSamplers = caps.hasDepthTextures = 1;
        caps.maxRenderbufferSize = caps.maxTextureSize = 4096;
    }
    void TearDown() override
    {
        GetRenderManager().SetCurrentCamera(nullptr);
        LightingTest::TearDown();
        for (Mesh* mesh : meshes)
            DestroyObjectAndFree(mesh);
        DestroyObjectAndFree(quality);
        // Maps a test gave back stay idle in the pool, with surfaces of this test's device: the next test
        // would be handed them instead of making its own.
        if (GetTemporaryRenderTexturePoolPtr())
            GetTemporaryRenderTexturePool().ReleaseAll();
        ResetGraphicsCaps();
        SetLightingGlobalShaderState(nullptr, nullptr);
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    // A pole on a platform under a hard-shadowed sun, the scene most of these tests draw.
    Light* MakePoleUnderTheSun()
    {
        MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
        MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
        Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
        sun->SetShadowType(kLightShadowsHard);
        return sun;
    }
    // A spot light's map over the given casters, its projection done; the header holds the only reference
    // to the light.
    ShadowMapJobHeader* PrepareSpotCasters(const std::vector<MeshRenderer*>& casters, const MinMaxBox& bounds)
    {
        void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
        light->m_Type = kLightSpot;
        light->m_Range = 20.0f;
        light->m_SpotCotangent = 1.0f;
        Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
        InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
        ActiveLight active;
        active.lightData = light;
        ShadowCullData cull;
        cull.nearClip = 0.3f;
        cull.shadowDistance = 50.0f;
        cull.pixelWidth = cull.pixelHeight = 64.0f;
        ShadowedLight shadowed;
        for (MeshRenderer* caster : casters)
            shadowed.casters.push_back(caster->GetSceneHandle());
        shadowed.casterBounds = bounds;
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment());
        active.lightData = nullptr;
        light->Release();
        if (header != nullptr)
            SyncFence(header->fence);
        return header;
    }
    // Three thin poles along z under that spot light, sorted by their z: they draw in the order given.
    ShadowMapJobHeader* PrepareThreePoles(const float (&depths)[3])
    {
        std::vector<MeshRenderer*> poles;
        for (const float z : depths)
            poles.push_back(&MakeBox("pole", Vector3f(0, 3, z), Vector3f(0.1f, 3, 0.1f)));
        Renderer::UpdateSceneTransforms();
        ShadowMapJobHeader* header =
            PrepareSpotCasters(poles, MinMaxBox(Vector3f(-0.1f, 0, depths[0] - 0.1f), Vector3f(0.1f, 6, depths[2] + 0.1f)));
        if (header != nullptr)
            header->cull.cullingWorldToClip = Matrix4x4f::identity;
        return header;
    }
    MeshRenderer& MakeBox(const char* name, const Vector3f& position, const Vector3f& scale)
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        meshes.push_back(mesh);
        const float positions[] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, 1, 1, 1, 1, 1, -1, 1};
        const uint16_t indices[] = {0, 1, 2, 3, 4, 5};
        MeshSetVertices(*mesh, positions, 6);
        MeshSetTriangles(*mesh, indices, 6, 0, 0, kMeshIndices16);
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        Transform& transform = *go->QueryComponent<Transform>();
        TransformSetWorldPosition(transform, position);
        TransformSetLocalScale(transform, scale);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(1234));
        return renderer;
    }
    Camera& MakeCamera()
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(go);
        // Above and behind the scene, looking at it.
        TransformSetPositionAndRotation(*go->QueryComponent<Transform>(), Vector3f(0, 6, -15), Quaternionf(0.1305262f, 0, 0, 0.9914449f));
        // Forward: without graphics settings a camera would take the vertex-lit path, which receives no shadows.
        go->QueryComponent<Camera>()->SetRenderingPath(kRenderingPathForward);
        // The camera being rendered, as the render manager makes it: the pool sizes screen-sized textures by it.
        GetRenderManager().SetCurrentCamera(go->QueryComponent<Camera>());
        return *go->QueryComponent<Camera>();
    }
    // The camera's shadows as its render draws them: its opaque list's objects receive them.
    void RenderCameraShadows(Camera& camera, CullingResults& results)
    {
        dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, opaque, transparent);
        GetForwardLightingOps()->renderShadows(camera, results, opaque.data(), opaque.size(), &maskScope);
    }
    // As a forward camera's opaque loop draws them: each object's light set made, the object recorded as a
    // receiver of the set's shadowed lights (its additive lights' ones when additionalShadows), then the maps.
    void RenderListShadows(Camera& camera, CullingResults& results, bool additionalShadows = true)
    {
        dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, opaque, transparent);
        const ForwardLightingOps* ops = GetForwardLightingOps();
        ForwardListShadows* list = ops->beginShadowReceivers(camera, results);
        ASSERT_NE(list, nullptr);
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(opaque.size() * 512 + 512);
        for (const RenderObjectEntry& entry : opaque)
        {
            const RenderNode& node = results.GetQueue().GetNode(entry.nodeIndex);
            const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
            if (set != kNoObjectLightSet)
                ops->addShadowReceiver(*list, node, lightSets.data() + set, additionalShadows);
        }
        ops->renderShadows(camera, results, opaque.data(), opaque.size(), &maskScope);
    }
    // The camera's visible nodes, prepared: the shadows' receivers come from them.
    void Cull(Camera& camera, CullingResults& results)
    {
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        PrepareSharedRenderData(results);
    }

    // The device's log within each screen-space mask's scope: the masks the camera's shadows collected.
    std::string maskLog;
    size_t maskStart = 0;
    const ShadowMaskScope maskScope{[](void* test) {
                                        ShadowRenderTest& t = *static_cast<ShadowRenderTest*>(test);
                                        t.maskStart = t.device.GetLog().size();
                                    },
        [](void* test) {
            ShadowRenderTest& t = *static_cast<ShadowRenderTest*>(test);
            t.maskLog += t.device.GetLog().substr(std::min(t.maskStart, t.device.GetLog().size()));
        },
        this};
    int32_t MaskCount(const char* name) const { return ShadowTraceDevice::CountIn(maskLog, name); }

    ScreenRecord saved;
    ShadowTraceDevice device;
    RendererScene scene;
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    QualitySettings* quality = nullptr;
    std::vector<Mesh*> meshes;
};
} // namespace

// A camera's lights are culled with its renderers: a light that comes after its culling is not among
// them, and the culling results and their shared render data hold the one record until both are gone.
TEST_F(ShadowRenderTest, TheCamerasLightsAreTheOnesCulledWithIt)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    CullingResults results;
    Cull(camera, results);
    ASSERT_NE(results.visibleLights, nullptr);
    ASSERT_NE(results.sharedRenderData, nullptr);
    EXPECT_EQ(results.sharedRenderData->visibleLights, results.visibleLights);
    Light* late = MakeLight("late", kLightPoint, Vector3f(0, 1, 0), Quaternionf(0, 0, 0, 1));
    late->SetRange(5.0f);
    GetForwardLightingOps()->beginCamera(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    EXPECT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 1);
    EXPECT_TRUE(hasMain);
    GetForwardLightingOps()->endCamera(camera);

    // The next culling sees it.
    Cull(camera, results);
    GetForwardLightingOps()->beginCamera(camera, results);
    EXPECT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 2);
    GetForwardLightingOps()->endCamera(camera);
    results.Clear();
    EXPECT_EQ(results.visibleLights, nullptr);
}

// Light culling is a job after the scene culling: the results hold its fence until the shared render data
// waits on it, one flag byte per light of the manager and a shadow record per shadowed light.
TEST_F(ShadowRenderTest, ConcurrentLightCullingIsAJobTheSharedDataWaitsFor)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    sun->SetShadowType(kLightShadowsHard);
    MakeLight("lamp", kLightPoint, Vector3f(0, 1, 0))->SetRange(5.0f);
    MakeLight("far", kLightPoint, Vector3f(0, 1, -400))->SetRange(1.0f);
    Light* baked = MakeLight("dark", kLightPoint, Vector3f(0, 1, 0));
    baked->SetIntensity(0.0f);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    {
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        EXPECT_NE(results.lightCullingFence.group, nullptr);
        ASSERT_EQ(results.perLightFlags.size(), 4u);
        EXPECT_EQ(results.perLightFlags[0], kPerLightGathered | kPerLightNeedsShadowData | kPerLightDirectional);
        EXPECT_EQ(results.perLightFlags[1], kPerLightGathered);
        EXPECT_EQ(results.perLightFlags[2], kPerLightGathered);
        EXPECT_EQ(results.perLightFlags[3], 0);
        ASSERT_EQ(results.shadowRecords.size(), 1u);
        EXPECT_EQ(results.shadowRecords[0].lightIndex, 0);
        SharedRenderData& shared = PrepareSharedRenderData(results);
        EXPECT_EQ(results.lightCullingFence.group, nullptr);
        // The lights are assigned to the prepared nodes as a step of their own.
        EXPECT_NE(shared.lightAssignment, nullptr);
        GetForwardLightingOps()->beginCamera(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        // The far lamp is culled by the job; the sun and the near lamp remain.
        EXPECT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 2);
        EXPECT_TRUE(hasMain);
        GetForwardLightingOps()->endCamera(camera);
        EXPECT_EQ(shared.visibleLights, results.visibleLights);
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

// With no light in the manager there is nothing to cull: no light-culling job is scheduled and the
// camera sees no lights, though it still draws its renderers.
TEST_F(ShadowRenderTest, ACameraWithoutLightsSchedulesNoLightCulling)
{
    CreateLightManager();
    ASSERT_EQ(GetLightManagerPtr()->GetLightCount(), 0);
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    {
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        EXPECT_TRUE(results.lightCulling);
        EXPECT_EQ(results.lightCullingFence.group, nullptr);
        EXPECT_EQ(results.visibleLights, nullptr);
        EXPECT_TRUE(results.shadowRecords.empty());
        SharedRenderData& shared = PrepareSharedRenderData(results);
        EXPECT_EQ(shared.visibleLights, nullptr);
        EXPECT_EQ(shared.queue.GetNodeCount(), 1u);
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

// A light provider's lights (the particle systems') reach the camera even when the scene has no light.
namespace
{
SharedLightData* s_ProvidedLight = nullptr;
void ProvideOnePointLight(const LightCameraPlane&, const LightCullingCamera&, ActiveLightList& list, int32_t& counter, int32_t type)
{
    if (type != kLightPoint)
        return;
    FillActiveLightRecord(*s_ProvidedLight, list.lights.emplace_back());
    ++counter;
}
} // namespace

TEST_F(ShadowRenderTest, ProviderLightsAreCulledInASceneWithoutLights)
{
    CreateLightManager();
    ASSERT_EQ(GetLightManagerPtr()->GetLightCount(), 0);
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    s_ProvidedLight = new (memory) SharedLightData(kMemDefault);
    ASSERT_TRUE(GetLightProviderCallbacks().Register(&ProvideOnePointLight));
    {
        CullingResults results;
        Cull(camera, results);
        EXPECT_NE(results.visibleLights, nullptr);
        GetForwardLightingOps()->beginCamera(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = true;
        EXPECT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 1);
        EXPECT_FALSE(hasMain);
        GetForwardLightingOps()->endCamera(camera);
    }
    GetLightProviderCallbacks().Unregister(&ProvideOnePointLight);
    s_ProvidedLight->Release();
    s_ProvidedLight = nullptr;
}

// A provider's record without light data is no light of the deferred lights pass; the lights after it
// keep their own records (type keywords).
namespace
{
void ProvideAnEmptyRecordThenAPointLight(const LightCameraPlane&, const LightCullingCamera&, ActiveLightList& list, int32_t& counter, int32_t type)
{
    if (type != kLightPoint)
        return;
    list.lights.emplace_back();
    FillActiveLightRecord(*s_ProvidedLight, list.lights.emplace_back());
    counter += 2;
}
} // namespace

TEST_F(ShadowRenderTest, DeferredLightsSkipProvidedRecordsWithoutLightData)
{
    CreateLightManager();
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    s_ProvidedLight = new (memory) SharedLightData(kMemDefault);
    ASSERT_TRUE(GetLightProviderCallbacks().Register(&ProvideAnEmptyRecordThenAPointLight));
    {
        CullingResults results;
        Cull(camera, results);
        GetForwardLightingOps()->beginCamera(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = true;
        ASSERT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 1);
        EXPECT_FALSE(hasMain);
        EXPECT_EQ(lights[0].type, kLightPoint);
        ShaderKeywordSet keywords;
        GetDeferredLightingOps()->setupLight(lights[0], keywords);
        EXPECT_TRUE(keywords.IsEnabled(kKeywordPoint));
        EXPECT_FALSE(keywords.IsEnabled(kKeywordSpot));
        GetForwardLightingOps()->endCamera(camera);
    }
    GetLightProviderCallbacks().Unregister(&ProvideAnEmptyRecordThenAPointLight);
    s_ProvidedLight->Release();
    s_ProvidedLight = nullptr;
}

// A stable-fit camera's shadows reach no further than its fade sphere: a lamp within the shadow distance
// but beyond the sphere is listed, its shadows marked as not mattering to the view. A close-fit camera has
// no such sphere.
TEST_F(ShadowRenderTest, LocalLightsBeyondTheFadeSphereCastNoRelevantShadows)
{
    MakePoleUnderTheSun();
    Camera& camera = MakeCamera();
    // In the camera's view space (it looks down -z): on its axis 10 ahead, and near the view's edge 45
    // ahead, where the 60 degree view is 26 wide either side and the sphere (radius 36.7 around the point
    // 13.3 ahead) is 39.7 away.
    const Matrix4x4f toWorld = camera.GetCameraToWorldMatrix();
    Light* near = MakeLight("near", kLightPoint, toWorld.MultiplyPoint3(Vector3f(0, 0, -10)));
    Light* edge = MakeLight("edge", kLightPoint, toWorld.MultiplyPoint3(Vector3f(24, 0, -45)));
    for (Light* light : {near, edge})
        light->SetRange(1.0f);
    Renderer::UpdateSceneTransforms();
    for (const int32_t projection : {0, 1})
    {
        quality->GetCurrentForWrite().shadowProjection = projection;
        CullingResults results;
        Cull(camera, results);
        const ActiveLightList* list = GetCulledActiveLights(results);
        ASSERT_NE(list, nullptr);
        std::optional<bool> nearRelevant, edgeRelevant;
        for (const ActiveLight& record : list->lights)
        {
            ASSERT_TRUE(record.onScreen || record.type == kLightDirectional);
            if (record.lightData->m_LightInstanceID == near->GetInstanceID())
                nearRelevant = record.shadowRelevant;
            if (record.lightData->m_LightInstanceID == edge->GetInstanceID())
                edgeRelevant = record.shadowRelevant;
        }
        EXPECT_EQ(nearRelevant, std::optional<bool>(true)) << "projection " << projection;
        EXPECT_EQ(edgeRelevant, std::optional<bool>(projection == 0)) << "projection " << projection;
    }
}

// A camera culls its lights by the planes it culls its renderers by: its far plane stands at its own clip
// distance even when a script's projection ends sooner. A light outside the camera's scenes is not taken.
TEST_F(ShadowRenderTest, LightsAreCulledByTheCamerasPlanesAndScenes)
{
    Camera& camera = MakeCamera();
    Matrix4x4f shortSighted;
    Matrix4x4SetPerspective(shortSighted, 60.0f, 1.0f, 0.3f, 20.0f);
    camera.SetProjectionMatrix(shortSighted);
    const Vector3f ahead = camera.GetPosition() - camera.GetCameraToWorldMatrix().GetAxisZ() * 40.0f;
    MakeLight("far", kLightPoint, ahead, Quaternionf(0, 0, 0, 1))->SetRange(1.0f);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    {
        CullingResults results;
        Cull(camera, results);
        GetForwardLightingOps()->beginCamera(camera, results);
        EXPECT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 1);
        GetForwardLightingOps()->endCamera(camera);
    }
    {
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        results.parameters.sceneMask = 1;
        ScheduleLightCulling(camera, results);
        PrepareSharedRenderData(results);
        GetForwardLightingOps()->beginCamera(camera, results);
        EXPECT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 0);
        GetForwardLightingOps()->endCamera(camera);
    }
}

// Each shadowed light's casters are culled into its record on a job after the light culling, and the
// shadow pass draws what the record holds without culling again. A shadowed light the light culling drops
// keeps an empty record.
TEST_F(ShadowRenderTest, CullingFillsTheShadowRecordsThatTheShadowPassDraws)
{
    MakePoleUnderTheSun();
    Light* far = MakeLight("far", kLightPoint, Vector3f(0, 1, -400));
    far->SetRange(1.0f);
    far->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    {
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        ASSERT_EQ(results.shadowRecords.size(), 2u);
        // The far lamp's light is culled away: its record gets no jobs.
        SyncFence(results.lightCullingFence);
        EXPECT_EQ(results.shadowRecords[1].fence.group, nullptr);
        CullingResultsWaitForJobs(results);
        const ShadowCullingRecord& sunRecord = results.shadowRecords[0];
        ASSERT_EQ(sunRecord.lists[kVisibleListDynamic].count, 2u);
        EXPECT_EQ(sunRecord.lists[kVisibleListDynamic].indices[0], 0);
        EXPECT_EQ(sunRecord.lists[kVisibleListDynamic].indices[1], 1);
        EXPECT_EQ(results.shadowRecords[1].lists[kVisibleListDynamic].count, 0u);

        PrepareSharedRenderData(results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        ops->beginCamera(camera, results);
        device.ClearLog();
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.Count("CreateRenderDepthSurface"), 1);
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 2u);
        ops->endCamera(camera);

        // Emptied, the record leaves the sun without a map.
        results.shadowRecords[0].lists[kVisibleListDynamic].count = 0;
        ops->beginCamera(camera, results);
        device.ClearLog();
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.Count("CreateRenderDepthSurface"), 0);
        ops->endCamera(camera);
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

// The frame's intermediate renderers are culled for casters beside the scene's, each list into its own
// record list, and those that cast draw into the map; one that casts no shadow stays out.
bool PrepareBareNode(BaseRenderer&, RenderNode&, RenderNodeJobContext&) { return true; }
TEST_F(ShadowRenderTest, IntermediateRenderersThatCastShadowsDrawIntoTheMap)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    constexpr uint32_t kBareType = 10;
    ASSERT_EQ(GetRenderNodePrepareFunction(kBareType), nullptr);
    ASSERT_TRUE(RegisterRenderNodePrepareFunction(kBareType, &PrepareRenderNodesOnMainThread<&PrepareBareNode>));
    Matrix4x4f at;
    Matrix4x4SetTranslate(at, Vector3f(2, 3, 0));
    for (uint32_t castShadows : {1u, 0u})
    {
        IntermediateRenderer* renderer = new IntermediateRenderer(kBareType);
        IntermediateRendererInit(*renderer, at, AABB(Vector3f(0, 0, 0), Vector3f(0.3f, 3, 0.3f)), 1234, 0, 1ull << 63, castShadows, false);
        GetSceneIntermediateRenderers().Add(renderer);
    }
    const ForwardLightingOps* ops = GetForwardLightingOps();
    {
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        CullingResultsWaitForJobs(results);
        ASSERT_EQ(results.shadowRecords.size(), 1u);
        const ShadowCullingRecord& record = results.shadowRecords[0];
        EXPECT_EQ(record.lists[kVisibleListDynamic].count, 2u);
        ASSERT_EQ(record.lists[kVisibleListSceneIntermediate].count, 1u);
        EXPECT_EQ(record.lists[kVisibleListSceneIntermediate].indices[0], 0);
        EXPECT_EQ(record.casterBounds[kVisibleListSceneIntermediate].m_Max.x, 2.3f);

        PrepareSharedRenderData(results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 3u);
        ops->endCamera(camera);
    }
    ClearSceneIntermediateRenderers();
    RegisterRenderNodePrepareFunction(kBareType, nullptr);
}

// A caster is culled by the camera's own filters too: past the far plane, or in a scene the camera does not
// show, it throws no shadow, even from where the sun's light comes.
TEST_F(ShadowRenderTest, CastersPastTheCamerasFarPlaneOrInOtherScenesThrowNoShadow)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    // Tall, beyond the platform, with the sun slanting down from behind it towards the camera.
    MakeBox("tower", Vector3f(0, 10, 25), Vector3f(1, 10, 1));
    MeshRenderer& elsewhere = MakeBox("elsewhere", Vector3f(2, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.9659258f, 0.0f, 0.0f, 0.2588190f));
    sun->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    // In a scene of its own.
    scene.GetNode(elsewhere.GetSceneHandle()).cullingMask = 1;
    Camera& camera = MakeCamera();
    for (const auto& [far, casters] : {std::pair{30.0f, 2u}, std::pair{100.0f, 3u}})
    {
        camera.SetFarClipPlane(far);
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        CullingResultsWaitForJobs(results);
        ASSERT_EQ(results.shadowRecords.size(), 1u);
        EXPECT_EQ(results.shadowRecords[0].lists[kVisibleListDynamic].count, casters) << far;
    }
}

// Where the scene's lightmaps keep a shadow mask that the quality level mixes in, a light that bakes its
// occlusion into a channel leaves the lightmapped casters to the mask; with distance shadow masks they cast.
TEST_F(ShadowRenderTest, AShadowMaskChannelLeavesTheLightmappedCastersToTheMask)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f)).m_LightmapIndex = 0;
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    sun->SetShadowType(kLightShadowsHard);
    sun->GetWritableLightData().m_BakingOutput.occlusionMaskChannel = 1;
    Renderer::UpdateSceneTransforms();
    LightmapSettings* lightmaps = ObjectProduce<LightmapSettings>();
    lightmaps->Reset();
    SetGameManager(kLightmapSettingsSlot, lightmaps);
    Camera& camera = MakeCamera();
    for (const auto& [mode, casters] : {std::pair{0, 1u}, std::pair{1, 2u}})
    {
        quality->GetCurrentForWrite().shadowmaskMode = mode;
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        CullingResultsWaitForJobs(results);
        EXPECT_EQ(results.shadowmask, mode == 0);
        ASSERT_EQ(results.shadowRecords.size(), 1u);
        EXPECT_EQ(results.shadowRecords[0].lists[kVisibleListDynamic].count, casters) << mode;
    }
    SetGameManager(kLightmapSettingsSlot, nullptr);
    DestroyObjectAndFree(lightmaps);
}

// A probe-lit object's light set carries its lights' baked occlusion as its probe cell holds it; in
// distance shadow-mask mode realtime shadows take over near the camera, so the baked value only fades in
// over the last fifth of the shadow distance.
TEST_F(ShadowRenderTest, AProbeLitObjectsBakedOcclusionFadesInTowardsTheShadowDistance)
{
    Light* sun = MakePoleUnderTheSun();
    sun->GetWritableLightData().m_BakingOutput.probeOcclusionLightIndex = 5;
    Renderer::UpdateSceneTransforms();
    LightmapSettings* lightmaps = ObjectProduce<LightmapSettings>();
    lightmaps->Reset();
    SetGameManager(kLightmapSettingsSlot, lightmaps);
    Camera& camera = MakeCamera();

    // One cell whose probes each see 30% of the sun.
    const ProbeTetrahedron cell = {{0, 1, 2, 3}};
    ProbeOcclusionRecord records[4];
    for (ProbeOcclusionRecord& r : records)
        r = ProbeOcclusionRecord{{5, -1, -1, -1}, {0.3f, 1, 1, 1}, {-1, -1, -1, -1}};
    LightProbeSnapshot probes;
    probes.tetrahedra = &cell;
    probes.tetrahedronCount = 1;
    probes.occlusion = records;
    probes.occlusionCount = 4;
    probes.flags = kLightProbeSnapshotHasProbes | kLightProbeSnapshotHasProbeData;
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.lightProbeProxyIndex = -1;
    node.rendererFlags.lightProbeUsage = 1;
    node.lightProbeData.tetrahedron = 0;
    std::fill(node.lightProbeData.weights, node.lightProbeData.weights + 4, 0.25f);

    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    // Shadow distance 50, fading from 40.
    const struct
    {
        int32_t mode;
        float distance;
        float occlusion;
    } kCases[] = {{0, 10, 0.3f}, {0, 45, 0.3f}, {1, 10, 1.0f}, {1, 45, 0.8f}, {1, 100, 0.3f}};
    for (const auto& c : kCases)
    {
        quality->GetCurrentForWrite().shadowmaskMode = c.mode;
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        node.worldBounds = node.localBounds = AABB(camera.GetPosition() + Vector3f(0, 0, c.distance), Vector3f(1, 1, 1));
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        const ObjectLightBlock& block = GetObjectLightBlock(lightSets, ops->selectObjectLights(node, probes, true, false, false, lightSets));
        ASSERT_NE(block.mainLight, nullptr);
        EXPECT_EQ(block.mainLight->lightData, &sun->GetLightData());
        EXPECT_NEAR(block.mainOcclusion, c.occlusion, 1e-4f) << "mode " << c.mode << " at " << c.distance;
        ops->endCamera(camera);
    }
    SetGameManager(kLightmapSettingsSlot, nullptr);
    DestroyObjectAndFree(lightmaps);
}

// A forward loop makes its objects' light sets before it draws the camera's maps, and the fade follows the
// camera's shadow distance whether or not the level draws realtime shadows: a near probe-lit object drops
// its baked occlusion in distance shadow-mask mode either way.
TEST_F(ShadowRenderTest, AProbeLitObjectsOcclusionFadesAsItsLightSetIsMadeBeforeTheMaps)
{
    Light* sun = MakePoleUnderTheSun();
    sun->GetWritableLightData().m_BakingOutput.probeOcclusionLightIndex = 5;
    Renderer::UpdateSceneTransforms();
    LightmapSettings* lightmaps = ObjectProduce<LightmapSettings>();
    lightmaps->Reset();
    SetGameManager(kLightmapSettingsSlot, lightmaps);
    Camera& camera = MakeCamera();
    const ProbeTetrahedron cell = {{0, 1, 2, 3}};
    ProbeOcclusionRecord records[4];
    for (ProbeOcclusionRecord& r : records)
        r = ProbeOcclusionRecord{{5, -1, -1, -1}, {0.3f, 1, 1, 1}, {-1, -1, -1, -1}};
    LightProbeSnapshot probes;
    probes.tetrahedra = &cell;
    probes.tetrahedronCount = 1;
    probes.occlusion = records;
    probes.occlusionCount = 4;
    probes.flags = kLightProbeSnapshotHasProbes | kLightProbeSnapshotHasProbeData;
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.lightProbeProxyIndex = -1;
    node.rendererFlags.lightProbeUsage = 1;
    node.lightProbeData.tetrahedron = 0;
    std::fill(node.lightProbeData.weights, node.lightProbeData.weights + 4, 0.25f);
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(ops->beginShadowReceivers, nullptr);
    const int32_t shadowsWere = quality->GetCurrent().shadows;
    quality->GetCurrentForWrite().shadowmaskMode = 1;
    // Shadow distance 50, fading from 40.
    // A vertex-lit camera has no shadow distance: nothing fades in.
    const struct
    {
        bool shadows, vertexLitCamera;
        float distance;
        float occlusion;
    } kCases[] = {{true, false, 10, 1.0f}, {true, false, 45, 0.8f}, {true, false, 100, 0.3f}, {false, false, 10, 1.0f}, {false, false, 45, 0.8f},
        {true, true, 10, 0.3f}};
    for (const auto& c : kCases)
    {
        quality->GetCurrentForWrite().shadows = c.shadows ? shadowsWere : 0;
        CullingResults results;
        Cull(camera, results);
        if (c.vertexLitCamera)
            results.renderingPath = kRenderingPathVertexLit;
        ops->beginCamera(camera, results);
        if (c.vertexLitCamera)
            RenderCameraShadows(camera, results);
        ForwardListShadows* list = ops->beginShadowReceivers(camera, results);
        node.worldBounds = node.localBounds = AABB(camera.GetPosition() + Vector3f(0, 0, c.distance), Vector3f(1, 1, 1));
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        const ObjectLightBlock& block = GetObjectLightBlock(lightSets, ops->selectObjectLights(node, probes, true, false, false, lightSets));
        ASSERT_NE(block.mainLight, nullptr);
        EXPECT_NEAR(block.mainOcclusion, c.occlusion, 1e-4f) << "shadows " << c.shadows << " vertex-lit " << c.vertexLitCamera << " at " << c.distance;
        if (list)
            ops->releaseListShadows(list);
        ops->endCamera(camera);
    }
    quality->GetCurrentForWrite().shadows = shadowsWere;
    SetGameManager(kLightmapSettingsSlot, nullptr);
    DestroyObjectAndFree(lightmaps);
}

// A deferred light reads the G-buffer's baked shadow mask through its own channel; one that bakes none
// reads no mask.
TEST_F(ShadowRenderTest, ADeferredLightSelectsItsShadowMaskChannel)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    int32_t selector = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_OcclusionMaskSelector", &selector));
    struct Case
    {
        int32_t channel, mask;
        bool shadowMask;
        Vector4fPacked selected;
    } cases[] = {{2, 8, true, {0, 0, 1, 0}}, {-1, 0, false, {1, 0, 0, 0}}};
    for (const Case& k : cases)
    {
        sun->GetWritableLightData().m_BakingOutput.occlusionMaskChannel = k.channel;
        sun->GetWritableLightData().m_BakingOutput.lightmappingMask = k.mask;
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        ops->beginCamera(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 1);
        device.SetBuiltinVector(selector, Vector4fPacked{9, 9, 9, 9});
        ShaderKeywordSet lightKeywords;
        deferred->setupLight(lights[0], lightKeywords);
        EXPECT_EQ(lightKeywords.IsEnabled(15), k.shadowMask) << k.channel; // the shadow-mask keyword
        const Vector4fPacked v = device.GetBuiltinVector(selector);
        EXPECT_EQ(Vector4f(v.x, v.y, v.z, v.w), Vector4f(k.selected.x, k.selected.y, k.selected.z, k.selected.w)) << k.channel;
        ops->endCamera(camera);
    }
}

// A registered projector appends its node after the renderers' when a camera's nodes are prepared; a
// camera that replaces its shaders gets none, and an unregistered projector is gone from the next camera.
TEST_F(ShadowRenderTest, ARegisteredProjectorAppendsItsNodeToTheCamerasPreparedNodes)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    Material* material = ObjectProduce<Material>();
    Shader* replacement = ObjectProduce<Shader>();
    // Looking down +z from the origin, through the platform.
    ProjectorSettings projector;
    projector.materialID = material->GetInstanceID();
    RegisterProjector(7, projector);
    struct Case
    {
        int32_t replacementShader;
        bool registered;
        size_t projectorNodes;
    };
    for (const Case& c : {Case{0, true, 1}, Case{replacement->GetInstanceID(), true, 0}, Case{0, false, 0}})
    {
        if (!c.registered)
            UnregisterProjector(7);
        camera.SetReplacementShader(c.replacementShader, 0);
        CullingResults results;
        Cull(camera, results);
        const RenderNodeQueue& queue = results.GetQueue();
        ASSERT_EQ(queue.GetNodeCount(), 1 + c.projectorNodes);
        EXPECT_EQ(queue.GetProjectorNodeCount(), c.projectorNodes);
        if (c.projectorNodes == 0)
            continue;
        const RenderNode& node = queue.GetNode(1);
        EXPECT_EQ(node.nodeKind, kRenderNodeCallback);
        EXPECT_EQ(node.drawCallback, &DrawProjectorNode);
        EXPECT_EQ(node.layer, 7u);
    }
    camera.SetReplacementShader(0, 0);
    DestroyObjectAndFree(replacement);
    DestroyObjectAndFree(material);
}

// Material 1234 has a deferred pass, any other none; both draw in the geometry queue.
int32_t DeferredPasses(int32_t materialID, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (capacity < 1 || (lightMode != kLightModeDeferred && lightMode != kLightModeShadowCaster) || (lightMode == kLightModeDeferred && materialID != 1234))
        return 0;
    out[0] = 0;
    return 1;
}
const RenderMaterialOps kDeferredMaterials = {&QueueOf, &DeferredPasses, &SetAnyPass, nullptr};

// A forward camera assigns the lights to every prepared node; a deferred camera only to the nodes its path
// cannot light: here the one whose material has no deferred pass.
TEST_F(ShadowRenderTest, ADeferredCameraAssignsLightsOnlyToTheNodesItCannotLight)
{
    SetRenderMaterialOps(&kDeferredMaterials);
    MakeBox("lit by the path", Vector3f(-2, 0, 0), Vector3f(1, 1, 1));
    MakeBox("drawn forward", Vector3f(2, 0, 0), Vector3f(1, 1, 1)).SetMaterial(0, PPtr<Material>(5678));
    MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), LookDown());
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    struct Case
    {
        int32_t path;
        bool listed[2];
    };
    for (const Case& c : {Case{kRenderingPathForward, {true, true}}, Case{kRenderingPathDeferred, {false, true}}})
    {
        SCOPED_TRACE(c.path);
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        results.renderingPath = c.path;
        SharedRenderData& shared = PrepareSharedRenderData(results);
        ASSERT_NE(shared.lightAssignment, nullptr);
        ASSERT_EQ(shared.queue.GetNodeCount(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            const RendererLightPair* pairs = nullptr;
            int32_t count = -1;
            // Nodes keep the scene's order: the box lit by the path comes first.
            EXPECT_EQ(GetAssignedLights(*shared.lightAssignment, i, pairs, count), c.listed[i]) << i;
            EXPECT_EQ(count, c.listed[i] ? 1 : 0) << i;
        }
    }
    SetRenderMaterialOps(&kCasterMaterials);
}

// The stereo render's one culling for both eyes is marked in its results; a camera's own culling is not.
TEST_F(ShadowRenderTest, TheResultsKeepTheCullingsStereoBit)
{
    MakeLight("lamp", kLightPoint, Vector3f(0, 1, 0))->SetRange(5.0f);
    Camera& camera = MakeCamera();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        camera.m_StereoViewMatrices[eye] = camera.GetWorldToCameraMatrix();
        camera.m_StereoProjectionMatrices[eye] = camera.GetProjectionMatrix();
    }
    CullingResults results;
    CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled | kCullStereo);
    EXPECT_TRUE(results.stereo);
    CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
    EXPECT_FALSE(results.stereo);
}

// The shadow facts of a culling for both eyes say so and keep the eyes' view matrices; a flat culling's do not.
TEST_F(ShadowRenderTest, StereoShadowFactsKeepTheEyesViews)
{
    Camera& camera = MakeCamera();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        Matrix4x4f view = camera.GetWorldToCameraMatrix();
        view.Get(0, 3) += eye == 0 ? -0.03f : 0.03f;
        camera.m_StereoViewMatrices[eye] = view;
    }
    for (const bool stereo : {true, false})
    {
        ShadowCullData cull;
        BuildShadowCullData(camera, 40.0f, false, cull, stereo);
        EXPECT_EQ(cull.stereo, stereo);
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            const Matrix4x4f& expected = stereo ? camera.m_StereoViewMatrices[eye] : Matrix4x4f::identity;
            for (int32_t i = 0; i < 16; ++i)
                EXPECT_EQ(cull.eyeMatrices[eye].m_Data[i], expected.m_Data[i]) << stereo << eye << i;
        }
    }
}

// The camera's shadow facts keep its layer culling distances, its level-of-detail values and its culling parameters;
// without them, no layer is culled.
TEST_F(ShadowRenderTest, ShadowFactsKeepTheCamerasLayerDistances)
{
    Camera& camera = MakeCamera();
    CullingParameters parameters;
    parameters.layerFarDistances[3] = 25.0f;
    parameters.layerCullSpherical = true;
    parameters.lod.cameraPixelHeight = 720;
    parameters.lod.orthographicSize = 6.5f;
    ShadowCullData cull;
    BuildShadowCullData(camera, 40.0f, false, cull, false, &parameters);
    EXPECT_EQ(cull.cullingParameters, &parameters);
    EXPECT_EQ(cull.lodCameraPixelHeight, 720);
    EXPECT_EQ(cull.lodOrthographicSize, 6.5f);
    EXPECT_EQ(cull.layerCullDistances[3], 25.0f);
    EXPECT_EQ(cull.layerCullDistances[2], 0.0f);
    EXPECT_TRUE(cull.sphericalLayerCulling);
    ShadowCullData without;
    without.layerCullDistances[3] = 7.0f;
    without.sphericalLayerCulling = true;
    without.lodCameraPixelHeight = 9;
    BuildShadowCullData(camera, 40.0f, false, without);
    EXPECT_EQ(without.cullingParameters, nullptr);
    EXPECT_EQ(without.lodCameraPixelHeight, 0);
    EXPECT_EQ(without.layerCullDistances[3], 0.0f);
    EXPECT_FALSE(without.sphericalLayerCulling);
}

// A sun over a platform and a pole: the forward loop's shadow pass culls both as casters, draws them into
// a depth map, and the platform's base pass samples it.
TEST_F(ShadowRenderTest, TheSunsMapHoldsThePoleAndThePlatformReceivesIt)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    MakeBox("behind the light", Vector3f(0, 0, 400), Vector3f(1, 1, 1)).m_RendererFlags.castShadows = 0;
    // In view, but its shadow falls beside the platform, where nothing receives it.
    MakeBox("beside", Vector3f(8, 3, 0), Vector3f(1, 1, 1)).m_RendererFlags.receiveShadows = 0;
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    sun->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();

    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(ops->renderShadows, nullptr);
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    device.ClearLog();
    const uint32_t casters = device.GetFrameStats().shadowCasters;
    RenderCameraShadows(camera, results);
    EXPECT_EQ(device.Count("CreateRenderDepthSurface"), 1);
    EXPECT_EQ(device.Count("SetRenderTargetsImpl"), 1);
    EXPECT_EQ(device.Count("Clear"), 1);
    // Two casters with one sub-mesh each; the one that casts nothing and the one whose shadow falls on no
    // receiver are left out. Sharing their material, they draw as one batch.
    EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 2u);
    EXPECT_EQ(device.Count("DrawBuffers"), 1);

    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    SphericalHarmonicsL2 sh;
    // Light sets as a forward loop chooses them while it prepares its list.
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
    int32_t index = -1;
    ASSERT_TRUE(FindBuiltinMatrix("orvix_WorldToShadow0", &index));
    // The pole's top lands inside the map, in front of the platform it shadows.
    const Matrix4x4f& toShadow = device.GetBuiltinMatrix(index);
    const Vector3f top = toShadow.MultiplyPoint3(Vector3f(0, 6, 0));
    const Vector3f ground = toShadow.MultiplyPoint3(Vector3f(0, 0.2f, 5.8f * 0.57735027f));
    for (float v : {top.x, top.y, top.z, ground.x, ground.y, ground.z})
    {
        EXPECT_GT(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
    EXPECT_NEAR(top.x, ground.x, 0.02f);
    EXPECT_NEAR(top.y, ground.y, 0.02f);
    EXPECT_LT(top.z, ground.z);

    node.rendererFlags.receiveShadows = 0;
    ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, false, false);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsDepth));
    // A receiver wholly past the shadow distance of 50 lies outside the receiving volume; one that reaches
    // back into it receives.
    node.rendererFlags.receiveShadows = 1;
    for (const auto& [depth, receives] : {std::pair{80.0f, false}, std::pair{30.0f, true}})
    {
        node.worldBounds = AABB(Vector3f(0, 0, depth), Vector3f(5, 0.2f, 5));
        ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, false, false);
        EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsDepth), receives) << "a receiver " << depth << " along z";
    }
    // A transparent list's objects draw unshadowed; the opaque ones after it receive again.
    ASSERT_NE(ops->setListReceivesShadows, nullptr);
    for (const bool opaque : {false, true})
    {
        ops->setListReceivesShadows(opaque);
        ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
        EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsDepth), opaque) << opaque;
    }
    // A draw job ends with what it bound cleared; the next job's receiver binds the map again.
    ASSERT_NE(ops->clearReceivedShadows, nullptr);
    ops->clearReceivedShadows();
    EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsDepth));
    ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
    // The map is a temporary render texture: it goes back to the pool when the camera is done.
    ASSERT_NE(GetTemporaryRenderTexturePoolPtr(), nullptr);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1);
    ops->endCamera(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
}

// A vertex-lit object's passes take its lights as fixed-function ones and read no shadows: its setup leaves
// the shadows bound as the base pass before it left them, receiving or not, and binds none of its own.
TEST_F(ShadowRenderTest, AVertexLitObjectsSetupLeavesTheBoundShadowsAlone)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    SphericalHarmonicsL2 sh;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    auto setup = [&](bool receives, bool vertexLit, bool walkStart) {
        node.rendererFlags.receiveShadows = receives ? 1 : 0;
        const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), !vertexLit, vertexLit, false, lightSets);
        ops->setupBasePass(node, lightSets.data() + set, globals, sh, walkStart, vertexLit);
    };
    // Each row: the object set up, and whether the sun's map is bound after it.
    const struct
    {
        bool receives, vertexLit;
        bool bound;
    } kWalk[] = {{true, false, true}, {false, true, true}, {true, true, true}, {false, false, false}, {true, true, false}, {true, false, true}};
    for (size_t i = 0; i < sizeof(kWalk) / sizeof(kWalk[0]); ++i)
    {
        setup(kWalk[i].receives, kWalk[i].vertexLit, i == 0);
        EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsDepth), kWalk[i].bound) << "object " << i;
    }
    // A new walk (after a self-drawing node that may have switched any keyword) opening with a vertex-lit
    // object: the first receiver after it binds its shadows in full.
    keywords.Disable(kKeywordShadowsDepth);
    setup(false, true, true);
    setup(true, false, false);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
    ops->endCamera(camera);
}

// The sun's receiver samples its map with the half-texel taps of that map and fades its baked shadows by
// the camera's shadow fade, as an extra light's receiver does.
TEST_F(ShadowRenderTest, TheSunsReceiverGetsItsMapsTexelOffsetsAndTheLightmapFade)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    int32_t offsets[4] = {-1, -1, -1, -1}, lightmapFade = -1, lightShadowData = -1;
    for (int32_t k = 0; k < 4; ++k)
    {
        ASSERT_TRUE(FindBuiltinVector(("_ShadowOffsets" + std::to_string(k)).c_str(), &offsets[k]));
        device.SetBuiltinVector(offsets[k], Vector4fPacked{9, 9, 9, 9});
    }
    ASSERT_TRUE(FindBuiltinVector("orvix_LightmapFade", &lightmapFade));
    ASSERT_TRUE(FindBuiltinVector("_LightShadowData", &lightShadowData));
    device.SetBuiltinVector(lightmapFade, Vector4fPacked{9, 9, 9, 9});

    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    SphericalHarmonicsL2 sh;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
    ASSERT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
    const int32_t index = globals.Find(shadertest::Name("_ShadowMapTexture"), kShaderPropTexture);
    ASSERT_GE(index, 0);
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
    const RenderTexture* map = nullptr;
    for (Object* t : textures)
        if (static_cast<int32_t>(static_cast<RenderTexture*>(t)->GetTextureID()) == globals.GetTexture(index).textureID)
            map = static_cast<RenderTexture*>(t);
    ASSERT_NE(map, nullptr);
    const float u = 0.5f / static_cast<float>(map->GetWidth()), v = 0.5f / static_cast<float>(map->GetHeight());
    const Vector4f expected[4] = {Vector4f(-u, -v, 0, 0), Vector4f(u, -v, 0, 0), Vector4f(-u, v, 0, 0), Vector4f(u, v, 0, 0)};
    for (int32_t k = 0; k < 4; ++k)
    {
        const Vector4fPacked o = device.GetBuiltinVector(offsets[k]);
        EXPECT_EQ(Vector4f(o.x, o.y, o.z, o.w), expected[k]) << k;
    }
    const Vector4fPacked fade = device.GetBuiltinVector(lightmapFade), data = device.GetBuiltinVector(lightShadowData);
    EXPECT_EQ(Vector4f(fade.x, fade.y, fade.z, fade.w), Vector4f(0, data.y, 0, 0));
    EXPECT_NE(data.y, 9.0f);
    ops->endCamera(camera);
}

// Only the objects of the camera's opaque list receive its shadows: a transparent object, drawn
// unshadowed, or a renderer that only casts, makes no map drawn for the sun, nor does it widen the bounds
// that the casters are kept by.
TEST_F(ShadowRenderTest, OnlyTheOpaqueListsObjectsReceive)
{
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    sun->SetShadowType(kLightShadowsHard);
    MeshRenderer& receiver = MakeBox("receiver", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    // Casts onto the receiver; takes no shadows of its own.
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f)).m_RendererFlags.receiveShadows = 0;
    struct Case
    {
        const char* name;
        int32_t material;
        int32_t castShadows;
        bool drawn;
    } cases[] = {{"opaque", 1234, 1, true}, {"transparent", 4321, 1, false}, {"shadows only", 1234, 3, false}};
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        receiver.SetMaterial(0, PPtr<Material>(k.material));
        receiver.m_RendererFlags.castShadows = k.castShadows;
        Renderer::UpdateSceneTransforms();
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        device.ClearLog();
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.GetFrameStats().shadowCasters > casters, k.drawn);
        EXPECT_EQ(device.Count("CreateRenderDepthSurface"), k.drawn ? 1 : 0);
        ops->endCamera(camera);
    }
}

// A local light whose reach starts beyond the shadow distance (its view depth less its range) gets no map,
// though a long receiver reaches from within the distance into its light.
TEST_F(ShadowRenderTest, ALocalLightStartingBeyondTheShadowDistanceGetsNoMap)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    Camera& camera = MakeCamera();
    const Matrix4x4f toWorld = camera.GetCameraToWorldMatrix();
    // 30 along the view, range 10: its light starts 20 deep.
    const Vector3f at = toWorld.MultiplyPoint3(Vector3f(0, 0, -30));
    Light* spot = MakeLight("spot", kLightSpot, at, LookDown());
    spot->SetRange(10.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    spot->SetRenderMode(kLightRenderModeImportant);
    MakeBox("long platform", at - Vector3f(0, 5, 0), Vector3f(3, 0.2f, 25));
    MakeBox("pole", at - Vector3f(0, 3, 0), Vector3f(0.3f, 1, 0.3f));
    Renderer::UpdateSceneTransforms();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    for (const auto& [distance, drawn] : {std::pair{15.0f, false}, std::pair{25.0f, true}})
    {
        quality->GetCurrentForWrite().shadowDistance = distance;
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.GetFrameStats().shadowCasters > casters, drawn) << distance;
        ops->endCamera(camera);
        // A list's light sets make no record of such a light either: with no other shadowed light its
        // objects count as no receivers, so receiving breaks none of their batches.
        CullingResults listResults;
        Cull(camera, listResults);
        ops->beginCamera(camera, listResults);
        const uint32_t listCasters = device.GetFrameStats().shadowCasters;
        RenderListShadows(camera, listResults);
        EXPECT_EQ(device.GetFrameStats().shadowCasters > listCasters, drawn) << distance;
        RenderNode platform = {};
        platform.worldMatrix = Matrix4x4f::identity;
        platform.worldBounds = platform.localBounds = AABB(at - Vector3f(0, 5, 0), Vector3f(3, 0.2f, 25));
        platform.rendererFlags.receiveShadows = 1;
        EXPECT_EQ(ops->receivesShadows(platform), drawn) << distance;
        ops->endCamera(camera);
    }
}

// A list's maps are drawn for the lights its objects' light sets hold: of two shadowed spots over the
// platform and the pole, one pixel light gives one map (the other spot lights them as a vertex light),
// two give two; a sub-shader that samples no additive shadows gets none. Lights reaching receivers by
// range alone would draw both every time. A scripted pipeline's opaque list draws its maps the same way.
TEST_F(ShadowRenderTest, AListsMapsAreThoseOfTheLightsItsLightSetsHold)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* spots[2] = {MakeLight("bright", kLightSpot, Vector3f(0, 9, 0), LookDown()), MakeLight("dim", kLightSpot, Vector3f(1, 9, 0), LookDown())};
    for (Light* spot : spots)
    {
        spot->SetRange(30.0f);
        spot->SetSpotAngle(90.0f);
        spot->SetShadowType(kLightShadowsHard);
    }
    spots[1]->SetIntensity(0.25f);
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const auto castersDrawn = [&](int32_t pixelLights, bool additional, bool bothLights) {
        quality->GetCurrentForWrite().pixelLightCount = pixelLights;
        spots[1]->SetEnabled(bothLights);
        Renderer::UpdateSceneTransforms();
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        const uint32_t before = device.GetFrameStats().shadowCasters;
        RenderListShadows(camera, results, additional);
        ops->endCamera(camera);
        return device.GetFrameStats().shadowCasters - before;
    };
    const uint32_t oneMap = castersDrawn(4, true, false);
    ASSERT_GT(oneMap, 0u);
    struct Case
    {
        int32_t pixelLights;
        bool additional;
        uint32_t maps;
    } cases[] = {{1, true, 1}, {2, true, 2}, {2, false, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(castersDrawn(k.pixelLights, k.additional, true), k.maps * oneMap) << k.pixelLights << " pixel lights, " << k.additional;
    // The pipeline's loop makes light sets only for objects it draws: give them forward passes.
    RenderMaterialOps materials = kCasterMaterials;
    materials.findPasses = &CasterAndForwardPasses;
    SetRenderMaterialOps(&materials);
    for (const auto& [pixelLights, maps] : {std::pair{1, 1u}, std::pair{2, 2u}})
    {
        quality->GetCurrentForWrite().pixelLightCount = pixelLights;
        const uint32_t before = device.GetFrameStats().shadowCasters;
        CameraPipelineDrawRenderers(camera);
        EXPECT_EQ(device.GetFrameStats().shadowCasters - before, maps * oneMap) << "scripted pipeline, " << pixelLights << " pixel lights";
    }
}

// A deferred camera's forward leftovers have maps drawn only for the lights their light sets hold: with one
// pixel light the dim spot lights them per vertex and gets none, though it reaches them by range.
TEST_F(ShadowRenderTest, LeftoversGetMapsOnlyForTheLightsTheirLightSetsHold)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* spots[2] = {MakeLight("bright", kLightSpot, Vector3f(0, 9, 0), LookDown()), MakeLight("dim", kLightSpot, Vector3f(1, 9, 0), LookDown())};
    for (Light* spot : spots)
    {
        spot->SetRange(30.0f);
        spot->SetSpotAngle(90.0f);
        spot->SetShadowType(kLightShadowsHard);
    }
    spots[1]->SetIntensity(0.25f);
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    const AABB receivers(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
    const auto leftoverCasters = [&](int32_t pixelLights, bool bothLights) {
        quality->GetCurrentForWrite().pixelLightCount = pixelLights;
        spots[1]->SetEnabled(bothLights);
        Renderer::UpdateSceneTransforms();
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        // The lights pass culled both spots' casters and drew neither map; its records go with it, so the
        // leftovers cull again for the maps they want.
        deferred->prepareShadows(camera, &receivers, true);
        deferred->releaseShadows(camera);
        dynamic_array<RenderObjectEntry> leftovers(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, leftovers, transparent);
        // As the leftovers' loop makes its light sets.
        ForwardListShadows* list = ops->beginShadowReceivers(camera, results);
        EXPECT_NE(list, nullptr);
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(leftovers.size() * 512 + 512);
        for (const RenderObjectEntry& entry : leftovers)
        {
            const RenderNode& node = results.GetQueue().GetNode(entry.nodeIndex);
            const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
            if (set != kNoObjectLightSet && list)
                ops->addShadowReceiver(*list, node, lightSets.data() + set, true);
        }
        const uint32_t before = device.GetFrameStats().shadowCasters;
        ops->renderLeftoverShadows(camera, results, leftovers.data(), leftovers.size());
        const uint32_t drawn = device.GetFrameStats().shadowCasters - before;
        // The loop binds the camera's target again.
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ops->endCamera(camera);
        return drawn;
    };
    const uint32_t oneMap = leftoverCasters(4, false);
    ASSERT_GT(oneMap, 0u);
    EXPECT_EQ(leftoverCasters(1, true), oneMap);
    EXPECT_EQ(leftoverCasters(2, true), 2 * oneMap);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
}

// Whether the one sub-shader every material draws with samples additive lights' shadows.
bool s_SubShaderTakesAdditionalShadows = true;
// A real shader: the loops may read the chosen shader's tags.
Shader* s_ChosenShader = nullptr;
bool ChooseFirstSubShader(int32_t, bool, bool, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    out.shader = s_ChosenShader;
    out.subShader = 0;
    return true;
}
bool TakesAdditionalShadows(Shader*, int32_t) { return s_SubShaderTakesAdditionalShadows; }

// A light drawn in additive passes gets a map only for receivers whose sub-shader samples such shadows; a
// directional one also for the objects whose main light it is, where the sun does not light their layer,
// even when the level has no pixel lights.
TEST_F(ShadowRenderTest, AnExtraLightsMapIsDrawnOnlyForReceiversThatSampleIt)
{
    RenderMaterialOps materials = kCasterMaterials;
    materials.chooseForwardSubShader = &ChooseFirstSubShader;
    materials.forwardSubShaderTakesAdditionalShadows = &TakesAdditionalShadows;
    SetRenderMaterialOps(&materials);
    s_ChosenShader = ObjectProduce<Shader>();
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    struct Case
    {
        const char* name;
        int32_t type;
        bool takes;
        int32_t pixelLights;
        int32_t renderMode;
        uint32_t sunMask;
        bool drawn;
        bool sunCookie = false;
    } cases[] = {{"spot, sampled", kLightSpot, true, 4, kLightRenderModeImportant, 0, true},
        {"spot, not sampled", kLightSpot, false, 4, kLightRenderModeImportant, 0, false},
        {"moon, main light where the sun does not light", kLightDirectional, false, 4, kLightRenderModeImportant, ~1u, true},
        {"moon without pixel lights, main light where the sun does not light", kLightDirectional, true, 0, kLightRenderModeAuto, ~1u, true},
        {"moon without pixel lights where the sun lights every layer", kLightDirectional, true, 0, kLightRenderModeAuto, ~0u, false},
        // A cookie keeps the sun from leading a base pass: the moon leads it wherever both light.
        {"moon, main light where the sun has a cookie", kLightDirectional, false, 4, kLightRenderModeImportant, ~0u, true, true}};
    Texture2D* cookie = ObjectProduce<Texture2D>();
    cookie->InitTexture(64, 64, 4, 0, 1, 1);
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        s_SubShaderTakesAdditionalShadows = k.takes;
        quality->GetCurrentForWrite().pixelLightCount = k.pixelLights;
        Light* light = nullptr;
        Light* sun = nullptr;
        if (k.type == kLightSpot)
        {
            light = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
            light->SetRange(30.0f);
            light->SetSpotAngle(90.0f);
        }
        else
        {
            // Unshadowed, so that what is drawn is the moon's map, and bright enough to stay the main light.
            sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
            sun->SetIntensity(20.0f);
            sun->SetCullingMask(k.sunMask);
            if (k.sunCookie)
                sun->SetCookie(cookie);
            light = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.3f, 0.0f, 0.0f, 0.9539392f));
            light->SetIntensity(0.5f);
        }
        light->SetShadowType(kLightShadowsHard);
        light->SetRenderMode(k.renderMode);
        Renderer::UpdateSceneTransforms();
        CullingResults results;
        // By rule, and as a forward loop finds them from its light sets.
        for (const bool fromSets : {true, false})
        {
            Cull(camera, results);
            ops->beginCamera(camera, results);
            const uint32_t casters = device.GetFrameStats().shadowCasters;
            if (fromSets)
                RenderListShadows(camera, results, k.takes);
            else
                RenderCameraShadows(camera, results);
            EXPECT_EQ(device.GetFrameStats().shadowCasters > casters, k.drawn) << (fromSets ? "from light sets" : "by rule");
            if (fromSets)
                ops->endCamera(camera);
        }
        if (k.sunCookie)
        {
            // The platform's base pass, led by the moon, receives the moon's map.
            RenderNode node = {};
            node.worldMatrix = Matrix4x4f::identity;
            node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
            node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
            node.rendererFlags.receiveShadows = 1;
            dynamic_array<uint8_t> lightSets(kMemTempAlloc);
            lightSets.reserve(4096);
            SphericalHarmonicsL2 sh;
            const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
            ASSERT_EQ(reinterpret_cast<const ObjectLightBlock*>(lightSets.data() + set)->mainLight->lightData->m_LightInstanceID,
                light->GetLightData().m_LightInstanceID);
            ops->setupBasePass(node, lightSets.data() + set, globals, sh, true, false);
            EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
        }
        ops->endCamera(camera);
        for (Light* made : {light, sun})
            if (made)
                made->SetEnabled(false);
    }
    DestroyObjectAndFree(cookie);
    DestroyObjectAndFree(s_ChosenShader);
    s_ChosenShader = nullptr;
    s_SubShaderTakesAdditionalShadows = true;
    SetRenderMaterialOps(&kCasterMaterials);
}

// An object counts as a receiver, and so breaks a batch of objects that do not, only when the camera has
// shadows drawn at all.
TEST_F(ShadowRenderTest, WithoutAnyShadowsDrawnNoObjectReceives)
{
    Light* sun = MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops->receivesShadows, nullptr);
    RenderNode node = {};
    node.worldBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.rendererFlags.receiveShadows = 1;
    for (const auto& [type, receives] : {std::pair{kLightShadowsHard, true}, std::pair{kLightShadowsNone, false}})
    {
        sun->SetShadowType(type);
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        EXPECT_EQ(ops->receivesShadows(node), receives) << type;
        ops->endCamera(camera);
    }
}

// A camera whose only shadowed light is a spot light lit in the additive passes still fades its
// receivers' shadows by the camera's fade centre.
TEST_F(ShadowRenderTest, AnAdditiveReceiverFindsTheCamerasShadowFadeCentre)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    spot->SetRenderMode(kLightRenderModeImportant);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    int32_t centre = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_ShadowFadeCenterAndType", &centre));
    device.SetBuiltinVector(centre, Vector4fPacked{9, 9, 9, 9});
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
    ASSERT_EQ(ops->pixelLightCount(lightSets.data() + set), 1);
    ops->setupAddPass(node, lightSets.data() + set, 0, globals, RectInt{0, 0, 64, 64}, true, 64);
    ASSERT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
    ShadowCullData cull;
    BuildShadowCullData(camera, 50.0f, false, cull);
    const Vector4f want = GetShadowFadeParams(cull).centreAndType;
    const Vector4fPacked got = device.GetBuiltinVector(centre);
    EXPECT_EQ(Vector4f(got.x, got.y, got.z, got.w), want);
    ops->endCamera(camera);
}

// Baked shadow masks fade around the camera's fade centre also when the camera draws no realtime shadow:
// none is left from an earlier camera.
TEST_F(ShadowRenderTest, ACameraWithoutShadowsStillSetsItsShadowFadeCentre)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    int32_t centre = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_ShadowFadeCenterAndType", &centre));
    // Stable fit: the centre lies ahead of the camera, not at the origin.
    quality->GetCurrentForWrite().shadowProjection = 1;
    struct Case
    {
        const char* name;
        int32_t shadows;
        float distance;
        int32_t path;
    };
    for (const Case& k : {Case{"shadows off", 0, 50.0f, kRenderingPathForward}, Case{"no shadow distance", 1, 0.0f, kRenderingPathForward},
             Case{"vertex lit", 1, 50.0f, kRenderingPathVertexLit}})
    {
        quality->GetCurrentForWrite().shadows = k.shadows;
        quality->GetCurrentForWrite().shadowDistance = k.distance;
        camera.SetRenderingPath(k.path);
        device.SetBuiltinVector(centre, Vector4fPacked{9, 9, 9, 9});
        CullingResults results;
        Cull(camera, results);
        GetForwardLightingOps()->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        ShadowCullData cull;
        BuildShadowCullData(camera, k.distance, true, cull);
        const Vector4f want = GetShadowFadeParams(cull).centreAndType;
        const Vector4fPacked got = device.GetBuiltinVector(centre);
        EXPECT_EQ(Vector4f(got.x, got.y, got.z, got.w), want) << k.name;
        GetForwardLightingOps()->endCamera(camera);
    }
    camera.SetRenderingPath(kRenderingPathForward);
}

// A culling group aimed at a camera hears of its spheres while the camera culls, before anything renders.
int32_t s_GroupEventsSent = 0;
TEST_F(ShadowRenderTest, ACullingGroupHearsItsChangesWhileItsCameraCulls)
{
    static const CullingGroupScriptingOps ops = {[](CullingGroup&, const CullingGroupEvent*, int32_t count) { s_GroupEventsSent += count; },
        [](void*) {}};
    SetCullingGroupScriptingOps(&ops);
    s_GroupEventsSent = 0;
    Camera& camera = MakeCamera();
    static int owner;
    CullingGroup* group = CullingGroupCreate(&owner, nullptr);
    group->targetCameraInstanceID = camera.GetInstanceID();
    const Vector4f sphere(0, 0, 0, 1);
    CullingGroupSetSpheres(*group, &sphere, 1);
    CullingGroupSetEnabled(*group, true);
    CullingResults results;
    Cull(camera, results);
    EXPECT_EQ(s_GroupEventsSent, 1) << "the sphere came into view";
    CullingGroupDestroy(group);
    SetCullingGroupScriptingOps(nullptr);
}

// A forward camera's casters draw under their light's shadow keywords (its kind, soft and split spheres as
// the level allows), and the camera is left with none of them on.
TEST_F(ShadowRenderTest, CastersDrawUnderTheirLightsShadowKeywords)
{
    GetGraphicsCaps().hasRenderToCubemap = 1;
    GetGraphicsCaps().maxCubeMapSize = 1024;
    MeshRenderer& platform = MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    platform.m_RendererFlags.castShadows = 0;
    platform.RefreshSceneNode();
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    constexpr uint32_t kDepth = 1u << (kKeywordShadowsDepth - kKeywordShadowsDepth), kCube = 1u << (kKeywordShadowsCube - kKeywordShadowsDepth),
                       kSoft = 1u << (kKeywordShadowsSoft - kKeywordShadowsDepth), kSpheres = 1u << (kKeywordShadowsSplitSpheres - kKeywordShadowsDepth);
    struct Case
    {
        const char* name;
        int32_t type, shadows, qualityShadows, projection;
        Vector3f position;
        Quaternionf rotation;
        uint32_t expected;
    };
    const Quaternionf down(0.7071068f, 0.0f, 0.0f, 0.7071068f);
    const Case cases[] = {
        {"directional, split spheres", kLightDirectional, kLightShadowsHard, 1, 1, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f),
            kDepth | kSpheres},
        {"spot, soft", kLightSpot, kLightShadowsSoft, 2, 0, Vector3f(0, 10, 0), down, kDepth | kSoft},
        {"spot, soft on a hard-only level", kLightSpot, kLightShadowsSoft, 1, 1, Vector3f(0, 10, 0), down, kDepth},
        {"point", kLightPoint, kLightShadowsHard, 1, 0, Vector3f(2, 8, 0), down, kCube},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        quality->GetCurrentForWrite().shadows = c.qualityShadows;
        quality->GetCurrentForWrite().shadowProjection = c.projection;
        Light* light = MakeLight("light", c.type, c.position, c.rotation);
        light->SetShadowType(c.shadows);
        light->SetRange(30.0f);
        light->SetSpotAngle(90.0f);
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        s_CasterKeywords = &keywords;
        s_WatchShadowKeywords = true;
        s_CasterShadowKeywords.clear();
        RenderCameraShadows(camera, results);
        s_WatchShadowKeywords = false;
        s_CasterKeywords = nullptr;
        ASSERT_FALSE(s_CasterShadowKeywords.empty());
        for (const uint32_t bits : s_CasterShadowKeywords)
            EXPECT_EQ(bits, c.expected);
        EXPECT_EQ(ShadowKeywordBits(keywords), 0u) << "what draws after the maps sets its own";
        ops->endCamera(camera);
        light->GetGameObject().Deactivate();
    }
}

// A caster of a fading level-of-detail group draws its shadow with the camera's fade for it.
TEST_F(ShadowRenderTest, AFadingCasterDrawsItsShadowWithItsFade)
{
    // The platform only receives: the pole is the one caster drawn.
    MeshRenderer& platform = MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    platform.m_RendererFlags.castShadows = 0;
    platform.RefreshSceneNode();
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f))->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    CullingResults results;
    Cull(camera, results);
    // The pole alone in group 1, its only level fading out by a quarter.
    SceneNode& node = GetRendererScene().GetNode(pole.GetSceneHandle());
    node.flags = (node.flags & ~kSceneNodeLODIndexMask) | 1u;
    node.lodMask = 1;
    const uint8_t masks[2] = {0, 1};
    const float fades[2] = {0.0f, 0.25f};
    results.lodMasks = {masks, 2, fades};
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ops->beginCamera(camera, results);
    // The casters switch the fade keywords in their own pass and leave the camera's as they found them.
    keywords.Enable(kLODFadeCrossfadeKeyword);
    s_CasterKeywords = &keywords;
    s_CasterFadeKeywords.clear();
    RenderCameraShadows(camera, results);
    s_CasterKeywords = nullptr;
    EXPECT_EQ(s_CasterFadeKeywords, (std::vector<std::pair<bool, bool>>{{true, false}})) << "the fading caster's pass";
    EXPECT_FALSE(keywords.IsEnabled(kKeywordLODFadePercentage));
    EXPECT_TRUE(keywords.IsEnabled(kLODFadeCrossfadeKeyword));
    keywords.Disable(kLODFadeCrossfadeKeyword);
    int32_t index = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_LODFade", &index));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(index).x, 0.25f) << "the pole's shadow drew with its fade";
    ops->endCamera(camera);
    node.flags &= ~kSceneNodeLODIndexMask;
    node.lodMask = 0;
    results.lodMasks = {};
}

// A two-sided caster draws after the one-sided ones, with culling forced off; the forcing goes once the
// pass is drawn and its matrices are back.
TEST_F(ShadowRenderTest, TwoSidedCastersDrawLastWithCullingOff)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    pole.m_RendererFlags.castShadows = 2;
    pole.RefreshSceneNode();
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f))->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    CullingResults results;
    Cull(camera, results);
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ops->beginCamera(camera, results);
    device.ClearLog();
    RenderCameraShadows(camera, results);
    ops->endCamera(camera);
    // The cull forcing, the casters' world matrices (by their x scale) and draws, and the restored world
    // matrix, in order.
    std::istringstream lines(device.GetLog());
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);)
    {
        const std::string name = line.substr(0, line.find('('));
        if (name == "SetForceCullMode")
            seen.push_back(line.substr(0, line.find(')') + 1));
        else if (name == "SetWorldMatrixAndType")
            seen.push_back(name + line.substr(line.find('['), line.find(' ') - line.find('[')));
        else if (name == "SetWorldMatrix" || name == "DrawBuffers")
            seen.push_back(name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"SetForceCullMode(-1)", "SetWorldMatrixAndType[5", "DrawBuffers", "SetForceCullMode(0)",
                        "SetWorldMatrixAndType[0.3", "DrawBuffers", "SetWorldMatrix", "SetForceCullMode(-1)"}));
}

// The first eye of a multi-pass pair keeps its maps in its camera's cache for the second, which draws none
// and receives from them; after the second eye they go back to the pool. Another camera between the eyes
// draws its own and leaves the kept maps alone; a camera that goes gives back what it kept.
TEST_F(ShadowRenderTest, TheSecondEyeOfAPairReceivesFromTheFirstEyesMaps)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    Camera& other = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    SphericalHarmonicsL2 sh;
    // Light sets as a forward loop chooses them while it prepares its list.
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    // Each render: the casters its maps drew, and whether the platform receives the sun's shadows.
    const auto render = [&](Camera& eye, bool keep) {
        CullingResults results;
        Cull(eye, results);
        eye.m_KeepsShadowMaps = keep;
        ops->beginCamera(eye, results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        RenderCameraShadows(eye, results);
        const uint32_t drawn = device.GetFrameStats().shadowCasters - casters;
        ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
        const bool receives = keywords.IsEnabled(kKeywordShadowsDepth);
        ops->endCamera(eye);
        eye.m_KeepsShadowMaps = false;
        return std::pair{drawn, receives};
    };
    const std::pair<uint32_t, bool> first = render(camera, true);
    EXPECT_EQ(first, (std::pair{2u, true}));
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1) << "the first eye keeps its map";
    EXPECT_EQ(render(camera, false), (std::pair{0u, true})) << "the second eye draws no map";
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    EXPECT_EQ(render(camera, false), first) << "the next frame draws again";

    ASSERT_NE(camera.m_ShadowMapCache, nullptr) << "made with the camera";
    EXPECT_NE(camera.m_ShadowMapCache, other.m_ShadowMapCache);
    render(camera, true);
    EXPECT_EQ(render(other, false), first) << "another camera's maps are its own";
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1) << "the first camera's kept map stays";
    EXPECT_EQ(render(camera, false), (std::pair{0u, true})) << "its second eye still draws no map";
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);

    render(camera, true);
    GetShadowMapCacheOps()->release(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << "a finished stereo render gives its maps back";
    EXPECT_EQ(render(camera, false), first) << "and nothing kept is reused";

    Camera& gone = MakeCamera();
    render(gone, true);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1);
    GameObject* go = &gone.GetGameObject();
    made.erase(std::find(made.begin(), made.end(), go));
    DestroyGameObjectHierarchy(*go);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << "a destroyed camera's kept map goes back";
    EXPECT_EQ(render(camera, false), first);
}

// Casters are drawn with the billboard values of the shadow's own view (a directional light's cards turn
// to its direction, a spot light's to its position); the camera's values and keyword come back afterwards.
TEST_F(ShadowRenderTest, CastersSeeTheShadowViewsBillboardValuesAndTheCamerasComeBack)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    const int32_t keyword = BillboardFaceCameraPositionKeyword();
    const Vector4fPacked cameraValues = {7, 7, 7, 0.5f};
    struct Case
    {
        int32_t type;
        Vector3f position;
        Quaternionf rotation;
        bool facesPosition;
    };
    const Case cases[] = {
        {kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f), false},
        {kLightSpot, Vector3f(0, 10, 0), Quaternionf(0.7071068f, 0.0f, 0.0f, 0.7071068f), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type == kLightSpot ? "spot" : "directional");
        Light* light = MakeLight("light", c.type, c.position, c.rotation);
        light->SetShadowType(kLightShadowsHard);
        light->SetRange(30.0f);
        light->SetSpotAngle(90.0f);
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        device.SetBuiltinVector(kBuiltinVectorBillboardCameraParams, cameraValues);
        keywords.Enable(keyword);
        s_CasterKeywords = &keywords;
        s_WatchBillboards = true;
        s_CasterBillboards.clear();
        RenderCameraShadows(camera, results);
        s_WatchBillboards = false;
        s_CasterKeywords = nullptr;
        ASSERT_FALSE(s_CasterBillboards.empty());
        for (const auto& [params, faces] : s_CasterBillboards)
        {
            EXPECT_EQ(faces, c.facesPosition);
            EXPECT_NE(params.x, cameraValues.x);
            if (c.facesPosition)
            {
                EXPECT_EQ(Vector3f(params.x, params.y, params.z), c.position);
            }
        }
        const Vector4fPacked after = device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams);
        EXPECT_EQ(after.x, cameraValues.x);
        EXPECT_EQ(after.w, cameraValues.w);
        EXPECT_TRUE(keywords.IsEnabled(keyword));
        ops->endCamera(camera);
        light->GetGameObject().Deactivate();
    }
    keywords.Disable(keyword);
}

// On a tier that takes cascades the sun's map is collected into the screen-space mask: the camera is
// asked for its depth, the map goes back once the mask is drawn, and receivers read the mask. With the
// mask's shader setting off no mask can be made: the camera draws no depth for it, the map goes back with
// one warning, and receivers draw unshadowed rather than read the cascaded map through one matrix.
TEST_F(ShadowRenderTest, WithCascadesTheSunsReceiversReadTheScreenSpaceMask)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    // Programs are made for the render thread's device: without it the mask's pass has none to draw with.
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    SphericalHarmonicsL2 sh;
    // Light sets as a forward loop chooses them while it prepares its list.
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    CullingResults results;
    Cull(camera, results);
    const ShaderPropertyName mapName = shadertest::Name("_ShadowMapTexture");

    struct Case
    {
        bool cascades;
        int32_t mode;
        bool screen;
        bool shadowed;
    } cases[] = {{true, 1, true, true}, {false, 1, false, true}, {true, 0, false, false}};
    ResetScreenspaceShadowWarningForTests();
    for (const Case& c : cases)
    {
        graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = c.cascades;
        graphics->m_ScreenSpaceShadows.m_Mode = c.mode;
        ops->beginCamera(camera, results);
        EXPECT_EQ(ops->wantsShadowDepth(camera), c.screen);
        maskLog.clear();
        LogCapture log;
        RenderCameraShadows(camera, results);
        EXPECT_EQ(log.Count("Screenspace cascaded shadow map support is disabled in graphics settings"), c.shadowed ? 0u : 1u);
        // The mask: one target, cleared, one quad drawn with the mask shader's pass.
        EXPECT_EQ(MaskCount("SetRenderTargetsImpl"), c.screen ? 1 : 0);
        EXPECT_EQ(MaskCount("Clear"), c.screen ? 1 : 0);
        EXPECT_EQ(MaskCount("DrawBuffers"), c.screen ? 1 : 0);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), c.shadowed ? 1 : 0);
        ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
        EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsScreen), c.screen);
        EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsDepth), c.shadowed && !c.screen);
        if (!c.shadowed)
        {
            ops->endCamera(camera);
            continue;
        }
        // The texture bound for receivers is the one still taken.
        const int32_t index = globals.Find(mapName, kShaderPropTexture);
        ASSERT_GE(index, 0);
        const int32_t bound = globals.GetTexture(index).textureID;
        dynamic_array<Object*> textures(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
        const char* name = nullptr;
        for (Object* t : textures)
            if (static_cast<int32_t>(static_cast<RenderTexture*>(t)->GetTextureID()) == bound)
                name = static_cast<RenderTexture*>(t)->GetName();
        EXPECT_STREQ(name, c.screen ? "Screenspace ShadowMap" : "Shadowmap");
        ops->endCamera(camera);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    }
    ResetScreenspaceShadowWarningForTests();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// The camera's depth is asked for before any map is drawn, from what it sees: a visible shadowed
// directional light is enough, whether or not anything will receive its shadows.
TEST_F(ShadowRenderTest, TheMasksDepthIsAskedForBeforeAnyMapFromTheVisibleLights)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    // No object at all: no map can be drawn for the sun.
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    Light* lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 1, 0), Quaternionf(0, 0, 0, 1));
    lamp->SetRange(5.0f);
    lamp->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    struct Case
    {
        int32_t sunShadows;
        int32_t qualityShadows;
        bool wanted;
    } cases[] = {{kLightShadowsHard, 1, true}, {kLightShadowsNone, 1, false}, {kLightShadowsHard, 0, false}};
    for (const Case& c : cases)
    {
        sun->SetShadowType(c.sunShadows);
        quality->GetCurrentForWrite().shadows = c.qualityShadows;
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        EXPECT_EQ(ops->wantsShadowDepth(camera), c.wanted) << "sun shadows " << c.sunShadows << ", quality shadows " << c.qualityShadows;
        device.ClearLog();
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.Count("SetRenderTargetsImpl"), 0) << "nothing receives: no map";
        ops->endCamera(camera);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// A second shadowed directional light, drawn in the additive passes, is collected into a mask of its own
// as the sun is: its receivers read that mask by screen position, not its cascaded map through the first
// cascade's matrix.
TEST_F(ShadowRenderTest, WithCascadesAnExtraDirectionalLightsReceiversReadItsOwnMask)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    quality->GetCurrentForWrite().pixelLightCount = 4;
    MakePoleUnderTheSun();
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.3f, 0.0f, 0.0f, 0.9539392f));
    moon->SetShadowType(kLightShadowsHard);
    moon->SetIntensity(0.5f);
    moon->SetRenderMode(kLightRenderModeImportant);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    CullingResults results;
    Cull(camera, results);
    const ShaderPropertyName mapName = shadertest::Name("_ShadowMapTexture");

    ops->beginCamera(camera, results);
    EXPECT_TRUE(ops->wantsShadowDepth(camera));
    maskLog.clear();
    RenderCameraShadows(camera, results);
    EXPECT_EQ(MaskCount("DrawBuffers"), 2) << "one mask per directional light";
    const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
    ASSERT_EQ(ops->pixelLightCount(lightSets.data() + set), 1);
    ops->setupAddPass(node, lightSets.data() + set, 0, globals, RectInt{0, 0, 64, 64}, true, 64);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsScreen));
    EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsDepth));
    const int32_t index = globals.Find(mapName, kShaderPropTexture);
    ASSERT_GE(index, 0);
    const int32_t bound = globals.GetTexture(index).textureID;
    dynamic_array<Object*> textures(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
    const char* name = nullptr;
    for (Object* t : textures)
        if (static_cast<int32_t>(static_cast<RenderTexture*>(t)->GetTextureID()) == bound)
            name = static_cast<RenderTexture*>(t)->GetName();
    EXPECT_STREQ(name, "Screenspace ShadowMap");
    // The two masks are what is still taken; both go back with the camera.
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 2);
    ops->endCamera(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A camera drawing into part of the screen gets a mask of its own pixel size, as its depth texture has, so
// that the two meet pixel for pixel; the cascaded map goes back to the pool.
TEST_F(ShadowRenderTest, TheMaskIsAsLargeAsTheCamerasPixels)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0, 0.5f, 0.75f));
    ShadowMapTexture* map = AcquireShadowMapTexture(device, 16, 16, 0, false, false);
    ASSERT_NE(map, nullptr);
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet keywords = context.keywords;
    RenderNodeQueue queue;
    ShadowMapTexture* mask = CollectScreenspaceShadows(camera, nullptr, map, kLightShadowsHard, 0, context, device, ShadowEnvironment(), queue);
    context.keywords = keywords;
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, 32);
    EXPECT_EQ(mask->height, 48);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1) << "the cascaded map went back";
    ReleaseShadowMapTexture(device, mask);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// With screen-space shadows off in the graphics settings the mask is never made: one warning for the
// whole run however many lights ask, and each cascaded map goes back to the pool.
TEST_F(ShadowRenderTest, ADisabledMaskWarnsOnceAndGivesTheMapBack)
{
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Mode = 0;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    ResetScreenspaceShadowWarningForTests();
    Camera& camera = MakeCamera();
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet keywords = context.keywords;
    RenderNodeQueue queue;
    LogCapture log;
    for (int32_t light = 0; light < 3; ++light)
    {
        ShadowMapTexture* map = AcquireShadowMapTexture(device, 16, 16, 0, false, false);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(CollectScreenspaceShadows(camera, nullptr, map, kLightShadowsSoft, 1, context, device, ShadowEnvironment(), queue), nullptr);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << light;
    }
    context.keywords = keywords;
    EXPECT_EQ(log.Count("Screenspace cascaded shadow map support is disabled in graphics settings"), 1u);
    EXPECT_EQ(log.Count(), 1u);
    ResetScreenspaceShadowWarningForTests();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// The mask shader's pass by its filter tag: soft filtering, a projection the rays cannot rebuild, both
// (falling back to plain soft filtering), or neither; pass 0 when nothing is tagged for the case.
TEST_F(ShadowRenderTest, TheMaskPassFollowsItsFilterTag)
{
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    auto makeShader = [](const std::vector<const char*>& filters) {
        SerializedShader* form = shadertest::MakeForm("Test/MaskFilters", {std::vector<shadertest::PassSpec>(filters.size())});
        for (size_t i = 0; i < filters.size(); ++i)
            if (filters[i])
                form->m_SubShaders[0].m_Passes[i].m_State.m_Tags.Set(ShaderTagNameToId("ShadowmapFilter"), ShaderTagNameToId(filters[i]));
        Shader* shader = ObjectProduce<Shader>();
        shader->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        return shader;
    };
    Shader* full = makeShader({nullptr, "PCF_SOFT", "HardShadow_FORCE_INV_PROJECTION_IN_PS", "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS"});
    Shader* softOnly = makeShader({nullptr, "PCF_SOFT"});
    Shader* untagged = makeShader({nullptr, nullptr});
    struct Case
    {
        Shader* shader;
        bool soft, inverse;
        int32_t pass;
    } cases[] = {
        {full, false, false, 0}, {full, true, false, 1}, {full, false, true, 2}, {full, true, true, 3},
        {softOnly, true, true, 1}, {softOnly, false, true, 0}, {untagged, true, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseScreenspaceShadowPass(*c.shader, c.soft, c.inverse), c.pass) << c.soft << c.inverse;
    for (Shader* shader : {full, softOnly, untagged})
        DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

namespace
{
// The light events raised, with their masks, as a light's command buffers would see them.
std::vector<std::pair<int32_t, uint32_t>> s_LightEvents;
// The device's view as each light's map begins, and whose map it is (its light's event lists).
std::vector<Matrix4x4f> s_ShadowMapStartViews;
std::vector<const CommandBufferEventLists*> s_ShadowMapStartLists;
void NoteLightEvent(CommandBufferEventLists& lists, int32_t event, uint32_t mask, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    s_LightEvents.push_back({event, mask});
    if (event == kLightEventBeforeShadowMap)
    {
        s_ShadowMapStartViews.push_back(GetGfxDevice().GetViewMatrix());
        s_ShadowMapStartLists.push_back(&lists);
    }
}
void KeepLightLists(CommandBufferEventLists&) {}
void DestroyNoLightLists(CommandBufferEventLists*) {}
const CommandBufferEventOps kNoteLightEvents = {&NoteLightEvent, &KeepLightLists, &DestroyNoLightLists, nullptr, nullptr};

// Notes the light events while it lives.
struct LightEventScope
{
    LightEventScope() : previous(GetCommandBufferEventOps())
    {
        s_LightEvents.clear();
        s_ShadowMapStartViews.clear();
        s_ShadowMapStartLists.clear();
        SetCommandBufferEventOps(&kNoteLightEvents);
    }
    ~LightEventScope()
    {
        SetCommandBufferEventOps(previous);
        s_LightEvents.clear();
        s_ShadowMapStartViews.clear();
        s_ShadowMapStartLists.clear();
    }
    const CommandBufferEventOps* previous;
};
typedef std::vector<std::pair<int32_t, uint32_t>> LightEvents;
} // namespace

namespace
{
std::vector<const CommandBufferEventLists*> s_ReleasedLightLists;
void NoteReleasedLightLists(CommandBufferEventLists& lists) { s_ReleasedLightLists.push_back(&lists); }
const CommandBufferEventOps kNoteReleasedLightLists = {&NoteLightEvent, &NoteReleasedLightLists, &DestroyNoLightLists, nullptr, nullptr};
} // namespace

// The end of a camera's render lets the command buffers of the lights it saw go, each light's once.
TEST_F(ShadowRenderTest, TheCamerasVisibleLightsLetTheirCommandBuffersGo)
{
    Light* sun = MakePoleUnderTheSun();
    Light* lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 2, 0));
    lamp->SetRange(5.0f);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    CullingResults results;
    Cull(camera, results);
    const LightCullingOps* ops = GetLightCullingOps();
    ASSERT_TRUE(ops && ops->releaseCommandBuffers && results.visibleLights);
    const CommandBufferEventOps* previous = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteReleasedLightLists);
    s_ReleasedLightLists.clear();
    ops->releaseCommandBuffers(results.visibleLights);
    SetCommandBufferEventOps(previous);
    std::vector<const CommandBufferEventLists*> expected = {sun->GetLightData().m_CommandBuffers, lamp->GetLightData().m_CommandBuffers};
    std::sort(expected.begin(), expected.end());
    std::sort(s_ReleasedLightLists.begin(), s_ReleasedLightLists.end());
    EXPECT_EQ(s_ReleasedLightLists, expected);
    s_ReleasedLightLists.clear();
}

// Each directional light's mask is collected right after its own map, before the next light's map is
// drawn: a command buffer after one light's mask never finds the next light's map drawn already.
TEST_F(ShadowRenderTest, EachDirectionalLightsMaskFollowsItsOwnMap)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    quality->GetCurrentForWrite().pixelLightCount = 4;
    MakePoleUnderTheSun();
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.3f, 0.0f, 0.0f, 0.9539392f));
    moon->SetShadowType(kLightShadowsHard);
    moon->SetIntensity(0.5f);
    moon->SetRenderMode(kLightRenderModeImportant);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    {
        LightEventScope events;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        std::vector<int32_t> order;
        for (const auto& [event, mask] : s_LightEvents)
            if (event == kLightEventBeforeShadowMap || event == kLightEventAfterShadowMap || event == kLightEventBeforeScreenspaceMask ||
                event == kLightEventAfterScreenspaceMask)
                order.push_back(event);
        const std::vector<int32_t> light = {kLightEventBeforeShadowMap, kLightEventAfterShadowMap, kLightEventBeforeScreenspaceMask,
            kLightEventAfterScreenspaceMask};
        std::vector<int32_t> expected = light;
        expected.insert(expected.end(), light.begin(), light.end());
        EXPECT_EQ(order, expected);
        ops->endCamera(camera);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// The sun's command buffers run around its map (all four cascade bits), around each cascade it draws (that
// cascade's bit) and around the screen-space mask collected from the map.
TEST_F(ShadowRenderTest, TheSunsCommandBuffersRunAroundItsMapCascadesAndMask)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    quality->GetCurrentForWrite().shadowCascades = 2;
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    {
        LightEventScope events;
        device.casterJobs.clear();
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        // The map, then its mask.
        const LightEvents expected = {{kLightEventBeforeShadowMap, 960u}, {kLightEventBeforeShadowMapPass, 64u}, {kLightEventAfterShadowMapPass, 64u},
            {kLightEventBeforeShadowMapPass, 128u}, {kLightEventAfterShadowMapPass, 128u}, {kLightEventAfterShadowMap, 960u},
            {kLightEventBeforeScreenspaceMask, ~0u}, {kLightEventAfterScreenspaceMask, ~0u}};
        EXPECT_EQ(s_LightEvents, expected);
        // One recording job per cascade, each with every caster record: the pass masks pick the cascade's.
        ASSERT_EQ(device.casterJobs.size(), 2u);
        EXPECT_EQ(device.casterJobs[0].first, 0);
        EXPECT_EQ(device.casterJobs[1].first, 1);
        EXPECT_GT(device.casterJobs[0].second, 0);
        EXPECT_EQ(device.casterJobs[1].second, device.casterJobs[0].second);
        ops->endCamera(camera);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// Each light's map begins with the camera's own view on the device, the sun's and an extra spot light's
// alike, whatever the camera before it left there: the lights' command buffers run under it.
TEST_F(ShadowRenderTest, EachLightsMapBeginsUnderTheCamerasView)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    MakePoleUnderTheSun();
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 8, 0), LookDown());
    spot->SetRange(20.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    spot->SetRenderMode(kLightRenderModeImportant);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    LightEventScope events;
    ops->beginCamera(camera, results);
    Matrix4x4f elsewhere;
    Matrix4x4SetTR(elsewhere, Vector3f(40, -3, 7), LookDown());
    device.SetViewMatrix(elsewhere);
    RenderCameraShadows(camera, results);
    ASSERT_EQ(s_ShadowMapStartViews.size(), 2u);
    const Matrix4x4f& view = camera.GetWorldToCameraMatrix();
    for (const Matrix4x4f& m : s_ShadowMapStartViews)
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(m.m_Data[i], view.m_Data[i]) << i;
    ops->endCamera(camera);
}

// The extra lights' maps are drawn in the order their first receivers come in the opaque list, not in the
// camera's light order: the second spot's platform comes first, so its map does too.
TEST_F(ShadowRenderTest, ExtraLightsMapsFollowTheirFirstReceiversInTheList)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    MakeBox("second's platform", Vector3f(6, 0, 0), Vector3f(2, 0.2f, 2));
    MakeBox("first's platform", Vector3f(-6, 0, 0), Vector3f(2, 0.2f, 2));
    Light* spots[2] = {};
    for (int32_t k = 0; k < 2; ++k)
    {
        const float x = k == 0 ? -6.0f : 6.0f;
        MakeBox("pole", Vector3f(x, 3, 0), Vector3f(0.3f, 2, 0.3f)).m_RendererFlags.receiveShadows = 0;
        spots[k] = MakeLight(k == 0 ? "first" : "second", kLightSpot, Vector3f(x, 8, 0), LookDown());
        spots[k]->SetRange(10.0f);
        spots[k]->SetSpotAngle(90.0f);
        spots[k]->SetShadowType(kLightShadowsHard);
        spots[k]->SetRenderMode(kLightRenderModeImportant);
    }
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    LightEventScope events;
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    const std::vector<const CommandBufferEventLists*> expected = {spots[1]->GetLightData().m_CommandBuffers, spots[0]->GetLightData().m_CommandBuffers};
    ASSERT_NE(expected[0], expected[1]);
    EXPECT_EQ(s_ShadowMapStartLists, expected);
    ops->endCamera(camera);
}

// A list's main shadowed light is the first main light of its objects' light sets that casts shadows, and
// its map is drawn first: where the camera's sun has a cookie the moon leads every base pass, so the moon's
// map comes before the sun's, which the objects receive in their additive passes only.
TEST_F(ShadowRenderTest, AListsMainShadowedLightIsItsLightSetsMainLight)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    Light* sun = MakePoleUnderTheSun();
    sun->SetIntensity(20.0f);
    Texture2D* cookie = ObjectProduce<Texture2D>();
    cookie->InitTexture(64, 64, 4, 0, 1, 1);
    sun->SetCookie(cookie);
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.3f, 0.0f, 0.0f, 0.9539392f));
    moon->SetIntensity(0.5f);
    moon->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    {
        LightEventScope events;
        ops->beginCamera(camera, results);
        RenderListShadows(camera, results);
        const std::vector<const CommandBufferEventLists*> expected = {moon->GetLightData().m_CommandBuffers, sun->GetLightData().m_CommandBuffers};
        ASSERT_NE(expected[0], expected[1]);
        EXPECT_EQ(s_ShadowMapStartLists, expected);
        // The platform's base pass, led by the moon, receives the moon's map.
        RenderNode node = {};
        node.worldMatrix = Matrix4x4f::identity;
        node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
        node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
        node.rendererFlags.receiveShadows = 1;
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(4096);
        SphericalHarmonicsL2 sh;
        const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
        ASSERT_EQ(reinterpret_cast<const ObjectLightBlock*>(lightSets.data() + set)->mainLight->lightData->m_LightInstanceID,
            moon->GetLightData().m_LightInstanceID);
        ops->setupBasePass(node, lightSets.data() + set, globals, sh, true, false);
        EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
        ops->endCamera(camera);
    }
    sun->SetCookie(nullptr);
    DestroyObjectAndFree(cookie);
}

// The sun's receiver, in a list that recorded it, binds the sun's map with the keywords of its shadow type
// alone (one map without cascades: no cascade keyword, the cascades are a mask's business) and weighs it by
// the sun's strength; a strength of 0 still casts, as its light's casters were culled. An object past the
// shadow distance lies outside the receiver volume and binds nothing of the map.
TEST_F(ShadowRenderTest, AListsSunReceiverBindsItsMapWithItsKeywordsAndStrength)
{
    Light* sun = MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    int32_t lightShadowData = -1;
    ASSERT_TRUE(FindBuiltinVector("_LightShadowData", &lightShadowData));
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    for (const float strength : {1.0f, 0.5f, 0.0f})
    {
        SCOPED_TRACE(strength);
        sun->GetWritableLightData().m_Shadows.m_Strength = strength;
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        RenderListShadows(camera, results);
        EXPECT_GT(device.GetFrameStats().shadowCasters, casters);
        keywords.Reset();
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(4096);
        SphericalHarmonicsL2 sh;
        ops->setupBasePass(node, lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets), globals, sh,
            true, false);
        EXPECT_EQ(ShadowKeywordBits(keywords), 1u << 0);
        EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsSingleCascade));
        EXPECT_EQ(device.GetBuiltinVector(lightShadowData).x, 1.0f - strength);
        RenderNode far = node;
        far.worldBounds = far.localBounds = AABB(Vector3f(0, 0, 90), Vector3f(5, 0.2f, 5));
        ops->setupBasePass(far, lightSets.data() + ops->selectObjectLights(far, LightProbeSnapshot(), true, false, false, lightSets), globals, sh,
            true, false);
        EXPECT_FALSE(ops->receivesShadows(far));
        EXPECT_EQ(ShadowKeywordBits(keywords), 0u);
        ops->endCamera(camera);
    }
}

// A list's objects receive only the shadows drawn for that list: a map an earlier list of the camera's
// render left in the cache makes no receiver of an object of a list that recorded no shadowed light.
TEST_F(ShadowRenderTest, AListsObjectsReceiveOnlyTheShadowsDrawnForThatList)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    // The sun, with a cookie, lights the platform in an additive pass; the moon leads its base pass unshadowed.
    Light* sun = MakePoleUnderTheSun();
    Texture2D* cookie = ObjectProduce<Texture2D>();
    cookie->InitTexture(64, 64, 4, 0, 1, 1);
    sun->SetCookie(cookie);
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.3f, 0.0f, 0.0f, 0.9539392f));
    moon->SetIntensity(0.5f);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    // The shadow keywords the platform's additive pass of the sun is set up with.
    const auto sunPassShadows = [&] {
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(4096);
        const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
        const ObjectLightBlock& block = *reinterpret_cast<const ObjectLightBlock*>(lightSets.data() + set);
        int32_t sunIndex = -1;
        for (int32_t k = 0; k < block.pixelCount; ++k)
            if (block.GetLights()[k]->lightData == &sun->GetLightData())
                sunIndex = k;
        EXPECT_GE(sunIndex, 0);
        keywords.Reset();
        if (sunIndex >= 0)
            ops->setupAddPass(node, lightSets.data() + set, sunIndex, globals, RectInt{0, 0, 64, 64}, true, 64);
        return ShadowKeywordBits(keywords);
    };
    // Its sub-shader samples the additive lights' shadows: the sun's map is drawn for it and kept.
    RenderListShadows(camera, results, true);
    EXPECT_TRUE(ops->receivesShadows(node));
    EXPECT_NE(sunPassShadows(), 0u);
    // The next list's does not: nothing is drawn for that list, whose objects receive nothing.
    RenderListShadows(camera, results, false);
    EXPECT_FALSE(ops->receivesShadows(node));
    EXPECT_EQ(sunPassShadows(), 0u);
    // The loop binds the camera's target again.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    ops->endCamera(camera);
    sun->SetCookie(nullptr);
    DestroyObjectAndFree(cookie);
}

// A list's main light culls its casters by the bounds of the objects whose light sets it leads, padded by
// 0.01: a tower beside the platform, whose shadow falls on nothing that receives, draws into the map only
// once it receives shadows itself, while one that starts 0.005 past the platform's edge draws.
TEST_F(ShadowRenderTest, AListsMainLightDrawsOnlyTheCastersReachingItsReceivers)
{
    MakePoleUnderTheSun();
    MeshRenderer& apart = MakeBox("apart", Vector3f(7, 1.5f, 0), Vector3f(0.3f, 1.5f, 0.3f));
    MeshRenderer& grazing = MakeBox("grazing", Vector3f(-5.305f, 1.5f, 0), Vector3f(0.3f, 1.5f, 0.3f));
    grazing.m_RendererFlags.receiveShadows = 0;
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const auto castersDrawn = [&](bool apartReceives, bool grazingCasts) {
        apart.m_RendererFlags.receiveShadows = apartReceives ? 1 : 0;
        apart.RefreshSceneNode();
        grazing.m_RendererFlags.castShadows = grazingCasts ? 1 : 0;
        grazing.RefreshSceneNode();
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        const uint32_t before = device.GetFrameStats().shadowCasters;
        RenderListShadows(camera, results);
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ops->endCamera(camera);
        return device.GetFrameStats().shadowCasters - before;
    };
    const uint32_t platformAndPole = castersDrawn(false, false);
    EXPECT_GT(platformAndPole, 0u);
    EXPECT_GT(castersDrawn(true, false), platformAndPole) << "the tower receives";
    EXPECT_GT(castersDrawn(false, true), platformAndPole) << "the grazing tower";
}

// A list's main light that got no map, its casters culled to none, is no longer the list's: with no other
// shadowed light the list's objects count as no receivers and break no batch for it.
TEST_F(ShadowRenderTest, AListsMainLightWithoutCastersLeavesNoReceivers)
{
    MeshRenderer& platform = MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    platform.m_RendererFlags.castShadows = 0;
    platform.RefreshSceneNode();
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    pole.m_RendererFlags.receiveShadows = 0;
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    sun->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    for (const bool poleCasts : {false, true})
    {
        pole.m_RendererFlags.castShadows = poleCasts ? 1 : 0;
        pole.RefreshSceneNode();
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        RenderListShadows(camera, results);
        EXPECT_EQ(ops->receivesShadows(node), poleCasts) << "the pole casts: " << poleCasts;
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ops->endCamera(camera);
    }
}

// A list's receiver of a light with soft shadows samples them soft only where the list allows soft shadows:
// a build without them, or a hard-only level, draws the SHADOWS_SOFT variant nowhere.
TEST_F(ShadowRenderTest, AListsReceiversSampleSoftShadowsOnlyWhereTheListAllowsThem)
{
    quality->GetCurrentForWrite().pixelLightCount = 4;
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 10, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsSoft);
    spot->SetRenderMode(kLightRenderModeImportant);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    BuildSettings* build = ObjectProduce<BuildSettings>();
    SetGameManager(kBuildSettingsSlot, build);
    const ForwardLightingOps* ops = GetForwardLightingOps();
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    const uint32_t kShadowBits[2] = {1u << (kKeywordShadowsDepth - kKeywordShadowsDepth),
        (1u << (kKeywordShadowsDepth - kKeywordShadowsDepth)) | (1u << (kKeywordShadowsSoft - kKeywordShadowsDepth))};
    const struct
    {
        bool buildSoft;
        int32_t levelShadows;
        bool soft;
    } cases[] = {{true, 2, true}, {false, 2, false}, {true, 1, false}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "build soft " << k.buildSoft << ", level shadows " << k.levelShadows);
        build->hasSoftShadows = k.buildSoft;
        quality->GetCurrentForWrite().shadows = k.levelShadows;
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        RenderListShadows(camera, results);
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(4096);
        const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
        const ObjectLightBlock& block = *reinterpret_cast<const ObjectLightBlock*>(lightSets.data() + set);
        int32_t spotIndex = -1;
        for (int32_t i = 0; i < block.pixelCount; ++i)
            if (block.GetLights()[i]->lightData == &spot->GetLightData())
                spotIndex = i;
        ASSERT_GE(spotIndex, 0);
        keywords.Reset();
        ops->setupAddPass(node, lightSets.data() + set, spotIndex, globals, RectInt{0, 0, 64, 64}, true, 64);
        EXPECT_EQ(ShadowKeywordBits(keywords), kShadowBits[k.soft ? 1 : 0]);
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ops->endCamera(camera);
    }
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(build);
}

// A point light's events name its faces one bit each, all six around the whole cube; a spot light's its one
// view (bit 10) throughout. Targets are switched to without loading what they held.
TEST_F(ShadowRenderTest, PointAndSpotCommandBuffersRunWithTheirFaceAndViewMasks)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    GetGraphicsCaps().maxCubeMapSize = 1024;
    for (LightType type : {kLightPoint, kLightSpot})
    {
        SCOPED_TRACE(type);
        void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
        light->m_Type = type;
        light->m_Range = 20.0f;
        light->m_SpotCotangent = 1.0f;
        Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
        InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
        ActiveLight active;
        active.lightData = light;
        ShadowCullData cull;
        cull.nearClip = 0.3f;
        cull.shadowDistance = 50.0f;
        cull.pixelWidth = cull.pixelHeight = 64.0f;
        ShadowedLight shadowed;
        shadowed.casters.push_back(pole.GetSceneHandle());
        shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment());
        ASSERT_NE(header, nullptr);
        LightEvents expected;
        if (type == kLightPoint)
        {
            expected.push_back({kLightEventBeforeShadowMap, 63u});
            for (uint32_t face = 0; face < 6; ++face)
            {
                expected.push_back({kLightEventBeforeShadowMapPass, 1u << face});
                expected.push_back({kLightEventAfterShadowMapPass, 1u << face});
            }
            expected.push_back({kLightEventAfterShadowMap, 63u});
        }
        else
            expected = {{kLightEventBeforeShadowMap, 1024u}, {kLightEventBeforeShadowMapPass, 1024u}, {kLightEventAfterShadowMapPass, 1024u},
                {kLightEventAfterShadowMap, 1024u}};
        {
            LightEventScope events;
            device.targetFlags.clear();
            device.casterJobs.clear();
            ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, GetShadowEnvironment());
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(s_LightEvents, expected);
            // The pole's record goes to the device's job executor once per face, or once for the view.
            std::vector<std::pair<int32_t, int32_t>> jobs;
            for (int32_t pass = 0; pass < (type == kLightPoint ? 6 : 1); ++pass)
                jobs.push_back({pass, 1});
            EXPECT_EQ(device.casterJobs, jobs);
            // Each face or view is cleared as it becomes the target: nothing of it is loaded.
            EXPECT_EQ(device.targetFlags, std::vector<uint32_t>(type == kLightPoint ? 6 : 1, 3u));
            RenderTextureSetActive(nullptr, 0, -1, 0, 0);
            ReleaseShadowMapTexture(device, map);
        }
        {
            // The caller's switch flags join the shadow map's own on every target.
            device.targetFlags.clear();
            ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, GetShadowEnvironment(), kRTSwitchResolveStaying);
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(device.targetFlags, std::vector<uint32_t>(type == kLightPoint ? 6 : 1, 11u));
            RenderTextureSetActive(nullptr, 0, -1, 0, 0);
            ReleaseShadowMapTexture(device, map);
        }
        header->Release();
        active.lightData = nullptr;
        light->Release();
    }
}

// A device that cannot render into cube maps gives a point light no map, and says nothing about it.
TEST_F(ShadowRenderTest, APointLightOnADeviceWithoutCubeTargetsGetsNoMapQuietly)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.maxCubeMapSize = 1024;
    caps.hasRenderToCubemap = 0;
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightPoint;
    light->m_Range = 20.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
    LogCapture log;
    EXPECT_FALSE(GetShadowEnvironment().renderToCubeDepth);
    EXPECT_EQ(PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment()), nullptr);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(light->GetRefCount(), 1);
    active.lightData = nullptr;
    light->Release();
}

// A point light's casters draw into its cube faces with the winding inverted, a spot light's with the
// normal one, whatever the caller's was; the caller's comes back afterwards.
TEST_F(ShadowRenderTest, PointLightCastersDrawWithTheWindingInverted)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    GetGraphicsCaps().maxCubeMapSize = 1024;
    struct Case
    {
        LightType type;
        bool callerWinding;
    };
    for (const Case& c : {Case{kLightPoint, false}, Case{kLightPoint, true}, Case{kLightSpot, false}, Case{kLightSpot, true}})
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", caller's winding " << c.callerWinding);
        void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
        light->m_Type = c.type;
        light->m_Range = 20.0f;
        light->m_SpotCotangent = 1.0f;
        Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
        InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
        ActiveLight active;
        active.lightData = light;
        ShadowCullData cull;
        cull.nearClip = 0.3f;
        cull.shadowDistance = 50.0f;
        cull.pixelWidth = cull.pixelHeight = 64.0f;
        ShadowedLight shadowed;
        shadowed.casters.push_back(pole.GetSceneHandle());
        shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment());
        ASSERT_NE(header, nullptr);
        device.SetUserBackfaceMode(c.callerWinding);
        s_CasterWindings.clear();
        s_WatchWinding = true;
        ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, GetShadowEnvironment());
        s_WatchWinding = false;
        ASSERT_NE(map, nullptr);
        ASSERT_FALSE(s_CasterWindings.empty());
        EXPECT_EQ(s_CasterWindings, std::vector<bool>(s_CasterWindings.size(), c.type == kLightPoint));
        EXPECT_EQ(device.GetUserBackfaceMode(), c.callerWinding);
        device.SetUserBackfaceMode(false);
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ReleaseShadowMapTexture(device, map);
        header->Release();
        active.lightData = nullptr;
        light->Release();
    }
}

// A device whose depth runs reversed has its maps drawn and read that way: the light's record takes the
// device's flag, and a spot light's casters are pushed away from the light in its depth, not towards it.
TEST_F(ShadowRenderTest, ADeviceWithReversedDepthHasItsShadowsProjectedReversed)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    int32_t biasIndex = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_LightShadowBias", &biasIndex));
    for (const bool reversed : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "reversed " << reversed);
        device.m_UsesReverseZ = reversed;
        const ShadowEnvironment env = GetShadowEnvironment();
        EXPECT_EQ(env.reversedDepth, reversed);
        void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
        light->m_Type = kLightSpot;
        light->m_Range = 20.0f;
        light->m_SpotCotangent = 1.0f;
        light->m_Shadows.m_Bias = 0.05f;
        Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
        InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
        ActiveLight active;
        active.lightData = light;
        ShadowCullData cull;
        cull.nearClip = 0.3f;
        cull.shadowDistance = 50.0f;
        cull.pixelWidth = cull.pixelHeight = 64.0f;
        ShadowedLight shadowed;
        shadowed.casters.push_back(pole.GetSceneHandle());
        shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), env);
        ASSERT_NE(header, nullptr);
        ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, env);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(header->reversedDepth, reversed);
        const float clipBias = env.clipDepthMinusOneToOne ? 0.1f : 0.05f;
        EXPECT_FLOAT_EQ(device.GetBuiltinVector(biasIndex).x, reversed ? -clipBias : clipBias);
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ReleaseShadowMapTexture(device, map);
        header->Release();
        active.lightData = nullptr;
        light->Release();
    }
    device.m_UsesReverseZ = false;
}

// Each caster job draws with its own copy of the loop's context, taken as its pass begins: the loop's values
// as they stand, its keywords, outside the command buffer the loop is in. What the casters change of it
// (a fade keyword the pole does not draw with) stays in the copy.
TEST_F(ShadowRenderTest, CasterJobsDrawWithTheirOwnCopyOfThePassContext)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightSpot;
    light->m_Range = 20.0f;
    light->m_SpotCotangent = 1.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment());
    ASSERT_NE(header, nullptr);

    ShaderPropertyNameInit(s_WatchedValue, "_CasterContextProbe");
    globals.SetFloat(s_WatchedValue, 0, 0.75f);
    keywords.Enable(kKeywordLODFadePercentage);
    ShaderPassContext& context = GetDefaultPassContext();
    const bool executing = context.executingCommandBuffer;
    context.executingCommandBuffer = true;
    s_CasterKeywords = &keywords;
    s_WatchContexts = true;
    s_CasterContexts.clear();
    ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, GetShadowEnvironment());
    s_WatchContexts = false;
    s_CasterKeywords = nullptr;
    const bool executingAfter = context.executingCommandBuffer;
    context.executingCommandBuffer = executing;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(s_CasterContexts.size(), 1u);
    EXPECT_NE(s_CasterContexts[0].values, &globals);
    EXPECT_EQ(s_CasterContexts[0].watchedValue, 0.75f);
    EXPECT_FALSE(s_CasterContexts[0].fadeKeyword);
    EXPECT_FALSE(s_CasterContexts[0].executingCommandBuffer);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordLODFadePercentage)) << "the loop's keywords come back as they were";
    EXPECT_TRUE(executingAfter);
    keywords.Disable(kKeywordLODFadePercentage);
    // A drawn pass leaves its context without the instancing variant, whatever it came in with.
    keywords.Enable(kKeywordInstancingOn);
    EXPECT_EQ(DrawShadowCasters(0, *header, header->casterRecords.data(), static_cast<int32_t>(header->casterRecords.size()), nullptr, device, globals,
                  keywords, true),
        1);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordInstancingOn));
    keywords.Disable(kKeywordInstancingOn);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    ReleaseShadowMapTexture(device, map);
    header->Release();
    active.lightData = nullptr;
    light->Release();
}

// Renderer kinds without normals (5 to 8) draw without the normal offset: a trail between two meshes of one
// material ends their batch, takes its own pass with the bias's normal part off, and the mesh after it has
// the full bias back, in a pass of its own again.
TEST_F(ShadowRenderTest, CastersWithoutNormalsDrawWithoutTheNormalBias)
{
    const float depths[3] = {0.2f, 0.5f, 0.8f};
    ShadowMapJobHeader* header = PrepareThreePoles(depths);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->casterRecords.size(), 3u);
    for (size_t i = 0; i < header->casterQueue.GetNodeCount(); ++i)
        if (RenderNode& node = header->casterQueue.GetNode(i); std::fabs(node.worldBounds.m_Center.z - depths[1]) < 1e-4f)
            node.rendererFlags.type = kRendererTrail;

    int32_t biasIndex = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_LightShadowBias", &biasIndex));
    SetBuiltinVectorValue(device, biasIndex, Vector4f(0.05f, 1.0f, 0.4f, 0.25f));
    s_WatchBiasIndex = biasIndex;
    s_CasterBiases.clear();
    const int32_t drawn = DrawShadowCasters(0, *header, header->casterRecords.data(), static_cast<int32_t>(header->casterRecords.size()), nullptr,
        device, globals, keywords, true);
    s_WatchBiasIndex = -1;
    EXPECT_EQ(drawn, 3);
    ASSERT_EQ(s_CasterBiases.size(), 3u) << "a pass for each change of the normals state";
    const float normalParts[3] = {0.4f, 0.0f, 0.4f};
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(s_CasterBiases[i].x, 0.05f) << i;
        EXPECT_FLOAT_EQ(s_CasterBiases[i].y, 1.0f) << i;
        EXPECT_FLOAT_EQ(s_CasterBiases[i].z, normalParts[i]) << i;
        EXPECT_FLOAT_EQ(s_CasterBiases[i].w, 0.25f) << i;
    }
    header->Release();
}

// A caster pass that cannot be applied leaves the casters that would have joined its batch undrawn: they
// do not try the same pass again, one by one.
int32_t s_FailedCasterPasses = 0;
bool FailPass(int32_t, int32_t, GfxDevice&, const ShaderPropertySheet&)
{
    ++s_FailedCasterPasses;
    return false;
}
const RenderMaterialOps kFailingCasterMaterials = {&QueueOf, &CasterPasses, &FailPass, nullptr};
TEST_F(ShadowRenderTest, CastersOfAPassThatCannotBeAppliedDoNotTryItAgain)
{
    ShadowMapJobHeader* header = PrepareThreePoles({0.2f, 0.5f, 0.8f});
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->casterRecords.size(), 3u);
    const uint32_t casters = device.GetFrameStats().shadowCasters;
    s_FailedCasterPasses = 0;
    SetRenderMaterialOps(&kFailingCasterMaterials);
    const int32_t drawn = DrawShadowCasters(0, *header, header->casterRecords.data(), static_cast<int32_t>(header->casterRecords.size()), nullptr,
        device, globals, keywords, true);
    SetRenderMaterialOps(&kCasterMaterials);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(s_FailedCasterPasses, 1);
    EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 3u) << "every selected entry still counts";
    header->Release();
}

namespace
{
struct BusyWorkers
{
    std::atomic<int32_t> started{0};
    std::atomic<bool> release{false};
};
void HoldWorker(void* userData)
{
    BusyWorkers& busy = *static_cast<BusyWorkers*>(userData);
    busy.started.fetch_add(1);
    while (!busy.release.load())
        std::this_thread::yield();
}
} // namespace

// With every worker busy, the point light's projection job is still waiting when its map is drawn: the
// map's events must follow the light, not what the job has yet to write into the header.
TEST_F(ShadowRenderTest, AMapsEventsFollowTheLightWhileItsProjectionJobWaits)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    GetGraphicsCaps().maxCubeMapSize = 1024;
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(1);
    const int32_t workers = GetJobQueueWorkerCount();
    BusyWorkers busy;
    std::vector<JobCompletionFence> holds(static_cast<size_t>(workers));
    // The workers go back to work, and an own job system away, however the test ends.
    struct LetGo
    {
        BusyWorkers& busy;
        std::vector<JobCompletionFence>& holds;
        bool ownJobSystem;
        ~LetGo()
        {
            busy.release.store(true);
            for (JobCompletionFence& hold : holds)
                SyncFence(hold);
            if (ownJobSystem)
                ShutdownJobSystem();
        }
    } letGo{busy, holds, ownJobSystem};
    for (JobCompletionFence& hold : holds)
        ASSERT_TRUE(ScheduleJob(hold, &HoldWorker, &busy, kJobReleaseImmediately));
    while (busy.started.load() < workers)
        std::this_thread::yield();

    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightPoint;
    light->m_Range = 20.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment());
    ASSERT_NE(header, nullptr);
    {
        LightEventScope events;
        ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, GetShadowEnvironment());
        ASSERT_NE(map, nullptr);
        ASSERT_FALSE(s_LightEvents.empty());
        EXPECT_EQ(s_LightEvents.front(), LightEvents::value_type({kLightEventBeforeShadowMap, 63u}));
        EXPECT_EQ(s_LightEvents.back(), LightEvents::value_type({kLightEventAfterShadowMap, 63u}));
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ReleaseShadowMapTexture(device, map);
    }
    header->Release();
    active.lightData = nullptr;
    light->Release();
}

namespace
{
// The stand-in headset as the current VR device, rendering stereo.
class StereoShadowMaskTest : public ShadowRenderTest
{
protected:
    void SetUp() override
    {
        ShadowRenderTest::SetUp();
        StandInHeadsetReset();
        StandInHeadset().tracking = false;
        StandInHeadsetFillDescriptor(&descriptor, "headset");
        vr = new VRDevice(&descriptor);
        SetCurrentVRDevice(vr);
        ASSERT_TRUE(vr->Initialize(true));
        vr->FrameBegin();
    }
    void TearDown() override
    {
        vr->Shutdown();
        SetCurrentVRDevice(nullptr);
        delete vr;
        ShadowRenderTest::TearDown();
    }
    VRDeviceDescriptor descriptor;
    VRDevice* vr = nullptr;
};
} // namespace

// A stereo camera's mask is its share of the eye textures, and the cascaded map stays for the other eye.
TEST_F(StereoShadowMaskTest, AStereoCamerasMaskIsItsShareOfTheEyeTexturesAndKeepsTheMap)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Camera& camera = MakeCamera();
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    ASSERT_TRUE(camera.IsStereoEnabled());
    ShadowMapTexture* map = AcquireShadowMapTexture(device, 16, 16, 0, false, false);
    ASSERT_NE(map, nullptr);
    const RenderTextureDesc eye = vr->GetEyeTextureDescriptor();
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet keywords = context.keywords;
    RenderNodeQueue queue;
    ShadowMapTexture* mask = CollectScreenspaceShadows(camera, nullptr, map, kLightShadowsHard, 0, context, device, ShadowEnvironment(), queue);
    context.keywords = keywords;
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, (eye.width + 1) / 2);
    EXPECT_EQ(mask->height, eye.height);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 2) << "the cascaded map is kept";
    ReleaseShadowMapTexture(device, mask);
    ReleaseShadowMapTexture(device, map);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// Side by side, each eye draws its own half of the screen alone; instanced, one rectangle carries both
// eyes' rays; outside single-pass stereo one rectangle.
TEST_F(StereoShadowMaskTest, SinglePassEyesDrawTheirOwnMaskRectangles)
{
    Camera& camera = MakeCamera();
    struct Case
    {
        bool stereo;
        int32_t mode;
        int32_t draws, eyeMasks, savedStereo;
    } cases[] = {{true, 1, 2, 3, 1}, {true, 2, 1, 0, 1}, {true, 0, 1, 0, 0}, {false, 1, 1, 0, 0}};
    for (const Case& c : cases)
    {
        device.SetSinglePassStereo(c.mode);
        device.ClearLog();
        DrawScreenspaceShadowRects(camera, device, c.stereo, 1);
        EXPECT_EQ(device.Count("DrawBuffers"), c.draws) << c.stereo << c.mode;
        // Side by side: the left eye alone, the right eye alone, then both again.
        EXPECT_EQ(device.Count("SetActiveStereoEyes"), c.eyeMasks) << c.stereo << c.mode;
        EXPECT_EQ(device.GetActiveStereoEyes(), 3u);
        EXPECT_EQ(device.Count("SaveStereoConstants"), c.savedStereo) << c.stereo << c.mode;
        EXPECT_EQ(device.Count("RestoreStereoConstants"), c.savedStereo) << c.stereo << c.mode;
        device.SetSinglePassStereo(0);
    }
}

namespace
{
std::vector<uint32_t> s_EyeCasters;
void CountSunCasters(CullingResults& results)
{
    CullingResultsWaitForJobs(results);
    s_EyeCasters.push_back(results.shadowRecords.empty() ? 0u : results.shadowRecords[0].lists[kVisibleListDynamic].count);
}
// Counts each eye's casters instead of rendering it.
struct CountSunCastersPerEye : Camera::PerformEyeRenderFunction
{
    void operator()(Camera*, CullingResults* results, uint32_t) override { CountSunCasters(*results); }
};
} // namespace

// A multi-pass pair's second eye draws with the first eye's maps: their casters come from the one culling
// that holds both eyes' views, so a caster that only the second eye sees is in them.
// A stereo camera's deferred light keeps the map it drew in the camera's cache though no leftover
// receives shadows: the light's second draw (the other eye's) finds it there.
TEST_F(StereoShadowMaskTest, AStereoCamerasDeferredLightKeepsItsMap)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(camera.IsStereoEnabled());
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathLegacyDeferred;
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 1);
    deferred->prepareShadows(camera, nullptr, false);
    ShaderKeywordSet keywords;
    for (int32_t draw = 0; draw < 2; ++draw)
    {
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        EXPECT_TRUE(deferred->setupShadows(camera, lights[0], *material, keywords));
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, draw == 0 ? 1u : 0u) << draw;
        deferred->finishLight(lights[0]);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1) << draw;
    }
    ops->endCamera(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A multi-pass pair lit from one culling: the first eye's lights pass draws the sun's map and leaves it in
// the camera's cache; the second eye's draws none and lights the sun through its own mask of that map.
TEST_F(StereoShadowMaskTest, TheSecondEyesLightsPassTakesTheSunsMapFromTheFirstEye)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(CameraRendersEyesFromOneCull(camera));
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    // One eye's render: the casters its lights pass drew, and whether the sun was lit through a mask.
    const auto eye = [&](bool keep) {
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        camera.m_KeepsShadowMaps = keep;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        EXPECT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 1);
        deferred->prepareShadows(camera, nullptr, false);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        ShaderKeywordSet lightKeywords;
        const bool lit = deferred->setupShadows(camera, lights[0], *material, lightKeywords) && lightKeywords.IsEnabled(kKeywordShadowsScreen);
        deferred->finishLight(lights[0]);
        const uint32_t drawn = device.GetFrameStats().shadowCasters - casters;
        deferred->releaseShadows(camera);
        ops->endCamera(camera);
        camera.m_KeepsShadowMaps = false;
        return std::pair{drawn, lit};
    };
    EXPECT_EQ(eye(true), (std::pair{2u, true}));
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1) << "the first eye keeps the map; its mask went back";
    EXPECT_EQ(eye(false), (std::pair{0u, true})) << "the second eye draws no map";
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// The records of the maps the first eye's lights pass kept outlive its path's end: the second eye's lights
// pass draws every light shadowed from the kept maps and draws no map again.
TEST_F(StereoShadowMaskTest, TheSecondEyesLightsPassTakesEveryKeptMapAfterTheFirstEyesPathEnds)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun();
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(CameraRendersEyesFromOneCull(camera));
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    // One eye's render: the casters its lights pass drew, and how many of its lights were shadowed.
    const auto eye = [&](bool keep) {
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        camera.m_KeepsShadowMaps = keep;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        EXPECT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
        deferred->prepareShadows(camera, nullptr, false);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        int32_t lit = 0;
        for (const int32_t i : {1, 0})
        {
            ShaderKeywordSet lightKeywords;
            lit += deferred->setupShadows(camera, lights[i], *material, lightKeywords) ? 1 : 0;
            deferred->finishLight(lights[i]);
        }
        const uint32_t drawn = device.GetFrameStats().shadowCasters - casters;
        deferred->releaseShadows(camera);
        ops->endCamera(camera);
        camera.m_KeepsShadowMaps = false;
        return std::pair{drawn, lit};
    };
    const auto [firstDrawn, firstLit] = eye(true);
    EXPECT_GT(firstDrawn, 0u);
    EXPECT_EQ(firstLit, 2);
    EXPECT_EQ(eye(false), (std::pair{0u, 2})) << "the second eye draws no map";
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

TEST_F(StereoShadowMaskTest, TheKeptMapsHoldCastersOnlyTheSecondEyeSees)
{
    Camera& camera = MakeCamera();
    // Shining along the view: a caster must lie behind the shadow distance's rectangle.
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.1305262f, 0, 0, 0.9914449f));
    sun->SetShadowType(kLightShadowsHard);
    Plane rightEye[6];
    ExtractFrustumPlanes(MultiplyMatrices(vr->GetEyeProjectionMatrix(camera, 1), vr->GetEyeViewMatrix(camera, 1)), rightEye);
    const Camera::SavedMatrices own = camera.SaveMatrices();
    camera.SetWorldToCameraMatrix(vr->GetEyeViewMatrix(camera, 0));
    camera.SetProjectionMatrix(vr->GetEyeProjectionMatrix(camera, 0));
    const float shadowDistance = GetShadowEnvironment().shadowDistance;
    ShadowCullData leftCull;
    BuildShadowCullData(camera, shadowDistance, false, leftCull);
    ActiveLight light;
    light.lightData = const_cast<SharedLightData*>(&sun->GetLightData());
    SceneCullingParameters leftVolume;
    ShadowedLight unused;
    SetupShadowCasterCulling(light, leftCull, leftVolume, unused);
    // Beside the view, where the right eye sees past the left eye's caster volume.
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Vector3f extent(0.002f, 0.002f, 0.002f);
    std::optional<Vector3f> edge;
    // Just short of the shadow distance, where the volume is hardly wider than the eye's view.
    const float depth = shadowDistance - 0.1f;
    for (float x = -depth; x <= depth && !edge; x += 0.002f)
    {
        const AABB box(cameraToWorld.MultiplyPoint3(Vector3f(x, 0, -depth)), extent);
        if (AABBInsidePlanes(box, rightEye, 6) && !AABBInsidePlanes(box, leftVolume.planes, leftVolume.planeCount))
            edge = box.m_Center;
    }
    ASSERT_TRUE(edge.has_value());
    MakeBox("edge", *edge, extent);
    Renderer::UpdateSceneTransforms();

    // Culled with the left eye's own view, the caster is not the sun's.
    {
        CullingResults results;
        CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
        s_EyeCasters.clear();
        CountSunCasters(results);
        EXPECT_EQ(s_EyeCasters, std::vector<uint32_t>{0u});
    }
    camera.RestoreMatrices(own);
    // Two eyes drawn one after the other from one culling (an eye culled on its own is the camera's only one).
    ASSERT_TRUE(CameraRendersEyesFromOneCull(camera));
    ASSERT_EQ(CameraGetSinglePassStereoMode(camera), 0);
    s_EyeCasters.clear();
    CountSunCastersPerEye countPerEye;
    CameraRenderStereo(camera, 4, kCullEvenIfCameraIsDisabled, countPerEye);
    EXPECT_EQ(s_EyeCasters, (std::vector<uint32_t>{1u, 1u}));
}

// Both eyes lit from one culling: a deferred light's map is drawn from the culling's view, the eye's own
// view comes back, and the map stays for the other eye though no forward object receives it.
TEST_F(StereoShadowMaskTest, ADeferredLightsMapIsDrawnFromTheCullingViewAndKept)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    MakePoleUnderTheSun();
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(CameraRendersEyesFromOneCull(camera));
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathDeferred;
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
    deferred->prepareShadows(camera, nullptr, false);

    const Matrix4x4f cullView = results.cullingView;
    const Matrix4x4f eyeView = vr->GetEyeViewMatrix(camera, 0);
    camera.SetWorldToCameraMatrix(eyeView);
    const int32_t inUse = GetTemporaryRenderTexturePool().GetInUseCount();
    s_WatchViewOf = &camera;
    s_CasterViews.clear();
    ShaderKeywordSet lightKeywords;
    EXPECT_TRUE(deferred->setupShadows(camera, lights[1], *material, lightKeywords));
    s_WatchViewOf = nullptr;
    const auto same = [](const Matrix4x4f& a, const Matrix4x4f& b) {
        for (int32_t i = 0; i < 16; ++i)
            if (std::fabs(a.m_Data[i] - b.m_Data[i]) > 1e-4f)
                return false;
        return true;
    };
    ASSERT_FALSE(same(cullView, eyeView));
    ASSERT_FALSE(s_CasterViews.empty());
    for (const Matrix4x4f& view : s_CasterViews)
        EXPECT_TRUE(same(view, cullView));
    EXPECT_TRUE(same(camera.GetWorldToCameraMatrix(), eyeView));
    deferred->finishLight(lights[1]);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), inUse + 1) << "the map stays for the other eye";
    ops->endCamera(camera);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// Both eyes of a forward camera lit from one culling share its lights' maps: the sun's and a spot light's
// are drawn from the view their casters were culled from, and the eye's own view comes back.
TEST_F(StereoShadowMaskTest, AForwardCamerasMapsAreDrawnFromTheCullingView)
{
    MakePoleUnderTheSun();
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(CameraRendersEyesFromOneCull(camera));
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    ASSERT_EQ(results.renderingPath, kRenderingPathForward);
    ops->beginCamera(camera, results);
    const Matrix4x4f cullView = results.cullingView;
    const Matrix4x4f eyeView = vr->GetEyeViewMatrix(camera, 0);
    camera.SetWorldToCameraMatrix(eyeView);
    const auto same = [](const Matrix4x4f& a, const Matrix4x4f& b) {
        for (int32_t i = 0; i < 16; ++i)
            if (std::fabs(a.m_Data[i] - b.m_Data[i]) > 1e-4f)
                return false;
        return true;
    };
    ASSERT_FALSE(same(cullView, eyeView));
    s_WatchViewOf = &camera;
    s_CasterViews.clear();
    const uint32_t casters = device.GetFrameStats().shadowCasters;
    RenderCameraShadows(camera, results);
    s_WatchViewOf = nullptr;
    EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 4u) << "both casters in the sun's map and the spot light's";
    ASSERT_FALSE(s_CasterViews.empty());
    for (const Matrix4x4f& view : s_CasterViews)
        EXPECT_TRUE(same(view, cullView));
    EXPECT_TRUE(same(camera.GetWorldToCameraMatrix(), eyeView));
    ops->endCamera(camera);
}

// Both eyes lit from one culling: a second directional light's map is drawn once and kept for the other
// eye, and each eye collects a mask of its own from it, given back when its light is done.
TEST_F(StereoShadowMaskTest, EachEyeCollectsItsOwnMaskOfASharedDirectionalMap)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun();
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.4f, 0.3f, 0.0f, 0.8660254f));
    moon->SetIntensity(0.25f);
    moon->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(CameraRendersEyesFromOneCull(camera));
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathDeferred;
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
    ASSERT_EQ(lights[1].type, kLightDirectional);
    deferred->prepareShadows(camera, nullptr, false);
    const ShaderPropertyName mapName = shadertest::Name("_ShadowMapTexture");
    const int32_t before = GetTemporaryRenderTexturePool().GetInUseCount();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        ShaderKeywordSet lightKeywords;
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        EXPECT_TRUE(deferred->setupShadows(camera, lights[1], *material, lightKeywords)) << eye;
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, eye == 0 ? 2u : 0u) << eye;
        EXPECT_TRUE(lightKeywords.IsEnabled(kKeywordShadowsScreen)) << eye;
        const Texture* bound = MaterialGetTexture(*material, mapName);
        ASSERT_NE(bound, nullptr);
        EXPECT_STREQ(bound->GetName(), "Screenspace ShadowMap") << eye;
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + 2) << "the shared map and this eye's mask";
        deferred->finishLight(lights[1]);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + 1) << "the map stays for the other eye";
    }
    ops->endCamera(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A sun with a cookie leads no base pass and lights its receivers in the additive passes instead; on a
// tier that takes cascades a stereo eye's additive pass reads the eye's own mask of the sun, not the
// cascaded map the cache keeps for the other eye.
TEST_F(StereoShadowMaskTest, AnAdditiveSunReadsTheEyesOwnMask)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* maskShader = ObjectProduce<Shader>();
    maskShader->SetStoredForm(shadertest::MakeForm("Test/Mask", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    maskShader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = maskShader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    quality->GetCurrentForWrite().pixelLightCount = 4;
    Texture2D* cookie = ObjectProduce<Texture2D>();
    cookie->InitTexture(64, 64, 4, 0, 1, 1);
    Light* sun = MakePoleUnderTheSun();
    sun->SetCookie(cookie);
    sun->SetRenderMode(kLightRenderModeImportant);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(camera.IsStereoEnabled());
    const ForwardLightingOps* ops = GetForwardLightingOps();
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    // Drawn for receivers found by rule, and for a list whose light sets recorded them: its record then
    // holds the eye's mask until the list gives it back.
    for (const bool fromList : {false, true})
    {
        SCOPED_TRACE(fromList ? "list" : "rule");
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        ASSERT_TRUE(ops->wantsShadowDepth(camera));
        ForwardListShadows* list = nullptr;
        if (fromList)
        {
            list = ops->beginShadowReceivers(camera, results);
            ASSERT_NE(list, nullptr);
            const uint32_t receiverSet = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
            ops->addShadowReceiver(*list, node, lightSets.data() + receiverSet, true);
            ops->renderShadows(camera, results, nullptr, 0, &maskScope);
        }
        else
            RenderCameraShadows(camera, results);
        lightSets.clear();
        const uint32_t set = ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
        ASSERT_EQ(reinterpret_cast<const ObjectLightBlock*>(lightSets.data() + set)->mainLight, nullptr);
        ASSERT_EQ(ops->pixelLightCount(lightSets.data() + set), 1);
        keywords.Reset();
        ops->setupAddPass(node, lightSets.data() + set, 0, globals, RectInt{0, 0, 64, 64}, true, 64);
        EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsScreen));
        EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsDepth));
        const int32_t index = globals.Find(shadertest::Name("_ShadowMapTexture"), kShaderPropTexture);
        ASSERT_GE(index, 0);
        const int32_t bound = globals.GetTexture(index).textureID;
        dynamic_array<Object*> textures(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
        const char* name = nullptr;
        for (Object* t : textures)
            if (static_cast<int32_t>(static_cast<RenderTexture*>(t)->GetTextureID()) == bound)
                name = static_cast<RenderTexture*>(t)->GetName();
        EXPECT_STREQ(name, "Screenspace ShadowMap");
        // Once the list is drawn the eye's mask goes back; the cache keeps the map for the other eye.
        const int32_t held = GetTemporaryRenderTexturePool().GetInUseCount();
        ops->releaseListShadows(list);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), held - 1);
        ops->endCamera(camera);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(maskShader);
    DestroyObjectAndFree(cookie);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A stereo deferred camera's lights pass collects the moon's mask for the light alone and leaves its
// cascaded map in the cache: the leftovers that take the moon as their main light read the cascades through
// a mask of their own, whether the moon leads their list or another receiver's sun does, and the list holds
// the mask until it gives it back.
TEST_F(StereoShadowMaskTest, StereoLeftoversReadAnotherDirectionalLightsCascadesThroughTheirOwnMask)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    graphics->m_ScreenSpaceShadows.m_Mode = 1;
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    // The sun leaves layer 5 to the moon.
    MakePoleUnderTheSun()->SetCullingMask(~(1u << 5));
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.4f, 0.3f, 0.0f, 0.8660254f));
    moon->SetIntensity(0.25f);
    moon->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    ASSERT_TRUE(camera.IsStereoEnabled());
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    const ShaderPropertyName mapName = shadertest::Name("_ShadowMapTexture");
    const auto boundName = [&] {
        const int32_t index = globals.Find(mapName, kShaderPropTexture);
        const int32_t bound = index >= 0 ? globals.GetTexture(index).textureID : 0;
        dynamic_array<Object*> textures(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
        for (Object* t : textures)
            if (static_cast<int32_t>(static_cast<RenderTexture*>(t)->GetTextureID()) == bound)
                return std::string(static_cast<RenderTexture*>(t)->GetName());
        return std::string();
    };
    RenderNode moonLit = {};
    moonLit.worldMatrix = Matrix4x4f::identity;
    moonLit.worldBounds = moonLit.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    moonLit.lightmapIndex = moonLit.realtimeLightmapIndex = 0xFFFF;
    moonLit.rendererFlags.receiveShadows = 1;
    moonLit.layer = 5;
    RenderNode sunLit = moonLit;
    sunLit.layer = 0;
    for (const bool sunFirst : {false, true})
    {
        SCOPED_TRACE(sunFirst ? "the sun leads the list" : "the moon leads the list");
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
        ASSERT_EQ(lights[1].type, kLightDirectional);
        const AABB receivers(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
        deferred->prepareShadows(camera, &receivers, true);
        ShaderKeywordSet lightKeywords;
        ASSERT_TRUE(deferred->setupShadows(camera, lights[1], *material, lightKeywords));
        deferred->finishLight(lights[1]);
        deferred->releaseShadows(camera);
        dynamic_array<RenderObjectEntry> leftovers(kMemTempAlloc), transparent(kMemTempAlloc);
        BuildRenderObjectEntries(camera, results, leftovers, transparent);
        ForwardListShadows* list = ops->beginShadowReceivers(camera, results);
        ASSERT_NE(list, nullptr);
        dynamic_array<uint8_t> lightSets(kMemTempAlloc);
        lightSets.reserve(4096);
        if (sunFirst)
        {
            const uint32_t sunSet = ops->selectObjectLights(sunLit, LightProbeSnapshot(), true, false, false, lightSets);
            ops->addShadowReceiver(*list, sunLit, lightSets.data() + sunSet, true);
        }
        const uint32_t set = ops->selectObjectLights(moonLit, LightProbeSnapshot(), true, false, false, lightSets);
        ops->addShadowReceiver(*list, moonLit, lightSets.data() + set, true);
        const int32_t before = GetTemporaryRenderTexturePool().GetInUseCount();
        // The mask took the device's target: the loop binds the camera's again. The sun, whose map the lights
        // pass did not draw, has it drawn for its receiver: the cache keeps the map, the eye its own mask.
        EXPECT_TRUE(ops->renderLeftoverShadows(camera, results, leftovers.data(), leftovers.size()));
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + (sunFirst ? 3 : 1));
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        SphericalHarmonicsL2 sh;
        ops->setupBasePass(moonLit, lightSets.data() + set, globals, sh, true, false);
        EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsScreen));
        EXPECT_FALSE(keywords.IsEnabled(kKeywordShadowsDepth));
        EXPECT_EQ(boundName(), "Screenspace ShadowMap");
        if (sunFirst)
        {
            const uint32_t sunSet = ops->selectObjectLights(sunLit, LightProbeSnapshot(), true, false, false, lightSets);
            ops->setupBasePass(sunLit, lightSets.data() + sunSet, globals, sh, true, false);
            EXPECT_TRUE(keywords.IsEnabled(kKeywordShadowsScreen));
            EXPECT_EQ(boundName(), "Screenspace ShadowMap");
        }
        ops->releaseListShadows(list);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + (sunFirst ? 1 : 0));
        ops->endCamera(camera);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A deferred camera's lights: the sun's map drawn with the camera's shadows, the spot light's prepared
// after the G-buffer and drawn when the light is reached; each goes on the light material with its
// keywords, the sun's through its screen-space mask whether or not the tier takes cascades.
TEST_F(ShadowRenderTest, DeferredLightsBindTheirOwnMapsOnTheLightMaterial)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    Shader* plainShader = ObjectProduce<Shader>();
    plainShader->SetStoredForm(shadertest::MakeForm("Test/PlainLights", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    plainShader->EnsureReady();
    Material* plain = ObjectProduce<Material>();
    MaterialSetShader(*plain, plainShader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun();
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathDeferred;
    const ShaderPropertyName mapName = shadertest::Name("_ShadowMapTexture");

    for (const bool cascades : {false, true})
    {
        graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = cascades;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        // Deferred shading collects over its own depth: the camera is asked for none.
        EXPECT_FALSE(ops->wantsShadowDepth(camera));
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
        ASSERT_TRUE(hasMain);
        ASSERT_EQ(lights[1].type, kLightSpot);
        // A forward leftover receives shadows: the maps stay for it.
        const AABB receivers(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
        deferred->prepareShadows(camera, &receivers, true);
        device.ClearLog();
        ShaderKeywordSet lightKeywords;
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        EXPECT_TRUE(deferred->setupShadows(camera, lights[1], *material, lightKeywords));
        // The pole and the platform into the spot light's map, as one batch.
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 2u) << cascades;
        EXPECT_EQ(device.Count("DrawBuffers"), 1) << cascades;
        EXPECT_TRUE(lightKeywords.IsEnabled(kKeywordShadowsDepth));
        const Texture* spotMap = MaterialGetTexture(*material, mapName);
        ASSERT_NE(spotMap, nullptr);
        EXPECT_STREQ(spotMap->GetName(), "Shadowmap");
        EXPECT_TRUE(deferred->setupShadows(camera, lights[0], *material, lightKeywords));
        EXPECT_TRUE(lightKeywords.IsEnabled(kKeywordShadowsScreen)) << cascades;
        EXPECT_FALSE(lightKeywords.IsEnabled(kKeywordShadowsDepth)) << cascades;
        const Texture* sunMap = MaterialGetTexture(*material, mapName);
        ASSERT_NE(sunMap, nullptr);
        EXPECT_NE(sunMap, spotMap);
        EXPECT_STREQ(sunMap->GetName(), "Screenspace ShadowMap") << cascades;
        Vector4f centre, fade;
        ASSERT_TRUE(deferred->getShadowFade(&centre, &fade));
        EXPECT_EQ(fade.x, 0.0f);
        EXPECT_GT(fade.z, 0.0f);
        // Both maps stay for the forward leftovers until the camera is done.
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 2);
        {
            // A lighting shader without a map to sample draws its lights unshadowed, quietly.
            LogCapture log;
            EXPECT_FALSE(deferred->setupShadows(camera, lights[1], *plain, lightKeywords));
            EXPECT_FALSE(lightKeywords.IsEnabled(kKeywordShadowsDepth));
            EXPECT_EQ(log.Count(), 0u);
        }
        ops->endCamera(camera);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    }

    // No leftover receives shadows: the spot light's map goes back once its light is drawn, and a second
    // draw of the light renders it again; the sun's is drawn only when the sun is.
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = false;
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
    deferred->prepareShadows(camera, nullptr, false);
    ShaderKeywordSet lightKeywords;
    for (int32_t draw = 0; draw < 2; ++draw)
    {
        device.ClearLog();
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        EXPECT_TRUE(deferred->setupShadows(camera, lights[1], *material, lightKeywords));
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 2u) << draw;
        EXPECT_EQ(device.Count("DrawBuffers"), 1) << draw;
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1) << draw;
        deferred->finishLight(lights[1]);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << draw;
    }
    ops->endCamera(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(plain);
    DestroyObjectAndFree(shader);
    DestroyObjectAndFree(plainShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A deferred camera's lights fade baked shadows by its shadow distance whether or not the quality level
// draws realtime shadows; once the camera is done no fade is left for the next one.
TEST_F(ShadowRenderTest, ADeferredCamerasShadowFadeHoldsWithShadowsOff)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    camera.SetRenderingPath(kRenderingPathDeferred);
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    Vector4f fades[2];
    for (const int32_t shadows : {1, 0})
    {
        quality->GetCurrentForWrite().shadows = shadows;
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        Vector4f centre, fade;
        ASSERT_TRUE(deferred->getShadowFade(&centre, &fade)) << shadows;
        fades[shadows] = fade;
        ops->endCamera(camera);
        EXPECT_FALSE(deferred->getShadowFade(&centre, &fade)) << shadows;
    }
    EXPECT_FLOAT_EQ(fades[1].y, camera.GetFarClipPlane() / 50.0f);
    EXPECT_GT(fades[1].z, 0.0f);
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(fades[0][k], fades[1][k]) << k;
}

// A deferred camera draws no map before its G-buffer, only its shadow facts and fade: its sun's casters
// are culled by the receivers the G-buffer found, and the sun's map, with its shadow events, is drawn when
// the lights pass reaches the sun. Both deferred paths alike.
TEST_F(ShadowRenderTest, ADeferredCamerasSunIsCulledByItsReceiversAndDrawnInItsLightsPass)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun();
    // Beside the platform: the sun shines along the platform's z, so this box's shadow never reaches it.
    MakeBox("aside", Vector3f(7, 1, 0), Vector3f(0.5f, 0.5f, 0.5f));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    // The platform's bounds, padded, as the G-buffer hands them on.
    const AABB receivers(Vector3f(0, 0, 0), Vector3f(5.01f, 0.21f, 5.01f));
    struct Case
    {
        int32_t path;
        bool bounded;
        uint32_t casters;
    };
    for (const Case& k : {Case{kRenderingPathDeferred, true, 2u}, Case{kRenderingPathDeferred, false, 3u}, Case{kRenderingPathLegacyDeferred, true, 2u},
             Case{kRenderingPathLegacyDeferred, false, 3u}})
    {
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = k.path;
        LightEventScope events;
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        EXPECT_TRUE(s_LightEvents.empty()) << k.path << k.bounded;
        EXPECT_EQ(device.GetFrameStats().shadowCasters, casters) << k.path << k.bounded;
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << k.path << k.bounded;
        Vector4f centre, fade;
        EXPECT_TRUE(deferred->getShadowFade(&centre, &fade)) << k.path << k.bounded;
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 1);
        ASSERT_TRUE(hasMain);
        // After the G-buffer: the casters are culled, nothing is drawn yet.
        deferred->prepareShadows(camera, k.bounded ? &receivers : nullptr, false);
        EXPECT_TRUE(s_LightEvents.empty()) << k.path << k.bounded;
        ShaderKeywordSet lightKeywords;
        EXPECT_TRUE(deferred->setupShadows(camera, lights[0], *material, lightKeywords)) << k.path << k.bounded;
        ASSERT_FALSE(s_LightEvents.empty()) << k.path << k.bounded;
        EXPECT_EQ(s_LightEvents.front(), LightEvents::value_type({kLightEventBeforeShadowMap, 960u})) << k.path << k.bounded;
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, k.casters) << k.path << k.bounded;
        EXPECT_TRUE(lightKeywords.IsEnabled(kKeywordShadowsScreen)) << k.path << k.bounded;
        // No leftover receives shadows: the mask goes back with the light.
        deferred->finishLight(lights[0]);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << k.path << k.bounded;
        ops->endCamera(camera);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

namespace
{
// The camera's events and its lights' events in the order a frame raises them.
const CommandBufferEventLists* s_FrameCameraLists = nullptr;
std::vector<std::string> s_FrameEvents;
void NoteFrameEvent(CommandBufferEventLists& lists, int32_t event, uint32_t, ShaderPassContext&, ShaderPropertySheet&, RenderNodeQueue&)
{
    s_FrameEvents.push_back((&lists == s_FrameCameraLists ? "camera " : "light ") + std::to_string(event));
}
void KeepFrameLists(CommandBufferEventLists&) {}
void DestroyNoFrameLists(CommandBufferEventLists*) {}
const CommandBufferEventOps kNoteFrameEvents = {&NoteFrameEvent, &KeepFrameLists, &DestroyNoFrameLists, nullptr, nullptr};
} // namespace

// In a whole frame of either deferred path the sun's map, its shadow events with it, is drawn in the
// lights pass: after the G-buffer's events, between the lighting events. These objects have no deferred
// pass and are drawn forward: on a tier with cascades they read the sun's mask, which stays for them; on
// one without, the mask goes back with the sun and their loop draws the map again for them.
TEST_F(ShadowRenderTest, ADeferredFramesSunDrawsItsMapInsideItsLightsPass)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasDeferredShading = caps.hasDeferredLighting = 1;
    caps.simultaneousRenderTargets = 4;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    const auto makeShader = [](const char* name) {
        Shader* shader = ObjectProduce<Shader>();
        shader->SetStoredForm(shadertest::MakeForm(name, {{shadertest::PassSpec(), shadertest::PassSpec()}},
                                  {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
            dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        return shader;
    };
    Shader* shading = makeShader("Hidden/Internal-DeferredShading");
    Shader* legacy = makeShader("Hidden/Internal-PrePassLighting");
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_Deferred.m_Mode = graphics->m_LegacyDeferred.m_Mode = 1;
    graphics->m_Deferred.m_Shader = shading->GetInstanceID();
    graphics->m_LegacyDeferred.m_Shader = legacy->GetInstanceID();
    graphics->m_DeferredReflections.m_Mode = 0;
    graphics->m_ScreenSpaceShadows.m_Shader = shading->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    quality->GetCurrentForWrite().shadowCascades = 2;
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    static int32_t cameraLists = 0;
    camera.m_CommandBuffers = reinterpret_cast<CommandBufferEventLists*>(&cameraLists);
    s_FrameCameraLists = camera.m_CommandBuffers;
    const CommandBufferEventOps* previous = GetCommandBufferEventOps();
    SetCommandBufferEventOps(&kNoteFrameEvents);
    for (const int32_t path : {kRenderingPathDeferred, kRenderingPathLegacyDeferred})
        for (const bool cascades : {false, true})
        {
            graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = cascades;
            camera.SetRenderingPath(path);
            s_FrameEvents.clear();
            GetRenderManager().RenderCameras(0);
            const std::string seen = ::testing::PrintToString(s_FrameEvents);
            const auto at = [](const char* event) {
                return static_cast<size_t>(std::find(s_FrameEvents.begin(), s_FrameEvents.end(), event) - s_FrameEvents.begin());
            };
            ASSERT_LT(at("camera 7"), s_FrameEvents.size()) << path << cascades << seen;
            const std::vector<std::string> lit(s_FrameEvents.begin(), s_FrameEvents.begin() + static_cast<std::ptrdiff_t>(at("camera 7")) + 1);
            // The G-buffer, then in the lights pass the map (one pass per cascade) and its mask.
            std::vector<std::string> expected = {"camera 4", "camera 5", "camera 6", "light 0"};
            for (int32_t k = 0; k < (cascades ? 2 : 1); ++k)
                expected.insert(expected.end(), {"light 4", "light 5"});
            expected.insert(expected.end(), {"light 1", "light 2", "light 3", "camera 7"});
            EXPECT_EQ(lit, expected) << path << cascades << seen;
            EXPECT_EQ(std::count(s_FrameEvents.begin(), s_FrameEvents.end(), "light 0"), cascades ? 1 : 2) << path << cascades << seen;
        }
    SetCommandBufferEventOps(previous);
    camera.m_CommandBuffers = nullptr;
    s_FrameCameraLists = nullptr;
    GetTemporaryRenderTexturePool().ReleaseAll();
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shading);
    DestroyObjectAndFree(legacy);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A second shadowed directional light is lit through a mask of its own, collected from the map drawn for
// it, as the sun is (its cascades past the first are read only by the mask). The mask stays for a forward
// leftover, which reads it as a mask, only on a tier that takes cascades; otherwise it goes back once the
// light is drawn, and the leftovers have the light's single map drawn again for them.
TEST_F(ShadowRenderTest, EveryDeferredDirectionalLightIsLitThroughItsOwnMask)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    // The sun leaves layer 5 to the moon: an object there takes the moon as its main light.
    MakePoleUnderTheSun()->SetCullingMask(~(1u << 5));
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.4f, 0.3f, 0.0f, 0.8660254f));
    moon->SetIntensity(0.25f);
    moon->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathDeferred;
    const ShaderPropertyName mapName = shadertest::Name("_ShadowMapTexture");
    const AABB receivers(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
    struct Case
    {
        bool cascades, leftovers, kept;
    };
    for (const Case& k : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false}, Case{true, true, true}})
    {
        graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = k.cascades;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
        ASSERT_TRUE(hasMain);
        ASSERT_EQ(lights[1].type, kLightDirectional);
        deferred->prepareShadows(camera, k.leftovers ? &receivers : nullptr, k.leftovers);
        const int32_t before = GetTemporaryRenderTexturePool().GetInUseCount();
        ShaderKeywordSet lightKeywords;
        EXPECT_TRUE(deferred->setupShadows(camera, lights[1], *material, lightKeywords)) << k.cascades << k.leftovers;
        EXPECT_TRUE(lightKeywords.IsEnabled(kKeywordShadowsScreen)) << k.cascades << k.leftovers;
        EXPECT_FALSE(lightKeywords.IsEnabled(kKeywordShadowsDepth)) << k.cascades << k.leftovers;
        const Texture* moonMask = MaterialGetTexture(*material, mapName);
        ASSERT_NE(moonMask, nullptr);
        EXPECT_STREQ(moonMask->GetName(), "Screenspace ShadowMap");
        // The cascaded map went into the mask and back to the pool: only the mask is held.
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + 1) << k.cascades << k.leftovers;
        deferred->finishLight(lights[1]);
        const int32_t kept = k.kept ? 1 : 0;
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + kept) << k.cascades << k.leftovers;
        // The sun's map, drawn as its light is reached, likewise becomes a mask of its own, kept alike.
        EXPECT_TRUE(deferred->setupShadows(camera, lights[0], *material, lightKeywords));
        const Texture* sunMask = MaterialGetTexture(*material, mapName);
        ASSERT_NE(sunMask, nullptr);
        EXPECT_STREQ(sunMask->GetName(), "Screenspace ShadowMap");
        // A mask that went back may serve again.
        if (k.kept)
        {
            EXPECT_NE(sunMask, moonMask);
        }
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + kept + 1) << k.cascades << k.leftovers;
        deferred->finishLight(lights[0]);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + 2 * kept) << k.cascades << k.leftovers;
        deferred->releaseShadows(camera);
        if (k.leftovers)
        {
            // Before the leftovers draw, the moon's and the sun's maps are drawn again only where their masks
            // went back: they read a kept mask as a mask, else the new map.
            dynamic_array<RenderObjectEntry> leftovers(kMemTempAlloc), transparent(kMemTempAlloc);
            BuildRenderObjectEntries(camera, results, leftovers, transparent);
            const uint32_t casters = device.GetFrameStats().shadowCasters;
            EXPECT_EQ(ops->renderLeftoverShadows(camera, results, leftovers.data(), leftovers.size()), !k.kept) << k.cascades;
            EXPECT_EQ(device.GetFrameStats().shadowCasters > casters, !k.kept) << k.cascades;
            EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + 2) << k.cascades;
            // The loop binds the camera's target again.
            RenderTextureSetActive(nullptr, 0, -1, 0, 0);
            RenderNode leftover = {};
            leftover.worldMatrix = Matrix4x4f::identity;
            leftover.worldBounds = leftover.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
            leftover.lightmapIndex = leftover.realtimeLightmapIndex = 0xFFFF;
            leftover.rendererFlags.receiveShadows = 1;
            // On layer 5 the moon leads the base pass, elsewhere the sun.
            for (const uint32_t layer : {5u, 0u})
            {
                leftover.layer = layer;
                SphericalHarmonicsL2 sh;
                // Light sets as a forward loop chooses them while it prepares its list.
                dynamic_array<uint8_t> lightSets(kMemTempAlloc);
                lightSets.reserve(4096);
                ops->setupBasePass(leftover, lightSets.data() + ops->selectObjectLights(leftover, LightProbeSnapshot(), true, false, false, lightSets), globals, sh, true, false);
                EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsScreen), k.kept) << k.cascades << layer;
                EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsDepth), !k.kept) << k.cascades << layer;
                const int32_t index = globals.Find(mapName, kShaderPropTexture);
                ASSERT_GE(index, 0);
                const int32_t bound = globals.GetTexture(index).textureID;
                dynamic_array<Object*> textures(kMemTempAlloc);
                CollectObjectsOfType(TypeOf(RenderTexture), textures, true);
                const char* name = nullptr;
                for (Object* t : textures)
                    if (static_cast<int32_t>(static_cast<RenderTexture*>(t)->GetTextureID()) == bound)
                        name = static_cast<RenderTexture*>(t)->GetName();
                EXPECT_STREQ(name, k.kept ? "Screenspace ShadowMap" : "Shadowmap") << k.cascades << layer;
            }
        }
        ops->endCamera(camera);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A deferred path's shadow records go when the path ends, not with the camera: a light's record (the hold
// on its light data) is released then, unless the camera's cache keeps the light's map for the leftovers,
// whose record then stays with the map until the camera is done.
TEST_F(ShadowRenderTest, ADeferredPathReleasesItsLightsRecordsWhenItEnds)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = shader->GetInstanceID();
    graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = true;
    SetGameManager(kGraphicsSettingsSlot, graphics);
    Light* sun = MakePoleUnderTheSun();
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 9, 0), LookDown());
    spot->SetRange(30.0f);
    spot->SetSpotAngle(90.0f);
    spot->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    const AABB receivers(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
    for (const bool leftovers : {false, true})
    {
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
        ASSERT_TRUE(hasMain);
        const int32_t sunHeld = sun->GetLightData().GetRefCount(), spotHeld = spot->GetLightData().GetRefCount();
        deferred->prepareShadows(camera, leftovers ? &receivers : nullptr, leftovers);
        EXPECT_EQ(sun->GetLightData().GetRefCount(), sunHeld + 1) << leftovers;
        EXPECT_EQ(spot->GetLightData().GetRefCount(), spotHeld + 1) << leftovers;
        for (const int32_t i : {1, 0})
        {
            ShaderKeywordSet lightKeywords;
            EXPECT_TRUE(deferred->setupShadows(camera, lights[i], *material, lightKeywords)) << leftovers << i;
            deferred->finishLight(lights[i]);
        }
        deferred->releaseShadows(camera);
        // Both maps are kept for leftovers that receive shadows (the sun's as its mask).
        EXPECT_EQ(sun->GetLightData().GetRefCount(), sunHeld + (leftovers ? 1 : 0)) << leftovers;
        EXPECT_EQ(spot->GetLightData().GetRefCount(), spotHeld + (leftovers ? 1 : 0)) << leftovers;
        ops->endCamera(camera);
        EXPECT_EQ(sun->GetLightData().GetRefCount(), sunHeld - 1) << "the active lights let go too";
        EXPECT_EQ(spot->GetLightData().GetRefCount(), spotHeld - 1);
        EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A lighting shader that samples no map leaves the moon without one: the leftovers have its map drawn for
// them, and a cascaded one collected into the mask they read it through (the mask stays in the pool, the
// map goes). Through the leftovers' light sets the moon is their main shadowed light, the sun lighting none
// of them.
TEST_F(ShadowRenderTest, LeftoversGetTheMapsTheLightsPassDidNotDraw)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    caps.maxTextureUnits = 8;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* plainShader = ObjectProduce<Shader>();
    plainShader->SetStoredForm(shadertest::MakeForm("Test/PlainLights", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    plainShader->EnsureReady();
    Material* plain = ObjectProduce<Material>();
    MaterialSetShader(*plain, plainShader);
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_ScreenSpaceShadows.m_Shader = plainShader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    MakePoleUnderTheSun()->SetCullingMask(~(1u << 5));
    Light* moon = MakeLight("moon", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.4f, 0.3f, 0.0f, 0.8660254f));
    moon->SetIntensity(0.25f);
    moon->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathDeferred;
    const AABB receivers(Vector3f(0, 0, 0), Vector3f(5, 5, 5));
    dynamic_array<RenderObjectEntry> leftovers(kMemTempAlloc), transparent(kMemTempAlloc);
    BuildRenderObjectEntries(camera, results, leftovers, transparent);
    RenderNode leftover = {};
    leftover.worldMatrix = Matrix4x4f::identity;
    leftover.worldBounds = leftover.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    leftover.lightmapIndex = leftover.realtimeLightmapIndex = 0xFFFF;
    leftover.rendererFlags.receiveShadows = 1;
    leftover.layer = 5;
    for (const bool fromLightSets : {false, true})
        for (const bool cascades : {false, true})
        {
            SCOPED_TRACE(std::string(fromLightSets ? "from light sets" : "by rule") + (cascades ? ", cascades" : ", single map"));
            graphics->GetTierSettingsForWrite(caps.graphicsTier).useCascadedShadowMaps = cascades;
            ops->beginCamera(camera, results);
            RenderCameraShadows(camera, results);
            const DeferredLight* lights = nullptr;
            bool hasMain = false;
            ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
            deferred->prepareShadows(camera, &receivers, true);
            ShaderKeywordSet lightKeywords;
            EXPECT_FALSE(deferred->setupShadows(camera, lights[1], *plain, lightKeywords));
            deferred->finishLight(lights[1]);
            const int32_t before = GetTemporaryRenderTexturePool().GetInUseCount();
            deferred->releaseShadows(camera);
            dynamic_array<uint8_t> lightSets(kMemTempAlloc);
            lightSets.reserve(4096);
            ForwardListShadows* list = fromLightSets ? ops->beginShadowReceivers(camera, results) : nullptr;
            const uint32_t set = ops->selectObjectLights(leftover, LightProbeSnapshot(), true, false, false, lightSets);
            if (fromLightSets)
            {
                ASSERT_NE(list, nullptr);
                ops->addShadowReceiver(*list, leftover, lightSets.data() + set, true);
            }
            EXPECT_TRUE(ops->renderLeftoverShadows(camera, results, leftovers.data(), leftovers.size()));
            RenderTextureSetActive(nullptr, 0, -1, 0, 0);
            // The moon's map (or mask) and, found by rule, the sun's, which the lights pass did not draw
            // either; no light set of the leftovers holds the sun.
            EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), before + (fromLightSets ? 1 : 2));
            SphericalHarmonicsL2 sh;
            ops->setupBasePass(leftover, lightSets.data() + set, globals, sh, true, false);
            EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsDepth), !cascades);
            EXPECT_EQ(keywords.IsEnabled(kKeywordShadowsScreen), cascades);
            if (list)
                ops->releaseListShadows(list);
            ops->endCamera(camera);
            EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
        }
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(plain);
    DestroyObjectAndFree(plainShader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A deferred point light over the pole: its map is a float cube whose six faces draw the casters in
// their distance variant, bound on the light material with the cube keyword and the light's position
// and range.
TEST_F(ShadowRenderTest, ADeferredPointLightDrawsAndBindsACubeOfDistances)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.maxCubeMapSize = 1024;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Light* point = MakeLight("point", kLightPoint, Vector3f(2, 4, 0), LookDown());
    point->SetRange(8.0f);
    point->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    CullingResults results;
    Cull(camera, results);
    results.renderingPath = kRenderingPathDeferred;
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 1);
    ASSERT_EQ(lights[0].type, kLightPoint);
    deferred->prepareShadows(camera, nullptr, false);
    ShaderKeywordSet lightKeywords;
    s_CasterKeywords = &lightKeywords;
    s_CubeCasterPasses = 0;
    EXPECT_TRUE(deferred->setupShadows(camera, lights[0], *material, lightKeywords));
    s_CasterKeywords = nullptr;
    EXPECT_GT(s_CubeCasterPasses, 0);
    EXPECT_TRUE(lightKeywords.IsEnabled(kKeywordShadowsCube));
    EXPECT_FALSE(lightKeywords.IsEnabled(kKeywordShadowsDepth));
    const Texture* map = MaterialGetTexture(*material, shadertest::Name("_ShadowMapTexture"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDimension(), 4);
    int32_t range = -1;
    ASSERT_TRUE(FindBuiltinVector("_LightPositionRange", &range));
    EXPECT_EQ(device.GetBuiltinVector(range).x, 2.0f);
    EXPECT_EQ(device.GetBuiltinVector(range).w, 1.0f / 8.0f);
    deferred->finishLight(lights[0]);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0) << "no leftover receives it";
    ops->endCamera(camera);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// A deferred light's casters draw under its shadow keywords (its kind, soft as the level allows), as a
// forward camera's do, from the camera's view and without the stencil test the light before them left on.
TEST_F(ShadowRenderTest, DeferredLightCastersDrawUnderTheirLightsShadowKeywords)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasRenderToCubemap = 1;
    caps.maxCubeMapSize = 1024;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Lights", {{shadertest::PassSpec()}}, {{"_ShadowMapTexture", kSerializedPropTexture, {0, 0, 0, 0}}}),
        dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* material = ObjectProduce<Material>();
    MaterialSetShader(*material, shader);
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    constexpr uint32_t kDepth = 1u << (kKeywordShadowsDepth - kKeywordShadowsDepth), kCube = 1u << (kKeywordShadowsCube - kKeywordShadowsDepth),
                       kSoft = 1u << (kKeywordShadowsSoft - kKeywordShadowsDepth);
    struct Case
    {
        const char* name;
        int32_t type, shadows, qualityShadows;
        Vector3f position;
        uint32_t expected;
    };
    const Case cases[] = {
        {"spot, soft", kLightSpot, kLightShadowsSoft, 2, Vector3f(0, 9, 0), kDepth | kSoft},
        {"spot, soft on a hard-only level", kLightSpot, kLightShadowsSoft, 1, Vector3f(0, 9, 0), kDepth},
        {"point", kLightPoint, kLightShadowsHard, 1, Vector3f(2, 4, 0), kCube},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        quality->GetCurrentForWrite().shadows = c.qualityShadows;
        Light* light = MakeLight("light", c.type, c.position, LookDown());
        light->SetShadowType(c.shadows);
        light->SetRange(c.type == kLightPoint ? 8.0f : 30.0f);
        light->SetSpotAngle(90.0f);
        CullingResults results;
        Cull(camera, results);
        results.renderingPath = kRenderingPathDeferred;
        ops->beginCamera(camera, results);
        RenderCameraShadows(camera, results);
        const DeferredLight* lights = nullptr;
        bool hasMain = false;
        ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 1);
        deferred->prepareShadows(camera, nullptr, false);
        // What the light drawn before leaves: its volume's stencil test and the quad's matrices.
        GfxStencilStateDesc lastLight = {};
        lastLight.stencilEnable = 1;
        lastLight.readMask = 0x90;
        lastLight.frontFunc = lastLight.backFunc = 3;
        device.SetStencilState(device.CreateStencilState(lastLight), 144);
        device.SetViewMatrix(Matrix4x4f::identity);
        ShaderKeywordSet lightKeywords;
        s_CasterKeywords = &lightKeywords;
        s_WatchShadowKeywords = s_WatchStencil = true;
        s_CasterShadowKeywords.clear();
        s_CasterStencilOn.clear();
        EXPECT_TRUE(deferred->setupShadows(camera, lights[0], *material, lightKeywords));
        s_WatchShadowKeywords = s_WatchStencil = false;
        s_CasterKeywords = nullptr;
        ASSERT_FALSE(s_CasterShadowKeywords.empty());
        for (const uint32_t bits : s_CasterShadowKeywords)
            EXPECT_EQ(bits, c.expected);
        EXPECT_EQ(s_CasterStencilOn, std::vector<bool>(s_CasterShadowKeywords.size(), false));
        EXPECT_EQ(memcmp(device.GetViewMatrix().m_Data, camera.GetWorldToCameraMatrix().m_Data, sizeof(Matrix4x4f)), 0)
            << "the map's own views give way to the camera's";
        deferred->finishLight(lights[0]);
        ops->endCamera(camera);
        light->GetGameObject().Deactivate();
    }
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

namespace
{
// A replacement shader whose tag 42 picks sub-shader 1 for value 7 and 2 for value 8; only sub-shader 1
// has a shadow-caster pass (pass 4). Material 1234 carries value 7, 1235 value 8, any other none.
int32_t NoActiveSubShader(int32_t) { return 0; }
int32_t ReplacementTagValue(int32_t materialID, int32_t tag) { return tag != 42 ? 0 : materialID == 1234 ? 7 : materialID == 1235 ? 8 : 0; }
int32_t ReplacementSubShaderWithTag(Shader*, int32_t tag, int32_t value) { return tag != 42 ? -1 : value == 7 ? 1 : value == 8 ? 2 : -1; }
int32_t ReplacementCasterPasses(Shader*, int32_t subShader, int32_t lightMode, int32_t* out, int32_t capacity)
{
    if (capacity < 1 || lightMode != kLightModeShadowCaster || subShader != 1)
        return 0;
    out[0] = 4;
    return 1;
}
std::vector<std::string> s_ReplacementPasses;
bool SetReplacementPass(int32_t materialID, Shader*, int32_t subShader, int32_t pass, GfxDevice&, const ShaderPropertySheet&)
{
    s_ReplacementPasses.push_back(std::to_string(subShader) + "." + std::to_string(pass) + ":" + std::to_string(materialID));
    return true;
}
uint32_t NoSortKey(int32_t) { return 0; }
int32_t GeometryQueue(int32_t, Shader*, int32_t) { return 2000; }
const RenderReplacementOps kReplacementShaders = {&NoActiveSubShader, &ReplacementTagValue, &ReplacementSubShaderWithTag, &ReplacementCasterPasses,
    &SetReplacementPass, &NoSortKey, &GeometryQueue};
} // namespace

// Under a camera's replacement shader each caster slot draws with the replacement sub-shader whose tag
// matches its material's: a slot whose match has no caster pass, or that matches none, casts nothing.
TEST_F(ShadowRenderTest, ReplacementShaderCastersUseTheMatchingSubShader)
{
    MakeBox("platform", Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f)).SetMaterial(0, PPtr<Material>(1235));
    MakeBox("post", Vector3f(1, 3, 0), Vector3f(0.3f, 3, 0.3f)).SetMaterial(0, PPtr<Material>(1236));
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), Quaternionf(0.5f, 0.0f, 0.0f, 0.8660254f));
    sun->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    SetRenderReplacementOps(&kReplacementShaders);
    s_ReplacementPasses.clear();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    Shader* replacement = ObjectProduce<Shader>();
    for (Shader* shader : {static_cast<Shader*>(nullptr), replacement})
    {
        CullingResults results;
        CameraCullWithReplacement(camera, shader, 42, results, kCullEvenIfCameraIsDisabled);
        PrepareSharedRenderData(results);
        ops->beginCamera(camera, results);
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        RenderCameraShadows(camera, results);
        // Without a replacement all three cast with their own shaders' caster pass.
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, shader ? 1u : 3u);
        ops->endCamera(camera);
    }
    ASSERT_EQ(s_ReplacementPasses.size(), 1u);
    EXPECT_EQ(s_ReplacementPasses[0], "1.4:1234");
    SetRenderReplacementOps(nullptr);
    DestroyObjectAndFree(replacement);
}

TEST_F(ShadowRenderTest, NoMapWithoutCastersOrShadowDistance)
{
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), LookDown());
    sun->SetShadowType(kLightShadowsHard);
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    for (float distance : {50.0f, 0.0f})
    {
        // The first pass has no casters, the second no distance to cast in.
        quality->GetCurrentForWrite().shadowDistance = distance;
        if (distance == 0.0f)
        {
            MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
            Renderer::UpdateSceneTransforms();
        }
        Cull(camera, results);
        ops->beginCamera(camera, results);
        device.ClearLog();
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.Count("CreateRenderDepthSurface"), 0) << distance;
        ops->endCamera(camera);
    }
}

// A light of a kind without a shadow layout of its own (an area light) gets a 128 x 128 map projected and
// drawn as a spot light's: its caster lands in the map.
TEST_F(ShadowRenderTest, AnAreaLightsMapIsDrawnAsASpotLights)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightArea;
    light->m_AreaRange = 20.0f;
    light->m_SpotCotangent = 1.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
    const ShadowEnvironment env = GetShadowEnvironment();
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), env);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->width, 128);
    EXPECT_GE(alignof(ShadowMapJobHeader), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(header) % 16, 0u);
    EXPECT_EQ(header->memoryLabel, kMemTempJobAlloc);
    {
        // The caster queue is frame memory of any thread, as the header is: none of it is TempAlloc.
        ShadowMapJobHeader* fresh = OrvixNew<ShadowMapJobHeader>(kMemTempJobAlloc, *light, cull);
        const uint64_t temporary = GetThreadTempAllocationCount();
        fresh->casterQueue.Reserve(64);
        EXPECT_EQ(GetThreadTempAllocationCount(), temporary);
        fresh->Release();
    }
    const uint32_t casters = device.GetFrameStats().shadowCasters;
    ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, env);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, 1u);
    // The render loop moves to its own target before the map goes back.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    ReleaseShadowMapTexture(device, map);
    header->Release();
    active.lightData = nullptr;
    light->Release();
}

namespace
{
struct CasterTypeCalls
{
    int32_t calls = 0;
    std::vector<BaseRenderer*> renderers;
    Matrix4x4f worldToLight = Matrix4x4f::identity;
    bool hadLight = false;
};
CasterTypeCalls s_CasterTypeCalls;
void RecordCasterTypeCall(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera)
{
    ++s_CasterTypeCalls.calls;
    s_CasterTypeCalls.renderers.assign(renderers, renderers + count);
    s_CasterTypeCalls.hadLight = camera.worldToLight != nullptr;
    if (camera.worldToLight)
        s_CasterTypeCalls.worldToLight = *camera.worldToLight;
}
} // namespace

// A renderer kind's per-camera work also runs for a light's casters, with the light's matrix, so that a
// caster the camera does not see lays out its geometry for the map; kinds without that work are not gathered.
TEST_F(ShadowRenderTest, PreparingAMapRunsTheCasterKindsWork)
{
    ASSERT_FALSE(HasRendererBeforeRender(kRendererMesh));
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    MeshRenderer& post = MakeBox("post", Vector3f(2, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightSpot;
    light->m_Range = 20.0f;
    light->m_SpotCotangent = 1.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casters.push_back(post.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(2.3f, 6, 0.3f));
    const ShadowEnvironment env = GetShadowEnvironment();
    for (const bool registered : {false, true})
    {
        s_CasterTypeCalls = CasterTypeCalls();
        if (registered)
        {
            ASSERT_TRUE(RegisterRendererBeforeRender(kRendererMesh, &RecordCasterTypeCall));
        }
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), env);
        UnregisterRendererBeforeRender(kRendererMesh, &RecordCasterTypeCall);
        ASSERT_NE(header, nullptr);
        header->Release();
        EXPECT_EQ(s_CasterTypeCalls.calls, registered ? 1 : 0);
        if (!registered)
            continue;
        EXPECT_EQ(s_CasterTypeCalls.renderers, (std::vector<BaseRenderer*>{&pole, &post}));
        EXPECT_TRUE(s_CasterTypeCalls.hadLight);
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(s_CasterTypeCalls.worldToLight.m_Data[i], light->m_WorldToLight.m_Data[i]) << i;
    }
    s_CasterTypeCalls = CasterTypeCalls();
    active.lightData = nullptr;
    light->Release();
}

namespace
{
struct CasterPreparations
{
    int32_t onMainThread = 0, inJob = 0;
};
CasterPreparations s_CasterPreparations;
bool PrepareCasterOnMainThread(BaseRenderer&, RenderNode&, RenderNodeJobContext&)
{
    ++s_CasterPreparations.onMainThread;
    return true;
}
bool PrepareCasterInJob(BaseRenderer&, RenderNode&, RenderNodeJobContext&)
{
    ++s_CasterPreparations.inJob;
    return true;
}
} // namespace

// A map's casters, the frame's intermediate ones too, are prepared as a camera's nodes are, by their kind's
// job preparation where it has one, and their kind's per-camera work sees them all.
TEST_F(ShadowRenderTest, AMapsCastersArePreparedByTheirKindsJobPreparation)
{
    constexpr uint32_t kBareType = 10;
    ASSERT_EQ(GetRenderNodePrepareFunction(kBareType), nullptr);
    ASSERT_FALSE(HasRendererBeforeRender(kBareType));
    ASSERT_TRUE(RegisterRenderNodeCallbacks(kBareType, &PrepareRenderNodesOnMainThread<&PrepareCasterOnMainThread>, &PrepareRenderNodesInJob<&PrepareCasterInJob>));
    ASSERT_TRUE(RegisterRendererBeforeRender(kBareType, &RecordCasterTypeCall));
    IntermediateRenderer* renderer = new IntermediateRenderer(kBareType);
    Matrix4x4f at;
    Matrix4x4SetTranslate(at, Vector3f(2, 3, 0));
    IntermediateRendererInit(*renderer, at, AABB(Vector3f(0, 0, 0), Vector3f(0.3f, 3, 0.3f)), 1234, 0, 1ull << 63, 1, false);
    SceneNode node;
    node.renderer = renderer;
    node.rendererType = static_cast<uint8_t>(kBareType);

    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightSpot;
    light->m_Range = 20.0f;
    light->m_SpotCotangent = 1.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.intermediateCasters.push_back(&node);
    shadowed.casterBounds = MinMaxBox(Vector3f(1.7f, 0, -0.3f), Vector3f(2.3f, 6, 0.3f));
    s_CasterPreparations = CasterPreparations();
    s_CasterTypeCalls = CasterTypeCalls();
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), GetShadowEnvironment());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->casterQueue.GetNodeCount(), 1u);
    header->Release();
    EXPECT_EQ(s_CasterPreparations.inJob, 1);
    EXPECT_EQ(s_CasterPreparations.onMainThread, 0);
    EXPECT_EQ(s_CasterTypeCalls.renderers, (std::vector<BaseRenderer*>{renderer}));

    UnregisterRendererBeforeRender(kBareType, &RecordCasterTypeCall);
    RegisterRenderNodeCallbacks(kBareType, nullptr, nullptr);
    s_CasterTypeCalls = CasterTypeCalls();
    active.lightData = nullptr;
    light->Release();
    delete renderer;
}

// A renderer that only casts into the view is seen by it, and one moved since culling casts from where it
// now is.
TEST_F(ShadowRenderTest, PreparingAMapMarksItsCastersVisibleAndRefreshesMovedOnes)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    RendererScene& scene = GetRendererScene();
    const int32_t handle = pole.GetSceneHandle();
    ASSERT_GE(handle, 0);
    ASSERT_EQ(scene.GetVisibility(handle) & 1, 0);
    TransformSetWorldPosition(*pole.GetGameObject().QueryComponent<Transform>(), Vector3f(7, 3, 0));
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightSpot;
    light->m_Range = 20.0f;
    light->m_SpotCotangent = 1.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    ShadowedLight shadowed;
    shadowed.casters.push_back(handle);
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(0.3f, 6, 0.3f));
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, scene, GetShadowEnvironment());
    ASSERT_NE(header, nullptr);
    header->Release();
    EXPECT_EQ(scene.GetVisibility(handle) & 5, 5); // visible, and told so this frame
    EXPECT_NEAR(scene.GetBoundsArray()[handle].m_Center.x, 7.0f, 1e-4f);
    scene.EndFrameVisibility();
    scene.EndFrameVisibility();
    active.lightData = nullptr;
    light->Release();
}

// Casters that share a material merge into a dynamic batch only while the project allows dynamic batching
// and the pass context is not a jobified one.
TEST_F(ShadowRenderTest, CastersBatchOnlyAsTheProjectAndThePassContextAllow)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, 0), Vector3f(0.3f, 3, 0.3f));
    MeshRenderer& post = MakeBox("post", Vector3f(2, 3, 0), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightSpot;
    light->m_Range = 20.0f;
    light->m_SpotCotangent = 1.0f;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.cameraToWorld = cull.clipToWorld = cull.cullingWorldToClip = cull.worldToClip = Matrix4x4f::identity;
    cull.nearClip = 0.3f;
    cull.shadowDistance = 50.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    struct Case
    {
        bool projectAllows;
        bool jobified;
        bool batched;
    };
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    ShaderPassContext& context = GetDefaultPassContext();
    const bool savedJobified = context.jobified;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "project allows " << c.projectAllows << ", jobified " << c.jobified);
        ShadowedLight shadowed;
        shadowed.casters.push_back(pole.GetSceneHandle());
        shadowed.casters.push_back(post.GetSceneHandle());
        shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -0.3f), Vector3f(2.3f, 6, 0.3f));
        ShadowEnvironment env = GetShadowEnvironment();
        env.enableDynamicBatching = c.projectAllows;
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), env);
        ASSERT_NE(header, nullptr);
        device.ClearLog();
        const GfxDeviceStats before = device.GetFrameStats();
        context.jobified = c.jobified;
        ShadowMapTexture* map = RenderShadowMap(*header, device, globals, keywords, env);
        context.jobified = savedJobified;
        ASSERT_NE(map, nullptr);
        const GfxDeviceStats& after = device.GetFrameStats();
        EXPECT_EQ(after.shadowCasters - before.shadowCasters, 2u);
        // A dynamic batch reaches the device as one draw of the merged geometry.
        EXPECT_EQ(device.Count("DrawBuffers"), c.batched ? 1 : 2);
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        ReleaseShadowMapTexture(device, map);
        header->Release();
    }
    active.lightData = nullptr;
    light->Release();
}

// Stable fit bounds a cascade by its slice's bounding sphere: for a camera looking down its axis the sphere
// is centred on that axis and passes through the slice's near corners as well as its far ones.
TEST_F(ShadowRenderTest, AStableCascadeIsBoundedByItsSlicesSphere)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, -8), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightDirectional;
    Matrix4x4SetTR(light->m_LightToWorld, Vector3f(0, 10, 0), LookDown());
    InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
    ActiveLight active;
    active.lightData = light;
    // A camera at the origin looking down -z: 60 degrees, square, 0.3 to 100, shadows to 20.
    ShadowCullData cull;
    cull.nearClip = cull.computedNear = 0.3f;
    cull.farClip = cull.computedFar = 100.0f;
    cull.fieldOfView = 60.0f;
    cull.shadowDistance = 20.0f;
    cull.pixelWidth = cull.pixelHeight = 64.0f;
    cull.stableFit = true;
    cull.cameraToWorld = cull.clipToWorld = cull.cullingWorldToClip = cull.worldToClip = cull.skewedWorldToClip = Matrix4x4f::identity;
    Matrix4x4SetPerspective(cull.cameraProjection, 60.0f, 1.0f, 0.3f, 100.0f);
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -8.3f), Vector3f(0.3f, 6, -7.7f));
    ShadowEnvironment env = GetShadowEnvironment();
    env.shadowProjection = 1;
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), env);
    ASSERT_NE(header, nullptr);
    SyncFence(header->fence);
    const ShadowCascadeRecord& cascade = header->cascades[0];
    ASSERT_TRUE(cascade.valid);
    EXPECT_NEAR(cascade.splitNear, 0.3f, 1e-4f);
    EXPECT_NEAR(cascade.sphereCentre.x, 0.0f, 1e-3f);
    EXPECT_NEAR(cascade.sphereCentre.y, 0.0f, 1e-3f);
    const float half = 0.3f * std::tan(30.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(Magnitude(Vector3f(half, half, -0.3f) - cascade.sphereCentre), cascade.sphereRadius, 1e-2f);
    EXPECT_NEAR(header->cullingSpheres[0].w, cascade.sphereRadius * cascade.sphereRadius, 1e-2f);
    header->Release();
    active.lightData = nullptr;
    light->Release();
}

// The projection job's shadow cameras: four stable cascades fill the atlas tile by tile, each cascade's
// sphere on its tile's centre; a shadow distance short of the near plane fits none; casters outside the
// view still fit the one close-fit cascade and keep drawing into it; a point light's faces look along
// their directions between its near and far planes; reversed depth turns only the spot view's depth.
TEST_F(ShadowRenderTest, TheProjectionJobFitsEachLightsShadowCameras)
{
    MeshRenderer& pole = MakeBox("pole", Vector3f(0, 3, -8), Vector3f(0.3f, 3, 0.3f));
    Renderer::UpdateSceneTransforms();
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Shadows.m_Resolution = 3;
    light->m_Shadows.m_NearPlane = 0.01f;
    light->m_Range = 5.0f;
    light->m_SpotCotangent = 1.0f;
    ActiveLight active;
    active.lightData = light;
    active.screenRects[0] = Vector4f(0, 0, 0.5f, 0.5f);
    // A camera at the origin looking down -z: 60 degrees, square, 0.3 to 100, shadows to 20.
    ShadowCullData cull;
    cull.nearClip = cull.computedNear = 0.3f;
    cull.farClip = cull.computedFar = 100.0f;
    cull.fieldOfView = 60.0f;
    cull.shadowDistance = 20.0f;
    cull.pixelWidth = cull.pixelHeight = 2000.0f;
    cull.cameraToWorld = cull.cullingWorldToClip = cull.worldToClip = cull.skewedWorldToClip = Matrix4x4f::identity;
    Matrix4x4SetPerspective(cull.cameraProjection, 60.0f, 1.0f, 0.3f, 100.0f);
    ASSERT_TRUE(InvertMatrixFull(cull.cameraProjection, cull.clipToWorld));
    ShadowedLight shadowed;
    shadowed.casters.push_back(pole.GetSceneHandle());
    shadowed.casterBounds = MinMaxBox(Vector3f(-0.3f, 0, -8.3f), Vector3f(0.3f, 6, -7.7f));
    ShadowEnvironment env = GetShadowEnvironment();
    env.videoMemoryMB = 512.0f;
    env.maxRenderTextureSize = env.maxCubeMapSize = 4096;
    env.renderToCubeDepth = true;
    env.renderableFormats = ~0u;
    auto prepare = [&](int32_t type, const Vector3f& position, const Quaternionf& rotation) {
        light->m_Type = type;
        Matrix4x4SetTR(light->m_LightToWorld, position, rotation);
        InvertAffineMatrix(light->m_LightToWorld, light->m_WorldToLight);
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, GetRendererScene(), env);
        if (header)
            SyncFence(header->fence);
        return header;
    };

    env.useCascadedShadowMaps = true;
    env.shadowCascades = 4;
    env.shadowProjection = 1;
    cull.stableFit = true;
    ShadowMapJobHeader* header = prepare(kLightDirectional, Vector3f(0, 10, 0), LookDown());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->width, 4096);
    EXPECT_EQ(header->tileWidth, 2048);
    EXPECT_EQ(header->tileHeight, 2048);
    ASSERT_EQ(header->cascadeRecordCount, 4);
    for (int32_t k = 0; k < 4; ++k)
    {
        ASSERT_TRUE(header->cascades[k].valid) << k;
        const Vector3f tile = header->worldToShadow[k].MultiplyPoint3(header->cascades[k].sphereCentre);
        EXPECT_NEAR(tile.x, 0.25f + 0.5f * static_cast<float>(k % 2), 2e-3f) << k;
        EXPECT_NEAR(tile.y, 0.25f + 0.5f * static_cast<float>(k / 2), 2e-3f) << k;
    }
    header->Release();

    // Close fit with the shadows ending before the near plane: nothing fitted, every matrix as it was reset.
    env.shadowProjection = 0;
    cull.stableFit = false;
    cull.shadowDistance = 0.2f;
    header = prepare(kLightDirectional, Vector3f(0, 10, 0), LookDown());
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->cascadeRecordCount, 4);
    for (int32_t k = 0; k < 4; ++k)
    {
        EXPECT_FALSE(header->cascades[k].valid) << k;
        EXPECT_EQ(header->cullingSpheres[k].x, 0.0f);
        EXPECT_FLOAT_EQ(header->cullingSpheres[k].w, 1e18f);
        Matrix4x4f reset = Matrix4x4f::zero;
        reset.Get(3, 3) = 1.0f;
        EXPECT_TRUE(Matrix4x4ApproximatelyEqual(header->worldToShadow[k], reset, 0.0f)) << k;
    }
    header->Release();
    cull.shadowDistance = 20.0f;

    // The pole behind a culling plane: its box alone bounds the casters, and with one close-fit cascade it
    // stays in that cascade.
    env.shadowCascades = 1;
    cull.cullingPlanes[0] = Plane(Vector3f(1, 0, 0), -100.0f);
    header = prepare(kLightDirectional, Vector3f(0, 10, 0), LookDown());
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->cascades[0].valid);
    EXPECT_NEAR(header->inViewCasterBounds.m_Max.y, 6.0f, 1e-4f);
    ASSERT_EQ(header->casterRecords.size(), 1u);
    EXPECT_EQ(header->casterRecords[0].passMask, 1);
    header->Release();
    cull.cullingPlanes[0] = Plane();

    // Range 5 and near plane 0.01: each face from 0.05 to 5.05, looking along its direction.
    const Vector3f lamp(0, 3, -5);
    header = prepare(kLightPoint, lamp, Quaternionf::identity);
    ASSERT_NE(header, nullptr);
    for (int32_t f = 0; f < 6; ++f)
    {
        const Matrix4x4f& p = header->faceProjections[f];
        EXPECT_NEAR(p.Get(2, 3) / (p.Get(2, 2) - 1.0f), 0.05f, 1e-5f) << f;
        EXPECT_NEAR(p.Get(2, 3) / (p.Get(2, 2) + 1.0f), 5.05f, 1e-3f) << f;
        const Vector3f ahead = header->faceViews[f].MultiplyPoint3(lamp + header->faceDirections[f]);
        EXPECT_NEAR(Magnitude(ahead - Vector3f(0, 0, -1)), 0.0f, 1e-5f) << f;
    }
    header->Release();

    // Reversed depth negates the spot projection's depth row before the bias: only the depth row moves,
    // to the w row less its old self.
    ShadowMapJobHeader* plain = prepare(kLightSpot, lamp, LookDown());
    env.reversedDepth = true;
    ShadowMapJobHeader* reversed = prepare(kLightSpot, lamp, LookDown());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(reversed, nullptr);
    const Matrix4x4f& a = plain->worldToShadow[0];
    const Matrix4x4f& b = reversed->worldToShadow[0];
    for (int32_t c = 0; c < 4; ++c)
    {
        EXPECT_NEAR(b.Get(2, c), a.Get(3, c) - a.Get(2, c), 1e-5f) << c;
        for (int32_t r : {0, 1, 3})
            EXPECT_EQ(b.Get(r, c), a.Get(r, c)) << r << c;
    }
    EXPECT_NE(a.Get(2, 2), b.Get(2, 2));
    plain->Release();
    reversed->Release();
    active.lightData = nullptr;
    light->Release();
}

// Casters batch on their materials' shadow batching key: two materials whose caster passes draw alike set
// the pass once for both; with keys that differ each sets its own.
TEST_F(ShadowRenderTest, MaterialsWhoseCasterPassesDrawAlikeShareAShadowBatch)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Casters", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* materials[2] = {ObjectProduce<Material>(), ObjectProduce<Material>()};
    for (Material* m : materials)
        MaterialSetShader(*m, shader);
    MeshRenderer* casters[2] = {&MakeBox("left", Vector3f(-1, 1, 0), Vector3f(0.3f, 1, 0.3f)), &MakeBox("right", Vector3f(1, 1, 0), Vector3f(0.3f, 1, 0.3f))};
    for (int i = 0; i < 2; ++i)
    {
        casters[i]->SetMaterial(0, PPtr<Material>(materials[i]->GetInstanceID()));
        casters[i]->RefreshSceneNode();
    }
    MakeLight("sun", kLightDirectional, Vector3f(0, 10, 0), LookDown())->SetShadowType(kLightShadowsHard);
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    for (const auto& [second, passes] : {std::pair{0x1234u, 1}, std::pair{0x5678u, 2}})
    {
        const uint32_t keys[2] = {0x1234u, second};
        for (int i = 0; i < 2; ++i)
        {
            SharedMaterialData* data = MaterialGetSharedData(*materials[i]);
            ASSERT_NE(data, nullptr);
            data->passHash = keys[i];
            data->Release();
        }
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        s_CasterPassesSet = 0;
        const uint32_t drawn = device.GetFrameStats().shadowCasters;
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.GetFrameStats().shadowCasters - drawn, 2u);
        EXPECT_EQ(s_CasterPassesSet, passes) << std::hex << second;
        ops->endCamera(camera);
    }
    for (Material* m : materials)
        DestroyObjectAndFree(m);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
}

// The camera's shadow pass starts its objects from no shadow keyword, whatever was enabled before it and
// whether or not it draws a map.
TEST_F(ShadowRenderTest, TheShadowPassClearsTheShadowKeywordsLeftBeforeIt)
{
    Light* sun = MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    struct Case
    {
        const char* name;
        int32_t shadowType;
        int32_t qualityShadows;
    } cases[] = {{"the sun draws its map", kLightShadowsSoft, 2}, {"no light casts shadows", kLightShadowsNone, 2},
        {"the level draws no shadows", kLightShadowsSoft, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        sun->SetShadowType(k.shadowType);
        quality->GetCurrentForWrite().shadows = k.qualityShadows;
        CullingResults results;
        Cull(camera, results);
        ops->beginCamera(camera, results);
        for (int32_t keyword : {kKeywordShadowsScreen, kKeywordShadowsSoft, kKeywordShadowsSplitSpheres, kKeywordShadowsCube})
            keywords.Enable(keyword);
        RenderCameraShadows(camera, results);
        EXPECT_EQ(ShadowKeywordBits(keywords), 0u);
        ops->endCamera(camera);
    }
    quality->GetCurrentForWrite().shadows = 1;
}

// Each forward list starts with the shadow keywords off, whatever a command buffer between the lists (the
// skybox's, the opaque effects') or the list before left on: an object of the list that binds no map draws
// without them, and its first receiver binds the map again.
TEST_F(ShadowRenderTest, EachForwardListStartsWithTheShadowKeywordsOff)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops->beginForwardList, nullptr);
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    RenderCameraShadows(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(5, 0.2f, 5));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    node.rendererFlags.receiveShadows = 1;
    SphericalHarmonicsL2 sh;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    const uint8_t* set = lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
    ops->setupBasePass(node, set, globals, sh, true, false);
    ASSERT_TRUE(keywords.IsEnabled(kKeywordShadowsDepth));
    for (int32_t keyword : {kKeywordShadowsScreen, kKeywordShadowsSoft, kKeywordShadowsSplitSpheres, kKeywordShadowsCube})
        keywords.Enable(keyword);
    ops->beginForwardList();
    EXPECT_EQ(ShadowKeywordBits(keywords), 0u);
    ops->setupBasePass(node, set, globals, sh, false, false);
    EXPECT_EQ(ShadowKeywordBits(keywords), 1u << 0) << "the receiver binds the sun's map again";
    ops->endCamera(camera);
}

// A vertex-lit camera's passes sample no shadows: it culls no casters and draws no map for its sun.
TEST_F(ShadowRenderTest, AVertexLitCameraDrawsNoMaps)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    for (const auto& [path, maps] : {std::pair{kRenderingPathForward, 1}, std::pair{kRenderingPathVertexLit, 0}})
    {
        camera.SetRenderingPath(path);
        CullingResults results;
        Cull(camera, results);
        ASSERT_EQ(results.renderingPath, path);
        // The culling keeps no casters in the sun's shadow record either.
        CullingResultsWaitForJobs(results);
        ASSERT_EQ(results.shadowRecords.size(), 1u);
        uint32_t culled = 0;
        for (int32_t l = kVisibleListStatic; l <= kVisibleListDynamic; ++l)
            culled += results.shadowRecords[0].lists[l].count;
        EXPECT_EQ(culled > 0, maps > 0) << path;
        ops->beginCamera(camera, results);
        device.ClearLog();
        const uint32_t casters = device.GetFrameStats().shadowCasters;
        RenderCameraShadows(camera, results);
        EXPECT_EQ(device.Count("CreateRenderDepthSurface"), maps) << path;
        EXPECT_EQ(device.GetFrameStats().shadowCasters - casters, maps ? 2u : 0u) << path;
        ops->endCamera(camera);
    }
}

// A single-pass stereo camera's shadow map has one view: its casters draw with stereo off, and the mode
// and its keyword come back for the camera's own passes.
TEST_F(ShadowRenderTest, CastersDrawWithSinglePassStereoOff)
{
    MakePoleUnderTheSun();
    Renderer::UpdateSceneTransforms();
    Camera& camera = MakeCamera();
    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    Cull(camera, results);
    ops->beginCamera(camera, results);
    const int32_t instancing = GetSinglePassStereoKeyword(2);
    device.SetSinglePassStereo(2);
    keywords.Enable(instancing);
    s_WatchStereo = true;
    s_CasterStereoModes.clear();
    RenderCameraShadows(camera, results);
    s_WatchStereo = false;
    ASSERT_FALSE(s_CasterStereoModes.empty());
    for (int32_t mode : s_CasterStereoModes)
        EXPECT_EQ(mode, 0);
    EXPECT_EQ(device.GetSinglePassStereo(), 2);
    EXPECT_TRUE(keywords.IsEnabled(instancing));
    ops->endCamera(camera);
    device.SetSinglePassStereo(0);
    keywords.Disable(instancing);
}

// Every camera's loops sample lightmaps with the decode values of the active scene's lightmap settings,
// not the zeros the render settings leave in place.
TEST_F(ShadowRenderTest, TheCameraSetsTheLightmapDecodeValues)
{
    LightmapSettings* lightmaps = ObjectProduce<LightmapSettings>();
    lightmaps->Reset();
    SetGameManager(kLightmapSettingsSlot, lightmaps);
    ShaderPropertyName baked = kShaderPropertyNameUnset, realtime = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(baked, "orvix_Lightmap_HDR");
    ShaderPropertyNameInit(realtime, "orvix_DynamicLightmap_HDR");
    globals.SetVector(baked, Vector4f(0, 0, 0, 0), 0);
    globals.SetVector(realtime, Vector4f(0, 0, 0, 0), 0);
    Camera& camera = MakeCamera();
    CullingResults results;
    Cull(camera, results);
    GetForwardLightingOps()->beginCamera(camera, results);
    EXPECT_EQ(globals.GetVector(globals.Find(baked, kShaderPropVector)), Vector4f(1, 1, 0, 0)); // no lightmaps: the neutral values
    EXPECT_EQ(globals.GetVector(globals.Find(realtime, kShaderPropVector)), GetRealtimeLightmapDecodeValues(GetRealtimeGIIrradianceFormat()));
    EXPECT_GT(globals.GetVector(globals.Find(realtime, kShaderPropVector)).x, 0.0f);
    GetForwardLightingOps()->endCamera(camera);
    SetGameManager(kLightmapSettingsSlot, nullptr);
    DestroyObjectAndFree(lightmaps);
}

TEST(ShadowMapPreparation, SplitsPointLightsAndEmptyCasters)
{
    RendererScene scene;
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightDirectional;
    light->m_Shadows.m_Resolution = 3;
    ActiveLight active;
    active.lightData = light;
    ShadowCullData cull;
    cull.nearClip = 0.5f;
    cull.shadowDistance = 40.0f;
    cull.pixelWidth = cull.pixelHeight = 100.0f;
    ShadowEnvironment env;
    env.shadowCascades = 4;
    env.useCascadedShadowMaps = false;
    ShadowedLight shadowed;
    shadowed.casterBounds = MinMaxBox(Vector3f(kInf, kInf, kInf), Vector3f(-kInf, -kInf, -kInf));
    EXPECT_EQ(PrepareShadowMap(cull, shadowed, active, scene, env), nullptr);

    // Bounds but no caster nodes: a header whose job finds nothing to fit.
    shadowed.casterBounds = MinMaxBox(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));
    ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, scene, env);
    ASSERT_NE(header, nullptr);
    SyncFence(header->fence);
    EXPECT_EQ(header->cascadeCount, 1); // four asked for, but the tier has no cascades
    EXPECT_EQ(header->splitDistances[0], 0.5f);
    EXPECT_EQ(header->splitDistances[1], 40.0f);
    EXPECT_FLOAT_EQ(header->splitDistances[2], 40.4f);
    EXPECT_FLOAT_EQ(header->splitDistances[3], 40.804f);
    EXPECT_EQ(header->width, 512);
    EXPECT_EQ(header->textureFormat, 3);
    EXPECT_TRUE(header->casterRecords.empty());
    EXPECT_EQ(header->worldToShadow[0].Get(3, 3), 1.0f);
    EXPECT_EQ(header->worldToShadow[0].Get(0, 0), 0.0f);
    EXPECT_EQ(header->cascadeRecordCount, 0);
    EXPECT_EQ(light->GetRefCount(), 2);
    header->Release();
    EXPECT_EQ(light->GetRefCount(), 1);

    // A light without its own resolution is sized by the quality level's that the preparation is given.
    light->m_Shadows.m_Resolution = -1;
    for (const int32_t quality : {3, 1})
    {
        env.shadowResolution = quality;
        header = PrepareShadowMap(cull, shadowed, active, scene, env);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->resolutionShift, 3 - quality);
        EXPECT_EQ(header->width, 512 >> (3 - quality));
        header->Release();
    }
    light->m_Shadows.m_Resolution = 3;

    // Two cascades on a tier that has them: a map half as high, split at the quality level's fraction.
    env.useCascadedShadowMaps = true;
    env.shadowCascades = 2;
    env.shadowCascade2Split = 0.25f;
    header = PrepareShadowMap(cull, shadowed, active, scene, env);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->cascadeCount, 2);
    EXPECT_EQ(header->height, header->width / 2);
    EXPECT_FLOAT_EQ(header->splitDistances[1], 0.5f + 39.5f * 0.25f);
    header->Release();

    // Point lights need depth cube maps: the first renderable float format, or 8-bit colour alone on a
    // device that asks for it.
    light->m_Type = kLightPoint;
    const struct
    {
        bool cubeDepth, eightBit;
        uint32_t renderable;
        int32_t format; // -1: no map
    } points[] = {
        {false, false, ~0u, -1},
        {true, false, ~0u, 14},
        {true, false, 1u << 12 | 1u << 15 | 1u, 12},
        {true, true, ~0u, 0},
        {true, true, ~1u, -1},
    };
    for (const auto& p : points)
    {
        env.renderToCubeDepth = p.cubeDepth;
        env.eightBitPointShadows = p.eightBit;
        env.renderableFormats = p.renderable;
        header = PrepareShadowMap(cull, shadowed, active, scene, env);
        EXPECT_EQ(header ? header->textureFormat : -1, p.format) << p.cubeDepth << p.eightBit << " " << p.renderable;
        if (header)
        {
            EXPECT_TRUE(header->cube);
            header->Release();
        }
    }
    EXPECT_EQ(light->GetRefCount(), 1);
    light->Release();
}

// Each pass's caster records go over as many recording jobs as the device allows, at least 128 records a
// job, the last job taking the remainder.
TEST(ShadowMapRecordingJobs, SplitTheCastersOverTheDevicesJobs)
{
    const struct
    {
        int32_t deviceJobs, records, jobs;
    } counts[] = {{4, 0, 0}, {4, 1, 1}, {4, 128, 1}, {4, 129, 2}, {4, 1000, 4}, {1, 1000, 1}, {0, 50, 1}};
    for (const auto& c : counts)
        EXPECT_EQ(ShadowRecordingJobCount(c.deviceJobs, c.records), c.jobs) << c.deviceJobs << " " << c.records;
    const int32_t ranges[3][2] = {{0, 3}, {3, 6}, {6, 10}};
    for (int32_t i = 0; i < 3; ++i)
    {
        int32_t first = -1, end = -1;
        ShadowScratchRecordRange(10, 3, i, first, end);
        EXPECT_EQ(first, ranges[i][0]) << i;
        EXPECT_EQ(end, ranges[i][1]) << i;
    }
}

// A light seen by both eyes of a stereo camera gets one map, sized for the eye that sees it larger.
TEST(ShadowMapPreparation, AStereoLightIsSizedForItsLargerEye)
{
    RendererScene scene;
    void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedLightData* light = new (memory) SharedLightData(kMemTempAlloc);
    light->m_Type = kLightSpot;
    light->m_Shadows.m_Resolution = 3;
    ShadowCullData cull;
    cull.nearClip = 0.5f;
    cull.shadowDistance = 40.0f;
    cull.pixelWidth = cull.pixelHeight = 100.0f;
    ShadowEnvironment env;
    ShadowedLight shadowed;
    shadowed.casterBounds = MinMaxBox(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));
    ActiveLight active;
    active.lightData = light;
    active.screenRects[0] = Vector4f(0.0f, 0.0f, 0.1f, 0.05f);
    active.screenRects[1] = Vector4f(0.5f, 0.0f, 0.05f, 0.5f);
    // One eye: 2 x 10 pixels gives 32; with the other eye's 50 pixels high, 2 x 50 gives 128.
    for (const auto& [twoEyes, size] : {std::pair{false, 32}, std::pair{true, 128}})
    {
        active.twoEyes = twoEyes;
        ShadowMapJobHeader* header = PrepareShadowMap(cull, shadowed, active, scene, env);
        ASSERT_NE(header, nullptr);
        SyncFence(header->fence);
        EXPECT_EQ(header->width, size) << twoEyes;
        header->Release();
    }
    active.lightData = nullptr;
    light->Release();
}

// A caster joins the batch with the batch's own values, with none when the batch has none, or with
// values that hash alike; its fade bits must match when the batch compares them.
// Every draw entry of a caster gets a key: two-sided above all, then the material's batching key, the
// node's batch value, the sub-mesh and the depth of the caster's centre, which all its entries share.
TEST(ShadowCasterBatches, SortKeysPackSidednessMaterialNodeSubMeshAndDepth)
{
    // The identity as the culling matrix: a centre's clip depth is its z.
    const Matrix4x4f clip = Matrix4x4f::identity;
    const ShadowDrawEntry drawEntries[3] = {
        {1, 0, 10, 0, nullptr, -1, 0xFFABCDEFu}, {2, 0, 11, 0, nullptr, -1, 0x12u}, {300, 0, 12, 0, nullptr, -1, 0x7FFFFFu}};
    struct Case
    {
        const char* what;
        uint32_t castShadows;
        uint16_t firstSubMesh, subMeshCount;
        float z;
        uint64_t keys[3];
    };
    const Case cases[] = {
        {"one-sided, halfway", 1, 0, 0, 0.5f,
            {(0x2BCDEFull << 40) | (0x1234ull << 24) | (1ull << 16) | 8191u, (0x12ull << 40) | (0x1234ull << 24) | (2ull << 16) | 8191u,
                (0x7FFFFFull << 40) | (0x1234ull << 24) | (44ull << 16) | 8191u}},
        {"two-sided, in front", 2, 0, 0, -2.0f,
            {(1ull << 63) | (0x2BCDEFull << 40) | (0x1234ull << 24) | (1ull << 16), (1ull << 63) | (0x12ull << 40) | (0x1234ull << 24) | (2ull << 16),
                (1ull << 63) | (0x7FFFFFull << 40) | (0x1234ull << 24) | (44ull << 16)}},
        {"beyond", 1, 0, 0, 3.0f,
            {(0x2BCDEFull << 40) | (0x1234ull << 24) | (1ull << 16) | 16383u, (0x12ull << 40) | (0x1234ull << 24) | (2ull << 16) | 16383u,
                (0x7FFFFFull << 40) | (0x1234ull << 24) | (44ull << 16) | 16383u}},
        {"no number", 1, 0, 0, std::numeric_limits<float>::quiet_NaN(),
            {(0x2BCDEFull << 40) | (0x1234ull << 24) | (1ull << 16), (0x12ull << 40) | (0x1234ull << 24) | (2ull << 16),
                (0x7FFFFFull << 40) | (0x1234ull << 24) | (44ull << 16)}},
        {"combined sub-meshes", 1, 7, 3, 0.5f,
            {(0x2BCDEFull << 40) | (0x1234ull << 24) | 7u, (0x12ull << 40) | (0x1234ull << 24) | 7u, (0x7FFFFFull << 40) | (0x1234ull << 24) | 7u}},
    };
    for (const Case& c : cases)
    {
        RenderNode node = {};
        node.rendererFlags.castShadows = c.castShadows;
        node.sortKey = 0xFFFF1234u;
        node.staticBatch.firstSubMesh = c.firstSubMesh;
        node.staticBatch.subMeshCount = c.subMeshCount;
        const AABB box(Vector3f(0.25f, -0.5f, c.z), Vector3f(1, 1, 1));
        const ShadowCasterRecord record{&box, 0, 1, 0, 3};
        ShadowSortEntry out[4] = {};
        int32_t count = 1;
        AddShadowCasterSortKeys(record, 5, node, drawEntries, clip, count, out);
        ASSERT_EQ(count, 4) << c.what;
        for (int32_t e = 0; e < 3; ++e)
        {
            EXPECT_EQ(out[1 + e].key, c.keys[e]) << c.what << " entry " << e;
            EXPECT_EQ(out[1 + e].recordIndex, 5) << c.what;
            EXPECT_EQ(out[1 + e].entryIndex, e) << c.what;
        }
    }
}

// The caster sort orders any run ascending and keeps every entry: short runs, runs around the
// insertion and ninther thresholds, long ones, sorted, reversed, equal and sawtooth keys.
TEST(ShadowCasterBatches, CasterEntriesSortAscendingWhateverTheirOrder)
{
    uint32_t seed = 12345u;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const int32_t sizes[] = {0, 1, 2, 3, 31, 32, 64, 65, 66, 200, 1000, 4099};
    const char* const patterns[] = {"random", "few keys", "sorted", "reversed", "equal", "sawtooth"};
    for (int32_t n : sizes)
        for (int32_t pattern = 0; pattern < 6; ++pattern)
        {
            std::vector<ShadowSortEntry> entries(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
            {
                uint64_t key = 0;
                switch (pattern)
                {
                case 0: key = (uint64_t(next()) << 32) | next(); break;
                case 1: key = uint64_t(next() % 5u) << 40; break;
                case 2: key = uint64_t(i); break;
                case 3: key = uint64_t(n - i); break;
                case 4: key = 7; break;
                default: key = uint64_t(i % 17); break;
                }
                entries[static_cast<size_t>(i)] = ShadowSortEntry{key, i, -i};
            }
            std::vector<uint64_t> expected;
            for (const ShadowSortEntry& e : entries)
                expected.push_back(e.key);
            std::sort(expected.begin(), expected.end());
            std::vector<ShadowSortEntry> sorted = entries;
            SortShadowEntries(sorted.data(), n);
            std::vector<bool> seen(static_cast<size_t>(n), false);
            for (int32_t i = 0; i < n; ++i)
            {
                const ShadowSortEntry& e = sorted[static_cast<size_t>(i)];
                ASSERT_EQ(e.key, expected[static_cast<size_t>(i)]) << patterns[pattern] << " " << n << " at " << i;
                // Each entry moves whole and exactly once.
                ASSERT_TRUE(e.recordIndex >= 0 && e.recordIndex < n && e.entryIndex == -e.recordIndex);
                ASSERT_FALSE(seen[static_cast<size_t>(e.recordIndex)]);
                ASSERT_EQ(entries[static_cast<size_t>(e.recordIndex)].key, e.key);
                seen[static_cast<size_t>(e.recordIndex)] = true;
            }
        }
}

TEST(ShadowCasterBatches, CastersJoinOnlyWithValuesTheBatchAgreesWith)
{
    ShaderPropertySheet a, same, other;
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_ShadowBatchTestValue");
    a.SetVector(name, Vector4f(1, 2, 3, 4), 0);
    same.SetVector(name, Vector4f(1, 2, 3, 4), 0);
    other.SetVector(name, Vector4f(5, 6, 7, 8), 0);
    a.ComputeHash();
    same.ComputeHash();
    other.ComputeHash();
    RenderNode plain = {}, withA = {}, withSame = {}, withOther = {};
    withA.propertySheet = &a;
    withSame.propertySheet = &same;
    withOther.propertySheet = &other;

    ShadowBatchState none;
    EXPECT_EQ(CanAddToBatch(none, plain, 0), 0);
    EXPECT_EQ(CanAddToBatch(none, withA, 0), kShadowBreakNoBatchValues);

    ShadowBatchState batch;
    batch.sheet = &a;
    batch.state = 16u;
    EXPECT_EQ(CanAddToBatch(batch, withA, 0), 0);
    EXPECT_EQ(CanAddToBatch(batch, withSame, 0), 0);
    EXPECT_EQ(CanAddToBatch(batch, withSame, 0), 0) << "the cached hash answers again";
    EXPECT_EQ(CanAddToBatch(batch, withOther, 0), kShadowBreakValues);
    EXPECT_EQ(CanAddToBatch(batch, withOther, 0), kShadowBreakValues);

    ShadowBatchState fading;
    fading.state = 1u | (2u << 2);
    EXPECT_EQ(CanAddToBatch(fading, plain, 2u << 1), 0);
    EXPECT_EQ(CanAddToBatch(fading, plain, 1u << 1), kShadowBreakFade);
}

// An entry breaks the batch for its sidedness before its material, for a changed fade or normals state
// within one material, and otherwise for its values.
TEST(ShadowCasterBatches, EntriesBreakTheBatchForTheFirstThingThatDiffers)
{
    ShaderPropertySheet values;
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_ShadowBatchTestBreak");
    values.SetVector(name, Vector4f(1, 0, 0, 0), 0);
    values.ComputeHash();
    RenderNode plain = {}, withValues = {};
    withValues.propertySheet = &values;
    const uint64_t twoSided = 1ull << 23;
    struct Case
    {
        uint64_t previous, high;
        bool sameState;
        const RenderNode* node;
        int32_t expected;
    };
    const Case cases[] = {
        {5, 5, true, &plain, 0},
        {5, twoSided | 5, true, &plain, kShadowBreakTwoSided},
        {twoSided | 5, 6, false, &plain, kShadowBreakTwoSided},
        {5, 6, true, &plain, kShadowBreakMaterial},
        {5, 5, false, &plain, kShadowBreakFade},
        {5, 5, true, &withValues, kShadowBreakNoBatchValues},
    };
    for (const Case& c : cases)
    {
        ShadowBatchState batch;
        EXPECT_EQ(ShadowEntryBreakReason(c.previous, c.high, c.sameState, batch, *c.node), c.expected) << c.previous << " then " << c.high;
    }
}

// Values join by what they hold, not by their hash: a block whose values the batch's sheet holds alike
// joins though the sheets differ, one with a texture or a value the batch lacks or holds otherwise breaks.
TEST(ShadowCasterBatches, CastersJoinWhenEveryValueAgreesWithTheBatch)
{
    ShaderPropertyName tint = kShaderPropertyNameUnset, scale = kShaderPropertyNameUnset, map = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(tint, "_ShadowBatchTestTint");
    ShaderPropertyNameInit(scale, "_ShadowBatchTestScale");
    ShaderPropertyNameInit(map, "_ShadowBatchTestMap");
    ShaderPropertySheet batchValues;
    batchValues.SetVector(tint, Vector4f(1, 2, 3, 4), 0);
    batchValues.SetFloat(scale, 0, 2.0f);
    batchValues.ComputeHash();

    struct Case
    {
        const char* what;
        void (*fill)(ShaderPropertySheet&, ShaderPropertyName, ShaderPropertyName, ShaderPropertyName);
        int32_t expected;
    };
    const Case cases[] = {
        {"a part of the batch's values", [](ShaderPropertySheet& s, ShaderPropertyName t, ShaderPropertyName, ShaderPropertyName) { s.SetVector(t, Vector4f(1, 2, 3, 4), 0); }, 0},
        {"another value", [](ShaderPropertySheet& s, ShaderPropertyName t, ShaderPropertyName, ShaderPropertyName) { s.SetVector(t, Vector4f(1, 2, 3, 5), 0); }, kShadowBreakValues},
        {"a value the batch lacks", [](ShaderPropertySheet& s, ShaderPropertyName, ShaderPropertyName sc, ShaderPropertyName) { s.SetVector(sc, Vector4f(2, 0, 0, 0), 0); }, kShadowBreakValues},
        {"a texture", [](ShaderPropertySheet& s, ShaderPropertyName t, ShaderPropertyName, ShaderPropertyName m) {
             s.SetVector(t, Vector4f(1, 2, 3, 4), 0);
             s.SetTextureId(m, 1, kTexDim2D, 0);
         }, kShadowBreakValues},
    };
    for (const Case& c : cases)
    {
        ShaderPropertySheet block;
        c.fill(block, tint, scale, map);
        block.ComputeHash();
        ASSERT_NE(block.GetHash(), batchValues.GetHash()) << c.what;
        RenderNode node = {};
        node.propertySheet = &block;
        ShadowBatchState batch;
        batch.sheet = &batchValues;
        batch.state = 16u;
        EXPECT_EQ(CanAddToBatch(batch, node, 0), c.expected) << c.what;
        EXPECT_EQ(CanAddToBatch(batch, node, 0), c.expected) << c.what << ", answered from the cached hash";
    }
}
