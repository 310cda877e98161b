#pragma once
// Clips for the Animator's tests and benchmarks: linear scale tracks sampled densely, one generic binding
// per track in curve order, the way the content builder compiles them.
#include <cstring>
#include <string>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipRecords.h"
#include "Runtime/Foundation/Config/CRC32.h"

namespace orvix::animation::test
{
struct ScaleTrack
{
    std::string path; // "" for the animated root
    float from;
    float to;
};

// Scale of every track goes linearly from `from` to `to` over `length` seconds, `frames` samples.
inline bool MakeDenseScaleClip(AnimationClip& clip, const std::vector<ScaleTrack>& tracks, float length, int32_t frames, bool loop = false)
{
    const uint32_t curves = static_cast<uint32_t>(tracks.size() * 3);
    const uint32_t samples = static_cast<uint32_t>(frames) * curves;
    const uint64_t size = sizeof(kinetra::ClipMuscleConstant) + sizeof(kinetra::Clip) + sizeof(kinetra::ValueArrayConstant) + samples * 4u +
        curves * sizeof(kinetra::ValueDelta) + 256;
    if (!clip.CreateDefaultMuscleClip(size))
        return false;
    clip.m_MuscleClipSize = static_cast<uint32_t>(size);
    clip.m_SampleRate = static_cast<float>(frames - 1) / length;
    kinetra::memory::Allocator& a = clip.GetClipAllocator();
    kinetra::ClipMuscleConstant& c = *clip.m_MuscleClip;
    c.m_StartTime = 0.0f;
    c.m_StopTime = length;
    c.m_LoopTime = loop;
    kinetra::Clip* data = a.Construct<kinetra::Clip>();
    kinetra::ValueArrayConstant* binding = a.Construct<kinetra::ValueArrayConstant>();
    float* values = a.ConstructArray<float>(samples);
    kinetra::ValueDelta* deltas = a.ConstructArray<kinetra::ValueDelta>(curves);
    if (!data || !binding || !values || !deltas)
        return false;
    c.m_Clip.Set(data);
    data->m_Binding.Set(binding);
    data->m_DenseClip.m_FrameCount = frames;
    data->m_DenseClip.m_CurveCount = curves;
    data->m_DenseClip.m_SampleRate = clip.m_SampleRate;
    for (int32_t f = 0; f < frames; ++f)
        for (size_t t = 0; t < tracks.size(); ++t)
            for (int32_t j = 0; j < 3; ++j)
                values[static_cast<size_t>(f) * curves + t * 3 + j] = tracks[t].from + (tracks[t].to - tracks[t].from) * static_cast<float>(f) / static_cast<float>(frames - 1);
    data->m_DenseClip.m_SampleArray.Set(values);
    data->m_DenseClip.m_SampleArraySize = samples;
    for (size_t t = 0; t < tracks.size(); ++t)
        for (int32_t j = 0; j < 3; ++j)
            deltas[t * 3 + j] = kinetra::ValueDelta{tracks[t].from, tracks[t].to};
    c.m_ValueArrayDelta.Set(deltas);
    c.m_ValueArrayDeltaCount = curves;
    clip.m_ClipBindingConstant.genericBindings.clear();
    for (const ScaleTrack& t : tracks)
    {
        GenericBinding b;
        b.path = CRC32Compute(t.path.data(), t.path.size());
        b.attribute = kBindTransformScale;
        b.typeID = 4;
        clip.m_ClipBindingConstant.genericBindings.push_back(b);
    }
    return true;
}
} // namespace orvix::animation::test
