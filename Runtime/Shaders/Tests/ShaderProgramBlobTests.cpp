#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

namespace
{
// Little-endian words and padded strings, spelled as the entry layout gives them.
struct Bytes
{
    std::vector<uint8_t> data;
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Str(const std::string& s)
    {
        U32(static_cast<uint32_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        while (data.size() % 4)
            data.push_back(0);
        return *this;
    }
    Bytes& Raw(std::initializer_list<uint8_t> bytes)
    {
        data.insert(data.end(), bytes);
        return *this;
    }
    const uint8_t* Begin() const { return data.data(); }
    const uint8_t* End() const { return data.data() + data.size(); }
};

// The entry's head up to (not including) the groups: magic, type, four words, keywords, code, channels.
Bytes Head(uint32_t type, std::initializer_list<std::string> keywords = {})
{
    Bytes b;
    b.U32(kBinarySubProgramMagic).U32(type).U32(0).U32(0).U32(0).U32(0);
    b.U32(static_cast<uint32_t>(keywords.size()));
    for (const std::string& k : keywords)
        b.Str(k);
    b.U32(4).Raw({1, 2, 3, 4});
    b.U32(1).U32(1).U32(0).U32(12); // source map bit 0, one pair (0, 12)
    return b;
}

class ShaderProgramBlobTest : public testing::Test
{
protected:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};

TEST_F(ShaderProgramBlobTest, TheMinimalEntryReads)
{
    // Spelled byte by byte: no keywords, four code bytes, one channel pair, one empty group, no bindings.
    const uint8_t entry[72] = {0x32, 0x4F, 0x04, 0x0C, 0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xAA, 0xBB, 0xCC,
        0xDD, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(BinarySubProgramPeekKind(entry, entry + 72), 23);
    const std::unique_ptr<SerializedSubProgram> record = BinarySubProgramRead(entry, entry + 72);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_GpuProgramType, 23);
    ASSERT_EQ(record->programCode.size(), 4u);
    EXPECT_EQ(record->programCode[3], 0xDD);
    ASSERT_EQ(record->m_Channels.m_Channels.size(), 1u);
    EXPECT_EQ(record->m_Channels.m_Channels[0].target, 12);
    EXPECT_EQ(record->m_Channels.m_SourceMap, 1);
    EXPECT_TRUE(record->keywords.IsEmpty());
    EXPECT_TRUE(record->m_ConstantBuffers.empty());
    // Every shorter prefix fails to read.
    for (size_t n = 0; n < 72; ++n)
        EXPECT_EQ(BinarySubProgramRead(entry, entry + n), nullptr) << n;
    EXPECT_EQ(BinarySubProgramPeekKind(entry, entry + 7), 0);
}

TEST_F(ShaderProgramBlobTest, GroupsKeywordsAndBindingsFillTheRecord)
{
    Bytes b = Head(4, {"FOG_LINEAR", "_BLOB_TEST"});
    b.U32(2);
    b.Str("").U32(0).U32(1).Str("_Color").U32(0).U32(1).U32(4).U32(0).U32(0).U32(3);
    b.Str("Props").U32(48).U32(2);
    b.Str("_A").U32(0).U32(1).U32(4).U32(0).U32(0).U32(0);
    b.Str("_M").U32(0).U32(4).U32(4).U32(1).U32(0).U32(16);
    b.U32(4);
    b.Str("_MainTex").U32(0).U32(1).U32(0xFFFFFF00u | 2);
    b.Str("_Cube").U32(0).U32(2).U32((3u << 8) | 4);
    b.Str("_S").U32(4).U32(2).U32(0x55);
    b.Str("_Odd").U32(7).U32(0).U32(0);
    const std::unique_ptr<SerializedSubProgram> record = BinarySubProgramRead(b.Begin(), b.End());
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->keywords.IsEnabled(kKeywordFogLinear));
    EXPECT_TRUE(record->keywords.IsEnabled(ShaderKeywordFromName("_BLOB_TEST")));
    ASSERT_EQ(record->m_VectorParams.size(), 1u);
    EXPECT_STREQ(record->m_VectorParams[0].name.c_str(), "_Color");
    EXPECT_EQ(record->m_VectorParams[0].m_Index, 3);
    ASSERT_EQ(record->m_ConstantBuffers.size(), 1u);
    EXPECT_STREQ(record->m_ConstantBuffers[0].name.c_str(), "Props");
    EXPECT_EQ(record->m_ConstantBuffers[0].m_Size, 48);
    EXPECT_EQ(record->m_ConstantBuffers[0].m_VectorParams.size(), 1u);
    ASSERT_EQ(record->m_ConstantBuffers[0].m_MatrixParams.size(), 1u);
    EXPECT_EQ(record->m_ConstantBuffers[0].m_MatrixParams[0].m_Count, 4);
    ASSERT_EQ(record->m_TextureParams.size(), 2u);
    EXPECT_EQ(record->m_TextureParams[0].m_SamplerIndex, -1);
    EXPECT_EQ(record->m_TextureParams[0].m_Dim, 2);
    EXPECT_EQ(record->m_TextureParams[1].m_SamplerIndex, 3);
    EXPECT_EQ(record->m_TextureParams[1].m_Dim, 4);
    ASSERT_EQ(record->m_Samplers.size(), 1u);
    EXPECT_EQ(record->m_Samplers[0].sampler, 0x55u);
    EXPECT_EQ(record->m_Samplers[0].bindPoint, 2);
}

// The record holds the entry's 32-bit values as they are: a target beyond one byte stays unbound rather than
// turning into generic input 0, and a type or dimension beyond one byte keeps its value.
TEST_F(ShaderProgramBlobTest, ValuesWiderThanTheStoredBytesKeepTheirWidth)
{
    Bytes b;
    b.U32(kBinarySubProgramMagic).U32(0x117).U32(0).U32(0).U32(0).U32(0).U32(0);
    b.U32(0).U32(0).U32(1).U32(1).U32(268);
    b.U32(1).Str("").U32(0).U32(1).Str("_Color").U32(0x101).U32(1).U32(4).U32(0).U32(0).U32(3);
    b.U32(1).Str("_MainTex").U32(0).U32(1).U32((3u << 8) | 0x90);
    const std::unique_ptr<SerializedSubProgram> record = BinarySubProgramRead(b.Begin(), b.End());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_GpuProgramType, 0x117);
    ASSERT_EQ(record->m_Channels.m_Channels.size(), 1u);
    EXPECT_EQ(record->m_Channels.m_Channels[0].source, 1);
    EXPECT_EQ(record->m_Channels.m_Channels[0].target, 268);
    ASSERT_EQ(record->m_VectorParams.size(), 1u);
    EXPECT_EQ(record->m_VectorParams[0].m_Type, 0x101);
    ASSERT_EQ(record->m_TextureParams.size(), 1u);
    EXPECT_EQ(record->m_TextureParams[0].m_Dim, 0x90);
    EXPECT_EQ(record->m_TextureParams[0].m_SamplerIndex, 3);
}

