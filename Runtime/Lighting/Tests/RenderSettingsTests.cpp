#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/LightProbeProxyVolumes.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Testing/LogCapture.h"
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
// The ambient fields a probe test sets.
struct ProbeRecord
{
    static const char* GetTypeString() { return "RenderSettings"; }
    int32_t mode = kAmbientSkybox;
    float intensity = 0.5f, reflectionIntensity = 0.8f;
    StoredSphericalHarmonicsL2 probe;
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(8);
        transfer.Transfer(intensity, "m_AmbientIntensity");
        transfer.Transfer(mode, "m_AmbientMode");
        transfer.Transfer(reflectionIntensity, "m_ReflectionIntensity");
        transfer.Transfer(probe, "m_AmbientProbe");
    }
};

// Data of version 5: the intensity under its old name and the shadow colour under its old name.
struct Version5Record
{
    static const char* GetTypeString() { return "RenderSettings"; }
    int32_t mode = kAmbientFlat;
    float amount = 0.5f, reflectionIntensity = 0.5f;
    StoredColorRGBA sky{ColorRGBA(0.2f, 0.4f, 0.6f, 1.0f)}, equator{ColorRGBA(0.1f, 0.1f, 0.1f, 1.0f)}, ground{ColorRGBA(0, 0, 0, 1)};
    StoredColorRGBA mixed{ColorRGBA(0.3f, 0.2f, 0.1f, 1.0f)};
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(5);
        transfer.Transfer(sky, "m_AmbientSkyColor");
        transfer.Transfer(equator, "m_AmbientEquatorColor");
        transfer.Transfer(ground, "m_AmbientGroundColor");
        transfer.Transfer(amount, "m_AmbientSkyboxAmount");
        transfer.Transfer(mode, "m_AmbientMode");
        transfer.Transfer(mixed, "m_MixedShadowColor");
        transfer.Transfer(reflectionIntensity, "m_ReflectionIntensity");
    }
};

ShaderPropertyName Name(const char* text)
{
    ShaderPropertyName name;
    ShaderPropertyNameInit(name, text);
    return name;
}

