/*
 * Checks the in-memory file system through accessors on mem:/ paths, through the handler's own
 * calls, and through MemoryFile and RingBufferMemoryFileData used directly. The fixture acquires
 * the memory handler once the file system has started and releases it before the file system
 * stops. The ring tests put readers or a writer on extra threads and join them before they release
 * the ring, since a thread still waiting inside it would touch freed memory. Those threads can run
 * in any order, so the expected results must not depend on which side comes first.
 */
#include "Runtime/Serialization/Files/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"

namespace
{
class MemoryFileSystemTest : public FileSystemTest
{
protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        m_Memory = FileSystemAcquireMemoryFileSystem();
    }
    void TearDown() override
    {
        FileSystemReleaseMemoryFileSystem();
        FileSystemTest::TearDown();
    }

    void Put(const char* path, const std::string& bytes)
    {
        FileAccessor w;
        ASSERT_TRUE(w.Open(path, kFileOpenWrite)) << path;
        uint64_t n = 0;
        // Empty content skips the write, so the outcome of a zero-byte write cannot decide whether
        // this helper succeeds.
        if (!bytes.empty())
        {
            ASSERT_TRUE(w.Write(bytes.size(), bytes.data(), &n));
        }
        // The writer has to be closed here, because an open one makes a later Open of the same
        // path fail.
        ASSERT_TRUE(w.Close());
    }

    std::string Get(const char* path)
    {
        FileAccessor r;
        // The marker tells a file that cannot be opened from an empty one.
        if (!r.Open(path, kFileOpenRead))
            return "<unreadable>";
        std::string out(r.Size(), '\0');
        uint64_t n = 0;
        if (!out.empty())
            r.ReadAt(0, out.size(), out.data(), &n);
        // Cutting to the count makes a short read show up as a shorter string instead of one
        // padded with zeros.
        return out.substr(0, n);
    }

    std::vector<std::string> List(const char* path, bool recursive)
    {
        FileEntry entry(path);
        FileEntryInfoArray items;
        // A failed listing gives a marker, so it cannot be mistaken for an empty directory.
        if (!m_Memory->Enumerate(entry, items, recursive, nullptr, 0))
            return {"<none>"};
        std::vector<std::string> names;
        for (const FileEntryInfo& i : items)
            names.push_back(i.path);
        std::sort(names.begin(), names.end());
        return names;
    }

    MemoryFileSystem* m_Memory = nullptr;
};
} // namespace

TEST_F(MemoryFileSystemTest, OnlyPathsThatBeginWithThePrefixAreOwned)
{
    EXPECT_EQ(FileSystemFindHandler("mem:/a"), m_Memory);
    // A device path that merely contains the prefix stays on the device.
    std::string local = Path("mem:/file");
    EXPECT_EQ(FileSystemFindHandler(local.c_str()), static_cast<FileSystemHandler*>(FileSystemGetLocalHandler()));
    EXPECT_TRUE(FileSystemIsAbsolutePath("mem:/x"));
    EXPECT_STREQ(m_Memory->ToAbsolutePath("x").c_str(), "mem:/x");

    // A directory is made at its standardised path: the stray '/' before a relative root is dropped.
    MemoryFileSystem data("Data/");
    EXPECT_TRUE(data.CreateDirectory("/Data/Sub"));
    // Lookups ignore case, so Data/sub finds the new folder and Data/SUB is refused as a
    // duplicate.
    EXPECT_TRUE(data.IsDirectory("Data/sub"));
    EXPECT_FALSE(data.CreateDirectory("Data/SUB"));
}

TEST_F(MemoryFileSystemTest, FlagFourHoldsOnlyWhenTheWholeWordIsFour)
{
    ASSERT_TRUE(m_Memory->CreateFile("mem:/flagged"));
    EXPECT_FALSE(m_Memory->TestFlag4("mem:/missing"));
    EXPECT_FALSE(m_Memory->SetFlags("mem:/missing", ~0u, 4));
    struct Case { uint32_t mask, value; bool four; };
    // The cases build on one another because a call changes only the bits in its mask. The word
    // goes to 4, then 5, stays 5 when bit 0 is set again, returns to 4 when bit 0 is cleared, and
    // ends at 0.
    for (const Case& c : {Case{~0u, 4, true}, Case{~0u, 5, false}, Case{1, 1, false}, Case{1, 0, true}, Case{~0u, 0, false}})
    {
        ASSERT_TRUE(m_Memory->SetFlags("mem:/flagged", c.mask, c.value));
        EXPECT_EQ(m_Memory->TestFlag4("mem:/Flagged"), c.four) << c.mask << " " << c.value;
    }
}

