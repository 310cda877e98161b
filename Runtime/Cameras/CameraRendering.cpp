#include "Runtime/Cameras/CameraRendering.h"

#include <cstddef>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraPropertyNames.h"
#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Cameras/LightHalos.h"
#include "Runtime/Cameras/ManagedCameraCalls.h"
#include "Runtime/Cameras/MeshNodeBatch.h"
#include "Runtime/Cameras/DepthTextures.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderLoops/DeferredShadingRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopContext.h"
#include "Runtime/Cameras/RenderLoops/LegacyDeferredRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/MotionVectorRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Meshes/Billboard/BillboardCamera.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

namespace
{
enum : uint32_t
{
    kRendererTypeSlots = kRenderNodeTypeSlots,
};
// Camera events of the command buffers that this file raises besides the forward loop's.
enum : int32_t
{
    kEventBeforeImageEffectsOpaque = 12,
    kEventAfterImageEffectsOpaque = 13,
    kEventBeforeSkybox = 14,
    kEventAfterSkybox = 15,
    kEventBeforeImageEffects = 18,
    kEventAfterImageEffects = 19,
    kEventAfterEverything = 20,
};
RenderNodePrepareFunction s_PrepareFunctions[kRendererTypeSlots] = {};
// A renderer's light-probe usage.
constexpr uint32_t kProbeUsageBlendProbes = 1;
constexpr uint32_t kProbeUsageProxyVolume = 2;
RenderNodePrepareFunction s_PrepareInJobFunctions[kRendererTypeSlots] = {};
RenderNodeCreateJobDataFunction s_CreateJobDataFunctions[kRendererTypeSlots] = {};
RenderNodeDestroyJobDataFunction s_DestroyJobDataFunctions[kRendererTypeSlots] = {};
// The built-in keyword of a floating-point camera target.
constexpr int32_t kKeywordHDROn = 22;

struct CameraPropertyNames
{
    ShaderPropertyName worldSpaceCameraPos = kShaderPropertyNameUnset;
    ShaderPropertyName projectionParams = kShaderPropertyNameUnset;
    ShaderPropertyName screenParams = kShaderPropertyNameUnset;
    ShaderPropertyName zBufferParams = kShaderPropertyNameUnset;
    ShaderPropertyName orthoParams = kShaderPropertyNameUnset;
    ShaderPropertyName worldToCamera = kShaderPropertyNameUnset;
    ShaderPropertyName cameraToWorld = kShaderPropertyNameUnset;
    ShaderPropertyName cameraProjection = kShaderPropertyNameUnset;
    ShaderPropertyName cameraInvProjection = kShaderPropertyNameUnset;
    ShaderPropertyName clipPlanes[6] = {kShaderPropertyNameUnset, kShaderPropertyNameUnset, kShaderPropertyNameUnset, kShaderPropertyNameUnset,
        kShaderPropertyNameUnset, kShaderPropertyNameUnset};
};

// Built-in values: their identifiers are fixed, whichever registry answers.
const CameraPropertyNames& GetNames()
{
    static CameraPropertyNames names;
    static bool made = false;
    if (!made)
    {
        ShaderPropertyNameInit(names.worldSpaceCameraPos, "_WorldSpaceCameraPos");
        ShaderPropertyNameInit(names.projectionParams, "_ProjectionParams");
        ShaderPropertyNameInit(names.screenParams, "_ScreenParams");
        ShaderPropertyNameInit(names.zBufferParams, "_ZBufferParams");
        ShaderPropertyNameInit(names.orthoParams, "orvix_OrthoParams");
        ShaderPropertyNameInit(names.worldToCamera, "orvix_WorldToCamera");
        ShaderPropertyNameInit(names.cameraToWorld, "orvix_CameraToWorld");
        ShaderPropertyNameInit(names.cameraProjection, "orvix_CameraProjection");
        ShaderPropertyNameInit(names.cameraInvProjection, "orvix_CameraInvProjection");
        for (int32_t i = 0; i < 6; ++i)
        {
            char name[32];
            snprintf(name, sizeof(name), "orvix_CameraWorldClipPlanes%d", i);
            ShaderPropertyNameInit(names.clipPlanes[i], name);
        }
        made = true;
    }
    return names;
}

CameraRenderPropertyNames s_CameraNames;
std::atomic<bool> s_CameraNamesMade{false};
std::mutex s_CameraNamesMutex;

void MakeCameraRenderPropertyNames(void*)
{
    std::lock_guard<std::mutex> lock(s_CameraNamesMutex);
    if (s_CameraNamesMade.load(std::memory_order_relaxed))
        return;
    CameraRenderPropertyNames& n = s_CameraNames;
    ShaderPropertyNameInit(n.depthTexture, "_CameraDepthTexture");
    ShaderPropertyNameInit(n.depthNormalsTexture, "_CameraDepthNormalsTexture");
    ShaderPropertyNameInit(n.lastDepthTexture, "_LastCameraDepthTexture");
    ShaderPropertyNameInit(n.lastDepthNormalsTexture, "_LastCameraDepthNormalsTexture");
    ShaderPropertyNameInit(n.reflection, "_Reflection");
    ShaderPropertyNameInit(n.mainTex, "_MainTex");
    ShaderPropertyNameInit(n.texel, "_Texel");
    ShaderPropertyNameInit(n.level, "_Level");
    ShaderPropertyNameInit(n.scale, "_Scale");
    ShaderPropertyNameInit(n.radius, "_Radius");
    ShaderPropertyNameInit(n.texA, "_TexA");
    ShaderPropertyNameInit(n.texB, "_TexB");
    ShaderPropertyNameInit(n.value, "_value");
    s_CameraNamesMade.store(true, std::memory_order_release);
}

// Identifiers kept past the registry's clean-up would name nothing, or another name of the next start.
void ForgetCameraRenderPropertyNames(void*)
{
    std::lock_guard<std::mutex> lock(s_CameraNamesMutex);
    s_CameraNamesMade.store(false, std::memory_order_release);
}

// With the blit names, ahead of the lighting code's own.
RuntimeInitializeAndCleanupRegistrar s_CameraNamesRegistrar(&MakeCameraRenderPropertyNames, &ForgetCameraRenderPropertyNames, -1);

} // namespace

const CameraRenderPropertyNames& GetCameraRenderPropertyNames()
{
    if (!s_CameraNamesMade.load(std::memory_order_acquire))
        MakeCameraRenderPropertyNames(nullptr);
    return s_CameraNames;
}

// The mesh renderer's node: the mesh records it holds, drawn one sub-mesh at a time.
void DrawMeshNode(const RenderNode& node, int32_t subset, GfxDevice& device)
{
    const MeshRenderData* data = static_cast<const MeshRenderData*>(node.customData);
    if (data == nullptr || data->sharedData == nullptr)
        return;
    // The renderer's values land on the pass already applied; the loops re-apply the pass after such a node.
    DrawMeshRenderData(device, *data, MeshNodeChannels(data->sharedData->vertexData.GetChannelMask()), subset, node.propertySheet);
}

uint32_t MeshNodeChannels(uint32_t meshChannels)
{
    const int32_t pass = GetAppliedPassChannels();
    return pass >= 0 ? static_cast<uint32_t>(pass) : meshChannels;
}

void MeshNodeCleanup(RenderNode& node)
{
    MeshRenderData* data = static_cast<MeshRenderData*>(node.customData);
    if (data == nullptr)
        return;
    // The record lives in the queue's pages; only its references are dropped.
    data->Release();
    node.customData = nullptr;
}

namespace
{
constexpr uint64_t kBatchingMayBatch = 1;
constexpr uint64_t kBatchingInstancingAllowed = 2;

// Edits of a mesh that cannot upload them stay pending: its buffers draw what they hold.
bool HasPendingUpload(const Mesh* mesh)
{
    return mesh && mesh->CanUploadEdits() && (mesh->GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)) != 0;
}

void SetMeshNodeFields(RenderNode& node, MeshRenderer& renderer, Mesh& mesh, bool inJob, RenderNodeCleanupFunction cleanup)
{
    node.customValue = inJob ? mesh.GetMeshID() : mesh.GetOrCreateMeshID();
    node.rendererInstanceID = renderer.GetInstanceID();
    node.drawCallback = &DrawMeshNode;
    node.drawBatchCallback = &DrawMeshNodeBatch;
    node.cleanupCallback = cleanup;
    node.batchingFlags = kBatchingMayBatch | (node.staticBatch.subMeshCount == 0 ? kBatchingInstancingAllowed : uint64_t(0));
}

// A mesh record that the mesh nodes prepared after it into the same queue copy while they draw the same
// meshes: each copy counts as a hold of the records, but the holds are taken in one step when the run of
// copies ends and dropped in one step with the first node's cleanup (a queue's nodes are cleaned up
// together). It opens with the first node and stays open until its queue closes it.
struct SharedMeshNodeRecord
{
    // First: the first node's custom data.
    MeshRenderData data;
    const Mesh* mesh;
    const Mesh* additional;
    // The nodes holding the records, the first included, and the holds of the copies not yet taken.
    int32_t holds;
    int32_t owed;
};

static_assert(offsetof(SharedMeshNodeRecord, data) == 0, "the first node's custom data is the record");

void ReleaseSharedMeshNodeRecord(RenderNode& node)
{
    SharedMeshNodeRecord* record = static_cast<SharedMeshNodeRecord*>(node.customData);
    if (record == nullptr)
        return;
    record->data.Release(record->holds);
    node.customData = nullptr;
}

// A copy's holds go with the first node's.
void ForgetMeshNodeRecord(RenderNode& node) { node.customData = nullptr; }

// The records a node of these meshes would take are the open record's: the same meshes, holding their
// current records, with nothing to upload.
bool CanShareMeshRecord(const SharedMeshNodeRecord* open, Mesh& mesh, Mesh* additional)
{
    if (open == nullptr || open->mesh != &mesh || open->additional != additional)
        return false;
    if (open->data.sharedData != &mesh.GetSharedData() || open->data.buffers != &mesh.GetBuffers() ||
        (mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)) != 0)
        return false;
    if (additional == nullptr)
        return true;
    return !HasPendingUpload(additional) && open->data.additionalSharedData == &additional->GetSharedData() &&
           open->data.additionalBuffers == &additional->GetBuffers();
}

