/*
 * Checks the vertex kernels, which transform vertices into a packed stream, and the matrix helpers
 * beside them. A kernel is looked up by layout or variant, then called with source pointers, a
 * matrix and a destination; the tests walk the output with a running offset in the order position,
 * normal, other data, tangent. One test compares exact float bits, so the order of additions
 * inside the kernels is part of what is checked. Guard bytes after the last vertex catch writes
 * that run over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/utilities/VertexKernels.h"

namespace
{
// Scale 2 on every axis, a translation of (10, 20, 30) and a projection-like fourth row, which vertices ignore.
Matrix4x4f TestMatrix()
{
    // Matrices are column-major: 0, 5 and 10 are the diagonal, 12 to 14 the translation, and 3, 7,
    // 11 and 15 the fourth row.
    Matrix4x4f m = Matrix4x4f::identity;
    m[0] = m[5] = m[10] = 2.0f;
    m[12] = 10.0f, m[13] = 20.0f, m[14] = 30.0f;
    m[3] = 0.5f, m[7] = 0.25f, m[11] = -1.0f, m[15] = 0.0f;
    return m;
}

// A source vertex: position, normal, 20 other bytes, tangent (stride 52).
struct SourceVertex
{
    float position[3], normal[3];
    uint8_t other[20];
    float tangent[4];
};

TEST(VertexKernelsTest, MeshVerticesPackTransformedPartsAndCopyTheRest)
{
    SourceVertex source[2] = {};
    for (int32_t v = 0; v < 2; ++v)
    {
        SourceVertex& s = source[v];
        s.position[0] = 1.0f + v, s.position[1] = 2.0f, s.position[2] = 3.0f;
        s.normal[0] = 0.0f, s.normal[1] = 1.0f, s.normal[2] = 0.0f;
        for (int32_t i = 0; i < 20; ++i)
            s.other[i] = static_cast<uint8_t>(v * 20 + i);
        s.tangent[0] = 1.0f, s.tangent[3] = -1.0f;
    }
    const Matrix4x4f m = TestMatrix();
    const uint8_t* first = reinterpret_cast<const uint8_t*>(source);
    // Taken from the struct, so the kernel steps by its real size: 12 + 12 + 20 + 16 = 60 bytes.
    const uint32_t stride = sizeof(SourceVertex);
    for (int32_t layout = 0; layout < 3; ++layout)
        for (int32_t other = 0; other <= 20; other += 4)
        {
            SCOPED_TRACE(testing::Message() << layout << " " << other);
            // Layout 0 writes positions, layout 1 adds normals and layout 2 adds tangents as well.
            // With 20 other bytes, layout 2 gives 12 + 12 + 20 + 16 = 60.
            const uint32_t out = GetTransformVerticesStride(layout, other);
            EXPECT_EQ(out, static_cast<uint32_t>(12 + (layout ? 12 : 0) + other + (layout == 2 ? 16 : 0)));
            std::vector<uint8_t> destination(2 * out + 8, 0xEE);
            TransformVerticesKernel kernel = GetTransformVerticesKernel(layout, other);
            ASSERT_NE(kernel, nullptr);
            // Positions, other bytes and tangents come in as separate pointers into the first
            // vertex, and the same stride moves them on. The second argument is the end of the
            // source, not a count.
            kernel(first, first + 2 * stride, first + offsetof(SourceVertex, other), m, destination.data(), stride,
                first + offsetof(SourceVertex, tangent));
            for (int32_t v = 0; v < 2; ++v)
            {
                const uint8_t* d = destination.data() + v * out;
                float f[4];
                memcpy(f, d, 12);
                // The x values are 2 x 1 + 10 = 12 and 2 x 2 + 10 = 14; z is 2 x 3 + 30 = 36. A
                // divide by the fourth row would change them.
                EXPECT_EQ(f[0], 2.0f * (1.0f + v) + 10.0f);
                EXPECT_EQ(f[2], 36.0f);
                size_t at = 12;
                if (layout >= 1)
                {
                    memcpy(f, d + at, 12);
                    EXPECT_EQ(f[1], 2.0f); // scaled, not translated
                    at += 12;
                }
                EXPECT_EQ(memcmp(d + at, source[v].other, other), 0);
                at += other;
                if (layout == 2)
                {
                    memcpy(f, d + at, 16);
                    EXPECT_EQ(f[0], 2.0f);
                    // The tangent's w is copied as it is, not run through the matrix.
                    EXPECT_EQ(f[3], -1.0f);
                }
            }
            EXPECT_EQ(destination[2 * out], 0xEE); // nothing written past the last vertex
            // An empty range has to return without using the null pointers for other data and
            // tangents.
            kernel(first, first, nullptr, m, destination.data(), stride, nullptr);
        }
    // Lookups without a kernel give null: 6 other bytes is not a multiple of 4, and layout 3 is
    // past the last one.
    EXPECT_EQ(GetTransformVerticesKernel(0, 6), nullptr);
    EXPECT_EQ(GetTransformVerticesKernel(3, 0), nullptr);
}

// Dynamic batches are drawn from these bits and a replay compares them: with a matrix and vertices whose
// products round, every kernel writes the sums in column order, x column first and the translation last,
// bit for bit, whatever the layout.
TEST(VertexKernelsTest, MeshVerticesRoundAsTheSumsInColumnOrder)
{
    Matrix4x4f m;
    // These values have no exact float form, so their products round and a different order of
    // additions can show in the last bit.
    for (int32_t i = 0; i < 16; ++i)
        m[i] = 0.1f * static_cast<float>(i + 1) - 0.77f + (i % 3 == 0 ? 1e-3f : 0.0f);
    std::vector<SourceVertex> source(5);
    for (size_t v = 0; v < source.size(); ++v)
    {
        const float f = static_cast<float>(v);
        SourceVertex& s = source[v];
        s = SourceVertex{{1.3f + f, -2.7f * f, 1e4f + 0.1f * f}, {0.6f, -0.48f + 0.01f * f, 0.64f}, {}, {0.8f, 0.36f - f, -0.48f, -1.0f}};
    }
    // Evaluated left to right as ((x + y) + z) + translation. Float addition is not associative,
    // so regrouping these terms, or adding the translation earlier, would change what the kernels
    // are held to.
    const auto sum = [&m](const float* v, int32_t row, bool point) {
        const float xyz = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2];
        return point ? xyz + m[12 + row] : xyz;
    };
    const uint8_t* first = reinterpret_cast<const uint8_t*>(source.data());
    const uint32_t stride = sizeof(SourceVertex);
    for (int32_t layout = 0; layout < 3; ++layout)
    {
        SCOPED_TRACE(layout);
        const uint32_t out = GetTransformVerticesStride(layout, 0);
        std::vector<uint8_t> destination(source.size() * out);
        GetTransformVerticesKernel(layout, 0)(first, first + source.size() * stride, first + offsetof(SourceVertex, other), m,
            destination.data(), stride, first + offsetof(SourceVertex, tangent));
        for (size_t v = 0; v < source.size(); ++v)
        {
            const SourceVertex& s = source[v];
            std::vector<float> expected = {sum(s.position, 0, true), sum(s.position, 1, true), sum(s.position, 2, true)};
            if (layout >= 1)
                expected.insert(expected.end(), {sum(s.normal, 0, false), sum(s.normal, 1, false), sum(s.normal, 2, false)});
            if (layout == 2)
                expected.insert(expected.end(), {sum(s.tangent, 0, false), sum(s.tangent, 1, false), sum(s.tangent, 2, false), s.tangent[3]});
            // Stops the test on a size mismatch, since memcmp below would otherwise read past the
            // expected floats.
            ASSERT_EQ(expected.size() * sizeof(float), out);
            EXPECT_EQ(memcmp(destination.data() + v * out, expected.data(), out), 0) << "vertex " << v;
        }
    }
}

TEST(VertexKernelsTest, SpritesExpandWithAConstantColourNormalAndTangent)
{
    // A sprite vertex is a position and a texture coordinate, 20 bytes in all. Colour comes in as
    // an argument, while normal and tangent are supplied by the kernel.
    const float sprite[5] = {1, 2, 3, 0.25f, 0.75f};
    const Matrix4x4f m = TestMatrix();
    // Position, colour and texture coordinate take 12 + 4 + 8 = 24 bytes. Variant 2 adds a 12-byte
    // normal, and variant 3 a 16-byte tangent on top.
    const uint32_t strides[3] = {24, 36, 52};
    for (int32_t variant = 1; variant <= 3; ++variant)
    {
        std::vector<uint8_t> out(strides[variant - 1] + 4, 0xEE);
        GetTransformSpriteVerticesKernel(variant)(reinterpret_cast<const uint8_t*>(sprite), reinterpret_cast<const uint8_t*>(sprite) + 20, m, out.data(),
            0x11223344u);
        float f[4];
        memcpy(f, out.data(), 12);
        EXPECT_EQ(f[0], 12.0f);
        size_t at = 12;
        if (variant >= 2)
        {
            memcpy(f, out.data() + at, 12);
            // The constant normal points along negative z; the scale of 2 makes it -2, with no
            // normalising afterwards.
            EXPECT_EQ(f[2], -2.0f);
            at += 12;
        }
        uint32_t color;
        memcpy(&color, out.data() + at, 4);
        // The colour has to arrive with its bits unchanged.
        EXPECT_EQ(color, 0x11223344u);
        memcpy(f, out.data() + at + 4, 8);
        EXPECT_EQ(f[1], 0.75f);
        at += 12;
        if (variant == 3)
        {
            memcpy(f, out.data() + at, 16);
            // The constant tangent's x of 1 doubles as well, while its w stays at -1.
            EXPECT_EQ(f[0], 2.0f);
            EXPECT_EQ(f[3], -1.0f);
            at += 16;
        }
        EXPECT_EQ(at, strides[variant - 1]);
        EXPECT_EQ(out[at], 0xEE);
    }
}

TEST(VertexKernelsTest, MatrixProductsMayWriteOverTheirInputs)
{
    Matrix4x4f a = TestMatrix(), b = Matrix4x4f::identity;
    b[12] = 1.0f;
    Matrix4x4f expected;
    MultiplyMatrices4x4(a, b, expected);
    EXPECT_EQ(expected[12], 12.0f); // a applied after b's translation: 2 x 1 + 10
    // The output is also the left input. A product that stored elements before it had finished
    // reading a would go wrong here, so the expected result is computed first into a separate
    // matrix.
    MultiplyMatrices4x4(a, b, a);
    EXPECT_EQ(memcmp(&a, &expected, sizeof(a)), 0);

    // base x a[i] x b[i] over the a array itself.
    Matrix4x4f base = Matrix4x4f::identity;
    base[13] = 5.0f;
    Matrix4x4f bones[2] = {Matrix4x4f::identity, TestMatrix()};
    const Matrix4x4f bind[2] = {b, b};
    // The output array is the bone array itself, so an entry has to be read in full before its
    // result is stored.
    MultiplyMatrixArrayWithBase(base, bones, bind, bones, 2);
    EXPECT_EQ(bones[0][12], 1.0f);
    EXPECT_EQ(bones[0][13], 5.0f);
    // The bind matrix shifts x by 1, which the bone turns into 2 x 1 + 10 = 12. The base matrix
    // moves y alone.
    EXPECT_EQ(bones[1][12], 12.0f);
    EXPECT_EQ(bones[1][13], 22.5f); // 20 + 5 x the product's w of 0.5
    Matrix4x4f copy;
    CopyMatrix4x4(bones[1], copy);
    EXPECT_EQ(memcmp(&copy, &bones[1], sizeof(copy)), 0);
    // With a count of 0 the null output may not be touched.
    MultiplyMatrixArrayWithBase(base, bones, bind, nullptr, 0);
}
} // namespace
