/*
 * Builds small lighting mappings by hand and checks what the lookup functions return for them,
 * then checks the realtime lighting settings rule and the values computed for live mesh renderers.
 * The mapping tests share one filler that derives ids, hashes and atlas sizes from the system
 * index, so an expected value can be worked out from the bases passed in. Filled mappings are
 * either queried directly or first appended to an active mapping, which moves their indices. The
 * later fixture tests create real game objects, hand them to the fixture's `made` list and undo
 * temporary renderer state before they end.
 */
#include <gtest/gtest.h>

#include "Runtime/Lighting/SceneGIMappingLookups.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"

namespace
{
// The last byte is 1 whatever `b` is, so even Hash(0) is not all zero.
Hash128Value Hash(uint8_t b)
{
    Hash128Value h;
    h.bytes[0] = b;
    h.bytes[15] = 1;
    return h;
}

// A scene of `systems` systems (hash base + s) of one renderer each (ids idBase + s), one atlas per system;
// the last terrainChunks systems form a terrain grid of 2 x (chunks / 2) owned by one renderer id.
void Fill(EnlightenSceneMapping& m, int32_t systems, uint8_t hashBase, int32_t idBase, int32_t terrainChunks = 0)
{
    // Without terrain this equals `systems`, so no index reaches it and each renderer keeps its
    // own id. With 7 systems and 6 chunks it is 1.
    const int32_t terrainFirst = systems - terrainChunks;
    for (int32_t s = 0; s < systems; ++s)
    {
        EnlightenSystemInformation system;
        system.rendererIndex = static_cast<uint32_t>(s);
        system.rendererSize = 1;
        system.atlasIndex = s;
        system.inputSystemHash = Hash(static_cast<uint8_t>(hashBase + s));
        // The offset of 100 keeps the two kinds of hash apart: base 50 with 3 systems gives input
        // hashes 50 to 52 and radiosity hashes 150 to 152. Sums must stay below 256 or the cast
        // wraps.
        system.radiositySystemHash = Hash(static_cast<uint8_t>(hashBase + 100 + s));
        m.m_Systems.push_back(system);
        EnlightenRendererInformation info;
        // Chunks share the id of the first one: with idBase 300 and terrainFirst 1, systems 1 to 6
        // all carry 301.
        info.renderer.SetInstanceID(s >= terrainFirst ? idBase + terrainFirst : idBase + s);
        info.systemId = s;
        m.m_Renderers.push_back(info);
        EnlightenSystemAtlasInformation atlas;
        atlas.firstSystemId = s;
        // A different size per system (32, 64, 96) lets a test tell which atlas a lookup returned.
        atlas.atlasSize = 32 * (s + 1);
        m.m_SystemAtlases.push_back(atlas);
    }
    // The chunk count has to be even for the grid to cover it: 6 chunks give 2 x 3.
    if (terrainChunks > 0)
        m.m_TerrainChunks.push_back({terrainFirst, 2, terrainChunks / 2});
    // Renderers were pushed straight into the array, so the lookup by id is rebuilt once they are
    // all present.
    m.RebuildRendererLookup();
}

TEST(SceneGIMappingLookups, AnEmptyMappingFindsNothing)
{
    EnlightenSceneMapping empty;
    EXPECT_EQ(GetRendererOfSystem(empty, 0), nullptr);
    EXPECT_EQ(GetSystemRendererCount(empty, -1), 0);
    EXPECT_EQ(FindRendererInformation(empty, 5), nullptr);
    EXPECT_EQ(GetInputSystemHashOfRenderer(empty, 5), Hash128Value());
    EXPECT_EQ(FindSystemIndexByHash(empty, Hash(1)), -1);
    EXPECT_EQ(FindSystemAtlasByHash(empty, Hash(1)), nullptr);
    EXPECT_EQ(GetSystemAtlas(empty, nullptr), nullptr);
    TerrainChunkGrid grid;
    EXPECT_FALSE(FindTerrainChunks(empty, 5, grid));
    Vector4f st;
    EXPECT_FALSE(GetTerrainChunkScaleOffset(empty, 5, Hash(1), st));
    int32_t x = 0, y = 0;
    EXPECT_FALSE(GetTerrainChunkCounts(empty, Hash(1), x, y));
}

TEST(SceneGIMappingLookups, AMergedSceneResolvesByRendererAndHashWithItsIndicesShifted)
{
    EnlightenSceneMapping active, first, second;
    Fill(first, 2, 10, 100);
    Fill(second, 3, 50, 200);
    // Append order fixes the shifts: `first` takes systems 0 and 1, so systems 0 to 2 of `second`
    // become 2 to 4.
    active.AppendSceneMapping(1, first);
    active.AppendSceneMapping(2, second);

    for (int32_t id : {100, 101, 200, 201, 202})
        EXPECT_NE(FindRendererInformation(active, id), nullptr) << id;
    EXPECT_EQ(GetInputSystemHashOfRenderer(active, 201), Hash(51));
    EXPECT_EQ(FindSystemIndexByHash(active, Hash(52)), 4);
    const EnlightenSystemInformation* system = FindSystemByHash(active, Hash(51));
    ASSERT_NE(system, nullptr);
    // Renderer index 1 within `second`, plus the 2 renderers appended before it.
    EXPECT_EQ(system->rendererIndex, 3u);
    EXPECT_EQ(GetRendererOfSystem(active, 3)->renderer.GetInstanceID(), 201);
    EXPECT_EQ(GetSystemRendererCount(active, 3), 1);
    const EnlightenSystemAtlasInformation* atlas = FindSystemAtlasByHash(active, Hash(51));
    ASSERT_NE(atlas, nullptr);
    // The size is carried over unchanged, 32 * (1 + 1), while the first system id moves from 1 to
    // 3.
    EXPECT_EQ(atlas->atlasSize, 64);
    EXPECT_EQ(atlas->firstSystemId, 3);

    dynamic_array<Hash128Value> hashes;
    GetRadiositySystemHashes(active, hashes);
    ASSERT_EQ(hashes.size(), 5u);
    // Hashes come out in system order; entry 2 is the first system of `second`, 50 + 100 + 0.
    EXPECT_EQ(hashes[2], Hash(150));
}

TEST(SceneGIMappingLookups, TerrainChunksAreFoundRowByRow)
{
    EnlightenSceneMapping m;
    Fill(m, 7, 1, 300, 6); // system 0 a mesh, systems 1-6 a 2 x 3 terrain of renderer 301
    TerrainChunkGrid grid = {};
    ASSERT_TRUE(FindTerrainChunks(m, 301, grid));
    EXPECT_EQ(grid.firstSystem, 1);
    EXPECT_FALSE(FindTerrainChunks(m, 300, grid));

    Vector4f st;
    // Hash 6 belongs to system 5, which is chunk 4 counted from first system 1. In a grid 2 wide
    // that is column 0, row 2, so the scale is 1/2 by 1/3 and the offset 0 and 2/3.
    ASSERT_TRUE(GetTerrainChunkScaleOffset(m, 301, Hash(1 + 1 + 4), st)); // chunk 4
    EXPECT_FLOAT_EQ(st.x, 0.5f);
    EXPECT_FLOAT_EQ(st.y, 1.0f / 3);
    EXPECT_FLOAT_EQ(st.z, 0.0f);
    EXPECT_FLOAT_EQ(st.w, 2.0f / 3);
    EXPECT_FALSE(GetTerrainChunkScaleOffset(m, 301, Hash(1), st)) << "the mesh's system is no chunk";

    int32_t x = 0, y = 0;
    ASSERT_TRUE(GetTerrainChunkCounts(m, Hash(2), x, y));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    EXPECT_FALSE(GetTerrainChunkCounts(m, Hash(3), x, y)) << "only the first chunk's hash names the grid";
}

TEST(GISettingsRecord, RealtimeEnvironmentLightingNeedsRealtimeLightmapsAndARealtimeOrUnbakedEnvironment)
{
    // With realtime lightmaps on, mode 0 passes even when baked lightmaps are enabled, while mode
    // 1 passes only when they are disabled. With realtime lightmaps off, neither mode passes.
    const struct
    {
        bool realtime;
        uint32_t mode;
        bool baked;
        bool expected;
    } cases[] = {
        {true, 0, true, true},
        {true, 1, true, false},
        {true, 1, false, true},
        {false, 0, false, false},
        {false, 1, false, false},
    };
    for (const auto& c : cases)
    {
        GISettings settings;
        settings.m_EnableRealtimeLightmaps = c.realtime;
        settings.m_EnvironmentLightingMode = c.mode;
        settings.m_EnableBakedLightmaps = c.baked;
        EXPECT_EQ(IsRealtimeEnvironmentLighting(settings), c.expected) << c.realtime << c.mode << c.baked;
    }

    GISettings changed;
    // These fields are moved off their defaults first, so the checks below show that the call
    // really writes them.
    changed.m_BounceScale = 3.0f;
    changed.m_EnvironmentLightingMode = 1;
    changed.m_EnableRealtimeLightmaps = false;
    GISettingsSetDefaults(changed);
    EXPECT_EQ(changed.m_BounceScale, 1.0f);
    EXPECT_EQ(changed.m_EnvironmentLightingMode, 0u);
    EXPECT_TRUE(changed.m_EnableRealtimeLightmaps);
    EXPECT_TRUE(IsRealtimeEnvironmentLighting(changed));
}

class SceneRenderersTest : public LightmapSettingsWorld
{
};

TEST_F(SceneRenderersTest, OnlyRenderersOutsideAssetFilesAreCollectedAndTheActiveSettingsGiveTheirGIRecord)
{
    const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
    GameObject* scene = CreateGameObjectWithComponents("scene", classes);
    GameObject* asset = CreateGameObjectWithComponents("asset", classes);
    made.push_back(scene);
    made.push_back(asset);
    MeshRenderer* stored = asset->QueryComponent<MeshRenderer>();
    stored->SetIsPersistent(true);
    dynamic_array<Renderer*> renderers;
    CollectSceneRenderers(renderers);
    // The flag is cleared before the assertion, because a failing ASSERT returns from the test at
    // once and would leave it set.
    stored->SetIsPersistent(false);
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_EQ(renderers[0], scene->QueryComponent<MeshRenderer>());

    EXPECT_EQ(GetActiveGISettings(), &settings->GetGISettings());
}
TEST_F(SceneRenderersTest, AMeshRendererWithItsOwnScaleOffsetIsPlacedWithinItsSystem)
{
    const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
    GameObject* object = CreateGameObjectWithComponents("streams", classes);
    made.push_back(object);
    MeshRenderer& renderer = *object->QueryComponent<MeshRenderer>();
    Mesh* streams = ObjectProduce<Mesh>();
    EnlightenRendererInformation info;
    info.dynamicLightmapSTInSystem = {0.5f, 0.25f, 0.1f, 0.2f};
    const Vector4f system(0.5f, 0.25f, 0.1f, 0.2f);
    const Vector4f own(2.0f, 0.5f, 0.25f, 0.5f);
    // The own transform is divided out of the system one: scale 0.5 / 2 = 0.25 and 0.25 / 0.5 =
    // 0.5, then each offset loses own offset times new scale, giving 0.0375 and -0.05. Applying
    // own and then placed to a coordinate u yields 0.25 * (2u + 0.25) + 0.0375 = 0.5u + 0.1, the
    // system placement again.
    const Vector4f placed(0.25f, 0.5f, 0.1f - 0.25f * 0.25f, 0.2f - 0.5f * 0.5f);
    const struct
    {
        bool useOwn;
        bool hasStreams;
        Vector4f expected;
    } cases[] = {
        {false, false, system},
        {true, false, system},
        {false, true, system},
        {true, true, placed},
    };
    // With no renderer there is no own transform to take out, so the stored system value is
    // returned as is.
    EXPECT_EQ(GetRendererDynamicLightmapST(nullptr, info), system);
    for (const auto& c : cases)
    {
        renderer.SetOwnDynamicLightmapST(c.useOwn, own);
        // Instance id 0 stands for no streams; the own transform counts only when both flags are
        // set.
        renderer.SetAdditionalVertexStreams(c.hasStreams ? streams->GetInstanceID() : 0);
        const Vector4f st = GetRendererDynamicLightmapST(&renderer, info);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(st[i], c.expected[i]) << "own " << c.useOwn << " streams " << c.hasStreams << " component " << i;
    }
    // The streams are detached before the mesh is destroyed, so the renderer does not keep the id
    // of a mesh that is gone.
    renderer.SetAdditionalVertexStreams(0);
    DestroyObjectAndFree(streams);
}
} // namespace
