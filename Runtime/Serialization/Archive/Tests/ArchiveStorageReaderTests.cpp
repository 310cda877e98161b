/*
 * Writes small archives with known contents, reads them back through `ArchiveStorageReader` or
 * `ArchiveFileSystem`, and compares the bytes with the originals. The fixture's `Build` records
 * the files it packs, and `Stream` joins them into the uncompressed stream that the reader's
 * positions count in. Tests that need control over the stored bytes put memory data under the
 * reader instead of a disk file: `ArrivingArchive` lets them grow, `GatedData` holds reads back. A
 * successful header read leaves the file in use once, so reads work until `ReleaseFile`, and again
 * after `OpenFile`; `Release` then drops the reader itself.
 */
#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Serialization/Archive/ArchiveFileSystem.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Archive/Tests/ArchiveTestSupport.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
using archive_test::Pattern;

class ArchiveReaderTest : public FileSystemTest
{
protected:
    // Three files over several blocks: one spanning blocks, one empty, one raw-looking.
    void Build(const std::string& name, uint32_t compression, bool atEnd, uint32_t chunk = 4096, uint32_t infoCompression = 0)
    {
        // The stream is 10000 + 0 + 5000 = 15000 bytes. With the default chunk of 4096 the block
        // boundaries fall at 4096, 8192 and 12288, so the first file covers two of them, and
        // "level0" starts inside a block, at 10000.
        m_Files = {{"globalgamemanagers", Pattern(10000, 1)}, {"empty", ""}, {"level0", Pattern(5000, 2)}};
        ArchiveBuildSettings settings;
        settings.blockCompression = compression;
        settings.blocksAtEnd = atEnd;
        settings.chunkSize = chunk;
        settings.infoCompression = infoCompression;
        // A fixed engine version keeps the header's length known: "test" and its terminator take 5
        // bytes, which the tests that patch or rebuild headers by offset rely on.
        settings.engineVersion = "test";
        ArchiveStorageWriter writer(settings);
        for (const auto& f : m_Files)
            writer.AddFile(f.first.c_str(), f.second.data(), f.second.size());
        ASSERT_TRUE(writer.WriteToFile(Path(name).c_str()));
    }
    // Joins the contents in the order they were added, with nothing between them, so an index into
    // the result is also a position for the reader's `Read`. The empty file adds no bytes and
    // shares offset 10000 with "level0".
    std::string Stream() const
    {
        std::string all;
        for (const auto& f : m_Files)
            all += f.second;
        return all;
    }
    // Replaced by `Build`, so it describes the archive built last. A test that compares against it
    // must not build a different set of files in between.
    std::vector<std::pair<std::string, std::string>> m_Files;
};

// An archive that arrives while it is read: the reader sees the bytes written so far.
struct ArrivingArchive
{
    // Keeps its own copy of the complete archive, because later calls to `Arrive` take the
    // remaining bytes from it. The data object starts out empty.
    explicit ArrivingArchive(const archive_test::Bytes& all) : bytes(all), data(OrvixNew<MultiBlocksMemoryFileData>(kMemFile, kMemFile)) {}
    ~ArrivingArchive()
    {
        // The reader goes first, since it reads from `data` through its file. It is null when
        // `Open` was not called.
        if (reader)
            reader->Release();
        data->Release();
    }
    int32_t Open(uint64_t arrived)
    {
        // The first bytes have to be there before the header is read. The result is that of the
        // header read, so `arrived` must cover the header and block info for it to be 0.
        Arrive(arrived);
        // Stored in the member before the header is read, so the destructor also releases a reader
        // whose header read failed.
        reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        MemoryFile* file = OrvixNew<MemoryFile>(kMemFile, kMemFile, data, kFileOpenRead);
        return reader->ReadHeaderFromEntry(MakeAdapterEntry(kMemFile, file, true), "arriving", 0);
    }
    void Arrive(uint64_t upTo)
    {
        // Appends just the part beyond what is already there. After 100 bytes, `Arrive(250)`
        // writes 150 bytes at position 100, while `Arrive(80)` changes nothing, so the data never
        // shrinks. `upTo` must not exceed `bytes.size()`.
        const uint64_t from = data->GetSize();
        if (upTo > from)
            data->Write(from, upTo - from, bytes.data() + from);
    }
    archive_test::Bytes bytes;
    MultiBlocksMemoryFileData* data;
    ArchiveStorageReader* reader = nullptr;
};

