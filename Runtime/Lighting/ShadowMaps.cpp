// Shadow maps: a shadowed light's map layout and casters, the projection job's scheduling, and drawing the
// casters into a depth texture per cascade tile, cube face or spot view.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Meshes/Billboard/BillboardCamera.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
enum : int32_t
{
    kRTFormatPointShadow8Bit = 0, // ARGB32
    kRTFormatARGBHalf = 12,
    kRTFormatRFloat = 14,
    kRTFormatRHalf = 15,
    kDepthBuffer16 = 1,
    kMaxCasterPassEntries = 8,
};

bool BoxIsEmpty(const MinMaxBox& b)
{
    return (b.m_Min.x == kInfinity && b.m_Min.y == kInfinity && b.m_Min.z == kInfinity) ||
           (b.m_Max.x == -kInfinity && b.m_Max.y == -kInfinity && b.m_Max.z == -kInfinity);
}

int32_t NextPowerOfTwo(int32_t n)
{
    if (n <= 0)
        return 0;
    int32_t p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

bool Renderable(const ShadowEnvironment& env, int32_t format) { return format >= 0 && format < 32 && ((env.renderableFormats >> format) & 1u); }

void ProjectionJobFunction(void* userData) { ShadowProjectionJob(*static_cast<ShadowMapJobHeader*>(userData)); }

// Draw entries of one caster node: each material slot whose sub-shader has a shadow-caster pass. That is
// the material shader's active one, or under a camera's replacement shader the replacement's sub-shader
// whose tag matches the material's. Material lookups stay on the main thread; the projection job reads
// only these entries.
void GatherDrawEntriesForNode(ShadowMapJobHeader& header, uint32_t nodeIndex)
{
    const RenderNode& node = header.casterQueue.GetNode(nodeIndex);
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return;
    Shader* replacement = header.cull.replacementShader;
    const RenderReplacementOps* shaders = GetRenderReplacementOps();
    if (replacement && (!shaders || !shaders->findShaderPasses))
        return;
    for (uint32_t slot = 0; slot < node.materialCount; ++slot)
    {
        const RenderNodeMaterial& m = node.materials[slot];
        if (m.materialID == 0)
            continue;
        // The hash of the caster pass with the values it reads; a material without one batches alone.
        const uint32_t batchKey = m.sharedData && m.sharedData->passHash != 0 ? m.sharedData->passHash : static_cast<uint32_t>(m.materialID);
        int32_t passes[kMaxCasterPassEntries];
        if (replacement)
        {
            const int32_t subShader = ChooseReplacementSubShader(m.materialID, ReplacementRecord{replacement, header.cull.replacementTag});
            if (subShader < 0 || shaders->findShaderPasses(replacement, subShader, kLightModeShadowCaster, passes, kMaxCasterPassEntries) <= 0)
                continue;
            header.drawEntries.push_back(ShadowDrawEntry{m.subMeshIndex, passes[0], m.materialID, nodeIndex, replacement, subShader, batchKey});
            continue;
        }
        if (materials->findPasses(m.materialID, kLightModeShadowCaster, passes, kMaxCasterPassEntries) <= 0)
            continue;
        header.drawEntries.push_back(ShadowDrawEntry{m.subMeshIndex, passes[0], m.materialID, nodeIndex, nullptr, -1, batchKey});
    }
}

// Renderer kinds that lay out geometry for the current camera do it for the light's casters as well: a
// caster the camera does not see still draws into the map.
void RunCasterTypeCallbacks(const ShadowedLight& shadowed, RendererScene& scene, const Matrix4x4f& worldToLight)
{
    if (shadowed.casters.empty() && shadowed.intermediateCasters.empty())
        return;
    CameraRenderData camera;
    if (Camera* current = GetRenderManager().GetCurrentCamera())
        camera = MakeCameraRenderData(current->GetWorldToCameraMatrix(), current->GetProjectionMatrix(), current->GetOrthographic(), current->GetVelocity());
    camera.worldToLight = &worldToLight;
    dynamic_array<BaseRenderer*> gathered(kMemTempAlloc);
    for (uint32_t type = 0; type < kRendererTypeCount; ++type)
    {
        if (!HasRendererBeforeRender(type))
            continue;
        gathered.clear();
        const auto gather = [&](const SceneNode& node) {
            if (node.renderer && (node.renderer->GetRendererType() & 63u) == type)
                gathered.push_back(node.renderer);
        };
        for (int32_t index : shadowed.casters)
            gather(scene.GetNode(index));
        for (const SceneNode* node : shadowed.intermediateCasters)
            gather(*node);
        InvokeRendererBeforeRender(type, gathered.data(), static_cast<int32_t>(gathered.size()), camera);
    }
}
} // namespace

