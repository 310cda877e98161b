/*
 * Declares the settings object and the small value types that carry its fog constants and stored
 * probe. Its fields are what Transfer reads and writes with the scene, together with results that
 * ApplySettings works out from them; the specular colour is both stored and worked out again.
 * Readers get the results through the getters. The authoring setters only change fields, so their
 * effect on derived values waits for the next ApplySettings, while SetUseFog publishes the fog
 * itself.
 */
#pragma once
// A scene's fog, ambient light, skybox, halo, flare, default reflection and sun. The active scene's
// settings (game-manager slot 25) publish the fog constants and keywords and the neutral light defaults
// when they become active; the render loops ask them for the ambient values before each camera draws.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Textures/Cubemap.h"

class ConvertingReader;
class Cubemap;
class GfxDevice;
class Texture2D;

// Stands for the material class in stored references until materials are engine objects here.
struct MaterialReferenceTag
{
    // Only supplies a class name. The tag has no engine object behind it, so code that needs the
    // material goes by instance ID, as SkyboxMaterialResolves does.
    static const char* GetClassNameStatic() { return "Material"; }
};

// The numbers are stored in scenes as m_FogMode and must not be changed. 0 is left free because
// ComputeFogConstants treats it as no fog.
enum FogMode : int32_t
{
    kFogLinear = 1,
    kFogExponential = 2,
    kFogExponentialSquared = 3,
};

// Stored in scenes as well, so the values are fixed. 2 has no name here; the probe computation
// would treat it like trilight.
enum AmbientMode : int32_t
{
    kAmbientSkybox = 0,
    kAmbientTrilight = 1,
    kAmbientFlat = 3,
    kAmbientCustom = 4,
};

// The probe's stored form: fields "sh[ 0]" to "sh[26]".
struct StoredSphericalHarmonicsL2
{
    ORVIX_DECLARE_SERIALIZE(SphericalHarmonicsL2)
    SphericalHarmonicsL2 value = {};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The names are part of the stored format, including the space that pads single digits.
        // Changing one would keep existing data from being matched by name.
        static const char* const kNames[27] = {"sh[ 0]", "sh[ 1]", "sh[ 2]", "sh[ 3]", "sh[ 4]", "sh[ 5]", "sh[ 6]", "sh[ 7]", "sh[ 8]",
            "sh[ 9]", "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]", "sh[18]", "sh[19]", "sh[20]",
            "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]"};
        for (int i = 0; i < 27; ++i)
            transfer.Transfer(value.sh[i], kNames[i]);
    }
};

// The fog constants a fog setting publishes.
struct FogConstants
{
    // start, end and density repeat one number in all four components. params holds two scaled
    // densities in x and y, and the slope and offset of linear fog in z and w.
    Vector4f start, end, density, params;
    int32_t keyword; // -1 none
};
FogConstants ComputeFogConstants(bool fog, int32_t mode, float start, float end, float density);
float FogFactorExp2(float density, float distance);
// The nearest power of two (ties go up), within the reflection probes' 16..2048.
int32_t ValidateReflectionResolution(int32_t resolution);

