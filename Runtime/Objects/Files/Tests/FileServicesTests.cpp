/*
 * Exercises file reading and the helpers around it: the background read manager with its cache of
 * open files, the block reader built on it, the special folders, and streamed resource files. The
 * read tests fill in a command, submit it to the worker or run it at once, and then look at its
 * status and buffer. The cache of open files is shared by both ways of reading and holds handles
 * of the current file system, so the order in which manager and file system are taken down
 * matters. The resource tests cover the stored bytes and the rule that a source path stays inside
 * its folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Host/Platform/Platform.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Files/StreamedResource.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Runtime/Serialization/Transfer/FileCacher.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace
{
// The manager is made after the file system and destroyed before it, since its cache holds open
// files of that file system. Some tests destroy the manager themselves, so destroying it a second
// time here has to be harmless.
class AsyncReadTest : public FileSystemTest
{
protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        AsyncReadManagerCreate();
    }
    void TearDown() override
    {
        AsyncReadManagerDestroy();
        FileSystemTest::TearDown();
    }

    // The command keeps the bare buffer pointer, so both command and buffer must live until the
    // read is complete. Status and the cancelled flag are left alone.
    void Prepare(AsyncReadCommand& command, const std::string& name, uint64_t offset, uint64_t size, void* buffer)
    {
        command.path = CoreString(Path(name).c_str());
        command.offset = offset;
        command.size = size;
        command.buffer = buffer;
    }

    // The byte at offset i is the last digit of i, so a read from a wrong offset shows unless it
    // is off by a multiple of 10.
    std::string Digits(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s.push_back(static_cast<char>('0' + i % 10));
        return s;
    }
};
} // namespace

namespace
{
// How many files the read manager's cache holds open.
int CachedFileCount()
{
    // Unused slots come back as empty paths and are not counted.
    CoreString paths[kAsyncReadFileCacheSize];
    AsyncReadManagerGetCachedPaths(paths);
    int count = 0;
    for (const CoreString& p : paths)
        count += p.empty() ? 0 : 1;
    return count;
}
} // namespace

TEST_F(AsyncReadTest, RequestsCompleteWithTheirStatus)
{
    WriteFile("data", Digits(100));
    struct Row
    {
        const char* name;
        uint64_t offset;
        uint64_t size;
        bool cancelled;
        bool now;
        int32_t status;
        size_t openErrors;
    };
    // A read of 20 at offset 90 reaches past the 100 bytes and fails as a whole; it is not cut to
    // 10. A cancelled request also ends as failed, but without an open error. The missing file
    // gives one error whether it is read by the worker or at once.
    const Row rows[] = {
        {"data", 10, 20, false, false, kAsyncReadComplete, 0},
        {"data", 10, 20, false, true, kAsyncReadComplete, 0},
        {"data", 90, 20, false, false, kAsyncReadFailed, 0}, // more than the file holds
        {"data", 0, 10, true, false, kAsyncReadFailed, 0},
        {"missing", 0, 10, false, false, kAsyncReadFailed, 1},
        {"missing", 0, 10, false, true, kAsyncReadFailed, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + (row.now ? " now" : " queued") + (row.cancelled ? " cancelled" : ""));
        LogCapture capture;
        char buffer[32] = {};
        AsyncReadCommand command;
        Prepare(command, row.name, row.offset, row.size, buffer);
        // Set before the command is submitted, so the worker cannot pick it up uncancelled.
        command.cancelled = row.cancelled ? 1 : 0;
        if (row.now)
            AsyncReadManagerReadNow(command);
        else
        {
            AsyncReadRequestSubmit(command);
            AsyncReadManagerWaitForCompletion(command);
        }
        EXPECT_EQ(command.status.load(), row.status);
        AsyncReadManagerWaitForCompletion(command); // completed: returns at once
        EXPECT_EQ(capture.Count("Could not open file " + Path(row.name) + " for read"), row.openErrors);
        // After a failed read nothing is checked about the buffer's contents.
        if (row.status == kAsyncReadComplete)
        {
            EXPECT_EQ(std::string(buffer, row.size), Digits(100).substr(row.offset, row.size));
        }
    }
}

TEST_F(AsyncReadTest, OpenFilesAreKeptForTheTenMostRecentlyUsedPaths)
{
    char byte;
    auto read = [&](int i) {
        const std::string name = "f" + std::to_string(i);
        AsyncReadCommand command;
        Prepare(command, name, 0, 1, &byte);
        AsyncReadRequestSubmit(command);
        // The command lives on this lambda's stack and the worker writes its status, so returning
        // before completion would leave the worker with a dead object.
        AsyncReadManagerWaitForCompletion(command);
        EXPECT_EQ(command.status.load(), kAsyncReadComplete);
    };
    auto cached = [&](int i) {
        CoreString paths[kAsyncReadFileCacheSize];
        AsyncReadManagerGetCachedPaths(paths);
        for (const CoreString& p : paths)
            if (p == Path("f" + std::to_string(i)).c_str())
                return true;
        return false;
    };
    // Eleven files, f0 to f10, one more than the cache keeps: reading them in order pushes out f0
    // and leaves f1 as the oldest.
    for (int i = 0; i <= 10; ++i)
        WriteFile("f" + std::to_string(i), "x");
    for (int i = 0; i <= 10; ++i)
        read(i);
    EXPECT_FALSE(cached(0));
    EXPECT_TRUE(cached(1));
    EXPECT_TRUE(cached(10));
    read(0); // reopened in place of the least recently used
    EXPECT_TRUE(cached(0));
    EXPECT_FALSE(cached(1));
    // The cache is searched by full path, so the name is expanded just as Prepare does it.
    AsyncReadManagerCloseFile(CoreString(Path("f5").c_str()));
    EXPECT_FALSE(cached(5));
}

// A scene's files stay open in the cache after its load; clearing the cache lets them go, so a file
// replaced meanwhile (a downloaded update written beside it and renamed over it) is read as it is now.
TEST_F(AsyncReadTest, ClearingTheCacheClosesItsFilesAndReadsReopenThem)
{
    auto readNow = [&] {
        // One byte more than is read, so the zero at the end terminates the string.
        char bytes[5] = {};
        AsyncReadCommand command;
        Prepare(command, "level", 0, 4, bytes);
        AsyncReadManagerReadNow(command);
        EXPECT_EQ(command.status.load(), kAsyncReadComplete);
        return std::string(bytes);
    };
    WriteFile("level", "old!");
    WriteFile("other", "x");
    EXPECT_EQ(readNow(), "old!");
    char byte;
    AsyncReadCommand other;
    Prepare(other, "other", 0, 1, &byte);
    AsyncReadRequestSubmit(other);
    AsyncReadManagerWaitForCompletion(other);
    // One file was opened by a read at once and the other through the worker; both count, since
    // the cache is shared.
    ASSERT_EQ(CachedFileCount(), 2);
    WriteFile("level.new", "new!");
    // The rename puts a new file under the name, while a handle that is already open still refers
    // to the old one. That is why the next read gives the old text.
    ASSERT_EQ(rename(Path("level.new").c_str(), Path("level").c_str()), 0);
    EXPECT_EQ(readNow(), "old!") << "the cache still holds the file it opened";

    ClearFilePathCache();
    EXPECT_EQ(CachedFileCount(), 0);
    EXPECT_EQ(readNow(), "new!");
    // Just level was read again, so other stays closed.
    EXPECT_EQ(CachedFileCount(), 1);
}

TEST_F(AsyncReadTest, DestroyingTheFileSystemClosesTheCachedFilesFirst)
{
    WriteFile("data", Digits(16));
    auto readFourthByte = [&] {
        char byte = 0;
        AsyncReadCommand command;
        Prepare(command, "data", 3, 1, &byte);
        AsyncReadRequestSubmit(command);
        AsyncReadManagerWaitForCompletion(command);
        EXPECT_EQ(command.status.load(), kAsyncReadComplete);
        // Offset 3 of the digit pattern holds the character 3.
        EXPECT_EQ(byte, '3');
    };
    readFourthByte();
    ASSERT_EQ(CachedFileCount(), 1);
    // The manager outlives this file system; closing its handle afterwards would call a freed handler.
    DestroyFileSystem();
    EXPECT_EQ(CachedFileCount(), 0);
    // The path is the same as before, but the handle must be a new one that belongs to the new
    // file system.
    CreateFileSystem();
    readFourthByte();
    EXPECT_EQ(CachedFileCount(), 1);
    // The reverse of the order in TearDown. It works because the cached files are closed along
    // with the file system, which leaves the manager no handle to close.
    DestroyFileSystem();
    AsyncReadManagerDestroy();
}

TEST_F(AsyncReadTest, ShutdownFinishesQueuedRequestsAndFailsLaterOnes)
{
    WriteFile("data", Digits(4096));
    // 64 requests of 64 bytes cover the 4096 bytes exactly; the last starts at 4032.
    const int kCount = 64;
    static char buffers[kCount][64];
    AsyncReadCommand commands[kCount];
    for (int i = 0; i < kCount; ++i)
    {
        Prepare(commands[i], "data", static_cast<uint64_t>(i) * 64, 64, buffers[i]);
        AsyncReadRequestSubmit(commands[i]);
    }
    // Nothing has waited for the requests, so some may still be queued. Destroying the manager has
    // to finish them, or their status would never be settled.
    AsyncReadManagerDestroy();
    EXPECT_FALSE(AsyncReadManagerIsRunning());
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(commands[i].status.load(), kAsyncReadComplete) << i;

    AsyncReadCommand late;
    char buffer[8];
    Prepare(late, "data", 0, 8, buffer);
    // With no worker left, the submit itself must settle the status. A request left pending would
    // make the wait below hang.
    AsyncReadRequestSubmit(late);
    EXPECT_EQ(late.status.load(), kAsyncReadFailed);
    AsyncReadManagerWaitForCompletion(late); // must not block
    // Synchronous reads still work without the worker.
    AsyncReadManagerReadNow(late);
    // The same command is used again, so its status must go from failed to complete.
    EXPECT_EQ(late.status.load(), kAsyncReadComplete);
}

TEST_F(AsyncReadTest, FileCacherReadsAheadThroughTheWorker)
{
    // Three full blocks of 7168 and a last one of 100 bytes, 21604 in all.
    std::string bytes = Digits(3 * 7168 + 100);
    WriteFile("level0", bytes);
    FileCacherRead cache(kMemTest, CoreString(Path("level0").c_str()), 7168, true);
    EXPECT_EQ(cache.GetFileLength(), bytes.size());
    CacheBlockReader reader;
    reader.Start(cache, 0, bytes.size());
    // Four bytes from 7166 straddle the first block boundary: two come from block 0 and two from
    // block 1.
    reader.Seek(7166);
    uint32_t value = 0;
    reader.Read(value);
    EXPECT_EQ(memcmp(&value, bytes.data() + 7166, 4), 0);
    reader.Seek(2 * 7168 + 5);
    reader.Read(value);
    EXPECT_EQ(memcmp(&value, bytes.data() + 2 * 7168 + 5, 4), 0);
    std::string tail(3 * 7168 + 100 - 7168, '\0');
    // Steps back from block 2 to block 1 and reads 14436 bytes in one call, through the short last
    // block.
    reader.Seek(7168);
    reader.ReadBytes(tail.data(), tail.size());
    EXPECT_EQ(tail, bytes.substr(7168));
    // Reading up to the very last byte does not count as out of bounds.
    EXPECT_FALSE(reader.IsOutOfBounds());
    reader.End();
}

TEST_F(FileSystemTest, SpecialFoldersAreCreatedWhenMissing)
{
    // Without a shell the sandbox's own folders answer; the sandbox is removed as the run ends.
    struct ScopedRoot
    {
        // The process id keeps runs that go on side by side out of each other's folders.
        const std::string root = ::testing::TempDir() + "orvix-sandbox-" + std::to_string(getpid());
        ~ScopedRoot() { nftw(root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS); }
    } sandbox;
    ASSERT_TRUE(host::Sandbox::Initialize(sandbox.root));
    const CoreString documents = EngineDocumentsPath();
    ASSERT_FALSE(documents.empty());
    // rmdir works on an existing, empty folder, so this also shows that asking for the path had
    // created it.
    ASSERT_EQ(rmdir(documents.c_str()), 0);
    EXPECT_EQ(GetPersistentDataPath(), documents);
    struct stat st;
    // The path alone could be right without a folder behind it; this checks that it was made
    // again.
    EXPECT_EQ(stat(documents.c_str(), &st), 0);
    EXPECT_FALSE(GetTemporaryCachePath().empty());
    EXPECT_STREQ(GetSharedCacheFolderName(), "Shared");
}

TEST(StreamedResource, StoredFormAndEquality)
{
    StreamedResource resource;
    resource.m_Source = "sharedassets0.resource";
    // Eight different bytes, so a swapped byte order or a cut to 32 bits would show.
    resource.m_Offset = 0x1122334455667788ull;
    resource.m_Size = 300;
    dynamic_array<uint8_t> stored(kMemTest);
    ASSERT_TRUE(WriteValueToMemory(resource, stored));
    Bytes expected;
    // A length of 22, the 22 characters, and two zero bytes that bring 26 up to a multiple of 4.
    // The two 64-bit values follow at 28 and 36, which makes 44 bytes.
    expected.u32(22).str("sharedassets0.resource").raw({0, 0}).u64(0x1122334455667788ull).u64(300);
    ASSERT_EQ(stored.size(), expected.data.size());
    EXPECT_EQ(memcmp(stored.data(), expected.data.data(), stored.size()), 0);

    StreamedResource read;
    ASSERT_TRUE(ReadValueFromMemory(read, stored.data(), stored.size()));
    EXPECT_EQ(read, resource);
    read.m_Size = 301;
    EXPECT_NE(read, resource);

    TypeTree tree(kMemTest);
    BuildTypeTree(resource, "StreamedResource", tree, 0);
    // The children follow the stored order: the source, then the offset, then the size, reached by
    // stepping with Next.
    TypeTreeIterator source = tree.Root().FirstChild();
    EXPECT_STREQ(source.Name(), "m_Source");
    EXPECT_EQ(source.MetaFlags() & 0x1u, 0x1u);
    EXPECT_STREQ(source.Next().Type(), "UInt64");
    EXPECT_EQ(source.Next().Next().MetaFlags() & 0x1u, 0x1u);
}

TEST_F(FileSystemTest, StreamedResourceFilesNeverLeaveTheirFolder)
{
    MakeDir("bundle");
    MakeDir("bundle/sub");
    MakeDir("outside");
    WriteFile("outside/victim.res", "keep");
    WriteFile("bundle/sub/clip.res", "data");
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("bundle/link").c_str()), 0);
    const CoreString bundle(Path("bundle").c_str());

    // Some of these do lead to the clip inside the bundle, such as ./sub/clip.res and
    // sub//clip.res, and are still refused for how they are written. link/victim.res has a plain
    // spelling but passes through a link that leaves the bundle, and sub is a folder, not a file.
    const char* refused[] = {"../outside/victim.res", "sub/../../outside/victim.res", "/etc/passwd", "", "sub//clip.res",
        "./sub/clip.res", "link/victim.res", "sub"};
    for (const char* source : refused)
    {
        SCOPED_TRACE(source);
        LogCapture capture;
        StreamedResource resource;
        resource.m_Source = source;
        EXPECT_FALSE(StreamedResourceDeleteFile(resource, bundle));
        EXPECT_FALSE(StreamedResourceMoveFile(resource, bundle, CoreString(Path("outside").c_str())));
        // Counts over both calls, so at least one of the two refusals must be logged.
        EXPECT_GE(capture.Count(), 1u);
    }
    EXPECT_EQ(ReadFile("outside/victim.res"), "keep");
    // The clip has to survive too, since three of the refused sources lead to it or to its folder.
    EXPECT_TRUE(Exists("bundle/sub/clip.res"));

    StreamedResource clip;
    clip.m_Source = "sub/clip.res";
    MakeDir("cache");
    EXPECT_TRUE(StreamedResourceMoveFile(clip, bundle, CoreString(Path("cache").c_str())));
    // The relative path is kept under the new root. The test makes cache but not cache/sub, so the
    // move has to create that folder.
    EXPECT_EQ(ReadFile("cache/sub/clip.res"), "data");
    EXPECT_FALSE(Exists("bundle/sub/clip.res"));
    EXPECT_TRUE(StreamedResourceDeleteFile(clip, CoreString(Path("cache").c_str())));
    EXPECT_FALSE(Exists("cache/sub/clip.res"));
}

// The engine's start-up without graphics creates the reader; the runtime's initialisation pass does not.
TEST(AsyncReadManagerLifetime, TheRuntimeInitialisationDoesNotStartTheReader)
{
    // The reader is process-wide, so this holds as long as earlier tests have destroyed theirs.
    // Without it, the check after initialisation would prove nothing.
    ASSERT_FALSE(AsyncReadManagerIsRunning());
    ExecuteRuntimeInitializations();
    EXPECT_FALSE(AsyncReadManagerIsRunning());
    // Pairs with the initialisation above, so later tests do not inherit its state.
    ExecuteRuntimeCleanups();
}
