#include "Runtime/Cameras/RenderLoops/DeferredShadingRenderLoop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopCommon.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/TextureDecodeValues.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
enum : int32_t
{
    kEventBeforeReflections = 21,
    kEventAfterReflections = 22,
};
// The fifth target (the baked shadow mask) only when a light bakes one and the device has five targets.
constexpr int32_t kGBufferCount = 5;
constexpr int32_t kGBufferTypes[kGBufferCount] = {10, 11, 12, 13, 16};
constexpr int32_t kDepthNormalsType = 4;
constexpr int32_t kReflectionsType = 14;
constexpr int32_t kDeferredDepthType = 5;
constexpr int32_t kFormatARGB32 = 0;
constexpr int32_t kFormatDepth = 1;
// The depth copy's texture flag.
constexpr uint32_t kRTFlagDepthCopy = 4;
constexpr int32_t kFormatARGB2101010 = 8;
constexpr uint32_t kStencilObject = 128;
constexpr uint32_t kStencilDynamicallyLit = 64;
constexpr uint32_t kStencilVolumeMark = 16;
constexpr int32_t kCullNotForced = -1, kCullOff = 0, kCullFront = 1, kCullBack = 2;

static_assert(sizeof(DeferredRenderPropertyNames::gbuffer) / sizeof(ShaderPropertyName) == kGBufferCount);
DeferredRenderPropertyNames s_DeferredNames;
std::atomic<bool> s_DeferredNamesMade{false};
std::mutex s_DeferredNamesMutex;

void MakeDeferredRenderPropertyNames(void*)
{
    std::lock_guard<std::mutex> lock(s_DeferredNamesMutex);
    if (s_DeferredNamesMade.load(std::memory_order_relaxed))
        return;
    DeferredRenderPropertyNames& n = s_DeferredNames;
    const char* const gbuffer[kGBufferCount] = {
        "_CameraGBufferTexture0", "_CameraGBufferTexture1", "_CameraGBufferTexture2", "_CameraGBufferTexture3", "_CameraGBufferTexture4"};
    for (int32_t i = 0; i < kGBufferCount; ++i)
        ShaderPropertyNameInit(n.gbuffer[i], gbuffer[i]);
    ShaderPropertyNameInit(n.depth, "_CameraDepthTexture");
    ShaderPropertyNameInit(n.lastDepth, "_LastCameraDepthTexture");
    ShaderPropertyNameInit(n.normals, "_CameraNormalsTexture");
    ShaderPropertyNameInit(n.lastNormals, "_LastCameraNormalsTexture");
    ShaderPropertyNameInit(n.lightBuffer, "_LightBuffer");
    ShaderPropertyNameInit(n.lightPos, "_LightPos");
    ShaderPropertyNameInit(n.lightDir, "_LightDir");
    ShaderPropertyNameInit(n.lightColor, "_LightColor");
    ShaderPropertyNameInit(n.lightAsQuad, "_LightAsQuad");
    ShaderPropertyNameInit(n.lightTexture0, "_LightTexture0");
    ShaderPropertyNameInit(n.lightTextureB0, "_LightTextureB0");
    ShaderPropertyNameInit(n.worldToLight, "orvix_WorldToLight");
    ShaderPropertyNameInit(n.srcBlend, "_SrcBlend");
    ShaderPropertyNameInit(n.dstBlend, "_DstBlend");
    ShaderPropertyNameInit(n.stencilNonBackground, "_StencilNonBackground");
    ShaderPropertyNameInit(n.depthNormals, "_CameraDepthNormalsTexture");
    ShaderPropertyNameInit(n.lastDepthNormals, "_LastCameraDepthNormalsTexture");
    ShaderPropertyNameInit(n.reflectionsTexture, "_CameraReflectionsTexture");
    ShaderPropertyNameInit(n.lightmapDecode, "orvix_Lightmap_HDR");
    ShaderPropertyNameInit(n.realtimeLightmapDecode, "orvix_DynamicLightmap_HDR");
    ShaderPropertyNameInit(n.ambient, "orvix_Ambient");
    ShaderPropertyNameInit(n.specCube, "orvix_SpecCube0");
    ShaderPropertyNameInit(n.specCubeHDR, "orvix_SpecCube0_HDR");
    ShaderPropertyNameInit(n.specCubeBoxMin, "orvix_SpecCube0_BoxMin");
    ShaderPropertyNameInit(n.specCubeBoxMax, "orvix_SpecCube0_BoxMax");
    ShaderPropertyNameInit(n.specCubePosition, "orvix_SpecCube0_ProbePosition");
    ShaderPropertyNameInit(n.secondSpecCubePosition, "orvix_SpecCube1_ProbePosition");
    s_DeferredNamesMade.store(true, std::memory_order_release);
}

// Identifiers kept past the registry's clean-up would name nothing, or another name of the next start.
void ForgetDeferredRenderPropertyNames(void*)
{
    std::lock_guard<std::mutex> lock(s_DeferredNamesMutex);
    s_DeferredNamesMade.store(false, std::memory_order_release);
}

RuntimeInitializeAndCleanupRegistrar s_DeferredNamesRegistrar(&MakeDeferredRenderPropertyNames, &ForgetDeferredRenderPropertyNames, -1);

void SetBuiltinVectorNamed(GfxDevice& device, const char* name, const Vector4f& value)
{
    int32_t index = -1;
    if (FindBuiltinVector(name, &index))
        device.SetBuiltinVector(index, Vector4fPacked{value.x, value.y, value.z, value.w});
}

// The loops' hidden materials (see HeldMaterials.h).
int32_t s_DeferredMaterial = 0;
int32_t s_ReflectionsMaterial = 0;
int32_t s_CombineDepthNormalsMaterial = 0;
int32_t s_StencilWriteMaterial = 0;

GfxStencilStateDesc StencilDesc(bool enable, uint8_t read, uint8_t write, uint8_t compare, uint8_t pass, uint8_t fail, uint8_t depthFail)
{
    GfxStencilStateDesc d = {};
    d.stencilEnable = enable ? 1 : 0;
    d.readMask = read;
    d.writeMask = write;
    d.frontFunc = d.backFunc = compare;
    d.frontPass = d.backPass = pass;
    d.frontFail = d.backFail = fail;
    d.frontZFail = d.backZFail = depthFail;
    return d;
}

const DeviceRasterState* RasterState(GfxDevice& device, int32_t cull)
{
    GfxRasterStateDesc d = {};
    d.cullMode = cull;
    d.depthClip = 1;
    return device.CreateRasterState(d);
}

const DeviceDepthState* DepthState(GfxDevice& device, bool write, uint8_t compare)
{
    GfxDepthStateDesc d = {};
    d.depthWrite = write ? 1 : 0;
    d.depthFunc = static_cast<int8_t>(compare);
    return device.CreateDepthState(d);
}

struct DeferredSortJob
{
    dynamic_array<RenderObjectEntry>* entries;
    const RenderNodeQueue* queue;
    bool frontToBack;
    static void Run(void* userData)
    {
        DeferredSortJob& job = *static_cast<DeferredSortJob*>(userData);
        const RenderNodeQueue& queue = *job.queue;
        const bool frontToBack = job.frontToBack;
        std::sort(job.entries->begin(), job.entries->end(),
            [&](const RenderObjectEntry& a, const RenderObjectEntry& b) { return DeferredEntryLess(a, b, queue, frontToBack); });
    }
};

// The loop's state for one call, shared by reference count with the jobs that classify and draw it: the
// creator, every draw scratch and a job still running each hold a reference; the last one destroys it and
// frees it under its label.
struct DeferredRenderLoop : GfxDeviceAsyncCommandArg
{
    // The last release may come on the render thread: nothing it frees may live in a thread's own
    // temporary memory.
    DeferredRenderLoop()
    {
        lighting.baked.set_label(kMemTempJobAlloc);
        lighting.realtime.set_label(kMemTempJobAlloc);
    }
    // Render context: what the jobs read of the camera, read on the main thread before they start.
    const RenderNodeQueue* queue = nullptr;
    const ShaderPropertySheet* globals = nullptr;
    const dynamic_array<ProbeVolumeData>* proxyVolumes = nullptr;
    Matrix4x4f view;
    float shadowDistance = 0.0f;
    // The scene's lightmaps as the draws bind them and their decode values, copied in the G-buffer pass.
    LightmapBindingTables lighting;
    dynamic_array<RenderObjectEntry> entries{kMemTempJobAlloc};
    // Bit 0: the entry goes forward and is not drawn into the G-buffer.
    dynamic_array<uint8_t> entryFlags{kMemTempJobAlloc};
    ShadowReceiverBounds receivers;
    // 1 when a leftover receives shadows within the shadow distance.
    std::atomic<int32_t> receiverFlag{0};
    dynamic_array<RenderObjectEntry>* leftovers = nullptr;
    dynamic_array<int32_t> entryOrder{kMemTempJobAlloc};
    LightLayerStencilTable table;
    LightProbeSnapshot probes;
    // Bit 0 deferred reflections; bit 1 dynamic batching.
    uint8_t flags = 0;
    // Whether each material (ascending ids) draws into the G-buffer, and with which sub-shader of which
    // shader (a replacement render's, or its own shader's other than the active one; null: the active one):
    // materials resolve through the object registry, which only the main thread may use, so they are looked
    // up before the jobs start.
    struct MaterialChoice
    {
        int32_t id = 0;
        bool deferred = false;
        Shader* shader = nullptr;
        int32_t subShader = -1;
    };
    dynamic_array<MaterialChoice> deferredMaterials{kMemTempJobAlloc};

