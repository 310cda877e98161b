// Process entry of the player. It reads the player's own options, prepares the host (clock, sandbox,
// bundle, automation script, screenshots) and hands over to the shell's process entry, which starts the
// application: launch, first activation, then one engine frame per display-link refresh until the script,
// the frame count or the engine ends the run. Headless and on virtual time unless asked otherwise.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/Orvix/ProcessEntry.h"
#include "Classes/UI/OrvixView.h"
#include "Game/Core/GameRun.h"
#include "Game/Core/GameState.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Host/Audio/Audio.h"
#include "Host/ManagedRuntime/Heap.h"
#include "Host/GL/EAGL.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Host/Platform/Platform.h"
#include "Host/Platform/SystemServices.h"
#include "Host/SDKs/Mediation/Mediation.h"
#include "Host/SDKs/SdkFake.h"
#include "Runtime/Foundation/Config/BootConfig.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Random.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Player/InMemoryPersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/PluginMessageQueue.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"

#ifndef ORVIX_DEFAULT_DATA_FOLDER
#define ORVIX_DEFAULT_DATA_FOLDER "Data"
#endif

static const char kUsage[] =
    "Usage: skivdorn [--data <folder>] [options]\n"
    "\n"
    "  --data <folder>           the data folder holding \"boot.config\" (default: " ORVIX_DEFAULT_DATA_FOLDER ")\n"
    "  --frames <count>          end the run after this many display refreshes of the game (default: when the\n"
    "                            script has run, else right after start-up; in a window, when it is closed)\n"
    "  --script <file>           an automation script: touches, lifecycle events, rotation, plug-in messages,\n"
    "                            screenshots, preferences dumps, memory and game-state reports, quit\n"
    "  --screenshot-dir <folder> where the script's screenshots are written (default: the current folder)\n"
    "  --window                  show the frames in a window (needs a display); mouse button 1 touches,\n"
    "                            closing the window ends the run; on the system clock\n"
    "  --seed <number>           seed the engine's random numbers\n"
    "  --date <yyyy-mm-dd>[T<hh:mm:ss>]  start with the device's clock at this local time (default: the\n"
    "                            system's); it runs on with the player's time\n"
    "  --frame-times <file>      write each display refresh's wall and processor nanoseconds, the system's\n"
    "                            monotonic time at its end, the frames presented so far and the main\n"
    "                            thread's processor nanoseconds so far, and the time the first frame was\n"
    "                            presented (for benchmarks)\n"
    "  --device <profile.plist>  play on the device this property list describes (model, languages, screen)\n"
    "  --gfx-api <gles3|gles2|metal>  try this graphics API first, then the data's list of graphics APIs\n"
    "  --realtime                run on the system clock instead of virtual time\n"
    "  --sdk-fakes <file.json>   settings of the outside SDKs' stand-ins (default: the data folder's sdk-fakes.json)\n"
    "  --crosspromo-url <url>    the cross-promotion server's address (http://host:port) in place of the kit's,\n"
    "                            for a local stand-in\n"
    "  --mark-errors             start each error, assert and exception record of the log with \"[error] \" or\n"
    "                            \"[assert] \" (for drivers that read the log)\n"
    "  --print-boot-config       print the boot configuration after reading it\n"
    "  --builtin-managers        start on the built-in project managers instead of the data folder's\n"
    "                            \"globalgamemanagers\", without managed code\n"
    "  --help                    print this list and exit\n"
    "\n"
    "Engine options (one dash, names ignore case):\n"
    "  -batchmode                run without interaction\n"
    "  -runTests                 run as a test run (also -runEditorTests)\n"
    "  -automated                run under automation\n"
    "  -stackTraceLogType <type> None, ScriptOnly or Full for every log type\n"
    "  -debugallocator           guard every allocation with its own pages\n"
    "  -audioCapture <file>      keep the mix in a 16-bit PCM WAV file, whole at every moment of the run\n"
    "  -force-gfx-direct, -force-gfx-st, -force-gfx-mt, -force-gfx-jobs <legacy|off|native>\n"
    "                            graphics threading\n"
    "\n"
    "Every argument also goes into the boot configuration: an option names a key, and the arguments after it\n"
    "are its values, replacing those of \"boot.config\". The player settings' sandbox is $ORVIX_SANDBOX.\n";

// The managed runtime starts at launch from the data folder's "Managed" folder and its metadata file.
static const ManagedRuntimeStartup kManagedRuntime = {"managed runtime", &MonoManagerInitializeRuntime};

