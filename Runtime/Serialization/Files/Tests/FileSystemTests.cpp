/*
 * Checks handler lookup, copying, moving, chaining and enumeration filters by running them on a
 * real folder, on memory trees and on two substitute handlers. Mounted handlers, the shared memory
 * file system and the archive factory are global state, so a test that sets one up also takes it
 * down before it ends. Entries pick their handler from the path when they are constructed, which
 * is why tests mount first and build entries afterwards. Log output is part of the contract, so
 * several tests capture it and compare the number of lines or the exact text.
 */
#include "Runtime/Serialization/Files/FileSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"

namespace
{
// A local handler that serves only paths below a folder and cannot rename.
class NoRenameHandler : public LocalFileSystemPosix
{
public:
    explicit NoRenameHandler(std::string folder) : m_Folder(std::move(folder)) {}
    // A plain byte comparison of the prefix: the folder "/r/a" claims "/r/a/b/c" and also "/r/ab".
    // Nested folders therefore overlap, and the mount order has to decide between them.
    bool OwnsPath(const char* path) override { return strncmp(path, m_Folder.c_str(), m_Folder.size()) == 0; }
    // Fails with the not-supported code and touches no file, so a move can succeed only by some
    // other route. The counter shows that the rename was really tried.
    bool Move(FileEntry& from, FileEntry&) override
    {
        from.errorCode = kFileSystemErrorNotSupported;
        ++moves;
        return false;
    }
    int moves = 0;

private:
    std::string m_Folder;
};

// Serves the files of a memory tree rooted at the data folder, standing in for the archive handler.
class FakeArchive : public ArchiveMountHandler
{
public:
    explicit FakeArchive(const char* root) : inner(root) {}
    // Only records the path and returns the preset result; no archive is parsed, so the files to
    // serve have to be written into inner by the test.
    bool MountArchive(const char* path, const char*) override
    {
        mounted = path;
        return succeed;
    }
    bool Open(FileEntry& e, FileOpenMode m, uint32_t f) override { return inner.Open(e, m, f); }
    bool ReadAt(FileEntry& e, uint64_t p, uint64_t s, void* b, uint64_t* n) override { return inner.ReadAt(e, p, s, b, n); }
    bool Read(FileEntry& e, uint64_t s, void* b, uint64_t* n) override { return inner.Read(e, s, b, n); }
    bool WriteAt(FileEntry& e, uint64_t p, uint64_t s, const void* d, uint64_t* n) override { return inner.WriteAt(e, p, s, d, n); }
    bool Write(FileEntry& e, uint64_t s, const void* d, uint64_t* n) override { return inner.Write(e, s, d, n); }
    bool Close(FileEntry& e) override { return inner.Close(e); }
    bool Seek(FileEntry& e, int64_t o, FileOrigin w) override { return inner.Seek(e, o, w); }
    uint64_t GetPosition(FileEntry& e) override { return inner.GetPosition(e); }
    bool SetLength(FileEntry& e, uint64_t l) override { return inner.SetLength(e, l); }
    uint64_t GetSize(FileEntry& e) override { return inner.GetSize(e); }
    bool OwnsPath(const char* p) override { return inner.OwnsPath(p); }
    CoreString ToAbsolutePath(const char* p) override { return CoreString(p); }
    bool IsAbsolutePath(const char* p) override { return inner.IsAbsolutePath(p); }
    void AttachEntry(FileEntry& e) override { inner.AttachEntry(e); }
    void ReleaseEntry(FileEntry&) override {}
    const char* GetName() override { return "Archive"; }
    bool IsDirectory(const char* p) override { return inner.IsDirectory(p); }
    // Creating directories, deleting and locking are refused here, while Open and Write are
    // forwarded, which lets a test fill the tree.
    bool CreateDirectory(const char*) override { return false; }
    bool Delete(const char*, bool) override { return false; }
    bool Lock(FileEntry&, FileLockMode) override { return false; }
    bool Enumerate(FileEntry& e, FileEntryInfoArray& o, bool r, int32_t* c, uint32_t f) override { return inner.Enumerate(e, o, r, c, f); }
    bool Exists(const char* p) override { return inner.Exists(p); }

