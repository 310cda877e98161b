// Forward lighting as the cameras' render loop asks for it: per camera, the active lights and the scene's
// ambient; per object's base pass, its ranked lights turned into a light block and written as the pass's
// light values and keywords.
#include "Runtime/Lighting/ForwardLightingSeam.h"

#include <algorithm>
#include <limits>
#include <atomic>
#include <cmath>
#include <optional>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopCommon.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/CullingGroups.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/GUIElementLayer.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbeProxyVolumes.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightPassConstants.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RealtimeGIDebug.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/RendererLightLists.h"
#include "Runtime/Lighting/SceneCullingFilters.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Lighting/SkyboxDrawing.h"
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The forward base pass receives the main directional light's shadows only: that is the one map drawn.
struct CameraShadow
{
    int32_t lightInstanceID = 0;
    ShadowMapJobHeader* header = nullptr;
    // The map waiting to be collected into the screen-space mask; cached once that is done.
    ShadowMapTexture* pending = nullptr;
    // The cached map is the mask: receivers read it by screen position.
    bool screen = false;
};

struct KeptShadow
{
    int32_t camera;
    CameraShadow shadow;
};
struct KeptHeader
{
    int32_t camera;
    ShadowMapJobHeader* header;
};

} // namespace

// One light whose shadows fall on a forward list's objects.
struct ShadowedLightRecord
{
    const ActiveLight* light = nullptr;
    // What the list's receivers bind (a directional light's mask, when it went through one); null when
    // nothing was drawn for them.
    ShadowMapTexture* shadowMap = nullptr;
    // A stereo eye's own mask, which goes back to the pool when the loop ends (keep).
    ShadowMapTexture* screenTexture = nullptr;
    Matrix4x4f worldToShadow = Matrix4x4f::identity;
    MinMaxBox receiverBounds;
    // The camera's cache entry the map came from or went to; the cache outlives the loop.
    const CachedShadowMap* cached = nullptr;
    // One reference held, dropped when the loop ends.
    ShadowMapJobHeader* cullingOutput = nullptr;
    uint8_t keep = 0;
};

// A forward loop's shadow state; the loop holds it from its light sets until its objects are drawn.
struct ForwardListShadows
{
    enum : uint32_t
    {
        kShadowsRendered = 1u << 0,
        kSoftShadowsAllowed = 1u << 3,
    };
    const ActiveLight* mainLight = nullptr;
    ShadowedLightRecord main;
    dynamic_array<ShadowedLightRecord> extras{kMemTempJobAlloc};
    float fadeStart = 0.0f, fadeEnd = 0.0f;
    int32_t shadowProjection = 0;
    uint32_t flags = 0;
    // The camera's view as the list began: a local light's depth against the shadow distance.
    Matrix4x4f receiverView = Matrix4x4f::identity;
};

namespace
{
struct CameraLighting
{
    ActiveLightList lights;
    dynamic_array<RendererLightPair> pairs{kMemRenderer};
    bool active = false;
    // The camera draws through a deferred path: its lights pass collects the mask.
    bool deferredPath = false;
    // Shadows can be drawn this render: the cull data holds.
    bool cullValid = false;
    // The cull data was made for this camera: its shadow fade holds even where no shadow can be drawn.
    bool cullPrepared = false;
    ShadowCullData cull;
    // The culling results of the camera being drawn: its shadowed lights' casters are in their records.
    const CullingResults* results = nullptr;
    // The deferred lights' shadow records by active-light index (the main light's is in shadow), until the
    // path ends; then the forward leftovers' own.
    dynamic_array<ShadowMapJobHeader*> lightHeaders{kMemRenderer};
    // By active-light index, the records of the maps a deferred path left in the camera's cache: the cascades
    // and casters the leftovers' masks and a second eye read with the map.
    dynamic_array<ShadowMapJobHeader*> cachedHeaders{kMemRenderer};
    // A deferred loop's leftovers receive shadows: the maps drawn for its lights stay cached for them.
    bool keepLightMaps = false;
    // What was drawn for the deferred light being drawn alone (its map, and a stereo eye's own mask of a
    // directional light); they go back when the light is done.
    ShadowMapTexture* lightMap = nullptr;
    ShadowMapTexture* lightMask = nullptr;
    ShadowEnvironment shadowEnvironment;
    CameraShadow shadow;
    // The cache of the camera being drawn; between cameras an empty one of lighting's own.
    ShadowMapCache* shadowMaps = nullptr;
    ShadowMapCache* idleMaps = nullptr;
    // A multi-pass stereo camera's first eye leaves its maps in its cache for its second, and the records
    // of those maps here (the main light's, and the other lights' for a deferred second eye), by camera,
    // until that camera begins again or its cache is emptied.
    dynamic_array<KeptShadow> keptShadows{kMemRenderer};
    dynamic_array<KeptHeader> keptHeaders{kMemRenderer};
    // The main light's record for the eye that took the maps back, reused when the cache holds its map,
    // and the other lights' records likewise.
    CameraShadow reusedShadow;
    dynamic_array<ShadowMapJobHeader*> reusedHeaders{kMemRenderer};
    // A stereo camera's screen-space mask is its eye's own: the cache keeps the map for the other eye.
    ShadowMapTexture* eyeMask = nullptr;
    // A forward camera's other directional lights go through masks of their own too: by active-light
    // index, the map waiting for its mask (and whether the cache holds it already, as a second eye's does),
    // then a stereo eye's own mask of the light.
    dynamic_array<ShadowMapTexture*> lightPending{kMemRenderer};
    dynamic_array<uint8_t> lightPendingCached{kMemRenderer};
    dynamic_array<ShadowMapTexture*> lightEyeMasks{kMemRenderer};
    float farClip = 0.0f;
    // The deferred loops' view of the active lights that have light data, and the active-light index of
    // each: frame memory, gone with the camera.
    dynamic_array<DeferredLight> deferred{kMemTempAlloc};
    dynamic_array<uint32_t> deferredSource{kMemTempAlloc};
    dynamic_array<DeferredReflectionProbe> probes{kMemRenderer};
    // The reflection probes as the camera's nodes were about to be prepared: each node's pair is chosen from
    // these as it is prepared.
    ReflectionProbeSnapshot reflections;
    ReflectionProbeBlend defaultReflection = {};
    bool reflectionsTaken = false;
    int32_t maxPixelLights = 0;
    // Distance shadow-mask mode (the lightmaps use a shadow mask, the quality level's mode is 1): realtime
    // shadows take over near the camera, so probe-lit objects' baked occlusion fades out towards it.
    bool distanceShadowmask = false;
    Vector3f position = Vector3f(0, 0, 0);
    // What the last light selection of the list being prepared was made from: an object with the same
    // inputs, whose set reads nothing else of it, shares that set's offset.
    bool selectValid = false;
    uint32_t lastOffset = 0;
    dynamic_array<RendererLightPair> lastPairs{kMemRenderer};
    bool lastOffScreen = false;
    uint8_t lastFlags = 0;
    bool lastMainReaches = false;
    // The last set read nothing of its object beyond the inputs above.
    bool lastReusable = false;
    // The camera has no lights and the last set holds for any object with its flags.
    bool reuseUnlit = false;
    // What the last base pass of the current draw walk wrote (a copy of its set, and where the set was):
    // an object with that set writes nothing again, and its pass need not be applied again.
    bool basePassValid = false;
    const uint8_t* lastSet = nullptr;
    dynamic_array<uint8_t> lastBlock{kMemRenderer};
    // The last set's lights went to the device as fixed-function vertex lights.
    bool lastVertexLights = false;
    // The light whose shadows the last base pass received (its instance id), 0 for none.
    int32_t lastReceives = 0;
    // A walk began and no base pass has bound its shadows since: vertex-lit objects set up before it
    // bind none, so the first one to bind states them in full.
    bool receiverStale = true;
    // The list being drawn receives shadows: transparent lists draw unshadowed.
    bool listReceives = true;
    // The lights assigned to the camera's prepared nodes; null: each base pass ranks its object's own.
    LightAssignment* assignment = nullptr;
    // The lighting keywords, as the walk began.
    ShaderKeywordSet* keywords = nullptr;
    // The scene's lightmaps as the camera began, for the lights' baked shadow-mask channels; and whether
    // baked and realtime shadows mix (the quality level's shadow-mask mode is 0).
    std::optional<LightmapBindingTables> lightmaps;
    bool mixedLighting = false;
    // The static lightmap whose shadow mask the last base pass bound.
    uint16_t lastMaskLightmap = 0xFFFF;
    // The forward list whose loop is under way, which owns it: its records bind its receivers' shadows.
    // Null between lists and for a list that records no receivers. listReceivers: the list's next maps
    // take the receivers it recorded.
    ForwardListShadows* list = nullptr;
    bool listReceivers = false;
    // Every list begun and not yet given back, the current one last (a list begun within another's loop
    // hands the outer one back when it ends).
    dynamic_array<ForwardListShadows*> liveLists{kMemRenderer};
    // While a forward camera draws its maps: what it sets around each light's mask, collected right after
    // the light's map; null: the masks are left (a deferred camera's lights pass collects them).
    const ShadowMaskScope* maskScope = nullptr;
    // The active-light index of the main shadowed light of the maps being drawn (-1: none): a list's first
    // light-set main light that casts shadows, else the camera's main light. It gets no extra record.
    int32_t mainShadowLight = -1;
};
CameraLighting* s_Camera = nullptr;
} // namespace

// A camera's culled lights: the culling results and their shared render data hold it. The gather is kept
// for the culling job, which reads only it.
struct VisibleLights
{
    std::atomic<int32_t> references{1};
    ActiveLightList list;
    ActiveLightGather gather;
    // The camera's shadow facts as it culled, when it can draw shadows at all; its casters are culled by them.
    ShadowCullData shadowCull;
    bool shadowCullValid = false;
    // The scene's lightmaps keep a shadow mask and the quality level mixes it in (mode 0): lights that bake
    // occlusion into a channel leave the lightmapped casters to it.
    bool shadowmask = false;
    // The light of each shadow record, in the records' order.
    dynamic_array<const SharedLightData*> shadowedLights{kMemTempJobAlloc};
    // The directional records as gathered, for their caster jobs (no references of their own).
    dynamic_array<ActiveLight> directional{kMemTempJobAlloc};
};

namespace
{
static_assert(int(kLightGathered) == int(kPerLightGathered) && int(kLightNeedsShadowData) == int(kPerLightNeedsShadowData) &&
                  int(kLightGatheredDirectional) == int(kPerLightDirectional),
    "the per-light bytes mean the same to both");

VisibleLights* GatherVisibleLights(Camera& camera, const CullingResults& results, dynamic_array<uint8_t>& perLightFlags, int32_t& shadowed)
{
    shadowed = 0;
    LightManager* manager = GetLightManagerPtr();
    // No light and no light provider, no light culling: the camera sees none. Provider lights (the
    // particle systems') still reach a camera in a scene without lights of its own.
    if (!manager || (manager->GetLightCount() == 0 && GetLightProviderCallbacks().IsEmpty()))
        return nullptr;
    LightCullingCamera view;
    MakeLightCullingCamera(camera, results.parameters, view);
    view.results = &results;
    // One culling for both eyes: each light gets a screen rectangle per eye.
    if (results.stereo)
    {
        view.eyeCount = 2;
        for (int32_t eye = 0; eye < 2; ++eye)
            view.viewProjection[eye] = MultiplyMatrices(camera.m_StereoProjectionMatrices[eye], camera.m_StereoViewMatrices[eye]);
    }
    manager->UpdateChangedLights();
    VisibleLights* lights = OrvixNew<VisibleLights>(kMemTempJobAlloc);
    shadowed = manager->GatherActiveLights(view, lights->gather, lights->list, &perLightFlags);
    if (shadowed == 0)
        return lights;
    int32_t index = -1;
    manager->ForEachLight([&](Light& light) {
        ++index;
        if (static_cast<size_t>(index) < perLightFlags.size() && (perLightFlags[static_cast<size_t>(index)] & kPerLightNeedsShadowData))
            lights->shadowedLights.push_back(&light.GetLightData());
    });
    // The directional lights' casters are culled while the culling job appends to the list: they read
    // copies (the list holds the references).
    lights->directional.assign(lights->list.lights.begin(), lights->list.lights.begin() + lights->list.directionalCount);
    const ShadowEnvironment env = GetShadowEnvironment();
    // A vertex-lit camera draws no shadows: its records keep no casters.
    if (!IsShadowRenderingPossible(env) || results.renderingPath == kRenderingPathVertexLit)
        return lights;
    const float shadowDistance = camera.GetFarClipPlane() < env.shadowDistance ? camera.GetFarClipPlane() : env.shadowDistance;
    BuildShadowCullData(camera, shadowDistance, env.shadowProjection == 1, lights->shadowCull, results.stereo, &results.parameters);
    lights->shadowCull.replacementShader = results.replacementShader;
    lights->shadowCull.replacementTag = results.replacementTag;
    lights->shadowCullValid = true;
    // The culling job decides with them which local lights' shadows can matter to the view.
    SetLightCullingShadowVolume(lights->shadowCull, lights->gather.camera);
    lights->shadowmask = results.shadowmask;
    return lights;
}
bool LightmapsUseShadowmask()
{
    const LightmapSettings* lightmaps = GetLightmapSettings();
    return lightmaps && lightmaps->GetUseShadowmask();
}
// The culling job: one job of its own, so its blocks run here rather than wait on other workers.
void CullVisibleLights(VisibleLights* lights) { CullGatheredLights(lights->gather, false, lights->list); }

// The shadowed light's record once its light is known: its casters culled on jobs into the renderer scene's
// lists, finished by the record's fence. A light the culling dropped gets no jobs.
void ScheduleRecordCasters(const CullingResults& results, int32_t record)
{
    const VisibleLights* lights = results.visibleLights;
    ShadowCullingRecord& out = const_cast<ShadowCullingRecord&>(results.shadowRecords[static_cast<size_t>(record)]);
    if (!lights || !lights->shadowCullValid || static_cast<size_t>(record) >= lights->shadowedLights.size())
        return;
    const SharedLightData* light = lights->shadowedLights[static_cast<size_t>(record)];
    const dynamic_array<ActiveLight>& candidates = out.directional ? lights->directional : lights->list.lights;
    for (const ActiveLight& a : candidates)
    {
        if (a.lightData != light)
            continue;
        CasterCullingList lists[kVisibleListCount];
        int32_t count = 0;
        for (int32_t l = 0; l < kVisibleListCount; ++l)
        {
            const CullingListSource& source = results.parameters.sources[l];
            lists[count++] = CasterCullingList{source.nodes, source.bounds, static_cast<int32_t>(std::min(source.count, out.lists[l].capacity)),
                out.lists[l].indices, &out.lists[l].count, &out.casterBounds[l]};
        }
        // A renderer the camera leaves out for its scene, its layer's distance or its level of detail casts
        // no shadow either.
        SceneCullingParameters camera;
        const CullingParameters& cull = results.parameters;
        camera.sceneMask = cull.sceneMask;
        camera.layerDistances.mode = cull.layerCullSpherical ? kLayerDistanceSpherical : kLayerDistancePlanar;
        camera.layerDistances.centre = cull.layerCullPosition;
        camera.layerDistances.planeNormal = -cull.layerCullDirection;
        for (int32_t layer = 0; layer < 32; ++layer)
        {
            const float distance = cull.layerFarDistances[layer];
            // A planar layer distance is the far plane's constant; a layer without one keeps every node.
            camera.layerDistances.distances[layer] = cull.layerCullSpherical ? distance
                : distance == 0.0f ? std::numeric_limits<float>::max() : Dot(cull.layerCullDirection, cull.layerCullPosition) + distance;
        }
        if (results.lodMasks.masks)
        {
            camera.lodMasks = &results.lodMasks.masks;
            camera.lodDataSetCount = 1;
            camera.lodGroupCount = results.lodMasks.count;
        }
        ScheduleCasterCulling(a, lights->shadowCull, lights->shadowmask, camera, lists, count, out.fence);
        return;
    }
}
} // namespace

// The lights that reach each node of a camera's prepared queue, built on jobs; readers wait for the fence.
struct LightAssignment
{
    const RenderNodeQueue* queue = nullptr;
    dynamic_array<LightListRenderNode> nodes{kMemTempJobAlloc};
    // On a deferred path, one byte per node: whether it has a list (the others are lit by the path).
    dynamic_array<uint8_t> listed{kMemTempJobAlloc};
    RendererLightLists lists;
    JobCompletionFence fence = {};
};

namespace
{
// What the deferred path reads of a node's materials: the highest queue and whether some material has no
// pass for the path.
void FillDeferredMaterialFacts(const RenderNode& node, LightListRenderNode& out)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return;
    out.maxMaterialQueue = 0;
    for (uint32_t m = 0; m < node.materialCount; ++m)
    {
        const RenderNodeMaterial& slot = node.materials[m];
        const int32_t queue = slot.customRenderQueue >= 0 ? slot.customRenderQueue : materials->getRenderQueue(slot.materialID);
        out.maxMaterialQueue = std::max(out.maxMaterialQueue, queue);
        int32_t pass = -1;
        out.lacksDeferredPass[0] = out.lacksDeferredPass[0] || materials->findPasses(slot.materialID, kLightModePrepassBase, &pass, 1) == 0;
        out.lacksDeferredPass[1] = out.lacksDeferredPass[1] || materials->findPasses(slot.materialID, kLightModeDeferred, &pass, 1) == 0;
    }
}