// An older single-stream archive whose one node holds bytes that LZMA shrinks only to about half.
archive_test::Bytes PatternWebStream(size_t payload)
{
    archive_test::Bytes stream;
    // The directory is the node count (4), the name with its terminator (9), the offset (4) and
    // the size (4), 21 bytes together. That is why the node's offset is 21, and a payload of
    // 300000 gives a stream of 300021 bytes. Another name length would need another offset.
    archive_test::U32(stream, 1);
    archive_test::Str(stream, "mainData");
    archive_test::U32(stream, 21);
    archive_test::U32(stream, static_cast<uint32_t>(payload));
    const std::string body = Pattern(payload, 9);
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}
} // namespace

TEST_F(ArchiveReaderTest, ReadsEveryLayoutBackAsTheStreamOfItsFiles)
{
    const struct
    {
        // Pairs compression on and off with the block info at the end and at the front, as both
        // change where the reader finds a block's stored bytes.
        uint32_t compression;
        bool atEnd;
    } cases[] = {{2, true}, {2, false}, {0, true}, {0, false}};
    for (const auto& c : cases)
    {
        Build("a.orvix3d", c.compression, c.atEnd);
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader(Path("a.orvix3d").c_str()), 0) << c.compression << c.atEnd;
        const std::string stream = Stream();
        ASSERT_EQ(reader->GetStreamLength(), stream.size());
        ASSERT_EQ(reader->GetNodes().size(), 3u);
        EXPECT_STREQ(reader->GetNodes()[2].path.c_str(), "level0");
        EXPECT_EQ(reader->GetNodes()[2].offset, 10000u);
        // Across blocks, up to the end, and at the end.
        std::string got(stream.size() + 10, '\0');
        // Positions 3000 to 12000 touch three blocks, crossing 4096 and 8192, so the reader has to
        // join pieces of separately stored blocks into one result.
        uint64_t read = 0;
        ASSERT_TRUE(reader->Read(3000, 9000, got.data(), &read));
        ASSERT_EQ(read, 9000u);
        EXPECT_EQ(got.substr(0, 9000), stream.substr(3000, 9000));
        // Asks for 5000 bytes where 1000 are left (15000 - 14000). A read that runs over the end
        // succeeds with the shorter count.
        ASSERT_TRUE(reader->Read(14000, 5000, got.data(), &read));
        EXPECT_EQ(read, 1000u);
        EXPECT_EQ(got.substr(0, 1000), stream.substr(14000));
        // A read that starts exactly at the end fails and sets the count to 0, unlike one that
        // starts before the end and is cut short.
        EXPECT_FALSE(reader->Read(stream.size(), 1, got.data(), &read));
        EXPECT_EQ(read, 0u);
        reader->ReleaseFile();
        reader->Release();
    }
}

