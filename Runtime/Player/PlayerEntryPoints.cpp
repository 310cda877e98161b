/*
 * Takes the player from runtime start through graphics start, first scene, frames and pause to
 * shutdown, calling the layers below in a fixed order. One static record links the calls: it
 * remembers the stages reached, the first scene's load, a pending quit and the pause messages
 * still to send. A stage that fails goes through Fatal, which ends the process, so a caller that
 * gets control back can go on to the next stage. Each frame runs the player loop, then moves the
 * held first scene along, then acts on a quit request. Activity changes schedule pause messages
 * that EngineFrameHook delivers from inside the loop, and EnginePause then keeps quiet about them.
 */
#include "Runtime/Player/PlayerEntryPoints.h"

#include <cstdio>
#include <cstdlib>

#include "Host/GL/EAGL.h"
#include "Runtime/Foundation/Config/BootConfig.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Cameras/SplashScreen.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/AssetCatalogFileSystem.h"
#include "Runtime/Platform/Services/DeviceFolders.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"

extern MessageIdentifier kOnApplicationPause;

namespace
{
// Starts zeroed, and only ResetPlayerEntryPointState clears all of it. EngineShutdown drops the
// held load and the two initialised flags, so the frame count survives a shutdown.
struct PlayerEntryState
{
    bool initializedWithoutGraphics;
    bool graphicsInitialized;
    bool managedRuntimeAbsentReported;
    bool pauseMessageScheduled;
    bool resumeMessageScheduled;
    // One-shot: set together with a scheduled message and cleared by the next EnginePause, whether
    // or not that call's state matches.
    bool skipNextPauseMessage;
    bool quitRequested;
    bool inputStarted;
    uint64_t frames;
    // The first scene loading behind the splash screen, until it is done.
    AsyncOperation* firstSceneOperation;
};

PlayerEntryState s_State = {};
// Borrowed, not copied: the record must stay alive until start-up has used it. It lies outside
// s_State, so a reset keeps it.
const ManagedRuntimeStartup* s_ManagedRuntime = nullptr;

// Fatal start-up failure: "   <text>", then the process ends with exit code 1 after undoing what started.
bool Fatal(const char* text)
{
    ConsolePrint("   %s\n", text);
    // The display may still be starting on its own thread, allocating through the allocators that the
    // clean-up takes down.
    host::EAGLContext::FinishPreparing();
    // This order matters: PlayerShutdown still destroys objects and saves preferences, while
    // RuntimeCleanup takes down the file system and cleans up the memory manager.
    PlayerShutdown();
    RuntimeCleanup();
    // Control does not come back from here; the bool return type just lets a stage write its
    // failure as one return statement.
    exit(1);
}

void SendPauseMessage(bool paused)
{
    MessageData data;
    // The receiver's parameter type comes from the message itself, which declares a bool; the
    // payload carries it as 1 or 0.
    data.parameterClass = kOnApplicationPause.parameterClass;
    data.payload = paused ? 1 : 0;
    SendMessageToAllActiveGameObjects(kOnApplicationPause, data);
}

} // namespace

void EngineRuntimeInit(int argc, const char* const* argv)
{
    // Pools are sized for the device the shell reports, which need not be the machine it runs on.
    SetPlatformProcessorCountQuery(&DeviceProcessorCount);
    // The boot config gets the arguments without the program name: argc 3 gives a count of 2
    // starting at argv[1]. With argc 0 the pointer is not advanced and the count is 0.
    // CommandLineInit below takes the full list.
    const char* const* arguments = argc > 0 ? argv + 1 : argv;
    const int count = argc > 0 ? argc - 1 : 0;
    if (!BootConfigInitFromFile(arguments, count, "%s/%s", EngineDataFolder(), "boot.config"))
    {
        ReportLogMessage("no boot config - using default values", 0, "", 0, kLogModeWarning, 0);
        BootConfigInitFromCommandLine(arguments, count);
    }
    CommandLineInit(argc, argv);
    ReadGfxThreadingOptions();
    RuntimeInitialize();
}