    MemoryFileSystem inner;
    std::string mounted;
    bool succeed = true;
};

// The factory passes the new object on to the code under test, so this pointer is how the test
// reaches it. It does not own the handler, and the test clears it when done.
FakeArchive* s_FakeArchive = nullptr;
ArchiveMountHandler* MakeFakeArchive(const char* mountPath, MemoryLabel label)
{
    s_FakeArchive = OrvixNew<FakeArchive>(label, mountPath);
    return s_FakeArchive;
}

// Returns at most 64 bytes, so it suits short contents only. The marker text keeps a failed open
// distinct from an empty file, which gives an empty string.
std::string ReadThrough(const std::string& path)
{
    FileAccessor r;
    if (!r.Open(path.c_str(), kFileOpenRead))
        return "<unreadable>";
    char buffer[64];
    uint64_t n = 0;
    r.Read(sizeof(buffer), buffer, &n);
    return std::string(buffer, n);
}

// Sorted so that comparisons don't depend on the order in which handlers list their entries.
std::vector<std::string> Names(const FileEntryInfoArray& items)
{
    std::vector<std::string> names;
    for (const FileEntryInfo& i : items)
        names.push_back(i.path);
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST_F(FileSystemTest, MountedHandlersAreAskedLastFirstAndRootServesTheRest)
{
    NoRenameHandler a(m_Root + "/a");
    NoRenameHandler b(m_Root + "/a/b");
    EXPECT_TRUE(FileSystemMountHandler(&a));
    EXPECT_TRUE(FileSystemMountHandler(&b));
    EXPECT_FALSE(FileSystemMountHandler(&a)) << "mounted twice";
    EXPECT_FALSE(FileSystemMountHandler(nullptr));

    // Both folders are prefixes of this path; b wins because it was mounted later.
    EXPECT_EQ(FileSystemFindHandler(Path("a/b/c").c_str()), &b);
    EXPECT_EQ(FileSystemFindHandler(Path("a/x").c_str()), &a);
    EXPECT_EQ(FileSystemFindHandler("/elsewhere"), FileSystemGetLocalHandler());
    // The constructor alone resolves the owner, with no open needed.
    FileEntry entry(Path("a/x").c_str());
    EXPECT_EQ(entry.owningHandler, &a);

    EXPECT_TRUE(FileSystemUnmountHandler(&b));
    EXPECT_FALSE(FileSystemUnmountHandler(&b));
    // With b gone the same path falls to a, the next handler whose prefix fits.
    EXPECT_EQ(FileSystemFindHandler(Path("a/b/c").c_str()), &a);
    EXPECT_TRUE(FileSystemUnmountHandler(&a));
}

TEST_F(FileSystemTest, MissingPlayerDataArchiveKeepsTheLocalRoot)
{
    ConsoleCapture capture;
    std::string archive = Path("data.orvix3d");
    EXPECT_FALSE(FileSystemMountPlayerDataArchive(CoreString(m_Root.c_str()), CoreString(archive.c_str())));
    // Has to stop the test on failure, because the next line indexes the first captured line.
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].text, "Player data archive not found at `" + archive + "`, using local filesystem\n");
    EXPECT_EQ(FileSystemGetRootHandler(), FileSystemGetLocalHandler());
}

