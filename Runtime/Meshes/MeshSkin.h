#pragma once
// What deformers read of a mesh: bone weights in four-, two- and one-bone forms, and blended
// blend-shape offsets of a few vertices. Strips turned into separate triangles live here too.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Mesh;
struct BlendShapeData;

// Null without bone weights or for a count other than 1, 2 or 4; the two- and one-bone forms are built
// on first request and dropped with the mesh's derived data.
const void* MeshGetBoneWeights(Mesh& mesh, int32_t bonesPerVertex);
void MeshClearBlendShapes(Mesh& mesh);

struct BlendShapeEvaluation
{
    const float* channelWeights;
    int32_t channelCount;
    const BlendShapeData* shapes;
    bool normals;
};
// Adds the blended offsets of four vertices to rows of four x, then y, then z values.
void BlendShapesEvaluate(const BlendShapeEvaluation& state, const uint32_t vertexIndices[4], float positions[12], float normals[12]);

int32_t CountTrianglesInStrip(const uint16_t* strip, uint32_t count);
// Degenerate triangles are dropped; odd ones are flipped so every triangle winds as the first.
void StripToTriangles(const uint16_t* strip, uint32_t count, uint16_t* triangles);
void StripToTriangles32(const uint16_t* strip, uint32_t count, uint32_t* triangles);
void StripAppendTriangles32(const uint16_t* strip, uint32_t count, dynamic_array<uint32_t>& triangles);
