#pragma once
// The project's rendering choices made at build time: the shader of each built-in rendering feature,
// the shaders always kept, three per-tier option blocks, per-platform keyword defines, the transparency
// sort and two lighting flags. Loaded with the global managers and never written at run time.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"

class Material;
class Shader;

inline constexpr char kShaderReferenceType[] = "PPtr<Shader>";
inline constexpr char kShaderVariantCollectionReferenceType[] = "PPtr<ShaderVariantCollection>";
inline constexpr char kMonoBehaviourReferenceType[] = "PPtr<MonoBehaviour>";

// Mode 0 switches the feature off; any other value uses the referenced shader.
struct BuiltinShaderSettings
{
    int32_t m_Shader = 0;
    int32_t m_Mode = 1;

    static const char* GetTypeString() { return "BuiltinShaderSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Mode, "m_Mode");
        StoredReference<kShaderReferenceType> shader{m_Shader};
        transfer.Transfer(shader, "m_Shader");
        m_Shader = shader.instanceID;
    }
};

// The lookup numbering of the built-in settings (neither their declaration nor their stored order).
enum BuiltinShaderType : int32_t
{
    kBuiltinShaderDeferred = 0,
    kBuiltinShaderDeferredReflections = 1,
    kBuiltinShaderLegacyDeferred = 2,
    kBuiltinShaderScreenSpaceShadows = 3,
    kBuiltinShaderDepthNormals = 4,
    kBuiltinShaderMotionVectors = 5,
    kBuiltinShaderLightHalo = 6,
    kBuiltinShaderLensFlare = 7,
};

struct TierGraphicsSettings
{
    int32_t renderingPath = 0;
    int32_t hdrMode = 0;
    int32_t realtimeGICPUUsage = 0;
    bool useCascadedShadowMaps = false;
    bool prefer32BitShadowMaps = false;
    bool enableLPPV = false;
    bool useHDR = false;

    static const char* GetTypeString() { return "TierGraphicsSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderingPath, "renderingPath");
        transfer.Transfer(hdrMode, "hdrMode");
        transfer.Transfer(realtimeGICPUUsage, "realtimeGICPUUsage");
        transfer.Transfer(useCascadedShadowMaps, "useCascadedShadowMaps");
        transfer.Transfer(prefer32BitShadowMaps, "prefer32BitShadowMaps");
        transfer.Transfer(enableLPPV, "enableLPPV");
        transfer.Transfer(useHDR, "useHDR");
        transfer.Align();
    }
};

// A one-word bit set stored as an array of words: only a stored array of exactly one word is taken.
template<class TransferFunction>
void TransferFixedBitset(TransferFunction& transfer, uint32_t& bits, const char* name)
{
    dynamic_array<uint32_t> words(kMemDynamicArray);
    if constexpr (!TransferFunction::IsReading())
        words.push_back(bits);
    transfer.TransferWithTypeString(words, name, "fixed_bitset");
    if constexpr (TransferFunction::IsReading())
        if (words.size() == 1)
            bits = words[0];
}

struct PlatformShaderDefines
{
    int32_t shaderPlatform = 0;
    uint32_t defines[3] = {0, 0, 0};