// The mesh renderer's part of its node. A job never uploads: a renderer whose mesh (or second mesh) has
// edits still to upload goes to the main thread, which uploads them and prepares it in the same frame.
bool PrepareMeshNode(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& queue, bool inJob)
{
    MeshRenderer& meshRenderer = static_cast<MeshRenderer&>(renderer);
    Mesh* mesh = meshRenderer.GetMesh();
    if (mesh == nullptr)
        return false;
    Mesh* additional = meshRenderer.GetAdditionalMesh();
    // Ids are handed out on the main thread.
    if (inJob && (HasPendingUpload(mesh) || HasPendingUpload(additional) || mesh->GetMeshID() == 0))
    {
        queue.AddRendererEntry(renderer);
        return false;
    }
    SharedMeshNodeRecord* open = static_cast<SharedMeshNodeRecord*>(queue.GetOpenMeshRecord());
    if (CanShareMeshRecord(open, *mesh, additional))
    {
        void* memory = queue.Allocate(sizeof(MeshRenderData));
        if (memory == nullptr)
            return false;
        MeshRenderData* data = new (memory) MeshRenderData(open->data);
        data->rendererInstanceID = meshRenderer.GetInstanceID();
        ++open->holds;
        ++open->owed;
        node.customData = data;
        SetMeshNodeFields(node, meshRenderer, *mesh, inJob, &ForgetMeshNodeRecord);
    }
    else
    {
        // Uploads below may look at who holds the records: the open run's holds are taken first.
        queue.CloseMeshRecord();
        if (HasPendingUpload(additional))
            additional->UploadToDevice();
        // A mesh without vertices still gives its node; its draws find nothing to bind and are skipped.
        void* memory = queue.Allocate(sizeof(SharedMeshNodeRecord));
        if (memory == nullptr)
            return false;
        SharedMeshNodeRecord* record = new (memory) SharedMeshNodeRecord{MeshRenderData(), mesh, additional, 1, 0};
        // Uploads the mesh's pending edits (main thread) before taking its records.
        meshRenderer.PrepareRenderData(record->data);
        node.customData = &record->data;
        SetMeshNodeFields(node, meshRenderer, *mesh, inJob, &ReleaseSharedMeshNodeRecord);
        queue.OpenMeshRecord(record);
    }
    // A renderer drawn on its own is drawn alone and without instancing.
    if (queue.IsPreparingOne())
        node.batchingFlags = 0;
    return true;
}

// Besides the shared part, a mesh node reads the renderer's component header (its instance id), its
// material list and its mesh pointers, and then the list's entries.
void WarmMeshRenderer(const BaseRenderer& renderer, RenderNodeLookAhead distance)
{
    const MeshRenderer& meshRenderer = static_cast<const MeshRenderer&>(renderer);
    if (distance == kRenderNodeLookAheadFar)
    {
        __builtin_prefetch(&meshRenderer);
        __builtin_prefetch(&meshRenderer.GetMaterials());
        __builtin_prefetch(meshRenderer.GetMeshPointers());
        return;
    }
    __builtin_prefetch(meshRenderer.GetMaterials().data());
}

bool PrepareMeshRendererNode(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& context)
{
    return PrepareMeshNode(renderer, node, context, false);
}
bool PrepareMeshRendererNodeInJob(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& context)
{
    return PrepareMeshNode(renderer, node, context, true);
}

Vector4f V4(float x, float y, float z, float w) { return Vector4f(x, y, z, w); }
} // namespace

bool RegisterRenderNodePrepareFunction(uint32_t rendererType, RenderNodePrepareFunction prepare)
{
    if (rendererType >= kRendererTypeSlots)
    {
        ErrorStringFormat("Renderer type %u cannot be registered: render node preparation knows types 0 to 15.", rendererType);
        return false;
    }
    s_PrepareFunctions[rendererType] = prepare;
    return true;
}

RenderNodePrepareFunction GetRenderNodePrepareFunction(uint32_t rendererType)
{
    return rendererType < kRendererTypeSlots ? s_PrepareFunctions[rendererType] : nullptr;
}

bool RegisterRenderNodeCallbacks(uint32_t rendererType, RenderNodePrepareFunction prepare, RenderNodePrepareFunction prepareInJob,
    RenderNodeCreateJobDataFunction createJobData, RenderNodeDestroyJobDataFunction destroyJobData)
{
    if (!RegisterRenderNodePrepareFunction(rendererType, prepare))
        return false;
    s_PrepareInJobFunctions[rendererType] = prepareInJob;
    s_CreateJobDataFunctions[rendererType] = createJobData;
    s_DestroyJobDataFunctions[rendererType] = destroyJobData;
    return true;
}

RenderNodeCreateJobDataFunction GetRenderNodeCreateJobDataFunction(uint32_t rendererType)
{
    return rendererType < kRendererTypeSlots ? s_CreateJobDataFunctions[rendererType] : nullptr;
}

RenderNodeDestroyJobDataFunction GetRenderNodeDestroyJobDataFunction(uint32_t rendererType)
{
    return rendererType < kRendererTypeSlots ? s_DestroyJobDataFunctions[rendererType] : nullptr;
}

RenderNodePrepareFunction GetRenderNodePrepareInJobFunction(uint32_t rendererType)
{
    return rendererType < kRendererTypeSlots ? s_PrepareInJobFunctions[rendererType] : nullptr;
}

void RegisterBuiltinRenderNodeTypes()
{
    RegisterRenderNodeCallbacks(
        kRendererMesh, &PrepareRenderNodesOnMainThread<&PrepareMeshRendererNode, &WarmMeshRenderer>,
        &PrepareRenderNodesInJob<&PrepareMeshRendererNodeInJob, &WarmMeshRenderer>);
    RegisterCanvasBatchRenderNodes();
}

namespace
{
// The page table is large and every camera render makes a queue: the last one's table waits for the next.
PageAllocator* s_SparePageAllocator = nullptr;
PageAllocator* s_SpareJobPageAllocator = nullptr;
void FreeSparePageAllocator(void*)
{
    if (s_SparePageAllocator)
        OrvixDelete(s_SparePageAllocator, kMemRenderer);
    s_SparePageAllocator = nullptr;
    if (s_SpareJobPageAllocator)
        OrvixDelete(s_SpareJobPageAllocator, kMemRenderer);
    s_SpareJobPageAllocator = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_SparePages(nullptr, &FreeSparePageAllocator);
} // namespace

RenderNodeQueue::RenderNodeQueue() = default;
RenderNodeQueue::RenderNodeQueue(MemoryLabel label) : m_Label(label), m_Nodes(label) {}
RenderNodeQueue::~RenderNodeQueue()
{
    Clear();
    if (m_JobPages)
    {
        if (s_SpareJobPageAllocator == nullptr)
            s_SpareJobPageAllocator = m_JobPages;
        else
            OrvixDelete(m_JobPages, kMemRenderer);
    }
    if (m_Pages == nullptr)
        return;
    if (m_Label != kMemTempAlloc)
        OrvixDelete(m_Pages, kMemRenderer);
    else if (s_SparePageAllocator == nullptr)
        s_SparePageAllocator = m_Pages;
    else
        OrvixDelete(m_Pages, kMemRenderer);
}

PageAllocator& RenderNodeQueue::GetPageAllocator()
{
    if (m_Pages == nullptr)
    {
        if (s_SparePageAllocator && m_Label == kMemTempAlloc)
        {
            m_Pages = s_SparePageAllocator;
            s_SparePageAllocator = nullptr;
        }
        else
            m_Pages = OrvixNew<PageAllocator>(kMemRenderer, "RenderNodeQueue", m_Label);
    }
    return *m_Pages;
}

PageAllocator& RenderNodeQueue::GetJobPageAllocator()
{
    if (m_JobPages == nullptr)
    {
        m_JobPages = s_SpareJobPageAllocator ? s_SpareJobPageAllocator : OrvixNew<PageAllocator>(kMemRenderer, "RenderNodeQueue", kMemTempJobAlloc);
        s_SpareJobPageAllocator = nullptr;
    }
    return *m_JobPages;
}

namespace
{
const ReflectionProbeBlend kZeroReflectionPair = {};

// Inline in node preparation: a node without probes to find pays for no call of its own. False when the
// queue has no room for the pair the node chooses.
template <typename Pages>
inline __attribute__((always_inline)) bool FillNodeLighting(
    const LightProbeSnapshot& probes, const ReflectionProbeBlend* reflections, RenderNode& node, Pages& queue)
{
    node.reflectionProbes = reflections;
    if (reflections == nullptr)
        if (ReflectionProbeBlendFunction blend = GetReflectionProbeBlendFunction())
        {
            ReflectionProbeBlend* pair = static_cast<ReflectionProbeBlend*>(queue.Allocate(sizeof(ReflectionProbeBlend)));
            if (pair == nullptr)
                return false;
            blend(&node, *pair);
            node.reflectionProbes = pair;
        }
    node.lightProbeProxyIndex = -1;
    RendererFlags& flags = node.rendererFlags;
    if (flags.lightProbeUsage == kProbeUsageProxyVolume)
    {
        const ProbeVolumeOps* volumes = GetProbeVolumeOps();
        if (volumes && volumes->getNodeVolumeIndex)
            node.lightProbeProxyIndex = static_cast<int32_t>(volumes->getNodeVolumeIndex(node));
        if (node.lightProbeProxyIndex == -1)
            flags.lightProbeUsage = kProbeUsageBlendProbes;
    }
    // The search writes the whole record.
    if (flags.lightProbeUsage == kProbeUsageBlendProbes || flags.lightProbeUsage == kProbeUsageProxyVolume)
        FindNodeProbeInterpolation(probes, node, node.lightProbeData);
    else
        node.lightProbeData = ProbeInterpolation();
    return true;
}
} // namespace

const ReflectionProbeBlend& GetNodeReflectionProbes(const RenderNode& node)
{
    return node.reflectionProbes ? *node.reflectionProbes : kZeroReflectionPair;
}

bool FillRenderNodeLightingData(const LightProbeSnapshot& probes, RenderNode& node, RenderNodeQueue& queue)
{
    return FillNodeLighting(probes, nullptr, node, queue);
}

void RenderNodeDisableProbes(RenderNode& node)
{
    node.rendererFlags.reflectionProbeUsage = 0;
    node.rendererFlags.lightProbeUsage = 0;
    node.reflectionProbes = nullptr;
    node.lightProbeProxyIndex = -1;
}

namespace
{
void ReleaseMaterialSlots(const RenderNodeMaterial* materials, int32_t count)
{
    for (int32_t i = 0; materials && i < count; ++i)
        if (materials[i].sharedData)
            materials[i].sharedData->Release();
}
} // namespace

namespace
{
// One renderer's node at the context's write index: the shared part from the renderer, then the type's.
// Given a component renderer, its material reads are direct calls.
template <class R>
bool FillRendererNode(RenderNodeJobContext& context, R& renderer, uint32_t layer, float lodFade, RenderNodePreparePart part, bool inJob,
    RenderNodePrepareGate gate = nullptr, RenderNodePrepareAbandon abandon = nullptr)
{
    if (context.stopped)
        return false;
    if (gate && !gate(renderer, context))
        return false;
    // The shared part failed after the gate: what the gate took goes.
    auto abandonGate = [&]() {
        if (gate && abandon)
            abandon(context);
    };
    const RenderNodePrepareShared& shared = *context.shared;
    const int32_t count = renderer.GetMaterialCount();
    RenderNodeMaterial* materials = nullptr;
    if (count > 0)
    {
        materials = static_cast<RenderNodeMaterial*>(context.Allocate(sizeof(RenderNodeMaterial) * static_cast<size_t>(count)));
        if (materials == nullptr)
        {
            // Nothing half-made is drawn: the node is not added, and neither is any after it.
            abandonGate();
            context.stopped = true;
            return false;
        }
        // An empty slot, or one whose material is gone, draws with the renderers' default material (the
        // error shader's look) once there is one.
        for (int32_t i = 0; i < count; ++i)
        {
            int32_t id = renderer.GetMaterialInstanceID(i);
            RenderNodeJobContext::MaterialLookup& last = context.materialLookups[RenderNodeJobContext::MaterialLookupSlot(id)];
            // Nothing changes materials while jobs run: the slot is the last one's, its hold taken later.
            if (inJob && id != 0 && id == last.id)
            {
                ++last.owed;
                materials[i] = {id, renderer.GetSubMeshIndexForMaterial(i), last.customRenderQueue, last.data};
                continue;
            }
            // A job only looks among the loaded objects and takes only built, current data; loading and
            // building are the main thread's.
            Object* object = id == 0 ? nullptr : inJob ? FindRegisteredObject(id) : PPtrGetObject(id);
            // The registry was just asked: only a file that holds the object can still make it available.
            const bool loadable = inJob && id != 0 && object == nullptr && PersistentManagerIsObjectAvailable(id);
            Material* material = loadable ? nullptr : dynamic_object_cast<Material>(object);
            const bool own = material != nullptr;
            if (!own && !loadable && shared.fallbackMaterialID != 0)
            {
                id = shared.fallbackMaterialID;
                material = dynamic_object_cast<Material>(FindRegisteredObject(id));
            }
            SharedMaterialData* data = nullptr;
            if (material)
                data = inJob ? MaterialTryGetSharedData(*material) : MaterialGetSharedData(*material);
            if (loadable || (inJob && own && data == nullptr))
            {
                context.TakeOwedMaterialHolds();
                ReleaseMaterialSlots(materials, i);
                abandonGate();
                context.AddRendererEntry(renderer);
                return false;
            }
            materials[i] = {id, renderer.GetSubMeshIndexForMaterial(i), own ? material->m_CustomRenderQueue : -1, data};
            if (inJob && own && data)
            {
                if (last.owed)
                    last.data->refCount.fetch_add(last.owed, std::memory_order_relaxed);
                last = {id, material->m_CustomRenderQueue, data, 0};
            }
        }
    }
    // Filled in place: nodes are large and a frame makes many.
    RenderNode& node = context.nodes[context.writeIndex];
    node.worldMatrix = renderer.m_WorldMatrix;
    node.previousWorldMatrix = renderer.m_PreviousWorldMatrix;
    node.worldBounds = renderer.m_WorldAABB;
    node.localBounds = renderer.m_LocalAABB;
    node.transformKind = renderer.m_TransformType;
    node.staticBatch = renderer.m_StaticBatchInfo;
    node.sortKey = renderer.m_SortKey;
    node.groupKey = renderer.m_SortGroup;
    node.lightmapScaleOffset = renderer.m_LightmapST;
    node.realtimeLightmapScaleOffset = renderer.m_DynamicLightmapST;
    node.lightmapIndex = renderer.m_LightmapIndex;
    node.realtimeLightmapIndex = renderer.m_DynamicLightmapIndex;
    node.rendererFlags = renderer.m_RendererFlags;
    node.layer = layer;
    node.customValue = 0;
    node.nodeKind = kRenderNodeFromRenderer;
    node.sortOffset = 0.0f;
    node.propertySheetWords[0] = node.propertySheetWords[1] = 0;
    node.canvasOrder = 0;
    node.renderer = &renderer;
    node.rendererInstanceID = renderer.GetRendererType() <= kLastComponentRendererType ? renderer.GetRendererInstanceID() : 0;
    node.materials = materials;
    node.materialCount = static_cast<uint32_t>(count);
    node.drawCallback = nullptr;
    node.drawBatchCallback = nullptr;
    node.drawData = nullptr;
    node.batchingFlags = 0;
    node.lodFade = lodFade;
    node.cleanupCallback = nullptr;
    node.customData = nullptr;
    node.propertySheet = nullptr;
    if (shared.probes == nullptr)
    {
        node.lightProbeProxyIndex = -1;
        node.lightProbeData = ProbeInterpolation();
        node.reflectionProbes = nullptr;
    }
    else if (!FillNodeLighting(*shared.probes, shared.reflections, node, context))
    {
        context.TakeOwedMaterialHolds();
        ReleaseMaterialSlots(materials, count);
        abandonGate();
        context.stopped = true;
        return false;
    }
    if (ShaderPropertySheet* sheet = renderer.m_PropertySheet)
    {
        sheet->AddRef();
        node.propertySheet = sheet;
        node.propertySheetWords[0] = sheet->GetHash();
        node.propertySheetWords[1] = static_cast<uint32_t>(sheet->GetCount());
    }
    if (!part(renderer, node, context))
    {
        if (node.propertySheet)
            node.propertySheet->Release();
        context.TakeOwedMaterialHolds();
        ReleaseMaterialSlots(materials, count);
        return false;
    }
    ++context.writeIndex;
    return true;
}
} // namespace

namespace
{
// How far ahead the scene node is warmed, then the renderer it names, then the type's data found through
// the renderer: each is read only once the one before has arrived.
constexpr uint32_t kSceneNodeLookAhead = 8;
constexpr uint32_t kRendererLookAhead = 4;
constexpr uint32_t kTypeLookAhead = 2;

inline void WarmRendererSharedPart(const BaseRenderer* renderer)
{
    const char* bytes = reinterpret_cast<const char*>(renderer);
    for (size_t offset = 0; offset < sizeof(BaseRenderer); offset += 64)
        __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + sizeof(BaseRenderer) - 1);
}
} // namespace

