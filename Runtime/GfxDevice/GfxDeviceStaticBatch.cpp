/*
 * Draws a run of static-batch sub-meshes under one world matrix with a single DrawBuffers call.
 * BuildStaticBatchRanges first joins neighbours whose indices follow on directly, so the call may
 * carry fewer ranges than there are sub-meshes. Only adjacent entries are compared, so the order
 * of the run decides how much is joined.
 */
#include "Runtime/GfxDevice/GfxDeviceStaticBatch.h"

#include <algorithm>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/GfxDevice/GfxDevice.h"

int32_t BuildStaticBatchRanges(const StaticBatchSubMesh* subMeshes, int32_t count, bool tessellating, DrawBuffersRange* out)
{
    int32_t ranges = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const StaticBatchSubMesh& sub = subMeshes[i];
        int32_t type = sub.primitiveType;
        uint32_t first = sub.firstIndexByte, indices = sub.indexCount;
        // Quads without tessellation, and strips with it, switch to the sub-mesh's triangle
        // indices. The merge test below therefore sees the converted type and offset.
        if ((type == kPrimitiveQuads && !tessellating) || (type == kPrimitiveTriangleStrip && tessellating))
        {
            type = kPrimitiveTriangles;
            first = sub.triangleFirstIndexByte;
            indices = sub.triangleIndexCount;
        }
        if (ranges > 0)
        {
            DrawBuffersRange& last = out[ranges - 1];
            const bool mergeable = type == kPrimitiveTriangles || type == kPrimitiveQuads;
            // Indices take 2 bytes: a range at byte 0 with 6 indices ends at byte 12, so a
            // sub-mesh starting there extends it. Strips stay separate, since joining them would
            // create triangles across the seam.
            if (mergeable && last.topology == type && first == last.firstIndexByte + 2 * last.indexCount)
            {
                // The merged range spans both vertex blocks, gaps included: vertices 0 to 3 and 10
                // to 13 give first 0, count 14.
                const uint32_t begin = std::min(last.firstVertex, sub.firstVertex);
                const uint32_t end = std::max(last.firstVertex + last.vertexCount, sub.firstVertex + sub.vertexCount);
                last.indexCount += indices;
                last.firstVertex = begin;
                last.vertexCount = end - begin;
                continue;
            }
        }
        out[ranges++] = DrawBuffersRange{type, first, indices, 0, sub.firstVertex, sub.vertexCount, 1, 0};
    }
    return ranges;
}

void DrawStaticBatch(GfxDevice& device, const Matrix4x4f& world, GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount,
    const StaticBatchSubMesh* subMeshes, int32_t count, VertexDeclaration* declaration, uint32_t channelMask)
{
    if (count <= 0)
        return;
    device.SetBatchMode(1);
    device.SetWorldMatrixAndType(world, 0);
    // Up to 2,000 bytes of ranges on the stack, more in temporary memory: a batch draw allocates nothing lasting.
    constexpr size_t kStackRanges = 2000 / sizeof(DrawBuffersRange);
    ScratchArray<DrawBuffersRange, kStackRanges> scratch;
    // Each sub-mesh adds at most one range, so count entries are enough.
    DrawBuffersRange* ranges = scratch.Take(static_cast<size_t>(count), static_cast<size_t>(count) <= kStackRanges);
    const bool tessellating = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    const int32_t n = BuildStaticBatchRanges(subMeshes, count, tessellating, ranges);
    device.DrawBuffers(indexBuffer, streams, streamCount, ranges, n, declaration, channelMask);
    device.SetBatchMode(0);
}
