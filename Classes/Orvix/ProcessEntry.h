#pragma once
// The process entry: the shell's own initialisation, the uncaught-exception handler, the system-version
// flags, and the fixed order from process start to the running application.
#include <cstdarg>
#include <cstdint>

#include "Host/Platform/Exceptions.h"
#include "Host/Platform/View.h"

// Whether the running system is at least each version (computed once by ShellInitialize).
struct SystemVersionFlags
{
    bool v7_0, v8_0, v8_1, v8_2, v8_3, v9_0, v9_1, v10_0, v10_1, v10_2, v10_3, v11_0, v11_1, v11_2;
};
const SystemVersionFlags& GetSystemVersionFlags();
SystemVersionFlags ComputeSystemVersionFlags(const char* systemVersion);

extern bool gyroscopeFeatureEnabled;
extern bool stylusTouchFeatureEnabled;

void ShellInitialize();
// What the safe-area query of every view answers on systems that have none of their own.
host::EdgeInsets ZeroSafeAreaInsets(const host::View& view);
void InstallUncaughtExceptionHandler();
void UncaughtExceptionHandler(const host::Exception& exception);
// Ends the process at once, abnormally, without clean-up.
[[noreturn]] void CrashImmediately();
void RegisterMonoModules();
void RegisterOptionalFeatures();
// The console hook used when standard output is not a usable file: lines also go to the system log.
bool ShellLogHook(int32_t level, const char* format, va_list args);
// Whether ShellInitialize found standard output unusable and installed the hook.
bool ShellLogHookInstalled();

// Steps 1 to 10 of the process entry; returns the application's exit code. The callback, when given, runs
// right after the engine runtime's initialisation (the player's own options take effect there).
int ShellMain(int argc, char** argv, void (*afterRuntimeInit)() = nullptr);