void PrepareRendererNodeRun(RenderNodeJobContext& context, RenderNodePreparePart part, bool inJob, RenderNodeLookAheadFunction lookAhead,
    RenderNodePrepareGate gate, RenderNodePrepareAbandon abandon)
{
    const SceneNode* nodes = context.listNodes;
    const int32_t* indices = context.visibleIndices;
    const uint32_t type = nodes[indices[context.position]].rendererType;
    const LODCameraMasks* lod = context.jobData ? GetRenderNodePreparationLODData(*context.jobData) : nullptr;
    // The mesh renderer's parts are handed mesh renderers only.
    const bool meshRenderers = part == &PrepareMeshRendererNodeInJob || part == &PrepareMeshRendererNode;
    // The mesh renderer's look-ahead is called directly, so that it is inlined into the loop.
    const bool meshLookAhead = lookAhead == &WarmMeshRenderer;
    auto lookAt = [lookAhead, meshLookAhead](const BaseRenderer& renderer, RenderNodeLookAhead distance) {
        if (meshLookAhead)
            WarmMeshRenderer(renderer, distance);
        else
            lookAhead(renderer, distance);
    };
    for (; context.position < context.endPosition; ++context.position)
    {
        if (context.position + kSceneNodeLookAhead < context.endPosition)
            __builtin_prefetch(&nodes[indices[context.position + kSceneNodeLookAhead]]);
        if (context.position + kRendererLookAhead < context.endPosition)
        {
            const SceneNode& ahead = nodes[indices[context.position + kRendererLookAhead]];
            // A renderer going away may be gone already: it is neither prepared nor looked at.
            if (ahead.renderer && !(ahead.flags & kSceneNodePendingRemoval))
            {
                WarmRendererSharedPart(ahead.renderer);
                if (lookAhead && ahead.rendererType == type)
                    lookAt(*ahead.renderer, kRenderNodeLookAheadFar);
            }
        }
        if (lookAhead && context.position + kTypeLookAhead < context.endPosition)
        {
            const SceneNode& ahead = nodes[indices[context.position + kTypeLookAhead]];
            if (ahead.renderer && ahead.rendererType == type && !(ahead.flags & kSceneNodePendingRemoval))
                lookAt(*ahead.renderer, kRenderNodeLookAheadNear);
        }
        const SceneNode& node = nodes[indices[context.position]];
        if (node.rendererType != type)
            break;
        if (node.renderer == nullptr || (node.flags & kSceneNodePendingRemoval))
            continue;
        const float lodFade = lod ? SceneNodeLODFade(node, *lod) : 0.0f;
        if (meshRenderers)
            FillRendererNode(context, static_cast<Renderer&>(*node.renderer), node.layer, lodFade, part, inJob);
        else
            FillRendererNode(context, *node.renderer, node.layer, lodFade, part, inJob, gate, abandon);
    }
}

namespace
{
bool AddNoTypePart(BaseRenderer&, RenderNode&, RenderNodeJobContext&) { return true; }
} // namespace

void PrepareRenderNodesDefault(RenderNodeJobContext& context) { PrepareRendererNodeRun(context, &AddNoTypePart, false); }



bool RenderNodeQueue::Add(BaseRenderer& renderer, uint32_t layer, const LightProbeSnapshot* probes, float lodFade)
{
    if (HasStopped())
        return false;
    if (renderer.GetRendererType() >= kRendererTypeSlots)
        return false;
    RenderNodePrepareFunction prepare = GetRenderNodePrepareFunction(renderer.GetRendererType());
    if (prepare == nullptr)
        prepare = &PrepareRenderNodesDefault;
    // A list of its one node, prepared by the type on this thread at the end of the queue.
    SceneNode node;
    node.renderer = &renderer;
    node.layer = layer;
    node.rendererType = static_cast<uint8_t>(renderer.GetRendererType());
    const int32_t index = 0;
    const Material* fallback = GetDefaultRendererMaterial();
    const RenderNodePrepareShared shared = {fallback ? fallback->GetInstanceID() : 0, probes, nullptr, {}};
    const size_t slot = m_Nodes.size();
    m_Nodes.reserve(slot + 1);
    if (m_Allocation.allocation.allocator == nullptr)
        m_Allocation.allocation.allocator = &GetPageAllocator();
    RenderNodeJobContext& context = m_Allocation;
    context.nodes = m_Nodes.data();
    context.writeIndex = static_cast<uint32_t>(slot);
    context.listIndex = -1;
    context.position = 0;
    context.endPosition = 1;
    context.visibleIndices = &index;
    context.listNodes = &node;
    context.listNodeCount = 1;
    context.jobData = nullptr;
    context.shared = &shared;
    prepare(context);
    context.CloseMeshRecord();
    context.shared = nullptr;
    context.listNodes = nullptr;
    context.visibleIndices = nullptr;
    context.deferredEntries.clear();
    if (context.writeIndex == slot)
        return false;
    m_Nodes.resize_uninitialized(slot + 1);
    m_Nodes[slot].lodFade = lodFade;
    return true;
}

bool RenderNodeQueue::AddOne(BaseRenderer& renderer, uint32_t layer)
{
    // No preparation took a snapshot for a renderer outside the lists: it samples the scene's probes as
    // they are now, and keeps the cell found as a culled renderer does.
    LightProbeSnapshot probes;
    TakeCurrentLightProbeSnapshot(probes);
    m_Allocation.preparingOne = true;
    const bool added = Add(renderer, layer, &probes);
    m_Allocation.preparingOne = false;
    return added;
}

void RenderNodeJobContext::TakeOwedMaterialHolds()
{
    for (MaterialLookup& lookup : materialLookups)
        if (lookup.owed)
        {
            lookup.data->refCount.fetch_add(lookup.owed, std::memory_order_relaxed);
            lookup.owed = 0;
        }
}

void RenderNodeJobContext::CloseMeshRecord()
{
    TakeOwedMaterialHolds();
    SharedMeshNodeRecord* open = static_cast<SharedMeshNodeRecord*>(openMeshRecord);
    openMeshRecord = nullptr;
    if (open == nullptr || open->owed == 0)
        return;
    open->data.AddHolds(open->owed);
    open->owed = 0;
}

