#include "Runtime/Cameras/RenderLoops/LegacyDeferredRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopCommon.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
constexpr int32_t kBasePassDepthType = 6;
constexpr int32_t kBasePassDepthColorFormat = 1; // depth
constexpr int32_t kNormalsType = 7;
constexpr int32_t kLightBufferType = 8;
constexpr int32_t kFakeLightBufferSize = 16;

// Forgotten at shutdown; the material itself stays with the objects (see HeldMaterials.h).
int32_t s_LightingMaterial = 0;
void ForgetLightingMaterial(void*) { s_LightingMaterial = 0; }
RuntimeInitializeAndCleanupRegistrar s_LightingMaterialCleanup(nullptr, &ForgetLightingMaterial);

// The camera's shadow fade as lighting gives it; without shadows nothing is faded.
struct ShadowFade
{
    bool valid = false;
    Vector4f centreAndType, fade;
};

void SetBuiltinVector4(GfxDevice& device, const char* name, const Vector4f& value)
{
    int32_t index = -1;
    if (FindBuiltinVector(name, &index))
        device.SetBuiltinVector(index, Vector4fPacked{value.x, value.y, value.z, value.w});
}

// Outside the lights, lightmaps fade fully towards the shadow distance.
void SetFullLightmapFade(GfxDevice& device, const ShadowFade& fade)
{
    if (fade.valid)
        SetBuiltinVector4(device, "orvix_LightmapFade", Vector4f(fade.fade.x, fade.fade.y, 1.0f, 1.0f));
}

// The sub-shader this path draws an entry with: a replacement render's own, else its shader's prepass
// one, which need not be the active one (null shader: the active sub-shader).
struct PrepassSubShader
{
    bool drawn = false;
    Shader* shader = nullptr;
    int32_t subShader = -1;
};
PrepassSubShader ChoosePrepassSubShader(const RenderObjectEntry& e)
{
    PrepassSubShader out;
    if (Shader* replacement = EntryChosenShader(e))
    {
        // A replacement sub-shader without a base pass would be drawn by neither path: it goes forward.
        const RenderReplacementOps* shaders = GetRenderReplacementOps();
        int32_t pass = -1;
        out.drawn = shaders && shaders->findShaderPasses && shaders->findShaderPasses(replacement, e.subShaderIndex, kLightModePrepassBase, &pass, 1) > 0;
        out.shader = replacement;
        out.subShader = e.subShaderIndex;
        return out;
    }
    const int32_t materialID = e.materialID;
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (materials == nullptr)
        return out;
    if (materials->chooseDeferredSubShader == nullptr)
    {
        int32_t pass = -1;
        out.drawn = materials->findPasses(materialID, kLightModePrepassBase, &pass, 1) > 0;
        return out;
    }
    ForwardSubShaderChoice choice;
    out.drawn = materials->chooseDeferredSubShader(materialID, kRenderPathPrepass, choice);
    if (out.drawn && !choice.active)
    {
        out.shader = choice.shader;
        out.subShader = choice.subShader;
    }
    return out;
}

// A pass the material turned off is skipped; its object still belongs to this path.
bool MaterialAllowsPass(int32_t materialID, const PrepassSubShader& sub, int32_t pass)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    return materials == nullptr || materials->forwardPassUsable == nullptr ||
        materials->forwardPassUsable(materialID, sub.shader, sub.subShader, pass, true);
}

void DrawSinglePass(BatchRenderer& batches, const RenderObjectEntry& e, const PrepassSubShader& sub, int32_t pass, const ShaderPropertySheet& globals,
    const DeviceStencilState* stencil = nullptr, int32_t reference = -1)
{
    if (sub.shader)
        batches.DrawSingleShaderPass(e.materialID, sub.shader, sub.subShader, pass, globals, e.nodeIndex, e.subsetIndex, stencil, reference);
    else
        batches.DrawSingle(e.materialID, pass, globals, e.nodeIndex, e.subsetIndex, stencil, reference);
}

bool BeginObjectPass(BatchRenderer& batches, const RenderObjectEntry& e, const PrepassSubShader& sub, int32_t pass, const ShaderPropertySheet& globals,
    uint64_t batchingFlags)
{
    return sub.shader ? batches.BeginShaderPass(e.materialID, sub.shader, sub.subShader, pass, globals, false, batchingFlags)
                      : batches.BeginPass(e.materialID, pass, globals, false, batchingFlags);
}