    const MaterialChoice* FindMaterial(int32_t materialID) const
    {
        const auto it = std::lower_bound(deferredMaterials.begin(), deferredMaterials.end(), materialID,
            [](const MaterialChoice& m, int32_t id) { return m.id < id; });
        return it != deferredMaterials.end() && it->id == materialID ? &*it : nullptr;
    }
    bool MaterialIsDeferred(int32_t materialID) const
    {
        const MaterialChoice* m = FindMaterial(materialID);
        return m && m->deferred;
    }
};
enum : uint8_t
{
    kLoopDeferredReflections = 1,
    kLoopDynamicBatching = 2,
};
enum : uint8_t
{
    kEntryLeftover = 1,
};

// A job's argument block: the classification's (the whole list), or one draw job's range.
struct DeferredRenderLoopScratch : GfxDeviceAsyncCommandArg
{
    ~DeferredRenderLoopScratch() override { ReleaseScratch(); }
    // The job is done with the loop.
    void ReleaseScratch() override
    {
        GfxReleaseAsyncCommandArg(loop);
        loop = nullptr;
    }
    ShaderKeywordSet keywords;
    // The job's own copy of the camera's properties, made on the main thread, when the loop has lightmap
    // decode values to draw with: whatever a command buffer left in the camera's, the G-buffer samples the
    // lightmaps as they were made, and nothing the job sets leaks into what draws after it.
    ShaderPropertySheet properties{kMemTempJobAlloc};
    bool ownProperties = false;
    const DeviceStencilState* stencil = nullptr;
    DeferredRenderLoop* loop = nullptr;
    int32_t gbuffer4Mode = 0;
    uint8_t dynamicOnly = 0;
    uint32_t first = 0, end = 0;
};

