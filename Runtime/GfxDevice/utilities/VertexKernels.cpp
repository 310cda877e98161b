#include "Runtime/GfxDevice/utilities/VertexKernels.h"

#include <cstring>

namespace
{
inline void Point(const Matrix4x4f& m, const float* v, float* out)
{
    for (int32_t i = 0; i < 3; ++i)
        out[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i];
}

// Four lanes, a column at a time in the scalar order of the sums: the same bits as Point and Direction.
typedef float Float4 __attribute__((vector_size(16)));
struct Columns
{
    Float4 c[4];
};
inline Columns ColumnsOf(const Matrix4x4f& m)
{
    Columns k;
    memcpy(k.c, &m, sizeof(k.c));
    return k;
}
inline Float4 PointLanes(const Columns& k, const float* v) { return k.c[0] * v[0] + k.c[1] * v[1] + k.c[2] * v[2] + k.c[3]; }
inline Float4 DirectionLanes(const Columns& k, const float* v) { return k.c[0] * v[0] + k.c[1] * v[1] + k.c[2] * v[2]; }

template<bool Normals, bool Tangents, int32_t Other>
void TransformVertices(const uint8_t* first, const uint8_t* end, const uint8_t* other, const Matrix4x4f& matrix, uint8_t* out, uint32_t stride,
    const uint8_t* tangent)
{
    // Held in registers: the bytes written could be the matrix's as far as the compiler knows.
    const Columns m = ColumnsOf(matrix);
    for (const uint8_t* v = first; v < end; v += stride)
    {
        float in[4];
        memcpy(in, v, 12);
        Float4 r = PointLanes(m, in);
        memcpy(out, &r, 12);
        out += 12;
        if constexpr (Normals)
        {
            memcpy(in, v + 12, 12);
            r = DirectionLanes(m, in);
            memcpy(out, &r, 12);
            out += 12;
        }
        if constexpr (Other > 0)
        {
            memcpy(out, other, Other);
            out += Other;
            other += stride;
        }
        if constexpr (Tangents)
        {
            memcpy(in, tangent, 16);
            r = DirectionLanes(m, in);
            r[3] = in[3];
            memcpy(out, &r, 16);
            out += 16;
            tangent += stride;
        }
    }
}

template<int32_t Variant>
void TransformSprites(const uint8_t* first, const uint8_t* end, const Matrix4x4f& m, uint8_t* out, uint32_t color)
{
    const float normal[3] = {-m[8], -m[9], -m[10]};
    const float tangent[4] = {m[0], m[1], m[2], -1.0f};
    for (const uint8_t* v = first; v < end; v += 20)
    {
        float in[3], r[3];
        memcpy(in, v, 12);
        Point(m, in, r);
        memcpy(out, r, 12);
        out += 12;
        if constexpr (Variant >= 2)
        {
            memcpy(out, normal, 12);
            out += 12;
        }
        memcpy(out, &color, 4);
        memcpy(out + 4, v + 12, 8);
        out += 12;
        if constexpr (Variant == 3)
        {
            memcpy(out, tangent, 16);
            out += 16;
        }
    }
}

#define ORVIX_KERNEL_ROW(N, T) \
    {&TransformVertices<N, T, 0>, &TransformVertices<N, T, 4>, &TransformVertices<N, T, 8>, &TransformVertices<N, T, 12>, &TransformVertices<N, T, 16>, &TransformVertices<N, T, 20>}
const TransformVerticesKernel kKernels[3][6] = {ORVIX_KERNEL_ROW(false, false), ORVIX_KERNEL_ROW(true, false), ORVIX_KERNEL_ROW(true, true)};
#undef ORVIX_KERNEL_ROW
} // namespace

void CopyMatrix4x4(const Matrix4x4f& source, Matrix4x4f& destination) { memcpy(&destination, &source, sizeof(Matrix4x4f)); }

void MultiplyMatrices4x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    Matrix4x4f r;
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t row = 0; row < 4; ++row)
            r[c * 4 + row] = a[row] * b[c * 4] + a[4 + row] * b[c * 4 + 1] + a[8 + row] * b[c * 4 + 2] + a[12 + row] * b[c * 4 + 3];
    out = r;
}

void MultiplyMatrixArrayWithBase(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        Matrix4x4f left;
        MultiplyMatrices4x4(base, a[i], left);
        MultiplyMatrices4x4(left, b[i], out[i]);
    }
}

TransformVerticesKernel GetTransformVerticesKernel(int32_t layout, int32_t otherBytes)
{
    if (layout < 0 || layout > 2 || otherBytes < 0 || otherBytes > 20 || otherBytes % 4 != 0)
        return nullptr;
    return kKernels[layout][otherBytes / 4];
}

uint32_t GetTransformVerticesStride(int32_t layout, int32_t otherBytes)
{
    return static_cast<uint32_t>(12 + (layout >= 1 ? 12 : 0) + otherBytes + (layout == 2 ? 16 : 0));
}

TransformSpriteVerticesKernel GetTransformSpriteVerticesKernel(int32_t variant)
{
    switch (variant)
    {
    case 1: return &TransformSprites<1>;
    case 2: return &TransformSprites<2>;
    case 3: return &TransformSprites<3>;
    default: return nullptr;
    }
}