// One object per scene, of which only the one in the manager slot should publish. The publishing
// methods write to global state and do not check the slot themselves; AwakeFromLoad and
// ApplyActiveRenderSettings do that choosing.
class RenderSettings : public LevelGameManager
{
    ORVIX_DECLARE_OBJECT(RenderSettings, LevelGameManager)
    ~RenderSettings() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void ApplySettings();
    void ApplyFog();
    void SetupAmbientParams(GfxDevice& device) const;
    void SetUseFog(bool fog);
    Light* GetSunLight() const;
    // Follows the stored reference without a fallback; the built-in cookie is put in by Reset or
    // ApplySettings.
    Texture2D* GetDefaultSpotCookie() const;
    const ColorRGBA& GetAmbientSkyColor() const { return m_AmbientSkyColor; }
    const ColorRGBA& GetAmbientEquatorColor() const { return m_AmbientEquatorColor; }
    const ColorRGBA& GetAmbientGroundColor() const { return m_AmbientGroundColor; }
    int32_t GetAmbientMode() const { return m_AmbientMode; }
    float GetAmbientIntensity() const { return m_AmbientIntensity; }
    // Returns the derived probe, not the stored m_AmbientProbe. It is all zero until ApplySettings
    // has run once.
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_EffectiveAmbientProbe; }
    int32_t GetReflectionBounces() const { return m_ReflectionBounces; }
    float GetHaloStrength() const { return m_HaloStrength; }
    float GetFlareStrength() const { return m_FlareStrength; }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    int32_t GetSkyboxMaterialInstanceID() const { return m_SkyboxMaterial.GetInstanceID(); }
    const ColorRGBA& GetIndirectSpecularColor() const { return m_IndirectSpecularColor; }
    bool GetUseFog() const { return m_Fog; }
    float GetFogDensity() const { return m_FogDensity; }

    // Authoring (the content build).
    void SetAmbient(int32_t mode, const ColorRGBA& sky, const ColorRGBA& equator, const ColorRGBA& ground);
    void SetSun(Light* light) { m_Sun = PPtr<Light>(light); }
    // The ID is taken unchecked; whether it leads to a material is tested each time the skybox is
    // used.
    void SetSkyboxMaterialInstanceID(int32_t material) { m_SkyboxMaterial = PPtr<MaterialReferenceTag>(material); }
    void SetSpotCookie(Texture2D* cookie);

    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass();

private:
    void ComputeEffectiveAmbientProbe();
    // Called by Transfer after the fields are filled, and only for converting reads.
    void UpgradeFromOlderVersions(ConvertingReader& transfer);
    bool SkyboxMaterialResolves() const;

    // The defaults from here on match those in Reset.
    bool m_Fog = false;
    ColorRGBA m_FogColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    int32_t m_FogMode = kFogExponentialSquared;
    // Held within 0 to 1 by CheckConsistency.
    float m_FogDensity = 0.01f;
    float m_LinearFogStart = 0.0f;
    float m_LinearFogEnd = 300.0f;
    ColorRGBA m_AmbientSkyColor = ColorRGBA(0.212f, 0.227f, 0.259f, 1.0f);
    ColorRGBA m_AmbientEquatorColor = ColorRGBA(0.114f, 0.125f, 0.133f, 1.0f);
    ColorRGBA m_AmbientGroundColor = ColorRGBA(0.047f, 0.043f, 0.035f, 1.0f);
    // Kept gamma encoded and converted to linear when it scales the skybox probe. The other
    // ambient modes do not use it.
    float m_AmbientIntensity = 1.0f;
    int32_t m_AmbientMode = kAmbientSkybox;
    ColorRGBA m_SubtractiveShadowColor = ColorRGBA(0.42f, 0.478f, 0.627f, 1.0f);
    PPtr<MaterialReferenceTag> m_SkyboxMaterial;
    float m_HaloStrength = 0.5f;
    float m_FlareStrength = 1.0f;
    float m_FlareFadeSpeed = 3.0f;
    // May be empty; ApplySettings then publishes the built-in halo texture instead.
    PPtr<Texture2D> m_HaloTexture;
    PPtr<Texture2D> m_SpotCookie;
    // 0 uses m_GeneratedSkyboxReflection, anything else m_CustomReflection.
    int32_t m_DefaultReflectionMode = 0;
    // After CheckConsistency a power of two: 100 becomes 128, and 5000 becomes 2048.
    int32_t m_DefaultReflectionResolution = 128;
    // Held within 1 to 5, so there is at least one bounce.
    int32_t m_ReflectionBounces = 1;
    float m_ReflectionIntensity = 1.0f;
    PPtr<Cubemap> m_CustomReflection;
    // As stored with the scene; it feeds skybox and custom mode and the specular colour.
    SphericalHarmonicsL2 m_AmbientProbe = {};
    PPtr<Cubemap> m_GeneratedSkyboxReflection;
    PPtr<Light> m_Sun;
    // Stored with the scene, but ApplySettings overwrites it, with opaque black when there is no
    // skybox material.
    ColorRGBA m_IndirectSpecularColor = ColorRGBA(0, 0, 0, 1);
    // Not stored: it follows from the mode, the colours and m_AmbientProbe.
    SphericalHarmonicsL2 m_EffectiveAmbientProbe = {};
};