template<class T>
T* NewAsyncCommandArg()
{
    void* memory = AllocateWithLabel(sizeof(T), 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    T* arg = new (memory) T();
    arg->label = kMemTempJobAlloc;
    return arg;
}

struct DeferredClassifyJob
{
    DeferredRenderLoopScratch* scratch;
    DeferredRenderLoop* loop;
    uint32_t excludedLayers;
    static void Run(void* userData);
};

// Which entries the G-buffer takes; the others go to the leftovers in sorted order.
void DeferredClassifyJob::Run(void* userData)
{
    const DeferredClassifyJob& job = *static_cast<const DeferredClassifyJob*>(userData);
    DeferredRenderLoop& loop = *job.loop;
    const DeferredRenderLoopScratch& scratch = *job.scratch;
    const dynamic_array<RenderObjectEntry>& entries = loop.entries;
    dynamic_array<RenderObjectEntry>& leftovers = *loop.leftovers;
    leftovers.reserve(entries.size());
    loop.entryFlags.resize_uninitialized(entries.size());
    std::fill(loop.entryFlags.begin(), loop.entryFlags.end(), uint8_t(0));
    uint32_t layers = 0;
    bool receiverLeftover = false;
    for (size_t i = scratch.first; i < scratch.end && i < entries.size(); ++i)
    {
        const RenderObjectEntry& e = entries[i];
        const RenderNode& node = loop.queue->GetNode(e.nodeIndex);
        const bool deferred = loop.MaterialIsDeferred(e.materialID);
        // With a main light that lights only dynamic objects, what its lightmaps or probes light draws
        // forward; without a fifth target a lightmapped object's shadow mask cannot be kept.
        const bool statically = Lightmapped(node) || NodeIsProbeLit(loop.probes, node);
        const bool leftover = !deferred || (scratch.dynamicOnly && statically) || (node.lightmapIndex != 0xFFFF && scratch.gbuffer4Mode == 2);
        if (loop.receivers.Add(node, e.viewDepth, loop.view, loop.shadowDistance, leftover) && leftover)
            receiverLeftover = true;
        if (!leftover)
        {
            layers |= 1u << (node.layer & 31u);
            continue;
        }
        leftovers.push_back(e);
        loop.entryFlags[i] = kEntryLeftover;
    }
    loop.receiverFlag.store(receiverLeftover ? 1 : 0, std::memory_order_seq_cst);
    BuildLightLayerStencilTable(loop.table, layers & job.excludedLayers);
}

void BindTargets(int32_t count, RenderTexture* const* textures, RenderTexture* target, uint32_t flags)
{
    RenderSurfaceHandle colors[kGBufferCount];
    RenderTexture* bound[kGBufferCount];
    for (int32_t i = 0; i < count; ++i)
    {
        colors[i] = textures[i] ? textures[i]->GetColorSurface() : RenderSurfaceHandle();
        bound[i] = textures[i];
    }
    SetActiveRenderTargets(count, colors, target ? target->GetDepthSurface() : RenderSurfaceHandle(), bound, 0, -1, 0, flags);
}

// Draws the G-buffer passes of the scratch's range that the classification kept, into the device the job
// records into. Every job starts its caches afresh.
void DeferredGBufferDrawJob(void* scratchData, const void* loopData)
{
    DeferredRenderLoopScratch& scratch = *static_cast<DeferredRenderLoopScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(scratchData));
    const DeferredRenderLoop& loop = *static_cast<const DeferredRenderLoop*>(static_cast<const GfxDeviceAsyncCommandArg*>(loopData));
    GfxDevice& device = *scratch.device;
    const RenderNodeQueue& queue = *loop.queue;
    if (scratch.ownProperties)
    {
        const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
        scratch.properties.SetVector(names.lightmapDecode, loop.lighting.bakedDecode, 0);
        scratch.properties.SetVector(names.realtimeLightmapDecode, loop.lighting.realtimeDecode, 0);
    }
    const ShaderPropertySheet& globals = scratch.ownProperties ? scratch.properties : *loop.globals;
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    const ShaderKeywordsScope keywordsScope(GetDefaultPassContext().keywords, scratch.keywords);
    ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    // With a fifth target the G-buffer keeps each object's baked shadow mask.
    const bool shadowMask = scratch.gbuffer4Mode == 1;
    const DeviceStencilState* stencil = scratch.stencil;
    BatchRenderer batches(queue, device, (loop.flags & kLoopDynamicBatching) != 0, true, GetDefaultPassContext().jobified);
    LightmapSTState lightmapST;
    LightmapSTStateInit(lightmapST, batches);
    LODFadeState lodFade;
    LODFadeStateInit(lodFade, batches);
    ObjectLightingState objectLighting;
    // The loop's snapshot: what the classification saw, and nothing a job may not read.
    ObjectLightingStateInit(objectLighting, batches, loop.proxyVolumes, &loop.probes);
    // The deferred reflections pass lights reflections per pixel instead: every object takes one pair of
    // the built-in black cube, written once.
    const bool objectReflections = (loop.flags & kLoopDeferredReflections) == 0;
    if (!objectReflections)
    {
        ReflectionProbeBlend builtin = {};
        for (ReflectionProbeBlendProbe& probe : builtin.probes)
        {
            probe.textureID = GetBlackCubeTextureID();
            probe.hdr = GetTextureHDRDecodeValues(0, false);
        }
        SetReflectionProbeState(batches, builtin);
    }
    const LightmapBindingData& lightmaps = loop.lighting.data;
    const LightLayerStencilTable& table = loop.table;
    DrawStateKey cached = EmptyDrawStateKey();
    uint32_t cachedStencil = ~0u;
    // The material and pass that last drew without a per-instance layout: its nodes with values of their
    // own draw alone without trying it again.
    int32_t plainMaterial = 0, plainPass = -1;
    const size_t end = std::min<size_t>(scratch.end, loop.entries.size());
    dynamic_array<int32_t> passes(kMemTempAlloc);
    for (size_t i = scratch.first; i < end && materials; ++i)
    {
        if (loop.entryFlags[i] & kEntryLeftover)
            continue;
        const RenderObjectEntry& e = loop.entries[i];
        const RenderNode& node = queue.GetNode(e.nodeIndex);
        if (!node.drawCallback)
            continue;
        // The shader's deferred sub-shader, when it is not the active one, draws through its own passes.
        const DeferredRenderLoop::MaterialChoice* chosen = loop.FindMaterial(e.materialID);
        Shader* shader = chosen ? chosen->shader : nullptr;
        const int32_t subShader = chosen ? chosen->subShader : -1;
        const int32_t count = FindDeferredPasses(e.materialID, shader, subShader, kLightModeDeferred, passes);
        SetNodeLightmapST(lightmapST, node);
        SetLODFade(lodFade, node.lodFade);
        // The fifth target keeps the probe occlusion of probe-lit objects without a lightmap.
        SetNodeObjectLighting(objectLighting, node, shadowMask && node.lightmapIndex == 0xFFFF);
        if (objectReflections)
            SetNodeReflectionProbes(objectLighting.reflections, node);
        const bool statically = Lightmapped(node) || NodeIsProbeLit(objectLighting.probes, node);
        uint32_t reference = statically ? kStencilObject : kStencilObject | kStencilDynamicallyLit;
        if (const int32_t bit = table.bits[node.layer & 31u]; bit >= 0)
            reference |= 1u << bit;
        reference |= static_cast<uint32_t>(device.GetReservedStencilBits());
        // Instances share one set of lightmap and probe values: a lightmapped or probe-lit object keeps its
        // instancing variant but never joins an instanced run, so it is tested without the instancing bit.
        const uint64_t breakTestFlags = statically ? node.batchingFlags & ~uint64_t(2) : node.batchingFlags;
        for (int32_t p = 0; p < count; ++p)
        {
            // A pass the material turned off draws nothing.
            if (materials->forwardPassUsable && !materials->forwardPassUsable(e.materialID, shader, subShader, passes[p], true))
                continue;
            DrawStateKey key = NodeDrawStateKey(e.materialID, passes[p], node);
            key.shader = shader;
            const LightmapIndices indices = {node.lightmapIndex, node.realtimeLightmapIndex};
            const auto drawAlone = [&] {
                batches.Flush();
                SetLODFadeKeyword(keywords, LODFadeMode(node.lodFade));
                BindObjectLightmaps(device, lightmaps, indices, keywords);
                BindObjectShadowMask(device, shadowMask, lightmaps, indices, keywords);
                // Its own values go over the pass: the next node applies its pass again.
                if (shader)
                    batches.DrawSingleShaderPass(
                        e.materialID, shader, subShader, passes[p], globals, e.nodeIndex, e.subsetIndex, stencil, static_cast<int32_t>(reference));
                else
                    batches.DrawSingle(e.materialID, passes[p], globals, e.nodeIndex, e.subsetIndex, stencil, static_cast<int32_t>(reference));
                cached = EmptyDrawStateKey();
            };
            // A node with values of its own joins a run only as an instance, which carries them.
            if (node.propertySheet && (!(node.batchingFlags & 2u) || (e.materialID == plainMaterial && passes[p] == plainPass)))
            {
                drawAlone();
                continue;
            }
            // The stencil reference takes part: objects of other layers or lighting never share a run.
            if (CompareDrawKeysWithStencil(key, reference, cached, cachedStencil) != 0 || !batches.HasValidPass() ||
                batches.BreaksBatch(node, breakTestFlags) != 0)
            {
                batches.Flush();
                cached = key;
                cachedStencil = reference;
                // The key holds the fade sign and the lightmap pair: a run shares its fade variant and lightmaps.
                SetLODFadeKeyword(keywords, LODFadeMode(node.lodFade));
                BindObjectLightmaps(device, lightmaps, indices, keywords);
                BindObjectShadowMask(device, shadowMask, lightmaps, indices, keywords);
                if (shader ? batches.BeginShaderPass(e.materialID, shader, subShader, passes[p], globals, false, node.batchingFlags)
                           : batches.BeginPass(e.materialID, passes[p], globals, false, node.batchingFlags))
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
}

// Splits the kept range over the device's jobs (one unless graphics jobs are on) and draws it through the
// device's asynchronous execution once the classification is done.
void RunGBufferDrawJobs(DeferredRenderLoop& loop, const DeferredRenderLoopScratch& classification, const JobCompletionFence& classified, GfxDevice& device)
{
    const uint32_t n = static_cast<uint32_t>(loop.entries.size());
    const int32_t jobs = std::max(1, device.GetParallelJobCount(static_cast<int32_t>(n)));
    const uint32_t perJob = std::max<uint32_t>(static_cast<uint32_t>(std::max(1, device.GetParallelJobBatchSize())), n / static_cast<uint32_t>(jobs) + 1);
    const DeviceStencilState* stencil = device.CreateStencilState(StencilDesc(true, 0xFF, 0xCF, kCompareAlways, kStencilReplace, kStencilKeep, kStencilKeep));
    dynamic_array<GfxDeviceAsyncCommandArg*> scratches(kMemTempJobAlloc);
    uint32_t start = 0;
    do
    {
        DeferredRenderLoopScratch* scratch = NewAsyncCommandArg<DeferredRenderLoopScratch>();
        scratch->keywords = GetDefaultPassContext().keywords;
        if (loop.lighting.hasDecodeValues)
        {
            scratch->properties = *loop.globals;
            scratch->ownProperties = true;
        }
        scratch->stencil = stencil;
        scratch->gbuffer4Mode = classification.gbuffer4Mode;
        scratch->dynamicOnly = classification.dynamicOnly;
        scratch->first = start;
        scratch->end = std::min(n, start + perJob);
        loop.AddRef();
        scratch->loop = &loop;
        scratches.push_back(scratch);
        start = scratch->end;
    } while (start < n);
    device.ExecuteAsync(static_cast<int32_t>(scratches.size()), &DeferredGBufferDrawJob, scratches.data(), &loop, classified);
    for (GfxDeviceAsyncCommandArg* scratch : scratches)
        device.ReleaseAsyncCommandArg(scratch);
}

// A target drawn flipped (a cubemap's faces) turns a full-screen quad's winding round, and so does an
// inverted projection on a device that leaves the winding to the target flag alone: such a quad is drawn
// without culling. A quad has one side to see, so nothing else changes.
bool QuadWindingTurned(GfxDevice& device) { return device.IsTargetFlipped() || device.GetInvertProjection(); }

// The volumes, boxes and quads bind what the pass just applied reads (its pass result), as mesh nodes do; a
// quad of a pass that reports nothing binds the position and ray it carries.
uint32_t AppliedQuadChannels()
{
    const int32_t channels = GetAppliedPassChannels();
    return channels > 0 ? static_cast<uint32_t>(channels) : 0u;
}
void DrawVolume(GfxDevice& device, Mesh& mesh, const Matrix4x4f& matrix) { DrawMeshWithMatrix(device, mesh, MeshNodeChannels(mesh.GetChannelMask()), matrix, -1); }

// The reflection box and the three light volumes (by light geometry), looked up by name once and then
// resolved from the held id on each use, so that a mesh the resources lack is reported once rather than at
// every light. Another persistent manager gives the resources new ids, and a table registered again may
// hold what the last one lacked: they are then looked up again.
struct HeldMesh
{
    const char* name;
    int32_t id;
    uint32_t generation;
    uint32_t registration;
    bool looked;
};
HeldMesh s_HeldMeshes[] = {{"Cube.fbx", 0, 0, 0, false}, {"pyramid.fbx", 0, 0, 0, false}, {"icosphere.fbx", 0, 0, 0, false}, {"icosahedron.fbx", 0, 0, 0, false}};
constexpr int32_t kHeldReflectionBox = 0;

void LookUpHeldMesh(HeldMesh& held)
{
    // Without a registered table nothing can be found (and nothing is reported): asked for again once there is one.
    if (!GetBuiltinResourceManager().IsRegistered())
    {
        held = HeldMesh{held.name, 0, 0, 0, false};
        return;
    }
    const uint32_t generation = GetPersistentManagerGeneration();
    const uint32_t registration = GetBuiltinResourceManager().GetRegistrationCount();
    if (held.looked && held.generation == generation && held.registration == registration)
        return;
    Mesh* mesh = GetBuiltinResource<Mesh>(held.name);
    held.id = mesh ? mesh->GetInstanceID() : 0;
    held.generation = generation;
    held.registration = registration;
    held.looked = true;
}

Mesh* HeldMeshOf(HeldMesh& held)
{
    LookUpHeldMesh(held);
    return held.id != 0 ? dynamic_object_cast<Mesh>(PPtrGetObject(held.id)) : nullptr;
}

void LoadLightMeshes()
{
    for (int32_t geometry = kDeferredLightPyramid; geometry <= kDeferredLightIcosahedron; ++geometry)
        LookUpHeldMesh(s_HeldMeshes[geometry]);
}

Mesh* LightMesh(int32_t geometry)
{
    if (geometry < kDeferredLightPyramid || geometry > kDeferredLightIcosahedron)
        return nullptr;
    return HeldMeshOf(s_HeldMeshes[geometry]);
}

Material* StencilWriteMaterial() { return HeldMaterialOfShader(s_StencilWriteMaterial, "Hidden/Internal-StencilWrite"); }

// The two-sided depth-fail mark of a volume: only pixels inside it keep bit 16. Writes no colour. False
// when the stencil-writing pass cannot be applied (nothing is then marked).
bool BeginStencilMaskPass(GfxDevice& device, const ShaderPropertySheet& globals, uint32_t readBits, uint32_t referenceBits)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    Material* stencilWrite = StencilWriteMaterial();
    if (!(stencilWrite && materials && materials->setPass(stencilWrite->GetInstanceID(), 0, device, globals)))
        return false;
    GfxBlendStateDesc blend = {};
    for (int32_t t = 0; t < 8; ++t)
    {
        blend.targets[t].writeMask = t == 0 ? 0 : 15;
        blend.targets[t].srcColor = blend.targets[t].srcAlpha = 1;
    }
    device.SetBlendState(device.CreateBlendState(blend));
    device.SetRasterState(RasterState(device, 0));
    device.SetDepthState(DepthState(device, false, kCompareLessEqual));
    device.SetStencilState(device.CreateStencilState(StencilDesc(true, 0xFF, kStencilVolumeMark, readBits ? kCompareNotEqual : kCompareAlways, kStencilKeep,
                               kStencilKeep, kStencilInvert)),
        static_cast<int32_t>(readBits | referenceBits));
    return true;
}

void EndStencilMaskPass(GfxDevice& device)
{
    GfxBlendStateDesc after = {};
    for (GfxBlendTargetDesc& t : after.targets)
    {
        t.writeMask = 15;
        t.srcColor = t.srcAlpha = 1;
    }
    device.SetBlendState(device.CreateBlendState(after));
}

// The scene's ambient SH as full-screen passes read it.
void SetAmbientSH(GfxDevice& device, const SphericalHarmonicsL2& sh)
{
    static const char* const kNames[kSHShaderConstantCount] = {"orvix_SHAr", "orvix_SHAg", "orvix_SHAb", "orvix_SHBr", "orvix_SHBg", "orvix_SHBb", "orvix_SHC"};
    Vector4f constants[kSHShaderConstantCount];
    SHToShaderConstants(sh, constants);
    for (int32_t i = 0; i < kSHShaderConstantCount; ++i)
        SetBuiltinVectorNamed(device, kNames[i], constants[i]);
}

void DrawLightGeometry(GfxDevice& device, Camera& camera, const DeferredLight& light, int32_t geometry)
{
    if (geometry == kDeferredLightQuad)
    {
        // In single-pass stereo each eye gets its own quad over its own rectangle of the light.
        const float distance = camera.GetNearClipPlane() * 1.001f;
        if (device.GetSinglePassStereo() != 0)
        {
            DrawFrustumQuad(device, camera, light.screenRect, distance, AppliedQuadChannels(), 0);
            DrawFrustumQuad(device, camera, light.rightEyeScreenRect, distance, AppliedQuadChannels(), 1);
        }
        else
            DrawFrustumQuad(device, camera, light.screenRect, distance, AppliedQuadChannels());
        return;
    }
    Mesh* mesh = LightMesh(geometry);
    if (mesh == nullptr)
        return;
    Matrix4x4f matrix;
    if (geometry == kDeferredLightPyramid)
    {
        const float c = light.spotCotangent != 0.0f ? light.spotCotangent : 1.0f;
        Matrix4x4f scale;
        Matrix4x4SetScale(scale, Vector3f(light.range / c, light.range / c, light.range));
        matrix = MultiplyMatrices(light.localToWorld, scale);
    }
    else
    {
        Matrix4x4SetScale(matrix, Vector3f(light.range, light.range, light.range));
        matrix.Get(0, 3) = light.localToWorld.Get(0, 3);
        matrix.Get(1, 3) = light.localToWorld.Get(1, 3);
        matrix.Get(2, 3) = light.localToWorld.Get(2, 3);
    }
    DrawVolume(device, *mesh, matrix);
}

} // namespace

int32_t FindDeferredPasses(int32_t materialID, Shader* shader, int32_t subShader, int32_t lightMode, dynamic_array<int32_t>& passes)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    const RenderReplacementOps* shaders = GetRenderReplacementOps();
    if (shader ? shaders == nullptr || shaders->findShaderPasses == nullptr : materials == nullptr || materials->findPasses == nullptr)
        return 0;
    if (passes.size() < static_cast<size_t>(kMaxPassesPerEntry))
        passes.resize_uninitialized(kMaxPassesPerEntry);
    for (;;)
    {
        const int32_t room = static_cast<int32_t>(passes.size());
        const int32_t count = shader ? shaders->findShaderPasses(shader, subShader, lightMode, passes.data(), room)
                                     : materials->findPasses(materialID, lightMode, passes.data(), room);
        if (count < room)
            return count;
        passes.resize_uninitialized(passes.size() * 2);
    }
}

