/*
 * Checks the download cache against real files in a sandbox: how an entry's record is parsed and
 * written, how names and URLs become folder paths, and what gets deleted for age or for space.
 * Entries are laid down by hand as a folder with a __info record and a __data file; the caching
 * functions then run over them, and the tests compare the disk and the cache's counters. The clock
 * is fixed, so ages come out as exact numbers. Platform folders, clock, manager and installed
 * shell are process-wide state and have to be put back after a test.
 */
#include "Runtime/Objects/Files/CachingManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "Runtime/Foundation/Config/ShellPathServices.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// Above 2147483647, so a time squeezed through a signed 32-bit integer would come back changed.
constexpr int64_t kNow = 4102444800; // 2100-01-01, past what 32 bits hold

class CachingTest : public FileSystemTest
{
protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        // Points the engine at folders inside the test's own directory. CacheDir relies on this,
        // since the cache root is the library folder plus OrvixCache.
        LocalFileSystemSetPlatformFolders(Path("App.app").c_str(), Path("Library").c_str(), Path("Library/Caches").c_str());
        CachingSetCurrentTimeForTests(kNow);
    }
    void TearDown() override
    {
        // Any manager the test made goes first, while the folders and the clock it worked with are
        // still in place.
        CachingManagerResetForTests();
        CachingSetCurrentTimeForTests(0);
        LocalFileSystemSetPlatformFolders("", "", "");
        FileSystemTest::TearDown();
    }
    // No trailing slash for the cache folder itself: CacheDir() ends in Shared, CacheDir("a/old")
    // in Shared/a/old.
    std::string CacheDir(const std::string& rest = "") { return Path("Library/OrvixCache/Shared") + (rest.empty() ? "" : "/" + rest); }
    // An entry folder with a record of the given last use and a data file of `size` bytes.
    void MakeEntry(const std::string& relative, int64_t lastUsed, size_t size)
    {
        const std::string dir = CacheDir(relative);
        // A failed assertion leaves this helper but not the calling test, which carries on without
        // the entry.
        ASSERT_TRUE(CreateDirectoryRecursive(CoreString(dir.c_str())));
        dynamic_array<CoreString> names(kMemTest);
        names.push_back(CoreString("__data"));
        ASSERT_GT(CachingWriteInfoFile(CoreString(dir.c_str()), names, lastUsed), 0u);
        FILE* f = fopen((dir + "/__data").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(std::string(size, 'd').data(), 1, size, f);
        fclose(f);
    }
    // Fills the first word and leaves the rest zero. The lowest byte is printed first, so Hash(1)
    // appears in a path as 01 followed by 30 zeros.
    Hash128Words Hash(uint32_t w) { return Hash128Words{{w, 0, 0, 0}}; }
};
} // namespace

TEST_F(CachingTest, EntryRecordsReadAsWrittenAndRefuseWhatIsIncomplete)
{
    // A record holds a first number, the last use, the count of names and then the names; blank
    // lines and a missing final newline make no difference. A first line of 5 is refused with the
    // time left at 0, while a missing count or too few names is refused with the time already set.
    // A count of 2 with one name fails when names are wanted and passes when they are not.
    const struct
    {
        const char* text;
        bool withNames;
        bool ok;
        int64_t time;
        size_t names;
    } cases[] = {
        {"-1\n1500000000\n1\n__data\n", true, true, 1500000000, 1},
        {"-1\n1500000000\n1\n__data", true, true, 1500000000, 1},
        {"\n-1\n\n1500000000\n1\n\n__data\n\n", true, true, 1500000000, 1},
        {"-1\n4102444800\n1\n__data\n", true, true, kNow, 1},
        {"5\n1500000000\n1\n__data\n", true, false, 0, 0},
        {"-1\n1500000000\n", true, false, 1500000000, 0},
        {"-1\n1500000000\n2\n__data\n", true, false, 1500000000, 0},
        {"-1\n1500000000\n2\n__data\n", false, true, 1500000000, 0},
        {"-1\n1500000000\n2147483647\n__data\n", true, false, 1500000000, 0},
    };
    const std::string dir = Path("entry");
    ASSERT_TRUE(CreateDirectoryRecursive(CoreString(dir.c_str())));
    for (const auto& c : cases)
    {
        WriteFile("entry/__info", c.text);
        int64_t time = 0;
        dynamic_array<CoreString> names(kMemTest);
        // A null list asks for the time without the names, which is why the same text can pass in
        // one row and fail in another.
        EXPECT_EQ(CachingReadEntryInfo(CoreString(dir.c_str()), &time, c.withNames ? &names : nullptr), c.ok) << c.text;
        EXPECT_EQ(time, c.time) << c.text;
        // After a refused read the list is not looked at, so callers should not count on what it
        // holds then.
        if (c.ok && c.withNames)
        {
            ASSERT_EQ(names.size(), c.names);
            EXPECT_STREQ(names[0].c_str(), "__data");
        }
    }
    // Last-used times go out as 64-bit decimals.
    dynamic_array<CoreString> names(kMemTest);
    names.push_back(CoreString("__data"));
    ASSERT_GT(CachingWriteInfoFileNow(CoreString(dir.c_str()), names), 0u);
    EXPECT_EQ(ReadFile("entry/__info"), "-1\n4102444800\n1\n__data\n");
}

