#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
constexpr int32_t kMaxPassesPerRecord = 8;
constexpr int32_t kMinimumRecordsPerJob = 256;
constexpr uint32_t kFlagOddNegativeScale = 1u << 15;
constexpr uint32_t kFlagLODFading = 1u << 16;
constexpr uint32_t kFlagLODFadeNegative = 1u << 17;
constexpr uint32_t kFlag18 = 1u << 18;

// A pass's hold on the render data its queue belongs to: a device that keeps the pass past the call (as a
// render thread does) still finds the nodes after the camera has let them go.
class SharedRenderDataHold
{
public:
    explicit SharedRenderDataHold(SharedRenderData* data) : m_Data(data)
    {
        if (m_Data)
            m_Data->referenceCount.fetch_add(1, std::memory_order_relaxed);
    }
    ~SharedRenderDataHold() { SharedRenderDataRelease(m_Data); }
    SharedRenderDataHold(const SharedRenderDataHold&) = delete;
    SharedRenderDataHold& operator=(const SharedRenderDataHold&) = delete;

private:
    SharedRenderData* m_Data;
};

bool ShadowsOnly(const RenderNode& node) { return node.rendererFlags.castShadows == 3; }

// Where a node's slot draws: the node's sub-mesh for the slot, clamped into its static batch.
uint32_t SlotSubset(const RenderNodeQueue& queue, const RenderNode& node, uint32_t slot)
{
    const uint32_t subset = static_cast<uint32_t>(queue.GetMaterial(node, slot).subMeshIndex);
    const uint32_t count = node.staticBatch.subMeshCount;
    if (count != 0 && slot >= count)
        return node.staticBatch.firstSubMesh + count - 1u;
    return subset;
}

bool DynamicBatchingAllowed(uint32_t flags)
{
    const BuildSettings* build = GetBuildSettingsPtr();
    const bool enabled = build == nullptr || build->enableDynamicBatching;
    return enabled && (flags & kDepthPassNoDynamicBatching) == 0 && !GetDefaultPassContext().jobified;
}

// One draw job's share of the sorted records, with its own copy of the pass keywords (the deferred flag
// clear) so that a job never writes the shared ones. Counted, in job memory: the device that runs the job
// writes itself in and forgets itself in the release step.
struct PassScratch : GfxDeviceAsyncCommandArg
{
    PassScratch(const ShaderKeywordSet& keywordSet, int32_t f, int32_t c) : keywords(keywordSet), first(f), count(c) {}
    void ReleaseScratch() override { device = nullptr; }
    ShaderKeywordSet keywords;
    bool stencilStateAllowed = false;
    // The pass context's graphics-jobs byte when the job was handed out.
    bool jobified = GetDefaultPassContext().jobified;
    int32_t first, count;
};

// The job draws with its scratch's keywords in the pass context; the shared ones come back unchanged.
struct KeywordScope
{
    explicit KeywordScope(const PassScratch& scratch)
    {
        ShaderPassContext& context = GetDefaultPassContext();
        context.keywords = scratch.keywords;
        context.stencilStateAllowed = scratch.stencilStateAllowed;
    }
    ~KeywordScope()
    {
        GetDefaultPassContext().keywords = saved;
        GetDefaultPassContext().stencilStateAllowed = savedFlag;
    }
    KeywordScope(const KeywordScope&) = delete;
    KeywordScope& operator=(const KeywordScope&) = delete;
    ShaderKeywordSet saved = GetDefaultPassContext().keywords;
    bool savedFlag = GetDefaultPassContext().stencilStateAllowed;
};

// Sorted on a job; without a job queue the sort runs here and its fence is already done.
template<class Record, class Less>
struct SortJobData
{
    dynamic_array<Record>* records;
    static void Run(void* userData)
    {
        dynamic_array<Record>& r = *static_cast<SortJobData*>(userData)->records;
        std::sort(r.begin(), r.end(), Less());
    }
    JobCompletionFence Schedule()
    {
        JobCompletionFence fence = {};
        if (!IsJobQueueCreated() || !ScheduleJob(fence, &Run, this))
            Run(this);
        return fence;
    }
};