void RenderNodeQueue::Clear()
{
    m_Allocation.CloseMeshRecord();
    // A scene's nodes share few materials: their holds go back a batch per material rather than in one
    // atomic step per slot; the last hold of a batch goes back on its own, so a count reaching zero frees.
    struct HeldMaterial
    {
        SharedMaterialData* data;
        int32_t count;
    };
    // Probed from the material's id, so that materials whose start collides keep their batches apart; only
    // a table full of other materials gives one back early. Ids step by 2, and the materials a scene's
    // renderers share were mostly made together: their starts differ.
    constexpr uint32_t kHeldSlots = 16;
    HeldMaterial held[kHeldSlots] = {};
    auto giveBack = [](HeldMaterial& h) {
        if (h.count > 1)
            h.data->refCount.fetch_sub(h.count - 1, std::memory_order_release);
        h.data->Release();
        h = {nullptr, 0};
    };
    auto slotOf = [&held](const RenderNodeMaterial& m) -> HeldMaterial& {
        const uint32_t start = (static_cast<uint32_t>(m.materialID) >> 1) % kHeldSlots;
        for (uint32_t probe = 0; probe < kHeldSlots; ++probe)
        {
            HeldMaterial& h = held[(start + probe) % kHeldSlots];
            if (h.data == m.sharedData || h.data == nullptr)
                return h;
        }
        return held[start];
    };
    HeldMaterial* last = nullptr;
    for (RenderNode& node : m_Nodes)
    {
        if (node.cleanupCallback)
            node.cleanupCallback(node);
        if (node.propertySheet)
            node.propertySheet->Release();
        for (uint32_t i = 0; node.materials && i < node.materialCount; ++i)
        {
            const RenderNodeMaterial& m = node.materials[i];
            SharedMaterialData* data = m.sharedData;
            if (data == nullptr)
                continue;
            HeldMaterial& h = last && last->data == data ? *last : slotOf(m);
            if (h.data != data)
            {
                if (h.data)
                    giveBack(h);
                h.data = data;
            }
            ++h.count;
            last = &h;
        }
    }
    for (HeldMaterial& h : held)
        if (h.data)
            giveBack(h);
    m_Nodes.clear();
    m_ProjectorNodeCount = 0;
    m_PreparedNodeCount = 0;
    if (m_Pages)
        PageAllocatorFreeAll(*m_Pages);
    if (m_JobPages)
        PageAllocatorFreeAll(*m_JobPages);
    m_Allocation.allocation.page = nullptr;
    m_Allocation.allocation.used = m_Allocation.allocation.pageSize = 0;
    m_Allocation.stopped = false;
    m_Stopped = false;
}

void InvokeWillRenderCallbacksForCurrentCamera(BaseRenderer& renderer)
{
    CameraRenderData data;
    if (Camera* camera = GetRenderManager().GetCurrentCamera())
        data = MakeCameraRenderData(camera->GetWorldToCameraMatrix(), camera->GetProjectionMatrix(), camera->GetOrthographic(), camera->GetVelocity());
    renderer.InvokeWillRenderCallbacks(data);
}

MessageIdentifier kPreCull("OnPreCull", kMessageScriptsReceive);
MessageIdentifier kPreRender("OnPreRender", kMessageScriptsReceive);
MessageIdentifier kPostRender("OnPostRender", kMessageScriptsReceive);

namespace
{
bool IsActiveAndEnabled(Camera& camera)
{
    GameObject* go = camera.GetGameObjectPtr();
    return go && go->IsActive() && camera.GetEnabled();
}

void SendCameraMessage(Camera& camera, const MessageIdentifier& message)
{
    if (GameObject* go = camera.GetGameObjectPtr())
    {
        MessageData data;
        GameObjectSendMessage(go, message, data);
    }
}
} // namespace

int32_t CameraGetRenderingPath(Camera& camera)
{
    int32_t path = camera.GetRenderingPath();
    if (path == kRenderingPathUseTier)
        path = GraphicsSettingsExists() ? GetGraphicsSettings().GetCurrentTierSettings().renderingPath : kRenderingPathVertexLit;
    if (path != kRenderingPathLegacyDeferred && path != kRenderingPathDeferred)
        return path;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!(path == kRenderingPathDeferred ? caps.hasDeferredShading : caps.hasDeferredLighting))
        return kRenderingPathForward;
    // Screen-space lighting needs a perspective projection with a plain near plane.
    const Matrix4x4f& projection = camera.GetProjectionMatrix();
    if (camera.GetOrthographic() || projection.Get(2, 0) != 0.0f || projection.Get(2, 1) != 0.0f)
        return kRenderingPathForward;
    return path;
}

void FillCullingParameters(Camera& camera, CullingParameters& params)
{
    Plane planes[6];
    ExtractFrustumPlanes(camera.GetCullingMatrix(), planes);
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    const Vector3f position = cameraToWorld.GetPosition();
    Vector3f direction = -cameraToWorld.GetAxisZ();
    const float length = Magnitude(direction);
    direction = length < 1e-5f ? Vector3f(0, 0, 0) : direction / length;
    // Near and far follow the camera's own clip distances unless a script gave it its view matrix.
    if (camera.HasImplicitWorldToCamera())
    {
        planes[4] = Plane(direction, -Dot(direction, position) - camera.GetNearClipPlane());
        planes[5] = Plane(-direction, Dot(direction, position) + camera.GetFarClipPlane());
    }
    LODParameters lod;
    lod.orthographic = camera.GetOrthographic();
    lod.cameraPosition = position;
    lod.fieldOfView = camera.GetFieldOfView();
    lod.orthographicSize = camera.GetOrthographicSize();
    lod.cameraPixelHeight = static_cast<int32_t>(camera.GetScreenViewportRect().height);
    InitCullingParameters(params, lod, camera.GetCullingMask(), planes, 6);
    for (float& distance : params.layerFarDistances)
        distance = camera.GetFarClipPlane();
    params.layerCullSpherical = false;
    params.layerCullPosition = position;
    params.layerCullDirection = direction;
}

void CameraCullForFrame(Camera& camera, CullingResults& results, uint32_t cullingFlags)
{
    CameraCullWithReplacement(camera, nullptr, 0, results, cullingFlags);
}

void CameraCullWithReplacement(Camera& camera, Shader* replacement, int32_t tagName, CullingResults& results, uint32_t cullingFlags)
{
    if (camera.m_IsCulling)
    {
        ErrorStringObject("Recursive culling with the same camera is not possible.", camera.GetInstanceID());
        return;
    }
    // Frame and scripted renders alike see the camera's lights.
    cullingFlags |= kCullLights;
    results.Clear();
    if (!camera.IsValidToRender())
        return;
    RenderManager& manager = GetRenderManager();
    Camera* current = manager.GetCurrentCamera();
    CameraStackState* currentStack = GetCurrentCameraStackState();
    SendCameraMessage(camera, kPreCull);
    FireManagedCameraEvent(camera, kManagedCameraPreCull);
    if (!(cullingFlags & kCullEvenIfCameraIsDisabled) && !IsActiveAndEnabled(camera))
        return;
    // A script that rendered another camera from the message leaves this one's camera and stack current.
    if (manager.GetCurrentCamera() != current)
    {
        manager.SetCurrentCamera(current);
        SetCurrentCameraStackState(currentStack);
    }
    camera.m_IsCulling = true;
    // No particle update job may still write particles that culling and the renderers are about to read.
    if (IParticleSystem* particles = GetParticleSystemInterface())
        particles->SyncAll();
    RendererScene& scene = GetRendererScene();
    // Adds and removes wait until the results are gone: jobs read the node and bounds arrays.
    scene.BeginCulling();
    CullingListSource sources[kVisibleListCount];
    results.cameraInstanceID = camera.GetInstanceID();
    GetRendererSceneListSources(scene, results.cameraInstanceID, sources);
    AllocateVisibleLists(results, sources);
    results.renderingPath = CameraGetRenderingPath(camera);
    results.lightCulling = (cullingFlags & kCullLights) != 0;
    results.stereo = (cullingFlags & kCullStereo) != 0;
    results.cullingView = camera.GetWorldToCameraMatrix();
    results.cullingProjection = camera.GetProjectionMatrix();
    // Mixed lights leave lightmapped casters to the baked mask only when the quality level mixes it in.
    const LightCullingOps* lightOps = GetLightCullingOps();
    QualitySettings* quality = GetQualitySettingsIfExists();
    results.shadowmask = lightOps && lightOps->lightmapsUseShadowmask && lightOps->lightmapsUseShadowmask() && quality &&
        !quality->GetLevels().empty() && quality->GetCurrent().shadowmaskMode == 0;
    FillCullingParameters(camera, results.parameters);
    if (CameraCullingGroupsFunction cullGroups = GetCameraCullingGroupsFunction())
        cullGroups(camera, results);
    // A renderer the pre-cull scripts moved is culled where it now is.
    Renderer::RefreshSceneTransforms();
    if (replacement)
    {
        results.replacementShader = replacement;
        results.replacementTag = tagName;
    }
    else if (Shader* own = camera.GetReplacementShader())
    {
        results.replacementShader = own;
        results.replacementTag = camera.GetReplacementTag();
    }
    // Groups follow their transforms before a camera selects their levels; states of cameras that stopped
    // rendering go once they have outlived a fade.
    dynamic_array<LODGroupManager*> lodManagers(kMemTempAlloc);
    LODGroupManagerCollect(lodManagers, false);
    for (LODGroupManager* lod : lodManagers)
    {
        const double now = TimeManagerGetRealtimeSinceStart();
        if (lod->GetGroupCount() > 1)
        {
            lod->SyncTransforms();
            LODCameraParameters p;
            p.orthographic = results.parameters.lod.orthographic ? 1 : 0;
            p.position = results.parameters.lod.cameraPosition;
            p.fieldOfView = results.parameters.lod.fieldOfView;
            p.orthographicSize = results.parameters.lod.orthographicSize;
            const TimeManager* time = GetTimeManagerPtr();
            const LODCameraState& state = lod->EvaluateCamera(camera.GetInstanceID(), p, time ? time->GetDeltaTime() : 0.0f, now);
            // The render loops read the built-in manager's masks.
            if (lod == lodManagers[0])
                results.lodMasks = {state.masks.data(), static_cast<uint32_t>(state.masks.size()), state.fades.data()};
        }
        lod->ExpireCameraStates(now);
    }
    ScheduleSceneCulling(results);
    ScheduleVisibleListSplit(results);
    ScheduleLightCulling(camera, results);
    FinishCulling(results, MakeCameraRenderData(camera.GetWorldToCameraMatrix(), camera.GetProjectionMatrix(), camera.GetOrthographic(), camera.GetVelocity()));
    results.valid = true;
    camera.m_IsCulling = false;
}

ShaderPropertySheet& GetCameraShaderProperties() { return GetGlobalShaderProperties(); }

ColorRGBA CameraClearColor(const ColorRGBA& background, bool linear)
{
    // The colour is picked as seen; a linear project's targets take it out of gamma, alpha as it is.
    if (!linear)
        return background;
    return ColorRGBA(GammaToLinearSpace(background.r), GammaToLinearSpace(background.g), GammaToLinearSpace(background.b), background.a);
}

