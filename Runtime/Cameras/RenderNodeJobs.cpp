// Node preparation on job workers: the renderers are split into ranges, each prepared into a queue of its
// own (nodes under the job label, pages from the camera's queue when it can share them) by the types that
// have a job preparation; the nodes are moved into the camera's queue afterwards, and what the ranges
// hand back is prepared on the main thread after all of them.
#include "Runtime/Cameras/RenderNode.h"

#include <algorithm>

#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"

namespace
{
// Few enough ranges that each queue's page table is worth its allocation.
constexpr int32_t kRenderersPerJob = 128;
constexpr size_t kMaxJobs = 16;
static_assert(kMaxJobs >= static_cast<size_t>(kMaxJobsPerSplit), "a block per job");
} // namespace

struct RenderNodeQueue::JobRange
{
    RenderNodeQueue* queue;
    const RendererEntry* entries;
    size_t count;
    const PrepareContext* context;
};

void RenderNodeQueue::PrepareJobRange(void* ranges, uint32_t index)
{
    JobRange& range = static_cast<JobRange*>(ranges)[index];
    range.queue->PrepareEntriesInJob(range.entries, range.count, *range.context);
}

void RenderNodeQueue::PrepareEntriesInJob(const RendererEntry* entries, size_t count, const PrepareContext& context)
{
    // Neighbouring renderers are mostly of one type: its functions are looked up when the type changes.
    uint32_t lastType = ~0u;
    RenderNodePrepareFunction prepareInJob = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const RendererEntry& entry = entries[i];
        // A place of a node going away: the range keeps its length, the node gives nothing.
        if (entry.renderer == nullptr)
            continue;
        const uint32_t type = entry.renderer->GetRendererType();
        if (type != lastType)
        {
            lastType = type;
            // Only a type the main thread can also prepare may start in a job: what the job hands back
            // needs somewhere to go.
            prepareInJob = GetRenderNodePrepareFunction(type) ? GetRenderNodePrepareInJobFunction(type) : nullptr;
        }
        if (prepareInJob)
            AddWith(entry, prepareInJob, context, true);
        else
            m_MainThreadEntries.push_back(entry);
    }
    CloseMeshRecord();
}

void RenderNodeQueue::PrepareHandedBack(dynamic_array<RendererEntry>& handedBack, const PrepareContext& context)
{
    for (const RendererEntry& entry : handedBack)
        if (RenderNodePrepareFunction main = GetRenderNodePrepareFunction(entry.renderer->GetRendererType()))
            AddWith(entry, main, context, false);
    CloseMeshRecord();
    handedBack.clear();
}

void RenderNodeQueue::AddRendererEntry(BaseRenderer& renderer)
{
    if (m_Current.renderer == &renderer)
        m_MainThreadEntries.push_back(m_Current);
    else
        m_MainThreadEntries.push_back({&renderer, 0, 0.0f});
}

struct RenderNodePreparation
{
    RenderNodeQueue* queue;
    size_t preparedAtStart;
    const RenderNodeQueue::RendererEntry* entries;
    size_t count;
    const Camera* camera;
    uint32_t options;
    uint32_t jobCount;
    // Without job queues the single range is prepared in place at scheduling.
    bool inPlace;
    JobCompletionFence fence;
    BlockRange blocks[kMaxJobs];
    RenderNodeQueue::JobRange ranges[kMaxJobs];
    RenderNodeDestroyJobDataFunction destroy[kRenderNodeTypeSlots];
    RenderNodeQueue::PrepareContext context;
    LightProbeSnapshot lightProbes;
};

void RenderNodeQueue::AddRenderers(const RendererEntry* entries, size_t count, const LightProbeSnapshot* probes)
{
    Finish(Schedule(*this, entries, count, 0, probes, nullptr, nullptr));
}

