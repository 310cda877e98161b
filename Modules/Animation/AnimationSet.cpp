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

float4 NormalizedOrIdentity(float x, float y, float z, float w)
{
    const float squared = x * x + y * y + z * z + w * w;
    if (!(squared > 1e-30f))
        return float4{0.0f, 0.0f, 0.0f, 1.0f};
    const float inverse = 1.0f / std::sqrt(squared);
    return float4{x * inverse, y * inverse, z * inverse, w * inverse};
}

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

void WriteVectors(uint32_t count, const int16_t* map, const float3* defaults, uint32_t defaultCount, const float* samples, float3* values,
    uint8_t* mask, uint8_t defaultMask, const uint8_t* filter)
{
    for (uint32_t i = 0; i < count; ++i)
        if (Selected(filter, i))
            WriteVector(i, map, defaults, defaultCount, samples, values, mask, defaultMask);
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
    WriteVectors(values.m_PositionCount, maps.positionMap, defaults.m_PositionValues.Get(), defaults.m_PositionCount, samples,
        values.m_PositionValues.Get(), mask.m_PositionValues.Get(), defaultMask, FilterOf(filter, &ValueArrayMask::m_PositionValues));

    const uint8_t* rf = FilterOf(filter, &ValueArrayMask::m_QuaternionValues);
    for (uint32_t i = 0; i < values.m_QuaternionCount; ++i)
        if (Selected(rf, i))
            WriteRotation(i, defaults, samples, maps, values, mask, defaultMask);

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

    WriteFloats(defaults, samples, maps, values, mask, defaultMask, filter);
}

void WriteRootTransformValues(const TransformTriple& root, const ValueArray& defaults, const float* samples, const AnimationSetClip& maps,
    ValueArray& values, ValueArrayMask& mask, uint8_t defaultMask)
{
    if (root.position >= 0 && static_cast<uint32_t>(root.position) < values.m_PositionCount)
        WriteVector(static_cast<uint32_t>(root.position), maps.positionMap, defaults.m_PositionValues.Get(), defaults.m_PositionCount, samples,
            values.m_PositionValues.Get(), mask.m_PositionValues.Get(), defaultMask);
    if (root.rotation >= 0 && static_cast<uint32_t>(root.rotation) < values.m_QuaternionCount)
        WriteRotation(static_cast<uint32_t>(root.rotation), defaults, samples, maps, values, mask, defaultMask);
    if (root.scale >= 0 && static_cast<uint32_t>(root.scale) < values.m_ScaleCount)
        WriteVector(static_cast<uint32_t>(root.scale), maps.scaleMap, defaults.m_ScaleValues.Get(), defaults.m_ScaleCount, samples,
            values.m_ScaleValues.Get(), mask.m_ScaleValues.Get(), defaultMask);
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
// The start, stop and reference of the n curves from sample b on; false when the clip's records end before.
bool CurveBounds(const ClipMuscleConstant& muscle, int16_t b, uint32_t n, float* start, float* stop, float* reference)
{
    if (b < 0 || static_cast<uint32_t>(b) + n > muscle.m_ValueArrayDeltaCount)
        return false;
    for (uint32_t k = 0; k < n; ++k)
    {
        const uint32_t curve = static_cast<uint32_t>(b) + k;
        start[k] = muscle.m_ValueArrayDelta[curve].m_Start;
        stop[k] = muscle.m_ValueArrayDelta[curve].m_Stop;
        reference[k] = curve < muscle.m_ValueArrayReferencePoseCount ? muscle.m_ValueArrayReferencePose[curve] : start[k];
    }
    return true;
}

void VectorBounds(const ClipMuscleConstant& muscle, const int16_t* map, const uint8_t* filter, uint32_t count, float3* start, float3* stop,
    float3* reference)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        float a[3], b[3], r[3];
        if (!Selected(filter, i) || !map || !CurveBounds(muscle, map[i], 3, a, b, r))
            continue;
        start[i] = float3{a[0], a[1], a[2]};
        stop[i] = float3{b[0], b[1], b[2]};
        reference[i] = float3{r[0], r[1], r[2]};
    }
}
} // namespace

void SampleClipReferenceValues(const ClipMuscleConstant& muscle, const AnimationSetClip& maps, const ValueArrayMask* filter, ValueArray& start,
    ValueArray& stop, ValueArray& reference)
{
    VectorBounds(muscle, maps.positionMap, FilterOf(filter, &ValueArrayMask::m_PositionValues), start.m_PositionCount, start.m_PositionValues.Get(),
        stop.m_PositionValues.Get(), reference.m_PositionValues.Get());
    VectorBounds(muscle, maps.scaleMap, FilterOf(filter, &ValueArrayMask::m_ScaleValues), start.m_ScaleCount, start.m_ScaleValues.Get(),
        stop.m_ScaleValues.Get(), reference.m_ScaleValues.Get());
    const uint8_t* rf = FilterOf(filter, &ValueArrayMask::m_QuaternionValues);
    for (uint32_t i = 0; i < start.m_QuaternionCount; ++i)
    {
        if (!Selected(rf, i))
            continue;
        float a[4], b[4], r[4];
        const int16_t q = maps.rotationMap ? maps.rotationMap[i] : -1;
        const int16_t e = maps.eulerMap ? maps.eulerMap[i] : -1;
        if (q >= 0 && CurveBounds(muscle, q, 4, a, b, r))
        {
            start.m_QuaternionValues[i] = NormalizedOrIdentity(a[0], a[1], a[2], a[3]);
            stop.m_QuaternionValues[i] = NormalizedOrIdentity(b[0], b[1], b[2], b[3]);
            reference.m_QuaternionValues[i] = NormalizedOrIdentity(r[0], r[1], r[2], r[3]);
        }
        else if (q < 0 && e >= 0 && CurveBounds(muscle, e, 3, a, b, r))
        {
            const uint32_t order = maps.eulerOrder ? static_cast<uint32_t>(maps.eulerOrder[i]) : 0u;
            start.m_QuaternionValues[i] = EulerToQuaternion(a[0], a[1], a[2], order);
            stop.m_QuaternionValues[i] = EulerToQuaternion(b[0], b[1], b[2], order);
            reference.m_QuaternionValues[i] = EulerToQuaternion(r[0], r[1], r[2], order);
        }
    }
    GatherClipFloatBounds(muscle, maps, filter, start, stop, reference);
}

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