ShadowMapJobHeader::ShadowMapJobHeader(SharedLightData& lightData, const ShadowCullData& cullData) : light(&lightData), cull(cullData)
{
    light->AddRef();
    inViewCasterBounds = MinMaxBox(Vector3f(kInfinity, kInfinity, kInfinity), -Vector3f(kInfinity, kInfinity, kInfinity));
    casterBounds = inViewCasterBounds;
    for (Matrix4x4f& m : worldToShadow)
        m = Matrix4x4f::zero;
    for (Vector4f& s : cullingSpheres)
        s = Vector4f(0, 0, 0, -kInfinity);
    for (int i = 0; i < 6; ++i)
    {
        faceViews[i] = faceProjections[i] = Matrix4x4f::identity;
        faceDirections[i] = Vector3f(0, 0, 0);
    }
}

ShadowMapJobHeader::~ShadowMapJobHeader()
{
    SyncFence(fence);
    casterQueue.Clear();
    light->Release();
}

void ShadowMapJobHeader::Release()
{
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(this, memoryLabel);
}

int32_t GetMaxShadowMapSize(int32_t lightType, int32_t customResolution, int32_t resolutionShift, const ShadowEnvironment& env)
{
    if (lightType != kLightDirectional && lightType != kLightSpot && lightType != kLightPoint)
        return 8192;
    int32_t m = lightType == kLightPoint ? env.maxCubeMapSize : env.maxRenderTextureSize;
    m = m < 8192 ? m : 8192;
    if (customResolution > 0)
        return m;
    const bool large = env.videoMemoryMB >= 480.0f;
    int32_t cap;
    if (lightType == kLightDirectional)
        cap = resolutionShift == 0 ? (large ? 4096 : 2048) : (large ? 2048 : 1024);
    else if (lightType == kLightSpot)
        cap = large ? 2048 : 1024;
    else
        cap = large ? 1024 : 512;
    return cap < m ? cap : m;
}

int32_t ComputeShadowMapSize(const ShadowCullData& cull, int32_t lightType, const Vector2f& lightScreenSize, int32_t resolutionShift,
    int32_t customResolution, const ShadowEnvironment& env)
{
    if (lightType != kLightDirectional && lightType != kLightSpot && lightType != kLightPoint)
        return 128;
    const int32_t maximum = GetMaxShadowMapSize(lightType, customResolution, resolutionShift, env);
    const int32_t shift = resolutionShift > 0 ? resolutionShift : 0;
    int32_t size;
    if (customResolution > 0)
        size = NextPowerOfTwo(customResolution);
    else if (lightType == kLightDirectional)
    {
        const float larger = cull.pixelWidth > cull.pixelHeight ? cull.pixelWidth : cull.pixelHeight;
        size = NextPowerOfTwo(static_cast<int32_t>(3.8f * static_cast<float>(static_cast<int32_t>(larger)))) >> shift;
    }
    else
    {
        const float factor = lightType == kLightSpot ? 2.0f : 1.0f;
        const float sx = lightScreenSize.x * cull.pixelWidth, sy = lightScreenSize.y * cull.pixelHeight;
        size = NextPowerOfTwo(static_cast<int32_t>(factor * (sx > sy ? sx : sy))) >> shift;
    }
    const int32_t least = lightType == kLightDirectional ? 32 : 16;
    if (size < least)
        return least;
    return size < maximum ? size : maximum;
}

