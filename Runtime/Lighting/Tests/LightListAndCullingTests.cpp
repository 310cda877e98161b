#include <cmath>
#include <limits>

#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/RendererLightLists.h"
#include "Runtime/Lighting/SceneCullingFilters.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace
{
LightListRenderNode NodeAt(const Vector3f& centre, uint32_t layer = 0)
{
    LightListRenderNode node;
    node.worldBounds = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
    node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    Matrix4x4SetTranslate(node.localToWorld, centre);
    node.layer = layer;
    return node;
}

// A list of active lights built by hand: one directional light, one on-screen point light, one off-screen
// point light.
class LightListTest : public LightingTest
{
protected:
    void SetUp() override
    {
        sun = MakeLight("sun", kLightDirectional, Vector3f(0, 0, 0), LookDown());
        near = MakeLight("near", kLightPoint, Vector3f(0, 0, 0));
        far = MakeLight("far", kLightPoint, Vector3f(20, 0, 0));
        near->SetRange(5.0f);
        far->SetRange(5.0f);
        Append(*sun, false);
        Append(*near, false);
        Append(*far, true);
        list.directionalCount = 1;
        list.onScreenPointCount = 1;
        list.offScreenPointCount = 1;
    }
    void TearDown() override
    {
        ClearActiveLightList(list);
        LightingTest::TearDown();
    }
    void Append(Light& light, bool offScreen)
    {
        const SharedLightData& d = light.GetLightData();
        ActiveLight& a = list.lights.emplace_back();
        FillActiveLightRecord(d, a);
        a.offScreen = offScreen;
        const Vector3f p = d.m_LightToWorld.GetPosition();
        a.boundingSphere = Vector4f(p.x, p.y, p.z, d.m_Range);
        a.bounds = AABB(p, Vector3f(d.m_Range, d.m_Range, d.m_Range));
    }
    void Prepare(const std::vector<LightListRenderNode>& nodes, int32_t path = 0)
    {
        JobCompletionFence fence = {};
        PrepareRendererLightLists(path, nodes.data(), static_cast<int32_t>(nodes.size()), list, 8, out, fence);
        SyncFence(fence);
    }

    Light* sun = nullptr;
    Light* near = nullptr;
    Light* far = nullptr;
    ActiveLightList list;
    RendererLightLists out;
};
} // namespace

TEST_F(LightListTest, RenderersGetTheLightsThatReachThemRankedByWeight)
{
    near->SetRenderMode(kLightRenderModeImportant);
    list.lights[1].renderMode = kLightRenderModeImportant;
    Prepare({NodeAt(Vector3f(1, 0, 0)), NodeAt(Vector3f(19, 0, 0)), NodeAt(Vector3f(100, 0, 0))});
    ASSERT_EQ(out.offsets.size(), 4u);
    // The first: the important point light first (+1000), then the sun.
    ASSERT_EQ(out.End(0) - out.Begin(0), 2);
    EXPECT_EQ(out.pairs[static_cast<size_t>(out.Begin(0))].lightIndex, 1);
    EXPECT_FLOAT_EQ(out.pairs[static_cast<size_t>(out.Begin(0))].weight, 1.0f / (1.0f + 25.0f * 1.0f / 25.0f) + 1000.0f);
    EXPECT_FALSE(out.HoldsOffScreen(0));
    // The second is reached by the off-screen light: its offset carries the bit.
    EXPECT_TRUE(out.HoldsOffScreen(1));
    EXPECT_EQ(out.End(1) - out.Begin(1), 2);
    // The third only by the sun.
    EXPECT_EQ(out.End(2) - out.Begin(2), 1);
    EXPECT_EQ(out.offsets.back(), static_cast<uint32_t>(out.pairs.size()));
}

TEST_F(LightListTest, ShadowsAndLightmapsChangeWhatARendererTakes)
{
    // The list's own record of the sun (a change through the light would give the light a copy).
    list.lights[0].lightData->m_Shadows.m_Type = kLightShadowsHard;
    list.lights[0].bakeCategory = kLightBakeMixed;
    LightListRenderNode mapped = NodeAt(Vector3f(1, 0, 0));
    mapped.lightmapIndex = 3;
    Prepare({NodeAt(Vector3f(1, 0, 0)), mapped});
    // The shadowed sun weighs 16 times its base.
    bool found = false;
    for (int32_t i = out.Begin(0); i < out.End(0); ++i)
        if (out.pairs[static_cast<size_t>(i)].lightIndex == 0)
        {
            EXPECT_FLOAT_EQ(out.pairs[static_cast<size_t>(i)].weight, 16.0f);
            found = true;
        }
    EXPECT_TRUE(found);
    // A lightmapped renderer takes only realtime lights.
    ASSERT_EQ(out.End(1) - out.Begin(1), 1);
    EXPECT_EQ(out.pairs[static_cast<size_t>(out.Begin(1))].lightIndex, 1);
    // Deferred: only renderers the path cannot light get a list.
    LightListRenderNode transparent = NodeAt(Vector3f(1, 0, 0));
    transparent.maxMaterialQueue = 2501;
    Prepare({NodeAt(Vector3f(1, 0, 0)), transparent}, 3);
    EXPECT_EQ(out.End(0) - out.Begin(0), 0);
    EXPECT_GT(out.End(1) - out.Begin(1), 0);
}