TEST_F(CachingTest, EntryPathsComeFromPlainNamesOnly)
{
    // Bytes come out lowest first: 0x04030201 prints as 01020304, and the three zero words add 24
    // zeros.
    const Hash128Words hash = Hash(0x04030201);
    EXPECT_STREQ(CachingEntryRelativePath(CoreString("http://host/dir/level.bundle?v=3"), CoreString(), hash).c_str(),
        "level/01020304000000000000000000000000");
    // Backslashes part a URL as slashes do here, so the folder is x and not a name that holds win.
    EXPECT_STREQ(CachingEntryRelativePath(CoreString("http://host\\win\\x.bundle"), CoreString(), hash).c_str(),
        "x/01020304000000000000000000000000");
    // Two versions under one name need different folders, or the second would land on the first.
    EXPECT_STRNE(CachingEntryRelativePath(CoreString(), CoreString("same"), Hash(1)).c_str(),
        CachingEntryRelativePath(CoreString(), CoreString("same"), Hash(2)).c_str());
    // A name may name folders inside the cache.
    EXPECT_STREQ(CachingEntryRelativePath(CoreString(), CoreString("group/level.bundle"), hash).c_str(),
        "group/level/01020304000000000000000000000000");
    // A cache name that could lead out of the cache, or is all extension and leaves no folder name, is
    // refused, and nothing is looked up with it.
    for (const char* name : {"../escape", "a/../b", "a\\b", "/etc/passwd", "a//b", "..", ".", ".bundle"})
    {
        // A new capture for each name, so the single message counted belongs to that name.
        LogCapture log;
        EXPECT_TRUE(CachingEntryRelativePath(CoreString(), CoreString(name), hash).empty()) << name;
        EXPECT_EQ(log.Count(), 1u) << name;
    }
    // This check takes a finished relative path. A parent step, a leading slash, a backslash
    // before a parent step, an empty last part or an empty path is enough to fail it.
    for (const char* relative : {"../x/0000", "a/../b", "/abs/x", "a\\..\\b/x", "a/", ""})
        EXPECT_FALSE(CachingEntryPathIsSafe(CoreString(relative))) << relative;
    for (const char* relative : {"level/01020304000000000000000000000000", "a/b/c", "legacy"})
        EXPECT_TRUE(CachingEntryPathIsSafe(CoreString(relative))) << relative;
    // Legacy names: the digest of the URL's last '/' component without its query, then the hash digits
    // unless the hash is all zero.
    const struct
    {
        const char* url;
        Hash128Words hash;
        const char* digest;
    } legacy[] = {
        {"http://h/a.bundle?x", Hash128Words{{0, 0, 0, 0}}, "1bf000f1e37ebdc4da287fef4f8ee6eda0f0cc57"},
        {"http://h/a.bundle", hash, "c88cadb2db55c600e7424274ca7e1f0667085635"},
        {"http://host/win\\x.bundle", Hash128Words{{0, 0, 0, 0}}, "d2deffa95fab6b9038b828b6493624044d5d3a9a"},
    };
    // The third URL keeps win\x.bundle whole as its last component, because a backslash does not
    // separate here, unlike in the entry paths above.
    for (const auto& c : legacy)
        EXPECT_STREQ(CachingLegacyEntryName(CoreString(c.url), c.hash).c_str(), c.digest) << c.url;
}

