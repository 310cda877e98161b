#pragma once
// Destroying the objects of the level being left: when a single-mode scene load replaces the level and
// after the start-up splash sequence. Objects a caller must keep across it carry hide-flag value 4
// (kHideFlagDontUnloadLevelObject) during the call.
#include <cstdint>

struct MessageIdentifier;

enum : uint32_t
{
    kHideFlagDontUnloadLevelObject = 4,
};

// What the unload asks of the graphics device and the scene manager; either entry may be null.
struct LevelUnloadingServices
{
    // Lets the device finish the jobs that may still read the objects.
    void (*waitForGraphicsJobs)();
    void (*unloadScenesMarkedForUnload)();
};
void SetLevelUnloadingServices(const LevelUnloadingServices* services);

// Destroys every non-persistent game object without hide-flag value 4 (roots first, each with its
// children), unloads the scenes marked for unloading, invokes resetLevelState and prints
// "UnloadTime: %f ms".
void DestroyLevelObjectsAndReport();

// Registered for the grid component; nothing sends it.
extern MessageIdentifier kGridDimensionsChanged;
