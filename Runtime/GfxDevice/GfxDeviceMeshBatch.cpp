#include "Runtime/GfxDevice/GfxDeviceMeshBatch.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

namespace
{
enum : uint32_t
{
    kMaxStaticBatchIndices = 0x60000,
    kMaxDynamicBatchMeshVertices = 300,
    kMaxDynamicBatchMeshAttributes = 900,
    kMaxDynamicBatchIndices = 32000,
    kMaxDynamicBatchVertices = 65536,
    kMaxInstancesPerJob = 64,
    kMaxJobsPerSubmission = 88,
    kMinJobVertices = 4000,
};
constexpr int32_t kMirroredTransform = 4; // transform type bit: an odd number of negative scales
// Temporary arrays up to this size live on the stack, larger ones in temporary memory.
constexpr size_t kStackBytes = 2000;

// The chunk's declaration: the requested channels the meshes have at their place in the copied vertex, a
// missing texture coordinate repeating the last one present, and the channels the device supplies on the
// default streams the chunk's draw binds after its own (normal and tangent on one, the others on the next).
VertexDeclaration* DynamicBatchDeclaration(GfxDevice& device, const MeshBatchVertices& vertices, uint32_t channels, uint32_t availableChannels)
{
    constexpr uint8_t kColor32 = 2; // the default streams' bytes, read as normalised colours
    const uint32_t defaults = channels & ~availableChannels & static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask) & 0xFFu;
    VertexChannelsInfo layout = {};
    int32_t kindStream[2] = {-1, -1};
    int32_t nextStream = 1;
    int32_t lastTexCoord = -1;
    for (int32_t c = 0; c < 8 && (1u << c) <= channels; ++c)
    {
        const bool present = (availableChannels & (1u << c)) != 0 && vertices.dimensions[c] != 0 && BatchChannelOffset(vertices.layout, c) < 256u;
        const bool texCoord = c >= 3 && c <= 6;
        if (present)
            layout.channels[c] = VertexChannelDesc{0, static_cast<uint8_t>(BatchChannelOffset(vertices.layout, c)), vertices.formats[c], vertices.dimensions[c]};
        if (texCoord && present)
            lastTexCoord = c;
        if ((channels & (1u << c)) == 0 || present)
            continue;
        if (texCoord && lastTexCoord >= 0)
            layout.channels[c] = layout.channels[lastTexCoord];
        else if (defaults & (1u << c))
        {
            int32_t& stream = kindStream[c == 1 || c == 7 ? 1 : 0];
            if (stream < 0)
                stream = nextStream++;
            const uint8_t offset = c == 1 || c == 2 ? 0 : 4;
            layout.channels[c] = VertexChannelDesc{static_cast<uint8_t>(stream), offset, kColor32, 4};
        }
    }
    return device.GetVertexDeclaration(layout);
}

// The declaration the last batch on this thread took, with everything it was built from: batches of one
// layout take it without building the layout again. A device's declarations end with it (the generation).
struct LastBatchDeclaration
{
    const GfxDevice* device = nullptr;
    uint32_t generation = 0;
    uint32_t channels = 0;
    uint32_t availableChannels = 0;
    int32_t deviceChannels = 0;
    // The channel records and the streams' channels and strides, which fix every channel's offset in the
    // batch vertex: compared as they are, without working the offsets out for each batch.
    VertexChannelDesc layoutChannels[8] = {};
    VertexStreamDesc layoutStreams[4] = {};
    uint8_t formats[8] = {};
    uint8_t dimensions[8] = {};
    bool valid = false;
    VertexDeclaration* declaration = nullptr;
};
thread_local LastBatchDeclaration t_LastBatchDeclaration;

