// Node preparation on job workers: the visible lists are read as one sequence cut into ranges, and each
// range's job writes its nodes straight into the queue's array from the range's first slot, with node data
// from pages of its own; the ranges are closed up afterwards, and what the jobs left is prepared on the
// main thread after all of them.
#include "Runtime/Cameras/RenderNode.h"

#include <algorithm>

#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"

namespace
{
constexpr int32_t kRenderersPerJob = 128;
constexpr size_t kMaxJobs = 16;
static_assert(kMaxJobs >= static_cast<size_t>(kMaxJobsPerSplit), "a block per job");
} // namespace

struct RenderNodePreparation
{
    RenderNodeQueue* queue;
    int32_t preparedAtStart;
    CullingListSource listSources[kVisibleListCount];
    VisibleIndexList visibleLists[kVisibleListCount];
    const LODCameraMasks* lodData;
    int32_t jobCount;
    RenderNodeJobContext contexts[kMaxJobs];
    JobCompletionFence fence;
    BlockRange ranges[kMaxJobs];
    uint32_t options;
    RenderNodePrepareShared shared;
    LightProbeSnapshot lightProbes;
    // Where the preparation's first node goes (a queue prepared before keeps its nodes), and what the
    // projectors are culled for.
    uint32_t base;
    const Camera* camera;
    // Without workers, or for one range, the range was prepared at scheduling on the calling thread.
    bool inPlace;
    RenderNodeDestroyJobDataFunction destroy[kRenderNodeTypeSlots];
    // The one list of an entries preparation, owned here.
    dynamic_array<SceneNode> entryNodes{kMemTempJobAlloc};
    dynamic_array<int32_t> entryIndices{kMemTempJobAlloc};
};

namespace
{
void LoadList(RenderNodeJobContext& context, const RenderNodePreparation& p, uint32_t list)
{
    context.listIndex = static_cast<int32_t>(list);
    context.visibleIndices = p.visibleLists[list].indices;
    context.capacity = p.visibleLists[list].capacity;
    context.listBounds = p.listSources[list].bounds;
    context.listNodes = p.listSources[list].nodes;
    context.listNodeCount = p.listSources[list].count;
}

inline uint32_t TypeAt(const RenderNodeJobContext& context) { return context.listNodes[context.visibleIndices[context.position]].rendererType; }

// A type a job cannot prepare: its nodes, those not going away, are left to the main thread.
void DeferRenderNodes(RenderNodeJobContext& context)
{
    const uint32_t type = TypeAt(context);
    for (; context.position < context.endPosition; ++context.position)
    {
        const SceneNode& node = context.listNodes[context.visibleIndices[context.position]];
        if (node.rendererType != type)
            break;
        if (node.renderer && !(node.flags & kSceneNodePendingRemoval))
            RenderNodeQueueAddRendererEntry(context);
    }
}

void RunTypeFunctions(RenderNodeJobContext& context, const RenderNodePrepareFunction* table)
{
    while (context.position < context.endPosition)
    {
        const uint32_t before = context.position;
        const uint32_t type = TypeAt(context);
        // A type outside the table never reaches the scene; should one, it is passed over.
        if (type < kRenderNodeTypeSlots)
            table[type](context);
        if (context.position == before)
            ++context.position;
    }
}
} // namespace

void RenderNodeQueueAddRendererEntry(RenderNodeJobContext& context)
{
    context.deferredEntries.push_back({static_cast<uint32_t>(context.listIndex), static_cast<int32_t>(context.position)});
}

void RenderNodeJobContext::AddRendererEntry(BaseRenderer&) { RenderNodeQueueAddRendererEntry(*this); }

void* RenderNodeQueueAllocate(RenderNodeJobContext& context, size_t size) { return context.Allocate(size); }

const LODCameraMasks* GetRenderNodePreparationLODData(const RenderNodePreparation& preparation) { return preparation.lodData; }

const SceneNode& RenderNodeJobContext::CurrentNode() const { return listNodes[visibleIndices[position]]; }

void* RenderNodeJobContext::AllocateOnNewPage(size_t size)
{
    if (allocation.allocator == nullptr)
        return nullptr;
    const size_t pageSize = size > PageAllocator::kDefaultPageSize ? size : PageAllocator::kDefaultPageSize;
    // The allocator reports its own exhaustion.
    PagedBufferResetPage(allocation, static_cast<uint32_t>(pageSize));
    if (allocation.page == nullptr)
        return nullptr;
    allocation.used = static_cast<uint32_t>(size);
    return allocation.page;
}