TEST_F(ArchiveReaderTest, DamagedOrCutArchivesAreRefusedWithTheirResult)
{
    Build("good", 2, true);
    const std::string good = ReadFile("good");
    // Compression of the block info is a separate setting from that of the blocks. The two cases
    // that damage its decoding need it packed, so they start from this archive.
    Build("packed info", 2, true, 4096, 2);
    const std::string packed = ReadFile("packed info");
    uint32_t packedInfoSize = 0;
    // The packed block info's size follows the signature (8), version (4), "5.x.x" (6), "test" (5)
    // and the archive size (8), at offset 31, high byte first. The cast to `uint8_t` keeps a byte
    // of 0x80 or more from being sign-extended and setting the upper bits.
    for (int i = 0; i < 4; ++i)
        packedInfoSize = packedInfoSize << 8 | static_cast<uint8_t>(packed[8 + 4 + 6 + 5 + 8 + i]);
    const struct
    {
        // A result of -1 comes with the header error in the log; a result of 1, for archives that
        // are cut or whose block info does not decode, must come without it. The cut at 20 bytes
        // falls inside the engine version, which starts at offset 18.
        const char* name;
        std::string bytes;
        int32_t result;
        const char* message = nullptr; // logged besides the header's own error, when set
    } cases[] = {
        {"not an archive", "definitely not an archive file", -1},
        {"empty", "", -1},
        {"cut in the header", good.substr(0, 20), 1},
        {"cut before its block info", good.substr(0, good.size() - 30), 1},
        {"block info that does not decode", [&] {
             std::string b = packed;
             // The archive was built with its block info at the end, so the last `packedInfoSize`
             // bytes are exactly that info. The header stays intact and the failure comes from
             // decoding.
             for (size_t i = b.size() - packedInfoSize; i < b.size(); ++i)
                 b[i] = static_cast<char>(0xF0);
             return b;
         }(),
            1},
        {"block info of a compression without a decompressor", [&] {
             std::string b = packed;
             // Offset 42 is the low byte of the flags. Its lower six bits select the compression;
             // they become 5 while the two upper bits keep their values, so the block info is
             // still looked for in the same place.
             b[8 + 4 + 6 + 5 + 8 + 4 + 4 + 3] = static_cast<char>((b[8 + 4 + 6 + 5 + 8 + 4 + 4 + 3] & ~0x3F) | 5);
             return b;
         }(),
            -1, "Decompressing this format (5) is not supported on this platform."},
        {"version 7", [&] {
             std::string b = good;
             b[11] = 7; // the version's low byte after "OrvixFS\0"
             return b;
         }(),
            -1},
    };
    for (const auto& c : cases)
    {
        WriteFile("bad", c.bytes);
        // A capture for each case, so that the header error logged by an earlier case cannot be
        // found while checking a later one that must not log it.
        LogCapture log;
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        EXPECT_EQ(reader->ReadHeader(Path("bad").c_str()), c.result) << c.name;
        // Compares in both directions: the message has to be there for -1 and has to be absent for
        // 1.
        EXPECT_EQ(log.Has(("Unable to read header from archive file: " + Path("bad")).c_str()), c.result == -1) << c.name;
        if (c.message)
        {
            EXPECT_TRUE(log.Has(c.message)) << c.name;
        }
        reader->Release();
    }
    ArchiveStorageReader* missing = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    LogCapture log;
    EXPECT_EQ(missing->ReadHeader(Path("none").c_str()), -1);
    EXPECT_TRUE(log.Has(("Unable to open archive file: " + Path("none")).c_str()));
    // Nothing read: the header is still the writer's default one.
    const ArchiveStorageHeader& header = missing->GetHeader();
    // Joins the four fields into one string, so a single comparison covers them and a failure
    // shows them all.
    EXPECT_EQ(std::string(header.signature.c_str()) + "/" + std::to_string(header.version) + "/" + header.versionPattern.c_str() + "/" +
            header.engineVersion.c_str(),
        std::string("OrvixFS/6/5.x.x/") + GetEngineVersion());
    missing->Release();
}

TEST_F(ArchiveReaderTest, TheDecodedBlocksLastAsLongAsTheFileIsInUse)
{
    Build("a", 2, true);
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    ASSERT_EQ(reader->ReadHeader(Path("a").c_str()), 0);
    char byte;
    uint64_t read;
    ASSERT_TRUE(reader->Read(0, 1, &byte, &read));
    EXPECT_EQ(reader->GetCacheEntryCount(), 1u);
    // Bytes 0 and 1 lie in the same block, so the second read finds it decoded and the count stays
    // at 1.
    ASSERT_TRUE(reader->Read(1, 1, &byte, &read));
    EXPECT_EQ(reader->GetCacheEntryCount(), 1u);
    // An idle entry is recycled for the next block rather than a new one made.
    ASSERT_TRUE(reader->Read(5000, 1, &byte, &read));
    EXPECT_EQ(byte, Stream()[5000]);
    EXPECT_EQ(reader->GetCacheEntryCount(), 1u);
    // Ends the use that `ReadHeader` began. As it is the last one, the cache is emptied and reads
    // fail until `OpenFile`; the header and directory need not be read again after that.
    reader->ReleaseFile();
    EXPECT_EQ(reader->GetCacheEntryCount(), 0u);
    EXPECT_FALSE(reader->Read(0, 1, &byte, &read));
    ASSERT_TRUE(reader->OpenFile());
    ASSERT_TRUE(reader->Read(0, 1, &byte, &read));
    EXPECT_EQ(byte, Stream()[0]);
    reader->ReleaseFile();
    reader->Release();
}

