#pragma once
// The player's data folder, as the build writes it: "boot.config", the global managers with their preload
// list ("globalgamemanagers", "globalgamemanagers.assets"), and the first scene with its shared assets
// ("level0", "sharedassets0.assets"), all of them packed in "data.orvix3d" too. The engine must be initialised (object model and file system).
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

struct ContentBuildResult
{
    // Files written, relative to the output folder.
    dynamic_array<CoreString> files{kMemDefault};
    int32_t objectCount = 0;
};

// The data archive's chunk size: the size the engine's bundle cache recompresses in.
constexpr uint32_t kDataArchiveChunkSize = 0x20000;

// False (with the reason logged) when any file cannot be written or any written reference does not resolve.
// Every serialized file is also packed into "data.orvix3d"; the shipping layout drops the loose copies. The
// showcase adds the render showcase to the first scene (ShowcaseContent.h).
// The scene a folder starts in: the game's tower, or the render nodes' replay scene (whose folder keeps the
// tower as its second scene file, which nothing loads).
enum class FirstScene
{
    Tower,
    RenderNodes,
};
bool BuildPlayerData(const char* outputFolder, ContentBuildResult* result = nullptr, bool shipping = false, bool showcase = false,
    FirstScene first = FirstScene::Tower);
