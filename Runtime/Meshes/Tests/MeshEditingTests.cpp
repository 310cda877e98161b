/*
 * Exercises the mesh editing functions through their visible results: return values, logged
 * messages, and the vertex, index and state data left in the mesh. Most tests start from the
 * one-triangle mesh that TriangleMesh builds, make an edit, then read the data back through the
 * getters. Refused edits are checked by opening a LogCapture after the setup and comparing its
 * text with the exact messages expected. The tests of shared records hold a second reference
 * during the edit and release it themselves. The longest test runs the same input through the
 * separate setters and through MeshSetGeometry, and requires identical bytes, bounds, state bits
 * and messages.
 */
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
// Owns the mesh through MeshDeleter, so a failing ASSERT that returns early from a test still
// disposes of it.
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

// Copies only the text of each captured message, in order, so that a whole log can be compared
// with a list of strings in one expectation.
std::vector<std::string> Messages(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const CapturedLogMessage& m : log.Messages())
        out.push_back(m.message);
    return out;
}

// Builds a right triangle in the z = 0 plane with corners (0,0,0), (1,0,0) and (0,1,0), wound so
// that its normal points along +z. Several tests rely on exactly three vertices and on sub-mesh 0
// referencing all of them. The checks are EXPECT because gtest's ASSERT macros return without a
// value and can't be used in a function that returns one.
MeshPtr TriangleMesh()
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_TRUE(MeshSetVertices(*mesh, p, 3));
    const int32_t t[3] = {0, 1, 2};
    EXPECT_TRUE(MeshSetTrianglesFromScript(*mesh, t, 3, 0, kMeshTopologyTriangles, true));
    return mesh;
}

// Pins the limit from both sides: 65535 vertices are accepted and 65536 are refused, with the
// earlier count left in place.
TEST(MeshEditingTest, VertexCountLimitIs65535)
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    // Sized for the larger of the two calls, so the refused count still describes memory that
    // exists.
    std::vector<float> positions(3 * 65536, 0.5f);
    EXPECT_TRUE(MeshSetVertices(*mesh, positions.data(), 65535));
    LogCapture log;
    EXPECT_FALSE(MeshSetVertices(*mesh, positions.data(), 65536));
    EXPECT_EQ(Messages(log), std::vector<std::string>{"Mesh.vertices is too large. A mesh may not have more than 65000 vertices."});
    EXPECT_EQ(mesh->GetVertexCount(), 65535u);
}

// The triangle uses index 2, so cutting the mesh to two vertices would leave that index pointing
// at nothing. The call must fail with a single message and change no count.
TEST(MeshEditingTest, ShrinkingBelowAReferencedVertexIsRefused)
{
    MeshPtr mesh = TriangleMesh();
    const float two[6] = {};
    LogCapture log;
    EXPECT_FALSE(MeshSetVertices(*mesh, two, 2));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
}

// Old vertices keep their values when the count grows. New ones get white colours and zeroes in
// the normals.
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
    // Going from three to five vertices, index 2 is the last old colour and index 4 the last new
    // one.
    EXPECT_EQ(out[2], 0x11223344u);
    EXPECT_EQ(out[4], 0xFFFFFFFFu);
    float n[15];
    MeshGetChannelFloats(*mesh, kShaderChannelNormal, 3, n);
    // Three floats per vertex put the z of vertex 4 at 4 * 3 + 2 = 14, which is new and so zero.
    // Element 2 is the z of vertex 0, which was set to 1 before growing.
    EXPECT_EQ(n[14], 0.0f);
    EXPECT_EQ(n[2], 1.0f);

    // Float colours grow white too: bytes of 0xFF would make them NaN.
    const float grey[20] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(MeshSetColors(*mesh, grey, 5));
    const float seven[21] = {};
    ASSERT_TRUE(MeshSetVertices(*mesh, seven, 7));
    float c[28];
    MeshGetColors(*mesh, c);
    // With four floats per colour, element 19 is the last component of old vertex 4 (4 * 4 + 3).
    // Elements 20 to 27 are the two vertices added by growing from five to seven.
    EXPECT_EQ(c[19], 0.5f);
    EXPECT_EQ(std::vector<float>(c + 20, c + 28), std::vector<float>(8, 1.0f));
}

