#pragma once
// What culling one camera leaves for its render: the visible lists over the renderer scene and its side
// lists, the renderers that want a will-render message, the per-type lists for the renderer types'
// will-render work, the fences of the jobs still filling them, and the render data the camera's loops
// share once prepared.
#include <atomic>
#include <cstdint>
#include <limits>

#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/RendererScene.h"

class Shader;

enum VisibleListKind : int32_t
{
    kVisibleListStatic = 0,             // the static part of the renderer scene
    kVisibleListDynamic = 1,            // relative to the dynamic part
    kVisibleListSceneIntermediate = 2,
    kVisibleListCameraIntermediate = 3,
    kVisibleListCullingModule = 4,
    kVisibleListCount = 5,
};
// Renderer types that have per-type will-render lists.
constexpr int32_t kWillRenderTypeCount = 12;
constexpr int32_t kMaxCullingPlanes = 10;

void AllocateIndexList(VisibleIndexList& list, uint32_t count);
void FreeIndexList(VisibleIndexList& list);

struct LODParameters
{
    bool orthographic = false;
    Vector3f cameraPosition;
    float fieldOfView = 60.0f;
    float orthographicSize = 5.0f;
    int32_t cameraPixelHeight = 0;
};

// The camera's active-level masks, one byte per LOD group record; null without LOD groups.
struct LODCameraMasks
{
    const uint8_t* masks = nullptr;
    uint32_t count = 0;
    // The groups' fade values, beside their masks.
    const float* fades = nullptr;
};

// The level-of-detail fade a scene node draws with for a camera: its group's state; 0 outside groups.
// Inline: node preparation asks it of every visible node, most of them in no group.
inline float SceneNodeLODFade(const SceneNode& node, const LODCameraMasks& lod)
{
    // A renderer of a level-of-detail group fades by its group's state for this camera.
    const uint32_t group = node.flags & kSceneNodeLODIndexMask;
    if (node.lodMask != 0 && group != 0 && lod.fades && group < lod.count)
        return LODFadeValue(lod.masks[group], node.lodMask, lod.fades[group]);
    return 0.0f;
}

struct CullingParameters
{
    CullingListSource sources[kVisibleListCount];
    Plane planes[kMaxCullingPlanes];
    int32_t planeCount = 0;
    uint32_t cullingMask = 0xFFFFFFFFu;
    bool noLayerCulling = false;
    uint64_t sceneMask = 1ull << 63;
    LODParameters lod;
    // Per layer, how far from the camera its nodes are drawn; 0 keeps the layer at any distance. Planar:
    // the far plane moved to that distance along the view direction; spherical: around the position.
    float layerFarDistances[32] = {};
    bool layerCullSpherical = false;
    Vector3f layerCullPosition;
    Vector3f layerCullDirection;
};
void InitCullingParameters(CullingParameters& params, const LODParameters& lod, uint32_t cullingMask, const Plane* planes, int32_t planeCount);

// Shared by every render loop of one camera render; reference counted because jobs of several cameras may
// hold it.
// A sorting group as the loops sort its renderers: where it is and its sorting key.
struct SortingGroupRecord
{
    Vector3f centre;
    Vector3f extents;
    uint32_t sortKey;
};
// The sprite module's sorting groups of this frame, by group index; the sprite module, above the cameras,
// installs the copy when it starts. Without it no renderer has a group.
typedef void (*SortingGroupRecordsFunction)(dynamic_array<SortingGroupRecord>& out);
void SetSortingGroupRecordsFunction(SortingGroupRecordsFunction function);
SortingGroupRecordsFunction GetSortingGroupRecordsFunction();