RenderNodePreparation* ScheduleRenderNodePreparation(RenderNodeQueue& queue, const RenderNodeQueue::RendererEntry* entries, size_t count,
    uint32_t options, const Camera* camera, JobBatchDispatcher* dispatcher)
{
    return RenderNodeQueue::Schedule(queue, entries, count, options, nullptr, camera, dispatcher);
}

bool FinishRenderNodePreparation(RenderNodePreparation* preparation) { return RenderNodeQueue::Finish(preparation); }

RenderNodePreparation* RenderNodeQueue::Schedule(RenderNodeQueue& queue, const RendererEntry* entries, size_t count, uint32_t options,
    const LightProbeSnapshot* probes, const Camera* camera, JobBatchDispatcher* dispatcher)
{
    if (count == 0)
        return nullptr;
    void* memory = AllocateWithLabel(sizeof(RenderNodePreparation), 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    RenderNodePreparation* preparation = new (memory) RenderNodePreparation();
    RenderNodePreparation& p = *preparation;
    p.queue = &queue;
    p.preparedAtStart = queue.m_PreparedNodeCount;
    p.entries = entries;
    p.count = count;
    p.camera = camera;
    p.options = options;
    if (options & kPrepareRenderNodesWithLighting)
    {
        TakeCurrentLightProbeSnapshot(p.lightProbes);
        probes = &p.lightProbes;
    }
    const size_t projectors = (options & kPrepareRenderNodesWithProjectors) ? GetRenderManager().GetProjectors().size() : 0;
    queue.Reserve(queue.GetNodeCount() + count + projectors);

    const ReflectionProbeBlend* reflections = nullptr;
    if (probes)
        if (ReflectionProbeSnapshotFunction snapshot = GetReflectionProbeSnapshotFunction())
            reflections = snapshot();
    // The pair stands for the blend function's answer only while there is one to answer.
    if (GetReflectionProbeBlendFunction() == nullptr)
        reflections = nullptr;
    // Nodes point to it: the queue keeps its own copy, which a later camera's snapshot cannot change.
    if (reflections)
    {
        ReflectionProbeBlend* copy = static_cast<ReflectionProbeBlend*>(queue.Allocate(sizeof(ReflectionProbeBlend)));
        if (copy == nullptr)
            queue.m_Stopped = true;
        else
            *copy = *reflections;
        reflections = copy;
    }
    const Material* fallback = GetDefaultRendererMaterial();
    p.context = {fallback ? fallback->GetInstanceID() : 0, probes, reflections, {}};
    if (queue.m_Stopped)
        return preparation;
    // The types' data for this preparation; each type hands its data back to the function it was made by.
    for (uint32_t type = 0; type < kRenderNodeTypeSlots; ++type)
    {
        if (RenderNodeCreateJobDataFunction create = GetRenderNodeCreateJobDataFunction(type))
            p.context.typeData[type] = create();
        p.destroy[type] = GetRenderNodeDestroyJobDataFunction(type);
    }

    // Every renderer goes through a range: those a job cannot prepare it hands back at once.
    const bool workers = IsJobQueueCreated() && GetJobQueueWorkerCount() > 0;
    p.jobCount = workers ? static_cast<uint32_t>(ConfigureBlockRanges(p.blocks, static_cast<int32_t>(count), kRenderersPerJob)) : 1;
    // One range needs no queue of its own: it would only cost its page table.
    if (p.jobCount <= 1)
    {
        p.inPlace = true;
        queue.PrepareEntriesInJob(entries, count, p.context);
        return preparation;
    }
    // The ranges carve their pages from this queue's allocator, which takes pages from any thread, unless
    // this queue's memory is a thread's own stack: then each range takes job memory of its own.
    const bool sharePages = queue.m_Label != kMemTempAlloc;
    PageAllocator* pages = sharePages ? &queue.GetPageAllocator() : nullptr;
    for (uint32_t j = 0; j < p.jobCount; ++j)
    {
        RenderNodeQueue* range = OrvixNew<RenderNodeQueue>(kMemTempJobAlloc, kMemTempJobAlloc);
        range->m_Pages = pages;
        range->m_BorrowedPages = sharePages;
        queue.m_JobQueues.push_back(range);
        p.ranges[j] = {range, entries + p.blocks[j].startIndex, static_cast<size_t>(p.blocks[j].rangeSize), &p.context};
    }
    const bool scheduled = dispatcher
        ? JobBatchDispatcherScheduleJobForEach(*dispatcher, p.fence, &PrepareJobRange, p.ranges, p.jobCount, nullptr, JobCompletionFence{})
        : ScheduleJobForEach(p.fence, &PrepareJobRange, p.ranges, p.jobCount);
    if (!scheduled)
        for (uint32_t j = 0; j < p.jobCount; ++j)
            PrepareJobRange(p.ranges, j);
    return preparation;
}

bool RenderNodeQueue::Finish(RenderNodePreparation* preparation)
{
    if (preparation == nullptr)
        return false;
    RenderNodePreparation& p = *preparation;
    RenderNodeQueue& queue = *p.queue;
    SyncFence(p.fence);
    if (p.inPlace)
    {
        // The ranges' nodes come first, then what each range handed back, range by range.
        dynamic_array<RendererEntry> handedBack(kMemTempJobAlloc);
        handedBack.swap(queue.m_MainThreadEntries);
        queue.PrepareHandedBack(handedBack, p.context);
    }
    else if (p.jobCount > 1)
        queue.CombineRanges(p);
    queue.m_PreparedNodeCount = queue.m_Nodes.size() - queue.m_ProjectorNodeCount;
    if (p.camera && (p.options & kPrepareRenderNodesWithProjectors))
        queue.AddProjectorNodes(*p.camera);
    for (uint32_t type = 0; type < kRenderNodeTypeSlots; ++type)
        if (p.destroy[type])
            p.destroy[type](p.context.typeData[type]);
    const bool changed = queue.m_Nodes.size() != p.preparedAtStart;
    p.~RenderNodePreparation();
    FreeWithLabel(preparation, kMemTempJobAlloc);
    return changed;
}

void RenderNodeQueue::CombineRanges(RenderNodePreparation& preparation)
{
    const size_t jobs = preparation.jobCount;
    JobRange* ranges = preparation.ranges;
    // Each range's nodes start at its first slot. The gap a range leaves before the next one is closed
    // with nodes taken one by one from the end of the last range that still has some, so the nodes end
    // contiguous. The nodes change hands with their references: only this queue cleans them up.
    size_t remaining[kMaxJobs];
    for (size_t j = 0; j < jobs; ++j)
    {
        remaining[j] = ranges[j].queue->m_Nodes.size();
        m_Stopped = m_Stopped || ranges[j].queue->m_Stopped;
    }
    for (size_t j = 0; j < jobs; ++j)
    {
        const dynamic_array<RenderNode>& own = ranges[j].queue->m_Nodes;
        for (size_t n = 0; n < remaining[j]; ++n)
            m_Nodes.push_back(own[n]);
        size_t gap = ranges[j].count - remaining[j];
        size_t last = jobs - 1;
        while (gap > 0)
        {
            while (last > j && remaining[last] == 0)
                --last;
            if (last == j)
                break;
            m_Nodes.push_back(ranges[last].queue->m_Nodes[--remaining[last]]);
            --gap;
        }
        if (gap > 0)
            break;
    }
    for (size_t j = 0; j < jobs; ++j)
        ranges[j].queue->m_Nodes.clear();
    for (size_t j = 0; j < jobs; ++j)
        PrepareHandedBack(ranges[j].queue->m_MainThreadEntries, preparation.context);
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

void RenderNodeQueue::DestroyJobQueues()
{
    for (RenderNodeQueue* queue : m_JobQueues)
        OrvixDelete(queue, kMemTempJobAlloc);
    m_JobQueues.clear();
}