ShadowMapJobHeader* PrepareShadowMap(const ShadowCullData& cull, ShadowedLight& shadowed, const ActiveLight& active, RendererScene& scene,
    const ShadowEnvironment& env, const LODCameraMasks* lod)
{
    SyncFence(shadowed.fence);
    if (BoxIsEmpty(shadowed.casterBounds) || active.lightData == nullptr)
        return nullptr;
    SharedLightData& light = *active.lightData;
    // A renderer that only throws its shadow into the view is seen by it: it is told it became visible,
    // as the camera's culling tells the renderers it finds.
    if (!shadowed.casters.empty())
        scene.NotifyVisible(shadowed.casters.data(), shadowed.casters.size());
    // Renderers moved since culling draw their shadows where they now are.
    RendererSceneUpdateTransforms(scene);
    RunCasterTypeCallbacks(shadowed, scene, light.m_WorldToLight);
    ShadowMapJobHeader* header = OrvixNew<ShadowMapJobHeader>(kMemTempJobAlloc, light, cull);
    ShadowMapJobHeader& h = *header;
    h.casterBounds = shadowed.casterBounds;

    float* s = h.splitDistances;
    float* f = h.splitFractions;
    int32_t count = 1;
    if (light.m_Type == kLightDirectional && !cull.orthographic && env.useCascadedShadowMaps)
        count = env.shadowCascades;
    if (count != 1 && count != 2 && count != 4)
        count = count < 1 ? 1 : (count == 3 ? 3 : 4);
    s[0] = cull.nearClip;
    s[count] = cull.shadowDistance;
    f[0] = 0.0f;
    f[count] = 1.0f;
    if (count == 4)
        for (int k = 0; k < 3; ++k)
            f[k + 1] = env.shadowCascade4Split[k];
    else if (count == 2)
        f[1] = env.shadowCascade2Split;
    for (int32_t k = 1; k < count; ++k)
        s[k] = cull.nearClip + (cull.shadowDistance - cull.nearClip) * f[k];
    // A count of 3 is no layout the atlas knows: it keeps its zero fractions and draws as four tiles.
    h.cascadeCount = count;
    // A light without its own resolution takes the quality level's, as this preparation reads it.
    h.resolutionShift = 3 - GetLightShadowResolution(light, env.shadowResolution);
    h.customResolution = light.m_Shadows.m_CustomResolution;
    h.projectionMode = env.shadowProjection;
    if (cull.stableFit)
    {
        h.fitProjection = cull.cameraProjection;
        h.fitCameraToWorld = cull.cameraToWorld;
    }
    for (int32_t k = count; k <= 3; ++k)
    {
        s[k + 1] = s[k] * 1.01f;
        f[k + 1] = f[k] * 1.01f;
    }
    for (int32_t k = 0; k < 4; ++k)
        h.cullingSpheres[k] = Vector4f(0, 0, 0, -kInfinity);
    for (int32_t k = count; k < 4; ++k)
        h.worldToShadow[k] = Matrix4x4f::zero;
    h.cascadesAllowed = env.useCascadedShadowMaps;
    h.hasShadows = env.hasShadows;
    h.hasSoftShadows = env.hasSoftShadows;
    h.qualityShadows = env.shadows;
    h.qualityShadowDistance = env.shadowDistance;
    h.nearPlaneOffset = env.shadowNearPlaneOffset;

    // The casters' nodes, prepared as a camera's are (in blocks on the job workers by the kinds that can),
    // then per node what it draws with its shadow-caster passes.
    // Scene casters are a list over the scene's nodes; the intermediate ones, which live in other arrays,
    // a list over copies of their nodes.
    const size_t intermediateCount = shadowed.intermediateCasters.size();
    dynamic_array<SceneNode> intermediate(kMemTempJobAlloc);
    dynamic_array<int32_t> intermediateIndices(kMemTempJobAlloc);
    intermediate.resize_uninitialized(intermediateCount);
    intermediateIndices.resize_uninitialized(intermediateCount);
    for (size_t k = 0; k < intermediateCount; ++k)
    {
        intermediate[k] = *shadowed.intermediateCasters[k];
        intermediateIndices[k] = static_cast<int32_t>(k);
    }
    CullingListSource sources[kVisibleListCount] = {};
    VisibleIndexList lists[kVisibleListCount] = {};
    const uint32_t sceneCount = static_cast<uint32_t>(scene.GetNodeCount());
    sources[kVisibleListStatic] = {scene.GetBoundsArray(), sceneCount > 0 ? &scene.GetNode(0) : nullptr, sceneCount};
    lists[kVisibleListStatic] = {shadowed.casters.data(), static_cast<uint32_t>(shadowed.casters.size()), static_cast<uint32_t>(shadowed.casters.size())};
    sources[kVisibleListSceneIntermediate] = {nullptr, intermediate.data(), static_cast<uint32_t>(intermediateCount)};
    lists[kVisibleListSceneIntermediate] = {intermediateIndices.data(), static_cast<uint32_t>(intermediateCount), static_cast<uint32_t>(intermediateCount)};
    {
        JobBatchDispatcher dispatcher;
        JobBatchDispatcherConstruct(dispatcher, 0, kJobBatchNeverKick);
        RenderNodePreparation* preparation = ScheduleRenderNodePreparation(h.casterQueue, sources, lists, lod, 0, &dispatcher);
        JobBatchDispatcherKickJobs(dispatcher);
        FinishRenderNodePreparation(preparation);
    }
    if (h.casterQueue.HasStopped())
    {
        h.Release();
        return nullptr;
    }
    for (size_t n = 0; n < h.casterQueue.GetNodeCount(); ++n)
        GatherDrawEntriesForNode(h, static_cast<uint32_t>(n));

    // Both eyes' maps come from this one: it is sized for the eye that sees the light larger.
    Vector2f screen(active.screenRects[0].z, active.screenRects[0].w);
    if (active.twoEyes)
        screen = Vector2f(std::max(screen.x, active.screenRects[1].z), std::max(screen.y, active.screenRects[1].w));
    const int32_t size = ComputeShadowMapSize(cull, light.m_Type, screen, h.resolutionShift, h.customResolution, env);
    h.width = h.height = size;
    if (light.m_Type == kLightPoint)
    {
        int32_t format = -1;
        // A device that asks for 8-bit point shadows gets them or none.
        if (env.renderToCubeDepth && env.eightBitPointShadows)
            format = Renderable(env, kRTFormatPointShadow8Bit) ? kRTFormatPointShadow8Bit : -1;
        else if (env.renderToCubeDepth)
            for (int32_t candidate : {kRTFormatRFloat, kRTFormatARGBHalf, kRTFormatRHalf})
                if (format < 0 && Renderable(env, candidate))
                    format = candidate;
        if (format < 0)
        {
            h.Release();
            return nullptr;
        }
        h.textureFormat = format;
        h.cube = true;
    }
    else
    {
        if (count == 2)
            h.height = h.width / 2;
        h.textureFormat = env.nativeShadowMaps ? kRTFormatShadowmap : kRTFormatDepth;
        h.cube = false;
    }
    h.reversedDepth = env.reversedDepth;
    if (!IsJobQueueCreated() || !ScheduleJob(h.fence, &ProjectionJobFunction, header))
        ShadowProjectionJob(h);
    return header;
}