// A reflection probe as a camera culls it: its box, its matrix, the scenes it belongs to and whether the
// camera sees it. Lighting, above the cameras, installs the copy of its probe set.
struct ReflectionProbeCullRecord
{
    AABB box;
    Matrix4x4f matrix = Matrix4x4f::identity;
    uint64_t sceneMask = ~0ull;
    uint8_t visible = 0;
};
typedef void (*ReflectionProbeSetFunction)(dynamic_array<ReflectionProbeCullRecord>& out);
void SetReflectionProbeSetFunction(ReflectionProbeSetFunction function);
ReflectionProbeSetFunction GetReflectionProbeSetFunction();
// Marks each record visible when it shares a scene with sceneMask and its box lies not wholly behind any
// of the planes taken into the record's space.
void CullReflectionProbes(ReflectionProbeCullRecord* records, size_t count, const Plane* planes, int32_t planeCount, uint64_t sceneMask);

// The lights a camera sees, as lighting culls them into a record of its own, reference counted so that
// the culling results and the shared render data each hold one.
struct VisibleLights;
struct LightAssignment;
struct SharedRenderData;
struct SharedLightmapData;
class Camera;
struct CullingResults;
// One byte per light of the light manager, in its order: what gathering the camera's lights found.
enum : uint8_t
{
    kPerLightGathered = 1 << 0,        // the light can light the camera
    kPerLightNeedsShadowData = 1 << 1, // and casts shadows
    kPerLightDirectional = 1 << 2,     // known before the lights are culled (no culling drops it)
};
struct LightCullingOps
{
    // On the calling thread, once scene culling is scheduled: the camera's lights gathered into a new
    // record (one reference), perLightFlags sized to the manager's lights and filled, and how many need
    // shadow data; null when there are no lights to cull.
    VisibleLights* (*gather)(Camera& camera, const CullingResults& results, dynamic_array<uint8_t>& perLightFlags, int32_t& shadowed);
    // On a job worker: culls the gathered lights into the record.
    void (*cull)(VisibleLights* lights);
    void (*retain)(VisibleLights* lights);
    void (*release)(VisibleLights* lights);
    // Once the shared render data holds its nodes and lights: the lights that reach each node the
    // rendering path lights forward, in a record of the light code's own (null when there is nothing to
    // assign), and its release.
    LightAssignment* (*assign)(const SharedRenderData& data, int32_t renderingPath);
    void (*releaseAssignment)(LightAssignment* assignment);
    // Where the record's light is known (here for a directional light, in the light-culling job for the
    // others): schedules the culling of the casters of the results' shadowed light number record (in the
    // order of the per-light flags) into that record's lists, which hold their sources' counts, and sets the
    // record's fence. Schedules nothing for a light that culling dropped: its lists stay empty.
    void (*scheduleShadowCasters)(const CullingResults& results, int32_t record);
    // Whether the scene's lightmaps keep a shadow mask (null: they keep none).
    bool (*lightmapsUseShadowmask)();
    // A counted reference to the lightmap settings' data as it stands (null without lightmap settings),
    // which a camera's shared render data holds for its render, and its release.
    const SharedLightmapData* (*acquireLightmapSnapshot)();
    void (*releaseLightmapSnapshot)(const SharedLightmapData* snapshot);
    // Every light whose transform changed brings its data up to date (before the cameras cull).
    void (*updateChangedLights)();
    // At the end of every camera render: the command buffers of each light in the record let go of what
    // they resolved and took for it (temporaries, meshes, built-in targets).
    void (*releaseCommandBuffers)(VisibleLights* lights) = nullptr;
    // Whether providers add lights of their own to a camera's (null: none do). They offer lights for the
    // renderers the camera sees, which the visible-list split gathers: gathering waits for it then.
    bool (*hasLightProviders)() = nullptr;
};
// A shadowed light's culling of its casters: the five lists, filled by the job its fence waits on.
inline constexpr MinMaxBox kEmptyCasterBox(Vector3f(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                                std::numeric_limits<float>::infinity()),
    Vector3f(-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()));