LightAssignment* AssignLights(const SharedRenderData& data, int32_t renderingPath)
{
    const ActiveLightList& lights = data.visibleLights->list;
    const RenderNodeQueue& queue = data.queue;
    if (lights.lights.empty() || queue.GetNodeCount() == 0)
        return nullptr;
    LightAssignment* assignment = OrvixNew<LightAssignment>(kMemTempJobAlloc);
    assignment->queue = &queue;
    const bool deferred = IsDeferredPath(renderingPath);
    assignment->nodes.resize_uninitialized(queue.GetNodeCount());
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        LightListRenderNode& out = assignment->nodes[i];
        out = LightListRenderNode();
        out.worldBounds = node.worldBounds;
        out.localBounds = node.localBounds;
        out.localToWorld = node.worldMatrix;
        out.transformKind = node.transformKind;
        out.layer = node.layer;
        out.lightmapIndex = node.lightmapIndex;
        if (deferred)
            FillDeferredMaterialFacts(node, out);
    }
    const int32_t targets = GetGraphicsCaps().simultaneousRenderTargets;
    if (deferred)
    {
        assignment->listed.resize_uninitialized(assignment->nodes.size());
        for (size_t i = 0; i < assignment->nodes.size(); ++i)
            assignment->listed[i] = RendererWantsLightList(renderingPath, assignment->nodes[i], lights, targets) ? 1 : 0;
    }
    PrepareRendererLightLists(renderingPath, assignment->nodes.data(), static_cast<int32_t>(assignment->nodes.size()), lights, targets,
        assignment->lists, assignment->fence);
    return assignment;
}

} // namespace

bool GetAssignedLights(LightAssignment& assignment, size_t node, const RendererLightPair*& pairs, int32_t& count)
{
    SyncFence(assignment.fence);
    pairs = nullptr;
    count = 0;
    const RendererLightLists& lists = assignment.lists;
    if (lists.offsets.empty() || node >= assignment.nodes.size() || (!assignment.listed.empty() && !assignment.listed[node]))
        return false;
    const int32_t begin = lists.Begin(static_cast<int32_t>(node));
    pairs = lists.pairs.data() + begin;
    count = lists.End(static_cast<int32_t>(node)) - begin;
    return true;
}

