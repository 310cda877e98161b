/*
 * Keeps a running picture of frame times for comparison with a target rate. Init builds the bin
 * bounds, then fills the window as if every frame had hit the target, and must run before frames
 * are added. AddFrame sorts a time with BinOf, takes out the entry that is about to be
 * overwritten, writes the new one into the ring and updates bin counts and dropped frames
 * together. When the dropped total reaches a new high, the bins are copied aside as the worst
 * moment.
 */
#include "Modules/Networking/Analytics/FrameTimeHistogram.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
template<class T>
void Fill(dynamic_array<T>& array, uint32_t count, T value)
{
    // Emptied first so that resize writes the value into every slot, also when Init runs again.
    array.clear();
    array.resize(count, value);
}
} // namespace

void FrameTimeHistogram::Init(int32_t targetFrameRate)
{
    static const uint32_t kStepEnds[8] = {30, 60, 70, 80, 90, 100, 110, 120};
    static const float kSteps[8] = {0.0005f, 0.001f, 0.002f, 0.004f, 0.008f, 0.016f, 0.032f, 0.064f};
    Fill(m_BinCounts, kBinCount, 0u);
    Fill(m_WorstBinCounts, kBinCount, 0u);
    Fill(m_BinBounds, kBinCount, 0.0f);
    // Accumulated in single precision: the bounds are exactly what this sum gives, rounding included.
    float x = 0.005f;
    uint32_t j = 0;
    for (uint32_t i = 0; i + 1 < kBinCount; ++i)
    {
        m_BinBounds[i] = x;
        // The step changes after the bound at the step end is stored: bound 30 is about 0.020 and
        // bound 31 about 0.021.
        if (i >= kStepEnds[j])
            ++j;
        x += kSteps[j];
    }
    m_BinBounds[kBinCount - 1] = std::numeric_limits<float>::infinity();
    m_WritePosition = 0;
    m_DroppedFrames = 0;
    m_MaxDroppedFrames = 0;
    m_FramesSeen = 0;
    m_TimeSinceSnapshot = 0;
    m_SmoothedDrawCalls = m_SmoothedBatches = 0;

    const int32_t rate = targetFrameRate < 1 ? 60 : targetFrameRate;
    m_TargetFrameTime = 1.0f / static_cast<float>(rate);
    // Needs the finished bounds. At 60 frames per second the target is about 0.01667, which falls
    // in bin 24 (bound about 0.017), and the window has 7200 slots.
    m_TargetBin = BinOf(m_TargetFrameTime);
    const uint32_t length = static_cast<uint32_t>(rate) * kWindowSeconds;
    Fill(m_FrameBins, length, m_TargetBin);
    Fill(m_FramePeriods, length, 1u);
    Fill(m_FrameMissed, length, 0u);
    m_BinCounts[m_TargetBin] = length;
}

uint32_t FrameTimeHistogram::BinOf(float frameTime) const
{
    if (std::isnan(frameTime))
        return kBinCount - 1;
    for (uint32_t i = 0; i < kBinCount; ++i)
        if (m_BinBounds[i] > frameTime)
            return i;
    // Reached by positive infinity, which no bound exceeds.
    return kBinCount - 1;
}

void FrameTimeHistogram::AddFrame(float t, float snapshotInterval, int32_t drawCalls, int32_t batches)
{
    // Before Init the window is empty, and the modulo below would divide by zero.
    if (m_FrameBins.empty())
        return;
    const uint32_t bin = BinOf(t);
    // The bin is already chosen from the real time. Fast frames and NaN then count as one target
    // period with nothing missed; the negated test is what catches NaN.
    if (!(t >= m_TargetFrameTime))
        t = m_TargetFrameTime;
    ++m_FramesSeen;
    const float ratio = t / m_TargetFrameTime;
    // Capped because converting a float beyond the uint32_t range is undefined. At a target of 60,
    // a frame of 0.055 gives a ratio of 3.3, so 3 periods and 2 missed.
    const uint32_t periodsRaw = ratio >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(ratio);
    const uint32_t periods = periodsRaw == 0 ? 1 : periodsRaw;
    const float missedRatio = (t - m_TargetFrameTime) / m_TargetFrameTime;
    const uint32_t missed = missedRatio >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(missedRatio);
    const uint32_t length = static_cast<uint32_t>(m_FrameBins.size());
    // The slot after the write position is the oldest entry and the next call overwrites it, so
    // its share has to leave the totals now.
    const uint32_t next = (m_WritePosition + 1) % length;
    if (m_FramesSeen > 119)
    {
        // The leaving frame takes its own periods with it, and its missed ones when it was slow.
        const uint32_t leavingBin = m_FrameBins[next];
        const uint32_t leavingPeriods = m_FramePeriods[next];
        m_BinCounts[leavingBin] -= leavingPeriods <= m_BinCounts[leavingBin] ? leavingPeriods : m_BinCounts[leavingBin];
        if (leavingBin > m_TargetBin)
        {
            const uint32_t leavingMissed = m_FrameMissed[next];
            const uint32_t dropped = static_cast<uint32_t>(m_DroppedFrames);
            m_DroppedFrames = static_cast<int32_t>(leavingMissed <= dropped ? dropped - leavingMissed : 0);
        }
        // Holds the counter at 119, so every frame from the 120th on removes an entry.
        --m_FramesSeen;
    }
    m_FrameBins[m_WritePosition] = bin;
    m_FramePeriods[m_WritePosition] = periods;
    m_FrameMissed[m_WritePosition] = bin > m_TargetBin ? missed : 0;
    m_WritePosition = next;
    m_BinCounts[bin] += periods;
    if (bin > m_TargetBin)
        m_DroppedFrames = static_cast<int32_t>(static_cast<uint32_t>(m_DroppedFrames) + missed);
    m_TimeSinceSnapshot += t;
    // The timer restarts only when a copy is made. Once the interval has passed, the next new high
    // is copied at once.
    if (m_TimeSinceSnapshot >= snapshotInterval && static_cast<uint32_t>(m_DroppedFrames) > m_MaxDroppedFrames)
    {
        m_TimeSinceSnapshot = 0;
        m_MaxDroppedFrames = static_cast<uint32_t>(m_DroppedFrames);
        memcpy(m_WorstBinCounts.data(), m_BinCounts.data(), kBinCount * sizeof(uint32_t));
    }
    const float keep = 0.9f;
    const float take = 1.0f - keep;
    // Starts from zero, so a steady 100 draw calls reads about 10, then 19, and climbs towards
    // 100.
    m_SmoothedDrawCalls = m_SmoothedDrawCalls * keep + static_cast<float>(drawCalls) * take;
    m_SmoothedBatches = m_SmoothedBatches * keep + static_cast<float>(batches) * take;
}
