/*
 * Turns a scene's stored lighting settings into global shader state. Loading fills the fields,
 * CheckConsistency brings them into range, and AwakeFromLoad applies them when the object sits in
 * the active settings slot. ApplySettings derives the effective ambient probe and the indirect
 * specular colour, publishes the fog and refreshes lights and the default reflection;
 * SetupAmbientParams later sends that specular colour along with the ambient colours. The class
 * hooks at the end create the lighting managers and register the scene-change callback that
 * applies the settings again, and the cleanup hook takes them down.
 */
#include "Runtime/Lighting/RenderSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Lighting/Flare.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/ForwardLightingSeam.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/LightProbeProxyVolumes.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
const char kDefaultSpotCookie[] = "Soft.psd";
const int32_t kSpotCookieClassID = 28;

// Alpha passes through unconverted, since only the colour channels are gamma encoded.
ColorRGBA Linear(const ColorRGBA& c) { return ColorRGBA(GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a); }
// For colours that go to shaders as they are: in gamma space the stored value is already the one
// to send. The ambient probe uses Linear directly, because it is built in linear values in both
// colour spaces.
ColorRGBA LinearIfLinearSpace(const ColorRGBA& c) { return IsLinearColorSpace() ? Linear(c) : c; }
Vector4f V(const ColorRGBA& c) { return Vector4f(c.r, c.g, c.b, c.a); }

// The built-in cookie's identifier without a message when the table lacks it.
int32_t QuietBuiltinSpotCookie()
{
    // Class and name must both match. The first match decides: if its object does not resolve the
    // result is 0, and ApplySettings gets another chance to find the cookie.
    for (const BuiltinResourceEntry& entry : GetBuiltinResourceManager().GetEntries())
        if (entry.classID == kSpotCookieClassID && strcmp(entry.name, kDefaultSpotCookie) == 0)
        {
            Object* object = PPtrGetObject(entry.instanceID);
            return object ? entry.instanceID : 0;
        }
    return 0;
}

struct LightPropertyNames
{
    ShaderPropertyName lightTextureB0, lightTexture0, shadowMapTexture, lightAsQuad, lightPos, lightDir, lightColor, lightmapHDR,
        dynamicLightmapHDR, haloFalloff;
};
const LightPropertyNames& GetLightPropertyNames()
{
    // Built once, on the first call, and shared from then on. InitializeClass makes that first
    // call early so that ApplySettings finds the names ready.
    static const LightPropertyNames s_Names = [] {
        LightPropertyNames n;
        ShaderPropertyNameInit(n.lightTextureB0, "_LightTextureB0");
        ShaderPropertyNameInit(n.lightTexture0, "_LightTexture0");
        ShaderPropertyNameInit(n.shadowMapTexture, "_ShadowMapTexture");
        ShaderPropertyNameInit(n.lightAsQuad, "_LightAsQuad");
        ShaderPropertyNameInit(n.lightPos, "_LightPos");
        ShaderPropertyNameInit(n.lightDir, "_LightDir");
        ShaderPropertyNameInit(n.lightColor, "_LightColor");
        ShaderPropertyNameInit(n.lightmapHDR, "orvix_Lightmap_HDR");
        ShaderPropertyNameInit(n.dynamicLightmapHDR, "orvix_DynamicLightmap_HDR");
        ShaderPropertyNameInit(n.haloFalloff, "_HaloFalloff");
        return n;
    }();
    return s_Names;
}

// A texture not made yet (no device) leaves the property as it was.
void SetTextureProperty(ShaderPropertySheet& sheet, ShaderPropertyName name, Texture* texture)
{
    if (texture)
        sheet.SetTextureId(name, texture->GetTextureID(), texture->GetDimension(), 0);
}

// Both scene arguments are ignored and the settings are taken from the manager slot, so the slot
// must already hold the new scene's settings when this callback runs.
void ApplyRenderSettingsOnSceneChange(RuntimeScene*, RuntimeScene*) { ApplyActiveRenderSettings(); }