namespace
{
void ReleaseLightAssignment(LightAssignment* assignment)
{
    SyncFence(assignment->fence);
    OrvixDelete(assignment, kMemTempJobAlloc);
}
void RetainVisibleLights(VisibleLights* lights) { lights->references.fetch_add(1, std::memory_order_relaxed); }
void ReleaseVisibleLights(VisibleLights* lights)
{
    if (lights->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(lights, kMemTempJobAlloc);
}
const SharedLightmapData* AcquireLightmapSnapshot()
{
    LightmapSettings* settings = GetLightmapSettings();
    return settings ? settings->AcquireSharedLightmapData() : nullptr;
}
void ReleaseLightmapSnapshot(const SharedLightmapData* snapshot) { snapshot->Release(); }
void UpdateMovedLights()
{
    if (LightManager* manager = GetLightManagerPtr())
        manager->UpdateChangedLights();
}
void ReleaseLightCommandBuffers(VisibleLights* lights)
{
    for (const ActiveLight& light : lights->list.lights)
        if (light.lightData)
            ReleaseCommandBufferEvents(light.lightData->m_CommandBuffers);
}
bool HasLightProviders() { return !GetLightProviderCallbacks().IsEmpty(); }
const LightCullingOps kLightCulling = {&GatherVisibleLights, &CullVisibleLights, &RetainVisibleLights, &ReleaseVisibleLights, &AssignLights, &ReleaseLightAssignment,
    &ScheduleRecordCasters, &LightmapsUseShadowmask, &AcquireLightmapSnapshot, &ReleaseLightmapSnapshot, &UpdateMovedLights, &ReleaseLightCommandBuffers,
    &HasLightProviders};

void ToReflectionProbeBlend(const ProbeBlendInfo& info, ReflectionProbeBlend& out)
{
    for (int p = 0; p < 2; ++p)
    {
        const ProbeBlendEntry& e = info.probes[p];
        out.probes[p] = ReflectionProbeBlendProbe{e.center, e.extents, e.textureID, e.decodeValues, e.position, e.boxProjection};
    }
    out.blendFactor = info.blendFactor;
}

ShaderPropertyName ShadowMapTextureName()
{
    static ShaderPropertyName name = kShaderPropertyNameUnset;
    if (name == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(name, "_ShadowMapTexture");
    return name;
}

void ReleaseCachedShadowMap(ShadowMapTexture* texture)
{
    if (IsGfxDeviceCreated())
        ReleaseShadowMapTexture(GetGfxDevice(), texture);
}

void ReleaseLightMaps(CameraLighting& c)
{
    for (ShadowMapTexture** texture : {&c.lightMap, &c.lightMask})
    {
        if (*texture)
            ReleaseCachedShadowMap(*texture);
        *texture = nullptr;
    }
}

void CullCameraCullingGroups(Camera& camera, const CullingResults& results)
{
    if (GetCullingGroupCount() == 0)
        return;
    SceneCullingParameters params;
    const CullingParameters& cull = results.parameters;
    params.planeCount = std::min<int32_t>(cull.planeCount, static_cast<int32_t>(sizeof(params.planes) / sizeof(params.planes[0])));
    for (int32_t k = 0; k < params.planeCount; ++k)
        params.planes[k] = cull.planes[k];
    params.cullingMask = cull.cullingMask;
    CullCullingGroups(camera.GetInstanceID(), params);
}

// The baked and realtime lightmap decode values every loop of the camera samples its lightmaps with.
void SetLightmapDecodeGlobals()
{
    const LightmapSettings* settings = GetLightmapSettings();
    ShaderPropertySheet* globals = GetLightingGlobalProperties();
    if (!settings || !globals)
        return;
    static const ShaderPropertyName s_Baked = [] {
        ShaderPropertyName name = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(name, "orvix_Lightmap_HDR");
        return name;
    }();
    static const ShaderPropertyName s_Realtime = [] {
        ShaderPropertyName name = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(name, "orvix_DynamicLightmap_HDR");
        return name;
    }();
    globals->SetVector(s_Baked, settings->GetLightmapDecodeValues(), 0);
    globals->SetVector(s_Realtime, GetRealtimeLightmapDecodeValues(GetRealtimeGIIrradianceFormat()), 0);
}

void ReleaseShadowRecord(CameraShadow& shadow)
{
    if (shadow.header)
        shadow.header->Release();
    shadow = CameraShadow();
}

// The records a camera's first eye kept (every camera's for 0) are released; its maps stay in its cache.
void DropKeptShadows(CameraLighting& c, int32_t camera)
{
    for (size_t i = c.keptShadows.size(); i-- > 0;)
        if (camera == 0 || c.keptShadows[i].camera == camera)
        {
            ReleaseShadowRecord(c.keptShadows[i].shadow);
            c.keptShadows.erase(c.keptShadows.begin() + i);
        }
    for (size_t i = c.keptHeaders.size(); i-- > 0;)
        if (camera == 0 || c.keptHeaders[i].camera == camera)
        {
            c.keptHeaders[i].header->Release();
            c.keptHeaders.erase(c.keptHeaders.begin() + i);
        }
}

// The first eye's record of a light whose map the cache holds (the caller takes it), or null.
ShadowMapJobHeader* TakeReusedHeader(CameraLighting& c, const SharedLightData& light)
{
    for (size_t i = 0; i < c.reusedHeaders.size(); ++i)
        if (c.reusedHeaders[i]->light == &light)
        {
            ShadowMapJobHeader* header = c.reusedHeaders[i];
            c.reusedHeaders.erase(c.reusedHeaders.begin() + i);
            return header;
        }
    return nullptr;
}

void ReleaseReusedShadows(CameraLighting& c)
{
    ReleaseShadowRecord(c.reusedShadow);
    for (ShadowMapJobHeader* header : c.reusedHeaders)
        header->Release();
    c.reusedHeaders.clear();
}

// The camera's cache holds what its first eye kept: the records of those maps serve this render.
void TakeKeptShadows(CameraLighting& c, Camera& camera)
{
    ReleaseReusedShadows(c);
    const int32_t id = camera.GetInstanceID();
    for (size_t i = 0; i < c.keptShadows.size(); ++i)
        if (c.keptShadows[i].camera == id)
        {
            c.reusedShadow = c.keptShadows[i].shadow;
            c.keptShadows.erase(c.keptShadows.begin() + i);
            break;
        }
    for (size_t i = 0; i < c.keptHeaders.size();)
        if (c.keptHeaders[i].camera == id)
        {
            c.reusedHeaders.push_back(c.keptHeaders[i].header);
            c.keptHeaders.erase(c.keptHeaders.begin() + i);
        }
        else
            ++i;
}

// A camera made before lighting was installed gets its cache when it first renders.
ShadowMapCache& CameraShadowMaps(Camera& camera)
{
    if (!camera.m_ShadowMapCache)
        camera.m_ShadowMapCache = CreateShadowMapCache();
    return *camera.m_ShadowMapCache;
}

void ReleaseCameraShadowMaps(Camera& camera)
{
    if (s_Camera)
        DropKeptShadows(*s_Camera, camera.GetInstanceID());
    if (camera.m_ShadowMapCache)
        ClearShadowMapCache(*camera.m_ShadowMapCache, &ReleaseCachedShadowMap);
}

void DestroyCameraShadowMaps(Camera& camera)
{
    ReleaseCameraShadowMaps(camera);
    if (s_Camera && s_Camera->shadowMaps == camera.m_ShadowMapCache)
        s_Camera->shadowMaps = s_Camera->idleMaps;
    DestroyShadowMapCache(camera.m_ShadowMapCache);
    camera.m_ShadowMapCache = nullptr;
}

const ShadowMapCacheOps kShadowMapCacheOps = {&CreateShadowMapCache, &ReleaseCameraShadowMaps, &DestroyCameraShadowMaps};

void BeginCamera(Camera& camera, const CullingResults& results)
{
    LightManager* manager = GetLightManagerPtr();
    if (!manager || !s_Camera)
        return;
    // The lights culled with the camera's renderers, as its shared render data holds them; results that
    // culled no lights have them culled now.
    const VisibleLights* visible = results.sharedRenderData ? results.sharedRenderData->visibleLights : results.visibleLights;
    s_Camera->listReceives = true;
    s_Camera->listReceivers = false;
    s_Camera->assignment = results.sharedRenderData ? results.sharedRenderData->lightAssignment : nullptr;
    if (s_Camera->assignment)
        SyncFence(s_Camera->assignment->fence);
    if (visible)
        CopyActiveLightList(visible->list, s_Camera->lights);
    else
    {
        LightCullingCamera view;
        MakeLightCullingCamera(camera, results.parameters, view);
        manager->UpdateChangedLights();
        manager->BuildActiveLightList(view, s_Camera->lights);
    }
    s_Camera->shadowMaps = &CameraShadowMaps(camera);
    TakeKeptShadows(*s_Camera, camera);
    s_Camera->results = &results;
    s_Camera->active = true;
    s_Camera->cullPrepared = false;
    s_Camera->basePassValid = false;
    s_Camera->selectValid = false;
    s_Camera->keywords = GetLightingGlobalKeywords();
    QualitySettings* quality = GetQualitySettingsIfExists();
    const QualitySetting* level = quality && !quality->GetLevels().empty() ? &quality->GetCurrent() : nullptr;
    s_Camera->maxPixelLights = level ? level->pixelLightCount : 0;
    s_Camera->mixedLighting = level && level->shadowmaskMode == 0;
    s_Camera->distanceShadowmask = level && level->shadowmaskMode == 1 && LightmapsUseShadowmask();
    s_Camera->position = camera.GetPosition();
    s_Camera->lightmaps.emplace();
    if (LightmapBindingFunction bind = GetLightmapBindingFunction())
        bind(*s_Camera->lightmaps);
    if (RenderSettings* settings = GetRenderSettingsPtr(); settings && IsGfxDeviceCreated())
        settings->SetupAmbientParams(GetGfxDevice());
    SetLightmapDecodeGlobals();
}

CachedShadowMap MakeCachedShadowMap(const ShadowMapJobHeader& header, ShadowMapTexture* map)
{
    CachedShadowMap cached;
    cached.shadowMap = map;
    for (int i = 0; i < 4; ++i)
    {
        cached.worldToShadow[i] = header.worldToShadow[i];
        cached.splitSpheres[i] = header.cullingSpheres[i];
    }
    cached.cascadeValue = header.cascadeCount;
    return cached;
}

void CacheMainShadowMap(CameraLighting& c, ShadowMapTexture* map)
{
    CacheShadowMap(*c.shadowMaps, c.shadow.lightInstanceID, MakeCachedShadowMap(*c.shadow.header, map));
}

// By its shadow type alone, as the light manager culls its casters: a strength of 0 still draws its map,
// which its receivers then weigh by that strength.
bool CastsShadows(const SharedLightData& d) { return d.m_Shadows.m_Type != kLightShadowsNone; }

// The main directional light's map reaches forward receivers through the screen-space mask when the tier
// takes cascades (a deferred camera's lights pass reads it only through a mask, whatever the tier). Without
// a mask (the mask's shader setting off among the reasons) the light draws unshadowed: its receivers cannot
// read the cascaded map through one matrix.
bool MaskWanted()
{
    if (!s_Camera || !s_Camera->shadow.header || s_Camera->shadow.header->lightType != kLightDirectional)
        return false;
    return s_Camera->shadowEnvironment.useCascadedShadowMaps;
}

// A forward camera's other directional light's map goes through a mask of its own on the same terms.
bool LightMaskWanted(const SharedLightData& d)
{
    return s_Camera && !s_Camera->deferredPath && d.m_Type == kLightDirectional && s_Camera->shadowEnvironment.useCascadedShadowMaps;
}

// The camera's depth is drawn for the masks only when the mask's shader setting is on: otherwise no mask
// can be made.
bool ScreenspaceMasksEnabled() { return GraphicsSettingsExists() && GetGraphicsSettings().m_ScreenSpaceShadows.m_Mode != 0; }

// Decided before any map is drawn, from what the camera sees: a forward camera whose visible lights hold a
// shadowed directional light may collect its mask over the depth, on a tier with cascades and with shadows on.
bool WantsShadowDepth(Camera&)
{
    if (!s_Camera || !s_Camera->active || !s_Camera->results)
        return false;
    const int32_t path = s_Camera->results->renderingPath;
    if (path == kRenderingPathDeferred || path == kRenderingPathLegacyDeferred || !ScreenspaceMasksEnabled())
        return false;
    const ShadowEnvironment env = GetShadowEnvironment();
    if (!env.useCascadedShadowMaps || !IsShadowRenderingPossible(env))
        return false;
    for (const ActiveLight& a : s_Camera->lights.lights)
        if (a.lightData && a.lightData->m_Type == kLightDirectional && a.lightData->m_Shadows.m_Type != kLightShadowsNone)
            return true;
    return false;
}

void ReleaseLightMasks(CameraLighting& c)
{
    for (size_t i = 0; i < c.lightPending.size(); ++i)
        if (c.lightPending[i] && !c.lightPendingCached[i])
            ReleaseCachedShadowMap(c.lightPending[i]);
    for (ShadowMapTexture* mask : c.lightEyeMasks)
        if (mask)
            ReleaseCachedShadowMap(mask);
    c.lightPending.clear();
    c.lightPendingCached.clear();
    c.lightEyeMasks.clear();
}

// The objects that may receive a forward camera's shadows: its opaque list's entries over its prepared nodes.
struct ShadowReceivers
{
    const RenderNodeQueue& queue;
    const RenderObjectEntry* entries;
    size_t count;
    // Per entry, when set: its sub-shader samples the shadows of the lights its additive passes draw.
    const uint8_t* additional = nullptr;
    // The layers on which the camera's main light leads the base pass: elsewhere another directional light may.
    uint32_t mainLightLayers = 0;
    // The light may be drawn in additive passes (else only as an object's main light).
    bool perPixel = true;
};

void RenderMainShadow(Camera& camera, CameraLighting& c, const ShadowReceivers& receivers);
void SetCameraShadowFadeCentre(const CameraLighting& c);
bool TakeRecordedCasters(const CameraLighting& c, const ActiveLight& light, ShadowedLight& shadowed);
bool GrowShadowReceiverBounds(const ActiveLight& a, const ShadowReceivers& receivers, const ShadowCullData& cull, MinMaxBox& box,
    size_t* firstReceiver = nullptr);
MinMaxBox EmptyBox();
void FindAdditionalShadowReceivers(const ShadowReceivers& receivers, dynamic_array<uint8_t>& out);
bool IsShadowReceiverInVolume(const ShadowCullData& cull, const AABB& bounds);
void RenderExtraShadows(Camera& camera, const ShadowReceivers& receivers, CameraLighting& c);
void CollectMaskNow(Camera& camera, CameraLighting& c, int32_t light);
void ReleaseListShadows(ForwardListShadows* list);
void FillListShadowRecords(CameraLighting& c);

// The camera's shadow environment and the facts its casters were culled by, as the camera culled.
void PrepareShadowCull(Camera& camera, CameraLighting& c, const CullingResults& results)
{
    c.deferredPath = results.renderingPath == kRenderingPathDeferred || results.renderingPath == kRenderingPathLegacyDeferred;
    c.shadowEnvironment = GetShadowEnvironment();
    const ShadowEnvironment& env = c.shadowEnvironment;
    if (results.visibleLights && results.visibleLights->shadowCullValid)
        c.cull = results.visibleLights->shadowCull;
    else
    {
        const float shadowDistance = camera.GetFarClipPlane() < env.shadowDistance ? camera.GetFarClipPlane() : env.shadowDistance;
        BuildShadowCullData(camera, shadowDistance, env.shadowProjection == 1, c.cull, results.stereo, &results.parameters);
        c.cull.replacementShader = results.replacementShader;
        c.cull.replacementTag = results.replacementTag;
    }
    c.farClip = camera.GetFarClipPlane();
    c.cullPrepared = true;
}

ForwardListShadows* BeginShadowReceivers(Camera& camera, const CullingResults& results)
{
    if (!s_Camera || !s_Camera->active)
        return nullptr;
    CameraLighting& c = *s_Camera;
    c.listReceivers = false;
    // A deferred camera's forward list is its leftovers: they take the maps its lights pass culled, and
    // only once its shadows were prepared.
    const bool deferredPath = results.renderingPath == kRenderingPathDeferred || results.renderingPath == kRenderingPathLegacyDeferred;
    if (deferredPath && !c.cullValid)
        return nullptr;
    PrepareShadowCull(camera, c, results);
    if (results.renderingPath == kRenderingPathVertexLit || !IsShadowRenderingPossible(c.shadowEnvironment))
        return nullptr;
    ForwardListShadows* list = OrvixNew<ForwardListShadows>(kMemTempJobAlloc);
    list->receiverView = camera.GetWorldToCameraMatrix();
    c.liveLists.push_back(list);
    c.list = list;
    c.listReceivers = true;
    return list;
}

ShadowedLightRecord* FindShadowedLightRecord(dynamic_array<ShadowedLightRecord>& records, const ActiveLight* light)
{
    for (ShadowedLightRecord& record : records)
        if (record.light == light)
            return &record;
    return nullptr;
}

// Widens the light's record by the node's bounds, or makes one, unless a local light starts beyond the
// shadow distance.
void AddShadowReceiverBounds(const AABB& bounds, const ActiveLight& light, const Matrix4x4f& view, dynamic_array<ShadowedLightRecord>& records,
    float shadowDistance)
{
    if (ShadowedLightRecord* record = FindShadowedLightRecord(records, &light))
    {
        record->receiverBounds.m_Min = Min(record->receiverBounds.m_Min, bounds.GetMin());
        record->receiverBounds.m_Max = Max(record->receiverBounds.m_Max, bounds.GetMax());
        return;
    }
    const SharedLightData& d = *light.lightData;
    if (d.m_Type != kLightDirectional)
    {
        const float range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
        const float viewDepth = -view.MultiplyPoint3(d.m_LightToWorld.GetPosition()).z;
        if (viewDepth - range > shadowDistance)
            return;
    }
    ShadowedLightRecord& record = records.emplace_back();
    record.light = &light;
    record.receiverBounds = MinMaxBox(bounds.GetMin(), bounds.GetMax());
}

void AddShadowReceiver(ForwardListShadows& list, const RenderNode& node, const uint8_t* lightSet, bool additionalShadows)
{
    if (!s_Camera || !lightSet || s_Camera->list != &list)
        return;
    CameraLighting& c = *s_Camera;
    const AABB& b = node.worldBounds;
    if (!node.rendererFlags.receiveShadows || !IsShadowReceiverInVolume(c.cull, b))
        return;
    const ObjectLightBlock& block = *reinterpret_cast<const ObjectLightBlock*>(lightSet);
    const auto casting = [&](const ActiveLight* a) {
        const bool ours = a && a >= c.lights.lights.data() && a < c.lights.lights.data() + c.lights.lights.size();
        return ours && a->lightData && CastsShadows(*a->lightData);
    };
    const float distance = c.shadowEnvironment.shadowDistance;
    if (const ActiveLight* main = block.mainLight; casting(main))
    {
        if (!list.mainLight)
        {
            list.mainLight = main;
            list.main.light = main;
            list.main.receiverBounds = EmptyBox();
        }
        if (main == list.mainLight)
        {
            list.main.receiverBounds.m_Min = Min(list.main.receiverBounds.m_Min, b.GetMin());
            list.main.receiverBounds.m_Max = Max(list.main.receiverBounds.m_Max, b.GetMax());
        }
        else
            AddShadowReceiverBounds(b, *main, list.receiverView, list.extras, distance);
    }
    if (!additionalShadows)
        return;
    for (int32_t k = 0; k < block.pixelCount; ++k)
    {
        const ActiveLight* a = block.GetLights()[k];
        if (casting(a) && a != list.mainLight && a->shadowRelevant)
            AddShadowReceiverBounds(b, *a, list.receiverView, list.extras, distance);
    }
}

void RenderShadows(Camera& camera, const CullingResults& results, const RenderObjectEntry* receiverEntries, size_t receiverCount,
    const ShadowMaskScope* masks)
{
    if (!s_Camera || !s_Camera->active || !IsGfxDeviceCreated())
        return;
    CameraLighting& c = *s_Camera;
    // The receivers a list recorded serve its own maps only, and the scope serves this call.
    struct ListReceiversTaken
    {
        CameraLighting& c;
        ~ListReceiversTaken()
        {
            if (c.listReceivers)
                FillListShadowRecords(c);
            c.listReceivers = false;
            c.maskScope = nullptr;
        }
    } taken{c};
    c.maskScope = masks;
    // Nothing set before the camera's shadows (a script's global keyword among them) reaches its objects:
    // each receiver sets its own.
    if (ShaderKeywordSet* keywords = GetLightingGlobalKeywords())
        ClearShadowKeywords(*keywords);
    PrepareShadowCull(camera, c, results);
    const ShadowEnvironment& env = c.shadowEnvironment;
    c.cullValid = false;
    // Baked shadow masks fade by the centre even where no realtime shadow is drawn: without it they would
    // fade around the previous camera's.
    SetCameraShadowFadeCentre(c);
    // Vertex-lit passes sample no shadows: such a camera culls no casters and draws no maps.
    if (!IsShadowRenderingPossible(env) || results.renderingPath == kRenderingPathVertexLit)
        return;
    c.cullValid = true;
    // A deferred camera's receivers are known only after its G-buffer: its lights pass culls and draws every
    // light's map, the main light's among them.
    if (c.deferredPath)
        return;
    // The camera's nodes are prepared by now: the queue is only read.
    const ShadowReceivers receivers{const_cast<CullingResults&>(results).GetQueue(), receiverEntries, receiverEntries ? receiverCount : 0};
    RenderMainShadow(camera, c, receivers);
    CollectMaskNow(camera, c, -1);
    RenderExtraShadows(camera, receivers, c);
}

// A light's map drawn with its shadow keywords on, so that its casters' passes and its shadow events
// run under the variant of its kind, and with all of them off again afterwards: what draws next (the depth
// texture, the mask, the objects) sets its own.
ShadowMapTexture* RenderLightShadowMap(ShadowMapJobHeader& header, const SharedLightData& d, GfxDevice& device, ShaderPropertySheet& globals,
    ShaderKeywordSet& keywords, const ShadowEnvironment& env)
{
    const int32_t shadowType = env.shadows == 1 ? kLightShadowsHard : d.m_Shadows.m_Type;
    SetShadowKeywords(keywords, d.m_Type, shadowType, env.shadowProjection, false,
        AreSoftShadowsEnabled(env.hasShadows, env.hasSoftShadows, env.shadows, env.shadowDistance, env));
    ShadowMapTexture* map = RenderShadowMap(header, device, globals, keywords, env);
    ClearShadowKeywords(keywords);
    return map;
}

// Both eyes drawn from one culling share a forward light's map: it is drawn from the view its casters were
// culled from, not from the eye whose render is under way, and the eye's matrices come back afterwards.
ShadowMapTexture* RenderForwardLightShadowMap(Camera& camera, const CameraLighting& c, ShadowMapJobHeader& header, const SharedLightData& d,
    GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords)
{
    // The light's shadow events find the camera's own matrices on the device, not what the camera before it
    // (or its pre-render scripts) left there.
    device.SetProjectionMatrix(camera.GetProjectionMatrix());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    const bool swap = c.results && CameraRendersEyesFromOneCull(camera);
    const Camera::SavedMatrices eyeMatrices = camera.SaveMatrices();
    if (swap)
    {
        camera.SetWorldToCameraMatrix(c.results->cullingView);
        camera.SetProjectionMatrix(c.results->cullingProjection);
    }
    ShadowMapTexture* map = RenderLightShadowMap(header, d, device, globals, keywords, c.shadowEnvironment);
    if (swap)
        camera.RestoreMatrices(eyeMatrices);
    return map;
}

void RenderMainShadow(Camera& camera, CameraLighting& c, const ShadowReceivers& receivers)
{
    const ShadowEnvironment& env = c.shadowEnvironment;
    const bool fromLightSets = c.listReceivers;
    const ActiveLight* listMain = fromLightSets && c.list ? c.list->mainLight : nullptr;
    c.mainShadowLight = fromLightSets ? listMain ? static_cast<int32_t>(listMain - c.lights.lights.data()) : -1
                        : c.lights.hasMainLight && !c.lights.lights.empty() ? 0
                                                                             : -1;
    if (c.mainShadowLight < 0)
        return;
    const size_t index = static_cast<size_t>(c.mainShadowLight);
    const ActiveLight& main = c.lights.lights[index];
    const SharedLightData& d = *main.lightData;
    if (!CastsShadows(d))
        return;
    // The first eye's map of this light, as it was drawn.
    const CachedShadowMap* cached = FindCachedShadowMap(*c.shadowMaps, d.m_LightInstanceID);
    if (cached && cached->shadowMap && c.reusedShadow.header && c.reusedShadow.lightInstanceID == d.m_LightInstanceID)
    {
        c.lights.lights[index].shadowedLightIndex = 0;
        c.shadow.lightInstanceID = d.m_LightInstanceID;
        c.shadow.header = c.reusedShadow.header;
        c.reusedShadow = CameraShadow();
        if (MaskWanted())
            c.shadow.pending = cached->shadowMap;
        return;
    }
    // Per render: its caster list is frame memory.
    ShadowedLight shadowed;
    // The casters are culled by the objects that receive the shadows, and no map is drawn when none does.
    MinMaxBox bounds = EmptyBox();
    // A list that made its light sets has its receivers from them; otherwise they are found by rule.
    if (fromLightSets)
        bounds = c.list->main.receiverBounds;
    else if (!GrowShadowReceiverBounds(main, receivers, c.cull, bounds))
        return;
    shadowed.receiverBounds = PadShadowReceiverBounds(bounds);
    shadowed.activeLightIndex = static_cast<int32_t>(index);
    c.lights.lights[index].shadowedLightIndex = 0;
    RendererScene& scene = GetRendererScene();
    if (!TakeRecordedCasters(c, main, shadowed))
        return;
    ShadowMapJobHeader* header = PrepareShadowMap(c.cull, shadowed, main, scene, env, c.results ? &c.results->lodMasks : nullptr);
    if (!header)
        return;
    GfxDevice& device = GetGfxDevice();
    ShaderKeywordSet* keywords = GetLightingGlobalKeywords();
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    ShadowMapTexture* map = keywords ? RenderForwardLightShadowMap(camera, c, *header, d, device, globals, *keywords) : nullptr;
    if (!map)
    {
        header->Release();
        return;
    }
    c.shadow.lightInstanceID = d.m_LightInstanceID;
    c.shadow.header = header;
    if (MaskWanted())
        c.shadow.pending = map;
    else
        CacheMainShadowMap(c, map);
}

// The light's casters from the shadow record the camera's culling filled, once the record's job is done;
// false when the camera culled none for it.
bool TakeRecordedCasters(const CameraLighting& c, const ActiveLight& light, ShadowedLight& shadowed)
{
    const CullingResults* results = c.results;
    const VisibleLights* lights = results ? results->visibleLights : nullptr;
    if (!lights || !light.lightData)
        return false;
    const size_t count = std::min(lights->shadowedLights.size(), results->shadowRecords.size());
    for (size_t j = 0; j < count; ++j)
    {
        if (lights->shadowedLights[j] != light.lightData)
            continue;
        const ShadowCullingRecord& record = results->shadowRecords[j];
        SyncShadowRecord(*results, record);
        RendererScene& scene = GetRendererScene();
        // List 0 holds static-part indices, list 1 indices past the static part; the other lists index their
        // own sources.
        const int32_t bases[2] = {0, static_cast<int32_t>(results->parameters.sources[kVisibleListStatic].count)};
        if (scene.GetNodeCount() > 0)
            for (int32_t l = kVisibleListStatic; l <= kVisibleListDynamic; ++l)
                TakeShadowCasters(light, record.lists[l].indices, static_cast<int32_t>(record.lists[l].count), bases[l], &scene.GetBounds(0),
                    shadowed, &record.casterBounds[l]);
        for (int32_t l = kVisibleListDynamic + 1; l < kVisibleListCount; ++l)
            if (const CullingListSource& source = results->parameters.sources[l]; source.nodes && record.lists[l].count > 0)
                TakeShadowCasters(light, record.lists[l].indices, static_cast<int32_t>(record.lists[l].count), 0, source.bounds, shadowed,
                    &record.casterBounds[l], source.nodes);
        return true;
    }
    return false;
}

// Grows box by the receivers' nodes that take the light's shadows: on a layer the light lights, within its
// reach (a directional light reaches all of them) and inside the camera's shadow receiver volume (their
// nearest part along the view within the shadow distance). True when one did; firstReceiver: the entry of
// the first.
bool GrowShadowReceiverBounds(const ActiveLight& a, const ShadowReceivers& receivers, const ShadowCullData& cull, MinMaxBox& box,
    size_t* firstReceiver)
{
    const SharedLightData& d = *a.lightData;
    const Vector3f centre = d.m_LightToWorld.GetPosition();
    const float range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
    bool grown = false;
    const size_t nodeCount = receivers.queue.GetNodeCount();
    for (size_t i = 0; i < receivers.count; ++i)
    {
        const uint32_t index = receivers.entries[i].nodeIndex;
        if (index >= nodeCount)
            continue;
        const RenderNode& node = receivers.queue.GetNode(index);
        // An extra light's shadows reach an object whose sub-shader samples them in its additive passes, or,
        // for a directional light, one the camera's main light leaves to it as its main light.
        const bool mainLight = d.m_Type == kLightDirectional && (receivers.mainLightLayers & (1u << node.layer)) == 0;
        const auto additive = [&](size_t e) { return receivers.perPixel && (!receivers.additional || receivers.additional[e]); };
        if (receivers.additional && !additive(i) && !mainLight)
            continue;
        // A node's slots follow one another in the list: its bounds count once.
        if (i > 0 && receivers.entries[i - 1].nodeIndex == index && (additive(i - 1) || mainLight))
            continue;
        if (!node.rendererFlags.receiveShadows || (a.cullingMask & (1u << node.layer)) == 0)
            continue;
        const AABB& b = node.worldBounds;
        if (!IsShadowReceiverInVolume(cull, b))
            continue;
        if (d.m_Type != kLightDirectional)
        {
            const Vector3f closest(std::clamp(centre.x, b.m_Center.x - b.m_Extent.x, b.m_Center.x + b.m_Extent.x),
                std::clamp(centre.y, b.m_Center.y - b.m_Extent.y, b.m_Center.y + b.m_Extent.y),
                std::clamp(centre.z, b.m_Center.z - b.m_Extent.z, b.m_Center.z + b.m_Extent.z));
            if (SqrMagnitude(closest - centre) > range * range)
                continue;
        }
        box.m_Min = Min(box.m_Min, b.GetMin());
        box.m_Max = Max(box.m_Max, b.GetMax());
        if (!grown && firstReceiver)
            *firstReceiver = i;
        grown = true;
    }
    return grown;
}

MinMaxBox EmptyBox() { return MinMaxBox(Vector3f(kInfinity, kInfinity, kInfinity), -Vector3f(kInfinity, kInfinity, kInfinity)); }

// Per receiver entry, whether the sub-shader the forward loop will draw it with samples additive lights'
// shadows; without the materials' answer every one does.
void FindAdditionalShadowReceivers(const ShadowReceivers& receivers, dynamic_array<uint8_t>& out)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    const auto takes = materials ? materials->forwardSubShaderTakesAdditionalShadows : nullptr;
    out.resize_uninitialized(receivers.count);
    std::fill(out.begin(), out.end(), uint8_t(1));
    if (!takes)
        return;
    for (size_t i = 0; i < receivers.count; ++i)
    {
        const RenderObjectEntry& entry = receivers.entries[i];
        Shader* shader = EntryChosenShader(entry);
        int32_t subShader = entry.subShaderIndex;
        if (!shader)
        {
            ForwardSubShaderChoice choice;
            const bool lightmapped = entry.nodeIndex < receivers.queue.GetNodeCount() && receivers.queue.GetNode(entry.nodeIndex).lightmapIndex < 0xFFFE;
            if (!materials->chooseForwardSubShader)
                continue;
            if (materials->chooseForwardSubShader(entry.materialID, false, lightmapped, choice))
            {
                shader = choice.shader;
                subShader = choice.subShader;
            }
        }
        out[i] = shader && takes(shader, subShader) ? 1 : 0;
    }
}

// A shadowed light's place among the lights whose maps are drawn for a list: by the entry of its first
// receiver, then in the camera's light order.
struct ShadowedLightOrder
{
    size_t light;
    size_t firstReceiver;
    MinMaxBox bounds;
};
void SortShadowedLights(dynamic_array<ShadowedLightOrder>& records)
{
    std::stable_sort(records.begin(), records.end(),
        [](const ShadowedLightOrder& x, const ShadowedLightOrder& y) { return x.firstReceiver < y.firstReceiver; });
}

// The shadow maps of the lights other than the main one that may light objects per pixel in additive
// passes: each light that casts shadows onto a visible receiver and starts within the shadow distance
// culls its casters and draws its map, which the camera's cache keeps for the additive passes.
void RenderExtraShadows(Camera& camera, const ShadowReceivers& receivers, CameraLighting& c)
{
    const ShadowEnvironment& env = c.shadowEnvironment;
    for (ShadowMapJobHeader* header : c.lightHeaders)
        if (header)
            header->Release();
    c.lightHeaders.clear();
    c.lightHeaders.resize(c.lights.lights.size(), nullptr);
    ReleaseLightMasks(c);
    c.lightPending.resize(c.lights.lights.size(), nullptr);
    c.lightPendingCached.resize(c.lights.lights.size(), 0);
    c.lightEyeMasks.resize(c.lights.lights.size(), nullptr);
    ShaderKeywordSet* keywords = GetLightingGlobalKeywords();
    if (!keywords)
        return;
    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    RendererScene& scene = GetRendererScene();
    GfxDevice& device = GetGfxDevice();
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    bool drawn = false;
    dynamic_array<uint8_t> additional(kMemTempAlloc);
    ShadowReceivers extraReceivers = receivers;
    dynamic_array<ShadowedLightOrder> records(kMemTempAlloc);
    for (size_t i = 0; i < c.lights.lights.size(); ++i)
    {
        const ActiveLight& a = c.lights.lights[i];
        if (static_cast<int32_t>(i) == c.mainShadowLight || !a.lightData || !CastsShadows(*a.lightData))
            continue;
        if (const CachedShadowMap* cached = FindCachedShadowMap(*c.shadowMaps, a.lightData->m_LightInstanceID))
        {
            // A stereo camera's second eye collects its own mask from the map its first eye left.
            if (cached->shadowMap && !cached->shadowMap->screen && LightMaskWanted(*a.lightData) && camera.IsStereoEnabled())
                if (ShadowMapJobHeader* header = TakeReusedHeader(c, *a.lightData))
                {
                    c.lightHeaders[i] = header;
                    c.lightPending[i] = cached->shadowMap;
                    c.lightPendingCached[i] = 1;
                    CollectMaskNow(camera, c, static_cast<int32_t>(i));
                }
            continue;
        }
        // Only lights that can be per-pixel ones or an object's main light: never a light forced to vertex;
        // without pixel lights only one forced per pixel, or a directional light as a main light.
        if (a.renderMode == kLightRenderModeNotImportant)
            continue;
        const bool perPixel = c.maxPixelLights > 0 || a.renderMode == kLightRenderModeImportant;
        const SharedLightData& d = *a.lightData;
        if (!perPixel && d.m_Type != kLightDirectional)
            continue;
        if (d.m_Type != kLightDirectional)
        {
            const float range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
            const float viewDepth = -worldToCamera.MultiplyPoint3(d.m_LightToWorld.GetPosition()).z;
            if (viewDepth - range > env.shadowDistance)
                continue;
        }
        if (!extraReceivers.additional)
        {
            FindAdditionalShadowReceivers(receivers, additional);
            extraReceivers.additional = additional.data();
            // A main light with a cookie leads no base pass: another directional light leads it on its layers too.
            const bool mainLeads = c.lights.hasMainLight && !c.lights.lights[0].hasCookie;
            extraReceivers.mainLightLayers = mainLeads ? c.lights.lights[0].cullingMask : 0;
        }
        extraReceivers.perPixel = perPixel;
        ShadowedLightOrder record{i, 0, EmptyBox()};
        if (c.listReceivers)
        {
            if (const ShadowedLightRecord* listRecord = FindShadowedLightRecord(c.list->extras, &a))
                records.push_back(ShadowedLightOrder{i, static_cast<size_t>(listRecord - c.list->extras.data()), listRecord->receiverBounds});
        }
        else if (GrowShadowReceiverBounds(a, extraReceivers, c.cull, record.bounds, &record.firstReceiver))
            records.push_back(record);
    }
    // The lights' maps are drawn in the order their first receivers come in the list.
    SortShadowedLights(records);
    for (const ShadowedLightOrder& record : records)
    {
        const size_t i = record.light;
        const ActiveLight& a = c.lights.lights[i];
        const SharedLightData& d = *a.lightData;
        ShadowedLight shadowed;
        shadowed.activeLightIndex = static_cast<int32_t>(i);
        shadowed.receiverBounds = PadShadowReceiverBounds(record.bounds);
        c.lights.lights[i].shadowedLightIndex = 0;
        if (!TakeRecordedCasters(c, a, shadowed))
            continue;
        ShadowMapJobHeader* header = PrepareShadowMap(c.cull, shadowed, a, scene, env, c.results ? &c.results->lodMasks : nullptr);
        if (!header)
            continue;
        ShadowMapTexture* map = RenderForwardLightShadowMap(camera, c, *header, d, device, globals, *keywords);
        drawn = true;
        if (!map)
        {
            header->Release();
            continue;
        }
        c.lightHeaders[i] = header;
        if (LightMaskWanted(d))
        {
            c.lightPending[i] = map;
            CollectMaskNow(camera, c, static_cast<int32_t>(i));
        }
        else
            CacheShadowMap(*c.shadowMaps, d.m_LightInstanceID, MakeCachedShadowMap(*header, map));
    }
    if (drawn)
        ClearShadowKeywords(*keywords);
}

// What a receiver of the main light's shadows samples with: the first cascade's matrix, the cascade
// constants and the strength and distance fade.
struct ReceiverBuiltins
{
    int32_t worldToShadow = -1, lightShadowData = -1, fadeCentreAndType = -1;
};
const ReceiverBuiltins& GetReceiverBuiltins()
{
    static const ReceiverBuiltins builtins = [] {
        ReceiverBuiltins b;
        FindBuiltinMatrix("orvix_WorldToShadow0", &b.worldToShadow);
        FindBuiltinVector("_LightShadowData", &b.lightShadowData);
        FindBuiltinVector("orvix_ShadowFadeCenterAndType", &b.fadeCentreAndType);
        return b;
    }();
    return builtins;
}

// Every receiver of the camera, an additive pass's as much as the main light's, fades by the same centre.
void SetCameraShadowFadeCentre(const CameraLighting& c)
{
    const int32_t builtin = GetReceiverBuiltins().fadeCentreAndType;
    if (builtin >= 0 && IsGfxDeviceCreated())
        SetBuiltinVectorValue(GetGfxDevice(), builtin, GetShadowFadeParams(c.cull).centreAndType);
}

// The half-texel offsets of the soft-shadow taps and, for a point light, its position and inverse range.
void SetShadowSampleValues(const ShadowMapTexture& map, const SharedLightData& d, GfxDevice& device)
{
    int32_t builtin = -1;
    const float u = map.width > 0 ? 0.5f / static_cast<float>(map.width) : 0.0f, v = map.height > 0 ? 0.5f / static_cast<float>(map.height) : 0.0f;
    const Vector4f offsets[4] = {Vector4f(-u, -v, 0, 0), Vector4f(u, -v, 0, 0), Vector4f(-u, v, 0, 0), Vector4f(u, v, 0, 0)};
    const char* const offsetNames[4] = {"_ShadowOffsets0", "_ShadowOffsets1", "_ShadowOffsets2", "_ShadowOffsets3"};
    for (int32_t k = 0; k < 4; ++k)
        if (FindBuiltinVector(offsetNames[k], &builtin))
            SetBuiltinVectorValue(device, builtin, offsets[k]);
    if (d.m_Type == kLightPoint && FindBuiltinVector("_LightPositionRange", &builtin))
    {
        const Vector3f p = d.m_LightToWorld.GetPosition();
        SetBuiltinVectorValue(device, builtin, Vector4f(p.x, p.y, p.z, d.m_Range != 0.0f ? 1.0f / d.m_Range : 0.0f));
    }
}

void SetReceiverValues(const CachedShadowMap& cached, const ShadowMapJobHeader& h, GfxDevice& device, ShaderKeywordSet& keywords)
{
    const ReceiverBuiltins& b = GetReceiverBuiltins();
    if (b.worldToShadow >= 0)
        SetBuiltinMatrixValue(device, b.worldToShadow, cached.worldToShadow[0]);
    SetCascadeShadowConstants(device, cached.worldToShadow, h.cascadeCount, h.splitDistances, cached.splitSpheres, keywords);
    const ShadowFadeParams fade = GetShadowFadeParams(h.cull);
    const Vector4f data = ComputeLightShadowData(s_Camera->farClip, h.light->m_Shadows.m_Strength, fade.shadowDistance, fade.fadeDistance);
    if (b.lightShadowData >= 0)
        SetBuiltinVectorValue(device, b.lightShadowData, data);
    if (b.fadeCentreAndType >= 0)
        SetBuiltinVectorValue(device, b.fadeCentreAndType, fade.centreAndType);
}

Vector4f CameraShadowFade(const CameraLighting& c);

// Forward receivers fade their baked shadows by the camera's shadow fade alone (z and w are for the
// deferred lights that bake part of their lighting).
void SetLightmapFade(GfxDevice& device)
{
    int32_t builtin = -1;
    if (!FindBuiltinVector("orvix_LightmapFade", &builtin))
        return;
    const Vector4f f = CameraShadowFade(*s_Camera);
    SetBuiltinVectorValue(device, builtin, Vector4f(f.x, f.y, 0.0f, 0.0f));
}

// A directional light's cascaded map into its screen-space mask over the camera's depth; null when none
// could be made. A mono camera's map goes back to the pool either way; a stereo camera's stays for the
// other eye, which collects its own mask from it.
ShadowMapTexture* CollectLightShadowMask(Camera& camera, ShadowMapJobHeader& h, ShadowMapTexture* map)
{
    CameraLighting& c = *s_Camera;
    GfxDevice& device = GetGfxDevice();
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderKeywordSet keywords = context.keywords;
    // The mask pass draws each eye itself, not through the stereo shader variants.
    if (const int32_t stereoMode = device.GetSinglePassStereo(); stereoMode != 0)
        context.keywords.Disable(GetSinglePassStereoKeyword(stereoMode));
    SetReceiverValues(MakeCachedShadowMap(h, nullptr), h, device, context.keywords);
    SetLightmapFade(device);
    if (map)
        SetShadowSampleValues(*map, *h.light, device);
    ShadowMapTexture* mask =
        CollectScreenspaceShadows(camera, h.light->m_CommandBuffers, map, h.shadowType, h.projectionMode, context, device, c.shadowEnvironment, h.casterQueue);
    context.keywords = keywords;
    return mask;
}

// The main light's pending map into the mask, which the cache then keeps; false (the map is gone) when no
// mask could be made: the light draws unshadowed.
bool CollectMainShadowMask(Camera& camera)
{
    CameraLighting& c = *s_Camera;
    ShadowMapTexture* map = c.shadow.pending;
    c.shadow.pending = nullptr;
    // A stereo camera's other eye collects its own mask from the same map: the cache keeps the map.
    const bool stereo = camera.IsStereoEnabled();
    if (stereo)
        CacheMainShadowMap(c, map);
    ShadowMapTexture* mask = CollectLightShadowMask(camera, *c.shadow.header, map);
    if (!mask)
        return false;
    c.shadow.screen = true;
    if (stereo)
        c.eyeMask = mask;
    else
        CacheMainShadowMap(c, mask);
    return true;
}

// Another directional light's pending map into its mask: a mono camera's cache keeps the mask (the map is
// gone), a stereo camera's the map, for its other eye, while the eye binds its own mask. Without a mask
// the light draws unshadowed.
void CollectOneLightShadowMask(Camera& camera, CameraLighting& c, size_t i)
{
    ShadowMapTexture* map = i < c.lightPending.size() ? c.lightPending[i] : nullptr;
    ShadowMapJobHeader* header = i < c.lightHeaders.size() ? c.lightHeaders[i] : nullptr;
    if (!map || !header)
        return;
    const bool stereo = camera.IsStereoEnabled();
    const bool cached = c.lightPendingCached[i] != 0;
    c.lightPending[i] = nullptr;
    c.lightPendingCached[i] = 0;
    const int32_t id = header->light->m_LightInstanceID;
    if (stereo && !cached)
        CacheShadowMap(*c.shadowMaps, id, MakeCachedShadowMap(*header, map));
    ShadowMapTexture* mask = CollectLightShadowMask(camera, *header, map);
    if (!mask)
        return;
    if (stereo)
        c.lightEyeMasks[i] = mask;
    else
        CacheShadowMap(*c.shadowMaps, id, MakeCachedShadowMap(*header, mask));
}

// A forward camera's light's mask (light -1: the main light's), right after its map and before the next
// light's, under the camera's own matrices and values.
void CollectMaskNow(Camera& camera, CameraLighting& c, int32_t light)
{
    const ShadowMaskScope* scope = c.maskScope;
    if (!scope || c.deferredPath)
        return;
    if (light < 0 ? !c.shadow.pending : static_cast<size_t>(light) >= c.lightPending.size() || !c.lightPending[static_cast<size_t>(light)])
        return;
    if (scope->begin)
        scope->begin(scope->data);
    if (light < 0)
        CollectMainShadowMask(camera);
    else
        CollectOneLightShadowMask(camera, c, static_cast<size_t>(light));
    if (scope->end)
        scope->end(scope->data);
}

bool SetupAddReceiver(const RenderNode& node, const ActiveLight& light, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords);
bool ReceivesShadows(const RenderNode& node);

// Whether a node's bounds reach into the volume that receives shadows: the camera's view up to the shadow
// distance. Past it shadows have faded out, and the receiver draws without shadow keywords.
bool IsShadowReceiverInVolume(const ShadowCullData& cull, const AABB& bounds)
{
    const Vector3f& v = cull.viewDirection;
    const float nearest = Dot(v, bounds.m_Center - cull.cameraPosition) -
                          (std::fabs(v.x) * bounds.m_Extent.x + std::fabs(v.y) * bounds.m_Extent.y + std::fabs(v.z) * bounds.m_Extent.z);
    return nearest <= cull.shadowDistance;
}

// A list's record of a light for a receiving object: its matrix, strength and fade, the map's texel
// offsets and, for a point light, its position and range; false when the map is a cascaded one that went
// through no mask.
bool BindRecordShadows(const ForwardListShadows& list, const ShadowedLightRecord& record, GfxDevice& device, ShaderPropertySheet& globals,
    ShaderKeywordSet& keywords)
{
    const SharedLightData& d = *record.light->lightData;
    const ShadowMapTexture& map = *record.shadowMap;
    if (LightMaskWanted(d) && !map.screen)
        return false;
    const ReceiverBuiltins& b = GetReceiverBuiltins();
    if (b.worldToShadow >= 0)
        SetBuiltinMatrixValue(device, b.worldToShadow, record.worldToShadow);
    const Vector4f f = CameraShadowFade(*s_Camera);
    if (b.lightShadowData >= 0)
        SetBuiltinVectorValue(device, b.lightShadowData, Vector4f(1.0f - d.m_Shadows.m_Strength, f.y, f.z, f.w));
    SetLightmapFade(device);
    SetShadowSampleValues(map, d, device);
    const int32_t shadowType = s_Camera->shadowEnvironment.shadows == 1 ? kLightShadowsHard : d.m_Shadows.m_Type;
    // A deferred light's mask, kept for the leftovers, is read as a mask.
    SetShadowKeywords(keywords, d.m_Type, shadowType, list.shadowProjection, map.screen, (list.flags & ForwardListShadows::kSoftShadowsAllowed) != 0);
    globals.SetTextureId(ShadowMapTextureName(), map.textureID, map.cube ? 4 : 2, 0);
    return true;
}

// The record a receiver of the light binds: the main one for the list's main shadowed light, else the
// light's extra one; null when nothing was drawn for it.
const ShadowedLightRecord* ListShadowRecord(const ForwardListShadows& list, const ActiveLight* light)
{
    const ShadowedLightRecord* record = nullptr;
    if (light && light == list.mainLight)
        record = &list.main;
    else if (light && light->lightData && CastsShadows(*light->lightData))
        for (const ShadowedLightRecord& extra : list.extras)
            if (extra.light == light)
                record = &extra;
    return record && record->shadowMap ? record : nullptr;
}

// A base pass binds its light set's main light's record.
bool SetupListReceiver(const ForwardListShadows& list, const RenderNode& node, const ObjectLightBlock& block, GfxDevice& device,
    ShaderPropertySheet& globals, ShaderKeywordSet& keywords, bool force)
{
    CameraLighting& c = *s_Camera;
    const ActiveLight* main = block.mainLight;
    const bool receiver = main && ReceivesShadows(node);
    const ShadowedLightRecord* record = receiver ? ListShadowRecord(list, main) : nullptr;
    const int32_t receives = record ? main->lightData->m_LightInstanceID : 0;
    // Each map and its values stay the same through a walk: only a change of the light received counts.
    if (!force && receives == c.lastReceives)
        return false;
    c.lastReceives = receives;
    ClearShadowKeywords(keywords);
    // The main record binds as any other: its cascades, when it has several, were read by its mask.
    if (record && !BindRecordShadows(list, *record, device, globals, keywords))
        ClearShadowKeywords(keywords);
    return true;
}

// The main light's shadow values for a receiving object; an object that receives none gets no keyword.
// False when the walk's last object received alike (nothing is written).
bool SetupReceiver(const RenderNode& node, const ObjectLightBlock& block, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords,
    bool force)
{
    CameraLighting& c = *s_Camera;
    if (c.list)
        return SetupListReceiver(*c.list, node, block, device, globals, keywords, force);
    const CameraShadow& shadow = c.shadow;
    const ActiveLight* main = block.mainLight;
    const bool receiver =
        main && c.listReceives && node.rendererFlags.receiveShadows && c.cullValid && IsShadowReceiverInVolume(c.cull, node.worldBounds);
    const bool cameraLight = receiver && shadow.header && main->lightData->m_LightInstanceID == shadow.lightInstanceID;
    const CachedShadowMap* cached = cameraLight ? FindCachedShadowMap(*c.shadowMaps, shadow.lightInstanceID) : nullptr;
    // A map that was to become a mask and did not is no receiver's (a stereo camera's cache keeps it for
    // the other eye).
    if (cached && cached->shadowMap && !cached->shadowMap->screen && !shadow.screen && MaskWanted())
        cached = nullptr;
    // An object's main light other than the camera's (the camera's does not light its layer) may have a
    // map of its own, drawn as an extra light's.
    const CachedShadowMap* own = receiver && !cameraLight && c.cullValid && CastsShadows(*main->lightData)
                                     ? FindCachedShadowMap(*c.shadowMaps, main->lightData->m_LightInstanceID)
                                     : nullptr;
    const int32_t receives = (cached && cached->shadowMap) || (own && own->shadowMap) ? main->lightData->m_LightInstanceID : 0;
    // Each map and its values stay the same through a walk: only a change of the light received counts.
    if (!force && receives == c.lastReceives)
        return false;
    c.lastReceives = receives;
    if (own && own->shadowMap)
    {
        SetupAddReceiver(node, *main, device, globals, keywords);
        return true;
    }
    ClearShadowKeywords(keywords);
    if (!receives)
        return true;
    const ShadowMapJobHeader& h = *shadow.header;
    const ShadowEnvironment& env = c.shadowEnvironment;
    SetReceiverValues(*cached, h, device, keywords);
    SetShadowKeywords(keywords, h.lightType, h.shadowType, h.projectionMode, shadow.screen,
        AreSoftShadowsEnabled(env.hasShadows, env.hasSoftShadows, env.shadows, env.shadowDistance, env));
    const ShadowMapTexture* bound = shadow.screen && c.eyeMask ? c.eyeMask : cached->shadowMap;
    SetLightmapFade(device);
    SetShadowSampleValues(*bound, *h.light, device);
    globals.SetTextureId(ShadowMapTextureName(), bound->textureID, 2, 0);
    return true;
}

// Which channel of the object's baked shadow mask the light reads and whether its baked and realtime
// shadows mix; without a light the object reads no shadow mask.
void BindLightShadowMask(const ActiveLight* light, const RenderNode& node, GfxDevice& device, ShaderKeywordSet& keywords)
{
    CameraLighting& c = *s_Camera;
    if (!c.lightmaps)
        c.lightmaps.emplace();
    const LightmapIndices indices{node.lightmapIndex, node.realtimeLightmapIndex};
    if (!light)
    {
        BindObjectShadowMask(device, false, c.lightmaps->data, indices, keywords);
        return;
    }
    LightBakingInfo info;
    info.occlusionMaskChannel = light->occlusionMaskChannel;
    info.bakesShadowMask = (light->lightmappingMask & 8) != 0;
    info.realtimeOnly = light->bakeCategory == kLightBakeRealtime;
    BindObjectLightingForLight(device, c.mixedLighting, info, c.lightmaps->data, indices, keywords);
}

// Whether two blocks light alike through the base pass's values (their SH aside).
bool SameBaseLights(const ObjectLightBlock& a, const ObjectLightBlock& b)
{
    if (a.mainLight != b.mainLight || a.mainOcclusion != b.mainOcclusion || a.pixelCount != b.pixelCount || a.vertexCount != b.vertexCount ||
        a.lastPixelFade != b.lastPixelFade || a.lastVertexFade != b.lastVertexFade)
        return false;
    const int32_t n = a.pixelCount + a.vertexCount;
    return std::equal(a.GetLights(), a.GetLights() + n, b.GetLights()) && std::equal(a.GetOcclusions(), a.GetOcclusions() + n, b.GetOcclusions());
}

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-6f; }

// Sets that light alike wherever they are: the same lights, their weights and (withSH) the SH within 1e-6.
bool SameObjectLights(const uint8_t* setA, const uint8_t* setB, bool withSH)
{
    if (setA == setB)
        return true;
    if (!setA || !setB)
        return false;
    const ObjectLightBlock& a = *reinterpret_cast<const ObjectLightBlock*>(setA);
    const ObjectLightBlock& b = *reinterpret_cast<const ObjectLightBlock*>(setB);
    if (a.mainLight != b.mainLight || a.pixelCount != b.pixelCount || a.vertexCount != b.vertexCount || !Near(a.mainOcclusion, b.mainOcclusion) ||
        !Near(a.lastPixelFade, b.lastPixelFade) || !Near(a.lastVertexFade, b.lastVertexFade))
        return false;
    const int32_t n = a.pixelCount + a.vertexCount;
    if (!std::equal(a.GetLights(), a.GetLights() + n, b.GetLights()) ||
        !std::equal(a.GetOcclusions(), a.GetOcclusions() + n, b.GetOcclusions(), &Near))
        return false;
    if (!withSH)
        return true;
    const float* shA = &a.sh.sh[0];
    const float* shB = &b.sh.sh[0];
    return std::equal(shA, shA + SphericalHarmonicsL2::kFloatCount, shB, &Near);
}

const SphericalHarmonicsL2* ObjectSH(const uint8_t* lightSet)
{
    return lightSet ? &reinterpret_cast<const ObjectLightBlock*>(lightSet)->sh : nullptr;
}

bool SamePairs(const dynamic_array<RendererLightPair>& a, const dynamic_array<RendererLightPair>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].lightIndex != b[i].lightIndex || a[i].weight != b[i].weight)
            return false;
    return true;
}