    static const char* GetTypeString() { return "PlatformShaderDefines"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class GraphicsSettings : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(GraphicsSettings, GlobalGameManager)
public:
    ~GraphicsSettings() override;
    void Reset() override;
    // Stored tiers with an unknown rendering path render vertex lit; an unknown sort mode sorts by default.
    void CheckConsistency() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    BuiltinShaderSettings& GetBuiltinShaderSetting(int32_t type);
    const TierGraphicsSettings& GetTierSettings(int32_t tier) const { return m_TierSettings[tier < 0 || tier > 2 ? 0 : tier]; }
    TierGraphicsSettings& GetTierSettingsForWrite(int32_t tier) { return m_TierSettings[tier < 0 || tier > 2 ? 0 : tier]; }
    // The tier record the device's active tier selects.
    const TierGraphicsSettings& GetCurrentTierSettings() const;
    int32_t GetCustomRenderPipelineID() const { return m_CustomRenderPipeline; }
    bool HasActiveRenderPipeline() const;
    int32_t GetDefaultSpriteMaterialID() const { return m_SpritesDefaultMaterial; }
    // Copies the defines entry of the device's shader platform; returns the platform number.
    int32_t ApplyPlatformDefines(int32_t shaderPlatform);
    const PlatformShaderDefines& GetCurrentPlatformDefines() const { return m_CurrentPlatformDefines; }

    dynamic_array<int32_t>& GetAlwaysIncludedShaders() { return m_AlwaysIncludedShaders; }
    dynamic_array<int32_t>& GetPreloadedShaders() { return m_PreloadedShaders; }
    dynamic_array<PlatformShaderDefines>& GetShaderDefines() { return m_ShaderDefinesPerShaderCompiler; }

    BuiltinShaderSettings m_Deferred;
    BuiltinShaderSettings m_DeferredReflections;
    BuiltinShaderSettings m_ScreenSpaceShadows;
    BuiltinShaderSettings m_LegacyDeferred;
    BuiltinShaderSettings m_MotionVectors;
    BuiltinShaderSettings m_DepthNormals;
    BuiltinShaderSettings m_LightHalo;
    BuiltinShaderSettings m_LensFlare;

private:
    template<class TransferFunction>
    void TransferLightingFlag(TransferFunction& transfer, bool& flag, const char* name);

    dynamic_array<int32_t> m_AlwaysIncludedShaders{kMemRenderer};
    dynamic_array<int32_t> m_PreloadedShaders{kMemRenderer};

public:
    int32_t m_SpritesDefaultMaterial = 0;
    int32_t m_CustomRenderPipeline = 0;

private:
    TierGraphicsSettings m_TierSettings[3];
    dynamic_array<PlatformShaderDefines> m_ShaderDefinesPerShaderCompiler{kMemDynamicArray};
    PlatformShaderDefines m_CurrentPlatformDefines;

public:
    int32_t m_TransparencySortMode = 0;
    Vector3f m_TransparencySortAxis = Vector3f(0, 0, 1);
    bool m_LightsUseLinearIntensity = false;
    bool m_LightsUseColorTemperature = false;
};

GraphicsSettings& GetGraphicsSettings();
// Graphics start-up: the defines entry of the shader platform the real (render-thread) device compiles for.
int32_t GraphicsSettingsApplyPlatformDefines(GraphicsSettings& settings);
bool GraphicsSettingsExists();
// The hidden material over the shader a built-in setting names, moved to another shader when the setting
// names another; null without graphics settings or a shader (the cache is kept). While the shader's active
// sub-shader has fewer than minPasses passes, the error is logged and the cache, left as it was, is answered
// (null the first time).
Material* GetBuiltinShaderMaterial(const BuiltinShaderSettings GraphicsSettings::*setting, Material*& cached, int32_t minPasses = 1);
// The hidden material (hide flags 61) of an engine-chosen shader: made when none is cached, moved over to
// the shader otherwise. A shader with fewer than minPasses passes (counted in its stored form while it is
// not compiled) is reported and leaves the cache, which is answered, as it was.
Material* CreateCustomShaderMaterial(Shader& shader, Material*& cached, int32_t minPasses);
// The hook that asks every light to recompute its derived data; the lighting subsystem installs it.
void SetRefreshAllLightsFunction(void (*refresh)());
void RefreshAllLights();

// The setting's shader, loaded on demand; null when it has none or it does not resolve.
Shader* GetBuiltinShaderSettingShader(const BuiltinShaderSettings& setting);

template<class TransferFunction>
void PlatformShaderDefines::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(shaderPlatform, "shaderPlatform");
    TransferFixedBitset(transfer, defines[0], "defines_Tier1");
    transfer.Align();
    TransferFixedBitset(transfer, defines[1], "defines_Tier2");
    transfer.Align();
    TransferFixedBitset(transfer, defines[2], "defines_Tier3");
    transfer.Align();
}

