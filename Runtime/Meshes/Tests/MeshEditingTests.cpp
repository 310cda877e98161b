#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

std::vector<std::string> Messages(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const CapturedLogMessage& m : log.Messages())
        out.push_back(m.message);
    return out;
}

MeshPtr TriangleMesh()
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_TRUE(MeshSetVertices(*mesh, p, 3));
    const int32_t t[3] = {0, 1, 2};
    EXPECT_TRUE(MeshSetTrianglesFromScript(*mesh, t, 3, 0, kMeshTopologyTriangles, true));
    return mesh;
}

TEST(MeshEditingTest, VertexCountLimitIs65535)
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    std::vector<float> positions(3 * 65536, 0.5f);
    EXPECT_TRUE(MeshSetVertices(*mesh, positions.data(), 65535));
    LogCapture log;
    EXPECT_FALSE(MeshSetVertices(*mesh, positions.data(), 65536));
    EXPECT_EQ(Messages(log), std::vector<std::string>{"Mesh.vertices is too large. A mesh may not have more than 65000 vertices."});
    EXPECT_EQ(mesh->GetVertexCount(), 65535u);
}

TEST(MeshEditingTest, ShrinkingBelowAReferencedVertexIsRefused)
{
    MeshPtr mesh = TriangleMesh();
    const float two[6] = {};
    LogCapture log;
    EXPECT_FALSE(MeshSetVertices(*mesh, two, 2));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
}

TEST(MeshEditingTest, GrowingGivesNewVerticesWhiteColoursAndZeroes)
{
    MeshPtr mesh = TriangleMesh();
    const uint32_t colors[3] = {0x11223344u, 0x11223344u, 0x11223344u};
    ASSERT_TRUE(MeshSetColors32(*mesh, colors, 3));
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(MeshSetNormals(*mesh, normals, 3));
    const float five[15] = {};
    ASSERT_TRUE(MeshSetVertices(*mesh, five, 5));
    uint32_t out[5];
    MeshGetColors32(*mesh, out);
    EXPECT_EQ(out[2], 0x11223344u);
    EXPECT_EQ(out[4], 0xFFFFFFFFu);
    float n[15];
    MeshGetChannelFloats(*mesh, kShaderChannelNormal, 3, n);
    EXPECT_EQ(n[14], 0.0f);
    EXPECT_EQ(n[2], 1.0f);
}

TEST(MeshEditingTest, ChannelSettersCheckTheirCounts)
{
    MeshPtr mesh = TriangleMesh();
    const float four[16] = {};
    LogCapture log;
    EXPECT_FALSE(MeshSetTangents(*mesh, four, 4));
    EXPECT_FALSE(MeshSetUVs(*mesh, 0, four, 2, 2));
    EXPECT_EQ(Messages(log), (std::vector<std::string>{
        "Mesh.tangents is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.",
        "Mesh.uv is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."}));
    EXPECT_FALSE(MeshSetUVs(*mesh, 4, four, 2, 3));
    EXPECT_FALSE(MeshSetUVs(*mesh, 0, four, 5, 3));
    EXPECT_EQ(log.Messages().size(), 2u);
    ASSERT_TRUE(MeshSetUVs(*mesh, 1, four, 3, 3));
    EXPECT_EQ(mesh->GetVertexData().GetChannel(kShaderChannelTexCoord1).dimension, 3);
    ASSERT_TRUE(MeshSetUVs(*mesh, 1, nullptr, 3, 0));
    EXPECT_FALSE(mesh->GetVertexData().HasChannel(kShaderChannelTexCoord1));
}

TEST(MeshEditingTest, SettingTrianglesChecksAndMovesLaterSubMeshes)
{
    MeshPtr mesh = TriangleMesh();
    MeshSetSubMeshCount(*mesh, 2, false);
    const int32_t three[3] = {2, 1, 0};
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, three, 3, 1, kMeshTopologyTriangles, true));
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 6u);
    const int32_t six[6] = {0, 1, 2, 0, 2, 1};
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, six, 6, 0, kMeshTopologyTriangles, true));
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 12u);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    ASSERT_TRUE(MeshGetIndices(*mesh, 1, indices));
    ASSERT_EQ(indices.size(), 3u);
    EXPECT_EQ(indices[0], 2u);

    const int32_t seven[7] = {0, 1, 2, 0, 1, 2, 0};
    const int32_t bad[3] = {0, 1, 3};
    LogCapture log;
    EXPECT_TRUE(MeshSetTrianglesFromScript(*mesh, seven, 7, 0, kMeshTopologyLines, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, seven, 7, 0, kMeshTopologyTriangles, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, bad, 3, 0, kMeshTopologyTriangles, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, nullptr, 3, 0, kMeshTopologyTriangles, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, three, 3, 5, kMeshTopologyTriangles, true));
    EXPECT_FALSE(MeshGetIndices(*mesh, 2, indices));
    EXPECT_EQ(Messages(log), (std::vector<std::string>{
        "Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.",
        "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 3",
        "failed setting triangles. triangles is NULL",
        "Failed setting triangles. Submesh index is out of bounds.",
        "Failed getting indices. Submesh index is out of bounds."}));

    // Sub-mesh -1 leaves one sub-mesh.
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, three, 3, -1, kMeshTopologyTriangles, true));
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
}