// Layouts with the same channel records and the same channels and strides in each stream give every channel
// the same batch offset; where a stream starts in the block does not count.
bool SameLayoutShape(const VertexChannelDesc (&channelsA)[8], const VertexStreamDesc (&streamsA)[4], const VertexChannelDesc (&channelsB)[8],
    const VertexStreamDesc (&streamsB)[4])
{
    if (std::memcmp(channelsA, channelsB, sizeof(channelsA)) != 0)
        return false;
    // Mostly the records of one mesh, which agree whole.
    if (std::memcmp(streamsA, streamsB, sizeof(streamsA)) == 0)
        return true;
    for (int32_t s = 0; s < 4; ++s)
        if (streamsA[s].channelMask != streamsB[s].channelMask || streamsA[s].stride != streamsB[s].stride)
            return false;
    return true;
}

VertexDeclaration* BatchDeclaration(GfxDevice& device, const MeshBatchVertices& vertices, uint32_t channels, uint32_t availableChannels)
{
    LastBatchDeclaration& last = t_LastBatchDeclaration;
    const uint32_t generation = GetVertexDeclarationGeneration();
    const int32_t deviceChannels = GetGraphicsCaps().vertexChannelMask;
    if (last.valid && last.device == &device && last.generation == generation && last.channels == channels &&
        last.availableChannels == availableChannels && last.deviceChannels == deviceChannels &&
        SameLayoutShape(last.layoutChannels, last.layoutStreams, vertices.layout.channels, vertices.layout.streams) &&
        std::memcmp(last.formats, vertices.formats, sizeof(last.formats)) == 0 &&
        std::memcmp(last.dimensions, vertices.dimensions, sizeof(last.dimensions)) == 0)
        return last.declaration;
    VertexDeclaration* declaration = DynamicBatchDeclaration(device, vertices, channels, availableChannels);
    last.device = &device;
    last.generation = generation;
    last.channels = channels;
    last.availableChannels = availableChannels;
    last.deviceChannels = deviceChannels;
    std::memcpy(last.layoutChannels, vertices.layout.channels, sizeof(last.layoutChannels));
    std::memcpy(last.layoutStreams, vertices.layout.streams, sizeof(last.layoutStreams));
    std::memcpy(last.formats, vertices.formats, sizeof(last.formats));
    std::memcpy(last.dimensions, vertices.dimensions, sizeof(last.dimensions));
    last.declaration = declaration;
    last.valid = true;
    return declaration;
}

bool HasBatchableMesh(const MeshBatchNode& node)
{
    return node.mesh != nullptr && (node.rendererKind == kMeshBatchMeshRenderer || node.rendererKind >= kMeshBatchFirstMeshKind);
}

// Within the colour and texture-coordinate channels, every channel between the lowest and the highest
// requested one is requested too.
uint32_t ExtendRequestedChannels(uint32_t channels)
{
    const uint32_t middle = channels & 0x7Cu;
    if (middle == 0)
        return channels;
    const uint32_t low = static_cast<uint32_t>(std::countr_zero(middle));
    const uint32_t high = 31u - static_cast<uint32_t>(std::countl_zero(middle));
    return channels | (((1u << (high + 1)) - 1u) & ~((1u << low) - 1u));
}

// A strip's sub-mesh counts one index more than it holds, and a run counts three more per strip on top for
// what joins the strips.
uint32_t NodeIndexCount(const StaticBatchSubMesh& sub)
{
    return sub.indexCount + (sub.primitiveType == kPrimitiveTriangleStrip ? 1u : 0u);
}

uint32_t IndexCountWithStrip(const StaticBatchSubMesh& sub)
{
    return NodeIndexCount(sub) + (sub.primitiveType == kPrimitiveTriangleStrip ? 3u : 0u);
}

bool SameStreams(const MeshBatchStreams& a, const MeshBatchStreams& b)
{
    if (a.indexBuffer != b.indexBuffer || a.streamCount != b.streamCount || a.declaration != b.declaration || a.availableChannels != b.availableChannels)
        return false;
    for (int32_t s = 0; s < a.streamCount; ++s)
        if (a.streams[s].buffer != b.streams[s].buffer || a.streams[s].stride != b.streams[s].stride || a.streams[s].offset != b.streams[s].offset)
            return false;
    return true;
}