// Record ranges: as many draw jobs as the device asks for, each of at least 256 records, run by the device
// once the sort is done. Each scratch and then the pass drop their references afterwards.
template<class Pass>
void ExecuteDrawJobs(GfxDevice& device, int32_t count, Pass& pass)
{
    const int32_t deviceJobs = device.GetParallelJobCount(count);
    const int32_t jobs = std::max(1, std::min(deviceJobs, count / kMinimumRecordsPerJob + 1));
    const int32_t perJob = count / jobs;
    const ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    dynamic_array<GfxDeviceAsyncCommandArg*> scratches(kMemTempAlloc);
    for (int32_t job = 0, start = 0; job < jobs; ++job)
    {
        const int32_t end = job == jobs - 1 ? count : start + perJob;
        scratches.push_back(OrvixNew<PassScratch>(kMemTempJobAlloc, keywords, start, end - start));
        start = end;
    }
    device.ExecuteAsync(jobs, &Pass::RunDrawJob, scratches.data(), static_cast<const GfxDeviceAsyncCommandArg*>(&pass), pass.m_Sorted);
    for (GfxDeviceAsyncCommandArg* scratch : scratches)
        GfxReleaseAsyncCommandArg(scratch);
    GfxReleaseAsyncCommandArg(&pass);
}

struct DepthPassRecord
{
    uint64_t sortKey;
    int32_t nodeIndex;
    int32_t subShader;
    // Null: the material's own shader.
    Shader* shader;
    int32_t materialSlot;
    int32_t materialID;
    int32_t casterPass;
    uint32_t subset;
    // The sub-shader holding the caster pass: subShader, or another one for a shader's shared caster.
    int32_t casterSubShader;
};
struct DepthRecordLess
{
    bool operator()(const DepthPassRecord& a, const DepthPassRecord& b) const
    {
        if (a.sortKey != b.sortKey)
            return a.sortKey < b.sortKey;
        return a.materialSlot < b.materialSlot;
    }
};

struct ReplacementPassRecord
{
    uint64_t sortKey;
    int32_t nodeIndex;
    int32_t subShader;
    Shader* shader;
    int32_t materialSlot;
    int32_t materialID;
    float lodFade;
    uint32_t nodeSortKey;
    uint32_t groupKey;
    uint16_t canvasOrder;
    uint32_t subset;
};
struct ReplacementRecordLess
{
    bool operator()(const ReplacementPassRecord& a, const ReplacementPassRecord& b) const
    {
        if (a.nodeSortKey != b.nodeSortKey)
            return a.nodeSortKey < b.nodeSortKey;
        if (a.sortKey != b.sortKey)
            return a.sortKey < b.sortKey;
        return a.canvasOrder > b.canvasOrder;
    }
};

uint32_t MaterialSortKey(int32_t materialID)
{
    const RenderReplacementOps* shaders = GetRenderReplacementOps();
    return shaders && shaders->getSortKey ? shaders->getSortKey(materialID) : 0u;
}

// Shared with the device's jobs by reference count: created with one reference, in job memory with its
// records, and destroyed by the last holder's release.
class DepthPass : public GfxDeviceAsyncCommandArg
{
public:
    DepthPass(const RenderNodeQueue& queue, const ReplacementRecord& replacement, uint32_t flags, SharedRenderData* shared)
        : m_Queue(queue), m_Replacement(replacement), m_Shared(shared), m_DynamicBatching(DynamicBatchingAllowed(flags))
    {
        const QualitySettings* quality = GetQualitySettingsIfExists();
        m_ShadowProjection = quality ? quality->GetCurrent().shadowProjection : 1;
    }

