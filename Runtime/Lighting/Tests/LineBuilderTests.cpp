#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Meshes/LineParameters.h"

namespace
{
struct UnlitVertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(UnlitVertex) == kLineVertexStrideUnlit, "unlit layout");

// Ribbons across the transform's Z axis (alignment 1) with identity matrices lie in the points' own plane.
class LineBuilderTest : public ::testing::Test
{
protected:
    LineBuilderTest() : parameters(kMemTempAlloc) { parameters.alignment = kLineAlignTransformZ; }
    std::vector<UnlitVertex> Build(const std::vector<float>& points)
    {
        const int32_t n = static_cast<int32_t>(points.size() / 3);
        std::vector<UnlitVertex> out(static_cast<size_t>(LineVertexCount(n, parameters.numCornerVertices, parameters.numCapVertices)));
        uint8_t* start = reinterpret_cast<uint8_t*>(out.data());
        uint8_t* end = BuildLineGeometry(start, parameters, Matrix4x4f::identity, Matrix4x4f::identity, points.data(), n);
        EXPECT_EQ(static_cast<size_t>(end - start), out.size() * sizeof(UnlitVertex));
        return out;
    }
    LineParameters parameters;
};

TEST_F(LineBuilderTest, TwoPointsMakeOneQuadOfTheCurvesWidth)
{
    const std::vector<UnlitVertex> v = Build({0, 0, 0, 2, 0, 0});
    ASSERT_EQ(v.size(), 4u);
    // v = 1 on the -normal side; the normal of a segment along x is +y.
    EXPECT_FLOAT_EQ(v[0].y, -0.5f);
    EXPECT_EQ(v[0].v, 1.0f);
    EXPECT_FLOAT_EQ(v[1].y, 0.5f);
    EXPECT_EQ(v[1].v, 0.0f);
    EXPECT_FLOAT_EQ(v[3].x, 2.0f);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[0].color, 0xFFFFFFFFu);
}

TEST_F(LineBuilderTest, ARightAngleJoinsAlongItsMitre)
{
    parameters.widthMultiplier = 0.1f;
    const std::vector<UnlitVertex> v = Build({0, 0, 0, 1, 0, 0, 1, 1, 0});
    ASSERT_EQ(v.size(), 6u);
    // Normals (0, 1) then (-1, 0): the join vector is about (1, -1), half width 0.05.
    EXPECT_NEAR(v[2].x, 1.05f, 1e-4f);
    EXPECT_NEAR(v[2].y, -0.05f, 1e-4f);
    EXPECT_NEAR(v[3].x, 0.95f, 1e-4f);
    EXPECT_NEAR(v[3].y, 0.05f, 1e-4f);

    // A straight line keeps the plain normal at its middle point.
    const std::vector<UnlitVertex> straight = Build({0, 0, 0, 1, 0, 0, 2, 0, 0});
    EXPECT_NEAR(straight[2].x, 1.0f, 1e-6f);
    EXPECT_NEAR(straight[2].y, -0.05f, 1e-6f);
}

TEST_F(LineBuilderTest, CapsJoinsAndTextureModes)
{
    parameters.numCapVertices = 3;
    std::vector<UnlitVertex> v = Build({0, 0, 0, 2, 0, 0});
    ASSERT_EQ(v.size(), 24u);
    // The start cap sweeps half a turn from +normal to -normal around the first point.
    EXPECT_NEAR(v[0].y, 0.5f, 1e-6f);
    EXPECT_NEAR(v[8].y, -0.5f, 1e-5f);
    EXPECT_EQ(v[1].v, 0.5f);

    parameters.numCapVertices = 0;
    parameters.numCornerVertices = 2;
    parameters.widthMultiplier = 0.1f;
    v = Build({0, 0, 0, 1, 0, 0, 1, 1, 0});
    EXPECT_EQ(v.size(), 10u);

    parameters.numCornerVertices = 0;
    const struct
    {
        int32_t mode;
        float u[3];
    } modes[] = {{1, {0.0f, 1.0f, 3.0f}}, {2, {0.0f, 0.5f, 1.0f}}, {3, {0.0f, 1.0f, 2.0f}}, {0, {0.0f, 1.0f / 3.0f, 1.0f}}};
    for (const auto& m : modes)
    {
        parameters.textureMode = m.mode;
        v = Build({0, 0, 0, 1, 0, 0, 3, 0, 0});
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(v[static_cast<size_t>(2 * i)].u, m.u[i], 1e-6f) << "mode " << m.mode << " point " << i;
    }
}

