/*
 * Turns the wind zones into a direction and strength for each dirty wind state. The registrar ties
 * setup and clean-up to the runtime, setup installs a player loop step, and that step passes the
 * time manager's clock to the update. An update first refreshes the cached global wind, then
 * visits tree states and local winds, clearing each dirty flag it has served. The manager and the
 * pool are created and destroyed together.
 */
#include "Runtime/Objects/Player/TreeWind.h"

#include <cmath>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/WindManager.h"

namespace
{
TreeWindManager* s_TreeWindManager = nullptr;
FixedBlockAllocator* s_StatePool = nullptr;

// Where the directional zones are asked about: they blow everywhere, so any point serves.
const WindTarget kGlobalWindReference = {Vector3f::zero};

void ApplyWind(TreeWindState& state, const Vector3f& wind, float now)
{
    const float length = Magnitude(wind);
    // Keeps a near-zero length out of the division. A wind of (3, 0, 1) gives strength 3.162 and
    // direction (0.949, 0, 0.316).
    if (length > 1e-6f)
    {
        state.direction = wind / length;
        state.strength = length;
    }
    else
    {
        // No usable direction: keep the old one, without strength.
        state.strength = 0.0f;
    }
    // Runs before lastTime is overwritten, so the callback can still work out the elapsed time:
    // with lastTime 2 and now 3, one unit.
    if (state.advance)
        state.advance(state, now);
    state.lastTime = now;
}

void WindUpdateStep()
{
    // Without a time manager there is no clock, so the frame is skipped and the states keep their
    // times.
    if (TimeManager* time = GetTimeManagerPtr())
        TreeWindUpdateAll(static_cast<float>(time->GetCurTimeDouble()));
}

RuntimeInitializeAndCleanupRegistrar s_TreeWindRegistrar(&TreeWindInitialize, &TreeWindCleanup, 1);
} // namespace

TreeWindManager::TreeWindManager() : globalWind(Vector3f::zero), globalWindTime(std::nanf("")) {}

TreeWindManager* GetTreeWindManager() { return s_TreeWindManager; }
FixedBlockAllocator* GetTreeWindStatePool() { return s_StatePool; }

void TreeWindUpdateAll(float now)
{
    TreeWindManager* manager = s_TreeWindManager;
    if (manager == nullptr)
        return;
    // NaN differs from every number, so the first update computes. After updates at 0.5 and 2.0
    // the cache is marked 0.5 and the last update 2.0, so the next one computes again. The cached
    // wind is reused once both times are equal, as when the same time keeps coming in.
    if (manager->globalWindTime != manager->lastUpdateTime)
    {
        manager->globalWind = GetWindManager().ComputeWind(kGlobalWindReference, kWindZoneDirectional);
        manager->globalWindTime = manager->lastUpdateTime;
    }
    for (TreeWindStateEntry& entry : manager->windStates)
    {
        if (!entry.dirty)
        {
            // A clean state keeps its wind and is not advanced; only its clock moves, so the time
            // spent clean is not counted later.
            entry.state->lastTime = now;
            continue;
        }
        ApplyWind(*entry.state, manager->globalWind, now);
        entry.dirty = false;
    }
    for (TreeLocalWind* local : manager->localWinds)
    {
        if (!local->dirty)
        {
            local->state->lastTime = now;
            continue;
        }
        // Asks for spherical zones only, since the global wind already holds the directional ones
        // and they would otherwise count twice.
        const Vector3f wind = manager->globalWind + GetWindManager().ComputeWind(WindTarget{local->position}, kWindZoneSpherical);
        ApplyWind(*local->state, wind, now);
        local->dirty = false;
    }
    // Set last, because the check at the top compares the cache with the time of the previous
    // update.
    manager->lastUpdateTime = now;
}

void TreeWindInitialize(void*)
{
    // A repeated call keeps the existing manager and the states it lists.
    if (s_TreeWindManager != nullptr)
        return;
    s_StatePool = OrvixNew<FixedBlockAllocator>(kMemTerrain);
    FixedBlockAllocatorInit(*s_StatePool, kMemTerrain, "SpeedTreeLocalWind", sizeof(TreeWindState), 4096, 16);
    s_TreeWindManager = OrvixNew<TreeWindManager>(kMemTerrain);
    // Installed last, when the pool and manager that the step relies on exist.
    SetPlayerLoopStep(kPlayerLoopWindUpdate, &WindUpdateStep);
}

void TreeWindCleanup(void*)
{
    if (s_TreeWindManager == nullptr)
        return;
    // Clears the step only while it is still this one, so a step installed by someone else
    // survives.
    if (GetPlayerLoopStep(kPlayerLoopWindUpdate) == &WindUpdateStep)
        ClearPlayerLoopStep(kPlayerLoopWindUpdate);
    OrvixDelete(s_TreeWindManager, kMemTerrain);
    s_TreeWindManager = nullptr;
    FixedBlockAllocatorDestroy(*s_StatePool);
    // Destroy winds up the pool's contents; the pool object itself came from OrvixNew and is
    // released with the same label.
    OrvixDelete(s_StatePool, kMemTerrain);
    s_StatePool = nullptr;
}
