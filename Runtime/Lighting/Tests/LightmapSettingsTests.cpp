/*
 * Exercises the lightmap settings manager through its whole life: appending and removing scenes'
 * lightmaps, additive and replacing loads, active scene changes, storage, reference remapping and
 * reset. Most tests start from a fresh settings object in the game-manager slot, call a scene
 * handler or transfer directly, and then compare lists, ranges and renderer indices. Two kinds of
 * block move together: baked lightmaps, and the realtime mapping with its systems, atlases and
 * renderers. Render-side data is read through reference-counted snapshots, which the settings
 * replace instead of editing while somebody holds them. Global state such as the realtime
 * interface, the graphics device and manager slots is put back before the local objects behind it
 * go away.
 */
#include <string>

#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Loading/ObjectCopy.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/TextureDecodeValues.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
class LightmapSettingsTest : public LightmapSettingsWorld
{
protected:
    // Takes the baked and realtime indices as a scene would have stored them. The object goes into
    // made, so the fixture destroys it and a test must not. Indices 0xFFFF and 0xFFFE stand for no
    // lightmap in these tests and must survive each shift.
    Renderer& MakeRenderer(uint16_t lightmap, uint16_t realtime)
    {
        const char* const classes[] = {"Transform", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("lit", classes);
        made.push_back(go);
        Renderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.m_LightmapIndex = lightmap;
        renderer.m_DynamicLightmapIndex = realtime;
        return renderer;
    }
};

// Records what the realtime runtime hears of loads and counts its system reloads on unloading.
class UnloadRecorder final : public IEnlighten
{
public:
    bool SetRendererEmission(int32_t, const ColorRGBA&) override { return false; }
    bool UpdateSystemMaterials(int32_t) override { return false; }
    void SceneLoaded(int32_t handle, int32_t mode) override { loads.push_back({handle, mode}); }
    // The one call that counts as an unload here. A test that expects zero therefore shows that
    // the handler did not ask for systems at all.
    void LoadSystemsForScene(int32_t, bool, const CoreString&, bool) override { ++unloads; }
    bool IntegrateSceneGIData(int32_t, int32_t, Object&, int32_t) override { return true; }
    void UpdateAllMaterials() override {}
    void UpdateEnvironment() override {}
    void BeginSceneLoad() override {}
    bool HasRealtimeLightmaps() override { return false; }
    void RebuildSystemsAfterLoad() override {}
    void ResetSelectionAfterLoad() override {}
    int unloads = 0;
    std::vector<std::pair<int32_t, int32_t>> loads;
};

// Entries are default-constructed and name no textures, so a test sets just the references it is
// about.
std::vector<LightmapData> Lightmaps(int32_t count) { return std::vector<LightmapData>(static_cast<size_t>(count)); }

// One scene's mapping: `systems` systems of two renderers each, one atlas per two systems.
void FillMapping(EnlightenSceneMapping& m, int32_t systems, int32_t firstRendererID)
{
    // With three systems and first ID 200, system 2 owns renderer entries 4 and 5 with IDs 204 and
    // 205, and uses atlas 1. All indices start at zero within the scene; making them global is the
    // job of AppendSceneMapping. No scene ranges are added here, so a test that needs one calls
    // SetSingleSceneMapping or appends the mapping to another.
    for (int32_t s = 0; s < systems; ++s)
    {
        EnlightenSystemInformation system;
        system.rendererIndex = static_cast<uint32_t>(2 * s);
        system.rendererSize = 2;
        system.atlasIndex = s / 2;
        // Gives neighbouring systems different hashes. The cast keeps the low byte, so ID 500
        // stores 244.
        system.inputSystemHash.bytes[0] = static_cast<uint8_t>(firstRendererID + s);
        m.m_Systems.push_back(system);
        for (int32_t r = 0; r < 2; ++r)
        {
            EnlightenRendererInformation info;
            info.renderer.SetInstanceID(firstRendererID + 2 * s + r);
            info.systemId = s;
            m.m_Renderers.push_back(info);
        }
        // An atlas is added for systems 0, 2, 4 and so on, which is what makes s / 2 above a valid
        // index. An odd count leaves the last atlas with one system.
        if (s % 2 == 0)
        {
            EnlightenSystemAtlasInformation atlas;
            atlas.firstSystemId = s;
            atlas.atlasSize = 64;
            m.m_SystemAtlases.push_back(atlas);
        }
    }
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 0;
    terrain.numChunksInX = 1;
    terrain.numChunksInY = 1;
    m.m_TerrainChunks.push_back(terrain);
    // Must come after the pushes: FindRenderer answers from this lookup, which does not follow
    // later changes to m_Renderers by itself.
    m.RebuildRendererLookup();
}
} // namespace

TEST_F(LightmapSettingsTest, AppendingStopsAtTheLimitAndChangesNothingWhenRefused)
{
    // A count of zero is refused too and must not leave an empty range behind for scene 1.
    EXPECT_FALSE(settings->AppendLightmaps(1, nullptr, 0));
    EXPECT_TRUE(settings->GetLightmapRanges().empty());
    std::vector<LightmapData> many = Lightmaps(kMaxLightmaps);
    // Filling the list exactly to the limit is still accepted; the next single lightmap is the
    // first one over it.
    ASSERT_TRUE(settings->AppendLightmaps(1, many.data(), kMaxLightmaps));
    LogCapture log;
    std::vector<LightmapData> one = Lightmaps(1);
    EXPECT_FALSE(settings->AppendLightmaps(2, one.data(), 1));
    EXPECT_TRUE(log.Has("Can't append 1 lightmaps, since that would exceed the 65533 lightmaps limit. "));
    // Both the list and the ranges are checked, since a range recorded for scene 2 without its
    // lightmaps would shift renderers wrongly on a later unload.
    EXPECT_EQ(settings->GetLightmaps().size(), static_cast<size_t>(kMaxLightmaps));
    EXPECT_EQ(settings->GetLightmapRanges().size(), 1u);
}

TEST_F(LightmapSettingsTest, UnloadingAMiddleSceneShiftsTheLaterScenesAndTheirRenderers)
{
    std::vector<LightmapData> a = Lightmaps(2), b = Lightmaps(3), c = Lightmaps(1);
    // The blocks lie one after another: scene 10 at 0 and 1, scene 11 at 2 to 4, scene 12 at 5.
    settings->AppendLightmaps(10, a.data(), 2);
    settings->AppendLightmaps(11, b.data(), 3);
    settings->AppendLightmaps(12, c.data(), 1);
    Renderer& first = MakeRenderer(1, 0xFFFF);
    Renderer& last = MakeRenderer(5, 0xFFFF);
    Renderer& none = MakeRenderer(0xFFFE, 0xFFFF);

    // Cutting three entries at index 2 moves what lies behind them down by three. The renderer at
    // 5 goes to 2, the one at 1 lies before the cut and stays, and 0xFFFE stays although it is
    // numerically behind the cut.
    LightmapSettingsOnSceneUnloaded(11);
    EXPECT_EQ(settings->GetLightmaps().size(), 3u);
    ASSERT_EQ(settings->GetLightmapRanges().size(), 2u);
    EXPECT_EQ(settings->GetLightmapRanges()[1].firstIndex, 2);
    EXPECT_EQ(first.m_LightmapIndex, 1);
    EXPECT_EQ(last.m_LightmapIndex, 2);
    EXPECT_EQ(none.m_LightmapIndex, 0xFFFE);
    EXPECT_EQ(none.m_DynamicLightmapIndex, 0xFFFF);

    // A scene without a mapping range leaves the realtime runtime alone.
    UnloadRecorder recorder;
    // The interface is global and the recorder is a local, so the previous one is kept and put
    // back as soon as the call returns.
    IEnlighten* const previous = GetEnlightenInterface();
    SetEnlightenInterface(&recorder);
    LightmapSettingsOnSceneUnloaded(99);
    SetEnlightenInterface(previous);
    EXPECT_EQ(recorder.unloads, 0);

    // The last block goes without moving anyone.
    const IndexShift shift = settings->RemoveSceneLightmaps(12);
    // A start of -1 with a delta of 0 means that no renderer needs to move, because nothing lay
    // behind the removed block.
    EXPECT_EQ(shift.start, -1);
    EXPECT_EQ(shift.delta, 0);
    // An unknown scene gives the same zero delta as the last block did, so the delta alone does
    // not tell whether something was removed. The size below shows that only scene 12's single
    // lightmap went, from three to two.
    EXPECT_EQ(settings->RemoveSceneLightmaps(99).delta, 0);
    EXPECT_EQ(settings->GetLightmaps().size(), 2u);
}