    // entry: the list's entry the node's slot comes from, whose sub-shader a render loop may have chosen.
    void Add(int32_t nodeIndex, uint32_t slot, float d, const RenderObjectEntry* entry = nullptr)
    {
        const RenderMaterialOps* materials = GetRenderMaterialOps();
        const RenderNode& node = m_Queue.GetNode(static_cast<size_t>(nodeIndex));
        const RenderNodeMaterial& material = m_Queue.GetMaterial(node, slot);
        const int32_t materialID = material.materialID;
        if (materialID == 0)
            return;
        // The material's own queue stands over its shader's.
        const int32_t queue = material.customRenderQueue >= 0 ? material.customRenderQueue : materials->getRenderQueue(materialID);
        if (queue < 0 || queue > kRenderQueueOpaqueLast)
            return;
        const RenderReplacementOps* shaders = GetRenderReplacementOps();
        int32_t subShader = ChooseReplacementSubShader(materialID, m_Replacement);
        // Without a replacement the forward loop's choice of another sub-shader of the material's own shader
        // holds, as the object drew with it; a replacement render's sub-shader belongs to another shader.
        Shader* lookupShader = m_Replacement.shader;
        if (!m_Replacement.shader && entry && EntryChosenShader(*entry) && shaders && shaders->getMaterialShader &&
            shaders->getMaterialShader(materialID) == entry->shader)
        {
            lookupShader = entry->shader;
            subShader = entry->subShaderIndex;
        }
        if (subShader == -1)
            return;
        int32_t pass = -1, found = 0, casterSubShader = subShader;
        Shader* drawShader = lookupShader;
        if (shaders && shaders->findShadowCasterPass)
        {
            ShadowCasterPassRef caster;
            if (!shaders->findShadowCasterPass(materialID, lookupShader, subShader, caster))
                return;
            found = 1;
            pass = caster.pass;
            // A caster of another sub-shader is applied as a pass of that sub-shader, with the material's values.
            if (caster.subShader != subShader)
            {
                drawShader = caster.shader;
                casterSubShader = caster.subShader;
            }
        }
        else if (lookupShader == nullptr)
            found = materials->findPasses(materialID, kLightModeShadowCaster, &pass, 1);
        else if (shaders && shaders->findShaderPasses)
            found = shaders->findShaderPasses(lookupShader, subShader, kLightModeShadowCaster, &pass, 1);
        if (found <= 0)
            return;
        m_Records.push_back({MakePassSortKey(node, MaterialSortKey(materialID), subShader, d), nodeIndex, subShader, drawShader,
            static_cast<int32_t>(slot), materialID, pass, SlotSubset(m_Queue, node, slot), casterSubShader});
    }

    // Sorts, draws and drops the caller's reference: the pass is gone once the last holder lets go.
    void DrawAndRelease(const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals)
    {
        m_View = view;
        m_Globals = &globals;
        m_Sort.records = &m_Records;
        m_Sorted = m_Sort.Schedule();
        ExecuteDrawJobs(device, static_cast<int32_t>(m_Records.size()), *this);
    }

    static void RunDrawJob(void* scratchData, const void* passData)
    {
        const PassScratch& scratch = *static_cast<const PassScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(scratchData));
        const DepthPass& pass = *static_cast<const DepthPass*>(static_cast<const GfxDeviceAsyncCommandArg*>(passData));
        pass.DrawJob(scratch, pass.m_View, *scratch.device, *pass.m_Globals);
    }

    SortJobData<DepthPassRecord, DepthRecordLess> m_Sort{nullptr};
    JobCompletionFence m_Sorted = {};