TEST(MeshEditingTest, ChannelSettersCheckTheirCounts)
{
    MeshPtr mesh = TriangleMesh();
    const float four[16] = {};
    LogCapture log;
    // Four tangents for three vertices, then two uvs for three vertices: either mismatch is
    // refused and logged under the name of its own property.
    EXPECT_FALSE(MeshSetTangents(*mesh, four, 4));
    EXPECT_FALSE(MeshSetUVs(*mesh, 0, four, 2, 2));
    EXPECT_EQ(Messages(log), (std::vector<std::string>{
        "Mesh.tangents is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.",
        "Mesh.uv is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array."}));
    // Uv set 4 and a dimension of 5 are refused as well, but silently: the log still holds only
    // the two earlier messages.
    EXPECT_FALSE(MeshSetUVs(*mesh, 4, four, 2, 3));
    EXPECT_FALSE(MeshSetUVs(*mesh, 0, four, 5, 3));
    EXPECT_EQ(log.Messages().size(), 2u);
    ASSERT_TRUE(MeshSetUVs(*mesh, 1, four, 3, 3));
    EXPECT_EQ(mesh->GetVertexData().GetChannel(kShaderChannelTexCoord1).dimension, 3);
    // A count of zero is not a mismatch. It removes the channel, and the data pointer may then be
    // null.
    ASSERT_TRUE(MeshSetUVs(*mesh, 1, nullptr, 3, 0));
    EXPECT_FALSE(mesh->GetVertexData().HasChannel(kShaderChannelTexCoord1));
}

TEST(MeshEditingTest, SettingTrianglesChecksAndMovesLaterSubMeshes)
{
    MeshPtr mesh = TriangleMesh();
    MeshSetSubMeshCount(*mesh, 2, false);
    const int32_t three[3] = {2, 1, 0};
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, three, 3, 1, kMeshTopologyTriangles, true));
    // Indices take two bytes each, so sub-mesh 0's three indices put the start of sub-mesh 1 at
    // byte 6. Once sub-mesh 0 has six indices, the start must move to byte 12.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 6u);
    const int32_t six[6] = {0, 1, 2, 0, 2, 1};
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, six, 6, 0, kMeshTopologyTriangles, true));
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 12u);
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    ASSERT_TRUE(MeshGetIndices(*mesh, 1, indices));
    ASSERT_EQ(indices.size(), 3u);
    // The first index written to sub-mesh 1 was 2, while sub-mesh 0 starts with 0. Reading 2 here
    // shows that the data moved along with the offset.
    EXPECT_EQ(indices[0], 2u);

    const int32_t seven[7] = {0, 1, 2, 0, 1, 2, 0};
    const int32_t bad[3] = {0, 1, 3};
    LogCapture log;
    // An odd number of line indices is accepted without a message, so the expected log starts with
    // the next call. The multiple-of-three check applies to the triangle topology.
    EXPECT_TRUE(MeshSetTrianglesFromScript(*mesh, seven, 7, 0, kMeshTopologyLines, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, seven, 7, 0, kMeshTopologyTriangles, true));
    // Index 3 is the first one out of range for three vertices.
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, bad, 3, 0, kMeshTopologyTriangles, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, nullptr, 3, 0, kMeshTopologyTriangles, true));
    EXPECT_FALSE(MeshSetTrianglesFromScript(*mesh, three, 3, 5, kMeshTopologyTriangles, true));
    // Two sub-meshes exist at this point, so 2 is the first invalid index for reading.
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