// A spot light reaches only what lies inside its cone within its range, tested in both spot groups; a list
// that took the off-screen copy carries the bit.
TEST_F(LightListTest, SpotLightsReachWhatLiesInsideTheirCone)
{
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 0, 0), LookDown());
    spot->SetRange(10.0f);
    spot->SetSpotAngle(30.0f);
    ClearActiveLightList(list);
    Append(*spot, false);
    Append(*spot, true);
    list.onScreenSpotCount = 1;
    list.offScreenSpotCount = 1;
    // Below the light; beside the cone but inside the light's box; below but past the range.
    Prepare({NodeAt(Vector3f(0, -5, 0)), NodeAt(Vector3f(4, -2, 0)), NodeAt(Vector3f(0, -12, 0))});
    ASSERT_EQ(out.End(0) - out.Begin(0), 2);
    EXPECT_TRUE(out.HoldsOffScreen(0));
    const float expected = 1.0f / (1.0f + 25.0f * 25.0f / 100.0f);
    EXPECT_FLOAT_EQ(out.pairs[static_cast<size_t>(out.Begin(0))].weight, expected);
    EXPECT_EQ(out.End(1) - out.Begin(1), 0);
    EXPECT_FALSE(out.HoldsOffScreen(1));
    EXPECT_EQ(out.End(2) - out.Begin(2), 0);
}

// On a deferred path a renderer gets a list only when the path cannot light it: lightmapped on a device of
// at most four targets, lightmapped under a mixed main light (the 0xFFFE marker counting as unmapped), with
// a lighting-mode bit, drawn after the geometry queues, or lacking the pass of that very path.
TEST_F(LightListTest, DeferredPathsListOnlyTheRenderersThePathCannotLight)
{
    struct Case
    {
        const char* what;
        int32_t path, targets;
        uint16_t lightmap;
        bool mixedMainLight;
        uint8_t modeBits;
        int32_t queue;
        bool lacksPass[2];
        bool listed;
    };
    const Case cases[] = {
        {"forward lists all", 1, 8, 0xFFFF, false, 0, 2000, {false, false}, true},
        {"opaque deferred-capable", 3, 8, 0xFFFF, false, 0, 2000, {false, false}, false},
        {"lightmapped, four targets", 3, 4, 3, false, 0, 2000, {false, false}, true},
        {"marker, four targets", 3, 4, 0xFFFE, false, 0, 2000, {false, false}, true},
        {"lightmapped, five targets", 3, 5, 3, false, 0, 2000, {false, false}, false},
        {"lightmapped, mixed main light", 3, 8, 3, true, 0, 2000, {false, false}, true},
        {"marker, mixed main light", 3, 8, 0xFFFE, true, 0, 2000, {false, false}, false},
        {"first mode bit", 3, 8, 0xFFFF, false, 1, 2000, {false, false}, true},
        {"second mode bit", 2, 8, 0xFFFF, false, 2, 2000, {false, false}, true},
        {"queue 2500", 3, 8, 0xFFFF, false, 0, 2500, {false, false}, false},
        {"queue 2501", 2, 8, 0xFFFF, false, 0, 2501, {false, false}, true},
        {"no pass of path 2", 2, 8, 0xFFFF, false, 0, 2000, {true, false}, true},
        {"path 3 has its pass", 3, 8, 0xFFFF, false, 0, 2000, {true, false}, false},
        {"no pass of path 3", 3, 8, 0xFFFF, false, 0, 2000, {false, true}, true},
        {"path 2 has its pass", 2, 8, 0xFFFF, false, 0, 2000, {false, true}, false},
    };
    for (const Case& c : cases)
    {
        list.hasMainLight = c.mixedMainLight;
        list.lights[0].bakeCategory = c.mixedMainLight ? kLightBakeMixed : kLightBakeRealtime;
        LightListRenderNode node = NodeAt(Vector3f(1, 0, 0));
        node.lightmapIndex = c.lightmap;
        node.lightingModeBits = c.modeBits;
        node.maxMaterialQueue = c.queue;
        node.lacksDeferredPass[0] = c.lacksPass[0];
        node.lacksDeferredPass[1] = c.lacksPass[1];
        EXPECT_EQ(RendererWantsLightList(c.path, node, list, c.targets), c.listed) << c.what;
    }
}