// The nodes of one dynamic batch share the destination layout, so their vertices can be concatenated.
bool SameBatchLayout(const MeshBatchNode& first, const MeshBatchNode& other, uint32_t channels)
{
    const MeshBatchVertices& a = first.vertices;
    const MeshBatchVertices& b = other.vertices;
    if (a.stride != b.stride || (a.channelMask & channels) != (b.channelMask & channels))
        return false;
    if (!SameLayoutShape(a.layout.channels, a.layout.streams, b.layout.channels, b.layout.streams))
        for (int32_t c = 0; c < 8; ++c)
            if (BatchChannelOffset(a.layout, c) != BatchChannelOffset(b.layout, c))
                return false;
    if (std::memcmp(a.formats, b.formats, sizeof(a.formats)) == 0 && std::memcmp(a.dimensions, b.dimensions, sizeof(a.dimensions)) == 0)
        return true;
    for (int32_t c = 2; c <= 6; ++c)
        if ((channels & (1u << c)) && (a.formats[c] != b.formats[c] || a.dimensions[c] != b.dimensions[c]))
            return false;
    return true;
}

// requested: the number of requested channels, counted once per run.
bool QualifiesWithChannelCount(const MeshBatchNode& node, uint32_t requested)
{
    const uint32_t vertices = node.subMesh.vertexCount;
    return vertices <= kMaxDynamicBatchMeshVertices && node.vertices.layout.data != nullptr &&
        vertices * requested <= kMaxDynamicBatchMeshAttributes && node.vertices.batchable;
}

uint32_t RequestedChannelCount(uint32_t channels) { return static_cast<uint32_t>(std::popcount(channels & 0xFFu)); }

bool CanStartDynamicBatch(const MeshBatchNode& node, uint32_t requested)
{
    return HasBatchableMesh(node) && !node.skinned && !node.noDynamicBatching && node.staticBatch == 0 &&
        node.subMesh.primitiveType != kPrimitiveLineStrip && NodeIndexCount(node.subMesh) < kMaxDynamicBatchIndices &&
        QualifiesWithChannelCount(node, requested);
}

// The indices one instance takes in a job: strips join earlier indexed geometry with two and keep an even
// count. The join is counted as the copy makes it: after earlier vertices and earlier indices both.
uint32_t InstanceIndexCount(int32_t primitiveType, uint32_t indexCount, bool afterEarlierIndexedVertices)
{
    if (indexCount == 0)
        return 0;
    if (primitiveType == kPrimitiveTriangleStrip)
        return ((indexCount + 1) & ~1u) + (afterEarlierIndexedVertices ? 2u : 0u);
    if (primitiveType == kPrimitiveQuads)
        return indexCount / 4 * 6;
    return indexCount;
}

// The indices a node brings to a batch. An instance without vertices adds none, in the count and the copy
// alike: its indices (a malformed sub-mesh's) could only name another instance's vertices, and a job of such
// instances, given no vertex pointer, writes nothing, so counting them would draw what the chunk held.
uint32_t BatchedIndexCount(const MeshBatchNode& node) { return node.indices && node.subMesh.vertexCount != 0 ? node.subMesh.indexCount : 0; }

struct BatchInstance
{
    Matrix4x4f world;
    DynamicBatchVertexData layout;
    const uint8_t* source; // the instance's first vertex; null for a mesh of several streams
    const uint16_t* indices;
    uint32_t indexCount;
    uint32_t firstVertex;
    uint32_t vertexCount;
};

static_assert(std::is_trivially_copyable_v<Matrix4x4f> && std::is_trivially_copyable_v<DynamicBatchVertexData>, "instances are copied as blocks");

