/*
 * Checks how a sprite is cut into up to nine cells and how those cells become quads when it is
 * drawn sliced or tiled. SliceSpriteRect and CountSlicedOrTiledGeometry are tested directly on
 * plain sections, and GenerateSlicedOrTiledMesh through the fixture, which runs it as a job and
 * waits. Each quad takes four vertices and six indices, so the tests find a given cell or tile by
 * multiplying its place by four. Every generated mesh has to be released by the test that asked
 * for it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteTiling.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
class SpriteTilingTest : public SpriteDeviceTest
{
protected:
    // 100 x 100 pixels at 100 pixels per unit over a texture of the same size.
    Sprite* MakeSprite(float border, Vector2f pivot)
    {
        Sprite* sprite = Keep(ObjectProduce<Sprite>());
        sprite->SetRect(Rectf(0, 0, 100, 100));
        sprite->SetBorder(Vector4f(border, border, border, border));
        sprite->SetPivot(pivot);
        SpriteRenderData& rd = sprite->GetRenderData();
        rd.texture = PPtr<Texture2D>(MakeTexture(100, 100));
        rd.textureRect = Rectf(0, 0, 100, 100);
        // Positions in pixels map one to one to texels.
        rd.uvTransform = Vector4f(100, 100 * pivot.x, 100, 100 * pivot.y);
        return sprite;
    }
    // Runs the generation into a fresh record, waits for the job and hands the record back.
    SharedMeshData* Generate(const Sprite& sprite, Vector2f size, int32_t mode, bool adaptive = false, float threshold = 0.5f)
    {
        SharedMeshData* mesh = OrvixNew<SharedMeshData>(kMemSprites, kMemSprites);
        // This is the reference the caller gives back with MeshSharedDataRelease.
        mesh->AddRef();
        JobCompletionFence fence = {};
        GenerateSlicedOrTiledMesh(fence, mesh, size, mode, adaptive, sprite, threshold);
        // The job writes into the mesh, so it must have finished before anything is read from it.
        SyncFence(fence);
        return mesh;
    }
    static Vector3f Position(const SharedMeshData& mesh, uint32_t v)
    {
        const StrideIterator p = mesh.vertexData.GetChannelIterator(kShaderChannelVertex);
        float xyz[3];
        std::memcpy(xyz, p.pointer + v * p.stride, sizeof(xyz));
        return Vector3f(xyz[0], xyz[1], xyz[2]);
    }
    static Vector2f UV(const SharedMeshData& mesh, uint32_t v)
    {
        const StrideIterator t = mesh.vertexData.GetChannelIterator(kShaderChannelTexCoord0);
        float uv[2];
        std::memcpy(uv, t.pointer + v * t.stride, sizeof(uv));
        return Vector2f(uv[0], uv[1]);
    }
};

TEST_F(SpriteTilingTest, SlicingKeepsCornersAndDropsCellsThatDoNotFit)
{
    SpriteSection sections[kMaxSpriteSections];
    const Vector4f borders(0.25f, 0.25f, 0.25f, 0.25f);
    ASSERT_EQ(SliceSpriteRect(borders, Vector2f(-1, -1), Vector2f(2, 2), Vector2f(1, 1), sections), 9u);
    EXPECT_FLOAT_EQ(sections[0].destinationSize.x, 0.25f);
    // The middle column takes what the two borders leave: 2 - 0.25 - 0.25 = 1.5.
    EXPECT_FLOAT_EQ(sections[1].destinationSize.x, 1.5f);
    EXPECT_EQ(sections[4].cell, 4);
    EXPECT_FLOAT_EQ(sections[8].destinationPosition.x, -1.0f + 1.75f);

    // Shrunk borders: k = 0.6, the middle row and column drop out.
    ASSERT_EQ(SliceSpriteRect(borders, Vector2f(0, 0), Vector2f(0.3f, 0.3f), Vector2f(1, 1), sections), 4u);
    // The borders need 0.5 but only 0.3 is there, so both shrink by 0.3 / 0.5 = 0.6, and 0.25 *
    // 0.6 = 0.15.
    EXPECT_FLOAT_EQ(sections[0].destinationSize.x, 0.15f);
    // Sections are packed without gaps, but each keeps its index in the full 3 x 3 grid, so the
    // second and third entries are corners 2 and 6.
    EXPECT_EQ(sections[1].cell, 2);
    EXPECT_EQ(sections[2].cell, 6);

    // Borders that sum to the size exactly: only the border columns and rows.
    EXPECT_EQ(SliceSpriteRect(borders, Vector2f(0, 0), Vector2f(0.5f, 0.5f), Vector2f(1, 1), sections), 4u);

    // A negative size grows the grid from origin + size, unmirrored.
    ASSERT_EQ(SliceSpriteRect(Vector4f(0, 0, 0, 0), Vector2f(0, 0), Vector2f(-2, 1), Vector2f(1, 1), sections), 1u);
    EXPECT_FLOAT_EQ(sections[0].destinationPosition.x, -2.0f);
    EXPECT_FLOAT_EQ(sections[0].destinationSize.x, 2.0f);
}

TEST_F(SpriteTilingTest, TileCountsForContinuousAndAdaptiveTiling)
{
    struct Case
    {
        float width;
        bool adaptive;
        uint32_t vertices;
    };
    // One cell of source width 1; threshold 0.5.
    const Case cases[] = {{2.5f, false, 12}, {2.4f, true, 8}, {2.6f, true, 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        SpriteSection s = {0, Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), Vector2f(c.width, 1)};
        uint32_t vertices = 0, indices = 0;
        CountSlicedOrTiledGeometry(0.5f, kSpriteDrawModeTiled, c.adaptive, &s, 1, vertices, indices);
        EXPECT_EQ(vertices, c.vertices);
        EXPECT_EQ(indices, c.vertices / 4 * 6);
    }
    // Past 2^24 tiles the float sums round: the tile count is rounded once, then scaled.
    SpriteSection huge = {0, Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), Vector2f(4097, 4097)};
    uint32_t vertices = 0, indices = 0;
    CountSlicedOrTiledGeometry(0.5f, kSpriteDrawModeTiled, false, &huge, 1, vertices, indices);
    // 4097 * 4097 is 16785409, which a float rounds to 16785408. Four times that is 67141632 and
    // six times 100712448; counting in exact integers would give 67141636 vertices instead.
    EXPECT_EQ(vertices, 67141632u);
    EXPECT_EQ(indices, 100712448u);
}

TEST_F(SpriteTilingTest, ASlicedMeshStretchesTheCentreCell)
{
    Sprite* sprite = MakeSprite(25, Vector2f(0.5f, 0.5f));
    SharedMeshData* mesh = Generate(*sprite, Vector2f(2, 2), kSpriteDrawModeSliced);
    // Nine cells of four vertices make 36, and nine of six indices make 54.
    ASSERT_EQ(mesh->vertexData.GetVertexCount(), 36u);
    ASSERT_EQ(mesh->GetIndexCount(), 54u);
    ASSERT_EQ(mesh->subMeshes.size(), 1u);
    EXPECT_EQ(mesh->subMeshes[0].indexCount, 54u);
    // The centre cell (the fifth quad) spans the inner quarter to three quarters of the texture.
    EXPECT_FLOAT_EQ(UV(*mesh, 16).x, 0.25f);
    EXPECT_FLOAT_EQ(UV(*mesh, 18).x, 0.75f);
    // With a centred pivot a size of 2 runs from -1 to 1. The 25-pixel borders stay 0.25 units
    // wide, so the centre cell stretches from -0.75 to 0.75.
    EXPECT_FLOAT_EQ(Position(*mesh, 16).x, -0.75f);
    EXPECT_FLOAT_EQ(Position(*mesh, 18).x, 0.75f);
    const uint16_t* indices = mesh->GetIndices();
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 2);
    EXPECT_EQ(indices[2], 1);
    MeshSharedDataRelease(mesh);
}

TEST_F(SpriteTilingTest, APartialTileShowsTheSameFractionOfItsCell)
{
    Sprite* sprite = MakeSprite(0, Vector2f(0, 0));
    SharedMeshData* mesh = Generate(*sprite, Vector2f(2.5f, 1), kSpriteDrawModeTiled);
    ASSERT_EQ(mesh->vertexData.GetVertexCount(), 12u);
    // Vertex 9 is on the right edge of the third tile, which starts at vertex 8. That tile covers
    // only 2 to 2.5, so its coordinate stops at 0.5 and the image is cut, not squeezed.
    EXPECT_FLOAT_EQ(Position(*mesh, 9).x, 2.5f);
    EXPECT_FLOAT_EQ(UV(*mesh, 9).x, 0.5f);
    MeshSharedDataRelease(mesh);

    mesh = Generate(*sprite, Vector2f(2.6f, 1), kSpriteDrawModeTiled, true);
    ASSERT_EQ(mesh->vertexData.GetVertexCount(), 12u);
    // Adaptive tiling rounds 2.6 to three whole tiles and shrinks each to 2.6 / 3 units, so the
    // last one still reaches coordinate 1.
    EXPECT_NEAR(Position(*mesh, 1).x, 2.6f / 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(UV(*mesh, 9).x, 1.0f);
    MeshSharedDataRelease(mesh);
}

TEST_F(SpriteTilingTest, ALayoutPastTheLimitsFallsBackToOneQuad)
{
    Sprite* sprite = MakeSprite(0, Vector2f(0, 0));
    LogCapture console;
    // One tile per unit makes 200 * 100 = 20000 quads, hence 80000 vertices, more than a 16-bit
    // index can address.
    SharedMeshData* mesh = Generate(*sprite, Vector2f(200, 100), kSpriteDrawModeTiled);
    EXPECT_TRUE(console.Has("Cannot generate 9 slice most likely because the size is too big. Requires 80000 vertices and 120000 indices"));
    ASSERT_EQ(mesh->vertexData.GetVertexCount(), 4u);
    ASSERT_EQ(mesh->GetIndexCount(), 6u);
    // The fallback quad is wound through its corners in a different order from the generated
    // cells, whose first triangle is 0, 2, 1.
    const uint16_t expected[6] = {0, 1, 3, 1, 2, 3};
    EXPECT_EQ(std::memcmp(mesh->GetIndices(), expected, sizeof(expected)), 0);
    // The single quad still covers the whole requested size, with vertex 2 on its far edge.
    EXPECT_FLOAT_EQ(Position(*mesh, 2).x, 200.0f);
    MeshSharedDataRelease(mesh);

    // An empty layout gives the quad without a message.
    LogCapture quiet;
    mesh = Generate(*sprite, Vector2f(0, 0), kSpriteDrawModeSliced);
    EXPECT_EQ(mesh->vertexData.GetVertexCount(), 4u);
    // A separate capture is checked because the first one already holds the message from the
    // oversized layout.
    EXPECT_FALSE(quiet.Count() != 0);
    MeshSharedDataRelease(mesh);
}
} // namespace
