#include "Runtime/Cameras/MeshNodeBatch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceMeshBatch.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderData.h"

namespace
{
// One node as the device reads it, with what the callbacks need to reach the render node again.
struct MeshNodeRecord
{
    const RenderNode* node;
    const MeshRenderData* data;
    int32_t subset;
    bool bound;
    MeshDrawBinding binding;
};

struct MeshNodeRun
{
    const MeshBatchNode* nodes;
    const MeshNodeRecord* records;
    GfxDevice* device;
};

bool PrepareMeshNodeStreams(void* user, const MeshBatchNode& node, uint32_t, MeshBatchStreams& out)
{
    const MeshNodeRun& run = *static_cast<const MeshNodeRun*>(user);
    const MeshNodeRecord& record = run.records[&node - run.nodes];
    if (!record.bound)
        return false;
    out = MeshBatchStreams();
    out.indexBuffer = record.binding.indexBuffer;
    out.streamCount = static_cast<int32_t>(std::min<uint32_t>(record.binding.streamCount, 4));
    for (int32_t s = 0; s < out.streamCount; ++s)
        out.streams[s] = VertexStreamSource{record.binding.streams[s].buffer, record.binding.streams[s].stride, 0};
    out.declaration = record.binding.declaration;
    out.availableChannels = record.data->sharedData->vertexData.GetChannelMask();
    return true;
}

void DrawMeshNodeAlone(void* user, const MeshBatchNode& node)
{
    const MeshNodeRun& run = *static_cast<const MeshNodeRun*>(user);
    const MeshNodeRecord& record = run.records[&node - run.nodes];
    DrawMeshNode(*record.node, record.subset, *run.device);
}

// The vertices a dynamic batch copies: a mesh with CPU vertices and its indices in memory, its streams
// concatenated into one vertex of the chunk.
void DescribeVertices(const SharedMeshData& mesh, const MeshDrawBinding& binding, MeshBatchVertices& out)
{
    const VertexData& data = mesh.vertexData;
    out.layout = GetDynamicBatchVertexData(data, data.GetVertexCount());
    out.stride = BatchVertexSize(out.layout);
    out.channelMask = data.GetChannelMask();
    out.batchable = data.IsFloatLayout() && data.GetData() != nullptr && mesh.GetIndexCount() != 0;
    out.declaration = binding.declaration;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        out.formats[c] = data.GetChannel(c).format;
        out.dimensions[c] = data.GetChannel(c).dimension;
    }
}

// Every field is written: a run describes each of its nodes, and clearing the record first costs as much as
// filling it. vertices, when given, already describes this mesh with this binding's declaration.
void DescribeNode(const RenderNode& node, SharedMeshData& mesh, int32_t subset, const MeshDrawBinding& binding, const MeshBatchVertices* vertices,
    MeshBatchNode& out)
{
    out.world = node.worldMatrix;
    out.transformType = static_cast<int32_t>(node.transformKind);
    out.transformFlags = node.transformKind;
    out.rendererKind = kMeshBatchMeshRenderer;
    out.mesh = &mesh;
    // The combined mesh of a static batch names the batch.
    out.staticBatch = node.staticBatch.subMeshCount != 0 ? static_cast<int32_t>(node.customValue) : 0;
    const uint32_t count = static_cast<uint32_t>(mesh.subMeshes.size());
    out.subMeshIndex = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(subset), count - 1));
    const SubMesh& sub = mesh.subMeshes[static_cast<size_t>(out.subMeshIndex)];
    out.subMesh = StaticBatchSubMesh{sub.topology, sub.firstByte, sub.indexCount, sub.firstVertex, sub.vertexCount, sub.triangulatedFirstByte,
        sub.triangulatedIndexCount};
    out.indices = sub.firstByte / 2 + sub.indexCount <= mesh.GetIndexCount() ? mesh.GetIndices() + sub.firstByte / 2 : nullptr;
    if (vertices)
        out.vertices = *vertices;
    else
        DescribeVertices(mesh, binding, out.vertices);
    if (out.indices == nullptr)
        out.vertices.batchable = false;
    out.skinned = false;
    out.noDynamicBatching = false;
    out.sheet = node.propertySheet;
    out.meshKey = node.customValue;
    out.secondKey = 0;
    out.lodFade = node.lodFade;
}

