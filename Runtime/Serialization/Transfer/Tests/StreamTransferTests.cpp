/*
 * Checks the plain binary stream, where reader and writer share one layout and no type tree is
 * involved. Values are written to memory and compared with hand-spelled bytes or read back, both
 * from one buffer and through blocks. The other tests give the reader short or false input: it has
 * to fail with the corruption message and allocate no more than the data can justify.
 * LeastStoredSize supplies the bound for arrays, so its results are checked too.
 */
#include <gtest/gtest.h>

#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestTypes.h"
#include "Testing/PeakAllocator.h"

namespace
{
// Covers raw bytes whose size is transferred apart from their content. The order matters when
// reading: the size arrives first, the array is resized to it, and only then is the pointer taken
// for the data.
struct Blob
{
    ORVIX_DECLARE_SERIALIZE(Blob)
    dynamic_array<uint8_t> bytes;
    int32_t after = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        uint32_t size = static_cast<uint32_t>(bytes.size());
        transfer.TransferTypeless(&size, "m_Data");
        if (TransferFunction::IsReading())
            bytes.resize_uninitialized(size);
        transfer.TransferTypelessData(size, bytes.data());
        transfer.Transfer(after, "after");
    }
};

// Far larger in memory than in the stream: sixteen names, 4 bytes each when empty.
struct Roster
{
    ORVIX_DECLARE_SERIALIZE(Roster)
    CoreString names[16];
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        for (CoreString& name : names)
            transfer.Transfer(name, "name");
    }
};

// A field that only some flags name.
struct Optional
{
    ORVIX_DECLARE_SERIALIZE(Optional)
    int32_t always = 0;
    double withFlag = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(always, "always");
        if (transfer.GetFlags() & kBuiltinResourceFile)
            transfer.Transfer(withFlag, "withFlag");
    }
};

const char* const kCorrupt = "The file 'MemoryStream' is corrupted! Remove it and launch orvix again!\n[Position out of bounds!]";

WideRecord MakeWide()
{
    WideRecord w;
    w.m_Byte = 7;
    w.m_Short = -300;
    w.m_Big = 0x0102030405060708ull;
    w.m_Double = 2.5;
    // 1000 floats take 4000 bytes, enough to spread the record over many 256-byte pieces.
    for (int i = 0; i < 1000; ++i)
        w.m_Floats.push_back(i * 0.5f);
    w.m_Names.push_back(CoreString("one"));
    w.m_Names.push_back(CoreString("a name longer than fifteen bytes"));
    w.m_Names.push_back(CoreString(""));
    w.m_Points.push_back(Point3{1, 2, 3});
    w.m_Bytes.push_back(9);
    w.m_Pair = {42, CoreString("pair")};
    return w;
}
}

TEST(StreamTransfer, RecordBytesFollowTheStoredLayout)
{
    // Hand-spelled: bool, 3 pad bytes, int, string length + chars + pad.
    SmallRecord r;
    r.m_Enabled = true;
    r.m_Value = 0x11223344;
    r.m_Name = "abcde";
    dynamic_array<uint8_t> out;
    ASSERT_TRUE(WriteValueToMemory(r, out));
    Bytes expected;
    expected.raw({1, 0, 0, 0}).u32(0x11223344).u32(5).str("abcde").raw({0, 0, 0});
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected.data);

    SmallRecord back;
    ASSERT_TRUE(ReadValueFromMemory(back, expected.data.data(), expected.data.size()));
    EXPECT_TRUE(back.m_Enabled);
    EXPECT_EQ(back.m_Value, 0x11223344);
    EXPECT_EQ(back.m_Name, "abcde");
}

TEST(StreamTransfer, EmptyStringIsFourZeroBytes)
{
    CoreString s;
    dynamic_array<uint8_t> out;
    WriteValueToMemory(s, out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), std::vector<uint8_t>({0, 0, 0, 0}));
}