ShadowMapTexture* AcquireShadowMapTexture(GfxDevice&, int32_t width, int32_t height, int32_t format, bool cube, bool bilinear)
{
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    if (pool == nullptr || width <= 0 || height <= 0)
        return nullptr;
    RenderTexture* rt = GetTemporaryRenderTexture(*pool, width, height, kDepthBuffer16, format, cube ? kTempRTCube : 0u, 1, 1, 1, 0);
    if (rt == nullptr)
        return nullptr;
    rt->SetName("Shadowmap");
    rt->GetSettingsForWriting().m_FilterMode = bilinear ? 1 : 0;
    rt->SetShadowSamplingMode(format == kRTFormatShadowmap ? kShadowSamplingCompareDepths : kShadowSamplingNone);
    if (!rt->IsCreated() && !rt->Create())
    {
        pool->Release(rt);
        return nullptr;
    }
    rt->ApplySettings();
    ShadowMapTexture* texture = OrvixNew<ShadowMapTexture>(kMemRenderer);
    texture->renderTexture = rt;
    texture->textureID = static_cast<int32_t>(rt->GetTextureID());
    texture->width = width;
    texture->height = height;
    texture->format = format;
    texture->cube = cube;
    return texture;
}

void ReleaseShadowMapTexture(GfxDevice&, ShadowMapTexture* texture)
{
    if (texture == nullptr)
        return;
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr(); pool && texture->renderTexture)
        pool->Release(texture->renderTexture);
    OrvixDelete(texture, kMemRenderer);
}

ShadowMapJobHeaderScratch::ShadowMapJobHeaderScratch(ShaderPropertySheet& globalValues, ShaderKeywordSet& keywordSet)
    : globals(&globalValues), keywords(&keywordSet), context(OrvixNew<ShaderPassContext>(kMemTempJobAlloc))
{
}