TEST_F(LightmapSettingsTest, SnapshotsAreReplacedNotChanged)
{
    // Acquiring adds a reference, so the record now has two owners, the settings and this test.
    // Each acquire needs its own Release.
    SharedLightmapData* held = settings->AcquireSharedLightmapData();
    EXPECT_EQ(held->lightmapsMode, kLightmapsModeDirectional);
    EXPECT_FALSE(held->hasShadowMask);
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
    EXPECT_EQ(held->lightmapsMode, kLightmapsModeDirectional);
    // The mode change found a shared record, so the settings moved to a new one and dropped their
    // reference to this one. Only the test's reference is left, and the old mode can still be read
    // through it.
    EXPECT_EQ(held->GetRefCount(), 1);
    SharedLightmapData* now = settings->AcquireSharedLightmapData();
    EXPECT_NE(now, held);
    EXPECT_EQ(now->lightmapsMode, kLightmapsModeNonDirectional);
    const LightmapTextureIDs realtime[2] = {{{1, 2, 3}}, {{4, 5, 6}}};
    settings->SetRealtimeLightmapTextureIDs(realtime, 2);
    // The second snapshot was held during the call as well, so the realtime textures went into yet
    // another record and this one stays empty.
    EXPECT_TRUE(now->realtime.empty());
    now->Release();
    held->Release();
    SharedLightmapData* after = settings->AcquireSharedLightmapData();
    ASSERT_EQ(after->realtime.size(), 2u);
    // Entry 1 was given as 4, 5, 6, so its third ID is 6.
    EXPECT_EQ(after->realtime[1].ids[2], 6u);
    after->Release();

    // No lightmaps: the plain decode vector.
    const Vector4f decode = settings->GetLightmapDecodeValues();
    EXPECT_EQ(decode.x, 1.0f);
    EXPECT_EQ(decode.w, 0.0f);
    // The realtime scale depends on the format passed in: 22 gives 1 and 0 gives 5.
    EXPECT_EQ(GetRealtimeLightmapDecodeValues(22).x, 1.0f);
    EXPECT_EQ(GetRealtimeLightmapDecodeValues(0).x, 5.0f);
}

// The render loops bind the frozen lightmaps; a lightmap without a shadow mask binds none, so its
// objects read the white default instead of the black stand-in stored for it.
TEST_F(LightmapSettingsTest, TheLoopsBindingTablesLeaveOutMissingShadowMasks)
{
    // The loops reach the lightmaps through this registered function instead of calling the
    // settings, so the test takes the same way in.
    LightmapBindingFunction bind = GetLightmapBindingFunction();
    ASSERT_NE(bind, nullptr);
    Texture2D* mask = ObjectProduce<Texture2D>();
    std::vector<LightmapData> lightmaps = Lightmaps(2);
    // Only the first of the two lightmaps gets a mask, so one table shows both the bound and the
    // unbound case.
    lightmaps[0].m_ShadowMask.SetInstanceID(mask->GetInstanceID());
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 2));
    settings->RebuildLightmapTextureIDs();
    LightmapBindingTables tables;
    ASSERT_TRUE(bind(tables));
    ASSERT_EQ(tables.data.bakedCount, 2);
    // Slot 2 of the three IDs is the shadow mask. A zero there, as in the second entry, means that
    // nothing is bound and the default applies.
    EXPECT_EQ(tables.data.baked[0].ids[2], static_cast<uint32_t>(mask->GetTextureID()));
    EXPECT_EQ(tables.data.baked[1].ids[2], 0u);
    EXPECT_EQ(tables.data.directionalMode, 1);
    const Texture2D* white = GetWhiteTexture();
    // The built-in textures are not created by this test, so there may be no white texture. The
    // expected default is then 0.
    EXPECT_EQ(tables.data.defaults.ids[2], white ? static_cast<uint32_t>(white->GetTextureID()) : 0u);
    // The deferred G-buffer draws with the decode values the tables carry.
    EXPECT_TRUE(tables.hasDecodeValues);
    // Compared with the functions themselves rather than with fixed numbers, so the tables and
    // direct callers cannot drift apart.
    EXPECT_EQ(tables.bakedDecode, settings->GetLightmapDecodeValues());
    EXPECT_EQ(tables.realtimeDecode, GetRealtimeLightmapDecodeValues(GetRealtimeGIIrradianceFormat()));
    DestroyObjectAndFree(mask);
}

// The baked decode vector follows the first lightmap's encoding: doubled-LDR scales by 2, the
// multiplier encoding by 5 with its alpha flag.
TEST_F(LightmapSettingsTest, TheBakedDecodeVectorFollowsTheFirstLightmapsEncoding)
{
    Texture2D* lightmap = ObjectProduce<Texture2D>();
    std::vector<LightmapData> lightmaps = Lightmaps(1);
    lightmaps[0].m_Lightmap.SetInstanceID(lightmap->GetInstanceID());
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 1));
    // The same texture is switched through the formats without appending it again, so the decode
    // vector has to be worked out from the texture's format at the time of the call. Format 4
    // shares the scale of 2 with format 1 and differs from it in z, which is -1.
    const struct
    {
        int32_t format;
        Vector4f expected;
    } cases[] = {{1, Vector4f(2, 1, 0, 0)}, {2, Vector4f(5, 1, 0, 1)}, {4, Vector4f(2, 1, -1, 0)}, {0, Vector4f(1, 1, 0, 0)}};
    for (const auto& c : cases)
    {
        // The format is printed with each failure below, since the loop would otherwise not show
        // which row broke.
        lightmap->SetLightmapFormat(c.format);
        const Vector4f v = settings->GetLightmapDecodeValues();
        EXPECT_EQ(v.x, c.expected.x) << c.format;
        EXPECT_EQ(v.y, c.expected.y) << c.format;
        EXPECT_EQ(v.z, c.expected.z) << c.format;
        EXPECT_EQ(v.w, c.expected.w) << c.format;
    }
    DestroyObjectAndFree(lightmap);
}