namespace
{
// The camera's values keep their place in the global sheet, and those that shaders take from the
// device's built-in store (they have built-in names) go there too: programs never look for them in a sheet.
class CameraValues
{
public:
    CameraValues(ShaderPropertySheet& sheet, GfxDevice& device) : m_Sheet(sheet), m_Device(device) {}
    void SetVector(ShaderPropertyName name, const Vector4f& value)
    {
        m_Sheet.SetVector(name, value, 0);
        if (GetShaderPropertyKindBits(name) == kShaderPropBuiltinVector && GetBuiltinShaderPropertyIndex(name) < kBuiltinVectorCount)
            m_Device.SetBuiltinVector(GetBuiltinShaderPropertyIndex(name), Vector4fPacked{value.x, value.y, value.z, value.w});
    }
    void SetMatrix(ShaderPropertyName name, const Matrix4x4f& value)
    {
        m_Sheet.SetMatrix(name, value, 0);
        if (GetShaderPropertyKindBits(name) == kShaderPropBuiltinMatrix && GetBuiltinShaderPropertyIndex(name) < kBuiltinMatrixCount)
            m_Device.SetBuiltinMatrix(GetBuiltinShaderPropertyIndex(name), value);
    }

private:
    ShaderPropertySheet& m_Sheet;
    GfxDevice& m_Device;
};

void WriteClipPlanes(GfxDevice& device)
{
    const CameraPropertyNames& names = GetNames();
    CameraValues sheet(GetCameraShaderProperties(), device);
    Plane planes[6];
    ExtractFrustumPlanes(MultiplyMatrices(device.GetProjectionMatrix(), device.GetViewMatrix()), planes);
    for (int32_t i = 0; i < 6; ++i)
        sheet.SetVector(names.clipPlanes[i], V4(planes[i].normal.x, planes[i].normal.y, planes[i].normal.z, planes[i].distance));
}

void SetCameraShaderParameters(Camera& camera, GfxDevice& device, const Rectf& pixelRect)
{
    // Every camera render takes the clock anew: shaders animate by these values.
    SetBuiltinShaderTimeParams(-1.0f);
    const CameraPropertyNames& names = GetNames();
    CameraValues sheet(GetCameraShaderProperties(), device);
    const Vector3f position = camera.GetPosition();
    sheet.SetVector(names.worldSpaceCameraPos, V4(position.x, position.y, position.z, 0.0f));
    const Matrix4x4f& view = camera.GetWorldToCameraMatrix();
    Matrix4x4f flip = Matrix4x4f::identity;
    flip.Get(2, 2) = -1.0f;
    const Matrix4x4f worldToCamera = MultiplyMatrices(flip, view);
    Matrix4x4f cameraToWorld;
    if (!InvertAffineMatrix(worldToCamera, cameraToWorld))
        cameraToWorld = Matrix4x4f::identity;
    sheet.SetMatrix(names.worldToCamera, worldToCamera);
    sheet.SetMatrix(names.cameraToWorld, cameraToWorld);
    // Reflections turn the view's rotation upside down; its translation is dropped.
    Matrix4x4f reflection = Matrix4x4f::identity;
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column)
            reflection.Get(row, column) = (row == 1 ? -1.0f : 1.0f) * worldToCamera.Get(row, column);
    GetCameraShaderProperties().SetMatrix(GetCameraRenderPropertyNames().reflection, reflection, 0);
    WriteClipPlanes(device);
    const float n = camera.GetProjectionNear(), f = camera.GetProjectionFar();
    sheet.SetVector(names.projectionParams, V4(device.GetInvertProjection() ? -1.0f : 1.0f, n, f, f != 0.0f ? 1.0f / f : 1.0f));
    const float w = pixelRect.width, h = pixelRect.height;
    sheet.SetVector(names.screenParams, V4(w, h, 1.0f + 1.0f / w, 1.0f + 1.0f / h));
    const float r = f / (n != 0.0f ? n : 1.0f);
    // Linear depth is 1 / (x * d + y) (or 1 / (z * d + w) for eye depth), with d running 1 to 0 when reversed.
    const GfxDevice* drawing = GetRenderThreadGfxDevicePtr() ? GetRenderThreadGfxDevicePtr() : &device;
    if (drawing->m_UsesReverseZ)
        sheet.SetVector(names.zBufferParams, V4(r - 1.0f, 1.0f, (r - 1.0f) / f, 1.0f / f));
    else
        sheet.SetVector(names.zBufferParams, V4(1.0f - r, r, (1.0f - r) / f, r / f));
    const Matrix4x4f& projection = camera.GetProjectionMatrix();
    const bool ortho = projection.Get(3, 0) == 0 && projection.Get(3, 1) == 0 && projection.Get(3, 2) == 0 && projection.Get(3, 3) == 1;
    sheet.SetVector(names.orthoParams, V4(camera.GetOrthographicSize() * camera.GetAspect(), camera.GetOrthographicSize(), 0.0f, ortho ? 1.0f : 0.0f));
    Matrix4x4f inverseProjection;
    if (!InvertMatrixFull(projection, inverseProjection))
        inverseProjection = Matrix4x4f::identity;
    sheet.SetMatrix(names.cameraProjection, projection);
    sheet.SetMatrix(names.cameraInvProjection, inverseProjection);
    device.SetStereoMatrix(2, 17, inverseProjection);
    device.SetStereoMatrix(2, 4, worldToCamera);
    device.SetStereoMatrix(2, 5, cameraToWorld);
    QualitySettings* quality = GetQualitySettingsIfExists();
    const bool faceCameraPosition = quality && !quality->GetLevels().empty() && quality->GetCurrent().billboardsFaceCameraPosition;
    BillboardSetCameraParams(GetDefaultPassContext().keywords, device, faceCameraPosition, view, position);
}

bool CameraDrawsSkybox(Camera& camera)
{
    if (camera.GetClearFlags() != kCameraClearSkybox)
        return false;
    const SkyboxPresentFunction present = GetSkyboxPresentFunction();
    return present != nullptr && present(camera);
}

} // namespace

void CameraClear(Camera& camera, GfxDevice& device, const RectInt& rect, bool colourOnly)
{
    // Under a skybox that covers every pixel only depth and stencil are cleared (unless the device wants
    // full clears); a skybox camera without a skybox clears to its background like a solid-colour one.
    const uint32_t flags = camera.GetClearFlags();
    if (flags == kCameraClearNothing)
        return;
    const bool skybox = CameraDrawsSkybox(camera);
    const bool depthOnly = flags == kCameraClearDepth || (skybox && !GetGraphicsCaps().wantsFullCameraClears);
    uint32_t deviceFlags = depthOnly ? (kGfxClearDepth | kGfxClearStencil) : kGfxClearAll;
    if (colourOnly)
        deviceFlags &= kGfxClearColor;
    if (deviceFlags == 0)
        return;
    const ColorRGBA color = skybox ? ColorRGBA(0, 0, 0, 0) : CameraClearColor(camera.GetBackgroundColor(), GetActiveColorSpace() == 1);
    // In single-pass stereo each eye clears its own part: its half of a double-wide target, or the
    // whole of its slice.
    if (const int32_t stereo = device.GetSinglePassStereo(); stereo != 0)
    {
        StereoScissorRects eyes = {{rect, rect}};
        if (stereo == 1)
        {
            // The eyes' halves are equal, rounded up: the right one starts where the left one ends.
            const int32_t half = (rect.width + 1) / 2;
            eyes.rects[0].width = half;
            eyes.rects[1] = RectInt{rect.x + half, rect.y, half, rect.height};
        }
        device.SetStereoScissorRects(eyes);
    }
    else
        device.SetScissorRect(rect);
    // The camera's clears are timed into the main thread's totals.
    const uint64_t start = PlatformMonotonicTicks();
    device.Clear(deviceFlags, color, 1.0f, 0);
    device.GetFrameStats().mainTicks += PlatformMonotonicTicks() - start;
    device.DisableScissor();
}

namespace
{
// A lone camera that keeps what is under it but draws through an intermediate texture starts that
// texture from its final target's pixels.
bool CameraCopyTargetForLayering(Camera& camera, RenderTexture* into, RenderTexture* final)
{
    const uint32_t flags = camera.GetClearFlags();
    if (into == nullptr || into == final || (flags != kCameraClearDepth && flags != kCameraClearNothing))
        return false;
    GfxDevice& device = GetGfxDevice();
    RectInt r = camera.GetScreenViewportRectInt();
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    r.width = std::min(r.width, into->GetWidth());
    r.height = std::min(r.height, into->GetHeight());
    if (final)
        RenderTextureSetActive(final, 0, -1, 0, 0);
    else
        device.SetBackBufferActive();
    const int32_t finalSamples = final ? final->GetAntiAliasing() : 1;
    if (r.width > 0 && r.height > 0)
    {
        if (into->GetAntiAliasing() == finalSamples)
            into->CopyActiveTarget(r.x, r.y, r.width, r.height);
        else if (RenderTexture* copy = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), r.width, r.height, kDepthFormatNone,
                     into->GetColorFormat(), 0, 1, 0, finalSamples, 0))
        {
            // A grab keeps the sample count of what it reads: the blit resolves it into the texture.
            copy->CopyActiveTarget(r.x, r.y, r.width, r.height);
            GraphicsBlit(GetDefaultPassContext(), copy, into, 0, Vector2f(1, 1), Vector2f(0, 0), false);
            GetTemporaryRenderTexturePool().Release(copy);
        }
    }
    if (flags == kCameraClearNothing)
    {
        RenderTextureSetActive(into, 0, -1, 0, 0);
        device.Clear(kGfxClearDepth | kGfxClearStencil, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    }
    return true;
}
} // namespace

void SetCameraClipPlanesFromDevice(GfxDevice& device) { WriteClipPlanes(device); }

void CameraRenderGUILayer(Camera& camera)
{
    GUILayerRenderFunction render = GetGUILayerRenderFunction();
    if (render == nullptr || camera.GetGameObjectPtr() == nullptr)
        return;
    const GUILayer* layer = camera.GetGameObject().QueryComponent<GUILayer>();
    if (layer == nullptr || !layer->GetEnabled())
        return;
    // In single-pass stereo the elements are laid out in one eye's viewport, which each eye then draws.
    Rectf rect = camera.GetScreenViewportRect();
    if (GfxDevice* device = GetGfxDevicePtr(); device && device->GetSinglePassStereo() != 0)
    {
        const RectInt eye = device->GetStereoViewport(0);
        rect = Rectf(static_cast<float>(eye.x), static_cast<float>(eye.y), static_cast<float>(eye.width), static_cast<float>(eye.height));
    }
    render(camera.GetCullingMask(), camera, rect);
}

namespace
{
// What is drawn once per view: in single-pass stereo once for each eye, with only that eye active and
// its view; otherwise once with the camera's view.
template<class Draw>
void ForEachStereoEyeView(Camera& camera, GfxDevice& device, const Draw& draw)
{
    if (device.GetSinglePassStereo() == 0)
    {
        draw(camera.GetWorldToCameraMatrix());
        return;
    }
    const uint32_t eyes = device.GetActiveStereoEyes();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        device.SetActiveStereoEyes(1u << eye);
        draw(camera.m_StereoViewMatrices[eye]);
    }
    device.SetActiveStereoEyes(eyes);
}

// Single pass is the mode this render put the device in, not the one the camera could take: a render without
// the stereo flags (a script's) leaves the device out of it.
int32_t EffectsStereoState(Camera& camera, GfxDevice& device)
{
    if (!camera.IsStereoEnabled())
        return 0;
    return device.GetSinglePassStereo() != 0 ? 2 : 1;
}

