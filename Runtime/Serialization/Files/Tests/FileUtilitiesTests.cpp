/*
 * Checks the path and file helpers, resource images, the once-only log and the fixed-size block
 * allocators through their public calls. Disk tests use the fixture for a scratch folder and a
 * running file system, while the plain TEST cases run without it, and one of them depends on no
 * file system existing. Where log output matters, a ConsoleCapture is constructed before the call
 * under test and its lines are counted. Full paths come from Path, and relative ones rely on the
 * current directory that the test sets.
 */
#include "Runtime/Serialization/Files/FileUtilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Serialization/Files/ResourceImage.h"
#include "Runtime/Serialization/Files/Tests/FileTestSupport.h"

namespace
{
CoreString C(const std::string& s) { return CoreString(s.c_str()); }
} // namespace

TEST_F(FileSystemTest, CreateDirectoryRecursiveBuildsMissingParents)
{
    // Only a exists at first, so one call has to create b and then c.
    MakeDir("a");
    EXPECT_TRUE(CreateDirectoryRecursive(C(Path("a/b/c"))));
    EXPECT_TRUE(PathIsExistingDirectory(C(Path("a/b"))));
    EXPECT_TRUE(PathIsExistingDirectory(C(Path("a/b/c"))));

    // A regular file cannot serve as a parent or as a directory, nor a directory as a file, but an
    // existing file satisfies CreateFileIfMissing.
    WriteFile("file", "x");
    EXPECT_FALSE(CreateDirectoryRecursive(C(Path("file/sub"))));
    EXPECT_FALSE(EnsureDirectoryExists(Path("file").c_str(), true));
    EXPECT_FALSE(CreateFileIfMissing(Path("a").c_str()));
    EXPECT_TRUE(CreateFileIfMissing(Path("file").c_str()));
    EXPECT_TRUE(CreateFileIfMissing(Path("made").c_str()));
    EXPECT_TRUE(PathIsExistingFile(C(Path("made"))));

    // A relative single name is made in the current directory (reporting success without creating it
    // would mislead the caller).
    FileSystemSetCurrentDirectory(m_Root.c_str());
    EXPECT_TRUE(CreateDirectoryRecursive(C("lonely")));
    EXPECT_TRUE(Exists("lonely"));
}

// Before the file system starts no folder is known to exist: the walk up must end at the top, not come back
// to the path it started from until the stack runs out.
TEST(FileUtilities, CreateDirectoryRecursiveEndsBeforeTheFileSystemStarts)
{
    // Holds only if each earlier test has destroyed its file system, as the fixture's TearDown
    // does.
    ASSERT_EQ(GetFileSystem(), nullptr);
    char pattern[] = "/tmp/orvix-nofs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    EXPECT_FALSE(CreateDirectoryRecursive(C(root + "/a/b")));
    // The deepest folder goes first because rmdir takes only empty ones. Results are ignored,
    // since the folders may not exist.
    rmdir((root + "/a/b").c_str());
    rmdir((root + "/a").c_str());
    rmdir(root.c_str());
}

TEST_F(FileSystemTest, UniqueDirectoriesAndHashTexts)
{
    EXPECT_TRUE(CreateUniqueDirectory(C(Path("tmp-")), 0).empty());
    CoreString made = CreateUniqueDirectory(C(Path("tmp-")), 3);
    // The 32 digits follow the base text directly, without a separator, so the base "rel-" below
    // gives 4 + 32 = 36 characters.
    ASSERT_EQ(made.size(), Path("tmp-").size() + 32);
    for (size_t i = Path("tmp-").size(); i < made.size(); ++i)
        EXPECT_TRUE(strchr("0123456789abcdef", made[i])) << made.c_str();
    EXPECT_TRUE(PathIsExistingDirectory(made));
    // A relative base names a folder in the current directory, as every other path helper reads it.
    FileSystemSetCurrentDirectory(m_Root.c_str());
    CoreString relative = CreateUniqueDirectory(C("rel-"), 1);
    ASSERT_EQ(relative.size(), 4u + 32u);
    EXPECT_TRUE(Exists(relative.c_str()));

    // On a little-endian machine the word 0x10 starts with the byte 0x10 in memory.
    // Hash128ToString writes the low half of a byte first and gives "01", while Hash128ToHexString
    // writes the high half first and gives "10".
    Hash128Words h = {{0x10, 0, 0, 0}};
    EXPECT_STREQ(Hash128ToString(h).c_str(), ("01" + std::string(30, '0')).c_str());
    uint8_t bytes[16];
    memcpy(bytes, h.words, 16);
    EXPECT_STREQ(Hash128ToHexString(bytes).c_str(), ("10" + std::string(30, '0')).c_str());
    // Each word is written from its lowest byte up: 0x04030201 becomes 01020304 and 0xFF000000
    // becomes 000000ff.
    EXPECT_STREQ(Hash128ToHexStringFromWords(0x04030201, 0, 0, 0xFF000000).c_str(), "010203040000000000000000000000ff");
    Hash128Words x = {{1, 2, 4, 8}};
    // The words share no bits, so 15 shows that all four contribute to the value.
    EXPECT_EQ(Hash128HashValue(x), 15u);
}