// A lightmap decodes as gamma-in-linear only where a linear project meets a texture stored in sRGB; the
// realtime lightmaps undo gamma only in a gamma project, and a player without settings counts as linear.
TEST_F(LightmapSettingsTest, TheDecodeVectorsFollowTheProjectsColourSpace)
{
    // Read before a PlayerSettings object is put in the slot, so this is the case without
    // settings: y is 1, as in a linear project.
    EXPECT_EQ(GetRealtimeLightmapDecodeValues(22).y, 1.0f);
    Texture2D* lightmap = ObjectProduce<Texture2D>();
    lightmap->SetLightmapFormat(1);
    std::vector<LightmapData> lightmaps = Lightmaps(1);
    lightmaps[0].m_Lightmap.SetInstanceID(lightmap->GetInstanceID());
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 1));
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    player->Reset();
    SetGameManager(kPlayerSettingsSlot, player);
    // Project 0 is gamma and 1 is linear, and the texture column uses the same values. Only the
    // row with both at 1 decodes as gamma-in-linear. The realtime y is 1 / 2.2, about 0.4545, in
    // the gamma project and 1 in the linear one, whatever the texture holds.
    const struct
    {
        int32_t project, texture;
        bool gammaInLinear;
        float realtimeY;
    } cases[] = {{0, 1, false, 0.45454547f}, {1, 0, false, 1.0f}, {1, 1, true, 1.0f}};
    for (const auto& c : cases)
    {
        player->m_ActiveColorSpace = c.project;
        lightmap->SetColorSpaceNoApply(c.texture);
        EXPECT_EQ(settings->GetLightmapDecodeValues().x, GetTextureHDRDecodeValues(1, c.gammaInLinear).x) << c.project << c.texture;
        EXPECT_EQ(GetRealtimeLightmapDecodeValues(0).y, c.realtimeY) << c.project;
    }
    // Keeps the comparison in the loop meaningful: if both flags gave the same x, the rows could
    // not tell them apart.
    EXPECT_NE(GetTextureHDRDecodeValues(1, true).x, GetTextureHDRDecodeValues(1, false).x);
    // Emptied before the object is freed, because the decode functions read the project's colour
    // space through this slot.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(player);
    DestroyObjectAndFree(lightmap);
}

TEST_F(LightmapSettingsTest, StoredFormRoundTripsAndStoresRealtimeEnvironmentAsBakedWithoutLightmaps)
{
    FillMapping(settings->GetSceneGIMapping(), 1, 500);
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
    // Environment mode 1 is realtime. With baked lightmaps switched off it is stored as 0, and the
    // change is made to the written data only.
    settings->GetGISettings().m_EnvironmentLightingMode = 1;
    settings->GetGISettings().m_EnableBakedLightmaps = false;
    const std::vector<uint8_t> bytes = WriteRecord(*settings);
    // Writing must not alter the live object, which still has mode 1 after its record was made
    // with 0.
    EXPECT_EQ(settings->GetGISettings().m_EnvironmentLightingMode, 1u);
    LightmapSettings* read = ObjectProduce<LightmapSettings>();
    ASSERT_TRUE(ReadRecord(*read, bytes));
    EXPECT_EQ(read->GetLightmapsMode(), kLightmapsModeNonDirectional);
    EXPECT_EQ(read->GetGISettings().m_EnvironmentLightingMode, 0u);
    EXPECT_EQ(read->GetSceneGIMapping().m_Systems.size(), 1u);
    // The mapping was filled with IDs 500 and 501, so 501 is entry 1. That the lookup answers at
    // once shows that it is usable after a read without a rebuild by the caller.
    EXPECT_EQ(read->GetSceneGIMapping().FindRenderer(501), 1);
    EXPECT_TRUE(read->GetUseShadowmask());
    DestroyObjectAndFree(read);
}

// Loading and copying reach a class's fields through its registered stored form, not its routine.
TEST_F(LightmapSettingsTest, SettingsAndProbesLoadThroughTheirOwnStoredForms)
{
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
    settings->GetGISettings().m_BounceScale = 1.5f;
    LightmapSettings* copy = ObjectProduce<LightmapSettings>();
    // The values differ from what a reset gives, so finding them in the copy shows that they were
    // transferred and are not just its own starting values.
    CopySerialized(*settings, *copy);
    EXPECT_EQ(copy->GetLightmapsMode(), kLightmapsModeNonDirectional);
    EXPECT_FLOAT_EQ(copy->GetGISettings().m_BounceScale, 1.5f);
    DestroyObjectAndFree(copy);

    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightProbesFourProbes.hex"));
    LightProbes* probes = ObjectProduce<LightProbes>();
    LightProbes* copied = ObjectProduce<LightProbes>();
    ASSERT_TRUE(ReadValueFromMemory(*probes, bytes.data(), bytes.size()));
    // The count is checked on the copy, which was filled from the object that was read. One
    // expectation thus covers both the read from memory and the copy.
    CopySerialized(*probes, *copied);
    EXPECT_EQ(copied->GetProbeCount(), 4);
    DestroyObjectAndFree(copied);
    DestroyObjectAndFree(probes);
}

TEST_F(LightmapSettingsTest, AVersion9RecordTakesTheShadowmaskFromItsMode)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LightmapSettingsVersion9.hex"), stored));
    // The fixture carries its own type tree, and ConvertRecord matches fields by it. The
    // shadow-mask switch is derived from the older mode field.
    ASSERT_TRUE(ConvertRecord(*settings, "LightmapSettings", stored));
    EXPECT_TRUE(settings->GetUseShadowmask());
    EXPECT_EQ(settings->GetLightmapsMode(), kLightmapsModeNonDirectional);
    // The same record without its mode field: no shadow mask.
    LightmapSettings* other = ObjectProduce<LightmapSettings>();
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LightmapSettingsVersion9NoMask.hex"), stored));
    ASSERT_TRUE(ConvertRecord(*other, "LightmapSettings", stored));
    // A newly produced object has this switch on, so the false can only come from the conversion.
    // In version 9 an absent field means off, not unchanged.
    EXPECT_FALSE(other->GetUseShadowmask());
    DestroyObjectAndFree(other);
}

// The current version in the streamed form: a one-system mapping with its renderer lookup, the settings
// after it, and the same bytes written back.
TEST_F(LightmapSettingsTest, AVersion11RecordWithAOneSystemMappingReadsAndWritesBack)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "LightmapSettingsVersion11.hex"));
    // An empty fixture would make every later check fail for the wrong reason, so the test stops
    // here.
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(ReadRecord(*settings, bytes));
    const EnlightenSceneMapping& m = settings->GetSceneGIMapping();
    ASSERT_EQ(m.m_Renderers.size(), 1u);
    EXPECT_FLOAT_EQ(m.m_Renderers[0].dynamicLightmapSTInSystem.w, 0.0625f);
    EXPECT_EQ(m.m_Renderers[0].instanceHash.bytes[15], 0x1F);
    ASSERT_EQ(m.m_Systems.size(), 1u);
    EXPECT_EQ(m.m_Systems[0].atlasOffsetX, 8);
    EXPECT_EQ(m.m_Systems[0].radiositySystemHash.bytes[0], 0x30);
    ASSERT_EQ(m.m_Probesets.size(), 1u);
    ASSERT_EQ(m.m_SystemAtlases.size(), 1u);
    EXPECT_EQ(m.m_SystemAtlases[0].atlasSize, 64);
    // The record holds one renderer, with ID 1234, so it is entry 0. An ID that is not in the
    // mapping gives -1, not 0, because 0 is a valid entry.
    EXPECT_EQ(m.FindRenderer(1234), 0);
    EXPECT_EQ(m.FindRenderer(1235), -1);
    EXPECT_EQ(settings->GetLightmapsMode(), kLightmapsModeDirectional);
    EXPECT_FLOAT_EQ(settings->GetGISettings().m_BounceScale, 1.5f);
    EXPECT_FLOAT_EQ(settings->GetGISettings().m_AlbedoBoost, 2.0f);
    EXPECT_FALSE(settings->GetGISettings().m_EnableRealtimeLightmaps);
    EXPECT_TRUE(settings->GetUseShadowmask());
    // Comparing the whole record also covers fields without an expectation above, along with field
    // order and padding.
    EXPECT_EQ(WriteRecord(*settings), bytes);
}