GfxStencilStateDesc MarkingStencil()
{
    GfxStencilStateDesc d = {};
    d.stencilEnable = 1;
    d.readMask = 0xFF;
    d.writeMask = 0xCF;
    d.frontFunc = d.backFunc = kCompareAlways;
    d.frontPass = d.backPass = kStencilReplace;
    d.frontFail = d.backFail = d.frontZFail = d.backZFail = kStencilKeep;
    return d;
}

void ActivateWithDepthOf(RenderTexture* texture, RenderTexture* target)
{
    RenderSurfaceHandle color = texture->GetColorSurface();
    RenderTexture* textures[1] = {texture};
    SetActiveRenderTargets(1, &color, target ? target->GetDepthSurface() : RenderSurfaceHandle(), textures, 0, -1, 0, kRTSwitchKeepViewport);
}

// Normals and specular with the stencil marks; entries without a prepass pass go to the leftovers.
RenderTexture* LegacyDeferredNormalsPass(Camera& camera, CameraStackState& stack, RenderTexture* target, const dynamic_array<RenderObjectEntry>& entries,
    CullingResults& results, const LightLayerStencilTable& table, const LightProbeSnapshot& probes, dynamic_array<uint8_t>& isLeftover,
    dynamic_array<RenderObjectEntry>& leftovers, ShadowReceiverBounds& receivers, GfxDevice& device, ShaderPropertySheet& globals)
{
    const RenderNodeQueue& queue = results.GetQueue();
    const DeviceStencilState* stencil = device.CreateStencilState(MarkingStencil());
    // Set before anything draws: the passes here leave the stencil state to the loop, so what the camera's
    // command buffers draw before the objects marks the stencil too.
    device.SetStencilState(stencil, device.GetStencilRef());
    RenderTexture* normals = stack.GetTemporaryBuiltinRenderTexture(kNormalsType, -1, -1, kDepthFormatNone, 0, 0, 0, 1);
    if (normals)
    {
        normals->SetName("Deferred NormalsSpec");
        normals->Create();
        ActivateWithDepthOf(normals, target);
    }
    const bool keepDepth = camera.GetClearFlags() == kCameraClearNothing;
    device.Clear(keepDepth ? kGfxClearColor : kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    if (VRDevice* vr = GetCurrentVRDevice())
        vr->DrawOcclusionMesh(camera.GetNormalizedViewportRect());
    ShaderPassContext& context = GetDefaultPassContext();
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeGBuffer, ~0u, context, globals, results.GetQueue());
    BatchRenderer batches(queue, device, false, true, context.jobified);
    LODFadeState lodFade;
    LODFadeStateInit(lodFade, batches);
    ReflectionProbeState reflections;
    ReflectionProbeStateInit(reflections, batches);
    DrawStateKey cached = EmptyDrawStateKey();
    uint32_t cachedStencil = ~0u;
    // The material and pass that last drew without a per-instance layout: its nodes with values of their
    // own draw alone without trying it again.
    int32_t plainMaterial = 0, plainPass = -1;
    isLeftover.resize_uninitialized(entries.size());
    const Matrix4x4f& view = camera.GetWorldToCameraMatrix();
    const float shadowDistance = QualitySettingsGetShadowDistance();
    dynamic_array<int32_t> passes(kMemTempAlloc);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const RenderObjectEntry& e = entries[i];
        const RenderNode& node = queue.GetNode(e.nodeIndex);
        // A shader without a prepass sub-shader draws forward.
        const PrepassSubShader sub = ChoosePrepassSubShader(e);
        isLeftover[i] = sub.drawn ? 0 : 1;
        if (!sub.drawn)
        {
            receivers.Add(node, e.viewDepth, view, shadowDistance, true);
            leftovers.push_back(e);
            continue;
        }
        // Only the passes the material leaves on draw, and only an object they draw receives shadows here.
        const int32_t found = FindDeferredPasses(e.materialID, sub.shader, sub.subShader, kLightModePrepassBase, passes);
        int32_t count = 0;
        for (int32_t p = 0; p < found; ++p)
            if (MaterialAllowsPass(e.materialID, sub, passes[p]))
                passes[count++] = passes[p];
        if (count > 0)
            receivers.Add(node, e.viewDepth, view, shadowDistance, false);
        if (!node.drawCallback)
            continue;
        SetLODFade(lodFade, node.lodFade);
        SetNodeReflectionProbes(reflections, node);
        // Bit 6 marks what the lights light dynamically: neither lightmaps nor probes light it.
        const bool staticallyLit = Lightmapped(node) || NodeIsProbeLit(probes, node);
        uint32_t reference = staticallyLit ? 0x80u : 0xC0u;
        if (const int32_t bit = table.bits[node.layer & 31u]; bit >= 0)
            reference |= 1u << bit;
        // The bits the platform reserves stay set wherever the pass marks.
        reference |= static_cast<uint32_t>(device.GetReservedStencilBits());
        // Instances share one set of lightmap and probe values: only dynamically lit objects instance.
        const uint64_t batchingFlags = staticallyLit ? node.batchingFlags & ~uint64_t(2) : node.batchingFlags;
        for (int32_t p = 0; p < count; ++p)
        {
            DrawStateKey key = NodeDrawStateKey(e.materialID, passes[p], node);
            key.shader = sub.shader;
            const auto drawAlone = [&] {
                batches.Flush();
                SetLODFadeKeyword(context.keywords, LODFadeMode(node.lodFade));
                // Its own values go over the pass: the next node applies its pass again.
                DrawSinglePass(batches, e, sub, passes[p], globals, stencil, static_cast<int32_t>(reference));
                cached = EmptyDrawStateKey();
            };
            // A node with values of its own joins a run only as an instance, which carries them.
            if (node.propertySheet && (!(batchingFlags & 2u) || (e.materialID == plainMaterial && passes[p] == plainPass)))
            {
                drawAlone();
                continue;
            }
            // An instancing pass takes no node of other instancing bits (a static batch and a loose object), and a
            // run no node whose values it cannot carry.
            if (CompareDrawKeysWithStencil(key, reference, cached, cachedStencil) != 0 || !batches.HasValidPass() ||
                batches.BreaksBatch(node, batchingFlags) != 0)
            {
                batches.Flush();
                cached = key;
                cachedStencil = reference;
                SetLODFadeKeyword(context.keywords, LODFadeMode(node.lodFade));
                // A node that then draws alone sets its stencil with its own pass.
                if (BeginObjectPass(batches, e, sub, passes[p], globals, batchingFlags) &&
                    !(node.propertySheet && batches.GetInstancingLayout() == nullptr))
                    device.SetStencilState(stencil, static_cast<int32_t>(reference));
            }
            if (node.propertySheet && batches.GetInstancingLayout() == nullptr)
            {
                plainMaterial = e.materialID;
                plainPass = passes[p];
                drawAlone();
                continue;
            }
            batches.Add(e.nodeIndex, e.subsetIndex);
        }
    }
    batches.Flush();
    SetLODFadeKeyword(context.keywords, 0);
    context.keywords.Disable(kKeywordInstancingOn);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterGBuffer, ~0u, context, globals, results.GetQueue());
    return normals;
}