TEST_F(MemoryFileSystemTest, KeysIgnoreCaseAndWritersExcludeNewOpens)
{
    FileAccessor writer;
    ASSERT_TRUE(writer.Open("mem:/Dir/File.bin", kFileOpenWrite));
    uint64_t n = 0;
    ASSERT_TRUE(writer.Write(3, "abc", &n));

    FileAccessor reader;
    EXPECT_FALSE(reader.Open("mem:/dir/file.BIN", kFileOpenRead)) << "same node, open for writing";
    FileAccessor second;
    EXPECT_FALSE(second.Open("mem:/DIR/FILE.bin", kFileOpenReadWrite));
    EXPECT_TRUE(m_Memory->IsInUse("mem:/dir/file.bin"));
    writer.Close();
    EXPECT_FALSE(m_Memory->IsInUse("mem:/dir/file.bin"));

    // The exclusion works one way: an open writer blocks later opens, but open readers do not
    // block a writer. The append starts at 3, the end of the file, and r1 can still read while w
    // is open.
    FileAccessor r1, r2, w;
    EXPECT_TRUE(r1.Open("mem:/dir/file.bin", kFileOpenRead));
    EXPECT_TRUE(r2.Open("mem:/dir/file.bin", kFileOpenRead));
    EXPECT_TRUE(w.Open("mem:/dir/file.bin", kFileOpenAppend)) << "a writer may join readers";
    EXPECT_EQ(w.GetPosition(), 3u);
    char c[3];
    EXPECT_TRUE(r1.Read(3, c, &n));
    EXPECT_EQ(std::string(c, n), "abc");

    // Listings keep the spelling the file was created with.
    EXPECT_EQ(List("mem:/", true), (std::vector<std::string>{"mem:/Dir/File.bin"}));
    EXPECT_FALSE(r1.Open("mem:/none", kFileOpenRead));
}

TEST_F(MemoryFileSystemTest, CopiesShareUntilEitherSideWrites)
{
    Put("mem:/x", "original");
    FileEntry x("mem:/x"), y("mem:/y");
    ASSERT_TRUE(m_Memory->CopyFile(x, y));
    EXPECT_EQ(Get("mem:/y"), "original");

    // Both directions are checked, first a write to the copy and then, with a second copy, a write
    // to the source.
    Put("mem:/y", "changed y");
    EXPECT_EQ(Get("mem:/x"), "original");
    EXPECT_EQ(Get("mem:/y"), "changed y");

    // Writing the source after a copy must not reach the copy either.
    FileEntry z("mem:/z");
    ASSERT_TRUE(m_Memory->CopyFile(x, z));
    Put("mem:/x", "changed x");
    EXPECT_EQ(Get("mem:/z"), "original");
}