struct BatchJob
{
    uint32_t firstInstance;
    uint32_t instanceCount;
    uint32_t vertexCount;
    uint32_t indexCount;
};

// One submission's records, read by its jobs on job threads and freed by the release function after the last.
struct BatchSubmission
{
    int32_t primitiveType;
    uint32_t availableChannels;
    uint32_t stride;
    BatchJob jobs[kMaxJobsPerSubmission];
    DynamicVBOJobData data[kMaxJobsPerSubmission];
    BatchInstance* instances;
};

void RunBatchJob(void* argument)
{
    DynamicVBOJobData* data = static_cast<DynamicVBOJobData*>(argument);
    BatchSubmission* submission =
        reinterpret_cast<BatchSubmission*>(reinterpret_cast<uint8_t*>(data - data->padding) - offsetof(BatchSubmission, data));
    const BatchJob& job = submission->jobs[data->padding];
    // Without a chunk there is nowhere to write.
    uint8_t* vertexOut = static_cast<uint8_t*>(data->vertices);
    uint16_t* indexOut = data->indices;
    if (vertexOut == nullptr)
        return;
    const bool strip = submission->primitiveType == kPrimitiveTriangleStrip;
    const bool quads = submission->primitiveType == kPrimitiveQuads;
    QuadIndexScratch expanded;
    uint32_t written = 0;
    // The meshes of a batch share one layout: the kernel is chosen again only where its normal or tangent
    // place differs from the instance before.
    uint16_t chosenNormal = 0, chosenTangent = 0;
    uint32_t head = 0;
    TransformVerticesKernel kernel = nullptr;
    bool chosen = false;
    for (uint32_t i = 0; i < job.instanceCount; ++i)
    {
        const BatchInstance& instance = submission->instances[job.firstInstance + i];
        if (indexOut != nullptr && instance.indices != nullptr && instance.indexCount != 0)
        {
            const uint16_t* indices = instance.indices;
            uint32_t count = instance.indexCount;
            if (quads)
            {
                uint16_t* triangles = expanded.Take(count / 4 * 6);
                count = ExpandQuadIndices(triangles, indices, count);
                indices = triangles;
            }
            indexOut += CopyIndicesRebased(indexOut, indices, count, instance.firstVertex, written, strip, indexOut != data->indices);
        }
        uint8_t* destination = vertexOut + static_cast<size_t>(written) * submission->stride;
        // A mesh of several streams has no batch vertices of its own: they are gathered where they go.
        const uint8_t* source = instance.source;
        if (source == nullptr && instance.vertexCount != 0 && !BatchVerticesInterleaved(instance.layout) &&
            GatherBatchVertices(destination, instance.layout, instance.firstVertex, instance.vertexCount))
            source = destination;
        const uint16_t normal = BatchChannelOffset(instance.layout, 1), tangent = BatchChannelOffset(instance.layout, 7);
        if (!chosen || normal != chosenNormal || tangent != chosenTangent)
        {
            kernel = SelectBatchVertexKernel(instance.layout, submission->availableChannels, submission->stride, head);
            chosenNormal = normal;
            chosenTangent = tangent;
            chosen = true;
        }
        if (kernel && instance.vertexCount != 0 && source != nullptr && source != destination)
            RunBatchVertexKernel(kernel, head, destination, instance.world, source, instance.vertexCount, submission->stride);
        else
            TransformBatchVertices(destination, instance.world, instance.layout, source, instance.vertexCount, submission->availableChannels,
                submission->stride);
        written += instance.vertexCount;
    }
}

void ReleaseBatchSubmission(void* userData)
{
    BatchSubmission* submission = static_cast<BatchSubmission*>(userData);
    // The instances live in the record's block.
    OrvixDelete(submission, kMemTempJobAlloc);
}

