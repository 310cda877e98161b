/*
 * Checks how stored bytes are read through their type tree into a type whose layout may differ.
 * Typically a test fills tree and bytes with Store, alters the reading type, the tree or the
 * bytes, and reads through ConvertValueFromMemory. Where the reader's own state matters,
 * ConvertingReader is driven by hand: the cached reader and the stored root are set before the
 * first transfer, and EndReading tells where the stored data ends. LogCapture counts messages, and
 * ScopedPeakLabel bounds what a target container allocates.
 */
#include <gtest/gtest.h>

#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestTypes.h"
#include "Testing/PeakAllocator.h"

namespace
{
// The stored side of the layout change. The order in Transfer fixes byte offsets that
// DamagedDataFailsWithoutHugeAllocations relies on: 4 bytes for m_Keep, 1 plus 3 of padding for
// m_Removed, then 4, 4 and 8 put the count of m_Names at 24. A field added or moved in front of
// m_Names shifts that offset.
struct OldSample
{
    ORVIX_DECLARE_SERIALIZE(Sample)
    int32_t m_Keep = 0;
    bool m_Removed = false;
    float m_OldName = 0;
    int32_t m_Number = 0;
    int64_t m_Wide = 0;
    dynamic_array<CoreString> m_Names;
    int32_t m_Small = 0;
    uint16_t m_Flag = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Keep, "m_Keep");
        transfer.Transfer(m_Removed, "m_Removed");
        // Pads the single byte of m_Removed, so that m_OldName starts at offset 8 rather than 5.
        transfer.Align();
        transfer.Transfer(m_OldName, "m_OldName");
        transfer.Transfer(m_Number, "m_Number");
        transfer.Transfer(m_Wide, "m_Wide");
        transfer.Transfer(m_Names, "m_Names");
        transfer.Transfer(m_Small, "m_Small");
        transfer.Transfer(m_Flag, "m_Flag");
        transfer.Align();
    }
};

// The reading side, matched to the stored fields by name and not by position: m_Names comes first
// here but sixth in OldSample. The non-zero defaults of m_Wide and m_Added show whether a read
// left them alone.
struct NewSample
{
    ORVIX_DECLARE_SERIALIZE(Sample)
    dynamic_array<CoreString> m_Names;
    int32_t m_Keep = 0;
    float m_NewName = 0;
    float m_Number = 0;
    int32_t m_Wide = -5;
    uint8_t m_Small = 0;
    bool m_Flag = false;
    int32_t m_Added = 77;
    // Starts as true, so that a false after the read must come from the assignment in Transfer.
    bool addedWasStored = true;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Names, "m_Names");
        transfer.Transfer(m_Keep, "m_Keep");
        transfer.Transfer(m_NewName, "m_NewName");
        transfer.Transfer(m_Number, "m_Number");
        transfer.Transfer(m_Wide, "m_Wide");
        transfer.Transfer(m_Small, "m_Small");
        transfer.Transfer(m_Flag, "m_Flag");
        transfer.Transfer(m_Added, "m_Added");
        // Refers to the transfer directly above, so no other transfer may come between the two
        // lines.
        addedWasStored = transfer.DidReadLastProperty();
    }
};

// Fills tree and bytes from the same value, so that the tree describes exactly these bytes. Tests
// that need a mismatch alter one of the two afterwards.
template<class T>
void Store(T& value, const char* typeName, TypeTree& tree, dynamic_array<uint8_t>& bytes)
{
    BuildTypeTree(value, typeName, tree, 0);
    WriteValueToMemory(value, bytes);
}

// A fixed-layout record of 256 bytes in memory and in the stream.
struct Samples
{
    ORVIX_DECLARE_SERIALIZE(Samples)
    float values[64] = {};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        for (float& value : values)
            transfer.Transfer(value, "value");
    }
};

// The version is a member and not a constant, so one type plays both sides: an object set to 2
// writes, and one with the default 3 reads. SetVersion comes first because IsCurrentVersion
// compares the stored version with the one set there.
struct Versioned
{
    ORVIX_DECLARE_SERIALIZE(Versioned)
    int16_t version = 3;
    int32_t value = 0;
    bool wasOld = false;
    bool current = false;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        current = transfer.IsCurrentVersion();
        wasOld = transfer.IsVersionSmallerOrEqual(2);
        transfer.Transfer(value, "value");
    }
};
}