static_assert(kVisibleListCount == 5, "one empty box per list");
struct ShadowCullingRecord
{
    int32_t lightIndex = -1; // into the per-light flags
    // A directional light's casters are culled beside the light culling; the others' once it kept them.
    bool directional = false;
    VisibleIndexList lists[kVisibleListCount];
    // Per list, the box around its casters, measured by the culling jobs; empty until they ran.
    MinMaxBox casterBounds[kVisibleListCount] = {kEmptyCasterBox, kEmptyCasterBox, kEmptyCasterBox, kEmptyCasterBox, kEmptyCasterBox};
    JobCompletionFence fence = {};
};
void AllocateShadowVisibleLists(VisibleIndexList lists[kVisibleListCount], const uint32_t counts[kVisibleListCount]);
void SetLightCullingOps(const LightCullingOps* ops);
const LightCullingOps* GetLightCullingOps();
// When the results' light-culling bit is set and lighting is installed: gathers the camera's lights here,
// prepares a shadow record per shadowed light and culls the lights on a job after scene culling; the
// light-culling fence completes when the visible lights are filled. A directional light's record has its
// casters culled on a job scheduled at once; the light-culling job schedules the other lights' records when
// it is done. A record's fence is read only after the light-culling fence (SyncShadowRecord).
void ScheduleLightCulling(Camera& camera, CullingResults& results);
// Waits for the record's caster culling (the light-culling job may still be scheduling it).
void SyncShadowRecord(const CullingResults& results, const ShadowCullingRecord& record);
// The record gets another holder; null is kept as it is.
VisibleLights* VisibleLightsCopy(VisibleLights* lights);
void VisibleLightsRelease(VisibleLights* lights);

struct SharedRenderData
{
    MemoryLabel label = kMemTempJobAlloc;
    std::atomic<int32_t> referenceCount {1};
    RenderNodeQueue queue;       // the camera's prepared nodes
    RenderNodeQueue shadowQueue; // filled by shadow code
    // The culling results' visible lights, copied once light culling was done.
    VisibleLights* visibleLights = nullptr;
    // Which of them reach each prepared node.
    LightAssignment* lightAssignment = nullptr;
    // The probe set as it was when the nodes were prepared, in the probe manager's order, each marked for
    // this camera.
    dynamic_array<ReflectionProbeCullRecord> reflectionProbes{kMemTempJobAlloc};
    // The light probe proxy volumes the nodes' volume indices name, as they were when the nodes were
    // prepared: a volume going or changing before the loops draw leaves this camera's draws alone.
    dynamic_array<ProbeVolumeData> proxyVolumes{kMemTempJobAlloc};
    // The light probes and ambient the nodes were prepared with.
    LightProbeSnapshot lightProbes;
    // The sorting groups as they were when the camera's nodes were prepared.
    dynamic_array<SortingGroupRecord> sortingGroups{kMemTempJobAlloc};
    // The lightmaps as they stood for this camera (a counted reference; null without them).
    const SharedLightmapData* lightmaps = nullptr;
};
void SharedRenderDataRelease(SharedRenderData* data);

struct CullingResults
{
    CullingResults();
    ~CullingResults();
    CullingResults(const CullingResults&) = delete;
    CullingResults& operator=(const CullingResults&) = delete;

    JobCompletionFence sceneCullingFence = {};
    JobCompletionFence sceneCullingDependency = {};
    JobCompletionFence splitFence = {};
    JobCompletionFence lightCullingFence = {};
    JobCompletionFence lightCullingDependency = {};
    JobCompletionFence shadowCullingFence = {};
    VisibleIndexList visibleLists[kVisibleListCount];
    dynamic_array<BaseRenderer*> willRender{kMemTempJobAlloc};
    dynamic_array<BaseRenderer*> perType[kWillRenderTypeCount];
    // Filled by the light-culling job (wait for its fence); the shared render data takes its own reference.
    VisibleLights* visibleLights = nullptr;
    dynamic_array<uint8_t> perLightFlags{kMemTempJobAlloc};
    dynamic_array<ShadowCullingRecord> shadowRecords{kMemTempJobAlloc};
    CullingParameters parameters;
    LODCameraMasks lodMasks;
    // Whose intermediate renderers list 3 holds.
    int32_t cameraInstanceID = 0;
    bool lightCulling = false;
    bool stereo = false;
    bool shadowmask = false;
    // The view and projection the camera was culled with (one culling for both eyes: the combined ones).
    Matrix4x4f cullingView = Matrix4x4f::identity;
    Matrix4x4f cullingProjection = Matrix4x4f::identity;
    // The path the camera actually renders with, chosen at culling.
    int32_t renderingPath = 1;
    Shader* replacementShader = nullptr;
    int32_t replacementTag = 0;
    bool valid = false;
    SharedRenderData* sharedRenderData = nullptr;

