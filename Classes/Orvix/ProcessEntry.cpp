#include "Classes/Orvix/ProcessEntry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "Classes/Orvix/CrashReporter.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/AutoreleasePool.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/View.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"

bool gyroscopeFeatureEnabled = false;
bool stylusTouchFeatureEnabled = false;

namespace
{
SystemVersionFlags s_VersionFlags = {};
host::UncaughtExceptionHandler s_PreviousHandler = nullptr;
bool s_LogHookInstalled = false;
// Any address that stays the same for the process: what the module registration line shows.
const int kRegisteredModules = 0;
} // namespace

SystemVersionFlags ComputeSystemVersionFlags(const char* systemVersion)
{
    const std::string version = systemVersion ? systemVersion : "";
    auto atLeast = [&](const char* v) { return host::Device::CompareVersions(version, v) >= 0; };
    return {atLeast("7.0"), atLeast("8.0"), atLeast("8.1"), atLeast("8.2"), atLeast("8.3"), atLeast("9.0"), atLeast("9.1"),
            atLeast("10.0"), atLeast("10.1"), atLeast("10.2"), atLeast("10.3"), atLeast("11.0"), atLeast("11.1"), atLeast("11.2")};
}

const SystemVersionFlags& GetSystemVersionFlags() { return s_VersionFlags; }

void InstallUncaughtExceptionHandler()
{
    host::UncaughtExceptionHandler current = host::GetUncaughtExceptionHandler();
    if (current != &UncaughtExceptionHandler)
        s_PreviousHandler = current;
    host::SetUncaughtExceptionHandler(&UncaughtExceptionHandler);
}

void UncaughtExceptionHandler(const host::Exception& exception)
{
    std::string symbols;
    for (const std::string& frame : exception.callStackSymbols)
    {
        symbols += frame;
        symbols += '\n';
    }
    host::SystemLog("Uncaught exception: %s: %s\n%s", exception.name.c_str(), exception.reason.c_str(), symbols.c_str());
    if (s_PreviousHandler)
        s_PreviousHandler(exception);
}

void CrashImmediately() { abort(); }

void RegisterMonoModules() {}

void RegisterOptionalFeatures()
{
    gyroscopeFeatureEnabled = false;
    stylusTouchFeatureEnabled = false;
}

bool ShellLogHook(int32_t, const char* format, va_list args)
{
    host::SystemLogV(format, args);
    return true;
}

bool ShellLogHookInstalled() { return s_LogHookInstalled; }

void ShellInitialize()
{
    InstallCrashReporter();
    InstallUncaughtExceptionHandler();
    s_VersionFlags = ComputeSystemVersionFlags(host::Device::Current().SystemVersion().c_str());
    // A pipe or terminal has no file position here, so "usable" means the descriptor is open and writable.
    fputc('\n', stdout);
    struct stat status;
    s_LogHookInstalled = fflush(stdout) != 0 || fstat(fileno(stdout), &status) != 0;
    if (s_LogHookInstalled)
        EngineSetLogCallback(&ShellLogHook);
    // Later safe-area code sends the query unconditionally.
    if (!host::View::RespondsToSafeAreaInsets())
        host::View::AddSafeAreaInsetsMethod(&ZeroSafeAreaInsets);
}

host::EdgeInsets ZeroSafeAreaInsets(const host::View&) { return {}; }

int ShellMain(int argc, char** argv, void (*afterRuntimeInit)())
{
    EngineRecordStartTime();
    int exitCode = 0;
    {
        // What start-up and the application autorelease outside a run-loop pass lives until the application ends.
        host::AutoreleasePoolScope pool;
        ShellInitialize();
        EngineRuntimeInit(argc, argv);
        if (afterRuntimeInit)
            afterRuntimeInit();
        RegisterMonoModules();
        host::SystemLog("-> registered mono modules %p\n", static_cast<const void*>(&kRegisteredModules));
        RegisterOptionalFeatures();
        signal(SIGPIPE, SIG_IGN); // a write to a closed pipe or socket fails instead of ending the process
        host::RegisterDelegateClass("OrvixAppController", [] { return MakeOrvixAppController<OrvixAppController>(); });
        // The runtime's clean-up is left to the process end: its allocator teardown would race the platform's
        // threads that still allocate through operator new (GPU, operation queues, the GL driver), and the frees
        // of the objects that outlive the engine would be dropped.
        exitCode = host::ApplicationMain(argc, argv, nullptr, "OrvixAppController");
    }
    return exitCode;
}
