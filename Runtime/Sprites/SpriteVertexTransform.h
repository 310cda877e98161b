#pragma once
// The vertex copy of dynamic batching: a mesh's vertices written into the batch buffer already in world
// space, with optional mirroring, a baked colour and the normals or tangents a shader needs but the mesh
// lacks.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

enum BatchTransformOptions : uint32_t
{
    kBatchSynthesizeNormal = 0x01,
    kBatchWriteColor = 0x02,
    kBatchWriteZeroPair = 0x04,
    kBatchSynthesizeTangent = 0x08,
    kBatchInverseTransposeNormals = 0x10,
    kBatchNegateSynthesized = 0x20,
    kBatchMirrorX = 0x40,
    kBatchMirrorY = 0x80,
    kBatchSynthesisOptions = 0x0F,
};

// The extra record's size in bytes (high 32 bits) and stride (low 32 bits).
inline uint64_t BatchExtraLayout(uint32_t size, uint32_t stride) { return (static_cast<uint64_t>(size) << 32) | stride; }
// Options (low 32 bits) and a packed RGBA colour (high 32 bits).
inline uint64_t BatchOptionsAndColor(uint32_t options, uint32_t color) { return (static_cast<uint64_t>(color) << 32) | options; }

// Writes one output vertex per source vertex: position, normal, colour, the extra words, two zero floats,
// tangent, each as the options and the source layout say. Offsets of -1 mean the source has none.
// Returns the number of vertices written.
uint32_t TransformVerticesForBatch(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount, const uint8_t* source, int32_t normalOffset,
    int32_t tangentOffset, uint32_t sourceStride, const uint8_t* extra, uint64_t extraLayout, uint64_t optionsAndColor);
// The same output through the general loops only (the batch copy takes fixed-layout routines where it can).
uint32_t TransformVerticesGeneric(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount, const uint8_t* source, int32_t normalOffset,
    int32_t tangentOffset, uint32_t sourceStride, const uint8_t* extra, uint64_t extraLayout, uint64_t optionsAndColor);
// Bytes of one output vertex for the same arguments.
uint32_t BatchOutputVertexSize(bool hasNormal, bool hasTangent, uint32_t extraSize, uint32_t options);

struct DynamicBatchVertexData;
// Where the copy's extra record lies in a mesh's vertices: one span of the stream of `channel` (which may
// be another than the positions', stepping by its own stride), holding the
// texture coordinates 0 (two floats) and, where it is the mesh's to carry, its own colour in whatever format
// it has, in the order the mesh keeps them; bytes between the two ride along unread.
struct BatchExtraRecord
{
    int32_t channel = -1; // the channel whose stream the record is read from; -1: no record
    uint32_t offset = 0; // start within that stream's vertex
    uint32_t size = 0; // bytes, a multiple of 4
    uint32_t stride = 0; // that stream's vertex stride
    int32_t colorAt = -1, uvAt = -1; // offsets within the record; -1: not in it
    // The mesh's own colour lies outside the record (in another stream, or not in whole words beside the
    // coordinates): the copy writes it in the colour word's place instead of the renderer's, the place
    // widened to whole words for a colour larger than four bytes.
    bool colorApart = false;
    uint32_t colorBytes = 0; // bytes of that colour
};
// False when the mesh's own colour (carried when ownColor) cannot be read: a format of no known size, or
// vertices that do not hold it.
// The options the copy writes with: a colour apart takes the colour word.
inline uint32_t BatchWrittenOptions(const BatchExtraRecord& record, uint32_t options)
{
    return record.colorApart ? options | kBatchWriteColor : options;
}
// Bytes the colour apart takes in the written vertex; 0 without one.
inline uint32_t BatchApartColorBytes(const BatchExtraRecord& record) { return record.colorApart ? (record.colorBytes + 3) / 4 * 4 : 0; }
// Bytes of one vertex the batch copy writes for the record and options.
inline uint32_t BatchWrittenVertexSize(bool hasNormal, bool hasTangent, const BatchExtraRecord& record, uint32_t options)
{
    const uint32_t widened = BatchApartColorBytes(record) > 4 ? BatchApartColorBytes(record) - 4 : 0;
    return BatchOutputVertexSize(hasNormal, hasTangent, record.size, BatchWrittenOptions(record, options)) + widened;
}
bool DescribeBatchExtraRecord(const DynamicBatchVertexData& vertices, bool ownColor, BatchExtraRecord& out);
// The device's copy of a mesh added to a dynamic batch with options: positions at the record's start, its own
// normal and tangent where the record places them; as the extra record, the one above, the mesh's colour in
// it when the options leave the colour to the mesh (a colour that cannot be read is left out). False, writing
// nothing, without positions, with vertices outside the block, or when the vertices would not take
// outputStride bytes.
bool TransformBatchMeshVertices(uint8_t* destination, uint32_t outputStride, const Matrix4x4f& world, const DynamicBatchVertexData& vertices,
    uint32_t firstVertex, uint32_t vertexCount, uint32_t options, uint32_t color);
// Hands the copy above to the device's dynamic batching (start-up), or takes it back.
void RegisterBatchVertexTransform();
void UnregisterBatchVertexTransform();
