#pragma once
// One visible renderer as the render loops read it for one camera: transform and bounds, the sorting and
// lighting values copied from its renderer half, its material slots, and how it draws itself.
#include <cstdint>

#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Memory/PageAllocator.h"
#include "Runtime/Meshes/BaseRenderer.h"

class Camera;
class GfxDevice;
class ShaderPropertySheet;
class SharedMaterialData;
class RenderNodeQueue;
struct InstancingProps;
struct RenderNode;

// Draws sub-mesh subset of the node with whatever pass is set on the device.
typedef void (*RenderNodeDrawFunction)(const RenderNode& node, int32_t subset, GfxDevice& device);
// One pending draw of a batch: a node of the queue and its sub-mesh.
struct RenderNodeDrawEntry
{
    uint32_t nodeIndex;
    uint32_t subset;
};
// A run of nodes of one kind as the batch renderer hands it over.
struct RenderNodeBatch
{
    const RenderNodeDrawEntry* entries;
    int32_t count;
    // The kind may merge the run's nodes.
    bool dynamicBatching;
    uint8_t reserved; // 0
    // The caller lets the run batch and graphics jobs are off, whatever the dynamic-batching option says.
    bool batchingWithoutJobs;
    // The pass's per-instance layout: the pass is an instanced variant and the run must be drawn instanced.
    const InstancingProps* instancing;
};
// Draws a run of nodes of one kind with the pass set on the device.
typedef void (*RenderNodeDrawBatchFunction)(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device);
// Drops what preparation took (mesh data references and the like).
typedef void (*RenderNodeCleanupFunction)(RenderNode& node);
// A node's own way of drawing itself with the pass set: a single draw that asks for it (the custom-draw
// flag) sets the node's world matrix and calls this instead of the draw callback.
typedef void (*RenderNodeCustomDrawFunction)(const RenderNodeQueue& queue, uint32_t nodeIndex, int32_t subset, GfxDevice& device);

// One probe of the pair a node is reflected by, as the shaders read it: its box, cube (device texture
// id), decode values, position and whether it projects onto its box.
struct ReflectionProbeBlendProbe
{
    Vector3f center;
    Vector3f extents;
    int32_t textureID;
    Vector4f hdr;
    Vector3f position;
    float boxProjection;
};
struct ReflectionProbeBlend
{
    ReflectionProbeBlendProbe probes[2];
    float blendFactor; // the first probe's weight
};
static_assert(sizeof(ReflectionProbeBlend) == 2 * 15 * 4 + 4, "compared byte for byte: no padding");

struct RenderNodeMaterial
{
    int32_t materialID;
    int32_t subMeshIndex;
    // The material's own render queue, -1 for its shader's (and for the default material).
    int32_t customRenderQueue;
    // The material's shared data as the node was prepared, one reference held until the queue clears;
    // null when the slot's material has none.
    SharedMaterialData* sharedData;
};

enum RenderNodeKind : uint32_t
{
    kRenderNodeFromRenderer = 0,
    // Appended after the renderers' nodes by another subsystem (projectors): its layer holds its render
    // queue and its callbacks do the drawing.
    kRenderNodeCallback = 1,
};

struct RenderNode
{
    Matrix4x4f worldMatrix;
    Matrix4x4f previousWorldMatrix;
    AABB worldBounds;
    AABB localBounds;
    uint32_t transformKind;
    StaticBatchInfo staticBatch;
    uint32_t sortKey;
    uint32_t groupKey;
    Vector4f lightmapScaleOffset;
    Vector4f realtimeLightmapScaleOffset;
    uint16_t lightmapIndex;
    uint16_t realtimeLightmapIndex;
    RendererFlags rendererFlags;
    uint32_t layer;
    uint32_t customValue;
    uint32_t nodeKind;
    // Added to the node's sort distance.
    float sortOffset;
    // The property sheet's key and its property count (0 without a sheet).
    uint32_t propertySheetWords[2];
    // A key of the loops' sorts; canvas batches set it.
    uint16_t canvasOrder;
    BaseRenderer* renderer;
    // The component's instance id; 0 for renderers without a component.
    int32_t rendererInstanceID;
    // In the queue's pages.
    const RenderNodeMaterial* materials;
    uint32_t materialCount;
    RenderNodeDrawFunction drawCallback;
    RenderNodeDrawBatchFunction drawBatchCallback;
    RenderNodeCustomDrawFunction drawData;
    // Low word: bit 0 may be batched, bits 1-2 the instancing kind; high word: the kind's batch key.
    // Nodes sharing callbacks and this whole value batch together; 0 draws alone.
    uint64_t batchingFlags;
    // 0 none; the sign selects the fade mode.
    float lodFade;
    RenderNodeCleanupFunction cleanupCallback;
    // The renderer's own values (one reference held), drawn over its materials'; null when it has none.
    ShaderPropertySheet* propertySheet;
    // Renderer-type data preparation made (a mesh renderer's MeshRenderData).
    void* customData;
    // The lighting step's: the light probe proxy volume used (-1 none), and where the node lies among the
    // probes for renderers that blend probes (empty otherwise).
    int32_t lightProbeProxyIndex;
    ProbeInterpolation lightProbeData;
    // The reflection probes it draws with: the camera's shared pair or one in the queue's pages, null for
    // the zero pair. Held by pointer so nodes stay small and walks see a repeated pair by its address.
    const ReflectionProbeBlend* reflectionProbes;
};