// What follows the opaque effects draws with the camera's matrices again: both eyes' in single-pass
// stereo (a plain matrix set there gives both eyes the same one), else the camera's, an eye's in multi-pass.
void SetCameraMatricesOnDevice(Camera& camera, GfxDevice& device)
{
    if (device.GetSinglePassStereo() != 0)
    {
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            device.SetStereoMatrix(eye, kStereoMatrixProjection, camera.m_StereoProjectionMatrices[eye]);
            device.SetStereoMatrix(eye, kStereoMatrixView, camera.m_StereoViewMatrices[eye]);
        }
        return;
    }
    device.SetProjectionMatrix(camera.GetProjectionMatrix());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
}

// Instanced stereo draws both eyes in one pass, each instance into its eye's slice: every slice is bound.
int32_t CameraTargetSlice(const Camera& camera, const RenderTexture* texture)
{
    return texture && CameraGetSinglePassStereoMode(camera) == 2 ? -1 : 0;
}

// The colour and depth buffers a script gave the camera, with the textures that own them. The texture
// owning the first is the camera's current target, which its command buffers draw into.
void BindCameraTargetBuffers(Camera& camera, const CameraTargetDescription& buffers)
{
    RenderSurfaceHandle colors[CameraTargetDescription::kMaxColorBuffers];
    RenderTexture* owners[CameraTargetDescription::kMaxColorBuffers];
    for (int32_t i = 0; i < buffers.colorBufferCount; ++i)
    {
        colors[i] = buffers.colorBuffers[i];
        owners[i] = dynamic_object_cast<RenderTexture>(PPtrGetObject(camera.GetTargetColorBufferOwner(i)));
    }
    SetActiveRenderTargets(buffers.colorBufferCount, colors, buffers.depthBuffer, owners, 0, -1, 0, kRTSwitchKeepViewport);
    camera.m_CurrentTargetTexture = buffers.colorBufferCount > 0 ? owners[0] : nullptr;
}

// The camera's native callbacks of the matching kind run before its command buffers at the forward
// loop's events (the video player draws its camera planes through them).
void ExecuteCameraEvent(Camera& camera, int32_t event, ShaderPassContext& context, ShaderPropertySheet& globals, RenderNodeQueue& queue)
{
    if (event == kCameraEventBeforeForwardOpaque)
        camera.InvokeRenderEventCallbacks(Camera::kCameraRenderEventBeforeOpaque);
    else if (event == kCameraEventBeforeForwardAlpha)
        camera.InvokeRenderEventCallbacks(Camera::kCameraRenderEventBeforeTransparent);
    else if (event == kCameraEventAfterForwardAlpha)
        camera.InvokeRenderEventCallbacks(Camera::kCameraRenderEventAfterTransparent);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, event, ~0u, context, globals, queue);
}

// The visible lights' command buffers let go of what they held for this render (their shadow events ran
// for this camera only).
void ReleaseLightCommandBuffers(CullingResults& results)
{
    CullingResultsWaitForJobs(results);
    const LightCullingOps* lights = GetLightCullingOps();
    if (results.visibleLights && lights && lights->releaseCommandBuffers)
        lights->releaseCommandBuffers(results.visibleLights);
}

void CameraEndRender(Camera& camera, CullingResults& results)
{
    ReleaseLightCommandBuffers(results);
    ReleaseCommandBufferEvents(camera.m_CommandBuffers);
    ReleaseRenderLoopContext(camera.GetRenderLoop());
    // The depth textures live for this render only.
    CameraReleaseDepthTextures(camera);
    // The shadow maps served everything up to here: the final effects and the command buffers after them
    // may sample them. A stereo camera's eyes share them; its stereo render gives them back after the last
    // eye. A scripted render of a stereo camera is no eye: left in the cache, its maps would be taken for
    // the next render's.
    if (camera.IsStereoEnabled() && !camera.m_IsStandaloneRendering)
        return;
    if (const ShadowMapCacheOps* ops = GetShadowMapCacheOps(); ops && ops->release && camera.m_ShadowMapCache)
        ops->release(camera);
}

// After the camera's picture is final: its GUI layer, then what its command buffers add after everything.
void CameraFinishOverlays(Camera& camera, GfxDevice& device, uint32_t renderFlags, RenderNodeQueue& queue)
{
    if (!(renderFlags & kRenderFlagEvenIfDisabled) && !camera.GetEnabled())
        return;
    ShaderPassContext& context = GetDefaultPassContext();
    if (!(renderFlags & kRenderFlagReplacement))
    {
        CameraSetupStereoMatrices(camera, device, context, renderFlags, false);
        CameraRenderGUILayer(camera);
        CameraEndStereo(device, context, renderFlags);
    }
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterEverything, ~0u, context, GetCameraShaderProperties(), queue);
}
} // namespace

// Where one camera render draws: its stack, the target the stack gives the camera and that target's
// viewport. The render sets it up before its perform-render function runs; the dispatch binds and clears
// through it, and what follows the dispatch draws where the dispatch left it.
struct CameraRenderTarget
{
    Camera& camera;
    GfxDevice& device;
    ShaderPassContext& passContext;
    uint32_t renderFlags;
    CameraStackState* stack;
    RenderTexture* target = nullptr;
    const CameraTargetDescription* buffers = nullptr;
    bool explicitBuffers = false;
    RectInt viewport{};
    Rectf pixelRect{};

    void Bind()
    {
        if (target)
            RenderTextureSetActive(target, 0, -1, CameraTargetSlice(camera, target), kRTSwitchKeepViewport);
        else if (explicitBuffers)
            BindCameraTargetBuffers(camera, *buffers);
        else
            // Through the switch, not the device: the back buffer is upright whatever the depth or shadow
            // texture drawn before it was.
            RenderTextureSetActive(nullptr, 0, -1, 0, kRTSwitchKeepViewport);
        device.SetViewport(viewport);
        device.SetProjectionMatrix(camera.GetProjectionMatrix());
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    }
    // A command buffer of an effects event may bind a target of its own, which what follows must not draw into,
    // or leave a viewport of its own (restoring its targets gives the whole target's): the camera's holds again.
    void BindIfMoved()
    {
        const RenderSurfaceHandle own = target ? target->GetColorSurface() : explicitBuffers ? buffers->colorBuffers[0] : device.GetBackBufferColorSurface();
        const RectInt current = device.GetViewport();
        if (device.GetActiveRenderColorSurface(0) != own)
            Bind();
        else if (current.x != viewport.x || current.y != viewport.y || current.width != viewport.width || current.height != viewport.height)
            device.SetViewport(viewport);
    }
    void RestoreCameraValues()
    {
        device.SetProjectionMatrix(camera.GetProjectionMatrix());
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        SetCameraShaderParameters(camera, device, pixelRect);
    }
};