void DrawDeferredLight(Camera& camera, const DeferredLight& light, Material& material, int32_t passIndex, bool setBlend, RenderTexture* lightTarget,
    RenderTexture* target, const LightLayerStencilTable& table, bool hdr, GfxDevice& device, ShaderPropertySheet& globals, uint32_t stencilBits,
    bool valuesOnMaterial, DeferredLightBakeRule rule)
{
    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
    const DeferredLightingOps* lighting = GetDeferredLightingOps();
    // However the draw ends, lighting may take back what it made for this light.
    struct FinishLight
    {
        const DeferredLightingOps* lighting;
        const DeferredLight& light;
        ~FinishLight()
        {
            if (lighting && lighting->finishLight)
                lighting->finishLight(light);
        }
    } finish{lighting, light};
    ShaderPassContext& context = GetDefaultPassContext();
    if (lighting && lighting->setupLight)
        lighting->setupLight(light, context.keywords);
    // A built-in matrix: programs read it from the device's built-in values, not from the sheets. Area
    // lights have no light space: the matrix stays as it was.
    if (light.type >= 0 && light.type <= 2)
    {
        const Matrix4x4f worldToLight = DeferredWorldToLight(light);
        globals.SetMatrix(names.worldToLight, worldToLight, 0);
        static const int32_t worldToLightIndex = [] {
            int32_t index = -1;
            return FindBuiltinMatrix("orvix_WorldToLight", &index) ? index : -1;
        }();
        if (worldToLightIndex >= 0)
            device.SetBuiltinMatrix(worldToLightIndex, worldToLight);
    }
    // Set for every light, an empty cookie too: the material would otherwise keep the last light's. The
    // falloff ramp goes on the material as well, where its own default would hide the global one.
    MaterialSetTexture(material, names.lightTexture0, light.cookie);
    MaterialSetTexture(material, names.lightTextureB0, GetBuiltinTextureSecondary());
    DeferredLightDraw draw = ChooseDeferredLightDraw(light, table, rule);
    const bool asQuad = draw.geometry == kDeferredLightQuad;
    const Vector3f position = light.localToWorld.GetPosition();
    const Vector3f direction = light.localToWorld.GetAxisZ();
    const float r = light.range > 0.0f ? light.range : 1.0f;
    const Vector4f lightPos(position.x, position.y, position.z, 1.0f / (r * r)), lightDir(direction.x, direction.y, direction.z, 0.0f);
    if (valuesOnMaterial)
    {
        MaterialSetFloat(material, names.lightAsQuad, asQuad ? 1.0f : 0.0f);
        MaterialSetSheetVector(material, names.lightPos, lightPos);
        MaterialSetSheetVector(material, names.lightDir, lightDir);
        MaterialSetSheetVector(material, names.lightColor, light.color);
    }
    else
    {
        globals.SetFloat(names.lightAsQuad, 0, asQuad ? 1.0f : 0.0f);
        globals.SetVector(names.lightPos, lightPos, 0);
        globals.SetVector(names.lightDir, lightDir, 0);
        globals.SetVector(names.lightColor, light.color, 0);
    }
    if (lighting && lighting->setupShadows)
    {
        // The light's own values are in place for its map and its shadow events. A map drawn for the light
        // (or its mask) leaves the target, viewport and matrices elsewhere.
        const RectInt viewport = device.GetViewport();
        DeviceMatrixState matrices(device);
        lighting->setupShadows(camera, light, material, context.keywords);
        device.SetViewport(viewport);
        device.SetUserBackfaceMode(false);
    }
    // Every light fades its realtime shadows out with distance; one that bakes part of its lighting fades
    // towards its baked shadows instead.
    Vector4f fadeCentre, fade;
    if (lighting && lighting->getShadowFade && lighting->getShadowFade(&fadeCentre, &fade))
    {
        const bool baked = rule == kLegacyDeferredBakeRule ? light.bakedLighting == 1 : light.bakedLighting != 0;
        SetBuiltinVectorNamed(device, "orvix_LightmapFade", Vector4f(fade.x, fade.y, baked ? fade.z : 0.0f, baked ? fade.w : 0.0f));
        SetBuiltinVectorNamed(device, "_LightShadowData", Vector4f(1.0f - light.shadowStrength, fade.y, baked ? 0.0f : fade.z, baked ? 0.0f : fade.w));
    }
    if (lightTarget)
    {
        // Bound again only when something else was (a shadow map, its mask): a tiled device would store and
        // reload the light target at every light. Jobified passes cannot see what is bound.
        RenderSurfaceHandle color = lightTarget->GetColorSurface();
        const RenderSurfaceHandle depth = target ? target->GetDepthSurface() : RenderSurfaceHandle();
        if (context.jobified || device.GetActiveRenderColorSurface(0) != color || device.GetActiveRenderDepthSurface() != (depth ? depth : device.GetBackBufferDepthSurface()))
        {
            RenderTexture* textures[1] = {lightTarget};
            SetActiveRenderTargets(1, &color, depth, textures, 0, -1, 0, kRTSwitchKeepViewport);
        }
    }
    // Culling is left unforced when the light is done, however its draw ends.
    struct UnforcedCull
    {
        GfxDevice& device;
        ~UnforcedCull() { device.SetForceCullMode(kCullNotForced); }
    } unforced{device};
    if (asQuad && QuadWindingTurned(device))
        device.SetForceCullMode(kCullOff);
    DeviceViewProjectionState saved(device);
    if (asQuad)
        LoadOrthoMatrix(device, 0.0f, camera.GetFarClipPlane());
    const uint32_t readBits = LightStencilReadBits(light.cullingMask, table);
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (draw.stencilPrePass && !BeginStencilMaskPass(device, globals, readBits, kStencilObject | kStencilDynamicallyLit | stencilBits))
    {
        // Without the stencil-writing pass the volume is tested in one pass, from outside: the lighting
        // draw must not look for a mark nothing wrote.
        draw.stencilPrePass = false;
        draw.stencilReference &= ~kStencilVolumeMark;
        draw.stencilReadMask &= ~kStencilVolumeMark;
    }
    else if (draw.stencilPrePass)
    {
        DrawLightGeometry(device, camera, light, draw.geometry);
        EndStencilMaskPass(device);
    }
    if (setBlend)
    {
        // Added over HDR light; multiplied into the LDR light target.
        MaterialSetFloat(material, names.srcBlend, hdr ? 1.0f : 2.0f);
        MaterialSetFloat(material, names.dstBlend, hdr ? 1.0f : 0.0f);
    }
    if (!materials || !materials->setPass(material.GetInstanceID(), passIndex, device, globals))
        return;
    device.SetStencilState(device.CreateStencilState(StencilDesc(true, static_cast<uint8_t>(draw.stencilReadMask), draw.stencilPrePass ? kStencilVolumeMark : 0xFF,
                               kCompareEqual, draw.stencilPrePass ? kStencilZero : kStencilKeep, draw.stencilPrePass ? kStencilZero : kStencilKeep,
                               draw.stencilPrePass ? kStencilZero : kStencilKeep)),
        static_cast<int32_t>(draw.stencilReference | stencilBits));
    device.SetRasterState(RasterState(device, draw.cullMode));
    device.SetDepthState(DepthState(device, false, static_cast<uint8_t>(draw.depthCompare)));
    DrawLightGeometry(device, camera, light, draw.geometry);
}

void LoadDeferredLightMeshes() { LoadLightMeshes(); }

bool ShadowReceiverBounds::Add(const RenderNode& node, float viewDepth, const Matrix4x4f& view, float shadowDistance, bool leftover)
{
    if (!node.rendererFlags.receiveShadows)
        return false;
    const Vector3f axis(view.Get(2, 0), view.Get(2, 1), view.Get(2, 2));
    const Vector3f& x = node.worldBounds.m_Extent;
    if (viewDepth - (std::fabs(axis.x) * x.x + std::fabs(axis.y) * x.y + std::fabs(axis.z) * x.z) > shadowDistance)
        return false;
    if (!grown)
        bounds = node.worldBounds;
    else
    {
        const Vector3f lo = Min(bounds.GetMin(), node.worldBounds.GetMin()), hi = Max(bounds.GetMax(), node.worldBounds.GetMax());
        bounds = AABB((lo + hi) * 0.5f, (hi - lo) * 0.5f);
    }
    grown = true;
    leftovers = leftovers || leftover;
    return true;
}

