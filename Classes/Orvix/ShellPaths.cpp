#include "Classes/Orvix/ShellPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/xattr.h>
#include <vector>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/Sandbox.h"
#include "Host/Platform/SystemServices.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"

namespace
{
// Kept for the process: a copy on first use (null when the system gives no answer).
const char* Keep(const std::string& text)
{
    if (text.empty())
        return nullptr;
    char* copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// User-namespace extended attribute: the only namespace an application may set on this platform.
const char kBackupAttribute[] = "user.com.apple.MobileBackup";
} // namespace

const char* GetBundlePath()
{
    static const char* path = Keep(host::Bundle::Main().BundlePath());
    return path;
}

const char* GetDocumentsPath()
{
    static const char* path = Keep(host::Sandbox::SearchPathForDirectory(host::kDocumentDirectory));
    return path;
}

const char* GetLibraryPath()
{
    static const char* path = Keep(host::Sandbox::SearchPathForDirectory(host::kLibraryDirectory));
    return path;
}

const char* GetCachesPath()
{
    static const char* path = Keep(host::Sandbox::SearchPathForDirectory(host::kCachesDirectory));
    return path;
}

bool SetExcludeFromBackup(const char* path, bool exclude)
{
    if (!path)
        return false;
    if (exclude)
    {
        const unsigned char value = 1;
        return setxattr(path, kBackupAttribute, &value, 1, 0) == 0;
    }
    return removexattr(path, kBackupAttribute) == 0;
}

void ArrangeFallbackFontsForLanguage(const char* firstFour[4], const char* language)
{
    if (!language)
        return;
    if (strncmp(language, "ko", 2) == 0)
    {
        firstFour[0] = "Apple SD Gothic Neo";
        firstFour[1] = "Hiragino Kaku Gothic ProN";
        firstFour[2] = "Heiti TC";
        firstFour[3] = "Heiti SC";
    }
    // Checked last, so it decides.
    if (strncmp(language, "zh", 2) == 0)
    {
        firstFour[0] = "Heiti TC";
        firstFour[1] = "Heiti SC";
        firstFour[2] = "Hiragino Kaku Gothic ProN";
        firstFour[3] = "Apple SD Gothic Neo";
    }
}

const char* const* GetFallbackFontList()
{
    static const char* list[19] = {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo", ".Sukhumvit Set UI",
        "AppleGothic", "Noto Sans Yi", "Helvetica", "Helvetica Neue", "Arial Hebrew", "Kohinoor Devanagari", "Kohinoor Bangla",
        "Kohinoor Telugu", "Lao Sangam MN", "Geeza Pro", "Kailasa", ".PhoneFallback", ".LastResort", nullptr};
    static bool arranged = false;
    if (!arranged)
    {
        arranged = true;
        ArrangeFallbackFontsForLanguage(list, GetPreferredLanguage());
    }
    return list;
}

const char* const* GetShellFallbackFontNames()
{
    static std::vector<std::string> names;
    static std::vector<const char*> list;
    if (list.empty())
    {
        for (const char* const* name = GetFallbackFontList(); *name; ++name)
            names.push_back(*name);
        const char* language = GetPreferredLanguage();
        for (std::string& family : host::FallbackFontFamilies(language ? language : "en"))
            names.push_back(std::move(family));
        for (const std::string& name : names)
            list.push_back(name.c_str());
        list.push_back(nullptr);
    }
    return list.data();
}

CoreString ComputeSHA1Hex(const void* bytes, size_t length)
{
    uint8_t digest[20];
    host::Sha1Digest(bytes, length, digest);
    char text[41];
    for (int i = 0; i < 20; ++i)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return CoreString(text, size_t(40));
}

void RegisterLifeCycleListener(LifeCycleListener* listener)
{
    host::NotificationCenter& center = host::NotificationCenter::Default();
    struct Entry
    {
        bool (LifeCycleListener::*answers)() const;
        void (LifeCycleListener::*handler)(const host::Notification&);
        const char* name;
    };
    static const Entry kEntries[] = {
        {&LifeCycleListener::AnswersDidFinishLaunching, &LifeCycleListener::DidFinishLaunching, host::kApplicationDidFinishLaunchingNotification},
        {&LifeCycleListener::AnswersDidBecomeActive, &LifeCycleListener::DidBecomeActive, host::kApplicationDidBecomeActiveNotification},
        {&LifeCycleListener::AnswersWillResignActive, &LifeCycleListener::WillResignActive, host::kApplicationWillResignActiveNotification},
        {&LifeCycleListener::AnswersDidEnterBackground, &LifeCycleListener::DidEnterBackground, host::kApplicationDidEnterBackgroundNotification},
        {&LifeCycleListener::AnswersWillEnterForeground, &LifeCycleListener::WillEnterForeground, host::kApplicationWillEnterForegroundNotification},
        {&LifeCycleListener::AnswersWillTerminate, &LifeCycleListener::WillTerminate, host::kApplicationWillTerminateNotification},
    };
    for (const Entry& e : kEntries)
        if ((listener->*e.answers)())
        {
            void (LifeCycleListener::*handler)(const host::Notification&) = e.handler;
            center.AddObserver(listener, e.name, nullptr, [listener, handler](const host::Notification& n) { (listener->*handler)(n); });
        }
}

void UnregisterLifeCycleListener(LifeCycleListener* listener) { host::NotificationCenter::Default().RemoveObserver(listener); }
