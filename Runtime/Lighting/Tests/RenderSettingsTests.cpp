#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Testing/TestFixtures.h"

namespace
{
class RenderSettingsTest : public LightingTest
{
protected:
    void SetUp() override
    {
        settings = ObjectProduce<RenderSettings>();
        settings->Reset();
        SetGameManager(kRenderSettingsSlot, settings);
        SetLightingGlobalShaderState(&keywords, &globals);
    }
    void TearDown() override
    {
        SetLightingGlobalShaderState(nullptr, nullptr);
        SetGameManager(kRenderSettingsSlot, nullptr);
        DestroyObjectAndFree(settings);
        LightingTest::TearDown();
    }

    RenderSettings* settings = nullptr;
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
};

// The stored fields a fog test changes; the rest keep the record's defaults.
struct FogRecord
{
    static const char* GetTypeString() { return "RenderSettings"; }
    bool fog = true;
    int32_t mode = kFogLinear;
    float start = 5.0f, end = 4.0f, density = 0.5f;
    int32_t resolution = 96;
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(8);
        transfer.Transfer(fog, "m_Fog");
        transfer.Align();
        transfer.Transfer(mode, "m_FogMode");
        transfer.Transfer(density, "m_FogDensity");
        transfer.Transfer(start, "m_LinearFogStart");
        transfer.Transfer(end, "m_LinearFogEnd");
        transfer.Transfer(resolution, "m_DefaultReflectionResolution");
    }
};
} // namespace

TEST(RenderSettingsValues, FogConstantsPerMode)
{
    const FogConstants off = ComputeFogConstants(false, kFogLinear, 1, 2, 0.5f);
    EXPECT_EQ(off.start.x, 10000.0f);
    EXPECT_EQ(off.end.w, 20000.0f);
    EXPECT_EQ(off.density.x, 0.0f);
    EXPECT_EQ(off.keyword, -1);
    const FogConstants linear = ComputeFogConstants(true, kFogLinear, 10, 30, 0.5f);
    EXPECT_FLOAT_EQ(linear.params.z, -1.0f / 20.0f);
    EXPECT_FLOAT_EQ(linear.params.w, 30.0f / 20.0f);
    EXPECT_FLOAT_EQ(linear.params.x, 0.5f * 1.2011224f);
    EXPECT_EQ(linear.keyword, kKeywordFogLinear);
    const FogConstants flat = ComputeFogConstants(true, kFogLinear, 5, 5, 0.5f);
    EXPECT_EQ(flat.params.z, 0.0f);
    EXPECT_EQ(flat.params.w, 0.0f);
    EXPECT_EQ(ComputeFogConstants(true, kFogExponentialSquared, 0, 0, 0.1f).keyword, kKeywordFogExp2);
    EXPECT_EQ(ComputeFogConstants(true, 7, 0, 0, 0.1f).keyword, -1);
    EXPECT_NEAR(FogFactorExp2(0.1f, 10.0f), 1.0f - std::exp(-1.0f), 1e-6f);
}

TEST(RenderSettingsValues, ReflectionResolutionGoesToTheNearestPowerOfTwo)
{
    const std::pair<int32_t, int32_t> cases[] = {{96, 128}, {80, 64}, {3000, 2048}, {0, 16}, {3, 16}, {6, 16}, {-5, 16}, {128, 128}, {200, 256}};
    for (const auto& c : cases)
        EXPECT_EQ(ValidateReflectionResolution(c.first), c.second) << c.first;
}