RenderTexture* MakeLightBuffer(CameraStackState& stack, RenderTexture* target, int32_t size, bool hdr, const char* name, GfxDevice& device)
{
    const int32_t format = hdr ? device.GetDefaultHDRRenderTextureFormat() : GetGraphicsCaps().gles.defaultRenderTextureFormat;
    RenderTexture* buffer = stack.GetTemporaryBuiltinRenderTexture(kLightBufferType, size, size, kDepthFormatNone, format, 0, 0, 1);
    if (buffer == nullptr)
        return nullptr;
    buffer->SetName(name);
    buffer->Create();
    if (size > 0)
        RenderTextureSetActive(buffer, 0, -1, 0, 0);
    else
        ActivateWithDepthOf(buffer, target);
    // Light multiplies into LDR buffers and adds in HDR ones.
    device.Clear(kGfxClearColor, hdr ? ColorRGBA(0, 0, 0, 0) : ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    return buffer;
}

// Where the device cannot sample the target's depth (OpenGL ES 2.0): the entries with a prepass pass drawn
// again, one by one, into a depth texture of their own. Null when the texture cannot be had.
RenderTexture* RenderBasePassDepth(Camera& camera, CameraStackState& stack, const dynamic_array<RenderObjectEntry>& entries,
    const dynamic_array<uint8_t>& isLeftover, const RenderNodeQueue& queue, GfxDevice& device, ShaderPropertySheet& globals)
{
    RenderTexture* depth = stack.GetTemporaryBuiltinRenderTexture(kBasePassDepthType, -1, -1, kDepthFormat24Stencil, kBasePassDepthColorFormat, 0, 1, 1);
    if (!depth)
        return nullptr;
    depth->SetName("Deferred BasePassDepth");
    depth->SetFilterMode(0);
    if (!depth->Create() || !RenderTextureSetActive(depth, 0, -1, 0, kRTSwitchKeepViewport))
        return nullptr;
    device.Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    BatchRenderer batches(queue, device, false, false, GetDefaultPassContext().jobified);
    ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    dynamic_array<int32_t> passes(kMemTempAlloc);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const RenderObjectEntry& e = entries[i];
        const RenderNode& node = queue.GetNode(e.nodeIndex);
        if (isLeftover[i] || !node.drawCallback)
            continue;
        const PrepassSubShader sub = ChoosePrepassSubShader(e);
        const int32_t count = FindDeferredPasses(e.materialID, sub.shader, sub.subShader, kLightModePrepassBase, passes);
        SetLODFadeImmediate(device, keywords, node.lodFade);
        for (int32_t p = 0; p < count; ++p)
            DrawSinglePass(batches, e, sub, passes[p], globals);
    }
    // The last object's fade is not the lights'.
    SetLODFadeKeyword(keywords, 0);
    return depth;
}