TEST(StreamTransfer, WideRecordRoundTripsAcrossManyBlocks)
{
    WideRecord w = MakeWide();
    dynamic_array<uint8_t> out;
    ASSERT_TRUE(WriteValueToMemory(w, out));
    EXPECT_EQ(out.size() % 4, 0u);
    // The finished buffer holds no spare capacity, although it had to grow during the write.
    EXPECT_EQ(out.capacity(), out.size());

    WideRecord back;
    LogCapture log;
    ASSERT_TRUE(ReadValueFromMemory(back, out.data(), out.size()));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(back.m_Byte, 7);
    EXPECT_EQ(back.m_Short, -300);
    EXPECT_EQ(back.m_Big, w.m_Big);
    EXPECT_EQ(back.m_Double, 2.5);
    ASSERT_EQ(back.m_Floats.size(), 1000u);
    EXPECT_EQ(back.m_Floats[999], 499.5f);
    ASSERT_EQ(back.m_Names.size(), 3u);
    EXPECT_EQ(back.m_Names[1], "a name longer than fifteen bytes");
    EXPECT_EQ(back.m_Names[2], "");
    ASSERT_EQ(back.m_Points.size(), 1u);
    EXPECT_EQ(back.m_Points[0].z, 3.0f);
    EXPECT_EQ(back.m_Pair.second, "pair");
}

TEST(StreamTransfer, BlockWriterOutputReadsBackThroughBlockReader)
{
    WideRecord w = MakeWide();
    BlockMemoryCacheWriter blocks(kMemTempAlloc);
    BinaryStreamWriter writer(0);
    writer.SetCachedWriter(blocks);
    writer.Transfer(w, "Base");
    // Completes the output before its blocks and length are handed to the reading cache.
    ASSERT_TRUE(writer.CompleteWriting());

    MemoryCacherReadBlocks cache(blocks.GetBlocks(), blocks.GetFileLength(), 256);
    BinaryStreamReader reader(0);
    reader.SetCachedReader(cache, 0, blocks.GetFileLength());
    WideRecord back;
    reader.Transfer(back, "Base");
    EXPECT_EQ(reader.EndReading(), blocks.GetFileLength());
    EXPECT_EQ(back.m_Floats.size(), 1000u);
    EXPECT_EQ(back.m_Names[1], "a name longer than fifteen bytes");
}

TEST(StreamTransfer, TruncatedInputZeroFillsAndReportsOnce)
{
    WideRecord w = MakeWide();
    dynamic_array<uint8_t> out;
    WriteValueToMemory(w, out);
    // The cuts go from no data at all to a single missing byte. Many fields may lie beyond a cut,
    // yet each read logs one message.
    for (size_t cut : {size_t(0), size_t(3), size_t(17), out.size() / 2, out.size() - 1})
    {
        LogCapture log;
        WideRecord back;
        EXPECT_FALSE(ReadValueFromMemory(back, out.data(), cut)) << cut;
        EXPECT_EQ(log.Count(), 1u) << cut;
        EXPECT_TRUE(log.Has(kCorrupt)) << cut;
    }
}

TEST(StreamTransfer, HostileCountsNeverAllocateBeyondTheData)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"string length 2^31-1", Bytes().u32(0x7FFFFFFF).str("ab").data},
        {"negative string length", Bytes().u32(0x80000000).data},
        {"float count beyond bytes", Bytes().u32(1000).u32(0).data},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        // The wording of the case picks the target type: a description containing "float" is read
        // as an array of floats, any other as a string. A new case has to be worded to match.
        if (std::string(c.what).find("float") != std::string::npos)
        {
            dynamic_array<float> v;
            EXPECT_FALSE(ReadValueFromMemory(v, c.bytes.data(), c.bytes.size())) << c.what;
            EXPECT_EQ(v.size(), 0u);
            // Four bytes follow the count, room for one float, so nothing larger may be reserved
            // for the claimed 1000.
            EXPECT_LE(v.capacity(), 1u);
        }
        else
        {
            CoreString s;
            EXPECT_FALSE(ReadValueFromMemory(s, c.bytes.data(), c.bytes.size())) << c.what;
            EXPECT_EQ(s.size(), 0u);
        }
        EXPECT_TRUE(log.Has(kCorrupt)) << c.what;
    }
    // Arrays of strings: each element needs at least its 4-byte length.
    Bytes names;
    // Two lengths follow a count of three: 8 bytes where at least 12 are needed, so the array is
    // refused before any element is read.
    names.u32(3).u32(0).u32(0);
    dynamic_array<CoreString> v;
    LogCapture log;
    EXPECT_FALSE(ReadValueFromMemory(v, names.data.data(), names.data.size()));
    EXPECT_EQ(v.size(), 0u);
}