TEST_F(RenderSettingsTest, ApplyPublishesFogAndAmbient)
{
    TraceGfxDevice device;
    SetGfxDevice(&device);
    FogRecord fog;
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", StoreRecord(fog, "RenderSettings")));
    settings->CheckConsistency();
    keywords.Enable(kKeywordFogExp2);
    settings->ApplySettings();
    const LightingBuiltins& b = GetLightingBuiltins();
    EXPECT_TRUE(keywords.IsEnabled(kKeywordFogLinear));
    EXPECT_FALSE(keywords.IsEnabled(kKeywordFogExp2));
    // The end below the start is raised to just past it.
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.fogEnd).x, 5.01f);
    EXPECT_NEAR(device.GetBuiltinVector(b.fogParams).z, -100.0f, 0.1f);
    settings->SetUseFog(false);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordFogLinear));
    EXPECT_EQ(device.GetBuiltinVector(b.fogStart).y, 10000.0f);

    // Flat ambient: a uniform probe of the linear sky colour; the per-camera values halve the ambient.
    const ColorRGBA sky(0.5f, 0.25f, 1.0f, 1.0f);
    settings->SetAmbient(kAmbientFlat, sky, ColorRGBA(0, 0, 0, 1), ColorRGBA(0, 0, 0, 1));
    settings->ApplySettings();
    SphericalHarmonicsL2 expected;
    SHClear(expected);
    SHAddAmbient(expected, ColorRGBA(GammaToLinearSpace(0.5f), GammaToLinearSpace(0.25f), 1.0f, 1.0f));
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(settings->GetAmbientProbe().sh[i], expected.sh[i], 1e-6f) << i;
    settings->SetupAmbientParams(device);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.ambient).x, 0.25f); // gamma project: stored colours, halved
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.ambientSky).y, 0.25f);
    // No skybox material: black indirect specular.
    EXPECT_EQ(settings->GetIndirectSpecularColor().r, 0.0f);
    EXPECT_EQ(settings->GetIndirectSpecularColor().a, 1.0f);
    SetGfxDevice(nullptr);
}

// Every field of the current version in the table's order: read as spelled, written back byte for byte.
TEST_F(RenderSettingsTest, AVersion8RecordReadsAsStoredAndWritesBackIdentically)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "RenderSettingsVersion8.hex"), stored));
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", stored));
    EXPECT_TRUE(settings->GetUseFog());
    EXPECT_FLOAT_EQ(settings->GetAmbientSkyColor().g, 0.25f);
    EXPECT_FLOAT_EQ(settings->GetHaloStrength(), 0.75f);
    EXPECT_FLOAT_EQ(settings->GetFlareStrength(), 0.5f);
    EXPECT_FLOAT_EQ(settings->GetFlareFadeSpeed(), 4.0f);
    EXPECT_EQ(settings->GetReflectionBounces(), 3);
    const StoredRecord written = StoreRecord(*settings, "RenderSettings");
    EXPECT_EQ(TopLevelFieldNames(written.tree), TopLevelFieldNames(stored.tree));
    EXPECT_EQ(written.bytes, stored.bytes);
}

TEST_F(RenderSettingsTest, AVersion1RecordLoadsAsFlatAmbient)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "RenderSettingsVersion1.hex"), stored));
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", stored));
    settings->ApplySettings();
    const ColorRGBA& sky = settings->GetAmbientSkyColor();
    EXPECT_FLOAT_EQ(sky.r, 0.2f);
    EXPECT_FLOAT_EQ(sky.b, 0.6f);
    SphericalHarmonicsL2 expected;
    SHClear(expected);
    SHAddAmbient(expected, ColorRGBA(GammaToLinearSpace(0.2f), GammaToLinearSpace(0.4f), GammaToLinearSpace(0.6f), 1.0f));
    EXPECT_NEAR(settings->GetAmbientProbe().sh[9], expected.sh[9], 1e-6f);
    EXPECT_NEAR(settings->GetAmbientProbe().sh[1], 0.0f, 1e-6f); // no directional term: all three colours are one
}

TEST_F(RenderSettingsTest, TheSunIsTheReferencedLightOrTheBrightestDirectional)
{
    EXPECT_EQ(settings->GetSunLight(), nullptr);
    MakeLight("dim", kLightDirectional)->SetIntensity(0.5f);
    Light* bright = MakeLight("bright", kLightDirectional);
    EXPECT_EQ(settings->GetSunLight(), bright);
    Light* chosen = MakeLight("chosen", kLightPoint);
    settings->SetSun(chosen);
    EXPECT_EQ(settings->GetSunLight(), chosen);
}

