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
// Draws a run of nodes of one kind with the pass set on the device; a kind may merge them when
// dynamicBatching allows it. With instancing (the pass's per-instance layout) the pass is an instanced
// variant and the run must be drawn instanced.
typedef void (*RenderNodeDrawBatchFunction)(const RenderNodeQueue& queue, const RenderNodeDrawEntry* entries, int32_t count, bool dynamicBatching,
    const InstancingProps* instancing, GfxDevice& device);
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

// How a renderer type turns a visible renderer into a node. Types 0..15 can register. A type's node data
// comes from the queue's pages (Allocate), which live as long as the node.
typedef bool (*RenderNodePrepareFunction)(BaseRenderer& renderer, RenderNode& node, RenderNodeQueue& queue);
// False, with an error, for a type outside 0..15.
bool RegisterRenderNodePrepareFunction(uint32_t rendererType, RenderNodePrepareFunction prepare);
RenderNodePrepareFunction GetRenderNodePrepareFunction(uint32_t rendererType);
// A type may add a preparation that runs on job workers: it only reads renderer state and never uploads;
// a renderer that needs the main thread it hands back with RenderNodeQueue::AddRendererEntry.
// A type may also keep data for one preparation of a queue's renderers: made before any of its ranges
// starts, read by the type's preparations (RenderNodeQueue::GetTypeJobData) on every thread, and handed
// back once every node, the handed-back ones too, is prepared.
typedef void* (*RenderNodeCreateJobDataFunction)();
typedef void (*RenderNodeDestroyJobDataFunction)(void* data);
constexpr uint32_t kRenderNodeTypeSlots = 16;
bool RegisterRenderNodeCallbacks(uint32_t rendererType, RenderNodePrepareFunction prepare, RenderNodePrepareFunction prepareInJob,
    RenderNodeCreateJobDataFunction createJobData = nullptr, RenderNodeDestroyJobDataFunction destroyJobData = nullptr);
RenderNodePrepareFunction GetRenderNodePrepareInJobFunction(uint32_t rendererType);
RenderNodeCreateJobDataFunction GetRenderNodeCreateJobDataFunction(uint32_t rendererType);
RenderNodeDestroyJobDataFunction GetRenderNodeDestroyJobDataFunction(uint32_t rendererType);

struct JobBatchDispatcher;
// One preparation of a queue's renderers between its scheduling and its finishing.
struct RenderNodePreparation;
enum RenderNodePreparationOptions : uint32_t
{
    // Each registered projector appends its node after the renderers'.
    kPrepareRenderNodesWithProjectors = 1u << 0,
    // Every node gets its probe lighting from a light probe snapshot the preparation takes.
    kPrepareRenderNodesWithLighting = 1u << 1,
};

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
    // One renderer drawn outside the visible lists (a command buffer's draw of a renderer); a type's
    // preparation can tell it from the list preparation while it runs.
    bool AddOne(BaseRenderer& renderer, uint32_t layer);
    bool IsPreparingOne() const { return m_PreparingOne; }
    struct RendererEntry
    {
        BaseRenderer* renderer;
        uint32_t layer;
        // Its level-of-detail fade for the camera (0 none; the sign selects the fade mode).
        float lodFade = 0.0f;
    };
    // Every renderer's node: the entries are split into ranges prepared on job workers (one range, in place,
    // without workers) by the types with a job preparation; the other types' renderers and those a job
    // hands back are prepared afterwards on the calling thread, which must be the main thread. The ranges'
    // nodes come first, made contiguous, then the handed-back ones range by range. An entry without a
    // renderer holds the place of a node going away. With a snapshot the reflection probes the nodes choose
    // from are taken first.
    void AddRenderers(const RendererEntry* entries, size_t count, const LightProbeSnapshot* probes = nullptr);
    // After the renderers' nodes: each registered projector, in key order, may append its callback node.
    // Returns how many were appended.
    size_t AddProjectorNodes(const Camera& camera);
    size_t GetProjectorNodeCount() const { return m_ProjectorNodeCount; }
    // The renderers' nodes the preparations so far have left in the queue (projectors' not counted).
    size_t GetPreparedNodeCount() const { return m_PreparedNodeCount; }
    // From a job preparation: the renderer it is preparing is prepared again on the main thread.
    void AddRendererEntry(BaseRenderer& renderer);
    // While AddRenderers prepares: the type's data for this preparation (null when it keeps none).
    void* GetTypeJobData(uint32_t rendererType) const
    {
        return m_Context && rendererType < kRenderNodeTypeSlots ? m_Context->typeData[rendererType] : nullptr;
    }
    void Reserve(size_t count) { m_Nodes.reserve(count); }
    void Clear();
    // Rounded up to 8 bytes; null once the page allocator is exhausted.
    void* Allocate(size_t size)
    {
        size = (size + 7) & ~size_t(7);
        if (m_Page == nullptr || m_PageUsed + size > m_PageSize)
            return AllocateOnNewPage(size);
        void* result = m_Page + m_PageUsed;
        m_PageUsed += size;
        return result;
    }
    // A queue whose pages ran out prepares no more nodes for the rest of its camera's render.
    bool HasStopped() const { return m_Stopped; }
    size_t GetNodeCount() const { return m_Nodes.size(); }
    RenderNode& GetNode(size_t index) { return m_Nodes[index]; }
    const RenderNode& GetNode(size_t index) const { return m_Nodes[index]; }
    const RenderNodeMaterial& GetMaterial(const RenderNode& node, uint32_t slot) const { return node.materials[slot]; }
    PageAllocator& GetPageAllocator();
    // The mesh record the mesh nodes prepared next may share (see PrepareMeshNode), null when none is open.
    // Every preparation closes it before it returns: then every node's holds are taken.
    void* GetOpenMeshRecord() const { return m_OpenMeshRecord; }
    void OpenMeshRecord(void* record) { m_OpenMeshRecord = record; }
    void CloseMeshRecord();