// The node's pair, the zero pair for null.
const ReflectionProbeBlend& GetNodeReflectionProbes(const RenderNode& node);

// Renderers whose interpolation record names one probe rather than a tetrahedron (renderer flag bit 13).
inline bool NodeUsesSingleProbe(const RenderNode& node) { return node.rendererFlags.reserved1 != 0; }
// The search itself, from the renderer's last cell (hint) at its probe anchor, else its bounds centre.
void SearchNodeProbeCell(const LightProbeSnapshot& snapshot, const RenderNode& node, int32_t hint, ProbeInterpolation& out);
// Where the node lies among the probes, searched from its renderer's last cell, which then keeps the cell
// found; a single-probe renderer keeps its probe index. Inline: most scenes have nothing to search, and
// every prepared node asks.
inline void FindNodeProbeInterpolation(const LightProbeSnapshot& snapshot, const RenderNode& node, ProbeInterpolation& out)
{
    BaseRenderer* renderer = node.renderer;
    const int32_t hint = renderer ? renderer->m_ProbeCellCache : -1;
    if (NodeUsesSingleProbe(node))
    {
        SetNoProbeInterpolation(hint, out);
        return;
    }
    if (snapshot.tetrahedra && snapshot.findTetrahedron)
    {
        SearchNodeProbeCell(snapshot, node, hint, out);
        return;
    }
    // Nothing to search: what the search would answer, without looking for the anchor first.
    out = ProbeInterpolation();
    if (renderer)
        renderer->m_ProbeCellCache = out.tetrahedron;
}

// The node's probe lighting from the frame's snapshot: its reflection probes, its proxy volume (a renderer
// asking for one that has none blends the probes instead) and, for renderers that use probes either way,
// its interpolation record (the renderer keeps the cell found for its next search). A pair the node chooses
// is kept in the queue's pages; false when they are exhausted.
bool FillRenderNodeLightingData(const LightProbeSnapshot& probes, RenderNode& node, RenderNodeQueue& queue);
// No probes at all for the node: neither reflection nor light probes, no proxy volume.
void RenderNodeDisableProbes(RenderNode& node);

struct SceneNode;
struct CullingListSource;
struct VisibleIndexList;
struct LODCameraMasks;
struct RenderNodePreparation;
struct RenderNodeJobContext;

// A type's part of one renderer's node, after the shared part is filled; false when the renderer has
// nothing to draw (or was handed back). Node data comes from the context's pages (Allocate).
typedef bool (*RenderNodePreparePart)(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& context);
// How a renderer type prepares its nodes: from the context's position, the consecutive nodes of its type
// below the end position, each written at the write index or not at all; it leaves position past them.
typedef void (*RenderNodePrepareFunction)(RenderNodeJobContext& context);
// The run every registered type uses: skips nodes going away and fills each node's shared part before the
// type's own. In a job (inJob) nothing is loaded and nothing uploaded.
// A type may warm what its part will read of a renderer a few nodes ahead: preparation reads each renderer
// once, so every read would otherwise wait for memory. Far ahead it may only name the renderer's own bytes;
// nearer, once they have arrived, it may follow the renderer's pointers to its arrays.
enum RenderNodeLookAhead : uint32_t
{
    kRenderNodeLookAheadFar = 0,
    kRenderNodeLookAheadNear = 1,
};
typedef void (*RenderNodeLookAheadFunction)(const BaseRenderer& renderer, RenderNodeLookAhead distance);
// A type whose own checks decide before the shared part whether a renderer is drawn at all, so that one
// with nothing to draw loads and builds no materials: false skips the renderer (the gate may hand it back).
// What the gate took it keeps in the context's gate data for its part; when the shared part fails after
// it, the abandon function drops it.
typedef bool (*RenderNodePrepareGate)(BaseRenderer& renderer, RenderNodeJobContext& context);
typedef void (*RenderNodePrepareAbandon)(RenderNodeJobContext& context);
void PrepareRendererNodeRun(RenderNodeJobContext& context, RenderNodePreparePart part, bool inJob, RenderNodeLookAheadFunction lookAhead = nullptr,
    RenderNodePrepareGate gate = nullptr, RenderNodePrepareAbandon abandon = nullptr);