const AABB* ShadowReceiverBounds::Padded(AABB& out) const
{
    if (!grown)
        return nullptr;
    out = AABB(bounds.m_Center, bounds.m_Extent + Vector3f(0.01f, 0.01f, 0.01f));
    return &out;
}

int32_t DeferredGBuffer4Mode(const DeferredLight* lights, int32_t count, int32_t simultaneousTargets)
{
    for (int32_t i = 0; i < count; ++i)
        if (lights[i].bakesShadowMask)
            return simultaneousTargets >= 5 ? 1 : 2;
    return 0;
}

void BuildLightLayerStencilTable(LightLayerStencilTable& table, uint32_t mask)
{
    table.mask = mask;
    table.count = 0;
    for (int32_t layer = 0; layer < 32; ++layer)
    {
        table.bits[layer] = -1;
        if ((mask >> layer) & 1u)
        {
            if (table.count <= 3)
                table.bits[layer] = 3 - table.count;
            ++table.count;
        }
    }
}

uint32_t CombineLightCullingMasks(const uint32_t* cullingMasks, int32_t count)
{
    uint32_t all = ~0u;
    bool any = false;
    for (int32_t i = 0; i < count; ++i)
        if (cullingMasks[i] != 0)
        {
            all &= cullingMasks[i];
            any = true;
        }
    return any ? ~all : 0u;
}

uint32_t LightStencilReadBits(uint32_t cullingMask, const LightLayerStencilTable& table)
{
    if (cullingMask == ~0u)
        return 0;
    uint32_t bits = 0;
    for (int32_t layer = 0; layer < 32; ++layer)
        if (!((cullingMask >> layer) & 1u) && table.bits[layer] >= 0)
            bits |= 1u << table.bits[layer];
    return bits;
}

bool DeferredEntryLess(const RenderObjectEntry& a, const RenderObjectEntry& b, const RenderNodeQueue& queue, bool frontToBack)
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
            return static_cast<int32_t>(na.customValue) < static_cast<int32_t>(nb.customValue);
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
    return a.sortDistance > b.sortDistance;
}

DeferredLightDraw ChooseDeferredLightDraw(const DeferredLight& light, const LightLayerStencilTable& table, DeferredLightBakeRule rule)
{
    DeferredLightDraw draw;
    const bool volumeType = light.type == 0 || light.type == 2;
    const bool asQuad = (light.intersectsNear && light.intersectsFar) || !volumeType;
    if (asQuad)
        draw.geometry = kDeferredLightQuad;
    else if (light.type == 0)
        draw.geometry = kDeferredLightPyramid;
    else
        draw.geometry = light.screenRect.height > 0.25f ? kDeferredLightIcosphere : kDeferredLightIcosahedron;
    const bool marked = rule == kLegacyDeferredBakeRule ? light.bakedLighting != 2 : light.bakedLighting == 0;
    draw.stencilPrePass = !light.intersectsNear && !light.intersectsFar && marked && volumeType;
    // A volume around the camera is lit from inside: its back faces, where the scene is in front of them.
    const bool inside = light.intersectsNear && !light.intersectsFar && volumeType;
    draw.cullMode = inside ? kCullFront : kCullBack;
    draw.depthCompare = inside ? kCompareGreater : kCompareLessEqual;
    const uint32_t readBits = LightStencilReadBits(light.cullingMask, table);
    draw.stencilReference = kStencilObject | (light.bakedLighting == 1 ? kStencilDynamicallyLit : 0u) | (draw.stencilPrePass ? kStencilVolumeMark : 0u);
    draw.stencilReadMask = readBits | draw.stencilReference;
    return draw;
}

Matrix4x4f DeferredWorldToLight(const DeferredLight& light)
{
    const Matrix4x4f& w = light.worldToLight;
    if (light.type == 2)
        return w;
    Matrix4x4f offset;
    Matrix4x4SetTranslate(offset, Vector3f(0.5f, 0.5f, 0.0f));
    if (light.type == 1)
    {
        const float size = light.cookieSize != 0.0f ? light.cookieSize : 1.0f;
        Matrix4x4f scale;
        Matrix4x4SetScale(scale, Vector3f(1.0f / size, 1.0f / size, 0.0f));
        return MultiplyMatrices(offset, MultiplyMatrices(scale, w));
    }
    if (light.type == 0)
    {
        const float c = light.spotCotangent;
        Matrix4x4f perspective = {};
        memset(perspective.m_Data, 0, sizeof(perspective.m_Data));
        perspective.Get(0, 0) = c;
        perspective.Get(1, 1) = c;
        perspective.Get(2, 2) = -1.0f;
        perspective.Get(3, 2) = -1.0f;
        Matrix4x4f scale;
        Matrix4x4SetScale(scale, Vector3f(-0.5f, -0.5f, 1.0f));
        return MultiplyMatrices(offset, MultiplyMatrices(scale, MultiplyMatrices(perspective, w)));
    }
    return w;
}

Vector4f DeferredAmbientValue(const Vector4f& ambient, bool linear)
{
    if (!linear)
        return ambient;
    auto toLinear = [](float c) {
        if (c <= 0.04045f)
            return c / 12.92f;
        if (c < 1.0f)
            return std::pow((c + 0.055f) / 1.055f, 2.4f);
        return c == 1.0f ? 1.0f : std::pow(c, 2.2f);
    };
    return Vector4f(toLinear(ambient.x), toLinear(ambient.y), toLinear(ambient.z), ambient.w);
}

void SetDeferredAmbient(GfxDevice& device, ShaderPropertySheet& globals)
{
    const DeferredLightingOps* lighting = GetDeferredLightingOps();
    if (lighting == nullptr || lighting->getAmbient == nullptr)
        return;
    const Vector4f ambient = DeferredAmbientValue(lighting->getAmbient(), GetActiveColorSpace() == 1);
    globals.SetVector(GetDeferredRenderPropertyNames().ambient, ambient, 0);
    // A built-in name: programs take it from the device's store, never from a sheet.
    SetBuiltinVectorNamed(device, "orvix_Ambient", ambient);
}

void SortDeferredReflectionProbes(dynamic_array<DeferredReflectionProbe>& probes)
{
    std::stable_sort(probes.begin(), probes.end(), [](const DeferredReflectionProbe& a, const DeferredReflectionProbe& b) {
        if (a.importance != b.importance)
            return a.importance < b.importance;
        return SqrMagnitude(a.box.m_Extent) > SqrMagnitude(b.box.m_Extent);
    });
}

namespace
{
Vector3f BoxScale(const DeferredReflectionProbe& probe)
{
    const Vector3f& e = probe.box.m_Extent;
    const float b = probe.blendDistance;
    return Vector3f(2 * (e.x + b), 2 * (e.y + b), 2 * (e.z + b));
}

// The cube and its values are built-in names: programs read them from the device's store alone (where the
// G-buffer's objects left the built-in black cube), so they go there as well as into the globals.
void SetReflectionValues(GfxDevice& device, ShaderPropertySheet& globals, Texture* texture, const Vector4f& hdr, const Vector3f& boxMin,
    const Vector3f& boxMax, const Vector4f& position, const Vector4f& secondPosition)
{
    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
    int32_t id = 0, dimension = kTexDimCube;
    if (texture)
    {
        id = static_cast<int32_t>(texture->GetTextureID());
        dimension = texture->GetDimension();
    }
    else
        id = static_cast<int32_t>(GetDefaultTextureIDForDimension(kTexDimCube));
    if (id != 0)
    {
        globals.SetTextureId(names.specCube, id, dimension, 0);
        int32_t builtin = -1;
        if (FindBuiltinTexture("orvix_SpecCube0", &builtin))
            device.SetBuiltinTexture(builtin, id, dimension);
    }
    const struct
    {
        ShaderPropertyName name;
        const char* builtin;
        Vector4f value;
    } values[] = {
        {names.specCubeHDR, "orvix_SpecCube0_HDR", hdr},
        {names.specCubeBoxMin, "orvix_SpecCube0_BoxMin", Vector4f(boxMin.x, boxMin.y, boxMin.z, 1)},
        {names.specCubeBoxMax, "orvix_SpecCube0_BoxMax", Vector4f(boxMax.x, boxMax.y, boxMax.z, 1)},
        {names.specCubePosition, "orvix_SpecCube0_ProbePosition", position},
        {names.secondSpecCubePosition, "orvix_SpecCube1_ProbePosition", secondPosition},
    };
    for (const auto& v : values)
    {
        globals.SetVector(v.name, v.value, 0);
        SetBuiltinVectorNamed(device, v.builtin, v.value);
    }
}

Vector3f ViewDirection(Camera& camera)
{
    Vector3f d = -camera.GetCameraToWorldMatrix().GetAxisZ();
    const float length = Magnitude(d);
    return length < 1e-5f ? Vector3f(0, 0, 0) : d / length;
}
} // namespace

ReflectionProbeDraw ChooseReflectionProbeDraw(const DeferredReflectionProbe& probe, const Vector3f& cameraPosition, const Vector3f& viewDirection,
    float nearPlane, float farPlane)
{
    const float s = Magnitude(BoxScale(probe));
    const float k = Dot(probe.box.m_Center - cameraPosition, viewDirection);
    const bool crossesFar = farPlane * 0.999f <= k + s;
    const bool crossesNear = nearPlane * 1.001f >= k - s;
    ReflectionProbeDraw draw;
    draw.asQuad = crossesFar && crossesNear;
    draw.crossesNear = crossesNear;
    draw.stencilPrePass = !crossesFar && !crossesNear;
    return draw;
}

