#pragma once
// Frame times sorted into 120 bins of growing width, counted in target frame periods, with the dropped
// frames of a sliding window, a copy of the bins at the worst moment seen and smoothed device counters.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class FrameTimeHistogram
{
public:
    enum : uint32_t { kBinCount = 120, kWindowSeconds = 120 };

    // A rate below 1 means "no target" and counts as 60.
    void Init(int32_t targetFrameRate);
    void AddFrame(float frameTime, float snapshotInterval, int32_t drawCalls = 0, int32_t batches = 0);
    // The first bin whose upper bound is greater than the time (NaN: the last bin).
    uint32_t BinOf(float frameTime) const;

    const uint32_t* GetBinCounts() const { return m_BinCounts.data(); }
    const uint32_t* GetWorstBinCounts() const { return m_WorstBinCounts.data(); }
    float GetBinBound(uint32_t bin) const { return m_BinBounds[bin]; }
    uint32_t GetTargetBin() const { return m_TargetBin; }
    uint32_t GetWindowLength() const { return static_cast<uint32_t>(m_FrameBins.size()); }
    uint32_t GetDroppedFrames() const { return static_cast<uint32_t>(m_DroppedFrames); }
    uint32_t GetMaxDroppedFrames() const { return m_MaxDroppedFrames; }
    float GetSmoothedDrawCalls() const { return m_SmoothedDrawCalls; }
    float GetSmoothedBatches() const { return m_SmoothedBatches; }

private:
    // Every array is the histogram's own, under the Default label, sized once by Init.
    dynamic_array<uint32_t> m_BinCounts{kMemDefault};
    dynamic_array<uint32_t> m_WorstBinCounts{kMemDefault};
    dynamic_array<float> m_BinBounds{kMemDefault};
    // Per frame of the window: its bin, and the periods and missed periods it added (what leaves with it).
    dynamic_array<uint32_t> m_FrameBins{kMemDefault};
    dynamic_array<uint32_t> m_FramePeriods{kMemDefault};
    dynamic_array<uint32_t> m_FrameMissed{kMemDefault};
    uint32_t m_WritePosition = 0;
    int32_t m_DroppedFrames = 0;
    uint32_t m_MaxDroppedFrames = 0;
    uint32_t m_TargetBin = 0;
    uint32_t m_FramesSeen = 0;
    float m_TimeSinceSnapshot = 0;
    float m_SmoothedDrawCalls = 0;
    float m_SmoothedBatches = 0;
    float m_TargetFrameTime = 0;
};
