#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleSystemTiming.h"

namespace
{
// The step sizes the loop takes for `accumulated` seconds, run as the loop runs them.
std::vector<float> CatchUpSteps(float accumulated, float nominal, float duration)
{
    std::vector<float> steps;
    float h = nominal;
    while (accumulated >= nominal && steps.size() < 10000)
    {
        h = ParticleCatchUpStep(accumulated, h, nominal, duration);
        if (accumulated < h)
            break;
        steps.push_back(h);
        accumulated -= h;
    }
    return steps;
}

float DrawScale()
{
    const uint32_t bits = 0x34000001u;
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

size_t CountLeading(const std::vector<float>& steps, float value)
{
    size_t n = 0;
    while (n < steps.size() && steps[n] == value)
        ++n;
    return n;
}
} // namespace

TEST(ParticleTiming, CatchUpStepsShrinkAsTheLoopCatchesUp)
{
    struct Case
    {
        float accumulated, duration, bigStep;
        size_t bigSteps;
    };
    const Case cases[] = {
        {12.0f, 5.0f, 1.0f, 7},   // 1 s steps stay in use below 10 s
        {8.1f, 5.0f, 0.2f, 16},   // 0.2 s steps until 5 s or less remain
        {12.0f, 0.5f, 0.5f, 14},  // a short duration caps both catch-up sizes
        {8.1f, 0.5f, 0.2f, 16},
    };
    for (const Case& c : cases)
    {
        std::vector<float> steps = CatchUpSteps(c.accumulated, 0.02f, c.duration);
        EXPECT_EQ(CountLeading(steps, c.bigStep), c.bigSteps) << c.accumulated << " s, duration " << c.duration;
        ASSERT_GT(steps.size(), c.bigSteps);
        EXPECT_FLOAT_EQ(steps[c.bigSteps], 0.02f);
    }
}

TEST(ParticleTiming, StartDelayIsSpentBeforeTime)
{
    struct Case
    {
        float delay, t, delayAfter, tAfter;
    };
    const Case cases[] = {{0.5f, 0.2f, 0.3f, 0.0f}, {0.5f, 0.8f, 0.0f, 0.3f}, {0.0f, 0.8f, 0.0f, 0.8f}};
    for (const Case& c : cases)
    {
        float delay = c.delay, t = c.t;
        ConsumeStartDelay(delay, t);
        EXPECT_FLOAT_EQ(delay, c.delayAfter);
        EXPECT_FLOAT_EQ(t, c.tAfter);
    }
}

TEST(ParticleTiming, RaycastBudgetIsSharedThenTopped)
{
    const int32_t counts[] = {10, 50, 200};
    int32_t budgets[3] = {};
    ShareRaycastBudget(100, counts, budgets, 3);
    EXPECT_EQ(budgets[0], 10);
    EXPECT_EQ(budgets[1], 50);
    EXPECT_EQ(budgets[2], 40);

    ShareRaycastBudget(-5, counts, budgets, 3);
    EXPECT_EQ(budgets[0] + budgets[1] + budgets[2], 0);
}

TEST(ParticleTiming, CulledSystemLifeTest)
{
    // looping, stopEmitting, now, cullTime, stopTime, cycle time, duration 2, lifetime 1
    EXPECT_TRUE(CulledSystemPossiblyAlive(true, false, 100.0, 0.0, 0.0, 0.5f, 2.0f, 1.0f));
    EXPECT_FALSE(CulledSystemPossiblyAlive(false, false, 3.0, 0.0, 0.0, 0.5f, 2.0f, 1.0f));
    EXPECT_TRUE(CulledSystemPossiblyAlive(false, false, 2.0, 0.0, 0.0, 0.5f, 2.0f, 1.0f));
    EXPECT_FALSE(CulledSystemPossiblyAlive(true, true, 10.0, 0.0, 8.0, 0.5f, 2.0f, 1.0f));
}

TEST(ParticleTiming, PrewarmPlan)
{
    PrewarmPlan plan;
    // A looping prewarmed system at t = 0 starts W before a cycle start and simulates W.
    ASSERT_EQ(PlanPrewarm(0.0f, 3.0f, 3.0f, 5.0f, 0.02f, 1.0f, true, true, plan), kPrewarmPlanReady);
    EXPECT_FLOAT_EQ(plan.simulateTime, 3.0f);
    EXPECT_FLOAT_EQ(plan.sign, -1.0f);
    EXPECT_FLOAT_EQ(plan.span, 3.0f);
    EXPECT_FLOAT_EQ(plan.cycleTime, 2.0f);
    EXPECT_NEAR(std::fmod(plan.cycleTime + plan.simulateTime, 5.0f), 0.0f, 1e-5f);

    // Without prewarm the simulated time never exceeds the asked one.
    ASSERT_EQ(PlanPrewarm(1.0f, 3.0f, 3.0f, 5.0f, 0.02f, 2.0f, true, false, plan), kPrewarmPlanReady);
    EXPECT_FLOAT_EQ(plan.simulateTime, 0.5f);

    EXPECT_EQ(PlanPrewarm(10.0f, 3.0f, 3.0f, 5.0f, 0.02f, 1.0f, false, false, plan), kPrewarmPlanTooLate);
    EXPECT_EQ(PlanPrewarm(0.0f, 5.0f, 5.0f, 1e9f, 0.02f, 1.0f, true, true, plan), kPrewarmPlanPrecision);
}

TEST(ParticleRandom, SeedDrawIsTheSeededGeneratorsFirstOutput)
{
    const uint32_t seeds[] = {0u, 1u, 12345u, 0xFFFFFFFFu, 0x96AA4DE3u};
    for (uint32_t seed : seeds)
    {
        ParticleRandom g;
        g.Seed(seed);
        const uint32_t bits = g.Next() & 0x7FFFFFu;
        EXPECT_EQ(RandomFromSeed(seed), static_cast<float>(bits) * DrawScale()) << seed;
    }
    EXPECT_EQ(static_cast<float>(0x7FFFFFu) * DrawScale(), 1.0f);
}