// The first mapping has two systems, four renderers and one atlas; the second has three systems,
// six renderers and two atlases. When the second is appended, each of its indices must grow by the
// size of the list it points into.
TEST(SceneGIMapping, ScenesAppendAndCutWithTheirIndicesRenumbered)
{
    EnlightenSceneMapping active, first, second;
    FillMapping(first, 2, 100);
    FillMapping(second, 3, 200);
    active.AppendSceneMapping(1, first);
    active.AppendSceneMapping(2, second);
    ASSERT_EQ(active.m_Systems.size(), 5u);
    // The second scene's first system: its renderer index 0 becomes 4 and its atlas index 0
    // becomes 1. The references back to systems grow by 2, in renderers, atlases and terrain
    // chunks alike.
    EXPECT_EQ(active.m_Systems[2].rendererIndex, 4u);
    EXPECT_EQ(active.m_Systems[2].atlasIndex, 1);
    EXPECT_EQ(active.m_Renderers[4].systemId, 2);
    EXPECT_EQ(active.m_SystemAtlases[1].firstSystemId, 2);
    EXPECT_EQ(active.m_TerrainChunks[1].firstSystemId, 2);
    // ID 203 is the fourth renderer of the second scene, so it sits at 4 + 3 = 7. FindSceneEntry
    // gives the position in the range list, not the scene handle.
    EXPECT_EQ(active.FindRenderer(203), 7);
    EXPECT_EQ(active.FindSceneEntry(2), 1);

    // Cutting the first scene moves the second one's block to the front.
    const IndexShift shift = active.RemoveSceneMapping(active.FindSceneEntry(1));
    EXPECT_EQ(shift.start, 1);
    EXPECT_EQ(shift.delta, -1);
    ASSERT_EQ(active.m_Systems.size(), 3u);
    EXPECT_EQ(active.m_Systems[0].rendererIndex, 0u);
    // The last system used atlas 2 before the cut and uses atlas 1 now. The second atlas started
    // at system 4 and starts at 2, since two systems went.
    EXPECT_EQ(active.m_Systems[2].atlasIndex, 1);
    EXPECT_EQ(active.m_Renderers[0].systemId, 0);
    EXPECT_EQ(active.m_SystemAtlases.size(), 2u);
    EXPECT_EQ(active.m_SystemAtlases[1].firstSystemId, 2);
    ASSERT_EQ(active.m_TerrainChunks.size(), 1u);
    EXPECT_EQ(active.m_TerrainChunks[0].firstSystemId, 0);
    EXPECT_EQ(active.m_SystemRanges[0].firstIndex, 0);
    // The lookup must follow the cut as well: a removed renderer is no longer found, and the first
    // remaining one is entry 0.
    EXPECT_EQ(active.FindRenderer(101), -1);
    EXPECT_EQ(active.FindRenderer(200), 0);
    // The last range goes without a shift.
    EXPECT_EQ(active.RemoveSceneMapping(0).delta, 0);
    EXPECT_TRUE(active.m_Systems.empty());
    EXPECT_TRUE(active.m_RendererLookup.empty());

    // A renderer listed twice keeps its first entry; a copy onto itself keeps everything.
    EnlightenSceneMapping twice;
    FillMapping(twice, 1, 300);
    // Gives both entries the ID 300. The lookup then has one key for two renderers and must keep
    // index 0.
    twice.m_Renderers[1].renderer.SetInstanceID(300);
    twice.RebuildRendererLookup();
    ASSERT_EQ(twice.m_RendererLookup.size(), 1u);
    EXPECT_EQ(twice.FindRenderer(300), 0);
    // A copy that cleared its target before reading the source would lose both entries here.
    twice.CopyFrom(twice);
    EXPECT_EQ(twice.m_Renderers.size(), 2u);
}

// The active scene holds two lightmaps and one atlas, the loaded scene three lightmaps and one
// atlas. The loaded renderers must therefore move by two in the baked index and by one in the
// realtime index.
TEST_F(LightmapSettingsTest, AnAdditiveLoadAppendsItsLightmapsAndShiftsItsRenderers)
{
    std::vector<LightmapData> own = Lightmaps(2);
    settings->AppendLightmaps(1, own.data(), 2);
    FillMapping(settings->GetSceneGIMapping(), 2, 100);
    // FillMapping adds no range, so this gives the whole mapping to scene 1. The later unload
    // needs such ranges to know which block belongs to whom.
    settings->GetSceneGIMapping().SetSingleSceneMapping(1);

    LightmapSettings* loaded = ObjectProduce<LightmapSettings>();
    loaded->Reset();
    loaded->SetLightmapsMode(kLightmapsModeNonDirectional);
    std::vector<LightmapData> theirs = Lightmaps(3);
    loaded->AppendLightmaps(2, theirs.data(), 3);
    FillMapping(loaded->GetSceneGIMapping(), 1, 300);
    Renderer& lit = MakeRenderer(2, 0);
    // Both of the no-lightmap values are used, so neither may be shifted by mistake in either
    // index.
    Renderer& unlit = MakeRenderer(0xFFFF, 0xFFFE);
    AwakeQueue queue;
    // The queue lists the objects of the load. The handler finds the loaded settings and the
    // renderers to shift in it.
    queue.Add(*loaded);
    queue.Add(lit);
    queue.Add(unlit);

    LogCapture log;
    LightmapSettingsOnSceneLoaded(2, queue, 1);
    // When the modes differ, the active one wins and the load still goes through; the log message
    // is the only sign of the difference.
    EXPECT_TRUE(log.Has("The loaded level has a different lightmaps mode than the current one. Current: Directional. Loaded: Non-Directional. Will use: "
                        "Directional."));
    EXPECT_EQ(settings->GetLightmapsMode(), kLightmapsModeDirectional);
    EXPECT_EQ(settings->GetLightmaps().size(), 5u);
    // Baked index 2 + 2 = 4. The realtime index is 0 + 1 = 1, by the one atlas of the active scene
    // and not by its two systems.
    EXPECT_EQ(lit.m_LightmapIndex, 4);
    EXPECT_EQ(lit.m_DynamicLightmapIndex, 1);
    EXPECT_EQ(unlit.m_LightmapIndex, 0xFFFF);
    EXPECT_EQ(unlit.m_DynamicLightmapIndex, 0xFFFE);
    EXPECT_EQ(settings->GetSceneGIMapping().m_Systems.size(), 3u);
    EXPECT_EQ(settings->GetSceneGIMapping().FindSceneEntry(2), 1);

    // Unloading it again cuts both blocks; the renderers of the first scene keep their indices.
    Renderer& mine = MakeRenderer(1, 0);
    LightmapSettingsOnSceneUnloaded(2);
    EXPECT_EQ(settings->GetLightmaps().size(), 2u);
    EXPECT_EQ(settings->GetSceneGIMapping().m_Systems.size(), 2u);
    EXPECT_EQ(mine.m_LightmapIndex, 1);
    EXPECT_EQ(mine.m_DynamicLightmapIndex, 0);
    // The merge copies from the loaded settings and leaves them alive. They are not in the manager
    // slot, so the fixture does not free them.
    DestroyObjectAndFree(loaded);
}