// Stored blocks are read straight from the file, compressed ones through the decoded-block cache that the
// threads share, waiting for a block another thread is decoding; the cache goes with the file's last use
// and is built afresh when the file is opened again.
TEST_F(ArchiveReaderTest, ConcurrentReadersOfOneArchiveSeeTheirOwnBytes)
{
    for (uint32_t compression : {0u, 2u})
    {
        // Blocks of 1024 bytes give the threads more blocks to share and more boundaries to cross
        // than the default size.
        Build("a", compression, true, 1024);
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader(Path("a").c_str()), 0);
        const std::string stream = Stream();
        for (int round = 0; round < 2; ++round)
        {
            // The first round uses the file as `ReadHeader` left it open. The second has to open
            // it again, because the first ended with `ReleaseFile`.
            if (round == 1)
            {
                ASSERT_TRUE(reader->OpenFile());
            }
            std::vector<std::thread> threads;
            // Each thread counts in its own element, so no lock is needed, and the check is made
            // after the joins.
            std::vector<int> failures(4, 0);
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    std::string got(97, '\0');
                    // The threads start 31 bytes apart but read 97, so neighbours overlap and
                    // often want the same block. Some reads cross a block boundary: thread 2
                    // starts at 62 and in its fourth read covers 935 to 1032, across 1024.
                    for (uint64_t p = static_cast<uint64_t>(t) * 31; p + 97 <= stream.size(); p += 97 * 3)
                    {
                        uint64_t read = 0;
                        if (!reader->Read(p, 97, got.data(), &read) || read != 97 || got != stream.substr(p, 97))
                            ++failures[t];
                    }
                });
            for (std::thread& t : threads)
                t.join();
            EXPECT_EQ(failures, std::vector<int>(4, 0)) << compression << " round " << round;
            reader->ReleaseFile();
            char byte;
            uint64_t read;
            EXPECT_FALSE(reader->Read(0, 1, &byte, &read)) << compression;
        }
        reader->Release();
    }
}

TEST_F(ArchiveReaderTest, TheArchiveFileSystemServesNodesUnderItsPrefixAndByBareName)
{
    Build("data.orvix3d", 2, true);
    ArchiveFileSystem fs(m_Root.c_str());
    ASSERT_TRUE(fs.MountArchive(Path("data.orvix3d").c_str(), nullptr));
    // Mounting the same archive a second time is refused, and the first mount goes on serving its
    // nodes.
    EXPECT_FALSE(fs.MountArchive(Path("data.orvix3d").c_str(), nullptr));
    EXPECT_TRUE(fs.Exists(Path("globalgamemanagers").c_str()));
    EXPECT_TRUE(fs.Exists("globalgamemanagers"));
    EXPECT_FALSE(fs.Exists(Path("sharedassets0.assets").c_str()));
    // Owning a path depends on the prefix alone: this name is no node of the archive, and `Exists`
    // is the call that tells whether one is there.
    EXPECT_TRUE(fs.OwnsPath(Path("anything").c_str()));

    FileEntry entry(Path("level0").c_str());
    fs.AttachEntry(entry);
    // Nodes are read-only. The refused open leaves the entry usable, as the read open on the same
    // entry shows.
    EXPECT_FALSE(fs.Open(entry, kFileOpenWrite, 0));
    ASSERT_TRUE(fs.Open(entry, kFileOpenRead, 0));
    EXPECT_EQ(fs.GetSize(entry), 5000u);
    // The node has 5000 bytes, so 4999 is the last position a seek accepts; the end itself is
    // refused.
    EXPECT_FALSE(fs.Seek(entry, 5000, kFileOriginBegin));
    EXPECT_TRUE(fs.Seek(entry, 4999, kFileOriginBegin));
    char last = 0;
    uint64_t read = 0;
    // Ten bytes are asked for, but one is left at 4999. The read must stop at the node's end, and
    // `last` has room for just that byte.
    ASSERT_TRUE(fs.Read(entry, 10, &last, &read));
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(last, m_Files[2].second.back());
    std::string buffer(16, '\0');
    EXPECT_FALSE(fs.ReadAt(entry, 5001, 1, buffer.data(), &read));
    EXPECT_EQ(read, 0u);
    // `ReadAt` takes its own position: it returns the node's first bytes although the read before
    // it had moved to the end.
    ASSERT_TRUE(fs.ReadAt(entry, 0, 16, buffer.data(), &read));
    EXPECT_EQ(buffer, m_Files[2].second.substr(0, 16));
    EXPECT_TRUE(fs.Close(entry));
    EXPECT_FALSE(fs.Delete(Path("level0").c_str(), false));

    FileEntry root(m_Root.c_str());
    FileEntryInfoArray listing(kMemTempAlloc);
    ASSERT_TRUE(fs.Enumerate(root, listing, false, nullptr, 0));
    ASSERT_EQ(listing.size(), 3u);
    // "empty" was added second but is listed first, so the listing does not follow the order of
    // the nodes in the archive.
    EXPECT_EQ(std::string(listing[0].path), Path("empty"));
}

