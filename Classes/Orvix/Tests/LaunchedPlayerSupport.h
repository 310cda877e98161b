#pragma once
// What the in-process player tests share: the console lines the engine prints, and the built-in global
// managers standing in for a data folder.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/SplashScreenSettings.h"
#include "Runtime/Objects/Player/InMemoryPersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"

namespace launched_player
{
// Console lines, without their line ends; the console hook returns false so nothing reaches stdout.
inline std::vector<std::string> s_Lines;

inline bool CaptureConsole(int32_t, const char* format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::string text = buffer;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    s_Lines.push_back(text);
    return false;
}

// The engine starts once per process, whichever test starts it: the first to ask gets it, every later test
// in the same process skips (CTest runs each test in a process of its own).
inline bool FirstToStartTheEngine()
{
    static bool s_Started = false;
    const bool first = !s_Started;
    s_Started = true;
    return first;
}

// As in the game's data, the player starts without a splash screen: touches and frames count from the start.
inline void StartWithoutSplash() { GetPlayerSettings().GetSplashScreen().m_ShowOrvixSplashScreen = false; }

inline InMemoryPersistentManager* s_Managers = nullptr;
inline const PersistentManagerFactory kManagers = {
    [](const char* folder) {
        s_Managers = CreateBuiltinGlobalManagers(folder);
        GetEngineCallbacks().afterEngineInitNoGraphics.Register(&StartWithoutSplash);
    },
    [] {
        GetEngineCallbacks().afterEngineInitNoGraphics.Unregister(&StartWithoutSplash);
        DestroyBuiltinGlobalManagers(s_Managers);
        s_Managers = nullptr;
    }};
} // namespace launched_player
