#include "Modules/Animation/AnimationSet.h"

#include <cmath>

#include "Modules/Animation/Kinetra/ClipValues.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/RefinedNormalize.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

using kinetra::ValueArray;
using kinetra::ValueArrayMask;
using kinetra::TransformTriple;
using kinetra::float3;
using kinetra::float4;
using kinetra::xform;
using kinetra::Skeleton;
using kinetra::SkeletonPose;
using kinetra::ClipMuscleConstant;
using kinetra::ValueDelta;
using kinetra::EulerToQuaternion;
using kinetra::DestroyValueArrayConstant;

AnimationSet* CreateAnimationSet(uint32_t clipCount, kinetra::memory::Allocator& allocator)
{
    void* memory = allocator.Allocate(sizeof(AnimationSet), 8);
    if (!memory)
        return nullptr;
    AnimationSet* set = new (memory) AnimationSet();
    if (clipCount > 0)
    {
        void* clips = allocator.Allocate(sizeof(AnimationSetClip) * clipCount, 8);
        if (!clips)
        {
            allocator.Deallocate(set);
            return nullptr;
        }
        set->clips = static_cast<AnimationSetClip*>(clips);
        for (uint32_t i = 0; i < clipCount; ++i)
            new (set->clips + i) AnimationSetClip();
        set->clipCount = clipCount;
    }
    return set;
}

void DestroyAnimationSet(AnimationSet* set, kinetra::memory::Allocator& allocator)
{
    if (!set)
        return;
    for (uint32_t i = 0; i < set->clipCount; ++i)
    {
        AnimationSetClip& c = set->clips[i];
        for (int16_t* map : {c.floatMap, c.objectReferenceMap, c.positionMap, c.rotationMap, c.scaleMap, c.eulerMap, c.eulerOrder})
            if (map)
                allocator.Deallocate(map);
    }
    if (set->clips)
        allocator.Deallocate(set->clips);
    if (set->constant)
        DestroyValueArrayConstant(set->constant, allocator);
    allocator.Deallocate(set);
}

namespace
{
bool Selected(const uint8_t* filter, uint32_t i) { return !filter || filter[i] != 0; }

const uint8_t* FilterOf(const ValueArrayMask* filter, const OffsetPtr<uint8_t> ValueArrayMask::*member)
{
    return filter ? (filter->*member).Get() : nullptr;
}

// The writers' normalisation, so a replay gives the same bits everywhere.
float4 SampledRotationNormalized(float x, float y, float z, float w) { return kinetra::RefinedNormalize(float4{x, y, z, w}); }

void WriteFloats(const ValueArray& defaults, const float* samples, const AnimationSetClip& maps, ValueArray& values, ValueArrayMask& mask,
    uint8_t defaultMask, const ValueArrayMask* filter)
{
    const uint8_t* f = FilterOf(filter, &ValueArrayMask::m_FloatValues);
    for (uint32_t i = 0; i < values.m_FloatCount; ++i)
    {
        if (!Selected(f, i))
            continue;
        const int16_t index = maps.floatMap ? maps.floatMap[i] : -1;
        if (index >= 0)
        {
            values.m_FloatValues[i] = samples[index];
            mask.m_FloatValues[i] = 1;
        }
        else
        {
            values.m_FloatValues[i] = i < defaults.m_FloatCount ? defaults.m_FloatValues[i] : 0.0f;
            mask.m_FloatValues[i] = defaultMask;
        }
    }
}

void WriteVector(uint32_t i, const int16_t* map, const float3* defaults, uint32_t defaultCount, const float* samples, float3* values,
    uint8_t* mask, uint8_t defaultMask)
{
    const int16_t index = map ? map[i] : -1;
    if (index >= 0)
    {
        values[i] = float3{samples[index], samples[index + 1], samples[index + 2]};
        mask[i] = 1;
    }
    else
    {
        values[i] = i < defaultCount ? defaults[i] : float3();
        mask[i] = defaultMask;
    }
}

// The map test is taken out of the loop: every clip playable writes its sample this way each frame.
void WriteVectors(uint32_t count, const int16_t* map, const float3* defaults, uint32_t defaultCount, const float* samples, float3* values,
    uint8_t* mask, uint8_t defaultMask, const uint8_t* filter)
{
    if (map == nullptr)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (Selected(filter, i))
                WriteVector(i, map, defaults, defaultCount, samples, values, mask, defaultMask);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (filter != nullptr && filter[i] == 0)
            continue;
        const int32_t index = map[i];
        if (index >= 0)
        {
            const float* sample = samples + index;
            values[i] = float3{sample[0], sample[1], sample[2]};
            mask[i] = 1;
        }
        else
        {
            values[i] = i < defaultCount ? defaults[i] : float3();
            mask[i] = defaultMask;
        }
    }
}

void WriteRotation(uint32_t i, const ValueArray& defaults, const float* samples, const AnimationSetClip& maps, ValueArray& values,
    ValueArrayMask& mask, uint8_t defaultMask)
{
    const int16_t q = maps.rotationMap ? maps.rotationMap[i] : -1;
    const int16_t e = maps.eulerMap ? maps.eulerMap[i] : -1;
    if (q < 0 && e < 0)
    {
        values.m_QuaternionValues[i] = i < defaults.m_QuaternionCount ? defaults.m_QuaternionValues[i] : float4{0.0f, 0.0f, 0.0f, 1.0f};
        mask.m_QuaternionValues[i] = defaultMask;
        return;
    }
    if (q >= 0)
        values.m_QuaternionValues[i] = SampledRotationNormalized(samples[q], samples[q + 1], samples[q + 2], samples[q + 3]);
    else
        values.m_QuaternionValues[i] =
            EulerToQuaternion(samples[e], samples[e + 1], samples[e + 2], maps.eulerOrder ? static_cast<uint32_t>(maps.eulerOrder[i]) : 0u);
    mask.m_QuaternionValues[i] = 1;
}
} // namespace

