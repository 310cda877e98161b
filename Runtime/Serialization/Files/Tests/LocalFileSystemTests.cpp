/*
 * Exercises the local POSIX handler and its device variant on real files, mostly in the fixture's
 * folder. Tests reach the handlers through a FileAccessor or FileEntry, through the registered
 * handler that Local returns, or through an object made on the stack. Plain system calls such as
 * flock, symlink and setxattr set up a state or check a result from outside. The current
 * directory, the platform folders and HOME are shared by the whole process, so a test that depends
 * on one sets or reads it first.
 */
#include "Runtime/Serialization/Files/LocalFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/file.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"

namespace
{
// The cast is unchecked: the file system must be running, and its local handler must be a
// LocalFileSystemPosix or derive from it.
LocalFileSystemPosix& Local() { return *static_cast<LocalFileSystemPosix*>(FileSystemGetLocalHandler()); }

std::vector<std::string> LeafNames(const FileEntryInfoArray& items)
{
    std::vector<std::string> names;
    // Each path must contain a slash, because strrchr returns null when it finds none.
    for (const FileEntryInfo& i : items)
        names.push_back(strrchr(i.path, '/') + 1);
    // The order in which a directory yields its entries is unspecified, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(LocalFileSystem, ErrnoMapsToEntryCodes)
{
    // Both permission errors share one code, and errors without a code of their own, such as EIO
    // and ENOSPC, fall back to the general failure.
    struct Case
    {
        int error;
        FileSystemError code;
    } cases[] = {{0, kFileSystemErrorNone}, {EPERM, kFileSystemErrorAccessDenied}, {EACCES, kFileSystemErrorAccessDenied},
        {ENOENT, kFileSystemErrorNotFound}, {EXDEV, kFileSystemErrorCrossDevice}, {EIO, kFileSystemErrorFailed},
        {ENOSPC, kFileSystemErrorFailed}};
    for (const Case& c : cases)
        EXPECT_EQ(FileSystemErrorFromErrno(c.error), c.code) << c.error;
}

TEST_F(FileSystemTest, OpenModesReadsAndSeeks)
{
    FileAccessor missing;
    EXPECT_FALSE(missing.Open(Path("none").c_str(), kFileOpenRead));
    // A failed open still records the reason and the handler that was tried, so a caller can read
    // both afterwards.
    EXPECT_EQ(missing.GetEntry().errorCode, kFileSystemErrorNotFound);
    EXPECT_EQ(missing.GetEntry().accessingHandler, FileSystemGetLocalHandler());

    FileAccessor rw;
    ASSERT_TRUE(rw.Open(Path("created").c_str(), kFileOpenReadWrite)) << "read-write creates a missing file";
    uint64_t n = 0;
    ASSERT_TRUE(rw.Write(10, "0123456789", &n));
    EXPECT_EQ(n, 10u);
    rw.Close();

    FileAccessor append;
    ASSERT_TRUE(append.Open(Path("created").c_str(), kFileOpenAppend));
    // Append mode starts at the end, here after the ten bytes just written.
    EXPECT_EQ(append.GetPosition(), 10u);
    append.Close();

    FileAccessor r;
    ASSERT_TRUE(r.Open(Path("created").c_str(), kFileOpenRead));
    char buffer[16];
    // The seeks build on each other in a 10-byte file. From the end the offset is added, so -4
    // gives 6; the unknown origin 7 counts as the beginning and gives 3; 2 from there gives 5; the
    // last one starts over and gives 1.
    struct Seek
    {
        int64_t offset;
        int32_t origin;
        uint64_t position;
    } seeks[] = {{-4, kFileOriginEnd, 6}, {3, 7, 3}, {2, kFileOriginCurrent, 5}, {1, kFileOriginBegin, 1}};
    for (const Seek& s : seeks)
    {
        EXPECT_TRUE(r.Seek(s.offset, static_cast<FileOrigin>(s.origin)));
        EXPECT_EQ(r.GetPosition(), s.position) << s.origin;
    }
    EXPECT_TRUE(r.Seek(0, kFileOriginEnd));
    // Read reports the end of the file as false with no error code, which tells it apart from a
    // real failure. ReadAt at the same place returns true with a count of 0, so its callers have
    // to look at the count.
    EXPECT_FALSE(r.Read(1, buffer, &n)) << "reading at the end";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r.GetEntry().errorCode, kFileSystemErrorNone);
    EXPECT_TRUE(r.ReadAt(10, 4, buffer, &n));
    EXPECT_EQ(n, 0u);
    // Four bytes are asked for at offset 8 but two remain, so the text is built from the returned
    // count.
    EXPECT_TRUE(r.ReadAt(8, 4, buffer, &n));
    EXPECT_EQ(std::string(buffer, n), "89");
    // An unsupported mode is refused with the general code even though the path exists.
    EXPECT_FALSE(r.Open(Path("created").c_str(), static_cast<FileOpenMode>(5)));
    EXPECT_EQ(r.GetEntry().errorCode, kFileSystemErrorFailed);
}

TEST_F(FileSystemTest, PathQueries)
{
    // Both kinds of slash separate names, and a trailing one leaves an empty name.
    struct Name
    {
        const char* path;
        const char* name;
    } names[] = {{"/a/b", "b"}, {"a\\b", "b"}, {"plain", "plain"}, {"/a/b/", ""}};
    for (const Name& c : names)
        EXPECT_STREQ(Local().GetFileName(c.path), c.name) << c.path;

    // Trailing slashes are skipped before the last part is cut off, so "/a/b//" gives "/a". A
    // parent can be empty and still count as success, as for "/a", while "/" and a bare name fail
    // and leave the output as it was.
    struct Parent
    {
        const char* path;
        bool ok;
        const char* parent;
    } parents[] = {{"/a/b//", true, "/a"}, {"/", false, ""}, {"/a", true, ""}, {"a\\b", true, "a"}, {"name", false, ""}};
    for (const Parent& c : parents)
    {
        CoreString out("untouched");
        EXPECT_EQ(Local().GetParentDirectory(c.path, out), c.ok) << c.path;
        EXPECT_STREQ(out.c_str(), c.ok ? c.parent : "untouched") << c.path;
    }

    // The test creates no such folder: relative names are resolved by joining text, without a look
    // at the disk.
    FileSystemSetCurrentDirectory("/work/dir");
    const char* home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(std::string(Local().ToAbsolutePath("~").c_str()), std::string(home));
    EXPECT_EQ(std::string(Local().ToAbsolutePath("~/x").c_str()), std::string(home) + "/x");
    EXPECT_STREQ(Local().ToAbsolutePath("rel/name").c_str(), "/work/dir/rel/name");
    EXPECT_STREQ(FileSystemToAbsolutePath("/abs").c_str(), "/abs");
    EXPECT_STREQ(FileSystemToAbsolutePath("rel").c_str(), "/work/dir/rel");
}

TEST_F(FileSystemTest, DeleteRemovesLinksNotTheirTargets)
{
    MakeDir("target");
    WriteFile("target/keep", "k");
    ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
    // A recursive delete that followed the link would empty the target, so the file inside is
    // checked afterwards.
    EXPECT_TRUE(DeletePathEntry(Path("link").c_str(), true));
    EXPECT_FALSE(Exists("link"));
    EXPECT_EQ(ReadFile("target/keep"), "k");

    MakeDir("target/sub");
    WriteFile("target/sub/deep", "d");
    EXPECT_FALSE(DeletePathEntry(Path("target").c_str(), false)) << "not empty";
    EXPECT_TRUE(DeletePathEntry(Path("target").c_str(), true));
    EXPECT_FALSE(Exists("target"));
}

TEST_F(FileSystemTest, LocksNeverWait)
{
    WriteFile("locked", "x");
    // flock ties a lock to the open file description, so a second open in the same process
    // competes just as another process would.
    int other = open(Path("locked").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);

    FileEntry entry(Path("locked").c_str());
    // The exclusive lock held through the other descriptor makes this fail at once; a blocking
    // call would hang the test.
    EXPECT_FALSE(FileEntryLock(entry, kFileLockExclusive, nullptr));
    EXPECT_EQ(entry.nativeHandle, nullptr) << "the stream is closed again";
    EXPECT_TRUE(FileEntryIsInUse(entry));

    flock(other, LOCK_UN);
    close(other);
    EXPECT_FALSE(FileEntryIsInUse(entry));
    // A lock lasts as long as its stream stays open, so success keeps the stream in the entry, and
    // release closes it and sets the handle back to null.
    EXPECT_TRUE(FileEntryLock(entry, kFileLockExclusive, nullptr));
    EXPECT_NE(entry.nativeHandle, nullptr);
    EXPECT_TRUE(FileEntryLock(entry, kFileLockRelease, nullptr));
    EXPECT_EQ(entry.nativeHandle, nullptr);

    // With an accessor, the accessor holds the lock's stream; closing it lets others lock again.
    {
        FileAccessor holder;
        EXPECT_TRUE(FileEntryLock(entry, kFileLockExclusive, &holder));
        EXPECT_EQ(entry.nativeHandle, nullptr);
        EXPECT_NE(holder.GetEntry().nativeHandle, nullptr);
        int probe = open(Path("locked").c_str(), O_RDONLY);
        // LOCK_NB makes the probe fail at once while the accessor holds the lock, where a plain
        // LOCK_EX would wait forever.
        EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
        close(probe);
        MakeDir("busy");
        WriteFile("busy/inner", "");
        // A directory is not reported as in use merely because it has content.
        FileEntry dir(Path("busy").c_str());
        EXPECT_FALSE(FileEntryIsInUse(dir));
        holder.Close();
    }
    EXPECT_FALSE(FileEntryIsInUse(entry));

    // Locking a missing file creates it.
    FileEntry fresh(Path("fresh").c_str());
    EXPECT_TRUE(FileEntryLock(fresh, kFileLockShared, nullptr));
    EXPECT_TRUE(Exists("fresh"));
    EXPECT_TRUE(FileEntryLock(fresh, kFileLockRelease, nullptr));
}

TEST_F(FileSystemTest, EnumerateAppliesFiltersAndRecursion)
{
    MakeDir("e");
    MakeDir("e/sub");
    MakeDir("e/y.tmp");
    for (const char* name : {"e/.dot", "e/CVS", "e/back~", "e/x.TMP", "e/keep", "e/sub/inner"})
        WriteFile(name, "");
    FileEntry dir(Path("e").c_str());

    FileEntryInfoArray all;
    EXPECT_TRUE(Local().Enumerate(dir, all, false, nullptr, 0));
    // Even without flags the entries . and .. are left out, and without recursion inner does not
    // appear.
    EXPECT_EQ(LeafNames(all), (std::vector<std::string>{".dot", "CVS", "back~", "keep", "sub", "x.TMP", "y.tmp"}));

    FileEntryInfoArray filtered;
    // Together the flags drop .dot, CVS, back~ and x.TMP, the last regardless of case. The folder
    // y.tmp stays because the tmp filter applies to files, and recursion adds inner.
    EXPECT_TRUE(Local().Enumerate(dir, filtered, true, nullptr, kEnumerateSkipDotCvsAndBackups | kEnumerateSkipTmpFiles));
    EXPECT_EQ(LeafNames(filtered), (std::vector<std::string>{"inner", "keep", "sub", "y.tmp"}));
    for (const FileEntryInfo& i : filtered)
    {
        std::string name = strrchr(i.path, '/') + 1;
        EXPECT_EQ(i.isDirectory != 0, name == "sub" || name == "y.tmp") << i.path;
    }

    FileEntry none(Path("missing").c_str());
    FileEntryInfoArray empty;
    // Here a missing directory is a failure, not an empty success.
    EXPECT_FALSE(Local().Enumerate(none, empty, false, nullptr, 0));
}

TEST_F(FileSystemTest, SizesTimesAndModes)
{
    WriteFile("s", "12345");
    FileEntry entry(Path("s").c_str());
    EXPECT_EQ(FileEntrySize(entry), 5u);
    // A file written just now lies after the Unix epoch on the engine's tick scale, while 0 stands
    // for a file that is missing.
    EXPECT_GT(Local().GetLastModified(entry.path), kUnixEpochTicks);
    EXPECT_EQ(Local().GetLastModified(Path("missing").c_str()), 0);
    EXPECT_FALSE(Local().IsReadOnly(entry.path));
    EXPECT_TRUE(Local().SetReadOnly(entry.path, true));
    EXPECT_TRUE(Local().IsReadOnly(entry.path));
    // Write permission is given back before SetLength has to change the file.
    EXPECT_TRUE(Local().SetReadOnly(entry.path, false));
    EXPECT_TRUE(Local().SetLength(entry, 2));
    EXPECT_EQ(ReadFile("s"), "12");
    EXPECT_FALSE(Local().CreateFile(entry.path)) << "exists";
    EXPECT_TRUE(Local().CreateFile(Path("new").c_str()));
    EXPECT_TRUE(Local().SetFlags(entry.path, 1, 1));
}

// Only the two backup bits of the engine's flags reach the device's backup attribute: clearing bit 0 alone
// leaves it as it was, clearing bit 3 removes it, and setting either sets it.
TEST_F(FileSystemTest, DeviceFlagsSetOnlyTheBackupAttribute)
{
    const char* const kAttribute = "user.com.apple.MobileBackup";
    WriteFile("f", "x");
    const std::string file = Path("f");
    const char one = 1;
    // The probe uses the system call directly, so a volume without attributes is told apart from a
    // failure of SetFlags.
    if (setxattr(file.c_str(), kAttribute, &one, 1, 0) != 0 && errno == ENOTSUP)
    {
        GTEST_SKIP() << "the test folder's volume keeps no extended attributes";
    }
    // Mask 1 with value 8 sets the mark although bit 3 is outside the mask, but mask 0 with value
    // 1 sets nothing. Mask 8 with value 0 fails when the attribute is already absent, as there is
    // nothing to remove.
    const struct
    {
        bool before;
        uint32_t mask;
        uint32_t value;
        bool result;
        bool after;
    } cases[] = {
        {false, 0, 1, true, false}, {true, 2, 0, true, true}, {false, 1, 0, true, false}, {true, 1, 0, true, true},
        {false, 1, 1, true, true}, {false, 1, 8, true, true}, {false, 8, 8, true, true}, {true, 8, 0, true, false},
        {true, 9, 0, true, false}, {false, 8, 0, false, false},
    };
    LocalFileSystemiPhone device;
    for (const auto& c : cases)
    {
        // Each row starts without the attribute. The result is ignored because the row before may
        // have left none.
        removexattr(file.c_str(), kAttribute);
        if (c.before)
        {
            ASSERT_EQ(setxattr(file.c_str(), kAttribute, &one, 1, 0), 0);
        }
        EXPECT_EQ(device.SetFlags(file.c_str(), c.mask, c.value), c.result) << c.before << " " << c.mask << " " << c.value;
        char mark = 0;
        // getxattr returns the length of the value, or -1 when the attribute is absent, so 1 means
        // that it exists and is one byte long.
        const bool present = getxattr(file.c_str(), kAttribute, &mark, 1) == 1;
        EXPECT_EQ(present, c.after) << c.before << " " << c.mask << " " << c.value;
        if (present)
        {
            EXPECT_EQ(mark, 1);
        }
    }
}

// A file whose volume keeps no extended attributes stays in the backup: setting or clearing the mark fails.
TEST_F(FileSystemTest, DeviceFlagsFailWhereTheVolumeKeepsNoAttributes)
{
    // On Linux the proc file system is at hand without mounting a special volume, and the probe
    // below skips the test where it does accept the attribute.
    const char* const kFile = "/proc/self/comm";
    const char one = 1;
    if (setxattr(kFile, "user.com.apple.MobileBackup", &one, 1, 0) == 0 || errno != ENOTSUP)
    {
        GTEST_SKIP() << kFile << " keeps extended attributes here";
    }
    LocalFileSystemiPhone device;
    EXPECT_FALSE(device.SetFlags(kFile, 8, 8));
    EXPECT_FALSE(device.SetFlags(kFile, 9, 0));
    EXPECT_TRUE(device.SetFlags(kFile, 1, 0)) << "nothing asked of the volume";
}

TEST_F(FileSystemTest, FolderQueriesFollowThePlatformFolders)
{
    LocalFileSystemiPhone device;
    // The folders are set after the device object exists and it still reports them, so they are
    // looked up on each query. The Data and Managed folders are derived from the first one.
    LocalFileSystemSetPlatformFolders(Path("App.app").c_str(), Path("Library").c_str(), Path("Library/Caches").c_str());
    EXPECT_EQ(std::string(device.GetApplicationContentsPath().c_str()), Path("App.app"));
    EXPECT_EQ(std::string(device.GetDataFolder().c_str()), Path("App.app/Data"));
    EXPECT_EQ(std::string(device.GetManagedFolder().c_str()), Path("App.app/Data/Managed"));
    EXPECT_EQ(std::string(device.GetLibraryFolder().c_str()), Path("Library"));
    EXPECT_EQ(std::string(device.GetCachesFolder().c_str()), Path("Library/Caches"));
    // The folders are global, so they are emptied before the POSIX handler and later tests run.
    LocalFileSystemSetPlatformFolders("", "", "");

    // The POSIX rules: library = user config folder below HOME, made on first use; caches below it.
    std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", m_Root.c_str(), 1);
    LocalFileSystemPosix posix;
    ConsoleCapture capture;
    EXPECT_EQ(std::string(posix.GetLibraryFolder().c_str()), Path(".config/orvix3d"));
    EXPECT_TRUE(Exists(".config/orvix3d"));
    // The whole text is compared, and before the caches query, so exactly one message from the
    // first call is expected.
    EXPECT_EQ(capture.Text(), "Creating user config folder: " + Path(".config/orvix3d") + "\n");
    EXPECT_EQ(std::string(posix.GetCachesFolder().c_str()), Path(".config/orvix3d/Caches"));
    EXPECT_TRUE(Exists(".config/orvix3d/Caches"));
    setenv("HOME", savedHome.c_str(), 1);

    uint64_t bytes = 0;
    EXPECT_TRUE(FileSystemAvailableDiskSpace(m_Root.c_str(), bytes));
    EXPECT_GT(bytes, 0u);
    // Earlier output is dropped so that the match below can come only from the failing query.
    capture.Clear();
    EXPECT_FALSE(FileSystemAvailableDiskSpace(Path("missing/dir").c_str(), bytes));
    EXPECT_NE(capture.Text().find("statvfs failed with errno="), std::string::npos);
}