// A shell that answers from its own folders and records what the engine asks of it.
namespace fake_shell
{
std::string root;
// At namespace scope because the lambdas below capture nothing. A pointer they hand out is good
// until its string is next assigned.
std::string bundle, documents, library, caches;
std::vector<std::pair<std::string, bool>> backupCalls;
// The digest answer is built from the length alone, so hashing the 8 characters of a.bundle gives
// shell-digest-8.
const ShellPathServices kServices = {
    [] { return bundle.c_str(); },
    [] { return documents.c_str(); },
    [] { return library.c_str(); },
    [] { return caches.c_str(); },
    [](const char* path, bool exclude) {
        // Calls are kept in order, so a missing, extra or swapped one shows.
        backupCalls.emplace_back(path, exclude);
        return true;
    },
    [](const void*, size_t length) { return CoreString(("shell-digest-" + std::to_string(length)).c_str()); },
};
} // namespace fake_shell

TEST_F(CachingTest, WhileAShellIsInstalledTheFileCodeAsksItForFoldersDigestsAndTheBackupSwitch)
{
    fake_shell::bundle = Path("shell/App.app");
    fake_shell::documents = Path("shell/Documents");
    fake_shell::library = Path("shell/Library");
    fake_shell::caches = Path("shell/Library/Caches");
    // The list outlives the test, so calls from a repeated run would otherwise still be in it.
    fake_shell::backupCalls.clear();
    WriteFile("f", "x");
    SetShellPathServices(&fake_shell::kServices);
    // Takes the shell out even when an assertion returns early; later tests would otherwise get
    // its folders. After the explicit removal below, the destructor just sets null again.
    struct Uninstall
    {
        ~Uninstall() { SetShellPathServices(nullptr); }
    } uninstall;

    LocalFileSystemHandler* local = FileSystemGetLocalHandler();
    ASSERT_NE(local, nullptr);
    // The answers are taken as the table is built, while the shell is installed.
    const struct
    {
        CoreString answer;
        std::string expected;
    } folders[] = {
        {local->GetApplicationContentsPath(), fake_shell::bundle},
        {local->GetLibraryFolder(), fake_shell::library},
        {local->GetCachesFolder(), fake_shell::caches},
        {GetCachingRoot(), fake_shell::library + "/OrvixCache"},
        {EngineDocumentsPath(), fake_shell::documents},
        {EngineCachesPath(), fake_shell::caches},
    };
    for (const auto& f : folders)
        EXPECT_EQ(std::string(f.answer.c_str()), f.expected);

    // Only the backup bits reach the shell's switch; clearing bit 0 alone leaves the file as it is.
    const CoreString file(Path("f").c_str());
    // 9 is bits 0 and 3. Setting both gives one call with true, clearing bit 0 gives none, and
    // clearing bit 3 gives one with false: three flag changes, two recorded calls.
    EXPECT_TRUE(PathSetFlags(file, 9, 9));
    EXPECT_TRUE(PathSetFlags(file, 1, 0));
    EXPECT_TRUE(PathSetFlags(file, 8, 0));
    const std::vector<std::pair<std::string, bool>> expectedCalls = {{Path("f"), true}, {Path("f"), false}};
    EXPECT_EQ(fake_shell::backupCalls, expectedCalls);

    // 8 is the length of a.bundle, so the shell was handed the URL's last component and not the
    // whole URL.
    EXPECT_STREQ(CachingLegacyEntryName(CoreString("http://h/a.bundle"), Hash128Words{{0, 0, 0, 0}}).c_str(), "shell-digest-8");

    // Gone with the shell: the folders the engine's start recorded answer again.
    SetShellPathServices(nullptr);
    EXPECT_EQ(std::string(local->GetLibraryFolder().c_str()), Path("Library"));
    // The same digest as in the table of legacy names: the engine's own digest is back in use.
    EXPECT_STREQ(CachingLegacyEntryName(CoreString("http://h/a.bundle?x"), Hash128Words{{0, 0, 0, 0}}).c_str(), "1bf000f1e37ebdc4da287fef4f8ee6eda0f0cc57");
}

