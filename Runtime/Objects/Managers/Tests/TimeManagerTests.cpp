#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

namespace
{
// A clock the test moves by hand.
struct ManualClock
{
    double now = 100.0;
    ManualClock() { SetTimeSinceStartupSource(&Read, this); }
    ~ManualClock() { SetTimeSinceStartupSource(nullptr); }
    static double Read(void* self) { return static_cast<ManualClock*>(self)->now; }
};

class TimeManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWorldPlayingFlag(true);
        manager = ObjectProduce<TimeManager>();
        manager->Reset();
        manager->ResetTime(true);
        SetGameManager(kTimeManagerSlot, manager);
    }
    void TearDown() override
    {
        DestroyObjectAndFree(manager);
        SetWorldPlayingFlag(false);
    }
    // Runs the frame update at now + seconds and returns the delta.
    float Frame(double seconds)
    {
        clock.now += seconds;
        manager->Update();
        return manager->GetDeltaTime();
    }
    int FixedSteps()
    {
        int steps = 0;
        while (manager->StepFixedTime())
            ++steps;
        return steps;
    }

    ManualClock clock;
    TimeManager* manager = nullptr;
};
} // namespace

TEST_F(TimeManagerTest, FirstFramesAfterAResetAreKnownSteps)
{
    EXPECT_EQ(Frame(0.5), 0.02f); // first frame: nothing moves, the delta stays the reset value
    EXPECT_EQ(manager->GetCurTimeDouble(), 0.0);
    EXPECT_FLOAT_EQ(manager->GetFrameTime().unscaledDeltaTime, 0.5f);
    EXPECT_FLOAT_EQ(Frame(0.1), 0.02f); // reset delta
    EXPECT_FLOAT_EQ(manager->GetSmoothDeltaTime(), 0.02f);
    EXPECT_FLOAT_EQ(manager->GetInverseDeltaTime(), 50.0f);
    EXPECT_NEAR(Frame(0.05), 0.05f, 1e-6f); // real time from here on
    EXPECT_NEAR(manager->GetCurTimeDouble(), 0.07, 1e-9);
    EXPECT_EQ(manager->GetFrameCount(), 3);
    EXPECT_NEAR(manager->GetRealtimeSinceStart(), 0.65, 1e-9);
}

TEST_F(TimeManagerTest, FrameStepsAreClampedToTheAllowedRange)
{
    Frame(0);
    Frame(0);
    // A 5-second stall advances by the maximum allowed step; the next frame is normal again.
    EXPECT_FLOAT_EQ(Frame(5.0), 1.0f / 3.0f);
    EXPECT_NEAR(Frame(0.016), 0.016f, 1e-6f);
    // Two updates a microsecond apart still move time.
    EXPECT_NEAR(Frame(1e-6), 1e-5f, 1e-9f);
    EXPECT_FLOAT_EQ(manager->GetInverseDeltaTime(), 1.0f);

    manager->SetTimeScale(0.5f);
    EXPECT_NEAR(Frame(1.0 / 60.0), 1.0f / 120.0f, 1e-6f);
    manager->SetTimeScale(0.0f);
    const double stopped = manager->GetCurTimeDouble();
    EXPECT_EQ(Frame(0.1), 0.0f);
    EXPECT_EQ(manager->GetCurTimeDouble(), stopped);
    EXPECT_FLOAT_EQ(manager->GetInverseDeltaTime(), 1.0f);
    EXPECT_NEAR(manager->GetUnscaledDeltaTime(), 0.1f, 1e-6f);
    for (float bad : {-1.0f, __builtin_nanf("")})
    {
        manager->SetTimeScale(bad);
        EXPECT_EQ(manager->GetTimeScale(), 0.0f);
    }
}

TEST_F(TimeManagerTest, FixedStepsFollowTheFrameClock)
{
    Frame(0.01);
    EXPECT_EQ(FixedSteps(), 1); // the first query after a reset answers true without advancing
    EXPECT_EQ(manager->GetFixedTime().time, 0.0);
    Frame(0.01);       // reset delta: time 0.02
    EXPECT_EQ(FixedSteps(), 1);
    Frame(0.05);       // time 0.07
    EXPECT_TRUE(manager->IsFixedStepDue());
    EXPECT_TRUE(manager->StepFixedTime());
    // Inside a fixed step readers see the fixed clock.
    EXPECT_TRUE(manager->IsInFixedStep());
    EXPECT_NEAR(manager->GetCurTimeDouble(), 0.04, 1e-9);
    EXPECT_FLOAT_EQ(manager->GetDeltaTime(), 0.02f);
    EXPECT_TRUE(manager->StepFixedTime());
    EXPECT_FALSE(manager->StepFixedTime());
    EXPECT_FALSE(manager->IsInFixedStep());
    EXPECT_NEAR(manager->GetCurTimeDouble(), 0.07, 1e-9);
    EXPECT_NEAR(manager->GetFrameTime().time - manager->GetFixedTime().time, 0.01, 1e-9);

    // A stopped clock: the due steps still run, their unscaled clock left as it was, then they stop.
    Frame(0.05); // time 0.12
    manager->SetTimeScale(0.0f);
    const double unscaled = manager->GetFixedTime().unscaledTime;
    EXPECT_EQ(FixedSteps(), 3);
    EXPECT_EQ(manager->GetFixedTime().unscaledTime, unscaled);
    Frame(0.5);
    EXPECT_EQ(FixedSteps(), 0);
}

