/*
 * Checks that shader data keeps its meaning and its exact bytes on its way to and from the stored
 * form. Most round-trip tests build an object by hand, write it with WriteValueToMemory, read it
 * back from one buffer or from separate blocks, and compare fields and often the bytes of a second
 * write. Other tests skip the stream and call ResolveNames on a hand-made pass, to pin how stored
 * numbers turn into parameter names and keyword sets. The converting tests describe older or
 * current data with a type tree and read it through ConvertingReader. Keyword numbers come from a
 * registry that outlives a single pass, and the program entry a read keeps depends on the render
 * thread's device, so the order of registration and of device setup matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Runs the runtime's initializations before each test, as the tests use names, tags and keywords
// that are looked up by text.
class SerializedShaderTest : public testing::Test
{
protected:
    void SetUp() override { ExecuteRuntimeInitializations(); }
    // A test may install a device that is one of its own locals, so the pointer is dropped here
    // and does not carry over to the next test.
    void TearDown() override { SetRenderThreadGfxDevice(nullptr); }
};

// Reads through 256-byte blocks that lie apart in memory, as a clone's stream does: the records across a
// block's end take the per-record path there, where a single buffer's reader hands the list out whole.
template<class T>
bool ReadValueThroughBlocks(T& value, const dynamic_array<uint8_t>& bytes)
{
    // The bytes are first copied into a block writer, and the read then runs over that writer's
    // blocks. The writer must therefore outlive the reader, which it does as the first local
    // declared.
    BlockMemoryCacheWriter written(kMemTempAlloc);
    CacheBlockWriter writer;
    writer.Start(written);
    writer.WriteBytes(bytes.data(), bytes.size());
    // A failed write ends the helper with false, which callers see in the same way as a failed
    // read.
    if (!writer.Complete())
        return false;
    // The last argument is the block size the reader uses to turn a position into a block and an
    // offset: with 256, position 300 is byte 44 of the second block.
    MemoryCacherReadBlocks blocks(written.GetBlocks(), bytes.size(), 256);
    BinaryStreamReader reader(0, kMemDefault);
    reader.SetCachedReader(blocks, 0, bytes.size());
    reader.Transfer(value, "Base");
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    // Both conditions are needed: a read that stops early leaves the end position short of the
    // byte count, and one that runs past the end raises the out-of-bounds flag.
    return reader.EndReading() == bytes.size() && !outOfBounds;
}

TEST_F(SerializedShaderTest, AFloatValueIsItsFloatAndItsPropertyNameText)
{
    SerializedShaderFloatValue value;
    value.val = 2.0f;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // The name was never set, yet it takes room in the stream: 4 bytes for the float, 4 for the
    // length, 9 for the text and 3 of padding make 20.
    ASSERT_TRUE(WriteValueToMemory(value, bytes));
    // val, then "<noninit>" as a padded string.
    const uint8_t expected[] = {0, 0, 0, 0x40, 9, 0, 0, 0, '<', 'n', 'o', 'n', 'i', 'n', 'i', 't', '>', 0, 0, 0};
    ASSERT_EQ(bytes.size(), sizeof(expected));
    EXPECT_EQ(memcmp(bytes.data(), expected, sizeof(expected)), 0);
    SerializedShaderFloatValue back;
    // A wrong name is put in first, so the check below passes only if the read really stores the
    // unset name and does not just leave the field alone.
    back.name = 7;
    ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size()));
    EXPECT_EQ(back.name, kShaderPropertyNameUnset);
    EXPECT_EQ(back.val, 2.0f);
    // The empty text is a name of its own.
    const uint8_t empty[] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Zero length gives name 0, which differs from the unset name: only the text "<noninit>"
    // stands for no name.
    ASSERT_TRUE(ReadValueFromMemory(back, empty, sizeof(empty)));
    EXPECT_EQ(back.name, 0);
}

// Every float value of a state, in stream order.
std::vector<SerializedShaderFloatValue*> StateValues(SerializedShaderState& state)
{
    // The pointers lead into the given state, so they hold only while that state stays alive and
    // in place. The order is part of the contract, since the test below picks values by index: 8
    // targets of 7 values fill 0 to 55, and the remaining 29 fill 56 to 84. The fog color's own
    // name is not a float value and is left out.
    std::vector<SerializedShaderFloatValue*> values;
    for (SerializedShaderRTBlendState& b : state.rtBlend)
        for (SerializedShaderFloatValue* v : {&b.srcBlend, &b.destBlend, &b.srcBlendAlpha, &b.destBlendAlpha, &b.blendOp, &b.blendOpAlpha, &b.colMask})
            values.push_back(v);
    for (SerializedShaderFloatValue* v : {&state.zClip, &state.zTest, &state.zWrite, &state.culling, &state.offsetFactor, &state.offsetUnits,
             &state.alphaToMask})
        values.push_back(v);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        for (SerializedShaderFloatValue* v : {&op->pass, &op->fail, &op->zFail, &op->comp})
            values.push_back(v);
    for (SerializedShaderFloatValue* v : {&state.stencilReadMask, &state.stencilWriteMask, &state.stencilRef, &state.fogStart, &state.fogEnd,
             &state.fogDensity, &state.fogColor.x, &state.fogColor.y, &state.fogColor.z, &state.fogColor.w})
        values.push_back(v);
    return values;
}

// A pass state is dozens of values, most unnamed, lying across the memory reader's 256-byte blocks: every
// value and name comes back wherever it lies, through one buffer or blocks apart, with named ones among
// unnamed ones, first or last in a run, or none at all.
TEST_F(SerializedShaderTest, AStateReadsBackEachValueAndNameWhereverItLies)
{
    // Each case decides by index which values get a name. The "each run's ends" case names 0 and
    // 55, the first and last blend values, and 56 and 84, the first and last of the others; "every
    // fifth" names 2, 7, 12 and so on, so named values sit between unnamed ones.
    const struct
    {
        const char* label;
        bool (*named)(size_t index, size_t count);
    } kCases[] = {
        {"every fifth", [](size_t i, size_t) { return i % 5 == 2; }},
        {"none", [](size_t, size_t) { return false; }},
        {"each run's ends", [](size_t i, size_t n) { return i == 0 || i == 55 || i == 56 || i == n - 1; }},
        {"all", [](size_t, size_t) { return true; }},
    };
    for (const auto& c : kCases)
        for (const bool throughBlocks : {false, true})
        {
            SCOPED_TRACE(std::string(c.label) + (throughBlocks ? ", through blocks" : ", one buffer"));
            SerializedShaderState state;
            std::vector<SerializedShaderFloatValue*> values = StateValues(state);
            // Guards the indices used by the cases: 8 x 7 blend values, then 7 single ones, 3 x 4
            // stencil ones and 10 for masks, reference and fog. A field added to StateValues has
            // to be counted here and in the named indices.
            ASSERT_EQ(values.size(), 56u + 29u);
            for (size_t i = 0; i < values.size(); ++i)
            {
                // Each value is different, so two swapped fields show up, and a quarter is exact
                // in binary, so the comparison below can ask for equality.
                values[i]->val = static_cast<float>(i) + 0.25f;
                if (c.named(i, values.size()))
                    ShaderPropertyNameInit(values[i]->name, ("_StateValue" + std::to_string(i)).c_str());
            }
            // The vector's name is stored beside its four components and is not reached through
            // StateValues, so it is set and checked separately.
            ShaderPropertyNameInit(state.fogColor.name, "_StateFog");
            state.rtSeparateBlend = true;
            state.fogMode = 2;
            state.gpuProgramID = 9;
            state.m_LOD = 300;
            state.lighting = true;
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            ASSERT_TRUE(WriteValueToMemory(state, bytes));
            // More than 1024 bytes means at least five blocks of 256, so the block reader has to
            // cross four or more block ends.
            ASSERT_GT(bytes.size(), 1024u);
            SerializedShaderState back;
            // Every name starts out wrong; an unnamed value passes only if the read writes the
            // unset name into it.
            for (SerializedShaderFloatValue* v : StateValues(back))
                v->name = 7;
            ASSERT_TRUE(throughBlocks ? ReadValueThroughBlocks(back, bytes) : ReadValueFromMemory(back, bytes.data(), bytes.size()));
            std::vector<SerializedShaderFloatValue*> read = StateValues(back);
            for (size_t i = 0; i < values.size(); ++i)
            {
                EXPECT_EQ(read[i]->val, values[i]->val) << i;
                EXPECT_EQ(read[i]->name, values[i]->name) << i;
            }
            EXPECT_EQ(back.fogColor.name, state.fogColor.name);
            EXPECT_TRUE(back.rtSeparateBlend);
            EXPECT_EQ(back.fogMode, 2);
            EXPECT_EQ(back.gpuProgramID, 9);
            EXPECT_EQ(back.m_LOD, 300);
            EXPECT_TRUE(back.lighting);
            // Writing the state that was read and comparing bytes covers the fields that have no
            // check of their own above, such as the tags.
            dynamic_array<uint8_t> again(kMemTempAlloc);
            ASSERT_TRUE(WriteValueToMemory(back, again));
            ASSERT_EQ(again.size(), bytes.size());
            EXPECT_EQ(memcmp(again.data(), bytes.data(), bytes.size()), 0);
        }
}

TEST_F(SerializedShaderTest, PassesNumberTheirNamesAndKeywordsAndResolveThemWhenRead)
{
    SerializedPass pass;
    // Bit n of the mask belongs to programs[n]; bits 1 and 2 match the two lists filled below.
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    SerializedSubProgram sub;
    sub.AddVectorParam(CoreString("_Color"), 0, 0, 0, 4);
    sub.AddTextureParam(CoreString("_MainTex"), 0, 0, 2);
    sub.AddConstantBuffer(CoreString("Props"), 16);
    // Added after the constant buffer, this vector goes into that buffer's list and not the
    // record's own, as the check on m_ConstantBuffers[0] shows. Its name is a repeat and must
    // reuse number 0.
    sub.AddVectorParam(CoreString("_Color"), 0, 0, 0, 4);
    sub.keywords.Enable(kKeywordFogLinear);
    pass.programs[1].m_SubPrograms.push_back(sub);
    // The same record in a second stage brings no new names, so the table has to stay at four
    // entries.
    pass.programs[2].m_SubPrograms.push_back(sub);
    pass.m_State.m_Tags.Set(ShaderTagNameToId("LightMode"), ShaderTagNameToId("ForwardBase"));
    pass.m_State.m_Tags.Set(ShaderTagNameToId("Queue"), ShaderTagNameToId("Geometry"));

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(pass, bytes));
    // Numbers in order of first use: _Color 0, _MainTex 1, Props 2, FOG_LINEAR 3; the table is sorted by text.
    ASSERT_EQ(pass.m_NameIndices.pairs.size(), 4u);
    // Byte order puts 'F' before 'P' before '_', so the keyword numbered last comes first in the
    // table: place in the table and number are separate things.
    EXPECT_EQ(pass.m_NameIndices.pairs[0].first, CoreString("FOG_LINEAR"));
    EXPECT_EQ(pass.m_NameIndices.pairs[0].second, 3);
    // The write stores the numbers in the source pass itself, so its parameters carry their index
    // afterwards.
    EXPECT_EQ(pass.programs[1].m_SubPrograms[0].m_TextureParams[0].m_NameIndex, 1);

    SerializedPass back;
    ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size()));
    // The second stage is the one checked, as its names were all numbered while the first stage
    // was handled.
    const SerializedSubProgram& read = back.programs[2].m_SubPrograms[0];
    EXPECT_STREQ(read.m_VectorParams[0].name.c_str(), "_Color");
    EXPECT_STREQ(read.m_TextureParams[0].name.c_str(), "_MainTex");
    EXPECT_STREQ(read.m_ConstantBuffers[0].name.c_str(), "Props");
    EXPECT_STREQ(read.m_ConstantBuffers[0].m_VectorParams[0].name.c_str(), "_Color");
    EXPECT_TRUE(read.keywords.IsEnabled(kKeywordFogLinear));
    // Exactly one keyword: a parameter name from the shared table must not turn into a keyword.
    EXPECT_EQ(read.keywords.Count(), 1);
    // Tags travel as text and are looked up again on reading, which must give the same ids as the
    // built-in ones.
    EXPECT_EQ(back.m_State.m_Tags.Find(GetShaderTagIDs().lightMode), GetShaderTagIDs().lightModes[kLightModeForwardBase]);
    // A new state's blend defaults and unset names travel.
    EXPECT_EQ(back.m_State.rtBlend[5].colMask.val, 15.0f);
    EXPECT_EQ(back.m_State.rtBlend[5].srcBlend.val, 1.0f);
    EXPECT_EQ(back.m_State.zTest.name, kShaderPropertyNameUnset);
    EXPECT_EQ(back.m_State.gpuProgramID, -1);
}

// Records hold a few keyword numbers in place and more in a block of their own; both kinds read, copy and
// write back alike.
TEST_F(SerializedShaderTest, RecordsWithFewOrManyKeywordsKeepThemThroughAReadACopyAndAWrite)
{
    // Builds a vertex-stage pass with one record per count; a record of count 3 enables
    // _RECORD_KEYWORD_0 to _RECORD_KEYWORD_2. Records thus share their first keywords and differ
    // in how many they hold.
    auto passWith = [](std::initializer_list<int32_t> counts) {
        SerializedPass pass;
        pass.m_ProgramMask = 1u << 1;
        for (int32_t count : counts)
        {
            SerializedSubProgram sub;
            for (int32_t k = 0; k < count; ++k)
                sub.keywords.Enable(ShaderKeywordFromName(("_RECORD_KEYWORD_" + std::to_string(k)).c_str()));
            pass.programs[1].m_SubPrograms.push_back(sub);
        }
        return pass;
    };
    SerializedPass pass = passWith({0, 3, 8, 9, 14}), reversed = passWith({14, 9, 8, 3, 0});
    dynamic_array<uint8_t> bytes(kMemTempAlloc), reversedBytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(pass, bytes));
    ASSERT_TRUE(WriteValueToMemory(reversed, reversedBytes));
    // Reading into records that held other counts takes each list from many numbers to few and back.
    SerializedPass back;
    // The second read goes into the same object on purpose. Record 0 goes from 14 keywords to 0,
    // record 1 from 9 to 3, record 2 stays at 8, record 3 grows from 3 to 9 and record 4 from 0 to
    // 14, so leftovers of the first read would show.
    ASSERT_TRUE(ReadValueFromMemory(back, reversedBytes.data(), reversedBytes.size()));
    ASSERT_TRUE(ReadValueFromMemory(back, bytes.data(), bytes.size()));
    // The rewrite is made from the copy, so a copy that lost or mixed up its keyword lists would
    // fail in the last read.
    SerializedPass copy = back;
    dynamic_array<uint8_t> rewritten(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(copy, rewritten));
    SerializedPass again;
    ASSERT_TRUE(ReadValueFromMemory(again, rewritten.data(), rewritten.size()));
    for (const SerializedPass* read : {&back, &again})
    {
        ASSERT_EQ(read->programs[1].m_SubPrograms.size(), 5u);
        for (size_t i = 0; i < 5; ++i)
        {
            const SerializedSubProgram& sub = read->programs[1].m_SubPrograms[i];
            EXPECT_EQ(sub.keywords, pass.programs[1].m_SubPrograms[i].keywords) << i;
            // The stored numbers and the resolved set must agree in size: every keyword here is
            // distinct and has a name in the table.
            EXPECT_EQ(sub.m_KeywordIndices.size(), static_cast<size_t>(sub.keywords.Count())) << i;
        }
    }
}

// Records naming program-data entries are kept in short form when a list holds nothing else; a list with
// one record of its own lists is kept whole, in its order. Either way a write gives back the same bytes,
// with records lying across the reader's blocks.
TEST_F(SerializedShaderTest, ListsOfEntryRecordsReadShortAndWriteBackTheSameBytes)
{
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    // The fields run through different cycles (type 4 to 6, tier 0 to 3, 0 to 8 keywords), so
    // neighbouring records differ and a field taken from the wrong record is noticed. Eight is
    // also the highest keyword count the selection tests below use.
    for (uint32_t i = 0; i < 24; ++i)
    {
        SerializedSubProgram record;
        record.m_BlobIndex = i;
        record.m_GpuProgramType = static_cast<int8_t>(4 + i % 3);
        record.m_ShaderHardwareTier = static_cast<int8_t>(i % 4);
        record.m_ShaderRequirements = static_cast<int32_t>(i * 3);
        record.m_Channels.m_SourceMap = static_cast<int32_t>(i);
        for (uint32_t k = 0; k < i % 9; ++k)
            record.keywords.Enable(ShaderKeywordFromName(("_ENTRY_KEYWORD_" + std::to_string(k)).c_str()));
        pass.programs[1].m_SubPrograms.push_back(record);
        pass.programs[2].m_SubPrograms.push_back(record);
    }
    // One texture parameter on record 5 is enough: the short form has no place for it, so the
    // whole second list must stay in full form while the first, otherwise equal, is shortened.
    pass.programs[2].m_SubPrograms[5].AddTextureParam(CoreString("_MainTex"), 0, 0, 2);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(pass, bytes));
    for (const bool oneBuffer : {true, false})
    {
        SCOPED_TRACE(oneBuffer ? "one buffer" : "blocks apart");
        SerializedPass back;
        ASSERT_TRUE(oneBuffer ? ReadValueFromMemory(back, bytes.data(), bytes.size()) : ReadValueThroughBlocks(back, bytes));

        const SerializedProgram& shortList = back.programs[1];
        const SerializedProgram& whole = back.programs[2];
        // The record count must be right in the short form too, where m_SubPrograms is not the
        // list that holds the records.
        EXPECT_EQ(shortList.GetRecordCount(), 24u);
        EXPECT_EQ(shortList.m_Selections.size(), 24u);
        EXPECT_TRUE(whole.m_Selections.empty());
        ASSERT_EQ(whole.m_SubPrograms.size(), 24u);
        for (size_t i = 0; i < shortList.m_Selections.size(); ++i)
        {
            // Each field of the short form is compared with the record it came from, at the same
            // index: shortening must not reorder the list.
            const StoredSubProgramSelection& s = shortList.m_Selections[i];
            const SerializedSubProgram& r = pass.programs[1].m_SubPrograms[i];
            EXPECT_EQ(s.blobIndex, r.m_BlobIndex) << i;
            EXPECT_EQ(s.gpuProgramType, r.m_GpuProgramType) << i;
            EXPECT_EQ(s.tier, r.m_ShaderHardwareTier) << i;
            EXPECT_EQ(s.requirements, r.m_ShaderRequirements) << i;
            EXPECT_EQ(s.sourceMap, r.m_Channels.m_SourceMap) << i;
            EXPECT_EQ(s.keywords, r.keywords) << i;
        }
        for (size_t i = 0; i < 24; ++i)
        {
            EXPECT_EQ(whole.m_SubPrograms[i].m_BlobIndex, i) << i;
            EXPECT_EQ(whole.m_SubPrograms[i].keywords, pass.programs[2].m_SubPrograms[i].keywords) << i;
            // Only record 5 has a texture parameter; it must come back at its own place and not
            // spread to its neighbours.
            EXPECT_EQ(whole.m_SubPrograms[i].m_TextureParams.size(), i == 5 ? 1u : 0u) << i;
        }
        // One list is written from selections and the other from full records, and both have to
        // produce the bytes that were read.
        dynamic_array<uint8_t> again(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(back, again));
        ASSERT_EQ(again.size(), bytes.size());
        EXPECT_EQ(memcmp(again.data(), bytes.data(), bytes.size()), 0);
    }
}

// A pass's stage lists of entry records read back whatever their lengths: two lists of one length share
// one block, any others hold their own; either way no list keeps spare room, and a copy of the pass holds
// lists of its own that outlive the read one.
TEST_F(SerializedShaderTest, StageListsOfEntryRecordsShareABlockOnlyWhenTheyFillIt)
{
    // Lengths of the two stage lists, and whether they are expected to lie in one block. Only
    // equal, non-empty lengths share: 24 and 24 do, 24 and 30 or 24 and 10 do not, and neither
    // does a lone list behind an empty one. The pair of 1 and 1 is the smallest that shares.
    const struct
    {
        uint32_t vertex;
        uint32_t fragment;
        bool shared;
    } cases[] = {{24, 24, true}, {24, 30, false}, {24, 10, false}, {0, 24, false}, {1, 1, true}};
    for (const auto& c : cases)
        for (const bool oneBuffer : {true, false})
        {
            SCOPED_TRACE(std::to_string(c.vertex) + " " + std::to_string(c.fragment) + (oneBuffer ? " one buffer" : " blocks apart"));
            SerializedPass pass;
            pass.m_ProgramMask = (1u << 1) | (1u << 2);
            for (int32_t stage : {1, 2})
                for (uint32_t i = 0; i < (stage == 1 ? c.vertex : c.fragment); ++i)
                {
                    SerializedSubProgram record;
                    // Fragment records count from 100 and vertex records from 0, so a record that
                    // ends up in the other stage's half of a shared block is recognized by its
                    // index.
                    record.m_BlobIndex = i + (stage == 2 ? 100u : 0u);
                    record.m_GpuProgramType = 4;
                    record.m_ShaderRequirements = static_cast<int32_t>(i);
                    pass.programs[stage].m_SubPrograms.push_back(record);
                }
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            ASSERT_TRUE(WriteValueToMemory(pass, bytes));
            SerializedPass back;
            ASSERT_TRUE(oneBuffer ? ReadValueFromMemory(back, bytes.data(), bytes.size()) : ReadValueThroughBlocks(back, bytes));
            const dynamic_array<StoredSubProgramSelection>& vertex = back.programs[1].m_Selections;
            const dynamic_array<StoredSubProgramSelection>& fragment = back.programs[2].m_Selections;
            ASSERT_EQ(vertex.size(), c.vertex);
            ASSERT_EQ(fragment.size(), c.fragment);
            // Capacity equal to size means no spare room, for the shared block as well as for
            // lists with their own.
            EXPECT_EQ(vertex.capacity(), vertex.size());
            EXPECT_EQ(fragment.capacity(), fragment.size());
            // Sharing shows in the addresses: the fragment list starts right where the vertex list
            // ends. The test for a non-empty vertex list comes first because an empty one has no
            // end that could tell anything.
            EXPECT_EQ(c.vertex != 0 && fragment.data() == vertex.data() + c.vertex, c.shared);
            // Both stages store the position as the requirements value, so only the starting blob
            // index differs between the calls.
            auto expectRecords = [](const dynamic_array<StoredSubProgramSelection>& list, uint32_t first) {
                for (uint32_t i = 0; i < list.size(); ++i)
                {
                    EXPECT_EQ(list[i].blobIndex, first + i) << i;
                    EXPECT_EQ(list[i].requirements, static_cast<int32_t>(i)) << i;
                }
            };
            // The records move to another pass, then the old one is overwritten with an empty
            // pass. If the old one still owned the block, the moved lists would lose their records
            // at that point.
            std::optional<SerializedPass> moved(std::move(back));
            back = SerializedPass();
            expectRecords(moved->programs[1].m_Selections, 0);
            expectRecords(moved->programs[2].m_Selections, 100);
            // Assigning a pass to itself must not release the block before copying from it; both
            // lists are checked again afterwards.
            SerializedPass& self = *moved;
            *moved = self;
            expectRecords(moved->programs[1].m_Selections, 0);
            expectRecords(moved->programs[2].m_Selections, 100);
            SerializedPass copy(*moved);
            // The source is destroyed before the copy is checked, which proves that the copy's
            // lists do not point into the source's block.
            moved.reset();
            expectRecords(copy.programs[1].m_Selections, 0);
            expectRecords(copy.programs[2].m_Selections, 100);
        }
}

TEST_F(SerializedShaderTest, RepeatedNamesKeepTheirFirstNumberAndTagValue)
{
    SerializedPass pass;
    pass.m_ProgramMask = 1u << 1;
    SerializedSubProgram sub;
    sub.AddVectorParam(CoreString("_X"), 0, 0, 0, 4);
    // The parameter is called _X but carries number 3; the name in the table for that number is to
    // replace the one it has.
    sub.m_VectorParams[0].m_NameIndex = 3;
    sub.m_VectorParams.push_back(sub.m_VectorParams[0]);
    sub.m_VectorParams[1].m_NameIndex = 7;
    pass.programs[1].m_SubPrograms.push_back(sub);
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_First"), 3));
    // The same name again with another number. Only the first pair of a name counts, so number 7
    // is left without a name.
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_First"), 7));
    // Two names of one number: the first in name order names it, whatever order they were stored in.
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_b"), 5));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_a"), 5));
    // The pass holds a copy of the record made by the earlier push_back, so the third parameter is
    // added to the pass's record and not to sub.
    pass.programs[1].m_SubPrograms[0].m_VectorParams.push_back(sub.m_VectorParams[0]);
    pass.programs[1].m_SubPrograms[0].m_VectorParams[2].m_NameIndex = 5;
    pass.ResolveNames();
    // Number 3 gives _First; 7 was dropped with the repeated pair, so that parameter keeps its own
    // _X; 5 gives _a, which sorts before _b although it was stored after it.
    EXPECT_STREQ(pass.programs[1].m_SubPrograms[0].m_VectorParams[0].name.c_str(), "_First");
    EXPECT_STREQ(pass.programs[1].m_SubPrograms[0].m_VectorParams[1].name.c_str(), "_X"); // 7 names nothing
    EXPECT_STREQ(pass.programs[1].m_SubPrograms[0].m_VectorParams[2].name.c_str(), "_a");

    // A stored tag map: a repeated name keeps its first value, and of names that differ only in letter
    // case the later one in byte order gives the value; tags the record held stay.
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Appends a number with its lowest byte first, as the stream stores it: 3 becomes 3, 0, 0, 0.
    auto u32 = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Three pairs, so six texts follow, each as a length, its characters and zeros up to a
    // multiple of 4: "Queue" takes 4 + 5 + 3 bytes.
    u32(3);
    for (const char* t : {"Queue", "Transparent", "QUEUE", "Geometry", "Queue", "Overlay"})
    {
        u32(static_cast<uint32_t>(strlen(t)));
        for (const char* c = t; *c; ++c)
            bytes.push_back(static_cast<uint8_t>(*c));
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
    // The record starts with a tag that the stream does not mention, to show that reading adds to
    // the tags and does not replace them.
    SerializedTagMap tags;
    tags.Set(ShaderTagNameToId("RenderType"), ShaderTagNameToId("Opaque"));
    ASSERT_TRUE(ReadValueFromMemory(tags, bytes.data(), bytes.size()));
    EXPECT_EQ(tags.tags.size(), 2u);
    // The repeated Queue is dropped with its Overlay, leaving QUEUE with Geometry and Queue with
    // Transparent. 'U' sorts before 'u', so QUEUE is applied first and Queue then overwrites it,
    // as both are one tag. With RenderType that makes two tags.
    EXPECT_EQ(tags.Find(ShaderTagNameToId("Queue")), ShaderTagNameToId("Transparent"));
    EXPECT_EQ(tags.Find(ShaderTagNameToId("RenderType")), ShaderTagNameToId("Opaque"));
}

// A stored name number may be any 32-bit value: one the slot table does not cover (negative, or past 16 bits)
// still names its parameters, the first pair in name order winning; -1 names nothing.
TEST_F(SerializedShaderTest, NumbersOutsideTheSixteenBitRangeStillNameTheirParameters)
{
    SerializedPass pass;
    pass.m_ProgramMask = 1u << 1;
    // The pairs are out of name order and mix a small number with ones that 16 bits cannot hold:
    // 0x10000 is the first past that range, and cut to 16 bits it would become 0.
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_Near"), 2));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_Far"), 70000));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_Neg"), -5));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_Unset"), -1));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_FarB"), 0x10000));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_FarA"), 0x10000));
    struct Case
    {
        int32_t number;
        const char* name;
    };
    // What each number has to resolve to. 0x10000 has two names and _FarA sorts first; -1 keeps
    // the parameter's own name even though a pair for it exists; 80000 has no pair and also keeps
    // it.
    const Case cases[] = {{2, "_Near"}, {70000, "_Far"}, {-5, "_Neg"}, {0x10000, "_FarA"}, {-1, "_Kept"}, {80000, "_Kept"}};
    SerializedSubProgram sub;
    for (const Case& c : cases)
    {
        sub.AddVectorParam(CoreString("_Kept"), 0, 0, 0, 4);
        sub.m_VectorParams.back().m_NameIndex = c.number;
    }
    // A texture parameter takes the same path for large numbers as the vectors, so one is enough
    // here.
    sub.AddTextureParam(CoreString("_Kept"), 0, -1, 2);
    sub.m_TextureParams.back().m_NameIndex = 70000;
    pass.programs[1].m_SubPrograms.push_back(sub);
    pass.ResolveNames();
    const SerializedSubProgram& read = pass.programs[1].m_SubPrograms[0];
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_STREQ(read.m_VectorParams[i].name.c_str(), cases[i].name) << cases[i].number;
    EXPECT_STREQ(read.m_TextureParams[0].name.c_str(), "_Far");
}

// Numbers far apart (a table larger than a pass usually has): names and keyword bits still resolve, and
// keywords new to the registry are registered as the records first use them, not in name order.
TEST_F(SerializedShaderTest, ResolvingRegistersKeywordsInTheOrderRecordsUseThem)
{
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    // The first keyword used sorts last by name, so registration in table order and in order of
    // use give opposite results. The names must not be registered by anything earlier in the
    // process, or their order would already be settled.
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_ZZ_RESOLVE_USED_FIRST"), 300));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_AA_RESOLVE_USED_SECOND"), 200));
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_FarParam"), 150));
    SerializedSubProgram sub;
    sub.AddVectorParam(CoreString("_Unnamed"), 0, 0, 0, 4);
    sub.m_VectorParams[0].m_NameIndex = 150;
    sub.m_KeywordIndices.push_back(300);
    sub.m_KeywordIndices.push_back(200);
    sub.m_KeywordIndices.push_back(250); // no name: no keyword
    pass.programs[1].m_SubPrograms.push_back(sub);
    StoredSubProgramSelection selection;
    selection.blobIndex = 0;
    selection.keywordCount = 2;
    // The selection names the keyword the record used second, and number 7, which has no pair and
    // must add nothing.
    selection.keywordIndices[0] = 200;
    selection.keywordIndices[1] = 7;
    selection.keywords.Enable(kKeywordFogLinear); // cleared by the resolution
    pass.programs[2].m_Selections.push_back(selection);
    pass.ResolveNames();

    // These lookups come after ResolveNames because a lookup by name can itself register a
    // keyword; done earlier, they would decide the order being tested.
    const int32_t first = ShaderKeywordFromName("_ZZ_RESOLVE_USED_FIRST");
    const int32_t second = ShaderKeywordFromName("_AA_RESOLVE_USED_SECOND");
    // Keyword numbers grow with each registration, so the smaller number belongs to the keyword
    // the record named first.
    EXPECT_LT(first, second);
    const SerializedSubProgram& record = pass.programs[1].m_SubPrograms[0];
    EXPECT_STREQ(record.m_VectorParams[0].name.c_str(), "_FarParam");
    ShaderKeywordSet both, onlySecond;
    both.Enable(first);
    both.Enable(second);
    onlySecond.Enable(second);
    EXPECT_EQ(record.keywords, both);
    // Fog is gone and only number 200 remains: the set is built anew from the numbers and not
    // added to what the selection held.
    EXPECT_EQ(pass.programs[2].m_Selections[0].keywords, onlySecond);
}

// A later stage's selection takes the set of the one at its place in the stage before only when both name
// the same numbers; a different number, count or a place the earlier stage lacks is resolved on its own.
TEST_F(SerializedShaderTest, ALaterStageSelectionSharesTheSetOnlyOfTheSameNumbers)
{
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    const char* const names[] = {"_KW_SHARE_A", "_KW_SHARE_B", "_KW_SHARE_C"};
    // Numbers start at 1, so number n belongs to names[n - 1]; the set helper below relies on
    // this.
    for (int32_t n = 0; n < 3; ++n)
        pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString(names[n]), n + 1));
    // Appends a selection with the given numbers and its own position as blob index. The position
    // matters here, since a later stage's selection is compared with the one at the same place in
    // the stage before.
    auto add = [&pass](int32_t stage, std::initializer_list<uint16_t> numbers) {
        StoredSubProgramSelection selection;
        selection.blobIndex = static_cast<uint32_t>(pass.programs[stage].m_Selections.size());
        for (uint16_t number : numbers)
            selection.keywordIndices[selection.keywordCount++] = number;
        pass.programs[stage].m_Selections.push_back(selection);
    };
    // The vertex list is one shorter than the fragment list, so the last fragment selection has no
    // counterpart to take a set from.
    add(1, {1, 2});
    add(1, {1});
    add(1, {3});
    add(2, {1, 2}); // the same as the vertex stage's
    add(2, {1, 3}); // one more number
    add(2, {2});    // as many, another number
    add(2, {1});    // past the vertex stage's list
    pass.ResolveNames();
    // Builds the expected set straight from the names, without the resolution under test.
    auto set = [&names](std::initializer_list<int32_t> which) {
        ShaderKeywordSet keywords;
        for (int32_t n : which)
            keywords.Enable(ShaderKeywordFromName(names[n - 1]));
        return keywords;
    };
    const dynamic_array<StoredSubProgramSelection>& fragment = pass.programs[2].m_Selections;
    EXPECT_EQ(pass.programs[1].m_Selections[0].keywords, set({1, 2}));
    EXPECT_EQ(fragment[0].keywords, set({1, 2}));
    // The vertex selection at this place holds only number 1; comparing just the shared numbers
    // would lose the third keyword here.
    EXPECT_EQ(fragment[1].keywords, set({1, 3}));
    EXPECT_EQ(fragment[2].keywords, set({2}));
    EXPECT_EQ(fragment[3].keywords, set({1}));
}

// Every number a selection names counts, up to the eighth, whichever word of the list holds it; what lies
// past its count does not.
TEST_F(SerializedShaderTest, ALaterStageSelectionComparesEachNumberItNamesAndNoOther)
{
    struct Case
    {
        std::vector<uint16_t> vertex, fragment;
        uint16_t vertexPast, fragmentPast; // what fills each selection's room past its count
    };
    // The third case shows why the count has to be compared: the vertex selection holds 1, 2 with
    // a 3 lying past its count, and the fragment one really names 1, 2, 3. All three places look
    // equal, but taking the vertex set would lose keyword 3. The later pairs differ at the first,
    // fourth, fifth, sixth and eighth number, with one full pair of equal lists among them.
    const Case cases[] = {
        {{1, 2}, {1, 2}, 9, 8},
        {{}, {}, 2, 1},
        {{1, 2}, {1, 2, 3}, 3, 0},
        {{2, 3}, {3, 3}, 0, 0},
        {{1, 2, 3, 4}, {1, 2, 3, 5}, 0, 0},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 6}, 0, 0},
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, 0, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 9}, 0, 0},
    };
    std::vector<std::string> names;
    // Nine names, because the last case uses number 9 and the first leaves a 9 past the count,
    // where it must not become a keyword.
    for (int32_t n = 1; n <= 9; ++n)
        names.push_back("_KW_EACH_" + std::to_string(n));
    for (const Case& c : cases)
    {
        SerializedPass pass;
        pass.m_ProgramMask = (1u << 1) | (1u << 2);
        for (int32_t n = 0; n < 9; ++n)
            pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString(names[n].c_str()), n + 1));
        auto add = [&pass](int32_t stage, const std::vector<uint16_t>& numbers, uint16_t past) {
            StoredSubProgramSelection selection;
            selection.blobIndex = 0;
            // The whole array is filled first and the real numbers are then written over its
            // start, so the filler stays only past the count.
            for (uint16_t& number : selection.keywordIndices)
                number = past;
            for (uint16_t number : numbers)
                selection.keywordIndices[selection.keywordCount++] = number;
            pass.programs[stage].m_Selections.push_back(selection);
        };
        add(1, c.vertex, c.vertexPast);
        add(2, c.fragment, c.fragmentPast);
        pass.ResolveNames();
        auto setOf = [&names](const std::vector<uint16_t>& numbers) {
            ShaderKeywordSet keywords;
            for (uint16_t number : numbers)
                keywords.Enable(ShaderKeywordFromName(names[number - 1].c_str()));
            return keywords;
        };
        // The vertex set is checked too: resolving the later stage must not change the selection
        // it was compared with.
        EXPECT_EQ(pass.programs[1].m_Selections[0].keywords, setOf(c.vertex)) << c.fragment.size();
        EXPECT_EQ(pass.programs[2].m_Selections[0].keywords, setOf(c.fragment)) << c.fragment.size();
    }
}

// Each keyword a read looks up is kept with its name's place in the table, in the order looked up and
// once however many records name it, the first sixteen of them; a write's new table forgets them.
TEST_F(SerializedShaderTest, ResolvedKeywordsKeepTheirNamesPlaces)
{
    SerializedPass pass;
    pass.m_ProgramMask = (1u << 1) | (1u << 2);
    std::vector<std::string> names;
    for (int32_t n = 0; n < 20; ++n)
        names.push_back("_KW_KEPT_" + std::to_string(n));
    // The table lists the names backwards: its places are not the numbers' order.
    for (int32_t n = 19; n >= 0; --n)
        pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString(names[n].c_str()), n));
    // No record names number 40, so this entry of the table is not looked up as a keyword and must
    // not appear among the kept ones.
    pass.m_NameIndices.pairs.push_back(std::make_pair(CoreString("_NOT_A_KEYWORD_KEPT"), 40));
    SerializedSubProgram sub;
    sub.m_BlobIndex = 0;
    // The repeated 3 must be kept once only, at the place of its first use.
    for (uint16_t n : {3, 1, 3})
        sub.m_KeywordIndices.push_back(n);
    pass.programs[1].m_SubPrograms.push_back(sub);
    // Five selections of four numbers cover 0 to 19. The first holds 0, 1, 2, 3, of which 1 and 3
    // are already known from the record.
    for (uint16_t first = 0; first < 20; first += 4)
    {
        StoredSubProgramSelection selection;
        selection.blobIndex = 0;
        for (uint16_t n = first; n < first + 4; ++n)
            selection.keywordIndices[selection.keywordCount++] = n;
        pass.programs[2].m_Selections.push_back(selection);
    }
    pass.ResolveNames();
    // The record gives 3 and 1, the first selection adds 0 and 2, and the rest follow in order.
    // That is 20 keywords for 16 places, so the kept ones end with number 15.
    std::vector<int32_t> order = {3, 1, 0, 2};
    for (int32_t n = 4; n < 20; ++n)
        order.push_back(n);
    ASSERT_EQ(pass.m_ResolvedKeywordCount, SerializedPass::kResolvedKeywords);
    for (size_t i = 0; i < SerializedPass::kResolvedKeywords; ++i)
    {
        const SerializedPass::ResolvedKeyword& kept = pass.m_ResolvedKeywords[i];
        // The place is checked against the table's size before it is used as an index, and the
        // number found there tells which name it stands for.
        ASSERT_LT(kept.pair, pass.m_NameIndices.pairs.size());
        EXPECT_EQ(pass.m_NameIndices.pairs[kept.pair].second, order[i]) << i;
        EXPECT_EQ(kept.keyword, ShaderKeywordFromName(names[order[i]].c_str())) << i;
    }
    // Building a new table gives names new places, so the kept ones would point at the wrong
    // entries; the count must drop to zero.
    pass.BuildNameIndices();
    EXPECT_EQ(pass.m_ResolvedKeywordCount, 0u);
}

TEST_F(SerializedShaderTest, TheProgramPlatformFollowsTheRenderer)
{
    TraceGfxDevice device;
    dynamic_array<uint32_t> platforms(kMemTempAlloc);
    // The result is a place in this list and not the platform number: 0 stands for platform 5 and
    // 1 for platform 14.
    platforms.push_back(5);
    platforms.push_back(14);
    EXPECT_EQ(SelectProgramPlatform(platforms), 0u); // no device: the first, silently
    SetRenderThreadGfxDevice(&device);
    device.SetRenderer(kGfxRendererMetal);
    EXPECT_EQ(SelectProgramPlatform(platforms), 1u);
    device.SetRenderer(kGfxRendererOpenGLES2);
    EXPECT_EQ(SelectProgramPlatform(platforms), 0u);
    // Capture starts only now, for the renderer whose platform 9 is not in the list. The selection
    // then falls back to the first entry and says so in the log.
    LogCapture log;
    device.SetRenderer(kGfxRendererOpenGLES3);
    EXPECT_EQ(SelectProgramPlatform(platforms), 0u);
    EXPECT_TRUE(log.Has("Desired shader compiler platform 9 is not available in shader blob"));
}

// Adds nothing to the shared shader fixture; it gives these tests their own suite name while they
// use its Track and m_Device.
class StoredShaderTest : public shadertest::ShaderTest
{
};

// A read keeps the decoded entry of the running device's platform only; a writer stores the tables empty
// and the shader as baked.
TEST_F(StoredShaderTest, AReadKeepsOnlyTheRunningDevicesProgramEntry)
{
    // One shader to store and what reading it must leave: kept is the decoded program data, empty
    // if none, and message is the single log line expected, or null for silence.
    struct Case
    {
        std::vector<uint32_t> platforms;
        int32_t renderer;
        bool emptySecondEntry;
        const char* kept;
        const char* message;
    };
    // In order: Metal finds its entry; Metal is missing, so the first entry is used with a
    // message; the null renderer takes the first silently; an entry of zero compressed length
    // gives no data and no message; and a shader without platforms gives none either.
    const Case cases[] = {
        {{5, 14}, kGfxRendererMetal, false, "metal-code", nullptr},
        {{5}, kGfxRendererMetal, false, "gles-code", "Desired shader compiler platform 14 is not available in shader blob"},
        {{5, 14}, kGfxRendererNull, false, "gles-code", nullptr},
        {{5, 14}, kGfxRendererMetal, true, "", nullptr},
        {{}, kGfxRendererMetal, false, "", nullptr},
    };
    ICompressor* lz4 = CreateCompressor(kCompressionLz4, kMemTempAlloc);
    ASSERT_NE(lz4, nullptr);
    for (const Case& c : cases)
    {
        ShaderBuiltPrograms programs;
        const char* codes[2] = {"gles-code", "metal-code"};
        for (size_t i = 0; i < c.platforms.size(); ++i)
        {
            uint8_t packed[64];
            // Goes in as the room in the buffer and comes back as the number of bytes packed, so
            // it is set again for each entry.
            uint64_t packedSize = sizeof(packed);
            ASSERT_TRUE(lz4->Compress(codes[i], strlen(codes[i]), packed, &packedSize, 0));
            programs.platforms.push_back(c.platforms[i]);
            // The offset is the blob's size before this entry's bytes are appended, which is why
            // it is taken ahead of the loop below.
            programs.offsets.push_back(static_cast<uint32_t>(programs.blob.size()));
            // For the empty-entry case only the recorded length is zero; the bytes still go into
            // the blob, so the read has to go by the length.
            programs.compressedLengths.push_back(i == 1 && c.emptySecondEntry ? 0 : static_cast<uint32_t>(packedSize));
            programs.decompressedLengths.push_back(static_cast<uint32_t>(strlen(codes[i])));
            for (uint64_t b = 0; b < packedSize; ++b)
                programs.blob.push_back(packed[b]);
        }
        Shader* source = Track(ObjectProduce<Shader>());
        if (!c.platforms.empty())
            source->SetBuiltPrograms(programs);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*source, bytes));

        // The renderer must be chosen before the read, since that is when the entry is picked and
        // decoded. The log capture starts after the write, so only messages from the read are
        // counted.
        m_Device.SetRenderer(c.renderer);
        LogCapture log;
        Shader* shader = Track(ObjectProduce<Shader>());
        ASSERT_TRUE(ReadValueFromMemory(*shader, bytes.data(), bytes.size()));
        const dynamic_array<uint8_t>& data = shader->GetProgramData();
        // The data has no terminating zero, so the string is built from pointer and size.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.size()), c.kept) << c.kept;
        // The kept data must carry the lasting array label and not a temporary one, as it stays
        // with the shader after the read.
        EXPECT_EQ(data.get_label(), kMemDynamicArray);
        EXPECT_EQ(log.Count(), c.message ? 1u : 0u) << c.kept;
        if (c.message)
        {
            EXPECT_TRUE(log.Has(c.message));
        }
        // The writer stores the shader as baked whatever its flag holds.
        EXPECT_TRUE(shader->IsBaked());
    }
    OrvixDelete(lz4, kMemTempAlloc);
}

// The earlier state, blend factors directly under it, and a texture property from before the dimension,
// all stored under type names of their own.
struct EarlierFloatValue
{
    ORVIX_DECLARE_SERIALIZE(OldFloatValue)
    float val = 0.0f;
    CoreString name{"<noninit>", kMemString};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(val, "val");
        // The name is plain text but is declared under another type name than the current form's
        // string, so the converting read has to accept it by its layout.
        transfer.TransferWithTypeString(name, "name", "FastPropertyName");
    }
};
struct EarlierState
{
    ORVIX_DECLARE_SERIALIZE(OldShaderState)
    CoreString m_Name{kMemString};
    // Stored as true, while the test expects false after conversion: the flag of the earlier state
    // is not carried over.
    bool rtSeparateBlend = true;
    EarlierFloatValue srcBlend, destBlend, zTest;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The current state is stored as version 2; this number tells the converting read that the
        // blend factors lie directly in the state and belong to the first target.
        transfer.SetVersion(1);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(rtSeparateBlend, "rtSeparateBlend");
        // The bool takes a single byte; the padding brings the float that follows to a multiple of
        // four.
        transfer.Align();
        transfer.Transfer(srcBlend, "srcBlend");
        transfer.Transfer(destBlend, "destBlend");
        transfer.Transfer(zTest, "zTest");
    }
};
// Has no dimension field, so the current record must keep the value it was created with.
struct EarlierTextureProperty
{
    ORVIX_DECLARE_SERIALIZE(OldTextureProperty)
    CoreString m_DefaultName{kMemString};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_DefaultName, "m_DefaultName");
    }
};
struct EarlierProperty
{
    ORVIX_DECLARE_SERIALIZE(OldProperty)
    CoreString m_Name{kMemString};
    EarlierTextureProperty m_DefTexture;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_DefTexture, "m_DefTexture");
    }
};
struct EarlierProperties
{
    ORVIX_DECLARE_SERIALIZE(OldProperties)
    dynamic_array<EarlierProperty> m_Props{kMemTempAlloc};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // A type name other than the current vector, with the same layout inside, to show that the
        // reader does not insist on the name.
        transfer.TransferWithTypeString(m_Props, "m_Props", "staticvector");
        transfer.Align();
    }
};

// Writes stored as it is, then reads the bytes into current with the help of a type tree built
// from stored. Both types may be the same, which drives the converting reader over current data. A
// failed assertion leaves only this helper, and the caller goes on to its own checks.
template<class Stored, class Current>
void ConvertRead(Stored& stored, Current& current)
{
    TypeTree tree;
    BuildTypeTree(stored, Stored::GetTypeString(), tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    // The tree describes how the bytes are laid out and has to be set before the transfer, since
    // the reader matches fields of the current type against it. Tree and bytes are locals that
    // outlive the reader.
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(current, "Base", Current::GetTypeString());
}

TEST_F(SerializedShaderTest, AConvertingReadTakesTheEarlierStateAndRecordsOfAnyTypeNameAndLeavesMissingFieldsAtTheirNewValues)
{
    EarlierState earlier;
    earlier.m_Name = "Old";
    earlier.srcBlend.val = 5.0f;
    earlier.destBlend.val = 10.0f;
    earlier.zTest.val = 4.0f;
    earlier.zTest.name = "_ZTest";
    SerializedShaderState state;
    ConvertRead(earlier, state);
    EXPECT_STREQ(state.m_Name.c_str(), "Old");
    // The two factors of the earlier state land in the first blend target; its other fields, such
    // as the alpha factors and the mask, were not stored and keep their new-state values.
    EXPECT_EQ(state.rtBlend[0].srcBlend.val, 5.0f);
    EXPECT_EQ(state.rtBlend[0].destBlend.val, 10.0f);
    EXPECT_EQ(state.rtBlend[0].srcBlendAlpha.val, 1.0f);
    EXPECT_EQ(state.rtBlend[0].colMask.val, 15.0f);
    EXPECT_EQ(state.rtBlend[0].srcBlend.name, kShaderPropertyNameUnset);
    // Targets 1 to 7 did not exist in the earlier form, so the stored factors 5 and 10 must not
    // reach them.
    for (int32_t i = 1; i < 8; ++i)
    {
        EXPECT_EQ(state.rtBlend[i].srcBlend.val, 1.0f) << i;
        EXPECT_EQ(state.rtBlend[i].destBlend.val, 0.0f) << i;
        EXPECT_EQ(state.rtBlend[i].colMask.val, 15.0f) << i;
    }
    EXPECT_FALSE(state.rtSeparateBlend);
    EXPECT_EQ(state.zTest.val, 4.0f);
    EXPECT_STREQ(ShaderPropertyNameGetName(state.zTest.name), "_ZTest");
    EXPECT_EQ(state.gpuProgramID, -1);
    EXPECT_EQ(state.fogMode, -1);

    EarlierProperties properties;
    // The first property is left empty and the second filled, so the reader has to step over a
    // whole element correctly to find the texts.
    properties.m_Props.resize(2);
    properties.m_Props[1].m_Name = "_MainTex";
    properties.m_Props[1].m_DefTexture.m_DefaultName = "white";
    SerializedProperties current;
    ConvertRead(properties, current);
    ASSERT_EQ(current.m_Props.size(), 2u);
    EXPECT_STREQ(current.m_Props[1].m_Name.c_str(), "_MainTex");
    EXPECT_STREQ(current.m_Props[1].m_DefTexture.m_DefaultName.c_str(), "white");
    // Neither the dimension nor the type was stored; both keep the values of a new property.
    EXPECT_EQ(current.m_Props[1].m_DefTexture.m_TexDim, 1);
    EXPECT_EQ(current.m_Props[1].m_Type, 0);
}

// Both readers leave a vector of the tree with no spare room, whatever it held before.
TEST_F(SerializedShaderTest, AReadVectorHoldsExactlyItsStoredCount)
{
    SerializedSubShader stored;
    stored.m_Passes.resize(3);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    for (bool converting : {false, true})
        for (size_t before : {0u, 2u, 5u})
        {
            SerializedSubShader read;
            read.m_Passes.reserve(8);
            read.m_Passes.resize(before);
            if (converting)
                ConvertRead(stored, read);
            else
                ASSERT_TRUE(ReadValueFromMemory(read, bytes.data(), bytes.size()));
            EXPECT_EQ(read.m_Passes.size(), 3u) << converting << before;
            EXPECT_EQ(read.m_Passes.capacity(), 3u) << converting << before;
        }
}
} // namespace

namespace
{
// "name type size align version" of each direct child of a node; size -1 for composite fields.
std::vector<std::string> Children(const TypeTree& tree, const char* path)
{
    // The path names one node per level below the root, separated by '/'.
    uint32_t node = 0;
    for (std::string rest = path; !rest.empty();)
    {
        const size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        const uint32_t level = tree.Node(node).m_Level;
        uint32_t found = 0;
        // Nodes lie in one flat list, parents before children, so a node's descendants are the run
        // after it with a higher level, and the run ends at the first node that is not deeper.
        // Only those exactly one level down are children. Zero can mean "not found" because the
        // root is nobody's child.
        for (uint32_t i = node + 1; i < tree.NodeCount() && tree.Node(i).m_Level > level && found == 0; ++i)
            if (tree.Node(i).m_Level == level + 1 && name == TypeTreeIterator(&tree, i).Name())
                found = i;
        // The missing name becomes the result, so the failed comparison shows which step of the
        // path was not there.
        if (found == 0)
            return {"no " + name};
        node = found;
    }
    std::vector<std::string> children;
    const uint32_t level = tree.Node(node).m_Level;
    for (uint32_t i = node + 1; i < tree.NodeCount() && tree.Node(i).m_Level > level; ++i)
        if (tree.Node(i).m_Level == level + 1)
        {
            TypeTreeIterator it(&tree, i);
            // Alignment and version are added only where they say something: a plain int gives
            // "m_Type int 4", while the state gives "m_State SerializedShaderState -1 v2", as
            // version 1 is left out.
            children.push_back(std::string(it.Name()) + " " + it.Type() + " " + std::to_string(it.ByteSize()) + ((it.MetaFlags() & kAlignBytesFlag) ? " align" : "") +
                (it.GetNode().m_Version != 1 ? " v" + std::to_string(it.GetNode().m_Version) : ""));
        }
    return children;
}

TEST_F(StoredShaderTest, TheStoredTreeHasTheFieldsTypesSizesAlignmentAndVersionsOfTheStoredForm)
{
    Shader* shader = Track(ObjectProduce<Shader>());
    TypeTree tree;
    BuildTypeTree(*shader, "Shader", tree, 0);
    using List = std::vector<std::string>;
    // This is the stored layout itself: names, order, types, sizes, alignment and versions. A
    // changed Transfer method that alters one of them fails here, and data already stored would
    // then need a conversion. For repeated parts one is opened as an example, such as rtBlend3 for
    // the eight blend targets and progVertex for the five stages.
    const std::pair<const char*, List> expected[] = {
        {"", {"m_Name string -1", "m_ParsedForm SerializedShader -1", "platforms vector -1 align", "offsets vector -1 align",
                 "compressedLengths vector -1 align", "decompressedLengths vector -1 align", "compressedBlob vector -1 align",
                 "m_Dependencies vector -1 align", "m_ShaderIsBaked bool 1 align"}},
        {"platforms/Array", {"size int 4", "data unsigned int 4"}},
        {"compressedBlob/Array", {"size int 4", "data UInt8 1"}},
        {"m_Dependencies/Array", {"size int 4", "data PPtr<Shader> 12"}},
        {"m_ParsedForm", {"m_PropInfo SerializedProperties -1", "m_SubShaders vector -1 align", "m_Name string -1", "m_CustomEditorName string -1",
                             "m_FallbackName string -1", "m_Dependencies vector -1 align", "m_DisableNoSubshadersMessage bool 1 align"}},
        {"m_ParsedForm/m_PropInfo/m_Props/Array/data",
            {"m_Name string -1", "m_Description string -1", "m_Attributes vector -1 align", "m_Type int 4", "m_Flags unsigned int 4",
                "m_DefValue[0] float 4", "m_DefValue[1] float 4", "m_DefValue[2] float 4", "m_DefValue[3] float 4",
                "m_DefTexture SerializedTextureProperty -1"}},
        {"m_ParsedForm/m_PropInfo/m_Props/Array/data/m_DefTexture", {"m_DefaultName string -1", "m_TexDim int 4"}},
        {"m_ParsedForm/m_Dependencies/Array/data", {"from string -1", "to string -1"}},
        {"m_ParsedForm/m_SubShaders/Array/data", {"m_Passes vector -1 align", "m_Tags SerializedTagMap -1", "m_LOD int 4"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Tags/tags/Array/data", {"first string -1", "second string -1"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data",
            {"m_NameIndices map -1", "m_Type int 4", "m_State SerializedShaderState -1 v2", "m_ProgramMask unsigned int 4",
                "progVertex SerializedProgram -1 align", "progFragment SerializedProgram -1 align", "progGeometry SerializedProgram -1 align",
                "progHull SerializedProgram -1 align", "progDomain SerializedProgram -1 align", "m_HasInstancingVariant bool 1 align",
                "m_UseName string -1", "m_Name string -1", "m_TextureName string -1", "m_Tags SerializedTagMap -1"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_NameIndices/Array/data", {"first string -1", "second int 4"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/progVertex", {"m_SubPrograms vector -1 align"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State",
            {"m_Name string -1", "rtBlend0 SerializedShaderRTBlendState -1", "rtBlend1 SerializedShaderRTBlendState -1",
                "rtBlend2 SerializedShaderRTBlendState -1", "rtBlend3 SerializedShaderRTBlendState -1", "rtBlend4 SerializedShaderRTBlendState -1",
                "rtBlend5 SerializedShaderRTBlendState -1", "rtBlend6 SerializedShaderRTBlendState -1", "rtBlend7 SerializedShaderRTBlendState -1",
                "rtSeparateBlend bool 1 align", "zClip SerializedShaderFloatValue -1", "zTest SerializedShaderFloatValue -1",
                "zWrite SerializedShaderFloatValue -1", "culling SerializedShaderFloatValue -1", "offsetFactor SerializedShaderFloatValue -1",
                "offsetUnits SerializedShaderFloatValue -1", "alphaToMask SerializedShaderFloatValue -1", "stencilOp SerializedStencilOp -1",
                "stencilOpFront SerializedStencilOp -1", "stencilOpBack SerializedStencilOp -1", "stencilReadMask SerializedShaderFloatValue -1",
                "stencilWriteMask SerializedShaderFloatValue -1", "stencilRef SerializedShaderFloatValue -1", "fogStart SerializedShaderFloatValue -1",
                "fogEnd SerializedShaderFloatValue -1", "fogDensity SerializedShaderFloatValue -1", "fogColor SerializedShaderVectorValue -1",
                "fogMode int 4", "gpuProgramID int 4", "m_Tags SerializedTagMap -1", "m_LOD int 4", "lighting bool 1 align"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/rtBlend3",
            {"srcBlend SerializedShaderFloatValue -1", "destBlend SerializedShaderFloatValue -1", "srcBlendAlpha SerializedShaderFloatValue -1",
                "destBlendAlpha SerializedShaderFloatValue -1", "blendOp SerializedShaderFloatValue -1", "blendOpAlpha SerializedShaderFloatValue -1",
                "colMask SerializedShaderFloatValue -1"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/stencilOp",
            {"pass SerializedShaderFloatValue -1", "fail SerializedShaderFloatValue -1", "zFail SerializedShaderFloatValue -1",
                "comp SerializedShaderFloatValue -1"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/zTest", {"val float 4", "name string -1"}},
        {"m_ParsedForm/m_SubShaders/Array/data/m_Passes/Array/data/m_State/fogColor",
            {"x SerializedShaderFloatValue -1", "y SerializedShaderFloatValue -1", "z SerializedShaderFloatValue -1",
                "w SerializedShaderFloatValue -1", "name string -1"}},
    };
    for (const auto& [path, children] : expected)
        EXPECT_EQ(Children(tree, path), children) << path;
    // A vector's array is plain, a string's an internal part.
    const TypeTree& t = tree;
    for (uint32_t i = 0; i < t.NodeCount(); ++i)
    {
        TypeTreeIterator it(&t, i);
        if (strcmp(it.Name(), "platforms") == 0 || strcmp(it.Name(), "m_FallbackName") == 0)
        {
            // The node right after a field is its first child, here the array. The flag is bit 0,
            // so the masked value is 1 for the string's array and 0 for the vector's.
            EXPECT_EQ(TypeTreeIterator(&t, i + 1).MetaFlags() & kTransferInternalPart, strcmp(it.Name(), "m_FallbackName") == 0 ? 1u : 0u) << it.Name();
        }
    }
}
} // namespace
