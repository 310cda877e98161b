#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Testing/TestFolder.h"

// Weak, for the test executables that link no engine: there they stay null and the switch below does nothing.
void CommandLineInit(int argc, const char* const* argv) __attribute__((weak));
void EnsureMemoryManagerInitialized() __attribute__((weak));

namespace orvix_test
{
namespace
{
// Hands the executable's folder down to the children its death tests start afresh.
const char kFolderVariable[] = "ORVIX_TEST_FOLDER";

std::mutex s_Lock;
std::string s_Top; // made by this process's main; empty in a death test's child
pid_t s_TopOwner = 0;
std::string s_Own; // a death test child's own, inside its parent's
pid_t s_OwnOwner = 0;

std::string MakeTemporary(std::string pattern) { return mkdtemp(pattern.data()) != nullptr ? pattern : std::string(); }

// A crashed, aborted or killed executable never reaches the removal after its tests: a watcher outside its
// process tree (which a timed-out test's killer takes down whole) removes the folder once the executable's
// end closes the pipe.
void WatchFolder(const std::string& folder)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t middle = fork();
    if (middle == 0)
    {
        if (fork() != 0)
            _exit(0);
        setsid(); // a terminal's interrupt for the tests' group leaves it to do its work
        close(ends[1]);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd); // else whoever reads the tests' output waits for the watcher too
        if (chdir("/") != 0)
            _exit(1);
        char byte;
        ssize_t got;
        do
            got = read(ends[0], &byte, 1);
        while (got > 0 || (got < 0 && errno == EINTR));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        _exit(0);
    }
    close(ends[0]);
    if (middle > 0)
        waitpid(middle, nullptr, 0);
    // The write end stays open, unseen by the tests, until the process ends.
}

std::string MakeTopFolder()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (const char* inherited = getenv(kFolderVariable); inherited != nullptr && *inherited != '\0')
        return std::string(); // a death test's child: its parent removes the folder
    s_Top = MakeTemporary((std::filesystem::temp_directory_path() / "orvix-test-XXXXXX").string());
    if (s_Top.empty())
        return s_Top;
    s_TopOwner = getpid();
    setenv(kFolderVariable, s_Top.c_str(), 1);
    WatchFolder(s_Top);
    return s_Top;
}
} // namespace

const std::string& Folder()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    const pid_t self = getpid();
    if (!s_Top.empty() && s_TopOwner == self)
        return s_Top;
    if (s_OwnOwner != self)
    {
        // A death test's child, forked or started afresh (it finds its parent's folder in the environment).
        const char* parent = getenv(kFolderVariable);
        s_Own = parent != nullptr && *parent != '\0' ? MakeTemporary(std::string(parent) + "/child-XXXXXX") : std::string();
        if (s_Own.empty())
            s_Own = std::filesystem::temp_directory_path().string();
        s_OwnOwner = self;
    }
    return s_Own;
}

std::string MakeFolder(const std::string& prefix) { return MakeTemporary(Folder() + "/" + prefix + "-XXXXXX"); }

namespace
{
// ORVIX_TEST_DEBUG_ALLOCATOR=MODE runs the executable as if "-debugallocator MODE" were given (MODE as the
// option's value; empty for its default). The tests otherwise leave the memory manager unset, so the fallback
// heap serves them; here it is set up at once, the debug allocator serving every label, and the command line
// emptied again afterwards, as the tests expect to find it.
void UseDebugAllocatorIfAsked(const char* executable)
{
    const char* mode = getenv("ORVIX_TEST_DEBUG_ALLOCATOR");
    if (mode == nullptr || CommandLineInit == nullptr || EnsureMemoryManagerInitialized == nullptr)
        return;
    static const char* arguments[] = {executable, "-debugallocator", mode};
    CommandLineInit(*mode != '\0' ? 3 : 2, arguments);
    EnsureMemoryManagerInitialized();
    CommandLineInit(0, nullptr);
}

// ORVIX_TEST_DEBUG_ALLOCATOR_SKIP names, as a filter's negative patterns, the tests left out in that mode:
// those that check the standard allocators' routing and counters, which the debug allocator does not keep.
void SkipUnderDebugAllocator()
{
    const char* skip = getenv("ORVIX_TEST_DEBUG_ALLOCATOR_SKIP");
    if (getenv("ORVIX_TEST_DEBUG_ALLOCATOR") == nullptr || skip == nullptr || *skip == '\0')
        return;
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + skip);
}
} // namespace
} // namespace orvix_test

int main(int argc, char** argv)
{
    // Number formatting and character classes of the engine assume the C locale.
    setlocale(LC_ALL, "C");
    const std::string folder = orvix_test::MakeTopFolder();
    // Test executables run side by side (CTest, shuffled runs, several checkouts): each gets a sandbox of its
    // own, or one run's preferences and caches leak into another's.
    if (const char* env = getenv("ORVIX_SANDBOX"); env == nullptr || *env == '\0')
    {
        const std::string sandbox = orvix_test::MakeFolder("sandbox");
        if (!sandbox.empty())
            setenv("ORVIX_SANDBOX", sandbox.c_str(), 1);
    }
    orvix_test::UseDebugAllocatorIfAsked(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    orvix_test::SkipUnderDebugAllocator();
    const int result = RUN_ALL_TESTS();
    if (!folder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return result;
}