TEST(MeshEditingTest, GrowingTheIndicesAtLeastDoublesTheirStorage)
{
    MeshPtr mesh = TriangleMesh();
    MeshSetSubMeshCount(*mesh, 2, false);
    std::vector<int32_t> indices(300, 1);
    // 300 indices fill 600 bytes, the figure subtracted from the capacity below.
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, indices.data(), 300, 0, kMeshTopologyTriangles, false));
    // Sub-mesh 1 takes one index more than the storage holds.
    const size_t before = mesh->GetSharedData().indexBuffer.capacity();
    // Turns the free bytes into indices and adds one. With a capacity of 1000, for example, 400
    // free bytes give 201 indices, which need 1002 bytes in all and force the buffer to grow.
    std::vector<int32_t> tail((before - 600) / 2 + 1, 2);
    // Sub-mesh 0 holds only ones and twos, so a leading 0 marks where sub-mesh 1 begins and shows
    // later whether its data was moved intact.
    tail[0] = 0;
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, tail.data(), static_cast<uint32_t>(tail.size()), 1, kMeshTopologyLines, false));
    EXPECT_GE(mesh->GetSharedData().indexBuffer.capacity(), 2 * before);
    // Growing sub-mesh 0 moves sub-mesh 1's indices behind it.
    indices.resize(303, 2);
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, indices.data(), 303, 0, kMeshTopologyTriangles, false));
    dynamic_array<uint32_t> out(kMemTempAlloc);
    ASSERT_TRUE(MeshGetIndices(*mesh, 1, out));
    ASSERT_EQ(out.size(), tail.size());
    EXPECT_EQ(out[0], 0u);
    ASSERT_TRUE(MeshGetIndices(*mesh, 0, out));
    ASSERT_EQ(out.size(), 303u);
    // The three indices added by the resize are 2 and the first 300 are 1, so the last element
    // proves that the longer list was stored to its end.
    EXPECT_EQ(out[302], 2u);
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
    // Each quad becomes two triangles: eight indices make two quads, four triangles and twelve
    // indices.
    EXPECT_EQ(triangles.size(), 12u);
    MeshSetSubMeshCount(*mesh, 2, false);
    ASSERT_TRUE(MeshSetTrianglesFromScript(*mesh, quads, 2, 1, kMeshTopologyLines, true));
    LogCapture log;
    MeshGetTriangles(*mesh, triangles);
    // The line sub-mesh adds a message but no indices, and the triangles from the quads are still
    // returned. The same array is reused, so a size of 12 also shows that results don't pile up
    // between calls.
    EXPECT_EQ(triangles.size(), 12u);
    EXPECT_EQ(Messages(log), std::vector<std::string>{"Failed getting triangles. Submesh topology is lines or points."});
}