private:
    void DrawJob(const PassScratch& scratch, const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals) const
    {
        const int32_t first = scratch.first, end = scratch.first + scratch.count;
        KeywordScope keywordScope(scratch);
        ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
        BatchRenderer batches(m_Queue, device, m_DynamicBatching, m_InstancingAllowed, scratch.jobified);
        LODFadeState lodFade;
        LODFadeStateInit(lodFade, batches);
        DrawStateKey cached = EmptyDrawStateKey();
        // The instancing bits of the nodes the applied pass was chosen for.
        uint64_t cachedInstancing = 0;
        // The material and caster pass that last drew without a per-instance layout: its nodes with values of
        // their own draw alone without trying it again.
        int32_t plainMaterial = 0, plainPass = -1;
        device.SetViewMatrix(view);
        keywords.Enable(kKeywordShadowsDepth);
        keywords.Disable(kKeywordShadowsScreen);
        keywords.Disable(kKeywordShadowsCube);
        keywords.Disable(kKeywordShadowsSoft);
        const int32_t splitSpheres = ShaderKeywordFromName("SHADOWS_SPLIT_SPHERES");
        if (m_ShadowProjection == 1)
            keywords.Enable(splitSpheres);
        else
            keywords.Disable(splitSpheres);
        for (int32_t i = first; i < end; ++i)
        {
            const DepthPassRecord& r = m_Records[static_cast<size_t>(i)];
            const RenderNode& node = m_Queue.GetNode(static_cast<size_t>(r.nodeIndex));
            if (!node.drawCallback)
                continue;
            DrawStateKey key;
            key.material = r.materialID;
            key.shader = r.shader;
            key.pass = r.casterPass;
            key.flags = (static_cast<uint32_t>(r.subShader) & 0x7FFFu) | ((node.transformKind & 4u) ? kFlagOddNegativeScale : 0u) |
                        (node.lodFade != 0.0f ? kFlagLODFading : 0u) | ((FloatBits(node.lodFade) >> 31) ? kFlagLODFadeNegative : 0u);
            key.extra[0] = key.extra[1] = 0xFFFF;
            SetLODFade(lodFade, node.lodFade);
            const int32_t fadeMode = (key.flags & kFlagLODFading) == 0 ? 0 : (key.flags & kFlagLODFadeNegative) ? -1 : 1;
            // A caster of another sub-shader is applied as that sub-shader's pass; either may instance.
            const bool ownCaster = r.shader == nullptr && r.casterSubShader == r.subShader;
            const auto drawAlone = [&] {
                SetLODFadeKeyword(keywords, fadeMode);
                // Its own values go over the pass: it draws alone and the next record applies its pass again.
                batches.DrawSingleShaderPass(r.materialID, r.shader, r.casterSubShader, r.casterPass, globals, static_cast<uint32_t>(r.nodeIndex), r.subset);
                cached = EmptyDrawStateKey();
            };
            // A node with values of its own joins a run only as an instance, which carries them.
            if (node.propertySheet && (!(node.batchingFlags & 2u) || (r.materialID == plainMaterial && r.casterPass == plainPass)))
            {
                drawAlone();
                continue;
            }
            const uint64_t instancing = node.batchingFlags & 6u;
            // The batch-break test runs only for a node that could join: it may re-fit the batch's layout.
            int32_t change = CompareDrawKeys(key, cached);
            if (change == 0 && instancing != cachedInstancing)
                change = kBatchBreakInstancingBits;
            if (change == 0 && batches.HasValidPass())
                change = batches.BreaksBatch(node, node.batchingFlags);
            if (change != 0 || !batches.HasValidPass())
            {
                // The pending run ends for this record's reason.
                if (change != 0)
                    batches.Flush(change);
                else
                    batches.Flush();
                cached = key;
                cachedInstancing = instancing;
                SetLODFadeKeyword(keywords, fadeMode);
                if (ownCaster)
                    batches.BeginPass(r.materialID, r.casterPass, globals, false, node.batchingFlags);
                else
                    batches.BeginShaderPass(r.materialID, r.shader, r.casterSubShader, r.casterPass, globals, false, node.batchingFlags);
            }
            if (node.propertySheet && batches.GetInstancingLayout() == nullptr)
            {
                plainMaterial = r.materialID;
                plainPass = r.casterPass;
                drawAlone();
                continue;
            }
            batches.Add(static_cast<uint32_t>(r.nodeIndex), r.subset);
        }
        batches.Flush();
        keywords.Disable(kKeywordInstancingOn);
    }

    const RenderNodeQueue& m_Queue;
    ReplacementRecord m_Replacement;
    dynamic_array<DepthPassRecord> m_Records{kMemTempJobAlloc};
    // Declared after the records: destruction lets the render data go first.
    SharedRenderDataHold m_Shared;
    Matrix4x4f m_View;
    const ShaderPropertySheet* m_Globals = nullptr;
    int32_t m_ShadowProjection = 1;
    bool m_DynamicBatching;
    bool m_InstancingAllowed = true;
};

class ReplacementPass : public GfxDeviceAsyncCommandArg
{
public:
    ReplacementPass(const RenderNodeQueue& queue, const ReplacementRecord& replacement, SharedRenderData* shared)
        : m_Queue(queue), m_Replacement(replacement), m_Shared(shared), m_DynamicBatching(DynamicBatchingAllowed(0))
    {
    }

    void Add(int32_t nodeIndex, uint32_t slot, float d)
    {
        const RenderNode& node = m_Queue.GetNode(static_cast<size_t>(nodeIndex));
        const int32_t materialID = m_Queue.GetMaterial(node, slot).materialID;
        if (materialID == 0)
            return;
        const int32_t subShader = ChooseReplacementSubShader(materialID, m_Replacement);
        if (subShader == -1)
            return;
        m_Records.push_back({MakePassSortKey(node, MaterialSortKey(materialID), subShader, d), nodeIndex, subShader, m_Replacement.shader,
            static_cast<int32_t>(slot), materialID, node.lodFade, node.sortKey, node.groupKey, node.canvasOrder, SlotSubset(m_Queue, node, slot)});
    }

    // Sorts, draws and drops the caller's reference: the pass is gone once the last holder lets go.
    void DrawAndRelease(const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals)
    {
        m_View = view;
        m_Globals = &globals;
        m_Sort.records = &m_Records;
        m_Sorted = m_Sort.Schedule();
        ExecuteDrawJobs(device, static_cast<int32_t>(m_Records.size()), *this);
    }

