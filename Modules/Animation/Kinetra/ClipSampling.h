#pragma once
// Sampling a clip's curves: cubic segments of the streamed key stream (through a per-instance cache that
// makes forward playback incremental), evenly spaced dense frames, and constant values. One float per
// curve is written: streamed curves first, then dense, then constant.
#include <cstdint>

#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"

namespace kinetra
{
// Per-instance sampling state. The streamed cache keeps, per curve, the segment that covers the last seek:
// five floats {segment start time, c1, c2, c3, c4}.
struct ClipMemory
{
    float* m_StreamedCache = nullptr;
    uint32_t m_CacheCount = 0;
    float m_LastTime = 0.0f;       // -infinity when new
    uint32_t m_StreamOffset = 0;   // byte offset of the next unread frame
    uint32_t m_ConstantCount = 0;
};

// One float per curve of the clip; the record does not store its length.
struct ClipOutput
{
    float* m_Values = nullptr;
};

// A clip fit to sample: every streamed key names a streamed curve and every frame lies inside the stream,
// the dense samples cover frames x curves, and the sample rate is finite. Logs one error and returns false
// otherwise (nothing when report is false); the caller then plays the clip as one without data.
bool ValidateClip(const Clip& clip, bool report = true);
// The same for a muscle constant, whose index array must also name curves the clip has.
bool ValidateClipMuscleConstant(const ClipMuscleConstant& muscle, bool report = true);

uint32_t ClipCurveCount(const Clip& clip);
uint32_t ClipCurveCount(const ClipMuscleConstant& muscle);
bool ClipHasMotionCurves(const ClipMuscleConstant& muscle);
bool ClipHasRootCurves(const ClipMuscleConstant& muscle);
bool ClipHasHumanCurves(const ClipMuscleConstant& muscle);

ClipMemory* CreateClipMemory(const Clip& clip, uint32_t totalCurveCount, memory::Allocator& allocator);
ClipMemory* CloneClipMemory(const ClipMemory& memory, memory::Allocator& allocator);
bool InitStreamedClipMemory(const StreamedClip& streamed, ClipMemory& memory, memory::Allocator& allocator);
void DestroyClipMemory(ClipMemory* memory, memory::Allocator& allocator);
ClipOutput* CreateClipOutput(const Clip& clip, memory::Allocator& allocator);
void DestroyClipOutput(ClipOutput* output, memory::Allocator& allocator);

// time: seconds of clip time. The clip must have passed ValidateClip.
void EvaluateClip(const Clip& clip, float time, ClipMemory& memory, ClipOutput& output);
void SampleStreamedClip(const StreamedClip& streamed, ClipMemory& memory, float* destination, float time);
void SampleDenseClip(const DenseClip& dense, float* destination, float time);
} // namespace kinetra