// The base pass flags an object's light set is built with.
uint8_t BasePassFlags(const RenderNode& node, const LightProbeSnapshot& probes, bool additiveLights, bool vertexLit, bool noLights)
{
    uint8_t flags = node.lightmapIndex < 0xFFFE ? kLightPassLightmapped : 0;
    // The loop says which objects draw vertex-lit passes: on a vertex-lit camera all but those a
    // replacement shader draws with its own sub-shader.
    if (vertexLit)
        flags |= kLightPassVertexLit;
    // Only forward objects go without additive or per-object lights.
    else
    {
        if (!additiveLights)
            flags |= kLightPassNoAdditiveLights;
        if (noLights)
            flags |= kLightPassNoPerObjectLights;
    }
    if (RendererUsesLightProbes(node.rendererFlags.lightProbeUsage, false, node.lightmapIndex, node.realtimeLightmapIndex,
            (probes.flags & kLightProbeSnapshotHasProbes) != 0, false))
        flags |= kLightPassUseLightProbes;
    return flags;
}

// An object with the last one's set gets the last one's lights, already written (the caller keeps its
// SH); only its shadow-mask and its receiving of the camera's shadow may differ.
inline uint32_t ReuseBasePass(const RenderNode& node, ShaderPropertySheet& globals)
{
    CameraLighting& c = *s_Camera;
    uint32_t written = 0;
    // A set is vertex-lit or not for every object that shares it: vertex-lit ones bind no shadows.
    if (c.lastVertexLights)
        return written;
    // A main light baked into the shadow mask reads the object's own lightmap's mask.
    const ObjectLightBlock& last = GetObjectLightBlock(c.lastBlock, 0);
    if (c.keywords && last.mainLight && (last.mainLight->lightmappingMask & 8) && node.lightmapIndex != c.lastMaskLightmap)
    {
        BindLightShadowMask(last.mainLight, node, GetGfxDevice(), *c.keywords);
        c.lastMaskLightmap = node.lightmapIndex;
        written = kBasePassLightsWritten;
    }
    // Without the camera's shadow, or another light's that may be an object's main light, nothing receives.
    if (!c.shadow.header && !c.lastReceives && !(c.cullValid && c.lights.lights.size() > (c.lights.hasMainLight ? 1u : 0u)))
        return written;
    return c.keywords && SetupReceiver(node, last, GetGfxDevice(), globals, *c.keywords, false) ? kBasePassLightsWritten : written;
}