// The graphics settings' light switches changed: every light recomputes its colour with them.
void RefreshAllLightsFromGraphicsSettings()
{
    // The refresh can be requested before the graphics settings are loaded; the switches then stay
    // as they are.
    if (!GraphicsSettingsExists())
        return;
    const GraphicsSettings& graphics = GetGraphicsSettings();
    LightGraphicsSwitches switches;
    switches.lightsUseLinearIntensity = graphics.m_LightsUseLinearIntensity;
    switches.lightsUseColorTemperature = graphics.m_LightsUseColorTemperature;
    SetLightGraphicsSwitches(switches);
}

// Installed as a query so that its users need not know the quality settings. It gives 0 while no
// quality settings exist.
int32_t QualityShadowResolution()
{
    QualitySettings* quality = GetQualitySettingsIfExists();
    return quality ? quality->GetCurrent().shadowResolution : 0;
}
} // namespace

FogConstants ComputeFogConstants(bool fog, int32_t mode, float start, float end, float density)
{
    FogConstants c;
    // Folds "fog off" and mode 0 into one case, so the tests below need not look at the flag
    // again.
    const int32_t effective = fog ? mode : 0;
    if (effective == 0)
    {
        // With fog off the constants are still written, with zero density and a far start and end,
        // so values from a previously active scene do not linger.
        c.start = Vector4f(10000, 10000, 10000, 10000);
        c.end = Vector4f(20000, 20000, 20000, 20000);
        c.density = Vector4f(0, 0, 0, 0);
        c.params = Vector4f(0, 0, 0, 0);
    }
    else
    {
        c.start = Vector4f(start, start, start, start);
        c.end = Vector4f(end, end, end, end);
        c.density = Vector4f(density, density, density, density);
        float z = 0.0f, w = 0.0f;
        if (effective == kFogLinear)
        {
            // A start and end closer than 0.0001 would make the division blow up, so the slope
            // becomes 0 and z and w are both 0.
            const float k = std::fabs(end - start) <= 0.0001f ? 0.0f : 1.0f / (end - start);
            // distance * z + w falls from 1 at the start to 0 at the end. With start 0 and end
            // 300, z is -1/300 and w is 1, so a distance of 150 gives 0.5.
            z = -k;
            w = end * k;
        }
        // The two density terms are filled in for linear fog as well; z and w stay 0 for the
        // exponential modes.
        c.params = Vector4f(density * 1.2011224f, density * 1.442695f, z, w);
    }
    // A mode outside the three known ones gets its constants but no keyword, so ApplyFog leaves
    // all fog variants disabled for it.
    c.keyword = effective == kFogLinear ? kKeywordFogLinear
                : effective == kFogExponential ? kKeywordFogExp
                : effective == kFogExponentialSquared ? kKeywordFogExp2 : -1;
    return c;
}

// Returns the share of fog, not of the surface: 0 at distance 0, rising towards 1. Density 0.01 at
// distance 100 gives x = 1 and a result of about 0.632.
float FogFactorExp2(float density, float distance)
{
    const float x = density * distance;
    return 1.0f - std::exp(-(x * x));
}

int32_t ValidateReflectionResolution(int32_t resolution)
{
    // 0 and negative values end below the minimum either way.
    if (resolution <= 0)
        return 16;
    // Unsigned, so that p can reach 2^31 for the largest int32 input without overflowing and the
    // loop still ends.
    const uint32_t n = static_cast<uint32_t>(resolution);
    uint32_t p = 1;
    while (p < n)
        p <<= 1;
    // p is the first power of two not below n, so n lies between half and p. For 90 the distances
    // are 26 and 38, giving 64; for 96 both are 32 and the strict comparison picks 128.
    const uint32_t half = p >> 1;
    const uint32_t nearest = n - half < p - n ? half : p;
    return static_cast<int32_t>(std::clamp<uint32_t>(nearest, 16u, 2048u));
}

