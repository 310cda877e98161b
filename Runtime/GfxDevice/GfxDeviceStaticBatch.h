#pragma once
// Drawing a run of sub-meshes of one statically batched mesh with one call: ranges that continue each other
// in the index buffer are merged, so a static batch costs one draw per gap instead of one per renderer.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// A sub-mesh of the batch's combined index buffer, as the mesh layer keeps it: its range, and the triangle
// list it also keeps for quadrilaterals and strips.
struct StaticBatchSubMesh
{
    int32_t primitiveType;
    uint32_t firstIndexByte;
    uint32_t indexCount;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t triangleFirstIndexByte;
    uint32_t triangleIndexCount;
};

// The draw ranges of the sub-meshes in order; quadrilaterals (without tessellation) and strips (with it)
// take their triangle lists. Returns the count written (at most count).
int32_t BuildStaticBatchRanges(const StaticBatchSubMesh* subMeshes, int32_t count, bool tessellating, DrawBuffersRange* out);

// Batch mode 1, the first renderer's world matrix, one DrawBuffers with the merged ranges, batch mode 0.
void DrawStaticBatch(GfxDevice& device, const Matrix4x4f& world, GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount,
    const StaticBatchSubMesh* subMeshes, int32_t count, VertexDeclaration* declaration, uint32_t channelMask);
