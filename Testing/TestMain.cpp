#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Number formatting and character classes of the engine assume the C locale.
    setlocale(LC_ALL, "C");
    // Test executables run side by side (CTest, shuffled runs, several checkouts): each gets a sandbox of its
    // own, or one run's preferences and caches leak into another's.
    std::string sandbox;
    if (const char* env = getenv("ORVIX_SANDBOX"); env == nullptr || *env == '\0')
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvix-test-sandbox-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
        {
            sandbox = pattern;
            setenv("ORVIX_SANDBOX", sandbox.c_str(), 1);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!sandbox.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(sandbox, ignored);
    }
    return result;
}
