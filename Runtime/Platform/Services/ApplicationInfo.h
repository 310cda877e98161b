#pragma once
// Small facts about the application and the device the engine asks for: the system language as the
// engine's language value, internet reachability, the bundle's identifier and version, and the record of
// an unhandled managed exception.
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"

// 42 for a language outside the engine's table.
int32_t SystemLanguageFromString(const char* language);
// The first preferred language's value, kept after the first call.
int32_t GetSystemLanguage();
// 0 not reachable, 1 through the carrier's data network, 2 through a local network.
int32_t GetInternetReachability();
// Read once and kept.
const CoreString& GetBundleIdentifier();
const CoreString& GetBundleVersion();

struct UnhandledExceptionRecord
{
    bool occurred;
    CoreString type;
    CoreString message;
    CoreString stackTrace;
};
void RecordUnhandledException(const char* type, const char* message, const char* stackTrace);
const UnhandledExceptionRecord& GetUnhandledExceptionRecord();

// Drops the kept answers (a new device profile or bundle, in tests).
void ResetApplicationInfo();