TEST(ConvertingReader, LayoutChangesAddRemoveRenameAndConvert)
{
    // Ties the stored name to the new one for the type Sample; without this m_NewName would match
    // no stored field and stay 0.
    RegisterRenamedField("Sample", "m_OldName", "m_NewName");
    OldSample old;
    old.m_Keep = 11;
    old.m_Removed = true;
    old.m_OldName = 1.5f;
    old.m_Number = -7;
    old.m_Wide = 1234;
    old.m_Names.push_back(CoreString("alpha"));
    old.m_Names.push_back(CoreString("a string that is longer than the inline buffer"));
    old.m_Names.push_back(CoreString("c"));
    // 300 is 256 + 44, too large for the uint8_t that reads it, so 44 is left.
    old.m_Small = 300;
    old.m_Flag = 2;
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(old, "Sample", tree, bytes);

    NewSample now;
    LogCapture log;
    ASSERT_TRUE(ConvertValueFromMemory(now, tree.Root(), bytes.data(), bytes.size()));
    // A removed field, an added one and one without a conversion are ordinary layout changes: they
    // neither log a message nor make the read fail.
    EXPECT_EQ(log.Count(), 0u);
    ASSERT_EQ(now.m_Names.size(), 3u);
    EXPECT_EQ(now.m_Names[1], "a string that is longer than the inline buffer");
    EXPECT_EQ(now.m_Names[2], "c");
    EXPECT_EQ(now.m_Keep, 11);
    EXPECT_EQ(now.m_NewName, 1.5f);   // found under its former name
    EXPECT_EQ(now.m_Number, -7.0f);   // int -> float
    EXPECT_EQ(now.m_Wide, -5);        // SInt64 has no conversions: the value stays
    EXPECT_EQ(now.m_Small, 44);       // narrowing keeps the low bits
    EXPECT_TRUE(now.m_Flag);          // non-zero -> true
    EXPECT_EQ(now.m_Added, 77);
    EXPECT_FALSE(now.addedWasStored);
}

TEST(ConvertingReader, SameLayoutReadsWhatTheStreamReaderReads)
{
    WideRecord w;
    w.m_Byte = 3;
    w.m_Short = -2;
    w.m_Big = 99;
    for (int i = 0; i < 300; ++i)
        w.m_Floats.push_back(static_cast<float>(i));
    w.m_Names.push_back(CoreString("x"));
    w.m_Points.push_back(Point3{1, 2, 3});
    w.m_Points.push_back(Point3{4, 5, 6});
    w.m_Bytes.push_back(1);
    w.m_Pair = {5, CoreString("five")};
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(w, "WideRecord", tree, bytes);
    WideRecord back;
    ASSERT_TRUE(ConvertValueFromMemory(back, tree.Root(), bytes.data(), bytes.size()));
    EXPECT_EQ(back.m_Byte, 3);
    EXPECT_EQ(back.m_Short, -2);
    EXPECT_EQ(back.m_Big, 99u);
    ASSERT_EQ(back.m_Floats.size(), 300u);
    EXPECT_EQ(back.m_Floats[299], 299.0f);
    ASSERT_EQ(back.m_Points.size(), 2u);
    EXPECT_EQ(back.m_Points[1].y, 5.0f);
    EXPECT_EQ(back.m_Pair.second, "five");
    EXPECT_EQ(back.m_Bytes.size(), 1u);
}

TEST(ConvertingReader, BigEndianDataIsSwapped)
{
    // Hand-spelled big-endian bytes of SmallRecord: bool, pad, int 1, string "hi" + pad.
    Bytes b;
    b.raw({1, 0, 0, 0}).raw({0, 0, 0, 1}).be32(2).str("hi").raw({0, 0});
    // The bytes are spelled by hand, so the tree comes from a default record. Swapping applies to
    // the integers, the string's length among them, while the characters keep their order.
    // Unswapped on a little-endian host, the length 2 would read as 0x02000000.
    SmallRecord proto;
    TypeTree tree;
    BuildTypeTree(proto, "SmallRecord", tree, 0);
    SmallRecord r;
    ASSERT_TRUE(ConvertValueFromMemory(r, tree.Root(), b.data.data(), b.data.size(), kSwapEndianess));
    EXPECT_TRUE(r.m_Enabled);
    EXPECT_EQ(r.m_Value, 1);
    EXPECT_EQ(r.m_Name, "hi");
}

