// Process entry of the player. Until the application shell and the engine start-up exist, it runs the stage
// the foundation provides: it reads the boot configuration and the command line, runs the runtime
// initialisers, cleans up and exits.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Config/BootConfig.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"

#ifndef ORVIX_DEFAULT_DATA_FOLDER
#define ORVIX_DEFAULT_DATA_FOLDER "Data"
#endif

static const char kUsage[] =
    "Usage: skivdorn [--data <folder>] [options]\n"
    "\n"
    "  --data <folder>           the data folder holding \"boot.config\" (default: " ORVIX_DEFAULT_DATA_FOLDER ")\n"
    "  --print-boot-config       print the boot configuration after reading it\n"
    "  --help                    print this list and exit\n"
    "\n"
    "Engine options (one dash, names ignore case):\n"
    "  -batchmode                run without interaction\n"
    "  -runTests                 run as a test run (also -runEditorTests)\n"
    "  -automated                run under automation\n"
    "  -stackTraceLogType <type> None, ScriptOnly or Full for every log type\n"
    "  -debugallocator           guard every allocation with its own pages\n"
    "  -force-gfx-direct, -force-gfx-st, -force-gfx-mt, -force-gfx-jobs <legacy|off|native>\n"
    "                            graphics threading\n"
    "\n"
    "Every argument also goes into the boot configuration: an option names a key, and the arguments after it\n"
    "are its values, replacing those of \"boot.config\".\n";

static bool IsArgument(const char* argument, const char* wanted) { return argument && strcmp(argument, wanted) == 0; }

// The folder after the first "--data", or the default; null when "--data" has no folder after it.
static const char* FindDataFolder(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (!IsArgument(argv[i], "--data"))
            continue;
        const char* folder = i + 1 < argc ? argv[i + 1] : nullptr;
        if (folder == nullptr || folder[0] == '\0' || CommandLineIsOptionArgument(folder))
            return nullptr;
        return folder;
    }
    return ORVIX_DEFAULT_DATA_FOLDER;
}

static void PrintBootConfig(const BootConfigData& data)
{
    ConsolePrint("Boot configuration:\n");
    for (const BootConfigKeyEntry* key = data.firstKey; key != nullptr; key = key->next)
    {
        if (key->firstValue == nullptr)
            ConsolePrint("  \"%s\"\n", key->key);
        for (const BootConfigValueEntry* value = key->firstValue; value != nullptr; value = value->next)
            ConsolePrint("  \"%s\" = \"%s\"\n", key->key, value->text);
    }
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (IsArgument(argv[i], "--help"))
        {
            ConsolePrint("%s", kUsage);
            return 0;
        }
    }

    SetMainThreadId();
    signal(SIGPIPE, SIG_IGN); // a closed pipe or socket fails the write instead of ending the process

    const char* dataFolder = FindDataFolder(argc, argv);
    if (dataFolder == nullptr)
    {
        ErrorString("The option --data needs a folder after it (start a folder name that begins with '-' with \"./\").");
        return 1;
    }

    const char* const* arguments = argv + 1;
    const int argumentCount = argc > 0 ? argc - 1 : 0;
    if (!BootConfigInitFromFile(arguments, argumentCount, "%s/%s", dataFolder, "boot.config"))
    {
        WarningString("no boot config - using default values");
        BootConfigInitFromCommandLine(arguments, argumentCount);
    }
    CommandLineInit(argc, argv);
    if (CommandLineHasArgument("-print-boot-config"))
        PrintBootConfig(GetBootConfig());

    EnsureMemoryManagerInitialized();
    ExecuteRuntimeInitializations();

    ExecuteRuntimeCleanups();
    MemoryManagerFrameMaintenance(true);
    MemoryManagerThreadCleanup();
    return 0;
}
