#pragma once
// Ribbons from open polylines: two vertices a point, optional round joins and end caps, width and colour
// sampled along the line, texture coordinates by the parameters' mode; the unlit 24-byte layout or the
// lit 52-byte one. Keeps no state, so render jobs call it freely. Also the triangle barycentric helper
// light-probe interpolation uses.
#include <cstdint>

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

// Weights of a, b and c for a point in (or projected onto) the triangle's plane.
Vector3f TriangleBarycentricCoordinates(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p);