// One light into the light buffer, which the first light makes.
void LegacyDeferredDrawLight(Camera& camera, CameraStackState& stack, const DeferredLight& light, Material& material, RenderTexture*& buffer,
    RenderTexture* target, const ShadowFade& fade, const LightLayerStencilTable& table, bool hdr, GfxDevice& device, ShaderPropertySheet& globals)
{
    if (buffer == nullptr)
        buffer = MakeLightBuffer(stack, target, -1, hdr, "Light Buffer", device);
    // A light of dynamic objects only fades its shadows into the baked ones; lighting's shadow set-up
    // writes the same when the light is shadowed.
    if (fade.valid)
    {
        const Vector4f& f = fade.fade;
        SetBuiltinVector4(device, "orvix_LightmapFade", light.bakedLighting == 1 ? f : Vector4f(f.x, f.y, 0.0f, 0.0f));
    }
    DrawDeferredLight(camera, light, material, hdr ? 1 : 0, false, buffer, target, table, hdr, device, globals,
        static_cast<uint32_t>(device.GetReservedStencilBits()), true, kLegacyDeferredBakeRule);
}

RenderTexture* LegacyDeferredLightBuffer(Camera& camera, CameraStackState& stack, RenderTexture* target, CullingResults& results, RenderTexture* normals,
    TextureID depthID, const ShadowFade& fade, const LightLayerStencilTable& table, bool hdr, GfxDevice& device, ShaderPropertySheet& globals)
{
    // Mode 0 switches the lighting shader off before it is looked at.
    Material* material = GraphicsSettingsExists() && GetGraphicsSettings().m_LegacyDeferred.m_Mode != 0
        ? HeldBuiltinShaderMaterial(&GraphicsSettings::m_LegacyDeferred, s_LightingMaterial, 2)
        : nullptr;
    if (material == nullptr || MaterialGetPassCount(*material) < 2)
        return nullptr;
    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
    LoadDeferredLightMeshes();
    if (GetGraphicsCaps().hasDepthTextures && depthID)
    {
        const int32_t width = target ? target->GetWidth() : static_cast<int32_t>(camera.GetRenderTargetSize().x);
        const int32_t height = target ? target->GetHeight() : static_cast<int32_t>(camera.GetRenderTargetSize().y);
        const float w = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f, h = height > 0 ? 1.0f / static_cast<float>(height) : 0.0f;
        globals.SetTextureIdWithSize(MakeTextureNameRecord(names.depth), static_cast<int32_t>(depthID), width, height, w, h);
        globals.SetTextureIdWithSize(MakeTextureNameRecord(names.lastDepth), static_cast<int32_t>(depthID), width, height, w, h);
    }
    if (normals)
    {
        normals->SetProperty(names.normals, globals);
        normals->SetProperty(names.lastNormals, globals);
    }
    ShaderPassContext& context = GetDefaultPassContext();
    DeviceMatrixState saved(device);
    device.SetWorldMatrix(Matrix4x4f::identity);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeLighting, ~0u, context, globals, results.GetQueue());
    const DeferredLightingOps* lighting = GetDeferredLightingOps();
    const DeferredLight* lights = nullptr;
    bool hasMainLight = false;
    const int32_t count = lighting && lighting->getVisibleLights ? lighting->getVisibleLights(results, &lights, &hasMainLight) : 0;
    RenderTexture* buffer = nullptr;
    for (int32_t i = hasMainLight ? 1 : 0; i < count; ++i)
        LegacyDeferredDrawLight(camera, stack, lights[i], *material, buffer, target, fade, table, hdr, device, globals);
    if (hasMainLight && count > 0)
        LegacyDeferredDrawLight(camera, stack, lights[0], *material, buffer, target, fade, table, hdr, device, globals);
    // No shadow map is bound past the lights; the last light's type keywords stay until the path ends.
    for (int32_t k = kKeywordShadowsDepth; k <= kKeywordShadowsSingleCascade; ++k)
        context.keywords.Disable(k);
    SetFullLightmapFade(device, fade);
    device.SetStencilRef(0);
    if (buffer == nullptr)
    {
        // The stand-in is cleared at its own size; what draws after it draws over the camera's viewport.
        const RectInt viewport = device.GetViewport();
        buffer = MakeLightBuffer(stack, target, kFakeLightBufferSize, hdr, "Fake Light Buffer", device);
        if (target)
            RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
        else
            device.SetBackBufferActive();
        device.SetViewport(viewport);
    }
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterLighting, ~0u, context, globals, results.GetQueue());
    return buffer;
}

