#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Testing/TestFolder.h"

namespace fs = std::filesystem;

namespace
{
// Reports the folder a death test's child was given, for the parent to check.
void ReportChildFolder()
{
    const std::string& own = orvix_test::Folder();
    const std::string parent = getenv("ORVIX_TEST_FOLDER");
    const bool inside = own.rfind(parent + "/child-", 0) == 0 && fs::is_directory(own);
    fprintf(stderr, inside ? "inside its parent's\n" : "apart: %s\n", own.c_str());
    _exit(0);
}

TEST(TestFolder, IsTheProcesssOwnAndHoldsWhatItMakes)
{
    const std::string& folder = orvix_test::Folder();
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(getenv("ORVIX_TEST_FOLDER"), folder);
    EXPECT_EQ(orvix_test::FolderPath("clip.webm"), folder + "/clip.webm");
    const std::string made = orvix_test::MakeFolder("fixture");
    EXPECT_EQ(made.rfind(folder + "/fixture-", 0), 0u) << made;
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_NE(orvix_test::MakeFolder("fixture"), made);
    const char* sandbox = getenv("ORVIX_SANDBOX");
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(std::string(sandbox).rfind(folder + "/sandbox-", 0), 0u) << sandbox;
}

// A death test's child dies before any removal of its own: its folder lies inside the parent's, forked or
// started afresh.
TEST(TestFolderDeathTest, AChildsFolderLiesInsideItsParents)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    for (const char* kind : {"fast", "threadsafe"})
    {
        GTEST_FLAG_SET(death_test_style, kind);
        EXPECT_EXIT(ReportChildFolder(), ::testing::ExitedWithCode(0), "inside its parent's") << kind;
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// Started by the next test in an executable of its own, which it then kills.
TEST(TestFolder, DISABLED_WaitsToBeKilled)
{
    const std::string made = orvix_test::MakeFolder("left");
    printf("%s\n", orvix_test::Folder().c_str());
    fflush(stdout);
    pause();
}

TEST(TestFolder, AKilledExecutablesFolderIsRemoved)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        dup2(output[1], 1);
        close(output[0]);
        unsetenv("ORVIX_TEST_FOLDER"); // an executable of its own, not a death test's child
        unsetenv("ORVIX_SANDBOX");
        execl("/proc/self/exe", "tests", "--gtest_filter=TestFolder.DISABLED_WaitsToBeKilled", "--gtest_also_run_disabled_tests", nullptr);
        _exit(127);
    }
    close(output[1]);
    // Its folder is the first line of its output that names a path.
    std::string line, folder;
    char c;
    while (folder.empty() && read(output[0], &c, 1) == 1)
    {
        if (c != '\n')
            line += c;
        else if (!line.empty() && line[0] == '/')
            folder = line;
        else
            line.clear();
    }
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_NE(folder.find("orvix-test-"), std::string::npos) << folder;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(output[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The watcher removes it as soon as the killed process is gone.
    for (int i = 0; i < 2000 && fs::exists(folder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(folder)) << folder;
}
} // namespace
