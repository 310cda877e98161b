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
struct LinePointBuffer
{
    dynamic_array<LinePoint4> positions{kMemTempJobAlloc};
    dynamic_array<float> segmentLengths{kMemTempJobAlloc};
    dynamic_array<float> widthRatios{kMemTempJobAlloc};
    dynamic_array<LineVector2> normals{kMemTempJobAlloc};
    dynamic_array<LineVector2> corners{kMemTempJobAlloc};
};
// Fills the buffer for n >= 2 points; returns the total length (at least 0.000001).
float ComputeLinePoints(LinePointBuffer& buffer, const Matrix4x4f& alignment, const float* points, int32_t n, float widthMultiplier,
    int32_t lineAlignment);
// One vertex of the unlit (24-byte) or lit (52-byte) layout at an alignment-space position; returns the
// writer advanced past it.
uint8_t* EmitLineVertex(uint8_t* writer, const Matrix4x4f& output, bool lit, float x, float y, float z, uint32_t color, float u, float v,
    LineVector2 tangentVector);

// Weights of a, b and c for a point in (or projected onto) the triangle's plane.
Vector3f TriangleBarycentricCoordinates(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p);