TEST_F(FileSystemTest, PlayerDataArchiveIsAskedBeforeTheLocalFolder)
{
    // The file must exist, or mounting ends with the not-found message. Its bytes don't matter,
    // since the fake never reads them.
    WriteFile("data.orvix3d", "stand-in");
    WriteFile("both", "local");
    WriteFile("onlylocal", "local only");
    FileSystemSetArchiveHandlerFactory(MakeFakeArchive);
    ConsoleCapture capture;
    ASSERT_TRUE(FileSystemMountPlayerDataArchive(CoreString(m_Root.c_str()), CoreString(Path("data.orvix3d").c_str())));
    ASSERT_NE(s_FakeArchive, nullptr);
    EXPECT_EQ(s_FakeArchive->mounted, Path("data.orvix3d"));
    {
        // Goes straight to the fake's own tree under the same path as the local file "both", so
        // the content read later shows which handler answered. The 7 written bytes are the word
        // without its terminating zero.
        FileEntry inArchive(Path("both").c_str());
        ASSERT_TRUE(s_FakeArchive->inner.Open(inArchive, kFileOpenWrite, 0));
        uint64_t n = 0;
        s_FakeArchive->inner.Write(inArchive, 7, "archive", &n);
        s_FakeArchive->inner.Close(inArchive);
    }
    // The root is now a chain: "both" comes from the archive, while "onlylocal" is missing there
    // and falls through to the disk.
    EXPECT_STREQ(FileSystemGetRootHandler()->GetName(), "Chain");
    EXPECT_EQ(ReadThrough(Path("both")), "archive");
    EXPECT_EQ(ReadThrough(Path("onlylocal")), "local only");
    EXPECT_TRUE(capture.Lines().empty()) << capture.Text();

    // A failing mount reports itself; the chain stays in place.
    s_FakeArchive->succeed = false;
    EXPECT_FALSE(FileSystemMountPlayerDataArchive(CoreString(m_Root.c_str()), CoreString(Path("data.orvix3d").c_str())));
    // Nothing was logged before this point, as checked above, so the whole captured text must be
    // this one message.
    EXPECT_EQ(capture.Text(), "Failed to install Player data archive: " + Path("data.orvix3d") + "!");
    // Resets the global factory so that later tests don't build a fake archive.
    FileSystemSetArchiveHandlerFactory(nullptr);
    s_FakeArchive = nullptr;
}