TEST(MeshEditingTest, SubMeshCountAndClear)
{
    MeshPtr mesh = TriangleMesh();
    // A count of zero is allowed and drops the indices too. Sub-meshes added afterwards therefore
    // start at byte 0.
    MeshSetSubMeshCount(*mesh, 0, false);
    EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    MeshSetSubMeshCount(*mesh, 2, false);
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 0u);

    MeshClear(*mesh, true);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    // Clearing with true keeps the position channel, mask bit 0, even without vertices. Clearing
    // with false, as below, leaves no channel at all.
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
            // Both meshes get the same edits. Only the second one has its record shared, so the
            // first gives the expected result.
            MeshPtr meshes[2] = {TriangleMesh(), TriangleMesh()};
            const uint32_t colors[3] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u};
            for (MeshPtr& mesh : meshes)
            {
                EXPECT_TRUE(MeshSetColors32(*mesh, colors, 3));
                mesh->GetSharedData().bindPoses.push_back(Matrix4x4f::identity);
                // This early clear makes the final one start from a mesh that is already empty,
                // which covers the case of zero vertices.
                if (vertices == 0)
                    MeshClear(*mesh, true);
            }
            // Takes an extra reference that this loop must give back. It has to come before the
            // clear, since the second mesh must be sharing its record at that moment.
            SharedMeshData* held = meshes[1]->AcquireSharedData();
            for (MeshPtr& mesh : meshes)
                MeshClear(*mesh, keepLayout);
            const VertexData& plain = meshes[0]->GetVertexData();
            const VertexData& shared = meshes[1]->GetVertexData();
            // The clear has to give the mesh another record instead of emptying the one that is
            // still held.
            EXPECT_NE(&meshes[1]->GetSharedData(), held);
            EXPECT_EQ(shared.GetChannelMask(), plain.GetChannelMask());
            EXPECT_EQ(std::memcmp(&shared.GetChannels(), &plain.GetChannels(), sizeof(VertexChannelsInfo)), 0);
            for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
                EXPECT_EQ(std::memcmp(&shared.GetStream(s), &plain.GetStream(s), sizeof(VertexStreamInfo)), 0);
            EXPECT_EQ(meshes[1]->GetSubMeshCount(), 1u);
            EXPECT_EQ(meshes[1]->GetIndexCount(), 0u);
            // Bind poses survive a clear, whether or not the layout is kept.
            EXPECT_EQ(meshes[1]->GetSharedData().bindPoses.size(), 1u);
            // The held record still describes the geometry from before the last clear: three
            // vertices and three indices, or none after the early clear.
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
    // Element 2 is the z of the first normal. The edges (1,0,0) and (0,1,0) have the cross product
    // (0,0,1).
    EXPECT_EQ(n[2], 1.0f);

    MeshPtr copy(ObjectProduce<Mesh>());
    Matrix4x4f scale = Matrix4x4f::identity;
    // Elements 0, 5 and 10 are the diagonal of the upper 3x3 part, so this is a uniform scale by
    // two whichever way the matrix is stored.
    scale[0] = scale[5] = scale[10] = 2.0f;
    MeshCopyTransformed(*copy, *mesh, scale);
    float p[9];
    MeshGetPositions(*copy, p);
    // Element 3 is the x of vertex 1, scaled from 1 to 2. The normal keeps unit length in spite of
    // the scale.
    EXPECT_EQ(p[3], 2.0f);
    MeshGetChannelFloats(*copy, kShaderChannelNormal, 3, n);
    EXPECT_FLOAT_EQ(n[2], 1.0f);
    // The box is expected to match the source's in x, although the positions have doubled.
    EXPECT_EQ(copy->GetLocalAABB().m_Extent.x, mesh->GetLocalAABB().m_Extent.x);
    EXPECT_EQ(copy->GetIndexCount(), 3u);
}

// The copy takes the source's formats and streams, whatever layout the destination would give its own channels.
TEST(MeshEditingTest, TransformedCopyKeepsSourceFormatsAndStreams)
{
    MeshPtr mesh(ObjectProduce<Mesh>());
    VertexChannelFormat formats[kShaderChannelCount];
    std::memcpy(formats, GetDefaultChannelFormats(), sizeof(formats));
    // Normals as four 16-bit floats differ from the three-float normals used elsewhere here, so a
    // copy that fell back to default formats would fail the channel comparison.
    formats[kShaderChannelNormal] = {kVertexFormatFloat16, 4};
    const uint32_t channels = 1u << kShaderChannelVertex | 1u << kShaderChannelNormal | 1u << kShaderChannelTexCoord0;
    // Puts positions in stream 0 and the remaining channels in stream 1.
    mesh->ResizeVertices(3, channels, 0, formats, VertexStreamsLayout{{1u << kShaderChannelVertex, channels & ~1u, 0, 0}});
    SetPositions(*mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    MeshSetNormals(*mesh, normals, 3);
    mesh->ResizeVertices(3, channels, 1u << kShaderChannelNormal, formats, mesh->GetVertexData().GetStreamsLayout());

    MeshPtr copy(ObjectProduce<Mesh>());
    // The destination starts with one vertex, positions only, and a bone weight. Anything it kept
    // of that layout would show up in the comparisons below.
    copy->ResizeVerticesDefault(1, 1u);
    copy->GetSharedData().boneWeights.resize(1, BoneWeights4{});
    Matrix4x4f scale = Matrix4x4f::identity;
    scale[0] = scale[5] = scale[10] = 2.0f;
    MeshCopyTransformed(*copy, *mesh, scale);

    const VertexData& from = mesh->GetVertexData();
    const VertexData& to = copy->GetVertexData();
    EXPECT_EQ(std::memcmp(&to.GetChannels(), &from.GetChannels(), sizeof(VertexChannelsInfo)), 0);
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
        EXPECT_EQ(std::memcmp(&to.GetStream(s), &from.GetStream(s), sizeof(VertexStreamInfo)), 0) << "stream " << s;
    float p[9], n[9];
    MeshGetPositions(*copy, p);
    MeshGetChannelFloats(*copy, kShaderChannelNormal, 3, n);
    // Elements 3 and 7 are the x of vertex 1 and the y of vertex 2, both doubled. The normal's z
    // is compared exactly because 1.0 has an exact 16-bit float form.
    EXPECT_EQ(p[3], 2.0f);
    EXPECT_EQ(p[7], 2.0f);
    EXPECT_EQ(n[5], 1.0f);
}
} // namespace