void SetManagedRuntimeStartup(const ManagedRuntimeStartup* startup) { s_ManagedRuntime = startup; }

bool EngineInitWithoutGraphics(const char* bundlePath)
{
    CoreString dataPath(EngineDataFolder());
    CoreString managedPath = AppendPathName(dataPath, CoreString("Managed"));
    // A record without an initialize function counts as no managed runtime: start-up reports that
    // once and goes on. Only a runtime that is there and fails is fatal.
    if (s_ManagedRuntime && s_ManagedRuntime->initialize)
    {
        const char* const emptyArgument[] = {""};
        if (!s_ManagedRuntime->initialize(managedPath.c_str(), managedPath.c_str(), 1, emptyArgument))
        {
            CoreString text(s_ManagedRuntime->name ? s_ManagedRuntime->name : "managed runtime");
            text += " intialization failed";
            return Fatal(text.c_str());
        }
    }
    else if (!s_State.managedRuntimeAbsentReported)
    {
        s_State.managedRuntimeAbsentReported = true;
        ReportLogMessage("The managed runtime is not part of this player yet; it starts without managed code.", 0, "", 0, kLogModeLog, 0);
    }
    SetLocalFileSystemDeviceFolders();
    MountAssetCatalogFileSystem();
    if (!PlayerInitEngineNoGraphics(dataPath.c_str(), bundlePath))
    {
        // Undone here because PlayerShutdown, which Fatal runs, has no call for it; on the normal
        // path EngineShutdown unmounts the catalog.
        UnmountAssetCatalogFileSystem();
        return Fatal("engine intialization failed");
    }
    s_State.initializedWithoutGraphics = true;
    // Has to follow PlayerInitEngineNoGraphics, which loads the global managers and the player
    // settings among them.
    EngineApplyLoadedPlayerSettings();
    return true;
}

bool EngineIsInitializedWithoutGraphics() { return s_State.initializedWithoutGraphics; }

bool EngineInitGraphics()
{
    // May be null; the context fields taken from the settings are then false, and
    // hasPlayerSettings tells the device layer so.
    PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings)
        settings->ApplyGraphicsJobsOverride();
    // Both kinds of device are registered before InitializeGfxDevice runs; the context passes on
    // the API the shell selected.
    RegisterGfxDeviceGLES();
    RegisterGfxDeviceMetal();
    GfxDeviceCreationContext context = {};
    context.shellAPI = OrvixSelectedRenderingAPI();
    context.hasPlayerSettings = settings != nullptr;
    context.mobileMTRenderingBaked = settings && settings->mobileMTRenderingBaked;
    context.notifyGfxInited = &ShellNotifyGfxInited;
    context.graphicsJobs = settings && settings->graphicsJobs;
    // These lambdas capture nothing, so they convert to plain function pointers, and the device
    // layer can reach render textures and the player loop without depending on them.
    context.activateBackBuffer = [] { RenderTextureSetActive(nullptr, 0, -1, 0, 0); };
    context.installEndFrameHook = [](void (*hook)()) { SetPlayerLoopStep(kPlayerLoopGfxThreadingUpdate, hook); };
    context.physicalMemoryMB = EngineSystemMemoryMB();
    if (!InitializeGfxDevice(0, context))
        return Fatal("gfx device intialization failed");
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->GetLowerResBlitTexture();
    if (!PlayerInitEngineGraphics())
        return Fatal("gfx intialization failed");
    s_State.graphicsInitialized = true;
    if (GetShellCallbacks().startMotionSensors)
        GetShellCallbacks().startMotionSensors();
    ResetTouches();
    // The splash is started on the same clock that its later fade, pause and done checks use.
    if (SplashScreenIsEnabled())
        SplashScreenStart(GetTimeSinceStartup());
    return true;
}