// A light's flare reference resolves through the sources the lighting start-up installs: the asset's
// elements, texture, layout and fog flag as stored, and the scene's fog density only while fog is on.
TEST_F(RenderSettingsTest, AFlareAssetReachesTheLensFlaresWithTheScenesFog)
{
    FlareSources* sources = GetFlareSources();
    ASSERT_NE(sources, nullptr);
    Texture2D* texture = ObjectProduce<Texture2D>();
    Flare* flare = ObjectProduce<Flare>();
    FlareElement elements[2];
    elements[0].size = 4.0f;
    elements[1].imageIndex = 2;
    elements[1].position = 0.5f;
    elements[1].rotate = true;
    flare->SetElements(elements, 2);
    flare->SetTexture(texture);
    flare->SetTextureLayout(3);
    flare->SetUseFog(false);
    Flare* read = ObjectProduce<Flare>();
    const StoredRecord stored = StoreRecord(*flare, "Flare");
    EXPECT_EQ(TopLevelFieldNames(stored.tree), (std::vector<std::string>{"m_Name", "m_FlareTexture", "m_TextureLayout", "m_Elements", "m_UseFog"}));
    ASSERT_TRUE(ConvertRecord(*read, "Flare", stored));
    FlareAssetData data;
    ASSERT_TRUE(sources->ResolveFlareAsset(read->GetInstanceID(), data));
    ASSERT_EQ(data.elementCount, 2);
    EXPECT_EQ(data.elements[1].imageIndex, 2);
    EXPECT_EQ(data.elements[1].position, 0.5f);
    EXPECT_TRUE(data.elements[1].rotate);
    EXPECT_EQ(data.elements[0].size, 4.0f);
    EXPECT_EQ(data.texture, texture);
    EXPECT_EQ(data.textureLayout, 3);
    EXPECT_FALSE(data.useFog);
    EXPECT_FALSE(sources->ResolveFlareAsset(texture->GetInstanceID(), data)) << "a texture is no flare";
    EXPECT_FALSE(sources->ResolveFlareAsset(0, data));

    Light* light = MakeLight("lamp", kLightPoint);
    EXPECT_EQ(light->GetFlareHandle(), -1);
    light->SetFlare(read);
    ASSERT_NE(light->GetFlareHandle(), -1);
    EXPECT_EQ(GetFlareManager().GetFlare(light->GetFlareHandle()).flareAsset, read->GetInstanceID());
    light->SetFlare(nullptr);
    EXPECT_EQ(light->GetFlareHandle(), -1);

    settings->SetUseFog(false);
    EXPECT_EQ(sources->GetFogDensity(), 0.0f);
    settings->SetUseFog(true);
    EXPECT_FLOAT_EQ(sources->GetFogDensity(), settings->GetFogDensity());
    EXPECT_GT(settings->GetFogDensity(), 0.0f);
    DestroyObjectAndFree(flare);
    DestroyObjectAndFree(read);
    DestroyObjectAndFree(texture);
}

// Applying refreshes every light's halo and flare; the selector refreshes one of the two alone.
TEST_F(RenderSettingsTest, TheLightWalkRefreshesHalosFlaresOrBoth)
{
    Light* light = MakeLight("lamp", kLightPoint);
    Flare* flare = ObjectProduce<Flare>();
    light->SetFlare(flare);
    ASSERT_NE(light->GetFlareHandle(), -1);
    // Both changed behind the light's back: the halo is wanted, the flare asset is gone.
    light->GetWritableLightData().m_DrawHalo = true;
    DestroyObjectAndFree(flare);
    ASSERT_EQ(light->GetHaloHandle(), 0);

    UpdateLightHalosAndFlares(kUpdateHalosOnly);
    EXPECT_NE(light->GetHaloHandle(), 0);
    EXPECT_NE(light->GetFlareHandle(), -1);

    light->GetWritableLightData().m_DrawHalo = false;
    UpdateLightHalosAndFlares(kUpdateFlaresOnly);
    EXPECT_NE(light->GetHaloHandle(), 0);
    EXPECT_EQ(light->GetFlareHandle(), -1);

    settings->ApplySettings();
    EXPECT_EQ(light->GetHaloHandle(), 0);
}