TEST_F(LineBuilderTest, CoincidentPointsAndTheLitLayout)
{
    // No direction at all: (1, 0, 0) is taken, so the ribbon runs across y.
    std::vector<UnlitVertex> v = Build({1, 1, 0, 1, 1, 0});
    EXPECT_NEAR(v[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(v[0].y, 1.5f, 1e-6f);

    parameters.generateLightingData = true;
    const float points[] = {0, 0, 0, 2, 0, 0};
    std::vector<uint8_t> lit(4 * kLineVertexStrideLit);
    EXPECT_EQ(BuildLineGeometry(lit.data(), parameters, Matrix4x4f::identity, Matrix4x4f::identity, points, 2), lit.data() + lit.size());
    float normal[3], tangent[4];
    memcpy(normal, lit.data() + 12, sizeof(normal));
    memcpy(tangent, lit.data() + 36, sizeof(tangent));
    EXPECT_EQ(normal[2], 1.0f);
    // The tangent takes the end normal (0, 1) with its components swapped: along x.
    EXPECT_FLOAT_EQ(tangent[0], 1.0f);
    EXPECT_FLOAT_EQ(tangent[1], 0.0f);
    EXPECT_EQ(tangent[3], 1.0f);
}

// Render jobs build ribbons with one scratch block per call and nothing that outlives it.
TEST_F(LineBuilderTest, OneTemporaryBlockPerRibbon)
{
    parameters.numCornerVertices = 2;
    parameters.numCapVertices = 1;
    std::vector<float> points;
    for (int i = 0; i < 40; ++i)
        points.insert(points.end(), {static_cast<float>(i), static_cast<float>(i % 3), 0.0f});
    const uint64_t temp = GetThreadTempAllocationCount();
    std::vector<UnlitVertex> out(static_cast<size_t>(LineVertexCount(40, 2, 1)));
    const uint64_t lastingAfterVector = GetThreadLastingAllocationCount();
    BuildLineGeometry(reinterpret_cast<uint8_t*>(out.data()), parameters, Matrix4x4f::identity, Matrix4x4f::identity, points.data(), 40);
    EXPECT_EQ(GetThreadTempAllocationCount(), temp + 1);
    EXPECT_EQ(GetThreadLastingAllocationCount(), lastingAfterVector);
}

// Facing the view, the normal is the (x, y) part of the point times the direction, with every component of
// the point at least 0.01 in size so that a line running straight at the eye still has a width.
TEST_F(LineBuilderTest, ViewFacingRibbonsTakeTheirNormalFromThePointAndTheDirection)
{
    parameters.alignment = kLineAlignView;
    const struct
    {
        std::vector<float> points;
        float x, y;
    } cases[] = {
        {{0, 0, 5, 2, 0, 5}, 0.0f, 0.5f},
        {{0, 0, -5, 2, 0, -5}, 0.0f, -0.5f},
        {{0, 0, 1, 0, 0, 3}, 0.35355339f, -0.35355339f},
    };
    for (const auto& c : cases)
    {
        const std::vector<UnlitVertex> v = Build(c.points);
        EXPECT_NEAR(v[0].x, c.x, 1e-5f) << c.points[2];
        EXPECT_NEAR(v[0].y, c.y, 1e-5f) << c.points[2];
        EXPECT_EQ(v[0].z, c.points[2]);
        EXPECT_EQ(v[0].v, 1.0f);
    }
}

TEST_F(LineBuilderTest, ShortSegmentsLimitTheJoinAndBlendTheirNormals)
{
    // A right angle after a segment a tenth of the width: the join vector (1, -1) is cut to length 1.
    std::vector<UnlitVertex> v = Build({0, 0, 0, 0.2f, 0, 0, 0.2f, 5, 0});
    EXPECT_NEAR(v[2].x, 0.2f + 0.35355339f, 1e-5f);
    EXPECT_NEAR(v[2].y, -0.35355339f, 1e-5f);
    EXPECT_NEAR(v[3].x, 0.2f - 0.35355339f, 1e-5f);

    // A last segment of 0.75 under a width of 0.5 blends its normal halfway towards the previous one:
    // (-1, 0) and (0, 1) become (-0.949, 0.316) and (-0.316, 0.949).
    parameters.widthMultiplier = 0.5f;
    v = Build({0, 0, 0, 1, 0, 0, 1, 0.75f, 0});
    EXPECT_NEAR(v[0].x, 0.25f * 0.31622777f, 1e-5f);
    EXPECT_NEAR(v[0].y, -0.25f * 0.94868330f, 1e-5f);
    EXPECT_NEAR(v[4].x, 1.0f + 0.25f * 0.94868330f, 1e-5f);
    EXPECT_NEAR(v[4].y, 0.75f - 0.25f * 0.31622777f, 1e-5f);
}

TEST_F(LineBuilderTest, RoundJoinsAndEndCapsSweepAroundTheOutside)
{
    // A right turn at (1, 0) with two corner vertices: three pairs, each (outer, inner), the outer point
    // turning from the first segment's -normal side to the second's.
    parameters.widthMultiplier = 0.1f;
    parameters.numCornerVertices = 2;
    std::vector<UnlitVertex> v = Build({0, 0, 0, 1, 0, 0, 1, 1, 0});
    ASSERT_EQ(v.size(), 10u);
    const float expected[6][3] = {{0.95f, -0.05f, 1}, {0.95f, 0.05f, 0}, {1.0207107f, -0.0207107f, 1}, {0.95f, 0.05f, 0},
        {1.05f, 0.05f, 1}, {0.95f, 0.05f, 0}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(v[static_cast<size_t>(2 + i)].x, expected[i][0], 1e-5f) << i;
        EXPECT_NEAR(v[static_cast<size_t>(2 + i)].y, expected[i][1], 1e-5f) << i;
        EXPECT_EQ(v[static_cast<size_t>(2 + i)].v, expected[i][2]) << i;
    }

    // Both caps bulge away from the line: the start one behind its first point, the end one past its last,
    // where the centre comes first in each pair.
    parameters.widthMultiplier = 1.0f;
    parameters.numCornerVertices = 0;
    parameters.numCapVertices = 3;
    v = Build({0, 0, 0, 2, 0, 0});
    ASSERT_EQ(v.size(), 24u);
    EXPECT_NEAR(v[4].x, -0.5f, 1e-5f);
    EXPECT_NEAR(v[4].y, 0.0f, 1e-5f);
    EXPECT_EQ(v[14].x, 2.0f);
    EXPECT_EQ(v[14].v, 0.5f);
    EXPECT_NEAR(v[15].y, 0.5f, 1e-5f);
    EXPECT_EQ(v[15].v, 0.0f);
    EXPECT_NEAR(v[19].x, 2.5f, 1e-5f);
    EXPECT_NEAR(v[19].y, 0.0f, 1e-5f);
    EXPECT_EQ(v[19].v, 0.5f);
    EXPECT_NEAR(v[23].y, -0.5f, 1e-5f);
    EXPECT_EQ(v[23].v, 1.0f);
}

// The lit layout takes its normal from the output matrix's third column and builds its tangent from the
// first two columns, weighted by the 2D vector's y then x.
TEST_F(LineBuilderTest, LitVerticesTakeTheOutputMatrixColumns)
{
    parameters.generateLightingData = true;
    Matrix4x4f output;
    const float columns[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 10, 0, 0, 1};
    memcpy(output.GetPtr(), columns, sizeof(columns));
    const float points[] = {0, 0, 0, 0, 2, 0};
    std::vector<uint8_t> lit(4 * kLineVertexStrideLit);
    ASSERT_EQ(BuildLineGeometry(lit.data(), parameters, Matrix4x4f::identity, output, points, 2), lit.data() + lit.size());
    float vertex[12];
    memcpy(vertex, lit.data(), 12 + 12);
    memcpy(vertex + 6, lit.data() + 28, 24);
    uint32_t color;
    memcpy(&color, lit.data() + 24, 4);
    // The segment runs along y, so its normal is (-1, 0) and the first vertex lies at x = +0.5.
    const float expected[12] = {10.5f, 0, 0, 0, -1, 0, 0, 1, 0, 0, -1, 1};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(vertex[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(color, 0xFFFFFFFFu);
}

TEST(TriangleBarycentric, CornersAndCentre)
{
    const Vector3f a(0, 0, 0), b(2, 0, 0), c(0, 2, 1);
    const Vector3f points[] = {a, b, c, (a + b + c) / 3.0f};
    const Vector3f expected[] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(1, 1, 1) / 3.0f};
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f w = TriangleBarycentricCoordinates(a, b, c, points[i]);
        EXPECT_NEAR(w.x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(w.y, expected[i].y, 1e-6f) << i;
        EXPECT_NEAR(w.z, expected[i].z, 1e-6f) << i;
    }
}

TEST(TriangleBarycentric, ADegenerateTriangleWeighsItsLastCornerInsteadOfDividingByZero)
{
    const Vector3f w = TriangleBarycentricCoordinates(Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(2, 2, 2), Vector3f(3, 0, 1));
    EXPECT_EQ(w.x, 0.0f);
    EXPECT_EQ(w.y, 0.0f);
    EXPECT_EQ(w.z, 1.0f);
}
} // namespace
