#pragma once
// The player's entry points that the shell calls: the runtime's start, the start-up stages, the frame,
// pause, focus, activity and low memory, and the shutdown. The screen, display and rendering glue the shell
// also calls is the shell services' (Runtime/Platform/Services/EngineEntryPoints.h). Main thread only.
#include <cstdint>

class AsyncOperation;

// Reads "boot.config" from the data folder (or the command line alone) and starts the engine runtime.
void EngineRuntimeInit(int argc, const char* const* argv);

// The managed runtime as start-up sees it, installed by the process entry. Without one the engine starts
// without managed code and says so once. The player's shutdown stops the runtime it started.
struct ManagedRuntimeStartup
{
    const char* name;
    bool (*initialize)(const char* dataDirectory, const char* configDirectory, int argc, const char* const* argv);
};
void SetManagedRuntimeStartup(const ManagedRuntimeStartup* startup);

// The stages, in the order the shell calls them. A stage that fails prints its message, undoes what started
// and ends the process with exit code 1 (the player runs of the tests check it).
bool EngineInitWithoutGraphics(const char* bundlePath);
bool EngineInitGraphics();
void EngineLoadFirstScene();
// The first scene's load behind the splash screen: held (one reference taken over) until the logos are over,
// then allowed to activate while the splash fades out, and dropped once done. The second runs after every frame.
void EngineHoldFirstSceneBehindSplash(AsyncOperation* operation);
void EngineFinishFirstSceneBehindSplash();
void EngineShutdown();
// The engine runtime's clean-up, once the application and its platform objects are gone.
void EngineRuntimeCleanup();
bool EngineIsInitializedWithoutGraphics();

// Frame: one player-loop pass; a quit request made during it shuts the engine down and quits the shell.
void EngineRunFrame();
void EngineRunFrameWithMode(bool batch);
// Between frames: touches and sensors, once the player runs and the splash screen is over.
void EngineUpdateInput();
// Player-loop passes run through EngineRunFrame since start-up.
uint64_t EngineFrameCount();
// A quit request for the end of the frame: the input manager's, or the engine's own while none exists.
void EngineRequestQuit();
bool EngineQuitRequested();

// Pause, focus and activity.
void EngineCheckMainThread();
void EnginePause(int32_t paused);
bool EngineIsPaused();
void EngineWillResignActive();
void EngineDidBecomeActive();
void EngineSetFocus(bool focused);
void EngineLowMemory();
// The early player-loop hook: display list change and scheduled pause messages.
void EngineFrameHook();
// The managed display list is rebuilt from the shell's display slots, when managed code keeps one.
void EngineNotifyDisplaysUpdated();

// Puts this state and the shell services' back to a fresh process's (tests).
void ResetPlayerEntryPointState();