void DispatchRenderingPath(CameraRenderLoop& loop, int32_t path, CullingResults& results, ShadowMapCache* shadowMapCache)
{
    // Only a camera render dispatches: it prepared the context and says where the camera draws.
    RenderLoopContext* current = loop.currentContext;
    if (current == nullptr || current->renderTarget == nullptr)
        return;
    RenderLoopContext& context = *current;
    CameraRenderTarget& rt = *context.renderTarget;
    Camera& camera = rt.camera;
    GfxDevice& device = rt.device;
    const uint32_t renderFlags = rt.renderFlags;
    CameraStackState* stack = rt.stack;
    RenderTexture*& target = rt.target;
    auto bindTarget = [&rt] { rt.Bind(); };
    SharedRenderData& shared = *context.sharedRenderData;
    RenderNodeQueue& queue = *context.nodeQueue;
    // What the command buffers of the forward and skybox events draw is queued apart from the prepared
    // nodes, whose callback nodes come last.
    RenderNodeQueue& eventQueue = *context.secondNodeQueue;
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    const ForwardLightingOps* lighting = GetForwardLightingOps();

    BeginRenderLoopContextDispatch(context, results, shadowMapCache);
    // The loops leave wireframe as they found it.
    const bool wireframe = device.GetWireframe();
    // The render's lists live in job memory with its context: the loops' graphics jobs may still read them.
    dynamic_array<RenderObjectEntry>& opaque = context.opaque;
    dynamic_array<RenderObjectEntry>& transparent = context.transparent;
    // The forward loop sorts what it draws; the other loops sort theirs.
    BuildRenderObjectEntries(RenderLoopContextSort(context), results, opaque, transparent);
    // Everything the path draws, its shadows and its clear first, is written in the project's colour space.
    device.SetSRGBWrite(GetActiveColorSpace() == 1);

    const bool deferredPath = IsDeferredPath(path);
    // The shadow maps come after the depth texture and its events (what a command buffer there sets reaches
    // the casters' passes) and before the clear; the opaque list's objects are what receives them. A
    // forward camera's opaque loop runs this once its objects' light sets are made. A deferred camera runs
    // it now, before its G-buffer, for its shadow facts and fade alone: its lights pass draws the maps.
    ShaderPassContext& stereoContext = rt.passContext;
    // The camera's values for each light's mask, not the light's; in single-pass stereo the mask is drawn
    // for both eyes at once.
    auto mask = [&](bool begin) {
        if (!begin)
        {
            CameraEndStereo(device, GetDefaultPassContext(), renderFlags);
            return;
        }
        rt.RestoreCameraValues();
        CameraSetupStereoMatrices(camera, device, GetDefaultPassContext(), renderFlags, false);
    };
    const ShadowMaskScope maskScope{[](void* data) { (*static_cast<decltype(mask)*>(data))(true); },
        [](void* data) { (*static_cast<decltype(mask)*>(data))(false); }, &mask};
    auto prepareTarget = [&] {
        if (lighting && lighting->renderShadows)
            lighting->renderShadows(camera, results, opaque.data(), opaque.size(), deferredPath ? nullptr : &maskScope);
        bindTarget();
        // Through an intermediate, a stereo one included: a direct target or the back buffer holds its pixels.
        const uint32_t targetType = stack->GetTargetType();
        if (target != nullptr && targetType != kCameraTargetDirect && targetType != kCameraTargetBackBuffer && stack->IsLoneCamera() &&
            CameraCopyTargetForLayering(camera, target, stack->GetOutputTarget()))
            bindTarget();
        // The objects read the camera's values, not the last light's, taken with its target bound: the
        // projection's orientation there ("_ProjectionParams") is the target's, not the shadow map's.
        SetCameraShaderParameters(camera, device, rt.pixelRect);
        CameraSetupStereoMatrices(camera, device, stereoContext, renderFlags, false);
        CameraClear(camera, device, rt.viewport);
    };
    const bool vertexLit = path == kRenderingPathVertexLit;
    ShaderPassContext& passContext = rt.passContext;
    // Each forward list takes the ambient and lightmap decode values as they are when it draws.
    auto beginForwardList = [lighting] {
        if (lighting && lighting->beginForwardList)
            lighting->beginForwardList();
    };
    DeferredOutputs deferred;
    if (deferredPath)
    {
        prepareTarget();
        // What the screen-space path cannot take is drawn forward over the lit picture, and joins its depth.
        dynamic_array<RenderObjectEntry> leftovers(kMemTempJobAlloc);
        if (path == kRenderingPathDeferred)
            RunDeferredShadingLoop(camera, *stack, target, results, opaque, leftovers, device, globals, deferred);
        else
            RunLegacyDeferredLighting(camera, *stack, target, results, opaque, leftovers, device, globals, deferred);
        bindTarget();
        // With nothing left to draw forward (no leftovers and no callback nodes such as projections, which
        // only the forward loop draws) there is no forward opaque step: neither its events nor its loop run.
        if (!leftovers.empty() || queue.GetProjectorNodeCount() != 0)
        {
            // Deferred shading fogs nothing, and its leftovers match it.
            const DeferredLightingOps* deferredLighting = GetDeferredLightingOps();
            const bool fogOff = path == kRenderingPathDeferred && deferredLighting && deferredLighting->setSceneFog;
            const bool fog = fogOff && deferredLighting->setSceneFog(false);
            // Inside the leftovers' loop, once their light sets are made, as for a forward camera's list.
            auto beginLeftovers = [&] {
                // The maps the lights pass did not keep for the leftovers are drawn into targets of their own.
                if (lighting && lighting->renderLeftoverShadows &&
                    lighting->renderLeftoverShadows(camera, results, leftovers.data(), leftovers.size()))
                    bindTarget();
                // Drawn over the lit picture, which the target keeps.
                device.IgnoreNextUnresolveOnActiveTargets();
                beginForwardList();
                ExecuteCameraEvent(camera, kCameraEventBeforeForwardOpaque, passContext, globals, eventQueue);
            };
            auto endLeftovers = [&] { ExecuteCameraEvent(camera, kCameraEventAfterForwardOpaque, passContext, globals, eventQueue); };
            const ForwardListStart start{[](void* data) { (*static_cast<decltype(beginLeftovers)*>(data))(); }, &beginLeftovers,
                [](void* data) { (*static_cast<decltype(endLeftovers)*>(data))(); }, &endLeftovers};
            RunForwardShaderLoop(camera, results, leftovers, device, globals, false, true, true, &start);
            AddForwardObjectsToDepthTextures(camera, target, deferred.depthTexture, deferred.depthNormalsTexture, leftovers, queue,
                deferred.DepthBufferFlag(path), true, device, globals, &shared);
            if (fogOff)
                deferredLighting->setSceneFog(fog);
            if (deferred.depthNormalsTexture)
                bindTarget();
        }
    }
    else
    {
        auto beginOpaque = [&] {
            prepareTarget();
            beginForwardList();
            // In an eye, what the lens hides is masked at the near plane before anything opaque is drawn
            // there, the camera's before-opaque event included.
            if (VRDevice* vr = GetCurrentVRDevice())
                vr->DrawOcclusionMesh(camera.GetNormalizedViewportRect());
            ExecuteCameraEvent(camera, kCameraEventBeforeForwardOpaque, passContext, globals, eventQueue);
        };
        auto endOpaque = [&] { ExecuteCameraEvent(camera, kCameraEventAfterForwardOpaque, passContext, globals, eventQueue); };
        const ForwardListStart start{[](void* data) { (*static_cast<decltype(beginOpaque)*>(data))(); }, &beginOpaque,
            [](void* data) { (*static_cast<decltype(endOpaque)*>(data))(); }, &endOpaque};
        RunForwardShaderLoop(camera, results, opaque, device, globals, vertexLit, true, false, &start);
    }
    // Behind everything opaque (depth-tested against it), before what blends over it.
    if (CameraDrawsSkybox(camera))
    {
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeSkybox, ~0u, passContext, globals, eventQueue);
        if (SkyboxDrawFunction drawSkybox = GetSkyboxDrawFunction())
            drawSkybox(camera);
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterSkybox, ~0u, passContext, globals, eventQueue);
    }
    if (RenderCameraMotionVectors(camera, *stack, target, queue, opaque, device, globals))
        bindTarget();
    if (GetHaloList().HasHalos(&results))
        ForEachStereoEyeView(camera, device, [&](const Matrix4x4f& view) { GetHaloList().Render(&results, view); });
    const ImageFilters& filters = camera.GetImageFilters();
    // The opaque effects' temporaries and target switches follow the camera's stereo: 1 multi-pass, 2 single.
    SetStereoRenderingState(EffectsStereoState(camera, device));
    // The effects' events queue what their command buffers draw in a queue of their own.
    RenderNodeQueue opaqueEffectsQueue(kMemTempAlloc);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeImageEffectsOpaque, ~0u, passContext, globals, opaqueEffectsQueue);
    if (!filters.opaque.empty())
    {
        // In place on the texture the camera draws into, which stays its target.
        ImageFiltersRun(GetDefaultPassContext(), target, target, filters.opaque);
        bindTarget();
    }
    else
        rt.BindIfMoved();
    // Effects, and command buffers before them, draw with values of their own: the camera's come back for
    // what follows.
    SetCameraShaderParameters(camera, device, rt.pixelRect);
    ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterImageEffectsOpaque, ~0u, passContext, globals, opaqueEffectsQueue);
    SetStereoRenderingState(0);
    SetCameraMatricesOnDevice(camera, device);
    // Transparent objects blend over what the target holds. As for the opaque list, its event runs once
    // the list is prepared.
    auto beginTransparent = [&] {
        device.IgnoreNextUnresolveOnActiveTargets();
        beginForwardList();
        ExecuteCameraEvent(camera, kCameraEventBeforeForwardAlpha, passContext, globals, eventQueue);
    };
    auto endTransparent = [&] { ExecuteCameraEvent(camera, kCameraEventAfterForwardAlpha, passContext, globals, eventQueue); };
    const ForwardListStart transparentStart{[](void* data) { (*static_cast<decltype(beginTransparent)*>(data))(); }, &beginTransparent,
        [](void* data) { (*static_cast<decltype(endTransparent)*>(data))(); }, &endTransparent};
    RunForwardShaderLoop(camera, results, transparent, device, globals, vertexLit, false, false, &transparentStart);
    if (deferred.depthTexture && !transparent.empty())
    {
        AddForwardObjectsToDepthTextures(camera, target, deferred.depthTexture, deferred.depthNormalsTexture, transparent, queue, deferred.DepthBufferFlag(path),
            false, device, globals, &shared);
        bindTarget();
    }
    SetCameraMatricesOnDevice(camera, device);
    device.SetWireframe(wireframe);
}

void Camera::DefaultPerformRenderFunction::operator()(Camera* camera, int32_t renderingPath, CullingResults* results)
{
    if (camera == nullptr || results == nullptr)
        return;
    DispatchRenderingPath(camera->GetRenderLoop(), renderingPath, *results, camera->m_ShadowMapCache);
}

Camera::DefaultPerformRenderFunction& Camera::DefaultPerformRenderFunction::GetInstance()
{
    // Made on first use; stateless, so it serves every render until the process ends.
    static DefaultPerformRenderFunction instance;
    return instance;
}