TEST_F(CachingTest, StartingTheManagerCleansTheTemporaryAreaButKeepsDownloadsInUse)
{
    // Each folder: whether it has a "__lock" file, and which of its files another holder locks.
    const struct
    {
        const char* folder;
        bool lockFile;
        const char* held;
        bool kept;
    } rows[] = {
        {"idle", true, nullptr, false},
        {"lockHeld", true, "__lock", true},
        {"dataHeld", true, "__data", true},
        {"noLockFile", false, "__data", false},
    };
    std::vector<int> holders;
    for (const auto& row : rows)
    {
        const std::string dir = "Library/OrvixCache/Temp/" + std::string(row.folder);
        ASSERT_TRUE(CreateDirectoryRecursive(CoreString(Path(dir).c_str())));
        WriteFile(dir + "/__data", "d");
        if (row.lockFile)
            WriteFile(dir + "/__lock", "");
        if (row.held)
        {
            // A flock belongs to the open file description, so a second open of the same file
            // conflicts with it even inside one process. That lets this descriptor play the other
            // holder.
            const int fd = open(Path(dir + "/" + row.held).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            // Kept open on purpose, since closing the descriptor would drop the lock.
            holders.push_back(fd);
        }
    }
    CachingManagerResetForTests(); // the cleaning runs when the manager is made
    // Has to run while the descriptors are open, or lockHeld and dataHeld would look as idle as
    // the first row.
    GetCachingManager();
    for (int fd : holders)
        close(fd);
    // The noLockFile folder goes although its __data is locked: without a __lock file, a held data
    // file does not save it.
    for (const auto& row : rows)
        EXPECT_EQ(Exists("Library/OrvixCache/Temp/" + std::string(row.folder)), row.kept) << row.folder;
}

TEST_F(CachingTest, IndexingExpiresOldEntriesAndNeverFollowsLinks)
{
    // 151 and 149 days before the fixed clock, at 86400 seconds a day, put one entry on each side
    // of the expiry limit.
    MakeEntry("old/aa", kNow - 151 * 86400, 10);
    MakeEntry("recent/bb", kNow - 149 * 86400, 20);
    // A link in the cache to a folder elsewhere: neither indexed nor emptied.
    ASSERT_TRUE(CreateDirectoryRecursive(CoreString(Path("outside/keep").c_str())));
    // A last use of 1 is long expired, so an index that followed the link would delete this
    // folder, and the check on its data would fail.
    WriteFile("outside/keep/__info", "-1\n1\n1\n__data\n");
    WriteFile("outside/keep/__data", "precious");
    ASSERT_EQ(symlink(Path("outside").c_str(), CacheDir("linked").c_str()), 0);

    // INT64_MAX keeps the size limit out of play, so the old entry has to go because of its age.
    Cache* cache = CachingCreateCache(CoreString("Shared"), INT64_MAX, true);
    // Indexing may still be running when the cache is returned; its results can be compared once
    // this wait is over.
    CacheWaitForIndex(*cache);
    EXPECT_TRUE(cache->indexReady.load());
    EXPECT_FALSE(Exists("Library/OrvixCache/Shared/old/aa"));
    EXPECT_TRUE(Exists("Library/OrvixCache/Shared/recent/bb"));
    ASSERT_EQ(cache->entries.size(), 1u);
    // Data and record both count: 20 bytes plus the 23 of the record MakeEntry wrote, 43 in all.
    EXPECT_EQ(cache->bytesUsed, static_cast<int64_t>(20 + ReadFile("Library/OrvixCache/Shared/recent/bb/__info").size()));
    EXPECT_EQ(ReadFile("outside/keep/__data"), "precious");
    // The cache record: expiry, version 1, the oldest entry's last use.
    EXPECT_EQ(ReadFile("Library/OrvixCache/Shared/__info"),
        std::to_string(kNow + kCacheExpirationDelay) + "\n1\n" + std::to_string(kNow - 149 * 86400) + "\n");
    cache->Release();

    // An empty cache records 0 as its oldest use.
    nftw(CacheDir("recent").c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    cache = CachingCreateCache(CoreString("Shared"), INT64_MAX, true);
    CacheWaitForIndex(*cache);
    // The leading newline makes this match a whole line, so a time that merely ends in 0 does not
    // pass.
    EXPECT_EQ(ReadFile("Library/OrvixCache/Shared/__info").substr(ReadFile("Library/OrvixCache/Shared/__info").size() - 3), "\n0\n");
    cache->Release();
}

TEST_F(CachingTest, FreeingSpaceTakesTheOldestDeletableEntry)
{
    // Round 0 frees space plainly, round 1 with the oldest entry locked, round 2 with the oldest
    // entry's folder turned into a link.
    for (int round = 0; round < 3; ++round)
    {
        Cache* cache = CachingCreateCache(CoreString("Shared"), 100, false);
        const struct
        {
            const char* path;
            int64_t size;
            int64_t lastUsed;
        } entries[] = {{"a/old", 30, kNow - 2}, {"b/new", 60, kNow - 1}};
        for (const auto& e : entries)
        {
            MakeEntry(e.path, e.lastUsed, 1);
            // The size passed here is what gets counted; the data file on disk holds a single
            // byte.
            CacheIndexEntry(*cache, CoreString(CacheDir(e.path).c_str()), e.size);
        }
        ASSERT_EQ(cache->bytesUsed, 90);
        if (round == 0)
        {
            // Indexed again (the start-up index meeting a writer): counted once, at its latest size.
            CacheIndexEntry(*cache, CoreString(CacheDir("b/new").c_str()), 60);
            ASSERT_EQ(cache->bytesUsed, 90);
            ASSERT_EQ(cache->entries.size(), 2u);
            // The index reaching a folder a writer recorded after the listing: its older size does not
            // replace the writer's.
            CacheIndexListedEntry(*cache, CoreString(CacheDir("b/new").c_str()), 45);
            // Still 30 + 60. Taking over the listed 45 would give 75.
            ASSERT_EQ(cache->bytesUsed, 90);
            ASSERT_EQ(cache->entries.size(), 2u);
        }
        // A locked entry may not be deleted, so the choice must pass to b/new although it was used
        // later.
        if (round == 1)
            CacheLockPath(*cache, CoreString(CacheDir("a/old").c_str()));
        if (round == 2)
        {
            // The oldest entry's folder replaced by a link: the link is not a folder of the cache to delete.
            nftw(CacheDir("a/old").c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
            ASSERT_TRUE(CreateDirectoryRecursive(CoreString(Path("target").c_str())));
            WriteFile("target/__data", "precious");
            ASSERT_EQ(symlink(Path("target").c_str(), CacheDir("a/old").c_str()), 0);
        }
        // 90 of 100 are in use, so something must go before 20 more fit. Round 0 drops a/old and
        // leaves 60; the other rounds pass over it and drop b/new, leaving 30.
        EXPECT_TRUE(CacheFreeSpace(*cache, 20)) << round;
        EXPECT_EQ(Exists("Library/OrvixCache/Shared/a/old"), round != 0) << round;
        EXPECT_EQ(Exists("Library/OrvixCache/Shared/b/new"), round == 0) << round;
        EXPECT_EQ(cache->bytesUsed, round == 0 ? 60 : 30) << round;
        if (round == 2)
        {
            EXPECT_EQ(ReadFile("target/__data"), "precious");
            unlink(CacheDir("a/old").c_str());
        }
        // 1000 is over the cache's limit of 100, so no amount of deleting can make it fit.
        EXPECT_FALSE(CacheFreeSpace(*cache, 1000));
        cache->Release();
        // The next round needs an empty cache folder. FTW_DEPTH visits children before their
        // folder, as remove needs, and FTW_PHYS keeps the walk from following links.
        nftw(CacheDir().c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }
}

TEST_F(CachingTest, MovesNeverOverwriteAndFindTheEntryAgain)
{
    WriteFile("from", "a");
    WriteFile("to", "b");
    {
        LogCapture log;
        EXPECT_FALSE(CachingMoveFile(CoreString(Path("from").c_str()), CoreString(Path("to").c_str())));
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Entries()[0].message, "Unable to move cache file '" + Path("from") + "' to '" + Path("to") + "': destination exists");
        // The reported line is pinned along with the text, so it must stay 817 even if the code
        // that logs it moves.
        EXPECT_EQ(log.Entries()[0].line, 817);
        // A refused move leaves both files with their contents.
        EXPECT_EQ(ReadFile("from"), "a");
        EXPECT_EQ(ReadFile("to"), "b");
    }
    // The folder is what the URL and Hash(1) below lead to: level from level.bundle, then the hash
    // digits.
    MakeEntry("level/01000000000000000000000000000000", kNow, 5);
    Cache* found = nullptr;
    CoreString full;
    dynamic_array<CoreString> names(kMemTest);
    EXPECT_TRUE(CachingManagerFindCachedEntry(CoreString("http://h/level.bundle"), CoreString(), Hash(1), &found, full, names));
    EXPECT_EQ(found, CachingManagerGetCurrentCache());
    EXPECT_EQ(std::string(full.c_str()), CacheDir("level/01000000000000000000000000000000"));
    // The name matches but the version does not, and an entry of another version must not be
    // returned.
    EXPECT_FALSE(CachingManagerFindCachedEntry(CoreString("http://h/level.bundle"), CoreString(), Hash(2), &found, full, names));
    const CoreString temp = GetCachingTempDirectory();
    EXPECT_FALSE(temp.empty());
    // The folder must exist by the time its path is returned, so callers can write into it at
    // once.
    EXPECT_TRUE(PathIsExistingDirectory(temp));
}