// The lists assigned to the camera's nodes, when node is one of them.
const RendererLightLists* AssignedLights(const CameraLighting& c, const RenderNode& node)
{
    if (!c.assignment || c.assignment->lists.offsets.empty())
        return nullptr;
    const RenderNodeQueue& queue = *c.assignment->queue;
    const uintptr_t first = reinterpret_cast<uintptr_t>(&queue.GetNode(0)), at = reinterpret_cast<uintptr_t>(&node);
    if (at < first || (at - first) % sizeof(RenderNode) != 0 || (at - first) / sizeof(RenderNode) >= c.assignment->nodes.size())
        return nullptr;
    // A deferred camera's loop may send a node forward that the path would have lit (it judges by more
    // than the node's materials): that node ranks its own lights.
    const std::size_t index = (at - first) / sizeof(RenderNode);
    if (!c.assignment->listed.empty() && !c.assignment->listed[index])
        return nullptr;
    return &c.assignment->lists;
}

uint32_t SelectObjectLightsAnew(const RenderNode& node, const LightProbeSnapshot& probes, uint8_t flags, dynamic_array<uint8_t>& buffer);

Vector4f CameraShadowFade(const CameraLighting& c);

// What is added to a probe-lit object's interpolated baked occlusion: none, so the baked value holds, but in
// distance shadow-mask mode, where it grows from 0 at the camera's shadow fade end to 1 before its fade
// start. Lightmapped objects and proxy-volume ones take 1.
float ProbeOcclusionBias(const CameraLighting& c, const RenderNode& node)
{
    if (node.lightmapIndex < 0xFFFE || node.lightProbeProxyIndex != -1)
        return 1.0f;
    // A vertex-lit camera has no shadow distance to fade by.
    if (!c.distanceShadowmask || (c.results && c.results->renderingPath == kRenderingPathVertexLit))
        return 0.0f;
    // The fade follows the camera's shadow distance, drawn shadows or not: a forward list makes its light
    // sets before its maps, once its receivers have the cull data made. Without that data for the camera
    // nothing fades in.
    const Vector4f fade = c.cullPrepared ? CameraShadowFade(c) : Vector4f(0, 0, 0, 1);
    const float t = Magnitude(node.worldBounds.m_Center - c.position) * fade.z + fade.w;
    return t < 0.0f ? 1.0f : 1.0f - std::min(t, 1.0f);
}

uint32_t SelectObjectLights(const RenderNode& node, const LightProbeSnapshot& probes, bool additiveLights, bool vertexLit, bool noLights,
    dynamic_array<uint8_t>& buffer)
{
    CameraLighting* camera = s_Camera;
    if (!camera || !camera->active)
        return kNoObjectLightSet;
    // A new list's offsets start afresh.
    if (buffer.empty())
        camera->selectValid = false;
    const uint8_t flags = BasePassFlags(node, probes, additiveLights, vertexLit, noLights);
    // Without lights no renderer has any, and an object's set follows from its flags alone: most objects
    // of a list share the last one's.
    if (camera->selectValid && camera->reuseUnlit && flags == camera->lastFlags)
        return camera->lastOffset;
    return SelectObjectLightsAnew(node, probes, flags, buffer);
}

// Kept out of line: the common call above stays small.
[[gnu::noinline]] uint32_t SelectObjectLightsAnew(const RenderNode& node, const LightProbeSnapshot& probes, uint8_t flags, dynamic_array<uint8_t>& buffer)
{
    CameraLighting& c = *s_Camera;
    const ActiveLightList& lights = c.lights;
    c.pairs.clear();
    bool offScreen = false;
    if (!lights.lights.empty())
    {
        if (const RendererLightLists* assigned = AssignedLights(c, node))
        {
            const size_t index = static_cast<size_t>(&node - &c.assignment->queue->GetNode(0));
            c.pairs.assign(assigned->pairs.begin() + assigned->Begin(static_cast<int32_t>(index)), assigned->pairs.begin() + assigned->End(static_cast<int32_t>(index)));
            offScreen = assigned->HoldsOffScreen(static_cast<int32_t>(index));
        }
        else
        {
            LightListRenderNode listNode;
            listNode.worldBounds = node.worldBounds;
            listNode.localBounds = node.localBounds;
            listNode.localToWorld = node.worldMatrix;
            listNode.layer = node.layer;
            listNode.lightmapIndex = node.lightmapIndex;
            offScreen = AppendRendererLightList(listNode, c.lights, c.pairs);
        }
    }
    const bool mainReaches = lights.hasMainLight && !lights.lights.empty() && (lights.lights[0].cullingMask & (1u << node.layer)) != 0;
    if (c.selectValid && c.lastReusable && flags == c.lastFlags && offScreen == c.lastOffScreen && mainReaches == c.lastMainReaches &&
        SamePairs(c.pairs, c.lastPairs))
        return c.lastOffset;

    ForwardLightRenderer renderer;
    renderer.lightProbeUsage = node.rendererFlags.lightProbeUsage;
    renderer.lightmapIndex = node.lightmapIndex;
    renderer.lightmapIndexDynamic = node.realtimeLightmapIndex;
    renderer.layer = node.layer;
    renderer.worldBounds = node.worldBounds;
    if (flags & kLightPassUseLightProbes)
    {
        renderer.probes = &probes;
        renderer.singleProbe = NodeUsesSingleProbe(node);
        renderer.probeData = node.lightProbeData;
    }
    ForwardLightPassContext context;
    context.flags = flags;
    context.maxPixelLights = c.maxPixelLights;
    context.ambientSH = probes.ambientSH;
    const uint32_t offset = static_cast<uint32_t>(buffer.size());
    BuildObjectLightBlock(buffer, c.pairs.data(), static_cast<int32_t>(c.pairs.size()), lights, renderer, offScreen, context,
        ProbeOcclusionBias(c, node));
    // The next set starts aligned for its pointers.
    buffer.resize((buffer.size() + alignof(ObjectLightBlock) - 1) & ~(alignof(ObjectLightBlock) - 1), uint8_t(0));
    c.lastOffset = offset;
    c.lastPairs.assign(c.pairs.begin(), c.pairs.end());
    c.lastFlags = flags;
    c.lastOffScreen = offScreen;
    c.lastMainReaches = mainReaches;
    // Probe-lit sets take their SH and occlusions from the object's place among the probes; lights other
    // than directional ones weigh by distance (and fold into SH by bounds).
    c.lastReusable = (flags & kLightPassUseLightProbes) == 0 &&
                     std::all_of(c.pairs.begin(), c.pairs.end(), [&](const RendererLightPair& p) { return lights.lights[p.lightIndex].type == kLightDirectional; });
    c.selectValid = true;
    c.reuseUnlit = c.lastReusable && lights.lights.empty() && c.lastPairs.empty() && !c.lastOffScreen && !c.lastMainReaches;
    return offset;
}

// What a pass binds as the cookie of a light without one, so the pass never keeps the cookie of the light
// drawn before it: spot lights take the scene's default spot cookie. There is no stand-in for point lights.
LightFallbackTextures ForwardFallbackTextures()
{
    LightFallbackTextures fallback;
    if (RenderSettings* settings = GetRenderSettingsPtr())
        if (Texture2D* cookie = settings->GetDefaultSpotCookie())
            fallback.spot = static_cast<int32_t>(cookie->GetTextureID());
    return fallback;
}

// The shadow mask and the shadows a base pass binds for its main light; true when the receiving changed.
bool SetupShadowsOfBasePass(CameraLighting& c, const RenderNode& node, const ObjectLightBlock& block, GfxDevice& device, ShaderPropertySheet& globals,
    ShaderKeywordSet& keywords)
{
    BindLightShadowMask(block.mainLight, node, device, keywords);
    c.lastMaskLightmap = node.lightmapIndex;
    const bool force = !c.basePassValid || c.receiverStale;
    c.receiverStale = false;
    return SetupReceiver(node, block, device, globals, keywords, force);
}

// A base pass whose light set differs from the last one's. Kept out of line: most base passes reuse the last
// set, and their path stays short without this one's frame.
__attribute__((noinline)) uint32_t SetupNewBasePass(CameraLighting& c, const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals,
    SphericalHarmonicsL2& sh, bool vertexLit)
{
    const ObjectLightBlock& block = *reinterpret_cast<const ObjectLightBlock*>(lightSet);
    sh = block.sh;
    ShaderKeywordSet* keywords = c.keywords;
    if (!keywords)
        return kBasePassLightsWritten | kBasePassNewSH;
    GfxDevice& device = GetGfxDevice();
    // Vertex-lit passes take the lights as fixed-function ones, base passes as their own values.
    const bool vertexLights = vertexLit;
    const bool sameLights = c.basePassValid && vertexLights == c.lastVertexLights && SameBaseLights(block, GetObjectLightBlock(c.lastBlock, 0));
    if (!sameLights)
    {
        c.lastVertexLights = vertexLights;
        if (vertexLights)
            SetupVertexLightsFromBlock(block, device, *keywords);
        else
        {
            LightPassTarget target{device, *keywords, globals};
            SetupForwardBaseLights(block, target, ForwardFallbackTextures());
        }
    }
    // Fixed-function passes read no shadows nor shadow masks: what the base pass before bound stays bound.
    const bool receiverChanged = !vertexLights && SetupShadowsOfBasePass(c, node, block, device, globals, *keywords);
    const size_t size = sizeof(ObjectLightBlock) + static_cast<size_t>(block.pixelCount + block.vertexCount) * (sizeof(void*) + sizeof(float));
    c.lastBlock.assign(lightSet, lightSet + size);
    c.lastSet = lightSet;
    c.basePassValid = true;
    return (!sameLights || receiverChanged ? kBasePassLightsWritten : 0u) | kBasePassNewSH;
}

uint32_t SetupBasePass(const RenderNode& node, const uint8_t* lightSet, ShaderPropertySheet& globals, SphericalHarmonicsL2& sh, bool walkStart,
    bool vertexLit)
{
    CameraLighting* camera = s_Camera;
    if (!camera || !camera->active || !lightSet || !IsGfxDeviceCreated())
    {
        SHClear(sh);
        return kBasePassLightsWritten | kBasePassNewSH;
    }
    CameraLighting& c = *camera;
    if (walkStart)
    {
        c.basePassValid = false;
        c.receiverStale = true;
        c.keywords = GetLightingGlobalKeywords();
    }
    if (c.basePassValid && lightSet == c.lastSet)
        return ReuseBasePass(node, globals);
    return SetupNewBasePass(c, node, lightSet, globals, sh, vertexLit);
}

int32_t PixelLightCount(const uint8_t* lightSet)
{
    const CameraLighting* c = s_Camera;
    return c && c->active && lightSet ? reinterpret_cast<const ObjectLightBlock*>(lightSet)->pixelCount : 0;
}

// Some light has a shadow record this render: the main light's, another's, or a map in the camera's cache.
bool CameraHoldsShadows(const CameraLighting& c)
{
    if (c.shadow.header)
        return true;
    for (const ShadowMapJobHeader* header : c.lightHeaders)
        if (header)
            return true;
    return c.shadowMaps && GetShadowMapCacheSize(*c.shadowMaps) > 0;
}

// Without any shadows drawn for the camera no object counts as a receiver, so receiving breaks no batch.
bool ReceivesShadows(const RenderNode& node)
{
    const CameraLighting* c = s_Camera;
    return c && c->active && c->listReceives && node.rendererFlags.receiveShadows && c->cullValid && IsShadowReceiverInVolume(c->cull, node.worldBounds) &&
           (c->list ? (c->list->flags & ForwardListShadows::kShadowsRendered) != 0 : CameraHoldsShadows(*c));
}