// What a type that registered no preparation gets on the main thread: each node holds the renderer's
// shared part alone and draws nothing of its own.
void PrepareRenderNodesDefault(RenderNodeJobContext& context);
template <RenderNodePreparePart Part, RenderNodeLookAheadFunction LookAhead = nullptr>
void PrepareRenderNodesOnMainThread(RenderNodeJobContext& context)
{
    PrepareRendererNodeRun(context, Part, false, LookAhead);
}
template <RenderNodePreparePart Part, RenderNodeLookAheadFunction LookAhead = nullptr>
void PrepareRenderNodesInJob(RenderNodeJobContext& context)
{
    PrepareRendererNodeRun(context, Part, true, LookAhead);
}
template <RenderNodePrepareGate Gate, RenderNodePrepareAbandon Abandon, RenderNodePreparePart Part>
void PrepareGatedRenderNodesOnMainThread(RenderNodeJobContext& context)
{
    PrepareRendererNodeRun(context, Part, false, nullptr, Gate, Abandon);
}
template <RenderNodePrepareGate Gate, RenderNodePrepareAbandon Abandon, RenderNodePreparePart Part>
void PrepareGatedRenderNodesInJob(RenderNodeJobContext& context)
{
    PrepareRendererNodeRun(context, Part, true, nullptr, Gate, Abandon);
}

// Types 0..15 can register. False, with an error, for a type outside them.
bool RegisterRenderNodePrepareFunction(uint32_t rendererType, RenderNodePrepareFunction prepare);
RenderNodePrepareFunction GetRenderNodePrepareFunction(uint32_t rendererType);
// A type may add a preparation that runs on job workers: it only reads renderer state and never uploads;
// a node that needs the main thread it hands back with RenderNodeQueueAddRendererEntry.
// A type may also keep data for one preparation of a queue's renderers: made before any of its ranges
// starts, read by the type's preparations (GetTypeJobData) on every thread, and handed back once every
// node, the handed-back ones too, is prepared.
typedef void* (*RenderNodeCreateJobDataFunction)();
typedef void (*RenderNodeDestroyJobDataFunction)(void* data);
constexpr uint32_t kRenderNodeTypeSlots = 16;
bool RegisterRenderNodeCallbacks(uint32_t rendererType, RenderNodePrepareFunction mainThreadPrepare, RenderNodePrepareFunction jobPrepare,
    RenderNodeCreateJobDataFunction createJobData = nullptr, RenderNodeDestroyJobDataFunction destroyJobData = nullptr);
RenderNodePrepareFunction GetRenderNodePrepareInJobFunction(uint32_t rendererType);
RenderNodeCreateJobDataFunction GetRenderNodeCreateJobDataFunction(uint32_t rendererType);
RenderNodeDestroyJobDataFunction GetRenderNodeDestroyJobDataFunction(uint32_t rendererType);

struct JobBatchDispatcher;
enum RenderNodePreparationOptions : uint32_t
{
    // Each registered projector appends its node after the renderers'.
    kPrepareRenderNodesWithProjectors = 1u << 0,
    // Every node gets its probe lighting from a light probe snapshot the preparation takes.
    kPrepareRenderNodesWithLighting = 1u << 1,
};

// What every node of one preparation shares.
struct RenderNodePrepareShared
{
    int32_t fallbackMaterialID;
    const LightProbeSnapshot* probes;
    // The pair every node takes (see ReflectionProbeSnapshotFunction), or null when each chooses.
    const ReflectionProbeBlend* reflections;
    void* typeData[kRenderNodeTypeSlots];
};

// A node a job left to the main thread: where it is among the visible lists.
struct RenderNodeDeferredEntry
{
    uint32_t listIndex;
    int32_t position;
};