namespace
{
// The geometry as the channel setters make it, in the order the UI's mesh fill names them.
void SetChannelByChannel(Mesh& mesh, const void* const channels[], uint32_t count, const int32_t* indices, uint32_t indexCount)
{
    // Clearing first removes the old indices, which could otherwise make the setter refuse a
    // smaller vertex count.
    MeshClear(mesh, true);
    // A null channel is passed with a count of zero, which the setters take as a request to drop
    // it rather than as a size mismatch.
    const auto n = [&](int32_t c) { return channels[c] ? count : 0u; };
    // Positions go first because the other setters compare their counts with the vertex count, and
    // the triangle setter checks its indices against it.
    MeshSetVertices(mesh, static_cast<const float*>(channels[kShaderChannelVertex]), count);
    MeshSetColors32(mesh, static_cast<const uint32_t*>(channels[kShaderChannelColor]), n(kShaderChannelColor));
    for (int32_t set = 0; set < 4; ++set)
        MeshSetUVs(mesh, set, static_cast<const float*>(channels[kShaderChannelTexCoord0 + set]), 2, n(kShaderChannelTexCoord0 + set));
    MeshSetNormals(mesh, static_cast<const float*>(channels[kShaderChannelNormal]), n(kShaderChannelNormal));
    MeshSetTangents(mesh, static_cast<const float*>(channels[kShaderChannelTangent]), n(kShaderChannelTangent));
    // Results are ignored on purpose of comparison: a refused index list leaves its message in the
    // log, and the bounds are still recalculated.
    MeshSetTrianglesFromScript(mesh, indices, indexCount, 0, kMeshTopologyTriangles, true);
    mesh.RecalculateBounds();
}

// Compares layouts, raw bytes, sub-mesh 0, bounds and state bits. A failed ASSERT leaves only this
// helper, not the calling test. Both meshes need at least one sub-mesh, since sub-mesh 0 is read
// without a check for zero.
void ExpectSameGeometry(const Mesh& made, const Mesh& expected)
{
    const VertexData& a = made.GetVertexData();
    const VertexData& b = expected.GetVertexData();
    ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
    EXPECT_EQ(a.GetChannelMask(), b.GetChannelMask());
    EXPECT_EQ(std::memcmp(&a.GetChannels(), &b.GetChannels(), sizeof(VertexChannelsInfo)), 0);
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
        EXPECT_EQ(std::memcmp(&a.GetStream(s), &b.GetStream(s), sizeof(VertexStreamInfo)), 0) << "stream " << s;
    // The sizes must agree before the bytes are compared, or memcmp would read past the shorter
    // buffer.
    ASSERT_EQ(a.GetDataSize(), b.GetDataSize());
    if (a.GetDataSize() != 0)
    {
        EXPECT_EQ(std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()), 0);
    }
    // This expectation doesn't stop the function on failure, so the next condition repeats the
    // size test before it reaches memcmp.
    EXPECT_EQ(made.GetSharedData().indexBuffer.size(), expected.GetSharedData().indexBuffer.size());
    // An empty buffer may have no storage, and memcmp must not see a null pointer even for no bytes.
    EXPECT_TRUE(made.GetSharedData().indexBuffer.size() == expected.GetSharedData().indexBuffer.size() &&
                (made.GetSharedData().indexBuffer.size() == 0 ||
                 std::memcmp(made.GetSharedData().indexBuffer.data(), expected.GetSharedData().indexBuffer.data(), made.GetSharedData().indexBuffer.size()) == 0));
    ASSERT_EQ(made.GetSubMeshCount(), expected.GetSubMeshCount());
    const SubMesh& x = made.GetSubMesh(0);
    const SubMesh& y = expected.GetSubMesh(0);
    EXPECT_EQ(x.firstByte, y.firstByte);
    EXPECT_EQ(x.indexCount, y.indexCount);
    EXPECT_EQ(x.topology, y.topology);
    EXPECT_EQ(x.firstVertex, y.firstVertex);
    EXPECT_EQ(x.vertexCount, y.vertexCount);
    EXPECT_EQ(x.localAABB.m_Center, y.localAABB.m_Center);
    EXPECT_EQ(x.localAABB.m_Extent, y.localAABB.m_Extent);
    EXPECT_EQ(made.GetLocalAABB().m_Center, expected.GetLocalAABB().m_Center);
    EXPECT_EQ(made.GetLocalAABB().m_Extent, expected.GetLocalAABB().m_Extent);
    EXPECT_EQ(made.GetStateBits(), expected.GetStateBits());
}
} // namespace