ShadowMapJobHeaderScratch::~ShadowMapJobHeaderScratch() { OrvixDelete(context, kMemTempJobAlloc); }

void ShadowMapJobHeaderScratch::Release()
{
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(this, memoryLabel);
}

int32_t ShadowRecordingJobCount(int32_t deviceJobs, int32_t recordCount)
{
    if (recordCount <= 0)
        return 0;
    const int32_t needed = (recordCount + kMinimumShadowCastersPerJob - 1) / kMinimumShadowCastersPerJob;
    return std::max(1, std::min(deviceJobs, needed));
}

void ShadowScratchRecordRange(int32_t recordCount, int32_t count, int32_t index, int32_t& first, int32_t& end)
{
    const int32_t each = count > 0 ? recordCount / count : 0;
    first = index * each;
    end = index == count - 1 ? recordCount : first + each;
}

void PrepareShadowScratches(ShadowMapJobHeaderScratch* const* scratches, int32_t count, const ShaderPassContext& context, const ShaderKeywordSet& keywords,
    const ShaderPropertySheet& globals)
{
    for (int32_t i = 0; i < count; ++i)
    {
        ShadowMapJobHeaderScratch& scratch = *scratches[i];
        ShaderPassContext& copy = *scratch.context;
        copy = context;
        copy.keywords = keywords;
        copy.keywords.Disable(GetSinglePassStereoKeyword(2));
        copy.keywords.Disable(GetSinglePassStereoKeyword(3));
        copy.executingCommandBuffer = false;
        scratch.properties = globals;
        copy.globalProperties = &scratch.properties;
    }
}

namespace
{
void DrawScratchCasters(ShadowMapJobHeaderScratch& scratch, const ShadowMapJobHeader& h)
{
    GfxDevice& device = *scratch.device;
    const ShadowCasterRecord* records = scratch.records.data();
    const int32_t recordCount = static_cast<int32_t>(scratch.records.size());
    ShaderKeywordSet& keywords = *scratch.keywords;
    if (h.lightType == kLightDirectional)
    {
        DrawShadowCasters(scratch.passIndex, h, records, recordCount, nullptr, device, scratch.properties, keywords, scratch.batching);
        return;
    }
    if (h.lightType != kLightPoint)
    {
        DrawShadowCasters(0, h, records, recordCount, nullptr, device, scratch.properties, keywords, scratch.batching);
        return;
    }
    // Casters outside the face's four side planes stay out of it; near and far are not tested.
    const int32_t face = scratch.passIndex;
    ScratchArray<uint8_t, kShadowVisibilityStackRecords> visibility;
    uint8_t* visible = visibility.Take(static_cast<size_t>(recordCount), recordCount < kShadowVisibilityStackRecords);
    Plane planes[6];
    ExtractFrustumPlanes(MultiplyMatrices(h.faceProjections[face], h.faceViews[face]), planes);
    for (int32_t j = 0; j < recordCount; ++j)
        visible[j] = AABBInsidePlanes(*records[j].worldBounds, planes, 4) ? 1 : 0;
    DrawShadowCasters(0, h, records, recordCount, visible, device, scratch.properties, keywords, scratch.batching);
}
} // namespace

void RenderShadowCastersJob(void* scratchData, const void* headerData)
{
    ShadowMapJobHeaderScratch& scratch = *static_cast<ShadowMapJobHeaderScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(scratchData));
    const ShadowMapJobHeader& h = *static_cast<const ShadowMapJobHeader*>(headerData);
    // The devices here run their jobs in turn on the calling thread, and shader passes read the loop's
    // keywords and the main context's command-buffer byte: the job's copy stands in for them while it
    // draws, and the loop's come back untouched by its casters.
    ShaderPassContext& main = GetDefaultPassContext();
    const ShaderKeywordSet loopKeywords = *scratch.keywords;
    const bool executing = main.executingCommandBuffer;
    *scratch.keywords = scratch.context->keywords;
    main.executingCommandBuffer = scratch.context->executingCommandBuffer;
    DrawScratchCasters(scratch, h);
    scratch.context->keywords = *scratch.keywords;
    *scratch.keywords = loopKeywords;
    main.executingCommandBuffer = executing;
}

