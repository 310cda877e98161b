/*
 * Tests the asset catalog's file handler against a real bundle folder on disk: which paths name an
 * asset, how reads and seeks move the position, and what is logged on systems before data assets.
 * The fixture makes that folder the process's main bundle and holds one handler and one entry, so
 * a test's checks build on the path, handle and position that earlier ones left. TearDown resets
 * the device profile and the bundle path because both are process-wide.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/AssetCatalogFileSystem.h"

namespace
{
namespace fs = std::filesystem;

// Console lines printed while it lives.
struct ConsoleLines
{
    // Static because the hook below captures nothing and so has no instance to write to. Objects
    // alive at the same time would share it, and the constructor empties it.
    static inline std::vector<std::string> lines;
    ConsoleLines()
    {
        lines.clear();
        previous = GetConsoleHook();
        SetConsoleHook([](int32_t, const char* format, va_list args) {
            char text[512];
            // Cuts a message after 511 characters, leaving room for the closing zero.
            vsnprintf(text, sizeof text, format, args);
            lines.push_back(text);
            return false;
        });
    }
    ~ConsoleLines() { SetConsoleHook(previous); }
    ConsoleHook previous;
};

// A bundle whose catalog holds a 120-byte asset in a folder and an empty one.
class AssetCatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Per process: the plain and the sanitizer suites may run at once.
        bundle = fs::path(testing::TempDir()) / ("asset-catalog-bundle-" + std::to_string(getpid()));
        // A run that ended early under the same process id may have left its folder behind.
        fs::remove_all(bundle);
        fs::create_directories(bundle / "Assets/sounds");
        std::string bytes;
        // Each byte's value is its offset, so the content of a read shows where it started.
        for (int i = 0; i < 120; ++i)
            bytes.push_back(static_cast<char>(i));
        std::ofstream(bundle / "Assets/sounds/hit", std::ios::binary) << bytes;
        std::ofstream(bundle / "Assets/empty");
        // A real file one level above Assets, so a path that climbs out of the catalog would find
        // something and fail the test.
        std::ofstream(bundle / "secret") << "outside the catalog";
        host::Bundle::SetMainBundlePath(bundle.string());
        host::Device::Current().SetProfile(host::DeviceProfile());
    }
    void TearDown() override
    {
        // Only a test that left the entry open has a handle here; it is closed before its file is
        // removed.
        if (entry.nativeHandle)
            handler.Close(entry);
        host::Device::Current().SetProfile(host::DeviceProfile());
        host::Bundle::SetMainBundlePath(testing::TempDir());
        fs::remove_all(bundle);
    }
    bool Open(const char* path)
    {
        FileEntrySetPath(entry, path);
        return handler.Open(entry, kFileOpenRead, 0);
    }

    fs::path bundle;
    AssetCatalogFileSystemHandler handler{"res:"};
    FileEntry entry;
};

TEST_F(AssetCatalogTest, PathsWithAndWithoutASlashNameTheSameAssetAndNothingOutsideTheCatalog)
{
    EXPECT_TRUE(handler.Exists("res:sounds/hit"));
    EXPECT_TRUE(handler.Exists("res:/sounds/hit"));
    EXPECT_TRUE(handler.Exists("res:///sounds/hit"));
    EXPECT_EQ(handler.AssetName("res://sounds/hit"), "sounds/hit");
    EXPECT_TRUE(handler.OwnsPath("res:x"));
    EXPECT_FALSE(handler.OwnsPath("re:x"));
    EXPECT_EQ(handler.ToAbsolutePath("sounds/hit"), "res:/sounds/hit");
    FileEntrySetPath(entry, "res:sounds/hit");
    EXPECT_EQ(handler.GetSize(entry), 120u);

    ConsoleLines log;
    // Covers a missing name, two climbs out of the catalog (sounds/../.. is the bundle itself),
    // the empty name with and without a slash, and a folder, which is no asset.
    for (const char* path : {"res:missing", "res:../secret", "res:sounds/../../secret", "res:", "res:sounds", "res:/"})
    {
        EXPECT_FALSE(handler.Exists(path)) << path;
        EXPECT_FALSE(Open(path)) << path;
    }
    // Missing assets fail quietly on systems that have data assets.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(handler.Open(entry, kFileOpenWrite, 0));
    EXPECT_TRUE(Open("res:empty"));
    EXPECT_EQ(handler.GetSize(entry), 0u);
}

TEST_F(AssetCatalogTest, ReadsAndSeeksStayInsideTheAsset)
{
    ASSERT_TRUE(Open("res:sounds/hit"));
    EXPECT_EQ(entry.owningHandler, &handler);
    uint8_t buffer[100] = {};
    uint64_t read = 0;
    // Asks for 100 bytes at 90 of 120: the read succeeds with the 30 that remain, and the position
    // moves to 120.
    EXPECT_TRUE(handler.ReadAt(entry, 90, 100, buffer, &read));
    EXPECT_EQ(read, 30u);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(buffer[29], 119);
    EXPECT_EQ(handler.GetPosition(entry), 120u);
    // Starting past the end is a success with zero bytes, and the position still moves to the
    // offset asked for.
    EXPECT_TRUE(handler.ReadAt(entry, 200, 10, buffer, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(handler.GetPosition(entry), 200u);

    struct Seek
    {
        int64_t offset;
        // A plain integer, so the table can also hold values that are not valid origins.
        int32_t origin;
        bool ok;
        uint64_t position;
    };
    // The rows run in order, each from the position the last one left. An offset from the end
    // counts backwards: 120 - 10 = 110. Then 110 + 5 = 115, but 115 + 6 = 121 is past the end, so
    // it is refused and the position stays. 120 itself is allowed, and the last row returns to 0
    // for the read that follows.
    const Seek seeks[] = {
        {10, kFileOriginEnd, true, 110}, {5, kFileOriginCurrent, true, 115}, {6, kFileOriginCurrent, false, 115},
        {121, kFileOriginBegin, false, 115}, {120, kFileOriginBegin, true, 120}, {-1, kFileOriginBegin, false, 120},
        {121, kFileOriginEnd, false, 120}, {4, 0, false, 120}, {4, 7, false, 120}, {0, kFileOriginBegin, true, 0},
    };
    for (const Seek& s : seeks)
    {
        EXPECT_EQ(handler.Seek(entry, s.offset, static_cast<FileOrigin>(s.origin)), s.ok) << s.offset << " from " << s.origin;
        EXPECT_EQ(handler.GetPosition(entry), s.position) << s.offset << " from " << s.origin;
    }
    EXPECT_TRUE(handler.Read(entry, 4, buffer, &read));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(buffer[3], 3);
    EXPECT_FALSE(handler.Write(entry, 1, buffer, &read));
    EXPECT_TRUE(handler.Close(entry));
    EXPECT_EQ(entry.nativeHandle, nullptr);
    // Once closed, the entry refuses a second close, seeks and reads.
    EXPECT_FALSE(handler.Close(entry));
    EXPECT_FALSE(handler.Seek(entry, 0, kFileOriginBegin));
    EXPECT_FALSE(handler.ReadAt(entry, 0, 1, buffer, &read));
}

TEST_F(AssetCatalogTest, SystemsBeforeDataAssetsSayWhyEachLookupFails)
{
    host::DeviceProfile old;
    old.systemVersion = "8.4";
    host::Device::Current().SetProfile(old);
    ConsoleLines log;
    EXPECT_FALSE(Open("res:/sounds/hit"));
    EXPECT_FALSE(handler.Exists("res:sounds/hit"));
    // One line for the failed open and one for the failed existence check. The message gives the
    // asset's name, without the prefix and slash.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Asset catalog file system is since iOS9 (path: \"sounds/hit\")\n");
}
} // namespace
