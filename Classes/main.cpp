// Process entry of the player. It reads the boot configuration and the command line, starts the engine
// in its two stages, runs the player loop for the frames asked for on the host's virtual clock (one
// display refresh per frame interval), and shuts down in order.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Host/Platform/HostClock.h"

#include "Runtime/Foundation/Config/BootConfig.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Player/InMemoryPersistentManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/PlayerStartup.h"

#ifndef ORVIX_DEFAULT_DATA_FOLDER
#define ORVIX_DEFAULT_DATA_FOLDER "Data"
#endif

static const char kUsage[] =
    "Usage: skivdorn [--data <folder>] [options]\n"
    "\n"
    "  --data <folder>           the data folder holding \"boot.config\" (default: " ORVIX_DEFAULT_DATA_FOLDER ")\n"
    "  --print-boot-config       print the boot configuration after reading it\n"
    "  --frames <count>          run this many frames, then shut down (default 0)\n"
    "  --builtin-managers        start on the built-in project managers instead of the data folder's\n"
    "                            \"globalgamemanagers\"\n"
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

// The most frames one run takes: about 19 hours of play at 60 frames per second.
static const long kMaximumFrames = 4000000;
static const char kBuiltinDataFolder[] = "mem:/Data";

// The count after the first "--frames": 0 when absent, -1 when it is missing or not a count in range.
static long FindFrameCount(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (!IsArgument(argv[i], "--frames"))
            continue;
        const char* text = i + 1 < argc ? argv[i + 1] : nullptr;
        if (text == nullptr || text[0] < '0' || text[0] > '9')
            return -1;
        char* end = nullptr;
        errno = 0;
        const long count = strtol(text, &end, 10);
        if (errno != 0 || *end != '\0' || count > kMaximumFrames)
            return -1;
        return count;
    }
    return 0;
}

static bool HasArgument(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i)
        if (IsArgument(argv[i], wanted))
            return true;
    return false;
}

static InMemoryPersistentManager* s_BuiltinManagers = nullptr;
static void CreateBuiltinManagers(const char* dataFolder) { s_BuiltinManagers = CreateBuiltinGlobalManagers(dataFolder); }
static void DestroyBuiltinManagers()
{
    DestroyBuiltinGlobalManagers(s_BuiltinManagers);
    s_BuiltinManagers = nullptr;
}
static const PersistentManagerFactory kBuiltinManagers = {&CreateBuiltinManagers, &DestroyBuiltinManagers};

// Display refreshes per frame: 60 divided by the target frame rate, 30 when none is set.
static uint64_t RefreshesPerFrame()
{
    const int32_t target = GetTargetFrameRate();
    const int32_t rate = target > 0 ? target : 30;
    const int32_t refreshes = host::kRefreshRate / rate;
    return refreshes > 0 ? static_cast<uint64_t>(refreshes) : 1u;
}

static int ShutDown(int exitCode)
{
    PlayerShutdown();
    RuntimeCleanup();
    return exitCode;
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
    const long frames = FindFrameCount(argc, argv);
    if (frames < 0)
    {
        ErrorStringFormat("The option --frames needs a count of frames from 0 to %ld after it.", kMaximumFrames);
        return 1;
    }
    // Headless: time moves only when a frame has run, so every run of the same frames is the same.
    host::HostClock::Get().SetMode(host::ClockMode::Virtual);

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

    RuntimeInitialize();
    const bool builtinManagers = HasArgument(argc, argv, "--builtin-managers");
    // The data folder's serialized files, unless the built-in managers stand in for them.
    SetPersistentManagerFactory(builtinManagers ? &kBuiltinManagers : GetPathNamePersistentManagerFactory());
    const char* engineDataFolder = builtinManagers ? kBuiltinDataFolder : dataFolder;

    if (!PlayerInitEngineNoGraphics(engineDataFolder, dataFolder))
    {
        ConsolePrint("   %s\n", "engine intialization failed");
        return ShutDown(1);
    }
    if (!PlayerInitEngineGraphics())
    {
        ConsolePrint("   %s\n", "gfx intialization failed");
        return ShutDown(1);
    }
    LoadFirstScene(false);

    host::HostClock& clock = host::HostClock::Get();
    for (long frame = 0; frame < frames; ++frame)
    {
        SetRenderingEnabled(true);
        PlayerLoop();
        for (uint64_t refresh = RefreshesPerFrame(); refresh > 0; --refresh)
            clock.AdvanceOneRefresh();
    }
    ConsolePrint("Ran %ld frames in %.3f s of player time.\n", frames, clock.TimeSinceStartup());
    return ShutDown(0);
}