// Mounted as the player data archive, the file system is asked first for every path, the archive's own
// included, so opening a node reopens the archive through it: the thread sanitizer checks that its lock and
// the reader's are always taken in the same order.
TEST_F(ArchiveReaderTest, ConcurrentOpensThroughTheMountedArchiveKeepOneLockOrder)
{
    Build("data.orvix3d", 2, true, 1024);
    // The factory is needed just for the mount. It is reset before the result is asserted, so a
    // failed mount does not leave it set for the tests that follow.
    FileSystemSetArchiveHandlerFactory(&CreateArchiveFileSystem);
    const bool mounted = FileSystemMountPlayerDataArchive(CoreString(m_Root.c_str()), CoreString(Path("data.orvix3d").c_str()));
    FileSystemSetArchiveHandlerFactory(nullptr);
    ASSERT_TRUE(mounted);
    std::vector<int> failures(3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // Threads 0 and 2 open the same node while thread 1 opens "level0". The file at index
            // 1 is empty and could not give 64 bytes at position 100.
            const auto& file = m_Files[t == 1 ? 2 : 0];
            for (int round = 0; round < 20; ++round)
            {
                // A new accessor in each round makes every round open the node again, which is the
                // path where the two locks meet.
                FileAccessor accessor;
                std::string got(64, '\0');
                uint64_t read = 0;
                if (!accessor.Open(Path(file.first).c_str(), kFileOpenRead) || !accessor.ReadAt(100, 64, got.data(), &read) || read != 64 ||
                    got != file.second.substr(100, 64))
                    ++failures[t];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(3, 0));
}

TEST_F(ArchiveReaderTest, ARemovedReaderTakesItsKeysAlong)
{
    Build("one", 0, false);
    ArchiveStorageReader* first = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    ASSERT_EQ(first->ReadHeader(Path("one").c_str()), 0);
    // The directory was learned from the header, so `Exists` can answer for this reader while its
    // file is closed.
    first->ReleaseFile();
    // The mount name becomes part of the keys, between the prefix and the node's path: "archive:",
    // "/", "CAB-1/" and "level0". It is set before the reader is added.
    first->SetMountName("CAB-1/");
    ArchiveFileSystem fs("archive:");
    fs.AddReader(first);
    EXPECT_TRUE(fs.Exists("archive:/CAB-1/level0"));
    EXPECT_TRUE(fs.HasReaders());
    fs.RemoveReader(first);
    EXPECT_FALSE(fs.Exists("archive:/CAB-1/level0"));
    EXPECT_FALSE(fs.HasReaders());
    // Removing the reader from the file system does not end the test's own reference, which is
    // dropped here.
    first->Release();
}

// Bytes that have not arrived give a short count, not a failure: a whole block waits until all of it is
// there, a streamed block hands out what its stored bytes so far decode to.
TEST_F(ArchiveReaderTest, BytesNotArrivedYetGiveAShortReadThatTheRestCompletesLater)
{
    // The block info is written in front of the blocks, so cutting the archive inside the blocks
    // leaves all that the header read needs.
    Build("whole", 2, false);
    const std::string file = ReadFile("whole");
    const archive_test::Bytes whole(file.begin(), file.end());
    const archive_test::Bytes webStream = PatternWebStream(300000);
    const archive_test::Bytes web = archive_test::WebArchive(webStream);
    ASSERT_FALSE(web.empty());
    const std::string fsStream = Stream();
    const std::string webText(webStream.begin(), webStream.end());
    const struct
    {
        const char* name;
        // These are references, so the archives and streams have to be locals that outlive the
        // table.
        const archive_test::Bytes& bytes;
        const std::string& stream;
        bool streamed;
    } cases[] = {{"whole blocks", whole, fsStream, false}, {"one streamed block", web, webText, true}};
    for (const auto& c : cases)
    {
        // Where the second block's stored bytes begin, or half the single streamed block.
        ArrivingArchive complete(c.bytes);
        ASSERT_EQ(complete.Open(c.bytes.size()), 0) << c.name;
        // For whole blocks, the first block is complete and the second has 10 of its stored bytes,
        // too few to give anything. The complete archive is opened beforehand just to learn these
        // positions.
        const uint64_t cut = c.streamed ? complete.reader->GetStoredBlockStart(0) + (c.bytes.size() - complete.reader->GetStoredBlockStart(0)) / 2
                                        : complete.reader->GetStoredBlockStart(1) + 10;

        ArrivingArchive arriving(c.bytes);
        ASSERT_EQ(arriving.Open(cut), 0) << c.name;
        std::string got(c.stream.size(), '\0');
        uint64_t read = 0, more = 0;
        // Reads on from where the last read stopped until nothing more comes. That last read still
        // returns true with a count of 0, because the position is inside the stream and its bytes
        // are merely not there yet.
        do
        {
            ASSERT_TRUE(arriving.reader->Read(read, got.size() - read, got.data() + read, &more)) << c.name;
            read += more;
        } while (more > 0);
        // How far half of the stored bytes decode depends on the compressed data, so the streamed
        // case is checked against bounds. With whole blocks the count is exact: it stops where the
        // second block begins.
        if (c.streamed)
        {
            EXPECT_GT(read, 65536u) << c.name;
            EXPECT_LT(read, got.size()) << c.name;
        }
        else
            EXPECT_EQ(read, arriving.reader->GetUncompressedStarts()[1]) << c.name;
        EXPECT_EQ(got.substr(0, read), c.stream.substr(0, read)) << c.name;

        arriving.Arrive(c.bytes.size());
        // The same reader goes on without being reopened, so the earlier short count must not have
        // been kept as the block's end. One read has to deliver all that is left, here into the
        // start of `got`.
        ASSERT_TRUE(arriving.reader->Read(read, got.size() - read, got.data(), &more)) << c.name;
        EXPECT_EQ(more, got.size() - read) << c.name;
        EXPECT_EQ(got.substr(0, more), c.stream.substr(read)) << c.name;
    }
}

// A streamed block is decoded in bounded windows that move forward; a read behind the window decodes the
// block again from its start.
TEST_F(ArchiveReaderTest, AStreamedBlockIsReadInForwardWindowsAndAReadBehindThemStartsAgain)
{
    const archive_test::Bytes stream = PatternWebStream(300000);
    ArrivingArchive web(archive_test::WebArchive(stream));
    ASSERT_EQ(web.Open(web.bytes.size()), 0);
    ArchiveStorageReader& reader = *web.reader;
    const std::string text(stream.begin(), stream.end());
    std::string got(1000, '\0');
    uint64_t read = 0;
    // The positions only move forward, so the decoder can go on from where it is and skip what
    // lies between.
    for (uint64_t at : {0u, 5u, 70000u, 250000u})
    {
        ASSERT_TRUE(reader.Read(at, got.size(), got.data(), &read)) << at;
        ASSERT_EQ(got.substr(0, read), text.substr(at, 1000)) << at;
    }
    // Position 100000 lies behind the read at 250000, so this is the read that forces a new start.
    ASSERT_TRUE(reader.Read(100000, got.size(), got.data(), &read));
    EXPECT_EQ(got.substr(0, read), text.substr(100000, 1000));
    got.resize(5000);
    // The stream has 300021 bytes, so 1021 of the 5000 asked for are left.
    ASSERT_TRUE(reader.Read(299000, got.size(), got.data(), &read));
    EXPECT_EQ(read, text.size() - 299000);
    EXPECT_EQ(got.substr(0, read), text.substr(299000));
    // The idle entry was reset for the block's start, not joined by another.
    EXPECT_EQ(reader.GetCacheEntryCount(), 1u);
}

// The older single-stream kind keeps its directory inside its stream: the header leaves it unknown, and
// the reads from the stream's start make it known once they have passed over all of it.
TEST_F(ArchiveReaderTest, AnOlderArchivesDirectoryBecomesKnownFromTheReadsThatPassOverIt)
{
    archive_test::Bytes stream;
    // An entry takes 7 bytes for a name such as "node10" with its terminator, and 8 for offset and
    // size: 4 + 20 * 15 = 304. Numbering from 10 keeps all names the same length, which this sum
    // needs.
    const uint32_t nodes = 20, nodeSize = 100, directorySize = 4 + nodes * (7 + 8);
    archive_test::U32(stream, nodes);
    for (uint32_t i = 0; i < nodes; ++i)
    {
        archive_test::Str(stream, ("node" + std::to_string(10 + i)).c_str());
        archive_test::U32(stream, directorySize + i * nodeSize);
        archive_test::U32(stream, nodeSize);
    }
    ASSERT_EQ(stream.size(), directorySize);
    const std::string body = Pattern(nodes * nodeSize, 4);
    stream.insert(stream.end(), body.begin(), body.end());
    const archive_test::Bytes web = archive_test::WebArchive(stream);
    WriteFile("web", std::string(web.begin(), web.end()));
    const struct
    {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> reads; // position, size
        size_t knownAfter;                                // reads before the directory is known, 0: never
    } cases[] = {
        {"one read over all of it", {{0, 2000}}, 1},
        {"sequential pieces", {{0, 100}, {100, 100}, {200, 100}, {300, 100}}, 4},
        {"a read past a gap adds nothing", {{0, 100}, {200, 200}, {100, 50}}, 0},
    };
    for (const auto& c : cases)
    {
        // The learned directory is state of the reader, so each case needs a new one.
        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader(Path("web").c_str()), 0) << c.name;
        EXPECT_FALSE(reader->IsDirectoryKnown()) << c.name;
        std::string got(2000, '\0');
        for (size_t i = 0; i < c.reads.size(); ++i)
        {
            uint64_t read = 0;
            ASSERT_TRUE(reader->Read(c.reads[i].first, c.reads[i].second, got.data(), &read)) << c.name;
            EXPECT_EQ(reader->IsDirectoryKnown(), c.knownAfter != 0 && i + 1 >= c.knownAfter) << c.name << " read " << i;
        }
        if (c.knownAfter != 0)
        {
            ASSERT_EQ(reader->GetNodes().size(), nodes) << c.name;
            EXPECT_STREQ(reader->GetNodes()[19].path.c_str(), "node29") << c.name;
            EXPECT_EQ(reader->GetNodes()[19].offset, directorySize + 19 * nodeSize) << c.name;
        }
        reader->ReleaseFile();
        reader->Release();
    }
}

