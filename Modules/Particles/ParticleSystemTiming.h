#pragma once
// Time arithmetic of the particle update that needs no system: step sizes, the start delay, the raycast
// budget split, the culled-system life test and the prewarm start time.
#include <cstddef>
#include <cstdint>

// Size of the next pass of the step loop: far behind, the loop takes larger steps (1 s above 10 s
// accumulated, 0.2 s above 5 s, both capped by the duration), keeping a larger step once taken.
float ParticleCatchUpStep(float accumulated, float previousStep, float nominalStep, float duration);

// Spends `t` on a positive remaining delay; `t` becomes what is left after it.
void ConsumeStartDelay(float& delay, float& t);

// Splits `budget` raycasts over systems with `counts` particles: an equal share first, then what is
// left in list order. `budgets` receives each system's share.
void ShareRaycastBudget(int32_t budget, const int32_t* counts, int32_t* budgets, size_t n);

// Whether a system culled at `cullTime` might still have particles at `now`.
bool CulledSystemPossiblyAlive(bool looping, bool stopEmitting, double now, double cullTime, double stopTime, float cycleTime,
    float duration, float startLifetime);

// Where a prewarm or restart simulation starts and how long it runs.
struct PrewarmPlan
{
    float simulateTime; // seconds handed to the update (already divided by the simulation speed)
    float startTime;    // h: the start of the emission replay, wrapped into [0, duration) when negative
    float span;         // |h| before the wrap: the length of the emission replay
    float sign;         // -1 when h was negative
    float cycleTime;    // the playback time to start from
};
enum PrewarmPlanResult : int32_t
{
    kPrewarmPlanReady = 0,
    kPrewarmPlanTooLate = 1,   // a non-looping system asked for a time past its duration plus lifetime
    kPrewarmPlanPrecision = 2, // one fixed step no longer moves the time in float arithmetic
};
// T the asked time, W the longest particle life (sub-emitters included), fixedStep the fixed time step.
PrewarmPlanResult PlanPrewarm(float T, float W, float startLifetime, float duration, float fixedStep, float simulationSpeed,
    bool looping, bool prewarm, PrewarmPlan& out);
