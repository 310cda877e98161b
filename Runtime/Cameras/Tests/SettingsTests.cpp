/*
 * Checks that graphics and quality settings survive storage and reach the engine state that
 * depends on them. Byte streams are built by hand or by writing an object, then read back directly
 * or through a type tree whose version numbers are lowered to stand for older data. Other tests
 * apply settings and look at what arrives in the device defines, the LOD group manager, skinning
 * and texture filtering. Much of that state is process-wide, so the tests put back values they
 * saved or clear pointers they installed. Objects are made raw and end with DestroyObjectAndFree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Cameras/Tests/CamerasTestSupport.h"
#include "Host/Platform/Sandbox.h"
#include "Host/Platform/UserDefaults.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Testing/DrawingTraceDevice.h"

namespace
{
// The light refresh hook is a plain function with no context argument, so its count has to live
// outside the test. A test that reads it must zero it first.
int s_LightRefreshes = 0;
void CountRefresh() { ++s_LightRefreshes; }

// Gives an object holding its Reset defaults. The caller owns it and must pass it to
// DestroyObjectAndFree. Tests that want nothing but stored values call ObjectProduce directly and
// skip the Reset.
template<class T>
T* Make()
{
    T* object = ObjectProduce<T>();
    object->Reset();
    return object;
}
} // namespace

// Eight settings in stored order (mode first), both lists, the two references, sort, tiers, defines, flags.
TEST(GraphicsSettings, ReadsTheStoredLayoutInItsOwnOrder)
{
    StoredBytes b;
    // Each setting is a mode followed by a shader reference, numbered 100 to 107 by position from
    // zero. A shader ID checked below therefore tells which stored slot the field was read from:
    // 105 is the slot written with mode 0.
    for (int32_t i = 0; i < 8; ++i)
        b.I32(i == 5 ? 0 : 1).Ref(100 + i); // 5th stored: m_MotionVectors, switched off
    b.I32(2).Ref(201).Ref(202);            // always included
    b.I32(1).Ref(301);                     // preloaded
    b.Ref(401).Ref(402);                   // sprite material, pipeline
    b.I32(3).F32(1).F32(2).F32(3);         // sort mode and axis
    // Rendering paths are 1, 2 and 3, so tier 2 must read 3. The last flag byte is set for tier 2
    // alone, so enableLPPV being true on tier 0 shows that it comes from another byte.
    for (int32_t tier = 0; tier < 3; ++tier)
        b.I32(tier + 1).I32(7).I32(50).U8(1).U8(0).U8(1).U8(tier == 2);
    b.I32(1).I32(9);                       // one defines record for platform 9
    // Each tier's bit set is a word count followed by that many words. The third set has a count
    // of 2, and both its words must be consumed even though they are not kept, or the two flag
    // bytes after it would be read from the wrong place.
    b.I32(1).I32(0x11).I32(1).I32(0x22).I32(2).I32(0x33).I32(0x44); // tier 3 holds two words
    b.U8(0).U8(1);

    // Hook and counter are set before the object is made, so a refresh fired while it is being
    // built or reset would be counted too.
    SetRefreshAllLightsFunction(&CountRefresh);
    s_LightRefreshes = 0;
    GraphicsSettings* settings = Make<GraphicsSettings>();
    // Starting from an empty list makes the platform 9 record a new one. Its third word then holds
    // the default zero when the read leaves it alone, not a value from an earlier record.
    settings->GetShaderDefines().clear();
    ASSERT_TRUE(ReadValueFromMemory(*settings, b.data.data(), b.data.size()));
    EXPECT_EQ(settings->m_Deferred.m_Shader, 100);
    EXPECT_EQ(settings->m_ScreenSpaceShadows.m_Shader, 102);
    EXPECT_EQ(settings->m_LegacyDeferred.m_Shader, 103);
    EXPECT_EQ(settings->m_DepthNormals.m_Shader, 104);
    EXPECT_EQ(settings->m_MotionVectors.m_Shader, 105);
    EXPECT_EQ(settings->m_MotionVectors.m_Mode, 0);
    EXPECT_EQ(settings->m_LensFlare.m_Shader, 107);
    // Lookup numbering: 2 legacy deferred, 3 screen-space shadows, 4 depth-normals, 5 motion vectors; 42 is 0.
    EXPECT_EQ(settings->GetBuiltinShaderSetting(2).m_Shader, 103);
    EXPECT_EQ(settings->GetBuiltinShaderSetting(3).m_Shader, 102);
    EXPECT_EQ(settings->GetBuiltinShaderSetting(4).m_Shader, 104);
    EXPECT_EQ(settings->GetBuiltinShaderSetting(5).m_Shader, 105);
    EXPECT_EQ(settings->GetBuiltinShaderSetting(42).m_Shader, 100);
    ASSERT_EQ(settings->GetAlwaysIncludedShaders().size(), 2u);
    EXPECT_EQ(settings->GetAlwaysIncludedShaders()[1], 202);
    ASSERT_EQ(settings->GetPreloadedShaders().size(), 1u);
    EXPECT_EQ(settings->GetDefaultSpriteMaterialID(), 401);
    EXPECT_EQ(settings->GetCustomRenderPipelineID(), 402);
    EXPECT_EQ(settings->m_TransparencySortMode, 3);
    EXPECT_EQ(settings->m_TransparencySortAxis.z, 3.0f);
    EXPECT_EQ(settings->GetTierSettings(2).renderingPath, 3);
    EXPECT_TRUE(settings->GetTierSettings(2).useHDR);
    EXPECT_TRUE(settings->GetTierSettings(0).enableLPPV);
    ASSERT_EQ(settings->GetShaderDefines().size(), 1u);
    const PlatformShaderDefines& defines = settings->GetShaderDefines()[0];
    EXPECT_EQ(defines.defines[0], 0x11u);
    EXPECT_EQ(defines.defines[1], 0x22u);
    EXPECT_EQ(defines.defines[2], 0u) << "a two-word bit set leaves the word as it was";
    EXPECT_FALSE(settings->m_LightsUseLinearIntensity);
    EXPECT_TRUE(settings->m_LightsUseColorTemperature);
    // The stored flags are false and true. One refresh for the pair means both held the same value
    // before the read, so just one of them had to change.
    EXPECT_EQ(s_LightRefreshes, 1) << "only the flag that changed refreshes the lights";

    // Writing gives the bytes back, but for the two-word set, which is written as the one word it holds.
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*settings, written));
    // The third tier went in as count 2 with 0x33 and 0x44 and comes out as count 1 with a single
    // zero word, which makes the output one four-byte word shorter.
    EXPECT_EQ(written.size(), b.data.size() - 4);
    EXPECT_EQ(memcmp(written.data(), b.data.data(), 128), 0);

    // Reading the same flags again refreshes nothing.
    ASSERT_TRUE(ReadValueFromMemory(*settings, b.data.data(), b.data.size()));
    EXPECT_EQ(s_LightRefreshes, 1);

    // The call returns the platform it was given even when no record matches. The current defines
    // are then zero, not those of some other platform.
    EXPECT_EQ(settings->ApplyPlatformDefines(4), 4);
    EXPECT_EQ(settings->GetCurrentPlatformDefines().defines[0], 0u) << "no entry for platform 4";
    settings->ApplyPlatformDefines(9);
    EXPECT_EQ(settings->GetCurrentPlatformDefines().defines[1], 0x22u);

    // Reset is partial: the always included list keeps its two entries, while the preloaded list
    // is emptied and modes and tier settings go back to their defaults.
    settings->Reset();
    EXPECT_EQ(settings->GetAlwaysIncludedShaders().size(), 2u);
    EXPECT_TRUE(settings->GetPreloadedShaders().empty());
    EXPECT_EQ(settings->m_MotionVectors.m_Mode, 1);
    EXPECT_EQ(settings->GetTierSettings(2).renderingPath, 0);
    // The hook is process-wide, so it is removed before the test ends and later light changes no
    // longer reach this counter.
    SetRefreshAllLightsFunction(nullptr);
    DestroyObjectAndFree(settings);
}

// Data of version 10 or older never had the lighting flags' meaning: both read as false.
// Graphics start-up takes the entry of the platform the real device compiles for: the render thread's
// device when rendering is threaded, else the main one.
TEST(GraphicsSettings, StartUpAppliesTheDefinesOfTheRealDevicesShaderPlatform)
{
    GraphicsSettings* settings = Make<GraphicsSettings>();
    // The two records set different words, 0 for platform 9 and 2 for platform 14, so the current
    // defines show which record was taken and whether anything of the other remained.
    PlatformShaderDefines gles;
    gles.shaderPlatform = 9;
    gles.defines[0] = 0x9u;
    PlatformShaderDefines metal;
    metal.shaderPlatform = 14;
    metal.defines[2] = 0xEu;
    settings->GetShaderDefines().push_back(gles);
    settings->GetShaderDefines().push_back(metal);
    DrawingTraceDevice client;
    DrawingTraceDevice real;
    client.SetRenderer(kGfxRendererOpenGLES3);
    real.SetRenderer(kGfxRendererMetal);
    SetGfxDevice(&client);
    // With both devices set, the render thread's device decides: Metal gives platform 14, although
    // the main device would give 9.
    SetRenderThreadGfxDevice(&real);

    EXPECT_EQ(GraphicsSettingsApplyPlatformDefines(*settings), 14);
    EXPECT_EQ(settings->GetCurrentPlatformDefines().defines[2], 0xEu);
    SetRenderThreadGfxDevice(nullptr);
    EXPECT_EQ(GraphicsSettingsApplyPlatformDefines(*settings), 9);
    EXPECT_EQ(settings->GetCurrentPlatformDefines().defines[0], 0x9u);
    // Word 2 held 0xE after the first call. Zero here shows that applying a record replaces all
    // the current defines and does not merge into them.
    EXPECT_EQ(settings->GetCurrentPlatformDefines().defines[2], 0u);

    // The devices are local objects, so the global pointer must be cleared before they go out of
    // scope. The render thread's pointer was already cleared above.
    SetGfxDevice(nullptr);
    DestroyObjectAndFree(settings);
}

// Both rounds read the same bytes, in which both flags are true. The version on the root node is
// the one thing that differs: 10 gives false, 12 gives the stored true.
TEST(GraphicsSettings, OldVersionsReadTheLightingFlagsAsFalse)
{
    GraphicsSettings* stored = Make<GraphicsSettings>();
    stored->m_LightsUseLinearIntensity = stored->m_LightsUseColorTemperature = true;
    TypeTree tree;
    BuildTypeTree(*stored, "GraphicsSettings", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*stored, bytes));
    for (int16_t version : {10, 12})
    {
        // The version is changed in the tree, not in the bytes. The converting reader learns the
        // age of the data from the tree passed to SetOldBaseType, so this has to happen before the
        // transfer.
        tree.Node(0).m_Version = version;
        GraphicsSettings* read = Make<GraphicsSettings>();
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*read, "Base", "GraphicsSettings");
        EXPECT_EQ(read->m_LightsUseLinearIntensity, version > 10) << version;
        EXPECT_EQ(read->m_LightsUseColorTemperature, version > 10) << version;
        DestroyObjectAndFree(read);
    }
    DestroyObjectAndFree(stored);
}

// The stored form names each list's own item type.
TEST(GraphicsSettings, TypeTreeNamesEachListsItemType)
{
    GraphicsSettings* settings = Make<GraphicsSettings>();
    TypeTree tree;
    BuildTypeTree(*settings, "GraphicsSettings", tree, 0);
    std::string field;
    std::vector<std::string> items;
    // Nodes come parent before child, so the last level 1 name seen is the field that owns the
    // deeper nodes after it. Node 0 is the root and is skipped.
    for (uint32_t i = 1; i < tree.NodeCount(); ++i)
    {
        const TypeTreeNode& node = tree.Node(i);
        const std::string name = tree.GetString(node.m_NameStrOffset), type = tree.GetString(node.m_TypeStrOffset);
        if (node.m_Level == 1)
            field = name;
        else if (name == "data" && node.m_Level == 3 && (field == "m_AlwaysIncludedShaders" || field == "m_PreloadedShaders"))
            items.push_back(field + ":" + type);
    }
    // The whole list is compared, so each field must give exactly one item node, in stored order,
    // with its own type and not a shared one.
    EXPECT_EQ(items, (std::vector<std::string>{"m_AlwaysIncludedShaders:PPtr<Shader>", "m_PreloadedShaders:PPtr<ShaderVariantCollection>"}));
    DestroyObjectAndFree(settings);
}

TEST(QualitySettings, ResetGivesTheSixBuiltinLevels)
{
    QualitySettings* q = Make<QualitySettings>();
    ASSERT_EQ(q->GetLevels().size(), 6u);
    // Index 5 is the last of the six levels, so Reset selects "Ultra" and GetCurrent returns that
    // level.
    EXPECT_EQ(q->GetCurrentIndex(), 5);
    EXPECT_STREQ(q->GetCurrent().name.c_str(), "Ultra");
    EXPECT_EQ(q->GetCurrent().shadowCascades, 4);
    EXPECT_EQ(q->GetLevels()[3].shadowmaskMode, 1);
    EXPECT_EQ(q->GetLevels()[2].pixelLightCount, 1);
    EXPECT_FLOAT_EQ(q->GetLevels()[0].shadowCascade4Split.z, 7.0f / 15.0f);
    DestroyObjectAndFree(q);
}

// The three counts drop to the nearest supported value below them, within limits. Cascades and
// blend weights end as 1, 2 or 4, so 3 becomes 2, 0 becomes 1 and 7 or 9 becomes 4. Antialiasing
// ends as 0, 2, 4 or 8, so 5 becomes 4 and 1 becomes 0. LOD bias is never below 0.01.
TEST(QualitySettings, ConsistencyClampsEveryLevel)
{
    struct Case
    {
        int32_t cascades, antiAliasing, blendWeights;
        float lodBias;
        int32_t cascadesOut, antiAliasingOut, blendWeightsOut;
        float lodBiasOut;
    };
    const Case cases[] = {
        {3, 3, 3, 0.0f, 2, 2, 2, 0.01f},
        {0, 5, 0, 0.01f, 1, 4, 1, 0.01f},
        {7, 16, 9, 2.0f, 4, 8, 4, 2.0f},
        {2, 1, 4, -1.0f, 2, 0, 4, 0.01f},
    };
    QualitySettings* q = Make<QualitySettings>();
    for (const Case& c : cases)
    {
        // This reference is read again after CheckConsistency, which relies on that call leaving a
        // non-empty level list in place.
        QualitySetting& level = q->GetLevels()[0];
        level.shadowCascades = c.cascades;
        level.antiAliasing = c.antiAliasing;
        level.blendWeights = c.blendWeights;
        level.lodBias = c.lodBias;
        level.shadowDistance = -3.0f;
        q->CheckConsistency();
        EXPECT_EQ(level.shadowCascades, c.cascadesOut) << c.cascades;
        EXPECT_EQ(level.antiAliasing, c.antiAliasingOut) << c.antiAliasing;
        EXPECT_EQ(level.blendWeights, c.blendWeightsOut) << c.blendWeights;
        EXPECT_FLOAT_EQ(level.lodBias, c.lodBiasOut) << c.lodBias;
        EXPECT_EQ(level.shadowDistance, 0.0f);
    }
    // SetCurrentIndexInternal stores the number unchecked. It is CheckConsistency that brings 9
    // back to 5, the last valid index.
    q->SetCurrentIndexInternal(9);
    q->CheckConsistency();
    EXPECT_EQ(q->GetCurrentIndex(), 5);

    // An empty list may not stay empty, since GetCurrent needs a level to return. CheckConsistency
    // adds one, and the index of 3 must then drop to 0.
    q->GetLevels().clear();
    q->SetCurrentIndexInternal(3);
    q->CheckConsistency();
    ASSERT_EQ(q->GetLevels().size(), 1u);
    EXPECT_STREQ(q->GetCurrent().name.c_str(), "High");
    EXPECT_EQ(q->GetCurrent().pixelLightCount, 2);
    EXPECT_EQ(q->GetCurrentIndex(), 0);
    DestroyObjectAndFree(q);
}

// The stream order is not the memory order: the four flags come before vSyncCount.
TEST(QualitySettings, ReadsTheStoredLevelOrder)
{
    StoredBytes b;
    b.I32(0);                 // m_CurrentQuality
    b.I32(1);                 // one level
    // A string is its length followed by its characters. Four characters fill a whole word, so the
    // integers after the name stay aligned without padding.
    b.I32(4).U8('F').U8('a').U8('s').U8('t');
    b.I32(1).I32(2).I32(3).I32(0).I32(2);           // lights, shadows, resolution, projection, cascades
    // The last three floats are the x, y and z of shadowCascade4Split, which is why y is expected
    // to be 0.2.
    b.F32(25).F32(2).F32(0.5f).F32(0.1f).F32(0.2f).F32(0.3f);
    b.I32(1).I32(4).I32(2).I32(1).I32(4);           // shadow mask, weights, texture, aniso, AA
    // The order matters to the byte: if vSyncCount were read first, it would take these four flags
    // as one integer, 65537 in little-endian, and the flags would come from the 2 that follows.
    b.U8(1).U8(0).U8(1).U8(0);                      // soft particles, vegetation, probes, billboards
    b.I32(2);                                       // vSyncCount
    b.F32(1.25f).I32(1).I32(128).I32(3).I32(8).F32(1.5f);
    b.I32(2);                                       // m_StrippedMaximumLODLevel
    // Made without Reset, so the checks below do not lean on the built-in levels.
    QualitySettings* q = ObjectProduce<QualitySettings>();
    ASSERT_TRUE(ReadValueFromMemory(*q, b.data.data(), b.data.size()));
    ASSERT_EQ(q->GetLevels().size(), 1u);
    const QualitySetting& level = q->GetCurrent();
    EXPECT_STREQ(level.name.c_str(), "Fast");
    EXPECT_EQ(level.shadowCascades, 2);
    EXPECT_FLOAT_EQ(level.shadowCascade4Split.y, 0.2f);
    EXPECT_EQ(level.antiAliasing, 4);
    EXPECT_TRUE(level.softParticles);
    EXPECT_TRUE(level.realtimeReflectionProbes);
    EXPECT_EQ(level.vSyncCount, 2);
    EXPECT_FLOAT_EQ(level.lodBias, 1.25f);
    EXPECT_EQ(level.asyncUploadBufferSize, 8);
    EXPECT_EQ(q->m_StrippedMaximumLODLevel, 2);
    DestroyObjectAndFree(q);
}

TEST(QualitySettings, ShadowDistanceSetterRefusesNegatives)
{
    QualitySettings* q = Make<QualitySettings>();
    // The free functions take no object. They work on whatever manager is registered in this slot,
    // so it must be filled before they are called.
    SetGameManager(kQualitySettingsSlot, q);
    QualitySettingsSetShadowDistance(-5.0f);
    EXPECT_EQ(QualitySettingsGetShadowDistance(), 0.0f);
    QualitySettingsSetShadowDistance(33.0f);
    EXPECT_EQ(q->GetCurrent().shadowDistance, 33.0f);
    // Nothing here empties the slot by hand. Destroying the manager has to unregister it, or the
    // free functions would go on to use a freed object.
    DestroyObjectAndFree(q);
    EXPECT_EQ(GetQualitySettingsIfExists(), nullptr);
    // Shadows ask with no settings present: no distance, and a set goes nowhere.
    QualitySettingsSetShadowDistance(12.0f);
    EXPECT_EQ(QualitySettingsGetShadowDistance(), 0.0f);
}

// Applying a level hands its LOD limits to the LOD group manager and its bone influences to skinning;
// while the world plays, the stripped maximum level is the least it gets.
TEST(QualitySettings, ApplyingALevelSetsTheLODGroupLimitsAndSkinWeights)
{
    QualitySettings* q = Make<QualitySettings>();
    QualitySetting& level = q->GetCurrentForWrite();
    level.lodBias = 0.7f;
    level.maximumLODLevel = 1;
    level.blendWeights = 2;
    // The skinning value, LOD limits and playing flag belong to the process, not to this object,
    // so they are saved before the first apply and put back at the end.
    const int32_t blendWeights = GetSkinningQualityBlendWeights();
    q->m_StrippedMaximumLODLevel = 3;
    LODGroupManager& lod = GetLODGroupManager();
    const float bias = lod.m_LODBias;
    const uint32_t maximum = lod.m_MaximumLODLevel;
    const bool playing = GetWorldPlayingFlag();
    // The level asks for 1 and the stripped maximum is 3. When not playing the level's 1 is used
    // as it is; when playing the larger of the two, 3, wins.
    const struct
    {
        bool playing;
        uint32_t maximum;
    } cases[] = {{false, 1u}, {true, 3u}};
    for (const auto& c : cases)
    {
        SetWorldPlayingFlag(c.playing);
        QualitySettingsApply(*q, -1, false);
        EXPECT_FLOAT_EQ(lod.m_LODBias, 0.7f) << c.playing;
        EXPECT_EQ(lod.m_MaximumLODLevel, c.maximum) << c.playing;
        EXPECT_EQ(GetSkinningQualityBlendWeights(), 2) << c.playing;
    }
    SetWorldPlayingFlag(playing);
    lod.m_LODBias = bias;
    lod.m_MaximumLODLevel = maximum;
    SetSkinningQualityBlendWeights(blendWeights);
    DestroyObjectAndFree(q);
}

// Waking up takes the level from the player's preference, clamped into the list, and only reads it.
TEST(QualitySettings, AwakeTakesTheClampedPreferredLevel)
{
    // The array must be writable, because mkdtemp replaces the X characters in place. The path is
    // valid only after that call, so it is copied afterwards.
    char pattern[] = "/tmp/orvix-quality-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // The sandbox gets its new root before the standard defaults are reset, and both happen before
    // a preference is touched.
    ASSERT_TRUE(host::Sandbox::Initialize(root));
    host::UserDefaults::ResetStandard();
    const int32_t aniso = GetAnisotropicFilteringMode(), mipLimit = GetMasterTextureLimit(), weights = GetSkinningQualityBlendWeights();
    LODGroupManager& lod = GetLODGroupManager();
    const float bias = lod.m_LODBias;
    const uint32_t maximum = lod.m_MaximumLODLevel;

    // With six levels, 9 is clamped to 5 and -3 to 0, while 4 fits as it is. With no preference
    // stored, the index set before waking, 2, is kept.
    const struct
    {
        bool stored;
        int32_t preferred, current;
    } cases[] = {{true, 9, 5}, {true, -3, 0}, {true, 4, 4}, {false, 0, 2}};
    QualitySettings* q = Make<QualitySettings>();
    for (const auto& c : cases)
    {
        // Removes what the previous round stored. Without this the last case would still find the
        // 4 and never test a missing key.
        PlayerPrefsDeleteKey("OrvixGraphicsQuality");
        if (c.stored)
            PlayerPrefsSetInt("OrvixGraphicsQuality", c.preferred);
        // 2 differs from each index expected of a stored preference, so those cases pass only if
        // waking up really changed the level.
        q->SetCurrentIndexInternal(2);
        q->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(q->GetCurrentIndex(), c.current) << c.preferred;
        EXPECT_EQ(PlayerPrefsHasKey("OrvixGraphicsQuality"), c.stored) << c.preferred;
        if (c.stored)
        {
            // The raw number must still be there: 9 stays 9 although level 5 was chosen. The
            // fallback of 100 matches no case, so a lost key would fail.
            EXPECT_EQ(PlayerPrefsGetInt("OrvixGraphicsQuality", 100), c.preferred);
        }
        // Choosing the index is not enough; waking up must also apply the level, which shows in
        // the LOD bias and the filtering mode.
        EXPECT_FLOAT_EQ(lod.m_LODBias, q->GetCurrent().lodBias) << c.preferred;
        EXPECT_EQ(GetAnisotropicFilteringMode(), q->GetCurrent().anisotropicTextures) << c.preferred;
    }
    DestroyObjectAndFree(q);

    SetAnisotropicFilteringMode(aniso, false);
    SetMasterTextureLimit(mipLimit, false);
    SetSkinningQualityBlendWeights(weights);
    lod.m_LODBias = bias;
    lod.m_MaximumLODLevel = maximum;
    host::UserDefaults::ResetStandard();
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

// Older stored managers take the mobile default as the current level and give six levels the built-in
// names; older levels take their vertical sync from the old flag, off when it is absent.
TEST(QualitySettings, OldVersionsConvertTheCurrentLevelNamesAndSync)
{
    QualitySettings* stored = Make<QualitySettings>();
    // Names and sync counts get values that conversion would replace, so a result of "x" or 1
    // means the stored value was kept.
    for (QualitySetting& level : stored->GetLevels())
    {
        level.name = "x";
        level.vSyncCount = 1;
    }
    stored->SetCurrentIndexInternal(1);
    TypeTree tree;
    BuildTypeTree(*stored, "QualitySettings", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*stored, bytes));
    // The first case is current data and keeps everything. Manager version 4 turns the stored
    // index 1 into 2 and restores the name "Ultra". Level version 1 ignores the stored vSyncCount,
    // and as the tree has no old flag, the result is 0.
    const struct
    {
        int16_t managerVersion, levelVersion;
        int32_t current;
        const char* lastName;
        int32_t vSyncCount;
    } cases[] = {{5, 2, 1, "x", 1}, {4, 2, 2, "Ultra", 1}, {5, 1, 1, "x", 0}};
    for (const auto& c : cases)
    {
        tree.Node(0).m_Version = c.managerVersion;
        // Levels carry their own version, apart from the manager's on node 0, so their nodes are
        // found by type name. Both versions are set again each round because the tree is shared by
        // all cases.
        for (uint32_t i = 0; i < tree.NodeCount(); ++i)
            if (std::strcmp(tree.GetString(tree.Node(i).m_TypeStrOffset), "QualitySetting") == 0)
                tree.Node(i).m_Version = c.levelVersion;
        QualitySettings* read = ObjectProduce<QualitySettings>();
        MemoryCacheReader cache(bytes.data(), bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*read, "Base", "QualitySettings");
        ASSERT_EQ(read->GetLevels().size(), 6u) << c.managerVersion;
        EXPECT_EQ(read->GetCurrentIndex(), c.current) << c.managerVersion;
        EXPECT_STREQ(read->GetLevels()[5].name.c_str(), c.lastName) << c.managerVersion;
        EXPECT_EQ(read->GetLevels()[0].vSyncCount, c.vSyncCount) << c.levelVersion;
        DestroyObjectAndFree(read);
    }
    DestroyObjectAndFree(stored);
}