// The renderers are shifted before the append is refused: they point past the list (bound to the
// defaults) rather than at the active scene's lightmaps.
TEST_F(LightmapSettingsTest, ARefusedAdditiveBlockKeepsItsRenderersShifted)
{
    // One short of the limit, 65532, so that the two loaded lightmaps would make 65534 and are
    // refused together.
    std::vector<LightmapData> own = Lightmaps(kMaxLightmaps - 1);
    settings->AppendLightmaps(1, own.data(), static_cast<int32_t>(own.size()));
    LightmapSettings* loaded = ObjectProduce<LightmapSettings>();
    loaded->Reset();
    std::vector<LightmapData> theirs = Lightmaps(2);
    loaded->AppendLightmaps(2, theirs.data(), 2);
    Renderer& lit = MakeRenderer(1, 0xFFFF);
    AwakeQueue queue;
    queue.Add(*loaded);
    queue.Add(lit);
    LogCapture log;
    // Mode 5 merges in the same way as mode 1 does in the test above.
    LightmapSettingsOnSceneLoaded(2, queue, 5);
    EXPECT_TRUE(log.Has("Can't append 2 lightmaps, since that would exceed the 65533 lightmaps limit. "));
    // 1 + 65532 = 65533. Left at 1, the renderer would show the active scene's second lightmap.
    EXPECT_EQ(lit.m_LightmapIndex, kMaxLightmaps);
    EXPECT_EQ(settings->GetLightmaps().size(), static_cast<size_t>(kMaxLightmaps - 1));
    DestroyObjectAndFree(loaded);
}

// Only a loaded probe set with positions replaces the active one.
TEST_F(LightmapSettingsTest, AnAdditiveLoadTakesTheLoadedProbeSetOnlyWhenItHasPositions)
{
    LightProbes* own = ObjectProduce<LightProbes>();
    // The active set needs both a position and a tetrahedron, so that the checks after the swap
    // can tell it from the loaded set.
    own->GetData().m_Positions.push_back(StoredVector3f());
    own->GetData().m_Tetrahedralization.m_Tetrahedra.push_back(Tetrahedron());
    settings->SetLightProbesInstanceID(own->GetInstanceID());
    EXPECT_TRUE(settings->HasLightProbePositions());
    EXPECT_TRUE(settings->HasLightProbeTetrahedra());

    LightProbes* empty = ObjectProduce<LightProbes>();
    LightmapSettings* loaded = ObjectProduce<LightmapSettings>();
    loaded->Reset();
    loaded->SetLightProbesInstanceID(empty->GetInstanceID());
    EXPECT_EQ(loaded->GetLightProbes(), empty);
    EXPECT_FALSE(loaded->HasLightProbePositions());
    AwakeQueue queue;
    queue.Add(*loaded);
    LightmapSettingsOnSceneLoaded(2, queue, 1);
    // The loaded settings do name a probe set, but one without positions, so the active scene
    // keeps its own.
    EXPECT_EQ(settings->GetLightProbes(), own);

    empty->GetData().m_Positions.push_back(StoredVector3f());
    // The same queue is merged again under another handle. The single position added above is now
    // enough for the set to be taken.
    LightmapSettingsOnSceneLoaded(3, queue, 1);
    EXPECT_EQ(settings->GetLightProbes(), empty);
    // The answer comes from the set now in use: it has a position but no tetrahedra, although the
    // replaced set had one.
    EXPECT_FALSE(settings->HasLightProbeTetrahedra());
    // ID 0 means no probe set. The queries must cope with that and answer null and false, and the
    // sets can then be destroyed without the settings naming them.
    settings->SetLightProbesInstanceID(0);
    EXPECT_EQ(settings->GetLightProbes(), nullptr);
    EXPECT_FALSE(settings->HasLightProbePositions());
    DestroyObjectAndFree(loaded);
    DestroyObjectAndFree(empty);
    DestroyObjectAndFree(own);
}

// The handlers join the scene manager's lists when the runtime initialises, as engine start-up runs it.
TEST(LightmapSettingsCallbacks, UnloadAndActiveSceneHandlersAreRegisteredAtRuntimeInitialisation)
{
    SceneManagerCallbacks& callbacks = GetSceneManagerCallbacks();
    // The other tests call the handlers directly, so they would pass even if the scene manager did
    // not know them. Here the registered function pointers are checked.
    EXPECT_TRUE(callbacks.sceneUnloaded.IsRegistered(&LightmapSettingsOnSceneUnloaded));
    EXPECT_TRUE(callbacks.activeSceneChanged.IsRegistered(&LightmapSettingsOnActiveSceneChanged));
}

// A manager of the load destroyed before the merge is skipped, not loaded back from its file.
TEST_F(LightmapSettingsTest, AMergeSkipsALoadedManagerThatIsNoLongerAlive)
{
    FakePersistentManager files;
    const int32_t goneID = 9002;
    // Produced with a chosen ID, so that the fake file can offer an object under the very same
    // one.
    Object* gone = ObjectProduce(TypeOf(LightmapSettings), TypeOf(LightmapSettings), goneID, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(gone, nullptr);
    AwakeQueue queue;
    queue.Add(*gone);
    // Destroyed while the queue still lists it, which leaves the queue with an entry that no
    // longer has a live object.
    DestroyObjectAndFree(gone);
    // Added to the file after the object is gone, so a lookup that falls back to loading would
    // succeed and show up in loadRequests.
    files.AddFileObject(goneID, TypeOf(LightmapSettings), 1, 7);
    LightmapSettingsOnSceneLoaded(2, queue, 1);
    EXPECT_TRUE(files.loadRequests.empty());
    // Also checks the result: no object may have appeared again under this ID.
    EXPECT_EQ(FindRegisteredObject(goneID), nullptr);
}

// A lightmap slot without a texture stands for the engine's built-in black texture, in the snapshot and in
// the loops' defaults.
TEST_F(LightmapSettingsTest, MissingLightmapTexturesTakeTheBuiltinBlackTexture)
{
    TraceGfxDevice device;
    SetGfxDevice(&device);
    // The built-in textures are global. Only if this test creates them does it destroy them at the
    // end; otherwise they belong to whoever made them first.
    const bool madeBuiltins = !AreBuiltinTexturesInitialized();
    InitializeBuiltinTextures();
    const uint32_t black = static_cast<uint32_t>(GetBlackTextureID());
    EXPECT_NE(black, 0u);
    EXPECT_EQ(GetTextureIDOrBlack(nullptr), black);
    std::vector<LightmapData> lightmaps = Lightmaps(1);
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 1));
    SharedLightmapData* shared = settings->AcquireSharedLightmapData();
    ASSERT_EQ(shared->baked.size(), 1u);
    // All three slots take black, the shadow mask included, so readers of a snapshot do not meet a
    // zero ID here.
    for (uint32_t id : shared->baked[0].ids)
        EXPECT_EQ(id, black);
    EXPECT_FALSE(shared->hasShadowMask);
    shared->Release();
    LightmapBindingTables tables;
    ASSERT_TRUE(GetLightmapBindingFunction()(tables));
    EXPECT_EQ(tables.data.defaults.ids[0], black);
    EXPECT_EQ(tables.data.defaults.ids[1], black);
    // Done while the device is still set, since the textures were made with it. The device is a
    // local and is taken out of its global place afterwards.
    if (madeBuiltins)
        DestroyBuiltinTextures();
    SetGfxDevice(nullptr);
}