TEST_F(TimeManagerTest, SettingsOutOfRangeAreClamped)
{
    struct Case
    {
        float fixed, maximum, particle;
        float expectedFixed, expectedMaximum, expectedParticle;
    };
    const Case cases[] = {
        {0.0f, 1.0f / 3.0f, 0.03f, 0.0001f, 1.0f / 3.0f, 0.03f},
        {-5.0f, 1.0f, 1.0f, 0.0001f, 1.0f, 1.0f},
        {__builtin_nanf(""), 0.5f, 0.5f, 0.0001f, 0.5f, 0.5f},
        {0.02f, 0.01f, 0.001f, 0.02f, 0.02f, 0.02f},
        {50.0f, 1.0f, 1.0f, 10.0f, 10.0f, 10.0f},
    };
    for (const Case& c : cases)
    {
        {
            float stored[4] = {c.fixed, c.maximum, 1.0f, c.particle};
            ASSERT_TRUE(ReadValueFromMemory(*manager, stored, sizeof(stored)));
        }
        manager->CheckConsistency();
        EXPECT_EQ(manager->GetFixedDeltaTime(), c.expectedFixed) << c.fixed;
        EXPECT_EQ(manager->GetMaximumDeltaTime(), c.expectedMaximum) << c.fixed;
        EXPECT_EQ(manager->GetMaximumParticleDeltaTime(), c.expectedParticle) << c.fixed;
    }
    // The setters hold to the same limits, so a zero step cannot stall the fixed loop.
    manager->SetFixedDeltaTime(0.0f);
    EXPECT_EQ(manager->GetFixedDeltaTime(), 0.0001f);
    manager->ResetTime(true);
    Frame(0);
    Frame(0);
    Frame(0.25);
    EXPECT_EQ(FixedSteps(), 2701); // 0.27 s of 0.1 ms steps, plus the first step after the reset

    // A stored time scale that is negative or not finite stops the clock instead of running it backwards.
    for (float scale : {-2.0f, __builtin_nanf(""), __builtin_inff()})
    {
        float stored[4] = {0.02f, 0.1f, scale, 0.03f};
        ASSERT_TRUE(ReadValueFromMemory(*manager, stored, sizeof(stored)));
        manager->CheckConsistency();
        EXPECT_EQ(manager->GetTimeScale(), 0.0f) << scale;
    }
}

TEST_F(TimeManagerTest, StoredRecordIsFourFloatsInOrder)
{
    manager->SetFixedDeltaTime(0.025f);
    manager->SetTimeScale(2.0f);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*manager, bytes));
    ASSERT_EQ(bytes.size(), 16u);
    float values[4];
    memcpy(values, bytes.data(), sizeof(values));
    EXPECT_EQ(values[0], 0.025f);
    EXPECT_EQ(values[1], 1.0f / 3.0f);
    EXPECT_EQ(values[2], 2.0f);
    EXPECT_EQ(values[3], 0.03f);

    manager->Reset();
    EXPECT_EQ(manager->GetFixedDeltaTime(), 0.02f);
    EXPECT_EQ(manager->GetTimeScale(), 1.0f);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FLOAT_EQ(manager->GetFixedTime().inverseDeltaTime, 50.0f);
}

TEST_F(TimeManagerTest, ForwardersFindTheManagerInItsSlot)
{
    TimeManagerResetTime(true);
    clock.now += 1.0;
    TimeManagerUpdate();
    EXPECT_TRUE(TimeManagerStepFixedTime());
    TimeManagerOnSceneLoaded();
    EXPECT_NEAR(TimeManagerGetRealtimeSinceStart(), 1.0, 1e-12);
    SetGameManager(kTimeManagerSlot, nullptr);
    EXPECT_FALSE(TimeManagerStepFixedTime());
    EXPECT_FALSE(TimeManagerIsFixedStepDue());
    TimeManagerUpdate();
    EXPECT_EQ(TimeManagerGetRealtimeSinceStart(), 0.0);
}