TEST(ConvertingReader, NumericConversionTable)
{
    // The type names are spelled as in a tree. The result is the target's value widened to 64
    // signed bits, which is why a UInt64 with all bits set is listed as -1.
    struct Case
    {
        const char* stored;
        const char* expected;
        std::vector<uint8_t> bytes;
        int64_t result;
    };
    // The stored type decides the sign: 0xFFFE gives -2 from SInt16 and 65534 from UInt16. From
    // bool to bool the byte 7 is kept, whereas UInt8 to bool turns it into 1.
    const Case cases[] = {
        {"int", "SInt8", Bytes().u32(0xFFFFFF80).data, -128},
        {"SInt16", "int", Bytes().u16(0xFFFE).data, -2},
        {"UInt16", "int", Bytes().u16(0xFFFE).data, 65534},
        {"SInt8", "UInt64", Bytes().u8(0xFF).data, -1},
        {"unsigned int", "SInt64", Bytes().u32(0xFFFFFFFF).data, 4294967295ll},
        {"bool", "int", Bytes().u8(1).data, 1},
        {"bool", "SInt64", Bytes().u8(0x80).data, 1}, // any stored byte but 0 is true
        {"UInt8", "bool", Bytes().u8(7).data, 1},
        {"bool", "bool", Bytes().u8(7).data, 7},
        // A class reference: the persistent class identifier, none as -1.
        {"UInt16", "Type*", Bytes().u16(0xFFFF).data, -1},
        {"UInt16", "Type*", Bytes().u16(114).data, 114},
        {"SInt16", "Type*", Bytes().u16(0xFFFF).data, -1},
        {"int", "Type*", Bytes().u32(0xFFFFFFFF).data, -1},
        {"unsigned int", "Type*", Bytes().u32(1).data, 1},
    };
    for (const Case& c : cases)
    {
        ConversionFunction f = FindConversion(c.stored, c.expected);
        ASSERT_NE(f, nullptr) << c.stored << " -> " << c.expected;
        // A tree of one node is enough, as the function converts a single value. It takes its
        // source from the reader, so the field has to be entered before the call and left after
        // it.
        TypeTree tree;
        tree.SetName(0, "v");
        tree.SetTypeName(0, c.stored);
        tree.Node(0).m_ByteSize = static_cast<int32_t>(c.bytes.size());
        MemoryCacheReader cache(c.bytes.data(), c.bytes.size());
        ConvertingReader reader(0);
        reader.SetCachedReader(cache, 0, c.bytes.size());
        reader.SetOldBaseType(tree.Root());
        reader.EnterField("v", c.expected, nullptr, true);
        // Eight zeroed bytes hold every target type in the table. A narrow target fills just the
        // first of them: SInt8 -128 stores 0x80, which leaves 128 in out on a little-endian host.
        // The casts below cut the value back to the target's width and so restore its sign.
        int64_t out = 0;
        f(&out, reader);
        int64_t got = 0;
        const std::string e = c.expected;
        if (e == "SInt8") got = static_cast<int8_t>(out);
        else if (e == "int" || e == "Type*") got = static_cast<int32_t>(out);
        else if (e == "bool") got = static_cast<uint8_t>(out);
        else got = out;
        EXPECT_EQ(got, c.result) << c.stored << " -> " << c.expected;
        reader.LeaveField();
    }
    // A missing conversion shows as null; this is the pair that leaves m_Wide at -5 in the layout
    // test.
    EXPECT_EQ(FindConversion("SInt64", "int"), nullptr);
    EXPECT_NE(FindConversion("double", "float"), nullptr);
}

TEST(ConvertingReader, VersionsComeFromTheStoredTree)
{
    Versioned stored;
    // The reading object keeps version 3, so the answers can't come from it: the stored 2 is not
    // current and lies within the limit of 2.
    stored.version = 2;
    stored.value = 8;
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(stored, "Versioned", tree, bytes);
    Versioned now;
    ASSERT_TRUE(ConvertValueFromMemory(now, tree.Root(), bytes.data(), bytes.size()));
    EXPECT_FALSE(now.current);
    EXPECT_TRUE(now.wasOld);
    EXPECT_EQ(now.value, 8);
}

