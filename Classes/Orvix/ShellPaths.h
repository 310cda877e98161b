#pragma once
// The application's standard folders, a SHA-1 text digest, the backup-exclusion switch, the fallback font
// families and the registration of listeners for the application's lifecycle. Folder answers are UTF-8
// copies made on the first call and kept for the life of the process.
#include <cstddef>

#include "Host/Platform/NotificationCenter.h"
#include "Runtime/Foundation/Strings/CoreString.h"

const char* GetBundlePath();
const char* GetDocumentsPath();
const char* GetLibraryPath();
const char* GetCachesPath();

// Sets or clears the file's backup-exclusion attribute; false when the call failed.
bool SetExcludeFromBackup(const char* path, bool exclude);
// 18 family names and a null entry; the first four follow the preferred language.
const char* const* GetFallbackFontList();
// Puts the CJK families the language reads best first (Korean or Chinese); other languages keep the order.
void ArrangeFallbackFontsForLanguage(const char* firstFour[4], const char* language);
// That list, then the installed families that cover the preferred language (so the host's fonts can
// serve); null-terminated, made on the first call.
const char* const* GetShellFallbackFontNames();
CoreString ComputeSHA1Hex(const void* bytes, size_t length);

// An object that wants the application's lifecycle notifications; it answers only those it overrides, and
// each handler receives the notification as posted.
class LifeCycleListener
{
public:
    virtual ~LifeCycleListener() = default;
    virtual bool AnswersDidFinishLaunching() const { return false; }
    virtual bool AnswersDidBecomeActive() const { return false; }
    virtual bool AnswersWillResignActive() const { return false; }
    virtual bool AnswersDidEnterBackground() const { return false; }
    virtual bool AnswersWillEnterForeground() const { return false; }
    virtual bool AnswersWillTerminate() const { return false; }
    virtual void DidFinishLaunching(const host::Notification&) {}
    virtual void DidBecomeActive(const host::Notification&) {}
    virtual void WillResignActive(const host::Notification&) {}
    virtual void DidEnterBackground(const host::Notification&) {}
    virtual void WillEnterForeground(const host::Notification&) {}
    virtual void WillTerminate(const host::Notification&) {}
};
// Registers the listener for each notification it answers; the listener must unregister before it goes.
void RegisterLifeCycleListener(LifeCycleListener* listener);
void UnregisterLifeCycleListener(LifeCycleListener* listener);