RenderTexture* RenderDeferredReflections(Camera& camera, CameraStackState& stack, RenderTexture* target, Material& material, RenderNodeQueue& queue,
    GfxDevice& device, ShaderPropertySheet& globals)
{
    const int32_t width = target ? target->GetWidth() : static_cast<int32_t>(camera.GetRenderTargetSize().x);
    const int32_t height = target ? target->GetHeight() : static_cast<int32_t>(camera.GetRenderTargetSize().y);
    // The camera's own intermediate format for its HDR state, whatever the target it renders into holds.
    RenderTexture* reflections = stack.GetTemporaryBuiltinRenderTexture(kReflectionsType, width, height, kDepthFormatNone,
        CameraGetIntermediateColorFormat(camera.m_UsingHDR, 0, 0), 0, 0, 1);
    if (reflections == nullptr || !reflections->Create())
        return nullptr;
    reflections->SetName("Deferred Reflections");
    reflections->SetFilterMode(0);
    RenderSurfaceHandle color = reflections->GetColorSurface();
    RenderTexture* textures[1] = {reflections};
    SetActiveRenderTargets(1, &color, target ? target->GetDepthSurface() : RenderSurfaceHandle(), textures, 0, -1, 0, kRTSwitchKeepViewport);
    device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    ShaderPassContext& context = GetDefaultPassContext();
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeReflections, ~0u, context, globals, queue);

    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
    const float n = camera.GetNearClipPlane(), f = camera.GetFarClipPlane();
    const Vector3f position = camera.GetPosition();
    const Vector3f direction = ViewDirection(camera);
    const DeviceRasterState* inside = RasterState(device, kCullFront);
    const DeviceDepthState* insideDepth = DepthState(device, false, kCompareGreater);
    const DeviceDepthState* always = DepthState(device, false, kCompareAlways);
    const DeviceStencilState* noStencil = device.CreateStencilState(StencilDesc(false, 0xFF, 0xFF, kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep));
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    const DeferredReflectionOps* probes = GetDeferredReflectionOps();
    const float inf = std::numeric_limits<float>::infinity();
    // Looked up with the states, probes or not: a box the resources lack is reported when reflections first draw.
    Mesh* cube = HeldMeshOf(s_HeldMeshes[kHeldReflectionBox]);

    // The default reflection over everything that drew (stencil bit 7); without one the built-in default
    // cube stands bound and nothing is drawn.
    Vector4f defaultHDR(1, 1, 0, 0);
    Texture* defaultTexture = probes && probes->getDefaultReflection ? probes->getDefaultReflection(&defaultHDR) : nullptr;
    SetReflectionValues(device, globals, defaultTexture, defaultHDR, Vector3f(-inf, -inf, -inf), Vector3f(inf, inf, inf), Vector4f(0, 0, 0, 0), Vector4f(0, 0, 0, 1));
    globals.SetFloat(names.lightAsQuad, 0, 1.0f);
    MaterialSetFloat(material, names.srcBlend, 1.0f);
    MaterialSetFloat(material, names.dstBlend, 0.0f);
    {
        LightProbeSnapshot snapshot;
        TakeCurrentLightProbeSnapshot(snapshot);
        SetAmbientSH(device, snapshot.ambientSH);
    }
    if (defaultTexture && materials)
    {
        DeviceViewProjectionState saved(device);
        LoadOrthoMatrix(device, 0.0f, f);
        if (materials->setPass(material.GetInstanceID(), 0, device, globals))
        {
            device.SetDepthState(always);
            device.SetStencilState(device.CreateStencilState(StencilDesc(true, 0x80, 0xFF, kCompareEqual, kStencilKeep, kStencilKeep, kStencilKeep)), 128);
            DrawFrustumQuadPerEye(device, camera, Rectf(0, 0, 1, 1), n * 1.001f, AppliedQuadChannels());
        }
    }

    dynamic_array<DeferredReflectionProbe> active(kMemTempAlloc);
    if (probes && probes->getActiveProbes)
    {
        const DeferredReflectionProbe* list = nullptr;
        const int32_t count = probes->getActiveProbes(&list);
        for (int32_t i = 0; i < count; ++i)
            active.push_back(list[i]);
    }
    SortDeferredReflectionProbes(active);
    MaterialSetFloat(material, names.srcBlend, 5.0f);
    MaterialSetFloat(material, names.dstBlend, 10.0f);
    for (const DeferredReflectionProbe& probe : active)
    {
        DeviceViewProjectionState saved(device);
        const Vector3f& c = probe.box.m_Center;
        const Vector3f& e = probe.box.m_Extent;
        Matrix4x4f box;
        Matrix4x4SetScale(box, BoxScale(probe));
        box.Get(0, 3) = c.x;
        box.Get(1, 3) = c.y;
        box.Get(2, 3) = c.z;
        SetReflectionValues(device, globals, probe.texture, probe.hdr, c - e, c + e,
            Vector4f(probe.position.x, probe.position.y, probe.position.z, probe.boxProjection ? 1.0f : 0.0f),
            Vector4f(0, 0, 0, std::max(probe.blendDistance, 0.001f)));
        const ReflectionProbeDraw draw = ChooseReflectionProbeDraw(probe, position, direction, n, f);
        globals.SetFloat(names.lightAsQuad, 0, draw.asQuad ? 1.0f : 0.0f);
        const bool marked = draw.stencilPrePass && cube && BeginStencilMaskPass(device, globals, 0, 128u);
        if (marked)
        {
            DrawVolume(device, *cube, box);
            EndStencilMaskPass(device);
        }
        if (!materials || !materials->setPass(material.GetInstanceID(), 0, device, globals))
            continue;
        if (draw.asQuad)
        {
            if (QuadWindingTurned(device))
                device.SetForceCullMode(kCullOff);
            LoadOrthoMatrix(device, 0.0f, f);
            DrawFrustumQuadPerEye(device, camera, Rectf(0, 0, 1, 1), n * 1.001f, AppliedQuadChannels());
            device.SetForceCullMode(kCullNotForced);
            continue;
        }
        if (draw.crossesNear)
        {
            device.SetRasterState(inside);
            device.SetDepthState(insideDepth);
        }
        device.SetStencilState(device.CreateStencilState(marked ? StencilDesc(true, 0x90, 0x10, kCompareEqual, kStencilZero, kStencilZero, kStencilZero)
                                                                : StencilDesc(true, 0x80, 0xFF, kCompareEqual, kStencilKeep, kStencilKeep, kStencilKeep)),
            marked ? 144 : 128);
        if (cube)
            DrawVolume(device, *cube, box);
    }
    device.SetStencilState(noStencil, 0);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterReflections, ~0u, context, globals, queue);
    return reflections;
}

void CompositeDeferredReflections(Camera& camera, RenderTexture* reflections, RenderTexture* lightTarget, Material& material, bool hdr,
    GfxDevice& device, ShaderPropertySheet& globals)
{
    if (reflections == nullptr || MaterialGetPassCount(material) < 2)
        return;
    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();
    MaterialSetFloat(material, names.srcBlend, hdr ? 1.0f : 2.0f);
    MaterialSetFloat(material, names.dstBlend, hdr ? 1.0f : 0.0f);
    reflections->SetProperty(names.reflectionsTexture, globals);
    globals.SetFloat(names.lightAsQuad, 0, 1.0f);
    if (lightTarget)
        RenderTextureSetActive(lightTarget, 0, -1, 0, kRTSwitchKeepViewport);
    DeviceViewProjectionState saved(device);
    LoadOrthoMatrix(device, 0.0f, camera.GetFarClipPlane());
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (materials && materials->setPass(material.GetInstanceID(), 1, device, globals))
        DrawFrustumQuadPerEye(device, camera, Rectf(0, 0, 1, 1), camera.GetNearClipPlane() * 1.001f, AppliedQuadChannels());
}

RenderTexture* ResolveDeferredDepth(GfxDevice& device, CameraStackState& stack, RenderTexture* target)
{
    // Only the OpenGL kinds copy depth into a texture; elsewhere the target's depth is read directly.
    if (device.GetRenderer() != kGfxRendererOpenGLES3 && device.GetRenderer() != kGfxRendererOpenGLES31)
        return nullptr;
    RenderTexture* copy = stack.GetTemporaryBuiltinRenderTexture(kDeferredDepthType, -1, -1, target ? target->GetDepthFormat() : kDepthFormat24Stencil,
        kFormatDepth, kRTFlagDepthCopy, 1, 1);
    if (copy == nullptr)
        return nullptr;
    copy->SetName("Deferred Depth");
    copy->SetFilterMode(0);
    if (!copy->Create())
        return nullptr;
    device.ResolveDepthIntoTexture(copy->GetColorSurface(), copy->GetDepthSurface());
    return copy;
}

RenderTexture* CombineDepthNormals(CameraStackState& stack, GfxDevice& device, ShaderPropertySheet& globals)
{
    Material* combine = HeldMaterialOfShader(s_CombineDepthNormalsMaterial, "Hidden/Internal-CombineDepthNormals");
    if (combine == nullptr)
        return nullptr;
    RenderTexture* texture = stack.GetTemporaryBuiltinRenderTexture(kDepthNormalsType, -1, -1, kDepthFormatNone, kFormatARGB32, 0, 1, 1);
    if (texture == nullptr)
        return nullptr;
    texture->SetName("Camera DepthNormals");
    texture->SetFilterMode(0);
    if (!RenderTextureSetActive(texture, 0, -1, 0, 0))
        return nullptr;
    device.Clear(kGfxClearAll, ColorRGBA(0.5f, 0.5f, 1, 1), 1.0f, 0);
    GraphicsBlitWithMaterial(GetDefaultPassContext(), nullptr, texture, 0, *combine, 0, 0, -1, Vector2f(1, 1), Vector2f(0, 0));
    texture->SetProperty(GetDeferredRenderPropertyNames().depthNormals, globals);
    texture->SetProperty(GetDeferredRenderPropertyNames().lastDepthNormals, globals);
    return texture;
}

