/*
 * Holds the graphics settings within valid ranges and turns their stored shader references into
 * shaders and materials. GraphicsSettings is a game manager reached through GetGraphicsSettings,
 * and the free functions build on it. GetBuiltinShaderMaterial resolves one setting to its shader
 * and leaves the rest to CreateCustomShaderMaterial, which checks the pass count and keeps a
 * single material in the caller's cache. Platform defines are chosen from the renderer of the
 * current device.
 */
#include "Runtime/Cameras/GraphicsSettings.h"

#include <cstdio>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"

GraphicsSettings::GraphicsSettings(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
GraphicsSettings::~GraphicsSettings() = default;

void GraphicsSettings::Reset()
{
    Super::Reset();
    for (BuiltinShaderSettings* s : {&m_Deferred, &m_DeferredReflections, &m_ScreenSpaceShadows, &m_LegacyDeferred, &m_MotionVectors,
             &m_DepthNormals, &m_LightHalo, &m_LensFlare})
        s->m_Mode = 1;
    m_PreloadedShaders.clear();
    for (TierGraphicsSettings& tier : m_TierSettings)
        tier = TierGraphicsSettings();
    m_TransparencySortMode = 0;
    m_TransparencySortAxis = Vector3f(0, 0, 1);
    m_LightsUseLinearIntensity = false;
    m_LightsUseColorTemperature = false;
}

// Values outside 0 to 3 fall back to 0 and are not clamped to the nearest end: a rendering path of
// 5 becomes 0, not 3.
void GraphicsSettings::CheckConsistency()
{
    Super::CheckConsistency();
    for (TierGraphicsSettings& tier : m_TierSettings)
        if (tier.renderingPath < 0 || tier.renderingPath > 3)
            tier.renderingPath = 0;
    if (m_TransparencySortMode < 0 || m_TransparencySortMode > 3)
        m_TransparencySortMode = 0;
}

// Returns a reference into the settings object, so writing through it changes the setting. A type
// without a case of its own gets the deferred setting.
BuiltinShaderSettings& GraphicsSettings::GetBuiltinShaderSetting(int32_t type)
{
    switch (type)
    {
    case kBuiltinShaderDeferredReflections: return m_DeferredReflections;
    case kBuiltinShaderLegacyDeferred: return m_LegacyDeferred;
    case kBuiltinShaderScreenSpaceShadows: return m_ScreenSpaceShadows;
    case kBuiltinShaderDepthNormals: return m_DepthNormals;
    case kBuiltinShaderMotionVectors: return m_MotionVectors;
    case kBuiltinShaderLightHalo: return m_LightHalo;
    case kBuiltinShaderLensFlare: return m_LensFlare;
    default: return m_Deferred;
    }
}

const TierGraphicsSettings& GraphicsSettings::GetCurrentTierSettings() const { return GetTierSettings(GetGraphicsCaps().graphicsTier); }

// A stored ID is not enough: if its object no longer resolves, no pipeline counts as active.
bool GraphicsSettings::HasActiveRenderPipeline() const { return m_CustomRenderPipeline != 0 && PPtrGetObject(m_CustomRenderPipeline) != nullptr; }

// The first entry for the platform is copied and later ones are ignored. Without a match the
// current defines stay as they were. The return value is the platform passed in, whether or not
// anything matched.
int32_t GraphicsSettings::ApplyPlatformDefines(int32_t shaderPlatform)
{
    for (const PlatformShaderDefines& entry : m_ShaderDefinesPerShaderCompiler)
    {
        if (entry.shaderPlatform == shaderPlatform)
        {
            m_CurrentPlatformDefines = entry;
            break;
        }
    }
    return shaderPlatform;
}

// Prefers the render thread's device and falls back to the general one; with neither, the platform
// is derived from the null renderer.
int32_t GraphicsSettingsApplyPlatformDefines(GraphicsSettings& settings)
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    if (device == nullptr)
        device = GetGfxDevicePtr();
    const int32_t renderer = device ? device->GetRenderer() : kGfxRendererNull;
    return settings.ApplyPlatformDefines(static_cast<int32_t>(ShaderCompilerPlatformOfRenderer(renderer)));
}

// Dereferences the manager without a check, so callers that may run before it exists should ask
// GraphicsSettingsExists first, as GetBuiltinShaderMaterial does.
GraphicsSettings& GetGraphicsSettings() { return *static_cast<GraphicsSettings*>(GetGameManagerByIndex(kGraphicsSettingsSlot)); }
bool GraphicsSettingsExists() { return GameManagerExists(kGraphicsSettingsSlot); }

namespace
{
// Hook to the code that refreshes the lights. While it is null, RefreshAllLights does nothing.
void (*s_RefreshAllLights)() = nullptr;
}

void SetRefreshAllLightsFunction(void (*refresh)()) { s_RefreshAllLights = refresh; }
void RefreshAllLights()
{
    if (s_RefreshAllLights)
        s_RefreshAllLights();
}

// Null when no shader is set, or when the stored ID does not resolve to a shader.
Shader* GetBuiltinShaderSettingShader(const BuiltinShaderSettings& setting)
{
    return setting.m_Shader != 0 ? dynamic_object_cast<Shader>(PPtrGetObject(setting.m_Shader)) : nullptr;
}

ORVIX_IMPLEMENT_CLASS(GraphicsSettings, true)

Material* GetBuiltinShaderMaterial(const BuiltinShaderSettings GraphicsSettings::*setting, Material*& cached, int32_t minPasses)
{
    // A setting whose shader does not resolve is a missing feature to every caller; the cache is kept.
    if (!GraphicsSettingsExists())
        return nullptr;
    // The member pointer names which setting to read, so one function serves all the built-in
    // shader settings.
    Shader* shader = GetBuiltinShaderSettingShader(GetGraphicsSettings().*setting);
    // A shader without a runtime form is turned away here, so the count from the parsed form in
    // CreateCustomShaderMaterial matters only to its other callers.
    if (shader == nullptr || shader->GetRuntimeForm() == nullptr)
        return nullptr;
    return CreateCustomShaderMaterial(*shader, cached, minPasses);
}

// cached belongs to the caller and is updated in place, so passing the same variable again reuses
// its material.
Material* CreateCustomShaderMaterial(Shader& shader, Material*& cached, int32_t minPasses)
{
    // Uncompiled, the stored form tells how many passes the shader would have.
    int32_t passes = 0;
    // A runtime form takes precedence even when it has no sub-shaders, which counts as 0 passes.
    // The parsed form is counted by its first sub-shader.
    if (RoziroVerShader* form = shader.GetRuntimeForm())
        passes = form->GetSubShaderCount() > 0 ? form->GetActiveSubShader().GetPassCount() : 0;
    else if (SerializedShader* parsed = shader.GetParsedForm(); parsed != nullptr && !parsed->m_SubShaders.empty())
        passes = static_cast<int32_t>(parsed->m_SubShaders[0].m_Passes.size());
    // With minPasses 3, a shader of 2 passes logs the error and the cache comes back unchanged:
    // null if nothing was created yet, else the material with the shader it already had.
    if (passes < minPasses)
    {
        char text[96];
        snprintf(text, sizeof(text), "This custom render path shader needs to have at least %i passes.", minPasses);
        ErrorStringObject(text, shader.GetInstanceID());
        return cached;
    }
    // A changed setting moves the one hidden material over to the new shader.
    if (cached == nullptr)
        cached = MaterialCreate(&shader, 61);
    else if (MaterialGetShader(*cached) != &shader)
        MaterialSetShader(*cached, &shader);
    return cached;
}