void EngineLoadFirstScene()
{
    // Behind the splash the scene loads in the background and waits to activate until the logos are over.
    if (!SplashScreenIsEnabled() || GetVRDevice())
        LoadFirstScene(false);
    else if (AsyncOperation* operation = LoadFirstScene(true))
        EngineHoldFirstSceneBehindSplash(operation);
    // Frame timing starts with the first scene, so its load does not count as a frame.
    if (GfxDevice* device = GetGfxDevicePtr())
    {
        // Reached for both kinds of load. In the background case the scene may still be loading
        // when the first frame's timing begins.
        device->ResetFrameStats();
        device->BeginFrameStats();
    }
}

void EngineHoldFirstSceneBehindSplash(AsyncOperation* operation)
{
    // Takes over the caller's reference, which the finish step, EngineShutdown or the state reset
    // releases. The slot must be empty on entry, as a pointer already there would be overwritten
    // without a release.
    operation->SetAllowSceneActivation(false);
    s_State.firstSceneOperation = operation;
}

void EngineFinishFirstSceneBehindSplash()
{
    AsyncOperation* operation = s_State.firstSceneOperation;
    // Works in two steps over several frames. The first call after the logos allows activation,
    // starts the fade and pauses the splash. Later calls find activation already allowed and do
    // nothing until the load is done; then the reference is dropped and the splash resumes.
    if (operation == nullptr || !SplashScreenIsEnabled() || !SplashScreenLogosFinished())
        return;
    const double now = GetTimeSinceStartup();
    if (operation->IsDone())
    {
        s_State.firstSceneOperation = nullptr;
        operation->Release();
        SplashScreenSetPaused(false, now);
    }
    else if (!operation->GetAllowSceneActivation())
    {
        operation->SetAllowSceneActivation(true);
        SplashScreenBeginFadeOut(now);
        SplashScreenSetPaused(true, now);
    }
}

void EngineShutdown()
{
    // A quit during the splash can come before the load is done, so its reference is given back
    // here.
    if (AsyncOperation* operation = s_State.firstSceneOperation)
    {
        s_State.firstSceneOperation = nullptr;
        operation->Release();
    }
    UnmountAssetCatalogFileSystem();
    PlayerShutdown();
    // The touch table lets go of its touches, and the device stops reporting orientation changes.
    ResetInputState();
    if (GetShellCallbacks().destroyAllDisplayEngineBuffers)
        GetShellCallbacks().destroyAllDisplayEngineBuffers();
    // The device start installed this step through the context, and UnregisterCorePlayerLoopHooks
    // does not cover it. It goes before the device so that no loop step is left pointing at the
    // device's hook.
    ClearPlayerLoopStep(kPlayerLoopGfxThreadingUpdate);
    // The device outlives PlayerShutdown, whose engine clean-up still waits for its rendering and
    // releases shader and material state.
    DestroyGfxDevice();
    s_State.initializedWithoutGraphics = false;
    s_State.graphicsInitialized = false;
}

// Last of all, once no other thread allocates: the platform's objects (windows, views, contexts, queues) still
// allocate and free through the engine's allocators after the engine shut down.
void EngineRuntimeCleanup() { RuntimeCleanup(); }

void EngineRunFrame() { EngineRunFrameWithMode(false); }

void EngineRunFrameWithMode(bool batch)
{
    // Both switches are set on every frame, so a normal frame after a batch one renders again.
    SetCommandLineFlagBatchMode(batch);
    SetRenderingEnabled(!batch);
    PlayerLoop();
    ++s_State.frames;
    EngineFinishFirstSceneBehindSplash();
    InputManager* input = GetInputManagerPtr();
    if (s_State.quitRequested || (input && input->GetShouldQuit()))
    {
        // Both requests are consumed before the shutdown. PlayerShutdown then raises the input
        // manager's again itself, ahead of the quit message to the objects.
        s_State.quitRequested = false;
        if (input)
            input->ClearQuitRequest();
        EngineShutdown();
        ShellQuit();
    }
}

