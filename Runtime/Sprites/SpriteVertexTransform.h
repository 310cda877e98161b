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
// The device's copy of a mesh added to a dynamic batch with options: positions at the record's start, its own
// normal and tangent where the record places them; as the extra record, a four-byte colour (channel 2) and
// texture coordinates 0 (two floats) right after it, or either alone. False, writing nothing, without
// positions, with a colour not followed by the coordinates, or when the vertices would not take
// outputStride bytes.
bool TransformBatchMeshVertices(uint8_t* destination, uint32_t outputStride, const Matrix4x4f& world, const DynamicBatchVertexData& vertices,
    uint32_t firstVertex, uint32_t vertexCount, uint32_t options, uint32_t color);
// Hands the copy above to the device's dynamic batching (start-up), or takes it back.
void RegisterBatchVertexTransform();
void UnregisterBatchVertexTransform();