// Memory file data whose reads wait at a gate once it is shut, counting the reads that reach it.
class GatedData : public MultiBlocksMemoryFileData
{
public:
    GatedData() : MultiBlocksMemoryFileData(kMemFile) {}
    uint64_t Read(uint64_t position, uint64_t size, void* destination) override
    {
        // The arrival is counted before the wait, so a test can tell that a thread is held inside
        // a read. `reads` goes up after the gate, when the bytes are about to be copied.
        if (shut.load())
        {
            ++waiting;
            while (shut.load())
                std::this_thread::yield();
        }
        ++reads;
        return MultiBlocksMemoryFileData::Read(position, size, destination);
    }
    std::atomic<bool> shut{false};
    std::atomic<int> waiting{0}, reads{0};
};

// A thread that asks for a block another thread is decoding waits for that decode and copies from it.
TEST_F(ArchiveReaderTest, AThreadWaitsForTheBlockAnotherIsDecodingAndCopiesFromIt)
{
    Build("a", 2, false);
    const std::string file = ReadFile("a");
    GatedData* data = OrvixNew<GatedData>(kMemFile);
    data->Write(0, file.size(), file.data());
    ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
    ASSERT_EQ(reader->ReadHeaderFromEntry(MakeAdapterEntry(kMemFile, OrvixNew<MemoryFile>(kMemFile, kMemFile, data, kFileOpenRead), true), "gated", 0), 0);
    const std::string stream = Stream();
    // Reading the header went through this data too, so the count is cleared. The gate is shut
    // after that as well: shut earlier, it would hold this thread in the header read with nobody
    // to open it.
    data->reads = 0;
    data->shut = true;
    std::string first(100, '\0'), second(100, '\0');
    bool firstOk = false, secondOk = false;
    std::thread decoding([&] {
        uint64_t read = 0;
        firstOk = reader->Read(0, first.size(), first.data(), &read) && read == first.size();
    });
    // Waits until the first thread is held inside its read of the stored block, so the second one
    // asks for a block that is already being decoded.
    while (data->waiting.load() == 0)
        std::this_thread::yield();
    std::thread waiting([&] {
        uint64_t read = 0;
        secondOk = reader->Read(50, second.size(), second.data(), &read) && read == second.size();
    });
    // Gives the second thread time to reach its wait. If it comes later, it finds the block
    // decoded and the checks still hold, so the pause decides which path is taken, not the
    // outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Has to come before the joins, since both threads depend on the gate being opened.
    data->shut = false;
    decoding.join();
    waiting.join();
    EXPECT_TRUE(firstOk && secondOk);
    EXPECT_EQ(first, stream.substr(0, 100));
    EXPECT_EQ(second, stream.substr(50, 100));
    EXPECT_EQ(data->reads.load(), 1) << "the block's stored bytes are read once";
    EXPECT_EQ(reader->GetCacheEntryCount(), 1u);
    reader->Release();
    data->Release();
}

