#pragma once
// The tree-wind system's process-wide record: the wind states of trees and of local winds, refreshed once
// per frame from the wind zones. The modules that create and simulate wind states are absent from this
// engine, so the lists stay empty and only the global wind is refreshed.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

struct FixedSizeBlockAllocator;

// One tree's wind, as the manager hands it over; the owning module simulates it.
struct TreeWindState
{
    Vector3f direction;
    float strength;
    float lastTime;
    // The owner's simulation step to the given time; null when there is nothing to simulate.
    void (*advance)(TreeWindState& state, float now);
};

struct TreeWindStateEntry
{
    TreeWindState* state;
    bool dirty;
};

// A wind state that also feels the spherical zones around its own position.
struct TreeLocalWind
{
    TreeWindState* state;
    Vector3f position;
    bool dirty;
};

struct TreeWindManager
{
    dynamic_array<TreeWindStateEntry> windStates{kMemTerrain};
    dynamic_array<TreeLocalWind*> localWinds{kMemTerrain};
    Vector3f globalWind;
    // The update time the cached global wind belongs to; NaN until the first update, so that one computes.
    float globalWindTime;
    float lastUpdateTime = 0.0f;

    TreeWindManager();
};

// Null before the tree-wind initialisation and after its clean-up.
TreeWindManager* GetTreeWindManager();
// The pool the wind states come from, one block each ("SpeedTreeLocalWind"); null when the manager is.
FixedSizeBlockAllocator* GetTreeWindStatePool();

// Refreshes the global wind and every wind state for the time now; nothing without a manager.
void TreeWindUpdateAll(float now);

// The module's runtime initialisation (order 1) and clean-up: pool, manager and the WindUpdate step.
void TreeWindInitialize(void* userData);
void TreeWindCleanup(void* userData);
