/*
 * Feeds whole archives to the converter in pieces and reads the written file back through a
 * storage reader. The converter calls the listener once the source header can be read, and the
 * listener starts the conversion from inside that callback; a second callback reports the
 * directory. The tests separate two outcomes: a byte-for-byte copy when the requested compression
 * matches the source, and a re-encoding otherwise. Conversions are run with and without a thread,
 * and others check early, foreign and oversized input. Finish must follow the last Feed before the
 * output is examined.
 */
#include "Runtime/Serialization/Archive/ArchiveStorageConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Archive/Tests/ArchiveTestSupport.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
using archive_test::Pattern;

// Begins the conversion it was told to and records what it saw.
struct Listener : IArchiveStorageConverterListener
{
    // Must be set before the first Feed, because OnHeaderReady passes it to BeginConversion.
    std::string target;
    uint32_t type = kCompressionLz4;
    uint32_t chunk = 0x20000;
    // Counters rather than flags, so a callback that arrives twice is noticed. They keep adding up
    // when one listener serves several converters.
    int headers = 0, directories = 0;
    bool directoryAtHeader = false;
    bool OnHeaderReady(ArchiveStorageConverter& c, ArchiveStorageReader& source) override
    {
        ++headers;
        // Recorded at this moment because the directory may become known later, as it does for the
        // older single-stream kind.
        directoryAtHeader = source.IsDirectoryKnown();
        // The conversion is started here, and its success or failure is handed back to the
        // converter as the callback's result.
        return c.BeginConversion(target.c_str(), type, chunk);
    }
    bool OnDirectoryReady(ArchiveStorageConverter&, ArchiveStorageReader&) override
    {
        ++directories;
        return true;
    }
};

class ArchiveConverterTest : public FileSystemTest
{
protected:
    std::string Build(uint32_t compression, bool atEnd, uint32_t chunk = 4096)
    {
        // Each call replaces m_Files, yet tests build several archives and compare them all with
        // the last set. That works as long as Pattern gives the same bytes for the same arguments.
        // The files total 220000 bytes, a number the tests below count on.
        m_Files = {{"CAB-one", Pattern(150000, 1)}, {"CAB-one.resS", Pattern(70000, 2)}};
        ArchiveBuildSettings settings;
        settings.blockCompression = compression;
        settings.blocksAtEnd = atEnd;
        settings.chunkSize = chunk;
        settings.engineVersion = "test";
        ArchiveStorageWriter writer(settings);
        // The writer keeps pointers to these bytes instead of copying them, so they live in a
        // member that stays unchanged until Finish.
        for (const auto& f : m_Files)
            writer.AddFile(f.first.c_str(), f.second.data(), f.second.size(), kNodeFlagSerializedFile);
        dynamic_array<uint8_t> bytes(kMemTest);
        EXPECT_TRUE(writer.Finish(bytes));
        return std::string(bytes.begin(), bytes.end());
    }

    // Feeds the bytes in pieces of `piece` and finishes; the result of Finish.
    bool Convert(ArchiveStorageConverter& converter, const std::string& bytes, size_t piece)
    {
        // The last piece is cut to what is left. A result of -1 ends the conversion at once,
        // without calling Finish.
        for (size_t at = 0; at < bytes.size(); at += piece)
            if (converter.Feed(bytes.data() + at, std::min(piece, bytes.size() - at)) == -1)
                return false;
        // Starts at 1 so that the zero expected below proves Finish wrote the value.
        uint32_t crc = 1;
        const bool ok = converter.Finish(&crc);
        EXPECT_EQ(crc, 0u);
        return ok;
    }