void CameraRender(Camera& camera, CullingResults& results, ShaderPassContext& passContext, uint32_t renderFlags, Camera::PerformRenderFunction& performRender)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (devicePtr == nullptr || !results.valid || !camera.IsValidToRender())
        return;
    if (camera.m_IsRendering)
    {
        WarningStringObject("Attempting to render from a camera that is currently rendering. Create a copy of the camera (Camera.CopyFrom) if you wish to do this.",
            camera.GetInstanceID());
        return;
    }
    GfxDevice& device = *devicePtr;
    if (!device.IsInsideFrame())
        device.BeginFrame();
    camera.m_IsRendering = true;
    GetEngineCallbacks().cameraPreRender.Invoke(camera);
    const bool replacementRender = (renderFlags & kRenderFlagReplacement) != 0;
    if (!replacementRender)
    {
        RendererScene& scene = GetRendererScene();
        // Scripts answering the message may add or remove renderers: those changes wait.
        const bool wasLocked = scene.IsCulling();
        scene.BeginCulling();
        // Marks the camera as inside its pre-render message for the scripts it calls.
        const uint32_t hideFlags = camera.GetHideFlags();
        camera.SetHideFlags(hideFlags | kHideFlagInPreRender);
        const int32_t targetBefore = camera.m_CurrentTargetTexture.GetInstanceID();
        SendCameraMessage(camera, kPreRender);
        // A script that gave the camera another target draws into it from here on.
        if (camera.m_CurrentTargetTexture.GetInstanceID() != targetBefore)
        {
            CameraBindOwnTargets(camera);
            device.SetViewport(camera.GetCameraTargetRect());
        }
        FireManagedCameraEvent(camera, kManagedCameraPreRender);
        if (!(hideFlags & kHideFlagInPreRender))
            camera.SetHideFlags(camera.GetHideFlags() & ~kHideFlagInPreRender);
        if (!wasLocked)
            scene.EndCulling();
    }
    if (!camera.IsValidToRender())
    {
        WarningStringObject("After executing OnPreRender callback Camera is no longer valid to render.", camera.GetInstanceID());
        camera.m_IsRendering = false;
        return;
    }
    // What the pre-render scripts (or an earlier camera's scripts) moved is drawn where it now is.
    GetRenderManager().UpdateRendererState();
    // Nodes of the visible renderers, once for every loop of this camera; the scene's renderers stay put
    // while culling results live.
    SharedRenderData& shared = PrepareSharedRenderData(results);
    RenderNodeQueue& queue = shared.queue;
    CameraRenderLoop& renderLoop = camera.GetRenderLoop();
    // Lights are chosen before the depth texture, which they may ask for.
    const ForwardLightingOps* lighting = GetForwardLightingOps();
    if (lighting && lighting->beginCamera)
        lighting->beginCamera(camera, results);

    // The camera draws where its stack says: straight into its target, or through an intermediate
    // texture shared by the stack's cameras, which the last one's final effects (or a plain copy) hand
    // to the target. A camera rendered outside the manager's stacks is a stack of its own.
    CameraStackState loneStack;
    CameraStackState* outerStack = GetCurrentCameraStackState();
    CameraStackState* stack = outerStack;
    if (stack == nullptr || stack->GetCurrentCamera() != &camera)
    {
        stack = &loneStack;
        SetCurrentCameraStackState(stack);
        stack->BeginLoneCamera(camera);
    }
    RenderTexture* ownTarget = dynamic_object_cast<RenderTexture>(PPtrGetObject(camera.GetTargetTextureID()));
    CameraRenderTarget rt{camera, device, passContext, renderFlags, stack};
    RenderTexture*& target = rt.target;
    target = stack->GetCameraTarget();
    RenderTexture* destination = stack->GetTarget(false);
    const Rectf pixelRect = camera.GetScreenViewportRect();
    rt.pixelRect = pixelRect;
    camera.m_CurrentTargetTexture = target;
    RectInt& viewport = rt.viewport;
    viewport = camera.GetCameraTargetRect();
    // The depth passes draw while the camera's own target is current, the rest while the stack's is.
    camera.m_CurrentTargetTexture = ownTarget;
    const CameraTargetDescription*& buffers = rt.buffers;
    bool& explicitBuffers = rt.explicitBuffers;
    explicitBuffers = target == nullptr && stack->GetTargetBuffers(&buffers);
    auto bindTarget = [&rt] { rt.Bind(); };
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    // The camera's values (its clip planes among them) come from its own matrices, not from whatever the
    // previous camera left on the device.
    device.SetProjectionMatrix(camera.GetProjectionMatrix());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    SetCameraShaderParameters(camera, device, pixelRect);
    // The depth texture is drawn before the camera's target is bound: its passes read it. They are encoded
    // for the camera's own target, what follows for the one its stack gives it.
    CameraSetTargetHDR(camera, ownTarget);
    CameraRenderDepthTextures(camera, results, device, globals, renderFlags);
    camera.m_CurrentTargetTexture = target;
    CameraSetTargetHDR(camera, target);
    ShaderPassContext& stereoContext = passContext;
    if (camera.IsValidToRender())
    {
        // The render's context lives in job memory, its lists too: the loops' graphics jobs may still read them.
        RenderLoopContext& context = PrepareRenderLoopContext(camera, shared, renderLoop);
        context.renderTarget = &rt;
        performRender(&camera, results.renderingPath, &results);
        if (renderLoop.currentContext)
            renderLoop.currentContext->renderTarget = nullptr;
        // The scene is drawn: its post-render scripts see it before flares, drawn objects and final effects.
        if (!replacementRender)
        {
            device.SetWorldMatrix(Matrix4x4f::identity);
            SendCameraMessage(camera, kPostRender);
            FireManagedCameraEvent(camera, kManagedCameraPostRender);
        }
        // A camera its post-render scripts disabled has rendered its last for the frame: GI waits for the next.
        if ((renderFlags & kRenderFlagEvenIfDisabled) || camera.GetEnabled())
            if (const RealtimeGICameraOps* gi = GetRealtimeGICameraOps(); gi && gi->needsUpdate && gi->update && gi->needsUpdate())
                gi->update();
        CameraEndStereo(device, stereoContext, renderFlags);
        // Culling inverted by the scene's passes or its post-render scripts ends with them.
        device.SetUserBackfaceMode(false);
        // Shaders the scene's passes found unusable are trimmed or replaced before the flares, effects and GUI
        // draw, and before whatever renders next (a scripted render's caller included).
        ReinitializeAllShaders();
    }
    const ImageFilters& filters = camera.GetImageFilters();
    CameraSetupStereoMatrices(camera, device, stereoContext, renderFlags, false);
    // The flare step belongs to every render of an enabled (or scripted) camera without a replacement
    // shader: its events run whether or not a flare layer draws between them.
    const bool flareStep = ((renderFlags & kRenderFlagEvenIfDisabled) || camera.GetEnabled()) && results.replacementShader == nullptr;
    if (flareStep)
    {
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kCameraEventBeforeHaloAndLensFlares, ~0u, passContext, globals, queue);
        if (CameraHasFlareLayer(camera))
            ForEachStereoEyeView(camera, device, [](const Matrix4x4f& view) { GetFlareManager().RenderFlares(view); });
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kCameraEventAfterHaloAndLensFlares, ~0u, passContext, globals, queue);
    }
    // Grab textures live for one camera's rendering.
    GrabPassReleaseAll();
    // The camera's shadow maps stay in its cache until the render's end.
    camera.m_KeepsShadowMaps = true;
    if (lighting && lighting->endCamera)
        lighting->endCamera(camera);
    camera.m_KeepsShadowMaps = false;
    // Scripts draw what they draw themselves into the camera's scene, before its image effects.
    if (flareStep)
        CallRenderObjectBehaviours();
    // The final effects' temporaries and target switches follow the camera's stereo too.
    SetStereoRenderingState(EffectsStereoState(camera, device));
    RenderNodeQueue finalEffectsQueue(kMemTempAlloc);
    // A frame camera its post-render scripts disabled runs no final effects and none of their events; its
    // picture is still handed on plainly, or its stack's picture would be lost for the frame.
    const bool finalEffects = (renderFlags & kRenderFlagEvenIfDisabled) || camera.GetEnabled();
    const ImageFilterList noFilters(kMemTempAlloc);
    const ImageFilterList& finalFilters = finalEffects ? filters.final : noFilters;
    if (finalEffects)
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventBeforeImageEffects, ~0u, passContext, globals, finalEffectsQueue);
    if (!finalFilters.empty() || destination != target)
    {
        ImageFiltersRun(GetDefaultPassContext(), target, destination, finalFilters);
        // The picture is now in the stack's final destination for its last camera; a camera before it
        // goes on in the intermediate. What follows (the command buffers after the effects, a stereo
        // camera's GUI) draws there, never into an intermediate the stack is about to give back.
        if (stack->IsLastCamera())
        {
            target = destination;
            explicitBuffers = target == nullptr && stack->GetTargetBuffers(&buffers);
        }
        camera.m_CurrentTargetTexture = target;
        viewport = camera.GetCameraTargetRect();
        bindTarget();
        SetCameraShaderParameters(camera, device, pixelRect);
    }
    else
    {
        rt.BindIfMoved();
        // The command buffers before the effects drew with values of their own, as with the opaque effects.
        SetCameraShaderParameters(camera, device, pixelRect);
    }
    if (finalEffects)
        ExecuteCommandBufferEvent(camera.m_CommandBuffers, kEventAfterImageEffects, ~0u, passContext, globals, finalEffectsQueue);
    SetStereoRenderingState(0);
    CameraEndStereo(device, stereoContext, renderFlags);
    if (!camera.m_IsRenderingStereo)
        camera.m_CurrentTargetTexture = ownTarget;
    loneStack.ReleaseTemporaries();
    SetCurrentCameraStackState(outerStack);
    device.SetWorldMatrix(Matrix4x4f::identity);
    camera.m_IsRendering = false;
    CameraFinishOverlays(camera, device, renderFlags, queue);
    CameraEndRender(camera, results);
}

void CameraRenderDefault(Camera& camera, CullingResults& results, ShaderPassContext& passContext, uint32_t renderFlags)
{
    CameraRender(camera, results, passContext, renderFlags, Camera::DefaultPerformRenderFunction::GetInstance());
}

namespace
{
RenderTexture* OwnTargetTexture(Camera& camera) { return dynamic_object_cast<RenderTexture>(PPtrGetObject(camera.GetTargetTextureID())); }

void BindOwnTargets(Camera& camera, uint32_t switchFlags)
{
    RenderTexture* current = camera.m_CurrentTargetTexture;
    const CameraTargetDescription buffers = CameraGetTargetDescription(camera);
    if (current == nullptr && buffers.nonBackBufferColorBuffers > 0)
        BindCameraTargetBuffers(camera, buffers);
    else
        RenderTextureSetActive(current, 0, -1, CameraTargetSlice(camera, current), switchFlags);
}
} // namespace

void CameraPipelineSetupProperties(Camera& camera)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    camera.m_CurrentTargetTexture = OwnTargetTexture(camera);
    // Through the switch, as a camera render binds: the back buffer is upright whatever the shadow maps
    // drawn before it were, and buffers a script gave the camera are bound with their owner current.
    BindOwnTargets(camera, kRTSwitchKeepViewport);
    device->SetViewport(camera.GetCameraTargetRect());
    device->SetProjectionMatrix(camera.GetProjectionMatrix());
    device->SetViewMatrix(camera.GetWorldToCameraMatrix());
    SetCameraShaderParameters(camera, *device, camera.GetScreenViewportRect());
}

void CameraSetTargetHDR(Camera& camera, const RenderTexture* target)
{
    // Passes write light as it is into floating-point targets, encoded into the others.
    camera.m_UsingHDR = target != nullptr && IsFloatRenderTextureFormat(target->GetColorFormat());
    if (camera.m_UsingHDR)
        GetDefaultPassContext().keywords.Enable(kKeywordHDROn);
    else
        GetDefaultPassContext().keywords.Disable(kKeywordHDROn);
}

void CameraSetupShaderParameters(Camera& camera)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    device->SetProjectionMatrix(camera.GetProjectionMatrix());
    device->SetViewMatrix(camera.GetWorldToCameraMatrix());
    SetCameraShaderParameters(camera, *device, camera.GetScreenViewportRect());
}

void CameraBindOwnTargets(Camera& camera) { BindOwnTargets(camera, 0); }

void CameraPipelineClear(Camera& camera)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        CameraClear(camera, *device, camera.GetCameraTargetRect());
}

void CameraPipelineDrawRenderers(Camera& camera)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (devicePtr == nullptr)
        return;
    GfxDevice& device = *devicePtr;
    CullingResults results;
    CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
    if (!results.valid)
        return;
    PrepareSharedRenderData(results);
    dynamic_array<RenderObjectEntry> opaque(kMemTempAlloc), transparent(kMemTempAlloc);
    // The forward loop sorts what it draws; the other loops sort theirs.
    BuildRenderObjectEntries(camera, results, opaque, transparent);
    const ForwardLightingOps* lighting = GetForwardLightingOps();
    if (lighting && lighting->beginCamera)
        lighting->beginCamera(camera, results);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    const bool vertexLit = results.renderingPath == kRenderingPathVertexLit;
    const auto beginForwardList = [lighting] {
        if (lighting && lighting->beginForwardList)
            lighting->beginForwardList();
    };
    // As in a camera render, the opaque list's maps are drawn once its light sets tell which lights fall on
    // its objects; they take the device's target, so the camera's comes back before anything is drawn.
    auto beginOpaque = [&] {
        if (lighting && lighting->renderShadows)
            lighting->renderShadows(camera, results, opaque.data(), opaque.size(), nullptr);
        CameraPipelineSetupProperties(camera);
        beginForwardList();
    };
    const ForwardListStart start{[](void* data) { (*static_cast<decltype(beginOpaque)*>(data))(); }, &beginOpaque};
    RunForwardShaderLoop(camera, results, opaque, device, globals, vertexLit, true, false, &start);
    beginForwardList();
    RunForwardShaderLoop(camera, results, transparent, device, globals, vertexLit, false);
    GrabPassReleaseAll();
    if (lighting && lighting->endCamera)
        lighting->endCamera(camera);
    device.SetWorldMatrix(Matrix4x4f::identity);
    // The camera's own buffers still run after the pipeline: only its lights' let go here.
    ReleaseLightCommandBuffers(results);
    results.Clear();
    ClearCameraIntermediateRenderers(camera.GetInstanceID());
}

void CameraRenderThroughPipeline(Camera& camera, uint32_t renderFlags, ScriptableRenderCallback callback, void* userData)
{
    GfxDevice* devicePtr = GetGfxDevicePtr();
    if (devicePtr == nullptr || !camera.IsValidToRender())
        return;
    if (camera.m_IsRendering)
    {
        WarningStringObject("Attempting to render from a camera that is currently rendering. Create a copy of the camera (Camera.CopyFrom) if you wish to do this.",
            camera.GetInstanceID());
        return;
    }
    if (!devicePtr->IsInsideFrame())
        devicePtr->BeginFrame();
    camera.m_IsRendering = true;
    GetEngineCallbacks().cameraPreRender.Invoke(camera);
    if (!camera.IsValidToRender())
    {
        WarningStringObject("After executing OnPreRender callback Camera is no longer valid to render.", camera.GetInstanceID());
        camera.m_IsRendering = false;
        return;
    }
    GetRenderManager().UpdateRendererState();
    Camera* cameras[] = {&camera};
    RenderWithScriptablePipeline(cameras, 1, callback, userData);
    if (!camera.m_IsRenderingStereo)
        camera.m_CurrentTargetTexture = OwnTargetTexture(camera);
    camera.m_IsRendering = false;
    if ((renderFlags & kRenderFlagEvenIfDisabled) || camera.GetEnabled())
    {
        RenderNodeQueue queue;
        CameraFinishOverlays(camera, *devicePtr, renderFlags, queue);
        ReleaseCommandBufferEvents(camera.m_CommandBuffers);
    }
}