namespace
{
// Prepares the pass's scratches from the loop's context as it stands and hands them to the device's job
// executor, which records them once the projection job is done.
void RecordShadowPass(GfxDevice& device, ShadowMapJobHeader& h, ShadowMapJobHeaderScratch* const* scratches, int32_t count, const ShaderKeywordSet& keywords,
    const ShaderPropertySheet& globals)
{
    if (count <= 0)
        return;
    PrepareShadowScratches(scratches, count, GetDefaultPassContext(), keywords, globals);
    ScratchArray<GfxDeviceAsyncCommandArg*, kShadowScratchStackCount> arguments;
    GfxDeviceAsyncCommandArg** args = arguments.Take(static_cast<size_t>(count), count <= kShadowScratchStackCount);
    for (int32_t i = 0; i < count; ++i)
        args[i] = scratches[i];
    device.ExecuteAsync(count, &RenderShadowCastersJob, args, &h, h.fence);
}

struct ShadowBuiltins
{
    int32_t worldSpaceLightPos0 = -1, lightPositionRange = -1, lightShadowBias = -1;
};

const ShadowBuiltins& GetShadowBuiltins()
{
    static ShadowBuiltins b;
    static bool made = false;
    if (!made)
    {
        FindBuiltinVector("_WorldSpaceLightPos0", &b.worldSpaceLightPos0);
        FindBuiltinVector("_LightPositionRange", &b.lightPositionRange);
        FindBuiltinVector("orvix_LightShadowBias", &b.lightShadowBias);
        made = true;
    }
    return b;
}

// Every target is cleared at once: neither its colour nor its depth is loaded.
void SetTarget(ShadowMapTexture& texture, int32_t face, uint32_t flags)
{
    RenderTextureSetActive(texture.renderTexture, 0, face, 0, flags | kRTSwitchDontCareColor | kRTSwitchDontCareDepth);
}

void ClearTarget(GfxDevice& device) { device.Clear(kGfxClearAll, ColorRGBA(1, 1, 1, 1), 1.0f, 0); }

// The shadow bias as the caster pass reads it: depth bias scaled into clip depth, normal bias in texels.
Vector4f CascadeBias(const ShadowMapJobHeader& h, const ShadowCascadeRecord& cascade, const Matrix4x4f& deviceProjection, const ShadowEnvironment& env)
{
    float normalBias = h.normalBias;
    if (h.shadowType == kLightShadowsSoft && env.softShadowSupport && h.cascadesAllowed && h.hasShadows && h.hasSoftShadows &&
        !env.softShadowVeto && h.qualityShadows > 1 && h.qualityShadowDistance > 0.0f)
        normalBias *= 3.65f;
    const float texel = cascade.texelSizeX > cascade.texelSizeY ? cascade.texelSizeX : cascade.texelSizeY;
    return Vector4f(-h.bias * deviceProjection.Get(2, 2), 1.0f, normalBias * texel, 0.0f);
}

// What the light's map events say is drawn: its six faces, its four cascades or its one view.
uint32_t ShadowMapEventMask(int32_t lightType)
{
    if (lightType == kLightPoint)
        return 63u;
    return lightType == kLightSpot ? 1024u : 960u;
}

// The light's command buffers for one event, in the main thread's context; renderers they draw join the
// caster queue, which lives as long as the map's header.
void RunLightEvent(ShadowMapJobHeader& h, ShaderPropertySheet& globals, int32_t event, uint32_t mask)
{
    ExecuteCommandBufferEvent(h.light->m_CommandBuffers, event, mask, GetDefaultPassContext(), globals, h.casterQueue);
}
} // namespace