static bool IsArgument(const char* argument, const char* wanted) { return argument && strcmp(argument, wanted) == 0; }

// The value after the first occurrence of the option: null when absent, "" when it has no usable value.
static const char* FindValue(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
    {
        if (!IsArgument(argv[i], option))
            continue;
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr || value[0] == '\0' || CommandLineIsOptionArgument(value))
            return "";
        return value;
    }
    return nullptr;
}

static bool HasArgument(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i)
        if (IsArgument(argv[i], wanted))
            return true;
    return false;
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

// A count in 0..maximum, or -1 when the text is not one.
static long ParseCount(const char* text, long maximum)
{
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long count = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || count > maximum)
        return -1;
    return count;
}

static InMemoryPersistentManager* s_BuiltinManagers = nullptr;
static void CreateBuiltinManagers(const char* dataFolder) { s_BuiltinManagers = CreateBuiltinGlobalManagers(dataFolder); }
static void DestroyBuiltinManagers()
{
    DestroyBuiltinGlobalManagers(s_BuiltinManagers);
    s_BuiltinManagers = nullptr;
}
static const PersistentManagerFactory kBuiltinManagers = {&CreateBuiltinManagers, &DestroyBuiltinManagers};

struct PlayerOptions
{
    bool printBootConfig = false;
    bool builtinManagers = false;
    bool window = false;
    std::string screenshotDir;
};
static PlayerOptions s_Options;

static bool s_PrepareGL = false;

static void AfterRuntimeInit()
{
    // Loading the GL driver and its compiler is the longest step of the start and needs nothing of the
    // engine: it runs beside the engine's start until the shell makes its first context. It starts once
    // the allocators are set up, since the driver's operator new and delete go through them and the set-up
    // registers them without a lock.
    if (s_PrepareGL)
        host::EAGLContext::PrepareInBackground();
    if (s_Options.printBootConfig || CommandLineHasArgument("-print-boot-config"))
        PrintBootConfig(GetBootConfig());
    // The data folder's serialized files, unless the built-in managers stand in for them.
    SetPersistentManagerFactory(s_Options.builtinManagers ? &kBuiltinManagers : GetPathNamePersistentManagerFactory());
    if (s_Options.builtinManagers)
        EngineSetDataFolder(kBuiltinDataFolder);
}

// Host reports go into the engine's log.
static void RouteHostLog()
{
    host::SetLogSink([](host::LogLevel level, const char* text) {
        const uint32_t mode = level == host::LogLevel::Error ? kLogModeError : level == host::LogLevel::Warning ? kLogModeWarning : kLogModeLog;
        ReportLogMessage(text, 0, "", 0, mode, 0);
    });
}

// The console does not print a record's type; a driver reading the log tells errors apart by this mark.
static bool MarkErrorRecords(int32_t level, const char*, va_list)
{
    if (level == kConsoleLevelError)
        fputs("[error] ", stdout);
    else if (level == kConsoleLevelAssert)
        fputs("[assert] ", stdout);
    return true;
}

static std::string ResolveScreenshotPath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || s_Options.screenshotDir.empty())
        return path;
    return s_Options.screenshotDir + "/" + path;
}

static host::EAGLLayer* MainLayer()
{
    OrvixView* view = GetOrvixView();
    return view ? dynamic_cast<host::EAGLLayer*>(&view->GetLayer()) : nullptr;
}

static host::MetalViewLayer* MainMetalLayer()
{
    OrvixView* view = GetOrvixView();
    return view ? dynamic_cast<host::MetalViewLayer*>(&view->GetLayer()) : nullptr;
}

