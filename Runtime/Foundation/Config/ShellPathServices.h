#pragma once
// What the engine's file code asks of the application shell: the application's standard folders, the
// backup-exclusion switch and the SHA-1 text digest. The shell installs its answers when it starts and
// clears them when it goes; while none are installed (an engine run without a shell, as in its own tests)
// each caller asks the platform stand-ins itself, with the same answers.
#include <cstddef>

#include "Runtime/Foundation/Strings/CoreString.h"

struct ShellPathServices
{
    // UTF-8 paths the shell keeps for the process; null when the system gives no answer.
    const char* (*bundlePath)();
    const char* (*documentsPath)();
    const char* (*libraryPath)();
    const char* (*cachesPath)();
    // Sets or clears the file's backup-exclusion attribute; false when the call failed.
    bool (*setExcludeFromBackup)(const char* path, bool exclude);
    // 40 lowercase hexadecimal digits.
    CoreString (*computeSHA1Hex)(const void* bytes, size_t length);
};

// The record must outlive its installation; null clears it. Every entry must be filled.
void SetShellPathServices(const ShellPathServices* services);
// Null while no shell is installed.
const ShellPathServices* GetShellPathServices();
