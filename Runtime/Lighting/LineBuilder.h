#pragma once
// Ribbons from open polylines: two vertices a point, optional round joins and end caps, width and colour
// sampled along the line, texture coordinates by the parameters' mode; the unlit 24-byte layout or the
// lit 52-byte one. Keeps no state, so render jobs call it freely. Also the triangle barycentric helper
// light-probe interpolation uses.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

struct LineParameters;

enum : uint32_t
{
    kLineVertexStrideUnlit = 24,
    kLineVertexStrideLit = 52,
};

// points: n >= 2 packed (x, y, z). The alignment matrix takes them where the ribbon is widened (in the
// plane across its third axis); the output matrix takes the vertices back. Returns the writer advanced past
// LineVertexCount(n, corners, caps) vertices.
uint8_t* BuildLineGeometry(uint8_t* writer, const LineParameters& parameters, const Matrix4x4f& alignment, const Matrix4x4f& output,
    const float* points, int32_t n);

// The working arrays of one ribbon: points in alignment space, segment lengths, width ratios, the unit 2D
// normal at each point and the join vector at each interior point (for a half width of 1). Particle trails
// build their ribbons from these with their own widths and colours.
struct LineVector2
{
    float x, y;
};
struct LinePoint4
{
    float x, y, z, w;
};
// Every array lives in one temporary block (LinePointBufferAllocate); the caller sets the counts, the
// alignment and the point count before ComputeLinePoints.
struct LinePointBuffer
{
    LinePoint4* positions = nullptr;
    float* segmentLengths = nullptr;
    float* widthRatios = nullptr;
    LineVector2* normals = nullptr;
    LineVector2* corners = nullptr;
    int32_t cornerVertexCount = 0;
    int32_t capVertexCount = 0;
    uint64_t pointCount = 0;
    int32_t alignment = 0;
    void* block = nullptr;
};
// Room for up to capacity points (at least 2) in one TempAlloc block; false when it cannot be had. With
// `extra`, the block also holds extraCount 32-bit words of the caller's (16-byte aligned), freed with it.
bool LinePointBufferAllocate(LinePointBuffer& buffer, uint64_t capacity, uint32_t** extra = nullptr, uint64_t extraCount = 0);
void LinePointBufferFree(LinePointBuffer& buffer);
// Fills the buffer for its point count (at least 2) of points; returns the total length (at least 0.000001).
float ComputeLinePoints(LinePointBuffer& buffer, const Matrix4x4f& alignment, const float* points, float widthMultiplier);
// One vertex of the unlit (24-byte) or lit (52-byte) layout at an alignment-space position; returns the
// writer advanced past it.
uint8_t* EmitLineVertex(uint8_t* writer, const Matrix4x4f& output, float x, float y, float z, uint32_t color, float u, float v);
uint8_t* EmitLitLineVertex(uint8_t* writer, const Matrix4x4f& output, float x, float y, float z, uint32_t color, float u, float v,
    LineVector2 tangentVector);

// Weights of a, b and c for a point in (or projected onto) the triangle's plane.
Vector3f TriangleBarycentricCoordinates(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p);