void RenderNodeQueue::PrepareJob(void* jobData, uint32_t index)
{
    RenderNodePreparation& p = *static_cast<RenderNodePreparation*>(jobData);
    RenderNodeJobContext& context = p.contexts[index];
    // A type that the main thread can prepare starts in the job when it can; any other type's nodes the
    // job leaves to the main thread, which has somewhere to send them.
    RenderNodePrepareFunction table[kRenderNodeTypeSlots];
    for (uint32_t type = 0; type < kRenderNodeTypeSlots; ++type)
    {
        RenderNodePrepareFunction job = GetRenderNodePrepareFunction(type) ? GetRenderNodePrepareInJobFunction(type) : nullptr;
        table[type] = job ? job : &DeferRenderNodes;
    }
    const uint32_t start = static_cast<uint32_t>(p.ranges[index].startIndex);
    const uint32_t end = start + static_cast<uint32_t>(p.ranges[index].rangeSize);
    uint32_t listStart = 0;
    for (uint32_t list = 0; list < kVisibleListCount && listStart < end; ++list)
    {
        const uint32_t listEnd = listStart + p.visibleLists[list].count;
        if (listEnd > start && listEnd > listStart)
        {
            LoadList(context, p, list);
            context.position = std::max(start, listStart) - listStart;
            context.endPosition = std::min(end, listEnd) - listStart;
            RunTypeFunctions(context, table);
        }
        listStart = listEnd;
    }
    context.CloseMeshRecord();
}

void RenderNodeQueue::AddRenderers(const RendererEntry* entries, size_t count, const LightProbeSnapshot* probes)
{
    Finish(ScheduleEntries(*this, entries, count, 0, probes, nullptr, nullptr));
}

RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const CullingListSource* listSources,
    const VisibleIndexList* visibleLists, const LODCameraMasks* lodData, uint32_t options, JobBatchDispatcher* dispatcher, const Camera* camera)
{
    return RenderNodeQueue::Schedule(queue, listSources, visibleLists, lodData, options, nullptr, camera, dispatcher);
}

bool FinishRenderNodePreparation(RenderNodePreparation* preparation) { return RenderNodeQueue::Finish(preparation); }