TEST_F(MemoryFileSystemTest, DeleteMoveAndEnumerateWalkOnlyRealDescendants)
{
    // dirX and dir-a begin with the same text as dir but are not inside it. In plain character
    // order dir-a even falls between dir and dir/one, so a walk over sorted keys must neither
    // include it nor stop there.
    for (const char* d : {"mem:/dir", "mem:/dir/sub", "mem:/dirX", "mem:/dir-a"})
        ASSERT_TRUE(m_Memory->CreateDirectory(d)) << d;
    Put("mem:/dir/one", "1");
    Put("mem:/dir/sub/two", "2");
    Put("mem:/dirX/keep", "k");

    EXPECT_EQ(List("mem:/dir", false), (std::vector<std::string>{"mem:/dir/one", "mem:/dir/sub"}));
    EXPECT_EQ(List("mem:/dir", true), (std::vector<std::string>{"mem:/dir/one", "mem:/dir/sub", "mem:/dir/sub/two"}));
    EXPECT_EQ(List("mem:/nothing", false), (std::vector<std::string>{"<none>"}));

    // The refused delete has to leave the children alone, which the next line checks.
    EXPECT_FALSE(m_Memory->Delete("mem:/dir", false)) << "has children";
    EXPECT_TRUE(m_Memory->Exists("mem:/dir/one"));

    FileEntry from("mem:/dir"), to("mem:/moved");
    FileEntry inside("mem:/dir/sub/deeper");
    // Such a move would put the folder inside its own subtree, so it is refused and the source
    // stays as it was for the next move.
    EXPECT_FALSE(m_Memory->Move(from, inside)) << "below itself";
    ASSERT_TRUE(m_Memory->Move(from, to));
    EXPECT_FALSE(m_Memory->Exists("mem:/dir"));
    EXPECT_EQ(Get("mem:/moved/sub/two"), "2");
    EXPECT_TRUE(m_Memory->IsDirectory("mem:/moved/sub"));

    EXPECT_TRUE(m_Memory->Delete("mem:/moved", true));
    EXPECT_FALSE(m_Memory->Exists("mem:/moved/one"));
    EXPECT_EQ(Get("mem:/dirX/keep"), "k") << "a sibling sharing the prefix survives";
    EXPECT_TRUE(m_Memory->IsDirectory("mem:/dir-a"));
}

TEST_F(MemoryFileSystemTest, MovedDescendantsKeepTheirSpelling)
{
    ASSERT_TRUE(m_Memory->CreateDirectory("mem:/Bundle"));
    ASSERT_TRUE(m_Memory->CreateDirectory("mem:/Bundle/CAB-Sub"));
    Put("mem:/Bundle/CAB-Sub/Data.resS", "r");
    // The source is found under a different case. The top folder takes the spelling of the
    // destination, while the names below it keep their own.
    FileEntry from("mem:/bundle"), to("mem:/Moved");
    ASSERT_TRUE(m_Memory->Move(from, to));
    EXPECT_EQ(List("mem:/", true), (std::vector<std::string>{"mem:/Moved", "mem:/Moved/CAB-Sub", "mem:/Moved/CAB-Sub/Data.resS"}));
    EXPECT_EQ(Get("mem:/moved/cab-sub/data.ress"), "r");
}

TEST_F(MemoryFileSystemTest, FilesSeekFromTheEndAndReadGapsAsZeros)
{
    FileAccessor f;
    ASSERT_TRUE(f.Open("mem:/gap", kFileOpenReadWrite));
    // Memory files subtract the offset when seeking from the end, unlike local files, which add
    // it. On an empty file 1 would land before the start, and at size 20004 the offset 2 below
    // gives 20002.
    EXPECT_FALSE(f.Seek(1, kFileOriginEnd)) << "before the start of an empty file";
    uint64_t n = 0;
    ASSERT_TRUE(f.WriteAt(20000, 4, "tail", &n));
    EXPECT_EQ(f.Size(), 20004u);
    EXPECT_TRUE(f.Seek(2, kFileOriginEnd));
    EXPECT_EQ(f.GetPosition(), 20002u);
    // A seek may not go beyond the size of 20004, whereas ReadAt further down accepts an offset
    // past the end and returns a count of 0.
    EXPECT_FALSE(f.Seek(20005, kFileOriginBegin));
    // The buffer starts out as 'x', so the zeros found in the gap must have come from the read.
    std::vector<char> all(20004, 'x');
    ASSERT_TRUE(f.ReadAt(0, all.size(), all.data(), &n));
    EXPECT_EQ(n, all.size());
    EXPECT_TRUE(std::all_of(all.begin(), all.begin() + 20000, [](char c) { return c == 0; }));
    EXPECT_EQ(std::string(all.data() + 20000, 4), "tail");
    EXPECT_TRUE(f.ReadAt(30000, 4, all.data(), &n));
    EXPECT_EQ(n, 0u);
    // Shrinking and growing again does not resurrect old bytes.
    ASSERT_TRUE(f.SetLength(20001));
    ASSERT_TRUE(f.SetLength(20004));
    ASSERT_TRUE(f.ReadAt(20000, 4, all.data(), &n));
    // Length 20001 keeps only the 't', and the three bytes regained by growing must be zero. The
    // explicit length 4 stops the expected string from ending at its first null.
    EXPECT_EQ(std::string(all.data(), 4), std::string("t\0\0\0", 4));
}