    // The converted file's stream and nodes against the source's files.
    void ExpectHolds(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        // A failed ASSERT in this helper returns from the helper alone; the calling test
        // continues.
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader(Path(name).c_str()), 0);
        ASSERT_EQ(reader->GetNodes().size(), files.size());
        for (size_t i = 0; i < files.size(); ++i)
        {
            const ArchiveNode& n = reader->GetNodes()[i];
            EXPECT_EQ(n.path.c_str(), files[i].first);
            std::string got(n.size, '\0');
            uint64_t read = 0;
            // Empty nodes skip the read, since there is nothing to fetch. Node offsets are
            // positions in the uncompressed stream, so the same check serves raw and compressed
            // outputs.
            ASSERT_TRUE(n.size == 0 || reader->Read(n.offset, n.size, got.data(), &read));
            // Compared as a bool so that a mismatch does not print up to 150000 bytes; the node's
            // name is enough.
            EXPECT_TRUE(got == files[i].second) << files[i].first;
        }
        reader->ReleaseFile();
        reader->Release();
    }

    std::vector<std::pair<std::string, std::string>> m_Files;
};
} // namespace

TEST_F(ArchiveConverterTest, CopiesWhatMatchesAndReencodesTheRest)
{
    const std::string lz4 = Build(2, false);
    const std::string raw = Build(0, false);
    // Small blocks make a block info longer than one block of the ring buffer.
    const std::string longInfo = Build(0, false, 48);
    // The last member says whether the output must equal the source byte for byte. The source is
    // held by reference, so the three archives above have to outlive this table.
    const struct
    {
        const char* name;
        const std::string& source;
        uint32_t request;
        bool copied;
    } cases[] = {
        {"LZ4 blocks asked for LZ4", lz4, kCompressionLz4, true},
        {"raw blocks asked for raw", raw, kCompressionNone, true},
        {"raw blocks behind a long block info asked for raw", longInfo, kCompressionNone, true},
        {"LZ4 blocks asked for raw", lz4, kCompressionNone, false},
        {"raw blocks asked for LZ4", raw, kCompressionLz4, false},
    };
    // Five cases, two threading modes and three piece sizes make 30 conversions. Pieces of 7 bytes
    // split header fields across calls, and the last size hands over the whole archive in one
    // call.
    for (const auto& c : cases)
        for (bool threaded : {false, true})
            for (size_t piece : {size_t(7), size_t(40000), c.source.size()})
            {
                Listener listener;
                listener.target = Path("out");
                listener.type = c.request;
                // Differs from the 4096 and 48 the sources were built with, so blocks of 0x8000 in
                // the output show that the requested size was used.
                listener.chunk = 0x8000;
                bool ok = false;
                {
                    // The inner scope destroys the converter before the output file is read below.
                    ArchiveStorageConverter converter(&listener, threaded);
                    ok = Convert(converter, c.source, piece);
                    EXPECT_FLOAT_EQ(converter.GetProgress(), 1.0f);
                    // Only a re-encoding, which holds whole blocks, bounds the ring; a copy drains it.
                    EXPECT_EQ(converter.GetRingBlockLimit() != 0, threaded && !c.copied) << c.name;
                    EXPECT_EQ(converter.GetSourceTotalSize(), c.source.size());
                }
                ASSERT_TRUE(ok) << c.name << " threaded " << threaded << " piece " << piece;
                EXPECT_EQ(listener.headers, 1);
                EXPECT_EQ(listener.directories, 1);
                const std::string out = ReadFile("out");
                // Checks both directions: a copy must be identical, and a re-encoding must not be.
                EXPECT_EQ(out == c.source, c.copied) << c.name;
                ExpectHolds("out", m_Files);
                if (!c.copied)
                {
                    // A re-encoding is opened again to check its form; ExpectHolds has already
                    // checked its contents.
                    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
                    ASSERT_EQ(reader->ReadHeader(Path("out").c_str()), 0);
                    EXPECT_TRUE(reader->GetHeader().flags & kArchiveFlagBlocksAtEnd);
                    EXPECT_STREQ(reader->GetHeader().engineVersion.c_str(), GetEngineVersion()) << "the converting engine's, not the source's";
                    if (c.request == kCompressionNone)
                    {
                        // Raw output is not cut into chunks: 150000 + 70000 bytes end up in a
                        // single block, whatever chunk size was asked for.
                        ASSERT_EQ(reader->GetBlocks().size(), 1u) << "one raw streamed block";
                        EXPECT_EQ(reader->GetBlocks()[0].flags, kBlockFlagStreamed);
                        EXPECT_EQ(reader->GetBlocks()[0].uncompressedSize, 220000u);
                    }
                    else
                    {
                        // The first block is the one checked because it is full; the last may be
                        // shorter, as 220000 is not a multiple of 32768.
                        EXPECT_EQ(reader->GetBlocks()[0].uncompressedSize, 0x8000u) << "blocks of the chunk size";
                    }
                    reader->ReleaseFile();
                    reader->Release();
                }
            }
}