// With a player settings manager in its slot for the colour space (-1: none).
class ColorSpaceScope
{
public:
    explicit ColorSpaceScope(int32_t space)
    {
        if (space < 0)
            return;
        m_Player = ObjectProduce<PlayerSettings>();
        m_Player->Reset();
        m_Player->m_ActiveColorSpace = space;
        SetGameManager(kPlayerSettingsSlot, m_Player);
    }
    ~ColorSpaceScope()
    {
        if (!m_Player)
            return;
        SetGameManager(kPlayerSettingsSlot, nullptr);
        DestroyObjectAndFree(m_Player);
    }

private:
    PlayerSettings* m_Player = nullptr;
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

// The deferred path's fog switch hands back the project's setting and publishes the fog it sets each time,
// so the forward leftovers and what follows them draw with the settings' fog, whatever was on the device.
TEST_F(RenderSettingsTest, DeferredFogSwitchPublishesTheFogItSets)
{
    TraceGfxDevice device;
    SetGfxDevice(&device);
    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    ASSERT_TRUE(deferred && deferred->setSceneFog);
    const LightingBuiltins& b = GetLightingBuiltins();
    settings->SetUseFog(false);
    // Another pass's fog values on the device, before the switch and again before the restore.
    SetBuiltinVectorValue(device, b.fogStart, Vector4f(1, 1, 1, 1));
    const bool previous = deferred->setSceneFog(false);
    EXPECT_FALSE(previous);
    EXPECT_EQ(device.GetBuiltinVector(b.fogStart).y, 10000.0f) << "switched off";
    SetBuiltinVectorValue(device, b.fogStart, Vector4f(1, 1, 1, 1));
    deferred->setSceneFog(previous);
    EXPECT_EQ(device.GetBuiltinVector(b.fogStart).y, 10000.0f) << "restored";
    EXPECT_FALSE(settings->GetUseFog());
    SetGfxDevice(nullptr);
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

// The class's start-up makes the lighting singletons and the texture upload manager, and its clean-up ends
// all of them, the upload manager included.
TEST_F(LightingTest, TheRenderSettingsClassStartsAndEndsTheLightingSingletons)
{
    ASSERT_NE(GetAsyncUploadManagerPtr(), nullptr);
    RenderSettings::CleanupClass();
    EXPECT_EQ(GetLightManagerPtr(), nullptr);
    EXPECT_EQ(GetReflectionProbeManager(), nullptr);
    EXPECT_EQ(GetLightProbeProxyVolumeManager(), nullptr);
    EXPECT_EQ(GetAsyncUploadManagerPtr(), nullptr);
    RenderSettings::InitializeClass();
    EXPECT_NE(GetLightManagerPtr(), nullptr);
    EXPECT_NE(GetReflectionProbeManager(), nullptr);
    EXPECT_NE(GetLightProbeProxyVolumeManager(), nullptr);
    EXPECT_NE(GetAsyncUploadManagerPtr(), nullptr);
}

// The classes' graphics start makes the built-in textures; applying then sets the neutral light values
// and the halo falloff over whatever the global sheet held.
TEST_F(RenderSettingsTest, GraphicsStartMakesTheBuiltinTexturesTheNeutralLightValuesUse)
{
    TraceGfxDevice device;
    SetGfxDevice(&device);
    ASSERT_FALSE(AreBuiltinTexturesInitialized()) << "another test left the built-in textures made";
    CallClassPostInitializers(*GetTypeRegistry());
    ASSERT_TRUE(AreBuiltinTexturesInitialized());
    for (const char* vector : {"_LightPos", "_LightDir", "_LightColor", "orvix_Lightmap_HDR", "orvix_DynamicLightmap_HDR"})
        globals.SetVector(Name(vector), Vector4f(7, 7, 7, 7), 0);
    globals.SetFloat(Name("_LightAsQuad"), 0, 1.0f);
    settings->ApplySettings();
    const struct
    {
        const char* name;
        Texture* texture;
    } textures[] = {{"_LightTextureB0", GetBuiltinTextureSecondary()}, {"_LightTexture0", GetWhiteTexture()}, {"_ShadowMapTexture", GetWhiteTexture()},
        {"_HaloFalloff", GetHaloTexture()}};
    for (const auto& t : textures)
    {
        ASSERT_NE(t.texture, nullptr) << t.name;
        const int32_t index = globals.Find(Name(t.name), kShaderPropTexture);
        ASSERT_GE(index, 0) << t.name;
        EXPECT_EQ(globals.GetTexture(index).textureID, static_cast<int32_t>(t.texture->GetTextureID())) << t.name;
    }
    EXPECT_EQ(GetBuiltinTextureSecondary()->GetName(), std::string("OrvixAttenuation"));
    const struct
    {
        const char* name;
        Vector4f value;
    } vectors[] = {{"_LightPos", Vector4f(0, 0, 0, 1)}, {"_LightDir", Vector4f(0, 0, 1, 0)}, {"_LightColor", Vector4f(0, 0, 0, 0)},
        {"orvix_Lightmap_HDR", Vector4f(0, 0, 0, 0)}, {"orvix_DynamicLightmap_HDR", Vector4f(0, 0, 0, 0)}};
    for (const auto& v : vectors)
        EXPECT_EQ(globals.GetVector(globals.Find(Name(v.name), kShaderPropVector)), v.value) << v.name;
    EXPECT_EQ(globals.GetFloat(globals.Find(Name("_LightAsQuad"), kShaderPropFloat)), 0.0f);
    DestroyBuiltinTextures();
    SetGfxDevice(nullptr);
}

// A skybox-lit scene scales the stored probe by the linear intensity, a custom one takes it as stored, and
// one whose skybox is gone falls back on the sky colour; the indirect specular colour is the probe's
// constant terms times the reflection intensity, in gamma only for a gamma project.
TEST_F(RenderSettingsTest, TheAmbientProbeAndTheIndirectSpecularColourFollowModeSkyboxAndColourSpace)
{
    ProbeRecord record;
    for (int i = 0; i < 27; ++i)
        record.probe.value.sh[i] = 0.1f + 0.01f * static_cast<float>(i);
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", StoreRecord(record, "RenderSettings")));
    Material* skybox = ObjectProduce<Material>();
    settings->SetSkyboxMaterialInstanceID(skybox->GetInstanceID());
    const float scale = GammaToLinearSpace(0.5f);
    const struct
    {
        int32_t space;
        bool gamma;
    } spaces[] = {{-1, false}, {0, true}, {1, false}};
    for (const auto& c : spaces)
    {
        ColorSpaceScope scope(c.space);
        settings->ApplySettings();
        for (int i = 0; i < 27; ++i)
            EXPECT_FLOAT_EQ(settings->GetAmbientProbe().sh[i], record.probe.value.sh[i] * scale) << i;
        const ColorRGBA& specular = settings->GetIndirectSpecularColor();
        const float constants[3] = {record.probe.value.sh[0], record.probe.value.sh[9], record.probe.value.sh[18]};
        for (int k = 0; k < 3; ++k)
        {
            const float linear = constants[k] * 0.8f;
            EXPECT_FLOAT_EQ(specular[k], c.gamma ? LinearToGammaSpace(linear) : linear) << "space " << c.space << " channel " << k;
        }
        EXPECT_FLOAT_EQ(specular.a, 0.8f);
    }

    record.mode = kAmbientCustom;
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", StoreRecord(record, "RenderSettings")));
    settings->ApplySettings();
    for (int i = 0; i < 27; ++i)
        EXPECT_FLOAT_EQ(settings->GetAmbientProbe().sh[i], record.probe.value.sh[i]) << i;

    record.mode = kAmbientSkybox;
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", StoreRecord(record, "RenderSettings")));
    DestroyObjectAndFree(skybox);
    settings->ApplySettings();
    SphericalHarmonicsL2 sky;
    SHClear(sky);
    const ColorRGBA& c = settings->GetAmbientSkyColor();
    SHAddAmbient(sky, ColorRGBA(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a));
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(settings->GetAmbientProbe().sh[i], sky.sh[i], 1e-6f) << i;
    EXPECT_EQ(settings->GetIndirectSpecularColor(), ColorRGBA(0, 0, 0, 1));
}

// Version 5 data: the old intensity name is read, a linear project takes the intensities to gamma (the
// ambient one only outside trilight), the colours are scaled by the intensity and the old shadow colour
// becomes the subtractive one.
TEST_F(RenderSettingsTest, Version5DataUpgradesIntensitiesColoursAndTheShadowColour)
{
    ColorSpaceScope linear(1);
    const struct
    {
        int32_t mode;
        float intensity;
    } cases[] = {{kAmbientFlat, LinearToGammaSpace(0.5f)}, {kAmbientTrilight, 0.5f}};
    for (const auto& c : cases)
    {
        Version5Record record;
        record.mode = c.mode;
        ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", StoreRecord(record, "RenderSettings")));
        EXPECT_FLOAT_EQ(settings->GetAmbientIntensity(), c.intensity) << c.mode;
        EXPECT_FLOAT_EQ(settings->GetAmbientSkyColor().g, 0.4f * c.intensity) << c.mode;
        EXPECT_FLOAT_EQ(settings->GetAmbientEquatorColor().r, 0.1f * c.intensity) << c.mode;
        EXPECT_FLOAT_EQ(settings->GetAmbientSkyColor().a, c.intensity) << "all four components scale";
        // The reflection intensity goes to gamma whatever the mode: a skybox shows it in the specular alpha.
        Material* skybox = ObjectProduce<Material>();
        settings->SetSkyboxMaterialInstanceID(skybox->GetInstanceID());
        settings->ApplySettings();
        EXPECT_FLOAT_EQ(settings->GetIndirectSpecularColor().a, LinearToGammaSpace(0.5f)) << c.mode;
        DestroyObjectAndFree(skybox);
        TraceGfxDevice device;
        settings->SetupAmbientParams(device);
        const Vector4fPacked shadow = device.GetBuiltinVector(GetLightingBuiltins().shadowColor);
        EXPECT_FLOAT_EQ(shadow.x, GammaToLinearSpace(0.3f)) << "the old shadow colour, linear in a linear project";
        EXPECT_FLOAT_EQ(shadow.w, 1.0f);
    }
}

// Only the active scene's settings apply on a plain awake, and they apply again when the active scene
// changes.
TEST_F(RenderSettingsTest, OnlyTheActiveScenesSettingsApply)
{
    FogRecord fog;
    fog.end = 50.0f;
    RenderSettings* other = ObjectProduce<RenderSettings>();
    other->Reset();
    ASSERT_TRUE(ConvertRecord(*other, "RenderSettings", StoreRecord(fog, "RenderSettings")));
    other->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordFogLinear)) << "not the active scene's";
    ASSERT_TRUE(ConvertRecord(*settings, "RenderSettings", StoreRecord(fog, "RenderSettings")));
    settings->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordFogLinear)) << "another awake mode";
    settings->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordFogLinear));
    keywords.Disable(kKeywordFogLinear);
    GetSceneManagerCallbacks().activeSceneChanged.Invoke(nullptr, nullptr);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordFogLinear));
    DestroyObjectAndFree(other);
}