// Every light of the light manager refreshes its halo, then its flare, or only the one the selector names.
enum : int32_t
{
    kUpdateHalosAndFlares = 0,
    kUpdateHalosOnly = 1,
    kUpdateFlaresOnly = 2,
};
void UpdateLightHalosAndFlares(int32_t selector);

// The active scene's settings, or null.
RenderSettings* GetRenderSettingsPtr();
// Applies the settings of slot 25; nothing when the slot is empty.
void ApplyActiveRenderSettings();

// One function for reading and writing, so the order of the calls is the stored layout. A field
// that is added, moved or renamed needs a higher version number and a matching step in
// UpgradeFromOlderVersions.
template<class TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    // Colours and the probe go through wrappers that know their stored form. They start with the
    // current values, which a write sends out and a read replaces.
    StoredColorRGBA fogColor{m_FogColor}, sky{m_AmbientSkyColor}, equator{m_AmbientEquatorColor}, ground{m_AmbientGroundColor},
        shadow{m_SubtractiveShadowColor}, specular{m_IndirectSpecularColor};
    StoredSphericalHarmonicsL2 probe{m_AmbientProbe};
    transfer.Transfer(m_Fog, "m_Fog");
    // The bool is narrower than the fields that follow, so the padding after it belongs to the
    // layout.
    transfer.Align();
    transfer.Transfer(fogColor, "m_FogColor");
    transfer.Transfer(m_FogMode, "m_FogMode");
    transfer.Transfer(m_FogDensity, "m_FogDensity");
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart");
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd");
    transfer.Transfer(sky, "m_AmbientSkyColor");
    transfer.Transfer(equator, "m_AmbientEquatorColor");
    transfer.Transfer(ground, "m_AmbientGroundColor");
    transfer.Transfer(m_AmbientIntensity, "m_AmbientIntensity");
    transfer.Transfer(m_AmbientMode, "m_AmbientMode");
    transfer.Align();
    transfer.Transfer(shadow, "m_SubtractiveShadowColor");
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial");
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    transfer.Transfer(m_HaloTexture, "m_HaloTexture");
    transfer.Transfer(m_SpotCookie, "m_SpotCookie");
    transfer.Transfer(m_DefaultReflectionMode, "m_DefaultReflectionMode");
    transfer.Transfer(m_DefaultReflectionResolution, "m_DefaultReflectionResolution");
    transfer.Transfer(m_ReflectionBounces, "m_ReflectionBounces");
    transfer.Transfer(m_ReflectionIntensity, "m_ReflectionIntensity");
    transfer.Transfer(m_CustomReflection, "m_CustomReflection");
    transfer.Transfer(probe, "m_AmbientProbe");
    transfer.Transfer(m_GeneratedSkyboxReflection, "m_GeneratedSkyboxReflection");
    transfer.Transfer(m_Sun, "m_Sun");
    transfer.Transfer(specular, "m_IndirectSpecularColor");
    // Decided at compile time: a writing transfer never assigns to the members.
    if constexpr (TransferFunction::IsReading())
    {
        m_FogColor = fogColor.value, m_AmbientSkyColor = sky.value, m_AmbientEquatorColor = equator.value;
        m_AmbientGroundColor = ground.value, m_SubtractiveShadowColor = shadow.value, m_IndirectSpecularColor = specular.value;
        m_AmbientProbe = probe.value;
    }
    // Has to come after the copy back. The upgrade changes the members, and assigning the wrappers
    // later would undo its work on the colours.
    if constexpr (TransferFunction::IsConvertingRead())
        UpgradeFromOlderVersions(transfer);
}
