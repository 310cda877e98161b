// Node preparation on job workers: renderer types with a job preparation are prepared in ranges, each
// into a queue of its own (nodes and pages under the job label), and the nodes are moved into the camera's
// queue afterwards; what a job hands back is prepared on the main thread right after its range.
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
    for (size_t i = 0; i < range.count; ++i)
    {
        BaseRenderer& renderer = *range.entries[i].renderer;
        if (RenderNodePrepareFunction prepare = GetRenderNodePrepareInJobFunction(renderer.GetRendererType()))
            range.queue->AddWith(range.entries[i], prepare, *range.context, true);
    }
}

void RenderNodeQueue::AddRendererEntry(BaseRenderer& renderer)
{
    if (m_Current.renderer == &renderer)
        m_MainThreadEntries.push_back(m_Current);
    else
        m_MainThreadEntries.push_back({&renderer, 0, 0.0f});
}

void RenderNodeQueue::AddRenderers(const RendererEntry* entries, size_t count, const LightProbeSnapshot* probes)
{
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
        ReflectionProbeBlend* copy = static_cast<ReflectionProbeBlend*>(Allocate(sizeof(ReflectionProbeBlend)));
        if (copy == nullptr)
        {
            m_Stopped = true;
            return;
        }
        *copy = *reflections;
        reflections = copy;
    }
    const Material* fallback = GetDefaultRendererMaterial();
    const PrepareContext context = {fallback ? fallback->GetInstanceID() : 0, probes, reflections};
    dynamic_array<RendererEntry> jobEntries(kMemTempJobAlloc);
    jobEntries.reserve(count);
    // Neighbouring renderers are mostly of one type: its functions are looked up when the type changes.
    uint32_t lastType = ~0u;
    RenderNodePrepareFunction prepare = nullptr, prepareInJob = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t type = entries[i].renderer->GetRendererType();
        if (type != lastType)
        {
            lastType = type;
            prepare = GetRenderNodePrepareFunction(type);
            prepareInJob = GetRenderNodePrepareInJobFunction(type);
        }
        if (prepareInJob != nullptr)
            jobEntries.push_back(entries[i]);
        else if (prepare != nullptr)
            AddWith(entries[i], prepare, context, false);
    }
    if (jobEntries.empty() || m_Stopped)
        return;
    // Without workers the job preparation runs here, into this queue: a queue per range would only cost
    // its page table. What it hands back follows.
    if (!IsJobQueueCreated() || GetJobQueueWorkerCount() == 0)
    {
        for (const RendererEntry& entry : jobEntries)
        {
            AddWith(entry, GetRenderNodePrepareInJobFunction(entry.renderer->GetRendererType()), context, true);
            if (m_Stopped)
                return;
        }
        dynamic_array<RendererEntry> handedBack(kMemTempJobAlloc);
        handedBack.swap(m_MainThreadEntries);
        for (const RendererEntry& entry : handedBack)
            if (RenderNodePrepareFunction main = GetRenderNodePrepareFunction(entry.renderer->GetRendererType()))
                AddWith(entry, main, context, false);
        return;
    }

    // At least 128 renderers a job, and no more jobs than the workers can take (at most 16).
    BlockRange blocks[kMaxJobs];
    const size_t jobs = static_cast<size_t>(ConfigureBlockRanges(blocks, static_cast<int32_t>(jobEntries.size()), kRenderersPerJob));
    dynamic_array<JobRange> ranges(kMemTempJobAlloc);
    ranges.resize_uninitialized(jobs);
    for (size_t j = 0; j < jobs; ++j)
    {
        RenderNodeQueue* queue = OrvixNew<RenderNodeQueue>(kMemRenderer, kMemTempJobAlloc);
        m_JobQueues.push_back(queue);
        ranges[j] = {queue, jobEntries.data() + blocks[j].startIndex, static_cast<size_t>(blocks[j].rangeSize), &context};
    }
    JobCompletionFence fence = {};
    if (IsJobQueueCreated() && ScheduleJobForEach(fence, &PrepareJobRange, ranges.data(), static_cast<uint32_t>(jobs)))
        SyncFence(fence);
    else
        for (uint32_t j = 0; j < jobs; ++j)
            PrepareJobRange(ranges.data(), j);

    for (size_t j = m_JobQueues.size() - jobs; j < m_JobQueues.size(); ++j)
    {
        RenderNodeQueue* queue = m_JobQueues[j];
        // The nodes change hands with their references: only this queue cleans them up.
        for (const RenderNode& node : queue->m_Nodes)
            m_Nodes.push_back(node);
        queue->m_Nodes.clear();
        m_Stopped = m_Stopped || queue->m_Stopped;
        for (const RendererEntry& entry : queue->m_MainThreadEntries)
            if (RenderNodePrepareFunction handedBack = GetRenderNodePrepareFunction(entry.renderer->GetRendererType()))
                AddWith(entry, handedBack, context, false);
        queue->m_MainThreadEntries.clear();
    }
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
        OrvixDelete(queue, kMemRenderer);
    m_JobQueues.clear();
}