TEST(MeshEditingTest, GeometryInOneStepMatchesTheChannelSetters)
{
    // Eight vertices of every channel; each value tells its channel and vertex apart.
    std::vector<float> floats[kShaderChannelCount];
    std::vector<uint32_t> colors(8);
    // Components per channel, indexed by channel number. Colour has 0 because its packed values
    // live in the separate colors vector.
    const uint32_t dims[kShaderChannelCount] = {3, 3, 0, 2, 2, 2, 2, 4};
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        for (uint32_t i = 0; i < 8 * dims[c]; ++i)
            floats[c].push_back(static_cast<float>(c * 100 + i) * (i % 2 ? -0.5f : 1.0f));
    for (uint32_t v = 0; v < 8; ++v)
        colors[v] = 0x01020304u * (v + 1);
    const void* all[kShaderChannelCount];
    // The float vector for colour is empty, so its entry must point at the packed colours.
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        all[c] = c == kShaderChannelColor ? static_cast<const void*>(colors.data()) : floats[c].data();
    // Only positions, colours and the first uv set are present. The null entries test that
    // channels missing from the input are dropped.
    const void* some[kShaderChannelCount] = {all[0], nullptr, all[2], all[3], nullptr, nullptr, nullptr, nullptr};
    const void* none[kShaderChannelCount] = {};
    // Two quads as four triangles. The first six indices use only vertices 0 to 3, so the one-quad
    // case can pass the same array with a count of 6.
    const int32_t quads[12] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    const int32_t outOfRange[3] = {0, 1, 9};
    struct Case
    {
        const char* name;
        const void* const* channels;
        uint32_t count;
        const int32_t* indices;
        uint32_t indexCount;
    };
    // The cases run in this order on the same pair of meshes, so each starts from what the one
    // before left. One quad follows eight full vertices, for example, and the next full case
    // follows an empty mesh.
    const Case cases[] = {
        {"two quads, every channel", all, 8, quads, 12},
        {"one quad, some channels", some, 4, quads, 6},
        {"no vertices", none, 0, nullptr, 0},
        {"an index past the vertices", all, 8, outOfRange, 3},
        {"indices not in threes", all, 8, quads, 4},
    };
    for (const bool shared : {false, true})
        for (const bool oddLayout : {false, true})
        {
            MeshPtr made(ObjectProduce<Mesh>()), expected(ObjectProduce<Mesh>());
            if (oddLayout)
                for (Mesh* mesh : {made.get(), expected.get()})
                {
                    // Float colours and three-component uvs: the fill makes both anew in the default formats.
                    std::vector<float> wide(4 * 8, 0.25f);
                    MeshSetVertices(*mesh, wide.data(), 8);
                    MeshSetColors(*mesh, wide.data(), 8);
                    MeshSetUVs(*mesh, 0, wide.data(), 3, 8);
                }
            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << c.name << (shared ? ", shared" : "") << (oddLayout ? ", odd layout" : ""));
                // The references are taken anew for each case, because the edit separates the mesh
                // from the held record and the end of the case releases it.
                SharedMeshData* held[2] = {nullptr, nullptr};
                if (shared)
                    held[0] = made->AcquireSharedData(), held[1] = expected->AcquireSharedData();
                LogCapture expectedLog;
                SetChannelByChannel(*expected, c.channels, c.count, c.indices, c.indexCount);
                // Copied before the second capture opens, so messages from MeshSetGeometry can't
                // get into the expected list.
                const std::vector<std::string> expectedMessages = Messages(expectedLog);
                LogCapture madeLog;
                // The single call must return true exactly when the separate setters logged
                // nothing, and its own messages must match theirs in text and order.
                EXPECT_EQ(MeshSetGeometry(*made, c.channels, c.count, c.indices, c.indexCount), expectedMessages.empty());
                EXPECT_EQ(Messages(madeLog), expectedMessages);
                ExpectSameGeometry(*made, *expected);
                if (shared)
                {
                    EXPECT_EQ(held[0]->refCount.load(), 1) << "the holder keeps the old record to itself";
                    MeshSharedDataRelease(held[0]);
                    MeshSharedDataRelease(held[1]);
                }
            }
        }
}

