/*
 * Checks that, once the device folders are set, the local file handler answers paths from the
 * host's bundle and sandbox. A fresh temporary folder serves as the bundle and holds the sandbox,
 * so the expected paths are known exactly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Sandbox.h"
#include "Runtime/Platform/Services/DeviceFolders.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"

namespace
{
// The device's local handler answers the shell's bundle, Library and Caches, not the POSIX fall-backs.
TEST(DeviceFolders, LocalHandlerAnswersTheShellsFolders)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/orvix-folders-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string previousBundle = host::Bundle::Main().BundlePath();
    ASSERT_TRUE(host::Sandbox::Initialize(root + "/sandbox"));
    ASSERT_TRUE(host::Bundle::SetMainBundlePath(root));

    SetLocalFileSystemDeviceFolders();
    LocalFileSystemiPhone device;
    EXPECT_EQ(std::string(device.GetApplicationContentsPath().c_str()), root);
    EXPECT_EQ(std::string(device.GetDataFolder().c_str()), root + "/Data");
    EXPECT_EQ(std::string(device.GetLibraryFolder().c_str()), root + "/sandbox/Library");
    EXPECT_EQ(std::string(device.GetCachesFolder().c_str()), root + "/sandbox/Library/Caches");

    // Folders and bundle path outlive the test, so both are reset before the directory they point
    // into is deleted.
    LocalFileSystemSetPlatformFolders("", "", "");
    host::Bundle::SetMainBundlePath(previousBundle);
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}
} // namespace