void LegacyDeferredFinalPass(Camera& camera, RenderTexture* target, CullingResults& results, const dynamic_array<RenderObjectEntry>& entries,
    const dynamic_array<uint8_t>& isLeftover, const LightProbeSnapshot& probes, RenderTexture* lightBuffer, bool hdr, GfxDevice& device,
    ShaderPropertySheet& globals)
{
    const RenderNodeQueue& queue = results.GetQueue();
    if (target)
        RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
    else
        device.SetBackBufferActive();
    // Only the camera's rectangle, and only its colour: depth and stencil hold the base pass.
    CameraClear(camera, device, camera.GetCameraTargetRect(), true);
    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
    if (lightBuffer)
        lightBuffer->SetProperty(names.lightBuffer, globals);
    else if (Texture2D* plain = hdr ? GetBlackTexture() : GetWhiteTexture())
        globals.SetTextureId(names.lightBuffer, static_cast<int32_t>(plain->GetTextureID()), 2, 0);
    ShaderPassContext& context = GetDefaultPassContext();
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeFinalPass, ~0u, context, globals, results.GetQueue());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    BatchRenderer batches(queue, device, false, false, context.jobified);
    LightmapSTState lightmapST;
    LightmapSTStateInit(lightmapST, batches);
    LODFadeState lodFade;
    LODFadeStateInit(lodFade, batches);
    ObjectLightingState objectLighting;
    ObjectLightingStateInit(objectLighting, batches, &PrepareSharedRenderData(results).proxyVolumes, &probes);
    LightmapBindingTables lightmaps;
    if (LightmapBindingFunction bind = GetLightmapBindingFunction())
        bind(lightmaps);
    // The final passes sample the lightmaps as the settings made them, whatever the events left.
    if (lightmaps.hasDecodeValues)
    {
        globals.SetVector(names.lightmapDecode, lightmaps.bakedDecode, 0);
        globals.SetVector(names.realtimeLightmapDecode, lightmaps.realtimeDecode, 0);
    }
    // The lightmap keywords hold for the final passes only.
    const ShaderKeywordSet savedKeywords = context.keywords;
    DrawStateKey cached = EmptyDrawStateKey();
    dynamic_array<int32_t> passes(kMemTempAlloc);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (isLeftover[i])
            continue;
        const RenderObjectEntry& e = entries[i];
        const RenderNode& node = queue.GetNode(e.nodeIndex);
        if (!node.drawCallback)
            continue;
        const PrepassSubShader sub = ChoosePrepassSubShader(e);
        const int32_t count = FindDeferredPasses(e.materialID, sub.shader, sub.subShader, kLightModePrepassFinal, passes);
        SetNodeLightmapST(lightmapST, node);
        SetLODFade(lodFade, node.lodFade);
        SetNodeObjectLighting(objectLighting, node, false);
        const bool probeLit = NodeIsProbeLit(probes, node);
        for (int32_t p = 0; p < count; ++p)
        {
            if (!MaterialAllowsPass(e.materialID, sub, passes[p]))
                continue;
            DrawStateKey key = NodeDrawStateKey(e.materialID, passes[p], node);
            key.shader = sub.shader;
            const LightmapIndices indices = {node.lightmapIndex, node.realtimeLightmapIndex};
            if (node.propertySheet)
            {
                batches.Flush();
                SetLODFadeKeyword(context.keywords, LODFadeMode(node.lodFade));
                BindObjectLightmaps(device, lightmaps.data, indices, context.keywords);
                DrawSinglePass(batches, e, sub, passes[p], globals);
                cached = EmptyDrawStateKey();
                continue;
            }
            if (CompareDrawKeys(key, cached) != 0 || !batches.HasValidPass())
            {
                batches.Flush();
                cached = key;
                SetLODFadeKeyword(context.keywords, LODFadeMode(node.lodFade));
                // The key holds the lightmap pair: a run shares its lightmaps.
                BindObjectLightmaps(device, lightmaps.data, indices, context.keywords);
                BeginObjectPass(batches, e, sub, passes[p], globals, probeLit ? node.batchingFlags & ~uint64_t(2) : node.batchingFlags);
            }
            batches.Add(e.nodeIndex, e.subsetIndex);
        }
    }
    batches.Flush();
    context.keywords = savedKeywords;
    context.keywords.Disable(kKeywordInstancingOn);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterFinalPass, ~0u, context, globals, results.GetQueue());
}
} // namespace

