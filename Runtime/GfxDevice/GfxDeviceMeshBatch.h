#pragma once
// The mesh renderer's batched draw: a run of nodes that share one pass is drawn instanced, as static-batch
// ranges, as dynamic batches transformed on job threads into one dynamic-VBO chunk, or node by node. The
// mesh layer describes each node with the records below; the device layer never sees its meshes.
#include <cstdint>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GfxDeviceStaticBatch.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/utilities/VertexKernels.h"

class GfxDevice;
class ShaderPropertySheet;

// Renderer kinds: mesh renderers, and kinds from 11 up, take part when they have a mesh.
enum : uint32_t
{
    kMeshBatchMeshRenderer = 0,
    kMeshBatchFirstMeshKind = 11,
};

// The vertices dynamic batching transforms: each vertex as its streams one after another, its per-channel
// element formats, and the declaration of the mesh's own layout.
struct MeshBatchVertices
{
    DynamicBatchVertexData layout; // the mesh's vertex block
    uint32_t stride;               // of the batch's vertex: every stream's together
    uint32_t channelMask;
    uint8_t formats[8];
    uint8_t dimensions[8];
    bool batchable; // the vertex data's batchable-layout flag
    VertexDeclaration* declaration;
};

struct MeshBatchNode
{
    Matrix4x4f world;
    int32_t transformType;
    uint32_t transformFlags; // bit 2 mirrored
    uint32_t rendererKind;
    SharedMeshData* mesh; // null: no mesh, drawn alone
    bool skinned;
    bool noDynamicBatching;
    int32_t staticBatch; // 0: not statically batched
    StaticBatchSubMesh subMesh; // the node's sub-mesh, its index already clamped to the mesh's last
    int32_t subMeshIndex;       // that index: instanced draws of one mesh split where it changes
    const uint16_t* indices;    // the sub-mesh's indices in memory, for dynamic batching (null: none)
    MeshBatchVertices vertices;
    const ShaderPropertySheet* sheet;
    uint32_t meshKey;
    uint32_t secondKey;
    float lodFade;
};

// The streams of a node's mesh for the requested channels.
struct MeshBatchStreams
{
    GfxBuffer* indexBuffer = nullptr;
    VertexStreamSource streams[4] = {};
    int32_t streamCount = 0;
    VertexDeclaration* declaration = nullptr;
    uint32_t availableChannels = 0;
};

struct MeshBatchCallbacks
{
    void* user;
    // False skips the node.
    bool (*prepareStreams)(void* user, const MeshBatchNode& node, uint32_t channels, MeshBatchStreams& out);
    // The renderer's own draw of the node; the world matrix is set before.
    void (*drawNode)(void* user, const MeshBatchNode& node);
};

// instancing: the pass's instancing properties, or null (or maxInstances 0) when the run is not instanced.
void DrawMeshBatch(GfxDevice& device, const MeshBatchNode* nodes, int32_t count, uint32_t channels, bool dynamicBatching,
    const InstancingProps* instancing, const MeshBatchCallbacks& callbacks);

// Transforms nodes (all of one layout and one mirroring) on job threads into one chunk per submission and
// draws it with the first node's mirroring.
void DrawDynamicBatchJobs(GfxDevice& device, const MeshBatchNode* nodes, int32_t count, uint32_t channels, uint32_t availableChannels,
    int32_t primitiveType);

// Whether a node's mesh may be transformed into a dynamic batch on its own terms.
bool MeshQualifiesForDynamicBatching(const MeshBatchNode& node, uint32_t channels);

// Copies vertices firstVertex .. firstVertex + vertexCount - 1 of every stream into destination as batch
// vertices; false when a stream's vertices are not all inside the block.
bool GatherBatchVertices(uint8_t* destination, const DynamicBatchVertexData& vertices, uint32_t firstVertex, uint32_t vertexCount);
// Positions as points, normal and tangent (when available) as directions, every other byte copied. source is
// the batch vertices, or destination itself when they were gathered there.
void TransformBatchVertices(uint8_t* destination, const Matrix4x4f& world, const DynamicBatchVertexData& vertices, const uint8_t* source,
    uint32_t vertexCount, uint32_t availableChannels, uint32_t stride);
// The packed kernel TransformBatchVertices runs for the layout, which depends on the normal and tangent
// offsets, the available channels and the stride alone; null for the channel-by-channel path. head: where
// the bytes after the position (and normal) start.
TransformVerticesKernel SelectBatchVertexKernel(const DynamicBatchVertexData& vertices, uint32_t availableChannels, uint32_t stride, uint32_t& head);
inline void RunBatchVertexKernel(TransformVerticesKernel kernel, uint32_t head, uint8_t* destination, const Matrix4x4f& world, const uint8_t* source,
    uint32_t vertexCount, uint32_t stride)
{
    const uint8_t* tangents = stride >= 16 ? source + (stride - 16) : nullptr;
    kernel(source, source + static_cast<size_t>(vertexCount) * stride, source + head, world, destination, stride, tangents);
}