// A replacing load (modes 0 and 2) gives the loaded scene everything the settings hold, an additive load
// without settings of its own merges nothing, any other mode leaves the ranges; the realtime runtime hears
// of every load.
TEST_F(LightmapSettingsTest, EachLoadModeResetsOrKeepsTheRangesAndTellsTheRealtimeRuntime)
{
    std::vector<LightmapData> two = Lightmaps(2);
    settings->AppendLightmaps(1, two.data(), 2);
    // Scene 1 owns lightmaps 0 and 1, scene 2 owns 2 and 3. The mapping has systems but no range
    // yet.
    settings->AppendLightmaps(2, two.data(), 2);
    FillMapping(settings->GetSceneGIMapping(), 2, 100);
    UnloadRecorder recorder;
    IEnlighten* const previous = GetEnlightenInterface();
    SetEnlightenInterface(&recorder);
    AwakeQueue nothing;
    const struct
    {
        // The steps build on each other. Mode 4 changes nothing, so scene 1 still owns the first
        // of two ranges. Mode 0 gives all four lightmaps and both systems to scene 8, and mode 2
        // passes them on to scene 9. The additive load of scene 10 brings no settings, so scene 9
        // stays the owner.
        int32_t handle, mode, rangeOwner;
        size_t lightmapRanges, mappingRanges;
    } steps[] = {{7, 4, 1, 2, 0}, {8, 0, 8, 1, 1}, {9, 2, 9, 1, 1}, {10, 1, 9, 1, 1}};
    for (const auto& step : steps)
    {
        LightmapSettingsOnSceneLoaded(step.handle, nothing, step.mode);
        // Fetched again after each load, so the checks look at the lists as that load left them.
        const dynamic_array<SceneRange>& ranges = settings->GetLightmapRanges();
        const dynamic_array<SceneRange>& mapping = settings->GetSceneGIMapping().m_SystemRanges;
        ASSERT_EQ(ranges.size(), step.lightmapRanges) << step.mode;
        ASSERT_EQ(mapping.size(), step.mappingRanges) << step.mode;
        EXPECT_EQ(ranges[0].sceneHandle, step.rangeOwner) << step.mode;
        if (step.lightmapRanges == 1)
        {
            // One range over everything starts at 0 and counts 2 + 2 = 4 lightmaps, without regard
            // to who owned them before.
            EXPECT_EQ(ranges[0].firstIndex, 0);
            EXPECT_EQ(ranges[0].count, 4);
            EXPECT_EQ(mapping[0].sceneHandle, step.rangeOwner);
            EXPECT_EQ(mapping[0].count, 2);
        }
    }
    // A load that leaves no settings active is still announced.
    SetGameManager(kLightmapSettingsSlot, nullptr);
    LightmapSettingsOnSceneLoaded(11, nothing, 0);
    // Put back before the test ends, since the teardown frees the settings and empties the slot.
    SetGameManager(kLightmapSettingsSlot, settings);
    SetEnlightenInterface(previous);
    // The recorder keeps the order of the calls, so this also shows that each load was announced
    // exactly once.
    EXPECT_EQ(recorder.loads, (std::vector<std::pair<int32_t, int32_t>>{{7, 4}, {8, 0}, {9, 2}, {10, 1}, {11, 0}}));
}

// The new active scene's settings take over the lightmaps, ranges, probes, mapping and realtime textures
// of the previous one, and keep their own mode, GI settings and shadow-mask switch.
TEST_F(LightmapSettingsTest, TheActiveSceneChangeCarriesTheBakedDataOver)
{
    Texture2D* map = ObjectProduce<Texture2D>();
    LightProbes* probes = ObjectProduce<LightProbes>();
    std::vector<LightmapData> lightmaps = Lightmaps(2);
    // Only the second lightmap names a texture, so the check on the snapshot also shows that the
    // entries kept their order.
    lightmaps[1].m_Lightmap.SetInstanceID(map->GetInstanceID());
    ASSERT_TRUE(settings->AppendLightmaps(3, lightmaps.data(), 2));
    FillMapping(settings->GetSceneGIMapping(), 1, 400);
    settings->GetSceneGIMapping().SetSingleSceneMapping(3);
    settings->SetLightProbesInstanceID(probes->GetInstanceID());
    const LightmapTextureIDs realtime[1] = {{{7, 8, 9}}};
    settings->SetRealtimeLightmapTextureIDs(realtime, 1);
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
    settings->GetGISettings().m_BounceScale = 3.0f;

    LightmapSettings* next = ObjectProduce<LightmapSettings>();
    next->Reset();
    // The third scene gets no settings ID and serves as a previous scene with nothing to hand
    // over.
    RuntimeScene from("Assets/A.orvix", 0), to("Assets/B.orvix", 1), bare("Assets/C.orvix", 2);
    from.SetLevelManagerID(kLightmapSettingsSlot, settings->GetInstanceID());
    to.SetLevelManagerID(kLightmapSettingsSlot, next->GetInstanceID());
    // The new scene may be null, and the previous one may lack settings. Both calls must return
    // without changing the new scene's settings, which are still empty after them.
    LightmapSettingsOnActiveSceneChanged(&from, nullptr);
    LightmapSettingsOnActiveSceneChanged(&bare, &to);
    EXPECT_TRUE(next->GetLightmaps().empty());

    LightmapSettingsOnActiveSceneChanged(&from, &to);
    ASSERT_EQ(next->GetLightmaps().size(), 2u);
    ASSERT_EQ(next->GetLightmapRanges().size(), 1u);
    EXPECT_EQ(next->GetLightmapRanges()[0].sceneHandle, 3);
    EXPECT_EQ(next->GetLightProbes(), probes);
    EXPECT_EQ(next->GetSceneGIMapping().FindSceneEntry(3), 0);
    // IDs 400 and 401 were mapped, so 401 is entry 1. The lookup has moved along with the mapping.
    EXPECT_EQ(next->GetSceneGIMapping().FindRenderer(401), 1);
    SharedLightmapData* shared = next->AcquireSharedLightmapData();
    ASSERT_EQ(shared->baked.size(), 2u);
    // Slot 0 is the lightmap itself. The texture IDs are ready in the new settings' snapshot
    // without a separate rebuild by the caller.
    EXPECT_EQ(shared->baked[1].ids[0], static_cast<uint32_t>(map->GetTextureID()));
    ASSERT_EQ(shared->realtime.size(), 1u);
    EXPECT_EQ(shared->realtime[0].ids[2], 9u);
    // The previous settings were non-directional with a bounce scale of 3. The new ones keep
    // directional and 1, so neither value was carried over.
    EXPECT_EQ(shared->lightmapsMode, kLightmapsModeDirectional);
    shared->Release();
    EXPECT_FLOAT_EQ(next->GetGISettings().m_BounceScale, 1.0f);
    DestroyObjectAndFree(next);
    DestroyObjectAndFree(probes);
    DestroyObjectAndFree(map);
}

namespace
{
TypeTreeIterator NodeAt(TypeTreeIterator node, std::initializer_list<const char*> path)
{
    // Stops descending at the first name that is not found: the node is then empty, the remaining
    // names pass it through, and the caller tests the result.
    for (const char* name : path)
        node = node ? FindChild(node, name) : node;
    return node;
}
} // namespace