// A light's baking flags default to realtime (area lights: baked), and a shadow resolution of -1 is the
// current quality level's.
TEST_F(LightingTest, LightDataAccessorsFallBackOnTheirDefaults)
{
    SharedLightData d(kMemTempAlloc);
    d.m_Type = kLightArea;
    d.m_BakingOutput.lightmappingMask = 4;
    EXPECT_EQ(GetLightBakingFlags(d), 0x20002);
    d.m_Type = kLightPoint;
    EXPECT_EQ(GetLightBakingFlags(d), 4);
    d.m_BakingOutput.lightmappingMask = 0;
    EXPECT_EQ(GetLightBakingFlags(d), 0x10001);

    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().shadowResolution = 3;
    SetGameManager(kQualitySettingsSlot, quality);
    d.m_Shadows.m_Resolution = 1;
    EXPECT_EQ(GetLightShadowResolution(d), 1);
    d.m_Shadows.m_Resolution = -1;
    EXPECT_EQ(GetLightShadowResolution(d), 3);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}

TEST_F(LightListTest, NothingIsScheduledWithoutRenderersOrLights)
{
    Prepare({});
    EXPECT_TRUE(out.offsets.empty());
    ClearActiveLightList(list);
    Prepare({NodeAt(Vector3f(0, 0, 0))});
    EXPECT_TRUE(out.pairs.empty());
    EXPECT_TRUE(out.offsets.empty());
}

// Thousands of renderers over the job system's workers: the blocks' lists, combined, are what each
// renderer's list is on its own.
TEST_F(LightListTest, ConcurrentBlocksCombineToTheListsOfEachRenderer)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    std::vector<LightListRenderNode> nodes;
    for (int32_t i = 0; i < 3000; ++i)
        nodes.push_back(NodeAt(Vector3f(static_cast<float>(i % 60) * 0.5f, 0, static_cast<float>(i / 60) * 0.1f)));
    Prepare(nodes);
    ASSERT_EQ(out.offsets.size(), nodes.size() + 1);
    dynamic_array<RendererLightPair> one(kMemTempAlloc);
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        one.clear();
        const bool offScreen = AppendRendererLightList(nodes[i], list, one);
        const int32_t begin = out.Begin(static_cast<int32_t>(i));
        ASSERT_EQ(out.End(static_cast<int32_t>(i)) - begin, static_cast<int32_t>(one.size())) << "renderer " << i;
        EXPECT_EQ(out.HoldsOffScreen(static_cast<int32_t>(i)), offScreen);
        for (size_t k = 0; k < one.size(); ++k)
        {
            EXPECT_EQ(out.pairs[static_cast<size_t>(begin) + k].lightIndex, one[k].lightIndex);
            EXPECT_EQ(out.pairs[static_cast<size_t>(begin) + k].weight, one[k].weight);
        }
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