TEST(MeshEditingTest, TrianglesOfQuadsStripsAndLines)
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    const float p[24] = {};
    ASSERT_TRUE(MeshSetVertices(*mesh, p, 8));
    const int32_t quads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, quads, 8, 0, kMeshTopologyQuadList, true));
    dynamic_array<uint32_t> triangles(kMemTempAlloc);
    MeshGetTriangles(*mesh, triangles);
    EXPECT_EQ(triangles.size(), 12u);
    MeshSetSubMeshCount(*mesh, 2, false);
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, quads, 2, 1, kMeshTopologyLines, true));
    LogCapture log;
    MeshGetTriangles(*mesh, triangles);
    EXPECT_EQ(triangles.size(), 12u);
    EXPECT_EQ(Messages(log), std::vector<std::string>{"Failed getting triangles. Submesh topology is lines or points."});
}

TEST(MeshEditingTest, SubMeshCountAndClear)
{
    MeshPtr mesh = TriangleMesh();
    MeshSetSubMeshCount(*mesh, 0, false);
    EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    MeshSetSubMeshCount(*mesh, 2, false);
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 0u);

    MeshClear(*mesh, true);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(mesh->GetChannelMask(), 1u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
    MeshPtr other = TriangleMesh();
    MeshClear(*other, false);
    EXPECT_EQ(other->GetChannelMask(), 0u);
}

// A mesh whose record another holder shares (as a canvas renderer does) clears to what an unshared one
// clears to, and the holder keeps the geometry it took.
TEST(MeshEditingTest, ClearOfSharedRecordMatchesUnsharedClear)
{
    for (const bool keepLayout : {true, false})
        for (const uint32_t vertices : {3u, 0u})
        {
            SCOPED_TRACE(testing::Message() << "keep layout " << keepLayout << ", vertices " << vertices);
            MeshPtr meshes[2] = {TriangleMesh(), TriangleMesh()};
            const uint32_t colors[3] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u};
            for (MeshPtr& mesh : meshes)
            {
                EXPECT_TRUE(MeshSetColors32(*mesh, colors, 3));
                mesh->GetSharedData().bindPoses.push_back(Matrix4x4f::identity);
                if (vertices == 0)
                    MeshClear(*mesh, true);
            }
            SharedMeshData* held = meshes[1]->AcquireSharedData();
            for (MeshPtr& mesh : meshes)
                MeshClear(*mesh, keepLayout);
            const VertexData& plain = meshes[0]->GetVertexData();
            const VertexData& shared = meshes[1]->GetVertexData();
            EXPECT_NE(&meshes[1]->GetSharedData(), held);
            EXPECT_EQ(shared.GetChannelMask(), plain.GetChannelMask());
            EXPECT_EQ(std::memcmp(&shared.GetChannels(), &plain.GetChannels(), sizeof(VertexChannelsInfo)), 0);
            for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
                EXPECT_EQ(std::memcmp(&shared.GetStream(s), &plain.GetStream(s), sizeof(VertexStreamInfo)), 0);
            EXPECT_EQ(meshes[1]->GetSubMeshCount(), 1u);
            EXPECT_EQ(meshes[1]->GetIndexCount(), 0u);
            EXPECT_EQ(meshes[1]->GetSharedData().bindPoses.size(), 1u);
            EXPECT_EQ(held->vertexData.GetVertexCount(), vertices);
            EXPECT_EQ(held->GetIndexCount(), vertices == 0 ? 0u : 3u);
            MeshSharedDataRelease(held);
        }
}

TEST(MeshEditingTest, NormalsAndTransformedCopies)
{
    MeshPtr mesh = TriangleMesh();
    MeshRecalculateNormals(*mesh);
    float n[9];
    MeshGetChannelFloats(*mesh, kShaderChannelNormal, 3, n);
    EXPECT_EQ(n[2], 1.0f);

    MeshPtr copy(ObjectProduce<Mesh>());
    Matrix4x4f scale = Matrix4x4f::identity;
    scale[0] = scale[5] = scale[10] = 2.0f;
    MeshCopyTransformed(*copy, *mesh, scale);
    float p[9];
    MeshGetPositions(*copy, p);
    EXPECT_EQ(p[3], 2.0f);
    MeshGetChannelFloats(*copy, kShaderChannelNormal, 3, n);
    EXPECT_FLOAT_EQ(n[2], 1.0f);
    EXPECT_EQ(copy->GetLocalAABB().m_Extent.x, mesh->GetLocalAABB().m_Extent.x);
    EXPECT_EQ(copy->GetIndexCount(), 3u);
}
} // namespace