TEST_F(FileSystemTest, EntryPathsTurnBackslashesAndRefuseOverlongPaths)
{
    // In the source each double backslash is one character, so the path handed in has two
    // backslashes, and both come out as slashes.
    FileEntry entry("/a\\b\\c");
    EXPECT_STREQ(entry.path, "/a/b/c");
    EXPECT_EQ(entry.owningHandler, FileSystemGetLocalHandler());

    ConsoleCapture capture;
    std::string exact(kFileEntryMaxPathLength, 'x');
    // One slash plus all but one of the x characters gives exactly the maximum length, the longest
    // path that must still be served.
    FileEntry fits(("/" + exact.substr(1)).c_str());
    EXPECT_EQ(strlen(fits.path), kFileEntryMaxPathLength);
    EXPECT_NE(fits.owningHandler, nullptr);
    EXPECT_TRUE(capture.Lines().empty());

    // A cut path would name another file: the entry is kept but nobody serves it.
    std::string longer = "/" + std::string(kFileEntryPathSize + 10, 'y');
    FileEntry cut(longer.c_str());
    EXPECT_EQ(strlen(cut.path), kFileEntryMaxPathLength);
    EXPECT_EQ(cut.owningHandler, nullptr);
    EXPECT_EQ(cut.errorCode, kFileSystemErrorFailed);
    // An entry without a handler must answer false rather than reach through the null pointer.
    EXPECT_FALSE(FileEntryExists(cut));
    // One line in total: the constructor reported the cut, and the existence query added nothing.
    EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST_F(FileSystemTest, AccessorCloseIsIdempotent)
{
    FileAccessor never;
    // Closing an accessor that was never opened also counts as success, so clean-up code need not
    // track whether the open happened.
    EXPECT_TRUE(never.Close());

    WriteFile("f", "abc");
    FileAccessor a;
    ASSERT_TRUE(a.Open(Path("f").c_str(), kFileOpenRead));
    EXPECT_TRUE(a.Close());
    EXPECT_TRUE(a.Close());
}

TEST_F(FileSystemTest, CopyStreamsAcrossHandlersAndKeepsExistingFiles)
{
    // Source tree in memory, target partly present on disk.
    MemoryFileSystem* memory = FileSystemAcquireMemoryFileSystem();
    ASSERT_NE(memory, nullptr);
    {
        FileEntry dir("mem:/src");
        // Parents are made before their children, and both directories before the files inside
        // them.
        ASSERT_TRUE(FileEntryCreateDirectory(dir));
        FileEntry sub("mem:/src/sub");
        ASSERT_TRUE(FileEntryCreateDirectory(sub));
        for (const char* name : {"mem:/src/one", "mem:/src/sub/two", "mem:/src/empty"})
        {
            FileAccessor w;
            ASSERT_TRUE(w.Open(name, kFileOpenWrite));
            // Character 9 is the first one after "mem:/src/", so "one" is filled with 'o' and
            // "sub/two" with 's'. Different fill bytes would show if contents were mixed up.
            std::string bytes = strstr(name, "empty") ? "" : std::string(70000, name[9]);
            uint64_t written = 0;
            // The empty file is opened and closed without a write, and it still has to appear in
            // the copy.
            if (!bytes.empty())
            {
                ASSERT_TRUE(w.Write(bytes.size(), bytes.data(), &written));
            }
            w.Close();
        }
    }
    MakeDir("dst");
    // Put there before the copy and different from the source's content, so a replaced file would
    // be noticed.
    WriteFile("dst/one", "kept");

    FileEntry from("mem:/src");
    FileEntry to(Path("dst").c_str());
    // Skipping a file that already exists still counts as success for the whole tree.
    EXPECT_TRUE(FileEntryCopy(from, to, kFileCopyKeepExisting));
    EXPECT_EQ(ReadFile("dst/one"), "kept");
    EXPECT_EQ(ReadFile("dst/sub/two"), std::string(70000, 's'));
    EXPECT_EQ(ReadFile("dst/empty"), "");

    // Without option 4 the existing file is replaced.
    FileEntry oneFrom("mem:/src/one");
    FileEntry oneTo(Path("dst/one").c_str());
    EXPECT_TRUE(FileEntryCopy(oneFrom, oneTo, 0));
    EXPECT_EQ(ReadFile("dst/one"), std::string(70000, 'o'));
    FileSystemReleaseMemoryFileSystem();
}

TEST_F(FileSystemTest, MoveFallsBackToCopyWhenTheHandlerCannotRename)
{
    MakeDir("nr");
    WriteFile("nr/a", "payload");
    NoRenameHandler handler(m_Root + "/nr");
    ASSERT_TRUE(FileSystemMountHandler(&handler));
    {
        // Built while the handler is mounted, so both entries belong to it and the move meets its
        // refusing Move. The scope ends their use before the handler is unmounted.
        FileEntry from(Path("nr/a").c_str());
        FileEntry to(Path("nr/b").c_str());
        EXPECT_TRUE(FileEntryMoveWithBackup(from, to, 0));
    }
    // At least one attempt is required; the exact number is left open.
    EXPECT_GE(handler.moves, 1);
    EXPECT_FALSE(Exists("nr/a"));
    EXPECT_EQ(ReadFile("nr/b"), "payload");
    FileSystemUnmountHandler(&handler);

    // Within the local handler the rename itself does it.
    FileEntry from(Path("nr/b").c_str());
    FileEntry to(Path("c").c_str());
    EXPECT_TRUE(FileEntryMoveWithBackup(from, to, 0));
    EXPECT_EQ(ReadFile("c"), "payload");
}

TEST_F(FileSystemTest, MoveDirectoryAcrossHandlersLeavesNoTemporary)
{
    FileSystemAcquireMemoryFileSystem();
    MakeDir("tree");
    MakeDir("tree/inner");
    WriteFile("tree/inner/x", "x-bytes");
    {
        FileEntry from(Path("tree").c_str());
        // Source and target belong to different handlers, so no single rename can do this and the
        // tree has to be carried over file by file.
        FileEntry to("mem:/moved");
        EXPECT_TRUE(FileEntryMoveWithBackup(from, to, 0));
    }
    EXPECT_FALSE(Exists("tree"));
    // The name a temporary copy of the source would have; neither it nor the source may remain.
    EXPECT_FALSE(Exists("tree.tmp"));
    FileAccessor r;
    ASSERT_TRUE(r.Open("mem:/moved/inner/x", kFileOpenRead));
    char buffer[16] = {};
    uint64_t n = 0;
    EXPECT_TRUE(r.Read(sizeof(buffer), buffer, &n));
    EXPECT_EQ(std::string(buffer, n), "x-bytes");
    r.Close();
    FileSystemReleaseMemoryFileSystem();
}

TEST_F(FileSystemTest, MoveWithBackupRestoresOrDeletesTheBackup)
{
    FileSystemAcquireMemoryFileSystem();
    WriteFile("target", "old");
    {
        FileAccessor w;
        // The inner scope ends the accessor before its file becomes the source of a move.
        ASSERT_TRUE(w.Open("mem:/new", kFileOpenWrite));
        uint64_t n = 0;
        ASSERT_TRUE(w.Write(3, "new", &n));
    }
    ConsoleCapture capture;
    // Success: the target is replaced and its backup deleted.
    {
        FileEntry from("mem:/new");
        FileEntry to(Path("target").c_str());
        EXPECT_TRUE(FileEntryMoveWithBackup(from, to, kFileCopyBackupTarget));
        // The source entry can still be queried after the move and must now report that its file
        // is gone.
        EXPECT_FALSE(FileEntryExists(from));
    }
    EXPECT_EQ(ReadFile("target"), "new");
    EXPECT_FALSE(Exists("target.bak"));

    // Besides showing that success is silent, this makes the single line counted further down
    // belong to the failing move.
    EXPECT_TRUE(capture.Lines().empty()) << capture.Text();

    // Failure (the source is missing): the target comes back from its backup without a roll-back error;
    // the clean-up of the copy's target, which the failed copy never made, cannot delete it and says so.
    {
        FileEntry from("mem:/never");
        FileEntry to(Path("target").c_str());
        EXPECT_FALSE(FileEntryMoveWithBackup(from, to, kFileCopyBackupTarget));
    }
    // "new" is what the first move left here, so the failed move has put back the latest content
    // and not the older "old".
    EXPECT_EQ(ReadFile("target"), "new");
    EXPECT_FALSE(Exists("target.bak"));
    ASSERT_EQ(capture.Lines().size(), 1u) << capture.Text();
    EXPECT_NE(capture.Text().find("Unable to cleanup copied data after failed file move operation from 'mem:/never' to '" + Path("target") + "'."),
        std::string::npos)
        << capture.Text();
    FileSystemReleaseMemoryFileSystem();
}

TEST_F(FileSystemTest, MemoryFileSystemIsMountedWhileItHasUsers)
{
    // Before the first user arrives, the prefix means nothing special and the path goes to the
    // local handler.
    EXPECT_EQ(FileSystemFindHandler("mem:/x"), FileSystemGetLocalHandler());
    MemoryFileSystem* m = FileSystemAcquireMemoryFileSystem();
    // A second user: the single release that follows must leave the file system mounted, and only
    // the next one removes it.
    FileSystemAcquireMemoryFileSystem();
    FileSystemReleaseMemoryFileSystem();
    EXPECT_EQ(FileSystemFindHandler("mem:/x"), m);
    FileSystemReleaseMemoryFileSystem();
    EXPECT_EQ(FileSystemFindHandler("mem:/x"), FileSystemGetLocalHandler());
}

TEST_F(FileSystemTest, ChainAsksEveryHandler)
{
    MakeDir("d");
    WriteFile("d/disk", "1");
    // A memory file system rooted at the same folder stands in for a second handler of the same tree. Its
    // root is spelled relative to the working directory: a memory root must not begin with '/', which
    // standardising drops from the paths it makes directories at.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    std::string root;
    // Adds one "../" for each folder of the working directory: "/w/x" gives "../../", and "/"
    // alone gives nothing because no character follows its slash. A root of "/tmp/t" then becomes
    // "../../tmp/t".
    for (const char* c = cwd; *c; ++c)
        if (*c == '/' && c[1] != 0)
            root += "../";
    root += m_Root.substr(1);
    auto At = [&](const char* name) { return root + "/" + name; };
    MemoryFileSystem overlay(root.c_str());
    // The folder now exists in both handlers, each with one file the other lacks, so a complete
    // listing needs both.
    EXPECT_TRUE(overlay.CreateDirectory(At("d").c_str()));
    overlay.CreateFile(At("d/memory").c_str());

    HandlerChain chain;
    // Pushed first, so the local handler is the one expected to open the file below.
    chain.Push(FileSystemGetLocalHandler());
    chain.Push(&overlay);
    FileEntry dir(At("d").c_str());
    FileEntryInfoArray items;
    EXPECT_TRUE(chain.Enumerate(dir, items, false, nullptr, 0));
    EXPECT_EQ(Names(items), (std::vector<std::string>{At("d/disk"), At("d/memory")}));

    // Size queries go to the first handler that has the path; opens to the first that succeeds.
    FileEntry disk(At("d/disk").c_str());
    EXPECT_EQ(chain.GetSize(disk), 1u);
    EXPECT_TRUE(chain.Exists(At("d/memory").c_str()));
    EXPECT_FALSE(chain.Exists(At("d/none").c_str()));
    EXPECT_TRUE(chain.Open(disk, kFileOpenRead, 0));
    // The entry remembers which handler opened it, and the close has to go to that same handler.
    EXPECT_EQ(disk.accessingHandler, FileSystemGetLocalHandler());
    disk.accessingHandler->Close(disk);
}

TEST_F(FileSystemTest, ConcurrentHandlerSearchAndMounting)
{
    NoRenameHandler handler(m_Root + "/t");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            std::string p = m_Root + "/t/x";
            // Readers search without pause while the main thread changes the handler list, so
            // lookups overlap with mounting and unmounting.
            while (!stop.load())
                if (FileSystemFindHandler(p.c_str()) == &handler)
                    ++found;
        });
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_TRUE(FileSystemMountHandler(&handler));
        ASSERT_TRUE(FileSystemUnmountHandler(&handler));
    }
    // The readers must finish before the handler goes out of scope, since they may still be
    // searching for it.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(FileSystemFindHandler((m_Root + "/t/x").c_str()), FileSystemGetLocalHandler());
}