    static void RunDrawJob(void* scratchData, const void* passData)
    {
        const PassScratch& scratch = *static_cast<const PassScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(scratchData));
        const ReplacementPass& pass = *static_cast<const ReplacementPass*>(static_cast<const GfxDeviceAsyncCommandArg*>(passData));
        pass.DrawJob(scratch, pass.m_View, *scratch.device, *pass.m_Globals);
    }

    SortJobData<ReplacementPassRecord, ReplacementRecordLess> m_Sort{nullptr};
    JobCompletionFence m_Sorted = {};

private:
    void DrawJob(const PassScratch& scratch, const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals) const
    {
        const int32_t first = scratch.first, end = scratch.first + scratch.count;
        KeywordScope keywordScope(scratch);
        const RenderReplacementOps* shaders = GetRenderReplacementOps();
        BatchRenderer batches(m_Queue, device, m_DynamicBatching, false, scratch.jobified);
        ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
        device.SetViewMatrix(view);
        dynamic_array<int32_t> passes(kMemTempAlloc);
        passes.resize_uninitialized(kMaxPassesPerRecord);
        for (int32_t i = first; i < end && shaders && shaders->findShaderPasses; ++i)
        {
            const ReplacementPassRecord& r = m_Records[static_cast<size_t>(i)];
            if (!m_Queue.GetNode(static_cast<size_t>(r.nodeIndex)).drawCallback)
                continue;
            // Every record draws alone: its fade goes straight to the device, with the keyword of its sign.
            SetLODFadeImmediate(device, keywords, r.lodFade);
            // Every pass of the sub-shader draws, however many it has: the list grows until it holds them all.
            int32_t count = shaders->findShaderPasses(r.shader, r.subShader, -1, passes.data(), static_cast<int32_t>(passes.size()));
            while (count >= static_cast<int32_t>(passes.size()))
            {
                passes.resize_uninitialized(passes.size() * 2);
                count = shaders->findShaderPasses(r.shader, r.subShader, -1, passes.data(), static_cast<int32_t>(passes.size()));
            }
            for (int32_t p = 0; p < count; ++p)
                batches.DrawSingleShaderPass(r.materialID, r.shader, r.subShader, passes[static_cast<size_t>(p)], globals, static_cast<uint32_t>(r.nodeIndex), r.subset);
        }
        batches.Flush();
        keywords.Disable(kKeywordInstancingOn);
    }

    const RenderNodeQueue& m_Queue;
    ReplacementRecord m_Replacement;
    dynamic_array<ReplacementPassRecord> m_Records{kMemTempJobAlloc};
    // Declared after the records: destruction lets the render data go first.
    SharedRenderDataHold m_Shared;
    Matrix4x4f m_View;
    const ShaderPropertySheet* m_Globals = nullptr;
    bool m_DynamicBatching;
};

float ViewDepth(const Matrix4x4f& view, const RenderNode& node) { return view.MultiplyPoint3(node.worldBounds.m_Center).z; }

} // namespace

DrawStateKey NodeDrawStateKey(int32_t material, int32_t pass, const RenderNode& node)
{
    DrawStateKey key;
    key.material = material;
    key.shader = nullptr;
    key.pass = pass;
    key.flags = ((node.transformKind & 4u) ? (1u << 15) : 0u) | (node.lodFade != 0.0f ? (1u << 16) : 0u) | ((FloatBits(node.lodFade) >> 31) ? (1u << 17) : 0u);
    key.extra[0] = node.lightmapIndex;
    key.extra[1] = node.realtimeLightmapIndex;
    return key;
}

DrawStateKey EmptyDrawStateKey()
{
    DrawStateKey key;
    key.material = 0;
    key.shader = nullptr;
    key.pass = -1;
    key.flags = ~0u;
    key.extra[0] = key.extra[1] = 0xFFFF;
    return key;
}

int32_t CompareDrawKeys(const DrawStateKey& a, const DrawStateKey& b)
{
    if (a.material != b.material)
        return 3;
    if (a.pass != b.pass)
        return 4;
    if (a.flags == b.flags)
        return a.extra[0] != b.extra[0] || a.extra[1] != b.extra[1] ? 14 : 0;
    const uint32_t differ = a.flags ^ b.flags;
    if (differ & kFlagOddNegativeScale)
        return 5;
    if (differ & kFlag18)
        return 6;
    return 1;
}