RenderSettings::RenderSettings(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
RenderSettings::~RenderSettings() = default;

// Repeats the header's member defaults, so a changed default has to be changed in both places. The
// skybox material, the sun, the generated reflection and the probes are not set here.
void RenderSettings::Reset()
{
    Super::Reset();
    m_Fog = false;
    m_FogColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    m_FogMode = kFogExponentialSquared;
    m_FogDensity = 0.01f;
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_AmbientSkyColor = ColorRGBA(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBA(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBA(0.047f, 0.043f, 0.035f, 1.0f);
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_SubtractiveShadowColor = ColorRGBA(0.42f, 0.478f, 0.627f, 1.0f);
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
    m_HaloTexture = PPtr<Texture2D>();
    // The quiet lookup is used because a reset may run when the built-in table lacks the cookie;
    // ApplySettings fills in a reference that does not resolve.
    m_SpotCookie = PPtr<Texture2D>(dynamic_object_cast<Texture2D>(PPtrGetObject(QuietBuiltinSpotCookie())));
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    m_ReflectionIntensity = 1.0f;
    m_CustomReflection = PPtr<Cubemap>();
    m_IndirectSpecularColor = ColorRGBA(0, 0, 0, 1);
}

// Limits the values that later code takes unchecked.
void RenderSettings::CheckConsistency()
{
    Super::CheckConsistency();
    m_FogDensity = std::clamp(m_FogDensity, 0.0f, 1.0f);
    m_HaloStrength = std::clamp(m_HaloStrength, 0.0f, 1.0f);
    m_DefaultReflectionResolution = ValidateReflectionResolution(m_DefaultReflectionResolution);
    // Only a reversed range is repaired: start 50 with end 20 becomes end 50.01. Equal values
    // pass, and ComputeFogConstants handles them.
    if (m_LinearFogEnd < m_LinearFogStart)
        m_LinearFogEnd = m_LinearFogStart + 0.01f;
    m_ReflectionBounces = std::clamp(m_ReflectionBounces, 1, 5);
}

void RenderSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Several scenes can be loaded, each with its own settings object. Only the one in the slot
    // may write the global state, or a scene loaded alongside would replace the active scene's
    // lighting.
    if (mode == kDefaultAwakeFromLoad && GetGameManagerByIndex(kRenderSettingsSlot) == this)
        ApplySettings();
}

// Steps run from oldest to newest and build on each other, so data of version 1 passes through all
// of them. Their order must stay: the intensity is converted for version 5 before the version 6
// step multiplies it into the colours.
void RenderSettings::UpgradeFromOlderVersions(ConvertingReader& transfer)
{
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Starts from the current sky colour, so that a value is there to assign back even if the
        // field is not found.
        StoredColorRGBA ambient{m_AmbientSkyColor};
        transfer.Transfer(ambient, "m_AmbientLight");
        m_AmbientSkyColor = m_AmbientEquatorColor = m_AmbientGroundColor = ambient.value;
        m_AmbientMode = kAmbientFlat;
    }
    // Flat mode takes its colour from the sky field, while this older data is read as keeping it
    // in the equator field. After the version 1 step both are equal and this changes nothing.
    if (transfer.IsVersionSmallerOrEqual(4) && m_AmbientMode == kAmbientFlat)
        m_AmbientSkyColor = m_AmbientEquatorColor;
    if (transfer.IsVersionSmallerOrEqual(5))
    {
        // ComputeEffectiveAmbientProbe converts the intensity from gamma to linear, so a linear
        // value is encoded first. Trilight mode is left out of the conversion.
        if (m_AmbientMode != kAmbientTrilight && IsLinearColorSpace())
            m_AmbientIntensity = LinearToGammaSpace(m_AmbientIntensity);
        m_ReflectionIntensity = LinearToGammaSpace(m_ReflectionIntensity);
    }
    // The flat and trilight paths do not apply m_AmbientIntensity, so it is baked into the colours
    // here. All four channels are scaled, alpha included: intensity 0.5 turns an alpha of 1 into
    // 0.5.
    if (transfer.IsVersionSmallerOrEqual(6))
        for (ColorRGBA* c : {&m_AmbientSkyColor, &m_AmbientEquatorColor, &m_AmbientGroundColor})
            for (int i = 0; i < 4; ++i)
                (*c)[i] *= m_AmbientIntensity;
    if (transfer.IsVersionSmallerOrEqual(7))
    {
        // The same colour under its earlier field name; the current value is kept as the starting
        // point.
        StoredColorRGBA mixed{m_SubtractiveShadowColor};
        transfer.Transfer(mixed, "m_MixedShadowColor");
        m_SubtractiveShadowColor = mixed.value;
    }
}

bool RenderSettings::SkyboxMaterialResolves() const
{
    // The reference is typed with a tag rather than an engine class, so the object is found by its
    // ID and its type checked by hand. An ID that leads to nothing, or to another kind of object,
    // counts as no skybox.
    Object* material = PPtrGetObject(m_SkyboxMaterial.GetInstanceID());
    return material && material->GetType()->IsDerivedFrom(TypeOf(Material));
}

// Picks one of three sources: the stored probe scaled by intensity, the stored probe as it is, or
// a gradient built from the ambient colours. The stored probe is never modified, so this can run
// repeatedly without the scaling adding up.
void RenderSettings::ComputeEffectiveAmbientProbe()
{
    SphericalHarmonicsL2& sh = m_EffectiveAmbientProbe;
    const bool skybox = SkyboxMaterialResolves();
    // Skybox mode without a usable material falls through to the colour path below, where it acts
    // like flat mode.
    if (m_AmbientMode == kAmbientSkybox && skybox)
    {
        SHClear(sh);
        SHAddWeighted(sh, m_AmbientProbe, GammaToLinearSpace(m_AmbientIntensity));
        return;
    }
    if (m_AmbientMode == kAmbientCustom)
    {
        sh = m_AmbientProbe;
        return;
    }
    ColorRGBA sky = Linear(m_AmbientSkyColor), equator = Linear(m_AmbientEquatorColor), ground = Linear(m_AmbientGroundColor);
    // With all three colours equal, both directional differences below become 0 and only the
    // constant term remains.
    if (m_AmbientMode == kAmbientFlat || m_AmbientMode == kAmbientSkybox)
        equator = ground = sky;
    SHClear(sh);
    // The equator colour is the base in every direction. The two lights then add only the
    // difference to it from above and from below, and a difference may be negative when sky or
    // ground is darker than the equator.
    SHAddAmbient(sh, equator);
    SHAddDirectionalLight(sh, Vector3f(0, 1, 0), ColorRGBA(sky.r - equator.r, sky.g - equator.g, sky.b - equator.b, 0));
    SHAddDirectionalLight(sh, Vector3f(0, -1, 0), ColorRGBA(ground.r - equator.r, ground.g - equator.g, ground.b - equator.b, 0));
}

void RenderSettings::ApplyFog()
{
    const FogConstants fog = ComputeFogConstants(m_Fog, m_FogMode, m_LinearFogStart, m_LinearFogEnd, m_FogDensity);
    // Without a device only the constants are skipped; the keywords below are still updated.
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        const LightingBuiltins& b = GetLightingBuiltins();
        SetBuiltinVectorValue(*device, b.fogStart, fog.start);
        SetBuiltinVectorValue(*device, b.fogEnd, fog.end);
        SetBuiltinVectorValue(*device, b.fogDensity, fog.density);
        SetBuiltinVectorValue(*device, b.fogParams, fog.params);
        SetBuiltinVectorValue(*device, b.fogColor, V(LinearIfLinearSpace(m_FogColor)));
    }
    if (ShaderKeywordSet* keywords = GetLightingGlobalKeywords())
    {
        // All three are cleared first so that at most one fog variant is enabled, whichever mode
        // was active before.
        keywords->Disable(kKeywordFogLinear);
        keywords->Disable(kKeywordFogExp);
        keywords->Disable(kKeywordFogExp2);
        if (fog.keyword >= 0)
            keywords->Enable(fog.keyword);
    }
}