ShadowMapTexture* RenderShadowMap(ShadowMapJobHeader& h, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords,
    const ShadowEnvironment& env, uint32_t targetFlags)
{
    const bool bilinear = h.textureFormat == kRTFormatShadowmap && (h.cascadesAllowed || h.light->m_Shadows.m_Type > kLightShadowsHard);
    ShadowMapTexture* texture = AcquireShadowMapTexture(device, h.width, h.height, h.textureFormat, h.cube, bilinear);
    if (texture == nullptr)
        return nullptr;
    // The light's own type: the header's copy is the projection job's to write until its fence is waited out.
    const uint32_t eventMask = ShadowMapEventMask(h.light->m_Type);
    SyncFence(h.fence);
    const ShadowBuiltins& b = GetShadowBuiltins();
    const Vector3f& p = h.lightPosition;
    if (h.lightType == kLightDirectional)
        SetBuiltinVectorValue(device, b.worldSpaceLightPos0, Vector4f(h.lightDirection.x, h.lightDirection.y, h.lightDirection.z, 0.0f));
    else
        SetBuiltinVectorValue(device, b.worldSpaceLightPos0, Vector4f(p.x, p.y, p.z, 1.0f));
    const float clipBias = env.clipDepthMinusOneToOne ? h.bias * 2.0f : h.bias;
    if (h.lightType == kLightPoint)
    {
        SetBuiltinVectorValue(device, b.lightPositionRange, Vector4f(p.x, p.y, p.z, h.range != 0.0f ? 1.0f / h.range : 0.0f));
        SetBuiltinVectorValue(device, b.lightShadowBias, Vector4f(clipBias, 0, 0, 0));
    }

    // The caster records split over recording jobs, as many for each pass; the devices here record their
    // jobs in turn on the calling thread, so each pass gets one.
    const int32_t recordCount = static_cast<int32_t>(h.casterRecords.size());
    const int32_t passes = h.lightType == kLightDirectional ? h.cascadeRecordCount : (h.lightType == kLightPoint ? 6 : 1);
    const int32_t jobsPerPass = passes > 0 ? ShadowRecordingJobCount(1, recordCount) : 0;
    const int32_t scratchCount = jobsPerPass * passes;
    // Casters merge into dynamic batches only as the project allows and a jobified context does not forbid.
    const bool batching = env.enableDynamicBatching && !GetDefaultPassContext().jobified;
    ScratchArray<ShadowMapJobHeaderScratch*, kShadowScratchStackCount> scratchArray;
    ShadowMapJobHeaderScratch** scratches = scratchArray.Take(static_cast<size_t>(scratchCount), scratchCount <= kShadowScratchStackCount);
    for (int32_t pass = 0; pass < passes; ++pass)
        for (int32_t i = 0; i < jobsPerPass; ++i)
        {
            ShadowMapJobHeaderScratch* scratch = OrvixNew<ShadowMapJobHeaderScratch>(kMemTempJobAlloc, globals, keywords);
            int32_t first = 0, end = 0;
            ShadowScratchRecordRange(recordCount, jobsPerPass, i, first, end);
            scratch->records.assign(h.casterRecords.begin() + first, h.casterRecords.begin() + end);
            scratch->batching = batching;
            scratch->passIndex = pass;
            scratches[pass * jobsPerPass + i] = scratch;
        }

    // A shadow map has one view: single-pass stereo is off while its casters draw, and so is its keyword
    // (multi-view has none to clear); both come back afterwards.
    const int32_t stereoMode = device.GetSinglePassStereo();
    if (stereoMode != 0)
    {
        device.SetSinglePassStereo(0);
        if (stereoMode == 1 || stereoMode == 2)
            keywords.Disable(GetSinglePassStereoKeyword(stereoMode));
    }
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    // The map's targets set the device's flip for themselves; the caller's comes back with its matrices.
    const bool savedInvert = device.GetInvertProjection();
    // The cube faces' views mirror the engine's camera convention, so their casters face the other way.
    const bool savedWinding = device.GetUserBackfaceMode();
    device.SetUserBackfaceMode(h.lightType == kLightPoint);

    if (h.lightType == kLightDirectional)
    {
        SetTarget(*texture, -1, targetFlags);
        ClearTarget(device);
        RunLightEvent(h, globals, kLightEventBeforeShadowMap, eventMask);
        // The camera's billboard values come back once every cascade is drawn.
        BillboardCameraState billboards;
        BillboardCameraStateSave(billboards, keywords, device);
        int32_t offsetX = 0;
        for (int32_t r = 0; r < h.tilesDown; ++r)
        {
            offsetX = 0;
            for (int32_t c = 0; c < h.tilesAcross; ++c)
            {
                const int32_t k = r * h.tilesAcross + c;
                const RectInt viewport{offsetX, r * h.tileHeight, h.tileWidth, h.tileHeight};
                offsetX += h.tileWidth;
                if (k >= h.cascadeRecordCount || !h.cascades[k].valid)
                    continue;
                const ShadowCascadeRecord& cascade = h.cascades[k];
                // Projection first: the view sets the view-projection from the projection it finds.
                device.SetProjectionMatrix(cascade.projection);
                device.SetViewMatrix(cascade.view);
                // Cards turn to the shadow camera's direction, as they do for a directional view.
                BillboardCameraStateApply(billboards, false, cascade.view, cascade.shadowCameraToWorld.GetPosition());
                SetBuiltinVectorValue(device, b.lightShadowBias, CascadeBias(h, cascade, device.GetBuiltinMatrix(kBuiltinMatrixProjection), env));
                device.SetViewport(viewport);
                const bool single = h.cascadeCount == 1;
                if (single)
                    device.SetScissorRect(RectInt{viewport.x + 1, viewport.y + 1, viewport.width - 2, viewport.height - 2});
                RunLightEvent(h, globals, kLightEventBeforeShadowMapPass, 64u << k);
                if (k < passes)
                    RecordShadowPass(device, h, scratches + k * jobsPerPass, jobsPerPass, keywords, globals);
                RunLightEvent(h, globals, kLightEventAfterShadowMapPass, 64u << k);
                if (single)
                    device.DisableScissor();
            }
        }
        BillboardCameraStateRestore(billboards);
    }
    else if (h.lightType == kLightPoint)
    {
        // The casters' cube variant writes their distances to the light into the faces' colour.
        const bool cubeKeyword = keywords.IsEnabled(kKeywordShadowsCube);
        keywords.Enable(kKeywordShadowsCube);
        for (int32_t face = 0; face < 6; ++face)
        {
            SetTarget(*texture, face, targetFlags);
            ClearTarget(device);
            if (face == 0)
                RunLightEvent(h, globals, kLightEventBeforeShadowMap, eventMask);
            BillboardCameraState billboards;
            BillboardCameraStateSave(billboards, keywords, device);
            BillboardCameraStateApply(billboards, true, h.faceViews[face], p);
            device.SetProjectionMatrix(h.faceProjections[face]);
            device.SetViewMatrix(h.faceViews[face]);
            device.SetViewport(RectInt{0, 0, h.width, h.height});
            RunLightEvent(h, globals, kLightEventBeforeShadowMapPass, 1u << face);
            if (scratchCount >= 6)
                RecordShadowPass(device, h, scratches + face * jobsPerPass, jobsPerPass, keywords, globals);
            RunLightEvent(h, globals, kLightEventAfterShadowMapPass, 1u << face);
            BillboardCameraStateRestore(billboards);
        }
        if (!cubeKeyword)
            keywords.Disable(kKeywordShadowsCube);
    }
    else
    {
        // Spot lights, and any other kind, which the projection job fits with the spot view.
        SetTarget(*texture, -1, targetFlags);
        ClearTarget(device);
        RunLightEvent(h, globals, kLightEventBeforeShadowMap, 1024u);
        BillboardCameraState billboards;
        BillboardCameraStateSave(billboards, keywords, device);
        BillboardCameraStateApply(billboards, true, h.spotView, p);
        device.SetProjectionMatrix(h.spotProjection);
        device.SetViewMatrix(h.spotView);
        device.SetViewport(RectInt{0, 0, h.width, h.height});
        SetBuiltinVectorValue(device, b.lightShadowBias, Vector4f(clipBias * (h.reversedDepth ? -1.0f : 1.0f), 0, 0, 0));
        RunLightEvent(h, globals, kLightEventBeforeShadowMapPass, 1024u);
        RecordShadowPass(device, h, scratches, scratchCount, keywords, globals);
        RunLightEvent(h, globals, kLightEventAfterShadowMapPass, 1024u);
        BillboardCameraStateRestore(billboards);
    }
    device.SetUserBackfaceMode(savedWinding);
    device.SetInvertProjection(savedInvert);
    device.SetProjectionMatrix(savedProjection);
    device.SetViewMatrix(savedView);
    if (stereoMode != 0)
    {
        device.SetSinglePassStereo(stereoMode);
        keywords.Enable(GetSinglePassStereoKeyword(stereoMode));
    }
    RunLightEvent(h, globals, kLightEventAfterShadowMap, eventMask);
    for (int32_t i = 0; i < scratchCount; ++i)
        scratches[i]->Release();
    return texture;
}