namespace
{
RenderNodePreparation* NewPreparation()
{
    void* memory = AllocateWithLabel(sizeof(RenderNodePreparation), 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    return new (memory) RenderNodePreparation();
}

void DeletePreparation(RenderNodePreparation* preparation)
{
    preparation->~RenderNodePreparation();
    FreeWithLabel(preparation, kMemTempJobAlloc);
}
} // namespace

RenderNodePreparation* RenderNodeQueue::Schedule(RenderNodeQueue& queue, const CullingListSource* listSources, const VisibleIndexList* visibleLists,
    const LODCameraMasks* lodData, uint32_t options, const LightProbeSnapshot* probes, const Camera* camera, JobBatchDispatcher* dispatcher)
{
    size_t sum = 0;
    for (uint32_t list = 0; list < kVisibleListCount; ++list)
        sum += visibleLists[list].count;
    if (sum == 0)
        return nullptr;
    RenderNodePreparation& p = *NewPreparation();
    p.queue = &queue;
    p.base = static_cast<uint32_t>(queue.m_Nodes.size());
    p.preparedAtStart = static_cast<int32_t>(queue.m_PreparedNodeCount);
    for (uint32_t list = 0; list < kVisibleListCount; ++list)
    {
        p.listSources[list] = listSources[list];
        p.visibleLists[list] = visibleLists[list];
    }
    p.lodData = lodData;
    p.camera = camera;
    p.options = options;
    if (options & kPrepareRenderNodesWithLighting)
    {
        TakeCurrentLightProbeSnapshot(p.lightProbes);
        probes = &p.lightProbes;
    }
    const Material* fallback = GetDefaultRendererMaterial();
    p.shared = {fallback ? fallback->GetInstanceID() : 0, probes, nullptr, {}};
    if (probes)
        if (ReflectionProbeSnapshotFunction snapshot = GetReflectionProbeSnapshotFunction())
            p.shared.reflections = snapshot();
    // The pair stands for the blend function's answer only while there is one to answer.
    if (GetReflectionProbeBlendFunction() == nullptr)
        p.shared.reflections = nullptr;
    // Nodes point to it: the queue keeps its own copy, which a later camera's snapshot cannot change.
    if (p.shared.reflections)
    {
        ReflectionProbeBlend* copy = static_cast<ReflectionProbeBlend*>(queue.Allocate(sizeof(ReflectionProbeBlend)));
        if (copy == nullptr)
            queue.m_Stopped = true;
        else
            *copy = *p.shared.reflections;
        p.shared.reflections = copy;
    }
    for (uint32_t type = 0; type < kRenderNodeTypeSlots; ++type)
    {
        if (RenderNodeCreateJobDataFunction create = GetRenderNodeCreateJobDataFunction(type))
            p.shared.typeData[type] = create();
        p.destroy[type] = GetRenderNodeDestroyJobDataFunction(type);
    }
    const size_t projectors = (options & kPrepareRenderNodesWithProjectors) ? GetRenderManager().GetProjectors().size() : 0;
    // Jobs write their slots straight into the array: it never moves while they run. Its size follows at
    // the finishing, so no slot a job has not written is ever a node of the queue.
    queue.m_Nodes.reserve(p.base + sum + projectors);
    if (queue.m_Stopped)
    {
        p.jobCount = 0;
        p.inPlace = true;
        return &p;
    }

    const bool workers = IsJobQueueCreated() && GetJobQueueWorkerCount() > 0;
    p.jobCount = workers ? ConfigureBlockRanges(p.ranges, static_cast<int32_t>(sum), kRenderersPerJob) : 1;
    if (p.jobCount <= 1)
        p.ranges[0] = {0, static_cast<int32_t>(sum), 1};
    // One range is not worth a job: the calling thread prepares it over the queue's own pages. Workers
    // take pages from the queue's allocator unless that is a thread's own stack, which only the thread
    // that made it may use: then from job pages the queue keeps beside it.
    p.inPlace = p.jobCount <= 1;
    PageAllocator& pages = p.inPlace || queue.m_Label != kMemTempAlloc ? queue.GetPageAllocator() : queue.GetJobPageAllocator();
    for (int32_t j = 0; j < p.jobCount; ++j)
    {
        RenderNodeJobContext& context = p.contexts[j];
        context.nodes = queue.m_Nodes.data();
        context.writeIndex = p.base + static_cast<uint32_t>(p.ranges[j].startIndex);
        context.listIndex = 0;
        context.position = 0;
        context.allocation = PagedBuffer();
        context.allocation.allocator = &pages;
        context.jobData = &p;
        context.shared = &p.shared;
    }
    if (p.inPlace)
    {
        RenderNodeJobContext& context = p.contexts[0];
        // The queue's own fill goes on from where it was.
        context.allocation = queue.m_Allocation.allocation;
        context.allocation.allocator = &pages;
        PrepareJob(&p, 0);
        queue.m_Allocation.allocation = context.allocation;
        return &p;
    }
    const bool scheduled = dispatcher
        ? JobBatchDispatcherScheduleJobForEach(*dispatcher, p.fence, &PrepareJob, &p, static_cast<uint32_t>(p.jobCount), nullptr, JobCompletionFence{})
        : ScheduleJobForEach(p.fence, &PrepareJob, &p, static_cast<uint32_t>(p.jobCount));
    if (!scheduled)
        for (int32_t j = 0; j < p.jobCount; ++j)
            PrepareJob(&p, static_cast<uint32_t>(j));
    return &p;
}

RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const RenderNodeQueue::RendererEntry* entries, size_t count,
    uint32_t options, const Camera* camera, JobBatchDispatcher* dispatcher)
{
    return RenderNodeQueue::ScheduleEntries(queue, entries, count, options, nullptr, camera, dispatcher);
}

RenderNodePreparation* RenderNodeQueue::ScheduleEntries(RenderNodeQueue& queue, const RendererEntry* entries, size_t count, uint32_t options,
    const LightProbeSnapshot* probes, const Camera* camera, JobBatchDispatcher* dispatcher)
{
    if (count == 0)
        return nullptr;
    // The nodes of one list of its own, kept with the preparation that reads them.
    dynamic_array<SceneNode> nodes(kMemTempJobAlloc);
    dynamic_array<int32_t> indices(kMemTempJobAlloc);
    nodes.resize(count);
    indices.resize_uninitialized(count);
    for (size_t i = 0; i < count; ++i)
    {
        nodes[i].renderer = entries[i].renderer;
        nodes[i].layer = entries[i].layer;
        nodes[i].rendererType = entries[i].renderer ? static_cast<uint8_t>(entries[i].renderer->GetRendererType()) : 0;
        indices[i] = static_cast<int32_t>(i);
    }
    CullingListSource sources[kVisibleListCount] = {};
    VisibleIndexList lists[kVisibleListCount] = {};
    sources[kVisibleListStatic] = {nullptr, nodes.data(), static_cast<uint32_t>(count)};
    lists[kVisibleListStatic] = {indices.data(), static_cast<uint32_t>(count), static_cast<uint32_t>(count)};
    RenderNodePreparation* preparation = Schedule(queue, sources, lists, nullptr, options, probes, camera, dispatcher);
    // The arrays' blocks move with their ownership: what the jobs read stays where it is.
    preparation->entryNodes.swap(nodes);
    preparation->entryIndices.swap(indices);
    return preparation;
}

