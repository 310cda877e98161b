#pragma once
// Clips for the Animator's tests and benchmarks: linear scale (or rotation component) tracks sampled densely, one generic binding
// per track in curve order, the way the content builder compiles them.
#include <array>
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
    // A float track of another class instead of a scale (the Animator's class animates its parameters).
    int32_t typeID = 4;
    uint32_t attribute = kBindTransformScale;
    uint8_t customType = 0;
    // The script of a script field's track.
    PPtr<Object> script = {};
    // A rotation track's four components (x, y, z, w) go from fromLanes to toLanes instead.
    std::array<float, 4> fromLanes = {};
    std::array<float, 4> toLanes = {};
    bool IsRotation() const { return typeID == 4 && attribute == kBindTransformRotation; }
    int32_t Curves() const { return typeID == 4 ? (IsRotation() ? 4 : 3) : 1; }
    float From(int32_t curve) const { return IsRotation() ? fromLanes[size_t(curve)] : from; }
    float To(int32_t curve) const { return IsRotation() ? toLanes[size_t(curve)] : to; }
};

// Every track goes linearly from `from` to `to` over `length` seconds, `frames` samples; the constant
// tracks follow them in the clip's constant part, each holding its `from`.
inline bool MakeDenseScaleClip(AnimationClip& clip, const std::vector<ScaleTrack>& tracks, float length, int32_t frames, bool loop = false,
    const std::vector<ScaleTrack>& constantTracks = {})
{
    uint32_t curves = 0, constants = 0;
    for (const ScaleTrack& t : tracks)
        curves += static_cast<uint32_t>(t.Curves());
    for (const ScaleTrack& t : constantTracks)
        constants += static_cast<uint32_t>(t.Curves());
    const uint32_t samples = static_cast<uint32_t>(frames) * curves;
    const uint64_t size = sizeof(kinetra::ClipMuscleConstant) + sizeof(kinetra::Clip) + sizeof(kinetra::ValueArrayConstant) + samples * 4u +
        constants * 4u + (curves + constants) * sizeof(kinetra::ValueDelta) + 256;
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
    kinetra::ValueDelta* deltas = a.ConstructArray<kinetra::ValueDelta>(curves + constants);
    float* constantValues = constants > 0 ? a.ConstructArray<float>(constants) : nullptr;
    if (!data || !binding || !values || !deltas || (constants > 0 && !constantValues))
        return false;
    c.m_Clip.Set(data);
    data->m_Binding.Set(binding);
    data->m_DenseClip.m_FrameCount = frames;
    data->m_DenseClip.m_CurveCount = curves;
    data->m_DenseClip.m_SampleRate = clip.m_SampleRate;
    for (int32_t f = 0; f < frames; ++f)
    {
        uint32_t curve = 0;
        for (const ScaleTrack& t : tracks)
            for (int32_t j = 0; j < t.Curves(); ++j)
                values[static_cast<size_t>(f) * curves + curve++] = t.From(j) + (t.To(j) - t.From(j)) * static_cast<float>(f) / static_cast<float>(frames - 1);
    }
    data->m_DenseClip.m_SampleArray.Set(values);
    data->m_DenseClip.m_SampleArraySize = samples;
    uint32_t curve = 0;
    for (const ScaleTrack& t : tracks)
        for (int32_t j = 0; j < t.Curves(); ++j)
            deltas[curve++] = kinetra::ValueDelta{t.From(j), t.To(j)};
    for (const ScaleTrack& t : constantTracks)
        for (int32_t j = 0; j < t.Curves(); ++j)
        {
            constantValues[curve - curves] = t.from;
            deltas[curve++] = kinetra::ValueDelta{t.from, t.from};
        }
    if (constants > 0)
    {
        data->m_ConstantClip.data.Set(constantValues);
        data->m_ConstantClip.dataSize = constants;
    }
    c.m_ValueArrayDelta.Set(deltas);
    c.m_ValueArrayDeltaCount = curves + constants;
    clip.m_ClipBindingConstant.genericBindings.clear();
    std::vector<ScaleTrack> all = tracks;
    all.insert(all.end(), constantTracks.begin(), constantTracks.end());
    for (const ScaleTrack& t : all)
    {
        GenericBinding b;
        b.path = CRC32Compute(t.path.data(), t.path.size());
        b.attribute = t.attribute;
        b.typeID = t.typeID;
        b.customType = t.customType;
        b.script = t.script;
        clip.m_ClipBindingConstant.genericBindings.push_back(b);
    }
    return true;
}
} // namespace orvix::animation::test
