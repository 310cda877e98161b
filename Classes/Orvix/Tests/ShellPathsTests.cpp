#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

#include "Classes/Orvix/ShellPaths.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/Sandbox.h"
#include "Testing/TestFolder.h"

namespace
{
TEST(ShellFallbackFonts, ThePlatformListComesFirstThenInstalledFamilies)
{
    const char* const* platform = GetFallbackFontList();
    const char* const* names = GetShellFallbackFontNames();
    size_t i = 0;
    for (; platform[i]; ++i)
        ASSERT_STREQ(names[i], platform[i]);
    EXPECT_EQ(i, 18u);
    bool dejaVu = false;
    for (; names[i]; ++i)
        dejaVu |= std::string(names[i]).find("DejaVu") == 0;
    EXPECT_TRUE(dejaVu);
    // Made once: the same list every time.
    EXPECT_EQ(GetShellFallbackFontNames(), names);
}

TEST(ShellPaths, FoldersAreCopiedOnceAndKept)
{
    struct Case
    {
        const char* (*get)();
        std::string expected;
    };
    const Case cases[] = {
        {&GetBundlePath, host::Bundle::Main().BundlePath()},
        {&GetDocumentsPath, host::Sandbox::SearchPathForDirectory(host::kDocumentDirectory)},
        {&GetLibraryPath, host::Sandbox::SearchPathForDirectory(host::kLibraryDirectory)},
        {&GetCachesPath, host::Sandbox::SearchPathForDirectory(host::kCachesDirectory)},
    };
    // The copy is made by whichever caller comes first in the process: a player launched earlier in this
    // executable may have made it under its own sandbox root, so only the folder's own name is compared.
    const auto lastPart = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
    for (const Case& c : cases)
    {
        const char* first = c.get();
        EXPECT_EQ(c.get(), first);
        if (c.expected.empty())
            EXPECT_EQ(first, nullptr);
        else
        {
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(lastPart(first), lastPart(c.expected)) << first;
        }
    }
}

TEST(ShellFallbackFonts, TheFirstFourFollowThePreferredLanguage)
{
    struct Case
    {
        const char* language;
        const char* order[4];
    };
    const Case cases[] = {
        {"zh-Hans-CN", {"Heiti TC", "Heiti SC", "Hiragino Kaku Gothic ProN", "Apple SD Gothic Neo"}},
        {"ko-KR", {"Apple SD Gothic Neo", "Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC"}},
        {"ja", {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo"}},
        {nullptr, {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo"}},
    };
    for (const Case& c : cases)
    {
        const char* list[4] = {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo"};
        ArrangeFallbackFontsForLanguage(list, c.language);
        for (int i = 0; i < 4; ++i)
            EXPECT_STREQ(list[i], c.order[i]) << (c.language ? c.language : "none") << " " << i;
    }
    const char* const* fonts = GetFallbackFontList();
    EXPECT_STREQ(fonts[4], ".Sukhumvit Set UI");
    EXPECT_STREQ(fonts[17], ".LastResort");
    EXPECT_EQ(fonts[18], nullptr);
}

TEST(ShellPaths, Sha1IsFortyLowercaseHexDigits)
{
    struct Case
    {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ComputeSHA1Hex(c.text, strlen(c.text)).c_str(), c.digest);
}

TEST(ShellPaths, BackupExclusionReportsWhetherTheCallSucceeded)
{
    EXPECT_FALSE(SetExcludeFromBackup("/nonexistent-folder/missing-file", true));
    EXPECT_FALSE(SetExcludeFromBackup("/nonexistent-folder/missing-file", false));
    EXPECT_FALSE(SetExcludeFromBackup(nullptr, true));

    std::string name = orvix_test::FolderPath("backup-flagXXXXXX");
    char* path = name.data();
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    if (SetExcludeFromBackup(path, true))
    {
        unsigned char mark = 0;
        EXPECT_EQ(getxattr(path, "user.com.apple.MobileBackup", &mark, 1), 1);
        EXPECT_EQ(mark, 1);
        EXPECT_TRUE(SetExcludeFromBackup(path, false));
        // Nothing left to clear.
        EXPECT_FALSE(SetExcludeFromBackup(path, false));
    }
    unlink(path);
}

class TerminateOnly : public LifeCycleListener
{
public:
    bool AnswersWillTerminate() const override { return true; }
    void WillTerminate(const host::Notification& n) override
    {
        ++terminations;
        sender = n.object;
    }
    int terminations = 0;
    const void* sender = nullptr;
};

TEST(ShellLifeCycle, AListenerIsRegisteredOnlyForWhatItAnswers)
{
    host::NotificationCenter& center = host::NotificationCenter::Default();
    const char* const names[] = {host::kApplicationDidFinishLaunchingNotification, host::kApplicationDidBecomeActiveNotification,
        host::kApplicationWillResignActiveNotification, host::kApplicationDidEnterBackgroundNotification,
        host::kApplicationWillEnterForegroundNotification, host::kApplicationWillTerminateNotification};
    size_t before[6];
    for (int i = 0; i < 6; ++i)
        before[i] = center.ObserverCount(names[i]);
    TerminateOnly listener;
    RegisterLifeCycleListener(&listener);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(center.ObserverCount(names[i]), before[i] + (i == 5 ? 1 : 0)) << names[i];
    // Any sender.
    int sender = 0;
    center.Post(host::kApplicationWillTerminateNotification, &sender);
    center.Post(host::kApplicationDidBecomeActiveNotification, nullptr);
    EXPECT_EQ(listener.terminations, 1);
    EXPECT_EQ(listener.sender, &sender);
    UnregisterLifeCycleListener(&listener);
    EXPECT_EQ(center.ObserverCount(names[5]), before[5]);
}
} // namespace