void WriteClipSampleToValues(const ValueArray& defaults, const float* samples, const AnimationSetClip& maps, uint32_t mappingStride,
    ValueArray& values, ValueArrayMask& mask, uint8_t defaultMask, const ValueArrayMask* filter)
{
    if (values.m_PositionCount != 0)
        WriteVectors(values.m_PositionCount, maps.positionMap, defaults.m_PositionValues.Get(), defaults.m_PositionCount, samples,
            values.m_PositionValues.Get(), mask.m_PositionValues.Get(), defaultMask, FilterOf(filter, &ValueArrayMask::m_PositionValues));

    const uint8_t* rf = FilterOf(filter, &ValueArrayMask::m_QuaternionValues);
    for (uint32_t i = 0; i < values.m_QuaternionCount; ++i)
        if (Selected(rf, i))
            WriteRotation(i, defaults, samples, maps, values, mask, defaultMask);

    if (values.m_ScaleCount != 0)
        WriteVectors(values.m_ScaleCount, maps.scaleMap, defaults.m_ScaleValues.Get(), defaults.m_ScaleCount, samples, values.m_ScaleValues.Get(),
            mask.m_ScaleValues.Get(), defaultMask, FilterOf(filter, &ValueArrayMask::m_ScaleValues));

    for (uint32_t i = 0; i < values.m_IntCount; ++i)
    {
        const int16_t index = maps.objectReferenceMap ? maps.objectReferenceMap[i] : -1;
        // The sample comes from the clip's keys: negative, NaN or past the mapping names nothing.
        const float sample = index >= 0 ? samples[index] : -1.0f;
        if (maps.objectReferenceMapping && sample >= 0.0f && sample < static_cast<float>(maps.objectReferenceMappingCount))
        {
            const uint32_t entry = static_cast<uint32_t>(sample);
            const uint8_t* base = reinterpret_cast<const uint8_t*>(maps.objectReferenceMapping);
            values.m_IntValues[i] = *reinterpret_cast<const int32_t*>(base + static_cast<size_t>(entry) * mappingStride);
            mask.m_IntValues[i] = 1;
        }
        else
        {
            values.m_IntValues[i] = i < defaults.m_IntCount ? defaults.m_IntValues[i] : 0;
            mask.m_IntValues[i] = defaultMask;
        }
    }

    if (values.m_FloatCount != 0)
        WriteFloats(defaults, samples, maps, values, mask, defaultMask, filter);
}

kinetra::ClipValueBindings ClipValueBindingsOf(const AnimationSetClip& maps, const ValueArray& layout)
{
    kinetra::ClipValueBindings b;
    b.m_PositionCount = maps.positionMap ? layout.m_PositionCount : 0;
    b.m_PositionCurves = maps.positionMap;
    b.m_QuaternionCount = maps.rotationMap || maps.eulerMap ? layout.m_QuaternionCount : 0;
    b.m_QuaternionCurves = maps.rotationMap;
    b.m_EulerCurves = maps.eulerMap;
    b.m_EulerOrders = maps.eulerOrder;
    b.m_ScaleCount = maps.scaleMap ? layout.m_ScaleCount : 0;
    b.m_ScaleCurves = maps.scaleMap;
    b.m_FloatCount = maps.floatMap ? layout.m_FloatCount : 0;
    b.m_FloatCurves = maps.floatMap;
    return b;
}

void WriteClipSampleToFloatValues(const ValueArray& defaults, const float* samples, const AnimationSetClip& maps, ValueArray& values,
    ValueArrayMask& mask, uint8_t defaultMask, const ValueArrayMask* filter)
{
    WriteFloats(defaults, samples, maps, values, mask, defaultMask, filter);
}

void GatherClipFloatBounds(const ClipMuscleConstant& muscle, const AnimationSetClip& maps, const ValueArrayMask* filter, ValueArray& start,
    ValueArray& stop, ValueArray& reference)
{
    const uint8_t* f = FilterOf(filter, &ValueArrayMask::m_FloatValues);
    for (uint32_t i = 0; i < start.m_FloatCount; ++i)
    {
        const int16_t b = maps.floatMap ? maps.floatMap[i] : -1;
        if (!Selected(f, i) || b < 0 || static_cast<uint32_t>(b) >= muscle.m_ValueArrayDeltaCount)
            continue;
        const ValueDelta& delta = muscle.m_ValueArrayDelta[b];
        start.m_FloatValues[i] = delta.m_Start;
        stop.m_FloatValues[i] = delta.m_Stop;
        reference.m_FloatValues[i] = static_cast<uint32_t>(b) < muscle.m_ValueArrayReferencePoseCount ? muscle.m_ValueArrayReferencePose[b] : delta.m_Start;
    }
}

namespace
{
} // namespace

void WriteSkeletonPoseFromValues(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
    const TransformTriple* nodeValues, SkeletonPose& pose, const int32_t* skipMap, uint32_t firstNode)
{
    for (uint32_t n = firstNode; n < skeleton.m_NodeCount && n < pose.m_Count; ++n)
    {
        if (skipMap && skipMap[n] != -1)
            continue;
        const TransformTriple& t = nodeValues[n];
        const xform& d = n < defaultPose.m_Count ? defaultPose.m_X[n] : xform();
        xform& x = pose.m_X[n];
        x.t = t.position >= 0 ? values.m_PositionValues[t.position] : d.t;
        x.q = t.rotation >= 0 ? values.m_QuaternionValues[t.rotation] : d.q;
        x.s = t.scale >= 0 ? values.m_ScaleValues[t.scale] : d.s;
    }
}