// Other players read the stored form by its tree: names, types, versions and the 4-byte pads after the
// list, the mode and the GI settings' last bool. Data of the current version comes back through the
// converting reader untouched by the older versions' upgrades.
TEST_F(LightmapSettingsTest, TheStoredTreeMatchesTheFormatAndCurrentDataConvertsUnchanged)
{
    TypeTree tree;
    BuildTypeTree(*settings, "LightmapSettings", tree, 0);
    EXPECT_EQ(tree.Root().Version(), 11);
    // The order counts as well as the names, because streamed data has no names and is read in
    // field order.
    EXPECT_EQ(TopLevelFieldNames(tree),
        (std::vector<std::string>{"m_EnlightenSceneMapping", "m_LightProbes", "m_Lightmaps", "m_LightmapsMode", "m_GISettings", "m_UseShadowmask"}));
    // Each row is a path from the root, the type name stored there and whether padding to four
    // bytes follows that field. For the lightmap list the flag sits on the vector node, not on its
    // elements.
    const struct
    {
        std::initializer_list<const char*> path;
        const char* type;
        bool aligned;
    } rows[] = {
        {{"m_EnlightenSceneMapping"}, "EnlightenSceneMapping", false},
        {{"m_LightProbes"}, "PPtr<LightProbes>", false},
        {{"m_LightProbes", "m_FileID"}, "int", false},
        {{"m_LightProbes", "m_PathID"}, "SInt64", false},
        {{"m_Lightmaps"}, "vector", true},
        {{"m_Lightmaps", "Array", "data"}, "LightmapData", false},
        {{"m_Lightmaps", "Array", "data", "m_Lightmap"}, "PPtr<Texture2D>", false},
        {{"m_Lightmaps", "Array", "data", "m_DirLightmap"}, "PPtr<Texture2D>", false},
        {{"m_Lightmaps", "Array", "data", "m_ShadowMask"}, "PPtr<Texture2D>", false},
        {{"m_LightmapsMode"}, "int", true},
        {{"m_GISettings"}, "GISettings", false},
        {{"m_GISettings", "m_TemporalCoherenceThreshold"}, "float", false},
        {{"m_GISettings", "m_EnvironmentLightingMode"}, "unsigned int", false},
        {{"m_GISettings", "m_EnableBakedLightmaps"}, "bool", false},
        {{"m_GISettings", "m_EnableRealtimeLightmaps"}, "bool", true},
        {{"m_UseShadowmask"}, "bool", false},
    };
    for (const auto& row : rows)
    {
        const TypeTreeIterator node = NodeAt(tree.Root(), row.path);
        ASSERT_TRUE(node) << *(row.path.end() - 1);
        EXPECT_STREQ(node.Type(), row.type) << *(row.path.end() - 1);
        // Rows without padding are checked too, since one extra pad would move all the data behind
        // it.
        EXPECT_EQ((node.MetaFlags() & kAlignBytesFlag) != 0, row.aligned) << *(row.path.end() - 1);
    }
    EXPECT_EQ(NodeAt(tree.Root(), {"m_Lightmaps", "Array", "data"}).Version(), 2);
    EXPECT_EQ(NodeAt(tree.Root(), {"m_GISettings"}).Version(), 2);

    // A target whose switch is off (a version-9 record without a mode) takes the stored one back.
    LightmapSettings* target = ObjectProduce<LightmapSettings>();
    StoredRecord old;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LightmapSettingsVersion9NoMask.hex"), old));
    // Turns the switch off first. A new object has it on, so without this step the check after the
    // conversion would prove nothing.
    ASSERT_TRUE(ConvertRecord(*target, "LightmapSettings", old));
    ASSERT_FALSE(target->GetUseShadowmask());
    std::vector<LightmapData> lightmaps = Lightmaps(2);
    lightmaps[1].m_DirLightmap.SetInstanceID(-42);
    settings->AppendLightmaps(1, lightmaps.data(), 2);
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
    settings->GetGISettings().m_EnvironmentLightingMode = 1;
    ASSERT_TRUE(ConvertRecord(*target, "LightmapSettings", StoreRecord(*settings, "LightmapSettings")));
    EXPECT_EQ(target->GetLightmapsMode(), kLightmapsModeNonDirectional);
    EXPECT_TRUE(target->GetUseShadowmask());
    // Mode 1 comes back as 1 here, unlike in the round trip with baked lightmaps switched off,
    // where it is stored as 0.
    EXPECT_EQ(target->GetGISettings().m_EnvironmentLightingMode, 1u);
    ASSERT_EQ(target->GetLightmaps().size(), 2u);
    EXPECT_EQ(target->GetLightmaps()[1].m_DirLightmap.GetInstanceID(), -42);
    DestroyObjectAndFree(target);
}

// References are visited mapping renderers first, then the probe set, then each lightmap's three textures,
// and remapped values are written back without touching a snapshot a render job holds.
TEST_F(LightmapSettingsTest, RemappingVisitsTheReferencesInStoredOrderAndWritesThemBack)
{
    FillMapping(settings->GetSceneGIMapping(), 1, 500);
    settings->SetLightProbesInstanceID(-7);
    std::vector<LightmapData> lightmaps = Lightmaps(1);
    // The IDs all differ, so the list of visits shows both the order and which field each one came
    // from.
    lightmaps[0].m_Lightmap.SetInstanceID(-11);
    lightmaps[0].m_DirLightmap.SetInstanceID(-12);
    lightmaps[0].m_ShadowMask.SetInstanceID(-13);
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 1));
    SharedLightmapData* held = settings->AcquireSharedLightmapData();
    RecordingRemapper remapper;
    remapper.table = {{-12, -99}, {-7, -77}};
    settings->Transfer(remapper);
    // The two mapping renderers are 500 and 501 from FillMapping. The rest are the probe set and
    // then the lightmap, directional and shadow-mask references of the one entry.
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{500, 501, -7, -11, -12, -13}));
    EXPECT_EQ(settings->GetLightProbesInstanceID(), -77);
    EXPECT_EQ(settings->GetLightmaps()[0].m_DirLightmap.GetInstanceID(), -99);
    // The settings and this test shared the record before the transfer. Writing -99 into the
    // lightmaps made the settings leave it, so one reference remains.
    EXPECT_EQ(held->GetRefCount(), 1) << "the settings moved to a copy of their own";
    held->Release();
}

// A scan that only looks at the references (the unused-asset collector's) changes nothing, so a snapshot a
// render job holds stays the settings' own record; a scan that writes back moves the settings to a copy.
TEST_F(LightmapSettingsTest, OnlyARemappingThatWritesBackReplacesAHeldSnapshot)
{
    std::vector<LightmapData> lightmaps = Lightmaps(1);
    lightmaps[0].m_Lightmap.SetInstanceID(-11);
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 1));
    struct Renumber final : GenerateIDFunctor
    {
        int32_t GenerateInstanceID(int32_t id, TransferMetaFlags) override
        {
            ++seen;
            // Each ID comes back one lower, so a value that was written back differs from the one
            // before and can be told from a value only looked at.
            return id - 1;
        }
        int seen = 0;
    } renumber;
    SharedLightmapData* held = settings->AcquireSharedLightmapData();
    PPtrRemapper look(0, false);
    look.SetGenerateIDFunctor(&renumber);
    settings->Transfer(look);
    // Makes sure that the scan reached the references; otherwise the unchanged values below would
    // show nothing.
    EXPECT_GT(renumber.seen, 0);
    EXPECT_EQ(settings->GetLightmaps()[0].m_Lightmap.GetInstanceID(), -11);
    // Two owners means that the settings still use the very record this test holds, so no copy was
    // made.
    EXPECT_EQ(held->GetRefCount(), 2) << "a visit-only scan copied the snapshot";
    PPtrRemapper write(0, true);
    write.SetGenerateIDFunctor(&renumber);
    settings->Transfer(write);
    // The write-back scan stored -11 - 1 = -12. As the record was shared, the settings first moved
    // to one of their own, which leaves the held one with a single reference.
    EXPECT_EQ(settings->GetLightmaps()[0].m_Lightmap.GetInstanceID(), -12);
    EXPECT_EQ(held->GetRefCount(), 1);
    held->Release();
}