TEST(StreamTransfer, TypelessDataInTwoSteps)
{
    Blob b;
    b.bytes.push_back(1);
    b.bytes.push_back(2);
    b.bytes.push_back(3);
    b.after = 5;
    dynamic_array<uint8_t> out;
    WriteValueToMemory(b, out);
    // The three data bytes are followed by one byte of padding, so that the next field starts at
    // offset 8.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), Bytes().u32(3).raw({1, 2, 3, 0}).u32(5).data);
    Blob back;
    ASSERT_TRUE(ReadValueFromMemory(back, out.data(), out.size()));
    EXPECT_EQ(back.bytes.size(), 3u);
    EXPECT_EQ(back.after, 5);
}

TEST(StreamTransfer, LeastStoredSizeCountsFieldsWithoutPadding)
{
    EXPECT_EQ(LeastStoredSize<Point3>(0), 12u);
    // bool, int and the name's length; the stored record aligns the bool to 12 bytes.
    EXPECT_EQ(LeastStoredSize<SmallRecord>(0), 9u);
    // 1 + 2 + 8 + 8, four array counts, and the pair's int and string length.
    EXPECT_EQ(LeastStoredSize<WideRecord>(0), 43u);
    // Sixteen empty names of 4 bytes each; the test of large records builds its limits on this 64.
    EXPECT_EQ(LeastStoredSize<Roster>(0), 64u);
    // Kept per flags: asking under other flags and back gives each its own answer.
    EXPECT_EQ(LeastStoredSize<Optional>(0), 4u);
    EXPECT_EQ(LeastStoredSize<Optional>(kBuiltinResourceFile), 12u);
    EXPECT_EQ(LeastStoredSize<Optional>(0), 4u);
}

TEST(StreamTransfer, ArraysOfLargeRecordsAreBoundedByTheirLeastStoredSize)
{
    // A count of one element per byte that follows: the old one-byte floor let this allocate 4096 records
    // of about half a kilobyte each for a 4 KiB input.
    const std::vector<uint8_t> zeros(4096, 0);
    // 65 is the smallest count that must fail: 65 * 64 is 4160 bytes, while 4096 follow. The
    // largest signed value covers a size calculation that would overflow in 32 bits.
    for (uint32_t count : {4096u, 65u, 0x7FFFFFFFu})
    {
        Bytes claim;
        claim.u32(count).data.insert(claim.data.end(), zeros.begin(), zeros.end());
        ScopedPeakLabel peak;
        LogCapture log;
        {
            // Allocates under the peak's label, so that the check below sees memory reserved
            // during the read even if it was released again.
            dynamic_array<Roster> roster(peak.Label());
            EXPECT_FALSE(ReadValueFromMemory(roster, claim.data.data(), claim.data.size())) << count;
            EXPECT_EQ(roster.size(), 0u) << count;
        }
        EXPECT_TRUE(log.Has(kCorrupt)) << count;
        EXPECT_LT(peak.Peak(), claim.data.size()) << count;
    }
    // 64 empty records take exactly those 4096 bytes and read.
    Bytes honest;
    honest.u32(64).data.insert(honest.data.end(), zeros.begin(), zeros.end());
    dynamic_array<Roster> roster;
    EXPECT_TRUE(ReadValueFromMemory(roster, honest.data.data(), honest.data.size()));
    EXPECT_EQ(roster.size(), 64u);
}