TEST(ConvertingReader, DamagedDataFailsWithoutHugeAllocations)
{
    OldSample old;
    old.m_Names.push_back(CoreString("abc"));
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(old, "Sample", tree, bytes);
    // m_Names' count sits after m_Keep, m_Removed + pad, m_OldName, m_Number and m_Wide: offset 24.
    for (uint32_t count : {0x7FFFFFFFu, 0x80000000u, 1000u})
    {
        // Each round damages a fresh copy, in the count alone. Behind the count lie 16 bytes: 8
        // for the name, 4 for m_Small and 4 for m_Flag with its padding. Even the modest count of
        // 1000 would need 4000 bytes for the string lengths.
        dynamic_array<uint8_t> damaged = bytes;
        memcpy(damaged.data() + 24, &count, 4);
        LogCapture log;
        NewSample now;
        EXPECT_FALSE(ConvertValueFromMemory(now, tree.Root(), damaged.data(), damaged.size())) << count;
        EXPECT_LE(now.m_Names.size(), 1u);
        EXPECT_EQ(log.Count(), 1u);
    }
    // Cut short: the missing values read as zeros.
    LogCapture log;
    NewSample now;
    // Ten bytes end inside m_OldName, which takes offsets 8 to 11. Several later fields are
    // missing as well, yet the failure is logged once.
    EXPECT_FALSE(ConvertValueFromMemory(now, tree.Root(), bytes.data(), 10));
    EXPECT_EQ(log.Count(), 1u);

    // A stored "array" without its children is not an array.
    TypeTree flat;
    flat.SetName(0, "Base");
    flat.SetTypeName(0, "Sample");
    uint32_t names = flat.AddChild(0);
    flat.SetName(names, "m_Names");
    flat.SetTypeName(names, "vector");
    uint32_t array = flat.AddChild(names);
    flat.SetName(array, "Array");
    flat.SetTypeName(array, "Array");
    // Marks the node as an array although it lacks the size and data children a reader would go
    // by. The read still succeeds, the name already in m_Names stays, and the four 9s are not
    // taken for a count.
    flat.Node(array).m_IsArray = 1;
    NewSample fromFlat;
    fromFlat.m_Names.push_back(CoreString("kept"));
    uint8_t four[4] = {9, 9, 9, 9};
    EXPECT_TRUE(ConvertValueFromMemory(fromFlat, flat.Root(), four, 4));
    EXPECT_EQ(fromFlat.m_Names.size(), 1u);
}

TEST(ConvertingReader, StoredRecordsClaimingNoBytesAreMeasuredByTheirFields)
{
    dynamic_array<Samples> model(1, Samples());
    TypeTree tree;
    dynamic_array<uint8_t> unused;
    Store(model, "vector", tree, unused);
    // Base "vector" > "Array" > ("size", "data" > 64 floats); the stored record claims 0 bytes.
    const TypeTreeIterator element = tree.Root().FirstChild().FirstChild().Next();
    ASSERT_EQ(element.ByteSize(), 256);
    // The 64 float children keep their sizes, so the 256 bytes can still be worked out from them.
    tree.Node(element.GetIndex()).m_ByteSize = 0;

    // One record per byte that follows would be 4096 records of 256 bytes from a 4 KiB input.
    Bytes claim;
    // The count already fills the first four bytes, so resize adds 4096 zeros behind it.
    claim.u32(4096).data.resize(4 + 4096, 0);
    ScopedPeakLabel peak;
    LogCapture log;
    {
        // Allocates under the peak's label, so the check below covers what the read reserves: 4096
        // records would take 1 MiB, and the limit is 4100 bytes.
        dynamic_array<Samples> read(peak.Label());
        EXPECT_FALSE(ConvertValueFromMemory(read, tree.Root(), claim.data.data(), claim.data.size()));
        EXPECT_EQ(read.size(), 0u);
    }
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_LT(peak.Peak(), claim.data.size());

    // 16 records fill those bytes and read (each record's values from its own 256 bytes as claimed: the
    // same bytes, all zero here).
    Bytes honest;
    honest.u32(16).data.resize(4 + 4096, 0);
    dynamic_array<Samples> read;
    EXPECT_TRUE(ConvertValueFromMemory(read, tree.Root(), honest.data.data(), honest.data.size()));
    EXPECT_EQ(read.size(), 16u);
}

TEST(ConvertingReader, RootNameMismatchIsReportedAndRead)
{
    SmallRecord r;
    r.m_Value = 9;
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(r, "SmallRecord", tree, bytes);
    // The root no longer has the name passed to Transfer, while its type and children still fit.
    // The mismatch costs a message but no data: the value arrives and the end position is right.
    tree.SetName(0, "Other");
    SmallRecord back;
    LogCapture log;
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.Transfer(back, "Base");
    EXPECT_EQ(reader.EndReading(), bytes.size());
    EXPECT_TRUE(log.Has("name != m_OldBaseType.Name()"));
    EXPECT_EQ(back.m_Value, 9);
}