// Uses no fixture, because the filter looks only at the path text and the two flags set below, not
// at files on disk.
TEST(FileEntryInfo, FiltersDropByKindAndName)
{
    struct Case
    {
        const char* path;
        bool directory;
        uint32_t filter;
        // True means the entry is to be left out of the listing, which is also the sense of the
        // function's result.
        bool dropped;
    } cases[] = {
        {"/a/.hidden", false, kEnumerateSkipHiddenFiles, true},
        {"/a/.hidden", true, kEnumerateSkipHiddenFiles, false},
        {"/a/.hidden", true, kEnumerateSkipHiddenDirectories, true},
        {"/a/plain", false, kEnumerateSkipVisibleFiles, true},
        {"/a/plain", true, kEnumerateSkipVisibleDirectories, true},
        {"/a/.dot", false, kEnumerateSkipDotCvsAndBackups, true},
        {"/a/CVS", true, kEnumerateSkipDotCvsAndBackups, true},
        {"/a/file~", false, kEnumerateSkipDotCvsAndBackups, true},
        {"/a/file", false, kEnumerateSkipDotCvsAndBackups, false},
        {"/a/x.TMP", false, kEnumerateSkipTmpFiles, true},
        {"/a/y.tmp", true, kEnumerateSkipTmpFiles, false},
        {"/a/.anything", false, 0, false},
    };
    for (const Case& c : cases)
    {
        FileEntryInfoArray items;
        // The reference points into the array, so each case uses a fresh array and appends only
        // once.
        FileEntryInfo& info = FileEntryInfoAppend(items, c.path, strlen(c.path));
        info.isDirectory = c.directory;
        // Takes the character after the last slash: '.' for "/a/.hidden", 'p' for "/a/plain". Each
        // case path needs a slash, or strrchr would return null.
        info.isHidden = strrchr(c.path, '/')[1] == '.';
        EXPECT_EQ(FileEntryInfoMatchesFilter(info, c.filter), c.dropped) << c.path << " " << c.filter;
    }
}