TEST_F(ArchiveConverterTest, AnOlderSingleStreamIsReencodedAndItsDirectoryComesWithTheData)
{
    const archive_test::Bytes stream = archive_test::WebStream(60000);
    const archive_test::Bytes web = archive_test::WebArchive(stream);
    const std::string bytes(web.begin(), web.end());
    for (bool threaded : {false, true})
    {
        Listener listener;
        listener.target = Path("web");
        {
            ArchiveStorageConverter converter(&listener, threaded);
            ASSERT_TRUE(Convert(converter, bytes, 1000)) << threaded;
            // The header gave no nodes for this kind, so these must have come from the decoded
            // data.
            ASSERT_NE(converter.GetDirectoryNodes(), nullptr);
        }
        EXPECT_FALSE(listener.directoryAtHeader);
        EXPECT_EQ(listener.directories, 1);
        // The first 21 bytes are the old directory, which must not end up in the converted file's
        // contents.
        ExpectHolds("web", {{"mainData", std::string(stream.begin() + 21, stream.end())}});
    }
}

TEST_F(ArchiveConverterTest, IncompleteOrForeignStreamsNeverOpen)
{
    const std::string atEnd = Build(2, true);
    // Shared by the three converters below, so its header count carries over: it must still be 0
    // in the second block and becomes 1 there.
    Listener listener;
    listener.target = Path("never");
    {
        // Twelve bytes or fewer never open the source, and Finish then fails.
        ArchiveStorageConverter converter(&listener, false);
        EXPECT_EQ(converter.Feed(atEnd.data(), 12), 1);
        EXPECT_EQ(converter.EstimateConvertedSize(), 0u);
        EXPECT_FALSE(converter.Finish(nullptr));
    }
    {
        // Block info at the end: nothing opens before the last byte.
        ArchiveStorageConverter converter(&listener, false);
        EXPECT_EQ(converter.Feed(atEnd.data(), atEnd.size() - 1), 1);
        EXPECT_EQ(listener.headers, 0);
        EXPECT_EQ(converter.Feed(atEnd.data() + atEnd.size() - 1, 1), 1) << "the last ring block is not readable before Finish";
        // Finish does the opening here, so the whole conversion, including the header callback,
        // runs inside this call.
        EXPECT_TRUE(converter.Finish(nullptr));
        EXPECT_EQ(listener.headers, 1);
        EXPECT_GT(converter.EstimateConvertedSize(), atEnd.size()) << "a copy holds the whole source";
    }
    {
        LogCapture log;
        ArchiveStorageConverter converter(&listener, false);
        // The name is followed by a space where a real signature has its zero terminator. Feed
        // still answers 1, and the failure appears in Finish.
        const std::string text = "OrvixArchive and some more bytes than a signature";
        EXPECT_EQ(converter.Feed(text.data(), text.size()), 1);
        EXPECT_FALSE(converter.Finish(nullptr));
        EXPECT_TRUE(log.Has("Unable to read header from archive file: stream"));
    }
}