// An "OrvixWeb" archive of format version 6 has the current kind's layout under its longer signature; its
// header size is counted as the current kind's, unless its flags ask for the long-signature rule.
TEST_F(ArchiveReaderTest, AnOlderSignedArchiveOfTheCurrentVersionIsPlacedByTheCurrentKindsHeaderSize)
{
    Build("fs", 2, false);
    const std::string fs = ReadFile("fs");
    const size_t fsHeader = 8 + 4 + 6 + 5 + 8 + 4 + 4 + 4; // "OrvixFS", 6, "5.x.x", "test", sizes, flags
    uint32_t infoSize = 0;
    // The info size sits 12 bytes before the header's end, ahead of the uncompressed size and the
    // flags. The info is not compressed here, so the same number is written for both sizes below.
    for (int i = 0; i < 4; ++i)
        infoSize = infoSize << 8 | static_cast<uint8_t>(fs[fsHeader - 12 + i]);
    const std::string info = fs.substr(fsHeader, infoSize), data = fs.substr(fsHeader + infoSize);
    for (uint32_t flags : {0x40u, 0x140u})
    {
        archive_test::Bytes web;
        archive_test::Str(web, "OrvixWeb");
        archive_test::U32(web, 6);
        archive_test::Str(web, "5.x.x");
        archive_test::Str(web, "test");
        const size_t storedHeader = web.size() + 8 + 4 + 4 + 4;
        // Seven characters of signature: the block info begins on the flags' last byte, which the
        // reserved bytes then share. The long-signature rule leaves one byte free after the flags.
        const size_t infoAt = flags & 0x100 ? storedHeader + 1 : storedHeader - 1;
        archive_test::U64(web, infoAt + info.size() + data.size());
        archive_test::U32(web, infoSize);
        archive_test::U32(web, infoSize);
        archive_test::U32(web, flags);
        web.resize(std::max(web.size(), infoAt), 0);
        // Leaves out the info bytes whose place is already taken. For 0x40 that is 44 - 43 = 1
        // byte, the one shared with the flags; for 0x140 the padding has brought the size to 45
        // and nothing is left out.
        web.insert(web.end(), info.begin() + static_cast<std::ptrdiff_t>(web.size() - infoAt), info.end());
        web.insert(web.end(), data.begin(), data.end());
        WriteFile("web6", std::string(web.begin(), web.end()));

        ArchiveStorageReader* reader = OrvixNew<ArchiveStorageReader>(kMemFile, kMemFile);
        ASSERT_EQ(reader->ReadHeader(Path("web6").c_str()), 0) << flags;
        // The reader reports the current kind's signature, although the file carries the longer
        // one.
        EXPECT_STREQ(reader->GetHeader().signature.c_str(), "OrvixFS") << flags;
        ASSERT_EQ(reader->GetNodes().size(), 3u) << flags;
        EXPECT_STREQ(reader->GetNodes()[2].path.c_str(), "level0") << flags;
        const std::string stream = Stream();
        std::string got(stream.size(), '\0');
        uint64_t read = 0;
        ASSERT_TRUE(reader->Read(0, got.size(), got.data(), &read)) << flags;
        EXPECT_EQ(read, got.size()) << flags;
        EXPECT_EQ(got, stream) << flags;
        reader->ReleaseFile();
        reader->Release();
    }
}

// Mounting an archive of the older single-stream kind learns its directory at once: its files are found
// by name without anything read before.
TEST_F(ArchiveReaderTest, AMountedOlderSingleStreamArchiveServesItsFiles)
{
    const archive_test::Bytes stream = archive_test::WebStream(6000);
    const archive_test::Bytes web = archive_test::WebArchive(stream);
    WriteFile("web.orvix3d", std::string(web.begin(), web.end()));
    ArchiveFileSystem fs(m_Root.c_str());
    ASSERT_TRUE(fs.MountArchive(Path("web.orvix3d").c_str(), nullptr));
    FileEntry entry(Path("mainData").c_str());
    fs.AttachEntry(entry);
    ASSERT_TRUE(fs.Open(entry, kFileOpenRead, 0));
    std::string got(6000, '\0');
    uint64_t read = 0;
    ASSERT_TRUE(fs.ReadAt(entry, 0, got.size(), got.data(), &read));
    // The node's content starts after the 21 bytes of directory, so position 0 of the entry is
    // position 21 of the stream.
    EXPECT_EQ(got.substr(0, read), std::string(stream.begin() + 21, stream.end()));
    EXPECT_TRUE(fs.Close(entry));
}