bool LegacyDeferredLess(const RenderObjectEntry& a, const RenderObjectEntry& b, const RenderNodeQueue& queue, bool frontToBack)
{
    const RenderNode& na = queue.GetNode(a.nodeIndex);
    const RenderNode& nb = queue.GetNode(b.nodeIndex);
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey;
    if (a.renderQueue != b.renderQueue)
        return a.renderQueue < b.renderQueue;
    const uint32_t ka = a.batchKey, kb = b.batchKey;
    const bool staticA = na.staticBatch.subMeshCount != 0, staticB = nb.staticBatch.subMeshCount != 0;
    if (staticA && staticB)
    {
        if (ka != kb)
            return ka < kb;
        if (na.customValue != nb.customValue)
            return na.customValue < nb.customValue;
        return na.staticBatch.firstSubMesh < nb.staticBatch.firstSubMesh;
    }
    if (staticA != staticB)
        return staticA;
    if (frontToBack)
    {
        const uint32_t ta = FloatBits(a.sortDistance) >> 24, tb = FloatBits(b.sortDistance) >> 24;
        if (ta != tb)
            return ta < tb;
    }
    const uint32_t la = (uint32_t(na.realtimeLightmapIndex) << 16) | na.lightmapIndex, lb = (uint32_t(nb.realtimeLightmapIndex) << 16) | nb.lightmapIndex;
    if (la != lb)
        return la < lb;
    if (ka != kb)
        return ka < kb;
    const uint32_t ga = a.geometryOrderKey, gb = b.geometryOrderKey;
    if (ga != gb)
        return ga > gb;
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance > b.sortDistance;
    return na.canvasOrder > nb.canvasOrder;
}