TEST_F(ArchiveConverterTest, TheSizeEstimateFollowsWhatTheOutputHolds)
{
    const std::string lz4 = Build(2, false);
    // Indexed by the bool: [0] is the re-encoding and [1] the copy. Signed, because the copy may
    // be the smaller of the two and an unsigned difference would wrap.
    int64_t estimate[2] = {};
    for (bool copied : {false, true})
    {
        Listener listener;
        listener.target = Path("estimate");
        // The source holds LZ4 blocks, so asking for LZ4 gives the copy and asking for raw gives
        // the re-encoding.
        listener.type = copied ? kCompressionLz4 : kCompressionNone;
        ArchiveStorageConverter converter(&listener, false);
        ASSERT_TRUE(Convert(converter, lz4, lz4.size()));
        estimate[copied] = static_cast<int64_t>(converter.EstimateConvertedSize());
    }
    // Header, block info and directory are the source's either way; a copy holds the whole source, a
    // re-encoding the decoded stream.
    EXPECT_EQ(estimate[1] - estimate[0], static_cast<int64_t>(lz4.size()) - 220000);
}

TEST_F(ArchiveConverterTest, BufferedBytesAreBounded)
{
    // A block info at the end of an archive larger than the bound, and bytes past an archive's end:
    // both stop with an error instead of growing the buffer.
    const std::string atEnd = Build(0, true);
    const std::string atStart = Build(2, false);
    Listener listener;
    listener.target = Path("bounded");
    for (bool threaded : {false, true})
    {
        LogCapture log;
        ArchiveStorageConverter converter(&listener, threaded, 100000);
        int32_t result = 0;
        // Stops at the first -1. The fourth piece brings the total to 120000 bytes, the first to
        // pass the bound.
        for (size_t at = 0; at < atEnd.size() && result != -1; at += 30000)
            result = converter.Feed(atEnd.data() + at, std::min<size_t>(30000, atEnd.size() - at));
        EXPECT_EQ(result, -1) << threaded;
        // Once Feed has failed, Finish must fail too.
        EXPECT_FALSE(converter.Finish(nullptr));
        EXPECT_TRUE(log.Has("The archive stream needs more than 100000 bytes buffered; the conversion stops.")) << threaded;
    }
    {
        LogCapture log;
        // The same bound is no obstacle when the block info comes first, because the data is
        // converted and released as it arrives; every Feed of the real archive must succeed.
        ArchiveStorageConverter converter(&listener, false, 100000);
        for (size_t at = 0; at < atStart.size(); at += 20000)
            ASSERT_NE(converter.Feed(atStart.data() + at, std::min<size_t>(20000, atStart.size() - at)), -1) << at;
        // Ten of these make 200000 bytes, twice the bound, so the error has to come before the
        // loop runs out.
        const std::string tail(20000, 'x');
        int32_t result = 0;
        for (int i = 0; i < 10 && result != -1; ++i)
            result = converter.Feed(tail.data(), tail.size());
        EXPECT_EQ(result, -1) << "bytes past the archive's end are never consumed";
    }
}

TEST_F(ArchiveConverterTest, ConcurrentConversionKeepsTheRingWithinItsBound)
{
    // A producer feeding faster than the thread converts is held back by the bounded ring.
    const std::string lz4 = Build(2, false);
    Listener listener;
    listener.target = Path("ring");
    // The source is LZ4, so asking for raw forces a re-encoding; a copy would leave the ring limit
    // at 0 and test nothing here.
    listener.type = kCompressionNone;
    listener.chunk = 0x8000;
    {
        ArchiveStorageConverter converter(&listener, true);
        ASSERT_TRUE(Convert(converter, lz4, 3000));
        // Together the two checks place the limit between 1 and 63 blocks.
        EXPECT_GT(converter.GetRingBlockLimit(), 0u);
        EXPECT_LT(converter.GetRingBlockLimit(), 64u);
    }
    // Confirms that holding the producer back neither lost nor reordered any bytes.
    ExpectHolds("ring", m_Files);
}