Vector4f CameraShadowFade(const CameraLighting& c);

// An extra light's map for a receiving object: its matrix, strength and fade, the map's texel offsets
// and, for a point light, its position and range; false (keywords cleared) when it draws unshadowed.
bool SetupAddReceiver(const RenderNode& node, const ActiveLight& light, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords)
{
    CameraLighting& c = *s_Camera;
    ClearShadowKeywords(keywords);
    const SharedLightData& d = *light.lightData;
    if (!c.cullValid || !c.listReceives || !node.rendererFlags.receiveShadows || !CastsShadows(d) || c.shadowEnvironment.shadows == 0 ||
        !IsShadowReceiverInVolume(c.cull, node.worldBounds))
        return false;
    if (c.list)
    {
        const ShadowedLightRecord* record = (c.list->flags & ForwardListShadows::kShadowsRendered) ? ListShadowRecord(*c.list, &light) : nullptr;
        return record && BindRecordShadows(*c.list, *record, device, globals, keywords);
    }
    const CachedShadowMap* cached = FindCachedShadowMap(*c.shadowMaps, d.m_LightInstanceID);
    if (!cached || !cached->shadowMap)
        return false;
    // A stereo eye reads its own mask of the light; the cache holds the map for the other eye. The camera's
    // main light comes here too where it leads no base pass (a sun with a cookie).
    const ShadowMapTexture* eyeMask = c.shadow.header && c.shadow.screen && c.shadow.lightInstanceID == d.m_LightInstanceID ? c.eyeMask : nullptr;
    for (size_t i = 0; !eyeMask && i < c.lightEyeMasks.size() && i < c.lights.lights.size(); ++i)
        if (c.lightEyeMasks[i] && c.lights.lights[i].lightData == &d)
            eyeMask = c.lightEyeMasks[i];
    const ShadowMapTexture& map = eyeMask ? *eyeMask : *cached->shadowMap;
    if (LightMaskWanted(d) && !map.screen)
        return false;
    const ReceiverBuiltins& b = GetReceiverBuiltins();
    if (b.worldToShadow >= 0)
        SetBuiltinMatrixValue(device, b.worldToShadow, cached->worldToShadow[0]);
    const Vector4f f = CameraShadowFade(c);
    if (b.lightShadowData >= 0)
        SetBuiltinVectorValue(device, b.lightShadowData, Vector4f(1.0f - d.m_Shadows.m_Strength, f.y, f.z, f.w));
    SetLightmapFade(device);
    SetShadowSampleValues(map, d, device);
    const ShadowEnvironment& env = c.shadowEnvironment;
    const int32_t shadowType = env.shadows == 1 ? kLightShadowsHard : d.m_Shadows.m_Type;
    // A deferred light's mask, kept for the leftovers, is read as a mask.
    SetShadowKeywords(keywords, d.m_Type, shadowType, env.shadowProjection, map.screen,
        AreSoftShadowsEnabled(env.hasShadows, env.hasSoftShadows, env.shadows, env.shadowDistance, env));
    globals.SetTextureId(ShadowMapTextureName(), map.textureID, map.cube ? 4 : 2, 0);
    return true;
}

bool SetupAddPass(const RenderNode& node, const uint8_t* lightSet, int32_t index, ShaderPropertySheet& globals, const RectInt& cameraRect,
    bool offsetByCameraRect, int32_t targetWidth)
{
    CameraLighting* camera = s_Camera;
    if (!camera || !camera->active || !lightSet || !IsGfxDeviceCreated())
        return false;
    CameraLighting& c = *camera;
    if (!c.keywords)
        c.keywords = GetLightingGlobalKeywords();
    if (!c.keywords)
        return false;
    const ObjectLightBlock& block = *reinterpret_cast<const ObjectLightBlock*>(lightSet);
    if (index < 0 || index >= block.pixelCount)
        return false;
    const ActiveLight& light = *block.GetLights()[index];
    const float weight = index == block.pixelCount - 1 ? block.lastPixelFade : 1.0f;
    GfxDevice& device = GetGfxDevice();
    LightPassTarget target{device, *c.keywords, globals};
    SetupForwardAddLight(light, target, ForwardFallbackTextures(), block.GetOcclusions()[index] * weight);
    BindLightShadowMask(&light, node, device, *c.keywords);
    SetupAddReceiver(node, light, device, globals, *c.keywords);
    // The base pass's receiving is no longer what the keywords hold.
    c.lastReceives = 0;
    if (light.type == kLightDirectional)
        return false;
    SetLightScissorRect(light.screenRects, false, cameraRect, offsetByCameraRect, static_cast<float>(targetWidth), device);
    return true;
}

// An unlit pass: no vertex lights, no light-type keywords; the next base pass writes its lights again.
void SetupNoLights()
{
    CameraLighting* camera = s_Camera;
    if (!camera || !camera->active || !IsGfxDeviceCreated())
        return;
    ShaderKeywordSet* keywords = camera->keywords ? camera->keywords : GetLightingGlobalKeywords();
    if (!keywords)
        return;
    SetupVertexLights(0, nullptr, GetGfxDevice(), *keywords);
    camera->basePassValid = false;
}

void EndCamera(Camera& camera)
{
    GIDebugViewDraw();
    if (!s_Camera)
        return;
    CameraLighting& c = *s_Camera;
    // A list no loop gave back (its shadows drawn outside one) goes with the camera.
    while (!c.liveLists.empty())
        ReleaseListShadows(c.liveLists.back());
    // A pending map the cache holds goes back with the cache.
    const CachedShadowMap* mainCached = c.shadow.header ? FindCachedShadowMap(*c.shadowMaps, c.shadow.lightInstanceID) : nullptr;
    if (c.shadow.pending && !(mainCached && mainCached->shadowMap == c.shadow.pending))
        ReleaseCachedShadowMap(c.shadow.pending);
    c.shadow.pending = nullptr;
    if (c.eyeMask)
        ReleaseCachedShadowMap(c.eyeMask);
    c.eyeMask = nullptr;
    ReleaseLightMasks(c);
    ReleaseReusedShadows(c);
    ReleaseLightMaps(c);
    c.keepLightMaps = false;
    c.cullValid = false;
    c.cullPrepared = false;
    // Kept in the camera's cache for the rest of its render (and a second eye), or given back; other
    // cameras' kept maps stay theirs.
    const bool keep = camera.m_KeepsShadowMaps && c.shadowMaps != c.idleMaps;
    const int32_t id = camera.GetInstanceID();
    DropKeptShadows(c, id);
    for (dynamic_array<ShadowMapJobHeader*>* headers : {&c.lightHeaders, &c.cachedHeaders})
    {
        for (ShadowMapJobHeader* header : *headers)
        {
            if (!header)
                continue;
            if (keep && FindCachedShadowMap(*c.shadowMaps, header->light->m_LightInstanceID))
                c.keptHeaders.push_back({id, header});
            else
                header->Release();
        }
        headers->clear();
    }
    c.deferred = dynamic_array<DeferredLight>(kMemTempAlloc);
    c.deferredSource = dynamic_array<uint32_t>(kMemTempAlloc);
    if (keep)
    {
        c.keptShadows.push_back({id, c.shadow});
        c.shadow = CameraShadow();
    }
    ReleaseShadowRecord(c.shadow);
    if (!keep)
        ClearShadowMapCache(*c.shadowMaps, &ReleaseCachedShadowMap);
    c.shadowMaps = c.idleMaps;
    if (ShaderKeywordSet* keywords = GetLightingGlobalKeywords())
        ClearShadowKeywords(*keywords);
    ClearActiveLightList(c.lights);
    c.lightmaps.reset();
    c.assignment = nullptr;
    c.results = nullptr;
    c.active = false;
    c.selectValid = false;
    c.basePassValid = false;
}

// The active scene's skybox material; a camera-side skybox component does not exist in this player.
Material* CameraSkyboxMaterial()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings ? dynamic_object_cast<Material>(PPtrGetObject(settings->GetSkyboxMaterialInstanceID())) : nullptr;
}

void DrawCameraSkybox(Camera& camera)
{
    if (Material* material = CameraSkyboxMaterial())
        DrawSkybox(material, camera);
}

bool CameraHasSkybox(Camera&) { return CameraSkyboxMaterial() != nullptr; }

// Nothing after an opaque list receives shadows: an eye's own masks need not wait for the camera's end,
// and the list's hold on its lights' culling outputs ends with it.
void ReleaseListShadows(ForwardListShadows* list)
{
    if (!s_Camera)
        return;
    CameraLighting& c = *s_Camera;
    if (c.eyeMask)
        ReleaseCachedShadowMap(c.eyeMask);
    c.eyeMask = nullptr;
    for (ShadowMapTexture*& mask : c.lightEyeMasks)
    {
        if (mask)
            ReleaseCachedShadowMap(mask);
        mask = nullptr;
    }
    // Only a list lighting handed out and not yet freed.
    const auto live = std::find(c.liveLists.begin(), c.liveLists.end(), list);
    if (!list || live == c.liveLists.end())
        return;
    c.liveLists.erase(live);
    const auto release = [](ShadowedLightRecord& record) {
        if (record.keep && record.screenTexture)
            ReleaseCachedShadowMap(record.screenTexture);
        if (record.cullingOutput)
            record.cullingOutput->Release();
        record = ShadowedLightRecord();
    };
    release(list->main);
    for (ShadowedLightRecord& record : list->extras)
        release(record);
    if (c.list == list)
    {
        c.list = c.liveLists.empty() ? nullptr : c.liveLists.back();
        c.listReceivers = false;
    }
    OrvixDelete(list, kMemTempJobAlloc);
}

// Once a list's maps are drawn (or taken from the cache): what each of its records binds, and the list's
// shadow state. The main light goes when nothing was drawn or kept for it. A stereo eye's own masks move
// from the camera to the records, which give them back when the loop ends.
void FillListShadowRecords(CameraLighting& c)
{
    ForwardListShadows& list = *c.list;
    const ShadowEnvironment& env = c.shadowEnvironment;
    list.shadowProjection = env.shadowProjection;
    list.flags = AreSoftShadowsEnabled(env.hasShadows, env.hasSoftShadows, env.shadows, env.shadowDistance, env) ? ForwardListShadows::kSoftShadowsAllowed : 0u;
    const ShadowFadeParams fade = GetShadowFadeParams(c.cull);
    list.fadeStart = fade.fadeDistance - 0.2f * fade.shadowDistance;
    list.fadeEnd = fade.fadeDistance;
    const auto takeCached = [&](ShadowedLightRecord& record) {
        record.cached = FindCachedShadowMap(*c.shadowMaps, record.light->lightData->m_LightInstanceID);
        if (record.cached)
            record.worldToShadow = record.cached->worldToShadow[0];
    };
    if (list.mainLight)
    {
        ShadowedLightRecord& main = list.main;
        const int32_t id = main.light->lightData->m_LightInstanceID;
        takeCached(main);
        const size_t index = static_cast<size_t>(main.light - c.lights.lights.data());
        // The camera's main light culled into the camera's record, any other light into its own.
        ShadowMapJobHeader* header = c.shadow.header && c.shadow.lightInstanceID == id ? c.shadow.header
                                     : index < c.lightHeaders.size()                   ? c.lightHeaders[index]
                                                                                        : nullptr;
        if (header && !main.cullingOutput)
        {
            main.cullingOutput = header;
            main.cullingOutput->AddRef();
        }
        if (!main.cached && !main.cullingOutput)
        {
            list.mainLight = nullptr;
            list.main = ShadowedLightRecord();
        }
        else
        {
            const bool screen = c.shadow.header && c.shadow.lightInstanceID == id && c.shadow.screen;
            ShadowMapTexture** eyeMask = screen && c.eyeMask ? &c.eyeMask
                                         : index < c.lightEyeMasks.size() && c.lightEyeMasks[index] ? &c.lightEyeMasks[index]
                                                                                                      : nullptr;
            if (eyeMask)
            {
                main.screenTexture = *eyeMask;
                main.keep = 1;
                *eyeMask = nullptr;
            }
            ShadowMapTexture* map = main.screenTexture ? main.screenTexture : main.cached ? main.cached->shadowMap : nullptr;
            // A map that was to become a mask and did not is no receiver's (a stereo camera's cache keeps it
            // for the other eye).
            if (map && !map->screen && !screen && main.cullingOutput && main.cullingOutput == c.shadow.header && MaskWanted())
                map = nullptr;
            main.shadowMap = map;
        }
    }
    for (ShadowedLightRecord& record : list.extras)
    {
        const size_t i = static_cast<size_t>(record.light - c.lights.lights.data());
        takeCached(record);
        if (!record.cullingOutput && i < c.lightHeaders.size() && c.lightHeaders[i])
        {
            record.cullingOutput = c.lightHeaders[i];
            record.cullingOutput->AddRef();
        }
        ShadowMapTexture** eyeMask = i < c.lightEyeMasks.size() && c.lightEyeMasks[i] ? &c.lightEyeMasks[i] : nullptr;
        // The camera's main light here is the list's extra one (a sun with a cookie leads no base pass).
        if (!eyeMask && c.eyeMask && c.shadow.header && c.shadow.screen && c.shadow.lightInstanceID == record.light->lightData->m_LightInstanceID)
            eyeMask = &c.eyeMask;
        if (eyeMask)
        {
            record.screenTexture = *eyeMask;
            record.keep = 1;
            *eyeMask = nullptr;
        }
        ShadowMapTexture* map = record.screenTexture ? record.screenTexture : record.cached ? record.cached->shadowMap : nullptr;
        // A cascaded map is read only through a mask.
        if (map && LightMaskWanted(*record.light->lightData) && !map->screen)
            map = nullptr;
        record.shadowMap = map;
    }
    if (list.mainLight || !list.extras.empty())
        list.flags |= ForwardListShadows::kShadowsRendered;
}

void SetListReceivesShadows(bool receives)
{
    if (s_Camera)
        s_Camera->listReceives = receives;
}

// The next walk's first receiver binds its map afresh.
void ClearReceivedShadows()
{
    CameraLighting* c = s_Camera;
    if (!c || !c->keywords)
        return;
    ClearShadowKeywords(*c->keywords);
    c->lastReceives = 0;
}

void BeginForwardList()
{
    // Whatever enabled shadow keywords since the last list (a skybox or effects command buffer, the deferred
    // lights) must not reach an object that binds no shadows: receivers set their own.
    if (s_Camera && s_Camera->active)
        if (ShaderKeywordSet* keywords = GetLightingGlobalKeywords())
        {
            ClearShadowKeywords(*keywords);
            s_Camera->lastReceives = 0;
        }
    SetLightmapDecodeGlobals();
    if (RenderSettings* settings = GetRenderSettingsPtr(); settings && IsGfxDeviceCreated())
        settings->SetupAmbientParams(GetGfxDevice());
}

// The lights pass's records went with it: a light whose map the leftovers want culls its casters anew, by the
// (padded) bounds of the leftovers that receive it. Null when it culled none.
ShadowMapJobHeader* CullLeftoverCasters(CameraLighting& c, size_t light, const MinMaxBox& receiverBounds)
{
    const ActiveLight& a = c.lights.lights[light];
    ShadowedLight shadowed;
    shadowed.activeLightIndex = static_cast<int32_t>(light);
    shadowed.receiverBounds = PadShadowReceiverBounds(receiverBounds);
    c.lights.lights[light].shadowedLightIndex = 0;
    if (!TakeRecordedCasters(c, a, shadowed))
        return nullptr;
    return PrepareShadowMap(c.cull, shadowed, a, GetRendererScene(), c.shadowEnvironment, c.results ? &c.results->lodMasks : nullptr);
}

// A deferred camera's leftovers receive what its lights pass kept in the cache; a light that kept none (a
// directional light's mask goes back with it on a tier without cascades) culls its casters again by the
// leftovers that receive it, which read its map directly.
bool RenderLeftoverShadowMaps(Camera& camera, const CullingResults& results, const RenderObjectEntry* leftovers, size_t count, bool fromLightSets);

// A directional light's cascaded map, drawn for the leftovers, reaches them only through a mask: a mono
// camera's cache keeps the mask (the map is gone), a stereo camera's the map while the eye binds its own mask
// (eyeMask) until the list ends. Returns what the cache keeps; null when no mask could be made.
ShadowMapTexture* CollectLeftoverMask(Camera& camera, ShadowMapJobHeader& header, ShadowMapTexture* map, ShadowMapTexture*& eyeMask)
{
    const bool stereo = camera.IsStereoEnabled();
    ShadowMapTexture* mask = CollectLightShadowMask(camera, header, map);
    if (eyeMask)
        ReleaseCachedShadowMap(eyeMask);
    eyeMask = nullptr;
    if (!stereo)
        return mask;
    if (!mask)
    {
        ReleaseCachedShadowMap(map);
        return nullptr;
    }
    eyeMask = mask;
    return map;
}

// A stereo eye's lights pass collects a directional light's mask (the camera's main light aside) for that
// light alone and leaves its cascaded map in the cache: the list's receivers read the cascades through a mask
// of their own, which the list's record takes and gives back when the loop ends. True when one was collected.
bool CollectLeftoverEyeMasks(Camera& camera, CameraLighting& c)
{
    if (!camera.IsStereoEnabled() || !c.shadowEnvironment.useCascadedShadowMaps || !IsGfxDeviceCreated())
        return false;
    bool collected = false;
    const auto collect = [&](const ShadowedLightRecord& record) {
        const size_t i = static_cast<size_t>(record.light - c.lights.lights.data());
        const SharedLightData& d = *record.light->lightData;
        ShadowMapJobHeader* header = i < c.cachedHeaders.size() ? c.cachedHeaders[i] : nullptr;
        const CachedShadowMap* cached = FindCachedShadowMap(*c.shadowMaps, d.m_LightInstanceID);
        // The camera's main light has no header here: its eye's mask is the camera's own.
        if (d.m_Type != kLightDirectional || !header || !cached || !cached->shadowMap || cached->shadowMap->screen)
            return;
        ShadowMapTexture* mask = CollectLightShadowMask(camera, *header, cached->shadowMap);
        collected = true;
        if (!mask)
            return;
        if (c.lightEyeMasks.size() < c.lights.lights.size())
            c.lightEyeMasks.resize(c.lights.lights.size(), nullptr);
        if (c.lightEyeMasks[i])
            ReleaseCachedShadowMap(c.lightEyeMasks[i]);
        c.lightEyeMasks[i] = mask;
    };
    if (c.list->mainLight)
        collect(c.list->main);
    for (const ShadowedLightRecord& record : c.list->extras)
        collect(record);
    return collected;
}

