/*
 * Starts the object model and the loading services once per process, and provides scope objects
 * that undo what a benchmark changes. Registrations gather in a fixed table and run between the
 * engine's own class registration and the type initialisation, so one added after the first start
 * has no effect.
 */
#include "bench/BenchObjectModel.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace
{
// Constant-initialised storage, so static initialisers in other source files can fill it whatever
// order they run in.
BenchClassRegistration s_Registrations[16];
int s_RegistrationCount = 0;
} // namespace

bool AddBenchClassRegistration(BenchClassRegistration registration)
{
    // A full table drops the registration and reports it through the result alone.
    if (s_RegistrationCount >= 16)
        return false;
    s_Registrations[s_RegistrationCount++] = registration;
    return true;
}

void EnsureBenchObjectModel()
{
    static bool started = [] {
        // As in the player: the labelled allocators and the main thread's temp stack come first.
        SetMainThreadId();
        EnsureMemoryManagerInitialized();
        ExecuteRuntimeInitializations();
        RegisterAllClasses();
        for (int i = 0; i < s_RegistrationCount; ++i)
            s_Registrations[i]();
        InitializeRuntimeTypes(*GetTypeRegistry());
        CallClassInitializers(*GetTypeRegistry());
        return true;
    }();
    (void)started;
}

void EnsureBenchLoading()
{
    EnsureBenchObjectModel();
    // Built from the type registry, so it has to follow the object model's start.
    static bool handler = [] {
        MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
        MessageHandlerResolve(GetMessageHandler());
        return true;
    }();
    (void)handler;
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
}

BenchScratchFile::BenchScratchFile(const char* fileName)
{
    // A writable array, because mkdtemp replaces the X characters in place with the unique name.
    char pattern[] = "/tmp/orvix-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        abort();
    folder = pattern;
    path = folder + "/" + fileName;
}

BenchScratchFile::~BenchScratchFile()
{
    // The error_code overload reports a failed removal here instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The old flag is read before the body sets the new one, so nested scopes unwind correctly.
BenchPlayingScope::BenchPlayingScope(bool playing) : previous(GetWorldPlayingFlag()) { SetWorldPlayingFlag(playing); }
BenchPlayingScope::~BenchPlayingScope() { SetWorldPlayingFlag(previous); }