int main(int argc, char** argv)
{
    // Before any thread: the policy holds for every allocation of the run.
    host::GiveLargeBlocksOwnPages();
    for (int i = 1; i < argc; ++i)
        if (IsArgument(argv[i], "--help"))
        {
            ConsolePrint("%s", kUsage);
            return 0;
        }

    const char* dataFolder = FindValue(argc, argv, "--data");
    if (dataFolder == nullptr)
        dataFolder = ORVIX_DEFAULT_DATA_FOLDER;
    if (dataFolder[0] == '\0')
    {
        ErrorString("The option --data needs a folder after it (start a folder name that begins with '-' with \"./\").");
        return 1;
    }
    const char* framesText = FindValue(argc, argv, "--frames");
    const long frames = framesText ? ParseCount(framesText, kMaximumFrames) : -2;
    if (frames == -1)
    {
        ErrorStringFormat("The option --frames needs a count of frames from 0 to %ld after it.", kMaximumFrames);
        return 1;
    }
    const char* seedText = FindValue(argc, argv, "--seed");
    const long seed = seedText ? ParseCount(seedText, 4294967295L) : 0;
    if (seed < 0)
    {
        ErrorString("The option --seed needs a number from 0 to 4294967295 after it.");
        return 1;
    }
    const char* dateText = FindValue(argc, argv, "--date");
    int64_t deviceClock = 0;
    if (dateText && !host::ParseLocalDateTime(dateText, deviceClock))
    {
        ErrorString("The option --date needs a local date (yyyy-mm-dd, or yyyy-mm-ddThh:mm:ss) after it.");
        return 1;
    }
    const char* gfxApi = FindValue(argc, argv, "--gfx-api");
    if (gfxApi)
    {
        if (strcmp(gfxApi, "gles3") != 0 && strcmp(gfxApi, "gles2") != 0 && strcmp(gfxApi, "metal") != 0)
        {
            ErrorString("The option --gfx-api needs gles3, gles2 or metal after it.");
            return 1;
        }
        SetPreferredGraphicsAPI(strcmp(gfxApi, "gles3") == 0 ? apiOpenGLES3 : strcmp(gfxApi, "gles2") == 0 ? apiOpenGLES2 : apiMetal);
    }
    s_PrepareGL = !gfxApi || strcmp(gfxApi, "metal") != 0;
    const char* devicePath = FindValue(argc, argv, "--device");
    if (devicePath && (devicePath[0] == '\0' || !host::Device::Current().LoadProfile(devicePath)))
    {
        ErrorString(devicePath[0] == '\0' ? "The option --device needs a property list after it." : "The device profile given with --device could not be read.");
        return 1;
    }
    const char* scriptPath = FindValue(argc, argv, "--script");
    const char* screenshotDir = FindValue(argc, argv, "--screenshot-dir");
    if ((scriptPath && scriptPath[0] == '\0') || (screenshotDir && screenshotDir[0] == '\0'))
    {
        ErrorString(scriptPath && scriptPath[0] == '\0' ? "The option --script needs a file after it." : "The option --screenshot-dir needs a folder after it.");
        return 1;
    }
    const char* frameTimesPath = FindValue(argc, argv, "--frame-times");
    FILE* frameTimes = nullptr;
    if (frameTimesPath && (frameTimesPath[0] == '\0' || (frameTimes = fopen(frameTimesPath, "w")) == nullptr))
    {
        ErrorString(frameTimesPath[0] == '\0' ? "The option --frame-times needs a file after it." : "The file given with --frame-times cannot be written.");
        return 1;
    }
    if (frameTimes)
    {
        fprintf(frameTimes, "start %llu\n", static_cast<unsigned long long>(host::SystemMonotonicNanoseconds()));
        // The main thread's own processor time so far comes last: the driver's raster threads make the
        // process's figure swing with the machine's load.
        host::DisplayLink::SetCallbackTimer([frameTimes](uint64_t wall, uint64_t processor) {
            timespec thread{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
            fprintf(frameTimes, "%llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(wall), static_cast<unsigned long long>(processor),
                    static_cast<unsigned long long>(host::SystemMonotonicNanoseconds()),
                    static_cast<unsigned long long>(host::EAGLLayer::TotalPresentCount() + host::MetalViewLayer::TotalPresentCount()),
                    static_cast<unsigned long long>(thread.tv_sec) * 1000000000ull + static_cast<unsigned long long>(thread.tv_nsec));
        });
    }
    const char* fakesPath = FindValue(argc, argv, "--sdk-fakes");
    if (fakesPath && fakesPath[0] == '\0')
    {
        ErrorString("The option --sdk-fakes needs a JSON file after it.");
        return 1;
    }
    const char* crossPromoUrl = FindValue(argc, argv, "--crosspromo-url");
    if (crossPromoUrl && strncmp(crossPromoUrl, "http://", 7) != 0 && strncmp(crossPromoUrl, "https://", 8) != 0)
    {
        ErrorString("The option --crosspromo-url needs an http or https address after it.");
        return 1;
    }
    if (crossPromoUrl)
        MerrowKit::CrossPromo::UrlFormat = std::string(crossPromoUrl) + "/{0}/{1}/{2}?{3}";
    s_Options.printBootConfig = HasArgument(argc, argv, "--print-boot-config");
    s_Options.builtinManagers = HasArgument(argc, argv, "--builtin-managers");
    s_Options.window = HasArgument(argc, argv, "--window");
    s_Options.screenshotDir = screenshotDir ? screenshotDir : "";

    RouteHostLog();
    if (HasArgument(argc, argv, "--mark-errors"))
        SetConsoleHook(&MarkErrorRecords);
    // The SDK stand-ins' own settings: the ones asked for, else those the data folder ships.
    const std::string shippedFakes = std::string(dataFolder) + "/sdk-fakes.json";
    if (fakesPath ? !host::sdk::LoadFakeSettings(fakesPath) : (std::filesystem::exists(shippedFakes) && !host::sdk::LoadFakeSettings(shippedFakes.c_str())))
        return 1;
    // Headless: time moves only with the run loop, so every run of the same script is the same. A window
    // is watched by a person, so it runs at the screen's pace.
    const bool realtime = s_Options.window || HasArgument(argc, argv, "--realtime");
    host::HostClock::Get().SetMode(realtime ? host::ClockMode::Real : host::ClockMode::Virtual);
    if (dateText)
        SetDeviceClock(deviceClock);
    if (seedText)
        SeedGlobalRandom(static_cast<uint32_t>(seed));
    if (!host::Sandbox::Initialize())
        return 1;
    host::Bundle::SetMainBundleFromDataFolder(dataFolder);
    EngineSetDataFolder(dataFolder);
    // The built-in managers stand for a project without managed code, so nothing needs the metadata file.
    if (!s_Options.builtinManagers)
    {
        SetManagedRuntimeStartup(&kManagedRuntime);
        SetPluginMessageReceiver(&DeliverPluginMessageToScripts);
    }
    if (!s_Options.screenshotDir.empty() && !host::MakeDirectories(s_Options.screenshotDir))
    {
        ErrorStringFormat("The screenshot folder %s cannot be made.", s_Options.screenshotDir.c_str());
        return 1;
    }

    std::vector<host::ScriptCommand> commands;
    if (scriptPath)
    {
        std::string error;
        if (!host::LoadAutomationScript(scriptPath, commands, error))
        {
            ErrorStringFormat("The automation script %s cannot be used: %s", scriptPath, error.c_str());
            return 1;
        }
    }
    // The run ends before the display refresh after the last one asked for.
    uint64_t lastFrame = frames >= 0 ? static_cast<uint64_t>(frames) : 0;
    if (frames < 0)
        for (const host::ScriptCommand& command : commands)
            lastFrame = command.frame > lastFrame ? command.frame : lastFrame;
    // A window run without a frame count lasts until the window is closed (or the script quits).
    if (frames >= 0 || !s_Options.window)
    {
        host::ScriptCommand quit;
        quit.frame = lastFrame + 1;
        quit.kind = host::ScriptCommand::Kind::Quit;
        commands.push_back(quit);
    }

    host::AutomationHandlers handlers;
    // A scripted message travels as a native plug-in's would: queued, delivered by the next frame.
    handlers.message = [](const std::string& object, const std::string& method, const std::string& text) {
        OrvixSendMessage(object.c_str(), method.c_str(), text.c_str());
    };
    // The memory report: the resident set, the managed heap once a collection has run, and each allocator's
    // use as the out-of-memory overview shows it.
    handlers.memoryReport = [](uint64_t frame) {
        size_t managed = 0;
        if (!s_Options.builtinManagers)
        {
            mr::CollectGarbage();
            managed = mr::GetHeapUsedBytes();
        }
        ConsolePrint("Memory report at frame %llu:\n  resident: %llu B\n  resident without file pages: %llu B\n  managed heap after a collection: %zu B\n",
                     static_cast<unsigned long long>(frame), static_cast<unsigned long long>(host::ResidentBytes()),
                     static_cast<unsigned long long>(host::ResidentBytesWithoutFilePages()), managed);
        for (int i = 0; i < GetMemoryManagerAllocatorCount(); ++i)
        {
            const BaseAllocator* a = GetMemoryManagerAllocator(i);
            ConsolePrint("  [ %s ] used: %lluB | peak: %lluB | reserved: %lluB\n", a->GetName(), static_cast<unsigned long long>(a->GetAllocatedMemorySize()),
                         static_cast<unsigned long long>(a->GetPeakAllocatedMemorySize()), static_cast<unsigned long long>(a->GetReservedMemorySize()));
        }
    };
    handlers.state = [](uint64_t frame) {
        if (s_Options.builtinManagers)
            ConsolePrint("Game state at frame %llu: no game\n", static_cast<unsigned long long>(frame));
        else
            ConsolePrint("Game state at frame %llu: %s\n", static_cast<unsigned long long>(frame), DescribeGameState().c_str());
    };
    handlers.clock = [](int64_t unixSeconds) { SetDeviceClock(unixSeconds); };
    handlers.quit = [](int exitCode) {
        if (host::Application* app = host::Application::Shared())
        {
            app->SimulateTerminate();
            app->Quit(exitCode);
        }
    };
    host::AutomationScheduler scheduler(std::move(commands), handlers);
    scheduler.Attach();

    // Once the game view and its layer exist: screenshots of it, the window, and the engine's quit request
    // ending the run loop.
    host::NotificationCenter::Default().AddObserver(&s_Options, host::kApplicationDidFinishLaunchingNotification, nullptr, [](const host::Notification&) {
        host::SetScreenshotProvider([](const std::string& path) {
            const std::string resolved = ResolveScreenshotPath(path);
            // Metal: the next presented drawable, as the screen would show it.
            if (host::MetalViewLayer* metal = MainMetalLayer())
            {
                metal->RequestFrame([resolved](const host::MetalFrame& frame) {
                    if (host::WritePNG(resolved, frame.width, frame.height, frame.rgba.data()))
                        ConsolePrint("Screenshot written: %s\n", resolved.c_str());
                });
                return true;
            }
            host::EAGLLayer* layer = MainLayer();
            if (!layer)
                return false;
            layer->RequestScreenshot(resolved, [resolved](bool written) {
                if (written)
                    ConsolePrint("Screenshot written: %s\n", resolved.c_str());
            });
            return true;
        });
        if (AppControllerInstance)
            AppControllerInstance->SetQuitHandler([] {
                if (host::Application* app = host::Application::Shared())
                    app->Quit(0);
            });
        // Without its window such a run would have nothing to end it.
        if (s_Options.window && !(MainLayer() && MainLayer()->ShowInWindow(true)))
            host::RunLoop::Main().PerformBlock([] {
                ErrorString("The option --window needs a display that can show the game view; the run ends.");
                if (host::Application* app = host::Application::Shared())
                {
                    app->SimulateTerminate();
                    app->Quit(1);
                }
            });
    });

    const int exitCode = ShellMain(argc, argv, &AfterRuntimeInit);
    if (frameTimes)
    {
        host::DisplayLink::SetCallbackTimer(nullptr);
        // The first frame is presented while the application starts, before the first display refresh.
        if (host::EAGLLayer::FirstPresentTime() != 0)
            fprintf(frameTimes, "first-present %llu\n", static_cast<unsigned long long>(host::EAGLLayer::FirstPresentTime()));
        fclose(frameTimes);
    }
    scheduler.Detach();
    host::NotificationCenter::Default().RemoveObserver(&s_Options);
    ConsolePrint("Ran %llu frames in %.3f s of player time; %llu presented.\n", static_cast<unsigned long long>(EngineFrameCount()),
                 host::HostClock::Get().TimeSinceStartup(), static_cast<unsigned long long>(host::EAGLLayer::TotalPresentCount() + host::MetalViewLayer::TotalPresentCount()));
    FMOD_OUTPUT_REPORT sound;
    FMOD_GetOutputReport(&sound);
    if (sound.driver[0])
        ConsolePrint("Sound played through \"%s\": %u underruns, %u blocks dropped, %u blocks repeated, latency %.1f ms on average and %.1f ms at most (buffer %.1f ms).\n",
                     sound.driver, sound.underruns, sound.dropped, sound.repeated, sound.meanLatencyMs, sound.maxLatencyMs, sound.bufferMs);
    const GameRunSummary& game = GetGameRunSummary();
    if (game.levelReached > 0)
        ConsolePrint("Level %d reached: %s.\n", game.levelReached, game.outcome == GameRunSummary::kWon ? "won" : "lost");
    else
        ConsolePrint("No level ended.\n");
    const host::sdk::Mediation& ads = host::sdk::Mediation::Get();
    ConsolePrint("Ads shown: %zu banners, %zu interstitials, %zu rewarded videos.\n", ads.CountOf("ShowBanner"), ads.CountOf("ShowInterstitial"),
                 ads.CountOf("ShowRewardedVideo"));
    return exitCode;
}