TEST_F(FileSystemTest, WholeAndRangedReadsFailWhenShort)
{
    WriteFile("empty", "");
    WriteFile("text", "hello world");
    // The old content shows that reading an empty file clears the string instead of leaving it
    // alone.
    CoreString out("stale");
    EXPECT_TRUE(ReadStringFromFile(&out, C(Path("empty"))));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(ReadStringFromFile(&out, C(Path("text"))));
    EXPECT_STREQ(out.c_str(), "hello world");
    EXPECT_FALSE(ReadStringFromFile(&out, C(Path("missing"))));
    EXPECT_STREQ(out.c_str(), "hello world") << "untouched on a failed open";

    char buffer[8] = {};
    // The offset comes before the length: 6 + 5 ends exactly at the 11th byte, while 8 + 5 would
    // need 13 bytes.
    EXPECT_TRUE(ReadFileRange(C(Path("text")), buffer, 6, 5));
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_FALSE(ReadFileRange(C(Path("text")), buffer, 8, 5)) << "only 3 bytes remain";
    EXPECT_EQ(GetFileLength(C(Path("text"))), 11u);
}

TEST_F(FileSystemTest, ResourceImagesHoldTheWholeFileOrReportIt)
{
    WriteFile("three.resS", "abc");
    ResourceImage image;
    EXPECT_TRUE(ResourceImageConstruct(image, C(Path("three.resS"))));
    ASSERT_EQ(image.size, 3u);
    EXPECT_EQ(memcmp(image.data, "abc", 3), 0);
    // The same object is constructed again below, so each image is destroyed first. A failed
    // construct is paired with a destroy too.
    ResourceImageDestroy(image);

    WriteFile("zero.resS", "");
    EXPECT_TRUE(ResourceImageConstruct(image, C(Path("zero.resS"))));
    EXPECT_EQ(image.size, 0u);
    ResourceImageDestroy(image);

    // A directory has a length but cannot be read: reported once, zero bytes, never stale memory.
    ConsoleCapture capture;
    MakeDir("dir.resS");
    bool ok = ResourceImageConstruct(image, C(Path("dir.resS")));
    EXPECT_FALSE(ok);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_NE(capture.Lines()[0].text.find("Resource image couldn't be loaded completely"), std::string::npos);
    // The size after a failure is left open here; whatever it is, the bytes it covers must be
    // zero.
    for (uint32_t i = 0; i < image.size; ++i)
        ASSERT_EQ(static_cast<uint8_t*>(image.data)[i], 0);
    ResourceImageDestroy(image);
}

TEST_F(FileSystemTest, DirectoryContentsAreSortedNames)
{
    MakeDir("list");
    // Writing b before a keeps creation order from passing as sorted order.
    for (const char* n : {"list/b", "list/a", "list/.hidden"})
        WriteFile(n, "");
    DirectoryListing names;
    // The flag drops .hidden, and with m_Root as the last argument the names come back relative to
    // it, as list/a instead of a full path.
    EXPECT_TRUE(GetDirectoryContents(C(Path("list")), kEnumerateSkipDotCvsAndBackups, names, 1, C(m_Root)));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0].c_str(), "list/a");
    EXPECT_STREQ(names[1].c_str(), "list/b");

    DirectoryListing full;
    // A missing directory is no error for this helper: it returns true with an empty list.
    EXPECT_TRUE(GetDirectoryContentsUnfiltered(C(Path("missing")), full, 2, C("")));
    EXPECT_TRUE(full.empty());
}

TEST_F(FileSystemTest, FileWrapperTracksPosition)
{
    File f;
    EXPECT_FALSE(f.Open(C(Path("later")), kFileOpenRead));
    EXPECT_FALSE(f.IsOpen());
    WriteFile("later", "0123456789");
    EXPECT_TRUE(f.Open(C(Path("later")), kFileOpenRead));
    char buffer[4];
    EXPECT_EQ(f.Read(buffer, 4), 4u);
    EXPECT_EQ(f.GetPosition(), 4u);
    // ReadAt moves the position as well. From offset 8 it gets the two remaining bytes and leaves
    // the position at 10, not at the earlier 4.
    EXPECT_EQ(f.ReadAt(8, buffer, 4), 2u);
    EXPECT_EQ(f.GetPosition(), 10u);
    EXPECT_EQ(f.Size(), 10u);
    EXPECT_TRUE(f.Close());

    File w;
    ASSERT_TRUE(w.Open(C(Path("out")), kFileOpenWrite));
    EXPECT_TRUE(w.Write("abc", 3));
    EXPECT_EQ(w.Size(), 3u);
    w.Close();
    EXPECT_EQ(ReadFile("out"), "abc");
}