void RenderLeftoverDepth(Camera& camera, RenderTexture* target, const dynamic_array<RenderObjectEntry>& leftovers, const RenderNodeQueue& queue,
    RenderTexture* colorTarget, bool allObjects, GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared)
{
    if (leftovers.empty())
        return;
    dynamic_array<RenderObjectEntry> drawn(kMemTempAlloc);
    if (!allObjects)
    {
        const RenderMaterialOps* materials = GetRenderMaterialOps();
        for (const RenderObjectEntry& e : leftovers)
        {
            int32_t pass = -1;
            if (queue.GetNode(e.nodeIndex).rendererFlags.receiveShadows && materials && materials->findPasses(e.materialID, kLightModeShadowCaster, &pass, 1) > 0)
                drawn.push_back(e);
        }
        if (drawn.empty())
            return;
    }
    RenderSurfaceHandle color = colorTarget ? colorTarget->GetColorSurface() : RenderSurfaceHandle();
    RenderTexture* textures[1] = {colorTarget};
    SetActiveRenderTargets(1, &color, target ? target->GetDepthSurface() : RenderSurfaceHandle(), textures, 0, -1, 0, kRTSwitchKeepViewport);
    const bool bias = GetGraphicsCaps().needsLeftoverDepthBias != 0;
    if (bias)
        device.SetGlobalDepthBias(1.0f, 0.0f);
    RenderDepthPassForEntries(allObjects ? leftovers : drawn, queue, ReplacementRecord(), 0, camera.GetWorldToCameraMatrix(), device, globals, shared);
    if (bias)
        device.SetGlobalDepthBias(0.0f, 0.0f);
}