// The geometry of an instanced draw from the node's streams and sub-mesh.
struct InstancedRun
{
    const MeshBatchNode* nodes;
    const InstancingNode* instancingNodes;
    uint32_t channels;
    const MeshBatchCallbacks* callbacks;
};

bool InstancedGeometryOfNode(void* user, const InstancingNode& node, int32_t, InstancedGeometry& out)
{
    const InstancedRun& run = *static_cast<const InstancedRun*>(user);
    const MeshBatchNode& source = run.nodes[&node - run.instancingNodes];
    MeshBatchStreams streams;
    if (!run.callbacks->prepareStreams(run.callbacks->user, source, run.channels, streams))
        return false;
    out.indexBuffer = streams.indexBuffer;
    out.streamCount = std::min<int32_t>(streams.streamCount, 4);
    std::copy(streams.streams, streams.streams + out.streamCount, out.streams);
    out.range = DrawBuffersRange{source.subMesh.primitiveType, source.subMesh.firstIndexByte, source.subMesh.indexCount, 0, source.subMesh.firstVertex,
        source.subMesh.vertexCount, 1, 0};
    out.declaration = streams.declaration;
    out.channelMask = run.channels;
    return true;
}

void DrawInstancedRun(GfxDevice& device, const MeshBatchNode* nodes, int32_t count, uint32_t channels, const InstancingProps& props,
    const MeshBatchCallbacks& callbacks)
{
    const size_t n = static_cast<size_t>(count);
    ScratchArray<InstancingNode, kStackBytes / sizeof(InstancingNode)> nodeScratch;
    ScratchArray<InstancingListEntry, kStackBytes / sizeof(InstancingListEntry)> entryScratch;
    InstancingNode* instancingNodes = nodeScratch.Take(n, n * sizeof(InstancingNode) <= kStackBytes);
    InstancingListEntry* entries = entryScratch.Take(n, n * sizeof(InstancingListEntry) <= kStackBytes);
    for (int32_t i = 0; i < count; ++i)
    {
        const MeshBatchNode& node = nodes[i];
        instancingNodes[i] = InstancingNode{node.world, node.transformFlags, node.sheet, node.meshKey, node.secondKey, node.lodFade, ColorRGBA(1, 1, 1, 1), 0, 0};
        entries[i] = InstancingListEntry{i, node.subMeshIndex};
    }
    InstancedRun run = {nodes, instancingNodes, channels, &callbacks};
    DrawInstancedNodes(device, props, instancingNodes, entries, count, &InstancedGeometryOfNode, &run);
}

void DrawNodeAlone(GfxDevice& device, const MeshBatchNode& node, const MeshBatchCallbacks& callbacks)
{
    device.SetWorldMatrixAndType(node.world, node.transformType);
    if (callbacks.drawNode)
        callbacks.drawNode(callbacks.user, node);
}
} // namespace

bool MeshQualifiesForDynamicBatching(const MeshBatchNode& node, uint32_t channels)
{
    return QualifiesWithChannelCount(node, RequestedChannelCount(channels));
}