TEST(SceneCullingFilters, NodesAreKeptByLayerSceneStateAndDistance)
{
    SceneNode nodes[6];
    AABB bounds[6];
    for (int i = 0; i < 6; ++i)
    {
        nodes[i].renderer = reinterpret_cast<BaseRenderer*>(static_cast<uintptr_t>(0x1000 + i * 16));
        bounds[i] = AABB(Vector3f(0, 0, static_cast<float>(i) * 10.0f), Vector3f(1, 1, 1));
    }
    nodes[1].layer = 4;                                      // outside the mask
    nodes[2].flags = kSceneNodePendingRemoval;               // disabled
    nodes[3].renderer = nullptr;                             // empty slot
    nodes[4].flags = 3u << kSceneNodeCastShadowsShift;       // shadows only
    SceneCullingParameters p;
    p.cullingMask = ~(1u << 4);
    int32_t storage[6];
    IndexList list{storage, 0, 6};
    CullNodeRange(p, nodes, 0, 6, list);
    EXPECT_EQ(std::vector<int32_t>(storage, storage + list.count), (std::vector<int32_t>{0, 5}));
    // The shadows-only node is a caster candidate.
    EXPECT_TRUE(IsShadowCasterCandidate(p, nodes[4], bounds[4]));
    EXPECT_FALSE(IsShadowCasterCandidate(p, nodes[0], bounds[0])); // casting off

    // Spherical layer distances: 0 keeps everything of that layer.
    p.layerDistances.mode = kLayerDistanceSpherical;
    p.layerDistances.distances[0] = 25.0f;
    int32_t all[6] = {0, 1, 2, 3, 4, 5};
    IndexList near{all, 6, 6};
    CullListByLayerDistance(p, nodes, bounds, near);
    EXPECT_EQ(std::vector<int32_t>(all, all + near.count), (std::vector<int32_t>{0, 1, 2}));
    p.layerDistances.distances[0] = 0.0f;
    EXPECT_TRUE(PassesLayerDistance(nodes[5], bounds[5], p.layerDistances));

    // Frustum planes and the union of the kept boxes.
    p.planes[0] = Plane(Vector3f(0, 0, -1), 15.0f); // keeps z <= 15 (plus extents)
    p.planeCount = 1;
    int32_t some[6] = {0, 1, 2, 5};
    IndexList inView{some, 4, 6};
    CullListByFrustum(p, bounds, inView);
    EXPECT_EQ(std::vector<int32_t>(some, some + inView.count), (std::vector<int32_t>{0, 1}));
    const MinMaxBox box = UnionOfBounds(bounds, inView);
    EXPECT_EQ(box.m_Max.z, 11.0f);
    const MinMaxBox empty = UnionOfBounds(bounds, IndexList{some, 0, 6});
    EXPECT_EQ(empty.m_Min.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(empty.m_Max.x, -std::numeric_limits<float>::infinity());
}

// The occlusion split keeps the flagged occludees in place and moves the others, in order, to the second
// list; nothing is lost or repeated.
TEST(SceneCullingFilters, TheOcclusionSplitKeepsFlaggedOccludees)
{
    SceneNode nodes[5];
    nodes[1].dynamicOccludee = 0;
    nodes[3].dynamicOccludee = 0;
    int32_t listed[5] = {0, 1, 2, 3, 4};
    IndexList list{listed, 5, 5};
    int32_t moved[5];
    IndexList other{moved, 0, 5};
    SplitStaticOccludees(nodes, list, other);
    EXPECT_EQ(std::vector<int32_t>(listed, listed + list.count), (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(std::vector<int32_t>(moved, moved + other.count), (std::vector<int32_t>{1, 3}));
}

// Every plane of the set counts, up to twelve: here only the last one, whichever group of four it falls in,
// leaves boxes out; without planes every box stays.
TEST(SceneCullingFilters, TheFrustumFiltersTestEveryPlaneOfTheSet)
{
    AABB bounds[6];
    for (int i = 0; i < 6; ++i)
        bounds[i] = AABB(Vector3f(0, 0, static_cast<float>(i) * 10.0f), Vector3f(1, 1, 1));
    for (int32_t count : {0, 1, 4, 5, 6, 9, 12})
    {
        SceneCullingParameters p;
        for (int32_t k = 0; k < count; ++k)
            p.planes[k] = Plane(Vector3f(0, 0, -1), k == count - 1 ? 15.0f : 1000.0f);
        p.planeCount = count;
        const std::vector<int32_t> expected = count == 0 ? std::vector<int32_t>{0, 1, 2, 3, 4, 5} : std::vector<int32_t>{0, 1};
        int32_t range[6];
        IndexList appended{range, 0, 6};
        CullRangeByFrustum(appended, p, bounds, 0, 6);
        EXPECT_EQ(std::vector<int32_t>(range, range + appended.count), expected) << count << " planes";
        int32_t listed[6] = {0, 1, 2, 3, 4, 5};
        IndexList list{listed, 6, 6};
        CullListByFrustum(p, bounds, list);
        EXPECT_EQ(std::vector<int32_t>(listed, listed + list.count), expected) << count << " planes";
    }
}

TEST(LightingGeometry, OutsideDistanceAndBoxTests)
{
    const Plane planes[2] = {Plane(Vector3f(1, 0, 0), 0.0f), Plane(Vector3f(0, 1, 0), 0.0f)};
    EXPECT_EQ(PointPlanesPenetration(Vector3f(1, 1, 0), planes, 2), 0.0f);
    EXPECT_EQ(PointPlanesPenetration(Vector3f(-3, -1, 0), planes, 2), 1.0f);
    EXPECT_FALSE(AABBInsidePlanes(AABB(Vector3f(-2, 0, 0), Vector3f(1, 1, 1)), planes, 1));
    EXPECT_TRUE(AABBInsidePlanes(AABB(Vector3f(-1, 0, 0), Vector3f(1, 1, 1)), planes, 1)); // touching counts as inside
    EXPECT_EQ(SqrDistancePointToAABB(Vector3f(3, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1))), 4.0f);
    Matrix4x4f scaled;
    Matrix4x4SetScale(scaled, Vector3f(2, 2, 2));
    for (uint32_t flags : {kMatrixUniformScale, kMatrixNonUniformScale})
    {
        EXPECT_TRUE(SphereOverlapsTransformedAABB(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), scaled, flags, Sphere{Vector3f(2.5f, 0, 0), 0.6f}));
        EXPECT_FALSE(SphereOverlapsTransformedAABB(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), scaled, flags, Sphere{Vector3f(2.5f, 0, 0), 0.4f}));
    }
}