// Publishes the fog at once, without the rest of ApplySettings.
void RenderSettings::SetUseFog(bool fog)
{
    m_Fog = fog;
    ApplyFog();
}

// Writes the full set of global lighting values and can be called again at any time. Each target
// is tested for null, so the parts whose manager or property sheet does not exist yet are left
// out.
void RenderSettings::ApplySettings()
{
    const LightPropertyNames& names = GetLightPropertyNames();
    // Neutral values for the per-light properties, so that a shader drawn without a light reads a
    // black light colour and a white cookie and shadow map instead of the last light's data.
    if (ShaderPropertySheet* globals = GetLightingGlobalProperties())
    {
        SetTextureProperty(*globals, names.lightTextureB0, GetBuiltinTextureSecondary());
        SetTextureProperty(*globals, names.lightTexture0, GetWhiteTexture());
        SetTextureProperty(*globals, names.shadowMapTexture, GetWhiteTexture());
        globals->SetFloat(names.lightAsQuad, 0, 0.0f);
        globals->SetVector(names.lightPos, Vector4f(0, 0, 0, 1), 0);
        globals->SetVector(names.lightDir, Vector4f(0, 0, 1, 0), 0);
        globals->SetVector(names.lightColor, Vector4f(0, 0, 0, 0), 0);
        globals->SetVector(names.lightmapHDR, Vector4f(0, 0, 0, 0), 0);
        globals->SetVector(names.dynamicLightmapHDR, Vector4f(0, 0, 0, 0), 0);
    }
    // Tests whether the object resolves, not whether the reference is set, so a cookie that has
    // since gone is replaced as well.
    if (PPtrGetObject(m_SpotCookie.GetInstanceID()) == nullptr)
        m_SpotCookie = PPtr<Texture2D>(GetBuiltinResource<Texture2D>(kDefaultSpotCookie));
    ComputeEffectiveAmbientProbe();
    ApplyFog();
    if (ShaderPropertySheet* globals = GetLightingGlobalProperties())
    {
        Texture2D* halo = m_HaloTexture.Get();
        SetTextureProperty(*globals, names.haloFalloff, halo ? halo : GetHaloTexture());
    }
    UpdateLightHalosAndFlares(kUpdateHalosAndFlares);
    // Mode 0 selects the reflection generated from the skybox; every other value selects the
    // custom cubemap.
    if (ReflectionProbeManager* probes = GetReflectionProbeManager())
        probes->SetDefaultReflection(
            m_DefaultReflectionMode == 0 ? m_GeneratedSkyboxReflection.GetInstanceID() : m_CustomReflection.GetInstanceID(), m_ReflectionIntensity);
    if (SkyboxMaterialResolves())
    {
        // The 27 coefficients hold nine per colour channel, so 0, 9 and 18 are the constant terms
        // of red, green and blue. The stored probe is read here, not the effective one, so the
        // ambient intensity does not enter.
        ColorRGBA c(m_AmbientProbe.sh[0] * m_ReflectionIntensity, m_AmbientProbe.sh[9] * m_ReflectionIntensity,
            m_AmbientProbe.sh[18] * m_ReflectionIntensity, m_ReflectionIntensity);
        // Gamma rendering needs encoded colours. Alpha carries the reflection intensity and is
        // left alone.
        if (GetActiveColorSpace() == 0)
            for (int i = 0; i < 3; ++i)
                c[i] = LinearToGammaSpace(c[i]);
        m_IndirectSpecularColor = c;
    }
    else
        m_IndirectSpecularColor = ColorRGBA(0, 0, 0, 1);
}