bool RenderNodeQueue::Finish(RenderNodePreparation* preparation)
{
    if (preparation == nullptr)
        return false;
    RenderNodePreparation& p = *preparation;
    RenderNodeQueue& queue = *p.queue;
    SyncFence(p.fence);
    uint32_t running = p.base;
    if (p.jobCount == 1)
        running = p.contexts[0].writeIndex;
    else if (p.jobCount > 1)
        running = queue.CombineRanges(p);

    // What the jobs left, job by job in their order, on the main thread after every job's nodes.
    RenderNodePrepareFunction table[kRenderNodeTypeSlots];
    for (uint32_t type = 0; type < kRenderNodeTypeSlots; ++type)
    {
        RenderNodePrepareFunction main = GetRenderNodePrepareFunction(type);
        table[type] = main ? main : &PrepareRenderNodesDefault;
    }
    RenderNodeJobContext& main = queue.m_Allocation;
    if (main.allocation.allocator == nullptr)
        main.allocation.allocator = &queue.GetPageAllocator();
    main.nodes = queue.m_Nodes.data();
    main.jobData = &p;
    main.shared = &p.shared;
    for (int32_t j = 0; j < p.jobCount; ++j)
    {
        for (const RenderNodeDeferredEntry& entry : p.contexts[j].deferredEntries)
        {
            if (main.stopped)
                break;
            main.writeIndex = running;
            LoadList(main, p, entry.listIndex);
            main.position = static_cast<uint32_t>(entry.position);
            main.endPosition = main.position + 1;
            RunTypeFunctions(main, table);
            running = main.writeIndex;
        }
    }
    main.CloseMeshRecord();
    main.deferredEntries.clear();
    main.jobData = nullptr;
    main.shared = nullptr;
    for (int32_t j = 0; j < p.jobCount; ++j)
        queue.m_Stopped = queue.m_Stopped || p.contexts[j].stopped;
    queue.m_Stopped = queue.m_Stopped || main.stopped;
    queue.m_Nodes.resize_uninitialized(running);
    queue.m_PreparedNodeCount = running - queue.m_ProjectorNodeCount;
    if (p.camera && (p.options & kPrepareRenderNodesWithProjectors))
        queue.AddProjectorNodes(*p.camera);
    for (uint32_t type = 0; type < kRenderNodeTypeSlots; ++type)
        if (p.destroy[type])
            p.destroy[type](p.shared.typeData[type]);
    const bool changed = queue.m_Nodes.size() != static_cast<size_t>(p.preparedAtStart);
    DeletePreparation(preparation);
    return changed;
}

uint32_t RenderNodeQueue::CombineRanges(RenderNodePreparation& p)
{
    // Each job's nodes start at its range's first slot. The gap a range leaves before the next one is
    // closed with nodes moved one by one from the end of the last range that still has some, so the nodes
    // end contiguous. A moved node takes its references with it.
    const int32_t jobs = p.jobCount;
    RenderNode* nodes = m_Nodes.data();
    uint32_t remaining[kMaxJobs];
    for (int32_t j = 0; j < jobs; ++j)
        remaining[j] = p.contexts[j].writeIndex - (p.base + static_cast<uint32_t>(p.ranges[j].startIndex));
    int32_t last = jobs - 1;
    for (int32_t j = 0; j < jobs; ++j)
    {
        const uint32_t first = p.base + static_cast<uint32_t>(p.ranges[j].startIndex);
        uint32_t hole = first + remaining[j];
        const uint32_t end = first + static_cast<uint32_t>(p.ranges[j].rangeSize);
        while (hole < end)
        {
            while (last > j && remaining[last] == 0)
                --last;
            if (last == j)
                return hole;
            const uint32_t from = p.base + static_cast<uint32_t>(p.ranges[last].startIndex) + --remaining[last];
            nodes[hole++] = nodes[from];
        }
    }
    return p.base + static_cast<uint32_t>(p.ranges[jobs - 1].startIndex + p.ranges[jobs - 1].rangeSize);
}

size_t RenderNodeQueue::AddProjectorNodes(const Camera& camera)
{
    size_t added = 0;
    for (const ProjectorEntry& projector : GetRenderManager().GetProjectors())
    {
        if (m_Stopped)
            break;
        m_Nodes.push_back(RenderNode());
        if (projector.addNode(projector.projector, projector.key, m_Nodes.back(), *this, camera))
            ++added;
        else
            m_Nodes.pop_back();
    }
    m_ProjectorNodeCount += added;
    return added;
}
