// Forward lighting as the cameras' render loop asks for it: per camera, the active lights and the scene's
// ambient; per object's base pass, its ranked lights turned into a light block and written as the pass's
// light values and keywords.
#include "Runtime/Lighting/ForwardLightingSeam.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightPassConstants.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/RendererLightLists.h"

namespace
{
struct CameraLighting
{
    ActiveLightList lights;
    dynamic_array<RendererLightPair> pairs{kMemRenderer};
    dynamic_array<uint8_t> block{kMemRenderer};
    bool active = false;
};
CameraLighting* s_Camera = nullptr;

const char* const kSHNames[kSHShaderConstantCount] = {"orvix_SHAr", "orvix_SHAg", "orvix_SHAb", "orvix_SHBr", "orvix_SHBg", "orvix_SHBb", "orvix_SHC"};

void WriteAmbientSH(GfxDevice& device, const SphericalHarmonicsL2& sh)
{
    Vector4f constants[kSHShaderConstantCount];
    SHToShaderConstants(sh, constants);
    for (int32_t i = 0; i < kSHShaderConstantCount; ++i)
    {
        int32_t index = -1;
        if (FindBuiltinVector(kSHNames[i], &index))
            SetBuiltinVectorValue(device, index, constants[i]);
    }
}

void BeginCamera(Camera& camera, const CullingResults&)
{
    LightManager* manager = GetLightManagerPtr();
    if (!manager || !s_Camera)
        return;
    LightCullingCamera view;
    MakeLightCullingCamera(camera, view);
    manager->UpdateChangedLights();
    manager->BuildActiveLightList(view, s_Camera->lights);
    s_Camera->active = true;
    if (RenderSettings* settings = GetRenderSettingsPtr(); settings && IsGfxDeviceCreated())
        settings->SetupAmbientParams(GetGfxDevice());
}

void SetupBasePass(const RenderNode& node, ShaderPropertySheet& globals)
{
    if (!s_Camera || !s_Camera->active || !IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();
    LightListRenderNode listNode;
    listNode.worldBounds = node.worldBounds;
    listNode.localBounds = node.localBounds;
    listNode.localToWorld = node.worldMatrix;
    listNode.layer = node.layer;
    listNode.lightmapIndex = node.lightmapIndex;
    s_Camera->pairs.clear();
    const bool offScreen = AppendRendererLightList(listNode, s_Camera->lights, s_Camera->pairs);

    ForwardLightRenderer renderer;
    renderer.layer = node.layer;
    renderer.worldBounds = node.worldBounds;
    renderer.lightProbeUsage = node.rendererFlags.lightProbeUsage;
    renderer.lightmapIndex = node.lightmapIndex;
    renderer.lightmapIndexDynamic = node.realtimeLightmapIndex;
    ForwardLightPassContext context;
    context.flags = node.lightmapIndex < 0xFFFE ? kLightPassLightmapped : 0;
    QualitySettings* quality = GetQualitySettingsIfExists();
    context.maxPixelLights = quality ? quality->GetCurrent().pixelLightCount : 0;
    RenderSettings* settings = GetRenderSettingsPtr();
    if (settings)
        context.ambientSH = settings->GetAmbientProbe();
    else
        SHClear(context.ambientSH);
    s_Camera->block.clear();
    BuildObjectLightBlock(s_Camera->block, s_Camera->pairs.data(), static_cast<int32_t>(s_Camera->pairs.size()), s_Camera->lights, renderer,
        offScreen, context, 1.0f);
    const ObjectLightBlock& block = GetObjectLightBlock(s_Camera->block, 0);
    ShaderKeywordSet* keywords = GetLightingGlobalKeywords();
    if (!keywords)
        return;
    LightPassTarget target{device, *keywords, globals};
    SetupForwardBaseLights(block, target, LightFallbackTextures());
    WriteAmbientSH(device, block.sh);
}

void EndCamera(Camera&)
{
    if (!s_Camera)
        return;
    ClearActiveLightList(s_Camera->lights);
    s_Camera->active = false;
}

const ForwardLightingOps kForwardLighting = {&BeginCamera, &SetupBasePass, &EndCamera};
} // namespace

void MakeLightCullingCamera(Camera& camera, LightCullingCamera& out)
{
    const Matrix4x4f& cull = camera.GetCullingMatrix();
    ExtractFrustumPlanes(cull, out.planes);
    out.planeCount = 6;
    out.cullingMask = camera.GetCullingMask();
    out.position = camera.GetPosition();
    // The view looks down its negative z.
    const Vector3f back = camera.GetCameraToWorldMatrix().GetAxisZ();
    const float length = Magnitude(back);
    out.forward = length > 0.0f ? -back / length : Vector3f(0, 0, 1);
    out.nearPlane = camera.GetNearClipPlane();
    out.farPlane = camera.GetFarClipPlane();
    QualitySettings* quality = GetQualitySettingsIfExists();
    out.shadowDistance = quality ? quality->GetCurrent().shadowDistance : 0.0f;
    out.eyeCount = 1;
    out.viewProjection[0] = camera.GetWorldToClipMatrix();
}

void InstallForwardLighting()
{
    if (!s_Camera)
        s_Camera = OrvixNew<CameraLighting>(kMemRenderer);
    SetForwardLightingOps(&kForwardLighting);
}

void UninstallForwardLighting()
{
    if (GetForwardLightingOps() == &kForwardLighting)
        SetForwardLightingOps(nullptr);
    OrvixDelete(s_Camera, kMemRenderer);
    s_Camera = nullptr;
}