// Needs an earlier ApplySettings for an up-to-date specular colour. The ambient colours are read
// from the fields directly, so a change to them shows at the next call.
void RenderSettings::SetupAmbientParams(GfxDevice& device) const
{
    const LightingBuiltins& b = GetLightingBuiltins();
    const ColorRGBA sky = LinearIfLinearSpace(m_AmbientSkyColor);
    // The single ambient value is half the sky colour, alpha included; the three gradient colours
    // below go out at full strength.
    SetBuiltinVectorValue(device, b.ambient, Vector4f(sky.r * 0.5f, sky.g * 0.5f, sky.b * 0.5f, sky.a * 0.5f));
    SetBuiltinVectorValue(device, b.ambientSky, V(sky));
    SetBuiltinVectorValue(device, b.ambientEquator, V(LinearIfLinearSpace(m_AmbientEquatorColor)));
    SetBuiltinVectorValue(device, b.ambientGround, V(LinearIfLinearSpace(m_AmbientGroundColor)));
    // Sent without conversion, because ApplySettings has already put it in the active colour
    // space.
    SetBuiltinVectorValue(device, b.indirectSpecColor, V(m_IndirectSpecularColor));
    SetBuiltinVectorValue(device, b.shadowColor, V(LinearIfLinearSpace(m_SubtractiveShadowColor)));
}