// The binding follows from the record's mesh, buffers and replacement stream and the channels alone. A
// second mesh may not fit the binding, which each renderer reports: those records bind their own.
bool SameStreamsSource(const MeshRenderData& a, const MeshRenderData& b)
{
    return a.sharedData == b.sharedData && a.buffers == b.buffers && a.additionalBuffers == nullptr && b.additionalBuffers == nullptr &&
        a.stream0Replacement == b.stream0Replacement && a.extraBuffer == b.extraBuffer;
}

// The binding a run on this thread made last, by the version of the buffers it was made from: runs of one
// mesh bind alike without their streams and declaration being looked up again. Only a mesh's own streams
// are kept (no second mesh, no replacement or extra buffer, no default streams, which the device may
// replace).
struct LastRunBinding
{
    const GfxDevice* device = nullptr;
    const SharedMeshData* mesh = nullptr;
    uint64_t version = 0;
    uint32_t channels = 0;
    uint32_t meshChannels = 0;
    uint32_t vertexCount = 0;
    uint32_t generation = 0;
    bool valid = false;
    MeshDrawBinding binding;
    // The vertex description a run made with this binding, for the vertex bytes and index count it read:
    // the next run of the mesh takes it over instead of describing every channel again.
    bool described = false;
    const uint8_t* vertexBytes = nullptr;
    uint32_t indexCount = 0;
    MeshBatchVertices vertices;
};

bool OwnStreamsOnly(const MeshRenderData& data)
{
    return data.buffers && data.sharedData && !data.additionalBuffers && !data.additionalSharedData && !data.stream0Replacement && !data.extraBuffer;
}

// kept: whether the binding is the one last keeps (found there or just stored).
bool BindRunMesh(const MeshRenderData& data, uint32_t channels, MeshDrawBinding& binding, LastRunBinding& last, bool& kept)
{
    kept = false;
    const GfxDevice* device = GetGfxDevicePtr();
    const bool keyed = device && OwnStreamsOnly(data);
    if (keyed && last.valid && last.device == device && last.mesh == data.sharedData && last.version == data.buffers->version &&
        last.channels == channels && last.meshChannels == data.sharedData->vertexData.GetChannelMask() &&
        last.vertexCount == data.sharedData->vertexData.GetVertexCount() && last.generation == GetVertexDeclarationGeneration())
    {
        binding = last.binding;
        kept = true;
        return true;
    }
    const bool bound = MeshRenderDataGetStreams(data, channels, binding) && binding.declaration != nullptr;
    if (!keyed || !bound)
        return bound;
    last.described = false;
    uint32_t own = 0;
    while (own < kMaxVertexStreams && data.buffers->streams[own].buffer)
        ++own;
    last.valid = binding.streamCount == own;
    if (last.valid)
    {
        last.device = device;
        last.mesh = data.sharedData;
        last.version = data.buffers->version;
        last.channels = channels;
        last.meshChannels = data.sharedData->vertexData.GetChannelMask();
        last.vertexCount = data.sharedData->vertexData.GetVertexCount();
        last.generation = GetVertexDeclarationGeneration();
        last.binding = binding;
        kept = true;
    }
    return true;
}

