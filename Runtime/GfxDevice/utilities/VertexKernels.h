#pragma once
// CPU kernels of the renderer: 4x4 matrix copies and products, mesh vertices transformed into a tightly packed
// destination, and 20-byte sprite vertices expanded into full vertices. Leaf routines: no allocation, no locks,
// no reports.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

void CopyMatrix4x4(const Matrix4x4f& source, Matrix4x4f& destination);
// out = a x b; out may be a or b.
void MultiplyMatrices4x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
// out[i] = base x a[i] x b[i]; out may be a.
void MultiplyMatrixArrayWithBase(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, int32_t count);

// Positions (3 floats at the vertex start, translated), normals (3 floats after them) and tangents (4 floats
// from their own pointer, w kept) by the matrix; other bytes copied from their own pointer. The destination is
// position, normal, other data, tangent, packed. Every source pointer advances by the source stride.
typedef void (*TransformVerticesKernel)(const uint8_t* first, const uint8_t* end, const uint8_t* other, const Matrix4x4f& matrix,
    uint8_t* destination, uint32_t stride, const uint8_t* tangent);
enum TransformVerticesLayout : int32_t
{
    kTransformPositions = 0,
    kTransformPositionsNormals = 1,
    kTransformPositionsNormalsTangents = 2,
};
// The kernel of a layout and 0, 4, ... 20 other bytes; null for other sizes.
TransformVerticesKernel GetTransformVerticesKernel(int32_t layout, int32_t otherBytes);
uint32_t GetTransformVerticesStride(int32_t layout, int32_t otherBytes);

// 20-byte sprite vertices (position, uv) to position, [normal -column 2], colour, uv, [tangent (column 0, -1)].
typedef void (*TransformSpriteVerticesKernel)(const uint8_t* first, const uint8_t* end, const Matrix4x4f& matrix, uint8_t* destination, uint32_t color);
// Variant 1: position, colour, uv (24 bytes); 2: with the normal (36); 3: with normal and tangent (52).
TransformSpriteVerticesKernel GetTransformSpriteVerticesKernel(int32_t variant);
