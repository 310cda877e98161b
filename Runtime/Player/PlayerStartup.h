#pragma once
// Engine start-up in two stages (without graphics at launch, with graphics on first activation), the
// first scene, pause, focus and low memory, and the ordered shutdown. The shell calls these in order.
#include <cstdint>

#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Objects/Player/PlayerPause.h"

class AsyncOperation;

// First engine call; only the first call does anything.
void RuntimeInitialize();
bool PlayerInitEngineNoGraphics(const char* dataFolder, const char* bundlePath);
// Makes the data folder (the bundle's "Data" when none is named), made absolute, the file system's current
// directory; returns the one before.
CoreString PlayerMakeDataFolderCurrent(const char* dataFolder, const char* bundlePath);
bool InitializeEngine();
bool PlayerInitEngineGraphics();
bool InitializeEngineGraphics();
// The first scene's asynchronous load operation, or null (loaded at once, or no scene to load).
AsyncOperation* LoadFirstScene(bool asynchronous);
void AfterSceneLoadCleanup();
// The on-screen keyboard, when active, loses its text-input focus as a single-mode load activates.
void DropKeyboardFocusForSceneLoad();

void SetPlayerPause(PlayerPauseState state, bool notify);
void SetPlayerFocus(bool focused);
// The focus the shell last gave a started player (true until it says otherwise).
bool PlayerHasFocus();
void SendLowMemory();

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

// The persistent manager the no-graphics stage creates and the shutdown destroys: by default the one that
// reads the data folder's serialized files; the player's --builtin-managers run and tests that start the
// engine without a data folder name the built-in in-memory managers instead.
void SetPersistentManagerFactory(const PersistentManagerFactory* factory);