TEST(MeshEditingTest, ColourOrderBitFollowsTheDevice)
{
    for (const bool deviceOrder : {false, true})
    {
        SCOPED_TRACE(deviceOrder ? "device order" : "canonical order");
        ScopedDeviceColorOrder device(deviceOrder);
        // With the device order off, the bit must stay clear at every step, so both rounds can
        // share the same checks.
        const uint8_t expected = deviceOrder ? kMeshColorsInDeviceOrder : 0;
        MeshPtr mesh = TriangleMesh();
        const uint32_t colors[3] = {0x11223344u, 0x55667788u, 0x99AABBCCu};
        ASSERT_TRUE(MeshSetColors32(*mesh, colors, 3));
        EXPECT_EQ(mesh->GetStateBits() & kMeshColorsInDeviceOrder, expected);
        // Restoring clears the bit under either setting, and applying the device order then sets
        // it again only if the device uses one.
        MeshRestoreColorOrder(*mesh);
        EXPECT_EQ(mesh->GetStateBits() & kMeshColorsInDeviceOrder, 0);
        MeshApplyDeviceColorOrder(*mesh, true);
        EXPECT_EQ(mesh->GetStateBits() & kMeshColorsInDeviceOrder, expected);
        uint32_t out[3];
        MeshGetColors32(*mesh, out);
        // The getter returns the colours as they were set, whether or not the bit is on, so
        // callers don't see the stored order.
        EXPECT_EQ(std::vector<uint32_t>(out, out + 3), std::vector<uint32_t>(colors, colors + 3));

        // Float colours are never in a device order, whatever the bit said before.
        const float white[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        ASSERT_TRUE(MeshSetColors(*mesh, white, 3));
        // Forces the bit on over float colours to imitate a leftover state. Applying the device
        // order must clear it even when the device has its own order.
        mesh->SetStateBits(mesh->GetStateBits() | kMeshColorsInDeviceOrder);
        MeshApplyDeviceColorOrder(*mesh, true);
        EXPECT_EQ(mesh->GetStateBits() & kMeshColorsInDeviceOrder, 0);
    }
}