private:
    friend struct RenderNodePreparation;
    friend RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const RendererEntry* entries, size_t count,
        uint32_t options, const Camera* camera, JobBatchDispatcher* dispatcher);
    friend bool FinishRenderNodePreparation(RenderNodePreparation* preparation);
    static RenderNodePreparation* Schedule(RenderNodeQueue& queue, const RendererEntry* entries, size_t count, uint32_t options,
        const LightProbeSnapshot* probes, const Camera* camera, JobBatchDispatcher* dispatcher);
    static bool Finish(RenderNodePreparation* preparation);
    // What every node of one preparation shares.
    struct PrepareContext
    {
        int32_t fallbackMaterialID;
        const LightProbeSnapshot* probes;
        // The pair every node takes (see ReflectionProbeSnapshotFunction), or null when each chooses.
        const ReflectionProbeBlend* reflections;
        void* typeData[kRenderNodeTypeSlots];
    };
    struct JobRange;
    static void PrepareJobRange(void* ranges, uint32_t index);
    // A range's job part: nodes of the types a job may prepare; every other renderer is handed back.
    void PrepareEntriesInJob(const RendererEntry* entries, size_t count, const PrepareContext& context);
    void PrepareHandedBack(dynamic_array<RendererEntry>& handedBack, const PrepareContext& context);
    void CombineRanges(RenderNodePreparation& preparation);
    // In a job (inJob) nothing is loaded: a renderer with a material not in memory goes to the main thread.
    bool AddWith(const RendererEntry& entry, RenderNodePrepareFunction prepare, const PrepareContext& context, bool inJob);
    void* AllocateOnNewPage(size_t size);
    void DestroyJobQueues();

    MemoryLabel m_Label = kMemTempAlloc;
    dynamic_array<RenderNode> m_Nodes{kMemTempAlloc};
    PageAllocator* m_Pages = nullptr;
    // A job range's queue takes its pages from the queue it prepares for, which frees them.
    bool m_BorrowedPages = false;
    uint8_t* m_Page = nullptr;
    size_t m_PageUsed = 0;
    size_t m_PageSize = 0;
    bool m_Stopped = false;
    bool m_PreparingOne = false;
    size_t m_ProjectorNodeCount = 0;
    size_t m_PreparedNodeCount = 0;
    void* m_OpenMeshRecord = nullptr;
    // A job queue's renderers for the main thread, and the one being prepared.
    dynamic_array<RendererEntry> m_MainThreadEntries{kMemTempAlloc};
    RendererEntry m_Current = {nullptr, 0, 0.0f};
    // What the preparation running on this queue shares.
    const PrepareContext* m_Context = nullptr;
    // The job queues of the last AddRenderers: their pages hold what the moved nodes point to.
    dynamic_array<RenderNodeQueue*> m_JobQueues{kMemTempAlloc};
};

// Starts preparing the renderers' nodes into the queue (see AddRenderers): the types' job data is made and
// the ranges are scheduled, through the dispatcher when one is given (the caller kicks it). Null when there
// are no entries: nothing is scheduled and the queue is unchanged. The entries must outlive the finishing.
// Projectors need the camera they append for.
RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const RenderNodeQueue::RendererEntry* entries, size_t count,
    uint32_t options, const Camera* camera = nullptr, JobBatchDispatcher* dispatcher = nullptr);
// On the main thread: waits for the ranges, makes their nodes contiguous, prepares what they handed back,
// appends the projectors' nodes when asked, and hands the types' job data back. True when the queue's node
// count now differs from its prepared count when the preparation started; false for null.
bool FinishRenderNodePreparation(RenderNodePreparation* preparation);