TEST(MemoryFile, ModesGateReadsAndWrites)
{
    // Given no data, w works on storage of its own, which GetData then shares with r and a.
    MemoryFile w(kMemTest, nullptr, kFileOpenWrite);
    uint64_t n = 0;
    char c[4];
    EXPECT_TRUE(w.Write(4, "data", &n));
    // Write and append modes refuse reads, and read mode refuses both writes and a change of
    // length.
    EXPECT_FALSE(w.ReadAt(0, 4, c, &n));
    MemoryFile r(kMemTest, w.GetData(), kFileOpenRead);
    EXPECT_FALSE(r.Write(1, "x", &n));
    EXPECT_FALSE(r.SetLength(0));
    EXPECT_TRUE(r.ReadAt(0, 4, c, &n));
    EXPECT_EQ(std::string(c, n), "data");
    MemoryFile a(kMemTest, w.GetData(), kFileOpenAppend);
    EXPECT_FALSE(a.Read(1, c, &n));
}

TEST(MemoryFile, BufferEntriesServeBorrowedBytesWithoutGrowingThem)
{
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // The last argument false marks the bytes as borrowed: this array lives on the stack and must
    // be neither freed nor enlarged.
    FileEntry entry = MakeMemoryBufferEntry(kMemTest, kFileOpenReadWrite, buffer, sizeof(buffer), false);
    FileAccessor accessor;
    ASSERT_TRUE(accessor.OpenEntry(entry, kFileOpenReadWrite));
    EXPECT_EQ(accessor.Size(), 8u);
    uint64_t n = 0;
    char out[8];
    ASSERT_TRUE(accessor.ReadAt(2, 8, out, &n));
    EXPECT_EQ(std::string(out, n), "cdefgh");
    // A write that runs past a borrowed buffer still returns true. From offset 6 only two of the
    // four bytes fit, so a caller has to compare the count.
    ASSERT_TRUE(accessor.WriteAt(6, 4, "WXYZ", &n));
    EXPECT_EQ(n, 2u) << "cut at the end of the borrowed buffer";
    EXPECT_EQ(std::string(buffer, 8), "abcdefWX");
    ASSERT_TRUE(accessor.WriteAt(8, 1, "!", &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(accessor.Close());
    // The entry's own copy still names the adapter, which closing freed; it must not be used again.
    entry.accessingHandler = nullptr;

    // An owned buffer grows.
    void* owned = AllocateWithLabel(4, 16, kMemTest, 0, __FILE__, __LINE__);
    memcpy(owned, "1234", 4);
    // Passing true hands the buffer over, so the test does not free it. Growing may also move the
    // bytes, so owned is not used after this.
    FileEntry grow = MakeMemoryBufferEntry(kMemTest, kFileOpenReadWrite, owned, 4, true);
    FileAccessor g;
    ASSERT_TRUE(g.OpenEntry(grow, kFileOpenReadWrite));
    ASSERT_TRUE(g.WriteAt(4, 4, "5678", &n));
    EXPECT_EQ(g.Size(), 8u);
    ASSERT_TRUE(g.ReadAt(0, 8, out, &n));
    EXPECT_EQ(std::string(out, n), "12345678");
    g.Close();
    grow.accessingHandler = nullptr;
}

TEST(RingBufferMemoryFileData, ConcurrentReadersWaitForBlocksOrTheEnd)
{
    RingBufferMemoryFileData* ring = OrvixNew<RingBufferMemoryFileData>(kMemTest, kMemTest);
    // The extra 100 bytes do not fill a block, so they test the tail that readers get only when
    // writing finishes.
    std::vector<uint8_t> data(RingBufferMemoryFileData::kBlockSize * 3 + 100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);

    std::vector<uint8_t> got(data.size());
    uint64_t read = 0;
    std::thread reader([&] { read = ring->Read(0, got.size(), got.data()); });
    // The writer feeds odd-sized pieces; the reader sees full blocks, then the rest at FinishWriting.
    size_t at = 0;
    for (size_t piece : {size_t(1000), size_t(40000), size_t(30000), data.size()})
    {
        size_t n = std::min(piece, data.size() - at);
        // The first argument stays 0 while the pieces still land one after another, so a write
        // appends to what is already there. The last piece is clipped to the bytes that remain.
        EXPECT_EQ(ring->Write(0, n, data.data() + at), n);
        at += n;
    }
    // Without this call the reader would wait on for the unfilled last block and the join would
    // not return.
    ring->FinishWriting();
    reader.join();
    EXPECT_EQ(read, data.size());
    EXPECT_EQ(got, data);
    EXPECT_EQ(ring->GetSize(), data.size());

    // Only whole blocks are dropped: the position lies 5 bytes into the third block, which
    // therefore stays readable from its start.
    ring->DiscardBefore(RingBufferMemoryFileData::kBlockSize * 2 + 5);
    uint8_t b = 0;
    EXPECT_EQ(ring->Read(10, 1, &b), 0u) << "discarded";
    EXPECT_EQ(ring->Read(RingBufferMemoryFileData::kBlockSize * 2, 1, &b), 1u);
    EXPECT_EQ(b, data[RingBufferMemoryFileData::kBlockSize * 2]);
    EXPECT_EQ(ring->Write(0, 1, &b), 0u) << "writing is finished";
    ring->Release();
}

TEST(RingBufferMemoryFileData, ConcurrentReleasedWaitsReturnWhatIsThere)
{
    RingBufferMemoryFileData* ring = OrvixNew<RingBufferMemoryFileData>(kMemTest, kMemTest);
    std::vector<uint8_t> block(RingBufferMemoryFileData::kBlockSize, 0xAB);
    ring->Write(0, block.size(), block.data());
    std::vector<uint8_t> got(block.size() * 2);
    uint64_t read = 0;
    std::thread reader([&] { read = ring->Read(0, got.size(), got.data()); });
    // One block is there and the reader wants two, so it would wait for the second. Releasing the
    // waits returns the first block, whether the reader is already waiting or starts later.
    ring->ReleaseWaits(false);
    reader.join();
    EXPECT_EQ(read, block.size());

    // A bounded buffer makes the writer wait for the consumer instead of growing.
    ring->ReleaseWaits(true);
    ring->SetUnlimited(false);
    std::thread writer([&] {
        std::vector<uint8_t> more(RingBufferMemoryFileData::kBlockSize * 6, 0xCD);
        ring->Write(0, more.size(), more.data());
    });
    // Reading starts behind the block of 0xAB bytes, so each chunk should hold 0xCD.
    uint64_t consumed = block.size();
    std::vector<uint8_t> chunk(RingBufferMemoryFileData::kBlockSize);
    // One block plus six makes seven, and the loop stops after the sixth. The last one fits in the
    // bounded buffer, so the writer can finish and be joined.
    while (consumed < block.size() * 6)
    {
        uint64_t n = ring->Read(consumed, chunk.size(), chunk.data());
        ASSERT_EQ(n, chunk.size());
        EXPECT_EQ(chunk[0], 0xCD);
        consumed += n;
        // Discarding makes room for the writer; without it both sides would end up waiting for
        // each other.
        ring->DiscardBefore(consumed);
    }
    writer.join();
    ring->Release();
}

TEST(RingBufferMemoryFileData, ConcurrentReadersPastTheEndAllReturnAtFinish)
{
    RingBufferMemoryFileData* ring = OrvixNew<RingBufferMemoryFileData>(kMemTest, kMemTest);
    std::vector<std::thread> readers;
    uint64_t got[3] = {};
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&, i] {
            uint8_t buffer[64];
            got[i] = ring->Read(0, sizeof(buffer), buffer);
        });
    ring->Write(0, 10, "0123456789");
    // Ten bytes are less than the 64 asked for and less than a block, so the readers may all be
    // waiting here. The call has to wake every one of them, or a join below would hang.
    ring->FinishWriting();
    for (std::thread& t : readers)
        t.join();
    for (uint64_t n : got)
        EXPECT_EQ(n, 10u);
    ring->Release();
}