// The record every prepare function works on: one job's (or the main thread's) place in the visible
// lists and in the queue's node array.
struct RenderNodeJobContext
{
    RenderNode* nodes;
    uint32_t writeIndex;
    int32_t listIndex;
    uint32_t position;
    PagedBuffer allocation;
    const int32_t* visibleIndices;
    uint32_t endPosition;
    uint32_t capacity;
    const AABB* listBounds;
    const SceneNode* listNodes;
    size_t listNodeCount;
    dynamic_array<RenderNodeDeferredEntry> deferredEntries{kMemTempJobAlloc};
    RenderNodePreparation* jobData;
    // What the preparation's nodes share; the mesh record the next mesh nodes of this context may share
    // (see PrepareMeshNode); set once the pages ran out; and whether one renderer is drawn on its own.
    const RenderNodePrepareShared* shared = nullptr;
    void* openMeshRecord = nullptr;
    bool stopped = false;
    bool preparingOne = false;
    // What a type's gate took for the renderer being prepared, for its part or its abandon function.
    void* gateData[3] = {};
    // Materials a job found, by instance id, and the holds on their data that the slots filled since owe:
    // a scene's renderers share few materials, and workers taking one hold each would contend for the count.
    struct MaterialLookup
    {
        int32_t id = 0;
        int32_t customRenderQueue = -1;
        SharedMaterialData* data = nullptr;
        int32_t owed = 0;
    };
    static constexpr uint32_t kMaterialLookups = 8;
    MaterialLookup materialLookups[kMaterialLookups];
    // Instance ids step by 2.
    static uint32_t MaterialLookupSlot(int32_t id) { return (static_cast<uint32_t>(id) >> 1) & (kMaterialLookups - 1); }

    // Rounded up to 8 bytes; a page of at least 32768 bytes when the current one lacks room; null once
    // the page allocator is exhausted.
    void* Allocate(size_t size)
    {
        size = (size + 7) & ~size_t(7);
        if (allocation.page == nullptr || allocation.used + size > allocation.pageSize)
            return AllocateOnNewPage(size);
        void* result = static_cast<uint8_t*>(allocation.page) + allocation.used;
        allocation.used += static_cast<uint32_t>(size);
        return result;
    }
    void* AllocateOnNewPage(size_t size);
    // The node at position is prepared again on the main thread.
    void AddRendererEntry(BaseRenderer&);
    void* GetTypeJobData(uint32_t rendererType) const
    {
        return shared && rendererType < kRenderNodeTypeSlots ? shared->typeData[rendererType] : nullptr;
    }
    const SceneNode& CurrentNode() const;
    bool IsPreparingOne() const { return preparingOne; }
    void* GetOpenMeshRecord() const { return openMeshRecord; }
    void OpenMeshRecord(void* record) { openMeshRecord = record; }
    // Every run closes it before its context is done with: then every node's holds are taken, the
    // material holds owed among them.
    void CloseMeshRecord();
    void TakeOwedMaterialHolds();
};

void* RenderNodeQueueAllocate(RenderNodeJobContext& context, size_t size);
// The camera's level-of-detail data the preparation fades its nodes by; null without.
const LODCameraMasks* GetRenderNodePreparationLODData(const RenderNodePreparation& preparation);
void RenderNodeQueueAddRendererEntry(RenderNodeJobContext& context);

// The nodes of one camera render. What nodes point to (their material lists) lives in pages that all go
// when the queue is cleared.
class RenderNodeQueue
{
public:
    RenderNodeQueue();
    // A queue a job prepares into: its memory is under a label any thread may free (kMemTempJobAlloc).
    explicit RenderNodeQueue(MemoryLabel label);
    ~RenderNodeQueue();
    RenderNodeQueue(const RenderNodeQueue&) = delete;
    RenderNodeQueue& operator=(const RenderNodeQueue&) = delete;