void DrawMeshBatch(GfxDevice& device, const MeshBatchNode* nodes, int32_t count, uint32_t channels, bool dynamicBatching,
    const InstancingProps* instancing, const MeshBatchCallbacks& callbacks)
{
    if (count <= 0 || nodes == nullptr)
        return;
    if (instancing && instancing->maxInstances > 0)
    {
        DrawInstancedRun(device, nodes, count, channels, *instancing, callbacks);
        return;
    }
    if (nodes[0].sheet)
        device.SetShaderPropertiesShared(*nodes[0].sheet);
    channels = ExtendRequestedChannels(channels);
    const uint32_t requested = RequestedChannelCount(channels);
    ScratchArray<StaticBatchSubMesh, kStackBytes / sizeof(StaticBatchSubMesh)> subMeshScratch;
    for (int32_t i = 0; i < count;)
    {
        const MeshBatchNode& node = nodes[i];
        if (!HasBatchableMesh(node))
        {
            DrawNodeAlone(device, node, callbacks);
            ++i;
            continue;
        }
        MeshBatchStreams streams;
        if (!callbacks.prepareStreams || !callbacks.prepareStreams(callbacks.user, node, channels, streams))
        {
            ++i;
            continue;
        }
        const int32_t primitive = node.subMesh.primitiveType;
        if (node.staticBatch != 0)
        {
            // Room for every node left in the run, the most the static batch can take.
            const size_t most = static_cast<size_t>(count - i);
            StaticBatchSubMesh* subMeshes = subMeshScratch.Take(most, most * sizeof(StaticBatchSubMesh) <= kStackBytes);
            int32_t taken = 0;
            subMeshes[taken++] = node.subMesh;
            uint32_t indices = IndexCountWithStrip(node.subMesh);
            int32_t end = i + 1;
            for (; end < count; ++end)
            {
                const MeshBatchNode& next = nodes[end];
                if (next.staticBatch != node.staticBatch || !HasBatchableMesh(next) || next.subMesh.primitiveType != primitive ||
                    indices + IndexCountWithStrip(next.subMesh) > kMaxStaticBatchIndices)
                    break;
                MeshBatchStreams nextStreams;
                if (!callbacks.prepareStreams(callbacks.user, next, channels, nextStreams) || !SameStreams(streams, nextStreams))
                    break;
                indices += IndexCountWithStrip(next.subMesh);
                subMeshes[taken++] = next.subMesh;
            }
            DrawStaticBatch(device, node.world, streams.indexBuffer, streams.streams, streams.streamCount, subMeshes, taken, streams.declaration,
                channels);
            i = end;
            continue;
        }
        if (dynamicBatching && CanStartDynamicBatch(node, requested))
        {
            uint32_t vertices = node.subMesh.vertexCount;
            uint32_t indices = IndexCountWithStrip(node.subMesh);
            int32_t end = i + 1;
            for (; end < count; ++end)
            {
                const MeshBatchNode& next = nodes[end];
                // One chunk draws with one winding: a node that mirrors otherwise than the first starts its own.
                if (!CanStartDynamicBatch(next, requested) || next.rendererKind != node.rendererKind || next.subMesh.primitiveType != primitive ||
                    ((next.transformType ^ node.transformType) & kMirroredTransform) != 0 ||
                    vertices + next.subMesh.vertexCount >= kMaxDynamicBatchVertices ||
                    indices + IndexCountWithStrip(next.subMesh) > kMaxDynamicBatchIndices || !SameBatchLayout(node, next, channels))
                    break;
                vertices += next.subMesh.vertexCount;
                indices += IndexCountWithStrip(next.subMesh);
            }
            if (end - i >= 2)
            {
                DrawDynamicBatchJobs(device, nodes + i, end - i, channels, node.vertices.channelMask & channels, primitive);
                i = end;
                continue;
            }
        }
        DrawNodeAlone(device, node, callbacks);
        ++i;
    }
}

