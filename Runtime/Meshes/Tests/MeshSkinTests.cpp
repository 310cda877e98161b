/*
 * Checks, on inputs small enough to work out by hand, how bone weights are reduced, how blend
 * shape frames are mixed and how triangle strips become triangle lists. Weights and shapes are
 * pushed straight into the mesh's shared data or a loose BlendShapeData, then read back through
 * the function under test. The strip cases pin both the winding and the dropping of triangles with
 * a repeated index.
 */
#include <memory>

#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

TEST(MeshSkinTest, BoneWeightFormsAreBuiltOnRequest)
{
    MeshPtr mesh(MakeMesh(2, 0x01));
    for (int bones : {1, 2, 4})
        EXPECT_EQ(MeshGetBoneWeights(*mesh, bones), nullptr);
    // The two-bone form drops the third weight and rescales the rest to sum to one: 0.5 and 0.25
    // make 0.75, which gives 2/3 and 1/3.
    mesh->GetSharedData().boneWeights.push_back(BoneWeights4{{0.5f, 0.25f, 0.25f, 0}, {3, 5, 7, 0}});
    mesh->GetSharedData().boneWeights.push_back(BoneWeights4{{0, 0, 1, 0}, {4, 6, 8, 0}});
    const BoneWeights2* two = static_cast<const BoneWeights2*>(MeshGetBoneWeights(*mesh, 2));
    ASSERT_NE(two, nullptr);
    EXPECT_FLOAT_EQ(two[0].weight[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(two[0].weight[1], 1.0f / 3.0f);
    EXPECT_EQ(two[0].boneIndex[1], 5);
    // Two zero weights: the first bone takes it all rather than non-finite weights.
    EXPECT_EQ(two[1].weight[0], 1.0f);
    EXPECT_EQ(two[1].weight[1], 0.0f);
    // The one-bone form is a bare array of bone indices with no weights beside them.
    EXPECT_EQ(static_cast<const int32_t*>(MeshGetBoneWeights(*mesh, 1))[0], 3);
    EXPECT_EQ(MeshGetBoneWeights(*mesh, 3), nullptr);
}

TEST(MeshSkinTest, BlendShapeFramesBlendByChannelWeight)
{
    BlendShapeData data;
    for (uint32_t index : {2u, 7u})
    {
        BlendShapeVertex v = {};
        v.vertex = Vector3f(2, 0, 0);
        v.index = index;
        data.vertices.push_back(v);
    }
    BlendShapeVertex second = {};
    second.vertex = Vector3f(0, 4, 0);
    second.index = 2;
    data.vertices.push_back(second);
    data.shapes.push_back(BlendShape{0, 2, false, false});
    data.shapes.push_back(BlendShape{2, 1, false, false});
    BlendShapeChannel channel;
    channel.frameIndex = 0;
    channel.frameCount = 2;
    data.channels.push_back(channel);
    data.fullWeights.push_back(50.0f);
    data.fullWeights.push_back(100.0f);

    struct Case
    {
        // Full weights are 50 and 100, so 75 lies halfway between the frames: half of x 2 and half
        // of y 4 give (1, 2). 25 is half of the first frame, and 150 stops at the last.
        float weight, x, y;
    } cases[] = {{75, 1, 2}, {25, 1, 0}, {0.00005f, 0, 0}, {150, 0, 4}};
    for (const Case& c : cases)
    {
        const uint32_t vertices[4] = {2, 3, 7, 9};
        float positions[12] = {}, normals[12] = {};
        BlendShapesEvaluate({&c.weight, 1, &data, true}, vertices, positions, normals);
        EXPECT_FLOAT_EQ(positions[0], c.x) << c.weight;
        // Output is laid out by component, four x and then four y, so index 4 is the y of vertex
        // 2.
        EXPECT_FLOAT_EQ(positions[4], c.y) << c.weight;
        EXPECT_EQ(positions[1], 0.0f) << c.weight; // vertex 3 is in no shape
    }
}

TEST(MeshSkinTest, BlendShapeArraysAreAccountedAsDynamicArrays)
{
    MeshPtr mesh(MakeMesh(1, 0x01));
    const BlendShapeData& shapes = mesh->GetBlendShapeData();
    EXPECT_TRUE(shapes.vertices.get_label() == kMemDynamicArray);
    EXPECT_TRUE(shapes.shapes.get_label() == kMemDynamicArray);
    EXPECT_TRUE(shapes.fullWeights.get_label() == kMemDynamicArray);
    EXPECT_TRUE(shapes.channels.get_label() == kMemNewDelete);
}

TEST(MeshSkinTest, StripsBecomeTrianglesOfOneWinding)
{
    const uint16_t joined[] = {0, 1, 2, 2, 3, 4};
    EXPECT_EQ(CountTrianglesInStrip(joined, 6), 2);
    uint16_t out[6];
    StripToTriangles(joined, 6, out);
    // The candidates are 0-1-2, 1-2-2, 2-2-3 and 2-3-4. The middle two repeat an index and are
    // dropped; the last sits at odd position 3, so its first two indices swap.
    const uint16_t expected[6] = {0, 1, 2, 3, 2, 4};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]);
    EXPECT_EQ(CountTrianglesInStrip(joined, 2), 0);

    // The flip follows the candidate's position in the strip, not how many triangles came before it.
    const uint16_t leadingRepeat[] = {0, 0, 1, 2};
    EXPECT_EQ(CountTrianglesInStrip(leadingRepeat, 4), 1);
    StripToTriangles(leadingRepeat, 4, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 2);

    const uint16_t quad[] = {0, 1, 2, 3};
    // The six nines must survive, as triangles are appended after them.
    dynamic_array<uint32_t> list{{9, 9, 9, 9, 9, 9}, kMemTempAlloc};
    StripAppendTriangles32(quad, 4, list);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[5], 9u);
    EXPECT_EQ(list[9], 2u);
    EXPECT_EQ(list[10], 1u);
    EXPECT_EQ(list[11], 3u);
}
} // namespace
