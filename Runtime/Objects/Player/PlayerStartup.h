#pragma once
// Engine start-up in two stages (without graphics at launch, with graphics on first activation), the
// first scene, pause, focus and low memory, and the ordered shutdown. The shell calls these in order.
#include <cstdint>

enum PlayerPauseState : int32_t
{
    kPlayerRunning = 0,
    // Paused while the application has no focus: a soft pause that never replaces a full one.
    kPlayerPausedNoFocus = 1,
    kPlayerPaused = 2,
};

// First engine call; only the first call does anything.
void RuntimeInitialize();
bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* bundlePath);
bool InitializeEngine();
bool PlayerInitEngineGraphics();
bool InitializeEngineGraphics();
// The first scene's asynchronous load operation, or null (loaded at once, or no scene to load).
void* LoadFirstScene(bool asynchronous);
void AfterSceneLoadCleanup();

void SetPlayerPause(PlayerPauseState state, bool notify);
PlayerPauseState GetPlayerPause();
void SetPlayerFocus(bool focused);
void SendLowMemory();
// Sends to every game object active now; objects a receiver destroys are skipped.
struct MessageIdentifier;
struct MessageData;
void SendMessageToActiveGameObjects(const MessageIdentifier& message, const MessageData& data);
bool GetRunInBackground();

bool PlayerShutdown();
void CleanupEngine();
void DestroyAllObjectsAtShutdown();
void CleanupEngineGraphics();
// Last engine call; only after RuntimeInitialize.
void RuntimeCleanup();
void SleepTenMilliseconds();

// The data folder given to the no-graphics stage (at most 1039 characters kept).
const char* GetPlayerDataFolder();
bool IsEngineGraphicsInitialized();

// The persistent manager the no-graphics stage creates and the shutdown destroys; the serialization
// layer (or, until it reads files, the built-in managers) installs the pair.
struct PersistentManagerFactory
{
    void (*create)(const char* dataFolder);
    void (*destroy)();
};
void SetPersistentManagerFactory(const PersistentManagerFactory* factory);

// Makes a built-in file name resolve to a path (an empty path removes the mapping). The persistent manager
// that resolves file names installs it when it is created and removes it when destroyed; without one the
// call does nothing, since no file is opened by name.
typedef void (*PersistentManagerRemapPathFunction)(const char* name, const char* path);
void SetPersistentManagerRemapPath(PersistentManagerRemapPathFunction function);
void PersistentManagerRemapPath(const char* name, const char* path);

// The engine modules' registry as start-up and shutdown drive it: initialize runs the one-time module
// registration and the registry's start-up list, cleanup its shut-down list. Installed by the layer that
// holds the registry; without it the engine starts with no modules.
struct EngineModuleCallbacks
{
    void (*initialize)();
    void (*cleanup)();
};
void SetEngineModuleCallbacks(const EngineModuleCallbacks* callbacks);