bool RenderLeftoverShadows(Camera& camera, const CullingResults& results, const RenderObjectEntry* leftovers, size_t count)
{
    // The receivers the leftovers' light sets recorded serve these maps only; without them (a direct call)
    // the receivers are found by rule.
    const bool fromLightSets = s_Camera && s_Camera->listReceivers && s_Camera->list;
    bool drawn = RenderLeftoverShadowMaps(camera, results, leftovers, count, fromLightSets);
    if (fromLightSets && s_Camera->active && s_Camera->cullValid && s_Camera->deferredPath)
        drawn = CollectLeftoverEyeMasks(camera, *s_Camera) || drawn;
    if (fromLightSets)
        FillListShadowRecords(*s_Camera);
    if (s_Camera)
        s_Camera->listReceivers = false;
    return drawn;
}

bool RenderLeftoverShadowMaps(Camera& camera, const CullingResults& results, const RenderObjectEntry* leftovers, size_t count, bool fromLightSets)
{
    if (!s_Camera || !s_Camera->active || !s_Camera->cullValid || !s_Camera->deferredPath || !leftovers || count == 0 || !IsGfxDeviceCreated())
        return false;
    CameraLighting& c = *s_Camera;
    ShaderKeywordSet* keywords = GetLightingGlobalKeywords();
    if (!keywords)
        return false;
    const ShadowEnvironment& env = c.shadowEnvironment;
    ShadowReceivers receivers{const_cast<CullingResults&>(results).GetQueue(), leftovers, count};
    dynamic_array<uint8_t> additional(kMemTempAlloc);
    if (!fromLightSets)
    {
        FindAdditionalShadowReceivers(receivers, additional);
        receivers.additional = additional.data();
    }
    const bool mainLeads = c.lights.hasMainLight && !c.lights.lights.empty() && !c.lights.lights[0].hasCookie;
    receivers.mainLightLayers = mainLeads ? c.lights.lights[0].cullingMask : 0;
    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    GfxDevice& device = GetGfxDevice();
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    bool drawn = false;
    // The main light first, when the lights pass kept nothing of it (its mask goes back with it on a tier
    // without cascades, where the leftovers read its map directly).
    if (c.lights.hasMainLight && !c.lights.lights.empty())
    {
        const ActiveLight& a = c.lights.lights[0];
        MinMaxBox bounds = EmptyBox();
        bool wanted = false;
        if (a.lightData && CastsShadows(*a.lightData) && !FindCachedShadowMap(*c.shadowMaps, a.lightData->m_LightInstanceID))
        {
            if (!fromLightSets)
                wanted = GrowShadowReceiverBounds(a, receivers, c.cull, bounds);
            else if (const ShadowedLightRecord* record = c.list->mainLight == &a ? &c.list->main : FindShadowedLightRecord(c.list->extras, &a))
            {
                wanted = true;
                bounds = record->receiverBounds;
            }
        }
        if (ShadowMapJobHeader* header = wanted ? CullLeftoverCasters(c, 0, bounds) : nullptr)
        {
            ReleaseShadowRecord(c.shadow);
            c.shadow.lightInstanceID = a.lightData->m_LightInstanceID;
            c.shadow.header = header;
            ShadowMapTexture* map = RenderForwardLightShadowMap(camera, c, *header, *a.lightData, device, globals, *keywords);
            drawn = true;
            if (map && a.lightData->m_Type == kLightDirectional && env.useCascadedShadowMaps)
            {
                if (ShadowMapTexture* placed = CollectLeftoverMask(camera, *header, map, c.eyeMask))
                {
                    c.shadow.screen = true;
                    CacheMainShadowMap(c, placed);
                }
            }
            else if (map)
            {
                CacheMainShadowMap(c, map);
                // What the leftovers read is the map itself, not an eye's mask.
                if (c.eyeMask)
                    ReleaseCachedShadowMap(c.eyeMask);
                c.eyeMask = nullptr;
            }
        }
    }
    dynamic_array<ShadowedLightOrder> records(kMemTempAlloc);
    const size_t lightCount = c.lights.lights.size();
    c.lightHeaders.resize(lightCount, nullptr);
    for (size_t i = c.lights.hasMainLight ? 1 : 0; i < lightCount; ++i)
    {
        const ActiveLight& a = c.lights.lights[i];
        if (!a.lightData || !CastsShadows(*a.lightData) || a.renderMode == kLightRenderModeNotImportant ||
            FindCachedShadowMap(*c.shadowMaps, a.lightData->m_LightInstanceID))
            continue;
        const SharedLightData& d = *a.lightData;
        if (fromLightSets)
        {
            // The list's main shadowed light may be another directional light than the camera's (one the
            // camera's does not light, or one with a cookie): its map comes first, then the extras' in order.
            if (c.list->mainLight == &a)
                records.push_back(ShadowedLightOrder{i, 0, c.list->main.receiverBounds});
            else if (const ShadowedLightRecord* listRecord = FindShadowedLightRecord(c.list->extras, &a))
                records.push_back(ShadowedLightOrder{i, static_cast<size_t>(listRecord - c.list->extras.data()) + 1, listRecord->receiverBounds});
            continue;
        }
        receivers.perPixel = c.maxPixelLights > 0 || a.renderMode == kLightRenderModeImportant;
        if (!receivers.perPixel && d.m_Type != kLightDirectional)
            continue;
        if (d.m_Type != kLightDirectional)
        {
            const float range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
            if (-worldToCamera.MultiplyPoint3(d.m_LightToWorld.GetPosition()).z - range > env.shadowDistance)
                continue;
        }
        ShadowedLightOrder record{i, 0, EmptyBox()};
        if (GrowShadowReceiverBounds(a, receivers, c.cull, record.bounds, &record.firstReceiver))
            records.push_back(record);
    }
    SortShadowedLights(records);
    for (const ShadowedLightOrder& record : records)
    {
        ShadowMapJobHeader* header = CullLeftoverCasters(c, record.light, record.bounds);
        if (!header)
            continue;
        const SharedLightData& d = *c.lights.lights[record.light].lightData;
        ShadowMapTexture* map = RenderForwardLightShadowMap(camera, c, *header, d, device, globals, *keywords);
        drawn = true;
        if (!map)
        {
            header->Release();
            continue;
        }
        if (d.m_Type == kLightDirectional && env.useCascadedShadowMaps)
        {
            if (c.lightEyeMasks.size() < lightCount)
                c.lightEyeMasks.resize(lightCount, nullptr);
            map = CollectLeftoverMask(camera, *header, map, c.lightEyeMasks[record.light]);
            if (!map)
            {
                header->Release();
                continue;
            }
        }
        // The list's records take their culling outputs from here.
        if (ShadowMapJobHeader* old = c.lightHeaders[record.light])
            old->Release();
        c.lightHeaders[record.light] = header;
        CacheShadowMap(*c.shadowMaps, d.m_LightInstanceID, MakeCachedShadowMap(*header, map));
    }
    return drawn;
}

const ForwardLightingOps kForwardLighting = {&BeginCamera, &SetupBasePass, &EndCamera, &RenderShadows, &WantsShadowDepth,
    &PixelLightCount, &SetupAddPass, &SetListReceivesShadows, &ClearReceivedShadows, &SelectObjectLights, &SameObjectLights, &ReceivesShadows,
    &SetupNoLights, &BeginForwardList, &RenderLeftoverShadows, &BeginShadowReceivers, &AddShadowReceiver, &ReleaseListShadows, &ObjectSH};

DeferredLight ToDeferredLight(const ActiveLight& a)
{
    const SharedLightData& d = *a.lightData;
    DeferredLight l = {};
    l.type = d.m_Type;
    l.range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
    l.cookieSize = d.m_CookieSize;
    l.spotCotangent = d.m_SpotCotangent;
    l.color = Vector4f(d.m_LinearColor.r, d.m_LinearColor.g, d.m_LinearColor.b, d.m_LinearColor.a);
    l.localToWorld = d.m_LightToWorld;
    l.worldToLight = d.m_WorldToLight;
    l.cullingMask = a.cullingMask;
    l.intersectsNear = a.crossesNearPlane;
    l.intersectsFar = a.crossesFarPlane;
    l.bakedLighting = a.bakeCategory;
    l.castsShadows = CastsShadows(d);
    l.shadowStrength = d.m_Shadows.m_Strength;
    l.bakesShadowMask = (a.lightmappingMask & 8) != 0;
    const Vector4f& r = a.screenRects[0];
    l.screenRect = Rectf(r.x, r.y, r.z, r.w);
    const Vector4f& right = a.screenRects[1];
    l.rightEyeScreenRect = Rectf(right.x, right.y, right.z, right.w);
    l.cookie = d.m_Cookie.Get();
    // A light without its own cookie takes the scene's default spot cookie, so the lighting material never
    // keeps the cookie of the light drawn before it.
    if (!l.cookie)
        if (RenderSettings* settings = GetRenderSettingsPtr())
            l.cookie = settings->GetDefaultSpotCookie();
    return l;
}

// The lights of the camera being rendered (its active list, main light first).
int32_t GetDeferredVisibleLights(const CullingResults&, const DeferredLight** lights, bool* hasMainLight)
{
    *lights = nullptr;
    *hasMainLight = false;
    if (!s_Camera || !s_Camera->active)
        return 0;
    CameraLighting& c = *s_Camera;
    c.deferred.clear();
    c.deferredSource.clear();
    // A record without light data (a light provider may give one) has nothing to draw.
    for (size_t i = 0; i < c.lights.lights.size(); ++i)
        if (c.lights.lights[i].lightData)
        {
            c.deferred.push_back(ToDeferredLight(c.lights.lights[i]));
            c.deferredSource.push_back(static_cast<uint32_t>(i));
        }
    *lights = c.deferred.data();
    *hasMainLight = c.lights.hasMainLight && !c.deferredSource.empty() && c.deferredSource[0] == 0;
    return static_cast<int32_t>(c.deferred.size());
}

// The active-light index of one of the deferred loops' lights; false for a light not of the list.
bool DeferredLightSource(const CameraLighting& c, const DeferredLight& light, size_t& index)
{
    if (&light < c.deferred.begin() || &light >= c.deferred.end())
        return false;
    const size_t k = static_cast<size_t>(&light - c.deferred.begin());
    if (k >= c.deferredSource.size())
        return false;
    index = c.deferredSource[k];
    return index < c.lights.lights.size();
}

void SetupDeferredLight(const DeferredLight& light, ShaderKeywordSet& keywords)
{
    if (!s_Camera)
        return;
    CameraLighting& c = *s_Camera;
    size_t index = 0;
    if (!DeferredLightSource(c, light, index))
        return;
    const ActiveLight& a = c.lights.lights[index];
    SetLightTypeKeyword(a, keywords);
    // The channel of the G-buffer's baked shadow mask this light reads.
    if (!IsGfxDeviceCreated())
        return;
    LightBakingInfo info;
    info.occlusionMaskChannel = a.occlusionMaskChannel;
    info.bakesShadowMask = (a.lightmappingMask & 8) != 0;
    info.realtimeOnly = a.bakeCategory == kLightBakeRealtime;
    BindLightOcclusionChannel(GetGfxDevice(), c.mixedLighting, info, keywords);
}

Vector4f GetDeferredAmbient()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    const ColorRGBA c = settings ? settings->GetAmbientSkyColor() : ColorRGBA(0, 0, 0, 1);
    return Vector4f(c.r, c.g, c.b, c.a);
}

// The main light's record is the camera's; where the cache keeps its map it outlives the path, and the
// leftovers bind it as their main shadowed light. A map the first eye drew serves with the record that eye kept.
void PrepareDeferredMainShadow(CameraLighting& c, const AABB* receivers)
{
    const ActiveLight& main = c.lights.lights[0];
    if (!main.lightData || !CastsShadows(*main.lightData))
        return;
    const int32_t id = main.lightData->m_LightInstanceID;
    c.lights.lights[0].shadowedLightIndex = 0;
    if (FindCachedShadowMap(*c.shadowMaps, id) && c.reusedShadow.header && c.reusedShadow.lightInstanceID == id)
    {
        c.shadow.lightInstanceID = id;
        c.shadow.header = c.reusedShadow.header;
        c.reusedShadow = CameraShadow();
        return;
    }
    ShadowedLight shadowed;
    shadowed.activeLightIndex = 0;
    if (receivers)
        shadowed.receiverBounds = MinMaxBox(receivers->GetMin(), receivers->GetMax());
    if (!TakeRecordedCasters(c, main, shadowed))
        return;
    ShadowMapJobHeader* header = PrepareShadowMap(c.cull, shadowed, main, GetRendererScene(), c.shadowEnvironment, c.results ? &c.results->lodMasks : nullptr);
    if (!header)
        return;
    c.shadow.lightInstanceID = id;
    c.shadow.header = header;
}

// Every shadowed light culls its casters and gets its record; maps are drawn as each light is reached.
// Casters that throw no shadow into the receivers' bounds are left out.
void PrepareDeferredShadows(Camera&, const AABB* receivers, bool leftoverReceivers)
{
    if (!s_Camera || !s_Camera->active)
        return;
    CameraLighting& c = *s_Camera;
    c.keepLightMaps = leftoverReceivers;
    for (ShadowMapJobHeader* header : c.lightHeaders)
        if (header)
            header->Release();
    c.lightHeaders.clear();
    c.lightHeaders.resize(c.lights.lights.size(), nullptr);
    ReleaseShadowRecord(c.shadow);
    if (!c.cullValid)
        return;
    if (c.lights.hasMainLight && !c.lights.lights.empty())
        PrepareDeferredMainShadow(c, receivers);
    RendererScene& scene = GetRendererScene();
    for (size_t i = c.lights.hasMainLight ? 1 : 0; i < c.lights.lights.size(); ++i)
    {
        const ActiveLight& a = c.lights.lights[i];
        if (!a.lightData || !CastsShadows(*a.lightData))
            continue;
        // A map the first eye drew serves with its record.
        if (FindCachedShadowMap(*c.shadowMaps, a.lightData->m_LightInstanceID))
        {
            c.lightHeaders[i] = TakeReusedHeader(c, *a.lightData);
            continue;
        }
        // Per light: its caster list is frame memory, done with once the record has its casters.
        ShadowedLight shadowed;
        shadowed.activeLightIndex = static_cast<int32_t>(i);
        // The loop's receiver bounds come padded.
        if (receivers)
            shadowed.receiverBounds = MinMaxBox(receivers->GetMin(), receivers->GetMax());
        c.lights.lights[i].shadowedLightIndex = 0;
        if (TakeRecordedCasters(c, a, shadowed))
            c.lightHeaders[i] = PrepareShadowMap(c.cull, shadowed, a, scene, c.shadowEnvironment, c.results ? &c.results->lodMasks : nullptr);
    }
}

// The fade vector of the camera: strength 1 leaves x at 0.
Vector4f CameraShadowFade(const CameraLighting& c)
{
    const ShadowFadeParams fade = GetShadowFadeParams(c.cull);
    return ComputeLightShadowData(c.farClip, 1.0f, fade.shadowDistance, fade.fadeDistance);
}