void RunLegacyDeferredLighting(Camera& camera, CameraStackState& stack, RenderTexture* target, CullingResults& results,
    dynamic_array<RenderObjectEntry>& opaque, dynamic_array<RenderObjectEntry>& leftovers, GfxDevice& device, ShaderPropertySheet& globals,
    DeferredOutputs& outputs)
{
    outputs = DeferredOutputs();
    const RenderNodeQueue& queue = results.GetQueue();
    // Both object passes light and mark from the probes as they were when the path began.
    LightProbeSnapshot probes;
    TakeCurrentLightProbeSnapshot(probes);
    // The sort stays in the camera's list: later passes of this render walk the same order.
    // Front to back unless the GPU removes hidden surfaces itself.
    const bool frontToBack = !GetGraphicsCaps().hasHiddenSurfaceRemovalGPU;
    std::sort(opaque.begin(), opaque.end(), [&](const RenderObjectEntry& a, const RenderObjectEntry& b) { return LegacyDeferredLess(a, b, queue, frontToBack); });
    if (target)
        target->Create();

    const DeferredLightingOps* lighting = GetDeferredLightingOps();
    const DeferredLight* lights = nullptr;
    bool hasMainLight = false;
    const int32_t lightCount = lighting && lighting->getVisibleLights ? lighting->getVisibleLights(results, &lights, &hasMainLight) : 0;
    dynamic_array<uint32_t> masks(kMemTempAlloc);
    for (int32_t i = 0; i < lightCount; ++i)
        masks.push_back(lights[i].cullingMask);
    LightLayerStencilTable table;
    BuildLightLayerStencilTable(table, CombineLightCullingMasks(masks.data(), lightCount));

    ShadowFade fade;
    fade.valid = lighting && lighting->getShadowFade && lighting->getShadowFade(&fade.centreAndType, &fade.fade);
    if (fade.valid)
        SetBuiltinVector4(device, "orvix_ShadowFadeCenterAndType", fade.centreAndType);
    SetFullLightmapFade(device, fade);
    SetDeferredAmbient(device, globals);
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet keywords = context.keywords;
    // Light is kept as the target holds colour: unencoded only in a floating-point one, which the
    // passes' HDR keyword follows too.
    const bool hdr = camera.m_UsingHDR;
    dynamic_array<uint8_t> isLeftover(kMemTempAlloc);
    ShadowReceiverBounds receivers;
    // Clear from the normals pass through the lights; the final pass draws with it set.
    context.stencilStateAllowed = false;
    RenderTexture* normals = LegacyDeferredNormalsPass(camera, stack, target, opaque, results, table, probes, isLeftover, leftovers, receivers, device, globals);
    outputs.depthTexture = normals;
    // What the steps below draw into and read the depth from: the base pass's own depth on OpenGL ES 2.0.
    // The lights' shadow casters are culled once the receivers are known.
    if (lighting && lighting->prepareShadows)
    {
        AABB padded;
        lighting->prepareShadows(camera, receivers.Padded(padded), receivers.leftovers);
    }
    RenderTexture* depthSource = normals;
    if (device.GetRenderer() == kGfxRendererOpenGLES2)
    {
        depthSource = RenderBasePassDepth(camera, stack, opaque, isLeftover, queue, device, globals);
        outputs.depthTexture = depthSource;
        outputs.depthFromBasePass = depthSource != nullptr;
    }

    // Leftovers reach the depth when the camera reads it, or those the sun's screen-space shadows fall on.
    const bool depthWanted = (camera.GetDepthTextureMode() & kDepthTextureModeDepth) != 0;
    const bool shadowedSun = hasMainLight && lightCount > 0 && lights[0].type == 1 && lights[0].castsShadows;
    if (GetGraphicsCaps().hasDepthTextures && (depthWanted || shadowedSun) && depthSource)
        RenderLeftoverDepth(
            camera, depthSource != normals ? depthSource : target, leftovers, queue, depthSource, depthWanted, device, globals, results.sharedRenderData);
    // The depth the lights read: copied where the device cannot sample the target's own.
    TextureID depthID = target ? target->GetDepthTextureID() : TextureID();
    if (depthSource && depthSource != normals)
        depthID = depthSource->DepthHasTexture() ? depthSource->GetDepthTextureID() : depthSource->GetTextureID();
    else if (RenderTexture* copy = ResolveDeferredDepth(device, stack, target))
    {
        // A depth-format copy keeps its depth in its main texture.
        // The copy is the lights' alone: the outputs keep the normals texture.
        depthID = copy->DepthHasTexture() ? copy->GetDepthTextureID() : copy->GetTextureID();
    }
    RenderTexture* lightBuffer = LegacyDeferredLightBuffer(camera, stack, target, results, normals, depthID, fade, table, hdr, device, globals);
    context.stencilStateAllowed = true;
    // The stencil marks of the normals pass still hold: the final pass keeps them.
    LegacyDeferredFinalPass(camera, target, results, opaque, isLeftover, probes, lightBuffer, hdr, device, globals);
    if (camera.GetDepthTextureMode() & kDepthTextureModeDepthNormals)
    {
        outputs.depthNormalsTexture = CombineDepthNormals(stack, device, globals);
        if (target)
            RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
        else
            device.SetBackBufferActive();
    }
    device.SetProjectionMatrix(camera.GetProjectionMatrix());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    if (lighting && lighting->releaseShadows)
        lighting->releaseShadows(camera);
    context.keywords = keywords;
}