TEST_F(ShaderProgramBlobTest, StringsArePaddedAndLengthsPastTheEntryFail)
{
    Bytes s;
    s.Str("ABCDE").U32(9);
    const uint8_t* cursor = s.Begin();
    CoreString text(kMemString);
    ASSERT_TRUE(BinarySubProgramReadString(cursor, s.End(), text));
    EXPECT_EQ(cursor, s.Begin() + 12);
    EXPECT_STREQ(text.c_str(), "ABCDE");
    Bytes longString;
    longString.U32(0xFFFFFFFFu).U32(0);
    cursor = longString.Begin();
    EXPECT_FALSE(BinarySubProgramReadString(cursor, longString.End(), text));

    // Counts far beyond the bytes left are refused at once.
    for (uint32_t where : {0u, 1u, 2u})
    {
        Bytes b = Head(4);
        if (where == 0)
            b.U32(0x40000000u);
        else
            b.U32(1).Str("").U32(0).U32(where == 1 ? 0x40000000u : 0).U32(where == 2 ? 0x40000000u : 0);
        EXPECT_EQ(BinarySubProgramRead(b.Begin(), b.End()), nullptr) << where;
    }
    Bytes code;
    code.U32(kBinarySubProgramMagic).U32(4).U32(0).U32(0).U32(0).U32(0).U32(0).U32(100);
    EXPECT_EQ(BinarySubProgramRead(code.Begin(), code.End()), nullptr);
    Bytes magic = Head(4);
    magic.data[0] ^= 1;
    EXPECT_EQ(BinarySubProgramRead(magic.Begin(), magic.End()), nullptr);
}

