#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Modules/Networking/Analytics/FrameTimeHistogram.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
TEST(FrameTimeHistogram, BoundsAndTheTargetBinFollowTheRate)
{
    struct Case
    {
        int32_t rate;
        uint32_t window;
        uint32_t targetBin;
    } cases[] = {{60, 7200, 24}, {30, 3600, 44}, {0, 7200, 24}, {-1, 7200, 24}};
    for (const Case& c : cases)
    {
        FrameTimeHistogram h;
        h.Init(c.rate);
        EXPECT_EQ(h.GetWindowLength(), c.window) << c.rate;
        EXPECT_EQ(h.GetTargetBin(), c.targetBin) << c.rate;
        EXPECT_EQ(h.GetBinCounts()[c.targetBin], c.window) << c.rate;
    }
    FrameTimeHistogram h;
    h.Init(60);
    EXPECT_FLOAT_EQ(h.GetBinBound(0), 0.005f);
    EXPECT_NEAR(h.GetBinBound(29), 0.0195f, 1e-6);
    EXPECT_NEAR(h.GetBinBound(118), 1.182f, 1e-4);
    EXPECT_TRUE(std::isinf(h.GetBinBound(119)));
    // A time equal to a bound belongs to the next bin; NaN to the last.
    EXPECT_EQ(h.BinOf(h.GetBinBound(10)), 11u);
    EXPECT_EQ(h.BinOf(std::numeric_limits<float>::quiet_NaN()), 119u);
    EXPECT_EQ(h.BinOf(5.0f), 119u);
}

// The histogram's arrays are engine memory under the Default label, not the global allocator's.
TEST(FrameTimeHistogram, ItsArraysLiveUnderTheDefaultLabel)
{
    EnsureMemoryManagerInitialized();
    ASSERT_TRUE(MemoryManagerAllocatorsReady());
    FrameTimeHistogram h;
    h.Init(60);
    BaseAllocator* expected = GetAllocatorForLabel(kMemDefault);
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(expected, GetAllocatorForLabel(kMemNewDelete));
    EXPECT_EQ(GetAllocatorContainingPtr(h.GetBinCounts()), expected);
    EXPECT_EQ(GetAllocatorContainingPtr(h.GetWorstBinCounts()), expected);
}

TEST(FrameTimeHistogram, SlowFramesAddPeriodsAndDroppedFramesFastOnesOnePeriod)
{
    FrameTimeHistogram h;
    h.Init(60);
    h.AddFrame(1.0f / 60.0f, 1.0f);
    EXPECT_EQ(h.GetBinCounts()[24], 7201u);
    EXPECT_EQ(h.GetDroppedFrames(), 0u);
    // The accumulated bound of bin 60 lies just below 0.05; in single precision 2 missed periods come out
    // just below 2.
    h.AddFrame(0.05f, 1.0f);
    EXPECT_EQ(h.GetBinCounts()[61], 3u);
    EXPECT_EQ(h.GetDroppedFrames(), 1u);
    h.AddFrame(0.002f, 1.0f);
    EXPECT_EQ(h.GetBinCounts()[0], 1u);
    EXPECT_EQ(h.GetDroppedFrames(), 1u);
}

TEST(FrameTimeHistogram, TheWorstSnapshotNeedsASecondAndADrop)
{
    FrameTimeHistogram h;
    h.Init(60);
    for (int i = 0; i < 59; ++i)
        h.AddFrame(1.0f / 60.0f, 1.0f, 10, 4);
    EXPECT_EQ(h.GetMaxDroppedFrames(), 0u);
    for (uint32_t bin = 0; bin < FrameTimeHistogram::kBinCount; ++bin)
        ASSERT_EQ(h.GetWorstBinCounts()[bin], 0u);
    h.AddFrame(0.1f, 1.0f, 10, 4);
    EXPECT_EQ(h.GetMaxDroppedFrames(), 5u);
    EXPECT_EQ(h.GetWorstBinCounts()[h.BinOf(0.1f)], 6u);
    // A better moment later takes no new copy.
    for (int i = 0; i < 200; ++i)
        h.AddFrame(1.0f / 60.0f, 1.0f, 10, 4);
    EXPECT_EQ(h.GetMaxDroppedFrames(), 5u);
    EXPECT_NEAR(h.GetSmoothedDrawCalls(), 10.0f, 1e-3);
    EXPECT_NEAR(h.GetSmoothedBatches(), 4.0f, 1e-3);
}

TEST(FrameTimeHistogram, FramesLeavingTheWindowTakeTheirCountsWithThem)
{
    FrameTimeHistogram h;
    h.Init(1); // a window of 120 frames
    for (int i = 0; i < 10; ++i)
        h.AddFrame(3.5f, 1000.0f); // 3 periods, 2 missed each, in the last bin
    EXPECT_EQ(h.GetDroppedFrames(), 20u);
    for (int i = 0; i < 240; ++i)
        h.AddFrame(1.0f, 1000.0f);
    EXPECT_EQ(h.GetDroppedFrames(), 0u);
    EXPECT_EQ(h.GetBinCounts()[119], 0u);
}
} // namespace
