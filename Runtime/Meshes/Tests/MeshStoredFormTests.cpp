/*
 * Writes small meshes to bytes and reads them back in plain, compressed, byte-swapped, older and
 * damaged forms, then checks the geometry, state bits, log messages and released collision meshes.
 * Many tests start from MakeQuad and go through RoundTrip, which hands one set of flags to both
 * writer and reader; others change the bytes between the two steps or start from fixture records.
 * The packed vectors and rotation curves are also tested on their own, without a mesh around them.
 * Damaged input has to show as a log message and an emptied or untouched mesh, or as a count
 * limited to what the stored bytes can hold.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshTransfer.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

// Looks for the text anywhere within a message, so a test can name the mesh and the refusal
// without spelling out the whole line.
bool Logged(const LogCapture& log, const std::string& text)
{
    for (const CapturedLogMessage& m : log.Messages())
        if (m.message.find(text) != std::string::npos)
            return true;
    return false;
}

// The shared starting mesh: a unit square of two triangles. One vertex takes 12 + 12 + 8 = 32
// bytes, so the block is 128 bytes long; the test that shortens the vertex block searches for that
// number and has to change if this layout does.
MeshPtr MakeQuad()
{
    MeshPtr mesh(MakeMesh(4, 0x0B)); // positions, normals, uv
    mesh->SetName("Quad");
    SetPositions(*mesh, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)});
    StrideIterator n = mesh->GetVertexData().GetChannelIterator(kShaderChannelNormal);
    StrideIterator uv = mesh->GetVertexData().GetChannelIterator(kShaderChannelTexCoord0);
    for (int v = 0; v < 4; ++v)
    {
        const float normal[3] = {0, 0, -1};
        // The second coordinate is 0 for vertices 0 and 1 and 4 for vertices 2 and 3, so the
        // texture coordinates cover a range wider than one when they are packed.
        const float coords[2] = {static_cast<float>(v & 1), static_cast<float>(v >> 1) * 4.0f};
        std::memcpy(n.pointer + v * n.stride, normal, 12);
        std::memcpy(uv.pointer + v * uv.stride, coords, 8);
    }
    SetIndices(*mesh, {0, 1, 2, 0, 2, 3}, kMeshTopologyTriangles);
    mesh->RecalculateBounds();
    return mesh;
}

// Uses EXPECT rather than ASSERT because it returns a value, so a mesh comes back even after a
// failed check. The read is expected to succeed for refused geometry too: callers learn of a
// refusal from the log and the emptied mesh.
MeshPtr RoundTrip(Mesh& mesh, TransferInstructionFlags flags = 0)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(mesh, bytes, flags));
    MeshPtr back(ObjectProduce<Mesh>());
    EXPECT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size(), flags));
    return back;
}

// Turns a stream written in this machine's byte order into the other one, as its tree lays it out: every
// scalar is reversed, and so are the 16-bit indices and the (all 32-bit) vertex components that the
// stream holds as bytes.
void ReverseByteOrder(TypeTreeIterator node, std::vector<uint8_t>& bytes, size_t& at)
{
    // Reverses one value in place and steps past it. The walk stays in step with the stream only
    // if each byte passes through here or through the alignment step at the end.
    auto reverse = [&](size_t size) {
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    };
    if (node.IsArray())
    {
        uint32_t count;
        // The count has to be read before its bytes are reversed, as afterwards it no longer makes
        // sense on this machine.
        std::memcpy(&count, bytes.data() + at, 4);
        reverse(4);
        // An array node's first child describes the count and the next one the element.
        const TypeTreeIterator element = node.FirstChild().Next();
        const std::string name = node.Parent() ? node.Parent().Name() : "";
        // The tree describes these two fields as plain bytes, so their real word size has to be
        // picked by name. The name may sit on the array node or on its parent. Six indices, for
        // example, are stored as 12 bytes and reversed as six pairs; reversing single bytes would
        // leave them as they were.
        const size_t wordSize = name == "m_IndexBuffer" ? 2 : name == "m_DataSize" || node.Name() == std::string("m_DataSize") ? 4 : 0;
        if (wordSize && element.ByteSize() == 1)
            for (uint32_t i = 0; i < count; i += static_cast<uint32_t>(wordSize))
                reverse(wordSize);
        else
            for (uint32_t i = 0; i < count; ++i)
                ReverseByteOrder(element, bytes, at);
    }
    else if (node.ChildCount() == 0)
        reverse(static_cast<size_t>(node.ByteSize()));
    else
        for (TypeTreeIterator child = node.FirstChild(); child; child = child.Next())
            ReverseByteOrder(child, bytes, at);
    // Padding follows the node that asks for it: after a 5-byte string at the start of a word, the
    // position moves on from 5 to 8. The padding bytes themselves are left alone. Positions count
    // from the start of the buffer, so the record has to begin at offset 0.
    if (node.MetaFlags() & kAlignBytesFlag)
        at = (at + 3) & ~size_t(3);
}

// Reads one 32-bit float of one vertex. It copies the raw bytes without looking at the channel's
// format, so it suits float channels only; the byte colours are read another way.
float ChannelComponent(const Mesh& mesh, int32_t channel, uint32_t vertex, uint32_t component)
{
    StrideIterator it = mesh.GetVertexData().GetChannelIterator(channel, vertex);
    float value;
    std::memcpy(&value, it.pointer + 4 * component, 4);
    return value;
}

TEST(MeshStoredFormTest, PlainMeshReadsBackAsWritten)
{
    MeshPtr mesh = MakeQuad();
    MeshPtr back = RoundTrip(*mesh);
    EXPECT_STREQ(back->GetName(), "Quad");
    EXPECT_EQ(back->GetVertexCount(), 4u);
    EXPECT_EQ(back->GetChannelMask(), 0x0Bu);
    EXPECT_EQ(back->GetIndexCount(), 6u);
    EXPECT_EQ(back->GetVertexData().GetDataSize(), mesh->GetVertexData().GetDataSize());
    // The whole interleaved block is compared, so the plain form has to keep offsets and stride as
    // well as values.
    EXPECT_EQ(std::memcmp(back->GetVertexData().GetData(), mesh->GetVertexData().GetData(), mesh->GetVertexData().GetDataSize()), 0);
    EXPECT_EQ(back->GetLocalAABB().m_Center.y, 0.5f);
    EXPECT_EQ(back->GetSubMesh(0).indexCount, 6u);
}

// A mesh from a file of the other byte order has its indices and vertex components turned round as well
// as its scalars.
// A stored mesh with baked collision bytes: the written form ends in the two empty baked arrays, which are
// replaced by these.
dynamic_array<uint8_t> WithBakedCollisionBytes(Mesh& mesh, const std::vector<uint8_t>& convex, const std::vector<uint8_t>& triangles)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    EXPECT_TRUE(WriteValueToMemory(mesh, bytes));
    const uint8_t emptyTail[8] = {};
    // An empty array is stored as a zero count of four bytes, so two of them make eight zero
    // bytes. If another field were ever written after them, this check would fail before the wrong
    // bytes are cut off.
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 8, emptyTail, 8), 0);
    bytes.resize_uninitialized(bytes.size() - 8);
    for (const std::vector<uint8_t>* array : {&convex, &triangles})
    {
        const uint32_t count = static_cast<uint32_t>(array->size());
        // The count is written lowest byte first, whatever the machine's own order is.
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(count >> (8 * b)));
        for (uint8_t value : *array)
            bytes.push_back(value);
        // Each array is padded to a multiple of four. Five bytes take 4 + 5 + 3 = 12 in the
        // stream; without the padding the reader would look for the second array's count in the
        // wrong place.
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
    return bytes;
}

// Baked collision bytes become kit meshes while the mesh is read (convex, then triangles), not at its awake,
// so a loading thread does that work; empty arrays call nothing, refused bytes leave the slot empty, and a
// mesh destroyed before its awake handed them to the cache releases them itself.
TEST(MeshStoredFormTest, BakedCollisionBytesBecomeKitMeshesWhileTheMeshIsRead)
{
    CollisionMeshRecorder physics;
    // Declared before the meshes so that it is destroyed after them: the last mesh still holds a
    // kit mesh at the end of the test, and its release has to reach this recorder.
    ScopedPhysicsInterface installed(&physics);
    const struct
    {
        std::vector<uint8_t> convex, triangles;
        // The recorder notes a letter and the byte count for each request, so "C5T2" means five
        // convex bytes and then two triangle bytes. In the release string the triangle mesh comes
        // first.
        const char* made;
        bool hasConvex, hasTriangles;
        const char* released;
    } cases[] = {
        {{}, {}, "", false, false, ""},
        {{1, 2, 3, 4, 5}, {9, 9}, "C5T2", true, true, "tc"},
        {{}, {3}, "T1", false, true, "t"},
        {{0, 1}, {4, 4, 4, 4}, "C2T4", false, true, "t"},
    };
    MeshPtr quad = MakeQuad();
    for (const auto& c : cases)
    {
        const dynamic_array<uint8_t> bytes = WithBakedCollisionBytes(*quad, c.convex, c.triangles);
        physics.made.clear();
        physics.released.clear();
        MeshPtr back(ObjectProduce<Mesh>());
        ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
        // A refused convex request is still recorded: the last case lists "C2T4" although only the
        // triangle slot is filled, and only "t" is released afterwards.
        EXPECT_EQ(physics.made, c.made);
        EXPECT_EQ(back->GetCollisionData().convexMesh != nullptr, c.hasConvex) << c.made;
        EXPECT_EQ(back->GetCollisionData().triangleMesh != nullptr, c.hasTriangles) << c.made;
        EXPECT_EQ(back->GetVertexCount(), 4u) << "the geometry before the baked bytes reads as written";
        // Destroys the mesh without waking it, which is the case where the mesh itself has to
        // release what it made.
        back.reset();
        EXPECT_EQ(physics.released, c.released) << c.made;
    }
    // Read again over a mesh that holds a kit mesh: the new one is kept and the old one released.
    const dynamic_array<uint8_t> bytes = WithBakedCollisionBytes(*quad, {7}, {});
    MeshPtr back(ObjectProduce<Mesh>());
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    // Cleared between the two reads, so the single "c" below can only come from the kit mesh of
    // the first read.
    physics.released.clear();
    ASSERT_TRUE(ReadValueFromMemory(*back, bytes.data(), bytes.size()));
    EXPECT_EQ(physics.released, "c");
    EXPECT_NE(back->GetCollisionData().convexMesh, nullptr);
}

TEST(MeshStoredFormTest, AMeshOfTheOtherByteOrderReadsAsWritten)
{
    MeshPtr mesh = MakeQuad();
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mesh, written));
    TypeTree tree;
    // The tree comes from the same mesh that was written, so the stored layout equals the current
    // one and byte order is the only difference the reader has to convert.
    BuildTypeTree(*mesh, "Mesh", tree, 0);
    std::vector<uint8_t> swapped(written.begin(), written.end());
    size_t at = 0;
    ReverseByteOrder(tree.Root(), swapped, at);
    // Ending exactly at the last byte shows that the walk matched the stream. If a size or an
    // alignment step were missed, the swapped data would be wrong and later failures would point
    // at the reader instead.
    ASSERT_EQ(at, swapped.size());

    MeshPtr back(ObjectProduce<Mesh>());
    LogCapture log;
    MemoryCacheReader cache(swapped.data(), swapped.size());
    ConvertingReader reader(kSwapEndianess);
    reader.SetCachedReader(cache, 0, swapped.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(*back, "Base", "Mesh");
    // An unread or mismatched field should not pass quietly, so a clean read must log nothing at
    // all.
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_STREQ(back->GetName(), "Quad");
    ASSERT_EQ(back->GetVertexCount(), 4u);
    ASSERT_EQ(back->GetIndexCount(), 6u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(back->GetSharedData().GetIndices()[i], mesh->GetSharedData().GetIndices()[i]) << i;
    for (uint32_t v = 0; v < 4; ++v)
    {
        EXPECT_EQ(ChannelComponent(*back, kShaderChannelVertex, v, 0), ChannelComponent(*mesh, kShaderChannelVertex, v, 0)) << v;
        EXPECT_EQ(ChannelComponent(*back, kShaderChannelNormal, v, 2), -1.0f) << v;
        EXPECT_EQ(ChannelComponent(*back, kShaderChannelTexCoord0, v, 1), ChannelComponent(*mesh, kShaderChannelTexCoord0, v, 1)) << v;
    }
}

TEST(MeshStoredFormTest, CompressedMeshStoresPackedVectorsAndDecodesClose)
{
    MeshPtr mesh = MakeQuad();
    mesh->SetMeshCompression(2);
    MeshPtr back = RoundTrip(*mesh);
    ASSERT_EQ(back->GetVertexCount(), 4u);
    EXPECT_EQ(back->GetIndexCount(), 6u);
    EXPECT_EQ(back->GetChannelMask(), 0x0Bu);
    for (uint32_t v = 0; v < 4; ++v)
    {
        // Packed values come back close, not equal. The bounds differ by channel: the texture
        // coordinate spans 0 to 4 where positions span 0 to 1, and it is given the loosest one.
        EXPECT_NEAR(ChannelComponent(*back, 0, v, 0), ChannelComponent(*mesh, 0, v, 0), 1e-4f);
        EXPECT_NEAR(ChannelComponent(*back, 0, v, 1), ChannelComponent(*mesh, 0, v, 1), 1e-4f);
        EXPECT_NEAR(ChannelComponent(*back, 1, v, 2), -1.0f, 1e-3f);
        EXPECT_NEAR(ChannelComponent(*back, 3, v, 1), ChannelComponent(*mesh, 3, v, 1), 1e-2f);
    }
    // The option for uncompressed data writes the plain fields instead.
    MeshPtr plain = RoundTrip(*mesh, kTransferUncompressedMeshData);
    // The flag wins over the mesh's own compression setting, which is still 2 here, so the block
    // comes back bit for bit.
    EXPECT_EQ(std::memcmp(plain->GetVertexData().GetData(), mesh->GetVertexData().GetData(), mesh->GetVertexData().GetDataSize()), 0);
}

TEST(MeshStoredFormTest, ColoursAreStoredInCanonicalOrderAndComeBackInTheDevices)
{
    ScopedDeviceColorOrder device(true);
    MeshPtr mesh = MakeQuad();
    // The first and third values turn into each other when bytes 0 and 2 trade places, so one
    // exchange too many or too few shows up in the comparison at the end.
    const uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    ASSERT_TRUE(MeshSetColors32(*mesh, colors, 4));
    ASSERT_NE(mesh->GetStateBits() & kMeshColorsInDeviceOrder, 0);
    mesh->SetMeshCompression(2);
    MeshPtr packed = RoundTrip(*mesh);
    EXPECT_NE(mesh->GetStateBits() & kMeshColorsInDeviceOrder, 0) << "the written mesh gets its device order back";
    EXPECT_NE(packed->GetStateBits() & kMeshColorsInDeviceOrder, 0) << "decoded byte colours are put in the device's order";
    MeshPtr plain = RoundTrip(*mesh, kTransferUncompressedMeshData);
    EXPECT_EQ(plain->GetStateBits() & kMeshColorsInDeviceOrder, 0) << "the stored bytes are in canonical order";
    // The two results hold their colours in different orders, one in the device's and one in
    // canonical order. Reading through MeshGetColors32 must hide that and give the input values
    // for both.
    for (const Mesh* back : {packed.get(), plain.get()})
    {
        uint32_t out[4];
        MeshGetColors32(*back, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + 4), std::vector<uint32_t>(colors, colors + 4));
    }
}

// Indices that are all 0 pack in no bits at all; the sub-mesh still finds its indices after reading.
TEST(MeshStoredFormTest, CompressedPointMeshKeepsItsIndices)
{
    MeshPtr mesh(MakeMesh(1, 0x01));
    SetPositions(*mesh, {Vector3f(1, 2, 3)});
    SetIndices(*mesh, {0, 0}, kMeshTopologyPoints);
    mesh->SetMeshCompression(1);
    MeshPtr back = RoundTrip(*mesh);
    EXPECT_EQ(back->GetVertexCount(), 1u);
    EXPECT_EQ(back->GetIndexCount(), 2u);
    EXPECT_EQ(back->GetSubMesh(0).indexCount, 2u);
}

TEST(MeshStoredFormTest, DamagedGeometryIsRefusedByName)
{
    // Each case goes just one step past a limit: index 4 where the vertices are 0 to 3, and 7
    // indices where the buffer holds 6. The damage is written out as it is, and the refusal comes
    // while reading.
    struct Case
    {
        const char* what;
        void (*damage)(Mesh&);
    } cases[] = {
        {"index past the vertex count", [](Mesh& m) { m.GetSharedData().GetIndices()[4] = 4; }},
        {"sub-mesh past the index buffer", [](Mesh& m) { m.GetSharedData().subMeshes[0].indexCount = 7; }},
    };
    for (const Case& c : cases)
    {
        MeshPtr mesh = MakeQuad();
        c.damage(*mesh);
        LogCapture log;
        MeshPtr back = RoundTrip(*mesh);
        EXPECT_TRUE(Logged(log, "Mesh 'Quad' was not loaded")) << c.what;
        EXPECT_EQ(back->GetVertexCount(), 0u) << c.what;
        EXPECT_EQ(back->GetIndexCount(), 0u) << c.what;
        // A refused mesh does not lose its last sub-mesh: one remains although vertices and
        // indices are gone.
        EXPECT_EQ(back->GetSubMeshCount(), 1u) << c.what;
    }
}

TEST(MeshStoredFormTest, VertexBlockShorterThanItsLayoutIsRefused)
{
    MeshPtr mesh = MakeQuad();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mesh, bytes));
    // Find the stored data size (4 x 32 = 128) and shorten the block it announces by one vertex.
    const uint32_t full = 128, shorter = 96;
    size_t at = 0;
    // Tries each byte offset and keeps the last match, so an earlier field that happens to hold
    // the same four bytes does not win. Offset 0 stands for "not found" in the check below.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, &full, 4) == 0)
            at = i;
    ASSERT_NE(at, 0u);
    std::memcpy(bytes.data() + at, &shorter, 4);
    // Removes the last 32 of the 128 bytes, leaving the count and the block in agreement. The
    // stream therefore still reads properly to its end, and only the comparison with the channel
    // layout can find the fault.
    bytes.erase(bytes.begin() + at + 4 + shorter, bytes.begin() + at + 4 + full);
    LogCapture log;
    MeshPtr back(ObjectProduce<Mesh>());
    ReadValueFromMemory(*back, bytes.data(), bytes.size());
    EXPECT_TRUE(Logged(log, "Mesh 'Quad' was not loaded: its vertex data is shorter than its channel layout."));
    EXPECT_EQ(back->GetVertexCount(), 0u);
    EXPECT_EQ(back->GetVertexData().GetData(), nullptr);
}

TEST(MeshStoredFormTest, StoredChannelArraysOfOlderForms)
{
    VertexData vd;
    // With six records the tangent is the last one, and it has to move to the tangent's present
    // slot. A colour stored as one packed 32-bit value is turned into four components, and
    // channels that the six-record form does not have stay empty.
    ChannelInfo six[6] = {{0, 0, kVertexFormatFloat32, 3}, {}, {0, 12, kVertexFormatColor32, 1}, {}, {}, {0, 16, kVertexFormatFloat32, 4}};
    EXPECT_TRUE(vd.SetStoredChannels(six, 6));
    EXPECT_EQ(vd.GetChannel(kShaderChannelColor).dimension, 4);
    EXPECT_EQ(vd.GetChannel(kShaderChannelTangent).dimension, 4);
    EXPECT_EQ(vd.GetChannel(kShaderChannelTexCoord2).dimension, 0);

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // The oldest form: a mask with the tangent at bit 5 and no channel records.
    const int32_t mask = 0x2B;
    // Four words make the whole record: the mask, two vertices, an empty channel array and an
    // empty data block.
    const uint32_t count = 2, none = 0, size = 0;
    for (const void* p : {static_cast<const void*>(&mask), static_cast<const void*>(&count), static_cast<const void*>(&none),
             static_cast<const void*>(&size)})
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<const uint8_t*>(p)[b]);
    VertexData old;
    ReadValueFromMemory(old, bytes.data(), bytes.size());
    // 0x2B has bits 0, 1, 3 and 5 set. The tangent moves from bit 5 to bit 7 and the others stay,
    // which gives 0x8B. The stride is then built from the mask: 12 + 12 + 8 + 16 = 48 bytes.
    EXPECT_EQ(old.GetChannelMask(), 0x8Bu);
    EXPECT_EQ(old.GetStream(0).stride, 48);
}

TEST(MeshStoredFormTest, UnknownChannelCountKeepsNoChannels)
{
    VertexData vd;
    ChannelInfo five[5] = {};
    // A count that matches no known channel layout is reported through the return value, in
    // contrast to the six records accepted above.
    EXPECT_FALSE(vd.SetStoredChannels(five, 5));
    EXPECT_EQ(vd.GetChannelMask(), 0u);
}

TEST(PackedBitVectorTest, FloatsOfOneValueTakeNoBits)
{
    const float values[3] = {2.5f, 2.5f, 2.5f};
    PackedFloatVector v;
    // The arguments after the values are items per element, stride in bytes, element count and bit
    // width. The 8 bits asked for are not used: with a range of zero the start value alone
    // rebuilds each item.
    v.PackFloats(values, 1, 4, 3, 8, false);
    EXPECT_EQ(v.m_BitSize, 0);
    EXPECT_TRUE(v.m_Data.empty());
    float out[3] = {};
    // A count of -1 asks for everything from the start position on, and the result is the number
    // of elements written.
    EXPECT_EQ(v.UnpackFloats(out, 1, 4, 0, -1), 3u);
    EXPECT_EQ(out[2], 2.5f);
}

TEST(PackedBitVectorTest, IntsPackFromTheLowestBit)
{
    const uint32_t values[4] = {0, 1, 2, 3};
    PackedIntVector v;
    v.PackInts(values, 4);
    // The largest value, 3, needs two bits, so that is the width for all four. Value n goes to
    // bits 2n and 2n + 1, which puts 3 in the top pair of the byte and 0 in the lowest.
    EXPECT_EQ(v.m_BitSize, 2);
    ASSERT_EQ(v.m_Data.size(), 1u);
    EXPECT_EQ(v.m_Data[0], 0b11100100);
}

TEST(PackedBitVectorTest, FloatsUnpackFromAnyValueOn)
{
    const float values[6] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    PackedFloatVector v;
    v.PackFloats(values, 2, 8, 3, 12, false);
    // Elements of two values starting at the third value.
    float out[4] = {};
    // The start is counted in single values, not in elements. From index 3 there are three values
    // left, which make one whole pair, 3 and 4; the odd 5 is dropped.
    EXPECT_EQ(v.UnpackFloats(out, 2, 8, 3, -1), 1u);
    EXPECT_NEAR(out[0], 3.0f, 1e-3f);
    EXPECT_NEAR(out[1], 4.0f, 1e-3f);
    // Starting at index 1 with a limit of two elements gives the pairs 1, 2 and 3, 4, which cross
    // the pairs they were packed in.
    EXPECT_EQ(v.UnpackFloats(out, 2, 8, 1, 2), 2u);
    EXPECT_NEAR(out[0], 1.0f, 1e-3f);
    EXPECT_NEAR(out[3], 4.0f, 1e-3f);
}

TEST(PackedBitVectorTest, TexCoordWidthGrowsWithTheRange)
{
    const float wide[2] = {0.0f, 4.0f}, narrow[2] = {0.0f, 0.5f};
    PackedFloatVector v;
    v.PackFloats(wide, 1, 4, 2, 10, true);
    // The last argument lets the width follow the range so that the step size stays about the
    // same. A range of 4 adds two bits to the 10 asked for, and a range of 0.5 takes one away.
    // Packing again also replaces what the vector held before.
    EXPECT_EQ(v.m_BitSize, 12);
    v.PackFloats(narrow, 1, 4, 2, 10, true);
    EXPECT_EQ(v.m_BitSize, 9);
}

TEST(PackedBitVectorTest, DamagedWidthsAndCountsReadNothingPastTheBytes)
{
    PackedFloatVector f;
    f.m_NumItems = 1000;
    f.m_BitSize = 200;
    f.m_Range = 1.0f;
    f.m_Data.resize(3, 0xFF);
    // The output has to be sized by the claimed count: the call still reports 1000 elements
    // although three bytes cannot hold them. What it must not do is read past those bytes or
    // produce a value that is not finite.
    std::vector<float> out(1000, -1.0f);
    EXPECT_EQ(f.UnpackFloats(out.data(), 1, 4, 0, -1), 1000u);
    EXPECT_TRUE(std::isfinite(out[999]));
    PackedIntVector i;
    i.m_NumItems = 50;
    i.m_BitSize = 255;
    i.m_Data.resize(2, 0xFF);
    uint32_t ints[10];
    EXPECT_EQ(i.UnpackInts(ints, 10), 10u);
}

TEST(PackedBitVectorTest, QuaternionsTakeThirtyTwoBitsAndRebuildTheLargestComponent)
{
    const float h = std::sqrt(0.5f);
    const struct
    {
        Quaternionf q;
        // The low three bits of the first byte. Two of them give the position of the largest
        // component, x to w as 0 to 3, and 4 is added when it is negative: w = -1 gives 3 + 4 = 7,
        // and z = -0.9 gives 2 + 4 = 6.
        uint32_t header;
    } cases[] = {
        {Quaternionf(0, 0, 0, 1), 3},
        {Quaternionf(0, 0, 0, -1), 7},
        {Quaternionf(h, 0, 0, h), 0},   // a tie goes to the earlier component
        {Quaternionf(0, -h, h, 0), 5},  // y before z, negative
        {Quaternionf(0.1f, 0.2f, -0.9f, 0.3742f), 6},
    };
    for (const auto& c : cases)
    {
        PackedQuatVector v;
        v.PackQuaternions(&c.q, 1);
        ASSERT_EQ(v.m_Data.size(), 4u);
        EXPECT_EQ(v.m_Data[0] & 7u, c.header);
        Quaternionf out;
        ASSERT_EQ(v.UnpackQuaternions(&out, 1), 1u);
        // The largest component is not stored but worked out from the unit length of the
        // quaternion, so it is checked along with the other three; the header's sign bit is what
        // keeps -1 from coming back as 1.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR((&out.x)[k], (&c.q.x)[k], 0.005f) << c.header << " component " << k;
    }
    PackedQuatVector damaged;
    damaged.m_NumItems = 100;
    // Five bytes hold one whole 4-byte quaternion, so one is returned for the hundred claimed. Its
    // bits are all set, and the rebuilt component must still be a finite number.
    damaged.m_Data.resize(5, 0xFF);
    Quaternionf many[100];
    EXPECT_EQ(damaged.UnpackQuaternions(many, 100), 1u);
    EXPECT_TRUE(std::isfinite(many[0].x) && std::isfinite(many[0].w));
}

// Out-slopes are stored only when some key's out-slope differs from its in-slope; otherwise they decode
// equal to the in-slopes.
TEST(PackedBitVectorTest, RotationCurvesRoundTripTimesValuesAndSlopes)
{
    const Quaternionf turn(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f));
    const struct
    {
        const char* name;
        Quaternionf in0, out0, in1, out1;
        // Two keys of four components make 8 in-slope values. Once a single out-slope differs, the
        // out-slopes of both keys are stored as well, which makes 16.
        uint32_t slopeItems;
    } cases[] = {
        {"every out-slope equals its in-slope", Quaternionf(0, 0.5f, 0, 0), Quaternionf(0, 0.5f, 0, 0), Quaternionf(0, -1.0f, 0, 0),
            Quaternionf(0, -1.0f, 0, 0), 8u},
        {"one key's out-slope differs", Quaternionf(0, 0.5f, 0, 0), Quaternionf(0, 0.25f, 0, 0), Quaternionf(0, -1.0f, 0, 0),
            Quaternionf(0, -1.0f, 0, 0), 16u},
        {"a stepped key", Quaternionf(0, 0.5f, 0, 0), Quaternionf(0, 0.5f, 0, 0), Quaternionf(NAN, 0, 0, 0), Quaternionf(0, -1.0f, 0, 0), 16u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationCurveQuaternion curve;
        curve.m_Curve.push_back(KeyframeQuaternion{-0.5f, Quaternionf(), c.in0, c.out0});
        curve.m_Curve.push_back(KeyframeQuaternion{1.25f, turn, c.in1, c.out1});
        curve.m_PreInfinity = kCurveWrapRepeat;
        CompressedRotationCurve packed;
        packed.Compress(curve, CoreString("Root/Arm"));
        EXPECT_EQ(packed.m_Slopes.m_NumItems, c.slopeItems);
        EXPECT_EQ(packed.m_Slopes.m_BitSize, 6);

        AnimationCurveQuaternion out;
        CoreString path;
        packed.Decompress(out, path);
        EXPECT_EQ(std::string(path.c_str()), "Root/Arm");
        EXPECT_EQ(out.m_PreInfinity, kCurveWrapRepeat);
        ASSERT_EQ(out.m_Curve.size(), 2u);
        // Times are shifted by the earliest negative one and kept in hundredths.
        EXPECT_FLOAT_EQ(out.m_Curve[0].time, 0.0f);
        // The first key was at -0.5, so half a second is added to both: 1.25 + 0.5 = 1.75.
        EXPECT_FLOAT_EQ(out.m_Curve[1].time, 1.75f);
        EXPECT_NEAR(out.m_Curve[1].value.y, turn.y, 0.005f);
        // Six bits over slopes from -1 to 0.5 give steps of about 0.024, so a correct round trip
        // stays well within 0.05.
        EXPECT_NEAR(out.m_Curve[0].inSlope.y, c.in0.y, 0.05f);
        EXPECT_NEAR(out.m_Curve[0].outSlope.y, c.out0.y, 0.05f);
        EXPECT_NEAR(out.m_Curve[1].outSlope.y, c.out1.y, 0.05f);
    }
}

TEST(PackedBitVectorTest, RotationCurveKeepsOnlyTheKeysItsValuesHold)
{
    AnimationCurveQuaternion curve;
    curve.m_Curve.push_back(KeyframeQuaternion{0.0f, Quaternionf(), Quaternionf(), Quaternionf()});
    curve.m_Curve.push_back(KeyframeQuaternion{0.5f, Quaternionf(), Quaternionf(), Quaternionf()});
    CompressedRotationCurve packed;
    packed.Compress(curve, CoreString("Root"));
    // Zero-width times claiming billions of keys cost no bytes in a damaged record.
    packed.m_Times.m_NumItems = 0xFFFFFFF0u;
    packed.m_Times.m_BitSize = 0;
    packed.m_Times.m_Data.clear();
    AnimationCurveQuaternion out;
    CoreString path;
    packed.Decompress(out, path);
    // The two stored values decide the key count, however many times the record claims.
    EXPECT_EQ(out.m_Curve.size(), 2u);
    packed.m_Values.m_NumItems = 0xFFFFFFF0u;
    packed.m_Values.m_Data.resize(4, 0);
    packed.Decompress(out, path);
    // Four bytes hold one quaternion, so one key is left. The same output curve is passed in
    // again, so this also shows that old keys are replaced and not added to.
    EXPECT_EQ(out.m_Curve.size(), 1u);
}

TEST(CompressedMeshTest, InconsistentRecordLeavesTheMeshAlone)
{
    MeshPtr mesh = MakeQuad();
    CompressedMesh packed;
    const float ten[10] = {};
    // Ten floats cannot be split into positions of three. All are equal and take up no bytes, so
    // it is the count itself that has to be refused.
    packed.m_Vertices.PackFloats(ten, 1, 4, 10, 16, false);
    LogCapture log;
    EXPECT_FALSE(packed.Decompress(*mesh));
    EXPECT_TRUE(Logged(log, "Corrupt compressed mesh"));
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
}

TEST(CompressedMeshTest, BoneWeightsQuantiseToThirtyFirsts)
{
    struct Case
    {
        float in[4];
        float out[4];
    } cases[] = {
        {{1, 0, 0, 0}, {1, 0, 0, 0}},
        {{0.5f, 0.5f, 0, 0}, {15 / 31.0f, 16 / 31.0f, 0, 0}},
        {{0.25f, 0.25f, 0.25f, 0.25f}, {7 / 31.0f, 7 / 31.0f, 7 / 31.0f, 10 / 31.0f}},
        {{0, 0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        MeshPtr mesh(MakeMesh(1, 0x01));
        BoneWeights4 w = {{c.in[0], c.in[1], c.in[2], c.in[3]}, {1, 2, 3, 4}};
        mesh->GetSharedData().boneWeights.push_back(w);
        CompressedMesh packed;
        packed.Compress(*mesh, 1);
        MeshPtr back(MakeMesh(0, 0));
        ASSERT_TRUE(packed.Decompress(*back));
        ASSERT_EQ(back->GetSharedData().boneWeights.size(), 1u);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(back->GetSharedData().boneWeights[0].weight[k], c.out[k], 1e-6f) << c.in[0] << " " << k;
        EXPECT_EQ(back->GetSharedData().boneWeights[0].boneIndex[0], 1);
    }

    // Counts past the bytes stored for them are damage, refused before anything is sized by them; zero-width
    // indices cost no bytes, so however many the count claims, no more are made than the sub-meshes read.
    MeshPtr mesh(MakeMesh(1, 0x01));
    mesh->GetSharedData().boneWeights.push_back(BoneWeights4{{0.5f, 0.5f, 0, 0}, {1, 2, 0, 0}});
    CompressedMesh packed;
    packed.Compress(*mesh, 1);
    // Each pass damages one count in a fresh copy of a good record, so the other vector stays
    // valid and cannot be the reason for the refusal.
    for (PackedIntVector CompressedMesh::*vector : {&CompressedMesh::m_Weights, &CompressedMesh::m_BoneIndices})
    {
        CompressedMesh damaged = packed;
        (damaged.*vector).m_NumItems = 0xFFFFFFF0u;
        // Two vertices, while the record holds one, so an untouched mesh can be told from one that
        // was overwritten.
        MeshPtr back(MakeMesh(2, 0x01));
        LogCapture log;
        EXPECT_FALSE(damaged.Decompress(*back));
        EXPECT_TRUE(Logged(log, "Corrupt compressed mesh"));
        EXPECT_EQ(back->GetVertexCount(), 2u);
    }
    packed.m_Triangles.m_NumItems = 0xFFFFFFF0u;
    packed.m_Triangles.m_BitSize = 0;
    MeshPtr back(MakeMesh(0, 0));
    ASSERT_TRUE(packed.Decompress(*back));
    ASSERT_EQ(back->GetSharedData().boneWeights.size(), 1u);
    EXPECT_NEAR(back->GetSharedData().boneWeights[0].weight[1], 16 / 31.0f, 1e-6f);
    // This target has no sub-meshes, so nothing reads the claimed indices and none are made.
    EXPECT_EQ(back->GetIndexCount(), 0u);
    // Sub-meshes that claim billions of them are damage too, refused before the buffer is sized by them.
    MeshPtr huge(MakeMesh(2, 0x01));
    huge->GetSharedData().subMeshes.resize(1);
    // Still below the 0xFFFFFFF0 indices that the record now claims, so comparing the two counts
    // alone would let it through.
    huge->GetSharedData().subMeshes[0].indexCount = 0xF0000000u;
    LogCapture log;
    EXPECT_FALSE(packed.Decompress(*huge));
    EXPECT_TRUE(Logged(log, "Corrupt compressed mesh"));
    EXPECT_EQ(huge->GetVertexCount(), 2u);
}
} // namespace

namespace
{
// Records spelled from the format tables read as the tables say, and our writer gives back the same bytes.
TEST(MeshStoredFormTest, HandSpelledRecordsReadAndWriteBackByteForByte)
{
    const std::vector<uint8_t> triangle = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "TriangleMeshV8.hex"));
    // Stops here if the fixture could not be read, so a missing file is not mistaken for a fault
    // in the reader.
    ASSERT_FALSE(triangle.empty());
    MeshPtr mesh(ObjectProduce<Mesh>());
    ASSERT_TRUE(ReadValueFromMemory(*mesh, triangle.data(), triangle.size()));
    EXPECT_STREQ(mesh->GetName(), "Tri");
    ASSERT_EQ(mesh->GetVertexCount(), 3u);
    ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 3u);
    EXPECT_EQ(mesh->GetSharedData().GetIndices()[2], 2);
    EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, 2, 1), 1.0f);
    EXPECT_EQ(mesh->GetLocalAABB().m_Extent.x, 0.5f);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*mesh, written));
    // Compared with the fixture and not with a second reading, so an error that reader and writer
    // share would still show.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), triangle);

    const std::vector<uint8_t> pose = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "BindPoseMeshV8.hex"));
    MeshPtr posed(ObjectProduce<Mesh>());
    ASSERT_TRUE(ReadValueFromMemory(*posed, pose.data(), pose.size()));
    ASSERT_EQ(posed->GetSharedData().bindPoses.size(), 1u);
    // The fixture's matrix holds 0 to 15 in stored order, so a transposed or shifted read puts
    // some number in the wrong place.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(posed->GetSharedData().bindPoses[0].m_Data[i], static_cast<float>(i)) << i;
    EXPECT_EQ(posed->GetBoneNameHashes()[0], 0x12345678u);
    EXPECT_EQ(posed->GetMeshUsageFlags(), 7);
    // The buffer still holds the triangle's bytes from above; the comparison passes only if
    // writing replaces them.
    ASSERT_TRUE(WriteValueToMemory(*posed, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), pose);
}

// The packed vectors of a compressed record, worked out by hand, decode to the triangle and are what our
// compressor writes again.
TEST(MeshStoredFormTest, AHandPackedCompressedTriangleDecodesAndPacksTheSame)
{
    const std::vector<uint8_t> packed = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "CompressedTriangleMeshV8.hex"));
    ASSERT_FALSE(packed.empty());
    MeshPtr mesh(ObjectProduce<Mesh>());
    ASSERT_TRUE(ReadValueFromMemory(*mesh, packed.data(), packed.size()));
    ASSERT_EQ(mesh->GetVertexCount(), 3u);
    // Exact comparison works here because 0 and 1 are the smallest and largest positions, the ends
    // of the packed range, where no rounding is left over.
    EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, 1, 0), 1.0f);
    EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, 2, 1), 1.0f);
    EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, 2, 0), 0.0f);
    ASSERT_EQ(mesh->GetIndexCount(), 3u);
    EXPECT_EQ(mesh->GetSharedData().GetIndices()[1], 1);
    EXPECT_EQ(mesh->GetSharedData().GetIndices()[2], 2);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    // The test sets no compression level, so the one read from the record has to be kept for the
    // packed form to be written again.
    ASSERT_TRUE(WriteValueToMemory(*mesh, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), packed);
}

// An older record with one array per channel: the arrays fill the channels they name, a short array only
// its first vertices; version-1 sub-meshes take their topology from the strip flag.
TEST(MeshStoredFormTest, AHandSpelledVersionFiveMeshReadsItsChannelArrays)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LegacyChannelMeshV5.hex"), stored));
    MeshPtr mesh(ObjectProduce<Mesh>());
    LogCapture log;
    ASSERT_TRUE(ConvertRecord(*mesh, "Mesh", stored));
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_STREQ(mesh->GetName(), "Old");
    ASSERT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(mesh->GetChannelMask(), 0x0Fu); // positions, normals, colours, uv
    const float positions[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Only the first two pairs are stored; the channel still covers four vertices, and the rest
    // must read as zero instead of leftover memory.
    const float uvs[4][2] = {{0.25f, 0.5f}, {0.75f, 1.0f}, {0, 0}, {0, 0}};
    const uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
    for (uint32_t v = 0; v < 4; ++v)
    {
        EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, v, 0), positions[v][0]) << v;
        EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, v, 1), positions[v][1]) << v;
        EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelVertex, v, 2), 0.0f) << v;
        EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelNormal, v, 2), -1.0f) << v;
        EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelTexCoord0, v, 0), uvs[v][0]) << v;
        EXPECT_EQ(ChannelComponent(*mesh, kShaderChannelTexCoord0, v, 1), uvs[v][1]) << v;
        uint32_t color;
        // Colours are four bytes in one word, so they are copied as an integer; ChannelComponent
        // would read them as a float.
        std::memcpy(&color, mesh->GetVertexData().GetChannelIterator(kShaderChannelColor, v).pointer, 4);
        EXPECT_EQ(color, colors[v]) << v;
    }
    ASSERT_EQ(mesh->GetIndexCount(), 7u);
    // Both sub-meshes share one buffer: three indices of a triangle and then four of a strip.
    const uint16_t indices[7] = {0, 1, 2, 0, 1, 2, 3};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(mesh->GetSharedData().GetIndices()[i], indices[i]) << i;
    ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kMeshTopologyTriangles);
    EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 3u);
    EXPECT_EQ(mesh->GetSubMesh(1).topology, kMeshTopologyTriangleStrip);
    // The start is counted in bytes: the strip follows three 16-bit indices, 3 × 2 = 6.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 6u);
    EXPECT_EQ(mesh->GetSubMesh(1).indexCount, 4u);
    EXPECT_EQ(mesh->GetSubMesh(1).vertexCount, 4u);
    EXPECT_EQ(mesh->GetLocalAABB().m_Extent.y, 0.5f);
}
} // namespace