uint64_t EngineFrameCount() { return s_State.frames; }
void EngineRequestQuit()
{
    if (InputManager* input = GetInputManagerPtr())
        input->RequestQuit();
    else
        s_State.quitRequested = true;
}
bool EngineQuitRequested() { return s_State.quitRequested; }

void EngineCheckMainThread()
{
    // Only a warning: the caller carries on whichever thread it is on. The flush is needed because
    // the text has no newline to push it out.
    if (!CurrentThreadIsMainThread())
    {
        printf("Warning: Calling OrvixPause functions should be done on the main thread!");
        fflush(stdout);
    }
}

void EnginePause(int32_t paused)
{
    EngineCheckMainThread();
    // Skipped when an activity change has already scheduled the message: EngineWillResignActive
    // schedules it, the frame hook sends it, and the following EnginePause(1) changes the state
    // without a second message.
    if (!s_State.skipNextPauseMessage)
        SendPauseMessage(paused == 1);
    s_State.skipNextPauseMessage = false;
    SetPlayerPause(paused != 0 ? kPlayerPaused : kPlayerRunning, true);
    // Preferences are written out on resume as well as on pause.
    UserDefaultsSynchronize();
}

bool EngineIsPaused() { return GetPlayerPause() == kPlayerPaused; }

void EngineWillResignActive()
{
    EngineCheckMainThread();
    // A resume message still waiting blocks this, so the two scheduled messages cannot overlap.
    if (!EngineIsPaused() && !s_State.resumeMessageScheduled)
    {
        s_State.skipNextPauseMessage = true;
        s_State.pauseMessageScheduled = true;
    }
}

void EngineDidBecomeActive()
{
    EngineCheckMainThread();
    // The mirror case: acts only on a fully paused player whose pause message has already gone
    // out.
    if (EngineIsPaused() && !s_State.pauseMessageScheduled)
    {
        s_State.skipNextPauseMessage = true;
        s_State.resumeMessageScheduled = true;
    }
}

void EngineSetFocus(bool focused)
{
    if (GameManagerExists(kBuildSettingsSlot))
        SetPlayerFocus(focused);
}

void EngineLowMemory() { SendLowMemory(); }

void EngineFrameHook()
{
    if (EngineDisplayListChanged())
    {
        EngineNotifyDisplaysUpdated();
        EngineClearDisplayListChanged();
    }
    // At most one of the two flags is set, since each setter checks the other, so one pass sends
    // at most one of the messages.
    if (s_State.pauseMessageScheduled)
    {
        SendPauseMessage(true);
        s_State.pauseMessageScheduled = false;
    }
    if (s_State.resumeMessageScheduled)
    {
        SendPauseMessage(false);
        s_State.resumeMessageScheduled = false;
    }
}


void EngineNotifyDisplaysUpdated()
{
    // Without a managed list there is nobody to tell, so the handles are not gathered.
    if (!ManagedDisplayListBound())
        return;
    const void* displays[kMaxEngineDisplays];
    const int32_t count = EngineDisplayHandles(displays);
    ManagedDisplaysUpdated(displays, count);
}

void EngineUpdateInput()
{
    // Either paused state stops input here, the one without focus included.
    if (GetPlayerPause() != kPlayerRunning || !SplashScreenIsDone(GetTimeSinceStartup()))
        return;
    if (!s_State.inputStarted)
    {
        // Happens once, on the first pass after the splash: touches gathered while it was showing
        // are dropped and do not reach the first scene.
        s_State.inputStarted = true;
        ResetTouches();
    }
    if (GetShellCallbacks().updateMotionSensors)
        GetShellCallbacks().updateMotionSensors();
    EndTouchFrame();
    if (GetShellCallbacks().updateJoysticks)
        GetShellCallbacks().updateJoysticks();
}

void ResetPlayerEntryPointState()
{
    if (s_State.firstSceneOperation)
        s_State.firstSceneOperation->Release();
    // The held load is released first because this assignment wipes its pointer.
    s_State = PlayerEntryState();
    ResetEngineEntryPointState();
}