namespace
{
// Older stored forms of the settings, with the fields each version named.
struct OldLightmapData
{
    // Reports the name of the current type, so that the converting reader matches this old layout
    // to today's one by name and version.
    static const char* GetTypeString() { return "LightmapData"; }
    PPtr<Texture2D> lightmap;
    PPtr<Texture2D> indirect;

    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(lightmap, "m_Lightmap");
        // The directional lightmap's former field name. The reader has to map it to m_DirLightmap.
        transfer.Transfer(indirect, "m_IndirectLightmap");
    }
};

struct OldGISettings
{
    // Both switches start as false, so a true or a realtime environment after conversion must come
    // from the upgrade and not from the stored value.
    static const char* GetTypeString() { return "GISettings"; }
    bool dynamicEnvironment = false;
    bool baked = false;

    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(baked, "m_EnableBakedLightmaps");
        transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
        transfer.Align();
    }
};

struct OldLightmapSettings
{
    static const char* GetTypeString() { return "LightmapSettings"; }
    // The version decides which upgrades the reader applies, and up to version 1 also whether the
    // old GI settings are written.
    int16_t version = 1;
    int32_t mode = 0;
    int32_t shadowMaskMode = -1; // -1: not stored
    int32_t useShadowMask = -1;  // the later bool, -1: not stored
    dynamic_array<OldLightmapData> lightmaps{kMemTempAlloc};
    OldGISettings gi;

    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(lightmaps, "m_Lightmaps");
        transfer.Align();
        transfer.Transfer(mode, "m_LightmapsMode");
        transfer.Align();
        if (version <= 1)
            transfer.Transfer(gi, "m_GISettings");
        // A negative value leaves the field out of the record altogether, which the reader treats
        // differently from a stored 0.
        if (shadowMaskMode >= 0)
            transfer.Transfer(shadowMaskMode, "m_ShadowMaskMode");
        if (useShadowMask >= 0)
        {
            // The member is an integer because it needs a third state for not stored; the record
            // itself must hold a bool.
            bool value = useShadowMask != 0;
            transfer.Transfer(value, "m_UseShadowMask");
        }
    }
};
} // namespace

// Each older version's upgrades: the mode forced or clamped, the baked switch forced on, the old indirect
// lightmap read as the directional one, the environment taken from the old dynamic switch and the
// shadow-mask switch from whichever field the version stored.
TEST_F(LightmapSettingsTest, OlderRecordsUpgradeTheirModeSwitchesAndRenamedFields)
{
    // A stored mode of 0 becomes directional in versions 1 and 3 but is kept from version 4 on.
    // Version 8 brings 2 down to directional, while version 9 keeps 2. For the shadow mask, a mode
    // above 0 means on, and the later bool wins where both are stored, as in the version 9 row.
    const struct
    {
        int16_t version;
        int32_t mode, shadowMaskMode, useShadowMask;
        int32_t expectMode;
        bool expectShadowmask;
    } cases[] = {
        {1, 0, 2, -1, kLightmapsModeDirectional, true},
        {3, 0, 0, -1, kLightmapsModeDirectional, false},
        {4, 0, -1, -1, kLightmapsModeNonDirectional, false},
        {8, 2, 1, -1, kLightmapsModeDirectional, true},
        {9, 2, 1, 0, 2, false},
        {10, 0, 1, 1, kLightmapsModeNonDirectional, true},
        {10, 0, -1, -1, kLightmapsModeNonDirectional, true}, // keeps the switch it had
    };
    for (const auto& c : cases)
    {
        OldLightmapSettings old;
        old.version = c.version;
        old.mode = c.mode;
        old.shadowMaskMode = c.shadowMaskMode;
        old.useShadowMask = c.useShadowMask;
        OldLightmapData entry;
        entry.lightmap.SetInstanceID(-21);
        entry.indirect.SetInstanceID(-22);
        old.lightmaps.push_back(entry);
        LightmapSettings* read = ObjectProduce<LightmapSettings>();
        // A value no row expects, so the 1 checked for version 1 can only have been set by the
        // conversion.
        read->GetGISettings().m_EnvironmentLightingMode = 7;
        ASSERT_TRUE(ConvertRecord(*read, "LightmapSettings", StoreRecord(old, "LightmapSettings"))) << c.version;
        EXPECT_EQ(read->GetLightmapsMode(), c.expectMode) << c.version;
        EXPECT_EQ(read->GetUseShadowmask(), c.expectShadowmask) << c.version;
        ASSERT_EQ(read->GetLightmaps().size(), 1u) << c.version;
        // The second reference was stored under the old indirect name, and -22 arrives in the
        // directional slot for each version in the table.
        EXPECT_EQ(read->GetLightmaps()[0].m_DirLightmap.GetInstanceID(), -22) << c.version;
        if (c.version <= 1)
        {
            // The record stored false, so the upgrade turns the switch on regardless of what was
            // saved.
            EXPECT_TRUE(read->GetGISettings().m_EnableBakedLightmaps);
            EXPECT_EQ(read->GetGISettings().m_EnvironmentLightingMode, 1u) << "a static environment is the realtime one";
        }
        DestroyObjectAndFree(read);
    }
}

// Resetting restores the switches only; the baked data and its encoding are the scene's and stay.
TEST_F(LightmapSettingsTest, ResettingRestoresTheSwitchesAndKeepsTheBakedData)
{
    std::vector<LightmapData> lightmaps = Lightmaps(2);
    ASSERT_TRUE(settings->AppendLightmaps(1, lightmaps.data(), 2));
    FillMapping(settings->GetSceneGIMapping(), 1, 500);
    settings->SetLightProbesInstanceID(-7);
    settings->SetLightmapsMode(kLightmapsModeNonDirectional);
    settings->GetGISettings().m_BounceScale = 3.0f;
    settings->GetGISettings().m_EnableRealtimeLightmaps = false;
    StoredRecord old;
    // The record without a mode field is used to turn the shadow-mask switch off, so that the
    // reset has something to restore.
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LightmapSettingsVersion9NoMask.hex"), old));
    ASSERT_TRUE(ConvertRecord(*settings, "LightmapSettings", old));
    ASSERT_FALSE(settings->GetUseShadowmask());
    // Taken after the conversion, which may itself have replaced the list and the mode set above.
    // The comparison is then about the reset alone.
    const size_t count = settings->GetLightmaps().size();
    const int32_t mode = settings->GetLightmapsMode();
    settings->Reset();
    EXPECT_TRUE(settings->GetUseShadowmask());
    // The scale was raised to 3 and the realtime switch turned off above, so both checks show that
    // the reset restored them.
    EXPECT_EQ(settings->GetGISettings().m_BounceScale, 1.0f);
    EXPECT_TRUE(settings->GetGISettings().m_EnableRealtimeLightmaps);
    EXPECT_EQ(settings->GetLightmaps().size(), count);
    EXPECT_EQ(settings->GetLightmapsMode(), mode);
    // The probe reference and the mapping's one system count as baked data and outlast both the
    // conversion and the reset.
    EXPECT_EQ(settings->GetLightProbesInstanceID(), -7);
    EXPECT_EQ(settings->GetSceneGIMapping().m_Systems.size(), 1u);
}