    // Fills the node's shared part from the renderer and the type's part through its prepare function;
    // false when the renderer has nothing to draw or the queue has stopped. The layer is the scene's.
    // With a snapshot the node also gets its probe lighting (FillRenderNodeLightingData).
    bool Add(BaseRenderer& renderer, uint32_t layer, const LightProbeSnapshot* probes = nullptr, float lodFade = 0.0f);
    // One renderer drawn outside the visible lists (a command buffer's draw of a renderer), with its probe
    // lighting from the scene's current snapshot; a type's preparation can tell it from the list
    // preparation while it runs.
    bool AddOne(BaseRenderer& renderer, uint32_t layer);
    struct RendererEntry
    {
        BaseRenderer* renderer;
        uint32_t layer;
    };
    // Renderers outside any culling pass's lists, as one list (null: a place of a node going away), prepared
    // as a preparation prepares the visible lists. With a snapshot the reflection probes the nodes choose
    // from are taken first.
    void AddRenderers(const RendererEntry* entries, size_t count, const LightProbeSnapshot* probes = nullptr);
    static RenderNodePreparation* ScheduleEntries(RenderNodeQueue& queue, const RendererEntry* entries, size_t count, uint32_t options,
        const LightProbeSnapshot* probes, const Camera* camera, JobBatchDispatcher* dispatcher);
    // After the renderers' nodes: each registered projector, in key order, may append its callback node.
    // Returns how many were appended.
    size_t AddProjectorNodes(const Camera& camera);
    size_t GetProjectorNodeCount() const { return m_ProjectorNodeCount; }
    // The renderers' nodes the preparations so far have left in the queue (projectors' not counted).
    size_t GetPreparedNodeCount() const { return m_PreparedNodeCount; }
    void Reserve(size_t count) { m_Nodes.reserve(count); }
    void Clear();
    // Rounded up to 8 bytes; null once the page allocator is exhausted.
    void* Allocate(size_t size)
    {
        if (m_Allocation.allocation.allocator == nullptr)
            m_Allocation.allocation.allocator = &GetPageAllocator();
        return m_Allocation.Allocate(size);
    }
    // A queue whose pages ran out prepares no more nodes for the rest of its camera's render.
    bool HasStopped() const { return m_Stopped || m_Allocation.stopped; }
    size_t GetNodeCount() const { return m_Nodes.size(); }
    RenderNode& GetNode(size_t index) { return m_Nodes[index]; }
    const RenderNode& GetNode(size_t index) const { return m_Nodes[index]; }
    const RenderNodeMaterial& GetMaterial(const RenderNode& node, uint32_t slot) const { return node.materials[slot]; }
    PageAllocator& GetPageAllocator();

private:
    friend struct RenderNodePreparation;
    friend struct RenderNodeJobContext;
    friend RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const CullingListSource* listSources,
        const VisibleIndexList* visibleLists, const LODCameraMasks* lodData, uint32_t options, JobBatchDispatcher* dispatcher, const Camera* camera);
    friend bool FinishRenderNodePreparation(RenderNodePreparation* preparation);
    friend void PrepareRendererNodeRun(RenderNodeJobContext& context, RenderNodePreparePart part, bool inJob, RenderNodeLookAheadFunction lookAhead,
        RenderNodePrepareGate gate, RenderNodePrepareAbandon abandon);
    static RenderNodePreparation* Schedule(RenderNodeQueue& queue, const CullingListSource* listSources, const VisibleIndexList* visibleLists,
        const LODCameraMasks* lodData, uint32_t options, const LightProbeSnapshot* probes, const Camera* camera, JobBatchDispatcher* dispatcher);
    static bool Finish(RenderNodePreparation* preparation);
    static void PrepareJob(void* jobData, uint32_t index);
    // Returns the end of the contiguous nodes.
    uint32_t CombineRanges(RenderNodePreparation& preparation);
    // The job pages of a queue under a thread's temporary label, which workers cannot take pages from.
    PageAllocator& GetJobPageAllocator();

    MemoryLabel m_Label = kMemTempAlloc;
    dynamic_array<RenderNode> m_Nodes{kMemTempAlloc};
    PageAllocator* m_Pages = nullptr;
    PageAllocator* m_JobPages = nullptr;
    // The main thread's fill of the pages (a context without a preparation: no type data).
    RenderNodeJobContext m_Allocation;
    bool m_Stopped = false;
    size_t m_ProjectorNodeCount = 0;
    size_t m_PreparedNodeCount = 0;
};

// Starts preparing the visible nodes of the five lists into the queue: the types' job data is made and
// one job per range of at least 128 nodes is scheduled, through the dispatcher when one is given (the
// caller kicks it). Null when the lists are empty: nothing is scheduled and the queue is unchanged. The
// lists must outlive the finishing. Projectors need the camera they append for.
RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const CullingListSource* listSources,
    const VisibleIndexList* visibleLists, const LODCameraMasks* lodData, uint32_t options, JobBatchDispatcher* dispatcher = nullptr,
    const Camera* camera = nullptr);
// On the main thread: waits for the jobs, makes their nodes contiguous, prepares what they left, appends
// the projectors' nodes when asked, and hands the types' job data back. True when the queue's node count
// now differs from its prepared count when the preparation started; false for null.
bool FinishRenderNodePreparation(RenderNodePreparation* preparation);
// The renderers as one list (see AddRenderers), finished by FinishRenderNodePreparation.
RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const RenderNodeQueue::RendererEntry* entries, size_t count,
    uint32_t options, const Camera* camera = nullptr, JobBatchDispatcher* dispatcher = nullptr);
