/*
 * Copies light, ambient and skybox state from scene objects into the plain input structs of the
 * device layer's GI functions, which then do the hashing or the cube capture. The environment hash
 * and the environment capture fill the same record, so a field added there reaches both. That
 * record holds pointers into itself and into the skybox material, so it lives as a local of the
 * function that needs it and is passed by reference. The capture also hands over a set of
 * callbacks, through which the device layer obtains, activates, draws into and releases its
 * target.
 */
#include "Runtime/Lighting/RealtimeGIInputs.h"

#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/gi/GIInputs.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/SkyboxDrawing.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// A material's saved properties as the hash reads them; the names point into the property name table.
struct MaterialHashRecord
{
    // The input below points into this vector, so adding a property after the record is filled, or
    // copying the record, would leave that pointer on the wrong storage.
    std::vector<GIMaterialHashProperty> properties;
    GIMaterialHashInput input = {};
};

// Flattens textures, floats and colours, in that order, into one list: two textures, three floats
// and one colour give a count of 6. It appends without clearing, so it expects a fresh record.
void FillMaterialRecord(Material& material, MaterialHashRecord& record)
{
    const OrvixPropertySheet& saved = material.m_SavedProperties;
    for (const auto& [name, env] : saved.m_TexEnvs.entries)
    {
        GIMaterialHashProperty p = {};
        p.kind = kGIMaterialTexture;
        p.name = ShaderPropertyNameGetName(name);
        p.scale[0] = env.m_Scale.x, p.scale[1] = env.m_Scale.y;
        p.offset[0] = env.m_Offset.x, p.offset[1] = env.m_Offset.y;
        // A slot whose texture does not resolve still enters the list with its name, scale and
        // offset; hasTexture stays false and the sampler fields stay zero.
        if (Texture* texture = env.m_Texture.Get())
        {
            const GLTextureSettings& s = texture->GetSettings();
            p.hasTexture = true;
            p.wrapU = s.m_WrapU, p.wrapV = s.m_WrapV, p.wrapW = s.m_WrapW, p.filterMode = s.m_FilterMode;
        }
        record.properties.push_back(p);
    }
    for (const auto& [name, value] : saved.m_Floats.entries)
    {
        GIMaterialHashProperty p = {};
        p.kind = kGIMaterialFloat;
        p.name = ShaderPropertyNameGetName(name);
        p.value = value;
        record.properties.push_back(p);
    }
    for (const auto& [name, value] : saved.m_Colors.entries)
    {
        GIMaterialHashProperty p = {};
        p.kind = kGIMaterialColor;
        p.name = ShaderPropertyNameGetName(name);
        p.color = value;
        record.properties.push_back(p);
    }
    LightmapSettings* lightmaps = GetLightmapSettings();
    // The pointer is taken after the last push_back, because growth of the vector may move its
    // elements.
    record.input.properties = record.properties.data();
    record.input.count = static_cast<int32_t>(record.properties.size());
    record.input.lightmapFlags = material.m_LightmapFlags;
    // Borrowed from the material, which must stay alive and keep its keywords unchanged until the
    // input has been used.
    record.input.keywords = material.m_ShaderKeywords.c_str();
    record.input.colorSpace = GetActiveColorSpace();
    record.input.albedoBoost = lightmaps ? lightmaps->GetGISettings().m_AlbedoBoost : 1.0f;
}

Material* SkyboxMaterial(const RenderSettings& settings)
{
    return dynamic_object_cast<Material>(PPtrGetObject(settings.GetSkyboxMaterialInstanceID()));
}

struct EnvironmentRecord
{
    GIEnvironmentInput input = {};
    MaterialHashRecord skybox;
    Material* skyboxMaterial = nullptr;
};

void FillEnvironmentRecord(const RenderSettings& settings, EnvironmentRecord& record)
{
    GIEnvironmentInput& e = record.input;
    e.ambientMode = settings.GetAmbientMode();
    e.ambientIntensity = settings.GetAmbientIntensity();
    e.sky = settings.GetAmbientSkyColor();
    e.equator = settings.GetAmbientEquatorColor();
    e.ground = settings.GetAmbientGroundColor();
    record.skyboxMaterial = SkyboxMaterial(settings);
    if (record.skyboxMaterial)
    {
        FillMaterialRecord(*record.skyboxMaterial, record.skybox);
        // Points into the same record, so the record must not be copied or moved once filled.
        // Without a skybox material the pointer stays null.
        e.skybox = &record.skybox.input;
    }
    // Without a sun, hasSun stays false and the direction stays zero.
    if (Light* sun = settings.GetSunLight())
    {
        e.hasSun = true;
        e.sunForward = sun->GetLightData().m_LightToWorld.GetAxisZ();
    }
}

