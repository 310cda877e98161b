/*
 * Works out step sizes, delays, budgets and start times from plain numbers, without access to a
 * particle system. Results come back as return values or through reference and pointer parameters,
 * and nothing is kept between calls.
 */
#include "Modules/Particles/ParticleSystemTiming.h"

#include <algorithm>
#include <cmath>

float ParticleCatchUpStep(float accumulated, float previousStep, float nominalStep, float duration)
{
    if (accumulated > 10.0f)
        return previousStep > 1.0f ? previousStep : std::min(duration, 1.0f);
    // When the backlog falls from 12 s to 9 s, a 1 s step stays in use because 1 exceeds 0.2.
    if (accumulated > 5.0f)
        return previousStep > 0.2f ? previousStep : std::min(duration, 0.2f);
    return nominalStep;
}

void ConsumeStartDelay(float& delay, float& t)
{
    if (delay > 0.0f)
    {
        delay -= t;
        // t has to be taken from the negative remainder before that is clamped: delay 2 and t 3
        // give -1, so t becomes 1 and the delay 0.
        t = std::max(-delay, 0.0f);
        delay = std::max(delay, 0.0f);
    }
}

void ShareRaycastBudget(int32_t budget, const int32_t* counts, int32_t* budgets, size_t n)
{
    if (n == 0)
        return;
    const int32_t share = std::max(budget / static_cast<int32_t>(n), 0);
    int32_t remaining = std::max(budget, 0);
    for (size_t i = 0; i < n; ++i)
    {
        budgets[i] = std::min(share, counts[i]);
        remaining = std::max(remaining - budgets[i], 0);
    }
    // Budget 10 over counts 2, 8 and 3 has a share of 3 and starts as 2, 3 and 3; the 2 left over
    // go to the second system.
    for (size_t i = 0; i < n; ++i)
    {
        const int32_t extra = std::max(std::min(counts[i] - budgets[i], remaining), 0);
        budgets[i] += extra;
        remaining -= extra;
    }
}

bool CulledSystemPossiblyAlive(bool looping, bool stopEmitting, double now, double cullTime, double stopTime, float cycleTime,
    float duration, float startLifetime)
{
    // Culled at cycle time 2 with duration 5 and lifetime 3, a system is over after more than 6 s
    // away.
    if (!looping && now - cullTime + cycleTime > static_cast<double>(duration) + startLifetime)
        return false;
    if (stopEmitting && now - stopTime > static_cast<double>(startLifetime))
        return false;
    return true;
}

PrewarmPlanResult PlanPrewarm(float T, float W, float startLifetime, float duration, float fixedStep, float simulationSpeed,
    bool looping, bool prewarm, PrewarmPlan& out)
{
    if (!looping && startLifetime + duration < T)
        return kPrewarmPlanTooLate;
    const float r = std::fmod(T, fixedStep);
    // The run covers the last W seconds before T. T = 7, W = 3 and r = 0 give h = 4 and 3 s to
    // simulate.
    float h = T - W - r;
    float simulateTime = r + W;
    if (!prewarm)
    {
        h = std::max(h, 0.0f);
        simulateTime = std::min(simulateTime, T);
    }
    out.simulateTime = simulateTime / std::max(simulationSpeed, 0.001f);
    out.sign = h < 0.0f ? -1.0f : 1.0f;
    out.span = std::fabs(h);
    // Moves a negative start forward by whole cycles: -3 with duration 5 becomes 2, and -12
    // becomes 3.
    if (h < 0.0f)
        h = h + duration * std::ceil(-h / duration);
    out.startTime = h;
    out.cycleTime = std::fmod(h, duration);
    // Volatile keeps the sums in single precision, where the test means something.
    volatile float end = h + out.span;
    // From 2^20 on, floats lie 0.125 apart, so adding 0.02 changes nothing and the emission replay
    // would never advance.
    volatile float endPlusStep = fixedStep + end;
    volatile float startPlusStep = fixedStep + h;
    if (!(endPlusStep > end) || !(startPlusStep > h))
        return kPrewarmPlanPrecision;
    return kPrewarmPlanReady;
}
