/*
 * Checks the file-backed caches beneath the stream classes against real files made by the test
 * fixture. On the reading side blocks are locked directly, then read through a CacheBlockReader,
 * then bypassed with DirectRead. On the writing side a CacheBlockWriter fills the cache, Complete
 * finishes the output, and the file is read back once the cache has gone out of scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Runtime/Serialization/Transfer/FileCacher.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"

namespace
{
// The second term keeps blocks apart: i * 7 alone repeats every 256 bytes, and 7168 is a multiple
// of 256, so all blocks would look alike. With it, byte 0 is 0 and byte 7168 is 28.
std::string Pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(i * 7 + i / 251));
    return s;
}
} // namespace

// Without a read manager the blocks are read on the calling thread.
TEST_F(FileSystemTest, FileCacherReadServesBlocksAndBoundsDirectReads)
{
    const std::string bytes = Pattern(2 * 7168 + 10);
    WriteFile("level0", bytes);
    FileCacherRead cache(kMemTest, CoreString(Path("level0").c_str()), 0);
    EXPECT_TRUE(cache.IsOpen());
    EXPECT_EQ(cache.GetCacheSize(), 7168u);
    EXPECT_EQ(cache.GetFileLength(), bytes.size());
    EXPECT_EQ(cache.GetPathName(), Path("level0").c_str());

    uint8_t* begin;
    uint8_t* end;
    cache.LockCacheBlock(2, &begin, &end);
    EXPECT_EQ(end - begin, 10);
    EXPECT_EQ(memcmp(begin, bytes.data() + 2 * 7168, 10), 0);
    cache.UnlockCacheBlock(2);
    cache.LockCacheBlock(3, &begin, &end);
    EXPECT_EQ(end, begin) << "a block past the end is empty";
    cache.UnlockCacheBlock(3);

    {
        // A value that straddles two blocks, then the end of the range.
        CacheBlockReader reader;
        reader.Start(cache, 0, bytes.size());
        // Two of the four bytes lie in block 0 and two in block 1, which leaves the cursor at
        // 7170. The rest then runs exactly to the end, which does not count as out of bounds.
        reader.Seek(7166);
        uint32_t value;
        reader.Read(value);
        EXPECT_EQ(memcmp(&value, bytes.data() + 7166, 4), 0);
        std::string rest(bytes.size() - 7170, '\0');
        reader.ReadBytes(rest.data(), rest.size());
        EXPECT_EQ(rest, bytes.substr(7170));
        EXPECT_FALSE(reader.IsOutOfBounds());
        reader.End();
    }

    LogCapture capture;
    // Filled with 'x' so that the ten zeros expected behind the last ten file bytes must have been
    // written by DirectRead.
    std::string tail(20, 'x');
    cache.DirectRead(tail.data(), bytes.size() - 10, 20);
    EXPECT_TRUE(capture.Has("m_FileSize - position < size"));
    EXPECT_EQ(tail, bytes.substr(bytes.size() - 10) + std::string(10, '\0'));

    FileCacherRead missing(kMemTest, CoreString(Path("nothing").c_str()), 256);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetFileLength(), 0u);
}

TEST_F(FileSystemTest, FileCacherWriteStoresExactlyWhatTheCursorWrote)
{
    const std::string bytes = Pattern(1000);
    {
        FileCacherWrite cache(kMemTest, CoreString(Path("out.bin").c_str()), 256);
        ASSERT_TRUE(cache.IsOpen());
        EXPECT_TRUE(cache.IsFileBacked());
        CacheBlockWriter writer;
        writer.Start(cache);
        writer.WriteBytes(bytes.data(), 252);
        uint32_t straddling;
        memcpy(&straddling, bytes.data() + 252, 4); // ends exactly at the block end: the slow path
        writer.Write(straddling);
        // The total of 1000 is three blocks of 256 and 232 bytes, so the partly filled last block
        // must not be stored at full size.
        writer.WriteBytes(bytes.data() + 256, bytes.size() - 256);
        EXPECT_EQ(writer.GetPosition(), bytes.size());
        EXPECT_TRUE(writer.Complete());
    }
    EXPECT_EQ(ReadFile("out.bin"), bytes);

    {
        // A second, shorter write replaces the file's content.
        FileCacherWrite cache(kMemTest, CoreString(Path("out.bin").c_str()), 256);
        CacheBlockWriter writer;
        writer.Start(cache);
        writer.WriteBytes("abc", 3);
        EXPECT_TRUE(writer.Complete());
    }
    EXPECT_EQ(ReadFile("out.bin"), "abc");

    // Set up before the cache, whose constructor already logs the failure.
    LogCapture capture;
    FileCacherWrite broken(kMemTest, CoreString(Path("no/such/dir/out.bin").c_str()), 256);
    EXPECT_FALSE(broken.IsOpen());
    EXPECT_TRUE(capture.Has("Could not open file " + Path("no/such/dir/out.bin") + " for write"));
    EXPECT_FALSE(broken.CompleteWriting(0));
}