template<const char* TypeName, class TransferFunction>
void TransferReferenceList(TransferFunction& transfer, dynamic_array<int32_t>& ids, const char* name);

template<class TransferFunction>
void GraphicsSettings::TransferLightingFlag(TransferFunction& transfer, bool& flag, const char* name)
{
    bool stored = flag;
    transfer.Transfer(stored, name);
    if constexpr (TransferFunction::IsReading())
    {
        if constexpr (TransferFunction::IsConvertingRead())
            if (!transfer.DidReadLastProperty())
                return;
        if (stored != flag)
        {
            flag = stored;
            RefreshAllLights();
        }
    }
}

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(12);
    transfer.Transfer(m_Deferred, "m_Deferred");
    transfer.Transfer(m_DeferredReflections, "m_DeferredReflections");
    transfer.Transfer(m_ScreenSpaceShadows, "m_ScreenSpaceShadows");
    transfer.Transfer(m_LegacyDeferred, "m_LegacyDeferred");
    transfer.Transfer(m_DepthNormals, "m_DepthNormals");
    transfer.Transfer(m_MotionVectors, "m_MotionVectors");
    transfer.Transfer(m_LightHalo, "m_LightHalo");
    transfer.Transfer(m_LensFlare, "m_LensFlare");
    TransferReferenceList<kShaderReferenceType>(transfer, m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
    TransferReferenceList<kShaderVariantCollectionReferenceType>(transfer, m_PreloadedShaders, "m_PreloadedShaders");
    StoredReference<kMaterialReferenceType> sprite{m_SpritesDefaultMaterial};
    StoredReference<kMonoBehaviourReferenceType> pipeline{m_CustomRenderPipeline};
    transfer.Transfer(sprite, "m_SpritesDefaultMaterial");
    transfer.Transfer(pipeline, "m_CustomRenderPipeline");
    m_SpritesDefaultMaterial = sprite.instanceID;
    m_CustomRenderPipeline = pipeline.instanceID;
    if constexpr (TransferIsRemapping<TransferFunction>())
        return;
    else
    {
        transfer.Transfer(m_TransparencySortMode, "m_TransparencySortMode");
        StoredVector3f axis{m_TransparencySortAxis.x, m_TransparencySortAxis.y, m_TransparencySortAxis.z};
        transfer.Transfer(axis, "m_TransparencySortAxis");
        m_TransparencySortAxis = Vector3f(axis.x, axis.y, axis.z);
        transfer.Transfer(m_TierSettings[0], "m_TierSettings_Tier1");
        transfer.Transfer(m_TierSettings[1], "m_TierSettings_Tier2");
        transfer.Transfer(m_TierSettings[2], "m_TierSettings_Tier3");
        transfer.Transfer(m_ShaderDefinesPerShaderCompiler, "m_ShaderDefinesPerShaderCompiler");
        transfer.Align();
        TransferLightingFlag(transfer, m_LightsUseLinearIntensity, "m_LightsUseLinearIntensity");
        TransferLightingFlag(transfer, m_LightsUseColorTemperature, "m_LightsUseColorTemperature");
        if constexpr (TransferFunction::IsConvertingRead())
        {
            if (transfer.IsVersionSmallerOrEqual(10))
            {
                m_LightsUseLinearIntensity = false;
                m_LightsUseColorTemperature = false;
            }
        }
    }
}

template<const char* TypeName, class TransferFunction>
void TransferReferenceList(TransferFunction& transfer, dynamic_array<int32_t>& ids, const char* name)
{
    dynamic_array<StoredReference<TypeName>> stored(kMemTempAlloc);
    for (int32_t id : ids)
        stored.push_back({id});
    transfer.Transfer(stored, name);
    transfer.Align();
    if constexpr (TransferFunction::IsReading() || TransferIsRemapping<TransferFunction>())
    {
        ids.resize_uninitialized(stored.size());
        for (size_t i = 0; i < stored.size(); ++i)
            ids[i] = stored[i].instanceID;
    }
}