int32_t CompareDrawKeysWithStencil(const DrawStateKey& a, uint32_t stencilA, const DrawStateKey& b, uint32_t stencilB)
{
    if (const int32_t change = CompareDrawKeys(a, b))
        return change;
    if (stencilA == stencilB)
        return 0;
    return ((stencilA ^ stencilB) & 0xFu) != 0 ? 8 : 1;
}

uint64_t MakePassSortKey(const RenderNode& node, uint32_t materialSortKey, int32_t subShader, float d)
{
    const uint64_t custom = node.customValue & 0xFFFFu;
    const uint64_t firstSubMesh = node.staticBatch.firstSubMesh & 0xFFu;
    const uint64_t material = (materialSortKey >> 1) & 0xFFu;
    const uint64_t depth = (FloatBits(d) >> 22) & 0x3FFu;
    const uint64_t batch = node.staticBatch.subMeshCount != 0 ? (node.customValue & 0x3FFFu) : 0x3FFFu;
    const uint64_t sub = static_cast<uint32_t>(subShader) & 0xFFu;
    return custom | (firstSubMesh << 16) | (material << 24) | (depth << 32) | (batch << 42) | (sub << 56);
}

int32_t ChooseReplacementSubShader(int32_t materialID, const ReplacementRecord& replacement)
{
    const RenderReplacementOps* shaders = GetRenderReplacementOps();
    if (shaders == nullptr)
        return replacement.shader ? -1 : 0;
    if (replacement.shader == nullptr)
        return shaders->getActiveSubShader(materialID);
    if (replacement.tagName <= 0)
        return 0;
    // The material's own value goes before its shader's; with neither, nothing matches.
    const int32_t value = shaders->getTagValue(materialID, replacement.tagName);
    if (value <= 0)
        return -1;
    return shaders->findSubShaderWithTag(replacement.shader, replacement.tagName, value);
}

void RenderDepthPassForNodes(const RenderNodeQueue& queue, const ReplacementRecord& replacement, uint32_t flags, const Matrix4x4f& view,
    GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared)
{
    if (queue.GetNodeCount() == 0 || GetRenderMaterialOps() == nullptr)
        return;
    DepthPass& pass = *OrvixNew<DepthPass>(kMemTempJobAlloc, queue, replacement, flags, shared);
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        if (ShadowsOnly(node))
            continue;
        const float d = ViewDepth(view, node);
        for (uint32_t slot = 0; slot < node.materialCount; ++slot)
            pass.Add(static_cast<int32_t>(i), slot, d);
    }
    pass.DrawAndRelease(view, device, globals);
}

void RenderDepthPassForEntries(const dynamic_array<RenderObjectEntry>& entries, const RenderNodeQueue& queue, const ReplacementRecord& replacement,
    uint32_t flags, const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared)
{
    if (entries.empty() || GetRenderMaterialOps() == nullptr)
        return;
    DepthPass& pass = *OrvixNew<DepthPass>(kMemTempJobAlloc, queue, replacement, flags, shared);
    for (const RenderObjectEntry& entry : entries)
        pass.Add(static_cast<int32_t>(entry.nodeIndex), entry.materialSlot, entry.sortDistance, &entry);
    pass.DrawAndRelease(view, device, globals);
}

void RenderReplacementPassForNodes(const RenderNodeQueue& queue, Shader* shader, const char* tag, const Matrix4x4f& view, GfxDevice& device,
    const ShaderPropertySheet& globals, SharedRenderData* shared)
{
    ReplacementRecord replacement;
    replacement.shader = shader;
    replacement.tagName = tag ? ShaderTagNameToId(tag) : 0;
    ReplacementPass& pass = *OrvixNew<ReplacementPass>(kMemTempJobAlloc, queue, replacement, shared);
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        const float d = ViewDepth(view, node);
        for (uint32_t slot = 0; slot < node.materialCount; ++slot)
            pass.Add(static_cast<int32_t>(i), slot, d);
    }
    pass.DrawAndRelease(view, device, globals);
}

void RenderReplacementPassForEntries(const dynamic_array<RenderObjectEntry>& entries, const RenderNodeQueue& queue,
    const ReplacementRecord& replacement, const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared)
{
    ReplacementPass& pass = *OrvixNew<ReplacementPass>(kMemTempJobAlloc, queue, replacement, shared);
    for (const RenderObjectEntry& entry : entries)
        pass.Add(static_cast<int32_t>(entry.nodeIndex), entry.materialSlot, entry.sortDistance);
    pass.DrawAndRelease(view, device, globals);
}