void RunDeferredShadingLoop(Camera& camera, CameraStackState& stack, RenderTexture* target, CullingResults& results,
    const dynamic_array<RenderObjectEntry>& opaque, dynamic_array<RenderObjectEntry>& leftovers, GfxDevice& device, ShaderPropertySheet& globals,
    DeferredOutputs& outputs)
{
    outputs = DeferredOutputs();
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet savedKeywords = context.keywords;
    // Mode 0 switches the lighting shader off before it is looked at.
    Material* material = GraphicsSettingsExists() && GetGraphicsSettings().m_Deferred.m_Mode != 0
        ? HeldBuiltinShaderMaterial(&GraphicsSettings::m_Deferred, s_DeferredMaterial, 2)
        : nullptr;
    if (material == nullptr || MaterialGetPassCount(*material) < 2)
    {
        // Without the lighting shader nothing could light the G-buffer: every object is drawn forward
        // rather than not at all.
        leftovers.assign(opaque.begin(), opaque.end());
        return;
    }
    const RenderNodeQueue& queue = results.GetQueue();
    const DeferredRenderPropertyNames& names = GetDeferredRenderPropertyNames();

    DeferredRenderLoop& loop = *NewAsyncCommandArg<DeferredRenderLoop>();
    const Matrix4x4f& view = camera.GetWorldToCameraMatrix();
    loop.queue = &queue;
    loop.globals = &globals;
    loop.view = view;
    loop.shadowDistance = QualitySettingsGetShadowDistance();
    const BuildSettings* build = GetBuildSettingsPtr();
    const bool dynamicBatching = (build == nullptr || build->enableDynamicBatching) && !context.jobified;
    loop.flags = dynamicBatching ? kLoopDynamicBatching : 0;
    loop.entries.assign(opaque.begin(), opaque.end());
    loop.entryOrder.resize_uninitialized(opaque.size());
    for (size_t i = 0; i < opaque.size(); ++i)
        loop.entryOrder[i] = static_cast<int32_t>(i);
    if (const RenderMaterialOps* materials = GetRenderMaterialOps())
    {
        for (const RenderObjectEntry& e : opaque)
        {
            // A replacement render gives each material one sub-shader of the replacement shader.
            DeferredRenderLoop::MaterialChoice m;
            m.id = e.materialID;
            m.shader = EntryChosenShader(e);
            m.subShader = m.shader ? e.subShaderIndex : -1;
            loop.deferredMaterials.push_back(m);
        }
        std::sort(loop.deferredMaterials.begin(), loop.deferredMaterials.end(),
            [](const DeferredRenderLoop::MaterialChoice& a, const DeferredRenderLoop::MaterialChoice& b) { return a.id < b.id; });
        loop.deferredMaterials.erase(std::unique(loop.deferredMaterials.begin(), loop.deferredMaterials.end(),
                                         [](const DeferredRenderLoop::MaterialChoice& a, const DeferredRenderLoop::MaterialChoice& b) { return a.id == b.id; }),
            loop.deferredMaterials.end());
        const RenderReplacementOps* shaderPasses = GetRenderReplacementOps();
        for (DeferredRenderLoop::MaterialChoice& m : loop.deferredMaterials)
        {
            int32_t pass = -1;
            // A replacement sub-shader with a G-buffer pass draws it here; one without goes forward rather
            // than not at all.
            if (m.shader)
            {
                m.deferred = shaderPasses && shaderPasses->findShaderPasses &&
                             shaderPasses->findShaderPasses(m.shader, m.subShader, kLightModeDeferred, &pass, 1) > 0;
                continue;
            }
            // The shader's deferred sub-shader goes into the G-buffer even when another one is active.
            ForwardSubShaderChoice choice;
            if (materials->chooseDeferredSubShader)
            {
                m.deferred = materials->chooseDeferredSubShader(m.id, kRenderPathDeferred, choice);
                if (m.deferred && !choice.active)
                {
                    m.shader = choice.shader;
                    m.subShader = choice.subShader;
                }
                continue;
            }
            m.deferred = materials->findPasses(m.id, kLightModeDeferred, &pass, 1) > 0;
        }
    }
    // Front to back unless the GPU removes hidden surfaces itself.
    DeferredSortJob sort{&loop.entries, &queue, !GetGraphicsCaps().hasHiddenSurfaceRemovalGPU};
    JobCompletionFence sorted = {};
    if (!IsJobQueueCreated() || !ScheduleJob(sorted, &DeferredSortJob::Run, &sort))
        DeferredSortJob::Run(&sort);
    TakeCurrentLightProbeSnapshot(loop.probes);

    const DeferredLightingOps* lighting = GetDeferredLightingOps();
    const DeferredLight* lights = nullptr;
    bool hasMainLight = false;
    const int32_t lightCount = lighting && lighting->getVisibleLights ? lighting->getVisibleLights(results, &lights, &hasMainLight) : 0;
    DeferredRenderLoopScratch& classification = *NewAsyncCommandArg<DeferredRenderLoopScratch>();
    classification.keywords = context.keywords;
    classification.first = 0;
    classification.end = static_cast<uint32_t>(opaque.size());
    classification.dynamicOnly = hasMainLight && lightCount > 0 && lights[0].bakedLighting == 1;
    // Without a fifth target the shadow mask cannot be kept: lightmapped objects draw forward.
    classification.gbuffer4Mode = DeferredGBuffer4Mode(lights, lightCount, GetGraphicsCaps().simultaneousRenderTargets);
    loop.leftovers = &leftovers;
    dynamic_array<uint32_t> masks(kMemTempAlloc);
    for (int32_t i = 0; i < lightCount; ++i)
        masks.push_back(lights[i].cullingMask);
    DeferredClassifyJob classify{&classification, &loop, CombineLightCullingMasks(masks.data(), lightCount)};
    JobCompletionFence classified = {};
    if (!IsJobQueueCreated() || !ScheduleJobDepends(classified, &DeferredClassifyJob::Run, &classify, sorted))
    {
        SyncFence(sorted);
        DeferredClassifyJob::Run(&classify);
    }
    const int32_t gbuffer4Mode = classification.gbuffer4Mode;
    const LightLayerStencilTable& table = loop.table;

    SetDeferredAmbient(device, globals);
    // The shadow fade; lightmaps fade fully until the lights pass.
    Vector4f fadeCentre, fade;
    const bool fades = lighting && lighting->getShadowFade && lighting->getShadowFade(&fadeCentre, &fade);
    if (fades)
    {
        SetBuiltinVectorNamed(device, "orvix_ShadowFadeCenterAndType", fadeCentre);
        SetBuiltinVectorNamed(device, "orvix_LightmapFade", Vector4f(fade.x, fade.y, 1.0f, 1.0f));
    }

    // Reflections are lit per pixel only when their shader is there and switched on; otherwise each object
    // takes its own probes into the G-buffer.
    Material* reflections = GetGraphicsSettings().m_DeferredReflections.m_Mode != 0
        ? HeldBuiltinShaderMaterial(&GraphicsSettings::m_DeferredReflections, s_ReflectionsMaterial, 1)
        : nullptr;
    // From the G-buffer through the lights the loop owns the stencil (lighting kind and light layers): passes
    // applied meanwhile, command buffers' too, set only their reference.
    context.stencilStateAllowed = false;

    // The G-buffer's objects draw with their own winding, whatever a script asked of the culling.
    device.SetUserBackfaceMode(false);
    // The G-buffer: a camera whose target holds floating-point colour accumulates light straight into it;
    // any other target (an HDR stack's included, where the device has no such format) takes the copy.
    const bool hdr = camera.m_UsingHDR;
    const int32_t width = target ? target->GetWidth() : static_cast<int32_t>(camera.GetRenderTargetSize().x);
    const int32_t height = target ? target->GetHeight() : static_cast<int32_t>(camera.GetRenderTargetSize().y);
    const int32_t packedFormat = GetGraphicsCaps().renderTextureFormatSupport[kFormatARGB2101010] ? kFormatARGB2101010 : kFormatARGB32;
    const int32_t formats[kGBufferCount] = {kFormatARGB32, kFormatARGB32, packedFormat, packedFormat, kFormatARGB32};
    const int32_t readWrite[kGBufferCount] = {0, 0, 1, 1, 1};
    const int32_t gbufferCount = gbuffer4Mode == 1 ? kGBufferCount : kGBufferCount - 1;
    RenderTexture* gbuffer[kGBufferCount] = {};
    for (int32_t i = 0; i < gbufferCount; ++i)
    {
        if (i == 3 && hdr && target)
        {
            gbuffer[i] = target;
            continue;
        }
        gbuffer[i] = stack.GetTemporaryBuiltinRenderTexture(kGBufferTypes[i], width, height, kDepthFormatNone, formats[i], 0, readWrite[i], 1);
        if (gbuffer[i])
        {
            gbuffer[i]->SetName("Deferred GBuffer");
            gbuffer[i]->SetFilterMode(0);
            gbuffer[i]->Create();
        }
    }
    if (target)
        target->Create();
    const bool keepContents = camera.GetClearFlags() == kCameraClearNothing;
    const uint32_t clearFlags = keepContents ? kGfxClearColor : kGfxClearAll;
    const uint32_t switchFlags =
        keepContents ? (kRTSwitchKeepViewport | kRTSwitchDontCareColor) : (kRTSwitchKeepViewport | kRTSwitchDontCareColor | kRTSwitchDontCareDepth);
    // Light accumulates in an HDR target from the camera's own clear; the shadow-mask target starts unshadowed.
    const bool lightInTarget = hdr && target && gbuffer[3] == target;
    if (lightInTarget)
    {
        RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
        CameraPipelineClear(camera);
    }
    if (gbufferCount == kGBufferCount && gbuffer[4])
    {
        RenderTextureSetActive(gbuffer[4], 0, -1, 0, kRTSwitchKeepViewport);
        device.Clear(clearFlags, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    }
    // The textures made for this camera clear to black together; then every target is bound.
    RenderTexture* cleared[kGBufferCount] = {};
    int32_t clearedCount = 0;
    for (int32_t i = 0; i < gbufferCount && i < 4; ++i)
        if (gbuffer[i] && !(i == 3 && lightInTarget))
            cleared[clearedCount++] = gbuffer[i];
    if (clearedCount > 0 && device.GetSinglePassStereo() != 0)
    {
        // Both eyes' halves are cleared only with one target bound at a time.
        for (int32_t i = 0; i < clearedCount; ++i)
        {
            BindTargets(1, &cleared[i], target, switchFlags);
            device.Clear(clearFlags, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
        }
        BindTargets(clearedCount, cleared, target, switchFlags);
    }
    else if (clearedCount > 0)
    {
        BindTargets(clearedCount, cleared, target, switchFlags);
        device.Clear(clearFlags, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    }
    if (clearedCount != gbufferCount)
        BindTargets(gbufferCount, gbuffer, target, switchFlags);
    device.SetViewMatrix(view);
    if (VRDevice* vr = GetCurrentVRDevice())
        vr->DrawOcclusionMesh(camera.GetNormalizedViewportRect());
    RenderNodeQueue& events = results.GetQueue();
    // A command buffer may add nodes to the queue the classification reads: it finishes first.
    SyncFence(classified);
    SyncFence(sorted);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeGBuffer, ~0u, context, globals, events);
    if (LightmapBindingFunction bind = GetLightmapBindingFunction())
        bind(loop.lighting);
    loop.proxyVolumes = &PrepareSharedRenderData(results).proxyVolumes;
    loop.flags = static_cast<uint8_t>((dynamicBatching ? kLoopDynamicBatching : 0) | (reflections != nullptr ? kLoopDeferredReflections : 0));
    RunGBufferDrawJobs(loop, classification, classified, device);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterGBuffer, ~0u, context, globals, events);
    outputs.depthTexture = gbuffer[0];
    if (lighting && lighting->prepareShadows)
    {
        AABB padded;
        lighting->prepareShadows(camera, loop.receivers.Padded(padded), loop.receiverFlag.load() != 0);
    }

    // Leftovers reach the depth too: all of them when the camera reads depth, else those a directional
    // light's screen-space shadows fall on.
    const bool depthWanted = (camera.GetDepthTextureMode() & kDepthTextureModeDepth) != 0;
    const bool shadowedSun = hasMainLight && lightCount > 0 && lights[0].type == 1 && lights[0].castsShadows;
    if (GetGraphicsCaps().hasDepthTextures && (depthWanted || shadowedSun))
    {
        RenderLeftoverDepth(camera, target, leftovers, queue, gbuffer[0], depthWanted, device, globals, results.sharedRenderData);
        if (hdr && target)
            RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
    }
    TextureID depthID = target ? target->GetDepthTextureID() : TextureID();
    if (RenderTexture* copy = ResolveDeferredDepth(device, stack, target))
    {
        // A depth-format copy keeps its depth in its main texture.
        depthID = copy->DepthHasTexture() ? copy->GetDepthTextureID() : copy->GetTextureID();
        outputs.depthTexture = copy;
        outputs.depthResolved = true;
    }
    if (GetGraphicsCaps().hasDepthTextures && depthID)
    {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        globals.SetTextureIdWithSize(MakeTextureNameRecord(names.depth), static_cast<int32_t>(depthID), width, height, 1.0f / w, 1.0f / h);
        globals.SetTextureIdWithSize(MakeTextureNameRecord(names.lastDepth), static_cast<int32_t>(depthID), width, height, 1.0f / w, 1.0f / h);
    }
    for (int32_t i = 0; i < gbufferCount; ++i)
        if (gbuffer[i])
            gbuffer[i]->SetProperty(names.gbuffer[i], globals);

    // Reflections go into the light target before the lights add to it.
    if (reflections)
        CompositeDeferredReflections(camera, RenderDeferredReflections(camera, stack, target, *reflections, events, device, globals), gbuffer[3], *reflections, hdr,
            device, globals);

    // Lights: the others first, the main light last.
    if (fades)
        SetBuiltinVectorNamed(device, "orvix_LightmapFade", fade);
    LoadLightMeshes();
    if (gbuffer[2])
    {
        gbuffer[2]->SetProperty(names.normals, globals);
        gbuffer[2]->SetProperty(names.lastNormals, globals);
    }
    {
        // Light volumes draw solid and with their own winding, whatever the scene was drawn with.
        const bool wireframe = device.GetWireframe();
        device.SetWireframe(false);
        device.SetUserBackfaceMode(false);
        DeviceMatrixState savedMatrices(device);
        device.SetWorldMatrix(Matrix4x4f::identity);
        const DeviceStencilState* noStencil = device.CreateStencilState(StencilDesc(false, 0xFF, 0xFF, kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep));
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeLighting, ~0u, context, globals, events);
        const int32_t first = hasMainLight ? 1 : 0;
        for (int32_t i = first; i < lightCount; ++i)
            DrawDeferredLight(camera, lights[i], *material, 0, true, gbuffer[3], target, table, hdr, device, globals);
        if (hasMainLight && lightCount > 0)
            DrawDeferredLight(camera, lights[0], *material, 0, true, gbuffer[3], target, table, hdr, device, globals);
        // No shadow map is bound past the lights; the last light's type keywords stay until the loop ends.
        for (int32_t k = kKeywordShadowsDepth; k <= kKeywordShadowsSingleCascade; ++k)
            context.keywords.Disable(k);
        device.SetStencilState(noStencil, 0);
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterLighting, ~0u, context, globals, events);
        device.SetWireframe(wireframe);
    }
    context.stencilStateAllowed = true;

    if (hdr && gbuffer[3] == target)
    {
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeFinalPass, ~0u, context, globals, events);
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterFinalPass, ~0u, context, globals, events);
    }
    else
    {
        // The light target goes into the camera target over the G-buffer's depth.
        device.SetUserBackfaceMode(false);
        if (target)
            RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
        else
            device.SetBackBufferActive();
        const bool wireframe = device.GetWireframe();
        device.SetWireframe(false);
        globals.SetFloat(names.stencilNonBackground, 0, 128.0f);
        // Colour only, within the camera's rectangle: the forward leftovers still test against the G-buffer's depth.
        CameraClear(camera, device, camera.GetCameraTargetRect(), true);
        if (gbuffer[3])
            gbuffer[3]->SetProperty(names.lightBuffer, globals);
        else if (Texture2D* white = GetWhiteTexture())
        {
            // No light target could be had: the pass reads one texel of no light (the LDR encoding of none
            // is white) rather than whatever the name held, sized as the single texel it stands for.
            globals.SetTextureIdWithSize(MakeTextureNameRecord(names.lightBuffer), static_cast<int32_t>(white->GetTextureID()), 1, 1, 1.0f, 1.0f);
        }
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeFinalPass, ~0u, context, globals, events);
        // A blit into the bound target: it also draws each eye of a single-pass stereo target on its own.
        GraphicsBlitWithMaterial(context, nullptr, target, 0, *material, 1, 0, -1, Vector2f(1, 1), Vector2f(0, 0));
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterFinalPass, ~0u, context, globals, events);
        device.SetWireframe(wireframe);
    }
    if (camera.GetDepthTextureMode() & kDepthTextureModeDepthNormals)
        outputs.depthNormalsTexture = CombineDepthNormals(stack, device, globals);
    if (target)
        RenderTextureSetActive(target, 0, -1, 0, kRTSwitchKeepViewport);
    else
        device.SetBackBufferActive();
    device.SetViewMatrix(view);
    // The forward leftovers start from the plain culling and an unmirrored world.
    device.SetUserBackfaceMode(false);
    SetOddNegativeScaleSign(device, false);
    if (lighting && lighting->releaseShadows)
        lighting->releaseShadows(camera);
    device.ReleaseAsyncCommandArg(&classification);
    device.ReleaseAsyncCommandArg(&loop);
    context.keywords = savedKeywords;
}

const DeferredRenderPropertyNames& GetDeferredRenderPropertyNames()
{
    if (!s_DeferredNamesMade.load(std::memory_order_acquire))
        MakeDeferredRenderPropertyNames(nullptr);
    return s_DeferredNames;
}