TEST(ConvertingReader, StoredElementsThatNeitherMatchNorConvertLeaveTheContainerAsItWas)
{
    // 4096 stored bytes as an array of bytes; read as 256-byte records, which no byte converts to.
    dynamic_array<uint8_t> stored(4096, uint8_t(7));
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(stored, "vector", tree, bytes);

    ScopedPeakLabel peak;
    {
        dynamic_array<Samples> read(peak.Label());
        // A record with a known value goes in first, so that a cleared, resized or overwritten
        // container would be noticed.
        read.push_back(Samples());
        read[0].values[0] = 5;
        // Elements without a conversion are treated like a field without one: the read counts as a
        // success and the target is left alone.
        EXPECT_TRUE(ConvertValueFromMemory(read, tree.Root(), bytes.data(), bytes.size()));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].values[0], 5.0f);
    }
    EXPECT_LT(peak.Peak(), bytes.size());

    // Elements that convert are read, one per stored element.
    dynamic_array<int32_t> widened;
    EXPECT_TRUE(ConvertValueFromMemory(widened, tree.Root(), bytes.data(), bytes.size()));
    ASSERT_EQ(widened.size(), 4096u);
    EXPECT_EQ(widened[4095], 7);
}

namespace
{
// Reads value against the stored tree and gives where the reader says the stored data ends.
template<class T>
uint64_t ReadAndMeasure(T& value, const TypeTree& tree, const dynamic_array<uint8_t>& bytes)
{
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.Transfer(value, "Base");
    // Rules out that the reader ran past the data on its way, in which case a matching end would
    // prove little.
    EXPECT_FALSE(reader.GetCachedReader().IsOutOfBounds());
    return reader.EndReading();
}
}

TEST(ConvertingReader, StoredDataEndsWhereItsTreeSaysWhateverWasRead)
{
    // Records of different lengths in an array, read in the stored order, in another one and in part.
    dynamic_array<SmallRecord> records;
    // With padding the names take 4, 36, 0 and 8 bytes, so the records are 16, 48, 12 and 20 bytes
    // long and a record's position can't be worked out from its index.
    for (const char* name : {"a", "a longer name than the one before", "", "three"})
    {
        records.push_back(SmallRecord());
        records.back().m_Value = static_cast<int32_t>(records.size());
        records.back().m_Name = name;
    }
    TypeTree tree;
    dynamic_array<uint8_t> bytes;
    Store(records, "vector", tree, bytes);
    dynamic_array<SmallRecord> same;
    EXPECT_EQ(ReadAndMeasure(same, tree, bytes), bytes.size());
    ASSERT_EQ(same.size(), 4u);
    EXPECT_EQ(same[3].m_Name, "three");
    EXPECT_EQ(same[3].m_Value, 4);

    OldSample old;
    old.m_Names.push_back(CoreString("first"));
    old.m_Names.push_back(CoreString("second, a little longer"));
    TypeTree sampleTree;
    dynamic_array<uint8_t> sampleBytes;
    Store(old, "Sample", sampleTree, sampleBytes);
    // NewSample begins with m_Names, which lies behind five other fields, leaves out m_Removed and
    // can't convert m_Wide. The end must still be that of the whole stored record.
    NewSample reordered;
    EXPECT_EQ(ReadAndMeasure(reordered, sampleTree, sampleBytes), sampleBytes.size());
    EXPECT_EQ(reordered.m_Names[1], "second, a little longer");

    // The stored array's count claims no bytes of its own, so its elements are looked for from where the
    // count is: {2, 1, 0} and {}, found as {1, 0} and {}, 4 bytes short of the stored ones' end.
    dynamic_array<dynamic_array<int32_t>> lists(2, dynamic_array<int32_t>());
    lists[0].push_back(1);
    lists[0].push_back(0);
    TypeTree listTree;
    dynamic_array<uint8_t> listBytes;
    // The stream is five 32-bit words, 2, 2, 1, 0, 0: the outer count, the first list's count and
    // values, and the second list's count. The reported end has to be 20.
    Store(lists, "vector", listTree, listBytes);
    const TypeTreeIterator count = listTree.Root().FirstChild().FirstChild();
    // Guards the walk from root to array to count, as the next line would otherwise change the
    // size of some other node.
    ASSERT_STREQ(count.Name(), "size");
    listTree.Node(count.GetIndex()).m_ByteSize = 0;
    dynamic_array<dynamic_array<int32_t>> misplaced;
    EXPECT_EQ(ReadAndMeasure(misplaced, listTree, listBytes), listBytes.size());
    ASSERT_EQ(misplaced.size(), 2u);
    EXPECT_EQ(misplaced[0].size(), 2u);
    EXPECT_EQ(misplaced[1].size(), 0u);
}
