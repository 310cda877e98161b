/*
 * Checks the stored form of sprites: values are written to a byte buffer, read back straight
 * through or by a converting reader that follows a type tree, and compared with what went in.
 * Small structs that write earlier layouts stand in for old files, and each supplies both the
 * bytes and the tree describing them. A conversion therefore writes, builds the tree, hands both
 * to the reader and only then reads into a live sprite. Further tests cover remapped references
 * and geometry that must be refused. Sprites go through Keep, so the base fixture destroys them
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Sprites/SpriteTransfer.h"
#include "Runtime/Sprites/SpriteTiling.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Names of the direct children in tree order. A child's own fields are not descended into, so an
// expected list describes one level, and a node without children gives an empty list.
std::vector<std::string> ChildNames(TypeTreeIterator node)
{
    std::vector<std::string> names;
    for (TypeTreeIterator child = node.FirstChild(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name());
    return names;
}

class SpriteStoredFormTest : public SpriteDeviceTest
{
protected:
    // Neighbouring fields get different values, so that a read which swaps or skips one shows up
    // in ExpectSame. The atlas, both textures and the physics shape stay as ObjectProduce left
    // them. The damage test relies on the geometry made here: three vertices of 20 bytes give the
    // 60-byte block it searches for.
    Sprite* MakeFilled()
    {
        Sprite* sprite = Keep(ObjectProduce<Sprite>());
        sprite->SetName("Splat");
        sprite->SetRect(Rectf(1, 2, 30, 40));
        sprite->SetOffset(Vector2f(3, -4));
        sprite->SetBorder(Vector4f(1, 2, 3, 4));
        sprite->SetPivot(Vector2f(0.5f, 0.25f));
        sprite->SetPixelsToUnits(32);
        SpriteRenderDataKey key;
        key.guid.data[2] = 0xABCD;
        key.localID = -9;
        sprite->SetRenderDataKey(key);
        // Neither text is a multiple of four bytes long, so whatever padding the writer puts after
        // them must be matched by the reader, or the fields that follow would shift.
        dynamic_array<CoreString> tags(kMemTempAlloc);
        tags.push_back(CoreString("abc", kMemTempAlloc));
        tags.push_back(CoreString("de", kMemTempAlloc));
        sprite->SetAtlasTags(tags);
        SpriteRenderData& rd = sprite->GetRenderData();
        rd.textureRect = Rectf(5, 6, 7, 8);
        rd.settingsRaw = 7;
        rd.uvTransform = Vector4f(2, 3, 4, 5);
        rd.downscaleMultiplier = 0.5f;
        SetSpriteGeometry(*rd.mesh, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2});
        return sprite;
    }
    // The first sprite is the one written, the second the one read back. Tag and geometry counts
    // are literals that hold for a sprite from MakeFilled, so a differently filled one cannot be
    // compared here. A failed ASSERT leaves this helper alone; the calling test goes on.
    static void ExpectSame(const Sprite& a, const Sprite& b)
    {
        EXPECT_STREQ(b.GetName(), a.GetName());
        EXPECT_EQ(b.GetRect(), a.GetRect());
        EXPECT_EQ(b.GetOffset().y, a.GetOffset().y);
        EXPECT_EQ(b.GetBorder().w, a.GetBorder().w);
        EXPECT_EQ(b.GetPivot().y, a.GetPivot().y);
        EXPECT_EQ(b.GetPixelsToUnits(), a.GetPixelsToUnits());
        EXPECT_TRUE(b.GetRenderDataKey() == a.GetRenderDataKey());
        ASSERT_EQ(b.GetAtlasTags().size(), 2u);
        EXPECT_STREQ(b.GetAtlasTags()[1].c_str(), "de");
        const SpriteRenderData& ra = a.GetRenderData();
        const SpriteRenderData& rb = b.GetRenderData();
        EXPECT_EQ(rb.textureRect, ra.textureRect);
        EXPECT_EQ(rb.settingsRaw, ra.settingsRaw);
        EXPECT_EQ(rb.uvTransform.w, ra.uvTransform.w);
        EXPECT_EQ(rb.downscaleMultiplier, ra.downscaleMultiplier);
        // MakeFilled does not touch this field, so -1 is the value a new sprite starts with, and
        // it has to come through the round trip as well.
        EXPECT_EQ(rb.atlasRectOffset.x, -1.0f);
        EXPECT_EQ(rb.mesh->vertexData.GetVertexCount(), 3u);
        EXPECT_EQ(rb.mesh->vertexData.GetChannelMask(), 0x09u);
        EXPECT_EQ(rb.mesh->GetIndexCount(), 3u);
        ASSERT_EQ(rb.mesh->subMeshes.size(), 1u);
        EXPECT_EQ(rb.mesh->subMeshes[0].vertexCount, 3u);
    }
};

// A plain stream carries no field names, so this order is the format itself: moving, adding or
// dropping a field changes what bytes already written mean to a streamed read.
TEST_F(SpriteStoredFormTest, TheTypeTreeListsTheStoredFieldsInOrder)
{
    Sprite* sprite = MakeFilled();
    TypeTree tree;
    BuildTypeTree(*sprite, "Sprite", tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"m_Name", "m_Rect", "m_Offset", "m_Border", "m_PixelsToUnits", "m_Pivot", "m_Extrude",
                                    "m_IsPolygon", "m_RenderDataKey", "m_AtlasTags", "m_SpriteAtlas", "m_RD", "m_PhysicsShape"}));
    TypeTreeIterator rd = root.FirstChild();
    while (std::string(rd.Name()) != "m_RD")
        rd = rd.Next();
    EXPECT_STREQ(rd.Type(), "SpriteRenderData");
    // The version tells this layout from the older ones further down, which store version 1 under
    // the same type name.
    EXPECT_EQ(rd.GetNode().m_Version, 2);
    EXPECT_EQ(ChildNames(rd), (std::vector<std::string>{"texture", "alphaTexture", "m_SubMeshes", "m_IndexBuffer", "m_VertexData", "textureRect",
                                  "textureRectOffset", "atlasRectOffset", "settingsRaw", "uvTransform", "downscaleMultiplier"}));
}

// The same bytes are read twice, once purely in order and once with the tree as a guide. Both
// results must equal the written sprite, which holds the writer and the two readers to a single
// layout.
TEST_F(SpriteStoredFormTest, StreamedAndConvertingReadsGiveBackEveryField)
{
    Sprite* sprite = MakeFilled();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*sprite, bytes));
    // The name and the tags have lengths that are not multiples of four, yet the whole value still
    // has to end on a four-byte boundary.
    EXPECT_EQ(bytes.size() % 4, 0u);

    Sprite* streamed = Keep(ObjectProduce<Sprite>());
    ASSERT_TRUE(ReadValueFromMemory(*streamed, bytes.data(), bytes.size()));
    ExpectSame(*sprite, *streamed);

    TypeTree tree;
    // The tree is built from a current sprite, so the stored and the live layout agree and this
    // read has nothing to convert.
    BuildTypeTree(*sprite, "Sprite", tree, 0);
    Sprite* converted = Keep(ObjectProduce<Sprite>());
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(*converted, "Base", "Sprite");
    ExpectSame(*sprite, *converted);
    // Ending at the full size shows that the converting read accounted for the whole value, with
    // no bytes left over.
    EXPECT_EQ(reader.EndReading(), bytes.size());
}

// Flag 0x4000 by itself must set uvsDirty; 0x4001, the same flag with the lowest bit added, must
// leave it at 0.
TEST_F(SpriteStoredFormTest, AReadWithTheUncompressedFlagAloneMarksTheRenderDataDirty)
{
    Sprite* sprite = MakeFilled();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*sprite, bytes));
    for (TransferInstructionFlags flags : {0x4000u, 0x4001u})
    {
        Sprite* back = Keep(ObjectProduce<Sprite>());
        // Both marks are cleared first, so that a mark found afterwards can only come from the
        // read.
        back->GetRenderData().uvsDirty = back->GetRenderData().buffersDirty = 0;
        ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size(), flags));
        EXPECT_EQ(back->GetRenderData().uvsDirty, flags == 0x4000u ? 1 : 0) << flags;
    }
}

// The render data as version 1 stored it: a vertex list with texture coordinates and 16-bit indices, no
// sub-meshes.
struct OldSpriteVertex
{
    ORVIX_DECLARE_SERIALIZE(SpriteVertex)
    StoredVector3f pos;
    StoredVector2f uv;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version is stored per type, so the vertex states its own beside that of the render
        // data holding it.
        transfer.SetVersion(1);
        transfer.Transfer(pos, "pos");
        transfer.Transfer(uv, "uv");
    }
};

struct OldSpriteRenderData
{
    // Declared under the name of the current render data, not this struct's own, because the
    // converting reader has to see an earlier version of that same type.
    ORVIX_DECLARE_SERIALIZE(SpriteRenderData)
    PPtr<Texture2D> texture, alphaTexture;
    dynamic_array<OldSpriteVertex> vertices{kMemTempAlloc};
    dynamic_array<uint16_t> indices{kMemTempAlloc};
    // The values set here and for settingsRaw are also what the tests expect after conversion: the
    // rectangle (4, 5, 6, 7) and 3. Change them in both places.
    StoredRectf textureRect = {Rectf(4, 5, 6, 7)};
    StoredVector2f textureRectOffset = {Vector2f(1, 1)}, atlasRectOffset = {Vector2f(-1, -1)};
    uint32_t settingsRaw = 3;
    StoredVector4f uvTransform = {1, 0, 1, 0};
    float downscaleMultiplier = 1.0f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Version 1 marks the layout as the older one. The field names below are part of that
        // layout too: the converting reader goes by the names in the tree, so they must stay as
        // they are.
        transfer.SetVersion(1);
        transfer.Transfer(texture, "texture");
        transfer.Transfer(alphaTexture, "alphaTexture");
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(indices, "indices");
        // Indices take two bytes each, so an odd number of them ends between four-byte boundaries.
        // Three indices make 4 bytes of count and 6 of data, 10 in all, and the padding brings
        // that to 12 before the rectangle starts.
        transfer.Align();
        transfer.Transfer(textureRect, "textureRect");
        transfer.Transfer(textureRectOffset, "textureRectOffset");
        transfer.Transfer(atlasRectOffset, "atlasRectOffset");
        transfer.Transfer(settingsRaw, "settingsRaw");
        transfer.Transfer(uvTransform, "uvTransform");
        transfer.Transfer(downscaleMultiplier, "downscaleMultiplier");
    }
};

// The corners of a 2 by 3 rectangle go in as an old vertex list with two triangles. They must come
// out as a mesh with one sub-mesh covering all four vertices and six indices, with the values
// themselves unchanged.
TEST_F(SpriteStoredFormTest, TheOldVertexListBecomesOneTriangleSubMeshWithPositionsAndCoordinates)
{
    OldSpriteRenderData old;
    const float positions[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
    for (int i = 0; i < 4; ++i)
    {
        OldSpriteVertex v;
        v.pos = {positions[i][0], positions[i][1], positions[i][2]};
        // The coordinates run in opposite directions, so swapping the two would be noticed: vertex
        // 0 gets (0, 1) and vertex 3 gets (0.75, 0.25), the pair checked at the end.
        v.uv = {Vector2f(0.25f * static_cast<float>(i), 1.0f - 0.25f * static_cast<float>(i))};
        old.vertices.push_back(v);
    }
    for (uint16_t index : {0, 1, 2, 0, 2, 3})
        old.indices.push_back(index);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(old, bytes));
    TypeTree tree;
    BuildTypeTree(old, "SpriteRenderData", tree, 0);

    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    // The reader is given the old struct's tree, while the value it fills below is the current
    // render data. That difference is what makes this read a conversion.
    reader.SetOldBaseType(tree.Root());
    SpriteRenderData& rd = sprite->GetRenderData();
    reader.TransferWithTypeString(rd, "Base", "SpriteRenderData");
    EXPECT_EQ(reader.EndReading(), bytes.size());

    const SharedMeshData& mesh = *rd.mesh;
    ASSERT_EQ(mesh.vertexData.GetVertexCount(), 4u);
    // Exactly the two channels the old vertices had; the conversion adds no others.
    EXPECT_EQ(mesh.vertexData.GetChannelMask(), (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0));
    ASSERT_EQ(mesh.subMeshes.size(), 1u);
    EXPECT_EQ(mesh.subMeshes[0].indexCount, 6u);
    EXPECT_EQ(mesh.subMeshes[0].vertexCount, 4u);
    EXPECT_EQ(mesh.subMeshes[0].topology, kMeshTopologyTriangles);
    ASSERT_EQ(mesh.GetIndexCount(), 6u);
    uint16_t third = 0;
    // The index buffer holds raw bytes, hence the copy. Offset 2 * 5 is byte 10, the sixth index,
    // which closes the second triangle 0, 2, 3.
    std::memcpy(&third, mesh.indexBuffer.data() + 2 * 5, 2);
    EXPECT_EQ(third, 3);
    const StrideIterator p = mesh.vertexData.GetChannelIterator(kShaderChannelVertex);
    const StrideIterator t = mesh.vertexData.GetChannelIterator(kShaderChannelTexCoord0);
    float pos[3], uv[2];
    // Channels are interleaved or apart depending on the layout, so a vertex is reached by its
    // channel's stride. This is vertex 2, at (2, 3, 0).
    std::memcpy(pos, p.pointer + 2 * p.stride, sizeof(pos));
    std::memcpy(uv, t.pointer + 3 * t.stride, sizeof(uv));
    EXPECT_EQ(pos[0], 2.0f);
    EXPECT_EQ(pos[1], 3.0f);
    EXPECT_FLOAT_EQ(uv[0], 0.75f);
    EXPECT_FLOAT_EQ(uv[1], 0.25f);
    EXPECT_EQ(rd.textureRect, Rectf(4, 5, 6, 7));
    EXPECT_EQ(rd.settingsRaw, 3u);
}

// Two vertices without indices describe no triangles, so the conversion must not replace the
// geometry already there. The other stored fields are still taken, as the rectangle shows.
TEST_F(SpriteStoredFormTest, AnOldVertexListWithoutIndicesLeavesTheMeshAsItWas)
{
    OldSpriteRenderData old;
    OldSpriteVertex v;
    old.vertices.push_back(v);
    old.vertices.push_back(v);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(old, bytes));
    TypeTree tree;
    BuildTypeTree(old, "SpriteRenderData", tree, 0);

    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    SpriteRenderData& rd = sprite->GetRenderData();
    // The mesh gets three vertices beforehand, which tells the outcomes apart: 3 means it was
    // kept, 2 that the old list replaced it, 0 that it was emptied.
    SetSpriteGeometry(*rd.mesh, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2});
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(rd, "Base", "SpriteRenderData");
    EXPECT_EQ(reader.EndReading(), bytes.size());
    EXPECT_EQ(rd.mesh->vertexData.GetVertexCount(), 3u);
    EXPECT_EQ(rd.mesh->GetIndexCount(), 3u);
    ASSERT_EQ(rd.mesh->subMeshes.size(), 1u);
    EXPECT_EQ(rd.mesh->subMeshes[0].vertexCount, 3u);
    EXPECT_EQ(rd.textureRect, Rectf(4, 5, 6, 7));
}

// Late version-1 render data already stored the mesh as sub-meshes, index bytes and vertex data, with a
// stale vertex list beside them.
struct MeshFormOldSpriteRenderData
{
    ORVIX_DECLARE_SERIALIZE(SpriteRenderData)
    PPtr<Texture2D> texture, alphaTexture;
    SharedMeshData mesh{kMemTempAlloc};
    // Vertices and indices here are the stale copy; the mesh above is the one whose contents must
    // win.
    dynamic_array<OldSpriteVertex> vertices{kMemTempAlloc};
    dynamic_array<uint16_t> indices{kMemTempAlloc};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(texture, "texture");
        transfer.Transfer(alphaTexture, "alphaTexture");
        transfer.Transfer(mesh.subMeshes, "m_SubMeshes");
        // Each part of the mesh is padded before the next one starts, as the index bytes in
        // particular may end off a four-byte boundary.
        transfer.Align();
        transfer.Transfer(mesh.indexBuffer, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(mesh.vertexData, "m_VertexData");
        transfer.Align();
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(indices, "indices");
        transfer.Align();
    }
};

// The mesh fields hold four vertices and six indices, the stale list three of each, so the counts
// after the read reveal which of the two was used.
TEST_F(SpriteStoredFormTest, AnOldRenderDataWithSubMeshesIsReadThroughItsMeshFields)
{
    MeshFormOldSpriteRenderData old;
    SetSpriteGeometry(old.mesh, {Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(4, 4, 0), Vector3f(0, 4, 0)}, {0, 1, 2, 0, 2, 3});
    // The stale vertices keep their default values and are never given the corner (4, 4, 0), whose
    // height of 4 is looked for at the end.
    old.vertices.resize(3);
    for (uint16_t index : {0, 1, 2})
        old.indices.push_back(index);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(old, bytes));
    TypeTree tree;
    BuildTypeTree(old, "SpriteRenderData", tree, 0);

    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    SpriteRenderData& rd = sprite->GetRenderData();
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(rd, "Base", "SpriteRenderData");
    EXPECT_EQ(reader.EndReading(), bytes.size());
    ASSERT_EQ(rd.mesh->vertexData.GetVertexCount(), 4u);
    EXPECT_EQ(rd.mesh->GetIndexCount(), 6u);
    ASSERT_EQ(rd.mesh->subMeshes.size(), 1u);
    EXPECT_EQ(rd.mesh->subMeshes[0].indexCount, 6u);
    const StrideIterator p = rd.mesh->vertexData.GetChannelIterator(kShaderChannelVertex);
    float pos[3];
    std::memcpy(pos, p.pointer + 2 * p.stride, sizeof(pos));
    // Vertex 2 of the stored mesh is (4, 4, 0).
    EXPECT_EQ(pos[1], 4.0f);
}

// Older sprites stored only some of the fields; a converting read over an existing sprite keeps the rest.
struct StoredOutlinesOnly
{
    ORVIX_DECLARE_SERIALIZE(Sprite)
    dynamic_array<SpritePolygon> m_PhysicsShape{kMemTempAlloc};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PhysicsShape, "m_PhysicsShape");
        transfer.Align();
    }
};

// One rectangle of four floats is 16 bytes, so the value ends on a four-byte boundary without an
// Align.
struct StoredRectOnly
{
    ORVIX_DECLARE_SERIALIZE(Sprite)
    StoredRectf m_Rect = {Rectf(0, 0, 8, 8)};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Rect, "m_Rect");
    }
};

// Writes a partial sprite, builds the tree from that same struct and reads the bytes over the
// given sprite, which is not reset first: that is what lets fields absent from the tree be checked
// for their old values. The ASSERT needs the void return and ends this helper alone, not the
// calling test.
template<class Stored>
void ConvertInto(Sprite& sprite, Stored& stored)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    TypeTree tree;
    BuildTypeTree(stored, "Sprite", tree, 0);
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(sprite, "Base", "Sprite");
    EXPECT_EQ(reader.EndReading(), bytes.size());
}

// Two conversions run over one sprite. The first brings in an outline, the second holds nothing
// but a rectangle, and the outline must survive it.
TEST_F(SpriteStoredFormTest, AFieldMissingFromTheStoredTreeKeepsItsValue)
{
    StoredOutlinesOnly outlines;
    outlines.m_PhysicsShape.resize(1);
    outlines.m_PhysicsShape[0].points.push_back(StoredVector2f{Vector2f(1, 2)});
    outlines.m_PhysicsShape[0].points.push_back(StoredVector2f{Vector2f(3, 4)});
    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    ConvertInto(*sprite, outlines);
    // The outline is compared through its written bytes, so the sprite is written once before the
    // second conversion and once after it.
    dynamic_array<uint8_t> before(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*sprite, before));

    StoredRectOnly rect;
    ConvertInto(*sprite, rect);
    EXPECT_EQ(sprite->GetRect(), Rectf(0, 0, 8, 8));
    dynamic_array<uint8_t> after(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*sprite, after));
    // Only the rectangle's 16 bytes changed; the outlines are written as they were read.
    ASSERT_EQ(after.size(), before.size());
    // m_PhysicsShape is the last stored field, so its bytes are the tail of the buffer: 4 for the
    // number of outlines, 4 for the number of points and 8 for each of two points, 24 in all.
    const size_t outlineBytes = 4 + 4 + 2 * 8;
    EXPECT_EQ(std::memcmp(after.data() + after.size() - outlineBytes, before.data() + before.size() - outlineBytes, outlineBytes), 0);
}

// Notes every reference it is shown and moves it by 100.
struct MovedIDs final : GenerateIDFunctor
{
    // Kept in the order of the calls, so a test can check the sequence of the references as well
    // as the set.
    std::vector<int32_t> seen;
    // The result takes the place of the reference when the remapper writes back, so 900001 becomes
    // 900101.
    int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags) override
    {
        seen.push_back(instanceID);
        return instanceID + 100;
    }
};

// The order follows the stored form: m_SpriteAtlas comes before m_RD, and inside that texture
// comes before alphaTexture. Comparing the whole list also shows that no other reference was
// visited.
TEST_F(SpriteStoredFormTest, ARemapVisitsTheAtlasThenBothTexturesAndWritesThemBack)
{
    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    sprite->SetAtlas(900001);
    SpriteRenderData& rd = sprite->GetRenderData();
    rd.texture = PPtr<Texture2D>(900002);
    rd.alphaTexture = PPtr<Texture2D>(900003);
    MovedIDs moved;
    PPtrRemapper remapper(0, true);
    remapper.SetGenerateIDFunctor(&moved);
    TransferObjectRemapPPtrs(*sprite, remapper);
    EXPECT_EQ(moved.seen, (std::vector<int32_t>{900001, 900002, 900003}));
    EXPECT_EQ(sprite->GetAtlasID(), 900101);
    EXPECT_EQ(rd.texture.GetInstanceID(), 900102);
    EXPECT_EQ(rd.alphaTexture.GetInstanceID(), 900103);
}
// Render data from a cut or damaged file: the geometry is refused by name and emptied, the rest of the sprite
// is kept, and preparing it for drawing reads nothing past the vertex block nor makes device buffers of it.
TEST_F(SpriteStoredFormTest, DamagedRenderDataIsRefusedAndLeftEmpty)
{
    // The stored vertex block: channel mask 0x09 and vertex count 3, then, after the channels, its size (three
    // 20-byte vertices) and bytes. A cut file announces and holds fewer bytes; a damaged count asks for more.
    auto damageBlock = [](dynamic_array<uint8_t>& bytes, uint32_t kept, uint32_t vertexCount) {
        const uint32_t full = 60, header[2] = {0x09, 3};
        // Zero stands for not found. That is unambiguous because the stored sprite starts with its
        // name, so neither pattern can match at offset 0.
        size_t at = 0, counted = 0;
        // The search goes byte by byte, and a later match replaces an earlier one. The bound of
        // eight bytes covers the longer of the two patterns.
        for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        {
            if (std::memcmp(bytes.data() + i, &full, 4) == 0)
                at = i;
            // The vertex count follows the four-byte channel mask, hence the step of 4.
            if (std::memcmp(bytes.data() + i, header, 8) == 0)
                counted = i + 4;
        }
        ASSERT_NE(at, 0u);
        ASSERT_NE(counted, 0u);
        std::memcpy(bytes.data() + counted, &vertexCount, 4);
        std::memcpy(bytes.data() + at, &kept, 4);
        // Takes out the end of the block and closes the gap, so the fields after it still follow
        // directly. Keeping 40 bytes removes 20; keeping 60 removes nothing. The sizes used are
        // multiples of four, which leaves later padding where it was.
        bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at + 4 + kept), bytes.begin() + static_cast<ptrdiff_t>(at + 4 + full));
    };
    // One kind of damage per case. A count of 4000 asks for 80000 bytes where 60 are stored. Index
    // 3 is one past the last of three vertices. Four indices do not fit a buffer of three, and
    // three indices starting at byte 1 would end at byte 7 of 6.
    struct Case
    {
        // Must match the end of the logged message word for word, without its full stop.
        const char* why;
        // Changes the mesh before it is written; null where the written bytes are altered instead.
        void (*damage)(SharedMeshData&);
        uint32_t keptBlockBytes; // of the 60 stored
        uint32_t storedVertexCount;
    } cases[] = {
        {"its vertex data is shorter than its channel layout", nullptr, 40, 3},
        {"its vertex data is shorter than its channel layout", nullptr, 0, 3},
        {"its vertex data is shorter than its channel layout", nullptr, 60, 4000},
        {"an index refers to a vertex past its vertex count", [](SharedMeshData& m) { m.GetIndices()[2] = 3; }, 60, 3},
        {"a sub-mesh lies outside its index buffer", [](SharedMeshData& m) { m.subMeshes[0].indexCount = 4; }, 60, 3},
        {"a sub-mesh lies outside its index buffer", [](SharedMeshData& m) { m.subMeshes[0].firstByte = 1; }, 60, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.why << ", block bytes " << c.keptBlockBytes << ", vertices " << c.storedVertexCount);
        // A new sprite for each case, because the damage stays in the mesh it was done to.
        Sprite* sprite = MakeFilled();
        if (c.damage)
            c.damage(*sprite->GetRenderData().mesh);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*sprite, bytes));
        // The cases that damage the mesh keep 60 and 3, and their bytes are left exactly as
        // written.
        if (c.keptBlockBytes != 60 || c.storedVertexCount != 3)
            damageBlock(bytes, c.keptBlockBytes, c.storedVertexCount);
        Sprite* back = Keep(ObjectProduce<Sprite>());
        LogCapture log;
        ReadValueFromMemory(*back, bytes.data(), bytes.size());
        EXPECT_EQ(log.Count("Sprite render data was not loaded: " + std::string(c.why) + "."), 1u);
        const SpriteRenderData& rd = back->GetRenderData();
        EXPECT_EQ(rd.mesh->vertexData.GetVertexCount(), 0u);
        EXPECT_EQ(rd.mesh->vertexData.GetData(), nullptr);
        EXPECT_EQ(rd.mesh->GetIndexCount(), 0u);
        // Emptied geometry still has one sub-mesh, with no indices in it, rather than an empty
        // list.
        ASSERT_EQ(rd.mesh->subMeshes.size(), 1u);
        EXPECT_EQ(rd.mesh->subMeshes[0].indexCount, 0u);
        // Everything read after the geometry is the file's.
        EXPECT_EQ(rd.textureRect, Rectf(5, 6, 7, 8));
        EXPECT_EQ(rd.downscaleMultiplier, 0.5f);
        EXPECT_STREQ(back->GetName(), "Splat");

        back->GetRenderData().texture = PPtr<Texture2D>(MakeTexture(16, 16));
        // Making the texture may log calls of its own; clearing here leaves just those of
        // PrepareRenderData to be counted.
        m_Device.ClearLog();
        // Empty geometry is no failure: preparing succeeds, and simply creates no buffers.
        EXPECT_TRUE(back->PrepareRenderData(true));
        EXPECT_EQ(CountCalls("CreateBuffer"), 0);
    }
}

// The old vertex list goes through the same check once it has become mesh data.
TEST_F(SpriteStoredFormTest, AnOldVertexListWithAnIndexPastItsVerticesIsRefused)
{
    OldSpriteRenderData old;
    old.vertices.resize(3);
    // With three vertices the highest valid index is 2, so the 3 is the first one out of range.
    for (uint16_t index : {0, 1, 3})
        old.indices.push_back(index);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(old, bytes));
    TypeTree tree;
    BuildTypeTree(old, "SpriteRenderData", tree, 0);
    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    SpriteRenderData& rd = sprite->GetRenderData();
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    // The capture has to exist before the read, which is when the refusal is logged.
    LogCapture log;
    reader.TransferWithTypeString(rd, "Base", "SpriteRenderData");
    // Refusing the geometry does not stop the reader: it still gets to the end, and the rectangle
    // stored after the indices arrives.
    EXPECT_EQ(reader.EndReading(), bytes.size());
    EXPECT_TRUE(log.Has("Sprite render data was not loaded: an index refers to a vertex past its vertex count."));
    EXPECT_EQ(rd.mesh->vertexData.GetVertexCount(), 0u);
    EXPECT_EQ(rd.mesh->GetIndexCount(), 0u);
    EXPECT_EQ(rd.textureRect, Rectf(4, 5, 6, 7));
}
} // namespace
