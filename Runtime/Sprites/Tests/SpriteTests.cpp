/*
 * Exercises a sprite from its default state through texture coordinates, bounds, device buffers,
 * identifiers and listeners. The tests fill the render data by hand, call PrepareRenderData or a
 * query, then read the result back from the mesh's vertex bytes or from the device's call log. Two
 * dirty marks track the work: one for coordinates, cleared when they are computed, and one for
 * buffers. Rectangles and other inputs therefore have to be set before the data is prepared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteTiling.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"

namespace
{
// A sprite over a texture with a quad of positions (in pixels' units) the tests choose.
class SpriteTest : public SpriteDeviceTest
{
protected:
    // Writes only the positions and leaves the coordinates for PrepareRenderData to fill. An empty
    // list is enough for tests that query rectangles and never look at vertices.
    Sprite* MakeSprite(const std::vector<Vector2f>& positions, int32_t textureSize = 64)
    {
        Texture2D* texture = MakeTexture(textureSize, textureSize);
        Sprite* sprite = Keep(ObjectProduce<Sprite>());
        SpriteRenderData& rd = sprite->GetRenderData();
        rd.texture = PPtr<Texture2D>(texture);
        SharedMeshData& mesh = *rd.mesh;
        SharedMeshDataResizePositionUV(mesh, static_cast<uint32_t>(positions.size()));
        const StrideIterator p = mesh.vertexData.GetChannelIterator(kShaderChannelVertex);
        for (size_t i = 0; i < positions.size(); ++i)
        {
            const float xyz[3] = {positions[i].x, positions[i].y, 0.0f};
            // Vertices are stepped by the channel's stride, not by the 12 bytes written, because
            // position and texture coordinates may share one vertex.
            std::memcpy(p.pointer + i * p.stride, xyz, sizeof(xyz));
        }
        return sprite;
    }
    static Vector2f UV(const Sprite& sprite, uint32_t vertex)
    {
        const StrideIterator t = sprite.GetRenderData().mesh->vertexData.GetChannelIterator(kShaderChannelTexCoord0);
        float uv[2];
        std::memcpy(uv, t.pointer + vertex * t.stride, sizeof(uv));
        return Vector2f(uv[0], uv[1]);
    }
};

TEST_F(SpriteTest, ANewSpriteHasItsDefaults)
{
    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    const SpriteRenderData& rd = sprite->GetRenderData();
    EXPECT_EQ(sprite->GetPixelsToUnits(), 100.0f);
    EXPECT_EQ(sprite->GetPivot().x, 0.0f);
    EXPECT_EQ(rd.atlasRectOffset.x, -1.0f);
    EXPECT_EQ(rd.atlasRectOffset.y, -1.0f);
    EXPECT_EQ(rd.uvTransform.x, 1.0f);
    EXPECT_EQ(rd.uvTransform.z, 1.0f);
    EXPECT_EQ(rd.downscaleMultiplier, 1.0f);
    // Both marks start set, so the first preparation computes the coordinates and uploads the
    // buffers.
    EXPECT_EQ(rd.uvsDirty, 1);
    EXPECT_EQ(rd.buffersDirty, 1);
    ASSERT_NE(rd.mesh, nullptr);
    ASSERT_NE(rd.buffers, nullptr);
}

TEST_F(SpriteTest, TextureCoordinatesFollowRotationAndDownscale)
{
    struct Case
    {
        uint32_t rotation;
        float downscale;
        Vector2f atZero, atFull; // coordinates of the vertices at (0, 0) and (64, 64)
    };
    // Flips act on the finished coordinates: with a horizontal flip, the vertex at (0, 0) reads u
    // = 1 and the one at (64, 64) reads u = 0. A downscale of 0.5 halves the texels covered, so
    // position 64 lands at 64 * 0.5 / 64 = 0.5.
    const Case cases[] = {
        {kSpriteRotationNone, 1.0f, Vector2f(0, 0), Vector2f(1, 1)},
        {kSpriteRotationFlipHorizontal, 1.0f, Vector2f(1, 0), Vector2f(0, 1)},
        {kSpriteRotationFlipVertical, 1.0f, Vector2f(0, 1), Vector2f(1, 0)},
        {kSpriteRotation180, 1.0f, Vector2f(1, 1), Vector2f(0, 0)},
        {kSpriteRotationNone, 0.5f, Vector2f(0, 0), Vector2f(0.5f, 0.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rotation);
        Sprite* sprite = MakeSprite({Vector2f(0, 0), Vector2f(64, 64)});
        sprite->SetRect(Rectf(0, 0, 64, 64));
        SpriteRenderData& rd = sprite->GetRenderData();
        rd.textureRect = Rectf(0, 0, 64, 64);
        rd.downscaleMultiplier = c.downscale;
        // The rotation is a bit field inside the packed settings word, so it has to be shifted
        // into place. Assigning the whole word clears the other settings.
        rd.settingsRaw = c.rotation << kSpriteRotationShift;
        ASSERT_TRUE(sprite->PrepareRenderData(false));
        EXPECT_FLOAT_EQ(UV(*sprite, 0).x, c.atZero.x);
        EXPECT_FLOAT_EQ(UV(*sprite, 0).y, c.atZero.y);
        EXPECT_FLOAT_EQ(UV(*sprite, 1).x, c.atFull.x);
        EXPECT_FLOAT_EQ(UV(*sprite, 1).y, c.atFull.y);
        EXPECT_EQ(rd.uvsDirty, 0);
        // Passing false computes the coordinates without uploading, so the buffers stay marked for
        // a later call.
        EXPECT_EQ(rd.buffersDirty, 1);
    }
}

TEST_F(SpriteTest, AnUnknownRotationOrAMissingTextureLeavesTheCoordinates)
{
    Sprite* sprite = MakeSprite({Vector2f(64, 64)});
    SpriteRenderData& rd = sprite->GetRenderData();
    rd.settingsRaw = 4u << kSpriteRotationShift;
    // A rotation value without a case is not a failure: preparation succeeds and the coordinates
    // keep their zeros.
    ASSERT_TRUE(sprite->PrepareRenderData(false));
    EXPECT_EQ(UV(*sprite, 0).x, 0.0f);

    rd.texture = PPtr<Texture2D>();
    rd.MarkDirty();
    EXPECT_FALSE(sprite->PrepareRenderData(true));
    // The mark survives the failed call, so the coordinates are still due once a texture is there.
    // Without a texture the UV queries give 1 as their far edge.
    EXPECT_EQ(rd.uvsDirty, 1);
    EXPECT_EQ(sprite->GetOuterUV().z, 1.0f);
    EXPECT_EQ(sprite->GetInnerUV().w, 1.0f);
}

TEST_F(SpriteTest, BoundsAreCentredOnTheNegatedOffsetAndFlip)
{
    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    sprite->SetRect(Rectf(0, 0, 100, 50));
    AABB box = sprite->GetLocalBounds(Vector2f(0, 0), false, false);
    EXPECT_FLOAT_EQ(box.m_Center.x, 0.0f);
    // At the default 100 pixels per unit, 100 x 50 pixels is 1 x 0.5 units, and extents are half
    // of that. The depth extent is 0.1 although the sprite is flat.
    EXPECT_FLOAT_EQ(box.m_Extent.x, 0.5f);
    EXPECT_FLOAT_EQ(box.m_Extent.y, 0.25f);
    EXPECT_FLOAT_EQ(box.m_Extent.z, 0.1f);
    box = sprite->GetLocalBounds(Vector2f(0.2f, 0), true, false);
    EXPECT_FLOAT_EQ(box.m_Center.x, -0.2f);
    sprite->SetOffset(Vector2f(10, 0));
    // The sprite's own offset is in pixels and enters negated: 10 / 100 gives a centre of -0.1.
    EXPECT_FLOAT_EQ(sprite->GetLocalBounds(Vector2f(0, 0), false, false).m_Center.x, -0.1f);
}

TEST_F(SpriteTest, UVQueriesMoveTheOuterRectangleInwardByTheBorders)
{
    Sprite* sprite = MakeSprite({}, 64);
    sprite->SetRect(Rectf(0, 0, 40, 40));
    // Borders are ordered left, bottom, right, top, which is why the minimum size below is 4 + 8 =
    // 12 wide and 6 + 10 = 16 high.
    sprite->SetBorder(Vector4f(4, 6, 8, 10));
    SpriteRenderData& rd = sprite->GetRenderData();
    rd.textureRect = Rectf(16, 16, 32, 32);
    rd.textureRectOffset = Vector2f(2, 2);
    const Vector4f outer = sprite->GetOuterUV();
    EXPECT_FLOAT_EQ(outer.x, 0.25f);
    EXPECT_FLOAT_EQ(outer.z, 0.75f);
    const Vector4f padding = sprite->GetPadding();
    EXPECT_FLOAT_EQ(padding.x, 2.0f);
    // The right padding is what the trimmed rectangle leaves of the full one: 40 - 32 - 2 = 6.
    EXPECT_FLOAT_EQ(padding.z, 6.0f);
    const Vector4f inner = sprite->GetInnerUV();
    // Padding already trimmed away counts towards the border, so only the rest moves the edge
    // inward: 4 - 2 = 2 texels on the left and 8 - 6 = 2 on the right, giving 18 / 64 and 46 / 64.
    EXPECT_FLOAT_EQ(inner.x, (16 + 4 - 2) / 64.0f);
    EXPECT_FLOAT_EQ(inner.z, (16 + 32 - (8 - 6)) / 64.0f);
    EXPECT_FLOAT_EQ(sprite->GetMinSize().x, 12.0f);
    EXPECT_FLOAT_EQ(sprite->GetMinSize().y, 16.0f);
}

TEST_F(SpriteTest, BuffersUploadOnceAndAHeldRecordIsNeverWritten)
{
    Sprite* sprite = MakeSprite({Vector2f(0, 0), Vector2f(64, 0), Vector2f(0, 64)});
    SpriteRenderData& rd = sprite->GetRenderData();
    const uint16_t triangle[3] = {0, 1, 2};
    rd.mesh->indexBuffer.resize_uninitialized(sizeof(triangle));
    std::memcpy(rd.mesh->indexBuffer.data(), triangle, sizeof(triangle));
    m_Device.ClearLog();
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    // The second call finds nothing dirty, so the count below stays at two buffers for both calls
    // together.
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    EXPECT_EQ(CountCalls("CreateBuffer"), 2); // one vertex stream, one index buffer
    EXPECT_TRUE(sprite->IsRenderDataReady());
    ASSERT_NE(rd.buffers->streams[0].buffer, nullptr);

    // A rebuild starts from no device buffers: the index buffer is made again, not updated in place.
    m_Device.ClearLog();
    rd.UpdateUVs(true, Vector2f(0, 0), Rectf(0, 0, 64, 64));
    rd.UploadBuffers();
    EXPECT_EQ(CountCalls("DeleteBuffer"), 2);
    EXPECT_EQ(CountCalls("CreateBuffer"), 2);
    EXPECT_EQ(CountCalls("UpdateBuffer"), 0);

    // A render node holds the record: the sprite gets a fresh one and the node's keeps its buffers.
    MeshBuffers* held = rd.buffers;
    held->AddRef();
    // The mesh record is counted separately from the buffers, so each of the two holds needs its
    // own release at the end.
    SharedMeshData* heldMesh = rd.AcquireMeshData();
    rd.InvalidateBuffers();
    EXPECT_NE(rd.buffers, held);
    EXPECT_NE(held->streams[0].buffer, nullptr);
    rd.UpdateUVs(true, Vector2f(0, 0), Rectf(0, 0, 64, 64));
    // The held mesh is replaced before the new coordinates are written, so its holder keeps
    // reading unchanged vertices.
    EXPECT_NE(rd.mesh, heldMesh);
    MeshSharedDataRelease(heldMesh);
    // The sprite no longer refers to these buffers, so the test deletes them on the device before
    // dropping its reference.
    held->DeleteAll();
    MeshBuffersRelease(held);
}

TEST_F(SpriteTest, ReleasedIdentifiersAreHandedOutLastReleasedFirst)
{
    // These two are made without Keep because the test destroys them itself.
    Sprite* a = ObjectProduce<Sprite>();
    Sprite* b = ObjectProduce<Sprite>();
    a->AwakeFromLoad(kDefaultAwakeFromLoad);
    b->AwakeFromLoad(kDefaultAwakeFromLoad);
    const uint32_t idA = a->GetSpriteID(), idB = b->GetSpriteID();
    EXPECT_NE(idA, 0u);
    EXPECT_NE(idA, idB);
    DestroyObjectAndFree(a);
    DestroyObjectAndFree(b);
    Sprite* c = Keep(ObjectProduce<Sprite>());
    c->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Identifiers come back in stack order: a is released first and b second, so the next sprite
    // takes b's.
    EXPECT_EQ(c->GetSpriteID(), idB);
}

// A listener that notes what its sprite told it.
struct NotedUser final : SpriteUser
{
    std::vector<std::string> heard;
    SpriteUserNode node;
    void OnSpriteDeleted() override { heard.push_back("deleted"); }
    void OnSpriteChanged() override { heard.push_back("changed"); }
    void OnSpriteLinkRefresh() override { heard.push_back("refresh"); }
};

TEST_F(SpriteTest, ListenersHearOfDestructionAndAreUnlinked)
{
    Sprite* sprite = ObjectProduce<Sprite>();
    NotedUser first, second;
    sprite->AddUser(first.node, &first);
    sprite->AddUser(second.node, &second);
    // Setting the atlas is what produces the "changed" entry, which has to precede "deleted" in
    // both lists.
    sprite->SetAtlas(0);
    DestroyObjectAndFree(sprite);
    EXPECT_EQ(first.heard, (std::vector<std::string>{"changed", "deleted"}));
    EXPECT_EQ(second.heard, (std::vector<std::string>{"changed", "deleted"}));
    // Destruction unlinks the nodes as well as notifying, so a listener that outlives its sprite
    // is not left in a dead list.
    EXPECT_FALSE(first.node.IsLinked());
    EXPECT_FALSE(second.node.IsLinked());
}
} // namespace

namespace
{
TEST_F(SpriteTest, ReloadedTexturesMakeEverySpriteRecomputeItsCoordinates)
{
    Sprite* sprite = MakeSprite({Vector2f(0, 0)});
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    ASSERT_TRUE(sprite->IsRenderDataReady());
    // Nothing is passed about the sprite itself; the reload alone must make render data that was
    // ready count as stale.
    ReloadAllTextures(true, true, false);
    EXPECT_FALSE(sprite->IsRenderDataReady());
}
} // namespace