void DrawRun(GfxDevice& device, const RenderNodeQueue& queue, const RenderNodeDrawEntry* entries, int32_t count, bool dynamicBatching,
    const InstancingProps* instancing, std::vector<MeshBatchNode>& nodes, std::vector<MeshNodeRecord>& records, LastRunBinding& lastBinding)
{
    // Every element is written below: the storage is only sized.
    nodes.resize(static_cast<size_t>(count));
    records.resize(static_cast<size_t>(count));
    uint32_t channels = 0;
    // Nodes of a run mostly draw one mesh: a node like the one before takes its binding and vertex description.
    int32_t previous = -1;
    uint32_t previousChannels = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = queue.GetNode(entries[i].nodeIndex);
        MeshNodeRecord& record = records[static_cast<size_t>(i)];
        record.node = &node;
        record.data = static_cast<const MeshRenderData*>(node.customData);
        record.subset = static_cast<int32_t>(entries[i].subset);
        record.bound = false;
        if (record.data == nullptr || record.data->sharedData == nullptr || record.data->sharedData->subMeshes.empty())
        {
            // Nothing to draw: the device draws it alone, and the single draw refuses it.
            nodes[static_cast<size_t>(i)] = MeshBatchNode();
            nodes[static_cast<size_t>(i)].world = node.worldMatrix;
            continue;
        }
        SharedMeshData& mesh = *record.data->sharedData;
        const uint32_t nodeChannels = MeshNodeChannels(mesh.vertexData.GetChannelMask());
        if (channels == 0)
            channels = nodeChannels;
        const MeshNodeRecord* like = previous >= 0 && previousChannels == nodeChannels && SameStreamsSource(*records[static_cast<size_t>(previous)].data, *record.data)
                                         ? &records[static_cast<size_t>(previous)]
                                         : nullptr;
        bool kept = false;
        if (like)
        {
            record.bound = like->bound;
            record.binding = like->binding;
        }
        else
            // Preparation uploaded the mesh: the vertices described below are the ones its buffers hold.
            record.bound = BindRunMesh(*record.data, nodeChannels, record.binding, lastBinding, kept);
        // A node without indices in memory left its description unbatchable: that one is not taken over.
        const MeshBatchNode* likeNode = like && nodes[static_cast<size_t>(previous)].indices ? &nodes[static_cast<size_t>(previous)] : nullptr;
        const MeshBatchVertices* described = likeNode ? &likeNode->vertices : nullptr;
        const bool takenOver = kept && lastBinding.described && lastBinding.vertexBytes == mesh.vertexData.GetData() &&
            lastBinding.indexCount == mesh.GetIndexCount();
        if (takenOver)
            described = &lastBinding.vertices;
        MeshBatchNode& out = nodes[static_cast<size_t>(i)];
        DescribeNode(node, mesh, record.subset, record.binding, described, out);
        if (kept && !takenOver && out.indices)
        {
            lastBinding.vertices = out.vertices;
            lastBinding.vertexBytes = mesh.vertexData.GetData();
            lastBinding.indexCount = mesh.GetIndexCount();
            lastBinding.described = true;
        }
        previous = i;
        previousChannels = nodeChannels;
    }
    MeshNodeRun run = {nodes.data(), records.data(), &device};
    const MeshBatchCallbacks callbacks = {&run, &PrepareMeshNodeStreams, &DrawMeshNodeAlone};
    DrawMeshBatch(device, nodes.data(), count, channels, dynamicBatching, instancing, callbacks);
}
} // namespace

namespace
{
// The runs' descriptions, kept from run to run on each thread so that batches stop allocating once the
// largest has been drawn; a batch drawn while one is being drawn takes storage of its own.
struct MeshRunStorage
{
    std::vector<MeshBatchNode> nodes;
    std::vector<MeshNodeRecord> records;
    LastRunBinding binding;
    bool inUse = false;
};
thread_local MeshRunStorage t_RunStorage;

struct MeshRunStorageUse
{
    // Made only for a batch drawn inside another: every other batch would build and drop it for nothing.
    std::optional<MeshRunStorage> own;
    MeshRunStorage& storage;
    MeshRunStorageUse() : storage(t_RunStorage.inUse ? own.emplace() : t_RunStorage) { storage.inUse = true; }
    ~MeshRunStorageUse() { storage.inUse = false; }
    MeshRunStorageUse(const MeshRunStorageUse&) = delete;
    MeshRunStorageUse& operator=(const MeshRunStorageUse&) = delete;
};
} // namespace

void DrawMeshNodeBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device)
{
    const RenderNodeDrawEntry* const entries = batch.entries;
    const int32_t count = batch.count;
    const bool dynamicBatching = batch.dynamicBatching;
    const InstancingProps* const instancing = batch.instancing;
    MeshRunStorageUse use;
    std::vector<MeshBatchNode>& nodes = use.storage.nodes;
    std::vector<MeshNodeRecord>& records = use.storage.records;
    // Instance arrays carry each node's own values: one run.
    if (instancing && instancing->maxInstances > 0)
    {
        DrawRun(device, queue, entries, count, dynamicBatching, instancing, nodes, records, use.storage.binding);
        return;
    }
    // The device applies the first node's own values to the whole run: nodes with values of their own draw
    // in runs of one sheet.
    for (int32_t begin = 0; begin < count;)
    {
        const ShaderPropertySheet* sheet = queue.GetNode(entries[begin].nodeIndex).propertySheet;
        int32_t end = begin + 1;
        while (end < count && queue.GetNode(entries[end].nodeIndex).propertySheet == sheet)
            ++end;
        DrawRun(device, queue, entries + begin, end - begin, dynamicBatching, nullptr, nodes, records, use.storage.binding);
        begin = end;
    }
}
