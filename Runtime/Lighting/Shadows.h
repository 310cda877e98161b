#pragma once
// Shadows of shadowed lights, one camera render at a time: the camera's shadow facts (ShadowCullData), the
// casters each light can throw into the view (caster culling on the job system), the per-light shadow map
// record filled by the projection job, the map itself (a depth texture the casters are drawn into) and the
// values receivers sample it with.
//
// Threads: everything on the main thread but the culling blocks and the projection job, which write only
// their own light's record and are waited for before the main thread reads it.
#include <atomic>
#include <cstdint>
#include <limits>

#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/SceneCullingFilters.h"

class Camera;
struct CullingParameters;
class GfxDevice;
class RendererScene;
class Shader;
struct ShaderKeywordSet;
struct ShaderPassContext;
struct ActiveLight;
struct ActiveLightList;
struct SharedLightData;
struct RenderMaterialOps;

// Empty bounds run from +kInfinity down to -kInfinity, so that the first point added sets them.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The camera-side facts of one camera render that all its shadow work reads.
// Built once per camera render, so every fact starts defined: a record filled in part (a light's own
// shadow pass) reads identity matrices, never stale stack.
struct ShadowCullData
{
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    Matrix4x4f clipToWorld = Matrix4x4f::identity;
    Matrix4x4f cullingWorldToClip = Matrix4x4f::identity;
    Matrix4x4f worldToClip = Matrix4x4f::identity;
    // The eyes' view matrices; identity unless the culling was one for both eyes.
    Matrix4x4f eyeMatrices[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    Matrix4x4f cameraProjection = Matrix4x4f::identity;
    Matrix4x4f skewedWorldToClip = Matrix4x4f::identity;
    uint32_t cullingMask = 0;
    Vector3f cameraPosition = Vector3f::zero;
    Vector3f viewDirection = Vector3f::zero;
    float pixelWidth = 0.0f, pixelHeight = 0.0f;
    bool stereo = false;
    bool orthographic = false;
    // The level-of-detail values of the camera's culling parameters that the facts keep no other way.
    int32_t lodCameraPixelHeight = 0;
    float lodOrthographicSize = 0.0f;
    float farPlaneBase = 0.0f;
    // Left, right, bottom, top, near, far.
    Plane cullingPlanes[6];
    Plane frustumPlanes[6];
    float farPlaneBasePlusFarClip = 0.0f;
    Vector3f fadeSphereCentre = Vector3f::zero;
    float fadeSphereRadius = 0.0f, fadeSphereRadiusSquared = 0.0f;
    bool stableFit = false;
    float shadowDistance = 0.0f;
    float computedNear = 0.0f, computedFar = 0.0f;
    float nearClip = 0.0f, farClip = 0.0f;
    float fieldOfView = 60.0f;
    float aspect = 1.0f;
    float distanceRatio = 1.0f;
    // The camera's per-layer culling distances (0: none) and whether they are taken around its position.
    float layerCullDistances[32] = {};
    bool sphericalLayerCulling = false;
    // The camera's replacement shader (null: none) and its tag: casters then draw with its sub-shaders.
    Shader* replacementShader = nullptr;
    int32_t replacementTag = 0;
    // The camera's culling parameters; null when the facts were built without them.
    const CullingParameters* cullingParameters = nullptr;
};

// shadowDistance is min(far clip, the quality level's distance); stableFit when it projects stable fit;
// stereo when the camera culls once for both eyes; parameters: the camera's culling parameters, whose layer
// distances the facts copy.
void BuildShadowCullData(Camera& camera, float shadowDistance, bool stableFit, ShadowCullData& out, bool stereo = false,
    const CullingParameters* parameters = nullptr);

// What shadows read of the quality level, the graphics tier, the build and the device, in one record so
// that a test can state it.
struct ShadowEnvironment
{
    int32_t shadows = 0; // 0 off, 1 hard only, 2 hard and soft
    int32_t shadowResolution = 0;
    int32_t shadowProjection = 1; // 0 close fit, 1 stable fit
    int32_t shadowCascades = 1;
    float shadowDistance = 0.0f;
    float shadowNearPlaneOffset = 3.0f;
    float shadowCascade2Split = 1.0f / 3.0f;
    float shadowCascade4Split[3] = {1.0f / 15.0f, 0.2f, 7.0f / 15.0f};
    bool useCascadedShadowMaps = false;
    bool hasShadows = true;
    bool hasSoftShadows = true;
    bool enableDynamicBatching = true;
    int32_t maxRenderTextureSize = 4096;
    int32_t maxCubeMapSize = 4096;
    float videoMemoryMB = 512.0f;
    bool nativeShadowMaps = true;
    bool renderToCubeDepth = false;
    bool eightBitPointShadows = false; // point maps in 8-bit colour only
    bool reversedDepth = false;
    bool clipDepthMinusOneToOne = true;
    bool softShadowSupport = true;
    bool softShadowVeto = false;
    bool shadowCapabilities = true; // the device's three shadow-support capabilities together
    // Bit n: render-texture format n can be rendered to.
    uint32_t renderableFormats = 0xFFFFFFFFu;
};
// From the current quality level, graphics tier and device capabilities (their defaults where one is
// missing).
ShadowEnvironment GetShadowEnvironment();

// One shadowed light of a camera render and its casters.
struct ShadowedLight
{
    int32_t activeLightIndex = -1;
    // Empty until casters grow it.
    MinMaxBox casterBounds{Vector3f(kInfinity, kInfinity, kInfinity), -Vector3f(kInfinity, kInfinity, kInfinity)};
    bool boundsWanted = true;
    // The padded bounds of the visible objects that receive this light's shadows: casters that cannot throw
    // a shadow into them are left out. Empty (as it starts) leaves every caster in.
    MinMaxBox receiverBounds{Vector3f(kInfinity, kInfinity, kInfinity), -Vector3f(kInfinity, kInfinity, kInfinity)};
    // Indices into the renderer scene's nodes, in scene order once the light's fence is done.
    dynamic_array<int32_t> casters{kMemTempJobAlloc};
    // Casters of the frame's intermediate lists, which live until the frame's renderers go; in list order.
    dynamic_array<const SceneNode*> intermediateCasters{kMemTempJobAlloc};
    JobCompletionFence fence = {};
    SceneCullingParameters params;
};

enum : int32_t
{
    kMaxShadowCasterCullPlanes = 10,
    kMinimumCastersPerBlock = 4096,
};

// Caster volume of a light: the view planes that face away from the light plus the planes through the
// view's silhouette edges. skip: bit i leaves plane i out. Returns the plane count (at most 10).
int32_t BuildShadowCasterCullPlanes(bool orthographic, const Plane frustum[6], const Matrix4x4f& clipToWorld, const Vector3f& cameraPosition,
    int32_t lightType, const Vector3f& lightDirectionOrPosition, Plane out[kMaxShadowCasterCullPlanes], uint32_t skip, float nearScale,
    float farScale);
// Whether a caster's box can throw the light's shadow into the receivers' box: along a directional light's
// direction, or out from a local light's position. Conservative: true may still cast nothing there.
bool CasterReachesReceivers(const AABB& caster, const MinMaxBox& receivers, int32_t lightType, const Vector3f& lightDirectionOrPosition);
// The receiver bounds handed to caster culling: padded by 0.01 on every side; an empty box stays empty.
MinMaxBox PadShadowReceiverBounds(const MinMaxBox& receivers);
// Mixed lights that bake occlusion (or any light with a bake category) leave lightmapped casters out.
bool ExcludesLightmappedCasters(const ActiveLight& light, bool shadowmaskDistance);
// Grows box by every min/max box of the array; nothing for a null box.
void GrowBoxByBoxes(const MinMaxBox* boxes, int32_t count, MinMaxBox* box);
// The light's caster culling parameters from the camera's (cullingMask: the camera's layer mask).
void SetupShadowCasterCulling(const ActiveLight& light, const ShadowCullData& cull, SceneCullingParameters& out, ShadowedLight& shadowed);
// One node list a light's casters are culled from, and where they go: indices (room for nodeCount) and
// their count, in node order once the fence is done, and the box around them when casterBounds is set
// (emptied when scheduled).
struct CasterCullingList
{
    const SceneNode* nodes;
    const AABB* bounds;
    int32_t nodeCount;
    int32_t* indices;
    uint32_t* count;
    MinMaxBox* casterBounds = nullptr;
};
// A light's caster culling: per non-empty list one job-for-each over blocks of at least
// kMinimumCastersPerBlock nodes whose combine step closes the blocks' survivors up; the fence finishes every
// list (left clear when there is nothing to cull). Runs here without a job queue. The light's parameters
// start as a copy of the camera's: its scenes, level-of-detail masks and layer distances hold for casters.
void ScheduleCasterCulling(const ActiveLight& light, const ShadowCullData& cull, bool shadowmaskDistance, const SceneCullingParameters& camera,
    const CasterCullingList* lists, int32_t listCount, JobCompletionFence& fence);
// Takes culled casters (indices into bounds) into shadowed, leaving out those that cannot throw a shadow
// into its receiver bounds when it has any, and grows its caster bounds by those kept: by culledBounds,
// the culling jobs' box around them all, when none was left out and the jobs measured one. With
// intermediateNodes (the list's nodes, beside bounds) the casters join its intermediate casters instead.
void TakeShadowCasters(const ActiveLight& light, const int32_t* indices, int32_t count, int32_t indexBase, const AABB* bounds,
    ShadowedLight& shadowed, const MinMaxBox* culledBounds = nullptr, const SceneNode* intermediateNodes = nullptr);

// One cascade's shadow camera.
struct ShadowCascadeRecord
{
    bool valid = false;
    Matrix4x4f shadowCameraToWorld;
    Matrix4x4f view;
    Matrix4x4f projection;
    Matrix4x4f viewProjection;
    Matrix4x4f worldToShadowTexture;
    Vector3f sphereCentre;
    float sphereRadius = -1e9f;
    float texelSizeX = 0.0f, texelSizeY = 0.0f;
    float splitNear = 0.0f, splitFar = 0.0f;
    float nearPlane = 0.0f, farPlane = 0.0f;
};

struct ShadowCasterRecord
{
    const AABB* worldBounds;
    int32_t nodeIndex; // in the header's caster queue
    int32_t passMask;  // bit n: drawn into cascade n
    int64_t firstEntry, endEntry;
};

// One sub-mesh to draw with its material's shadow-caster pass.
struct ShadowDrawEntry
{
    int32_t subMeshIndex;
    int32_t passIndex;
    int32_t materialID;
    uint32_t nodeIndex; // in the header's caster queue
    // The shader drawn with and its sub-shader: null for the material's own active one.
    Shader* shader = nullptr;
    int32_t subShader = -1;
    // What the material keys its shadow batching on: materials whose caster pass draws alike share it.
    uint32_t batchKey = 0;
};

// The per-light, per-camera shadow record; counted, released by its last holder. One 16-byte aligned
// block, freed under the label it carries.
struct alignas(16) ShadowMapJobHeader
{
    explicit ShadowMapJobHeader(SharedLightData& light, const ShadowCullData& cull);
    virtual ~ShadowMapJobHeader();
    ShadowMapJobHeader(const ShadowMapJobHeader&) = delete;
    ShadowMapJobHeader& operator=(const ShadowMapJobHeader&) = delete;
    void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    const MemoryLabel memoryLabel = kMemTempJobAlloc;
    std::atomic<int32_t> refCount{1};
    SharedLightData* light;
    MinMaxBox casterBounds;
    int32_t projectionMode = 0;
    int32_t width = 0, height = 0;
    bool cube = false;
    int32_t resolutionShift = 0;
    int32_t customResolution = -1;
    float nearPlaneOffset = 0.0f;
    int32_t textureFormat = 0;
    Matrix4x4f fitProjection = Matrix4x4f::identity;
    Matrix4x4f fitCameraToWorld = Matrix4x4f::identity;
    MinMaxBox inViewCasterBounds;
    ShadowCullData cull;
    dynamic_array<ShadowCasterRecord> casterRecords{kMemTempJobAlloc};
    dynamic_array<ShadowDrawEntry> drawEntries{kMemTempJobAlloc};
    int32_t lightType = 0;
    float range = 0.0f;
    int32_t shadowType = 0;
    float bias = 0.0f, normalBias = 0.0f;
    float lightNearPlane = 0.2f;
    Vector3f lightPosition;
    Vector3f lightDirection = Vector3f(0, 0, 1);
    // Frame memory the projection job reads and whichever holder releases last frees.
    RenderNodeQueue casterQueue{kMemTempJobAlloc};
    Matrix4x4f worldToShadow[4];
    JobCompletionFence fence = {};
    ShadowCascadeRecord cascades[4];
    Vector4f cullingSpheres[4];
    float splitDistances[5] = {};
    float splitFractions[5] = {};
    int32_t tilesAcross = 1, tilesDown = 1;
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t cascadeRecordCount = 0;
    int32_t cascadeCount = 1;
    Matrix4x4f faceViews[6];
    Matrix4x4f faceProjections[6];
    Vector3f faceDirections[6];
    Matrix4x4f spotView = Matrix4x4f::identity;
    Matrix4x4f spotProjection = Matrix4x4f::identity;
    bool cascadesAllowed = false, hasShadows = false, hasSoftShadows = false, reversedDepth = false;
    int32_t qualityShadows = 0;
    float qualityShadowDistance = 0.0f;
};

int32_t GetMaxShadowMapSize(int32_t lightType, int32_t customResolution, int32_t resolutionShift, const ShadowEnvironment& env);
// lightScreenSize: the light's screen rectangle as a fraction of the viewport.
int32_t ComputeShadowMapSize(const ShadowCullData& cull, int32_t lightType, const Vector2f& lightScreenSize, int32_t resolutionShift,
    int32_t customResolution, const ShadowEnvironment& env);

// Waits for the light's caster culling, prepares its casters and the map's layout and schedules the
// projection job; null (nothing allocated) when the light casts nothing or the map cannot be had.
// The casters join the queue with the camera's level-of-detail fades (lod), so cross-fading objects' shadows fade.
struct LODCameraMasks;
ShadowMapJobHeader* PrepareShadowMap(const ShadowCullData& cull, ShadowedLight& shadowed, const ActiveLight& light, RendererScene& scene,
    const ShadowEnvironment& env, const LODCameraMasks* lod = nullptr);
// The projection job: caster records, the shadow cameras and the world-to-shadow matrices.
void ShadowProjectionJob(ShadowMapJobHeader& header);
void CullShadowCasterCascades(ShadowCasterRecord* records, int32_t recordCount, const ShadowCascadeRecord* cascades, int32_t cascadeCount,
    const Matrix4x4f& lightToWorld, const Vector3f& lightDirection, const ShadowCullData& cull, int32_t projectionMode);
float DistanceAlongLightToFrustumExit(const Vector3f& lightDirection, const AABB& box, const Plane* planes, int32_t planeCount, float radius);
struct ShadowCapsule
{
    Vector3f p0, p1;
    float radius;
};
bool CapsuleInsideSphere(const ShadowCapsule& capsule, const Vector4f& sphere);
Matrix4x4f FlipProjectionDepth(bool reversed, const Matrix4x4f& projection);

// A temporary depth render texture named "Shadowmap" to draw a shadow map into; back to the pool after
// its light is drawn.
class RenderTexture;
struct ShadowMapTexture
{
    RenderTexture* renderTexture = nullptr;
    int32_t textureID = 0;
    int32_t width = 0, height = 0;
    int32_t format = 0;
    bool cube = false;
    // A screen-space mask: receivers read it by their screen position, not through the light's matrices.
    bool screen = false;
};
ShadowMapTexture* AcquireShadowMapTexture(GfxDevice& device, int32_t width, int32_t height, int32_t format, bool cube, bool bilinear);
void ReleaseShadowMapTexture(GfxDevice& device, ShadowMapTexture* texture);

// Waits for the projection job and draws the casters into a fresh map; null when none can be had. The
// caller releases the map after its light is drawn. Pass values go to globals, keywords to keywords.
// targetFlags: the caller's render-target switch flags; every target is switched without loading its contents.
ShadowMapTexture* RenderShadowMap(ShadowMapJobHeader& header, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords,
    const ShadowEnvironment& env, uint32_t targetFlags = 0);

// One caster recording job of a shadow map: its slice of the light's caster records, drawn into one pass
// (cascade or cube face) by the device that runs the job with its own copy of the loop's pass context.
// Counted like the header; its records, its values and the block itself are frame memory.
struct ShadowMapJobHeaderScratch : GfxDeviceAsyncCommandArg
{
    ShadowMapJobHeaderScratch(ShaderPropertySheet& globalValues, ShaderKeywordSet& keywordSet);
    ~ShadowMapJobHeaderScratch() override;
    ShadowMapJobHeaderScratch(const ShadowMapJobHeaderScratch&) = delete;
    ShadowMapJobHeaderScratch& operator=(const ShadowMapJobHeaderScratch&) = delete;
    void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    const MemoryLabel memoryLabel = kMemTempJobAlloc;
    std::atomic<int32_t> refCount{1};
    // The loop's values and keywords, which the shader passes read.
    ShaderPropertySheet* globals;
    ShaderKeywordSet* keywords;
    // The job's own copy of the loop's pass context (frame memory, the scratch's) and of its values, taken
    // when the pass's scratches are prepared; the casters draw with it and whatever they change stays in it.
    ShaderPassContext* context;
    ShaderPropertySheet properties{kMemTempJobAlloc};
    dynamic_array<ShadowCasterRecord> records{kMemTempJobAlloc};
    bool batching = false;
    int32_t passIndex = 0;
};
// Gives each scratch its copy of the pass context (keywords: the loop's) and of the loop's values, without
// the stereo instancing and multi-view keywords and outside any command buffer.
void PrepareShadowScratches(ShadowMapJobHeaderScratch* const* scratches, int32_t count, const ShaderPassContext& context, const ShaderKeywordSet& keywords,
    const ShaderPropertySheet& globals);
enum : int32_t
{
    kMinimumShadowCastersPerJob = 128,
    // Scratch pointers of up to this many recording jobs live on the stack.
    kShadowScratchStackCount = 249,
};
// Recording jobs of each pass: as many as the device allows (deviceJobs), each of at least
// kMinimumShadowCastersPerJob records; none without records.
int32_t ShadowRecordingJobCount(int32_t deviceJobs, int32_t recordCount);
// The records of scratch `index` of a pass's `count`: n / count each, the last one the remainder too.
void ShadowScratchRecordRange(int32_t recordCount, int32_t count, int32_t index, int32_t& first, int32_t& end);
// The caster recording job the device runs for each scratch (argument: the header).
void RenderShadowCastersJob(void* scratch, const void* header);

// Caster drawing, one pass (cascade or cube face) of one map. Sort entries up to this many bytes, and
// the visibility of fewer casters than the count, live on the drawing thread's stack.
constexpr size_t kShadowSortStackBytes = 1999;
constexpr int32_t kShadowVisibilityStackRecords = 500;
struct ShadowSortEntry
{
    uint64_t key;
    int32_t recordIndex;
    int32_t entryIndex;
};
// Appends one entry per draw entry of the caster (node: its node in the caster queue); the depth part is
// shared by all of them.
void AddShadowCasterSortKeys(const ShadowCasterRecord& record, int32_t recordIndex, const RenderNode& node, const ShadowDrawEntry* entries,
    const Matrix4x4f& cullingWorldToClip, int32_t& count, ShadowSortEntry* out);
// Ascending by key, as an introspective sort: median-of-three pivots, the ninther above 64 entries, heap
// sort once the depth budget is spent, insertion sort for 31 entries or fewer.
void SortShadowEntries(ShadowSortEntry* entries, int32_t count);
// Why a caster cannot join the batch before it.
enum ShadowBatchBreak : int32_t
{
    kShadowBreakFade = 1,
    kShadowBreakTwoSided = 9,
    kShadowBreakMaterial = 10,
    kShadowBreakNoBatchValues = 12,
    kShadowBreakValues = 13,
};
// The batch's own values and what was learnt of the nodes' values against them. state: bit 0 compares
// the nodes' fade bits (flags bits 1-2) with bits 2-3; bit 4: the last values seen agree with the batch's.
struct ShadowBatchState
{
    const ShaderPropertySheet* sheet = nullptr;
    uint32_t state = 0;
    uint32_t cachedHash = 0;
    bool hasCachedHash = false;
};
// Every value of the block is a float, vector or matrix that the batch's sheet holds alike.
bool PropertyBlockMatchesBatch(const ShaderPropertySheet& batch, const ShaderPropertySheet& block);
// 0 when the node joins the current batch, else the break reason.
int32_t CanAddToBatch(ShadowBatchState& batch, const RenderNode& node, uint32_t nodeFlags);
// Why a sorted entry cannot join the batch of the one before it (0: it joins). high: the key's top 24 bits.
int32_t ShadowEntryBreakReason(uint64_t previousHigh, uint64_t high, bool sameFadeAndNormals, ShadowBatchState& batch, const RenderNode& node);
// Draws the pass's selected casters in key order through a batch renderer (batching: nodes may draw
// as one dynamic batch) and counts them on the device; returns the number of entries drawn.
int32_t DrawShadowCasters(int32_t passIndex, const ShadowMapJobHeader& header, const ShadowCasterRecord* records, int32_t recordCount,
    const uint8_t* visibility, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords, bool batching = true);

// Receivers.
void SetShadowKeywords(ShaderKeywordSet& keywords, int32_t lightType, int32_t shadowType, int32_t projectionMode, bool screen, bool softAllowed);
void ClearShadowKeywords(ShaderKeywordSet& keywords);
void SetCascadeShadowConstants(GfxDevice& device, const Matrix4x4f worldToShadow[4], int32_t cascadeCount, const float splits[5],
    const Vector4f spheres[4], ShaderKeywordSet& keywords);
struct ShadowFadeParams
{
    Vector4f centreAndType;
    float shadowDistance;
    float fadeDistance;
};
ShadowFadeParams GetShadowFadeParams(const ShadowCullData& cull);
Vector4f ComputeLightShadowData(float cameraFarClip, float strength, float shadowDistance, float fadeDistance);
bool IsShadowRenderingPossible(const ShadowEnvironment& env);
bool DeviceSupportsShadows(const ShadowEnvironment& env);
bool AreSoftShadowsEnabled(bool hasShadows, bool hasSoftShadows, int32_t qualityShadows, float shadowDistance, const ShadowEnvironment& env);

// The screen-space mask of a directional light's cascaded map, drawn with the graphics settings'
// screen-space shadow shader over the camera's depth texture (the receiver values, cascade constants and
// fade must be set). The map goes back to the pool unless the camera renders stereo; null when the
// setting is off (warned once) or no texture can be had. The context's shadow keywords end as a
// receiver of the mask needs them. The light's command buffers run before the mask is drawn and after its
// keywords are set, drawing their renderers through queue.
class Shader;
struct CommandBufferEventLists;
ShadowMapTexture* CollectScreenspaceShadows(Camera& camera, CommandBufferEventLists* lightCommandBuffers, ShadowMapTexture* map, int32_t shadowType,
    int32_t projectionMode, ShaderPassContext& context, GfxDevice& device, const ShadowEnvironment& env, RenderNodeQueue& queue);
// The mask's full-target rectangles with the pass applied (inputs: the channels it reads): one, or in
// side-by-side single-pass stereo one per eye, each drawn into its eye alone.
void DrawScreenspaceShadowRects(Camera& camera, GfxDevice& device, bool stereo, uint32_t inputs);
// The pass of the mask shader for soft filtering and for projections the rays cannot rebuild.
int32_t ChooseScreenspaceShadowPass(Shader& shader, bool soft, bool inverseProjection);
void ResetScreenspaceShadowWarningForTests();

// Per camera: the map made for each light, so a second render of the camera in the same frame reuses it.
struct CachedShadowMap
{
    ShadowMapTexture* shadowMap = nullptr;
    Matrix4x4f worldToShadow[4];
    Vector4f shadowParams;
    int32_t cascadeValue = 0;
    Vector4f splitSpheres[4];
    int32_t lastValue = 0;
};
struct ShadowMapCache;
ShadowMapCache* CreateShadowMapCache();
void DestroyShadowMapCache(ShadowMapCache* cache);
// Releases every map through release (null: none is released), then empties the cache.
void ClearShadowMapCache(ShadowMapCache& cache, void (*release)(ShadowMapTexture*));
const CachedShadowMap* FindCachedShadowMap(const ShadowMapCache& cache, int32_t lightInstanceID);
// A light already cached keeps its first map.
void CacheShadowMap(ShadowMapCache& cache, int32_t lightInstanceID, const CachedShadowMap& value);
int32_t GetShadowMapCacheSize(const ShadowMapCache& cache);
