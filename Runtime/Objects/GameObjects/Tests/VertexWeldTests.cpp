/*
 * Checks WeldVertices on small hand-made meshes and one large grid: what it merges, the order it
 * keeps, how it fills the remap and rewrites the indices. The last test also feeds it two inputs
 * it has to refuse and reads the reported messages back through ConsoleCapture. The helpers build
 * the position arrays and turn results into std::vector for comparison.
 */
#include "Runtime/Objects/GameObjects/VertexWeld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"

namespace
{
dynamic_array<Vector3f> Positions(std::initializer_list<Vector3f> values)
{
    return dynamic_array<Vector3f>(values, kMemGeometry);
}

// A std::vector gives EXPECT_EQ element-wise comparison and prints the contents on failure.
template<class T>
std::vector<T> AsVector(const dynamic_array<T>& a)
{
    return std::vector<T>(a.begin(), a.end());
}
} // namespace

TEST(VertexWeldTest, QuadOfTwoTrianglesWeldsToFourVerticesInFirstOccurrenceOrder)
{
    // Corners A B C, then C B D: B and C appear twice.
    const Vector3f A(0, 0, 0), B(1, 0, 0), C(0, 1, 0), D(1, 1, 0);
    dynamic_array<Vector3f> positions = Positions({A, B, C, C, B, D});
    dynamic_array<uint16_t> indices({0, 1, 2, 3, 4, 5}, kMemGeometry);
    dynamic_array<uint16_t> remap(kMemGeometry);
    ASSERT_TRUE(WeldVertices(positions, indices, remap));
    ASSERT_EQ(positions.size(), 4u);
    const Vector3f expected[] = {A, B, C, D};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(positions[i].x == expected[i].x && positions[i].y == expected[i].y && positions[i].z == expected[i].z) << i;
    // The input indices were 0 to 5 in order, so the rewritten indices equal the remap itself.
    EXPECT_EQ(AsVector(remap), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(AsVector(indices), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
}

TEST(VertexWeldTest, MeshWithoutDuplicatesIsLeftAlone)
{
    // Positions that differ in one coordinate only, and -0 against 0 (equal as floats: welded).
    dynamic_array<Vector3f> positions = Positions({{1, 2, 3}, {1, 2, 3.0001f}, {2, 1, 3}, {3, 2, 1}});
    // Descending indices differ from the expected identity remap, so mixing up the two arrays
    // would show.
    dynamic_array<uint16_t> indices({3, 2, 1, 0}, kMemGeometry);
    dynamic_array<uint16_t> remap(kMemGeometry);
    EXPECT_FALSE(WeldVertices(positions, indices, remap));
    EXPECT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions[1].z, 3.0001f);
    EXPECT_EQ(AsVector(indices), (std::vector<uint16_t>{3, 2, 1, 0}));
    EXPECT_EQ(AsVector(remap), (std::vector<uint16_t>{0, 1, 2, 3}));

    dynamic_array<Vector3f> signedZero = Positions({{0, 5, 0}, {-0.0f, 5, -0.0f}});
    dynamic_array<uint16_t> pair({1, 0}, kMemGeometry);
    EXPECT_TRUE(WeldVertices(signedZero, pair, remap));
    EXPECT_EQ(signedZero.size(), 1u);
    EXPECT_EQ(AsVector(pair), (std::vector<uint16_t>{0, 0}));

    // remap still holds two entries from the previous call; an empty mesh has to clear it even
    // though the result is false.
    dynamic_array<Vector3f> none(kMemGeometry);
    dynamic_array<uint16_t> noIndices(kMemGeometry);
    EXPECT_FALSE(WeldVertices(none, noIndices, remap));
    EXPECT_TRUE(remap.empty());
}

TEST(VertexWeldTest, LargeGridKeepsOrderAndOutOfRangeInputIsRefused)
{
    // A 60x60 grid given three times over: every copy maps onto the first.
    dynamic_array<Vector3f> positions(kMemGeometry);
    for (int copy = 0; copy < 3; ++copy)
        for (int i = 0; i < 3600; ++i)
            positions.push_back(Vector3f(static_cast<float>(i % 60), 0.5f, static_cast<float>(i / 60)));
    dynamic_array<uint16_t> indices(kMemGeometry);
    // The 16-bit counter can reach the end because 3 * 3600 = 10800 vertices stay below 65536.
    for (uint16_t i = 0; i < positions.size(); ++i)
        indices.push_back(i);
    dynamic_array<uint16_t> remap(kMemGeometry);
    ASSERT_TRUE(WeldVertices(positions, indices, remap));
    ASSERT_EQ(positions.size(), 3600u);
    for (size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(indices[i], i % 3600) << i;
    // Vertex 61 is column 61 % 60 = 1 and row 61 / 60 = 1, so compaction kept the grid order.
    EXPECT_EQ(positions[61].x, 1.0f);
    EXPECT_EQ(positions[61].z, 1.0f);

    ConsoleCapture capture;
    dynamic_array<Vector3f> small = Positions({{0, 0, 0}, {0, 0, 0}});
    // Index 2 is one past the last vertex. The two equal positions would otherwise weld, so a size
    // of 2 afterwards shows that the refusal came before any merging.
    dynamic_array<uint16_t> bad({0, 2}, kMemGeometry);
    EXPECT_FALSE(WeldVertices(small, bad, remap));
    EXPECT_EQ(small.size(), 2u);
    EXPECT_EQ(AsVector(bad), (std::vector<uint16_t>{0, 2}));
    dynamic_array<Vector3f> tooMany(kWeldMaxVertices + 1, Vector3f(), kMemGeometry);
    // Without indices, the vertex count is the sole reason for refusal.
    dynamic_array<uint16_t> noIndices(kMemGeometry);
    EXPECT_FALSE(WeldVertices(tooMany, noIndices, remap));
    EXPECT_EQ(tooMany.size(), kWeldMaxVertices + 1u);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_NE(capture.Lines()[0].text.find("refers to vertex 2 of 2"), std::string::npos);
    EXPECT_NE(capture.Lines()[1].text.find("Cannot weld 65537 vertices"), std::string::npos);
}