// Reset takes the built-in cookie without a word when the built-in resources lack it; applying looks it up
// again through the reporting lookup. A cookie that resolves is kept.
TEST_F(RenderSettingsTest, TheDefaultSpotCookieIsLookedUpAgainOnApplyOnlyWhenMissing)
{
    LogCapture log;
    const std::string missing = "The resource Soft.psd could not be loaded from the resource file!";
    settings->Reset();
    EXPECT_EQ(log.Count(missing), 0u);
    settings->ApplySettings();
    EXPECT_EQ(log.Count(missing), 1u);
    EXPECT_EQ(settings->GetDefaultSpotCookie(), nullptr);
    Texture2D* cookie = ObjectProduce<Texture2D>();
    settings->SetSpotCookie(cookie);
    settings->ApplySettings();
    EXPECT_EQ(log.Count(missing), 1u);
    EXPECT_EQ(settings->GetDefaultSpotCookie(), cookie);
    DestroyObjectAndFree(cookie);
}

// References are visited in their stored order: skybox material, halo texture, spot cookie, custom
// reflection, generated reflection, sun.
TEST_F(RenderSettingsTest, ReferencesAreRemappedInStoredOrder)
{
    Texture2D* cookie = ObjectProduce<Texture2D>();
    Light* sun = MakeLight("sun", kLightDirectional);
    settings->SetSkyboxMaterialInstanceID(11);
    settings->SetSpotCookie(cookie);
    settings->SetSun(sun);
    RecordingRemapper remapper;
    settings->Transfer(remapper);
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{11, 0, cookie->GetInstanceID(), 0, 0, sun->GetInstanceID()}));
    DestroyObjectAndFree(cookie);
}