bool SetupDeferredShadows(Camera& camera, const DeferredLight& light, Material& material, ShaderKeywordSet& keywords)
{
    ClearShadowKeywords(keywords);
    // A lighting shader that declares no map draws its lights unshadowed.
    if (!s_Camera || !s_Camera->cullValid || !IsGfxDeviceCreated() || !MaterialHasProperty(material, ShadowMapTextureName()))
        return false;
    CameraLighting& c = *s_Camera;
    size_t index = 0;
    if (!DeferredLightSource(c, light, index) || !c.lights.lights[index].lightData)
        return false;
    const SharedLightData& d = *c.lights.lights[index].lightData;
    const ShadowEnvironment& env = c.shadowEnvironment;
    if (!CastsShadows(d) || env.shadows == 0)
        return false;
    GfxDevice& device = GetGfxDevice();
    const bool main = index == 0 && c.lights.hasMainLight;
    ShadowMapJobHeader* header = main ? (c.shadow.lightInstanceID == d.m_LightInstanceID ? c.shadow.header : nullptr)
                                 : c.lightHeaders.size() > index ? c.lightHeaders[index]
                                                                 : nullptr;
    if (!header)
        return false;
    // The map, its shadow events and the mask start from the camera's view, and from no stencil test left
    // over from the light drawn before.
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    device.SetStencilState(device.CreateStencilState(GfxStencilStateDesc{0, 0xFF, 0xFF, 0, kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep,
                               kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep}),
        0);
    const CachedShadowMap* cached = FindCachedShadowMap(*c.shadowMaps, d.m_LightInstanceID);
    // Both eyes drawn from one culling share the map: it is drawn from the view the casters were culled
    // from, and the other eye finds it in the cache.
    const bool oneCull = CameraRendersEyesFromOneCull(camera);
    const bool directional = d.m_Type == kLightDirectional;
    ShadowMapTexture* drawn = nullptr;
    if (!cached)
    {
        const bool swap = oneCull && c.results;
        const Camera::SavedMatrices eyeMatrices = camera.SaveMatrices();
        if (swap)
        {
            camera.SetWorldToCameraMatrix(c.results->cullingView);
            camera.SetProjectionMatrix(c.results->cullingProjection);
        }
        drawn = RenderLightShadowMap(*header, d, device, GetCameraShaderProperties(), keywords, env);
        if (swap)
            camera.RestoreMatrices(eyeMatrices);
        if (!drawn)
            return false;
    }
    const CachedShadowMap values = cached ? *cached : MakeCachedShadowMap(*header, drawn);
    // The lighting shader reads a directional light's shadows from its screen-space mask, whatever the
    // number of cascades: collected from a map drawn here, and by each eye of a pair lit from one culling
    // from the map they share. A mono camera's mask takes the map's place (the map is gone); a stereo
    // eye's mask is its own and the map stays as drawn.
    const bool stereo = camera.IsStereoEnabled();
    const bool collect = directional && (drawn || oneCull);
    ShadowMapTexture* mask = nullptr;
    if (collect)
    {
        ShadowMapTexture* source = drawn ? drawn : values.shadowMap;
        mask = source ? CollectLightShadowMask(camera, *header, source) : nullptr;
        if (!stereo)
            drawn = nullptr;
        if (stereo && mask)
        {
            // The eye's mask of the main light serves its leftovers too, until their list or the camera is
            // done; another light's goes back with the light.
            ShadowMapTexture*& eyeMask = main ? c.eyeMask : c.lightMask;
            if (eyeMask)
                ReleaseCachedShadowMap(eyeMask);
            eyeMask = mask;
        }
        if (main)
            c.shadow.screen = mask != nullptr;
    }
    // Forward leftovers that receive shadows find what was drawn in the cache for the rest of the camera's
    // render (a directional light's only when the tier takes cascades, as only then do they read a mask),
    // and a stereo camera's other eye finds it there too; otherwise it serves this light alone.
    if (ShadowMapTexture* placed = collect && !stereo ? mask : drawn)
    {
        if ((c.keepLightMaps && !(directional && !env.useCascadedShadowMaps)) || oneCull)
            CacheShadowMap(*c.shadowMaps, d.m_LightInstanceID, MakeCachedShadowMap(*header, placed));
        else
        {
            if (c.lightMap)
                ReleaseCachedShadowMap(c.lightMap);
            c.lightMap = placed;
        }
    }
    const ShadowMapTexture* bound = collect ? mask : main && c.shadow.screen && c.eyeMask ? c.eyeMask : cached ? cached->shadowMap : drawn;
    if (!bound)
    {
        ClearShadowKeywords(keywords);
        return false;
    }
    SetReceiverValues(values, *header, device, keywords);
    // Lights that bake part of their lighting fade towards their baked shadows, not to none.
    const Vector4f f = CameraShadowFade(c);
    const bool baked = light.bakedLighting != 0;
    int32_t builtin = -1;
    if (FindBuiltinVector("_LightShadowData", &builtin))
        SetBuiltinVectorValue(device, builtin, Vector4f(1.0f - d.m_Shadows.m_Strength, f.y, baked ? 0.0f : f.z, baked ? 0.0f : f.w));
    if (FindBuiltinVector("orvix_LightmapFade", &builtin))
        SetBuiltinVectorValue(device, builtin, Vector4f(f.x, f.y, baked ? f.z : 0.0f, baked ? f.w : 0.0f));
    SetShadowSampleValues(*bound, d, device);
    const int32_t shadowType = env.shadows == 1 ? kLightShadowsHard : d.m_Shadows.m_Type;
    SetShadowKeywords(keywords, d.m_Type, shadowType, env.shadowProjection, bound->screen,
        AreSoftShadowsEnabled(env.hasShadows, env.hasSoftShadows, env.shadows, env.shadowDistance, env));
    MaterialSetTexture(material, ShadowMapTextureName(), bound->renderTexture);
    return true;
}

// Baked shadows and the deferred lights fade by the camera's shadow distance also when no realtime
// shadow can be drawn (shadows off in the quality level).
bool GetDeferredShadowFade(Vector4f* centreAndType, Vector4f* fade)
{
    if (!s_Camera || !s_Camera->active || !s_Camera->cullPrepared)
        return false;
    *centreAndType = GetShadowFadeParams(s_Camera->cull).centreAndType;
    *fade = CameraShadowFade(*s_Camera);
    return true;
}

bool SetDeferredSceneFog(bool on)
{
    RenderSettings* settings = GetRenderSettingsPtr();
    if (!settings)
        return false;
    const bool was = settings->GetUseFog();
    // Published also when unchanged: what the device holds may be another pass's.
    settings->SetUseFog(on);
    return was;
}

void FinishDeferredLight(const DeferredLight&)
{
    if (s_Camera)
        ReleaseLightMaps(*s_Camera);
}

// The other lights' records, then the main light's, then the lights' array. A record whose map the cache
// keeps stays with the map, which the leftovers and a second eye read through it.
void ReleaseDeferredShadows(Camera&)
{
    if (!s_Camera)
        return;
    CameraLighting& c = *s_Camera;
    ReleaseLightMaps(c);
    const auto cached = [&](const ShadowMapJobHeader& header) { return FindCachedShadowMap(*c.shadowMaps, header.light->m_LightInstanceID) != nullptr; };
    c.cachedHeaders.resize(c.lightHeaders.size(), nullptr);
    for (size_t i = 0; i < c.lightHeaders.size(); ++i)
    {
        ShadowMapJobHeader* header = c.lightHeaders[i];
        if (!header)
            continue;
        if (cached(*header))
        {
            if (c.cachedHeaders[i])
                c.cachedHeaders[i]->Release();
            c.cachedHeaders[i] = header;
        }
        else
            header->Release();
    }
    c.lightHeaders.clear();
    if (c.shadow.header && !cached(*c.shadow.header))
        ReleaseShadowRecord(c.shadow);
    c.deferred = dynamic_array<DeferredLight>(kMemTempAlloc);
    c.deferredSource = dynamic_array<uint32_t>(kMemTempAlloc);
}

const DeferredLightingOps kDeferredLighting = {&GetDeferredVisibleLights, &SetupDeferredLight, &GetDeferredAmbient, &PrepareDeferredShadows,
    &SetupDeferredShadows, &GetDeferredShadowFade, &SetDeferredSceneFog, &FinishDeferredLight, &ReleaseDeferredShadows};

Texture* GetDeferredDefaultReflection(Vector4f* hdr)
{
    ReflectionProbeManager* probes = GetReflectionProbeManager();
    Texture* texture = probes && probes->GetDefaultReflectionTexture() != 0
                           ? dynamic_object_cast<Texture>(PPtrGetObject(probes->GetDefaultReflectionTexture()))
                           : nullptr;
    if (hdr)
        *hdr = probes ? probes->GetDefaultIntensityDecodeValues(texture) : Vector4f(1, 1, 0, 0);
    return texture;
}

// The cube probes with a data entry, as the manager last built them.
int32_t GetDeferredActiveProbes(const DeferredReflectionProbe** out)
{
    *out = nullptr;
    ReflectionProbeManager* manager = GetReflectionProbeManager();
    if (!manager || !s_Camera)
        return 0;
    CameraLighting& c = *s_Camera;
    c.probes.clear();
    const dynamic_array<AABB>& bounds = manager->GetProbeBounds();
    const dynamic_array<ReflectionProbeDataEntry>& data = manager->GetProbeData();
    for (size_t i = 0; i < bounds.size() && i < data.size(); ++i)
    {
        const ReflectionProbeDataEntry& e = data[i];
        DeferredReflectionProbe p = {};
        p.box = bounds[i];
        p.position = e.localToWorld.GetPosition();
        p.blendDistance = e.blendDistance;
        p.importance = e.importance;
        p.boxProjection = e.boxProjection;
        p.texture = e.textureInstanceID != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(e.textureInstanceID)) : nullptr;
        p.hdr = e.decodeValues;
        c.probes.push_back(p);
    }
    *out = c.probes.data();
    return static_cast<int32_t>(c.probes.size());
}

const DeferredReflectionOps kDeferredReflections = {&GetDeferredDefaultReflection, &GetDeferredActiveProbes};

// The cube probes in the order of their data entries, for a camera to mark the ones it sees. Their boxes are
// world-aligned: each record's matrix only carries the probe to its place.
void CopyProbeSetForCulling(dynamic_array<ReflectionProbeCullRecord>& out)
{
    out.clear();
    ReflectionProbeManager* manager = GetReflectionProbeManager();
    if (!manager)
        return;
    const dynamic_array<AABB>& bounds = manager->GetProbeBounds();
    const dynamic_array<ReflectionProbeDataEntry>& data = manager->GetProbeData();
    const size_t count = std::min(bounds.size(), data.size());
    out.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        out[i].box = bounds[i];
        out[i].matrix.SetPosition(data[i].localToWorld.GetPosition());
        out[i].sceneMask = data[i].sceneCullingMask;
    }
}

// A renderer that asks for a proxy volume uses the one on its own game object, else the one on its
// override object; -1 while volumes are off.
int32_t GetNodeProbeVolumeIndex(const RenderNode& node)
{
    const LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager();
    if (!manager || !manager->IsEnabled() || node.rendererFlags.lightProbeUsage != 2 || !node.renderer)
        return -1;
    if (const Renderer* renderer = dynamic_cast<const Renderer*>(node.renderer); renderer && renderer->GetGameObjectPtr())
        if (const int32_t index = manager->FindVolumeIndexOn(renderer->GetGameObjectPtr()); index != -1)
            return index;
    const int32_t override = node.renderer->m_LightProbeVolumeOverride;
    return override != 0 ? manager->FindVolumeIndexOn(dynamic_object_cast<GameObject>(FindRegisteredObject(override))) : -1;
}

bool GetProbeVolumeValues(int32_t index, ProbeVolumeData& out)
{
    const LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager();
    if (!manager || index < 0 || static_cast<size_t>(index) >= manager->GetRenderData().size())
        return false;
    const ProxyVolumeRenderData& d = manager->GetRenderData()[static_cast<size_t>(index)];
    out.textureID = d.textureID;
    out.texelSize = d.texelSize;
    out.centre = d.centre;
    out.extents = d.extents;
    out.worldToVolume = d.volumeMatrix;
    out.localSpace = d.local;
    return true;
}

void UpdateProbeVolumes()
{
    if (LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager())
        manager->Update();
}

int32_t GetProbeVolumeCount()
{
    const LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager();
    return manager ? static_cast<int32_t>(manager->GetRenderData().size()) : 0;
}

const ProbeVolumeOps kProbeVolumes = {&GetNodeProbeVolumeIndex, &GetProbeVolumeValues, &UpdateProbeVolumes, &GetProbeVolumeCount};

// Before a camera's nodes are prepared (the main thread): the probes they choose from.
const ReflectionProbeBlend* TakeReflectionSnapshot()
{
    ReflectionProbeManager* manager = GetReflectionProbeManager();
    if (!manager || !s_Camera)
        return nullptr;
    manager->CopyProbeDataSnapshot(s_Camera->reflections);
    ToReflectionProbeBlend(s_Camera->reflections.defaultInfo, s_Camera->defaultReflection);
    s_Camera->reflectionsTaken = true;
    // Without probes every node takes the default pair (see BlendNodeReflections).
    return s_Camera->reflections.bounds.empty() ? &s_Camera->defaultReflection : nullptr;
}

// A node's pair from the probes taken for its camera (it may run on job workers, reading only those and
// the node); without them, or for no node, the default pair.
void BlendNodeReflections(const RenderNode* node, ReflectionProbeBlend& out)
{
    ReflectionProbeManager* manager = GetReflectionProbeManager();
    if (!manager)
    {
        out = ReflectionProbeBlend();
        return;
    }
    const bool inCamera = node && s_Camera && s_Camera->reflectionsTaken;
    // Without probes every node takes the camera's default pair: its renderer is not even looked at.
    if (inCamera && s_Camera->reflections.bounds.empty())
    {
        out = s_Camera->defaultReflection;
        return;
    }
    ProbeBlendInfo info = manager->GetDefaultBlendInfo();
    if (inCamera)
    {
        const ReflectionProbeSnapshot& snapshot = s_Camera->reflections;
        Vector3f anchorPosition;
        const Transform* anchor = node->renderer && node->renderer->m_ProbeAnchor != 0
                                      ? dynamic_object_cast<Transform>(FindRegisteredObject(node->renderer->m_ProbeAnchor))
                                      : nullptr;
        if (anchor)
            anchorPosition = TransformGetWorldPosition(*anchor);
        const ProbeAnchorResult where =
            ResolveProbeAnchor(snapshot, anchor ? &anchorPosition : nullptr, anchor ? anchor->GetGameObjectPtr() : nullptr, node->worldBounds);
        GetRendererProbeBlendInfo(snapshot, where.bounds, where.anchorIndex, where.anchorImportance, node->rendererFlags.reflectionProbeUsage, info);
    }
    ToReflectionProbeBlend(info, out);
}
} // namespace

const ActiveLightList* GetCulledActiveLights(const CullingResults& results)
{
    return results.visibleLights ? &results.visibleLights->list : nullptr;
}

void MakeLightCullingCamera(Camera& camera, const CullingParameters& culling, LightCullingCamera& out)
{
    // Lights are culled by the planes the renderers were: the camera rebuilds its near and far planes from
    // its clip distances, whatever its projection says.
    if (culling.planeCount > 0)
    {
        out.planeCount = std::min<int32_t>(culling.planeCount, static_cast<int32_t>(sizeof(out.planes) / sizeof(out.planes[0])));
        std::copy(culling.planes, culling.planes + out.planeCount, out.planes);
    }
    else
    {
        ExtractFrustumPlanes(camera.GetCullingMatrix(), out.planes);
        out.planeCount = 6;
    }
    out.sceneMask = culling.sceneMask;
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

namespace
{
void UpdateReflectionProbes()
{
    if (ReflectionProbeManager* probes = GetReflectionProbeManager())
        probes->Update();
}
} // namespace

void InstallForwardLighting()
{
    if (!s_Camera)
    {
        s_Camera = OrvixNew<CameraLighting>(kMemRenderer);
        s_Camera->idleMaps = s_Camera->shadowMaps = CreateShadowMapCache();
    }
    SetShadowMapCacheOps(&kShadowMapCacheOps);
    for (Camera* camera : GetAllCamerasList())
        CameraShadowMaps(*camera);
    SetForwardLightingOps(&kForwardLighting);
    SetDeferredLightingOps(&kDeferredLighting);
    SetDeferredReflectionOps(&kDeferredReflections);
    SetReflectionProbeBlendFunction(&BlendNodeReflections);
    SetReflectionProbeSnapshotFunction(&TakeReflectionSnapshot);
    SetReflectionProbeSetFunction(&CopyProbeSetForCulling);
    SetLightCullingOps(&kLightCulling);
    SetProbeVolumeOps(&kProbeVolumes);
    SetLightProbeSnapshotSourceFunction(&FillCurrentLightProbeSnapshotSource);
    SetSkyboxDrawFunction(&DrawCameraSkybox);
    SetSkyboxPresentFunction(&CameraHasSkybox);
    SetCameraCullingGroupsFunction(&CullCameraCullingGroups);
    SetGUILayerRenderFunction(&RenderGUIElements);
    SetCamerasRenderedFunction(&UpdateReflectionProbes);
    GetEngineCallbacks().beforePlayerShutdown.Register(&ReleaseSkyboxBuffers);
}

void UninstallForwardLighting()
{
    GetEngineCallbacks().beforePlayerShutdown.Unregister(&ReleaseSkyboxBuffers);
    if (GetSkyboxDrawFunction() == &DrawCameraSkybox)
        SetSkyboxDrawFunction(nullptr);
    if (GetSkyboxPresentFunction() == &CameraHasSkybox)
        SetSkyboxPresentFunction(nullptr);
    if (GetCameraCullingGroupsFunction() == &CullCameraCullingGroups)
        SetCameraCullingGroupsFunction(nullptr);
    if (GetGUILayerRenderFunction() == &RenderGUIElements)
        SetGUILayerRenderFunction(nullptr);
    if (GetCamerasRenderedFunction() == &UpdateReflectionProbes)
        SetCamerasRenderedFunction(nullptr);
    if (GetForwardLightingOps() == &kForwardLighting)
        SetForwardLightingOps(nullptr);
    if (GetDeferredLightingOps() == &kDeferredLighting)
        SetDeferredLightingOps(nullptr);
    if (GetDeferredReflectionOps() == &kDeferredReflections)
        SetDeferredReflectionOps(nullptr);
    if (GetReflectionProbeBlendFunction() == &BlendNodeReflections)
        SetReflectionProbeBlendFunction(nullptr);
    if (GetReflectionProbeSnapshotFunction() == &TakeReflectionSnapshot)
        SetReflectionProbeSnapshotFunction(nullptr);
    if (GetReflectionProbeSetFunction() == &CopyProbeSetForCulling)
        SetReflectionProbeSetFunction(nullptr);
    if (GetLightCullingOps() == &kLightCulling)
        SetLightCullingOps(nullptr);
    if (GetProbeVolumeOps() == &kProbeVolumes)
        SetProbeVolumeOps(nullptr);
    if (GetLightProbeSnapshotSourceFunction() == &FillCurrentLightProbeSnapshotSource)
        SetLightProbeSnapshotSourceFunction(nullptr);
    if (GetShadowMapCacheOps() == &kShadowMapCacheOps)
    {
        // The cameras outlive lighting: their caches, which lighting made, go now.
        for (Camera* camera : GetAllCamerasList())
            DestroyCameraShadowMaps(*camera);
        SetShadowMapCacheOps(nullptr);
    }
    if (s_Camera)
    {
        ClearShadowMapCache(*s_Camera->idleMaps, &ReleaseCachedShadowMap);
        DropKeptShadows(*s_Camera, 0);
        ReleaseReusedShadows(*s_Camera);
        if (s_Camera->eyeMask)
            ReleaseCachedShadowMap(s_Camera->eyeMask);
        ReleaseLightMasks(*s_Camera);
        ReleaseLightMaps(*s_Camera);
        DestroyShadowMapCache(s_Camera->idleMaps);
        OrvixDelete(s_Camera, kMemRenderer);
    }
    s_Camera = nullptr;
}