TEST_F(ShaderProgramBlobTest, EntriesOutsideTheProgramDataAreNotFound)
{
    Bytes data;
    data.U32(2).U32(20).U32(4).U32(24).U32(100).U32(7);
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    ASSERT_TRUE(ProgramDataFindEntry(data.Begin(), data.data.size(), 0, begin, end));
    EXPECT_EQ(begin, data.Begin() + 20);
    EXPECT_EQ(end, data.Begin() + 24);
    EXPECT_FALSE(ProgramDataFindEntry(data.Begin(), data.data.size(), 1, begin, end)); // runs past the data
    EXPECT_FALSE(ProgramDataFindEntry(data.Begin(), data.data.size(), 2, begin, end));
    Bytes table;
    table.U32(1000);
    EXPECT_FALSE(ProgramDataFindEntry(table.Begin(), table.data.size(), 0, begin, end)); // the table does not fit
    Bytes empty;
    empty.U32(0);
    EXPECT_FALSE(ProgramDataFindEntry(empty.Begin(), empty.data.size(), 0, begin, end));
}

TEST_F(ShaderProgramBlobTest, ProgramDataDecodesOneLiteralRunAndRefusesDamage)
{
    // An LZ4 block of one literal run: token 0x40 (four literals, no match), then the bytes.
    const uint8_t blob[] = {0xEE, 0x40, 'a', 'b', 'c', 'd'};
    IDecompressor* lz4 = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    ASSERT_NE(lz4, nullptr);
    dynamic_array<uint8_t> out(kMemShader);
    ASSERT_TRUE(DecompressProgramData(*lz4, blob, sizeof(blob), 1, 5, 4, out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3], 'd');
    // A compressed length past the blob is clamped; a wrong decoded size or a cut block keeps nothing.
    EXPECT_TRUE(DecompressProgramData(*lz4, blob, sizeof(blob), 1, 500, 4, out));
    EXPECT_FALSE(DecompressProgramData(*lz4, blob, sizeof(blob), 1, 5, 8, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(DecompressProgramData(*lz4, blob, sizeof(blob) - 1, 1, 5, 4, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(DecompressProgramData(*lz4, blob, sizeof(blob), 10, 5, 4, out));
    OrvixDelete(lz4, kMemTempAlloc);
}

// Names that share a length and their first and last bytes still find their own keywords, and names that
// share the memo's slots (more of them than it has) each their own.
TEST_F(ShaderProgramBlobTest, TheKeywordMemoTellsAlikeNamesApart)
{
    std::vector<std::string> names = {"_KA", "_KB", "_MEM_A", "_MEM_B", "_MEMO_AB", "_MEMO_AC", "_MEMO_LONG_AB", "_MEMO_LONG_AC", "_MEMO_HEAD_1_MEMO_TAIL",
        "_MEMO_HEAD_2_MEMO_TAIL", "_MEMO_HEAD_1_MEMO_TAI", "_MEMO_16_AB_MEMO", "_MEMO_16_BA_MEMO", "_MEMO_17A_MEMO_17", "_MEMO_17B_MEMO_17"};
    for (int32_t i = 0; i < 40; ++i)
        names.push_back("_MEMO_SLOT_" + std::to_string(i));
    KeywordLookupMemo memo;
    for (int32_t round = 0; round < 3; ++round) // later rounds are answered from the memo
        for (const std::string& name : names)
        {
            // Looked up where the name lies, as in an entry: the bytes after it are not part of it.
            const std::string padded = name + "Z_PAST";
            EXPECT_EQ(memo.Find(padded.data(), name.size()), ShaderKeywordFromName(name.c_str())) << name;
            EXPECT_STREQ(ShaderKeywordName(memo.Find(padded.data(), name.size())), name.c_str());
        }
}

// A name the memo was told of is answered with the index it was given, the first one given staying; a
// name it was not told of, however alike, goes to the registry.
TEST_F(ShaderProgramBlobTest, TheKeywordMemoAnswersNamesItWasToldOf)
{
    const std::string told = "_MEMO_TOLD";
    const std::string toldLong = "_MEMO_17A_TOLD_17";
    const std::string alikeLong = "_MEMO_17B_TOLD_17"; // the same length and outer words
    const int32_t marked = ShaderKeywordFromName("_MEMO_TOLD_MARK");
    const int32_t markedLong = ShaderKeywordFromName("_MEMO_TOLD_MARK_LONG");
    KeywordLookupMemo memo;
    memo.Know(told.data(), told.size(), marked);
    memo.Know(told.data(), told.size(), markedLong);
    memo.Know(toldLong.data(), toldLong.size(), markedLong);
    for (int32_t round = 0; round < 2; ++round)
    {
        EXPECT_EQ(memo.Find(told.data(), told.size()), marked);
        EXPECT_EQ(memo.Find(toldLong.data(), toldLong.size()), markedLong);
        EXPECT_EQ(memo.Find(alikeLong.data(), alikeLong.size()), ShaderKeywordFromName(alikeLong.c_str()));
        EXPECT_EQ(memo.Find(told.data(), told.size() - 1), ShaderKeywordFromName(told.substr(0, told.size() - 1).c_str()));
    }
}

// An entry's head is bare only when nothing follows its code but an empty tail, however that tail is
// spelled; a tail cut short is never taken for a bare one.
TEST_F(ShaderProgramBlobTest, AHeadIsBareOnlyWhenItsTailIsEmptyAndWhole)
{
    auto entry = [](const std::vector<uint32_t>& tail) {
        Bytes b;
        b.U32(kBinarySubProgramMagic).U32(23).U32(0).U32(0).U32(0).U32(0);
        b.U32(1).Str("_HEAD_KW");
        b.U32(5).Raw({1, 2, 3, 4, 5, 0, 0, 0});
        for (uint32_t word : tail)
            b.U32(word);
        return b;
    };
    const struct
    {
        const char* what;
        std::vector<uint32_t> tail; // source map, channel count, ...
        bool bare;
    } kCases[] = {
        {"one empty unnamed group", {6, 0, 1, 0, 64, 0, 0}, true},
        {"no groups", {6, 0, 0, 0}, true},
        {"one named group without parameters", {6, 0, 1, 4, 0x424D4547, 64, 0, 0}, true},
        {"a channel pair", {6, 1, 0, 12, 1, 0, 0, 0, 0}, false},
        {"a parameter", {6, 0, 1, 0, 64, 1, 4, 0x30505F5F, 0, 1, 4, 0, 1, 0, 0}, false},
        {"a parameter with an empty name", {6, 0, 1, 0, 64, 1, 0, 0, 1, 4, 0, 1, 0, 0}, false},
        {"a binding", {6, 0, 1, 0, 64, 0, 1, 0, 0, 0, 0}, false},
        {"two groups", {6, 0, 2, 0, 64, 0, 0, 64, 0, 0}, false},
    };
    const int32_t keyword = ShaderKeywordFromName("_HEAD_KW");
    for (const auto& c : kCases)
    {
        const Bytes b = entry(c.tail);
        KeywordLookupMemo memo;
        BinarySubProgramHead head;
        ASSERT_TRUE(BinarySubProgramReadHead(b.Begin(), b.End(), head, memo)) << c.what;
        EXPECT_EQ(head.bare, c.bare) << c.what;
        EXPECT_EQ(head.programType, 23) << c.what;
        EXPECT_EQ(head.sourceMap, 6) << c.what;
        ASSERT_EQ(head.codeSize, 5u) << c.what;
        EXPECT_EQ(head.code[4], 5) << c.what;
        EXPECT_TRUE(head.keywords.IsEnabled(keyword)) << c.what;
        EXPECT_EQ(head.keywords.Count(), 1) << c.what;
    }
    // Every prefix of the usual bare entry reads as not bare, or not at all.
    const Bytes whole = entry(kCases[0].tail);
    for (size_t n = 0; n < whole.data.size(); ++n)
    {
        KeywordLookupMemo memo;
        BinarySubProgramHead head;
        head.bare = true;
        if (BinarySubProgramReadHead(whole.Begin(), whole.Begin() + n, head, memo))
        {
            EXPECT_FALSE(head.bare) << n;
        }
    }
}

// A set gathered index by index is the set of those indices in every word; an index no keyword has sets
// nothing.
TEST(ShaderKeywordSetGather, GathersTheSetEnablingWouldMake)
{
    const std::vector<std::vector<int32_t>> kCases = {
        {}, {0}, {63, 64}, {1, 127, 128, 191}, {192, 255, 0, 70}, {5, 5, 200}, {-1, 256, 300, 3},
    };
    for (const auto& indices : kCases)
    {
        ShaderKeywordSetGather gather;
        ShaderKeywordSet expected, got;
        got.words[2] = ~0ull; // whatever the set held goes
        for (int32_t index : indices)
        {
            gather.Enable(index);
            if (index >= 0 && index < kMaxShaderKeywords)
                expected.Enable(index);
        }
        gather.StoreTo(got);
        EXPECT_TRUE(got == expected) << indices.size();
    }
}

// An entry's head names keywords of any index: those past the first 64 land in their own words.
TEST_F(ShaderProgramBlobTest, AHeadsKeywordsPastTheFirstWordsAreKept)
{
    // Names registered until one lies past the first word (the registry is shared: no more than that).
    std::vector<std::string> names;
    while (names.empty() || ShaderKeywordFromName(names.back().c_str()) < 64)
        names.push_back("_HEAD_WORDS_" + std::to_string(names.size()));
    const std::string& high = names.back();
    const std::string low = "SPOT"; // index 0
    Bytes b;
    b.U32(kBinarySubProgramMagic).U32(23).U32(0).U32(0).U32(0).U32(0);
    b.U32(3).Str(high).Str("FOG_LINEAR").Str(low);
    b.U32(4).Raw({1, 2, 3, 4});
    for (uint32_t word : {6u, 0u, 1u, 0u, 64u, 0u, 0u})
        b.U32(word);
    KeywordLookupMemo memo;
    BinarySubProgramHead head;
    ASSERT_TRUE(BinarySubProgramReadHead(b.Begin(), b.End(), head, memo));
    ShaderKeywordSet expected;
    for (const char* name : {high.c_str(), "FOG_LINEAR", low.c_str()})
        expected.Enable(ShaderKeywordFromName(name));
    EXPECT_TRUE(head.keywords == expected);
    EXPECT_EQ(head.keywords.Count(), 3);
}

TEST(SerializedSubProgram, ChannelBindingsKeepOnePairPerTarget)
{
    ParserBindChannels channels;
    channels.Add(3, 14);
    channels.Add(5, 14);
    channels.Add(2, -1);
    ASSERT_EQ(channels.m_Channels.size(), 1u);
    EXPECT_EQ(channels.m_Channels[0].source, 5);
    EXPECT_EQ(channels.m_SourceMap, (1 << 3) | (1 << 5) | (1 << 2));
    SerializedSubProgram record;
    record.AddVectorParam(CoreString("_A"), 0, 0, 0, 4);
    record.AddConstantBuffer(CoreString("CB"), 16);
    record.AddVectorParam(CoreString("_B"), 0, 0, 0, 4);
    EXPECT_EQ(record.m_VectorParams.size(), 1u);
    EXPECT_EQ(record.m_ConstantBuffers[0].m_VectorParams.size(), 1u);
    EXPECT_EQ(record.m_ShaderHardwareTier, 3);
    EXPECT_EQ(record.m_BlobIndex, kSubProgramNoBlob);
}
} // namespace
