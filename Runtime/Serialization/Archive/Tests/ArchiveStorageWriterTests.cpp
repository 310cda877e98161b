/*
 * Drives the archive writer through real files and checks the result from both sides: the block
 * list the writer reports, and the bytes an ArchiveStorageReader gets back from the finished file.
 * The calls run in a fixed order, Open, BeginBlock, AddData, AddNode and then Finalize, and the
 * second test breaks that order on purpose to see each refusal and its log message. Input comes
 * from two repeatable generators, one whose output compresses well and one whose output does not,
 * so that both compressed and raw blocks appear.
 */
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Draws from only five letters with a fixed seed, so the text compresses well and is the same on
// each run.
std::string Letters(size_t size)
{
    std::string out(size, '\0');
    uint32_t x = 7;
    for (size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>('a' + ((x >> 16) % 5));
    }
    return out;
}

// A xorshift generator with a fixed seed; keeping the low byte gives data that LZ4 cannot shrink.
std::string Noise(size_t size)
{
    std::string out(size, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x);
    }
    return out;
}

class ArchiveWriterTest : public FileSystemTest
{
};
} // namespace

TEST_F(ArchiveWriterTest, ChunksBecomeBlocksAndBothPlacementsReadBack)
{
    const std::string data = Letters(300000) + Noise(20000);
    for (bool atStart : {false, true})
    {
        ArchiveStorageWriter writer;
        const std::string path = Path("w.orvix3d");
        ASSERT_TRUE(writer.Open(path.c_str(), atStart));
        ASSERT_TRUE(writer.BeginBlock(false, kCompressionLz4, 1, 0x20000));
        // One whole chunk borrowed from the caller, the rest in odd pieces.
        ASSERT_TRUE(writer.AddData(data.data(), 0x20000));
        // The remaining 188928 bytes go in as pieces of 70001, 70001 and 48926. The second piece
        // spans offsets 201073 to 271074 and so crosses the chunk boundary at 262144, which makes
        // the writer split one call between two blocks.
        for (size_t at = 0x20000; at < data.size(); at += 70001)
            ASSERT_TRUE(writer.AddData(data.data() + at, std::min<size_t>(70001, data.size() - at)));
        ASSERT_TRUE(writer.AddNode("a", 4, 0, 300000));
        ASSERT_TRUE(writer.AddNode("b", 0, 300000, 20000));
        // Starts at 1 so that the 0 expected for blocks at the end proves Finalize wrote the
        // value.
        uint32_t crc = 1;
        ASSERT_TRUE(writer.Finalize(&crc));
        EXPECT_EQ(crc, atStart ? CRC32Compute(data.data(), data.size()) : 0u);
        ASSERT_EQ(writer.GetBlocks().size(), 3u);
        EXPECT_EQ(writer.GetBlocks()[0].uncompressedSize, 131072u);
        EXPECT_EQ(writer.GetBlocks()[1].uncompressedSize, 131072u);
        // Two full chunks cover 262144 of the 320000 bytes, leaving 57856 for the last, shorter
        // block.
        EXPECT_EQ(writer.GetBlocks()[2].uncompressedSize, 320000u - 262144u);
        EXPECT_EQ(writer.GetBlocks()[0].flags, kCompressionLz4);
        EXPECT_FALSE(Exists("w.orvix3d.tmp"));

        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader(path.c_str()), 0) << atStart;
        EXPECT_EQ((reader->GetHeader().flags & kArchiveFlagBlocksAtEnd) != 0, !atStart);
        EXPECT_TRUE(reader->GetHeader().flags & kArchiveFlagDirectoryWithBlocks);
        std::string back(data.size(), '\0');
        uint64_t read = 0;
        ASSERT_TRUE(reader->Read(0, data.size(), back.data(), &read));
        EXPECT_TRUE(back == data);
        reader->ReleaseFile();
        reader->Release();
    }

    // Noise does not shrink: stored raw with equal sizes.
    ArchiveStorageWriter writer;
    ASSERT_TRUE(writer.Open(Path("noise").c_str(), false));
    ASSERT_TRUE(writer.BeginBlock(false, kCompressionLz4, 1, 4096));
    const std::string noise = Noise(5000);
    ASSERT_TRUE(writer.AddData(noise.data(), noise.size()));
    ASSERT_TRUE(writer.Finalize(nullptr));
    // With chunks of 4096, the 5000 bytes make one full block and one of 904.
    ASSERT_EQ(writer.GetBlocks().size(), 2u);
    EXPECT_EQ(writer.GetBlocks()[0].flags, kCompressionNone);
    EXPECT_EQ(writer.GetBlocks()[0].compressedSize, 4096u);
}

TEST_F(ArchiveWriterTest, RefusesOutOfOrderCallsAndClashingNodes)
{
    const std::string path = Path("r");
    {
        LogCapture log;
        ArchiveStorageWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), false));
        EXPECT_FALSE(writer.AddData("x", 1));
        EXPECT_TRUE(log.Has("BeginBlock must be called before adding any data to the archive '" + path + "'!"));
    }
    {
        // Finalize ends the block first, which finds none open.
        LogCapture log;
        ArchiveStorageWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), false));
        EXPECT_FALSE(writer.Finalize(nullptr));
        EXPECT_TRUE(log.Has("BeginBlock must be called before adding any data to the archive '" + path + "'!"));
        EXPECT_TRUE(log.Has("Unable to process final block of to archive file: '" + path + "'"));
        EXPECT_FALSE(writer.BeginBlock(true, kCompressionLz4, 1, 0)) << "no stream form of the block codec";
    }
    LogCapture log;
    ArchiveStorageWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), false));
    // Node "a" takes the range 0 to 10. The second "a" asks for 20 to 30, which is free, so the
    // path alone must cause that refusal.
    ASSERT_TRUE(writer.AddNode("a", 0, 0, 10));
    EXPECT_FALSE(writer.AddNode("a", 0, 20, 10));
    EXPECT_TRUE(log.Has("Node 'a' already exists in the archive"));
    EXPECT_FALSE(writer.AddNode("b", 0, 5, 10));
    EXPECT_TRUE(log.Has("Node 'b' overlaps with existing node 'a' in the archive"));
    EXPECT_FALSE(writer.AddNode("c", 0, 5, 0)) << "an empty node inside another";
    EXPECT_TRUE(writer.AddNode("c", 0, 10, 0)) << "an empty node at another's end";
    // The range 10 to 20 only touches the end of "a", and the empty "c" at 10 takes up no bytes.
    EXPECT_TRUE(writer.AddNode("b", 0, 10, 10)) << "a refused path may come back at a free range";
    // A block begun but given nothing: the header and an empty block list.
    ArchiveStorageWriter empty;
    ASSERT_TRUE(empty.Open(Path("empty").c_str(), false));
    ASSERT_TRUE(empty.BeginBlock(true, kCompressionNone, 1, 0));
    ASSERT_TRUE(empty.Finalize(nullptr));
    EXPECT_TRUE(empty.GetBlocks().empty());
    const std::string bytes = ReadFile("empty");
    // The first four terms add up to 18, the offset at which the engine version string is looked
    // for below.
    EXPECT_EQ(bytes.size(), 7u + 1 + 4 + 6 + strlen(GetEngineVersion()) + 1 + 8 + 12 + 24);
    EXPECT_EQ(bytes.substr(18, strlen(GetEngineVersion())), GetEngineVersion()) << "stamped with the running engine's version";
}
