/*
 * Writes shader sub-program records to memory as a byte stream, reads them back, and checks the
 * bytes, the restored values and the capacity of the restored lists. Two routes are covered: a
 * direct read, which expects the current layout, and a converting read, which is steered by a type
 * tree describing the stored layout. One builder supplies a record with content in each of its
 * lists, which the type tree and converting tests share. The converting helper builds the tree and
 * the bytes from the same object, so the two agree on the layout being read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/SerializedSubProgram.h"

namespace
{
class SerializedSubProgramTest : public testing::Test
{
protected:
    // gtest calls this before each test on a new fixture object, so the initialization runs ahead
    // of the first record a test makes.
    void SetUp() override { ExecuteRuntimeInitializations(); }
};

// The order of calls matters: parameters added before AddConstantBuffer go to the record's own
// lists, later ones to the newest buffer. The converting test relies on this when it expects one
// vector in each place.
SerializedSubProgram FullRecord()
{
    SerializedSubProgram r;
    r.m_BlobIndex = 5;
    r.m_GpuProgramType = 23;
    // Tier 1 and requirements 0x400 differ from the 3 and 0 of a new record, so a read that
    // skipped either field would show.
    r.m_ShaderHardwareTier = 1;
    r.m_ShaderRequirements = 0x400;
    r.m_Channels.Add(0, 12);
    r.m_KeywordIndices.push_back(3);
    r.AddVectorParam(CoreString("_Color"), 16, 0, 3, 4);
    r.AddMatrixParam(CoreString("_M"), 32, 0, 0, 3);
    r.AddTextureParam(CoreString("_MainTex"), 1, 2, 4);
    r.AddBufferParam(CoreString("_B"), 2);
    r.AddConstantBuffer(CoreString("Props"), 48);
    // Comes after "Props" was added, so this vector lands in that buffer and not beside "_Color".
    // Its array size is 2.
    r.AddVectorParam(CoreString("_A"), 0, 2, 0, 2);
    r.AddConstantBufferBinding(CoreString("Props"), 1);
    r.AddUAVParam(CoreString("_U"), 0, 4);
    r.AddSampler(0x55, 2);
    return r;
}

// The one-byte fields read back widened with their sign and are written back as the byte they were, on the
// short path of a record with no channels or lists and on the whole one.
TEST_F(SerializedSubProgramTest, TheStreamFormHoldsTheStoredLayoutAndWidensItsByteFields)
{
    SerializedSubProgram withChannel;
    withChannel.m_BlobIndex = 7;
    withChannel.m_Channels.Add(0, 12);
    withChannel.m_KeywordIndices.push_back(3);
    withChannel.m_GpuProgramType = 23;
    // By offset: blob index 7 at 0, channel count 1 at 4, the pair (0, 12) at 8 with two padding
    // bytes, source map 1 at 12, keyword count 1 at 16, keyword 3 at 20 with two padding bytes,
    // tier 3 at 24, type 23 (0x17) at 25, two padding bytes. The 36 zero bytes from 28 on, which
    // the initializer leaves out, are the requirements and eight empty list counts of four bytes
    // each.
    const uint8_t expected[64] = {7, 0, 0, 0, 1, 0, 0, 0, 0, 0x0C, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 3, 0x17, 0, 0};
    const struct
    {
        SerializedSubProgram record;
        size_t size;
        // Offset of the tier byte; the type byte follows it directly. Without channels and
        // keywords it is 16, after four four-byte values; the pair and the keyword, each padded to
        // four bytes, move it to 24.
        size_t tierAt;
    } cases[] = {{SerializedSubProgram(), 56, 16}, {withChannel, 64, 24}};
    for (const auto& c : cases)
    {
        SerializedSubProgram record = c.record;
        dynamic_array<uint8_t> bytes(kMemTempAlloc), again(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(record, bytes));
        ASSERT_EQ(bytes.size(), c.size);
        if (c.size == 64)
        {
            EXPECT_EQ(memcmp(bytes.data(), expected, 64), 0);
        }
        // Both values have the top bit set: widened without sign they would read as 255 and 128
        // instead of -1 and -128.
        bytes[c.tierAt] = 0xFF;
        bytes[c.tierAt + 1] = 0x80;
        SerializedSubProgram back;
        ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size())) << c.size;
        EXPECT_EQ(back.m_ShaderHardwareTier, -1) << c.size;
        EXPECT_EQ(back.m_GpuProgramType, -128) << c.size;
        // Writing the widened values again must narrow them to 0xFF and 0x80; the size check comes
        // first so that memcmp stays inside both arrays.
        ASSERT_TRUE(WriteValueToMemory(back, again));
        ASSERT_EQ(again.size(), bytes.size());
        EXPECT_EQ(memcmp(again.data(), bytes.data(), bytes.size()), 0) << c.size;
    }
}

// A new record has room for the parameters a binary entry adds; one read from the stream holds its lists at
// their stored counts, with nothing spare.
TEST_F(SerializedSubProgramTest, ANewRecordHasRoomForParametersAndAReadOneHoldsNoSpare)
{
    const SerializedSubProgram fresh;
    EXPECT_GE(fresh.m_VectorParams.capacity(), 8u);
    EXPECT_GE(fresh.m_MatrixParams.capacity(), 4u);
    EXPECT_GE(fresh.m_TextureParams.capacity(), 4u);
    SerializedSubProgram stored;
    stored.AddVectorParam(CoreString("_Color"), 0, 0, 0, 4);
    SerializedSubProgram plain;
    // One record holds a vector and the other none, so the expected capacities are 1 and 0,
    // although both sources were constructed with room for at least 8.
    for (SerializedSubProgram* record : {&stored, &plain})
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*record, bytes));
        SerializedSubProgram back;
        ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size()));
        EXPECT_EQ(back.m_VectorParams.capacity(), record->m_VectorParams.size());
        EXPECT_EQ(back.m_MatrixParams.capacity(), 0u);
        EXPECT_EQ(back.m_TextureParams.capacity(), 0u);
    }
}

// The keyword numbers and channel pairs of a read record fill an array of their stored count under the
// shader label, on the short path (no channels) and on the whole one, whatever the count.
TEST_F(SerializedSubProgramTest, AReadRecordHoldsItsKeywordsAndChannelsAtTheirStoredCount)
{
    const struct
    {
        uint16_t keywords;
        int32_t channels;
    } cases[] = {{3, 0}, {3, 2}, {11, 0}, {0, 1}};
    for (const auto& c : cases)
    {
        SerializedSubProgram stored;
        stored.m_BlobIndex = 4;
        // Multiples of three make the values differ from their positions: with 11 keywords the
        // last one is 30.
        for (uint16_t k = 0; k < c.keywords; ++k)
            stored.m_KeywordIndices.push_back(static_cast<uint16_t>(k * 3));
        for (int32_t i = 0; i < c.channels; ++i)
            stored.m_Channels.Add(i, 12 + i);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(stored, bytes));
        SerializedSubProgram back;
        ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size()));
        SCOPED_TRACE(testing::Message() << c.keywords << " keywords, " << c.channels << " channels");
        ASSERT_EQ(back.m_KeywordIndices.size(), c.keywords);
        EXPECT_EQ(back.m_KeywordIndices.capacity(), c.keywords);
        EXPECT_EQ(back.m_KeywordIndices.get_label(), kMemShader);
        // With no keywords the index below would be -1, which is far outside the array once
        // converted to an unsigned size.
        if (c.keywords > 0)
        {
            EXPECT_EQ(back.m_KeywordIndices[c.keywords - 1], (c.keywords - 1) * 3);
        }
        EXPECT_EQ(back.m_Channels.m_Channels.capacity(), static_cast<size_t>(c.channels));
    }
}

// Collects the paths of nodes flagged for alignment, depth first. Only children are looked at, so
// the starting node is neither listed nor version-checked: the root has version 2, while each node
// below it must have version 1. A list adds "Array" and "data" to the path of its elements'
// fields.
void AlignedPaths(TypeTreeIterator node, const std::string& path, std::set<std::string>& out)
{
    for (TypeTreeIterator child = node.FirstChild(); child; child = child.Next())
    {
        const std::string at = path + "/" + child.Name();
        if (child.MetaFlags() & kAlignBytesFlag)
            out.insert(at);
        EXPECT_EQ(child.Version(), 1) << at;
        AlignedPaths(child, at, out);
    }
}

// The padding points sit where stored trees have them: on the "Array" node of a list, except for the inner
// channel list, whose own node carries it.
TEST_F(SerializedSubProgramTest, TheTypeTreeMarksThePaddingOnTheStoredNodes)
{
    SerializedSubProgram record = FullRecord();
    TypeTree tree;
    BuildTypeTree(record, "SerializedSubProgram", tree, 0);
    EXPECT_EQ(tree.Root().Version(), 2);
    std::set<std::string> aligned;
    AlignedPaths(tree.Root(), "", aligned);
    const std::string vector = "/Array/data/m_Dim", matrix = "/Array/data/m_RowCount";
    // The tier is absent because it shares one padding point with the type byte after it. The
    // matrix paths inside m_ConstantBuffers are expected even though the buffer in the record has
    // no matrix: the tree describes element types, not the elements present.
    const std::set<std::string> expected = {"/m_Channels/m_Channels", "/m_KeywordIndices/Array", "/m_GpuProgramType", "/m_VectorParams/Array",
        "/m_VectorParams" + vector, "/m_MatrixParams/Array", "/m_MatrixParams" + matrix, "/m_TextureParams/Array", "/m_TextureParams/Array/data/m_Dim",
        "/m_BufferParams/Array", "/m_ConstantBuffers/Array", "/m_ConstantBuffers/Array/data/m_MatrixParams/Array",
        "/m_ConstantBuffers/Array/data/m_MatrixParams" + matrix, "/m_ConstantBuffers/Array/data/m_VectorParams/Array",
        "/m_ConstantBuffers/Array/data/m_VectorParams" + vector, "/m_ConstantBufferBindings/Array", "/m_UAVParams/Array", "/m_Samplers/Array"};
    EXPECT_EQ(aligned, expected);
}

// A record stored without its tier and requirements, as an older layout did.
struct RecordWithoutTierAndRequirements
{
    ORVIX_DECLARE_SERIALIZE(SerializedSubProgram)
    SerializedSubProgram r = FullRecord();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The same version as the current layout has, so the reader can't tell the two apart by
        // version, only by the fields the tree lists.
        transfer.SetVersion(2);
        transfer.Transfer(r.m_BlobIndex, "m_BlobIndex");
        transfer.Transfer(r.m_Channels, "m_Channels");
        TransferPaddedList(transfer, r.m_KeywordIndices, "m_KeywordIndices");
        TransferAsSInt8(transfer, r.m_GpuProgramType, "m_GpuProgramType");
        // With no tier byte before it, the type is followed by three padding bytes here, where the
        // current layout has two.
        transfer.Align();
        TransferPaddedList(transfer, r.m_VectorParams, "m_VectorParams");
        TransferPaddedList(transfer, r.m_MatrixParams, "m_MatrixParams");
        TransferPaddedList(transfer, r.m_TextureParams, "m_TextureParams");
        TransferPaddedList(transfer, r.m_BufferParams, "m_BufferParams");
        TransferPaddedList(transfer, r.m_ConstantBuffers, "m_ConstantBuffers");
        TransferPaddedList(transfer, r.m_ConstantBufferBindings, "m_ConstantBufferBindings");
        TransferPaddedList(transfer, r.m_UAVParams, "m_UAVParams");
        TransferPaddedList(transfer, r.m_Samplers, "m_Samplers");
    }
};

// Stores one object and reads it into a record by way of the stored object's type tree. The ASSERT
// returns from this helper only, so after a failed write the caller goes on with an unfilled
// record. The tree, bytes and cache are declared before the reader and therefore outlive it.
template<class Stored>
void ReadConverted(Stored& stored, SerializedSubProgram& into)
{
    TypeTree tree;
    BuildTypeTree(stored, "SerializedSubProgram", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    // The reader needs the stored layout before Transfer, since it finds fields through this tree
    // and not by the order in which the record asks for them.
    reader.SetOldBaseType(tree.Root());
    reader.Transfer(into, "Base");
    // Ending exactly at the stored size shows that the walk over the old layout covered the whole
    // stream, including the trailing lists.
    EXPECT_EQ(reader.EndReading(), bytes.size());
}

TEST_F(SerializedSubProgramTest, AConvertingReadFindsEveryFieldAndKeepsWhatIsNotStored)
{
    SerializedSubProgram full = FullRecord();
    RecordWithoutTierAndRequirements older;
    SerializedSubProgram same, fromOlder;
    ReadConverted(full, same);
    ReadConverted(older, fromOlder);
    // Checks what both layouts store; the two fields that only the current one has are compared
    // separately below.
    for (const SerializedSubProgram* back : {&same, &fromOlder})
    {
        EXPECT_EQ(back->m_BlobIndex, 5u);
        EXPECT_EQ(back->m_GpuProgramType, 23);
        ASSERT_EQ(back->m_Channels.m_Channels.size(), 1u);
        EXPECT_EQ(back->m_Channels.m_Channels[0].target, 12);
        ASSERT_EQ(back->m_KeywordIndices.size(), 1u);
        ASSERT_EQ(back->m_VectorParams.size(), 1u);
        EXPECT_EQ(back->m_VectorParams[0].m_Type, 3);
        EXPECT_EQ(back->m_VectorParams[0].m_Index, 16);
        ASSERT_EQ(back->m_TextureParams.size(), 1u);
        EXPECT_EQ(back->m_TextureParams[0].m_Dim, 4);
        ASSERT_EQ(back->m_ConstantBuffers.size(), 1u);
        ASSERT_EQ(back->m_ConstantBuffers[0].m_VectorParams.size(), 1u);
        // The array size 2 belongs to "_A", so the nested list was restored inside its buffer and
        // not mixed with the record's own vectors.
        EXPECT_EQ(back->m_ConstantBuffers[0].m_VectorParams[0].m_ArraySize, 2);
        EXPECT_EQ(back->m_ConstantBuffers[0].m_Size, 48);
        ASSERT_EQ(back->m_Samplers.size(), 1u);
        EXPECT_EQ(back->m_Samplers[0].sampler, 0x55u);
    }
    EXPECT_EQ(same.m_ShaderHardwareTier, 1);
    EXPECT_EQ(same.m_ShaderRequirements, 0x400);
    // Nothing stored matches these two fields, so they keep what the constructor gave them and not
    // the 1 and 0x400 of the source record.
    EXPECT_EQ(fromOlder.m_ShaderHardwareTier, 3);
    EXPECT_EQ(fromOlder.m_ShaderRequirements, 0);
}
} // namespace