TEST(ReportLogMessageOnce, KeysOnTextModeAndInstance)
{
    ExecuteRuntimeInitializations();
    // The record of reported messages is global, so it is emptied first; an earlier report with
    // the same key would otherwise hide a line.
    ClearLogMessagesOnce();
    ConsoleCapture capture;
    // Four calls give three lines, because the second repeats all three parts of the key while the
    // others change the instance or the mode.
    ReportLogMessageOnce(CoreString("once"), kLogModeError, 1);
    ReportLogMessageOnce(CoreString("once"), kLogModeError, 1);
    ReportLogMessageOnce(CoreString("once"), kLogModeError, 2);
    ReportLogMessageOnce(CoreString("once"), kLogModeWarning, 1);
    EXPECT_EQ(capture.Lines().size(), 3u);
    ClearLogMessagesOnce();
    ReportLogMessageOnce(CoreString("once"), kLogModeError, 1);
    EXPECT_EQ(capture.Lines().size(), 4u);
}

TEST(FixedSizeBlockAllocator, SizesGrowthAndLastInFirstOut)
{
    ConsoleCapture capture;
    FixedSizeBlockAllocator a;
    // The element size 3 is raised to 8 and the block size 5000 to 8192, so a block holds 8192 / 8
    // = 1024 elements. No block exists until an element is asked for.
    FixedSizeBlockAllocatorInit(a, kMemTest, 3, 5000, 16);
    EXPECT_EQ(a.elementSize, 8u);
    EXPECT_EQ(a.blockSize, 8192u);
    EXPECT_EQ(a.elementsPerBlock, 1024u);
    EXPECT_TRUE(a.blocks.empty());

    // A request above the rounded element size returns null and logs one line. The count of one
    // block further down shows that it allocated nothing.
    EXPECT_EQ(FixedSizeBlockAllocatorAllocate(a, 9), nullptr);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_NE(capture.Lines()[0].text.find("requested larger amount than block size! requested: 9, blocksize: 8"), std::string::npos);

    void* first = FixedSizeBlockAllocatorAllocateElement(a);
    EXPECT_EQ(a.blocks.size(), 1u);
    // The count starts at 1 because first already took a slot; 1024 elements fill the block and
    // the next one forces a second.
    for (int i = 1; i < 1024; ++i)
        FixedSizeBlockAllocatorAllocateElement(a);
    EXPECT_EQ(a.blocks.size(), 1u);
    void* extra = FixedSizeBlockAllocatorAllocateElement(a);
    EXPECT_EQ(a.blocks.size(), 2u);
    // Both blocks share one free list that works as a stack, so extra, freed last, comes back
    // before first.
    FixedSizeBlockAllocatorFree(a, first);
    FixedSizeBlockAllocatorFree(a, extra);
    EXPECT_EQ(FixedSizeBlockAllocatorAllocateElement(a), extra);
    EXPECT_EQ(FixedSizeBlockAllocatorAllocateElement(a), first);
    // Elements are still handed out at this point. Destroying drops their blocks anyway, so no
    // pointer from the allocator may be used afterwards.
    FixedSizeBlockAllocatorDestroy(a);
    EXPECT_TRUE(a.blocks.empty());
    EXPECT_EQ(a.freeList, nullptr);
}

TEST(FixedSizeBlockAllocator, LockedFormRoundsElementsToTheirAlignment)
{
    FixedBlockAllocator a = {};
    // Rounding 20 up to a multiple of 16 gives 32, which keeps the second element aligned as well
    // as the first.
    FixedBlockAllocatorInit(a, kMemTest, "EventManager", 20, 4096, 16);
    EXPECT_EQ(a.elementSize, 32u);
    void* first = FixedBlockAllocatorAllocate(a);
    void* second = FixedBlockAllocatorAllocate(a);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 16, 0u);
    FixedBlockAllocatorFree(a, first);
    EXPECT_EQ(FixedBlockAllocatorAllocate(a), first);
    FixedBlockAllocatorDestroy(a);
    EXPECT_EQ(a.mutex, nullptr);
    EXPECT_TRUE(a.blocks.empty());
}