void DrawDynamicBatchJobs(GfxDevice& device, const MeshBatchNode* nodes, int32_t count, uint32_t channels, uint32_t availableChannels,
    int32_t primitiveType)
{
    if (count <= 0)
        return;
    device.SetBatchMode(2);
    VertexDeclaration* declaration = BatchDeclaration(device, nodes[0].vertices, channels, availableChannels);
    const uint32_t stride = nodes[0].vertices.stride;
    const int32_t workers = std::max<int32_t>(1, GetJobQueueWorkerCount());
    // Without workers (or with one) the whole budget, without dividing for it.
    const uint32_t budget =
        workers == 1 ? uint32_t(kMaxDynamicBatchIndices) : std::max<uint32_t>(kMinJobVertices, kMaxDynamicBatchIndices / static_cast<uint32_t>(workers));
    const int32_t chunkPrimitive = primitiveType == kPrimitiveQuads ? kPrimitiveTriangles : primitiveType;

    // The meshes held while their vertices are copied, at most one per node: up to 2,000 bytes on the
    // stack, more in temporary memory.
    ScratchArray<SharedMeshData*, kStackBytes / sizeof(SharedMeshData*)> heldScratch;
    const size_t most = static_cast<size_t>(count);
    SharedMeshData** held = heldScratch.Take(most, most * sizeof(SharedMeshData*) <= kStackBytes);
    uint32_t heldCount = 0;
    const SharedMeshData* previous = nullptr;
    // A run no submission limit can split (at most a job per node and fewer indices than a submission holds,
    // strips counted at their most) goes into one submission whole.
    bool oneSubmission = count <= static_cast<int32_t>(kMaxJobsPerSubmission);
    uint64_t indexBound = 0;
    for (int32_t i = 0; oneSubmission && i < count; ++i)
    {
        indexBound += InstanceIndexCount(primitiveType, BatchedIndexCount(nodes[i]), true);
        oneSubmission = indexBound < kMaxDynamicBatchIndices;
    }
    int32_t next = 0;
    while (next < count)
    {
        // One block holds the record and its instances. Its job tables are written as far as it uses them,
        // so they are not cleared first: a batch of a few meshes would clear kilobytes for a few records.
        const size_t capacity = std::min<size_t>(static_cast<size_t>(count - next), size_t(kMaxJobsPerSubmission) * kMaxInstancesPerJob);
        static_assert(sizeof(BatchSubmission) % alignof(BatchInstance) == 0, "the instances follow the record");
        uint8_t* block = static_cast<uint8_t*>(
            ORVIX_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(BatchSubmission) + sizeof(BatchInstance) * capacity, alignof(BatchSubmission)));
        BatchSubmission* submission = new (block) BatchSubmission;
        // Such a run's nodes all become instances of this submission: their meshes are held before anything
        // is written to its fresh records, which each hold (an atomic step) would otherwise wait for. Only the
        // first submission holds them, and holds them all: should the split ever part the run after all, a
        // second pass would hold every mesh again, past the room for one per node.
        if (oneSubmission && next == 0)
            for (int32_t i = 0; i < count; ++i)
                if (nodes[i].mesh != previous)
                {
                    RetainSharedMeshData(nodes[i].mesh);
                    held[heldCount++] = nodes[i].mesh;
                    previous = nodes[i].mesh;
                }
        submission->primitiveType = primitiveType;
        submission->availableChannels = availableChannels;
        submission->stride = stride;
        submission->instances = reinterpret_cast<BatchInstance*>(block + sizeof(BatchSubmission));
        // The fresh block's lines this submission writes first are asked for now: the atomic steps ahead (the
        // chunk's number among them) wait for every write still on its way to the cache.
        __builtin_prefetch(&submission->data[0], 1);
        {
            const uint8_t* first = reinterpret_cast<const uint8_t*>(submission->instances);
            const uint8_t* end = first + sizeof(BatchInstance) * std::min<size_t>(capacity, 4);
            for (const uint8_t* line = first; line < end; line += 64)
                __builtin_prefetch(line, 1);
        }
        uint32_t jobs = 0, instances = 0, submissionIndices = 0;
        bool jobOpen = false;
        for (; next < count && instances < capacity; ++next)
        {
            const MeshBatchNode& node = nodes[next];
            BatchJob* job = jobOpen ? &submission->jobs[jobs - 1] : nullptr;
            const bool joins = job && job->vertexCount != 0 && job->indexCount != 0;
            const uint32_t sourceIndices = BatchedIndexCount(node);
            const uint32_t indexCount = InstanceIndexCount(primitiveType, sourceIndices, joins);
            // Only a node joining an open job ends the submission: a job just closed leaves the next node a
            // job of its own in this submission.
            if (jobOpen && submissionIndices + indexCount >= kMaxDynamicBatchIndices)
                break;
            if (!jobOpen)
            {
                if (jobs == kMaxJobsPerSubmission)
                    break;
                job = &submission->jobs[jobs++];
                *job = BatchJob{instances, 0, 0, 0};
                jobOpen = true;
            }
            if (!oneSubmission && node.mesh != previous)
            {
                RetainSharedMeshData(node.mesh);
                held[heldCount++] = node.mesh;
                previous = node.mesh;
            }
            const uint8_t* source = BatchVerticesInterleaved(node.vertices.layout)
                ? BatchStreamVertices(node.vertices.layout, 0, node.subMesh.firstVertex, node.subMesh.vertexCount)
                : nullptr;
            // Copied as blocks: built member by member, the matrix and the byte-wide layout fields cost more
            // than the vertices of a small mesh.
            BatchInstance& instance = submission->instances[instances++];
            std::memcpy(&instance.world, &node.world, sizeof(instance.world));
            std::memcpy(&instance.layout, &node.vertices.layout, sizeof(instance.layout));
            instance.source = source;
            instance.indices = node.indices;
            instance.indexCount = sourceIndices;
            instance.firstVertex = node.subMesh.firstVertex;
            instance.vertexCount = node.subMesh.vertexCount;
            ++job->instanceCount;
            job->vertexCount += node.subMesh.vertexCount;
            job->indexCount += indexCount;
            submissionIndices += indexCount;
            if (job->instanceCount == kMaxInstancesPerJob || job->vertexCount >= budget)
                jobOpen = false;
        }
        // The draw records are made before the jobs run: the release function may free the submission
        // as soon as they are scheduled.
        // A job with nothing to draw (no vertices or no indices) gets no range: the device would issue an
        // empty draw for it, the threaded buffer drops the whole draw when its first range has no vertices,
        // and a chunk without indices would draw its vertices as a plain list, which the nodes alone never
        // draw.
        DynamicVBODrawRange draws[kMaxJobsPerSubmission];
        uint32_t firstVertex = 0, firstIndex = 0, drawCount = 0;
        for (uint32_t j = 0; j < jobs; ++j)
        {
            const BatchJob& job = submission->jobs[j];
            submission->data[j] = DynamicVBOJobData{nullptr, nullptr, job.vertexCount, job.indexCount, stride, j};
            if (job.vertexCount != 0 && job.indexCount != 0)
                draws[drawCount++] = DynamicVBODrawRange{stride, firstVertex * stride, job.vertexCount, firstIndex * 2u, job.indexCount};
            firstVertex += job.vertexCount;
            firstIndex += job.indexCount;
        }
        DynamicVBOChunkHandle chunk;
        device.ScheduleDynamicVBOGeometryJobs(&RunBatchJob, &ReleaseBatchSubmission, submission, submission->data, static_cast<int32_t>(jobs),
            chunkPrimitive, &chunk);
        // The chunk is released before it is drawn; through the client the render thread does this.
        device.FinishDynamicVBOJob();
        // The vertices are in world space, but a mirroring world turned their winding over on the way: the
        // chunk culls as its nodes would alone.
        device.SetWorldMatrixAndType(Matrix4x4f::identity, nodes[0].transformType & kMirroredTransform);
        // Only a granted chunk is drawn, and granting it made the buffer: a device without one is not asked
        // to make it again for nothing.
        // No ranges would draw the whole chunk: a chunk with nothing to draw is not drawn at all.
        if ((chunk.chunk >= 0 || chunk.vertices) && drawCount != 0)
            if (DynamicVBO* vbo = device.GetDynamicVBO())
                vbo->DrawChunk(chunk, channels, availableChannels, declaration, draws, static_cast<int32_t>(drawCount));
    }
    device.SetBatchMode(0);
    for (uint32_t i = 0; i < heldCount; ++i)
        device.ReleaseSharedMeshData(held[i]);
}