    // Waits for the jobs, releases the shared data and frees the lists; the results can be filled again.
    void Clear();
    // The prepared nodes (empty until PrepareSharedRenderData ran).
    RenderNodeQueue& GetQueue();
};

void CullingResultsWaitForJobs(CullingResults& results);
// Lists 1-4 get their sources' counts as capacity; list 0 the static count (no occlusion module here).
void AllocateVisibleLists(CullingResults& results, const CullingListSource sources[kVisibleListCount]);
// The five list sources: the renderer scene (everything dynamic, no occlusion module), the scene-wide
// intermediate renderers and the camera's own (none for camera 0).
void GetRendererSceneListSources(RendererScene& scene, int32_t cameraInstanceID, CullingListSource sources[kVisibleListCount]);

// The boxes inside the planes (inward normals) by the scene culling's own test, in order: their indices
// go to out (room for count), and the count found is returned.
int32_t CollectBoxesInsideFrustum(const Plane* planes, int32_t planeCount, const AABB* bounds, int32_t count, int32_t* out);

// Culls every source list by layer and frustum on jobs, in the order of each list; the results' scene
// culling fence completes when the visible lists are filled.
void ScheduleSceneCulling(CullingResults& results);
void ScheduleSceneCulling(CullingResults& results, const LODCameraMasks* lod);
// How many ranges a list of this many nodes is culled in: at least 256 nodes each, at most 16 and at most
// twice the workers plus two; one without workers.
int32_t SceneCullingRangesForList(int32_t nodes, int32_t workers);
// After scene culling: collects the renderers that want "OnWillRenderObject" and, per renderer type with
// will-render callbacks, that type's visible renderers.
void ScheduleVisibleListSplit(CullingResults& results);
// With the scene locked, in list order.
void SendWillRenderMessages(const dynamic_array<BaseRenderer*>& renderers);
// The steps between scheduling and drawing: wait for culling, mark visibility, wait for the split, send
// the will-render messages and run the types' will-render callbacks.
struct CameraRenderData;
void FinishCulling(CullingResults& results, const CameraRenderData& camera);

// The visible renderers' nodes of the results' lists into the queue, scheduled and finished at once
// (options: RenderNodePreparationOptions); true when the queue's node count changed.
bool PrepareRenderNodeQueue(const CullingResults& results, uint32_t options, RenderNodeQueue& queue);
// Prepares the camera's render nodes once; later calls return the same record.
SharedRenderData& PrepareSharedRenderData(CullingResults& results);

// Visits every visible node of lists 0 to 3 in list order, as its list's source node.
template <typename Visit>
void ForEachVisibleNode(const CullingResults& results, Visit visit)
{
    for (int32_t l = kVisibleListStatic; l <= kVisibleListCameraIntermediate; ++l)
    {
        const VisibleIndexList& list = results.visibleLists[l];
        const CullingListSource& source = results.parameters.sources[l];
        for (uint32_t i = 0; i < list.count; ++i)
            visit(source.nodes[list.indices[i]]);
    }
}

// Visits the renderer scene nodes of the visible lists 0 and 1 in list order.
template <typename Visit>
void ForEachVisibleSceneNode(const CullingResults& results, Visit visit)
{
    for (int32_t l = kVisibleListStatic; l <= kVisibleListDynamic; ++l)
    {
        const VisibleIndexList& list = results.visibleLists[l];
        const int32_t base = l == kVisibleListDynamic ? static_cast<int32_t>(results.parameters.sources[kVisibleListStatic].count) : 0;
        for (uint32_t i = 0; i < list.count; ++i)
            visit(base + list.indices[i]);
    }
}