// The skybox capture draws into one temporary target per face set.
struct SkyboxCapture
{
    Material* material;
    RenderTexture* target = nullptr;
};

// The callbacks keep only the address of the capture, which therefore has to outlive every call
// made through them. The lambdas capture nothing and reach their state through the user pointer.
GIEnvironmentCaptureCallbacks SkyboxCallbacks(SkyboxCapture& capture)
{
    GIEnvironmentCaptureCallbacks c = {};
    c.user = &capture;
    c.acquireTarget = [](void* user, int32_t faceSize, bool halfFloat, bool* sRGB) {
        SkyboxCapture& s = *static_cast<SkyboxCapture*>(user);
        TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
        // Without a pool the target is null and the callback reports failure; the sRGB answer is
        // then false, as the target is tested before it is read.
        s.target = pool ? GetTemporaryRenderTexture(*pool, faceSize, faceSize, kDepthFormat24Stencil, halfFloat ? kRTFormatRGBA16SFloat : kRTFormatDefault, 0, 1,
                              halfFloat ? 1 : 0, 1, 0)
                        : nullptr;
        *sRGB = s.target && s.target->NeedsSRGBConversion();
        return s.target != nullptr;
    };
    c.activateTarget = [](void* user) { RenderTextureSetActive(static_cast<SkyboxCapture*>(user)->target, 0, -1, 0, 0); };
    c.releaseTarget = [](void* user) {
        SkyboxCapture& s = *static_cast<SkyboxCapture*>(user);
        if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
            pool->Release(s.target);
        // Cleared even when the pool is gone, so no stale target remains for a later activation.
        s.target = nullptr;
    };
    // The material is dereferenced without a test, so this may run only when the render settings
    // have a skybox material.
    c.drawSkybox = [](void* user, int32_t face) {
        Material& material = *static_cast<SkyboxCapture*>(user)->material;
        // A material with exactly six passes is drawn one pass per face, picked by this table:
        // face 0 draws pass 2, face 4 draws pass 0. With any other pass count the whole sphere is
        // drawn for each face.
        static const int32_t kSixSidedPass[6] = {2, 3, 4, 5, 0, 1};
        if (MaterialGetPassCount(material) == 6)
            DrawSkyboxCubeFace(material, kSixSidedPass[face]);
        else
            DrawSkyboxSphere(material);
    };
    return c;
}
} // namespace

Hash128 ComputeRealtimeGILightHash(const Light& light, uint32_t bakingFlags)
{
    const SharedLightData& d = light.GetLightData();
    const LightGraphicsSwitches& switches = GetLightGraphicsSwitches();
    GILightHashInput input = {};
    input.type = d.m_Type;
    input.world = d.m_LightToWorld;
    input.range = d.m_Range;
    input.areaWidth = d.m_AreaSize.x;
    input.spotAngle = d.m_SpotAngle;
    input.color = d.m_Color;
    input.intensity = d.m_Intensity;
    input.bounceIntensity = d.m_BounceIntensity;
    input.mixedSetting = d.m_Lightmapping;
    input.colorTemperature = d.m_ColorTemperature;
    input.graphicsFlags[0] = switches.lightsUseLinearIntensity;
    input.graphicsFlags[1] = switches.lightsUseColorTemperature;
    Hash128 hash = ComputeLightHash(input);
    // Continues from the finished light hash, so two lights that are equal except for their baking
    // flags still get different hashes.
    HashInto(hash, &bakingFlags, sizeof(bakingFlags));
    return hash;
}

Hash128 ComputeRealtimeGIEnvironmentHash(const RenderSettings* settings)
{
    if (!settings)
        return Hash128();
    EnvironmentRecord record;
    FillEnvironmentRecord(*settings, record);
    return ComputeEnvironmentHash(record.input);
}

bool CaptureRealtimeGIEnvironment(const RenderSettings& settings, int32_t resolution, float* output)
{
    EnvironmentRecord record;
    FillEnvironmentRecord(settings, record);
    GICubeFace faces[6];
    for (int32_t i = 0; i < 6; ++i)
    {
        const CubemapFaceBasis& basis = GetCubemapFaceBasis(i);
        // The basis stores the backward axis; negating it gives the direction the face looks in.
        faces[i] = {-basis.backward, basis.up};
    }
    SkyboxCapture capture{record.skyboxMaterial};
    const GraphicsCaps& caps = GetGraphicsCaps();
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return FillGIEnvironmentColors(record.input, resolution, output); // false for a skybox, which needs the device
    const bool halfFloat = caps.renderTextureFormatSupport[kRTFormatRGBA16SFloat] != 0;
    return CaptureGIEnvironment(*device, record.input, resolution, faces, halfFloat, GetActiveColorSpace() != 1, !caps.usesOpenGLClipSpace,
        SkyboxCallbacks(capture), output);
}