// A sun chosen in the scene wins, however bright the other lights are. The result can be null, so
// callers have to check it.
Light* RenderSettings::GetSunLight() const
{
    if (Light* sun = m_Sun.Get())
        return sun;
    LightManager* manager = GetLightManagerPtr();
    return manager ? manager->FindBrightestDirectionalLight(true) : nullptr;
}

Texture2D* RenderSettings::GetDefaultSpotCookie() const { return m_SpotCookie.Get(); }

// Only stores the values. The effective probe keeps its old content until ApplySettings runs
// again.
void RenderSettings::SetAmbient(int32_t mode, const ColorRGBA& sky, const ColorRGBA& equator, const ColorRGBA& ground)
{
    m_AmbientMode = mode;
    m_AmbientSkyColor = sky;
    m_AmbientEquatorColor = equator;
    m_AmbientGroundColor = ground;
}

void RenderSettings::SetSpotCookie(Texture2D* cookie) { m_SpotCookie = PPtr<Texture2D>(cookie); }

// Any selector other than the two "only" values refreshes both. Without a light manager there is
// nothing to do.
void UpdateLightHalosAndFlares(int32_t selector)
{
    LightManager* manager = GetLightManagerPtr();
    if (!manager)
        return;
    manager->ForEachLight([selector](Light& light) {
        if (selector != kUpdateFlaresOnly)
            light.UpdateHalo();
        if (selector != kUpdateHalosOnly)
            light.UpdateFlare();
    });
}

// The checked cast gives null when the slot holds an object of another class.
RenderSettings* GetRenderSettingsPtr() { return dynamic_object_cast<RenderSettings>(GetGameManagerByIndex(kRenderSettingsSlot)); }

void ApplyActiveRenderSettings()
{
    if (RenderSettings* settings = GetRenderSettingsPtr())
        settings->ApplySettings();
}

void RenderSettings::InitializeClass()
{
    // The reading code asks for "m_AmbientLight" and "m_AmbientIntensity"; these entries let data
    // stored under the other two names reach it.
    RegisterRenamedField("RenderSettings", "m_Ambient", "m_AmbientLight");
    RegisterRenamedField("RenderSettings", "m_AmbientSkyboxAmount", "m_AmbientIntensity");
    GetLightPropertyNames();
    CreateLightManager();
    CreateReflectionProbeManager();
    CreateLightProbeProxyVolumeManager();
    // The texture module's own start-up may have made it already; either way there is one.
    CreateAsyncUploadManager();
    InstallForwardLighting();
    InstallFlareSources();
    SetRefreshAllLightsFunction(&RefreshAllLightsFromGraphicsSettings);
    SetQualityShadowResolutionQuery(&QualityShadowResolution);
    // The same function pointer is passed to Unregister in CleanupClass, so the two lines have to
    // change together.
    GetSceneManagerCallbacks().activeSceneChanged.Register(&ApplyRenderSettingsOnSceneChange);
}

// Callbacks and hooks come out before the managers are destroyed, so that no scene change or light
// refresh can run into a half-dismantled set of managers.
void RenderSettings::CleanupClass()
{
    GetSceneManagerCallbacks().activeSceneChanged.Unregister(&ApplyRenderSettingsOnSceneChange);
    SetQualityShadowResolutionQuery(nullptr);
    SetRefreshAllLightsFunction(nullptr);
    UninstallFlareSources();
    UninstallForwardLighting();
    // The managers know nothing of each other: they go in the order they came.
    DestroyLightManager();
    DestroyReflectionProbeManager();
    DestroyLightProbeProxyVolumeManager();
    DestroyAsyncUploadManager();
}

// Graphics start: the built-in textures exist before anything applies settings or draws. The texture
// module's later graphics hook then finds them made.
void RenderSettings::PostInitializeClass() { InitializeBuiltinTextures(); }

ORVIX_IMPLEMENT_CLASS_WITH(RenderSettings, &RenderSettings::InitializeClass, &RenderSettings::PostInitializeClass, &RenderSettings::CleanupClass, false)
